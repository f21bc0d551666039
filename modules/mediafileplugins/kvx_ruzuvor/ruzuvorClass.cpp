#include "ruzuvorClass.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <chrono>
#include <thread>

#include "clipcore.h"
#include "kv_audio_decode.h"
#include "kvaudiomono.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvos.h"
#include "mfcodecoptions.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kBigEndian = 0x80000u;  // entry flag: the samples are big-endian (swapped)
constexpr uint32_t kPictureBits = 0xB0000000u;
constexpr uint32_t kEmpty = 0x40000000u;
constexpr uint32_t kBlankBytes = 1024;
constexpr uint32_t kMinEntries = 24;
constexpr uint64_t kLargestFrame = 512ull << 20;  // larger entries are damage
const char* const kAdvanced = "Brantor\\Advanced";
const char* const kKey = "Brantor\\PlugIns\\KVRUzuvor";

void warn(const char* text) { ErrOut("WARNING(kvx_ruZuvor): %s\n", text); }
void error(const char* text) { ErrOut("ERROR(kvx_ruZuvor): %s\n", text); }

uint32_t setting(const char* key, const char* name, uint32_t fallback)
{
  uint32_t v = fallback;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    v = fallback;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  }
  return v;
}

bool hasIndexSuffix(const char* path)
{
  return path && (strstr(path, ".rtin") || strstr(path, ".Rtin") || strstr(path, ".RTIN"));
}

std::string folderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The stored name's last component, whatever its separators.
std::string leafOf(const std::string& path)
{
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string absolute(const std::string& path)
{
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

uint32_t bytesOf(uint32_t bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4; }

// The extension a raw recording of the compression is stored under (the
// file beside the index with the index's name), "" for none.
const char* rawExtension(uint32_t compression, uint32_t bits, uint32_t greenMask)
{
  if (compression == 0) return bits <= 24 ? ".bgr" : ".bgra";
  if (compression == 3) return bits == 32 ? ".abgr" : greenMask == 0xFF00 ? ".bgr" : ".rgb";
  static const struct {
    const char* ext;
    std::initializer_list<uint32_t> codes;
  } kTable[] = {
      {".yuv10", {0x30313276, 0x76323130}},
      {".yuv", {0x30323449, 0x32314841, 0x32315659, 0x32323450, 0x32767579, 0x33643038, 0x33643130, 0x50323234,
                0x56555949, 0x59565955, 0x79757632}},
      {".yuva", {0x32767561}},
      {".yuva10", {0x76323161}},
      {".dv50", {0x30357664, 0x41566476, 0x6476356E, 0x64763570}},
      {".dif", {0x35327664, 0x41563264, 0x64737664, 0x6476666E, 0x64766670, 0x6476706E, 0x64767070}},
      {".dvhd", {0x41566431, 0x64687664, 0x6476316E, 0x64763170, 0x64766835, 0x64766836, 0x64766870}},
      {".dnxhd", {0x41563130, 0x41566430, 0x41566432, 0x41566433, 0x41566434, 0x41566435, 0x41566436, 0x41566437,
                  0x41566438, 0x41566439, 0x4156646E, 0x646E7868}},
      {".cfhd", {0x43464844, 0x44484643, 0x64686663}},
      {".fuld", {0x446C7546}},
      {".imx", {0x6D78336E, 0x6D783370, 0x6D78346E, 0x6D783470, 0x6D78356E, 0x6D783570}},
      {".avci", {0x61693132, 0x61693133, 0x61693135, 0x61693136, 0x61693170, 0x61693171}},
      {".rgb10", {0x4C313052, 0x4C314652, 0x5230314C, 0x52313067, 0x5231306B, 0x5246314C}},
      {".abgr10", {0x4C343052, 0x4C344652, 0x5230344C, 0x5246344C}},
      {".rggb", {0x33645247, 0x42474752, 0x62676772, 0x67726267}},
      {".bggr", {0x33644247, 0x52474742, 0x72676762}},
      {".grbg", {0x33644752, 0x47425247, 0x67627267}},
      {".gbrg", {0x33644742, 0x47524247}},
  };
  for (const auto& row : kTable)
    if (std::find(row.codes.begin(), row.codes.end(), compression) != row.codes.end()) return row.ext;
  return "";
}

} // namespace

CMFruZuvor::CMFruZuvor(uint32_t openArg) : CAMediaFile(openArg)
{
  m_syncViaTimecode = setting(kAdvanced, "RTINSyncViaTimecode", 1) == 1;
  if (!m_syncViaTimecode) ErrOut("Disable RTIN sync via timecode\n");
  m_hourOffset = setting(kAdvanced, "RTINHourOffset", 0);
  m_defaultWritingLength = setting(kKey, "DefaultWritingLength", 1040000);
  char site[256] = {};
  uint32_t len = sizeof site;
  if (kvCFGValueString(KV_CFG_SHARED, kKey, "RelocationSiteFolder", site, &len, 0) != 0)
    kvCFGValueString(KV_CFG_SHARED, kKey, "RelocationSiteFolder", site, nullptr, 1);
  m_site = site;
  // The records a host sees before an open: 720 x 480 24-bit pictures at
  // 30000/1001, 48 kHz 16-bit stereo.
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = std::max<uint32_t>(v.bmi.size, 40);
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.compression = 0;
  v.bmi.sizeImage = 1036800;
  v.suggestedBufferSize = 1296000;
  v.bytesPerLine = 2160;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.rate = m_sysInfo.rate = 30000;
  v.scale = m_sysInfo.scale = 1001;
  v.quality = -1;
  snprintf(v.name, sizeof v.name, "RTIN");
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.suggestedBufferSize = 96000;
  m_audInfo.sampleSize = 4;
  m_audInfo.quality = -1;
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "RTIN");
  m_sysInfo.framePeriodUs = 33366;
  m_sysInfo.ioAlignment = 2048;
  m_sysInfo.width = 720;
  m_sysInfo.height = 480;
  m_sysInfo.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "RTIN");
}

CMFruZuvor::~CMFruZuvor() { Close(); }

uint32_t CMFruZuvor::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path || (flags & MF_CHECK_CREATE)) return MF_CHECK_TAKE;
  return hasIndexSuffix(path) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

