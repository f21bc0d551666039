/*
 * Lets the preview engine draw scopes into a memory canvas and shows copies of it in a widget.
 * QKVDrawView starts RenderThread, whose attachCanvas hands the canvas to the engine; run then
 * copies changed canvases into QImages and signals them to updateScope, which stores them for
 * paintEvent. m_mutex guards the canvas fields, m_busy makes the loop idle while the canvas or a
 * slot changes, and m_paintMutex guards the shown image. A resize stops the thread, lays out the
 * tiles and starts again, and a run number tells late pictures from current ones.
 */
#include "kv_ctrl_base/kvdrawview/qkvdrawview.h"

#include <string.h>

#include <new>

#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvdrawqt.h"
#include "kvpreview.h"
#include "kvutil.h"

namespace {

// Pictures above this many bytes are refused rather than allocated.
constexpr size_t kMaxCanvasBytes = size_t(256) << 20;
// Item 64012 lines per request at most, and the bytes of each.
constexpr int kMaxDataLines = 64;
// At the 64-line limit a request carries 512 KiB of data.
constexpr size_t kDataLineBytes = 8192;

// The quad position of -1 means no tile has been assigned yet. The view's slots start with pan
// 0.5, the thread's keep the pan that ScopeSlot itself sets.
ScopeSlot initialSlot(int intensity, bool withPan)
{
  ScopeSlot s;
  s.type = 2;
  s.flags &= ~0x80000000u;
  s.intensity = intensity;
  s.quality = 60;
  s.gratBrightness = 50;
  s.mag = 1.0;
  if (withPan) s.panX = s.panY = 0.5;
  s.left = 0;
  s.top = 0;
  s.width = 200;
  s.height = 200;
  s.quadX = -1;
  s.quadY = -1;
  s.changed = 0;
  return s;
}

// The sides are checked first and the product is taken in size_t. The 256 MiB limit also lets the
// byte count fit the int that makeBuffer returns.
bool sizeOk(QSize size)
{
  if (size.width() < 1 || size.height() < 1 || size.width() > RenderThread::kMaxSide ||
      size.height() > RenderThread::kMaxSide)
    return false;
  return size_t(size.width()) * size_t(size.height()) * 4 <= kMaxCanvasBytes;
}

int32_t truncatedThousandths(double v)
{
  const double t = v * 1000.0;
  // Converting a double outside the int32 range is undefined in C++. The negated test also catches
  // NaN, for which both comparisons are false.
  if (!(t > -2147483648.0 && t < 2147483647.0)) return 0; // NaN or out of range
  return int32_t(t);
}

} // namespace

// ---------------------------------------------------------------------------
RenderThread::RenderThread(QObject* parent) : QThread(parent)
{
  for (ScopeSlot& s : m_scopes) s = initialSlot(m_defaultIntensity, false);
}

// Joins the thread and gives the canvas back before the members they use are destroyed.
RenderThread::~RenderThread() { requestStop(); }

// An index out of range gets a shared default slot, so the returned reference stays valid.
const ScopeSlot& RenderThread::scopeSlot(int i) const
{
  static const ScopeSlot none = initialSlot(100, false);
  return (i >= 0 && i < kSlots) ? m_scopes[i] : none;
}

// The stored height may carry a minus sign, which is removed here. Without a draw handle the size
// is invalid.
QSize RenderThread::canvasSize() const
{
  QMutexLocker l(&m_mutex);
  if (!m_drawHandle.load()) return QSize();
  return QSize(m_canvasWidth, m_canvasHeight < 0 ? -m_canvasHeight : m_canvasHeight);
}

int RenderThread::bufferSize() const
{
  QMutexLocker l(&m_mutex);
  return m_bufferBytes;
}

// Unlike bufferSize, this keeps its value after dropCanvas, which clears only m_bufferBytes.
int RenderThread::canvasByteCount() const
{
  QMutexLocker l(&m_mutex);
  return m_canvasBytes;
}

// Zeroed 32-bit pixels. When memory runs out it returns false and leaves *bytes alone.
bool RenderThread::makeBuffer(QSize size, std::unique_ptr<uint8_t[]>* buffer, int* bytes)
{
  const size_t n = size_t(size.width()) * size_t(size.height()) * 4;
  buffer->reset(new (std::nothrow) uint8_t[n]);
  if (!*buffer) return false;
  memset(buffer->get(), 0, n);
  *bytes = int(n);
  return true;
}

