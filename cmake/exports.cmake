# Export tables of our libraries. Each export is NAME:BYTES, BYTES being the
# size of its arguments on the 32-bit stack.
#
# Windows: a .def file names the DLL and maps each bare name to its symbol
# (decorated with @BYTES on x86, where __stdcall decorates); --kill-at drops the
# decorated duplicates, and ld numbers the exports from 1 in byte order.
# Linux: a version script keeps exactly these names global.
function(add_export_table target dll_name)
  set(def "LIBRARY ${dll_name}\nEXPORTS\n")
  set(script "{\n  global:\n")
  foreach(entry IN LISTS ARGN)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 bytes)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND def "  ${name}=${name}@${bytes}\n")
    else()
      string(APPEND def "  ${name}\n")
    endif()
    string(APPEND script "    ${name};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")

  if(WIN32)
    set(def_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    file(WRITE "${def_file}" "${def}")
    target_sources(${target} PRIVATE "${def_file}")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${target}")
  else()
    set(script_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(WRITE "${script_file}" "${script}")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script_file}")
    # clang leaves the sanitizer runtimes out of shared libraries, to be found
    # in the executable, so only an unsanitized build can insist on no undefined symbols.
    if(NOT SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${script_file}")
  endif()
endfunction()
