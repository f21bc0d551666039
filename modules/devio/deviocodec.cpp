// The codec translator object: lists, life cycle, settings and the worker
// count rule. The thread and its jobs are in deviocodecthread.cpp.
#include "deviocodec.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <mutex>
#include <vector>

#include "framemem.h"
#include "kvconfigkeys.h"
#include "kvutil.h"

#define DEVIO_CODEC_SOURCE "deviocodec"

namespace {

// Atomic because every translator in the process changes the same count.
std::atomic<int32_t> g_workers{0};

void logException(const char* where, int line)
{
  ErrOut("ERROR: Exception %s\n%s(%d) ", where, DEVIO_CODEC_SOURCE, line);
}

// Returns null when the list cannot be initialised, which is why much of the code tests a list
// before using it.
d_List* newList()
{
  d_List* list = new d_List();
  if (!d_ListInit(list)) {
    delete list;
    return nullptr;
  }
  return list;
}

void freeList(d_List*& list)
{
  if (!list) return;
  // The debug counter holds the address of list->count, so it must be removed before the list is
  // deleted.
  RemoveDebugLevelCounter(&list->count);
  d_ListClose(list);
  delete list;
  list = nullptr;
}

// True means nothing is left to do: the frame was null, belongs elsewhere, or was freed. False
// means DFrameMem reported an error.
bool freeFrame(DFRAME* f)
{
  if (!f) return true;
  if (f->flags & DFRAME_F_FOREIGN) return true; // belongs elsewhere: only unlinked
  return DFrameMem(DFM_FREE, 0, 0, &f) == 0;
}

bool inTable(uint32_t code, std::initializer_list<uint32_t> codes)
{
  for (uint32_t c : codes)
    if (c == code) return true;
  return false;
}

// The picture codes whose codec instances are given lookup tables by m_setSoftwareLUTS.
bool isLogLinRGB(uint32_t c)
{
  return inTable(c, {0x4C313052, 0x4C314652, 0x4C343052, 0x4C344652, 0x5230314C, 0x5230344C, 0x52313067, 0x5231306B,
                     0x5246314C, 0x5246344C});
}

// Table files in the working folder, whatever the case of the name's first
// letter.
bool findTableFile(const char* lower, char* out, size_t cap)
{
  snprintf(out, cap, "%s", lower);
  if (kvOSFileExists(out)) return true;
  // Only the first letter changes, and it must be a lower-case one: "default.lut" becomes
  // "Default.lut". On success out holds the spelling that was found.
  snprintf(out, cap, "%c%s", lower[0] - 'a' + 'A', lower + 1);
  return kvOSFileExists(out) != 0;
}

} // namespace

int32_t DevioCodecWorkerCount() { return g_workers.load(); }
void DevioCodecWorkerAdd(int32_t n) { g_workers.fetch_add(n); }

// Opens no codec and starts no thread; that waits for StartThread. The reference count begins at
// 1, the owner's, which Delete gives back.
CAVCodec::CAVCodec(CDevio* board, uint32_t channel)
    : m_board(board), m_channel(channel), m_jobs(nullptr), m_recCodec{}, m_playCodec{}, m_vid{}, m_info{},
      m_opening(0), m_running(0), m_dpxRecQ(nullptr), m_dpxPlayQ(nullptr), m_compRecQ(nullptr), m_compPlayQ(nullptr),
      m_tiffRecQ(nullptr), m_tiffPlayQ(nullptr), m_420RecQ(nullptr), m_420PlayQ(nullptr), m_4224RecQ(nullptr),
      m_4224PlayQ(nullptr), m_instances(0), m_thread(nullptr), m_threadId(0xFFFFFFFFu), m_priority(0),
      m_cpuCount(kvOSGetNumCpu(0)), m_cursor(0), m_threadCount(1), m_playBase(0), m_recBase(0), m_option(0),
      m_multiOutCount(0), m_multiOutStep(0)
{
  m_jobs = newList();
  if (m_board) m_board->GetVideoInfo(&m_vid);
  struct Named {
    d_List** list;
    const char* name;
  } lists[] = {{&m_dpxRecQ, "CDpxR"},   {&m_dpxPlayQ, "CDpxP"},   {&m_compRecQ, "CCompR"}, {&m_compPlayQ, "CCompP"},
               {&m_tiffRecQ, "CTiffR"}, {&m_tiffPlayQ, "CTiffP"}, {&m_420RecQ, "C420R"},   {&m_420PlayQ, "C420P"},
               {&m_4224RecQ, "C4224R"}, {&m_4224PlayQ, "C4224P"}};
  for (Named& n : lists) {
    *n.list = newList();
    if (*n.list) AddDebugLevelCounter(n.name, 50, &(*n.list)->count);
  }
}

