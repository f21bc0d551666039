// GXF files made by ffmpeg, read through the host: records against ffprobe,
// stored frames against ffmpeg's framemd5 of the copied stream (in order
// and at random), key frames against ffprobe's packet flags, the start
// timecode against ffprobe's, sound against ffmpeg's s16le decode of each
// track; each with the file's field locator table and on a copy without
// it. Then copies rewritten into what ffmpeg's muxer does not write (HD
// material flags around HD pictures, 24-bit sound, an ancillary caption
// track), cut and damaged copies, the probe and the option table.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "gxfformat.h"
#include "kvcaption.h"
#include "kvcc.h"
#include "kvlog.h"
#include "mediacmd.h"
#include "packet_md5.h"
#include "plugin_test_util.h"
#include "tcconv.h"

namespace {

using pt::md5Hex;
using pt::packetMd5;

struct Case {
  const char* name;
  const char* video;    // ffmpeg video options
  const char* rate;
  uint32_t frames;
  int tracks;           // mono PCM tracks
  const char* timecode; // -timecode, or null
  bool mpeg;
};

const Case kCases[] = {
    {"pal_mpeg2", "-s 720x576 -c:v mpeg2video -g 12 -bf 2 -b:v 8M", "25", 60, 2, "10:11:12:13", true},
    {"ntsc_mpeg2", "-s 720x480 -c:v mpeg2video -g 15 -bf 2 -b:v 6M", "30000/1001", 75, 2, "00:00:59;20", true},
    {"dv25", "-s 720x576 -c:v dvvideo -pix_fmt yuv420p", "25", 40, 2, nullptr, false},
    {"dv50", "-s 720x576 -c:v dvvideo -pix_fmt yuv422p", "25", 40, 2, "01:02:03:04", false},
    {"mono_pcm", "-s 720x576 -c:v mpeg2video -g 12 -bf 2 -b:v 5M", "25", 50, 1, nullptr, true},
};

struct Fixture {
  std::string file, noFlt;
  std::vector<std::string> md5;
  std::vector<bool> key;
  std::vector<std::vector<int16_t>> tracks; // each track's decode
  std::string timecode;                       // ffprobe's, empty when none
  std::string width, height, rate;
  bool ok = false;
};

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

std::string Probe(const std::string& file, const std::string& entries, const char* stream = "v:0")
{
  std::string cmd = "ffprobe -v error ";
  if (stream) cmd += std::string("-select_streams ") + stream + " ";
  std::string t = pt::runText(cmd + "-show_entries " + entries + " -of default=nw=1:nk=1 '" + file + "'");
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// The packets of a GXF file one by one: a copy without the packets of a
// type (0xFC: the field locator table).
std::vector<uint8_t> WithoutPackets(const std::vector<uint8_t>& in, uint8_t drop)
{
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos + 16 <= in.size()) {
    uint8_t type = 0;
    uint32_t len = 0;
    if (!gxf::readPacketHeader(in.data() + pos, &type, &len) || len < 16 || len > in.size() - pos) break;
    if (type != drop) out.insert(out.end(), in.begin() + long(pos), in.begin() + long(pos + len));
    pos += len;
  }
  out.insert(out.end(), in.begin() + long(pos), in.end());
  return out;
}

// Offset of the n-th packet of a type (from 0), or -1.
int64_t PacketAt(const std::vector<uint8_t>& in, uint8_t want, int n)
{
  size_t pos = 0;
  while (pos + 16 <= in.size()) {
    uint8_t type = 0;
    uint32_t len = 0;
    if (!gxf::readPacketHeader(in.data() + pos, &type, &len) || len < 16) return -1;
    if (type == want && n-- == 0) return int64_t(pos);
    pos += len;
  }
  return -1;
}

const Fixture& Make(const Case& c)
{
  static std::mutex lock;
  static std::map<std::string, Fixture> made;
  std::lock_guard<std::mutex> l(lock);
  auto it = made.find(c.name);
  if (it != made.end()) return it->second;
  Fixture& f = made[c.name];
  f.file = Dir().file(std::string(c.name) + ".gxf");
  unsigned num = 25, den = 1;
  sscanf(c.rate, "%u/%u", &num, &den);
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.6f", double(c.frames) * den / num);
  std::string cmd = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=") + c.rate;
  static const int kTones[] = {440, 660};
  for (int t = 0; t < c.tracks; ++t)
    cmd += " -f lavfi -i 'sine=frequency=" + std::to_string(kTones[t]) + ":sample_rate=48000:duration=" + seconds + "'";
  cmd += " -map 0:v";
  for (int t = 0; t < c.tracks; ++t) cmd += " -map " + std::to_string(t + 1) + ":a";
  cmd += std::string(" -r ") + c.rate + " -frames:v " + std::to_string(c.frames) + " " + c.video + " -c:a pcm_s16le";
  if (c.timecode) cmd += std::string(" -timecode '") + c.timecode + "'";
  cmd += " -y '" + f.file + "'";
  if (pt::run(cmd) != 0) return f;
  for (const std::string& line :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + f.file + "' -map 0:v:0 -c copy -f framemd5 -")))
    if (line[0] != '#') f.md5.push_back(packetMd5(line));
  for (const std::string& flags : pt::lines(Probe(f.file, "packet=flags")))
    f.key.push_back(flags.find('K') != std::string::npos);
  for (int t = 0; t < c.tracks; ++t) {
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -nostdin -v error -i '" + f.file + "' -map 0:a:" + std::to_string(t) + " -f s16le -", &raw);
    std::vector<int16_t> s(raw.size() / 2);
    if (!s.empty()) memcpy(s.data(), raw.data(), s.size() * 2);
    f.tracks.push_back(std::move(s));
  }
  f.timecode = Probe(f.file, "format_tags=timecode", nullptr);
  f.width = Probe(f.file, "stream=width");
  f.height = Probe(f.file, "stream=height");
  f.rate = Probe(f.file, "stream=r_frame_rate");
  f.noFlt = Dir().file(std::string(c.name) + "_noflt.gxf");
  const std::vector<uint8_t> bytes = pt::readFile(f.file);
  const std::vector<uint8_t> stripped = WithoutPackets(bytes, gxf::kFieldLocator);
  f.ok = f.md5.size() == c.frames && f.key.size() == c.frames && PacketAt(bytes, gxf::kFieldLocator, 0) > 0 &&
         stripped.size() < bytes.size() && pt::writeFile(f.noFlt, stripped.data(), stripped.size());
  return f;
}

// Opened by this reader (a file it refuses may still open with the FFmpeg
// bridge, which the host tries next).
bool Ours(const pt::OpenedFile& f) { return f.h && strcmp(f.sys.typeName, "GXF SMPTE 360") == 0; }

uint32_t ReadStored(MFHANDLE* h, uint32_t frame, std::vector<uint8_t>* out, DFRAME* copy = nullptr)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0) return 0xE8024024u;
  pt::Frame f(size);
  if (!f.get()) return 0xE8024024u;
  const uint32_t r = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
  if (r == 0) *out = f.bytes();
  if (copy) memcpy(copy, f.get(), sizeof(DFRAME));
  return r;
}

