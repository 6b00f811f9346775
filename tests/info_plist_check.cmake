# Checks the application bundle's Info.plist: the keys macOS reads before the program starts.
#
#   cmake -DPLIST=<Info.plist> -DVERSION=<project version> -DFLOOR=<oldest macOS allowed>
#         [-DBUNDLE=<pradelix.app/Contents>]
#         -P info_plist_check.cmake
#
# PLIST is the file as configured, on any system; on macOS BUNDLE is the built bundle, whose
# Info.plist must say the same and whose program must be built for the oldest macOS it names.

# The value that follows <key>name</key>: a string's text, or "true" / "false".
function(plist_value file text name out)
    if(text MATCHES "<key>${name}</key>[ \t\r\n]*<string>([^<]*)</string>")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    elseif(text MATCHES "<key>${name}</key>[ \t\r\n]*<(true|false)/>")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        message(FATAL_ERROR "${file}: no ${name}")
    endif()
endfunction()

# Checks one Info.plist; sets out to the oldest macOS it names.
function(check_plist file out)
    file(READ "${file}" text)
    if(text MATCHES "[@$]")
        message(FATAL_ERROR "${file}: a placeholder was left:\n${text}")
    endif()
    set(expected
        CFBundleExecutable pradelix
        CFBundleIconFile pradelix.icns
        CFBundleIdentifier invalid.example.pradelix
        CFBundlePackageType APPL
        CFBundleShortVersionString "${VERSION}"
        CFBundleVersion "${VERSION}"
        NSHighResolutionCapable true
        NSHumanReadableCopyright "Copyright 2026 Pradelix developers. Apache License 2.0.")
    while(expected)
        list(POP_FRONT expected key value)
        plist_value("${file}" "${text}" ${key} actual)
        if(NOT actual STREQUAL value)
            message(FATAL_ERROR "${file}: ${key} is \"${actual}\", not \"${value}\"")
        endif()
    endwhile()
    plist_value("${file}" "${text}" LSMinimumSystemVersion minimum)
    if(NOT minimum MATCHES "^[0-9]+(\\.[0-9]+)*$" OR minimum VERSION_LESS FLOOR)
        message(FATAL_ERROR "${file}: LSMinimumSystemVersion \"${minimum}\" is not a macOS "
                            "version from ${FLOOR} on")
    endif()
    find_program(PLUTIL plutil)
    if(PLUTIL)
        execute_process(COMMAND "${PLUTIL}" -lint "${file}" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${file}: plutil finds it malformed")
        endif()
    endif()
    set(${out} "${minimum}" PARENT_SCOPE)
endfunction()

check_plist("${PLIST}" minimum)
if(BUNDLE)
    check_plist("${BUNDLE}/Info.plist" bundled)
    if(NOT bundled STREQUAL minimum)
        message(FATAL_ERROR "the bundle says macOS ${bundled}, ${PLIST} says ${minimum}")
    endif()
    execute_process(COMMAND otool -l "${BUNDLE}/MacOS/pradelix" OUTPUT_VARIABLE commands
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT commands MATCHES "minos ([0-9.]+)")
        message(FATAL_ERROR "otool -l shows no minos for ${BUNDLE}/MacOS/pradelix")
    endif()
    if(NOT CMAKE_MATCH_1 VERSION_EQUAL minimum)
        message(FATAL_ERROR "pradelix is built for macOS ${CMAKE_MATCH_1}, its bundle says ${minimum}")
    endif()
endif()
message(STATUS "Info.plist: macOS ${minimum} or later, ${VERSION}, invalid.example.pradelix")
