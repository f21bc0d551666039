// The OP1a MXF writer through the host: mfcopy of an ffmpeg-made clip into
// type 172, the copy checked with ffprobe, ffmpeg, mediainfo and the MXF
// reader plug-in against the source.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::ourPacketMd5s;
using mxf8test::packetMd5s;
using mxf8test::tool;

constexpr int kWidth = 720, kHeight = 576, kFrames = 110;

class Mxf8Copy : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_dir = new pt::TempDir();
    s_src = s_dir->path() + "/src.mov";
    s_out = s_dir->path() + "/out.mxf";
    if (!lumrixtest::haveTool("ffmpeg")) return;
    // 8-bit 4:2:2 pictures and two channels of 24-bit sound, each its own tone.
    run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=4.4 -f lavfi -i sine=f=440:r=48000:d=4.4 "
        "-f lavfi -i sine=f=1000:r=48000:d=4.4 -filter_complex '[1][2]amerge=inputs=2[a]' -map 0:v -map '[a]' "
        "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le -timecode 10:00:00:00 '" + s_src + "'");
    // Interleaved, as a recorder hands them over: each picture, then its sound.
    s_status = system(("'" + tool("mfcopy") + "' -i '" + s_src + "' '" + s_out + "' 172 2>/dev/null").c_str());
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
    ASSERT_EQ(s_status, 0) << "mfcopy failed";
  }
  static pt::TempDir* s_dir;
  static std::string s_src, s_out;
  static int s_status;
};

pt::TempDir* Mxf8Copy::s_dir = nullptr;
std::string Mxf8Copy::s_src, Mxf8Copy::s_out;
int Mxf8Copy::s_status = -1;

TEST_F(Mxf8Copy, FfprobeReadsItWithoutAWord)
{
  EXPECT_EQ(run("ffprobe -v error '" + s_out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,pix_fmt,width,height -of csv=p=0 '" +
                s_out + "'"),
            "rawvideo,720,576,uyvy422");
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels,sample_rate,bits_per_sample "
                "-of csv=p=0 '" + s_out + "'"),
            "pcm_s24le,48000,2,24");
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + s_out + "'"), "10:00:00:00");
}

TEST_F(Mxf8Copy, PicturesAndSoundEqualTheSource)
{
  const std::vector<std::string> src = packetMd5s(s_src), out = packetMd5s(s_out);
  ASSERT_EQ(src.size(), size_t(kFrames));
  EXPECT_EQ(out, src);
  const std::string a = runBytes("ffmpeg -v error -i '" + s_src + "' -map 0:a -f s24le -");
  const std::string b = runBytes("ffmpeg -v error -i '" + s_out + "' -map 0:a -f s24le -");
  ASSERT_EQ(a.size(), size_t(kFrames) * 1920 * 2 * 3);
  EXPECT_TRUE(a == b) << "sound differs";
  // Each channel on its own (the tones differ, so a swap shows).
  for (int c = 0; c < 2; ++c) {
    const std::string pan = " -af 'pan=mono|c0=c" + std::to_string(c) + "' -c:a pcm_s24le -f s24le -";
    const std::string want = runBytes("ffmpeg -v error -i '" + s_src + "' -map 0:a" + pan);
    ASSERT_EQ(want.size(), a.size() / 2);
    EXPECT_TRUE(want == runBytes("ffmpeg -v error -i '" + s_out + "' -map 0:a" + pan)) << "channel " << c + 1;
  }
}

