# What `make install` and `make package` put on a computer: the program,
# its tools and the companion in bin/, launchers in the applications menu
# for the program and the companion, and the icon both show in
# the hicolor theme (the SVG, and PNGs drawn from it at build time); the
# manual pages and the rest of the documents come from package_docs.cmake.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/package_docs.cmake)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(TALMORA_ICON_SVG ${CMAKE_SOURCE_DIR}/web/src/logo.svg)
set(TALMORA_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_pngs)
foreach(size IN LISTS TALMORA_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/talmora-transfer.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TALMORA_ICON_SVG}
    DEPENDS ${TALMORA_ICON_SVG}
    COMMENT "Drawing the ${size} px icon" VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(icons ALL DEPENDS ${icon_pngs})
install(FILES ${TALMORA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME talmora-transfer.svg)

foreach(t IN ITEMS talmora-transfer talmora-transfer-firewall talmora-update-tool talmora-desk-peer
               talmora-desk-companion)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# A launcher for the program and one for the companion of a second computer
# (in a terminal, since it may ask for a PIN); both show the program's icon.
# A launcher names its program by the installed path, which is known only
# when installing (`--prefix`, DESTDIR and the package's /usr differ from
# the configured prefix). The path is one quoted Exec argument.
foreach(launcher IN ITEMS talmora-transfer talmora-desk-companion)
  if(NOT TARGET ${launcher})
    continue()
  endif()
  install(CODE "set(TALMORA_LAUNCHER \"${launcher}\")
    set(TALMORA_DESKTOP_IN \"${CMAKE_SOURCE_DIR}/packaging/${launcher}.desktop.in\")")
  install(CODE [[
    set(bin "${CMAKE_INSTALL_PREFIX}/bin/${TALMORA_LAUNCHER}")
    string(REPLACE "\\" "\\\\" q "${bin}")
    foreach(c "\"" "`" "$")
      string(REPLACE "${c}" "\\${c}" q "${q}")
    endforeach()
    string(REPLACE "%" "%%" q "${q}")
    # The string rule of desktop entries doubles every backslash once more.
    string(REPLACE "\\" "\\\\" q "${q}")
    set(TALMORA_EXEC "\"${q}\"")
    # GLib looks for the program before it expands "%%": env stands first.
    if(bin MATCHES "%")
      set(TALMORA_EXEC "env ${TALMORA_EXEC}")
    endif()
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
    configure_file("${TALMORA_DESKTOP_IN}" "${dir}/${TALMORA_LAUNCHER}.desktop" @ONLY)
    message(STATUS "Installing: ${dir}/${TALMORA_LAUNCHER}.desktop")
  ]])
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talmora-transfer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Exchange files and text with a Mac over the local network")
# CPack puts the summary above this paragraph and indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Talmora Transfer serves one page on the local network through which a Mac,
a phone or any device with a browser sends files and text to this computer
and takes files and text from it, after logging in with a PIN. A browser on
this computer gets the host console, which shows the addresses and the PIN,
opens the program's port in firewalld or ufw and adds the program to the
file managers' menus. On an X11 desktop the program also shares the
keyboard, mouse and clipboard with the companion app Raz udiz.]])
set(CPACK_PACKAGE_CONTACT "Talmora Transfer developers <dev@talmora.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The build keeps debug information; the package does without it.
set(CPACK_STRIP_FILES ON)
# The firewall button needs pkexec and one of the two firewalls; opening
# folders needs xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firewalld | ufw")
include(CPack)

if(TALMORA_TESTS)
  add_test(NAME install_tree COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install_package COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/package_test.sh ${CMAKE_BINARY_DIR})
  # lintian checks the package that install_package leaves in the build folder.
  add_test(NAME install_lintian COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/lintian_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install_manpages
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/manpage_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_tree install_package install_lintian install_manpages PROPERTIES LABELS install)
  set_tests_properties(install_package PROPERTIES FIXTURES_SETUP deb_package)
  set_tests_properties(install_lintian PROPERTIES FIXTURES_REQUIRED deb_package)
endif()