// Samples [at, at + count) of pair 0; false when the read fails.
bool ReadPair(MFHANDLE* h, uint32_t at, uint32_t count, std::vector<int16_t>* out)
{
  pt::RawFrame r(count * 4);
  r.rec.length = 0;
  if (mfReadFrame(h, at, count, 3, MF_READ_AUDIO, r.get(), nullptr) != 0) return false;
  out->resize(r.rec.length / 2);
  if (!out->empty()) memcpy(out->data(), r.buf.data(), out->size() * 2);
  return true;
}

struct Param {
  Case c;
  bool flt;
};

// The program log of this test from where the last look ended.
class Log {
public:
  Log()
  {
    static const int opened = ErrLogSetFileName("test_gxf360", nullptr);
    (void)opened;
    m_at = text().size();
  }
  std::string fresh()
  {
    const std::string all = text();
    std::string s = all.size() > m_at ? all.substr(m_at) : std::string();
    m_at = all.size();
    return s;
  }

private:
  static std::string text()
  {
    const char* dir = getenv("LUMRIX_LOG_DIR");
    if (!dir) return std::string();
    const std::vector<uint8_t> b = pt::readFile(std::string(dir) + "/test_gxf360.log");
    return std::string(b.begin(), b.end());
  }
  size_t m_at = 0;
};

class GxfRead : public ::testing::TestWithParam<Param> {};

std::string Hex(const std::vector<uint8_t>& b)
{
  std::string s;
  char two[3];
  for (uint8_t v : b) {
    snprintf(two, sizeof two, "%02x", v);
    s += two;
  }
  return s;
}

