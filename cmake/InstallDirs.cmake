# tw_plugin_install_dir(VAR USER_FOLDER SYSTEM_FOLDER DESCRIPTION)
#   The cache setting VAR: where `cmake --install` puts one plug-in format.
#   By default the folder below the configuring user's home where Linux
#   hosts look for a user's plug-ins of that format (~/USER_FOLDER), or
#   SYSTEM_FOLDER below the install prefix where there is no home. Relative
#   folders are taken below CMAKE_INSTALL_PREFIX.
function(tw_plugin_install_dir var user_folder system_folder description)
  if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(default_dir "$ENV{HOME}/${user_folder}")
  else()
    set(default_dir "${system_folder}")
  endif()
  set(${var} "${default_dir}" CACHE STRING "${description}")
endfunction()
