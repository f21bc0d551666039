// Opening MXF files through the host: flavour names and file-type codes,
// picture facts the open settles, the timecode of high-rate pictures, the
// AAF and AS-02 pre-scans, the settings of the configuration store, and the
// close, mode, information and channel operations of an open object.
#include "listfile.h"
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "kvresult.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "xjqutil.h"

namespace {

constexpr const char* kMxf = "Brantor\\PlugIns\\MXF";
constexpr const char* kMxf1 = "Brantor\\PlugIns\\MXF1";
constexpr const char* kAdvanced = "Brantor\\Advanced";

// Files of this test beyond the shared fixtures, made once per process:
// ffmpeg arguments after the picture source.
struct Extra {
  const char* name;
  const char* source;  // testsrc size and rate
  const char* args;
};

const Extra kExtras[] = {
    {"hd1088", "size=1920x1088:rate=25", "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 20M -an -f mxf"},
    {"w1280h1088", "size=1280x1088:rate=25", "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 20M -an -f mxf"},
    {"hd1080ch10", "size=1920x1080:rate=25 -f lavfi -i sine=r=48000",
     "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 20M -c:a pcm_s16le -shortest -f mxf"},
    {"hd_gop", "size=1920x1080:rate=25",
     "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 20M -an -frames:v 30 -f mxf"},
    {"h264", "size=1280x720:rate=25", "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p -frames:v 30 -f mxf"},
    {"p50", "size=1280x720:rate=50", "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 20M -an -timecode 10:00:00:00 -f mxf"},
};

std::string ExtraPath(const std::string& name)
{
  for (const Extra& e : kExtras) {
    if (name != e.name) continue;
    std::string path = mxffix::Dir() + "/" + name + ".mxf";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    mxffix::Run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=") + e.source + " -frames:v 6 " + e.args +
                " '" + path + "' 2>&1");
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return "";
    return path;
  }
  return "";
}

std::string AnyPath(const std::string& name)
{
  std::string p = mxffix::Path(name);
  return p.empty() ? ExtraPath(name) : p;
}

MFHANDLE OpenFile(const std::string& path, uint32_t fileType = 0)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, fileType);
}

struct Opened {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  explicit Opened(const std::string& path, uint32_t fileType = 0)
  {
    h = OpenFile(path, fileType);
    if (h) mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  }
  ~Opened()
  {
    if (h) mfClose(&h);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  CAMediaFile* object() { return mfGetObject(&h); }
  std::vector<uint8_t> frame(uint32_t n)
  {
    uint32_t size = mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (size == 0) return {};
    pt::RawFrame f(size);
    if (mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return {};
    return std::vector<uint8_t>(f.buf.begin(), f.buf.begin() + f.rec.length);
  }
};

// Copy of a file under another name.
bool LogHas(pt::LogWatch& log, const std::string& text) { return log.fresh().find(text) != std::string::npos; }

bool CopyTo(const std::string& from, const std::string& to)
{
  std::vector<uint8_t> b = pt::readFile(from);
  return !b.empty() && pt::writeFile(to, b.data(), b.size());
}

// ---------------------------------------------------------------------------
// Flavours

struct FlavourRow {
  const char* fixture;
  const char* name;
  uint32_t code;
  int32_t height;
};

class MxfOpenFlavour : public ::testing::TestWithParam<FlavourRow> {};

TEST_P(MxfOpenFlavour, NameAndCodeReachEveryRecord)
{
  const FlavourRow& row = GetParam();
  std::string path = AnyPath(row.fixture);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << row.fixture;
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_STREQ(f.sys.typeName, row.name);
  EXPECT_STREQ(f.vid.name, row.name);
  EXPECT_STREQ(f.aud.name, row.name);
  EXPECT_EQ(f.sys.fileType, row.code);
  EXPECT_EQ(f.vid.fileType, row.code);
  EXPECT_EQ(f.aud.fileType, row.code);
  ASSERT_NE(f.object(), nullptr);
  EXPECT_EQ(f.object()->m_GetFileType(), row.code);
  EXPECT_EQ(std::abs(f.vid.bmi.height), row.height);
  EXPECT_EQ(f.sys.height, row.height);
}

// Expected by the flavour table for the essence kind each file is
// identified as: ffmpeg's frame-wrapped MPEG-2 SD and D-10 are the IMX kind
// without the OP1a SD mark, DV the DV kind, and the HD pictures the XDCAM
// kind, whose EX code stays only for MPEG-2 of 720 or 1080 lines.
INSTANTIATE_TEST_SUITE_P(
    Files, MxfOpenFlavour,
    ::testing::Values(FlavourRow{"op1a_mpeg2_420", "MXF Sony IMX", 110, 576},
                      FlavourRow{"d10", "MXF Sony IMX", 110, 608}, FlavourRow{"dv", "MXF Sony DV", 110, 576},
                      FlavourRow{"dnxhd", "MXF Sony XDCam EX", 172, 720},
                      FlavourRow{"jpeg2000", "MXF JPEG 2000", 172, 240},
                      // 1088 lines of a full-width picture are shown as 1080
                      // (and MPEG-2 of 1080 lines keeps the EX code); other
                      // widths keep all of their lines.
                      FlavourRow{"hd1088", "MXF Sony XDCam EX", 192, 1080},
                      FlavourRow{"w1280h1088", "MXF Sony XDCam EX", 172, 1088},
                      // More than eight sound channels are no XDCAM EX file.
                      FlavourRow{"hd1080ch10", "MXF Sony XDCam EX", 172, 1080},
                      FlavourRow{"h264", "MXF Sony XDCam EX", 172, 720}),
    [](const auto& info) { return std::string(info.param.fixture); });

// Long-GOP MPEG-2 HD pictures are named by lines, rate and field order.
// The rate and the field order are ffprobe's; the frames are ffmpeg's.
TEST(MxfOpenCodes, LongGopHdCodeFollowsLinesRateAndFields)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  struct Row {
    const char* size;
    const char* rate;
    bool interlaced;
    uint32_t code;
  } rows[] = {
      {"1920x1080", "25", true, 0x78643563},        // xd5c
      {"1920x1080", "25", false, 0x78643565},       // xd5e
      {"1920x1080", "30000/1001", false, 0x78643566},  // xd5f
      {"1920x1080", "30000/1001", true, 0x78643562},   // xd5b
      {"1920x1080", "24000/1001", false, 0x78643564},  // xd5d
      {"1280x720", "50", false, 0x78643561},        // xd5a
      {"1280x720", "60000/1001", false, 0x78643539},   // xd59
  };
  pt::TempDir dir;
  int n = 0;
  for (const Row& r : rows) {
    std::string path = dir.file("gop" + std::to_string(n++) + ".mxf");
    SCOPED_TRACE(std::string(r.size) + " " + r.rate + (r.interlaced ? "i" : "p"));
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + r.size + ":rate=" + r.rate +
                      " -frames:v 13 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 30M " +
                      (r.interlaced ? "-flags +ilme+ildct -top 1 " : "") + "-an -f mxf '" + path + "'"),
              0);
    auto probe = mxffix::Probe(path);
    const std::string order = probe["field_order"];
    ASSERT_EQ(order == "tt" || order == "bb", r.interlaced) << order;
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.compression, r.code) << std::hex << f.vid.bmi.compression;
    EXPECT_EQ(f.vid.fccHandler, r.code);
    EXPECT_EQ(std::to_string(f.vid.bmi.width) + "x" + std::to_string(std::abs(f.vid.bmi.height)), r.size);
    EXPECT_EQ(std::to_string(f.vid.rate) + (f.vid.scale == 1 ? "" : "/" + std::to_string(f.vid.scale)), r.rate);
    EXPECT_EQ(f.vid.length, mxffix::VideoPackets(path).size());
  }
}

