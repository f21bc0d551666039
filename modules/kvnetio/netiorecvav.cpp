// The receiver's input for the compressed types, through libavformat and
// libavcodec.
#include "netiorecvav.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include "ffcalls.h"

#include "kvlog.h"
#include "kvnetio.h"
#include "pixconv_planar.h"
#include "netiothread.h"

namespace {

bool isSdpPath(const std::string& name)
{
  return name.find("://") == std::string::npos && name.size() > 4 &&
         strcasecmp(name.c_str() + name.size() - 4, ".sdp") == 0;
}

std::string schemeOf(const std::string& name)
{
  const size_t at = name.find("://");
  if (at == std::string::npos) return std::string();
  std::string s = name.substr(0, at);
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

uint32_t nowMs() { return (uint32_t)(kvnetioGetTimeNano() / 1000000ull); }

uint64_t steadyNs()
{
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Whether a description names a video stream to receive, as far as can be
// told without taking its ports: FFmpeg's own open says the rest.
bool receivable(const std::string& text, std::string* why)
{
  if (text.compare(0, 2, "v=") != 0) {
    *why = "does not begin with a v= line";
    return false;
  }
  bool connection = false, video = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 2, "c=") == 0) connection = true;
    if (line.compare(0, 8, "m=video ") == 0) {
      const long port = strtol(line.c_str() + 8, nullptr, 10);
      video = video || (port > 0 && port < 65536);
    }
  }
  if (!video) *why = "names no video stream (an m=video line with a port)";
  else if (!connection) *why = "has no connection (c=) line";
  return video && connection;
}

// FFmpeg reads the description from our copy of it.
struct TextReader {
  const std::string* text;
  size_t at;
};

int readText(void* opaque, uint8_t* buf, int size)
{
  TextReader* t = static_cast<TextReader*>(opaque);
  const size_t n = std::min(size_t(size), t->text->size() - t->at);
  if (!n) return AVERROR_EOF;
  memcpy(buf, t->text->data() + t->at, n);
  t->at += n;
  return int(n);
}

}  // namespace

bool NetIOAvInput::descriptionEdited()
{
  const uint64_t now = steadyNs();
  if (now < nextLookNs_) return false;
  nextLookNs_ = now + uint64_t(kDescriptionLookMs) * 1000000ull;
  // Taken once it stood still between two looks: a save caught half
  // written is not.
  const FileStamp s = descriptionfile::stampOfPath(source_);
  const bool settled = s == seenStamp_;
  seenStamp_ = s;
  if (s == takenStamp_ || !settled) return false;
  takenStamp_ = s;
  std::string text, why;
  FileStamp read;
  bool ok = descriptionfile::read(source_, &text, &read, &why);
  if (ok) takenStamp_ = read;
  if (ok && text == description_) return false;
  if (ok) ok = receivable(text, &why);
  if (!ok) {
    ErrOut("ERROR(kvnetio): compressed receive of %s: the edited description is not taken: it %s; the running one "
           "stays\n", source_.c_str(), why.c_str());
    return false;
  }
  ErrOut("STATUS(kvnetio): compressed receive of %s: the description changed: receiving what it now names\n",
         source_.c_str());
  nextDescription_ = std::move(text);
  return true;
}

std::string NetIOAvInput::SourceName(const IpFlowConfig& video, uint32_t type)
{
  char text[IPFLOW_TEXT + 1];
  memcpy(text, video.destinationIp, IPFLOW_TEXT);
  text[IPFLOW_TEXT] = 0;
  const std::string dest = text;
  if (dest.find("://") != std::string::npos || isSdpPath(dest)) return dest;
  if (dest.empty() || dest == "0" || !video.destinationPort || video.destinationPort > 65535) return std::string();
  const char* scheme = type == NETIO_RTP ? "rtp" : type == NETIO_SRT ? "srt" : "udp";
  std::string url = std::string(scheme) + "://" + dest + ":" + std::to_string(video.destinationPort);
  if (type == NETIO_SRT) return url + "?mode=listener";
  memcpy(text, video.interfaceIp, IPFLOW_TEXT);
  text[IPFLOW_TEXT] = 0;
  if (text[0] && strcmp(text, "0") != 0 && strcmp(text, "0.0.0.0") != 0) url += std::string("?localaddr=") + text;
  return url;
}

