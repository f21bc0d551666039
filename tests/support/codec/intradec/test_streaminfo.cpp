// The stream information and video signal type of ffmpeg and x264 streams
// against ffprobe's answers, and the answers for data that holds no usable
// sequence parameter set.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <regex>

#include "idec_fixtures.h"
#include "intradec.h"

using namespace idectest;

namespace {

IdecDecodeCall callOver(const Bytes& b)
{
  IdecDecodeCall c{};
  c.data = b.data();
  c.size = (uint32_t)b.size();
  return c;
}

// ffprobe's profile name for profile_idc and the constraint flags.
std::string profileName(const IdecStreamInfo& i)
{
  const bool cs1 = i.constraintFlags & 2, cs3 = i.constraintFlags & 8;
  switch (i.profileIdc) {
  case 66: return cs1 ? "Constrained Baseline" : "Baseline";
  case 77: return "Main";
  case 88: return "Extended";
  case 100: return "High";
  case 110: return cs3 ? "High 10 Intra" : "High 10";
  case 122: return cs3 ? "High 4:2:2 Intra" : "High 4:2:2";
  case 244: return cs3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
  case 44: return "CAVLC 4:4:4";
  }
  return "unknown";
}

std::string pixFmt(const IdecStreamInfo& i, bool fullRange)
{
  static const char* const kChroma[4] = {"gray", "420", "422", "444"};
  std::string s = i.chromaFormatIdc == 0 ? "gray" : std::string(fullRange && i.bitDepthLumaMinus8 == 0 ? "yuvj" : "yuv") +
                                                         kChroma[i.chromaFormatIdc] + "p";
  if (i.bitDepthLumaMinus8) s += std::to_string(8 + i.bitDepthLumaMinus8) + "le";
  return s;
}

const char* primariesName(int v)
{
  switch (v) {
  case 1: return "bt709";
  case 4: return "bt470m";
  case 5: return "bt470bg";
  case 6: return "smpte170m";
  case 7: return "smpte240m";
  case 8: return "film";
  case 9: return "bt2020";
  }
  return "unknown";
}

const char* transferName(int v)
{
  switch (v) {
  case 1: return "bt709";
  case 4: return "bt470m";
  case 5: return "bt470bg";
  case 6: return "smpte170m";
  case 7: return "smpte240m";
  case 8: return "linear";
  case 13: return "iec61966-2-1";
  case 14: return "bt2020-10";
  case 15: return "bt2020-12";
  case 16: return "smpte2084";
  case 18: return "arib-std-b67";
  }
  return "unknown";
}

const char* matrixName(int v)
{
  switch (v) {
  case 0: return "gbr";
  case 1: return "bt709";
  case 5: return "bt470bg";
  case 6: return "smpte170m";
  case 7: return "smpte240m";
  case 9: return "bt2020nc";
  case 10: return "bt2020c";
  }
  return "unknown";
}

class StreamInfo : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(StreamInfo, EqualsFfprobe)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << GetParam();
  const Bytes data = bytesOf(path);
  auto probe = probeStream(path);
  const IdecDecodeCall call = callOver(data);
  IdecStreamInfo info;
  memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(idecGetStreamInfo(&call, &info), 0u);
  uint8_t range = 9, primaries = 9, transfer = 9, matrix = 9;
  ASSERT_EQ(idecDecGetVideoSignalType(&call, &range, &primaries, &transfer, &matrix), 0u);

