// Scope engine: construction with its settings, the six worker threads,
// destruction, and the slot services that the worker and the renderer
// share (scope pictures, the published-picture lists, slot clean-up).
#include "kvqc.h"
#include "wavevector.h"
#include "scopeqr.h"
#include "wavevectorsync.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "deviobase.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvos.h"

// Starts at 1. Constructing an engine stores the configured value over it, so with several engines
// the last one constructed decides for the process.
std::atomic<uint32_t> g_wvAudioMonitor{1};

namespace {

// Goes up in MakeScopePicture once a buffer is allocated and down in FreeScopePicture only when
// the picture has a buffer, so the two stay balanced.
std::atomic<uint32_t> g_planeCount{0};

// Guards the list below. Where a slot's scopeLock is needed too, this one is taken first, as in
// GLGroupEnded; keep that order to avoid a deadlock.
std::mutex g_enginesLock;
std::vector<CWaveVector*>& engines()
{
  // Built on first use, so it exists even when code running during static initialisation asks for
  // it.
  static std::vector<CWaveVector*> v;
  return v;
}

const char kDevioKey[] = "XJQ\\Advanced\\DevIO";
const char kConfigKey[] = "XJQ\\Config";

// Reads a setting; a missing one is written back with its start value.
uint32_t readSetting(const char* key, const char* name, uint32_t start)
{
  uint32_t v = start;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    // The failed read was handed the address of v, so the start value is set again before it is
    // stored.
    v = start;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  }
  return v;
}

// A nonzero answer from DFrameMem counts as failure: it is logged with the caller's text and the
// pointer is dropped without a second try.
void freeFrame(DFRAME** f, const char* message)
{
  if (*f && DFrameMem(DFM_FREE, 0, 0, f) != 0) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO): %s\n", message);
    *f = nullptr;
  }
}

// Runs until the list gives null, so nothing may still be adding frames. The destructor meets this
// by calling it after the workers are joined.
void emptyQueue(d_List* q, const char* message)
{
  while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveHead(q))) freeFrame(&f, message);
}

// Entry and picture are separate allocations: the entry comes from calloc, the picture goes
// through FreeScopePicture so that its surface and the buffer count are handled too.
void freePicturesOf(d_List* list)
{
  while (auto* e = static_cast<PublishedPicture*>(d_ListRemoveTail(list))) {
    CWaveVector::FreeScopePicture(e->picture);
    free(e);
  }
}

} // namespace

uint32_t WvPlaneCount() { return g_planeCount.load(); }

// Answers the full number even when cap is smaller: with three engines and cap 2, two entries are
// filled and 3 is returned. A null out just counts. The lock ends with the call, so the caller
// must know that an engine still lives before using its pointer.
int32_t WvEngines(CWaveVector** out, int32_t cap)
{
  std::lock_guard<std::mutex> g(g_enginesLock);
  const int32_t n = int32_t(engines().size());
  for (int32_t i = 0; i < n && i < cap && out; ++i) out[i] = engines()[size_t(i)];
  return n;
}

bool WvIsPlaneType(uint32_t type)
{
  // The top byte of a type word is not part of the type: 0x01000003 is tested as 3 and is a plane
  // type.
  type &= 0xFFFFFFu;
  return (type >= 2 && type <= 5) || (type >= 22 && type <= 26) || type == 29;
}

bool WvIsAudioType(uint32_t type)
{
  type &= 0xFFFFFFu;
  return type == 12 || type == 19 || type == 20 || type == 21 || type == 31 || (type >= 128 && type <= 133) ||
         type == 0x20000 || type == 0x40000;
}

WvColour WvColourOf(uint32_t word, uint32_t height)
{
  switch (word) {
  case 2: return {WV_BT601, false};
  case 0x40000002: return {WV_BT601, true};
  case 8: case 0x80: return {WV_BT709, false};
  case 0x40000008: return {WV_BT709, true};
  case 0x10: case 0x20: case 0x40: return {WV_BT2020, false};
  case 0x40000010: case 0x40000020: return {WV_BT2020, true};
  // Any word not listed, 0 included, leaves the choice to the height: 576 gives BT.601, 1080
  // BT.709 and 2160 BT.2020.
  default: return {height <= 625 ? WV_BT601 : height < 2160 ? WV_BT709 : WV_BT2020, false};
  }
}

