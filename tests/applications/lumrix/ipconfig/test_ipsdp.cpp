// SDP text of the IP settings: what the writers put in the element files
// and the channel pair, what the reader takes from SDP text, and both
// checked against ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ipconfig_support.h"
#include "kv_app_base/ipconfig/ipsdp.h"
#include "toolrun.h"

using namespace ipcfg;
using iptest::MapStore;

namespace {
constexpr uint32_t k1080p25 = 0x2380B219;

std::vector<std::string> mediaLines(const std::string& text)
{
  std::vector<std::string> out;
  for (const std::string& l : splitLines(text))
    if (l.rfind("m=", 0) == 0) out.push_back(l);
  return out;
}

bool has(const std::string& text, const std::string& line)
{
  for (const std::string& l : splitLines(text))
    if (l == line) return true;
  return false;
}

IpSdpChoices videoChoices()
{
  IpSdpChoices c;
  c.formatCode = k1080p25;
  c.sessionId = "1234";
  return c;
}

std::string valueOf(const IpSdpRead& r, const std::string& key)
{
  std::string v;
  for (const IpWrite& w : r.writes)
    if (w.key == key) v = w.value;
  return v;
}

bool written(const IpSdpRead& r, const std::string& key)
{
  for (const IpWrite& w : r.writes)
    if (w.key == key) return true;
  return false;
}
} // namespace

TEST(IpSdpWrite, VideoElementSplitsReceiveAndTransmit)
{
  MapStore st;
  st.set("TransmitInterface", "192.168.7.2");
  st.set("ReceiveDestinationPort", "5010");
  st.set("ReceiveDestinationIp", "239.1.1.1");
  st.set("ReceiveSourceIp", "10.0.0.9");
  st.set("TransmitRemotePort", "5020");
  IpSdpChoices c = videoChoices();
  c.receiveFlags = kUseSourceAddress; // destination box clear: any destination
  const IpSdpTexts t = buildElementSdp(c, st.reader());
  EXPECT_EQ(mediaLines(t.receive), std::vector<std::string>{"m=video 5010 RTP/AVP 100"});
  EXPECT_EQ(mediaLines(t.transmit), std::vector<std::string>{"m=video 5020 RTP/AVP 101"});
  EXPECT_TRUE(has(t.receive, "o=- 1234 0 IN IP4 192.168.7.2"));
  EXPECT_TRUE(has(t.transmit, "o=- 1234 0 IN IP4 192.168.7.2"));
  EXPECT_TRUE(has(t.receive, "a=source-filter: incl IN IP4 * 10.0.0.9"));
  EXPECT_TRUE(has(t.receive, "a=recvonly"));
  EXPECT_FALSE(has(t.receive, "a=framerate:25"));
  EXPECT_TRUE(has(t.transmit, "a=framerate:25"));
  EXPECT_TRUE(has(t.transmit, "a=sendonly"));
  EXPECT_TRUE(has(t.receive, "a=fmtp:100 width=1920; height=1080; TP=2110TPNL; exactframerate=25; PM=2110GPM; "
                             "SSN=ST2110-20:2017; sampling=YCbCr-4:2:2; depth=10; colorimetry=BT709;"));

  // Both boxes: the filter names the destination.
  c.receiveFlags = kUseSourceAddress | kUseDestinationAddress;
  EXPECT_TRUE(has(buildElementSdp(c, st.reader()).receive, "a=source-filter: incl IN IP4 239.1.1.1 10.0.0.9"));
}

