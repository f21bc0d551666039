// The side messages: their texts (timecode types, user bits, caption
// bytes, levels from silence to full scale), and a webrtcbin viewer that
// gets the open-time text on each of the four data channels and then the
// frame messages once its tracks are open; a peer with the timecode
// channel alone gets no captions or levels.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolrun.h"
#include "webrtc_channel.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"

namespace {

using lumrixtest::waitFor;

TEST(WebRTCSideMessages, Texts)
{
  DFRAME f{};
  f.frameNumber = 1800;
  f.tc1 = 107892;
  f.ub1 = 0x12AB;
  f.tc2 = 25;
  f.ub2 = 0;
  EXPECT_EQ(CKV_ChannelBase::TimecodeMessage(f, 4, 4, 8),
            "{\n\"timecode\": {\n\t\"ltc\": \"01:00:00;00\",\n\t\"ltc_type\" : \"DF\",\n\t\"lub\" : \"000012AB\",\n\t"
            "\"ltc_frame\" : 107892,\n\t\"vitc\" : \"00:00:01:00\",\n\t\"vitc_type\" : \"PAL\",\n\t\"vub\" : "
            "\"00000000\",\n\t\"vitc_frame\" : 25,\n\t\"abs\" : \"00:01:00;02\",\n\t\"abs_tctype\" : \"DF\",\n\t"
            "\"abs_frame\" : 1800\n\t}\n}\n");
  const std::pair<uint32_t, const char*> names[] = {{1, "24"},    {2, "NDF"},    {4, "DF"},  {8, "PAL"},
                                                    {16, "50"},   {32, "59.94"}, {64, "60"}, {128, "23.98"},
                                                    {0, "Unk"},   {3, "Unk"}};
  for (const auto& n : names) EXPECT_STREQ(CKV_ChannelBase::TimecodeTypeName(n.first), n.second);
  f.caption[0] = 0x94;
  f.caption[1] = 0x2C;
  EXPECT_EQ(CKV_ChannelBase::CaptionMessage(f), "{\n\"closedcaptions\": {\n\t\"cea608\": \"942C\"\n}\n}\n");
  f.caption[0] = f.caption[1] = 0x80;
  EXPECT_EQ(CKV_ChannelBase::CaptionMessage(f), "{\n\"closedcaptions\": {\n\t\"cea608\": \"8080\"\n}\n}\n");
  EXPECT_EQ(std::string(CKV_ChannelBase::kTimecodeOpenText).size(), 235u);

  // Levels: silence, a full-scale square on channel 0, half scale on 1.
  std::vector<int16_t> pcm(2 * 480, 0);
  f.data = reinterpret_cast<uint8_t*>(pcm.data());
  f.length = uint32_t(pcm.size() * 2);
  EXPECT_EQ(CKV_ChannelBase::AudioLevelMessage(f),
            "{\n\"audio\": {\n\"rms0\": 0,\n\"peak0\": 0,\n\"rms1\": 0,\n\"peak1\": 0\n}\n}\n");
  for (size_t i = 0; i < 480; ++i) {
    pcm[2 * i] = i % 2 ? -32768 : 32767;
    pcm[2 * i + 1] = 16384;
  }
  EXPECT_EQ(CKV_ChannelBase::AudioLevelMessage(f),
            "{\n\"audio\": {\n\"rms0\": 10000,\n\"peak0\": 10000,\n\"rms1\": 5000,\n\"peak1\": 5000\n}\n}\n");
}

TEST(WebRTCSideMessages, ViewerGetsOpenTextsThenFrameMessagesOnItsChannels)
{
  RTCTEST_NEED_WEBRTCBIN();
  CKV_ChannelBase ch(25, 48000);
  rtctest::Receiver all, timecodeOnly;
  struct P {
    std::shared_ptr<rtc::PeerConnection> pc = std::make_shared<rtc::PeerConnection>();
    std::shared_ptr<Client> c = std::make_shared<Client>(pc);
  } a, w;
  for (auto* p : {&a, &w}) {
    const std::string id = p == &a ? "chat" : "whip";
    p->c->peerId = id;
    CKV_ChannelBase::AddSideChannels(*p->pc, *p->c, p == &a);
    p->c->videoTrackData = ch.addVideo(p->pc, 102, CKV_ChannelBase::kDefaultVideoFmtp, 1, "video-stream",
                                       "stream1", id, ch.TrackOpenTask(p->c, true));
    p->c->audioTrackData = ch.addAudio(p->pc, 111, 2, "audio-stream", "stream1", id, ch.TrackOpenTask(p->c, false));
    ch.Registry().Insert(id, p->c);
  }
  rtctest::wire(*a.pc, all);
  rtctest::wire(*w.pc, timecodeOnly);
  a.pc->setLocalDescription();
  w.pc->setLocalDescription();
  ASSERT_TRUE(waitFor([&] {
    return a.c->GetState() == Client::StateReady && w.c->GetState() == Client::StateReady &&
           timecodeOnly.messagesOf("rttimecode").size() == 1 && all.messagesOf("rttimecode").size() == 1 &&
           all.messagesOf("rtclosedcaptions").size() == 1 && all.messagesOf("rtafd").size() == 1 &&
           all.messagesOf("rtaudio").size() == 1;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(all.messagesOf("rttimecode"), std::vector<std::string>{CKV_ChannelBase::kTimecodeOpenText});
  EXPECT_EQ(all.messagesOf("rtclosedcaptions"), std::vector<std::string>{CKV_ChannelBase::kCaptionOpenText});
  EXPECT_EQ(all.messagesOf("rtafd"), std::vector<std::string>{CKV_ChannelBase::kAfdOpenText});
  EXPECT_EQ(all.messagesOf("rtaudio"), std::vector<std::string>{CKV_ChannelBase::kAudioOpenText});

  DFRAME f{};
  std::vector<int16_t> pcm(2 * 960, 0);
  f.data = reinterpret_cast<uint8_t*>(pcm.data());
  f.length = uint32_t(pcm.size() * 2);
  f.caption[0] = 0x94;
  f.caption[1] = 0x2C;
  for (int i = 0; i < 3; ++i) {
    f.frameNumber = i;
    ch.SendTimecode(&f, 8, 8, 8);
    ch.SendCaptions(&f);
    ch.SendAudioLevels(&f);
  }
  ASSERT_TRUE(waitFor([&] {
    return all.messagesOf("rttimecode").size() == 4 && timecodeOnly.messagesOf("rttimecode").size() == 4 &&
           all.messagesOf("rtclosedcaptions").size() == 4 && all.messagesOf("rtaudio").size() == 4;
  }, std::chrono::seconds(20)));
  f.frameNumber = 2;
  EXPECT_EQ(all.messagesOf("rttimecode").back(), CKV_ChannelBase::TimecodeMessage(f, 8, 8, 8));
  EXPECT_EQ(timecodeOnly.messagesOf("rttimecode").back(), CKV_ChannelBase::TimecodeMessage(f, 8, 8, 8));
  EXPECT_EQ(all.messagesOf("rtclosedcaptions").back(), CKV_ChannelBase::CaptionMessage(f));
  EXPECT_EQ(all.messagesOf("rtaudio").back(), CKV_ChannelBase::AudioLevelMessage(f));
  EXPECT_TRUE(timecodeOnly.messagesOf("rtclosedcaptions").empty());
  EXPECT_TRUE(timecodeOnly.messagesOf("rtaudio").empty());
}

} // namespace
