// Uncompressed and ProRes pictures in hand-built transport streams: every
// PES unit read through the host equals its source picture (ffmpeg's
// uyvy422 frames and prores_ks frames), intra, with the size, rate and
// field layout of the JPEG XS video descriptor and the ProRes handler code.
#include <random>

#include "tsmux.h"
#include "tsrestream.h"
#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

// Checks stream reading by building the input and comparing what comes back. Frames has ffmpeg
// make the picture payloads, tsmux::Writer wraps them into a transport stream with the bytes from
// Descriptor in its PMT, and the file is opened through the host and read in order and out of
// order. The same payloads, or ffmpeg's decode of them, serve as the reference. One test skips the
// file and feeds tsr::CUncEStream directly. When ffmpeg cannot make the source, the file-based
// tests are skipped.
std::vector<uint8_t> Descriptor(uint16_t w, uint16_t h, uint8_t mode, uint8_t den, uint16_t num)
{
  // The second byte counts what follows it: 16 bytes in all, less 2, is 14. Sizes and rate go high
  // byte first, so 320 becomes 1, 0x40. Mode and den share a byte: mode 2 with den 2 gives 0x82,
  // so den must stay below 64.
  return {0x3F, 14, 0x14, 0, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h), 0, 0, 0, 0,
          uint8_t(mode << 6 | den), 0, uint8_t(num >> 8), uint8_t(num)};
}

// Gives exactly `count` payloads or an empty list, so callers test only for empty before indexing
// up to count - 1.
std::vector<std::vector<uint8_t>> Frames(const std::string& codec, int count)
{
  std::vector<uint8_t> raw;
  if (pt::run(tsrfix::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(count) + " " +
                             codec + " -f rawvideo -"),
              &raw) != 0)
    return {};
  std::vector<std::vector<uint8_t>> out;
  if (codec.find("prores") != std::string::npos) {
    // Each ProRes frame begins with its size and 'icpf'.
    for (size_t at = 0; at + 8 <= raw.size();) {
      const uint32_t n = uint32_t(raw[at]) << 24 | uint32_t(raw[at + 1]) << 16 | uint32_t(raw[at + 2]) << 8 | raw[at + 3];
      // A size below 8 could not cover the header, and a size of 0 would keep the loop at the same
      // place for ever.
      if (n < 8 || at + n > raw.size() || memcmp(&raw[at + 4], "icpf", 4) != 0) return {};
      out.emplace_back(raw.begin() + long(at), raw.begin() + long(at + n));
      at += n;
    }
  } else {
    // uyvy422 takes two bytes a pixel, so each picture is 153600 bytes and needs no marker to
    // split on.
    const size_t n = 320 * 240 * 2;
    for (size_t at = 0; at + n <= raw.size(); at += n) out.emplace_back(raw.begin() + long(at), raw.begin() + long(at + n));
  }
  return out.size() == size_t(count) ? out : std::vector<std::vector<uint8_t>>();
}

struct UncCase {
  const char* name;
  uint8_t type;
  // Used for the raw dump and again for the .mov reference. Frames looks for "prores" in it to
  // choose how to split the output, so a ProRes row must contain that word.
  std::string codec;
  uint32_t handler;
};

class TsrUnc : public ::testing::TestWithParam<int> {};

const UncCase kCases[] = {
  {"uyvy", 0xEA, "-pix_fmt uyvy422", 0x79627241u},
  {"prores_hq", 0xB1, "-c:v prores_ks -profile:v 3", 0x61706368u},
};

