# The Windows installer: pradelix.wxs built by wixl (Debian's msitools) from a staged
# installation, then signed as sign.cmake says. Run by CPack as its External generator, with
# the installation staged in CPACK_TEMPORARY_DIRECTORY; or by hand, with a build's CPack
# settings, for another version of the same files (as .ci/steps/47-windows-package.sh makes a
# newer one):
#   cmake -DCONFIG=<build>/CPackConfig.cmake -DSTAGE=<installation> -DVERSION=1.0.1
#         -DOUTPUT=<file.msi> -P packaging/windows/msi.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")

if(DEFINED CONFIG)
    include("${CONFIG}")
elseif(DEFINED CPACK_TEMPORARY_DIRECTORY)
    set(STAGE "${CPACK_TEMPORARY_DIRECTORY}")
    set(VERSION "${CPACK_PACKAGE_VERSION}")
    set(OUTPUT "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
    set(CPACK_EXTERNAL_BUILT_PACKAGES "${OUTPUT}")
endif()
foreach(required STAGE VERSION OUTPUT CPACK_PACKAGE_VENDOR CPACK_PACKAGE_HOMEPAGE_URL)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "msi.cmake runs in CPack, or needs -DCONFIG, -DSTAGE, -DVERSION, -DOUTPUT")
    endif()
endforeach()
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "An installer's version is three numbers, not \"${VERSION}\"")
endif()
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
set(next "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}")

find_program(WIXL wixl)
if(NOT WIXL)
    message(FATAL_ERROR "wixl (Debian's package wixl, from msitools) builds the installer")
endif()
# wixl finds files relative to the folder it runs in: the description and the icon join the
# staged files there for the time it runs.
set(source "${CMAKE_CURRENT_LIST_DIR}")
file(COPY "${source}/pradelix.wxs" "${source}/../../app/resources/pradelix.ico"
     DESTINATION "${STAGE}")
execute_process(
    COMMAND "${WIXL}" --arch x64 -D "Version=${VERSION}" -D "NextVersion=${next}"
            -D "Vendor=${CPACK_PACKAGE_VENDOR}" -D "Homepage=${CPACK_PACKAGE_HOMEPAGE_URL}"
            --output "${OUTPUT}" pradelix.wxs
    WORKING_DIRECTORY "${STAGE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE "${STAGE}/pradelix.wxs" "${STAGE}/pradelix.ico")
# wixl warns on stderr of attributes it does not know; any of them would mean the package
# differs from its description.
if(NOT status EQUAL 0 OR output MATCHES "WARNING|CRITICAL")
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "wixl could not build ${OUTPUT}:\n${output}")
endif()
pradelix_sign("${OUTPUT}" "Pradelix ${VERSION} installer" "${CPACK_PACKAGE_HOMEPAGE_URL}")
message(STATUS "Installer: ${OUTPUT}")
