// Test streams made by ffmpeg at run time, their packets (through
// libavformat) and ffmpeg's own decode of them as reference pictures.
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "codecinfo.h"
#include "wholeaccess.h"

namespace codectest {

struct Packet {
  std::vector<uint8_t> data;
  bool key{};
  int64_t index{}; // display position of the picture it carries
};

struct Stream {
  std::vector<Packet> packets; // decode order
  std::vector<uint8_t> extra;
  int width{}, height{};
};

inline std::string TempDir()
{
  char tmpl[] = "/tmp/lumrix-codec-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

inline void RemoveDir(const std::string& dir)
{
  if (dir.rfind("/tmp/lumrix-codec-", 0) != 0) return;
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

inline bool Run(const std::string& cmd)
{
  std::string full = cmd + " >/dev/null 2>&1";
  return system(full.c_str()) == 0;
}

// Encodes `frames` frames of testsrc2 at size with the ffmpeg arguments.
inline bool MakeStream(const std::string& path, int w, int h, int frames, const std::string& codecArgs)
{
  char cmd[1024];
  snprintf(cmd, sizeof(cmd),
           "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=%dx%d:r=25 -frames:v %d %s '%s'", w, h,
           frames, codecArgs.c_str(), path.c_str());
  return Run(cmd);
}

// ffmpeg's own decode of the stream to raw pictures.
inline bool Reference(const std::string& path, const char* pixFmt, std::vector<uint8_t>* out)
{
  std::string raw = path + "." + pixFmt + ".raw";
  if (!Run("ffmpeg -nostdin -y -loglevel error -i '" + path + "' -f rawvideo -pix_fmt " + pixFmt + " '" + raw + "'"))
    return false;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  out->resize((size_t)n);
  size_t got = fread(out->data(), 1, (size_t)n, f);
  fclose(f);
  return got == (size_t)n;
}

// Reads every video packet of the file.
inline bool ReadPackets(const std::string& path, Stream* s)
{
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
  int vi = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  if (vi >= 0) {
    AVStream* st = fmt->streams[vi];
    s->width = st->codecpar->width;
    s->height = st->codecpar->height;
    if (st->codecpar->extradata_size > 0)
      s->extra.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == vi) {
        Packet p;
        p.data.assign(pkt->data, pkt->data + pkt->size);
        p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t pts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        p.index = av_rescale_q(pts - start, st->time_base, AVRational{1, 25});
        s->packets.push_back(std::move(p));
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return vi >= 0 && !s->packets.empty();
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n, double peak = 255.0)
{
  const double se = (double)lumrixtest::squaredError8(a, b, n);
  if (se == 0) return 99.0;
  return 10.0 * log10(peak * peak / (se / (double)n));
}

// Feeds every packet of `s` to the decoder in order, then drains it;
// `shown(tag)` is called with each picture as it lands in `out`. Answers the
// first failing result of a decode, or KVCODEC_OK.
template <typename Shown>
int32_t DecodeAll(KVDECODER* d, const Stream& s, uint8_t* out, uint32_t capacity, Shown shown)
{
  for (const Packet& pk : s.packets) {
    uint32_t n = 0;
    int64_t tag = -1;
    const int32_t r =
        kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out, capacity, &n, &tag);
    if (r != KVCODEC_OK && r != KVCODEC_PENDING) return r;
    if (r == KVCODEC_OK) shown(tag);
  }
  for (;;) {
    uint32_t n = 0;
    int64_t tag = -1;
    if (kvdecDrain(d, out, capacity, &n, &tag) != KVCODEC_OK) break;
    shown(tag);
  }
  return KVCODEC_OK;
}

template <typename Shown>
int32_t DecodeAll(KVDECODER* d, const Stream& s, std::vector<uint8_t>& out, Shown shown)
{
  return DecodeAll(d, s, out.data(), (uint32_t)out.size(), shown);
}

} // namespace codectest
