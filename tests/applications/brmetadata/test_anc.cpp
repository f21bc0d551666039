// Captions carried as ancillary data in an MXF file (ST 436 elements that
// the test writes beside ffmpeg's pictures): CEA-708 caption packets and
// OP-47 teletext subtitles, converted by brmetadata as a user runs it and
// read back with ffmpeg.
#include <gtest/gtest.h>

#include <sstream>

#include "ancmxf.h"
#include "brmetadata_test_util.h"
#include "kvcaption.h"
#include "kvcaptionop47.h"

namespace {

using ancmxf::Bytes;
using bmt::Result;

const std::string kProgram = BRMETADATA_PROGRAM;

Result brm(const std::string& cwd, const std::vector<std::string>& args) { return bmt::runProgram(kProgram, cwd, args); }

std::string fixture() { return std::string(getenv("LUMRIX_TEST_DATA")) + "/captions/two_captions.scc"; }

// The fixture's field-1 pairs by frame (30 frames a second).
std::map<uint32_t, std::pair<uint8_t, uint8_t>> fixturePairs()
{
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> out;
  std::istringstream in(bmt::readFile(fixture()));
  std::string line;
  while (std::getline(in, line)) {
    int h, m, s, f;
    if (sscanf(line.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) continue;
    uint32_t frame = (uint32_t)(((h * 60 + m) * 60 + s) * 30 + f);
    std::istringstream words(line.substr(12));
    std::string w;
    while (words >> w) {
      const unsigned v = (unsigned)strtoul(w.c_str(), nullptr, 16);
      out[frame++] = {(uint8_t)(v >> 8), (uint8_t)v};
    }
  }
  return out;
}

Bytes cdpOf(uint8_t b1, uint8_t b2, uint16_t sequence)
{
  KvCCTriple t[2] = {{1, 0, b1, b2}, {0, 1, 0x80, 0x80}};
  uint8_t out[128];
  const size_t n = kvBuildCdp(t, 2, 3, sequence, out, sizeof out);
  return Bytes(out, out + n);
}

// Hamming 8/4 code words of 0 to 15 (ETS 300 706, 8.2).
constexpr uint8_t kHamming84[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                    0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};

uint8_t oddParity(uint8_t b)
{
  b &= 0x7F;
  return __builtin_popcount(b) % 2 ? b : (uint8_t)(b | 0x80);
}

// An OP-47 subtitling distribution packet with one teletext packet of row
// `row` of magazine 1: the text between start-box and end-box codes.
Bytes subtitlePacket(int row, const std::string& text, uint16_t sequence)
{
  Bytes b = {0x51, 0x15, 0, 0x02, 0xD5, 0, 0, 0, 0, 0x55, 0x55, 0x27};
  b.push_back(kHamming84[1 | (row & 1) << 3]);
  b.push_back(kHamming84[(row >> 1) & 15]);
  std::string data = std::string(2, ' ') + "\x0b\x0b" + text + "\x0a\x0a";
  data.resize(40, ' ');
  for (char c : data) b.push_back(oddParity((uint8_t)c));
  b.push_back(0x74);
  b.push_back((uint8_t)(sequence >> 8));
  b.push_back((uint8_t)sequence);
  b.push_back(0);
  b[2] = (uint8_t)b.size();
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) sum = (uint8_t)(sum + b[i]);
  b.back() = (uint8_t)-sum;
  return b;
}

class Anc : public testing::Test {
protected:
  void SetUp() override
  {
    if (!bmt::haveTool("ffmpeg") || !bmt::haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    ASSERT_FALSE(dir.path.empty());
    const Result r = bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 4 "
                                             "-c:v mpeg2video -g 1 -b:v 1M -f mxf tpl.mxf");
    ASSERT_EQ(r.status, 0) << r.err;
    tpl = ancmxf::readTemplate(dir / "tpl.mxf");
    ASSERT_TRUE(tpl.ok());
  }
  bool write(const std::string& name, uint32_t frames, std::function<Bytes(uint32_t)> data)
  {
    ancmxf::Spec s;
    s.frames = frames;
    s.data = std::move(data);
    return ancmxf::write(dir / name, tpl, s);
  }
  bmt::TempDir dir;
  ancmxf::Template tpl;
};

TEST_F(Anc, CaptionPacketsGiveTheSccFfmpegReadsFromTheFixture)
{
  const auto pairs = fixturePairs();
  ASSERT_FALSE(pairs.empty());
  const uint32_t frames = pairs.rbegin()->first + 10;
  // Each fixture pair in the caption packet of its frame; frames without
  // one carry a packet of null pairs.
  ASSERT_TRUE(write("cc.mxf", frames, [&](uint32_t f) {
    const auto it = pairs.find(f);
    const Bytes cdp = it == pairs.end() ? cdpOf(0x80, 0x80, (uint16_t)f) : cdpOf(it->second.first, it->second.second,
                                                                                  (uint16_t)f);
    return ancmxf::element436({{9, 0x61, 0x01, cdp}});
  }));
  // Frame numbers as timecodes at the fixture's 30 frames a second.
  const Result r = brm(dir.path, {"-q", "-c", "3", "-f", "30", "-0", "-i", dir / "cc.mxf", "-t", dir / "cc.scc"});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto want = bmt::probePackets(fixture());
  const auto got = bmt::probePackets(dir / "cc.scc");
  ASSERT_EQ(want.size(), 6u);
  ASSERT_EQ(got.size(), want.size()) << bmt::readFile(dir / "cc.scc");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i].pts, want[i].pts) << "packet " << i;
    EXPECT_EQ(got[i].data, want[i].data) << "packet " << i;
  }
  // -C takes the pairs from the packets' first triple, not the decoder.
  ASSERT_EQ(brm(dir.path, {"-q", "-C", "-c", "3", "-f", "30", "-0", "-i", dir / "cc.mxf", "-t", dir / "c.scc"}).status,
            0);
  EXPECT_EQ(bmt::readFile(dir / "c.scc"), bmt::readFile(dir / "cc.scc"));
  // SubRip through the caption library shows the fixture's cues as ffmpeg does.
  ASSERT_EQ(brm(dir.path, {"-q", "-c", "100", "-f", "30", "-0", "-i", dir / "cc.mxf", "-t", dir / "cc.srt"}).status, 0);
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + bmt::shellQuote(fixture()) + " ref.srt").status, 0);
  const auto cues = bmt::readCues(dir / "cc.srt"), ref = bmt::readCues(dir / "ref.srt");
  ASSERT_EQ(cues.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(cues[i].text, ref[i].text) << i;
}