  EXPECT_EQ(std::to_string(info.width), probe["width"]);
  EXPECT_EQ(std::to_string(info.height), probe["height"]);
  EXPECT_EQ(std::to_string(info.levelIdc), probe["level"]);
  EXPECT_EQ(profileName(info), probe["profile"]);
  EXPECT_EQ(pixFmt(info, range == 1), probe["pix_fmt"]);
  // A frame-only stream is progressive; an interlaced one is not frame-only
  // (fake-interlaced streams are field-capable yet shown progressive).
  if (info.frameMbsOnlyFlag) {
    EXPECT_EQ(probe["field_order"], "progressive");
  }
  if (probe["field_order"] != "progressive") {
    EXPECT_EQ(info.frameMbsOnlyFlag, 0);
  }
  ASSERT_NE(info.numUnitsInTick, 0u);
  // ffprobe reduces time_scale / (2 num_units_in_tick).
  const std::string rate = probe["r_frame_rate"];
  const long num = std::stol(rate.substr(0, rate.find('/'))), den = std::stol(rate.substr(rate.find('/') + 1));
  EXPECT_EQ((uint64_t)info.timeScale * (uint64_t)den, 2ull * info.numUnitsInTick * (uint64_t)num) << rate;
  // The coded size less the crop is the picture size.
  const uint32_t cropUnitX = info.chromaFormatIdc == 3 ? 1 : 2;
  const uint32_t cropUnitY = (2 - info.frameMbsOnlyFlag) * (info.chromaFormatIdc == 1 ? 2 : 1);
  EXPECT_EQ(16 * (info.picWidthInMbsMinus1 + 1) - cropUnitX * (info.frameCropLeftOffset + info.frameCropRightOffset),
            info.width);
  EXPECT_EQ(16 * (info.picHeightInMapUnitsMinus1 + 1) * (2 - info.frameMbsOnlyFlag) -
                cropUnitY * (info.frameCropTopOffset + info.frameCropBottomOffset),
            info.height);
  // The fields the open call completes, and reserved bytes, are zero.
  EXPECT_EQ(info.threadCount, 0);
  EXPECT_EQ(info.layout, 0u);
  EXPECT_EQ(info.openFlags, 0u);
  EXPECT_EQ(info.timeoutMs, 0u);
  for (uint8_t b : info.reserved69) EXPECT_EQ(b, 0);

  const std::string probeRange = probe["color_range"];
  if (probeRange == "unknown")
    EXPECT_EQ(range, 0);
  else
    EXPECT_EQ(range == 1 ? "pc" : "tv", probeRange);
  EXPECT_EQ(primariesName(primaries), probe["color_primaries"]);
  EXPECT_EQ(transferName(transfer), probe["color_transfer"]);
  EXPECT_EQ(matrixName(matrix), probe["color_space"]);
}

namespace {

// "key": "value" pairs of mediainfo's JSON video track.
std::map<std::string, std::string> mediainfoVideo(const std::string& path)
{
  std::map<std::string, std::string> kv;
  const std::string json = lumrixtest::run("mediainfo --Output=JSON '" + path + "'");
  const std::regex video("\"@type\"\\s*:\\s*\"Video\"");
  std::smatch m;
  if (!std::regex_search(json, m, video)) return kv;
  const size_t start = (size_t)m.position(0);
  const size_t end = std::min(json.find("\"@type\"", start + 1), json.size());
  const std::regex pair("\"([A-Za-z_@]+)\"\\s*:\\s*\"([^\"]*)\"");
  const std::string track = json.substr(start, end - start);
  for (std::sregex_iterator it(track.begin(), track.end(), pair), e; it != e; ++it) kv[(*it)[1]] = (*it)[2];
  return kv;
}

std::string levelName(const IdecStreamInfo& i)
{
  if (i.levelIdc == 9 || (i.levelIdc == 11 && (i.constraintFlags & 8) && i.profileIdc == 66)) return "1b";
  return std::to_string(i.levelIdc / 10) + (i.levelIdc % 10 ? "." + std::to_string(i.levelIdc % 10) : std::string());
}

const char* miPrimaries(int v)
{
  switch (v) {
  case 1: return "BT.709";
  case 5: return "BT.601 PAL";
  case 6: return "BT.601 NTSC";
  case 9: return "BT.2020";
  }
  return "?";
}

const char* miTransfer(int v)
{
  switch (v) {
  case 1: return "BT.709";
  case 6: return "BT.601";
  case 16: return "PQ";
  case 18: return "HLG";
  }
  return "?";
}

const char* miMatrix(int v)
{
  switch (v) {
  case 1: return "BT.709";
  case 5:
  case 6: return "BT.601";
  case 9: return "BT.2020 non-constant";
  }
  return "?";
}

} // namespace

