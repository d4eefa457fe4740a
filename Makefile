# The two entry points the README names:
#   make run   installs what is missing, builds the three programs (no tests), starts the
#              teacher's window with the sample class and one pupil's program
#   make test  installs what is missing, checks the formatting, builds, runs every test (also under
#              ASan+UBSan) and a short fuzz run
.PHONY: run test deps build build-asan test-dev test-asan fuzz-smoke check-format package

FUZZ_SECONDS ?= 30

deps:
	@bash scripts/install-deps

# Configured once; after that the build itself re-runs CMake when a CMakeLists changes.
build/dev/build.ninja:
	cmake --preset dev

build/asan/build.ninja:
	cmake --preset asan

build: deps build/dev/build.ninja
	cmake --build --preset dev

build-asan: deps build/asan/build.ninja
	cmake --build --preset asan

PROGRAMS = companys companys-server companys-teacher

run: deps build/dev/build.ninja
	cmake --build --preset dev --target $(PROGRAMS)
	@bash scripts/demo

test-dev: build
	ctest --preset dev

test-asan: build-asan
	ctest --preset asan

fuzz-smoke: build-asan
	@bash scripts/fuzz-smoke $(FUZZ_SECONDS)

check-format: deps
	@bash scripts/check-format

test: check-format test-dev test-asan fuzz-smoke

# The Debian packages companys, companys-server and companys-teacher, into build/packages/:
# only the programs are built (build/package, Debian's hardening flags), and only what that
# needs is installed.
package:
	@bash scripts/install-deps package
	@bash packaging/build-packages build/packages
