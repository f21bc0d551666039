// The capture step of an AJA channel: one frame out of the card's ring per
// call, its picture and its 16 channels of sound split into stereo pairs.
#include "ajakona.h"
#include "devio_rp188.h"
#include "deviocodec.h"
#include "framemem.h"
#include "konaanc.h"
#include "konaaudio.h"
#include "konaboard.h"
#include "kvlist.h"
#include "kvutil.h"
#include "pixconv.h"
#include "pixconv_fields.h"
#include "tcconv.h"
#include "vclock.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// The card's audio buffer for one frame: 16 channels of 32-bit samples at
// up to 48 kHz and the slowest rates, with room to spare.
constexpr size_t kCombineBytes = 0x100000;
constexpr int kPairs = 8;   // stereo pairs a frame's sound is handed on in

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// One played showing of a frame: its picture, the card's sound of
// `samples` sample frames of `channels` words (none when 0) and its RP-188
// words; the cookie keys the frame report to the snapshot of the frame the
// output carries.
AUTOCIRCULATE_TRANSFER playTransfer(const DFRAME* v, ULWord* sound, size_t samples, uint32_t channels,
                                    ULWord format, ULWord64 cookie)
{
  AUTOCIRCULATE_TRANSFER x;
  x.acVideoBuffer = reinterpret_cast<ULWord*>(v->data);
  x.acVideoBufferSize = v->length;
  x.acAudioBuffer = samples ? sound : nullptr;
  x.acAudioBufferSize = ULWord(samples * channels * 4);
  x.acFrameBufferFormat = format;
  x.acFrameStamp.acRP188[0] = v->tc1;
  x.acFrameStamp.acRP188[1] = v->ub1;
  x.acInUserCookie = cookie;
  return x;
}

// 720-line pictures at 25, 29.97 and 30 frames a second travel on a link of
// twice that rate: each picture goes out twice.
bool showsEachFrameTwice(uint32_t signalFormat)
{
  return signalFormat == 0x22109019u || signalFormat == 0x2210901Du || signalFormat == 0x2210901Eu;
}

} // namespace

// How long ago, in ms, a captured frame came in. Its age in whole frames
// is a floor: the host stands somewhere in the current frame's period, and
// the host clock of the frame's arrival (where the card gives it) says
// where, kept within that period. A millisecond clock that is not the
// host's (a test's clock stepped by hand) has only the whole frames.
uint32_t KonaFrameAgeMs(const FRAME_STAMP& stamp, uint32_t framePeriodUs)
{
  const int64_t frames = stamp.acCurrentTime - stamp.acFrameTime;
  const uint64_t floorUs = uint64_t(frames > 0 ? frames : 0) * framePeriodUs;
  if (stamp.acFrameClock <= 0 || vsyncGetFrequency() == 0 || !vsyncMsIsHostClock()) return uint32_t(floorUs / 1000);
  const int64_t ticks = int64_t(vsyncGetCounter()) - stamp.acFrameClock;
  uint64_t us = ticks > 0 ? uint64_t(ticks) * 1000000 / vsyncGetFrequency() : 0;
  if (us < floorUs) us = floorUs;
  if (us >= floorUs + framePeriodUs) us = floorUs + framePeriodUs - 1;
  return uint32_t(us / 1000);
}

// A timed record starts with the first frame of its target time (7 ms
// early counts; the audio capture offset starts it that many frames
// sooner). A clock more than 12.5 s from the target gives up waiting, so a
// target lost to a clock jump never holds a record back for good.
bool CKonaBoard::startReached(uint32_t frameMs) const
{
  if (m_recWaitMs == 0xFFFFFFFFu) return true;
  const uint32_t target = m_recWaitMs;
  const uint32_t lead = uint32_t(uint64_t(m_framePeriodUs) * m_audioCaptureOffset / 1000);
  const int32_t early = vsyncMsDiff(frameMs + 7, target - lead);
  const int32_t away = vsyncMsDiff(vsyncGetCurMs(), target);
  return !(early < 0 && away >= -12500 && away <= 12500);
}

// A first frame more than a period after its target: the frames between
// are not in the take, so its numbering starts that many frames on. In
// production mode (bit 1) a take that cannot start where it was asked to
// is given up instead; the streaming host always takes the late start.
bool CKonaBoard::firstFrameOnTime(uint32_t frameMs)
{
  if (m_recFrames != 0 || m_recWaitMs == 0xFFFFFFFFu) return true;
  m_startMovedLate = false;
  // An input that brought no frame since the command (no signal yet) had
  // no start frame to miss: the take starts with its first frame.
  if (!m_framesWhileWaiting) return true;
  const int32_t late = vsyncMsDiff(frameMs, m_recWaitMs);
  const uint32_t periodMs = m_framePeriodUs / 1000;
  // Both times are whole milliseconds: a frame one period late may read a
  // millisecond later than that, and is still the frame after the target.
  if (late <= 0 || int64_t(late) * 1000 <= int64_t(m_framePeriodUs) + 1000 || periodMs == 0) return true;
  if (IsStreamingProcess() || !(g_devioSettings.productionMode & 2u)) {
    m_recStartFrame += int32_t(uint32_t(late) / periodMs);
    m_startMovedLate = true;
    return true;
  }
  ErrOut("Start Frame Missed Aborting Record.\n");
  m_transportMode = 0;
  m_recWaitMs = 0xFFFFFFFFu;
  m_framesWhileWaiting = false;
  return false;
}

// The play queues of an edit that starts: what was queued before the
// record point is not played over it. The video play queue's lock holds
// off the caller's adds while they are emptied.
void CKonaBoard::emptyPlayQueues()
{
  CAjaKona& o = *m_owner;
  if (!o.m_playQ) return;
  auto drain = [this](d_List* l) {
    if (!l) return;
    while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(l)))
      if (DFrameMem(DFM_FREE, 0, 0, &f) != 0) ErrOut("[%u]AJA-DFrameFreeFail(Garabage)\n", (unsigned)m_boardNumber);
  };
  d_ListLock(o.m_playQ);
  if (o.m_activeAudio != 0)
    for (d_List* l : o.m_audioPlayQ) drain(l);
  else
    drain(o.m_playQ);
  d_ListUnLock(o.m_playQ);
}

