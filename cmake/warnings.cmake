# Warnings for our own code, always as errors. Library code gets the strict
# conversion checks as well (less GCC 12's -Wrestrict, which fires falsely at -O3 on standard
# strings: GCC bug 105329); tests and tools only the common set, since test
# macros trip the conversion checks on their own.
function(target_common_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()

function(target_library_warnings target)
  target_common_warnings(${target})
  target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wold-style-cast
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# Tests, tools, benchmarks and their support code: the common set, less two GCC 12 warnings that
# fire falsely at -O3 on standard strings and optionals (GCC bugs 105329, 107138).
function(target_support_warnings target)
  target_common_warnings(${target})
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-maybe-uninitialized>)
endfunction()
