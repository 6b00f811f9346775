# Checks the application bundle's Info.plist: the keys macOS reads before the program starts.
#
#   cmake -DPLIST=<Info.plist> -DVERSION=<project version> [-DBUNDLE=<pradelix.app/Contents>]
#         -P info_plist_check.cmake

function(fail message)
    message(FATAL_ERROR "${PLIST}: ${message}")
endfunction()

# The value that follows <key>name</key>: a string's text, or "true" / "false".
function(plist_value text name out)
    if(text MATCHES "<key>${name}</key>[ \t\r\n]*<string>([^<]*)</string>")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    elseif(text MATCHES "<key>${name}</key>[ \t\r\n]*<(true|false)/>")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        fail("no ${name}")
    endif()
endfunction()

file(READ "${PLIST}" text)
if(text MATCHES "[@$]")
    fail("a placeholder was left: ${text}")
endif()
set(expected
    CFBundleExecutable pradelix
    CFBundleIconFile pradelix.icns
    CFBundleIdentifier invalid.example.pradelix
    CFBundlePackageType APPL
    CFBundleShortVersionString "${VERSION}"
    CFBundleVersion "${VERSION}"
    NSHighResolutionCapable true)
while(expected)
    list(POP_FRONT expected key value)
    plist_value("${text}" ${key} actual)
    if(NOT actual STREQUAL value)
        fail("${key} is \"${actual}\", not \"${value}\"")
    endif()
endwhile()
plist_value("${text}" LSMinimumSystemVersion minimum)
if(NOT minimum MATCHES "^[0-9]+(\\.[0-9]+)*$" OR minimum VERSION_LESS 10.15)
    fail("LSMinimumSystemVersion \"${minimum}\" is not a macOS version from 10.15 on")
endif()

find_program(PLUTIL plutil)
if(PLUTIL)
    execute_process(COMMAND "${PLUTIL}" -lint "${PLIST}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("plutil finds it malformed")
    endif()
endif()

if(BUNDLE)
    # The bundle carries this very file, and its program was built for that same oldest macOS.
    file(READ "${BUNDLE}/Info.plist" bundled)
    if(NOT bundled STREQUAL text)
        fail("${BUNDLE}/Info.plist differs")
    endif()
    execute_process(COMMAND otool -l "${BUNDLE}/MacOS/pradelix" OUTPUT_VARIABLE commands
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT commands MATCHES "minos ([0-9.]+)")
        fail("otool -l shows no minos for ${BUNDLE}/MacOS/pradelix")
    endif()
    if(NOT CMAKE_MATCH_1 VERSION_EQUAL minimum)
        fail("the program is built for macOS ${CMAKE_MATCH_1}, the bundle says ${minimum}")
    endif()
endif()
message(STATUS "Info.plist: macOS ${minimum} or later, ${VERSION}, invalid.example.pradelix")
