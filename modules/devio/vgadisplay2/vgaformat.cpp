// Display board: which renderer draws a format, taking a new format, the
// display rate against the source rate, the frame clock and the video record
// the board answers.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <QGuiApplication>
#include <QScreen>

#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vclock.h"
#include "vgaboard.h"

namespace {

// The level picks the prefix as well as being handed on to ErrFmtOut. A level other than the error
// and warning values, such as the 0 SetFormat passes after a successful mode change, is printed as
// CAUTION.
void vgaLog(uint32_t level, const char* text)
{
  const char* tag = level == 0xC0000000u ? "ERROR(DevIO-VGA): %s\n"
                    : level == 0x80000000u ? "WARNING(DevIO-VGA): %s\n"
                                           : "CAUTION(DevIO-VGA): %s\n";
  ErrFmtOut(level, 0, 0, tag, text);
}

// Called just before a lock is taken, so when a thread hangs the last traced line names the method
// that was about to wait. Prints nothing unless the board's lockTrace switch is set.
void lockTrace(int line, const char* what)
{
  if (VgaBoard().lockTrace.load()) ErrOut("\n%s(%d) : %s", "vgadisplay2", line, what);
}

// Picks the v210 preview layout and the v210 row pitch in SetFormat. 3D10 is listed for the pitch;
// its preview layout is settled earlier by the stereo test.
bool prefersV210(uint32_t fcc)
{
  return fcc == VGA_FCC_V210 || fcc == VGA_FCC_V21A || fcc == VGA_FCC_V210_LE || fcc == VGA_FCC_Y10G ||
         fcc == VGA_FCC_3D10;
}

// Formats whose preview frames are laid out as packed 2vuy, two bytes per pixel. Planar formats
// such as I420 and YV12 belong here too, although their own layout differs.
bool prefersYCrCb(uint32_t fcc)
{
  switch (fcc) {
  case VGA_FCC_2VUY: case VGA_FCC_AUV2: case VGA_FCC_YUV2: case VGA_FCC_YUV2B: case VGA_FCC_YUV2_LE:
  case VGA_FCC_UYVY: case VGA_FCC_UYNV: case VGA_FCC_YUY2: case VGA_FCC_YUNV: case VGA_FCC_I420:
  case VGA_FCC_YV12: case VGA_FCC_IYUV: case VGA_FCC_Y420: case VGA_FCC_3D08:
    return true;
  default:
    return false;
  }
}

} // namespace

// Stereo formats take separate paths: SetFormat gives their preview frames a 32-bit layout, and
// GetVideoInfo answers from m_vid instead of asking the renderer.
bool VgaIsStereo(uint32_t fcc)
{
  switch (fcc) {
  case VGA_FCC_3D08: case VGA_FCC_3D10: case VGA_FCC_3D30: case VGA_FCC_3D32:
  case VGA_FCC_3DBG: case VGA_FCC_3DGB: case VGA_FCC_3DGR: case VGA_FCC_3DRG:
    return true;
  default:
    return false;
  }
}

// ---------------------------------------------------------------------------
// Pure rules.

uint32_t VgaDisplayFrameRate(uint32_t r, uint32_t src)
{
  // Both rates are whole numbers with the fraction cut off, so 59.94 Hz arrives as 59. Example: a
  // 60 Hz display gives 30 for a source of 24 and 60 for a source of 50, while 72 Hz gives 24
  // whatever the source.
  switch (r) {
  case 24: case 48: case 72: case 96: return 24;
  case 25: case 75: return 25;
  case 29: case 59: case 86: case 128: return src <= 30 ? 29 : 59;
  case 30: case 60: case 90: case 120: return src <= 30 ? 30 : 60;
  case 50: case 100: return src <= 30 ? 25 : 50;
  case 70: return src < 48 ? 35 : 70;
  case 85: return src < 48 ? 42 : 85;
  default: break;
  }
  // Divide by the largest g that keeps the display rate above the source
  // rate (fast sources) or above 30 (slow sources on fast monitors).
  uint32_t g = 1;
  uint32_t floor = 0;
  // A slow source on a display below 62 Hz that the table doesn't list is left at the display's
  // own rate.
  if (src > 30) floor = src;
  else if (r >= 62) floor = 30;
  else return r;
  if (floor == 0) return r;
  while ((uint64_t)r > (uint64_t)floor * (g + 1)) ++g;
  // The comparison is strict, so the result stays above the floor. 144 Hz with a source of 24 has
  // floor 30 and stops at g = 4, giving 36; 240 Hz with a source of 60 stops at g = 3, giving 80,
  // because 240 / 4 would only equal the source rate. A source faster than the display leaves g at
  // 1.
  return r / g;
}