void CKonaBoard::recordStarts(uint32_t frameMs)
{
  if (m_recWaitMs == 0xFFFFFFFFu) return;
  const uint32_t target = m_recWaitMs;
  m_recWaitMs = 0xFFFFFFFFu;
  m_framesWhileWaiting = false;
  if (m_transportMode == 20) emptyPlayQueues();
  const uint32_t now = vsyncGetCurMs();
  ErrOut("\nStarting Record =%ld(%ldnow,%ldframe,%ldtarget) ", long(vsyncMsDiff(target, frameMs)), long(now),
         long(frameMs), long(target));
  const uint32_t periodMs = m_framePeriodUs / 1000;
  const int32_t late = vsyncMsDiff(frameMs, target);
  uint32_t missed = periodMs ? uint32_t(std::abs(late + 7)) / periodMs : 0;
  switch (m_signalFormat) {
  case 0x2500C00Eu: case 0x2500C00Fu: case 0x4500C00Eu: case 0x4500C00Fu:
  case 0x22109019u: case 0x2210901Du: case 0x2210901Eu:
    if (missed == 1) missed = 0;
    break;
  default:
    break;
  }
  if (missed <= m_audioCaptureOffset) return;
  ErrOut("WARNING(DevIOkonaRT): Record start missed by %d frames (%ldms) Frame %d Target %d!\n", int(missed),
         long(std::abs(late)), int(frameMs), int(target));
  // A start frame the command named places the take on its timeline: the
  // frames missed keep their places in it, and the take's first frame is
  // numbered (and timed) where it belongs. Not when the late first frame
  // already moved the start frame on by them, nor when the command named
  // none. Production mode's give-up is the late first frame's alone.
  if (m_recStartFrame != 0 && !m_startMovedLate && periodMs) {
    m_recFrames += int32_t(uint32_t(std::abs(late)) / periodMs);
    m_decimationLeft = 0;   // the countdown starts with the take's first frame
  }
}

// The "SwapFields" setting: 1 exchanges the two fields of the captured
// picture, line for line; 2 moves the picture up one line (the second field
// leads), the line freed at the bottom black. Done in the frame's own
// buffer, so the frame keeps its data address for the frame layer.
void CKonaBoard::changeFields(DFRAME* v)
{
  const uint32_t mode = m_owner->SwapFields;
  if (mode != 1 && mode != 2) return;
  const uint32_t line = m_bytesPerLine;
  const int32_t h = m_owner->m_vid.bmi.height;
  const uint32_t rows = uint32_t(h < 0 ? -int64_t(h) : h);
  const uint32_t width = uint32_t(m_owner->m_vid.bmi.width);
  if (!line || rows < 2 || !width || uint64_t(line) * rows > v->length) return;
  if (mode == 1) {
    ccnvt_change_field_rgb(v->data, 3, int32_t(width), int32_t(rows), int32_t(line), v->data, 0);
    return;
  }
  const size_t picture = size_t(line) * rows;
  memmove(v->data, v->data + line, picture - line);
  static const uint8_t kBlack[4] = {0x80, 0x10, 0x80, 0x10};   // the word 0x10801080
  for (size_t i = picture - line; i < picture; ++i) v->data[i] = kBlack[i & 3];
}

// "RecordStartType" 1 and 2: a channel out of record starts recording with
// the frame whose first (1) or second (2) timecode is "RecordStartTime".
// 8: the camera's RP-188 record flag starts and stops the record. 16: the
// camera clip name of a dual-link capture, out of record (below).
void CKonaBoard::recordTrigger(const DFRAME* v)
{
  CAjaKona& o = *m_owner;
  const uint32_t type = o.m_recordStartType;
  const int32_t mode = m_transportMode;
  // Out of record, the take a trigger started is over: a camera that
  // stopped recording must not stop a later take of a record command.
  if (mode != 3 && mode != 20) m_triggerFired = false;
  if (type == 8) {
    cameraRecordTrigger(mode);
    return;
  }
  if (type == 16) {
    if (mode != 3 && mode != 20) cameraClipNameTrigger(v);
    return;
  }
  if (type != 1 && type != 2) return;
  if (mode == 3 || mode == 20 || !o.m_recQ) return;
  if ((type == 1 ? v->tc1 : v->tc2) != o.m_recordStartTime) return;
  m_recWaitMs = 0xFFFFFFFFu;
  m_transportMode = 3;
  m_triggerFired = true;
  ErrOut("[%u]AJA-Record triggered at timecode %u\n", (unsigned)m_boardNumber, (unsigned)o.m_recordStartTime);
}

// The camera's record flag in the RP-188 words of the input. Raised, a
// channel out of record records, and the state callback hears of it with
// the camera's short clip name; dropped while a take it started runs, the
// channel stops and the callback hears that. A take started otherwise (a
// record command) is not stopped by a camera that is not recording.
void CKonaBoard::cameraRecordTrigger(int32_t mode)
{
  CAjaKona& o = *m_owner;
  const CKVRP188& r = recordRp188();
  if (!r.HasTimecode()) return;
  const bool flag = r.IsRecordFlagSet();
  MEDIACMD c;
  if (mode == 3 || mode == 20) {
    if (!m_triggerFired || flag) return;
    m_transportMode = 0;
    m_triggerFired = false;
    initMediaCmd(&c, 0);
    o.NotifyState(&c);
    ErrOut("[%u]AJA-RedAutoRecord: the camera stopped recording\n", (unsigned)m_boardNumber);
    return;
  }
  if (!flag || !o.m_recQ) return;
  // Short name at 0, long name at 9, each ending in a NUL.
  char names[26];
  r.GetClipName(names);
  initMediaCmd(&c, 3);
  c.flags = 0x2000;
  c.speed = 0x7FFFFFFF;
  c.item = c.value = c.start = c.end = -1;
  memcpy(c.data, names, strlen(names) + 1);
  o.NotifyState(&c);
  m_recWaitMs = 0xFFFFFFFFu;
  m_framesWhileWaiting = false;
  m_transportMode = 3;
  AUTOCIRCULATE_STATUS st;
  if (AutoCirculateGetStatus(m_channel, st)) m_droppedBase = st.acFramesDropped;
  CKVRP188 words = r;
  char tc[TCCONV_TEXT_MAX] = "";
  const int32_t frames = words.ToFrames();
  if (frames >= 0) tcconvFramesToText(uint32_t(frames), (uint32_t(words.GetTcType()) & 0xFFu) | 0x70100u, tc);
  ErrOut("RedAutoRecord: <%s> @ %s ", names + 9, tc);
  m_triggerFired = true;
}

// "RecordStartType" 16: out of record, a dual-link camera raw capture
// ('grbg' over HD-SDI transfer type 2, blanking lines kept) names the
// camera's clip in the owner's state data from byte 8. It starts nothing:
// the record command that follows takes the name. A frame without a name
// (byte 1272 of its ancillary area 0 or 255) leaves the last one standing.
void CKonaBoard::cameraClipNameTrigger(const DFRAME* v)
{
  CAjaKona& o = *m_owner;
  if (!v || !IsVancEnabled() || !IsVancActive()) return;
  if (o.m_transferType != 2 || !o.IsDualLinkMode() || o.m_vid.bmi.compression != 0x67726267u) return;
  const time_t now = time(nullptr);
  struct tm day;
  if (!localtime_r(&now, &day)) return;
  char name[32];
  if (!KonaCameraClipName(v->caption, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, name, sizeof name)) return;
  o.StateDataPublish(8, name, strlen(name) + 1);
}