int32_t WvConverterMatrix(WvColour c)
{
  // Narrow codes are odd and the full-range code is one below: BT.709 gives 5 narrow and 4 full.
  const int32_t narrow = c.standard == WV_BT2020 ? 7 : c.standard == WV_BT709 ? 5 : 1;
  return c.full ? narrow - 1 : narrow;
}

uint32_t WvCanvasMatrix(int32_t standard, bool full)
{
  // Here full range is the higher code of each pair, the reverse of the converters' codes. BT.709
  // full is 1001 + 2 + 1 = 1004. A standard outside 0 to 2 is clamped, so the result stays within
  // 1001 to 1006.
  return 1001u + 2u * uint32_t(std::min(std::max(standard, 0), 2)) + (full ? 1u : 0u);
}

int32_t WvMatrixBySize(uint32_t /*width*/, uint32_t height) { return WvConverterMatrix(WvColourOf(0, height)); }

// Brings the engine to an idle state without starting workers; Enable or StartThread does that.
CWaveVector::CWaveVector(CDevio* owner) : m_owner(owner)
{
  memset(&m_video, 0, sizeof(m_video));
  memset(&m_videoIn, 0, sizeof(m_videoIn));
  memset(&m_audio, 0, sizeof(m_audio));
  d_ListInit(&m_videoQ);
  d_ListInit(&m_packetQ);
  d_ListInit(&m_analysisQ);
  d_ListInit(&m_streamEvents);
  for (auto& q : m_audioQ) d_ListInit(&q);
  for (int i = 0; i < WV_SLOTS; ++i) {
    ScopeSlot& s = m_slots[i];
    // Only the plain base part is cleared. ScopeSlot adds atomics, mutexes and condition
    // variables, which must not be overwritten once constructed.
    memset(static_cast<ScopeSlotState*>(&s), 0, sizeof(ScopeSlotState));
    s.textureName = 0xFFFFFFFFu;
  }
  memset(m_grabPath, 0, sizeof(m_grabPath));
  memset(m_grabFormat, 0, sizeof(m_grabFormat));
  memset(m_levels, 0, sizeof(m_levels));
  memset(m_levels2, 0, sizeof(m_levels2));
  m_showFps = readSetting(kDevioKey, "ShowFPS", 0);
  const uint32_t dpx = readSetting(kDevioKey, "VectorScopeDPXMatrix", 0);
  g_wvAudioMonitor = readSetting(kDevioKey, "PlayAudioComputerSpeakers", 1);
  // Just 0 and 0x1000 are accepted; a stored 5, for example, is used as 0x1000. The stored setting
  // itself is left as it is, so the message returns with the next engine.
  if (dpx != 0 && dpx != 0x1000) {
    ErrOut("Invalid Matrix Selected use 0 - defualt or 0x1000 - SRGB");
    m_dpxMatrix = 0x1000;
  } else {
    m_dpxMatrix = dpx;
  }
  m_hsCalibration = readSetting(kConfigKey, "HSScopeCalibration", 0);
  LoadLimits();
  for (int i = 0; i < 16; ++i) m_channelBits[i] = 1u << i;
  // Registration comes last, so WvEngines and GLGroupEnded cannot reach an engine whose lists and
  // slots are not set up yet.
  std::lock_guard<std::mutex> g(g_enginesLock);
  engines().push_back(this);
}

