// The final reference lists of every P and B slice, as `idecdump -r` prints
// them, against lists computed here from what ffmpeg's decoder holds when it
// starts each slice (`-debug mmco+pict`: its short-term references with their
// frame numbers and order counts, the slice's type, counts and references
// wanted) and the list modifications of ffmpeg's trace_headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "idec_fixtures.h"
#include "idec_paff.h"

using namespace idectest;

namespace {

// A short-term reference as one decoder dump lists it. The order count has ffmpeg's base already
// taken off, so it compares directly with Slice::poc and with the numbers idecdump prints.
struct Ref {
  long frameNum, poc;
};

// One list modification command: the idc gives the direction, the value is the number coded after
// it. For a picture number difference that is the difference minus 1, so expectedLine adds the 1
// back.
struct Modification {
  long idc, value;
};

// Everything needed to compute one slice's lists. slicesOfDebug fills all but the modifications;
// the test then adds those and overwrites firstMb from the Trace entry of the same index.
struct Slice {
  char type;
  char structure;  // F frame, T top field, B bottom field
  long firstMb, frameNum, poc, count[2];
  std::vector<Ref> refs;
  std::vector<Modification> mods[2];
};

// ffmpeg counts order from this after an IDR picture with counts of type 0.
constexpr long kPocBaseType0 = 65536;

// The slices of the decoder that decoded the stream (not the one that
// probed it), with the short-term references printed before each.
std::vector<Slice> slicesOfDebug(const std::string& log, long pocBase)
{
  // Splits a log line into the address of the decoder context that printed it and the message
  // itself; lines of any other form are dropped.
  const std::regex prefix(R"(^\[h264 @ (0x[0-9a-f]+)\] (.*)$)");
  const std::regex entry(R"(^\d+ fn:(\d+) poc:(-?\d+) )");
  const std::regex slice(R"(^slice:\d+ ([FTB]) mb:(\d+) ([IPB]).* frame:(\d+) poc:(-?\d+)/(-?\d+) ref:(\d+)/(\d+))");
  // Two passes are needed: the context to keep is the last one that printed a slice line, which is
  // known only once the whole log has been read.
  std::vector<std::pair<std::string, std::string>> lines;
  std::string decoder;
  std::istringstream in(log);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, prefix)) continue;
    lines.emplace_back(m[1], m[2]);
    if (m[2].str().rfind("slice:", 0) == 0) decoder = m[1];
  }
  std::vector<Slice> out;
  std::vector<Ref> shortTerm;
  bool inShort = false;
  for (const auto& l : lines) {
    if (l.first != decoder) continue;
    const std::string& t = l.second;
    if (t == "short term list:") {
      inShort = true;
      shortTerm.clear();
    } else if (t == "long term list:") {
      // Entries are taken only between the two headings, so nothing listed under the long-term
      // heading ends up among the short-term references.
      inShort = false;
    } else if (inShort && std::regex_search(t, m, entry)) {
      // With a base of 65536, a printed count of 65540 is stored as 4.
      shortTerm.push_back(Ref{std::stol(m[1]), std::stol(m[2]) - pocBase});
    } else if (std::regex_search(t, m, slice)) {
      Slice s;
      s.structure = m[1].str()[0];
      s.firstMb = std::stol(m[2]);  // replaced by the trace's first_mb_in_slice (ffmpeg's counts a field's rows twice)
      s.type = m[3].str()[0];
      s.frameNum = std::stol(m[4]);
      const long top = std::stol(m[5]), bottom = std::stol(m[6]);
      // A field has the count of its own parity, a frame the smaller of its two: 65544/65545 less
      // the base gives 8.
      s.poc = (s.structure == 'T' ? top : s.structure == 'B' ? bottom : std::min(top, bottom)) - pocBase;
      s.count[0] = std::stol(m[7]);
      s.count[1] = std::stol(m[8]);
      // A copy, since the next dump clears shortTerm. A slice with no new dump before it gets the
      // same references as the slice before.
      s.refs = shortTerm;
      out.push_back(s);
    }
  }
  return out;
}