// Clip essence whose frames sit behind headers of their own (a marker, a
// 512-byte header, the picture): the layout the first frame's code names,
// its frames, and the camera packet's texts and start timecode. Written
// into ffmpeg's clip-wrapped OP-Atom file in place of its essence, the
// packet in place of a fill item.
TEST(MxfOpenMarkerFramedClip, LayoutFramesAndCameraPacketReachTheHost)
{
  std::string src = mxffix::Path("opatom");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the OP-Atom file";
  std::vector<uint8_t> b = pt::readFile(src);
  auto findKey = [&](const std::vector<uint8_t>& key, size_t from) {
    auto it = std::search(b.begin() + long(from), b.end(), key.begin(), key.end());
    return it == b.end() ? std::string::npos : size_t(it - b.begin());
  };
  auto ber = [&](size_t at, size_t* value) {
    uint8_t l = b[at];
    if (l < 0x80) {
      *value = at + 1;
      return uint64_t(l);
    }
    uint64_t n = 0;
    for (int k = 0; k < (l & 0x7F); ++k) n = n << 8 | b[at + 1 + size_t(k)];
    *value = at + 1 + (l & 0x7F);
    return n;
  };
  // The picture element (clip-wrapped: one element).
  size_t pic = findKey({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15}, 0);
  ASSERT_NE(pic, std::string::npos);
  size_t value = 0;
  const uint64_t length = ber(pic + 16, &value);
  const uint32_t kStride = 0x34E00, kPayload = 0x34C00;
  const uint32_t frames = uint32_t(length / kStride);
  ASSERT_GE(frames, 2u) << "the clip is too short";
  std::vector<std::vector<uint8_t>> want;
  std::fill(b.begin() + long(value), b.begin() + long(value + length), 0);
  for (uint32_t i = 0; i < frames; ++i) {
    uint8_t* f = &b[value + size_t(i) * kStride];
    f[0] = 0xFF, f[1] = 0xFE, f[2] = 0xFD, f[3] = 0xFC;
    std::vector<uint8_t> payload(kPayload);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(k * 7 + i * 31);
    payload[0] = 0x90, payload[1] = 0x07, payload[2] = 0x00, payload[3] = 0x05;  // DVCPRO HD 720p
    std::copy(payload.begin(), payload.end(), f + 512);
    want.push_back(payload);
  }
  // The camera packet in place of the first fill item.
  size_t fill = findKey({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01}, 0);
  while (fill != std::string::npos && !(b[fill + 8] == 0x03 && b[fill + 9] == 0x01 && b[fill + 10] == 0x02 &&
                                        b[fill + 11] == 0x10))
    fill = findKey({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01}, fill + 1);
  ASSERT_NE(fill, std::string::npos) << "no fill item";
  size_t fillValue = 0;
  const uint64_t fillLength = ber(fill + 16, &fillValue);
  const std::vector<uint8_t> items = {0x83, 0x01, 0x00, 0x05, 'H', 'L', 'G', '-', '3', 0x84, 0x01, 0x00, 0x02, 'A',
                                      'B', 0x83, 0x05, 0x00, 0x04, '5', '6', '0', '0', 0x81, 0x06, 0x00, 0x04, 0x00,
                                      0x01, 0x5F, 0x90, 0x81, 0x04, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00};
  ASSERT_GE(fillLength, items.size());
  const uint8_t key[] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x04, 0x01, 0x01, 0x01, 0x02, 0x00};
  std::copy(key, key + 16, b.begin() + long(fill));
  std::fill(b.begin() + long(fillValue), b.begin() + long(fillValue + fillLength), 0);
  std::copy(items.begin(), items.end(), b.begin() + long(fillValue));

  pt::TempDir dir;
  std::string path = dir.file("framed.mxf");
  ASSERT_TRUE(pt::writeFile(path, b.data(), b.size()));
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.compression, 0x64766870u);  // dvhp
  EXPECT_EQ(f.vid.fccHandler, 0x64766870u);
  EXPECT_EQ(f.vid.bmi.width, 960);
  EXPECT_EQ(std::abs(f.vid.bmi.height), 720);
  EXPECT_EQ(f.vid.rate, 60000u);
  EXPECT_EQ(f.vid.scale, 1001u);
  EXPECT_EQ(f.vid.length, frames);
  for (uint32_t i = 0; i < frames; ++i) EXPECT_TRUE(f.frame(i) == want[i]) << "frame " << i;
  EXPECT_TRUE(f.frame(frames).empty());

  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  auto text = [&](int id) { return std::string(xjqInfoText(&info, id) ? xjqInfoText(&info, id) : "(none)"); };
  EXPECT_EQ(text(49), "AB");    // 84 01 after 83 01
  EXPECT_EQ(text(11), "AB");
  EXPECT_EQ(text(52), "5600");
  // Base 90000 and offset -16.
  EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), 89984);
  xjqInfoDelete(&info);
}