// A decimated record (a record command's count, flag 0x200) keeps one
// frame in `count`: the take's first, then each time the countdown has run
// out; 0 and 1 keep them all. The countdown is the channel's own, so two
// channels of one card recording at once do not share it, and it starts
// with the take, so its first frame is always kept.
bool CKonaBoard::decimationKeeps()
{
  bool keep = false;
  if (m_recFrames == 0 || m_decimationLeft <= 0) {
    m_decimationLeft = m_owner->m_inPointMark;
    keep = true;
  }
  --m_decimationLeft;
  return keep;
}

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

// The process's resident memory in MiB (0 when /proc cannot say).
uint32_t processMemoryMiB()
{
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0, resident = 0;
  const bool ok = fscanf(f, "%llu %llu", &pages, &resident) == 2;
  fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  return ok && page > 0 ? uint32_t(resident * uint64_t(page) / kMiB) : 0;
}

// Input frames the card counted as dropped since the last look: logged, and
// in a record with no stop position, production mode bit 1 stops the record
// rather than leave a gap in the take. The count is read from the frame
// transfer's status, or from the channel's status when no frame came (a
// pulled input cable brings drops and no frames).
void noteInputDrops(CKonaBoard& b, uint32_t dropped, uint32_t level)
{
  if (dropped < b.m_inputDropRef) b.m_inputDropRef = dropped;   // the channel started again
  if (dropped == b.m_inputDropRef) return;
  const uint32_t fresh = dropped - b.m_inputDropRef;
  ErrOut("[%u]AJA-Frames dropped %u\n", (unsigned)b.m_boardNumber, (unsigned)fresh);
  b.m_inputDropRef = dropped;
  if (b.m_transportMode != 3 || b.m_recLength >= 0) return;
  const bool stop = (g_devioSettings.productionMode & 2u) != 0;
  ErrOut("ERROR(DevIOkonaRT): AJA(%u): %u input dropped. %s\nPlease check your disk and system speeds. %s\n",
         (unsigned)b.m_boardNumber, (unsigned)fresh, stop ? "Stopping Record." : "NPM: Ignoring.",
         b.queueFigures(level).c_str());
  if (stop) {
    MEDIACMD c;
    initMediaCmd(&c, 0);
    c.speed = 0x7FFFFFFF;
    b.SetMode(&c);
  }
}

} // namespace

std::string CKonaBoard::queueFigures(uint32_t level)
{
  const uint32_t codec = m_codec && m_codec->IsRunning() ? m_codec->CountRecFrames() : 0;
  const uint32_t video = m_owner && m_owner->m_recQ ? d_ListCount(m_owner->m_recQ) : 0;
  const uint32_t audio = m_owner && m_owner->m_audioRecQ[0] ? d_ListCount(m_owner->m_audioRecQ[0]) : 0;
  DFRAMEMEM_STATS mem{};
  DFrameMemGetStats(&mem);
  // The frame layer keeps one pool: no board-local memory to show apart.
  char line[160];
  snprintf(line, sizeof line, "Queued(V=x%u+q%u)(A=q%u)(b%u)cpu=%u,mem=%u,lmemU=%u,pmemA=%u", (unsigned)codec,
           (unsigned)video, (unsigned)audio, (unsigned)level, (unsigned)GetCpuUsage(), (unsigned)processMemoryMiB(),
           0u, (unsigned)(mem.bytesInUse / kMiB));
  return line;
}

// The drops since the last frame make this frame stand for them: its sound
// repeats r = drops + 1 times and the record's count moves on by r, so the
// take keeps its length. Beyond 15 the gap is not filled (r = 1). A running
// record's drops also go to the drop log the board's settings name.
uint32_t CKonaBoard::recordRepeats(uint32_t dropped, DFRAME* v, DFRAME* const* pairs)
{
  const uint32_t n = dropped >= m_droppedBase ? dropped - m_droppedBase : 0;
  m_droppedBase = dropped;
  uint32_t r = 1;
  if (n == 0) {
    v->framesLeft = 1;
  } else {
    r = n + 1;
    if (r > 15) r = 1;
    if (r > 1) ErrOut("\nFrames Dropped record, set reps to %d", int(r));
  }
  for (int p = 0; p < kPairs; ++p)
    if (pairs[p]) pairs[p]->framesLeft = int32_t(r);
  const char* logName = m_owner ? m_owner->m_dropFrameLogName : nullptr;
  if (r > 1 && m_transportMode == 3 && m_recFrames != 0 && logName && *logName) {
    // Appended to, never followed through a link, and only a plain file:
    // the name is the user's setting, the file may already exist. Opened
    // without waiting, so a FIFO in its place cannot hold the capture.
    const int fd =
        open(logName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ErrOut("[%u]AJA-Drop log %s cannot be written\n", (unsigned)m_boardNumber, logName);
    } else {
      const time_t now = time(nullptr);
      struct tm local;
      char when[64] = "?\n";
      if (localtime_r(&now, &local)) asctime_r(&local, when);
      char entry[160];
      const int len = snprintf(entry, sizeof entry, "\nChannel %d %d Frames Dropped %s %s", int(m_owner->GetBoardIndex()),
                               int(r - 1), when, " missed interupt.");
      if (len <= 0 || write(fd, entry, size_t(std::min(len, int(sizeof entry) - 1))) != len)
        ErrOut("[%u]AJA-Drop log %s cannot be written\n", (unsigned)m_boardNumber, logName);
    }
    if (fd >= 0) close(fd);
  }
  return r;
}

// The owner's dual-link modes take two transfers a frame: the 4:2:2 picture
// with its alpha as link B's luma (compression 0x2000000) and the board's
// own dual-link transfer types take link B's picture whole after link A's;
// any other dual-link owner takes link B's first lines at its second-buffer
// offset. (HDCAM SR over SDTI is the SDTI path's.)
bool CKonaBoard::IsDualCapture() const
{
  return m_owner && !IsDualLinkTransferType() && m_owner->IsDualLinkMode();
}

bool CKonaBoard::SecondLinkWhole() const
{
  return m_owner && (m_owner->m_compression == 0x2000000u || IsDualLinkMode());
}

