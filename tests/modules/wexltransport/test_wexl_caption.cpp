// Caption packets out of SMPTE ST 2038 ancillary data: ancillary packets
// built bit by bit as an encoder lays them out, with CEA-708 caption
// distribution packets among packets of other kinds.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "brmetadata_test_util.h"
#include "dframe.h"
#include "framemem.h"
#include "plugin_test_util.h"
#include "toolrun.h"
#include "tstools.h"
#include "wexlapi.h"
#include "wexlcaption.h"
#include "wexlcapture.h"
#include "wexlmovsink.h"
#include "wexlmxfsink.h"

namespace {

class BitWriter {
public:
  void Put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) {
      if (m_bit == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1u) << (7 - m_bit));
      m_bit = (m_bit + 1) & 7;
    }
  }
  void AlignWithOnes()
  {
    while (m_bit) Put(1, 1);
  }
  std::vector<uint8_t> bytes;

private:
  int m_bit = 0;
};

// An 8-bit value as a 10-bit word: even parity in bit 8, its inverse in bit 9.
uint32_t Word(uint8_t v)
{
  const uint32_t p = __builtin_popcount(v) & 1u;
  return uint32_t(v) | (p << 8) | ((p ^ 1u) << 9);
}

void PutAnc(BitWriter* w, uint16_t line, uint8_t did, uint8_t sdid, const std::vector<uint8_t>& data, bool badSum = false)
{
  w->Put(0, 6);
  w->Put(0, 1);
  w->Put(line, 11);
  w->Put(0, 12);
  const uint32_t words[3] = {Word(did), Word(sdid), Word(uint8_t(data.size()))};
  uint32_t sum = 0;
  for (uint32_t x : words) w->Put(x, 10), sum += x;
  for (uint8_t b : data) w->Put(Word(b), 10), sum += Word(b);
  sum &= 0x1FF;
  if (badSum) sum ^= 1;
  w->Put(sum | ((((sum >> 8) & 1u) ^ 1u) << 9), 10);
  w->AlignWithOnes();
}

// A CDP of one frame: header, cc_data with one field-1 pair, footer.
std::vector<uint8_t> Cdp(uint8_t a, uint8_t b, uint16_t seq)
{
  std::vector<uint8_t> c = {0x96, 0x69, 0, 0x3F, 0x43, uint8_t(seq >> 8), uint8_t(seq), 0x72, 0xE2, 0xFC, a, b,
                            0xFA, 0x00, 0x00, 0x74, uint8_t(seq >> 8), uint8_t(seq)};
  c[2] = uint8_t(c.size() + 1);
  uint8_t sum = 0;
  for (uint8_t x : c) sum = uint8_t(sum + x);
  c.push_back(uint8_t(-sum));
  return c;
}

}  // namespace

TEST(WexlCaption, Cea708PacketsAreTakenFromAncillaryData)
{
  const std::vector<uint8_t> one = Cdp(0x94, 0x20, 1), two = Cdp(0xC8, 0xC5, 2);
  const std::vector<uint8_t> afd = {0x08, 0, 0, 0, 0, 0, 0, 0};
  struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    bool ok;
    std::vector<std::vector<uint8_t>> want;
  };
  std::vector<Row> rows;
  {
    BitWriter w;
    PutAnc(&w, 9, 0x61, 0x01, one);
    rows.push_back({"one packet", w.bytes, true, {one}});
  }
  {
    BitWriter w;
    PutAnc(&w, 11, 0x41, 0x05, afd);
    PutAnc(&w, 9, 0x61, 0x01, one);
    PutAnc(&w, 9, 0x61, 0x02, two);  // a 608 packet (SDID 2): not ours
    PutAnc(&w, 10, 0x61, 0x01, two);
    w.bytes.insert(w.bytes.end(), 5, 0xFF);
    rows.push_back({"among others, then stuffing", w.bytes, true, {one, two}});
  }
  {
    BitWriter w;
    PutAnc(&w, 9, 0x61, 0x01, one, true);
    PutAnc(&w, 9, 0x61, 0x01, two);
    rows.push_back({"a wrong checksum", w.bytes, true, {two}});
  }
  {
    BitWriter w;
    PutAnc(&w, 9, 0x61, 0x01, one);
    PutAnc(&w, 9, 0x61, 0x01, two);
    w.bytes.resize(w.bytes.size() - 3);
    rows.push_back({"cut short", w.bytes, false, {one}});
  }
  rows.push_back({"empty", {}, true, {}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<wexl::Cea708Packet> got;
    EXPECT_EQ(wexl::Cea708FromSt2038(r.payload.data(), r.payload.size(), &got), r.ok);
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes, r.want[i]) << i;
  }
}

