// The loopback recording board: a reader thread moves captured packets into
// a fixed staging buffer, a frame thread cuts the staged samples into one
// audio frame per video frame.
#include "audiowasapi.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "framemem.h"
#include "vclock.h"
#include "deviostate.h"

namespace {

// StopThread sleeps 5 ms per poll, so a worker gets about 495 ms (99 x 5) to finish before the
// caution is logged.
constexpr uint32_t kThreadPolls = 99;
constexpr uint32_t kMaxRecQueued = 12;
constexpr int32_t kOpenFlagWasapi = 0x400000;

void logLine(const char* fmt, const char* a) { ErrOut(fmt, a); }

d_List* newFrameList()
{
  d_List* list = new d_List();
  if (!d_ListInit(list)) {
    delete list;
    return nullptr;
  }
  return list;
}

// Takes the pointer by reference so that the owner's copy is cleared too and a second call on it
// does nothing.
void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// The qualified call bypasses virtual dispatch. PcAudioItem gets this function as its callback,
// and a plain call would run CAudioWASAPI::SetMode again instead of the base version.
int32_t baseSetMode(CDevio* b, MEDIACMD* cmd) { return b->CDevio::SetMode(cmd); }

// An empty mask also gives 0, the same answer as bit 0. For mask 0x30 the result is 4, which
// PutPlayFrame halves to pair 2.
uint32_t lowestChannel(uint32_t mask)
{
  for (uint32_t i = 0; i < 32; ++i)
    if (mask & (1u << i)) return i;
  return 0;
}

// Commands under which both workers handle audio. Deliver queues frames only in command 3; in 0
// and 4 they are metered and freed.
bool transportRuns(int32_t state) { return state == 0 || state == 3 || state == 4; }

// Holds the board lock for a scope.
class BoardLock {
public:
  explicit BoardLock(KV_CRITICAL_SECTION* cs) : m_cs(cs) { kvOSEnterCriticalSection(m_cs); }
  ~BoardLock() { kvOSLeaveCriticalSection(m_cs); }
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

private:
  KV_CRITICAL_SECTION* m_cs;
};

} // namespace

CAudioWASAPI::CAudioWASAPI() : CDevio(0)
{
  m_boardKind = DEVIO_KIND_WASAPI;
  m_syncPriority = 2;
  m_audioBits = 16;
  kvOSInitializeCriticalSection(&m_stagingLock);
  // Holds until OpenDevice replaces it with the endpoint's own rate.
  m_fifo.SetSampleRate(48000);
}

CAudioWASAPI::~CAudioWASAPI()
{
  // Close joins both workers, and they use the staging lock, so it has to come before the lock is
  // deleted.
  Close();
  kvOSDeleteCriticalSection(&m_stagingLock);
}

// The product is formed in 64 bits because a time of day in milliseconds times a rate exceeds 32.
// One hour (3600000 ms) at 30000/1001 gives frame 107892. Without a video rate the answer is 0.
uint32_t CAudioWASAPI::TimeOfDayFrame() const
{
  if (m_vid.scale == 0) return 0;
  return (uint32_t)((uint64_t)kvOSGetTimeOfDayMs() * m_vid.rate / m_vid.scale / 1000u);
}

// ---------------------------------------------------------------------------
// Device.