// Creates the canvas if there is none, points the engine at it and starts the thread if needed.
// Returns the buffer size in bytes, 0 for a refused size. If no canvas can be made the thread
// still starts, and reports noSignal.
int RenderThread::attachCanvas(QSize size)
{
  if (!sizeOk(size)) {
    ErrOut("kvdrawview: canvas size %dx%d refused\n", size.width(), size.height());
    return 0;
  }
  m_busy = true;
  m_lastSize = size;
  void* handle = m_drawHandle.load();
  // An existing handle keeps its buffer and size here, so a new size needs resizeCanvas, which
  // swaps the buffer before it calls this.
  if (!handle) {
    std::unique_ptr<uint8_t[]> buffer;
    int bytes = 0;
    if (makeBuffer(size, &buffer, &bytes)) {
      handle = qtGetDraw(1, size.width(), size.height(), size.width() * 4, buffer.get());
      if (handle) {
        QMutexLocker l(&m_mutex);
        m_canvasWidth = size.width();
        m_canvasHeight = -size.height();
        m_bitsPerPixel = 32;
        m_canvasBytes = bytes;
        m_bufferBytes = bytes;
        m_canvasBuffer = std::move(buffer);
        // Published last, after the buffer and its dimensions are in place, because run reads the
        // handle without taking the mutex.
        m_drawHandle = handle;
      }
    }
    if (!handle) ErrOut("kvdrawview: no canvas of %dx%d\n", size.width(), size.height());
  }
  if (handle) {
    {
      QMutexLocker l(&m_mutex);
      const int h = m_canvasHeight < 0 ? -m_canvasHeight : m_canvasHeight;
      qtKVPixelLock(handle, -1);
      qtKVPixelSetCanvas(handle, m_canvasBuffer.get(), h, m_canvasWidth, m_canvasWidth * 4);
      qtKVPixelUnlock(handle);
    }
    MEDIACMD c;
    initMediaCmd(&c, MCMD_SET_ITEM);
    c.item = 64006;
    // The pointer travels in two 32-bit fields: 0x12345678000 is sent as value 0x45678000 and
    // speed 0x123.
    const uint64_t p = uint64_t(uintptr_t(handle));
    c.value = int32_t(uint32_t(p));
    c.speed = int32_t(uint32_t(p >> 32));
    c.start = 1; // scope engine on
    c.end = 0;
    c.flags |= 0x10550;
    mcmdSetMode(nullptr, &c);
  }
  if (!isRunning()) {
    // Set before the start: a stop issued before run begins is kept.
    m_stopRequested = false;
    // Counted before the start, so that run picks up the new number and updateScope can discard
    // pictures of the previous run.
    m_run.fetch_add(1);
    start(QThread::LowPriority);
  }
  m_busy = false;
  return bufferSize();
}

// Tells the engine to let go of the canvas. m_busy is left set, even for a null handle, and the
// caller clears it once the canvas is settled.
void RenderThread::detachCanvas(void* handle)
{
  m_busy = true;
  if (!handle) return;
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = 64006;
  c.value = 0;
  c.speed = 0;
  c.start = 0; // scope engine off
  c.end = 0;
  c.flags |= 0x10550;
  mcmdSetMode(nullptr, &c);
}

// The order matters: the engine is told first, then the pixels are taken from the handle under the
// lock, and the handle is released last.
void RenderThread::dropCanvas()
{
  void* handle = m_drawHandle.load();
  if (!handle) return;
  detachCanvas(handle);
  // Declared outside the locked block, so the pixels are freed on return, after the handle that
  // used them.
  std::unique_ptr<uint8_t[]> buffer;
  {
    QMutexLocker l(&m_mutex);
    // A draw the engine began before it let go finds no pixels.
    qtKVPixelLock(handle, -1);
    qtKVPixelSetCanvas(handle, nullptr, 0, 0, 0);
    qtKVPixelUnlock(handle);
    m_drawHandle = nullptr;
    buffer = std::move(m_canvasBuffer);
    m_bufferBytes = 0;
    if (m_canvasHeight < 0) m_canvasHeight = -m_canvasHeight;
  }
  qtReleaseDraw(handle);
}

