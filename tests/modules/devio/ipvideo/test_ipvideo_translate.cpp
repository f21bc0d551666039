// The IP video board's codec translator: in a coding row (DV, DNxHR,
// ProRes, AVC-Intra, CineForm) the caller plays and records the row's coded
// frames, the flows carry 4:2:2. Played: ffmpeg's coded frames leave as
// ST 2110 pictures, which ffmpeg reading the sender's SDP receives as
// ffmpeg's own decode of those frames. Recorded: ffmpeg's ST 2110 pictures
// come back as coded frames that ffmpeg decodes as near the source as its
// own coding of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "background.h"
#include "capturecommon.h"
#include "deviocodec.h"
#include "devio.h"
#include "framemem.h"
#include "ipvideo.h"
#include "ipvideostore.h"
#include "kvnetio.h"
#include "rvmsender.h"
#include "skips.h"
#include "st2110loopback.h"
#include "toolrun.h"
#include "v210compare.h"
#include "wholeaccess.h"

using namespace st2110test;
using lumrixtest::psnr10;
using lumrixtest::v210Samples;

namespace {

constexpr int kFrames = 25;

bool portBound(uint16_t port)
{
  char hex[8];
  snprintf(hex, sizeof(hex), ":%04X", port);
  std::ifstream in("/proc/net/udp");
  for (std::string l; std::getline(in, l);)
    if (l.find(hex) != std::string::npos && l.find(hex) < 20) return true;
  return false;
}

struct TranslateRow {
  const char* name;
  uint32_t compression, bits, codecCode;  // the board's row (AvCodecCompression for ProRes)
  const char* encoder;                    // ffmpeg's coding of the source into the caller's frames
  uint32_t codedFourCC;                   // the record's code the row gives
  const char* decoder;                    // ffmpeg's decoder of one recorded frame
  bool fixedSize = false;                 // the coding fixes a frame's size (DV, DNx)
  // The raster (AVC-Intra has none at 576 lines), progressive at 25.
  uint32_t width = 720, height = 576, signalFormat = 0x21A04219u;
};

class IpVideoTranslateTest : public IpVideoStoreTest, public ::testing::WithParamInterface<TranslateRow> {
protected:
  static CKVIPVideo* board(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_IPVIDEO) return nullptr;
    return dynamic_cast<CKVIPVideo*>(h->videoBoards[0]);
  }
  void SetUp() override
  {
    IpVideoStoreTest::SetUp();
    DevioCodecRegister();   // the fixture's empty service table, the translator's as devio loads
    char tmpl[] = "/tmp/ipvideo-translate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override
  {
    if (!m_dir.empty()) lumrixtest::run("rm -rf '" + m_dir + "'");
    IpVideoStoreTest::TearDown();
  }
  std::string m_dir;
};

std::string sizeOf(const TranslateRow& r) { return std::to_string(r.width) + "x" + std::to_string(r.height); }
std::string sourceOf(const TranslateRow& r)
{
  return "-f lavfi -i testsrc2=size=" + sizeOf(r) + ":rate=25 -frames:v " + std::to_string(kFrames);
}

// Play takes any row the translator decodes; record every row it codes.
class IpVideoTranslatePlayTest : public IpVideoTranslateTest {};

TEST_P(IpVideoTranslatePlayTest, PlayedCodedFramesLeaveAsFfmpegsDecodeOfThem)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const TranslateRow& r = GetParam();
  const uint32_t kW = r.width, kH = r.height;
  const std::string mov = m_dir + "/src.mov";
  lumrixtest::run("ffmpeg -nostdin -v error -y " + sourceOf(r) + " -threads 1 -fflags +bitexact " + r.encoder + " '" + mov +
                  "'");
  // The caller's frames, each packet of the coded track as it is stored.
  const std::string packets = lumrixtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size "
                                              "-of csv=p=0 '" + mov + "'") + "\n";
  const std::string file = lumrixtest::slurp(mov);
  std::vector<std::string> frames;
  for (size_t at = 0, end; (end = packets.find('\n', at)) != std::string::npos; at = end + 1) {
    long pos = 0, size = 0;
    // ffprobe writes its own order: size, then pos.
    if (sscanf(packets.c_str() + at, "%ld,%ld", &size, &pos) == 2 && pos >= 0 && size_t(pos + size) <= file.size())
      frames.push_back(file.substr(size_t(pos), size_t(size)));
  }
  ASSERT_EQ(int(frames.size()), kFrames);
  // ffmpeg's decode of the same frames as the flows carry them: 8-bit
  // pictures widened to 10 bits, 10-bit ones as they are.
  const std::string ref = lumrixtest::runBytes(
      r.bits == 10 ? "ffmpeg -nostdin -v error -i '" + mov + "' -c:v v210 -f rawvideo -"
                   : "ffmpeg -nostdin -v error -i '" + mov + "' -pix_fmt uyvy422 -f rawvideo - | ffmpeg -nostdin -v "
                     "error -f rawvideo -pix_fmt uyvy422 -s " + sizeOf(r) + " -i - -c:v v210 -f rawvideo -");
  const uint32_t v210Bytes = CaptureV210LineBytes(kW) * kH;
  ASSERT_EQ(ref.size(), size_t(v210Bytes) * kFrames);
  std::vector<std::vector<uint16_t>> refs, exchanged;
  const bool interlaced = (r.signalFormat & 0x10000000u) != 0;
  for (int f = 0; f < kFrames; ++f) {
    refs.push_back(v210Samples(reinterpret_cast<const uint8_t*>(ref.data()) + size_t(v210Bytes) * f, kW, kH));
    if (!interlaced) continue;
    // An interlaced repeat leaves with its fields exchanged: each line
    // pair's two lines change places (v210Samples' rows: whole words).
    std::vector<uint16_t> x = refs.back();
    const size_t row = size_t(kW) * 2 / 3 * 3;
    for (size_t y = 0; y + 1 < kH && (y + 2) * row <= x.size(); y += 2)
      std::swap_ranges(x.begin() + long(y * row), x.begin() + long((y + 1) * row), x.begin() + long((y + 1) * row));
    exchanged.push_back(std::move(x));
  }

  const auto [vport, aport] = freeUdpPorts();
  sendOn(r.signalFormat, r.bits, vport, aport);
  setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression);
  if (r.codecCode) setDword(KVCFG_XJQ_INTERNAL0, "AvCodecCompression", r.codecCode);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_vid.bmi.compression, r.codedFourCC);
  EXPECT_TRUE(b->m_translate.load());
  MEDIACMD pause;
  initMediaCmd(&pause, 1);
  avSetMode(&h, &pause);
  ASSERT_EQ(b->OpenNetIO(true), 0);
  ASSERT_NE(b->Sender(), nullptr);
  char sdp[4096];
  ASSERT_EQ(kvnetioGetSenderSdp(b->Sender(), 0, sdp, sizeof(sdp)), 0);
  const std::string sdpFile = m_dir + "/v.sdp", got = m_dir + "/got.v210";
  {
    std::ofstream(sdpFile) << sdp;
  }
  const std::string logFile = m_dir + "/v.log";
  // ffmpeg's reader ahead of the machine's other work where that is permitted.
  const std::string prio = system("chrt -f 5 true 2>/dev/null") == 0 ? "chrt -f 5 " : "";
  lumrixtest::Background reader("exec timeout 60 " + prio + "ffmpeg -nostdin -v warning -y -protocol_whitelist file,udp,rtp "
                                "-buffer_size 4194304 -i '" + sdpFile + "' -frames:v " + std::to_string(kFrames * 3) +
                                " -fps_mode passthrough -c:v v210 -f rawvideo '" + got + "' 2>'" + logFile + "'");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(vport); }, std::chrono::seconds(30)));
  int queued = 0;
  std::vector<int32_t> tone(1920 * 2, 0);
  const auto queue = [&] {
    while (queued < kFrames) {
      DFRAME* v = nullptr;
      const std::string& f = frames[size_t(queued)];
      if (avGetPlayFrame(&h, 1, 1, &v, uint32_t(f.size())) != 0 || !v) return;
      memcpy(v->data, f.data(), f.size());
      v->length = uint32_t(f.size());
      v->frameNumber = queued;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << queued;
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(tone.size() * 4)), 0u) << queued;
      memcpy(a->data, tone.data(), tone.size() * 4);
      a->length = uint32_t(tone.size() * 4);
      ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << queued;
      ++queued;
    }
  };
  queue();
  MEDIACMD play;
  initMediaCmd(&play, 2);
  avSetMode(&h, &play);
  ASSERT_TRUE(lumrixtest::waitFor([&] {
    queue();
    return b->m_framesSent.load() >= uint32_t(kFrames);
  }, std::chrono::seconds(60)));
  // The reader stops at its count or when the stream ends.
  reader.waitExit();
  avClose(&h);
  h = nullptr;
  const std::string pictures = lumrixtest::slurp(got);
  ASSERT_GE(pictures.size(), size_t(v210Bytes));
  int missed = 0;
  {
    std::ifstream log(logFile);
    for (std::string l; std::getline(log, l);)
      if (l.find("missed") != std::string::npos || l.find("Missed") != std::string::npos) ++missed;
  }
  // Each picture received up to the last one played is the nearest of
  // ffmpeg's decodes (the sender's idle picture before the first aside), in
  // order, or a repeat of the one before (the sender keeps the rate while
  // the translator is late; interlaced, its fields exchanged); a damaged one
  // only where ffmpeg missed packets.
  // The reader takes three times the pictures played, room for repeats.
  int last = -1, seen = 0, damaged = 0, repeatsExchanged = 0;
  double worst = 99;
  for (size_t at = 0; at + v210Bytes <= pictures.size() && last < kFrames - 1; at += v210Bytes) {
    const auto s = v210Samples(reinterpret_cast<const uint8_t*>(pictures.data()) + at, kW, kH);
    int best = -1;
    double bestDb = 0;
    for (int f = 0; f < kFrames; ++f) {
      const double db = psnr10(s, refs[size_t(f)]);
      if (db > bestDb) bestDb = db, best = f;
    }
    if (bestDb < 30 && last < 0) continue;   // the idle picture
    if (bestDb < 45 && interlaced && last >= 0 && psnr10(s, exchanged[size_t(last)]) >= 45) {
      ++repeatsExchanged;
      continue;
    }
    if (bestDb < 45) {
      ++damaged;
      continue;
    }
    EXPECT_GE(best, last) << "out of order";
    if (best != last) ++seen;
    last = best;
    worst = std::min(worst, bestDb);
  }
  printf("%s: %d of %d pictures received, worst %.1f dB from ffmpeg's decode, %d damaged, %d repeats with the fields "
         "exchanged, ffmpeg missed packets %d times\n",
         r.name, seen, kFrames, worst, damaged, repeatsExchanged, missed);
  EXPECT_EQ(last, kFrames - 1);
  if (damaged || seen < kFrames) {
    EXPECT_GT(missed, 0) << "pictures damaged or lost without ffmpeg missing packets";
    EXPECT_GE(seen * 10, kFrames * 8);
  }
}

