// Display board: the host rules of the window items (64000 host kind and
// hosted rectangle, 64001 host window). Host programs are named in settings
// of "XJQ\\Advanced\\VGA" ("HostNames", "ExactRectHosts", "InsetHosts",
// "NoMoveHosts", "NoFullScreenHosts": names separated by ';' or ',';
// "EmbeddedHostName", "HostWindowClass": one name), all empty by default.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QGuiApplication>
#include <QWindow>

#include "deviomode.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "vgaboard.h"

namespace {

constexpr uint32_t F_VALUE = 0x40u, F_TEXT = 0x2000u;

// Text shorter than n fails at its terminator. An empty name would match everything, so the caller
// tests for that first. The casts are needed because tolower is undefined for negative char
// values.
bool startsWithNoCase(const char* text, const char* name, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (!text[i] || tolower((unsigned char)text[i]) != tolower((unsigned char)name[i])) return false;
  return true;
}

} // namespace

bool VgaNameOnList(const char* list, const char* text) { return DevioNameOnList(list, text); }

// A setting that can't be read gives an empty string, the same as an unset one.
std::string VgaHostSetting(const char* name)
{
  char buf[1024] = "";
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, name, buf, &len, 0) != 0) return std::string();
  return buf;
}

// The setting is read anew on each call, so nothing here has to be refreshed when it changes.
bool VgaHostOnList(const char* setting, const char* text)
{
  const std::string list = VgaHostSetting(setting);
  return VgaNameOnList(list.c_str(), text);
}

int32_t VgaMonitorCount()
{
  if (!QGuiApplication::instance()) return 0;
  return (int32_t)QGuiApplication::screens().size();
}

// Height comes before width in the arguments. An inset of a 960x540 picture at top 100 gives top
// 104, height 536 and width 956. The inset goes first, so a top of -2 becomes 2 and passes, while
// -5 becomes -1 and is replaced by 50. Exact hosts keep their position, negative or not.
VgaHostedRect VgaHostedRectFor(int32_t left, int32_t top, int32_t height, int32_t width, bool inset, bool exact)
{
  if (inset) {
    top += 4;
    height -= 4;
    width -= 4;
  }
  if (!exact) {
    // Unsigned comparison: negative positions are out of range as well.
    if ((uint32_t)top > 10240u) top = 50;
    if ((uint32_t)left > 10240u) left = 50;
  }
  VgaHostedRect r;
  r.rect = XJQRECT{left, top, left + width, top + height};
  r.left = left;
  r.top = top;
  return r;
}

void CVideoVGA2::ApplyHostRules(MEDIACMD* cmd, const char* text)
{
  // A name on HostNames makes the board hosted and ends there. Other names matter once a host
  // window is known, and then select the embedded or the preview mode.
  VgaDisplayState& ds = VgaDisplay();
  if (VgaHostOnList("HostNames", text)) {
    ds.hostGiven = true;
    ds.previewHost = false;
    m_ownsMonitor = 0;
    // Quarter size, unless there are exactly two monitors and m_noFullScreenXO is 0.
    if (!(VgaMonitorCount() == 2 && m_noFullScreenXO == 0)) ds.sizeMode = VGA_SIZE_QUARTER;
    snprintf(VgaBoard().hostName, sizeof VgaBoard().hostName, "%s", text);
    if (!DisplayWindow()) {
      // Foreign windows are not looked up by title here: the known host
      // window (set through item 64001 or the speed word) is the host.
      m_bOwnWindow = ds.hostWindow.load() ? 0 : 1;
      CloseDisplayWindow(1, ds.primaryDisplay.load() ? 1 : 0);
    }
    if ((m_openFlags & VGA_OPEN_FOLLOW) &&
        (VgaHostOnList("ExactRectHosts", text) || VgaHostOnList("NoFullScreenHosts", text))) {
      uint32_t one = 1;
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "DisableFullScreenXO", &one, 1);
    }
    // The host may arrive before a format was set; SetInfo then gives the board its renderer
    // before the display resumes.
    if (!pDraw) SetInfo(&m_vid);
    ResumeDisplay();
    return;
  }
  if (!ds.hostWindow.load()) return;
  const std::string embedded = VgaHostSetting("EmbeddedHostName");
  bool chosen = false;
  if (!embedded.empty() && startsWithNoCase(text, embedded.c_str(), embedded.size())) {
    ds.embedded = true;
    chosen = true;
  } else if (strncmp(text, "CorvanePreview", 14) == 0) {
    ds.previewHost = true;
    chosen = true;
  }
  // Value 4 counts when the command marks its value as given, as in PreviewHostPlacement.
  if (chosen && (cmd->flags & 0x40u) && cmd->value == 4) {
    ds.fullScreenMenu = true;
    ds.sizeMode = VGA_SIZE_FULLSCREEN;
  }
}

