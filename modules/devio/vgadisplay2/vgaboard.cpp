// CVideoVGA2: construction, Open and Close of the computer-display board,
// the window operations it replaces, and its place in avOpen's cascade.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <QGuiApplication>
#include <QScreen>

#include "framemem.h"
#include "kvdraw.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vclock.h"
#include "codecinfo.h"
#include "vgaboard.h"
#include "xjqutil.h"

namespace {

const char* const kVga = KVCFG_XJQ_ADVANCED_VGA;

void vgaCaution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIO-VGA): %s\n", text); }
void vgaWarn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGA): %s\n", text); }
void vgaError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): %s\n", text); }

// Costs one atomic load when tracing is off; the text is printed only while the shared lockTrace
// word is nonzero.
void lockTrace(int line, const char* what)
{
  if (VgaBoard().lockTrace.load()) ErrOut("\n%s(%d) : %s", "vgadisplay2", line, what);
}

// Reads a stored value; a missing one takes the default and is written.
uint32_t readStored(const char* key, const char* name, uint32_t def)
{
  // The last argument of kvCFGValueDword selects reading (0) or writing (1). After a failed read v
  // is set to def again, so whatever the call left in it cannot be stored. With no "VGAFreq25"
  // present, the caller gets 50 and 50 is written under that name; a failed write is ignored.
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    v = def;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  }
  return v;
}

// Screens as Qt sees them (one 1920 x 1080 screen without a GUI).
struct Screens {
  int count = 1;
  int32_t primaryW = 1920, primaryH = 1080;
  int32_t virtualW = 1920, virtualH = 1080;
};

Screens screens()
{
  Screens s;
  // Without a Qt GUI application the defaults of Screens are answered, which lets the memory
  // renderer open with usable numbers.
  if (!qGuiApp) return s;
  QList<QScreen*> list = QGuiApplication::screens();
  s.count = list.size() > 0 ? list.size() : 1;
  if (QScreen* p = QGuiApplication::primaryScreen()) {
    s.primaryW = p->geometry().width();
    s.primaryH = p->geometry().height();
    // The virtual geometry spans all screens of the desktop: two 1920 x 1080 screens side by side
    // give 3840 x 1080, while the primary size stays 1920 x 1080.
    QRect v = p->virtualGeometry();
    s.virtualW = v.width();
    s.virtualH = v.height();
  }
  return s;
}

const char* priorityName(uint32_t c)
{
  // A class without a case of its own is reported as normal, so the answer can be printed without
  // a null check.
  switch (c) {
  case KV_IDLE_PRIORITY_CLASS: return "IDLE_PRIORITY_CLASS";
  case KV_HIGH_PRIORITY_CLASS: return "HIGH_PRIORITY_CLASS";
  case KV_REALTIME_PRIORITY_CLASS: return "REALTIME_PRIORITY_CLASS";
  default: return "NORMAL_PRIORITY_CLASS";
  }
}

} // namespace

VgaBoardState& VgaBoard()
{
  // Built on first use, so it is ready even for code that runs during static initialization. All
  // display boards of the process share this one object.
  static VgaBoardState s;
  return s;
}

bool VgaMayOpenWithoutDisplay(uint32_t flags) { return (flags & VGA_OPEN_MEM_ONLY) != 0; }

// ---------------------------------------------------------------------------
// Construction and destruction.

