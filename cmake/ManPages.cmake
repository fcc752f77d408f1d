# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages, made by help2man from each program's own --help and
# --version, so that they say what the programs say. Gzipped at the highest
# level and without a time stamp, as Debian ships them.

# Run as a script on a page help2man made (-DVOSTREL_MAN_PAGE=FILE): help2man
# fills every paragraph, so the examples, one command a line in --help, ran
# together into one; they are set line by line, as written.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${VOSTREL_MAN_PAGE} page)
  set(heading "\n.SH EXAMPLES\n")
  string(FIND "${page}" "${heading}" start)
  if(start GREATER_EQUAL 0)
    string(LENGTH "${heading}" length)
    math(EXPR body_start "${start} + ${length}")
    string(SUBSTRING "${page}" 0 ${body_start} head)
    string(SUBSTRING "${page}" ${body_start} -1 body)
    string(FIND "${body}" "\n.SH " end)
    if(end LESS 0)
      set(page "${head}.nf\n${body}.fi\n")
    else()
      string(SUBSTRING "${body}" 0 ${end} examples)
      string(SUBSTRING "${body}" ${end} -1 tail)
      set(page "${head}.nf\n${examples}\n.fi${tail}")
    endif()
    file(WRITE ${VOSTREL_MAN_PAGE} "${page}")
  endif()
  return()
endif()

include(GNUInstallDirs)

option(VOSTREL_MAN_PAGES "Build the manual pages from the programs' --help (needs help2man)" ON)
set(VOSTREL_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(vostrel_man_pages_built OFF)
# Instrumented programs are never installed, and what a sanitizer reports at
# their exit would fail the build instead of a test.
if(VOSTREL_MAN_PAGES AND NOT (VOSTREL_ASAN OR VOSTREL_TSAN OR VOSTREL_FUZZ))
  find_program(VOSTREL_HELP2MAN help2man)
  find_program(VOSTREL_GZIP gzip)
  if(NOT VOSTREL_HELP2MAN OR NOT VOSTREL_GZIP)
    message(FATAL_ERROR "The manual pages need help2man and gzip (scripts/setup.sh installs them); "
                        "-DVOSTREL_MAN_PAGES=OFF builds without them")
  endif()
  set(vostrel_man_name_vostrel "configure OLVA and KIRN chips through a serial programmer")
  set(vostrel_man_name_vostrel-cli "program OLVA and KIRN chips through Vostrel programmers from scripts")
  set(vostrel_man_name_vostrel-sim "a virtual Vostrel programmer on a pseudo-terminal")
  set(vostrel_man_name_vostrel-station "the production line's station window: a tile per Vostrel programmer")
  set(vostrel_man_pages)
  foreach(program vostrel vostrel-cli vostrel-sim vostrel-station)
    set(page ${VOSTREL_MAN_DIR}/${program}.1)
    set(include ${PROJECT_SOURCE_DIR}/resources/man/${program}.h2m)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_MAN_DIR}
      COMMAND ${VOSTREL_HELP2MAN} --no-info --section=1 "--name=${vostrel_man_name_${program}}"
              --include=${include} --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${CMAKE_COMMAND} -DVOSTREL_MAN_PAGE=${page} -P ${CMAKE_CURRENT_LIST_FILE}
      COMMAND ${VOSTREL_GZIP} -9 -n -k -f ${page}
      DEPENDS ${program} ${include} ${CMAKE_CURRENT_LIST_FILE}
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND vostrel_man_pages ${page}.gz)
  endforeach()
  add_custom_target(vostrel_man_pages ALL DEPENDS ${vostrel_man_pages})
  install(FILES ${vostrel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(vostrel_man_pages_built ON)
endif()