std::string CMFruZuvor::confined(const std::string& root, const std::string& candidate)
{
  const std::string r = absolute(root), c = absolute(candidate);
  if (r.empty() || c.empty()) return std::string();
  struct stat st;
  if (stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  if (c.size() <= r.size() || c.compare(0, r.size(), r) != 0 || (r != "/" && c[r.size()] != '/')) return std::string();
  return c;
}

// A source the index names: the stored path when it is a regular file in
// the index's folder tree, else its name beside the index (index and media
// moved together). Network (UNC) names and files elsewhere are refused.
std::string CMFruZuvor::resolve(const std::string& stored, const char* what) const
{
  if (stored.empty()) return std::string();
  const bool unc = stored.size() > 1 && stored[0] == '\\' && stored[1] == '\\';
  if (!unc) {
    std::string fixed = stored;
    std::replace(fixed.begin(), fixed.end(), '\\', '/');
    const std::string inTree = confined(m_indexDir, fixed[0] == '/' ? fixed : m_indexDir + "/" + fixed);
    if (!inTree.empty()) return inTree;
  }
  const std::string beside = confined(m_indexDir, m_indexDir + "/" + leafOf(stored));
  if (!beside.empty()) return beside;
  // A site's indexes kept in ".../extra/<site>/..." apart from its media in
  // ".../media/": the name there (only a regular file in that tree).
  if (!m_site.empty() && m_site.find('/') == std::string::npos && m_site != "." && m_site != "..") {
    const std::string mark = "/extra/" + m_site;
    for (size_t at = m_indexDir.find(mark); at != std::string::npos; at = m_indexDir.find(mark, at + 1)) {
      const size_t end = at + mark.size();
      if (end != m_indexDir.size() && m_indexDir[end] != '/') continue;
      const std::string media = m_indexDir.substr(0, at) + "/media";
      const std::string moved = confined(media, media + "/" + leafOf(stored));
      if (!moved.empty()) return moved;
      break;
    }
  }
  struct stat st;
  if (unc || stat(stored.c_str(), &st) == 0)
    ErrOut("WARNING(kvx_ruZuvor): the %s source '%s' lies outside the index's folder '%s'; not opened\n", what,
           stored.c_str(), m_indexDir.c_str());
  else
    ErrOut("WARNING(kvx_ruZuvor): the %s source '%s' of the index is missing\n", what, stored.c_str());
  return std::string();
}

int CMFruZuvor::sourceFor(const std::string& path, uint32_t cacheSize)
{
  if (path.empty()) return -1;
  for (size_t i = 0; i < m_sources.size(); ++i)
    if (m_sources[i].path == path) return int(i);
  if (m_sources.size() >= 36) return -1;
  m_sources.emplace_back();
  m_sources.back().path = path;
  m_sources.back().cacheSize = cacheSize;
  return int(m_sources.size() - 1);
}

bool CMFruZuvor::openSource(Source& s)
{
  if (s.handle != KV_INVALID_HANDLE_VALUE) return true;
  s.handle = kvOSCreateFile(s.path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                            KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (s.handle == KV_INVALID_HANDLE_VALUE) {
    ErrOut("No Video file Open CMFruZuvor::OpenSourceFiles() %s\n", s.path.c_str());
    return false;
  }
  s.cache.SetHandleAndCacheSize(s.handle, s.cacheSize, m_growing != 0);
  return true;
}

uint32_t CMFruZuvor::rtinRead(int file, int64_t position, void* buffer, uint32_t bytes, uint32_t* done)
{
  *done = 0;
  if (file < 0 || size_t(file) >= m_sources.size()) return kFail;
  Source& s = m_sources[size_t(file)];
  if (!openSource(s)) return kFail;
  uint32_t r;
  if (m_openFileType & 0x8000u) {
    // Cache bypassed on request.
    r = kvOSSeek(s.handle, position) == position && kvOSReadFile(s.handle, buffer, bytes, done, nullptr) &&
                *done == bytes
            ? 0
            : CKVDiskCache::kShortRead;
  } else {
    r = s.cache.Read(buffer, position, bytes, done, m_growing ? CKVDiskCache::kGrowing : 0);
  }
  if (r)
    ErrOut("RTINRead(failed=0x%08X, file=%d, position32=%d, bytes=%u \n", r, file, int32_t(uint32_t(position)),
           bytes);
  return r;
}

bool CMFruZuvor::entry(uint32_t track, uint32_t n, uint64_t* offset, uint64_t* size, uint32_t* tc, uint32_t* flags,
                       uint32_t* tc2, uint32_t* ub)
{
  forbid();
  uint32_t t1 = 0, a = 0, fl = 0, b = 0, c = 0, t2 = 0, d = 0;
  uint16_t e = 0;
  uint64_t pts = 0, off = 0, sz = 0;
  const bool ok = ruZuvorReadFrame(m_ruZuvor, track, n, &off, &sz, &t1, &a, &fl, &b, &c, &t2, &d, &e, &pts) == 0;
  permit();
  if (offset) *offset = off;
  if (size) *size = sz;
  if (tc) *tc = t1;
  if (flags) *flags = fl;
  if (tc2) *tc2 = t2;
  if (ub) *ub = a;
  return ok;
}

// An entry's timecode as a frame count. The index keeps packed timecodes;
// some writers stored the frame count itself, which is taken as it is when
// it is no packed timecode.
uint32_t CMFruZuvor::entryFrames(uint32_t tc, uint32_t flags) const
{
  if (tc == 0xFFFFFFFFu) return 0;
  uint32_t type = flags & 0xFF;
  if (!type) type = uint32_t(m_tcType > 0 ? m_tcType : 2);
  const uint32_t f = tcconvBcdToFrames(tc, type);
  return f == TCCONV_ERROR ? tc : f;
}

uint32_t CMFruZuvor::wrap(int64_t frames) const
{
  const int64_t day = int64_t(tcconvDayLastFrame(m_stampType)) + 1;
  frames %= day;
  if (frames < 0) frames += day;
  return uint32_t(frames);
}

bool CMFruZuvor::refreshHeader(uint32_t* frames, uint32_t* writing)
{
  uint32_t version = 0, block = 0, tracks = 0;
  forbid();
  const bool ok = ruZuvorRefreshHeader(m_ruZuvor, &version, &block, &tracks, writing, frames, nullptr) == 0;
  if (ok && m_ruZuvorAudio && m_ruZuvorAudio != m_ruZuvor) {
    uint32_t f = 0, w = 0;
    ruZuvorRefreshHeader(m_ruZuvorAudio, &version, &block, &tracks, &w, &f, nullptr);
  }
  permit();
  return ok;
}

// The lengths the clip reports after the index said it holds `frames`.
void CMFruZuvor::takeLength(uint32_t frames)
{
  m_knownLength = std::max(m_knownLength, frames);
  uint32_t shown = m_knownLength;
  if (m_growing) shown = std::max(shown, m_defaultWritingLength);
  m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length = shown;
  if (m_streams[0]) m_streams[0]->format.video.length = std::max(m_streams[0]->format.video.length, shown);
  for (SoundTrack& t : m_sound) extendSoundTable(t);
}

// The first sample of every sound entry, from the entries' sizes; extended
// by the entries added since the last call.
bool CMFruZuvor::extendSoundTable(SoundTrack& t)
{
  if (t.start.empty()) t.start.push_back(0);
  const uint32_t frameBytes = t.channels * t.bytes;
  if (!frameBytes) return false;
  forbid();
  // Compressed entries hold a fixed number of samples each.
  for (uint32_t k = uint32_t(t.start.size() - 1);; ++k) {
    uint64_t off = 0, size = 0, pts = 0;
    uint32_t a, b, c, d, e1, f, g;
    uint16_t h;
    if (ruZuvorReadFrame(t.index, uint32_t(t.track), k, &off, &size, &a, &b, &f, &c, &d, &e1, &g, &h, &pts) != 0)
      break;
    t.start.push_back(t.start.back() + (t.codec ? t.perEntry : size / frameBytes));
  }
  permit();
  return true;
}

// A sound track whose entries are encoded units: the 'uard' record the
// writer keeps as the track's private data names the codec (and may carry
// its configuration); the track decodes to 16-bit frames of its channels.
bool CMFruZuvor::compressedTrack(RuZuvorFile* index, int32_t track, const XJQWAVEFORMAT& w, SoundTrack& t)
{
  uint8_t r[64 + sizeof(XJQAUDIO::extra)] = {};
  uint32_t n = sizeof r;
  forbid();
  const bool have = ruZuvorGetPrivateData(index, uint32_t(track), r, &n) == 0;
  permit();
  if (!have || n < 64 || n > sizeof r || memcmp(r + 4, "uard", 4) != 0) return false;
  // The handler as its four characters read ("aac " is 0x61616320).
  const uint32_t handler = uint32_t(r[12]) << 24 | uint32_t(r[13]) << 16 | uint32_t(r[14]) << 8 | r[15];
  uint32_t configBytes = 0, start = 0;
  memcpy(&configBytes, r + 60, 4);
  memcpy(&start, r + 36, 4);
  if (configBytes > n - 64) return false;
  uint32_t perEntry = 0;
  switch (handler) {
  case KVAD_FCC_AAC: case 0x6D703461u: perEntry = 1024; break;  // "aac ", "mp4a"
  case KVAD_FCC_AC3: case KVAD_FCC_EAC3: perEntry = 1536; break;
  case KVAD_FCC_MP1: perEntry = 384; break;
  case KVAD_FCC_MP2: case KVAD_FCC_MP3: perEntry = 1152; break;
  default: return false;
  }
  if (!w.channels || w.channels > 8) return false;
  auto format = std::make_shared<XJQAUDIO>();
  format->wfx = w;
  format->wfx.bitsPerSample = 16;
  format->wfx.extraSize = uint16_t(configBytes);
  memcpy(format->extra, r + 64, configBytes);
  format->fccType = 0x73647561u;  // "auds"
  format->fccHandler = handler == 0x6D703461u ? KVAD_FCC_AAC : handler;
  auto decoder = std::make_shared<KV_Audio_Decode>();
  if (decoder->Init(format.get()) != 0 || !decoder->IsOpen()) return false;
  t.codec = handler;
  t.perEntry = perEntry;
  // The record's start: the samples an encoder put before the first one,
  // which a player skips as the movie's edit says (a few units at most).
  t.priming = start <= 4 * perEntry ? start : 0;
  t.channels = decoder->m_channels;
  t.bytes = 2;
  t.format = std::move(format);
  t.decoder = std::move(decoder);
  return true;
}

namespace {

const uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// The 7-byte ADTS header (MPEG-4, no CRC) an AAC unit of `payload` bytes
// needs to be decoded alone: object type, rate and channel configuration
// from the track's AudioSpecificConfig, or AAC LC at the track's rate.
void adtsHeader(uint8_t* h, const XJQAUDIO& f, uint32_t payload)
{
  uint32_t object = 2, rateIndex = 3, channels = f.wfx.channels;
  if (f.wfx.extraSize >= 2) {
    object = f.extra[0] >> 3;
    rateIndex = (f.extra[0] & 7u) << 1 | f.extra[1] >> 7;
    const uint32_t c = (f.extra[1] >> 3) & 15u;
    if (c) channels = c;
  } else {
    for (uint32_t i = 0; i < 13; ++i)
      if (kAacRates[i] == f.wfx.samplesPerSec) rateIndex = i;
  }
  if (object < 1 || object > 4) object = 2;
  const uint32_t length = payload + 7;
  h[0] = 0xFF;
  h[1] = 0xF1;
  h[2] = uint8_t((object - 1) << 6 | (rateIndex & 15u) << 2 | (channels >> 2 & 1u));
  h[3] = uint8_t((channels & 3u) << 6 | (length >> 11 & 3u));
  h[4] = uint8_t(length >> 3);
  h[5] = uint8_t((length & 7u) << 5 | 0x1F);
  h[6] = 0xFC;
}

}  // namespace

// Decoded frames of a compressed track from sample `first` on. A read
// that does not follow the last one seats a fresh decoder two entries
// before the entry that holds `first`: the codecs overlap each unit with
// the one before it, and AAC's window shape depends on the one before
// that, so these pre-roll units make the samples after a seek those of a
// decode from the start. An entry keeps its place in time: one that
// decodes short (or not at all) is made up with silence. The track's
// priming samples come before the recording's sample 0.
bool CMFruZuvor::decodeInto(SoundTrack& t, uint64_t first, uint32_t samples, std::vector<uint8_t>& out)
{
  KV_Audio_Decode* d = t.decoder.get();
  const uint32_t frameBytes = t.channels * 2;
  const uint64_t listed = t.start.back();
  out.clear();
  first += t.priming;
  if (!d || first >= listed || first > 0xFFFFFFFFull) return true;
  samples = uint32_t(std::min<uint64_t>(samples, listed - first));
  const uint64_t spe = t.perEntry;
  if (!t.seated || first < d->m_startSample || first > d->m_startSample + d->m_bufferedSamples + spe) {
    if (d->Init(t.format.get()) != 0) return false;
    const uint64_t k = first / spe;
    t.nextEntry = uint32_t(k > 2 ? k - 2 : 0);
    d->m_startSample = t.nextEntry * spe;
    d->m_bufferedSamples = 0;
    t.seated = true;
  }
  if (d->CheckBuffer(uint64_t(samples) + 4 * spe) != 0) return false;
  const bool aac = t.codec == KVAD_FCC_AAC || t.codec == 0x6D703461u;
  while (d->m_startSample + d->m_bufferedSamples < uint64_t(first) + samples && t.nextEntry + 1 < t.start.size()) {
    uint64_t off = 0, size = 0, pts = 0;
    uint32_t a, b, c, e, e1, fl = 0, g;
    uint16_t hh;
    forbid();
    const bool ok = ruZuvorReadFrame(t.index, uint32_t(t.track), t.nextEntry, &off, &size, &a, &b, &fl, &c, &e, &e1,
                                     &g, &hh, &pts) == 0;
    permit();
    if (!ok || size == 0) break;
    if (size > 0x100000) {
      warn("Unable to read audio frame - compressed");
      return false;
    }
    const uint32_t bytes = uint32_t(size);
    m_packet.resize(std::max<size_t>(size_t(bytes) * 4 + 256, 2048));
    uint32_t done = 0;
    if (rtinRead(t.file, int64_t(off), m_packet.data() + 7, bytes, &done) != 0 || done != bytes) {
      warn("Unable to read audio frame - compressed");
      return false;
    }
    const uint8_t* unit = m_packet.data() + 7;
    uint32_t unitBytes = bytes;
    if (aac && !(bytes >= 2 && unit[0] == 0xFF && (unit[1] & 0xF0) == 0xF0)) {
      adtsHeader(m_packet.data(), *t.format, bytes);
      unit = m_packet.data();
      unitBytes += 7;
    }
    uint32_t added = 0;
    d->DecodeFrameAudioBuffered(unit, unitBytes, &added, 0, 0, 0xFFFFFFFFu);
    ++t.nextEntry;
    const uint64_t end = uint64_t(t.nextEntry) * spe, held = d->m_startSample + d->m_bufferedSamples;
    if (held < end) d->AddBlankSamples(uint32_t(end - held));
  }
  out.resize(size_t(samples) * frameBytes);
  uint32_t got = 0;
  d->PullAudio(uint32_t(first), samples, out.data(), &got);
  out.resize(got);
  if (!got) t.seated = false;
  return true;
}

uint32_t CMFruZuvor::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                          uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType)) return r;
  if (m_fCreateFile()) {
    error("real-time indexes are read, never written");
    return kFail;
  }
  if (!hasIndexSuffix(name)) return kFail;
  m_indexPath = absolute(name);
  if (m_indexPath.empty()) {
    warn("Unable to open ruZuvor file");
    return kFail;
  }
  m_indexDir = folderOf(m_indexPath);
  // A recording only just started holds too few entries to describe it:
  // wait for 24 (at most ten seconds). A finished short index is taken at
  // once: nothing will come.
  uint32_t version = 0, block = 0, tracks = 0, writing = 0, frames = 0;
  for (int attempt = 0;; ++attempt) {
    m_ruZuvor = ruZuvorOpen(m_indexPath.c_str(), RUZUVOR_READ, nullptr);
    if (!m_ruZuvor || ruZuvorRefreshHeader(m_ruZuvor, &version, &block, &tracks, &writing, &frames, nullptr) != 0) {
      if (m_ruZuvor) ruZuvorClose(m_ruZuvor);
      m_ruZuvor = nullptr;
      warn("Unable to open ruZuvor file");
      return kFail;
    }
    if (frames >= kMinEntries || !writing || attempt >= 10) break;
    ruZuvorClose(m_ruZuvor);
    m_ruZuvor = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  m_version = version;
  m_growing = writing ? 1 : 0;
  if (version < 0x03000100u) m_syncViaTimecode = false;

  // Pictures.
  XJQBITMAPHEADER bmi = {};
  uint32_t scale = 0, rate = 0, sourceType = 0;
  char stored[4096] = {};
  m_videoTrack = ruZuvorGetVideoTrack(m_ruZuvor, 0, &bmi, &scale, &rate, stored, &sourceType);
  if (m_videoTrack >= 0) {
    if (!rate || !scale) {
      error("the index's picture track has no frame rate");
      return kFail;
    }
    XJQVIDEO& v = m_vidInfo;
    memset(&v, 0, sizeof v);
    v.bmi = bmi;
    v.bmi.size = 40;
    v.bmi.clrUsed = 0;
    v.fccType = XJQ_FCC('v', 'i', 'd', 's');
    v.fccHandler = bmi.compression;
    v.rate = rate;
    v.scale = scale;
    v.quality = -1;
    const int32_t h = std::abs(bmi.height);
    v.frame = XJQRECT{0, 0, bmi.width, h};
    snprintf(v.name, sizeof v.name, "RTIN");
    std::string path = resolve(stored, "picture");
    if (path.empty()) {
      // A raw recording whose source moved: the file of the index's name
      // beside it, the extension chosen by the compression.
      uint32_t green = 0;
      if (bmi.compression == 3) {
        uint8_t masks[64];
        uint32_t n = sizeof masks;
        if (ruZuvorGetPrivateData(m_ruZuvor, uint32_t(m_videoTrack), masks, &n) == 0 && n >= 8)
          green = uint32_t(masks[4]) | uint32_t(masks[5]) << 8 | uint32_t(masks[6]) << 16 | uint32_t(masks[7]) << 24;
      }
      const char* raw = rawExtension(bmi.compression, bmi.bitCount, green);
      const size_t dot = m_indexPath.rfind('.');
      if (*raw && dot != std::string::npos && dot > m_indexPath.rfind('/')) {
        path = confined(m_indexDir, m_indexPath.substr(0, dot) + raw);
        if (!path.empty()) ErrOut("STATUS(kvx_ruZuvor): the picture source is the raw file '%s'\n", path.c_str());
      }
    }
    const std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : std::string();
    if (strcasecmp(ext.c_str(), ".mxf") != 0) {
      // The codec configuration behind the header, which its size counts.
      uint8_t priv[1024];
      uint32_t n = sizeof priv - 1;
      if (ruZuvorGetPrivateData(m_ruZuvor, uint32_t(m_videoTrack), priv, &n) == 0 && n >= 1 && n <= 1023 &&
          n <= sizeof v.palette) {
        memcpy(v.palette, priv, n);
        v.bmi.size = 40 + n;
      }
    }
    m_videoFile = sourceFor(path, 0x190000);
    if (m_videoFile < 0) {
      error("RTIN file found - associated data files are all missing");
      return kFail;
    }
    if (sourceType == 155 || sourceType == 76) {
      m_media = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                       KV_OPEN_EXISTING, 0, 0);
      if (!m_media) {
        ErrOut("ERROR(kvx_ruZuvor): the transport stream '%s' of the index cannot be opened\n", path.c_str());
        return kFail;
      }
    }
    if (!m_streams[0]) m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) {
      ErrOut("Open(0x%lX)\n", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    m_videoMask = 1;
  }

  // Sound: the transport stream's own pairs, in this index, or in
  // "<name>A.rtin" beside it.
  RuZuvorFile* soundIndex = m_ruZuvor;
  if (!m_media) {
    XJQWAVEFORMAT w = {};
    uint32_t s = 0, r = 0, t = 0;
    char n[4096] = {};
    if (ruZuvorGetAudioTrack(m_ruZuvor, 0, &w, &s, &r, n, &t) < 0) {
      std::string aux = m_indexPath;
      aux.resize(aux.size() - 5);
      aux += "A.rtin";
      struct stat st;
      if (stat(aux.c_str(), &st) == 0) soundIndex = ruZuvorOpen(aux.c_str(), RUZUVOR_READ, nullptr);
      if (!soundIndex) soundIndex = m_ruZuvor;
    }
  }
  m_ruZuvorAudio = soundIndex;
  for (uint32_t n = 0; n < RUZUVOR_MAX_TRACKS && !m_media; ++n) {
    XJQWAVEFORMAT w = {};
    uint32_t s = 0, r = 0, t = 0;
    char sname[4096] = {};
    const int32_t track = ruZuvorGetAudioTrack(soundIndex, n, &w, &s, &r, sname, &t);
    if (track < 0) break;
    SoundTrack st;
    if (w.formatTag != 1 && w.formatTag != 0xFFFE) {
      if (!compressedTrack(soundIndex, track, w, st)) {
        ErrOut("WARNING(kvx_ruZuvor): sound track %u is compressed (format %u) without a decoder; it is not played\n",
               n, w.formatTag);
        continue;
      }
    } else {
      if (!w.channels || w.channels > 64 || !w.bitsPerSample || w.bitsPerSample > 32) continue;
      st.channels = w.channels;
      st.bytes = bytesOf(w.bitsPerSample);
    }
    st.index = soundIndex;
    st.track = track;
    st.rate = w.samplesPerSec ? w.samplesPerSec : 48000;
    st.path = resolve(sname, "sound");
    if (st.path.empty() && m_videoFile >= 0) st.path = m_sources[size_t(m_videoFile)].path;
    st.file = sourceFor(st.path, 0x10000);
    if (st.file < 0) continue;
    extendSoundTable(st);
    m_sound.push_back(std::move(st));
  }
  // Pairs: mono tracks two by two (a last one alone repeats its left),
  // stereo and multichannel tracks split in pairs.
  for (size_t i = 0; i < m_sound.size(); ++i) {
    const SoundTrack& t = m_sound[i];
    if (t.channels == 1) {
      Pair p;
      p.left = int(i);
      if (i + 1 < m_sound.size() && m_sound[i + 1].channels == 1) p.right = int(++i);
      else p.right = -2;  // no right track: the left repeated
      m_pairs.push_back(p);
      continue;
    }
    for (uint32_t c = 0; c < t.channels; c += 2) m_pairs.push_back(Pair{int(i), -1, c});
  }
  if (m_pairs.size() > 16) m_pairs.resize(16);
  // Timecodes keep sound and pictures in step only when the first sound
  // track's first entries carry usable ones: the first set, each equal to
  // the one before or at most 2 frames ahead, not all alike.
  if (m_syncViaTimecode && !m_sound.empty()) {
    const SoundTrack& t = m_sound[0];
    uint32_t tc[6] = {};
    uint32_t read = 0;
    for (; read < 6; ++read) {
      uint64_t off = 0, size = 0, pts = 0;
      uint32_t raw = 0, word, flags = 0, x2, x1, tc2, word2;
      uint16_t x3;
      if (ruZuvorReadFrame(t.index, uint32_t(t.track), read, &off, &size, &raw, &word, &flags, &x2, &x1, &tc2, &word2,
                           &x3, &pts) != 0)
        break;
      tc[read] = entryFrames(raw, flags);
    }
    bool usable = read > 0 && tc[0] != 0;
    bool alike = read == 6;
    for (uint32_t k = 1; k < read; ++k) {
      usable = usable && tc[k] >= tc[k - 1] && tc[k] - tc[k - 1] <= 2;
      alike = alike && tc[k] == tc[1];
    }
    if (!usable || alike) {
      m_syncViaTimecode = false;
      ErrOut("STATUS(kvx_ruZuvor): '%s': the sound's timecodes do not qualify; no sync via timecode\n",
             m_indexPath.c_str());
    }
  }

  // Data (captions).
  {
    uint32_t s = 0, r = 0, t = 0;
    char dname[4096] = {};
    m_dataTrack = ruZuvorGetDataTrack(m_ruZuvor, 0, &s, &r, dname, &t);
    if (m_dataTrack >= 0) m_dataFile = sourceFor(resolve(dname, "caption"), 0x10000);
    if (m_dataFile < 0) m_dataTrack = -1;
  }

  uint32_t mediaPairs = 0;
  XJQAUDIO mediaAudio = {};
  if (m_media) {
    uint32_t vc = 0, ac = 0, ic = 0;
    mfChannels(&m_media, &vc, &ac, &ic);
    mfGetFileInfo(&m_media, 1, nullptr, nullptr, &mediaAudio, nullptr);
    for (uint32_t p = 0; p < 16; ++p)
      if (ac & (3u << (2 * p))) mediaPairs = p + 1;
  }
  if (m_videoTrack < 0 && m_pairs.empty()) {
    error("RTIN has no audio ro video channels");
    return kFail;
  }
  m_knownLength = frames;
  XJQVIDEO& v = m_vidInfo;
  if (m_videoTrack < 0) {
    // Sound alone: a clip at 30000/1001 as long as the first pair's
    // samples (whatever the entries count).
    const SoundTrack& t0 = m_sound[size_t(m_pairs[0].left)];
    const uint64_t samples = t0.start.back();
    const uint32_t perFrame = uint32_t(t0.rate / 29.97002997002997 + 1);
    if (!samples || !perFrame) {
      error("RTIN has no audio ro video channels");
      return kFail;
    }
    v.rate = 30000;
    v.scale = 1001;
    m_knownLength = uint32_t(std::min<uint64_t>(samples / perFrame + 1, 0x7FFFFFFF));
    m_sysInfo.totalFrames = m_sysInfo.length = v.length = m_knownLength;
    m_videoMask = 0;
  } else if (uint32_t r = openPictures(frames)) {
    return r;
  }

  // Sound record and holders: pairs of 16-bit, or of 32-bit for deeper samples.
  if (!m_pairs.empty()) {
    const SoundTrack& t0 = m_sound[size_t(m_pairs[0].left)];
    const uint16_t bits = t0.bytes == 2 ? 16 : t0.bytes == 3 ? 24 : 32;
    xjqAudioInitPcm(&m_audInfo, t0.rate, 2, bits);
    m_audInfo.wfx.blockAlign = t0.bytes == 2 ? 4 : 8;
    m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.blockAlign * t0.rate;
    m_audInfo.scale = m_audInfo.sampleSize = m_audInfo.wfx.blockAlign;
    m_audInfo.rate = m_audInfo.wfx.avgBytesPerSec;
    m_audInfo.suggestedBufferSize = m_audInfo.rate / 2;
    m_audInfo.length = m_videoTrack < 0 ? uint32_t(std::min<uint64_t>(t0.start.back(), 0xFFFFFFFFu))
                                        : uint32_t(uint64_t(m_knownLength) * v.scale * t0.rate / v.rate);
    m_audioMask = 0;
    for (size_t p = 0; p < m_pairs.size(); ++p) {
      tagMFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!h) h = m_AllocAStream();
      if (!h) {
        ErrOut("Open(0x%lX)\n", (unsigned long)kNoHolder);
        return kNoHolder;
      }
      h->kind = MFSTREAM_AUDIO;
      h->format.audio = m_audInfo;
      h->lastFrame = h->nextFrame = -1;
      m_audioMask |= 3u << (2 * p);
    }
    m_recalcAudio();
  }
  if (m_media && mediaPairs) {
    m_audInfo = mediaAudio;
    m_audioMask = 0;
    for (uint32_t p = 0; p < mediaPairs; ++p) {
      tagMFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!h) h = m_AllocAStream();
      if (!h) {
        ErrOut("Open(0x%lX)\n", (unsigned long)kNoHolder);
        return kNoHolder;
      }
      h->kind = MFSTREAM_AUDIO;
      h->format.audio = m_audInfo;
      h->lastFrame = h->nextFrame = -1;
      m_audioMask |= 3u << (2 * p);
    }
    m_recalcAudio();
  }
  // The clip is of its recording's file type; a transport stream's
  // pictures stay this reader's (the host's stream reader serves them).
  const uint32_t type = recordingType(m_videoTrack >= 0 ? sourceType : 0);
  v.fileType = m_media ? kFileType : type;
  if (m_streams[0]) m_streams[0]->format.video = v;
  m_audInfo.fileType = type;
  for (size_t p = 0; p < 16; ++p)
    if (tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + p]) h->format.audio.fileType = type;
  XJQSYSTEM& s = m_sysInfo;
  s.ioAlignment = 2048;
  s.framePeriodUs = uint32_t(1000000ull * v.scale / v.rate);
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.fileType = type;
  snprintf(s.typeName, sizeof s.typeName, "RTIN");
  m_fileType = type;
  mfSetMediaInfo(name, this);
  if (setting(kAdvanced, "ShowFilePlugin", 1)) ErrOut("\nkvx_ruzuvor(%s)  ", name);
  return 0;
}