int32_t CAudioWASAPI::OpenDevice()
{
  ILoopbackSystem* sys = LoopbackGetSystem();
  std::vector<std::string> names;
  // The list goes to the log only; failing to get it does not stop the device from opening.
  if (sys->ListRenderEndpoints(&names) == LB_S_OK) {
    ErrOut("Active render endpoints found: %u", (unsigned)names.size());
    for (size_t i = 0; i < names.size(); ++i) ErrOut("\nWasapi device %d. %s", (int)i, names[i].c_str());
  }
  std::string id, friendly;
  if (sys->GetDefaultEndpoint(&id, &friendly) != LB_S_OK) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-WASAPI): %s\n", "Unable to open WSAPI record");
    return -1;
  }
  logLine("\nWasapi using device %s", friendly.c_str());
  ILoopbackClient* client = nullptr;
  int32_t hr = sys->Activate(id, &client);
  if (hr != LB_S_OK || !client) {
    ErrOut("IMMDevice::Activate(IAudioClient) failed: hr = 0x%08x", (unsigned)hr);
    // A zero result without a client must still read as a failure to the caller, hence the -1.
    return hr ? hr : -1;
  }
  XJQWAVEFORMAT mix{};
  hr = client->GetMixFormat(&mix);
  if (hr != LB_S_OK) {
    ErrOut("IAudioClient::GetMixFormat failed: hr = 0x%08x", (unsigned)hr);
    delete client;
    return hr;
  }
  // w refers to m_aud.wfx, so these assignments change the board's own format. The mix format
  // supplies the sample rate; the rest becomes 16-bit PCM, mono for a mono endpoint and stereo for
  // every other. At 48000 Hz stereo, blockAlign is 4 and avgBytesPerSec 192000.
  XJQWAVEFORMAT& w = m_aud.wfx;
  w = mix;
  w.formatTag = 1;
  w.channels = mix.channels == 1 ? 1 : 2;
  w.bitsPerSample = 16;
  w.blockAlign = (uint16_t)(w.channels * 2);
  w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  w.extraSize = 0;
  // One bit per channel: 1 is the first channel alone, 3 is both channels of a pair.
  m_audioChannels = w.channels == 1 ? 1u : 3u;
  m_openAudio = m_activeAudio = m_audioChannels;
  // Rate over scale gives sample frames per second: 192000 / 4 = 48000.
  m_aud.scale = w.blockAlign;
  m_aud.rate = w.avgBytesPerSec;
  m_aud.suggestedBufferSize = w.avgBytesPerSec / 2;
  m_aud.sampleSize = w.blockAlign;
  m_audioBits = 16;
  m_audioRateSetting = w.samplesPerSec;
  m_fifo.SetSampleRate(w.samplesPerSec);

  XJQWAVEFORMAT closest{};
  bool hasClosest = false;
  // A refusal is not an error by itself: a closest format replaces w if one is offered, and
  // Initialize has the last word.
  if (client->IsFormatSupported(&w, &closest, &hasClosest) != LB_S_OK && hasClosest) w = closest;
  hr = client->Initialize(&w);
  if (hr != LB_S_OK) {
    ErrOut("IAudioClient::Initialize failed: hr = 0x%08x", (unsigned)hr);
    delete client;
    return hr;
  }
  kvOSEnterCriticalSection(&m_stagingLock);
  // If the allocation fails the pointer stays null; ReaderPass then stages nothing and FramePass
  // finds no samples to cut.
  if (!m_staging) m_staging = static_cast<uint8_t*>(calloc(1, WASAPI_STAGING_BYTES));
  m_staged = 0;
  kvOSLeaveCriticalSection(&m_stagingLock);
  if (!m_audioRecQ[0]) m_audioRecQ[0] = newFrameList();
  m_framePeriodUs = (uint32_t)(DevioSignalMsPerFrame(m_signalFormat) * 1000.0);
  // From here the board owns the client and Close deletes it. The error paths above delete it
  // themselves because m_client is not set yet.
  m_client = client;
  m_hasDevice = true;
  client->Start();
  if (m_scope && !(m_openFlags & 0x20000000u)) {
    if (g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
    PcAudioSetScopePairs(this);
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    // Without a video rate there is no frame length to compute; SetInfo sets the cadence up when
    // the rate arrives.
    if (m_vid.scale) {
      m_audioCadence.SetFromFps(w.samplesPerSec, m_vid.rate, m_vid.scale);
      m_audioCadence.Advance();
    }
  }
  return 0;
}

