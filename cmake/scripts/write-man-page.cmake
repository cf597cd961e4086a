# Writes the man page of the command-line program with help2man, from the
# program's own --help texts: the top-level one and one per subcommand.
#   PROGRAM   the built program
#   NAME      the name the page is for (tarnwhistle)
#   SUMMARY   the one-line description of the NAME section
#   HELP2MAN  the help2man program
#   WORK      a folder of this run's own
#   OUTPUT    the page to write
#
# help2man reads a program's --help; here it reads a small script that
# prints the program's texts, rearranged so that help2man gives every
# subcommand its own subsection, and the examples of all of them one
# EXAMPLES section. The date of the page is SOURCE_DATE_EPOCH's when set.
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM NAME SUMMARY HELP2MAN WORK OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "write-man-page.cmake: ${var} is not set")
  endif()
endforeach()

function(run_program out)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "write-man-page.cmake: '${PROGRAM} ${ARGN}' failed (${rc})")
  endif()
  # The program names itself by the path it was started with.
  string(REPLACE "${PROGRAM}" "${NAME}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Splits a help text into paragraphs (separated by empty lines), each a list
# of lines. Semicolons are not expected in help texts; brackets are kept.
function(paragraphs text out)
  string(ASCII 29 separator)
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n+" "${separator}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "${separator}" ";" list "${text}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

set(examples "")
# Appends the indented lines of an "Examples:" paragraph to `examples`.
macro(take_examples paragraph)
  string(REPLACE "\n" ";" lines "${paragraph}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" example)
      list(FIND examples "${example}" seen)
      if(seen EQUAL -1)
        list(APPEND examples "${example}")
      endif()
    endif()
  endforeach()
endmacro()

run_program(top --help)
run_program(version --version)
paragraphs("${top}" parts)
set(help "")
set(subcommands "")
foreach(part IN LISTS parts)
  if(part MATCHES "^Examples:")
    take_examples("${part}")
    continue()
  endif()
  if(part MATCHES "^Subcommands:\n(.*)")
    string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" names "${CMAKE_MATCH_1}")
    foreach(n IN LISTS names)
      string(STRIP "${n}" n)
      list(APPEND subcommands "${n}")
    endforeach()
  endif()
  string(APPEND help "${part}\n\n")
endforeach()

foreach(sub IN LISTS subcommands)
  run_program(subhelp ${sub} --help)
  paragraphs("${subhelp}" parts)
  set(heading "${NAME} ${sub}:")
  foreach(part IN LISTS parts)
    if(part MATCHES "(^|\n)Usage: ([^\n]*)")
      # "Usage: NAME SUB [OPTIONS] ..." becomes the subsection's heading.
      set(heading "${CMAKE_MATCH_2}:")
    elseif(part MATCHES "^Examples:")
      take_examples("${part}")
    elseif(part MATCHES "^(Positionals|Options):\n(.*)")
      # The arguments and options go under the heading, without their own.
      if(heading STREQUAL "")
        string(APPEND help "${CMAKE_MATCH_2}\n\n")
      else()
        string(APPEND help "${heading}\n${CMAKE_MATCH_2}\n\n")
        set(heading "")
      endif()
    else()
      string(APPEND help "${part}\n\n")
    endif()
  endforeach()
endforeach()

# Sections help2man cannot take from --help: the examples, unfilled, and
# the license.
set(include "[EXAMPLES]\n.nf\n")
foreach(example IN LISTS examples)
  string(REPLACE "\\" "\\e" example "${example}")
  string(REPLACE "-" "\\-" example "${example}")
  string(APPEND include "${example}\n")
endforeach()
string(APPEND include ".fi\n\n[COPYRIGHT]\nCopyright The Tarnwhistle authors. "
       "Free software under the MIT license.\n")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/help.txt" "${help}")
file(WRITE "${WORK}/version.txt" "${version}")
file(WRITE "${WORK}/sections.h2m" "${include}")
file(WRITE "${WORK}/${NAME}"
     "#!/bin/sh\n"
     "if [ \"$1\" = --version ]; then exec cat '${WORK}/version.txt'; fi\n"
     "exec cat '${WORK}/help.txt'\n")
file(CHMOD "${WORK}/${NAME}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --name=${SUMMARY}
          --include=${WORK}/sections.h2m --output=${OUTPUT} "${WORK}/${NAME}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "write-man-page.cmake: help2man failed (${rc})")
endif()
