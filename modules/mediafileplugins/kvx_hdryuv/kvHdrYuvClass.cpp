#include "kvHdrYuvClass.h"

#include "captureheaders.h"
#include "xjqimageinfo.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>

#include "kvcfg.h"
#include "kvos.h"
#include "kvpool.h"
#include "hdrcodecs.h"
#include "pixconv_planar.h"

using namespace rawframe;

namespace {

const Traits kTraits = {
    "kvx_HdrYuv",                          // tag
    "Corvane HDR Raw",                     // type name
    106,                                   // type code
    CodecList::One,
    CodecVariant::Y,
    PositionFlags::Assigning,
    OverlappedVariant::None,
    nullptr,
    "kvx_HdrYuv::Write",
    "kvx_HdrYuv::Write",
    "Problem opening YUV file for write",
    "Error writing khdr file",
    false,
    false,
    false,
};

constexpr uint32_t kFcc012v = 0x76323130u;  // v210 words
constexpr uint32_t kFccI420 = 0x30323449u;
constexpr uint32_t kFccYuy2 = 0x32595559u;
constexpr uint32_t kFccArby = 0x79627241u;  // 'Arby': 10-bit 4:2:2 without padding bits
constexpr uint32_t kFccHdcamSr = 0x48445352u;  // HDCAM SR frame groups
// The host's type of a WAV file (the audio plug-in's).
constexpr uint32_t kWavFileType = 107;
// Largest picture side taken from a descriptor.
constexpr int32_t kMaxSide = 32768;

// The extension of a name: from the last '.' among its last 16 characters.
std::string extensionOf(const char* name)
{
  const size_t n = strlen(name);
  const char* from = name + (n > 16 ? n - 16 : 0);
  const char* dot = strrchr(from, '.');
  return dot ? std::string(dot) : std::string();
}

bool startsNoCase(const std::string& s, const char* prefix) { return !strncasecmp(s.c_str(), prefix, strlen(prefix)); }

bool isDescriptorName(const std::string& ext) { return !strcasecmp(ext.c_str(), ".khdr") || startsNoCase(ext, ".hdr"); }

bool exists(const std::string& p) { return !p.empty() && kvOSFileExists(p.c_str()); }

// The name without its extension.
std::string stem(const char* name)
{
  const std::string ext = extensionOf(name);
  return std::string(name, strlen(name) - ext.size());
}

bool readable(const char* path)
{
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  unsigned char head[512];
  const size_t got = fread(head, 1, sizeof head, f);
  fclose(f);
  // A Radiance picture (".hdr" too) starts "#?".
  return got > 0 && !(got >= 2 && head[0] == '#' && head[1] == '?');
}

// 16-bit samples of 4:2:2 planes into v210 words, `bits` significant bits
// (10 to 16), byte-swapped first when `big`: the layouts the banded read
// below does not take.
void planar422ToV210(const uint8_t* in, uint8_t* out, uint32_t w, uint32_t h, uint32_t bits, bool big, bool vu)
{
  const uint32_t cw = (w + 1) / 2;
  const uint16_t* y = reinterpret_cast<const uint16_t*>(in);
  const uint16_t* u = y + size_t(w) * h;
  const uint16_t* v = u + size_t(cw) * h;
  if (vu) std::swap(u, v);
  // The samples brought to 10 bits first.
  std::vector<uint16_t> ten(size_t(w) * h + 2 * size_t(cw) * h);
  const uint16_t* planes[3] = {y, u, v};
  const size_t sizes[3] = {size_t(w) * h, size_t(cw) * h, size_t(cw) * h};
  size_t at = 0;
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < sizes[p]; ++i) {
      uint16_t s;
      memcpy(&s, planes[p] + i, 2);
      if (big) s = uint16_t(s >> 8 | s << 8);
      ten[at++] = uint16_t(bits > 10 ? s >> (bits - 10) : s << (10 - bits));
    }
  cycbcr_yuv422p10_to_012v(out, ten.data(), ten.data() + sizes[0], ten.data() + sizes[0] + sizes[1], w, h,
                           pc012vPitch(w), int32_t(w * 2), int32_t(cw * 2));
}

constexpr uint32_t kFcc422P = 0x50323234u;  // 8-bit 4:2:2 planes Y, Cb, Cr
constexpr uint32_t kFccP422 = 0x32323450u;  // Y, Cr, Cb

bool isPlanar422(uint32_t code) { return code == kFcc422P || code == kFccP422; }

// 8-bit 4:2:2 planes (Y, then the two chroma planes in the order `crFirst`
// says) to and from the host's interleaved Cb Y Cr Y; one pass each way.
void planesToUyvy(const uint8_t* in, uint8_t* out, uint32_t w, uint32_t h, bool crFirst)
{
  const size_t cw = w / 2;
  const uint8_t* y = in;
  const uint8_t* cb = in + size_t(w) * h;
  const uint8_t* cr = cb + cw * h;
  if (crFirst) std::swap(cb, cr);
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* yr = y + size_t(r) * w;
    const uint8_t* br = cb + size_t(r) * cw;
    const uint8_t* rr = cr + size_t(r) * cw;
    uint8_t* o = out + size_t(r) * w * 2;
    for (size_t i = 0; i < cw; ++i, o += 4) o[0] = br[i], o[1] = yr[2 * i], o[2] = rr[i], o[3] = yr[2 * i + 1];
  }
}

void uyvyToPlanes(const uint8_t* in, uint8_t* out, uint32_t w, uint32_t h, bool crFirst)
{
  const size_t cw = w / 2;
  uint8_t* y = out;
  uint8_t* cb = out + size_t(w) * h;
  uint8_t* cr = cb + cw * h;
  if (crFirst) std::swap(cb, cr);
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* yr = y + size_t(r) * w;
    uint8_t* br = cb + size_t(r) * cw;
    uint8_t* rr = cr + size_t(r) * cw;
    const uint8_t* p = in + size_t(r) * w * 2;
    for (size_t i = 0; i < cw; ++i, p += 4) br[i] = p[0], yr[2 * i] = p[1], rr[i] = p[2], yr[2 * i + 1] = p[3];
  }
}

// 16-bit words of 4:2:0 or 4:4:4 planes (`bits` significant, byte-swapped
// first when `big`, Cr plane first when `vu`) into v210: the chroma brought
// to 4:2:2 first (a 4:2:0 chroma line serves two picture lines, 4:4:4 keeps
// every second sample), each sample cut to 10 bits.
void planarToV210(const uint8_t* in, uint8_t* out, uint32_t w, uint32_t h, uint32_t bits, bool big, bool vu,
                  bool quarter)
{
  const uint32_t cw = quarter ? (w + 1) / 2 : w, ch = quarter ? (h + 1) / 2 : h;
  const uint32_t ow = (w + 1) / 2;
  const size_t luma = size_t(w) * h, chroma = size_t(cw) * ch;
  std::vector<uint16_t> ten(luma + 2 * size_t(ow) * h);
  const auto sample = [&](size_t index) {
    uint16_t s;
    memcpy(&s, in + index * 2, 2);
    if (big) s = uint16_t(s >> 8 | s << 8);
    return uint16_t(bits > 10 ? s >> (bits - 10) : s << (10 - bits));
  };
  for (size_t i = 0; i < luma; ++i) ten[i] = sample(i);
  size_t first = luma, second = luma + chroma;
  if (vu) std::swap(first, second);
  uint16_t* u = ten.data() + luma;
  uint16_t* v = u + size_t(ow) * h;
  for (uint32_t y = 0; y < h; ++y) {
    const size_t line = size_t(quarter ? y / 2 : y) * cw;
    for (uint32_t x = 0; x < ow; ++x) {
      const size_t at = line + (quarter ? x : std::min<size_t>(2 * size_t(x), cw - 1));
      u[size_t(y) * ow + x] = sample(first + at);
      v[size_t(y) * ow + x] = sample(second + at);
    }
  }
  cycbcr_yuv422p10_to_012v(out, ten.data(), u, v, w, h, pc012vPitch(w), int32_t(w * 2), int32_t(ow * 2));
}

} // namespace

CMFHdrYuv::CMFHdrYuv(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  // An unopened object describes 8-bit 4:2:2 NTSC.
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.bitCount = 16;
  v.bmi.compression = kFcc2vuy;
  v.fccHandler = kFcc2vuy;
  v.bmi.sizeImage = 691200;
  v.scale = 1001;
  v.rate = 30000;
  v.suggestedBufferSize = 864000;
  v.bytesPerLine = 1440;
  v.frame = XJQRECT{0, 0, 720, 480};
  DeriveSystemInfo(0);
}

CMFHdrYuv::~CMFHdrYuv() { Close(); }

void CMFHdrYuv::FreeBuffers()
{
  {
    std::lock_guard<std::mutex> l(m_groupLock);
    if (m_hdcamsr) hdcamsrDelete(m_hdcamsr);
    m_hdcamsr = nullptr;
    m_groupIndex = -1;
    std::vector<uint8_t>().swap(m_group);
  }
  {
    std::lock_guard<std::mutex> l(m_spareLock);
    m_spareFrames.clear();
  }
  CMFRawFrame::FreeBuffers();
}

std::vector<uint8_t> CMFHdrYuv::takeFrameBuffer()
{
  {
    std::lock_guard<std::mutex> l(m_spareLock);
    while (!m_spareFrames.empty()) {
      std::vector<uint8_t> b = std::move(m_spareFrames.back());
      m_spareFrames.pop_back();
      if (b.size() == m_storedBytes) return b;
    }
  }
  std::vector<uint8_t> b;
  try {
    b.resize(m_storedBytes);
  } catch (const std::bad_alloc&) {
    b.clear();
  }
  return b;
}

void CMFHdrYuv::giveFrameBuffer(std::vector<uint8_t>&& buffer)
{
  // As many as threads read side by side; more would only hold memory.
  constexpr size_t kKept = 4;
  std::lock_guard<std::mutex> l(m_spareLock);
  if (m_spareFrames.size() < kKept && buffer.size() == m_storedBytes) m_spareFrames.push_back(std::move(buffer));
}

std::string CMFHdrYuv::LocateHdrDescriptor(const char* name)
{
  const std::string ext = extensionOf(name);
  if (isDescriptorName(ext) && exists(name)) return name;
  const std::string base = stem(name);
  std::vector<std::string> tries = {base + ".khdr", base + ".hdr"};
  // Either eye of a stereo pair ("clip_l.yuv") shares "clip.khdr".
  const std::string whole = name;
  if (whole.find("_l.") != std::string::npos || whole.find("_r.") != std::string::npos)
    if (base.size() > 2) tries.push_back(base.substr(0, base.size() - 2) + ".khdr");
  const size_t slash = whole.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
  for (const char* d : {"Default.khdr", "Default.hdr", "default.khdr", "default.hdr", "DEFAULT.khdr", "DEFAULT.HDR"})
    tries.push_back(folder + d);
  for (const std::string& t : tries)
    if (exists(t)) return t;
  return {};
}

uint32_t CMFHdrYuv::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return 0;
  const std::string ext = extensionOf(path);
  if (isDescriptorName(ext) && !(flags & 0x40000000u)) return readable(path) ? 0 : kFail;
  // Capture files describe themselves.
  if (!strcasecmp(ext.c_str(), ".vcap") || !strcasecmp(ext.c_str(), ".omv")) return (flags & 0x40000000u) ? kFail : 0;
  static const char* const kExts[] = {".yuv", ".420", ".422", ".raw", ".rgb", ".bgr", ".arg", ".abg", ".ful", ".bgg",
                                      ".grb", ".gbr", ".dvh", ".dv5", ".avc", ".dnx", ".rgg", ".cfd", ".c3d", ".v21", ".bin"};
  bool listed = ext.empty();
  for (const char* e : kExts) listed = listed || startsNoCase(ext, e);
  if (!listed) return kFail;
  // A new picture file of a layout written here (other raw names are left
  // to the plug-ins that write them): its descriptor is written beside it
  // at the close.
  if (flags & 0x40000000u) {
    for (const char* e : {".yuv", ".v210", ".420", ".422"})
      if (!strcasecmp(ext.c_str(), e)) return 0;
    return kFail;
  }
  if (!LocateHdrDescriptor(path).empty()) return 0;
  if (startsNoCase(ext, ".raw") && looksLikeCameraRaw(path)) return 0;
  // Without a descriptor the name must say what the frames are; the probe
  // writes nothing (the open does).
  hdr::Inferred inferred;
  return hdr::InferHdrDescriptor(path, &inferred) ? 0 : kFail;
}

