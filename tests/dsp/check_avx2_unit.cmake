# The units compiled for AVX2 and AVX-512 must define no symbol the rest of
# the program could bind to, except their entries: an inline function
# emitted there (for instance one not inlined in a debug build) would be
# AVX2 or AVX-512 code, and the linker could pick that copy for the paths
# that run on SSE2 alone.
#   TOOL: nm for the target; OBJECTS: the library's object files.
foreach(kind Avx2 Avx512)
  set(unit "")
  foreach(object ${OBJECTS})
    if(object MATCHES "StereoFir${kind}\\.cpp")
      set(unit "${object}")
    endif()
  endforeach()
  if(unit STREQUAL "")
    message(FATAL_ERROR "no ${kind} object among: ${OBJECTS}")
  endif()
  execute_process(COMMAND ${TOOL} --defined-only ${unit} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${unit}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(entry FALSE)
  foreach(line ${lines})
    # "<address> <type> <name>": upper-case types are visible to the linker.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Z]) (.+)$")
      set(type "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(name MATCHES "stereoFirFrames${kind}[^0-9]")
        set(entry TRUE)
      # Sanitizer bookkeeping and DW.ref.* (a data word pointing at the
      # exception personality routine, emitted by instrumented builds) are
      # not code.
      elseif(NOT name MATCHES "^\\.|^__asan|^___asan|^__odr_asan|^__sancov|^__ubsan|^__tsan|^DW\\.ref\\.")
        message(FATAL_ERROR "the ${kind} unit defines ${name} (${type})")
      endif()
    endif()
  endforeach()
  if(NOT entry)
    message(FATAL_ERROR "the ${kind} unit does not define its entry")
  endif()
endforeach()
