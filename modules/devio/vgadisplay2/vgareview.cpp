// Display board: review recording. What the display shows is written into
// a movie file at the board's frame rate by "Devio::ReviewThread"; gaps are
// filled by repeating the last frame. The play thread feeds it copies of
// the frames it presents.
#include <stdio.h>
#include <string.h>

#include "clipcore.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvutil.h"
#include "vclock.h"
#include "vgaboard.h"

namespace {

constexpr uint32_t kFileTypeMp4 = 197;
constexpr uint32_t kFccAvc1 = 0x61766331u;
constexpr uint32_t kReviewQueueMax = 8; // copies waiting for the writer at most

// The movie writer of the media-file layer.
class ClipcoreReviewWriter : public VgaReviewWriter {
 public:
  int32_t Open(const char* path, const XJQVIDEO& vidIn, const XJQSYSTEM& sysIn) override
  {
    m_file = mfOpen(path, KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, 1, 0, kFileTypeMp4);
    if (!m_file) return -1;
    XJQVIDEO vid = vidIn;
    XJQSYSTEM sys = sysIn;
    vid.bmi.compression = vid.fccHandler = kFccAvc1;
    vid.start = 1;
    vid.initialFrames = 2;
    vid.sampleSize = 5000;
    vid.editCount = 15;
    if (mfSetFileInfo(&m_file, 1, &sys, &vid, nullptr, nullptr) != 0) {
      Close();
      return -1;
    }
    XJQVIDEO raw = vidIn;
    raw.bmi.compression = raw.fccHandler = 0x32767579u; // 2vuy
    mfSetSysInfo(&m_file, 1, &sys, &raw, nullptr, nullptr);
    return 0;
  }
  int32_t Write(DFRAME* frame) override
  {
    return m_file ? (int32_t)mfWriteFrameUnc(&m_file, 0xFFFFFFFFu, 1, 1, 1, frame, nullptr, 0xFFFFFFFFu) : -1;
  }
  void Close() override
  {
    if (m_file) mfClose(&m_file);
    m_file = nullptr;
  }
  ~ClipcoreReviewWriter() override { Close(); }

 private:
  MFHANDLE m_file = nullptr;
};

VgaReviewWriter* makeClipcoreWriter() { return new ClipcoreReviewWriter; }

void freeFrame(DFRAME** f)
{
  if (f && *f && DFrameMem(DFM_FREE, 0, 0, f) != 0) ErrOut("ReviewThread::Memory frame release\n");
  if (f) *f = nullptr;
}

} // namespace

VgaReviewWriter* (*g_vgaMakeReviewWriter)() = makeClipcoreWriter;

// ---------------------------------------------------------------------------
// The thread's steps.

void CVideoVGA2::ReviewWriteCopy(DFRAME* src)
{
  if (!src || !m_reviewWriter) return;
  DFRAME* copy = nullptr;
  DFRAME* from = src;
  if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&from), &copy) != 0 || !copy) {
    ErrOut("Error: No memory allocated m_ReviewThread %s %d\n", "vgareview.cpp", __LINE__);
    return;
  }
  const double period = m_srcPeriodMs > 0.5 ? m_srcPeriodMs.load() : 33.3667;
  copy->frameNumber = (int32_t)m_review.written;
  copy->framesLeft = 1;
  copy->ms = (uint32_t)(m_review.written * period);
  if (m_reviewWriter->Write(copy) != 0) ++m_review.failures;
  ++m_review.written;
  freeFrame(&copy);
}

void CVideoVGA2::ReviewStart()
{
  m_review = VgaReviewState{};
  m_review.start = m_clock->NowMs();
}

void CVideoVGA2::ReviewPass()
{
  VgaReviewState& r = m_review;
  const double period = m_srcPeriodMs > 0.5 ? m_srcPeriodMs.load() : 33.3667;
  const uint32_t now = m_clock->NowMs();
  DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_qReview));
  if (f) {
    memset(f->link, 0, sizeof(f->link));
    if (r.prev && (double)vsyncMsDiff(f->ms, r.start) > (r.written + 1.5) * period) {
      // A gap: the previous picture stands in for the frames missed.
      while ((double)vsyncMsDiff(f->ms, r.start) > r.written * period) ReviewWriteCopy(r.prev);
    }
    ReviewWriteCopy(f);
    freeFrame(&r.prev);
    r.prev = f;
    r.due = now + (uint32_t)period;
  } else if (r.prev && (double)vsyncMsDiff(now, r.due) > 2.5 * period &&
             (double)vsyncMsDiff(now, r.start) > r.written * period) {
    ReviewWriteCopy(r.prev);
  } else {
    m_clock->Sleep(10);
  }
  if (d_ListCount(m_qReview) < 3) m_clock->Sleep(8);
}

