// What the video and audio decoders share: one libavcodec decoder for a
// splitter track, fed with samples and drained at the end. Internal to the
// kit layer.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "umc_splitter.h"

namespace UMC {

struct CodecSession {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  bool draining = false;

  CodecSession() = default;
  CodecSession(const CodecSession&) = delete;
  CodecSession& operator=(const CodecSession&) = delete;
  ~CodecSession() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }

  // threads: the codec's own threads (0: as many as the machine has).
  // stereo: a multichannel AC-3 track is mixed down to two channels by
  // the decoder (its own down-mix, as ffmpeg's "-downmix stereo").
  Status open(const SplitterTrack& track, int threads, bool stereo = false) {
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(track.codecId));
    if (!codec) return UMC_ERR_FAILED;
    ctx = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    pkt = av_packet_alloc();
    if (!ctx || !frame || !pkt) return UMC_ERR_FAILED;
    ctx->thread_count = threads;
    ctx->width = track.width;
    ctx->height = track.height;
    ctx->sample_rate = track.sampleRate;
    AVDictionary* o = nullptr;
    if (stereo && codec->id == AV_CODEC_ID_AC3) av_dict_set(&o, "downmix", "stereo", 0);
    const int rc = avcodec_open2(ctx, codec, &o);
    av_dict_free(&o);
    return rc < 0 ? UMC_ERR_FAILED : UMC_OK;
  }

  void flush() {
    avcodec_flush_buffers(ctx);
    draining = false;
  }

  // Hands a sample in (null: the end, once). `pts` comes back with the
  // frame. A damaged sample is passed over: the decoder resynchronises.
  Status send(const MediaData* in, int64_t pts = AV_NOPTS_VALUE) {
    if (in && !in->buffer.empty()) {
      pkt->data = const_cast<uint8_t*>(in->buffer.data());
      pkt->size = int(in->buffer.size());
      pkt->pts = pts;
      if (in->skipStart || in->skipEnd) {
        // The decoder leaves these samples out itself.
        uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (side) {
          for (int i = 0; i < 4; ++i) side[i] = uint8_t(in->skipStart >> (8 * i)), side[4 + i] = uint8_t(in->skipEnd >> (8 * i));
          side[8] = side[9] = 0;
        }
      }
      const int rc = avcodec_send_packet(ctx, pkt);
      av_packet_free_side_data(pkt);
      pkt->data = nullptr;
      pkt->size = 0;
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return UMC_ERR_FAILED;
    } else if (!in && !draining) {
      avcodec_send_packet(ctx, nullptr);
      draining = true;
    }
    return UMC_OK;
  }

  // UMC_OK with a frame in `frame`, UMC_ERR_NOT_ENOUGH_DATA, or
  // UMC_ERR_END_OF_STREAM once drained.
  Status receive() {
    const int rc = avcodec_receive_frame(ctx, frame);
    if (rc == AVERROR(EAGAIN)) return UMC_ERR_NOT_ENOUGH_DATA;
    if (rc == AVERROR_EOF) return UMC_ERR_END_OF_STREAM;
    return rc < 0 ? UMC_ERR_FAILED : UMC_OK;
  }
};

}  // namespace UMC
