// A clip read through the host as a player reads it: each stored picture in
// order, each followed by its sound as pairs of 32-bit samples.
#ifndef BENCHHOST_H
#define BENCHHOST_H

#include "clipcore.h"
#include "dframe.h"
#include "kvos.h"

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

namespace benchhost {

class Clip
{
 public:
  explicit Clip(const std::string& path)
      : h_(mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0))
  {
    if (!h_) return;
    mfGetFileInfo(&h_, 3, nullptr, &vid_, &aud_, nullptr);
    // Room for the largest frame the size query answers; grown on demand.
    buf_.resize(std::max(vid_.suggestedBufferSize, mfReadFrame(&h_, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr)));
    perFrame_ = aud_.wfx.samplesPerSec * vid_.scale / (vid_.rate ? vid_.rate : 1);
    pcm_.resize(size_t(perFrame_ + 16) * 8);
  }
  ~Clip()
  {
    if (h_) mfClose(&h_);
  }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  bool open() const { return h_ != nullptr; }

  // Reads every frame with `pairs` sound pairs; adds to *frames and *bytes.
  // Returns nullptr, or what failed.
  const char* readAll(uint32_t pairs, uint64_t* frames, uint64_t* bytes)
  {
    DFRAME rec{}, snd{};
    rec.version = snd.version = DFRAME_VERSION;
    snd.data = pcm_.data();
    snd.capacity = uint32_t(pcm_.size());
    for (uint32_t i = 0; i < vid_.length; ++i) {
      const uint32_t need = mfReadFrame(&h_, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      if (need > buf_.size()) buf_.resize(need);
      rec.data = buf_.data();
      rec.capacity = uint32_t(buf_.size());
      if (mfReadFrame(&h_, i, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0) return "read failed";
      *bytes += rec.length;
      for (uint32_t pair = 0; pair < pairs; ++pair) {
        if (mfReadFrame(&h_, i * perFrame_, perFrame_, 3u << (2 * pair), MF_READ_AUDIO, &snd, nullptr) != 0)
          return "sound read failed";
        *bytes += snd.length;
      }
      ++*frames;
    }
    return nullptr;
  }

 private:
  MFHANDLE h_;
  XJQVIDEO vid_{};
  XJQAUDIO aud_{};
  uint32_t perFrame_ = 0;
  std::vector<uint8_t> buf_, pcm_;
};

}  // namespace benchhost

#endif
