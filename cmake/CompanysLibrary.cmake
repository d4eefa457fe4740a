# companys_library(<name> PREFIX <dir> SOURCES <cpp...> [HEADERS <h...>])
#
# A static library whose public headers are reachable only as "<dir>/<header>" and only
# by targets that link it: each library gets an include root of its own in the build
# tree, holding links to just its headers. An include across layers that the build does
# not declare therefore fails to compile instead of working by accident.
function(companys_library name)
    cmake_parse_arguments(L "" "PREFIX" "SOURCES;HEADERS" ${ARGN})
    add_library(${name} STATIC ${L_SOURCES} ${L_HEADERS})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${L_PREFIX})
    foreach(header IN LISTS L_HEADERS)
        cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE source)
        cmake_path(GET source FILENAME file)
        file(CREATE_LINK ${source} ${root}/${L_PREFIX}/${file} SYMBOLIC)
    endforeach()
    target_include_directories(${name} PUBLIC ${root})
endfunction()
