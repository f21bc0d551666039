// H.265 SEI through the host: field pictures paired into frames that start
// on their first field (picture timing SEI), and the time code SEI giving
// each frame's timecode as ffprobe reads it.
#include <fstream>
#include <iterator>

#include "tsrClass.h"
#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

// The NAL units of an Annex B stream, each without its start code.
std::vector<std::vector<uint8_t>> Nals(const std::vector<uint8_t>& es)
{
  std::vector<std::vector<uint8_t>> out;
  size_t i = 0, begin = std::string::npos;
  while (i + 3 <= es.size()) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      if (begin != std::string::npos) {
        size_t end = i;
        while (end > begin && es[end - 1] == 0) --end;
        out.emplace_back(es.begin() + long(begin), es.begin() + long(end));
      }
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  if (begin != std::string::npos && begin < es.size()) {
    size_t end = es.size();
    while (end > begin && es[end - 1] == 0) --end;
    out.emplace_back(es.begin() + long(begin), es.begin() + long(end));
  }
  return out;
}

int NalType(const std::vector<uint8_t>& n) { return n.empty() ? -1 : (n[0] >> 1) & 0x3F; }
bool FirstSlice(const std::vector<uint8_t>& n) { return NalType(n) <= 31 && n.size() > 2 && (n[2] & 0x80); }

std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals)
{
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// A prefix SEI with one time_code message (full timestamp), emulation
// prevention applied.
std::vector<uint8_t> TimeCodeSei(uint32_t h, uint32_t m, uint32_t s, uint32_t f)
{
  std::vector<uint8_t> bits;
  int used = 0;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bits.push_back(0);
      if ((v >> i) & 1) bits.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  };
  put(1, 2);  // num_clock_ts
  put(1, 1);  // clock_timestamp_flag
  put(0, 1);  // units_field_based_flag
  put(0, 5);  // counting_type
  put(1, 1);  // full_timestamp_flag
  put(0, 1);  // discontinuity_flag
  put(0, 1);  // cnt_dropped_flag
  put(f, 9);
  put(s, 6);
  put(m, 6);
  put(h, 5);
  put(0, 5);  // time_offset_length
  put(1, 1);  // payload alignment
  while (used % 8) put(0, 1);
  std::vector<uint8_t> raw = {0x4E, 0x01, 136, uint8_t(bits.size())};
  raw.insert(raw.end(), bits.begin(), bits.end());
  raw.push_back(0x80);
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : raw) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// ffmpeg's stored packets of a stream, compared without the zero bytes
// around start codes (ffmpeg's H.265 parser gives the zero byte of a
// four-byte start code to the packet before).
std::vector<std::vector<uint8_t>> Packets(const std::string& path, const tsrfix::Facts& facts)
{
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> out;
  if (pt::run(tsrfix::Ffmpeg("-i '" + path + "' -map 0:v -c copy -f hevc -"), &stream) != 0) return out;
  size_t at = 0;
  for (const auto& pk : facts.packets) {
    if (at + pk.size > stream.size()) break;
    out.emplace_back(stream.begin() + long(at), stream.begin() + long(at + pk.size));
    at += pk.size;
  }
  return out;
}

std::string Canonical(const uint8_t* p, size_t n)
{
  std::vector<uint8_t> out;
  for (const auto& nal : Nals(std::vector<uint8_t>(p, p + n))) {
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return vmd5::Hex(out.data(), out.size());
}

std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
  const std::string path = tsrfix::Folder() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  return path;
}

struct FieldCase {
  const char* name;
  bool cut;  // the stream starts on the second field of its first frame
};

class TsrHevcFields : public ::testing::TestWithParam<FieldCase> {};

