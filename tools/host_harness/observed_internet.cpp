#include "tools/host_harness/observed_internet.h"

#include <windows.h>

namespace checker {

namespace {

using platform::InternetHandle;

const platform::InternetMethods& real() { return *platform::defaultInternet(); }

// The steps are plain functions, so what they note is reached from here.
ObservedAnswer* noted = nullptr;
InternetHandle request = nullptr;
std::uint32_t status = 0;

InternetHandle open(const char16_t* agent, std::uint32_t accessType) noexcept {
  return real().open(agent, accessType);
}

InternetHandle connect(InternetHandle internet, const char16_t* server, std::uint16_t port,
                       std::uint32_t service) noexcept {
  return real().connect(internet, server, port, service);
}

std::uint32_t attemptConnect(std::uint32_t reserved) noexcept {
  return real().attemptConnect(reserved);
}

InternetHandle openRequest(InternetHandle connection, const char16_t* verb, const char16_t* object,
                           const char16_t* version, const char16_t* referrer,
                           std::uint32_t flags) noexcept {
  request = real().openRequest(connection, verb, object, version, referrer, flags);
  return request;
}

void limitTime(InternetHandle handle, std::uint32_t milliseconds) noexcept {
  real().limitTime(handle, milliseconds);
}

bool sendRequest(InternetHandle handle, const char16_t* headers,
                 std::uint32_t headersLength) noexcept {
  const bool sent = real().sendRequest(handle, headers, headersLength);
  if (!sent && noted != nullptr) noted->sendError = static_cast<std::uint32_t>(GetLastError());
  return sent;
}

std::uint32_t responseStatus(InternetHandle handle) noexcept {
  status = real().responseStatus(handle);
  return status;
}

std::int64_t announcedLength(InternetHandle handle) noexcept {
  return real().announcedLength(handle);
}

bool readFile(InternetHandle handle, void* buffer, std::uint32_t bytesToRead,
              std::uint32_t* bytesRead) noexcept {
  return real().readFile(handle, buffer, bytesToRead, bytesRead);
}

// The download closes a request whose status it refused without reading its body: its start
// is read here first, within the request's own time limit.
void keepUnreadBody(InternetHandle handle) noexcept {
  char buffer[512];
  std::string& body = noted->unreadBody;
  while (body.size() < unreadBodyLimit) {
    std::uint32_t count = 0;
    if (!real().readFile(handle, buffer, sizeof buffer, &count) || count == 0) break;
    if (count > sizeof buffer) count = sizeof buffer;
    try {
      body.append(buffer, count);
    } catch (...) {
      break;  // what was kept so far is shown
    }
  }
  if (body.size() > unreadBodyLimit) body.resize(unreadBodyLimit);
}

void closeHandle(InternetHandle handle) noexcept {
  if (handle != nullptr && handle == request) {
    if (noted != nullptr && status != 0 && status != 200) keepUnreadBody(handle);
    request = nullptr;
  }
  real().closeHandle(handle);
}

constexpr platform::InternetMethods methods = {PLATFORM_INTERNET_STEPS(PLATFORM_INTERNET_BY_NAME)};

}  // namespace

const platform::InternetMethods& observedInternet(ObservedAnswer& into) {
  noted = &into;
  request = nullptr;
  status = 0;
  return methods;
}

}  // namespace checker
