// Damaged transport streams through the host: lost sync, a cut last
// packet, PSI sections with a bad CRC or a length past their packet, PES
// headers longer than their data, and garbage. Each opens or is refused
// with a log line, every read ends (no hang), and nothing is read outside
// a buffer (the sanitizer runs see to that); frames away from the damage
// are still ffmpeg's.
#include <functional>

#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

std::string Clip()
{
  return tsrfix::Make("bad_src.ts", tsrfix::Ffmpeg(tsrfix::Source(6) + " -c:v libx264 -preset veryfast -pix_fmt "
                                                                        "yuv420p -bf 2 -g 25 -f mpegts {out}"));
}

// Offsets of the packets of `pid` that start a unit (or carry a section).
std::vector<size_t> StartsOf(const std::vector<uint8_t>& ts, uint32_t pid)
{
  std::vector<size_t> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188)
    if (ts[at] == 0x47 && (ts[at + 1] & 0x40) && ((uint32_t(ts[at + 1] & 0x1F) << 8 | ts[at + 2]) == pid))
      out.push_back(at);
  return out;
}

// Offset of the payload of the packet at `at`.
size_t PayloadOf(const std::vector<uint8_t>& ts, size_t at)
{
  const uint8_t control = (ts[at + 3] >> 4) & 3;
  return at + ((control & 2) ? 5 + ts[at + 4] : 4);
}

struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  bool opens;       // the file still opens
  bool allFrames;   // every frame still reads as ffmpeg's
  bool mostFrames;  // most frames still read as ffmpeg's
};

const std::vector<Damage>& Damages()
{
  static const std::vector<Damage> d = {
    {"sync_lost_mid_file",
     [](std::vector<uint8_t>& ts) {
       // Seven stray bytes put the packets after them off the grid.
       ts.insert(ts.begin() + long(ts.size() / 2 / 188 * 188 + 100), 7, 0x5A);
     },
     true, false, true},
    {"garbage_packets",
     [](std::vector<uint8_t>& ts) {
       for (size_t i = 0; i < 188 * 6; ++i) ts[ts.size() / 3 / 188 * 188 + i] = uint8_t(i * 37);
     },
     true, false, true},
    {"cut_last_packet", [](std::vector<uint8_t>& ts) { ts.resize(ts.size() - 101); }, true, false, true},
    {"pat_bad_crc",
     [](std::vector<uint8_t>& ts) {
       const size_t p = PayloadOf(ts, StartsOf(ts, 0)[0]);
       ts[p + 1 + 9] ^= 0xFF;  // a program number: the CRC no longer fits
     },
     true, true, true},
    {"pmt_bad_crc",
     [](std::vector<uint8_t>& ts) {
       const size_t p = PayloadOf(ts, StartsOf(ts, 0x1000)[0]);
       ts[p + 1 + 13] ^= 0xFF;
     },
     true, true, true},
    {"pat_length_past_packet",
     [](std::vector<uint8_t>& ts) {
       for (size_t at : StartsOf(ts, 0)) {
         const size_t p = PayloadOf(ts, at);
         ts[p + 2] = 0xBF;  // section_length 0xFFF
         ts[p + 3] = 0xFF;
       }
     },
     false, false, false},
    {"pmt_entries_past_section",
     [](std::vector<uint8_t>& ts) {
       for (size_t at : StartsOf(ts, 0x1000)) ts[PayloadOf(ts, at) + 1 + 15] = 0xFF;  // ES_info_length
     },
     false, false, false},
    {"pes_header_past_packet",
     [](std::vector<uint8_t>& ts) {
       auto s = StartsOf(ts, 0x100);
       for (size_t k = 5; k < s.size(); k += 9) ts[PayloadOf(ts, s[k]) + 8] = 0xF0;  // PES_header_data_length
     },
     true, false, true},
    {"pes_length_shorter_than_header",
     [](std::vector<uint8_t>& ts) {
       auto s = StartsOf(ts, 0x100);
       for (size_t k = 3; k < s.size(); k += 11) {
         const size_t p = PayloadOf(ts, s[k]);
         ts[p + 4] = 0;
         ts[p + 5] = 3;
       }
     },
     true, false, true},
    {"adaptation_past_packet",
     [](std::vector<uint8_t>& ts) {
       for (size_t at = 188 * 40; at + 188 <= ts.size(); at += 188 * 97) {
         ts[at + 3] = uint8_t((ts[at + 3] & 0xCF) | 0x30);
         ts[at + 4] = 0xF0;
       }
     },
     true, false, true},
    {"zeros", [](std::vector<uint8_t>& ts) { std::fill(ts.begin() + 188 * 3, ts.end(), 0); }, true, false, false},
  };
  return d;
}

class TsrDamaged : public ::testing::TestWithParam<std::string> {};

TEST_P(TsrDamaged, ReadsWhatIsThereAndEnds)
{
  const std::string src = Clip();
  if (src.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  const tsrfix::Facts facts = tsrfix::Probe(src);
  ASSERT_FALSE(facts.packets.empty());
  const Damage* dm = nullptr;
  for (const Damage& d : Damages())
    if (GetParam() == d.name) dm = &d;
  ASSERT_NE(dm, nullptr);
  std::vector<uint8_t> ts = pt::readFile(src);
  dm->apply(ts);
  pt::TempDir dir;
  const std::string path = dir.file(std::string(dm->name) + ".ts");
  ASSERT_TRUE(pt::writeFile(path, ts.data(), ts.size()));
  pt::OpenedFile f(path);
  if (!dm->opens) {
    // The stream reader refuses it; the MPEG stream plug-in, which reads
    // through FFmpeg's demuxer, may still take the file.
    if (f.h) {
      EXPECT_STRNE(f.sys.typeName, "Tsr");
    }
    return;
  }
  ASSERT_NE(f.h, nullptr);
  uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (!dm->mostFrames && size == 0) size = 1 << 20;  // nothing to read: still no crash
  pt::RawFrame rec(size);
  uint32_t same = 0;
  const uint32_t n = std::max<uint32_t>(f.vid.length, uint32_t(facts.packets.size())) + 3;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr);
    if (r == 0 && i < facts.packets.size() && vmd5::Hex(rec.buf.data(), rec.rec.length) == facts.packets[i].md5)
      ++same;
    else if (dm->allFrames && i < facts.packets.size())
      ADD_FAILURE() << "frame " << i << " result " << r;
  }
  // Most of the stream lies away from the damage.
  if (dm->mostFrames) {
    EXPECT_GT(same, facts.packets.size() / 2);
  }
  for (uint32_t i : {0u, 10u, 77u, 140u, 3u}) mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, i, i % 2 ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Damage, TsrDamaged,
                         ::testing::Values("sync_lost_mid_file", "garbage_packets", "cut_last_packet", "pat_bad_crc",
                                           "pmt_bad_crc", "pat_length_past_packet", "pmt_entries_past_section",
                                           "pes_header_past_packet", "pes_length_shorter_than_header",
                                           "adaptation_past_packet", "zeros"),
                         [](const auto& info) { return info.param; });

}  // namespace
