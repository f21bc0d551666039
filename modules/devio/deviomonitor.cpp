// Monitor paths and superimpose: the binding to the process-wide display
// monitor, the video and audio monitor feeds, the monitor part of mode
// handling, the two text burn-in passes, the logo and the network sender.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deviobase.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "deviostate.h"
#include "framemem.h"
#include "kvutil.h"
#include "tcconv.h"
#include "xjqutil.h"

// The drawing layer is linked once the build wires it to devio; until then
// the burn-in passes and the logo draw nothing.
#include "kvdraw.h"

// All entries start null, so each call through this table in the code below tests its entry first
// and skips the service when it is absent.
DevioMonitorServices g_devioMonitorServices{};

namespace {

// The characters of this code run from the low byte up, while those of the two codes below run
// from the high byte down. Compare whole words and do not build one code by the pattern of
// another.
constexpr uint32_t kFourccYuv2 = 0x32767579u;
constexpr uint32_t kFourccV210 = 0x76323130u;
constexpr uint32_t kFourccL10R = 0x4C313052u;
// In memory the bytes are 80 02 80 02, chroma at its centre and luma 2. It is not the same blank
// as the 80 10 80 10 that blankBytes writes.
constexpr uint32_t kYuvBlank = 0x02800280u;
constexpr uint32_t kFlagMonitorSeen = 0x40000000u;
constexpr uint32_t kPosPrepared = 0x8u;
// The display board composes both eyes of a stereo layout ('3d..') into one
// top-down 32-bit BGRA picture of one eye's size and marks the frame so.
constexpr uint32_t kFccStereoFamily = 0x33640000u;
constexpr uint32_t kPosStereoComposed = 0x00800000u;

// The op argument must be a string literal, because it is joined to its neighbours at compile
// time. The number printed is the line of the catch block that uses the macro.
#define MON_CAUGHT(op) ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR: Exception " op "\n%s(%d) ", "deviomonitor", __LINE__)

bool isStereoLayout(uint32_t fourcc) { return (fourcc & 0xFFFF0000u) == kFccStereoFamily; }

// Widening to 64 bits before the negation keeps the lowest 32-bit value defined: it becomes
// 0x80000000 instead of overflowing.
uint32_t absHeight(int32_t h) { return h < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(h)) : static_cast<uint32_t>(h); }

// Coding words of a frame: four words after its field/position flags' user word.
[[maybe_unused]] uint32_t codingWord(const DFRAME* f, int i) { return static_cast<uint32_t>(devioFrameWord(f, 8460u + 4u * i)); }

// When this holds, the burn-in passes halve frame numbers and timecodes before printing them, so a
// count of 120 reads as 60. Both the low nine bits of the signal format (above 30) and the
// timecode type must qualify; a board without a signal format does not.
[[maybe_unused]] bool halvedTimecodes(const CDevio* b)
{
  uint32_t t = b->tcType();
  return b->m_signalFormat != XJQ_SIGNAL_NONE && (b->m_signalFormat & 0x1FFu) > 30 && (t == 1 || t == 2 || t == 4 || t == 8 || t == 128 || t == 132);
}

// The buffer starts empty, so a conversion that writes nothing gives an empty text rather than
// stray bytes.
[[maybe_unused]] std::string tcText(uint32_t frames, uint32_t tcType)
{
  char buf[16] = "";
  tcconvFramesToText(frames, tcType | 0x32100u, buf);
  return buf;
}

[[maybe_unused]] std::string ubText(uint32_t bits)
{
  char buf[16] = "";
  tcconvCodeToText(bits, 0x20100u, buf);
  return buf;
}

// Blank of a picture format as a repeating 32-bit pattern (bytes in memory order).
void blankBytes(uint8_t* p, size_t n, uint32_t fourcc)
{
  // Both codes have the byte order Cb Y Cr Y, so one four-byte pattern serves them: chroma 128 and
  // luma 16.
  if (fourcc == kFourccYuv2 || fourcc == 0x59565955u) {
    static const uint8_t k[4] = {0x80, 0x10, 0x80, 0x10};
    for (size_t i = 0; i < n; ++i) p[i] = k[i & 3];
  } else if (fourcc == kFourccV210) {
    // Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y with Y 64 and chroma 512
    const uint32_t w[4] = {512u | (64u << 10) | (512u << 20), 64u | (512u << 10) | (64u << 20),
                           512u | (64u << 10) | (512u << 20), 64u | (512u << 10) | (64u << 20)};
    uint8_t k[16];
    memcpy(k, w, 16);
    // The pattern repeats every 16 bytes, which is six pixels, so p must lie on such a group for
    // the components to fall in place. A length that is no multiple of 16 ends with the first part
    // of the pattern.
    for (size_t i = 0; i < n; ++i) p[i] = k[i & 15];
  } else {
    // Other formats are blanked with zero bytes, which is black in the RGB layouts.
    memset(p, 0, n);
  }
}

// Only whole words are written: for n = 10 the last two bytes keep their contents. The copy by
// memcpy puts no alignment demand on p.
void fillPattern(uint8_t* p, size_t n, uint32_t pattern)
{
  for (size_t i = 0; i + 4 <= n; i += 4) memcpy(p + i, &pattern, 4);
}

// Nearest-neighbour horizontal rescale of UYVY rows (pixel pairs).
void resizeYuv2Rows(uint8_t* dst, uint32_t dstPitch, uint32_t dstWidth, const uint8_t* src, uint32_t srcPitch,
                    uint32_t srcWidth, uint32_t rows)
{
  // Two neighbouring pixels share one Cb and one Cr, so the four-byte pair is the smallest unit
  // that can be moved. An odd last pixel is dropped, and a width below 2 leaves no pair, which the
  // next line catches before the division.
  uint32_t dstPairs = dstWidth / 2, srcPairs = srcWidth / 2;
  if (!dstPairs || !srcPairs) return;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<size_t>(srcPitch) * y;
    uint8_t* d = dst + static_cast<size_t>(dstPitch) * y;
    for (uint32_t x = 0; x < dstPairs; ++x) {
      // The quotient stays below srcPairs because x stays below dstPairs. From 720 to 960 pixels
      // there are 360 and 480 pairs: pairs 0 and 1 both read source pair 0, and the last, 479,
      // reads 359. No buffer size is checked here, so the caller must limit rows.
      uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * srcPairs / dstPairs);
      memcpy(d + 4u * x, s + 4u * sx, 4);
    }
  }
}

// Answers null when the allocation fails. The caller owns the record and must either release it
// with freeFrame or hand it on.
DFRAME* allocFrame(uint32_t bytes, uint32_t recordSize)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, recordSize, &f) != 0) return nullptr;
  return f;
}

// Accepts a pointer to null, so callers can pass a temporary that was not made. If the release
// fails the record is given up: it is logged and the pointer cleared, so nothing tries to free it
// a second time.
void freeFrame(DFRAME** f)
{
  if (*f && DFrameMem(DFM_FREE, 0, 0, f) != 0) {
    ErrOut("AddVidMon:DFrameFree(0x%lX) ", reinterpret_cast<unsigned long>(*f));
    *f = nullptr;
  }
}

// Copies the frame description of src into dst: everything of the record
// but the list words and dst's own buffer; the ancillary pointer is cleared
// and captions too long for the record are dropped.
void copyDescription(DFRAME* dst, const DFRAME* src)
{
  // The block copy below overwrites these three fields with those of src. They are kept aside and
  // put back, or dst would point into the buffer of src and lose its own.
  uint8_t* data = dst->data;
  uint32_t capacity = dst->capacity, length = dst->length;
  memcpy(reinterpret_cast<uint8_t*>(dst) + 24, reinterpret_cast<const uint8_t*>(src) + 24, DFRAME_RECORD_SIZE - 24);
  dst->data = data;
  dst->capacity = capacity;
  dst->length = length;
  // With the pointer cleared, dst does not depend on how long the ancillary data of src lives. As
  // a result superimpose types 1 and 2, which print aux and auxSize, show zeros on a record filled
  // this way.
  dst->aux = nullptr;
  dst->auxSize = 0;
  // A length equal to the limit is dropped too, so a kept caption is at least one byte shorter
  // than the array.
  if (dst->captionLength >= DFRAME_CAPTION_BYTES) {
    dst->captionLength = 0;
    dst->captionFlags = 0;
  }
}

KVDRAW_PICTURE picture(uint8_t* data, size_t bytes, uint32_t fourcc, uint32_t width, uint32_t height, uint32_t pitch)
{
  return KVDRAW_PICTURE{data, bytes, fourcc, width, height, pitch};
}