// ---------------------------------------------------------------------------
// Timecode of high-rate pictures

// The timecode component sets rewritten to count at another base: the
// RoundedTimecodeBase item (local tag 0x1502, two bytes) from `from` to
// `to`, and the StartTimecode item (0x1501, eight bytes) scaled with it.
int PatchTimecodeBase(std::vector<uint8_t>& b, uint16_t from, uint16_t to)
{
  static const uint8_t key[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00};
  int n = 0;
  for (size_t i = 0; i + 16 < b.size(); ++i) {
    if (std::memcmp(&b[i], key, 16) != 0) continue;
    size_t end = std::min(b.size(), i + 200);
    for (size_t j = i + 17; j + 6 <= end; ++j) {
      if (b[j] == 0x15 && b[j + 1] == 0x02 && b[j + 2] == 0 && b[j + 3] == 2 && b[j + 4] == (from >> 8) &&
          b[j + 5] == (from & 0xFF)) {
        b[j + 4] = uint8_t(to >> 8);
        b[j + 5] = uint8_t(to & 0xFF);
        ++n;
        break;
      }
    }
    for (size_t j = i + 17; j + 12 <= end; ++j) {
      if (b[j] == 0x15 && b[j + 1] == 0x01 && b[j + 2] == 0 && b[j + 3] == 8) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = v << 8 | b[j + 4 + k];
        v = v * to / from;
        for (int k = 7; k >= 0; --k, v >>= 8) b[j + 4 + k] = uint8_t(v & 0xFF);
        break;
      }
    }
  }
  return n;
}

int32_t TimecodeType(MFHANDLE* h)
{
  XJQINFO info;
  xjqInfoInit(&info);
  if (mfGetFileInfo(h, 1, nullptr, nullptr, nullptr, &info) != 0) return -2;
  int32_t t = xjqInfoNumber(&info, XJQID_TIMECODE_TYPE);
  xjqInfoDelete(&info);
  return t;
}

// A 50p picture whose timecode counts 25 frames a second: each timecode
// frame stands for two pictures, and the timecode type becomes that of 50
// frames; with a 50-frame timecode nothing changes.
TEST(MxfOpenTimecode, HighRatePictureWithHalfRateTimecodeCountsTwoPicturesAFrame)
{
  std::string path = ExtraPath("p50");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  pt::TempDir dir;
  std::vector<uint8_t> b = pt::readFile(path);
  ASSERT_GT(PatchTimecodeBase(b, 50, 25), 0);
  std::string half = dir.file("p50_tc25.mxf");
  ASSERT_TRUE(pt::writeFile(half, b.data(), b.size()));

  Opened full(path);
  ASSERT_NE(full.h, nullptr);
  Opened f(half);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(TimecodeType(&f.h), 16);
  // 10:00:00:00 as a count of pictures at 50 frames a second.
  const uint32_t start = 10u * 3600u * 50u;
  for (uint32_t n : {0u, 3u}) {
    pt::RawFrame r(4 << 20);
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    EXPECT_EQ(r.rec.tc1, start + n) << n;
    pt::RawFrame q(4 << 20);
    ASSERT_EQ(mfReadFrame(&full.h, n, 1, 1, MF_READ_VIDEO, q.get(), nullptr), 0u);
    EXPECT_EQ(q.rec.tc1, start + n) << n;
  }
}

// ---------------------------------------------------------------------------
// Entries

