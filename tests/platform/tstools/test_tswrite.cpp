// The transport-stream writing side: PES headers with PTS and DTS, PES
// packets split into transport packets with continuity counters, PCR and
// stuffing, PAT and PMT with their CRC, null packets; read back by our own
// reader and by ffprobe, ffmpeg and tsinfo.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "toolrun.h"
#include "tstools.h"

namespace {

using namespace tstools;

// PacketWriter is driven with small, known streams, and each 188-byte packet it makes goes through
// a C-style callback into memory or a file. Memory tests cut the collected bytes up again with
// SplitPacket and compare PIDs, counters, clocks and payload with values worked out by hand.
// Header and time arithmetic are tested directly on tables of cases. The last test writes a real
// H.264 clip to disk and lets outside programs judge it. The callback's context pointer carries
// the state, so the collector or file must outlive the writer's calls.
struct Collected {
  std::vector<uint8_t> bytes;
  int32_t answer = 0;  // what the sink answers
  uint32_t calls = 0;
};

// The packet is copied and counted before the answer is given, so a packet the sink refuses still
// shows in bytes and calls.
int32_t collect(void* context, const uint8_t* packet)
{
  Collected* c = static_cast<Collected*>(context);
  ++c->calls;
  c->bytes.insert(c->bytes.end(), packet, packet + kPacketSize);
  return c->answer;
}

struct Split {
  std::vector<Packet> packets;
  std::vector<uint8_t> payload;  // payload of the given PID, in order
};

// The Packets kept here hold pointers for payload and adaptation, not copies. Split only after the
// last write, and keep the byte vector alive and unchanged while they are used: another collected
// packet may move its storage.
Split splitAll(const std::vector<uint8_t>& bytes, uint32_t pid)
{
  Split s;
  EXPECT_EQ(bytes.size() % kPacketSize, 0u);
  for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize) {
    Packet p;
    EXPECT_EQ(SplitPacket(bytes.data() + at, kPacketSize, &p), kSplitOk) << "packet at " << at;
    s.packets.push_back(p);
    // A packet may have no payload at all, hence the null test. Payloads are joined in stream
    // order without looking at continuity, which the tests check themselves.
    if (p.pid == pid && p.payload) s.payload.insert(s.payload.end(), p.payload, p.payload + p.payloadLength);
  }
  return s;
}

