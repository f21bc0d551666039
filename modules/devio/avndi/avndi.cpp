// The NDI receive board: finding the source, the probe, and the picture
// and sound conversions of the receive thread.
#include "avndi.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "codecinfo.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvlist.h"
#include "kvaudiopairs.h"
#include "kvutil.h"
#include "pixconv.h"
#include "pixconv_planar.h"
#include "tcconv.h"
#include "vclock.h"
#include "xjqutil.h"

namespace {

const char* const kTag = "DevIONDI";
constexpr uint32_t kFrameExtra = 16960;
constexpr uint32_t kNV12 = NDI_FOURCC('N', 'V', '1', '2'), kI420 = NDI_FOURCC('I', '4', '2', '0'),
                   kYV12 = NDI_FOURCC('Y', 'V', '1', '2'), kUYVY = NDIlib_FourCC_video_type_UYVY,
                   kBGRA = NDIlib_FourCC_video_type_BGRA, kBGRX = NDIlib_FourCC_video_type_BGRX,
                   kP216 = NDI_FOURCC('P', '2', '1', '6'), kPA16 = NDI_FOURCC('P', 'A', '1', '6'),
                   kUYVA = NDI_FOURCC('U', 'Y', 'V', 'A');
constexpr uint32_t kRecordKeep = 5;

// Timecode type by the rate (frames a second times the scale's 1000s).
uint32_t tcTypeOf(uint32_t rate, uint32_t scale)
{
  if (!scale) return 1;
  const double fps = double(rate) / scale;
  if (fabs(fps - 25) < 0.01 || fabs(fps - 50) < 0.01) return 8;
  if (fabs(fps - 30) < 0.01 || fabs(fps - 60) < 0.01) return 2;
  if (fabs(fps - 23.976) < 0.01) return 128;
  if (fabs(fps - 29.97) < 0.01 || fabs(fps - 59.94) < 0.01) return 4;
  return 1;
}

// The status words of a sender's timecode (100 ns since 1970, UTC): the
// time of day as a frame count of the board's timecode type, the date as
// BCD (day, month, four year digits) and the year. False for no timecode.
struct NdiClock {
  uint32_t count, date, year;
};

uint32_t bcdOf(uint32_t v, int digits)
{
  uint32_t r = 0;
  for (int i = 0; i < digits; ++i, v /= 10) r |= (v % 10) << (4 * i);
  return r;
}

bool ndiClockOf(int64_t timecode, uint32_t periodUs, uint32_t rate, uint32_t scale, uint32_t tcType, NdiClock* out)
{
  if (timecode <= 0 || timecode == NDIlib_send_timecode_synthesize || !periodUs || !scale) return false;
  const time_t secs = time_t(timecode / 10000000);
  struct tm t {};
  if (!gmtime_r(&secs, &t)) return false;
  uint32_t frames = uint32_t(timecode % 10000000 / 10 / periodUs);
  // The timecode types count at most 30 frames a second: faster pictures
  // are counted in pairs.
  if (double(rate) / scale > 31) frames /= 2;
  const uint32_t perSecond = tcType == 8 ? 25 : (tcType == 1 || tcType == 128) ? 24 : 30;
  if (frames >= perSecond) frames = perSecond - 1;
  const uint8_t hmsf[4] = {uint8_t(t.tm_hour), uint8_t(t.tm_min), uint8_t(t.tm_sec), uint8_t(frames)};
  uint32_t count = 0;
  if (tcconvTextToFrames(reinterpret_cast<const char*>(hmsf), tcType | TCCONV_FMT_HMSF, &count) == TCCONV_ERROR)
    return false;
  const uint32_t year = uint32_t(t.tm_year + 1900);
  out->count = count;
  out->date = bcdOf(uint32_t(t.tm_mday), 2) << 24 | bcdOf(uint32_t(t.tm_mon + 1), 2) << 16 | bcdOf(year, 4);
  out->year = year;
  return true;
}

// The colour description a sender puts in a picture's metadata: each key's
// value (an opening quote skipped, case ignored) against its names; another
// value gives the code of the raster's standard.
struct ColourKey {
  const char* key;
  const char* names[2];
  uint32_t codes[2];
  uint32_t AvFrameStatus::*word;
  uint32_t upTo525, upTo625, above;
};
constexpr ColourKey kColourKeys[] = {
    {"transfer=", {"bt_2100_pq", "bt_2100_hlg"}, {16, 18}, &AvFrameStatus::colourTransfer, 1, 1, 1},
    {"primaries=", {"bt_2100", nullptr}, {9, 0}, &AvFrameStatus::colourPrimaries, 6, 5, 1},
    {"matrix=", {"bt_2100", nullptr}, {13, 0}, &AvFrameStatus::colourMatrix, 6, 6, 1},
};

// Words whose key the text lacks are left as they are.
void TakeColour(const char* text, uint32_t height, AvFrameStatus* status)
{
  if (!text || !status) return;
  for (const ColourKey& k : kColourKeys) {
    const char* at = strcasestr(text, k.key);
    if (!at) continue;
    at += strlen(k.key);
    if (*at == '"' || *at == '\'') ++at;
    size_t n = 0;
    while (isalnum(static_cast<unsigned char>(at[n])) || at[n] == '_') ++n;
    uint32_t code = height <= 525 ? k.upTo525 : height <= 625 ? k.upTo625 : k.above;
    for (int i = 0; i < 2; ++i)
      if (k.names[i] && strlen(k.names[i]) == n && strncasecmp(at, k.names[i], n) == 0) code = k.codes[i];
    status->*k.word = code;
  }
}

struct SourceEntry {
  std::string name, url;
};

// The sources a finder shows once two reads in a row agree on a non-zero
// count (at most four reads, 250 ms apart).
std::vector<SourceEntry> listSources()
{
  std::vector<SourceEntry> out;
  NDIlib_find_create_t fc{true, nullptr, nullptr};
  NDIlib_find_instance_t finder = NDIlib_find_create2(&fc);
  if (!finder) return out;
  uint32_t last = 0;
  for (int read = 0; read < 4; ++read) {
    NDIlib_find_wait_for_sources(finder, 250);
    uint32_t n = 0;
    const NDIlib_source_t* list = NDIlib_find_get_current_sources(finder, &n);
    out.clear();
    for (uint32_t i = 0; list && i < n; ++i)
      out.push_back({list[i].p_ndi_name ? list[i].p_ndi_name : "", list[i].p_url_address ? list[i].p_url_address : ""});
    if (read > 0 && n && n == last) break;
    last = n;
  }
  NDIlib_find_destroy(finder);
  return out;
}

// P216 to v210: each 16-bit sample rounded to its top 10 bits.
bool P216ToV210(uint8_t* dst, const uint16_t* y, const uint16_t* uv, uint32_t stride, uint32_t w, uint32_t h)
{
  std::vector<uint16_t> py(size_t(w) * h), pcb(size_t((w + 1) / 2) * h), pcr(pcb.size());
  const auto to10 = [](uint16_t v) { return uint16_t(v >= 0xFFE0u ? 1023u : (v + 32u) >> 6); };
  const uint32_t cw = (w + 1) / 2;
  for (uint32_t r = 0; r < h; ++r) {
    const uint16_t* ly = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(y) + size_t(r) * stride);
    const uint16_t* lc = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(uv) + size_t(r) * stride);
    for (uint32_t x = 0; x < w; ++x) py[size_t(r) * w + x] = to10(ly[x]);
    for (uint32_t x = 0; x < cw && 2 * x + 1 < 2 * w; ++x) {
      pcb[size_t(r) * cw + x] = to10(lc[2 * x]);
      pcr[size_t(r) * cw + x] = to10(lc[2 * x + 1]);
    }
  }
  cycbcr_yuv422p10_to_012v(dst, py.data(), pcb.data(), pcr.data(), w, h, pc012vPitch(w), int32_t(w * 2),
                           int32_t(cw * 2));
  return true;
}

