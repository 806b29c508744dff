# A library the host terminal loads by file name: a DLL (its file name carried in its export
# table and version resource, the shared entry point linked in) or a versioned shared object,
# installed into the artefact folder of this build.
#
#   add_host_library(NAME SOURCES ... LIBRARIES ... DESCRIPTION "..." EXPORTS NAME:BYTES ...)
function(add_host_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "SOURCES;LIBRARIES;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_library_warnings(${name})
  add_export_table(${name} ${name}.dll ${ARG_EXPORTS})
  if(WIN32)
    target_link_libraries(${name} PRIVATE platform_dll_entry)
  endif()
  add_version_resource(${name} "${ARG_DESCRIPTION}")
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${name} RUNTIME DESTINATION ${ARTEFACT_DIR} LIBRARY DESTINATION ${ARTEFACT_DIR})
endfunction()
