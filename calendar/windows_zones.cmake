# The Windows builds' zones: the date library's tz.cpp built from Debian's sources, reading the
# IANA text files of Debian's tzdata (the rules the Linux builds read compiled), both fetched
# into build/third-party/ by scripts/install-deps. The text files go beside the programs, in
# bin/tzdata here and ARTEFACT_DIR/tzdata when installed.
set(DATE_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/third-party/date" CACHE PATH
  "The date library's sources (include/date/tz.h, src/tz.cpp) the Windows zones are built from")
set(TZDATA_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/third-party/tzdata" CACHE PATH
  "The tzdata sources whose IANA text files the Windows builds read the zones from")
foreach(needed "${DATE_SOURCE_DIR}/src/tz.cpp" "${DATE_SOURCE_DIR}/include/date/tz.h"
               "${TZDATA_SOURCE_DIR}/version")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "${needed} is missing: scripts/install-deps fetches the sources of the "
      "Windows zones (or set DATE_SOURCE_DIR and TZDATA_SOURCE_DIR)")
  endif()
endforeach()

# Text rules read from a folder the program names (no download, no compiled database), the
# C locale only, as Debian's build of the library; INSTALL makes the default folder ./tzdata
# rather than the user's Downloads folder. The headers are the same release's as Debian's -dev
# package, so the engine's code reads the same library on both systems.
add_library(date_tz STATIC "${DATE_SOURCE_DIR}/src/tz.cpp")
target_include_directories(date_tz SYSTEM PUBLIC "${DATE_SOURCE_DIR}/include")
target_compile_definitions(date_tz
  PUBLIC USE_OS_TZDB=0 HAS_REMOTE_API=0 AUTO_DOWNLOAD=0 ONLY_C_LOCALE=1 HAS_STRING_VIEW=1
  PRIVATE INSTALL=.)
# The library's own code, not ours: its warnings are not ours to fix.
target_compile_options(date_tz PRIVATE -w)
add_library(date::date-tz ALIAS date_tz)

# The files tz.cpp reads: the rules of each region, the old names (backward), the fixed Etc
# zones, the leap seconds and the release's version; and the table of Windows names it insists
# on, our own and empty (see windowsZones.xml).
set(zone_data_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tzdata")
set(zone_data_files "")
set(copy_rules "${CMAKE_CURRENT_SOURCE_DIR}/copy_zone_rules.cmake")
foreach(name africa antarctica asia australasia backward etcetera europe northamerica
             southamerica leapseconds version)
  add_custom_command(OUTPUT "${zone_data_dir}/${name}"
    COMMAND ${CMAKE_COMMAND} "-DFROM=${TZDATA_SOURCE_DIR}/${name}" "-DTO=${zone_data_dir}/${name}"
      -P "${copy_rules}"
    DEPENDS "${TZDATA_SOURCE_DIR}/${name}" "${copy_rules}" VERBATIM)
  list(APPEND zone_data_files "${zone_data_dir}/${name}")
endforeach()
add_custom_command(OUTPUT "${zone_data_dir}/windowsZones.xml"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/windowsZones.xml"
    "${zone_data_dir}/windowsZones.xml"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/windowsZones.xml" VERBATIM)
list(APPEND zone_data_files "${zone_data_dir}/windowsZones.xml")
add_custom_target(calendar_zone_data ALL DEPENDS ${zone_data_files})

# Shipped beside the Windows relay, in its component (see the top CMakeLists.txt): installed only
# when that is asked for (cmake --install ... --component calendar_relay), as scripts/release does
# for the 64-bit build.
install(DIRECTORY "${zone_data_dir}" DESTINATION ${ARTEFACT_DIR}
  COMPONENT calendar_relay EXCLUDE_FROM_ALL)