TEST_P(GxfRead, RecordsFramesKeysTimecodeAndSoundEqualFfmpeg)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Case& c = GetParam().c;
  const Fixture& fx = Make(c);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.name;
  Log log;
  pt::OpenedFile f(GetParam().flt ? fx.file : fx.noFlt);
  ASSERT_TRUE(Ours(f));
  EXPECT_STREQ(f.sys.typeName, "GXF SMPTE 360");
  EXPECT_EQ(f.sys.fileType, 72u);
  EXPECT_EQ(std::to_string(f.vid.bmi.width), fx.width);
  EXPECT_EQ(std::to_string(f.vid.bmi.height), fx.height);
  EXPECT_EQ(std::to_string(f.vid.rate) + "/" + std::to_string(f.vid.scale), fx.rate);
  EXPECT_EQ(f.vid.length, c.frames);
  EXPECT_EQ(f.sys.totalFrames, c.frames);
  EXPECT_EQ(f.vid.bmi.compression, c.mpeg ? 0x53454D4Du : strstr(c.name, "dv50") ? 0x30357664u : 0x35327664u);
  // SD MPEG-2 carries its media type in the palette area: major type
  // video, subtype and format MPEG-2, and a bitmap header of ffprobe's height.
  if (c.mpeg) {
    std::vector<uint8_t> want(1024, 0);
    const std::string h = Hex(std::vector<uint8_t>{44, 0, 0, 0}) + "76696473000010008000" "00aa00389b71" +
                          "26806de046dbcf11b4d100805f6cbbea" + std::string(24, '0') +
                          "e3806de046dbcf11b4d100805f6cbbea" + "00000000" + "8800000000000000" +
                          std::string(80, '0') + "6317050000000000" + std::string(48, '0') + "28000000" +
                          "d0020000";
    const uint32_t height = uint32_t(std::stoul(fx.height));
    const uint8_t tail[] = {uint8_t(height), uint8_t(height >> 8), 0, 0, 1, 0, 24, 0, 'M', 'M', 'E', 'S',
                            0x98, 0x5d, 0x0f, 0, 0, 0, 0, 0};
    const std::string rest = Hex(std::vector<uint8_t>(tail, tail + sizeof tail)) + std::string(40, '0') +
                             "0600000000000000";
    const std::vector<uint8_t> got(reinterpret_cast<const uint8_t*>(f.vid.palette),
                                   reinterpret_cast<const uint8_t*>(f.vid.palette) + 1024);
    EXPECT_EQ(Hex(got), h + rest + std::string(2 * (1024 - (h.size() + rest.size()) / 2), '0'));
    EXPECT_EQ(f.vid.bmi.size, 252u);
  } else {
    EXPECT_EQ(f.vid.bmi.size, 40u);
  }

  // Every frame in order, then at random, with the timecode of each.
  uint32_t tcType = c.rate[0] == '3' ? (c.timecode && strchr(c.timecode, ';') ? 4u : 2u) : 8u;
  uint32_t start = 0;
  if (!fx.timecode.empty()) {
    ASSERT_NE(tcconvTextToFrames(fx.timecode.c_str(), tcType | TCCONV_FMT_TEXT, &start), TCCONV_ERROR);
  }
  std::vector<uint8_t> data;
  DFRAME rec;
  for (uint32_t i = 0; i < c.frames; ++i) {
    ASSERT_EQ(ReadStored(&f.h, i, &data, &rec), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "frame " << i;
    EXPECT_EQ(rec.tc1, start + i) << "frame " << i;
    if (c.mpeg) {
      EXPECT_EQ((rec.flags & 0x10000000u) != 0, bool(fx.key[i])) << "frame " << i;
    }
  }
  char text[16] = {};
  ASSERT_EQ(ReadStored(&f.h, 0, &data, &rec), 0u);
  tcconvFramesToText(rec.tc1, tcType | TCCONV_FMT_TEXT, text);
  EXPECT_EQ(text, fx.timecode.empty() ? std::string("00:00:00:00") : fx.timecode);
  std::mt19937 rng(7);
  for (int n = 0; n < 50; ++n) {
    const uint32_t i = rng() % c.frames;
    ASSERT_EQ(ReadStored(&f.h, i, &data), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "random frame " << i;
  }
  // Past the end: the frame after the last and beyond give no picture.
  pt::Frame big(1 << 20);
  EXPECT_NE(mfReadFrame(&f.h, c.frames, 1, 1, MF_READ_VIDEO, big.get(), nullptr), 0u);
  EXPECT_EQ(big->length, 0u);
  EXPECT_NE(mfReadFrame(&f.h, c.frames + 5, 1, 1, MF_READ_VIDEO, big.get(), nullptr), 0u);
  // A frame larger than the record given is refused, not cut.
  pt::RawFrame small(64);
  EXPECT_NE(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u);

  // Key frames: only ffprobe's, before and after every frame.
  for (uint32_t i = 0; i < c.frames; ++i) {
    uint32_t before = i, after = i;
    while (before > 0 && !fx.key[before]) --before;
    while (after < c.frames && !fx.key[after]) ++after;
    if (!fx.key[before]) before = i;
    const uint32_t b = mfFindKeyFrame(&f.h, 1, 1, i, 0), a = mfFindKeyFrame(&f.h, 1, 1, i, 1);
    if (c.mpeg) {
      EXPECT_EQ(b, before) << "frame " << i;
      EXPECT_EQ(a, after < c.frames ? after : i) << "frame " << i;
    } else {
      EXPECT_EQ(b, i);
      EXPECT_EQ(a, i);
    }
  }

  // Sound: pair 0 from first to last sample in picture-sized steps (across
  // the 32768-sample packets), then at random and across a packet end.
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(a.wfx.channels, uint32_t(c.tracks));
  // As long as the pictures, or as far as the sound packets go (ffmpeg
  // leaves out the last partial packet of DV files; its decode then ends
  // there too, and else holds the padding of the last packet).
  uint64_t total = uint64_t(c.frames) * 48000 * (c.rate[0] == '3' ? 1001 : 1) / (c.rate[0] == '3' ? 30000 : 25);
  for (const auto& t : fx.tracks) total = std::min<uint64_t>(total, t.size());
  EXPECT_EQ(a.length, total);
  ASSERT_GT(total, 40000u);
  auto expected = [&](uint64_t s, int ch) -> int16_t {
    return ch < int(fx.tracks.size()) ? fx.tracks[size_t(ch)][s] : int16_t(0);
  };
  std::vector<int16_t> got;
  uint64_t bad = 0, first = 0;
  for (uint32_t at = 0; at < total; at += 1601) {
    ASSERT_TRUE(ReadPair(&f.h, at, 1601, &got)) << "at " << at;
    ASSERT_EQ(got.size(), 2 * std::min<uint64_t>(1601, total - at)) << "at " << at;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != expected(at + i / 2, int(i % 2)) && !bad++) first = at + i / 2;
  }
  EXPECT_EQ(bad, 0u) << "first differing sample " << first;
  const uint32_t starts[] = {32760, 65530, 1000, uint32_t(total - 100), 40000, 7};
  for (uint32_t s : starts) {
    if (s >= total) continue;
    ASSERT_TRUE(ReadPair(&f.h, s, 16, &got)) << "at " << s;
    ASSERT_EQ(got.size(), 2 * std::min<uint64_t>(16, total - s));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected(s + i / 2, int(i % 2))) << "at " << s;
  }
  // Past the end of the sound nothing is handed out.
  EXPECT_FALSE(ReadPair(&f.h, uint32_t(total), 16, &got));
  // A pair the file does not have is an error with a record, 0 without.
  pt::RawFrame r(64);
  EXPECT_NE(mfReadFrame(&f.h, 0, 16, 0x30, MF_READ_AUDIO, r.get(), nullptr), 0u);
  // With the table every frame and packet was found near its entry.
  const std::string said = log.fresh();
  EXPECT_EQ(said.find("Fall back on search"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERROR(kvx_GXF360)"), std::string::npos) << said;
}

std::vector<Param> Params()
{
  std::vector<Param> v;
  for (const Case& c : kCases) {
    v.push_back({c, true});
    v.push_back({c, false});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Files, GxfRead, ::testing::ValuesIn(Params()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                           return std::string(i.param.c.name) + (i.param.flt ? "_flt" : "_noflt");
                         });

// ---------------------------------------------------------------------------
// Cut and damaged files

const Fixture& Pal()
{
  return Make(kCases[0]);
}

std::string WriteCopy(const std::string& name, const std::vector<uint8_t>& bytes)
{
  const std::string p = Dir().file(name);
  EXPECT_TRUE(pt::writeFile(p, bytes.data(), bytes.size()));
  return p;
}

TEST(GxfBad, CutFilesPlayTheirWholeFramesAndFailPastThem)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Pal();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  for (const std::string& src : {fx.file, fx.noFlt}) {
    std::vector<uint8_t> bytes = pt::readFile(src);
    bytes.resize(bytes.size() * 55 / 100);
    const std::string cut = WriteCopy("cut.gxf", bytes);
    pt::OpenedFile f(cut);
    ASSERT_TRUE(Ours(f)) << src;
    const bool flt = src == fx.file;
    // With the table the announced length stays; without it only the
    // whole frames count.
    if (flt) {
      EXPECT_EQ(f.vid.length, 60u);
    } else {
      EXPECT_LT(f.vid.length, 40u);
    }
    std::vector<uint8_t> data;
    uint32_t whole = 0;
    for (uint32_t i = 0; i < f.vid.length; ++i) {
      const uint32_t r = ReadStored(&f.h, i, &data);
      if (r != 0) break;
      EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "frame " << i;
      ++whole;
    }
    EXPECT_GT(whole, 20u);
    if (!flt) {
      EXPECT_EQ(whole, f.vid.length);
    }
    // Every frame past the cut fails, each time it is asked for.
    for (uint32_t i = whole; i < f.vid.length; ++i) EXPECT_NE(ReadStored(&f.h, i, &data), 0u) << "frame " << i;
    std::vector<int16_t> got;
    EXPECT_FALSE(ReadPair(&f.h, 110000, 1000, &got)) << "sound past the cut";
  }
}

TEST(GxfBad, DamagedHeadersFailClearlyOrFallBack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Pal();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  const std::vector<uint8_t> good = pt::readFile(fx.file);
  const int64_t flt = PacketAt(good, gxf::kFieldLocator, 0), umf = PacketAt(good, gxf::kUmf, 0);
  const int64_t media = PacketAt(good, gxf::kMedia, 0), media5 = PacketAt(good, gxf::kMedia, 5);
  ASSERT_GT(flt, 0);
  ASSERT_GT(umf, 0);
  ASSERT_GT(media5, media);
  auto setLength = [](std::vector<uint8_t>* b, int64_t at, uint32_t len) {
    (*b)[size_t(at) + 6] = uint8_t(len >> 24), (*b)[size_t(at) + 7] = uint8_t(len >> 16);
    (*b)[size_t(at) + 8] = uint8_t(len >> 8), (*b)[size_t(at) + 9] = uint8_t(len);
  };
  struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> apply;
    bool opens;
    uint32_t playable; // frames from 0 that still read as ffmpeg's
  };
  std::mt19937 rng(3);
  const std::vector<Damage> cases = {
      {"garbage after the first header",
       [&](std::vector<uint8_t>* b) {
         for (size_t i = 16; i < b->size(); ++i) (*b)[i] = uint8_t(rng());
       },
       false, 0},
      {"UMF longer than the file", [&](std::vector<uint8_t>* b) { setLength(b, umf, 0x7FFFFFF0u); }, false, 0},
      {"no UMF", [&](std::vector<uint8_t>* b) { *b = WithoutPackets(*b, gxf::kUmf); }, false, 0},
      {"FLT of 1001 entries",
       [&](std::vector<uint8_t>* b) {
         (*b)[size_t(flt) + 20] = 0xE9, (*b)[size_t(flt) + 21] = 0x03, (*b)[size_t(flt) + 22] = 0,
         (*b)[size_t(flt) + 23] = 0;
       },
       true, 60},
      {"FLT entries pointing nowhere",
       [&](std::vector<uint8_t>* b) {
         for (size_t i = size_t(flt) + 24; i + 4 <= size_t(flt) + 24 + 4 * 120; i += 4) (*b)[i + 1] ^= 0x5A;
       },
       true, 60},
      {"media packet of length 8", [&](std::vector<uint8_t>* b) { setLength(b, media5, 8); }, true, 3},
      {"video size past its packet",
       [&](std::vector<uint8_t>* b) {
         const int64_t v = PacketAt(*b, gxf::kMedia, 2); // the first picture
         (*b)[size_t(v) + 16 + 7] = 0x7F;
       },
       true, 0},
  };
  for (const Damage& d : cases) {
    std::vector<uint8_t> bytes = good;
    d.apply(&bytes);
    const std::string path = WriteCopy("damaged.gxf", bytes);
    pt::OpenedFile f(path);
    ASSERT_EQ(Ours(f), d.opens) << d.name;
    if (!Ours(f)) continue;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < d.playable; ++i) {
      ASSERT_EQ(ReadStored(&f.h, i, &data), 0u) << d.name << " frame " << i;
      EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << d.name << " frame " << i;
    }
    // What is beyond reads or fails, and ends.
    for (uint32_t i = d.playable; i < f.vid.length; ++i) {
      const uint32_t r = ReadStored(&f.h, i, &data);
      if (r == 0) {
        EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << d.name << " frame " << i;
      }
    }
    std::vector<int16_t> got;
    ReadPair(&f.h, 0, 4000, &got);
  }
}

