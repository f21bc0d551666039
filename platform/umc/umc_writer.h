// Stands in for the encoders, muxer and data writer of Intel's IPP media
// samples: planar pictures encoded by libavcodec (MPEG-1/2 video, MPEG-4,
// H.264 through libx264) and 16-bit stereo sound by the MPEG audio layer 2
// or the AAC encoder, multiplexed by libavformat into a program stream, a transport
// stream or an elementary stream file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "umc_data_reader.h"

namespace UMC {

// Colour formats of the pictures handed in (the kit's codes).
enum : int { COLOR_YUV420 = 5, COLOR_YUV422 = 6 };
// Sound encoders.
enum : int { AUDIO_CODEC_MP2 = 0, AUDIO_CODEC_AAC = 1 };

struct WriterParams {
  std::string path;
  std::string format;      // libavformat's muxer name: "mpeg", "vob", "mpegts", "mpeg2video", "m4v", ...
  uint32_t videoType = 0;  // 17 MPEG-1, 18 MPEG-2, 20 MPEG-4, 384 H.264; 0 none
  int width = 0, height = 0;
  int rateNum = 25, rateDen = 1;
  int64_t bitRate = 5242880;
  int chroma = COLOR_YUV420;
  bool interlaced = false, topFieldFirst = true;
  int gop = 12;
  std::string timecode;    // "HH:MM:SS:FF" of the first picture (MPEG-2 GOP headers), empty none
  bool audio = false;      // 16-bit stereo sound, encoded as MPEG audio layer 2 or AAC
  int audioCodec = AUDIO_CODEC_MP2;
  int sampleRate = 48000;
  int64_t audioBitRate = 256000;
};

// Packed 4:2:2 pictures (bytes Cb Y Cr Y) to planes, as the encoders take
// them: 4:2:0 with each chroma sample the rounded mean of its two lines,
// or 4:2:2 as it is. `planes` hold width x height, then two chroma planes
// of (width + 1) / 2 samples a row.
void PackedToPlanar420(const uint8_t* packed, int pitch, int width, int height, uint8_t* y, uint8_t* cb, uint8_t* cr);
void PackedToPlanar422(const uint8_t* packed, int pitch, int width, int height, uint8_t* y, uint8_t* cb, uint8_t* cr);

class StreamWriter {
public:
  StreamWriter();
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Creates the file and sets up the encoders and the muxer.
  Status Init(const WriterParams& p);
  // One picture in the chroma format of the parameters: planes Y, Cb, Cr
  // with their pitches.
  Status PutVideo(const uint8_t* const planes[3], const int pitches[3]);
  // Interleaved 16-bit stereo samples.
  Status PutAudio(const int16_t* pcm, size_t samples);
  // One packet of the sound encoder's own codec (copied from a stream of
  // it), muxed unchanged: `samples` samples from sample `first`.
  Status PutAudioPacket(const uint8_t* data, size_t size, int64_t first, int64_t samples);
  // One compressed picture of the video encoder's own codec (copied from a
  // stream of it), muxed unchanged with its decoding and presentation
  // times in pictures.
  Status PutVideoPacket(const uint8_t* data, size_t size, int64_t dts, int64_t pts, bool key);
  // Drains the encoders (the last sound frame padded with silence) and
  // finishes the file; what was written stays when a step fails.
  Status Close();
  bool IsOpen() const;
  int64_t PicturesWritten() const;
  // The last failure as text, for the log.
  const std::string& Error() const;

private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace UMC