// What the debug log does not give. The outer vectors of mods and firstMb grow together, one entry
// for each slice header, so one index means the same slice in all of them.
struct Trace {
  long maxFrameNum = 16;
  long pocType = 0;
  std::vector<std::vector<Modification>> mods[2];  // a slice each
  std::vector<long> firstMb;
};

// Reads the syntax elements in stream order. Modification elements do not name their list, so the
// flag read last decides which list they belong to.
Trace traceOf(const std::string& log)
{
  Trace t;
  std::istringstream in(log);
  std::string line;
  const std::regex element(R"(^\[trace_headers @ [^\]]+\] \d+\s+(\w+)\s+[01]+ = (-?\d+))");
  std::smatch m;
  int list = -1;
  bool haveFrameNum = false;
  while (std::getline(in, line)) {
    // The entries are opened here even if the slice modifies nothing; otherwise later slices would
    // shift against those of the debug log. No list is selected until one of this header's flags
    // is read.
    if (line.find("] Slice Header") != std::string::npos) {
      t.mods[0].emplace_back();
      t.mods[1].emplace_back();
      t.firstMb.push_back(-1);
      list = -1;
      continue;
    }
    if (!std::regex_search(line, m, element)) continue;
    const std::string name = m[1];
    const long v = std::stol(m[2]);
    if (name == "first_mb_in_slice" && !t.firstMb.empty()) {
      t.firstMb.back() = v;
    } else if (name == "log2_max_frame_num_minus4" && !haveFrameNum) {
      // The first value read is kept for the whole stream. A coded 0 gives 16, a coded 4 gives
      // 256.
      t.maxFrameNum = 1L << (v + 4);
      haveFrameNum = true;
    } else if (name == "pic_order_cnt_type") {
      t.pocType = v;
    } else if (name == "ref_pic_list_modification_flag_l0") {
      list = 0;
    } else if (name == "ref_pic_list_modification_flag_l1") {
      list = 1;
    } else if (name == "modification_of_pic_nums_idc" && list >= 0 && v != 3) {
      // The value comes in the next element, so the command is stored with 0 and completed below.
      // The idc 3 only ends the commands and is not stored.
      t.mods[list].back().push_back(Modification{v, 0});
    } else if ((name == "abs_diff_pic_num_minus1" || name == "long_term_pic_num") && list >= 0 &&
               !t.mods[list].back().empty()) {
      t.mods[list].back().back().value = v;
    }
  }
  return t;
}

// A P field's list (8.2.4.2.2, 8.2.4.2.5): frames by descending
// FrameNumWrap, their fields alternating from the current field's parity.
// The field-picture generator gives each bottom field its top field's
// count + 2; of the current frame only its first field is there.
std::string expectedFieldLine(const Slice& s, long maxFrameNum)
{
  // A frame number above the current one dates from before the counter wrapped. With a maximum of
  // 16 and current number 2, reference 15 becomes -1 and sorts behind reference 1.
  auto wrap = [&](const Ref& r) { return r.frameNum > s.frameNum ? r.frameNum - maxFrameNum : r.frameNum; };
  std::vector<Ref> frames = s.refs;
  std::stable_sort(frames.begin(), frames.end(), [&](const Ref& a, const Ref& b) { return wrap(a) > wrap(b); });
  const char same = s.structure == 'T' ? 't' : 'b', other = same == 't' ? 'b' : 't';
  auto has = [&](const Ref& r, char parity) { return r.frameNum != s.frameNum || parity != same; };
  auto name = [](const Ref& r, char parity) { return std::to_string(parity == 't' ? r.poc : r.poc + 2) + parity; };
  std::vector<std::string> list;
  // Separate positions in the same frame list, i for fields of the current parity and j for the
  // opposite one; each skips frames that lack its field.
  size_t i = 0, j = 0;
  bool takeSame = true;
  for (;;) {
    size_t& k = takeSame ? i : j;
    const char parity = takeSame ? same : other;
    while (k < frames.size() && !has(frames[k], parity)) ++k;
    if (k >= frames.size()) {
      // Once one parity runs out, the other's remaining fields follow in order. For a bottom field
      // whose own frame has count 12, with one older frame of count 8, the list is 10b, 12t, then
      // 8t from this loop.
      size_t& rest = takeSame ? j : i;
      const char restParity = takeSame ? other : same;
      for (; rest < frames.size(); ++rest)
        if (has(frames[rest], restParity)) list.push_back(name(frames[rest], restParity));
      break;
    }
    list.push_back(name(frames[k++], parity));
    takeSame = !takeSame;
  }
  std::ostringstream o;
  o << "mb " << s.firstMb << " P frame_num " << s.frameNum << " poc " << s.poc << same << " l0";
  // The slice's count sets the length: a longer list is cut, and missing entries print as "-".
  for (long n = 0; n < s.count[0]; ++n) o << " " << (n < (long)list.size() ? list[(size_t)n] : std::string("-"));
  return o.str();
}

