# A Windows version resource, so the DLL's file properties show the project
# version, its original file name and what it is.
function(add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(resource_name "${target}")
  set(resource_description "${description}")
  set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/version.rc.in" "${rc_file}" @ONLY)
  target_sources(${target} PRIVATE "${rc_file}")
endfunction()
