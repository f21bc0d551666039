// CMFTsr: the sound. Each audio stream decodes its units into its own
// buffer addressed by sample position; sample position 0 is the time of the
// first video picture shown, and a unit's position follows from its PTS.
// A read continues the decoding while it moves forward; elsewhere the
// stream is repositioned and decoded from two units before the position,
// so the decoders' overlap is rebuilt and the samples equal a decode from
// the start.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "kvutil.h"
#include "tsrClass.h"

namespace tsr {

namespace {

// Units decoded before the one that holds a position after a reposition.
constexpr int64_t kPreroll = 2;
// Passes of the demultiplexer one read may run at most.
constexpr int kMaxPasses = 400;

int64_t Signed33(uint64_t a, uint64_t b)
{
  int64_t d = int64_t((a - b) & kMaxTime);
  if (d > int64_t(kWrap >> 1)) d -= int64_t(kWrap);
  return d;
}

uint32_t LowestBit(uint32_t mask)
{
  for (uint32_t i = 0; i < 32; ++i)
    if (mask & (1u << i)) return i;
  return 0;
}

}  // namespace

CAudioEStream* CMFTsr::AudioStream(int32_t index) const
{
  if (!m_streams || index < 0 || index >= m_audioCount || index >= 16) return nullptr;
  return static_cast<CAudioEStream*>(m_streams[1 + index]);
}

CAudioEStream* CMFTsr::AudioOfPair(uint32_t pair, int32_t* index, uint32_t* offset) const
{
  for (int32_t i = 0; i < m_audioCount && i < 16; ++i) {
    CAudioEStream* s = AudioStream(i);
    if (!s) continue;
    const uint32_t c = 2 * pair;
    if (c >= s->m_firstChannel && c < s->m_firstChannel + s->HostChannels()) {
      *index = i;
      *offset = c - s->m_firstChannel;
      return s;
    }
  }
  return nullptr;
}

uint32_t CMFTsr::VideoFrameOfSample(int64_t position) const
{
  const double rate = m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000.0;
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 25.0;
  const double f = double(position) / rate * fps;
  return f <= 0 ? 0 : f >= 4e9 ? 0xFFFFFFF0u : uint32_t(f);
}

int64_t CMFTsr::UnitPosition(int32_t index, const EsFrame* u) const
{
  const CAudioEStream* s = AudioStream(index);
  const double rate = s && s->SampleRate() ? s->SampleRate() : 48000.0;
  if (!u || u->pts == kNoTime) return INT64_MIN;
  if (m_audioFirstPts[index] == ~0ull) return llround(double(Signed33(u->pts, m_firstPts)) * rate / 90000.0);
  const double samples = double(Signed33(u->pts, m_audioFirstPts[index])) * rate / 90000.0;
  // Coded frames of one size follow each other without gaps: a position is
  // a whole number of them from the first (PTS are rounded to 90 kHz ticks,
  // which at 44.1 kHz is not a whole number of samples). PCM units are
  // placed by their time alone.
  // A unit off that grid (the sound after a join, or after a change of
  // codec) is placed by its time.
  const bool coded = dynamic_cast<const CAES302EStream*>(s) == nullptr && dynamic_cast<const CBDPCMEStream*>(s) == nullptr;
  if (coded && u->aux) {
    const int64_t grid = llround(samples / u->aux) * int64_t(u->aux);
    if (std::fabs(double(grid) - samples) <= 2.0) return m_audioBase[index] + grid;
  }
  return m_audioBase[index] + llround(samples);
}

void CMFTsr::OpenAudio()
{
  m_audInfo.wfx.channels = 0;
  m_audioMask = 0;
  if (m_audioCount == 0 || !m_streams) return;
  // The sound starts at the first units of each stream.
  ResetAllStreams();
  m_curPacket = 0;
  ProcessStreamForward(0, 30, 30, 0);
  uint32_t total = 0;
  CAudioEStream* first = nullptr;
  int32_t firstIndex = -1;
  for (int32_t i = 0; i < m_audioCount && i < 16; ++i) {
    CAudioEStream* s = AudioStream(i);
    if (!s) continue;
    s->FixLayout();
    // Each stream starts on a pair of its own.
    s->m_firstChannel = (total + 1) & ~1u;
    total = s->m_firstChannel + s->HostChannels();
    EsFrame* h = s->Head();
    m_audioFirstPts[i] = h && h->pts != kNoTime ? h->pts : ~0ull;
    s->SetStartPts(m_audioFirstPts[i]);
    const double rate = s->SampleRate() ? s->SampleRate() : 48000.0;
    m_audioBase[i] = m_audioFirstPts[i] == ~0ull ? 0 : llround(double(Signed33(h->pts, m_firstPts)) * rate / 90000.0);
    if (!first) {
      first = s;
      firstIndex = i;
    }
    Logf(1, "\nAudio stream %d PID %u: %u channels %u Hz %u bits, first PTS %llu (sample %lld)", int(i), s->m_pid,
         s->HostChannels(), s->SampleRate(), s->HostSampleBytes() * 8, (unsigned long long)m_audioFirstPts[i],
         (long long)m_audioBase[i]);
  }
  ResetAllStreams();
  m_curPacket = 0;
  if (!first || total == 0) return;
  XJQAUDIO& a = m_audInfo;
  first->GetFormat(nullptr, nullptr, &a, nullptr);
  a.wfx.channels = uint16_t(total);
  a.wfx.bitsPerSample = uint16_t(first->HostSampleBytes() * 8);
  a.wfx.blockAlign = uint16_t(first->HostSampleBytes() * total);
  a.fccType = XJQ_FCC('a', 'u', 'd', 's');
  a.fileType = kFileType;
  const uint32_t rate = first->SampleRate();
  m_sampleTicks = 90000.0 / rate;
  m_audioFrameTicks = int64_t(m_sampleTicks * (m_audioStreamType[firstIndex] == 0x0F   ? 1024
                                               : m_audioStreamType[firstIndex] == 0x03 ? 1152
                                               : first->m_streamType == 0x81           ? 1536
                                                                                       : m_frameTicks / m_sampleTicks));
  // Samples through the last frame (its own samples included).
  const uint32_t vr = m_vidInfo.rate ? m_vidInfo.rate : 30000, vs = m_vidInfo.scale ? m_vidInfo.scale : 1001;
  a.length = uint32_t(std::min<uint64_t>(0xFFFFFFF0ull, uint64_t(m_vidInfo.length) * rate * vs / vr));
  m_recalcAudio();
  m_audClkNum = int64_t(vs) * rate;
  m_audClkDen = vr;
  m_audioCadence.Set(int64_t(vs) * rate, vr);
  m_audioMask = total >= 32 ? 0xFFFFFFFFu : (1u << total) - 1;
  for (uint32_t p = 0; 2 * p < total && p < MF_AUDIO_STREAMS; ++p) {
    int32_t index = -1;
    uint32_t offset = 0;
    CAudioEStream* s = AudioOfPair(p, &index, &offset);
    if (!s) continue;
    tagMFSTREAMHOLDER*& h = CAMediaFile::m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!h) h = m_AllocAStream();
    if (!h) {
      LogError("Unable to allocate an audio stream holder");
      continue;
    }
    XJQAUDIO f = a;
    s->GetFormat(nullptr, nullptr, &f, nullptr);
    const uint32_t outCh = std::min<uint32_t>(2, s->HostChannels() - offset);
    f.wfx.channels = uint16_t(outCh);
    f.wfx.bitsPerSample = uint16_t(s->HostSampleBytes() * 8);
    f.wfx.blockAlign = uint16_t(outCh * s->HostSampleBytes());
    f.wfx.avgBytesPerSec = f.wfx.blockAlign * s->SampleRate();
    f.length = a.length;
    f.fccType = XJQ_FCC('a', 'u', 'd', 's');
    f.suggestedBufferSize = 2 * uint32_t(double(s->SampleRate()) / (double(vr) / vs) * f.wfx.blockAlign + 1);
    h->format.audio = f;
    h->kind = MFSTREAM_AUDIO;
    h->nextFrame = -1;
    h->lastFrame = -1;
  }
}

