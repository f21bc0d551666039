// One exported media file: describes the container, compression, raster,
// rate and sound it wants to the media-file host, opens the file through
// it and hands on one picture and the sound of each stereo pair per step.
// Encoding and muxing are the host's and the writing plug-in's.
#pragma once

#include <stdint.h>

#include "clipcore.h"
#include "xjqrecords.h"

namespace AMA {

// Channel-pair mask of a channel count: each pair owns two adjacent bits
// (1-2 give 0x3 ... 15-16 give 0xFFFF); 0 and more than 16 give 0.
uint32_t AudioChannelMask(uint32_t channels);

// Export formats are numbered 1..kFormatCount; 0 (and any number outside)
// is the default h.264/AAC QuickTime movie.
constexpr int32_t kFormatCount = 11;
// Whether a format's file takes the data rate, GOP length and I-P distance.
bool FormatTakesEncoderSettings(int32_t format);

class AMAMediaFile {
public:
  static constexpr uint32_t kFailed = 0xFFFFFFFFu;

  AMAMediaFile();
  ~AMAMediaFile();
  AMAMediaFile(const AMAMediaFile&) = delete;
  AMAMediaFile& operator=(const AMAMediaFile&) = delete;

  // path without extension (at most 259 characters); an index outside its
  // table takes the table's default row. 0, or kFailed when the file could
  // not be made or the host refused a description (the file then stays open).
  uint32_t OpenOutput(const char* path, int32_t format, int32_t size, int32_t rate, int32_t audioChannels,
                      int32_t sampleRateNum, int32_t sampleRateDiv, int32_t bitsPerSample, int32_t videoLength,
                      int32_t audioLength, int32_t dataRateMbit, int32_t gopLength, int32_t ipDistance,
                      int32_t height, int32_t width, bool progressive);
  // kind 1: one picture (32-bit BGRA at the opened raster); kind 0: `samples`
  // of one stereo pair for `channelMask`. Every failure is reported.
  uint32_t WriteFrame(uint32_t samples, uint32_t channelMask, uint32_t kind, DFRAME* frame);
  uint32_t FinishOutput() { return 0; }
  uint32_t CloseOutput();

  bool isOpen() const { return m_file != nullptr; }
  // The path opened, with its extension (empty before the first open).
  const char* path() const { return m_path; }
  uint32_t videoMask() const { return m_videoMask; }
  uint32_t audioMask() const { return m_audioMask; }
  uint32_t conversion() const { return m_convert; }
  const XJQSYSTEM& fileSystem() const { return m_fileSys; }
  const XJQVIDEO& fileVideo() const { return m_fileVideo; }
  const XJQAUDIO& fileAudio() const { return m_fileAudio; }
  const XJQVIDEO& sourceVideo() const { return m_srcVideo; }
  const XJQAUDIO& sourceAudio() const { return m_srcAudio; }
  // Bytes of one source picture and of one pair's sample.
  uint32_t pictureBytes() const { return m_srcVideo.bmi.sizeImage; }
  uint32_t sampleBytes() const { return m_srcAudio.wfx.bitsPerSample == 16 ? 2u : 4u; }

private:
  uint32_t m_videoMask = 0;
  uint32_t m_audioMask = 0;
  XJQSYSTEM m_fileSys;
  XJQVIDEO m_fileVideo;
  XJQAUDIO m_fileAudio;
  XJQINFO m_fileInfo;
  XJQVIDEO m_srcVideo;
  XJQAUDIO m_srcAudio;
  MFHANDLE m_file = nullptr;
  MFTWHANDLE m_writer = nullptr;
  uint32_t m_convert = 0;
  char m_path[272] = {};
};

} // namespace AMA
