# Authenticode signatures for Windows programs and installers, made with osslsigncode when a
# code-signing certificate is given in the environment:
#   PRADELIX_SIGN_PKCS12         the certificate and its key, a PKCS#12 (.pfx/.p12) file
#   PRADELIX_SIGN_PASSWORD       its password
#   PRADELIX_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping service, so that the
#                                signature stays valid after the certificate expires
# The signature says it was made at PRADELIX_SIGNING_TIME (seconds since 1970) when that is set:
# the source's time, so that the same files signed with the same key are the same bytes. A
# time-stamping service's answer is its own and differs each time.
# Without PRADELIX_SIGN_PKCS12 nothing is signed. With it, a file that cannot be signed fails
# the build: a package is never left unsigned when a signed one was asked for.

# Signs FILE in place, naming DESCRIPTION and the URL where it comes from in the signature.
function(pradelix_sign file description url)
    if("$ENV{PRADELIX_SIGN_PKCS12}" STREQUAL "")
        return()
    endif()
    find_program(PRADELIX_OSSLSIGNCODE osslsigncode)
    if(NOT PRADELIX_OSSLSIGNCODE)
        message(FATAL_ERROR "A certificate is given, but osslsigncode is missing: cannot sign ${file}")
    endif()
    set(timestamp "")
    if(NOT "$ENV{PRADELIX_SIGN_TIMESTAMP_URL}" STREQUAL "")
        set(timestamp -ts "$ENV{PRADELIX_SIGN_TIMESTAMP_URL}")
    endif()
    set(signing_time "")
    if(NOT "${PRADELIX_SIGNING_TIME}" STREQUAL "")
        set(signing_time -time "${PRADELIX_SIGNING_TIME}")
    endif()
    # The password reaches osslsigncode in a file that only its owner may read, in a folder of
    # its own, and never on a command line, where other users' ps would show it.
    string(RANDOM LENGTH 16 tag)
    set(private "${file}.${tag}.signing")
    file(MAKE_DIRECTORY "${private}")
    file(CHMOD "${private}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    file(WRITE "${private}/password" "$ENV{PRADELIX_SIGN_PASSWORD}")
    execute_process(
        COMMAND "${PRADELIX_OSSLSIGNCODE}" sign -pkcs12 "$ENV{PRADELIX_SIGN_PKCS12}"
                -readpass "${private}/password" -h sha256 -n "${description}" -i "${url}"
                ${signing_time} ${timestamp} -in "${file}" -out "${private}/signed"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(status EQUAL 0)
        # osslsigncode's output has the modes the umask left; the file keeps those it was
        # installed with, a program's or a document's.
        set(modes OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        if(file MATCHES "\\.exe$")
            list(APPEND modes OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
        endif()
        file(CHMOD "${private}/signed" FILE_PERMISSIONS ${modes})
        file(RENAME "${private}/signed" "${file}")
    endif()
    file(REMOVE_RECURSE "${private}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Cannot sign ${file}: ${output}")
    endif()
    message(STATUS "Signed: ${file}")
endfunction()