// The reader's one file-type record, the probe answers (every name is
// taken, Open decides) and the object commands of the entries.
TEST(MxfEntries, RecordProbeAndObjectCommands)
{
  pt::Plugin p("kvx_MXF.k3q");
  ASSERT_TRUE(p.ok());
  uint32_t count = 0xAB;
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, nullptr), 23u);
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, &count), 23u);
  EXPECT_EQ(count, 1u);
  FILETYPEINFO rec;
  std::memset(&rec, 0xAB, sizeof rec);
  ASSERT_EQ(p.check(nullptr, 0, &rec), 0u);
  EXPECT_EQ(rec.fileType, 73u);
  EXPECT_EQ(rec.reserved0, 0u);
  EXPECT_STREQ(rec.patterns, "*.mxf;*.aaf");
  EXPECT_STREQ(rec.shortName, "mxf - Media Exchange Format");
  EXPECT_STREQ(rec.longName, "MXF .mxf Media Exchange Format reader");
  EXPECT_EQ(rec.flags1, 0x10500061u);
  EXPECT_EQ(rec.flags2, 0xC8000000u);
  for (uint8_t b : rec.reserved) EXPECT_EQ(b, 0);
  FILETYPEINFO untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  rec = untouched;
  EXPECT_EQ(p.check(nullptr, 1, &rec), 0xE8023026u);
  EXPECT_EQ(std::memcmp(&rec, &untouched, sizeof rec), 0);

  EXPECT_EQ(p.check("", 0, nullptr), 0u);
  EXPECT_EQ(p.check("/no/such/take.wav", MF_CHECK_CREATE, nullptr), 0u);
  EXPECT_EQ(p.check(nullptr, 0, nullptr), 0u);

  EXPECT_EQ(p.media(nullptr, MFX_OPEN, nullptr), 0);
  EXPECT_EQ(p.media(nullptr, MFX_CREATE, nullptr), 0);
  EXPECT_EQ(p.media(nullptr, 0x7FFFFFFEu, nullptr), intptr_t(-33));
  EXPECT_EQ(p.media(nullptr, 0x7FFFFFFFu, nullptr), intptr_t(-33));

  // Not MXF: the open fails and takes the object with it.
  pt::TempDir dir;
  std::string junk = dir.file("junk.mxf");
  ASSERT_TRUE(pt::writeFile(junk, std::string(4096, 'j')));
  EXPECT_EQ(p.open(nullptr, junk.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 73), nullptr);

  std::string src = mxffix::Path("dnxhd");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL();
  CAMediaFile* o = p.open(nullptr, src.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 73);
  ASSERT_NE(o, nullptr);
  char name[8200] = {};
  EXPECT_EQ(p.media(o, 0x7FFFFFFFu, name), 0);
  EXPECT_EQ(std::string(name), src);
  uint32_t flags = 0xFFFFFFFFu;
  EXPECT_EQ(p.media(o, 0x7FFFFFFEu, &flags), 0);
  EXPECT_EQ(flags, o->m_GetOpenFlags());
  EXPECT_EQ(p.media(o, MFX_CLOSE, nullptr), 0);
  p.destroy(o);
}

// Through the host: the type code finds the reader whatever the name, and
// the name finds it by its ending.
TEST(MxfEntries, HostFindsTheReaderByCodeAndByName)
{
  std::string src = mxffix::Path("dnxhd");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL();
  pt::TempDir dir;
  std::string odd = dir.file("clip.essence"), upper = dir.file("CLIP.MXF");
  ASSERT_TRUE(CopyTo(src, odd));
  ASSERT_TRUE(CopyTo(src, upper));
  // No record of the reader names this ending (the FFmpeg bridge's
  // catch-all may still read it).
  MFHANDLE h = OpenFile(odd);
  if (h) {
    XJQSYSTEM sys{};
    mfGetFileInfo(&h, 0, &sys, nullptr, nullptr, nullptr);
    EXPECT_STRNE(sys.typeName, "MXF Sony XDCam EX") << "no record names this ending";
    mfClose(&h);
  }
  for (const auto& c : {std::make_pair(odd, 73u), std::make_pair(upper, 0u), std::make_pair(src, 73u)}) {
    Opened f(c.first, c.second);
    ASSERT_NE(f.h, nullptr) << c.first << " " << c.second;
    EXPECT_EQ(f.vid.length, 25u);
    EXPECT_STREQ(f.sys.typeName, "MXF Sony XDCam EX");
  }
}

// ---------------------------------------------------------------------------
// Pre-scans

// Only the lower-case ".aaf" marks a KLV-coded AAF file: an MXF file under
// that name lists no essence files and is refused; ".AAF" opens as MXF.
TEST(MxfOpenPreScan, LowerCaseAafNameRunsTheAafScan)
{
  std::string src = mxffix::Path("dnxhd");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL();
  pt::TempDir dir;
  std::string lower = dir.file("clip.aaf"), upper = dir.file("clip.AAF");
  ASSERT_TRUE(CopyTo(src, lower));
  ASSERT_TRUE(CopyTo(src, upper));
  // The host offers ".aaf" names to the reader by their ending, and by the
  // reader's type code.
  pt::LogWatch log;
  for (uint32_t type : {0u, 73u}) {
    // The reader refuses it; the FFmpeg bridge (which offers the same
    // code) may read it as the MXF file it is.
    MFHANDLE h = OpenFile(lower, type);
    if (h) {
      XJQSYSTEM sys{};
      mfGetFileInfo(&h, 0, &sys, nullptr, nullptr, nullptr);
      EXPECT_STRNE(sys.typeName, "MXF Sony XDCam EX") << type;
      mfClose(&h);
    }
    EXPECT_TRUE(LogHas(log, "The AAF does not contain any tracks(0xE8021029)")) << type;
  }
  Opened f(upper, 73);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 25u);
  EXPECT_FALSE(LogHas(log, "The AAF does not contain"));
}

