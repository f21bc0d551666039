#include "advAudioClass.h"

#include <math.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

#include "clipcore.h"
#include "kvconfigkeys.h"
#include "kvresult.h"
#include "mfcodecoptions.h"
#include "tcconv.h"
#include "xjqutil.h"

using namespace advaudio;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kCannotOpen = 0xE802300Cu;
constexpr uint32_t kNoStream = 0xE802300Eu;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kNoHolder = 0xE8022007u;
constexpr uint32_t kEof = 0xE802400Du;
constexpr uint32_t kOtherVersion = 0xE8024018u;
constexpr uint32_t kNoStreamForPair = 2519u;
constexpr uint32_t kSharedRecord = 0x30000u;  // file-type bits: read and written at once
constexpr char kTypeName[] = "WAVE EX Audio";
constexpr char kPluginKey[] = "Brantor\\PlugIns\\KVAdvAudio";

void warning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_AdvAudio): %s\n", text); }
void caution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_AdvAudio): %s\n", text); }
void status(const char* text) { ErrFmtOut(0, 0, 0, "STATUS(kvx_AdvAudio): %s\n", text); }

uint32_t cfgDword(const char* key, const char* name, uint32_t def, bool writeBack)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    v = def;
    if (writeBack) kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  }
  return v;
}

bool containsAny(const char* s, std::initializer_list<const char*> parts)
{
  for (const char* p : parts)
    if (strstr(s, p)) return true;
  return false;
}

// The last part of a path.
const char* baseName(const char* path)
{
  const char* s = strrchr(path, '/');
  return s ? s + 1 : path;
}

bool startsWithTams(const char* path) { return strncasecmp(baseName(path), "tams", 4) == 0; }

bool readAt(KVHANDLE h, int64_t offset, uint8_t* out, uint32_t bytes, uint32_t* got)
{
  *got = 0;
  if (kvOSSeek(h, offset) != offset) return false;
  return kvOSReadFile(h, out, bytes, got, nullptr) != 0;
}

bool writeAt(KVHANDLE h, int64_t offset, const uint8_t* in, uint32_t bytes)
{
  uint32_t done = 0;
  if (kvOSSeek(h, offset) != offset) return false;
  return kvOSWriteFile(h, in, bytes, &done, nullptr) != 0 && done == bytes;
}

int64_t fileSizeOf(KVHANDLE h)
{
  int64_t s = -1;
  kvOSGetFileSizeEx(h, &s);
  return s;
}

// One stored sample as the 32-bit value handed out.
inline int32_t sample32(const uint8_t* p, uint32_t bytes, bool isFloat)
{
  if (bytes == 3) return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
  uint32_t v;
  memcpy(&v, p, 4);
  if (!isFloat) return int32_t(v);
  float f;
  memcpy(&f, &v, 4);
  // Full scale clips; NaN is silence.
  const double d = double(f) * 2147483648.0;
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return 0x7FFFFFFF;
  if (d <= -2147483648.0) return int32_t(0x80000000u);
  return int32_t(d);
}

// Stored frames to the handed-out layout: all channels, or the pair that
// starts at channel `first` (a missing second channel reads 0).
void convertFrames(const uint8_t* in, uint32_t frames, uint32_t channels, uint32_t storedBytes, bool isFloat,
                   bool all, uint32_t first, uint8_t* out)
{
  const uint32_t frameBytes = channels * storedBytes;
  const uint32_t take = all ? channels : 2;
  if (storedBytes == 2) {
    int16_t* o = reinterpret_cast<int16_t*>(out);
    if (all) {
      memcpy(out, in, size_t(frames) * frameBytes);
      return;
    }
    for (uint32_t i = 0; i < frames; ++i, in += frameBytes)
      for (uint32_t c = 0; c < 2; ++c) {
        int16_t v = 0;
        if (first + c < channels) memcpy(&v, in + (first + c) * 2, 2);
        *o++ = v;
      }
    return;
  }
  int32_t* o = reinterpret_cast<int32_t*>(out);
  if (storedBytes == 4 && !isFloat && all) {
    memcpy(out, in, size_t(frames) * frameBytes);
    return;
  }
  const uint32_t from = all ? 0 : first;
  for (uint32_t i = 0; i < frames; ++i, in += frameBytes)
    for (uint32_t c = 0; c < take; ++c)
      *o++ = from + c < channels ? sample32(in + (from + c) * storedBytes, storedBytes, isFloat) : 0;
}

// Handed-out samples back to stored bytes (16 bits as they are, 32-bit
// values keep their top 24 bits).
inline void storeSample(const uint8_t* in, uint32_t storedBytes, uint8_t* out)
{
  if (storedBytes == 2) {
    out[0] = in[0], out[1] = in[1];
  } else {
    out[0] = in[1], out[1] = in[2], out[2] = in[3];
  }
}

constexpr MfCodecOption kCodecOptions[] = {
  {1, "Frame Rate", "FPS", 2400, 3000, 1},
  {2, "Height", "Pixels", 120, 576, 1},
  {3, "Width", "Pixels", 160, 720, 1},
  {4, "Bit Count", "Bits", 16, 16, 0},
  {5, "Field Dominance", "Field", 0, 1, 0},
  {6, "Quality", "Amount", 100, 10000, 0},
  {7, "Data Rate", "KBytes / Sec", 200, 15000, 0},
  {8, "KeyFrame Interval", "Frames", 0, 15, 0},
  {9, "Audio Codec", "FCC", 0, 0, 0},
  {10, "Audio Sample Rate", "Samples / Sec.", 44100, 96000, 0},
  {11, "Audio Bits / Sample", "Bits", 16, 24, 0},
  {13, "Audio Quality", "Amount", 0, 10000, 0},
  {14, "Audio Interleave", "Frames", 0, 10000, 0},
  {15, "Codec Description", "Text", 0, 0, 0},
};

uint32_t snapRate(uint32_t v, uint32_t current)
{
  if (v >= current) return v > 48000 ? 96000 : v > 44100 ? 48000 : v > 32000 ? 44100 : 32000;
  return v < 44100 ? 32000 : v < 48000 ? 44100 : v < 96000 ? 48000 : v;
}

uint32_t snapBits(uint32_t v, uint32_t current)
{
  if (v < current) return v < 20 ? 16 : v < 24 ? 20 : v < 32 ? 24 : 32;
  return v > 24 ? 32 : v > 20 ? 24 : v > 16 ? 20 : 16;
}

} // namespace