// The file type of the recording an index describes, as its writer named
// it, corrected where writers named it wrongly: XDCAM HD (192) is MPEG-2
// of 720 or 1080 lines with at most 8 channels, else OP1a (172); standard
// definition MPEG-2 in MXF is D-10 (207) only with D-10's frame sizes and
// at most 4 channels, else OP1a. The picture code follows. Without a
// type, this reader's.
uint32_t CMFruZuvor::recordingType(uint32_t type)
{
  if (!type) return kFileType;
  XJQVIDEO& v = m_vidInfo;
  uint32_t code = v.bmi.compression;
  const uint32_t height = uint32_t(std::abs(v.bmi.height));
  uint32_t channels = 0;
  for (const SoundTrack& t : m_sound) channels += t.channels;
  if (type == 192 && !(fccIsMpeg(code) && (height == 720 || height == 1080) && channels <= 8)) type = 172;
  if (height < 625 && fccIsMpeg(code) && type != 3 && type != 164) {
    type = 207;
    if (!fccIsIMX(code)) code = 0x3031446Du;
  }
  if ((type == 110 || type == 172 || type == 207) && fccIsIMX(code) && height <= 625) {
    bool imx = channels <= 4;
    for (uint32_t n = 0; imx && n < 30 && n < m_knownLength; ++n) {
      uint64_t off = 0, size = 0;
      if (!entry(uint32_t(m_videoTrack), n, &off, &size, nullptr, nullptr)) continue;
      imx = size == 125125 || size == 150000 || size == 166833 || size == 200000 || size == 208541 || size == 250000;
    }
    if (!imx) {
      code = 0x7667706Du;
      type = 172;
    }
  }
  if (code != v.bmi.compression) v.bmi.compression = v.fccHandler = code;
  return type;
}

