// The engine on a clip whose plug-in hands out only stored compressed
// frames (an MPEG-2 GXF with B pictures in open GOPs): the host decodes
// them, and what the display shows after each seek carries the number of
// the frame sought.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "../engineenv.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "madeonce.h"
#include "numberedclip.h"
#include "toolrun.h"

using lumrixtest::Shown;
using lumrixtest::waitFor;
using lumrixtest::widen;

namespace {

// Ten columns of 72 pixels across the 720 of the picture.
constexpr int kBits = 10, kW = 720, kH = 576, kThumbW = 40;

class StoredPictures : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = pe_env::freshConfig("pe-stored");
    ASSERT_FALSE(m_dir.empty());
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    if (!pe_env::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }
  Shown look() { return lumrixtest::lookShown(m_engine, m_turn, {kBits, kThumbW}); }
  void expectDrawn(int32_t n)
  {
    Shown s;
    ASSERT_TRUE(waitFor([&] {
      s = look();
      return s.frame == n;
    })) << "frame " << n << " is never shown (last " << s.frame << ")";
    EXPECT_EQ(s.drawn, n) << "the picture of frame " << n << " shows another number";
  }
  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
  int m_turn = 0;
};

TEST_F(StoredPictures, SeeksInAnMpeg2GxfShowTheFrameSought)
{
  if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is missing";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=black:size=" + std::to_string(kW) + "x" +
                          std::to_string(kH) + ":rate=25 -frames:v 48 -vf \"format=yuv420p,geq=lum='" +
                          lumrixtest::numberedLuma(kW / kBits, kH / 2) +
                          "':cb=128:cr=128\" -c:v mpeg2video -g 12 -bf 2 -b:v 8M -threads 1 -fflags +bitexact -f gxf ";
  const std::string clip = lumrixtest::madeOnce(cmd, ".gxf", [&](const std::string& p) {
    return system((cmd + "'" + p + "'").c_str()) == 0;
  });
  ASSERT_FALSE(clip.empty()) << "ffmpeg failed: " << cmd;
  ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
  ASSERT_NE(m_engine, nullptr);
  ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
  look();
  KVPreview_Seek(m_engine, 0);
  expectDrawn(0);
  // Forwards, backwards, into the leading B pictures of open GOPs, the end.
  for (int32_t n : {5, 13, 10, 11, 47, 22, 1, 36, 35, 24}) {
    SCOPED_TRACE(n);
    KVPreview_Seek(m_engine, n);
    expectDrawn(n);
  }
}

} // namespace
