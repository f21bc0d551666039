// CKVDiskCache: positioned reads of one file through a window of its bytes,
// so that the many entry-sized reads of a recording (a frame, a sound chunk,
// a caption sample) reach the disk in few large reads. The handle is the
// caller's; the cache never closes it. A file still being written (the
// growing flag, or flag 4 of a read) is asked again for bytes the window
// ended short of, instead of answering from an end seen earlier.
#pragma once

#include <stdint.h>

#include "kvos.h"

class CKVDiskCache {
public:
  static constexpr uint32_t kGrowing = 4;   // Read flag: the file may have grown
  static constexpr uint32_t kShortRead = 0xE8024022u;  // fewer bytes than asked
  static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

  CKVDiskCache() = default;
  ~CKVDiskCache();
  CKVDiskCache(const CKVDiskCache&) = delete;
  CKVDiskCache& operator=(const CKVDiskCache&) = delete;

  // Binds the cache to a handle (KV_INVALID_HANDLE_VALUE unbinds) with a
  // window of `size` bytes; the window is emptied. 0, or kNoHandle when the
  // memory cannot be had.
  uint32_t SetHandleAndCacheSize(KVHANDLE handle, uint32_t size, bool growing);
  // `bytes` from `position` into buffer. 0 when all of them were read;
  // kShortRead with *bytesRead telling how many when the file ends first;
  // kNoHandle without a handle.
  uint32_t Read(void* buffer, int64_t position, uint32_t bytes, uint32_t* bytesRead, uint32_t flags);
  // Forgets what the window holds (the file was replaced).
  void Invalidate() { m_valid = 0; }
  KVHANDLE handle() const { return m_handle; }

private:
  uint32_t fill(int64_t position);
  static uint32_t readAt(KVHANDLE h, int64_t position, uint8_t* to, uint32_t bytes, uint32_t* done);

  KVHANDLE m_handle = KV_INVALID_HANDLE_VALUE;
  uint8_t* m_window = nullptr;
  uint32_t m_size = 0;
  int64_t m_start = 0;      // file position of m_window[0]
  uint32_t m_valid = 0;     // bytes of the window that hold the file
  bool m_growing = false;
};