// A "media" entry beside the file runs the AS-02 scan: a file it cannot
// read is refused with the scan's text; the flag 0x1000000 skips the scan,
// and a readable MXF file beside such a folder still opens.
TEST(MxfOpenPreScan, MediaFolderBesideTheFileRunsTheAs02Scan)
{
  const char* kText = "AS-02 does not contain any tracks(0xE8021029)";
  pt::TempDir dir;
  std::string junk = dir.file("junk.mxf");
  ASSERT_TRUE(pt::writeFile(junk, std::string(8192, 'x')));
  pt::LogWatch log;
  MFHANDLE h = OpenFile(junk);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  EXPECT_FALSE(LogHas(log, kText)) << "no media folder yet";

  ASSERT_EQ(mkdir(dir.file("media").c_str(), 0755), 0);
  h = OpenFile(junk);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  EXPECT_TRUE(LogHas(log, kText));
  h = OpenFile(junk, 0x1000000u);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  EXPECT_FALSE(LogHas(log, kText)) << "0x1000000 skips the scan";

  std::string src = mxffix::Path("dnxhd");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL();
  std::string good = dir.file("good.mxf");
  ASSERT_TRUE(CopyTo(src, good));
  Opened f(good);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 25u);
  EXPECT_FALSE(LogHas(log, kText));
}

// An OP-Atom file beside a "media" folder: the AS-02 scan finds a header
// partition without essence, and tracks without locators name no file.
TEST(MxfOpenPreScan, OpAtomBesideMediaFolderOpens)
{
  std::string src = mxffix::Path("opatom");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL();
  pt::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("media").c_str(), 0755), 0);
  std::string path = dir.file("atom.mxf");
  ASSERT_TRUE(CopyTo(src, path));
  Opened plain(src);
  ASSERT_NE(plain.h, nullptr);
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, plain.vid.length);
  EXPECT_STREQ(f.sys.typeName, plain.sys.typeName);
  EXPECT_EQ(f.frame(3), plain.frame(3));
}

// The list's picture track names the file that is opened: the flavour is
// that of an AS-02 bundle, and item 1053 counts the sound file listed.
TEST(MxfOpenPreScan, ListedPictureFileIsOpened)
{
  std::string src = mxffix::Path("dnxhd");
  if (src.empty()) PT_SKIP_WITHOUT_TOOL();
  for (const char* listName : {"bundle.mxf", "bundle.aaf"}) {
    SCOPED_TRACE(listName);
    pt::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("media").c_str(), 0755), 0);
    ASSERT_TRUE(CopyTo(src, dir.file("media/clip.mxf")));
    std::vector<uint8_t> list = listfile::ListFile("media/clip.mxf");
    ASSERT_TRUE(pt::writeFile(dir.file(listName), list.data(), list.size()));
    Opened plain(src);
    ASSERT_NE(plain.h, nullptr);
    Opened f(dir.file(listName));
    ASSERT_NE(f.h, nullptr);
    EXPECT_STREQ(f.sys.typeName, "MXF AS 02");
    EXPECT_EQ(f.sys.fileType, 201u);
    EXPECT_EQ(f.vid.length, plain.vid.length);
    EXPECT_EQ(f.frame(4), plain.frame(4));
    MEDIACMD cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.marker = MEDIACMD_MARKER;
    cmd.size = sizeof cmd;
    cmd.command = 14;
    cmd.item = 1053;
    cmd.value = 4128;
    mfSetMode(&f.h, &cmd);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cmd.data), 3), "PSP");
    EXPECT_EQ(cmd.data[3], 1);
  }
}

// ---------------------------------------------------------------------------
// Settings

uint32_t Stored(const char* key, const char* name)
{
  uint32_t v = 0xDEADu;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) return 0xFFFFFFFFu;
  return v;
}

// Missing settings are written with their defaults; stored ones are kept.
TEST(MxfOpenSettings, MissingValuesAreWrittenWithTheirDefaults)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  struct Row {
    const char* key;
    const char* name;
    uint32_t def;
  } rows[] = {{kMxf1, "ForceBigEndianAudio", 0}, {kAdvanced, "MXFUseNewIndex", 1}, {kAdvanced, "BadOpencubeFile", 0},
              {kMxf, "AllowFirstFieldMissingSD", 1}, {kMxf, "AllowFirstFieldMissingHD", 0},
              {kAdvanced, "ShowFilePlugin", 1}};
  for (const Row& r : rows) kvCFGDeleteValue(KV_CFG_SHARED, r.key, r.name);
  {
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
  }
  for (const Row& r : rows) EXPECT_EQ(Stored(r.key, r.name), r.def) << r.name;

  uint32_t zero = 0, seven = 7;
  kvCFGValueDword(KV_CFG_SHARED, kMxf, "AllowFirstFieldMissingSD", &zero, 1);
  kvCFGValueDword(KV_CFG_SHARED, kMxf, "AllowFirstFieldMissingHD", &seven, 1);
  {
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
  }
  EXPECT_EQ(Stored(kMxf, "AllowFirstFieldMissingSD"), 0u);
  EXPECT_EQ(Stored(kMxf, "AllowFirstFieldMissingHD"), 7u);
}