namespace {

// A Magic Lantern recording's files: "name.RAW", then "name.R00" to
// "name.R99" (the name's last two characters replaced) while they exist.
std::vector<std::string> magicLanternChunks(const char* path)
{
  std::vector<std::string> chunks{path};
  const std::string base(path);
  if (base.size() < 2) return chunks;
  for (int k = 0; k < 100; ++k) {
    char digits[12];
    snprintf(digits, sizeof digits, "%02d", k);
    std::string chunk = base.substr(0, base.size() - 2) + digits;
    if (!kvOSFileExists(chunk.c_str())) break;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

constexpr uint32_t kMlFooterBytes = capture::kMagicLanternFooterBytes;

bool hasMagicLanternFooter(const std::string& path)
{
  KVHANDLE f = kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == KV_INVALID_HANDLE_VALUE) return false;
  const int64_t size = kvOSGetFileSizeEx(f, nullptr);
  uint8_t b[4] = {};
  uint32_t done = 0;
  const bool yes = size >= kMlFooterBytes && kvOSSeek(f, size - kMlFooterBytes) >= 0 &&
                   kvOSReadFile(f, b, 4, &done, nullptr) && done == 4 && capture::IsMagicLanternFooter(b);
  kvOSCloseFile(f);
  return yes;
}

} // namespace

bool CMFHdrYuv::looksLikeCameraRaw(const char* path)
{
  KVHANDLE f = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == KV_INVALID_HANDLE_VALUE) return false;
  const int64_t size = kvOSGetFileSizeEx(f, nullptr);
  uint8_t b[20] = {};
  uint32_t done = 0;
  bool yes = false;
  // A Magic Lantern footer (at the end of its last file), or an IO
  // Industries header of a sensor's size.
  yes = hasMagicLanternFooter(magicLanternChunks(path).back());
  if (!yes && size >= 20 && kvOSSeek(f, 0) >= 0 && kvOSReadFile(f, b, 20, &done, nullptr) && done == 20) {
    const auto word = [&](size_t at) {
      return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    yes = word(0) <= 8200 && word(4) <= 8200 && word(8) <= 16;
  }
  kvOSCloseFile(f);
  return yes;
}

uint32_t CMFHdrYuv::inferDescriptor(const char* name)
{
  hdr::Inferred inferred;
  if (hdr::AutoCreateHdrDescriptor(name, &inferred) == 0) {
    m_hdrPath = inferred.descriptor;
    return applyDescriptor(m_hdrPath);
  }
  if (inferred.descriptor.empty()) {
    errorf("%s: no descriptor beside it, and its name does not say what its frames are", name);
    return kFail;
  }
  // The folder takes no descriptor (read-only): the inferred one is read
  // from a scratch copy, and the folder stays as it was.
  char scratch[] = "/tmp/kvx_hdryuv_XXXXXX";
  const int fd = mkstemp(scratch);
  if (fd < 0) return kFail;
  close(fd);
  char video[hdr::kPathMax];
  snprintf(video, sizeof video, "%s", name);
  inferred.layout.videoPath = video;
  const int w = hdr::WriteHdrDescriptor(scratch, &inferred.sys, &inferred.vid, &inferred.aud, &inferred.tc,
                                        inferred.layout, 0);
  const uint32_t r = w == 0 ? applyDescriptor(scratch) : kFail;
  unlink(scratch);
  if (r == 0)
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_HdrYuv): %s\n",
              "the folder takes no descriptor: opened from the one its name gives, kept in memory");
  m_hdrPath.clear();
  return r;
}

uint32_t CMFHdrYuv::applyDescriptor(const std::string& descriptor)
{
  char video[hdr::kPathMax] = {}, audio[hdr::kPathMax] = {};
  m_layout = hdr::Layout{};
  m_layout.videoPath = video;
  m_layout.audioPath = audio;
  XJQSYSTEM sys = m_sysInfo;
  XJQVIDEO vid = m_vidInfo;
  XJQAUDIO aud = m_audInfo;
  sys.length = sys.totalFrames = 0;
  const int r = hdr::ParseHdrDescriptor(descriptor.c_str(), &sys, &vid, &aud, &m_tc, &m_layout);
  m_layout.videoPath = m_layout.audioPath = nullptr;
  if (r != 0) {
    errorf("%s: no known colour format or no image size", descriptor.c_str());
    return kFail;
  }
  const int32_t w = vid.bmi.width, h = std::abs(vid.bmi.height);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int32_t(vid.bmi.sizeImage) <= 0 ||
      m_layout.headerOffset < 0 || m_layout.videoOffset < 0) {
    errorf("%s: a picture of %dx%d, %d bytes at offset %d+%d cannot be read", descriptor.c_str(), w, vid.bmi.height,
           int32_t(vid.bmi.sizeImage), m_layout.headerOffset, m_layout.videoOffset);
    return kFail;
  }
  if (!vid.rate || !vid.scale) vid.rate = 30000, vid.scale = 1001;
  m_videoPath = video;
  m_audioPath = audio;
  m_storedCode = vid.bmi.compression;
  m_storedBits = vid.bmi.bitCount;
  m_storedBytes = vid.bmi.sizeImage;
  m_convert = Convert::None;
  m_unitFrames = 1;
  switch (m_storedCode) {
  case 0x45343232u: case 0x45563232u: case 0x32323445u: case 0x32325645u:  // 10-14 bit planar 4:2:2
  case 0x46343232u: case 0x46563232u: case 0x32323446u: case 0x32325646u:  // 16 bit
    // Presented as v210. The planes of an odd width hold more than w*h*4
    // bytes and would be read past the frame.
    if (w % 2) {
      errorf("%s: 4:2:2 planes of an odd width (%d) are not read", descriptor.c_str(), w);
      return kFail;
    }
    m_storedBytes = uint32_t(w) * uint32_t(h) * 4;
    vid.bmi.compression = vid.fccHandler = kFcc012v;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = pc012vPitch(uint32_t(w));
    vid.bmi.sizeImage = vid.bytesPerLine * uint32_t(h);
    m_convert = Convert::Planar422ToV210;
    break;
  case 0x30323446u: case 0x46343230u: case 0x30325646u: case 0x46563230u:  // 4:2:0, 16-bit words
  case 0x45343434u: case 0x45563434u: case 0x34343445u: case 0x34345645u: {  // 4:4:4
    const bool quarter = m_storedCode == 0x30323446u || m_storedCode == 0x46343230u || m_storedCode == 0x30325646u ||
                         m_storedCode == 0x46563230u;
    if (vid.bmi.bitCount < 10 || vid.bmi.bitCount > 16) {
      errorf("%s: planes of %u bits a sample are not read", descriptor.c_str(), unsigned(vid.bmi.bitCount));
      return kFail;
    }
    const uint64_t luma = uint64_t(w) * uint64_t(h);
    const uint64_t chroma = quarter ? uint64_t((w + 1) / 2) * uint64_t((h + 1) / 2) : luma;
    m_storedBytes = uint32_t(std::min<uint64_t>((luma + 2 * chroma) * 2, 0xFFFFFFFFu));
    vid.bmi.compression = vid.fccHandler = kFcc012v;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = pc012vPitch(uint32_t(w));
    vid.bmi.sizeImage = vid.bytesPerLine * uint32_t(h);
    m_convert = quarter ? Convert::Planar420ToV210 : Convert::Planar444ToV210;
    break;
  }
  // Fixed-size compressed frames, handed out as stored for the host to
  // decode: DV25, DV50, DV100, IMX, DNxHD and AVC-Intra.
  case 0x35327664u: case 0x41563264u: case 0x64737664u: case 0x6476666eu: case 0x64766670u: case 0x6476706eu:
  case 0x64767070u: case 0x30357664u: case 0x41566476u: case 0x6476356eu: case 0x64763570u: case 0x41566431u:
  case 0x64687664u: case 0x6476316eu: case 0x64763170u: case 0x64766835u: case 0x64766836u: case 0x64766870u:
  case 0x6d78336eu: case 0x6d783370u: case 0x6d78346eu: case 0x6d783470u: case 0x6d78356eu: case 0x6d783570u:
  case 0x646e7868u: case 0x4156646eu: case 0x41566430u: case 0x41566432u: case 0x41566433u: case 0x41566434u:
  case 0x41566435u: case 0x41566436u: case 0x41566437u: case 0x41566438u: case 0x41566439u: case 0x41563130u:
  case 0x61693132u: case 0x61693133u: case 0x61693135u: case 0x61693136u: case 0x61693170u: case 0x61693171u:
    if (!vid.bmi.sizeImage) {
      errorf("%s: compressed frames of %dx%d have no known size", descriptor.c_str(), w, h);
      return kFail;
    }
    m_storedBytes = vid.bmi.sizeImage;
    vid.fccHandler = vid.bmi.compression;
    break;
  case 0x3631564eu: case 0x3136564eu: case 0x3432564eu: case 0x3234564eu:  // nv16, nv61, nv24, nv42
    if (w % 2) {
      errorf("%s: semi-planar pictures of an odd width (%d) are not read", descriptor.c_str(), w);
      return kFail;
    }
    m_storedBytes = uint32_t(w) * uint32_t(h) * (m_storedCode == 0x3432564eu || m_storedCode == 0x3234564eu ? 3 : 2);
    vid.bmi.compression = vid.fccHandler = kFcc2vuy;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = uint32_t(w) * 2;
    vid.bmi.sizeImage = uint32_t(w) * uint32_t(h) * 2;
    m_convert = Convert::SemiPlanarToUyvy;
    break;
  case kFcc422P: case kFccP422:  // 8-bit planes, presented interleaved
    if (w % 2) {
      errorf("%s: 4:2:2 planes of an odd width (%d) are not read", descriptor.c_str(), w);
      return kFail;
    }
    m_storedBytes = uint32_t(w) * uint32_t(h) * 2;
    vid.bmi.compression = vid.fccHandler = kFcc2vuy;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = uint32_t(w) * 2;
    vid.bmi.sizeImage = m_storedBytes;
    m_convert = Convert::Planar422ToUyvy;
    break;
  case kFccHdcamSr:  // groups of ten compressed frames, a group a frame slot
    if (uint64_t(w) * uint64_t(h) * 4 > 0x7FFFFFFFu || vid.bmi.sizeImage != uint32_t(w) * uint32_t(h) * 4) {
      errorf("%s: HDCAM SR groups of %dx%d are not read", descriptor.c_str(), w, h);
      return kFail;
    }
    vid.fccHandler = kFccHdcamSr;
    m_convert = Convert::HdcamSrGroup;
    m_unitFrames = HDCAMSR_GROUP_FRAMES;
    break;
  case kFccArby:  // 10-bit 4:2:2 without padding bits (RFC 4175 groups), presented as v210
    if (w % 2) {
      errorf("%s: packed 4:2:2 pictures of an odd width (%d) are not read", descriptor.c_str(), w);
      return kFail;
    }
    m_storedBytes = uint32_t(std::min<uint64_t>(uint64_t(w) * uint64_t(h) * 20 / 8, 0xFFFFFFFFu));
    vid.bmi.compression = vid.fccHandler = kFcc012v;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = pc012vPitch(uint32_t(w));
    vid.bmi.sizeImage = vid.bytesPerLine * uint32_t(h);
    m_convert = Convert::PackedToV210;
    break;
  case 0x3231564eu: case 0x3132564eu:  // NV12, NV21
    // Their chroma pairs taken apart: I420 (Cb plane first) and YV12 (Cr first).
    vid.bmi.compression = vid.fccHandler = m_storedCode == 0x3231564eu ? kFccI420 : 0x32315659u;
    vid.bmi.bitCount = 12;
    m_convert = Convert::SemiPlanarToPlanar;
    break;
  case kFcc2vuy: case kFcc012v: case kFccI420: case kFccYuy2: case 0x32315659u:
  case 0x52473438u: case 0x42473438u:  // 48-bit RGB and BGR as they are
    break;
  case 0x4c313052u: case 0x5230314cu: case 0x52313067u: case 0x5231306bu:  // DPX 10-bit RGB words as they are
    if (vid.bmi.sizeImage != uint32_t(w) * uint32_t(h) * 4) {
      errorf("%s: 10-bit RGB pictures of %dx%d take %u bytes, not %u", descriptor.c_str(), w, h,
             uint32_t(w) * uint32_t(h) * 4, vid.bmi.sizeImage);
      return kFail;
    }
    vid.fccHandler = vid.bmi.compression;
    break;
  case 0x72676762u: case 0x62676772u: case 0x67726267u: case 0x67627267u:  // little-endian mosaics
  case 0x52474742u: case 0x42474752u: case 0x47524247u: case 0x47425247u:  // big-endian mosaics
    // Mosaics are handed out as stored: demosaicking is the viewer's.
    if (vid.bmi.bitCount == 0 || vid.bmi.bitCount > 16) {
      errorf("%s: a mosaic of %u bits a sample is not read", descriptor.c_str(), unsigned(vid.bmi.bitCount));
      return kFail;
    }
    break;
  case 0: case 3: case 0x79657267u: {  // BGR(A), masked RGB(A), grey
    const uint32_t bytesIn = m_storedCode == 0x79657267u ? 1u : vid.bmi.bitCount == 32 ? 4u : 3u;
    uint32_t masks[4];
    memcpy(masks, vid.palette, sizeof masks);
    // 32-bit BGRA stored as the host's own layout needs no conversion.
    const bool asIs = m_storedCode == 0 && bytesIn == 4;
    m_storedBytes = uint32_t(w) * uint32_t(h) * bytesIn;
    m_redFirst = m_storedCode == 3 && masks[0] == 0xFFu;
    m_alphaFirst = m_storedCode == 3 && masks[0] == 0xFF00u;
    m_storedPixelBytes = bytesIn;
    vid.bmi.compression = vid.fccHandler = 0;
    vid.bmi.bitCount = 32;
    vid.bmi.size = 40;
    vid.bytesPerLine = uint32_t(w) * 4;
    vid.bmi.sizeImage = vid.bytesPerLine * uint32_t(h);
    if (!asIs) m_convert = Convert::ToBgra;
    break;
  }
  default: {
    const uint32_t c = m_storedCode;
    errorf("%s: frames stored as '%c%c%c%c' (0x%08X) are not read here", descriptor.c_str(), char(c), char(c >> 8),
           char(c >> 16), char(c >> 24), c);
    return kFail;
  }
  }
  m_stride = m_layout.videoAlignment ? roundUp(m_storedBytes, m_layout.videoAlignment) : m_storedBytes;
  vid.suggestedBufferSize = vid.bmi.sizeImage;
  vid.frame = XJQRECT{0, 0, w, h};
  if (m_layout.flags & hdr::kInterlaced)
    vid.pictureFlags = (vid.pictureFlags & ~XJQVID_FRAMETYPE_MASK) | XJQVID_FRAMETYPE_FIELDS |
                       ((m_layout.flags & hdr::kFieldDominance) == 1 ? XJQVID_UPPER_FIELD_FIRST : 0);
  m_vidInfo = vid;
  m_audInfo = aud;
  m_startTC = m_tc.start;
  m_startTC2 = m_tc.start2;
  m_userBits = m_tc.userBits;
  m_tcType = m_ltcTcType = m_vitcTcType = m_tc.type;
  return 0;
}

