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
find_program(MSIBUILD msibuild)
if(NOT WIXL OR NOT MSIBUILD)
    message(FATAL_ERROR "wixl and msibuild (Debian's packages wixl and msitools) build the installer")
endif()
# wixl finds files relative to the folder it runs in: the description and the icon join the
# staged files there for the time it runs.
set(source "${CMAKE_CURRENT_LIST_DIR}")
file(COPY "${source}/pradelix.wxs" "${source}/../../app/resources/pradelix.ico"
     DESTINATION "${STAGE}")

# The same files make the same installer. Its product code and package code, which Windows wants
# different for installers that differ, are named after the version and every file it holds;
# the cabinet's files carry the source's time; and wixl, which stamps the installer with the
# time it runs, runs at that time under faketime where it is installed.
file(REAL_PATH "${STAGE}" STAGE)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT files)
set(contents "${VERSION}\n")
foreach(file IN LISTS files)
    file(SHA256 "${STAGE}/${file}" digest)
    string(APPEND contents "${digest} ${file}\n")
endforeach()
set(namespace "3A1F6C52-9D7E-4B08-A6C3-E2F15D84B970") # Pradelix's, for these codes only
string(UUID product_code NAMESPACE ${namespace} NAME "product\n${contents}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${namespace} NAME "package\n${contents}" TYPE SHA1 UPPER)
set(stamped "")
if(NOT "${CPACK_PRADELIX_SOURCE_DATE_EPOCH}" STREQUAL "")
    list(TRANSFORM files PREPEND "${STAGE}/")
    execute_process(COMMAND touch -h -d "@${CPACK_PRADELIX_SOURCE_DATE_EPOCH}" ${files}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Cannot give the staged files the source's time")
    endif()
    find_program(FAKETIME faketime)
    if(FAKETIME)
        set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PRADELIX_SOURCE_DATE_EPOCH}")
        string(TIMESTAMP frozen "%Y-%m-%d %H:%M:%S" UTC) # the source's time, as given
        set(stamped "${FAKETIME}" -f "${frozen}")
    else()
        message(STATUS "No faketime: the installer carries the time it is made")
    endif()
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${stamped}
            "${WIXL}" --arch x64 -D "Version=${VERSION}" -D "NextVersion=${next}"
            -D "Vendor=${CPACK_PACKAGE_VENDOR}" -D "Homepage=${CPACK_PACKAGE_HOMEPAGE_URL}"
            -D "ProductCode=${product_code}" --output "${OUTPUT}" pradelix.wxs
    WORKING_DIRECTORY "${STAGE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE "${STAGE}/pradelix.wxs" "${STAGE}/pradelix.ico")
# wixl warns on stderr of attributes it does not know; any of them would mean the package
# differs from its description.
if(NOT status EQUAL 0 OR output MATCHES "WARNING|CRITICAL")
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "wixl could not build ${OUTPUT}:\n${output}")
endif()
# wixl takes no package code (the summary's revision number) and draws one at random: it is
# written afterwards, the summary's other fields as wixl wrote them.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${stamped}
            "${MSIBUILD}" "${OUTPUT}" -s "Pradelix ${VERSION} installer" "${CPACK_PACKAGE_VENDOR}"
            "x64;1033" "{${package_code}}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "msibuild could not write the package code of ${OUTPUT}:\n${output}")
endif()
set(PRADELIX_SIGNING_TIME "${CPACK_PRADELIX_SOURCE_DATE_EPOCH}")
pradelix_sign("${OUTPUT}" "Pradelix ${VERSION} installer" "${CPACK_PACKAGE_HOMEPAGE_URL}")
message(STATUS "Installer: ${OUTPUT}")
