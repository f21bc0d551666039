// The timecode, decoder configuration and sound alarms of a live source as
// the host and the session show them: ffmpeg-made H.264 and HEVC streams
// whose pictures carry SEI timecode (written into the encoder's output by
// the test, since ffmpeg writes none) are sent over loopback into kvx_wexl;
// each picture's timecode must be the one ffprobe reads for it, a stream
// without one the time of day counted on; the avcC and hvcC records the
// ones ffmpeg's mp4 muxer writes for the same stream; the level-spike alarm
// there exactly when ffmpeg measures the sound's peak above its limit.
#include <math.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>

#include "background.h"
#include "hevcps.h"
#include "opened.h"
#include "tcconv.h"
#include "toolrun.h"
#include "tsrordinary.h"
#include "udpsender.h"
#include "wexlsession.h"

namespace {

using tsrord::Ffmpeg;

using Sender = lumrixtest::Background;
using wexltest::Opened;

std::string SendTs(const std::string& ts, int port)
{
  return "exec " + Ffmpeg("-re -i '" + ts + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" + std::to_string(port) +
                          "?pkt_size=1316'") + " >/dev/null 2>&1";
}

// Bits written most significant first; the SEI payload's closing 1 and
// zeros, emulation prevention, the NAL's trailing bits.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t used = 0;
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
  }
  std::vector<uint8_t> payload()
  {
    put(1, 1);
    while (used % 8) put(0, 1);
    return bytes;
  }
};

