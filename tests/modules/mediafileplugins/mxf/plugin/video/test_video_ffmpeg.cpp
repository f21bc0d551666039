// Video frames of ffmpeg-made MXF files through the host: every frame, in
// order and after shuffled seeks, has the MD5 that ffmpeg's framemd5 gives
// its packet; file references name the packet's bytes right after its key
// and length; a buffer one byte short is refused without being overrun.
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "kvresult.h"
#include "videomd5.h"

#include <algorithm>
#include <random>

namespace {

struct Made {
  const char* name;
  const char* args;  // ffmpeg output arguments
  const char* size;
  int frames;
};

// Files beyond the shared fixtures: high-definition interlaced and H.264
// flavours that take other readers.
const Made kMade[] = {
    {"mpeg2_1080i", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 6 -bf 2 -flags +ildct+ilme -top 1 -an -f mxf",
     "1920x1080", 8},
    {"dnxhd_1080i", "-c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -an -f mxf", "1920x1080", 6},
    {"jpeg2000_i", "-c:v jpeg2000 -pix_fmt yuv422p -flags +ildct -an -f mxf", "720x576", 6},
    {"h264_intra", "-c:v libx264 -profile:v high422 -pix_fmt yuv422p10le -x264-params keyint=1 -an -f mxf",
     "320x240", 6},
    {"h264_gop", "-c:v libx264 -g 5 -bf 2 -pix_fmt yuv420p -an -f mxf", "320x240", 10},
    {"mpeg2_audio", "-c:v mpeg2video -pix_fmt yuv422p -g 4 -c:a pcm_s24le -f mxf", "720x576", 9},
};

std::string MadePath(const std::string& name)
{
  for (const Made& m : kMade) {
    if (name != m.name) continue;
    std::string path = mxffix::Dir() + "/" + name + ".mxf";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    char src[256];
    std::snprintf(src, sizeof src,
                  "-f lavfi -i testsrc=size=%s:rate=25 -f lavfi -i sine=r=48000 -t %.2f", m.size, m.frames / 25.0);
    mxffix::Run(std::string("ffmpeg -nostdin -v error -y ") + src + " " + m.args + " '" + path + "' 2>&1");
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return "";
    return path;
  }
  return mxffix::Path(name);
}

struct Packet {
  long long pos;
  long long size;
  std::string md5;
};

// ffmpeg's own view: packet positions (ffprobe) and digests (framemd5).
std::vector<Packet> FfmpegPackets(const std::string& path)
{
  std::vector<Packet> out;
  for (const auto& p : mxffix::VideoPackets(path)) out.push_back({p.pos, p.size, ""});
  std::istringstream in(mxffix::Run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -"));
  std::string line;
  size_t i = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash[, side data ...]
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k < 6 && std::getline(fields, field, ','); ++k) {
    }
    field.erase(0, field.find_first_not_of(' '));
    if (field.size() != 32 || i >= out.size()) continue;
    out[i++].md5 = field;
  }
  if (i != out.size()) out.clear();
  return out;
}

struct Host : pt::OpenedFile {
  using OpenedFile::OpenedFile;
  uint32_t reference(uint32_t frame, DFRAME* ref, std::vector<char>* name)
  {
    name->assign(4096, 0);
    *ref = DFRAME{};
    ref->version = DFRAME_VERSION;
    ref->data = reinterpret_cast<uint8_t*>(name->data());
    ref->capacity = uint32_t(name->size());
    return mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, ref, nullptr);
  }
};

class MxfVideoFfmpeg : public ::testing::TestWithParam<const char*> {};

