#include "gxfformat.h"

#include <stdlib.h>
#include <string.h>

namespace gxf {

MediaKind kindOfMediaType(uint8_t t)
{
  switch (t) {
  case 7:
  case 8:
  case 24: return MediaKind::Timecode;
  case 9:
  case 10:
  case 17:
  case 18: return MediaKind::Audio;
  case 21: return MediaKind::Ancillary;
  default: return MediaKind::Video;
  }
}

bool readPacketHeader(const uint8_t* p, uint8_t* type, uint32_t* length)
{
  if (p[0] || p[1] || p[2] || p[3] || p[4] != 0x01 || p[14] != 0xE1 || p[15] != 0xE2) return false;
  *type = p[5];
  *length = be32(p + 6);
  return true;
}

bool probeHeader(const uint8_t* p)
{
  uint8_t t;
  uint32_t l;
  return readPacketHeader(p, &t, &l) && !p[10] && !p[11] && !p[12] && !p[13];
}

const char* trackTypeText(uint8_t type)
{
  switch (type) {
  case 0x83: return "Motion JPEG 525 A compressed video track, Motion JPEG, 525 lines(see clause 7.4.2.1).";
  case 0x84: return "Motion JPEG 625 A compressed video track, Motion JPEG, 625 lines(see clause 7.4.2.1).";
  case 0x87: return "Time code 525 A SMPTE 12M time code track, 525 lines(see clause 7.4.2.5).";
  case 0x88: return "Time code 625 A SMPTE 12M time code track, 625 lines(see clause 7.4.2.5).";
  case 0x89: return "Audio PCM 24 A mono 24 - bit PCM audio track(see clause 7.4.2.3.1).";
  case 0x8A: return "Audio PCM 16 A mono 16 - bit PCM audio track(see clause 7.4.2.3.1).";
  case 0x8B: return "MPEG-2 525 A compressed video track, MPEG-2, 525 lines(see clause 7.4.2.2).";
  case 0x8C: return "MPEG-2 625 A compressed video track, MPEG-2, 625 lines(see clause 7.4.2.2).";
  case 0x8D: return "DV 25 525 A compressed video track, DV 25 Mb/s, 525 lines(see clause 7.4.2.4).";
  case 0x8E: return "DV 25 625 A compressed video track, DV 25 Mb/s, 625 lines(see clause 7.4.2.4).";
  case 0x8F: return "DV 50 525 A compressed video track, DV 50 Mb/s, 525 lines(see clause 7.4.2.4).";
  case 0x90: return "DV 50 625 A compressed video track, DV 50 Mb/s, 625 lines(see clause 7.4.2.4).";
  case 0x91: return "AC-3 16 An AC-3 audio track carried as 16-bit AES data(see clause 7.4.2.3.2).";
  case 0x92: return "Compressed 24 A compressed audio track carried as non-PCM 24-bit AES data(see clause 7.4.2.3.3).";
  case 0x93:
  case 0x95: return "Reserved A receiver shall ignore this media type.";
  case 0x94: return "MPEG-2 HD A compressed video track, MPEG-2, high definition(see clause 7.4.2.2).";
  case 0x96: return "MPEG-1 525 A compressed video track, MPEG-1, 525 lines(see clause 7.4.2.6).";
  case 0x97: return "MPEG-1 625 A compressed video track, MPEG-1, 625 lines(see clause 7.4.2.6).";
  case 0x98: return "Time code HD A SMPTE 12M time code track, high definition(see clause 7.4.2.5).";
  default: return nullptr;
  }
}

namespace {

bool isTimecodeTrack(uint8_t t) { return t == 0x87 || t == 0x88 || t == 0x98; }

void trackItem(uint8_t trackType, uint8_t tag, const uint8_t* v, uint8_t len, MapInfo* m)
{
  switch (tag) {
  case 0x4D:
    if (isTimecodeTrack(trackType) && len >= 4 && !m->timecodeAux) {
      m->timecodeAux = true;
      m->timecodeValue = le32(v);
    }
    break;
  case 0x4F: {
    std::string text(reinterpret_cast<const char*>(v), len);
    const size_t at = text.find("sl ");
    if (at != std::string::npos) m->vbiLines = atoi(text.c_str() + at + 3);
    break;
  }
  case 0x50:
    if (len >= 4) m->rateCode = be32(v);
    break;
  case 0x51:
    if (len >= 4) {
      const uint32_t c = be32(v);
      if (c != 0xFFFFFFFFu && c != 0xFFFFFFFEu) m->linesCode = int32_t(c);
    }
    break;
  case 0x52:
    if (len >= 4 && !m->fieldsPerFrame) {
      const uint32_t c = be32(v);
      if (c == 1 || c == 2) m->fieldsPerFrame = c;
    }
    break;
  default: break;
  }
}

} // namespace

Parse parseMap(const uint8_t* p, size_t n, MapInfo* m, std::string* why, bool (*aborted)())
{
  const auto stopped = [&] {
    if (!aborted || !aborted()) return false;
    *why = "GXF: map packet read err...";
    return true;
  };
  if (n < 4) {
    *why = "readPacket size < 4, cannot read header";
    return Parse::Bad;
  }
  const size_t materialEnd = 4 + size_t(be16(p + 2));
  size_t at = 4;
  while (at < materialEnd) {
    if (stopped()) return Parse::Bad;
    if (at + 2 > n) {
      *why = "Ran out of room reading mapPacket";
      return Parse::Bad;
    }
    const uint8_t tag = p[at], len = p[at + 1];
    if (at + 2 + len > n) {
      *why = "Unable to read mdValue for mapPacket, no room left";
      return Parse::Bad;
    }
    if (len >= 4 && tag == 0x41) m->firstField = be32(p + at + 2);
    if (len >= 4 && tag == 0x42) m->lastField = be32(p + at + 2);
    at += 2 + size_t(len);
  }
  at = materialEnd;
  if (at + 2 > n) {
    *why = "corrupted map packet...";
    return Parse::Bad;
  }
  size_t left = be16(p + at);
  at += 2;
  if (at + left > n) {
    *why = "corrupted map packet...";
    return Parse::Bad;
  }
  while (left > 0) {
    if (stopped()) return Parse::Bad;
    if (left < 4) {
      *why = "corrupted map packet...";
      return Parse::Bad;
    }
    MapTrack t;
    t.type = p[at];
    t.number = p[at + 1];
    const size_t infoLen = be16(p + at + 2);
    if (4 + infoLen > left) {
      *why = "corrupted map packet...";
      return Parse::Bad;
    }
    const uint8_t* info = p + at + 4;
    // Audio types set the sound format and the compressed-track flags.
    const uint8_t ty = t.type;
    if (ty == 0x89 || ty == 0x8A || ty == 0x91 || ty == 0x92) {
      if (!m->audioBits) m->audioBits = ty == 0x89 ? 24 : 16;
      m->audioCompressed.push_back(ty == 0x92 ? 1 : 0);
      if (ty == 0x92 && m->firstCompressedTrack < 0) m->firstCompressedTrack = int32_t(m->audioTracks);
      if (ty == 0x91 || ty == 0x92) m->compressedAudio += 2;
      ++m->audioTracks;
    }
    size_t i = 0;
    while (i < infoLen) {
      const uint8_t tag = info[i];
      if (tag < 0x4C || tag > 0x55) { // not an item: skipped byte by byte
        ++i;
        continue;
      }
      if (i + 2 > infoLen || i + 2 + info[i + 1] > infoLen) {
        *why = "corrupted map packet...";
        return Parse::Bad;
      }
      trackItem(ty, tag, info + i + 2, info[i + 1], m);
      ++t.items;
      i += 2 + size_t(info[i + 1]);
    }
    m->tracks.push_back(t);
    at += 4 + infoLen;
    left -= 4 + infoLen;
  }
  return Parse::Ok;
}

Parse parseFlt(const uint8_t* p, size_t n, Flt* f, bool* shortTable, std::string* why)
{
  *shortTable = false;
  if (n < 8) {
    *why = "error reading GXF movie file...";
    return Parse::Bad;
  }
  f->fieldsPerEntry = le32(p);
  uint32_t count = le32(p + 4);
  if (count > kMaxFltEntries) {
    *why = "FLT packet error...";
    return Parse::Bad;
  }
  if (count == 0) count = 1;
  const size_t have = (n - 8) / 4;
  if (have < count) *shortTable = true;
  f->entries.clear();
  for (size_t i = 0; i < count && i < have; ++i) f->entries.push_back(le32(p + 8 + 4 * i));
  return Parse::Ok;
}

Parse parseUmf(const uint8_t* p, size_t n, Umf* u, std::string* why)
{
  if (n < 5) {
    *why = "error ran out of space reading gxf...";
    return Parse::Bad;
  }
  u->flags = p[0];
  if (u->flags == 0 || u->flags == 2) return Parse::Ok;
  if (u->flags > 3) {
    *why = "UMF packet error...";
    return Parse::Bad;
  }
  if (n < 5 + 48 + 56) {
    *why = "error ran out of space reading gxf...";
    return Parse::Bad;
  }
  const uint8_t* pd = p + 5;
  const uint32_t tracks = le32(pd + 8), media = le32(pd + 20);
  const uint8_t* md = pd + 48;
  u->materialFlags = le32(md);
  u->audioChannels = le16(md + 48);
  size_t at = 5 + 48 + 56;
  if (uint64_t(tracks) * 4 > n - at) {
    *why = "error ran out of space reading gxf...";
    return Parse::Bad;
  }
  at += size_t(tracks) * 4;
  if (uint64_t(media) * 160 > n - at) {
    *why = "error ran out of space reading gxf...";
    return Parse::Bad;
  }
  u->media.clear();
  for (uint32_t i = 0; i < media; ++i, at += 160) {
    UmfMedia m;
    m.length = le32(p + at + 8);
    m.trackType = le32(p + at + 112);
    m.sampleRate = le32(p + at + 116);
    m.bits = le16(p + at + 120);
    u->media.push_back(m);
  }
  // The 16-byte trailer is not used (ffmpeg's muxer cuts it short).
  return Parse::Ok;
}

Preamble parsePreamble(const uint8_t* p)
{
  Preamble r;
  r.mediaType = p[0];
  r.track = p[1];
  r.field = be32(p + 2);
  memcpy(r.info, p + 6, 4);
  return r;
}

Timecode parseTimecodePayload(const uint8_t* p)
{
  Timecode t;
  t.frames = uint8_t((p[0] & 0xF) | (p[1] & 0x3) << 4);
  t.seconds = uint8_t((p[2] & 0xF) | (p[3] & 0x7) << 4);
  t.minutes = uint8_t((p[4] & 0xF) | (p[5] & 0x7) << 4);
  t.hours = uint8_t((p[6] & 0xF) | (p[7] & 0x3) << 4);
  for (int i = 0; i < 8; ++i) t.userBits = t.userBits << 4 | uint32_t(p[i] >> 4);
  return t;
}

uint32_t audioSlot(const std::vector<uint8_t>& compressed, uint32_t track)
{
  if (track < 1 || track > 16) return 0;
  if (track - 1 < compressed.size() && compressed[track - 1]) return 0;
  uint32_t before = 0;
  for (size_t k = 0; k + 1 < track && k < compressed.size(); ++k) before += compressed[k] ? 1 : 0;
  return track - before;
}

bool ancillaryPacket(const uint8_t* b, size_t room, Caption* out, size_t* step)
{
  *step = 0;
  if (room < 4) return false;
  if (memcmp(b, "pad ", 4) == 0) {
    if (room < 8) return false;
    const uint64_t next = 32 + uint64_t(le32(b + 4));
    *step = next <= room ? size_t(next) : 0;
    return false;
  }
  if (memcmp(b, "pos ", 4) != 0) {
    *step = room >= 28 ? 28 : 0;
    return false;
  }
  if (room < 28) return false;
  const uint32_t words = le32(b + 24);
  if (uint64_t(words) * 2 > room - 28) return false; // the packet passes the payload end
  // The next block follows the packet's words (two bytes each); stepping
  // by the word count would land inside them and lose the packets after.
  *step = 28 + 2 * size_t(words);
  if (*step > room) *step = 0;
  if (words < 5) return false;
  auto w = [&](uint32_t i) { return le16(b + 28 + 2 * i); };
  uint32_t kind = 0;
  if (w(0) == 0x161 && w(1) == 0x101 && w(3) == 0x296 && w(4) == 0x269) kind = 0x1000;
  else if (w(0) == 0x143 && w(1) == 0x102 && w(3) == 0x151 && w(4) == 0x115) kind = 0x2000;
  if (!kind) return false;
  const uint32_t n = words < kMaxCaptionBytes ? words : kMaxCaptionBytes;
  for (uint32_t i = 0; i < n; ++i) out->bytes[i] = uint8_t(w(i));
  const uint32_t dc = w(2) & 0xFF;
  out->length = uint16_t(dc < words - 3 ? dc : words - 3);
  out->kind = kind;
  return true;
}

} // namespace gxf
