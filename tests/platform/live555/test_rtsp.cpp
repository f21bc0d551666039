// The RTSP client, sessions from SDP and the H.264 and AAC depacketizers:
// synthetic packets over loopback, a listener that never answers, and a
// GStreamer RTSP server serving an ffmpeg-made MP4 compared with ffmpeg's
// own reading of the file.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <sstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/gstrtspserver.h"
#include "../../support/toolrun.h"
#include "rtsp.h"
#include "sip.h"
#include "sip_far.h"

namespace {

std::mutex gLogMutex;
std::vector<std::string> gLog;
void CollectLog(const char* line)
{
  std::lock_guard<std::mutex> l(gLogMutex);
  gLog.push_back(line);
}
std::vector<std::string> TakeLog()
{
  std::lock_guard<std::mutex> l(gLogMutex);
  std::vector<std::string> v;
  v.swap(gLog);
  return v;
}

struct Env {
  BasicTaskScheduler* scheduler = BasicTaskScheduler::createNew();
  UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
  ~Env()
  {
    env->reclaim();
    delete scheduler;
  }
  // Runs the loop until `flag` is set, at most `limitUs` (a guard against a
  // hang, far beyond what the work needs).
  void runUntil(EventLoopWatchVariable& flag, int64_t limitUs = 30000000)
  {
    TaskToken guard = scheduler->scheduleDelayedTask(limitUs, [](void* f) { *static_cast<EventLoopWatchVariable*>(f) = 2; }, &flag);
    scheduler->doEventLoop(&flag);
    scheduler->unscheduleDelayedTask(guard);
  }
};

std::string Rtp(uint16_t seq, uint32_t ts, bool marker, const std::string& payload, uint8_t pt = 96)
{
  std::string p(12, '\0');
  p[0] = char(0x80);
  p[1] = char((marker ? 0x80 : 0) | pt);
  p[2] = char(seq >> 8);
  p[3] = char(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = char(ts >> (24 - 8 * i));
  p[8] = 0x12;
  p[9] = 0x34;
  return p + payload;
}

std::string Bytes(std::initializer_list<int> b)
{
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}

void SendAll(uint16_t port, const std::vector<std::string>& packets)
{
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const std::string& p : packets) sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
}

// Frames read from a source until `want` have come.
struct Reader {
  Reader(FramedSource* s, Env* env, size_t n) : source(s), e(env), want(n) {}
  FramedSource* source;
  Env* e;
  size_t want;
  std::vector<std::string> frames;
  std::vector<unsigned> truncated;
  std::function<void()> each;  // called after each frame came
  EventLoopWatchVariable done{0};
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20);
  void ask() { source->getNextFrame(buf.data(), unsigned(buf.size()), after, this, closed, this); }
  static void after(void* c, unsigned size, unsigned trunc, timeval, unsigned)
  {
    Reader* r = static_cast<Reader*>(c);
    r->frames.emplace_back(reinterpret_cast<char*>(r->buf.data()), size);
    r->truncated.push_back(trunc);
    if (r->each) r->each();
    if (r->frames.size() >= r->want)
      r->done = 1;
    else
      r->ask();
  }
  static void closed(void* c) { static_cast<Reader*>(c)->done = 1; }
  void run()
  {
    ask();
    e->runUntil(done);
  }
};

in_addr Loopback() { return in_addr{htonl(INADDR_LOOPBACK)}; }

const std::string kSC = Bytes({0, 0, 0, 1});

// ---- H.264 depacketizing ----

struct H264Case {
  const char* name;
  std::vector<std::string> packets;
  std::vector<std::string> units;  // expected, in order
  size_t dropLines;
  std::vector<uint32_t> stamps;  // the units' RTP timestamps
};