// The built-in logo: a filled ring with a bar, opacity falling off at its rim.
struct LogoTables {
  std::vector<DevioLogoPixel> small, large;
  // Walks the square around the centre and stores only the covered pixels. Offsets are shifted by
  // r so that they start at 0: r = 31 gives a square of 63 pixels a side and r = 63 one of 127,
  // the sizes DrawLogo subtracts when it places the logo.
  static void build(std::vector<DevioLogoPixel>& t, int r)
  {
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x) {
        double d = sqrt(double(x) * x + double(y) * y);
        bool ring = d <= r && d >= r * 0.6;
        // The division is a whole-number one: for r = 31 the bar takes rows -3 to 3 and columns
        // -18 to 18, which just reaches the inner edge of the ring at 18.6.
        bool bar = abs(y) <= r / 8 && abs(x) <= r * 0.6;
        if (!ring && !bar) continue;
        // The outermost two pixels get about half opacity, so the edge blends with what lies under
        // it.
        uint8_t a = static_cast<uint8_t>(d > r - 2 ? 128 : 255);
        t.push_back(DevioLogoPixel{x + r, y + r, 0x20, 0x60, 0xC0, a});
      }
  }
  LogoTables()
  {
    build(small, 31);
    build(large, 63);
  }
};

} // namespace

// Both tables are built on the first call, once even when threads race for it, and are not changed
// afterwards. The returned pointer therefore stays valid while the process runs. A null count is
// allowed.
const DevioLogoPixel* DevioLogoTable(bool large, uint32_t* count)
{
  static const LogoTables tables;
  const std::vector<DevioLogoPixel>& t = large ? tables.large : tables.small;
  if (count) *count = static_cast<uint32_t>(t.size());
  return t.data();
}

// ---------------------------------------------------------------------------
// Monitor binding.

namespace {

// Takes the open lock by itself. Both callers ask before they take monitorLock, so the two locks
// are not nested here; keep that order when adding a caller.
int32_t openHandleCount()
{
  std::lock_guard<std::recursive_mutex> g(DevioOpenLock());
  return g_devio.openHandles;
}

// Under monitorLock: whether the board is one of the users of the open
// display monitor (a handle set by other means is not counted).
bool countedUser(const CDevio* b)
{
  // The pointer alone is not enough, since a later monitor may be opened at the address of a
  // closed one. The generation, raised with each adopted monitor, tells the two apart.
  return b->m_videoMonitorHandle && b->m_videoMonitorHandle == g_devio.displayMonitor &&
         b->m_monitorGeneration == g_devio.monitorGeneration;
}

// Under monitorLock: binds the board to the open display monitor.
void joinMonitor(CDevio* b)
{
  // A board counts once however often it opens the monitor. A second count would not be taken back
  // by its single close, and the monitor would stay open.
  if (!countedUser(b)) {
    ++g_devio.monitorUsers;
    b->m_monitorGeneration = g_devio.monitorGeneration;
  }
  b->m_videoMonitorHandle = g_devio.displayMonitor;
}

// Under monitorLock: whether the display monitor is to be closed now that a
// board leaves it (the board has been taken off the users); if so it is
// taken out of the process words and returned for closing.
AvHandle* leaveMonitor(bool counted, bool wantClose)
{
  if (!g_devio.displayMonitor) return nullptr;
  if (counted && g_devio.monitorUsers > 0) --g_devio.monitorUsers;
  // The wish to close is remembered until the last user goes. With two users, a board that leaves
  // with wantClose brings the count to 1 and sets the flag; the other user then leaves without
  // asking, the count reaches 0 and the handle is returned for closing.
  if (wantClose) g_devio.monitorClosePending = true;
  // Without a pending wish the monitor stays open even with no users, ready for the next board
  // that joins.
  if (g_devio.monitorUsers > 0 || !g_devio.monitorClosePending) return nullptr;
  AvHandle* h = g_devio.displayMonitor;
  // Taken out of the shared word while the lock is still held, so no board can join or borrow a
  // handle that is about to be closed.
  g_devio.displayMonitor = nullptr;
  g_devio.monitorClosePending = false;
  return h;
}

// Callers run this after giving up monitorLock, with the handle already out of the shared words. A
// null handle means there is nothing to close.
void closeMonitorHandle(AvHandle* h)
{
  if (h && g_devioServices.closeHandle) g_devioServices.closeHandle(&h);
}

} // namespace

// Only stores the window. It is read when OpenVideoMonitor next opens a monitor; one that is
// already open is not moved.
void DevioSetMonitorWindow(void* window)
{
  std::lock_guard<std::mutex> g(g_devio.monitorLock);
  g_devio.monitorWindow = window;
}

// A surface of 0 means none was named, and then no command is sent. The start word carries the
// same mark that DevioSetMonitorSurface looks for in a block.
void DevioNameMonitorSurface(AvHandle* monitor, uint32_t surface)
{
  if (!monitor || !surface || !g_devioMonitorServices.setMode) return;
  MEDIACMD name;
  initMediaCmd(&name, 15);
  name.item = 64001;
  name.flags = 0x12500u;
  name.start = DEVIO_SURFACE_MARK;
  name.end = static_cast<int32_t>(surface);
  name.speed = static_cast<int32_t>(surface);
  DevioModeCopyText(&name, 0, "CorvanePreview");
  g_devioMonitorServices.setMode(monitor, &name);
}

// Flag bits 0x100 and 0x400 must both be set, since they say that start and end carry values. A
// null block, a missing mark, or an end of 0 or -1 clears the stored surface. The answer is the
// value now stored, which the next OpenVideoMonitor passes on.
uint32_t DevioSetMonitorSurface(const MEDIACMD* on)
{
  const bool named = on && (on->flags & 0x500u) == 0x500u && on->start == DEVIO_SURFACE_MARK && on->end != 0 &&
                     on->end != -1;
  std::lock_guard<std::mutex> g(g_devio.monitorLock);
  g_devio.monitorSurface = named ? static_cast<uint32_t>(on->end) : 0u;
  return g_devio.monitorSurface;
}

// The caller must hold monitorLock. The answer is the handle the caller has to close after
// releasing the lock: null when opened was adopted, was null, or is already the shared monitor,
// and opened itself when another monitor was there first.
AvHandle* DevioAdoptMonitorLocked(AvHandle* opened)
{
  if (!g_devio.displayMonitor && opened) {
    g_devio.displayMonitor = opened;
    // The count starts at 0 because adopting does not make a user; the caller joins its board
    // afterwards, under the same lock.
    g_devio.monitorUsers = 0;
    g_devio.monitorClosePending = false;
    // Makes the generation kept by boards that used an earlier monitor stale, so countedUser no
    // longer counts them.
    ++g_devio.monitorGeneration;
    return nullptr;
  }
  return opened != g_devio.displayMonitor ? opened : nullptr;
}

// Counts a user that is no board, which keeps the monitor open while it is borrowed. Each non-null
// answer needs one call of DevioReturnDisplayMonitor.
AvHandle* DevioBorrowDisplayMonitor()
{
  std::lock_guard<std::mutex> g(g_devio.monitorLock);
  if (!g_devio.displayMonitor) return nullptr;
  ++g_devio.monitorUsers;
  return g_devio.displayMonitor;
}

void DevioReturnDisplayMonitor(AvHandle* h)
{
  if (!h) return;
  AvHandle* toClose = nullptr;
  {
    std::lock_guard<std::mutex> g(g_devio.monitorLock);
    // A borrower does not ask for closing itself, but as the last user it carries out a close that
    // a board asked for earlier.
    toClose = leaveMonitor(true, false);
  }
  closeMonitorHandle(toClose);
}

