// Stands in for the video decoders of Intel's IPP media samples: MPEG-1/2,
// MPEG-4 and H.264 samples of a splitter track decoded by libavcodec on the
// codec's own threads and packed straight into the caller's UYVY (4:2:2,
// "yuv2" order U Y V Y) picture, with the GOP timecode of MPEG-2 streams.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "umc_data_reader.h"
#include "umc_splitter.h"

namespace UMC {

struct VideoTimecode {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool drop = false;
  bool valid = false;
};

// The cc_data triplets of one coded picture's bytes (MPEG-2 user data, or
// H.264 SEI with its emulation prevention removed) appended to `triplets`;
// every count and length is bounded by the bytes there are. The active
// format of AFD user data into *afd when found.
void ScanPictureCaptions(const uint8_t* data, size_t size, bool h264, std::vector<uint8_t>* triplets, int* afd);

class VideoDecoder {
public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // threads 0: as many as the machine has.
  Status Init(const SplitterTrack& track, int threads = 0);
  void Close();
  // Forgets pictures under way (after a reposition of the splitter).
  void Reset();
  // Hands one sample in (null at the end to drain); then a picture, when
  // one is ready, goes into `uyvy` (pitch bytes a row, at least width x 2)
  // and gives UMC_OK; UMC_ERR_NOT_ENOUGH_DATA when the decoder wants more;
  // UMC_ERR_END_OF_STREAM when drained. *index: the `index` of the sample
  // the picture came from (-1 when it had none).
  Status GetFrame(const MediaData* in, uint8_t* uyvy, int pitch, double* time = nullptr, int64_t* index = nullptr);
  // Pictures are scaled to this width (0: their own), as a half-width
  // picture shown on a full-width raster.
  void SetOutputWidth(int width);
  // The timecode of the latest picture's group of pictures, when it had one.
  VideoTimecode LastTimecode() const;
  // The caption data (CEA-708 cc_data triplets: marker and type byte, two
  // data bytes) carried by the latest picture, in the stream's order: from
  // MPEG-2 user data ("GA94", type 3) or H.264 SEI (ATSC A/53 registered
  // user data). Empty when it carried none.
  const std::vector<uint8_t>& LastCaptions() const;
  // Captions taken in the order their samples came (a B picture's behind
  // the anchor before it) rather than with their own pictures: for streams
  // whose time stamps cannot be trusted. Off by default.
  void SetCaptionsInDecodeOrder(bool on);
  // Active format of the latest picture's AFD user data, -1 when none.
  int LastActiveFormat() const;
  int Width() const;
  int Height() const;

private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace UMC
