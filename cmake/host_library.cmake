# A library the host terminal loads by file name: a DLL (its file name carried in its export
# table and version resource, the shared entry point linked in) or a versioned shared object,
# installed into the artefact folder of this build.
#
#   add_host_library(NAME SOURCES ... LIBRARIES ... DESCRIPTION "..." EXPORT_LIST FILE HEADER FILE)
#
# EXPORT_LIST: the library's export list (see exports.cmake); HEADER: the public C header that
# declares those exports for hosts, installed with the library and checked against the list
# (the target's EXPORT_HEADER property).
function(add_host_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION;EXPORT_LIST;HEADER" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_library_warnings(${name})
  add_export_table(${name} ${name}.dll "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORT_LIST}")
  set_target_properties(${name} PROPERTIES EXPORT_HEADER "${CMAKE_SOURCE_DIR}/${ARG_HEADER}")
  if(WIN32)
    target_link_libraries(${name} PRIVATE platform_dll_entry)
  endif()
  add_version_resource(${name} "${ARG_DESCRIPTION}")
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${name} RUNTIME DESTINATION ${ARTEFACT_DIR} LIBRARY DESTINATION ${ARTEFACT_DIR})
  install(FILES "${CMAKE_SOURCE_DIR}/${ARG_HEADER}" DESTINATION include)
endfunction()
