# SPDX-License-Identifier: GPL-3.0-or-later
# The version the programs, manual pages, metainfo and Debian packages say, from the checkout,
# so that every build of a newer commit is a newer Debian version (dpkg --compare-versions):
#   on a release tag vX.Y.Z                 X.Y.Z
#   N commits after it                      X.Y.Z+gitN.gHASH
#   no release tag reachable                BASE~gitC.gHASH   (C: every commit of the history; "~"
#                                           sorts it before BASE itself, the release it leads to)
#   a shallow clone without the tag         BASE~git0.gHASH   (the count needs the whole history)
#   no git, or not a git checkout           BASE
# BASE is project(VERSION). COMPANYS_VERSION_EPOCH is the commit's time (seconds since 1970),
# else SOURCE_DATE_EPOCH, else the time CMakeLists.txt was last changed: the changelog's and
# manual pages' dates follow from it.
#
# Included from the root CMakeLists (sets COMPANYS_VERSION, COMPANYS_VERSION_EPOCH and re-runs
# CMake when HEAD moves or a tag is made), or run as a script that prints the version:
#   cmake -DSOURCE_DIR=<checkout> -DBASE_VERSION=<X.Y.Z> -P cmake/CompanysVersion.cmake

function(companysVersion sourceDir base outVersion outEpoch outWatched)
    set(version "${base}")
    set(epoch "")
    set(watched "")
    find_package(Git QUIET)
    if(GIT_EXECUTABLE)
        # Only the source tree's own checkout: a tarball unpacked inside some other repository
        # (a home folder kept in git) must not take that repository's history.
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                        WORKING_DIRECTORY "${sourceDir}" OUTPUT_VARIABLE top
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        file(REAL_PATH "${sourceDir}" sourceReal)
        if(top)
            file(REAL_PATH "${top}" top)
        endif()
    endif()
    if(top AND top STREQUAL sourceReal)
        macro(git outVar)
            execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN} WORKING_DIRECTORY "${sourceDir}"
                            OUTPUT_VARIABLE ${outVar} RESULT_VARIABLE gitStatus
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endmacro()
        git(hash rev-parse --short=7 HEAD)
        git(epoch log -1 --format=%ct HEAD)
        git(shallow rev-parse --is-shallow-repository)
        git(described describe --tags --long --abbrev=7 --match "v[0-9]*" HEAD)
        if(gitStatus EQUAL 0 AND described MATCHES "^v([0-9][0-9A-Za-z.+~]*)-([0-9]+)-g([0-9a-f]+)$")
            if(CMAKE_MATCH_2 EQUAL 0)
                set(version "${CMAKE_MATCH_1}")
            else()
                set(version "${CMAKE_MATCH_1}+git${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
            endif()
        elseif(hash)
            if(shallow STREQUAL "true")
                set(count 0)
                if(NOT CMAKE_SCRIPT_MODE_FILE)
                    message(STATUS "companys: a shallow clone; the version counts commits only with "
                                   "the whole history (git fetch --unshallow)")
                endif()
            else()
                git(count rev-list --count HEAD)
            endif()
            set(version "${base}~git${count}.g${hash}")
        endif()
        # What moves when a commit, checkout or tag changes the version: HEAD's reflog (or HEAD
        # and its branch when there is none), the packed refs and the tags.
        git(symbolic symbolic-ref -q HEAD)
        foreach(path logs/HEAD HEAD ${symbolic} packed-refs refs/tags)
            git(file rev-parse --path-format=absolute --git-path ${path})
            if(file AND EXISTS "${file}")
                list(APPEND watched "${file}")
            endif()
        endforeach()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            set(epoch "$ENV{SOURCE_DATE_EPOCH}")
        else()
            file(TIMESTAMP "${sourceDir}/CMakeLists.txt" epoch "%s" UTC)
        endif()
    endif()
    set(${outVersion} "${version}" PARENT_SCOPE)
    set(${outEpoch} "${epoch}" PARENT_SCOPE)
    set(${outWatched} "${watched}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    companysVersion("${SOURCE_DIR}" "${BASE_VERSION}" version epoch watched)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
else()
    companysVersion("${PROJECT_SOURCE_DIR}" "${PROJECT_VERSION}" COMPANYS_VERSION
                    COMPANYS_VERSION_EPOCH watched)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${watched})
    message(STATUS "companys version ${COMPANYS_VERSION}")
endif()
