// The status scope as the application uses it: a slot of type 12 with its
// rectangle, frames from the board's feed; each frame's analysis is
// compared with ffmpeg's signalstats of the same picture, and its events
// with the limits the store holds.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "devioloudness.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvqc.h"
#include "kvvideo.h"
#include "scopetest.h"
#include "tcconv.h"

using namespace scopetest;

namespace {

class ScopeStatus : public FfmpegScopeTest {
protected:
  // The signalstats values a metadata=print file holds: name -> value
  // (empty when the file cannot be read).
  static std::map<std::string, double> readStats(const std::string& file)
  {
    std::map<std::string, double> m;
    FILE* f = fopen(file.c_str(), "r");
    if (!f) return m;
    char line[256];
    while (fgets(line, sizeof(line), f)) {
      char name[64];
      double v;
      if (sscanf(line, "lavfi.signalstats.%63[A-Z]=%lf", name, &v) == 2) m[name] = v;
    }
    fclose(f);
    return m;
  }
  // signalstats of a raw UYVY picture: name -> value.
  std::map<std::string, double> signalstats(const std::string& raw, int w, int h)
  {
    const std::string out = path("stats.txt");
    ff("-f rawvideo -pix_fmt uyvy422 -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + raw +
       " -vf signalstats=stat=brng+vrep,metadata=print:file=" + out + " -f null -");
    return readStats(out);
  }
  // One frame of an ffmpeg source (a lavfi graph, or "-i file") as raw
  // UYVY, kept in `raw`.
  Bytes uyvyOf(const std::string& input, const std::string& raw)
  {
    ff(input + " -frames:v 1 -pix_fmt uyvy422 -f rawvideo " + raw);
    return readAll(raw);
  }
  int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
};

// The events of the log since it was cleared: key -> timecodes.
std::multimap<std::string, std::string> events()
{
  std::multimap<std::string, std::string> out;
  for (int32_t back = 0;; ++back) {
    char text[KV_ERRLOG_TEXT_MAX + 1] = "";
    if (ErrLogGet(back, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text) != 0) break;
    const std::string t = text;
    const size_t a = t.find('\t'), z = t.rfind('\t');
    if (a == std::string::npos || z == a) continue;
    out.emplace(t.substr(0, a), t.substr(z + 1));
  }
  return out;
}

// Hands one picture with timecode `tc` to the status slot (slot 2) and
// waits until the slot took it and drew its statistics picture.
bool feedStatus(CWaveVector& e, const Bytes& px, uint32_t tc)
{
  ScopeSlot& s = e.m_slots[2];
  const uint32_t taken = s.framesTaken;
  e.m_newPicture = 0;
  DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
  f->frameNumber = int32_t(tc);
  f->tc2 = tc;
  g_devioMonitorServices.scopeAddVideo(&e, f);
  freeFrame(f);
  return waitFor(e, [&] { return s.framesTaken != taken && e.m_newPicture.load() != 0; });
}

// One picture through a status slot of an engine; the keys of the events
// it wrote.
std::multiset<std::string> statusEvents(CWaveVector& e, const Bytes& px, uint32_t tc)
{
  ErrLogSetMode(2, nullptr);
  std::multiset<std::string> keys;
  if (!feedStatus(e, px, tc)) return keys;
  e.StopThread();
  for (const auto& k : events()) keys.insert(k.first);
  return keys;
}

// A status slot (slot 2, type 12, 400 x 300) on the engine, its analysis
// at `quality` % when given, and the scopes on.
void startStatusSlot(CWaveVector& e, XJQVIDEO& v, uint32_t quality = 0)
{
  e.SetVideoInfo(&v);
  Cmd t = item(15, 64007, 2, 0x40 | 0x20, 12);
  t->videoMask = 0;
  t->audioMask = (400u << 16) | 300u;
  g_devioModeHooks.scopeSetMode(&e, nullptr, t.c());
  if (quality) {
    Cmd q = item(15, 64011, 2, 0x40, quality);
    g_devioModeHooks.scopeSetMode(&e, nullptr, q.c());
  }
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  g_devioModeHooks.scopeSetMode(&e, nullptr, on.c());
}

// The engine's newest quality record; false when it has none.
bool qualityOf(CWaveVector& e, KVQCRECORD* r)
{
  std::lock_guard<std::mutex> g(e.m_qualityLock);
  if (!e.m_quality) return false;
  *r = *e.m_quality;
  return true;
}

// Whether the log holds an event of `key` at the timecode of frame `tc`.
bool hasEventAt(const std::multimap<std::string, std::string>& log, const char* key, uint32_t tc)
{
  char text[15] = "";
  tcconvFramesToText(tc, 0x30104, text);
  const auto range = log.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == text) return true;
  return false;
}

