// Display board: the mode commands it adds to the board base's (transport
// with timed start, caption, stereo, zoom, texts, window set-up).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <QWindow>

#include "deviomode.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vclock.h"
#include "vgaboard.h"
#include "deviostate.h"

namespace {

// Bits of cmd->flags that tell which fields carry data. The literals below are sums of them: 0x140
// is value and start (0x40 + 0x100), 0x540 adds end (0x400). In a set, a field whose bit is clear
// is mostly left unread, so its setting stays as it was.
constexpr uint32_t F_VALUE = 0x40u, F_START = 0x100u, F_END = 0x400u, F_TEXT = 0x2000u;

// Used for item 60002 only. Several codes share a name, so the text can't be mapped back to one
// code.
const char* layoutName(uint32_t fcc)
{
  switch (fcc) {
  case 0: return "4:4:4 RGB";
  case VGA_FCC_I420: return "4:2:0 YCbCr 8";
  case VGA_FCC_YV12: return "4:2:0 YCrCb 8";
  case VGA_FCC_AUV2: case VGA_FCC_2VUY: return "4:2:2 YCbCr 8";
  case VGA_FCC_3D08: return "YCbCr 8 3D";
  case VGA_FCC_3D10: return "YCbCr 10 3D";
  case VGA_FCC_3D30: return "RGB 10 3D";
  case VGA_FCC_3D32: return "RGBA 8 3D";
  case VGA_FCC_3DBG: return "BGGR 12 3D";
  case VGA_FCC_3DGB: return "GBRG 12 3D";
  case VGA_FCC_3DGR: return "GRBG 12 3D";
  case VGA_FCC_3DRG: return "RGGB 12 3D";
  case VGA_FCC_IYUV: return "4:2:0 YCbCr 8";
  case VGA_FCC_Y10G: return "DPX YCbCr 10";
  case VGA_FCC_V210: case VGA_FCC_V21A: return "4:2:2 YCbCr 10";
  default: return "Unknown";
  }
}

// Suffix of item 60004 into out (cap bytes).
void formatSuffix(const XJQVIDEO& v, char* out, size_t cap)
{
  const uint32_t fcc = v.bmi.compression;
  const char* s = nullptr;
  switch (fcc) {
  case 0:
  case 3: {
    uint32_t first = 0;
    // For compression 3 the first palette dword holds the red channel's mask, which gives the byte
    // order. A mask of 0xFF puts red in the lowest byte, so 32 bits per pixel gives
    // "-ABGR-TIFF32". Compression 0, or another mask, keeps the ARGB form.
    memcpy(&first, &v.palette[0], 4);
    const char* f = "-ARGB-Win%d";
    if (fcc == 3) {
      if (first == 0xFFu) f = "-ABGR-TIFF%d";
      else if (first == 0xFF000000u) f = "-RGBA-OpenGL%d";
      else if (first == 0xFF00u) f = "-BGRA-Mac%d";
    }
    // f is one of four literals above, and each holds exactly one %d for the bit count. A new one
    // must do the same.
    snprintf(out, cap, f, (int)v.bmi.bitCount);
    return;
  }
  case VGA_FCC_V210_LE: s = "-YCrCb10"; break;
  case VGA_FCC_I420: case VGA_FCC_YV12: case VGA_FCC_IYUV: case VGA_FCC_Y420: s = "-YUV420"; break;
  case VGA_FCC_YUV2_LE: case VGA_FCC_AUV2: case VGA_FCC_2VUY: case VGA_FCC_YUV2: case VGA_FCC_YUV2B:
  case VGA_FCC_UYVY: case VGA_FCC_UYNV: s = "-YCrCb8"; break;
  case VGA_FCC_YUY2: case VGA_FCC_YUNV: s = "-YUY2-8"; break;
  case VGA_FCC_3D08: s = "-YCrCb8 3D"; break;
  case VGA_FCC_3D10: s = "-YCrCb10 3D"; break;
  case VGA_FCC_3D30: s = "-RGB10 3D"; break;
  case VGA_FCC_3D32: s = "-BGRA8 3D"; break;
  case VGA_FCC_3DBG: s = "-BGGR12 3D"; break;
  case VGA_FCC_3DGB: s = "-GBRG12 3D"; break;
  case VGA_FCC_3DGR: s = "-GRBG12 3D"; break;
  case VGA_FCC_3DRG: s = "-RGGB12 3D"; break;
  case VGA_FCC_L10R: case VGA_FCC_R10G: s = "-RGBLog10"; break;
  case VGA_FCC_R10K: s = "-RGBLin10"; break;
  case VGA_FCC_R01L: s = "-RGBLog10LE"; break;
  case VGA_FCC_V210: s = "-YCrCb10"; break;
  case VGA_FCC_Y10G: s = "-YCrCb10DPX"; break;
  case VGA_FCC_JPEG: s = "-MJPEG"; break;
  // An unlisted code is shown as its own four characters, with unprintable bytes as '?': the bytes
  // 'A', 'B', 1, 'D' give "-AB?D". The terminator goes in after the loop, which would turn a zero
  // into '?' as well.
  default: {
    char c[5];
    memcpy(c, &fcc, 4);
    for (char& ch : c)
      if ((unsigned char)ch < 0x20 || (unsigned char)ch > 0x7E) ch = '?';
    c[4] = 0;
    snprintf(out, cap, "-%s", c);
    return;
  }
  }
  snprintf(out, cap, "%s", s);
}

// Sets only the text bit. A caller that also answers a number has to set F_VALUE itself.
void setText(MEDIACMD* cmd, const char* text)
{
  DevioModeCopyText(cmd, 0, text);
  cmd->flags |= F_TEXT;
}

} // namespace