// Example: 30000/1001 on a 60 Hz monitor gives a source period of 33.37 ms, source rate 29,
// display period 16.67 ms, draw wait 8 ms, display frame rate 30 and relation 1.
VgaRateResult VgaComputeDisplayRate(uint32_t rate, uint32_t scale, bool useMonitorRate, uint32_t refreshHz)
{
  VgaRateResult r{};
  // A zero scale or a zero rate ends up as 29.97 frames per second, so the division for the period
  // is defined.
  double fps = scale ? (double)rate / scale : 0.0;
  if (fps <= 0.0) fps = 29.97;
  r.srcPeriodMs = 1000.0 / fps;
  r.srcRate = (uint32_t)fps;
  // Rates below one frame per second truncate to 0, and the branch below divides by this value.
  if (r.srcRate == 0) r.srcRate = 1;
  // Without the monitor rate the display period comes from the truncated rate: 29.97 gives 1000 /
  // 29 = 34.48 ms, while srcPeriodMs keeps the exact 33.37 ms.
  if (!useMonitorRate) {
    r.dispRate = r.srcRate;
    r.dispPeriodMs = 1000.0 / r.dispRate;
    r.drawWaitMs = (uint32_t)r.dispPeriodMs;
    r.displayFrameRate = r.dispRate;
  } else {
    // Readings outside 20 to 200 Hz, zero included, count as 60, which also keeps the next
    // division defined.
    uint32_t hz = (refreshHz >= 20 && refreshHz <= 200) ? refreshHz : 60;
    r.dispRate = hz;
    r.dispPeriodMs = 1000.0 / hz;
    r.drawWaitMs = (uint32_t)(r.dispPeriodMs / 2);
    r.displayFrameRate = VgaDisplayFrameRate(hz, r.srcRate);
  }
  // Compares whole rates: 0 for equal, 1 when the display is faster, -1 when the source is faster,
  // as with a source of 120 on a 60 Hz monitor.
  r.relation = r.displayFrameRate == r.srcRate ? 0 : (r.displayFrameRate > r.srcRate ? 1 : -1);
  return r;
}

// fps is a whole number, so 24000/1001 arrives as 23 and takes freq[0]. A table entry is returned
// as it stands, even 0, without falling back to freqDefault.
uint32_t VgaWantedRefresh(uint32_t fps, const uint32_t freq[8], int32_t freqDefault)
{
  switch (fps) {
  case 23: return freq[0];
  case 24: case 48: return freq[1];
  case 25: return freq[2];
  case 29: return freq[3];
  case 30: return freq[4];
  case 50: return freq[5];
  case 59: return freq[6];
  case 60: return freq[7];
  default: break;
  }
  // -1 means that no default is set; another value wins over the computed multiples below.
  if (freqDefault != -1) return (uint32_t)freqDefault;
  if (fps >= 51) return fps;
  // Doubles or triples a slow rate until it passes 50 Hz: 26 gives 52 and 17 gives 51. At 16 even
  // three times is 48, so 60 is used.
  if (fps * 2 > 50) return fps * 2;
  if (fps * 3 > 50) return fps * 3;
  return 60;
}

// ---------------------------------------------------------------------------
// Renderer choice.