uint32_t CMFHdrYuv::readVcap()
{
  uint8_t head[capture::kVcapHeaderBytes];
  uint32_t code = 0;
  if (!readAt(m_hFile, 0, head, sizeof head, &code)) {
    errorf("%s: no capture header of 512 bytes", m_fileName);
    return kFail;
  }
  capture::Vcap c;
  std::string why;
  if (!capture::ParseVcap(head, &c, &why)) {
    errorf("%s: %s", m_fileName, why.c_str());
    return kFail;
  }
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = c.width;
  v.bmi.height = c.height;
  v.bmi.bitCount = 16;
  v.bmi.compression = v.fccHandler = kFcc2vuy;
  v.bmi.sizeImage = c.bytes;
  v.bytesPerLine = uint32_t(c.width) * 2;
  v.suggestedBufferSize = c.bytes;
  v.scale = c.scale;
  v.rate = c.rate;
  v.frame = XJQRECT{0, 0, c.width, c.height};
  v.pictureFlags &= ~0x300u;
  m_storedCode = kFcc2vuy;
  return finishHeaderOpen(c.bytes, c.first, c.stride, c.frames);
}

uint32_t CMFHdrYuv::readMagicLanternOnly()
{
  const std::vector<std::string> chunks = magicLanternChunks(m_fileName);
  if (!hasMagicLanternFooter(chunks.back())) return kNotCameraRaw;
  const uint32_t r = readMagicLantern(chunks);
  if (r) closeMagicLantern();
  return r;
}

void CMFHdrYuv::takeCameraSignal()
{
  // The descriptor a recorder keeps beside a camera file: its scanning
  // and whether the recording goes on. Nothing else of it applies.
  m_cameraSignal = 0;
  if (!m_hdrPath.empty()) {
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    XJQAUDIO aud{};
    hdr::Timecode tc;
    hdr::Layout layout;
    if (hdr::ParseHdrDescriptor(m_hdrPath.c_str(), &sys, &vid, &aud, &tc, &layout) == 0)
      m_cameraSignal = layout.flags & (0x700u | hdr::kRecording);
  }
  // "dr" scanning bits: 0x100 interlaced, 0x200 segmented, neither progressive.
  m_vidInfo.pictureFlags &= ~0x300u;
  if ((m_cameraSignal & 0x700u) == hdr::kInterlaced) m_vidInfo.pictureFlags |= 0x100u;
  if (m_cameraSignal & hdr::kSegmented) m_vidInfo.pictureFlags |= 0x200u;
  if (tagMFSTREAMHOLDER* h = videoHolder()) h->format.video.pictureFlags = m_vidInfo.pictureFlags;
}

bool CMFHdrYuv::recording() const
{
  return ((m_cameraRaw ? m_cameraSignal : m_layout.flags) & hdr::kRecording) != 0;
}

uint32_t CMFHdrYuv::readCameraRaw()
{
  // A Magic Lantern recording ends in a 192-byte footer "RAWM".
  const std::vector<std::string> chunks = magicLanternChunks(m_fileName);
  if (hasMagicLanternFooter(chunks.back())) {
    const uint32_t r = readMagicLantern(chunks);
    if (r) closeMagicLantern();
    return r;
  }
  uint32_t code = 0;
  // An IO Industries file: a 20-byte header, then the mosaics.
  uint8_t head[capture::kIoIndustriesHeaderBytes];
  if (!readAt(m_hFile, 0, head, sizeof head, &code)) return kNotCameraRaw;
  capture::IoIndustries io;
  std::string why;
  const capture::Match m = capture::ParseIoIndustries(head, &io, &why);
  if (m == capture::Match::No) return kNotCameraRaw;
  if (m == capture::Match::Refused) {
    errorf("%s: %s", m_fileName, why.c_str());
    return 0xE8023028u;
  }
  const uint32_t w = io.width, h = io.height, bits = io.bits;
  const int32_t frames = io.frames;
  // Each frame may carry 8 bytes after its samples; the header's count
  // tells which.
  const uint32_t sampleBytes = bits <= 8 ? 1 : 2, picture = w * h * sampleBytes;
  const uint64_t body = uint64_t(std::max<int64_t>(m_fileSize - 20, 0));
  uint32_t stride = picture;
  if (body / (uint64_t(picture) + 8) == uint64_t(frames))
    stride = picture + 8;
  else if (body / picture != uint64_t(frames))
    warnf("%s: Length is incorrect RAW (%d frames counted, %llu held)", m_fileName, frames,
          (unsigned long long)(body / picture));
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.bitCount = 16;
  v.bmi.compression = v.fccHandler = 0x67726267u;  // 'gbrg' mosaic, 16 bits a sample
  v.bmi.sizeImage = w * h * 2;
  v.bytesPerLine = w * 2;
  v.suggestedBufferSize = v.bmi.sizeImage;
  if (!v.rate || !v.scale) v.rate = 25, v.scale = 1;
  v.frame = XJQRECT{0, 0, int32_t(w), int32_t(h)};
  v.pictureFlags &= ~0x300u;
  m_storedCode = v.bmi.compression;
  if (uint32_t r = finishHeaderOpen(picture, 20, stride, uint32_t(frames))) return r;
  m_cameraRaw = true;
  // 8-bit samples are handed out widened to 16 bits.
  m_frameBytes = v.bmi.sizeImage;
  if (sampleBytes == 1) m_convert = Convert::WidenBytes;
  // Development: what the host set, else the camera's defaults (its gains
  // by sensor width). White is the largest sample as handed out.
  const auto set = [](uint32_t v) { return v != 0 && v != 0xFFFFFFFFu; };
  const bool wide = w > 2050;
  const uint32_t red = set(m_rawDevelop[1]) ? m_rawDevelop[1] : wide ? 1915 : 1627;
  const uint32_t blue = set(m_rawDevelop[2]) ? m_rawDevelop[2] : wide ? 1296 : 1499;
  const int32_t black = m_rawBlack == -1 ? 0 : m_rawBlack;
  const int32_t white = m_rawWhite != -1 ? m_rawWhite : sampleBytes == 1 ? 65535 : int32_t(1u << bits);
  attachDevelopment(set(m_rawDevelop[0]) ? m_rawDevelop[0] : 2200, red, blue, black, white);
  return 0;
}

void CMFHdrYuv::attachDevelopment(uint32_t develop, uint32_t red, uint32_t blue, int32_t black, int32_t white)
{
  m_rawDevelop[0] = develop;
  m_rawDevelop[1] = red;
  m_rawDevelop[2] = blue;
  m_rawBlack = black;
  m_rawWhite = white;
  XJQIMAGEINFO dev;
  xjqImageInfoInit(&dev);
  dev.gamma = float(develop) / 1000.0f;
  dev.redOffset = float(red) / 1000.0f;
  dev.blueOffset = float(blue) / 1000.0f;
  dev.exposure = 0;
  dev.blackLevel = black;
  dev.whiteLevel = white;
  dev.customMatrix.valid = 1;
  dev.tail[0] = 256;
  // A block of its own: whatever the slot held may be shorter.
  void* block = KVAlloc(sizeof dev);
  if (!block) return;
  memcpy(block, &dev, sizeof dev);
  KVFree(m_info.text[XJQID_IMAGE_INFO]);
  m_info.text[XJQID_IMAGE_INFO] = static_cast<char*>(block);
}