std::vector<uint8_t> SeiNal(bool hevc, uint8_t type, const std::vector<uint8_t>& payload)
{
  std::vector<uint8_t> body = {type, uint8_t(payload.size())};
  body.insert(body.end(), payload.begin(), payload.end());
  body.push_back(0x80);
  std::vector<uint8_t> nal = {0, 0, 0, 1};
  if (hevc) nal.insert(nal.end(), {39 << 1, 1});
  else nal.push_back(6);
  int zeros = 0;
  for (uint8_t b : body) {
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// The time stamp of picture k: 10:00:00:00 + k at 25 frames a second.
void Stamp(uint32_t k, uint32_t* h, uint32_t* m, uint32_t* s, uint32_t* f)
{
  const uint32_t t = 10 * 3600 * 25 + k;
  *f = t % 25;
  *s = t / 25 % 60;
  *m = t / 1500 % 60;
  *h = t / 90000;
}

// H.264: each picture timing message of x264 (pic_struct only) replaced by
// one with a clock time stamp; HEVC: a time code message put behind each
// access unit delimiter. Pictures counted in decoding order.
std::vector<uint8_t> WithTimecode(const std::vector<uint8_t>& es, bool hevc)
{
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i + 3);
  std::vector<uint8_t> out;
  uint32_t k = 0;
  for (size_t n = 0; n < starts.size(); ++n) {
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : es.size();
    while (end > starts[n] && es[end - 1] == 0) --end;
    const uint8_t* nal = es.data() + starts[n];
    const size_t size = end - starts[n];
    uint32_t h, m, s, f;
    if (!hevc && (nal[0] & 0x1F) == 6 && size > 2 && nal[1] == 1) {
      Stamp(k++, &h, &m, &s, &f);
      BitWriter w;
      w.put(0, 4);   // pic_struct: a frame
      w.put(1, 1);   // clock_timestamp_flag
      w.put(0, 2);   // ct_type
      w.put(0, 1);   // nuit_field_based_flag
      w.put(0, 5);   // counting_type
      w.put(1, 1);   // full_timestamp_flag
      w.put(0, 2);   // discontinuity, cnt_dropped
      w.put(f, 8);
      w.put(s, 6);
      w.put(m, 6);
      w.put(h, 5);
      w.put(0, 24);  // time_offset (no HRD: 24 bits)
      const std::vector<uint8_t> sei = SeiNal(false, 1, w.payload());
      out.insert(out.end(), sei.begin(), sei.end());
      continue;
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal, nal + size);
    if (hevc && ((nal[0] >> 1) & 0x3F) == 35) {
      Stamp(k++, &h, &m, &s, &f);
      BitWriter w;
      w.put(1, 2);   // num_clock_ts
      w.put(1, 1);   // clock_timestamp_flag
      w.put(0, 1);   // units_field_based_flag
      w.put(0, 5);   // counting_type
      w.put(1, 1);   // full_timestamp_flag
      w.put(0, 2);   // discontinuity, cnt_dropped
      w.put(f, 9);
      w.put(s, 6);
      w.put(m, 6);
      w.put(h, 5);
      w.put(0, 5);   // time_offset_length
      const std::vector<uint8_t> sei = SeiNal(true, 136, w.payload());
      out.insert(out.end(), sei.begin(), sei.end());
    }
  }
  return out;
}

struct Coding {
  const char* name;
  const char* encoder;   // ffmpeg's options
  const char* raw;       // elementary stream format
  bool hevc;
};

void PrintTo(const Coding& c, std::ostream* os) { *os << c.name; }

const Coding kH264 = {"h264", "-c:v libx264 -preset veryfast -g 25 -bf 2 -x264-params pic-struct=1", "h264", false};
const Coding kHevc = {"hevc",
                      "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:bframes=2:aud=1", "hevc",
                      true};

// A transport stream of the coding (timecode written in when asked).
std::string MakeTs(const pt::TempDir& dir, const Coding& c, bool timecode, const std::string& tag)
{
  const std::string es = dir.file(tag + "." + c.raw), mp4 = dir.file(tag + ".mp4"), ts = dir.file(tag + ".ts");
  if (pt::run(Ffmpeg(tsrord::Source(8) + " -pix_fmt yuv420p " + c.encoder + " -f " + c.raw + " '" + es + "'")) != 0)
    return "";
  if (timecode) {
    const std::vector<uint8_t> with = WithTimecode(pt::readFile(es), c.hevc);
    if (!pt::writeFile(es, with.data(), with.size())) return "";
  }
  // Through mp4: a raw stream with B-pictures has no times the TS muxer takes.
  if (pt::run(Ffmpeg("-f " + std::string(c.raw) + " -framerate 25 -i '" + es + "' -c copy '" + mp4 + "'")) != 0 ||
      pt::run(Ffmpeg("-i '" + mp4 + "' -c copy -f mpegts '" + ts + "'")) != 0)
    return "";
  return ts;
}

struct Picture {
  std::string md5;
  uint32_t tc1 = 0, ms = 0;
};


// Coded pictures read through the host until `n` came.
std::vector<Picture> ReadPictures(MFHANDLE* h, size_t n)
{
  std::vector<Picture> got;
  lumrixtest::waitFor(
      [&] {
        for (int k = 0; k < 100 && got.size() < n; ++k) {
          const uint32_t size = mfReadFrame(h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
          pt::RawFrame v(size ? size : 1);
          v.rec.length = 0;
          if (mfReadFrame(h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr) != 0 || !v.rec.length) break;
          got.push_back({tsrord::Canonical(v.buf.data(), v.rec.length), v.rec.tc1, v.rec.ms});
        }
        return got.size() >= n;
      },
      std::chrono::seconds(40));
  return got;
}

std::string Hex(const std::vector<uint8_t>& b)
{
  std::string s;
  char x[4];
  for (uint8_t c : b) {
    snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

// An hvcC box with each array's units kept once (trailing zeros dropped).
std::vector<uint8_t> DistinctSets(const std::vector<uint8_t>& box)
{
  constexpr size_t kFixed = 8 + 22;
  if (box.size() <= kFixed) return box;
  std::vector<uint8_t> out(box.begin(), box.begin() + kFixed + 1);
  size_t at = kFixed + 1;
  for (uint32_t a = 0; a < box[kFixed] && at + 3 <= box.size(); ++a) {
    const uint8_t type = box[at];
    const uint32_t n = uint32_t(box[at + 1]) << 8 | box[at + 2];
    at += 3;
    std::vector<std::vector<uint8_t>> units;
    for (uint32_t i = 0; i < n && at + 2 <= box.size(); ++i) {
      const size_t len = size_t(box[at]) << 8 | box[at + 1];
      std::vector<uint8_t> u(box.begin() + ptrdiff_t(at + 2), box.begin() + ptrdiff_t(std::min(box.size(), at + 2 + len)));
      while (!u.empty() && u.back() == 0) u.pop_back();
      if (std::find(units.begin(), units.end(), u) == units.end()) units.push_back(u);
      at += 2 + len;
    }
    out.insert(out.end(), {type, uint8_t(units.size() >> 8), uint8_t(units.size())});
    for (const auto& u : units) {
      out.insert(out.end(), {uint8_t(u.size() >> 8), uint8_t(u.size())});
      out.insert(out.end(), u.begin(), u.end());
    }
  }
  const uint32_t size = uint32_t(out.size());
  out[0] = uint8_t(size >> 24), out[1] = uint8_t(size >> 16), out[2] = uint8_t(size >> 8), out[3] = uint8_t(size);
  return out;
}

uint32_t Frames25(const std::string& text)
{
  return tcconvTextToFrames(text.c_str(), TCCONV_TYPE_25 | TCCONV_FMT_TEXT, nullptr);
}

class WexlTimecode : public ::testing::TestWithParam<Coding> {
protected:
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  }
  pt::TempDir m_dir;
};

// Each picture read carries in tc1 the timecode ffprobe reads from the
// same picture's SEI (pictures found by their bytes among ffmpeg's packets,
// those by their time among ffprobe's frames).
TEST_P(WexlTimecode, PicturesCarryTheSeiTimecodeFfprobeReads)
{
  const Coding& c = GetParam();
  const std::string ts = MakeTs(m_dir, c, true, "tc");
  ASSERT_FALSE(ts.empty()) << "ffmpeg could not make the stream";
  const std::vector<std::string> stored = tsrord::Probe(ts, false).stored;
  std::vector<std::string> packetPts;
  for (const std::string& l : tsrord::Split(
           pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + ts + "'"), '\n'))
    if (!l.empty()) packetPts.push_back(tsrord::Split(l, ',')[0]);
  std::map<std::string, std::string> tcOfPts;
  for (const std::string& l : tsrord::Split(
           pt::runText("ffprobe -v error -select_streams v:0 -show_entries frame=pts:frame_tags=timecode -of csv=p=0 '" +
                       ts + "'"),
           '\n')) {
    const auto f = tsrord::Split(l, ',');
    if (f.size() >= 2 && !f[1].empty()) tcOfPts[f[0]] = f[1];
  }
  ASSERT_EQ(stored.size(), packetPts.size());
  ASSERT_GT(tcOfPts.size(), 100u) << "ffprobe reads no timecode from the stream";

  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  Sender sender(SendTs(ts, port));
  const std::vector<Picture> got = ReadPictures(&f.h, 60);
  ASSERT_GE(got.size(), 60u);
  size_t compared = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const auto at = std::find(stored.begin(), stored.end(), got[i].md5);
    ASSERT_NE(at, stored.end()) << "picture " << i << " is none of ffmpeg's";
    const std::string& pts = packetPts[size_t(at - stored.begin())];
    ASSERT_TRUE(tcOfPts.count(pts)) << "ffprobe has no frame at " << pts;
    EXPECT_EQ(got[i].tc1, Frames25(tcOfPts[pts])) << "picture " << i << " (ffprobe: " << tcOfPts[pts] << ")";
    ++compared;
  }
  EXPECT_EQ(compared, got.size());
}

// Decoded pictures come out in display order: each still carries its own
// SEI timecode (ffprobe's frames in display order beside ffmpeg's decode).
TEST_P(WexlTimecode, DecodedPicturesCarryTheirOwnTimecode)
{
  const Coding& c = GetParam();
  const std::string ts = MakeTs(m_dir, c, true, "dec");
  ASSERT_FALSE(ts.empty());
  const std::vector<std::string> decoded = tsrord::Probe(ts, true).decoded;
  std::vector<uint32_t> tcs;
  for (const std::string& l : tsrord::Split(
           pt::runText("ffprobe -v error -select_streams v:0 -show_entries frame=pts:frame_tags=timecode -of csv=p=0 '" +
                       ts + "'"),
           '\n')) {
    const auto f = tsrord::Split(l, ',');
    if (!l.empty()) tcs.push_back(f.size() >= 2 ? Frames25(f[1]) : wexl::kNoTimecode);
  }
  ASSERT_EQ(decoded.size(), tcs.size());
  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  Sender sender(SendTs(ts, port));
  size_t compared = 0;
  int32_t lastNumber = -1;
  lumrixtest::waitFor(
      [&] {
        const uint32_t bytes = mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
        if (bytes == 0 || bytes == 0xFFFFFFFFu) return false;
        pt::RawFrame r(bytes);
        r.rec.length = 0;
        if (mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0) != 0 || r.rec.length != bytes ||
            r.rec.frameNumber == lastNumber)
          return false;
        lastNumber = r.rec.frameNumber;
        const auto at = std::find(decoded.begin(), decoded.end(), vmd5::Hex(r.buf.data(), bytes));
        EXPECT_NE(at, decoded.end()) << "a picture that is none of ffmpeg's";
        if (at == decoded.end()) return true;
        EXPECT_EQ(r.rec.tc1, tcs[size_t(at - decoded.begin())]) << "picture " << (at - decoded.begin());
        return ++compared >= 50;
      },
      std::chrono::seconds(40));
  EXPECT_GE(compared, 50u);
}