// Answers one get or set item for SetMode, which calls it with the board lock held and after the
// base has seen the command. handled starts out true. A path that doesn't claim the item must set
// it to false, and SetMode then returns the base's answer instead of this one.
int32_t CVideoVGA2::SetModeItem(MEDIACMD* cmd, bool get, bool* handled)
{
  *handled = true;
  const int32_t item = cmd->item;
  const int32_t w = m_vid.bmi.width;
  // The height is negative for a top-down bitmap. The items below need the plain number of rows.
  const int32_t h = abs(m_vid.bmi.height);
  switch (item) {
  case 31:
    if (get) {
      cmd->value = (int32_t)m_ccType;
      cmd->start = 4623;
      cmd->end = (int32_t)m_ccDisplay;
      cmd->flags |= 0x540;
      return cmd->value;
    }
    // The type takes effect at once but is stored only by a call that also has F_END set, where
    // both settings are written to the shared configuration together.
    if (cmd->flags & F_VALUE) {
      m_ccType = (uint32_t)cmd->value;
      if (m_ccBurn) ccBurnSetCCType(m_ccBurn, m_ccType);
    }
    if (cmd->flags & F_END) {
      m_ccDisplay = cmd->end != 0;
      if (m_ccBurn) ccBurnSetCCDisplay(m_ccBurn, m_ccDisplay);
      ErrOut("CVideoVGA2::SetMode Set CC %d %d\n", (int)m_ccType, (int)m_ccDisplay);
      uint32_t display = m_ccDisplay, type = m_ccType;
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "CCDisplay", &display, 1);
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "CCType", &type, 1);
    }
    return cmd->value;
  // Gets and sets are both answered with -1, and nothing is stored.
  case 200: case 201: case 600:
    cmd->value = -1;
    cmd->flags |= F_VALUE;
    return -1;
  case 306:
    if (!get) {
      std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock); // the passes read the layout under it
      if (cmd->flags & F_VALUE) m_superimpose = (uint32_t)cmd->value;
      if (cmd->flags & F_START) m_superimposeType = (uint32_t)cmd->start;
      if (cmd->flags & F_END) m_superimposeCC = (uint32_t)cmd->end;
      return cmd->value;
    }
    cmd->value = (int32_t)m_superimpose;
    cmd->start = (int32_t)m_superimposeType;
    cmd->end = (int32_t)m_superimposeCC;
    cmd->flags |= 0x540;
    return cmd->value;
  case 310:
  case 311: {
    if (!get) {
      static const struct {
        int32_t value, mode310, mode311;
      } kSet[] = {{1, 1, 2}, {2, 0, 0}, {4, 4, 1}, {8, 2, 4}, {16, 6, -1}};
      // Looks the public value up in the table and takes the column for the item. A value not in
      // the table changes nothing. Value 16 has no mode for item 311, so its -1 is skipped there.
      for (const auto& k : kSet)
        if (k.value == cmd->value) {
          const int32_t m = item == 310 ? k.mode310 : k.mode311;
          if (m >= 0) {
            m_arConv.m_mode = m;
            m_arConv.Update();
          }
        }
      return cmd->value;
    }
    // Update runs before the mode is read, so the answer reflects the converter's state after it.
    // For item 311 the answer undoes the table above: value 8 was stored as mode 4 and is read
    // back as 8.
    m_arConv.Update();
    const int32_t m = m_arConv.m_mode;
    int32_t v;
    if (item == 310) v = m == 1 ? 4 : m == 2 ? 1 : (m == 4 || m == 5) ? 8 : m == 6 ? 16 : 2;
    else v = m == 0 ? 2 : m == 1 ? 4 : (m == 2 || m == 3) ? 1 : 8;
    cmd->value = v;
    cmd->start = 15;
    cmd->flags |= 0x140;
    return v;
  }
  case 400:
    cmd->value = 1;
    cmd->start = 1;
    cmd->flags |= 0x140;
    return 1;
  // A set doesn't change the signal format here: both directions answer the current one, as a
  // number and as a name.
  case 417: case 611: {
    char name[64];
    cmd->value = (int32_t)m_signalFormat;
    setText(cmd, DevioSignalFormatName(m_signalFormat, name, sizeof name));
    cmd->flags |= F_VALUE;
    return cmd->value;
  }
  // Only the get is answered here. A set is left to the base, whose result SetMode has already
  // obtained. Item 900 does the same.
  case 601:
    if (!get) {
      *handled = false;
      return 0;
    }
    cmd->value = 1;
    cmd->flags |= F_VALUE;
    return 1;
  case 602:
    if (get) {
      cmd->value = 64;
      cmd->start = 64;
      cmd->flags |= 0x140;
    }
    return cmd->value;
  case 900:
    if (!get) {
      *handled = false;
      return 0;
    }
    cmd->value = (int32_t)m_pendingSignalFormat;
    cmd->start = 0x203F3FFF;
    cmd->flags |= 0x140;
    return cmd->value;
  case 901:
    cmd->value = 0x1000000;
    cmd->start = 0x1002000;
    cmd->flags |= 0x140;
    return cmd->value;
  case 20000:
    cmd->dataMask = 15;
    return cmd->value;
  case 60002: {
    char text[64];
    snprintf(text, sizeof text, "DVI-VGA %s", layoutName(m_vid.bmi.compression));
    cmd->value = 1;
    cmd->flags &= ~0xA80u;
    setText(cmd, text);
    cmd->flags |= F_VALUE;
    return 1;
  }
  case 60003: case 60004: {
    // The rate is the fraction rate / scale, shown as whole frames and hundredths. 30000 / 1001
    // gives 29 and 2997 % 100 = 97, hence "29.97". The product is made in 64 bits because rate *
    // 100 can exceed 32, and a zero scale gives 0 and 0 instead of a division by zero.
    const uint32_t fps = m_vid.scale ? m_vid.rate / m_vid.scale : 0;
    const uint32_t hund = m_vid.scale ? (uint32_t)((uint64_t)m_vid.rate * 100 / m_vid.scale % 100) : 0;
    char text[128];
    if (item == 60003) {
      snprintf(text, sizeof text, "DVI-VGA %dx%d@%d.%d", w, h, (int)fps, (int)hund);
      cmd->value = 1;
      setText(cmd, text);
      return 1;
    }
    char suffix[32];
    formatSuffix(m_vid, suffix, sizeof suffix);
    snprintf(text, sizeof text, "Int. 0 DVI %dx%d@%d.%d%s", w, h, (int)fps, (int)hund, suffix);
    // Item 60004 answers the length of the text as its value, where 60003 answers 1. The length is
    // taken from the local buffer, before the text is copied into the command.
    cmd->value = (int32_t)strlen(text);
    cmd->flags &= ~0xA80u;
    setText(cmd, text);
    cmd->flags |= F_VALUE;
    return cmd->value;
  }
  case 64002:
    if (get) {
      cmd->value = 1;
      return 1;
    }
    // The flags are compared as a whole, not bit by bit: only exactly 0x10100 sets the delay,
    // taken from start. With other flags, a value of 0 resumes the display and refreshes its rate,
    // and other values do nothing.
    if (cmd->flags == 0x10100u) {
      m_framesToDelay = (uint32_t)cmd->start;
    } else if (cmd->value == 0) {
      ResumeDisplay();
      UpdateDisplayRate();
    }
    return cmd->value;
  case 64016:
    if (!get) {
      if (cmd->flags & F_VALUE) m_scopeViewA = (uint32_t)cmd->value;
      if (cmd->flags & F_START) m_scopeViewB = (uint32_t)cmd->start;
      if (cmd->flags & F_END) m_scopeViewC = (uint32_t)cmd->end;
    }
    return cmd->value;
  case 64018:
    // The draw object answers the item by itself. Until there is one, the command's value goes
    // back unchanged.
    return pDraw ? pDraw->SetMode(cmd) : cmd->value;
  case 64255:
    if (get) {
      cmd->value = (int32_t)m_useDirectX;
      cmd->start = (int32_t)m_dxModes;
      cmd->flags |= 0x140;
      return cmd->value;
    }
    if (cmd->flags & F_VALUE) m_useDirectX = (uint32_t)cmd->value;
    if (cmd->flags & F_START) m_dxModes = (uint32_t)cmd->start;
    return cmd->value;
  case 64256:
    if (!get) {
      // Accepts a value only if its low 24 bits hold a single bit, at most 0x200000 or exactly
      // 0x800000. 0x3 fails because 3 & 2 is not zero, and 0x400000 fails the range. The top byte
      // isn't tested but is stored with the rest. A refused value leaves the old one, which is
      // then answered.
      const uint32_t low = (uint32_t)cmd->value & 0xFFFFFFu;
      const bool one = low && (low & (low - 1)) == 0 && (low <= 0x200000u || low == 0x800000u);
      if (one) m_3d[0] = (uint32_t)cmd->value;
    }
    cmd->value = (int32_t)m_3d[0];
    cmd->start = 0x3DDFFF;
    cmd->flags |= 0x140;
    return cmd->value;
  case 64257: case 64258: case 64259: case 64260: case 64261: case 64263: {
    // Maps the item number to a slot of m_3d: 64260 - 64257 = 3 gives slot 4. The -1 stands at the
    // place of 64262, which has its own case below and must not be added to this one, since it
    // would index before the array.
    static const int kIndex[] = {1, 2, 3, 4, 5, -1, 6};
    const int idx = kIndex[item - 64257];
    if (!get && (cmd->flags & F_VALUE)) m_3d[idx] = (uint32_t)cmd->value;
    cmd->value = (int32_t)m_3d[idx];
    cmd->start = 0;
    cmd->end = item == 64258 || item == 64259 ? 0x10000 : item == 64260 ? w : item == 64261 ? h : item == 64263 ? 3 : 0;
    cmd->flags |= 0x540;
    // Item 64257 returns -1 whatever the slot holds, so its setting has to be read from
    // cmd->value.
    return item == 64257 ? -1 : cmd->value;
  }
  case 64262:
    if (!get) {
      // A -1 leaves its field as it is, even with the flag set. Other values are raised to the
      // minimum of 1000, 4 and 4: a value of 200 is stored as 1000. The answer below shows what
      // was really stored.
      if ((cmd->flags & F_VALUE) && cmd->value != -1) m_3d[7] = cmd->value < 1000 ? 1000u : (uint32_t)cmd->value;
      if ((cmd->flags & F_START) && cmd->start != -1) m_3d[8] = cmd->start < 4 ? 4u : (uint32_t)cmd->start;
      if ((cmd->flags & F_END) && cmd->end != -1) m_3d[9] = cmd->end < 4 ? 4u : (uint32_t)cmd->end;
    }
    cmd->value = (int32_t)m_3d[7];
    cmd->start = (int32_t)m_3d[8];
    cmd->end = (int32_t)m_3d[9];
    cmd->flags |= 0x540;
    return cmd->value;
  case 64264:
    // Takes the value without looking at F_VALUE. WindowSetup reads the setting when it creates
    // the window, so a change doesn't by itself touch a window that is already there.
    if (!get) m_noFullScreenXO = (uint32_t)cmd->value;
    cmd->value = (int32_t)m_noFullScreenXO;
    return cmd->value;
  case 64266:
    if (!get) {
      if (cmd->flags & F_VALUE) {
        m_zoom = (uint32_t)cmd->value;
        // Zoom 0 means reset: factor 1, origin 0, full picture. The factor is kept within 1 to
        // 0xFFFF, and the divisor 66189 is 0xFFFF + 654, the formula used below at its upper
        // limit.
        if (m_zoom == 0) {
          m_zoom = 1;
          m_zoomX = m_zoomY = 0;
          m_zoomW = w;
          m_zoomH = h;
        } else if (m_zoom > 0xFFFF) {
          m_zoom = 0xFFFF;
          m_zoomW = (int32_t)((int64_t)w * 655 / 66189);
          m_zoomH = (int32_t)((int64_t)h * 655 / 66189);
        }
      }
      if (cmd->flags & F_START) {
        // The visible width is w * 655 / (zoom + 654). Zoom 1 gives the full width, and zoom 656
        // gives half: 960 of 1920. It is worked out only when a start comes along, so a new factor
        // between the limits sent alone leaves the old size.
        m_zoomW = (int32_t)((int64_t)w * 655 / (m_zoom + 654));
        int32_t x = cmd->start < 0 ? 0 : cmd->start;
        // Keeps the visible part inside the picture: with 960 of 1920 columns shown, start 1500
        // becomes 960. The corrected position is written back into the command for the caller.
        if (x > w - m_zoomW) x = w - m_zoomW;
        m_zoomX = (uint32_t)x;
        cmd->start = x;
      }
      if (cmd->flags & F_END) {
        m_zoomH = (int32_t)((int64_t)h * 655 / (m_zoom + 654));
        int32_t y = cmd->end < 0 ? 0 : cmd->end;
        if (y > h - m_zoomH) y = h - m_zoomH;
        m_zoomY = (uint32_t)y;
        cmd->end = y;
      }
      // The integer division can reach 0 for a small picture at a high zoom: 100 * 655 / 66189 is
      // 0. An eighth of the picture is then used.
      if (m_zoomW == 0) m_zoomW = w / 8;
      if (m_zoomH == 0) m_zoomH = h / 8;
      // Draws again so that the new zoom shows without waiting for the next picture. This is held
      // back until a window set-up has been received.
      if (pDraw && VgaBoard().windowSetupSeen.load()) {
        uint32_t t = (uint32_t)-1;
        pDraw->Present(-1, &t, nullptr);
      }
      return cmd->value;
    }
    cmd->value = (int32_t)m_zoom;
    cmd->start = (int32_t)m_zoomX;
    cmd->end = (int32_t)m_zoomY;
    // The command has no fields of its own for a size, so the visible width and height travel in
    // the video and audio masks.
    cmd->videoMask = (uint32_t)m_zoomW;
    cmd->audioMask = (uint32_t)m_zoomH;
    cmd->dataMask = 0;
    cmd->flags |= 0x560;
    return cmd->value;
  case 727:
    return WriterSetItem(cmd);
  case 64000:
    return WindowSetup(cmd, get);
  case 64001:
    return HostWindowItem(cmd, get);
  case 64006:
    // The scope engine takes the canvas and its enabled byte.
    if (m_scope && g_devioModeHooks.scopeSetMode) return g_devioModeHooks.scopeSetMode(m_scope, this, cmd);
    return cmd->value;
  case 64020:
    return ScopeCurveItem(cmd, get);
  case 1000009:
    return ReviewItem(cmd);
  default:
    *handled = false;
    return 0;
  }
}

