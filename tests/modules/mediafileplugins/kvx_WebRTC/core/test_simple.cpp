// The built-in viewer channel through its HTTP interface: curl gets the
// page, random client ids and the preflight; a webrtcbin viewer takes the
// complete offer, posts its complete answer and decodes ffmpeg's pictures
// sent through the channel; files only from inside the web root, with
// their names' case; a disconnect closes that viewer alone; clients are
// capped and ones that never answer give their place up. The status and
// command requests reach the application only when enabled and with its
// web server's access token.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "scratch_cleanup.h"
#include "toolrun.h"
#include "webrtc_simple.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using lumrixtest::slurp;
using lumrixtest::waitFor;

std::string scratch()
{
  char tmpl[] = "/tmp/lumrix-simple-XXXXXX";
  const std::string d = mkdtemp(tmpl);
  lumrixtest::removeAtExit(d);
  return d;
}

SimpleWebRTCSettings quiet(const std::string& root = "")
{
  SimpleWebRTCSettings s;
  s.webRoot = root;
  s.iceServers.clear(); // loopback only: no outside STUN service
  return s;
}

std::string url(const CKV_SimpleWebRTC& ch, const std::string& path)
{
  return "'http://127.0.0.1:" + std::to_string(ch.HttpPort()) + path + "'";
}

// The application's command entry as the tests see it: every record it is
// handed, and a status answer of frame 1234 at normal play.
// The server's threads call it; the test reads a copy under the lock.
std::mutex g_appLock;
std::vector<MEDIACMD> g_appCalls;

std::vector<MEDIACMD> appCalls()
{
  std::lock_guard<std::mutex> g(g_appLock);
  return g_appCalls;
}

int32_t fakeSetMode(void*, MEDIACMD* cmd)
{
  std::lock_guard<std::mutex> g(g_appLock);
  g_appCalls.push_back(*cmd);
  if (cmd->command == 12) {
    cmd->value = 1234;
    cmd->speed = 65520;
  }
  if (cmd->command == 14 && cmd->item == 8) cmd->value = 0;
  return 0;
}

TEST(WebRTCSimpleChannel, StatusAndCommandRequestsNeedTheSettingAndTheAccessToken)
{
  LUMRIX_NEED_TOOLS("curl");
  const std::string dir = scratch();
  const std::string token(64, 'a');
  std::ofstream(dir + "/xjqhttpd2.json") << "{\"address\":\"127.0.0.1\",\"port\":1,\"token\":\"" << token << "\"}\n";
  const std::string bearer = "-H 'Authorization: Bearer " + token + "' ";
  const std::string status = "/XJQXMLGetStatus";
  const std::string play = "/XJQXMLMediaCmd?PLAY&Speed=65520&FileName=Clips/Take%201.MOV&Channel=2";
  struct Case {
    bool enabled;
    std::string header, path;
    bool reaches;
  } cases[] = {
      {false, bearer, status, false},
      {false, bearer, play, false},
      {true, "", status, false},
      {true, "-H 'Authorization: Bearer " + std::string(64, 'b') + "' ", status, false},
      {true, "-H 'Authorization: Bearer " + token.substr(1) + "' ", play, false},
      {true, "'-HX-Token: " + token + "' ", play, false},
      {true, bearer, status, true},
      {true, bearer, play, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + c.path + (c.enabled ? " enabled" : " disabled"));
    SimpleWebRTCSettings set = quiet();
    set.xmlRequests = c.enabled;
    set.tokenFile = dir + "/xjqhttpd2.json";
    CKV_SimpleWebRTC ch("", 0, 25, 48000, set);
    ch.SetAppSetMode(fakeSetMode);
    {
      std::lock_guard<std::mutex> g(g_appLock);
      g_appCalls.clear();
    }
    const std::string got = runBytes("curl -s -i " + c.header + url(ch, c.path));
    const std::vector<MEDIACMD> calls = appCalls();
    const std::string body = got.substr(got.find("\r\n\r\n") + 4);
    EXPECT_EQ(got.find("Access-Control-Allow-Origin"), std::string::npos) << got;
    if (!c.reaches) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(body, c.enabled ? "kvx_webrtc access token missing or wrong" : "kvx_webrtc unknown request");
      continue;
    }
    EXPECT_NE(got.find("Content-Type: text/xml"), std::string::npos) << got;
    ASSERT_EQ(calls.size(), 2u);
    // First the timecode type (value of item 8), then the request itself.
    EXPECT_EQ(calls[0].command, 14);
    EXPECT_EQ(calls[0].item, 8);
    EXPECT_EQ(calls[0].flags, 0x10040u);
    if (c.path == status) {
      EXPECT_EQ(calls[1].command, 12);
      EXPECT_EQ(calls[1].flags, 0xFFFFFFFFu);
      EXPECT_NE(body.find("<Command>12</Command>"), std::string::npos) << body;
      EXPECT_NE(body.find("<Speed>65520</Speed>"), std::string::npos) << body;
      EXPECT_NE(body.find("<Position>00:00:41:04</Position>"), std::string::npos) << body;
    } else {
      const MEDIACMD& m = calls[1];
      EXPECT_EQ(m.command, 2);
      EXPECT_EQ(m.speed, 65520);
      EXPECT_EQ(m.channel, 2);
      EXPECT_EQ(m.flags, 0x10u | 0x2000u);
      // The file name keeps its case.
      EXPECT_STREQ(reinterpret_cast<const char*>(m.data + MEDIACMD_TAG_SIZE), "Clips/Take 1.MOV");
      EXPECT_NE(body.find("<Name>Clips/Take 1.MOV</Name>"), std::string::npos) << body;
    }
  }
}