TEST(IpSdpWrite, AudioAndAncillaryElementsHoldBothDirections)
{
  MapStore st;
  for (int f = 0; f < 4; ++f) {
    st.set(flowKey("ReceiveAudDestinationPort", f), std::to_string(6000 + 2 * f));
    st.set(flowKey("TransmitAudRemotePort", f), std::to_string(7000 + 2 * f));
  }
  st.set("ReceiveAudPacketLength", "125");
  st.set("TransmitAudPacketLength", "1000");
  st.set("ReceiveAudChannels", "8");
  IpSdpChoices c = videoChoices();
  c.element = IpEssence::Audio;
  c.flowCount = 2;
  const IpSdpTexts t = buildElementSdp(c, st.reader());
  EXPECT_EQ(t.receive, t.transmit);
  EXPECT_EQ(mediaLines(t.receive), (std::vector<std::string>{"m=audio 6000 RTP/AVP 96", "m=audio 7000 RTP/AVP 97",
                                                             "m=audio 6002 RTP/AVP 96", "m=audio 7002 RTP/AVP 97"}));
  EXPECT_TRUE(has(t.receive, "a=ptime:0.125"));
  EXPECT_TRUE(has(t.receive, "a=ptime:1.000"));
  EXPECT_TRUE(has(t.receive, "a=rtpmap:96 L24/48000/8"));
  EXPECT_TRUE(has(t.receive, "a=rtpmap:97 L24/48000/2")); // no count stored: the dialog's two

  c.element = IpEssence::Anc;
  st.set("ReceiveAncDestinationPort", "8000");
  st.set("TransmitAncRemotePort", "8002");
  const IpSdpTexts a = buildElementSdp(c, st.reader());
  EXPECT_EQ(a.receive, a.transmit);
  EXPECT_EQ(mediaLines(a.receive), (std::vector<std::string>{"m=video 8000 RTP/AVP 98", "m=video 8002 RTP/AVP 99"}));
  EXPECT_TRUE(has(a.receive, "a=rtpmap:99 smpte291/90000"));
}

TEST(IpSdpWrite, ClockLinesFollowTheClockGroup)
{
  struct Case {
    bool box;
    int source;
    const char* gm;
    const char* refclk; // null: no clock lines
  } cases[] = {
      {true, 1, "08-00-11-ff-fe-21-e1-b0", "a=ts-refclk:ptp=IEEE1588-2008:08-00-11-ff-fe-21-e1-b0:127"},
      {true, 0, "00:11:22:33:44:55", "a=ts-refclk:localmac=00:11:22:33:44:55"},
      {true, 2, "", nullptr},
      {false, 1, "08-00-11-ff-fe-21-e1-b0", nullptr},
  };
  MapStore st;
  for (const Case& k : cases) {
    IpSdpChoices c = videoChoices();
    c.clock = {k.box, k.source, k.gm, "127"};
    const std::string text = buildElementSdp(c, st.reader()).receive;
    if (k.refclk) {
      EXPECT_TRUE(has(text, k.refclk)) << text;
      EXPECT_TRUE(has(text, "a=mediaclk:direct=0"));
    } else {
      EXPECT_EQ(text.find("a=ts-refclk"), std::string::npos);
      EXPECT_EQ(text.find("a=mediaclk"), std::string::npos);
    }
  }
}

TEST(IpSdpWrite, FormatTableGivesFrameRatesAndInterlace)
{
  ASSERT_EQ(ipVideoFormats().size(), 27u);
  EXPECT_EQ(ipVideoFormats()[7].code, k1080p25);
  EXPECT_STREQ(ipVideoFormats()[7].label, "1080P 25fps (1920)");
  EXPECT_EQ(findVideoFormat(0x12345678), nullptr);
  MapStore st;
  IpSdpChoices c = videoChoices();
  c.formatCode = 0x1380B21D; // 1080i 59.94: frames, not fields, and interlace
  const std::string t = buildElementSdp(c, st.reader()).transmit;
  EXPECT_TRUE(has(t, "a=framerate:30000/1001"));
  EXPECT_NE(t.find("height=1080; TP=2110TPNL; exactframerate=30000/1001;"), std::string::npos);
  EXPECT_NE(t.find("colorimetry=BT709; interlace;"), std::string::npos);
  c.formatCode = 0x1;
  EXPECT_TRUE(has(buildElementSdp(c, st.reader()).transmit, "a=framerate:"));
}

