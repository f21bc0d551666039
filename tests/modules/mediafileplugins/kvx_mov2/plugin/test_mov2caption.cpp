// 608 caption tracks: ffmpeg's movie made from an SCC file, read through
// the host (each frame's caption area against ffmpeg's demux of the
// track), and copied with mfcopy (ffmpeg's demux of the copy equal to the
// source's, read back here the same).
#include <unistd.h>

#include <map>

#include "plugin_test_util.h"

namespace {

using Captions = std::map<uint32_t, std::vector<uint8_t>>;

// mfcopy, built beside this test.
std::string mfcopyPath()
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "mfcopy";
  self[n] = 0;
  const std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "mfcopy";
}

int hexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// ffmpeg's demux of the first subtitle track: each packet's field-1 pairs
// (its 0xFC triplets) by the frame its time falls on; padding-only packets
// carry no caption.
Captions ffmpegCaptions(const std::string& file, double fps)
{
  Captions out;
  const std::string text = pt::runText("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,data "
                                       "-show_data -of default=nw=1 '" + file + "'");
  std::istringstream in(text);
  double pts = -1;
  std::vector<uint8_t> bytes;
  auto flush = [&] {
    std::vector<uint8_t> pairs;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
      if (bytes[i] == 0xFC && !(bytes[i + 1] == 0x80 && bytes[i + 2] == 0x80)) {
        pairs.push_back(bytes[i + 1]);
        pairs.push_back(bytes[i + 2]);
      }
    if (pts >= 0 && !pairs.empty()) {
      auto& v = out[uint32_t(pts * fps + 0.5)];
      v.insert(v.end(), pairs.begin(), pairs.end());
    }
    bytes.clear();
  };
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("pts_time=", 0) == 0) {
      flush();
      pts = atof(l.c_str() + 9);
      continue;
    }
    // Hex dump lines: "00000000: fc94 20fc ...  ascii".
    const size_t colon = l.find(": ");
    if (colon != 8) continue;
    const std::string hex = l.substr(colon + 2, 40);
    int hi = -1;
    for (char c : hex) {
      const int v = hexValue(c);
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        bytes.push_back(uint8_t(hi * 16 + v));
        hi = -1;
      }
    }
  }
  flush();
  return out;
}

// The caption areas of every frame read through the host.
Captions hostCaptions(const std::string& file, uint32_t* frames)
{
  Captions out;
  pt::OpenedFile f(file);
  if (!f.h) return out;
  *frames = f.vid.length;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < f.vid.length; ++i) {
    const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    // A record left with another frame's captions is cleared by the read.
    r.rec.captionFlags = 0x100;
    r.rec.captionLength = 2;
    if (mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr) != 0) break;
    if (r.rec.captionLength) {
      EXPECT_EQ(r.rec.captionFlags & 0x300u, 0x100u) << "frame " << i;
      out[i].assign(r.rec.caption, r.rec.caption + std::min<uint32_t>(r.rec.captionLength, sizeof r.rec.caption));
    }
  }
  return out;
}

TEST(Mov2Captions, Captions608ReachEachFrameAndSurviveACopy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string scc = dir.file("captions.scc"), src = dir.file("src.mov"), copy = dir.file("copy.mov");
  ASSERT_TRUE(pt::writeFile(scc, "Scenario_V1.0\n\n"
                                 "00:00:00:05\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c cf80 942c 942c 942f 942f\n\n"
                                 "00:00:01:10\t9420 9420 9470 9470 d9c5 d380 942f 942f\n\n"
                                 "00:00:02:20\t942c 942c\n"));
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -i '" + scc +
                    "' -t 3.5 -map 0:v -map 1 -c:v prores_ks -profile:v 3 -c:s copy -y '" + src + "'"),
            0);
  const double fps = 30000.0 / 1001.0;
  const Captions want = ffmpegCaptions(src, fps);
  ASSERT_GE(want.size(), 2u);
  EXPECT_EQ(want.begin()->first, 5u);
  uint32_t frames = 0;
  EXPECT_EQ(hostCaptions(src, &frames), want);
  ASSERT_GT(frames, 90u);

  // A decoded read carries the frame's captions too.
  {
    pt::OpenedFile f(src);
    ASSERT_NE(f.h, nullptr);
    const uint32_t bytes = mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
    pt::RawFrame r(bytes);
    ASSERT_EQ(mfReadFrameUnc(&f.h, 5, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
    ASSERT_EQ(r.rec.captionLength, want.at(5).size());
    EXPECT_EQ(memcmp(r.rec.caption, want.at(5).data(), r.rec.captionLength), 0);
    ASSERT_EQ(mfReadFrameUnc(&f.h, 6, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
    EXPECT_EQ(r.rec.captionLength, 0u);
  }

  ASSERT_EQ(pt::run(mfcopyPath() + " -p '" + src + "' '" + copy + "' 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i '" + copy + "' 2>&1"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams s:0 -show_entries stream=codec_tag_string -of csv=p=0 '" +
                        copy + "'"),
            "c608\n");
  EXPECT_EQ(ffmpegCaptions(copy, fps), want);
  uint32_t copied = 0;
  EXPECT_EQ(hostCaptions(copy, &copied), want);
  EXPECT_EQ(copied, frames);
}

} // namespace
