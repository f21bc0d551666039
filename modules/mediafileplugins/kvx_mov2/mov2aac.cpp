// Compressed sound tracks (AAC, AC-3, E-AC-3, ALAC) decoded on demand, to
// 16-bit samples (ALAC deeper than 16 bits to 32-bit ones): the
// packet holding the first sample wanted is found from the packet table,
// the packet before it is decoded too (its overlap completes the first
// one), and what was decoded stays for the reads that follow.
#include "mov2Class.h"

#include <string.h>

#include <algorithm>

#include "kvlog.h"

namespace {

// AAC object types of the decoder configuration: MPEG-4 audio and the
// MPEG-2 AAC profiles.
bool aacObject(uint8_t type) { return type == 0x40 || type == 0x66 || type == 0x67 || type == 0x68; }

const kvquicktime_esds_t* trackEsds(kvquicktime_stsd_table_t* t)
{
  if (!t) return nullptr;
  if (t->has_esds) return &t->esds;
  if (t->has_wave && t->wave.has_esds) return &t->wave.esds;
  return nullptr;
}

// Channels named by an AudioSpecificConfig (its channel configuration),
// 0 when it names none.
int ascChannels(const uint8_t* b, int32_t n)
{
  if (!b || n < 2) return 0;
  uint64_t bits = 0;
  int have = 0, at = 0;
  auto take = [&](int k) -> uint32_t {
    while (have < k && at < n) bits = bits << 8 | b[at++], have += 8;
    if (have < k) return 0xFFFFFFFFu;
    have -= k;
    return uint32_t(bits >> have) & ((1u << k) - 1);
  };
  uint32_t object = take(5);
  if (object == 31) object = 32 + take(6);
  if (take(4) == 15) take(24);
  const uint32_t config = take(4);
  if (config == 0xFFFFFFFFu || config == 0) return 0;
  return config <= 6 ? int(config) : config == 7 ? 8 : 0;
}

} // namespace

bool mov2IsAacTrack(kvquicktime_stsd_table_t* t)
{
  if (!t || memcmp(t->format, "mp4a", 4) != 0) return false;
  const kvquicktime_esds_t* e = trackEsds(t);
  return e && aacObject(e->objectTypeId) && e->decoderConfig && e->decoderConfigLen > 0;
}

uint32_t mov2CompressedCode(kvquicktime_stsd_table_t* t)
{
  if (!t) return 0;
  if (mov2IsAacTrack(t)) return KVAD_FCC_AAC;
  if (memcmp(t->format, "ac-3", 4) == 0 || memcmp(t->format, "sac3", 4) == 0) return KVAD_FCC_AC3;
  if (memcmp(t->format, "ec-3", 4) == 0) return KVAD_FCC_EAC3;
  if (memcmp(t->format, "alac", 4) == 0) return KVAD_FCC_ALAC;
  return 0;
}

namespace {

// The ALAC decoder configuration: the whole 'alac' box (36 bytes) of the
// sound description, or of its 'wave' box.
const uint8_t* alacConfig(kvquicktime_stsd_table_t* t, uint32_t* size)
{
  uint8_t* box = kvquicktime_user_atoms_find(&t->user_atoms, "alac", size);
  if (!box && t->has_wave) box = kvquicktime_user_atoms_find(&t->wave.user_atoms, "alac", size);
  return box && *size >= 36 ? box : nullptr;
}

} // namespace

Mov2CompressedTrack::~Mov2CompressedTrack() { free(packet); }

bool Mov2CompressedTrack::open(kvquicktime_t* movie, int trackIndex)
{
  track = trackIndex;
  kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(movie, track);
  code = mov2CompressedCode(t);
  if (!code) return false;
  const kvquicktime_esds_t* e = code == KVAD_FCC_AAC ? trackEsds(t) : nullptr;
  uint32_t alacSize = 0;
  const uint8_t* alac = code == KVAD_FCC_ALAC ? alacConfig(t, &alacSize) : nullptr;
  if (code == KVAD_FCC_AAC && !e) return false;
  if (code == KVAD_FCC_ALAC && !alac) return false;
  channels = kvquicktime_track_channels(movie, track);
  rate = int64_t(kvquicktime_sample_rate(movie, track));
  kvquicktime_trak_t* trak = kvquicktime_audio_trak(movie, track);
  const int64_t mediaScale = trak && trak->mdia.mdhd.time_scale > 0 ? trak->mdia.mdhd.time_scale : rate;
  if (channels <= 0 || channels > 8 || rate <= 0 || mediaScale <= 0) return false;
  if (!trak) return false;
  // Packet table: when each packet's samples begin (time-to-sample
  // table), and where it lies (chunk and index in it).
  const kvquicktime_stts_t& stts = trak->mdia.minf.stbl.stts;
  int64_t time = 0;
  constexpr int64_t kMaxPackets = int64_t(1) << 26;
  for (int32_t e = 0; e < stts.total_entries && stts.table; ++e)
    for (uint32_t k = 0; k < stts.table[e].sample_count && int64_t(start.size()) < kMaxPackets; ++k) {
      start.push_back(time * rate / mediaScale);
      time += std::max<int32_t>(stts.table[e].sample_duration, 1);
    }
  for (int64_t chunk = 0; where.size() < start.size(); ++chunk) {
    const int64_t n = kvquicktime_audio_chunk_samples(movie, track, chunk, nullptr);
    if (n <= 0) break;
    for (int64_t k = 0; k < n && where.size() < start.size(); ++k) where.push_back({chunk, int32_t(k)});
  }
  if (where.size() < start.size()) {
    // Packets the chunk table does not place are not read.
    start.resize(where.size());
    time = start.empty() ? 0 : (start.back() * mediaScale / rate) + 1024;
  }
  if (where.empty()) return false;
  total = time * rate / mediaScale;
  editOffset = std::max<int64_t>(0, kvquicktime_get_audio_edit_offset(movie, track)) * rate / mediaScale;
  if (editOffset >= total) editOffset = 0;
  length = total - editOffset;

  XJQAUDIO& a = record;
  a = XJQAUDIO{};
  a.fccHandler = code;
  a.wfx.bitsPerSample = 16;
  if (e) {
    if (const int c = ascChannels(e->decoderConfig, e->decoderConfigLen)) channels = c;
    const int32_t n = std::min<int32_t>(e->decoderConfigLen, int32_t(sizeof a.extra));
    memcpy(a.extra, e->decoderConfig, size_t(n));
    a.wfx.extraSize = uint16_t(n);
  }
  if (alac) {
    // Its sample size and channel count, as the stream codes them.
    if (alac[17] >= 8 && alac[17] <= 32) a.wfx.bitsPerSample = alac[17];
    if (alac[21] >= 1 && alac[21] <= 8) channels = alac[21];
    const uint32_t n = std::min<uint32_t>(alacSize, uint32_t(sizeof a.extra));
    memcpy(a.extra, alac, n);
    a.wfx.extraSize = uint16_t(n);
  }
  a.wfx.channels = uint16_t(channels);
  a.wfx.samplesPerSec = uint32_t(rate);
  a.wfx.blockAlign = uint16_t(a.wfx.bitsPerSample / 8 * channels);
  if (decoder.Init(&a) != 0) return false;
  channels = int(decoder.m_channels);
  bits = int(decoder.m_outBits);
  return true;
}