// Must be called from another thread, since it waits for run to end. The canvas is dropped only
// after that wait, when the loop can no longer be copying from it.
void RenderThread::requestStop()
{
  m_busy = true;
  {
    QMutexLocker l(&m_mutex);
    m_stopRequested = true;
  }
  {
    QMutexLocker w(&m_wakeLock);
    m_wake.wakeAll();
  }
  // Returns at once for a thread never started; the loop itself never
  // calls the engine, so the wait cannot meet an engine swap.
  wait();
  dropCanvas();
  m_busy = false;
}

// For a running thread requestStop already drops the canvas; otherwise there is nothing to join.
void RenderThread::releaseCanvas()
{
  if (isRunning()) {
    requestStop();
    return;
  }
  dropCanvas();
  m_busy = false;
}

void RenderThread::idle(int ms)
{
  QMutexLocker w(&m_wakeLock);
  // Checked under m_wakeLock. requestStop sets the flag before it takes this lock to wake, so a
  // stop cannot slip in between the check and the wait.
  if (m_stopRequested.load()) return;
  m_wake.wait(&m_wakeLock, ulong(ms));
}

void RenderThread::run()
{
  // Taken once, so every picture of this run carries the same number.
  const quint64 run = m_run.load();
  // Limits noSignal to one emission per stretch without a usable canvas; a usable one resets it.
  bool noSignalSent = false;
  while (!m_stopRequested.load()) {
    void* handle = m_drawHandle.load();
    if (m_busy.load() || !handle) {
      if (!noSignalSent) {
        emit noSignal();
        noSignalSent = true;
      }
      idle(125);
      continue;
    }
    noSignalSent = false;
    qtKVPixelWaitForChangeEvent(handle, 85);
    // A stop may have come during the wait, and requestStop is then waiting for this loop.
    if (m_stopRequested.load()) break;
    if (!qtKVPixelLastChange(handle, -1)) continue;
    QImage picture;
    {
      QMutexLocker l(&m_mutex);
      const int w = m_canvasWidth, h = m_canvasHeight < 0 ? -m_canvasHeight : m_canvasHeight;
      // Copies only if buffer and dimensions agree: 200 by 200 needs 160000 bytes.
      if (!m_canvasBuffer || m_bufferBytes != w * h * 4) continue;
      // The picture owns its memory, so the receiver can keep it after the canvas is redrawn or
      // freed.
      picture = QImage(w, h, QImage::Format_RGB32);
      if (picture.isNull()) continue;
      qtKVPixelLock(handle, -1);
      const uint8_t* src = m_canvasBuffer.get();
      for (int y = 0; y < h; ++y) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(picture.scanLine(y));
        memcpy(dst, src + size_t(y) * size_t(w) * 4, size_t(w) * 4);
        // The canvas starts transparent; the picture is opaque.
        for (int x = 0; x < w; ++x) dst[x] |= 0xFF000000u;
      }
      qtKVPixelUnlock(handle);
    }
    m_sent.fetch_add(1);
    emit renderedImage(picture, run);
  }
}

// Only notes the size; the buffer itself is exchanged in resizeCanvas.
void RenderThread::onResize(QSize size)
{
  if (size == m_lastSize) return;
  m_pendingSize = size;
  m_resizePending = true;
}