TEST(TstoolsWritePes, HeaderCarriesItsTimes)
{
  const uint64_t kWrap = uint64_t(1) << 33;
  const struct {
    bool pts, dts;
    uint64_t ptsValue, dtsValue;
    // 9 fixed bytes, plus 5 for a PTS and 5 more for a DTS: 9, 14 or 19.
    uint32_t headerLength;
    bool readPts, readDts;
    uint64_t readPtsValue, readDtsValue;
  } kCases[] = {
      {false, false, 0, 0, 9, false, false, 0, 0},
      {true, false, 90000, 0, 14, true, false, 90000, 90000},
      {true, true, 96006, 90000, 19, true, true, 96006, 90000},
      // A DTS equal to the PTS is left out.
      {true, true, 123456, 123456, 14, true, false, 123456, 123456},
      // Times go on modulo 2^33.
      {true, true, kWrap + 7, kWrap - 3, 19, true, true, 7, kWrap - 3},
      {true, false, kWrap - 1, 0, 14, true, false, kWrap - 1, kWrap - 1},
  };
  for (const auto& k : kCases) {
    uint8_t h[kMaxPesHeader];
    const uint32_t n = BuildPesHeader(h, 1000, 0xE0, k.pts, k.ptsValue, k.dts, k.dtsValue);
    ASSERT_EQ(n, k.headerLength) << k.ptsValue;
    PesHeader r;
    std::vector<uint8_t> pes(h, h + n);
    // The payload is filled up with zeros so that the parser gets as many bytes as the header's
    // length field announces.
    pes.resize(n + 1000, 0);
    ASSERT_EQ(ParsePesHeader(pes.data(), uint32_t(pes.size()), &r), kPesOk);
    EXPECT_EQ(r.streamId, 0xE0);
    // The length field counts what follows its own end at byte 6. With a PTS alone that is 14 - 6
    // + 1000 = 1008.
    EXPECT_EQ(r.packetLength, n - 6 + 1000);
    EXPECT_EQ(r.headerLength, n);
    bool hasPts = false, hasDts = false;
    uint64_t pts = 0, dts = 0;
    ASSERT_EQ(GetPtsDts(pes.data(), uint32_t(pes.size()), &hasPts, &pts, &hasDts, &dts), 0);
    EXPECT_EQ(hasPts, k.readPts);
    EXPECT_EQ(r.hasPts, k.readPts);
    EXPECT_EQ(r.hasDts, k.readDts);
    // With no DTS in the header GetPtsDts answers the PTS for both times, which is why the
    // PTS-only rows expect the same value twice while hasDts stays false.
    if (k.readPts) {
      EXPECT_EQ(pts, k.readPtsValue);
      EXPECT_EQ(dts, k.readDtsValue);
    }
  }
  // The bytes of one header: PTS 0x123456789 (prefix 0011), DTS 1 (0001),
  // marker bits set.
  uint8_t h[kMaxPesHeader];
  ASSERT_EQ(BuildPesHeader(h, 0, 0xC0, true, 0x123456789ull, true, 1), 19u);
  // The length is 0x000D = 19 - 6, and 0x0A counts the ten time bytes. The PTS is cut into 3, 15
  // and 15 bits, each followed by a marker 1: the top bits 100 give 0011 100 1 = 0x39, then 0x468A
  // gives 0x8D15 and 0x6789 gives 0xCF13.
  const uint8_t kExpect[19] = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0D, 0x80, 0xC0, 0x0A, 0x39,
                               0x8D, 0x15, 0xCF, 0x13, 0x11, 0x00, 0x01, 0x00, 0x03};
  EXPECT_EQ(std::vector<uint8_t>(h, h + 19), std::vector<uint8_t>(kExpect, kExpect + 19));
}

TEST(TstoolsWritePes, LongPacketsOnlyForVideo)
{
  std::vector<std::string> lines;
  // The lambda given to SetMessageSink captures nothing, so it reaches this test's vector through
  // a static pointer.
  static std::vector<std::string>* sink = nullptr;
  sink = &lines;
  SetMessageSink([](const char* t) { sink->push_back(t); });
  uint8_t h[kMaxPesHeader];
  // Video longer than the 16-bit length goes unbounded (length 0).
  ASSERT_EQ(BuildPesHeader(h, 200000, 0xE0, true, 1, true, 0), 19u);
  EXPECT_EQ(h[4], 0);
  EXPECT_EQ(h[5], 0);
  // Audio cannot: refused with an error line.
  EXPECT_EQ(BuildPesHeader(h, 70000, 0xC0, true, 1, false, 0), 0u);
  // The lambda writes to a local vector, so it must not stay installed once the test is over.
  SetMessageSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("### ", 0), 0u) << lines[0];
  // The longest bounded audio PES.
  EXPECT_EQ(BuildPesHeader(h, 65535 - 8, 0xC0, true, 1, false, 0), 14u);
  EXPECT_EQ(h[4], 0xFF);
  EXPECT_EQ(h[5], 0xFF);
}

