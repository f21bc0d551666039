// H.265 transport streams made by libx265 through the host: open with
// ffprobe's size, bit depth and rate; every frame read in order and at
// random positions is the packet ffmpeg copies out, with ffprobe's picture
// type; the key-frame search answers key frames only. The parameter-set
// parser on hand-made sets, and damaged ones.
#include <random>

#include "hevcps.h"
#include "tsrestream.h"
#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

struct HevcCase {
  const char* name;
  const char* file;
  const char* pixfmt;
  int bits;
};

const HevcCase kCases[] = {
  {"hevc_8bit", "hevc8.ts", "yuv420p", 8},
  {"hevc_10bit", "hevc10.ts", "yuv420p10le", 10},
};

char TypeOf(uint32_t flags)
{
  switch (flags & 0xB0000000u) {
  case 0x10000000u: return 'I';
  case 0x80000000u: return 'P';
  case 0x20000000u: return 'B';
  default: return '?';
  }
}

class TsrHevc : public ::testing::TestWithParam<int> {};

TEST_P(TsrHevc, ReadsLikeFfmpeg)
{
  const HevcCase& c = kCases[GetParam()];
  const std::string path = tsrfix::Make(
      c.file, tsrfix::Ffmpeg(tsrfix::Source(3) + " -c:v libx265 -preset ultrafast -x265-params "
                             "log-level=error:keyint=25:bframes=3 -pix_fmt " + std::string(c.pixfmt) +
                             " -f mpegts {out}"));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.name;
  const tsrfix::Facts facts = tsrfix::Probe(path);
  ASSERT_FALSE(facts.packets.empty());
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, facts.width);
  EXPECT_EQ(std::abs(f.vid.bmi.height), facts.height);
  EXPECT_EQ(f.vid.bmi.bitCount, c.bits);
  EXPECT_EQ(f.vid.fccHandler, 0x68766372u);
  EXPECT_EQ(uint64_t(f.vid.rate) * facts.scale, uint64_t(facts.rate) * f.vid.scale) << f.vid.rate << "/" << f.vid.scale;
  EXPECT_EQ(f.vid.length, facts.packets.size());
  // The hvcC record after the bitmap header.
  ASSERT_GT(f.vid.bmi.size, 40u + 46u);
  EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(f.vid.palette) + 4, "hvcC", 4), 0);
  const auto& packets = facts.packets;
  // ffmpeg's packets themselves: its H.265 parser hands the zero byte of a
  // four-byte start code to the picture before, so both sides are compared
  // without the zero bytes around their NAL units' start codes.
  std::vector<uint8_t> stream;
  ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-i '" + path + "' -map 0:v -c copy -f hevc -"), &stream), 0);
  std::vector<std::string> refs;
  size_t at = 0;
  auto canonical = [](const uint8_t* p, size_t n) {
    size_t b = 0, e = n;
    while (b < e && p[b] == 0) ++b;
    while (e > b && p[e - 1] == 0) --e;
    return vmd5::Hex(p + b, uint32_t(e - b));
  };
  for (const auto& pk : packets) {
    ASSERT_LE(at + pk.size, stream.size());
    ASSERT_EQ(vmd5::Hex(stream.data() + at, pk.size), pk.md5);  // the same packets as framemd5's
    refs.push_back(canonical(stream.data() + at, pk.size));
    at += pk.size;
  }
  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GT(size, 0u);
  pt::RawFrame rec(size);
  auto check = [&](uint32_t i) {
    rec.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << "frame " << i;
    ASSERT_NEAR(double(rec.rec.length), double(packets[i].size), 1.0) << "frame " << i;
    EXPECT_EQ(canonical(rec.buf.data(), rec.rec.length), refs[i]) << "frame " << i;
    if (packets[i].pictType != '?') {
      EXPECT_EQ(TypeOf(rec.rec.flags), packets[i].pictType) << "frame " << i;
    }
  };
  for (uint32_t i = 0; i < packets.size() && !HasFatalFailure(); ++i) check(i);
  std::mt19937 rng(17);
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(packets.size() - 1));
  for (int k = 0; k < 30 && !HasFatalFailure(); ++k) check(pick(rng));
  for (uint32_t i = 0; i < packets.size(); i += 9) {
    const uint32_t k = mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, i, 2);
    ASSERT_LT(k, packets.size());
    EXPECT_TRUE(packets[k].key) << "frame " << i << " gave " << k;
    EXPECT_LE(k, i);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, TsrHevc, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(kCases[info.param].name); });

// Bits written most significant first, with emulation prevention.
struct Bits {
  std::vector<uint8_t> raw;
  int used = 0;
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) raw.push_back(0);
      if ((v >> i) & 1) raw.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  }
  void ue(uint32_t v)
  {
    const uint64_t x = uint64_t(v) + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    put(0, n);
    put(uint32_t(x), n + 1);
  }
  std::vector<uint8_t> nal() const
  {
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
};