TEST_F(Anc, TeletextSubtitlesBecomeRollUpCaptions)
{
  // One subtitle, sent again on every frame it stays up (frames 0 to 39),
  // then a second one from frame 40 on.
  ASSERT_TRUE(write("op47.mxf", 80, [](uint32_t f) {
    const Bytes sdp = f < 40 ? subtitlePacket(22, "HELLO WORLD", (uint16_t)f) : subtitlePacket(22, "BYE", (uint16_t)f);
    return ancmxf::element436({{21, 0x43, 0x02, sdp}});
  }));
  const Result r = brm(dir.path, {"-q", "-c", "3", "-f", "30", "-0", "-i", dir / "op47.mxf", "-t", dir / "op47.scc"});
  ASSERT_EQ(r.status, 0) << r.out;
  // What ffmpeg reads from our SCC: erase, roll-up, carriage return, the
  // text in 608 characters, and the decoder's code at the end of a row,
  // each subtitle once however often it was sent.
  Bytes text;
  for (const std::string& s : {std::string("HELLO WORLD"), std::string("BYE")}) {
    for (char c : s) text.push_back(oddParity((uint8_t)c));
    if (text.size() % 2) text.push_back(0x20);
    else text.insert(text.end(), {0x20, 0x80});
    text.insert(text.end(), {0x94, 0xA7});
  }
  Bytes want = {0x94, 0x2C, 0x94, 0x25, 0x94, 0xAD};
  want.insert(want.end(), text.begin(), text.end());
  Bytes got;
  for (const auto& p : bmt::probePackets(dir / "op47.scc"))
    for (size_t i = 0; i + 2 < p.data.size(); i += 3) {
      got.push_back(p.data[i + 1]);
      got.push_back(p.data[i + 2]);
    }
  EXPECT_EQ(got, want) << bmt::readFile(dir / "op47.scc");
  // A carriage return after the file ends the row: ffmpeg then shows both
  // subtitles' text on it.
  bmt::writeFile(dir / "closed.scc", bmt::readFile(dir / "op47.scc") + "00:00:05:00\t94ad\r\n\r\n");
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i closed.scc closed.srt").status, 0);
  const auto cues = bmt::readCues(dir / "closed.srt");
  ASSERT_FALSE(cues.empty()) << bmt::readFile(dir / "closed.srt");
  EXPECT_EQ(cues.back().text, "HELLO WORLD BYE ");
  // TEXT output keeps OP-47 frames out, as their flags name no 608 pair alone.
  ASSERT_EQ(brm(dir.path, {"-q", "-c", "2", "-i", dir / "op47.mxf", "-t", dir / "op47.txt"}).status, 0);
  EXPECT_EQ(bmt::readFile(dir / "op47.txt"), "");
}

TEST_F(Anc, DamagedAncillaryPacketsGiveNoCaptionsAndNoReadOutside)
{
  // Subtitle packets cut short, with counts past their bytes, and caption
  // packets whose CDP length lies: the run ends normally with no pairs.
  ASSERT_TRUE(write("bad.mxf", 12, [](uint32_t f) {
    Bytes sdp = subtitlePacket(22, "CUT", (uint16_t)f);
    switch (f % 4) {
    case 0: sdp.resize(12); break;
    case 1: sdp[2] = 0xFF; break;
    case 2: {
      Bytes cdp = cdpOf(0xC1, 0xC2, (uint16_t)f);
      cdp[2] = 0xF0;
      return ancmxf::element436({{9, 0x61, 0x01, cdp}});
    }
    default: sdp.assign(3, 0x51); break;
    }
    return ancmxf::element436({{21, 0x43, 0x02, sdp}});
  }));
  for (const char* type : {"3", "2", "0", "1"}) {
    const Result r = brm(dir.path, {"-q", "-c", type, "-i", dir / "bad.mxf", "-t", dir / (std::string("bad") + type)});
    EXPECT_EQ(r.status, 0) << type << r.out;
  }
  const std::string scc = bmt::readFile(dir / "bad3.scc");
  // The decoder's reset codes come out; nothing of the damaged text does.
  EXPECT_EQ(scc.find("c3d5"), std::string::npos) << scc;
  EXPECT_EQ(scc.find("c1c2"), std::string::npos) << scc;
}

} // namespace