TEST(WexlCaption, PesIsGatheredWithinItsBound)
{
  // A PES with a PTS, over two packets' payloads, complete at the next start.
  std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x84, 0x80, 5, 0x21, 0x00, 0x07, 0xD8, 0x61};
  const int64_t pts = 900000;
  pes[9] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
  pes[10] = uint8_t(pts >> 22);
  pes[11] = uint8_t(((pts >> 14) & 0xFE) | 1);
  pes[12] = uint8_t(pts >> 7);
  pes[13] = uint8_t(((pts << 1) & 0xFE) | 1);
  const std::vector<uint8_t> body(300, 0x5A);
  pes.insert(pes.end(), body.begin(), body.end());
  wexl::CaptionPesBuffer buf;
  std::vector<std::vector<uint8_t>> done;
  bool dropped = true;
  // Of no stated length: whole when the next starts.
  EXPECT_FALSE(buf.Add(pes.data(), 184, true, &done, &dropped));
  EXPECT_FALSE(dropped);
  EXPECT_FALSE(buf.Add(pes.data() + 184, pes.size() - 184, false, &done, &dropped));
  ASSERT_TRUE(buf.Add(pes.data(), 184, true, &done, &dropped));
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0], pes);
  int64_t got = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  ASSERT_TRUE(wexl::SplitPes(done[0].data(), done[0].size(), &got, &payload, &size));
  EXPECT_EQ(got, pts);
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), body);
  // Of a stated length: whole as soon as it is all there (stuffing after it
  // left out).
  buf.Clear();
  done.clear();
  std::vector<uint8_t> stated = pes;
  stated[4] = uint8_t((pes.size() - 6) >> 8);
  stated[5] = uint8_t(pes.size() - 6);
  std::vector<uint8_t> last(stated.begin() + 184, stated.end());
  last.resize(184, 0xFF);
  EXPECT_FALSE(buf.Add(stated.data(), 184, true, &done, &dropped));
  ASSERT_TRUE(buf.Add(last.data(), last.size(), false, &done, &dropped));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], stated);
  // One cut short of its stated length is not handed on.
  done.clear();
  EXPECT_FALSE(buf.Add(stated.data(), 184, true, &done, &dropped));
  EXPECT_FALSE(buf.Add(stated.data(), 184, true, &done, &dropped));
  EXPECT_TRUE(done.empty());
  // One that grows past 2,048 bytes is dropped whole, and what follows it
  // until the next start with it.
  buf.Clear();
  const std::vector<uint8_t> block(184, 0x11);
  bool wasDropped = false;
  for (size_t n = 0; n < 12; ++n) {
    EXPECT_FALSE(buf.Add(block.data(), block.size(), n == 0, &done, &dropped));
    wasDropped = wasDropped || dropped;
  }
  EXPECT_TRUE(wasDropped);
  EXPECT_FALSE(buf.Add(pes.data(), 184, true, &done, &dropped)) << "a dropped PES was handed on";
  EXPECT_TRUE(done.empty());
  // Cut headers are refused.
  EXPECT_FALSE(wexl::SplitPes(pes.data(), 8, &got, &payload, &size));
  std::vector<uint8_t> cut(pes.begin(), pes.begin() + 12);
  EXPECT_FALSE(wexl::SplitPes(cut.data(), cut.size(), &got, &payload, &size));
}

namespace {

// Transport packets gathered by a PacketWriter.
int32_t Gather(void* context, const uint8_t* packet)
{
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), packet, packet + tstools::kPacketSize);
  return 0;
}

// The cc_data triplets of a CDP (after its header and any time code).
std::vector<uint8_t> CcData(const uint8_t* cdp, size_t size)
{
  size_t at = 7;
  if (size > 7 && cdp[at] == 0x71) at += 5;
  if (at + 2 > size || cdp[at] != 0x72) return {};
  const size_t n = cdp[at + 1] & 0x1F;
  if (at + 2 + 3 * n > size) return {};
  return std::vector<uint8_t>(cdp + at + 2, cdp + at + 2 + 3 * n);
}

}  // namespace

