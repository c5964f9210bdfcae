# Run by CPack after it has made its packages (CPACK_POST_BUILD_SCRIPTS): a Debian package's ar
# members get the mode dpkg-deb gives them, 0644, rather than the one the builder's umask left on
# the files CPack packed (scripts/normalize_deb.py).
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_APIDOC_PYTHON} ${CPACK_APIDOC_SOURCE_DIR}/scripts/normalize_deb.py ${file}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