TEST(GxfBad, AStoppedLoadEndsAtOnceAndLeavesTheFilePlayable)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Pal();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  pt::AbortLoads abortLoads;
  pt::OpenedFile f(fx.file);
  ASSERT_TRUE(Ours(f));
  // The host stops every load: the open of a file that needs a walk ends
  // without a clip, a frame that needs one is not found.
  ASSERT_EQ(abortLoads.set(1), 0u);
  pt::OpenedFile stopped(fx.noFlt);
  EXPECT_FALSE(Ours(stopped));
  std::vector<uint8_t> data;
  EXPECT_NE(ReadStored(&f.h, 40, &data), 0u);
  ASSERT_EQ(abortLoads.set(0), 0u);
  // Afterwards the table still finds every frame.
  for (uint32_t i : {40u, 3u, 59u, 20u}) {
    ASSERT_EQ(ReadStored(&f.h, i, &data), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "frame " << i;
  }
}

// ---------------------------------------------------------------------------
// Copies of ffmpeg's files rewritten packet by packet into what its muxer
// does not make: MPEG-2 HD, 24-bit sound, an ancillary caption track.

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24); }

using Packets = std::vector<std::vector<uint8_t>>;

// Each packet goes out as `edit` answers; the field locator entries then
// name the places their packets moved to.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& in, const std::function<Packets(std::vector<uint8_t>)>& edit)
{
  std::vector<uint8_t> out;
  std::vector<std::pair<uint64_t, uint64_t>> moved; // old start, new start
  size_t pos = 0;
  while (pos + 16 <= in.size()) {
    uint8_t type = 0;
    uint32_t len = 0;
    if (!gxf::readPacketHeader(in.data() + pos, &type, &len) || len < 16 || len > in.size() - pos) break;
    moved.push_back({pos, out.size()});
    for (const auto& p : edit(std::vector<uint8_t>(in.begin() + long(pos), in.begin() + long(pos + len))))
      out.insert(out.end(), p.begin(), p.end());
    pos += len;
  }
  out.insert(out.end(), in.begin() + long(pos), in.end());
  const int64_t flt = PacketAt(out, gxf::kFieldLocator, 0);
  if (flt >= 0) {
    uint8_t* f = out.data() + flt + 16;
    for (uint32_t i = 0, n = std::min<uint32_t>(Le32(f + 4), 1000); i < n; ++i) {
      const uint64_t old = uint64_t(Le32(f + 8 + 4 * i)) * 1024;
      auto it = std::upper_bound(moved.begin(), moved.end(), std::make_pair(old, ~uint64_t(0)));
      if (it != moved.begin()) PutLe32(f + 8 + 4 * i, uint32_t(std::prev(it)->second / 1024));
    }
  }
  return out;
}

// Calls `track(type byte, items, item bytes)` for every track of a map packet.
void EachTrack(std::vector<uint8_t>* map, const std::function<void(uint8_t*, uint8_t*, size_t)>& track)
{
  uint8_t* p = map->data() + 16;
  const size_t n = map->size() - 16;
  size_t at = 4 + ((size_t(p[2]) << 8) | p[3]);
  if (at + 2 > n) return;
  const size_t end = std::min(n, at + 2 + ((size_t(p[at]) << 8) | p[at + 1]));
  for (at += 2; at + 4 <= end;) {
    const size_t info = (size_t(p[at + 2]) << 8) | p[at + 3];
    if (at + 4 + info > end) return;
    track(p + at, p + at + 4, info);
    at += 4 + info;
  }
}

bool IsMedia(const std::vector<uint8_t>& p, uint8_t type) { return p.size() >= 32 && p[5] == gxf::kMedia && p[16] == type; }

// Packet `p` with a new payload after its preamble.
std::vector<uint8_t> WithPayload(std::vector<uint8_t> p, const std::vector<uint8_t>& payload)
{
  p.resize(32);
  p.insert(p.end(), payload.begin(), payload.end());
  PutBe32(p.data() + 6, uint32_t(p.size()));
  return p;
}

struct HdCase {
  const char* name;
  int width, height;
  const char* rate; // as ffmpeg and ffprobe write it
  uint32_t group, linesCode, code;
  int sdHeight;     // the size ffmpeg's muxer is shown
};

