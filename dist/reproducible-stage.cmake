# Run by CPack once it has staged a package's files, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): the same commit gives the same package, whenever and under whatever
# umask it is built.
# Every staged folder becomes 0755: they are made under the builder's umask, while the files'
# modes are the install rules'. (The times are SOURCE_DATE_EPOCH's, dist/reproducible-env.cmake.)
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
