#include "SampleFrames.h"

#include <string.h>

#include "framemem.h"
#include "kvlog.h"

namespace AMA {

SampleFrames::~SampleFrames()
{
  if (m_picture) DFrameMem(DFM_FREE, 0, 0, &m_picture);
  for (DFRAME*& p : m_pairs)
    if (p) DFrameMem(DFM_FREE, 0, 0, &p);
}

uint32_t SampleFrames::allocate()
{
  if (!m_picture) {
    const XJQVIDEO& v = m_file->sourceVideo();
    uint64_t bytes = uint64_t(v.bmi.width > 0 ? v.bmi.width : 0) * uint64_t(v.bmi.height > 0 ? v.bmi.height : 0) * 4;
    if (bytes < kMinPictureBytes) bytes = kMinPictureBytes;
    if (bytes > 0xFFFFFFF0u || DFrameMem(DFM_ALLOC_HEAP, uint32_t(bytes), 16960, &m_picture) != 0) {
      m_picture = nullptr;
      ErrOut("AMA_BRExport: no memory for a picture of %llu bytes\n", (unsigned long long)bytes);
      return kNotOpen;
    }
    m_picture->length = 0;
  }
  for (DFRAME*& p : m_pairs)
    if (!p) {
      if (DFrameMem(DFM_ALLOC_HEAP, kPairBytes, 16960, &p) != 0) {
        p = nullptr;
        ErrOut("AMA_BRExport: no memory for the sound pairs\n");
        return kNotOpen;
      }
      memset(p->data, 0, p->capacity);
      p->length = 0;
    }
  return kOk;
}

uint32_t SampleFrames::consume(bool sound, uint32_t frameNumber, uint32_t bufferKind, const uint8_t* bytes,
                               uint64_t byteCount)
{
  if (!m_file) return kNotOpen;
  if (const uint32_t r = allocate()) return r;
  if (bufferKind != kSampleBuffer) return kWrongBufferKind;
  if (byteCount && !bytes) return kNullPointer;
  if (!sound) {
    // The picture goes into our own frame: never past its end.
    if (byteCount > m_picture->capacity) {
      ErrOut("AMA_BRExport: a picture of %llu bytes does not fit the %u of the export's raster\n",
             (unsigned long long)byteCount, m_picture->capacity);
      return kInvalidArg;
    }
    memcpy(m_picture->data, bytes, size_t(byteCount));
    m_picture->length = uint32_t(byteCount);
    m_picture->frameNumber = int32_t(frameNumber);
    m_anyPicture = true;
    return kOk;
  }
  if (m_deliveries >= 2 * kPairs) return kOk;  // more channels than pairs: ignored
  const uint32_t channels = m_file->fileAudio().wfx.channels;
  if (!m_file->audioMask() || channels == 0) {
    ErrOut("AMA_BRExport: sound delivered to an export without sound channels\n");
    return kInvalidArg;
  }
  if (m_deliveries >= channels) {
    ErrOut("AMA_BRExport: sound channel %u delivered to an export of %u channels\n", m_deliveries + 1, channels);
    return kInvalidArg;
  }
  const bool narrow = m_file->sourceAudio().wfx.bitsPerSample == 16;
  const uint32_t inBytes = narrow ? 2 : 3, word = narrow ? 2 : 4;
  const uint64_t samples = byteCount / inBytes;
  // A pair frame holds samples x 2 words.
  if (samples * 2 * word > kPairBytes) {
    ErrOut("AMA_BRExport: %llu samples do not fit a sound frame of %u bytes\n", (unsigned long long)samples,
           kPairBytes);
    return kInvalidArg;
  }
  DFRAME* pair = m_pairs[m_deliveries / 2];
  const uint32_t side = m_deliveries & 1;
  uint8_t* out = pair->data;
  if (narrow) {
    for (uint64_t i = 0; i < samples; ++i) memcpy(out + (2 * i + side) * 2, bytes + 2 * i, 2);
  } else {
    for (uint64_t i = 0; i < samples; ++i) {
      uint8_t* o = out + (2 * i + side) * 4;
      o[0] = 0;
      o[1] = bytes[3 * i];
      o[2] = bytes[3 * i + 1];
      o[3] = bytes[3 * i + 2];
    }
  }
  // The last channel of an odd count is paired with silence.
  if (side == 0 && m_deliveries + 1 == channels)
    for (uint64_t i = 0; i < samples; ++i) memset(out + (2 * i + 1) * word, 0, word);
  m_samples = uint32_t(samples);
  pair->capacity = kPairBytes;
  pair->length = uint32_t(samples * 2 * word);
  ++m_deliveries;
  return kOk;
}

uint32_t SampleFrames::flush()
{
  if (!m_file) return kNotOpen;
  if (!m_picture) return kOk;  // nothing was ever delivered
  uint32_t result = kOk;
  if (m_anyPicture && m_file->WriteFrame(1, 1, 1, m_picture) != 0) result = kUnexpected;
  const uint32_t channels = m_file->fileAudio().wfx.channels;
  if (m_file->audioMask()) {
    const uint32_t pairs = (channels + 1) / 2 < kPairs ? (channels + 1) / 2 : kPairs;
    const uint32_t word = m_file->sourceAudio().wfx.bitsPerSample == 16 ? 2 : 4;
    for (uint32_t i = 0; i < pairs && m_deliveries; ++i) {
      DFRAME* pair = m_pairs[i];
      // A pair none of whose channels came this frame is silence.
      if (2 * i >= m_deliveries) memset(pair->data, 0, size_t(m_samples) * 2 * word);
      pair->length = m_samples * 2 * word;
      if (m_file->WriteFrame(m_samples, 3u << (2 * i), 0, pair) != 0) result = kUnexpected;
    }
  }
  m_deliveries = 0;
  return result;
}

} // namespace AMA
