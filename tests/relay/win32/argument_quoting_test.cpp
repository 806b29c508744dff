// The command line of a child splits back into the very arguments given, by the rules the
// child's C runtime and CommandLineToArgvW follow.

#include "relay/win32/argument_quoting.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::relay::win32 {
namespace {

// Arguments the relay may well pass: paths with spaces and trailing backslashes, quotes, and
// none at all.
const std::vector<std::wstring>& awkwardArguments() {
  static const std::vector<std::wstring> arguments = {
      L"plain",
      L"",
      L"two words",
      L"tab\there",
      L"line\nbreak",
      L"quote\"inside",
      L"\"quoted\"",
      L"trailing\\",
      L"C:\\Program Files\\calendar-relay\\",
      L"back\\\\slashes\\\\\"then quote",
      L"\\\\server\\share",
      L"\\\"",
      L"\u00fcml\u00e4ut \u65e5\u672c",
      L"--state=C:\\a b\\",
  };
  return arguments;
}

TEST(ArgumentQuoting, QuotesOnlyWhatMustBeAndEscapesWhatPrecedesAQuote) {
  struct Case {
    std::wstring argument, quoted;
  };
  const std::vector<Case> cases = {
      {L"plain", L"plain"},
      {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"quote\"inside", L"\"quote\\\"inside\""},
      {L"trailing\\ ", L"\"trailing\\ \""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
  };
  for (const Case& each : cases) EXPECT_EQ(quotedArgument(each.argument), each.quoted);
}

TEST(ArgumentQuoting, SplitsBackIntoTheArgumentsGiven) {
  const std::wstring program = L"C:\\Program Files\\calendar-relay\\calendar-relay.exe";
  const std::wstring line = commandLineOf(program, awkwardArguments());
  int count = 0;
  wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(words, nullptr);
  std::vector<std::wstring> split(words, words + count);
  LocalFree(words);
  ASSERT_EQ(split.size(), awkwardArguments().size() + 1);
  EXPECT_EQ(split[0], program);
  for (std::size_t index = 0; index < awkwardArguments().size(); ++index)
    EXPECT_EQ(split[index + 1], awkwardArguments()[index]) << index;
}

}  // namespace
}  // namespace quillon::relay::win32
