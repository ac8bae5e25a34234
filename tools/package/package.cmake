# What goes with every installed copy besides the programs: the copyright
# file (the project's licence and the font's, in Debian's machine-readable
# format), the font's licence beside vosk's data, the changelog; then the
# Debian package (`cd build && cpack`).
set(FONT_COPYRIGHT /usr/share/doc/xfonts-terminus-dos/copyright CACHE FILEPATH
    "copyright file of the package the font ROM's glyphs come from")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vosk-quirvel)
set(COPYRIGHT_OUT ${CMAKE_BINARY_DIR}/package/copyright)
set(FONT_LICENSE_OUT ${CMAKE_BINARY_DIR}/package/FONT-LICENSE)
set(CHANGELOG_OUT ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(OUTPUT ${COPYRIGHT_OUT} ${FONT_LICENSE_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/copyright.py ${PROJECT_SOURCE_DIR}/LICENSE
          ${FONT_COPYRIGHT} ${COPYRIGHT_OUT} ${FONT_LICENSE_OUT}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/copyright.py ${PROJECT_SOURCE_DIR}/LICENSE ${FONT_COPYRIGHT}
  VERBATIM)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CHANGELOG_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > ${CHANGELOG_OUT}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
add_custom_target(package_files ALL DEPENDS ${COPYRIGHT_OUT} ${FONT_LICENSE_OUT} ${CHANGELOG_OUT})
install(FILES ${COPYRIGHT_OUT} ${CHANGELOG_OUT} DESTINATION ${PACKAGE_DOC_DIR})
install(FILES ${FONT_LICENSE_OUT} DESTINATION ${CMAKE_INSTALL_DATADIR}/vosk)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME vosk-quirvel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vosk-quirvel)
set(CPACK_PACKAGE_CONTACT "vosk and quirvel maintainers <maintainers@vosk-quirvel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "engine run-time test bed on a virtual PC (vosk) and MIDI patch logger (quirvel)")
set(CPACK_PACKAGE_DESCRIPTION
    "vosk is the test bed of a game engine's low-level run time, written as the
32-bit DOS program it is and running natively on a small virtual PC (timer,
interrupt controller, VGA, keyboard controller, game port, BIOS, DOS, mouse
driver and DPMI host) in an SDL2 window or headless, with input scripts,
PNG screenshots, a JSON report and a trace of the machine's ports and
interrupts.
.
quirvel finds Standard MIDI and XMIDI files, also inside other files, counts
the melodic programs and percussion keys that sound, and writes the used
patches to CUSTOM.INI.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsdl2-2.0-0, libpng16-16")
endif()
include(CPack)