int32_t CAudioWASAPI::Open(uint32_t, uint32_t, uint32_t flags, void*)
{
  m_openFlags = flags;
  int32_t r = OpenDevice();
  if (!(flags & kOpenFlagWasapi)) return -1;
  // A device that did not open is an error at once rather than threads
  // idling on nothing.
  if (r != 0) return -1;
  // Must be set before the threads start, because their loops test it and a value left at 0 by an
  // earlier Close would end them at once.
  m_running = 1;
  if (!m_noThreads) {
    // Cleared before the thread exists, so StopThread cannot take the 1 of an earlier run for this
    // one's end.
    m_readerDone = 0;
    m_reader = std::thread([this] {
      // Linux accepts at most 15 characters here, which this name fills exactly; a longer one
      // would be refused and the thread left without it.
      pthread_setname_np(pthread_self(), "Devio::audioAPI");
      while (m_running && !HasVideoRate()) kvOSSleep(30);
      while (m_running) ReaderPass();
      m_readerDone = 1;
    });
    m_framerDone = 0;
    m_framer = std::thread([this] {
      pthread_setname_np(pthread_self(), "Devio::WasAPI");
      while (m_running && !HasVideoRate()) kvOSSleep(30);
      // m_running is tested again because Close may have ended the wait for a video rate, and
      // FrameThreadStart divides by that rate's figures.
      if (m_running) FrameThreadStart();
      // A false answer means no full frame was staged, so the thread pauses 2 ms for the reader to
      // add more.
      while (m_running)
        if (!FramePass()) kvOSSleep(2);
      m_framerDone = 1;
    });
  }
  return 0;
}

// The caller clears m_running first, otherwise the join would never return. A thread that was not
// started or is already joined is skipped, so Close can run twice.
void CAudioWASAPI::StopThread(std::thread& t, std::atomic<int32_t>& done)
{
  if (!t.joinable()) return;
  uint32_t polls = 0;
  while (!done && polls < kThreadPolls) {
    kvOSSleep(5);
    ++polls;
  }
  // Both loops make only bounded waits, so the thread is joined even after
  // the caution instead of being left running on a board being deleted.
  if (!done)
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIO_wasapiAudio): %s\n", "Unable to close thread, terminating (DevIO::WASAPI)");
  t.join();
}

int32_t CAudioWASAPI::Close()
{
  // The order matters: the workers use m_client without a lock, so both must be joined before it
  // is deleted.
  if (m_client) m_client->Stop();
  m_running = 0;
  StopThread(m_reader, m_readerDone);
  StopThread(m_framer, m_framerDone);
  m_scope = nullptr;
  delete m_client;
  m_client = nullptr;
  m_hasDevice = false;
  kvOSEnterCriticalSection(&m_stagingLock);
  free(m_staging);
  m_staging = nullptr;
  m_staged = 0;
  kvOSLeaveCriticalSection(&m_stagingLock);
  return 0;
}

// ---------------------------------------------------------------------------
// Reader: capture packets into the staging buffer.