TEST(Live555H264, UnitsFromSingleStapAndFuaAndLostFragmentsDropTheirUnit)
{
  const std::string idr = Bytes({0x65, 1, 2, 3, 4, 5, 6});
  const std::string sps = Bytes({0x67, 0x64, 0, 0x1e}), pps = Bytes({0x68, 0xee, 0x3c});
  const std::string p1 = Bytes({0x41, 9, 9});
  // FU-A of idr: indicator 0x7C (NRI 3, type 28), header S/E + type 5.
  const std::string fuS = Bytes({0x7C, 0x85, 1, 2}), fuM = Bytes({0x7C, 0x05, 3, 4}), fuE = Bytes({0x7C, 0x45, 5, 6});
  const std::string stap = Bytes({0x18, 0, 4}) + sps + Bytes({0, 3}) + pps;
  const std::string good = kSC + p1;
  const std::string whole = kSC + idr;
  const std::vector<H264Case> cases = {
      {"single NAL units", {Rtp(1, 0, true, p1), Rtp(2, 3000, true, p1)}, {good, good}, 0, {0, 3000}},
      {"STAP-A then FU-A in one unit",
       {Rtp(1, 0, false, stap), Rtp(2, 0, false, fuS), Rtp(3, 0, false, fuM), Rtp(4, 0, true, fuE)},
       {kSC + sps + kSC + pps + whole},
       0,
       {0}},
      {"middle fragment lost",
       {Rtp(1, 0, false, fuS), Rtp(3, 0, true, fuE), Rtp(4, 3000, true, p1)},
       {good},
       1,
       {3000}},
      {"first fragment lost",
       {Rtp(2, 0, false, fuM), Rtp(3, 0, true, fuE), Rtp(4, 3000, true, p1)},
       {good},
       1,
       {3000}},
      {"last fragment and marker lost",
       {Rtp(1, 0, false, fuS), Rtp(2, 0, false, fuM), Rtp(4, 3000, true, p1), Rtp(5, 6000, true, p1)},
       {good, good},
       1,
       {3000, 6000}},
      {"fragments out of order",
       {Rtp(1, 0, false, fuS), Rtp(3, 0, false, fuE), Rtp(2, 0, true, fuM), Rtp(4, 3000, true, p1)},
       {good},
       1,
       {3000}},
      {"STAP-A size past its packet", {Rtp(1, 0, true, Bytes({0x18, 0, 40, 0x67})), Rtp(2, 3000, true, p1)}, {good}, 1,
       {3000}},
      // The first unit ends with the next one's first packet: its own
      // timestamp still.
      {"marker lost between whole units", {Rtp(1, 0, false, p1), Rtp(2, 3000, true, p1)}, {good, good}, 0, {0, 3000}},
  };
  setLive555LogFunction(CollectLog);
  for (const H264Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env e;
    Groupsock gs(*e.env, Loopback(), Port(0), 1);
    ASSERT_GE(gs.socketNum(), 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(gs.socketNum(), reinterpret_cast<sockaddr*>(&a), &len);
    H264VideoRTPSource* src = H264VideoRTPSource::createNew(*e.env, &gs, 96);
    TakeLog();
    SendAll(ntohs(a.sin_port), c.packets);
    Reader r{src, &e, c.units.size()};
    std::vector<uint32_t> stamps;
    r.each = [&] { stamps.push_back(src->frameTimestamp()); };
    r.run();
    ASSERT_EQ(r.done.load(), 1) << "not every unit came";
    EXPECT_EQ(r.frames, c.units);
    EXPECT_EQ(stamps, c.stamps);
    size_t drops = 0;
    for (const std::string& l : TakeLog()) drops += l.find("dropped") != std::string::npos;
    EXPECT_EQ(drops, c.dropLines);
    EXPECT_EQ(src->unitsDropped(), c.dropLines);
    Medium::close(src);
  }
  setLive555LogFunction(nullptr);
}

// After a unit lost to a missing or misplaced fragment the recorders' gate
// keeps the pictures that referred to it back until the next key picture;
// the loss itself is one log line.
TEST(Live555H264, AfterADroppedUnitTheGatePassesFromTheNextKeyPicture)
{
  const std::string p1 = Bytes({0x41, 9, 9}), idr = Bytes({0x65, 7, 7});
  const std::string fuS = Bytes({0x7C, 0x85, 1, 2}), fuM = Bytes({0x7C, 0x05, 3, 4}), fuE = Bytes({0x7C, 0x45, 5, 6});
  const struct {
    const char* name;
    std::vector<std::string> packets;
    std::vector<bool> passed;  // per unit delivered
  } rows[] = {
      {"fragment lost",
       {Rtp(1, 0, true, p1), Rtp(2, 3000, false, fuS), Rtp(4, 3000, true, fuE), Rtp(5, 6000, true, p1),
        Rtp(6, 9000, true, p1), Rtp(7, 12000, true, idr), Rtp(8, 15000, true, p1)},
       {true, false, false, true, true}},
      {"fragments out of order",
       {Rtp(1, 0, true, idr), Rtp(2, 3000, false, fuS), Rtp(4, 3000, false, fuE), Rtp(3, 3000, true, fuM),
        Rtp(5, 6000, true, p1), Rtp(6, 9000, true, idr)},
       {true, false, true}},
      {"nothing lost", {Rtp(1, 0, true, idr), Rtp(2, 3000, true, p1), Rtp(3, 6000, true, p1)}, {true, true, true}},
  };
  setLive555LogFunction(CollectLog);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Env e;
    Groupsock gs(*e.env, Loopback(), Port(0), 1);
    ASSERT_GE(gs.socketNum(), 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(gs.socketNum(), reinterpret_cast<sockaddr*>(&a), &len);
    H264VideoRTPSource* src = H264VideoRTPSource::createNew(*e.env, &gs, 96);
    TakeLog();
    SendAll(ntohs(a.sin_port), row.packets);
    H264KeyGate gate;
    std::vector<bool> passed;
    Reader r{src, &e, row.passed.size()};
    r.each = [&] { passed.push_back(gate.pass(src)); };
    r.run();
    ASSERT_EQ(r.done.load(), 1) << "not every unit came";
    EXPECT_EQ(passed, row.passed);
    const uint64_t held = uint64_t(std::count(row.passed.begin(), row.passed.end(), false));
    EXPECT_EQ(gate.unitsHeld(), held);
    size_t drops = 0;
    for (const std::string& l : TakeLog()) drops += l.find("dropped") != std::string::npos;
    EXPECT_EQ(drops, held ? 1u : 0u);
    Medium::close(src);
  }
  setLive555LogFunction(nullptr);
}

// ---- AAC (RFC 3640) ----

TEST(Live555Aac, AuHeadersSplitOnePacketIntoItsUnitsAndBadHeadersDropIt)
{
  Env e;
  Groupsock gs(*e.env, Loopback(), Port(0), 1);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(gs.socketNum(), reinterpret_cast<sockaddr*>(&a), &len);
  MPEG4GenericRTPSource* src = MPEG4GenericRTPSource::createNew(*e.env, &gs, 97, 48000, "audio", "AAC-hbr", 13, 3, 3);
  ASSERT_NE(src, nullptr);
  const std::string au1 = "ABCDE", au2 = "xyz";
  // Two 16-bit headers (13-bit size, 3-bit index): 32 bits.
  const std::string two = Bytes({0, 32, 5 >> 5, (5 << 3) & 0xFF, 0, 3 << 3}) + au1 + au2;
  // Sizes larger than the payload.
  const std::string bad = Bytes({0, 16, 0x10, 0}) + "ab";
  const std::string one = Bytes({0, 16, 0, 2 << 3}) + "zz";
  setLive555LogFunction(CollectLog);
  TakeLog();
  SendAll(ntohs(a.sin_port), {Rtp(1, 0, true, two, 97), Rtp(2, 2048, true, bad, 97), Rtp(3, 3072, true, one, 97)});
  Reader r{src, &e, 3};
  std::vector<uint32_t> stamps;
  r.each = [&] { stamps.push_back(src->frameTimestamp()); };
  r.run();
  setLive555LogFunction(nullptr);
  EXPECT_EQ(r.frames, (std::vector<std::string>{au1, au2, "zz"}));
  // The second AU of a packet is 1,024 samples on.
  EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 1024, 3072}));
  EXPECT_EQ(src->packetsDropped(), 1u);
  EXPECT_EQ(TakeLog().size(), 1u);
  Medium::close(src);
}