// Item 727: the file writers installed beside the program.
int32_t CVideoVGA2::WriterSetItem(MEDIACMD* cmd)
{
  if (cmd->command == 15 && (cmd->flags & F_VALUE)) m_compressionFlags = (uint32_t)cmd->value;
  // 0xFFFFFFFF marks an encode format not chosen yet. It takes over the compression flags the
  // first time the item is used, after a set has stored its value, and later sets no longer change
  // it here.
  if (m_encodeFormat == 0xFFFFFFFFu) m_encodeFormat = m_compressionFlags;
  // One row per bit or group of bits that a writer file adds to the mask. The bit counts as
  // present if either file name is found. kvx_mov2.k3q stands in two rows, so alone it gives 0x2 |
  // 0x2000000 = 0x2000002.
  static const struct {
    const char* file;
    const char* alternative;
    uint32_t mask;
  } kWriters[] = {
      {"kvx_Avi.k3q", nullptr, 0x1},          {"kvx_Mov.k3q", "kvx_mov2.k3q", 0x2},
      {"kvx_mov2.k3q", nullptr, 0x2000000},   {"kvx_amt.k3q", nullptr, 0x4},
      {"kvx_loop.k3q", nullptr, 0x8},         {"kvx_HdrYuv.k3q", nullptr, 0x80},
      {"kvx_MXF2.k3q", "kvx_MXF3.k3q", 0x20000}, {"kvx_MXF4.k3q", "kvx_MXF6.k3q", 0x40000},
      {"kvx_MXF7.k3q", nullptr, 0x2000},      {"kvx_MXF5.k3q", nullptr, 0x80000},
      {"kvx_MXF8.k3q", nullptr, 0x400000},    {"kvx_MXF9.k3q", nullptr, 0x20},
      {"kvx_MXF12.k3q", nullptr, 0x10000000}, {"kvx_MXF14.k3q", nullptr, 0x40},
  };
  uint32_t mask = 0;
  for (const auto& k : kWriters)
    if (FileExistsInAppDir(k.file) || (k.alternative && FileExistsInAppDir(k.alternative))) mask |= k.mask;
  // The YUV stills writer is looked for only if the first one is absent, because its bit 0x100 is
  // already part of 0x8105D00.
  if (FileExistsInAppDir("kvx_LiveStills.k3q")) mask |= 0x8105D00;
  else if (FileExistsInAppDir("kvx_LiveStillsYUV.k3q")) mask |= 0x100;
  cmd->value = (int32_t)m_encodeFormat;
  // If no writer was found the mask is 0, and a fixed default set is answered in its place.
  cmd->start = (int32_t)(mask ? mask : 0x0A5E7DCFu);
  cmd->flags |= 0x140;
  return cmd->value;
}