// A record's levels beside signalstats': Y, U and V on the `levels` scale
// (256 for 8-bit pictures, 1024 for 10-bit) within 1, the saturation on
// `sat` times the 8-bit scale within `sat`.
void expectSignalstatsLevels(const KVQCRECORD& r, const std::map<std::string, double>& want, double levels, double sat)
{
  const struct {
    const char* name;
    double ours, tolerance;
  } fields[] = {{"YMIN", levels * r.yMin, 1},    {"YAVG", levels * r.yAvg, 1},
                {"YMAX", levels * r.yMax, 1},    {"UMIN", levels * r.uMin, 1},
                {"UAVG", levels * r.uAvg, 1},    {"UMAX", levels * r.uMax, 1},
                {"VMIN", levels * r.vMin, 1},    {"VAVG", levels * r.vAvg, 1},
                {"VMAX", levels * r.vMax, 1},    {"SATMAX", sat * r.satMax, sat},
                {"SATAVG", sat * 256 * r.satAvg, sat}};
  for (const auto& fl : fields) {
    ASSERT_EQ(want.count(fl.name), 1u) << fl.name;
    EXPECT_NEAR(fl.ours, want.at(fl.name), fl.tolerance) << fl.name;
  }
}

TEST_F(ScopeStatus, AnalysisIsSignalstatsAndEventsFollowTheLimits)
{
  const int W = 320, H = 240;
  // In-gamut and out-of-gamut pictures whose levels ffmpeg knows: the geq
  // one has luma 250 in its left 40 columns (12.5 % above gamut) and Cb 250
  // in its top 20 rows.
  const struct {
    const char* name;
    std::string source;
    uint32_t tc;
    bool lumaOver;
  } pictures[] = {
      {"testsrc2", "testsrc2=size=320x240", 100, false},
      {"out of gamut",
       "testsrc2=size=320x240,format=yuv422p,geq=lum='if(lt(X,40),250,lum(X,Y))':cb='if(lt(Y,20),250,cb(X,Y))':cr='cr(X,Y)'",
       101, true},
      {"75 % bars", "pal75bars=size=320x240", 102, false},
  };
  setString("XJQ\\Advanced\\Limits\\GamutOver", "Max", "1.0");
  setDword("XJQ\\Advanced\\Limits\\GamutOver", "Enabled", 1);
  setString("XJQ\\Advanced\\Limits\\BroadcastIllegal", "BroadcastIllegal", "3.0");
  setDword("XJQ\\Advanced\\Limits\\BroadcastIllegal", "Enabled", 1);
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
  startStatusSlot(e, v, 100);
  ErrLogSetMode(2, nullptr);
  std::map<uint32_t, bool> illegal; // by timecode: signalstats' share above the 3 % limit
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    const std::string raw = path("status.uyvy");
    const Bytes px = uyvyOf("-f lavfi -i \"" + p.source + "\"", raw);
    ASSERT_EQ(px.size(), size_t(W) * H * 2);
    ASSERT_TRUE(feedStatus(e, px, p.tc));
    KVQCRECORD r;
    ASSERT_TRUE(qualityOf(e, &r));
    const auto want = signalstats(raw, W, H);
    ASSERT_FALSE(want.empty());
    ASSERT_NO_FATAL_FAILURE(expectSignalstatsLevels(r, want, 256, 1));
    EXPECT_NEAR(r.illegalPercent, 100 * want.at("BRNG"), 0.01);
    illegal[p.tc] = 100 * want.at("BRNG") > 3.0;
    EXPECT_EQ(r.width, uint32_t(W));
    EXPECT_EQ(r.height, uint32_t(H));
    EXPECT_EQ(r.quality, 100u);
    EXPECT_EQ(r.select, 1);
    EXPECT_EQ(r.lineCount, uint32_t(H));
  }
  {
    std::lock_guard<std::mutex> g(e.m_qualityLock);
    EXPECT_NE(e.m_qualityThreads, nullptr) << "the slot analyses on the threaded handle";
  }
  e.StopThread();
  // Each picture's events carry its timecode.
  const auto log = events();
  for (const auto& p : pictures) {
    auto has = [&](const char* key) { return hasEventAt(log, key, p.tc); };
    EXPECT_EQ(has("LumaGamutOver"), p.lumaOver) << p.name;
    EXPECT_EQ(has("BroadcastIllegal"), illegal[p.tc]) << p.name;
    EXPECT_FALSE(has("LumaGamutUnder")) << p.name << ": switched off";
  }
  // The statistics picture shows text.
  std::vector<uint8_t> pic(400 * 300 * 4);
  uint32_t pw = 0, ph = 0;
  ASSERT_EQ(e.CopyNewestPicture(2, pic.data(), pic.size(), &pw, &ph), 0);
  EXPECT_EQ(pw, 400u);
  EXPECT_EQ(ph, 300u);
  size_t lit = 0;
  for (size_t i = 0; i < pic.size(); i += 4) lit += pic[i + 1] > 100;
  EXPECT_GT(lit, 500u);
}