// ---- RTCP goodbye ----

TEST(Live555Rtcp, GoodbyeOfTheHeardSenderCallsTheHandlerOnceAndAStrangersDoesNot)
{
  Env e;
  Groupsock rtp(*e.env, Loopback(), Port(0), 1), rtcp(*e.env, Loopback(), Port(0), 1);
  auto portOf = [](Groupsock& g) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(g.socketNum(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  };
  SimpleRTPSource* src = SimpleRTPSource::createNew(*e.env, &rtp, 96, 90000, "video/X");
  RTCPInstance* r = RTCPInstance::createNew(*e.env, &rtcp, 500, reinterpret_cast<const unsigned char*>("me"), nullptr, src);
  ASSERT_NE(r, nullptr);
  EventLoopWatchVariable bye{0};
  r->setByeHandler([](void* f) { *static_cast<EventLoopWatchVariable*>(f) = 1; }, &bye);
  SendAll(portOf(rtp), {Rtp(1, 0, true, "x")});
  Reader one(src, &e, 1);
  one.run();
  ASSERT_EQ(one.frames.size(), 1u);
  // BYE of SSRC 0x99 (a stranger), then of 0x12340000 (the sender).
  SendAll(portOf(rtcp), {Bytes({0x81, 203, 0, 1, 0, 0, 0, 0x99}), Bytes({0x81, 203, 0, 1, 0x12, 0x34, 0, 0})});
  e.runUntil(bye);
  EXPECT_EQ(bye.load(), 1);
  Medium::close(r);
  Medium::close(src);
}

// ---- RTSP client against a listener that never answers ----

struct Answer {
  EventLoopWatchVariable done{0};
  int code = 0;
  std::string text;
};
Answer* gAnswer = nullptr;
void OnAnswer(RTSPClient*, int code, char* text)
{
  gAnswer->code = code;
  gAnswer->text = text ? text : "";
  delete[] text;
  gAnswer->done = 1;
}

TEST(Live555Rtsp, ServerThatAcceptsAndNeverAnswersTimesOutWithAClearError)
{
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = Loopback();
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 4), 0);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  Env e;
  const std::string url = "rtsp://admin:s3cret@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
  setLive555LogFunction(CollectLog);
  TakeLog();
  RTSPClient* c = RTSPClient::createNew(*e.env, url.c_str(), 1, "WexlCode");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->url()).find("s3cret"), std::string::npos);
  c->setTimeout(300);
  Answer ans;
  gAnswer = &ans;
  c->sendDescribeCommand(OnAnswer);
  e.runUntil(ans.done);
  setLive555LogFunction(nullptr);
  EXPECT_EQ(ans.done.load(), 1);
  EXPECT_EQ(ans.code, -ETIMEDOUT);
  EXPECT_NE(ans.text.find("No answer to DESCRIBE"), std::string::npos) << ans.text;
  for (const std::string& line : TakeLog()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  Medium::close(c);
  close(l);
}

