#include "umc_splitter.h"

#include <cstring>
#include <deque>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace UMC {

namespace {

struct CodecType {
  AVCodecID id;
  uint32_t type;
};
constexpr CodecType kCodecTypes[] = {
    {AV_CODEC_ID_MPEG1VIDEO, VIDEO_MPEG1}, {AV_CODEC_ID_MPEG2VIDEO, VIDEO_MPEG2}, {AV_CODEC_ID_MPEG4, VIDEO_MPEG4},
    {AV_CODEC_ID_H264, VIDEO_H264},        {AV_CODEC_ID_MP1, AUDIO_MPEG1_L1},     {AV_CODEC_ID_MP2, AUDIO_MPEG1_L2},
    {AV_CODEC_ID_MP3, AUDIO_MPEG1_L3},     {AV_CODEC_ID_AC3, AUDIO_AC3},          {AV_CODEC_ID_AAC, AUDIO_AAC},
    {AV_CODEC_ID_S302M, AUDIO_PCM},        {AV_CODEC_ID_PCM_DVD, AUDIO_LPCM},
};

uint32_t typeOf(AVCodecID id) {
  for (const CodecType& c : kCodecTypes)
    if (c.id == id) return c.type;
  return 0;
}

// The length in seconds of an uncompressed sound sample, from its own
// header: demuxers give none (302M) or one of the wrong unit (DVD LPCM).
double pcmSeconds(AVCodecID id, const uint8_t* p, int size, int rate) {
  if (rate <= 0) return -1;
  if (id == AV_CODEC_ID_S302M && size > 4) {
    const int channels = ((p[2] >> 6) + 1) * 2;
    const int bits = 16 + ((p[3] >> 4) & 3) * 4;
    if (bits > 24) return -1;
    return double(size - 4) * 8 / ((bits + 4) * channels) / rate;
  }
  if (id == AV_CODEC_ID_PCM_DVD && size > 3) {
    const int channels = (p[1] & 7) + 1;
    const int bits = 16 + ((p[1] >> 6) & 3) * 4;
    if (bits > 24) return -1;
    return double(size - 3) * 8 / (bits * channels) / rate;
  }
  return -1;
}

int readPacket(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<DataReader*>(opaque);
  uint32_t n = uint32_t(size);
  const Status s = r->Read(buf, &n);
  if (n > 0) return int(n);
  return s == UMC_OK || s == UMC_ERR_END_OF_STREAM ? AVERROR_EOF : AVERROR(EIO);
}

int64_t seekReader(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<DataReader*>(opaque);
  whence &= ~AVSEEK_FORCE;
  // Byte-based seeking (program streams) needs the size; a growing or
  // network source answers 0: unknown.
  if (whence == AVSEEK_SIZE) return r->Size() > 0 ? int64_t(r->Size()) : -1;
  int64_t to = offset;
  if (whence == SEEK_CUR) to += int64_t(r->Position());
  else if (whence != SEEK_SET) return -1;
  if (to < 0 || r->SeekTo(uint64_t(to)) != UMC_OK) return -1;
  return to;
}

}  // namespace

struct Splitter::Impl {
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  std::vector<std::deque<MediaData>> pending;  // per track
  std::vector<bool> enabled;
  bool eof = false;
  AVPacket* pkt = nullptr;

  ~Impl() {
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

Splitter::Splitter() = default;
Splitter::~Splitter() = default;

void Splitter::Close() {
  m.reset();
  m_tracks.clear();
  m_duration = 0;
  m_start = 0;
}

Status Splitter::Init(DataReader* reader) {
  Close();
  if (!reader) return UMC_ERR_NULL_PTR;
  auto impl = std::make_unique<Impl>();
  const int ioSize = 65536;
  auto* buf = static_cast<uint8_t*>(av_malloc(ioSize));
  if (!buf) return UMC_ERR_FAILED;
  impl->io = avio_alloc_context(buf, ioSize, 0, reader, readPacket, nullptr, seekReader);
  if (!impl->io) {
    av_free(buf);
    return UMC_ERR_FAILED;
  }
  impl->fmt = avformat_alloc_context();
  if (!impl->fmt) return UMC_ERR_FAILED;
  impl->fmt->pb = impl->io;
  if (avformat_open_input(&impl->fmt, nullptr, nullptr, nullptr) < 0) return UMC_ERR_FAILED;  // freed on failure
  if (avformat_find_stream_info(impl->fmt, nullptr) < 0) return UMC_ERR_FAILED;
  for (unsigned i = 0; i < impl->fmt->nb_streams; ++i) {
    const AVStream* st = impl->fmt->streams[i];
    const AVCodecParameters* p = st->codecpar;
    SplitterTrack t;
    t.type = typeOf(p->codec_id);
    t.codecId = p->codec_id;
    t.width = p->width;
    t.colourPrimaries = uint32_t(p->color_primaries);
    t.colourTransfer = uint32_t(p->color_trc);
    t.colourMatrix = uint32_t(p->color_space);
    t.fullRange = p->color_range == AVCOL_RANGE_JPEG;
    t.height = p->height;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) t.frameRate = av_q2d(st->avg_frame_rate);
    else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) t.frameRate = av_q2d(st->r_frame_rate);
    t.sampleRate = p->sample_rate;
    t.channels = p->ch_layout.nb_channels;
    t.bitRate = p->bit_rate;
    m_tracks.push_back(t);
  }
  impl->pending.resize(m_tracks.size());
  impl->enabled.assign(m_tracks.size(), true);
  if (impl->fmt->duration > 0) m_duration = double(impl->fmt->duration) / AV_TIME_BASE;
  if (impl->fmt->start_time != AV_NOPTS_VALUE) m_start = double(impl->fmt->start_time) / AV_TIME_BASE;
  m = std::move(impl);
  return UMC_OK;
}