// "BadOpencubeFile" is read (and written when missing) by the object that
// finds no other in the process; objects made while one exists leave it,
// and after the last is gone the next object reads it again.
TEST(MxfOpenSettings, FirstObjectOfTheProcessReadsTheParseSetting)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  kvCFGDeleteValue(KV_CFG_SHARED, kAdvanced, "BadOpencubeFile");
  {
    Opened first(path);
    ASSERT_NE(first.h, nullptr);
    EXPECT_EQ(Stored(kAdvanced, "BadOpencubeFile"), 0u);
    kvCFGDeleteValue(KV_CFG_SHARED, kAdvanced, "BadOpencubeFile");
    Opened second(path);
    ASSERT_NE(second.h, nullptr);
    EXPECT_EQ(Stored(kAdvanced, "BadOpencubeFile"), 0xFFFFFFFFu) << "a second object does not read it";
  }
  Opened again(path);
  ASSERT_NE(again.h, nullptr);
  EXPECT_EQ(Stored(kAdvanced, "BadOpencubeFile"), 0u);
}

// Objects made and opened at the same time on several threads share the
// parse lock: every open succeeds with the file's own facts.
TEST(MxfOpenSettings, ParallelOpensEachGetTheirFile)
{
  const char* names[] = {"dnxhd", "op1a_mpeg2_420", "jpeg2000", "dv"};
  std::vector<std::string> paths;
  std::vector<uint32_t> lengths;
  for (const char* n : names) {
    std::string p = mxffix::Path(n);
    if (p.empty()) PT_SKIP_WITHOUT_TOOL();
    Opened f(p);
    ASSERT_NE(f.h, nullptr);
    paths.push_back(p);
    lengths.push_back(f.vid.length);
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<uint32_t> got(paths.size() * 2, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        Opened f(paths[i % paths.size()]);
        if (f.h) got[i] = f.vid.length;
      });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], lengths[i % paths.size()]) << round << " " << i;
  }
}

// With "MXFUseNewIndex" 0 the library index serves the frames (and the
// partitions are aligned to it at open): the pictures are the same.
TEST(MxfOpenSettings, LibraryIndexReadsTheSameFrames)
{
  for (const char* name : {"op1a_mpeg2_420", "dnxhd", "hd_gop", "d10", "h264"}) {
    std::string path = AnyPath(name);
    if (path.empty()) continue;
    std::vector<std::vector<uint8_t>> own;
    uint32_t one = 1, zero = 0;
    kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "MXFUseNewIndex", &one, 1);
    {
      Opened f(path);
      ASSERT_NE(f.h, nullptr);
      for (uint32_t i = 0; i < f.vid.length; ++i) own.push_back(f.frame(i));
    }
    kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "MXFUseNewIndex", &zero, 1);
    Opened g(path);
    kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "MXFUseNewIndex", &one, 1);
    ASSERT_NE(g.h, nullptr) << name;
    ASSERT_EQ(g.vid.length, own.size()) << name;
    for (uint32_t i = 0; i < own.size(); ++i) EXPECT_EQ(g.frame(i), own[i]) << name << " frame " << i;
  }
}

// The first object of the process (which keeps the footer-sum flag set)
// and one made while it is open place every frame of these files alike.
TEST(MxfOpenSettings, SecondObjectParsesLikeTheFirst)
{
  for (const char* name : {"hd_gop", "op1a_mpeg2_420", "dnxhd", "h264", "opatom"}) {
    std::string path = AnyPath(name);
    if (path.empty()) continue;
    Opened first(path);
    ASSERT_NE(first.h, nullptr) << name;
    Opened second(path);
    ASSERT_NE(second.h, nullptr) << name;
    ASSERT_EQ(second.vid.length, first.vid.length) << name;
    for (uint32_t i = 0; i < first.vid.length; ++i) {
      DFRAME a{}, b{};
      std::vector<char> na(4096), nb(4096);
      a.version = b.version = DFRAME_VERSION;
      a.data = reinterpret_cast<uint8_t*>(na.data());
      b.data = reinterpret_cast<uint8_t*>(nb.data());
      a.capacity = b.capacity = 4096;
      mfReadFrame(&first.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &a, nullptr);
      mfReadFrame(&second.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &b, nullptr);
      EXPECT_EQ(a.position, b.position) << name << " frame " << i;
      EXPECT_EQ(a.refSize, b.refSize) << name << " frame " << i;
    }
  }
}

// "ShowFilePlugin" 0 keeps the open out of the log; 1 names the file.
TEST(MxfOpenSettings, ShowFilePluginSwitchesTheOpenLine)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  const std::string line = "kvx_mxf(" + path + ")";
  for (uint32_t show : {0u, 1u}) {
    kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "ShowFilePlugin", &show, 1);
    pt::LogWatch log;
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(LogHas(log, line), show == 1) << show;
  }
}

// ---------------------------------------------------------------------------
// Information, mode, channels

