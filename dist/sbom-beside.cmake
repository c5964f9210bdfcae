# Run by CPack after it has made its packages (CPACK_POST_BUILD_SCRIPTS): writes the SBOM of each
# package file (scripts/sbom.py artifact) as <file>.spdx.json where the package goes.
file(MAKE_DIRECTORY ${CPACK_OUTPUT_FILE_PREFIX})
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\.zip$")
    set(purpose ARCHIVE)
  else()
    set(purpose INSTALL)
  endif()
  execute_process(COMMAND ${CPACK_APIDOC_SBOM_COMMAND} artifact --inner ${CPACK_APIDOC_SBOM}
      --artifact ${file} --purpose ${purpose} --out ${CPACK_OUTPUT_FILE_PREFIX}/${name}.spdx.json
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