// Detaches the engine, swaps the pixel buffer under the existing handle, then attaches again
// through attachCanvas. Without a handle the attach creates the canvas at the new size.
int RenderThread::resizeCanvas(QSize size)
{
  if (!sizeOk(size)) {
    ErrOut("kvdrawview: canvas size %dx%d refused\n", size.width(), size.height());
    return 0;
  }
  void* handle = m_drawHandle.load();
  m_busy = true;
  detachCanvas(handle);
  m_lastSize = size;
  if (handle) {
    // old keeps the previous pixels until this block ends, after the handle points elsewhere and
    // the mutex is released.
    std::unique_ptr<uint8_t[]> buffer, old;
    int bytes = 0;
    if (!makeBuffer(size, &buffer, &bytes)) {
      m_busy = false;
      return bufferSize();
    }
    QMutexLocker l(&m_mutex);
    qtKVPixelLock(handle, -1);
    // The new buffer is adopted only on success; otherwise the old one stays in use and the new
    // one is freed.
    if (qtKVPixelSetCanvas(handle, buffer.get(), size.height(), size.width(), size.width() * 4) == 0) {
      m_canvasWidth = size.width();
      m_canvasHeight = size.height();
      m_canvasBytes = bytes;
      m_bufferBytes = bytes;
      old = std::move(m_canvasBuffer);
      m_canvasBuffer = std::move(buffer);
    }
    qtKVPixelUnlock(handle);
  }
  const int bytes = attachCanvas(size);
  setScopeType(m_scopeType);
  {
    QMutexLocker l(&m_mutex);
    if (m_canvasHeight > 0) m_canvasHeight = -m_canvasHeight;
  }
  m_busy = false;
  return bytes;
}

void RenderThread::setScopeType(int) {}

// A slot needs two commands: item 64007 carries type, flags, intensity, magnification and
// rectangle, item 64011 quality, graticule brightness and pan. dataMask names the slot in both.
void RenderThread::sendSlot(int i)
{
  const ScopeSlot& s = m_scopes[i];
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = 64007;
  c.flags |= 0x10570;
  c.dataMask = uint32_t(i);
  c.value = int32_t(s.type);
  c.start = int32_t(s.flags | 0x800000u);
  c.end = s.intensity;
  // Fractions are sent as whole thousandths, so a magnification of 1.0 goes out as 1000.
  c.speed = truncatedThousandths(s.mag);
  // Two 16-bit halves: left 100 and top 50 give 0x00640032. The masks keep the sign bits of a
  // negative top out of the left half.
  c.videoMask = (uint32_t(s.left) & 0xFFFFu) << 16 | (uint32_t(s.top) & 0xFFFFu);
  c.audioMask = (uint32_t(s.width) & 0xFFFFu) << 16 | (uint32_t(s.height) & 0xFFFFu);
  mcmdSetMode(nullptr, &c);
  MEDIACMD a;
  initMediaCmd(&a, MCMD_SET_ITEM);
  a.item = 64011;
  a.flags |= 0x10560;
  a.dataMask = uint32_t(i);
  a.value = s.quality;
  a.start = s.gratBrightness;
  // Pan 0.5 on both axes gives 500 in each half, 0x01F401F4.
  a.end = int32_t((uint32_t(truncatedThousandths(s.panX)) & 0xFFFFu) << 16 |
                  (uint32_t(truncatedThousandths(s.panY)) & 0xFFFFu));
  mcmdSetMode(nullptr, &a);
}

void RenderThread::setScopeSlot(int i, const ScopeSlot& s)
{
  if (i < 0 || i >= kSlots) {
    ErrOut("kvdrawview: scope slot %d refused\n", i);
    return;
  }
  // Stored even without an engine, though nothing is sent then.
  m_scopes[i] = s;
  if (!g_previewEngine) return;
  m_busy = true;
  // The vector scope draws its picture as a whole.
  if (m_scopes[i].type == 2) m_scopes[i].flags |= 0x10000000u;
  sendSlot(i);
  m_busy = false;
}

// Changes only the rectangle, but the whole slot is sent again.
void RenderThread::setScopeRect(int i, const QRect& r)
{
  if (i < 0 || i >= kSlots) return;
  ScopeSlot s = m_scopes[i];
  s.left = r.left();
  s.top = r.top();
  s.width = r.width();
  s.height = r.height();
  setScopeSlot(i, s);
}

int RenderThread::activeArea(int* b, int* c)
{
  MEDIACMD m;
  initMediaCmd(&m, MCMD_GET_ITEM);
  m.item = 64008;
  m.flags |= 0x10000;
  mcmdSetMode(nullptr, &m);
  if (b) *b = m.speed;
  if (c) *c = m.channel;
  return int32_t(m.dataMask);
}