// A UYVY picture of another width into the board's rows of the same
// height: half the width has each pixel doubled (its pair's chroma kept),
// a wider one gives its middle, starting on a pixel pair.
void FitUyvy(uint8_t* dst, uint32_t dstWidth, const uint8_t* src, uint32_t srcWidth, uint32_t height)
{
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + size_t(r) * srcWidth * 2;
    uint8_t* d = dst + size_t(r) * dstWidth * 2;
    if (2 * srcWidth == dstWidth) {
      for (uint32_t k = 0; k + 1 < srcWidth; k += 2, s += 4, d += 8) {
        const uint8_t q[8] = {s[0], s[1], s[2], s[1], s[0], s[3], s[2], s[3]};
        memcpy(d, q, 8);
      }
    } else {
      memcpy(d, s + size_t((srcWidth - dstWidth) / 2 & ~1u) * 2, size_t(dstWidth) * 2);
    }
  }
}

} // namespace

CKVAVNDI::CKVAVNDI(uint32_t openFlags) : CCaptureBoard(openFlags, kTag)
{
  m_boardKind = DEVIO_KIND_NDI;
  CaptureDefaultRecords(this);
  m_aud.wfx.bitsPerSample = 16;
  m_aud.wfx.blockAlign = 4;
  m_aud.wfx.avgBytesPerSec = 192000;
  DevioMakeAudioRecordLists(this);
}

CKVAVNDI::~CKVAVNDI()
{
  Close();
  if (m_recv) NDIlib_recv_destroy(m_recv);
  m_recv = nullptr;
}