CMFAdvAudio::CMFAdvAudio(uint32_t openArg) : CAMediaFile(openArg)
{
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.wfx.formatTag = 0;
  m_audInfo.quality = -1;
  m_audInfo.fileType = openArg;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", kTypeName);
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", kTypeName);
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", kTypeName);
  m_sysInfo.ioAlignment = 2048;
  uint32_t buf = cfgDword(KVCFG_BRANTOR_DEFAULT, "AudioBufferSize", 0, false);
  buf = std::max<uint32_t>(buf, 262144);
  if (m_sectorSize && m_sectorSize <= 16384) buf = (buf + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
  m_audioBufferSize = buf;
  m_rawRate = cfgDword(KVCFG_BRANTOR_DEFAULT, "RawAudioFrequency", 48000, true);
  m_rawBits = cfgDword(KVCFG_BRANTOR_DEFAULT, "RawAudioBits", 16, true);
  m_rawChannels = cfgDword(KVCFG_BRANTOR_DEFAULT, "RawAudioChannels", 2, true);
  KVAudioDecodeSetTag("kvx_AdvAudio");
}

CMFAdvAudio::~CMFAdvAudio() { Close(); }

// ---------------------------------------------------------------------------
// Opening

uint32_t CMFAdvAudio::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                           uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name) return kCannotOpen;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kCannotOpen;
  m_sysInfo.rate = m_vidInfo.rate = 30000;
  m_sysInfo.scale = m_vidInfo.scale = 1001;
  m_rawPcm = containsAny(m_fileName, {".pcm", ".PCM", ".Pcm"});
  m_aac = !m_rawPcm && strstr(m_fileName, ".aac") != nullptr;

  // The local time of the open dates a written file.
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char date[16], clock[16];
  strftime(date, sizeof date, "%Y:%m:%d", &lt);
  strftime(clock, sizeof clock, "%H:%M:%S", &lt);
  m_createdDate = date;
  m_createdTime = clock;
  m_createdSeconds = uint64_t(lt.tm_hour) * 3600 + uint64_t(lt.tm_min) * 60 + uint64_t(lt.tm_sec);

  uint32_t r;
  if (m_fCreateFile()) {
    if (fileType & DFRAME_READ_REFERENCE) return KVERR_MF_NOT_OURS;
    r = openCreate(name, access, creation);
  } else {
    // A playlist of ADTS segments, read as one stream.
    m_segmented = startsWithTams(m_fileName);
    if (m_segmented) {
      m_hRead = kvOSOpenM3U8(name);
      if (m_hRead == KV_INVALID_HANDLE_VALUE) {
        ErrOut("ERROR: unable to open segmented file");
        m_segmented = false;
        return kCannotOpen;
      }
      m_aac = true;
    } else {
      m_hRead = kvOSCreateFile(name, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE | KV_FILE_SHARE_DELETE,
                               security, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (m_hRead == KV_INVALID_HANDLE_VALUE) {
      ErrOut("(READ) Unable to open requested advanced audio file [%s]", name);
      return kCannotOpen;
    }
    uint8_t first[512];
    uint32_t got = 0;
    if (!sourceRead(0, first, sizeof first, &got)) return kFail;
    if (got >= 3 && memcmp(first, "ID3", 3) == 0) m_aac = true;
    r = m_aac ? openAac() : m_rawPcm ? openRawPcm() : openWave();
    if (r == 0) finishRecords();
    if (r == 0 && (fileType & kSharedRecord) == kSharedRecord) openShared(name);
  }
  if (r != 0) return r;
  m_opened = true;
  mfSetMediaInfo(name, this);
  if (cfgDword(KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", 1, true)) ErrOut("\nkvx_AdvAudio(%s)  ", name);
  return 0;
}

// Shared record mode: the file being read is written at once through a
// second handle; writes go on from its end (a gap reads as silence: the
// file system fills what was never written with zeros) and reads see them.
// Sizes in the header are brought up to date in place, so the file's own
// chunks stay as they are.
void CMFAdvAudio::openShared(const char* name)
{
  if (m_aac || m_rawPcm || m_segmented || m_floatBits || (m_storedBytes != 2 && m_storedBytes != 3)) {
    warning("shared record mode writes 16- and 24-bit PCM wave files only ");
    return;
  }
  m_hFile = kvOSCreateFile(name, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                           KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE) {
    warning("(WRITE) Unable to open requested advanced audio file ");
    return;
  }
  m_shared = true;
  m_samplesWritten = m_length;
  m_windowSamples = std::max<uint32_t>(m_audInfo.wfx.samplesPerSec / 2, 1024);
  for (int k = 0; k < MF_AUDIO_STREAMS; ++k)
    if (m_streams[MF_AUDIO_STREAM_BASE + k]) m_streams[MF_AUDIO_STREAM_BASE + k]->nextFrame = -1;
}

// The RIFF and data sizes of a shared-record file, written where they are.
void CMFAdvAudio::patchSharedSizes()
{
  const int64_t size = fileSizeOf(m_hFile);
  if (size < 0 || m_dataOffset < 8) return;
  const uint64_t data = m_samplesWritten * m_fileFrameBytes;
  const uint32_t riff = uint64_t(size) - 8 >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size - 8);
  const uint32_t dataSize = data >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(data);
  uint8_t le[4];
  for (int i = 0; i < 4; ++i) le[i] = uint8_t(riff >> (8 * i));
  writeAt(m_hFile, 4, le, 4);
  for (int i = 0; i < 4; ++i) le[i] = uint8_t(dataSize >> (8 * i));
  writeAt(m_hFile, int64_t(m_dataOffset) - 4, le, 4);
  m_dataSize = std::max<uint64_t>(m_dataSize, data);
}

uint32_t CMFAdvAudio::openCreate(const char* name, uint32_t access, uint32_t creation)
{
  m_audioMask = 0;
  if (creation != KV_CREATE_NEW && creation != KV_OPEN_EXISTING && creation != KV_OPEN_ALWAYS) creation = KV_CREATE_ALWAYS;
  const bool existed = kvOSFileExists(name) != 0;
  m_hFile = kvOSCreateFile(name, access | KV_GENERIC_WRITE | KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                           nullptr, creation, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE) {
    warning("(WRITE) Unable to open requested advanced audio file ");
    return kCannotOpen;
  }
  ErrOut("AdvAudio::File Created %s", name);
  // Only a file this open brought into being may be removed again.
  m_createdHere = !existed || creation == KV_CREATE_ALWAYS;
  m_created = true;
  char ext[256] = {0};
  kvOSSplitPath(name, nullptr, nullptr, nullptr, ext);
  for (char* p = ext; *p; ++p) *p = char(tolower(*p));
  m_writeBext = strstr(ext, "bwf") ? true : cfgDword(kPluginKey, "AlwaysWriteBroadcastWaveHeader", 1, true) != 0;
  m_channels = 2;
  m_storedBytes = 2;
  m_fileFrameBytes = 4;
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_samplesWritten = 0;
  m_wroteSamples = false;
  m_length = 0;
  return writeHeader();
}

uint32_t CMFAdvAudio::openWave()
{
  const int64_t size = fileSizeOf(m_hRead);
  if (size < 0) return kFail;
  m_fileSizeAtOpen = size;
  WaveLayout w;
  KVHANDLE h = m_hRead;
  uint32_t r = ParseWave([h](int64_t o, uint8_t* out, uint32_t n, uint32_t* got) { return readAt(h, o, out, n, got); },
                         uint64_t(size), &w);
  switch (r) {
  case 0: break;
  case kNotWave: warning("Expected file to start with 'RIFF' and chunk 'WAVE' with a fmt chunk "); return r;
  case kNotOurs: status("AdvAudio wave reader only handles PCM, using base wave driver "); return r;
  case kNoData: return r;
  default: warning("Unable to read header block "); return r;
  }
  if (w.channels < 2) {
    status("AdvAudio wave reader only handles 2 or more channels, using base wave driver ");
    return kUnsupported;
  }
  if (w.bitsPerSample < 16 || w.bitsPerSample > 32 || (w.formatTag == kTagFloat && w.bitsPerSample != 32)) {
    status("AdvAudio wave reader only handles 16->24 bit audio, using base wave driver ");
    return kUnsupported;
  }
  const uint32_t bytes = (w.bitsPerSample + 7u) / 8u;
  if (w.sampleRate == 0 || w.blockAlign != w.channels * bytes || w.channels > 32) {
    warning("AdvAudio wave reader found a fmt chunk whose rate or block align does not fit its samples ");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  m_channels = w.channels;
  m_storedBytes = bytes;
  m_fileFrameBytes = w.blockAlign;
  m_floatBits = w.formatTag == kTagFloat ? 32 : 0;
  m_dataOffset = w.dataOffset;
  m_dataSize = w.dataSize;
  // A size left open by a recorder (too small to be real, or the 32-bit
  // field's end) means the rest of the file.
  if (m_dataSize < 128 || m_dataSize >= 0xFFFFFFF8ull)
    m_dataSize = uint64_t(std::max<int64_t>(0, size - m_dataOffset));
  m_length = m_dataSize / m_fileFrameBytes;

  XJQAUDIO& a = m_audInfo;
  xjqAudioInitPcm(&a, w.sampleRate, uint16_t(w.channels), uint16_t(m_floatBits ? 32 : w.validBits && w.validBits <= w.bitsPerSample ? w.bitsPerSample : w.bitsPerSample));
  a.wfx.bitsPerSample = uint16_t(w.bitsPerSample);
  a.wfx.blockAlign = uint16_t(w.channels * outBytesPerSample());
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * w.sampleRate;
  a.scale = a.sampleSize = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  if (w.extensible) a.fccHandler = 0xFFFE;
  for (const std::string& c : w.warnings) caution(c.c_str());
  applyBext(w);
  return 0;
}

void CMFAdvAudio::applyBext(const WaveLayout& w)
{
  // Frames taken off a film chunk's timecode.
  const uint32_t offset = cfgDword(kPluginKey, "TimeCodeOffset", 0, true);
  BextFields b;
  const bool haveBext = !w.bext.empty() && ParseBext(w.bext, &b);
  if (!w.film.empty()) {
    // A film chunk names the rate; the time is the bext's, counted in it.
    const uint32_t type = TimecodeTypeOfFilm(w.film);
    uint32_t start = haveBext ? FramesOfTimeReference(b.timeReference, w.sampleRate, type) : 0;
    if (start > offset) start -= offset;
    m_tcType = int32_t(type);
    m_startTC = m_startTC2 = int32_t(start);
  }
  if (!haveBext) return;
  auto setText = [this](int id, const std::string& t) {
    if (t.empty()) return;
    KVFree(m_info.text[id]);
    m_info.text[id] = static_cast<char*>(KVAlloc(t.size() + 1));
    if (m_info.text[id]) memcpy(m_info.text[id], t.c_str(), t.size() + 1);
  };
  if (!b.description.empty() && uint8_t(b.description[0]) < 255) setText(29, b.description);
  setText(25, b.originator);
  setText(39, b.originatorReference);
  if (!w.film.empty()) return;
  const uint32_t type = TimecodeTypeOfDescription(b.description);
  m_tcType = int32_t(type);
  m_startTC = int32_t(FramesOfTimeReference(b.timeReference, w.sampleRate, type));
  m_startTC2 = m_startTC;
}

uint32_t CMFAdvAudio::openRawPcm()
{
  const int64_t size = fileSizeOf(m_hRead);
  if (size < 0) return kFail;
  if (m_rawChannels < 1 || m_rawChannels > 32 || (m_rawBits != 16 && m_rawBits != 24 && m_rawBits != 32) || !m_rawRate) {
    warning("the raw audio settings name no layout this reader handles ");
    return kUnsupported;
  }
  m_channels = m_rawChannels;
  m_storedBytes = m_rawBits / 8;
  m_fileFrameBytes = m_channels * m_storedBytes;
  m_dataOffset = 0;
  m_dataSize = uint64_t(size);
  m_fileSizeAtOpen = size;
  m_length = m_dataSize / m_fileFrameBytes;
  xjqAudioInitPcm(&m_audInfo, m_rawRate, uint16_t(m_channels), uint16_t(m_rawBits));
  m_audInfo.wfx.blockAlign = uint16_t(m_channels * outBytesPerSample());
  m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.blockAlign * m_rawRate;
  m_audInfo.scale = m_audInfo.sampleSize = m_audInfo.wfx.blockAlign;
  m_audInfo.rate = m_audInfo.wfx.avgBytesPerSec;
  return 0;
}

// Reads of the stream being decoded: the file, or the segments of a playlist
// one after the other.
bool CMFAdvAudio::sourceRead(int64_t offset, uint8_t* out, uint32_t bytes, uint32_t* got)
{
  if (!m_segmented) return readAt(m_hRead, offset, out, bytes, got);
  *got = 0;
  if (kvOSSeekM3U8(m_hRead, offset) != offset) return true;  // past the end: nothing
  while (*got < bytes) {
    uint32_t n = 0;
    if (!kvOSReadM3U8(m_hRead, out + *got, bytes - *got, &n)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

int64_t CMFAdvAudio::sourceSize() { return m_segmented ? kvOSFileSizeM3U8(m_hRead) : fileSizeOf(m_hRead); }

uint32_t CMFAdvAudio::openAac()
{
  const int64_t size = sourceSize();
  if (size < 0) return kFail;
  m_fileSizeAtOpen = size;
  // Leading ID3 tags, then the frames one after the other.
  int64_t pos = 0;
  uint8_t head[10];
  uint32_t got = 0;
  for (int tags = 0; tags < 64; ++tags) {
    if (!sourceRead(pos, head, 10, &got) || got < 10) break;
    const uint32_t tag = Id3TagSize(head, got);
    if (!tag) break;
    if (tags == 0) {
      // An HLS sound segment's first tag carries its transport-stream time:
      // the start timecode, counted at 29.97.
      uint8_t body[64];
      uint64_t ts = 0;
      if (sourceRead(pos + 10, body, sizeof body, &got) && Id3HlsTimestamp(body, got, &ts)) {
        m_startTC = m_startTC2 = int32_t(uint32_t(ts / 3003));
        m_tcType = 4;
      }
    }
    pos += tag;
  }
  // Index every frame: a reader can then start at any sample.
  std::vector<uint8_t> buf(1 << 16);
  int64_t bufAt = -1;
  uint32_t bufGot = 0;
  AdtsHeader first{}, h{};
  bool haveFirst = false;
  while (pos + 7 <= size) {
    if (__atomic_load_n(&gdwAbortClipcoreLoad, __ATOMIC_RELAXED) == 1) break;
    if (bufAt < 0 || pos < bufAt || pos + 7 > bufAt + int64_t(bufGot)) {
      if (!sourceRead(pos, buf.data(), uint32_t(buf.size()), &bufGot) || bufGot < 7) break;
      bufAt = pos;
    }
    const uint8_t* p = buf.data() + (pos - bufAt);
    if (!ParseAdts(p, size_t(bufAt + bufGot - pos), &h)) {
      // An ID3 tag between frames (each segment of a playlist may open with
      // one) is stepped over.
      const uint32_t tag = haveFirst ? Id3TagSize(p, uint32_t(bufAt + bufGot - pos)) : 0;
      if (tag) {
        pos += tag;
        continue;
      }
      if (!haveFirst && pos - bufAt < 1024 && m_aacFrames.empty()) {
        ++pos;  // look for the first sync a little further on
        continue;
      }
      break;
    }
    if (pos + h.frameLength > size) break;  // a cut last frame
    if (!haveFirst) {
      first = h;
      haveFirst = true;
    }
    m_aacFrames.push_back(pos);
    m_aacSizes.push_back(h.frameLength);
    pos += h.frameLength;
  }
  if (!haveFirst) {
    warning("Unable to read AAC frame header");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  const uint32_t rate = AdtsSampleRate(first.frequencyIndex);
  const uint32_t channels = first.channelConfig == 7 ? 8 : first.channelConfig ? first.channelConfig : 2;
  if (!rate) {
    warning("Unable to read AAC frame header");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  m_channels = channels;
  m_storedBytes = 2;
  m_fileFrameBytes = channels * 2;
  xjqAudioInitPcm(&m_audInfo, rate, uint16_t(channels), 16);
  XJQAUDIO init = m_audInfo;
  init.fccHandler = KVAD_FCC_AAC;
  if (m_decoder.Init(&init) != 0 || !m_decoder.IsOpen()) {
    warning("Unable to open the AAC decoder");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  m_aacDecodedChannels = m_decoder.m_channels;
  m_length = uint64_t(m_aacFrames.size()) * 1024;
  m_dataOffset = m_aacFrames.front();
  m_dataSize = uint64_t(size - m_dataOffset);
  return 0;
}

void CMFAdvAudio::finishRecords()
{
  XJQAUDIO& a = m_audInfo;
  a.fileType = m_openFileType;
  uint32_t sugg = a.wfx.avgBytesPerSec / std::max<uint32_t>(1, a.wfx.blockAlign) * a.wfx.blockAlign;
  if (m_sectorSize && m_sectorSize <= 16384) sugg = (sugg + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
  a.suggestedBufferSize = std::max(sugg, m_audioBufferSize);
  a.length = m_length > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(m_length);
  m_audioMask = m_channels >= 32 ? 0xFFFFFFFFu : (1u << m_channels) - 1;
  makeHolders();
  // Frames of the video rate the sound lasts.
  const double fps = double(m_vidInfo.rate) / double(m_vidInfo.scale);
  const uint32_t perFrame = uint32_t(double(a.wfx.samplesPerSec) / fps + 1);
  const uint32_t frames = uint32_t(std::min<uint64_t>(m_length / std::max(1u, perFrame) + 1, 0xFFFFFFFFull));
  m_sysInfo.framePeriodUs = uint32_t(1e6 / fps);
  m_sysInfo.dataRate = a.wfx.avgBytesPerSec;
  m_sysInfo.ioAlignment = a.wfx.blockAlign;
  m_sysInfo.totalFrames = m_sysInfo.length = frames;
  m_sysInfo.largestFrame = a.suggestedBufferSize;
  m_sysInfo.fileType = m_openFileType;
  if (!m_vidInfo.length) m_vidInfo.length = frames;
  m_fileSize = m_fileSizeAtOpen;
  // The host's per-frame figures, for one stereo pair.
  m_audClkNum = int64_t(a.wfx.samplesPerSec) * m_vidInfo.scale;
  m_audClkDen = m_vidInfo.rate;
  m_samplesPerFrame = uint32_t((uint64_t(m_audClkNum) + m_vidInfo.rate - 1) / m_vidInfo.rate);
  m_audioBytesPerFrame = m_audioReadSize = m_samplesPerFrame * 2 * outBytesPerSample();
}

uint32_t CMFAdvAudio::makeHolders()
{
  for (int i = MF_AUDIO_STREAM_BASE; i < MF_AUDIO_STREAM_BASE + MF_AUDIO_STREAMS; ++i)
    if (m_streams[i]) m_FreeAStream(m_streams[i]);
  for (uint32_t k = 0; 2 * k < std::max(m_channels, 1u) && k < MF_AUDIO_STREAMS; ++k) {
    tagMFSTREAMHOLDER* h = m_AllocAStream();
    if (!h) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    h->user = k;
    h->kind = MFSTREAM_AUDIO;
    XJQAUDIO& s = h->format.audio;
    s = m_audInfo;
    s.wfx.formatTag = 1;
    s.wfx.channels = uint16_t(std::min<uint32_t>(2, m_channels - 2 * k));
    s.wfx.blockAlign = uint16_t(s.wfx.channels * outBytesPerSample());
    s.wfx.avgBytesPerSec = s.wfx.blockAlign * s.wfx.samplesPerSec;
    s.scale = s.sampleSize = s.wfx.blockAlign;
    s.rate = s.wfx.avgBytesPerSec;
    m_streams[MF_AUDIO_STREAM_BASE + k] = h;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Closing

void CMFAdvAudio::closeHandles()
{
  if (m_hRead != KV_INVALID_HANDLE_VALUE) {
    if (m_segmented) kvOSCloseM3U8(m_hRead);
    else kvOSCloseFile(m_hRead);
  }
  m_hRead = KV_INVALID_HANDLE_VALUE;
  m_segmented = false;
  if (m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile) kvOSCloseFile(m_hFile);
  m_hFile = KV_INVALID_HANDLE_VALUE;
}

uint32_t CMFAdvAudio::Close()
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const bool writing = m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile;
  if (writing) {
    retireWindows(true);
    if (m_shared) {
      if (m_wroteSamples) patchSharedSizes();
    } else {
      writeHeader();
    }
  }
  closeHandles();
  m_shared = false;
  m_created = false;
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) m_FreeAStream(m_streams[i]);
  // A file this object created and gave no samples does not survive.
  if (writing && m_createdHere && !m_wroteSamples) kvOSDeleteFile(m_fileName);
  m_createdHere = false;
  m_readPath.clear();
  m_cache[0] = Cache();
  m_cache[1] = Cache();
  m_windows.clear();
  m_aacFrames.clear();
  m_aacSizes.clear();
  if (m_opened || m_isOpen) m_setClose();
  m_opened = false;
  return 0;
}

uint32_t CMFAdvAudio::SetActive(int active, long value)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t r = CAMediaFile::SetActive(active, value);
  if (r == 0) {
    if (m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile && m_wroteSamples) {
      retireWindows(true);
      if (m_shared) patchSharedSizes();
      else writeHeader();
    }
    m_cache[0] = Cache();
    m_cache[1] = Cache();
  }
  return r;
}

uint32_t CMFAdvAudio::Length() { return m_vidInfo.length; }

// Items: 1100020 frames per segment file (this reader writes no segments:
// only 0 is taken), 231 the file the read handle is on (text at data
// byte 9).
uint32_t CMFAdvAudio::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  char* text = reinterpret_cast<char*>(cmd->data) + 9;
  const size_t room = sizeof cmd->data - 9;
  if (cmd->command == 14 && cmd->item == 1100020) {
    cmd->value = int32_t(m_segmentFrames);
    return 1;
  }
  if (cmd->command == 14 && cmd->item == 231) {
    const std::string& p = m_readPath.empty() ? std::string(m_fileName) : m_readPath;
    if (p.size() >= room) return kFail;  // a cut name would be another file
    memcpy(text, p.c_str(), p.size() + 1);
    return 1;
  }
  if (cmd->command == 15 && cmd->item == 1100020) {
    if (cmd->value < 0) return kFail;
    std::lock_guard<std::recursive_mutex> l(m_ioLock);
    m_segmentFrames = uint32_t(cmd->value);
    return 1;
  }
  if (cmd->command == 15 && cmd->item == 231) {
    text[room - 1] = 0;
    return switchReadFile(text);
  }
  if ((cmd->command == 3 || cmd->command == 4) && text[0]) {
    text[room - 1] = 0;
    relocate(text);
  }
  if (cmd->command == 21) {
    const char* name = reinterpret_cast<const char*>(cmd->data);
    const size_t n = strnlen(name, sizeof cmd->data);
    // Refused before the close: an empty or unterminated name would leave
    // the object shut with nothing opened in its place.
    if (n == 0 || n == sizeof cmd->data || n >= sizeof m_fileName) return kFail;
    cmd->value = int32_t(reopen(std::string(name, n)));
  }
  return CAMediaFile::SetMode(cmd);
}

// Closes and opens again on `name` with the arguments of the first open;
// the per-file state goes back to what a fresh object has.
uint32_t CMFAdvAudio::reopen(const std::string& name)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t access = m_openAccess, share = m_openShare, creation = m_openCreation;
  const uint32_t flags = m_openFlagsAndAttributes, type = m_openFileType;
  void* security = m_openSecurity;
  Close();
  m_rawPcm = m_aac = m_segmented = m_sharedDirty = m_wroteSamples = false;
  m_floatBits = m_channels = 0;
  m_storedBytes = 2;
  m_fileFrameBytes = 4;
  m_dataOffset = m_fileSizeAtOpen = 0;
  m_dataSize = m_length = m_samplesWritten = 0;
  m_segmentSamples = m_segmentIndex = 0;
  m_aacNextFrame = 0;
  m_aacNextSample = -1;
  m_aacDecodedChannels = 2;
  m_decoder.Reset();
  return Open(name.c_str(), access, share, security, creation, flags, type);
}

// The file moves to the folder of `target` under its own name, with the
// samples it holds (written windows and header first); the handles are
// opened again on the new path. A move that fails leaves the file where it
// was, still open.
uint32_t CMFAdvAudio::relocate(const char* target)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  char drive[16] = {0}, folder[4096] = {0};
  if (kvOSSplitPathEx(target, drive, sizeof drive, folder, sizeof folder, nullptr, 0, nullptr, 0) != 0 || !folder[0])
    return kFail;
  std::string dest = std::string(drive) + folder;
  if (dest.back() != '/') dest += '/';
  dest += baseName(m_fileName);
  if (dest == m_fileName) return 0;
  if (dest.size() >= sizeof m_fileName) return kFail;
  const bool writing = m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile;
  const bool reading = m_hRead != KV_INVALID_HANDLE_VALUE && !m_segmented;
  if (m_segmented) return kFail;  // a playlist is not moved
  if (writing) {
    retireWindows(true);
    writeHeader();
    kvOSCloseFile(m_hFile);
    m_hFile = KV_INVALID_HANDLE_VALUE;
  }
  if (reading) {
    kvOSCloseFile(m_hRead);
    m_hRead = KV_INVALID_HANDLE_VALUE;
  }
  const std::string from = m_fileName;
  const bool moved = kvOSMoveFile(from.c_str(), dest.c_str()) == 0;
  if (!moved)
    ErrOut("CMFAdvAudio::SetMode kvOSMoveFile %s failed with error : %d %s\n", from.c_str(), int(kvOSGetLastError()),
           dest.c_str());
  const std::string& at = moved ? dest : from;
  if (moved) {
    memcpy(m_fileName, dest.c_str(), dest.size() + 1);
    if (m_readPath.empty() || m_readPath == from) m_readPath = dest;
  }
  uint32_t r = moved ? 0 : kFail;
  if (writing) {
    m_hFile = kvOSCreateFile(at.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                             nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == KV_INVALID_HANDLE_VALUE) {
      warning("(WRITE) Unable to open requested advanced audio file ");
      r = kFail;
    }
  }
  if (reading) {
    const std::string& rp = m_readPath.empty() ? at : m_readPath;
    m_hRead = kvOSCreateFile(rp.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE | KV_FILE_SHARE_DELETE,
                             nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hRead == KV_INVALID_HANDLE_VALUE) r = kFail;
    m_cache[0] = Cache();
    m_cache[1] = Cache();
  }
  return r;
}

// Recording into segment files: at frame f (a multiple of the frames per
// segment) the file closes and "<name>_<f / frames>" follows it, a ".A01"
// style suffix kept last ("take.A01.wav" -> "take_001.A01.wav"), with the
// same format and header settings; positions then count from the segment's
// start.
std::string CMFAdvAudio::segmentPath(uint32_t frame) const
{
  char drive[16] = {0}, folder[4096] = {0}, name[1024] = {0}, ext[256] = {0};
  if (kvOSSplitPathEx(m_fileName, drive, sizeof drive, folder, sizeof folder, name, sizeof name, ext, sizeof ext) != 0)
    return std::string();
  std::string stem = name, suffix;
  const size_t n = stem.size();
  if (n >= 4 && stem[n - 4] == '.' && (stem[n - 3] == 'A' || stem[n - 3] == 'a') && isdigit(uint8_t(stem[n - 2])) &&
      isdigit(uint8_t(stem[n - 1]))) {
    suffix = stem.substr(n - 4);
    stem.erase(n - 4);
  }
  const size_t m = stem.size();
  if (m >= 4 && stem[m - 4] == '_' && isdigit(uint8_t(stem[m - 3])) && isdigit(uint8_t(stem[m - 2])) &&
      isdigit(uint8_t(stem[m - 1])))
    stem.erase(m - 4);
  char number[16] = {0};
  if (frame >= m_segmentFrames) snprintf(number, sizeof number, "_%03u", frame / m_segmentFrames);
  std::string path = std::string(drive) + folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += stem + number + suffix;
  if (ext[0]) path += std::string(ext[0] == '.' ? "" : ".") + ext;
  return path;
}

uint32_t CMFAdvAudio::openWriteSegment(uint32_t frame)
{
  const std::string path = segmentPath(frame);
  if (path.empty()) return kFail;
  // What the next file takes over.
  const XJQSYSTEM sys = m_sysInfo;
  XJQVIDEO vid = m_vidInfo;
  XJQAUDIO aud = m_audInfo;
  const uint32_t mask = m_audioMask, segFrames = m_segmentFrames, segSamples = m_segmentSamples;
  const uint32_t access = m_openAccess, share = m_openShare, flags = m_openFlagsAndAttributes, type = m_openFileType;
  Close();
  uint32_t r = Open(path.c_str(), access, share, nullptr, KV_CREATE_NEW, flags, type);
  if (r == 0) {
    XJQSYSTEM s = sys;
    r = SetFileInfo(mask, &s, &vid, &aud, nullptr);
  }
  m_segmentFrames = segFrames;
  m_segmentSamples = segSamples;
  m_segmentIndex = frame / segFrames;
  if (r != 0) ErrOut("AdvAudio: unable to open segment file %s (0x%08X)", path.c_str(), r);
  return r;
}

// Reading a recording split into segment files: the file holding video
// frame f is opened for reads (1, also when it already was; 0 when it does
// not exist), and f becomes the frame within it.
uint32_t CMFAdvAudio::openReadSegment(uint32_t& frame)
{
  const std::string path = segmentPath(frame);
  frame %= m_segmentFrames;
  if (path.empty()) return 0;
  if (path == (m_readPath.empty() ? std::string(m_fileName) : m_readPath)) return 1;
  if (!switchReadFile(path.c_str())) return 0;
  // Each segment has a header of its own.
  WaveLayout w;
  const ReadAt read = [this](int64_t o, uint8_t* out, uint32_t n, uint32_t* got) { return readAt(m_hRead, o, out, n, got); };
  const int64_t size = fileSizeOf(m_hRead);
  if (!m_rawPcm && size > 0 && ParseWave(read, uint64_t(size), &w) == 0 && w.blockAlign == m_fileFrameBytes) {
    m_dataOffset = w.dataOffset;
    const uint64_t inFile = uint64_t(size) > uint64_t(w.dataOffset) ? uint64_t(size) - uint64_t(w.dataOffset) : 0;
    m_dataSize = w.dataSize && w.dataSize <= inFile ? w.dataSize : inFile;
  } else if (m_rawPcm && size >= 0) {
    m_dataSize = uint64_t(size);
  }
  // Samples of a segment at the video rate the host gave (29.97 when none).
  const uint64_t vr = m_vidInfo.rate && m_vidInfo.scale ? m_vidInfo.rate : 30000;
  const uint64_t vs = m_vidInfo.rate && m_vidInfo.scale ? m_vidInfo.scale : 1001;
  const uint64_t each = (uint64_t(m_segmentFrames) * m_audInfo.wfx.samplesPerSec * vs + vr / 2) / vr;
  m_segmentSamples = uint32_t(std::min<uint64_t>(m_length, each));
  return 1;
}

// The read handle moves to another file of the same layout; 1 when it did
// (or was there), 0 when the file is missing or cannot be opened.
uint32_t CMFAdvAudio::switchReadFile(const char* path)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if (!path || !*path || m_hRead == KV_INVALID_HANDLE_VALUE) return 0;
  if (path == (m_readPath.empty() ? std::string(m_fileName) : m_readPath)) return 1;
  if (!kvOSFileExists(path)) return 0;
  KVHANDLE h = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE | KV_FILE_SHARE_DELETE,
                              nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return 0;
  kvOSCloseFile(m_hRead);
  m_hRead = h;
  m_readPath = path;
  m_cache[0] = Cache();
  m_cache[1] = Cache();
  return 1;
}


uint32_t CMFAdvAudio::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) {
    const uint32_t keep = m_vidInfo.length;
    m_vidInfo = *vid;
    m_vidInfo.length = keep;
    const uint32_t rate = m_audInfo.wfx.samplesPerSec;
    if (m_vidInfo.rate && m_vidInfo.scale && rate) {
      const double fps = double(m_vidInfo.rate) / m_vidInfo.scale;
      m_sysInfo.totalFrames = uint32_t(m_length / uint32_t(rate / fps + 1) + 1);
    }
  }
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFAdvAudio::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if ((type & MF_READ_TYPE_MASK) != MF_READ_AUDIO) return kFail;
  const uint32_t channel = findChannel(channelMask, nullptr, 0);
  const uint32_t pair = channel == XJQ_NO_CHANNEL ? 0xFFFFFFFFu : channel / 2;
  tagMFSTREAMHOLDER* holder = pair < MF_AUDIO_STREAMS ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!holder) return rec ? kNoStreamForPair : 0;
  const bool all = channelMask == m_audioMask && m_channels > 2;
  if (type & MF_READ_REFERENCE) return rec ? readReference(frame, count, rec) : 0;
  if (!rec) return frame < m_length ? holder->format.audio.wfx.avgBytesPerSec / 22 : 0;
  if (!m_opened || m_hRead == KV_INVALID_HANDLE_VALUE) return kNoStream;

  if (m_shared && m_wroteSamples) {
    // What this object wrote is read back from the file.
    retireWindows(true);
    if (m_sharedDirty) {
      m_cache[0] = Cache();
      m_cache[1] = Cache();
      m_sharedDirty = false;
    }
    m_dataSize = std::max<uint64_t>(m_dataSize, m_samplesWritten * m_fileFrameBytes);
  }
  // Segment files: the video frame in the record names the file; the
  // position then counts within it.
  if (m_segmentFrames && !m_created && rec->frameNumber >= 0) {
    uint32_t f = uint32_t(rec->frameNumber);
    const bool jumped = int64_t(frame) != holder->nextFrame;
    if (f % m_segmentFrames == 0 || jumped) {
      if (!openReadSegment(f)) {
        ErrOut("AdvAudio: no segment file holds frame %d of %s", rec->frameNumber, m_fileName);
        return kFail;
      }
    } else {
      f %= m_segmentFrames;
    }
    rec->frameNumber = int32_t(f);
    if (m_segmentSamples) frame %= m_segmentSamples;
  }
  if (uint64_t(frame) + count >= m_length) followGrowth();
  rec->flags &= ~DFRAME_F_BLACK_PREFIX;
  if (frame >= m_length) {
    ErrOut("AdvAudio:ReadEOF(0x%lX)", (unsigned long)kEof);
    return kEof;
  }
  count = uint32_t(std::min<uint64_t>(count, m_length - frame));
  const uint32_t outBlock = (all ? m_channels : 2) * outBytesPerSample();
  if (!rec->data || uint64_t(count) * outBlock > rec->capacity) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvAdvancedAudio: the frame record cannot hold the samples asked for", 0, 0, 0, 0);
    return KVERR_MF_READ_FAILED;
  }
  const uint32_t r = m_aac ? readAac(frame, count, pair, all, rec->data) : readPcm(frame, count, pair, all, rec->data);
  rec->length = r == 0 ? count * outBlock : 0;
  rec->frameNumber = int32_t(frame);
  holder->lastFrame = frame;
  holder->lastSize = rec->length;
  holder->nextFrame = int64_t(frame) + count;
  holder->audioPosition = frame;
  return r;
}

uint32_t CMFAdvAudio::readReference(uint32_t position, uint32_t count, DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return kOtherVersion;
  rec->framesLeft = int32_t(m_length > position ? m_length - position : 0);
  if (position >= m_length || m_aac) {
    rec->refSize = 0;
    return kEof;
  }
  uint32_t depth = 0x100000;
  const uint32_t bits = m_floatBits ? 32 : m_storedBytes * 8;
  if (bits == 24) depth = 0x400000;
  else if (bits == 32) depth = 0x1000000;
  rec->flags = (m_channels << 8) | depth;
  const uint64_t at = uint64_t(position) * m_fileFrameBytes;
  rec->position = int64_t(at) + m_dataOffset;
  rec->refSize = uint32_t(std::min<uint64_t>(uint64_t(count) * m_fileFrameBytes, m_dataSize > at ? m_dataSize - at : 0));
  if (!dframeSetRefName(rec, m_readPath.empty() ? m_fileName : m_readPath.c_str())) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvAdvancedAudio: the file name does not fit a reference answer", 0, 0, 0, 0);
    return KVERR_MF_READ_FAILED;
  }
  return 0;
}

