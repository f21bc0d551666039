// Coded record frames decoded by libavcodec, for the board tests that
// compare a codec row's frames with the source picture.
#pragma once

#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "devio.h"
#include "wholeaccess.h"

namespace capturetest {

// One coded (or I420) record frame as 8-bit 4:2:2 planes of w x h, decoded
// by libavcodec and scaled by libswscale; empty when either fails.
inline std::string decodedAs422(AVCodecID id, const std::string& frame, int w, int h)
{
  AVFrame* pic = av_frame_alloc();
  std::string out;
  AVCodecContext* ctx = nullptr;
  if (id == AV_CODEC_ID_NONE) {
    // A raw I420 picture.
    if (frame.size() != size_t(w) * size_t(h) * 3 / 2) {
      av_frame_free(&pic);
      return out;
    }
    pic->format = AV_PIX_FMT_YUV420P;
    pic->width = w;
    pic->height = h;
    av_image_fill_arrays(pic->data, pic->linesize, reinterpret_cast<const uint8_t*>(frame.data()), AV_PIX_FMT_YUV420P,
                         w, h, 1);
  } else {
    const AVCodec* c = avcodec_find_decoder(id);
    ctx = c ? avcodec_alloc_context3(c) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    // Raw pictures (v210) carry no size of their own.
    if (ctx) ctx->width = w, ctx->height = h;
    bool ok = ctx && pkt && avcodec_open2(ctx, c, nullptr) == 0 && av_new_packet(pkt, int(frame.size())) == 0;
    if (ok) {
      memcpy(pkt->data, frame.data(), frame.size());
      ok = avcodec_send_packet(ctx, pkt) == 0 && avcodec_send_packet(ctx, nullptr) == 0 &&
           avcodec_receive_frame(ctx, pic) == 0;
    }
    av_packet_free(&pkt);
    if (!ok) {
      avcodec_free_context(&ctx);
      av_frame_free(&pic);
      return out;
    }
  }
  SwsContext* s = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), w, h, AV_PIX_FMT_YUV422P,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (s) {
    out.resize(size_t(w) * size_t(h) * 2);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(&out[0]), reinterpret_cast<uint8_t*>(&out[size_t(w) * h]),
                          reinterpret_cast<uint8_t*>(&out[size_t(w) * h * 3 / 2]), nullptr};
    int lines[4] = {w, w / 2, w / 2, 0};
    sws_scale(s, pic->data, pic->linesize, 0, pic->height, planes, lines);
    sws_freeContext(s);
  }
  avcodec_free_context(&ctx);
  av_frame_free(&pic);
  return out;
}

// A packed picture of w x h in `format` (RGB of a card, say) as 8-bit
// 4:2:2 planes, by libswscale; empty when its size is not that raster's.
inline std::string packedAs422(AVPixelFormat format, const std::string& picture, int w, int h)
{
  uint8_t* src[4] = {};
  int srcLines[4] = {};
  if (av_image_fill_arrays(src, srcLines, reinterpret_cast<const uint8_t*>(picture.data()), format, w, h, 1) !=
      int(picture.size()))
    return {};
  SwsContext* s = sws_getContext(w, h, format, w, h, AV_PIX_FMT_YUV422P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s) return {};
  std::string out(size_t(w) * size_t(h) * 2, '\0');
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(&out[0]), reinterpret_cast<uint8_t*>(&out[size_t(w) * h]),
                        reinterpret_cast<uint8_t*>(&out[size_t(w) * h * 3 / 2]), nullptr};
  int lines[4] = {w, w / 2, w / 2, 0};
  sws_scale(s, src, srcLines, 0, h, planes, lines);
  sws_freeContext(s);
  return out;
}

// Coded frames of one stream (a long-GOP coder's, whose pictures depend
// on each other) decoded in order by one decoder and drained at the end:
// each picture as 8-bit 4:2:2 planes of w x h; empty when a frame is
// refused.
inline std::vector<std::string> decodedStreamAs422(AVCodecID id, const std::vector<std::string>& frames, int w, int h)
{
  std::vector<std::string> out;
  const AVCodec* c = avcodec_find_decoder(id);
  AVCodecContext* ctx = c ? avcodec_alloc_context3(c) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  bool ok = ctx && pkt && pic && avcodec_open2(ctx, c, nullptr) == 0;
  auto take = [&]() {
    while (avcodec_receive_frame(ctx, pic) == 0) {
      SwsContext* s = sws_getContext(pic->width, pic->height, AVPixelFormat(pic->format), w, h, AV_PIX_FMT_YUV422P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
      std::string p(size_t(w) * size_t(h) * 2, '\0');
      uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(&p[0]), reinterpret_cast<uint8_t*>(&p[size_t(w) * h]),
                            reinterpret_cast<uint8_t*>(&p[size_t(w) * h * 3 / 2]), nullptr};
      int lines[4] = {w, w / 2, w / 2, 0};
      if (s) sws_scale(s, pic->data, pic->linesize, 0, pic->height, planes, lines);
      sws_freeContext(s);
      out.push_back(s ? p : std::string());
      av_frame_unref(pic);
    }
  };
  for (size_t i = 0; ok && i < frames.size(); ++i) {
    ok = av_new_packet(pkt, int(frames[i].size())) == 0;
    if (!ok) break;
    memcpy(pkt->data, frames[i].data(), frames[i].size());
    ok = avcodec_send_packet(ctx, pkt) == 0;
    av_packet_unref(pkt);
    take();
  }
  if (ok && avcodec_send_packet(ctx, nullptr) == 0) take();
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  if (!ok) out.clear();
  return out;
}

// A '2vuy' (UYVY) picture of w x h as 8-bit 4:2:2 planes; empty when its
// size is not that raster's.
LUMRIX_WHOLE_ACCESS inline std::string uyvyAs422(const std::string& picture, int w, int h)
{
  const size_t n = size_t(w) * size_t(h);
  if (picture.size() != n * 2) return {};
  std::string out(n * 2, '\0');
  // Pointers only in here: a library call would be an unchecked call a byte.
  const char* in = picture.data();
  char* y = &out[0];
  char *u = y + n, *v = y + n * 3 / 2;
  lumrixtest::wholeRead(in, n * 2);
  lumrixtest::wholeWrite(y, n * 2);
  for (size_t i = 0; i < n / 2; ++i) {
    u[i] = in[4 * i];
    y[2 * i] = in[4 * i + 1];
    v[i] = in[4 * i + 2];
    y[2 * i + 1] = in[4 * i + 3];
  }
  return out;
}

// The next recorded picture once the translator (on its own thread) has
// put it on the record list; null when none comes within `seconds`.
inline DFRAME* codedRecFrame(AvHandle*& h, int seconds)
{
  DFRAME* v = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!(avGetRecFrame(&h, 1, 1, &v) == 0 && v) && std::chrono::steady_clock::now() < until) {
    v = nullptr;
    // A millisecond between asks: a spinning test would take the processor
    // the board's threads need on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return v;
}

} // namespace capturetest
