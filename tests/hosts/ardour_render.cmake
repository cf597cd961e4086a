# Renders one generated signal through Tarnwhistle in Ardour, headless,
# as the VST 3 build, the VST 2.x build and (given LV2_BUNDLE) the LV2
# build, and compares the renders bit for bit with each other and with
# `tarnwhistle render` of the VST 2.x build. It also checks the controls
# Ardour lists for each build: the meters (LV2 output ports, VST 3
# read-only parameters) as outputs, with their ranges. For each build, ardour_session.lua makes a session (a
# stereo track playing the signal into the plug-in, Sens and OutVol other
# than their defaults, saved after the engine has run) and ardour7-export
# renders it to 32-bit float, without normalising or dither.
#   LUA, EXPORT     Ardour's ardour7-lua and ardour7-export
#   VST3_SCANNER, VST2_SCANNER  Ardour's plug-in scanners
#   BUNDLE          the built Tarnwhistle.vst3
#   VST2            the built VST 2.x plug-in (Tarnwhistle.so)
#   LV2_BUNDLE      optional: the built Tarnwhistle.lv2
#   CLI             the built tarnwhistle program
#   SCRIPT          ardour_session.lua
#   WORK            a folder of this test's own, cleared first
# When Ardour's headless tools are missing or cannot start an engine here,
# the test says why and is skipped (its CTest property
# SKIP_REGULAR_EXPRESSION matches "ardour render skipped"); everything after
# that must pass.
cmake_minimum_required(VERSION 3.25)

foreach(var LUA EXPORT VST3_SCANNER VST2_SCANNER BUNDLE VST2 CLI SCRIPT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ardour_render.cmake: ${var} is not set")
  endif()
endforeach()

set(sens 0.8125)  # both exact in a float, neither the default
set(outvol 0.625)
set(frames 48000)

# Ends the script (a macro's return() leaves the script itself).
macro(skip why)
  message(STATUS "ardour render skipped: ${why}")
  file(REMOVE_RECURSE "${WORK}")
  return()
endmacro()

foreach(tool LUA EXPORT VST3_SCANNER VST2_SCANNER)
  if(NOT EXISTS "${${tool}}")
    skip("${${tool}} not found (Debian package ardour; scripts/install-deps.sh test installs it)")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/cache" "${WORK}/config" "${WORK}/vst3" "${WORK}/vst"
     "${WORK}/lv2")
# Ardour's home, cache and configuration of this test's own: its plug-in
# caches and lists come from the scans below and nothing else.
set(host_env
    --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=VST_PATH --unset=LXVST_PATH
    --unset=VST3_PATH --unset=LV2_PATH "HOME=${WORK}/home" "XDG_CACHE_HOME=${WORK}/cache"
    "XDG_CONFIG_HOME=${WORK}/config")

