# The output is defined with every product rounded before it is added, so
# the plug-in's machine code must hold no fused multiply-add: the compiler
# could otherwise contract a product and a sum into one (64-bit ARM's NEON
# intrinsics are plain vector arithmetic to GCC, which contracts them unless
# told -ffp-contract=off). Disassembles each module and fails on the first
# fused instruction, naming the function it is in.
#   TOOL: objdump for the target; FILES: the modules; ARCH: aarch64 or x86.
if(ARCH STREQUAL "aarch64")
  set(fused "^(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub|fmlal2?|fmlsl2?|bfmla[lbt]*)$")
else()
  set(fused "^(v?fn?m(add|sub|addsub|subadd)[0-9]*[ps][sd])$")
endif()
foreach(file ${FILES})
  execute_process(COMMAND ${TOOL} -d --no-show-raw-insn ${file}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${file}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(function "?")
  set(instructions 0)
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
      set(function "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *[0-9a-f]+:\t([a-z0-9.]+)")
      math(EXPR instructions "${instructions} + 1")
      if(CMAKE_MATCH_1 MATCHES "${fused}")
        message(FATAL_ERROR "${file}: fused multiply-add '${CMAKE_MATCH_1}' in ${function}")
      endif()
    endif()
  endforeach()
  if(instructions EQUAL 0)
    message(FATAL_ERROR "${file}: no instructions disassembled")
  endif()
  message(STATUS "${file}: ${instructions} instructions, none fused")
endforeach()