CVideoVGA2::CVideoVGA2(uint32_t flags) : CDevio(flags), m_clock(VgaRealClock())
{
  m_boardKind = DEVIO_KIND_VGA;
  VgaDisplayState& ds = VgaDisplay();
  VgaBoardState& bs = VgaBoard();
  // ds and bs are process-wide, so constructing a board resets these fields for the whole process
  // and not just for this object.
  ds.sizeMode = VGA_SIZE_NORMAL;
  bs.hostName[0] = 0;
  ds.windowMoved = false;
  ds.showAllFrames = false;
  m_rcDisplay = XJQRECT{0, 0, 320, 240};
  m_rcPlaced = XJQRECT{0, 0, 1920, 1080};
  m_windowCmd.value = -1;
  m_windowCmd.start = -1;
  m_windowCmd.end = -1;

  // Aspect converter: a 4:3 SD source into an HD raster until a format comes.
  m_arConv.m_srcWidth = 720;
  m_arConv.m_srcHeight = 486;
  m_arConv.m_srcAspect = 1.33;
  m_arConv.m_dstWidth = 1920;
  m_arConv.m_dstHeight = 1080;
  m_arConv.m_dstAspect = 1.78;
  m_arConv.Update();

  // Linear start table from a 10-bit index to an 8-bit value: 0 gives 0, 512 gives 128 and 1023
  // gives 255. BuildLut replaces it on Open.
  for (uint32_t i = 0; i < 1024; ++i) m_lut[0][i] = m_lut[1][i] = m_lut[2][i] = i >> 2;

  // The display board plays only: no record lists, no audio lists.
  if (m_recQ) {
    m_clearQ(m_recQ);
  }

  // The board's records.
  memset(&m_aud, 0, sizeof(m_aud));
  // PCM whose derived fields must agree: 2 channels x 16 bits is 4 bytes a block, and 48000 x 4 is
  // 192000 bytes a second.
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 2;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = 16;
  m_aud.wfx.blockAlign = 4;
  m_aud.wfx.avgBytesPerSec = 192000;
  m_aud.fccType = 0x73647561u; // 'auds'
  m_aud.fccHandler = 0x736F7774u; // 'twos'
  memset(&m_vid, 0, sizeof(m_vid));
  m_vid.bmi.size = 40;
  m_vid.bmi.width = 1920;
  m_vid.bmi.height = 1080;
  m_vid.bmi.planes = 1;
  m_vid.bmi.bitCount = 16;
  m_vid.bmi.compression = VGA_FCC_2VUY;
  // Two bytes a pixel: 1920 x 2 = 3840 a row, x 1080 = 4147200. The suggested buffer adds a
  // quarter, giving 5184000, the same margin Open uses.
  m_vid.bmi.sizeImage = 4147200;
  m_vid.bytesPerLine = 3840;
  m_vid.suggestedBufferSize = 5184000;
  m_vid.rate = 24000;
  m_vid.scale = 1001;
  m_vid.fccType = 0x73646976u; // 'vids'
  m_vid.fccHandler = VGA_FCC_2VUY;
  m_vid.frame = XJQRECT{0, 0, 1920, 1080};
  snprintf(m_vid.name, sizeof(m_vid.name), "%s", VGA_BOARD_NAME);
  m_sys.width = 1920;
  m_sys.height = 1080;
  m_sys.rate = 24000;
  m_sys.scale = 1001;
  // One frame at 24000/1001 per second lasts 1001/24000 s, which is 41708 whole microseconds.
  m_sys.framePeriodUs = 41708;
  // A zero width means no format has been recorded in this process yet. Later boards find it
  // filled and leave the last format alone.
  if (bs.video.bmi.width == 0) {
    XJQVIDEO& mv = bs.video;
    mv.bmi.size = 40;
    mv.bmi.width = 720;
    mv.bmi.height = 486;
    mv.bmi.planes = 1;
    mv.bmi.bitCount = 16;
    mv.bmi.compression = VGA_FCC_2VUY;
    mv.bmi.sizeImage = 1399680;
    mv.bytesPerLine = 2880;
    mv.suggestedBufferSize = 1748160;
    mv.rate = 30000;
    mv.scale = 1001;
  }
  m_syncPriority = readStored(kVga, "GenlockEnable", 0) == 1 ? 7 : 0;
  // A new board starts from the values the previous one left in the shared state; only a signal
  // format of 0 is replaced by the library default.
  if (bs.signalFormat == 0) bs.signalFormat = g_devio.defaultSignalFormat;
  m_signalFormat = bs.signalFormat;
  m_bits = bs.bits;
  m_compression = bs.compression;
  m_audioBits = bs.audioBits;
  m_srcRate = 29;
  m_srcPeriodMs = m_dispPeriodMs = 33.66667;
  m_dispRate = 29;
  m_qReview = static_cast<d_List*>(calloc(1, sizeof(d_List)));
  // The list may be missing after a failed allocation, so every use of m_qReview has to allow for
  // null, as the destructor does.
  if (m_qReview) d_ListInit(m_qReview);
}