// Answers 0 when the board is bound to a monitor or its open flags rule one out, and -1 when no
// handle could be had.
int32_t CDevio::OpenVideoMonitor(XJQVIDEO* video, uint32_t videoMask, void* window)
{
  if (m_openFlags & DEVIO_OPEN_NO_MONITOR) return 0;
  if (!videoMask) {
    ErrOut("No Video Channels\n");
    videoMask = 1;
  }
  void* useWindow = nullptr;
  AvHandle* handle = nullptr;
  uint32_t surface = 0;
  {
    std::lock_guard<std::mutex> g(g_devio.monitorLock);
    surface = g_devio.monitorSurface;
    // A window given here replaces the stored one for later opens too. Otherwise a stored window
    // that no longer exists is dropped, so the monitor is not opened on a dead window.
    if (window)
      g_devio.monitorWindow = window;
    else if (g_devio.monitorWindow && g_devioMonitorServices.windowExists &&
             !g_devioMonitorServices.windowExists(g_devio.monitorWindow))
      g_devio.monitorWindow = nullptr;
    useWindow = g_devio.monitorWindow;
    // Finding the monitor and joining it happen under one hold of the lock, so it cannot be closed
    // between the two steps.
    if (g_devio.displayMonitor) {
      joinMonitor(this);
      handle = m_videoMonitorHandle;
    }
  }
  if (handle) {
    ErrOut("Global Handle Already opened\n");
  } else if (video && g_devioMonitorServices.open) {
    // Opened without the lock: the display board's open may call back into
    // devio. A board that opened one meanwhile wins and ours is closed.
    video->pictureFlags |= 0x20000000u;
    AvHandle* opened =
        g_devioMonitorServices.open(videoMask, 0, (m_openFlags & 0x700u) | 0xF0000000u, video, nullptr, 0, useWindow);
    AvHandle* spare = nullptr;
    {
      std::lock_guard<std::mutex> g(g_devio.monitorLock);
      // Whichever monitor is in the shared word after this, our own or one opened meanwhile, is
      // the one this board joins. The surplus handle is closed only after the lock is released.
      spare = DevioAdoptMonitorLocked(opened);
      if (g_devio.displayMonitor) joinMonitor(this);
      else m_videoMonitorHandle = nullptr;
      handle = m_videoMonitorHandle;
    }
    closeMonitorHandle(spare);
  } else {
    std::lock_guard<std::mutex> g(g_devio.monitorLock);
    m_videoMonitorHandle = nullptr;
  }
  ErrOut("Global HAndle to VGA %08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  if (!handle) return -1;
  // The caller's surface is named before the monitor makes its window, so
  // that window is never shown beside the surface.
  DevioNameMonitorSurface(handle, surface);
  // This board is counted among the users, so the handle stays open while
  // it is used here.
  if (g_devioMonitorServices.setInfo) g_devioMonitorServices.setInfo(handle, videoMask, 1, video);
  if (CDevio* display = handle->videoBoards[0]) {
    if (static_cast<int32_t>(GetBoardIndex()) != g_devio.displayBoard) display->ClearQueues(true, true);
    display->SetMasterBoard(this);
  }
  if (g_devioMonitorServices.setMode) {
    // The hook takes a writable block, so it gets a copy and cannot change the transport state of
    // this board.
    MEDIACMD state = m_state;
    g_devioMonitorServices.setMode(handle, &state);
  }
  return 0;
}

void CDevio::CloseVideoMonitor()
{
  AvHandle* h = nullptr;
  bool counted = false;
  {
    std::lock_guard<std::mutex> g(g_devio.monitorLock);
    h = m_videoMonitorHandle;
    // Must be read before the handle is cleared, because countedUser compares that handle.
    counted = countedUser(this);
    m_videoMonitorHandle = nullptr;
  }
  // Still counted: the handle cannot be closed under the display's calls.
  if (h && h->videoBoards[0]) {
    h->videoBoards[0]->SetMasterBoard(nullptr);
    h->videoBoards[0]->ClearQueues(true, true);
  }
  // The monitor is to go when at most one handle is still open, or when this board owns it. Other
  // users can still delay the closing; see leaveMonitor.
  const bool wantClose = openHandleCount() < 2 || m_ownsMonitor;
  AvHandle* toClose = nullptr;
  {
    std::lock_guard<std::mutex> g(g_devio.monitorLock);
    // The user is taken off only now, after the calls on the display board, which needed the
    // monitor open.
    toClose = leaveMonitor(counted, wantClose);
    m_monitorGeneration = 0;
  }
  closeMonitorHandle(toClose);
}

// The shared audio monitor is closed only when at most one handle is open, while the reference
// held by this board is dropped in either case. The closing itself waits until the lock is
// released.
void CDevio::CloseAudioMonitor()
{
  AvHandle* toClose = nullptr;
  const bool last = openHandleCount() < 2;
  {
    std::lock_guard<std::mutex> g(g_devio.monitorLock);
    if (g_devio.audioMonitor && last) {
      toClose = g_devio.audioMonitor;
      g_devio.audioMonitor = nullptr;
    }
    m_audioMonitorHandle = nullptr;
  }
  closeMonitorHandle(toClose);
}

// The sender is forgotten even when closing it reports an error, so a second call finds nothing
// and answers 0. Without a board or sender the answer is 0 as well.
int32_t CloseNetSender(CDevio* board)
{
  if (!board || !board->m_netSender) return 0;
  int32_t r = g_devioNetIO.closeSender ? g_devioNetIO.closeSender(board->m_netSender) : 0;
  if (r) ErrOut("\nerror netio close: %d", r);
  board->m_netSender = nullptr;
  return r;
}

// ---------------------------------------------------------------------------
// Video and audio monitor feeds.

uint32_t CDevio::ExpandWidth(uint32_t fourcc, DFRAME* dst, DFRAME* src, uint32_t rows, uint32_t dstWidth,
                             uint32_t srcWidth)
{
  // A narrower target is refused because the unsigned centring offset below would wrap. The answer
  // is the number of bytes written, and 0 means nothing was.
  if (!dst || !src || !dst->data || !src->data || dstWidth < srcWidth) return 0;
  uint32_t bpp4 = 0; // bytes per pixel x 4 for the plain formats
  uint64_t dstBytes, srcBytes;
  if (fourcc == 0 || fourcc == kFourccL10R) {
    bpp4 = 16;
  } else if (fourcc == kFourccYuv2) {
    bpp4 = 8;
  }
  if (bpp4) {
    dstBytes = static_cast<uint64_t>(dstWidth) * bpp4 / 4;
    srcBytes = static_cast<uint64_t>(srcWidth) * bpp4 / 4;
  } else if (fourcc == kFourccV210) {
    // Rows of this format are padded to 48 pixels, which take 128 bytes. A width of 720 gives 1920
    // bytes, and 1280 is rounded up to 1296 and gives 3456.
    dstBytes = static_cast<uint64_t>((dstWidth + 47) / 48 * 48) * 8 / 3;
    srcBytes = static_cast<uint64_t>((srcWidth + 47) / 48 * 48) * 8 / 3;
  } else {
    dstBytes = dstWidth;
    srcBytes = srcWidth;
  }
  // the rows that fit both buffers
  uint64_t fit = std::min<uint64_t>(dstBytes ? dst->capacity / dstBytes : 0, srcBytes ? src->capacity / srcBytes : 0);
  // The height asked for is cut to what both buffers hold, so the loop needs no further bounds
  // check.
  if (rows > fit) rows = static_cast<uint32_t>(fit);
  // keep the centring offset on a whole pixel group
  uint64_t offset = (dstBytes - srcBytes) / 2;
  uint32_t group = fourcc == kFourccYuv2 ? 4 : (fourcc == kFourccV210 ? 16 : (bpp4 ? 4 : 1));
  // Off a group boundary the components would be read in the wrong roles. Widening 720 to 853
  // pixels at two bytes each gives (1706 - 1440) / 2 = 133, which is moved back to 132.
  offset -= offset % group;
  // The target is blanked first, so what the centred rows do not cover becomes the side bars.
  // Source rows are taken as lying srcBytes apart, without extra padding.
  blankBytes(dst->data, static_cast<size_t>(rows * dstBytes), fourcc);
  for (uint32_t y = 0; y < rows; ++y)
    memcpy(dst->data + y * dstBytes + offset, src->data + y * srcBytes, static_cast<size_t>(srcBytes));
  return static_cast<uint32_t>(rows * dstBytes);
}

namespace {

// Still effects of m_value300 on the frame itself.
void applyStill(CDevio* b, DFRAME* frame)
{
  const int32_t mode = b->m_value300;
  // m_freezeFrame is made, read and freed under this lock, so the still cannot vanish while an
  // effect is reading it.
  std::lock_guard<std::mutex> stillLock(b->m_stillLock);
  if (mode == 0) {
    if (b->m_freezeFrame) DFrameMem(DFM_FREE, 0, 0, &b->m_freezeFrame);
    b->m_freezeFrame = nullptr;
    return;
  }
  // The first frame after an effect is switched on only supplies the still and passes unchanged;
  // effects start with the next one. If the copy fails, the following frame tries again.
  if (!b->m_freezeFrame) {
    DFRAME* src = frame;
    DFRAME* still = nullptr;
    if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &still) == 0) b->m_freezeFrame = still;
    return;
  }
  DFRAME* still = b->m_freezeFrame;
  if (!frame->data || !still->data) return;
  uint32_t width = static_cast<uint32_t>(b->m_vid.bmi.width), height = absHeight(b->m_vid.bmi.height);
  uint32_t pitch = b->m_vid.bytesPerLine;
  // Both pictures must hold the whole picture the effects walk over.
  const uint64_t pictureBytes = uint64_t(pitch) * height;
  // Each buffer must hold the data of the other as well as pitch times height. The effect hooks
  // get only dimensions and no buffer sizes, so this is their only bound.
  bool sameSize = still->capacity >= frame->length && frame->capacity >= still->length &&
                  pictureBytes <= frame->capacity && pictureBytes <= still->capacity;
  switch (mode) {
  case 1:
  case 2:
    if (g_devioMonitorServices.changeField && sameSize)
      g_devioMonitorServices.changeField(frame->data, mode == 1 ? 8 : 5, width, height, pitch, still->data);
    break;
  case 3:
    // never more than the frame holds
    memcpy(frame->data, still->data, std::min(still->length, frame->capacity));
    break;
  case 7:
    // A non-zero answer from the hook replaces the frame by the still. When sizes do not match,
    // the hook is not called and the picture is left alone.
    if (g_devioMonitorServices.dissolve && sameSize &&
        g_devioMonitorServices.dissolve(frame->data, still->data, pitch, width, b->m_vid.bmi.compression, height))
      memcpy(frame->data, still->data, std::min(still->length, frame->capacity));
    break;
  default:
    break;
  }
  // Reached by each mode once both pictures have data. The limit keeps the length inside the
  // buffer when the still is the longer one.
  frame->length = std::min(still->length, frame->capacity);
}

} // namespace