uint32_t CMFHdrYuv::readMagicLantern(const std::vector<std::string>& chunks)
{
  uint64_t end = 0;
  for (const std::string& c : chunks) {
    KVHANDLE f = kvOSCreateFile(c.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                                KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    const int64_t size = f == KV_INVALID_HANDLE_VALUE ? -1 : kvOSGetFileSizeEx(f, nullptr);
    if (size < 0) {
      if (f != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(f);
      errorf("%s: a file of the Magic Lantern recording cannot be read", c.c_str());
      return kFail;
    }
    m_mlChunks.push_back(f);
    end += uint64_t(size);
    m_mlChunkEnds.push_back(end);
  }
  // The footer closes the last file; the frames are every byte before it.
  uint8_t foot[kMlFooterBytes];
  uint32_t code = 0;
  const uint64_t lastSize = end - (chunks.size() > 1 ? m_mlChunkEnds[chunks.size() - 2] : 0);
  if (lastSize < kMlFooterBytes ||
      !readAt(m_mlChunks.back(), int64_t(lastSize - kMlFooterBytes), foot, kMlFooterBytes, &code)) {
    errorf("%s: its Magic Lantern footer cannot be read", m_fileName);
    return kFail;
  }
  const uint64_t data = end - kMlFooterBytes;
  capture::MagicLantern ml;
  std::string why;
  if (!capture::ParseMagicLantern(foot, &ml, &why)) {
    errorf("%s: %s", m_fileName, why.c_str());
    return kFail;
  }
  if (!ml.knownPattern) warnf("%s: Unknown magiclantern cfa pattern", m_fileName);
  if (!ml.knownVersion) warnf("%s: Unknown magiclantern version number", m_fileName);
  const uint32_t w = ml.width, h = ml.height, frameBytes = ml.frameBytes, counted = ml.frames;
  const uint64_t length = std::min<uint64_t>(counted, data / frameBytes);
  if (length < counted)
    warnf("%s: the footer counts %u frames, the recording holds %llu", m_fileName, counted,
          (unsigned long long)length);
  if (!length) {
    errorf("%s holds no whole Magic Lantern frame of %u bytes", m_fileName, frameBytes);
    return kFail;
  }
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.bitCount = 14;
  v.bmi.compression = v.fccHandler = 0x62676772u;  // 'rggb' mosaic, a 14-bit value in 16 bits a sample
  v.bmi.sizeImage = w * h * 2;
  v.bytesPerLine = w * 2;
  v.suggestedBufferSize = v.bmi.sizeImage;
  v.rate = ml.fps1000;
  v.scale = 1000;
  v.frame = ml.hasActiveArea ? XJQRECT{ml.left, ml.top, ml.right, ml.bottom} : XJQRECT{0, 0, int32_t(w), int32_t(h)};
  v.length = uint32_t(std::min<uint64_t>(length, 0xFFFFFFFEu));
  m_storedCode = v.bmi.compression;
  m_storedBits = 14;
  m_storedBytes = frameBytes;
  m_stride = frameBytes;
  m_rawPitch = ml.pitch;
  m_convert = Convert::UnpackMl14;
  m_cameraRaw = true;
  m_layout = hdr::Layout();
  takeCameraSignal();
  m_videoPath = m_fileName;
  m_dataOffset = 0;
  m_frameBytes = v.bmi.sizeImage;
  m_alignedFrameBytes = m_stride;
  // The camera's levels, its neutral gains and the development value Magic
  // Lantern footage is graded with.
  attachDevelopment(4000, 2040, 1510, int32_t(std::min<uint32_t>(ml.black, 0x7FFFFFFFu)),
                    int32_t(std::min<uint32_t>(ml.white, 0x7FFFFFFFu)));
  DeriveSystemInfo(v.length);
  openSideAudio();
  return 0;
}

void CMFHdrYuv::closeMagicLantern()
{
  for (KVHANDLE h : m_mlChunks) kvOSCloseFile(h);
  m_mlChunks.clear();
  m_mlChunkEnds.clear();
}

bool CMFHdrYuv::readMagicLanternBytes(uint64_t at, uint8_t* out, uint32_t bytes, uint32_t* code)
{
  // From the file that holds `at` on into the next ones.
  size_t k = size_t(std::upper_bound(m_mlChunkEnds.begin(), m_mlChunkEnds.end(), at) - m_mlChunkEnds.begin());
  while (bytes) {
    if (k >= m_mlChunks.size()) {
      *code = KV_ERROR_HANDLE_EOF;
      return false;
    }
    const uint64_t start = k ? m_mlChunkEnds[k - 1] : 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(bytes, m_mlChunkEnds[k] - at));
    if (!readAt(m_mlChunks[k], int64_t(at - start), out, n, code)) return false;
    out += n, at += n, bytes -= n, ++k;
  }
  return true;
}

uint32_t CMFHdrYuv::finishHeaderOpen(uint32_t bytes, uint64_t first, uint32_t stride, uint32_t counted)
{
  m_storedBytes = bytes;
  m_convert = Convert::None;
  m_stride = stride;
  m_layout = hdr::Layout();
  m_layout.headerOffset = int32_t(std::min<uint64_t>(first, 0x7FFFFFFF));
  m_videoPath = m_fileName;
  // A cut file holds fewer frames than its header counts.
  const uint64_t held = framesHeld(uint64_t(m_fileSize), first, m_storedBytes, m_stride);
  m_vidInfo.length = uint32_t(std::min<uint64_t>(std::min<uint64_t>(counted, held), 0xFFFFFFFEu));
  if (m_vidInfo.length == 0) {
    errorf("%s holds no whole frame of %u bytes", m_fileName, bytes);
    return kFail;
  }
  m_dataOffset = int64_t(first);
  m_frameBytes = bytes;
  m_alignedFrameBytes = m_stride;
  DeriveSystemInfo(m_vidInfo.length);
  openSideAudio();
  return 0;
}

uint32_t CMFHdrYuv::readOmv()
{
  uint8_t head[capture::kOmvHeaderBytes];
  uint32_t code = 0;
  if (!readAt(m_hFile, 0, head, sizeof head, &code)) {
    errorf("%s: no header of 512 bytes", m_fileName);
    return kFail;
  }
  capture::Omv o;
  std::string why;
  if (!capture::ParseOmv(head, &o, &why)) {
    errorf("%s: %s", m_fileName, why.c_str());
    return kFail;
  }
  const uint32_t w = o.width, h = o.height, bytes = o.bytes, rate = o.rate, frames = o.frames;
  const size_t first = o.first;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.bitCount = 32;
  v.bmi.compression = v.fccHandler = 0;
  v.bmi.size = 40;
  v.bmi.sizeImage = bytes;
  v.bytesPerLine = w * 4;
  v.suggestedBufferSize = bytes;
  v.scale = 1;
  v.rate = rate;
  v.frame = XJQRECT{0, 0, int32_t(w), int32_t(h)};
  v.pictureFlags &= ~0x300u;
  m_storedCode = 0;
  return finishHeaderOpen(bytes, first, bytes, frames);
}

uint32_t CMFHdrYuv::ReadHeader()
{
  const char* name = m_fileName;
  if (!strcasecmp(extensionOf(name).c_str(), ".vcap")) return readVcap();
  if (!strcasecmp(extensionOf(name).c_str(), ".omv")) return readOmv();
  m_hdrPath = LocateHdrDescriptor(name);
  if (!strcasecmp(extensionOf(name).c_str(), ".raw")) {
    // A camera's raw file: its own header says it all. A Magic Lantern
    // footer is unmistakable and wins over a descriptor beside it (which
    // then gives the scanning and the recording state alone); the weaker
    // IO Industries header only counts without a descriptor.
    const uint32_t r = m_hdrPath.empty() ? readCameraRaw() : readMagicLanternOnly();
    if (r != kNotCameraRaw) return r;
  }
  const bool descriptorOpened = isDescriptorName(extensionOf(name));
  if (m_hdrPath.empty() || applyDescriptor(m_hdrPath) != 0) {
    // A missing or damaged descriptor of a picture file is made again from
    // the file's name.
    if (descriptorOpened) return kFail;
    if (uint32_t r = inferDescriptor(name)) return r;
  }
  // The descriptor itself was opened: its picture file is read instead.
  if (descriptorOpened) {
    if (!exists(m_videoPath)) {
      errorf("%s: its picture file %s does not exist", m_hdrPath.c_str(), m_videoPath.c_str());
      return kFail;
    }
    kvOSCloseFile(m_hFile);
    m_hFile = kvOSCreateFile(m_videoPath.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                             KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == KV_INVALID_HANDLE_VALUE) {
      errorf("Cannot open %s (system error %u)", m_videoPath.c_str(), kvOSGetLastError());
      return kFail;
    }
    m_fileSize = kvOSGetFileSizeEx(m_hFile, nullptr);
    if (m_fileSize < 0) m_fileSize = 0;
  } else {
    m_videoPath = name;
  }
  // The count as the file holds it: the descriptor's when it is close, else
  // whole frames after the offsets.
  const uint64_t first = uint64_t(m_layout.headerOffset) + uint64_t(m_layout.videoOffset);
  m_maxFrame = m_layout.maxFrame > 0 ? uint32_t(m_layout.maxFrame) : 0;
  uint64_t held = recordedFrames(first);
  uint64_t count = m_vidInfo.length;
  // Groups of frames may end part full: up to a group's frames short.
  const uint64_t slack = std::max<uint32_t>(2, m_unitFrames);
  if (count == 0 || count > held + 2 || held > count + slack) count = held;
  if (count > held) count = held;
  // A file being recorded may hold no whole frame yet.
  if (count == 0 && !(m_layout.flags & hdr::kRecording)) {
    errorf("%s holds no whole frame of %u bytes", m_videoPath.c_str(), m_storedBytes);
    return kFail;
  }
  if (m_layout.flags & hdr::kRecording) {
    uint32_t granule = 1728000;
    if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "DefaultWritingLength", &granule, 0) != 0)
      granule = 1728000;
    m_writingLength = granule;
    count = uint64_t((held / std::max<uint32_t>(granule, 1) + 1) * uint64_t(std::max<uint32_t>(granule, 1)));
    count = std::min<uint64_t>(count, 0xFFFFFFFEu);
  }
  m_vidInfo.length = uint32_t(count);
  m_dataOffset = int64_t(first);
  m_frameBytes = m_vidInfo.bmi.sizeImage;
  m_alignedFrameBytes = m_stride;
  followIndexTimecodes(uint32_t(std::min<uint64_t>(held, 0xFFFFFFFEu)));
  if (fileFlags() != KV_FILE_ATTRIBUTE_NORMAL) {
    // Whole-sector frames are read unbuffered, straight into the caller's
    // record when it is aligned.
    KVHANDLE direct = kvOSCreateFile(m_videoPath.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                                     nullptr, KV_OPEN_EXISTING, fileFlags(), nullptr);
    if (direct != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_hFile), m_hFile = direct;
  }
  openSideAudio();
  return 0;
}

void CMFHdrYuv::followIndexTimecodes(uint32_t held)
{
  m_entryTimecodes.clear();
  uint32_t on = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "MakeFileContiguous", &on, 0) != 0 || !on ||
      on == 0xFFFFFFFFu || m_maxFrame || (m_layout.flags & hdr::kRecording))
    return;
  const std::string path = stem(m_videoPath.c_str()) + ".rtin";
  if (!exists(path)) return;
  RuZuvorFile* index = ruZuvorOpen(path.c_str(), RUZUVOR_READ, nullptr);
  if (!index) {
    warnf("the index %s cannot be read; frames follow the file", path.c_str());
    return;
  }
  // The timecode of every frame the file holds, in the order recorded.
  std::vector<uint32_t> tcs;
  tcs.reserve(held);
  for (uint32_t n = 0; n < held; ++n) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc = 0, word = 0, flags = 0, e2 = 0, e1 = 0, tc2 = 0, word2 = 0;
    uint16_t e3 = 0;
    if (ruZuvorReadFrame(index, 0, n, &offset, &size, &tc, &word, &flags, &e2, &e1, &tc2, &word2, &e3, &pts) < 0 ||
        size == 0 || offset != uint64_t(m_dataOffset) + uint64_t(n) * m_stride || (!tcs.empty() && tc <= tcs.back()))
      break;
    tcs.push_back(tc);
  }
  ruZuvorClose(index);
  if (tcs.size() != held || tcs.empty()) {
    warnf("the index %s does not list the file's frames in timecode order; frames follow the file", path.c_str());
    return;
  }
  // Frame n is the one of timecode first + n; the gaps between read as
  // missing.
  const uint64_t length = uint64_t(tcs.back()) - tcs.front() + 1;
  m_entryTimecodes = std::move(tcs);
  m_vidInfo.length = uint32_t(std::min<uint64_t>(length, 0xFFFFFFFEu));
}

uint32_t CMFHdrYuv::fileFlags() const
{
  const bool sectors = m_stride && m_stride % 4096 == 0 && m_frameBytes % 4096 == 0 && m_dataOffset % 4096 == 0;
  return sectors ? KV_FILE_FLAG_NO_BUFFERING | KV_FILE_ATTRIBUTE_NORMAL : KV_FILE_ATTRIBUTE_NORMAL;
}

void CMFHdrYuv::openChannelFiles()
{
  const size_t v1 = m_videoPath.rfind("v1_");
  if (v1 == std::string::npos) return;
  for (int i = 0; i < 16; ++i) {
    std::string path = m_videoPath;
    path.replace(v1, 3, std::string("a") + char('1' + i) + "_");
    KVHANDLE h = kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                                KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == KV_INVALID_HANDLE_VALUE) break;
    // A WAV's samples start at its "data" chunk; they must be 16-bit mono.
    uint64_t offset = 0;
    uint8_t head[12];
    uint32_t code = 0;
    const int64_t size = kvOSGetFileSizeEx(h, nullptr);
    bool ok = size >= 0;
    if (ok && size >= 12 && readAt(h, 0, head, 12, &code) && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4)) {
      ok = false;
      uint64_t at = 12;
      while (at + 8 <= uint64_t(size)) {
        uint8_t chunk[24];
        if (!readAt(h, int64_t(at), chunk, 8, &code)) break;
        const uint32_t n = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 |
                           uint32_t(chunk[7]) << 24;
        if (!memcmp(chunk, "fmt ", 4)) {
          if (n < 16 || !readAt(h, int64_t(at + 8), chunk, 16, &code)) break;
          const uint32_t channels = chunk[2] | chunk[3] << 8, bits = chunk[14] | chunk[15] << 8;
          if (channels != 1 || bits != 16) {
            warnf("the channel file %s is not 16-bit mono sound", path.c_str());
            break;
          }
        } else if (!memcmp(chunk, "data", 4)) {
          offset = at + 8;
          ok = true;
          break;
        }
        at += 8 + uint64_t(n) + (n & 1);
      }
      if (!ok) warnf("the channel file %s holds no sound this plug-in reads", path.c_str());
    }
    if (!ok) {
      kvOSCloseFile(h);
      break;
    }
    m_channelFiles.push_back(h);
    m_channelDataOffset.push_back(offset);
    m_channelSamples.push_back((uint64_t(size) - offset) / 2);
  }
  const uint32_t channels = uint32_t(m_channelFiles.size());
  if (!channels) return;
  xjqAudioInitPcm(&m_audInfo, 48000, uint16_t(channels), 16);
  uint64_t shortest = m_channelSamples[0];
  for (uint64_t n : m_channelSamples) shortest = std::min(shortest, n);
  m_audInfo.length = uint32_t(std::min<uint64_t>(shortest, 0xFFFFFFFFu));
  // Every pair its holder; an odd last channel's pair has a silent right.
  for (uint32_t p = 0; p < (channels + 1) / 2; ++p) {
    tagMFSTREAMHOLDER* holder = allocHolder(MF_AUDIO_STREAM_BASE + p, MFSTREAM_AUDIO);
    if (!holder) break;
    XJQAUDIO pair{};
    xjqAudioInitPcm(&pair, 48000, 2, 16);
    pair.length = m_audInfo.length;
    holder->format.audio = pair;
    holder->nextFrame = 0;
  }
  m_audioMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  if (channels % 2) m_audioMask |= 1u << channels;
  m_recalcAudio();
}

