// Internal: the FFmpeg pieces shared by the codec instances and the stream
// decoder.
#pragma once

#include <stdint.h>

#include <vector>

#include "ffcalls.h"

namespace codecinfo {

// FFmpeg's own messages below errors are not wanted in a host's output;
// called before the first codec is made.
void QuietFfmpeg();
// Codec of a compression code; AV_CODEC_ID_NONE when none here.
AVCodecID CodecIdOf(uint32_t code);
// Whether a decoder of the code needs every frame in order (long GOP).
bool IsSequentialCode(uint32_t code);
// Whether the code is an intra-only H.264 profile (AVC-Intra).
bool IsIntraH264(uint32_t code);
// Row pitch of an output layout; 0 for an unknown colour space.
uint32_t PitchOf(uint32_t colorSpace, int32_t width);
bool KnownColorSpace(uint32_t colorSpace);
// The full-range ("J") formats, whose pictures ToPacked brings into video
// range, as ffmpeg's own conversion to the packed layouts does.
bool NarrowsRange(AVPixelFormat format);
// The format libavcodec gives a full-range stream of this code, luma depth
// and chroma format in when that is one of them; AV_PIX_FMT_NONE otherwise.
AVPixelFormat FullRangeFormat(uint32_t code, int32_t bitDepth, int32_t chromaFormat);
// Bytes of a whole picture of a layout (the packed ones: pitch x height;
// NV12: the luma plane and the half-height interleaved chroma plane).
uint64_t PictureBytesOf(uint32_t colorSpace, int32_t width, int32_t height);
// Rows [r0, r1) of an 8-bit planar 4:2:2 picture into UYVY rows (pitch
// bytes apart); false for any other picture format.
bool PackUyvyRows(const AVFrame* frame, int r0, int r1, uint8_t* out, uint32_t pitch);

// NAL units of a start-code stream, each with a 4-byte big-endian length.
std::vector<uint8_t> LengthPrefixedNals(const uint8_t* data, int size);
// An 'avcC' box (32-bit size, "avcC", the decoder configuration record)
// from the start-code parameter sets an H.264 encoder gives; empty without
// an SPS and a PPS.
std::vector<uint8_t> AvcConfigurationBox(const uint8_t* data, int size);

// Most rows of 4:2:0 chroma a UYVY row's chroma is filtered from.
constexpr int kChromaTaps = 8;

// Writes decoded pictures into the packed layouts and reads packed pictures
// into encoder frames, keeping its scaler and scratch between calls.
class PictureConverter {
public:
  PictureConverter() = default;
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;
  ~PictureConverter();

  // frame -> out (pitch PitchOf(colorSpace, width)). false when the layout
  // is unknown or the scaler cannot be made.
  bool ToPacked(const AVFrame* frame, uint32_t colorSpace, uint8_t* out);
  // Whether the decoder feeding it runs frame threads (then 4:2:2 pictures
  // are repacked on the caller's thread alone).
  void DecoderThreads(bool frameThreads);
  // packed (colorSpace, width x height) -> frame, whose format, width and
  // height are set and whose buffers are allocated.
  bool FromPacked(const uint8_t* in, uint32_t colorSpace, int32_t width, int32_t height, AVFrame* frame);

private:
  // frame -> dst planes through the scaler, in bands of rows on the shared
  // pool (one scaler per participant) for large frames.
  bool scale(const AVFrame* frame, AVPixelFormat dstFmt, uint8_t* const dst[4], const int dstStride[4], size_t dstBytes);

  // 8-bit 4:2:0 -> UYVY (pitch bytes a row) with only the chroma scaled.
  bool chroma420ToUyvy(const AVFrame* frame, uint8_t* out, uint32_t pitch);
  // The scaler's vertical chroma filter for w x h 4:2:0 -> UYVY, read from
  // it and checked against its UYVY writer once a geometry; false when it
  // is not reproduced (then the scaler does the pictures).
  bool chromaTaps(int w, int h);

  // Vertical chroma filter of the last geometry: for each UYVY row its
  // first chroma row, tap count and coefficients (kChromaTaps a row).
  struct ChromaFilter {
    int w = 0, h = 0;
    bool ok = false;
    std::vector<int> first, taps;
    std::vector<int16_t> coef;
  } m_chroma;
  std::vector<uint8_t> m_chromaRows; // per pool participant: a U and a V row

  int m_packThreads = 4; // repacking threads for 4:2:2 -> UYVY
  SwsContext* m_sws{};
  std::vector<SwsContext*> m_bandSws; // per pool participant
  std::vector<uint16_t> m_planes; // 4:2:2 10-bit planes for v210
};

} // namespace codecinfo
