#include "kvdiskcache.h"

#include <stdlib.h>
#include <string.h>

CKVDiskCache::~CKVDiskCache() { free(m_window); }

uint32_t CKVDiskCache::SetHandleAndCacheSize(KVHANDLE handle, uint32_t size, bool growing)
{
  m_handle = handle;
  m_growing = growing;
  m_valid = 0;
  m_start = 0;
  if (size != m_size) {
    free(m_window);
    m_window = size ? static_cast<uint8_t*>(malloc(size)) : nullptr;
    m_size = m_window ? size : 0;
    if (size && !m_window) return kNoHandle;
  }
  return 0;
}

uint32_t CKVDiskCache::readAt(KVHANDLE h, int64_t position, uint8_t* to, uint32_t bytes, uint32_t* done)
{
  *done = 0;
  if (kvOSSeek(h, position) != position) return kShortRead;
  while (*done < bytes) {
    uint32_t got = 0;
    if (!kvOSReadFile(h, to + *done, bytes - *done, &got, nullptr)) return kShortRead;
    if (got == 0) break;
    *done += got;
  }
  return 0;
}

uint32_t CKVDiskCache::fill(int64_t position)
{
  m_start = position;
  m_valid = 0;
  uint32_t done = 0;
  readAt(m_handle, position, m_window, m_size, &done);
  m_valid = done;
  return done;
}

uint32_t CKVDiskCache::Read(void* buffer, int64_t position, uint32_t bytes, uint32_t* bytesRead, uint32_t flags)
{
  uint32_t local = 0;
  uint32_t& got = bytesRead ? *bytesRead : local;
  got = 0;
  if (m_handle == KV_INVALID_HANDLE_VALUE || position < 0) return kNoHandle;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // A read larger than the window goes straight to the file.
  if (bytes > m_size / 2 || !m_window) {
    readAt(m_handle, position, out, bytes, &got);
    return got == bytes ? 0 : kShortRead;
  }
  const bool growing = m_growing || (flags & kGrowing);
  const int64_t end = position + bytes;
  const bool inside = position >= m_start && end <= m_start + int64_t(m_valid);
  // A window that ended short (at the file's end then) is asked again when
  // the file may have grown since.
  const bool shortWindow = m_valid < m_size;
  if (!inside || (growing && shortWindow && end > m_start + int64_t(m_valid))) fill(position);
  const int64_t from = position - m_start;
  const int64_t have = m_start + int64_t(m_valid) - position;
  if (from < 0 || have <= 0) return kShortRead;
  got = uint32_t(have < int64_t(bytes) ? have : int64_t(bytes));
  memcpy(out, m_window + from, got);
  return got == bytes ? 0 : kShortRead;
}