void CMFAdvAudio::followGrowth()
{
  if (m_aac || m_hRead == KV_INVALID_HANDLE_VALUE) return;
  const int64_t s = fileSizeOf(m_hRead);
  if (s > m_fileSize) m_fileSize = s;
  if (s > m_fileSizeAtOpen && uint64_t(s) > m_dataSize + uint64_t(m_dataOffset) + 128) {
    m_dataSize = uint64_t(s - m_dataOffset);
    m_length = m_dataSize / m_fileFrameBytes;
    m_fileSizeAtOpen = s;
    m_audInfo.length = m_length > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(m_length);
  }
}

CMFAdvAudio::Cache* CMFAdvAudio::cacheFor(int64_t a, bool pairRead)
{
  for (Cache& c : m_cache)
    if (c.first >= 0 && a >= c.first && a < c.end) {
      c.used = ++m_useClock;
      return &c;
    }
  // Refill the window used least lately.
  Cache* c = m_cache[0].used <= m_cache[1].used ? &m_cache[0] : &m_cache[1];
  if (c->bytes.empty()) {
    uint64_t size = m_audInfo.wfx.avgBytesPerSec / 2;
    size = std::min<uint64_t>(size, m_audioBufferSize);
    size = std::max<uint64_t>(size / m_fileFrameBytes, 1024) * m_fileFrameBytes;
    c->bytes.assign(size_t(size), 0);
  }
  int64_t first = a;
  // Pair readers move forward and step back a little now and then: start a
  // quarter window back.
  const int64_t quarter = int64_t(c->bytes.size() / m_fileFrameBytes / 4);
  if (pairRead && a >= quarter && m_cache[0].first >= 0 && m_cache[0].first < a) first = a - quarter;
  if (fillCache(c, first) != 0) return nullptr;
  c->used = ++m_useClock;
  return c;
}

