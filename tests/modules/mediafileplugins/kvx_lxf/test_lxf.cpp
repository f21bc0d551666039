// LXF files written here (version 0 and 1 packet headers, as the format
// lays them out) around ffmpeg's MPEG-2 4:2:2 and DV frames and sox PCM:
// ffmpeg's LXF reader finds the same streams in them; our reader's stored
// frames equal ffmpeg's framemd5 of the frames, its sound equals ffmpeg's
// decode of the same file, captions the bytes put in; sound groups by the
// rate's cadence, the header's format mask, a stopped load; cut and
// damaged copies.
#include <map>
#include <mutex>
#include <random>

#include <functional>

#include "kvcaption.h"
#include "kvcc.h"
#include "mediacmd.h"
#include "packet_md5.h"
#include "plugin_test_util.h"
#include "tcconv.h"

namespace {

using pt::md5Hex;
using pt::packetMd5;

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

void put32(std::vector<uint8_t>* b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One packet: the common header (32 bytes, or 40 in version 1), the type
// block filled by `block` (offsets from the tag), then the payload. The
// words of the header sum to 0 (the checksum), through the word at 24.
std::vector<uint8_t> Packet(int version, uint32_t type, const std::map<size_t, uint32_t>& fields,
                            const std::vector<uint8_t>& payload)
{
  const size_t headerSize = version ? 72 : 60;
  std::vector<uint8_t> h(headerSize, 0);
  memcpy(h.data(), "LEITCH\0", 8);
  put32(&h, 8, uint32_t(version));
  put32(&h, 12, uint32_t(headerSize));
  put32(&h, 16, type);
  put32(&h, version ? 32 : 28, 28800); // 25 frames a second
  for (const auto& f : fields) put32(&h, f.first, f.second);
  uint32_t sum = 0;
  for (size_t i = 0; i < headerSize; i += 4) sum += uint32_t(h[i]) | uint32_t(h[i + 1]) << 8 | uint32_t(h[i + 2]) << 16 | uint32_t(h[i + 3]) << 24;
  put32(&h, 24, 0u - sum);
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

struct Case {
  const char* name;
  int version;
  bool dv;
  int bits; // 16, 20 or 24
  uint32_t frames;
  int captions = 0; // in the ancillary data of every frame but 5: 1 a CDP, 2 an OP-47 subtitle packet
  uint32_t soundFrames = 0; // frames with a sound packet (from the first), 0 all
};

struct Fixture {
  std::string file;
  std::vector<std::string> md5;
  std::vector<bool> key;
  std::vector<uint8_t> pcm;      // ffmpeg's decode of the file: s16le or s32le pairs
  std::string probe;             // ffprobe's codec names
  uint32_t startTc = 0;
  std::map<uint32_t, std::vector<uint8_t>> captions; // frame -> the caption area it should give
  bool ok = false;
};

// 128 bytes of ancillary data holding, 19 bytes in, an OP-47 subtitle
// packet: identifier 0x51 0x15, its length, format 2, five line
// descriptors, one 45-byte teletext packet numbered by the frame, the
// footer, a sequence counter and a checksum that sums the data to zero.
std::vector<uint8_t> Op47Anc(uint32_t n)
{
  std::vector<uint8_t> udw = {0x51, 0x15, 0, 0x02, 0x15, 0, 0, 0, 0, 0x55, 0x55, 0x27};
  for (uint32_t i = 0; i < 42; ++i) udw.push_back(uint8_t(0x20 + (n + i) % 90));
  udw.insert(udw.end(), {0x74, uint8_t(n >> 8), uint8_t(n)});
  udw[2] = uint8_t(udw.size() + 1);
  uint8_t sum = 0;
  for (uint8_t v : udw) sum = uint8_t(sum + v);
  udw.push_back(uint8_t(-sum));
  std::vector<uint8_t> anc(19, 0);
  anc.insert(anc.end(), {0x43, 0x02, uint8_t(udw.size())});
  anc.insert(anc.end(), udw.begin(), udw.end());
  anc.resize(128, 0);
  return anc;
}

// The picture coding type of an MPEG-2 frame (1 I, 2 P, 3 B).
int PictureType(const std::vector<uint8_t>& f)
{
  for (size_t i = 0; i + 6 < f.size(); ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0) return (f[i + 5] >> 3) & 7;
  return 1;
}

const Fixture& Make(const Case& c)
{
  static std::mutex lock;
  static std::map<std::string, Fixture> made;
  std::lock_guard<std::mutex> l(lock);
  auto it = made.find(c.name);
  if (it != made.end()) return it->second;
  Fixture& fx = made[c.name];
  const std::string es = Dir().file(std::string(c.name) + ".es"), wav = Dir().file(std::string(c.name) + ".wav");
  const std::string video = c.dv ? "-c:v dvvideo -pix_fmt yuv420p -f rawvideo"
                                 : "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 20M -f mpeg2video";
  if (pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " + std::to_string(c.frames) +
              " " + video + " -y '" + es + "'") != 0)
    return fx;
  // 20-bit sound is made from 24-bit samples, their top 20 bits kept.
  const int wavBits = c.bits == 20 ? 24 : c.bits;
  if (pt::run("sox -n -r 48000 -b " + std::to_string(wavBits) + " -c 2 '" + wav + "' synth " +
              std::to_string(c.frames / 25.0) + " sine 440 sine 660 vol 0.5") != 0)
    return fx;
  // The frames: fixed 144000 bytes for DV, ffmpeg's packets for MPEG-2.
  const std::vector<uint8_t> bytes = pt::readFile(es);
  std::vector<std::vector<uint8_t>> frames;
  if (c.dv) {
    for (size_t at = 0; at + 144000 <= bytes.size(); at += 144000)
      frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + 144000));
  } else {
    // A frame starts at its sequence or GOP header, else at its picture
    // header: where ffmpeg's parser cuts the stream too.
    std::vector<size_t> starts;
    bool open = false; // a boundary is marked since the last picture
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
      if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1) continue;
      const uint8_t code = bytes[i + 3];
      if ((code == 0xB3 || code == 0xB8) && !open) {
        starts.push_back(i);
        open = true;
      } else if (code == 0x00) {
        if (!open) starts.push_back(i);
        open = false;
      }
    }
    starts.push_back(bytes.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k)
      frames.emplace_back(bytes.begin() + long(starts[k]), bytes.begin() + long(starts[k + 1]));
  }
  if (frames.size() != c.frames) return fx;
  // Sound: the WAV's data as two planar tracks, 1920 samples a frame.
  const std::vector<uint8_t> w = pt::readFile(wav);
  const size_t bps = size_t(wavBits / 8), data = w.size() - 44; // sox writes a plain 44-byte header here
  // Bytes of one track in a packet: 1920 samples, two in five bytes at 20 bits.
  const size_t trackBytes = c.bits == 20 ? 1920 / 2 * 5 : 1920 * bps;
  // Timecode 10:00:00:00 at 25 (packed digits), kind 8.
  std::vector<uint8_t> header(120, 0);
  const uint32_t tcAt = c.version ? 28 : 32;
  const uint32_t bcd = 0x10000000u;
  for (int i = 0; i < 4; ++i) header[tcAt + size_t(i)] = uint8_t(bcd >> (8 * i));
  const uint32_t codec = c.dv ? 4 : 3;
  const uint32_t params = codec | 30u << 14;
  for (int i = 0; i < 4; ++i) header[40 + size_t(i)] = uint8_t(params >> (8 * i));
  header[60] = 2;
  std::vector<uint8_t> file = Packet(c.version, 2, {{size_t(c.version ? 44 : 36), 120u}}, header);
  const size_t b = c.version ? 40 : 32;
  for (uint32_t n = 0; n < c.frames; ++n) {
    const int type = c.dv ? 1 : PictureType(frames[n]);
    const uint32_t pt = type == 2 ? 2 : type == 3 ? 3 : 0;
    fx.key.push_back(pt == 0);
    // Bit-rate code 30 at offset 40 (the format word in version 1) marks
    // the 4:2:2 MPEG-2 as standard definition.
    std::map<size_t, uint32_t> fields = {{b, codec | 30u << 14 | pt << 22}, {b + 4, uint32_t(frames[n].size())}};
    if (!c.version) fields[40] = 30u << 14;
    // Ancillary data before the frame: 11 bytes, then the caption packet
    // (DID 0x61, SDID 0x01, count, CDP) where servers put it.
    std::vector<uint8_t> payload;
    if (c.captions == 2 && n != 5) {
      // 19 bytes, then the subtitle packet (DID 0x43, SDID 0x02, count)
      // carrying the frame's teletext line; the area is the first 88 bytes
      // with the caption word in front.
      payload = Op47Anc(n);
      std::vector<uint8_t> area(payload.begin(), payload.begin() + 88);
      memset(area.data(), 0x80, 4);
      fx.captions[n] = area;
      fields[b + 12] = uint32_t(payload.size());
    } else if (c.captions && n != 5) {
      const KvCCTriple t[2] = {{1, 0, uint8_t(0xC1 + n % 20), 0x80}, {1, 1, 0x80, 0x80}};
      uint8_t cdp[128];
      const size_t len = kvBuildCdp(t, 2, 3, uint16_t(n), cdp, sizeof cdp);
      payload.assign(11, 0);
      payload.insert(payload.end(), {0x61, 0x01, uint8_t(len)});
      payload.insert(payload.end(), cdp, cdp + len);
      std::vector<uint8_t> area(4, 0x80);
      area.insert(area.end(), payload.begin() + 11, payload.end());
      fx.captions[n] = area;
      payload.resize(64, 0);
      fields[b + 12] = uint32_t(payload.size());
    }
    payload.insert(payload.end(), frames[n].begin(), frames[n].end());
    const std::vector<uint8_t> v = Packet(c.version, 0, fields, payload);
    file.insert(file.end(), v.begin(), v.end());
    std::vector<uint8_t> pcm(2 * trackBytes, 0);
    for (size_t s = 0; s < 1920; ++s)
      for (size_t ch = 0; ch < 2; ++ch) {
        const size_t src = 44 + ((size_t(n) * 1920 + s) * 2 + ch) * bps;
        if (src + bps > 44 + data) continue;
        if (c.bits != 20) {
          memcpy(&pcm[(ch * 1920 + s) * bps], &w[src], bps);
          continue;
        }
        const uint32_t v = (uint32_t(w[src]) | uint32_t(w[src + 1]) << 8 | uint32_t(w[src + 2]) << 16) >> 4;
        uint8_t* g = &pcm[ch * trackBytes + s / 2 * 5];
        if (s % 2 == 0) {
          g[0] = uint8_t(v), g[1] = uint8_t(v >> 8), g[2] = uint8_t((g[2] & 0xF0) | (v >> 16));
        } else {
          g[2] = uint8_t((g[2] & 0x0F) | (v & 0xF) << 4), g[3] = uint8_t(v >> 4), g[4] = uint8_t(v >> 12);
        }
      }
    if (c.soundFrames && n >= c.soundFrames) continue;
    const uint32_t format = uint32_t(c.bits) | uint32_t(c.bits) << 6;
    const std::vector<uint8_t> a =
        Packet(c.version, 1, {{40, format}, {44, 0x3}, {48, uint32_t(trackBytes)}}, pcm);
    file.insert(file.end(), a.begin(), a.end());
  }
  fx.file = Dir().file(std::string(c.name) + ".lxf");
  if (!pt::writeFile(fx.file, file.data(), file.size())) return fx;
  for (const auto& f : frames) fx.md5.push_back(md5Hex(f.data(), f.size()));
  fx.probe = pt::runText("ffprobe -v error -f lxf -show_entries stream=codec_name,channels -of csv=p=0 '" + fx.file + "'");
  pt::run("ffmpeg -nostdin -v error -f lxf -i '" + fx.file + "' -map 0:a -f " + (c.bits == 16 ? "s16le" : "s32le") +
              " -",
          &fx.pcm);
  tcconvTextToFrames("10:00:00:00", 8 | TCCONV_FMT_TEXT, &fx.startTc);
  fx.ok = true;
  return fx;
}

