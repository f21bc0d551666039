// Opening movies and reading their frames and sound.
#include "mov2Class.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "clipcore.h"
#include "codecinfo.h"
#include "h264ps.h"
#include "hevcps.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvresult.h"
#include "kvvideo.h"
#include "mfcodecoptions.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr uint32_t kTooBig = 0xFFFFFFFEu;
constexpr uint32_t kReadFailed = 0xFFFFFFFDu;
constexpr uint32_t kBeyondTrack = 0xE8024029u;
constexpr uint32_t kBadVersion = 0xE8024018u;
constexpr uint32_t kNoAudio = 0xE8021001u;
constexpr uint32_t kOpenFailed = 0xE802300Cu;
constexpr uint32_t kSizeQuerySlack = 16768; // room the host adds for headers it puts before a frame
constexpr uint32_t kReference = 0x08000000u;
constexpr uint32_t kCompositionStored = 0x02000000u; // the record carries a composition offset
constexpr uint32_t kBeforeEdit = 0x40000000u; // a frame before the edit start: not shown
constexpr uint32_t kPictureBits = 0x10000000u | 0x80000000u | 0x20000000u | 0x04000000u;

uint32_t code32(const char* c)
{
  const uint8_t* b = reinterpret_cast<const uint8_t*>(c);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Codes in the records keep the file's first byte lowest, as the host reads
// them ('2vuy' is 0x32767579).
uint32_t recordCode(const char* c)
{
  const uint8_t* b = reinterpret_cast<const uint8_t*>(c);
  return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

// Timecode counting for a timecode track of `frames` a second.
uint32_t tcTypeOf(int frames, bool drop, double fps)
{
  switch (frames) {
  case 24: return fps < 23.99 ? 128u : 1u;
  case 25: return 8u;
  case 30: return drop ? 4u : 2u;
  case 50: return 16u;
  case 60: return drop ? 32u : 64u;
  default: return frames > 0 && frames < 25 ? 1u : 2u;
  }
}

void warn(const char* text) { ErrOut("WARNING(kvx_mov2): %s\n", text); }

// The track's HDR text from the sample description's mastering display
// ('mdcv') and content light level ('clli') boxes, whose bodies are laid
// out as the SEI messages are; damaged boxes are left out with a warning.
void takeHdrBoxes(kvquicktime_trak_t* trak, XJQINFO* info)
{
  xjqutilSetHdrText(info, nullptr);
  if (!trak) return;
  uint32_t mSize = 0, lSize = 0;
  const uint8_t* m = kvquicktime_get_stsd_user_atom(trak, "mdcv", &mSize, 0);
  const uint8_t* l = kvquicktime_get_stsd_user_atom(trak, "clli", &lSize, 0);
  if (!m && !l) return;
  XJQ_HDR hdr;
  const uint32_t present = xjqutilReadHdrPayloads(m ? m + 8 : nullptr, m ? mSize - 8 : 0, l ? l + 8 : nullptr,
                                                  l ? lSize - 8 : 0, &hdr);
  if (m && !(present & XJQ_HDR_MASTERING)) warn("mastering display box is short or out of range; left out");
  if (l && !(present & XJQ_HDR_LIGHT_LEVEL)) warn("content light level box is short; left out");
  xjqutilSetHdrText(info, &hdr);
}

// The range the stream itself says, for a track whose colr box has none:
// the sequence parameter set's VUI (first SPS of the 'avcC' or 'hvcC' box,
// header included). An Avid ACLR atom is not taken: its range word 2 reads
// as full range to some and as video range to others, and our own writer
// puts 2 into every Avid picture.
// `narrowed`: the decoder hands a full-range stream's pictures out in
// video range.
// `lumaBits`: the depth of the luma samples, 0 when the SPS was not read.
struct StreamRange {
  bool known = false, full = false, narrowed = false;
  uint32_t lumaBits = 0;
};
StreamRange streamRange(const uint8_t* config, uint32_t configSize, bool hevc, uint32_t code)
{
  StreamRange out;
  auto be16 = [](const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; };
  const uint8_t* const end = config ? config + configSize : nullptr;
  if (config && !hevc && configSize >= 8 + 8 && (config[8 + 5] & 0x1F)) {
    const uint8_t* nal = config + 8 + 8;
    const uint32_t n = be16(nal - 2);
    h264ps::Sps sps;
    if (n && uint32_t(end - nal) >= n && h264ps::ParseSps(nal, n, &sps) >= 0) {
      out.known = true;
      out.full = sps.fullRange;
      out.lumaBits = sps.bitDepthLuma;
      out.narrowed = kvdecNarrowsFullRange(code, int32_t(sps.bitDepthLuma), int32_t(sps.chromaFormatIdc)) != 0;
    }
  } else if (config && hevc && configSize > 8 + 22) {
    const uint8_t* p = config + 8 + 23;
    for (uint32_t a = 0, arrays = config[8 + 22]; a < arrays && end - p >= 3 && !out.known; ++a) {
      const uint32_t type = p[0] & 0x3Fu, units = be16(p + 1);
      p += 3;
      for (uint32_t i = 0; i < units && end - p >= 2; ++i) {
        const uint32_t n = be16(p);
        if (uint32_t(end - p - 2) < n) return out;
        if (type == 33 && !out.known) {
          hevcps::HEVC_SPS sps;
          hevcps::HEVC_BitReader r(p + 2, n);
          if (hevcps::ParseSps(sps, r) != hevcps::kInvalid) {
            out.known = true;
            out.full = sps.vui_parameters.video_full_range_flag != 0;
            out.lumaBits = uint32_t(sps.bit_depth_luma_minus8) + 8;
            out.narrowed = kvdecNarrowsFullRange(code, int32_t(sps.bit_depth_luma_minus8 + 8),
                                                 int32_t(sps.chroma_format_idc)) != 0;
          }
        }
        p += 2 + n;
      }
    }
  }
  return out;
}

// The range a JPEG picture says of itself: full, unless a comment before
// its scan carries ffmpeg's "CS=ITU601" (video range), as libavcodec reads
// it; its frame header gives the depth and the chroma format. Not known
// for an Adobe RGB picture or one cut short before its frame header.
StreamRange jpegRange(const uint8_t* p, size_t n, uint32_t code)
{
  StreamRange out;
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return out;
  bool itu601 = false, rgb = false;
  size_t at = 2;
  while (at + 4 <= n) {
    if (p[at] != 0xFF) return out;
    const uint8_t m = p[at + 1];
    if (m == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const size_t len = size_t(p[at + 2]) << 8 | p[at + 3];
    if (len < 2 || len > n - at - 2) return out;
    const uint8_t* seg = p + at + 4;
    const size_t segLen = len - 2;
    if (m == 0xFE && segLen >= 9 && memcmp(seg, "CS=ITU601", 9) == 0) itu601 = true;
    if (m == 0xEE && segLen >= 12 && memcmp(seg, "Adobe", 5) == 0 && seg[11] == 0) rgb = true;
    if (m == 0xDA) return out;  // the scan before any frame header
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      if (segLen < 6) return out;
      const uint32_t depth = seg[0], components = seg[5];
      if (segLen < 6 + 3 * size_t(components) || rgb) return out;
      int32_t chroma = -1;
      if (components == 1) {
        chroma = 0;
      } else if (components == 3 && seg[10] == seg[13]) {
        // Sampling factors relative to the chroma's: ffmpeg codes 4:2:2 as
        // luma 2x2 over chroma 1x2.
        const uint32_t yh = seg[7] >> 4, yv = seg[7] & 15, ch = seg[10] >> 4, cv = seg[10] & 15;
        if (ch && cv && yh % ch == 0 && yv % cv == 0) {
          const uint32_t h = yh / ch, v = yv / cv;
          chroma = h == 2 && v == 2 ? 1 : h == 2 && v == 1 ? 2 : h == 1 && v == 1 ? 3 : -1;
        }
      }
      out.known = true;
      out.full = !itu601;
      out.narrowed = chroma >= 0 && kvdecNarrowsFullRange(code, int32_t(depth), chroma) != 0;
      return out;
    }
    at += 2 + len;
  }
  return out;
}

// The nominal rate of a movie's frames and the timecode counting that goes
// with it. `fps` is the track's rate (the fitted rate over all frames when
// their durations vary, as a time scale of 600 stores 29.97 in steps of 20
// and 21), `check` the time scale over the usual frame duration, 0 for
// codes without reordered pictures and without composition offsets. Within
// a band of whole rates the nearest nominal rate is taken: a time scale
// that cannot hold the frame duration exactly puts the mean on either side
// of the whole number (48 fps at 600 averages 47.96 over 12 and 13 units).
// Rates that none of the bands names keep `rate` / `scale`; tcType stays 0
// then.
struct NominalRate {
  uint32_t rate, scale, tcType;
};
NominalRate nominalRate(double fps, double check, uint32_t rate, uint32_t scale, int64_t duration)
{
  NominalRate r{rate, scale, 0};
  // (A fitted 60 may come out a hair above it.)
  if (fps > 60.06 && check <= 60) {
    fps = check;
    check = check + 1;
  }
  const int whole = int(fps), wholeCheck = int(check);
  // The nearer of a band's two rates: true for the second.
  const auto nearer = [fps](double a, double b) { return std::fabs(fps - b) < std::fabs(fps - a); };
  // The same rate but for rounding: 2997/100 is 30000/1001, 45000/1877 is not.
  const auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-5 * b; };
  const double own = scale ? double(rate) / scale : 0;
  if (whole >= 23 && whole <= 25) {
    if (nearer(24, 25)) {
      r = {25, 1, 8};
    } else {
      const NominalRate n = nearer(24, 24000.0 / 1001) ? NominalRate{24000, 1001, 0} : NominalRate{24, 1, 0};
      // The movie's own figure stands where it agrees with the frames.
      if (wholeCheck != whole || !close(own, double(n.rate) / n.scale)) r = n;
      r.tcType = 1;
    }
  } else if (whole == 29 || whole == 30) {
    const bool exact = !nearer(30, 30000.0 / 1001);
    if (!(wholeCheck == whole && (duration == 1 || duration == 1001)))
      r = exact ? NominalRate{30, 1, 0} : NominalRate{30000, 1001, 0};
    r.tcType = exact ? 2 : 4;
  } else if (whole == 47 || whole == 48) {
    // Double-rate film keeps its own rate: half of it would play and copy
    // the movie at half speed, its sound running out at the middle.
    r = nearer(48, 48000.0 / 1001) ? NominalRate{48000, 1001, 1} : NominalRate{48, 1, 1};
  } else if (whole == 50) {
    if (wholeCheck != whole) r = {50, 1, 0};
    r.tcType = std::fabs(fps - 50) < 0.005 ? 16 : 8;
  } else if (whole == 59 || whole == 60) {
    const bool exact = !nearer(60, 60000.0 / 1001);
    if (exact)
      r = {60, 1, 0};
    else if (duration != 1000 && duration != 1001)
      r = {60000, 1001, 0};
    r.tcType = exact ? 64 : 32;
  }
  return r;
}

// Kilobits a second of MPEG video at their nominal figure: the bands of the
// usual recording rates, else down to a multiple of 500.
uint32_t nominalMpegDataRate(uint32_t kbps)
{
  const struct {
    uint32_t low, high, nominal;
  } bands[] = {{16000, 18499, 17500}, {19000, 20999, 20000}, {24000, 25999, 25000}, {29000, 30999, 30000},
               {34000, 35999, 35000}, {39000, 40999, 40000}, {45000, 54999, 50000}};
  for (const auto& b : bands)
    if (kbps >= b.low && kbps <= b.high) return b.nominal;
  return kbps > 1000 ? kbps / 500 * 500 : kbps;
}

// MP4 and AVI files go by their own format's name.
const char* typeNameOf(const char* path)
{
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash : path, '.');
  std::string ext = dot ? dot + 1 : "";
  for (char& ch : ext) ch = char(tolower(uint8_t(ch)));
  if (ext.find("avi") != std::string::npos) return "AVI";
  if (ext.find("mp4") != std::string::npos) return "MPEG 4";
  return "QuickTime MOV2";
}

} // namespace