TEST_P(TsrUnc, UnitsEqualTheirPictures)
{
  const UncCase& c = kCases[GetParam()];
  const int count = 30;
  const auto frames = Frames(c.codec, count);
  if (frames.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.name;
  tsmux::Writer w(c.type, Descriptor(320, 240, 0, 1, 25));
  // 3600 ticks of the 90 kHz clock are one picture at 25 a second, matching the descriptor's rate;
  // the last picture, 29, lies at 194400.
  for (int k = 0; k < count; ++k) w.Picture(frames[size_t(k)], 90000 + uint64_t(k) * 3600);
  const std::string path = tsrfix::Folder() + "/unc_" + c.name + ".ts";
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 320);
  EXPECT_EQ(f.vid.bmi.height, 240);
  EXPECT_EQ(f.vid.rate, 25u);
  EXPECT_EQ(f.vid.scale, 1u);
  EXPECT_EQ(f.vid.fccHandler, c.handler);
  ASSERT_EQ(f.vid.length, uint32_t(count));
  // Without a buffer the read answers a byte count, which sizes the one buffer used for all later
  // reads. Compressed frames can differ in length, so the first frame's own size would not do.
  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GE(size, frames[0].size());
  pt::RawFrame rec(size);
  // A failed ASSERT leaves only this lambda, so the loops below test HasFatalFailure to stop.
  auto check = [&](uint32_t k) {
    ASSERT_EQ(mfReadFrame(&f.h, k, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << k;
    ASSERT_EQ(rec.rec.length, frames[k].size()) << k;
    EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), vmd5::Hex(frames[k].data(), uint32_t(frames[k].size()))) << k;
    // Of the four bits masked, 28 and 14 must be set, and 31 and 29 clear.
    EXPECT_EQ(rec.rec.flags & 0xB0004000u, 0x10004000u) << k;
  };
  for (uint32_t k = 0; k < uint32_t(count) && !HasFatalFailure(); ++k) check(k);
  // The fixed seed repeats the same jumps on every run, so a failure can be reproduced.
  std::mt19937 rng(8);
  for (int i = 0; i < 15 && !HasFatalFailure(); ++i) check(rng() % uint32_t(count));
  // Each picture is intra, so the search from 7 must answer 7 itself.
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 7, 2), 7u);
  // Decoded reads: the pictures as ffmpeg decodes the same frames to
  // uyvy422 (uncompressed ones are that already).
  std::vector<uint8_t> all;
  const std::string mov = tsrfix::Folder() + "/unc_" + c.name + ".mov";
  // The reference comes from a second encode with the same arguments, so it relies on the encoder
  // giving the same pictures both times.
  if (c.type != 0xEA) {
    ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(count) + " " +
                                     c.codec + " '" + mov + "'")),
              0);
    ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-i '" + mov + "' -pix_fmt uyvy422 -f rawvideo -"), &all), 0);
  } else {
    for (const auto& fr : frames) all.insert(all.end(), fr.begin(), fr.end());
  }
  const size_t bytes = 320 * 240 * 2;
  ASSERT_EQ(all.size(), bytes * size_t(count));
  pt::RawFrame pic{uint32_t(bytes)};
  // Neighbours first, then jumps both ways, including the last picture.
  for (uint32_t k : {0u, 1u, 2u, 17u, 5u, 29u, 3u}) {
    // Cleared so that a length left by the previous read cannot pass the check below.
    pic.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, k, 1, 1, MF_READ_VIDEO, pic.get(), nullptr, 0), 0u) << k;
    ASSERT_EQ(pic.rec.length, bytes) << k;
    EXPECT_EQ(memcmp(pic.buf.data(), all.data() + k * bytes, bytes), 0)
        << k << " psnr " << pt::psnr(pic.buf.data(), all.data() + k * bytes, bytes);
  }
}

// The values are indexes into kCases, so a new row there runs only when its index is added here.
INSTANTIATE_TEST_SUITE_P(Kinds, TsrUnc, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(kCases[info.param].name); });