TEST(WebRTCSimpleChannel, PagePreflightIdsAndFilesOverCurl)
{
  LUMRIX_NEED_TOOLS("curl");
  const std::string root = scratch() + "/www";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/Sub").c_str(), 0755);
  std::ofstream(root + "/Sub/Player.JS") << "let x = 1;";
  std::ofstream(root + "/../secret.txt") << "not for viewers";
  CKV_SimpleWebRTC ch("", 0, 25, 48000, quiet(root));
  ASSERT_TRUE(ch.HttpRunning());
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/webrtc")), CKV_SimpleWebRTC::Page());
  const std::string preflight = runBytes("curl -s -i -X OPTIONS " + url(ch, "/webrtc?connect"));
  EXPECT_EQ(preflight.size(), 203u);
  EXPECT_EQ(preflight, webrtchttp::kPreflight);
  // Files keep the case of their names; nothing outside the root.
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/Sub/Player.JS")), "let x = 1;");
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/sub/player.js")), "kvx_webrtc unknown request");
  EXPECT_EQ(runBytes("curl -s --path-as-is " + url(ch, "/../secret.txt")), "kvx_webrtc unknown request");
  EXPECT_EQ(runBytes("curl -s --path-as-is " + url(ch, "/../../../../../../etc/passwd")),
            "kvx_webrtc unknown request");
  symlink("/etc/passwd", (root + "/link").c_str());
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/link")), "kvx_webrtc unknown request");
  // The root without an index file: the page and one zero byte.
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/")), CKV_SimpleWebRTC::Page() + std::string(1, '\0'));
  EXPECT_EQ(runBytes("curl -s -X PUT " + url(ch, "/webrtc")), "kvx_webrtc unknown request");
  // Status and command requests are not served: they reach nothing.
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/XJQXMLMediaCmd?terminate")), "kvx_webrtc unknown request");

  const std::string a = runBytes("curl -s " + url(ch, "/webrtc?connect"));
  const std::string b = runBytes("curl -s " + url(ch, "/webrtc?connect"));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(ch.ClientCount(), 2u);
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/webrtc?getOffer&clientId=nobody")), "");
  EXPECT_EQ(runBytes("curl -s --data-binary 'x' " + url(ch, "/webrtc?answer&clientId=" + a)),
            "ambrel SDP answer not found");
  EXPECT_EQ(runBytes("curl -s --data-binary 'v=0' " + url(ch, "/webrtc?answer&clientId=nobody")),
            "Exception: unknown client");
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/webrtc?disconnect&clientId=" + a)), "Client removed");
  EXPECT_EQ(ch.ClientCount(), 1u);
}

