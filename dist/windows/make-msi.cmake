# Makes a 64-bit Windows installer from an installed tree with msitools' wixl: every file of the
# tree becomes a component in the same place under the installation folder, and apidoc-server.wxs
# wraps them in the product.
#
#   cmake -D STAGE=tree -D VERSION=x.y.z -D OUTPUT=file.msi -P make-msi.cmake
#
# The file list is written here rather than by wixl-heat, which puts the top folder's files in a
# subfolder named "." that an uninstall (under Wine at least) leaves behind, empty.
find_program(WIXL wixl REQUIRED)

function(xml_escape var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Ids are hashes of the path inside the tree: the same tree always gives the same package
# layout, and wixl derives each component's GUID from it (Guid="*").
function(folder_id var folder)
  if(folder STREQUAL "")
    set(${var} INSTALLDIR PARENT_SCOPE)
  else()
    string(MD5 hash "${folder}")
    set(${var} d${hash} PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)

# Every folder that holds a file, with the folders above it; sorted, a folder comes before those
# inside it.
set(folders)
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  while(NOT folder STREQUAL "")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)

set(xml "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n")
string(APPEND xml "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n  <Fragment>\n")
foreach(folder IN LISTS folders)
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  folder_id(parent_id "${parent}")
  folder_id(id "${folder}")
  xml_escape(name "${name}")
  string(APPEND xml "    <DirectoryRef Id=\"${parent_id}\">\n"
    "      <Directory Id=\"${id}\" Name=\"${name}\"/>\n    </DirectoryRef>\n")
endforeach()
set(refs)
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  folder_id(folder_id "${folder}")
  string(MD5 hash "${file}")
  xml_escape(source "${file}")
  string(APPEND xml "    <DirectoryRef Id=\"${folder_id}\">\n"
    "      <Component Id=\"c${hash}\" Guid=\"*\" Win64=\"yes\">\n"
    "        <File Id=\"f${hash}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
    "      </Component>\n    </DirectoryRef>\n")
  string(APPEND refs "      <ComponentRef Id=\"c${hash}\"/>\n")
endforeach()
string(APPEND xml "    <ComponentGroup Id=\"InstalledFiles\">\n${refs}    </ComponentGroup>\n")
string(APPEND xml "  </Fragment>\n</Wix>\n")
set(fragment ${OUTPUT}.files.wxs)
file(WRITE ${fragment} "${xml}")

# wixl looks for the files from its working folder (it takes no absolute paths).
execute_process(
  COMMAND ${WIXL} --arch x64 -D Version=${VERSION}
    -o ${OUTPUT} ${CMAKE_CURRENT_LIST_DIR}/apidoc-server.wxs ${fragment}
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${fragment})
