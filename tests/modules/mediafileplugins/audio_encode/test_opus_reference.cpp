// Opus from the encoder, decoded by opusdec and by ffmpeg: a 1 kHz sine
// comes back above 30 dB signal to noise. The packets go into an Ogg file
// with the encoder's look-ahead as pre-skip, as a receiver would store them.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "kv_audio_encode.h"
#include "scratch_cleanup.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::slurp;

constexpr int kRate = 48000;
constexpr double kTone = 1000.0;

std::string scratchDir()
{
  char tmpl[] = "/tmp/lumrix-opus-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) return {};
  lumrixtest::removeAtExit(d);
  return d;
}

XJQAUDIO opusRecord(int channels)
{
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = uint16_t(channels);
  a.wfx.samplesPerSec = kRate;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = uint16_t(2 * channels);
  a.wfx.avgBytesPerSec = kRate * a.wfx.blockAlign;
  memcpy(&a.fccHandler, "Opus", 4);
  return a;
}

// Interleaved stereo 16-bit sine, both channels alike, at half scale.
std::vector<uint8_t> sine(uint32_t samples)
{
  std::vector<uint8_t> b(size_t(samples) * 4);
  for (uint32_t i = 0; i < samples; ++i) {
    const int16_t v = int16_t(std::lround(16384 * std::sin(2 * M_PI * kTone * i / kRate)));
    memcpy(&b[size_t(i) * 4], &v, 2);
    memcpy(&b[size_t(i) * 4 + 2], &v, 2);
  }
  return b;
}

// Every packet the encoder gives for the input, fed in 20 ms pieces.
std::vector<std::vector<uint8_t>> encode(KV_Audio_Encode& e, const std::vector<uint8_t>& pcm)
{
  std::vector<std::vector<uint8_t>> packets;
  const uint32_t piece = KV_Audio_Encode::kOpusFrameSamples * 4;
  std::vector<uint8_t> out(65535);
  for (size_t at = 0; at + piece <= pcm.size(); at += piece) {
    uint32_t len = uint32_t(out.size());
    uint64_t queued = 0;
    if (e.EncodeFrameAudio(out.data(), &len, &pcm[at], piece, &queued) != 0) return {};
    if (len) packets.emplace_back(out.begin(), out.begin() + len);
  }
  return packets;
}

// Writes the packets as an Ogg Opus file; false when libavformat refuses.
bool writeOgg(const std::string& path, const std::vector<std::vector<uint8_t>>& packets, int preSkip)
{
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "ogg", path.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(fmt, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  st->codecpar->codec_id = AV_CODEC_ID_OPUS;
  st->codecpar->sample_rate = kRate;
  av_channel_layout_default(&st->codecpar->ch_layout, 2);
  st->codecpar->initial_padding = preSkip;
  // OpusHead: version 1, two channels, pre-skip, input rate, no gain, mapping 0.
  uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
  head[10] = uint8_t(preSkip & 0xFF);
  head[11] = uint8_t(preSkip >> 8);
  const uint32_t rate = kRate;
  memcpy(&head[12], &rate, 4);
  st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sizeof head + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(st->codecpar->extradata, head, sizeof head);
  st->codecpar->extradata_size = sizeof head;
  st->time_base = AVRational{1, kRate};
  bool ok = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
  int64_t pts = -preSkip;
  for (size_t i = 0; ok && i < packets.size(); ++i) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, int(packets[i].size()));
    memcpy(p->data, packets[i].data(), packets[i].size());
    p->pts = p->dts = pts;
    p->duration = KV_Audio_Encode::kOpusFrameSamples;
    pts += KV_Audio_Encode::kOpusFrameSamples;
    p->stream_index = st->index;
    ok = av_interleaved_write_frame(fmt, p) >= 0;
    av_packet_free(&p);
  }
  if (ok) ok = av_write_trailer(fmt) >= 0;
  avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return ok;
}

// Signal to noise of the first channel of s16le stereo against the best
// fitting 1 kHz sine (any phase and level), over the middle of the
// decode so the encoder's start and end do not count.
double sineSnrDb(const std::string& s16le)
{
  const size_t frames = s16le.size() / 4;
  if (frames < size_t(kRate)) return -1;
  std::vector<double> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    int16_t v;
    memcpy(&v, &s16le[i * 4], 2);
    x[i] = v;
  }
  const size_t from = frames / 4, to = frames - frames / 4;
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * kTone * double(i) / kRate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double sig = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * kTone * double(i) / kRate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    sig += fit * fit;
    noise += (x[i] - fit) * (x[i] - fit);
  }
  return noise > 0 ? 10 * std::log10(sig / noise) : 200;
}

TEST(AudioEncodeOpus, OutsideDecodersGetTheSineBackAbove30dB)
{
  LUMRIX_NEED_TOOLS("opusdec", "ffmpeg");
  const std::string dir = scratchDir();
  ASSERT_FALSE(dir.empty());
  KV_Audio_Encode e;
  const XJQAUDIO a = opusRecord(2);
  ASSERT_EQ(e.Init(&a), 0u);
  ASSERT_TRUE(e.IsOpus());
  const auto packets = encode(e, sine(2 * kRate));
  ASSERT_EQ(packets.size(), size_t(2 * kRate / KV_Audio_Encode::kOpusFrameSamples));
  const std::string ogg = dir + "/tone.opus";
  ASSERT_TRUE(writeOgg(ogg, packets, e.Delay()));

  ASSERT_EQ(run("opusdec --quiet --rate 48000 '" + ogg + "' '" + dir + "/opusdec.wav' >/dev/null 2>&1; echo $?"),
            "0");
  const std::string wav = slurp(dir + "/opusdec.wav");
  ASSERT_GT(wav.size(), 44u);
  // The samples follow the RIFF "data" chunk's header.
  const size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::string opusdecPcm = wav.substr(data + 8);
  const double viaOpusdec = sineSnrDb(opusdecPcm);
  const std::string viaFfmpegPcm =
      lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + ogg + "' -ac 2 -ar 48000 -f s16le -");
  const double viaFfmpeg = sineSnrDb(viaFfmpegPcm);
  EXPECT_GT(viaOpusdec, 30.0);
  EXPECT_GT(viaFfmpeg, 30.0);
  // Both decoders give the whole two seconds, the pre-skip removed.
  EXPECT_NEAR(double(viaFfmpegPcm.size() / 4), 2.0 * kRate, 960.0);
  EXPECT_NEAR(double(opusdecPcm.size() / 4), 2.0 * kRate, 960.0);
}

} // namespace