TEST_F(ScopeStatus, RepeatedLinesTrackVrepOfRowDoubledPictures)
{
  // A picture without repeated lines, then the same made of 2 and 4 high
  // rows: the repeated-line count and signalstats' VREP both rise, and the
  // repetition event (limit 50 lines) comes with the frames past it.
  const int W = 320, H = 240;
  const struct {
    const char* name;
    std::string source;
    uint32_t tc;
  } pictures[] = {
      {"plain", "mandelbrot=size=320x240", 200},
      {"rows doubled", "mandelbrot=size=320x120,scale=320:240:flags=neighbor", 201},
      {"rows four high", "mandelbrot=size=320x60,scale=320:240:flags=neighbor", 202},
  };
  setString("XJQ\\Advanced\\Limits\\VerticalLineRepetition", "Lines", "50");
  setDword("XJQ\\Advanced\\Limits\\VerticalLineRepetition", "Enabled", 1);
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
  startStatusSlot(e, v);
  ErrLogSetMode(2, nullptr);
  double lastOurs = -1, lastVrep = -1;
  std::map<uint32_t, bool> past;
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    const std::string raw = path("rows.uyvy");
    const Bytes px = uyvyOf("-f lavfi -i \"" + p.source + "\"", raw);
    ASSERT_EQ(px.size(), size_t(W) * H * 2);
    ASSERT_TRUE(feedStatus(e, px, p.tc));
    KVQCRECORD r;
    ASSERT_TRUE(qualityOf(e, &r));
    const auto want = signalstats(raw, W, H);
    ASSERT_EQ(want.count("VREP"), 1u);
    const double vrep = want.at("VREP");
    EXPECT_GT(r.repeatedLines, lastOurs);
    EXPECT_GT(vrep, lastVrep);
    EXPECT_EQ(r.repeatedLines > 0, vrep > 0);
    lastOurs = r.repeatedLines;
    lastVrep = vrep;
    past[p.tc] = r.repeatedLines > 50;
  }
  e.StopThread();
  const auto log = events();
  for (const auto& p : pictures) EXPECT_EQ(hasEventAt(log, "VerticalLineRepetition", p.tc), past[p.tc]) << p.name;
  EXPECT_FALSE(past[200]);
  EXPECT_TRUE(past[202]);
}

} // namespace

namespace {

// The events one record gives: switched-off limits stay quiet, the RGB
// checks need valid RGB results, and their thresholds are strict.
TEST_F(ScopeStatus, EventsOfOneRecord)
{
  CWaveVector e(nullptr);
  g_wvLimits[WV_LIMIT_GAMUT_OVER].on = 0;
  g_wvLimits[WV_LIMIT_GAMUT_UNDER].on = 1;
  g_wvLimits[WV_LIMIT_GAMUT_UNDER].limit = 1.0;
  auto keys = [&](const KVQCRECORD& r) {
    ErrLogSetMode(2, nullptr);
    e.ReportQualityEvents(&r, nullptr);
    std::string all;
    for (const auto& k : events()) all += k.first + " ";
    return all;
  };
  KVQCRECORD r{};
  r.rMin = 0.0197, r.gMin = 0.5, r.bMin = 0.5, r.rMax = r.gMax = r.bMax = 0.5;
  r.yOver = 0.5;    // over its limit, but switched off
  r.yUnder = 0.012; // 1.2 % > 1 %
  EXPECT_EQ(keys(r), "LumaGamutUnder ");
  r.rMin = 0.0196;
  EXPECT_EQ(keys(r), "LumaGamutUnder RedMinGamut "); // by key
  r.rgbInvalid = 1;
  EXPECT_EQ(keys(r), "LumaGamutUnder ");
  EXPECT_EQ(e.ReportQualityEvents(nullptr, nullptr), -1);
  g_wvLimits[WV_LIMIT_GAMUT_UNDER].on = 0;
}

} // namespace

