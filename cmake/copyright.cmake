# cmake -DTEMPLATE=... -DOUT=... "-DFONT_LICENSES=a;b;c" -P copyright.cmake
#
# Writes the package's machine-readable copyright file: the template with
# the fonts' copyright lines and the Open Font License as the font packages
# themselves ship them, so the file follows whatever version npm installed.
set(holders "")
set(ofl "")
foreach(lic IN LISTS FONT_LICENSES)
  file(READ "${lic}" text)
  # Each file is the font's notice, then the licence from a dashed rule on.
  string(FIND "${text}" "\n-----" rule)
  string(FIND "${text}" "\nThis Font Software is licensed" notice_end)
  if(rule LESS 0 OR notice_end LESS 0)
    message(FATAL_ERROR "${lic} is not the Open Font License as expected")
  endif()
  string(SUBSTRING "${text}" 0 ${notice_end} notice)
  math(EXPR body_start "${rule} + 1")
  string(SUBSTRING "${text}" ${body_start} -1 body)
  string(STRIP "${body}" body)
  if(ofl STREQUAL "")
    set(ofl "${body}")
  elseif(NOT ofl STREQUAL body)
    message(FATAL_ERROR "${lic} differs from the other fonts' licence text; the copyright file needs a stanza of its own for it")
  endif()
  string(STRIP "${notice}" notice)
  string(REGEX REPLACE "^Copyright " "" notice "${notice}")
  string(REPLACE "\n" "\n " notice "${notice}")
  if(holders STREQUAL "")
    set(holders "${notice}")
  else()
    string(APPEND holders "\n ${notice}")
  endif()
endforeach()

# A field's continuation lines start with a space, and an empty line is a
# lone full stop; twice, because one pass leaves every other of two empty
# lines in a row.
string(REPLACE "\n\n" "\n.\n" ofl "${ofl}")
string(REPLACE "\n\n" "\n.\n" ofl "${ofl}")
string(REPLACE "\n" "\n " ofl "${ofl}")
set(FONT_COPYRIGHT "${holders}")
set(OFL_TEXT " ${ofl}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