CMFmov2::CMFmov2(uint32_t openArg) : CAMediaFile(openArg)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 486;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = v.fccHandler = 0x32767579u;
  v.bmi.sizeImage = 699840;
  v.bytesPerLine = 1440;
  v.rate = 30000;
  v.scale = 1001;
  v.quality = -1;
  v.frame = {0, 0, 720, 486};
  v.fccType = 0x73646976u;
  XJQAUDIO& a = m_audInfo;
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = 4;
  a.fccHandler = 0x736F7774u;
  a.fccType = 0x73647561u;
  a.quality = -1;
  m_sysInfo.framePeriodUs = uint32_t(1000000ull * v.scale / v.rate);
  m_sysInfo.ioAlignment = 2048;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "QuickTime MOV2");
  snprintf(v.name, sizeof v.name, "QuickTime MOV2");
  snprintf(a.name, sizeof a.name, "QuickTime MOV2");
  readConstructorSettings();
}

CMFmov2::~CMFmov2() { Close(); }

// The picture's display aspect as the base keeps it (numerator << 16 |
// denominator): the stored size shaped by the track's pixel aspect
// ('pasp'), else the shape the size implies (an SD size 4:3).
uint32_t CMFmov2::displayAspectCode(const XJQVIDEO& v)
{
  kvquicktime_pasp_t pasp{};
  const uint64_t w = uint64_t(std::max(v.bmi.width, 0)), h = uint64_t(std::abs(int64_t(v.bmi.height)));
  if (kvquicktime_get_pasp(m_movie, 0, &pasp) == 1 && pasp.hSpacing > 0 && pasp.vSpacing > 0 && w && h) {
    uint64_t n = w * uint64_t(pasp.hSpacing), d = h * uint64_t(pasp.vSpacing);
    const uint64_t g = std::gcd(n, d);
    n /= g, d /= g;
    if (n <= 0xFFFF && d <= 0xFFFF) return uint32_t(n << 16 | d);
  }
  XJQVIDEO copy = v;
  return vidGetAspectRatio(&copy);
}

uint32_t CMFmov2::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_movie) Close();
  if (!name || !*name) return kOpenFailed;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  m_flags &= ~0x1000u;  // the side files are looked for again
  readOpenSettings();
  const char* typeName = typeNameOf(name);
  m_isAvi = !strcmp(typeName, "AVI");
  m_isMp4 = !strcmp(typeName, "MPEG 4");
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", typeName);
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", typeName);
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", typeName);
  if (m_fCreateFile()) {
    const uint32_t r = openWrite(name, fileType);
    if (r == 0 && m_showFilePlugin) ErrOut("\nkvx_mov2(%s)  ", name);
    return r;
  }
  m_movie = kvquicktime_open_read(name, 1, 0, 0);
  if (!m_movie) {
    ErrOut("WARNING(kvx_mov2): cannot open movie '%s'\n", name);
    return kOpenFailed;
  }
  if (!kvquicktime_has_video(m_movie) && !kvquicktime_has_audio(m_movie)) {
    warn("movie has neither video nor sound");
    Close();
    return kOpenFailed;
  }
  if (uint32_t r = openVideo()) {
    Close();
    return r;
  }
  if (uint32_t r = openAudio()) {
    Close();
    return r;
  }
  openCaptions();
  readMetadataTexts();
  readUserDataTimecode();
  if (!m_languageFailed) readXdcamSidecar();
  if (uint32_t r = openReferences()) {
    Close();
    return r;
  }
  takeDualMono();
  const XJQVIDEO& v = m_vidInfo;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = v.rate ? uint32_t(1000000ull * v.scale / v.rate) : 0;
  s.ioAlignment = m_sectorSize ? m_sectorSize : 2048;
  s.totalFrames = s.length = v.length;
  // A movie of sound only lasts as many frames of the host's rate as its
  // sound covers.
  if (!m_streams[0] && !m_audio.empty() && v.rate && v.scale) {
    const uint64_t perFrame = uint64_t(double(m_audInfo.wfx.samplesPerSec) / (double(v.rate) / v.scale) + 1);
    if (perFrame) s.totalFrames = s.length = uint32_t(std::min<uint64_t>(m_audInfo.length / perFrame + 1, 0xFFFFFFFEu));
  }
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.dataRate = v.rate ? uint32_t(uint64_t(v.scale) * v.suggestedBufferSize / v.rate) + m_audInfo.wfx.avgBytesPerSec : 0;
  // The file type the movie is: AVI 3, MP4 197 (231 when asked for by its
  // number), others as the host named them.
  uint32_t type = fileType & 0xFFFFu;
  if (m_isAvi) type = 3;
  else if (m_isMp4) type = (fileType & 0xFFu) == 231 ? 231 : 197;
  s.fileType = m_vidInfo.fileType = m_audInfo.fileType = type;
  m_fileType = type;
  // A refusal by the setting holds for the host too: no other plug-in may
  // open the movie instead.
  if (m_languageFailed) {
    Close();
    return KVERR_MF_OPEN_REFUSED;
  }
  mfSetMediaInfo(name, this);
  if (m_showFilePlugin) ErrOut("\nkvx_mov2(%s)  ", name);
  return 0;
}