int32_t CKVAVNDI::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  if ((flags & 0xFFu) || (flags & 0x4000u)) return -1;
  if (!ndiHasMedia()) {
    Log(0x80000000u, "No NDI runtime with receive calls");
    return -1;
  }
  char stored[260] = {};
  uint32_t len = sizeof(stored);
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "ndiSource", stored, &len, 0);
  std::string want = stored;
  if (name && *static_cast<const char*>(name)) want = static_cast<const char*>(name);
  if (strncasecmp(want.c_str(), "ndi://", 6) == 0) want = want.substr(6);
  // Without a source named, an open for the display must not take whatever
  // NDI source the network shows.
  if (want.empty()) return -1;
  CDevio::Open(channelMask, value, flags, nullptr);
  m_videoChannels = 1;

  // The source: the one of the name when the list shows it, else the first.
  NDIlib_find_create_t fc{true, nullptr, nullptr};
  NDIlib_find_instance_t finder = NDIlib_find_create2(&fc);
  std::string chosenName, chosenUrl;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (finder && std::chrono::steady_clock::now() < until) {
    const bool changed = NDIlib_find_wait_for_sources(finder, 500);
    uint32_t n = 0;
    const NDIlib_source_t* list = NDIlib_find_get_current_sources(finder, &n);
    bool found = false;
    for (uint32_t i = 0; i < n; ++i)
      if (list[i].p_ndi_name && strcasecmp(list[i].p_ndi_name, want.c_str()) == 0) {
        chosenName = list[i].p_ndi_name;
        chosenUrl = list[i].p_url_address ? list[i].p_url_address : "";
        found = true;
        break;
      }
    if (found) break;
    if (!changed) {
      if (n) {
        chosenName = list[0].p_ndi_name ? list[0].p_ndi_name : "";
        chosenUrl = list[0].p_url_address ? list[0].p_url_address : "";
      }
      break;
    }
  }
  if (finder) NDIlib_find_destroy(finder);
  if (chosenName.empty()) {
    Log(0x80000000u, "No NDI source found");
    return -1;
  }
  m_sourceName = chosenName;
  m_recv = Connect(chosenName, chosenUrl);
  if (!m_recv) {
    Log(0x80000000u, "Unable to make the NDI receiver");
    return -1;
  }

  // The probe: the picture's raster and rate, the sound's rate and channels.
  uint32_t pictures = 0, blocks = 0;
  const auto probeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < probeEnd && (pictures < 2 || blocks < 2) && pictures < 49) {
    NDIlib_video_frame_v2_t v{};
    NDIlib_audio_frame_v2_t a{};
    NDIlib_metadata_frame_t m{};
    switch (NDIlib_recv_capture(m_recv, &v, &a, &m, 1000)) {
    case NDIlib_frame_type_video:
      ++pictures;
      m_vid.bmi.width = v.xres;
      m_vid.bmi.height = v.yres;
      m_sourceFourCC = v.FourCC;
      if (v.frame_rate_N > 0 && v.frame_rate_D > 0) {
        m_vid.rate = uint32_t(v.frame_rate_N);
        m_vid.scale = uint32_t(v.frame_rate_D);
      }
      m_vid.pictureFlags = v.frame_format_type == NDIlib_frame_format_type_interleaved ? 0x100u : 0;
      NDIlib_recv_free_video_v2(m_recv, &v);
      break;
    case NDIlib_frame_type_audio:
      ++blocks;
      m_aud.wfx.samplesPerSec = uint32_t(a.sample_rate);
      m_aud.wfx.channels = uint16_t(a.no_channels);
      m_availableAudio = a.no_channels >= 32 ? 0xFFFFFFFFu : (1u << a.no_channels) - 1;
      NDIlib_recv_free_audio_v2(m_recv, &a);
      break;
    case NDIlib_frame_type_metadata: NDIlib_recv_free_metadata(m_recv, &m); break;
    default: break;
    }
  }
  if (!blocks) {
    if (!pictures) ErrOut("Found NDI signal, but it does not contain any audio or video\n");
    m_noAudio = true;
    m_aud.wfx.channels = 2;
    m_aud.wfx.samplesPerSec = 48000;
    m_availableAudio = 3;
  }
  m_audioChannels = m_availableAudio;
  m_tcType = tcTypeOf(m_vid.rate, m_vid.scale);
  // BGRA sources stay 32-bit RGB; everything else becomes 8-bit 4:2:2.
  const bool rgb = m_sourceFourCC == kBGRA || m_sourceFourCC == kBGRX;
  m_compressionSetting = rgb ? 0x4000u : 0x1000000u;
  m_vid.bmi.bitCount = rgb ? 32 : 16;
  m_bits = rgb ? 32 : 8;
  // A stored default of 10 bits makes a YCbCr source arrive as v210.
  uint32_t storedBits = 0;
  if (!rgb && kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "DefaultBits", &storedBits, 0) == 0 && storedBits == 10)
    m_bits = 10;
  if (m_vid.rate && m_vid.scale && m_vid.bmi.width > 0 && m_vid.bmi.height > 0) {
    const uint32_t sf = vidGetSignalFormat(m_vid.rate, m_vid.scale, m_vid.bmi.width, m_vid.bmi.height,
                                           (m_vid.pictureFlags & 0x100u) ? 0 : 1);
    if (sf != XJQ_SIGNAL_NONE) m_signalFormat = sf;
  }
  ErrOut("\nOpened AVNDI ch %ld (v=0x%lX,a=0x%lX) (%ldx%ld@%d%s)\n", 0L, 1UL, (unsigned long)m_audioChannels,
         long(m_vid.bmi.width), long(m_vid.bmi.height), m_vid.scale ? int(m_vid.rate / m_vid.scale) : 0,
         (m_vid.pictureFlags & 0x100u) ? "i" : "p");
  m_state.command = 19;
  CreateCodec(0);
  return 0;
}

NDIlib_recv_instance_t CKVAVNDI::Connect(const std::string& name, const std::string& url)
{
  NDIlib_recv_create_t rc{{name.c_str(), url.c_str()}, NDIlib_recv_color_format_UYVY_BGRA,
                          NDIlib_recv_bandwidth_highest, true};
  return NDIlib_recv_create2(&rc);
}

int32_t CKVAVNDI::Close()
{
  StopWorker(499, "Unable to close thread, waiting (DevIO::AVNDI)");
  ClearRecQ();
  ClearPlayQ();
  DeleteCodec();
  return 0;
}

