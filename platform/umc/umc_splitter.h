// Stands in for the stream splitter of Intel's IPP media samples: it pulls a
// program, transport or elementary stream through a DataReader (libavformat
// over a custom I/O on the reader) and hands out its compressed samples per
// track with their times in seconds. Track types follow the kit's shape:
// video codes in the low 16 bits, audio codes in bits 16-27.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "umc_data_reader.h"

namespace UMC {

// Track type codes (video) and audio codes shifted into bits 16-27.
enum : uint32_t {
  VIDEO_MPEG1 = 17,
  VIDEO_MPEG2 = 18,
  VIDEO_MPEG4 = 20,
  VIDEO_H264 = 384,
  AUDIO_PCM = 1u << 16,   // SMPTE 302M (AES3 words in PES)
  AUDIO_LPCM = 2u << 16,  // DVD LPCM
  AUDIO_MPEG1_L1 = 272u << 16,
  AUDIO_MPEG1_L2 = 288u << 16,
  AUDIO_MPEG1_L3 = 320u << 16,
  AUDIO_AC3 = 1024u << 16,
  AUDIO_AAC = 2048u << 16,
  AUDIO_TYPE_MASK = 0x0FFF0000u,
};

struct SplitterTrack {
  uint32_t type = 0;      // 0 for a track of no known codec
  int codecId = 0;        // libavcodec's id, for the decoders
  int width = 0, height = 0;
  double frameRate = 0;
  int sampleRate = 0, channels = 0;
  int64_t bitRate = 0;
  // Colour description (H.273 code points, 2 unspecified) and full range.
  uint32_t colourPrimaries = 2, colourTransfer = 2, colourMatrix = 2;
  bool fullRange = false;
  bool IsVideo() const { return type != 0 && (type & 0xFFFF) != 0; }
  bool IsAudio() const { return (type & AUDIO_TYPE_MASK) != 0; }
};

struct MediaData {
  std::vector<uint8_t> buffer;
  double start = -1, end = -1;  // seconds; -1 none
  bool key = false;
  bool presentation = false;    // start is the presentation time (else the decoding time or none)
  double decode = -1;           // decoding time in seconds; -1 none
  int64_t pos = -1;             // byte offset in the source where the demuxer found it; -1 not known
  // The caller's number for a picture sample: it comes back with the
  // picture decoded from it (-1 none).
  int64_t index = -1;
  // Samples of this sound sample its decoder leaves out at the start and
  // at the end (an encoder's delay and padding, as the container says).
  uint32_t skipStart = 0, skipEnd = 0;
};

class Splitter {
public:
  Splitter();
  ~Splitter();
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  // Opens the stream behind `reader` (not owned; it outlives the splitter).
  Status Init(DataReader* reader);
  void Close();
  const std::vector<SplitterTrack>& Tracks() const { return m_tracks; }
  double Duration() const { return m_duration; }
  // Samples of a disabled track are passed over, not kept (all tracks start
  // enabled; disable the ones nobody reads so that they do not pile up).
  void EnableTrack(uint32_t track, bool on);
  // The next sample of `track`; samples of other enabled tracks met on the
  // way are kept for their turn. UMC_ERR_END_OF_STREAM at the end.
  Status GetNextData(uint32_t track, MediaData* out);
  // Moves to the last key sample at or before `seconds` (stream time, as
  // the samples carry it); samples kept for later turns are dropped. On a
  // source that cannot seek there, back to its start.
  Status SetPosition(double seconds);
  // Moves to byte `pos` of the source (where a sample was found before);
  // samples kept for later turns are dropped.
  Status SetBytePosition(int64_t pos);
  // The stream time of the first sample (0 when the stream gives none).
  double StartTime() const { return m_start; }
  // libavformat's name of the stream form ("mpeg", "mpegts", "mpegvideo", ...).
  const char* FormatName() const;

private:
  struct Impl;
  std::unique_ptr<Impl> m;
  std::vector<SplitterTrack> m_tracks;
  double m_duration = 0;
  double m_start = 0;
};

}  // namespace UMC
