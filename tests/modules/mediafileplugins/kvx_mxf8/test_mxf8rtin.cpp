// The real-time index beside a written file (WriteRUZuvorFile 1): one
// entry a picture, at the picture's bytes in the file (ffprobe's packet
// position plus key and length) with its size, for constant-size and
// long-GOP pictures, and one a frame on a track of each sound element the
// same way (the 29.97 and 59.94 cadences included), every entry with its
// frame's packed timecodes; none without the setting.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../index_test_util.h"
#include "../plugin_test_util.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "mxf8util.h"
#include "rtinutil.h"
#include "tcconv.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::lines;
using mxf8test::indexEntries;
using mxf8test::packetsOf;
using mxf8test::tool;

// A store of the test's own holding WriteRUZuvorFile (and, asked for, a
// sound track a channel whatever the host asks).
class IndexStore : public mxf8test::ScratchStore {
public:
  explicit IndexStore(uint32_t on, bool monoTracks = false) : ScratchStore("mxf8rtin")
  {
    set("Brantor\\Advanced", "WriteRUZuvorFile", on);
    if (monoTracks) {
      set("Brantor\\PlugIns\\KVMXFOP1a", "OverrideAudio", 1);
      set("Brantor\\PlugIns\\KVMXFOP1a", "EnableMono", 1);
    }
  }
};

struct RtinRow {
  const char* name;
  const char* make; // ffmpeg's output options of the source
  const char* source;
  int frames;
  const char* rate;
  int channels;     // 24-bit PCM of the source, 0 for none
  bool mono;        // a sound track a channel, else one of them all
  const char* timecode; // the source's, "" for none
  uint32_t tcType;      // how the index packs it
};

const RtinRow kRows[] = {
    {"dv25", "-s 720x576 -c:v dvvideo -pix_fmt yuv420p", "src.mov", 12, "25", 0, false, "", 8},
    {"mpeg2_long_gop", "-s 1920x1080 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2", "src.mxf", 30, "25", 0,
     false, "", 8},
    {"dv25_2997_four_mono", "-s 720x480 -c:v dvvideo -pix_fmt yuv411p", "src.mov", 10, "30000/1001", 4, true,
     "01:00:00;00", 4},
    {"dv25_2997_four_in_one", "-s 720x480 -c:v dvvideo -pix_fmt yuv411p", "src.mov", 10, "30000/1001", 4, false,
     "01:00:00;00", 4},
    {"mpeg2_long_gop_pair", "-s 1920x1080 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2", "src.mov", 15, "25",
     2, false, "10:00:00:00", 8},
    {"mpeg2_720p5994_two_mono", "-s 1280x720 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2", "src.mov", 15,
     "60000/1001", 2, true, "01:00:00;00", 32},
};