// Runs when Release drops the last reference, which may happen on a job's or the translator's own
// thread. Exceptions are caught because one leaving a destructor would end the process.
CAVCodec::~CAVCodec()
{
  try {
    if (IsRunning()) StopThread();
    freeList(m_jobs);
    StopThread();
    // The last reference has gone by now, so no job can still be using a handle.
    closeInstances();
    freeList(m_dpxRecQ);
    freeList(m_dpxPlayQ);
    freeList(m_compRecQ);
    freeList(m_compPlayQ);
    freeList(m_tiffRecQ);
    freeList(m_tiffPlayQ);
    freeList(m_420RecQ);
    freeList(m_420PlayQ);
    freeList(m_4224RecQ);
    freeList(m_4224PlayQ);
    DevioInfoDelete(&m_info);
  } catch (...) {
    logException("~CAVCodec", __LINE__);
  }
}

void CAVCodec::Delete(CAVCodec* codec)
{
  if (!codec) return;
  // The stop comes first but has time limits, so work may still be running afterwards. The
  // exclusive lock then waits for whoever holds m_boardLock shared before the board pointer is
  // cleared.
  codec->StopThread();
  {
    // A job or thread still running after the stop must not reach the board.
    std::unique_lock<std::shared_mutex> lock(codec->m_boardLock);
    codec->m_board = nullptr;
  }
  // Gives up the owner's reference only. With a job still running the object lives on until that
  // job releases its own.
  codec->Release();
}

void CAVCodec::Release()
{
  // fetch_sub returns the count before the subtraction, so exactly one caller sees 1. With an
  // owner, a thread and one job, the three releases see 3, 2 and 1, and the last deletes.
  if (m_refs.fetch_sub(1) == 1) delete this;
}

void CAVCodec::closeInstances()
{
  std::lock_guard<std::mutex> lock(m_instanceLock);
  for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w) {
    // Noted before the slots are cleared. An index counts as one worker whether it holds a record
    // instance, a play instance or both, so the count drops by one, not two.
    const bool had = m_recCodec[w] || m_playCodec[w];
    if (m_recCodec[w]) kvcodecClose(m_recCodec[w]);
    if (m_playCodec[w]) kvcodecClose(m_playCodec[w]);
    m_recCodec[w] = m_playCodec[w] = nullptr;
    if (had) DevioCodecWorkerAdd(-1);
  }
  for (KVCODEC_HANDLE h : m_retired) kvcodecClose(h);
  m_retired.clear();
}

void CAVCodec::StartThread()
{
  m_priority = 2;
  // A thread that is still active is kept: its priority is set again and no new generation begins.
  if (m_thread && kvOSGetExitCodeThread(m_thread, nullptr, "CAVCodec::Xlat") == KV_STILL_ACTIVE) {
    kvOSSetThreadPriority(m_thread, (int)m_priority);
    return;
  }
  if (m_thread) {
    kvOSCloseThread(m_thread, "CAVCodec::Xlat");
    m_thread = nullptr;
  }
  // The reference is taken before the thread exists, because a quick thread could finish and
  // release it before kvOSCreateThread returns.
  AddRef(); // the thread's
  // The raised generation tells a thread detached by an earlier stop that it has been replaced.
  auto* start = new XlatStart{this, ++m_threadGeneration};
  m_running = 1; // the board hands frames over from now on
  m_thread = kvOSCreateThread(nullptr, 0, VideoTranslateThread, start, 0, &m_threadId, "CAVCodec::Xlat");
  // With no thread to take them, the start record, the running flag and the thread's reference are
  // all undone here.
  if (!m_thread) {
    delete start;
    m_running = 0;
    Release();
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOCodec): %s\n", "Unable to to create CAVCodec thread");
    return;
  }
  kvOSSetThreadPriority(m_thread, (int)m_priority);
}

