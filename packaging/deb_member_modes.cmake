# Run by CPack after it made a .deb. CPack gives the three members of the package's ar archive
# (debian-binary, control.tar.*, data.tar.*) the modes of the temporary files it packed, which
# the packer's umask decided: 0600 under umask 077. dpkg ignores them, but they made the same
# package differ by who built it. Each member's mode becomes 0644, as dpkg-deb writes it.
find_program(PRADELIX_DD dd)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" size)
    file(READ "${package}" magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${package} is not an ar archive")
    endif()
    # Each member: a 60-byte header (name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n"),
    # then its bytes, padded to an even length.
    set(offset 8)
    while(offset LESS size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 member_size)
        string(SUBSTRING "${header}" 58 2 end)
        string(STRIP "${member_size}" member_size)
        if(NOT end STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
        endif()
        math(EXPR mode_offset "${offset} + 40")
        execute_process(COMMAND printf "%-8s" 100644
                        COMMAND "${PRADELIX_DD}" "of=${package}" bs=1 seek=${mode_offset} count=8
                                conv=notrunc status=none
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${package}: cannot write the mode of the member at byte ${offset}")
        endif()
        math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
endforeach()