uint32_t CKVAVNDI::OpenVideo(uint32_t mask)
{
  const auto hold = HoldState();
  if (BeginOpenVideo(mask) != 0) return uint32_t(-1);
  const int32_t w = m_vid.bmi.width, h = m_vid.bmi.height;
  const uint32_t rate = m_vid.rate, scale = m_vid.scale;
  const bool rgb = m_compressionSetting == 0x4000u;
  // The source's own raster and rate, whatever the table knows of them.
  SetupVideoRecord();
  m_vid.bmi.width = w;
  m_vid.bmi.height = rgb ? -h : h;
  m_vid.rate = rate;
  m_vid.scale = scale;
  m_vid.frame = {0, 0, w, h};
  const bool v210 = !rgb && m_bits == 10;
  m_vid.bmi.compression = m_vid.fccHandler = rgb ? 0u : v210 ? PC_FMT_V210 : 0x32767579u;
  m_vid.bmi.bitCount = rgb ? 32 : v210 ? 20 : 16;
  m_vid.bytesPerLine = v210 ? pc012vPitch(uint32_t(w)) : uint32_t(w) * (rgb ? 4 : 2);
  m_vid.bmi.sizeImage = m_vid.bytesPerLine * uint32_t(h);
  if (rate) m_sys.framePeriodUs = uint32_t(1000000ull * scale / rate);
  m_detectedFormat = int32_t(m_signalFormat);
  HandOverVideoRecord(false);
  StartWorker("Devio::AVNDIThread");
  return 0;
}

uint32_t CKVAVNDI::OpenAudio(uint32_t mask)
{
  // The receive thread runs already: it reads the pairs' bits per frame.
  const auto hold = HoldState();
  if (g_devioSettings.disableAudio) {
    g_devioSettings.disableAudio = 0;
    Log(0x40000000u, "DevIO audio was disabled - re-enabled AVNDI requires audio");
  }
  if (!m_availableAudio) m_availableAudio = 0xFFFF;
  const uint32_t used = m_availableAudio & (mask ? mask : 0xFFFFu);
  m_aud.wfx.formatTag = 1;
  m_audioBits = 16; // pairs start as 16-bit; item 738 may ask for 32
  m_aud.wfx.bitsPerSample = 16;
  m_aud.wfx.blockAlign = 4;
  m_aud.wfx.avgBytesPerSec = m_aud.wfx.samplesPerSec * 4;
  m_audioChannels = m_openAudio = used;
  DevioScopeTakesAudio(this, &m_aud);
  return 0;
}

void CKVAVNDI::QueueAudio(uint32_t pair, DFRAME* f)
{
  AddAudMon(f, int32_t(pair));
  const int32_t mode = StateCommand();
  d_List* l = pair < DEVIO_AUDIO_PAIRS ? m_audioRecQ[pair] : nullptr;
  if ((mode == 3 || mode == 4) && l) {
    d_ListAddHead(l, f);
    while (d_ListCount(l) > kRecordKeep * 4) {
      DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(l));
      if (old) DFrameMem(DFM_FREE, 0, 0, &old);
    }
  } else {
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}