// A transport stream carrying captions as SMPTE ST 2038 ancillary data: 4 s
// of ffmpeg H.264 (25 fps, a key picture every 25th) re-muxed with a
// caption PID, and after each picture's first packet a caption PES on its
// time holding one CEA-708 packet with a 608 pair of an SCC clip ffmpeg
// read (padding when the clip has no more). Made once for the suite.
class St2038Stream : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir();
    s_sent = new std::vector<std::vector<uint8_t>>();
    s_pts = new std::vector<uint64_t>();
    s_ts = new std::vector<uint8_t>();
    const std::string scc = s_dir->file("clip.scc"), video = s_dir->file("video.ts");
    if (!pt::writeFile(scc, "Scenario_V1.0\n\n00:00:00:05\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c "
                            "4f80 942c 942c 942f 942f\n\n00:00:02:00\t942c 942c\n\n"))
      return;
    const std::string pairs = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + scc + "' -map 0 -c copy -f rawvideo -");
    if (pairs.size() != 17u * 3) return;  // ffmpeg's reading of the SCC clip
    if (pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v libx264 "
                "-preset veryfast -pix_fmt yuv420p -g 25 -bf 0 -f mpegts '" + video + "'") != 0)
      return;
    const std::vector<uint8_t> in = pt::readFile(video);
    tstools::PacketWriter w(Gather, s_ts);
    const uint8_t vanc[] = {0x05, 0x04, 'V', 'A', 'N', 'C'};
    tstools::StreamEntry streams[2];
    streams[0].pid = 0x100, streams[0].streamType = 0x1B;
    streams[1].pid = 0x200, streams[1].streamType = 0x06, streams[1].descriptors = vanc, streams[1].descriptorLength = 6;
    size_t frame = 0;
    for (size_t at = 0; at + tstools::kPacketSize <= in.size(); at += tstools::kPacketSize) {
      tstools::Packet pk;
      if (tstools::SplitPacket(&in[at], tstools::kPacketSize, &pk) != tstools::kSplitOk) return;
      if (pk.pid == 0) {
        if (w.WriteProgramTables(1, 1, 0, 0x1000, 0x100, streams, 2) != 0) return;
        continue;
      }
      if (pk.pid != 0x100) continue;
      s_ts->insert(s_ts->end(), &in[at], &in[at] + tstools::kPacketSize);
      int64_t pts = -1;
      const uint8_t* payload = nullptr;
      size_t size = 0;
      if (!pk.unitStart || !wexl::SplitPes(pk.payload, pk.payloadLength, &pts, &payload, &size) || pts < 0) continue;
      std::vector<uint8_t> cdp = Cdp(0x80, 0x80, uint16_t(frame));
      if (3 * frame + 3 <= pairs.size()) memcpy(&cdp[9], &pairs[3 * frame], 3);
      // The checksum follows the pair put in.
      cdp.pop_back();
      uint8_t sum = 0;
      for (uint8_t x : cdp) sum = uint8_t(sum + x);
      cdp.push_back(uint8_t(-sum));
      BitWriter fixed;
      PutAnc(&fixed, 9, 0x61, 0x01, cdp);
      s_sent->push_back(CcData(cdp.data(), cdp.size()));
      s_pts->push_back(uint64_t(pts));
      if (w.WritePesPacket(0x200, 0xBD, fixed.bytes.data(), uint32_t(fixed.bytes.size()), true, uint64_t(pts), false, 0,
                           false, 0) != 0)
        return;
      ++frame;
    }
  }
  static void TearDownTestSuite()
  {
    delete s_sent;
    delete s_pts;
    delete s_ts;
    delete s_dir;
    s_sent = nullptr;
    s_pts = nullptr;
    s_ts = nullptr;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    ASSERT_TRUE(s_sent && s_sent->size() == 100u) << "ffmpeg could not make the source";
  }
  // The stream into a sink, in datagrams' worth.
  static void Feed(wexl::TransportTranslateSink* sink)
  {
    for (size_t at = 0; at < s_ts->size(); at += 1316)
      sink->AddData(s_ts->data() + at, std::min<size_t>(1316, s_ts->size() - at));
  }
  static pt::TempDir* s_dir;
  static std::vector<std::vector<uint8_t>>* s_sent;  // each picture's cc_data
  static std::vector<uint64_t>* s_pts;                // each picture's time
  static std::vector<uint8_t>* s_ts;
};
pt::TempDir* St2038Stream::s_dir = nullptr;
std::vector<std::vector<uint8_t>>* St2038Stream::s_sent = nullptr;
std::vector<uint64_t>* St2038Stream::s_pts = nullptr;
std::vector<uint8_t>* St2038Stream::s_ts = nullptr;

