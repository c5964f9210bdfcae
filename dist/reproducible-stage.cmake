# Run by CPack once it has staged a package's files, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): the same commit gives the same package, whenever and under whatever
# umask it is built.
#  - SOURCE_DATE_EPOCH (the commit's time, cmake/reproducible.cmake) for CPack's archives, which
#    then give every member that time;
#  - every staged folder 0755 (they are made under the builder's umask; the files' modes are the
#    install rules').
if(NOT CPACK_APIDOC_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_APIDOC_SOURCE_DATE_EPOCH}")
endif()
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