// Clears m_running first so that no new work is invited, then waits up to 10 seconds for codecs
// being opened (100 times 100 ms) and about 3.3 seconds for jobs (100 times 33 ms). Calling it
// again is harmless, as the handle is null by then.
void CAVCodec::StopThread()
{
  m_running = 0;
  for (int i = 0; i < 100 && m_opening; ++i) kvOSSleep(100);
  // The null test matters in the destructor, which frees m_jobs before its second stop.
  for (int i = 0; i < 100 && m_jobs && d_ListCount(m_jobs); ++i) kvOSSleep(33);
  if (m_thread) {
    const bool ended = DevioThreadEnded(m_thread, "CAVCodec::Xlat", 300, 10);
    // Threads are never killed: one that does not end is let go and frees
    // its share of the translator itself when it does (a later start's
    // number tells it to leave its loop).
    if (!ended)
      ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOCodec): %s\n", "Unable to close thread, detaching (CAVCodec Translate)");
    kvOSCloseThread(m_thread, "CAVCodec::Xlat");
  }
  m_thread = nullptr;
  m_threadId = 0;
}

// Judges by the handle, not by m_running: true from a successful start until StopThread clears the
// handle. A handle of -1 counts as invalid, like null.
bool CAVCodec::IsRunning() const
{
  return m_thread != nullptr && m_thread != reinterpret_cast<KVHANDLE>(intptr_t(-1));
}

// The value is stored in m_vid, where GetQuality reads it, and passed to the record instances that
// are open; play instances do not get it.
void CAVCodec::SetQuality(uint32_t quality)
{
  std::lock_guard<std::mutex> lock(m_instanceLock);
  m_vid.quality = (int32_t)quality;
  for (KVCODEC_HANDLE h : m_recCodec)
    if (h) codecSetItem(h, KVCODEC_ITEM_QUALITY, (intptr_t)quality);
}

uint32_t CAVCodec::GetQuality() const
{
  std::lock_guard<std::mutex> lock(m_instanceLock);
  return (uint32_t)m_vid.quality;
}

// The result is 0 in every case, so it does not tell the caller whether the record was used.
int32_t CAVCodec::SetPrivateData(const void* record)
{
  if (!record) return 0;
  uint32_t length;
  uint32_t code;
  // memcpy is used because the record is a plain pointer that may not be aligned for a 32-bit
  // read.
  memcpy(&length, record, sizeof(length));
  // The length word is the caller's: it must at least hold the code.
  if (length < offsetof(XJQBITMAPHEADER, compression) + sizeof(code) || length > (16u << 20)) return 0;
  memcpy(&code, static_cast<const uint8_t*>(record) + offsetof(XJQBITMAPHEADER, compression), sizeof(code));
  std::lock_guard<std::mutex> lock(m_instanceLock);
  // A record for another compression than the translator's current one is ignored.
  if (code != m_vid.bmi.compression) return 0;
  for (KVCODEC_HANDLE h : m_playCodec) {
    if (!h) continue;
    // The length goes in by pointer, so each instance gets a fresh copy and cannot alter what the
    // next one sees.
    uint32_t copy = length;
    codecSetPrivateData(h, record, &copy);
  }
  return 0;
}

// One identifier for the whole board: every instance, open now or opened
// later by the thread, takes the same one.
void CAVCodec::SetNewGuid()
{
  uint8_t guid[16];
  kvOSMakeGUID(guid);
  std::lock_guard<std::mutex> lock(m_instanceLock);
  memcpy(m_guid, guid, sizeof m_guid);
  // The instances are given the address of the member, not of the local array, so the pointer
  // stays valid after this call returns.
  for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w)
    for (KVCODEC_HANDLE h : {m_recCodec[w], m_playCodec[w]})
      if (h) codecSetItem(h, KVCODEC_ITEM_GUID, reinterpret_cast<intptr_t>(m_guid));
}