uint32_t CKonaBoard::SecondLinkLineBytes() const
{
  const uint32_t width = uint32_t(std::max<int32_t>(m_owner ? m_owner->m_vid.bmi.width : 0, 0));
  return (width + 47) / 48 * 128 * 32;
}

uint32_t CKonaBoard::DualFrameBytes(uint32_t link) const
{
  if (SecondLinkWhole()) return m_pictureBytes + link;
  const uint64_t end = uint64_t(m_vancLines) * m_bytesPerLine +
                       m_owner->m_sizeCopies[CAjaKona::kSecondBufferOffset] + SecondLinkLineBytes();
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(link, end), 0xFFFFFFFFu));
}

// Capture times as the card's 100 ns clock: the host clock of the frame's
// arrival where the card gives it, else (or on a millisecond clock that is
// not the host's, a test's stepped by hand) its frame time in periods.
int64_t CKonaBoard::captureTime100ns(const FRAME_STAMP& stamp) const
{
  const uint64_t f = vsyncGetFrequency();
  if (stamp.acFrameClock > 0 && f && vsyncMsIsHostClock()) {
    const uint64_t c = uint64_t(stamp.acFrameClock);
    return int64_t(c / f * 10000000u + c % f * 10000000u / f);
  }
  return stamp.acFrameTime * int64_t(m_framePeriodUs) * 10;
}

int32_t CKonaBoard::dualCapture(DFRAME* v, AUTOCIRCULATE_TRANSFER& a, uint32_t link)
{
  CAjaKona& o = *m_owner;
  const uint32_t picture = m_pictureBytes;
  // With the interval lines in the frame, link A brings them ahead of its
  // picture (not the buffer's 4 KiB rounding); link B's are not the frame's.
  const uint32_t vanc = uint32_t(std::min<uint64_t>(uint64_t(m_vancLines) * m_bytesPerLine, link - std::min(link, picture)));
  const uint32_t linkA = vanc + picture;
  const bool whole = SecondLinkWhole();
  // Link B's place: after link A, or its first lines at the owner's
  // second-buffer offset past the interval (never over link A's picture).
  const uint64_t offset = whole ? picture : o.m_sizeCopies[CAjaKona::kSecondBufferOffset];
  const uint32_t at = uint32_t(std::min<uint64_t>(vanc + offset, 0xFFFFFFFFu));
  const uint32_t lines = whole ? 0 : SecondLinkLineBytes();
  if (at < linkA || at > v->capacity || (!whole && v->capacity - at < lines)) {
    ++m_transferFails;
    ErrOut("[%u]AJA-RecGetFrame: 2nd link offset %u outside the frame (picture %u, frame %u)\n",
           (unsigned)m_boardNumber, (unsigned)at, (unsigned)picture, (unsigned)v->capacity);
    return -1;
  }
  AUTOCIRCULATE_TRANSFER b;
  b.acVideoBuffer = reinterpret_cast<ULWord*>(v->data + at);
  b.acVideoBufferSize = ULWord(whole ? v->capacity - at : lines);
  b.acVideoSegmentBytes = ULWord(lines);
  b.acInVideoDMAOffset = vanc;
  b.acFrameBufferFormat = m_frameBufferFormat;
  b.acInputCrosspoint = m_recCrosspoint == 2 ? 3 : 2;   // input 2 beside input 1, else input 1
  a.acVideoBufferSize = std::min<ULWord>(a.acVideoBufferSize, linkA);
  a.acVideoSegmentBytes = linkA;
  const NTV2Channel partner = KonaPartnerChannel(m_channel);
  // With the interval delivered in the frame, link B goes first.
  const bool bFirst = m_vancLines != 0;
  bool bOk = bFirst && AutoCirculateTransfer(partner, b);
  if (!AutoCirculateTransfer(m_channel, a)) return 0;
  if (!bFirst) bOk = AutoCirculateTransfer(partner, b);
  if (!bOk) {
    ++m_transferFails;
    ErrOut("[%u]AJA-RecGetFrame: 2nd link transfer failed\n", (unsigned)m_boardNumber);
    return -1;
  }
  // Link B's time is its own frame's, and which link is ahead keeps its
  // sign: a link B behind by more than 3.3 ms with link A's next frame
  // waiting takes that one instead. A link B frame older by as much (link A
  // lost one, or link B locked a frame first) has no partner: with link B's
  // next frame waiting it is dropped and that one taken, so that a one-frame
  // slip costs one frame, not the record.
  int64_t d = captureTime100ns(b.acFrameStamp) - captureTime100ns(a.acFrameStamp);
  if (d > 33000 && a.acTransferStatus.acBufferLevel != 0) {
    a.acInputCrosspoint = m_recCrosspoint;
    if (!AutoCirculateTransfer(m_channel, a)) return 0;
    d = captureTime100ns(b.acFrameStamp) - captureTime100ns(a.acFrameStamp);
  } else if (d < -33000 && b.acTransferStatus.acBufferLevel != 0) {
    if (!AutoCirculateTransfer(partner, b)) {
      ++m_transferFails;
      ErrOut("[%u]AJA-RecGetFrame: 2nd link transfer failed\n", (unsigned)m_boardNumber);
      return -1;
    }
    ++m_secondLinkEarlyDrops;
    ErrOut("[%u]AJA-Dual capture: 2nd link frame %lld early dropped (%u so far)\n", (unsigned)m_boardNumber,
           (long long)-d, (unsigned)m_secondLinkEarlyDrops.load());
    d = captureTime100ns(b.acFrameStamp) - captureTime100ns(a.acFrameStamp);
  }
  if (d > 42000 || d < -42000) {
    ErrOut("[%u]AJA-[! Dual capture out of sync 2nd %s %lld !]\n", (unsigned)m_boardNumber, d > 0 ? "late" : "early",
           (long long)(d > 0 ? d : -d));
    if (m_transportMode == 3) {
      ErrOut("[%u]AJA-Capture out of sync in record, stopping\n", (unsigned)m_boardNumber);
      m_transportMode = 0;
    }
  }
  if (!whole) {
    // Nothing of the pool's last user shows between the two links.
    memset(v->data + linkA, 0, at - linkA);
    a.acTransferredVideoBytes = at + lines;
  } else if (o.m_compression == 0x2000000u) {
    repackSecondLink(v->data + at);
    a.acTransferredVideoBytes = at + picture / 2;
  } else {
    a.acTransferredVideoBytes = at + picture;
    if (o.m_transferType == 1) v->flags = (v->flags & ~0x90u) | 0x60u;
    else if (o.m_transferType == 2) v->flags = (v->flags & ~0x80u) | 0x70u;
  }
  // The stereo eye the owner's configuration names.
  const uint32_t eye = o.Eye3DConfig;
  v->flags &= ~0xF00u;
  if (eye & 0x40000000u) v->flags |= 0x400u;
  if (eye & 0x4000000u) v->flags |= 0x100u;
  if (eye & 0x20000000u) v->flags |= 0x800u;
  if (eye & 0x2000000u) v->flags |= 0x200u;
  return 1;
}