void CAudioWASAPI::ReaderPass()
{
  if (!m_hasDevice) {
    kvOSSleep(16);
    return;
  }
  if (!transportRuns(DevioStateCommand(&m_state)) || !m_client) {
    kvOSSleep(30);
    return;
  }
  // A failed release is reported one pass later; that pass clears the error and takes no packet.
  if (m_lastResult) {
    ErrOut("Wasapi GetBuffer Error %d %08X", m_lastResult, (unsigned)m_lastResult);
    m_lastResult = 0;
    return;
  }
  const uint32_t frameBytes = (uint32_t)(m_aud.wfx.bitsPerSample / 8u) * m_aud.wfx.channels;
  const uint32_t align = m_aud.wfx.blockAlign ? m_aud.wfx.blockAlign : frameBytes;
  uint32_t padding = 0;
  uint32_t perFrame;
  {
    // The frame thread and SetInfo change the cadence, so its step is copied once under the lock.
    // It is 0 until a video rate is known, which turns off both the backlog drain and the gap
    // check below.
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    perFrame = (uint32_t)m_audioCadence.lastStep;
  }
  // Drops the oldest packets until at most one video frame of audio waits, which keeps the delay
  // short. With perFrame 1600 and 2400 sample frames waiting in packets of 480, two are dropped
  // and 1440 remain. Both figures count sample frames.
  while (perFrame && m_client->GetCurrentPadding(&padding) == LB_S_OK && padding > perFrame) {
    ErrOut("\nPadding %d bytes", (int)padding);
    uint32_t next = 0;
    m_client->GetNextPacketSize(&next);
    if (next == 0) break;
    uint8_t* d;
    uint32_t n, fl;
    uint64_t p, q;
    if (m_client->GetBuffer(&d, &n, &fl, &p, &q) != LB_S_OK) break;
    m_client->ReleaseBuffer(n);
  }
  uint8_t* data = nullptr;
  uint32_t frames = 0, flags = 0;
  uint64_t position = 0, qpc = 0;
  int32_t hr = m_client->GetBuffer(&data, &frames, &flags, &position, &qpc);
  const uint32_t now = vsyncGetCurMs();
  if (hr == LB_S_OK) {
    if (!m_haveBase) {
      // The first packet only sets the base; its data is dropped.
      m_baseQpc = qpc;
      m_basePosition = position;
      m_haveBase = true;
    } else {
      // At this one count the base moves to the current packet and m_received restarts with it, so
      // that time, position and received samples are all measured from the same point.
      if (m_packets == 100) {
        m_baseQpc = qpc;
        m_basePosition = position;
        m_received = 0;
      }
      if (flags & LB_FLAG_SILENT)
        ErrOut("Wasapi AUDCLNT_BUFFERFLAGS_SILENT %d %08X %llu ", (int)frames, flags, (unsigned long long)qpc);
      if (flags & LB_FLAG_TIMESTAMP_ERROR)
        ErrOut("Wasapi AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR %d %08X %llu ", (int)frames, flags, (unsigned long long)qpc);
      kvOSEnterCriticalSection(&m_stagingLock);
      if (m_staging && frameBytes) {
        // Room is counted in whole sample frames so that a cut never splits one. An empty buffer
        // holds 32768 / 4 = 8192 stereo frames, about 170 ms at 48000 Hz. Of a larger packet, the
        // part that fits is kept.
        uint32_t n = (WASAPI_STAGING_BYTES - m_staged) / frameBytes;
        if (n > frames) n = frames;
        // A packet beyond the free room is dropped rather than grown into.
        if (n) {
          // A silent packet may come without data, so zeros are written in its place and the
          // timeline keeps its length.
          if ((flags & LB_FLAG_SILENT) || !data) memset(m_staging + m_staged, 0, (size_t)n * frameBytes);
          else memcpy(m_staging + m_staged, data, (size_t)n * frameBytes);
          m_staged += n * align;
        }
      }
      kvOSLeaveCriticalSection(&m_stagingLock);
      // Counts the whole packet even when part of it found no room, because the sum is compared
      // with the device position and not with what was staged.
      m_received += frames;
      if (m_lastPacketMs && vsyncMsElapsed(now, m_lastPacketMs) > (uint32_t)m_framePeriodMs + 1u)
        ErrOut("wasapi ms %d samples %d", (int)vsyncMsElapsed(now, m_lastPacketMs), (int)frames);
      // The capture times are in 100 ns units, so a difference of 5000000 is 0.5 seconds, for
      // which 24000 samples are expected at 48000 Hz.
      const double seconds = (double)(qpc - m_baseQpc) * 1e-7;
      const int32_t expected = (int32_t)(m_aud.wfx.samplesPerSec * seconds);
      const int32_t moved = (int32_t)(position - m_basePosition);
      const int32_t gap = moved - expected;
      if (perFrame && (uint32_t)(gap < 0 ? -gap : gap) > perFrame) {
        ErrOut("Samples missing %d samples in %.2f seconds expecting %d samples received %llu", moved, seconds,
               expected, (unsigned long long)m_received);
        // After a gap of more than one video frame the base is moved so that position minus base
        // equals the expected count. Later packets are then judged from here and the same gap is
        // not reported again.
        m_basePosition = position - (uint64_t)(int64_t)expected;
      }
      const int32_t d = (int32_t)(position - m_basePosition - m_received);
      const int32_t ad = d < 0 ? -d : d;
      // Only a change in the size of the difference is logged, so a standing gap does not fill the
      // log with every packet.
      if (ad != m_lastDiff) {
        ErrOut("Samples missing %d in %.2f seconds samples received %llu diff %d", (int32_t)(position - m_basePosition),
               seconds, (unsigned long long)m_received, d);
        m_lastDiff = ad;
      }
      ++m_packets;
    }
  }
  m_lastPacketMs = now;
  // The data pointer is invalid after this call; everything needed from the packet has been copied
  // by now.
  int32_t rr = m_client->ReleaseBuffer(hr == LB_S_OK ? frames : 0);
  if (rr < 0) ErrOut("Unable to release capture buffer: %08X!\n", (unsigned)rr);
  m_lastResult = rr < 0 ? rr : 0;
  // An empty capture waits for the next packet instead of spinning.
  if (hr != LB_S_OK) m_client->WaitForPacket(10);
}