std::string NetIOAvInput::ProtocolWhitelist(const std::string& name)
{
  if (isSdpPath(name)) return "file,udp,rtp";
  const std::string s = schemeOf(name);
  if (s == "udp") return "udp";
  if (s == "rtp") return "rtp,udp";
  if (s == "srt") return "srt";
  if (s == "rist") return "rist";
  return std::string();
}

NetIOAvInput::NetIOAvInput(const IpFlowConfig& video, uint32_t type) : source_(SourceName(video, type))
{
  taken_ = av_frame_alloc();
}

NetIOAvInput::~NetIOAvInput()
{
  for (Picture& p : pictures_) av_frame_free(&p.frame);
  for (AVFrame*& f : spare_) av_frame_free(&f);
  av_frame_free(&taken_);
  sws_freeContext(sws_);
}

void NetIOAvInput::Stop()
{
  {
    std::lock_guard<std::mutex> g(waitLock_);
    stop_ = true;
  }
  wake_.notify_all();
}

int NetIOAvInput::interrupted(void* self)
{
  NetIOAvInput* in = static_cast<NetIOAvInput*>(self);
  if (in->stop_.load() || in->edited_) return 1;
  // FFmpeg asks this on the receive thread while it waits for data, so an
  // edit is seen even when the stream it follows has gone quiet.
  if (!in->description_.empty() && in->descriptionEdited()) in->edited_ = true;
  return in->edited_ ? 1 : 0;
}

void NetIOAvInput::waitRetry()
{
  std::unique_lock<std::mutex> g(waitLock_);
  wake_.wait_for(g, std::chrono::seconds(1), [this] { return stop_.load(); });
}