uint32_t CMFHdrYuv::readChannelFiles(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  std::vector<int> asked;
  for (uint32_t c = 0; c < 32; ++c)
    if (channelMask & (1u << c)) asked.push_back(int(c));
  if (asked.empty()) return rec ? kFail : 0u;
  for (int c : asked)
    if (c > int(m_channelFiles.size()) || (c == int(m_channelFiles.size()) && m_channelFiles.size() % 2 == 0)) {
      if (rec) warnf("no channel %d is recorded beside %s", c + 1, m_fileName);
      return rec ? kFail : 0u;
    }
  if (!rec) return uint32_t(asked.size()) * 2 * 2048;
  if (!rec->data) return kFail;
  const uint64_t have = uint64_t(m_audInfo.length);
  if (frame >= have) return 0xE802400Du;
  count = uint32_t(std::min<uint64_t>(count, have - frame));
  const size_t n = asked.size();
  if (uint64_t(count) * n * 2 > rec->capacity) return kFail;
  std::vector<uint8_t> one(size_t(count) * 2);
  for (size_t k = 0; k < n; ++k) {
    const size_t c = size_t(asked[k]);
    if (c == m_channelFiles.size()) {
      std::fill(one.begin(), one.end(), 0);  // the silent right of an odd last channel
    } else {
      uint32_t code = 0;
      // A failed read is reported, never handed out as old samples.
      if (!readAt(m_channelFiles[c], int64_t(m_channelDataOffset[c] + uint64_t(frame) * 2), one.data(),
                  uint32_t(one.size()), &code)) {
        warnf("channel %zu of %s cannot be read at sample %u (system error %u)", c + 1, m_fileName, frame, code);
        return code ? code : kFail;
      }
    }
    for (uint32_t i = 0; i < count; ++i) memcpy(rec->data + (size_t(i) * n + k) * 2, &one[size_t(i) * 2], 2);
  }
  rec->length = uint32_t(count * n * 2);
  return 0;
}

void CMFHdrYuv::openSideAudio()
{
  if (m_layout.flags & hdr::kAvidAudio) {
    openChannelFiles();
    if (!m_channelFiles.empty()) return;
  }
  std::string main = m_audioPath;
  if (main.empty()) {
    char ext[hdr::kPathMax] = ".wav", found[hdr::kPathMax] = {};
    const uint32_t r = FindAudioForVideo(m_videoPath.c_str(), ext, found);
    if ((r & 0xFFu) == KV_FINDAUDIO_FOUND || (r & 0xFFu) == KV_FINDAUDIO_FOUND_ALT || (r & KV_FINDAUDIO_PAIRS_MASK))
      main = std::string(found) + ext;
  }
  if (main.empty() || !exists(main)) return;
  uint32_t mask = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string path = sidePairPath(main, i);
    if (i > 0 && !exists(path)) break;
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                        KV_OPEN_EXISTING, 0, 0);
    if (!h) {
      warnf("the side audio file %s does not open", path.c_str());
      break;
    }
    XJQAUDIO aud{};
    if (mfGetFileInfo(&h, 0xFFFFFFFFu, nullptr, nullptr, &aud, nullptr) != 0 || aud.wfx.channels == 0 ||
        aud.wfx.channels > 2) {
      warnf("the side audio file %s is not one or two channels of sound", path.c_str());
      mfClose(&h);
      break;
    }
    tagMFSTREAMHOLDER* holder = allocHolder(MF_AUDIO_STREAM_BASE + uint32_t(i), MFSTREAM_AUDIO);
    if (!holder) {
      mfClose(&h);
      break;
    }
    holder->format.audio = aud;
    holder->nextFrame = 0;
    m_audioFiles[i] = h;
    if (i == 0) m_audInfo = aud;
    mask |= (aud.wfx.channels == 1 && i == 0 ? 1u : 3u) << (2 * i);
  }
  if (!m_audioFiles[0]) return;
  m_audInfo.wfx.channels = uint16_t(std::min<uint32_t>(16, uint32_t(__builtin_popcount(mask))));
  m_audioMask = mask;
  m_recalcAudio();
}

// The pair files follow the main file's name: ".a34.wav" ... ".afg.wav".
std::string CMFHdrYuv::sidePairPath(const std::string& main, int pair) const
{
  if (pair == 0) return main;
  const std::string ext = extensionOf(main.c_str()), base = main.substr(0, main.size() - ext.size());
  char name[16];
  if (pair == 7)
    snprintf(name, sizeof name, ".afg");
  else
    snprintf(name, sizeof name, ".a%x%x", 2 * pair + 1, 2 * pair + 2);
  return base + name + ext;
}

uint32_t CMFHdrYuv::createSideAudio(const XJQAUDIO& aud)
{
  const uint32_t channels = aud.wfx.channels;
  const uint32_t bits = aud.wfx.bitsPerSample ? aud.wfx.bitsPerSample : 16;
  if (channels == 0 || channels > 16 || !aud.wfx.samplesPerSec || (bits != 16 && bits != 24 && bits != 32)) {
    errorf("sound of %u channels, %u bits at %u Hz is not written beside raw pictures", channels, bits,
           aud.wfx.samplesPerSec);
    return kFail;
  }
  XJQAUDIO stereo{};
  xjqAudioInitPcm(&stereo, aud.wfx.samplesPerSec, 2, uint16_t(bits));
  stereo.language = aud.language;
  m_sideMain = stem(m_fileName) + ".wav";
  m_sidePairs = (channels + 1) / 2;
  m_sideChannels = channels;
  m_sideBytes = bits > 16 ? 4 : 2;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < m_sidePairs; ++i) {
    const std::string path = sidePairPath(m_sideMain, int(i));
    // Every pair has its file: a pair that cannot be written fails the
    // recording rather than losing its channels.
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                        KV_CREATE_ALWAYS, KV_FILE_ATTRIBUTE_NORMAL, kWavFileType);
    if (!h) {
      errorf("the side audio file %s cannot be created", path.c_str());
      return kFail;
    }
    m_audioFiles[i] = h;
    XJQAUDIO pair = stereo;
    if (const uint32_t r = mfSetFileInfo(&h, 3, nullptr, nullptr, &pair, nullptr)) {
      errorf("the side audio file %s refuses its sound (0x%08X)", path.c_str(), r);
      return r;
    }
    tagMFSTREAMHOLDER* holder = allocHolder(MF_AUDIO_STREAM_BASE + i, MFSTREAM_AUDIO);
    if (!holder) return kNoHolder;
    holder->format.audio = stereo;
    holder->format.audio.length = 0;
    holder->nextFrame = 0;
    mask |= 3u << (2 * i);
  }
  m_audInfo = stereo;
  m_audInfo.wfx.channels = uint16_t(channels);
  m_audioMask = mask;
  return 0;
}

uint32_t CMFHdrYuv::writeSideAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (!m_sidePairs || !(channelMask & m_audioMask)) {
    if (!rec) return 0;
    warnf("no sound of channels 0x%X is recorded beside %s", channelMask, m_fileName);
    return kFail;
  }
  if (!rec) return m_sideBytes * 2 * 2048;
  if (!rec->data) return kFail;
  const uint32_t bytes = rec->length ? rec->length : rec->capacity;
  const uint32_t first = findChannel(channelMask) / 2;
  // One pair: into its file as it is.
  if (!(channelMask & ~(3u << (2 * first)))) {
    if (first >= m_sidePairs || !m_audioFiles[first]) return kFail;
    tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + first];
    const uint32_t at = frame == MF_FRAME_CONTINUE && h ? uint32_t(h->nextFrame) : frame;
    // A pair of an odd count's last channel arrives alone: its right side silent.
    const bool single = count && bytes / count == m_sideBytes;
    std::vector<uint8_t> both;
    DFRAME part = *rec;
    if (single) {
      both.assign(size_t(count) * 2 * m_sideBytes, 0);
      for (uint32_t i = 0; i < count; ++i) memcpy(&both[size_t(i) * 2 * m_sideBytes], rec->data + size_t(i) * m_sideBytes, m_sideBytes);
      part.data = both.data();
      part.length = part.capacity = uint32_t(both.size());
    } else if (uint64_t(count) * 2 * m_sideBytes > bytes) {
      warnf("a block of %u bytes does not hold %u samples of two channels", bytes, count);
      return kFail;
    }
    const uint32_t r = mfWriteFrame(&m_audioFiles[first], at, count, 3, type, &part, nullptr);
    if (r == 0 && h) h->nextFrame = int64_t(at) + count;
    return r;
  }
  // Several pairs interleaved: each pair's channels into its own file.
  uint32_t channels = 0;
  for (uint32_t c = 0; c < 32; ++c)
    if (channelMask & (1u << c)) channels = c + 1;
  if (channels > m_sidePairs * 2 || uint64_t(count) * channels * m_sideBytes > bytes) {
    warnf("a block of %u bytes does not hold %u samples of %u channels", bytes, count, channels);
    return kFail;
  }
  std::vector<uint8_t> pair(size_t(count) * 2 * m_sideBytes);
  for (uint32_t p = 0; p * 2 < channels; ++p) {
    std::fill(pair.begin(), pair.end(), 0);
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t side = 0; side < 2 && p * 2 + side < channels; ++side)
        memcpy(&pair[(size_t(i) * 2 + side) * m_sideBytes], rec->data + (size_t(i) * channels + p * 2 + side) * m_sideBytes,
               m_sideBytes);
    DFRAME part = *rec;
    part.data = pair.data();
    part.length = part.capacity = uint32_t(pair.size());
    tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + p];
    const uint32_t at = frame == MF_FRAME_CONTINUE && h ? uint32_t(h->nextFrame) : frame;
    if (const uint32_t r = mfWriteFrame(&m_audioFiles[p], at, count, 3, type, &part, nullptr)) return r;
    if (h) h->nextFrame = int64_t(at) + count;
  }
  return 0;
}

uint32_t CMFHdrYuv::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO && isWriter())
    return writeSideAudio(frame, count, channelMask, type, rec);
  return CMFRawFrame::Write(frame, count, channelMask, type, rec, ov);
}

uint32_t CMFHdrYuv::readSideAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                  KV_OVERLAPPED* ov)
{
  const uint32_t pair = findChannel(channelMask) / 2;
  MFHANDLE* file = pair < 8 && m_audioFiles[pair] ? &m_audioFiles[pair] : nullptr;
  if (!file) return rec ? kFail : 0u;
  if (channelMask & ~(3u << (2 * pair))) return readSidePairs(frame, count, channelMask, type, rec);
  const uint32_t r = mfReadFrame(file, frame, count, 3, type, rec, ov);
  if (rec && r == 0)
    if (tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + pair]) h->nextFrame = int64_t(frame) + count;
  return r;
}

uint32_t CMFHdrYuv::readSidePairs(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  // Channels of several side files: each file's pair read, the channels
  // asked for interleaved in their order. Every file must hold samples of
  // one width.
  uint32_t bytes = 0, channels = 0;
  for (uint32_t p = 0; p < 8; ++p) {
    const uint32_t want = (channelMask >> (2 * p)) & 3u;
    if (!want) continue;
    tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!m_audioFiles[p] || !h) return rec ? kFail : 0u;
    const uint32_t b = (h->format.audio.wfx.bitsPerSample + 7u) / 8u;
    if (bytes && b != bytes) {
      if (rec) warn("the side audio files hold samples of different widths");
      return rec ? kFail : 0u;
    }
    bytes = b;
    channels += uint32_t(__builtin_popcount(want));
  }
  if (!channels || !bytes) return rec ? kFail : 0u;
  if (!rec) return bytes * channels * 2048;
  const uint64_t need = uint64_t(count) * channels * bytes;
  if (!rec->data || need > rec->capacity) return kFail;
  uint32_t out = 0;
  for (uint32_t p = 0; p < 8; ++p) {
    const uint32_t want = (channelMask >> (2 * p)) & 3u;
    if (!want) continue;
    const uint32_t fileChannels = m_streams[MF_AUDIO_STREAM_BASE + p]->format.audio.wfx.channels;
    std::vector<uint8_t> buf(size_t(count) * 2 * bytes);
    DFRAME part;
    memset(&part, 0, sizeof part);
    part.version = DFRAME_VERSION;
    part.data = buf.data();
    part.capacity = uint32_t(buf.size());
    if (uint32_t r = mfReadFrame(&m_audioFiles[p], frame, count, 3, type, &part, nullptr)) return r;
    const uint32_t stride = (fileChannels == 1 ? 1u : 2u) * bytes;
    if (part.length < uint64_t(count) * stride) return kFail;
    for (uint32_t c = 0; c < 2; ++c) {
      if (!(want & (1u << c)) || c >= fileChannels) continue;
      for (uint32_t i = 0; i < count; ++i)
        memcpy(rec->data + (size_t(i) * channels + out) * bytes, buf.data() + size_t(i) * stride + c * bytes, bytes);
      ++out;
    }
  }
  rec->length = uint32_t(need);
  return 0;
}