void CAVCodec::SetMetaData(const XJQINFO* info)
{
  if (!info) return;
  std::lock_guard<std::mutex> lock(m_instanceLock);
  // The instances are handed the translator's own m_info, so the caller's record is not what they
  // are pointed at.
  DevioInfoSet(&m_info, info);
  m_metaGiven = true;
  for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w) {
    if (m_recCodec[w]) codecSetMetaData(m_recCodec[w], &m_info);
    if (m_playCodec[w]) codecSetMetaData(m_playCodec[w], &m_info);
  }
}

// Finds out by opening a trial encoder and closing it at once, so each call costs a real open.
bool DevioCodecCanEncode(uint32_t code)
{
  KVCODEC_HANDLE h = kvcodecOpen(1, code, 0x1000, 0x7FFFFFFF);
  if (!h) return false;
  kvcodecClose(h);
  return true;
}

uint32_t CAVCodec::SetOption(uint32_t value)
{
  // All ones is a query, not a value: after SetOption(5), SetOption(0xFFFFFFFF) returns 5 and
  // changes nothing.
  if (value == 0xFFFFFFFFu) return m_option;
  m_option = value;
  return value;
}

// Gives the open play and record instances their tables, from a file in the working folder if
// there is one, otherwise from built-in curves. Other picture codes are left alone.
void CAVCodec::m_setSoftwareLUTS()
{
  try {
    if (!isLogLinRGB(m_vid.bmi.compression)) return;
    std::vector<uint8_t> block(KVLUT_BYTES);
    auto give = [&](KVCODEC_HANDLE* set) {
      for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w) {
        if (!set[w]) continue;
        // Set again for each instance, because the call takes the length by pointer.
        uint32_t len = KVLUT_BYTES;
        codecSetPrivateData(set[w], block.data(), &len);
      }
    };
    char path[64];
    // default.fccp wins over default.lut when both exist. Once a file is found the built-in curves
    // are not used, even if loading it fails.
    if (findTableFile("default.fccp", path, sizeof(path)) || findTableFile("default.lut", path, sizeof(path))) {
      uint32_t info = 0;
      memset(block.data(), 0, block.size());
      // The same file is loaded twice, with 0 for play and 1 for record. A failed play load does
      // not stop the record load.
      if (kvLUT_Load(path, block.data(), &info, 0) == 0) give(m_playCodec);
      memset(block.data(), 0, block.size());
      if (kvLUT_Load(path, block.data(), &info, 1) != 0) return;
      give(m_recCodec);
      return;
    }
    // Without a board the default curve is chosen.
    const bool linear = m_board && m_board->IsLutLinear();
    memset(block.data(), 0, block.size());
    linear ? kvLUT_Linear(block.data(), 0) : kvLUT_Default(block.data(), 0);
    give(m_playCodec);
    memset(block.data(), 0, block.size());
    linear ? kvLUT_Linear(block.data(), 4097) : kvLUT_Default(block.data(), 4097);
    give(m_recCodec);
  } catch (...) {
    logException("m_setSoftwareLUTS", __LINE__);
  }
}

uint32_t CAVCodec::CountRecFrames()
{
  return d_ListCount(m_dpxRecQ) + d_ListCount(m_compRecQ) + d_ListCount(m_tiffRecQ) + d_ListCount(m_420RecQ) +
         d_ListCount(m_4224RecQ);
}

uint32_t CAVCodec::CountPlayFrames()
{
  return d_ListCount(m_dpxPlayQ) + d_ListCount(m_compPlayQ) + d_ListCount(m_tiffPlayQ) + d_ListCount(m_420PlayQ) +
         d_ListCount(m_4224PlayQ);
}

// The lists are tried in a fixed order and the first one with frames wins, so a later list is not
// returned while an earlier one holds anything.
d_List* CAVCodec::NextPlayList()
{
  for (d_List* l : {m_dpxPlayQ, m_compPlayQ, m_tiffPlayQ, m_420PlayQ, m_4224PlayQ})
    if (l && d_ListCount(l)) return l;
  return nullptr;
}