TEST(TstoolsWritePes, PacketsAreStuffedAndCounted)
{
  // Payload sizes around the packet boundaries, with and without a PCR.
  const uint32_t kSizes[] = {1, 100, 174, 175, 176, 177, 182, 183, 184, 185, 360, 367, 368, 369, 5000};
  for (bool pcr : {false, true}) {
    for (uint32_t size : kSizes) {
      Collected c;
      PacketWriter w(collect, &c);
      std::vector<uint8_t> data(size);
      // Since 7 is odd, the pattern runs through all 256 values before it repeats, so bytes moved
      // or swapped between packets show up in the comparison.
      for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + 3);
      // Two PES on the same PID: the counter goes on across them.
      for (int round = 0; round < 2; ++round)
        ASSERT_EQ(w.WritePesPacket(2001, 0xE0, data.data(), size, true, 90000 + round, false, 0, pcr, 63000), 0);
      const Split s = splitAll(c.bytes, 2001);
      // A PCR costs 8 bytes of the first packet: the adaptation field's length, its flags and 6
      // bytes of clock. That leaves 176 of 184.
      const uint32_t first = pcr ? 176 : 184;
      const uint32_t total = size + 14;
      // Rounds up the bytes left after the first packet. For size 5000 without a PCR: 5014 - 184 =
      // 4830, (4830 + 183) / 184 = 27, so 28 packets.
      const uint32_t perPes = total <= first ? 1 : 1 + (total - first + 183) / 184;
      ASSERT_EQ(s.packets.size(), 2 * perPes) << size << " pcr " << pcr;
      EXPECT_EQ(c.calls, 2 * perPes);
      for (size_t i = 0; i < s.packets.size(); ++i) {
        EXPECT_EQ(s.packets[i].pid, 2001u);
        // A new writer starts a PID at 0, and the four-bit counter wraps after 15.
        EXPECT_EQ(s.packets[i].continuity, i % 16) << size;
        EXPECT_EQ(s.packets[i].unitStart, i % perPes == 0);
        uint64_t clock = 0;
        const bool carries = GetPcr(s.packets[i].adaptation, s.packets[i].adaptationLength, &clock);
        EXPECT_EQ(carries, pcr && i % perPes == 0) << size;
        if (carries) {
          // The PCR is handed in as 90 kHz ticks and read back in 27 MHz ticks, hence the factor
          // 300.
          EXPECT_EQ(clock, 63000u * 300);
        }
      }
      // The payload is the two PES, byte for byte, nothing else.
      ASSERT_EQ(s.payload.size(), 2 * size_t(total)) << size;
      for (int round = 0; round < 2; ++round) {
        const uint8_t* pes = s.payload.data() + round * total;
        PesHeader r;
        ASSERT_EQ(ParsePesHeader(pes, total, &r), kPesOk);
        EXPECT_EQ(r.packetLength, total - 6);
        EXPECT_EQ(memcmp(pes + 14, data.data(), size), 0) << size;
      }
      // The counter the next packet would carry: after 2 * 28 = 56 packets that is 8.
      EXPECT_EQ(w.NextContinuity(2001), (2 * perPes) % 16);
    }
  }
}

TEST(TstoolsWritePes, ContinuationAndSinkErrors)
{
  Collected c;
  PacketWriter w(collect, &c);
  std::vector<uint8_t> data(1000, 0x55);
  uint8_t h[kMaxPesHeader];
  // The header announces all 1000 bytes although they are written in two calls, so the two parts
  // must add up to that length.
  const uint32_t n = BuildPesHeader(h, 1000, 0xE0, true, 1000, false, 0);
  // Half with the header, the rest as a continuation without unit start.
  ASSERT_EQ(w.WritePes(2001, h, n, data.data(), 376, true, true, 0, 0), 0);
  ASSERT_EQ(w.WritePes(2001, nullptr, 0, data.data() + 376, 624, false, false, 0, 0), 0);
  const Split s = splitAll(c.bytes, 2001);
  ASSERT_GE(s.packets.size(), 4u);
  EXPECT_TRUE(s.packets[0].unitStart);
  for (size_t i = 1; i < s.packets.size(); ++i) EXPECT_FALSE(s.packets[i].unitStart);
  EXPECT_EQ(s.payload.size(), n + 1000u);
  // A sink that refuses stops the write at once with its own code.
  Collected refusing;
  refusing.answer = 100;
  PacketWriter w2(collect, &refusing);
  // These 1014 bytes need several packets; the sink sees one, and its 100 comes back unchanged
  // instead of the writer's own -1.
  EXPECT_EQ(w2.WritePesPacket(3001, 0xC0, data.data(), 1000, true, 1, false, 0, false, 0), 100);
  EXPECT_EQ(refusing.calls, 1u);
  // No PES on the null PID.
  EXPECT_EQ(w.WritePesPacket(kNullPid, 0xE0, data.data(), 10, true, 1, false, 0, false, 0), -1);
}

