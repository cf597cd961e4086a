# Checks that every place that shows a version shows VERSION:
#   CLI        `tarnwhistle --version` prints "tarnwhistle VERSION"
#   PLUGIN     its VST 2.x vendor version (read with `tarnwhistle info`) is
#              VENDOR_VERSION; the descriptor's version field stays 1
#   TTL        the LV2 description's minor and micro versions are MINOR and
#              PATCH (skipped when empty)
#   CLAP       the CLAP descriptor's version (read by CLAP_DESCRIBE) is
#              VERSION (skipped when CLAP is not set)
#   CHANGELOG  the top entry of debian/changelog is VERSION
cmake_minimum_required(VERSION 3.25)
set(failures "")

execute_process(COMMAND "${CLI}" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "tarnwhistle ${VERSION}")
  string(APPEND failures "\n  tarnwhistle --version: '${out}' (${rc})")
endif()

execute_process(COMMAND "${CLI}" info --plugin "${PLUGIN}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT out MATCHES "\nvendor version +${VENDOR_VERSION}\n")
  string(APPEND failures "\n  vendor version of ${PLUGIN}, expected ${VENDOR_VERSION}:\n${out}")
endif()
if(NOT out MATCHES "\nversion +1\n")
  string(APPEND failures "\n  the descriptor's version field is not 1:\n${out}")
endif()

if(TTL)
  file(READ "${TTL}" ttl)
  if(NOT ttl MATCHES "lv2:minorVersion ${MINOR} ;" OR NOT ttl MATCHES "lv2:microVersion ${PATCH} ;")
    string(APPEND failures "\n  ${TTL} does not give minor ${MINOR} and micro ${PATCH}")
  endif()
endif()

if(CLAP)
  execute_process(COMMAND "${CLAP_DESCRIBE}" "${CLAP}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\nversion ${VERSION}\n$")
    string(APPEND failures "\n  the CLAP descriptor of ${CLAP}, expected version ${VERSION}:\n${out}")
  endif()
endif()

file(STRINGS "${CHANGELOG}" top LIMIT_COUNT 1)
if(NOT top MATCHES "^tarnwhistle \\(${VERSION}\\) ")
  string(APPEND failures "\n  debian/changelog starts with '${top}', not version ${VERSION}")
endif()

if(failures)
  message(FATAL_ERROR "versions that differ from ${VERSION}:${failures}")
endif()
message(STATUS "version ${VERSION} everywhere")
