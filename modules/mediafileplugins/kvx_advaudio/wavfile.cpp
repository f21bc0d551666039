/*
 * Reads RIFF/WAVE, ADTS and ID3 headers into plain fields and builds the header of a new wave
 * file. ParseWave pulls bytes through the caller's ReadAt, passes the fmt chunk to parseFmt and
 * keeps the bext and film chunks raw in the WaveLayout, where ParseBext and TimecodeTypeOfFilm can
 * interpret them later. The timecode functions share one set of type codes, and TimecodeTypeRate
 * supplies the fraction for conversion in both directions. Nothing is remembered between calls.
 * Wave fields are little-endian, while ADTS and ID3 fields are big-endian.
 */
#include "wavfile.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

namespace advaudio {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// The tail every WAVE sub-format GUID shares after its 16-bit format tag.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint32_t kMaxChunks = 64;      // chunks walked before the data chunk
constexpr uint32_t kMaxFmtBytes = 1042;  // fmt data kept
constexpr uint32_t kBextBytes = 602;     // bext fields up to the loudness values
constexpr uint32_t kMaxBextBytes = 1 << 20;

bool readExact(const ReadAt& read, int64_t offset, uint8_t* out, uint32_t bytes)
{
  // ReadAt reports a short read as success, so the count has to be compared as well.
  uint32_t got = 0;
  return read(offset, out, bytes, &got) && got == bytes;
}

// Text of a fixed field: up to its first NUL.
std::string fieldText(const uint8_t* p, size_t n)
{
  // A field filled to its last byte, such as a ten-character date, has no NUL; all n bytes are
  // then taken.
  const void* z = memchr(p, 0, n);
  return std::string(reinterpret_cast<const char*>(p), z ? size_t(static_cast<const uint8_t*>(z) - p) : n);
}

// Works on the bytes already copied, so one size check covers the fixed offsets that follow it. On
// failure some fields of out may already be set.
uint32_t parseFmt(const std::vector<uint8_t>& f, WaveLayout* out)
{
  if (f.size() < 16) return kNotWave;
  out->formatTag = le16(&f[0]);
  out->channels = le16(&f[2]);
  out->sampleRate = le32(&f[4]);
  out->blockAlign = le16(&f[12]);
  out->bitsPerSample = le16(&f[14]);
  out->validBits = out->bitsPerSample;
  if (out->formatTag == kTagExtensible) {
    out->extensible = true;
    // The sub-format GUID is the last field: a 2-byte tag at 24 and a 14-byte tail at 26 end at
    // byte 40.
    if (f.size() < 40) return kNotOurs;
    out->validBits = le16(&f[18]);
    out->channelMask = le32(&f[20]);
    const uint16_t sub = le16(&f[24]);
    if ((sub != kTagPcm && sub != kTagFloat) || memcmp(&f[26], kGuidTail, sizeof kGuidTail) != 0) return kNotOurs;
    out->formatTag = sub;
  }
  if (out->formatTag != kTagPcm && out->formatTag != kTagFloat) return kNotOurs;
  return 0;
}

} // namespace

