# Export tables of our libraries, from one export list per library (signal/Corvanth.exports,
# newsfilter/Quillon.exports). Each line of a list is one export:
#
#   NAME  RESULT  KIND...
#
# RESULT is int or void; each KIND, one per argument from left to right, is int (a 32-bit
# integer), real (a 64-bit real) or text (a pointer to 8-bit text ended by a zero byte). The
# names stand in ascending byte order, the order the DLL numbers them in from 1; '#' starts a
# comment. From a list come the .def file and the Linux version script (here), the host
# harness's call table and typed calls (tools/host_harness), and the checks of the built
# libraries, the release bundle and the public headers (tests/integration/check_export_table.py).

set(export_kinds int real text)
# The bytes each of export_kinds takes on the 32-bit stack: a pointer or a 32-bit integer 4,
# a 64-bit real 8.
set(export_kind_bytes 4 8 4)

# Reads an export list. Sets PREFIX_NAMES to the names in order and, per NAME, PREFIX_NAME_RESULT,
# PREFIX_NAME_KINDS (a list) and PREFIX_NAME_BYTES (the arguments' size on the 32-bit stack).
# A change to the list configures again.
function(read_export_list file prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(STRINGS "${file}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" kinds "${line}")
    list(POP_FRONT kinds name result)
    if(NOT result MATCHES "^(int|void)$")
      message(FATAL_ERROR "${file}: ${name} returns '${result}', not int or void")
    endif()
    set(bytes 0)
    foreach(kind IN LISTS kinds)
      list(FIND export_kinds "${kind}" index)
      if(index LESS 0)
        message(FATAL_ERROR "${file}: ${name} takes a '${kind}', not one of ${export_kinds}")
      endif()
      list(GET export_kind_bytes ${index} size)
      math(EXPR bytes "${bytes} + ${size}")
    endforeach()
    list(APPEND names ${name})
    set(${prefix}_${name}_RESULT ${result} PARENT_SCOPE)
    set(${prefix}_${name}_KINDS "${kinds}" PARENT_SCOPE)
    set(${prefix}_${name}_BYTES ${bytes} PARENT_SCOPE)
  endforeach()
  set(sorted ${names})
  list(SORT sorted COMPARE STRING)
  if(NOT sorted STREQUAL names)
    message(FATAL_ERROR "${file}: the names are not in ascending byte order: ${sorted}")
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

# Gives the target the exports of the list, and no other.
#
# Windows: a .def file names the DLL and maps each bare name to its symbol
# (decorated with @BYTES on x86, where __stdcall decorates); --kill-at drops the
# decorated duplicates, and ld numbers the exports from 1 in byte order.
# Linux: a version script keeps exactly these names global.
#
# The target's EXPORT_LIST property names the list, for the checks of the built library.
function(add_export_table target dll_name list_file)
  read_export_list("${list_file}" export)
  set(def "LIBRARY ${dll_name}\nEXPORTS\n")
  set(script "{\n  global:\n")
  foreach(name IN LISTS export_NAMES)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND def "  ${name}=${name}@${export_${name}_BYTES}\n")
    else()
      string(APPEND def "  ${name}\n")
    endif()
    string(APPEND script "    ${name};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  set_target_properties(${target} PROPERTIES EXPORT_LIST "${list_file}")
  set_property(GLOBAL APPEND PROPERTY HOST_LIBRARY_EXPORT_LISTS "${list_file}")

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