void NetIOAvInput::Run()
{
  pthread_setname_np(pthread_self(), "kvnetioRecvAV");
  NetIONormalThreadPolicy();
  const std::string whitelist = ProtocolWhitelist(source_);
  if (source_.empty() || whitelist.empty()) {
    ErrOut("ERROR(kvnetio): %s\n", source_.empty() ? "compressed receive: the video flow names no stream"
                                                    : "compressed receive: the stream's protocol is not a network one");
    return;
  }
  bool warned = false;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const bool sdp = isSdpPath(source_);
  std::string running;  // the description received before an edit, while the edit is tried
  while (!stop_.load() && pkt && frame) {
    if (sdp && edited_) {
      if (running.empty()) running = description_;
      description_ = std::move(nextDescription_);
      nextDescription_.clear();
      edited_ = false;
    } else if (sdp && description_.empty()) {
      std::string why;
      if (!descriptionfile::read(source_, &description_, &takenStamp_, &why)) {
        description_.clear();
        if (!warned) ErrOut("WARNING(kvnetio): compressed receive of %s: the description %s; trying again\n",
                            source_.c_str(), why.c_str());
        warned = true;
        waitRetry();
        continue;
      }
      seenStamp_ = takenStamp_;
    }
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) break;
    fmt->interrupt_callback.callback = &NetIOAvInput::interrupted;
    fmt->interrupt_callback.opaque = this;
    TextReader text{&description_, 0};
    AVIOContext* pb = nullptr;
    if (sdp) {
      uint8_t* b = static_cast<uint8_t*>(av_malloc(4096));
      pb = b ? avio_alloc_context(b, 4096, 0, &text, &readText, nullptr, nullptr) : nullptr;
      if (!pb) {
        av_free(b);
        avformat_free_context(fmt);
        break;
      }
      fmt->pb = pb;
      fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const auto freeText = [&pb] {
      if (!pb) return;
      av_freep(&pb->buffer);
      avio_context_free(&pb);
    };
    AVDictionary* o = nullptr;
    av_dict_set(&o, "protocol_whitelist", whitelist.c_str(), 0);
    // A reader that paused must not end the stream: old datagrams go.
    if (!isSdpPath(source_)) av_dict_set(&o, "overrun_nonfatal", "1", 0);
    av_dict_set(&o, "buffer_size", "8388608", 0);
    // Nothing ends a stream sent over the network but its silence: 2 s of
    // it end the read, so the pictures still held in the demuxer and the
    // decoder are handed on (and the stream is opened again).
    if (!isSdpPath(source_)) av_dict_set(&o, "timeout", "2000000", 0);
    const AVInputFormat* in = isSdpPath(source_) ? av_find_input_format("sdp") : nullptr;
    int r = avformat_open_input(&fmt, source_.c_str(), in, &o);  // frees fmt on failure
    av_dict_free(&o);
    AVCodecContext* dec = nullptr;
    AVCodecContext* sound = nullptr;
    int index = -1, soundIndex = -1;
    if (r >= 0) r = avformat_find_stream_info(fmt, nullptr);
    if (r >= 0) {
      const AVCodec* codec = nullptr;
      index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
      dec = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
      // Slice threads only: frame threads hold pictures back inside the
      // decoder, and the last ones of a stream that stops (no end comes
      // over the network) would never be handed on.
      if (dec) dec->thread_type = FF_THREAD_SLICE;
      if (!dec || avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) < 0 ||
          avcodec_open2(dec, codec, nullptr) < 0)
        r = -1;
    }
    if (r >= 0) {
      // The programme's sound at one of the rates a received record
      // carries (44.1, 48 or 96 kHz), handed on at that rate (nothing here
      // resamples; the record says the rate).
      const AVCodec* codec = nullptr;
      soundIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, index, &codec, 0);
      const AVCodecParameters* par = soundIndex >= 0 ? fmt->streams[soundIndex]->codecpar : nullptr;
      if (par && par->sample_rate != 44100 && par->sample_rate != 48000 && par->sample_rate != 96000) {
        ErrOut("WARNING(kvnetio): compressed receive of %s: sound at %d Hz is not delivered (44100, 48000 or "
               "96000 only)\n", source_.c_str(), par->sample_rate);
      } else if (par && codec) {
        sound = avcodec_alloc_context3(codec);
        if (!sound || avcodec_parameters_to_context(sound, par) < 0 || avcodec_open2(sound, codec, nullptr) < 0) {
          ErrOut("WARNING(kvnetio): compressed receive of %s: its sound cannot be decoded\n", source_.c_str());
          avcodec_free_context(&sound);
        }
      }
      if (!sound) soundIndex = -1;
      std::lock_guard<std::mutex> g(lock_);
      pcm_.clear();
      pcmChannels_ = 0;
      soundRate_ = sound ? uint32_t(sound->sample_rate) : 48000;
      soundOn_ = sound != nullptr;
      streamOpen_ = true;
    }
    if (r < 0 && sdp && !stop_.load()) {
      if (edited_) {
        // Edited again while the edit was being opened: the newest goes.
        avcodec_free_context(&dec);
        avcodec_free_context(&sound);
        if (fmt) avformat_close_input(&fmt);
        freeText();
        continue;
      }
      if (!running.empty()) {
        char e[AV_ERROR_MAX_STRING_SIZE] = "no video stream it can decode";
        if (r != -1) av_strerror(r, e, sizeof e);
        ErrOut("ERROR(kvnetio): compressed receive of %s: the edited description cannot be received (%s); back to "
               "the running one\n", source_.c_str(), e);
        description_ = std::move(running);
        running.clear();
        avcodec_free_context(&dec);
        avcodec_free_context(&sound);
        if (fmt) avformat_close_input(&fmt);
        freeText();
        continue;
      }
    }
    if (r < 0) {
      if (!stop_.load() && !warned) {
        char e[AV_ERROR_MAX_STRING_SIZE] = "no video stream it can decode";
        if (r != -1) av_strerror(r, e, sizeof e);
        ErrOut("WARNING(kvnetio): compressed receive of %s: %s; trying again\n", source_.c_str(), e);
        warned = true;
      }
      avcodec_free_context(&dec);
      avcodec_free_context(&sound);
      if (fmt) avformat_close_input(&fmt);
      freeText();
      // The next try reads the file again (it may have been caught half
      // written, or be written yet).
      if (sdp) description_.clear();
      waitRetry();
      continue;
    }
    warned = false;
    running.clear();
    const AVStream* st = fmt->streams[index];
    AVRational fps = st->r_frame_rate.num && st->r_frame_rate.den ? st->r_frame_rate : st->avg_frame_rate;
    {
      std::lock_guard<std::mutex> g(lock_);
      rate_ = fps.num > 0 ? uint32_t(fps.num) : 0;
      scale_ = fps.den > 0 ? uint32_t(fps.den) : 0;
    }
    const AVRational tb90k{1, 90000}, tbSound{1, sound ? sound->sample_rate : 48000};
    bool hurt = false, tainted = false;
    // Every picture the decoder has ready goes into the queue.
    const auto receivePictures = [&] {
      for (int got; (got = avcodec_receive_frame(dec, frame)) != AVERROR(EAGAIN);) {
        if (got < 0) {
          if (got != AVERROR_EOF) hurt = true;
          break;
        }
        const int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        const uint64_t stamp =
            t == AV_NOPTS_VALUE ? 0 : uint64_t(av_rescale_q(t, st->time_base, tb90k)) % (1ull << 33);
        std::lock_guard<std::mutex> g(lock_);
        Picture p;
        if (pictures_.size() >= kPictures) {
          // A reader that fell this far behind loses the oldest.
          p.frame = pictures_.front().frame;
          av_frame_unref(p.frame);
          pictures_.pop_front();
          missed_.fetch_add(1);
        } else if (!spare_.empty()) {
          p.frame = spare_.back();
          spare_.pop_back();
        } else if (!(p.frame = av_frame_alloc())) {
          av_frame_unref(frame);
          continue;
        }
        av_frame_move_ref(p.frame, frame);
        p.stamp = stamp;
        p.timed = t != AV_NOPTS_VALUE;
        p.time = p.timed ? av_rescale_q(t, st->time_base, tb90k) : 0;
        p.interlaced = p.frame->interlaced_frame != 0;
        p.decodedMs = nowMs();
        // Pictures predicted from a mended one are not whole either, up to
        // the next key picture.
        const bool mended = hurt || p.frame->decode_error_flags || (p.frame->flags & AV_FRAME_FLAG_CORRUPT);
        if (p.frame->key_frame) tainted = false;
        p.damaged = mended || tainted;
        tainted = p.damaged;
        hurt = false;
        pictures_.push_back(p);
        lastFrameMs_.store(nowMs(), std::memory_order_relaxed);
      }
    };
    while (!stop_.load() && !edited_ && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == soundIndex && avcodec_send_packet(sound, pkt) >= 0) {
        while (avcodec_receive_frame(sound, frame) >= 0) {
          const int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
          const int64_t start = t == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(t, fmt->streams[soundIndex]->time_base, tbSound);
          std::lock_guard<std::mutex> g(lock_);
          appendSound(frame, start);
          av_frame_unref(frame);
        }
      }
      if (pkt->stream_index == index) {
        // Data lost or damaged on the way marks the picture it goes into.
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) hurt = true;
        const int sent = avcodec_send_packet(dec, pkt);
        if (sent < 0 && sent != AVERROR(EAGAIN)) hurt = true;
        receivePictures();
      }
      av_packet_unref(pkt);
    }
    // The stream ended or went quiet: the pictures the decoder still holds
    // come out too.
    if (!stop_.load() && avcodec_send_packet(dec, nullptr) >= 0) receivePictures();
    {
      // The pictures still queued go without waiting for more sound.
      std::lock_guard<std::mutex> g(lock_);
      streamOpen_ = false;
    }
    avcodec_free_context(&dec);
    avcodec_free_context(&sound);
    avformat_close_input(&fmt);
    freeText();
    // An edited description is opened at once.
    if (!stop_.load() && !edited_) waitRetry();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
}