uint32_t CMFmov2::openVideo()
{
  if (kvquicktime_count_video_tracks(m_movie) <= 0) return 0;
  XJQVIDEO& v = m_vidInfo;
  const int w = kvquicktime_video_width(m_movie, 0), h = kvquicktime_video_height(m_movie, 0);
  const int64_t frames = kvquicktime_video_length(m_movie, 0);
  if (w <= 0 || h <= 0 || frames <= 0 || frames >= 0xFFFFFFFFll) {
    warn("video track without a picture size or frames");
    return kOpenFailed;
  }
  int constant = 0;
  int64_t duration = kvquicktime_frame_duration(m_movie, 0, &constant);
  int64_t timeScale = kvquicktime_video_time_scale(m_movie, 0);
  if (duration <= 0 || timeScale <= 0) {
    duration = 1001;
    timeScale = 30000;
  }
  const int64_t g = std::gcd(duration, timeScale);
  v.rate = uint32_t(timeScale / g);
  v.scale = uint32_t(duration / g);
  kvquicktime_stsd_table_t* t = kvquicktime_video_stsd_table(m_movie, 0);
  uint32_t code = t ? recordCode(t->format) : 0;
  normaliseRate(t, duration, timeScale);
  int depth = kvquicktime_video_depth(m_movie, 0);
  int width = w;
  // 10-bit 4:2:2 ('v210', also spelt 'V210') reports the IndieCam code the
  // setting names; two of those cameras record 2048 pixels a line.
  const bool v210 = code == recordCode("v210") || code == recordCode("V210");
  if (v210) {
    code = m_indieCamCode;
    if (code == 0x32314349u || code == 0x4B324349u) width = 2048;
  }
  // 'niva' (AVC-Intra 50 stored without its parameter sets) says its
  // format by the size of frame 0: 720 lines coded 960 wide, 1080 lines
  // 1440 wide; the handler keeps the code.
  uint32_t compression = code;
  // Intra AVC under other names ('aivI', 'avc4' for 2K and 4K, 'xalg') is
  // AVC with its parameter sets in the configuration box: no AVC-Intra
  // header goes before its frames.
  if (code == recordCode("aivI") || code == recordCode("avc4") || code == recordCode("xalg"))
    code = compression = recordCode("avc1");
  if (code == recordCode("niva")) {
    const int64_t first = kvquicktime_frame_size(m_movie, 0, 0);
    if (first == 116224 || first == 140288) {
      width = 960;
      compression = recordCode("ai56");
    } else if (first == 232448 || first == 280576) {
      width = 1440;
      compression = recordCode("avca");
    }
  }
  v.bmi.width = width;
  v.bmi.height = h;
  v.fccHandler = code;
  v.bmi.compression = compression;
  v.bmi.bitCount = uint16_t(depth > 0 && depth <= 64 ? depth : 24);
  v.bmi.sizeImage = uint32_t(w) * uint32_t(h) * 2;
  v.bytesPerLine = uint32_t(w) * 2;
  v.frame = {0, 0, width, h};
  v.length = uint32_t(frames);
  // The decoder configuration travels after the header, as its box, so a
  // copy of the stream can carry it.
  v.bmi.size = 40;
  // HEVC tracks carry theirs as an 'hvcC' box, which comes first.
  uint32_t avccSize = 0;
  const char* configName = "hvcC";
  kvquicktime_trak_t* videoTrak = kvquicktime_video_trak(m_movie, 0);
  const uint8_t* avcc = videoTrak ? kvquicktime_get_stsd_user_atom(videoTrak, configName, &avccSize, 0) : nullptr;
  if (!avcc || avccSize <= 8) {
    configName = "avcC";
    avcc = kvquicktime_get_avcc(m_movie, 0, &avccSize);
  }
  // An 'hvcC' too large for the record (encoders keep SEI there) is cut to
  // its parameter sets, which is all a decoder or a copy needs.
  std::vector<uint8_t> cut;
  if (avcc && avccSize > sizeof v.palette && configName[0] == 'h') {
    cut = hevcps::ConfigParameterSets(avcc, avccSize);
    avcc = cut.empty() ? nullptr : cut.data();
    avccSize = uint32_t(cut.size());
  }
  if (avcc && avccSize > 8 && avccSize <= sizeof v.palette) {
    uint8_t* box = reinterpret_cast<uint8_t*>(v.palette);
    box[0] = uint8_t(avccSize >> 24), box[1] = uint8_t(avccSize >> 16), box[2] = uint8_t(avccSize >> 8);
    box[3] = uint8_t(avccSize);
    memcpy(box + 4, configName, 4);
    memcpy(box + 8, avcc + 8, avccSize - 8);
    v.bmi.size = 40 + avccSize;
  }
  // Field order of the track's fiel atom: 1 top field first, 2 bottom first.
  const int interlace = kvquicktime_get_interlace_mode(m_movie, 0);
  v.pictureFlags &= ~(XJQVID_FRAMETYPE_MASK | XJQVID_UPPER_FIELD_FIRST);
  if (interlace == 1) v.pictureFlags |= XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
  if (interlace == 2) v.pictureFlags |= XJQVID_FRAMETYPE_FIELDS;
  uint64_t smallest = 0, largest = 0;
  const uint64_t allBytes = kvquicktime_video_size_stats(m_movie, 0, &smallest, &largest);
  // Kilobits a second over the whole track.
  m_videoDataRate = 0;
  if (v.rate && v.scale && frames > 0) {
    const float seconds = float(frames) / (float(v.rate) / float(v.scale));
    m_videoDataRate = uint32_t(uint64_t(float(allBytes) / seconds) * 8 / 1000);
    if (fccIsMpeg(v.bmi.compression) || fccIsMpeg(v.fccHandler)) m_videoDataRate = nominalMpegDataRate(m_videoDataRate);
  }
  v.sampleSize = m_videoDataRate;  // the record's data-rate word (kbit/s)
  v.suggestedBufferSize = uint32_t(std::min<uint64_t>(((largest + kSizeQuerySlack + 4095) / 4096) * 4096, 0x7FFFFFFF));
  // The colour description: the defaults of the picture size, unless the
  // track's colr atom gives its codes (an nclx range byte's bit 7 is full range).
  // Without a range byte there, the stream's own (see streamRange).
  vidSetXJQVideoDefaults(&v);
  kvquicktime_colr_t colr{};
  const bool hasColr = kvquicktime_get_colr(m_movie, 0, &colr) == 1;
  XJQCOLOUR c = xjqVideoColour(&v);
  if (hasColr) {
    c.primaries = uint32_t(int32_t(int16_t(colr.primaries)));
    c.transfer = uint32_t(int32_t(int16_t(colr.transferFunction)));
    c.matrix = uint32_t(int32_t(int16_t(colr.matrix)));
  }
  StreamRange sr = streamRange(avcc, avccSize, configName[0] == 'h', v.bmi.compression);
  // The sample entry says 24 for any AVC or HEVC stream: a deeper one says
  // its depth as three components' bits, as the uncompressed codes do.
  if (sr.lumaBits > 8 && sr.lumaBits <= 16 && v.bmi.bitCount == 24) v.bmi.bitCount = uint16_t(3 * sr.lumaBits);
  if (fccIsJpeg(v.bmi.compression)) {
    // A JPEG stream says its range in its first picture.
    const int64_t size = kvquicktime_frame_size(m_movie, 0, 0);
    if (size > 0 && size <= (64 << 20)) {
      std::vector<uint8_t> first(static_cast<size_t>(size));
      if (readStoredFrame(0, first.data(), size)) sr = jpegRange(first.data(), first.size(), v.bmi.compression);
    }
  }
  if (hasColr && colr.has_range) c.range = (colr.range & 0x80) ? 1u : 0u;
  else if (sr.known) c.range = sr.full ? 1u : 0u;
  m_decodesToVideoRange = sr.full && sr.narrowed;
  xjqSetVideoColour(&v, c);
  takeHdrBoxes(videoTrak, &m_info);
  m_videoMask = 1;
  m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) return kOpenFailed;
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->user = 0;
  m_streams[0]->format.video = v;
  m_aspectCode = displayAspectCode(v);
  openAvcIntra();
  openDolbyVision();
  openRawCamera();

  // Start timecode from the timecode track of the first video track; the
  // counting of the movie's rate otherwise.
  if (m_rateTcType) {
    m_tcTypeA = m_rateTcType;
    m_tcType = int32_t(m_rateTcType);
  }
  uint32_t flags = 0;
  int tcFrames = 0;
  if (kvquicktime_get_timecode_info(m_movie, 0, &flags, &tcFrames, nullptr)) {
    int64_t start = -1;
    kvquicktime_set_video_position(m_movie, 0, 0);
    kvquicktime_read_timecode(m_movie, 0, &start, m_useCachedTimecode);
    if (start >= 0 && start < 0x7FFFFFFF) {
      m_timecodeTrack = 1;
      m_startTC = int32_t(start);
      m_tcTypeA = tcTypeOf(tcFrames, flags & 1, double(v.rate) / v.scale);
      m_tcType = int32_t(m_tcTypeA);
    }
  }
  // Frames before the edit start: those whose presentation time (decode
  // time and composition offset) lies before the media time the edit list
  // starts at. An empty first edit only delays the track; it hides nothing.
  m_editLeadFrames = 0;
  m_editLead.clear();
  if (kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0)) {
    const kvquicktime_elst_t& elst = trak->edts.elst;
    int64_t trim = 0;
    if (trak->has_edts && elst.table && elst.total_entries >= 1) {
      const int i = (elst.table[0].time == -1 && elst.total_entries >= 2) ? 1 : 0;
      trim = elst.table[i].time > 0 ? elst.table[i].time : 0;
    }
    const kvquicktime_ctts_t& ctts = trak->mdia.minf.stbl.ctts;
    int64_t run = 0, left = 0;
    for (int64_t f = 0; trim > 0 && f < frames && f < 4096; ++f) {
      const int64_t dts = kvquicktime_frame_time(m_movie, 0, f);
      if (dts >= trim) break;
      int64_t offset = 0;
      if (trak->mdia.minf.stbl.has_ctts && ctts.table) {
        while (left == 0 && run < ctts.total_entries) left = ctts.table[run++].sample_count;
        if (left > 0) {
          offset = ctts.table[run - 1].sample_offset;
          --left;
        }
      }
      m_editLead.push_back(dts + offset < trim ? 1 : 0);
      if (m_editLead.back()) m_editLeadFrames = int32_t(f + 1);
    }
  }
  // Composition offsets in frames, run by run, for the data reads.
  m_cttsEnd.clear();
  m_cttsFrames.clear();
  if (kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0)) {
    const kvquicktime_ctts_t& ctts = trak->mdia.minf.stbl.ctts;
    if (trak->mdia.minf.stbl.has_ctts && ctts.table && duration > 0) {
      int64_t end = 0;
      for (int32_t i = 0; i < ctts.total_entries; ++i) {
        end += ctts.table[i].sample_count;
        m_cttsEnd.push_back(end);
        m_cttsFrames.push_back(ctts.table[i].sample_offset / duration);
      }
    }
  }
  // Pictures that follow a key frame without being referenced: how many
  // a repositioned read marks as leading.
  if (kvquicktime_has_sdtp(m_movie, 0)) {
    int n = 0;
    for (int64_t f = 1; f < frames && f < 7 && (kvquicktime_get_sdtp(m_movie, f, 0) & 0x08); ++f) ++n;
    m_leadingFlagged = std::min(n, 5);
  }
  return 0;
}

