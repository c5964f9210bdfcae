# Reproducible builds, as Debian's practice has them: the same commit gives the same packages
# wherever and whenever it is built.
#  - APIDOC_SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH, or the time of the source's newest commit (empty
#    outside a clone), for every date the build writes and every file time the packages hold;
#  - the source and build folders mapped out of what the compiler writes (__FILE__, debug
#    information), so the folders' paths leave no trace in the program.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(APIDOC_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(APIDOC_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE APIDOC_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

# The packages: CPack stages and packs with SOURCE_DATE_EPOCH set (dist/reproducible-env.cmake),
# the staged folders' modes fixed (dist/reproducible-stage.cmake), and the .deb's members get
# dpkg-deb's mode (dist/reproducible-package.cmake).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(CPACK_APIDOC_SOURCE_DATE_EPOCH "${APIDOC_SOURCE_DATE_EPOCH}")
set(CPACK_APIDOC_PYTHON ${Python3_EXECUTABLE})
set(CPACK_APIDOC_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/dist/reproducible-env.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/dist/reproducible-stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/dist/reproducible-package.cmake)
