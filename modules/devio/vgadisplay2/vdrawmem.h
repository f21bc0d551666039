// CVDrawMEM: the memory renderer. It needs no display: it converts each
// frame into a 32-bit picture of its own that callers read back (head-less
// play, tests, grabs), and paces like the raster renderer.
#pragma once

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <vector>

#include "vdraw.h"

class CVDrawMEM : public CVDraw {
 public:
  explicit CVDrawMEM(IVDrawHost* owner);

  int32_t Open(uint32_t flags, XJQVIDEO* v) override;
  int32_t SetVideo(const XJQVIDEO* v) override;
  int32_t GetVideo(XJQVIDEO* out) override;
  bool GetDrawDC(VDrawDC*) override { return false; }
  bool ReleaseDrawDC(VDrawDC*) override { return false; }
  uint32_t GetMaxRate() override;
  int32_t DrawFrame(DFRAME** frame, uint32_t flags) override;
  int32_t Present(int32_t field, uint32_t* targetMs, int32_t* blitMs) override;
  int32_t Close() override { return 0; }

  // A copy of the picture last drawn (32-bit BGRA, top-down) and the number
  // of the frame it came from; false before any frame.
  bool CopyPicture(std::vector<uint8_t>* out, int32_t* width, int32_t* height, int32_t* frameNumber);
  // Frames drawn and presents made since the renderer was opened.
  uint64_t framesDrawn() const { return m_drawn; }
  uint64_t presents() const { return m_presents; }

 private:
  std::mutex m_lock; // the picture is read on the caller's thread
  std::vector<uint8_t> m_picture;
  bool m_havePicture = false;
  int32_t m_frameNumber = -1;
  std::atomic<uint64_t> m_drawn{0}, m_presents{0};
};
