// The frames of one exported track as the host pushes them: one picture
// and up to 32 mono sound buffers per frame, the sound interleaved into
// channel pairs, all written to the track's export media file when the
// host closes the frame. Buffers are allocated once and reused.
#pragma once

#include <stdint.h>

#include "AMAMediaFile.h"
#include "dframe.h"

namespace AMA {

// Result codes answered to the host.
enum : uint32_t {
  kOk = 0,
  kNotImplemented = 0x80000001u,
  kOutOfMemory = 0x80000002u,
  kInvalidArg = 0x80000003u,
  kNoInterface = 0x80000004u,
  kNullPointer = 0x80000005u,
  kCannotUnload = 0x80000008u,
  kUnexpected = 0x8000FFFFu,
  kNoAggregation = 0x80040110u,
  kClassNotAvailable = 0x80040111u,
  kAlreadyOpen = 0xA0000066u,
  kNotOpen = 0xA0000068u,
  kNoProjectSettings = 0xA0000069u,
  kUnknownAttribute = 0xA000006Au,
  kWrongBufferKind = 0xA000006Fu,
};

class SampleFrames {
public:
  static constexpr uint32_t kPairs = 16;
  static constexpr uint32_t kPairBytes = 320000;
  static constexpr uint32_t kMinPictureBytes = 0x870000;
  static constexpr uint32_t kSampleBuffer = 3;  // buffer kind of raw samples

  SampleFrames() = default;
  ~SampleFrames();
  SampleFrames(const SampleFrames&) = delete;
  SampleFrames& operator=(const SampleFrames&) = delete;

  void setFile(AMAMediaFile* file) { m_file = file; }
  void releaseFile() { m_file = nullptr; }
  AMAMediaFile* file() const { return m_file; }

  // One picture (sound false: 32-bit BGRA at the file's raster) or one mono
  // sound buffer (16-bit, or packed 24-bit little-endian) of the frame.
  uint32_t consume(bool sound, uint32_t frameNumber, uint32_t bufferKind, const uint8_t* bytes, uint64_t byteCount);
  // Writes the frame's picture and every channel pair; a frame with no
  // delivery at all writes nothing.
  uint32_t flush();

  uint32_t deliveries() const { return m_deliveries; }

private:
  uint32_t allocate();

  AMAMediaFile* m_file = nullptr;
  uint32_t m_deliveries = 0;
  uint32_t m_samples = 0;
  bool m_anyPicture = false;
  DFRAME* m_picture = nullptr;
  DFRAME* m_pairs[kPairs] = {};
};

} // namespace AMA