// ---------------------------------------------------------------------------
// Frames.

void CAudioWASAPI::FrameThreadStart()
{
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  m_startNumber = TimeOfDayFrame();
  m_audioCadence.SetFromFps(m_aud.wfx.samplesPerSec, m_vid.rate, m_vid.scale);
  // The counters are cleared after the rate is set, and Advance then computes the first step.
  // Without it lastStep would stay 0 and FramePass would never cut a frame.
  m_audioCadence.total = m_audioCadence.remainder = m_audioCadence.lastStep = 0;
  m_audioCadence.Advance();
  if (m_vid.rate) m_framePeriodMs = 1000.0 * m_vid.scale / m_vid.rate;
  // Zero in m_timeBase and m_lastFrameTime means not set yet; FramePass and Deliver fill them from
  // the clock.
  m_produced = m_sequence = m_timeBase = m_lastFrameTime = 0;
}

DFRAME* CAudioWASAPI::NewFrame(uint32_t bytes, uint32_t)
{
  DFRAME* f = nullptr;
  // A request for 0 bytes still allocates 4, while the length stays 0. On failure neither the
  // sequence nor the cadence moves, so the next attempt has the same number and size.
  if (DFrameMem(DFM_ALLOC, bytes ? bytes : 4, DFRAME_RECORD_SIZE, &f) != 0 || !f) return nullptr;
  f->length = bytes;
  f->frameNumber = (int32_t)m_sequence;
  // tc1 counts frames on from the start number, whereas tc2 reads the time of day afresh, so the
  // two can drift apart.
  f->tc1 = m_startNumber + m_sequence;
  f->tc2 = TimeOfDayFrame();
  f->framesLeft = 1;
  ++m_sequence;
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  // This changes lastStep for the next frame, so callers must read their size before calling. The
  // lock is recursive because FramePass already holds it.
  m_audioCadence.Advance();
  return f;
}

void CAudioWASAPI::Deliver(DFRAME* f, uint32_t now)
{
  // Whole milliseconds only: 33.37 becomes 33. Stamps therefore fall slowly behind the clock, and
  // the correction below brings them back.
  const uint32_t period = (uint32_t)m_framePeriodMs;
  if (DevioStateCommand(&m_state) == 3) {
    // Takes over the frame: it ends up queued or freed. With now 10000, period 33 and nothing
    // produced yet, the base becomes 9967, the check below lifts base and stamp to 10000, and the
    // next frame is stamped 10033 unless the clock has passed that.
    if (m_timeBase == 0) m_timeBase = now - period;
    uint32_t stamp = m_produced * period + m_timeBase;
    // A stamp behind the clock of this pass moves up to it (the base with
    // it), so the times stay on the clock's scale and a late first packet
    // does not make every later gap look like missing audio.
    if (vsyncMsDiff(now, stamp) > 0) {
      m_timeBase += (uint32_t)vsyncMsDiff(now, stamp);
      stamp = now;
    }
    f->ms = stamp;
    AddAudMon(f, 0);
    m_lastFrameTime = stamp;
    m_syncTime = stamp + period;
    // The command is read again because SetMode may have changed it meanwhile. Frames enter at the
    // head and leave at the tail, so the queue is first in, first out.
    if (DevioStateCommand(&m_state) == 3 && m_audioRecQ[0]) d_ListAddHead(m_audioRecQ[0], f);
    else freeFrame(f);
    ++m_produced;
  } else {
    // Not recording: the frame was only metered; the clock of the last frame
    // moves on so that missing audio is judged from real frames.
    m_lastFrameTime = now;
    freeFrame(f);
  }
}