// The walk ends at the data chunk, so a bext or film chunk stored after the samples is not picked
// up, and fmt must come before data.
uint32_t ParseWave(const ReadAt& read, uint64_t fileSize, WaveLayout* out)
{
  uint8_t head[12];
  uint32_t got = 0;
  if (!read(0, head, sizeof head, &got)) return 0xFFFFFFFFu;
  if (got < 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return kNotWave;
  out->riffSize = le32(head + 4);
  bool haveFmt = false;
  uint64_t pos = 12;
  // A chunk costs its 8-byte header, its size and a pad byte when the size is odd: 5 bytes at
  // position 12 put the next header at 26. The 64-bit position cannot wrap within kMaxChunks
  // steps, and the cap also bounds a run of empty chunks.
  for (uint32_t n = 0; n < kMaxChunks && pos + 8 <= fileSize; ++n) {
    uint8_t ch[8];
    if (!read(int64_t(pos), ch, 8, &got)) return 0xFFFFFFFFu;
    if (got < 8) break;
    const uint32_t size = le32(ch + 4);
    const uint64_t body = pos + 8;
    if (memcmp(ch, "data", 4) == 0) {
      if (!haveFmt) return kNotWave;
      out->dataOffset = int64_t(body);
      // Taken as written, not clipped to fileSize. BuildWaveHeader, for one, stores 0xFFFFFFFF
      // here for data of 4 GiB or more.
      out->dataSize = size;
      return 0;
    }
    if (memcmp(ch, "fmt ", 4) == 0 && !haveFmt) {
      // Limits the allocation whatever size the chunk claims; the walk still advances by the full
      // size.
      const uint32_t keep = std::min(size, kMaxFmtBytes);
      out->fmt.resize(keep);
      if (keep && !readExact(read, int64_t(body), out->fmt.data(), keep)) return kNotWave;
      const uint32_t r = parseFmt(out->fmt, out);
      if (r) return r;
      haveFmt = true;
    } else if (memcmp(ch, "film", 4) == 0 && out->film.empty() && size >= 272 && size <= kMaxBextBytes) {
      // The 8-byte chunk header is kept in front, so the smallest accepted size, 272, gives
      // exactly the 280 bytes TimecodeTypeOfFilm needs.
      out->film.resize(size_t(size) + 8);
      memcpy(out->film.data(), ch, 8);
      // An optional chunk is kept whole or not at all, and a failed read of it does not end the
      // walk.
      if (!readExact(read, int64_t(body), out->film.data() + 8, size)) out->film.clear();
    } else if (memcmp(ch, "bext", 4) == 0 && out->bext.empty() && size >= kBextBytes && size <= kMaxBextBytes) {
      out->bext.resize(size);
      if (!readExact(read, int64_t(body), out->bext.data(), size)) out->bext.clear();
    }
    // Chunks are padded to an even size.
    pos = body + size + (size & 1u);
  }
  return haveFmt ? kNoData : kNotWave;
}

bool ParseBext(const std::vector<uint8_t>& d, BextFields* out)
{
  // The version field ends at byte 348; nothing beyond it is read.
  if (d.size() < 348) return false;
  out->description = fieldText(&d[0], 256);
  out->originator = fieldText(&d[256], 32);
  out->originatorReference = fieldText(&d[288], 32);
  out->originationDate = fieldText(&d[320], 10);
  out->originationTime = fieldText(&d[330], 8);
  out->timeReference = le64(&d[338]);
  out->version = le16(&d[346]);
  return true;
}

uint32_t TimecodeTypeOfDescription(const std::string& d)
{
  if (d.find("sSPEED=023.976") != std::string::npos) return 132;
  if (d.find("sSPEED=024.000") != std::string::npos) return 1;
  if (d.find("sSPEED=025.000") != std::string::npos) return 8;
  if (d.find("sSPEED=050.000") != std::string::npos) return 16;
  if (d.find("sSPEED=059.940-DF") != std::string::npos) return 32;
  if (d.find("sSPEED=060.000") != std::string::npos) return 64;
  if (d.find("sSPEED=029.970-DF") != std::string::npos) return 4;
  if (d.find("sSPEED=030.000") != std::string::npos) return 2;
  return 2;
}

void TimecodeTypeRate(uint32_t type, uint32_t* num, uint32_t* den)
{
  // Only the low byte of the type counts, so 0xFFFFFFFF is treated as 255 and yields 24000/1001.
  uint32_t n = 30000, d = 1001;
  switch (type & 0xFF) {
  case 1: n = 24, d = 1; break;
  case 8: n = 25, d = 1; break;
  case 16: n = 50, d = 1; break;
  case 32: n = 60000, d = 1001; break;
  case 64: n = 60, d = 1; break;
  case 0: case 128: case 132: case 255: n = 24000, d = 1001; break;
  default: break; // 2, 4: 30000 / 1001
  }
  *num = n;
  *den = d;
}

uint32_t FramesOfTimeReference(uint64_t t, uint32_t rate, uint32_t type)
{
  // Keeps the divisor below from being zero.
  if (!rate) return 0;
  uint32_t num, den;
  TimecodeTypeRate(type, &num, &den);
  // t x num can pass 64 bits only beyond 10^8 days of samples.
  const unsigned __int128 q = (unsigned __int128)t * num;
  // Adding half the divisor rounds to the nearest frame. One hour at 48000 Hz, 172800000 samples,
  // with type 4 is 107892.1 and gives 107892.
  const unsigned __int128 div = (unsigned __int128)rate * den;
  const unsigned __int128 f = (q + div / 2) / div;
  return f > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(f);
}

uint64_t TimeReferenceOfFrames(uint32_t frames, uint32_t rate, uint32_t type)
{
  uint32_t num, den;
  TimecodeTypeRate(type, &num, &den);
  // The product can exceed 64 bits before the division. One frame of type 4 at 48000 Hz is 1601.6
  // samples, stored as 1601; FramesOfTimeReference rounds that back to 1.
  return uint64_t((unsigned __int128)frames * den * rate / num);
}

// TimecodeTypeOfDescription reads these lines back to the same type, except that 0, 128 and 255
// return as 132. Unlike TimecodeTypeRate, the type is not masked here.
const char* SpeedLineOfType(uint32_t type)
{
  switch (type) {
  case 0: case 128: case 132: case 255: return "sSPEED=023.976-ND\r\n";
  case 1: return "sSPEED=024.000-ND\r\n";
  case 2: return "sSPEED=029.970-ND\r\n";
  case 4: return "sSPEED=029.970-DF\r\n";
  case 8: return "sSPEED=025.000-ND\r\n";
  case 16: return "sSPEED=050.000-ND\r\n";
  case 32: return "sSPEED=059.940-DF\r\n";
  case 64: return "sSPEED=060.000-ND\r\n";
  default: return "";
  }
}

void AppendDescriptionLine(std::string* description, const std::string& line)
{
  if (description->size() + line.size() <= 255) description->append(line);
}

namespace {

struct Writer {
  std::vector<uint8_t> b;
  void bytes(const void* p, size_t n) { b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
  void tag(const char* t) { bytes(t, 4); }
  void u16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void u64(uint64_t v) { u32(uint32_t(v)), u32(uint32_t(v >> 32)); }
  // Cuts or zero-fills to exactly the field width, so later offsets hold. A text that fills the
  // field gets no NUL.
  void text(const std::string& s, size_t field)
  {
    const size_t n = std::min(s.size(), field);
    bytes(s.data(), n);
    b.insert(b.end(), field - n, 0);
  }
};

uint32_t sat32(uint64_t v) { return v >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

} // namespace

std::vector<uint8_t> BuildWaveHeader(const HeaderSpec& s)
{
  Writer w;
  // Rounded up to whole bytes: 20 stored bits take 3 bytes, giving a 24-bit container with 20 kept
  // as the valid bits in the extensible form.
  const uint32_t bytesPerSample = (s.storedBits + 7u) / 8u;
  const uint32_t blockAlign = s.channels * bytesPerSample;
  w.tag("RIFF");
  w.u32(0);  // patched below
  w.tag("WAVE");
  w.tag("fmt ");
  // Only the extensible form has room for a speaker mask; its 22 extra bytes turn the 18-byte fmt
  // into 40.
  const bool ext = s.channels > 2;
  w.u32(ext ? 40 : 18);
  w.u16(ext ? kTagExtensible : kTagPcm);
  w.u16(s.channels);
  w.u32(s.sampleRate);
  w.u32(s.sampleRate * blockAlign);
  w.u16(blockAlign);
  w.u16(bytesPerSample * 8);
  w.u16(ext ? 22 : 0);
  if (ext) {
    w.u16(s.storedBits);
    w.u32(s.channelMask);
    w.u16(kTagPcm);
    w.bytes(kGuidTail, sizeof kGuidTail);
  }
  w.tag("CSET");
  w.u32(8);
  w.u16(0);
  w.u16(0);
  w.u16(s.language);
  w.u16(s.language ? 1 : 0);
  if (s.bext) {
    w.tag("bext");
    w.u32(608);
    const size_t at = w.b.size();
    w.text(s.description, 256);
    // A description of 256 bytes or more would fill the field, so the last byte is forced to NUL.
    w.b[at + 255] = 0;
    w.text(s.originator, 32);
    w.text(s.originatorReference, 32);
    w.text(s.date, 10);
    w.text(s.time, 8);
    w.u64(s.timeReference);
    w.u16(0);  // version
    // The fields so far take 348 bytes, so 260 zeros complete the declared 608.
    w.b.insert(w.b.end(), 608 - (w.b.size() - at), 0);
  }
  w.tag("fact");
  w.u32(4);
  w.u32(sat32(s.samples));
  const size_t j = w.b.size();
  const uint32_t sector = s.sectorSize ? s.sectorSize : 512;
  // The 24 bytes are the junk header, at least 8 bytes of junk and the data header. A stereo
  // header with bext has j = 682, so with 512-byte sectors d is 1024 and junk is 326, and the
  // samples start exactly at d.
  const size_t d = (j + 24 + sector - 1) / sector * sector;
  const uint32_t junk = uint32_t(d - j - 16);
  w.tag("junk");
  w.u32(junk);
  static const char kMaker[] = "Corvane Technologies Ltd.";
  const size_t at = w.b.size();
  w.b.insert(w.b.end(), junk, 0);
  // Copied only when the text and its NUL fit in the padding.
  if (junk > sizeof kMaker) memcpy(&w.b[at], kMaker, sizeof kMaker);
  w.tag("data");
  w.u32(sat32(s.dataBytes));
  const uint64_t total = d + s.dataBytes;
  // The RIFF size leaves out the first 8 bytes. It depends on the padding, so it is patched in
  // last.
  const uint32_t riff = sat32(total - 8);
  w.b[4] = uint8_t(riff), w.b[5] = uint8_t(riff >> 8), w.b[6] = uint8_t(riff >> 16), w.b[7] = uint8_t(riff >> 24);
  return w.b;
}

bool ParseAdts(const uint8_t* p, size_t n, AdtsHeader* out)
{
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  AdtsHeader h;
  h.id = (p[1] >> 3) & 1;
  h.layer = (p[1] >> 1) & 3;
  h.protectionAbsent = p[1] & 1;
  h.profile = (p[2] >> 6) & 3;
  h.frequencyIndex = (p[2] >> 2) & 0xF;
  h.channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
  // Thirteen bits spread over three bytes: low bits 0 in p[3], 0x2E in p[4] and 0xE0 in p[5] give
  // 368 + 7 = 375.
  h.frameLength = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
  if (h.layer != 0 || h.frameLength < (h.protectionAbsent ? 7u : 9u)) return false;
  *out = h;
  return true;
}

uint32_t AdtsSampleRate(uint32_t index)
{
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  return index < 13 ? kRates[index] : 0;
}

uint32_t TimecodeTypeOfFilm(const std::vector<uint8_t>& film)
{
  if (film.size() < 280) return 4;
  const char a = char(film[278]), b = char(film[279]);
  // The two characters are the leading digits of the rate text. The fallback is 4 here, whereas
  // TimecodeTypeOfDescription falls back to 2.
  if (a == '2' && b == '3') return 128;
  if (a == '2' && b == '4') return 1;
  if (a == '2' && b == '5') return 8;
  if (a == '3') return 2;
  return 4;
}

bool Id3HlsTimestamp(const uint8_t* body, size_t n, uint64_t* timestamp)
{
  static const char kOwner[] = "com.apple.streaming.transportStreamTimestamp";
  // A 10-byte frame header and the 44-character owner with its NUL put the 8-byte time stamp at
  // 55, ending at 63.
  if (n < 63) return false;
  if (strncasecmp(reinterpret_cast<const char*>(body), "PRIV", 4) != 0) return false;
  // Comparing sizeof kOwner bytes includes the NUL, so a longer owner name with this beginning
  // does not match.
  if (strncasecmp(reinterpret_cast<const char*>(body + 10), kOwner, sizeof kOwner) != 0) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = v << 8 | body[55 + i];
  *timestamp = v;
  return true;
}

uint32_t Id3TagSize(const uint8_t* p, size_t n)
{
  if (n < 10 || memcmp(p, "ID3", 3) != 0) return 0;
  // Size bytes carry seven bits each, so a set top bit means this is no valid tag. The bytes 0, 0,
  // 2, 1 mean 257, and the result is 267, or 277 with a footer.
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  const uint32_t size = uint32_t(p[6]) << 21 | uint32_t(p[7]) << 14 | uint32_t(p[8]) << 7 | p[9];
  return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

} // namespace advaudio
