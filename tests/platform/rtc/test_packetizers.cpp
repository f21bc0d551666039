// The H.264 and Opus packetizers against GStreamer's depayloaders: an
// ffmpeg-made H.264 stream goes through our packets (RFC 4571 framed in a
// file) and rtph264depay, and decodes to ffmpeg's very frames; Opus
// packets come out of rtpopusdepay and decode to libopus's own samples.
// Also the NAL unit split (start codes of 3 and 4 bytes, lengths), the
// marker, the fragment size and the timestamps of every packet.
#include <opus.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtp.h"
#include "scratch_cleanup.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::slurp;
using rtc::binary;

std::string scratchDir()
{
  char tmpl[] = "/tmp/lumrix-rtp-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) return {};
  lumrixtest::removeAtExit(d);
  return d;
}

// RFC 4571: every packet behind its 16-bit big-endian length.
void appendFramed(std::string& file, const binary& p)
{
  file.push_back(char(p.size() >> 8));
  file.push_back(char(p.size() & 0xFF));
  file.append(reinterpret_cast<const char*>(p.data()), p.size());
}

TEST(RtcH264Packetizer, SplitsOnStartCodesOfThreeAndFourBytesAndOnLengths)
{
  using S = rtc::H264RtpPacketizer::Separator;
  rtc::RtpPacketizationConfig c(1, "video-stream", 102, 90000);
  const binary mixed = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4, 5, 6};
  const binary lengths = {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 9, 0x65};
  struct Case {
    S sep;
    const binary* in;
    std::vector<binary> units;
  } cases[] = {
      {S::StartSequence, &mixed, {{0x67, 1, 2}, {0x68, 3}, {0x65, 4, 5, 6}}},
      // Only 4-byte codes: the 3-byte one stays inside the first unit.
      {S::LongStartSequence, &mixed, {{0x67, 1, 2, 0, 0, 1, 0x68, 3}, {0x65, 4, 5, 6}}},
      // A length past the end stops the walk.
      {S::Length, &lengths, {{0x67, 1, 2}, {0x68, 3}}},
  };
  for (const Case& k : cases) {
    rtc::H264RtpPacketizer p(k.sep, &c);
    EXPECT_EQ(p.splitNalUnits(k.in->data(), k.in->size()), k.units);
  }
}

TEST(RtcH264Packetizer, LargeUnitsGoAsFuAFragmentsWithTheMarkerOnTheLast)
{
  rtc::RtpPacketizationConfig c(0x11223344, "video-stream", 102, 90000, uint16_t(65534), 1000u);
  rtc::H264RtpPacketizer p(rtc::H264RtpPacketizer::Separator::StartSequence, &c);
  binary au = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65};
  for (int i = 0; i < 3000; ++i) au.push_back(uint8_t(i * 7 + 1));
  const auto packets = p.packetize(au.data(), au.size());
  // The delimiter alone, then 3001 bytes in pieces of 1218: 3 fragments.
  ASSERT_EQ(packets.size(), 4u);
  binary rebuilt = {0x65};
  for (size_t i = 0; i < packets.size(); ++i) {
    rtc::RtpHeader h;
    ASSERT_TRUE(rtc::parseRtpHeader(packets[i].data(), packets[i].size(), &h));
    EXPECT_EQ(h.payloadType, 102);
    EXPECT_EQ(h.ssrc, 0x11223344u);
    EXPECT_EQ(h.timestamp, 1000u);
    EXPECT_EQ(h.sequenceNumber, uint16_t(65534 + i));
    EXPECT_EQ(h.marker, i == 3);
    EXPECT_LE(packets[i].size() - 12, rtc::H264RtpPacketizer::kDefaultMaxFragmentSize);
    if (i == 0) continue;
    EXPECT_EQ(packets[i][12], 0x60 | 28);
    EXPECT_EQ(packets[i][13], (i == 1 ? 0x80 : 0) | (i == 3 ? 0x40 : 0) | 5);
    rebuilt.insert(rebuilt.end(), packets[i].begin() + 14, packets[i].end());
  }
  EXPECT_EQ(rebuilt, binary(au.begin() + 9, au.end()));
}

TEST(RtcRtpConfig, SecondsAndClockUnits)
{
  rtc::RtpPacketizationConfig v(1, "v", 102, 90000, std::nullopt, 5u);
  EXPECT_EQ(v.secondsToTimestamp(1.0), 90000u);
  EXPECT_EQ(v.secondsToTimestamp(1.0 / 30), 3000u);
  EXPECT_DOUBLE_EQ(v.timestampToSeconds(45000), 0.5);
  rtc::RtpPacketizationConfig a(2, "a", 111, 48000);
  EXPECT_EQ(a.secondsToTimestamp(1.0 + 0.00000001), 48000u);
  EXPECT_EQ(a.timestamp, a.startTimestamp);
  a.setStartTime(10.0);
  EXPECT_DOUBLE_EQ(a.startTime, 10.0 + rtc::kEpoch1970);
}

