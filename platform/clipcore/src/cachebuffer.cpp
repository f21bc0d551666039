// The host's members of CCacheBuffer: a read cache in front of a plug-in's
// own fill operation. Positions and sizes are bytes of the stream.
#include <string.h>

#include "kvutil.h"
#include "mediafile.h"
#include "kvresult.h"

CCacheBuffer::CCacheBuffer() = default;

// The copy operations share the cache memory (they copy the pointer); the
// classes that use the cache derive from CAMediaFile too and cannot be copied,
// so only one owner ever frees it.
CCacheBuffer::~CCacheBuffer() { cbufFree(); }

uint32_t CCacheBuffer::cbufAllocate(uint32_t bytes, uint32_t unit)
{
  cbufFree();
  m_unit = unit;
  if (bytes == 0) return KVERR_MF_NO_STREAM_HOLDER;
  m_cbuf = static_cast<uint8_t*>(KVAlloc(bytes));
  if (!m_cbuf) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): %s\n", "no memory for a read cache");
    return KVERR_MF_NO_STREAM_HOLDER;
  }
  m_cbufSize = bytes;
  return 0;
}

uint32_t CCacheBuffer::cbufRead(tagMFSTREAMHOLDER* holder, uint64_t position, uint32_t bytes, void* out)
{
  if (!out || bytes == 0) return 0;
  auto* dst = static_cast<uint8_t*>(out);
  // Without a cache, or for a request larger than it, read straight through.
  if (!m_cbuf || bytes >= m_cbufSize) {
    uint32_t n = cbufFill(holder, position, bytes, dst);
    if (n > bytes) n = bytes;
    m_cbufLastPos = (int64_t)(position + n);
    return n;
  }
  uint32_t done = 0;
  while (done < bytes) {
    const int64_t pos = (int64_t)(position + done);
    if (pos >= m_cbufStart && pos < m_cbufEnd) {
      uint32_t avail = (uint32_t)(m_cbufEnd - pos);
      uint32_t n = bytes - done < avail ? bytes - done : avail;
      memcpy(dst + done, m_cbuf + (pos - m_cbufStart), n);
      done += n;
      ++m_cbufHits;
      continue;
    }
    ++m_cbufMisses;
    uint32_t got = cbufFill(holder, (uint64_t)pos, m_cbufSize, m_cbuf);
    if (got > m_cbufSize) got = m_cbufSize;  // a fill never owns more than the cache
    if (got == 0) {
      m_cbufStart = m_cbufEnd = 0;
      m_cbufUsed = 0;
      break;
    }
    m_cbufStart = pos;
    m_cbufEnd = pos + got;
    m_cbufUsed = got;
  }
  m_cbufLastPos = (int64_t)(position + done);
  return done;
}

void CCacheBuffer::cbufFree()
{
  KVFree(m_cbuf);
  m_cbuf = nullptr;
  m_cbufSize = m_cbufUsed = 0;
  m_cbufStart = m_cbufEnd = 0;
  m_cbufHits = m_cbufMisses = 0;
  m_cbufLastPos = 0;
}