CWaveVector::~CWaveVector()
{
  {
    // Leaving the list first keeps GLGroupEnded from finding this engine during the teardown. The
    // block releases the lock before the workers are joined.
    std::lock_guard<std::mutex> g(g_enginesLock);
    auto& v = engines();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // The workers go first: they take from the queues emptied below.
  StopThread();
  kvqcThreadedClose(m_qualityThreads);
  m_qualityThreads = nullptr;
  free(m_quality);
  m_quality = nullptr;
  quirc_destroy(m_code.decoder);
  m_code.decoder = nullptr;
  delete m_sync;
  m_sync = nullptr;
  emptyQueue(&m_videoQ, "Failed Free DF deconstruct CWaveVector");
  d_ListClose(&m_videoQ);
  emptyQueue(&m_packetQ, "Failed Free DF RTP deconstruct CWaveVector");
  d_ListClose(&m_packetQ);
  emptyQueue(&m_analysisQ, "Failed Free DF deconstruct CWaveVector");
  d_ListClose(&m_analysisQ);
  for (auto& q : m_audioQ) {
    emptyQueue(&q, "Failed Free Audio DF deconstruct CWaveVector");
    d_ListClose(&q);
  }
  if (m_monitor && g_devioServices.closeHandle) g_devioServices.closeHandle(&m_monitor);
  for (int i = 0; i < WV_SLOTS; ++i) {
    ScopeSlot& s = m_slots[i];
    // CleanUpScope leaves the published pictures alone, so the list is emptied, closed and deleted
    // separately here.
    CleanUpScope(i);
    if (s.pictures) {
      freePicturesOf(s.pictures);
      d_ListClose(s.pictures);
      delete s.pictures;
      s.pictures = nullptr;
    }
    // The renderer's current picture is one of the published ones, freed
    // with them.
    s.current = nullptr;
  }
  while (auto* ev = static_cast<uint8_t*>(d_ListRemoveHead(&m_streamEvents))) {
    char* text;
    // An event is a raw block: the list link, 16 bytes of data, then a pointer to text allocated
    // on its own. The offset must match the layout the events are built with. The text goes first,
    // as its address is inside the block.
    memcpy(&text, ev + sizeof(d_ListLink) + 16, sizeof(text));
    free(text);
    free(ev);
  }
  d_ListClose(&m_streamEvents);
  if (m_overlay) ReleaseDraw(m_overlay);
  m_overlay = nullptr;
  if (m_dataSurface) ReleaseDraw(m_dataSurface);
  free(m_dataBuffer);
  // The count covers the process, so pictures held by another living engine show up in this
  // message too.
  if (g_planeCount.load() != 0) ErrOut("CWaveVector planes still allocated on exit %d", int(g_planeCount.load()));
}

// Switching off only clears the flag; the workers stay alive until StopThread.
void CWaveVector::Enable(bool on)
{
  m_enabled = on ? 1 : 0;
  if (on && !m_running.load()) StartThread();
}

int32_t CWaveVector::StartThread()
{
  std::lock_guard<std::mutex> g(m_threadLock);
  if (m_running.load()) return 0;
  // Set before the threads are created, because a cleared flag is the signal to end and makes
  // sleepMs return at once.
  m_running = 1;
  for (int i = 0; i < WV_SLOTS; ++i) {
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (m_threads[i].joinable()) continue;
    try {
      m_threads[i] = std::thread([this, i] {
        pthread_setname_np(pthread_self(), "WaveVector");
        WorkerLoop(i);
      });
    } catch (...) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO): %s\n", "Unable to start Devio::WaveVectorThread");
    }
  }
  return 0;
}

// Workers end at their next cycle: the flag is cleared, their sleeps are
// woken, and each is joined (never terminated, so no lock is left held).
int32_t CWaveVector::StopThread()
{
  // Held through the joins, so a StartThread from another thread waits until the old workers have
  // ended. A worker must not call this itself, as it would join its own thread.
  std::lock_guard<std::mutex> g(m_threadLock);
  {
    // The flag changes under the sleep lock; otherwise a worker that had just tested it but was
    // not yet waiting could miss the wake-up and sleep its full time.
    std::lock_guard<std::mutex> s(m_sleepLock);
    m_running = 0;
  }
  m_sleepCv.notify_all();
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  return 0;
}

void CWaveVector::sleepMs(uint32_t ms)
{
  std::unique_lock<std::mutex> l(m_sleepLock);
  m_sleepCv.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_running.load() == 0; });
}

void CWaveVector::noteWork()
{
  {
    // Counting under the lock keeps a waiter from missing the change between reading the counter
    // and starting to wait.
    std::lock_guard<std::mutex> l(m_workLock);
    m_workDone.fetch_add(1);
  }
  m_workCv.notify_all();
}