TEST_F(Mxf8Copy, MediainfoSaysOp1aClosedComplete)
{
  // (GStreamer refuses the standard 625-line 2vuy descriptor: see below.)
  mxf8test::expectDescribedAsWritten(s_out, {"YUV", "Progressive", 2, "10:00:00:00", false});
  const std::string info = run("mediainfo '" + s_out + "'");
  EXPECT_NE(info.find("OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  EXPECT_NE(info.find("10:00:00:00"), std::string::npos) << info;
  EXPECT_NE(info.find("Frame (BWF)"), std::string::npos) << info;
}

TEST_F(Mxf8Copy, ConstantSizeEssenceAndExactSeek)
{
  std::istringstream in(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + s_out + "'"));
  std::vector<long long> pos;
  for (std::string l; std::getline(in, l);) pos.push_back(atoll(l.c_str()));
  ASSERT_EQ(pos.size(), size_t(kFrames));
  EXPECT_EQ(pos[0], 0xA000); // the first content package, its picture element first
  const long long step = 20 + kWidth * kHeight * 2 + 20 + 1920 * 2 * 3;
  for (size_t i = 1; i < pos.size(); ++i) ASSERT_EQ(pos[i] - pos[i - 1], step) << i;
  const std::string at100 = runBytes("ffmpeg -v error -ss 4 -i '" + s_out + "' -frames:v 1 -f rawvideo -");
  const std::string want = runBytes("ffmpeg -v error -i '" + s_src + "' -vf 'select=eq(n\\,100)' -frames:v 1 -f rawvideo -");
  ASSERT_EQ(want.size(), size_t(kWidth) * kHeight * 2);
  EXPECT_TRUE(at100 == want) << "ffmpeg -ss 4 does not land on frame 100";
}

TEST_F(Mxf8Copy, OurReaderGivesTheSameFramesSamplesAndTimecode)
{
  const std::vector<std::string> want = packetMd5s(s_src);
  EXPECT_EQ(ourPacketMd5s(s_out), want);
  // Sound as the reader hands it out: 24 bits in the top of 32.
  EXPECT_TRUE(runBytes("'" + tool("mfreadall") + "' -a all '" + s_out + "' 2>/dev/null") ==
              runBytes("ffmpeg -v error -i '" + s_src + "' -map 0:a -f s32le -"));

  MFHANDLE h = mfOpen(s_out.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO info;
  xjqInfoInit(&info);
  uint32_t vm = 0, am = 0;
  mfChannels(&h, &vm, &am, nullptr);
  ASSERT_EQ(mfGetFileInfo(&h, vm | am, &sys, &vid, &aud, &info), 0u);
  EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), 10 * 3600 * 25);
  EXPECT_EQ(vid.length, uint32_t(kFrames));
  EXPECT_EQ(aud.wfx.channels, 2);
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  mfClose(&h);
}

// The local items of the first header set with this key (octets 13 and 14
// of a 06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01 set key), by tag.
std::map<uint16_t, std::pair<size_t, std::string>> setItems(const std::string& file, uint8_t k13, uint8_t k14)
{
  std::map<uint16_t, std::pair<size_t, std::string>> items;
  const std::string key = std::string("\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x01\x01\x01\x01", 14) +
                          char(k13) + char(k14);
  const size_t at = file.find(key);
  if (at == std::string::npos || at > 0xA000) return items;
  size_t p = at + 16;
  const uint8_t l0 = uint8_t(file[p++]);
  size_t len = l0;
  if (l0 & 0x80) {
    len = 0;
    for (int n = l0 & 0x7f; n > 0; --n) len = len << 8 | uint8_t(file[p++]);
  }
  for (const size_t end = p + len; p + 4 <= end;) {
    const uint16_t tag = uint16_t(uint8_t(file[p]) << 8 | uint8_t(file[p + 1]));
    const size_t n = size_t(uint8_t(file[p + 2]) << 8 | uint8_t(file[p + 3]));
    items[tag] = {p + 4, file.substr(p + 4, n)};
    p += 4 + n;
  }
  return items;
}

uint32_t be32(const std::string& b)
{
  return b.size() < 4 ? 0xFFFFFFFFu
                      : uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 |
                            uint8_t(b[3]);
}