// 8.2.4.2.1, 8.2.4.2.3 and 8.2.4.3 for frames, written out plainly.
std::string expectedLine(const Slice& s, long maxFrameNum)
{
  if (s.structure != 'F') {
    // This text cannot equal a line of idecdump, which is compared from "mb " on, so such a slice
    // fails the test and does not pass unnoticed.
    if (s.type != 'P' || !s.mods[0].empty()) return "a field slice the test does not compute";
    return expectedFieldLine(s, maxFrameNum);
  }
  auto wrap = [&](const Ref& r) { return r.frameNum > s.frameNum ? r.frameNum - maxFrameNum : r.frameNum; };
  std::vector<Ref> init[2];
  if (s.type == 'P') {
    init[0] = s.refs;
    std::stable_sort(init[0].begin(), init[0].end(), [&](const Ref& a, const Ref& b) { return wrap(a) > wrap(b); });
  } else {
    std::vector<Ref> before, after;
    // Both halves are ordered nearest first. For current count 4 and references 0, 2, 6 and 8,
    // list 0 is 2 0 6 8 and list 1 is 6 8 2 0.
    for (const Ref& r : s.refs) (r.poc < s.poc ? before : after).push_back(r);
    std::sort(before.begin(), before.end(), [](const Ref& a, const Ref& b) { return a.poc > b.poc; });
    std::sort(after.begin(), after.end(), [](const Ref& a, const Ref& b) { return a.poc < b.poc; });
    init[0] = before;
    init[0].insert(init[0].end(), after.begin(), after.end());
    init[1] = after;
    init[1].insert(init[1].end(), before.begin(), before.end());
    // The lists are equal when all references lie on one side of the current picture; list 1 then
    // starts with its second entry. Both hold the same references, so their sizes match, as this
    // form of std::equal needs.
    if (init[1].size() > 1 && std::equal(init[0].begin(), init[0].end(), init[1].begin(),
                                         [](const Ref& a, const Ref& b) { return a.poc == b.poc; }))
      std::swap(init[1][0], init[1][1]);
  }
  std::ostringstream o;
  o << "mb " << s.firstMb << " " << s.type << " frame_num " << s.frameNum << " poc " << s.poc;
  for (int l = 0; l < (s.type == 'B' ? 2 : 1); ++l) {
    const size_t n = (size_t)s.count[l];
    std::vector<const Ref*> list;
    for (size_t i = 0; i < n + 1; ++i) list.push_back(i < init[l].size() && i < n ? &init[l][i] : nullptr);
    // The prediction starts again from the current frame number for each list, then follows the
    // commands from one to the next.
    long pred = s.frameNum;
    size_t idx = 0;
    for (const Modification& mod : s.mods[l]) {
      // With a maximum of 16, current number 2, idc 0 and value 3, 2 - 4 = -2 wraps to 14. That is
      // above 2, so picNum is -2, the wrapped number of the reference with frame number 14.
      long noWrap = mod.idc == 0 ? pred - (mod.value + 1) : pred + (mod.value + 1);
      if (noWrap < 0) noWrap += maxFrameNum;
      if (noWrap >= maxFrameNum) noWrap -= maxFrameNum;
      // The next command counts from this value, taken before the conversion to picNum.
      pred = noWrap;
      const long picNum = noWrap > s.frameNum ? noWrap - maxFrameNum : noWrap;
      const Ref* chosen = nullptr;
      for (const Ref& r : s.refs)
        if (wrap(r) == picNum) chosen = &r;
      if (!chosen || idx >= n) return "modification names no reference";
      list.insert(list.begin() + idx, chosen);
      list.pop_back();
      ++idx;
      size_t keep = idx;
      for (size_t c = idx; c <= n; ++c)
        if (list[c] != chosen) list[keep++] = list[c];
    }
    o << " l" << l;
    for (size_t i = 0; i < n; ++i) {
      if (list[i])
        o << " " << list[i]->poc;
      else
        o << " -";
    }
  }
  return o.str();
}