bool CWaveVector::WaitForWork(uint32_t timeoutMs)
{
  std::unique_lock<std::mutex> l(m_workLock);
  // Only work finished after this point counts. With the counter at 7 on entry, the call answers
  // true once it reads 8, or false at the timeout. Testing for a difference keeps this right when
  // the counter wraps.
  const uint32_t seen = m_workDone.load();
  return m_workCv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_workDone.load() != seen; });
}

void CWaveVector::VideoTraits(uint32_t* compression, uint32_t* bits) const
{
  std::lock_guard<std::mutex> g(m_infoLock);
  if (compression) *compression = m_video.bmi.compression;
  if (bits) *bits = m_video.bmi.bitCount;
}

bool CWaveVector::IsEightBitYCbCrSource() const
{
  uint32_t c;
  VideoTraits(&c, nullptr);
  if (!fccPrefersYCrCb(c) || fccPrefersv210(c)) return false;
  // R12B, R12L, RCFL (most significant byte first).
  return c != 0x52313242u && c != 0x5231324Cu && c != 0x5243464Cu;
}

// Makes *ref fit the slot's current target kind and the given size. A picture that already fits is
// kept with its old pixels, even with clear set. One that does not fit is freed first, so a failed
// allocation answers -1 and leaves *ref null, while bad arguments leave *ref untouched.
int32_t CWaveVector::MakeScopePicture(ScopePicture** ref, uint32_t height, uint32_t width, int32_t slot, bool clear)
{
  if (!ref || slot < 0 || slot >= WV_SLOTS || width == 0 || height == 0 || width > 16384 || height > 16384) return -1;
  uint32_t kind;
  {
    std::lock_guard<std::recursive_mutex> g(m_slots[slot].scopeLock); // the renderer sets it
    kind = m_slots[slot].targetKind;
  }
  uint32_t pitch, type = kind;
  switch (kind) {
  case 5: pitch = 3 * width; break;
  case 11: case 10000: pitch = 2 * width; break;
  // Packed 10-bit rows: the width is rounded up to 48 pixels, and 6 pixels take 16 bytes. 1920
  // gives 5120 bytes; 1280 is rounded to 1296 and gives 3456.
  case 14: pitch = (width + 47) / 48 * 48 * 8 / 3; break;
  case 31: case 37: pitch = 6 * width; break;
  case 32: case 38: pitch = 8 * width; break;
  case 10001: pitch = 4 * width; break;
  // An unlisted kind, such as the initial 0, becomes a BGRA picture. The reuse test below
  // therefore compares with type, since kind would not match what was stored.
  default: pitch = 4 * width; type = 1; break;
  }
  ScopePicture* p = *ref;
  if (p && p->width == width && p->height == height && p->kind == type) return 0;
  if (p) FreeScopePicture(p);
  *ref = nullptr;
  // Sized at 8 bytes a pixel plus one spare row, whatever the kind: 1920 x 1080 takes 1920 x 1081
  // x 8 = 16,604,160 bytes.
  const size_t bytes = size_t(width) * (height + 1) * 8;
  p = new (std::nothrow) ScopePicture{};
  if (!p) return -1;
  p->buf = static_cast<uint8_t*>(malloc(bytes));
  if (!p->buf) {
    delete p;
    return -1;
  }
  g_planeCount.fetch_add(1);
  p->bytes = bytes;
  p->width = width;
  p->height = height;
  p->pitch = pitch;
  p->kind = type;
  // Opaque black, alpha 255. Other kinds, and pictures made without clear, start with undefined
  // contents that the caller must fill.
  if (type == 1 && clear) {
    for (size_t i = 0; i < size_t(width) * height; ++i) {
      static const uint8_t black[4] = {0, 0, 0, 255};
      memcpy(p->buf + 4 * i, black, 4);
    }
  }
  *ref = p;
  return 0;
}

int32_t CWaveVector::FreeScopePicture(ScopePicture* pic)
{
  if (!pic) return 0;
  // The surface is released while the pixels behind it still exist.
  if (pic->draw) ReleaseDraw(pic->draw);
  if (pic->buf) {
    free(pic->buf);
    g_planeCount.fetch_sub(1);
  }
  delete pic;
  return 0;
}

