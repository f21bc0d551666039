// The slice, access unit delimiter and SEI records of H.265 NAL units, read
// from libx265 streams ffmpeg makes: each picture's delimiter and first
// slice say the picture type ffprobe gives, the slice's picture order count
// is its place in display order since the last IDR picture, its reference
// pictures are ones decoded before it, and the SEI units carry x265's
// version text and one picture hash per picture.
#include <string.h>

#include "hevcps.h"
#include "tsrfixtures.h"

namespace {

using namespace hevcps;

struct NalCase {
  const char* name;
  const char* params;  // x265 parameters besides aud and hash
  const char* pixfmt;
};

void PrintTo(const NalCase& c, std::ostream* os) { *os << c.name; }

const NalCase kCases[] = {
    {"closed_gop", "keyint=12:min-keyint=12:bframes=3:open-gop=0", "yuv420p"},
    {"open_gop_b_pyramid", "keyint=24:min-keyint=24:bframes=4:b-pyramid=1:open-gop=1", "yuv420p"},
    {"main10_no_b", "keyint=25:bframes=0", "yuv420p10le"},
};

struct Nal {
  const uint8_t* p;
  size_t n;
  uint32_t type;
};

std::vector<Nal> SplitNals(const std::vector<uint8_t>& es)
{
  std::vector<Nal> out;
  size_t i = 0, start = SIZE_MAX;
  auto close = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && es[end - 1] == 0) --end;  // the next start code's leading zero
    if (end > start + 2) out.push_back({es.data() + start, end - start, uint32_t(es[start] >> 1) & 0x3F});
  };
  while (i + 3 <= es.size()) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      close(i);
      start = i + 3;
      i += 3;
      continue;
    }
    ++i;
  }
  close(es.size());
  return out;
}

class TsrHevcNal : public ::testing::TestWithParam<NalCase> {
protected:
  struct Made {
    std::vector<uint8_t> es;         // the stream as stored, access units in decode order
    std::vector<int64_t> pts;        // each access unit's PTS, in decode order
    std::map<int64_t, char> typeOf;  // picture type by PTS
  };
  void SetUp() override
  {
    static std::map<std::string, Made> made;
    const NalCase& c = GetParam();
    auto it = made.find(c.name);
    if (it == made.end()) {
      Made m;
      const std::string ts = tsrfix::Make(std::string("nal_") + c.name + ".ts",
                                          tsrfix::Ffmpeg(tsrfix::Source(2) + " -t 2 -c:v libx265 -pix_fmt " + c.pixfmt +
                                                         " -x265-params aud=1:hash=1:log-level=error:" + c.params +
                                                         " -f mpegts {out}"));
      if (!ts.empty()) {
        pt::run(tsrfix::Ffmpeg("-i '" + ts + "' -map 0:v -c copy -f hevc -"), &m.es);
        for (const std::string& line : tsrfix::Split(
                 pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + ts + "'"), '\n')) {
          const auto f = tsrfix::Split(line, ',');
          if (!f.empty() && !f[0].empty()) m.pts.push_back(std::stoll(f[0]));
        }
        for (const std::string& line : tsrfix::Split(
                 pt::runText("ffprobe -v error -select_streams v:0 -show_entries frame=pts,pict_type -of csv=p=0 '" + ts + "'"),
                 '\n')) {
          const auto f = tsrfix::Split(line, ',');
          if (f.size() >= 2 && !f[0].empty() && !f[1].empty()) m.typeOf[std::stoll(f[0])] = f[1][0];
        }
      }
      it = made.emplace(c.name, std::move(m)).first;
    }
    m_made = it->second.es.empty() || it->second.pts.size() < 40 ? nullptr : &it->second;
  }
  const Made* m_made = nullptr;
};