namespace {

// Type 30: the Y, U and V bars span ffmpeg's signalstats minimum to
// maximum on the columns of the range record of the same picture size.
TEST_F(ScopeStatus, RangeBarsSpanSignalstatsLevels)
{
  const int W = 320, H = 240, PW = 640, PH = 480;
  const std::string raw = path("bars.uyvy");
  const Bytes px = uyvyOf("-f lavfi -i pal75bars=size=320x240", raw);
  ASSERT_EQ(px.size(), size_t(W) * H * 2);
  const auto want = signalstats(raw, W, H);
  ASSERT_FALSE(want.empty());
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
  e.SetVideoInfo(&v);
  Cmd t = item(15, 64007, 1, 0x40 | 0x20, 30);
  t->audioMask = uint32_t(PW) << 16 | uint32_t(PH);
  send(e, t);
  Cmd rq(sizeof(RangeGraticule));
  rq->command = 14;
  rq->item = 64019;
  rq->value = 1;
  rq->start = PW;
  rq->end = PH;
  ASSERT_EQ(send(e, rq), 30);
  RangeGraticule g;
  memcpy(&g, rq->data, sizeof(g));
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  send(e, on);
  DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
  g_devioMonitorServices.scopeAddVideo(&e, f);
  freeFrame(f);
  ASSERT_TRUE(waitFor(e, [&] { return e.PublishedCount(1) > 0; }));
  e.StopThread();
  std::vector<uint8_t> pic(size_t(PW) * PH * 4);
  uint32_t pw = 0, ph = 0;
  ASSERT_EQ(e.CopyNewestPicture(1, pic.data(), pic.size(), &pw, &ph), 0);
  ASSERT_EQ(pw, uint32_t(PW));
  const char* names[3][2] = {{"YMIN", "YMAX"}, {"UMIN", "UMAX"}, {"VMIN", "VMAX"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i][0]);
    const int x = int(g.area.left + i * g.pitch + g.barWidth / 2.0);
    int first = -1, last = -1;
    for (int y = 0; y < PH; ++y)
      if (pic[(size_t(y) * PW + x) * 4 + 1] > 200) {
        if (first < 0) first = y;
        last = y;
      }
    const double top = (1 - want.at(names[i][1]) / 256) * g.scaleHeight + g.area.top;
    const double bottom = (1 - want.at(names[i][0]) / 256) * g.scaleHeight + g.area.top;
    EXPECT_NEAR(first, top, 1.5);
    EXPECT_NEAR(last + 1, bottom, 1.5);
  }
}

} // namespace

namespace {

// A 10-bit v210 picture with out-of-gamut luma and chroma: the levels on
// the 10-bit scale, the saturation on the 8-bit one, beside signalstats.
TEST_F(ScopeStatus, TenBitAnalysisIsSignalstats)
{
  const int W = 384, H = 240, pitch = 1024;
  const std::string raw = path("gamut.v210"), stats = path("stats10.txt");
  ff("-f lavfi -i \"testsrc2=size=384x240,format=yuv422p10le,geq=lum='if(lt(X,40),1000,lum(X,Y))':"
     "cb='if(lt(Y,20),1000,cb(X,Y))':cr='cr(X,Y)'\" -frames:v 1 -c:v v210 -f rawvideo " + raw);
  const Bytes px = readAll(raw);
  ASSERT_EQ(px.size(), size_t(pitch) * H);
  ff("-f v210 -s 384x240 -i " + raw + " -vf signalstats=stat=brng+vrep,metadata=print:file=" + stats + " -f null -");
  const std::map<std::string, double> want = readStats(stats);
  ASSERT_FALSE(want.empty());
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x30313276u, 20, pitch);
  e.SetVideoInfo(&v);
  Cmd t = item(15, 64007, 0, 0x40 | 0x20, 30);
  t->audioMask = (320u << 16) | 240u;
  send(e, t);
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  send(e, on);
  DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
  g_devioMonitorServices.scopeAddVideo(&e, f);
  freeFrame(f);
  ASSERT_TRUE(waitFor(e, [&] { return e.PublishedCount(0) > 0; }));
  e.StopThread();
  KVQCRECORD r;
  ASSERT_TRUE(qualityOf(e, &r));
  ASSERT_NO_FATAL_FAILURE(expectSignalstatsLevels(r, want, 1024, 4));
  EXPECT_NEAR(r.illegalPercent, 100 * want.at("BRNG"), 0.01);
  EXPECT_GT(r.yOver, 0.10) << "the left 40 of 384 columns";
}

} // namespace

