// Audio elementary streams: frame splitting, format from the bitstream and
// decoding into the per-stream sound buffer.
#include "tsraudio.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "kv_audio_decode.h"
#include "kvaudio302m.h"
#include "kvlog.h"

namespace tsr {

namespace {

// The PES packet a frame is assembled from (the largest a muxer writes
// for sound is far below this).
constexpr uint32_t kPesCapacity = 0x100000;
// Bytes of a frame start carried into the next PES packet at most.
constexpr uint32_t kCarryMax = 16384;
// Queued units of one audio stream at most: a reader that leaves the sound
// unread keeps this many (over ten seconds of any codec).
constexpr uint32_t kMaxQueued = 640;
// The opening of a stream that decodes with the noise of a decode from the
// start (90 kHz ticks); a read there starts at the stream's first unit.
constexpr uint64_t kStartNoiseTicks = 90000;

void Warn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_tsr): %s\n", text); }

}  // namespace

CAudioEStream::CAudioEStream()
{
  m_stripPesHeader = true;
  m_channels = 2;
  m_rate = 48000;
  m_scale = 1;
}

CAudioEStream::~CAudioEStream() { delete m_decoder; }

// Reports the members as they stand, which follow the frame header parsed last or the unit read
// last, so the answer can change while the stream runs.
bool CAudioEStream::GetFormat(XJQSYSTEM*, XJQVIDEO*, XJQAUDIO* aud, XJQINFO*)
{
  if (!aud) return true;
  aud->scale = 1;
  aud->rate = m_sampleRate;
  aud->wfx.bitsPerSample = uint16_t(m_bits);
  aud->wfx.samplesPerSec = m_sampleRate;
  aud->wfx.formatTag = uint16_t(m_formatTag);
  aud->wfx.blockAlign = uint16_t(m_blockAlign);
  aud->wfx.channels = uint16_t(m_channels);
  aud->wfx.avgBytesPerSec = m_sampleRate * m_blockAlign;
  aud->fccHandler = m_fourcc;
  return true;
}

// Length of one frame in 90 kHz ticks, cut to a whole number: 1024 samples at 48000 Hz give 1920,
// at 44100 Hz 2089. Zero while the rate is unknown.
int64_t CAudioEStream::FrameTicks()
{
  if (m_sampleRate == 0) return 0;
  return int64_t(double(m_samplesPerFrame) * 90000.0 / m_sampleRate);
}

// Gathers one PES packet into m_pCurUnit. When the next start arrives, the gathered packet goes to
// CompletePes and kAddCompleted is returned with payload unused; the caller has to offer it again
// to open the next packet.
int32_t CAudioEStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                  uint32_t frameHint, double frameTicks, uint64_t, uint64_t, uint64_t packetIndex,
                                  uint32_t)
{
  int32_t taken = 0;
  if (TakeContinuation(unitStart, payload, length, &taken)) return taken;
  if (m_inUnit && m_pCurUnit) {
    EsFrame* f = m_pCurUnit;
    uint32_t samples = 0;
    // A negative FrameAt means that the size in the unit's header reaches beyond the bytes
    // gathered so far. The join is refused once the bytes would fill the buffer, and the unit is
    // then completed as it is.
    if (WholeUnits() && FrameAt(f->data, f->length, &samples) < 0 && f->length + uint32_t(length) < f->capacity) {
      // An AES3 packet longer than its PES packet continues in the next
      // one: its payload (without the PES header) joins the unit.
      const uint32_t hdr = length >= 9 ? 9u + payload[8] : uint32_t(length);
      // A PES header is 9 bytes plus the count in its ninth byte, so payload[8] = 5 puts the sound
      // at offset 14. With fewer than 9 bytes hdr equals length and nothing is appended.
      if (hdr < uint32_t(length)) AppendBytes(f, payload + hdr, uint32_t(length) - hdr);
      return kAddAppended;
    }
    // The members are cleared first because CompletePes frees f; a pointer left here would dangle.
    m_pCurUnit = nullptr;
    m_inUnit = false;
    CompletePes(f);
    return kAddCompleted;
  }
  uint64_t pts, dts;
  StartTimes(payload, length, frameHint, frameTicks, &pts, &dts);
  EsFrame* f = AllocUnit(kPesCapacity);
  if (!f) return kAddNoMemory;
  m_pCurUnit = f;
  m_inUnit = true;
  f->startPacket = packetIndex;
  f->pts = pts;
  // A PES header may carry a pts alone; the decoding time is then the same.
  f->dts = dts == kNoTime ? pts : dts;
  if (AppendPayload(f, payload, uint32_t(length), true) < 0) {
    // A start without a PES header: nothing of it is sound.
    FreeUnit(f);
    return kAddIgnored;
  }
  return kAddOpened;
}

// Completes the open packet without waiting for another start, for use when no more payload
// follows. The result tells whether the queue's count changed, not whether a packet was open.
bool CAudioEStream::FinishUnit()
{
  if (!m_inUnit || !m_pCurUnit) return false;
  EsFrame* f = m_pCurUnit;
  m_pCurUnit = nullptr;
  m_inUnit = false;
  const uint32_t before = QueueCount();
  CompletePes(f);
  return QueueCount() != before;
}

