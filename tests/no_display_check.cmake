# The window program started where there is no display: one line on standard error that says so
# and where to turn instead, and a status other than 0, rather than Qt's abort.
#
#   cmake -DPROGRAM=<pradelix> -P no_display_check.cmake
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            --unset=QT_QPA_PLATFORM "${PROGRAM}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 30)
set(expected "pradelix: there is no display to open the window on; pradelix-convert converts templates from a shell\n")
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
    message(FATAL_ERROR "without a display the program ended with \"${status}\", wrote "
                        "\"${out}\" and reported \"${err}\"")
endif()
