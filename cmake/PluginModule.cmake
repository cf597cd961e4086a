# tw_add_plugin_module(<target>
#     SOURCES <file>...              sources of the module itself (its entry points)
#     [LIBS <library>...]            linked privately (the format's adapter, the core)
#     OUTPUT_NAME <name>             file name without prefix or suffix
#     [SUFFIX <suffix>]              default: the platform's (.so, .dll)
#     [OUTPUT_DIRECTORY <folder>]    build-tree folder of the file (a bundle folder);
#                                    default: the build's bin/
#     [EXPORT_MAP <file>]            Linux: the version script naming the exports
#     [WIN32_DEF <file>]             32-bit Windows: the module-definition file
#     [WIN64_DEF <file>]             64-bit Windows: the module-definition file
#     [INSTALL_DIR <folder>          Linux: where `cmake --install` puts the file (and
#      COMPONENT <name>              INSTALL_FILES), in this install component;
#      [INSTALL_FILES <file>...]])   relative folders are taken below the prefix
#
# Builds one loadable plug-in module of any format: a MODULE library with no
# "lib" prefix, exporting only what its export list names.
# - Linux: the version script (relinking when it changes) and
#   -Wl,--no-undefined, except under clang's sanitizers, whose runtimes live
#   in the host program rather than in the module.
# - Windows (mingw-w64): the .def file of the build's pointer size (a build
#   without one stops at configure time), names exported without stdcall
#   decorations, and the compiler's runtime linked in, so the DLL is
#   self-contained.
# - The install rule is made in Linux builds only: the Windows modules ship
#   in the release archives (cmake/ReleaseArchive.cmake).
function(tw_add_plugin_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
      "OUTPUT_NAME;SUFFIX;OUTPUT_DIRECTORY;EXPORT_MAP;WIN32_DEF;WIN64_DEF;INSTALL_DIR;COMPONENT"
      "SOURCES;LIBS;INSTALL_FILES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_add_plugin_module(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES OR NOT arg_OUTPUT_NAME)
    message(FATAL_ERROR "tw_add_plugin_module(${target}): SOURCES and OUTPUT_NAME are required")
  endif()
  if(arg_INSTALL_DIR AND NOT arg_COMPONENT)
    message(FATAL_ERROR "tw_add_plugin_module(${target}): INSTALL_DIR needs a COMPONENT")
  endif()

  add_library(${target} MODULE ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_OUTPUT_NAME})
  if(DEFINED arg_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX ${arg_SUFFIX})
  endif()
  if(arg_OUTPUT_DIRECTORY)
    # $<1:...> keeps multi-configuration generators from adding a subfolder.
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY $<1:${arg_OUTPUT_DIRECTORY}>)
  endif()

  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(def ${arg_WIN32_DEF})
    else()
      set(def ${arg_WIN64_DEF})
    endif()
    if(NOT def)
      message(FATAL_ERROR "tw_add_plugin_module(${target}): no .def file for ${CMAKE_SIZEOF_VOID_P}-byte pointers")
    endif()
    target_sources(${target} PRIVATE ${def})
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
  else()
    if(arg_EXPORT_MAP)
      target_link_options(${target} PRIVATE -Wl,--version-script=${arg_EXPORT_MAP})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${arg_EXPORT_MAP})
    endif()
    if(NOT (TW_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    if(arg_INSTALL_DIR)
      install(TARGETS ${target} LIBRARY DESTINATION "${arg_INSTALL_DIR}" COMPONENT ${arg_COMPONENT})
      if(arg_INSTALL_FILES)
        install(FILES ${arg_INSTALL_FILES} DESTINATION "${arg_INSTALL_DIR}"
                COMPONENT ${arg_COMPONENT})
      endif()
    endif()
  endif()
endfunction()