uint32_t CMFAdvAudio::fillCache(Cache* c, int64_t first)
{
  c->first = c->end = -1;
  const uint64_t cap = c->bytes.size() / m_fileFrameBytes;
  const uint64_t at = uint64_t(first) * m_fileFrameBytes;
  uint32_t want = uint32_t(cap * m_fileFrameBytes);
  // Bytes past the data are silence, not whatever follows it in the file.
  const uint64_t inData = m_dataSize > at ? m_dataSize - at : 0;
  const uint32_t read = uint32_t(std::min<uint64_t>(want, inData));
  uint32_t got = 0;
  if (read && !readAt(m_hRead, m_dataOffset + int64_t(at), c->bytes.data(), read, &got)) {
    warning("Unable to read cache from disk ");
    return kFail;
  }
  if (got < want) memset(c->bytes.data() + got, 0, want - got);
  c->first = first;
  // The window holds only whole sample frames that were on disk: a file
  // that grows later is read again past them, not answered with the
  // silence padded here. One frame at least, so a reader always moves on.
  const uint64_t onDisk = got / m_fileFrameBytes;
  c->end = first + int64_t(std::max<uint64_t>(1, std::min<uint64_t>(cap, onDisk)));
  return 0;
}

uint32_t CMFAdvAudio::readPcm(int64_t a, uint32_t r, uint32_t pair, bool all, uint8_t* out)
{
  const uint32_t outBlock = (all ? m_channels : 2) * outBytesPerSample();
  while (r > 0) {
    Cache* c = cacheFor(a, !all);
    if (!c) {
      memset(out, 0, size_t(r) * outBlock);
      return kFail;
    }
    const uint32_t n = uint32_t(std::min<int64_t>(r, c->end - a));
    convertFrames(c->bytes.data() + size_t(a - c->first) * m_fileFrameBytes, n, m_channels, m_storedBytes,
                  m_floatBits != 0, all, pair * 2, out);
    out += size_t(n) * outBlock;
    a += n;
    r -= n;
  }
  return 0;
}