void CVideoVGA2::ReviewFinish()
{
  VgaReviewState& r = m_review;
  const double period = m_srcPeriodMs > 0.5 ? m_srcPeriodMs.load() : 33.3667;
  const uint32_t stop = m_clock->NowMs();
  // The picture stays until the stop time is covered, for at most 10 s.
  if (r.prev)
    while ((double)vsyncMsDiff(stop, r.start) > r.written * period && vsyncMsDiff(m_clock->NowMs(), stop) < 10000)
      ReviewWriteCopy(r.prev);
  freeFrame(&r.prev);
  {
    VgaListLock lock(m_qReview);
    while (DFRAME* w = static_cast<DFRAME*>(d_ListRemoveTail(m_qReview))) freeFrame(&w);
  }
  try {
    if (m_reviewWriter) m_reviewWriter->Close();
  } catch (...) {
    ErrOut("ReviewThread::Exception on mediafile close\n");
  }
  delete m_reviewWriter;
  m_reviewWriter = nullptr;
}

uint32_t CVideoVGA2::ReviewThreadEntry(void* arg)
{
  CVideoVGA2* b = static_cast<CVideoVGA2*>(arg);
  b->ReviewStart();
  while (b->m_bReviewRun.load() == 1) {
    try {
      b->ReviewPass();
    } catch (...) {
      ErrOut("ReviewThread::Main Loop Exception\n");
    }
  }
  b->ReviewFinish();
  b->m_bReviewRun = 1;
  return 0;
}

int32_t CVideoVGA2::StopReview()
{
  m_reviewActive = false;
  if (!m_ReviewThread) return 0;
  m_bReviewRun = 0;
  uint32_t code = 259;
  for (int i = 0; i < 999; ++i) {
    if (kvOSGetExitCodeThread(m_ReviewThread, &code, "Devio::ReviewThread") != 259) break;
    kvOSSleep(20);
  }
  if (code == 259)
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIO-VGA): %s\n", "Unable to close thread, terminating (DevIO::ReviewThread)");
  kvOSCloseThread(m_ReviewThread, "Devio::ReviewThread");
  m_ReviewThread = nullptr;
  m_reviewActive = false;
  return 0;
}

// A copy of a presented frame for the recording (dropped when the writer
// falls behind, so the queue stays bounded).
void CVideoVGA2::ReviewFeed(const DFRAME* frame)
{
  if (!m_reviewActive || !frame || !m_qReview) return;
  if (d_ListCount(m_qReview) >= kReviewQueueMax) return;
  DFRAME* copy = nullptr;
  DFRAME* from = const_cast<DFRAME*>(frame);
  if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&from), &copy) != 0 || !copy) return;
  memset(copy->link, 0, sizeof(copy->link));
  copy->flags &= ~DFRAME_F_FOREIGN;
  copy->ms = m_clock->NowMs();
  if (!d_ListAddHead(m_qReview, copy)) freeFrame(&copy);
}

// Item 1000009: value 1 starts a recording into the named file, any other
// value stops it.
int32_t CVideoVGA2::ReviewItem(MEDIACMD* cmd)
{
  VgaLock lock(this);
  StopReview();
  if (cmd->value != 1) return 0;
  if (m_reviewWriter) ReviewFinish(); // one left by a recording without its thread
  char path[KV_MAX_PATH] = "";
  if (DevioModeGetText(cmd, MEDIACMD_TAG_SIZE, path, sizeof path) < 0 || !DevioCommandPathAllowed(path)) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): %s\n", "Review recording: file name refused");
    return -1;
  }
  VgaReviewWriter* w = m_makeReviewWriter ? m_makeReviewWriter() : nullptr;
  if (!w || w->Open(path, m_vid, m_sys) != 0) {
    delete w;
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): %s\n", "Review recording: the movie file cannot be written");
    return -1;
  }
  m_reviewWriter = w;
  m_bReviewRun = 1;
  m_reviewActive = true;
  if (!m_startPlayThread) return 1; // a test drives the steps itself
  m_ReviewThread = kvOSCreateThread(nullptr, 0, &CVideoVGA2::ReviewThreadEntry, this, 0, &m_reviewThreadId,
                                    "Devio::ReviewThread");
  if (!m_ReviewThread) {
    m_reviewActive = false;
    ReviewFinish();
    return -1;
  }
  return 1;
}