CVideoVGA2::~CVideoVGA2()
{
  if (m_labelDraw) ReleaseDraw(m_labelDraw);
  m_labelDraw = nullptr;
  ccBurnClose(m_ccBurn);
  m_ccBurn = nullptr;
  // The play thread goes first: it must not present into a closing window.
  StopPlayThread();
  StopReview();
  // A writer that is still present after the review thread has stopped is finished here, before
  // the window and the queues go.
  if (m_reviewWriter) ReviewFinish();
  CloseDisplayWindow(VgaDisplay().hostGiven.load(), VgaDisplay().primaryDisplay.load());
  // Runs this class's Close even if the owner has already called it. That is harmless to the open
  // count, because m_openedDisplay lets a board give up its claim once.
  Close();
  if (m_recQ && d_ListCount(m_recQ)) ErrOut("qRec Not Empty\n");
  if (m_playQ && d_ListCount(m_playQ)) ErrOut("qPlay Not Empty\n");
  if (m_qReview) {
    d_ListClose(m_qReview);
    free(m_qReview);
    m_qReview = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Settings, LUT.

void CVideoVGA2::ReadVgaSettings()
{
  m_superimpose = readStored(kVga, "Superimpose", 0);
  m_superimposeCC = readStored(kVga, "SuperimposeCC", 0);
  m_useDirectX = readStored(kVga, "DirectXEnable", 1);
  m_forceMem = readStored(kVga, "ForceMem", 0);
  readStored(kVga, "SDLEnable", 1); // read, never used
  m_useOpenGL = readStored(kVga, "OpenGLEnable", 1);
  uint32_t a = readStored(kVga, "DXRGBDirect", 1), b = readStored(kVga, "DXRGBOverlay", 1);
  uint32_t c = readStored(kVga, "DXYUVOverlay", 1), d = readStored(kVga, "DXYUVDirect", 1);
  // One bit per allowed mode: RGB direct 1, RGB overlay 2, YUV overlay 4, YUV direct 8. All four
  // defaults give 15; switching off the YUV overlay alone gives 11.
  m_dxModes = (a ? 1u : 0u) | (b ? 2u : 0u) | (c ? 4u : 0u) | (d ? 8u : 0u);
  m_dxFlags = readStored(kVga, "DXForceSingleBuffer", 0) ? 0x800u : 0u;
  m_forceAspect = readStored(kVga, "ForceAspectRatio", 0);
  uint32_t pct = readStored(kVga, "MaximumVGASizePercent", 0);
  // A stored 0 stands for "no limit chosen" and becomes 500 percent in memory; the stored value
  // stays 0.
  m_maxSizePct = pct ? pct : 500;
  m_framesToDelay = readStored(kVga, "VGAFramesToDelay", 0);
  m_noFullScreenXO = readStored(kVga, "DisableFullScreenXO", 1);
  // With a single screen the setting is overridden in memory only, so the stored choice applies
  // again once a second screen is present.
  if (screens().count < 2) m_noFullScreenXO = 1;
  // Settings are unsigned words, so a negative offset is stored in two's complement: 0xFFFFFFFE
  // reads back as -2.
  m_vgaFrameOffset = (int32_t)readStored(kVga, "VGAFrameOffset", 0);
  m_ignoreCpu = readStored(kVga, "VGAIgnoreCPUUsage", 0);
  m_allowResChange = readStored(kVga, "AllowResolutionChanges", 0);
  m_allowFreqChange = readStored(kVga, "AllowFrequencyChanges", 0);
  m_allowAspectChange = readStored(kVga, "AllowAspectRatioChanges", 0);
  static const char* const kFreq[8] = {"VGAFreq23", "VGAFreq24", "VGAFreq25", "VGAFreq29",
                                       "VGAFreq30", "VGAFreq50", "VGAFreq59", "VGAFreq60"};
  static const uint32_t kFreqDef[8] = {48, 48, 50, 60, 60, 50, 60, 60};
  for (int i = 0; i < 8; ++i) m_freq[i] = readStored(kVga, kFreq[i], kFreqDef[i]);
  m_freqDefault = (int32_t)readStored(kVga, "VGAFreqDefault", 0xFFFFFFFFu);
  static const char* const k3d[10] = {"VGA3DConfig",         "VGA3DWipe",           "VGA3DMix",
                                      "VGA3DThreshold",      "VGA3DSplitHorizontal", "VGA3DSplitVertical",
                                      "VGA3DGridType",       "VGA3DGridSizePercent", "VGA3DGridSizePixelX",
                                      "VGA3DGridSizePixelY"};
  // The current member values serve as defaults, so a first run stores the initial stereo set-up
  // and later runs load what Close saved. The order of the names must match the m_3d indexes and
  // the same table in Close.
  for (int i = 0; i < 10; ++i) m_3d[i] = readStored(kVga, k3d[i], m_3d[i].load());
  // The signed test has to come first: 0xFFFFFFFF is negative and becomes 1000, whereas the upper
  // limit alone would turn it into 100000. A plain 250000 is cut to 100000.
  if ((int32_t)m_3d[7] < 0) m_3d[7] = 1000;
  if (m_3d[7] > 100000) m_3d[7] = 100000;
  m_ccType = readStored(kVga, "CCType", 0);
  m_ccDisplay = readStored(kVga, "CCDisplay", 0);
  m_useCpuScale = readStored(kVga, "UseCPUScale", 0);
  m_deinterlace = readStored(kVga, "DeInterlaceType", 0);
  m_useMonitorRate = readStored(kVga, "UseMonitorFrameRate", 0);
  // Position and size are taken over unchecked here; Open bounds them to the virtual screen before
  // it builds m_rcDisplay.
  ReadDwordKeep(kVga, "VideoSizeX", &m_videoSizeX);
  ReadDwordKeep(kVga, "VideoSizeY", &m_videoSizeY);
  ReadDwordKeep(kVga, "VideoSizeW", &m_videoSizeW);
  ReadDwordKeep(kVga, "VideoSizeH", &m_videoSizeH);
  uint32_t sizeMode = VgaDisplay().sizeMode.load();
  // Read without writing a default: when the value is absent, the shared size mode stays as it is
  // and nothing is stored.
  if (kvCFGValueDword(KV_CFG_SHARED, kVga, "VideoAspectRatio", &sizeMode, 0) == 0) VgaDisplay().sizeMode = sizeMode;
  VgaDisplay().ignoreMouse = readStored(kVga, "IgnoreMouse", 0);
  VgaBoard().use10Bit = readStored(kVga, "Use10BitVGAProcessing", 0);
}

int32_t VgaReadDisplayLut(const char* dir, uint32_t (*lut)[1024])
{
  if (!dir || !*dir || !lut) return -1;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += "defaultdvi.lut";
  if (!kvOSFileExists(path.c_str())) return 1;
  // KVLUT_BYTES counts bytes and the block holds 32-bit words. Loading into this separate block
  // keeps the caller's table intact when the file turns out to be bad.
  std::vector<uint32_t> block(KVLUT_BYTES / 4);
  uint32_t tables = 0;
  if (kvLUT_Load(path.c_str(), block.data(), &tables, 0) != 0) {
    ErrOut("VGA: display LUT %s could not be read\n", path.c_str());
    return -1;
  }
  // Tables of 10-bit values; the display takes their top 8 bits.
  for (int c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < 1024; ++i) lut[c][i] = (block[(size_t)c * 1024 + i] & 0x3FFu) >> 2;
  return 0;
}

void CVideoVGA2::BuildLut()
{
  // The board base's curve (default or linear), then the optional file
  // beside the library over it.
  {
    std::vector<uint32_t> block(KVLUT_BYTES / 4);
    const bool curve = m_lutEnable && !m_lutLinear;
    // The default curve needs the LUT enabled and not set to linear; every other combination takes
    // the linear table. If the chosen generator fails, m_lut keeps its previous contents.
    if ((curve ? kvLUT_Default(block.data(), 0) : kvLUT_Linear(block.data(), 0)) == 0)
      for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 1024; ++i) m_lut[c][i] = (block[(size_t)c * 1024 + i] & 0x3FFu) >> 2;
    // The answer is ignored on purpose of the order: with no file, or an unreadable one, the curve
    // built just above remains in force.
    VgaReadDisplayLut(DevioModuleDir(), m_lut);
  }
  if (!m_lutBlock) {
    // The packed tables need 3 x 1024 x 4 = 12288 bytes, and aligning can skip up to 4095 more,
    // 16383 in all, so 20480 is enough. If the allocation fails, m_lutPacked stays null while
    // m_lut is still usable.
    m_lutBlock = calloc(1, 20480);
    if (!m_lutBlock) return;
  }
  // Rounds up to a 4096-byte boundary: 0x1010 becomes 0x2000, and 0x2000 stays. The original
  // pointer is kept in m_lutBlock because that is the one free() needs.
  uintptr_t p = (reinterpret_cast<uintptr_t>(m_lutBlock) + 4095u) & ~uintptr_t(4095u);
  m_lutPacked = reinterpret_cast<uint32_t*>(p);
  // Each table holds its channel already shifted into place, so a pixel is the OR of three
  // lookups. Alpha sits in the green table alone. With the linear table, R 1023, G 0, B 512 gives
  // 0x00FF0000 | 0xFF000000 | 0x80 = 0xFFFF0080.
  for (uint32_t i = 0; i < 1024; ++i) {
    m_lutPacked[i] = (m_lut[0][i] & 0xFFu) << 16;
    m_lutPacked[1024 + i] = 0xFF000000u | ((m_lut[1][i] & 0xFFu) << 8);
    m_lutPacked[2048 + i] = m_lut[2][i] & 0xFFu;
  }
}

// ---------------------------------------------------------------------------
// Open and Close.

int32_t CVideoVGA2::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* host)
{
  // Answers 0 when open, 255 when video is disabled or the display is already taken, 253 when no
  // GUI can be had, and 254 when the host's window could not be set up.
  CDevio::Open(channelMask, value, flags, host);
  lockTrace(__LINE__, "AutoLock-VGA-Open ");
  VgaLock lock(this);
  VgaDisplayState& ds = VgaDisplay();
  VgaBoardState& bs = VgaBoard();
  // Has to precede the checks below, since m_forceMem decides whether a display is needed at all.
  ReadVgaSettings();
  uint32_t alpha = 0;
  if (ReadDwordKeep(KVCFG_XJQ_ADVANCED_DEVIO, "vMarkAlpha", &alpha) == 0) m_markAlpha = alpha > 100 ? 0 : alpha;
  ReadDwordKeep(KVCFG_XJQ_ADVANCED_DEVIO, "vMarkXPos", &m_markX);
  ReadDwordKeep(KVCFG_XJQ_ADVANCED_DEVIO, "vMarkYPos", &m_markY);

  if (g_devioSettings.disableVGA || g_devioSettings.disableVideo) return 255;
  // Once a host window has been used and a board is still open, an open that brings no host is
  // refused.
  if (bs.hostGivenBefore.load() && bs.openCount.load() > 0 && !host) return 255;

  // The display needs an X display (and Qt) unless the caller takes the
  // memory renderer (open flag, or the "ForceMem" setting).
  if (!VgaMayOpenWithoutDisplay(flags) && !m_forceMem) {
    std::string why;
    if (VgaEnsureGui(&why) != 0) {
      char text[320];
      snprintf(text, sizeof text, "No display for the computer-display board: %s", why.c_str());
      vgaError(text);
      return 253;
    }
  }

  // A stale handle is turned into null before the claim below, so it counts as no host there and
  // in every later test of host.
  if (host && !IsLiveWindow(host)) {
    char text[96];
    snprintf(text, sizeof text, "Host window 0x%lX is no window of this program: opened without it",
             (unsigned long)(uintptr_t)host);
    vgaCaution(text);
    host = nullptr;
  }

  // Claims the display. The first board gets it; a further one needs a host and windowClosed set.
  // After a following board opens (count 1, windowClosed 1), an open with a host passes and makes
  // the count 2, while one without a host gets 255. m_openedDisplay records the claim for Close.
  if (bs.openCount.load() == 0 || (host && bs.windowClosed.load())) {
    ++bs.openCount;
    m_openedDisplay = true;
  } else {
    vgaCaution("Video window already opened");
    return 255;
  }

  BuildLut();

  // The board's record: 32-bit RGB at the system size.
  const int32_t w = m_sys.width > 0 ? m_sys.width : 1920;
  const int32_t h = m_sys.height > 0 ? m_sys.height : 1080;
  m_vid.bmi.planes = 1;
  m_vid.bmi.compression = 0;
  m_vid.bmi.bitCount = 32;
  m_vid.bmi.width = w;
  m_vid.bmi.height = h;
  // At 1920 x 1080 a row is 7680 bytes and the picture 8294400. The suggested buffer covers 1080 +
  // 270 = 1350 rows, 10368000 bytes.
  m_vid.bytesPerLine = (uint32_t)w * 4;
  m_vid.bmi.sizeImage = m_vid.bytesPerLine * (uint32_t)h;
  m_vid.suggestedBufferSize = m_vid.bytesPerLine * (uint32_t)(h + h / 4);
  m_vid.frame = XJQRECT{0, 0, w, h};
  snprintf(m_vid.name, sizeof(m_vid.name), "%s", VGA_BOARD_NAME);

  // Window position within the virtual screen.
  const Screens sc = screens();
  // The signed casts catch stored negatives: 0xFFFFFFFF reads as -1 and becomes 50, as does a
  // position beyond the virtual screen.
  if ((int32_t)m_videoSizeX > sc.virtualW || (int32_t)m_videoSizeX < 50) m_videoSizeX = 50;
  if ((int32_t)m_videoSizeY > sc.virtualH || (int32_t)m_videoSizeY < 50) m_videoSizeY = 50;
  // The sum is made in 64 bits so that large stored values cannot wrap past the test. On one
  // 1920-wide screen, X 100 with W 1900 reaches 2000, so W becomes 1920 - 100 = 1820.
  if ((int64_t)m_videoSizeX + (int32_t)m_videoSizeW > sc.virtualW || (int32_t)m_videoSizeW < 0)
    m_videoSizeW = (uint32_t)(sc.primaryW - (int32_t)m_videoSizeX);
  if ((int64_t)m_videoSizeY + (int32_t)m_videoSizeH > sc.virtualH || (int32_t)m_videoSizeH < 0)
    m_videoSizeH = (uint32_t)(sc.primaryH - (int32_t)m_videoSizeY);
  m_rcDisplay.left = (int32_t)m_videoSizeX;
  m_rcDisplay.top = (int32_t)m_videoSizeY;
  m_rcDisplay.right = (int32_t)(m_videoSizeX + m_videoSizeW);
  m_rcDisplay.bottom = (int32_t)(m_videoSizeY + m_videoSizeH);
  if (m_rcDisplay.right < 0 || m_rcDisplay.right > sc.virtualW) m_rcDisplay.right = sc.virtualW;
  if (m_rcDisplay.bottom < 0 || m_rcDisplay.bottom > sc.virtualH) m_rcDisplay.bottom = sc.virtualH;

  ds.windowMoved = true;
  // On a single screen m_noFullScreenXO was forced to 1 while reading the settings, so the quarter
  // size is chosen there.
  ds.sizeMode = m_noFullScreenXO ? VGA_SIZE_QUARTER : VGA_SIZE_FULLSCREEN;

  // Format from the board's internal key.
  const bool follow = (flags & VGA_OPEN_FOLLOW) != 0;
  // A following board skips the stored format altogether and keeps the 32-bit record filled in
  // above.
  if (follow) {
    ds.primaryDisplay = false;
    m_useFieldDup = readStored(kVga, "HWFollowUseFieldDup", 1);
  } else {
    ds.primaryDisplay = true;
    m_frameOffset = 0x4000;
    m_useFieldDup = readStored(m_cfgKey, "UseFieldDup", 1);
    uint32_t sf = bs.signalFormat;
    // A stored format also updates the shared state, so the next board starts from it; a missing
    // one is written from the shared value.
    if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "SignalFormat", &sf, 0) == 0) bs.signalFormat = sf;
    else kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "SignalFormat", &sf, 1);
    m_signalFormat = sf;
    // These three values name no fixed format, so the picture size comes from stored numbers
    // instead. Sizes outside 1 to 10240 leave the system size in m_vid, and an unusable rate falls
    // back to 24/1.
    if (sf == 0 || sf == 0xF0000000u || sf == 0xFFFFFFFFu) {
      m_rcDisplay.left = m_rcDisplay.top = 0;
      uint32_t cw = readStored(KVCFG_XJQ_ADVANCED_XJQUNC, "VideoSizeW", 720);
      uint32_t ch = readStored(KVCFG_XJQ_ADVANCED_XJQUNC, "VideoSizeH", 486);
      uint32_t rate = m_videoRate, scale = m_videoScale;
      if (cw == 0 || cw > 10240 || ch == 0 || ch > 10240) {
        m_signalFormat = bs.signalFormat;
      } else {
        m_vid.bmi.width = (int32_t)cw;
        m_vid.bmi.height = (int32_t)ch;
        m_vid.frame = XJQRECT{0, 0, (int32_t)cw, (int32_t)ch};
      }
      if (rate == 0 || rate > 100000 || scale == 0 || scale > 10000) {
        rate = 24;
        scale = 1;
      }
      m_vid.rate = rate;
      m_vid.scale = scale;
      // Brings the picture flags and m_videoType into step: a flag already set decides the type,
      // otherwise type 1 or 4 sets its flag, and anything else becomes type 2.
      if (m_vid.pictureFlags & 0x100u) m_videoType = 1;
      else if (m_vid.pictureFlags & 0x200u) m_videoType = 4;
      else if (m_videoType == 1) m_vid.pictureFlags |= 0x100u;
      else if (m_videoType == 4) m_vid.pictureFlags |= 0x200u;
      else m_videoType = 2;
    } else {
      // The picture size and rate of the format; the layout follows below.
      XJQVIDEO f = m_vid;
      // Works on a copy, so a format the call does not know leaves m_vid untouched. The fallback
      // then supplies just the rate, and the picture keeps the system size.
      if (vidSignalFormatToXJQVid(sf, &f) == 0) {
        m_vid.bmi.width = f.bmi.width;
        m_vid.bmi.height = f.bmi.height;
        m_vid.frame = f.frame;
        m_vid.rate = f.rate;
        m_vid.scale = f.scale;
      } else {
        uint32_t rate = 0, scale = 0;
        if (DevioSignalRateScale(sf, &rate, &scale) == 0) {
          m_vid.rate = rate;
          m_vid.scale = scale;
        }
      }
    }
    m_bits = readStored(m_cfgKey, "Bits", 8);
    m_vid.bmi.bitCount = 32;
    m_compression = readStored(m_cfgKey, "Compression", 0x1000000u);
    // A bitmap height can be negative to mark the row order, so sizes are computed from its
    // absolute value.
    const int32_t vw = m_vid.bmi.width, vh = abs(m_vid.bmi.height);
    if (m_compression == 0x10000000u) {
      m_useFieldDup = 0;
      if (m_bits != 30 && m_bits != 32) {
        m_vid.bmi.compression = VGA_FCC_2VUY;
        m_vid.bmi.bitCount = 16;
        m_vid.bytesPerLine = (uint32_t)vw * 2;
      }
    } else if (m_compression == 0x20000000u) {
      m_vid.bmi.compression = VGA_FCC_I420;
      m_vid.bmi.bitCount = 12;
      m_vid.bytesPerLine = (uint32_t)vw;
      // A full-size luma plane plus two quarter-size chroma planes: 1920 x 1080 x 3 / 2 = 3110400
      // bytes. bytesPerLine describes the luma row alone, which is why the general
      // rows-times-height formula below leaves this layout out.
      m_vid.bmi.sizeImage = (uint32_t)vw * (uint32_t)vh * 3 / 2;
    } else {
      m_vid.bytesPerLine = (uint32_t)vw * 4;
    }
    if (m_vid.bmi.compression != VGA_FCC_I420) m_vid.bmi.sizeImage = m_vid.bytesPerLine * (uint32_t)vh;
    m_vid.fccHandler = m_vid.bmi.compression;
    uint32_t ab = readStored(m_cfgKey, "AudioBits", 16);
    // An unsupported depth is also corrected in the settings: a stored 18 becomes 16 for this open
    // and for the next.
    if (ab != 16 && ab != 20 && ab != 24 && ab != 32) {
      ab = 16;
      kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioBits", &ab, 1);
    }
    m_audioBits = ab;
  }

  // hostGivenBefore outlasts the board that set it, so a later open without a host of its own is
  // still treated as hosted.
  if (host || bs.hostGivenBefore.load()) {
    ds.hostGiven = true;
    bs.hostGivenBefore = 1;
    m_vid.pictureFlags = flags;
    m_bOwnWindow = 0;
  } else {
    m_bOwnWindow = 1;
  }

  if (follow && host) {
    if (CreateDisplayWindow(&m_vid, static_cast<QWindow*>(host), (m_noFullScreenXO || !m_useDirectX) ? 1 : 0) != 0) {
      // Close gives back the display claim and the LUT memory. It takes the board lock again,
      // which is allowed because that lock is re-entrant, and no play thread has been started yet.
      Close();
      return 254;
    }
  }
  if (m_openVideo == 0) m_openVideo = 1;

  // Priority: a display board keeps the process below high and realtime.
  m_priorityClass = KV_NORMAL_PRIORITY_CLASS;
  ErrOut("Priority Class:  %s - Resetting to CLASS\n", priorityName(m_priorityClass));

  // The codec translator, kept for the board's life like every video board's.
  CreateCodec(0);

  // The play thread.
  m_bPlayRun = 1;
  if (m_startPlayThread) {
    m_hPlayThread = kvOSCreateThread(nullptr, 0, &CVideoVGA2::PlayThreadEntry, this, 0, &m_playThreadId, "Devio::VgaPlay");
    if (m_hPlayThread) kvOSSetThreadPriority(m_hPlayThread, follow ? 2 : 15);
    else vgaWarn("Unable to start the display play thread");
  }
  // A mask of 0 opens channel 1, so there is a channel for SetShowMask to match.
  m_openVideo = channelMask ? channelMask : 1;
  // Following leaves the display claimable by a later open that brings a host window; a normal
  // open closes that way in.
  bs.windowClosed = follow ? 1 : 0;
  ErrOut("CVideoVGA2::Open Set CC %d %d\n", (int)m_ccType, (int)m_ccDisplay);
  return 0;
}

