# What the installed tree carries besides the programs: a manual page for
# each of them, the copyright file and the changelog in the package's doc
# folder, and the polkit action that names the firewall helper's prompt.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(TALMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/talmora-transfer)

# Debian wants manual pages compressed with -9 and without a name or a
# time stamp, so that a rebuild gives the same bytes.
set(man_pages)
foreach(page IN ITEMS talmora-transfer talmora-transfer-firewall talmora-update-tool talmora-desk-peer
                  talmora-desk-companion)
  set(src ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in)
  set(roff ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(${src} ${roff} @ONLY)
  add_custom_command(OUTPUT ${roff}.gz
    COMMAND sh -c "\"$1\" -9n -c \"$2\" >\"$3\"" sh ${GZIP_PROGRAM} ${roff} ${roff}.gz
    DEPENDS ${roff} COMMENT "Compressing the ${page}(1) manual page" VERBATIM)
  list(APPEND man_pages ${roff}.gz)
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(font_licenses
  ${CMAKE_SOURCE_DIR}/web/node_modules/@fontsource-variable/geologica/LICENSE
  ${CMAKE_SOURCE_DIR}/web/node_modules/@fontsource/onest/LICENSE
  ${CMAKE_SOURCE_DIR}/web/node_modules/@fontsource/jetbrains-mono/LICENSE)
set(copyright ${CMAKE_BINARY_DIR}/doc/copyright)
add_custom_command(OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/packaging/copyright.in -DOUT=${copyright}
          "-DFONT_LICENSES=${font_licenses}" -P ${CMAKE_SOURCE_DIR}/cmake/copyright.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_SOURCE_DIR}/cmake/copyright.cmake ${font_licenses}
  COMMENT "Writing the copyright file" VERBATIM)

set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/packaging/changelog -DOUT=${changelog}
          -DVERSION=${PROJECT_VERSION} -DGZIP=${GZIP_PROGRAM} -P ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
  COMMENT "Writing the changelog" VERBATIM)

add_custom_target(package_docs ALL DEPENDS ${man_pages} ${copyright} ${changelog})
install(FILES ${copyright} ${changelog} DESTINATION ${TALMORA_DOC_DIR})

# pkexec matches the action by the helper's absolute path, which is known
# only when installing (as for the launcher). The path goes into XML text.
install(CODE "set(TALMORA_POLICY_IN \"${CMAKE_SOURCE_DIR}/packaging/talmora-transfer-firewall.policy.in\")")
install(CODE [[
  set(helper "${CMAKE_INSTALL_PREFIX}/bin/talmora-transfer-firewall")
  string(REPLACE "&" "&amp;" TALMORA_HELPER_XML "${helper}")
  string(REPLACE "<" "&lt;" TALMORA_HELPER_XML "${TALMORA_HELPER_XML}")
  string(REPLACE ">" "&gt;" TALMORA_HELPER_XML "${TALMORA_HELPER_XML}")
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions")
  configure_file("${TALMORA_POLICY_IN}" "${dir}/example.talmora.transfer.firewall.policy" @ONLY)
  message(STATUS "Installing: ${dir}/example.talmora.transfer.firewall.policy")
]])