// The picture descriptor says 4:2:2 as SMPTE 377-1 counts it (luma samples
// per chroma sample: 2 across, 1 down), which ffmpeg and mediainfo read.
// GStreamer's mxfdemux (1.22) reads uncompressed Y'CbCr only under its own
// counting (1 across, none down) and only under the 525-line label, so it
// refuses the standard file; a copy changed in just those values shows that
// it takes everything else: partitions, index, elements, sound.
TEST_F(Mxf8Copy, PictureDescriptorIs422AndGstreamerTakesTheRest)
{
  LUMRIX_NEED_TOOLS("gst-launch-1.0");
  std::string file = lumrixtest::slurp(s_out);
  auto cdci = setItems(file, 0x28, 0x00);
  ASSERT_TRUE(cdci.count(0x3302) && cdci.count(0x3308)) << "no CDCI descriptor with subsampling";
  EXPECT_EQ(be32(cdci[0x3302].second), 2u);
  EXPECT_EQ(be32(cdci[0x3308].second), 1u);
  const std::string info = run("mediainfo '" + s_out + "'");
  EXPECT_NE(info.find("4:2:2"), std::string::npos) << info;

  const std::string adjusted = s_dir->path() + "/gst.mxf";
  for (auto [tag, value] : {std::pair<uint16_t, uint32_t>{0x3302, 1}, {0x3308, 0}})
    for (int b = 0; b < 4; ++b) file[cdci[tag].first + b] = char(value >> (24 - 8 * b));
  const std::string label("\x06\x0e\x2b\x34\x04\x01\x01\x01\x0d\x01\x03\x01\x02\x05\x01\x05", 16);
  for (size_t at = file.find(label); at != std::string::npos; at = file.find(label, at + 16)) {
    file[at + 14] = '\x7f';
    file[at + 15] = '\x01';
  }
  {
    FILE* f = fopen(adjusted.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
    fclose(f);
  }
  const std::string pics = s_dir->path() + "/gst.yuv", pcm = s_dir->path() + "/gst.pcm";
  const std::string out = run("timeout 120 gst-launch-1.0 filesrc location='" + adjusted + "' ! mxfdemux name=d d.track_2 ! "
                              "queue ! filesink location='" + pics + "' d.track_3 ! queue ! filesink location='" + pcm +
                              "' 2>&1");
  EXPECT_NE(out.find("Got EOS"), std::string::npos) << out;
  EXPECT_TRUE(lumrixtest::slurp(pics) == runBytes("ffmpeg -v error -i '" + s_src + "' -f rawvideo -"))
      << "GStreamer's pictures differ from the source's";
  EXPECT_TRUE(lumrixtest::slurp(pcm) == runBytes("ffmpeg -v error -i '" + s_src + "' -map 0:a -f s24le -"))
      << "GStreamer's sound differs from the source's";
}

// A write that fails (the file size limit: EFBIG) is reported, takes no
// more frames, and the file is closed at its last whole edit unit with the
// durations written: a complete file of the first frames.
TEST_F(Mxf8Copy, AFailedWriteLeavesACompleteShorterFile)
{
  LUMRIX_NEED_TOOLS("prlimit");
  const std::string cut = s_dir->path() + "/cut.mxf", log = s_dir->path() + "/cut.log";
  const int st = system(("prlimit --fsize=12000000 '" + tool("mfcopy") + "' -i -k '" + s_src + "' '" + cut + "' 172 2>'" +
                         log + "'").c_str());
  EXPECT_NE(st, 0);
  const std::string text = lumrixtest::slurp(log);
  EXPECT_NE(text.find("MXF Video Write failure"), std::string::npos) << text;
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  EXPECT_EQ(run("ffprobe -v error '" + cut + "' 2>&1"), "");
  const std::vector<std::string> src = packetMd5s(s_src), got = packetMd5s(cut);
  const size_t unit = 20 + kWidth * kHeight * 2 + 20 + 1920 * 2 * 3;
  ASSERT_EQ(got.size(), (12000000 - 0xA000) / unit); // every whole unit under the limit
  EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin()));
  const std::string pcm = runBytes("ffmpeg -v error -i '" + cut + "' -map 0:a -f s24le -");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + s_src + "' -map 0:a -f s24le -");
  ASSERT_EQ(pcm.size(), got.size() * 1920 * 2 * 3);
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0);
  const std::string info = run("mediainfo '" + cut + "'");
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // The header's durations: our reader counts the frames written.
  const std::string ours = run("'" + tool("mfreadall") + "' -q '" + cut + "' 2>/dev/null");
  EXPECT_NE(ours.find("frames: " + std::to_string(got.size()) + "\n"), std::string::npos) << ours;
}