// Takes over the picture: *ref is null afterwards, whether it was published or freed. The slot
// number is not checked here, so callers must pass 0 to 5.
void CWaveVector::PublishScopePicture(int32_t slot, ScopePicture** ref, uint32_t type)
{
  if (!ref || !*ref) return;
  ScopeSlot& s = m_slots[slot];
  d_List* list = s.pictures;
  auto* e = list ? static_cast<PublishedPicture*>(calloc(1, sizeof(PublishedPicture))) : nullptr;
  if (!e) {
    // Without memory for an entry the picture can still reach the canvas before it is freed; a
    // slot without a list just loses it.
    if (list) PaintOnOverlay(slot, *ref);
    FreeScopePicture(*ref);
    *ref = nullptr;
    return;
  }
  // Painted before it joins the list, because from then on another thread may trim and free it.
  PaintOnOverlay(slot, *ref);
  e->picture = *ref;
  e->type = type;
  e->settings = s.settings;
  e->ms = kvOSGetMs();
  *ref = nullptr;
  d_ListLock(list);
  d_ListAddHead(list, e);
  // The newest is at the head, so the tail is the oldest: adding an eleventh picture frees the
  // first. Adding and trimming share one lock, so readers do not see the list over its limit.
  while (d_ListCount(list) > WV_MAX_PICTURES) {
    auto* old = static_cast<PublishedPicture*>(d_ListRemoveTail(list));
    if (!old) break;
    FreeScopePicture(old->picture);
    free(old);
  }
  d_ListUnLock(list);
  kvOSInterlockedExchange(reinterpret_cast<volatile int32_t*>(&m_newPicture), 1);
  noteWork();
}

// The picture passed in is used up, so the caller must not touch its pointer again. With null, a
// 1024 x 1024 picture is made instead, and 35 is answered if that fails.
uint32_t CWaveVector::PublishEmptyScope(int32_t slot, ScopePicture* pic, uint32_t type)
{
  if (!pic) {
    MakeScopePicture(&pic, 1024, 1024, slot, true);
    if (!pic) return 35;
  }
  if (pic->kind == 1) {
    for (size_t i = 0; i < size_t(pic->width) * pic->height; ++i) {
      static const uint8_t black[4] = {0, 0, 0, 255};
      memcpy(pic->buf + 4 * i, black, 4);
    }
  }
  PublishScopePicture(slot, &pic, type);
  return 5;
}

int32_t CWaveVector::TrimScopePictures(int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  d_List* list = m_slots[slot].pictures;
  if (!list) return 0;
  d_ListLock(list);
  while (d_ListCount(list) > 1) {
    auto* e = static_cast<PublishedPicture*>(d_ListRemoveTail(list));
    if (!e) break;
    FreeScopePicture(e->picture);
    free(e);
  }
  d_ListUnLock(list);
  return 0;
}

// Pointers are nulled as they are freed, so a repeated call does no harm and LockRecord then hands
// out a null record. Published pictures and the renderer's target stay.
void CWaveVector::CleanUpScope(int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS) return;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  delete s.vector;
  s.vector = nullptr;
  delete s.wave;
  s.wave = nullptr;
  delete s.histogram;
  s.histogram = nullptr;
  delete s.chroma;
  s.chroma = nullptr;
  delete s.audio;
  s.audio = nullptr;
  delete s.plot;
  s.plot = nullptr;
  for (auto& m : s.meters) {
    delete m;
    m = nullptr;
  }
  delete s.range;
  s.range = nullptr;
  delete[] s.histCounts;
  s.histCounts = nullptr;
  // Goes with the freed counts: GetHistogramCounts checks both before copying.
  s.histBins = 0;
  WvFreeChromaCache(s.chromaCache);
  s.chromaCache = nullptr;
}