// A unit keeps the format its header gave: channels and bits in flags2,
// the decoder's codec in tcType.
static void SetUnitFormat(EsFrame* u, uint32_t channels, uint32_t bits, uint32_t fourcc)
{
  u->flags2 = (bits << 16) | (channels & 0xFFFF);
  u->tcType = fourcc;
}

// Copies one coded frame into a unit of its own and queues it. The format is taken from the
// members, so they must describe this very frame at the time of the call. Beyond kMaxQueued the
// oldest units go first; without memory the frame is lost with a warning.
void CAudioEStream::QueuePiece(const uint8_t* data, uint32_t n, uint64_t pts, uint64_t dts, uint64_t packet,
                               uint32_t samples)
{
  EsFrame* u = AllocUnit(n + 1);
  if (!u) {
    Warn("Unable to allocate an audio unit: out of memory");
    return;
  }
  AppendBytes(u, data, n);
  u->pts = pts;
  u->dts = dts;
  u->startPacket = packet;
  u->aux = samples;
  u->pictureFlags = kPicIntra;
  SetUnitFormat(u, m_channels, m_bits, m_decoderFourcc);
  Enqueue(u);
  while (QueueCount() > kMaxQueued) Drop(Head());
}

// Turns a gathered PES packet into queued frames and takes ownership of f, which is freed on both
// paths. Codecs with WholeUnits give one unit per packet; the others are split at their frame
// headers, and a frame cut by the packet's end waits in m_carry for the next call.
void CAudioEStream::CompletePes(EsFrame* f)
{
  const uint64_t pts = f->pts, dts = f->dts, packet = f->startPacket;
  if (WholeUnits()) {
    uint32_t samples = 0;
    const int32_t r = FrameAt(f->data, f->length, &samples);
    if (r > 0 && samples > 0) {
      // FrameAt returned the length its header declares, and just these r bytes are queued; what
      // follows them in the packet is ignored.
      QueuePiece(f->data, uint32_t(r), pts, dts, packet, samples);
    } else if (!m_syncLogged) {
      Warn(r < 0 ? "Audio packet shorter than its header says: skipped" : "Audio packet without a valid header: skipped");
      m_syncLogged = true;
    }
    FreeUnit(f);
    return;
  }
  // The frames of this packet, behind the start of a frame the last one
  // left.
  const uint8_t* data = f->data;
  uint32_t n = f->length;
  const uint32_t carried = uint32_t(m_carry.size());
  if (carried) {
    // Joining the old tail and the new bytes lets FrameAt see the cut frame in one piece. Offsets
    // below carried lie in the old tail, which decides the times further down.
    m_carry.insert(m_carry.end(), f->data, f->data + f->length);
    data = m_carry.data();
    n = uint32_t(m_carry.size());
  }
  struct Piece {
    uint32_t at, len, samples, channels, bits, fourcc;
  };
  // FrameAt overwrites the format members with each header it accepts, so each piece records its
  // own. After 256 frames the loop stops and the bytes left are treated like a cut frame.
  Piece pieces[256];
  uint32_t count = 0, pos = 0, skipped = 0;
  while (pos < n && count < 256) {
    uint32_t samples = 0;
    const int32_t r = FrameAt(data + pos, n - pos, &samples);
    if (r == 0) {
      // No header at this byte: try the next one, until a frame start is found again.
      ++pos;
      ++skipped;
      continue;
    }
    // Either the header itself is cut or the frame reaches past the end. pos stays on its first
    // byte, so the remainder can be carried over.
    if (r < 0 || uint64_t(pos) + uint32_t(r) > n) break;
    // A frame with no samples of its own, such as a dependent E-AC-3 substream, is stepped over
    // without being queued.
    if (samples) pieces[count++] = {pos, uint32_t(r), samples, m_channels, m_bits, m_decoderFourcc};
    pos += uint32_t(r);
  }
  if (skipped && !m_syncLogged) {
    Warn("Audio bytes without a frame header skipped");
    m_syncLogged = true;
  }
  // The PES time belongs to the first frame that begins in this packet.
  uint32_t first = 0;
  while (first < count && pieces[first].at < carried) ++first;
  // The fallback keeps the divisions below defined while no header has given a rate.
  const double rate = m_sampleRate ? double(m_sampleRate) : 48000.0;
  // QueuePiece reads the format from the members, so the loop sets them for each piece. Afterwards
  // they return to the values of the header parsed last, which the next packet starts from.
  const uint32_t lastChannels = m_channels, lastBits = m_bits, lastFourcc = m_decoderFourcc;
  for (uint32_t i = 0; i < count; ++i) {
    double ticks = 0;
    // Frames from first on count forward from the PES time and carried frames count back. With
    // 1024 samples at 48000 Hz, one carried frame gets pts - 1920, the next frame pts, and the one
    // after it pts + 1920.
    if (i >= first)
      for (uint32_t k = first; k < i; ++k) ticks += pieces[k].samples * 90000.0 / rate;
    else
      for (uint32_t k = i; k < first; ++k) ticks -= pieces[k].samples * 90000.0 / rate;
    // The sum is rounded once, not frame by frame, so errors do not add up: two frames of 1024 at
    // 44100 Hz are 4179.59 ticks and give 4180, where two truncated steps would give 4178.
    const int64_t step = llround(ticks);
    const uint64_t p = pts == kNoTime ? kNoTime : uint64_t(int64_t(pts) + step);
    const uint64_t d = dts == kNoTime ? p : uint64_t(int64_t(dts) + step);
    m_channels = pieces[i].channels;
    m_bits = pieces[i].bits;
    m_decoderFourcc = pieces[i].fourcc;
    // A frame that began in the old tail keeps the number of the packet that tail came from.
    QueuePiece(data + pieces[i].at, pieces[i].len, p, d, i < first ? m_carryPacket : packet, pieces[i].samples);
  }
  m_channels = lastChannels;
  m_bits = lastBits;
  m_decoderFourcc = lastFourcc;
  std::vector<uint8_t> rest;
  // data may point into m_carry itself, so the tail is copied to a separate vector before the
  // swap. A tail of kCarryMax bytes or more is dropped and the carry ends up empty.
  if (pos < n && n - pos < kCarryMax) rest.assign(data + pos, data + n);
  m_carry.swap(rest);
  m_carryPacket = packet;
  FreeUnit(f);
}

