// The WHIP client against a python HTTPS service with a test CA: the
// POSTed offer carries its candidates and the data channel, the bearer
// token goes only to millicast/dolby services and never to the log, a
// webrtcbin viewer's receive-only answer brings the timecode channel's
// open text and the pictures, the resource is DELETEd at close; a
// service with an untrusted certificate or an answer that is not
// receive-only fails the exchange. A "janus" room is made before the
// offer and removed at close only when this client made it; the answer
// is logged with its ICE password masked.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "background.h"
#include "kvlog.h"
#include "scratch_cleanup.h"
#include "testca.h"
#include "toolrun.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"
#include "webrtc_whip.h"

namespace {

using lumrixtest::slurp;
using lumrixtest::waitFor;

std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

struct Service {
  std::string dir;
  std::unique_ptr<lumrixtest::Background> proc;
  int port = 0;
  explicit Service(const std::string& d) : dir(d)
  {
    proc = std::make_unique<lumrixtest::Background>(
        "exec " + python() + " '" + std::string(WHIP_SERVER) + "' '" + dir + "' '" + dir + "/server.pem' '" + dir +
        "/server.key' '" + std::string(SUPPORT_DIR) + "' > '" + dir + "/port'");
    waitFor([&] { return slurp(dir + "/port").find("PORT ") != std::string::npos; }, std::chrono::seconds(20));
    const std::string p = slurp(dir + "/port");
    if (p.find("PORT ") != std::string::npos) port = atoi(p.c_str() + p.find("PORT ") + 5);
  }
  std::string endpoint(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

TEST(WebRTCWhip, PublishesToAServiceOverCheckedTlsAndDeletesTheResource)
{
  LUMRIX_NEED_TOOLS("openssl", "ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  char tmpl[] = "/tmp/lumrix-whip-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir));
  Service svc(dir);
  ASSERT_GT(svc.port, 0);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(lumrixtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 "
                            "-c:v libx264 -preset ultrafast -profile:v baseline -g 30 -bf 0 -x264-params aud=1 "
                            "-f h264 '" + src + "'; echo $?"),
            "0");
  auto aus = rtctest::accessUnits(slurp(src));