// The package names are the full name (33) and the reel (65), as ffprobe
// reads them; the device's serial number (64) is no package's.
TEST(MxfOpenInfo, PackageNamesAreTexts33And65)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  std::string path = dir.file("named.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 3 -c:v mpeg2video "
                    "-metadata material_package_name='Take Twelve' -metadata file_package_name=Reel_A007 -f mxf '" +
                    path + "'"),
            0);
  auto probe = mxffix::Probe(path);
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  auto text = [&](int id) { return std::string(xjqInfoText(&info, id) ? xjqInfoText(&info, id) : "(none)"); };
  EXPECT_EQ(text(33), probe["TAG:material_package_name"]);
  EXPECT_EQ(text(33), "Take Twelve");
  EXPECT_EQ(text(65), probe["TAG:file_package_name"]);
  EXPECT_EQ(text(65), "Reel_A007");
  EXPECT_EQ(text(32), "(none)");
  EXPECT_EQ(text(64), "(none)");
  xjqInfoDelete(&info);
}

// The material package's number (bytes 16 to 31 of its identifier) as
// information text 82, in the registry form of a GUID.
TEST(MxfOpenInfo, MaterialNumberIsText82)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::string umid = mxffix::Probe(path)["TAG:material_package_umid"];  // 0x + 64 hex digits
  ASSERT_EQ(umid.size(), 66u);
  std::string m = umid.substr(2 + 32);
  auto at = [&](int byte) { return m.substr(size_t(byte) * 2, 2); };
  std::string want = "{" + at(3) + at(2) + at(1) + at(0) + "-" + at(5) + at(4) + "-" + at(7) + at(6) + "-" + at(8) +
                     at(9) + "-" + at(10) + at(11) + at(12) + at(13) + at(14) + at(15) + "}";
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  ASSERT_NE(xjqInfoText(&info, 82), nullptr);
  EXPECT_EQ(std::string(xjqInfoText(&info, 82)), want);
  xjqInfoDelete(&info);
}

TEST(MxfOpenInfo, RecordsAreCopiedOnlyWhereAsked)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  CAMediaFile* o = f.object();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->GetFileInfo(1, nullptr, nullptr, nullptr, nullptr), 0xE8024025u);
  std::vector<uint8_t> v(sizeof(XJQVIDEO) + 16, 0xAB);
  EXPECT_EQ(o->GetFileInfo(7, nullptr, reinterpret_cast<XJQVIDEO*>(v.data()), nullptr, nullptr), 0u);
  EXPECT_EQ(std::memcmp(v.data(), &f.vid, sizeof(XJQVIDEO)), 0);
  EXPECT_EQ(v[sizeof(XJQVIDEO)], 0xAB) << "nothing beyond the record";
  XJQINFO info;
  xjqInfoInit(&info);
  EXPECT_EQ(o->GetFileInfo(1, nullptr, nullptr, nullptr, &info), 0u);
  xjqInfoDelete(&info);
  // Only the information record is taken: the picture stays the file's.
  XJQVIDEO other = f.vid;
  other.bmi.width = 64;
  EXPECT_EQ(o->SetFileInfo(1, nullptr, &other, nullptr, nullptr), 0u);
  XJQVIDEO now{};
  mfGetFileInfo(&f.h, 1, nullptr, &now, nullptr, nullptr);
  EXPECT_EQ(now.bmi.width, f.vid.bmi.width);
}