// The first picture's size and timecodes, the picture record and its
// stream. Not 0: the open's failure.
uint32_t CMFruZuvor::openPictures(uint32_t frames)
{
  if (!frames) {
    error("RTIN has video channel, but no length");
    return kFail;
  }
  uint64_t off = 0, size = 0;
  uint32_t tc = 0, flags = 0, tc2 = 0, ub = 0;
  if (!entry(uint32_t(m_videoTrack), 0, &off, &size, &tc, &flags, &tc2, &ub)) {
    warn("Unable to get first video frame from ruzuvor file");
    return kFail;
  }
  uint32_t type = flags & 0xFF;
  if (!type) type = 2;
  if (double(m_vidInfo.rate) / m_vidInfo.scale > 30.5)
    type = type == 2 ? 64 : type == 4 ? 32 : type == 8 ? 16 : type;
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(type);
  m_stampType = m_vidInfo.rate == 50 ? 16 : m_vidInfo.rate == 60 ? 64 : m_vidInfo.rate == 60000 ? 32 : type;
  if (m_hourOffset)
    m_hourFrames = int32_t(double(tcconvDayLastFrame(type) + 1) / 24.0 * m_hourOffset);
  m_startTimecode = entryFrames(tc, flags);
  m_startTC = int32_t(wrap(int64_t(m_startTimecode) + m_hourFrames));
  m_startTC2 = int32_t(wrap(int64_t(entryFrames(tc2, flags)) + m_hourFrames));
  m_userBits = m_userBits2 = ub;
  m_largestVideo = uint32_t(size);

  XJQVIDEO& v = m_vidInfo;
  v.bmi.sizeImage = uint32_t(size);
  v.suggestedBufferSize = std::max<uint32_t>(uint32_t(size), 400000);
  v.bytesPerLine = v.bmi.height ? uint32_t(size) / uint32_t(std::abs(v.bmi.height)) : 0;
  v.fileType = kFileType;
  takeLength(frames);
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = v;
  m_streams[0]->lastFrame = m_streams[0]->nextFrame = -1;
  return 0;
}