// The frame rate by its nominal figure: ffmpeg's movies at a time scale
// of 600 (and cameras') keep 29.97, 23.976 and 59.94 as durations of 20 and
// 21, 25 and 26, 10 and 11 units, whose usual one alone would read 30, 24
// and 60.
void CMFmov2::normaliseRate(kvquicktime_stsd_table_t* t, int64_t duration, int64_t timeScale)
{
  m_rateTcType = 0;
  kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0);
  if (!trak || duration <= 0 || timeScale <= 0) return;
  double fps = kvquicktime_frame_rate(m_movie, 0);
  const kvquicktime_stts_t& stts = trak->mdia.minf.stbl.stts;
  // Durations that differ before the last frame: the rate fitted to the
  // frames' start times. The last frame's duration is the writer's guess,
  // and a plain mean of rounded durations over an odd count of frames
  // lands between two nominal rates.
  bool varies = false;
  int64_t frames = 0, units = 0;
  for (int32_t i = 0; stts.table && i < stts.total_entries; ++i) {
    frames += stts.table[i].sample_count;
    units += int64_t(stts.table[i].sample_count) * stts.table[i].sample_duration;
    if (i + 1 < stts.total_entries && stts.table[i].sample_duration != stts.table[0].sample_duration) varies = true;
  }
  if (varies && units > 0) fps = double(frames) * double(timeScale) / double(units);
  if (varies && frames >= 3) {
    // Least squares slope of start time over frame number, about the
    // middle frame so that the sums stay small.
    // Summed entry by entry in closed form: a table of few entries may
    // count billions of frames.
    const long double middle = (long double)(frames - 1) / 2;
    long double sum = 0, start = 0, first = 0;
    for (int32_t i = 0; i < stts.total_entries; ++i) {
      const long double c = stts.table[i].sample_count, d = stts.table[i].sample_duration;
      if (c <= 0) continue;
      // Frames first .. first + c - 1 starting at start, start + d, ...
      const long double a = first - middle, j1 = c * (c - 1) / 2, j2 = (c - 1) * c * (2 * c - 1) / 6;
      sum += a * start * c + (a * d + start) * j1 + d * j2;
      start += c * d;
      first += c;
    }
    const long double spread = (long double)frames * ((long double)frames * frames - 1) / 12;
    const long double perFrame = sum / spread;
    if (perFrame > 0) fps = double(timeScale / perFrame);
  }
  double check = double(timeScale) / double(duration);
  const char* c = t ? t->format : "";
  static const char* const kReordering[] = {"avc1", "AVC1", "I264", "avLT", "ideC", "avcV", "avc4", "aivx",
                                            "xavc", "xavs", "xalg", "hev1", "hvc1", "hvca", "mp4v", "H264",
                                            "X264", "h264", "i264", "x264"};
  bool reorders = false;
  for (const char* r : kReordering) reorders = reorders || (t && !memcmp(c, r, 4));
  if (!reorders && !trak->mdia.minf.stbl.has_ctts) check = 0;
  const NominalRate r = nominalRate(fps, check, m_vidInfo.rate, m_vidInfo.scale, duration);
  m_vidInfo.rate = r.rate;
  m_vidInfo.scale = r.scale;
  m_rateTcType = r.tcType;
}