TEST(IpSdpWrite, ChannelPairHoldsEveryFlowOfOneDirection)
{
  MapStore st;
  st.set("ReceiveDestinationPort", "5010");
  st.set("ReceiveAncDestinationPort", "8000");
  for (int f = 0; f < 8; ++f) st.set(flowKey("ReceiveAudDestinationPort", f), std::to_string(6000 + 2 * f));
  IpSdpChoices c = videoChoices();
  c.flowCount = 4;
  const IpSdpTexts t = buildChannelSdp(c, st.reader());
  EXPECT_EQ(mediaLines(t.receive),
            (std::vector<std::string>{"m=video 5010 RTP/AVP 100", "m=audio 6000 RTP/AVP 96", "m=audio 6002 RTP/AVP 96",
                                      "m=audio 6004 RTP/AVP 96", "m=audio 6006 RTP/AVP 96", "m=video 8000 RTP/AVP 98"}));
  EXPECT_EQ(mediaLines(t.transmit).size(), 6u);
  EXPECT_EQ(t.transmit.find("RTP/AVP 100"), std::string::npos);
  EXPECT_TRUE(has(t.receive, "a=framerate:25"));
  EXPECT_FALSE(has(t.transmit, "a=framerate:25"));
  EXPECT_EQ(sdpPairName("/tmp/flows.sdp", true), "/tmp/flows.rx.sdp");
  EXPECT_EQ(sdpPairName("/tmp/flows.sdp", false), "/tmp/flows.tx.sdp");
}

