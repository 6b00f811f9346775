# Shared settings for Pradelix's own targets.

# Warnings on, and optionally fatal, for a target of ours.
function(pradelix_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /utf-8)
        if(PRADELIX_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
        if(PRADELIX_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

# On Windows, the version resource of a program (packaging/windows/version.rc.in): product and
# file version from project(), the product, its maker and what the program is.
function(pradelix_add_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    set(PRADELIX_RC_NAME ${target})
    set(PRADELIX_RC_DESCRIPTION "${description}")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
endfunction()

# The locale every test and generated text runs under, so that none depends on the host's.
set(PRADELIX_FIXED_LOCALE "LC_ALL=C.UTF-8")

# The prefix that Qt's variables take in a test's environment. Wine, the emulator of the Windows
# cross build, hands a program the QT_* variables only when they are given as WINEQT_*.
set(PRADELIX_QT_VARIABLE_PREFIX "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
    set(PRADELIX_QT_VARIABLE_PREFIX "WINE")
endif()

# pradelix_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [QT])
# Builds one test executable and registers it with CTest. QT tests run on the offscreen
# platform; every test runs under a fixed UTF-8 locale so that no test depends on the host's.
function(pradelix_add_test name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    pradelix_set_warnings(${name})
    set(environment "${PRADELIX_FIXED_LOCALE}")
    if(ARG_QT)
        add_test(NAME ${name} COMMAND ${name})
        list(APPEND environment "${PRADELIX_QT_VARIABLE_PREFIX}QT_QPA_PLATFORM=offscreen")
        if(PRADELIX_QT_VARIABLE_PREFIX)
            # The offscreen platform of a static Qt for Windows finds fonts only in the folder
            # QT_QPA_FONTDIR names: the host's DejaVu fonts, through Wine's drive Z:.
            list(APPEND environment
                "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu")
        endif()
    elseif(CMAKE_CROSSCOMPILING)
        # Under an emulator (Wine) the test list comes back with CR LF line ends, which
        # gtest_discover_tests misreads; the whole program is one test, run by the emulator.
        add_test(NAME ${name} COMMAND ${name})
    else()
        include(GoogleTest)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES ENVIRONMENT "${PRADELIX_FIXED_LOCALE}")
        return()
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