TEST(Live555Rtsp, ControlUrlsResolveAgainstTheBase)
{
  struct Case {
    const char* base;
    const char* control;
    const char* want;
  };
  const Case cases[] = {
      {"rtsp://h:8554/stream", "trackID=1", "rtsp://h:8554/stream/trackID=1"},
      {"rtsp://h:8554/stream/", "trackID=1", "rtsp://h:8554/stream/trackID=1"},
      {"rtsp://h:8554/stream/", "stream=0", "rtsp://h:8554/stream/stream=0"},
      {"rtsp://h:8554/stream", "*", "rtsp://h:8554/stream"},
      {"rtsp://h:8554/stream", "", "rtsp://h:8554/stream"},
      {"rtsp://h:8554/stream", "  *  ", "rtsp://h:8554/stream"},
      {"rtsp://h:8554/stream", "rtsp://other:554/live/track2", "rtsp://other:554/live/track2"},
      {"rtsp://h:8554/stream", "RTSP://other/x", "RTSP://other/x"},
      {"rtsp://h:8554/stream/", "/abs/track3", "rtsp://h:8554/abs/track3"},
      {"rtsp://h:8554", "/abs", "rtsp://h:8554/abs"},
      // A control that is no URL but holds "://" later stays relative.
      {"rtsp://h/s", "a=b://c", "rtsp://h/s/a=b://c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RTSPClient::resolveControlURL(c.base, c.control), c.want) << c.base << " + " << c.control;
}

TEST(Live555Rtsp, UrlCredentialsAreMaskedAndDigestMatchesRfc2617)
{
  EXPECT_EQ(MaskURLCredentials("rtsp://u:p@h:1/a"), "rtsp://***:***@h:1/a");
  EXPECT_EQ(MaskURLCredentials("rtsp://h/a@b"), "rtsp://h/a@b");
  // RFC 2617's example (qop=auth): Mufasa / Circle Of Life.
  EXPECT_EQ(Live555MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Live555MD5Hex("Mufasa:testrealm@host.com:Circle Of Life"), "939e7578ed9e3c518a452acee763bce9");
}

// ---- Against a GStreamer RTSP server ----

using Server = lumrixtest::GstRtspServer;

std::vector<std::string> NALs(const std::string& au)
{
  std::vector<std::string> out;
  size_t at = 0;
  auto next = [&](size_t from) {
    for (size_t i = from; i + 3 <= au.size(); ++i)
      if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) return i;
    return au.size();
  };
  at = next(0);
  while (at < au.size()) {
    const size_t start = at + 3;
    size_t end = next(start);
    const size_t following = end;
    while (end > start && au[end - 1] == 0) --end;
    out.push_back(au.substr(start, end - start));
    at = following;
  }
  return out;
}

// The unit's slices and SEI, each after a four-byte start code, without
// the parameter sets and delimiters that either side may add in-band.
std::string Normalized(const std::string& au)
{
  std::string s;
  for (const std::string& n : NALs(au)) {
    const int type = n.empty() ? 0 : n[0] & 0x1F;
    if (type == 7 || type == 8 || type == 9) continue;
    s += kSC + n;
  }
  return s;
}

struct Capture {
  bool keepAlive = true;  // in
  bool withAudio = true;  // in
  std::string sdp;
  int teardownCode = 1;
  unsigned keepAlives = 0, sessionTimeout = 0;
  int describeCode = 1;
  std::string describeText;
  std::vector<std::string> video, audio;
  bool videoSynced = false;
};

void CaptureFrom(const std::string& url, size_t videoUnits, size_t audioUnits, Capture& cap)
{
  Env e;
  RTSPClient* c = RTSPClient::createNew(*e.env, url.c_str(), 1, "WexlCode");
  ASSERT_NE(c, nullptr);
  c->setKeepAlive(cap.keepAlive);
  Answer ans;
  gAnswer = &ans;
  c->sendDescribeCommand(OnAnswer);
  e.runUntil(ans.done);
  cap.describeCode = ans.code;
  cap.describeText = ans.text;
  if (ans.code != 0) {
    Medium::close(c);
    return;
  }
  cap.sdp = ans.text;
  MediaSession* session = MediaSession::createNew(*e.env, cap.sdp.c_str());
  ASSERT_NE(session, nullptr) << e.env->getResultMsg();
  session->setReceivingInterface(c->localAddress());
  MediaSubsessionIterator it(*session);
  MediaSubsession* video = nullptr;
  MediaSubsession* audio = nullptr;
  while (MediaSubsession* s = it.next()) {
    ASSERT_TRUE(s->initiate()) << e.env->getResultMsg();
    Answer setup;
    gAnswer = &setup;
    c->sendSetupCommand(*s, OnAnswer);
    e.runUntil(setup.done);
    ASSERT_EQ(setup.code, 0) << setup.text;
    if (!strcmp(s->mediumName(), "video")) video = s;
    if (!strcmp(s->mediumName(), "audio")) audio = s;
  }
  ASSERT_NE(video, nullptr);
  EXPECT_STREQ(video->codecName(), "H264");
  EXPECT_EQ(video->rtpTimestampFrequency(), 90000u);
  EXPECT_NE(std::string(video->fmtp_spropparametersets()), "");
  if (cap.withAudio) {
    ASSERT_NE(audio, nullptr);
    EXPECT_STREQ(audio->codecName(), "MPEG4-GENERIC");
    EXPECT_EQ(audio->rtpTimestampFrequency(), 48000u);
    EXPECT_EQ(audio->numChannels(), 2u);
    EXPECT_EQ(audio->fmtp_sizelength(), 13u);
  }
  Reader vr{video->readSource(), &e, videoUnits};
  Reader ar{cap.withAudio ? audio->readSource() : nullptr, &e, audioUnits};
  ar.done = !cap.withAudio;
  Answer play;
  gAnswer = &play;
  c->sendPlayCommand(*session, OnAnswer);
  e.runUntil(play.done);
  ASSERT_EQ(play.code, 0) << play.text;
  // Both read together: each stops asking once it has enough.
  EventLoopWatchVariable both{0};
  struct Both {
    Reader* v;
    Reader* a;
    EventLoopWatchVariable* flag;
  } b{&vr, &ar, &both};
  vr.ask();
  if (cap.withAudio) ar.ask();
  TaskFunc* check = nullptr;
  static TaskFunc* sCheck;
  sCheck = [](void* p) {
    Both* bb = static_cast<Both*>(p);
    if (bb->v->done && bb->a->done)
      *bb->flag = 1;
    else
      bb->v->e->scheduler->scheduleDelayedTask(10000, sCheck, p);
  };
  check = sCheck;
  e.scheduler->scheduleDelayedTask(10000, check, &b);
  e.runUntil(both, 60000000);
  cap.video = vr.frames;
  cap.audio = ar.frames;
  cap.videoSynced = video->rtpSource()->hasBeenSynchronizedUsingRTCP();
  Answer down;
  gAnswer = &down;
  cap.keepAlives = c->keepAlivesSent();
  cap.sessionTimeout = c->sessionTimeoutParameter();
  c->sendTeardownCommand(*session, OnAnswer);
  e.runUntil(down.done);
  cap.teardownCode = down.code;
  Medium::close(session);
  Medium::close(c);
}

// The source's units as ffmpeg reads them: per packet its size
// (framemd5) cut from the Annex B elementary stream, or the md5 itself.
std::vector<std::string> SourceVideoUnits(const std::string& file)
{
  const std::string es = lumrixtest::runBytes("ffmpeg -v error -i " + file +
                                              " -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 -");
  std::istringstream md5(lumrixtest::run("ffmpeg -v error -i " + file +
                                         " -map 0:v -c copy -bsf:v h264_mp4toannexb -f framemd5 -"));
  std::vector<std::string> units;
  size_t at = 0;
  for (std::string line; std::getline(md5, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    if (f.size() < 6) continue;
    const size_t size = size_t(std::stoul(f[4]));
    units.push_back(Normalized(es.substr(at, size)));
    at += size;
  }
  return units;
}

std::vector<std::string> SourceAudioMd5(const std::string& file)
{
  std::istringstream md5(lumrixtest::run("ffmpeg -v error -i " + file + " -map 0:a -c copy -f framemd5 -"));
  std::vector<std::string> out;
  for (std::string line; std::getline(md5, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    out.push_back(line.substr(comma + 2));
  }
  return out;
}

// Whether `got` is a contiguous run of `source`.
bool IsRun(const std::vector<std::string>& got, const std::vector<std::string>& source)
{
  if (got.empty()) return false;
  for (size_t i = 0; i + got.size() <= source.size(); ++i)
    if (std::equal(got.begin(), got.end(), source.begin() + long(i))) return true;
  return false;
}

class Live555RtspServer : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "python3");
    if (!lumrixtest::haveGstRtspServer()) {
      if (lumrixtest::onCi()) FAIL() << "python3 GstRtspServer is needed";
      GTEST_SKIP() << "python3 GstRtspServer is not installed";
    }
    char dir[] = "/tmp/live555-rtsp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    fDir = dir;
    fFile = fDir + "/src.mp4";
    ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p "
                      "-c:a aac -ar 48000 -ac 2 " + fFile).c_str()),
              0);
  }
  void TearDown() override
  {
    if (!fDir.empty()) system(("rm -rf " + fDir).c_str());
  }
  std::string fDir, fFile;
};