uint32_t CMFruZuvor::Close()
{
  m_setClose();
  if (m_media) mfClose(&m_media);
  m_media = nullptr;
  if (m_ruZuvorAudio && m_ruZuvorAudio != m_ruZuvor) ruZuvorClose(m_ruZuvorAudio);
  if (m_ruZuvor) ruZuvorClose(m_ruZuvor);
  m_ruZuvor = m_ruZuvorAudio = nullptr;
  for (Source& s : m_sources) {
    s.cache.SetHandleAndCacheSize(KV_INVALID_HANDLE_VALUE, 0, false);
    if (s.handle != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(s.handle);
    s.handle = KV_INVALID_HANDLE_VALUE;
  }
  m_sources.clear();
  m_sound.clear();
  m_pairs.clear();
  for (tagMFSTREAMHOLDER*& h : m_streams)
    if (h) m_FreeAStream(h), h = nullptr;
  return 0;
}

uint32_t CMFruZuvor::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME* rec, KV_OVERLAPPED*)
{
  // Read-only: the sources belong to the recorder.
  ErrOut("ERROR(kvx_ruZuvor): kvx_ruzuvor::Write refused (0x%08X): a real-time index is played, never written\n",
         0xE802300Eu);
  return rec ? kFail : 0u;
}

uint32_t CMFruZuvor::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }

// The records a caller gives: an uncompressed, top-down picture record of
// 24 or 32 bits with its sizes made consistent, and a video stream for it.
uint32_t CMFruZuvor::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(uint32_t(-1), nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType != -1 ? m_ltcTcType : m_vitcTcType;
  }
  if (!vid) return sys ? 0 : kFail;
  XJQVIDEO v = *vid;
  if (v.bmi.bitCount != 24 && v.bmi.bitCount != 32) v.bmi.bitCount = 24;
  v.bmi.compression = 0;
  v.bmi.size = std::max<uint32_t>(v.bmi.size, 40);
  const uint32_t height = uint32_t(v.bmi.height < 0 ? -int64_t(v.bmi.height) : v.bmi.height);
  v.bytesPerLine = uint32_t((uint64_t(uint32_t(v.bmi.width)) * v.bmi.bitCount + 7) / 8);
  v.bmi.sizeImage = v.bytesPerLine * height;
  v.suggestedBufferSize = v.bytesPerLine * (height + height / 4);
  if (height) v.bmi.height = -int32_t(height);
  m_vidInfo = v;
  tagMFSTREAMHOLDER*& h = m_streams[0];
  if (!h && !(h = m_AllocAStream())) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  h->format.video = m_vidInfo;
  h->kind = MFSTREAM_VIDEO;
  h->nextFrame = 0;
  h->audioPosition = 0;
  m_videoMask |= 1;
  return 0;
}

namespace {

constexpr MfCodecOption kCodecOptions[] = {
    {1, "Frame Rate", "FPS", 2400, 3000, 1},
    {2, "Height", "Pixels", 480, 1536, 1},
    {3, "Width", "Pixels", 720, 2048, 1},
    {4, "Bit Count", "Bits", 24, 32, 1},
    {5, "Field Dominance", "Field", 0, 1, 0},
    {6, "Quality", "Amount", 100, 10000, 0},
    {7, "Data Rate", "KBytes / Sec", 200, 15000, 0},
    {8, "KeyFrame Interval", "Frames", 0, 1, 0},
    {9, "Audio Codec", "FCC", 0, 0, 0},
    {10, "Audio Sample Rate", "Samples / Sec.", 44100, 44100, 0},
    {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
    {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},
    {15, "Codec Description", "Text", 0, 0, 0},
};

// The picture sizes a request snaps to (a height of 1536 only from 2048).
constexpr MfSizeRung kHeights[] = {{486, 486}, {576, 576}, {720, 720}, {1080, 1080}, {1536, 2048}};
constexpr MfSizeRung kWidths[] = {{720, 720}, {1280, 1280}, {1920, 1920}, {2048, 2048}};

}  // namespace

uint32_t CMFruZuvor::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                               uint32_t* code)
{
  if (int32_t(index) < 0 || flag) return kFail;
  if (name) strcpy(name, "RGB Uncompressed");
  if (description) strcpy(description, "24 (32) Bit RGB Uncompressed");
  if (flags) *flags = 0x10000021u;
  if (code) *code = 0;
  return 0;
}

uint32_t CMFruZuvor::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                     uint32_t* maximum, char* name, char* unit, uint32_t* supported)
{
  const MfCodecOption* row = mfAnswerCodecOption(kCodecOptions, option, type, minimum, maximum, name, unit, supported);
  return row && (option <= 4 || option == 15) ? option : kFail;
}

uint32_t CMFruZuvor::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (value == kFail) return GetItem(option);
  XJQBITMAPHEADER& b = m_vidInfo.bmi;
  switch (option) {
  case 2: {
    const uint32_t h = mfSnapToLadder(value, uint32_t(b.height < 0 ? -int64_t(b.height) : b.height), kHeights);
    b.height = b.height < 0 ? -int32_t(h) : int32_t(h);
    return h;
  }
  case 3: return uint32_t(b.width = int32_t(mfSnapToLadder(value, uint32_t(b.width), kWidths)));
  case 4:
    if (b.bitCount != 24 && b.bitCount != 32) b.bitCount = uint16_t(value);
    return b.bitCount;
  default: return kFail;
  }
}

// The clip's video record, as the index reader's codec private data (a
// caller without a size word gets nothing).
uint32_t CMFruZuvor::m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size)
{
  return size ? mfAnswerVideoRecord(m_vidInfo, data, size) : 0;
}

uint32_t CMFruZuvor::GetItem(uint32_t item)
{
  switch (item) {
  case 5: return 1;
  case 9: return 0;
  case 10: return 48000;
  case 11: return 16;
  default: return CAMediaFile::GetItem(item);  // 2, 3 and 4: the picture's height, width and bits
  }
}

uint32_t CMFruZuvor::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

uint32_t CMFruZuvor::SetItem(uint32_t item, uint32_t value) { return SetCodecOption(0, 0, item, value, nullptr); }

uint32_t CMFruZuvor::Length() { return m_vidInfo.length; }

uint32_t CMFruZuvor::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  forbid();
  const uint32_t r = setMode(cmd);
  permit();
  return r;
}