// Link B of a 4:2:2:4 capture carries the alpha as its luma: kept in place
// after link A's picture, at half link B's size. 10-bit ('v21a'): the six
// luma samples of each 16-byte v210 group, three to a word, lines half the
// pitch apart. 8-bit: the luma bytes of each 2vuy pixel pair.
void CKonaBoard::repackSecondLink(uint8_t* at)
{
  const CAjaKona& o = *m_owner;
  const int32_t h = o.m_vid.bmi.height;
  const size_t rows = size_t(h < 0 ? -int64_t(h) : h);
  const size_t width = size_t(std::max<int32_t>(o.m_vid.bmi.width, 0));
  if (o.m_vid.bmi.compression == 0x76323161u) {
    const size_t pitch = o.m_vid.bytesPerLine, groups = width / 6;
    if (pitch < groups * 16 || pitch * rows > m_pictureBytes) return;
    for (size_t y = 0; y < rows; ++y) {
      const uint8_t* src = at + y * pitch;
      uint8_t* dst = at + y * (pitch / 2);
      for (size_t g = 0; g < groups; ++g) {
        uint32_t w[4];
        memcpy(w, src + 16 * g, 16);
        const uint32_t out[2] = {(w[1] & 0x3FFu) << 10 | ((w[0] >> 10) & 0x3FFu) | (w[1] & 0x3FF00000u),
                                 ((w[2] >> 10) & 0x3FFu) | (w[3] & 0x3FFu) << 10 | (w[3] & 0x3FF00000u)};
        memcpy(dst + 8 * g, out, 8);
      }
    }
    return;
  }
  const size_t pairs = width / 4 * rows;
  if (pairs * 8 > m_pictureBytes) return;
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t* src = at + 8 * i;
    uint8_t* dst = at + 4 * i;
    dst[0] = src[1], dst[1] = src[3], dst[2] = src[5], dst[3] = src[7];
  }
}

