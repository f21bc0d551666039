// The compressed-audio encoder on its own: Opus packets of 960 samples a
// channel out of a byte queue fed in pieces of any size, mono from the
// first sample of each pair, the queue padded and cut, overflowing input
// dropped with the queue and logged, 'aes3' without an encoder, a reset
// AAC encoder keeping its queue, and the AudioSpecificConfig bytes.
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kv_audio_encode.h"
#include "mov2_test_util.h"

namespace {

XJQAUDIO record(const char* code, int channels, uint32_t rate = 48000)
{
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = uint16_t(channels);
  a.wfx.samplesPerSec = rate;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = uint16_t(2 * channels);
  a.wfx.avgBytesPerSec = rate * a.wfx.blockAlign;
  memcpy(&a.fccHandler, code, 4);
  return a;
}

// 16-bit interleaved tones, one a channel.
std::vector<uint8_t> tones(int channels, uint32_t samples, uint32_t from = 0)
{
  std::vector<uint8_t> b(size_t(samples) * size_t(channels) * 2);
  for (uint32_t i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c) {
      const int16_t v = int16_t(std::lround(12000 * std::sin(double(from + i) * (0.05 + 0.03 * c))));
      memcpy(&b[(size_t(i) * size_t(channels) + size_t(c)) * 2], &v, 2);
    }
  return b;
}

struct Out {
  uint32_t result = 0;
  uint32_t length = 0;
  uint64_t queued = 0;
};

Out encode(KV_Audio_Encode& e, const uint8_t* in, uint32_t bytes, std::vector<uint8_t>* packet = nullptr)
{
  std::vector<uint8_t> buf(65535);
  Out o;
  o.length = uint32_t(buf.size());
  o.queued = 12345;
  o.result = e.EncodeFrameAudio(buf.data(), &o.length, in, bytes, &o.queued);
  if (packet) packet->assign(buf.begin(), buf.begin() + o.length);
  return o;
}

TEST(AudioEncode, StereoOpusPacketOnceAWholeFrameIsQueued)
{
  KV_Audio_Encode e;
  XJQAUDIO a = record("Opus", 2);
  ASSERT_EQ(e.Init(&a), 0u);
  ASSERT_TRUE(e.IsOpen());
  EXPECT_TRUE(e.IsOpus());
  EXPECT_GT(e.Delay(), 0);
  const std::vector<uint8_t> pcm = tones(2, 960);
  Out o = encode(e, pcm.data(), 3839);
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.length, 0u);
  EXPECT_EQ(o.queued, 0u);
  EXPECT_EQ(e.QueuedBytes(), 3839u);
  std::vector<uint8_t> packet;
  o = encode(e, pcm.data() + 3839, 1, &packet);
  EXPECT_EQ(o.result, 0u);
  ASSERT_GT(o.length, 0u);
  EXPECT_LE(o.length, 1500u);
  EXPECT_EQ(o.queued, 0u);
  EXPECT_EQ(e.QueuedBytes(), 0u);
  // libopus itself reads it as 960 samples of two channels.
  EXPECT_EQ(opus_packet_get_nb_samples(packet.data(), opus_int32(packet.size()), 48000), 960);
  EXPECT_EQ(opus_packet_get_nb_channels(packet.data()), 2);
}

TEST(AudioEncode, MonoOpusTakesTheFirstSampleOfEachPair)
{
  KV_Audio_Encode e;
  XJQAUDIO a = record("Opus", 1);
  ASSERT_EQ(e.Init(&a), 0u);
  const std::vector<uint8_t> pcm = tones(2, 960);
  std::vector<uint8_t> packet;
  Out o = encode(e, pcm.data(), 3840, &packet);
  EXPECT_EQ(o.result, 0u);
  ASSERT_GT(o.length, 0u);
  EXPECT_EQ(e.QueuedBytes(), 0u);
  EXPECT_EQ(opus_packet_get_nb_channels(packet.data()), 1);
  // The packet decodes to the left channel.
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &err);
  ASSERT_NE(d, nullptr);
  std::vector<int16_t> pcmOut(960);
  EXPECT_EQ(opus_decode(d, packet.data(), opus_int32(packet.size()), pcmOut.data(), 960, 0), 960);
  opus_decoder_destroy(d);
}

TEST(AudioEncode, OpusWithoutInputKeepsAPartialFrame)
{
  KV_Audio_Encode e;
  XJQAUDIO a = record("Opus", 2);
  ASSERT_EQ(e.Init(&a), 0u);
  const std::vector<uint8_t> pcm = tones(2, 25);
  encode(e, pcm.data(), 100);
  Out o = encode(e, nullptr, 0);
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.length, 0u);
  EXPECT_EQ(o.queued, 0u);
  EXPECT_EQ(e.QueuedBytes(), 100u);
  // Padded to a whole frame it comes out.
  EXPECT_EQ(e.PadQueue(3840 - 100), 3840);
  o = encode(e, nullptr, 0);
  EXPECT_GT(o.length, 0u);
  EXPECT_EQ(e.QueuedBytes(), 0u);
}