bool CMFAdvAudio::decodeAacFrame(size_t index)
{
  std::vector<uint8_t> frame(m_aacSizes[index]);
  uint32_t got = 0;
  if (!sourceRead(m_aacFrames[index], frame.data(), uint32_t(frame.size()), &got) || got != frame.size())
    return false;
  uint32_t produced = 0;
  const int32_t rest = m_decoder.DecodeFrameAudioBuffered(frame.data(), got, &produced, 0, 0, 1024);
  if (rest == -1 || produced == 0) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_AdvAudio): %s\n", "KVAudioDecode Error");
    m_decoder.AddBlankSamples(1024 - std::min<uint32_t>(1024, produced / (2 * m_aacDecodedChannels)));
  }
  return true;
}

uint32_t CMFAdvAudio::readAac(int64_t position, uint32_t count, uint32_t pair, bool all, uint8_t* out)
{
  const uint32_t decodedBlock = 2 * m_aacDecodedChannels;
  if (position != m_aacNextSample) {
    // A jump: decode from two frames ahead of the one that holds the
    // sample, so the decoder's overlap is filled when it is reached.
    m_decoder.Reset();
    const size_t k = size_t(position / 1024);
    m_aacNextFrame = k >= 2 ? k - 2 : 0;
    m_decoder.PullAudio(uint32_t(m_aacNextFrame * 1024), 0, nullptr, nullptr);
  }
  std::vector<uint8_t> pcm(size_t(count) * decodedBlock);
  uint32_t have = 0;
  const uint32_t want = count * decodedBlock;
  while (have < want) {
    const uint64_t need = uint64_t(position) + have / decodedBlock;
    const uint64_t start = m_decoder.m_startSample, end = start + m_decoder.m_bufferedSamples;
    if (need >= start && need < end) {
      m_decoder.PullAudio(uint32_t(need), (want - have) / decodedBlock, pcm.data(), &have);
      continue;
    }
    if (m_aacNextFrame >= m_aacFrames.size()) break;
    if (!decodeAacFrame(m_aacNextFrame++)) return kFail;
    // Frames before the asked position only prime the decoder.
    if (m_decoder.m_startSample < need)
      m_decoder.RemoveSamples(uint32_t(std::min<uint64_t>(m_decoder.m_bufferedSamples, need - m_decoder.m_startSample)));
  }
  if (have < want) memset(pcm.data() + have, 0, want - have);
  m_aacNextSample = position + count;
  // Decoded samples are 16-bit at the decoder's channel count.
  const uint32_t ch = m_aacDecodedChannels;
  int16_t* o = reinterpret_cast<int16_t*>(out);
  const int16_t* in = reinterpret_cast<const int16_t*>(pcm.data());
  const uint32_t take = all ? m_channels : 2;
  for (uint32_t i = 0; i < count; ++i, in += ch)
    for (uint32_t c = 0; c < take; ++c) {
      const uint32_t src = (all ? 0 : pair * 2) + c;
      *o++ = src < ch ? in[src] : 0;
    }
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFAdvAudio::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_created || m_hFile == KV_INVALID_HANDLE_VALUE) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  CAMediaFile::SetFileInfo(channel, sys, vid, nullptr, info);
  uint32_t channels = totalChannels(channel & 0xFFFFu);
  uint32_t rate = aud && aud->wfx.samplesPerSec ? aud->wfx.samplesPerSec : 48000;
  uint32_t bits = aud && aud->wfx.bitsPerSample ? aud->wfx.bitsPerSample : 16;
  if (!channels) {
    warning("Lost adv audio settings ");
    channels = 2, rate = 48000, bits = 16;
  }
  if (m_wroteSamples && (channels != m_channels || rate != m_audInfo.wfx.samplesPerSec)) {
    warning("the sample layout of a file cannot change once samples are written ");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  m_channels = channels;
  m_storedBytes = bits > 16 ? 3 : 2;
  m_fileFrameBytes = m_channels * m_storedBytes;
  xjqAudioInitPcm(&m_audInfo, rate, uint16_t(channels), uint16_t(bits > 16 ? (bits > 24 ? 32 : 24) : 16));
  m_audInfo.wfx.blockAlign = uint16_t(channels * outBytesPerSample());
  m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.blockAlign * rate;
  m_audInfo.scale = m_audInfo.sampleSize = m_audInfo.wfx.blockAlign;
  m_audInfo.rate = m_audInfo.wfx.avgBytesPerSec;
  if (aud) m_audInfo.language = aud->language;
  m_audioMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  m_windowSamples = std::max<uint32_t>(rate / 2, 1024);
  if (vid && vid->rate && vid->scale) {
    m_vidInfo.rate = vid->rate;
    m_vidInfo.scale = vid->scale;
  }
  const uint32_t r = makeHolders();
  if (r) return r;
  for (int k = 0; k < MF_AUDIO_STREAMS; ++k)
    if (m_streams[MF_AUDIO_STREAM_BASE + k]) m_streams[MF_AUDIO_STREAM_BASE + k]->nextFrame = -1;
  m_audClkNum = int64_t(rate) * (m_vidInfo.scale ? m_vidInfo.scale : 1001);
  m_audClkDen = m_vidInfo.rate ? m_vidInfo.rate : 30000;
  m_samplesPerFrame = uint32_t((uint64_t(m_audClkNum) + m_audClkDen - 1) / m_audClkDen);
  m_audioBytesPerFrame = m_audioReadSize = m_samplesPerFrame * 2 * outBytesPerSample();
  return writeHeader();
}

