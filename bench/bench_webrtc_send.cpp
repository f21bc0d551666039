// The WebRTC channel's send path beside ffmpeg's SRTP output: a 10 Mb/s
// 1080p30 H.264 clip to 1, 8 and 32 webrtcbin peers over loopback
// (DTLS-SRTP), one sending thread, and the same clip sent by one
// `ffmpeg -re -threads 1 ... -f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80
// srtp://` per peer. Counters: CPU seconds per peer per second of media
// (ours includes the in-process viewers' receiving, so it is an upper
// bound), packets/s (ours unpaced: the rate the send path reaches), and
// the 99th-percentile SendVideo time.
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

#include "webrtc_channel.h"
#include "webrtc_viewer.h"

namespace {

std::string g_dir;

const std::string& clip()
{
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/lumrix-benchwebrtc-XXXXXX";
    g_dir = mkdtemp(tmpl);
    path = g_dir + "/in.h264";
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

double cpuSeconds(int who)
{
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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
    p.pc->setLocalDescription();
    list.push_back(p);
  }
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
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto wall0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto& au = aus[frames % aus.size()];
    const auto t0 = std::chrono::steady_clock::now();
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    packets += size_t(peers) * ((au.size() + 1219) / 1220);
    ms += 33;
    ++frames;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  std::sort(times.begin(), times.end());
  state.counters["cpu_per_peer_per_media_s"] = cpu / peers / (double(frames) / 30);
  state.counters["packets_per_s"] = double(packets) / wall;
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
    for (int i = 0; i < peers; ++i)
      cmd += "ffmpeg -nostdin -v error -threads 1 -re -i '" + clip() +
             "' -c copy -f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80 "
             "-srtp_out_params zRCQ4Vf+Gw0y6m3V6C6kEjqBf5lNhG+KFEbdPiqk srtp://127.0.0.1:" +
             std::to_string(40000 + 2 * i) + " >/dev/null & ";
    cmd += "wait";
    if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
  state.counters["cpu_per_peer_per_media_s"] = cpu / peers / (double(state.iterations()) * 3.0);
}
BENCHMARK(BM_FfmpegSrtp)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