void PrintTo(const RtinRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Rtin : public ::testing::TestWithParam<RtinRow> {};

struct RtinEntry {
  uint32_t tc1 = 0, tc2 = 0, flags = 0;
};

RtinEntry entryOf(RuZuvorFile* index, uint32_t track, uint32_t entry)
{
  uint64_t offset = 0, size = 0, pts = 0;
  uint32_t a, b, c, d;
  uint16_t e;
  RtinEntry out;
  EXPECT_EQ(ruZuvorReadEntry(index, track, entry, &offset, &size, &out.tc1, &a, &out.flags, &b, &c, &out.tc2, &d, &e,
                             &pts),
            0)
      << "track " << track << " entry " << entry;
  return out;
}

TEST_P(Mxf8Rtin, EveryPictureIsIndexedAtItsBytes)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const RtinRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/" + r.source, out = dir.path() + "/out.mxf";
  const std::string sound = r.channels ? " -f lavfi -i sine=r=48000 -ac " + std::to_string(r.channels) +
                                            " -c:a pcm_s24le"
                                      : std::string();
  const std::string tc = *r.timecode ? std::string(" -timecode '") + r.timecode + "'" : std::string();
  run("ffmpeg -v error -y -f lavfi -i testsrc=r=" + std::string(r.rate) + ":d=5" + sound + " -frames:v " +
      std::to_string(r.frames) + " -t " + std::to_string(r.frames / 25.0) + " " + r.make + tc + " '" + src + "'");
  {
    IndexStore store(1, r.mono);
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  }
  const int soundTracks = !r.channels ? 0 : r.mono ? r.channels : 1;
  const int streams = 1 + soundTracks;
  const auto packets = packetsOf(out, "v", streams);
  ASSERT_EQ(packets[0].size(), size_t(r.frames));
  const auto soundPackets = packetsOf(out, "a", streams);
  RuZuvorFile* index = ruZuvorOpen((dir.path() + "/out.rtin").c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  for (int track = 0; track < streams; ++track) {
    const auto& want = track ? soundPackets[size_t(track)] : packets[0];
    ASSERT_EQ(want.size(), size_t(r.frames)) << "track " << track;
    EXPECT_EQ(indexEntries(index, uint32_t(track), want.size()), want) << "track " << track;
  }
  // Timecodes: each picture's packed from ffprobe's first, its type in the
  // flags' low byte; each sound entry carries its frame's picture's, and
  // only one track of every channel its picture-kind bits.
  const std::string first =
      run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'");
  uint32_t start = 0;
  if (*r.timecode) {
    EXPECT_EQ(first, r.timecode);
    ASSERT_NE(tcconvTextToFrames(first.c_str(), TCCONV_FMT_TEXT | r.tcType, &start), TCCONV_ERROR);
  }
  for (uint32_t k = 0; k < uint32_t(r.frames); ++k) {
    const RtinEntry pic = entryOf(index, 0, k);
    EXPECT_EQ(pic.tc1, tcconvFramesToBcd(start + k, r.tcType)) << "frame " << k;
    EXPECT_EQ(pic.flags & 0xFF, r.tcType) << "frame " << k;
    for (int track = 1; track < streams; ++track) {
      const RtinEntry snd = entryOf(index, uint32_t(track), k);
      EXPECT_EQ(snd.tc1, pic.tc1) << "track " << track << " frame " << k;
      EXPECT_EQ(snd.tc2, pic.tc2) << "track " << track << " frame " << k;
      const uint32_t kinds = soundTracks == 1 && r.channels > 2 ? 0xB0000000u : 0;
      EXPECT_EQ(snd.flags, (pic.flags & (0x00C000FFu | kinds))) << "track " << track << " frame " << k;
    }
  }
  XJQWAVEFORMAT wf{};
  uint32_t scale = 0, rate = 0, type = 0;
  char name[4096];
  if (soundTracks) {
    // The first sound track follows the picture's.
    ASSERT_EQ(ruZuvorGetAudioTrack(index, 0, &wf, &scale, &rate, name, &type), 1);
    EXPECT_EQ(wf.channels * soundTracks, r.channels);
    EXPECT_EQ(wf.bitsPerSample, 24);
    EXPECT_EQ(wf.blockAlign, 3 * wf.channels);
    EXPECT_EQ(type, 172u);
  }
  EXPECT_LT(ruZuvorGetAudioTrack(index, uint32_t(soundTracks), &wf, &scale, &rate, name, &type), 0);
  ruZuvorClose(index);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Mxf8Rtin, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RtinRow>& i) { return std::string(i.param.name); });

// The index played by the real-time index reader: an OP1a recording of
// four mono channels at 29.97 (drop-frame timecode) opens as an OP1a clip
// of ffprobe's length and start timecode; its stored pictures are
// ffmpeg's stream copy of the MXF file, its pairs ffmpeg's samples, the
// sound in step by the entries' timecodes.
TEST(Mxf8RtinPlayed, TheIndexReaderPlaysTheRecording)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/rec.mxf", rtin = dir.path() + "/rec.rtin";
  run("ffmpeg -v error -y -f lavfi -i testsrc=r=30000/1001:d=5 -f lavfi -i 'aevalsrc=exprs=0.5*sin(2*PI*300*t)|"
      "0.5*sin(2*PI*410*t)|0.5*sin(2*PI*520*t)|0.5*sin(2*PI*630*t):s=48000:d=2' -map 0:v -map 1:a -frames:v 30 -t "
      "1.001 -s 720x480 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s24le -timecode '01:00:00;00' '" + src + "'");
  {
    IndexStore store(1, true);
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  }
  pt::OpenedFile f(rtin);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.fileType, 172u);
  EXPECT_EQ(f.vid.length, 30u);
  MEDIACMD c = pt::command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4097);
  EXPECT_EQ(mfSetMode(&f.h, &c), 1u);
  char text[16] = {};
  tcconvFramesToText(uint32_t(c.start), TCCONV_FMT_TEXT | TCCONV_TYPE_2997DF, text);
  EXPECT_EQ(std::string(text), run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'"));
  EXPECT_EQ(pt::ourMd5s(rtin), mxf8test::packetMd5s(out));
  for (int pair = 0; pair < 2; ++pair) {
    const std::string ours =
        lumrixtest::runBytes("'" + tool("mfreadall") + "' -a " + std::to_string(pair) + " '" + rtin + "' 2>/dev/null");
    const std::string theirs = lumrixtest::runBytes(
        "ffmpeg -v error -i '" + out + "' -filter_complex '[0:a:" + std::to_string(2 * pair) + "][0:a:" +
        std::to_string(2 * pair + 1) + "]amerge=inputs=2' -c:a pcm_s32le -f s32le -");
    ASSERT_FALSE(ours.empty()) << "pair " << pair;
    EXPECT_TRUE(ours == theirs) << "pair " << pair << ": " << ours.size() << " bytes, ffmpeg's " << theirs.size();
  }
}

TEST(Mxf8RtinOff, NoIndexWithoutTheSetting)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p '" + src + "'");
  IndexStore store(0);
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  EXPECT_NE(access((dir.path() + "/out.rtin").c_str(), F_OK), 0);
  EXPECT_EQ(access(out.c_str(), F_OK), 0);
}

} // namespace