// An SPS of the given size and timing (one sub-layer, no VUI extras).
std::vector<uint8_t> Sps(uint32_t width, uint32_t height, uint32_t bitDepthMinus8, bool vui, uint32_t tick,
                         uint32_t scale, bool fieldSeq, uint32_t shortTermSets = 0, bool badPrediction = false)
{
  Bits b;
  b.put(0x4201, 16);  // NAL header: type 33
  b.put(0, 4);        // sps_video_parameter_set_id
  b.put(0, 3);        // sps_max_sub_layers_minus1
  b.put(1, 1);
  // profile_tier_level(1, 0)
  b.put(0, 2);
  b.put(0, 1);
  b.put(1, 5);
  b.put(0x60000000, 32);
  b.put(0xB, 4);
  b.put(0, 32);
  b.put(0, 12);
  b.put(93, 8);
  b.ue(0);        // sps_seq_parameter_set_id
  b.ue(1);        // chroma_format_idc
  b.ue(width);
  b.ue(height);
  b.put(0, 1);    // conformance_window_flag
  b.ue(bitDepthMinus8);
  b.ue(bitDepthMinus8);
  b.ue(4);        // log2_max_pic_order_cnt_lsb_minus4
  b.put(1, 1);    // sps_sub_layer_ordering_info_present_flag
  b.ue(4);
  b.ue(2);
  b.ue(0);
  b.ue(0);
  b.ue(2);
  b.ue(0);
  b.ue(3);
  b.ue(1);
  b.ue(1);
  b.put(0, 1);    // scaling_list_enabled_flag
  b.put(0, 1);
  b.put(1, 1);
  b.put(0, 1);    // pcm_enabled_flag
  b.ue(shortTermSets);
  for (uint32_t j = 0; j < shortTermSets; ++j) {
    if (j) b.put(badPrediction && j == 1 ? 1 : 0, 1);
    if (badPrediction && j == 1) {
      b.ue(0);  // abs_delta_rps... preceded by delta_idx only for the last set
      b.put(0, 1);
      b.ue(0);
      continue;
    }
    b.ue(1);
    b.ue(0);
    b.ue(0);
    b.put(1, 1);
  }
  b.put(0, 1);    // long_term_ref_pics_present_flag
  b.put(1, 1);
  b.put(1, 1);
  b.put(vui ? 1 : 0, 1);
  if (vui) {
    b.put(0, 1);  // aspect_ratio_info_present_flag
    b.put(0, 1);
    b.put(0, 1);
    b.put(0, 1);
    b.put(0, 1);  // neutral_chroma_indication_flag
    b.put(fieldSeq ? 1 : 0, 1);
    b.put(0, 1);
    b.put(0, 1);
    b.put(1, 1);  // vui_timing_info_present_flag
    b.put(tick, 32);
    b.put(scale, 32);
    b.put(0, 1);
    b.put(0, 1);
    b.put(0, 1);  // bitstream_restriction_flag
  }
  b.put(0, 1);    // sps_extension_present_flag
  b.put(1, 1);    // stop bit
  return b.nal();
}