int32_t CVideoVGA2::Close()
{
  // Noted before the thread is stopped. Settings are saved only if a play thread was running, so
  // the Close of a failed open does not overwrite the stored window position.
  const bool hadThread = m_hPlayThread != nullptr;
  m_bPlayRun = 0;
  if (hadThread) {
    static const char* const k3d[10] = {"VGA3DConfig",         "VGA3DWipe",           "VGA3DMix",
                                        "VGA3DThreshold",      "VGA3DSplitHorizontal", "VGA3DSplitVertical",
                                        "VGA3DGridType",       "VGA3DGridSizePercent", "VGA3DGridSizePixelX",
                                        "VGA3DGridSizePixelY"};
    for (int i = 0; i < 10; ++i) {
      uint32_t v = m_3d[i].load();
      kvCFGValueDword(KV_CFG_SHARED, kVga, k3d[i], &v, 1);
    }
    uint32_t x = (uint32_t)m_rcDisplay.left, y = (uint32_t)m_rcDisplay.top;
    // Edges are stored as position and size, the form Open reads: 50 to 1920 is saved as X 50, W
    // 1870. A negative left edge survives the cast and is reset to 50 by the next Open.
    uint32_t w = (uint32_t)(m_rcDisplay.right - m_rcDisplay.left), h = (uint32_t)(m_rcDisplay.bottom - m_rcDisplay.top);
    kvCFGValueDword(KV_CFG_SHARED, kVga, "VideoSizeX", &x, 1);
    kvCFGValueDword(KV_CFG_SHARED, kVga, "VideoSizeY", &y, 1);
    kvCFGValueDword(KV_CFG_SHARED, kVga, "VideoSizeW", &w, 1);
    kvCFGValueDword(KV_CFG_SHARED, kVga, "VideoSizeH", &h, 1);
    uint32_t full = VgaDisplay().sizeMode.load() == VGA_SIZE_FULLSCREEN ? VgaBoard().fullScreen.load() : 0;
    kvCFGValueDword(KV_CFG_SHARED, kVga, "FullScreen", &full, 1);
    uint32_t mode = VgaDisplay().sizeMode.load();
    kvCFGValueDword(KV_CFG_SHARED, kVga, "VideoAspectRatio", &mode, 1);
  }
  // The thread must be gone before its held frame and the renderer are released below, since it
  // works with both.
  StopPlayThread();
  if (m_play.held) FreePlayFrame(&m_play.held, "DFrameFree-FAIL(Close)");
  {
    VgaLock lock(this);
    if (pDraw) {
      try {
        pDraw->Close();
        delete pDraw;
      } catch (...) {
        ErrOut("ERROR: Exception CVGADisplay::Close\n%s(%d) ", "vgaboard.cpp", __LINE__);
      }
      // Cleared whether or not the renderer threw, so a second Close does not reach for it again.
      pDraw = nullptr;
    }
  }
  {
    VgaLock lock(this);
    ClosePreviewCodec();
  }
  // m_lutPacked points to the aligned address inside this block, so it is not freed itself but has
  // to be cleared together with it.
  free(m_lutBlock);
  m_lutBlock = nullptr;
  m_lutPacked = nullptr;
  // An open refused before the claim leaves this flag false, so its Close does not take away
  // another board's count.
  if (m_openedDisplay) {
    m_openedDisplay = false;
    if (VgaBoard().openCount.load() > 0) --VgaBoard().openCount;
  }
  DeleteCodec();
  CDevio::ClearRecQ();
  ClearPlayQ();
  CDevio::Close();
  return 0;
}