TEST_P(StreamInfo, EqualsMediainfo)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "mediainfo");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << GetParam();
  const Bytes data = bytesOf(path);
  auto mi = mediainfoVideo(path);
  ASSERT_EQ(mi["Format"], "AVC");
  const IdecDecodeCall call = callOver(data);
  IdecStreamInfo info;
  ASSERT_EQ(idecGetStreamInfo(&call, &info), 0u);
  uint8_t range = 9, primaries = 9, transfer = 9, matrix = 9;
  ASSERT_EQ(idecDecGetVideoSignalType(&call, &range, &primaries, &transfer, &matrix), 0u);

  EXPECT_EQ(std::to_string(info.width), mi["Width"]);
  EXPECT_EQ(std::to_string(info.height), mi["Height"]);
  EXPECT_EQ(profileName(info), mi["Format_Profile"]);
  EXPECT_EQ(levelName(info), mi["Format_Level"]);
  static const char* const kSub[4] = {"", "4:2:0", "4:2:2", "4:4:4"};
  EXPECT_EQ(kSub[info.chromaFormatIdc & 3], mi["ChromaSubsampling"]);
  EXPECT_EQ(std::to_string(8 + info.bitDepthLumaMinus8), mi["BitDepth"]);
  // mediainfo names a field-capable stream by how its first picture is coded.
  if (info.frameMbsOnlyFlag) {
    EXPECT_EQ(mi["ScanType"], "Progressive");
  } else if (mi["ScanType"] != "Progressive") {
    EXPECT_EQ(mi["ScanType"], info.mbAdaptiveFrameFieldFlag ? "MBAFF" : "Interlaced");
  }
  if (mi.count("colour_range"))
    EXPECT_EQ(range == 1 ? "Full" : "Limited", mi["colour_range"]);
  else
    EXPECT_EQ(range, 0);
  if (mi.count("colour_primaries")) {
    EXPECT_EQ(miPrimaries(primaries), mi["colour_primaries"]);
    EXPECT_EQ(miTransfer(transfer), mi["transfer_characteristics"]);
    EXPECT_EQ(miMatrix(matrix), mi["matrix_coefficients"]);
  } else {
    // No colour description: the values the standard infers.
    EXPECT_EQ(primaries, 2);
    EXPECT_EQ(transfer, 2);
    EXPECT_EQ(matrix, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamInfo,
                         ::testing::Values("p1080", "i1080", "p720", "i422", "avci100", "avci50", "ipb", "hrd", "mbaff",
                                           "fake", "meta1", "meta2", "meta3", "x264pyr", "x264tff", "x264pd", "avci200",
                                           "avci300", "avci100i", "avci100p720", "crop", "cavlc", "small"));

namespace {

const Bytes kSps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0B, 0xAC, 0xE4, 0x0B, 0x13, 0xB0, 0x11,
                    0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0F, 0x14, 0x29, 0x12};

// A NAL unit from its header byte and its payload bits as text.
Bytes nalFromBits(uint8_t header, const std::string& bits)
{
  Bytes b = {0, 0, 0, 1, header};
  uint8_t cur = 0;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    cur = (uint8_t)(cur << 1 | (c == '1'));
    if (++n == 8) {
      b.push_back(cur);
      cur = 0;
      n = 0;
    }
  }
  if (n) b.push_back((uint8_t)(cur << (8 - n)));
  return b;
}

// High profile 176x144 with the given bit_depth_luma_minus8 code (ue).
Bytes spsWithLumaDepth(const std::string& depthUe)
{
  return nalFromBits(0x67, "01100100 00000000 00001011 1 010 " + depthUe +
                               " 1 0 0 1 1 1 1 0 0001011 0001001 1 1 0 0 1");
}
const Bytes kNextStart = {0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};

Bytes join(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

} // namespace

// Delimiters, filler and SEI messages before the first SPS (an encoder's
// user data, put first by a remuxer) are passed over.
TEST(StreamInfoData, LeadingDelimiterFillerAndSeiAreSkipped)
{
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  const Bytes sei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
  const Bytes filler = {0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0x80};
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {
      {"delimiter", join({aud, kSps, kNextStart})},
      {"SEI", join({sei, kSps, kNextStart})},
      {"delimiter, SEI, filler, SEI", join({aud, sei, filler, sei, kSps, kNextStart})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IdecDecodeCall call = callOver(c.data);
    IdecStreamInfo info;
    ASSERT_EQ(idecGetStreamInfo(&call, &info), 0u);
    EXPECT_EQ(info.profileIdc, 100);
    EXPECT_EQ(info.width, 176);
    EXPECT_EQ(info.height, 144);
    uint8_t a = 9, b = 9, t = 9, m = 9;
    EXPECT_EQ(idecDecGetVideoSignalType(&call, &a, &b, &t, &m), 0u);
  }
}

TEST(StreamInfoData, DataWithoutAUsableFirstSpsAnswersNoSps)
{
  Bytes truncated = join({kSps});
  truncated.resize(12);
  const Bytes bad = join({spsWithLumaDepth("0001000"), kNextStart});
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {
      {"slice first", join({{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}, kSps, kNextStart})},
      {"SEI, then a slice", join({{0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80}, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00},
                                  kSps, kNextStart})},
      {"SPS with no start code after it", kSps},
      {"SPS cut short", join({truncated, kNextStart})},
      {"SPS with a bit depth of 15", bad},
      {"SPS of width 0", join({nalFromBits(0x67, "01000010 11000000 00001011 1 1 1 1 0 " + std::string(33, '0') +
                                                     " 1 0001001 1 1 0 0 1"),
                               kNextStart})},
      {"no start code", {1, 2, 3, 4, 5}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IdecDecodeCall call = callOver(c.data);
    IdecStreamInfo info;
    memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(idecGetStreamInfo(&call, &info), 8u);
    const IdecStreamInfo zero{};
    EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
    uint8_t a = 9, b = 9, t = 9, m = 9;
    EXPECT_EQ(idecDecGetVideoSignalType(&call, &a, &b, &t, &m), 8u);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(m, 2);
  }
}

TEST(StreamInfoData, HandBuiltSpsParses)
{
  const Bytes data = join({spsWithLumaDepth("00111"), kNextStart});
  const IdecDecodeCall call = callOver(data);
  IdecStreamInfo info;
  ASSERT_EQ(idecGetStreamInfo(&call, &info), 0u);
  EXPECT_EQ(info.bitDepthLumaMinus8, 6);
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.height, 144);
  EXPECT_EQ(info.numUnitsInTick, 0u);
}