int32_t CMFTsr::AudioSeek(int64_t packet, uint32_t frame)
{
  ResetAllStreams();
  // The video read starts afresh after the sound moved the source.
  if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->nextFrame = -1;
  if (packet < 0) packet = 0;
  const int64_t last = int64_t(m_totalPackets);
  if (packet > last) packet = last;
  m_curPacket = packet;
  m_blockFirstPacket = -1;
  return ProcessStreamForward(uint64_t(packet), 10, 10, int32_t(frame));
}

// Leaves the stream's queue headed by the unit to decode first for
// `from`, and its sound restarted at that unit (or at `from`, with silence
// up to the stream's first unit). -1 when no unit reaches `from`.
int32_t CMFTsr::AudioReposition(int32_t index, int64_t wanted)
{
  CAudioEStream* s = AudioStream(index);
  Logf(1, "\nTSR audio stream %d repositioned for sample %lld (decoded %lld-%lld)", int(index), (long long)wanted,
       (long long)s->PcmStart(), (long long)s->PcmEnd());
  const double rate = s->SampleRate() ? s->SampleRate() : 48000.0;
  // The stream's opening decodes from its first unit on (see
  // CAudioEStream::StartNoiseSeconds).
  const int64_t from = m_audioFirstPts[index] != ~0ull &&
                               wanted < m_audioBase[index] + int64_t(rate * CAudioEStream::StartNoiseSeconds())
                           ? std::min(wanted, m_audioBase[index])
                           : wanted;
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 25.0;
  const uint32_t frame = VideoFrameOfSample(from);
  // Sound is muxed near its video: start a little over two seconds early.
  int64_t back = int64_t(fps * 2) + 10;
  int64_t packet = (int64_t(frame) - back) * int64_t(m_packetsPerFrame);
  bool sought = false;
  for (int tries = 0, passes = 0; tries < 12 && passes < kMaxPasses; ++passes) {
    EsFrame* h = s->Head();
    if (!h) {
      if (!sought || ProcessStreamForward(uint64_t(m_curPacket), 10, 10, int32_t(frame)) < 0) {
        if (sought && !s->Head()) return -1;
        if (!sought) {
          AudioSeek(packet, frame);
          sought = true;
          ++tries;
        }
      }
      continue;
    }
    const int64_t hp = UnitPosition(index, h);
    const uint32_t spf = h->aux ? h->aux : 1;
    const bool firstUnit = m_audioFirstPts[index] != ~0ull && h->pts == m_audioFirstPts[index];
    if (hp > from - kPreroll * int64_t(spf) && !firstUnit && hp != INT64_MIN) {
      // The queue starts too late: read from further back.
      if (packet <= 0 && sought) {
        // Nothing earlier: decode from what there is.
      } else {
        back *= 2;
        packet = std::min<int64_t>(packet, (int64_t(frame) - back) * int64_t(m_packetsPerFrame));
        AudioSeek(packet, frame);
        sought = true;
        ++tries;
        continue;
      }
    }
    // The unit that holds `from`, and the ones before it.
    EsFrame* hit = nullptr;
    for (EsFrame* u = h; u; u = s->Next(u)) {
      const int64_t p = UnitPosition(index, u);
      if (p != INT64_MIN && p + int64_t(u->aux) > from) {
        hit = u;
        break;
      }
    }
    if (!hit) {
      const EsFrame* t = s->Tail();
      const int64_t end = UnitPosition(index, t) + int64_t(t->aux);
      if (from - end > int64_t(rate * 5)) {
        // Far ahead: move the source.
        packet = (int64_t(frame) - back) * int64_t(m_packetsPerFrame);
        AudioSeek(packet, frame);
        sought = true;
        ++tries;
        continue;
      }
      while (s->QueueCount() > 8) s->Drop(s->Head());
      if (ProcessStreamForward(uint64_t(m_curPacket), 10, 10, int32_t(frame)) < 0 && !s->Next(const_cast<EsFrame*>(t)) &&
          s->Tail() == t)
        return -1;
      continue;
    }
    EsFrame* start = hit;
    for (int64_t k = 0; k < kPreroll; ++k) {
      EsFrame* prev = nullptr;
      for (EsFrame* u = s->Head(); u && u != start; u = s->Next(u)) prev = u;
      if (!prev) break;
      start = prev;
    }
    while (s->Head() && s->Head() != start) s->Drop(s->Head());
    const int64_t sp = UnitPosition(index, start);
    if (sp > from) {
      // Before the stream's sound: silence up to its first unit.
      s->PcmRestart(from);
      s->PcmSilence(uint32_t(std::min<int64_t>(sp - from, int64_t(rate) * 3600)));
    } else {
      s->PcmRestart(sp);
    }
    return 0;
  }
  return -1;
}