// ---------------------------------------------------------------------------
// Window operations of the board.

int32_t CVideoVGA2::ResumeDisplay()
{
  m_bSuspended = 0;
  VgaDisplay().suspended = false;
  // The suspended flags are cleared even without a renderer, and the answer is then 0. With one,
  // the display rate is worked out afresh before drawing resumes.
  if (!pDraw) return 0;
  UpdateDisplayRate();
  return pDraw->ResumeDrawing();
}

int32_t CVideoVGA2::SuspendDisplay()
{
  // Refused with -2 before any flag changes, so a full-screen display stays marked as running.
  if (!pDraw || VgaDisplay().sizeMode.load() == VGA_SIZE_FULLSCREEN) return -2;
  m_bSuspended = 1;
  VgaDisplay().suspended = true;
  // Lets a later Open with a host window claim the display while this following board is
  // suspended.
  if (m_openFlags & VGA_OPEN_FOLLOW) VgaBoard().windowClosed = 1;
  return pDraw->SuspendDrawing();
}

int32_t CVideoVGA2::SetShowMask(uint32_t mask)
{
  // One shared bit is enough for the whole mask to be stored. With channel 1 open, mask 3 is
  // accepted as 3, while 2 and 0 are ignored and the answer is the mask still in force.
  if (mask & m_openVideo) m_showMask = mask;
  return (int32_t)m_showMask.load();
}

// ---------------------------------------------------------------------------
// Registration with avOpen.

namespace {

CDevio* makeVga(uint32_t flags) { return new CVideoVGA2(flags); }

struct VgaRegistrar {
  // Runs during static initialization, whose order across source files is not fixed. Just the
  // address of makeVga is handed over, so no board is constructed at this point.
  VgaRegistrar() { VgaRegisterBoard(); }
} g_vgaRegistrar;

} // namespace

void VgaRegisterBoard() { DevioRegisterBoardKind(DEVIO_SLOT_VGA, &makeVga, nullptr); }
