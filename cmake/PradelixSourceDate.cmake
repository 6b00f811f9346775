# The time every package is stamped with, so that one commit packed twice gives the same bytes:
# SOURCE_DATE_EPOCH when the environment gives it, else the commit's time. In a source release,
# which has no git, git archive wrote the commit's time into source-date.txt beside this file
# (export-subst in .gitattributes). Sets PRADELIX_SOURCE_DATE_EPOCH, empty when none is known.
set(PRADELIX_SOURCE_DATE_EPOCH "")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/source-date.txt" archived LIMIT_COUNT 1)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not seconds since 1970")
    endif()
    set(PRADELIX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(archived MATCHES "^[0-9]+$")
    set(PRADELIX_SOURCE_DATE_EPOCH "${archived}")
else()
    find_package(Git QUIET)
    if(Git_FOUND)
        # Only this tree's own history: a copy unpacked inside another repository is not its
        # commit. One call gives the work tree's top and its git folder, a line each.
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel --absolute-git-dir
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE found
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
        string(REPLACE "\n" ";" found "${found}")
        list(LENGTH found parts)
        if(status EQUAL 0 AND parts EQUAL 2)
            list(GET found 0 top)
            list(GET found 1 git_dir)
            file(REAL_PATH "${top}" top)
            file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
        endif()
        if(status EQUAL 0 AND parts EQUAL 2 AND top STREQUAL source)
            execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE commit_time
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
            if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
                set(PRADELIX_SOURCE_DATE_EPOCH "${commit_time}")
            endif()
            # A commit, checkout or reset configures the build again, for the new time.
            if(EXISTS "${git_dir}/logs/HEAD")
                set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                             CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
            endif()
        endif()
    endif()
endif()
if(PRADELIX_SOURCE_DATE_EPOCH STREQUAL "")
    message(STATUS "No commit time and no SOURCE_DATE_EPOCH: packages carry the time they are made")
else()
    message(STATUS "Packages are stamped with the source's time: ${PRADELIX_SOURCE_DATE_EPOCH}")
endif()