uint32_t CAVCodec::RecQueuedBytes()
{
  d_List* pick = m_dpxRecQ;
  for (d_List* l : {m_compRecQ, m_tiffRecQ, m_420RecQ, m_4224RecQ})
    if (l && d_ListCount(l)) {
      // The DPX list counts only when the other four are empty. With 3 frames there and 2
      // compressed frames of 1000 bytes, the result is 2000.
      pick = l;
      break;
    }
  if (!pick) return 0;
  // The lock keeps the head frame from being taken off and freed while its length is read.
  d_ListLock(pick);
  const DFRAME* head = static_cast<const DFRAME*>(d_ListHead(pick));
  const uint32_t bytes = head ? head->length * d_ListCount(pick) : 0;
  d_ListUnLock(pick);
  return bytes;
}

void CAVCodec::m_clearQ(d_List* list)
{
  if (!list) return;
  try {
    // A frame that cannot be freed is logged and the loop goes on, so one failure does not leave
    // the rest queued.
    while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveHead(list)))
      if (!freeFrame(f)) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO): %s\n", "DFrameFree-FAIL(clearav)");
  } catch (...) {
    logException("m_clearQ", __LINE__);
  }
}

void CAVCodec::m_flushQ(d_List* list, uint32_t keep)
{
  if (!list) return;
  try {
    // Frames leave from the tail, so the ones nearest the head survive: keep 2 on a list of 5
    // removes the last three.
    while (d_ListCount(list) > keep) {
      DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(list));
      // Another thread may empty the list between the count and the removal.
      if (!f) break;
      if (!freeFrame(f)) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO): %s\n", "DFrameFree-FAIL(flushav)");
    }
  } catch (...) {
    logException("m_flushQ", __LINE__);
  }
}

// Waits at most half a second (50 times 10 ms) and then returns even if jobs remain.
static void waitForJobs(d_List* jobs)
{
  for (int i = 0; i < 50 && jobs && d_ListCount(jobs); ++i) kvOSSleep(10);
}

void CAVCodec::FlushPlayQ()
{
  waitForJobs(m_jobs);
  for (d_List* l : {m_dpxPlayQ, m_compPlayQ, m_tiffPlayQ, m_420PlayQ, m_4224PlayQ}) m_flushQ(l, 0);
  // Set after the lists are emptied, so the pictures the decoder still holds from the old stream
  // are dropped before the next frame.
  m_playRestart = true;
}

void CAVCodec::ClearPlayQ()
{
  waitForJobs(m_jobs);
  for (d_List* l : {m_dpxPlayQ, m_compPlayQ, m_tiffPlayQ, m_420PlayQ, m_4224PlayQ}) m_clearQ(l);
  m_playRestart = true;
}

// Unlike the play side, the lists are emptied before the wait, so frames already queued are
// dropped instead of becoming more jobs.
void CAVCodec::ClearRecQ()
{
  for (d_List* l : {m_dpxRecQ, m_compRecQ, m_tiffRecQ, m_420RecQ, m_4224RecQ}) m_clearQ(l);
  waitForJobs(m_jobs);
}

// The first matching group decides. Here c is the processor count held between 1 and 32, and
// logical is a second count of at least 1.
uint32_t CAVCodec::GetThreadCount(uint32_t compression, uint32_t channels)
{
  uint32_t c = kvOSGetNumCpu(0);
  if (c > 32) c = 32;
  if (c == 0) c = 1;
  const uint32_t logical = kvOSGetNumCpu(1) ? kvOSGetNumCpu(1) : 1;
  const uint32_t x = compression;
  if (inTable(x, {0x3031446D, 0x3033446D, 0x3034446D, 0x3130676D, 0x3163676D, 0x3176676D, 0x3230676D, 0x3263676D,
                  0x3276676D, 0x3532636D, 0x3532766D, 0x3533636D, 0x3533766D, 0x3731636D, 0x3731766D, 0x53454D4D,
                  0x61697649, 0x6169765F, 0x61766331, 0x77727463}))
    return 1;
  // Three per processor up to 12: c of 2 gives 6, and c of 4 or more gives 12.
  if (inTable(x, {0x32314241, 0x36314241})) return 3 * c > 12 ? 12 : 3 * c;
  // Grows with both figures: 2 channels and a logical count of 8 give 16.
  if (inTable(x, {0x32564441, 0x43324A4D, 0x4B32324A, 0x4B324A4C, 0x4B34324A, 0x5647324A, 0x5F47324A, 0x6D6A7032}))
    return channels * logical;
  if (x == 0x64687664) return channels * c;
  if (inTable(x, {0x41563130, 0x41566430, 0x41566432, 0x41566433, 0x41566435, 0x41566436, 0x41566437, 0x41566438,
                  0x41566439, 0x4156646E, 0x48445334, 0x48445352, 0x646E7241, 0x646E7268, 0x646E726C, 0x646E7271,
                  0x646E7273}))
    return channels * 6;
  if (inTable(x, {0x4156696E, 0x61693132, 0x61693133, 0x61693135, 0x61693136, 0x61693170, 0x61693171, 0x61693232,
                  0x61693233, 0x61693235, 0x61693236, 0x61693270, 0x61693271, 0x61693532, 0x61693533, 0x61693535,
                  0x61693536, 0x61693570, 0x61693571, 0x61703468, 0x6170636E, 0x6170636F, 0x61706373, 0x61764C54,
                  0x61766334, 0x6176696E}))
    return channels * 4;
  // Capped at 16, so c of 24 gives 16 while c of 8 stays 8.
  if (inTable(x, {0x43463344, 0x43464844, 0x44484643, 0x64686663})) return c > 16 ? 16 : c;
  if (x == 0x61706368) return logical > 32 ? 32 : logical;
  return c;
}

