# Scans one plug-in with one real host's scanner and checks what that host
# recorded about it.
#   HOST     ardour or qtractor
#   SCANNER  the host's scanner program
#   PLUGIN   absolute path of the plug-in module
#   WORK     a folder of this scan's own: the host's home, cache and
#            configuration live there and are cleared before the scan
#   EXPECT_NAME, EXPECT_VENDOR, EXPECT_ID (decimal), EXPECT_INPUTS,
#   EXPECT_OUTPUTS, EXPECT_PARAMS: what the host must have seen
#   FORMAT   VST (the default), VST3 (ardour: PLUGIN is the bundle, SCANNER
#            Ardour's VST 3 scanner, EXPECT_ID the class id in hex digits;
#            EXPECT_PARAMS is not in that host's record) or CLAP (qtractor).
#            Qtractor's scan line for a CLAP plug-in carries an identifier
#            that changes from run to run for the same file, so EXPECT_ID is
#            then left empty and only the identifier's form is checked.
#   EXPECT_VERSION, EXPECT_MODULE  (VST3) the version and the bundle's
#            binary as the host records them
#   EXPECT_EDITOR  (qtractor) 1 when the plug-in has an editor (the CLAP
#            build), 0 or unset when not
#   ROOT     optional: a system root (e.g. a debootstrap folder) in which
#            the scanner runs with chroot; SCANNER, PLUGIN and WORK are then
#            paths inside it
#
# Both scanners exit 0 when they reject a plug-in, so the verdict comes from
# what they wrote: Ardour an XML cache file per module, Qtractor one line per
# plug-in on standard output.
cmake_minimum_required(VERSION 3.25)

foreach(var HOST SCANNER PLUGIN WORK EXPECT_NAME EXPECT_VENDOR EXPECT_ID EXPECT_INPUTS
            EXPECT_OUTPUTS EXPECT_PARAMS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "scan_plugin.cmake: ${var} is not set")
  endif()
endforeach()

set(outside "")  # how this script reaches the scanner's paths
set(run "")
if(DEFINED ROOT AND NOT ROOT STREQUAL "")
  set(outside "${ROOT}")
  set(run chroot "${ROOT}")
endif()

if(NOT EXISTS "${outside}${SCANNER}")
  if(HOST STREQUAL "ardour")
    set(package ardour)
  else()
    set(package qtractor)
  endif()
  message(FATAL_ERROR "${HOST}: scanner not found at ${SCANNER}. Install the Debian package "
                      "'${package}' (scripts/install-deps.sh test installs it).")
endif()
if(NOT IS_ABSOLUTE "${PLUGIN}" OR NOT EXISTS "${outside}${PLUGIN}")
  message(FATAL_ERROR "${HOST}: no plug-in at ${PLUGIN} (build it first)")
endif()

# A fresh home for the host: Ardour skips a module whose cache entry is not
# older than the module itself, so no cache may survive from an earlier scan.
file(REMOVE_RECURSE "${outside}${WORK}")
file(MAKE_DIRECTORY "${outside}${WORK}/home" "${outside}${WORK}/cache" "${outside}${WORK}/config")
set(host_env
    --unset=DISPLAY --unset=WAYLAND_DISPLAY
    "HOME=${WORK}/home" "XDG_CACHE_HOME=${WORK}/cache" "XDG_CONFIG_HOME=${WORK}/config"
    QT_QPA_PLATFORM=offscreen)

if(NOT DEFINED FORMAT)
  set(FORMAT VST)
endif()

set(failures "")
macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    string(APPEND failures "\n  ${what}: recorded '${actual}', expected '${expected}'")
  endif()
endmacro()

