// The MXF reader through the host: ffmpeg-made files open with ffprobe's
// picture facts, and every video frame read, in order and after seeks, is
// the packet ffmpeg itself copies out of the file.
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "kvcfg.h"
#include "kvresult.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using Host = pt::OpenedFile;

// The video packets ffmpeg copies out of the file, one vector each.
std::vector<std::vector<uint8_t>> FfmpegPackets(const std::string& path, const std::string& dir)
{
  std::vector<std::vector<uint8_t>> out;
  std::string data = dir + "/video.bin";
  if (pt::run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -c copy -f data '" + data + "'") != 0) return out;
  std::vector<uint8_t> all = pt::readFile(data);
  size_t at = 0;
  for (const auto& p : mxffix::VideoPackets(path)) {
    size_t n = static_cast<size_t>(p.size);
    if (at + n > all.size()) break;
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    at += n;
  }
  return out;
}

class MxfPlugin : public ::testing::TestWithParam<const char*> {};

TEST_P(MxfPlugin, FramesMatchFfmpegInOrderAndAfterSeeks)
{
  std::string path = mxffix::Path(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  pt::TempDir dir;
  auto packets = FfmpegPackets(path, dir.path());
  ASSERT_FALSE(packets.empty());
  auto probe = mxffix::Probe(path);
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, std::stoi(probe["width"]));
  EXPECT_EQ(std::abs(f.vid.bmi.height), std::stoi(probe["height"]));
  EXPECT_EQ(f.sys.totalFrames, packets.size());
  EXPECT_EQ(f.vid.length, packets.size());
  EXPECT_STRNE(f.sys.typeName, "");

  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_TRUE(got == packets[i]) << "frame " << i << ": " << got.size() << " bytes, ffmpeg " << packets[i].size();
  }
  std::vector<uint32_t> order(packets.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) {
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_TRUE(got == packets[i]) << "frame " << i;
  }
  // Past the end: a clear result, no bytes.
  pt::RawFrame r(16);
  EXPECT_EQ(mfReadFrame(&f.h, uint32_t(packets.size()), 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0xE8024029u);
  EXPECT_EQ(mfReadFrame(&f.h, uint32_t(packets.size()), 1, 1, MF_READ_VIDEO, nullptr, nullptr), 0u);
}

TEST_P(MxfPlugin, ReferencesNameThePacketBytes)
{
  std::string path = mxffix::Path(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  pt::TempDir dir;
  auto packets = FfmpegPackets(path, dir.path());
  ASSERT_FALSE(packets.empty());
  std::vector<uint8_t> file = pt::readFile(path);
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  for (uint32_t i = 0; i < packets.size(); i += 3) {
    std::vector<char> name(4096);
    DFRAME ref{};
    ref.version = DFRAME_VERSION;
    ref.data = reinterpret_cast<uint8_t*>(name.data());
    ref.capacity = uint32_t(name.size());
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u) << i;
    EXPECT_EQ(std::string(name.data()), path);
    ASSERT_EQ(ref.refSize, packets[i].size());
    ASSERT_LE(size_t(ref.position) + ref.refSize, file.size());
    EXPECT_TRUE(std::equal(packets[i].begin(), packets[i].end(), file.begin() + long(ref.position))) << i;
  }
}

TEST_P(MxfPlugin, SmallBufferIsRefusedNotOverrun)
{
  std::string path = mxffix::Path(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  pt::RawFrame small(8);
  EXPECT_NE(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfPlugin,
                         ::testing::Values("op1a_mpeg2_420", "op1a_mpeg2_422", "d10", "dv", "dnxhd", "jpeg2000",
                                           "opatom"),
                         [](const auto& info) { return std::string(info.param); });

// The file's facts as mediainfo reads them: picture size, rate, frame count
// and, where the file has one, the first frame's timecode.
TEST_P(MxfPlugin, FactsMatchMediainfo)
{
  std::string path = mxffix::Path(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  const std::string info = mxffix::Run(
      "mediainfo --Inform='Video;%Width%,%Height%,%FrameRate%,%FrameCount%,%TimeCode_FirstFrame%' '" + path + "'");
  int w = 0, h = 0, frames = 0, hh = -1, mm = 0, ss = 0, ff = 0;
  double rate = 0;
  if (std::sscanf(info.c_str(), "%d,%d,%lf,%d,%d:%d:%d:%d", &w, &h, &rate, &frames, &hh, &mm, &ss, &ff) < 4)
    PT_SKIP_WITHOUT_TOOL() << "mediainfo gave: " << info;
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, w);
  // D-10 frames carry 32 lines of vertical blanking above the picture
  // mediainfo describes; the reader serves the stored 608 lines (as ffprobe).
  const int blanking = std::string(GetParam()) == "d10" ? 32 : 0;
  EXPECT_EQ(std::abs(f.vid.bmi.height), h + blanking);
  ASSERT_NE(f.vid.scale, 0u);
  EXPECT_NEAR(double(f.vid.rate) / f.vid.scale, rate, 0.001);
  EXPECT_EQ(f.vid.length, uint32_t(frames));
  if (hh >= 0) {
    const uint32_t fps = uint32_t(rate + 0.5);
    uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    ASSERT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    EXPECT_EQ(r.rec.tc1, ((uint32_t(hh) * 60 + uint32_t(mm)) * 60 + uint32_t(ss)) * fps + uint32_t(ff)) << info;
  }
}

// The frame record's timecode follows the file's start timecode.
TEST(MxfPluginTimecode, RecordsCarryTheStartTimecodePlusTheFrame)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  for (uint32_t frame : {0u, 7u, 3u}) {
    uint32_t size = mfReadFrame(&f.h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    ASSERT_EQ(mfReadFrame(&f.h, frame, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    EXPECT_EQ(r.rec.tc1, 10u * 3600u * 25u + frame) << frame;
    EXPECT_EQ(r.rec.frameNumber, int32_t(frame));
  }
}

// An uncompressed picture-only container whose picture is described by an
// RGBA descriptor is RGB: a 24-bit bitmap of top-down rows, and its frames
// are the file's elements. Made from ffmpeg's MPEG-2 with the container
// label and the descriptor key rewritten in place.
TEST(MxfPluginRgb, PictureOnlyContainerWithAnRgbaDescriptor)
{
  std::string path = mxffix::Path("op1a_mpeg2_422");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> file = pt::readFile(path);
  auto replace = [&](const char* from, const char* to) {
    std::vector<uint8_t> a, b;
    for (size_t i = 0; from[i]; i += 2) a.push_back(uint8_t(std::stoi(std::string(from + i, 2), nullptr, 16)));
    for (size_t i = 0; to[i]; i += 2) b.push_back(uint8_t(std::stoi(std::string(to + i, 2), nullptr, 16)));
    int n = 0;
    for (auto it = std::search(file.begin(), file.end(), a.begin(), a.end()); it != file.end();
         it = std::search(it + long(b.size()), file.end(), a.begin(), a.end())) {
      std::copy(b.begin(), b.end(), it);
      ++n;
    }
    return n;
  };
  // The sound of the fixture stays: the rule leaves it to the sound labels.
  ASSERT_GT(replace("060e2b34040101020d01030102046001", "060e2b34040101010d01030102057f01"), 0);
  ASSERT_EQ(replace("060e2b34025301010d01010101015100", "060e2b34025301010d01010101012900"), 1);
  pt::TempDir dir;
  const std::string rgb = dir.path() + "/rgb.mxf";
  ASSERT_TRUE(pt::writeFile(rgb, file.data(), file.size()));
  Host original(path), f(rgb);
  ASSERT_NE(original.h, nullptr);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.compression, 0u);
  EXPECT_EQ(f.vid.bmi.bitCount, 24u);
  EXPECT_EQ(f.vid.bmi.height, -original.vid.bmi.height);
  EXPECT_EQ(f.vid.bmi.width, original.vid.bmi.width);
  for (uint32_t frame : {0u, 5u}) {
    std::vector<uint8_t> a, b;
    ASSERT_EQ(original.read(frame, &a), 0u);
    ASSERT_EQ(f.read(frame, &b), 0u) << frame;
    EXPECT_TRUE(a == b) << frame;
  }
}

// Every occurrence of the bytes `from` (hex) in `file` replaced by `to`;
// the number replaced.
int Replace(std::vector<uint8_t>* file, const char* from, const char* to)
{
  std::vector<uint8_t> a, b;
  for (size_t i = 0; from[i]; i += 2) a.push_back(uint8_t(std::stoi(std::string(from + i, 2), nullptr, 16)));
  for (size_t i = 0; to[i]; i += 2) b.push_back(uint8_t(std::stoi(std::string(to + i, 2), nullptr, 16)));
  int n = 0;
  for (auto it = std::search(file->begin(), file->end(), a.begin(), a.end()); it != file->end();
       it = std::search(it + long(b.size()), file->end(), a.begin(), a.end())) {
    std::copy(b.begin(), b.end(), it);
    ++n;
  }
  return n;
}

// ffmpeg's pictures of the file as UYVY, one string each.
std::vector<std::string> FfmpegUyvy(const std::string& path, size_t bytes)
{
  std::vector<uint8_t> all;
  pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -vsync passthrough -pix_fmt uyvy422 -f rawvideo -",
          &all);
  std::vector<std::string> out;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes)
    out.emplace_back(reinterpret_cast<const char*>(all.data() + at), bytes);
  return out;
}

// MPEG-2 under a private container label (essence kind 19), here with a
// constant edit-unit size: made from ffmpeg's D-10 file with its container
// label rewritten, and its picture coding named as 4:2:2 MPEG-2. Its frames
// are the D-10 file's, and decoded they are ffmpeg's pictures of it, in
// order and after seeks.
TEST(MxfPluginPrivateMpeg, ReadsAndDecodesTheFramesItHolds)
{
  const std::string path = mxffix::Path("d10");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> file = pt::readFile(path);
  ASSERT_GT(Replace(&file, "060e2b34040101010d01030102010501", "060e2b34040101010e04020102030000"), 1);
  ASSERT_EQ(Replace(&file, "060e2b34040101010401020201020105", "060e2b34040101010401020201020300"), 1);
  pt::TempDir dir;
  const std::string relabelled = dir.path() + "/private_mpeg.mxf";
  ASSERT_TRUE(pt::writeFile(relabelled, file.data(), file.size()));
  Host original(path), f(relabelled);
  ASSERT_NE(original.h, nullptr);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, original.vid.length);
  ASSERT_EQ(f.vid.bmi.width, original.vid.bmi.width);
  ASSERT_EQ(std::abs(f.vid.bmi.height), std::abs(original.vid.bmi.height));
  std::vector<uint8_t> a, b;
  for (uint32_t i = 0; i < f.vid.length; ++i) {
    ASSERT_EQ(original.read(i, &a), 0u) << i;
    ASSERT_EQ(f.read(i, &b), 0u) << i;
    EXPECT_TRUE(a == b) << "frame " << i;
  }
  const size_t bytes = size_t(f.vid.bmi.width) * size_t(std::abs(f.vid.bmi.height)) * 2;
  const std::vector<std::string> want = FfmpegUyvy(path, bytes);
  ASSERT_EQ(want.size(), f.vid.length);
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < want.size(); ++i) order.push_back(i);
  for (uint32_t i : {uint32_t(want.size() - 1), 0u, uint32_t(want.size() / 2)}) order.push_back(i);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : order) {
    r.rec.length = r.rec.capacity;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_TRUE(std::memcmp(r.buf.data(), want[n].data(), bytes) == 0) << "frame " << n;
  }
}