uint32_t CVideoVGA2::FindDraw(uint32_t flags, XJQVIDEO* format)
{
  lockTrace(__LINE__, "AutoLock-VGA-FindDraw ");
  VgaLock lock(this);
  // An unchanged layout skips the burn-in lock, so the play thread is not held up for nothing.
  if (format && memcmp(format, &m_vid, sizeof(XJQVIDEO)) != 0) {
    // Producers copy the layout under the burn-in lock (PutPlayFrame).
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    memcpy(&m_vid, format, sizeof(XJQVIDEO));
  }
  // These are members, so the memory-only choice also holds for later calls that come without the
  // flag.
  if (flags & VGA_OPEN_MEM_ONLY) {
    m_useOpenGL = 0;
    m_useDirectX = 0;
    m_forceMem = 1;
  }
  VDrawPickSettings s;
  s.openGLEnable = m_useOpenGL != 0;
  s.forceMem = m_forceMem != 0;
  // Must be read before VDrawFind, which may fill pDraw; the answer below depends on whether a
  // renderer existed beforehand.
  const bool hadRenderer = pDraw != nullptr;
  // Renderers mark the record they open with while the play thread copies
  // the layout: they get a copy, published under the burn-in lock.
  XJQVIDEO vid;
  {
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    vid = m_vid;
  }
  uint32_t answer = VDrawFind(&pDraw, this, flags, DrawModeFlags(), &vid, s, VgaDisplay().previewHost.load(), m_makers);
  {
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    m_vid = vid;
  }
  // Without a renderer the call has failed, whatever VDrawFind answered. A GDI renderer chosen for
  // the first time is reported as 0x10000000, which SetFormat does not count as accelerated.
  if (!pDraw) return VDRAW_PICK_FAILED;
  if (!hadRenderer && answer == VDRAW_DR_GDI) return 0x10000000u;
  return answer;
}

// ---------------------------------------------------------------------------
// Display rate and frame clock.

namespace {
// The play thread reads these values without a lock: a set-up that finds
// them unchanged (a window set-up while playing) leaves them alone.
template <class T, class V>
void keep(T& field, V value)
{
  // The value is cast before comparing, so a difference that the field's type cannot hold does not
  // cause a write.
  if (field != static_cast<T>(value)) field = static_cast<T>(value);
}
// The more specialised overload, chosen for atomic fields; it compares a loaded value.
template <class T, class V>
void keep(std::atomic<T>& field, V value)
{
  if (field.load() != static_cast<T>(value)) field = static_cast<T>(value);
}
} // namespace

void CVideoVGA2::UpdateDisplayRate()
{
  // Without a time scale or a renderer the earlier rates stay in force.
  if (m_vid.scale == 0 || !pDraw) return;
  const uint32_t h = (uint32_t)abs(m_vid.bmi.height);
  const uint32_t d = m_deinterlace.load();
  // Needs a de-interlace mode other than 0 and 1, signal bit 0x20000000 clear, m_useFieldDup set
  // and a height in one of the two interlaced ranges: 576 and 1080 qualify, 720 does not.
  keep(m_fieldDouble, (d != 0 && d != 1 && !(m_signalFormat & 0x20000000u) && m_useFieldDup &&
                       ((h >= 480 && h <= 625) || (h >= 1035 && h <= 1125)))
                          ? 1
                          : 0);
  uint32_t refresh = (uint32_t)CVDraw::RefreshRateFromScreen(pDraw->GetRefreshRate());
  VgaRateResult r = VgaComputeDisplayRate(m_vid.rate, m_vid.scale, m_useMonitorRate != 0, refresh);
  keep(m_framePeriodMs, r.srcPeriodMs);
  keep(m_framePeriodMsA, r.srcPeriodMs);
  keep(m_framePeriodMsB, r.srcPeriodMs);
  keep(m_sys.framePeriodUs, (uint32_t)(r.srcPeriodMs * 1000.0));
  keep(m_srcRate, r.srcRate);
  keep(m_srcPeriodMs, r.srcPeriodMs);
  keep(m_dispRate, r.dispRate);
  keep(m_dispPeriodMs, r.dispPeriodMs);
  keep(m_drawWaitMs, r.drawWaitMs);
  keep(m_rateRelation, r.relation);
}