TEST_P(TsrHevcNal, RecordsAgreeWithFfprobe)
{
  if (!m_made) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx265 could not make " << GetParam().name;
  const std::vector<Nal> nals = SplitNals(m_made->es);
  HEVC_VPS vps;
  HEVC_SPS sps;
  HEVC_PPS pps;
  int64_t au = -1, idrPts = 0;
  std::vector<int64_t> decodedPocs;
  bool firstSliceSeen = false, versionSeen = false;
  uint32_t hashes = 0, slices = 0;
  auto typeOfAu = [&](int64_t k) {
    auto t = m_made->typeOf.find(m_made->pts[size_t(k)]);
    return t == m_made->typeOf.end() ? '?' : t->second;
  };
  for (const Nal& n : nals) {
    HEVC_BitReader r(n.p, n.n);
    if (n.type == 32) {
      EXPECT_EQ(ParseVps(vps, r), kOk);
    } else if (n.type == 33) {
      EXPECT_EQ(ParseSps(sps, r), kOk);
    } else if (n.type == 34) {
      EXPECT_EQ(ParsePps(pps, r), kOk);
    } else if (n.type == 35) {
      ++au;
      ASSERT_LT(size_t(au), m_made->pts.size());
      firstSliceSeen = false;
      HEVC_AUD aud;
      EXPECT_EQ(aud.GetType(), 35);
      ASSERT_EQ(ParseAud(aud, r), kOk);
      const char t = typeOfAu(au);
      EXPECT_EQ(aud.pic_type, t == 'I' ? 0 : t == 'P' ? 1 : 2) << "access unit " << au << " type " << t;
    } else if (n.type == 39 || n.type == 40) {
      HEVC_SEI sei(int32_t(n.type));
      EXPECT_EQ(sei.GetType(), int32_t(n.type));
      ASSERT_EQ(ParseSei(sei, r), kOk);
      for (const HEVC_SeiMessage& m : SeiMessages(sei)) {
        ASSERT_LE(m.offset + m.payloadSize, sei.sei_bytes.size());
        if (n.type == 40 && m.payloadType == 132) ++hashes;
        if (n.type == 39 && m.payloadType == 5) {
          // User data: a 16-byte UUID, then x265's version text.
          const std::string text(sei.sei_bytes.begin() + long(m.offset), sei.sei_bytes.begin() + long(m.offset + m.payloadSize));
          if (text.find("x265") != std::string::npos) versionSeen = true;
        }
      }
    } else if (n.type <= 9 || (n.type >= 16 && n.type <= 21)) {
      ASSERT_GE(au, 0) << "a slice before the first delimiter";
      HEVC_Slice sl(int32_t(n.type));
      EXPECT_EQ(sl.GetType(), int32_t(n.type));
      ASSERT_EQ(ParseSlice(sl, r, sps, pps), kOk) << "access unit " << au;
      ++slices;
      if (firstSliceSeen) {
        EXPECT_EQ(sl.first_slice_segment_in_pic_flag, 0);
        continue;
      }
      firstSliceSeen = true;
      EXPECT_EQ(sl.first_slice_segment_in_pic_flag, 1) << "access unit " << au;
      EXPECT_EQ(sl.slice_pic_parameter_set_id, pps.pps_pic_parameter_set_id);
      EXPECT_EQ(sl.pic_output_flag, 1);
      const char t = typeOfAu(au);
      EXPECT_EQ(sl.slice_type, t == 'B' ? 0u : t == 'P' ? 1u : 2u) << "access unit " << au << " type " << t;
      const int64_t pts = m_made->pts[size_t(au)];
      if (n.type == 19 || n.type == 20) {
        idrPts = pts;
        decodedPocs.clear();
        EXPECT_EQ(sl.slice_pic_order_cnt_lsb, 0u);
        decodedPocs.push_back(0);
        continue;
      }
      // Picture order: the place in display order since the IDR picture.
      const int64_t poc = (pts - idrPts) / 3600;
      const uint32_t lsbBits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
      EXPECT_EQ(sl.slice_pic_order_cnt_lsb, uint32_t(poc) & ((1u << lsbBits) - 1)) << "access unit " << au;
      // Its references are pictures decoded before it.
      const HEVC_ShortTermRefPicSet* set = &sl.st_ref_pic_set;
      if (sl.short_term_ref_pic_set_sps_flag) {
        ASSERT_LT(sl.short_term_ref_pic_set_idx, sps.short_term_ref_pic_set.size());
        set = &sps.short_term_ref_pic_set[sl.short_term_ref_pic_set_idx];
      }
      if (!set->inter_ref_pic_set_prediction_flag) {
        if (t != 'I') {
          EXPECT_GT(set->num_negative_pics + set->num_positive_pics, 0u) << "access unit " << au;
        }
        int64_t ref = poc;
        for (uint32_t d : set->delta_poc_s0_minus1) {
          ref -= int64_t(d) + 1;
          EXPECT_NE(std::find(decodedPocs.begin(), decodedPocs.end(), ref), decodedPocs.end())
              << "access unit " << au << " refers to POC " << ref;
        }
        ref = poc;
        for (uint32_t d : set->delta_poc_s1_minus1) {
          ref += int64_t(d) + 1;
          EXPECT_NE(std::find(decodedPocs.begin(), decodedPocs.end(), ref), decodedPocs.end())
              << "access unit " << au << " refers to POC " << ref;
        }
      }
      decodedPocs.push_back(poc);
    }
  }
  EXPECT_EQ(size_t(au + 1), m_made->pts.size());
  EXPECT_GE(slices, m_made->pts.size());
  EXPECT_TRUE(versionSeen);
  EXPECT_EQ(hashes, m_made->pts.size());
}