uint32_t CMFmov2::openAudio()
{
  const int tracks = std::min(kvquicktime_count_audio_tracks(m_movie), 16);
  m_audio.clear();
  m_audioChannelTotal = 0;
  int pairs = 0;
  for (int tr = 0; tr < tracks; ++tr) {
    kvquicktime_stsd_table_t* st = kvquicktime_audio_stsd_table(m_movie, tr);
    if (mov2CompressedCode(st)) {
      auto aac = std::make_shared<Mov2CompressedTrack>();
      if (!aac->open(m_movie, tr) || aac->length <= 0) {
        ErrOut("WARNING(kvx_mov2): compressed sound track %d cannot be decoded; left out\n", tr);
        continue;
      }
      m_audio.push_back({tr, aac->channels, aac->bits, aac->length, aac});
      m_audioChannelTotal += aac->channels;
      continue;
    }
    const int ch = kvquicktime_track_channels(m_movie, tr);
    const int bits = kvquicktime_audio_bits(m_movie, tr);
    const int64_t len = kvquicktime_audio_length(m_movie, tr);
    if (ch <= 0 || ch > 64 || len <= 0) continue;
    m_audio.push_back({tr, ch, bits > 16 ? 32 : 16, len, nullptr});
    m_audioChannelTotal += ch;
  }
  if (m_audio.empty()) return 0;
  const AudioStream& first = m_audio[0];
  kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(m_movie, first.track);
  m_audioCode = t ? code32(t->format) : 0;
  XJQAUDIO& a = m_audInfo;
  // Every channel of the movie; each read hands out one pair of them.
  a.wfx.channels = uint16_t(std::min(m_audioChannelTotal, 64));
  a.wfx.samplesPerSec = uint32_t(kvquicktime_sample_rate(m_movie, first.track));
  // Every pair comes in one width, the widest any track needs: a pair may
  // join channels of two tracks, and a copy reads all pairs alike.
  m_pairBytes = 2;
  a.wfx.bitsPerSample = 0;
  for (const AudioStream& st : m_audio) {
    if (st.bits > 16) m_pairBytes = 4;
    const int bits = st.aac ? (st.bits == 16 ? 16 : int(st.aac->record.wfx.bitsPerSample))
                            : kvquicktime_audio_bits(m_movie, st.track);
    a.wfx.bitsPerSample = uint16_t(std::max<int>(a.wfx.bitsPerSample, bits));
  }
  a.wfx.blockAlign = uint16_t(2 * m_pairBytes);
  a.wfx.avgBytesPerSec = a.wfx.samplesPerSec * a.wfx.blockAlign;
  a.fccHandler = t ? recordCode(t->format) : 0;
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  a.length = uint32_t(std::min<int64_t>(first.length, 0xFFFFFFFEll));
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 30;
  a.suggestedBufferSize = uint32_t((a.wfx.samplesPerSec / fps + 2) * a.wfx.blockAlign);
  m_audioFrameBytes = a.wfx.blockAlign;
  pairs = (m_audioChannelTotal + 1) / 2;
  m_audioMask = 0;
  for (int p = 0; p < pairs && p < 16; ++p) m_audioMask |= 3u << (2 * p);
  // How a copy lays out its tracks, from the last track's channels: a
  // track a channel, a track a pair, or one track of them all.
  a.audioTypeFlags &= ~0x7F0000u;
  switch (m_audio.back().channels) {
  case 1: a.audioTypeFlags |= 0x10000u; break;
  case 2: a.audioTypeFlags |= 0x20000u; break;
  case 4: a.audioTypeFlags |= 0x30000u; break;
  default:
    if (m_audio.size() == 1) a.audioTypeFlags |= 0x7F0000u;
  }
  // Big-endian PCM says so (0x800000): a copy keeps the byte order.
  // ('lpcm' names its byte order in its own flags.)
  a.audioTypeFlags &= ~0x800000u;
  if (t && !first.aac && (!memcmp(t->format, "twos", 4) || !memcmp(t->format, "in24", 4) || !memcmp(t->format, "in32", 4)) &&
      !kvquicktime_get_enda(t))
    a.audioTypeFlags |= 0x800000u;
  readChannelOrder();
  for (size_t i = 0; i < m_audio.size() && i < MF_AUDIO_STREAMS; ++i) {
    tagMFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + i];
    h = m_AllocAStream();
    if (!h) return kOpenFailed;
    h->kind = MFSTREAM_AUDIO;
    h->user = uint64_t(m_audio[i].track);
    h->format.audio = a;
    h->format.audio.wfx.channels = uint16_t(m_audio[i].channels);
    h->nextFrame = -1;
    takeLanguage(i, m_audio[i].track);
  }
  recountAudio();
  return 0;
}

void CMFmov2::recountAudio()
{
  m_recalcAudio();
  // The recount packs the samples; the record keeps the word every channel
  // comes in, as callers and the host judge the frames by it.
  XJQAUDIO& a = m_audInfo;
  a.wfx.blockAlign = uint16_t(a.wfx.channels * m_pairBytes);
  a.wfx.avgBytesPerSec = a.wfx.samplesPerSec * a.wfx.blockAlign;
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
}

// The channel-assignment bytes of the audio record (its rectangle, which
// sound does not use): the host's channel code of each channel, in the
// order the host numbers them, from the tracks' channel layouts; they end
// at the first track without one.
void CMFmov2::readChannelOrder()
{
  static const struct {
    int32_t code;
    uint8_t host;
    const char* label;
  } kChannels[] = {{1, 1, "FL  "},  {2, 2, "FR  "},  {3, 3, "FC  "},  {4, 5, "FCL "},  {5, 6, "FCR "},
                   {6, 9, "BC  "},  {7, 33, "BL  "}, {8, 34, "BR  "}, {9, 35, "SL  "}, {10, 36, "SR  "},
                   {11, 4, "LFE "}, {38, 38, "LT  "}, {39, 39, "RT  "}};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&m_audInfo.frame);
  constexpr int kBytes = int(sizeof m_audInfo.frame);
  memset(bytes, 0, kBytes);
  std::string labels;
  ErrOut("\nAudioChannelOrder: ");
  int p = 0;
  for (const AudioStream& st : m_audio) {
    const int32_t* setup = kvquicktime_get_channel_setup(m_movie, st.track);
    // The layout describes the track's own channels, no more.
    const int described = kvquicktime_track_channels(m_movie, st.track);
    if (!setup || described < st.channels) break;
    for (int c = 0; c < st.channels; ++c, ++p) {
      const int32_t code = setup[c];
      if (code == 0) {
        labels += "??? ";
        ErrOut("UnkAudChan %d=%d ", p, code);
        continue;
      }
      for (const auto& k : kChannels) {
        if (k.code != code) continue;
        if (labels.size() + 4 <= 98) labels += k.label;
        if (p < kBytes) bytes[p] = k.host;
      }
    }
  }
  ErrOut("%s", labels.c_str());
}

uint32_t CMFmov2::Close()
{
  std::lock_guard<std::mutex> lock(m_readLock);
  uint32_t result = 0;
  if (m_movie && m_writing)
    result = finishWrite();
  else if (m_movie)
    kvquicktime_close(m_movie);
  m_movie = nullptr;
  m_writing = false;
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      m_streams[i] = nullptr;
    }
  m_audio.clear();
  closeReferences();
  closeDecoder();
  m_cc608Track = -1;
  m_ccSamples.clear();
  m_timecodeTrack = 0;
  m_startTC = 0;
  const uint32_t closed = m_setClose();
  return result ? result : closed;
}

uint32_t CMFmov2::SetActive(int active, long value)
{
  std::lock_guard<std::mutex> lock(m_readLock);
  return CAMediaFile::SetActive(active, value);
}

uint32_t CMFmov2::GetOverlappedResult(void*, KV_OVERLAPPED*, uint32_t*, int) { return 1; }

uint32_t CMFmov2::Length() { return m_vidInfo.length; }

uint32_t CMFmov2::SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) { return 0xFFFFFFFFu; }

// The host's questions about the movie's figures, by codec option number.
uint32_t CMFmov2::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(m_vidInfo.bmi.height);
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 4: return m_vidInfo.bmi.bitCount;
  case 5: return 1;
  case 6: return uint32_t(m_vidInfo.quality);
  case 7: return m_vidInfo.sampleSize;  // the data rate, kbit/s
  case 8: return m_vidInfo.editCount ? m_vidInfo.editCount : 1;  // the key-frame interval
  case 9: return 0;
  case 10: return 48000;
  case 11: return m_audInfo.wfx.bitsPerSample;
  case 21: return m_vidInfo.initialFrames;
  case 33: return m_vidInfo.start;
  case 34: return m_vidInfo.formatChangeCount;
  default: return 0xFFFFFFFFu;
  }
}

uint32_t CMFmov2::GetAudItem(uint32_t item, uint32_t) { return GetItem(item); }

namespace {

const MfCodecOption kCodecOptions[] = {
    {1, "Frame Rate", "FPS", 2398, 6000, 1},
    {2, "Height", "Pixels", 486, 576, 1},
    {3, "Width", "Pixels", 720, 720, 1},
    {4, "Bit Count", "Bits", 16, 16, 0},
    {5, "Field Dominance", "Field", 0, 1, 0},
    {6, "Quality", "Amount", 10000, 10000, 0},
    {7, "Data Rate", "KBytes / Sec", 20000000, 200000000, 0},
    {8, "KeyFrame Interval", "Frames", 0, 65535, 0},
    {9, "Audio Codec", "FCC", 0, 0, 0},
    {10, "Audio Sample Rate", "Samples / Sec.", 48000, 48000, 0},
    {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
    {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},
    {15, "Codec Description", "Text", 0, 0, 0},
};

} // namespace

uint32_t CMFmov2::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                  uint32_t* maximum, char* name, char* units, uint32_t* supported)
{
  return mfAnswerCodecOption(kCodecOptions, option, type, minimum, maximum, name, units, supported) ? option
                                                                                                     : 0xFFFFFFFFu;
}