void NetIOAvInput::appendSound(const AVFrame* f, int64_t start)
{
  const uint32_t ch = uint32_t(f->ch_layout.nb_channels);
  const size_t n = size_t(f->nb_samples);
  if (!ch || !n) return;
  if (ch != pcmChannels_) {
    pcm_.clear();
    pcmChannels_ = ch;
  }
  // Contiguous sound follows on; the first block (or one after a gap of
  // the stream's time, a tenth of a second) sets the time of what is held.
  const int64_t held = int64_t(pcm_.size() / ch);
  if (pcm_.empty() || (start != INT64_MIN && std::abs(start - (pcmStart_ + held)) > int64_t(soundRate_ / 10))) {
    pcm_.clear();
    pcmStart_ = start != INT64_MIN ? start : 0;
  }
  // Nobody takes the sound without the pictures: at most 2 s is kept.
  const size_t kKeep = size_t(soundRate_) * 2;
  if (pcm_.size() / ch + n > kKeep) {
    const size_t drop = std::min(pcm_.size() / ch, pcm_.size() / ch + n - kKeep);
    pcm_.erase(pcm_.begin(), pcm_.begin() + ptrdiff_t(drop * ch));
    pcmStart_ += int64_t(drop);
  }
  const size_t at = pcm_.size();
  pcm_.resize(at + n * ch);
  int32_t* out = pcm_.data() + at;
  const AVSampleFormat fmt = AVSampleFormat(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // FFmpeg's own conversions to 32-bit, so the samples equal its decode.
  const auto put = [&](auto convert) {
    for (uint32_t c = 0; c < ch; ++c) {
      const uint8_t* in = f->extended_data[planar ? c : 0];
      for (size_t i = 0; i < n; ++i) out[i * ch + c] = convert(in, planar ? i : i * ch + c);
    }
  };
  const auto clip = [](long long v) { return int32_t(std::min<long long>(std::max<long long>(v, INT32_MIN), INT32_MAX)); };
  switch (fmt) {
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP:
    put([&](const uint8_t* p, size_t i) { return clip(llrintf(reinterpret_cast<const float*>(p)[i] * float(1u << 31))); });
    break;
  case AV_SAMPLE_FMT_DBL:
  case AV_SAMPLE_FMT_DBLP:
    put([&](const uint8_t* p, size_t i) { return clip(llrint(reinterpret_cast<const double*>(p)[i] * double(1u << 31))); });
    break;
  case AV_SAMPLE_FMT_S16:
  case AV_SAMPLE_FMT_S16P:
    put([](const uint8_t* p, size_t i) { return int32_t(uint32_t(int32_t(reinterpret_cast<const int16_t*>(p)[i])) << 16); });
    break;
  case AV_SAMPLE_FMT_S32:
  case AV_SAMPLE_FMT_S32P:
    put([](const uint8_t* p, size_t i) { return reinterpret_cast<const int32_t*>(p)[i]; });
    break;
  case AV_SAMPLE_FMT_U8:
  case AV_SAMPLE_FMT_U8P:
    put([](const uint8_t* p, size_t i) { return int32_t(uint32_t(p[i] - 0x80) << 24); });
    break;
  default:
    pcm_.resize(at);
    break;
  }
}

int64_t NetIOAvInput::soundEnd(const Picture& p) const
{
  const int64_t period = rate_ && scale_ ? int64_t(90000) * scale_ / rate_ : 0;
  return (p.time + period) * int64_t(soundRate_) / 90000;
}

bool NetIOAvInput::pictureReady() const
{
  const Picture& p = pictures_.front();
  if (!soundOn_ || !streamOpen_ || !p.timed || pictures_.size() > kSoundLead || nowMs() - p.decodedMs >= kSoundWaitMs)
    return true;
  // Sound of a time past the picture's end says the picture's own is all here.
  return pcmChannels_ && pcmStart_ + int64_t(pcm_.size() / pcmChannels_) >= soundEnd(p);
}

void NetIOAvInput::takeSound(NetIORecvFrame* r, int64_t end)
{
  const uint32_t ch = pcmChannels_;
  r->flags &= ~NETIO_RF_AUDIO24;
  if (!ch || pcm_.empty()) return;
  const uint32_t out = r->audioChannels ? r->audioChannels : ch;
  const int64_t held = int64_t(pcm_.size() / ch);
  const int64_t due = end == INT64_MAX ? held : std::min(held, std::max<int64_t>(0, end - pcmStart_));
  const size_t n = std::min<size_t>(size_t(due), r->audioCapacity / (4 * out));
  if (!n) return;
  int32_t* dst = reinterpret_cast<int32_t*>(r->audio);
  const int32_t* src = pcm_.data();
  const uint32_t both = std::min(ch, out);
  for (size_t i = 0; i < n; ++i, dst += out, src += ch) {
    memcpy(dst, src, both * 4);
    if (out > both) memset(dst + both, 0, (out - both) * 4);
  }
  pcm_.erase(pcm_.begin(), pcm_.begin() + ptrdiff_t(n * ch));
  pcmStart_ += int64_t(n);
  r->audioChannels = out;
  r->sampleRate = soundRate_;
  r->audioBytes = uint32_t(n * out * 4);
}

int32_t NetIOAvInput::GetFrame(NetIORecvFrame* r)
{
  r->videoBytes = 0;
  r->audioBytes = 0;
  r->ancBytes = 0;
  r->videoInfoBytes = r->audioInfoBytes = r->ancInfoBytes = 0;
  if (!(r->flags & NETIO_RF_VIDEO)) return 1;
  uint64_t stamp;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (pictures_.empty() || !pictureReady()) return 1;
    Picture p = pictures_.front();
    pictures_.pop_front();
    if (p.damaged) damaged_.fetch_add(1);
    av_frame_unref(taken_);
    av_frame_move_ref(taken_, p.frame);
    spare_.push_back(p.frame);
    stamp = p.stamp;
    r->rate = rate_;
    r->scale = scale_;
    r->interlaced = p.interlaced ? 1 : 0;
    // The sound up to the end of this picture's time (all of it when the
    // pictures carry no time).
    if ((r->flags & NETIO_RF_AUDIO) && r->audio) takeSound(r, p.timed ? soundEnd(p) : INT64_MAX);
  }
  const uint32_t w = r->width ? r->width : uint32_t(taken_->width);
  const uint32_t h = r->height ? r->height : uint32_t(taken_->height);
  const uint32_t stride = pc012vPitch(w);
  const uint64_t need = uint64_t(stride) * h;
  if (!w || !h || (w & 1) || !r->video || need > r->videoCapacity) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      ErrOut("ERROR(kvnetio): compressed receive: no room for a %ux%u picture (%u bytes)\n", (unsigned)w, (unsigned)h,
             (unsigned)r->videoCapacity);
    return -1;
  }
  // To 10-bit planes at the asked size, then into v210 rows.
  sws_ = sws_getCachedContext(sws_, taken_->width, taken_->height, AVPixelFormat(taken_->format), int(w), int(h),
                              AV_PIX_FMT_YUV422P10LE, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws_) return -1;
  const size_t cw = (w + 1) / 2;
  planes_.resize(size_t(w) * h + 2 * cw * h);
  uint16_t* y = planes_.data();
  uint16_t* cb = y + size_t(w) * h;
  uint16_t* cr = cb + cw * h;
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(y), reinterpret_cast<uint8_t*>(cb), reinterpret_cast<uint8_t*>(cr),
                     nullptr};
  int dstStride[4] = {int(w * 2), int(cw * 2), int(cw * 2), 0};
  if (sws_scale(sws_, taken_->data, taken_->linesize, 0, taken_->height, dst, dstStride) <= 0) return -1;
  cycbcr_yuv422p10_to_012v(r->video, y, cb, cr, w, h, stride, int32_t(w * 2), int32_t(cw * 2));
  r->width = w;
  r->height = h;
  r->videoBytes = uint32_t(need);
  r->videoCode = NETIO_FCC_V210;
  r->frameStamp = stamp;
  r->rtpTimestamp = stamp;
  return 0;
}