void CWaveVector::GLGroupEnded(CWaveVector* engine, int32_t slot, uint64_t group)
{
  if (slot < 0 || slot >= WV_SLOTS) return;
  // Held throughout: an engine being destroyed waits, one already gone is
  // not in the list.
  std::lock_guard<std::mutex> g(g_enginesLock);
  const auto& v = engines();
  // The pointer is only compared until it is found in the list, so a caller may pass one whose
  // engine has already been deleted.
  if (std::find(v.begin(), v.end(), engine) == v.end()) return;
  ScopeSlot& s = engine->m_slots[slot];
  std::lock_guard<std::recursive_mutex> held(s.scopeLock);
  if (s.watchedGroup == group) s.watchedGroup = 0;
  // A pair made in another share group is still valid and must be kept.
  if (!s.glContextBuffers || s.bufferGroup != group) return;
  ForgetGLBuffers(s);
}

// Holding the slot lock keeps the target from changing under a worker that holds it. The kind is
// stored even when detaching, and MakeScopePicture takes the kind of its next picture from it.
int32_t CWaveVector::SetPlaneTarget(int32_t slot, uint8_t* target, uint32_t size, uint32_t kind)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  s.target = target;
  s.targetSize = target ? size : 0;
  s.targetKind = kind;
  return 0;
}

uint32_t CWaveVector::PlaneTargetSize(int32_t slot, uint32_t* kind) const
{
  if (slot < 0 || slot >= WV_SLOTS) return 0;
  const uint32_t type = m_slots[slot].type & 0xFFFFFFu;
  if (!WvIsPlaneType(type)) return 0;
  uint64_t w, h;
  uint32_t code;
  {
    std::lock_guard<std::mutex> g(m_infoLock);
    w = uint32_t(m_video.bmi.width);
    // A bitmap height may be negative to give the row order; only its size matters here.
    h = uint32_t(m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height);
    code = m_video.bmi.compression;
  }
  // Asked after the block above has ended: this call takes m_infoLock itself, and a std::mutex
  // locked twice by one thread would deadlock.
  const bool eight = IsEightBitYCbCrSource();
  uint32_t k = eight ? 5 : 31;
  uint64_t n;
  // For 8-bit 1920 x 1080, type 2 needs 2,073,600 bytes, the RGB types 6,220,800 and the remaining
  // types 4,147,200. Deeper sources take two bytes a sample and so twice as much.
  if (type == 2) n = eight ? w * h : 2 * w * h;
  else if (type == 4 || type == 26 || type == 23 || type == 29) {
    // RGB targets: 8-bit planes only for 8-bit YCbCr and 32-bit RGB sources.
    const bool rgb8 = eight || code == 0;
    k = rgb8 ? 5 : 31;
    n = rgb8 ? 3 * w * h : 6 * w * h;
  } else
    n = eight ? 2 * w * h : 4 * w * h;
  if (kind) *kind = k;
  // The sum is made in 64 bits, so a size beyond 32 bits answers 0 instead of a wrapped, too small
  // number.
  return n > 0xFFFFFFFFu ? 0 : uint32_t(n);
}

uint32_t CWaveVector::PublishedCount(int32_t slot)
{
  if (slot < 0 || slot >= WV_SLOTS || !m_slots[slot].pictures) return 0;
  return d_ListCount(m_slots[slot].pictures);
}

int32_t CWaveVector::CopyNewestPicture(int32_t slot, uint8_t* out, size_t outBytes, uint32_t* w, uint32_t* h,
                                       uint32_t* type)
{
  if (slot < 0 || slot >= WV_SLOTS) return -1;
  d_List* list = m_slots[slot].pictures;
  if (!list) return -1;
  int32_t r = -1;
  d_ListLock(list);
  if (auto* e = static_cast<PublishedPicture*>(d_ListHead(list))) {
    ScopePicture* p = e->picture;
    // Size and type are given even when the copy is refused, so a caller can ask with a null out,
    // allocate, and call again. A picture published in between may have another size.
    if (w) *w = p->width;
    if (h) *h = p->height;
    if (type) *type = e->type;
    const size_t need = size_t(p->width) * 4 * p->height;
    if (p->kind == 1 && out && outBytes >= need) {
      // Rows are read at the picture's pitch and written without gaps. The list lock is held
      // meanwhile, since publishing could otherwise free this picture.
      for (uint32_t y = 0; y < p->height; ++y) memcpy(out + size_t(y) * p->width * 4, p->buf + size_t(y) * p->pitch, size_t(p->width) * 4);
      r = 0;
    }
  }
  d_ListUnLock(list);
  return r;
}