// One run: a stream, the worker count given to idecdump, and the fewest slices that must carry
// modifications, so that a stream without them cannot pass for a test of them.
struct ListCase {
  const char* stream;
  uint8_t workers;
  size_t modifiedAtLeast;  // weighted prediction duplicates references through modification
};

class RefLists : public ::testing::TestWithParam<ListCase> {};

// The worker count is part of the name because some streams run twice, as ipb_1 and ipb_15, and
// test names must differ.
std::string caseName(const ::testing::TestParamInfo<ListCase>& i)
{
  return std::string(i.param.stream) + "_" + std::to_string(i.param.workers);
}

} // namespace

TEST_P(RefLists, EveryPAndBSliceAsComputedFromFfmpegsReferences)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "x264");
  const std::string name = GetParam().stream;
  const std::string path = name == "paffp" ? fieldStream("420p").paff : stream(name);
  ASSERT_FALSE(path.empty()) << "could not make " << GetParam().stream;
  // The trace has to be read first: its order count type decides the base that slicesOfDebug
  // subtracts.
  const Trace trace =
      traceOf(lumrixtest::run("ffmpeg -hide_banner -nostats -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1"));
  const auto slices = slicesOfDebug(lumrixtest::run("ffmpeg -hide_banner -nostats -threads 1 -debug mmco+pict -i '" +
                                                    path + "' -f null - 2>&1"),
                                    trace.pocType == 0 ? kPocBaseType0 : 0);
  // The two logs are matched by index alone, so unequal counts would pair slices with the wrong
  // headers.
  ASSERT_EQ(slices.size(), trace.mods[0].size()) << "ffmpeg's slices and trace_headers' slice headers";
  std::vector<std::string> want;
  size_t modified = 0;
  for (size_t i = 0; i < slices.size(); ++i) {
    if (slices[i].type == 'I') continue;
    Slice s = slices[i];
    s.mods[0] = trace.mods[0][i];
    s.mods[1] = trace.mods[1][i];
    s.firstMb = trace.firstMb[i];
    if (!s.mods[0].empty() || !s.mods[1].empty()) ++modified;
    want.push_back(expectedLine(s, trace.maxFrameNum));
  }
  // Keeps the test from passing on an almost empty comparison.
  ASSERT_GE(want.size(), 3u);
  EXPECT_GE(modified, GetParam().modifiedAtLeast) << "slices with list modification";
  std::vector<std::string> got;
  std::istringstream in(lumrixtest::run(std::string("'") + IDECDUMP + "' -r -t " +
                                        std::to_string(GetParam().workers) + " '" + path + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t mb = line.find(" mb ");
    // Drops what precedes "mb", leaving the form that expectedLine builds.
    if (line.rfind("slice ", 0) == 0 && mb != std::string::npos) got.push_back(line.substr(mb + 1));
  }
  // The common part is compared first, so a missing or extra line still shows where the lists
  // begin to differ before the counts are checked.
  const size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], want[i]) << "P/B slice " << i;
  EXPECT_EQ(got.size(), want.size());
#endif
}

// Streams with B pyramids, up to four references, weighted duplicates made
// by list modification, several slices a picture, CAVLC and MBAFF frames,
// and P field pictures.
INSTANTIATE_TEST_SUITE_P(Streams, RefLists,
                         ::testing::Values(ListCase{"ipb", 1, 1}, ListCase{"ipb", 15, 1}, ListCase{"x264pyr", 1, 1},
                                           ListCase{"x264pyr", 15, 1}, ListCase{"x264tff", 1, 0},
                                           ListCase{"mbaff", 1, 0}, ListCase{"cavlc", 1, 0}, ListCase{"hrd", 1, 0},
                                           ListCase{"crop", 1, 0}, ListCase{"paffp", 1, 0},
                                           ListCase{"paffp", 15, 0}),
                         caseName);