// Recorded to MOV: the movie's 'c708' track, as ffmpeg demuxes it, holds
// each picture's packet with the 608 pairs of the SCC clip, in order, one a
// frame.
TEST_F(St2038Stream, CaptionsReachTheMoviesCaptionTrack)
{
  pt::TempDir dir;
  const std::string out = dir.file("clip.mov");
  {
    wexl::QuickTimeCaptureSink sink(out);
    Feed(&sink);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return sink.FramesWritten() >= 90; }, std::chrono::seconds(60)));
    EXPECT_EQ(sink.CaptionPid(), 0x200);
    EXPECT_LE(sink.CaptionsListed(), wexl::kCaptionsBeyondVideo);
    sink.FlushStream();
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
  }
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  std::string stream;
  const std::string tags = pt::runText("ffprobe -v error -show_entries stream=index,codec_tag_string -of csv=p=0 '" + out + "'");
  const size_t c708 = tags.find(",c708");
  ASSERT_NE(c708, std::string::npos) << tags;
  const size_t lineStart = tags.rfind('\n', c708);
  stream = tags.substr(lineStart == std::string::npos ? 0 : lineStart + 1, c708 - (lineStart == std::string::npos ? 0 : lineStart + 1));
  const std::string data =
      lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + out + "' -map 0:" + stream + " -c copy -f data -");
  std::vector<std::vector<uint8_t>> got;
  for (size_t at = 0; at + 8 <= data.size();) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(data.data()) + at;
    const size_t n = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
    ASSERT_GE(n, 8u);
    ASSERT_LE(at + n, data.size());
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(b + 4), 4), "ccdp");
    got.push_back(CcData(b + 8, n - 8));
    at += n;
  }
  // The movie starts at the stream's first picture, which is a key one.
  ASSERT_GE(got.size(), 90u);
  ASSERT_LE(got.size(), s_sent->size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], (*s_sent)[i]) << "frame " << i;
}

// Recorded to MXF: the file's ancillary track holds each picture's CEA-708
// packet (DID 0x61, SDID 0x01) as our reader reads it back frame by frame
// (mfreadall -c), the pairs of the SCC clip in order, one a frame; ffmpeg
// decodes the file silently.
TEST_F(St2038Stream, CaptionsReachTheMxfFilesAncillaryTrack)
{
  pt::TempDir dir;
  const std::string out = dir.file("clip.mxf");
  {
    wexl::MxfCaptureSink sink(out);
    Feed(&sink);
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
  }
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> got;
  std::istringstream lines(pt::runText("'" + pt::toolPath("mfreadall") + "' -c '" + out + "' 2>/dev/null"));
  for (std::string l; std::getline(lines, l);) {
    const size_t b = l.find(" bytes ");
    if (l.rfind("caption ", 0) != 0 || b == std::string::npos) continue;
    std::vector<uint8_t> area;
    for (size_t at = b + 7; at + 1 < l.size(); at += 2) area.push_back(uint8_t(std::stoul(l.substr(at, 2), nullptr, 16)));
    // The reader's packets: line (2 bytes), wrapping, coding, DID, SDID,
    // count, the words.
    std::vector<uint8_t> cc;
    for (size_t at = 0; at + 7 <= area.size(); at += 7u + area[at + 6])
      if (area[at + 4] == 0x61 && area[at + 5] == 0x01 && at + 7u + area[at + 6] <= area.size())
        cc = CcData(&area[at + 7], area[at + 6]);
    got.push_back({uint32_t(std::stoul(l.substr(8))), cc});
  }
  ASSERT_EQ(got.size(), s_sent->size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, i);
    EXPECT_EQ(got[i].second, (*s_sent)[i]) << "frame " << i;
  }
}