// 8-bit PSNR of two pictures of the same size (99 for equal ones).
double psnr8(const uint8_t* a, const uint8_t* b, size_t n)
{
  const double sum = double(lumrixtest::squaredError8(a, b, n));
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

TEST_P(IpVideoTranslateTest, RecordedPicturesAreCodedAsNearTheSourceAsFfmpegsCoding)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const TranslateRow& r = GetParam();
  const uint32_t kUyvy = r.width * r.height * 2;
  const std::string kSource = sourceOf(r);
  const std::string src = lumrixtest::runBytes("ffmpeg -nostdin -v error " + kSource + " -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(src.size(), size_t(kUyvy) * kFrames);
  const auto picture = [&](int f) { return reinterpret_cast<const uint8_t*>(src.data()) + size_t(kUyvy) * f; };
  // ffmpeg's own coding of the source with the row's codec: the bound.
  const std::string ownMov = m_dir + "/own.mov";
  lumrixtest::run("ffmpeg -nostdin -v error -y " + kSource + " -threads 1 " + r.encoder + " '" + ownMov + "'");
  const std::string own = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + ownMov +
                                               "' -pix_fmt uyvy422 -f rawvideo -");
  const long ownFrameBytes = atol(lumrixtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=size "
                                                  "-read_intervals %+#1 -of csv=p=0 '" + ownMov + "'").c_str());
  ASSERT_EQ(own.size(), src.size());
  const std::string ownHeader =
      strcmp(r.decoder, "dnxhd") ? std::string()
                                 : lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + ownMov +
                                                        "' -c:v copy -frames:v 1 -f dnxhd -");
  if (!strcmp(r.decoder, "dnxhd")) {
    ASSERT_GE(ownHeader.size(), size_t(0x2C));
  }
  double ownDb = 99;
  for (int f = 0; f < kFrames; ++f)
    ownDb = std::min(ownDb, psnr8(reinterpret_cast<const uint8_t*>(own.data()) + size_t(kUyvy) * f, picture(f), kUyvy));

  const auto [vport, aport] = freeUdpPorts();
  (void)aport;
  const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.signalFormat);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", r.bits);
  setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression);
  if (r.codecCode) setDword(KVCFG_XJQ_INTERNAL0, "AvCodecCompression", r.codecCode);
  setDword(ip.c_str(), "VideoType", 1);
  setText(ip.c_str(), "ReceiveDestinationIp", "127.0.0.1");
  setDword(ip.c_str(), "ReceiveDestinationPort", vport);
  setDword(ip.c_str(), "ReceiveFlags", 10);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  CKVIPVideo* b = board(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_vid.bmi.compression, r.codedFourCC);
  ASSERT_TRUE(b->m_translate.load());
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return portBound(vport); }, std::chrono::seconds(30)));
  lumrixtest::Background vsend(std::string("exec ffmpeg -nostdin -v error") + kReadRate + " " + kSource +
                               " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                               "?pkt_size=1220' >/dev/null");
  std::vector<std::string> coded;
  int records = 0;
  const auto take = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      coded.emplace_back(reinterpret_cast<const char*>(v->data), v->length);
      ++records;
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
  };
  std::atomic<int> vexit{-2};
  std::thread waiter([&] { vexit = vsend.waitExit(); });
  lumrixtest::waitFor([&] { take(); return vexit != -2; }, std::chrono::seconds(60));
  waiter.join();
  // The translator's last frames: its lists empty and no record for a
  // while (pictures lost on the way never come).
  auto lastRecord = std::chrono::steady_clock::now();
  lumrixtest::waitFor([&] {
    const int before = records;
    take();
    const auto now = std::chrono::steady_clock::now();
    if (records != before) lastRecord = now;
    const bool idle = !b->m_codec || b->m_codec->CountRecFrames() == 0;
    return records >= kFrames || (idle && now - lastRecord > std::chrono::milliseconds(500));
  }, std::chrono::seconds(10));
  take();
  const uint32_t dropped = b->m_codec ? b->m_codec->m_dropped.load() : 0;
  const uint32_t failed = b->m_codec ? b->m_codec->m_failed.load() : 0;
  printf("%s: translator dropped %u, failed %u, received %u, %u waiting\n", r.name, dropped, failed,
         b->m_framesReceived.load(), b->m_codec ? b->m_codec->CountRecFrames() : 0);
  avClose(&h);
  h = nullptr;
  EXPECT_EQ(vexit.load(), 0);
  ASSERT_GT(records, 0);
  // The records are the row's frames: ffmpeg's decoder of the coding
  // decodes each, one file a frame.
  for (int i = 0; i < records; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/rec%05d.bin", i);
    std::ofstream(m_dir + name, std::ios::binary) << coded[size_t(i)];
    // The row's profile: a frame the size of ffmpeg's own coding's.
    if (r.fixedSize) {
      EXPECT_EQ(long(coded[size_t(i)].size()), ownFrameBytes) << "record " << i;
    }
    // DNx: the compression ID of ffmpeg's own coding (its header's word
    // at 0x28: the DNxHD class, or DNxHR's).
    if (!strcmp(r.decoder, "dnxhd") && i < 3) {
      ASSERT_GE(coded[size_t(i)].size(), size_t(0x2C));
      EXPECT_EQ(coded[size_t(i)].substr(0x28, 4), ownHeader.substr(0x28, 4)) << "record " << i;
    }
  }
  if (!strcmp(r.decoder, "dnxhd")) {
    // ffprobe names the recorded frames' profile as that of ffmpeg's own.
    const std::string probe = "ffprobe -v error -show_entries stream=profile -of csv=p=0 ";
    EXPECT_EQ(lumrixtest::run(probe + "-f dnxhd '" + m_dir + "/rec00000.bin'"), lumrixtest::run(probe + "'" + ownMov + "'"));
  }
  const std::string got = lumrixtest::runBytes("ffmpeg -nostdin -v error -f image2 -framerate 25 -c:v " +
                                               std::string(r.decoder) + " -i '" + m_dir +
                                               "/rec%05d.bin' -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(got.size(), size_t(kUyvy) * size_t(records));
  int last = -1, first = -1;
  double worst = 99;
  std::string list;
  for (int i = 0; i < records; ++i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(got.data()) + size_t(kUyvy) * i;
    int best = -1;
    double bestDb = 0;
    for (int f = 0; f < kFrames; ++f) {
      const double db = psnr8(p, picture(f), kUyvy);
      if (db > bestDb) bestDb = db, best = f;
    }
    EXPECT_GT(best, last) << "record " << i << " out of order";
    last = best;
    if (first < 0) first = best;
    list += " " + std::to_string(best);
    worst = std::min(worst, bestDb);
  }
  printf("%s: %d of %d pictures recorded (%s), worst %.1f dB; ffmpeg's own coding %.1f dB\n", r.name, records, kFrames,
         list.c_str(), worst, ownDb);
  // The first pictures may go while the receiver starts; from the first
  // recorded on, at most one (a late datagram on a loaded machine) is lost.
  EXPECT_LE(first, 5);
  EXPECT_GE(records + 1, kFrames - first) << "recorded:" << list;
  EXPECT_GE(worst, ownDb - 3.0);
}