// Browsers and monitors read the status: refusals 403, unknown paths 404,
// methods not taken 405, bad answers 400; the bodies stay the channel's
// texts. Nothing of the machine outside the web root shows, found or not.
TEST(WebRTCSimpleChannel, RequestsGetTheStatusOfTheirAnswer)
{
  LUMRIX_NEED_TOOLS("curl");
  const std::string dir = scratch();
  const std::string root = dir + "/www";
  mkdir(root.c_str(), 0755);
  std::ofstream(root + "/page.html") << "<p>hi</p>";
  std::ofstream(dir + "/secret.txt") << "not for viewers";
  symlink("/etc/passwd", (root + "/link").c_str());
  const std::string token(64, 'a');
  std::ofstream(dir + "/xjqhttpd2.json") << "{\"address\":\"127.0.0.1\",\"port\":1,\"token\":\"" << token << "\"}\n";
  SimpleWebRTCSettings set = quiet(root);
  set.xmlRequests = true;
  set.tokenFile = dir + "/xjqhttpd2.json";
  CKV_SimpleWebRTC ch("", 0, 25, 48000, set);
  ch.SetAppSetMode(fakeSetMode);
  SimpleWebRTCSettings bare = quiet();
  CKV_SimpleWebRTC noRoot("", 0, 25, 48000, bare);
  const std::string unknown = "kvx_webrtc unknown request";
  struct Case {
    const CKV_SimpleWebRTC* channel;
    std::string options, path;
    int status;
    std::string body;  // empty: not compared
  } cases[] = {
      {&ch, "", "/page.html", 200, "<p>hi</p>"},
      {&ch, "", "/webrtc", 200, ""},
      {&ch, "", "/missing.html", 404, unknown},
      {&noRoot, "", "/page.html", 404, unknown},
      {&noRoot, "", "/", 404, unknown},
      {&ch, "--path-as-is", "/../secret.txt", 403, unknown},
      {&ch, "--path-as-is", "/../../../../../../etc/passwd", 403, unknown},
      {&ch, "--path-as-is", "/../../../../../../etc/no-such-file", 403, unknown},
      {&ch, "", "/link", 403, unknown},
      {&ch, "", "/XJQXMLGetStatus", 403, "kvx_webrtc access token missing or wrong"},
      {&ch, "-H 'Authorization: Bearer " + std::string(64, 'b') + "'", "/XJQXMLGetStatus", 403,
       "kvx_webrtc access token missing or wrong"},
      {&ch, "-H 'Authorization: Bearer " + token + "'", "/XJQXMLGetStatus", 200, ""},
      {&ch, "-H 'Authorization: Bearer " + token + "'", "/XJQXMLMediaCmd?Play&Speed=fast", 400, ""},
      {&ch, "-X PUT", "/webrtc", 405, unknown},
      {&ch, "-X DELETE", "/page.html", 405, unknown},
      {&ch, "-X PATCH", "/webrtc", 405, unknown},
      {&ch, "--data-binary x", "/webrtc?connect", 405, unknown},
      {&ch, "--data-binary x", "/webrtc?answer&clientId=nobody", 400, "ambrel SDP answer not found"},
      {&ch, "--data-binary v=0", "/webrtc?answer&clientId=nobody", 404, "Exception: unknown client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + c.path);
    const std::string got = runBytes("curl -s -i " + c.options + " " + url(*c.channel, c.path));
    const size_t line = got.find("\r\n");
    ASSERT_NE(line, std::string::npos) << got;
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << got;
    if (c.status == 405) {
      EXPECT_NE(got.find("\r\nAllow: GET, POST, OPTIONS\r\n"), std::string::npos) << got;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.body);
    }
    EXPECT_EQ(got.find("root:"), std::string::npos) << got;
    EXPECT_EQ(got.find("not for viewers"), std::string::npos) << got;
  }
  // A verb the server does not know at all.
  EXPECT_EQ(runBytes("curl -s -o /dev/null -w '%{http_code}' -X TRACE " + url(ch, "/webrtc")), "405");
}

