# Run by CPack once the installation is staged, before it is packed (CPACK_PRE_BUILD_SCRIPTS):
# every staged folder rwxr-xr-x. CMake creates them under the umask of whoever packs, and under
# 077 the .deb's /usr/bin, /usr/share/doc/pradelix and the rest were readable by root alone.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND folders "${CPACK_TEMPORARY_DIRECTORY}")
foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
        file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