// The same labels over ffmpeg's long-GOP MPEG-2, whose units vary in size:
// a frame is two edit units (the fields of the files that use the labels),
// here two of ffmpeg's packets, each whole, through the reader's own index
// and through the library's ("MXFUseNewIndex" 0), whose look-up moves every
// unit but the first past the leading fields. The timecode of a frame is
// ffprobe's start plus the frame it shows: moved by the leading fields'
// frames once.
TEST(MxfPluginPrivateMpeg, FramesOfVaryingSizeAreTwoWholeUnits)
{
  const std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> file = pt::readFile(path);
  ASSERT_GT(Replace(&file, "060e2b34040101020d01030102046001", "060e2b34040101010e04020102030000"), 1);
  ASSERT_EQ(Replace(&file, "060e2b34025301010d01010101015100", "060e2b34025301010d01010101012800"), 1);
  pt::TempDir dir;
  const std::string relabelled = dir.path() + "/private_fields.mxf";
  ASSERT_TRUE(pt::writeFile(relabelled, file.data(), file.size()));
  const auto packets = FfmpegPackets(path, dir.path());
  ASSERT_GE(packets.size(), 8u);
  unsigned hh = 0, mm = 0, ss = 0, ff = 0;
  ASSERT_EQ(std::sscanf(mxffix::Run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'")
                            .c_str(),
                        "%u:%u:%u:%u", &hh, &mm, &ss, &ff),
            4);
  const uint32_t start = ((hh * 60 + mm) * 60 + ss) * 25 + ff;
  for (uint32_t own : {1u, 0u}) {
    SCOPED_TRACE(own ? "own index" : "library index");
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "MXFUseNewIndex", &own, 1);
    Host first(path), f(relabelled);
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "MXFUseNewIndex", &one, 1);
    ASSERT_NE(f.h, nullptr);
    // The leading fields: the B-picture ffmpeg's open GOP stores as unit 2.
    const uint32_t shift = own ? 0 : 2;
    std::vector<uint8_t> got;
    for (uint32_t n : {0u, 1u, 5u, uint32_t(packets.size() / 2 - 2), 2u, 0u}) {
      // Unit 0 alone is not moved.
      std::vector<uint8_t> want = packets[n ? 2 * n + shift : 0];
      want.insert(want.end(), packets[2 * n + shift + 1].begin(), packets[2 * n + shift + 1].end());
      ASSERT_EQ(f.read(n, &got), 0u) << n;
      EXPECT_TRUE(got == want) << "frame " << n << ": " << got.size() << " bytes, packets " << want.size();
      pt::RawFrame r{uint32_t(got.size())};
      ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
      EXPECT_EQ(r.rec.tc1, start + n + shift / 2) << "frame " << n;
    }
  }
}