int32_t CWaveVector::GetHistogramCounts(int32_t slot, int k, uint32_t* out, uint32_t bins)
{
  if (slot < 0 || slot >= WV_SLOTS || k < 0 || k > 2 || !out) return -1;
  ScopeSlot& s = m_slots[slot];
  std::lock_guard<std::recursive_mutex> g(s.scopeLock);
  if (!s.histCounts || bins > s.histBins) return -1;
  // The three histograms lie WV_HIST_BINS (4112) entries apart however many bins are in use, so
  // histogram 2 starts at entry 8224. The answer is the number of bins in use, which can be more
  // than were copied.
  memcpy(out, s.histCounts + size_t(k) * WV_HIST_BINS, bins * sizeof(uint32_t));
  return int32_t(s.histBins);
}

// ---------------------------------------------------------------------------
// The board's hooks.
namespace {

// Answers null when memory is short, which is why the hooks below accept a null engine.
CWaveVector* hookCreate(CDevio* board) { return new (std::nothrow) CWaveVector(board); }
void hookDelete(CWaveVector* s) { delete s; }
void hookSetVideo(CWaveVector* s, XJQVIDEO* v)
{
  if (s) s->SetVideoInfo(v);
}
void hookSetAudio(CWaveVector* s, XJQAUDIO* a)
{
  if (s) s->SetAudioInfo(a);
}
void hookSetPairs(CWaveVector* s, uint32_t pairs)
{
  if (s) s->SetAudioPairs(pairs);
}
int32_t hookBoardMode(CWaveVector* s, CDevio* board, MEDIACMD* cmd) { return s ? s->BoardSetMode(board, cmd) : -1; }
void hookMonitorPair(CWaveVector* s, uint32_t pair)
{
  if (s) s->SetMonitorAudioPair(pair);
}
int32_t hookAddVideo(CWaveVector* s, DFRAME* f) { return s ? s->AddVideoFrame(f) : 0; }
int32_t hookAddAudio(CWaveVector* s, DFRAME* f, int32_t i) { return s ? s->AddAudioFrame(f, i) : 0; }
int32_t hookAddPackets(CWaveVector* s, const DFRAME* f) { return s ? s->AddPacketTiming(f) : 0; }
uint32_t hookMonitorMode(CWaveVector* s, MEDIACMD* cmd) { return s ? uint32_t(s->SetMode(cmd)) : 0; }

void hookTsTables(CWaveVector* s, const uint8_t* pat, uint32_t patLength, const uint8_t* pmt, uint32_t pmtLength)
{
  if (s) s->SetTsTables(pat, patLength, pmt, pmtLength);
}
void hookStreamEvent(CWaveVector* s, int64_t value, int64_t time, const char* text, uint32_t frame)
{
  if (s) s->AddStreamEvent(value, time, text, frame);
}

// Runs when the module is loaded, before main for a linked one, so the board finds the hooks
// without calling this module by name.
__attribute__((constructor)) void registerScopeEngine()
{
  g_devioServices.scopeSetTsTables = hookTsTables;
  g_devioServices.scopeAddStreamEvent = hookStreamEvent;
  g_devioServices.scopeCreate = hookCreate;
  g_devioServices.scopeDelete = hookDelete;
  g_devioServices.scopeSetVideoInfo = hookSetVideo;
  g_devioServices.scopeSetAudioInfo = hookSetAudio;
  g_devioServices.scopeSetAudioPairs = hookSetPairs;
  g_devioModeHooks.scopeSetMode = hookBoardMode;
  g_devioModeHooks.scopeSetMonitorPair = hookMonitorPair;
  g_devioMonitorServices.scopeAddVideo = hookAddVideo;
  g_devioMonitorServices.scopeAddAudio = hookAddAudio;
  g_devioMonitorServices.scopeAddPackets = hookAddPackets;
  g_devioMonitorServices.scopeSetMode = hookMonitorMode;
}

} // namespace