// Recorded to a transport stream: the ".mcc" file beside it, as ffprobe
// reads it, holds each picture's cc_data at that picture's timecode (the
// first picture's is the index's and the acknowledgement's, 0 here), in
// order, one a frame, and the stream itself is what was sent.
TEST_F(St2038Stream, TransportStreamCaptureWritesTheCaptionsToItsMccFile)
{
  pt::TempDir dir;
  const std::string out = dir.file("clip.ts");
  {
    wexl::CaptureSink sink(out);
    Feed(&sink);
    sink.FlushStream();
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
    EXPECT_EQ(sink.CaptionPid(), 0x200);
    EXPECT_EQ(sink.CaptionsWritten(), s_sent->size());
  }
  const std::string mcc = dir.file("clip.mcc");
  ASSERT_TRUE(std::filesystem::exists(mcc));
  const std::vector<bmt::Packet> got = bmt::probePackets(mcc);
  ASSERT_EQ(got.size(), s_sent->size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].pts, double(i) / 25, 0.0005) << "frame " << i;
    EXPECT_EQ(got[i].data, (*s_sent)[i]) << "frame " << i;
  }
  // The recorded stream's pictures are the source's (the caption PID with them).
  EXPECT_EQ(pt::runText("ffmpeg -nostdin -v error -i '" + out + "' -map 0:v -c copy -f framemd5 - | grep -v '^#'"),
            pt::runText("ffmpeg -nostdin -v error -i '" + s_dir->file("video.ts") +
                        "' -map 0:v -c copy -f framemd5 - | grep -v '^#'"));
}

// Uncompressed delivery of a file source through the C interface: each
// picture wxtGetFrame hands out carries its own caption packet (the one
// sent on its time), and wxtGetBufferLevels counts the packets waiting,
// none once every picture was taken.
TEST_F(St2038Stream, UncompressedPicturesCarryTheirCaptionsAndTheLevelCountsThem)
{
  pt::TempDir dir;
  const std::string src = dir.file("captioned.ts");
  ASSERT_TRUE(pt::writeFile(src, std::string(s_ts->begin(), s_ts->end())));
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(wxtSetOutput(h, 0x32767579u /* yuv2 */, 16), 0);
  ASSERT_EQ(wxtSetInputStream(h, 4, src.c_str(), 0, ""), 0);
  int32_t levels[4] = {0, 0, 0, 0};
  ASSERT_TRUE(lumrixtest::waitFor([&] { return wxtGetBufferLevels(h, &levels[0], &levels[1], &levels[2], &levels[3]) == 0; },
                                  std::chrono::seconds(10)));
  size_t taken = 0, withCaption = 0;
  int32_t lastNumber = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool sawWaiting = false;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(wxtGetBufferLevels(h, &levels[0], &levels[1], &levels[2], &levels[3]), 0);
    if (levels[3] > 0) sawWaiting = true;
    DFRAME* f = nullptr;
    if (wxtGetFrame(h, 1, 0, &f) != 0 || !f) {
      // The file's end hands on its last picture too.
      if (lastNumber == int32_t(s_sent->size()) - 1 && levels[0] == 0) break;
      std::this_thread::yield();
      continue;
    }
    ++taken;
    const int32_t number = f->frameNumber;
    EXPECT_GT(number, lastNumber);
    lastNumber = number;
    // Picture n of the display order is source picture n (the file starts
    // with a key picture and its pictures are not reordered).
    if (f->captionLength) {
      ++withCaption;
      ASSERT_GE(f->captionLength, 7u);
      EXPECT_EQ(f->caption[4], 0x61);
      EXPECT_EQ(f->caption[5], 0x01);
      ASSERT_EQ(size_t(f->caption[6]) + 7, size_t(f->captionLength));
      ASSERT_LT(size_t(number), s_sent->size());
      EXPECT_EQ(CcData(f->caption + 7, f->caption[6]), (*s_sent)[size_t(number)]) << "picture " << number;
    }
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
  EXPECT_TRUE(sawWaiting) << "the caption level never counted a packet";
  EXPECT_EQ(lastNumber, int32_t(s_sent->size()) - 1);
  EXPECT_EQ(withCaption, taken) << "every picture of the stream has a caption";
  EXPECT_EQ(levels[3], 0);
  EXPECT_EQ(wxtStop(h), 0);
  wxtClose(&h);
}