TEST(TstoolsWriteTables, PatAndPmtReadBack)
{
  const uint8_t kAvc[] = {0x28, 4, 0x64, 0x00, 0x28, 0x3F};
  const uint8_t kLtc[] = {0xEF, 7, 'E', 'V', 'T', 'Z', 'L', 'T', 'C'};
  // 16 sound pairs with 14-byte descriptors: the PMT takes two packets.
  const uint8_t k302[] = {0x0A, 4, 0, 0, 0, 0, 0x05, 6, 'B', 'S', 'S', 'D', 0x00, 0x20};
  std::vector<StreamEntry> streams;
  streams.push_back({2001, 0x1B, kAvc, sizeof kAvc});
  for (uint16_t i = 0; i < 16; ++i) streams.push_back({uint16_t(3001 + i), 0x06, k302, sizeof k302});
  streams.push_back({7001, 0x06, kLtc, sizeof kLtc});
  // A stream without descriptors: null is allowed with length 0, and reads back as an empty
  // esInfo.
  streams.push_back({6001, 0x06, nullptr, 0});
  Collected c;
  PacketWriter w(collect, &c);
  ASSERT_EQ(w.WriteProgramTables(1, 1, 3, 5001, 2001, streams.data(), uint32_t(streams.size())), 0);
  ASSERT_EQ(w.WriteNull(), 0);
  // PIDs have 13 bits, so this value matches none and no payload is gathered; only the packets are
  // wanted.
  const Split s = splitAll(c.bytes, 0x1FFFFFFF);
  ASSERT_EQ(s.packets.size(), 1u + 2u + 1u);
  EXPECT_EQ(s.packets[0].pid, 0u);
  EXPECT_EQ(s.packets[1].pid, 5001u);
  EXPECT_EQ(s.packets[2].pid, 5001u);
  // The second PMT packet continues a section, so it has no unit start, and Add below is told so
  // with false.
  EXPECT_FALSE(s.packets[2].unitStart);
  EXPECT_EQ(s.packets[3].pid, kNullPid);
  SectionBuffer pat;
  ASSERT_EQ(pat.Add(s.packets[0].payload, s.packets[0].payloadLength, true), SectionBuffer::kComplete);
  // Run over a section including its own CRC field, the MPEG CRC comes out as 0.
  EXPECT_EQ(Crc32Mpeg(pat.Data(), pat.Size()), 0u);
  ProgramList programs;
  ASSERT_TRUE(ExtractProgramList(pat.Data(), pat.Size(), &programs));
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].number, 1);
  EXPECT_EQ(programs[0].pmtPid, 5001);
  SectionBuffer pmtSection;
  ASSERT_EQ(pmtSection.Add(s.packets[1].payload, s.packets[1].payloadLength, true), SectionBuffer::kIncomplete);
  ASSERT_EQ(pmtSection.Add(s.packets[2].payload, s.packets[2].payloadLength, false), SectionBuffer::kComplete);
  Pmt pmt;
  ASSERT_TRUE(ExtractPmt(pmtSection.Data(), pmtSection.Size(), &pmt));
  EXPECT_EQ(pmt.programNumber, 1);
  EXPECT_EQ(pmt.version, 3);
  EXPECT_EQ(pmt.pcrPid, 2001);
  ASSERT_EQ(pmt.streams.size(), streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(pmt.streams[i].pid, streams[i].pid);
    EXPECT_EQ(pmt.streams[i].streamType, streams[i].streamType);
    EXPECT_EQ(pmt.streams[i].esInfo,
              std::vector<uint8_t>(streams[i].descriptors, streams[i].descriptors + streams[i].descriptorLength));
  }
  // A table too long for one section is refused with an error, nothing written.
  std::vector<uint8_t> big(400, 0);
  // Four streams of 5 + 400 bytes make 1620, well over the 1021 that a PMT's section length may
  // reach.
  std::vector<StreamEntry> tooMany(4, StreamEntry{2001, 0x06, big.data(), 400});
  Collected none;
  PacketWriter w3(collect, &none);
  EXPECT_EQ(w3.WriteProgramTables(1, 1, 0, 5001, 2001, tooMany.data(), 4), -1);
  // The PAT has already gone out when the PMT is found too long, so a refused call can still have
  // reached the sink once.
  EXPECT_EQ(none.calls, 1u);  // the PAT only
}