// The rows: 8-bit ones carry yuv2 pictures, 10-bit ones v210. DNx, ProRes
// and AVC-Intra name their coding by AvCodecCompression ('dnrh' DNxHR HQ,
// 'dnrl' LB, 'dnrq' HQX, 'apch' ProRes 422 HQ); AVC-Intra 100 at 720p25, the least
// raster it has.
const TranslateRow kRows[] = {
    {"Dv25", 256, 8, 0, "-c:v dvvideo -pix_fmt yuv420p", 0x35327664u, "dvvideo", true},
    {"Dv50", 512, 8, 0, "-c:v dvvideo -pix_fmt yuv422p", 0x30357664u, "dvvideo", true},
    {"DnxHrLb", 0x8000, 8, 0x646E726Cu, "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", 0x646E726Cu, "dnxhd",
     true},
    {"DnxHrHq", 0x8000, 8, 0x646E7268u, "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", 0x646E7268u, "dnxhd",
     true},
    {"DnxHrHqx", 0x8000, 10, 0x646E7271u, "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le", 0x646E7271u,
     "dnxhd", true},
    // DNxHD by the class the Avid code names at the raster: 36 (1080p25,
    // 36 Mbit/s), 145 as fields (1080i25, 120), 220 (1080p25, 185) and
    // 220x (720p25 at 10 bits, 90). 'AVd3' and 'AV10' are recorded as
    // 'AVd6', at 8 and 10 bits.
    {"DnxHd36", 0x8000, 8, 0x41566430u, "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", 0x41566430u, "dnxhd", true, 1920,
     1080, 0x2380B219u},
    {"DnxHd145Fields", 0x8000, 8, 0x41566435u, "-c:v dnxhd -b:v 120M -flags +ildct -pix_fmt yuv422p", 0x41566435u,
     "dnxhd", true, 1920, 1080, 0x1380B219u},
    {"DnxHd220", 0x8000, 8, 0x41566433u, "-c:v dnxhd -b:v 185M -pix_fmt yuv422p", 0x41566436u, "dnxhd", true, 1920,
     1080, 0x2380B219u},
    {"DnxHd220x", 0x8000, 10, 0x41563130u, "-c:v dnxhd -b:v 90M -pix_fmt yuv422p10le", 0x41566436u, "dnxhd", true,
     1280, 720, 0x22109019u},
    {"ProResHq", 0x20000, 10, 0x61706368u, "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", 0x61706368u,
     "prores"},
    {"AvcIntra100", 0x10000, 10, 0, "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le", 0x61693136u, "h264",
     false, 1280, 720, 0x22109019u},
    {"CineForm", 4096, 10, 0, "-c:v cfhd -pix_fmt yuv422p10le", 0x44484643u, "cfhd"},
};
std::string rowName(const ::testing::TestParamInfo<TranslateRow>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, IpVideoTranslateTest, ::testing::ValuesIn(kRows), rowName);
// Played also as fields: DV25 at 576i25, the raster's own scan.
const TranslateRow kInterlaced{"Dv25Interlaced", 256, 8, 0, "-c:v dvvideo -pix_fmt yuv420p", 0x35327664u, "dvvideo",
                               true, 720, 576, 0x11A04219u};
std::vector<TranslateRow> playRows()
{
  std::vector<TranslateRow> rows;
  for (const TranslateRow& r : kRows) {
#if defined(__SANITIZE_THREAD__)
    // Slowed by the thread checker, a 1080-line translator cannot keep real
    // time (13-17 of 25 pictures leave); its threads are the 720-line rows'.
    if (r.height >= 1080) continue;
#endif
    rows.push_back(r);
  }
  rows.push_back(kInterlaced);
  return rows;
}
INSTANTIATE_TEST_SUITE_P(Rows, IpVideoTranslatePlayTest, ::testing::ValuesIn(playRows()), rowName);

}  // namespace