// Frames of a sync-sample list (1-based sample numbers, ascending): the
// first at or after `frame`, the last at or before it; -1 none.
static int64_t syncAtOrAfter(const kvquicktime_stss_t& l, int64_t frame)
{
  const int32_t* begin = l.table;
  const int32_t* end = begin + l.total_entries;
  const int32_t* it = std::lower_bound(begin, end, int32_t(std::min<int64_t>(frame + 1, INT32_MAX)));
  return it == end ? -1 : int64_t(*it) - 1;
}

static int64_t syncAtOrBefore(const kvquicktime_stss_t& l, int64_t frame)
{
  if (frame < 0) return -1;
  const int32_t* begin = l.table;
  const int32_t* it = std::upper_bound(begin, begin + l.total_entries, int32_t(std::min<int64_t>(frame + 1, INT32_MAX)));
  return it == begin ? -1 : int64_t(*(it - 1)) - 1;
}

// Key frames of the video: forward (mode 1) the first at least 15 frames
// ahead, so that a step forward lands past the current group; back (mode
// 2) the one before the current when that lies less than two frames back;
// otherwise the last at or before `frame`. CineForm frames each decode
// alone: the frame before. Without a list every frame stands alone.
uint32_t CMFmov2::FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode)
{
  std::lock_guard<std::mutex> lock(m_readLock);
  if ((streamType & 0xFF) != 1 || !m_movie) return frame;
  const uint32_t v = findChannel(channelMask, nullptr, 0);
  if (v >= MF_AUDIO_STREAM_BASE || !m_streams[v]) return frame;
  kvquicktime_stsd_table_t* t = kvquicktime_video_stsd_table(m_movie, 0);
  if (t && (!memcmp(t->format, "CF3D", 4) || !memcmp(t->format, "CFHD", 4) || !memcmp(t->format, "DHFC", 4) ||
            !memcmp(t->format, "dhfc", 4)))
    return frame ? frame - 1 : 0;
  kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0);
  if (!trak) return frame;
  const kvquicktime_stss_t& stss = trak->mdia.minf.stbl.stss;
  const kvquicktime_stss_t& stps = trak->mdia.minf.stbl.stps;
  int64_t r = -1;
  if (stss.table && stss.total_entries > 0) {
    if (mode == 1) {
      r = syncAtOrAfter(stss, int64_t(frame) + 15);
      if (r >= 0 && r < int64_t(frame)) r = frame;
    } else {
      r = syncAtOrBefore(stss, frame);
      if (mode == 2 && r > 1 && int64_t(frame) - r < 2) r = syncAtOrBefore(stss, r - 1);
    }
  } else if (stps.table && stps.total_entries > 0) {
    if (mode == 1) {
      r = syncAtOrAfter(stps, frame);
    } else {
      r = syncAtOrBefore(stps, frame);
      if (r > 1 && int64_t(frame) - r < m_leadingFlagged) r = syncAtOrBefore(stps, r - 1);
    }
  }
  return r < 0 || r >= 0xFFFFFFFFll ? frame : uint32_t(r);
}

uint32_t CMFmov2::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  std::lock_guard<std::mutex> lock(m_readLock);
  const uint32_t kind = type & 0xFF;
  if (kind == MF_READ_AUDIO) return readAudio(frame, count, channelMask, type, rec);
  if (kind == MF_READ_SECONDARY_NAME) return readSecondaryName(frame, channelMask, type, rec);
  if (kind != MF_READ_VIDEO) {
    if (rec) rec->frameNumber = int32_t(frame);
    return 0;
  }
  const uint32_t r = readVideo(frame, type, rec);
  // A picture carries the track's colour description to the output.
  if (r == 0 && rec && !(type & kReference)) {
    const XJQCOLOUR c = xjqVideoColour(&m_vidInfo);
    dframeSetColour(rec, c.primaries, c.transfer, c.matrix);
  }
  return r;
}

// Side file number `channelMask` (from 1) of the movie, as a reference
// answer: the recorder's ".discontinuities" list beside the movie, looked
// for on the first such question.
uint32_t CMFmov2::readSecondaryName(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (!rec) return kNoStream;
  rec->frameNumber = int32_t(frame);
  if (!(type & kReference)) return kNoStream;
  if (!(m_flags & 0x1000u)) {
    m_flags |= 0x1000u;
    std::string side = fileName() ? fileName() : "";
    const size_t slash = side.rfind('/'), dot = side.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) side.erase(dot);
    side += ".discontinuities";
    if (!side.empty() && access(side.c_str(), F_OK) == 0) m_addSecondaryFile(side.c_str());
  }
  const uint32_t n = channelMask - 1;
  if (n >= m_totalSecondaryFiles() || !setReferenceName(rec, m_getSecondaryFile(n))) return kNoStream;
  rec->refSize = 24;
  rec->position = 0;
  rec->framesLeft = int32_t(m_sysInfo.totalFrames - frame);
  return 0;
}

// The file a reference answer names; a name the record has no room for
// fails the answer (a caller would read another file's bytes).
bool CMFmov2::setReferenceName(DFRAME* rec, const char* name)
{
  if (dframeSetRefName(rec, name)) return true;
  ErrOut("WARNING(kvx_mov2): file name <%s> does not fit a reference answer (%u bytes)\n", name ? name : "",
         unsigned(DFRAME_REF_NAME_BYTES - 1));
  return false;
}

void CMFmov2::setTimecodes(DFRAME* rec, uint32_t frame)
{
  if (!m_timecodeTrack) {
    rec->tc1 = rec->tc2 = frame;
    return;
  }
  rec->tc1 = rec->tc2 = tcconvWrapFrames(uint32_t(m_startTC) + frame, m_tcTypeA);
}

void CMFmov2::setPictureType(DFRAME* rec, uint32_t frame)
{
  rec->flags &= ~(kPictureBits | kBeforeEdit);
  if (frame < m_editLead.size() && m_editLead[frame]) rec->flags |= kBeforeEdit;
  if (kvquicktime_has_sdtp(m_movie, 0)) {
    const int d = kvquicktime_get_sdtp(m_movie, frame, 0);
    if (d & 0x08) {
      rec->flags |= 0x20000000u;
      if (m_leadingSeen < m_leadingFlagged) {
        rec->flags |= 0x04000000u;
        ++m_leadingSeen;
      }
      return;
    }
    if (d & 0x10) {
      rec->flags |= 0x80000000u;
      return;
    }
  }
  if (kvquicktime_has_stps(m_movie, 0))
    rec->flags |= kvquicktime_is_partial_sync(m_movie, frame, 0) ? 0x10000000u : 0x80000000u;
  else if (kvquicktime_has_stss(m_movie, 0))
    rec->flags |= kvquicktime_is_keyframe(m_movie, frame, 0) ? 0x10000000u : 0x80000000u;
  else
    rec->flags |= 0x10000000u;
}