uint32_t CMFAdvAudio::writeHeader()
{
  if (m_rawPcm) return 0;
  if (m_hFile == KV_INVALID_HANDLE_VALUE || !m_hFile) return 0xE8020003u;
  HeaderSpec s;
  s.channels = uint16_t(m_channels);
  s.sampleRate = m_audInfo.wfx.samplesPerSec;
  s.storedBits = uint16_t(m_storedBytes * 8);
  s.channelMask = m_audioMask ? m_audioMask : 3;
  s.language = m_audInfo.language;
  s.sectorSize = m_sectorSize && m_sectorSize <= 16384 ? m_sectorSize : 512;
  s.dataBytes = m_samplesWritten * m_fileFrameBytes;
  s.samples = m_samplesWritten;
  s.bext = m_writeBext;
  if (s.bext) {
    const int32_t tc = m_startTC != 0 && m_startTC != -1 ? m_startTC : m_startTC2;
    const bool haveTc = tc != 0 && tc != -1;
    std::string d;
    if (haveTc) {
      const uint32_t type = m_tcType == 0 || m_tcType == -1 ? 2u : uint32_t(m_tcType);
      char line[32];
      snprintf(line, sizeof line, "sUBITS=%08X\r\n", m_userBits == 0xFFFFFFFFu ? 0u : m_userBits);
      AppendDescriptionLine(&d, line);
      AppendDescriptionLine(&d, SpeedLineOfType(type));
      s.timeReference = TimeReferenceOfFrames(uint32_t(tc), s.sampleRate, type);
    } else {
      s.timeReference = m_createdSeconds * s.sampleRate;
    }
    static const struct {
      int id;
      const char* key;
    } kLines[] = {{19, "sPROJECT="}, {71, "sSCENE="}, {65, "sTAPE="}, {67, "sTAKE="}, {66, "sSHOT="}, {29, "sNOTE="}};
    bool any = false;
    for (const auto& k : kLines) {
      const char* t = xjqInfoText(&m_info, k.id);
      if (!t || !*t) continue;
      AppendDescriptionLine(&d, std::string(k.key) + t + "\r\n");
      any = true;
    }
    if (!any) AppendDescriptionLine(&d, "sNOTE=Recorded by Lumrix of Corvane Technologies Ltd.\r\n");
    s.description = d;
    if (const char* o = xjqInfoText(&m_info, 25)) s.originator = std::string(o).substr(0, 32);
    if (const char* o = xjqInfoText(&m_info, 39)) s.originatorReference = std::string(o).substr(0, 32);
    s.date = m_createdDate;
    s.time = m_createdTime;
  }
  const std::vector<uint8_t> h = BuildWaveHeader(s);
  if (!writeAt(m_hFile, 0, h.data(), uint32_t(h.size()))) {
    warning("Unable to write audio header ");
    return kWriteFailed;
  }
  m_dataOffset = int64_t(h.size());
  return 0;
}

