// A request's worker thread and the two events between it and its caller: the caller writes a
// call into the shared block and sets `wake`; the worker runs it, writes the result and sets
// `done`. The block is shared by the caller and the worker: whichever lets go of it last frees
// it, so a caller that gave up leaves nothing behind. The bytes of a call (the headers sent, or
// the bytes read) live in the block itself, never in the caller's memory, which may be gone by
// the time an abandoned call returns.
#include "platform/win32/request_worker.h"

#include <cstring>
#include <new>

namespace win32 {

namespace {

// WinINet's calls run deep; a reservation, so only what is used is committed.
constexpr SIZE_T workerStackBytes = 256 * 1024;
// An idle worker ends at once; this bounds the wait should the system not let it.
constexpr DWORD idleStopWaitMs = 10'000;

enum Job : LONG { none, send, read, stop };

}  // namespace

struct RequestWorker {
  LONG owners;
  LONG job;        // a Job; written and read with interlocked operations
  LONG abandoned;  // 1 once a call outlived its caller's wait
  HMODULE module;  // the worker thread's reference to this DLL
  HANDLE thread;
  HANDLE wake;  // auto-reset: the caller has written a job
  HANDLE done;  // auto-reset: the worker has finished it
  HINTERNET request;
  DWORD size;  // send: headers in UTF-16 units; read: bytes to read
  BOOL succeeded;
  DWORD error;  // the thread's last error after a call that failed
  DWORD count;
  DWORD capacity;  // of data, in bytes
  // The caller's own: the bytes read ahead and not yet handed out, from data + handedOut.
  DWORD handedOut;
  DWORD waiting;
  char* data;  // the call's bytes: the rest of the block
};

namespace {

void release(RequestWorker* worker) {
  if (InterlockedDecrement(&worker->owners) != 0) return;
  if (worker->wake != nullptr) CloseHandle(worker->wake);
  if (worker->done != nullptr) CloseHandle(worker->done);
  HeapFree(GetProcessHeap(), 0, worker);
}

LONG jobOf(RequestWorker& worker) { return InterlockedCompareExchange(&worker.job, none, none); }

void perform(RequestWorker& worker, LONG job) {
  if (job == send) {
    worker.succeeded = HttpSendRequestW(
        worker.request, reinterpret_cast<const wchar_t*>(worker.data), worker.size, nullptr, 0);
  } else {
    worker.count = 0;
    worker.succeeded = InternetReadFile(worker.request, worker.data, worker.size, &worker.count);
  }
  worker.error = worker.succeeded ? ERROR_SUCCESS : GetLastError();
}

DWORD WINAPI work(void* context) {
  auto* worker = static_cast<RequestWorker*>(context);
  const HMODULE module = worker->module;
  for (;;) {
    WaitForSingleObject(worker->wake, INFINITE);
    const LONG job = jobOf(*worker);
    if (job == stop) break;
    perform(*worker, job);
    SetEvent(worker->done);
  }
  release(worker);
  FreeLibraryAndExitThread(module, 0);
}

// Hands the job over and waits for it; a job not done within `waitMs` is abandoned.
WorkerResult run(RequestWorker& worker, LONG job, DWORD waitMs) {
  InterlockedExchange(&worker.job, job);
  SetEvent(worker.wake);
  if (WaitForSingleObject(worker.done, waitMs) != WAIT_OBJECT_0) {
    InterlockedExchange(&worker.abandoned, 1);
    return WorkerResult::timedOut;
  }
  if (worker.succeeded) return WorkerResult::succeeded;
  // The caller's thread is left with the failed call's error, as when it made the call itself.
  SetLastError(worker.error);
  return WorkerResult::failed;
}

}  // namespace

RequestWorker* startRequestWorker(HINTERNET request, DWORD capacity) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(RequestWorker) + capacity);
  if (memory == nullptr) return nullptr;
  auto* worker = new (memory) RequestWorker{};
  // The block's alignment serves the headers' UTF-16 units as well.
  worker->data = static_cast<char*>(memory) + sizeof(RequestWorker);
  worker->owners = 1;
  worker->request = request;
  worker->capacity = capacity;
  worker->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  worker->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (worker->wake == nullptr || worker->done == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&work),
                          &worker->module)) {
    release(worker);
    return nullptr;
  }
  worker->owners = 2;
  worker->thread = CreateThread(nullptr, workerStackBytes, work, worker,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (worker->thread == nullptr) {
    FreeLibrary(worker->module);
    worker->owners = 1;
    release(worker);
    return nullptr;
  }
  return worker;
}

WorkerResult sendOnWorker(RequestWorker& worker, const wchar_t* headers, DWORD units,
                          DWORD waitMs) {
  const DWORD bytes = units * static_cast<DWORD>(sizeof(wchar_t));
  if (bytes + sizeof(wchar_t) > worker.capacity) return WorkerResult::failed;
  if (bytes > 0) std::memcpy(worker.data, headers, bytes);
  std::memset(worker.data + bytes, 0, sizeof(wchar_t));  // a terminated text, for WinINet
  worker.size = units;
  return run(worker, send, waitMs);
}

WorkerResult readOnWorker(RequestWorker& worker, void* buffer, DWORD bytesToRead, DWORD* count,
                          DWORD waitMs) {
  if (worker.waiting == 0 && bytesToRead > 0) {
    worker.size = worker.capacity;
    const WorkerResult result = run(worker, read, waitMs);
    if (result != WorkerResult::succeeded) return result;
    worker.handedOut = 0;
    worker.waiting = worker.count;
  }
  const DWORD n = bytesToRead < worker.waiting ? bytesToRead : worker.waiting;
  if (n > 0) std::memcpy(buffer, worker.data + worker.handedOut, n);
  worker.handedOut += n;
  worker.waiting -= n;
  *count = n;
  return WorkerResult::succeeded;
}

void stopRequestWorker(RequestWorker* worker) {
  if (worker == nullptr) return;
  const bool idle = InterlockedCompareExchange(&worker->abandoned, 0, 0) == 0;
  InterlockedExchange(&worker->job, stop);
  SetEvent(worker->wake);
  if (idle) WaitForSingleObject(worker->thread, idleStopWaitMs);
  CloseHandle(worker->thread);
  release(worker);
}

}  // namespace win32