TEST(TsrUnc, DescriptorAndUnitStarts)
{
  struct Row {
    uint8_t mode, den;
    uint32_t fieldFlags, scale;
  };
  // Mode selects the field flags and den the scale: den 1 gives 1, while 2 and 3 give 1001.
  const Row rows[] = {{0, 2, 0, 1001}, {1, 2, 0x100, 1001}, {2, 2, 0x104, 1001}, {0, 1, 0, 1}, {0, 3, 0, 1001}};
  for (const Row& r : rows) {
    tsr::CUncEStream s;
    const auto d = Descriptor(1920, 1080, r.mode, r.den, 30000);
    s.SetDescriptor(d.data(), uint32_t(d.size()));
    EXPECT_EQ(s.Width(), 1920u);
    EXPECT_EQ(s.Rate(), 30000u);
    EXPECT_EQ(s.Scale(), r.scale);
    EXPECT_EQ(s.FieldFlags(), r.fieldFlags);
    XJQVIDEO v{};
    s.GetFormat(nullptr, &v, nullptr, nullptr);
    // The mask also covers 0x200, which must stay clear in every row.
    EXPECT_EQ(v.pictureFlags & 0x304u, r.fieldFlags ? (r.fieldFlags & 4 ? 0x104u : 0x100u) : 0u);
  }
  // Another tag, or a short one, keeps the defaults.
  tsr::CUncEStream s;
  const uint8_t other[16] = {0x05, 4, 'A', 'B', 'C', 'D'};
  s.SetDescriptor(other, sizeof other);
  // These defaults equal what the rows above set, so only a fresh stream object can show them.
  EXPECT_EQ(s.Width(), 1920u);
  EXPECT_EQ(s.Rate(), 30000u);
  // Unit starts: a codestream start whole, a PES packet without its
  // header, a stray packet start not at all.
  const std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0, 'a', 'b'};
  const std::vector<uint8_t> ff64 = {0xFF, 0x64, 1, 2};
  const std::vector<uint8_t> stray = {0x47, 1, 2};
  tsr::CUncEStream u;
  u.AddPayload(0x100, 1, ff64.data(), int32_t(ff64.size()), 0, 0, 0, 0, 0, 0);
  u.AddPayload(0x100, 1, pes.data(), int32_t(pes.size()), 0, 0, 0, 0, 0, 0);
  u.AddPayload(0x100, 1, pes.data(), int32_t(pes.size()), 0, 0, 0, 0, 0, 0);
  u.AddPayload(0x100, 1, stray.data(), int32_t(stray.size()), 0, 0, 0, 0, 0, 0);
  u.AddPayload(0x100, 1, stray.data(), int32_t(stray.size()), 0, 0, 0, 0, 0, 0);
  u.FinishUnit();
  // Five starts leave two units. The head keeps all 4 bytes, FF 64 included; the tail is 'a', 'b',
  // the 11 PES bytes less a 9-byte header.
  ASSERT_EQ(u.QueueCount(), 2u);
  EXPECT_EQ(u.Head()->length, 4u);
  EXPECT_EQ(u.Head()->pts, tsr::kNoTime);  // no times, no clock, no frame length
  EXPECT_EQ(u.Tail()->length, 2u);
}

