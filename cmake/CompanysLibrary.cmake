# SPDX-License-Identifier: GPL-3.0-or-later
# companys_library(<name> SOURCES <cpp...> [HEADERS <h...>] [PRIVATE_HEADERS <h...>])
#
# A static library of one folder. Its public headers are reachable only by targets that
# link it, and only by their path below the project root ("server/core/server.h"): each
# library gets an include root of its own in the build tree holding links to just its
# headers, so an include across layers that the build does not declare fails to compile
# instead of working by accident. PRIVATE_HEADERS are seen by the library's own sources
# under the same path, and by nothing else.
function(companys_library name)
    cmake_parse_arguments(L "" "" "SOURCES;HEADERS;PRIVATE_HEADERS" ${ARGN})
    add_library(${name} STATIC ${L_SOURCES} ${L_HEADERS} ${L_PRIVATE_HEADERS})
    cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE prefix)
    foreach(kind IN ITEMS public private)
        set(root ${CMAKE_BINARY_DIR}/include/${kind}/${name})
        file(REMOVE_RECURSE ${root})
        file(MAKE_DIRECTORY ${root}/${prefix})
        if(kind STREQUAL "public")
            set(headers ${L_HEADERS})
            target_include_directories(${name} PUBLIC ${root})
        else()
            set(headers ${L_PRIVATE_HEADERS})
            target_include_directories(${name} PRIVATE ${root})
        endif()
        foreach(header IN LISTS headers)
            cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE source)
            cmake_path(GET source FILENAME file)
            file(CREATE_LINK ${source} ${root}/${prefix}/${file} SYMBOLIC)
        endforeach()
    endforeach()
endfunction()