// x265 codes 720x576 at 25 fps as 720x288 field pictures at 50 (top field
// first). The reader pairs them into frames: each frame is two of ffmpeg's
// packets, the top field first, also when the stream begins with a lone
// bottom field (that one is left out).
TEST_P(TsrHevcFields, FieldPicturesPairIntoFrames)
{
  const FieldCase& c = GetParam();
  std::vector<uint8_t> es;
  if (!pt::haveFfmpeg() ||
      pt::run(tsrfix::Ffmpeg("-f lavfi -i testsrc2=size=720x288:rate=50 -t 2 -c:v libx265 -preset ultrafast "
                             "-x265-params log-level=error:interlace=tff:keyint=1:bframes=0 -pix_fmt yuv420p -f hevc -"),
              &es) != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the fields";
  auto nals = Nals(es);
  if (c.cut) {
    // Drop the first field's picture timing and slices; its parameter sets
    // stay in front of the second field.
    std::vector<std::vector<uint8_t>> kept;
    int pictures = 0;
    for (const auto& n : nals) {
      if (FirstSlice(n)) ++pictures;
      const bool firstPicture = pictures == 1 && NalType(n) <= 31;
      const bool firstTiming = pictures == 0 && NalType(n) == 39 && n.size() > 2 && n[2] == 1;
      if (!firstPicture && !firstTiming) kept.push_back(n);
    }
    nals = kept;
  }
  const std::string raw = Write(std::string("fields_") + c.name + ".hevc", AnnexB(nals));
  const std::string path = tsrfix::Folder() + "/fields_" + c.name + ".ts";
  ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-fflags +genpts -r 50 -i '" + raw + "' -c copy -f mpegts '" + path + "'")), 0);
  const tsrfix::Facts facts = tsrfix::Probe(path);
  ASSERT_EQ(facts.height, 288);
  const auto packets = Packets(path, facts);
  ASSERT_EQ(packets.size(), facts.packets.size());
  ASSERT_EQ(packets.size(), c.cut ? 99u : 100u);
  const size_t first = c.cut ? 1 : 0;  // the lone bottom field
  const uint32_t frames = uint32_t((packets.size() - first) / 2);

  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 720);
  EXPECT_EQ(std::abs(f.vid.bmi.height), 576);
  EXPECT_EQ(uint64_t(f.vid.rate), 25ull * f.vid.scale);
  EXPECT_EQ(f.vid.length, frames);
  pt::RawFrame rec{1 << 20};
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < frames; ++i) order.push_back(i);
  for (uint32_t i : {40u, 3u, 27u, 12u, frames - 1, 0u}) order.push_back(i);
  for (uint32_t n : order) {
    rec.rec.length = 0;
    rec.rec.pictureFlags = 0;
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << "frame " << n;
    std::vector<uint8_t> pair = packets[first + 2 * n];
    pair.insert(pair.end(), packets[first + 2 * n + 1].begin(), packets[first + 2 * n + 1].end());
    EXPECT_EQ(Canonical(rec.buf.data(), rec.rec.length), Canonical(pair.data(), pair.size())) << "frame " << n;
    EXPECT_EQ(rec.rec.pictureFlags & 0x60000u, 0x60000u) << "frame " << n;
    EXPECT_EQ(rec.rec.flags & 0xB0000000u, 0x10000000u) << "frame " << n;
  }
  // Two field pictures make no decoded frame: the decoded read says it
  // hands out the stored pictures, and does.
  XJQVIDEO dv{};
  ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
  EXPECT_EQ(dv.bmi.compression, f.vid.bmi.compression);
  rec.rec.length = 0;
  ASSERT_EQ(mfReadFrameUnc(&f.h, 1, 1, 1, MF_READ_VIDEO, rec.get(), nullptr, 0), 0u);
  std::vector<uint8_t> pair = packets[first + 2];
  pair.insert(pair.end(), packets[first + 3].begin(), packets[first + 3].end());
  EXPECT_EQ(Canonical(rec.buf.data(), rec.rec.length), Canonical(pair.data(), pair.size()));
}