// Uncompressed pictures with AAC sound beside them: the sound read alone,
// at far places both ways, and beside the pictures equals ffmpeg's decode
// of the same ADTS frames (the pictures, 150 KB each, are left unread while
// the sound is read alone).
TEST(TsrUnc, SoundBesideUncompressedPictures)
{
  // 75 pictures last 3 s, and the 3.2 s of sound outlasts them: 153600 samples against the 144000
  // read.
  const int count = 75;
  const auto frames = Frames("-pix_fmt uyvy422", count);
  std::vector<uint8_t> adts, ref;
  if (frames.empty() ||
      pt::run(tsrfix::Ffmpeg("-f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=48000:d=3.2\" "
                             "-c:a aac -aac_pns 0 -b:a 128k -f adts -"),
              &adts) != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  const std::string adtsPath = tsrfix::Folder() + "/unc_sound.aac";
  ASSERT_TRUE(pt::writeFile(adtsPath, adts.data(), adts.size()));
  ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-i '" + adtsPath + "' -f s16le -"), &ref), 0);
  // ADTS frames of 1024 samples, 1920 ticks apart from the first picture.
  std::vector<std::vector<uint8_t>> aac;
  for (size_t at = 0; at + 7 <= adts.size();) {
    ASSERT_EQ(adts[at], 0xFF);
    // The 13-bit length spans three bytes: low bits 0, then 0x20 and 0x5F, give 256 + 2 = 258. It
    // includes the header, hence the minimum of 7 below.
    const size_t n = size_t(adts[at + 3] & 3) << 11 | size_t(adts[at + 4]) << 3 | adts[at + 5] >> 5;
    ASSERT_GE(n, 7u);
    ASSERT_LE(at + n, adts.size());
    aac.emplace_back(adts.begin() + long(at), adts.begin() + long(at + n));
    at += n;
  }
  tsmux::Writer w(0xEA, Descriptor(320, 240, 0, 1, 25));
  // Must come before the first Picture, which writes the PMT; the second stream is listed there
  // only once its PID is set.
  w.AddStream(0x0F, {}, 0x101);
  size_t next = 0;
  for (int k = 0; k < count; ++k) {
    const uint64_t pts = 90000 + uint64_t(k) * 3600;
    w.Picture(frames[size_t(k)], pts);
    // Sends the sound that starts before the next picture. Picture 0 is followed by frames at
    // 90000 and 91920; the one at 93840 waits for picture 1.
    for (; next < aac.size() && 90000 + next * 1920 < pts + 3600; ++next) w.Private(aac[next], 90000 + next * 1920);
  }
  const std::string path = tsrfix::Folder() + "/unc_sound.ts";
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, uint32_t(count));
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  ASSERT_EQ(aud.wfx.channels, 2u);
  ASSERT_EQ(aud.wfx.samplesPerSec, 48000u);
  pt::RawFrame rec(1920 * 4);
  // Never reset, so a large difference in one pass also fails the checks of the later passes.
  int worst = 0;
  auto sound = [&](uint32_t k) {
    ASSERT_EQ(mfReadFrame(&f.h, k * 1920, 1920, 1, MF_READ_AUDIO, rec.get(), nullptr), 0u) << "sound of " << k;
    ASSERT_EQ(rec.rec.length, 1920u * 4);
    for (size_t i = 0; i < 1920 * 2; ++i) {
      // Byte offset into the reference: two channels of two bytes, so picture 3 starts at 3 * 1920
      // * 4 = 23040.
      const size_t at = (size_t(k) * 1920 * 2 + i) * 2;
      if (at + 2 > ref.size()) break;
      // Joined low byte first, then made signed: FF FF is -1, not 65535.
      const int want = int16_t(uint16_t(ref[at] | ref[at + 1] << 8));
      const int got = int16_t(uint16_t(rec.buf[i * 2] | rec.buf[i * 2 + 1] << 8));
      worst = std::max(worst, std::abs(got - want));
    }
  };
  for (uint32_t k = 0; k < uint32_t(count) && !HasFatalFailure(); ++k) sound(k);
  EXPECT_LE(worst, 1) << "in order";
  // The first frame's sound again last: decoding restarts at the stream's
  // first unit, with nothing before it.
  for (uint32_t k : {70u, 3u, 50u, 0u, 40u, 74u, 12u, 0u}) sound(k);
  EXPECT_LE(worst, 1) << "far requests";
  std::vector<uint8_t> pic;
  for (uint32_t k : {10u, 11u, 60u, 20u, 21u, 5u}) {
    ASSERT_EQ(f.read(k, &pic), 0u) << k;
    EXPECT_EQ(vmd5::Hex(pic.data(), uint32_t(pic.size())), vmd5::Hex(frames[k].data(), uint32_t(frames[k].size()))) << k;
    // Reading sound right after a picture on the same handle shows that neither read disturbs the
    // other's place.
    sound(k);
  }
  EXPECT_LE(worst, 1) << "beside the pictures";
}

}  // namespace