uint32_t CMFruZuvor::setMode(MEDIACMD* cmd)
{
  if (cmd->command == MCMD_GET_ITEM && cmd->item == MCMD_ITEM_METADATA && cmd->value == 4114) {
    if (!(cmd->flags & 0x40000u) && m_ruZuvor) {
      uint32_t frames = 0, writing = 0;
      if (refreshHeader(&frames, &writing)) {
        m_growing = writing ? 1 : 0;
        takeLength(frames);
      }
    }
    cmd->flags = m_growing ? (cmd->flags | 0x10000000u) : (cmd->flags & ~0x10000000u);
    uint32_t length = std::max(m_vidInfo.length, m_sysInfo.totalFrames);
    if (m_growing) length = m_knownLength > 100 ? m_knownLength - 100 : m_knownLength;
    cmd->start = int32_t(length);
    cmd->flags |= 0x140;
    cmd->value = m_growing ? 0x10000000 : 0;
    return uint32_t(cmd->value);
  }
  if (cmd->command == MCMD_GET_ITEM && cmd->item == MCMD_ITEM_METADATA && (cmd->value == 4097 || cmd->value == 4099)) {
    cmd->start = cmd->value == 4097 ? m_startTC : m_startTC2;
    cmd->flags |= 0x140;
    cmd->value = 1;
    return 1;
  }
  if (cmd->command == MCMD_SET_ITEM && cmd->item == 231) return m_pairs.empty() ? CAMediaFile::SetMode(cmd) : 0;
  if (cmd->item == 233 && (cmd->command == MCMD_SET_ITEM || cmd->command == MCMD_GET_ITEM)) {
    // A source replaced (or asked for): audio file (word - 1) or the pictures'.
    int file = m_videoFile;
    if (cmd->start >= 1 && cmd->start <= 33) {
      const size_t n = size_t(cmd->start - 1);
      file = n < m_sound.size() ? m_sound[n].file : -1;
    }
    if (file < 0) return kFail;
    Source& s = m_sources[size_t(file)];
    if (cmd->command == MCMD_GET_ITEM) {
      snprintf(reinterpret_cast<char*>(cmd->data), sizeof cmd->data, "%s", s.path.c_str());
      cmd->flags |= 0x140;
      return 1;
    }
    char given[sizeof cmd->data + 1];
    memcpy(given, cmd->data, sizeof cmd->data);
    given[sizeof cmd->data] = 0;
    const std::string path = confined(m_indexDir, given[0] == '/' ? given : m_indexDir + "/" + given);
    if (path.empty()) {
      ErrOut("WARNING(kvx_ruZuvor): replacement source '%s' is not a file in the index's folder '%s'; refused\n", given,
             m_indexDir.c_str());
      return kFail;
    }
    forbid();
    s.cache.SetHandleAndCacheSize(KV_INVALID_HANDLE_VALUE, s.cacheSize, false);
    if (s.handle != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(s.handle);
    s.handle = KV_INVALID_HANDLE_VALUE;
    s.path = path;
    const bool ok = openSource(s);
    permit();
    return ok ? 1 : kFail;
  }
  if (cmd->command == MCMD_STATUS && m_growing) {
    CAMediaFile::SetMode(cmd);
    cmd->command = 0;
    cmd->flags = 0x550;
    cmd->speed = 3;
    cmd->start = 0;
    cmd->end = int32_t(tcconvDayLastFrame(uint32_t(m_tcType > 0 ? m_tcType : 2)));
    cmd->value = 1;
    return 0;
  }
  return CAMediaFile::SetMode(cmd);
}

// Keeps the stamped timecodes in step with the stored ones: a one-frame
// difference is carried as an offset, a larger one searches the index for
// the entry that holds the expected timecode.
bool CMFruZuvor::syncTimecode(uint32_t frame, uint32_t* entryNumber, uint32_t a, bool haveRecord)
{
  const int64_t day = int64_t(tcconvDayLastFrame(uint32_t(m_tcType > 0 ? m_tcType : 2))) + 1;
  int64_t e = int64_t(m_startTimecode) + frame;
  if (int64_t(a) < int64_t(m_startTimecode) || e >= day) e -= day;
  if (e < 0) e += day;
  m_expected = uint32_t(e);
  if (int64_t(a) == e) {
    m_timecodeOffset = 0;
    return true;
  }
  if (std::llabs(int64_t(a) - e) < 2) {
    m_timecodeOffset = int32_t(e - int64_t(a));
    return true;
  }
  m_timecodeOffset = 0;
  if (!haveRecord || (m_openFileType & 0x4000u)) return true;
  ErrOut("rtVid-search(%d!=%d) ", int32_t(a), int32_t(e));
  int32_t position = 0;
  uint32_t found = 0;
  forbid();
  uint32_t r = ruZuvorFindTimecode(m_ruZuvor, uint32_t(m_videoTrack), *entryNumber, m_searchSkew, a, uint32_t(e),
                                   &position, &found, 1.0);
  permit();
  if (r == RUZUVOR_NOT_FOUND) return false;
  const int64_t moved = int64_t(*entryNumber) + int32_t(r);
  if (moved < 0 || moved >= int64_t(m_knownLength)) return false;
  m_searchSkew = int32_t(moved - int64_t(frame));
  *entryNumber = uint32_t(moved);
  return true;
}

// Keeps a pair's sound in step with its pictures: the first entry a read
// takes should hold the timecode of the picture its first sample belongs
// to; an entry further on (sound the recorder lost) searches the track for
// the one that holds it. `first` is the sample to read from; false when
// no entry holds the timecode (`expected`).
bool CMFruZuvor::soundInStep(Pair& pair, SoundTrack& t, uint32_t frame, bool following, uint64_t* first,
                             uint32_t* expected)
{
  *first = frame;
  if (!following) pair.skew = 0;
  auto it = std::upper_bound(t.start.begin(), t.start.end(), uint64_t(frame));
  if (it == t.start.begin() || it == t.start.end()) return true;
  const int64_t k0 = it - t.start.begin() - 1, last = int64_t(t.start.size()) - 2;
  int64_t k = k0 + pair.skew;
  if (k < 0 || k > last) k = k0, pair.skew = 0;
  *first = t.start[size_t(k)] + (frame - t.start[size_t(k0)]);
  uint64_t off = 0, size = 0, pts = 0;
  uint32_t tc = 0, word, flags = 0, x2, x1, tc2, word2;
  uint16_t x3;
  if (ruZuvorReadFrame(t.index, uint32_t(t.track), uint32_t(k), &off, &size, &tc, &word, &flags, &x2, &x1, &tc2,
                       &word2, &x3, &pts) != 0 ||
      !tc || tc == 0xFFFFFFFFu || !m_vidInfo.rate || !m_vidInfo.scale)
    return true;
  const double fps = double(m_vidInfo.rate) / m_vidInfo.scale, perFrame = t.rate / fps;
  const int64_t day = int64_t(tcconvDayLastFrame(uint32_t(m_tcType > 0 ? m_tcType : 2))) + 1;
  int64_t a = entryFrames(tc, flags), e = int64_t(m_startTimecode) + int64_t(frame / perFrame + 0.1);
  if (a < int64_t(m_startTimecode) || e >= day) e -= day;
  if (e < 0) e += day;
  // Across midnight the nearer way round counts.
  if (std::llabs(a - e) > 2 && day - std::llabs(a - e) < std::llabs(a - e)) (a < e ? a : e) += day;
  *expected = uint32_t(e % day);
  if (a < e || a - e <= 2) return true;
  ErrOut("rtAud-search(%d!=%d) ", int32_t(a), int32_t(e));
  const double ratio = t.rate / double(t.start[size_t(k) + 1] - t.start[size_t(k)]) / fps;
  int32_t position = 0;
  uint32_t found = 0;
  int64_t base = k;
  uint32_t r = ruZuvorFindTimecode(t.index, uint32_t(t.track), uint32_t(k), pair.skew, uint32_t(a), uint32_t(e),
                                   &position, &found, ratio);
  if (r == RUZUVOR_NOT_FOUND && k != k0) {
    base = k0;
    r = ruZuvorFindTimecode(t.index, uint32_t(t.track), uint32_t(k0), 0, uint32_t(a), uint32_t(e), &position, &found,
                            ratio);
  }
  if (r == RUZUVOR_NOT_FOUND) return false;
  const int64_t moved = base + int32_t(r);
  if (moved < 0 || moved > last) return false;
  pair.skew = int32_t(moved - k0);
  *first = t.start[size_t(moved)] + (frame - t.start[size_t(k0)]);
  return true;
}

namespace {

// The caption bytes an entry holds in the host's caption form: a 608 pair
// from a "cdat" box, a caption distribution packet (CDP) from a "ccdp" box
// or behind an ancillary-data header, each moved to byte 4 behind the
// 0x61 0x01 length header; n bytes were read into b. Every
// move stays inside what was read.
void examineCaption(uint8_t* b, uint32_t n, uint32_t* flags, uint32_t* length)
{
  if (n >= 18 && b[16] == 0x43 && b[17] == 0x02) {
    *flags = 0x2000;
    return;
  }
  if (n >= 10 && memcmp(b + 4, "cdat", 4) == 0) {
    *flags = 0x100;
    *length = 2;
    b[0] = b[8];
    b[1] = b[9];
    return;
  }
  if (n >= 11 && memcmp(b + 4, "ccdp", 4) == 0) {
    const uint32_t packet = b[10], moved = std::min<uint32_t>(packet, n - 8);
    memmove(b + 7, b + 8, moved);
    b[4] = 0x61;
    b[5] = 0x01;
    b[6] = uint8_t(packet);
    *flags = (*flags & ~0x100u) | 0x1000u;  // a packet, not a 608 pair
    *length = moved + 7;
    return;
  }
  for (uint32_t j = 0; j + 11 <= n; ++j) {
    if (b[j] != 0x61) continue;
    const uint32_t count = b[j + 2];
    uint32_t moved = 0;
    if (b[j + 3] == 0x96 && b[j + 4] == 0x69) moved = count + 3;
    else if (b[j + 5] == 0x96 && b[j + 6] == 0x69) moved = count;
    else continue;
    moved = std::min(std::min(moved, n - j), n - 4);
    memmove(b + 4, b + j, moved);
    memset(b, 0x80, 4);
    *flags = 0x1000;
    *length = moved + 4;
    return;
  }
}

}  // namespace

uint32_t CMFruZuvor::readCaption(uint32_t frame, DFRAME* rec)
{
  uint64_t off = 0, size = 0;
  uint32_t flags = 0;
  if (m_dataTrack < 0 || !entry(uint32_t(m_dataTrack), frame, &off, &size, nullptr, &flags)) return 0;
  if (!off || !size) return 0;
  // Captions never pass the record's caption area.
  const uint32_t n = uint32_t(std::min<uint64_t>(size, DFRAME_CAPTION_BYTES));
  uint32_t done = 0;
  if (rtinRead(m_dataFile, int64_t(off), rec->caption, n, &done) != 0 && done == 0) {
    rec->captionFlags = rec->captionLength = 0;
    return 0;
  }
  rec->captionFlags = flags & 0x00FFFF00u ? (flags & 0x00FFFF00u) : 0x100;
  rec->captionLength = done;
  if (size >= 10) examineCaption(rec->caption, done, &rec->captionFlags, &rec->captionLength);
  return 0;
}

uint32_t CMFruZuvor::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED*)
{
  if (!m_ruZuvor) return kFail;
  // The host may ask for the growth state (SetMode) from another thread:
  // lengths and sound tables change only under the object's lock.
  forbid();
  uint32_t r = 0;
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO: r = readVideo(frame, count ? count : 1, type, rec); break;
  case MF_READ_AUDIO: r = readSound(frame, count, channelMask, type, rec); break;
  default: break;
  }
  permit();
  return r;
}