// The caller keeps its frame, although effects and blanking may change it; only a copy goes to the
// monitor. The answer is 0 for a frame shown or skipped, and -1 for a null frame or one the
// monitor did not take.
int32_t CDevio::AddVidMon(DFRAME* frame, uint32_t videoMask)
{
  if (!frame) return -1;
  try {
    ++g_devio.monitorFrameCount;
    frame->flags &= ~kFlagMonitorSeen;
    // Done before the scope and the monitor copy, so both see the picture with the still effect
    // applied.
    applyStill(this, frame);
    if (m_scope && g_devioMonitorServices.scopeAddVideo) g_devioMonitorServices.scopeAddVideo(m_scope, frame);

    const uint32_t pitch = m_vid.bytesPerLine;
    if (m_vbEnabled == 1 && m_showVitcLines == 0 && pitch && frame->data) {
      uint32_t rows = frame->length / pitch, blank = 0;
      // 512 rows less 26 leave a picture of 486, and 608 less 32 leave 576. At other row counts
      // blank stays 0 and nothing is overwritten.
      if (rows == 512) blank = 26;
      if (rows == 608) blank = 32;
      size_t n = std::min<size_t>(static_cast<size_t>(blank) * pitch, frame->capacity);
      fillPattern(frame->data, n, m_vid.bmi.compression == kFourccYuv2 ? kYuvBlank : 0);
    }

    // Only the monitor feed ends here. The still effect, the scope and the blanking above also run
    // on boards that show nothing.
    if (!m_videoMonitor || !m_videoMonitorHandle || static_cast<int32_t>(GetBoardIndex()) != g_devio.displayBoard ||
        !g_devio.displayValue)
      return 0;

    // Thin the feed so the capture or output path never waits on the monitor.
    const uint32_t n = std::max(g_devio.reduceVga[0], g_devio.reduceVga[1]);
    const uint32_t recCount = m_recQ ? d_ListCount(m_recQ) : 0;
    const uint32_t frameNo = static_cast<uint32_t>(frame->frameNumber);
    bool pass = true;
    // A short record queue lets the frame through. Otherwise the shared frame counter must reach
    // 11 and be a multiple of n: with n = 5, counts 11 to 14 fail, 15 passes and restarts the
    // count. With n = 0 one frame in 11 passes.
    auto counterGate = [&](uint32_t threshold) {
      if (recCount < threshold) return true;
      if (g_devio.monitorFrameCount < 11) return false;
      if (n && g_devio.monitorFrameCount % n) return false;
      g_devio.monitorFrameCount = 0;
      return true;
    };
    // Other threads change the transport state as pictures are shown.
    switch (__atomic_load_n(&m_state.command, __ATOMIC_RELAXED)) {
    case 0:
      if (CodecPlayTarget()) pass = counterGate(6);
      break;
    case 2:
      // At this speed, and only when thinning is on, each n-th frame is shown, and only while at
      // least 10 frames wait in the play queue. Other speeds are not thinned.
      if (__atomic_load_n(&m_state.speed, __ATOMIC_RELAXED) == 65520 && n)
        pass = frameNo % n == 0 && (m_playQ ? d_ListCount(m_playQ) : 0) >= 10;
      break;
    case 3:
      // A record queue that grows stops the feed: from 7 waiting frames with thinning, from 13
      // without.
      pass = n ? ((frameNo == 0 || frameNo % n == 0) && recCount < 7) : recCount <= 12;
      break;
    case 4:
      if (n) {
        pass = counterGate(11);
      } else {
        int32_t freeBytes = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
        uint32_t image = m_vid.bmi.sizeImage ? m_vid.bmi.sizeImage : 1;
        // Passes while the pool has room for as many pictures as are waiting. With 80000000 bytes
        // free and pictures of 8294400 there is room for 9, so a tenth waiting frame stops the
        // feed. A negative pool answer stops it too.
        pass = freeBytes >= 0 && static_cast<uint32_t>(freeBytes) / image >= recCount;
      }
      break;
    default:
      break;
    }
    if (!pass) return 0;

    // The monitor copy.
    const uint32_t width = static_cast<uint32_t>(m_vid.bmi.width), height = absHeight(m_vid.bmi.height);
    const bool anamorphic = m_anamorphicSD && width == 720;
    const bool sd169 = m_sd16by9 == 1 && width == 720;
    // Whole-number width of a 16:9 picture: 480 rows give 853, 486 give 864 and 576 give 1024.
    // When both SD settings are on, the anamorphic width of 960 wins.
    const uint32_t wide = height * 16 / 9;
    uint64_t size;
    if (anamorphic)
      size = static_cast<uint64_t>(pitch) / 720 * (height + 32) * 960;
    else if (sd169)
      size = static_cast<uint64_t>(pitch) / 720 * (height + 32) * wide;
    else
      size = static_cast<uint64_t>(frame->capacity) + 32ull * pitch;
    // Larger sizes would not fit a signed 32-bit count. The frame is then just not shown, which is
    // no error to the caller.
    if (size > 0x7FFFFFFFull) return 0;
    DFRAME* copy = nullptr;
    bool sharedCopy = false;
    // With no widening needed, the record comes from the frame memory by sharing, or by copying
    // when captions are present. It brings its own description, so copyDescription must not run on
    // it.
    if (m_vbEnabled == 1 && !anamorphic && !sd169) {
      DFRAME* src = frame;
      uint32_t op = frame->captionLength ? DFM_COPY : DFM_SHARE;
      if (DFrameMem(op, 0, reinterpret_cast<uintptr_t>(&src), &copy) != 0) copy = nullptr;
      sharedCopy = true;
    } else {
      copy = allocFrame(static_cast<uint32_t>(size), DFRAME_EXT_RECORD_SIZE);
    }
    if (!copy) return 0;
    if (!sharedCopy) copyDescription(copy, frame);
    // 691200 bytes are 480 rows of 1440, and 699840 are 486 such rows. When the format has more
    // rows than the length covers and the buffer holds them, the length is raised. This changes
    // the frame of the caller.
    if (frame->length == 691200 && height >= 481 && height <= 495 && frame->capacity >= 699840) frame->length = 699840;

    const bool vgaOnly = g_devio.superimposeVgaOnly != 0;
    const bool burnIn = vgaOnly && (m_superimpose || (m_overlayTexts && d_ListCount(m_overlayTexts)));
    // Texts are drawn before widening, because the burn-in passes take width and pitch from m_vid,
    // which describes the narrow picture. The temporary keeps them out of the frame itself. If it
    // cannot be allocated, the plain frame is shown without texts.
    auto burnedTemp = [&]() -> DFRAME* {
      DFRAME* t = allocFrame(frame->capacity, DFRAME_EXT_RECORD_SIZE);
      if (!t) return nullptr;
      copyDescription(t, frame);
      memcpy(t->data, frame->data, std::min(frame->capacity, t->capacity));
      t->length = std::min(frame->length, t->capacity);
      if (m_superimpose) DoSuperimpose(t);
      DoS2(t, false);
      return t;
    };
    try {
      if (!frame->data || !copy->data) {
        // nothing to copy
      } else if (anamorphic) {
        DFRAME* t = burnIn ? burnedTemp() : nullptr;
        copy->length = ExpandWidth(m_vid.bmi.compression, copy, t ? t : frame, height, 960, width);
        freeFrame(&t);
      } else if (m_vbEnabled == 1 && !sd169) {
        // the shared or copied record already holds the picture
      } else if (sd169) {
        if (vgaOnly) {
          DFRAME* t = burnIn ? burnedTemp() : nullptr;
          DFRAME* src = t ? t : frame;
          uint32_t dstPitch = 2 * wide;
          // resizeYuv2Rows checks no sizes, so the row count is cut here to what both buffers
          // hold.
          uint32_t rows = std::min<uint32_t>(height, dstPitch ? copy->capacity / dstPitch : 0);
          rows = std::min<uint32_t>(rows, pitch ? src->capacity / pitch : 0);
          if (t)
            copy->length = ExpandWidth(m_vid.bmi.compression, copy, t, height, wide, width);
          else {
            resizeYuv2Rows(copy->data, dstPitch, wide, src->data, pitch, width, rows);
            copy->length = static_cast<uint32_t>(static_cast<uint64_t>(pitch) / width * height * wide);
            copy->length = std::min(copy->length, copy->capacity);
          }
          freeFrame(&t);
        } else {
          copy->length = ExpandWidth(m_vid.bmi.compression, copy, frame, height, wide, width);
        }
      } else {
        uint32_t bytes = std::min(frame->length, copy->capacity);
        memcpy(copy->data, frame->data, bytes);
        copy->length = bytes;
        if (vgaOnly) {
          // Here the copy has the same layout as the frame, so texts can go straight into it,
          // while the frame of the caller stays without them.
          if (m_superimpose) DoSuperimpose(copy);
          DoS2(copy, false);
        }
      }
    } catch (...) {
      // A failure while filling the copy is logged and the flow goes on, so the copy is still
      // either handed over or freed below.
      MON_CAUGHT("CDevio::AddVidMonS");
    }

    // Hand-over to the display monitor.
    const int32_t command = DevioStateCommand(&m_state);
    const uint32_t speed = (command == 2 || command == 3) ? 65520u : 0u;
    AvHandle* h = m_videoMonitorHandle;
    CDevio* target = nullptr;
    int32_t r;
    if (!videoMask) {
      r = static_cast<int32_t>(0xE8011002u);
    } else {
      // The first board whose channels overlap the mask takes the frame, and the list ends at the
      // first empty place. An empty mask or no match leaves an error code in r, which leads to the
      // release below.
      for (int i = 0; i < DEVIO_HANDLE_BOARDS && h->videoBoards[i]; ++i)
        if (h->videoChannels[i] & videoMask) {
          target = h->videoBoards[i];
          break;
        }
      r = target ? 0 : static_cast<int32_t>(0xE8011001u);
    }
    h->lastVideoFrame = static_cast<uint32_t>(copy->frameNumber);
    copy->flags = (copy->flags & ~DFRAME_F_PLAY_AUDIO) | DFRAME_F_PLAY_VIDEO;
    if (target) {
      // The record must enter the queue of the monitor board without links left from elsewhere.
      memset(copy->link, 0, sizeof(copy->link));
      if (copy->flags & DFRAME_F_PTS45K) {
        // Turns 45 kHz ticks into milliseconds: 45000 becomes 1000. The flag has to go with it,
        // because superimposePicture multiplies by 2 with the flag and by 90 without, giving 90000
        // in both cases.
        copy->refSize /= 45;
        copy->flags &= ~DFRAME_F_PTS45K;
      }
      CDevio* first = h->videoBoards[0];
      if (first && first->m_netSender && g_devioNetIO.addVideo) {
        // The network sender gets the copy before the hand-over, while it still belongs to this
        // function. An error there does not keep the picture from the monitor.
        int32_t e = g_devioNetIO.addVideo(first->m_netSender, copy, 0);
        if (e) ErrOut("\nerror netio add video: %d", 1);
      }
      DFRAME* handed = copy;
      // An answer of 0 moves ownership of the copy to the monitor board. With any other answer it
      // is still ours and is freed.
      r = target->PutPlayFrame(&handed, 1, speed, videoMask);
      if (r == 0) copy = nullptr; // the monitor board owns it now
    }
    if (r != 0) {
      freeFrame(&copy);
      return -1;
    }
    return 0;
  } catch (...) {
    MON_CAUGHT("CDevio::AddVidMon");
  }
  return 0;
}

