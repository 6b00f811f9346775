# Packs what a Mac user downloads, pradelix-convert-<version>-macos.tar.gz: one universal
# pradelix-convert joined from a build for Intel and one for Apple silicon, its manual page, the
# read-me and the licence. Every member has the source's time, owner 0, and the modes 0755 or
# 0644 whatever the umask; names are sorted; gzip keeps no name or time. The same programs give
# the same bytes.
#   cmake -DCONFIG=<either build>/CPackConfig.cmake -DX86_64=<program> -DARM64=<program>
#         -DMANUAL=<pradelix-convert.1> -DOUTPUT_DIR=<folder> -P packaging/macos/tarball.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required CONFIG X86_64 ARM64 MANUAL OUTPUT_DIR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "tarball.cmake needs -D${required}=")
    endif()
endforeach()
include("${CONFIG}")
find_program(LIPO NAMES llvm-lipo-14 llvm-lipo lipo)
find_program(TAR NAMES gtar tar)
find_program(GZIP gzip)
if(NOT LIPO OR NOT TAR OR NOT GZIP)
    message(FATAL_ERROR "tarball.cmake needs lipo (llvm-lipo), GNU tar and gzip")
endif()
if("${CPACK_PRADELIX_SOURCE_DATE_EPOCH}" STREQUAL "")
    message(FATAL_ERROR "${CONFIG} names no source time (no git, no SOURCE_DATE_EPOCH)")
endif()

set(source "${CMAKE_CURRENT_LIST_DIR}/../..")
set(name "pradelix-convert-${CPACK_PACKAGE_VERSION}-macos")
set(stage "${OUTPUT_DIR}/${name}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
execute_process(COMMAND "${LIPO}" -create "${X86_64}" "${ARM64}" -output "${stage}/pradelix-convert"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lipo could not join ${X86_64} and ${ARM64}")
endif()
file(COPY_FILE "${MANUAL}" "${stage}/pradelix-convert.1")
file(COPY_FILE "${source}/LICENSE" "${stage}/LICENSE")
set(PROJECT_VERSION "${CPACK_PACKAGE_VERSION}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/README.txt" "${stage}/README.txt" @ONLY)

set(tarball "${OUTPUT_DIR}/${name}.tar.gz")
execute_process(
    COMMAND "${TAR}" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu
            "--mtime=@${CPACK_PRADELIX_SOURCE_DATE_EPOCH}" --mode=u+rw,go-w,a+rX
            -C "${OUTPUT_DIR}" -cf - "${name}"
    COMMAND "${GZIP}" -9n
    OUTPUT_FILE "${tarball}"
    RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
    file(REMOVE "${tarball}")
    message(FATAL_ERROR "Could not pack ${tarball}")
endif()
message(STATUS "macOS download: ${tarball}")