// --- Board services ----------------------------------------------------------

namespace {

// The caller receives the owner's reference and must end the translator through svcDelete, as the
// destructor is private.
CAVCodec* svcCreate(CDevio* board, uint32_t channel) { return new CAVCodec(board, channel); }
void svcStart(CAVCodec* c, uint32_t quality)
{
  c->StartThread();
  c->SetQuality(quality);
}
void svcDelete(CAVCodec* c) { CAVCodec::Delete(c); }
void svcStop(CAVCodec* c) { c->StopThread(); }
void svcClearRec(CAVCodec* c) { c->ClearRecQ(); }
void svcClearPlay(CAVCodec* c) { c->ClearPlayQ(); }
void svcFlushPlay(CAVCodec* c) { c->FlushPlayQ(); }
// Counts the first non-empty play list only, not the total that CountPlayFrames gives.
uint32_t svcNextPlayCount(CAVCodec* c)
{
  d_List* l = c->NextPlayList();
  return l ? d_ListCount(l) : 0;
}
// Null while the translator is stopped, so the board does not queue frames that no thread would
// take.
d_List* svcPlayTarget(CAVCodec* c) { return c->IsRunning() ? c->GetCompPlayList() : nullptr; }
int32_t svcIsOpen(CAVCodec* c) { return c->IsRunning() ? 1 : 0; }
uint32_t svcCompression(CAVCodec* c) { return c->m_vid.bmi.compression; }
// Points into the translator itself, so it must not be used after the translator has ended.
const XJQVIDEO* svcVideoInfo(CAVCodec* c) { return &c->m_vid; }
void* svcSetInfo(CAVCodec* c, void* record)
{
  c->SetPrivateData(record);
  return nullptr;
}

void svcSetQuality(CAVCodec* c, uint32_t q) { c->SetQuality(q); }

// Initialising this constant is what runs the registration at load time; the comma expression then
// yields true.
const bool s_registered = (DevioCodecRegister(), true);

} // namespace

void DevioCodecRegister()
{
  (void)s_registered;
  // The steps below only store function pointers, so registering again leaves the table the same.
  g_devioServices.codecCreate = svcCreate;
  g_devioServices.codecStart = svcStart;
  g_devioServices.codecDelete = svcDelete;
  g_devioServices.codecStop = svcStop;
  g_devioServices.codecClearRecQ = svcClearRec;
  g_devioServices.codecClearPlayQ = svcClearPlay;
  g_devioServices.codecFlushPlayQ = svcFlushPlay;
  g_devioServices.codecNextPlayCount = svcNextPlayCount;
  g_devioServices.codecPlayTarget = svcPlayTarget;
  g_devioServices.codecIsOpen = svcIsOpen;
  g_devioServices.codecCompression = svcCompression;
  g_devioServices.codecVideoInfo = svcVideoInfo;
  g_devioServices.codecSetInfo = svcSetInfo;
  g_devioServices.codecSetQuality = svcSetQuality;
}