int32_t CDevio::AddAudMon(DFRAME* frame, int32_t index)
{
  // While a still effect is on, the scope gets no audio.
  if (m_value300) return 0;
  if (frame && m_scope && g_devioMonitorServices.scopeAddAudio)
    g_devioMonitorServices.scopeAddAudio(m_scope, frame, index);
  return 0;
}

// ---------------------------------------------------------------------------
// Mode handling of the monitor.

int32_t CDevio::SetModeMon(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  try {
    MEDIACMD fwd;
    // The monitor gets its own copy, so whatever its handler writes back does not reach the
    // caller. A size word of 0 counts as a full standard block, and a larger one is cut to it.
    memcpy(&fwd, cmd, std::min<size_t>(sizeof(fwd), cmd->size ? std::min<uint32_t>(cmd->size, sizeof(fwd)) : sizeof(fwd)));
    // Reading an item overwrites cmd->value, so the incoming value is saved. Most items return it
    // unchanged and leave the result in the block.
    const int32_t entry = cmd->value;
    auto toMonitor = [&](MEDIACMD* c) {
      if (m_videoMonitorHandle && g_devioMonitorServices.setMode) g_devioMonitorServices.setMode(m_videoMonitorHandle, c);
    };
    const int32_t command = cmd->command;
    if ((command >= 6 && command <= 12) || command == 18) return 0;
    if (command == 14 || command == 15 || command == 16) {
      const bool set = command == 15;
      const int32_t item = cmd->item;
      switch (item) {
      case 200: case 201: case 214: case 400: case 500: case 501: case 502: case 503: case 504: case 505: case 506:
      case 507: case 508: case 600: case 900: case 60002: case 60003:
        return 0;
      case 234: case 64001:
        // These two items are refused with the value overwritten as well; the next group is
        // refused with the block left as it came.
        cmd->value = -1;
        return -1;
      case 64000: case 64002: case 64010:
        return -1;
      case 306: {
        // Once the texts are limited to the display, only a board of the VGA kind can read or
        // change this item, and that includes lifting the limit.
        if (g_devio.superimposeVgaOnly && m_boardKind != DEVIO_KIND_VGA) return entry;
        if (!set) {
          // The bits name the fields that are filled: 0x40 the value, 0x100 start, 0x400 end and
          // 0x20 the two masks. The set path below uses the same bits to see which fields were
          // given.
          cmd->flags |= 0x560u;
          cmd->value = static_cast<int32_t>(m_superimpose);
          cmd->start = static_cast<int32_t>(m_superimposeType);
          cmd->end = g_devio.superimposeVgaOnly;
          cmd->videoMask = m_superimposeX;
          cmd->audioMask = m_superimposeY;
          return cmd->value;
        }
        const char* key = "XJQ\\Advanced\\DevIO";
        auto store = [&](const char* name, uint32_t v) { kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1); };
        std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock); // the passes read the layout under it
        // The assignment inside the call changes the running board and stores the setting in one
        // step. Only flagged fields are touched.
        if (cmd->flags & 0x40u) store("Superimpose", m_superimpose = static_cast<uint32_t>(cmd->value));
        if (cmd->flags & 0x100u) store("SuperimposeType", m_superimposeType = static_cast<uint32_t>(cmd->start));
        if (cmd->flags & 0x400u) {
          g_devio.superimposeVgaOnly = cmd->end;
          store("SuperimposeVGAOnly", static_cast<uint32_t>(cmd->end));
        }
        if (cmd->flags & 0x20u) {
          store("SuperimposeX", m_superimposeX = cmd->videoMask);
          store("SuperimposeY", m_superimposeY = cmd->audioMask);
        }
        return cmd->value;
      }
      case 738:
        // Only command 14 reads this item; 15 and 16 both store the value.
        if (command == 14)
          cmd->value = static_cast<int32_t>(g_devio.defaultAudioBits);
        else
          g_devio.defaultAudioBits = static_cast<uint32_t>(cmd->value);
        cmd->flags |= 0x40u;
        return entry;
      case 739:
        // Read-only: each of the three commands answers the current rate and the value sent is
        // ignored.
        cmd->value = static_cast<int32_t>(g_devio.defaultAudioRate);
        cmd->flags |= 0x40u;
        return entry;
      case 1048:
        if (!set) {
          cmd->flags |= 0x540u;
          cmd->value = static_cast<int32_t>(m_preferredScanType);
          // 768 is 256 + 512, the two values that the set path accepts.
          cmd->start = 768;
        } else {
          uint32_t v = static_cast<uint32_t>(cmd->value);
          // Any other value becomes 0, no preference. It is stored under the key of this board,
          // not under the common DevIO key that item 306 uses.
          m_preferredScanType = (v == 256 || v == 512) ? v : 0;
          kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "PreferredScanType", &m_preferredScanType, 1);
        }
        return entry;
      case 64016:
        if (set) toMonitor(&fwd);
        return entry;
      case 64018: case 65546:
        toMonitor(&fwd);
        return entry;
      case 64254:
        if (!set) {
          cmd->flags |= 0x540u;
          cmd->value = static_cast<int32_t>(m_videoMonitor);
          cmd->end = static_cast<int32_t>(g_devio.reduceVga[0]);
        } else {
          if (cmd->flags & 0x400u) g_devio.reduceVga[0] = static_cast<uint32_t>(cmd->end);
          if (cmd->flags & 0x40u) {
            m_videoMonitor = static_cast<uint32_t>(cmd->value);
            toMonitor(&fwd);
          }
          // Start is taken only when neither the value nor end is flagged: 0x100 stores it, 0x140
          // does not. AddVidMon thins by the larger of the two numbers.
          if ((cmd->flags & 0x540u) == 0x100u) g_devio.reduceVga[1] = static_cast<uint32_t>(cmd->start);
        }
        return entry;
      default:
        if (item >= 402 && item <= 416) return 0;
        // Forwarded for reads and sets alike, but the answer of the monitor is not passed back.
        if (item >= 64255 && item <= 64263) toMonitor(&fwd);
        return entry;
      }
    }
    switch (command) {
    case 1:
      // Forwarded once the board has paused (PauseMonitor).
      break;
    case 0: case 2: case 21: case 4: case 19: case 5:
      toMonitor(&fwd);
      break;
    case 3: case 20:
      // Command 20 reaches the monitor as command 3, while the scope below still gets the block as
      // the caller sent it.
      fwd.command = 3;
      toMonitor(&fwd);
      break;
    default:
      return entry;
    }
    // Also reached by command 1, which is not forwarded above. Commands outside the listed ones
    // have already returned.
    if (m_scope && g_devioMonitorServices.scopeSetMode) g_devioMonitorServices.scopeSetMode(m_scope, cmd);
    return entry;
  } catch (...) {
    MON_CAUGHT("CDevio::SetModeMon");
  }
  return -1;
}