// A stream without timecode: the first picture's is the time of day it
// came at (read a little later), the next ones count on by one.
TEST_P(WexlTimecode, WithoutTimecodeThePicturesCountOnFromTheTimeOfDay)
{
  const Coding& c = GetParam();
  const std::string ts = MakeTs(m_dir, c, false, "plain");
  ASSERT_FALSE(ts.empty());
  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  Sender sender(SendTs(ts, port));
  const std::vector<Picture> got = ReadPictures(&f.h, 40);
  ASSERT_GE(got.size(), 40u);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm lt;
  localtime_r(&now.tv_sec, &lt);
  const int64_t clock = (int64_t(lt.tm_hour) * 3600 + lt.tm_min * 60 + lt.tm_sec) * 25 + now.tv_nsec / 40000000;
  // The last picture came before this reading of the clock, and not long
  // before (a stream of 25 pictures a second; a slow machine reads late).
  const int64_t last = int64_t(got.back().tc1);
  EXPECT_LE(last, clock + 1);
  EXPECT_GE(last, clock - 25 * 10);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].tc1, got[i - 1].tc1 + 1) << "picture " << i;
}

// The configuration box behind the video record's bitmap header is the one
// ffmpeg's mp4 muxer writes for the same stream.
TEST_P(WexlTimecode, ConfigurationRecordIsTheMp4Muxers)
{
  const Coding& c = GetParam();
  const std::string ts = MakeTs(m_dir, c, false, "cfg");
  ASSERT_FALSE(ts.empty());
  const std::string mp4 = m_dir.file("cfg_copy.mp4");
  ASSERT_EQ(pt::run(Ffmpeg("-i '" + ts + "' -map 0:v -c copy '" + mp4 + "'")), 0);
  const std::vector<uint8_t> file = pt::readFile(mp4);
  const char* type = c.hevc ? "hvcC" : "avcC";
  const auto at = std::search(file.begin(), file.end(), type, type + 4);
  ASSERT_NE(at, file.end());
  ASSERT_GE(at - file.begin(), 4);
  const uint8_t* box = &*at - 4;
  const uint32_t boxSize = uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | box[3];
  ASSERT_LE(size_t(box - file.data()) + boxSize, file.size());
  std::vector<uint8_t> want(box, box + boxSize);
  // ffmpeg keeps the encoder's SEI beside the parameter sets, and each set
  // as often as the stream repeated it; the record holds each set once.
  if (c.hevc) want = DistinctSets(hevcps::ConfigParameterSets(want.data(), uint32_t(want.size())));

  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  Sender sender(SendTs(ts, port));
  ASSERT_GE(ReadPictures(&f.h, 5).size(), 5u);
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, &vid, nullptr, nullptr), 0u);
  ASSERT_GT(vid.bmi.size, 40u) << "no configuration box in the record";
  ASSERT_LE(vid.bmi.size - 40, sizeof vid.palette);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(vid.palette);
  std::vector<uint8_t> got(p, p + (vid.bmi.size - 40));
  EXPECT_EQ(Hex(got), Hex(want));
}

