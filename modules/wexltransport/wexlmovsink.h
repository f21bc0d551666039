// QuickTimeCaptureSink: a received transport stream recorded as MOV or
// MP4 through the media-file host (the QuickTime plug-in writes the file).
// Pictures are written as they are received from the first key picture
// on: H.264 with its start codes turned into length prefixes and the
// parameter sets into the track's configuration box, MPEG-2 as it comes
// (an MP4 of MPEG-2 is made a MOV, as the plug-in requires); the decoded
// sound (16-bit stereo) from the first picture's time on, which the
// plug-in stores as PCM in a MOV and encodes to AAC in an MP4. ".mp4-fmp4"
// asks for a fragmented MP4, written as "<name>.mp4" by that plug-in. The
// host's writer thread does the writing.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "wexlhostsink.h"

namespace wexl {

class QuickTimeCaptureSink : public HostWriterSink {
public:
  explicit QuickTimeCaptureSink(const std::string& outputPath);
  ~QuickTimeCaptureSink() override;
  void CloseCapture() override;
  // The file a capture asked for as `path` is written to.
  static std::string MoviePath(const std::string& path);

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override;
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override;

private:
  // H.264 with its parameter sets, or MPEG-2 (null) in a movie.
  bool open(const AvcParameterSets* sets);
  // The picture in m_avcc, its composition offset beside it.
  int32_t writePicture(uint32_t pictureFlags, uint32_t timecode, uint64_t pts, uint64_t dts);

  bool m_withAudio = false;
  uint64_t m_firstPts = 0;
  bool m_havePts = false;
  uint32_t m_pictures = 0;
  std::vector<uint8_t> m_avcc;   // length-prefixed picture being written
};

}  // namespace wexl