// The difference is taken modulo 2^33 and read as signed, from -2^32 up to 2^32 - 1. Exactly half
// the range therefore comes out negative, and an input past the wrap is reduced first: 2^33 + 50
// less 20 is 30.
TEST(TstoolsTime, DifferencesGoTheShortWayRoundTheWrap)
{
  const uint64_t kWrap = uint64_t(1) << 33;
  const struct {
    uint64_t a, b;
    int64_t diff;
  } kCases[] = {
      {3600, 0, 3600},
      {0, 3600, -3600},
      // Past 2^32 ticks (13.3 hours) both ways.
      {(uint64_t(1) << 32) + 10, 10, -(int64_t(1) << 32)},
      {(uint64_t(1) << 32) + 5000, (uint64_t(1) << 32) + 1000, 4000},
      // Just after the wrap is later than just before it.
      {100, kWrap - 100, 200},
      {kWrap - 100, 100, -200},
      {kWrap + 50, 20, 30},
  };
  for (const auto& k : kCases) EXPECT_EQ(TimeDiff(k.a, k.b), k.diff) << k.a << " - " << k.b;
}

// ---- Read by the outside tools ----

std::string scratch()
{
  // Made on the first call only; the process id keeps test processes running side by side out of
  // each other's files.
  static const std::string dir = [] {
    std::string d = "/tmp/lumrix-tswrite-" + std::to_string(getpid());
    lumrixtest::run("mkdir -p " + d);
    return d;
  }();
  return dir;
}

struct FileSink {
  FILE* f = nullptr;
};

// A short write answers -1, which the writer hands back, so a full disk fails the test at the
// packet concerned.
int32_t toFile(void* context, const uint8_t* packet)
{
  return fwrite(packet, 1, kPacketSize, static_cast<FileSink*>(context)->f) == kPacketSize ? 0 : -1;
}

// Access units of an Annex B stream with access unit delimiters.
std::vector<std::string> accessUnits(const std::string& es)
{
  std::vector<size_t> starts;
  // Looks for a four-byte start code followed by NAL type 9, the low five bits of the next byte.
  // The bound keeps es[i + 4] inside the string, and a stream under five bytes gives no units.
  for (size_t i = 0; i + 4 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1F) == 9) starts.push_back(i);
  std::vector<std::string> units;
  // Each unit runs to the next delimiter and the last to the end: delimiters at 0 and 700 in 1000
  // bytes give 700 and 300. Bytes before the first delimiter are dropped.
  for (size_t k = 0; k < starts.size(); ++k)
    units.push_back(es.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : es.size()) - starts[k]));
  return units;
}