void CDevio::PauseMonitor(const MEDIACMD* given)
{
  AvHandle* monitor = m_videoMonitorHandle;
  // A board of the VGA kind does not forward a pause, nor does one without a monitor.
  if (!given || m_boardKind == DEVIO_KIND_VGA || !monitor || !g_devioMonitorServices.setMode) return;
  try {
    MEDIACMD fwd;
    // A block shorter than the standard one then leaves zeros, not stray bytes, in the rest.
    memset(&fwd, 0, sizeof fwd);
    memcpy(&fwd, given, std::min<size_t>(sizeof(fwd), given->size ? std::min<uint32_t>(given->size, sizeof(fwd)) : sizeof(fwd)));
    // True when neither 0x40 nor 0x80 is set, so the block names no position. The current frame
    // number is filled in and flagged, so the monitor stops on the picture the board shows.
    if ((fwd.flags & 0xFFu) < 0x40u) {
      fwd.value = Frame(nullptr, nullptr, 0);
      fwd.flags |= 0x40u;
    }
    g_devioMonitorServices.setMode(monitor, &fwd);
  } catch (...) {
    MON_CAUGHT("CDevio::PauseMonitor");
  }
}

// ---------------------------------------------------------------------------
// Burn-in passes.

namespace {

const KVDRAW_COLOR kWhiteClear{1.f, 1.f, 1.f, 0.f};
const KVDRAW_COLOR kBlackOpaque{0.f, 0.f, 0.f, 1.f};
const KVDRAW_COLOR kWhite{1.f, 1.f, 1.f, 1.f};
const KVDRAW_COLOR kGrey{0.6f, 0.6f, 0.6f, 0.6f};
const KVDRAW_COLOR kClear{0.f, 0.f, 0.f, 0.f};

// Text of the frame-type line.
std::string frameTypeText(const DFRAME* f)
{
  char buf[96];
  // The mask leaves out 0x40000000, the bit AddVidMon clears, so that bit does not disturb the
  // type. No bit or more than one gives the Unknown text, which prints the whole flag word.
  uint32_t t = f->flags & 0xB0000000u;
  int32_t index = static_cast<int32_t>(codingWord(f, 1));
  switch (t) {
  case 0x10000000u: snprintf(buf, sizeof(buf), "I-Frame %d", index); break;
  case 0x20000000u: snprintf(buf, sizeof(buf), "B-Frame %d", index); break;
  case 0x80000000u: snprintf(buf, sizeof(buf), "P-Frame %d", index); break;
  default: snprintf(buf, sizeof(buf), "Unknown 0x%08X %d", f->flags, index); break;
  }
  std::string s = buf;
  uint32_t c0 = codingWord(f, 0);
  // Only when both bits are set does the second field have a type of its own, read from coding
  // word 2.
  if ((c0 & 0x60000u) == 0x60000u) {
    switch (codingWord(f, 2) & 0xB0000000u) {
    case 0x10000000u: s += ", Field 2: I-Frame"; break;
    case 0x20000000u: s += ", Field 2: B-Frame"; break;
    case 0x80000000u: s += ", Field 2: P-Frame"; break;
    default: s += ", Field 2: Unknown"; break;
    }
  }
  return s;
}

// Writes the lowest count nibbles, highest first: the word 0x1234 gives 1234 for a count of 4 and
// 34 for a count of 2.
std::string nibbles(uint32_t word, int count)
{
  std::string s;
  for (int i = count - 1; i >= 0; --i) s += static_cast<char>('0' + ((word >> (4 * i)) & 0xF));
  return s;
}

void drawMark(KVDrawSurface* s, int32_t x, int32_t y, int32_t w)
{
  XJQRECT r{x, y, x + w, y + 2};
  kvdrawFillRect(s, &r, &kWhite);
}

// Used when the board has no fitting overlay surface: a temporary one is made over the picture for
// this single mark and released again. If it cannot be made, the mark is left out.
void printMark(const KVDRAW_PICTURE& pic, int32_t x, int32_t y, int32_t w)
{
  KVDrawSurface* s = nullptr;
  XJQBITMAPHEADER h{};
  h.width = static_cast<int32_t>(pic.width);
  h.height = static_cast<int32_t>(pic.height);
  h.bitCount = 32;
  h.compression = pic.fourcc;
  if (GetDraw(&h, nullptr, &s) != 0) return;
  if (kvdrawBind(s, pic.data, pic.bytes, pic.width, pic.height, pic.bytesPerLine) == 0) drawMark(s, x, y, w);
  ReleaseDraw(s);
}

} // namespace