uint32_t CMFHdrYuv::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO && !(type & MF_READ_REFERENCE) && !m_channelFiles.empty())
    return readChannelFiles(frame, count, channelMask, rec);
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO && !(type & MF_READ_REFERENCE) && m_audioFiles[0])
    return readSideAudio(frame, count, channelMask, type, rec, ov);
  const bool video = (type & MF_READ_TYPE_MASK) == MF_READ_VIDEO;
  // HDCAM SR frames lie inside their groups where no reference can point:
  // they are always read.
  if (video && m_convert == Convert::HdcamSrGroup) type &= ~uint32_t(MF_READ_REFERENCE);
  const uint32_t r = CMFRawFrame::Read(frame, count, channelMask, type, rec, ov);
  // A camera frame's reference spans its stored bytes (packed samples,
  // trailer), not the unpacked picture.
  if (r == 0 && video && rec && (type & MF_READ_REFERENCE)) {
    if (m_cameraRaw) rec->refSize = m_stride;
    // A reference into a file still being recorded says so (bit 2).
    if (recording()) rec->flags |= 0x4u;
  }
  return r;
}

uint32_t CMFHdrYuv::Close()
{
  for (MFHANDLE& h : m_audioFiles)
    if (h) mfClose(&h), h = nullptr;
  for (KVHANDLE h : m_channelFiles) kvOSCloseFile(h);
  m_channelFiles.clear();
  m_channelDataOffset.clear();
  m_channelSamples.clear();
  closeMagicLantern();
  // The descriptor is written first (it counts the frames of every segment).
  const bool recorded = isWriter() && m_hFile != KV_INVALID_HANDLE_VALUE;
  const uint32_t r = CMFRawFrame::Close();
  if (recorded) startReferenceMovie();
  if (m_rtinWriter) ruZuvorClose(m_rtinWriter);
  m_rtinWriter = nullptr;
  if (m_segmentFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_segmentFile);
  m_segmentFile = KV_INVALID_HANDLE_VALUE;
  return r;
}

void CMFHdrYuv::startReferenceMovie()
{
  // Only pictures the builder takes, and only when the recording grew or
  // has no reference movie yet.
  const uint32_t code = isPlanar422(m_storedCode) ? m_storedCode : m_vidInfo.bmi.compression;
  if (code != 0 && code != 3 && code != kFcc2vuy && code != kFccYuy2 && code != kFcc012v) return;
  const std::string movie = stem(m_fileName) + ".mov";
  if (m_framesWritten <= m_framesAtOpen && exists(movie)) return;
  // The builder is named by its full path; an empty setting starts nothing.
  char program[1024] = {};
  uint32_t length = sizeof program;
  if (kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "ReferenceMovieBuilder", program, &length, 0) !=
          0 ||
      !program[0])
    return;
  if (program[0] != '/') {
    warnf("the reference movie builder \"%s\" is not a full path; it is not started", program);
    return;
  }
  // An argument vector, no shell: the recording's name is passed as it is.
  char dashI[] = "-i";
  char* argv[] = {program, dashI, m_fileName, nullptr};
  pid_t pid = 0;
  const int e = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
  if (e != 0) {
    errorf("Error spawning <%s> process 0x%08X (%d)", program, unsigned(e), e);
    return;
  }
  // Nobody waits for it; a waiter of its own reaps it when it ends.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int64_t CMFHdrYuv::FrameOffset(uint32_t frame) { return m_dataOffset + int64_t(frame) * m_stride; }

uint64_t CMFHdrYuv::recordedFrames(uint64_t first) const
{
  if (m_unitFrames > 1) return framesHeld(uint64_t(m_fileSize), first, m_storedBytes, m_stride) * m_unitFrames;
  uint64_t held = framesHeld(uint64_t(m_fileSize), first, m_storedBytes, m_stride);
  if (m_maxFrame && held >= m_maxFrame) {
    // A segmented recording: every full segment and the last one.
    held = m_maxFrame;
    for (uint32_t k = 1;; ++k) {
      struct stat st;
      if (::stat(segmentPath(k).c_str(), &st) != 0) break;
      const uint64_t in = framesHeld(uint64_t(st.st_size), first, m_storedBytes, m_stride);
      held += std::min<uint64_t>(in, m_maxFrame);
      if (in < m_maxFrame) break;
    }
  }
  return held;
}

uint32_t CMFHdrYuv::heldFrames()
{
  const int64_t size = m_hFile != KV_INVALID_HANDLE_VALUE ? kvOSGetFileSizeEx(m_hFile, nullptr) : -1;
  if (size >= 0) m_fileSize = size;
  return uint32_t(std::min<uint64_t>(
      framesHeld(uint64_t(m_fileSize), uint64_t(m_dataOffset), m_storedBytes, m_stride ? m_stride : 1) * m_unitFrames,
      0xFFFFFFFEu));
}

uint32_t CMFHdrYuv::GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (m_cameraRaw && (m_cameraSignal & hdr::kRecording)) {
    // The recorder's descriptor says when the camera file is finished.
    takeCameraSignal();
  } else if (!isWriter() && (m_layout.flags & hdr::kRecording) && !m_hdrPath.empty()) {
    // A file still being recorded: its descriptor and size again. Its
    // length grows in steps of the writing length until the recorder's
    // descriptor says it has finished.
    hdr::Layout before = m_layout;
    const XJQVIDEO kept = m_vidInfo;
    if (applyDescriptor(m_hdrPath) != 0) m_layout = before, m_vidInfo = kept;
    const uint32_t held = heldFrames();
    uint32_t length = held;
    if ((m_layout.flags & hdr::kRecording) && m_writingLength)
      length = uint32_t(std::min<uint64_t>((uint64_t(held) / m_writingLength + 1) * m_writingLength, 0xFFFFFFFEu));
    m_vidInfo.length = length;
    m_sysInfo.totalFrames = m_sysInfo.length = length;
    if (tagMFSTREAMHOLDER* h = videoHolder()) h->format.video.length = length;
  }
  return CMFRawFrame::GetFileInfo(channel, sys, vid, aud, info);
}

uint32_t CMFHdrYuv::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!holdsPicture(rec)) return kFail;
  // A frame the recorder has not written yet: "not yet", never old bytes.
  if ((m_layout.flags & hdr::kRecording) && !m_maxFrame && frame >= heldFrames()) return 0x80u;
  if (!m_entryTimecodes.empty()) {
    // By timecode: a frame the recording skipped is missing.
    const uint64_t target = uint64_t(m_entryTimecodes.front()) + frame;
    const auto at = std::lower_bound(m_entryTimecodes.begin(), m_entryTimecodes.end(), target,
                                     [](uint32_t tc, uint64_t t) { return tc < t; });
    if (at == m_entryTimecodes.end() || *at != target) return 0x80u;
    frame = uint32_t(at - m_entryTimecodes.begin());
  }
  uint32_t code = 0;
  std::unique_lock<std::mutex> segment(m_segmentLock, std::defer_lock);
  KVHANDLE file = m_hFile;
  if (m_maxFrame && frame >= m_maxFrame) {
    segment.lock();
    file = segmentFor(&frame, false, &code);
    if (file == KV_INVALID_HANDLE_VALUE) return code ? code : kNoStream;
  }
  if (m_convert == Convert::UnpackMl14) {
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[m_storedBytes]);
    if (!packed) return kNoHolder;
    if (!readMagicLanternBytes(uint64_t(frame) * m_stride, packed.get(), m_storedBytes, &code)) {
      error("Unable to read ML frame");
      return kFail;
    }
    const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(std::abs(m_vidInfo.bmi.height));
    uint8_t* o = rec->data;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* line = packed.get() + size_t(y) * m_rawPitch;
      for (uint32_t x = 0; x < w; ++x, o += 2) {
        const uint16_t v = capture::UnpackMl14(line, m_rawPitch, x);
        o[0] = uint8_t(v), o[1] = uint8_t(v >> 8);
      }
    }
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::HdcamSrGroup) return readHdcamSrFrame(file, frame, rec);
  if (m_convert == Convert::None) {
    // A short read (a cut file) fails: no bytes of another frame are handed out.
    if (!readAt(file, FrameOffset(frame), rec->data, m_frameBytes, &code)) {
      warn("Unable to read video frame");
      return code ? code : kNoStream;
    }
    rec->length = m_frameBytes;
    return 0;
  }
  const uint32_t c = m_storedCode;
  const bool big = c == 0x32323445u || c == 0x32325645u || c == 0x32323446u || c == 0x32325646u;
  const bool vu = c == 0x45563232u || c == 0x32325645u || c == 0x46563232u || c == 0x32325646u;
  const uint32_t bits = (c == 0x46343232u || c == 0x46563232u || c == 0x32323446u || c == 0x32325646u)
                            ? 16
                            : std::clamp<uint32_t>(m_storedBits, 10, 16);
  // Even widths only: the planes of an odd one are larger than the frame
  // the file is cut into.
  if (m_convert == Convert::Planar422ToV210 && !big && (bits == 10 || bits == 12) && m_vidInfo.bmi.width % 2 == 0 &&
      m_vidInfo.bmi.height)
    return readPlanar422Bands(file, frame, rec, bits == 12, vu);
  // A buffer of this read's own (the host reads from several threads),
  // handed back for the next read whatever the outcome.
  FrameLease lease{this, takeFrameBuffer()};
  if (lease.bytes.size() != m_storedBytes) return kNoHolder;
  uint8_t* const stored = lease.bytes.data();
  if (!readAt(file, FrameOffset(frame), stored, m_storedBytes, &code)) {
    warn("Unable to read video frame");
    return code ? code : kNoStream;
  }
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(std::abs(m_vidInfo.bmi.height));
  if (m_convert == Convert::WidenBytes) {
    // Little-endian 16-bit samples, the byte in the high half.
    const size_t n = size_t(w) * h;
    uint8_t* o = rec->data;
    for (size_t i = 0; i < n; ++i) o[2 * i] = 0, o[2 * i + 1] = stored[i];
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::ToBgra) {
    // One pass to the host's BGRA, opaque where the file holds no alpha.
    const size_t pixels = size_t(w) * h;
    const uint32_t n = m_storedPixelBytes;
    uint8_t* o = rec->data;
    const uint8_t* p = stored;
    for (size_t i = 0; i < pixels; ++i, p += n, o += 4) {
      if (n == 1) {
        o[0] = o[1] = o[2] = p[0], o[3] = 0xFF;
      } else if (m_alphaFirst) {  // A R G B
        o[0] = p[3], o[1] = p[2], o[2] = p[1], o[3] = p[0];
      } else if (m_redFirst) {  // R G B (A)
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = n == 4 ? p[3] : 0xFF;
      } else {  // B G R (A)
        o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = n == 4 ? p[3] : 0xFF;
      }
    }
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::Planar420ToV210 || m_convert == Convert::Planar444ToV210) {
    const bool big = c == 0x30325646u || c == 0x46563230u || c == 0x34343445u || c == 0x34345645u;
    const bool vu = c == 0x46343230u || c == 0x46563230u || c == 0x45563434u || c == 0x34345645u;
    planarToV210(stored, rec->data, w, h, m_storedBits, big, vu, m_convert == Convert::Planar420ToV210);
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::SemiPlanarToUyvy) {
    // Luma, then chroma pairs (Cr first for nv61 and nv42; one pair a pixel
    // for nv24 and nv42, of which the even pixels' are kept) into Cb Y Cr Y.
    const bool full = c == 0x3432564eu || c == 0x3234564eu;
    const bool crFirst = c == 0x3136564eu || c == 0x3234564eu;
    const size_t pairsPerLine = full ? w : w / 2;
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t* y = stored + size_t(r) * w;
      const uint8_t* pairs = stored + size_t(w) * h + size_t(r) * pairsPerLine * 2;
      uint8_t* o = rec->data + size_t(r) * w * 2;
      for (uint32_t x = 0; x < w / 2; ++x, o += 4) {
        const uint8_t* p = pairs + (full ? 4 * size_t(x) : 2 * size_t(x));
        o[0] = crFirst ? p[1] : p[0];
        o[1] = y[2 * x];
        o[2] = crFirst ? p[0] : p[1];
        o[3] = y[2 * x + 1];
      }
    }
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::PackedToV210) {
    if (!ccnvt_4175_to_v210(rec->data, m_vidInfo.bytesPerLine, stored, m_storedBytes, w, h)) return kFail;
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::Planar422ToUyvy) {
    planesToUyvy(stored, rec->data, w, h, c == kFccP422);
    rec->length = m_frameBytes;
    return 0;
  }
  if (m_convert == Convert::SemiPlanarToPlanar) {
    // Luma as it is; each chroma pair into the two planes.
    const size_t luma = size_t(w) * h, half = size_t(w / 2) * (h / 2);
    memcpy(rec->data, stored, luma);
    const uint8_t* pairs = stored + luma;
    uint8_t* first = rec->data + luma;
    uint8_t* second = first + half;
    for (size_t i = 0; i < half; ++i) first[i] = pairs[2 * i], second[i] = pairs[2 * i + 1];
    rec->length = m_frameBytes;
    return 0;
  }
  planar422ToV210(stored, rec->data, w, h, bits, big, vu);
  rec->length = m_frameBytes;
  return 0;
}