namespace {

// The threaded analysis as several engines use it: a handle each, calls
// from many threads at once beside the direct call. Every record equals
// the direct analysis of the same picture, whose levels are signalstats'.
TEST_F(ScopeStatus, ThreadedHandlesGiveTheDirectAnalysis)
{
  const int W = 640, H = 360;
  struct Picture {
    const char* name;
    std::string source;
    bool v210;
    Bytes px;
    uint32_t pitch;
    KVQCRECORD direct;
  } pictures[] = {
      {"testsrc2", "testsrc2=size=640x360", false, {}, 0, {}},
      {"75 % bars, v210", "pal75bars=size=640x360", true, {}, 0, {}},
      {"out of gamut",
       "testsrc2=size=640x360,format=yuv422p,geq=lum='if(lt(X,80),250,lum(X,Y))':cb='cb(X,Y)':cr='if(lt(Y,40),5,cr(X,Y))'",
       false, {}, 0, {}},
  };
  for (Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    const std::string raw = path("threaded.raw"), stats = path("threaded.txt");
    ff("-f lavfi -i \"" + p.source + "\" -frames:v 1 " + (p.v210 ? "-c:v v210" : "-pix_fmt uyvy422") +
       " -f rawvideo " + raw);
    p.px = readAll(raw);
    p.pitch = p.v210 ? uint32_t((W + 47) / 48 * 128) : uint32_t(2 * W);
    ASSERT_EQ(p.px.size(), size_t(p.pitch) * H);
    ff(std::string(p.v210 ? "-f v210" : "-f rawvideo -pix_fmt uyvy422") + " -s 640x360 -i " + raw +
       " -vf signalstats,metadata=print:file=" + stats + " -f null -");
    const std::map<std::string, double> want = readStats(stats);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(kvqcAnalyzeFrame(&p.direct, p.px.data(), W, H, p.pitch, p.v210 ? KVQC_FORMAT_V210 : KVQC_FORMAT_UYVY,
                               709),
              0);
    const double k = p.v210 ? 1024 : 256;
    for (const auto& fl : {std::make_pair("YMIN", double(p.direct.yMin)), std::make_pair("YAVG", double(p.direct.yAvg)),
                           std::make_pair("YMAX", double(p.direct.yMax)), std::make_pair("UAVG", double(p.direct.uAvg)),
                           std::make_pair("VMIN", double(p.direct.vMin)), std::make_pair("VMAX", double(p.direct.vMax))}) {
      ASSERT_EQ(want.count(fl.first), 1u) << fl.first;
      EXPECT_NEAR(k * fl.second, want.at(fl.first), 1.0) << fl.first;
    }
  }
  // Four handles, each used by two threads, and two threads on the direct
  // call; every thread analyses every picture three times.
  KVQCTHREADED* handles[4];
  for (auto& h : handles) ASSERT_NE(h = kvqcThreadedOpen(), nullptr);
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t)
    threads.emplace_back([&, t] {
      KVQCTHREADED* h = t < 8 ? handles[t / 2] : nullptr;
      for (int round = 0; round < 3; ++round)
        for (const Picture& p : pictures) {
          KVQCRECORD r{};
          const uint32_t format = p.v210 ? KVQC_FORMAT_V210 : KVQC_FORMAT_UYVY;
          const int32_t rc = h ? kvqcThreadedVideoFrame(h, &r, p.px.data(), W, H, p.pitch, format, 709)
                               : kvqcAnalyzeFrame(&r, p.px.data(), W, H, p.pitch, format, 709);
          if (rc != 0) ++failed;
          else if (memcmp(&r, &p.direct, sizeof(r)) != 0) ++wrong;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // Bad calls answer -1 and leave the handle usable.
  KVQCRECORD r{};
  const Picture& p = pictures[0];
  EXPECT_EQ(kvqcThreadedVideoFrame(nullptr, &r, p.px.data(), W, H, p.pitch, KVQC_FORMAT_UYVY, 709), -1);
  EXPECT_EQ(kvqcThreadedVideoFrame(handles[0], nullptr, p.px.data(), W, H, p.pitch, KVQC_FORMAT_UYVY, 709), -1);
  EXPECT_EQ(kvqcThreadedVideoFrame(handles[0], &r, nullptr, W, H, p.pitch, KVQC_FORMAT_UYVY, 709), -1);
  EXPECT_EQ(kvqcThreadedVideoFrame(handles[0], &r, p.px.data(), W, H, p.pitch, 0x12345678u, 709), -1);
  EXPECT_EQ(kvqcThreadedVideoFrame(handles[0], &r, p.px.data(), W, H, W, KVQC_FORMAT_UYVY, 709), -1);
  EXPECT_EQ(kvqcThreadedVideoFrame(handles[0], &r, p.px.data(), 0, H, p.pitch, KVQC_FORMAT_UYVY, 709), -1);
  ASSERT_EQ(kvqcThreadedVideoFrame(handles[0], &r, p.px.data(), W, H, p.pitch, KVQC_FORMAT_UYVY, 709), 0);
  EXPECT_EQ(memcmp(&r, &p.direct, sizeof(r)), 0);
  for (KVQCTHREADED* h : handles) kvqcThreadedClose(h);
  kvqcThreadedClose(nullptr);
  // A handle opened with the pool held to the calling thread has no
  // threads of its own and still analyses.
  const uint32_t before = kvVideoSetThreads(1);
  KVQCTHREADED* alone = kvqcThreadedOpen();
  kvVideoSetThreads(before);
  ASSERT_NE(alone, nullptr);
  ASSERT_EQ(kvqcThreadedVideoFrame(alone, &r, p.px.data(), W, H, p.pitch, KVQC_FORMAT_UYVY, 709), 0);
  EXPECT_EQ(memcmp(&r, &p.direct, sizeof(r)), 0);
  kvqcThreadedClose(alone);
}

} // namespace

namespace {

// The switches the store turns on stay for the process; each case puts
// them back.
struct LimitsBack {
  ~LimitsBack()
  {
    for (int i : {WV_LIMIT_CHROMA_OVER, WV_LIMIT_CHROMA_UNDER, WV_LIMIT_SATURATION_LOW}) g_wvLimits[i].on = 0;
    g_wvLimits[WV_LIMIT_LOUDNESS].limit = -24.1;
  }
};

// The offered chroma and low-saturation checks: off until switched on; on,
// they fire on the pictures whose signalstats extremes pass the gamut (V
// of 5 in the top 40 of 240 rows, U of 250 in the left 60 of 320 columns)
// or that hold grey (the white and black of the 75 % bars).
TEST_F(ScopeStatus, ChromaAndLowSaturationChecksFollowSignalstats)
{
  LimitsBack back;
  const int W = 320, H = 240;
  const struct {
    const char* name;
    std::string source;
    bool uOver, vUnder, grey;
  } pictures[] = {
      {"saturated", "color=c=0x30C040:size=320x240", false, false, false},
      {"V under", "color=c=0x30C040:size=320x240,format=yuv422p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='if(lt(Y,40),5,cr(X,Y))'",
       false, true, false},
      {"U over", "color=c=0x30C040:size=320x240,format=yuv422p,geq=lum='lum(X,Y)':cb='if(lt(X,60),250,cb(X,Y))':cr='cr(X,Y)'",
       true, false, false},
      {"75 % bars", "pal75bars=size=320x240", false, false, true},
  };
  for (const bool on : {false, true}) {
    for (const char* key : {"ChromaGamutOver", "ChromaGamutUnder", "SaturationUnder"}) {
      const std::string k = std::string("XJQ\\Advanced\\Limits\\") + key;
      setDword(k.c_str(), "Enabled", on ? 1 : 0);
    }
    uint32_t tc = on ? 300 : 400;
    for (const auto& p : pictures) {
      SCOPED_TRACE(std::string(p.name) + (on ? ", on" : ", off"));
      const std::string raw = path("chroma.uyvy");
      const Bytes px = uyvyOf("-f lavfi -i \"" + p.source + "\"", raw);
      ASSERT_EQ(px.size(), size_t(W) * H * 2);
      const auto want = signalstats(raw, W, H);
      ASSERT_FALSE(want.empty());
      // The pictures are what they are meant to be: the gamut runs from
      // code 14 to 242.
      EXPECT_EQ(want.at("UMAX") > 242, p.uOver);
      EXPECT_EQ(want.at("VMIN") < 14, p.vUnder);
      EXPECT_EQ(want.at("SATMIN") < 1, p.grey);
      CWaveVector e(nullptr);
      XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
      startStatusSlot(e, v);
      const auto keys = statusEvents(e, px, tc++);
      EXPECT_EQ(keys.count("ChromaUGamutOver"), on && p.uOver ? 1u : 0u);
      EXPECT_EQ(keys.count("ChromaVGamutUnder"), on && p.vUnder ? 1u : 0u);
      EXPECT_EQ(keys.count("ChromaUGamutUnder") + keys.count("ChromaVGamutOver"), 0u);
      EXPECT_EQ(keys.count("SaturationUnder"), on && p.grey ? 1u : 0u);
      EXPECT_EQ(keys.count("LoudnessError"), 0u) << "no board, no loudness";
    }
  }
  // Missing limits are written back with their defaults.
  char text[64] = "";
  uint32_t len = sizeof(text);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\Limits\\SaturationUnder", "Max", text, &len, 0), 0);
  EXPECT_DOUBLE_EQ(strtod(text, nullptr), 5.0);
}

// The loudness check reads the owning board's first meters, as ffmpeg's
// ebur128 measures the same samples: a tone above -24.1 LKFS writes
// "LoudnessError" with each analysed frame, a quiet one does not.
TEST_F(ScopeStatus, LoudnessCheckFollowsEbur128)
{
  LimitsBack back;
  g_devioServices.meterDelete = devioLoudnessMeterDelete;
  const int W = 64, H = 32;
  const Bytes px(size_t(2 * W * H), 0x80);
  for (const char* volume : {"-6dB", "-30dB"}) {
    SCOPED_TRACE(volume);
    const std::string raw = path("tone.s16");
    ff("-f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=4,volume=" + std::string(volume) +
       "\" -ac 2 -f s16le " + raw);
    const Bytes pcm = readAll(raw);
    ASSERT_EQ(pcm.size(), size_t(48000) * 4 * 4);
    const std::string log = path("ebur128.txt");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -nostats -f s16le -ar 48000 -ac 2 -i " + raw +
                           " -af ebur128 -f null - > " + log + " 2>&1")
                              .c_str()),
              0);
    std::string text;
    {
      const Bytes t = readAll(log);
      text.assign(t.begin(), t.end());
    }
    const size_t at = text.find("I:", text.find("Summary:"));
    ASSERT_NE(at, std::string::npos);
    const double integrated = strtod(text.c_str() + at + 2, nullptr);

    FakeBoard board;
    board.m_aud.wfx.samplesPerSec = 48000;
    board.m_audioChannels = 0x3;
    board.InitLoudness();
    ASSERT_NE(board.m_loudMeterB[0], nullptr);
    CWaveVector e(&board);
    XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
    startStatusSlot(e, v);
    XJQAUDIO au{};
    au.wfx.channels = 2;
    au.wfx.bitsPerSample = 16;
    au.wfx.blockAlign = 4;
    au.wfx.samplesPerSec = 48000;
    e.SetAudioInfo(&au);
    e.SetAudioPairs(1);
    // The board measures each video frame of audio, then hands it on.
    const uint32_t block = 1920 * 4;
    for (size_t o = 0; o + block <= pcm.size(); o += block) {
      board.MeasureLoudness(1920, 2, 16, pcm.data() + o);
      DFRAME* f = frameOf(pcm.data() + o, block);
      g_devioMonitorServices.scopeAddAudio(&e, f, 0);
      freeFrame(f);
    }
    const uint32_t word = e.m_loudnessWord.load();
    EXPECT_NEAR((word & 0xFFFF) / 1110.0 - 59, integrated, 0.1);
    const auto keys = statusEvents(e, px, 500);
    EXPECT_EQ(keys.count("LoudnessError"), integrated > -24.1 ? 1u : 0u) << integrated;
    // A higher limit lets the loud tone pass.
    g_wvLimits[WV_LIMIT_LOUDNESS].limit = 0.0;
    CWaveVector quiet(&board);
    startStatusSlot(quiet, v);
    quiet.SetAudioInfo(&au);
    quiet.SetAudioPairs(1);
    DFRAME* f = frameOf(pcm.data(), block);
    g_devioMonitorServices.scopeAddAudio(&quiet, f, 0);
    freeFrame(f);
    EXPECT_EQ(statusEvents(quiet, px, 501).count("LoudnessError"), 0u);
    g_wvLimits[WV_LIMIT_LOUDNESS].limit = -24.1;
  }
}

} // namespace

