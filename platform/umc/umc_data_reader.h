// Stands in for the data-reader interface of Intel's IPP media samples (UMC):
// the status values and the abstract reader a stream splitter pulls its bytes
// through. Only the reader side is here; it holds no splitter or codec.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace UMC {

// The kit's debug trace: diagnostics only, written to the standard error
// when LUMRIX_UMC_TRACE is set, nothing otherwise.
inline void vm_debug_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void vm_debug_trace(const char* fmt, ...) {
  static const bool on = getenv("LUMRIX_UMC_TRACE") != nullptr;
  if (!on) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

typedef int32_t Status;
enum : Status {
  UMC_OK = 0,
  UMC_ERR_FAILED = -999,
  UMC_ERR_NOT_INITIALIZED = -998,
  UMC_ERR_NOT_ENOUGH_DATA = -996,
  UMC_ERR_NULL_PTR = -995,
  UMC_ERR_END_OF_STREAM = -895,
  UMC_ERR_NOT_IMPLEMENTED = -878,
};

class DataReaderParams {
public:
  virtual ~DataReaderParams() = default;
};

// The file readers' parameters: the file name.
class FileReaderParams : public DataReaderParams {
public:
  char m_file_name[1024] = {0};
};

class DataReader {
public:
  virtual ~DataReader() = default;
  virtual const char* ClassName() const { return "DataReader"; }
  // True for this class's name and for "DataReader".
  virtual bool IsA(const char* name) const { return !strcmp(name, "DataReader") || !strcmp(name, ClassName()); }

  virtual Status Init(DataReaderParams* params) = 0;
  virtual Status Close() = 0;
  virtual Status Reset() = 0;
  // In: *size bytes wanted; out: the bytes delivered.
  virtual Status Read(void* dst, uint32_t* size) = 0;
  virtual Status Skip(uint64_t bytes) = 0;
  // Like Read, from `distance` bytes ahead, without moving.
  virtual Status Peek(void* dst, uint32_t* size, int64_t distance) = 0;
  virtual uint64_t Position() = 0;
  virtual uint64_t Size() = 0;
  // Forward by Skip, backward from the start.
  virtual Status SeekTo(uint64_t position) {
    const uint64_t here = Position();
    if (position >= here) return Skip(position - here);
    const Status s = SeekFraction(0.0);
    return s != UMC_OK ? s : Skip(position);
  }
  virtual Status SeekFraction(double fraction) = 0;

  // Ends the waits of a reader that waits for data.
  std::atomic<bool> m_stop{false};
};

}  // namespace UMC