uint32_t CMFruZuvor::readVideo(uint32_t frame, uint32_t count, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* h = m_streams[0];
  if (!h || m_videoTrack < 0) return kNoVideo;
  if (frame == MF_FRAME_CONTINUE) frame = h->nextFrame >= 0 ? uint32_t(h->nextFrame) : 0;
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  // Growth: near the known end (and on every 100th frame) the header is
  // read again; a frame not listed yet is waited for a little (320 ms).
  if (m_growing && (uint64_t(frame) + 30 >= m_knownLength || frame % 100 == 0)) {
    for (int round = 0; round < 20; ++round) {
      uint32_t frames = 0, writing = 0;
      if (refreshHeader(&frames, &writing)) {
        m_growing = writing ? 1 : 0;
        takeLength(frames);
      }
      if (frame < m_knownLength || !m_growing) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
  if (frame >= m_knownLength) {
    // A size asked past the end is none (never an error code taken for a size).
    if (!rec) return 0;
    return m_growing ? kNotYet : kPastEnd;
  }
  uint32_t n = frame;
  if (m_syncViaTimecode && int64_t(frame) + m_searchSkew >= 0 && int64_t(frame) + m_searchSkew < int64_t(m_knownLength))
    n = uint32_t(int64_t(frame) + m_searchSkew);
  else
    m_searchSkew = 0;
  uint64_t off = 0, size = 0;
  uint32_t tc = 0, flags = 0, tc2 = 0, ub = 0;
  if (!entry(uint32_t(m_videoTrack), n, &off, &size, &tc, &flags, &tc2, &ub)) {
    if (n != frame && entry(uint32_t(m_videoTrack), frame, &off, &size, &tc, &flags, &tc2, &ub)) {
      n = frame;
      m_searchSkew = 0;
    } else if (m_growing) {
      // Counted in the header but its entry not yet on the disk.
      return rec ? kNotYet : 0u;
    } else {
      ErrOut("CMFruZuvor::Read - Find Index not found %d 0x%08X\n", int32_t(frame), kFail);
      return rec ? kFail : 0u;
    }
  }
  bool missing = false;
  if (m_syncViaTimecode && tc && m_startTimecode) {
    const uint32_t before = n;
    missing = !syncTimecode(frame, &n, entryFrames(tc, flags), rec != nullptr);
    if (n != before && !entry(uint32_t(m_videoTrack), n, &off, &size, &tc, &flags, &tc2, &ub)) return kFail;
  }
  if (size > kLargestFrame) {
    // A cut or foreign index: no buffer is sized after it.
    ErrOut("ERROR(kvx_ruZuvor): entry %u of '%s' gives a frame of %llu bytes; the index is damaged\n", n,
           m_indexPath.c_str(), (unsigned long long)size);
    return rec ? kFail : 0u;
  }
  m_largestVideo = std::max(m_largestVideo, uint32_t(size));
  if (!rec) return std::max<uint32_t>(m_largestVideo, 400000);
  if (missing && !reference) {
    // No entry holds the expected timecode: a blank frame stamped with it.
    const uint32_t blank = std::min(kBlankBytes, rec->capacity);
    if (rec->data) memset(rec->data, 0, blank);
    rec->length = blank;
    rec->flags = (rec->flags & ~kPictureBits) | DFRAME_F_VALID | kEmpty;
    rec->positionFlags |= 0x80;
    rec->frameNumber = int32_t(frame);
    rec->tc1 = rec->tc2 = wrap(int64_t(m_expected) + m_timecodeOffset + m_hourFrames);
    h->nextFrame = int64_t(frame) + count;
    return 0;
  }
  rec->flags &= ~(kEmpty | 0x8000u);
  rec->positionFlags &= ~0x80u;
  rec->positionFlags = frame == 0 ? 2u : (frame + 1 >= m_knownLength && !m_growing ? 4u : 0u);
  // Timecode steps are checked only between frames read one after another.
  const bool following = h->lastFrame >= 0 && int64_t(frame) == h->lastFrame + 1;
  h->lastFrame = frame;
  const uint32_t stamp = entryFrames(tc, flags);
  rec->tc1 = wrap(int64_t(stamp) + m_timecodeOffset + m_hourFrames);
  rec->tc2 = wrap(int64_t(tc2 && tc2 != 0xFFFFFFFFu ? entryFrames(tc2, flags) : stamp) + m_timecodeOffset + m_hourFrames);
  rec->ub1 = rec->ub2 = ub;
  if (m_syncViaTimecode) {
    // Steps counted round the day: midnight is no jump back.
    const uint32_t step = m_lastTimecode == -1 || !following ? 1u : wrap(int64_t(rec->tc1) - m_lastTimecode);
    if (step == 0)
      ErrOut("\nRTINTcAudReadDUPL(%d-%d (TC=%08X) %d) ", int32_t(n), int32_t(rec->tc1), tc, m_timecodeOffset);
    else if (step > 1)
      ErrOut("\nRTINTcAudReadSKIP(%d-%d (TC=%08X) %d) ", int32_t(n), int32_t(rec->tc1), tc, m_timecodeOffset);
    m_lastTimecode = int32_t(rec->tc1);
  }
  uint32_t picture = flags & kPictureBits;
  if (!picture) picture = DFRAME_F_VALID;
  const std::string& path = m_sources[size_t(m_videoFile)].path;
  if (reference) {
    if (rec->version != DFRAME_VERSION) return kBadRecord;
    rec->framesLeft = int32_t(m_vidInfo.length - frame);
    rec->position = int64_t(off);
    rec->refSize = uint32_t(size);
    rec->flags = (flags & 0xB0000001u) | picture | 1u | (m_growing ? 4u : 0u) | (size ? 0u : kEmpty);
    rec->frameNumber = int32_t(frame);
    if (!dframeSetRefName(rec, path.c_str())) {
      ErrOut("WARNING(kvx_ruZuvor): file name <%s> does not fit a reference answer (%u bytes)\n", path.c_str(),
             unsigned(DFRAME_REF_NAME_BYTES - 1));
      return kFail;
    }
    return 0;
  }
  if (m_media) {
    // The host's reader of the stream delivers the picture.
    const uint32_t r = mfReadFrame(&m_media, frame, count, 1, type, rec, nullptr);
    if (!rec->length) rec->flags |= kEmpty;
    if (r == 0) h->nextFrame = int64_t(frame) + count;
    return r;
  }
  readCaption(n, rec);
  rec->flags = (rec->flags & ~(kPictureBits | 0x00020000u | kEmpty)) | picture | 0x20000u;
  rec->frameNumber = int32_t(frame);
  rec->position = 0;
  h->nextFrame = int64_t(frame) + count;
  if (!off && !size) {
    // A frame the recorder left out: a blank frame at its timecode.
    const uint32_t blank = std::min(kBlankBytes, rec->capacity);
    if (rec->data) memset(rec->data, 0, blank);
    rec->length = blank;
    rec->flags |= kEmpty;
    rec->positionFlags |= 0x80;
    return 0;
  }
  if (!rec->data) return kFail;
  uint32_t want = uint32_t(size);
  if (want > rec->capacity) {
    error("Video buffer not large enough to contain frame");
    want = rec->capacity;
  }
  uint32_t done = 0;
  const uint32_t r = rtinRead(m_videoFile, int64_t(off), rec->data, want, &done);
  if (r) {
    warn("Unable to read video frame");
    rec->length = 0;
    return r;
  }
  h->lastSize = done;
  rec->length = done;
  if (!done) rec->flags |= kEmpty;
  return 0;
}

// `samples` sample frames of a track from sample `first` on, as stored.
bool CMFruZuvor::gather(SoundTrack& t, uint64_t first, uint32_t samples, std::vector<uint8_t>& out)
{
  if (t.codec) return decodeInto(t, first, samples, out);
  const uint32_t frameBytes = t.channels * t.bytes;
  out.assign(size_t(samples) * frameBytes, 0);
  if (t.start.size() < 2) return samples == 0;
  auto it = std::upper_bound(t.start.begin(), t.start.end(), first);
  if (it == t.start.begin()) return false;
  uint32_t k = uint32_t(it - t.start.begin() - 1);
  uint64_t at = first;
  uint32_t filled = 0;
  while (filled < samples && k + 1 < t.start.size()) {
    uint64_t off = 0, size = 0, pts = 0;
    uint32_t a, b, c, d, e1, fl = 0, g;
    uint16_t hh;
    forbid();
    const bool ok =
        ruZuvorReadFrame(t.index, uint32_t(t.track), k, &off, &size, &a, &b, &fl, &c, &d, &e1, &g, &hh, &pts) == 0;
    permit();
    if (!ok) return false;
    const uint64_t skip = at - t.start[k];
    const uint64_t have = t.start[k + 1] - at;
    const uint32_t n = uint32_t(std::min<uint64_t>(have, samples - filled));
    uint32_t done = 0;
    if (n && rtinRead(t.file, int64_t(off + skip * frameBytes), out.data() + size_t(filled) * frameBytes,
                      n * frameBytes, &done) != 0)
      return false;
    // The byte order of the entries that give samples: an entry of no
    // samples (as past the end of a track) may not carry the flag.
    if (n) t.bigEndian = (fl & kBigEndian) != 0;
    filled += n;
    at += n;
    ++k;
  }
  out.resize(size_t(filled) * frameBytes);
  return true;
}

uint32_t CMFruZuvor::readSound(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (m_media) {
    const uint32_t r = mfReadFrame(&m_media, frame, count, channelMask, type, rec, nullptr);
    if (rec && !rec->length) rec->flags |= kEmpty;
    return r;
  }
  uint32_t rest = 0;
  const uint32_t channel = findChannel(channelMask, &rest, 0);
  const size_t p = channel / 2;
  if (p >= m_pairs.size()) return rec ? kFail : 0u;
  Pair& pair = m_pairs[p];
  SoundTrack& left = m_sound[size_t(pair.left)];
  tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + p];
  if (frame == MF_FRAME_CONTINUE) frame = h && h->nextFrame >= 0 ? uint32_t(h->nextFrame) : 0;
  const uint32_t outBytes = left.bytes == 2 ? 2 : 4;
  const uint32_t block = outBytes * 2;
  if (!rec) return std::max<uint32_t>(count, 1) * block;
  if (m_growing) {
    uint32_t frames = 0, writing = 0;
    if (left.start.back() < uint64_t(frame) + count && refreshHeader(&frames, &writing)) {
      m_growing = writing ? 1 : 0;
      takeLength(frames);
    }
  }
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kBadRecord;
    // A compressed track answers the unit that holds the sample.
    auto it = std::upper_bound(left.start.begin(), left.start.end(), uint64_t(frame) + left.priming);
    if (it == left.start.begin() || it == left.start.end()) {
      rec->framesLeft = 0;
      rec->refSize = 0;
      return kBadRecord;
    }
    const uint32_t k = uint32_t(it - left.start.begin() - 1);
    uint64_t off = 0, size = 0, pts = 0;
    uint32_t a, b, c, d, e1, fl, g;
    uint16_t hh;
    forbid();
    const bool ok =
        ruZuvorReadFrame(left.index, uint32_t(left.track), k, &off, &size, &a, &b, &fl, &c, &d, &e1, &g, &hh, &pts) == 0;
    permit();
    if (!ok) return kFail;
    rec->framesLeft = int32_t(left.start.back() - frame);
    rec->position = int64_t(off);
    rec->refSize = uint32_t(size);
    rec->flags = DFRAME_F_AUDIO_REF(left.channels) |
                 (left.bytes == 2 ? 0x100000u : left.bytes == 3 ? 0x400000u : 0x1000000u);
    rec->frameNumber = int32_t(frame);
    return dframeSetRefName(rec, m_sources[size_t(left.file)].path.c_str()) ? 0 : kFail;
  }
  if (!rec->data) return kFail;
  const uint32_t fit = rec->capacity / block;
  const uint32_t samples = std::min(count, fit);
  if (frame >= left.start.back()) {
    if (m_growing) return kNotYet;
    return kPastEnd;
  }
  // The pair's sound in step with the pictures by the entries' timecodes.
  uint64_t first = frame;
  uint32_t expected = 0;
  const bool following = h && h->nextFrame >= 0 && int64_t(frame) == h->nextFrame;
  if (m_syncViaTimecode && m_startTimecode && !soundInStep(pair, left, frame, following, &first, &expected)) {
    // No entry holds the timecode: silence stamped with it.
    rec->length = samples * block;
    memset(rec->data, 0, rec->length);
    rec->frameNumber = int32_t(frame);
    rec->tc1 = rec->tc2 = wrap(int64_t(expected) + m_timecodeOffset + m_hourFrames);
    rec->flags |= kEmpty;
    if (h) h->nextFrame = int64_t(frame) + samples;
    return 0;
  }
  std::vector<uint8_t>& work = m_work;
  if (!gather(left, first, samples, work)) {
    ErrOut("\nBad find audio from ruzuvor, frame=%d", int32_t(frame));
    return kFail;
  }
  const uint32_t bytes = left.bytes;
  const int be = left.bigEndian ? 1 : 0;
  uint32_t got = uint32_t(work.size() / (left.channels * bytes));
  if (pair.right == -1) {
    if (bytes == 2) ExtractStereoPair16(rec->data, work.data(), got, left.channels, pair.first, be);
    else if (bytes == 3) ExtractStereoPair24(rec->data, work.data(), got, left.channels, pair.first, be);
    else ExtractStereoPair32(rec->data, work.data(), got, left.channels, pair.first, be);
  } else {
    // Two mono tracks; without a right one the left is repeated.
    std::vector<uint8_t> right;
    const uint8_t* r = nullptr;
    if (pair.right >= 0) {
      SoundTrack& rt = m_sound[size_t(pair.right)];
      if (!gather(rt, first, got, right)) warn("Unable to read audio frame - mono right");
      else got = std::min<uint32_t>(got, uint32_t(right.size() / bytes)), r = right.data();
    }
    if (bytes == 2) AudioInterleaveDualMono2Stereo16(rec->data, work.data(), r, got, be);
    else if (bytes == 3) KVAudioConvertAES324DualMonoto32(rec->data, work.data(), r, got, be);
    else AudioInterleaveDualMono2Stereo32(rec->data, work.data(), r, got, be);
  }
  rec->length = got * block;
  rec->frameNumber = int32_t(frame);
  rec->framesLeft = int32_t(got);
  rec->flags = (rec->flags | 0x10000u) & ~kEmpty;
  if (!got) rec->flags |= kEmpty;
  if (h) {
    h->lastFrame = frame;
    h->lastSize = got;
    h->nextFrame = int64_t(frame) + got;
  }
  return 0;
}

uint32_t CMFruZuvor::FindKeyFrame(uint32_t channelMask, uint32_t, uint32_t frame, uint32_t mode)
{
  if (!(channelMask & 1) || m_videoTrack < 0) return frame;
  const bool back = mode == 2 || frame >= m_knownLength;
  int64_t f = std::min<int64_t>(frame, int64_t(m_knownLength) - 1);
  for (int probe = 0; probe < 120 && f >= 0 && f < int64_t(m_knownLength); ++probe, f += back ? -1 : 1) {
    uint64_t off = 0, size = 0;
    uint32_t flags = 0;
    if (!entry(uint32_t(m_videoTrack), uint32_t(f), &off, &size, nullptr, &flags)) break;
    if (size && ((flags & DFRAME_F_VALID) || !(flags & kPictureBits))) return uint32_t(f);
  }
  return frame;
}