TEST(TstoolsWriteStream, FfprobeAndTsinfoReadWhatIsWritten)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "tsinfo");
  const std::string dir = scratch();
  const std::string es = dir + "/clip.h264";
  // Without B-frames decoding and display order agree, so one time can serve as PTS and DTS. The
  // inserted delimiters are what accessUnits cuts at, and "ok" is printed only if ffmpeg succeeds.
  ASSERT_EQ(lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 "
                            "-preset ultrafast -bf 0 -g 25 -bsf:v h264_metadata=aud=insert " +
                            es + " && echo ok"),
            "ok");
  const std::vector<std::string> units = accessUnits(lumrixtest::slurp(es));
  ASSERT_EQ(units.size(), 75u);
  const std::string ts = dir + "/clip.ts";
  FileSink out;
  out.f = fopen(ts.c_str(), "wb");
  ASSERT_NE(out.f, nullptr);
  PacketWriter w(toFile, &out);
  const uint8_t kAvc[] = {0x28, 4, 0x42, 0xC0, 0x1E, 0x3F};
  const StreamEntry video{2001, 0x1B, kAvc, sizeof kAvc};
  for (size_t n = 0; n < units.size(); ++n) {
    // Tables come before the first picture, so a reader knows the video PID at once, and are
    // repeated at pictures 13, 26 and so on.
    if (n % 13 == 0) {
      ASSERT_EQ(w.WriteProgramTables(1, 1, 1, 5001, 2001, &video, 1), 0);
    }
    // 3600 ticks of 90 kHz are one picture at 25 a second. The PCR runs 27000 ticks, 0.3 s,
    // behind, which leaves a decoder time to buffer.
    const uint64_t dts = 90000 + n * 3600;
    ASSERT_EQ(w.WritePesPacket(2001, 0xE0, reinterpret_cast<const uint8_t*>(units[n].data()),
                               uint32_t(units[n].size()), true, dts, true, dts, true, dts - 27000),
              0);
    if (n % 5 == 0) {
      ASSERT_EQ(w.WriteNull(), 0);
    }
  }
  // Closing flushes the last packets; the tools below open the file by name.
  fclose(out.f);
  EXPECT_EQ(lumrixtest::run("ffprobe -v error " + ts + " 2>&1"), "");
  const std::string debug = lumrixtest::run("ffmpeg -v debug -i " + ts + " -f null - 2>&1");
  EXPECT_EQ(debug.find("Continuity check failed"), std::string::npos);
  // 0x7d1 is PID 2001. sort -u folds repeated listings of the stream and fixes the order, the id
  // before the codec name.
  EXPECT_EQ(lumrixtest::run("ffprobe -v error -show_entries stream=id,codec_name -of default=nw=1:nk=1 " + ts +
                            " | sort -u | tr '\\n' ' '"),
            "0x7d1 h264 ");
  EXPECT_EQ(lumrixtest::run("ffprobe -v error -select_streams v -show_entries packet=pts -of default=nw=1:nk=1 " + ts +
                            " | wc -l"),
            "75");
  EXPECT_EQ(lumrixtest::run("ffprobe -v error -select_streams v -show_entries packet=pts -of default=nw=1:nk=1 " + ts +
                            " | head -2 | tr '\\n' ' '"),
            "90000 93600 ");
  // The pictures are the source's.
  const std::string md5Source =
      lumrixtest::run("ffmpeg -v error -i " + es + " -f framemd5 - | grep -v '^#' | cut -d, -f6");
  // Only field 6, the picture's hash, is compared, as the timestamps of the bare stream and the
  // transport stream may differ.
  const std::string md5Ts = lumrixtest::run("ffmpeg -v error -i " + ts + " -f framemd5 - | grep -v '^#' | cut -d, -f6");
  // Two failed runs would both give empty text and compare equal.
  EXPECT_FALSE(md5Source.empty());
  EXPECT_EQ(md5Ts, md5Source);
  // tsinfo finds the one program with its PMT.
  const std::string info = lumrixtest::run("tsinfo " + ts + " 2>&1");
  EXPECT_NE(info.find("Program 1 -> PID 1389 (5001)"), std::string::npos) << info;
  EXPECT_NE(info.find("PCR PID 07d1 (2001)"), std::string::npos) << info;
  EXPECT_NE(info.find("PID 07d1 (2001) -> Stream type 1b"), std::string::npos) << info;
  lumrixtest::run("rm -rf " + dir);
}

}  // namespace