TEST(MxfOpenInfo, FixedAnswersOfTheReader)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  CAMediaFile* o = f.object();
  ASSERT_NE(o, nullptr);
  pt::RawFrame r(1024);
  pt::LogWatch log;
  EXPECT_EQ(o->Write(0, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0xE8025025u);
  EXPECT_TRUE(LogHas(log, "Write(0xE8025025)"));
  EXPECT_EQ(o->GetCodecs(0, 0, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetCodecOption(0, 0, 0, 0, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->Length(), f.vid.length);
  uint32_t vm = 0, am = 0;
  mfChannels(&f.h, &vm, &am, nullptr);
  EXPECT_EQ(vm, 1u);
}

// Item 1053 of a get-item command: "PSP", the count of listed essence files
// (none in a plain file), before the host's own handling.
TEST(MxfOpenInfo, ItemOfListedEssenceFiles)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  MEDIACMD cmd;
  std::memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.command = 14;
  cmd.item = 1053;
  cmd.value = 4128;
  std::memset(cmd.data, 0x5A, 8);
  mfSetMode(&f.h, &cmd);
  EXPECT_EQ(cmd.data[0], 'P');
  EXPECT_EQ(cmd.data[1], 'S');
  EXPECT_EQ(cmd.data[2], 'P');
  EXPECT_EQ(cmd.data[3], 0);
  // Another value word is no such request.
  std::memset(cmd.data, 0x5A, 8);
  cmd.value = 4127;
  mfSetMode(&f.h, &cmd);
  EXPECT_EQ(cmd.data[0], 0x5A);
}

// Before an open the object describes an empty file of the reader's own.
TEST(MxfOpenClose, NewObjectDescribesAnEmptyFile)
{
  pt::Plugin p("kvx_MXF.k3q");
  ASSERT_TRUE(p.ok());
  CAMediaFile* o = p.create(73);
  ASSERT_NE(o, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  EXPECT_EQ(o->GetFileInfo(1, &sys, &vid, &aud, nullptr), 0u);
  EXPECT_EQ(vid.bmi.width, 320);
  EXPECT_EQ(vid.bmi.height, 240);
  EXPECT_EQ(vid.bmi.bitCount, 32u);
  EXPECT_EQ(vid.bmi.sizeImage, 307200u);
  EXPECT_EQ(vid.fccType, 0x73646976u);
  EXPECT_EQ(vid.rate, 30000u);
  EXPECT_EQ(vid.scale, 1001u);
  EXPECT_EQ(vid.bytesPerLine, 1280u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(aud.fccHandler, 0x736F7774u);
  EXPECT_EQ(sys.framePeriodUs, 33366u);
  EXPECT_EQ(sys.width, 320);
  EXPECT_STREQ(sys.typeName, "MXF File");
  EXPECT_STREQ(vid.name, "MXF File");
  EXPECT_EQ(o->m_GetFileType(), 73u);
  EXPECT_EQ(o->Close(), 0u);
  p.destroy(o);
}

// The reader writes no files: an open that creates is refused and leaves
// no file behind.
TEST(MxfOpenClose, OpenThatCreatesIsRefused)
{
  pt::Plugin p("kvx_MXF.k3q");
  ASSERT_TRUE(p.ok());
  pt::TempDir dir;
  std::string path = dir.file("new.mxf");
  CAMediaFile* o = p.create(73);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(p.open(o, path.c_str(), KV_GENERIC_WRITE, KV_CREATE_ALWAYS, 73), nullptr);
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

// Closing twice is harmless; a file closed through the host opens again
// with the same pictures.
TEST(MxfOpenClose, CloseTwiceThenOpenAgain)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> first;
  {
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
    first = f.frame(5);
    ASSERT_FALSE(first.empty());
    CAMediaFile* o = f.object();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Close(), 0u);
    EXPECT_EQ(o->Close(), 0u);
  }
  Opened g(path);
  ASSERT_NE(g.h, nullptr);
  EXPECT_EQ(g.frame(5), first);
}

// Deactivating every channel closes the file; activating channel 1 opens
// it again and reads the same frame.
TEST(MxfOpenChannels, DeactivateThenActivateReopensTheFile)
{
  std::string path = mxffix::Path("op1a_mpeg2_420");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> before = f.frame(7);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(mfSetActive(&f.h, 1, 0), 0u);
  EXPECT_EQ(mfSetActive(&f.h, 0, 0), 0u);
  EXPECT_TRUE(f.frame(7).empty()) << "the file is closed while no channel is active";
  EXPECT_EQ(mfSetActive(&f.h, 1, 0), 0u);
  EXPECT_EQ(f.frame(7), before);
  EXPECT_EQ(f.frame(8).empty(), false);
}

// ---------------------------------------------------------------------------
// Key frames

// Display-order frames that are key frames, as ffprobe decodes them.
std::vector<bool> KeyFrames(const std::string& path)
{
  std::string csv = mxffix::Run("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" +
                                path + "'");
  std::vector<bool> key;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) key.push_back(line[0] == '1');
  return key;
}

struct KeyRow {
  const char* fixture;
  uint32_t mode;
  bool forward;  // the answer is the next key frame (else the one before)
  bool libraryIndex = false;  // "MXFUseNewIndex" 0
};

class MxfOpenKeyFrames : public ::testing::TestWithParam<KeyRow> {};

// The key frame of every frame, against the key frames ffprobe decodes:
// searched backward, the nearest at or before it; forward, the next one, or
// the last frame when none follows.
TEST_P(MxfOpenKeyFrames, AnswerIsTheKeyFrameInTheModesDirection)
{
  const KeyRow& row = GetParam();
  std::string path = AnyPath(row.fixture);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<bool> key = KeyFrames(path);
  uint32_t useNew = row.libraryIndex ? 0 : 1, one = 1;
  kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "MXFUseNewIndex", &useNew, 1);
  Opened f(path);
  kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "MXFUseNewIndex", &one, 1);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(key.size(), f.vid.length);
  const uint32_t n = uint32_t(key.size());
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t want = i;
    if (row.forward) {
      while (want + 1 < n && !key[want]) ++want;
    } else {
      while (want > 0 && !key[want]) --want;
    }
    EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, i, row.mode), want) << "frame " << i;
  }
  // Past the end the search starts from the last frame.
  uint32_t last = n - 1;
  while (last > 0 && !key[last]) --last;
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, n + 5, 2), last);
}

// Long-GOP MPEG-2 of the IMX kind (library index), long-GOP MPEG-2 and
// H.264 of the XDCAM kind (own index: mode 2 searches backward, the others
// forward; library index: H.264 mode 1 forward, the others backward), and
// intra DNxHR.
INSTANTIATE_TEST_SUITE_P(Files, MxfOpenKeyFrames,
                         ::testing::Values(KeyRow{"op1a_mpeg2_420", 0, false}, KeyRow{"hd_gop", 2, false},
                                           KeyRow{"hd_gop", 0, true}, KeyRow{"dnxhd", 0, true},
                                           KeyRow{"h264", 2, false}, KeyRow{"h264", 0, true},
                                           KeyRow{"h264", 0, false, true}, KeyRow{"h264", 1, true, true},
                                           KeyRow{"hd_gop", 0, false, true}),
                         [](const auto& info) {
                           return std::string(info.param.fixture) + "_mode" + std::to_string(info.param.mode) +
                                  (info.param.libraryIndex ? "_library" : "");
                         });

}  // namespace
