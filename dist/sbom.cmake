# The software bill of materials (SPDX 2.3, scripts/sbom.py) of what this build installs:
# apidoc-server.spdx.json beside the documents, made from what goes into the program (Boost's
# headers as found, the Swagger UI index, the static runtimes of a Windows build). After CPack
# (and the msi target) has made a package, a document for that file goes beside it:
# <package file>.spdx.json, the program's document with the package and its SHA-256.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(APIDOC_SOURCE_URL "" CACHE STRING
  "Public address of the source (https), for the SBOM and the image's source label")
set(sbom_script ${PROJECT_SOURCE_DIR}/scripts/sbom.py)
set(sbom ${CMAKE_CURRENT_BINARY_DIR}/apidoc-server.spdx.json)
set(sbom_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${APIDOC_SOURCE_DATE_EPOCH})
if(APIDOC_SOURCE_DATE_EPOCH STREQUAL "")
  set(sbom_env ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH)
endif()

set(sbom_args --version ${PROJECT_VERSION} --boost-header ${Boost_INCLUDE_DIR}/boost/version.hpp)
if(APIDOC_SOURCE_URL)
  list(APPEND sbom_args --source-url ${APIDOC_SOURCE_URL})
endif()
if(WIN32)
  list(APPEND sbom_args --platform windows-${CMAKE_SYSTEM_PROCESSOR})
  # The runtimes that the -static link takes in, where the toolchain finds them.
  foreach(lib libstdc++.a libgcc.a libgcc_eh.a libwinpthread.a libmingwex.a libmsvcrt.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND sbom_args --static-lib ${path})
    endif()
  endforeach()
else()
  list(APPEND sbom_args --platform linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
add_custom_command(OUTPUT ${sbom}
  COMMAND ${sbom_env} ${Python3_EXECUTABLE} ${sbom_script} program --out ${sbom} ${sbom_args}
  DEPENDS ${sbom_script} ${PROJECT_SOURCE_DIR}/third_party/swagger-ui/licenses/INDEX
    ${PROJECT_SOURCE_DIR}/src/descriptor/unicode_printable_table.cpp ${Boost_INCLUDE_DIR}/boost/version.hpp
  COMMENT "Writing the SBOM apidoc-server.spdx.json"
  VERBATIM)
add_custom_target(sbom ALL DEPENDS ${sbom})

# For the documents beside the packages (dist/sbom-beside.cmake, run by CPack).
set(CPACK_APIDOC_SBOM ${sbom})
set(CPACK_APIDOC_SBOM_COMMAND ${sbom_env} ${Python3_EXECUTABLE} ${sbom_script})
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sbom-beside.cmake)
