// Handle table and last error of the OS wrappers.
#include "os_internal.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>
#include <unordered_map>

namespace kvos {
namespace {

// Maps opaque handle numbers to reference-counted objects and keeps one last error code per
// thread. addHandle stores an object, findHandle lends out a shared reference, and takeHandle
// removes the entry; both lookups also demand a matching kind. Failures go through fail or
// failErrno, which record a code and answer false. Nothing here resets the code on success, so it
// means something only straight after a failed call on the same thread.
thread_local uint32_t t_lastError = 0;

// The mutex guards both the map and next. Lookups take it shared; adding and removing take it
// exclusively.
struct Table {
  std::shared_mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handles look like aligned pointers and are never handed out twice.
  uintptr_t next = 0x10000;
};

Table& table()
{
  // Never destroyed: threads that outlive main may still close handles.
  static Table* t = new Table;
  return *t;
}

}  // namespace

KVHANDLE addHandle(std::shared_ptr<Object> object)
{
  Table& t = table();
  std::unique_lock<std::shared_mutex> lock(t.mutex);
  // Ids step by 16, so the first handles are 0x10000, 0x10010 and 0x10020.
  uintptr_t id = t.next;
  t.next += 16;
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<KVHANDLE>(id);
}

std::shared_ptr<Object> findHandle(KVHANDLE handle, Kind kind)
{
  Table& t = table();
  {
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    // The reference is copied while the lock is held, so a takeHandle on another thread can't
    // destroy the object before the caller owns its share.
    if (it != t.objects.end() && it->second->kind == kind) return it->second;
  }
  fail(KV_ERROR_INVALID_HANDLE);
  return nullptr;
}

bool handleIs(KVHANDLE handle, Kind kind)
{
  Table& t = table();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it != t.objects.end() && it->second->kind == kind;
}

std::shared_ptr<Object> takeHandle(KVHANDLE handle, Kind kind)
{
  Table& t = table();
  {
    std::unique_lock<std::shared_mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != t.objects.end() && it->second->kind == kind) {
      // Moved out so that the object's destructor doesn't run under the table lock. A Playlist,
      // for instance, closes a file handle of its own when destroyed.
      std::shared_ptr<Object> o = std::move(it->second);
      t.objects.erase(it);
      return o;
    }
  }
  fail(KV_ERROR_INVALID_HANDLE);
  return nullptr;
}

uint32_t fromErrno(int e)
{
  switch (e) {
    case 0: return KV_ERROR_SUCCESS;
    case ENOENT: return KV_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return KV_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return KV_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return KV_ERROR_ACCESS_DENIED;
    case EBADF: return KV_ERROR_INVALID_HANDLE;
    case ENOMEM: return KV_ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return KV_ERROR_NOT_SAME_DEVICE;
    case ESPIPE: return KV_ERROR_SEEK;
    case ENOTSUP:
    case ENOSYS: return KV_ERROR_NOT_SUPPORTED;
    case EEXIST: return KV_ERROR_ALREADY_EXISTS;
    case EINVAL: return KV_ERROR_INVALID_PARAMETER;
    case EPIPE: return KV_ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return KV_ERROR_DISK_FULL;
    case ENOTEMPTY: return KV_ERROR_DIR_NOT_EMPTY;
    case EBUSY: return KV_ERROR_BUSY;
    case ENAMETOOLONG: return KV_ERROR_FILENAME_EXCED_RANGE;
    case EFBIG: return KV_ERROR_FILE_TOO_LARGE;
    case EIO: return KV_ERROR_IO_DEVICE;
    case ETIMEDOUT: return KV_ERROR_TIMEOUT;
    // An errno without a counterpart keeps its number, combined with the KV_ERROR_ERRNO bits.
    default: return KV_ERROR_ERRNO | static_cast<uint32_t>(e);
  }
}

// Reads errno at the moment of the call, so no other library call may come between the failure and
// this.
bool failErrno() { return failErrno(errno); }

bool failErrno(int e)
{
  t_lastError = fromErrno(e);
  return false;
}

bool fail(uint32_t code)
{
  t_lastError = code;
  return false;
}

bool copyOut(const std::string& text, char* buffer, uint32_t capacity)
{
  if (!buffer) return fail(KV_ERROR_INVALID_PARAMETER);
  if (capacity == 0) capacity = KV_SHORT_PATH;
  // The terminator counts: "abc" needs a capacity of 4. Zero capacity was replaced by
  // KV_SHORT_PATH above, so buffer[0] can be written.
  if (text.size() + 1 > capacity) {
    buffer[0] = '\0';
    return fail(KV_ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

std::string withSlash(std::string folder)
{
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string programDir()
{
  char buf[KV_MAX_PATH];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminator, hence the explicit length.
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return exe.substr(0, slash + 1);
}

}  // namespace kvos

extern "C" {

uint32_t kvOSGetLastError(void) { return kvos::t_lastError; }

void kvOSSetLastError(uint32_t code) { kvos::t_lastError = code; }

}  // extern "C"