// The field a picture timing payload names, for the H.265 stream only.
TEST(TsrHevcFieldParity, PicStructToField)
{
  const std::string path = tsrfix::Make(
      "parity_h265.ts", tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v libx265 -preset ultrafast -x265-params log-level=error "
                                                           "-f mpegts {out}"));
  const std::string h264 = tsrfix::Make(
      "parity_h264.ts", tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v libx264 -preset veryfast -f mpegts {out}"));
  if (h264.empty() || path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the streams";
  tsr::CMFTsr hevc(tsr::kFileType), avc(tsr::kFileType);
  ASSERT_EQ(hevc.Open(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, tsr::kFileType), 0u);
  ASSERT_EQ(avc.Open(h264.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, tsr::kFileType), 0u);
  const uint32_t want[16] = {0, 1, 2, 0, 0, 0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0};
  for (uint8_t ps = 0; ps < 16; ++ps) {
    const uint8_t payload[2] = {uint8_t(ps << 4 | 0x5), 0xAA};
    EXPECT_EQ(hevc.HevcFieldParity(payload, 2), want[ps]) << int(ps);
    EXPECT_EQ(avc.HevcFieldParity(payload, 2), 0u) << int(ps);
  }
  EXPECT_EQ(hevc.HevcFieldParity(nullptr, 0), 0u);
  hevc.Close();
  avc.Close();
}

INSTANTIATE_TEST_SUITE_P(X265, TsrHevcFields, ::testing::Values(FieldCase{"whole", false}, FieldCase{"cut", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Time code SEI in every picture but a few (the clock jumps an hour at
// frame 25): each frame read carries ffprobe's timecode of it; the decoded
// pictures too.
TEST(TsrHevcTimecode, FramesCarryTheTimeCodeSei)
{
  std::vector<uint8_t> es;
  if (!pt::haveFfmpeg() ||
      pt::run(tsrfix::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx265 -preset ultrafast "
                             "-x265-params log-level=error:keyint=25:bframes=0 -pix_fmt yuv420p -f hevc -"),
              &es) != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the stream";
  std::vector<std::vector<uint8_t>> out;
  uint32_t picture = 0;
  auto count = [](uint32_t h, uint32_t m, uint32_t s, uint32_t f) { return ((h * 60 + m) * 60 + s) * 25 + f; };
  for (const auto& n : Nals(es)) {
    if (FirstSlice(n)) {
      const uint32_t p = picture++;
      if (p < 30 || p > 34) {
        const uint32_t t = p < 25 ? count(10, 20, 30, 12) + p : count(11, 20, 30, 12) + p;
        out.push_back(TimeCodeSei(t / 90000, t / 1500 % 60, t / 25 % 60, t % 25));
      }
    }
    out.push_back(n);
  }
  ASSERT_EQ(picture, 50u);
  const std::string raw = Write("timecode.hevc", AnnexB(out));
  const std::string path = tsrfix::Folder() + "/timecode.ts";
  ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-fflags +genpts -r 25 -i '" + raw + "' -c copy -f mpegts '" + path + "'")), 0);
  // ffprobe's timecode of each picture, as a count at 25 fps (-1: none).
  std::vector<int64_t> want;
  const std::string fr = pt::runText("ffprobe -v error -select_streams v:0 -show_frames '" + path + "'");
  for (const std::string& line : tsrfix::Split(fr, '\n')) {
    if (line == "[FRAME]") want.push_back(-1);
    uint32_t h, m, s, f;
    if (!want.empty() && sscanf(line.c_str(), "TAG:timecode=%u:%u:%u:%u", &h, &m, &s, &f) == 4)
      want.back() = count(h, m, s, f);
  }
  ASSERT_EQ(want.size(), 50u);
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, 50u);
  pt::RawFrame rec{1 << 20};
  pt::RawFrame pic{320 * 240 * 2};
  for (uint32_t n : {0u, 1u, 2u, 24u, 25u, 26u, 35u, 49u, 3u, 40u, 0u}) {
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << n;
    ASSERT_NE(want[n], -1) << n;
    EXPECT_EQ(int64_t(rec.rec.tc1), want[n]) << "frame " << n;
    EXPECT_EQ(int64_t(rec.rec.tc2), want[n]) << "frame " << n;
  }
  // Frames without a time code of their own do not repeat another's.
  for (uint32_t n = 30; n <= 34; ++n) {
    ASSERT_EQ(want[n], -1);
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << n;
    EXPECT_NE(int64_t(rec.rec.tc1), want[29]) << "frame " << n;
    EXPECT_NE(int64_t(rec.rec.tc1), want[35]) << "frame " << n;
  }
}

}  // namespace