bool Mov2CompressedTrack::decode(kvquicktime_t* movie, int64_t first, int64_t count)
{
  const int64_t from = first + editOffset, to = from + count;
  const int64_t held = int64_t(pcm.size()) / channels;
  if (nextPacket < 0 || from < pcmStart || from > pcmStart + held) {
    // Start again at the packet holding `from`, decoding the one before it
    // for its overlap.
    int64_t p = int64_t(std::upper_bound(start.begin(), start.end(), from) - start.begin()) - 1;
    p = std::max<int64_t>(p, 0);
    // A decoder opened anew: flushing keeps some of the state of the
    // packets decoded before.
    if (decoder.Init(&record) != 0) return false;
    pcm.clear();
    // Two packets before it are decoded and dropped: the overlap and the
    // window shapes they leave make the first packet wanted exact.
    const int64_t q = std::max<int64_t>(p - 2, 0);
    for (int64_t k = q; k < p; ++k)
      if (!decodePacket(movie, k)) return false;
    pcm.clear();
    pcmStart = start[size_t(p)];
    nextPacket = p;
  }
  while (pcmStart + int64_t(pcm.size()) / channels < to && nextPacket < int64_t(where.size()))
    if (!decodePacket(movie, nextPacket++)) return false;
  // What lies before the request is not needed again by reads in order.
  const int64_t drop = std::min<int64_t>(from - pcmStart, int64_t(pcm.size()) / channels);
  if (drop > 0) {
    pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(drop * channels));
    pcmStart += drop;
  }
  return true;
}

int32_t Mov2CompressedTrack::readPacket(kvquicktime_t* movie, int64_t p)
{
  if (p < 0 || p >= int64_t(where.size())) return 0;
  int32_t d = 0;
  return fd >= 0 ? readReferencedPacket(movie, p)
                 : kvquicktime_read_audio_packet(movie, track, where[size_t(p)].first, where[size_t(p)].second,
                                                 &packet, &capacity, &d);
}

bool Mov2CompressedTrack::decodePacket(kvquicktime_t* movie, int64_t p)
{
  const int32_t size = readPacket(movie, p);
  if (size <= 0) {
    ErrOut("WARNING(kvx_mov2): sound packet %lld of track %d cannot be read\n", (long long)p, track);
    return false;
  }
  // Room for the largest frame a packet decodes to.
  const size_t room = 8192 * size_t(channels);
  const size_t at = pcm.size();
  const size_t unit = bits == 32 ? 4 : 2;
  scratch.resize(room * unit);
  uint32_t outLen = 0;
  const int32_t left = decoder.DecodeFrameAudio(reinterpret_cast<int16_t*>(scratch.data()), &outLen, packet,
                                                uint32_t(size), 0, 0, uint32_t(room * unit));
  if (left < 0) {
    // A packet that does not decode becomes silence of its length.
    ErrOut("WARNING(kvx_mov2): sound packet %lld of track %d does not decode\n", (long long)p, track);
    const int64_t len = (p + 1 < int64_t(start.size()) ? start[size_t(p) + 1] : total) - start[size_t(p)];
    pcm.resize(at + size_t(std::max<int64_t>(len, 0)) * size_t(channels));
    std::fill(pcm.begin() + ptrdiff_t(at), pcm.end(), 0);
    return true;
  }
  const size_t got = std::min<size_t>(outLen / unit, room);
  pcm.resize(at + got);
  for (size_t i = 0; i < got; ++i) {
    if (unit == 4) {
      memcpy(&pcm[at + i], scratch.data() + 4 * i, 4);
    } else {
      int16_t v;
      memcpy(&v, scratch.data() + 2 * i, 2);
      pcm[at + i] = v;
    }
  }
  return true;
}

const int32_t* Mov2CompressedTrack::samples(int64_t first, int64_t* available) const
{
  const int64_t from = first + editOffset;
  const int64_t held = int64_t(pcm.size()) / channels;
  if (from < pcmStart || from >= pcmStart + held) {
    *available = 0;
    return nullptr;
  }
  *available = pcmStart + held - from;
  return pcm.data() + (from - pcmStart) * channels;
}