// Item 64010: the renderer's frame exchange with the application's video
// surface. Runs on the caller's thread without the board lock.
int32_t CVideoVGA2::GraphicsItem(MEDIACMD* cmd, bool get)
{
  // A scope slot named in the end/id field (its flag set) is the scope
  // engine's upload; other calls are the display exchange. A scope render
  // thread's call (MCMDF_SCOPE_ONLY) never reaches the exchange: it runs
  // beside the GUI thread's paint, in a context of its own.
  const bool slotCall = (cmd->flags & F_END) && cmd->end >= 0 && cmd->end < 6;
  if (m_scope && g_devioModeHooks.scopeSetMode && slotCall) {
    // A non-zero result from the scope engine ends the call. Zero falls through to the display
    // exchange, unless the caller is marked scope-only.
    const int32_t r = g_devioModeHooks.scopeSetMode(m_scope, this, cmd);
    if (r != 0) return r;
  }
  if (slotCall && (cmd->flags & MCMDF_SCOPE_ONLY)) {
    cmd->value = 0; // nothing uploaded
    return 0;
  }
  CVDraw* d = pDraw;
  if (get) {
    // Without a draw object a get leaves the command untouched, while a set below answers 0.
    if (!d) return cmd->value;
    cmd->value = d->GetShareFormat();
    char name[MEDIACMD_STD_DATA] = "";
    d->GetDrawInfo(&cmd->start, &cmd->end, name);
    name[sizeof name - 1] = 0;
    DevioModeCopyText(cmd, 0, name);
    cmd->speed = d->IsNewFrameReady();
    // Marks text, end, start, value and speed (0x2000 + 0x400 + 0x100 + 0x40 + 0x10). The speed
    // field carries whether a new frame is ready.
    cmd->flags |= 0x2550u;
    return cmd->value;
  }
  if (!d) {
    cmd->value = 0;
    return 0;
  }
  const int32_t ready = d->IsNewFrameReady();
  cmd->speed = ready;
  // The caller's mode in start counts only when a frame is ready and F_START is set; otherwise the
  // mode is 1. It must be read before the load, which is handed start and end to write to.
  const uint32_t mode = ready && (cmd->flags & F_START) ? (uint32_t)cmd->start : 1u;
  const int32_t r = d->LoadBuffers((uint32_t)cmd->value, mode, &cmd->start, &cmd->end);
  // A picture finished between the check and the load was taken by it:
  // answered 0, the caller would drop a picture no one draws again.
  cmd->value = (ready || r == 1) ? r : 0;
  return cmd->value;
}