TEST(WebRTCSimpleChannel, ClientsAreCappedAndSilentOnesGiveTheirPlaceUp)
{
  LUMRIX_NEED_TOOLS("curl");
  SimpleWebRTCSettings s = quiet();
  s.maxClients = 2;
  s.answerTimeoutMs = 60000;
  {
    CKV_SimpleWebRTC ch("", 0, 25, 48000, s);
    runBytes("curl -s " + url(ch, "/webrtc?connect"));
    runBytes("curl -s " + url(ch, "/webrtc?connect"));
    EXPECT_EQ(runBytes("curl -s " + url(ch, "/webrtc?connect")), "-1");
    EXPECT_EQ(ch.ClientCount(), 2u);
  }
  s.answerTimeoutMs = 0;
  CKV_SimpleWebRTC ch("", 0, 25, 48000, s);
  runBytes("curl -s " + url(ch, "/webrtc?connect"));
  runBytes("curl -s " + url(ch, "/webrtc?connect"));
  // Neither answered in time: both make room for the newcomer.
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/webrtc?connect")).size(), 32u);
  EXPECT_EQ(ch.ClientCount(), 1u);
}

TEST(WebRTCSimpleChannel, AViewerSignallingOverHttpDecodesFfmpegsPictures)
{
  LUMRIX_NEED_TOOLS("curl", "ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  const std::string dir = scratch();
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(src), "0");
  const auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);
  CKV_SimpleWebRTC ch("", 0, 30, 48000, quiet());
  rtctest::Receiver v1, v2;
  std::vector<std::string> ids;
  for (rtctest::Receiver* v : {&v1, &v2}) {
    const std::string id = runBytes("curl -s " + url(ch, "/webrtc?connect"));
    ids.push_back(id);
    std::string offer;
    ASSERT_TRUE(waitFor([&] {
      offer = runBytes("curl -s " + url(ch, "/webrtc?getOffer&clientId=" + id));
      return !offer.empty();
    }, std::chrono::seconds(20)));
    EXPECT_NE(offer.find("a=candidate"), std::string::npos) << "the offer carries its candidates";
    v->offer(rtc::Description{offer, "offer"});
    std::string answer;
    ASSERT_TRUE(waitFor([&] { return !(answer = v->fullAnswer()).empty(); }, std::chrono::seconds(20)));
    std::ofstream(dir + "/answer.sdp") << answer;
    EXPECT_EQ(runBytes("curl -s -H 'Content-Type: application/sdp' --data-binary @" + dir + "/answer.sdp " +
                       url(ch, "/webrtc?answer&clientId=" + id)),
              "ambrel received sdp answer");
  }
  ASSERT_TRUE(waitFor([&] { return ch.HasVideoClock() && ch.VideoTrackCount() == 2; }, std::chrono::seconds(20)));

  uint32_t ms = 0;
  auto picture = [&](const rtc::binary& au) {
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    ms += 33;
  };
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&v1, &v2}, aus[0], picture));
  rtctest::sendPaced({&v1, &v2}, aus, picture);
  const std::string want = rtctest::pictureMd5s(src);
  for (rtctest::Receiver* v : {&v1, &v2}) {
    int seen = 0;
    EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(*v, dir + "/got.h264", want, &seen); },
                        std::chrono::seconds(20)));
  }
  // The first viewer says goodbye: the second keeps getting pictures.
  EXPECT_EQ(runBytes("curl -s " + url(ch, "/webrtc?disconnect&clientId=" + ids[0])), "Client removed");
  EXPECT_EQ(ch.VideoTrackCount(), 1u);
  const int had = v2.videoUnits.load();
  rtctest::sendPaced({&v2}, aus, picture);
  EXPECT_GE(v2.videoUnits.load(), had + 30);
}

} // namespace