// Returns the current frame number and, through msOut, the clock time of the latest frame
// boundary. With origin 1000, no fraction, a period of 33.3667 and the clock at 1100, two whole
// periods have passed: the boundary is 1066 and the fraction 0.73.
int32_t CVideoVGA2::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  const double period = m_framePeriodMs > 0.5 ? m_framePeriodMs : m_srcPeriodMs.load();
  const uint32_t now = m_clock->NowMs();
  uint32_t origin = m_clockOrigin.load();
  const double frac = m_clockOriginFrac.load();
  const double elapsed = vsyncMsDiff(now, origin) - frac;
  uint32_t boundary = origin;
  double boundaryFrac = frac;
  // A clock at or before the origin answers the origin itself, and a zero period is not divided
  // by.
  if (elapsed > 0 && period > 0.0) {
    // Boundaries at exact multiples of the period from the exact origin.
    const double at = frac + floor(elapsed / period) * period;
    boundary = origin + (uint32_t)(int64_t)floor(at);
    boundaryFrac = at - floor(at);
  }
  // Moves the origin up once it lies over 2.5 seconds back. The fraction goes with it, otherwise
  // each move would lose part of a millisecond and the boundaries would drift. Priority 7, set
  // when the board is its own master, keeps the origin fixed.
  if (m_syncPriority < 7 && vsyncMsDiff(boundary, origin) > 2500) {
    m_clockOrigin.store(boundary);
    m_clockOriginFrac.store(boundaryFrac);
  }
  int32_t frame = 0;
  if (m_curStatus) {
    std::lock_guard<std::mutex> g(m_leafLock);  // the play thread writes it
    frame = m_curStatus->frameNumber;
  }
  if (fields) {
    frame *= 2;
    boundary += m_vid.scale ? m_vid.rate / m_vid.scale / 2 : 0;
  }
  if (msOut) *msOut = boundary;
  return frame;
}

int32_t CVideoVGA2::SetMasterBoard(CDevio* board)
{
  // Null makes the board its own master. The priority is raised in that case but not lowered when
  // another master is set later.
  m_master = board ? board : this;
  if (m_master == this) m_syncPriority = 7;
  return 0;
}

// ---------------------------------------------------------------------------
// Setting the format.

int32_t CVideoVGA2::SetInfo(const XJQVIDEO* vidIn)
{
  // A refused format returns its error and leaves the window where it is.
  const int32_t r = SetFormat(vidIn);
  // The window is placed again for the new picture, outside the board lock
  // (placing waits for the GUI thread, which may be waiting for the lock).
  if (r == 0) WindowUpdate();
  return r;
}

int32_t CVideoVGA2::WindowUpdate()
{
  // The board lock is passed as two callbacks instead of being held across the call, so
  // VgaWindowUpdate can wait for the GUI thread without it.
  VgaOverrideState s;
  s.renderer = pDraw;
  s.windowRect = m_rcDisplay;
  return VgaWindowUpdate(
      this, s, [this] { kvOSEnterCriticalSection(&m_lock); }, [this] { kvOSLeaveCriticalSection(&m_lock); }, nullptr,
      nullptr, nullptr);
}