int32_t CKonaBoard::RecordStep()
{
  if (!m_owner) return -1;
  // The whole step under the board lock: a transport command switches the
  // count, length and queues between two steps, never in the middle of one
  // (a frame taken before a record start would land after its queue reset).
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  CAjaKona& o = *m_owner;
  const uint32_t link = m_frameBufferBytes ? m_frameBufferBytes : m_pictureBytes;
  if (link == 0) return -1;
  // A dual capture's frame holds link B's transfer after link A's picture.
  const bool dual = m_dualCaptureAtStart.load() && m_pictureBytes != 0;
  const uint32_t bytes = dual ? DualFrameBytes(link) : link;
  if (m_combine.empty()) m_combine.assign(kCombineBytes / 4, 0);
  DFRAME* v = nullptr;
  if (DFrameMem(DFM_ALLOC, bytes, 0, &v) != 0 || !v) {
    ErrOut("[%u]AJA-RecordStep: no frame memory\n", (unsigned)m_boardNumber);
    return -1;
  }
  AUTOCIRCULATE_TRANSFER x;
  x.acVideoBuffer = reinterpret_cast<ULWord*>(v->data);
  x.acVideoBufferSize = v->capacity;
  // Sound kept from a half-rate frame not recorded stays at the start of
  // the combine buffer (after the carry's room): this frame's lands after it.
  const uint32_t soundRoom = uint32_t(m_combine.size() * 4 - kona::kAudioLeadBytes);
  const uint32_t saved = std::min<uint32_t>(m_audioSaved, soundRoom) & ~3u;
  x.acAudioBuffer = m_combine.data() + (kona::kAudioLeadBytes + saved) / 4;
  x.acAudioBufferSize = ULWord(soundRoom - saved);
  x.acFrameBufferFormat = m_frameBufferFormat;
  x.acInputCrosspoint = m_recCrosspoint;
  // Nothing waiting is the ordinary case between frames; a card that cannot
  // be asked, or a transfer that failed with frames waiting, is not. A frame
  // can land between an empty transfer and the status asked after it: one
  // second try takes it before that counts as a failure.
  int32_t got = 0;
  for (int attempt = 0; got == 0; ++attempt) {
    got = dual ? dualCapture(v, x, link) : AutoCirculateTransfer(m_channel, x) ? 1 : 0;
    if (got != 0) break;
    AUTOCIRCULATE_STATUS st;
    if (!AutoCirculateGetStatus(m_channel, st)) {
      freeFrame(v);
      ++m_transferFails;
      ErrOut("[%u]AJA-RecordStep: the card does not answer\n", (unsigned)m_boardNumber);
      return -1;
    }
    if (st.acBufferLevel == 0) {
      freeFrame(v);
      // No frame came: an input that lost its signal brings none, only drops.
      noteInputDrops(*this, st.acFramesDropped, st.acBufferLevel);
      return 1;
    }
    if (attempt == 1) {
      freeFrame(v);
      ++m_transferFails;
      ErrOut("[%u]AJA-RecordStep: transfer failed (%u waiting)\n", (unsigned)m_boardNumber, (unsigned)st.acBufferLevel);
      return -1;
    }
  }
  if (got < 0) {
    freeFrame(v);
    return -1;
  }
  v->length = x.acTransferredVideoBytes;
  changeFields(v);
  RecordTimecodeRead(x);
  // Every capture time is taken back by the record delay, the amount a
  // timed start's target was taken back by: frame times and targets stay
  // on one clock.
  const uint32_t delayMs = uint32_t(m_recStartOffsetMs);
  v->ms = uint32_t(uint64_t(x.acFrameStamp.acFrameTime) * m_framePeriodUs / 1000) - delayMs;
  m_captureNowMs = uint32_t(uint64_t(x.acFrameStamp.acCurrentTime) * m_framePeriodUs / 1000) - delayMs;
  // The card stamps frames on its own frame clock; a record's start is a
  // time of the timing clock, the clock the start was set on from the
  // card's current stamp: the frame's time there is now less its age in
  // whole frames. Whether the start frame was missed is asked of the time
  // the frame came in (where the card gives it): a host that transfers
  // late would otherwise read a frame on time as one a period late.
  const uint32_t nowMs = vsyncGetCurMs();
  const int64_t age = x.acFrameStamp.acCurrentTime - x.acFrameStamp.acFrameTime;
  const uint32_t capturedMs = nowMs - uint32_t(uint64_t(age > 0 ? age : 0) * m_framePeriodUs / 1000) - delayMs;
  const uint32_t cameInMs = nowMs - KonaFrameAgeMs(x.acFrameStamp, m_framePeriodUs) - delayMs;
  v->tc1 = x.acFrameStamp.acRP188[0];
  v->ub1 = x.acFrameStamp.acRP188[1];
  RecordCaptions(v);
  noteInputDrops(*this, x.acTransferStatus.acFramesDropped, x.acTransferStatus.acBufferLevel);

  recordTrigger(v);
  // The channel's own transport state: the task thread reads it while the
  // caller's thread switches it.
  const int32_t command = m_transportMode;
  bool recording = (command == 3 || command == 20) && o.m_recQ && (m_recLength < 0 || m_recFrames < m_recLength) &&
                   startReached(capturedMs);
  if (recording && !firstFrameOnTime(cameInMs)) recording = false;
  const bool firstOfTake = m_recFrames == 0;
  if (recording) recordStarts(capturedMs);
  // At half rate a take keeps the second frame of each two, with the sound
  // of both. The card's format switched to the half rate ("ForceHalfRate")
  // is no mismatch: its frames are all kept.
  const bool halfRate = recording && m_rateMismatch && !IsDualLinkTransferType();
  const bool halfSkip = halfRate && (m_halfRateCalls++ & 1u) == 0;
  if (!halfRate) m_halfRateCalls = 0;
  const uint32_t sound = uint32_t(std::min<uint64_t>(uint64_t(saved) + x.acAudioTransferSize, soundRoom));
  // Kept sound begins where its own transfer began.
  const uint32_t startWords = saved ? m_audioSavedStart : x.acFrameStamp.acAudioStartSample;
  m_audioSaved = halfSkip ? sound : 0;
  m_audioSavedStart = halfSkip ? startWords : 0;

  DFRAME* pairs[kPairs] = {};
  if (!halfSkip) RecordAudio(sound, startWords, v, pairs);
  RecordAudioAnc(v, pairs);
  uint32_t repeats = recordRepeats(x.acTransferStatus.acFramesDropped, v, pairs);
  // The card's drops before a half-rate frame not recorded are the take's
  // all the same: the kept frame after it stands for them too.
  if (halfSkip) {
    m_halfRateRepeats += repeats - 1;
  } else if (m_halfRateRepeats) {
    if (halfRate) {
      repeats += m_halfRateRepeats;
      for (DFRAME* a : pairs)
        if (a) a->framesLeft = int32_t(repeats);
    }
    m_halfRateRepeats = 0;
  }
  if (IsDualLinkTransferType()) {
    // An SDTI capture carries compressed frames, not a picture: they go to
    // the record queue by themselves and the capture is not kept.
    for (DFRAME*& a : pairs) freeFrame(a);
    const bool lengthReached = (command == 3 || command == 20) && m_recLength >= 0 && m_recFrames >= m_recLength;
    if (lengthReached && command == 3) m_transportMode = 0;
    ProcessHdcamSrFrame(v, !recording);
    freeFrame(v);
    return 1;
  }
  if (!recording) {
    DropVancArea(v);
    if ((command == 3 || command == 20) && m_recWaitMs != 0xFFFFFFFFu) m_framesWhileWaiting = true;
    if (command == 3 && m_recLength >= 0 && m_recFrames >= m_recLength) m_transportMode = 0;
    v->flags |= 0x40000000u;   // not recorded
    o.AddVidMon(v, 1);
    freeFrame(v);
    for (DFRAME*& a : pairs) freeFrame(a);
    return 1;
  }
  // Position flag 2 marks a take's first frame.
  if (firstOfTake) v->positionFlags |= 0x2u;
  else v->positionFlags &= ~0x2u;
  v->frameNumber = m_recFrames + m_recStartFrame;
  RecordTimecodeBlock(v, pairs);
  // The interval's lines are read (VITC last): the picture goes on alone.
  DropVancArea(v);
  if (halfSkip) {
    o.AddVidMon(v, 1);
    freeFrame(v);
    return 0;
  }
  if (!decimationKeeps()) {
    // Counted in the take, not recorded: the numbers of the frames kept
    // say where in the take they are.
    m_frameRing->m_frameAdd(avFrameStatusOf(v), v->ms, 0);
    o.AddVidMon(v, 1);
    freeFrame(v);
    for (DFRAME*& a : pairs) freeFrame(a);
    m_recFrames += int32_t(repeats);
    return 1;
  }
  for (int p = 0; p < kPairs; ++p) {
    if (!pairs[p]) continue;
    pairs[p]->frameNumber = v->frameNumber;
    pairs[p]->flags |= 0x8000000u;
    if (o.m_audioRecQ[p]) d_ListAddHead(o.m_audioRecQ[p], pairs[p]);
    else freeFrame(pairs[p]);
  }
  // The frame report counts from the newest recorded frame and its time.
  m_frameRing->m_frameAdd(avFrameStatusOf(v), v->ms, 0);
  o.AddVidMon(v, 1);
  d_ListAddHead(o.m_recQ, v);
  m_recFrames += int32_t(repeats);
  return 0;
}