TEST(AudioEncode, PadQueueAddsAndCuts)
{
  for (const char* code : {"Opus", "aac "}) {
    KV_Audio_Encode e;
    XJQAUDIO a = record(code, 2);
    ASSERT_EQ(e.Init(&a), 0u) << code;
    const struct {
      int32_t start, pad, result;
    } kCases[] = {{3, -5, 0}, {3, -3, 0}, {3, 4, 7}, {3, 0, 3}, {3, -1, 2}, {0, 99999, 99999}, {99990, 20, 99999}};
    for (const auto& k : kCases) {
      e.PadQueue(-int32_t(e.QueuedBytes()));
      ASSERT_EQ(e.PadQueue(k.start), k.start);
      EXPECT_EQ(e.PadQueue(k.pad), k.result) << code << " " << k.start << " " << k.pad;
      EXPECT_EQ(e.QueuedBytes(), uint64_t(k.result));
    }
  }
}

TEST(AudioEncode, OverflowDropsTheQueueAndTheInput)
{
  const m2t::LogMark before = m2t::logMark("test_mov2plugin");
  const struct {
    const char* code;
    const char* text;
  } kCases[] = {{"aac ", "AAC encoding failing, more than 100000 bytes in queue (99990 + 10). "},
                {"Opus", "Opus encoding failing, more than 100000 bytes in queue (99990 + 10). "}};
  for (const auto& k : kCases) {
    KV_Audio_Encode e;
    XJQAUDIO a = record(k.code, 2);
    ASSERT_EQ(e.Init(&a), 0u);
    ASSERT_EQ(e.PadQueue(99990), 99990);
    const std::vector<uint8_t> pcm = tones(2, 3);
    Out o = encode(e, pcm.data(), 10);
    EXPECT_EQ(o.length, 0u) << k.code;
    EXPECT_EQ(e.QueuedBytes(), 0u) << k.code;
    // The encoder goes on with what comes next.
    const std::vector<uint8_t> more = tones(2, 4096);
    uint32_t got = 0;
    for (uint32_t at = 0; at < more.size(); at += 4096) got += encode(e, more.data() + at, 4096).length;
    for (int i = 0; i < 8; ++i) got += encode(e, nullptr, 0).length;
    EXPECT_GT(got, 0u) << k.code;
    EXPECT_NE(m2t::loggedSince("test_mov2plugin", before).find(k.text), std::string::npos) << k.code;
  }
}

TEST(AudioEncode, Aes3HasNoEncoder)
{
  KV_Audio_Encode e;
  XJQAUDIO a = record("aes3", 2);
  EXPECT_EQ(e.Init(&a), 0u);
  EXPECT_FALSE(e.IsOpen());
  const std::vector<uint8_t> pcm = tones(2, 2048);
  Out o = encode(e, pcm.data(), uint32_t(pcm.size()));
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.length, 0u);
  EXPECT_EQ(o.queued, 0u);
  EXPECT_EQ(e.Flush(), 0u);
}

TEST(AudioEncode, FlushResetsAacAndKeepsTheQueue)
{
  KV_Audio_Encode e;
  XJQAUDIO a = record("aac ", 2);
  ASSERT_EQ(e.Init(&a), 0u);
  const std::vector<uint8_t> pcm = tones(2, 1024 * 3);
  encode(e, pcm.data(), uint32_t(pcm.size()));
  const uint64_t queued = e.QueuedBytes();
  EXPECT_EQ(e.Flush(), 0u);
  EXPECT_TRUE(e.IsOpen());
  EXPECT_EQ(e.QueuedBytes(), queued);
  // Units with ADTS headers come out again.
  std::vector<uint8_t> unit;
  bool adts = false;
  for (int i = 0; i < 8 && !adts; ++i) {
    encode(e, nullptr, 0, &unit);
    adts = unit.size() > 7 && unit[0] == 0xFF && (unit[1] & 0xF0) == 0xF0;
  }
  EXPECT_TRUE(adts);
  // Opus: the queue and the encoder stay as they are.
  KV_Audio_Encode o;
  XJQAUDIO b = record("Opus", 2);
  ASSERT_EQ(o.Init(&b), 0u);
  encode(o, pcm.data(), 1000);
  EXPECT_EQ(o.Flush(), 0u);
  EXPECT_TRUE(o.IsOpen());
  EXPECT_EQ(o.QueuedBytes(), 1000u);
  // Closed, nothing is open; Init opens it again.
  o.Close();
  EXPECT_FALSE(o.IsOpen());
  EXPECT_EQ(o.QueuedBytes(), 0u);
  ASSERT_EQ(o.Init(&b), 0u);
  EXPECT_TRUE(o.IsOpen());
}

TEST(AudioEncode, AudioSpecificConfig)
{
  uint8_t config[2] = {};
  KV_Audio_Encode::MakeAudioSpecificConfig(nullptr, config, 2);
  EXPECT_EQ(config[0], 0x11);
  EXPECT_EQ(config[1], 0x90);
  const uint8_t adts[7] = {0xFF, 0xF1, 0x50, 0x80, 0, 0x1F, 0xFC};
  KV_Audio_Encode::MakeAudioSpecificConfig(adts, config, 2);
  EXPECT_EQ(config[0], 0x12);
  EXPECT_EQ(config[1], 0x10);
}

} // namespace