if(HOST STREQUAL "ardour")
  # The scanner finds its own libraries through the library path, as the
  # host's start script sets it.
  get_filename_component(scanner_dir "${SCANNER}" DIRECTORY)
  set(library_path "${scanner_dir}")
  if(DEFINED ENV{LD_LIBRARY_PATH} AND NOT "$ENV{LD_LIBRARY_PATH}" STREQUAL "")
    string(APPEND library_path ":$ENV{LD_LIBRARY_PATH}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${host_env} "LD_LIBRARY_PATH=${library_path}"
            ${run} "${SCANNER}" "${PLUGIN}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  message(STATUS "ardour scanner said:\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ardour: the scanner failed (${rc})")
  endif()

  if(FORMAT STREQUAL "VST3")
    set(cache_ext v3i)
  else()
    set(cache_ext v2i)
  endif()
  file(GLOB_RECURSE caches "${outside}${WORK}/cache/*.${cache_ext}")
  list(LENGTH caches n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "ardour: expected one cache file under ${WORK}/cache, found ${n}: "
                        "the host did not record the plug-in")
  endif()
  file(READ "${caches}" xml)
  message(STATUS "ardour cache ${caches}:\n${xml}")

  # <VST2Cache version="1" binary="..." arch="x86_64">
  #   <VST2Info id="..." name="..." creator="..." category="..." .../>
  # </VST2Cache>
  # <VST3Cache version="2" bundle="..." module="...">
  #   <VST3Info uid="..." name="..." vendor="..." category="..." .../>
  # </VST3Cache>
  if(FORMAT STREQUAL "VST3")
    set(kind VST3)
  else()
    set(kind VST2)
  endif()
  string(REGEX MATCHALL "<${kind}Info [^>]*>" infos "${xml}")
  list(LENGTH infos n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "ardour: expected one plug-in in the cache, found ${n}: "
                        "the host did not accept the plug-in")
  endif()
  string(REGEX MATCH "<${kind}Cache [^>]*>" head "${xml}")
  set(fields "${infos} ${head}")  # the plug-in's version before the cache's

  function(attribute name out)
    if("${fields}" MATCHES " ${name}=\"([^\"]*)\"")
      set(value "${CMAKE_MATCH_1}")
      string(REPLACE "&lt;" "<" value "${value}")
      string(REPLACE "&gt;" ">" value "${value}")
      string(REPLACE "&quot;" "\"" value "${value}")
      string(REPLACE "&apos;" "'" value "${value}")
      string(REPLACE "&amp;" "&" value "${value}")
    else()
      set(value "<missing>")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
  endfunction()

  if(FORMAT STREQUAL "VST3")
    set(checks
        "bundle|${PLUGIN}" "module|${EXPECT_MODULE}" "uid|${EXPECT_ID}" "name|${EXPECT_NAME}"
        "vendor|${EXPECT_VENDOR}" "category|Fx|Filter" "version|${EXPECT_VERSION}"
        "n_inputs|${EXPECT_INPUTS}" "n_outputs|${EXPECT_OUTPUTS}" "n_aux_inputs|0"
        "n_aux_outputs|0" "n_midi_inputs|0" "n_midi_outputs|0")
  else()
    set(checks
        "binary|${PLUGIN}" "name|${EXPECT_NAME}" "creator|${EXPECT_VENDOR}" "id|${EXPECT_ID}"
        "category|Effect" "n_inputs|${EXPECT_INPUTS}" "n_outputs|${EXPECT_OUTPUTS}"
        "n_midi_inputs|0" "n_midi_outputs|0" "is_instrument|0" "can_process_replace|1"
        "has_editor|0")
  endif()
  foreach(check IN LISTS checks)
    # name|expected, where the expected value may hold a "|" itself.
    string(FIND "${check}" "|" bar)
    string(SUBSTRING "${check}" 0 ${bar} name)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${check}" ${bar} -1 expected)
    attribute(${name} actual)
    expect("${name}" "${actual}" "${expected}")
  endforeach()

elseif(HOST STREQUAL "qtractor")
  # The scanner reads "TYPE:/absolute/path" lines on standard input.
  file(WRITE "${outside}${WORK}/request.txt" "${FORMAT}:${PLUGIN}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${host_env} ${run} "${SCANNER}"
    INPUT_FILE "${outside}${WORK}/request.txt"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  message(STATUS "qtractor scanner said:\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qtractor: the scanner failed (${rc})")
  endif()

  # One line per plug-in the host accepted:
  #   TYPE|name|audio ins:outs|MIDI ins:outs|control ins:outs|flags|path|index|0xID
  # The flags are a comma list; GUI marks an editor. This host records
  # neither the vendor nor the category nor the replacing flag.
  string(REGEX MATCHALL "(^|\n)${FORMAT}\\|[^\n]*" lines "${out}")
  list(LENGTH lines n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "qtractor: expected one plug-in line, found ${n}: "
                        "the host did not accept the plug-in")
  endif()
  string(STRIP "${lines}" line)
  string(REPLACE "|" ";" parts "${line}")
  list(LENGTH parts n)
  if(NOT n EQUAL 9)
    message(FATAL_ERROR "qtractor: expected 9 fields in '${line}', found ${n}")
  endif()
  list(GET parts 1 name)
  list(GET parts 2 audio)
  list(GET parts 3 midi)
  list(GET parts 4 controls)
  list(GET parts 5 flags)
  list(GET parts 6 path)
  list(GET parts 7 index)
  list(GET parts 8 id)
  expect("name" "${name}" "${EXPECT_NAME}")
  expect("audio ins:outs" "${audio}" "${EXPECT_INPUTS}:${EXPECT_OUTPUTS}")
  expect("MIDI ins:outs" "${midi}" "0:0")
  expect("control ins:outs" "${controls}" "${EXPECT_PARAMS}:0")
  expect("path" "${path}" "${PLUGIN}")
  expect("index" "${index}" "0")
  if(EXPECT_ID STREQUAL "")
    if(NOT id MATCHES "^0x[0-9a-fA-F]+$")
      string(APPEND failures "\n  id: recorded '${id}', expected a hexadecimal number")
    endif()
  else()
    if(id MATCHES "^0x[0-9a-fA-F]+$")
      math(EXPR id "${id}")
    endif()
    expect("id" "${id}" "${EXPECT_ID}")
  endif()
  string(REPLACE "," ";" flag_list "${flags}")
  if(EXPECT_EDITOR AND NOT "GUI" IN_LIST flag_list)
    string(APPEND failures "\n  flags: '${flags}' announce no editor, expected one")
  elseif(NOT EXPECT_EDITOR AND "GUI" IN_LIST flag_list)
    string(APPEND failures "\n  flags: '${flags}' announce an editor, expected none")
  endif()

else()
  message(FATAL_ERROR "scan_plugin.cmake: unknown HOST '${HOST}' (ardour or qtractor)")
endif()

if(failures)
  message(FATAL_ERROR "${HOST} recorded the plug-in differently:${failures}")
endif()
message(STATUS "${HOST}: the plug-in was recorded as expected")