INSTANTIATE_TEST_SUITE_P(X265, TsrHevcNal, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged units: no crash, the wrong type said, counts bounded.
TEST(TsrHevcNalDamage, ShortAndMislabelledUnits)
{
  HEVC_SPS sps;
  HEVC_PPS pps;
  const uint8_t shortSlice[] = {0x02, 0x01, 0x80};  // TRAIL_R, header and one bit
  HEVC_BitReader r1(shortSlice, sizeof shortSlice);
  HEVC_Slice sl(1);
  // The rest reads as zeros: a B slice with an empty reference set of its own.
  EXPECT_EQ(ParseSlice(sl, r1, sps, pps), kOk);
  EXPECT_EQ(sl.first_slice_segment_in_pic_flag, 1);
  EXPECT_EQ(sl.slice_type, 0u);
  EXPECT_EQ(sl.st_ref_pic_set.num_negative_pics, 0u);
  // A slice type above 2 is refused.
  const uint8_t badType[] = {0x02, 0x01, 0xC4};  // first 1, PPS 0, slice_type ue 00100 = 3
  HEVC_BitReader r0(badType, sizeof badType);
  EXPECT_EQ(ParseSlice(sl, r0, sps, pps), kInvalid);
  HEVC_Slice mislabelled(19);
  HEVC_BitReader r7(shortSlice, sizeof shortSlice);
  EXPECT_EQ(ParseSlice(mislabelled, r7, sps, pps), kWrongType);
  const uint8_t vpsHeader[] = {0x40, 0x01, 0x0C};
  HEVC_BitReader r2(vpsHeader, sizeof vpsHeader);
  HEVC_AUD aud;
  EXPECT_EQ(ParseAud(aud, r2), kWrongType);
  const uint8_t audUnit[] = {0x46, 0x01, 0x50};
  HEVC_BitReader r3(audUnit, sizeof audUnit);
  EXPECT_EQ(ParseAud(aud, r3), kOk);
  EXPECT_EQ(aud.pic_type, 2);
  // An SEI whose message says it runs past its bytes lists nothing of it;
  // 00 00 03 inside is read as 00 00.
  const uint8_t sei[] = {0x4E, 0x01, 0x05, 0x04, 0x00, 0x00, 0x03, 0x01, 0x06, 0x80};
  HEVC_BitReader r4(sei, sizeof sei);
  HEVC_SEI s(39);
  EXPECT_EQ(ParseSei(s, r4), kOk);
  EXPECT_EQ(s.sei_bytes, (std::vector<uint8_t>{0x05, 0x04, 0x00, 0x00, 0x01, 0x06, 0x80}));
  const std::vector<HEVC_SeiMessage> m = SeiMessages(s);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].payloadType, 5u);
  EXPECT_EQ(m[0].payloadSize, 4u);
  EXPECT_EQ(m[0].offset, 2u);
  const uint8_t past[] = {0x4E, 0x01, 0xFF, 0x01, 0x09, 0x01, 0x02, 0x80};
  HEVC_BitReader r6(past, sizeof past);
  HEVC_SEI p(39);
  EXPECT_EQ(ParseSei(p, r6), kOk);
  EXPECT_TRUE(SeiMessages(p).empty());
  HEVC_SEI wrong(40);
  HEVC_BitReader r5(sei, sizeof sei);
  EXPECT_EQ(ParseSei(wrong, r5), kWrongType);
}

}  // namespace