// Reads lines first up to but not including last, and returns the answer's value field, or -1 if
// the range, the buffer or the allocation fails. out needs 8192 bytes a line: 32 lines take
// 262144.
int RenderThread::readScopeData(int value, int first, int last, void* out, size_t outBytes, int* a, int* b)
{
  // Subtracted in 64 bits, so extreme line numbers cannot overflow before the range check.
  const int64_t span = int64_t(last) - int64_t(first);
  if (span <= 0 || span > kMaxDataLines || !out || outBytes < size_t(span) * kDataLineBytes) {
    ErrOut("kvdrawview: scope data of lines %d to %d refused\n", first, last);
    return -1;
  }
  const size_t total = offsetof(MEDIACMD, data) + size_t(span) * kDataLineBytes;
  // At least a whole MEDIACMD is allocated, as the header fields are written through that type.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total > sizeof(MEDIACMD) ? total : sizeof(MEDIACMD)]);
  if (!block) return -1;
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.get());
  initMediaCmd(c, MCMD_GET_ITEM);
  // Cleared over the full length, so lines the engine does not fill reach the caller as zeros.
  memset(c->data, 0, total - offsetof(MEDIACMD, data));
  c->size = uint32_t(total);
  c->item = 64012;
  c->flags |= 0x10000;
  c->value = value;
  c->start = first;
  c->end = last;
  mcmdSetMode(nullptr, c);
  if (a) *a = c->speed;
  if (b) *b = int32_t(c->audioMask);
  memcpy(out, c->data, total - offsetof(MEDIACMD, data));
  return c->value;
}

int RenderThread::sendCommand(MEDIACMD* block) { return block ? mcmdSetMode(nullptr, block) : 0; }

// ---------------------------------------------------------------------------
QKVDrawView::QKVDrawView(QWidget* parent) : QWidget(parent)
{
  for (ScopeSlot& s : m_scopes) s = initialSlot(50, true);
  // Has no parent, so shutdown or the destructor must delete it.
  m_renderThread = new RenderThread(nullptr);
  connectThread();
  connect(this, SIGNAL(postResize(QSize)), m_renderThread, SLOT(onResize(QSize)));
  m_offsetTimer = new QTimer(this);
  m_offsetTimer->setInterval(100);
  connect(m_offsetTimer, SIGNAL(timeout()), this, SLOT(updatePictureOffset()));
  m_offsetTimer->start();
  connect(this, SIGNAL(callUpdate()), this, SLOT(onUpdate()));
}

QKVDrawView::~QKVDrawView()
{
  if (m_offsetTimer) m_offsetTimer->stop();
  delete m_renderThread; // stops and joins a running thread
  m_renderThread = nullptr;
  delete m_stillImage;
}

void QKVDrawView::connectThread()
{
  if (!m_renderThread) return;
  // Emitted on the render thread, so the queued connection moves the call to the widget's thread,
  // where painting state may be touched.
  connect(m_renderThread, &RenderThread::renderedImage, this, &QKVDrawView::updateScope, Qt::QueuedConnection);
  connect(m_renderThread, &RenderThread::noSignal, this, &QKVDrawView::noSignal);
}

void QKVDrawView::disconnectThread()
{
  if (!m_renderThread) return;
  disconnect(m_renderThread, &RenderThread::renderedImage, this, &QKVDrawView::updateScope);
  disconnect(m_renderThread, &RenderThread::noSignal, this, &QKVDrawView::noSignal);
}

// Final, unlike stopRendering: the thread object is deleted, and the other methods then return at
// their null check.
void QKVDrawView::shutdown()
{
  m_isShutDown = true;
  m_offsetTimer->stop();
  if (!m_renderThread) return;
  disconnectThread();
  m_renderThread->requestStop();
  delete m_renderThread;
  m_renderThread = nullptr;
  QMutexLocker l(&m_paintMutex);
  m_image = QImage();
}

// Stops the thread and clears the image but keeps the thread object, so startRendering can run it
// again.
void QKVDrawView::stopRendering()
{
  if (!m_renderThread) return;
  disconnectThread();
  m_renderThread->requestStop();
  QMutexLocker l(&m_paintMutex);
  m_image = QImage();
}

void QKVDrawView::startRendering()
{
  if (!m_renderThread) return;
  // Disconnecting first keeps a repeated start from connecting twice, which would deliver each
  // picture twice.
  disconnectThread();
  connectThread();
  startAtSize(width(), height());
}