namespace {

// Pixel layouts the drawing layer can write (0: none): the same number means
// the same bytes, whatever the code's name.
int layoutOf(uint32_t fourcc, uint32_t bitCount)
{
  // The plain BGRA code covers several depths and counts only with 32 bits, while the other codes
  // fix their depth themselves. superimposePicture draws through a surface only if both numbers
  // are equal.
  switch (fourcc) {
  case KVDRAW_FMT_BGRA: return bitCount == 32 ? 1 : 0;
  case KVDRAW_FMT_BGRA_CODE: return 1;
  case KVDRAW_FMT_YUV2:
  case KVDRAW_FMT_UYVY: return 2;
  case KVDRAW_FMT_V210: return 3;
  default: return 0;
  }
}

// A 32-bit RGB picture of positive height holds its bottom row first; the
// drawing layer writes top row first. While a pass draws, such a picture is
// turned over in place (and back after), so its texts read upright and their
// lines run down the picture as shown.
class TopRowFirst {
public:
  // Turning over twice restores the picture, so the constructor does it once and the destructor
  // again. The picture buffer must outlive the object.
  TopRowFirst(const KVDRAW_PICTURE& pic, bool bottomUp) : m_pic(pic), m_on(bottomUp && pictureFits(pic)) { flip(); }
  ~TopRowFirst() { flip(); }
  TopRowFirst(const TopRowFirst&) = delete;
  TopRowFirst& operator=(const TopRowFirst&) = delete;

private:
  static bool pictureFits(const KVDRAW_PICTURE& p)
  {
    // A picture whose stated size exceeds its buffer is not turned over at all, so flip needs no
    // checks of its own. The 64-bit products keep a large width or height from wrapping.
    return p.data && p.height > 1 && p.bytesPerLine >= static_cast<uint64_t>(p.width) * 4 &&
           static_cast<uint64_t>(p.bytesPerLine) * p.height <= p.bytes;
  }
  void flip()
  {
    if (!m_on) return;
    // Only the visible bytes of a row are swapped and padding stays where it is. With an odd
    // number of rows the middle one is not touched.
    const size_t row = static_cast<size_t>(m_pic.width) * 4;
    std::vector<uint8_t> keep(row);
    for (uint32_t y = 0, z = m_pic.height - 1; y < z; ++y, --z) {
      uint8_t* a = m_pic.data + static_cast<size_t>(m_pic.bytesPerLine) * y;
      uint8_t* c = m_pic.data + static_cast<size_t>(m_pic.bytesPerLine) * z;
      memcpy(keep.data(), a, row);
      memcpy(a, c, row);
      memcpy(c, keep.data(), row);
    }
  }
  KVDRAW_PICTURE m_pic;
  bool m_on;
};

// Pictures of the board that hold their bottom row first: uncompressed
// 32-bit RGB whose drawing format has a positive height. Y'CbCr layouts are
// always top row first, whatever the sign.
bool bottomRowFirst(const CDevio* b, int layout) { return layout == 1 && b->m_frameFormat.header.height > 0; }

// One superimpose pass over the picture at byte offset base.
void superimposePicture(CDevio* b, DFRAME* frame, size_t base)
{
  const uint32_t W = static_cast<uint32_t>(b->m_vid.bmi.width), H = absHeight(b->m_vid.bmi.height);
  uint32_t pitch = b->m_vid.bytesPerLine, fourcc = b->m_vid.bmi.compression, bitCount = b->m_vid.bmi.bitCount;
  // Keeps capacity - base below from wrapping round to a huge buffer size.
  if (base >= frame->capacity) return;
  const bool stereo = isStereoLayout(fourcc);
  if (stereo) {
    // Texts go on the picture shown, never into the raw two-eye layout.
    if (!(frame->positionFlags & kPosStereoComposed) || base) return;
    fourcc = KVDRAW_FMT_BGRA;
    bitCount = 32;
    pitch = W * 4;
    // The composed picture uses its own pitch of four bytes a pixel, so its size has to be checked
    // again against the buffer.
    if (static_cast<uint64_t>(pitch) * H > frame->capacity) return;
  }
  const int layout = layoutOf(fourcc, bitCount);
  if (!layout) return; // no text drawing in this layout
  KVDRAW_PICTURE pic = picture(frame->data + base, frame->capacity - base, fourcc, W, H, pitch);
  uint32_t fn = static_cast<uint32_t>(frame->frameNumber), ltc = frame->tc1, vitc = frame->tc2;
  // The surface is made for the preview frames' format; pictures of another
  // layout are printed into directly instead of through it.
  KVDrawSurface* s = b->m_overlayDraw;
  if (s && layoutOf(kvdrawFormat(s), 32) != layout) s = nullptr;
  KVDRAW_COLOR oldFg{}, oldBg{};
  if (s) {
    kvdrawLock(s, -1);
    // A prepared frame gets no texts here. The test is made after taking the surface lock, so this
    // way out has to release it.
    if (frame->positionFlags & kPosPrepared) {
      kvdrawUnlock(s);
      return;
    }
    kvdrawGetColors(s, &oldFg, &oldBg);
    if (kvdrawBind(s, pic.data, pic.bytes, W, H, pitch) != 0) {
      kvdrawUnlock(s);
      return;
    }
    kvdrawSetColors(s, &kWhiteClear, &kBlackOpaque);
  }
  // Created after the last early return and alive to the end of the function, so the picture is
  // turned back after the last draw. A composed stereo picture is already top-down and is left as
  // it is.
  const TopRowFirst upright(pic, !stereo && bottomRowFirst(b, layout));
  if (halvedTimecodes(b)) {
    fn /= 2;
    ltc /= 2;
    vitc /= 2;
  }
  if (b->m_superimpose) {
    // On narrow formats the larger font is given up for good: the board members change, not just
    // this pass. The text measures must be read again, since the positions below are computed from
    // them.
    if (b->m_superimposeFont > 1 && b->m_frameFormat.header.width < 960) {
      b->m_superimposeFont = 1;
      b->m_textWidth = vidPrintGetWidth(1);
      b->m_textHeight = vidPrintGetHeight(1);
    }
    const int32_t w = static_cast<int32_t>(b->m_textWidth), h = static_cast<int32_t>(b->m_textHeight);
    const uint32_t font = b->m_superimposeFont;
    const int32_t iW = static_cast<int32_t>(W), iH = static_cast<int32_t>(H);
    auto print = [&](int32_t x, int32_t y, const std::string& t) {
      if (s) {
        XJQRECT r{x, y, iW, y + h};
        kvdrawDrawText(s, t.c_str(), static_cast<int32_t>(t.size()), &r, 0x2400u);
      } else {
        vidPrint(&pic, x, y, t.c_str(), font);
      }
    };
    if (b->m_superimposeType == 1 || b->m_superimposeType == 2) {
      const std::string v = tcText(vitc, b->tcType()), l = tcText(ltc, b->tcType());
      print(5 * w, h, v);
      print(5 * w, iH - 2 * h, l);
      for (int32_t y : {h, iH - 2 * h}) {
        // Marks stand half a character after the timecode. With 11 characters of width 16 that is
        // 80 + 176 + 8 = 264.
        int32_t x = 5 * w + static_cast<int32_t>(v.size()) * w + w / 2;
        if (s) {
          drawMark(s, x, y + h / 3, w);
          drawMark(s, x, y + 2 * h / 3, w);
        } else {
          printMark(pic, x, y + h / 3, w);
          printMark(pic, x, y + 2 * h / 3, w);
        }
      }
      const char* t77 = xjqInfoText(&b->m_info, 77);
      // At most 64 bytes are read, so a text without terminator does no harm, and shorter ones are
      // padded to 16 so that the digits after it keep their column.
      std::string top = t77 ? std::string(t77, strnlen(t77, 64)) : std::string(16, ' ');
      if (top.size() < 16) top.resize(16, ' ');
      top += nibbles(frame->auxSize, 8);
      const char* t76 = xjqInfoText(&b->m_info, 76);
      std::string bottom = ".";
      if (t76) {
        std::string t(t76, strnlen(t76, 6));
        // Padding to six characters makes both substr calls below valid. AB1234 becomes .AB.1234
        // followed by a space.
        t.resize(6, ' ');
        bottom += t.substr(0, 2) + "." + t.substr(2, 4) + " ";
      } else {
        bottom += "NO. XML ";
      }
      // The low 32 bits of the aux field are printed as digits and not followed as a pointer:
      // 0x123456 gives 1234+56 A.
      uint32_t anc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame->aux));
      bottom += nibbles(anc >> 8, 4) + "+" + nibbles(anc, 2) + " A";
      if (s) {
        XJQRECT rt{0, h, iW - 5 * w, 2 * h};
        kvdrawDrawText(s, top.c_str(), static_cast<int32_t>(top.size()), &rt, 0x402u);
        XJQRECT rb{0, iH - 2 * h, iW - 5 * w, iH - h};
        kvdrawDrawText(s, bottom.c_str(), static_cast<int32_t>(bottom.size()), &rb, 0x2402u);
      } else {
        vidPrint(&pic, iW - h * static_cast<int32_t>(top.size() + 2), h, top.c_str(), font);
        vidPrint(&pic, iW - h * static_cast<int32_t>(bottom.size() + 2), iH - 2 * h, bottom.c_str(), font);
      }
    } else {
      // The lines, each with the row it takes below the first (the drawing
      // surface sets lines one text height apart, the built-in print a little
      // more) and, on the built-in print, a text that follows on its row.
      struct Row {
        std::string text, beside;
        int32_t offset;
      };
      std::vector<Row> rows;
      // A running frame count of the system clock, 0 when the board has no frame period.
      uint32_t clock = b->m_framePeriodMs > 0 ? static_cast<uint32_t>(kvOSGetMs() / b->m_framePeriodMs) : 0;
      rows.push_back({tcText(fn, b->tcType()) + " " + ubText(clock) + " ABS  ", {}, 0});
      rows.push_back({tcText(b->m_testClip ? fn : ltc, b->tcType()) + " " + ubText(frame->ub1) + " LTC ", {}, s ? h : h + 4});
      rows.push_back(
          {tcText(b->m_testClip ? fn : vitc, b->tcType()) + " " + ubText(frame->ub2) + " VITC", {}, s ? 2 * h : 2 * h + 8});
      if (frame->refSize) {
        // Brings both units to 90 kHz ticks: 45 kHz ticks are doubled and milliseconds multiplied
        // by 90.
        uint64_t pts = (frame->flags & DFRAME_F_PTS45K) ? uint64_t(frame->refSize) * 2 : uint64_t(frame->refSize) * 90;
        char buf[96];
        snprintf(buf, sizeof(buf), "%llu PTS", static_cast<unsigned long long>(pts));
        std::string t = buf;
        // Shows the step from the last printed time stamp. That value is shared by the whole
        // process, and 0 means there is none yet.
        if (g_devio.lastSuperimposePts) {
          snprintf(buf, sizeof(buf), " <%lld>", static_cast<long long>(pts) - static_cast<long long>(g_devio.lastSuperimposePts));
          t += buf;
        }
        uint32_t scale = b->m_vid.scale ? b->m_vid.scale : 1;
        // The division by 90000 comes first, so only whole seconds count: 225000 ticks at
        // 30000/1001 give 2 * 30000 / 1001 = 59 frames.
        uint32_t ptsFrames = static_cast<uint32_t>(pts / 90000 * b->m_vid.rate / scale);
        std::string tc = tcText(ptsFrames, b->tcType()) + " PTS TC";
        if (s) {
          rows.push_back({t, {}, 3 * h});
          rows.push_back({tc, {}, 4 * h});
        } else {
          rows.push_back({t, tc, 4 * h + 16}); // the PTS timecode follows the PTS on its row
        }
        g_devio.lastSuperimposePts = static_cast<int64_t>(pts);
      }
      // Through the surface this line follows directly on the rows present, at 3 * h without a
      // time stamp and 5 * h with one. The built-in print keeps it at one fixed place.
      rows.push_back({frameTypeText(frame), {}, s ? static_cast<int32_t>(rows.size()) * h : 5 * h + 16});
      // The stored place (X, Y) is for full-size pictures. Where the first
      // line would not fit whole in a smaller one, the block is moved up or
      // left just enough to hold it whole.
      int32_t blockW = 0;
      for (const Row& r : rows) {
        const size_t chars = r.text.size() + (r.beside.empty() ? 0 : 1 + r.beside.size());
        blockW = std::max(blockW, static_cast<int32_t>(chars) * w);
      }
      // The rows are in order of their offset, so the last one gives the height of the block.
      const int32_t blockH = rows.back().offset + h;
      const int32_t firstW = static_cast<int32_t>(rows.front().text.size()) * w;
      int32_t X = static_cast<int32_t>(b->m_superimposeX), Y = static_cast<int32_t>(b->m_superimposeY);
      // Only the first line decides whether the stored place is usable, but the whole block
      // decides the new one. With a picture 720 wide and a block of 600, a stored X of 1400
      // becomes 120. A block wider than the picture starts at 0.
      if (X < 0 || X + firstW > iW) X = std::max(0, iW - blockW);
      if (Y < 0 || Y + h > iH) Y = std::max(0, iH - blockH);
      for (const Row& r : rows) {
        print(X, Y + r.offset, r.text);
        if (!r.beside.empty()) print(X + static_cast<int32_t>(r.text.size() + 1) * w, Y + r.offset, r.beside);
      }
      if (s) {
        uint32_t pf = frame->positionFlags;
        // Without bit 0x40 both marks are drawn. With it, the first mark needs bit 0x10000000 and
        // the second needs 0x20000000.
        bool field1Only = (pf & 0x40u) && !(pf & 0x10000000u);
        bool field2Only = (pf & 0x40u) && !(pf & 0x20000000u);
        if (!field1Only) drawMark(s, X, Y + h - 2, w);
        if (!field2Only) drawMark(s, X + 2 * w, Y + h - 2, w);
      }
    }
  }
  if (s) {
    kvdrawSetColors(s, &oldFg, &oldBg);
    // Unbinding leaves the surface without a pointer into this frame, which may be freed as soon
    // as the pass is over. It must come before the unlock, or another thread could lose its own
    // binding.
    kvdrawBind(s, nullptr, 0, 0, 0, 0);
    kvdrawUnlock(s);
  }
}

} // namespace