bool CAudioWASAPI::FramePass()
{
  if (!m_hasDevice) {
    kvOSSleep(16);
    return true;
  }
  if (!transportRuns(DevioStateCommand(&m_state))) {
    uint32_t fps;
    {
      std::lock_guard<std::recursive_mutex> g(m_rateLock);
      fps = m_vid.scale ? m_vid.rate / m_vid.scale : 0;
    }
    // Half a frame period: 20 ms at 25 frames per second, or 5 ms while no rate is known.
    kvOSSleep(fps ? 500u / fps : 5u);
    return true;
  }
  if (!m_client) {
    kvOSSleep(16);
    return true;
  }
  // Held to the end of the pass, so SetInfo cannot change the cadence between reading a frame's
  // size and advancing it. It is taken after the sleeps above so that they do not block SetInfo.
  std::lock_guard<std::recursive_mutex> rate(m_rateLock);
  const uint32_t now = vsyncGetCurMs();
  const uint32_t align = m_aud.wfx.blockAlign ? m_aud.wfx.blockAlign : 4;
  bool produced = false;
  for (;;) {
    // Read anew for each frame because NewFrame advances it. At 48000 Hz and 30000/1001 a frame is
    // 1601.6 samples long, so no single whole step fits all frames.
    const uint32_t need = align * (uint32_t)m_audioCadence.lastStep;
    kvOSEnterCriticalSection(&m_stagingLock);
    // A need of 0 must count as not enough, or the loop would produce empty frames without end.
    // Exactly one frame's worth also waits for more.
    const bool enough = need && m_staged > need;
    kvOSLeaveCriticalSection(&m_stagingLock);
    if (!enough) break;
    DFRAME* f = NewFrame(need, now);
    if (!f) return true;
    f->ms = m_produced * (uint32_t)m_framePeriodMs + m_timeBase;
    kvOSEnterCriticalSection(&m_stagingLock);
    // The reader can only have added bytes since the check, so the needed ones are still there.
    // The remainder then moves to the front with memmove, since the ranges may overlap.
    memcpy(f->data, m_staging, need);
    memmove(m_staging, m_staging + need, m_staged - need);
    m_staged -= need;
    kvOSLeaveCriticalSection(&m_stagingLock);
    // Measured before Deliver, which may free the frame or hand it to a consumer.
    PcAudioPeakRms(f->data, need, 16, &m_pairLevelA[0], &m_pairLevelB[0]);
    MeasureLoudness(need / 4, 2, 16, f->data);
    Deliver(f, now);
    produced = true;
  }
  if (!produced) {
    // An idle first pass starts both clocks, so missing audio is not counted from time 0.
    if (m_timeBase == 0) m_timeBase = now;
    if (m_lastFrameTime == 0) m_lastFrameTime = now;
    // Two and a half frame periods: 2500 x 1001 / 30000 gives 83 ms.
    const uint32_t limit = m_vid.rate ? 2500u * m_vid.scale / m_vid.rate : 100u;
    // A recorded frame's stamp can lie ahead of the clock. The signed difference excludes that
    // case, in which no audio is missing.
    if (vsyncMsElapsed(now, m_lastFrameTime) > limit && vsyncMsDiff(now, m_lastFrameTime) > 0) {
      ErrOut("Audio missing %d ms", (int)vsyncMsElapsed(now, m_lastFrameTime));
      kvOSEnterCriticalSection(&m_stagingLock);
      // The incomplete rest is thrown away because the silent frame takes its place in time.
      m_staged = 0;
      kvOSLeaveCriticalSection(&m_stagingLock);
      const uint32_t bytes = align * (uint32_t)m_audioCadence.lastStep;
      if (DFRAME* f = NewFrame(bytes, now)) {
        memset(f->data, 0, bytes); // silence, never stale memory
        ++m_fillers;
        if (DevioStateCommand(&m_state) == 3) Deliver(f, now);
        else {
          AddAudMon(f, 0);
          m_lastFrameTime = now;
          freeFrame(f);
        }
      }
    }
  }
  // Audio may run ahead of video by two frames at most.
  CDevio* master = m_master.load();
  if (!master) master = this;
  // The allowance follows the master's queue: 5 waiting frames allow 7 here, while 20 would allow
  // 22 and are held to 12. Without a master the board asks itself.
  uint32_t limit = master->BufsInRecQ(1, 1) + 2;
  if (limit > kMaxRecQueued) limit = kMaxRecQueued;
  if (m_audioRecQ[0] && d_ListCount(m_audioRecQ[0]) > limit) {
    ErrOut("\nWASAPI-Too many frames in Q %d", (int)d_ListCount(m_audioRecQ[0]));
    // The tail holds the oldest frame. One is dropped per pass, so a long queue shrinks gradually.
    DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_audioRecQ[0]));
    freeFrame(f);
  }
  return produced;
}

