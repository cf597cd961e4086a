# The man page of the command-line program, generated from its --help texts
# by help2man when that is installed (Debian package help2man), and
# installed with the program (component cli).
include(GNUInstallDirs)
find_program(TW_HELP2MAN help2man)
if(NOT TW_HELP2MAN)
  message(STATUS "help2man not found: no man page for tarnwhistle")
  return()
endif()

set(tw_man_page ${PROJECT_BINARY_DIR}/man/tarnwhistle.1)
add_custom_command(
  OUTPUT ${tw_man_page}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tarnwhistle-cli> -DNAME=tarnwhistle
          "-DSUMMARY=render audio files through the Tarnwhistle VST 2.x plug-in"
          -DHELP2MAN=${TW_HELP2MAN} -DWORK=${PROJECT_BINARY_DIR}/man/work
          -DOUTPUT=${tw_man_page} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/write-man-page.cmake
  DEPENDS tarnwhistle-cli ${PROJECT_SOURCE_DIR}/cmake/scripts/write-man-page.cmake
  COMMENT "Generating the man page tarnwhistle.1")
add_custom_target(tarnwhistle-man ALL DEPENDS ${tw_man_page})
install(FILES ${tw_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