# Can the headless tools start an engine at all (the "None (Dummy)" audio
# backend)?
file(WRITE "${WORK}/probe.lua"
     "local backend = AudioEngine:set_backend('None (Dummy)', '', '')\n"
     "assert(backend and not backend:isnil(), 'no dummy audio backend')\n"
     "print('backend ' .. AudioEngine:current_backend_name())\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${host_env} "${LUA}" "${WORK}/probe.lua"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0 OR NOT out MATCHES "backend Dummy")
  skip("${LUA} cannot start its dummy audio engine here (${rc}):\n${out}${err}")
endif()

# The modules as the host finds them. Ardour only lists a module whose
# cache entry is newer than the module, so the copies get an old time and
# the scans make the entries now.
file(COPY "${BUNDLE}" DESTINATION "${WORK}/vst3")
file(COPY "${VST2}" DESTINATION "${WORK}/vst")
set(builds "vst3|VST3|VST3_PATH=${WORK}/vst3" "vst2|LXVST|LXVST_PATH=${WORK}/vst")
if(DEFINED LV2_BUNDLE AND NOT LV2_BUNDLE STREQUAL "")
  file(COPY "${LV2_BUNDLE}" DESTINATION "${WORK}/lv2")
  list(APPEND builds "lv2|LV2|LV2_PATH=${WORK}/lv2")
endif()

# The controls Ardour must list for each build ("control INDEX in|out LABEL
# LOWER UPPER [integer] [toggle]" lines of ardour_session.lua), in order.
set(controls_vst2 "in Sens 0 1" "in OutVol 0 1")
set(controls_vst3 ${controls_vst2} "in Bypass 0 1 toggle" "out Level -120 0" "out Step 0 127 integer")
set(controls_lv2 ${controls_vst2} "out Level -120 0" "out Step 0 127 integer"
    "out Step lo 0 127 integer" "out Step hi 0 127 integer" "out In peak -120 12"
    "out Out peak -120 12")
get_filename_component(bundle_name "${BUNDLE}" NAME)
get_filename_component(vst2_name "${VST2}" NAME)
file(GLOB_RECURSE copies LIST_DIRECTORIES true "${WORK}/vst3/*" "${WORK}/vst/*")
execute_process(COMMAND touch -h -d "2000-01-01 00:00:00" ${copies} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot set the time of the copied modules")
endif()

foreach(scan "${VST3_SCANNER}|${WORK}/vst3/${bundle_name}" "${VST2_SCANNER}|${WORK}/vst/${vst2_name}")
  string(REPLACE "|" ";" scan "${scan}")
  list(GET scan 0 scanner)
  list(GET scan 1 module)
  get_filename_component(scanner_dir "${scanner}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${host_env} "LD_LIBRARY_PATH=${scanner_dir}"
                          "${scanner}" "${module}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  message(STATUS "${scanner} said:\n${out}${err}")
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "Found Plugin:[^\n]*Tarnwhistle")
    message(FATAL_ERROR "Ardour's scanner did not find the plug-in in ${module} (${rc})")
  endif()
endforeach()

# One session and one export per build.
set(failures "")
foreach(build IN LISTS builds)
  string(REPLACE "|" ";" build "${build}")
  list(GET build 0 name)
  list(GET build 1 type)
  list(GET build 2 path)
  set(session "${WORK}/${name}-session")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${host_env} "${path}" "${LUA}" "${SCRIPT}"
                          "${session}" ${type} ${sens} ${outvol} ${frames} "${WORK}/${name}-input.wav"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 300)
  message(STATUS "ardour7-lua (${type}) said:\n${out}${err}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "signal written to")
    message(FATAL_ERROR "ardour7-lua could not make the ${type} session (${rc})")
  endif()
  string(REGEX MATCHALL "control [0-9]+ [^\n]*" listed "${out}")
  set(controls "")
  foreach(line IN LISTS listed)
    string(REGEX REPLACE "^control [0-9]+ " "" line "${line}")
    list(APPEND controls "${line}")
  endforeach()
  if(NOT controls STREQUAL controls_${name})
    string(APPEND failures "\n  Ardour lists the ${type} build's controls as '${controls}', "
           "expected '${controls_${name}}'")
  else()
    message(STATUS "Ardour lists the ${type} build's controls: ${controls}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${host_env} "${path}" "${EXPORT}" -b float
                          -o "${WORK}/${name}.wav" "${session}" "${name}-session"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 300)
  message(STATUS "ardour7-export (${type}) said:\n${out}${err}")
  if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/${name}.wav")
    message(FATAL_ERROR "ardour7-export did not render the ${type} session (${rc})")
  endif()
endforeach()

# The same signal through the VST 2.x build outside Ardour: with the
# session's values, and with the defaults (which must sound different, or
# the comparison would not show that the values arrived).
foreach(run "cli|--sens;${sens};--outvol;${outvol}" "cli_defaults|")
  string(REPLACE "|" ";" run "${run}")
  list(POP_FRONT run name)
  execute_process(COMMAND "${CLI}" render "${WORK}/vst2-input.wav" -o "${WORK}/${name}.wav"
                          --format float -q --plugin "${WORK}/vst/${vst2_name}" ${run}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 300)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tarnwhistle render failed (${rc}):\n${out}${err}")
  endif()
endforeach()

# tw_wav_samples(FILE VAR): the sample bytes (hex) of a stereo 32-bit float
# WAV file at 48 kHz; fails on any other kind of file.
function(tw_wav_samples file var)
  file(READ "${file}" head LIMIT 12 HEX)
  if(NOT head MATCHES "^52494646........57415645$")  # "RIFF" size "WAVE"
    message(FATAL_ERROR "${file} is not a WAV file")
  endif()
  file(SIZE "${file}" size)
  set(pos 12)
  set(format "")
  while(pos LESS size)
    file(READ "${file}" chunk OFFSET ${pos} LIMIT 8 HEX)
    string(SUBSTRING "${chunk}" 0 8 id)
    # The chunk's size, little-endian.
    string(REGEX REPLACE "^........(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" length "${chunk}")
    math(EXPR length "${length}")
    math(EXPR body "${pos} + 8")
    if(id STREQUAL "666d7420")  # "fmt "
      file(READ "${file}" format OFFSET ${body} LIMIT 16 HEX)
    elseif(id STREQUAL "64617461")  # "data"
      # tag 3 (float) or 0xfffe (extensible), 2 channels, 48000 Hz, 8 bytes
      # a frame, 32 bits
      if(NOT format MATCHES "^(0300|feff)020080bb000000dc050008002000$")
        message(FATAL_ERROR "${file} is not stereo 32-bit float at 48 kHz (fmt ${format})")
      endif()
      file(READ "${file}" samples OFFSET ${body} LIMIT ${length} HEX)
      set(${var} "${samples}" PARENT_SCOPE)
      return()
    endif()
    math(EXPR pos "${body} + ${length} + (${length} % 2)")
  endwhile()
  message(FATAL_ERROR "${file} has no data chunk")
endfunction()

# The first frame at which two sample strings differ (8 bytes, 16 hex
# digits, a frame), found by halving.
function(tw_first_difference a b var)
  string(LENGTH "${a}" high)
  math(EXPR high "${high} / 16")
  set(low 0)
  while(low LESS high)
    math(EXPR mid "(${low} + ${high}) / 2")
    math(EXPR digits "(${mid} + 1) * 16")
    string(SUBSTRING "${a}" 0 ${digits} pa)
    string(SUBSTRING "${b}" 0 ${digits} pb)
    if(pa STREQUAL pb)
      math(EXPR low "${mid} + 1")
    else()
      set(high ${mid})
    endif()
  endwhile()
  set(${var} ${low} PARENT_SCOPE)
endfunction()

set(renders vst3 vst2 cli cli_defaults)
set(pairs "vst3|vst2|Ardour's VST 3 render and its VST 2.x render"
          "vst2|cli|Ardour's VST 2.x render and tarnwhistle render of the VST 2.x build")
if(EXISTS "${WORK}/lv2.wav")
  list(APPEND renders lv2)
  list(APPEND pairs "lv2|vst2|Ardour's LV2 render and its VST 2.x render")
endif()
foreach(name IN LISTS renders)
  tw_wav_samples("${WORK}/${name}.wav" samples_${name})
endforeach()
tw_wav_samples("${WORK}/vst3-input.wav" samples_input)
tw_wav_samples("${WORK}/vst2-input.wav" samples_vst2_input)
string(LENGTH "${samples_input}" digits)
math(EXPR expected "${frames} * 16")
if(NOT digits EQUAL expected OR NOT samples_input STREQUAL samples_vst2_input)
  message(FATAL_ERROR "the two sessions were not given the same ${frames} frames of signal")
endif()

foreach(pair IN LISTS pairs)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 a)
  list(GET pair 1 b)
  list(GET pair 2 what)
  string(LENGTH "${samples_${a}}" la)
  string(LENGTH "${samples_${b}}" lb)
  math(EXPR fa "${la} / 16")
  math(EXPR fb "${lb} / 16")
  if(NOT samples_${a} STREQUAL samples_${b})
    tw_first_difference("${samples_${a}}" "${samples_${b}}" frame)
    math(EXPR at "${frame} * 16")
    string(SUBSTRING "${samples_${a}}" ${at} 16 sa)
    string(SUBSTRING "${samples_${b}}" ${at} 16 sb)
    string(APPEND failures "\n  ${what} differ (${fa} and ${fb} frames): first at frame ${frame}, "
           "bytes ${sa} and ${sb}")
  else()
    message(STATUS "same bits: ${what} (${fa} frames)")
  endif()
endforeach()
if(samples_cli STREQUAL samples_cli_defaults)
  string(APPEND failures "\n  the render with Sens ${sens} and OutVol ${outvol} equals the render "
         "with the defaults: the comparison cannot show that the values arrived")
endif()
if(samples_cli STREQUAL samples_input)
  string(APPEND failures "\n  the render equals its input")
endif()
if(failures)
  message(FATAL_ERROR "Ardour's renders:${failures}")
endif()
message(STATUS "Ardour renders the VST 3 (and LV2) build bit for bit as the VST 2.x build, "
               "Sens ${sens}, OutVol ${outvol}, ${frames} frames, and lists their meters")