TEST_F(Live555RtspServer, DescribeSetupPlayGiveTheSourcesVideoAndAudioUnits)
{
  Server srv(fFile);
  ASSERT_GT(srv.port, 0);
  Capture cap;
  CaptureFrom("rtsp://127.0.0.1:" + std::to_string(srv.port) + "/stream", 60, 100, cap);
  ASSERT_EQ(cap.describeCode, 0) << cap.describeText;
  ASSERT_EQ(cap.video.size(), 60u);
  ASSERT_EQ(cap.audio.size(), 100u);
  EXPECT_EQ(cap.teardownCode, 0);
  std::vector<std::string> got;
  for (const std::string& au : cap.video) got.push_back(Normalized(au));
  EXPECT_TRUE(IsRun(got, SourceVideoUnits(fFile))) << "the video units are no run of the source's";
  std::vector<std::string> audioMd5;
  for (const std::string& au : cap.audio) audioMd5.push_back(Live555MD5Hex(au));
  EXPECT_TRUE(IsRun(audioMd5, SourceAudioMd5(fFile))) << "the AAC units are no run of the source's";
}

// The server's sessions time out 2 s after the last sign of life: 5 s of
// media are read while the keep-alives go out every second, each answered,
// and TEARDOWN still finds the session.
TEST_F(Live555RtspServer, KeepAliveHoldsTheSessionPastTheServersTimeout)
{
  Server srv(fFile, nullptr, nullptr, 2);
  ASSERT_GT(srv.port, 0);
  setLive555LogFunction(CollectLog);
  TakeLog();
  Capture cap;
  CaptureFrom("rtsp://127.0.0.1:" + std::to_string(srv.port) + "/stream", 125, 200, cap);
  setLive555LogFunction(nullptr);
  ASSERT_EQ(cap.describeCode, 0) << cap.describeText;
  EXPECT_EQ(cap.sessionTimeout, 2u);
  EXPECT_EQ(cap.teardownCode, 0);
  EXPECT_GE(cap.keepAlives, 3u);
  size_t getParameters = 0, okAnswers = 0, failures = 0;
  const std::vector<std::string> log = TakeLog();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("keep-alive failed") != std::string::npos) ++failures;
    if (log[i].find("Sending request: GET_PARAMETER rtsp://127.0.0.1:") == std::string::npos) continue;
    ++getParameters;
    okAnswers += i + 1 < log.size() && log[i + 1].find("RTSP/1.0 200 OK") != std::string::npos;
  }
  EXPECT_EQ(getParameters, cap.keepAlives);
  EXPECT_EQ(okAnswers, getParameters);
  EXPECT_EQ(failures, 0u);
  ASSERT_EQ(cap.video.size(), 125u);
  std::vector<std::string> got;
  for (const std::string& au : cap.video) got.push_back(Normalized(au));
  EXPECT_TRUE(IsRun(got, SourceVideoUnits(fFile))) << "the video units are no run of the source's";
}