TEST(GxfPatched, HdMaterialFlagsGiveTheHdFormatAndItsFramesPlay)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const HdCase cases[] = {
      {"1080i25", 1920, 1080, "25", 0x200, 4, 0x78643563u, 576},             // xd5c
      {"1080i2997", 1920, 1080, "30000/1001", 0x400, 4, 0x78643566u, 480}, // xd5f
      {"720p50", 1280, 720, "50", 0x40, 6, 0x78643561u, 576},              // xd5a
  };
  for (const HdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An HD stream whose sequence headers say PAL while ffmpeg wraps it,
    // then say the truth again: the file is laid out as ffmpeg lays out
    // MPEG-2, around HD pictures.
    const std::string m2v = Dir().file(std::string(c.name) + ".m2v"), sd = Dir().file(std::string(c.name) + "_sd.gxf");
    const std::string hd = Dir().file(std::string(c.name) + ".gxf");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                      std::to_string(c.height) + ":rate=" + c.rate +
                      " -frames:v 24 -c:v mpeg2video -g 12 -bf 2 -b:v 15M" +
                      (c.height == 1080 ? " -flags +ildct+ilme" : "") + " -y '" + m2v + "'"),
              0);
    auto setSize = [](std::vector<uint8_t>* b, int w, int h) {
      for (size_t i = 0; i + 7 <= b->size(); ++i)
        if (!(*b)[i] && !(*b)[i + 1] && (*b)[i + 2] == 1 && (*b)[i + 3] == 0xB3) {
          (*b)[i + 4] = uint8_t(w >> 4), (*b)[i + 5] = uint8_t((w & 15) << 4 | h >> 8), (*b)[i + 6] = uint8_t(h);
        }
    };
    std::vector<uint8_t> es = pt::readFile(m2v);
    setSize(&es, 720, c.sdHeight);
    ASSERT_TRUE(pt::writeFile(m2v, es.data(), es.size()));
    if (pt::run("ffmpeg -nostdin -v error -f mpegvideo -r " + std::string(c.rate) + " -i '" + m2v +
                "' -f lavfi -i 'sine=sample_rate=48000:duration=1' -map 0:v -map 1:a -c:v copy -c:a pcm_s16le "
                "-shortest -y '" + sd + "'") != 0)
      PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not wrap " << c.name;
    // ffmpeg numbers two fields per frame; progressive 50 Hz material has
    // one, so its field numbers, field counts and rate code are halved.
    const bool progressive = c.height == 720;
    std::vector<uint8_t> bytes = Rewrite(pt::readFile(sd), [&](std::vector<uint8_t> p) {
      if (p[5] == gxf::kMap) {
        uint8_t* m = p.data() + 16;
        for (size_t i = 4; progressive && i + 6 <= 4 + ((size_t(m[2]) << 8) | m[3]); i += 2 + m[i + 1])
          if ((m[i] == 0x41 || m[i] == 0x42) && m[i + 1] == 4) PutBe32(m + i + 2, Be32(m + i + 2) / 2);
        EachTrack(&p, [&](uint8_t*, uint8_t* items, size_t n) {
          for (size_t i = 0; i + 6 <= n; i += 2 + items[i + 1]) {
            if (items[i + 1] != 4) continue;
            if (items[i] == 0x51) PutBe32(items + i + 2, c.linesCode);
            if (progressive && items[i] == 0x50) PutBe32(items + i + 2, 3);
            if (progressive && items[i] == 0x52) PutBe32(items + i + 2, 1);
          }
        });
      }
      if (progressive && p[5] == gxf::kFieldLocator) PutLe32(p.data() + 16, Le32(p.data() + 16) / 2);
      if (progressive && p.size() >= 32 && p[5] == gxf::kMedia) PutBe32(p.data() + 18, Be32(p.data() + 18) / 2);
      if (p[5] == gxf::kUmf && p.size() >= 16 + 5 + 48 + 56 && (p[16] & 1)) {
        uint8_t* flags = p.data() + 16 + 5 + 48;
        PutLe32(flags, (Le32(flags) & ~0x87C0u) | c.group | 0x800u);
      }
      if (IsMedia(p, 11) || IsMedia(p, 12)) setSize(&p, c.width, c.height);
      return Packets{p};
    });
    ASSERT_TRUE(pt::writeFile(hd, bytes.data(), bytes.size()));
    const std::string noFlt = WriteCopy(std::string(c.name) + "_noflt.gxf", WithoutPackets(bytes, gxf::kFieldLocator));
    std::vector<std::string> md5;
    for (const std::string& line :
         pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + hd + "' -map 0:v:0 -c copy -f framemd5 -")))
      if (line[0] != '#') md5.push_back(packetMd5(line));
    std::vector<bool> key;
    for (const std::string& flags : pt::lines(Probe(hd, "packet=flags"))) key.push_back(flags.find('K') != std::string::npos);
    ASSERT_EQ(md5.size(), 24u);
    EXPECT_EQ(Probe(hd, "stream=width"), std::to_string(c.width));
    EXPECT_EQ(Probe(hd, "stream=height"), std::to_string(c.height));
    const std::string rate = Probe(hd, "stream=r_frame_rate");
    for (const std::string& path : {hd, noFlt}) {
      pt::OpenedFile f(path);
      ASSERT_TRUE(Ours(f)) << path;
      EXPECT_EQ(f.vid.bmi.width, c.width);
      EXPECT_EQ(f.vid.bmi.height, c.height);
      EXPECT_EQ(f.vid.bmi.compression, c.code);
      EXPECT_EQ(std::to_string(f.vid.rate) + "/" + std::to_string(f.vid.scale), rate);
      EXPECT_EQ(f.vid.length, 24u);
      std::vector<uint8_t> data;
      DFRAME rec;
      for (uint32_t i = 0; i < 24; ++i) {
        ASSERT_EQ(ReadStored(&f.h, i, &data, &rec), 0u) << "frame " << i;
        EXPECT_EQ(md5Hex(data.data(), data.size()), md5[i]) << "frame " << i;
        EXPECT_EQ((rec.flags & 0x10000000u) != 0, bool(key[i])) << "frame " << i;
      }
    }
  }
}