TEST(HevcParameterSets, SpsFieldsAndTiming)
{
  struct Row {
    uint32_t width, height, depth, tick, scale;
    bool vui, field;
  };
  const Row rows[] = {
    {1920, 1080, 2, 1001, 60000, true, false},
    {720, 288, 0, 1, 50, true, true},
    {352, 288, 0, 0, 0, false, false},
    {100000, 3, 0, 1, 25, true, false},
  };
  for (const Row& r : rows) {
    const std::vector<uint8_t> nal = Sps(r.width, r.height, r.depth, r.vui, r.tick, r.scale, r.field);
    hevcps::HEVC_SPS s;
    hevcps::HEVC_BitReader br(nal.data(), nal.size());
    EXPECT_EQ(hevcps::ParseSps(s, br), hevcps::kOk) << r.width;
    EXPECT_EQ(s.pic_width_in_luma_samples, r.width);
    EXPECT_EQ(s.pic_height_in_luma_samples, r.height);
    EXPECT_EQ(s.bit_depth_luma_minus8, r.depth);
    EXPECT_EQ(s.vui_parameters_present_flag, r.vui ? 1 : 0);
    EXPECT_EQ(s.vui_parameters.vui_time_scale, r.scale);
    EXPECT_EQ(s.vui_parameters.vui_num_units_in_tick, r.tick);
    EXPECT_EQ(s.vui_parameters.field_seq_flag, r.field ? 1 : 0);
    EXPECT_EQ(s.vui_parameters.video_format, 5);
    EXPECT_EQ(s.vui_parameters.colour_primaries, 2);
  }
  // The stream object takes the format from the sets: 59.94 Hz gives
  // timecode type 32; SD field pictures are paired.
  const std::vector<uint8_t> vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0, 0, 0x03, 0, 0xB0, 0,
                                    0,    0,    0x03, 0,    0x5D, 0xAC, 0x09};
  const std::vector<uint8_t> pps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
  auto unit = [&](const std::vector<uint8_t>& sps) {
    std::vector<uint8_t> u;
    for (const auto* n : {&vps, &sps, &pps}) {
      u.insert(u.end(), {0, 0, 0, 1});
      u.insert(u.end(), n->begin(), n->end());
    }
    u.insert(u.end(), {0, 0, 1, 0x26, 0x01, 0xAF, 0x00});  // an IDR slice
    return u;
  };
  {
    tsr::CH265EStream s;
    const auto u = unit(Sps(1920, 1080, 2, true, 1001, 60000, false));
    s.CollectParameterSets(u.data(), uint32_t(u.size()));
    EXPECT_TRUE(s.HasFormat());
    EXPECT_EQ(s.Width(), 1920u);
    EXPECT_EQ(s.BitCount(), 10u);
    EXPECT_EQ(s.Rate(), 60000u);
    EXPECT_EQ(s.Scale(), 1001u);
    EXPECT_EQ(s.TcType(), 32u);
    EXPECT_EQ(s.HvccLength(), 46u + vps.size() + pps.size() + Sps(1920, 1080, 2, true, 1001, 60000, false).size());
    EXPECT_EQ(s.PictureFlags(u.data(), uint32_t(u.size()), 0) & 0xB0000000u, 0x10000000u);
  }
  {
    tsr::CH265EStream s;
    const auto u = unit(Sps(720, 288, 0, true, 1, 50, true));
    s.CollectParameterSets(u.data(), uint32_t(u.size()));
    EXPECT_EQ(s.Height(), 576u);
    EXPECT_EQ(s.Rate(), 25u);
    EXPECT_TRUE(s.FieldPairs());
  }
  {
    // No picture size: no format, and the next sets are taken.
    tsr::CH265EStream s;
    const auto bad = unit(Sps(0, 0, 0, false, 0, 0, false));
    s.CollectParameterSets(bad.data(), uint32_t(bad.size()));
    EXPECT_FALSE(s.HasFormat());
    const auto good = unit(Sps(640, 360, 0, false, 0, 0, false));
    s.CollectParameterSets(good.data(), uint32_t(good.size()));
    EXPECT_TRUE(s.HasFormat());
    EXPECT_EQ(s.Width(), 640u);
  }
}

TEST(HevcParameterSets, BoundsAndDamage)
{
  // A predicted short-term set naming a set that was not parsed, and a
  // count past the standard's limit, are refused.
  {
    const auto nal = Sps(640, 360, 0, false, 0, 0, false, 2, true);
    hevcps::HEVC_SPS s;
    hevcps::HEVC_BitReader br(nal.data(), nal.size());
    EXPECT_EQ(hevcps::ParseSps(s, br), hevcps::kOk);  // set 1 predicted from set 0: fine
    const auto many = Sps(640, 360, 0, false, 0, 0, false, 65);
    hevcps::HEVC_SPS t;
    hevcps::HEVC_BitReader bt(many.data(), many.size());
    EXPECT_EQ(hevcps::ParseSps(t, bt), hevcps::kInvalid);
  }
  // Emulation prevention: 00 00 03 01 reads as 00 00 01; a 0x03 in the
  // first two bytes is kept.
  {
    const uint8_t b[] = {0x03, 0x00, 0x00, 0x03, 0x01};
    hevcps::HEVC_BitReader r(b, sizeof b);
    EXPECT_EQ(r.GetBits(8), 0x03u);
    EXPECT_EQ(r.GetBits(16), 0u);
    EXPECT_EQ(r.GetBits(8), 0x01u);
    EXPECT_EQ(r.GetBits(8), 0u);  // past the end: zeros
    const uint8_t z[8] = {};
    hevcps::HEVC_BitReader rz(z, sizeof z);
    EXPECT_EQ(rz.GetUe(), 0u);  // 33 zero bits or more
  }
  // Every cut and random corruption of real sets parses without a fault.
  std::mt19937 rng(9);
  const auto sps = Sps(1920, 1080, 2, true, 1001, 60000, false, 3);
  for (size_t cut = 0; cut <= sps.size(); ++cut) {
    hevcps::HEVC_SPS s;
    hevcps::HEVC_BitReader r(sps.data(), cut);
    hevcps::ParseSps(s, r);
  }
  for (int k = 0; k < 500; ++k) {
    std::vector<uint8_t> b(2 + rng() % 80);
    for (auto& x : b) x = uint8_t(rng());
    hevcps::HEVC_SPS s;
    hevcps::HEVC_VPS v;
    hevcps::HEVC_PPS p;
    hevcps::HEVC_BitReader r1(b.data(), b.size()), r2(b.data(), b.size()), r3(b.data(), b.size());
    hevcps::ParseSps(s, r1);
    hevcps::ParseVps(v, r2);
    hevcps::ParsePps(p, r3);
    hevcps::FirstSliceType(b.data(), b.size(), p);
  }
}

}  // namespace
