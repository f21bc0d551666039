// DesktopCapture: set-up of the duplicator and the recording loop over
// FFmpeg (a file, the memory stream, or raw frames to a callback), and the
// memory byte stream.
#include "desktopcapture.h"

#include <math.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include "ffcalls.h"

#include "captureaudio.h"
#include "kvlog.h"
#include "vclock.h"

// ---------------------------------------------------------------------------
// Memory byte stream.

int32_t VectorStreamX2::GetCapabilities(uint32_t* caps) const
{
  if (!caps) return STREAM_E_POINTER;
  *caps = 7;
  return STREAM_S_OK;
}

int32_t VectorStreamX2::GetLength(uint64_t* length) const
{
  if (!length) return STREAM_E_POINTER;
  *length = m_data.size();
  return STREAM_S_OK;
}

int32_t VectorStreamX2::SetLength(uint64_t length)
{
  m_data.resize(size_t(length));
  if (m_position > length) m_position = length;
  return STREAM_S_OK;
}

int32_t VectorStreamX2::GetCurrentPosition(uint64_t* position) const
{
  if (!position) return STREAM_E_POINTER;
  *position = m_position;
  return STREAM_S_OK;
}

int32_t VectorStreamX2::SetCurrentPosition(uint64_t position)
{
  if (position > m_data.size()) return STREAM_E_FAIL;
  m_position = position;
  return STREAM_S_OK;
}

int32_t VectorStreamX2::IsEndOfStream(int32_t* end) const
{
  if (!end) return STREAM_E_POINTER;
  *end = m_position >= m_data.size();
  return STREAM_S_OK;
}

int32_t VectorStreamX2::Read(uint8_t* buffer, uint32_t n, uint32_t* count)
{
  if (!buffer || !count) return STREAM_E_POINTER;
  const uint64_t left = m_position < m_data.size() ? m_data.size() - m_position : 0;
  const uint32_t k = uint32_t(left < n ? left : n);
  if (k) memcpy(buffer, m_data.data() + m_position, k);
  m_position += k;
  *count = m_lastCount = k;
  return k < n ? STREAM_S_FALSE : STREAM_S_OK;
}

int32_t VectorStreamX2::Write(const uint8_t* data, uint32_t n, uint32_t* count)
{
  if (!data || !count) return STREAM_E_POINTER;
  if (m_position + n > m_data.size()) m_data.resize(size_t(m_position + n));
  memcpy(m_data.data() + m_position, data, n);
  if (m_onWrite) {
    const int32_t r = m_onWrite(data, n, m_context);
    if (r < 0) return r;
  }
  m_position += n;
  *count = m_lastCount = n;
  return STREAM_S_OK;
}

int32_t VectorStreamX2::Seek(int32_t origin, int64_t offset, uint64_t* newPosition)
{
  int64_t p = int64_t(m_position);
  if (origin == 0) p = offset;
  else if (origin == 1) p += offset;
  if (p < 0) p = 0;
  if (uint64_t(p) > m_data.size()) p = int64_t(m_data.size());
  m_position = uint64_t(p);
  if (newPosition) *newPosition = m_position;
  return STREAM_S_OK;
}

// ---------------------------------------------------------------------------
// Record.

DESKTOPCAPTUREPARAMS::DESKTOPCAPTUREPARAMS() = default;

DESKTOPCAPTUREPARAMS::~DESKTOPCAPTUREPARAMS()
{
  // The duplicator goes first: it holds the display connection.
  duplicator.reset();
}

void DesktopRateToRational(double fps, int32_t* num, int32_t* den)
{
  *num = 0;
  *den = 1;
  if (!(fps > 0.0) || fps > 100000.0) return;
  const double whole = floor(fps + 0.5);
  if (fabs(fps - whole) < 1e-6) {
    *num = int32_t(whole);
    return;
  }
  // 1001-based rates: 23.976, 29.97, 47.952, 59.94, 119.88 ...
  const double n1001 = fps * 1001.0 / 1000.0;
  const double r1001 = floor(n1001 + 0.5);
  if (fabs(n1001 - r1001) < 0.001) {
    *num = int32_t(r1001 * 1000.0);
    *den = 1001;
    return;
  }
  *num = int32_t(floor(fps * 1000.0 + 0.5));
  *den = 1000;
}

namespace {

thread_local std::vector<uint8_t> t_lastMemory;

void logError(const char* text, int code = 0)
{
  char err[128] = "";
  if (code) av_strerror(code, err, sizeof(err));
  ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOScreenCap): %s %s\n", text, err);
}

