// The WebRTC channel's send path beside ffmpeg's SRTP output: a 10 Mb/s
// 1080p30 H.264 clip to 1, 8 and 32 webrtcbin peers over loopback
// (DTLS-SRTP), one sending thread, and the same clip sent by one
// `ffmpeg -re -threads 1 ... -f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80
// srtp://` per peer. Counters: CPU seconds per peer per second of media
// (ours includes the in-process viewers' receiving, so it is an upper
// bound), packets/s (ours unpaced: the rate the send path reaches), and
// the 99th-percentile SendVideo time. Opus: our encoder wrapper beside
// `ffmpeg -threads 1 -c:a libopus -b:a 96k` on 10 s of a 1 kHz sine at
// 48 kHz stereo, CPU seconds per second of sound.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kv_audio_encode.h"
#include "webrtc_channel.h"
#include "webrtc_viewer.h"
#include "benchscratch.h"

namespace {

// Filled by clip() and read by BM_FfmpegOpus, which must therefore call clip() before it builds a
// path from it.
std::string g_dir;

const std::string& clip()
{
  static std::string path;
  // An empty path means not made yet or failed, so after a failure the next caller tries again in
  // a newly requested folder.
  if (path.empty()) {
    g_dir = benchscratch::folder("lumrix-benchwebrtc");
    if (g_dir.empty()) return path;
    path = g_dir + "/in.h264";
    // 90 pictures at 30 a second make 3 seconds. Without B-frames the stored order is also the
    // display order, so the units can be sent as they come. aud=1 puts a delimiter before each
    // picture, which marks the access units in a stream that has no container.
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 90 "
                            "-c:v libx264 -preset ultrafast -profile:v baseline -b:v 10M -maxrate 10M -bufsize 10M "
                            "-g 30 -bf 0 -x264-params aud=1 -f h264 '" + path + "'";
    if (system(cmd.c_str()) != 0) path.clear();
  }
  return path;
}

std::string slurpFile(const std::string& p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// User plus system time. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN covers
// only children that have ended and been waited for, so a reading is complete only once the
// commands are done.
double cpuSeconds(int who)
{
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// pc must stay declared before client, because members are initialised in that order and client is
// built from pc. A copy shares both objects, which is why the list can hold copies.
struct Peer {
  std::shared_ptr<rtc::PeerConnection> pc = std::make_shared<rtc::PeerConnection>();
  std::shared_ptr<Client> client = std::make_shared<Client>(pc);
};

void BM_OurSendVideo(benchmark::State& state)
{
  const int peers = int(state.range(0));
  if (clip().empty() || !rtctest::haveWebrtcbin()) {
    state.SkipWithError("ffmpeg or webrtcbin is missing");
    return;
  }
  const auto aus = rtctest::accessUnits(slurpFile(clip()));
  CKV_ChannelBase ch(30, 48000);
  // Held by pointer so that each receiver keeps its address while the vector grows; wire() is
  // given a reference to it.
  std::vector<std::unique_ptr<rtctest::Receiver>> viewers;
  std::vector<Peer> list;
  for (int i = 0; i < peers; ++i) {
    viewers.push_back(std::make_unique<rtctest::Receiver>());
    Peer p;
    const std::string id = "peer" + std::to_string(i);
    p.client->peerId = id;
    p.client->videoTrackData = ch.addVideo(p.pc, 102, CKV_ChannelBase::kDefaultVideoFmtp, 1, "video-stream",
                                           "stream1", id, ch.TrackOpenTask(p.client, true));
    p.client->audioTrackData =
        ch.addAudio(p.pc, 111, 2, "audio-stream", "stream1", id, ch.TrackOpenTask(p.client, false));
    ch.Registry().Insert(id, p.client);
    rtctest::wire(*p.pc, *viewers.back());
    // Comes after the tracks are added and the viewer is wired, because the description covers the
    // tracks that exist when it is made.
    p.pc->setLocalDescription();
    list.push_back(p);
  }
  // One deadline shared by all the peers, not 60 seconds for each.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    bool ready = true;
    for (auto& p : list) ready = ready && p.client->GetState() == Client::StateReady;
    if (ready) break;
    if (std::chrono::steady_clock::now() > until) {
      state.SkipWithError("the peers did not connect");
      return;
    }
    std::this_thread::yield();
  }
  std::vector<double> times;
  size_t packets = 0, frames = 0;
  uint32_t ms = 0;
  // Read only after every peer is ready, so the handshakes and the polling above are not charged
  // to sending.
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto wall0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The index wraps round, so more iterations than access units would repeat the clip.
    const auto& au = aus[frames % aus.size()];
    const auto t0 = std::chrono::steady_clock::now();
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // Worked out from the size, not counted on the wire: the unit is divided by 1220 bytes and
    // rounded up, for each peer. A 41,667-byte picture gives 35 packets, or 280 for 8 peers.
    packets += size_t(peers) * ((au.size() + 1219) / 1220);
    // The media clock moves by 33 ms a picture however fast the loop runs, since nothing here
    // waits for real time.
    ms += 33;
    ++frames;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  std::sort(times.begin(), times.end());
  // Frames over 30 is the media time. 90 frames are 3 seconds, so 0.6 CPU seconds with 8 peers
  // give 0.025.
  state.counters["cpu_per_peer_per_media_s"] = cpu / peers / (double(frames) / 30);
  state.counters["packets_per_s"] = double(packets) / wall;
  // With 90 samples the index is 89, the last one, so this is the slowest call.
  state.counters["p99_SendVideo_us"] = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
  for (auto& p : list) p.pc->close();
}
BENCHMARK(BM_OurSendVideo)->Arg(1)->Arg(8)->Arg(32)->Iterations(90)->UseRealTime()->Unit(benchmark::kMillisecond);

// One ffmpeg per peer, each one thread, at the clip's own pace.
void BM_FfmpegSrtp(benchmark::State& state)
{
  const int peers = int(state.range(0));
  if (clip().empty()) {
    state.SkipWithError("ffmpeg is missing");
    return;
  }
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    std::string cmd;
    // Each command ends in &, so the senders run side by side. Ports go up in twos, 40000 to 40062
    // for 32 peers, leaving the odd ones free for RTCP by the usual RTP convention.
    for (int i = 0; i < peers; ++i)
      cmd += "ffmpeg -nostdin -v error -threads 1 -re -i '" + clip() +
             "' -c copy -f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80 "
             "-srtp_out_params zRCQ4Vf+Gw0y6m3V6C6kEjqBf5lNhG+KFEbdPiqk srtp://127.0.0.1:" +
             std::to_string(40000 + 2 * i) + " >/dev/null & ";
    // Without this the shell would end before the senders, and their CPU time would be missing
    // from the reading below.
    cmd += "wait";
    if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
  // 3.0 is the clip's length in seconds, 90 pictures at 30 a second; it must change together with
  // the command in clip().
  state.counters["cpu_per_peer_per_media_s"] = cpu / peers / (double(state.iterations()) * 3.0);
}
BENCHMARK(BM_FfmpegSrtp)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Interleaved stereo with the same sample in both channels; one cycle takes 48 frames.
std::vector<int16_t> sine(size_t frames)
{
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
  return pcm;
}

void BM_OurOpus(benchmark::State& state)
{
  const auto pcm = sine(480000);
  std::vector<uint8_t> packet(4000);
  double seconds = 0;
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    // A new encoder for each pass, so its setup counts in the CPU time, as the process start does
    // for ffmpeg.
    KV_Audio_Encode enc;
    XJQAUDIO a{};
    xjqAudioInitPcm(&a, 48000, 2, 16);
    a.fccHandler = XJQ_FCC('O', 'p', 'u', 's');
    if (enc.Init(&a) != 0) {
      state.SkipWithError("the Opus encoder did not open");
      return;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    // Counts bytes: 960,000 samples are 1,920,000 bytes. A step of 3840 is 960 stereo frames, or
    // 20 ms, which divides the sound into exactly 500 blocks. A length that is not a multiple
    // would read past the end.
    for (size_t at = 0; at < pcm.size() * 2; at += 3840) {
      const uint8_t* in = bytes + at;
      uint32_t inBytes = 3840;
      // The first call hands over the block; the following ones pass no input and fetch what is
      // still queued, until a length of 0 comes back.
      for (;;) {
        // Set again for each call, because it goes in as the room in the packet and comes back as
        // the bytes written.
        uint32_t outLen = uint32_t(packet.size());
        uint64_t queued = 0;
        enc.EncodeFrameAudio(packet.data(), &outLen, in, inBytes, &queued);
        in = nullptr;
        inBytes = 0;
        if (!outLen) break;
        benchmark::DoNotOptimize(packet.data());
      }
    }
    seconds += 10;
  }
  state.counters["cpu_per_sound_s"] = (cpuSeconds(RUSAGE_SELF) - cpu0) / seconds;
}
BENCHMARK(BM_OurOpus)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FfmpegOpus(benchmark::State& state)
{
  // Called to test for ffmpeg and for its side effect of setting g_dir; the video itself is not
  // used here.
  if (clip().empty()) {
    state.SkipWithError("ffmpeg is missing");
    return;
  }
  const std::string wav = g_dir + "/sine.wav";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=10 "
                           "-ac 2 '" + wav + "'";
  if (system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  double seconds = 0;
  // Taken after the WAV file is made, so generating the sine is not charged to the encoder.
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + wav + "' -c:a libopus -b:a 96k -f null -";
    if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    seconds += 10;
  }
  state.counters["cpu_per_sound_s"] = (cpuSeconds(RUSAGE_CHILDREN) - cpu0) / seconds;
}
BENCHMARK(BM_FfmpegOpus)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