void Splitter::EnableTrack(uint32_t track, bool on) {
  if (!m || track >= m_tracks.size()) return;
  m->enabled[track] = on;
  if (!on) m->pending[track].clear();
}

Status Splitter::GetNextData(uint32_t track, MediaData* out) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (!out || track >= m_tracks.size()) return UMC_ERR_NULL_PTR;
  auto& mine = m->pending[track];
  // One packet for the splitter's life: no allocation a sample.
  if (!m->pkt) m->pkt = av_packet_alloc();
  AVPacket* pkt = m->pkt;
  if (!pkt) return UMC_ERR_FAILED;
  Status s = UMC_OK;
  while (mine.empty() && !m->eof) {
    const int rc = av_read_frame(m->fmt, pkt);
    if (rc < 0) {
      m->eof = true;
      if (rc != AVERROR_EOF) s = UMC_ERR_FAILED;
      break;
    }
    const unsigned idx = unsigned(pkt->stream_index);
    if (idx < m_tracks.size() && m_tracks[idx].type != 0 && (m->enabled[idx] || idx == track)) {
      const AVStream* st = m->fmt->streams[idx];
      MediaData d;
      d.buffer.assign(pkt->data, pkt->data + pkt->size);
      const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (t != AV_NOPTS_VALUE) {
        d.start = double(t) * av_q2d(st->time_base);
        const double pcm = pcmSeconds(st->codecpar->codec_id, pkt->data, pkt->size, st->codecpar->sample_rate);
        if (pcm >= 0) d.end = d.start + pcm;
        else if (pkt->duration > 0) d.end = d.start + double(pkt->duration) * av_q2d(st->time_base);
      }
      d.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      d.pos = pkt->pos;
      d.presentation = pkt->pts != AV_NOPTS_VALUE;
      if (pkt->dts != AV_NOPTS_VALUE) d.decode = double(pkt->dts) * av_q2d(st->time_base);
      size_t sideSize = 0;
      const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
      if (side && sideSize >= 8) {
        d.skipStart = uint32_t(side[0]) | uint32_t(side[1]) << 8 | uint32_t(side[2]) << 16 | uint32_t(side[3]) << 24;
        d.skipEnd = uint32_t(side[4]) | uint32_t(side[5]) << 8 | uint32_t(side[6]) << 16 | uint32_t(side[7]) << 24;
      }
      m->pending[idx].push_back(std::move(d));
    }
    av_packet_unref(pkt);
  }
  if (mine.empty()) return s != UMC_OK ? s : UMC_ERR_END_OF_STREAM;
  *out = std::move(mine.front());
  mine.pop_front();
  return UMC_OK;
}

const char* Splitter::FormatName() const { return m && m->fmt->iformat ? m->fmt->iformat->name : ""; }

Status Splitter::SetPosition(double seconds) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  for (auto& q : m->pending) q.clear();
  m->eof = false;
  const int64_t ts = int64_t(seconds * AV_TIME_BASE);
  if (seconds > m_start && avformat_seek_file(m->fmt, -1, INT64_MIN, ts, ts, 0) >= 0) return UMC_OK;
  // From the start. Audio elementary streams seek there themselves (past
  // an MP3's information frame, which is no sound); the others from their
  // first byte, as the stream was opened.
  const char* form = m->fmt->iformat ? m->fmt->iformat->name : "";
  if ((!strcmp(form, "mp3") || !strcmp(form, "aac")) && avformat_seek_file(m->fmt, -1, INT64_MIN, 0, 0, 0) >= 0)
    return UMC_OK;
  if (avio_seek(m->fmt->pb, 0, SEEK_SET) < 0) return UMC_ERR_FAILED;
  avformat_flush(m->fmt);
  return UMC_OK;
}

Status Splitter::SetBytePosition(int64_t pos) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (pos < 0) return UMC_ERR_FAILED;
  for (auto& q : m->pending) q.clear();
  m->eof = false;
  return avformat_seek_file(m->fmt, -1, pos, pos, pos, AVSEEK_FLAG_BYTE) >= 0 ? UMC_OK : UMC_ERR_FAILED;
}

}  // namespace UMC