// ---------------------------------------------------------------------------
// Interface operations.

int32_t CAudioWASAPI::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  // Written even when the answer is -1, which means no frame has been recorded yet.
  if (msOut) *msOut = m_syncTime;
  if (m_syncTime == 0) return -1;
  int32_t r = m_curStatus ? m_curStatus->frameNumber : 0;
  if (fields) {
    r *= 2;
    if (msOut && m_vid.scale) *msOut += (m_vid.rate / m_vid.scale) / 2;
  }
  return r;
}

int32_t CAudioWASAPI::SetWaveVector(CWaveVector* scope)
{
  m_scope = scope;
  if (!scope) return 0;
  if (g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(scope, &m_aud);
  return (int32_t)PcAudioSetScopePairs(this);
}

int32_t CAudioWASAPI::GetAudioInfo(XJQAUDIO* aud) { return PcAudioGetAudioInfo(this, aud, "WASAPI-Audio"); }

// Accepts any format without applying it; the endpoint's mix format decides in OpenDevice.
int32_t CAudioWASAPI::SetAudioInfo(const XJQAUDIO*) { return 0; }

bool CAudioWASAPI::HasVideoRate()
{
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  return m_vid.scale != 0;
}

int32_t CAudioWASAPI::SetInfo(const XJQVIDEO* vid)
{
  if (!vid) return -1;
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  memcpy(&m_vid, vid, sizeof(XJQVIDEO));
  if (m_vid.rate) m_framePeriodMs = 1000.0 * m_vid.scale / m_vid.rate;
  // Before a device is open there is no sample rate, so 48000 stands in. Once the scale is
  // nonzero, HasVideoRate also lets the waiting workers go on.
  m_audioCadence.SetFromFps(m_aud.wfx.samplesPerSec ? m_aud.wfx.samplesPerSec : 48000u, m_vid.rate, m_vid.scale);
  m_audioCadence.Advance();
  return 0;
}

int32_t CAudioWASAPI::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  BoardLock lock(&m_lock);
  const int32_t c = cmd->command;
  if ((c >= 0 && c <= 4) || c == 18 || c == 19) {
    int32_t r = CDevio::SetMode(cmd);
    if (c <= 4 && m_curStatus) {
      // If both flags are set, 0x40 wins and the frame number comes from value.
      if (cmd->flags & 0x40u) m_curStatus->frameNumber = cmd->value;
      else if (cmd->flags & 0x100u) m_curStatus->frameNumber = cmd->start;
    }
    switch (c) {
    case 0:
    case 3:
    case 4:
      if (c != 0) ClearPlayQ();
      // Going from 3 to 0 clears nothing, so recorded frames can still be fetched. Going from 1 to
      // 0 clears both queues.
      if (m_state.command != 3) {
        if (m_state.command != 0 && c == 0) ClearRecQ();
        ClearPlayQ();
      }
      break;
    case 1:
      ClearPlayQ();
      ClearRecQ();
      break;
    case 2:
      if (m_state.command != 2) ClearRecQ();
      // The play queue is cleared only when the speed crosses between positive and not positive: 0
      // to 50 clears it, -50 to 0 does not.
      if (cmd->speed != m_state.speed && ((cmd->speed > 0) != (m_state.speed > 0))) ClearPlayQ();
      break;
    default:
      ClearPlayQ();
      ClearRecQ();
      break;
    }
    // Stored last because the cases above compare the new command with the previous one.
    DevioStoreState(&m_state, cmd, sizeof(MEDIACMD));
    return r;
  }
  if (c == 12) {
    memcpy(cmd, &m_state, sizeof(MEDIACMD));
    return 0;
  }
  if (c >= 14 && c <= 16) return PcAudioItem(this, cmd, false, baseSetMode);
  return -1;
}