uint32_t CMFHdrYuv::readPlanar422Bands(KVHANDLE file, uint32_t frame, DFRAME* rec, bool twelve, bool vu)
{
  FrameLease lease{this, takeFrameBuffer()};
  if (lease.bytes.size() != m_storedBytes) return kNoHolder;
  struct Job {
    const CMFHdrYuv* self;
    KVHANDLE file;
    int64_t at;  // the frame in the file
    uint8_t* stored;
    uint8_t* out;
    uint32_t w, cw, h, rows, bands, pitch;
    bool twelve, vu;
    std::atomic<uint32_t> failed{0};
    // Band b's rows of each plane from the file into their place in
    // `stored` when `read`, into v210 when `convert`.
    void run(uint32_t b, bool read, bool convert)
    {
      const uint32_t from = b * rows, n = std::min(rows, h - from);
      const size_t luma = size_t(w) * h * 2, chroma = size_t(cw) * h * 2;
      const size_t starts[3] = {size_t(from) * w * 2, luma + size_t(from) * cw * 2, luma + chroma + size_t(from) * cw * 2};
      const size_t sizes[3] = {size_t(n) * w * 2, size_t(n) * cw * 2, size_t(n) * cw * 2};
      for (int p = 0; read && p < 3 && !failed.load(std::memory_order_relaxed); ++p) {
        uint32_t code = 0;
        if (!self->readAt(file, at + int64_t(starts[p]), stored + starts[p], uint32_t(sizes[p]), &code)) {
          uint32_t none = 0;
          failed.compare_exchange_strong(none, code ? code : kNoStream);
        }
      }
      if (!convert || failed.load(std::memory_order_relaxed)) return;
      const uint16_t* y = reinterpret_cast<const uint16_t*>(stored + starts[0]);
      const uint16_t* u = reinterpret_cast<const uint16_t*>(stored + starts[1]);
      const uint16_t* v = reinterpret_cast<const uint16_t*>(stored + starts[2]);
      if (vu) std::swap(u, v);
      uint8_t* o = out + size_t(from) * pitch;
      if (twelve)
        cycbcr_yuv422p12_to_012v(o, y, u, v, w, n, pitch, int32_t(w * 2), int32_t(cw * 2));
      else
        cycbcr_yuv422p10_to_012v(o, y, u, v, w, n, pitch, int32_t(w * 2), int32_t(cw * 2));
    }
  };
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(std::abs(m_vidInfo.bmi.height));
  Job job;
  job.self = this;
  job.file = file;
  job.at = FrameOffset(frame);
  job.stored = lease.bytes.data();
  job.out = rec->data;
  job.w = w, job.cw = (w + 1) / 2, job.h = h, job.pitch = pc012vPitch(w);
  job.twelve = twelve, job.vu = vu;
  // Each band read and converted by one thread while its rows are still in
  // that core's cache, a few bands a thread so a thread the machine holds
  // back is not waited for; one thread copying the whole frame from the
  // file was the slowest step at 2160p.
  const uint32_t wanted = uint32_t(std::max(1, kvPoolParticipants())) * 4;
  job.rows = std::clamp<uint32_t>((h + wanted - 1) / wanted, 8, 32);
  job.bands = (h + job.rows - 1) / job.rows;
  // The last band first, on this thread: a cut frame fails before any of
  // it is handed out.
  job.run(job.bands - 1, true, false);
  if (const uint32_t code = job.failed.load()) {
    warn("Unable to read video frame");
    return code;
  }
  auto task = [](void* context, int band, int) {
    Job& j = *static_cast<Job*>(context);
    j.run(uint32_t(band), true, true);
  };
  const int others = int(job.bands) - 1;
  if (others > 0 && !kvPoolTryRun(others, task, &job, kvPoolParticipants()))
    for (int b = 0; b < others; ++b) task(&job, b, 0);
  if (const uint32_t code = job.failed.load()) {
    warn("Unable to read video frame");
    return code;
  }
  job.run(job.bands - 1, false, true);
  rec->length = m_frameBytes;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing: frames end to end in the layout the record names, the
// descriptor beside the picture file at the close.

uint32_t CMFHdrYuv::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                         uint32_t flagsAndAttributes, uint32_t fileType)
{
  const bool resume = (access & KV_GENERIC_WRITE) && (creation == KV_OPEN_EXISTING || creation == KV_OPEN_ALWAYS) &&
                      name && exists(name) && !isDescriptorName(extensionOf(name)) &&
                      !LocateHdrDescriptor(name).empty();
  if (!resume) return CMFRawFrame::Open(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  // A recording opened again for writing: its frames are kept and new
  // ones follow them (a create would delete them).
  if (uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType)) return r;
  m_hdrPath = LocateHdrDescriptor(name);
  if (applyDescriptor(m_hdrPath) != 0) return kFail;
  if ((m_convert != Convert::None && m_convert != Convert::Planar422ToUyvy) || m_layout.headerOffset ||
      m_layout.videoOffset || m_layout.videoAlignment) {
    errorf("%s: a recording of this layout is not resumed", name);
    return kFail;
  }
  m_hFile = kvOSCreateFile(name, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                           KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE) {
    errorf("%s cannot be opened for writing (system error %u)", name, kvOSGetLastError());
    return kFail;
  }
  m_fileSize = std::max<int64_t>(kvOSGetFileSizeEx(m_hFile, nullptr), 0);
  m_videoPath = name;
  m_maxFrame = m_layout.maxFrame > 0 ? uint32_t(m_layout.maxFrame) : 0;
  const uint32_t held = uint32_t(std::min<uint64_t>(recordedFrames(0), 0xFFFFFFFEu));
  // The segment the next frame goes to is continued, later ones made anew.
  m_resumeSegment = m_maxFrame ? held / m_maxFrame : 0;
  m_writer = true;
  m_created = true;
  m_headerWritten = true;
  m_resumed = true;
  m_dataOffset = 0;
  m_frameBytes = m_vidInfo.bmi.sizeImage;
  m_alignedFrameBytes = m_stride;
  m_framesWritten = held;
  m_framesAtOpen = held;
  m_vidInfo.length = held;
  tagMFSTREAMHOLDER* holder = allocHolder(0, MFSTREAM_VIDEO);
  if (!holder) return kNoHolder;
  holder->format.video = m_vidInfo;
  holder->nextFrame = held;
  m_videoMask = 1;
  m_audioMask = 0;
  DeriveSystemInfo(held);
  readGrowthSettings();
  m_grownSegment = m_resumeSegment;
  m_grownTo = m_maxFrame ? 0 : uint64_t(m_fileSize);
  // Its index (that of the segment written next) goes on too.
  m_indexing = exists(indexPath(0));
  if (m_indexing) openSegmentIndex(m_resumeSegment, exists(indexPath(m_resumeSegment)));
  return 0;
}

uint32_t CMFHdrYuv::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!isWriter()) return kFail;
  if (m_resumed) {
    // The frames already held fix the format.
    if (aud) {
      error("sound is not added to a resumed recording");
      return kFail;
    }
    if (vid) {
      uint32_t code = vid->bmi.compression;
      if (code == 0x79757632u || code == 0x59565955u) code = kFcc2vuy;
      if (code == 0x30313276u) code = kFcc012v;
      if (isPlanar422(code)) code = kFcc2vuy;
      if (vid->bmi.width != m_vidInfo.bmi.width || std::abs(vid->bmi.height) != std::abs(m_vidInfo.bmi.height) ||
          code != m_vidInfo.bmi.compression) {
        errorf("a resumed recording of %dx%d cannot take pictures of %dx%d", m_vidInfo.bmi.width,
               std::abs(m_vidInfo.bmi.height), vid->bmi.width, std::abs(vid->bmi.height));
        return kFail;
      }
    }
    return vid || sys ? 0 : kFail;
  }
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  // Sound goes beside the pictures, a stereo WAV a pair of channels.
  if (aud && !m_audioFiles[0])
    if (const uint32_t r = createSideAudio(*aud)) return r;
  if (!vid) return sys || aud ? 0 : kFail;
  if (pictureFixed()) return kFail;
  XJQVIDEO v = *vid;
  const int32_t w = v.bmi.width, h = std::abs(v.bmi.height);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    errorf("a picture of %dx%d cannot be written", w, v.bmi.height);
    return kFail;
  }
  // QuickTime's spellings of the same layouts.
  if (v.bmi.compression == 0x79757632u) v.bmi.compression = kFcc2vuy;
  if (v.bmi.compression == 0x30313276u) v.bmi.compression = kFcc012v;
  // 8-bit 4:2:2 planes: the host hands interleaved pictures, the file
  // keeps the planes in the order the code names.
  m_storedCode = 0;
  if (isPlanar422(v.bmi.compression)) {
    if (w % 2) {
      errorf("4:2:2 planes of an odd width (%d) cannot be written", w);
      return kFail;
    }
    m_storedCode = v.bmi.compression;
    v.bmi.compression = kFcc2vuy;
  }
  uint32_t bytes = 0, pitch = 0;
  switch (v.bmi.compression) {
  case kFcc2vuy: case kFccYuy2: pitch = uint32_t(w) * 2, bytes = pitch * uint32_t(h); v.bmi.bitCount = 16; break;
  case kFcc012v: pitch = pc012vPitch(uint32_t(w)), bytes = pitch * uint32_t(h); v.bmi.bitCount = 16; break;
  case kFccI420: case 0x32315659u:
    pitch = uint32_t(w), bytes = uint32_t(w) * uint32_t(h) + 2 * (uint32_t(w) / 2) * (uint32_t(h) / 2);
    v.bmi.bitCount = 12;
    break;
  default: {
    const uint32_t c = v.bmi.compression;
    errorf("pictures of '%c%c%c%c' (0x%08X) are not written to raw picture files", char(c), char(c >> 8),
           char(c >> 16), char(c >> 24), c);
    return kFail;
  }
  }
  v.fccHandler = v.bmi.compression;
  v.bmi.sizeImage = bytes;
  v.bytesPerLine = pitch;
  v.suggestedBufferSize = bytes;
  v.frame = XJQRECT{0, 0, w, h};
  if (!v.rate || !v.scale) v.rate = 30000, v.scale = 1001;
  m_vidInfo = v;
  m_frameBytes = bytes;
  m_alignedFrameBytes = m_stride = bytes;
  m_storedBytes = bytes;
  m_dataOffset = 0;
  m_framesWritten = 0;
  m_recordingDescribed = false;
  if (!allocHolder(0, MFSTREAM_VIDEO)) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  tagMFSTREAMHOLDER* holder = videoHolder();
  holder->format.video = m_vidInfo;
  holder->format.video.length = 0;
  holder->nextFrame = 0;
  m_videoMask = 1;
  m_videoPath = m_fileName;
  m_hdrPath = stem(m_fileName) + ".khdr";
  // Frames per segment file of a new recording (read only: 0, one file,
  // unless set).
  uint32_t segment = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "MaxSegment", &segment, 0) != 0 ||
      segment == 0xFFFFFFFFu)
    segment = 0;
  m_maxFrame = segment;
  // The index beside the recording, when WriteRUZuvorFile (default 1) asks
  // for it; a recording goes on without one that cannot be made.
  uint32_t index = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "WriteRUZuvorFile", &index, 0) != 0) index = 1;
  m_indexing = index != 0;
  if (m_indexing && !m_rtinWriter) openSegmentIndex(0, false);
  readGrowthSettings();
  m_grownTo = 0;
  m_grownSegment = 0;
  return 0;
}

uint32_t CMFHdrYuv::SetMode(MEDIACMD* cmd)
{
  if (cmd && cmd->command == 3) {
    // Loop recording on (its length from the command, or the default
    // setting) or off.
    if (cmd->flags & 0x400000u) {
      if (cmd->flags & 0x400u) {
        m_loopLength = (cmd->flags & 0x100u) ? cmd->end - cmd->start : cmd->end;
      } else {
        uint32_t length = 0;
        if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "DefaultLoopLength", &length, 0) == 0 &&
            length != 0 && length != 0xFFFFFFFFu)
          m_loopLength = int32_t(std::min<uint32_t>(length, 0x7FFFFFFFu));
      }
      if (m_loopLength < 0) {
        warnf("a loop of %d frames is not recorded; the recording does not loop", m_loopLength);
        m_loopLength = -1;
      }
      for (int i = 0; i < MF_VIDEO_STREAMS; ++i)
        if (m_streams[i]) m_streams[i]->nextFrame = 0;
    } else {
      m_loopLength = -1;
    }
  }
  return CMFRawFrame::SetMode(cmd);
}