// A full disk (a 12 MiB tmpfs of a mount namespace of the test's own:
// ENOSPC) is reported with the system's words and a failing exit; the file
// ends at its last whole unit, complete, with the source's first frames.
TEST_F(Mxf8Copy, AFullDiskLeavesACompleteShorterFile)
{
  LUMRIX_NEED_TOOLS("unshare");
  const std::string d = s_dir->path(), disk = d + "/disk", full = d + "/full.mxf", log = d + "/full.log";
  ASSERT_EQ(system(("mkdir -p '" + disk + "'").c_str()), 0);
  const std::string inside = "mount -t tmpfs -o size=12m none '" + disk + "' && { '" + tool("mfcopy") + "' -i -k '" +
                             s_src + "' '" + disk + "/full.mxf' 172 2>'" + log + "'; echo \\$? >'" + d +
                             "/full.status'; cp '" + disk + "/full.mxf' '" + full + "'; }";
  ASSERT_EQ(system(("unshare -rm sh -c \"" + inside + "\"").c_str()), 0);
  EXPECT_NE(lumrixtest::slurp(d + "/full.status"), "0\n");
  const std::string text = lumrixtest::slurp(log);
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  EXPECT_EQ(run("ffprobe -v error '" + full + "' 2>&1"), "");
  const std::vector<std::string> src = packetMd5s(s_src), got = packetMd5s(full);
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), src.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin()));
  EXPECT_EQ(ourPacketMd5s(full), got);
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=duration_ts -of csv=p=0 '" + full + "'"),
            std::to_string(got.size()));
  EXPECT_NE(run("mediainfo '" + full + "'").find("Closed / Complete"), std::string::npos);
}

// A source cut at 60% (a recording broken off): the copy holds the whole
// frames the reader finds, its durations count them, and it opens in
// ffprobe and our reader with the source's first frames and their sound.
TEST_F(Mxf8Copy, ACutSourceCopiesItsWholeFrames)
{
  const std::string cutSrc = s_dir->path() + "/cutsrc.mxf", copy = s_dir->path() + "/cutcopy.mxf";
  struct stat st;
  ASSERT_EQ(stat(s_out.c_str(), &st), 0);
  run("head -c " + std::to_string(st.st_size * 6 / 10) + " '" + s_out + "' > '" + cutSrc + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + cutSrc + "' '" + copy + "' 172 2>/dev/null").c_str()), 0);
  EXPECT_EQ(run("ffprobe -v error '" + copy + "' 2>&1"), "");
  const std::vector<std::string> src = packetMd5s(s_src), got = packetMd5s(copy);
  // The whole units before the cut (the header and fill take 0xA000).
  const size_t unit = 20 + kWidth * kHeight * 2 + 20 + 1920 * 2 * 3;
  EXPECT_EQ(got.size(), (size_t(st.st_size) * 6 / 10 - 0xA000) / unit);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin()));
  EXPECT_EQ(ourPacketMd5s(copy), got);
  // Our reader of the cut source took the sound track's duration (in
  // frames, of the whole recording) for its sample count: 110 samples.
  const std::string pcm = runBytes("ffmpeg -v error -i '" + copy + "' -map 0:a -f s24le -");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + s_src + "' -map 0:a -f s24le -");
  ASSERT_EQ(pcm.size(), got.size() * 1920 * 2 * 3);
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "sound differs";
  // The header's durations as written: ffprobe's and our reader's count.
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=duration_ts -of csv=p=0 '" + copy + "'"),
            std::to_string(got.size()));
  const std::string ours = run("'" + tool("mfreadall") + "' -q '" + copy + "' 2>/dev/null");
  EXPECT_NE(ours.find("frames: " + std::to_string(got.size()) + "\n"), std::string::npos) << ours;
  EXPECT_NE(run("mediainfo '" + copy + "'").find("Closed / Complete"), std::string::npos);
}