INSTANTIATE_TEST_SUITE_P(Codings, WexlTimecode, ::testing::Values(kH264, kHevc),
                         [](const auto& info) { return std::string(info.param.name); });

// The level-spike alarm of a session fed a sine: there exactly when
// ffmpeg's measure of the decoded sound's peak lies above 0xC000 of full
// scale (-2.5 dBFS); the levels the session keeps are ffmpeg's peak; the
// new video and audio PIDs are alarms too.
TEST(WexlAlarms, LevelSpikeAlarmFollowsFfmpegsPeak)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  struct Row {
    const char* name;
    double amplitude;
  } rows[] = {{"quiet", 0.25}, {"loud", 0.95}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string ts = dir.file(std::string(r.name) + ".ts");
    std::ostringstream make;
    make << tsrord::Source(6) << " -f lavfi -i 'aevalsrc=" << r.amplitude
         << "*sin(2*PI*440*t)|" << r.amplitude << "*sin(2*PI*440*t):s=48000' -t 6 -map 0:v -map 1:a -pix_fmt yuv420p "
         << "-c:v libx264 -preset veryfast -g 25 -c:a aac -b:a 192k -f mpegts '" << ts << "'";
    ASSERT_EQ(pt::run(Ffmpeg(make.str())), 0);
    const std::string probe = pt::runText("(ffmpeg -nostdin -i '" + ts + "' -map 0:a -af volumedetect -f null - 2>&1)");
    const size_t mv = probe.find("max_volume:");
    ASSERT_NE(mv, std::string::npos) << probe;
    const double maxDb = atof(probe.c_str() + mv + 11);
    const bool spike = maxDb > 20 * log10(double(0xC000) / 65535.0);

    const int port = lumrixtest::freeLoopbackUdpPort();
    std::unique_ptr<wexl::WexlTransportReader> s(
        wexl::WexlTransportReader::createNew(("udp://127.0.0.1:" + std::to_string(port)).c_str()));
    ASSERT_NE(s, nullptr);
    Sender sender(SendTs(ts, port));
    ASSERT_TRUE(lumrixtest::waitFor([&] { return s->Counters().audioUnits > 10; }, std::chrono::seconds(30)));
    bool spiked = false, newVideo = false, newAudio = false;
    for (const wexl::Alarm& a : s->Alarms()) {
      spiked |= a.kind == 1 && a.text == "Audio Level Spike";
      newVideo |= a.kind == 0 && a.text == "New Video Pid Detected:value=" + std::to_string(s->VideoPid());
      newAudio |= a.kind == 0 && a.text == "New Audio Pid Detected:value=" + std::to_string(s->AudioPid());
    }
    EXPECT_EQ(spiked, spike) << "ffmpeg's peak " << maxDb << " dB";
    EXPECT_TRUE(newVideo);
    EXPECT_TRUE(newAudio);
    // The peak of the last unit on the 0..65535 scale against ffmpeg's.
    const wexl::AudioLevels l = s->Levels();
    const double peakDb = 20 * log10(std::max<double>(1, l.peak[0]) / 65535.0);
    EXPECT_NEAR(peakDb, maxDb, 0.5);
  }
}

}  // namespace