int32_t CAudioWASAPI::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask)
{
  if (!out) return 2;
  *out = nullptr;
  // With neither bit 0 in kind nor a mask of 3 no queue is chosen, and the answer is 1, the same
  // as for an empty queue. A frame handed out belongs to the caller.
  d_List* list = nullptr;
  if (kind & 1u) list = m_recQ;
  else if (audioMask == 3) list = m_audioRecQ[0];
  DFRAME* f = list ? static_cast<DFRAME*>(d_ListRemoveTail(list)) : nullptr;
  if (!f) return 1;
  if (m_frameOffset == 0) f->flags &= ~1u;
  *out = f;
  return 0;
}

int32_t CAudioWASAPI::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  return CDevio::GetPlayFrame(out, bytes, kind);
}

int32_t CAudioWASAPI::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask)
{
  // The loudness groups read consecutive channels across the source's
  // pairs: the pairs of each frame are measured as one block.
  const int pairs = DevioPairMeasure::PairsOf(m_audioChannels);
  if (audioMask <= 3) {
    if (frame && *frame && (*frame)->data && !(kind & 1u)) {  // sound, not a picture
      std::lock_guard<std::mutex> g(m_measureLock);
      // Measured before the base call, since the frame may no longer be at hand afterwards.
      m_pairMeasure.Gather(this, *frame, 0, pairs);
    }
    return CDevio::PutPlayFrame(frame, kind, reserved, audioMask);
  }
  if (!frame || !*frame) return -1;
  DFRAME* f = *frame;
  const uint32_t pair = lowestChannel(audioMask) / 2;
  if (pair < DEVIO_LOUD_GROUPS && f->data)
    PcAudioPeakRms(f->data, f->length, 16, &m_pairLevelA[pair], &m_pairLevelB[pair]);
  if (f->data && pair < DEVIO_AUDIO_PAIRS) {
    std::lock_guard<std::mutex> g(m_measureLock);
    m_pairMeasure.Gather(this, f, (int)pair, pairs);
  }
  // Frames of the further pairs are only measured. They are freed here and the caller's pointer is
  // cleared, so the caller must not use the frame again.
  freeFrame(*frame);
  return 0;
}

// ---------------------------------------------------------------------------

namespace {
CDevio* makeWasapi(uint32_t) { return new CAudioWASAPI(); }
// The constructor attribute runs this when the program or library is loaded, so the board kind is
// registered without any explicit call.
__attribute__((constructor)) void registerWasapi() { DevioRegisterBoardKind(DEVIO_SLOT_WASAPI, makeWasapi, nullptr); }
} // namespace