void CKVAVNDI::TakeVideo(const NDIlib_video_frame_v2_t& v)
{
  const uint32_t w = uint32_t(v.xres), h = uint32_t(v.yres);
  if (!v.p_data || v.xres <= 0 || v.yres <= 0) return;
  if (v.frame_rate_N > 0 && v.frame_rate_D > 0) {
    const uint32_t sf = vidGetSignalFormat(uint32_t(v.frame_rate_N), uint32_t(v.frame_rate_D), v.xres, v.yres,
                                           v.frame_format_type == NDIlib_frame_format_type_progressive ? 1 : 0);
    if (sf != XJQ_SIGNAL_NONE) m_detectedFormat = int32_t(sf);
  }
  const bool rgb = v.FourCC == kBGRA || v.FourCC == kBGRX;
  // RGB pictures on a YCbCr board (or the reverse, after a source switch)
  // are not shown.
  if (rgb != (m_vid.bmi.compression == 0)) return;
  const uint32_t bw = uint32_t(m_vid.bmi.width), bh = uint32_t(abs(m_vid.bmi.height));
  // The audio open sets the rate again once this thread runs: taken whole.
  uint32_t rate = 0, scale = 0;
  VideoRate(&rate, &scale);
  // A shorter picture of the board's width (NTSC's 480 lines on a 486-line
  // board) keeps its lines at the top, black lines after it making up the
  // board's height. Another raster of the same height fits when it is half
  // the board's width (each pixel doubled) or wider (its middle taken);
  // any other is not shown.
  const bool shorter = w == bw && h < bh;
  const bool fit = !shorter && (w != bw || h != bh);
  if (fit && (rgb || h != bh || (2 * w != bw && w <= bw))) return;
  const bool v210 = m_vid.bmi.compression == PC_FMT_V210;
  const uint32_t out = v210 ? pc012vPitch(bw) * bh : bw * bh * (rgb ? 4 : 2);
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, out, kFrameExtra, &f) != 0 || !f) return;
  const uint32_t stride = uint32_t(v.line_stride_in_bytes);
  const uint8_t* src = v.p_data;
  bool ok = true;
  // 8-bit pictures are made as UYVY of the source's size, fitted to the
  // board's raster, and a v210 board takes them from there; 16-bit ones
  // of the board's raster go to v210 directly.
  const bool direct16 = v210 && !fit && (v.FourCC == kP216 || v.FourCC == kPA16);
  std::vector<uint8_t> packed, sourcePic;
  uint8_t* boardUyvy = f->data;
  if (v210 && !direct16) {
    packed.resize(size_t(bw) * bh * 2);
    boardUyvy = packed.data();
  }
  uint8_t* uyvy = boardUyvy;
  if (fit) {
    sourcePic.resize(size_t(w) * h * 2);
    uyvy = sourcePic.data();
  }
  if (v.FourCC == kUYVY || v.FourCC == kUYVA || rgb) {
    // UYVA is UYVY with an alpha plane behind it: the alpha is not kept.
    const uint32_t row = w * (rgb ? 4 : 2);
    if (stride < row) ok = false;
    for (uint32_t y = 0; ok && y < h; ++y) memcpy(uyvy + size_t(y) * row, src + size_t(y) * stride, row);
  } else if (v.FourCC == kNV12) {
    // Y plane, then one plane of U V pairs; chroma taken line by line.
    if (stride < w) ok = false;
    const uint8_t* uv = src + size_t(stride) * h;
    for (uint32_t y = 0; ok && y < h; ++y) {
      const uint8_t* ly = src + size_t(y) * stride;
      const uint8_t* lc = uv + size_t(y / 2) * stride;
      uint8_t* d = uyvy + size_t(y) * w * 2;
      for (uint32_t x = 0; x + 1 < w; x += 2) {
        d[2 * x] = lc[x];
        d[2 * x + 1] = ly[x];
        d[2 * x + 2] = lc[x + 1];
        d[2 * x + 3] = ly[x + 1];
      }
    }
  } else if (v.FourCC == kP216 || v.FourCC == kPA16) {
    // 16-bit Y plane, then the Cb Cr plane at the same stride (PA16's
    // alpha plane after it is not kept).
    const uint16_t* py = reinterpret_cast<const uint16_t*>(src);
    const uint16_t* puv = reinterpret_cast<const uint16_t*>(src + size_t(stride) * h);
    if (stride < 2 * w) ok = false;
    else if (direct16) ok = P216ToV210(f->data, py, puv, stride, w, h);
    else cycbcr_p216_to_uyvy(uyvy, 2 * w, py, int32_t(stride), puv, int32_t(stride), w, h);
  } else if (v.FourCC == kI420 || v.FourCC == kYV12) {
    if (stride < w) ok = false;
    else if (v.FourCC == kI420) cycbcr_i420_to_uyvy(uyvy, src, int32_t(w), int32_t(h), int32_t(2 * w), int32_t(stride));
    else cycbcr_yv12_to_uyvy(uyvy, src, int32_t(w), int32_t(h), int32_t(2 * w), int32_t(stride));
  } else {
    ok = false;
  }
  if (ok && fit) FitUyvy(boardUyvy, bw, uyvy, w, h);
  if (ok && shorter) {
    const uint32_t missing = bh - h;
    if (direct16) kvBlackYCbCr10(f->data + size_t(pc012vPitch(bw)) * h, pc012vPitch(bw) * missing);
    else if (rgb) kvBlackBGRA(boardUyvy + size_t(bw) * 4 * h, bw * 4 * missing);
    else kvBlackYCbCr8(boardUyvy + size_t(bw) * 2 * h, bw * 2 * missing);
  }
  if (ok && !packed.empty())
    ok = cycbcr_yuy2_to_012v(f->data, packed.data(), int32_t(bw), int32_t(bh), int32_t(pc012vPitch(bw)), int32_t(2 * bw)) ==
         PC_OK;
  if (!ok) {
    // Logged once for each layout the board cannot take, not per picture.
    if (v.FourCC != m_refusedFourCC) {
      m_refusedFourCC = v.FourCC;
      char text[64];
      snprintf(text, sizeof text, "No handled NDI fcc %08X %dx%d", unsigned(v.FourCC), int(w), int(h));
      Log(0x40000000u, text);
    }
    DFrameMem(DFM_FREE, 0, 0, &f);
    return;
  }
  f->length = out;
  const uint32_t now = vsyncGetCurMs();
  // The sender's time of day and date, and its colour description, become
  // the board's status words, and the frame carries them.
  AvFrameStatus* status = m_curStatus;
  NdiClock clock{};
  if (ndiClockOf(v.timecode, m_sys.framePeriodUs, rate, scale, m_tcType, &clock)) {
    status->tc1 = status->tc2 = clock.count;
    status->ub1 = clock.date;
    status->ub2 = clock.year;
  }
  TakeColour(v.p_metadata, bh, status);
  memcpy(&f->tc1, &status->tc1, offsetof(AvFrameStatus, captionFlags) - offsetof(AvFrameStatus, tc1));
  f->ms = now;
  m_lastVideoMs = now;
  f->frameNumber = m_recordStart + m_framesRecorded;
  ++m_pictures;
  AddVidMon(f, 1);
  const int32_t mode = StateCommand();
  // Recording starts at the armed time and ends after the frames asked for.
  bool record = (mode == 3 || mode == 4) && m_recQ;
  const uint32_t target = m_recordTarget;
  if (record && target != 0xFFFFFFFFu) {
    if (vsyncMsDiff(target, now) > 0) record = false;
    else m_recordTarget = 0xFFFFFFFFu;
  }
  if (record && m_framesToRecord >= 0 && m_framesRecorded >= m_framesToRecord) record = false;
  if (record) {
    PreviewQueueAdd(&f, 0);
    d_ListAddHead(m_recQ, f);
    while (d_ListCount(m_recQ) > kRecordKeep) {
      DFRAME* old = static_cast<DFRAME*>(d_ListRemoveTail(m_recQ));
      if (old) DFrameMem(DFM_FREE, 0, 0, &old);
    }
    ++m_framesRecorded;
  } else {
    PreviewQueueAdd(&f, 1);
    if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  }
  if (m_noAudio) {
    // No sound from the source: one frame of silence on every pair.
    const uint32_t samples = rate ? uint32_t(uint64_t(m_aud.wfx.samplesPerSec) * scale / rate) : 1600;
    for (uint32_t p = 0; 2 * p < m_aud.wfx.channels; ++p) {
      DFRAME* s = nullptr;
      const uint32_t bytes = samples * (m_audioBits == 16 ? 4 : 8);
      if (DFrameMem(DFM_ALLOC, bytes, kFrameExtra, &s) != 0 || !s) continue;
      memset(s->data, 0, bytes);
      s->length = bytes;
      s->ms = now;
      QueueAudio(p, s);
    }
  }
}

