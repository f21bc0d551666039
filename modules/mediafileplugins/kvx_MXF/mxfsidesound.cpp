// Sound of separate files read through the children: mono files are read in
// pairs and interleaved into one stereo record, files of a channel pair and
// files of all channels answer the request themselves.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "kvresult.h"
#include "mxfinternal.h"

using namespace mxfplug;

namespace {

constexpr uint32_t kChildFailed = 0xE802300Eu;
constexpr uint32_t kAudioFailed = 0xE8024024u;
constexpr uint32_t kNoAllocation = 0xE8022020u;
constexpr uint32_t kNoSideChild = 0xE8024005u;
constexpr uint32_t kMonoRecordBytes = 1024 * 1024;

bool Failed(uint32_t length) { return length == 0 || length == 0xFFFFFFFFu || length == 0xFFFFFFFEu; }

// One side (0 left, 1 right) of interleaved frames of two samples of
// `bytes` bytes each.
void Interleave(const uint8_t* mono, uint8_t* stereo, uint32_t side, uint32_t samples, uint32_t bytes)
{
  uint8_t* out = stereo + side * bytes;
  for (uint32_t i = 0; i < samples; ++i, mono += bytes, out += 2 * bytes) std::memcpy(out, mono, bytes);
}

}  // namespace

bool CMFMXF::ReadSideSound(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t c, uint32_t type,
                           DFRAME* rec, KV_OVERLAPPED* ov, uint32_t* result)
{
  if (!m_audioFilesMono && !m_audioFilesStereo && !m_audioFilesMulti) return false;
  const uint32_t pair = c / 2;
  const uint32_t first = 2 * pair;  // mono files: the two children of the pair
  auto child = [&](uint32_t i) { return i < 34 ? m_sideFile[i] : nullptr; };
  *result = 0;
  if (!rec) return false;

  if (type & kReferenceBit) {
    CMFMXF* who = m_audioFilesMono ? child(c) : m_audioFilesStereo ? child(pair) : child(0);
    if (!who) {
      *result = kNoSideChild;
      return true;
    }
    // A child holds one pair at most: its own channels of the request.
    const uint32_t mask = m_audioFilesMono ? 1u : m_audioFilesStereo ? channelMask >> first : channelMask;
    *result = who->Read(frame, count, mask, type, rec, ov);
    return true;
  }

  uint32_t r = 0;
  if (m_audioFilesMono) {
    CMFMXF* left = child(first);
    CMFMXF* right = child(first + 1);
    if (!left) {
      rec->length = 0;
    } else if (!right) {
      r = left->Read(frame, count, channelMask, type, rec, ov);
    } else {
      if (!m_sideSound) {
        m_sideSound.reset(new (std::nothrow) SideSoundScratch);
        try {
          if (m_sideSound)
            for (auto& d : m_sideSound->data) d.resize(kMonoRecordBytes);
        } catch (const std::bad_alloc&) {
          m_sideSound.reset();
        }
      }
      if (!m_sideSound) {
        *result = kNoAllocation;
        return true;
      }
      CMFMXF* side[2] = {left, right};
      uint32_t got[2] = {0, 0};
      for (int i = 0; i < 2 && r == 0; ++i) {
        DFRAME& t = m_sideSound->rec[i];
        std::memset(&t, 0, sizeof t);
        t.version = kFrameVersion;
        t.flags = rec->flags;
        t.data = m_sideSound->data[i].data();
        t.capacity = kMonoRecordBytes;
        r = side[i]->Read(frame, count, 3, type, &t, ov);
        got[i] = t.length;
      }
      if (r == 0 && !Failed(got[0]) && !Failed(got[1])) {
        // 16-bit sound goes into 16-bit pairs, wider sound into 32-bit pairs.
        const uint32_t bytes = m_audio.wfx.bitsPerSample > 16 ? 4 : 2;
        uint32_t samples = std::min(got[0], got[1]) / bytes;
        samples = std::min(samples, rec->data ? rec->capacity / (2 * bytes) : 0u);
        Interleave(m_sideSound->rec[0].data, rec->data, 0, samples, bytes);
        Interleave(m_sideSound->rec[1].data, rec->data, 1, samples, bytes);
        rec->length = samples * 2 * bytes;
      } else {
        rec->length = 0;
      }
    }
  } else if (m_audioFilesStereo) {
    CMFMXF* who = child(pair);
    if (who) r = who->Read(frame, count, 3, type, rec, ov);
    else rec->length = 0;
  } else {
    CMFMXF* who = child(0);
    if (who) r = who->Read(frame, count, channelMask, type, rec, ov);
    else rec->length = 0;
  }
  if (r != 0 || Failed(rec->length)) {
    char b[96];
    std::snprintf(b, sizeof b, "MXF Audio Read failed(0x%lX)", static_cast<unsigned long>(kChildFailed));
    Warn(b);
    rec->length = 0;
    *result = kAudioFailed;
  }
  return true;
}