TEST_F(Live555RtspServer, DigestWithTheRightPasswordPlaysAndAWrongOneIsAnErrorWithoutThePasswordInTheLog)
{
  Server srv(fFile, "oper", "Right-Pw1");
  ASSERT_GT(srv.port, 0);
  setLive555LogFunction(CollectLog);
  TakeLog();
  Capture good;
  CaptureFrom("rtsp://oper:Right-Pw1@127.0.0.1:" + std::to_string(srv.port) + "/stream", 10, 10, good);
  EXPECT_EQ(good.describeCode, 0) << good.describeText;
  EXPECT_EQ(good.video.size(), 10u);
  Capture bad;
  CaptureFrom("rtsp://oper:Wrong-Pw2@127.0.0.1:" + std::to_string(srv.port) + "/stream", 10, 10, bad);
  EXPECT_EQ(bad.describeCode, 401);
  EXPECT_NE(bad.describeText.find("401"), std::string::npos) << bad.describeText;
  Capture none;
  CaptureFrom("rtsp://127.0.0.1:" + std::to_string(srv.port) + "/stream", 10, 10, none);
  EXPECT_EQ(none.describeCode, 401);
  EXPECT_NE(none.describeText.find("none were given"), std::string::npos) << none.describeText;
  setLive555LogFunction(nullptr);
  const std::vector<std::string> log = TakeLog();
  EXPECT_FALSE(log.empty());
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("Right-Pw1"), std::string::npos) << line;
    EXPECT_EQ(line.find("Wrong-Pw2"), std::string::npos) << line;
  }
}

// ---- SIP ----

// An even port whose neighbour is free too, for an offer (free again
// when this returns).
uint16_t FreePortPair()
{
  for (int i = 0; i < 64; ++i) {
    uint16_t p;
    {
      SipFarEnd probe;
      p = uint16_t(probe.port & 0xFFFE);
    }
    if (p < 1024) continue;
    const int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in x{};
    x.sin_family = AF_INET;
    x.sin_addr = Loopback();
    x.sin_port = htons(p);
    sockaddr_in y = x;
    y.sin_port = htons(uint16_t(p + 1));
    const bool ok = bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0 &&
                    bind(b, reinterpret_cast<sockaddr*>(&y), sizeof y) == 0;
    close(a);
    close(b);
    if (ok) return p;
  }
  return 0;
}

std::string VideoOffer(uint16_t port)
{
  return "v=0\r\no=lumrix 1 1 IN IP4 127.0.0.1\r\ns=capture\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " +
         std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=recvonly\r\n";
}

const char kFarSdp[] =
    "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=far\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 7000 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n";

