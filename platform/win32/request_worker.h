#pragma once
// The thread that runs one request's blocking WinINet calls (the send, then every read), one
// at a time, for as long as the request is open, while the caller waits for each no longer
// than it may. One thread per request, not per call: a large body is read without starting a
// thread for every read.
//
// A call that outlives the caller's wait is abandoned, not stopped: the caller cancels it by
// closing the request's handle, and the worker ends by itself once the call returns (Wine's
// WinINet does not end it at once). The worker holds the DLL loaded until it has ended, so
// its code stays in place meanwhile.
#include <windows.h>
#include <wininet.h>

namespace win32 {

struct RequestWorker;

// After `failed`, GetLastError() on the caller's thread is the failed call's error, as when the
// caller made the call itself.
enum class WorkerResult { succeeded, failed, timedOut };

// A worker for `request`, waiting for its first call, with room for calls of up to `capacity`
// bytes; null when memory or a thread is short.
RequestWorker* startRequestWorker(HINTERNET request, DWORD capacity);

// HttpSendRequestW with these headers (`units` UTF-16 units) and no optional data.
WorkerResult sendOnWorker(RequestWorker& worker, const wchar_t* headers, DWORD units, DWORD waitMs);

// At most `bytesToRead` bytes of the body into `buffer`, `*count` set when it succeeded. The
// worker reads the body in blocks of its capacity and hands each out over as many calls as it
// takes, so most calls never wait for the worker; 0 bytes, as from InternetReadFile, is the
// end of the body.
WorkerResult readOnWorker(RequestWorker& worker, void* buffer, DWORD bytesToRead, DWORD* count,
                          DWORD waitMs);

// Ends the worker. After a call that timed out it ends by itself once that call returns;
// otherwise it is idle, and this waits until its thread has ended, so that its hold on the DLL
// is gone when the caller returns (the host's FreeLibrary after Initialize then unloads it).
void stopRequestWorker(RequestWorker* worker);

}  // namespace win32