void QKVDrawView::startAtSize(int w, int h)
{
  if (!m_renderThread || !g_previewEngine) return;
  m_lastWidth = w;
  m_lastHeight = h;
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = 64000;
  c.flags |= 0x10050;
  c.value = 1;
  static const char kMonitor[] = "CorvanePreview";
  // sizeof includes the terminating zero, so the engine gets a complete C string.
  memcpy(c.data, kMonitor, sizeof kMonitor);
  mcmdSetMode(nullptr, &c);
  m_renderThread->attachCanvas(QSize(w, h));
}

const ScopeSlot& QKVDrawView::scopeSlot(int i) const
{
  static const ScopeSlot none = initialSlot(50, true);
  return (i >= 0 && i < RenderThread::kSlots) ? m_scopes[i] : none;
}

// Writes the chosen rectangle back into the caller's slot. Without placeFromQuad the rectangle the
// caller passed is ignored in favour of the one stored for this index.
void QKVDrawView::setScopeSlot(int index, ScopeSlot* slot, bool placeFromQuad)
{
  if (!m_renderThread || !slot) return;
  if (index < 0 || index >= RenderThread::kSlots) {
    ErrOut("kvdrawview: scope slot %d refused\n", index);
    return;
  }
  QRect r;
  if (placeFromQuad) {
    r = tileRect(slot->quadX, slot->quadY);
  } else {
    const ScopeSlot& own = m_scopes[index];
    r = QRect(own.left, own.top, own.width, own.height);
  }
  slot->left = r.left();
  slot->top = r.top();
  slot->width = r.width();
  slot->height = r.height();
  m_scopes[index] = *slot;
  m_renderThread->setScopeSlot(index, *slot);
}

// Only stores the count; the tiles move at the next layoutScopes.
void QKVDrawView::setQuadCount(int count, bool)
{
  if (count != m_quadCount) m_quadCount = count;
}

void QKVDrawView::layoutScopes()
{
  if (!m_renderThread) return;
  // The three-way layout has three tiles stacked on the left and a large one beside them, so it
  // uses four slots.
  const int n = m_quadCount == 3 ? 4 : m_quadCount;
  for (int i = 0; i < n && i < RenderThread::kSlots; ++i) {
    ScopeSlot& s = m_scopes[i];
    const QRect r = tileRect(s.quadX, s.quadY);
    s.left = r.left();
    s.top = r.top();
    s.width = r.width();
    s.height = r.height();
    m_renderThread->setScopeRect(i, r);
  }
}

// In a 1000 by 600 view, count 4 and quad (1, 0) give a 500 by 300 tile at (500, 0). Divisions
// drop the remainder, so three columns of 333 leave one pixel at the right. For count 3, quadX
// picks the row in the left column when quadY is 0. Other counts give the whole view.
QRect QKVDrawView::tileRect(int quadX, int quadY) const
{
  const int W = width(), H = height();
  switch (m_quadCount) {
  case 2: return QRect(quadX * (W / 2), quadY * H, W / 2, H);
  case 4: return QRect(quadX * (W / 2), quadY * (H / 2), W / 2, H / 2);
  case 6: return QRect(quadX * (W / 3), quadY * (H / 2), W / 3, H / 2);
  case 3:
    if (quadY == 0) return QRect(0, quadX * (H / 3), W / 3, H / 3);
    return QRect(W / 3, 0, 2 * (W / 3), H);
  default: return QRect(0, 0, W, H);
  }
}

void QKVDrawView::setScopeType(int type)
{
  if (!m_renderThread) return;
  m_renderThread->setScopeType(type);
  if (!g_previewEngine) return;
  const int state = KVPreview_CurState(g_previewEngine);
  // In states 0 and 1 the engine is sent to the position it already has.
  if (state == 1 || state == 0) KVPreview_Seek(g_previewEngine, KVPreview_CurPosition(g_previewEngine, nullptr));
}

// paintEvent leaves this rectangle out when it draws a picture; one with zero width or height
// turns the clipping off.
void QKVDrawView::setPictureArea(const QRect& r)
{
  m_pictureArea = r;
  repaint();
}