// The stream a sound read fills, for the passes it runs.
struct CMFTsr::AudioFill {
  CMFTsr* t;
  int32_t before;
  AudioFill(CMFTsr* reader, int32_t index) : t(reader), before(reader->m_audioFillSlot) { t->m_audioFillSlot = 1 + index; }
  ~AudioFill() { t->m_audioFillSlot = before; }
};

// Makes the stream's sound cover [from, to): decoding on, repositioning,
// or silence where the stream has none.
int32_t CMFTsr::FillAudio(int32_t index, int64_t from, int64_t to)
{
  AudioFill fill(this, index);
  CAudioEStream* s = AudioStream(index);
  const double rate = s->SampleRate() ? s->SampleRate() : 48000.0;
  const int64_t slack = std::max<int64_t>(4 * (to - from), int64_t(rate / 2));
  const uint32_t frame = VideoFrameOfSample(from);
  bool repositioned = false;
  for (int passes = 0; passes < kMaxPasses; ++passes) {
    if (s->PcmFrames() && s->PcmStart() <= from && s->PcmEnd() >= to) return 0;
    const bool continues = s->PcmFrames() > 0 && from >= s->PcmStart() && from <= s->PcmEnd() + slack;
    // After a reposition the decoding runs on up to `from`, however far
    // back it began.
    if (!continues && !(repositioned && s->PcmStart() <= from)) {
      if (repositioned || AudioReposition(index, from) < 0) {
        // No sound there: silence.
        s->PcmRestart(from);
        s->PcmSilence(uint32_t(to - from));
        return 0;
      }
      repositioned = true;
      continue;
    }
    EsFrame* u = s->Head();
    if (!u) {
      // Read on; the video queue is not left to grow without bound while
      // the sound runs ahead of the pictures.
      CEStream* v = Stream(kSlotVideo);
      if (v && v->QueueCount() > 1200) {
        while (v->QueueCount() > 600) v->Drop(v->Head());
        if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->nextFrame = -1;
      }
      if (ProcessStreamForward(uint64_t(m_curPacket), 10, 10, int32_t(frame)) < 0 && !s->Head()) {
        if (m_isLive) return -1;
        // The end of the sound: silence to the end of the request.
        if (s->PcmEnd() < to) s->PcmSilence(uint32_t(to - s->PcmEnd()));
        return 0;
      }
      continue;
    }
    const int64_t p = UnitPosition(index, u);
    const int64_t end = s->PcmEnd();
    const int64_t tol = std::max<int64_t>(2, u->aux / 8);
    if (p == INT64_MIN || (p + int64_t(u->aux) <= end - tol)) {
      s->Drop(u);  // decoded already, or without a time
      continue;
    }
    if (p > end + tol) {
      const int64_t gap = p - end;
      if (gap > int64_t(rate) * 10) {
        // A break in the stream's clock: the request's span is silence.
        Logf(1, "\nAudio stream %d: %lld samples missing before PTS %llu", int(index), (long long)gap,
             (unsigned long long)u->pts);
        if (end < to) s->PcmSilence(uint32_t(to - end));
        return 0;
      }
      Logf(1, "\nAudio stream %d: gap of %lld samples before PTS %llu filled with silence", int(index),
           (long long)gap, (unsigned long long)u->pts);
      if (!s->PcmSilence(uint32_t(gap))) return -2;
    }
    if (!s->PcmDecode(u)) return -2;
    s->Drop(u);
  }
  return -1;
}