const Case kCases[] = {
    {"v0_mpeg2_16", 0, false, 16, 40},
    {"v1_mpeg2_24", 1, false, 24, 40},
    {"v0_dv_24", 0, true, 24, 25},
    {"v1_dv_16", 1, true, 16, 25},
    {"v0_mpeg2_20", 0, false, 20, 40},
    {"v1_mpeg2_captions", 1, false, 16, 40, 1},
    {"v0_dv_captions", 0, true, 16, 25, 1},
    {"v1_mpeg2_subtitles", 1, false, 16, 40, 2},
    {"v0_dv_subtitles", 0, true, 16, 25, 2},
    // The last pictures have no sound packets.
    {"v1_mpeg2_short_sound", 1, false, 16, 40, 0, 29},
    {"v0_dv_short_sound", 0, true, 24, 25, 0, 17},
};

class LxfRead : public ::testing::TestWithParam<Case> {};

TEST_P(LxfRead, FramesAndSoundEqualFfmpegsReadingOfTheSameFile)
{
  if (!pt::haveFfmpeg() || pt::run("sox --version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  const Case& c = GetParam();
  const Fixture& fx = Make(c);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox could not make the parts of " << c.name;
  // ffmpeg's reader sees the file as written: the picture stream and a pair.
  std::string first = fx.probe.substr(0, fx.probe.find('\n'));
  if (!first.empty() && first.back() == ',') first.pop_back();
  EXPECT_EQ(first, c.dv ? "dvvideo" : "mpeg2video") << fx.probe;
  const char* codec = c.bits == 16 ? "pcm_s16le_planar,2" : c.bits == 20 ? "pcm_lxf,2" : "pcm_s24le_planar,2";
  EXPECT_NE(fx.probe.find(codec), std::string::npos) << fx.probe;
  std::vector<std::string> ffmpegMd5;
  for (const std::string& line :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -f lxf -i '" + fx.file + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') ffmpegMd5.push_back(packetMd5(line));
  EXPECT_EQ(ffmpegMd5, fx.md5);

  pt::OpenedFile f(fx.file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_STREQ(f.sys.typeName, "Leitch Harris Server");
  EXPECT_EQ(f.vid.length, c.frames);
  EXPECT_EQ(f.vid.rate, 25u);
  EXPECT_EQ(f.vid.scale, 1u);
  EXPECT_EQ(f.vid.bmi.width, 720);
  EXPECT_EQ(f.vid.bmi.height, 576);
  EXPECT_EQ(f.vid.bmi.compression, c.dv ? 0x64737664u : 0x3130374Du);
  pt::Frame rec(1 << 20);
  for (uint32_t i = 0; i < c.frames; ++i) {
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(rec->data, rec->length), fx.md5[i]) << "frame " << i;
    EXPECT_EQ((rec->flags & 0x10000000u) != 0, bool(fx.key[i])) << "frame " << i;
    EXPECT_EQ(rec->tc1, fx.startTc + i) << "frame " << i;
    auto cc = fx.captions.find(i);
    if (cc == fx.captions.end()) {
      EXPECT_EQ(rec->captionLength, 0u) << "frame " << i;
      continue;
    }
    ASSERT_EQ(rec->captionLength, cc->second.size()) << "frame " << i;
    EXPECT_EQ(rec->captionFlags, c.captions == 2 ? 0x2000u : uint32_t(DFRAME_CC_DIGITAL)) << "frame " << i;
    EXPECT_EQ(std::vector<uint8_t>(rec->caption, rec->caption + cc->second.size()), cc->second) << "frame " << i;
  }
  for (uint32_t i = 0; i < c.frames; ++i) {
    uint32_t before = i, after = i;
    while (before > 0 && !fx.key[before]) --before;
    while (after < c.frames && !fx.key[after]) ++after;
    EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 1, i, 2), fx.key[before] ? before : 0u) << "frame " << i;
    EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 1, i, 1), after) << "frame " << i;
  }
  EXPECT_NE(mfReadFrame(&f.h, c.frames, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  pt::RawFrame small(64);
  EXPECT_NE(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u);

  // Sound pairs in steps that cross the packets, as ffmpeg decodes them;
  // frames with pictures and no sound packets sound silent.
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  const uint32_t block = c.bits == 16 ? 4 : 8;
  const uint32_t total = (c.soundFrames ? c.soundFrames : c.frames) * 1920, pictures = c.frames * 1920;
  EXPECT_EQ(a.length, total);
  ASSERT_EQ(fx.pcm.size(), size_t(total) * block);
  std::vector<uint8_t> want(size_t(pictures) * block, 0);
  memcpy(want.data(), fx.pcm.data(), fx.pcm.size());
  auto expectAt = [&](uint32_t at, uint32_t n, const pt::RawFrame& r, const char* how) {
    ASSERT_EQ(r.rec.length, n * block) << how << " at " << at;
    EXPECT_EQ(memcmp(r.buf.data(), want.data() + size_t(at) * block, n * block), 0) << how << " at " << at;
  };
  for (uint32_t at = 0; at < pictures; at += 1777) {
    const uint32_t n = std::min<uint32_t>(1777, pictures - at);
    pt::RawFrame r(n * block);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, at, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << at;
    expectAt(at, n, r, "in order");
  }
  // At random sample positions, of random lengths, jumping both ways.
  std::mt19937 rng(5);
  for (int k = 0; k < 40; ++k) {
    const uint32_t at = rng() % pictures, n = 1 + rng() % 5000;
    const uint32_t got = std::min(n, pictures - at);
    pt::RawFrame r(n * block);
    ASSERT_EQ(mfReadFrame(&f.h, at, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << at;
    expectAt(at, got, r, "random");
  }
  // Each frame's sound, at its position or read on, carries the picture's
  // key flag; read on, it is the next frame's.
  for (uint32_t k = 0; k < c.frames; ++k)
    for (uint32_t at : {k * 1920, MF_FRAME_CONTINUE}) {
      if (at == MF_FRAME_CONTINUE && k + 1 == c.frames) continue;
      pt::RawFrame r(1920 * block);
      ASSERT_EQ(mfReadFrame(&f.h, at, 1920, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "frame " << k;
      const uint32_t shown = at == MF_FRAME_CONTINUE ? k + 1 : k;
      EXPECT_EQ((r.rec.flags & 0x10000000u) != 0, bool(fx.key[shown])) << "frame " << shown;
      expectAt(shown * 1920, 1920, r, at == MF_FRAME_CONTINUE ? "read on" : "frame");
    }
  pt::RawFrame past(64);
  EXPECT_NE(mfReadFrame(&f.h, pictures, 4, 3, MF_READ_AUDIO, past.get(), nullptr), 0u);
  EXPECT_NE(mfReadFrame(&f.h, MF_FRAME_CONTINUE, 4, 3, MF_READ_AUDIO, past.get(), nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, LxfRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(LxfBad, CutStrayAndOversizedFilesAreReadAsFarAsTheyAreWhole)
{
  if (!pt::haveFfmpeg() || pt::run("sox --version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  const Fixture& fx = Make(kCases[0]);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox could not make the parts";
  const std::vector<uint8_t> good = pt::readFile(fx.file);
  // Cut inside a packet: the whole frames before it play.
  {
    std::vector<uint8_t> b(good.begin(), good.begin() + long(good.size() * 6 / 10));
    const std::string p = Dir().file("cut.lxf");
    ASSERT_TRUE(pt::writeFile(p, b.data(), b.size()));
    pt::OpenedFile f(p);
    ASSERT_NE(f.h, nullptr);
    EXPECT_GT(f.vid.length, 10u);
    EXPECT_LT(f.vid.length, 40u);
    pt::Frame rec(1 << 20);
    for (uint32_t i = 0; i < f.vid.length; ++i) {
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << i;
      EXPECT_EQ(md5Hex(rec->data, rec->length), fx.md5[i]) << i;
    }
  }
  // Five stray bytes before the second packet: found again, nothing lost.
  {
    std::vector<uint8_t> b = good;
    const size_t second = 60 + 120;
    b.insert(b.begin() + long(second), {1, 2, 3, 4, 5});
    const std::string p = Dir().file("stray.lxf");
    ASSERT_TRUE(pt::writeFile(p, b.data(), b.size()));
    pt::OpenedFile f(p);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, 40u);
  }
  // A header size above 472 ends the open.
  {
    std::vector<uint8_t> b = good;
    put32(&b, 12, 473);
    const std::string p = Dir().file("oversized.lxf");
    ASSERT_TRUE(pt::writeFile(p, b.data(), b.size()));
    pt::OpenedFile f(p);
    EXPECT_EQ(f.h, nullptr);
  }
  // Not LXF at all.
  {
    std::vector<uint8_t> b(8192, 0x33);
    const std::string p = Dir().file("garbage.lxf");
    ASSERT_TRUE(pt::writeFile(p, b.data(), b.size()));
    pt::OpenedFile f(p);
    EXPECT_EQ(f.h, nullptr);
  }
}

// A version-1 file of one header packet with an extension and one picture.
std::string MaskFile(const std::string& name, const std::vector<int>& bits)
{
  std::vector<uint8_t> ext;
  for (int e = 0; e < 4; ++e) ext.insert(ext.end(), {2, 0xAB, 0xCD});
  std::vector<uint8_t> mask(16, 0);
  for (int k : bits) mask[size_t(k / 8)] |= uint8_t(1 << (k % 8));
  ext.push_back(16);
  ext.insert(ext.end(), mask.begin(), mask.end());
  ext.push_back(0);
  std::vector<uint8_t> header(120, 0);
  header[60] = 2;
  header.insert(header.end(), ext.begin(), ext.end());
  std::vector<uint8_t> file = Packet(1, 2, {{44, 120u}, {48, uint32_t(ext.size())}}, header);
  const std::vector<uint8_t> frame(1000, 0x55);
  const std::vector<uint8_t> v = Packet(1, 0, {{40, 1u}, {44, uint32_t(frame.size())}}, frame);
  file.insert(file.end(), v.begin(), v.end());
  const std::string p = Dir().file(name);
  EXPECT_TRUE(pt::writeFile(p, file.data(), file.size()));
  return p;
}

TEST(LxfHeader, FormatMaskWithOneBitSetsSizeAndRate)
{
  const struct {
    std::vector<int> bits;
    int32_t width, height;
    uint32_t rate, scale;
  } rows[] = {
      {{5 * 16 + 3}, 1920, 1080, 30000, 1001}, // 1080 at 29.97
      {{4 * 16 + 5}, 1280, 720, 50, 1},        // 720 at 50
      {{2 * 16 + 6}, 720, 576, 60000, 1001},
      {{1 * 16 + 0}, 720, 512, 24000, 1001},
      {{5 * 16 + 3, 4 * 16 + 5}, 720, 576, 25, 1}, // two formats: the packets' own (SD at 25)
      {{}, 720, 576, 25, 1},
      {{100}, 720, 576, 25, 1}, // past the first 96 bits
  };
  for (const auto& r : rows) {
    pt::OpenedFile f(MaskFile("mask.lxf", r.bits));
    ASSERT_NE(f.h, nullptr) << r.width;
    EXPECT_EQ(f.vid.bmi.width, r.width) << r.height;
    EXPECT_EQ(f.vid.bmi.height, r.height) << r.width;
    EXPECT_EQ(f.vid.rate, r.rate) << r.width;
    EXPECT_EQ(f.vid.scale, r.scale) << r.width;
    EXPECT_EQ(f.vid.length, 1u);
    EXPECT_EQ(f.sys.width, uint32_t(r.width));
  }
}

TEST(LxfBad, AStoppedLoadOpensNothingAndTheNextLoadIsWhole)
{
  if (!pt::haveFfmpeg() || pt::run("sox --version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  const Fixture& fx = Make(kCases[0]);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox could not make the parts";
  pt::AbortLoads abortLoads;
  ASSERT_EQ(abortLoads.set(1), 0u);
  {
    pt::OpenedFile stopped(fx.file);
    EXPECT_EQ(stopped.h, nullptr);
  }
  ASSERT_EQ(abortLoads.set(0), 0u);
  pt::OpenedFile f(fx.file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 40u);
  pt::Frame rec(1 << 20);
  ASSERT_EQ(mfReadFrame(&f.h, 39, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  EXPECT_EQ(md5Hex(rec->data, rec->length), fx.md5[39]);
}

// Sound of 29.97 material in packets of several frames: each frame's group
// follows the cadence; a read that continues hands out one group, a
// reference names the group's bytes; the samples are ffmpeg's decode.
struct CadenceCase {
  const char* name;
  int version, bits;
  uint32_t perPacket, packets;
  std::vector<uint32_t> groups; // the groups of the whole file, in order
};

TEST(LxfCadence, EachFramesSoundIsOneGroupOfTheRatesCadence)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::vector<uint32_t> c16 = {1602, 1601, 1602, 1601, 1602}, c20 = {1602, 1602, 1602, 1600, 1602};
  auto times = [](const std::vector<uint32_t>& v, int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  const CadenceCase cases[] = {
      {"v1_16", 1, 16, 8008, 3, times(c16, 3)},
      {"v1_20", 1, 20, 8008, 3, times(c20, 3)},
      {"v0_16_one_group", 0, 16, 1601, 4, {1601, 1601, 1601, 1601}},
      // A packet of 2002 samples: a frame's group and the rest as its own.
      {"v0_16_2002", 0, 16, 2002, 3, {1602, 400, 1602, 400, 1602, 400}},
  };
  for (const CadenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sound with every sample its own: a ramp on the left, its negation on
    // the right (20-bit: the top 20 bits of a 24-bit ramp).
    const uint32_t total = c.perPacket * c.packets;
    const uint32_t trackBytes = c.bits == 20 ? (c.perPacket * 20 + 7) / 8 : c.perPacket * 2;
    std::vector<uint8_t> file = Packet(c.version, 2, {{size_t(c.version ? 44 : 36), 120u}, {size_t(c.version ? 32 : 28), 24024u}},
                                       std::vector<uint8_t>(120, 0));
    std::vector<int64_t> trackAt; // payload of each packet's left track
    const uint32_t frames = uint32_t(c.groups.size());
    for (uint32_t k = 0; k < c.packets; ++k) {
      std::vector<uint8_t> pcm(2 * trackBytes, 0);
      for (uint32_t s = 0; s < c.perPacket; ++s)
        for (uint32_t ch = 0; ch < 2; ++ch) {
          const uint32_t n = k * c.perPacket + s;
          const int32_t v = int32_t((n * 37) % 60000) - 30000;
          const int32_t x = ch ? -v : v;
          if (c.bits == 16) {
            pcm[ch * trackBytes + 2 * s] = uint8_t(x), pcm[ch * trackBytes + 2 * s + 1] = uint8_t(x >> 8);
            continue;
          }
          const uint32_t w = uint32_t(x * 16) & 0xFFFFF;
          uint8_t* g = &pcm[ch * trackBytes + s / 2 * 5];
          if (s % 2 == 0) g[0] = uint8_t(w), g[1] = uint8_t(w >> 8), g[2] = uint8_t((g[2] & 0xF0) | (w >> 16));
          else g[2] = uint8_t((g[2] & 0x0F) | (w & 0xF) << 4), g[3] = uint8_t(w >> 4), g[4] = uint8_t(w >> 12);
        }
    const uint32_t format = uint32_t(c.bits) | uint32_t(c.bits) << 6;
      const std::vector<uint8_t> a = Packet(c.version, 1,
                                            {{40, format}, {44, 0x3}, {48, trackBytes}, {size_t(c.version ? 32 : 28), 24024u}}, pcm);
      trackAt.push_back(int64_t(file.size() + (c.version ? 72 : 60)));
      file.insert(file.end(), a.begin(), a.end());
    }
    // Pictures: one small intra frame each (codec 1), after the sound.
    for (uint32_t n = 0; n < frames; ++n) {
      const std::vector<uint8_t> pic(500, uint8_t(n));
      const size_t b = c.version ? 40 : 32;
      const std::vector<uint8_t> v =
          Packet(c.version, 0, {{b, 1u | 30u << 14}, {b + 4, 500u}, {size_t(c.version ? 32 : 28), 24024u}}, pic);
      file.insert(file.end(), v.begin(), v.end());
    }
    const std::string path = Dir().file(std::string("cadence_") + c.name + ".lxf");
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
    std::vector<uint8_t> pcm;
    pt::run("ffmpeg -nostdin -v error -f lxf -i '" + path + "' -map 0:a -f " + (c.bits == 16 ? "s16le" : "s32le") + " -",
            &pcm);
    const uint32_t block = c.bits == 16 ? 4 : 8;
    ASSERT_EQ(pcm.size(), size_t(total) * block);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.rate, 30000u);
    EXPECT_EQ(f.vid.scale, 1001u);
    XJQAUDIO a{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
    EXPECT_EQ(a.length, total);
    // From the start, reads that continue: one group each, in order.
    pt::RawFrame first(8192 * block);
    ASSERT_EQ(mfReadFrame(&f.h, 0, 1, 3, MF_READ_AUDIO, first.get(), nullptr), 0u);
    uint64_t at = 1;
    for (size_t g = 0; g < c.groups.size(); ++g) {
      const uint32_t want = g == 0 ? c.groups[0] - 1 : c.groups[g];
      if (g == 0) {
        // The first sample was read at its position: the rest of group 0
        // is read from sample 1 on, then groups follow.
        pt::RawFrame r(8192 * block);
        ASSERT_EQ(mfReadFrame(&f.h, 1, want, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
        ASSERT_EQ(r.rec.length, want * block);
        EXPECT_EQ(memcmp(r.buf.data(), pcm.data() + at * block, want * block), 0);
        at += want;
        continue;
      }
      pt::RawFrame r(8192 * block);
      ASSERT_EQ(mfReadFrame(&f.h, MF_FRAME_CONTINUE, 1, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "group " << g;
      ASSERT_EQ(r.rec.length, want * block) << "group " << g;
      EXPECT_EQ(r.rec.frameNumber, int32_t(at)) << "group " << g;
      EXPECT_EQ(memcmp(r.buf.data(), pcm.data() + at * block, want * block), 0) << "group " << g;
      at += want;
    }
    EXPECT_EQ(at, total);
    pt::RawFrame end(8192 * block);
    EXPECT_NE(mfReadFrame(&f.h, MF_FRAME_CONTINUE, 1, 3, MF_READ_AUDIO, end.get(), nullptr), 0u);
    // References by group: the group's own bytes of the left track.
    uint64_t inPacket = 0;
    size_t packet = 0;
    uint64_t sum = 0;
    for (size_t g = 0; g < c.groups.size(); ++g) {
      if (sum == uint64_t(c.perPacket) * (packet + 1)) ++packet, inPacket = 0;
      pt::RawFrame r(64);
      r.rec.version = DFRAME_VERSION;
      ASSERT_EQ(mfReadFrame(&f.h, uint32_t(g), 1, 3, MF_READ_AUDIO | DFRAME_READ_REFERENCE, r.get(), nullptr), 0u);
      const uint64_t skip = c.bits == 20 ? inPacket / 2 * 5 : inPacket * 2;
      EXPECT_EQ(r.rec.position, trackAt[packet] + int64_t(skip)) << "group " << g;
      EXPECT_EQ(r.rec.refSize, c.bits == 20 ? (c.groups[g] * 20 + 7) / 8 : c.groups[g] * 2) << "group " << g;
      inPacket += c.groups[g];
      sum += c.groups[g];
    }
  }
}

TEST(LxfEntries, ProbeTakesLxfNamesAndRefusesWriting)
{
  pt::Plugin p("kvx_lxf.k3q");
  ASSERT_TRUE(p.ok());
  const struct {
    const char* name;
    uint32_t flags, answer;
  } rows[] = {
      {"", 0, MF_CHECK_TAKE},          {"/a/b.lxf", MF_ACCESS_READ, MF_CHECK_TAKE},
      {"/a/b.LXF", MF_ACCESS_READ, MF_CHECK_TAKE}, {"/a/b.Lxf", MF_ACCESS_READ, MF_CHECK_TAKE},
      {"/a/b.lXf", MF_ACCESS_READ, MF_CHECK_REFUSE}, {"/a/b.mxf", MF_ACCESS_READ, MF_CHECK_REFUSE},
      {"/a/b.lxf", MF_ACCESS_WRITE, MF_CHECK_REFUSE},
  };
  for (const auto& r : rows) EXPECT_EQ(p.check(r.name, r.flags, nullptr), r.answer) << r.name;
}

} // namespace
