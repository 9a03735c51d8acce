# Installs the library's public headers as quorix/<folder>/<name>.h.  The
# sources include each other as "<folder>/<name>.h" from the repository
# root; the installed copies say "quorix/<folder>/<name>.h" instead, so a
# program needs only the include directory itself on its search path.
# Expects QX_SOURCE_DIR, QX_HEADER_DIRS and QX_INCLUDE_DEST (relative to the
# install prefix).
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QX_INCLUDE_DEST}/quorix")
string(REPLACE ";" "|" folders "${QX_HEADER_DIRS}")
foreach(dir ${QX_HEADER_DIRS})
  file(GLOB headers "${QX_SOURCE_DIR}/${dir}/*.h")
  foreach(header ${headers})
    get_filename_component(name "${header}" NAME)
    # Internal plumbing stays out of the installed headers.
    if(name MATCHES "internal")
      continue()
    endif()
    file(READ "${header}" text)
    string(REGEX REPLACE "#include \"(${folders})/" "#include \"quorix/\\1/" text "${text}")
    file(MAKE_DIRECTORY "${dest}/${dir}")
    message(STATUS "Installing: ${dest}/${dir}/${name}")
    file(WRITE "${dest}/${dir}/${name}" "${text}")
  endforeach()
endforeach()
