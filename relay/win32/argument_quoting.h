#pragma once
// A command line for CreateProcessW that the child's C runtime (and CommandLineToArgvW) splits
// back into exactly the arguments given: the rules of the Microsoft C runtime, where only
// backslashes before a quote are special.

#include <string>
#include <vector>

namespace quillon::relay::win32 {

// One argument, quoted only when it must be (empty, or holding a space, tab, line break or '"').
std::wstring quotedArgument(const std::wstring& argument);

// The program's path in quotes (a path holds no '"'), then each argument.
std::wstring commandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace quillon::relay::win32