int32_t CVideoVGA2::HostedPlacement(MEDIACMD* cmd, const char* text)
{
  const bool inset = VgaHostOnList("InsetHosts", text);
  const bool exact = VgaHostOnList("ExactRectHosts", text);
  // In this command start is the left edge, end the top, videoMask the height and audioMask the
  // width.
  const VgaHostedRect r =
      VgaHostedRectFor(cmd->start, cmd->end, (int32_t)cmd->videoMask, (int32_t)cmd->audioMask, inset, exact);
  // The corrected position goes back into the command, so the caller sees where the window really
  // went.
  cmd->start = r.left;
  cmd->end = r.top;
  ErrOut("Set Window Rect Half Size %d %d %d %d - start - %d end - %d aud - %d vid - %d Window %08X\n",
         (int)r.rect.top, (int)r.rect.left, (int)r.rect.bottom, (int)r.rect.right, (int)cmd->start, (int)cmd->end,
         (int)cmd->audioMask, (int)cmd->videoMask, (unsigned)cmd->speed);
  // Stored as well as passed on, because WindowUpdate and SetFormat hand m_rcDisplay to the
  // renderer later.
  m_rcDisplay = r.rect;
  if (pDraw) pDraw->SetWindowRect(&r.rect);
  if (cmd->flags & 0x2000000u) {
    QWindow* w = DisplayWindow();
    ErrOut("Network gsMonitor call %8X!\n", (unsigned)(w ? w->winId() : 0));
    return 12;
  }
  if (!VgaHostOnList("NoMoveHosts", text) && !*text) ErrOut("\n*******Monitor On delayed from remote client");
  VgaDisplay().windowMoved = true;
  return -1;
}

int32_t CVideoVGA2::HostWindowItem(MEDIACMD* cmd, bool get)
{
  VgaDisplayState& ds = VgaDisplay();
  QWindow* win = DisplayWindow();
  QWindow* host = ds.hostWindow.load();
  const uint32_t winId = win ? (uint32_t)win->winId() : 0u;
  // A query reports window ids cut to 32 bits, with 0 for a missing window. Once the window was
  // closed, the answer comes from SuspendDisplay and the command is not filled in.
  if (get) {
    if (VgaBoard().windowClosed.load()) return SuspendDisplay();
    cmd->value = (int32_t)winId;
    cmd->start = 0;
    cmd->end = (int32_t)(host ? (uint32_t)host->winId() : 0u);
    cmd->speed = (int32_t)winId;
    cmd->flags |= 0x510u;
    if (ds.hostGiven.load()) {
      const int32_t n = DevioModeCopyText(cmd, 0, VgaBoard().hostName);
      cmd->flags |= F_TEXT;
      if (n >= 0) cmd->size = 4188u + (uint32_t)n;
    }
    return cmd->value;
  }
  // Compares with the full mask, so all bits of VGA_OPEN_HOST_WINDOW must be set if it has
  // several.
  if ((m_openFlags & VGA_OPEN_HOST_WINDOW) == VGA_OPEN_HOST_WINDOW) {
    // The caller owns the window: its handle is remembered as the host.
    m_callerWindow = (uint32_t)cmd->end;
    if (!pDraw) SetInfo(&m_vid);
    // A window made before the caller named its surface (a board's
    // monitor switched on again) goes out of the way; named none, it shows.
    if (DisplayWindow()) ApplySizeMode(nullptr);
    return 1;
  }
  // dataMask holds the asking process. An owner of 0 means that nobody has claimed the display;
  // another owner refuses the request before anything is changed.
  if (cmd->flags & 0x20u) {
    const uint32_t owner = ds.ownerPid.load();
    if (owner != 0 && owner != cmd->dataMask) {
      ErrOut("Vga in use by process 0x%08X\n", (unsigned)cmd->dataMask);
      return 0;
    }
  }
  char text[256] = "";
  DevioModeGetText(cmd, MEDIACMD_TAG_SIZE, text, sizeof text);
  if (!VgaHostOnList("HostNames", text)) {
    // Once a listed host is set, a name not on the list doesn't replace it.
    if (ds.hostGiven.load()) return 1;
    if (strncmp(text, "CorvanePreview", 14) == 0) ds.previewHost = true;
  } else {
    snprintf(VgaBoard().hostName, sizeof VgaBoard().hostName, "%s", text);
    if (m_noFullScreenXO) ds.sizeMode = VGA_SIZE_QUARTER;
    cmd->start = -1;
    cmd->end = -1;
    ds.hostGiven = true;
    if (win) {
      // The board owns a window it has to make for a named host, but not one that exists already
      // or one covered by a known host window.
      m_bOwnWindow = 0;
    } else {
      m_bOwnWindow = text[0] ? 1 : 0;
      CloseDisplayWindow(1, ds.primaryDisplay.load() ? 1 : 0);
      if (host) m_bOwnWindow = 0;
    }
    if (!pDraw) SetInfo(&m_vid);
  }
  // Memory-only boards get no window. The renderer's byte at the top of pictureFlags is kept, and
  // the lower 24 bits come from the open flags.
  if (!DisplayWindow() && !((m_openFlags & VGA_OPEN_MEM_ONLY) || m_forceMem)) {
    {
      std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock); // the play thread copies the layout under it
      m_vid.pictureFlags = (m_vid.pictureFlags & 0xFF000000u) | (m_openFlags & 0x00FFFFFFu);
    }
    CreateDisplayWindow(&m_vid, nullptr, (m_noFullScreenXO || !m_useDirectX) ? 1 : 0);
  }
  // Runs even if SetInfo was called above, since a window may have been created since and has to
  // be placed for the picture.
  SetInfo(&m_vid);
  return cmd->value;
}

void CVideoVGA2::PreviewHostPlacement(const MEDIACMD* cmd)
{
  VgaDisplayState& ds = VgaDisplay();
  // Without a value the size mode stays and the window is simply placed again; an unlisted value
  // means normal size.
  if (cmd->flags & F_VALUE) {
    switch (cmd->value) {
    case 2: ds.sizeMode = VGA_SIZE_HALF; break;
    case 3: ds.sizeMode = VGA_SIZE_QUARTER; break;
    case 4: ds.sizeMode = VGA_SIZE_FULLSCREEN; break;
    default: ds.sizeMode = VGA_SIZE_NORMAL; break;
    }
  }
  WindowUpdate();
  ds.windowMoved = true;
}