// Window set-up (item 64000), in the form this system needs: owner check,
// suspend, the saved command, window creation and the display rectangle.
int32_t CVideoVGA2::WindowSetup(MEDIACMD* cmd, bool get)
{
  VgaDisplayState& ds = VgaDisplay();
  // A get repeats the saved set-up command, then replaces its value with the present state: 0 if
  // the window was closed or the display is suspended, otherwise 1, with speed telling whether
  // full screen was requested.
  if (get) {
    cmd->value = m_windowCmd.value;
    cmd->start = m_windowCmd.start;
    cmd->end = m_windowCmd.end;
    cmd->videoMask = m_windowCmd.videoMask;
    cmd->audioMask = m_windowCmd.audioMask;
    cmd->command = 14;
    cmd->flags |= 0x520u | F_TEXT;
    DevioModeCopyText(cmd, 0, m_windowTitle);
    if (VgaBoard().windowClosed.load() || m_bSuspended.load()) {
      cmd->value = 0;
      cmd->speed = 0;
    } else {
      cmd->value = 1;
      cmd->speed = pDraw ? (pDraw->IsFullScreenRequested() ? 1 : 0) : 0;
    }
    return cmd->value;
  }
  // With flag 0x20 the caller names its process in dataMask. The first one becomes the owner, and
  // another is turned away here, before it can suspend the display or replace the saved command.
  if (cmd->flags & 0x20u) {
    const uint32_t pid = cmd->dataMask;
    uint32_t owner = ds.ownerPid.load();
    if (owner == 0) ds.ownerPid = pid;
    else if (owner != pid) {
      ErrOut("Vga in use by process 0x%08X\n", (unsigned)pid);
      return 0;
    }
  }
  // Suspending comes before the command is saved, so the last real set-up stays available to a
  // get. A call with flag 0x2000000 isn't saved either.
  if (cmd->value == 0) return SuspendDisplay();
  if (!(cmd->flags & 0x2000000u)) {
    memcpy(&m_windowCmd, cmd, sizeof(MEDIACMD));
  }
  VgaBoard().windowClosed = 0;
  VgaBoard().windowSetupSeen = 1;
  char title[256] = "";
  DevioModeGetText(cmd, MEDIACMD_TAG_SIZE, title, sizeof title);
  snprintf(m_windowTitle, sizeof m_windowTitle, "%s", title);
  ApplyHostRules(cmd, title);
  // The window is created only if there is none yet and the board isn't in memory-only operation.
  // Later set-ups only move and resume it.
  if (!DisplayWindow() && !((m_openFlags & VGA_OPEN_MEM_ONLY) || m_forceMem)) {
    {
      std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock); // the play thread copies the layout under it
      // Replaces the low 24 bits with the open flags and keeps the top byte: 0xAB000001 with open
      // flags 0x10 becomes 0xAB000010.
      m_vid.pictureFlags = (m_vid.pictureFlags & 0xFF000000u) | (m_openFlags & 0x00FFFFFFu);
    }
    CreateDisplayWindow(&m_vid, nullptr, (m_noFullScreenXO || !m_useDirectX) ? 1 : 0);
    SetInfo(&m_vid);
  }
  const int32_t w = m_vid.bmi.width, h = abs(m_vid.bmi.height);
  const bool hosted = ds.hostWindow.load() != nullptr || ds.hosted.load();
  if (hosted && !ds.previewHost.load() && !ds.embedded.load()) {
    const int32_t r = HostedPlacement(cmd, title);
    // A result of 12 ends the set-up before ResumeDisplay. The direct placement below returns 12
    // in the same way for a call with flag 0x2000000, without storing the rectangle.
    if (r == 12) return 12;
  } else if (!ds.previewHost.load() && !ds.embedded.load()) {
    XJQRECT r{0, 0, w, h};
    if ((cmd->flags & F_START) && cmd->start >= 0) r.top = cmd->end < 0 ? 0 : cmd->end;
    if ((cmd->flags & F_END) && cmd->end >= 0) r.left = cmd->start;
    // At most 50 pixels short of the host's far edges; without a host, of
    // the screen's (a window placed beyond it would never be seen).
    int32_t farX = 65534, farY = 65534;
    if (QWindow* host = ds.hostWindow.load()) {
      farX = host->width();
      farY = host->height();
    } else if (m_virtualW > 0 && m_virtualH > 0) {
      farX = m_virtualW;
      farY = m_virtualH;
    }
    r.top = std::min(r.top, farY - 50);
    r.left = std::min(r.left, farX - 50);
    if (cmd->flags & 0x2000000u) {
      ErrOut("Network gsMonitor call %8X!\n", 0u);
      return 12;
    }
    // The rectangle has the size of the picture, not one asked for by the caller. It is stored
    // before windowMoved is raised, so that whoever sees the flag finds the new position.
    m_rcDisplay = XJQRECT{r.left, r.top, r.left + w, r.top + h};
    ds.windowMoved = true;
  } else {
    PreviewHostPlacement(cmd);
  }
  ResumeDisplay();
  return cmd->value;
}