void CKVAVNDI::TakeAudio(const NDIlib_audio_frame_v2_t& a)
{
  if (!a.p_data || a.no_channels <= 0 || a.no_samples <= 0 || a.channel_stride_in_bytes < a.no_samples * 4) return;
  const uint32_t channels = uint32_t(a.no_channels) > 2 * DEVIO_AUDIO_PAIRS ? 2 * DEVIO_AUDIO_PAIRS : uint32_t(a.no_channels);
  const uint32_t samples = uint32_t(a.no_samples);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(a.p_data);
  // Planes lie at the channel stride; an odd last channel is kept, its
  // right side silent.
  const uint32_t frameBytes = m_audioBits == 16 ? 4 : 8;
  for (uint32_t p = 0; 2 * p < channels; ++p) {
    DFRAME* f = nullptr;
    if (DFrameMem(DFM_ALLOC, samples * frameBytes, kFrameExtra, &f) != 0 || !f) continue;
    const float* l = reinterpret_cast<const float*>(base + size_t(2 * p) * size_t(a.channel_stride_in_bytes));
    const float* r = 2 * p + 1 < channels
                         ? reinterpret_cast<const float*>(base + size_t(2 * p + 1) * size_t(a.channel_stride_in_bytes))
                         : nullptr;
    KVAudioConvertFloatToStereoPcm(l, r, f->data, frameBytes == 4 ? 16 : 32, samples, 1);
    // Peaks on the 16-bit scale for item 214.
    int32_t peak[2] = {0, 0};
    for (uint32_t s = 0; s < 2 * samples; ++s) {
      int32_t v;
      if (frameBytes == 4) {
        int16_t x;
        memcpy(&x, f->data + size_t(s) * 2, 2);
        v = x;
      } else {
        int32_t x;
        memcpy(&x, f->data + size_t(s) * 4, 4);
        v = x >> 16;
      }
      peak[s & 1] = std::max(peak[s & 1], abs(v));
    }
    m_peak[2 * p] = peak[0];
    m_peak[2 * p + 1] = peak[1];
    f->length = samples * frameBytes;
    f->ms = m_lastVideoMs;
    QueueAudio(p, f);
  }
}

void CKVAVNDI::WorkerLoop()
{
  while (m_run) {
    if (!m_recv) {
      vsyncSleepExact(10);
      continue;
    }
    NDIlib_video_frame_v2_t v{};
    NDIlib_audio_frame_v2_t a{};
    NDIlib_metadata_frame_t m{};
    // The wait for the next frame is outside the lock; its handling is
    // inside, so a mode command never lands halfway through a frame.
    switch (NDIlib_recv_capture(m_recv, &v, &a, &m, 50)) {
    case NDIlib_frame_type_video: {
      const auto hold = HoldState();
      TakeVideo(v);
      NDIlib_recv_free_video_v2(m_recv, &v);
      break;
    }
    case NDIlib_frame_type_audio: {
      const auto hold = HoldState();
      if (!m_noAudio) TakeAudio(a);
      NDIlib_recv_free_audio_v2(m_recv, &a);
      break;
    }
    case NDIlib_frame_type_metadata: NDIlib_recv_free_metadata(m_recv, &m); break;
    default: break;
    }
  }
}

int32_t CKVAVNDI::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const bool item = cmd->command == 14 || cmd->command == 15 || cmd->command == 16;
  // The source list waits for the network and a switch stops the receive
  // thread: neither may hold the lock that thread takes for each frame.
  if (item && cmd->item == 20004) return SourceListItem(cmd);
  const auto hold = HoldState();
  if ((cmd->command == 14 || cmd->command == 16) && cmd->item == 8) {
    cmd->value = int32_t(m_tcType);
    return cmd->value;
  }
  if (cmd->command == 3 || cmd->command == 4) {
    const int32_t r = CCaptureBoard::SetMode(cmd);
    if (r == -1 && m_item1017Lo) return r;
    ArmRecord(cmd);
    return r;
  }
  if (cmd->command == 1 && m_state.command == 2) FreezeForPause();
  if (item) {
    const int32_t own = OwnItem(cmd);
    if (own != -2) return own;
    switch (cmd->item) {
    case 214: return LevelItem(cmd);
    case 1039: {
      // The sender's timecode and date words of the status.
      CaptureStatusTimecodes(cmd, m_curStatus, m_tcType);
      cmd->flags |= 0x560u;
      return 0;
    }
    case 1040:
    case 1041:
    case 1042: cmd->flags &= ~0x570u; return CDevio::SetMode(cmd);
    case 1043:
      cmd->flags &= ~0x570u;
      cmd->value = cmd->start = cmd->end = -1;
      cmd->videoMask = 0xFFFFFFFFu;
      return 0;
    case 225:
      cmd->dataMask = m_availableAudio;
      cmd->start = int32_t(m_availableAudio & 0xC0C3u);
      cmd->end = int32_t(m_availableAudio & 3u);
      cmd->value = int32_t(m_audioChannels);
      cmd->flags |= 0x560u;
      return 0;
    default: break;
    }
  }
  return CCaptureBoard::SetMode(cmd);
}