uint32_t CMFHdrYuv::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  // The record's data length is what the caller gave: a shorter picture is
  // refused, never padded with what lies past it.
  if (!rec->data || rec->length < m_frameBytes) {
    warnf("a frame of %u bytes is not a picture of %u", rec->length, m_frameBytes);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  uint32_t code = 0;
  const uint32_t number = frame;
  if (m_loopLength > 0) frame %= uint32_t(m_loopLength);
  KVHANDLE file = m_hFile;
  const uint32_t segment = m_maxFrame ? frame / m_maxFrame : 0;
  if (m_maxFrame && frame >= m_maxFrame) {
    std::lock_guard<std::mutex> l(m_segmentLock);
    file = segmentFor(&frame, true, &code);
    if (file == KV_INVALID_HANDLE_VALUE) return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  const uint8_t* data = rec->data;
  std::unique_ptr<uint8_t[]> planes;
  if (isPlanar422(m_storedCode)) {
    planes.reset(new (std::nothrow) uint8_t[m_frameBytes]);
    if (!planes) {
      warn("Unable to allocate for 422P conversion");
      return kFail;
    }
    uyvyToPlanes(rec->data, planes.get(), uint32_t(m_vidInfo.bmi.width), uint32_t(std::abs(m_vidInfo.bmi.height)),
                 m_storedCode == kFccP422);
    data = planes.get();
  }
  if (!writeAt(file, FrameOffset(frame), data, m_frameBytes, &code)) {
    ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
    return code ? code : kWriteFailed;
  }
  m_framesWritten = std::max(m_framesWritten, number + 1);
  if ((number + 1) % 30 == 0 && !(m_loopLength > 0 && number >= uint32_t(m_loopLength)))
    growFile(file, segment, uint64_t(FrameOffset(frame)) + m_stride);
  // The descriptor from the first frame on, again every 30 frames: another
  // program can open the recording and follow it as it grows.
  if (!m_recordingDescribed || (number + 1) % 30 == 0) {
    writeDescriptor(true);
    m_recordingDescribed = true;
  }
  // Each segment has an index of its own, beside it and named after it.
  if (m_indexing && segment != m_rtinSegment) openSegmentIndex(segment, segment == m_resumeSegment && m_resumed);
  if (m_rtinWriter) {
    // Where the frame lies (in its segment) and its timecode.
    const uint32_t tc = rec->tc1 ? rec->tc1 : uint32_t(std::max(m_startTC, 0)) + number;
    const uint32_t entry = m_maxFrame ? frame : number;
    if (ruZuvorAddFrame(m_rtinWriter, uint32_t(m_rtinVideoTrack), entry, uint64_t(FrameOffset(frame)), m_frameBytes,
                        tc, 0, 0, 0, 0, rec->tc2 ? rec->tc2 : tc, 0, 0, 0) < 0) {
      warn("the index cannot take a frame; it is left off");
      ruZuvorClose(m_rtinWriter);
      m_rtinWriter = nullptr;
    }
  }
  return 0;
}

std::string CMFHdrYuv::segmentPath(uint32_t segment) const
{
  if (segment == 0) return m_videoPath;
  const std::string ext = extensionOf(m_videoPath.c_str());
  char number[16];
  snprintf(number, sizeof number, "_%03u", segment);
  return m_videoPath.substr(0, m_videoPath.size() - ext.size()) + number + ext;
}

void CMFHdrYuv::readGrowthSettings()
{
  uint32_t v = 0;
  m_setFileEnd = kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "SetFileEndInsteadOfFlush", &v, 0) == 0 &&
                 v != 0 && v != 0xFFFFFFFFu;
}

void CMFHdrYuv::growFile(KVHANDLE file, uint32_t segment, uint64_t end)
{
  // Small frames: once the written end is more than five frames past what
  // was last made known, the file is flushed (or its end set there), so
  // readers elsewhere see its frames.
  if (m_stride >= 1843200u) return;
  if (segment != m_grownSegment) m_grownSegment = segment, m_grownTo = 0;
  if (end <= m_grownTo + 5ull * m_stride) return;
  bool ok;
  if (m_setFileEnd) {
    // The end only moves out: frames written past it are never cut.
    const int64_t size = kvOSGetFileSizeEx(file, nullptr);
    ok = size >= 0 && (uint64_t(size) >= end || (kvOSSeek(file, int64_t(end)) >= 0 && kvOSSetEndOfFile(file)));
  } else {
    ok = kvOSFlushFileBuffers(file) != 0;
  }
  if (!ok) warnf("the recording's size could not be made known (system error %u)", kvOSGetLastError());
  m_grownTo = end;
}

std::string CMFHdrYuv::indexPath(uint32_t segment) const { return stem(segmentPath(segment).c_str()) + ".rtin"; }

void CMFHdrYuv::openSegmentIndex(uint32_t segment, bool resume)
{
  if (m_rtinWriter) ruZuvorClose(m_rtinWriter);
  m_rtinWriter = nullptr;
  m_rtinSegment = segment;
  const std::string index = indexPath(segment);
  if (resume) {
    m_rtinWriter = ruZuvorOpen(index.c_str(), RUZUVOR_READ | RUZUVOR_WRITE, nullptr);
    uint32_t version = 0, block = 0, tracks = 0, writing = 0, frames = 0;
    if (m_rtinWriter && ruZuvorGetHeaderInfo(m_rtinWriter, &version, &block, &tracks, &writing, &frames, nullptr) >= 0 &&
        tracks > 0) {
      m_rtinVideoTrack = 0;
      return;
    }
    warnf("the index %s cannot be continued; the recording goes on without it", index.c_str());
  } else {
    if (exists(index)) unlink(index.c_str());
    m_rtinWriter = ruZuvorOpen(index.c_str(), RUZUVOR_WRITE, nullptr);
    if (m_rtinWriter) {
      m_rtinVideoTrack = ruZuvorAddVideoTrack(m_rtinWriter, &m_vidInfo.bmi, m_vidInfo.scale, m_vidInfo.rate,
                                              segmentPath(segment).c_str(), 106);
      if (m_rtinVideoTrack >= 0) return;
    }
    warnf("the index %s cannot be made; the recording goes on without it", index.c_str());
  }
  if (m_rtinWriter) ruZuvorClose(m_rtinWriter);
  m_rtinWriter = nullptr;
}

KVHANDLE CMFHdrYuv::segmentFor(uint32_t* frame, bool write, uint32_t* code)
{
  const uint32_t segment = *frame / m_maxFrame;
  *frame %= m_maxFrame;
  if (segment == 0) return m_hFile;
  if (segment != m_openSegment || m_segmentFile == KV_INVALID_HANDLE_VALUE) {
    if (m_segmentFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_segmentFile);
    m_segmentFile = KV_INVALID_HANDLE_VALUE;
    const std::string path = segmentPath(segment);
    // A resumed recording's last segment keeps its frames; a segment
    // after it is made anew (over what an older recording left).
    const uint32_t creation = m_resumed && segment == m_resumeSegment ? KV_OPEN_ALWAYS : KV_CREATE_ALWAYS;
    m_segmentFile = write ? kvOSCreateFile(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ,
                                           nullptr, creation, fileFlags(), nullptr)
                          : kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                                           nullptr, KV_OPEN_EXISTING, fileFlags(), nullptr);
    if (m_segmentFile == KV_INVALID_HANDLE_VALUE) {
      *code = lastErrorCode();
      warnf("the segment %s does not open (system error %u)", path.c_str(), *code);
      return KV_INVALID_HANDLE_VALUE;
    }
    m_openSegment = segment;
  }
  return m_segmentFile;
}

uint32_t CMFHdrYuv::FinishWrite() { return writeDescriptor(false); }

uint32_t CMFHdrYuv::writeDescriptor(bool recording)
{
  if (!videoHolder() || m_hdrPath.empty()) return 0;
  XJQSYSTEM sys = m_sysInfo;
  sys.length = sys.totalFrames = m_framesWritten;
  // A loop that wrapped holds its last m_loopLength frames; the oldest
  // lies in the slot after the newest.
  const bool wrapped = m_loopLength > 0 && m_framesWritten > uint32_t(m_loopLength);
  if (wrapped) sys.length = sys.totalFrames = uint32_t(m_loopLength);
  XJQVIDEO vid = m_vidInfo;
  // Planes are named as stored, in the order written.
  if (isPlanar422(m_storedCode)) vid.bmi.compression = vid.fccHandler = m_storedCode;
  char video[hdr::kPathMax];
  snprintf(video, sizeof video, "%s", m_videoPath.c_str());
  hdr::Layout layout;
  layout.videoPath = video;
  char audio[hdr::kPathMax] = {};
  if (!m_sideMain.empty()) {
    snprintf(audio, sizeof audio, "%s", m_sideMain.c_str());
    layout.audioPath = audio;
  }
  layout.maxFrame = int32_t(m_maxFrame);
  if (wrapped) layout.startFrame = int32_t(m_framesWritten % uint32_t(m_loopLength));
  const bool fields = (vid.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
  layout.flags = fields ? hdr::kInterlaced | ((vid.pictureFlags & XJQVID_UPPER_FIELD_FIRST) ? 1u : 2u)
                        : hdr::kProgressive;
  layout.fieldCount = 1;
  // While recording, readers take the file as growing.
  if (recording) layout.flags |= hdr::kRecording;
  hdr::Timecode tc;
  tc.start = m_startTC == -1 ? 0 : m_startTC;
  tc.userBits = m_userBits;
  tc.type = tc.type1 = tc.type2 = m_tcType;
  if (hdr::WriteHdrDescriptor(m_hdrPath.c_str(), &sys, &vid, m_sideMain.empty() ? nullptr : &m_audInfo, &tc, layout,
                              0) != 0) {
    warn("Error writing khdr file");
    return kFail;
  }
  return 0;
}

uint32_t CMFHdrYuv::readHdcamSrFrame(KVHANDLE file, uint32_t frame, DFRAME* rec)
{
  std::lock_guard<std::mutex> l(m_groupLock);
  const uint32_t group = frame / HDCAMSR_GROUP_FRAMES;
  if (m_groupIndex != int64_t(group) || !m_hdcamsr) {
    // The group is read whole and split once; its frames are then copied
    // out of it one by one.
    m_groupIndex = -1;
    if (m_hdcamsr) hdcamsrDelete(m_hdcamsr), m_hdcamsr = nullptr;
    uint32_t code = 0;
    m_group.resize(m_storedBytes);
    if (!readAt(file, m_dataOffset + int64_t(group) * m_stride, m_group.data(), m_storedBytes, &code)) {
      warnf("%s: HDCAM SR group %u cannot be read", m_fileName, group);
      return kFail;
    }
    m_hdcamsr = hdcamsrCreate(m_group.data(), m_storedBytes, nullptr);
    if (!m_hdcamsr || !m_hdcamsr->valid) {
      errorf("%s: HDCAM SR group %u does not split into its frames", m_fileName, group);
      if (m_hdcamsr) hdcamsrDelete(m_hdcamsr), m_hdcamsr = nullptr;
      return kFail;
    }
    m_groupIndex = group;
  }
  const HDCAMSR_ENTRY& e = m_hdcamsr->entries[frame % HDCAMSR_GROUP_FRAMES];
  if (!e.data || !e.size || e.size > rec->capacity) {
    errorf("%s: frame %u of its HDCAM SR group is %s", m_fileName, frame, e.size ? "too large" : "empty");
    return kFail;
  }
  memcpy(rec->data, e.data, e.size);
  rec->length = e.size;
  return 0;
}

// ---------------------------------------------------------------------------
// Codec queries.

uint32_t CMFHdrYuv::GetCodecs(uint32_t a, uint32_t index, char* name, char* description, uint32_t* flags,
                              uint32_t* reserved)
{
  return hdr::AnswerCodec(hdr::kHdrYuvCodecs, hdr::kHdrYuvCodecCount, a, index, name, description, flags, reserved);
}

uint32_t CMFHdrYuv::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                                    uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  return hdr::AnswerCodecOption(option, valueType, minimum, maximum, name, unit, adjustable);
}

uint32_t CMFHdrYuv::GetItem(uint32_t item) { return hdr::AnswerItem(m_vidInfo, item); }

uint32_t CMFHdrYuv::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (value == kFail) return GetItem(option);
  XJQVIDEO& v = m_vidInfo;
  switch (option) {
  case 0: return v.scale = value;
  case 1: return v.rate = value;
  case 2: v.bmi.height = int32_t(value); return value;
  case 3: {
    // Kept even: an odd width moves away from the current one.
    const uint32_t current = uint32_t(v.bmi.width);
    if (value == current) return current;
    const uint32_t even = value % 2 ? (value > current ? value + 1 : value - 1) : value;
    v.bmi.width = int32_t(even);
    return even;
  }
  case 4: v.bmi.bitCount = uint16_t(value); return v.bmi.bitCount;
  default: return kFail;
  }
}