// What one recording owns; released in one place on every exit.
struct Writer {
  AVFormatContext* oc = nullptr;
  AVIOContext* io = nullptr;
  uint8_t* ioBuffer = nullptr;
  bool fileOpen = false;
  bool headerWritten = false;
  AVCodecContext* venc = nullptr;
  AVStream* vst = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* ast = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* vframe = nullptr;
  AVFrame* aframe = nullptr;
  AVPacket* pkt = nullptr;
  std::unique_ptr<VectorStreamX2> memory;

  ~Writer()
  {
    av_packet_free(&pkt);
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    sws_freeContext(sws);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    if (oc) {
      if (fileOpen) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

int ioWrite(void* opaque, uint8_t* buf, int size)
{
  auto* s = static_cast<VectorStreamX2*>(opaque);
  uint32_t n = 0;
  const int32_t r = s->Write(buf, uint32_t(size), &n);
  return r < 0 ? AVERROR(EIO) : int(n);
}

int64_t ioSeek(void* opaque, int64_t offset, int whence)
{
  auto* s = static_cast<VectorStreamX2*>(opaque);
  uint64_t len = 0, pos = 0;
  s->GetLength(&len);
  if (whence & AVSEEK_SIZE) return int64_t(len);
  whence &= ~AVSEEK_FORCE;
  if (whence == SEEK_END) offset += int64_t(len), whence = SEEK_SET;
  // Writers seek back to patch headers; a seek past the end grows the data.
  if (whence == SEEK_SET && uint64_t(offset) > len) s->SetLength(uint64_t(offset));
  s->Seek(whence == SEEK_CUR ? 1 : 0, offset, &pos);
  return int64_t(pos);
}

int writePackets(Writer& w, AVCodecContext* enc, AVStream* st, const AVFrame* frame)
{
  int r = avcodec_send_frame(enc, frame);
  if (r < 0 && r != AVERROR_EOF) return r;
  while ((r = avcodec_receive_packet(enc, w.pkt)) >= 0) {
    av_packet_rescale_ts(w.pkt, enc->time_base, st->time_base);
    w.pkt->stream_index = st->index;
    r = av_interleaved_write_frame(w.oc, w.pkt);
    if (r < 0) return r;
  }
  return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : r;
}

} // namespace

const std::vector<uint8_t>& DesktopCaptureLastMemory() { return t_lastMemory; }

ScreenCapEncoderSettings ScreenCapEncoderOptions(const std::string& codec, int32_t videoKbps, int32_t qualityVsSpeed,
                                                 int32_t rateControlMode, int32_t qualityLevel)
{
  ScreenCapEncoderSettings e;
  e.bitRate = int64_t(videoKbps) * 1000;
  const bool x26x = codec == "libx264" || codec == "libx265";
  if (qualityVsSpeed >= 0 && qualityVsSpeed <= 100 && x26x) {
    static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                           "medium",    "slow",      "slower",   "veryslow"};
    e.options.emplace_back("preset", kPresets[qualityVsSpeed * 8 / 100]);
  }
  if (rateControlMode == 2) {
    // Quality-based: the rate follows the picture.
    const int32_t q = qualityLevel < 0 ? 0 : qualityLevel > 100 ? 100 : qualityLevel;
    e.bitRate = 0;
    if (x26x) e.options.emplace_back("crf", std::to_string(51 - q * 51 / 100));
    else e.globalQuality = (31 - q * 30 / 100) * FF_QP2LAMBDA;
  } else if (rateControlMode == 1 && x26x) {
    // Unconstrained variable rate around the average, no buffer limit.
    e.options.emplace_back("nal-hrd", "none");
  }
  return e;
}

int32_t DesktopCapture(DESKTOPCAPTUREPARAMS& p)
{
  if (p.videoOn) {
    if (!p.duplicator) p.duplicator = ScreenCapMakeDuplicator();
    if (!p.duplicator) return DESKCAP_NO_DEVICE;
    if (!p.duplicator->ready()) p.duplicator->adapter = p.adapter;
    if (!p.duplicator->ready() && !p.duplicator->initialise(p.outputNumber)) {
      std::vector<ScreenRect> mons;
      return ScreenCapEnumMonitors(mons, p.adapter.empty() ? nullptr : p.adapter.c_str()) ? DESKCAP_NO_DUPLICATION
                                                                                            : DESKCAP_NO_DEVICE;
    }
  }
  // A record whose stop is already requested asks only for the set-up.
  if (p.stopRequested.load()) return DESKCAP_OK;

  // A tracked window gives the region (none when it lies partly left of the screen).
  if (p.videoOn && p.windowToTrack) {
    ScreenRect r{0, 0, 0, 0};
    if (!ScreenCapWindowRect(p.windowToTrack, &r, p.adapter.empty() ? nullptr : p.adapter.c_str()) || r.left < 0 ||
        r.right < 0)
      r = ScreenRect{0, 0, 0, 0};
    p.region = r;
  }
  // Picture size: the output's, or the region's when one is given.
  const bool useRegion = p.region.right != 0 && p.region.bottom != 0;
  int32_t width = 0, height = 0;
  if (p.videoOn) {
    const ScreenRect r = p.duplicator->outputRect();
    width = useRegion ? p.region.width() : r.width();
    height = useRegion ? p.region.height() : r.height();
    if (width <= 0 || height <= 0) return DESKCAP_NO_DUPLICATION;
  }
  const double fps = p.frameRate > 0.0 ? p.frameRate : 30000.0 / 1001.0;
  int32_t rateNum, rateDen;
  DesktopRateToRational(fps, &rateNum, &rateDen);
  if (rateNum <= 0) return DESKCAP_NO_VIDEO_TYPE;

  // Audio inputs.
  std::unique_ptr<CaptureAudioInputs> audio;
  if (p.audioOn) {
    audio.reset(new CaptureAudioInputs);
    const int64_t durationUs = int64_t(1000000.0 * floor(p.sampleRate / fps) / p.sampleRate);
    if (audio->Start(p.audioSources, uint32_t(p.sampleRate), durationUs) == 0) {
      audio.reset();
      p.audioOn = 0;
    }
  }

  Writer w;
  const bool encode = !p.outputPath.empty() || !p.onFrame;
  if (encode) {
    const char* format = p.videoOn ? "mp4" : "mp3";
    if (avformat_alloc_output_context2(&w.oc, nullptr, format, p.outputPath.empty() ? nullptr : p.outputPath.c_str()) <
            0 ||
        !w.oc)
      return DESKCAP_NO_WRITER;
    if (p.outputPath.empty()) {
      w.memory.reset(new VectorStreamX2(p.onWrite, p.callbackContext));
      w.ioBuffer = static_cast<uint8_t*>(av_malloc(65536));
      w.io = w.ioBuffer ? avio_alloc_context(w.ioBuffer, 65536, 1, w.memory.get(), nullptr, ioWrite, ioSeek) : nullptr;
      if (!w.io) {
        av_free(w.ioBuffer);
        return DESKCAP_NO_WRITER;
      }
      w.oc->pb = w.io;
      w.oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
      const int r = avio_open(&w.oc->pb, p.outputPath.c_str(), AVIO_FLAG_WRITE);
      if (r < 0) {
        logError("Unable to create the capture file", r);
        return DESKCAP_NO_WRITER;
      }
      w.fileOpen = true;
    }
    w.pkt = av_packet_alloc();
    if (!w.pkt) return DESKCAP_NO_WRITER;

    if (p.videoOn) {
      const AVCodec* codec = avcodec_find_encoder_by_name(p.videoCodec.c_str());
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
      if (!codec) return DESKCAP_NO_VIDEO_TYPE;
      w.venc = avcodec_alloc_context3(codec);
      if (!w.venc) return DESKCAP_NO_VIDEO_TYPE;
      w.venc->width = width & ~1;
      w.venc->height = height & ~1;
      w.venc->time_base = AVRational{rateDen, rateNum};
      w.venc->framerate = AVRational{rateNum, rateDen};
      w.venc->pix_fmt = AV_PIX_FMT_YUV420P;
      const ScreenCapEncoderSettings es =
          ScreenCapEncoderOptions(codec->name, p.videoKbps, p.qualityVsSpeed, p.rateControlMode, p.qualityLevel);
      w.venc->bit_rate = es.bitRate;
      if (es.globalQuality >= 0) {
        w.venc->flags |= AV_CODEC_FLAG_QSCALE;
        w.venc->global_quality = es.globalQuality;
      }
      w.venc->sample_aspect_ratio = AVRational{1, 1};
      w.venc->gop_size = int(rateNum / rateDen) > 0 ? int(rateNum / rateDen) : 30;
      if (p.encoderThreads > 0) w.venc->thread_count = p.encoderThreads;
      if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      AVDictionary* opts = nullptr;
      for (const auto& o : es.options) av_dict_set(&opts, o.first.c_str(), o.second.c_str(), 0);
      const int opened = avcodec_open2(w.venc, codec, &opts);
      av_dict_free(&opts);
      if (opened < 0) return DESKCAP_NO_VIDEO_TYPE;
      w.vst = avformat_new_stream(w.oc, nullptr);
      if (!w.vst || avcodec_parameters_from_context(w.vst->codecpar, w.venc) < 0) return DESKCAP_NO_VIDEO_STREAM;
      w.vst->time_base = w.venc->time_base;
      w.vst->avg_frame_rate = w.venc->framerate;
      w.vframe = av_frame_alloc();
      if (!w.vframe) return DESKCAP_NO_VIDEO_STREAM;
      w.vframe->format = w.venc->pix_fmt;
      w.vframe->width = w.venc->width;
      w.vframe->height = w.venc->height;
      if (av_frame_get_buffer(w.vframe, 0) < 0) return DESKCAP_NO_VIDEO_STREAM;
      w.sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, w.venc->width, w.venc->height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!w.sws) return DESKCAP_NO_VIDEO_STREAM;
    }
    if (audio) {
      const bool mp3 = p.audioCodec == "libmp3lame";
      const AVCodec* codec = avcodec_find_encoder_by_name(p.audioCodec.c_str());
      if (!codec) codec = avcodec_find_encoder(mp3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC);
      if (!codec) return DESKCAP_NO_AUDIO_TYPE;
      w.aenc = avcodec_alloc_context3(codec);
      if (!w.aenc) return DESKCAP_NO_AUDIO_TYPE;
      av_channel_layout_default(&w.aenc->ch_layout, p.channelCount);
      w.aenc->sample_rate = p.sampleRate;
      w.aenc->bit_rate = int64_t(p.audioKbps) * 1000;
      w.aenc->time_base = AVRational{1, p.sampleRate};
      // The first planar or packed format the encoder takes.
      w.aenc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
      if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) w.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if (avcodec_open2(w.aenc, codec, nullptr) < 0) return DESKCAP_NO_AUDIO_TYPE;
      w.ast = avformat_new_stream(w.oc, nullptr);
      if (!w.ast || avcodec_parameters_from_context(w.ast->codecpar, w.aenc) < 0) return -8;
      w.ast->time_base = w.aenc->time_base;
      w.aframe = av_frame_alloc();
      if (!w.aframe) return -11;
    }
    const int r = avformat_write_header(w.oc, nullptr);
    if (r < 0) {
      logError("Unable to begin writing the capture", r);
      return DESKCAP_NO_BEGIN;
    }
    w.headerWritten = true;
  }

  // Loop: one video frame per pass (paced by the clock when no audio sets
  // the pace), the audio of the pass with it.
  const double periodMs = 1000.0 * rateDen / rateNum;
  const uint32_t start = vsyncGetCurMs();
  int64_t frames = 0;
  int64_t audioSamples = 0;
  uint64_t mixedSamples = 0; // samples mixed so far
  std::vector<int16_t> pcm;
  std::vector<float> pending; // mixed samples not yet encoded, interleaved
  int32_t callbackResult = 1;
  while (!p.stopRequested.load()) {
    uint32_t audioFrames = 0;
    if (audio) {
      if (!audio->WaitForData(500)) continue;
      audioFrames = audio->MixPass(uint32_t(p.channelCount), pcm);
    } else {
      const int32_t wait = int32_t(double(frames) * periodMs) - int32_t(vsyncGetCurMs() - start);
      if (wait > 0) vsyncSleepExact(uint32_t(wait));
    }
    // With audio the sound sets the pace: a picture whenever the audio
    // time has reached the next frame's time.
    uint64_t capturedSamples = 0;
    if (audio) capturedSamples = (mixedSamples += audioFrames);
    const bool frameDue =
        !audio || double(capturedSamples) * 1000.0 / double(p.sampleRate) >= double(frames) * periodMs;
    if (p.videoOn && !p.paused && frameDue) {
      const int32_t a = p.duplicator->acquire();
      if (a == DUPL_LOST) {
        bool again = false;
        for (int i = 0; i < 10 && !again; ++i) {
          again = p.duplicator->initialise(p.outputNumber);
          if (!again) vsyncSleepExact(250);
        }
        if (!again) break;
      } else if (a == DUPL_FAILED) {
        break;
      } else if (a == DUPL_NEW_IMAGE && !p.duplicator->fetch(p.showCursor != 0, useRegion ? &p.region : nullptr)) {
        break;
      }
      DesktopDuplicator& d = *p.duplicator;
      if (p.onFrame) {
        uint8_t* data = d.image.data();
        uint32_t bytes = uint32_t(d.image.size());
        void* ctx = p.callbackContext;
        callbackResult = p.onFrame(&data, &bytes, &ctx);
      }
      if (w.venc && d.width == uint32_t(width) && d.height == uint32_t(height) &&
          av_frame_make_writable(w.vframe) >= 0) {
        const uint8_t* src[1] = {d.image.data()};
        const int srcStride[1] = {int(d.width * 4)};
        sws_scale(w.sws, src, srcStride, 0, height, w.vframe->data, w.vframe->linesize);
        // Contiguous samples: each frame follows the last by one period.
        w.vframe->pts = frames;
        if (writePackets(w, w.venc, w.vst, w.vframe) < 0) break;
      }
      d.release();
      ++frames;
    }
    if (w.aenc && audioFrames) {
      for (uint32_t i = 0; i < audioFrames * uint32_t(p.channelCount); ++i) pending.push_back(pcm[i] / 32768.0f);
      const int chunk = w.aenc->frame_size > 0 ? w.aenc->frame_size : 1024;
      const size_t ch = size_t(p.channelCount);
      while (pending.size() >= size_t(chunk) * ch) {
        av_frame_unref(w.aframe);
        w.aframe->format = w.aenc->sample_fmt;
        w.aframe->nb_samples = chunk;
        av_channel_layout_copy(&w.aframe->ch_layout, &w.aenc->ch_layout);
        w.aframe->sample_rate = p.sampleRate;
        if (av_frame_get_buffer(w.aframe, 0) < 0) break;
        const bool planar = av_sample_fmt_is_planar(w.aenc->sample_fmt) != 0;
        for (int s = 0; s < chunk; ++s)
          for (size_t c = 0; c < ch; ++c) {
            const float v = pending[size_t(s) * ch + c];
            if (w.aenc->sample_fmt == AV_SAMPLE_FMT_FLTP || w.aenc->sample_fmt == AV_SAMPLE_FMT_FLT) {
              float* dst = reinterpret_cast<float*>(w.aframe->data[planar ? c : 0]);
              dst[planar ? size_t(s) : size_t(s) * ch + c] = v;
            } else if (w.aenc->sample_fmt == AV_SAMPLE_FMT_S16P || w.aenc->sample_fmt == AV_SAMPLE_FMT_S16) {
              int16_t* dst = reinterpret_cast<int16_t*>(w.aframe->data[planar ? c : 0]);
              dst[planar ? size_t(s) : size_t(s) * ch + c] = int16_t(v * 32767.0f);
            } else if (w.aenc->sample_fmt == AV_SAMPLE_FMT_S32P || w.aenc->sample_fmt == AV_SAMPLE_FMT_S32) {
              int32_t* dst = reinterpret_cast<int32_t*>(w.aframe->data[planar ? c : 0]);
              dst[planar ? size_t(s) : size_t(s) * ch + c] = int32_t(v * 2147483647.0f);
            }
          }
        w.aframe->pts = audioSamples;
        audioSamples += chunk;
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(size_t(chunk) * ch));
        if (writePackets(w, w.aenc, w.ast, w.aframe) < 0) break;
      }
    }
    const uint64_t videoMs = uint64_t(double(frames) * periodMs);
    if (p.stopAtMs && videoMs >= p.stopAtMs) break;
    if (p.onFrame && callbackResult == 0) break;
    if (!p.videoOn && p.stopAtMs && uint64_t(audioSamples) * 1000u / uint32_t(p.sampleRate) >= p.stopAtMs) break;
  }

  if (audio) audio->Stop();
  if (w.headerWritten) {
    if (w.venc) writePackets(w, w.venc, w.vst, nullptr);
    if (w.aenc) writePackets(w, w.aenc, w.ast, nullptr);
    av_write_trailer(w.oc);
    if (w.io) avio_flush(w.io);
  }
  if (w.memory) t_lastMemory = w.memory->bytes();
  return DESKCAP_OK;
}