// Forgets sound and bytes that belong to the old position. A carry left standing would be glued to
// unrelated bytes of the next packet. The decoder is kept and merely reset here, while PcmRestart
// deletes it.
bool CAudioEStream::Reset()
{
  if (m_decoder) m_decoder->Reset();
  m_pcmHead = 0;
  m_pcmFrames = 0;
  m_pcmStart = 0;
  m_decodedPts = kNoTime;
  m_carry.clear();
  return true;
}

// Chooses the layout in which the host gets its sound: that of the unit at the head of the queue
// if it has a format, else that of the members. Samples above 16 bits take 4 bytes, so 20 and 24
// bits are alike. Sound already held is discarded because it may have another layout.
void CAudioEStream::FixLayout()
{
  const EsFrame* h = Head();
  uint32_t channels = m_channels, bits = m_bits;
  if (h && h->flags2) {
    channels = h->flags2 & 0xFFFF;
    bits = h->flags2 >> 16;
  }
  m_hostChannels = channels ? channels : 1;
  m_hostSampleBytes = bits > 16 ? 4u : 2u;
  m_pcmHead = 0;
  m_pcmFrames = 0;
  m_pcmChannels = m_pcmSampleBytes = 0;
}

void CAudioEStream::PcmSetLayout()
{
  // Frames in the buffer are stored in the old layout, and a change now would misplace them, so it
  // waits until the buffer is empty.
  if (m_pcmFrames) return;
  m_pcmHead = 0;
  m_pcmChannels = HostChannels();
  m_pcmSampleBytes = HostSampleBytes();
}

// Parsing runs ahead of reading, so the members may already describe a later frame than the one
// about to be decoded. This brings back the format stored in the unit; a null unit or one without
// a format changes nothing.
void CAudioEStream::UseUnitFormat(const EsFrame* unit)
{
  if (!unit || !unit->flags2) return;
  m_channels = unit->flags2 & 0xFFFF;
  m_bits = unit->flags2 >> 16;
  if (unit->tcType) m_decoderFourcc = unit->tcType;
}

void CAudioEStream::PcmRestart(int64_t position)
{
  // A fresh decoder: a flushed one keeps some state of the frames it
  // decoded last (AAC's window shape), which the stream's first unit has
  // no frames before it to wash out.
  delete m_decoder;
  m_decoder = nullptr;
  m_pcmHead = 0;
  m_pcmFrames = 0;
  // position becomes the index of the next frame to be appended. Decode opens a new decoder on its
  // next call because m_decoder is null.
  m_pcmStart = position;
  m_decodedPts = kNoTime;
  PcmSetLayout();
}

// Frees the frames before position by moving the head, without copying. With 500 frames held from
// 1000, position 1200 leaves 300 from 1200. Position 2000 empties the buffer but m_pcmStart stops
// at 1500, the end of what was held.
void CAudioEStream::PcmDropBefore(int64_t position)
{
  if (position <= m_pcmStart) return;
  const uint64_t n = std::min<uint64_t>(uint64_t(position - m_pcmStart), m_pcmFrames);
  m_pcmHead += size_t(n) * PcmFrameBytes();
  m_pcmFrames -= uint32_t(n);
  m_pcmStart += int64_t(n);
  if (m_pcmFrames == 0) m_pcmHead = 0;
}

