# Read by CPack before it packs with each generator. CPack stamps the members of a .deb or a ZIP
# with SOURCE_DATE_EPOCH when its environment has it, so the time the build found (the commit's)
# reaches it here, and the packages of one commit are the same bytes whenever they are made.
if(NOT "${CPACK_PRADELIX_SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PRADELIX_SOURCE_DATE_EPOCH}")
endif()
# A ZIP keeps each member's time as a local date and time (the DOS format beside the UTC one):
# the packer's time zone would change it. Packed in UTC, it is the same everywhere.
set(ENV{TZ} "UTC")
