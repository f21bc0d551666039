// Shared pieces of the OS wrappers: the handle table and last-error helpers.
#pragma once

#include "kvos.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvos {

enum class Kind { File, Search, Thread, Event, Playlist };

// Every handle the wrappers give out names one of these. Objects stay alive
// while a call uses them, even when another thread closes the handle.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

// Registers an object and answers its new handle (never reused).
KVHANDLE addHandle(std::shared_ptr<Object> object);
// The object behind a handle, when it is of that kind; null otherwise (the
// last error is then KV_ERROR_INVALID_HANDLE).
std::shared_ptr<Object> findHandle(KVHANDLE handle, Kind kind);
// Whether a handle names a live object of that kind (no last error set).
bool handleIs(KVHANDLE handle, Kind kind);
// Takes the handle out of the table and answers its object.
std::shared_ptr<Object> takeHandle(KVHANDLE handle, Kind kind);

template <class T>
std::shared_ptr<T> find(KVHANDLE handle, Kind kind)
{
  return std::static_pointer_cast<T>(findHandle(handle, kind));
}

// Waits for the end of a thread handle's thread: KV_WAIT_OBJECT_0 or
// KV_WAIT_TIMEOUT (implemented with the threads).
uint32_t waitForThread(KVHANDLE thread, uint32_t milliseconds);

// Windows-style code of an errno value.
uint32_t fromErrno(int e);
// Sets the last error from errno / a code; both answer false for use in
// failing returns.
bool failErrno();
bool failErrno(int e);
bool fail(uint32_t code);
// Sets the last error and answers -1, for calls that answer 0 on success.
inline int failInt(uint32_t code)
{
  fail(code);
  return -1;
}

// The calling thread's pseudo handle.
inline KVHANDLE currentThreadHandle() { return reinterpret_cast<KVHANDLE>(static_cast<intptr_t>(-2)); }
inline KVHANDLE currentProcessHandle() { return reinterpret_cast<KVHANDLE>(static_cast<intptr_t>(-1)); }

// Copies text into a caller buffer; false (buffer "") when it does not fit.
bool copyOut(const std::string& text, char* buffer, uint32_t capacity);
// Folder text with one trailing '/'.
std::string withSlash(std::string folder);
// Folder of the running program, with '/'; empty when unknown.
std::string programDir();

}  // namespace kvos