// A picture larger than its slot is refused and nothing of it is written;
// the frames around it stand.
TEST(Mxf8Write, PictureOverItsSlotIsRefused)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  pt::TempDir dir;
  const std::string path = dir.path() + "/slot.mxf";
  MFHANDLE h = mxf8test::openSmallPictureTarget(path, XJQ_FCC('2', 'v', 'u', 'y'), 16, 25, 1);
  ASSERT_TRUE(h);
  const uint32_t size = 64 * 48 * 2;
  std::vector<uint8_t> pic(size + 100);
  auto write = [&](uint8_t fill, uint32_t n) {
    memset(pic.data(), fill, pic.size());
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pic.data();
    rec.capacity = uint32_t(pic.size());
    rec.length = n;
    return mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  };
  EXPECT_EQ(write(0x10, size), 0u);
  EXPECT_EQ(write(0x20, size), 0u);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_NE(write(0x30, size + 1), 0u);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(write(0x40, size), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error '" + path + "' 2>&1"), "");
  const std::string frames = runBytes("ffmpeg -v error -i '" + path + "' -f rawvideo -");
  ASSERT_EQ(frames.size(), size_t(size) * 3);
  EXPECT_EQ(uint8_t(frames[0]), 0x10);
  EXPECT_EQ(uint8_t(frames[size]), 0x20);
  EXPECT_EQ(uint8_t(frames[2 * size]), 0x40);
}

// Writes that name impossible places or sizes are refused with an error,
// never read past their record, and leave the file whole.
TEST(Mxf8Write, HostileWritesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  pt::TempDir dir;
  const std::string path = dir.path() + "/hostile.mxf";
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 172);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 64;
  vid.bmi.height = 48;
  vid.bmi.bitCount = 16;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('2', 'v', 'u', 'y');
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  aud.wfx.formatTag = 1;
  aud.wfx.channels = 2;
  aud.wfx.samplesPerSec = 48000;
  aud.wfx.bitsPerSample = 24;
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfSetFileInfo(&h, 1 | 6, &sys, &vid, &aud, &info), 0u);
  std::vector<uint8_t> buf(64 * 48 * 2, 0x80);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = buf.data();
  rec.capacity = uint32_t(buf.size());
  rec.length = rec.capacity;
  EXPECT_NE(mfWriteFrame(&h, 4000000000u, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u); // far past the end
  EXPECT_EQ(mfWriteFrame(&h, 0, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
  rec.length = 16;
  EXPECT_NE(mfWriteFrame(&h, 0, 0x40000000u, 3, MF_READ_AUDIO, &rec, nullptr), 0u); // counts that wrap
  rec.length = 12;
  EXPECT_NE(mfWriteFrame(&h, 0, 2, 3, MF_READ_AUDIO, &rec, nullptr), 0u);           // 3 bytes a sample
  rec.length = 16;
  rec.length = 8;
  EXPECT_NE(mfWriteFrame(&h, 0, 1, 0x30, MF_READ_AUDIO, &rec, nullptr), 0u);        // channels 5 and 6
  rec.length = 16;
  EXPECT_NE(mfWriteFrame(&h, 4000000000u, 2, 3, MF_READ_AUDIO, &rec, nullptr), 0u); // far past the pictures
  rec.length = 1920 * 2 * 4;
  std::vector<uint8_t> pcm(rec.length, 0);
  rec.data = pcm.data();
  rec.capacity = rec.length;
  EXPECT_EQ(mfWriteFrame(&h, 0, 1920, 3, MF_READ_AUDIO, &rec, nullptr), 0u);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error '" + path + "' 2>&1"), "");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 100000);
  EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" +
                path + "'"),
            "1");
}

} // namespace