int32_t CVideoVGA2::SetFormat(const XJQVIDEO* vidIn)
{
  if (!vidIn) return -1;
  XJQVIDEO rec;
  // Works on a copy, because callers pass &m_vid itself, which is rewritten below. The name is
  // terminated before it is compared as a string.
  memcpy(&rec, vidIn, sizeof(rec));
  rec.name[sizeof(rec.name) - 1] = 0;
  VgaDisplayState& ds = VgaDisplay();
  VgaBoardState& bs = VgaBoard();
  const bool follow = (m_openFlags & VGA_OPEN_FOLLOW) != 0;

  if (strncmp(rec.name, "CorvanePreview", 14) == 0) ds.previewHost = true;
  else if (VgaHostOnList("LetterboxHosts", rec.name)) m_letterbox = 1;

  // Following, hosted and embedded boards take their rate from the signal format, or else from the
  // settings. For 24000/1001 the period is 1000 * 1001 / 24000 = 41.71 ms; a zero in either
  // setting gives 2997/100.
  if (follow || ds.hostGiven.load() || ds.embedded.load()) {
    uint32_t rate = 0, scale = 0;
    double period;
    if (DevioSignalRateScale(m_signalFormat, &rate, &scale) == 0 && rate && scale) {
      period = 1000.0 * scale / rate;
    } else {
      rate = 24;
      scale = 1;
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "VideoRate", &rate, 0);
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "VideoScale", &scale, 0);
      period = (rate && scale) ? 1000.0 * scale / rate : 0.0;
    }
    rec.rate = rate;
    rec.scale = scale;
    if (rate == 0 || scale == 0) {
      rec.scale = 100;
      rec.rate = 2997;
      period = 33.3667;
    }
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    m_framePeriodMs = m_framePeriodMsA = m_framePeriodMsB = period;
  }
  // Here the board's own layout replaces the record passed in, rate included, and the zoom goes
  // back to the whole picture. A 1920x1080 picture of 32 bits suggests a buffer of 8294400 bytes.
  if (!follow && !ds.previewHost.load()) {
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    m_vid.suggestedBufferSize =
        (uint32_t)((uint64_t)abs(m_vid.bmi.height) * m_vid.bmi.bitCount * (uint32_t)m_vid.bmi.width / 8);
    memcpy(&rec, &m_vid, sizeof(rec));
    m_zoomX = m_zoomY = 0;
    m_zoomW = rec.bmi.width;
    m_zoomH = abs(rec.bmi.height);
  }

  lockTrace(__LINE__, "AutoLock-VGA-SetInfo ");
  // The board lock comes first and the burn-in lock inside it, as in FindDraw. Keep that order, or
  // two threads can block each other.
  VgaLock lock(this);
  snprintf(rec.name, sizeof(rec.name), "%s", VGA_BOARD_NAME);
  // Widened before negating, since the smallest 32-bit height has no positive counterpart.
  // Negative heights mean top-down pictures and are accepted.
  const int64_t absH = rec.bmi.height < 0 ? -(int64_t)rec.bmi.height : rec.bmi.height;
  if (rec.bmi.width < 1 || rec.bmi.width > 8192 || absH > 4320 || absH == 0) return -1;

  m_wantedRefresh = 0;
  if (m_allowFreqChange && rec.scale) m_wantedRefresh = VgaWantedRefresh(rec.rate / rec.scale, m_freq, m_freqDefault);
  if (m_allowResChange || m_allowFreqChange) {
    // The mode of the second output (or the primary one) through RandR; the
    // format is set whatever the answer.
    const std::string device = VgaDisplayDeviceName();
    QScreen* cur = QGuiApplication::primaryScreen();
    // A part that may not change keeps the primary screen's present size; without a screen the
    // picture size stands in.
    const int32_t mw = m_allowResChange ? rec.bmi.width : (cur ? cur->geometry().width() : rec.bmi.width);
    const int32_t mh = m_allowResChange ? (int32_t)absH : (cur ? cur->geometry().height() : (int32_t)absH);
    const int32_t r = VgaSetMonitorMode(device.c_str(), mw, mh, m_allowFreqChange ? m_wantedRefresh : 0);
    char text[160];
    snprintf(text, sizeof text, "%s (%dx%d@%u)", VgaMonitorModeText(r), (int)mw, (int)mh, m_wantedRefresh);
    vgaLog(r == VGA_MODE_CHANGED || r == VGA_MODE_UNCHANGED ? 0 : 0x80000000u, text);
  }
  if (bs.use10Bit.load()) {
    rec.bmi.compression = VGA_FCC_V210;
    m_compression = VGA_FCC_V210;
  }

  ds.accelerated = false;
  // VDrawApplyFormat can change rec, so the format asked for is noted first. It is read after the
  // 10-bit override, which therefore survives.
  const uint32_t wantedFcc = rec.bmi.compression;
  uint32_t answer = FindDraw(m_openFlags, &rec);
  const bool drawn = pDraw != nullptr;
  if (drawn) {
    // The top byte carries the renderer's answer and the lower 24 bits stay the caller's: flags
    // 0x100 with answer 0x20000000 give 0x20000100.
    rec.pictureFlags = (rec.pictureFlags & 0x00FFFFFFu) | (answer & 0xFF000000u);
    bs.video.pictureFlags = rec.pictureFlags;
    if ((answer & 0xFF000000u) >= 0x20000000u && answer != VDRAW_PICK_FAILED) ds.accelerated = true;
    if (VDrawApplyFormat(&pDraw, this, m_openFlags, answer, &rec, &m_drawVideo, m_makers) != 0) {
      std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
      m_vid = rec;
      return -1;
    }
  }
  // The play thread's burn-in and overlay passes read the picture layout,
  // frame period and overlay format under the burn-in lock while frames
  // keep coming: they change under it too.
  std::unique_lock<std::recursive_mutex> burnIn(m_burnInLock);
  if (drawn) {
    // Puts back the requested format if the renderer changed it, except where 2vuy became v210,
    // which is accepted.
    if (rec.bmi.compression != wantedFcc && !(wantedFcc == VGA_FCC_2VUY && rec.bmi.compression == VGA_FCC_V210))
      rec.bmi.compression = wantedFcc;
    // Field order: small pictures are progressive.
    if (absH < 480) m_videoType = 2;
    else if (rec.pictureFlags & 0x100u) m_videoType = 1;
    m_overlayFormat.header = m_drawVideo.bmi;
    memcpy(m_overlayFormat.palette, m_drawVideo.palette, sizeof(m_overlayFormat.palette));
    m_overlayFormat.header.height = -m_overlayFormat.header.height;
    m_frameFormat = m_overlayFormat;
  }

  // The drawn buffer layout of preview frames.
  {
    XJQBITMAPHEADER& h = m_frameFormat.header;
    h.width = rec.bmi.width;
    if (VgaIsStereo(rec.bmi.compression)) {
      // Stereo frames are composed into one top-down 32-bit picture before
      // texts are drawn and before they reach the preview queue.
      h.compression = 0;
      h.bitCount = 32;
      h.height = -(int32_t)absH;
      h.sizeImage = (uint32_t)(rec.bmi.width * 4 * absH);
    } else if (prefersV210(rec.bmi.compression)) {
      h.compression = VGA_FCC_V210;
      h.bitCount = 16;
      h.height = (int32_t)absH;
      // v210 rows are padded to 48 pixels at 8/3 bytes each: width 1280 becomes 1296, or 3456
      // bytes a row.
      h.sizeImage = (uint32_t)(((rec.bmi.width + 47) / 48 * 48) * 8 / 3 * absH);
    } else if (prefersYCrCb(rec.bmi.compression)) {
      h.compression = VGA_FCC_2VUY;
      h.bitCount = 16;
      h.height = (int32_t)absH;
      h.sizeImage = (uint32_t)(rec.bmi.width * 2 * absH);
    } else {
      // RGB keeps the row order of the pictures that come (a positive
      // height: bottom row first), which the thumbnail and the texts
      // printed into the picture follow.
      h.compression = 0;
      h.bitCount = 32;
      h.height = rec.bmi.height > 0 ? (int32_t)absH : -(int32_t)absH;
      h.sizeImage = (uint32_t)(rec.bmi.width * 4 * absH);
    }
  }

  // Foreign layouts are decoded by the preview codec; layouts the play path
  // converts itself need none.
  OpenPreviewCodec(rec);
  if (!VgaIsStereo(rec.bmi.compression)) {
    memcpy(&m_vid, &rec, sizeof(rec));
    if (rec.bmi.bitCount == 10 || rec.bmi.bitCount == 30) m_bits = 10;
  }
  // For 3D08 this is the pitch of one eye; PutPlayFrame finds the second eye after pitch times
  // height.
  if (rec.bmi.compression == VGA_FCC_AUV2 || rec.bmi.compression == VGA_FCC_2VUY || rec.bmi.compression == VGA_FCC_3D08)
    m_vid.bytesPerLine = (uint32_t)rec.bmi.width * 2;
  else if (prefersV210(rec.bmi.compression))
    m_vid.bytesPerLine = (uint32_t)((rec.bmi.width + 47) / 48 * 48) * 8 / 3;

  // Runs once m_vid is settled, since it reads the rate, scale and height from there.
  UpdateDisplayRate();
  m_overlayFormat.header = m_vid.bmi;
  m_overlayFormat.header.height = -abs(m_vid.bmi.height);
  m_bits = m_vid.bmi.bitCount ? m_bits : m_bits;
  {
    // The whole record is copied, but the flags stored after the renderer was chosen are kept.
    uint32_t keep = bs.video.pictureFlags;
    bs.video = m_vid;
    bs.video.pictureFlags = keep;
  }
  ds.pictureWidth = m_vid.bmi.width;
  ds.pictureHeight = m_vid.bmi.height;
  burnIn.unlock();

  if (!pDraw) return (int32_t)0xFFFFFFFDu;
  pDraw->SetWindowRect(&m_rcDisplay);
  ErrOut("CVideoVGA2::SetInfo Set CC %d %d\n", (int)m_ccType, (int)m_ccDisplay);
  return 0;
}