uint32_t CMFmov2::readVideo(uint32_t frame, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = m_movie ? m_streams[0] : nullptr;
  const int64_t length = holder ? kvquicktime_video_length(m_movie, 0) : 0;
  if (!rec) {
    if (!holder || int64_t(frame) >= length) return 0;
    int64_t s = kvquicktime_frame_size(m_movie, frame, 0);
    if (frame > 0 && s < kSizeQuerySlack) s = std::max(s, kvquicktime_frame_size(m_movie, frame - 1, 0));
    uint32_t box = 0, ctmd = 0;
    s += rawCameraParts(frame, &box, &ctmd);
    return uint32_t(std::min<int64_t>(s + kSizeQuerySlack, 0xFFFFFFF0ll));
  }
  if (!holder) {
    ErrOut("WARNING(kvx_mov2): no video stream (0x%08X)\n", KVERR_MF_READ_FAILED);
    return kNoStream;
  }
  if (type & kReference) {
    if (rec->version != DFRAME_VERSION) return kBadVersion;
    if (int64_t(frame) >= length) {
      rec->frameNumber = int32_t(frame);
      return kBeyondTrack;
    }
    rec->framesLeft = int32_t(length - frame);
    setPictureType(rec, frame);
    rec->refSize = uint32_t(kvquicktime_frame_size(m_movie, frame, 0));
    rec->position = kvquicktime_frame_offset(m_movie, frame, 0);
    rec->frameNumber = int32_t(frame);
    setTimecodes(rec, frame);
    return setReferenceName(rec, m_videoRefFd >= 0 ? m_videoRefName.c_str() : fileName()) ? 0 : kNoStream;
  }
  rec->flags &= ~0x8000u;
  // Frames past the last one get no data.
  if (int64_t(frame) >= length) {
    rec->length = 0;
    holder->nextFrame = int64_t(frame) + 1;
    rec->frameNumber = int32_t(frame);
    setTimecodes(rec, frame);
    return kBeyondTrack;
  }
  bool repositioned = false;
  if (kvquicktime_video_position(m_movie, 0) != frame || frame == 0) {
    repositioned = true;
    m_leadingSeen = 0;
    kvquicktime_set_video_position(m_movie, frame, 0);
    if (kvquicktime_video_position(m_movie, 0) != frame) {
      rec->length = 0;
      holder->nextFrame = int64_t(frame) + 1;
      rec->frameNumber = int32_t(frame);
      return 0;
    }
  }
  setTimecodes(rec, frame);
  const int64_t s = kvquicktime_frame_size(m_movie, frame, 0);
  if (s <= 0) {
    warn("Quicktime frame 0 size");
    return kNoStream;
  }
  const uint32_t unit = m_sectorSize ? m_sectorSize : 2048;
  const uint32_t header = avcIntraRoom(repositioned);
  uint32_t box = 0, ctmd = 0;
  const uint32_t parts = rawCameraParts(frame, &box, &ctmd);
  if (!rec->data || uint64_t(s) + header + parts + unit > rec->capacity) {
    warn("Quicktime frame too big for dframe buffer");
    rec->length = 0;
    return kTooBig;
  }
  rec->length = 0;
  if (!readStoredFrame(frame, rec->data + header + parts, s) ||
      (parts && !putRawCameraParts(frame, rec->data, box, ctmd))) {
    warn("Quicktime read failed");
    rec->length = 0;
    return kReadFailed;
  }
  rec->length = uint32_t(s) + parts;
  if (header) rec->length += putAvcIntraHeader(rec->data, uint32_t(s));
  setPictureType(rec, frame);
  readCaptions(rec, frame);
  readDolbyVision(rec, frame);
  // The composition offset in frames, in the word after the data length.
  rec->flags &= ~kCompositionStored;
  if (!m_cttsEnd.empty()) {
    const size_t run = size_t(std::upper_bound(m_cttsEnd.begin(), m_cttsEnd.end(), int64_t(frame)) - m_cttsEnd.begin());
    const int64_t offset = run < m_cttsFrames.size() ? m_cttsFrames[run] : 0;
    memcpy(rec->reserved8444, &offset, sizeof offset);
    rec->flags |= kCompositionStored;
  }
  // A raw camera frame: where its picture starts.
  if (parts) {
    const int64_t at = parts;
    memcpy(rec->reserved8444, &at, sizeof at);
  }
  holder->nextFrame = int64_t(frame) + 1;
  holder->lastFrame = frame;
  holder->lastSize = rec->length;
  rec->frameNumber = int32_t(frame);
  rec->framesLeft = int32_t(length - frame);
  return 0;
}

// The video frame that sound sample `sample` falls in.
uint32_t CMFmov2::videoFrameOfSample(uint32_t sample) const
{
  const double rate = m_audInfo.wfx.samplesPerSec;
  if (!m_vidInfo.rate || !m_vidInfo.scale || rate <= 0) return sample;
  const double perFrame = rate * m_vidInfo.scale / m_vidInfo.rate;
  return uint32_t(double(sample) / perFrame + 0.1);
}

// A mask over channels of more than one pair asks for every channel it
// names that the movie has, interleaved in channel order (as a copy of all
// channels or `mfreadall -a all` asks): each pair is read as its own
// request and its named sides taken out. A pair whose tracks end before the
// first pair's is silent past their end.
uint32_t CMFmov2::readChannels(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  uint32_t pairs[16], npairs = 0, channels = 0;
  const uint32_t total = uint32_t(std::min(m_audioChannelTotal, 32));
  for (uint32_t p = 0; p < 16; ++p) {
    uint32_t bits = (channelMask >> (2 * p)) & 3u;
    if (2 * p >= total) bits = 0;
    else if (2 * p + 1 >= total) bits &= 1u;
    if (!bits) continue;
    pairs[npairs++] = p;
    channels += bits == 3 ? 2 : 1;
  }
  const uint32_t bytes = m_pairBytes;
  if (!rec) return readAudio(frame, count, 3u << (2 * pairs[0]), type, nullptr) / 2 * channels;
  if (rec->length > rec->capacity || !rec->data || uint64_t(count) * channels * bytes > rec->capacity) {
    warn("Quicktime frame too big for dframe buffer");
    rec->length = 0;
    return kTooBig;
  }
  m_pairScratch.resize(size_t(count) * 2 * bytes);
  uint8_t* const out = rec->data;
  const uint32_t capacity = rec->capacity;
  DFRAME first = *rec;
  uint32_t frames = 0, at = 0;
  for (uint32_t i = 0; i < npairs; ++i) {
    DFRAME t = first;
    t.data = m_pairScratch.data();
    t.capacity = uint32_t(m_pairScratch.size());
    t.length = 0;
    const uint32_t r = readAudio(frame, count, 3u << (2 * pairs[i]), type, &t);
    uint32_t got = 0;
    if (i == 0) {
      if (r != 0) {
        *rec = t;
        rec->data = out;
        rec->capacity = capacity;
        rec->length = 0;
        return r;
      }
      // Every later pair reads where the first one did.
      first = t;
      frame = uint32_t(t.frameNumber);
      frames = t.length / (2 * bytes);
      got = frames;
    } else if (r == 0) {
      got = std::min(frames, t.length / (2 * bytes));
    } else if (r != kReadFailed) {
      rec->length = 0;
      return r;
    }
    const uint32_t bits = (channelMask >> (2 * pairs[i])) & 3u & (2 * pairs[i] + 1 < total ? 3u : 1u);
    for (uint32_t side = 0; side < 2; ++side) {
      if (!(bits & (1u << side))) continue;
      for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* to = out + (size_t(f) * channels + at) * bytes;
        if (f < got) memcpy(to, t.data + (size_t(f) * 2 + side) * bytes, bytes);
        else memset(to, 0, bytes);
      }
      ++at;
    }
  }
  *rec = first;
  rec->data = out;
  rec->capacity = capacity;
  rec->length = frames * channels * bytes;
  return 0;
}

// A copy passes these units on instead of decoding and encoding them again.
// Only a track that is the named channels alone has units of its own (not
// a pair joining two tracks, nor one pair of a wider track).
uint32_t CMFmov2::readStoredUnit(uint32_t unit, uint32_t channelMask, DFRAME* rec)
{
  if (!rec || rec->version != DFRAME_VERSION) return kBadVersion;
  if (!m_movie || m_audio.empty()) return kNoAudio;
  const uint32_t k = findChannel(channelMask, nullptr, 0);
  uint32_t before = 0;
  size_t s = 0;
  while (k != XJQ_NO_CHANNEL && s < m_audio.size() && before + uint32_t(m_audio[s].shown()) <= k)
    before += uint32_t(m_audio[s++].shown());
  if (k == XJQ_NO_CHANNEL || s >= m_audio.size()) return kNoAudio;
  const AudioStream& st = m_audio[s];
  const uint32_t width = uint32_t(st.shown());
  const uint64_t own = ((uint64_t(1) << width) - 1) << before;
  if (!st.aac || st.aac->code != KVAD_FCC_AAC || st.dual || width > 2 || before != k || channelMask != own) {
    rec->length = 0;
    return kNoStream;
  }
  Mov2CompressedTrack& t = *st.aac;
  if (unit >= t.where.size()) {
    rec->length = 0;
    return MF_END_OF_SOUND;
  }
  const int32_t size = t.readPacket(m_movie, unit);
  if (size <= 0 || !rec->data || uint32_t(size) > rec->capacity) {
    rec->length = 0;
    if (size <= 0) ErrOut("WARNING(kvx_mov2): sound packet %u of track %d cannot be read\n", unit, t.track);
    return size <= 0 ? kReadFailed : kTooBig;
  }
  memcpy(rec->data, t.packet, size_t(size));
  rec->length = uint32_t(size);
  rec->frameNumber = int32_t(unit);
  const int64_t first = t.start[unit];
  const int64_t next = unit + 1 < t.start.size() ? t.start[unit + 1] : t.total;
  rec->framesLeft = int32_t(next - first);
  rec->position = first - t.editOffset;
  if (rec->aux) {
    const uint32_t n = std::min<uint32_t>(t.record.wfx.extraSize, sizeof t.record.extra);
    if (n <= rec->auxSize) memcpy(rec->aux, t.record.extra, n);
    rec->auxSize = n <= rec->auxSize ? n : 0;
  }
  return 0;
}

