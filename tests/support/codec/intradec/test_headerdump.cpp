// The header dump of idecdump against ffmpeg's trace_headers, element by
// element (name = value), for streams of every flavour the decoder reads.
#include <gtest/gtest.h>

#include <ctype.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "idec_fixtures.h"

using namespace idectest;

namespace {

// Runs ffmpeg's trace_headers filter and idecdump over the same stream, reduces both texts to
// lists of "section | name = value" strings, and compares them in order. elementsOfTrace has to
// strip log prefixes, bit positions and framing elements, while elementsOfDump only puts the
// current heading in front of each line. Both skip what stands under a heading missing from
// kSections, so a new structure is compared only once its heading is added here.
const std::set<std::string> kSections = {"Sequence Parameter Set", "Picture Parameter Set", "Slice Header",
                                         "Buffering Period",       "Picture Timing",        "Recovery Point"};

// Elements of the NAL framing and RBSP trailing bits, not of the structures.
const std::set<std::string> kFraming = {"forbidden_zero_bit",  "nal_ref_idc",     "nal_unit_type",
                                        "rbsp_stop_one_bit",   "rbsp_alignment_zero_bit",
                                        "bit_equal_to_one",    "bit_equal_to_zero",
                                        "cabac_alignment_one_bit"};  // the first of slice_data()

// ffmpeg's names where they differ from the standard's.
std::string standardName(const std::string& n)
{
  if (n == "gaps_in_frame_num_allowed_flag") return "gaps_in_frame_num_value_allowed_flag";
  return n;
}

std::vector<std::string> elementsOfTrace(const std::string& trace)
{
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line, section;
  bool started = false;
  while (std::getline(in, line)) {
    const size_t close = line.find("] ");
    if (line.rfind("[trace_headers", 0) != 0 || close == std::string::npos) continue;
    line = line.substr(close + 2);
    // Headers logged before the first packet come from the stream's extradata. They are skipped so
    // that parameter sets which also stand in the packets are not listed twice.
    if (line.rfind("Packet:", 0) == 0) {
      started = true;
      continue;
    }
    if (!started || line.empty()) continue;
    // Element lines start with their bit position, so any other line is a heading. The cast keeps
    // isdigit defined for negative char values.
    if (!isdigit((unsigned char)line[0])) {
      section = line;
      continue;
    }
    if (!kSections.count(section)) continue;
    std::istringstream f(line);
    std::string pos, name, eq;
    f >> pos >> name;
    // The raw bits stand between name and value, hence the search from the right: "0 profile_idc
    // 01100100 = 100" becomes "profile_idc = 100" under its section.
    const size_t e = line.rfind(" = ");
    if (e == std::string::npos || kFraming.count(name)) continue;
    out.push_back(section + " | " + standardName(name) + " = " + line.substr(e + 3));
  }
  return out;
}

std::vector<std::string> elementsOfDump(const std::string& dump)
{
  std::vector<std::string> out;
  std::istringstream in(dump);
  std::string line, section;
  while (std::getline(in, line)) {
    // In the dump a line without " = " is a heading.
    if (line.find(" = ") == std::string::npos) {
      section = line;
      continue;
    }
    if (!kSections.count(section)) continue;
    out.push_back(section + " | " + line);
  }
  return out;
}

class HeaderDump : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(HeaderDump, EqualsTraceHeaders)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty()) << "could not make " << GetParam();
  const auto want = elementsOfTrace(
      lumrixtest::run("ffmpeg -hide_banner -nostats -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1"));
  const std::string dump = lumrixtest::run(std::string("'") + IDECDUMP + "' '" + path + "'");
  // The message is evaluated only when the check fails, so substr is never called with npos, which
  // would throw.
  EXPECT_EQ(dump.find("error = "), std::string::npos) << dump.substr(dump.find("error = "), 40);
  const auto got = elementsOfDump(dump);
  // Two empty lists would compare equal, so a minimum is required first.
  ASSERT_GT(want.size(), 20u);
  // Comparing the common part before the sizes names the first element that differs.
  const size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(got[i], want[i]) << "element " << i << " of " << want.size();
  EXPECT_EQ(got.size(), want.size());
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, HeaderDump,
                         ::testing::Values("p1080", "i1080", "p720", "i422", "avci100", "avci50", "ipb", "hrd", "mbaff",
                                           "fake", "meta1", "meta2", "meta3", "x264pyr", "x264tff", "x264pd",
                                           "x264pd1", "avci200", "avci300", "avci100i", "avci100p720", "crop", "cavlc", "small"));