int32_t CVideoVGA2::GetVideoInfo(XJQVIDEO* vid)
{
  if (!vid) return -1;
  lockTrace(__LINE__, "AutoLock-VGA-GetInfo ");
  VgaLock lock(this);
  int32_t r = 0;
  if (VgaIsStereo(m_vid.bmi.compression) || !pDraw) {
    memcpy(vid, &m_vid, sizeof(XJQVIDEO));
  } else {
    // A renderer error is passed back and the caller's record stays untouched.
    r = pDraw->GetVideo(&m_drawVideo);
    if (r != 0) return r;
    memcpy(vid, &m_drawVideo, sizeof(XJQVIDEO));
  }
  snprintf(vid->name, sizeof(vid->name), "%s", VGA_BOARD_NAME);
  return 0;
}

int32_t CVideoVGA2::GetFullScreenRect(XJQRECT* r)
{
  if (!r) return 0;
  *r = XJQRECT{0, 0, 0, 0};
  if (!qGuiApp) return 0;
  QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* chosen = QGuiApplication::primaryScreen();
  // With a single screen the setting is not consulted and the primary screen is used.
  if (screens.size() >= 2) {
    uint32_t which = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, "CorvanePreview\\Settings", "FullScreenMonitor", &which, 0) != 0) {
      which = 0;
      kvCFGValueDword(KV_CFG_SHARED, "CorvanePreview\\Settings", "FullScreenMonitor", &which, 1);
    }
    // 2 picks the screen at the bottom right corner of the desktop, 1 the primary one, and other
    // values the screen at the origin. Where no screen covers that point, the primary one stays.
    if (which == 2) {
      QRect v = chosen ? chosen->virtualGeometry() : QRect();
      QScreen* s = QGuiApplication::screenAt(QPoint(v.right(), v.bottom()));
      if (s) chosen = s;
    } else if (which != 1) {
      QScreen* s = QGuiApplication::screenAt(QPoint(0, 0));
      if (s) chosen = s;
    }
  }
  if (chosen) {
    // Right and bottom are exclusive: a 1920 wide screen at 0 gives 1920, where QRect::right()
    // would give 1919.
    QRect g = chosen->geometry();
    *r = XJQRECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  }
  return 0;
}