uint32_t CMFmov2::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if ((type & MF_READ_STORED_UNIT) && !(type & kReference)) return readStoredUnit(frame, channelMask, rec);
  // Channels of more than one pair, each delivered (not a reference answer,
  // which names one stream's file).
  if (!(type & kReference) && m_movie && !m_audio.empty()) {
    const uint32_t k = findChannel(channelMask, nullptr, 0);
    const uint32_t total = uint32_t(std::min(m_audioChannelTotal, 32));
    uint32_t named = channelMask & (total >= 32 ? 0xFFFFFFFFu : (1u << total) - 1);
    if (k != XJQ_NO_CHANNEL && k < 32) named &= ~(3u << (k & ~1u));
    if (k != XJQ_NO_CHANNEL && k < 32 && named) return readChannels(frame, count, channelMask, type, rec);
  }
  // Room for a frame's pair with a margin: the host sizes its records by it.
  if (!rec) return std::max<uint32_t>(m_audioBytesPerFrame * 2u, uint32_t(m_audioFrameBytes) * 2u);
  if (!m_movie || m_audio.empty()) {
    ErrOut("write(0x%lX)", (unsigned long)kNoAudio);
    return kNoAudio;
  }
  if (type & kReference) {
    if (rec->version != DFRAME_VERSION) return kBadVersion;
  }
  // The stream holding the first requested channel (the reference answer
  // names its file), and where each channel of the pair lies: the host
  // counts every track's channels in turn, so a pair may join two tracks.
  const uint32_t k = findChannel(channelMask, nullptr, 0);
  const auto locate = [&](uint32_t channel, int* at) -> size_t {
    uint32_t before = 0;
    size_t s = 0;
    while (s < m_audio.size() && before + uint32_t(m_audio[s].shown()) <= channel) before += uint32_t(m_audio[s++].shown());
    if (s < m_audio.size()) *at = m_audio[s].dual ? 0 : int(channel - before); // dual: the mono channel both sides
    return s;
  };
  int left = 0, right = 0;
  const size_t m = locate(k, &left);
  if (m >= m_audio.size()) {
    rec->frameNumber = int32_t(frame);
    return 0;
  }
  const size_t mRight = locate(k + 1, &right);
  if (mRight >= m_audio.size()) right = -1;
  const AudioStream& st = m_audio[m];
  const AudioStream* rightTrack = right >= 0 ? &m_audio[mRight] : nullptr;
  tagMFSTREAMHOLDER* holder = m_streams[MF_AUDIO_STREAM_BASE + m];
  if (frame == 0xFFFFFFFFu) frame = uint32_t(std::max<int64_t>(holder ? holder->nextFrame : 0, 0));
  if (int64_t(frame) >= st.length) {
    rec->length = 0;
    rec->frameNumber = int32_t(frame);
    return kReadFailed;
  }
  count = uint32_t(std::min<int64_t>(count, st.length - frame));
  // A right channel whose track ends first is silent past its end.
  const uint32_t rightCount =
      rightTrack ? uint32_t(std::max<int64_t>(0, std::min<int64_t>(count, rightTrack->length - frame))) : 0;
  // A reference answer carries no samples: the record's room does not matter.
  if (type & kReference) return referenceAudio(m, frame, count, type, rec);
  if (rec->length > rec->capacity) {
    warn("Quicktime frame too big for dframe buffer");
    rec->length = 0;
    return kTooBig;
  }
  const uint32_t bytes = m_pairBytes;
  if (uint64_t(count) * 2 * bytes > rec->capacity || !rec->data) {
    warn("Quicktime frame too big for dframe buffer");
    rec->length = 0;
    return kTooBig;
  }
  // Stores a sample whose value is in the top bits of `v` (32-bit) or is
  // 16-bit (`wide` false) in the pair's width.
  const auto put = [&](uint8_t* to, int32_t v, bool wide) {
    if (bytes == 4) {
      const int32_t v32 = wide ? v : int32_t(uint32_t(v) << 16);
      memcpy(to, &v32, 4);
    } else {
      const int16_t v16 = int16_t(wide ? v >> 16 : v);
      memcpy(to, &v16, 2);
    }
  };
  // Decodes `n` samples of `channel` of `t` into the interleaved output at
  // `slot`.
  auto decode = [&](const AudioStream& t, int channel, int slot, uint32_t n) -> bool {
    const size_t index = size_t(&t - m_audio.data());
    // Compressed packets of a referenced file are read by the track itself.
    if (!t.aac && index < m_audioRefFd.size() && m_audioRefFd[index] >= 0)
      return readReferencedPcm(index, channel, frame, n, rec->data + size_t(slot) * bytes, 2 * bytes, int(bytes));
    if (t.aac) {
      if (!t.aac->decode(m_movie, frame, n)) return false;
      int64_t held = 0;
      const int32_t* p = t.aac->samples(frame, &held);
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = p && int64_t(i) < held ? p[size_t(i) * size_t(t.aac->channels) + size_t(channel)] : 0;
        put(rec->data + (size_t(i) * 2 + size_t(slot)) * bytes, v, t.aac->bits != 16);
      }
      return true;
    }
    if (kvquicktime_set_audio_position(m_movie, frame, t.track) != 0 &&
        kvquicktime_audio_position(m_movie, t.track) != frame)
      return false;
    // 8-bit samples become 16-bit ones (value << 8) and floats full-scale
    // 32-bit ones (rounded, clipped): exact for every stored value.
    const int format = kvquicktime_audio_sample_format(m_movie, t.track);
    if (format == 1 || format == 2 || format == 5 || format == 6) {
      const size_t unit = format == 6 ? 8 : format == 5 ? 4 : 1;
      m_pcmRaw.assign(size_t(n) * size_t(t.channels) * unit, format == 2 ? 0x80 : 0);
      if (kvquicktime_decode_audio_track(m_movie, m_pcmRaw.data(), long(n), t.track) <= 0) return false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* from = m_pcmRaw.data() + (size_t(i) * size_t(t.channels) + size_t(channel)) * unit;
        int32_t v = 0;
        if (format == 5 || format == 6) {
          double x = 0;
          if (format == 5) {
            float f = 0;
            memcpy(&f, from, 4);
            x = f;
          } else {
            memcpy(&x, from, 8);
          }
          x = std::nearbyint(x * 2147483648.0);
          v = std::isnan(x) ? 0 : x >= 2147483647.0 ? INT32_MAX : x <= -2147483648.0 ? INT32_MIN : int32_t(x);
        } else {
          v = (format == 2 ? int32_t(*from) - 128 : int32_t(int8_t(*from))) * 256;
        }
        put(rec->data + (size_t(i) * 2 + size_t(slot)) * bytes, v, format >= 5);
      }
      return true;
    }
    std::vector<int16_t*> p16(size_t(t.channels), nullptr);
    std::vector<int32_t*> p32(size_t(t.channels), nullptr);
    if (t.bits == 16) {
      m_pcm16.assign(n, 0);
      p16[size_t(channel)] = m_pcm16.data();
    } else {
      m_pcm32.assign(n, 0);
      p32[size_t(channel)] = m_pcm32.data();
    }
    if (n && kvquicktime_decode_audio_track_converted(m_movie, t.bits == 16 ? p16.data() : nullptr,
                                                      t.bits == 16 ? nullptr : p32.data(), nullptr, long(n), t.track))
      return false;
    for (uint32_t i = 0; i < n; ++i)
      put(rec->data + (size_t(i) * 2 + size_t(slot)) * bytes, t.bits == 16 ? m_pcm16[i] : m_pcm32[i], t.bits != 16);
    return true;
  };
  // The right side starts silent: its track may end before the left's.
  for (uint32_t i = 0; i < count; ++i) memset(rec->data + (size_t(i) * 2 + 1) * bytes, 0, bytes);
  if (!decode(st, left, 0, count) || (rightTrack && rightCount && !decode(*rightTrack, right, 1, rightCount))) {
    warn("Quicktime audio read failed");
    rec->length = 0;
    return kNoStream;
  }
  rec->length = count * 2 * bytes;
  rec->frameNumber = int32_t(frame);
  // Sound read from a referenced file carries the timecode of the video
  // frame its first sample falls in.
  if (m < m_audioRefFd.size() && m_audioRefFd[m] >= 0) setTimecodes(rec, videoFrameOfSample(frame));
  if (holder) {
    holder->lastFrame = frame;
    holder->lastSize = rec->length;
    holder->nextFrame = int64_t(frame) + count;
  }
  return 0;
}