uint32_t CMFTsr::ReadAudio(uint32_t position, int32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t pair = LowestBit(channelMask) / 2;
  tagMFSTREAMHOLDER* holder = pair < MF_AUDIO_STREAMS ? CAMediaFile::m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!rec) return holder ? holder->format.audio.suggestedBufferSize : 0;
  int32_t index = -1;
  uint32_t offset = 0;
  CAudioEStream* s = AudioOfPair(pair, &index, &offset);
  if (!holder || !s) {
    LogError("Unable to find audio stream index");
    return kFail;
  }
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return 0xE8024018u;
    rec->flags = 0;
    rec->framesLeft = int32_t(m_vidInfo.length - VideoFrameOfSample(position));
    rec->refSize = 0;
    rec->position = 0;
    rec->frameNumber = int32_t(position);
    const size_t n = strlen(m_fileName);
    if (rec->data && rec->capacity > n) memcpy(rec->data, m_fileName, n + 1);
    return 0;
  }
  int64_t a = position == MF_FRAME_CONTINUE ? std::max<int64_t>(0, holder->nextFrame) : int64_t(position);
  rec->length = 0;
  if (count <= 0) return 0;
  const uint32_t outCh = std::min<uint32_t>(2, s->HostChannels() - offset);
  const uint32_t ob = outCh * s->HostSampleBytes();
  if (!rec->data || uint64_t(count) * ob > rec->capacity) {
    Logf(0xC0000000u, "Audio record of %u bytes cannot hold %d samples", rec->data ? rec->capacity : 0, count);
    return kFail;
  }
  // The end of the sound.
  uint32_t length = m_audInfo.length;
  if ((m_isLive || m_liveGrace) && uint64_t(a) + uint32_t(count) > length) {
    UpdateGrowingFile();
    length = m_audInfo.length;
  }
  if (uint64_t(a) >= length) {
    if (m_isLive || m_liveGrace) {
      Logf(1, "Audio (LIVE) read beyond end of available audio %d Length %d video frame %d length %d\n", int(a),
           int(length), CAMediaFile::m_streams[0] ? int(CAMediaFile::m_streams[0]->nextFrame) : -1,
           int(m_vidInfo.length));
      memset(rec->data, 0, size_t(count) * ob);
      rec->length = uint32_t(count) * ob;
      holder->nextFrame = a + count;
      return 0;
    }
    Logf(1, "Audio read beyond end of available audio %d Length %d video frame %d length %d\n", int(a), int(length),
         CAMediaFile::m_streams[0] ? int(CAMediaFile::m_streams[0]->nextFrame) : -1, int(m_vidInfo.length));
    return kFail;
  }
  const uint32_t n = uint32_t(std::min<int64_t>(count, int64_t(length) - a));
  const int32_t r = FillAudio(index, a, a + n);
  if (r == -2) {
    LogError("Unable to allocate audio read buffers");
    return 0xE8024020u;
  }
  if (r < 0) {
    if (m_isLive) return kPending;
    LogError("Unable to find audio frame, tsr read failed");
    return kFail;
  }
  s->PcmCopy(a, n, offset, outCh, rec->data);
  rec->length = n * ob;
  rec->frameNumber = int32_t(a);
  rec->flags |= 0x4000u;
  const double rate = s->SampleRate() ? s->SampleRate() : 48000.0;
  const uint64_t t = m_firstPts + uint64_t(llround(double(a) * 90000.0 / rate));
  rec->refSize = uint32_t(t >> 1);
  holder->lastFrame = a;
  holder->lastSize = rec->length;
  holder->audioPosition = int64_t(t);
  holder->nextFrame = a + n;
  // The other pairs of the stream read the same span; a second behind is
  // kept for them.
  s->PcmDropBefore(a - int64_t(rate));
  return 0;
}

}  // namespace tsr