int32_t CKonaBoard::PlayStep()
{
  if (!m_owner) return -1;
  // Under the board lock, so a pause or stop never falls between taking a
  // frame off the play queue and handing it to the card.
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  CAjaKona& o = *m_owner;
  if (m_repeatLeft > 0 && m_lastPlayFrame) return repeatStep();
  m_repeatLeft = 0;
  if (m_pendingField) return fieldStep();
  // Counted before the take, so no count in between misses the frame.
  ++m_playInFlight;
  DFRAME* v = o.m_playQ ? static_cast<DFRAME*>(d_ListRemoveTail(o.m_playQ)) : nullptr;
  if (!v) {
    --m_playInFlight;
    return 1;
  }
  if (m_combine.empty()) m_combine.assign(kCombineBytes / 4, 0);
  // The pairs interleaved into the card's block at the owner's depth.
  DFRAME* pairs[kPairs] = {};
  for (int p = 0; p < kPairs; ++p) {
    d_List* l = o.m_audioPlayQ[p];
    pairs[p] = l ? static_cast<DFRAME*>(d_ListRemoveTail(l)) : nullptr;
  }
  size_t samples = 0;
  const uint32_t channels = kona::blockChannels(m_boardAudioChannels);
  if (m_audioChannelMask != 0 && !m_noAudio && PlayAudio(pairs, &samples) != 0) {
    // More sound than the card's buffer takes: the frame is not sent
    // (logged), and goes like a sent one.
    freeFrame(v);
    for (DFRAME*& a : pairs) freeFrame(a);
    --m_playInFlight;
    return 0;
  }
  int32_t* mix = reinterpret_cast<int32_t*>(m_combine.data());
  // Captions go into the card's vertical interval: the room ahead of the
  // picture where the frame has one (judged afresh: a record freed before
  // may come back at the same address).
  m_roomFrame = nullptr;
  const uint32_t room = playRoomOf(v);
  PlayCaptions(v, v->data - room, v->length + room);
  AUTOCIRCULATE_TRANSFER x = playTransfer(v, m_combine.data(), samples, channels, m_frameBufferFormat,
                                          m_transferCount + 1);
  // A repeat count of 0 shows once, a negative one its size.
  int64_t reps = v->framesLeft == 0 ? 1 : std::llabs(int64_t(v->framesLeft));
  if (showsEachFrameTwice(m_signalFormat)) reps *= 2;
  const int32_t givenRepeats = v->framesLeft;
  const uint32_t givenFlags = v->flags, givenMarks = v->positionFlags;
  DFRAME* otherField = splitHeldFrame(v, reps);
  if (otherField) reps = v->framesLeft;
  m_heldField = heldFieldRows(v);
  m_heldSending = true;
  PlayVideoPrepare(v, x);
  m_heldSending = false;
  PlayTimecode(v, x, mix, samples);
  // Split into its fields, the frame's sound goes half with each: the
  // second half waits for the other field's record.
  if (otherField) {
    const size_t from = samples / 2 * channels, to = samples * channels;
    m_pendingFieldSound.assign(m_combine.begin() + std::ptrdiff_t(from), m_combine.begin() + std::ptrdiff_t(to));
    std::fill(m_combine.begin() + std::ptrdiff_t(from), m_combine.begin() + std::ptrdiff_t(to), 0);
  }
  m_lastPlayedFrame = uint32_t(v->frameNumber);
  // A busy card gets four attempts; after the third the frame goes without
  // its sound, so the picture at least is not late.
  const bool withSound = x.acAudioBuffer != nullptr;
  if (m_beforePlayTransfer) m_beforePlayTransfer();
  bool ok = false;
  for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
    if (attempt == 3 && x.acAudioBuffer) {
      x.acAudioBuffer = nullptr;
      x.acAudioBufferSize = 0;
    }
    ok = AutoCirculateTransfer(m_channel, x);
  }
  if (!ok) {
    // The frames go back where they were, oldest end, for the next pass.
    ++m_transferFails;
    ErrOut("[%u]AJA-Play Transfer V%s Failed!\n", (unsigned)m_boardNumber, withSound ? "A" : " ");
    if (otherField) {
      DFrameMem(DFM_FREE, 0, 0, &otherField);
      m_pendingFieldSound.clear();
      v->framesLeft = givenRepeats;
      v->flags = givenFlags;
      v->positionFlags = givenMarks;
    }
    d_ListAddTail(o.m_playQ, v);
    for (int p = 0; p < kPairs; ++p)
      if (pairs[p]) d_ListAddTail(o.m_audioPlayQ[p], pairs[p]);
    --m_playInFlight;
    return -66;
  }
  PlaySecondLink(v, x);
  // On the card now: its ring's level counts it.
  --m_playInFlight;
  ++m_transferCount;
  m_frameRing->m_frameAdd(avFrameStatusOf(v), m_transferCount, v->flags & AV_FRAME_ADD_ANC);
  sendPlayHdr(v);
  // The monitors show what went out.
  o.AddVidMon(v, 1);
  // Flag 4 marks the last frame of a sequence (play pauses once it is
  // out), flag 2 the first of a new one.
  if (v->flags & 4u) m_markedLastFrame = v->frameNumber;
  else if (v->flags & 2u) m_markedLastFrame = -1;
  // Kept as the picture sync frames and repeats show again; the one before
  // is done with.
  m_lastShowings = uint32_t(std::min<int64_t>(otherField ? reps + otherField->framesLeft : reps, 0xFFFFFFFF));
  m_pendingField = otherField;
  m_pendingFieldSamples = samples;
  m_repeatLeft = uint32_t(std::min<int64_t>(reps, 0xFFFFFFFF) - 1);
  m_repeatSamples = samples;
  m_repeatRp188[0] = x.acFrameStamp.acRP188[0];
  m_repeatRp188[1] = x.acFrameStamp.acRP188[1];
  std::copy(std::begin(x.acOutputTimeCodes), std::end(x.acOutputTimeCodes), std::begin(m_repeatTimecodes));
  if (m_lastPlayFrame) keepSentPicture(m_lastPlayFrame, m_lastPlayFirstKey, m_transferCount - 1);
  m_lastPlayFrame = v;
  m_lastPlayFirstKey = m_transferCount;
  m_ringTailCookie = m_transferCount;
  for (DFRAME*& a : pairs) freeFrame(a);
  return 0;
}

// Enough for the card's ring ahead of the output and the frame on it.
constexpr size_t kKeptPictures = 4;

void CKonaBoard::keepSentPicture(DFRAME* v, uint32_t firstKey, uint32_t lastKey)
{
  if (m_sentBefore.capacity() < kKeptPictures + 1) m_sentBefore.reserve(kKeptPictures + 1);
  m_sentBefore.push_back({firstKey, lastKey, v});
  if (m_sentBefore.size() > kKeptPictures) {
    freeFrame(m_sentBefore.front().frame);
    m_sentBefore.erase(m_sentBefore.begin());
  }
}

DFRAME* CKonaBoard::sentPicture(uint64_t cookie) const
{
  if (cookie == 0 || cookie > 0xFFFFFFFFu) return nullptr;
  const uint32_t key = uint32_t(cookie);
  if (m_lastPlayFrame && key >= m_lastPlayFirstKey && key <= m_transferCount) return m_lastPlayFrame;
  for (const SentPicture& p : m_sentBefore)
    if (key >= p.firstKey && key <= p.lastKey) return p.frame;
  return nullptr;
}

int32_t CKonaBoard::repeatStep()
{
  // The card would hold the picture for the count; here it goes again, its
  // sound once only: silence of the sample count it had. The frame buffer
  // keeps what went with it: the captions and VITC in its picture's
  // vertical interval, its RP-188 words and its ancillary timecodes.
  const DFRAME* v = m_lastPlayFrame;
  if (m_combine.empty()) m_combine.assign(kCombineBytes / 4, 0);
  // A picture the link shows twice carries its sound in the first of the
  // two showings: the second goes without, so the sound keeps its length.
  const bool secondShowing = showsEachFrameTwice(m_signalFormat) && (m_repeatLeft & 1u);
  const uint32_t channels = kona::blockChannels(m_boardAudioChannels);
  const size_t samples = secondShowing ? 0 : std::min(m_repeatSamples, m_combine.size() / channels);
  std::fill(m_combine.begin(), m_combine.begin() + std::ptrdiff_t(samples * channels), 0);
  AUTOCIRCULATE_TRANSFER x =
      playTransfer(v, m_combine.data(), samples, channels, m_frameBufferFormat, m_transferCount + 1);
  if (const int32_t rc = sendHeldShowing(m_lastPlayFrame, x, samples)) return rc;
  --m_repeatLeft;
  return 0;
}