TEST(IntradecLibrary, ExportsOnlyItsIdecCalls)
{
  LUMRIX_NEED_TOOLS("nm");
  const std::string names = lumrixtest::run(std::string("nm -D --defined-only '") + INTRADEC_SO + "' | awk '{print $3}'");
  ASSERT_FALSE(names.empty());
  size_t pos = 0, count = 0;
  while (pos < names.size()) {
    size_t end = names.find('\n', pos);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(pos, end - pos);
    EXPECT_EQ(name.rfind("idec", 0), 0u) << name;
    ++count;
    pos = end + 1;
  }
  EXPECT_GE(count, 3u);
}

TEST(StreamInfoData, NullArgumentsAnswerSix)
{
  const Bytes data = join({kSps, kNextStart});
  const IdecDecodeCall call = callOver(data);
  IdecStreamInfo info;
  uint8_t a, b, t, m;
  EXPECT_EQ(idecGetStreamInfo(nullptr, &info), 6u);
  EXPECT_EQ(idecGetStreamInfo(&call, nullptr), 6u);
  EXPECT_EQ(idecDecGetVideoSignalType(nullptr, &a, &b, &t, &m), 6u);
  EXPECT_EQ(idecDecGetVideoSignalType(&call, nullptr, &b, &t, &m), 6u);
  EXPECT_EQ(idecDecGetVideoSignalType(&call, &a, &b, &t, nullptr), 6u);
  EXPECT_EQ(idecDecGetVideoSignalType(&call, &a, &b, &t, &m), 0u);
  uint8_t ver[4] = {9, 9, 9, 9};
  EXPECT_EQ(idecGetDecVer(ver), 0u);
  EXPECT_EQ(ver[0], 4);
  EXPECT_EQ(ver[1], 1);
  EXPECT_EQ(ver[2], 0);
  EXPECT_EQ(ver[3], 0);
  EXPECT_EQ(idecGetDecVer(nullptr), 6u);
}

// idecdump -i prints both information records; its size, level and signal
// type lines equal ffprobe's stream section.
TEST(StreamInfoData, DumpOfTheInformationRecordsEqualsFfprobe)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  for (const char* name : {"meta1", "meta2", "avci100", "crop"}) {
    SCOPED_TRACE(name);
    const std::string path = stream(name);
    ASSERT_FALSE(path.empty());
    auto probe = probeStream(path);
    std::map<std::string, std::string> dump;
    const std::string out = lumrixtest::run(std::string("'") + IDECDUMP + "' -i '" + path + "'");
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      const size_t eq = line.find(" = ");
      if (eq != std::string::npos) dump[line.substr(0, eq)] = line.substr(eq + 3);
      pos = end + 1;
    }
    EXPECT_EQ(dump["result"], "0");
    EXPECT_EQ(dump["width"], probe["width"]);
    EXPECT_EQ(dump["height"], probe["height"]);
    EXPECT_EQ(dump["level_idc"], probe["level"]);
    EXPECT_EQ(dump["video_full_range_flag"], probe["color_range"] == "pc" ? "1" : "0");
  }
#endif
}