// Access units of an Annex-B stream whose units each begin with an
// access unit delimiter (type 9).
std::vector<binary> accessUnits(const std::string& es)
{
  rtc::RtpPacketizationConfig c(1, "v", 102, 90000);
  rtc::H264RtpPacketizer p(rtc::H264RtpPacketizer::Separator::StartSequence, &c);
  std::vector<binary> aus;
  for (const binary& nal : p.splitNalUnits(reinterpret_cast<const uint8_t*>(es.data()), es.size())) {
    if ((nal[0] & 0x1F) == 9 || aus.empty()) aus.emplace_back();
    const uint8_t code[4] = {0, 0, 0, 1};
    aus.back().insert(aus.back().end(), code, code + 4);
    aus.back().insert(aus.back().end(), nal.begin(), nal.end());
  }
  return aus;
}

TEST(RtcH264Packetizer, GStreamerDepayloadsFfmpegsFramesBack)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "gst-launch-1.0");
  const std::string dir = scratchDir();
  ASSERT_FALSE(dir.empty());
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 30 -c:v libx264 "
                "-preset ultrafast -qp 12 -g 10 -bf 0 -x264-params aud=1 -f h264 '" + src + "'; echo $?"),
            "0");
  const auto aus = accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);

  rtc::RtpPacketizationConfig c(42, "video-stream", 102, 90000);
  rtc::H264RtpPacketizer p(rtc::H264RtpPacketizer::Separator::StartSequence, &c);
  std::string framed;
  size_t fragments = 0, markers = 0;
  for (size_t i = 0; i < aus.size(); ++i) {
    c.timestamp = c.startTimestamp + c.secondsToTimestamp(double(i) / 30);
    for (const binary& pk : p.packetize(aus[i].data(), aus[i].size())) {
      rtc::RtpHeader h;
      ASSERT_TRUE(rtc::parseRtpHeader(pk.data(), pk.size(), &h));
      EXPECT_EQ(h.timestamp, c.startTimestamp + uint32_t(3000 * i));
      ASSERT_LE(pk.size() - 12, 1220u);
      fragments += (pk[12] & 0x1F) == 28;
      markers += h.marker;
      appendFramed(framed, pk);
    }
  }
  EXPECT_GT(fragments, 30u);
  EXPECT_EQ(markers, 30u);
  {
    std::ofstream(dir + "/video.rtp", std::ios::binary) << framed;
  }
  const std::string out = dir + "/out.h264";
  ASSERT_EQ(run("gst-launch-1.0 -q filesrc location='" + dir + "/video.rtp' ! "
                "'application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=102' ! "
                "rtpstreamdepay ! rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream ! "
                "filesink location='" + out + "' >/dev/null 2>&1; echo $?"),
            "0");
  auto md5s = [](const std::string& f) {
    return run("ffmpeg -nostdin -v error -i '" + f + "' -f framemd5 - | grep -v '^#' | cut -d, -f6");
  };
  const std::string want = md5s(src);
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 29);
  EXPECT_EQ(md5s(out), want);
}

TEST(RtcOpusPacketizer, GStreamerDepayloadsPacketsThatDecodeToLibopusSamples)
{
  LUMRIX_NEED_TOOLS("gst-launch-1.0");
  const std::string dir = scratchDir();
  ASSERT_FALSE(dir.empty());
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_TRUE(enc && dec);
  rtc::RtpPacketizationConfig c(2, "audio-stream", 111, 48000);
  rtc::OpusRtpPacketizer p(&c);
  std::string framed;
  std::vector<int16_t> want;
  constexpr int kPackets = 50;
  for (int k = 0; k < kPackets; ++k) {
    int16_t pcm[960 * 2];
    for (int i = 0; i < 960; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 1000 * (k * 960 + i) / 48000.0));
    uint8_t pkt[1500];
    const int n = opus_encode(enc, pcm, 960, pkt, sizeof pkt);
    ASSERT_GT(n, 0);
    int16_t back[960 * 2];
    ASSERT_EQ(opus_decode(dec, pkt, n, back, 960, 0), 960);
    want.insert(want.end(), back, back + 960 * 2);
    c.timestamp = c.startTimestamp + c.secondsToTimestamp(k * 0.02 + 0.00000001);
    const binary rtp = p.packetize(pkt, size_t(n));
    rtc::RtpHeader h;
    ASSERT_TRUE(rtc::parseRtpHeader(rtp.data(), rtp.size(), &h));
    EXPECT_EQ(h.timestamp, c.startTimestamp + uint32_t(960 * k));
    EXPECT_FALSE(h.marker);
    EXPECT_EQ(binary(rtp.begin() + 12, rtp.end()), binary(pkt, pkt + n));
    appendFramed(framed, rtp);
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  {
    std::ofstream(dir + "/audio.rtp", std::ios::binary) << framed;
  }
  ASSERT_EQ(run("gst-launch-1.0 -q filesrc location='" + dir + "/audio.rtp' ! "
                "'application/x-rtp-stream,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111' ! "
                "rtpstreamdepay ! rtpopusdepay ! opusdec ! audioconvert ! "
                "audio/x-raw,format=S16LE,rate=48000,channels=2 ! filesink location='" + dir +
                "/out.raw' >/dev/null 2>&1; echo $?"),
            "0");
  const std::string raw = slurp(dir + "/out.raw");
  ASSERT_EQ(raw.size(), want.size() * 2);
  EXPECT_EQ(memcmp(raw.data(), want.data(), raw.size()), 0);
}

} // namespace