int32_t CKonaBoard::sendHeldShowing(DFRAME* v, AUTOCIRCULATE_TRANSFER& x, size_t samples)
{
  m_heldField = heldFieldRows(v);
  m_heldSending = true;
  PlayVideoPrepare(v, x);
  m_heldSending = false;
  // The held picture's timecodes again.
  x.acFrameStamp.acRP188[0] = m_repeatRp188[0];
  x.acFrameStamp.acRP188[1] = m_repeatRp188[1];
  std::copy(std::begin(m_repeatTimecodes), std::end(m_repeatTimecodes), std::begin(x.acOutputTimeCodes));
  if (!AutoCirculateTransfer(m_channel, x)) {
    ++m_transferFails;
    ErrOut("[%u]AJA-Play Transfer V%s Failed!\n", (unsigned)m_boardNumber, samples ? "A" : " ");
    return -66;
  }
  PlaySecondLink(v, x);
  ++m_transferCount;
  m_frameRing->m_frameAdd(avFrameStatusOf(v), m_transferCount, 0);
  m_ringTailCookie = m_transferCount;
  return 0;
}

int32_t CKonaBoard::fieldStep()
{
  DFRAME* w = m_pendingField;
  if (m_combine.empty()) m_combine.assign(kCombineBytes / 4, 0);
  const uint32_t channels = kona::blockChannels(m_boardAudioChannels);
  const size_t samples = std::min(m_pendingFieldSamples, m_combine.size() / channels);
  const size_t words = std::min(m_pendingFieldSound.size(), samples * channels);
  std::copy(m_pendingFieldSound.begin(), m_pendingFieldSound.begin() + std::ptrdiff_t(words), m_combine.begin());
  std::fill(m_combine.begin() + std::ptrdiff_t(words), m_combine.begin() + std::ptrdiff_t(samples * channels), 0);
  AUTOCIRCULATE_TRANSFER x =
      playTransfer(w, m_combine.data(), samples, channels, m_frameBufferFormat, m_transferCount + 1);
  // The picture is the first field's: so is the interval room it was
  // judged to have (its captions are in it now).
  if (m_roomFrame == m_lastPlayFrame && m_lastPlayFrame && m_roomData == w->data) m_roomFrame = w;
  // One frame: the same timecodes as its first field.
  if (const int32_t rc = sendHeldShowing(w, x, samples)) return rc;
  m_pendingField = nullptr;
  m_pendingFieldSound.clear();
  if (m_lastPlayFrame) keepSentPicture(m_lastPlayFrame, m_lastPlayFirstKey, m_transferCount - 1);
  m_lastPlayFrame = w;
  m_lastPlayFirstKey = m_transferCount;
  m_repeatLeft = uint32_t(std::max<int32_t>(w->framesLeft, 1) - 1);
  return 0;
}

// Motion thresholds of the field rebuild: a unit of the rebuilt field
// moves past 25 codes outside its kept neighbours, stays moving along the
// row past 22, and a row more than 20% moving is rebuilt whole.
constexpr int32_t kFieldMotion = 25, kFieldHold = 22, kFieldRowShare = 20;
// A picture marked as one field already.
constexpr uint32_t kSingleFieldFrame = 0x40u;

const uint8_t* CKonaBoard::stillPicture(const DFRAME* v)
{
  const int32_t frame = v->frameNumber;
  // The phase turns over when the same frame stands again, and starts on
  // the second of the two when stepping back one frame.
  if (frame == m_lastStillFrame) m_fieldPhase ^= 1u;
  else m_fieldPhase = m_lastStillFrame != INT32_MIN && frame == m_lastStillFrame - 1 ? 1u : 0u;
  m_lastStillFrame = frame;
  const CAjaKona& o = *m_owner;
  if ((m_signalFormat >> 28) != 1 || !m_useFieldDup || IsDualLinkMode() || (v->flags & kSingleFieldFrame))
    return v->data;
  const uint32_t line = m_bytesPerLine ? m_bytesPerLine : o.m_vid.bytesPerLine;
  const int32_t width = std::max<int32_t>(o.m_vid.bmi.width, 0);
  const uint32_t rows = line ? v->length / line : 0;
  if (rows < 2 || width == 0) return v->data;
  // The second field stands while the phase agrees with the board's field
  // setting, the first while it differs.
  const int32_t keep = m_fieldPhase != m_dominantField ? 1 : 2;
  if (m_stillFields.size() < v->length) m_stillFields.resize(v->length);
  if (ccnvt_deinterlace_rgb(m_stillFields.data(), v->data, width, int32_t(rows), int32_t(line), kFieldMotion, kFieldHold,
                            kFieldRowShare, keep) != PC_OK) {
    ErrOut("[%u]AJA-Still frame %d: its fields could not be rebuilt, shown as given\n", (unsigned)m_boardNumber,
           int(frame));
    return v->data;
  }
  // Bytes past the whole lines go as they were.
  const size_t picture = size_t(line) * rows;
  if (v->length > picture) memcpy(m_stillFields.data() + picture, v->data + picture, v->length - picture);
  return m_stillFields.data();
}

int32_t CKonaBoard::StillStep()
{
  if (!m_owner) return -1;
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (m_transportMode != 1 || !IsPlayPaused()) return 1;
  CAjaKona& o = *m_owner;
  DFRAME* v = o.TakeQueuedStill();
  if (!v) return 1;
  ULWord index = 0xFFFFFFFFu;
  // Paused before its first frame, the output stands on the ring's first buffer.
  if (!GetOutputFrame(m_channel, index)) index = m_playFirst;
  const bool ok = v->data && DMAWriteFrame(index, reinterpret_cast<const ULWord*>(stillPicture(v)), v->length);
  if (ok && o.m_curStatus) {
    // A paused channel reports the owner's current status (konaframe.cpp):
    // its leading part (frame number, timecodes, times) becomes the still's.
    constexpr size_t kStatusHead = 84;
    memcpy(o.m_curStatus, avFrameStatusOf(v), kStatusHead);
    o.m_lastFrameMs = vsyncGetCurMs();
  } else if (!ok) {
    ErrOut("[%u]AJA-Still frame %d not written to the paused output\n", (unsigned)m_boardNumber, int(v->frameNumber));
  }
  freeFrame(v);
  return ok ? 0 : -1;
}