namespace {

// The statistics text of a status slot shows the colour description and
// frame rate of clips ffmpeg tagged, as ffprobe reads them back: the
// codes (ITU-T H.273 numbers of ffprobe's names) go into the video format
// record, the rate into the record and the owning board's frame period.
TEST_F(ScopeStatus, StatisticsShowTheColourDescriptionAndRateFfprobeReads)
{
  const struct {
    const char* tags;
    const char* rate;
    std::vector<std::string> want;
  } clips[] = {
      {"-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv", "30000/1001",
       {"Signal: 320x240 p 29.97  ", "Color Range        SMPTE", "Color Primaries    BT.2020",
        "Transfer Function  PQ SMPTE 2084", "Color Matrix       BT.2020 NCL", "Frame Rate Avg 29.9700  Last Ms 33.3667"}},
      {"-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range pc", "25",
       {"Signal: 320x240 p 25.00  ", "Color Range        Full", "Color Primaries    BT.709",
        "Transfer Function  BT.709", "Color Matrix       BT.709", "Frame Rate Avg 25.0000  Last Ms 40.0000"}},
      {"-color_primaries smpte170m -color_trc arib-std-b67 -colorspace smpte170m -color_range tv", "24000/1001",
       {"Signal: 320x240 p 23.98  ", "Color Primaries    SMPTE 170M", "Transfer Function  HLG BT.2100",
        "Color Matrix       SMPTE 170M 525", "Frame Rate Avg 23.9760  Last Ms 41.7083"}},
      {"-color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg", "50",
       {"Color Range        SMPTE", "Color Primaries    BT.470B/G", "Transfer Function  BT-470 B/G G2.8",
        "Color Matrix       BT.601 625", "Frame Rate Avg 50.0000  Last Ms 20.0000"}},
  };
  // ffprobe's names with their H.273 numbers.
  const std::map<std::string, uint32_t> kRange = {{"tv", 0}, {"pc", 1}, {"unknown", 0}},
                                         kPrimaries = {{"bt709", 1}, {"bt470m", 4}, {"bt470bg", 5}, {"smpte170m", 6},
                                                       {"smpte240m", 7}, {"film", 8}, {"bt2020", 9}},
                                         kTransfer = {{"bt709", 1}, {"bt470m", 4}, {"bt470bg", 5}, {"smpte170m", 6},
                                                      {"smpte2084", 16}, {"arib-std-b67", 18}},
                                         kMatrix = {{"bt709", 1}, {"fcc", 4}, {"bt470bg", 5}, {"smpte170m", 6},
                                                    {"bt2020nc", 9}, {"bt2020c", 10}};
  const int W = 320, H = 240;
  for (const auto& c : clips) {
    SCOPED_TRACE(c.tags);
    const std::string clip = path("tagged.mkv"), probe = path("probe.txt");
    ff(std::string("-f lavfi -i testsrc2=size=320x240:rate=") + c.rate + " -frames:v 2 -pix_fmt yuv422p " + c.tags +
       " -c:v ffv1 " + clip);
    ASSERT_EQ(std::system(("ffprobe -v error -select_streams v:0 -show_entries "
                           "stream=color_range,color_space,color_transfer,color_primaries,r_frame_rate "
                           "-of default=nw=1 " + clip + " > " + probe)
                              .c_str()),
              0);
    std::map<std::string, std::string> got;
    {
      std::ifstream in(probe);
      std::string line;
      while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) got[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    ASSERT_EQ(got.size(), 5u);
    uint32_t num = 0, den = 1;
    ASSERT_GE(sscanf(got["r_frame_rate"].c_str(), "%u/%u", &num, &den), 1);
    const std::string raw = path("tagged.uyvy");
    const Bytes px = uyvyOf("-i " + clip, raw);
    ASSERT_EQ(px.size(), size_t(W) * H * 2);

    FakeBoard board;
    board.m_framePeriodMsA = board.m_framePeriodMsB = 1000.0 * den / num;
    XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
    board.m_vid = v;
    CWaveVector e(&board);
    v.rate = num;
    v.scale = den;
    const uint32_t codes[4] = {kRange.at(got["color_range"]), kPrimaries.at(got["color_primaries"]),
                               kTransfer.at(got["color_transfer"]), kMatrix.at(got["color_space"])};
    memcpy(v.reserved, codes, sizeof(codes));
    board.m_vid = v; // the board's format, which the engine takes on
    startStatusSlot(e, v, 100);
    statusEvents(e, px, 600);
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> g(e.m_qualityLock);
      lines = e.m_statLines;
    }
    std::string all;
    for (const std::string& l : lines) all += "\n" + l;
    SCOPED_TRACE(all);
    for (const std::string& w : c.want)
      EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << "missing \"" << w << "\"";
    // The lines keep their order around the new ones.
    const auto at = [&](const char* start) {
      return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_LT(at("Color Range"), at("Color Primaries"));
    EXPECT_LT(at("Color Matrix"), at("MaxCLL"));
    EXPECT_LT(at("Broadcast Illegal"), at("Frame Rate Avg"));
    EXPECT_LT(at("Frame Rate Avg"), at("Audio Peak"));
    // The text area: from the left edge to the output's right, its bottom two
    // lines below the last (7-pixel lines 12 apart on a 300-line output).
    XJQRECT area;
    {
      std::lock_guard<std::mutex> g(e.m_qualityLock);
      area = e.m_textArea;
    }
    const int32_t n = int32_t(lines.size());
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.right, 400);
    EXPECT_EQ(area.top, 5 + 12 * n);
    EXPECT_EQ(area.bottom, std::min(300, 12 + 12 * n + 14));
  }
  // Codes without a name, and no board.
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
  const uint32_t odd[4] = {7, 2, 99, 0};
  memcpy(v.reserved, odd, sizeof(odd));
  startStatusSlot(e, v, 100);
  statusEvents(e, Bytes(size_t(2 * W * H), 0x80), 601);
  std::lock_guard<std::mutex> g(e.m_qualityLock);
  for (const char* w : {"Color Range        Unknown (7)", "Color Primaries    Unknown (2)",
                        "Transfer Function  Unknown (99)", "Color Matrix       Unknown (0)",
                        "Frame Rate Avg 0.0000  Last Ms 0.0000"})
    EXPECT_NE(std::find(e.m_statLines.begin(), e.m_statLines.end(), w), e.m_statLines.end()) << "missing \"" << w << "\"";
}

} // namespace