uint32_t CMFAdvAudio::writeStored(int64_t position, const uint8_t* stored, uint32_t samples)
{
  if (!writeAt(m_hFile, m_dataOffset + position * m_fileFrameBytes, stored, samples * m_fileFrameBytes)) {
    warning("Write(nocache) - Failed");
    return kWriteFailed;
  }
  m_samplesWritten = std::max<uint64_t>(m_samplesWritten, uint64_t(position) + samples);
  m_wroteSamples = true;
  return 0;
}

void CMFAdvAudio::retireWindows(bool all)
{
  // A window is complete once every pair has written past its end.
  int64_t done = INT64_MAX;
  for (int k = 0; k < MF_AUDIO_STREAMS; ++k) {
    const tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + k];
    if (h) done = std::min<int64_t>(done, h->nextFrame < 0 ? 0 : h->nextFrame);
  }
  while (!m_windows.empty()) {
    auto it = m_windows.begin();
    const int64_t end = it->second.first + int64_t(it->second.bytes.size() / m_fileFrameBytes);
    // A pair that stopped writing must not hold every later window in memory.
    if (!all && end > done && m_windows.size() <= 64) break;
    const uint64_t inFile = m_samplesWritten > uint64_t(it->second.first) ? m_samplesWritten - it->second.first : 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(inFile, it->second.bytes.size() / m_fileFrameBytes));
    if (n) writeStored(it->second.first, it->second.bytes.data(), n);
    m_windows.erase(it);
  }
}

