#include "relay/win32/port_owner.h"

// winsock2.h before windows.h, iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <vector>

namespace quillon::relay {

namespace {

// The table of listening TCP sockets of `family` with their processes, or nothing.
std::vector<unsigned char> listenerTable(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  // The table may grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                             family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR && !table.empty()) {
      table.resize(size);
      return table;
    }
    if (result != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    table.assign(size, 0);
  }
  return {};
}

// The rows of a table (MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID), copied out whole.
template <typename Table, typename Row>
std::vector<Row> rowsOf(const std::vector<unsigned char>& table) {
  DWORD count = 0;
  if (table.size() < sizeof count) return {};
  std::memcpy(&count, table.data(), sizeof count);
  const std::size_t first = offsetof(Table, table);
  std::vector<Row> rows;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t at = first + index * sizeof(Row);
    if (at + sizeof(Row) > table.size()) break;
    Row row{};
    std::memcpy(&row, table.data() + at, sizeof row);
    rows.push_back(row);
  }
  return rows;
}

bool samePort(DWORD tablePort, int port) {
  return ntohs(static_cast<u_short>(tablePort & 0xffff)) == port;
}

// The process listening on loopback `port` (or on every address) of `family`; 0 when none.
DWORD listeningProcess(int family, int port) {
  if (family == AF_INET) {
    for (const MIB_TCPROW_OWNER_PID& row :
         rowsOf<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(listenerTable(AF_INET))) {
      const bool loopbackOrAny =
          row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
      if (samePort(row.dwLocalPort, port) && loopbackOrAny) return row.dwOwningPid;
    }
    return 0;
  }
  unsigned char loopback[16] = {};
  loopback[15] = 1;
  const unsigned char any[16] = {};
  for (const MIB_TCP6ROW_OWNER_PID& row :
       rowsOf<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(listenerTable(AF_INET6))) {
    const bool loopbackOrAny = std::memcmp(row.ucLocalAddr, loopback, sizeof loopback) == 0 ||
                               std::memcmp(row.ucLocalAddr, any, sizeof any) == 0;
    if (samePort(row.dwLocalPort, port) && loopbackOrAny) return row.dwOwningPid;
  }
  return 0;
}

std::string utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
  return converted;
}

// The file name of a process's program ("httpd.exe"), or nothing when it may not be asked.
std::string programName(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  const BOOL named = QueryFullProcessImageNameW(process, 0, path.data(), &length);
  CloseHandle(process);
  if (!named || length == 0) return {};
  DWORD start = length;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  return utf8(path.data() + start, static_cast<int>(length - start));
}

}  // namespace

std::optional<std::string> loopbackPortOwner(int family, int port) {
  try {
    const DWORD pid = listeningProcess(family, port);
    if (pid == 0) return std::nullopt;
    // The System process holds the port for Windows' HTTP service (http.sys), which IIS and
    // other programs serve through.
    if (pid == 4) return "Windows' HTTP service (http.sys), process 4";
    const std::string name = programName(pid);
    return (name.empty() ? std::string() : name + ", ") + "process " + std::to_string(pid);
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory: the refusal goes without the name
  }
}

}  // namespace quillon::relay
