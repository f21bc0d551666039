// Helpers of the scope engine tests: frames holding given bytes, a video
// format record, a command block of any size, and waits on the engine's
// work counter instead of sleeps.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <functional>
#include <memory>
#include <vector>

#include "fakeboard.h"
#include "framemem.h"
#include "mediacmd.h"
#include "wavevector.h"
#include "../../../support/filebytes.h"

namespace scopetest {

using Bytes = std::vector<uint8_t>;

// A whole file (empty when it cannot be read).
inline Bytes readAll(const std::string& p) { return lumrixtest::fileBytes<Bytes>(p); }

inline DFRAME* frameOf(const void* bytes, uint32_t n)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, n ? n : 1, DFRAME_RECORD_SIZE, &f) != 0 || !f) return nullptr;
  memset(f->link, 0, sizeof(f->link));
  f->flags = DFRAME_F_VALID;
  if (bytes && n) memcpy(f->data, bytes, n);
  f->length = n;
  return f;
}

inline void freeFrame(DFRAME* f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
}

inline XJQVIDEO videoFormat(int32_t w, int32_t h, uint32_t compression, uint16_t bits, uint32_t pitch)
{
  XJQVIDEO v;
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  v.bmi.bitCount = bits;
  v.bmi.compression = compression;
  v.bytesPerLine = pitch;
  return v;
}

// A command block with room for `data` bytes of data area.
struct Cmd {
  explicit Cmd(uint32_t dataBytes = MEDIACMD_STD_DATA)
      : bytes(offsetof(MEDIACMD, data) + std::max<uint32_t>(dataBytes, MEDIACMD_STD_DATA), 0)
  {
    c()->marker = MEDIACMD_MARKER;
    c()->size = uint32_t(offsetof(MEDIACMD, data) + dataBytes);
    c()->channel = -1;
  }
  MEDIACMD* c() { return reinterpret_cast<MEDIACMD*>(bytes.data()); }
  MEDIACMD* operator->() { return c(); }
  std::vector<uint8_t> bytes;
};

inline Cmd item(int32_t command, int32_t item, int32_t slot, uint32_t flags = 0, int32_t value = 0)
{
  Cmd m;
  m->command = command;
  m->item = item;
  m->dataMask = uint32_t(slot);
  m->flags = flags;
  m->value = value;
  return m;
}

// Waits until pred holds, letting the engine's workers run; bounded so a
// fault fails the test instead of hanging it.
inline bool waitFor(CWaveVector& e, const std::function<bool()>& pred, int seconds = 60)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    e.WaitForWork(200);
  }
  return true;
}

// Scope engine cases on ffmpeg-made pictures and sound: the store in a
// scratch folder, the real devio services, ffmpeg at hand.
class FfmpegScopeTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  }
  std::string path(const std::string& n) const { return m_dir + "/" + n; }
  void ff(const std::string& args) const
  {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

} // namespace scopetest
