# Writes Pradelix's source release: every file that git tracks in the commit checked out, under
# the folder pradelix-<version>/, with the commit's time on each and the same modes whatever the
# umask (git archive), gzip'd without a name or time. The same commit gives the same bytes.
#
#   cmake -DGIT=<git> -DSOURCE=<work tree> -DVERSION=<version> -DOUTPUT=<file.tar.gz>
#         -P source_release.cmake
foreach(variable GIT SOURCE VERSION OUTPUT)
    if(NOT ${variable})
        message(FATAL_ERROR "source_release.cmake needs -D${variable}=")
    endif()
endforeach()

execute_process(COMMAND "${GIT}" -C "${SOURCE}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} is not a git work tree: the source release is made from one")
endif()
if(changed)
    message(WARNING "The source release holds the commit checked out, without the changes not "
                    "committed yet:\n${changed}")
endif()

execute_process(
    COMMAND "${GIT}" -C "${SOURCE}" -c tar.umask=0022 -c core.autocrlf=false
            archive --format=tar.gz --prefix=pradelix-${VERSION}/ --output=${OUTPUT} HEAD
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "git archive failed: no source release")
endif()
message(STATUS "Source release: ${OUTPUT}")