void QKVDrawView::fitScopeArea(QRect& r)
{
  const bool wide = dpiPadding() > 0;
  const int W = wide ? 1640 : 1540, H = wide ? 708 : 670;
  // Read before the edges move, because setLeft and setTop change the width and height. A 1920 by
  // 1080 area without padding becomes 1540 by 670 at (190, 205).
  const int rw = r.width(), rh = r.height();
  r.setLeft((rw - W) / 2);
  r.setWidth(W);
  r.setTop((rh - H) / 2);
  r.setHeight(H);
}

int QKVDrawView::resizeCanvas()
{
  if (!m_renderThread) return 0;
  if (g_previewEngine) m_renderThread->resizeCanvas(size());
  return m_lastWidth;
}

void QKVDrawView::setDefaultIntensity(int v)
{
  if (m_renderThread) m_renderThread->setDefaultIntensity(v);
}

// The lock covers taking the copy; QImage shares its pixels, so this is cheap.
QImage QKVDrawView::currentImage() const
{
  QMutexLocker l(&m_paintMutex);
  return m_image;
}

// Drops the still image but not m_image, so a scope picture already received stays visible.
void QKVDrawView::noSignal()
{
  delete m_stillImage;
  m_stillImage = nullptr;
  repaint();
}

void QKVDrawView::updateScope(const QImage& picture, quint64 run)
{
  if (!isVisible() || m_isShutDown || m_isResizing || !m_renderThread || m_renderThread->isResizePending()) return;
  // Pictures of an earlier run, or of a stopped one, are late.
  if (run != m_renderThread->currentRun() || m_renderThread->isStopping()) return;
  // A picture made for another canvas size is dropped, since paintEvent does not scale.
  if (picture.isNull() || picture.size() != m_renderThread->canvasSize()) return;
  {
    QMutexLocker l(&m_paintMutex);
    m_image = picture;
  }
  ++m_shown;
  emit callUpdate();
}

// Polled by the 100 ms timer and silent until one of the first two values changes. A zero is
// remembered but not announced. In an 800 wide view a value of 200 is emitted as 600.
void QKVDrawView::updatePictureOffset()
{
  if (!g_previewEngine || !isVisible() || m_isShutDown || !m_renderThread) return;
  int b = 0, c = 0;
  const int a = m_renderThread->activeArea(&b, &c);
  if (a == m_lastAreaA && b == m_lastAreaB) return;
  m_lastAreaA = a;
  m_lastAreaB = b;
  if (a != 0) emit newPictureArea(width() - a, b);
}

void QKVDrawView::onUpdate() { update(); }

void QKVDrawView::paintEvent(QPaintEvent*)
{
  // Paints nothing while the thread is stopping or a resize is pending.
  if (!m_renderThread || m_renderThread->isStopping() || m_renderThread->isResizePending()) return;
  QMutexLocker l(&m_paintMutex);
  QPainter p(this);
  const QRect all = rect();
  const bool clip = m_pictureArea.width() != 0 && m_pictureArea.height() != 0;
  // The still image takes precedence over the scope picture, and black is the fallback for
  // neither.
  if (m_stillImage) {
    if (clip) p.setClipRegion(QRegion(all).subtracted(QRegion(m_pictureArea)), Qt::ReplaceClip);
    p.drawImage(0, 0, *m_stillImage);
  } else if (!m_image.isNull()) {
    if (clip) p.setClipRegion(QRegion(all).subtracted(QRegion(m_pictureArea)), Qt::ReplaceClip);
    if (m_image.size() == size()) p.drawImage(0, 0, m_image);
    else p.fillRect(all, Qt::black);
  } else {
    p.fillRect(all, Qt::black);
  }
}

void QKVDrawView::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  reconfigure();
}

// Stopping drops the old canvas, so the start creates one at the new size. The tiles are laid out
// in between, while no thread is copying. A hidden view is left as it is.
void QKVDrawView::reconfigure()
{
  if (!isVisible() || !m_renderThread) return;
  m_isResizing = true;
  stopRendering();
  // Forgets the last area, so that the next timer tick reports it again for the new width.
  m_lastAreaA = m_lastAreaB = -1;
  layoutScopes();
  startRendering();
  m_isResizing = false;
}

void QKVDrawView::mouseDoubleClickEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !g_previewEngine) return;
  emit toggleFull();
  emit hoverPoint(event);
}

void QKVDrawView::mouseMoveEvent(QMouseEvent* event) { emit hoverPoint(event); }