TEST(GxfPatched, TwentyFourBitSoundEqualsFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Pal();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  // Every 16-bit sample gains a low byte of its own; tracks become 24-bit.
  const std::vector<uint8_t> bytes = Rewrite(pt::readFile(fx.file), [](std::vector<uint8_t> p) {
    if (p[5] == gxf::kMap)
      EachTrack(&p, [](uint8_t* t, uint8_t*, size_t) {
        if (t[0] == 0x8A) t[0] = 0x89;
      });
    // The material format's sound descriptions say 24 bits too.
    if (p[5] == gxf::kUmf && p.size() >= 16 + 5 + 48 + 56 && (p[16] & 1)) {
      const uint8_t* pd = p.data() + 16 + 5;
      const size_t at = 16 + 5 + 48 + 56 + size_t(Le32(pd + 8)) * 4;
      for (size_t i = 0, n = Le32(pd + 20); i < n && at + 160 * (i + 1) <= p.size(); ++i) {
        uint8_t* md = p.data() + at + 160 * i;
        if (Le32(md + 112) == 2) md[120] = 24, md[121] = 0;
      }
    }
    if (IsMedia(p, 10)) {
      std::vector<uint8_t> s;
      for (size_t i = 32; i + 2 <= p.size(); i += 2) s.insert(s.end(), {uint8_t(i * 37 + p[17]), p[i], p[i + 1]});
      p = WithPayload(p, s);
      p[16] = 9;
    }
    return Packets{p};
  });
  const std::string file = WriteCopy("pcm24.gxf", bytes);
  const std::string noFlt = WriteCopy("pcm24_noflt.gxf", WithoutPackets(bytes, gxf::kFieldLocator));
  ASSERT_EQ(Probe(file, "stream=codec_name", "a:0"), "pcm_s24le");
  std::vector<std::vector<int32_t>> tracks;
  for (int t = 0; t < 2; ++t) {
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:" + std::to_string(t) + " -f s32le -", &raw);
    std::vector<int32_t> s(raw.size() / 4);
    if (!s.empty()) memcpy(s.data(), raw.data(), s.size() * 4);
    tracks.push_back(std::move(s));
  }
  ASSERT_GT(tracks[0].size(), 100000u);
  for (const std::string& path : {file, noFlt}) {
    pt::OpenedFile f(path);
    ASSERT_TRUE(Ours(f)) << path;
    XJQAUDIO a{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
    EXPECT_EQ(a.wfx.bitsPerSample, 24u);
    const uint64_t total = std::min<uint64_t>({a.length, tracks[0].size(), tracks[1].size()});
    EXPECT_EQ(a.length, 115200u);
    // In picture-sized steps across the packet ends, then a read of 16
    // that starts 8 before one.
    uint64_t bad = 0;
    for (uint32_t at = 0; at < total; at += 1920) {
      const uint32_t n = uint32_t(std::min<uint64_t>(1920, total - at));
      pt::RawFrame r(n * 8);
      ASSERT_EQ(mfReadFrame(&f.h, at, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << at;
      ASSERT_EQ(r.rec.length, n * 8u);
      const int32_t* s = reinterpret_cast<const int32_t*>(r.buf.data());
      for (uint32_t i = 0; i < n; ++i)
        bad += s[2 * i] != tracks[0][at + i] || s[2 * i + 1] != tracks[1][at + i];
    }
    EXPECT_EQ(bad, 0u) << path;
    pt::RawFrame r(16 * 8);
    ASSERT_EQ(mfReadFrame(&f.h, 32760, 16, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
    const int32_t* s = reinterpret_cast<const int32_t*>(r.buf.data());
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(s[2 * i], tracks[0][32760 + i]) << i;
  }
}

// The field locator table only points near a frame: a table whose entries
// name packets some frames later or earlier (as a table written before a
// file was edited, or by a muxer that counts otherwise) still finds every
// frame and sound packet exactly, stepping from the entry that misleads to
// the one the frames met point to, without searching the whole file.
TEST(GxfPatched, MisplacedTableEntriesStillSeekFrameExactly)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // Interlaced PAL and NTSC: two fields a frame.
  for (const Case& cs : {kCases[0], kCases[1]}) {
    SCOPED_TRACE(cs.name);
    const Fixture& fx = Make(cs);
    if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << cs.name;
    const std::vector<uint8_t> bytes = pt::readFile(fx.file);
    const int64_t at = PacketAt(bytes, gxf::kFieldLocator, 0);
    ASSERT_GT(at, 0);
    const uint8_t* flt = bytes.data() + at + 16;
    const uint32_t fpe = Le32(flt), count = Le32(flt + 4);
    // ffmpeg's table: an entry per field, two fields a frame.
    ASSERT_EQ(fpe, 1u);
    ASSERT_EQ(count, 2 * uint32_t(fx.md5.size()));
    struct Shift {
      const char* name;
      int by; // entries
    };
    const Shift kShifts[] = {{"exact", 0}, {"later", 10}, {"much_later", 31}, {"earlier", -7}};
    const uint32_t frames = uint32_t(fx.md5.size());
    const bool ntsc = cs.rate[0] == '3';
    const uint64_t total = std::min<uint64_t>(
        {fx.tracks[0].size(), fx.tracks[1].size(), uint64_t(frames) * 48000 * (ntsc ? 1001 : 1) / (ntsc ? 30000 : 25)});
    for (const Shift& sh : kShifts) {
      SCOPED_TRACE(sh.name);
      std::vector<uint8_t> copy = bytes;
      uint8_t* e = copy.data() + at + 24;
      for (uint32_t i = 0; i < count; ++i) {
        const int64_t from = std::clamp<int64_t>(int64_t(i) + sh.by, 0, int64_t(count) - 1);
        memcpy(e + 4 * i, flt + 8 + 4 * from, 4);
      }
      const std::string file = WriteCopy(std::string(cs.name) + "_flt_" + sh.name + ".gxf", copy);
      Log log;
      pt::OpenedFile f(file);
      ASSERT_TRUE(Ours(f));
      ASSERT_EQ(f.vid.length, frames);
      // The last frame first, then backwards to the first, then at random:
      // each equals ffmpeg's copy of that frame.
      std::vector<uint8_t> data;
      for (uint32_t i = frames; i-- > 0;) {
        ASSERT_EQ(ReadStored(&f.h, i, &data), 0u) << "frame " << i;
        EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "frame " << i;
      }
      std::mt19937 rng(11);
      for (int n = 0; n < 40; ++n) {
        const uint32_t i = rng() % frames;
        ASSERT_EQ(ReadStored(&f.h, i, &data), 0u) << "frame " << i;
        EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "random frame " << i;
      }
      // Sound at random positions, and across the first packet end.
      std::vector<int16_t> got;
      for (int n = 0; n < 16; ++n) {
        const uint32_t s = n == 0 ? 32768 - 500 : uint32_t(rng() % (total - 1000));
        ASSERT_TRUE(ReadPair(&f.h, s, 1000, &got)) << "at " << s;
        ASSERT_EQ(got.size(), 2000u);
        uint32_t bad = 0;
        for (size_t i = 0; i < got.size(); ++i) bad += got[i] != fx.tracks[i % 2][s + i / 2];
        EXPECT_EQ(bad, 0u) << "at " << s;
      }
      const std::string said = log.fresh();
      EXPECT_EQ(said.find("Fall back on search"), std::string::npos) << said;
      EXPECT_EQ(said.find("ERROR(kvx_GXF360)"), std::string::npos) << said;
    }
  }
}

TEST(GxfPatched, PcmTracksAfterACompressedTrackKeepTheirSound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // Three mono PCM tracks; the first then becomes compressed AES data
  // (map type 0x92, media type 18) and the material says 4 channels, the
  // compressed track counting as a pair.
  const std::string src = Dir().file("three_tracks.gxf");
  std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25";
  for (int tone : {300, 500, 700}) cmd += " -f lavfi -i 'sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=2'";
  cmd += " -map 0:v -map 1:a -map 2:a -map 3:a -frames:v 50 -s 720x576 -c:v mpeg2video -g 12 -b:v 8M -c:a pcm_s16le -y '" +
         src + "'";
  ASSERT_EQ(pt::run(cmd), 0);
  std::vector<std::vector<uint8_t>> tracks(2);
  for (int t = 0; t < 2; ++t)
    pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a:" + std::to_string(t + 1) + " -f s16le -", &tracks[size_t(t)]);
  ASSERT_GT(tracks[0].size(), 100000u);
  ASSERT_EQ(tracks[0].size(), tracks[1].size());
  int firstAudio = -1;
  const std::vector<uint8_t> bytes = Rewrite(pt::readFile(src), [&](std::vector<uint8_t> p) {
    if (p[5] == gxf::kMap)
      EachTrack(&p, [&](uint8_t* t, uint8_t*, size_t) {
        if (t[0] == 0x8A && firstAudio < 0) firstAudio = t[1], t[0] = 0x92;
      });
    if (p[5] == gxf::kUmf && p.size() >= 16 + 5 + 48 + 56 && (p[16] & 1)) p[16 + 5 + 48 + 48] = 4, p[16 + 5 + 48 + 49] = 0;
    if (IsMedia(p, 10) && p[17] == 1) p[16] = 18;
    return Packets{p};
  });
  ASSERT_GE(firstAudio, 0);
  const std::string file = WriteCopy("compressed_first.gxf", bytes);
  const std::string noFlt = WriteCopy("compressed_first_noflt.gxf", WithoutPackets(bytes, gxf::kFieldLocator));
  for (const std::string& path : {file, noFlt}) {
    pt::OpenedFile f(path);
    ASSERT_TRUE(Ours(f)) << path;
    XJQAUDIO a{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
    EXPECT_EQ(a.wfx.channels, 2u) << path;
    const uint32_t total = uint32_t(std::min<uint64_t>(a.length, tracks[0].size() / 2));
    EXPECT_EQ(a.length, 96000u) << path;
    uint64_t bad = 0;
    for (uint32_t at = 0; at < total; at += 1601) {
      const uint32_t n = std::min<uint32_t>(1601, total - at);
      pt::RawFrame r(n * 4);
      ASSERT_EQ(mfReadFrame(&f.h, at, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << path << " at " << at;
      ASSERT_EQ(r.rec.length, n * 4u);
      for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
          bad += memcmp(r.buf.data() + 4 * i + 2 * size_t(c), tracks[size_t(c)].data() + 2 * size_t(at + i), 2) != 0;
    }
    EXPECT_EQ(bad, 0u) << path;
  }
}

// A ten-bit ancillary word: the value with its parity bits.
uint16_t Word(uint8_t v)
{
  return uint16_t(v | (__builtin_parity(v) ? 0x100 : 0x200));
}

// An ancillary packet's payload: 76 bytes before the blocks, one "pos "
// block of 10-bit words for each packet given, zeros.
std::vector<uint8_t> AncillaryPayload(const std::vector<std::vector<uint8_t>>& packets)
{
  std::vector<uint8_t> payload(76, 0);
  for (const auto& pkt : packets) {
    const size_t at = payload.size();
    payload.resize(at + 24, 0);
    memcpy(payload.data() + at, "pos ", 4);
    const uint32_t words = uint32_t(pkt.size());
    payload.insert(payload.end(), {uint8_t(words), uint8_t(words >> 8), 0, 0});
    for (uint8_t v : pkt) {
      const uint16_t w = Word(v);
      payload.push_back(uint8_t(w));
      payload.push_back(uint8_t(w >> 8));
    }
  }
  payload.resize(payload.size() + 64, 0);
  return payload;
}

// An OP-47 subtitle packet (DID 0x43, SDID 0x02, count, identifier 0x51
// 0x15, length, format 2, line descriptors, a 45-byte teletext packet, the
// footer, a counter and a checksum) whose text is numbered by `n`.
std::vector<uint8_t> Op47(uint32_t n, uint8_t line)
{
  std::vector<uint8_t> pkt = {0x43, 0x02, 0, 0x51, 0x15, 0, 0x02, line, 0, 0, 0, 0, 0x55, 0x55, 0x27};
  for (uint32_t i = 0; i < 42; ++i) pkt.push_back(uint8_t(0x20 + (n + i) % 90));
  pkt.push_back(0x74), pkt.push_back(uint8_t(n >> 8)), pkt.push_back(uint8_t(n));
  const size_t udw = pkt.size() - 3 + 1;
  pkt[2] = uint8_t(udw), pkt[5] = uint8_t(udw);
  uint8_t sum = 0;
  for (size_t i = 3; i < pkt.size(); ++i) sum = uint8_t(sum + pkt[i]);
  pkt.push_back(uint8_t(-sum));
  return pkt;
}

struct CaptionCase {
  const char* name;
  uint32_t kind; // DFRAME_CC_DIGITAL or 0x2000
};

class GxfCaptions : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(GxfCaptions, CaptionsOfTheAncillaryTrackComeWithTheirFrames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Pal();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  const CaptionCase& c = GetParam();
  const bool cdp = c.kind == DFRAME_CC_DIGITAL;
  // Before each picture an ancillary packet of the same field; frame 7
  // has none. A CDP's 608 pair and number are the frame's, and the area
  // holds its DID, SDID, count and CDP. Subtitles come as a pair, one for
  // each field; the frame keeps the second, its first count bytes.
  std::map<uint32_t, std::vector<uint8_t>> put; // frame -> the bytes after the caption word
  const std::vector<uint8_t> bytes = Rewrite(pt::readFile(fx.file), [&](std::vector<uint8_t> p) {
    if (p.size() < 32 || p[5] != gxf::kMedia || gxf::kindOfMediaType(p[16]) != gxf::MediaKind::Video) return Packets{p};
    const uint32_t frame = Be32(p.data() + 18) / 2;
    if (frame == 7) return Packets{p};
    std::vector<std::vector<uint8_t>> packets;
    if (cdp) {
      const KvCCTriple t[2] = {{1, 0, uint8_t(0xC1 + frame % 20), 0x80}, {1, 1, 0x80, 0x80}};
      std::vector<uint8_t> pkt(3 + 128);
      const size_t n = kvBuildCdp(t, 2, 3, uint16_t(frame), pkt.data() + 3, 128);
      pkt[0] = 0x61, pkt[1] = 0x01, pkt[2] = uint8_t(n);
      pkt.resize(3 + n);
      packets.push_back(pkt);
      put[frame] = pkt;
    } else {
      packets.push_back(Op47(2 * frame, 0x15));
      packets.push_back(Op47(2 * frame + 1, 0x0F));
      const std::vector<uint8_t>& second = packets.back();
      put[frame].assign(second.begin(), second.begin() + second[2]);
    }
    std::vector<uint8_t> anc = WithPayload(p, AncillaryPayload(packets));
    anc[16] = 21, anc[17] = 0x20;
    memset(anc.data() + 22, 0, 10);
    return Packets{anc, p};
  });
  const std::string file = WriteCopy(std::string(c.name) + ".gxf", bytes);
  const std::string noFlt =
      WriteCopy(std::string(c.name) + "_noflt.gxf", WithoutPackets(bytes, gxf::kFieldLocator));
  // ffmpeg still reads the same pictures from the copy.
  std::vector<std::string> md5;
  for (const std::string& line :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -c copy -f framemd5 -")))
    if (line[0] != '#') md5.push_back(packetMd5(line));
  ASSERT_EQ(md5, fx.md5);
  for (const std::string& path : {file, noFlt}) {
    pt::OpenedFile f(path);
    ASSERT_TRUE(Ours(f)) << path;
    ASSERT_EQ(f.vid.length, 60u);
    std::vector<uint8_t> data;
    DFRAME rec;
    // In order, then backwards (each frame found on its own).
    for (int pass = 0; pass < 2; ++pass)
      for (uint32_t k = 0; k < 60; ++k) {
        const uint32_t i = pass ? 59 - k : k;
        ASSERT_EQ(ReadStored(&f.h, i, &data, &rec), 0u) << "frame " << i;
        EXPECT_EQ(md5Hex(data.data(), data.size()), fx.md5[i]) << "frame " << i;
        auto it = put.find(i);
        if (it == put.end()) {
          EXPECT_EQ(rec.captionLength, 0u) << "frame " << i;
          continue;
        }
        ASSERT_EQ(rec.captionLength, it->second.size() + 4) << path << " frame " << i;
        EXPECT_EQ(rec.captionFlags, c.kind) << "frame " << i;
        std::vector<uint8_t> want(it->second.size() + 4, 0x80);
        std::copy(it->second.begin(), it->second.end(), want.begin() + 4);
        EXPECT_EQ(std::vector<uint8_t>(rec.caption, rec.caption + want.size()), want) << path << " frame " << i;
        if (cdp) {
          EXPECT_EQ(kvccCheck608708(rec.caption, rec.captionLength), 0u) << "frame " << i;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Patched, GxfCaptions,
                         ::testing::Values(CaptionCase{"cdp", DFRAME_CC_DIGITAL}, CaptionCase{"op47", 0x2000}),
                         [](const ::testing::TestParamInfo<CaptionCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The probe and the option table, on the plug-in's own entries

TEST(GxfEntries, ProbeTakesOnlyWholeHeadersAndRefusesWriting)
{
  pt::Plugin p("kvx_GXF360.k3q");
  ASSERT_TRUE(p.ok());
  uint32_t n = 0;
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, &n), MF_INTERFACE_VERSION);
  EXPECT_EQ(n, 1u);
  FILETYPEINFO t{};
  ASSERT_EQ(p.check(nullptr, 0, &t), 0u);
  EXPECT_EQ(t.fileType, 72u);
  EXPECT_STREQ(t.patterns, "*.gxf");
  EXPECT_EQ(t.flags1, 0x10500061u);
  EXPECT_EQ(t.flags2, 0xD2000000u);
  uint8_t head[1024] = {0, 0, 0, 0, 1, 0xBC, 0, 0, 4, 0, 0, 0, 0, 0, 0xE1, 0xE2};
  const std::string whole = Dir().file("probe_whole.gxf"), shortFile = Dir().file("probe_short.gxf");
  const std::string reserved = Dir().file("probe_reserved.gxf");
  ASSERT_TRUE(pt::writeFile(whole, head, sizeof head));
  ASSERT_TRUE(pt::writeFile(shortFile, head, 1000));
  head[11] = 1;
  ASSERT_TRUE(pt::writeFile(reserved, head, sizeof head));
  EXPECT_EQ(p.check(whole.c_str(), MF_ACCESS_READ, nullptr), MF_CHECK_TAKE);
  EXPECT_EQ(p.check(shortFile.c_str(), MF_ACCESS_READ, nullptr), MF_CHECK_REFUSE);
  EXPECT_EQ(p.check(reserved.c_str(), MF_ACCESS_READ, nullptr), MF_CHECK_REFUSE);
  EXPECT_EQ(p.check(whole.c_str(), MF_ACCESS_WRITE, nullptr), MF_CHECK_REFUSE);
  EXPECT_EQ(p.check("", 0, nullptr), MF_CHECK_TAKE);
  EXPECT_EQ(p.check(Dir().file("absent.gxf").c_str(), MF_ACCESS_READ, nullptr), MF_CHECK_REFUSE);
  // A header and nothing to play: no object.
  pt::OpenedFile f(whole);
  EXPECT_FALSE(Ours(f));
}

TEST(GxfEntries, OptionStepsAndCodecListAsTheTableSays)
{
  pt::Plugin p("kvx_GXF360.k3q");
  ASSERT_TRUE(p.ok());
  CAMediaFile* o = p.create(72);
  ASSERT_NE(o, nullptr);
  struct Step {
    uint32_t option, value, answer;
  };
  const Step steps[] = {
      {2, 1080, 1080}, {2, 1100, 486}, {2, 400, 1080}, {2, 0xFFFFFFFFu, 1080}, {2, 600, 576},  {2, 500, 486},
      {3, 1280, 1920}, {3, 700, 1920}, {3, 2000, 720}, {3, 2000, 720},        {3, 1000, 1280}, {3, 1280, 1280},
      {4, 8, 32},      {10, 44100, 48000}, {11, 24, 16}, {7, 5, 0xFFFFFFFFu},
  };
  for (const Step& s : steps)
    EXPECT_EQ(o->SetCodecOption(0xFFFFFFFFu, 0xFFFFFFFFu, s.option, s.value, nullptr), s.answer)
        << "option " << s.option << " value " << s.value;
  EXPECT_EQ(o->GetItem(2), 486u);
  EXPECT_EQ(o->GetItem(9), 401u);
  EXPECT_EQ(o->GetItem(12), 0xFFFFFFFFu);
  char name[256] = "x", desc[256] = "x";
  uint32_t flags = 0, code = 7;
  EXPECT_EQ(o->GetCodecs(0, 0, name, desc, &flags, &code), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 0, name, desc, &flags, &code), 0u);
  EXPECT_STREQ(name, "Uncompressed PCM");
  EXPECT_STREQ(desc, "Uncompressed PCM audio 1..x channels interleaved");
  EXPECT_EQ(flags, 0x10000040u);
  EXPECT_EQ(code, 0u);
  uint32_t type = 0, mn = 0, mx = 0, sup = 0;
  EXPECT_EQ(o->GetCodecOptions(0, 0, 7, &type, &mn, &mx, name, desc, &sup), 7u);
  EXPECT_STREQ(name, "Data Rate");
  EXPECT_STREQ(desc, "KBytes / Sec");
  EXPECT_EQ(mx, 200000000u);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 12, &type, &mn, &mx, name, desc, &sup), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(o->Write(5, 1, 1, 1, nullptr, nullptr), 0u);
  p.destroy(o);
}

} // namespace

// A load stopped while the map is read ends it with its warning text;
// the same map read to its end is whole.
TEST(GxfBad, AStoppedLoadEndsTheMapWithItsWarning)
{
  // Material section of one item (first field 7), an empty track section.
  const uint8_t map[] = {0xE0, 0xFF, 0x00, 0x06, 0x41, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00};
  gxf::MapInfo m;
  std::string why;
  ASSERT_EQ(gxf::parseMap(map, sizeof map, &m, &why), gxf::Parse::Ok) << why;
  EXPECT_EQ(m.firstField, 7u);
  gxf::MapInfo stopped;
  EXPECT_EQ(gxf::parseMap(map, sizeof map, &stopped, &why, [] { return true; }), gxf::Parse::Bad);
  EXPECT_EQ(why, "GXF: map packet read err...");
}
