// The named mutex on POSIX: a robust, process-shared, recursive pthread mutex
// in a shared-memory object whose name carries the user id, so every process
// of one user sees the same mutex and other users do not.
//
// Unlike a Windows mutex, the object outlives its last handle: nothing unlinks
// it, so it stays until reboot, and a holder that died leaves it abandoned for
// the next taker rather than making the name vanish.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/named_mutex.h"
#include "platform/posix/named_mutex_name.h"
#include "platform/posix/system_thread_id.h"

namespace {

using platform::MutexHandle;
using platform::WaitResult;

constexpr std::uint32_t objectMagic = 0x436D7478;  // tells our objects from foreign ones
constexpr std::uint32_t stateReady = 1;

struct SharedObject {
  std::uint32_t magic;
  std::uint32_t state;  // 0 while the creator sets the mutex up, then stateReady
  // Which thread owns the mutex and at how many levels, written only by the
  // owner while it holds the mutex. release consults it so that it never
  // unlocks a mutex this thread does not hold: that is refused anyway, but
  // ThreadSanitizer reports it as an error.
  std::atomic<pid_t> ownerThread;
  std::uint32_t levels;
  pthread_mutex_t mutex;
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "shared between processes");

struct Handle {
  int fd = -1;
  SharedObject* object = nullptr;
};

// Each object is mapped once per process and never unmapped. glibc threads a
// thread's robust mutexes into a list through the mutex memory itself, and the
// kernel walks that list when the thread ends to mark them abandoned; closing
// a handle gives up no ownership, so unmapping a mutex that is still held would
// leave a dangling list entry (a crash on the thread's next robust lock) and a
// mutex that nobody ever marks abandoned.
struct Mappings {
  std::mutex guard;  // also serialises create-or-open within the process
  std::map<std::pair<dev_t, ino_t>, SharedObject*> byFile;
};

Mappings& mappings() {
  static auto* all = new Mappings;  // never destroyed: handles may outlive static destructors
  return *all;
}

// Called with the mutex just taken: one more level for this thread.
void recordTaken(SharedObject& object, bool abandoned) {
  const pid_t self = platform::systemThreadId();
  if (abandoned || object.ownerThread.load(std::memory_order_relaxed) != self) {
    object.ownerThread.store(self, std::memory_order_relaxed);
    object.levels = 0;
  }
  ++object.levels;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void pauseBriefly() {
  const timespec twoMs{0, 2'000'000};
  nanosleep(&twoMs, nullptr);
}

// Long enough for a creator in another process to finish setting up.
constexpr int setupPolls = 500;  // of about 2 ms each

SharedObject* mapObject(int fd) {
  void* p = mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedObject*>(p);
}

bool initialiseMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                  pthread_mutex_init(&mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

bool fileKey(int fd, std::pair<dev_t, ino_t>& key) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  key = {info.st_dev, info.st_ino};
  return true;
}

// We made the object, so nobody can see the mutex before the magic is published.
SharedObject* createNew(const std::string& objectName, int fd, bool requestInitialOwnership) {
  std::pair<dev_t, ino_t> key;
  SharedObject* object = nullptr;
  bool ok = ftruncate(fd, sizeof(SharedObject)) == 0 && fileKey(fd, key) &&
            (object = mapObject(fd)) != nullptr && initialiseMutex(object->mutex);
  if (ok) {
    try {
      mappings().byFile[key] = object;
    } catch (...) {
      ok = false;
    }
  }
  if (!ok && object != nullptr) munmap(object, sizeof(SharedObject));
  // Taken before publishing, so no other process can get in first. Once the
  // mapping is registered it stays, even if the mutex cannot be taken.
  if (ok && requestInitialOwnership) {
    ok = pthread_mutex_trylock(&object->mutex) == 0;
    if (ok) recordTaken(*object, false);
  }
  if (!ok) {
    shm_unlink(objectName.c_str());
    return nullptr;
  }
  object->magic = objectMagic;
  std::atomic_ref<std::uint32_t>(object->state).store(stateReady, std::memory_order_release);
  return object;
}

// Waits for the creator to size the object and publish its magic; anything
// else under the name is not our mutex.
SharedObject* mapExisting(int fd) {
  struct stat info {};
  for (int poll = 0;; ++poll) {
    if (fstat(fd, &info) != 0) return nullptr;
    if (info.st_size == static_cast<off_t>(sizeof(SharedObject))) break;
    if (info.st_size != 0 || poll == setupPolls) return nullptr;
    pauseBriefly();
  }
  SharedObject* object = mapObject(fd);
  if (object == nullptr) return nullptr;
  for (int poll = 0;; ++poll) {
    if (std::atomic_ref<std::uint32_t>(object->state).load(std::memory_order_acquire) ==
        stateReady) {
      if (object->magic == objectMagic) return object;
      break;
    }
    if (poll == setupPolls) break;
    pauseBriefly();
  }
  munmap(object, sizeof(SharedObject));
  return nullptr;
}

SharedObject* openExisting(int fd) {
  std::pair<dev_t, ino_t> key;
  if (!fileKey(fd, key)) return nullptr;
  auto& byFile = mappings().byFile;
  if (auto known = byFile.find(key); known != byFile.end()) return known->second;
  SharedObject* object = mapExisting(fd);
  if (object == nullptr) return nullptr;
  try {
    byFile[key] = object;
    return object;
  } catch (...) {
    munmap(object, sizeof(SharedObject));
    return nullptr;
  }
}

MutexHandle createOrOpen(const char16_t* name, bool requestInitialOwnership) noexcept {
  try {
    if (name == nullptr) return nullptr;
    const std::string objectName = platform::posixMutexObjectName(name);
    // Allocated first, so nothing can fail once the mutex has been taken.
    auto handle = std::make_unique<Handle>();
    const std::lock_guard lock(mappings().guard);
    // A few rounds, because the object may be removed between the two opens.
    for (int attempt = 0; attempt < 3; ++attempt) {
      SharedObject* object = nullptr;
      int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        object = createNew(objectName, fd, requestInitialOwnership);
      } else if (errno != EEXIST) {
        return nullptr;
      } else if ((fd = shm_open(objectName.c_str(), O_RDWR, 0)) >= 0) {
        object = openExisting(fd);
      } else if (errno == ENOENT) {
        continue;
      } else {
        return nullptr;
      }
      if (object == nullptr) {
        ::close(fd);
        return nullptr;
      }
      *handle = Handle{fd, object};
      return handle.release();
    }
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

WaitResult tryTake(MutexHandle handle) noexcept {
  if (handle == nullptr) return WaitResult::failed;
  SharedObject& object = *static_cast<Handle*>(handle)->object;
  switch (pthread_mutex_trylock(&object.mutex)) {
    case 0:
      recordTaken(object, false);
      return WaitResult::acquired;
    case EBUSY:
      return WaitResult::timedOut;
    case EOWNERDEAD:
      // We hold it now; marking it consistent keeps it usable for everyone after us.
      recordTaken(object, true);
      return pthread_mutex_consistent(&object.mutex) == 0 ? WaitResult::abandoned
                                                          : WaitResult::failed;
    default:
      return WaitResult::failed;
  }
}

bool release(MutexHandle handle) noexcept {
  if (handle == nullptr) return false;
  SharedObject& object = *static_cast<Handle*>(handle)->object;
  if (object.ownerThread.load(std::memory_order_relaxed) != platform::systemThreadId() ||
      object.levels == 0) {
    return false;
  }
  if (--object.levels == 0) object.ownerThread.store(0, std::memory_order_relaxed);
  if (pthread_mutex_unlock(&object.mutex) != 0) {
    object.levels = 0;  // the record was wrong: we own nothing
    return false;
  }
  return true;
}

int closeHandle(MutexHandle handle) noexcept {
  if (handle == nullptr) return 0;
  auto* h = static_cast<Handle*>(handle);
  const bool closed = ::close(h->fd) == 0;
  delete h;
  return closed ? 1 : 0;
}

constexpr platform::NamedMutexMethods methods = {
    .createOrOpen = createOrOpen,
    .tryTake = tryTake,
    .release = release,
    .close = closeHandle,
};

}  // namespace

std::string platform::posixMutexObjectName(const char16_t* name) {
  std::string objectName = "/";
  for (const char16_t* p = name; p != nullptr && *p != 0; ++p) {
    if (isHighSurrogate(p[0]) && isLowSurrogate(p[1])) {
      appendUtf8(objectName, 0x10000 + ((char32_t{p[0]} - 0xD800) << 10) + (p[1] - 0xDC00));
      ++p;
    } else if (isHighSurrogate(*p) || isLowSurrogate(*p)) {
      appendUtf8(objectName, 0xFFFD);  // an unpaired half stands for no character
    } else {
      appendUtf8(objectName, *p);
    }
  }
  return objectName + "." + std::to_string(getuid());
}

const platform::NamedMutexMethods* platform::defaultNamedMutex() { return &methods; }