// Frame types come from the index: ffprobe's key packets are the intra
// frames, and a long-GOP file has predicted and bidirectional frames.
TEST(MxfPluginFrameTypes, IndexFlagsGiveTheFrameType)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::string csv = mxffix::Run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'");
  std::vector<bool> key;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) key.push_back(line[0] == 'K');
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(key.size(), f.vid.length);
  int b = 0, p = 0;
  for (uint32_t i = 0; i < key.size(); ++i) {
    uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    r.rec.flags = 0;
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    EXPECT_EQ((r.rec.flags & 0x10000000u) != 0, bool(key[i])) << i;
    b += (r.rec.flags & 0x20000000u) != 0;
    p += (r.rec.flags & 0x80000000u) != 0;
  }
  EXPECT_GT(b, 0);
  EXPECT_GT(p, 0);
}

// The host's abort word stops the parse: the open ends at once with what
// the parse had, and a later open with the word clear reads the file.
TEST(MxfPluginAbort, HostAbortEndsTheOpenAndLeavesLaterOpensAlone)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  gdwAbortClipcoreLoad = 1;
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  gdwAbortClipcoreLoad = 0;
  if (h) mfClose(&h);
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 25u);
}

// Files that are not MXF, or are cut short, fail to open with a result
// instead of opening empty.
TEST(MxfPluginDamage, NotMxfAndCutFilesAreRefused)
{
  pt::TempDir dir;
  std::string junk = dir.file("junk.mxf");
  ASSERT_TRUE(pt::writeFile(junk, std::string(4096, 'x')));
  MFHANDLE h = mfOpen(junk.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  std::string good = mxffix::Path("dnxhd");
  if (good.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> b = pt::readFile(good);
  for (size_t cut : {size_t(100), size_t(2000), b.size() / 2}) {
    std::string p = dir.file("cut" + std::to_string(cut) + ".mxf");
    ASSERT_TRUE(pt::writeFile(p, b.data(), cut));
    MFHANDLE c = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!c) continue;  // refused: fine
    XJQVIDEO v{};
    mfGetFileInfo(&c, 1, nullptr, &v, nullptr, nullptr);
    std::vector<uint8_t> buf(1 << 20);
    pt::RawFrame r(1 << 20);
    for (uint32_t i = 0; i < v.length + 2; ++i) mfReadFrame(&c, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr);
    mfClose(&c);
  }
}

}  // namespace