int32_t CDevio::DoSuperimpose(DFRAME* frame)
{
  if (!frame) return -1;
  try {
    if (!frame->data) return 0;
    // Item 306 changes the superimpose settings under the same lock, so the type and position do
    // not change in the middle of a frame.
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    const size_t pictureBytes = static_cast<size_t>(absHeight(m_vid.bmi.height)) * m_vid.bytesPerLine;
    superimposePicture(this, frame, 0);
    // A second picture after the first (a stereo frame is one picture once composed).
    if (pictureBytes && frame->length >= 2 * pictureBytes && !isStereoLayout(m_vid.bmi.compression))
      superimposePicture(this, frame, pictureBytes);
  } catch (...) {
    MON_CAUGHT("CDevio::DoSuperimpose");
  }
  return 0;
}

int32_t CDevio::DoS2(DFRAME* frame, bool clearFirst)
{
  if (!frame || !frame->data) return 0;
  bool locked = false;
  std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
  try {
    const uint32_t d = halvedTimecodes(this) ? 2 : 1;
    // Runs before m_markDraw is read, so the pass uses the surface as it stands after the settings
    // were loaded.
    LoadMarkSettings(this, nullptr);
    KVDrawSurface* s = m_markDraw;
    if (!s) return 0;
    const uint32_t W = static_cast<uint32_t>(m_vid.bmi.width), H = absHeight(m_vid.bmi.height);
    const uint32_t pitch = m_vid.bytesPerLine;
    const size_t pictureBytes = static_cast<size_t>(H) * pitch;
    const int32_t iW = static_cast<int32_t>(W), iH = static_cast<int32_t>(H);
    // A frame that holds two pictures one after the other gets the same texts in both.
    const int pictures = (pictureBytes && frame->length >= 2 * pictureBytes) ? 2 : 1;
    for (int p = 0; p < pictures; ++p) {
      size_t base = p * pictureBytes;
      if (base >= frame->capacity) break;
      uint8_t* data = frame->data + base;
      const size_t bytes = frame->capacity - base;
      const bool entries = m_overlayTexts && d_ListCount(m_overlayTexts) > 0;
      if (kvdrawBind(s, data, bytes, W, H, pitch) != 0) continue;
      // Lives for one turn of the loop, so each picture is turned back before the next one starts.
      const TopRowFirst upright(picture(data, bytes, m_vid.bmi.compression, W, H, pitch),
                                bottomRowFirst(this, layoutOf(m_vid.bmi.compression, m_vid.bmi.bitCount)));
      if (entries) {
        if (clearFirst) {
          kvdrawSetColors(s, &kClear, &kClear);
          kvdrawErase(s);
        }
        d_ListLock(m_overlayTexts);
        // Tells the handler at the end that the list is still locked, so an exception from drawing
        // does not leave it locked for others.
        locked = true;
        for (void* e = d_ListHead(m_overlayTexts); e; e = d_ListNext(m_overlayTexts, e)) {
          const DevioOverlayText* t = static_cast<const DevioOverlayText*>(e);
          const uint32_t fn = static_cast<uint32_t>(frame->frameNumber);
          std::string text;
          // The id of an entry serves as its line height here. Free texts replace the bottom edge
          // by that of the picture, so they can take several lines.
          XJQRECT r{t->x, t->y, iW, t->y + t->id};
          uint32_t flags = 0x2400u;
          if (t->kind == DEVIO_OVERLAY_TEXT) {
            if (!t->text) continue;
            // These colours stay set for the entries that follow in the list.
            kvdrawSetColors(s, &kWhite, &kGrey);
            text.assign(t->text, strnlen(t->text, 1024));
            r.bottom = iH;
            flags = 0;
          } else if (t->kind == DEVIO_OVERLAY_TIMECODE) {
            text = tcText((t->value ? frame->tc2 : fn) / d, tcType());
          } else if (t->kind == DEVIO_OVERLAY_REMAINING) {
            // The subtraction is unsigned and then read as signed, so a frame past the end gives a
            // negative rest. With the end at 100, frame 40 and halved counts, 30 remain.
            int32_t left = static_cast<int32_t>(static_cast<uint32_t>(t->value) - fn) / static_cast<int32_t>(d);
            text = "Remain: " + tcText(static_cast<uint32_t>(left), tcType());
          } else {
            continue;
          }
          kvdrawDrawText(s, text.c_str(), static_cast<int32_t>(text.size()), &r, flags);
        }
        d_ListUnLock(m_overlayTexts);
        locked = false;
      } else if (clearFirst) {
        // This layout is blanked in memory by its own pattern, and the length is limited to the
        // buffer.
        if (m_vid.bmi.compression == kFourccYuv2)
          fillPattern(data, std::min<size_t>(static_cast<size_t>(W) * H * 2, bytes), kYuvBlank);
        else {
          kvdrawSetColors(s, &kClear, &kClear);
          kvdrawErase(s);
        }
      }
      kvdrawBind(s, nullptr, 0, 0, 0, 0);
    }
  } catch (...) {
    MON_CAUGHT("CDevio::DoS2");
    if (locked) d_ListUnLock(m_overlayTexts);
  }
  return 0;
}

// The text of an entry is a separate block and must be freed before the entry that points to it.
void CDevio::ClearOverlayTexts()
{
  if (!m_overlayTexts) return;
  while (void* e = d_ListRemoveHead(m_overlayTexts)) {
    DevioOverlayText* t = static_cast<DevioOverlayText*>(e);
    KVFree(t->text);
    KVFree(t);
  }
}

void CDevio::DrawLogo(KVDrawSurface* surface, uint32_t x, uint32_t y, uint32_t fade)
{
  ErrOut("Drawing corvane logo %d %s\n", __LINE__, "deviomonitor");
  if (!surface) return;
  kvdrawSetColors(surface, &kClear, &kClear);
  kvdrawErase(surface);
  const bool large = absHeight(m_vid.bmi.height) > 625;
  // The side of the logo square, negated: 127 for the large table and 63 for the small one.
  const int64_t c = large ? -127 : -63;
  uint32_t count = 0;
  const DevioLogoPixel* table = DevioLogoTable(large, &count);
  // x and y are distances from the right and bottom edges. A surface 1920 wide with x = 40 puts
  // the large logo at 1920 - 127 - 40 = 1753. The signed 64-bit sum can go below zero on a small
  // surface and is then held at 0.
  const int64_t col = std::max<int64_t>(0, int64_t(kvdrawWidth(surface)) + c - x);
  const int64_t row = std::max<int64_t>(0, int64_t(kvdrawHeight(surface)) + c - y);
  for (uint32_t i = 0; i < count; ++i) {
    const DevioLogoPixel& p = table[i];
    int32_t px = static_cast<int32_t>(col + p.dx), py = static_cast<int32_t>(row + p.dy);
    KVDRAW_COLOR under{};
    // Logo pixels whose place cannot be read from the surface are skipped, which also covers parts
    // that fall outside it.
    if (kvdrawGetPixel(surface, px, py, &under) != 0) continue;
    float w = p.a / 255.f;
    // Fade is a percentage taken off the opacity and not a factor: at 50 a solid pixel keeps 0.5
    // and a rim pixel almost nothing. From 100 on the logo is invisible.
    if (fade) w = std::max(0.f, w - fade / 100.f);
    KVDRAW_COLOR out{w * p.r / 255.f + (1 - w) * under.r, w * p.g / 255.f + (1 - w) * under.g,
                     w * p.b / 255.f + (1 - w) * under.b, 1.f};
    kvdrawSetPixel(surface, px, py, &out);
  }
}

namespace {

int32_t drawGetKvdraw(DevioBitmapInfo* format, void* data, KVDrawSurface** surface)
{
  return GetDraw(&format->header, data, surface);
}

// The drawing library is linked in: offer it to the base class unless a
// caller (a test) has put its own in place first.
struct DrawingRegistration {
  // Runs while the module is being initialised and fills only empty entries, each on its own, so a
  // service that is already registered is kept.
  DrawingRegistration()
  {
    if (!g_devioServices.drawGet) g_devioServices.drawGet = drawGetKvdraw;
    if (!g_devioServices.drawRelease) g_devioServices.drawRelease = ReleaseDraw;
  }
} g_drawingRegistration;

} // namespace
