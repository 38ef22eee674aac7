# The program's Windows resources: the icon group "APP" (256 px as PNG, the
# smaller sizes as bitmaps), the version block and the manifest, compiled by
# windres into one object library that the program links.
find_program(TALMORA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TALMORA_ICOTOOL icotool REQUIRED)
enable_language(RC)

# The file version has four numbers, the product version the first two.
string(REPLACE "." ";" _v "${TALMORA_VERSION}")
list(LENGTH _v _n)
while(_n LESS 4)
  list(APPEND _v 0)
  math(EXPR _n "${_n} + 1")
endwhile()
list(GET _v 0 _major)
list(GET _v 1 _minor)
set(TALMORA_FILE_VERSION "${_v}")
string(REPLACE ";" "." TALMORA_FILE_VERSION "${_v}")
string(REPLACE ";" "," TALMORA_FILE_VERSION_COMMAS "${_v}")
set(TALMORA_PRODUCT_VERSION "${_major}.${_minor}")
set(TALMORA_PRODUCT_VERSION_COMMAS "${_major},${_minor},0,0")

set(_res ${CMAKE_BINARY_DIR}/resources)
set(_svg ${CMAKE_SOURCE_DIR}/web/src/logo.svg)
set(_pngs)
foreach(size IN ITEMS 256 64 48 40 32 24 20 16)
  set(png ${_res}/icon-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_res}
    COMMAND ${TALMORA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${_svg}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _pngs ${png})
endforeach()
list(POP_FRONT _pngs _png256)
set(TALMORA_ICO ${_res}/talmora-transfer.ico)
add_custom_command(OUTPUT ${TALMORA_ICO}
  COMMAND ${TALMORA_ICOTOOL} -c -o ${TALMORA_ICO} --raw=${_png256} ${_pngs}
  DEPENDS ${_png256} ${_pngs}
  COMMENT "Packing the program's icon" VERBATIM)

set(TALMORA_MANIFEST ${_res}/talmora-transfer.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/talmora-transfer.manifest ${TALMORA_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/talmora-transfer.rc.in ${_res}/talmora-transfer.rc @ONLY)
set_source_files_properties(${_res}/talmora-transfer.rc PROPERTIES OBJECT_DEPENDS "${TALMORA_ICO};${TALMORA_MANIFEST}")
add_library(talmora_resources OBJECT ${_res}/talmora-transfer.rc)