TEST_P(MxfVideoFfmpeg, EveryFrameHasFfmpegsDigestInOrderAndShuffled)
{
  std::string path = MadePath(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  auto packets = FfmpegPackets(path);
  ASSERT_FALSE(packets.empty());
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, packets.size());
  std::vector<uint32_t> order(packets.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<uint32_t> shuffled = order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  order.insert(order.end(), shuffled.begin(), shuffled.end());
  std::vector<uint8_t> got;
  for (uint32_t i : order) {
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_EQ(vmd5::Hex(got.data(), got.size()), packets[i].md5) << "frame " << i;
  }
}

TEST_P(MxfVideoFfmpeg, ReferencesFollowFfprobesPacketKeys)
{
  std::string path = MadePath(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  auto packets = FfmpegPackets(path);
  ASSERT_FALSE(packets.empty());
  std::vector<uint8_t> file = pt::readFile(path);
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    DFRAME ref;
    std::vector<char> name;
    ASSERT_EQ(f.reference(i, &ref, &name), 0u) << i;
    EXPECT_EQ(std::string(name.data()), path);
    ASSERT_EQ(ref.refSize, uint64_t(packets[i].size)) << i;
    // ffprobe names the key of a frame-wrapped element (the answer is the
    // value after key and length) and the first byte of a clip-wrapped frame.
    long long after = ref.position - packets[i].pos;
    EXPECT_TRUE(after == 0 || (after >= 17 && after <= 25)) << i << ": " << after;
    ASSERT_LE(size_t(ref.position) + ref.refSize, file.size());
    EXPECT_EQ(vmd5::Hex(file.data() + ref.position, ref.refSize), packets[i].md5) << i;
  }
}

TEST_P(MxfVideoFfmpeg, BufferOneByteShortIsRefusedAndNotOverrun)
{
  std::string path = MadePath(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  auto packets = FfmpegPackets(path);
  ASSERT_FALSE(packets.empty());
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  pt::LogWatch log;
  for (uint32_t i : {0u, uint32_t(packets.size() - 1)}) {
    uint32_t cap = uint32_t(packets[i].size) - 1;
    std::vector<uint8_t> buf(cap + 64, 0xA5);
    DFRAME rec{};
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = cap;
    EXPECT_NE(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << i;
    EXPECT_EQ(rec.length, 0u);
    EXPECT_TRUE(std::all_of(buf.begin() + cap, buf.end(), [](uint8_t b) { return b == 0xA5; })) << i;
  }
  std::string text = log.fresh();
  if (!text.empty()) {
    EXPECT_NE(text.find("Unable to read video frame, allocation too small"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MxfVideoFfmpeg,
                         ::testing::Values("op1a_mpeg2_420", "op1a_mpeg2_422", "d10", "dv", "dnxhd", "jpeg2000",
                                           "opatom", "mpeg2_1080i", "dnxhd_1080i", "jpeg2000_i", "h264_intra",
                                           "h264_gop", "mpeg2_audio"),
                         [](const auto& info) { return std::string(info.param); });

// A player's reads of files with sound, whose pictures the package's read
// puts straight into the caller's buffer: the size query, then the picture
// into a buffer of exactly that capacity, then the frame's sound. Every
// picture is ffmpeg's packet, bytes past the capacity are never written,
// the sound is what a handle reading sound alone gets, a buffer one byte
// short is refused, and a picture read again after the caller reused its
// buffer is read again from the file.
struct WithSound {
  const char* name;
  const char* input;  // ffmpeg input arguments
  const char* output;
  double rate;
};

const WithSound kWithSound[] = {
    {"xdcam_1080i_4mono",
     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.48",
     "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 6 -bf 2 "
     "-flags +ilme+ildct -top 1 -c:a pcm_s24le -ac 1 -f mxf",
     25.0},
    {"dnxhd_stereo",
     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.32",
     "-map 0:v -map 1:a -c:v dnxhd -b:v 120M -pix_fmt yuv422p -c:a pcm_s16le -ac 2 -f mxf", 25.0},
    // Sound of 1601 or 1602 samples a frame: the packages' tails differ.
    {"mpeg2_ntsc_stereo",
     "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.4",
     "-map 0:v -map 1:a -c:v mpeg2video -pix_fmt yuv422p -g 5 -bf 2 -c:a pcm_s24le -ac 2 -f mxf", 30000.0 / 1001},
};

void PrintTo(const WithSound& w, std::ostream* os) { *os << w.name; }

class MxfVideoInPlace : public ::testing::TestWithParam<WithSound> {};

uint32_t ReadSound(MFHANDLE* h, uint64_t first, uint32_t count, std::vector<uint8_t>* out)
{
  out->assign(1 << 20, 0);
  DFRAME rec{};
  rec.version = DFRAME_VERSION;
  rec.data = out->data();
  rec.capacity = uint32_t(out->size());
  const uint32_t r = mfReadFrame(h, uint32_t(first), count, 3u, MF_READ_AUDIO, &rec, nullptr);
  out->resize(r == 0 ? rec.length : 0);
  return r;
}

TEST_P(MxfVideoInPlace, PlayersReadsGiveFfmpegsPacketsAndTheSoundBesideThem)
{
  const WithSound& w = GetParam();
  const std::string path = mxffix::Dir() + "/" + w.name + ".mxf";
  mxffix::Run(std::string("ffmpeg -nostdin -v error -y ") + w.input + " " + w.output + " '" + path + "' 2>&1");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << w.name;
  auto packets = FfmpegPackets(path);
  ASSERT_FALSE(packets.empty());
  Host f(path), sound(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_NE(sound.h, nullptr);
  ASSERT_EQ(f.vid.length, packets.size());
  const uint32_t shortAt = uint32_t(packets.size() / 2);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    // Some pictures are read again after the caller reused its buffer.
    const int passes = i == shortAt || i + 1 == packets.size() ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      ASSERT_GE(size, uint32_t(packets[i].size));
      if (i == shortAt && pass == 0) {
        // One byte short of the picture: refused, nothing past the capacity.
        const uint32_t cap = uint32_t(packets[i].size) - 1;
        std::vector<uint8_t> small(cap + 64, 0xA5);
        DFRAME rec{};
        rec.version = DFRAME_VERSION;
        rec.data = small.data();
        rec.capacity = cap;
        EXPECT_NE(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
        EXPECT_EQ(rec.length, 0u);
        EXPECT_TRUE(std::all_of(small.begin() + cap, small.end(), [](uint8_t b) { return b == 0xA5; }));
      }
      std::vector<uint8_t> buf(size + 64, 0xA5);
      DFRAME rec{};
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = size;
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
      EXPECT_EQ(vmd5::Hex(buf.data(), rec.length), packets[i].md5) << "pass " << pass;
      EXPECT_TRUE(std::all_of(buf.begin() + size, buf.end(), [](uint8_t b) { return b == 0xA5; }));
      // The caller reuses its buffer before the frame's sound is read.
      std::fill(buf.begin(), buf.end(), uint8_t(0x5A));
      const uint64_t first = uint64_t(i * 48000.0 / w.rate), end = uint64_t((i + 1) * 48000.0 / w.rate);
      std::vector<uint8_t> got, alone;
      ASSERT_EQ(ReadSound(&f.h, first, uint32_t(end - first), &got), 0u);
      ASSERT_EQ(ReadSound(&sound.h, first, uint32_t(end - first), &alone), 0u);
      ASSERT_FALSE(alone.empty());
      EXPECT_TRUE(got == alone) << "pass " << pass;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MxfVideoInPlace, ::testing::ValuesIn(kWithSound),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame types from the index: ffprobe's key packets are the intra frames
// of data reads; the answers of index-typed kinds carry the same bit.
class MxfVideoTypes : public ::testing::TestWithParam<const char*> {};

TEST_P(MxfVideoTypes, IntraFramesAreFfprobesKeyPackets)
{
  std::string path = MadePath(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  std::istringstream in(
      mxffix::Run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'"));
  std::vector<bool> key;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) key.push_back(line[0] == 'K');
  Host f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(key.size(), f.vid.length);
  int predicted = 0;
  for (uint32_t i = 0; i < key.size(); ++i) {
    uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    r.rec.flags = 0;
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
    EXPECT_EQ((r.rec.flags & 0x10000000u) != 0, bool(key[i])) << i;
    predicted += (r.rec.flags & 0xA0000000u) != 0;
    DFRAME ref;
    std::vector<char> name;
    ASSERT_EQ(f.reference(i, &ref, &name), 0u) << i;
    EXPECT_EQ(ref.flags & 1u, 1u) << i;
    EXPECT_EQ((ref.flags & 0x10000000u) != 0, bool(key[i])) << i;
  }
  EXPECT_EQ(predicted, int(std::count(key.begin(), key.end(), false)));
}

INSTANTIATE_TEST_SUITE_P(Files, MxfVideoTypes, ::testing::Values("mpeg2_1080i", "h264_intra", "h264_gop", "dnxhd"),
                         [](const auto& info) { return std::string(info.param); });

// One object opened on a second file after closing the first reads the
// second file's frames, not what it learned of the first.
TEST(MxfVideoReopen, SecondFileOfOneObjectReadsItsOwnFrames)
{
  std::string first = MadePath("mpeg2_1080i"), second = MadePath("dnxhd");
  if (first.empty() || second.empty()) PT_SKIP_WITHOUT_TOOL();
  auto packets = FfmpegPackets(second);
  ASSERT_FALSE(packets.empty());
  pt::Plugin plugin("kvx_MXF.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* obj = plugin.create(0);
  ASSERT_NE(obj, nullptr);
  auto frame = [&](uint32_t n, std::vector<uint8_t>* out) {
    uint32_t size = obj->Read(n, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size ? size : 1);
    uint32_t res = obj->Read(n, 1, 1, MF_READ_VIDEO, r.get(), nullptr);
    out->assign(r.buf.begin(), r.buf.begin() + r.rec.length);
    return res;
  };
  std::vector<uint8_t> got;
  ASSERT_EQ(obj->Open(first.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0), 0u);
  ASSERT_EQ(frame(0, &got), 0u);
  ASSERT_EQ(frame(1, &got), 0u);
  obj->Close();
  ASSERT_EQ(obj->Open(second.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0), 0u);
  for (uint32_t n : {0u, 1u, 2u}) {
    ASSERT_EQ(frame(n, &got), 0u) << n;
    EXPECT_EQ(vmd5::Hex(got.data(), got.size()), packets[n].md5) << n;
  }
  obj->Close();
  plugin.destroy(obj);
}

// A JPEG 2000 file whose descriptor says the pictures are separate fields
// (one codestream an edit unit): a frame is two edit units. Standard
// definition lets the first field be missing: frame 0 is edit unit 0 twice,
// frame n edit units 2n - 1 and 2n. The record's auxiliary word holds the
// first field's length.
TEST(MxfVideoFields, SeparateFieldJpeg2000PairsItsEditUnits)
{
  std::string path = mxffix::Path("jpeg2000");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> file = pt::readFile(path);
  const uint8_t layoutTag[4] = {0x32, 0x0c, 0x00, 0x01};  // frame layout, one byte
  auto it = std::search(file.begin(), file.end(), layoutTag, layoutTag + 4);
  ASSERT_NE(it, file.end());
  ASSERT_EQ(it[4], 0) << "full frames";
  it[4] = 1;  // separate fields
  std::string fields = mxffix::WriteCopy("jpeg2000_fields.mxf", file);
  // The fields: the values of ffprobe's packets.
  std::vector<std::vector<uint8_t>> unit;
  for (const auto& p : mxffix::VideoPackets(path)) {
    size_t ber = size_t(p.pos) + 16;
    size_t value = ber + (file[ber] < 0x80 ? 1 : 1 + (file[ber] & 0x7f));
    unit.emplace_back(file.begin() + long(value), file.begin() + long(value + size_t(p.size)));
  }
  ASSERT_GE(unit.size(), 8u);
  Host f(fields);
  ASSERT_NE(f.h, nullptr);
  // Frames of two fields: half the edit units, of twice the field's lines.
  EXPECT_EQ(f.vid.length, uint32_t(unit.size() / 2));
  EXPECT_EQ(f.sys.totalFrames, uint32_t(unit.size() / 2));
  EXPECT_EQ(std::abs(f.vid.bmi.height), 480);
  for (uint32_t n : {0u, 3u, 1u, 2u}) {
    size_t a = n == 0 ? 0 : 2 * n - 1, b = n == 0 ? 0 : 2 * n;
    std::vector<uint8_t> want = unit[a];
    want.insert(want.end(), unit[b].begin(), unit[b].end());
    uint32_t size = mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    ASSERT_GE(size, want.size()) << n;
    pt::RawFrame r(size);
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << n;
    EXPECT_EQ(r.rec.length, want.size()) << n;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), r.buf.begin())) << n;
    uint32_t first = 0;
    std::memcpy(&first, r.rec.reserved8444, 4);
    EXPECT_EQ(first, unit[a].size()) << n;
    // A buffer that holds the first field only is refused.
    pt::RawFrame small(uint32_t(unit[a].size()));
    EXPECT_NE(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u) << n;
  }
}

}  // namespace