uint32_t CMFAdvAudio::writePair(int64_t position, uint32_t count, uint32_t pair, const uint8_t* in)
{
  const uint32_t inBytes = outBytesPerSample();
  uint32_t i = 0;
  while (i < count) {
    const int64_t s = position + i;
    const int64_t w = s / m_windowSamples;
    auto it = m_windows.find(w);
    if (it == m_windows.end()) {
      WriteWindow win;
      win.first = w * m_windowSamples;
      win.bytes.assign(size_t(m_windowSamples) * m_fileFrameBytes, 0);
      // Samples already in the file stay for the channels not written now.
      if (uint64_t(win.first) < m_samplesWritten) {
        uint32_t got = 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(m_samplesWritten - win.first, m_windowSamples));
        readAt(m_hFile, m_dataOffset + win.first * m_fileFrameBytes, win.bytes.data(), n * m_fileFrameBytes, &got);
      }
      it = m_windows.emplace(w, std::move(win)).first;
    }
    WriteWindow& win = it->second;
    const uint32_t n = uint32_t(std::min<int64_t>(count - i, win.first + m_windowSamples - s));
    uint8_t* o = win.bytes.data() + size_t(s - win.first) * m_fileFrameBytes;
    const uint8_t* p = in + size_t(i) * 2 * inBytes;
    for (uint32_t k = 0; k < n; ++k, o += m_fileFrameBytes, p += 2 * inBytes)
      for (uint32_t c = 0; c < 2; ++c)
        if (pair * 2 + c < m_channels) storeSample(p + c * inBytes, m_storedBytes, o + (pair * 2 + c) * m_storedBytes);
    i += n;
  }
  m_samplesWritten = std::max<uint64_t>(m_samplesWritten, uint64_t(position) + count);
  m_wroteSamples = true;
  return 0;
}

uint32_t CMFAdvAudio::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if ((type & MF_READ_TYPE_MASK) != MF_READ_AUDIO) return kFail;
  if (!rec) return m_audioBytesPerFrame;
  // Into a file that was there before: the record's timecode places the
  // block, counted from the file's start timecode.
  if (!m_created && m_startTC > 0 && rec->tc1 > uint32_t(m_startTC) && m_audClkDen > 0)
    frame = uint32_t(std::min<uint64_t>(0xFFFFFFFEu, ((uint64_t(rec->tc1) - uint64_t(m_startTC)) * uint64_t(m_audClkNum) +
                                                          uint64_t(m_audClkDen) / 2) /
                                                             uint64_t(m_audClkDen)));
  // Segment files: the first write of a frame on a segment boundary opens
  // the next file; positions then count within the segment.
  if (m_segmentFrames && m_created && rec->frameNumber > 0 && uint32_t(rec->frameNumber) % m_segmentFrames == 0 &&
      uint32_t(rec->frameNumber) / m_segmentFrames != m_segmentIndex) {
    if (!m_segmentSamples) {
      const tagMFSTREAMHOLDER* first = m_streams[MF_AUDIO_STREAM_BASE];
      m_segmentSamples = uint32_t(first && first->nextFrame > 0 ? first->nextFrame : 0);
    }
    if (openWriteSegment(uint32_t(rec->frameNumber)) != 0) return kFail;
  }
  if (m_segmentSamples && frame != MF_FRAME_CONTINUE) frame %= m_segmentSamples;
  const uint32_t channel = findChannel(channelMask, nullptr, 0);
  const uint32_t pair = channel == XJQ_NO_CHANNEL ? 0xFFFFFFFFu : channel / 2;
  tagMFSTREAMHOLDER* holder = pair < MF_AUDIO_STREAMS ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!holder || m_hFile == KV_INVALID_HANDLE_VALUE || !(m_created || m_shared)) {
    ErrMsgOut(kNoStream, "kvAdvancedAudio", 0, 0, 0, 0);
    return kFail;
  }
  const bool all = channelMask == m_audioMask && m_channels > 2;
  const uint32_t inBlock = (all ? m_channels : 2) * outBytesPerSample();
  const uint32_t bytes = rec->length ? rec->length : rec->capacity;
  if (!rec->data) return kFail;
  count = std::min<uint32_t>(count, bytes / inBlock);
  // Appends continue at the stream's cursor; a few samples of jitter too.
  int64_t next = holder->nextFrame >= 0 ? holder->nextFrame : m_shared ? int64_t(m_samplesWritten) : 0;
  int64_t pos = frame == MF_FRAME_CONTINUE ? next : int64_t(frame);
  if (pos > next && pos - next <= 4) pos = next;
  uint32_t r = 0;
  if (count) {
    if (all) {
      retireWindows(true);
      std::vector<uint8_t> stored(size_t(count) * m_fileFrameBytes);
      const uint32_t ob = outBytesPerSample();
      for (size_t k = 0; k < size_t(count) * m_channels; ++k) storeSample(rec->data + k * ob, m_storedBytes, &stored[k * m_storedBytes]);
      r = writeStored(pos, stored.data(), count);
      for (int k = 0; k < MF_AUDIO_STREAMS; ++k)
        if (m_streams[MF_AUDIO_STREAM_BASE + k]) m_streams[MF_AUDIO_STREAM_BASE + k]->nextFrame = pos + count;
    } else {
      r = writePair(pos, count, pair, rec->data);
      holder->nextFrame = pos + count;
      retireWindows(false);
    }
  }
  holder->audioPosition = pos;
  m_length = std::max<uint64_t>(m_length, m_samplesWritten);
  m_audInfo.length = uint32_t(std::min<uint64_t>(m_samplesWritten, 0xFFFFFFFFu));
  if (m_shared && count) m_sharedDirty = true;
  // A record held for several frames writes its block once a frame.
  if (r == 0 && count && rec->framesLeft >= 2 && rec->framesLeft <= 59) {
    --rec->framesLeft;
    ++rec->frameNumber;
    ++rec->tc1;
    ++rec->tc2;
    return Write(MF_FRAME_CONTINUE, count, channelMask, type, rec, ov);
  }
  rec->frameNumber = int32_t(pos);
  return r;
}

// ---------------------------------------------------------------------------
// Items and codec options

uint32_t CMFAdvAudio::GetItem(uint32_t item)
{
  if (item == 10) return m_audInfo.wfx.samplesPerSec;
  if (item == 11) return m_audInfo.wfx.bitsPerSample;
  return kFail;
}

uint32_t CMFAdvAudio::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

uint32_t CMFAdvAudio::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (value == 0xFFFFFFFFu) return GetItem(option);
  if (option == 10) {
    m_audInfo.wfx.samplesPerSec = snapRate(value, m_audInfo.wfx.samplesPerSec);
    return m_audInfo.wfx.samplesPerSec;
  }
  if (option == 11) {
    m_audInfo.wfx.bitsPerSample = uint16_t(snapBits(value, m_audInfo.wfx.bitsPerSample));
    return m_audInfo.wfx.bitsPerSample;
  }
  return kFail;
}

uint32_t CMFAdvAudio::SetItem(uint32_t item, uint32_t value) { return SetCodecOption(~0u, ~0u, item, value, nullptr); }

uint32_t CMFAdvAudio::SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b)
{
  return SetCodecOption(item, channel, a, b, nullptr);
}

uint32_t CMFAdvAudio::SetGraphicItem(uint32_t, uint32_t, uint32_t) { return kFail; }

uint32_t CMFAdvAudio::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                                uint32_t* code)
{
  if (int32_t(index) >= 0 || flag != 0) return kFail;
  if (name) strcpy(name, "Uncompressed PCM");
  if (description) strcpy(description, "Uncompressed PCM audio 1..x channels interleaved");
  if (flags) *flags = 0x10000040u;
  if (code) *code = 0;
  return 0;
}

uint32_t CMFAdvAudio::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                      uint32_t* maximum, char* name, char* unit, uint32_t* supported)
{
  return mfAnswerCodecOption(kCodecOptions, option, type, minimum, maximum, name, unit, supported) ? option : kFail;
}
