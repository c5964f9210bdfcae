# Run by CPack before it stages a package's files (CPACK_INSTALL_SCRIPTS): SOURCE_DATE_EPOCH, the
# commit's time (cmake/reproducible.cmake), for the rest of CPack's run. The strip of the
# staged programs then writes that time into a Windows program's header (rather than the clock's),
# and CPack's archives give it to every member.
if(NOT CPACK_APIDOC_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_APIDOC_SOURCE_DATE_EPOCH}")
endif()