int32_t CKVAVNDI::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags)
{
  const auto hold = HoldState();
  const int32_t c = m_state.command;
  if ((c == 1 || c == 2) && (flags & 0x20u)) return 3;
  AvFrameStatus* s = m_curStatus;
  if (c == 3 || c == 4) s->frameNumber = m_recordStart + m_framesRecorded;
  if (c == 2 && Count() > 0) {
    // Playing: the newest frame status of the ring is the one shown.
    std::unique_ptr<AvFrameDescriptor> d(new AvFrameDescriptor);
    SkipAndPeek(d.get(), int32_t(Count()));
    PeekAtOrAfter(d.get(), 0);
    uint8_t* text = s->ancillary;
    memcpy(s, &d->status, sizeof(AvFrameStatus));
    s->ancillary = text;
  }
  if (statusOut) memcpy(statusOut, s, sizeof(AvFrameStatus));
  if (msOut) *msOut = m_lastVideoMs;
  m_lastFrame = s->frameNumber;
  // Paused, flag 0x10 counts the frames still queued to play as well.
  if (c == 1 && (flags & 0x10u)) return s->frameNumber + int32_t(d_ListCount(m_playQ));
  return s->frameNumber;
}

void CKVAVNDI::FreezeForPause()
{
  if (Count() > 0) {
    std::unique_ptr<AvFrameDescriptor> d(new AvFrameDescriptor);
    SkipAndPeek(d.get(), int32_t(Count()));
    PeekAtOrAfter(d.get(), 0);
    uint8_t* text = m_curStatus->ancillary;
    memcpy(m_curStatus, &d->status, sizeof(AvFrameStatus));
    m_curStatus->ancillary = text;
  }
  d_ListLock(m_playQ);
  FlushPlayQ(0, true);
  d_ListUnLock(m_playQ);
}

int32_t CKVAVNDI::OwnItem(MEDIACMD* cmd)
{
  const bool get = cmd->command != 15;
  char name[64];
  auto formatName = [&](int32_t sf) { return DevioSignalFormatName(uint32_t(sf), name, sizeof(name)); };
  const int32_t detected = m_detectedFormat == -1 ? int32_t(m_signalFormat) : m_detectedFormat.load();
  const int32_t it = cmd->item;
  // Items this board has nothing behind.
  if (it == 228 || (it >= 402 && it <= 416) || (it >= 500 && it <= 509) || it == 608 || it == 609 || it == 915) {
    cmd->value = -1;
    return -1;
  }
  if (it >= 902 && it <= 904) return cmd->value;
  switch (it) {
  case -3:
    if (get) return CDevio::SetMode(cmd);
    // Only a multiple of 8 below 0x8000 is an offset; anything else is none.
    if (cmd->value < 0 || cmd->value >= 0x8000 || cmd->value % 8 != 0) cmd->value = 0;
    m_frameTagWord = cmd->value;
    return cmd->value;
  case 200:
    if (!get) {
      uint32_t input = uint32_t(cmd->value);
      kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioInputCurrent", &input, 1);
      return 1;
    }
    cmd->value = cmd->start = 1024;
    cmd->flags |= 0x140u;
    return 1024;
  case 201:
    if (!get) return -1;
    cmd->value = 1024;
    cmd->start = 1584;
    cmd->flags |= 0x140u;
    return 1024;
  case 400:
    if (!get) {
      cmd->value = 1;
      return 1;
    }
    cmd->value = 256;
    cmd->start = 0x3002100;
    cmd->flags |= 0x140u;
    return 256;
  case 800: {
    if (!get) {
      // A source name for the next open, kept without its "ndi://".
      if (!(cmd->flags & 0x2000u) || !memchr(cmd->data, 0, sizeof(cmd->data)) || !cmd->data[0]) return -1;
      const char* source = reinterpret_cast<const char*>(cmd->data);
      if (strncasecmp(source, "ndi://", 6) == 0) source += 6;
      kvCFGValueString(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "ndiSource", const_cast<char*>(source), nullptr, 1);
      return 0;
    }
    m_ipVideoType = 128;
    cmd->value = 128;
    cmd->start = 1;
    cmd->videoMask = m_openVideo;
    cmd->audioMask = m_audioChannels;
    cmd->dataMask = 1;
    const std::string url = "ndi://" + m_sourceName;
    DevioModeCopyText(cmd, 0, url.c_str());
    cmd->flags |= 0x2560u;
    return 128;
  }
  case 417:
    if (!get) return CDevio::SetMode(cmd);
    cmd->value = cmd->start = detected;
    DevioModeCopyText(cmd, 0, formatName(detected));
    cmd->flags |= 0x2140u;
    return cmd->value;
  case 1028:
    if (!get) return CDevio::SetMode(cmd);
    cmd->value = 1;
    cmd->start = detected;
    DevioModeCopyText(cmd, 0, formatName(detected));
    cmd->flags |= 0x2140u;
    return 1;
  case 1029:
    if (!get) return CDevio::SetMode(cmd);
    cmd->value = 1;
    cmd->start = int32_t(m_signalFormat);
    cmd->flags |= 0x140u;
    return 1;
  case 307:
    cmd->value = cmd->start = cmd->end = 1;
    cmd->flags |= 0x540u;
    return 1;
  case 600:
    if (!get) return CDevio::SetMode(cmd);
    cmd->start = 256;
    cmd->flags |= 0x140u;
    return cmd->value;
  case 601:
    if (!get) return CDevio::SetMode(cmd);
    cmd->start = 1;
    cmd->value = 0;
    cmd->flags |= 0x140u;
    return 0;
  case 602:
    if (!get) return CDevio::SetMode(cmd);
    cmd->value = 2;
    cmd->start = 3;
    DevioModeCopyText(cmd, 0, "Input");
    cmd->flags |= 0x2140u;
    return 2;
  case 727:
    if (!get) return CDevio::SetMode(cmd);
    cmd->start = 0x34C21DF;
    cmd->flags |= 0x100u;
    return cmd->value;
  case 730:
    cmd->value = cmd->start = 1;
    cmd->flags |= 0x140u;
    return 1;
  case 744:
    cmd->value = cmd->start = 0;
    cmd->flags |= 0x140u;
    return 0;
  case 60002: {
    const std::string text = "AVNDI - " + m_sourceName;
    DevioModeCopyText(cmd, 0, text.c_str());
    cmd->flags |= 0x2040u;
    return 1;
  }
  case 60003: {
    const std::string text = std::string(formatName(int32_t(m_signalFormat))) + " AVNDI";
    cmd->value = 1;
    DevioModeCopyText(cmd, 0, text.c_str());
    cmd->flags |= 0x2040u;
    return 1;
  }
  default: return -2;
  }
}

