# For cross toolchain files: Boost is header-only, and only Debian's boost/ folder may be seen,
# since the rest of the host's /usr/include would shadow the target's C library headers. A folder
# holding nothing but a link to it stands in as the include directory.
if(NOT DEFINED Boost_INCLUDE_DIR AND EXISTS /usr/include/boost/version.hpp)
  set(boost_only "${CMAKE_BINARY_DIR}/boost-only")
  if(NOT EXISTS "${boost_only}/boost")
    file(MAKE_DIRECTORY "${boost_only}")
    file(CREATE_LINK /usr/include/boost "${boost_only}/boost" SYMBOLIC)
  endif()
  set(Boost_INCLUDE_DIR "${boost_only}" CACHE PATH "Boost headers only")
endif()
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