namespace {

// The status scope switched on over a paused picture judges that picture
// (no new frame comes to be queued), once; each frame fed afterwards once.
TEST_F(ScopeStatus, SwitchedOnOverAPausedPictureJudgesIt)
{
  const int W = 320, H = 240;
  const Bytes px = uyvyOf("-f lavfi -i \"testsrc2=size=320x240\"", path("paused.uyvy"));
  ASSERT_EQ(px.size(), size_t(W) * H * 2);
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
  e.SetVideoInfo(&v);
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  send(e, on);
  DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
  f->frameNumber = 7;
  g_devioMonitorServices.scopeAddVideo(&e, f);
  freeFrame(f);
  EXPECT_EQ(e.m_framesAnalysed.load(), 0u);
  Cmd t = item(15, 64007, 2, 0x40 | 0x20, 12);
  t->videoMask = 0;
  t->audioMask = (400u << 16) | 300u;
  send(e, t);
  ASSERT_TRUE(waitFor(e, [&] { return e.m_framesAnalysed.load() == 1; }));
  ASSERT_TRUE(feedStatus(e, px, 8));
  ASSERT_TRUE(waitFor(e, [&] { return e.m_framesAnalysed.load() == 2; }));
  e.StopThread();
  EXPECT_EQ(e.m_framesAnalysed.load(), 2u);
  std::lock_guard<std::mutex> g(e.m_qualityLock);
  ASSERT_EQ(e.m_analysedFrames.size(), 2u);
  EXPECT_EQ(e.m_analysedFrames[0].frame, 7);
  EXPECT_EQ(e.m_analysedFrames[1].frame, 8);
}

} // namespace
