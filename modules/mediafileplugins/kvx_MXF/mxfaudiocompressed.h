// Compressed sound in frame-wrapped elements (AAC, AC-3): the elements of
// successive edit units are fed to the stream's decoder, which keeps the
// decoded 16-bit stereo frames by sample position, so that a read takes
// exactly the samples asked for whatever the packet boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kv_audio_decode.h"
#include "mxfsoundelements.h"

// Where the elements come from: the bytes of the sound element of one
// edit unit (false when there is none).
class MxfSoundElementSource {
public:
  virtual ~MxfSoundElementSource() = default;
  virtual bool Element(uint32_t unit, std::vector<uint8_t>* out) = 0;
};

// The decoding state of one stream.
struct MxfCompressedStream {
  uint32_t nextUnit = 0;         // edit unit whose element is decoded next
  bool seated = false;           // the decoder's buffer follows nextUnit
  std::vector<uint8_t> element;  // element being decoded
  std::vector<uint8_t> ac3;      // AC-3 bytes waiting for a whole frame
  size_t ac3Fill = 0;
  int64_t seatSample = -1;       // first sample of the unit fed first after a seat, until its first frame
  uint64_t seatBytes = 0;        // bytes of that unit's stream dropped before the first frame
};

// Delivers `count` 16-bit stereo frames from `sample` into dst (at most
// capacity bytes): the units from the one holding `sample` on are decoded
// until the range is buffered (at most `maxUnits` more a call). A start
// that is not buffered gets a fresh decoder made for `format`, fed from
// the units before (the codecs overlap each frame with the one before it),
// so the samples after a seek are those of a read in order. The first AC-3
// frame after a seat is placed by its byte offset in the unit's element
// (constant-rate frames of 1536 samples, elements of a unit's bytes). ac3 says
// that the elements hold AC-3 frames in byte-swapped 16-bit words, cut
// anywhere. Answers the bytes written, 0 when nothing decoded, -2 when the
// decoder's buffer cannot be prepared.
int32_t MxfReadCompressedSound(std::unique_ptr<KV_Audio_Decode>& decoder, const XJQAUDIO& format,
                               MxfCompressedStream& stream, MxfSoundElementSource& source,
                               bool ac3, double samplesPerFrame, uint64_t sample, uint32_t count, uint8_t* dst,
                               uint32_t capacity, uint32_t maxUnits);

// MPEG-1 audio in one clip-wrapped element.
class MxfByteSource {
public:
  virtual ~MxfByteSource() = default;
  // Bytes at `offset` of the file into out; the count read.
  virtual size_t Read(int64_t offset, uint8_t* out, size_t n) = 0;
};
struct MxfMpegClipState {
  bool parsed = false;
  int64_t valueStart = 0;  // first byte of the element's value
  int64_t end = 0;         // end of the sound
  uint32_t samplesPerFrame = 1152;
  uint32_t bytesPerFrame = 0;
  std::vector<uint8_t> frame;
  bool seated = false;
};
// Delivers count 16-bit stereo frames from `sample` (a sample number) into
// dst: the element at essenceStart (key and length) is learned on the
// first call; frames of the fixed size from the value start are decoded,
// a frame that does not begin with a frame header gives its samples as
// silence. Bytes written, 0 when nothing, -2 when the decoder's buffer
// cannot be prepared.
int32_t MxfReadMpegClipSound(std::unique_ptr<KV_Audio_Decode>& decoder, const XJQAUDIO& format,
                             MxfMpegClipState& state, MxfByteSource& source, int64_t essenceStart, int64_t fileSize,
                             uint64_t sample, uint32_t count, uint8_t* dst, uint32_t capacity);