// Appends frames of zeros behind the held sound, growing the buffer when needed. Returns false
// when memory runs out, with the frame count unchanged. The buffer may move, so pointers into it
// must be taken after this call.
bool CAudioEStream::PcmSilence(uint32_t frames)
{
  PcmSetLayout();
  const size_t fb = PcmFrameBytes();
  const size_t used = m_pcmHead + size_t(m_pcmFrames) * fb;
  const size_t need = used + size_t(frames) * fb;
  // Held sound is moved to the front when at least half the buffer before it is spent. With 8000
  // bytes, head 5000, 2500 held and 1000 wanted, 8500 does not fit; after the move 3500 does. The
  // head is then 0, so the second call cannot come here again.
  if (m_pcmHead && need > m_pcm.size() && m_pcmHead >= m_pcm.size() / 2) {
    memmove(m_pcm.data(), m_pcm.data() + m_pcmHead, size_t(m_pcmFrames) * fb);
    m_pcmHead = 0;
    return PcmSilence(frames);
  }
  if (need > m_pcm.size()) {
    try {
      // Growing to at least twice the size keeps a run of small appends from copying the sound
      // each time.
      m_pcm.resize(std::max(need, m_pcm.size() * 2));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  memset(m_pcm.data() + used, 0, size_t(frames) * fb);
  m_pcmFrames += frames;
  return true;
}

// Appends one unit's sound in the host's layout. Its place is reserved as silence first, so a unit
// that fails to decode still takes its full time and later sound keeps its position. False means
// out of memory, not a decoding error.
bool CAudioEStream::PcmDecode(EsFrame* unit)
{
  const uint32_t frames = unit->aux;
  const int64_t at = PcmEnd();
  if (!PcmSilence(frames)) return false;  // silence: a frame that does not decode stays so
  UseUnitFormat(unit);
  const size_t pfb = PcmFrameBytes();
  const uint32_t pc = PcmChannels(), pb = PcmSampleBytes();
  const uint32_t uc = m_channels ? m_channels : 1, ub = SampleBytes();
  if (uc == pc && ub == pb) {
    uint8_t* out = m_pcm.data() + m_pcmHead + size_t(at - m_pcmStart) * pfb;
    // A failed decoder may have written part of the frame, so the place is cleared again.
    if (Decode(unit, out, frames) < 0) memset(out, 0, size_t(frames) * pfb);
    m_decodedPts = unit->pts;
    return true;
  }
  // A unit of another layout than the host's: decoded in its own, then
  // its channels put where the host has them.
  try {
    // Sized in the unit's own channels and sample width, since Decode writes in that layout and
    // not in the buffer's.
    m_unitPcm.resize(size_t(frames) * uc * ub);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int32_t got = Decode(unit, m_unitPcm.data(), frames);
  m_decodedPts = unit->pts;
  if (got <= 0) return true;
  uint8_t* out = m_pcm.data() + m_pcmHead + size_t(at - m_pcmStart) * pfb;
  for (uint32_t i = 0; i < uint32_t(got) && i < frames; ++i) {
    const uint8_t* src = m_unitPcm.data() + size_t(i) * uc * ub;
    uint8_t* dst = out + size_t(i) * pfb;
    for (uint32_t c = 0; c < pc; ++c) {
      // A mono unit fills both channels of the first pair, as the decoder
      // does for a stereo stream.
      const uint32_t from = c < uc ? c : (uc == 1 && c == 1 ? 0u : ~0u);
      // Such channels keep the silence already there: a stereo unit in a six-channel host fills
      // the first two and leaves four silent. Unit channels beyond the host's are left out, not
      // mixed in.
      if (from == ~0u) continue;
      int32_t v;
      if (ub == 2) {
        int16_t x;
        memcpy(&x, src + size_t(from) * 2, 2);
        // 16-bit samples move to the top half of 32 bits so that both widths have the same full
        // scale: -2 becomes 0xFFFE0000. The shift is done unsigned because the value may be
        // negative.
        v = int32_t(uint32_t(int32_t(x)) << 16);
      } else {
        memcpy(&v, src + size_t(from) * 4, 4);
      }
      if (pb == 2) {
        // The upper 16 bits are kept and the rest is cut off without rounding.
        const int16_t y = int16_t(v >> 16);
        memcpy(dst + size_t(c) * 2, &y, 2);
      } else {
        memcpy(dst + size_t(c) * 4, &v, 4);
      }
    }
  }
  return true;
}

// Copies count frames from position, taking outChannels channels from offset on. With sound held
// from 1000 to 1499, a request for 200 frames at 900 gets 100 silent frames and then 100 real
// ones. Nothing is removed from the buffer; PcmDropBefore does that.
void CAudioEStream::PcmCopy(int64_t position, uint32_t count, uint32_t offset, uint32_t outChannels,
                            uint8_t* dst) const
{
  const uint32_t sb = PcmSampleBytes(), pc = PcmChannels();
  const size_t fb = PcmFrameBytes(), ob = size_t(outChannels) * sb;
  // Only what the sound holds is copied; the rest of the request is silent.
  memset(dst, 0, size_t(count) * ob);
  const int64_t from = std::max<int64_t>(position, m_pcmStart);
  const int64_t to = std::min<int64_t>(position + int64_t(count), PcmEnd());
  if (from >= to || offset >= pc) return;
  const uint32_t n = uint32_t(to - from);
  uint8_t* d = dst + size_t(from - position) * ob;
  const uint8_t* src = m_pcm.data() + m_pcmHead + size_t(from - m_pcmStart) * fb + size_t(offset) * sb;
  if (outChannels == pc && offset == 0) {
    memcpy(d, src, size_t(n) * fb);
    return;
  }
  // When fewer channels are left after offset than were asked for, those beyond stay silent:
  // offset 4 of 5 with two wanted copies one.
  const size_t copied = size_t(std::min(outChannels, pc - offset)) * sb;
  for (uint32_t i = 0; i < n; ++i) memcpy(d + i * ob, src + size_t(i) * fb, copied);
}

// Decodes one unit in the format of the members, so UseUnitFormat has to run for the unit first.
// The decoder is opened on first use and again when the channel count or codec changes. Returns
// the frames decoded, or -1 if it cannot decode.
int32_t CAudioEStream::Decode(const EsFrame* unit, uint8_t* out, uint32_t frames)
{
  if (!m_decoder || m_decoderChannels != m_channels || m_decoder->m_codecFourcc != m_decoderFourcc) {
    delete m_decoder;
    m_decoder = new (std::nothrow) KV_Audio_Decode();
    if (!m_decoder) return -1;
    XJQAUDIO rec{};
    rec.wfx.channels = uint16_t(m_channels);
    rec.wfx.samplesPerSec = m_sampleRate;
    rec.wfx.bitsPerSample = 16;
    rec.fccHandler = m_decoderFourcc;
    m_decoderChannels = m_channels;
    m_decoderFailed = m_decoder->Init(&rec) != 0;
    if (m_decoderFailed) Warn("Unable to open the audio decoder: the stream reads as silence");
    // Settled when a decoder is opened: the run counts as one from the start if the first unit it
    // sees has the stream's first pts.
    m_runFromStart = m_startPts != kNoTime && unit->pts == m_startPts;
  }
  if (m_decoderFailed) return -1;
  // AC-3 dither: the stream's first second as a decode from its start gives
  // it (the noise of the encoder's opening silence differs with the seed);
  // afterwards each frame's noise is seeded from the frame, so a read after
  // a seek gives the samples of a read from the start.
  const bool fromStart = m_runFromStart && unit->pts != kNoTime &&
                         ((unit->pts - m_startPts) & kMaxTime) < kStartNoiseTicks;
  m_decoder->SetFrameSeededNoise(!fromStart);
  uint32_t len = 0;
  const int32_t r = m_decoder->DecodeFrameAudio(reinterpret_cast<int16_t*>(out), &len, unit->data, unit->length, 0, 0,
                                                frames * FrameBytes());
  if (r < 0) return -1;
  // len is in bytes: 4096 bytes of 16-bit stereo are 1024 frames.
  const uint32_t got = len / FrameBytes();
  // Samples the decoder did not give (its first frame) are silence.
  if (got < frames) memset(out + size_t(got) * FrameBytes(), 0, size_t(frames - got) * FrameBytes());
  return int32_t(got);
}

// Decodes one unit by itself, apart from the sound buffer, and returns one or two channels from
// offset on. Returns -1 when decoding fails and -2 without memory; a missing unit or an offset
// beyond the channels gives 0 with no bytes.
int32_t CAudioEStream::ReadFrame(EsFrame* unit, uint32_t offset, uint32_t, uint32_t count, uint8_t* out,
                                 uint32_t* outBytes, DFRAME* rec)
{
  if (outBytes) *outBytes = 0;
  UseUnitFormat(unit);
  if (!unit || !out || offset >= m_channels) return 0;
  const uint32_t frames = std::min(unit->aux, count);
  try {
    // The whole unit is decoded even if count asks for less, because a coded frame cannot be
    // decoded in part.
    m_scratch.resize(size_t(unit->aux) * FrameBytes());
  } catch (const std::bad_alloc&) {
    return -2;
  }
  const int32_t got = Decode(unit, m_scratch.data(), unit->aux);
  if (got < 0) return -1;
  // A pair where there is one, else the last single channel: with 3 channels, offset 2 gives one.
  const uint32_t outCh = std::min<uint32_t>(2, m_channels - offset);
  const uint32_t sb = SampleBytes(), fb = FrameBytes();
  for (uint32_t i = 0; i < frames; ++i) memcpy(out + size_t(i) * outCh * sb, &m_scratch[size_t(i) * fb + offset * sb], outCh * sb);
  if (outBytes) *outBytes = frames * outCh * sb;
  if (rec) {
    rec->flags |= 0x4000u;
    // A PES time has 33 bits; half of it fits in 32.
    rec->refSize = uint32_t(unit->pts >> 1);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// AAC in ADTS

CAACEStream::CAACEStream()
{
  m_fourcc = m_decoderFourcc = 0x61616320u;
  m_samplesPerFrame = 1024;
  m_streamType = 0x0F;
}

namespace {

// The parsers share one convention: a negative result asks for more bytes, 0 means no frame starts
// here, and a positive one is the frame's length including its header.
int32_t ParseAdts(const uint8_t* p, uint32_t n, AudioFrameFormat* f)
{
  if (n < 2) return -1;
  // The mask tests the sync bits and the two layer bits, which must be 0. FF F1 passes, while FF
  // FB, an MPEG layer III start, does not.
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
  if (n < 7) return -1;
  static const uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  const uint32_t sfi = (p[2] >> 2) & 0x0F;
  if (sfi > 12) return 0;
  // The length has 13 bits spread over three bytes: parts of 1, 0x20 and 0x40 >> 5 give 2048 + 256
  // + 2 = 2306.
  const uint32_t len = uint32_t(p[3] & 3) << 11 | uint32_t(p[4]) << 3 | p[5] >> 5;
  // The header grows from 7 to 9 bytes when a checksum is present. A length that leaves nothing
  // behind the header is taken as a false sync.
  const uint32_t header = (p[1] & 1) ? 7 : 9;
  if (len <= header) return 0;
  const uint32_t cfg = uint32_t(p[2] & 1) << 2 | p[3] >> 6;
  f->rate = rates[sfi];
  f->channels = cfg >= 1 && cfg <= 6 ? cfg : cfg == 7 ? 8 : 0;  // 0: as before
  // Every raw data block of an ADTS frame is 1024 samples.
  f->samples = 1024u * ((p[6] & 3) + 1u);
  f->fourcc = 0x61616320u;
  return int32_t(len);
}

int32_t ParseAc3(const uint8_t* p, uint32_t n, AudioFrameFormat* f)
{
  if (n < 2) return -1;
  if (p[0] != 0x0B || p[1] != 0x77) return 0;
  if (n < 8) return -1;
  static const uint16_t words[38][3] = {
      {64, 69, 96},     {64, 70, 96},     {80, 87, 120},    {80, 88, 120},    {96, 104, 144},   {96, 105, 144},
      {112, 121, 168},  {112, 122, 168},  {128, 139, 192},  {128, 140, 192},  {160, 174, 240},  {160, 175, 240},
      {192, 208, 288},  {192, 209, 288},  {224, 243, 336},  {224, 244, 336},  {256, 278, 384},  {256, 279, 384},
      {320, 348, 480},  {320, 349, 480},  {384, 417, 576},  {384, 418, 576},  {448, 487, 672},  {448, 488, 672},
      {512, 557, 768},  {512, 558, 768},  {640, 696, 960},  {640, 697, 960},  {768, 835, 1152}, {768, 836, 1152},
      {896, 975, 1344}, {896, 976, 1344}, {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
      {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920}};
  static const uint32_t rates[3] = {48000, 44100, 32000};
  static const uint32_t acmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  const uint32_t bsid = p[5] >> 3;
  if (bsid <= 10) {
    const uint32_t fscod = p[4] >> 6, frmsizecod = p[4] & 0x3F;
    if (fscod == 3 || frmsizecod > 37) return 0;
    const uint32_t acmod = p[6] >> 5;
    // lfeon follows acmod and the mix levels that acmod calls for.
    uint32_t bit = 3;
    // Counts from the top bit of p[6]. For acmod 7 both extra fields are present and the flag is
    // bit 3 + 2 + 2 = 7, the lowest bit; for acmod 2 it is bit 5.
    if ((acmod & 1) && acmod != 1) bit += 2;
    if (acmod & 4) bit += 2;
    if (acmod == 2) bit += 2;
    const uint32_t byte = 6 + bit / 8, shift = 7 - bit % 8;
    const uint32_t lfe = (p[byte] >> shift) & 1;
    f->rate = rates[fscod];
    f->channels = acmodChannels[acmod] + lfe;
    f->fourcc = 0x61632D33u;
    f->samples = 1536;
    // The table counts 16-bit words: code 28 at 48000 Hz is 768 words, or 1536 bytes.
    return int32_t(2u * words[frmsizecod][fscod]);
  }
  if (bsid > 16) return 0;
  // E-AC-3: the frame says its own size.
  const uint32_t strmtyp = p[2] >> 6;
  // The field holds the number of words less one: 0x1FF gives 512 words, 1024 bytes.
  const uint32_t len = ((uint32_t(p[2] & 7) << 8 | p[3]) + 1) * 2;
  const uint32_t fscod = p[4] >> 6;
  uint32_t rate, blocks;
  if (fscod == 3) {
    static const uint32_t half[3] = {24000, 22050, 16000};
    const uint32_t c2 = (p[4] >> 4) & 3;
    if (c2 == 3) return 0;
    rate = half[c2];
    // At the halved rates these bits select the rate, so no block count is coded and it is 6.
    blocks = 6;
  } else {
    static const uint32_t nb[4] = {1, 2, 3, 6};
    rate = rates[fscod];
    blocks = nb[(p[4] >> 4) & 3];
  }
  if (len < 8) return 0;
  // Dependent substreams extend the independent frame before them; a
  // decoder of the independent frame alone gives its channels.
  if (strmtyp == 1) {
    // Zero samples make CodedFrameAt leave the format alone and CompletePes step over the bytes.
    f->samples = 0;
    return int32_t(len);
  }
  const uint32_t acmod = (p[4] >> 1) & 7, lfe = p[4] & 1;
  f->rate = rate;
  f->channels = acmodChannels[acmod] + lfe;
  f->fourcc = 0x65616333u;
  f->samples = 256 * blocks;
  return int32_t(len);
}

}  // namespace

// Parses with the codec in use and, when that finds no header, tries the other one. An accepted
// frame updates the format members; a frame without samples returns its length and leaves them.
int32_t CAudioEStream::CodedFrameAt(const uint8_t* p, uint32_t n, uint32_t* samples, FrameParser own,
                                    FrameParser other, const char* ownName, const char* otherName)
{
  FrameFormat f;
  int32_t r = (m_otherCodec ? other : own)(p, n, &f);
  if (r == 0) {
    FrameFormat g, h;
    FrameParser alt = m_otherCodec ? own : other;
    const int32_t a = alt(p, n, &g);
    int32_t b = 0;
    // A lone header match could be chance inside other data, so the frame must end exactly at the
    // last byte or be followed by another start. At least two bytes are needed there, because a
    // parser given fewer answers -1 whatever they hold, and that would count as a match.
    if (a > 0 && uint32_t(a) < n && n - uint32_t(a) >= 2) b = alt(p + a, n - uint32_t(a), &h);
    if (a > 0 && (uint32_t(a) == n || b != 0)) {
      m_otherCodec = !m_otherCodec;
      char text[160];
      snprintf(text, sizeof text, "Audio PID %u changes from %s to %s", m_pid, m_otherCodec ? ownName : otherName,
               m_otherCodec ? otherName : ownName);
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_tsr): %s\n", text);
      r = a;
      f = g;
    }
  }
  if (r <= 0) return r;
  *samples = f.samples;
  if (f.samples == 0) return r;
  m_sampleRate = f.rate;
  if (f.channels) m_channels = f.channels;
  m_decoderFourcc = f.fourcc;
  m_samplesPerFrame = f.samples;
  // Covers two channels of 16 bits at most, so a six-channel stream reports 4, not 12.
  m_blockAlign = 2 * std::min<uint32_t>(2, m_channels);
  return r;
}

int32_t CAACEStream::FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples)
{
  return CodedFrameAt(p, n, samples, ParseAdts, ParseAc3, "AAC", "AC-3");
}

// ---------------------------------------------------------------------------
// AC-3 and E-AC-3

CAC3EStream::CAC3EStream()
{
  m_fourcc = m_decoderFourcc = 0x61632D33u;
  m_samplesPerFrame = 1536;
  m_streamType = 0x81;
}

int32_t CAC3EStream::FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples)
{
  return CodedFrameAt(p, n, samples, ParseAc3, ParseAdts, "AC-3", "AAC");
}

// ---------------------------------------------------------------------------
// MPEG-1/2 audio

CMP3EStream::CMP3EStream()
{
  m_fourcc = m_decoderFourcc = 0x2E6D7033u;
  m_samplesPerFrame = 1152;
  m_streamType = 0x03;
}

// Parses one header and sets the format members, with the same kinds of result as the other
// parsers. The codec follows the layer found in the header, not the one set at construction.
int32_t CMP3EStream::FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples)
{
  if (n < 2) return -1;
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  if (n < 4) return -1;
  const uint32_t version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const uint32_t layer = (p[1] >> 1) & 3;    // 1 III, 2 II, 3 I
  const uint32_t bri = p[2] >> 4, sri = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
  // Reserved values are refused. Bit rate index 0 is refused as well: it names no rate, so no
  // length can be computed from it.
  if (version == 1 || layer == 0 || bri == 0 || bri == 15 || sri == 3) return 0;
  static const uint16_t kbps[5][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};         // MPEG-2 layers II, III
  static const uint32_t rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool v1 = version == 3;
  const uint32_t row = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const uint32_t bitrate = kbps[row][bri] * 1000u;
  const uint32_t rate = rates[version == 0 ? 0 : version == 2 ? 1 : 2][sri];
  uint32_t len, spf;
  if (layer == 3) {
    len = (12 * bitrate / rate + pad) * 4;
    spf = 384;
    m_fourcc = m_decoderFourcc = 0x2E6D7031u;
  } else if (layer == 2) {
    len = 144 * bitrate / rate + pad;
    spf = 1152;
    m_fourcc = m_decoderFourcc = 0x2E6D7032u;
  } else {
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding. The lower versions carry half
    // the samples and so use half the factor.
    len = (v1 ? 144 : 72) * bitrate / rate + pad;
    spf = v1 ? 1152 : 576;
    m_fourcc = m_decoderFourcc = 0x2E6D7033u;
  }
  if (len < 4) return 0;
  m_sampleRate = rate;
  m_channels = (p[3] >> 6) == 3 ? 1 : 2;
  *samples = spf;
  m_samplesPerFrame = spf;
  m_blockAlign = 2 * m_channels;
  return int32_t(len);
}

// ---------------------------------------------------------------------------
// SMPTE 302M

CAES302EStream::CAES302EStream()
{
  m_fourcc = 0x61657333u;
  m_formatTag = 1;
  m_bits = 16;
  m_blockAlign = 4;
  m_samplesPerFrame = 1920;
  m_streamType = 0x06;
}

int32_t CAES302EStream::FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples)
{
  if (n < 4) return -1;
  const uint32_t size = uint32_t(p[0]) << 8 | p[1];
  const uint32_t channels = 2 * ((p[2] >> 6) + 1u);
  const uint32_t bitsIndex = (p[3] >> 4) & 3;
  if (bitsIndex == 3) return 0;
  // The size does not count the 4 header bytes. A negative result makes AddPayload join the next
  // PES packet to this one.
  if (size + 4 > n) return -1;
  // Each sample has 4 extra bits, so a pair takes 40, 48 or 56 bits. 1920 stereo frames of 16 bits
  // are 9600 bytes.
  const uint32_t group = 5 + bitsIndex;  // bytes of one pair of samples
  const uint32_t frames = size / (channels / 2 * group);
  if (frames == 0) return 0;
  m_bits = 16 + 4 * bitsIndex;
  m_channels = channels;
  // Bytes of a stereo pair: samples of 20 and 24 bits are handed on in 32 bits each.
  m_blockAlign = m_bits == 16 ? 4 : 8;
  m_sampleRate = 48000;
  m_formatTag = 1;
  *samples = frames;
  m_samplesPerFrame = frames;
  return int32_t(size + 4);
}

int32_t CAES302EStream::Decode(const EsFrame* unit, uint8_t* out, uint32_t frames)
{
  if (unit->length < 4) return -1;
  const uint32_t bitsIndex = (unit->data[3] >> 4) & 3;
  const uint32_t channels = 2 * ((unit->data[2] >> 6) + 1u);
  const uint32_t group = 5 + bitsIndex;
  const uint32_t have = (unit->length - 4) / (channels / 2 * group);
  // The output is laid out for m_channels, so a unit whose own header says otherwise would be
  // written at the wrong stride.
  if (channels != m_channels || bitsIndex == 3) return -1;
  frames = std::min(frames, have);
  const uint32_t pairBytes = bitsIndex == 0 ? 4 : 8;
  try {
    m_scratch.resize(size_t(frames) * pairBytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const uint32_t fb = FrameBytes();
  for (uint32_t c = 0; c < channels; c += 2) {
    uint32_t r;
    if (bitsIndex == 0) r = KVAudioDeinterleaveAES_302_16bit_toStereo32(m_scratch.data(), unit->data + 4, channels, c, frames);
    else if (bitsIndex == 1) r = KVAudioDeinterleaveAES_302_20bit_toStereo32(m_scratch.data(), unit->data + 4, channels, c, frames);
    else r = KVAudioDeinterleaveAES_302_24bit_toStereo32(m_scratch.data(), unit->data + 4, channels, c, frames);
    if (r != 0) return -1;
    for (uint32_t i = 0; i < frames; ++i) memcpy(out + size_t(i) * fb + c * (pairBytes / 2), &m_scratch[size_t(i) * pairBytes], pairBytes);
  }
  return int32_t(frames);
}

// ---------------------------------------------------------------------------
// Blu-ray LPCM

CBDPCMEStream::CBDPCMEStream()
{
  m_fourcc = 1;
  m_formatTag = 1;
  m_bits = 16;
  m_blockAlign = 4;
  m_samplesPerFrame = 240;
  m_streamType = 0x80;
}

// Reads the 4-byte header and counts the sample frames behind it. Codes for channels, rate or
// width that the tables do not cover give 0, and a size beyond the bytes present gives -1.
int32_t CBDPCMEStream::FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples)
{
  if (n < 4) return -1;
  const uint32_t size = uint32_t(p[0]) << 8 | p[1];
  static const uint8_t channelsOf[16] = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  const uint32_t channels = channelsOf[p[2] >> 4];
  const uint32_t sf = p[2] & 0x0F, bitsIndex = p[3] >> 6;
  uint32_t rate = 0;
  if (sf == 1) rate = 48000;
  else if (sf == 4) rate = 96000;
  else if (sf == 5) rate = 192000;
  if (!channels || !rate || bitsIndex == 0) return 0;
  if (size + 4 > n) return -1;
  const uint32_t bits = bitsIndex == 1 ? 16 : bitsIndex == 2 ? 20 : 24;
  // Odd channel counts are stored with one more, empty, channel.
  const uint32_t stored = (channels + 1) & ~1u;
  // Samples of 20 bits take 3 bytes like those of 24. Three channels of 24 bits are stored as
  // four, 12 bytes a frame.
  const uint32_t stride = stored * (bits == 16 ? 2 : 3);
  const uint32_t frames = size / stride;
  if (frames == 0) return 0;
  m_channels = channels;
  m_storedChannels = stored;
  m_bits = bits;
  m_sampleRate = rate;
  m_blockAlign = bits == 16 ? 4 : 8;
  *samples = frames;
  m_samplesPerFrame = frames;
  return int32_t(size + 4);
}

// A unit stores its real channel count alone, so the stored count is worked out again. Without
// this Decode would step with the stride of the frame parsed last.
void CBDPCMEStream::UseUnitFormat(const EsFrame* unit)
{
  CAudioEStream::UseUnitFormat(unit);
  m_storedChannels = (m_channels + 1) & ~1u;
}

int32_t CBDPCMEStream::Decode(const EsFrame* unit, uint8_t* out, uint32_t frames)
{
  if (unit->length < 4) return -1;
  // Two widths are at work: sb is a sample's size in the stream and ob its size in the output, 3
  // and 4 bytes for 24-bit sound.
  const uint32_t sb = m_bits == 16 ? 2 : 3;
  const uint32_t stride = m_storedChannels * sb;
  frames = std::min(frames, (unit->length - 4) / stride);
  const uint32_t fb = FrameBytes(), ob = SampleBytes();
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = unit->data + 4 + size_t(i) * stride;
    uint8_t* d = out + size_t(i) * fb;
    // Samples are big-endian; 20-bit samples are stored in 24 bits.
    if (sb == 2) {
      if (KVAudioConvert16Stereoto16(d, s, 1, 1, 0, 2) != 0) return -1;
      for (uint32_t c = 1; c < m_channels; ++c) KVAudioConvert16Stereoto16(d + c * ob, s + c * 2, 1, 1, 0, 2);
    } else {
      // The loop ends at m_channels, so the padding channel of an odd count is passed over by the
      // stride and never written.
      for (uint32_t c = 0; c < m_channels; ++c) KVAudioConvert24Stereoto32(d + c * ob, s + c * 3, 1, 1, 0, 3);
    }
  }
  return int32_t(frames);
}

}  // namespace tsr