// Entry point for commands. A few are answered first without the board lock; the rest take it, go
// through the base, and then get this board's own handling of the queue, the timed start and the
// shared state. The result is the base's unless a case returns earlier.
int32_t CVideoVGA2::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const bool get = cmd->command == 14 || cmd->command == 16;
  // Items answered without the board lock.
  if (cmd->command == 2 && (cmd->flags & 0x80u) && StateCommand() == 2 && StateSpeed() == MEDIACMD_SPEED_UNIT) return 0;
  // Only clears the value. The item still goes on to the base under the lock.
  if (get && cmd->item == 800) cmd->value = 0;
  if (cmd->item == 64010 && (cmd->command == 14 || cmd->command == 15 || cmd->command == 16)) return GraphicsItem(cmd, get);
  if (cmd->item == 64021 && (cmd->command == 14 || cmd->command == 15 || cmd->command == 16)) {
    if (get) {
      cmd->value = (int32_t)m_deinterlace.load();
      // The flags are replaced, not added to, so the caller sees F_VALUE alone.
      cmd->flags = F_VALUE;
      return cmd->value;
    }
    m_deinterlace = (uint32_t)cmd->value;
    uint32_t v = m_deinterlace.load();
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "DeInterlaceType", &v, 1);
    return cmd->value;
  }
  if (get && cmd->item == 65546) {
    const uint32_t now = m_clock->NowMs();
    uint32_t origin = m_clockOrigin.load();
    const uint32_t period = (uint32_t)(m_framePeriodMs > 0.5 ? m_framePeriodMs : 33.0);
    if (vsyncMsDiff(origin, now) > (int32_t)period) {
      // A whole number of frame periods, so shifting the origin by it keeps its phase: a
      // difference of 100 ms with a period of 33 gives 3 * 33 = 99.
      uint32_t back = (uint32_t)vsyncMsDiff(origin, now) / period * period;
      origin -= back;
      m_clockOrigin = origin;
    }
    // An origin of 0 means none is set. The command then goes back without the value and start
    // bits.
    if (origin) {
      cmd->value = (int32_t)origin;
      cmd->start = (int32_t)origin;
      cmd->flags |= 0x140;
    }
    return cmd->value;
  }

  if (VgaBoard().lockTrace.load()) ErrOut("\n%s(%d) : %s", "vgadisplay2", __LINE__, "AutoLock-VGA-SetMode ");
  // Held to the end of the call. The burn-in, queue and leaf locks are taken inside it, so other
  // code must not wait for the board lock while holding one of them.
  VgaLock lock(this);
  // Speed and command are read before the base handles the command, because the cases below
  // compare the new command with what ran before it.
  const int32_t curSpeed = StateSpeed();
  const int32_t curCommand = StateCommand();
  int32_t r = CDevio::SetMode(cmd);
  // Publishes m_lastCmd as the shared state. The leaf lock keeps other users of that lock from
  // meeting a half-copied command.
  auto record = [&]() {
    {
      std::lock_guard<std::mutex> g(m_leafLock);
      DevioStoreState(&m_state, &m_lastCmd, sizeof(MEDIACMD));
    }
  };
  if (cmd->command == 0 || cmd->command == 2 || cmd->command == 3 || cmd->command == 4 || cmd->command == 20 ||
      cmd->command == 21)
    m_pauseStandsOn = -1;
  switch (cmd->command) {
  case 0:
  case 1: {
    // The exchange cancels a pending timed start and tells in the same step whether there was one,
    // so a start can't slip in between a test and a clear.
    const bool startPending = m_startAtMs.exchange(0) != 0;
    record();
    // The pause position is used only on a board opened to follow and when the command carries a
    // value; otherwise it is -1, for none.
    const int32_t pausedAt = (m_openFlags & VGA_OPEN_FOLLOW) && (cmd->flags & 0x40u) ? cmd->value : -1;
    // Pausing running playback freezes it, and pausing during a pending start with a known
    // position goes to PauseBeforeStart. A stop, or another pause, flushes the queue.
    if (cmd->command == 1 && (curCommand == 2 || curCommand == 20 || curCommand == 21))
      FreezeForPause(pausedAt);
    else if (cmd->command == 1 && startPending && pausedAt >= 0)
      PauseBeforeStart(pausedAt);
    else
      FlushPlayQ(StateCommand() == cmd->command ? 1 : 0, true);
    break;
  }
  case 2:
  case 20:
  case 21: {
    // A play command without a speed means normal speed. Speed and flag are filled in, so the
    // caller gets back what was applied.
    int32_t speed = (cmd->flags & 0x10u) ? cmd->speed : MEDIACMD_SPEED_UNIT;
    if (!(cmd->flags & 0x10u)) cmd->flags |= 0x10u;
    cmd->speed = speed;
    const uint32_t now = m_clock->NowMs();
    bool pending = false;
    // Only a change to normal speed can set up a timed start. Other speeds take effect at once.
    if (speed != curSpeed && speed == MEDIACMD_SPEED_UNIT) {
      // With both 0x10000 and 0x2 set, the start time in item is taken only if 0x4 is set too, and
      // the queue isn't flushed. Without 0x4 no start is set up.
      if ((cmd->flags & 0x10000u) && (cmd->flags & 0x2u)) {
        if (cmd->flags & 0x4u) {
          m_startAtMs = (uint32_t)cmd->item;
          pending = true;
        }
      } else if (curSpeed == 0 || curSpeed == MEDIACMD_SPEED_UNSET || curCommand == 0 || curCommand == 1 ||
                 curCommand == -1) {
        FlushPlayQ(0, true);
        const uint32_t at = (uint32_t)cmd->item;
        // The requested time is accepted only within 10 seconds of this clock, either way.
        // Otherwise the flag is removed and the start is set by the play delay: a frame period of
        // 33367 us, a delay of 3 and a scale of 1 give 100 ms from now.
        if ((cmd->flags & 0x10000u) && abs(vsyncMsDiff(at, now)) <= 10000) {
          m_startAtMs = at;
        } else {
          cmd->flags &= ~0x10000u;
          m_startAtMs = now + (uint32_t)((uint64_t)m_sys.framePeriodUs * (uint32_t)m_playDelay *
                                         (uint32_t)m_playDelayScale / 1000u);
        }
        pending = true;
      }
    }
    // Speed 0 counts as not forward, and so does an unset current speed. Going from forward to 0
    // is thus a change of direction, which empties the queue below.
    const bool sameDirection = (speed > 0) == (curSpeed > 0 && curSpeed != MEDIACMD_SPEED_UNSET);
    if (speed != curSpeed && curSpeed != MEDIACMD_SPEED_UNSET && curSpeed != 0) {
      if (sameDirection) {
        VgaListLock qlock(m_playQ);
        // In the same direction the queued pictures are still wanted, so they are kept and given
        // the new speed under the queue's lock. After a reversal they are of no use and are
        // dropped.
        SetSpeedQ(speed, -1, m_playQ, nullptr, nullptr);
      } else {
        ClearPlayQ();
      }
    } else if (speed == curSpeed && (cmd->flags & 0x1u)) {
      // A repeat of the current speed with flag 0x1 ends here, so the clock origin and the shared
      // state aren't restarted in the middle of playback.
      return r;
    }
    if (m_lastCmd.start == -1) m_lastCmd.start = 0;
    m_lastCmd.speed = speed;
    m_lastCmd.command = cmd->command;
    m_clockOrigin = now;
    m_clockOriginFrac = 0.0;
    record();
    {
      // The play thread may have taken the start since it was set: its play
      // state is then not put back to paused.
      std::lock_guard<std::mutex> g(m_leafLock);
      // This must follow record(), which would overwrite it. While the start is pending the state
      // reads as paused with speed 0. 0xFFFFFFFF means the start was already taken; the state then
      // stays at playing and the mark is cleared for the next start.
      const uint32_t at = m_startAtMs.load();
      if (pending && at != 0 && at != 0xFFFFFFFFu) {
        DevioSetStateSpeed(&m_state, 0);
        DevioSetStateCommand(&m_state, 1);
      } else if (at == 0xFFFFFFFFu) {
        m_startAtMs = 0;
      }
    }
    break;
  }
  case 3:
    // Cancels a pending start, so that it can't set playback going after this command.
    m_startAtMs = 0;
    record();
    break;
  case 4:
    record();
    break;
  case 5:
    m_startAtMs = 0;
    ErrOut("VGA qPlay (0x%08X - %d)\n", (unsigned)(uintptr_t)m_playQ, (int)d_ListCount(m_playQ));
    break;
  case 12: {
    // Reports the state in the command field, with the three play commands 2, 20 and 21 merged
    // into 2. Whatever is neither play nor pause is reported as 0.
    const int32_t c = StateCommand();
    cmd->command = c == 2 || c == 20 || c == 21 ? 2 : c == 1 ? 1 : 0;
    break;
  }
  case 14:
  case 15:
  case 16: {
    bool handled = false;
    int32_t a = SetModeItem(cmd, get, &handled);
    // An item not claimed by SetModeItem falls through to the base's result.
    if (handled) return a;
    break;
  }
  case 19:
    // The pending start is cancelled before the queue is emptied, so that it can't come due on an
    // empty queue.
    m_startAtMs = 0;
    ClearPlayQ();
    record();
    break;
  default:
    break;
  }
  return r;
}