TEST(IpSdpRead, SectionsGoToTheirKeys)
{
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<const char*, const char*>> expect; // key, value ("" = not written)
  } cases[] = {
      {"ttl suffix", "v=0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.10.10.1/64\na=recvonly\n",
       {{"ReceiveDestinationIp", "239.10.10.1"}, {"ReceiveDestinationPort", "5004"}, {"TransmitDestinationIp", ""}}},
      {"wildcard address", "m=video 5004 RTP/AVP 96\nc=IN IP4 *\n", {{"ReceiveDestinationIp", ""}}},
      {"no direction: both", "m=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\n",
       {{"ReceiveDestinationIp", "239.1.1.1"}, {"TransmitDestinationIp", "239.1.1.1"}, {"TransmitRemotePort", "5004"}}},
      {"ancillary by rtpmap", "m=video 8000 RTP/AVP 98\nc=IN IP4 239.3.3.3\na=rtpmap:98 smpte291/90000\na=sendonly\n",
       {{"TransmitAncDestinationIp", "239.3.3.3"}, {"TransmitAncRemotePort", "8000"}, {"TransmitDestinationIp", ""}}},
      {"audio counter",
       "m=audio 6000 RTP/AVP 96\nc=IN IP4 239.4.4.1\na=recvonly\nm=audio 6002 RTP/AVP 97\nc=IN IP4 239.4.4.2\na=sendonly\n",
       {{"ReceiveAudDestinationIp0", "239.4.4.1"}, {"TransmitAudDestinationIp1", "239.4.4.2"},
        {"TransmitAudRemotePort1", "6002"}, {"ReceiveAudDestinationIp1", ""}}},
      {"single digit port", "m=video 5 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=recvonly\n",
       {{"ReceiveDestinationPort", ""}, {"ReceiveDestinationIp", "239.1.1.1"}}},
      {"source filter", "m=video 5004 RTP/AVP 96\na=source-filter: incl IN IP4 239.5.5.5 10.5.5.5\na=recvonly\n",
       {{"ReceiveDestinationIp", "239.5.5.5"}, {"ReceiveSourceIp", "10.5.5.5"}}},
      {"short lines skipped", "m=\na=source-filter: incl IN\nm=video 5004 RTP/AVP 96\na=recvonly\n",
       {{"ReceiveDestinationPort", "5004"}, {"ReceiveSourceIp", ""}}},
      {"session c= is the default",
       "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\nc=IN IP4 239.6.6.6/32\r\nt=0 0\r\nm=audio 6000 RTP/AVP 96\r\na=recvonly\r\n",
       {{"ReceiveAudDestinationIp0", "239.6.6.6"}, {"ReceiveAudDestinationPort0", "6000"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    const IpSdpRead r = parseSdp(c.text, 2, nullptr);
    for (const auto& [key, value] : c.expect) {
      EXPECT_EQ(valueOf(r, key), value) << c.name << ": " << key;
      EXPECT_EQ(written(r, key), *value != 0) << c.name << ": " << key;
    }
    for (const IpWrite& w : r.writes) EXPECT_EQ(w.channel, 2) << c.name;
    if (c.expect.empty()) {
      EXPECT_TRUE(r.writes.empty());
    }
  }
}

TEST(IpSdpRead, LocksAndUseBoxes)
{
  const std::string text = "m=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=source-filter: incl IN IP4 239.1.1.1 "
                           "10.1.1.1\na=recvonly\nm=audio 6000 RTP/AVP 97\nc=IN IP4 239.2.2.2\na=recvonly\n";
  const IpSdpRead r = parseSdp(text, 0, [](const std::string& key) { return key == "ReceiveDestinationIp"; });
  // The video locks hold for audio sections too.
  EXPECT_FALSE(written(r, "ReceiveDestinationIp"));
  EXPECT_FALSE(written(r, "ReceiveAudDestinationIp0"));
  EXPECT_EQ(valueOf(r, "ReceiveAudDestinationPort0"), "6000");
  EXPECT_EQ(r.checkReceive, uint32_t(kUseSourceAddress | kUseDestinationPort));
  EXPECT_EQ(r.checkTransmit, 0u);
}

// ffprobe reads the written receive and transmit files of a 2110 video flow
// while ffmpeg sends one to them.
TEST(IpSdpTools, FfprobeReadsTheWrittenVideoFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string dir = std::filesystem::temp_directory_path() / ("ipsdp-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  MapStore st;
  const int rxPort = iptest::freeRtpPorts(), txPort = iptest::freeRtpPorts();
  ASSERT_GT(rxPort, 0);
  st.set("ReceiveDestinationIp", "127.0.0.1");
  st.set("ReceiveDestinationPort", std::to_string(rxPort));
  st.set("TransmitDestinationIp", "127.0.0.1");
  st.set("TransmitRemotePort", std::to_string(txPort));
  const IpSdpTexts t = buildElementSdp(videoChoices(), st.reader());
  for (bool rx : {true, false}) {
    const std::string file = sdpPairName(dir + "/flows.sdp", rx);
    std::ofstream(file) << (rx ? t.receive : t.transmit);
    const std::string pt = rx ? "100" : "101";
    const std::string send = "exec ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=1920x1080:rate=25 -t 60 "
                             "-c:v bitpacked -pix_fmt yuv422p10le -payload_type " + pt + " -f rtp rtp://127.0.0.1:" +
                             std::to_string(rx ? rxPort : txPort) + " >/dev/null";
    const pid_t sender = fork();
    if (sender == 0) {
      execl("/bin/sh", "sh", "-c", send.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The timeout only guards against a hang; the answer comes with the
    // first pictures.
    const std::string probe = lumrixtest::run(
        "timeout 60 ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries stream=width,height,pix_fmt "
        "-of csv=p=0 -i '" + file + "' 2>/dev/null");
    kill(sender, SIGTERM);
    waitpid(sender, nullptr, 0);
    EXPECT_EQ(probe, "1920,1080,yuv422p10le") << file;
  }
  std::filesystem::remove_all(dir);
}

// SDP files that ffmpeg writes for a video and an L24 audio flow land in the
// video and audio keys.
TEST(IpSdpTools, FfmpegSdpLoadsIntoVideoAndAudioKeys)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "unshare", "ip");
  const std::string file = std::filesystem::temp_directory_path() / ("ipsdp-ff-" + std::to_string(getpid()) + ".sdp");
  // Multicast sends need no listener; a short run writes the description.
  const std::string cmd = iptest::inPrivateNetwork(
      "ffmpeg -nostdin -v error -y -t 0.2 -f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -f lavfi "
      "-i sine=sample_rate=48000 -map 0:v -c:v mpeg4 -f rtp rtp://239.10.0.1:5004?ttl=0 "
      "-map 1:a -c:a pcm_s24be -f rtp rtp://239.10.0.2:5006?ttl=0 -sdp_file \"" + file + "\" >/dev/null 2>&1");
  ASSERT_EQ(system(cmd.c_str()), 0) << "needs network namespaces (unshare -rn)";
  const std::string text = lumrixtest::slurp(file);
  std::remove(file.c_str());
  ASSERT_NE(text.find("m=audio"), std::string::npos) << text;
  const IpSdpRead r = parseSdp(text, 0, nullptr);
  EXPECT_EQ(valueOf(r, "ReceiveDestinationIp"), "239.10.0.1");
  EXPECT_EQ(valueOf(r, "ReceiveDestinationPort"), "5004");
  EXPECT_EQ(valueOf(r, "ReceiveAudDestinationIp0"), "239.10.0.2");
  EXPECT_EQ(valueOf(r, "ReceiveAudDestinationPort0"), "5006");
  EXPECT_EQ(valueOf(r, "TransmitAudRemotePort0"), "5006");
}