  rtctest::Receiver viewer;
  {
    const std::string ep = svc.endpoint("/whip/millicast/endpoint");
    CKV_WHIP whip(ep + "?auth=SECRET", ep, "SECRET", "", "live", "", "", 30, 48000);
    whip.SetCaFile(dir + "/ca.pem");
    whip.SetIceServers({});
    auto connected = std::async(std::launch::async, [&] { return whip.Connect(); });
    ASSERT_TRUE(waitFor([&] { return !slurp(dir + "/offer.sdp").empty(); }, std::chrono::seconds(30)));
    const std::string offer = slurp(dir + "/offer.sdp");
    EXPECT_NE(offer.find("a=candidate"), std::string::npos);
    EXPECT_NE(offer.find("webrtc-datachannel"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/auth"), "Bearer SECRET");
    viewer.offer(rtc::Description{offer, "offer"});
    std::string answer;
    ASSERT_TRUE(waitFor([&] { return !(answer = viewer.fullAnswer()).empty(); }, std::chrono::seconds(20)));
    ASSERT_NE(answer.find("a=recvonly"), std::string::npos);
    std::ofstream(dir + "/answer.tmp") << answer;
    rename((dir + "/answer.tmp").c_str(), (dir + "/answer.sdp").c_str());
    ASSERT_TRUE(connected.get());
    EXPECT_EQ(whip.Resource(), svc.endpoint("/whip/resource/1"));
    ASSERT_TRUE(waitFor([&] { return whip.HasVideoClock(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return viewer.messagesOf("rttimecode").size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(viewer.messagesOf("rttimecode")[0], CKV_ChannelBase::kTimecodeOpenText);
    uint32_t ms = 0;
    ASSERT_TRUE(waitFor([&] {
      whip.SendVideo(aus[0].data(), uint32_t(aus[0].size()), ms += 33);
      return viewer.videoUnits.load() > 0;
    }, std::chrono::seconds(20)));
    DFRAME f{};
    f.frameNumber = 5;
    whip.SendTimecode(&f, 2, 2, 2);
    EXPECT_TRUE(waitFor([&] { return viewer.messagesOf("rttimecode").size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(CKV_WHIP::Masked(ep + "?auth=SECRET&s=live&t=TOK"), ep + "?auth=***&s=live&t=***");
  }
  EXPECT_EQ(slurp(dir + "/deleted"), "/whip/resource/1\n");
}

TEST(WebRTCWhip, UntrustedCertificatesAndAnswersThatAreNotReceiveOnlyFail)
{
  LUMRIX_NEED_TOOLS("openssl");
  char tmpl[] = "/tmp/lumrix-whip-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir));
  Service svc(dir);
  ASSERT_GT(svc.port, 0);
  {
    // The system's CAs do not know the test CA: the exchange fails.
    CKV_WHIP whip(svc.endpoint("/whip"), svc.endpoint("/whip"), "", "", "live", "", "", 30, 48000);
    whip.SetIceServers({});
    EXPECT_FALSE(whip.Connect());
  }
  {
    std::ofstream(dir + "/answer.sdp") << "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=sendrecv\r\n";
    CKV_WHIP whip(svc.endpoint("/whip"), svc.endpoint("/whip"), "", "", "live", "", "", 30, 48000);
    whip.SetCaFile(dir + "/ca.pem");
    whip.SetIceServers({});
    EXPECT_FALSE(whip.Connect());
    EXPECT_EQ(slurp(dir + "/auth"), "") << "no bearer token for other services";
    EXPECT_TRUE(whip.Resource().empty());
  }
  EXPECT_EQ(slurp(dir + "/deleted"), "") << "nothing made, nothing deleted";
}

TEST(WebRTCWhip, AJanusRoomIsRemovedOnlyWhenThisClientMadeIt)
{
  LUMRIX_NEED_TOOLS("openssl");
  char tmpl[] = "/tmp/lumrix-whip-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir));
  Service svc(dir);
  ASSERT_GT(svc.port, 0);
  struct Row {
    const char* status; // the service's answer to the room creation
    const char* deleted;
  } rows[] = {{"200", "/janus/endpoint/room1\n"}, {"409", ""}};
  // The service's answer is logged, its ICE password masked.
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
  ASSERT_EQ(ErrLogSetFileName("whiplog", nullptr), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    unlink((dir + "/created").c_str());
    unlink((dir + "/deleted").c_str());
    std::ofstream(dir + "/create_status") << r.status;
    // An answer that is not receive-only ends the exchange at once.
    std::ofstream(dir + "/answer.sdp") << "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-pwd:PASSWORD1\r\na=sendrecv\r\n";
    {
      const std::string ep = svc.endpoint("/janus/endpoint/room1");
      CKV_WHIP whip(ep, ep, "", "", "live", "", "", 30, 48000);
      whip.SetCaFile(dir + "/ca.pem");
      whip.SetIceServers({});
      EXPECT_FALSE(whip.Connect());
    }
    // No room is removed before it is made: the only requests are the
    // creation and, when it was made, its removal at close.
    EXPECT_EQ(slurp(dir + "/created"), "/janus/create {\"id\":\"room1\",\"room\": \"room1\"}\n");
    EXPECT_EQ(slurp(dir + "/deleted"), r.deleted);
  }
  ErrLogClose();
  const std::string log = slurp(dir + "/whiplog.log");
  EXPECT_NE(log.find("] a=ice-pwd:***"), std::string::npos) << log;
  EXPECT_EQ(log.find("PASSWORD1"), std::string::npos) << log;
}

} // namespace