// sipp answers; ffmpeg sends the source's H.264 to the offered port; the
// units read through the answer's media are a run of the source's; BYE
// from this side completes sipp's scenario.
TEST_F(Live555RtspServer, SipCallToSippGivesTheAnsweredMediaAndEndsWithBye)
{
  if (system("command -v sipp >/dev/null 2>&1") != 0) {
    if (lumrixtest::onCi()) FAIL() << "sipp is needed";
    GTEST_SKIP() << "sipp is not installed";
  }
  const uint16_t sipPort = FreePortPair();
  const uint16_t rtpPort = FreePortPair();
  ASSERT_GT(sipPort, 0);
  ASSERT_GT(rtpPort, 0);
  const pid_t sipp = fork();
  if (sipp == 0) {
    const std::string scenario = std::string(LIVE555_TEST_DIR) + "/sip_uas.xml";
    const std::string port = std::to_string(sipPort);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execlp("sipp", "sipp", "-sf", scenario.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), "-m", "1", "-nostdin",
           "-timeout", "30s", "-timeout_error", "-trace_err", "-error_file", (fDir + "/sipp_err.log").c_str(),
           (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(sipp, 0);
  Env e;
  SIPClient* c = SIPClient::createNew(*e.env, Loopback(), "WexlCode", 1);
  ASSERT_NE(c, nullptr);
  const std::string offer = VideoOffer(rtpPort);
  // INVITE is retransmitted until sipp listens.
  char* answer = c->invite(("sip:far@127.0.0.1:" + std::to_string(sipPort)).c_str(), offer.c_str());
  ASSERT_NE(answer, nullptr) << e.env->getResultMsg();
  delete[] answer;
  EXPECT_EQ(c->state(), SIPClient::State::InCall);
  EXPECT_EQ(c->lastStatus(), 200);
  MediaSession* session = c->createMediaSession();
  ASSERT_NE(session, nullptr) << e.env->getResultMsg();
  ASSERT_EQ(session->numSubsessions(), 1u);
  MediaSubsession* video = session->subsession(0);
  EXPECT_STREQ(video->codecName(), "H264");
  EXPECT_EQ(video->rtpPayloadFormat(), 96);
  EXPECT_EQ(video->rtpTimestampFrequency(), 90000u);
  ASSERT_TRUE(video->initiate()) << e.env->getResultMsg();
  EXPECT_EQ(video->clientPortNum(), rtpPort);
  Reader r{video->readSource(), &e, 40};
  const std::string send = "ffmpeg -v error -re -i " + fFile + " -map 0:v -c copy -f rtp rtp://127.0.0.1:" +
                           std::to_string(rtpPort) + " >/dev/null";
  const pid_t tx = fork();
  if (tx == 0) {
    execl("/bin/sh", "sh", "-c", send.c_str(), (char*)nullptr);
    _exit(127);
  }
  r.run();
  kill(tx, SIGTERM);
  waitpid(tx, nullptr, 0);
  ASSERT_EQ(r.frames.size(), 40u);
  std::vector<std::string> got;
  for (const std::string& au : r.frames) got.push_back(Normalized(au));
  EXPECT_TRUE(IsRun(got, SourceVideoUnits(fFile))) << "the video units are no run of the source's";
  EXPECT_TRUE(c->sendBYE());
  EXPECT_EQ(c->state(), SIPClient::State::Ended);
  int status = -1;
  waitpid(sipp, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sipp's scenario did not complete";
  Medium::close(session);
  Medium::close(c);
}

TEST(Live555Sip, NoAnswerTimesOutAndARefusalIsAcknowledged)
{
  struct Case {
    const char* name;
    const char* reply;  // null: silence
    int status;
  };
  const Case cases[] = {{"no answer", nullptr, -ETIMEDOUT}, {"busy", "486 Busy Here", 486}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SipFarEnd far;
    std::string acks;
    std::thread t;
    if (k.reply)
      t = std::thread([&] {
        const std::string inv = far.receive(10000);
        if (inv.empty()) return;
        far.send(SipFarEnd::answer(inv, "100 Trying", ""));
        far.send(SipFarEnd::answer(inv, k.reply, "f1"));
        acks = far.receive(10000);
      });
    Env e;
    setLive555LogFunction(CollectLog);
    TakeLog();
    SIPClient* c = SIPClient::createNew(*e.env, Loopback());
    ASSERT_NE(c, nullptr);
    c->setTimeout(1600);
    char* answer = c->invite(("sip:far@127.0.0.1:" + std::to_string(far.port)).c_str(), VideoOffer(5000).c_str());
    if (t.joinable()) t.join();
    setLive555LogFunction(nullptr);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(c->state(), SIPClient::State::Error);
    EXPECT_EQ(c->lastStatus(), k.status);
    EXPECT_EQ(TakeLog().size(), 1u) << "one log line for the failed call";
    if (k.reply) {
      EXPECT_EQ(acks.compare(0, 4, "ACK "), 0) << acks;
    } else {
      // Retransmitted at 0, 0.5 and 1.5 s.
      size_t invites = 0;
      for (std::string m; !(m = far.receive(0)).empty();) invites += m.compare(0, 7, "INVITE ") == 0;
      EXPECT_EQ(invites, 3u);
    }
    Medium::close(c);
  }
}

TEST(Live555Sip, ByeFromTheFarEndIsAnsweredAndEndsTheCallAndAStrangersIsRefused)
{
  SipFarEnd far, stranger;
  std::string ack, byeAnswer, strangerAnswer;
  std::thread t([&] {
    const std::string inv = far.receive(10000);
    if (inv.empty()) return;
    far.send(SipFarEnd::answer(inv, "100 Trying", ""));
    far.send(SipFarEnd::answer(inv, "180 Ringing", "f1"));
    far.send(SipFarEnd::answer(inv, "200 OK", "f1", "Content-Type: application/sdp\r\n", kFarSdp));
    ack = far.receive(10000);
    const std::string callId = SipFarEnd::header(inv, "Call-ID");
    // The same BYE from another socket first: refused, the call stands.
    const std::string strangersBye =
        "BYE sip:lumrix@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(stranger.port) +
        ";branch=z9hG4bKx1\r\nFrom: <sip:x@127.0.0.1>;tag=x1\r\nTo: <sip:lumrix@127.0.0.1>\r\n" + callId +
        "\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n";
    stranger.peer = far.peer;
    stranger.send(strangersBye);
    strangerAnswer = stranger.receive(10000);
    far.send("BYE sip:lumrix@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(far.port) +
             ";branch=z9hG4bKfar1\r\nFrom: " + SipFarEnd::header(inv, "To").substr(4) + ";tag=f1\r\nTo: " +
             SipFarEnd::header(inv, "From").substr(6) + "\r\n" + callId + "\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n");
    byeAnswer = far.receive(10000);
  });
  Env e;
  SIPClient* c = SIPClient::createNew(*e.env, Loopback());
  ASSERT_NE(c, nullptr);
  EventLoopWatchVariable bye{0};
  c->setByeHandler([](void* f) { *static_cast<EventLoopWatchVariable*>(f) = 1; }, &bye);
  char* answer = c->invite(("sip:far@127.0.0.1:" + std::to_string(far.port)).c_str(), VideoOffer(5000).c_str());
  ASSERT_NE(answer, nullptr) << e.env->getResultMsg();
  EXPECT_STREQ(answer, kFarSdp);
  delete[] answer;
  e.runUntil(bye);
  t.join();
  EXPECT_EQ(bye.load(), 1);
  EXPECT_EQ(c->state(), SIPClient::State::Ended);
  EXPECT_EQ(ack.compare(0, 4, "ACK "), 0) << ack;
  EXPECT_EQ(byeAnswer.compare(0, 14, "SIP/2.0 200 OK"), 0) << byeAnswer;
  EXPECT_NE(byeAnswer.find("CSeq: 1 BYE"), std::string::npos) << byeAnswer;
  EXPECT_EQ(strangerAnswer.compare(0, 11, "SIP/2.0 481"), 0) << strangerAnswer;
  EXPECT_FALSE(c->sendBYE()) << "the call is over";
  Medium::close(c);
}

// ---- Against VLC ----

uint16_t FreeTcpPort()
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = Loopback();
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Whether something listens on the port: VLC opens its RTSP server a
// moment after it starts.
bool WaitForListener(uint16_t port, pid_t server)
{
  for (int i = 0; i < 400; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = Loopback();
    a.sin_port = htons(port);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    if (waitpid(server, nullptr, WNOHANG) == server) return false;
    poll(nullptr, 0, 50);
  }
  return false;
}

// cvlc streams an ffmpeg MP4 over RTP with an RTSP server; our DESCRIBE
// reads its description (absolute a=control URLs) and SETUP/PLAY give H.264
// units that are a run of the source's.
TEST_F(Live555RtspServer, VlcDescribeSetupPlayGiveTheSourcesVideoUnits)
{
  if (system("command -v cvlc >/dev/null 2>&1") != 0) {
    if (lumrixtest::onCi()) FAIL() << "cvlc is needed";
    GTEST_SKIP() << "cvlc is not installed";
  }
  const std::string file = fDir + "/vlc.mp4";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 20 -c:v libx264 -g 25 -bf 0 "
                    "-pix_fmt yuv420p " + file).c_str()),
            0);
  // VLC refuses to run as root: then it runs as nobody, which must read
  // the file.
  ASSERT_EQ(chmod(fDir.c_str(), 0755), 0);
  const uint16_t port = FreeTcpPort();
  const std::string sout = "#rtp{sdp=rtsp://127.0.0.1:" + std::to_string(port) + "/x}";
  const pid_t vlc = fork();
  if (vlc == 0) {
    setenv("HOME", fDir.c_str(), 1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (geteuid() == 0)
      execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cvlc", "-I", "dummy",
             "--no-audio", file.c_str(), "--sout", sout.c_str(), (char*)nullptr);
    else
      execlp("cvlc", "cvlc", "-I", "dummy", "--no-audio", file.c_str(), "--sout", sout.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(vlc, 0);
  struct Stop {
    pid_t pid;
    ~Stop()
    {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{vlc};
  ASSERT_TRUE(WaitForListener(port, vlc)) << "VLC's RTSP server did not start";
  // VLC listens before its stream is set up and answers DESCRIBE with 500
  // until then (a loaded machine makes that last a while).
  Capture cap;
  for (int tries = 0; tries < 150; ++tries) {
    cap = Capture();
    cap.withAudio = false;
    CaptureFrom("rtsp://127.0.0.1:" + std::to_string(port) + "/x", 50, 0, cap);
    if (cap.describeCode != 500) break;
    usleep(100 * 1000);
  }
  ASSERT_EQ(cap.describeCode, 0) << cap.describeText;
  EXPECT_NE(cap.sdp.find("a=control:rtsp://"), std::string::npos) << cap.sdp;
  ASSERT_EQ(cap.video.size(), 50u);
  std::vector<std::string> got;
  for (const std::string& au : cap.video) got.push_back(Normalized(au));
  EXPECT_TRUE(IsRun(got, SourceVideoUnits(file))) << "the video units are no run of the source's";
}

}  // namespace