void CKVAVNDI::ArmRecord(const MEDIACMD* cmd)
{
  if (m_curStatus && uint32_t(m_curStatus->frameNumber) > 0x7FFFFFFEu) m_curStatus->frameNumber = 0;
  m_speedWord = (cmd->flags & 0x10u) && cmd->speed != 0x7FFFFFFF ? cmd->speed : 0;
  uint32_t target = 0xFFFFFFFFu;
  if (cmd->command == 3) {
    const uint32_t period = m_sys.framePeriodUs;
    // The caller's start time, its start a few frames on, or a few frames
    // from now; the first picture is taken half a frame around it.
    if ((cmd->flags & 0x10006u) == 0x10006u) target = uint32_t(cmd->item);
    else if ((cmd->flags & 0x10002u) == 0x10002u) target = uint32_t(cmd->item) + (period & 0x3FFFFFFFu) / 250;
    else target = vsyncGetCurMs() + period / 250;
    target += period / 2000;
    ErrOut("\nRecord target %u\n", target);
  }
  m_recordTarget = target;
}

int32_t CKVAVNDI::LevelItem(MEDIACMD* cmd)
{
  const uint32_t mask = (cmd->flags & 0x20u) ? cmd->audioMask : 3u;
  const uint32_t channels = m_availableAudio;
  for (int p = 15; p >= 0; --p) {
    if (!(mask & channels & (3u << (2 * p)))) continue;
    cmd->start = m_peak[2 * p];
    cmd->end = m_peak[2 * p + 1];
    // The speed field picks a loudness group; anything outside the table
    // (negative too) leaves the value alone.
    if (cmd->speed >= 0 && cmd->speed < DEVIO_LOUD_GROUPS) cmd->value = int32_t(m_loudValue[cmd->speed]);
    cmd->flags |= 0x520u;
    return 0;
  }
  return -1;
}

int32_t CKVAVNDI::SourceListItem(MEDIACMD* cmd)
{
  if (cmd->command != 15) {
    const std::vector<SourceEntry> list = listSources();
    std::string current;
    {
      const auto hold = HoldState();
      current = m_sourceName;
    }
    int32_t index = 0;
    size_t at = 0;
    memset(cmd->data, 0, sizeof(cmd->data));
    for (size_t i = 0; i < list.size(); ++i) {
      if (strcasecmp(list[i].name.c_str(), current.c_str()) == 0) index = int32_t(i);
      const size_t n = list[i].name.size() + 1;
      if (at + n > sizeof(cmd->data)) continue; // names past the data area are counted, not sent
      memcpy(cmd->data + at, list[i].name.c_str(), n);
      at += n;
    }
    cmd->value = index;
    cmd->end = int32_t(list.size());
    cmd->flags |= 0x2440u;
    return 0;
  }
  // A new source: the data holds its name, zero-terminated inside the block.
  if (!(cmd->flags & 0x2000u) || !memchr(cmd->data, 0, sizeof(cmd->data))) return -1;
  std::string want = reinterpret_cast<const char*>(cmd->data);
  if (strncasecmp(want.c_str(), "ndi://", 6) == 0) want = want.substr(6);
  if (want.empty() || want.size() >= 260) return -1;
  std::string url;
  for (const SourceEntry& e : listSources())
    if (strcasecmp(e.name.c_str(), want.c_str()) == 0) {
      want = e.name;
      url = e.url;
      break;
    }
  NDIlib_recv_instance_t fresh = url.empty() ? nullptr : Connect(want, url);
  if (!fresh) {
    Log(0x80000000u, "NDI source not found");
    return -1;
  }
  // The receive thread uses the receiver: stop it, swap, free the old one.
  const bool running = m_thread != nullptr;
  StopWorker(499, "Unable to close thread, waiting (DevIO::AVNDI)");
  NDIlib_recv_instance_t old = m_recv;
  m_recv = fresh;
  {
    const auto hold = HoldState();
    m_sourceName = want;
  }
  if (old) NDIlib_recv_destroy(old);
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "ndiSource", const_cast<char*>(want.c_str()), nullptr, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  if (running) StartWorker("Devio::AVNDIThread");
  return 0;
}

namespace {
CDevio* makeNdi(uint32_t flags) { return new CKVAVNDI(flags); }
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_NDI, makeNdi, nullptr); }
} g_registrar;
} // namespace
