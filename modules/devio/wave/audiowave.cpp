// The wave audio board: device opening, probing and the transport state
// machine, the worker that streams buffers to and from the devices, and the
// synchronisation with the master board.
#include "audiowave.h"

#include "kvaudioremap.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <exception>

#include "deviomonitor.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "vclock.h"
#include "deviostate.h"

namespace {

// Section for the device choice and the two disable switches; the section below only supplies
// SkipAudioBoards.
const char* const kDevioKey = KVCFG_XJQ_ADVANCED_DEVIO;
const char* const kVfwKey = "XJQ\\Advanced\\VFW";
// Limit for each direction: CaptureStep and PlayStep hand out nothing more while 7 buffers are
// with the device. ServiceRecord uses the same number to bound the finished recordings it holds
// back while waiting for the master.
constexpr uint32_t kMaxInFlight = 7;
// GetPlayFrame refuses a new frame once pair 0's queue holds more than this, so 91 waiting frames
// is the first count that is turned away.
constexpr uint32_t kMaxPlayQueued = 90;
constexpr uint32_t kCaptureFlags = 0x10010001u;
// The speed value SetMode compares against for normal forward play; its negative stands for normal
// reverse play.
constexpr int32_t kNormalSpeed = 65520;
constexpr uint32_t kWorkerPolls = 995; // about 1 s of 1 ms looks
// Room a capture buffer keeps beyond its nominal size, so that lengthening
// it for synchronisation never lets the device write past the allocation.
constexpr uint32_t kCaptureSlackFrames = 4;

void caution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIOWave): %s\n", text); }
void error(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOWave): %s\n", text); }

// Takes the pointer by reference and clears it, so freeing the same variable twice does nothing
// the second time. PlayStep relies on this for its pair array.
void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

uint32_t popcount(uint32_t v) { return (uint32_t)__builtin_popcount(v); }

// Passed to PcAudioItem as a plain function. The qualified call reaches the base class directly,
// so an item command that SetMode hands on does not come back into CAudioWAVE::SetMode.
int32_t baseSetMode(CDevio* b, MEDIACMD* cmd) { return b->CDevio::SetMode(cmd); }

// Lists the base destructor frees with its own.
d_List* NewFrameList()
{
  d_List* list = new d_List();
  // A list that fails to initialise is deleted here, so callers get either a usable list or null.
  // A null slot reads as "no queue" in the rest of the code.
  if (!d_ListInit(list)) {
    delete list;
    return nullptr;
  }
  return list;
}

} // namespace

// Counts the live boards, raised by the constructor and lowered by the destructor. Open refuses to
// work while the count is above one.
std::atomic<int32_t> CAudioWAVE::s_boards{0};
// Shared by all boards: remembers that SyncOffset has already softened one large offset, so that
// the next one is returned in full.
std::atomic<int32_t> CAudioWAVE::s_largeOffset{0};

// ---------------------------------------------------------------------------

void WaveWakeSemaphore::Release(uint32_t n)
{
  // The count is capped at 32767, so completions that arrive while nobody waits cannot grow it
  // without end.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_count = m_count + n > 32767u ? 32767u : m_count + n;
  m_cv.notify_all();
}

bool WaveWakeSemaphore::Wait(uint32_t ms)
{
  // The predicate covers spurious wake-ups and releases made before the wait began. A successful
  // wait takes exactly one count; a timeout takes none and returns false.
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_count > 0; })) return false;
  --m_count;
  return true;
}

// ---------------------------------------------------------------------------

CAudioWAVE::CAudioWAVE() : CDevio(0)
{
  // The board begins in command 19, the same state SetMode falls back to when capture cannot be
  // opened. ForceWaveDriver is one-based, so 0 means that no device is forced.
  ++s_boards;
  m_boardKind = DEVIO_KIND_WAVE;
  m_syncPriority = 1;
  m_state.command = 19;
  snprintf(m_aud.name, sizeof m_aud.name, "%s", "Devio:WaveDriver");
  m_fifo.SetSampleRate(48000);
  ReadDword(kVfwKey, "SkipAudioBoards", &m_skipCount, 0, true);
  ReadDword(kDevioKey, "ForceWaveDriver", &m_forcedDevice, 0, true);
}

CAudioWAVE::~CAudioWAVE()
{
  // The scope is dropped first so that Close works without it. Close must run here because it
  // joins the worker: destroying a std::thread that is still joinable ends the process.
  m_scope = nullptr;
  Close();
  --s_boards;
}

void CAudioWAVE::WaveCallbackFn(void*, uint32_t, uintptr_t instance, uintptr_t, uintptr_t)
{
  // Runs in the driver's context, so it takes no board lock and touches no buffer. Input and
  // output share it, and the wake does not tell which one finished: the worker finds out from the
  // WHDR_DONE flag in the headers.
  if (instance) reinterpret_cast<CAudioWAVE*>(instance)->m_wake.Release(1);
}

// On true the mutex is held and the caller must take it over, as the steps below do with
// std::adopt_lock. On false nothing is held.
bool CAudioWAVE::LockDriver(uint32_t ms)
{
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not see the clock-based lock a timed wait takes
  // (it would report every unlock): the same bounded wait by trying.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Tests the time after the attempt, so even a wait of 0 ms tries the lock once.
  do {
    if (m_driver.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return false;
#else
  return m_driver.try_lock_for(std::chrono::milliseconds(ms));
#endif
}

// ---------------------------------------------------------------------------
// Format and device opening.

void CAudioWAVE::BuildFormat()
{
  XJQWAVEFORMAT& w = m_format;
  w.formatTag = 1;
  // Without the extensible setting the device gets pair 1 only.
  const uint32_t wanted = popcount(m_audioChannels) & ~1u;
  // Only the mask 1 opens mono. Otherwise the channel count is the number of set bits rounded down
  // to even: a mask of 0x3F asks for 6 channels, one with five bits for 4, and two or fewer give
  // stereo.
  if (m_audioChannels == 1) w.channels = 1;
  else if (g_devioSettings.waveExtensible && wanted > 2)
    w.channels = (uint16_t)(wanted < 2u * DEVIO_AUDIO_PAIRS ? wanted : 2u * DEVIO_AUDIO_PAIRS);
  else w.channels = 2;
  w.bitsPerSample = (uint16_t)(m_audioBits ? m_audioBits : 16);
  uint32_t requested = m_audioRateSetting;
  // Any rate but the two supported ones is snapped to one of them: 46000 and above becomes 48000,
  // anything lower becomes 44100, so 32000 ends as 44100.
  if (requested != 48000 && requested != 44100) requested = requested >= 46000 ? 48000 : 44100;
  m_audioRateSetting = requested;
  uint32_t rate = requested;
  if (rate == 11025 || rate == 22050) rate = 44100;
  w.samplesPerSec = rate;
  // Stereo at 16 bits gives 2 * 2 = 4 bytes per sample frame; at 48000 that is 192000 bytes per
  // second, and the suggested buffer below becomes 96000 bytes, half a second.
  w.blockAlign = (uint16_t)(w.channels * ((w.bitsPerSample + 7u) / 8u));
  w.avgBytesPerSec = w.blockAlign * rate;
  w.extraSize = 0;
  m_aud.wfx = w;
  m_aud.scale = w.blockAlign;
  m_aud.sampleSize = w.blockAlign;
  m_aud.rate = w.avgBytesPerSec;
  m_aud.suggestedBufferSize = w.avgBytesPerSec / 2;
}

int32_t CAudioWAVE::FindInputDevice()
{
  // The setting is one-based: 1 selects device 0, without looking at any device name.
  if (m_forcedDevice) return (int32_t)m_forcedDevice - 1;
  const char* pattern = m_deviceNames[0] ? m_deviceNames[0] : "";
  const uint32_t n = waveInGetNumDevs();
  ErrOut("Available Audio Capture Devices (%d) Target=%s:\n", (int)n, pattern);
  uint32_t matches = 0;
  for (uint32_t i = 0; i < n; ++i) {
    WAVECAPS caps{};
    // A device that cannot be queried is passed over and does not count as a match, so it does not
    // use up one of the skips.
    if (waveInGetDevCapsA(i, &caps) != MMSYSERR_NOERROR) continue;
    ErrOut("  %s", caps.szPname);
    if (strstr(caps.szPname, pattern)) {
      ++matches;
      // With a skip count of 1 the first matching device is passed over and the second is taken.
      // If the matches run out, the result is -1.
      if (matches > m_skipCount) {
        ErrOut("Audio using <%s>\n", caps.szPname);
        return (int32_t)i;
      }
      ErrOut("--- Skipping\n");
    }
  }
  return -1;
}

// Opens the output once as a trial to settle the format, closes it again, and tries the input only
// when the output failed. The devices are opened for real by SetMode. The worker starts last, when
// format and queues are settled.
int32_t CAudioWAVE::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name)
{
  ErrOut("CAudioWave::Open %d %08X %08X", (int)channelMask, value, flags);
  // The count includes this object itself, so a value above 1 means that another wave board is
  // alive.
  if (g_devioSettings.disableWave || g_devioSettings.disableAudio || s_boards > 1) return -1;
  CDevio::Open(channelMask, value, flags, name);
  m_audioChannels = channelMask;
  m_noInput = m_noOutput = 0;
  ReadDword(kDevioKey, "WaveInDisable", &m_inputDisabled, 0, true);
  ReadDword(kDevioKey, "WaveOutDisable", &m_outputDisabled, 0, true);

  // The capture devices are listed and their mixer read when capture
  // starts (OpenInput): playing needs none of them.
  m_inputProbed = false;
  m_muteFound = false;
  m_volumeFound = 0;
  m_outputId = m_forcedDevice ? m_forcedDevice - 1 : WAVE_MAPPER;

  {
    // The mutex is recursive, which lets the error path below call Close, where it is locked
    // again, while it is still held here.
    std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
    if (waveOutGetDevCapsA(m_outputId, &m_outCaps) != MMSYSERR_NOERROR) {
      error("No wave output device found");
      Close();
      return -1;
    }
    BuildFormat();
    // OpenOutput also reports success when output is disabled in the settings, without a handle;
    // hence the second test.
    if (OpenOutput() != MMSYSERR_NOERROR || !m_out) {
      m_out = nullptr;
      m_noOutput = 1;
      m_dirA = 0;
      m_dirB = 0;
    } else {
      m_dirA = 0;
      m_dirB = 1;
    }
    // The trial may have changed the rate or the channel count, so the settings are read back from
    // the format the device accepted.
    m_audioBits = m_format.bitsPerSample;
    m_audioRateSetting = m_format.samplesPerSec;
    const uint32_t channels = popcount(channelMask);
    // One queue per stereo pair: a mask with 6 bits needs 3 queues. m_aud.wfx then describes the
    // channels of the source, while m_format keeps what the device plays; PlayStep bridges the
    // two. Queues that already exist are kept.
    if (channels > 2) {
      m_aud.wfx.channels = (uint16_t)channels;
      const uint32_t queues = channels / 2 > DEVIO_AUDIO_PAIRS ? DEVIO_AUDIO_PAIRS : channels / 2;
      for (uint32_t q = 0; q < queues; ++q) {
        if (m_audioPlayQ[q]) continue;
        ErrOut("Create Audio Queue %d %08X CAudioWAVE::Open", (int)channels, channelMask);
        m_audioPlayQ[q] = NewFrameList();
      }
      m_audioChannels = channelMask;
    } else {
      m_aud.wfx.channels = (uint16_t)(channels ? channels : 2);
      // For two channels or fewer the mask is normalised: a single channel becomes 1, anything
      // else 3, so a mask of 0x0C or 0 is treated as the first pair.
      m_audioChannels = channels == 1 ? 1u : 3u;
    }
    m_openAudio = m_activeAudio = m_audioChannels;
    // The trial handle is given back, so the device is not held while the board is idle. Reset and
    // unprepare come before the close.
    if (m_out) {
      waveOutReset(m_out);
      StopPlayBuffers();
      waveOutClose(m_out);
      m_out = nullptr;
    }
    if (m_noOutput) {
      if (OpenInput() != MMSYSERR_NOERROR || !m_in) m_noInput = 1;
      else CloseInput();
    }
  }
  if (m_noInput && m_noOutput) {
    error("No wave device could be opened for input or output");
    Close();
    return -1;
  }
  char ext[256] = "wav";
  uint32_t len = sizeof ext;
  int r = kvCFGValueString(KV_CFG_SHARED, m_cfgKey, "DefAudioExt", ext, &len, 0);
  // On any result but 0 and 234 the default is written back to the configuration. The length
  // counts the terminator, so "wav" is stored with 4 bytes.
  if (r != 0 && r != 234) {
    snprintf(ext, sizeof ext, "wav");
    len = (uint32_t)strlen(ext) + 1;
    kvCFGValueString(KV_CFG_SHARED, m_cfgKey, "DefAudioExt", ext, &len, 1);
  }
  m_running = 1;
  if (!m_noWorker) {
    // Cleared before the thread starts and set as its last act. StopWorker watches this flag, so
    // it can count its polls before it commits to the join.
    m_workerDone = 0;
    m_worker = std::thread([this] {
      pthread_setname_np(pthread_self(), "Devio::Wave");
      WaveThread();
      m_workerDone = 1;
    });
  }
  m_fifo.SetSampleRate(m_format.samplesPerSec);
  return 0;
}

// The device is looked up on each call, but its mixer is read only on the first one after Open.
// m_savedMute thus keeps the state from before OpenInput and CloseInput changed the mute, and
// Close can put it back.
bool CAudioWAVE::ProbeInput()
{
  m_inputId = (uint32_t)FindInputDevice();
  if (m_inputProbed) return true;
  m_inputProbed = true;
  waveInGetDevCapsA(m_inputId, &m_inCaps);
  char mixer[64] = {};
  IWaveSystem* sys = WaveGetSystem();
  if (sys->MixerName(true, m_inputId, mixer, sizeof mixer) != MMSYSERR_NOERROR) return true;
  // A DigiSuite line is that card's own board's to capture.
  if (strstr(mixer, "DigiSuite")) {
    error("The capture device is a DigiSuite line: not captured through the wave board");
    return false;
  }
  m_muteFound = sys->MixerGetMute(true, m_inputId, &m_savedMute) == MMSYSERR_NOERROR;
  // Without a mute control the line's volume control is kept instead.
  if (!m_muteFound) {
    const uint32_t v = sys->MixerGetVolume(true, m_inputId, &m_volume);
    // Only these two errors mean that there is no volume control. Any other failure still counts
    // as a control, with 700 assumed as its level.
    m_volumeFound = v != MMSYSERR_INVALPARAM && v != MMSYSERR_NODRIVER;
    if (m_volumeFound && v != MMSYSERR_NOERROR) m_volume = 700;
  }
  return true;
}

int32_t CAudioWAVE::OpenInput()
{
  // An input that is already open or is disabled also returns MMSYSERR_NOERROR, so a caller must
  // check m_in before using the device.
  if (m_in || m_inputDisabled) return MMSYSERR_NOERROR;
  m_audioCadence.total = m_audioCadence.remainder = m_audioCadence.lastStep = 0;
  m_audioCadence.Advance();
  SetAudioCadence(m_format.samplesPerSec);
  m_recordSamples = (uint32_t)m_audioCadence.lastStep;
  // Without a step from the cadence a buffer holds 1/25 second: 1920 samples at 48000, 1764 at
  // 44100.
  if (m_recordSamples == 0) m_recordSamples = m_format.samplesPerSec / 25u;

  if (!ProbeInput()) return MMSYSERR_ALLOCATED;
  uintptr_t me = reinterpret_cast<uintptr_t>(this);
  uint32_t r = waveInOpen(&m_in, m_inputId, &m_format, WaveCallbackFn, me, CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
  if (r == WAVERR_BADFORMAT || r == MMSYSERR_INVALPARAM) {
    // A refused format falls back in two steps: first at most two channels on the same device,
    // then the mapper with that same format. The change stays in m_format, because buffer sizes
    // and time stamps are worked out from it. Other errors go straight to the caller.
    if (m_format.channels > 2) {
      m_format.channels = 2;
      m_format.blockAlign = (uint16_t)(2 * ((m_format.bitsPerSample + 7u) / 8u));
      m_format.avgBytesPerSec = m_format.blockAlign * m_format.samplesPerSec;
    }
    r = waveInOpen(&m_in, m_inputId, &m_format, WaveCallbackFn, me, CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
    if (r == WAVERR_BADFORMAT || r == MMSYSERR_INVALPARAM)
      r = waveInOpen(&m_in, WAVE_MAPPER, &m_format, WaveCallbackFn, me, CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
  }
  if (r != MMSYSERR_NOERROR) m_in = nullptr;
  else if (m_scope && !(m_openFlags & 0x20000000u)) {
    if (g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
    PcAudioSetScopePairs(this);
  }
  m_recOffset = 0;
  // The line is audible only while capture is set up: unmuted here, muted again by CloseInput, and
  // returned to its saved state by Close.
  if (m_muteFound) WaveGetSystem()->MixerSetMute(true, m_inputId, 0);
  if (m_in && (m_openFlags & 0x40000100u) != 0x40000100u && !m_audioRecQ[0]) {
    // The mask follows from the channels the device accepted: 2 give 3, 6 give 63. This happens
    // only while there is no record queue yet, so later opens leave the mask alone.
    m_audioChannels = (1u << m_format.channels) - 1u;
    m_openAudio = m_activeAudio = m_audioChannels;
    m_audioRecQ[0] = NewFrameList();
  }
  return (int32_t)r;
}

// Negotiates m_format in place until the device accepts it. If 6 channels at 48000 are refused as
// a bad format, it tries 44100, then stereo at 48000, and after that leaves the loop for the
// mapper. On return m_format holds what was opened, so callers must read it again.
int32_t CAudioWAVE::OpenOutput()
{
  if (m_out || m_outputDisabled) return MMSYSERR_NOERROR;
  XJQWAVEFORMAT& w = m_format;
  auto sizes = [&w] {
    w.blockAlign = (uint16_t)(w.channels * 2);
    w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  };
  // Output is fixed at 16-bit PCM, which is why the lambda above counts 2 bytes per channel.
  w.bitsPerSample = 16;
  w.extraSize = 0;
  w.formatTag = 1;
  sizes();
  uintptr_t me = reinterpret_cast<uintptr_t>(this);
  uint32_t r = MMSYSERR_ERROR;
  bool ok = false;
  bool triedRate = false;
  for (int guard = 0; guard < 8; ++guard) {
    r = waveOutOpen(&m_out, m_outputId, &w, WaveCallbackFn, me, CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
    if (r == MMSYSERR_NOERROR) {
      ok = true;
      break;
    }
    // An invalid parameter is answered by dropping to stereo; when stereo itself is refused this
    // way, no other format is tried in the loop.
    if (r == MMSYSERR_INVALPARAM) {
      if (w.channels == 2) break;
      w.channels = 2;
      sizes();
      continue;
    }
    if (r == WAVERR_BADFORMAT) {
      if (w.samplesPerSec == 48000 && !triedRate) {
        triedRate = true;
        w.samplesPerSec = 44100;
        sizes();
        continue;
      }
      if (w.channels > 2) {
        m_aud.fccHandler = 1;
        w.samplesPerSec = w.samplesPerSec != 48000 ? 48000 : 44100;
        w.channels = 2;
        sizes();
        triedRate = true;
        continue;
      }
    }
    break;
  }
  if (!ok) {
    // The last attempt uses the format the loop ended on. Only here is m_out set to null on
    // failure, which the rest of the board reads as "output closed".
    r = waveOutOpen(&m_out, WAVE_MAPPER, &w, WaveCallbackFn, me, CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
    if (r != MMSYSERR_NOERROR) m_out = nullptr;
  } else if (m_scope && !(m_openFlags & 0x20000000u)) {
    if (g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
    PcAudioSetScopePairs(this);
  }
  // A newly opened device counts its position from 0, so entries recorded against an earlier
  // handle would match the wrong frames.
  m_fifo.Reset();
  if (m_out) m_fifo.SetSampleRate(w.samplesPerSec);
  return (int32_t)r;
}

// Frees the frame together with its header. The driver must be finished with the header first. A
// caller that wants to keep the frame sets b->frame to null beforehand.
void CAudioWAVE::FreeWaveBuf(WaveBuf* b)
{
  if (!b) return;
  freeFrame(b->frame);
  delete b;
}

// Needs m_driver held. The order matters: the reset makes the driver return its buffers, then each
// header is unprepared, and only then is its memory freed. Freeing earlier would let the device
// write into released memory.
void CAudioWAVE::StopRecordBuffers()
{
  if (m_in) waveInReset(m_in);
  m_recOffset = 0;
  CDevio::ClearRecQ();
  for (WaveBuf* b : m_recInFlight) {
    if (m_in) waveInUnprepareHeader(m_in, &b->hdr);
    FreeWaveBuf(b);
  }
  m_recInFlight.clear();
  for (DFRAME* f : m_recorded) freeFrame(f);
  m_recorded.clear();
}

int32_t CAudioWAVE::CloseInput()
{
  if (!m_in) return 0;
  waveInReset(m_in);
  m_recOffset = 0;
  kvOSSleep(33);
  StopRecordBuffers();
  uint32_t r = waveInClose(m_in);
  m_in = nullptr;
  if (m_muteFound) WaveGetSystem()->MixerSetMute(true, m_inputId, 1);
  return (int32_t)r;
}

// Needs m_driver held. Empties the play queue and the buffers at the device but leaves the device
// open, so PlayStep can carry on with new frames.
void CAudioWAVE::StopPlayBuffers()
{
  if (m_out) waveOutReset(m_out);
  CDevio::ClearPlayQ();
  for (WaveBuf* b : m_playInFlight) {
    if (m_out) waveOutUnprepareHeader(m_out, &b->hdr);
    FreeWaveBuf(b);
  }
  m_playInFlight.clear();
  m_playClock = 0;
  // The reset starts the device's position at 0 again: the buffers recorded
  // against the old count would name frames of before (a paused or reversed
  // play would take the pictures' clock from sound no longer playing).
  m_fifo.Reset();
}

int32_t CAudioWAVE::CloseOutput()
{
  if (!m_out) return 0;
  waveOutReset(m_out);
  // waveOutClose refuses while buffers are still queued, so they are reset and unprepared first.
  StopPlayBuffers();
  uint32_t r = waveOutClose(m_out);
  m_out = nullptr;
  m_playClock = 0;
  return (int32_t)r;
}

// Once the worker runs, this must be called without m_driver held: WorkerPass takes that mutex
// with no time limit, and the join would never return. The error path in Open that holds it comes
// before the worker is started.
void CAudioWAVE::StopWorker()
{
  if (!m_worker.joinable()) return;
  m_running = 0;
  uint32_t polls = 0;
  // Woken, the worker ends within its pass: look often (the engine closes
  // and opens the device again while it sets up the output).
  while (!m_workerDone && polls < kWorkerPolls) {
    // Released on each poll, since the worker may take several counts in other waits before it
    // looks at m_running again.
    m_wake.Release(1);
    kvOSSleep(1);
    ++polls;
  }
  // The worker only makes bounded waits, so it is joined even after the
  // caution: leaving it running would let it touch a board being deleted.
  const bool ended = m_workerDone;
  if (!ended) caution("Unable to close thread, terminating (DevIO::Wave)");
  m_worker.join();
  m_workerEnded = ended;
}

int32_t CAudioWAVE::Close()
{
  // The worker has to be gone before the buffers and handles below are released, because it uses
  // them. With nothing open the calls below find null handles and empty lists, so Close can be
  // called on a board that never opened or is already closed.
  StopWorker();
  m_playStartTime = 0; // the worker reads it until it has ended
  std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
  StopRecordBuffers();
  CloseInput();
  StopPlayBuffers();
  CloseOutput();
  if (m_muteFound) WaveGetSystem()->MixerSetMute(true, m_inputId, m_savedMute);
  m_scope = nullptr;
  // The worker's exit code: 0 when it ended, 259 when there was none or it
  // did not stop in time.
  const int32_t result = m_workerEnded ? 0 : 259;
  m_workerEnded = false;
  return result;
}

// ---------------------------------------------------------------------------
// Simple operations.

int32_t CAudioWAVE::SetWaveVector(CWaveVector* scope)
{
  // The scope is borrowed: the board does not free it. Close forgets it, so it has to be set again
  // after a reopen.
  m_scope = scope;
  if (scope) PcAudioSetScopePairs(this);
  return 0;
}

uint32_t CAudioWAVE::BufsInPlayQ(uint32_t kind, uint32_t)
{
  // An odd kind has no play queue on this board and reports 0.
  if ((kind & 1u) || !m_audioPlayQ[0]) return 0;
  std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
  // Counts what is at the device plus what still waits: 3 in flight and 5 queued give 8. Pair 0
  // stands for all pairs, since PlayStep takes one frame of each queue together.
  return (uint32_t)m_playInFlight.size() + d_ListCount(m_audioPlayQ[0]);
}

int32_t CAudioWAVE::GetAudioInfo(XJQAUDIO* aud) { return PcAudioGetAudioInfo(this, aud, "WAVE-Audio"); }

int32_t CAudioWAVE::SetInfo(const XJQVIDEO* vid)
{
  if (vid) memcpy(&m_vid, vid, sizeof(XJQVIDEO));
  return 0;
}

// A stereo frame asked for with 7680 bytes gets 61440. PlayStep needs that room for interleaving
// and for the silence of repeats. A size that would overflow when multiplied is passed on
// unchanged.
int32_t CAudioWAVE::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  if (m_audioPlayQ[0] && d_ListCount(m_audioPlayQ[0]) > kMaxPlayQueued) return -1;
  // Audio frames get room for every pair interleaved into pair 0's buffer.
  if (!(kind & 1u) && bytes <= 0xFFFFFFFFu / 8u) bytes *= 8u;
  return CDevio::GetPlayFrame(out, bytes, kind);
}

void CAudioWAVE::SaveBlock(const MEDIACMD* cmd)
{
  // Copies no more than the command says it holds and no more than a MEDIACMD. The worker reads
  // the result back with DevioStateCommand and DevioStateSpeed.
  uint32_t n = cmd->size < sizeof(MEDIACMD) ? cmd->size : (uint32_t)sizeof(MEDIACMD);
  DevioStoreState(&m_state, cmd, n);
}

// The frame information of a frame becomes the board's current status.
void CAudioWAVE::SetStatusFrom(const DFRAME* f)
{
  if (!m_curStatus || !f) return;
  // One block copy from frameNumber onward: it depends on DFRAME laying out its fields from there
  // in the same order and size as AvFrameStatus up to captionFlags. Changing either structure
  // alone breaks the status.
  memcpy(m_curStatus, &f->frameNumber, offsetof(AvFrameStatus, captionFlags));
  m_curStatus->captionFlags = 0;
  m_curStatus->captionLength = 0;
}

// ---------------------------------------------------------------------------
// Transport commands.

int32_t CAudioWAVE::SetMode(MEDIACMD* cmd)
{
  // Commands 0, 3 and 4 set up capture, 1 and 2 the output, and 18 and 19 close both. Command 12
  // returns the saved state, 14 to 16 go to PcAudioItem, and the rest return -1. The saved command
  // then steers the worker.
  if (!cmd) return -1;
  const int32_t c = cmd->command;

  // Relative audio shift while playing at normal speed.
  if (c == 2 && (cmd->flags & 0x80u) && m_state.command == 2 && m_state.speed == kNormalSpeed) {
    int32_t n = cmd->value < 0 ? -cmd->value : cmd->value;
    // A positive value delays the sound: the tail frame, which PlayStep takes next, gets more
    // repeats, and PlayStep turns repeats into silence. A value of 3 on a frame with framesLeft 1
    // gives 4, that is three frame lengths of silence if the buffer has room.
    if (cmd->value > 0) {
      d_ListLock(m_audioPlayQ[0]);
      for (d_List* q : m_audioPlayQ) {
        if (!q) continue;
        if (DFRAME* f = static_cast<DFRAME*>(d_ListTail(q))) f->framesLeft += n;
      }
      d_ListUnLock(m_audioPlayQ[0]);
    } else {
      // A negative value shortens the queue but aims to leave two frames. With 10 queued and a
      // value of -3, FlushPlayQ gets 7, which is also written back to the command. With 4 queued
      // the shift is cut to 2, and with 2 or fewer nothing is done.
      int32_t count = m_audioPlayQ[0] ? (int32_t)d_ListCount(m_audioPlayQ[0]) : 0;
      if (count < n + 2) {
        if (count <= 2) return 0;
        n = count - 2;
      }
      if (n != 0) {
        FlushPlayQ((uint32_t)(count - n), true);
        cmd->value = count - n;
      }
    }
    return 0;
  }

  if ((c >= 0 && c <= 4) || c == 18 || c == 19) {
    CDevio::SetMode(cmd);
    std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
    if (c <= 4 && m_curStatus) {
      if (cmd->flags & 0x40u) m_curStatus->frameNumber = cmd->value;
      else if (cmd->flags & 0x100u) m_curStatus->frameNumber = cmd->start;
      // Recorded frames are numbered from the position given, except when the board is already in
      // command 3: then the numbering runs on.
      if (m_state.command != 3) m_recFrameCounter = (uint32_t)m_curStatus->frameNumber;
    }
    const bool ownMaster = !m_master || m_master == this;
    switch (c) {
    case 0:
    case 3:
    case 4: {
      m_playStartTime = 0;
      // Waiting applies only when a different board is master and the command names video.
      // ServiceRecord then holds recordings back until the master has started.
      m_startPending = (cmd->videoMask != 0 && !ownMaster) ? 1 : 0;
      m_playStartMs = 0;
      if (c == 3 || c == 4) {
        StopRecordBuffers();
        StopPlayBuffers();
      }
      // Coming from command 3 the input is already open and stays so; only the time base and the
      // saved command change.
      if (m_state.command == 3) {
        m_firstBufferTime = 0;
        m_recOffset = 0;
        SaveBlock(cmd);
        return 0;
      }
      if (m_state.command != 0 && c == 0) StopRecordBuffers();
      m_firstBufferTime = 0;
      m_recOffset = 0;
      StopPlayBuffers();
      // The output is closed before the input opens, so the board holds one direction at a time.
      CloseOutput();
      int32_t r = OpenInput();
      SaveBlock(cmd);
      // A disabled input gives r == 0 with no handle and is reported as -1. The state is set to 19
      // after SaveBlock, so the worker does not take the failed command for a running capture.
      if (r != 0 || !m_in) {
        m_state.command = 19;
        return r ? r : -1;
      }
      return (int32_t)waveInStart(m_in);
    }
    case 1:
      m_playStartTime = 0;
      StopRecordBuffers();
      CloseInput();
      StopPlayBuffers();
      // Opened ahead of play: a following command 2 finds the handle in place, and its own
      // OpenOutput returns at once.
      OpenOutput();
      SaveBlock(cmd);
      return 0;
    case 2: {
      const uint32_t now = vsyncGetCurMs();
      const int32_t oldSpeed = m_state.speed;
      const int32_t newSpeed = cmd->speed;
      if (newSpeed != oldSpeed) {
        // A speed change plans a start time. With a delay of 2, a scale of 0 (taken as 1) and a
        // frame period of 40 ms, play is due at now + 80.
        double delay = (double)m_playDelay * (double)(m_playDelayScale ? m_playDelayScale : 1) * m_framePeriodMs;
        m_playStartTime = now + (uint32_t)(delay > 0 ? delay : 0);
        // Zero means "no start time" everywhere else, so a sum that happens to be 0 is moved to 1.
        if (m_playStartTime == 0) m_playStartTime = 1;
      }
      if ((cmd->flags & 0x10002u) == 0x10002u && newSpeed == kNormalSpeed) {
        // With flag 0x4 the item is the start time itself; without it, the item is added to the
        // time worked out above.
        m_playStartTime = (cmd->flags & 0x4u) ? (uint32_t)cmd->item : m_playStartTime + (uint32_t)cmd->item;
        ErrOut((cmd->flags & 0x4u) ? "Time Play For (%d) Last(%d)[%d]" : "Cmd Time Play For (%d) Last(%d)[%d]",
               (int)m_playStartTime, (int)now, (int)(m_playStartTime - now));
      } else if (newSpeed == kNormalSpeed) {
        ErrOut("Set Time Play For (%d) Last(%d)[%d]", (int)m_playStartTime, (int)now, (int)(m_playStartTime - now));
      }
      const bool normal = newSpeed == kNormalSpeed || newSpeed == -kNormalSpeed;
      if (normal && oldSpeed != kNormalSpeed && oldSpeed != -kNormalSpeed) m_fifo.Reset();
      // Play starts from what comes now: the sound of a still queued while
      // paused is not part of it.
      if (m_state.command != 2) StopPlayBuffers();
      // Entering play under another master leaves the clock at 0 and lets WorkerPass hold the
      // start; otherwise the clock starts now. A command 2 that arrives during play changes
      // neither.
      if (cmd->videoMask != 0 && !ownMaster && m_state.command != 2) {
        m_startPending = 1;
        m_playClock = 0;
      } else if (m_state.command != 2) {
        m_startPending = 0;
        m_playClock = now;
      }
      int32_t r = 0;
      if (!(m_state.command == 2 && m_out)) {
        StopRecordBuffers();
        CloseInput();
        r = OpenOutput();
      }
      // Sound queued for the old direction is dropped. Speed 0 counts as not positive here, so
      // pausing forward play empties the buffers as well.
      if (((newSpeed > 0) != (oldSpeed > 0)) && m_out && m_state.command == 2) StopPlayBuffers();
      m_firstBufferTime = 0;
      SaveBlock(cmd);
      return r;
    }
    default: // 18, 19
      m_playStartTime = 0;
      StopRecordBuffers();
      CloseInput();
      StopPlayBuffers();
      CloseOutput();
      SaveBlock(cmd);
      return 0;
    }
  }
  // The worker plays under the driver mutex with the routing table, the
  // levels and the loudness meters these read and set.
  std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
  if (c == 12) {
    // A saved size of 0, or one larger than the structure, is treated as a full MEDIACMD.
    uint32_t n = m_state.size && m_state.size < sizeof(MEDIACMD) ? m_state.size : (uint32_t)sizeof(MEDIACMD);
    memcpy(cmd, &m_state, n);
    return 0;
  }
  if (c >= 14 && c <= 16) return PcAudioItem(this, cmd, true, baseSetMode);
  return -1;
}

// ---------------------------------------------------------------------------
// Synchronisation.

int32_t CAudioWAVE::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t type)
{
  // For output this returns the frame number or time code now audible, with its time in msOut. For
  // input the return value is -1 even on success and only msOut carries the position.
  std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
  try {
    if (m_out) {
      MMTIME t{TIME_SAMPLES, 0};
      if (waveOutGetPosition(m_out, &t) != MMSYSERR_NOERROR) {
        if (msOut) *msOut = 0xFFFFFFFFu;
        return -1;
      }
      uint32_t samples = t.value;
      const uint32_t align = m_format.blockAlign ? m_format.blockAlign : 4;
      // The driver may answer in another unit than the samples asked for. Bytes are divided by the
      // block size, and 500 ms at 48000 becomes 24000 samples.
      if (t.wType == TIME_BYTES) samples = t.value / align;
      else if (t.wType == TIME_MS) samples = (uint32_t)((uint64_t)t.value * m_format.samplesPerSec / 1000u);
      const DFRAME* e = nullptr;
      uint32_t time = m_fifo.FindPlaying(samples, &e);
      // A zero entry time is an empty slot: nothing is audible.
      if (!e || time == 0) {
        if (msOut) *msOut = 0;
        return -1;
      }
      if (msOut) *msOut = time;
      if (type == 1) return (int32_t)e->tc1;
      if (type == 2) return (int32_t)e->tc2;
      return e->frameNumber;
    }
    if (m_in) {
      MMTIME t{TIME_SAMPLES, 0};
      uint32_t time = 0;
      if (waveInGetPosition(m_in, &t) == MMSYSERR_NOERROR) {
        // m_recOffset carries the samples CaptureStep added to or took from its buffers, so the
        // position includes those corrections; a negative result counts as 0.
        int64_t pos = (int64_t)t.value + m_recOffset;
        if (pos < 0) pos = 0;
        time = (uint32_t)SamplesToMs((uint64_t)pos) + m_firstBufferTime;
        // The first position read fixes the clock time at which recording began. CaptureStep and
        // ServiceRecord test this value before they compare with the master.
        if (m_playStartMs == 0) m_playStartMs = vsyncGetCurMs() - time;
      }
      const int32_t c = DevioStateCommand(&m_state);
      if (msOut) *msOut = (c == 0 || c == 3) ? time : 0;
      return -1;
    }
    if (msOut) *msOut = 0xFFFFFFFFu;
    return -1;
  } catch (const std::exception&) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR: Exception CVGAWaveSyncGetLocal::\n%s(%d) ", __FILE__, __LINE__);
    return -1;
  }
}

int32_t CAudioWAVE::SyncOffset()
{
  // A result of 0 means in step, or not comparable; a positive one means this board is ahead of
  // the master. Capture compares milliseconds, play compares frame numbers.
  if (!m_master || m_master == this) return 0;
  uint32_t t1 = 0, t2 = 0;
  int32_t r1 = SyncGetLocal(&t1, 0, 4);
  int32_t r2 = MasterSyncGetLocal(&t2, 0, 4);
  if (r1 == r2 || t1 == 0 || t2 == 0) return 0;
  if (m_in) {
    int32_t d = (int32_t)(t1 - t2);
    return (d > m_syncTolerance || d < -m_syncTolerance) ? d : 0;
  }
  int64_t d = (int64_t)r1 - r2;
  // Frame numbers further apart than 10000 are taken as unrelated, and no correction is made.
  if (d > 10000 || d < -10000) return 0;
  // Each frame counts as 30 ms: 3 frames ahead give 90, and the limit of 240 below is 8 frames.
  int32_t v = (int32_t)(d * 30);
  if (v <= 240 && v >= -240) {
    s_largeOffset = 0;
    return v;
  }
  // The first large offset is softened to 90 or -90, which makes PlayStep change only two samples.
  // If it persists it is returned in full: 10 frames ahead give 90 once, then 300, and PlayStep
  // waits. An offset within 240 rearms the softening.
  if (s_largeOffset) return v;
  s_largeOffset = 1;
  return v > 0 ? 90 : -90;
}

// The count n is in sample frames. With 4-byte blocks a length of 7680 becomes 7688 for 2 and 7672
// for -2. Added room is filled by repeating the last sample frame, which avoids a jump to silence.
// A frame that would shrink to nothing is left as it is.
void CAudioWAVE::AdjustLength(DFRAME* f, int32_t n)
{
  if (!f) return;
  const uint32_t align = m_format.blockAlign ? m_format.blockAlign : 4;
  int64_t len = (int64_t)f->length + (int64_t)n * align;
  if (len <= 0) return;
  // Never beyond the buffer: a lengthened frame keeps what fits.
  if (len > f->capacity) len = f->capacity - f->capacity % align;
  const uint32_t old = f->length;
  f->length = (uint32_t)len;
  if (n > 0 && old >= align && f->data)
    for (uint32_t p = old; p + align <= f->length; p += align) memcpy(f->data + p, f->data + old - align, align);
}

// ---------------------------------------------------------------------------
// Worker.

// The running flag is set by Open before the thread starts, so a Close that
// comes before the thread's first pass is never undone.
void CAudioWAVE::WaveThread()
{
  while (m_running) WorkerPass();
}

// Returns 1 when WorkerPass should call again and 0 when nothing is left to do; a missed lock
// counts as 1. Both lists take new entries at the front, so the back is the oldest and recordings
// leave in the order they were made.
int32_t CAudioWAVE::ServiceRecord()
{
  if (!LockDriver(1)) return 1;
  std::lock_guard<std::recursive_timed_mutex> lock(m_driver, std::adopt_lock);
  WaveBuf* oldest = m_recInFlight.empty() ? nullptr : m_recInFlight.back();
  const bool done = oldest && (waveHdrFlags(&oldest->hdr) & WHDR_DONE);
  if (!done && m_recorded.empty()) return 0;
  // Called for its side effect: it sets m_playStartMs from the device position.
  if (DevioStateCommand(&m_state) == 3 && m_in && m_playStartMs == 0) SyncGetLocal(nullptr, 0, 4);
  bool handled = false;
  const uint32_t align = m_format.blockAlign ? m_format.blockAlign : 4;
  if (done) {
    m_recInFlight.pop_back();
    handled = true;
    DFRAME* f = oldest->frame;
    // The frame is taken out of the buffer before the buffer is deleted, as it may still go on to
    // the record queue.
    oldest->frame = nullptr;
    uint32_t recorded = oldest->hdr.dwBytesRecorded;
    const uint32_t wanted = oldest->hdr.dwBufferLength;
    if (m_in) waveInUnprepareHeader(m_in, &oldest->hdr);
    delete oldest;
    // The time at which this buffer ends: 7680 bytes in 4-byte blocks are 1920 samples, 40 ms at
    // 48000 after the frame's start.
    m_syncTime = f->ms + (uint32_t)SamplesToMs(recorded / align);
    if (recorded) {
      PcAudioPeakRms(f->data, recorded, 16, &m_pairLevelA[0], &m_pairLevelB[0]);
      MeasureLoudness(recorded / 4, 2, 16, f->data);
      // The scope takes a copy of what was recorded.
      if (m_scope && !(m_openFlags & 0x20000000u) && g_devioMonitorServices.scopeAddAudio) {
        // The length is cut to the recorded part during the copy, so the scope is not given bytes
        // the device did not fill.
        const uint32_t length = f->length;
        f->length = recorded;
        g_devioMonitorServices.scopeAddAudio(m_scope, f, 0);
        f->length = length;
      }
    }
    if (DevioStateCommand(&m_state) == 3 && recorded) {
      // A short buffer is completed by repeating its last sample frame.
      if (recorded < wanted && recorded >= align)
        for (uint32_t p = recorded; p + align <= wanted; p += align)
          memcpy(f->data + p, f->data + recorded - align, align);
      // Queued frames keep the full length that was requested. With less than one sample frame
      // recorded there is nothing to repeat, so the real length stays.
      f->length = recorded >= align ? wanted : recorded;
      m_recorded.push_front(f);
    } else {
      // In other states the buffer has served the levels, the loudness and the scope, and is not
      // kept.
      freeFrame(f);
    }
  }
  if (m_startPending) {
    const uint32_t masterStart = MasterGetSyncState();
    // Recordings are held until the oldest one begins after the master's start. Meanwhile the list
    // is trimmed from its old end to 7 entries.
    if (m_playStartMs && masterStart) {
      m_recOffset = 0;
      if (!m_recorded.empty() && vsyncMsDiff(m_recorded.back()->ms, masterStart) > 0) m_startPending = 0;
    }
    if (m_startPending) {
      while (m_recorded.size() > kMaxInFlight) {
        DFRAME* f = m_recorded.back();
        m_recorded.pop_back();
        freeFrame(f);
      }
      return handled ? 1 : 0;
    }
  }
  while (!m_recorded.empty()) {
    DFRAME* f = m_recorded.back();
    m_recorded.pop_back();
    // Numbers are given on release, so recordings dropped while waiting leave no gap in the count.
    f->frameNumber = (int32_t)m_recFrameCounter++;
    m_syncTime = f->ms + (uint32_t)SamplesToMs(f->length / align);
    if (m_audioRecQ[0]) d_ListAddHead(m_audioRecQ[0], f);
    else freeFrame(f);
  }
  return handled ? 1 : 0;
}

bool CAudioWAVE::CaptureStep()
{
  if (!LockDriver(1)) return false;
  std::lock_guard<std::recursive_timed_mutex> lock(m_driver, std::adopt_lock);
  // Tops up the device by one empty buffer per call; false tells WorkerPass that nothing was
  // queued.
  if (!m_in || m_recInFlight.size() >= kMaxInFlight) return false;
  const uint32_t align = m_format.blockAlign ? m_format.blockAlign : 4;
  const uint32_t samples = m_recordSamples ? m_recordSamples : m_format.samplesPerSec / 25u;
  const uint32_t nominal = align * samples;
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, nominal + align * kCaptureSlackFrames, DFRAME_RECORD_SIZE, &f) != 0 || !f) return false;
  f->flags = kCaptureFlags;
  uint32_t length = nominal;
  const bool ownMaster = !m_master || m_master == this;
  if (!ownMaster && m_playStartMs && (!m_startPending || MasterGetSyncState())) {
    // When this board is ahead the buffer grows by one or two samples, when behind it shrinks.
    // m_recOffset moves the other way, so the next comparison sees the correction: an offset of 12
    // adds 2 samples and lowers m_recOffset by 2.
    int32_t d = SyncOffset();
    if (d > 0) {
      const uint32_t k = d > 2 ? 2 : 1;
      length += align * k;
      m_recOffset -= (int32_t)k;
    } else if (d < 0) {
      const uint32_t k = d < -2 ? 2 : 1;
      length -= align * k;
      m_recOffset += (int32_t)k;
    }
  }
  // From here the WaveBuf owns the frame, so the failure paths below release both with
  // FreeWaveBuf.
  WaveBuf* b = new WaveBuf{f, {}};
  b->hdr.lpData = f->data;
  b->hdr.dwBufferLength = length;
  b->hdr.dwBytesRecorded = 0;
  if (waveInPrepareHeader(m_in, &b->hdr) != MMSYSERR_NOERROR) {
    FreeWaveBuf(b);
    return false;
  }
  SetStatusFrom(f);
  const uint32_t clock = vsyncGetCurMs();
  if (waveInAddBuffer(m_in, &b->hdr) != MMSYSERR_NOERROR) {
    waveInUnprepareHeader(m_in, &b->hdr);
    FreeWaveBuf(b);
    return false;
  }
  // Zero marks "no buffer yet", so a clock reading of 0 is stored as 1.
  if (m_firstBufferTime == 0) m_firstBufferTime = clock ? clock : 1;
  // Stamps follow the cadence's sample count and not the clock at queueing, so buffers handed out
  // in one burst still get their proper distance.
  f->ms = m_firstBufferTime + (uint32_t)SamplesToMs((uint64_t)m_audioCadence.total);
  m_recInFlight.push_front(b);
  m_audioCadence.Advance();
  if (m_audioCadence.lastStep > 0) m_recordSamples = (uint32_t)m_audioCadence.lastStep;
  return true;
}

bool CAudioWAVE::PlayStep()
{
  // Takes one frame per pair, applies repeats, synchronisation and routing, feeds the meters and
  // writes one buffer. True means go on at once, also when a frame was only dropped; false means
  // there is nothing to do now or the write failed.
  if (!LockDriver(1)) return false;
  std::unique_lock<std::recursive_timed_mutex> lock(m_driver, std::adopt_lock);
  if (!m_out) {
    // One frame of pair 0 is discarded per call, so its queue does not stay at the limit where
    // GetPlayFrame refuses.
    if (m_audioPlayQ[0] && d_ListCount(m_audioPlayQ[0]) > 0) {
      error("Wave driver has frames but could not open wave output");
      DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[0]));
      freeFrame(f);
    }
    return false;
  }
  if (m_playInFlight.size() >= kMaxInFlight) return false;
  uint32_t now = vsyncGetCurMs();
  // A start more than 100 ms away is waited for with the mutex released, so commands can come in.
  // With a start at 5000 and now at 4000 it sleeps until 4910 and returns, and the next call reads
  // the state afresh. The rest is waited out just before the write.
  if (m_playStartTime && vsyncMsDiff(m_playStartTime, now) > 100) {
    ErrOut("Wait %d %d %d", (int)now, (int)m_playStartTime, (int)(now - m_playStartTime));
    ++m_waitLogged;
    const uint32_t until = m_playStartTime - 90;
    lock.unlock();
    // In short steps, so that a stop is noticed while waiting.
    for (int32_t wait = vsyncMsDiff(until, vsyncGetCurMs()); wait > 0 && m_running;
         wait = vsyncMsDiff(until, vsyncGetCurMs()))
      vsyncSleepExact(wait > 10 ? 10u : (uint32_t)wait);
    return true;
  }

  // Gather one frame of every existing play queue, or none.
  DFRAME* pairs[DEVIO_AUDIO_PAIRS] = {};
  int queues = 0;
  bool all = true;
  // Queues must be filled from pair 0 without a gap, as the count stops at the first missing one.
  // Taking nothing until all have a frame keeps the pairs aligned in time.
  for (; queues < DEVIO_AUDIO_PAIRS && m_audioPlayQ[queues]; ++queues)
    if (d_ListCount(m_audioPlayQ[queues]) == 0) all = false;
  if (queues == 0 || !all) {
    lock.unlock();
    kvOSSleep(queues == 0 ? 8 : 2);
    return false;
  }
  for (int q = 0; q < queues; ++q) pairs[q] = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[q]));
  DFRAME* f = pairs[0];
  auto freeOthers = [&pairs, queues] {
    for (int q = 1; q < queues; ++q) freeFrame(pairs[q]);
  };
  if (!f || f->length == 0 || !f->data) {
    freeFrame(pairs[0]);
    freeOthers();
    return true;
  }

  // Repeats: the frame is followed by silence of its own length per repeat.
  if (f->framesLeft > 1) {
    const uint32_t one = f->length;
    // With framesLeft 3 and 7680 bytes the frame grows to 23040. Repeats that do not fit the
    // buffer are counted down without adding silence. Only pair 0 grows; the interleaving below
    // writes zeros where another pair has ended.
    while (f->framesLeft > 1) {
      --f->framesLeft;
      if ((uint64_t)f->length + one <= f->capacity) {
        memset(f->data + f->length, 0, one);
        f->length += one;
      }
    }
    f->framesLeft = 1;
  }

  // Timing against the master.
  int32_t s = SyncOffset();
  // Ahead of the master by 96 to 999 the board waits, by at most 499 ms. Smaller leads above 31
  // are worked off two samples at a time.
  if (s >= 96 && s <= 999) {
    kvOSSleep(s < 500 ? (uint32_t)s : 350u);
  } else if (s < -250) {
    // Far behind, whole frames are dropped at 30 each: an offset of -300 discards 9 frames and
    // plays the tenth.
    while (s < -30) {
      freeFrame(pairs[0]);
      s += 30;
      pairs[0] = static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[0]));
      if (!pairs[0]) {
        freeOthers();
        return true;
      }
    }
    // The frame f pointed to has been freed by the loop, so it must be set again before use.
    f = pairs[0];
  } else if (s > 31) {
    AdjustLength(f, 2);
  } else if (s < -31) {
    AdjustLength(f, -2);
  }

  // Channel routing, only for frames of one video frame's samples. 32-bit
  // samples keep their upper 16 bits in place first.
  const uint32_t rate = m_vid.rate, scale = m_vid.scale;
  // Samples per video frame, rounded down to a multiple of 16. At rate 30000 and scale 1001, 48000
  // gives 1601 and thus 1600, so frames of 1601 and 1602 samples both match. Without a video rate
  // the value is 0 and nothing is routed.
  const uint32_t g = rate ? (uint32_t)((uint64_t)m_format.samplesPerSec * scale / rate) & ~15u : 0;
  bool route = g && ((f->length / 4) & ~15u) == g;
  if (g && !route && ((f->length / 8) & ~15u) == g) {
    route = true;
    int16_t* d16 = reinterpret_cast<int16_t*>(f->data);
    const int32_t* s32 = reinterpret_cast<const int32_t*>(f->data);
    const uint32_t n = f->length / 4;
    // Going forward in place works because the 2-byte write position never passes the 4-byte read
    // position.
    for (uint32_t i = 0; i < n; ++i) {
      int32_t v;
      memcpy(&v, s32 + i, 4);
      d16[i] = (int16_t)(v >> 16);
    }
    f->length /= 2;
  }
  if (route) {
    // A pair shorter than pair 0 would be read past its end: it takes no part.
    uint8_t* data[KVAUDIO_REMAP_PAIRS] = {};
    uint32_t present = 0;
    for (int q = 0; q < queues && q < KVAUDIO_REMAP_PAIRS; ++q)
      if (pairs[q] && pairs[q]->data && (q == 0 || pairs[q]->length >= f->length)) {
        data[q] = pairs[q]->data;
        // The number of pairs up to the last usable one; an unusable pair in between stays null in
        // the table.
        present = (uint32_t)q + 1;
      }
    AudioRemap16BitPairs(data, present * 2, f->length, f->length / 4, m_audioMapOut, m_pairLevelA, m_pairLevelB);
  } else {
    for (int q = 0; q < queues; ++q)
      if (pairs[q] && pairs[q]->data)
        PcAudioPeakRms(pairs[q]->data, pairs[q]->length, 16, &m_pairLevelA[q], &m_pairLevelB[q]);
  }

  // Only a playing board sounds: a paused one drops what it is given.
  if (DevioStateSpeed(&m_state) == 0 || DevioStateCommand(&m_state) != 2) {
    // The levels have already been taken above, so the meters follow even when the frame is not
    // sounded.
    freeFrame(pairs[0]);
    freeOthers();
    return true;
  }
  // The scope takes a copy of each played pair before the pairs are
  // interleaved for the device.
  if (m_scope && !(m_openFlags & 0x20000000u) && g_devioMonitorServices.scopeAddAudio)
    for (int q = 0; q < queues; ++q)
      if (pairs[q] && pairs[q]->data) g_devioMonitorServices.scopeAddAudio(m_scope, pairs[q], q);
  // The loudness groups take consecutive channels of the source's pairs,
  // while the device may play fewer (pair 1 only without the extensible
  // setting, or when it refused more): every pair is measured.
  m_pairMeasure.Measure(this, pairs, queues);
  const uint32_t channels = m_format.channels;
  if (channels > 2 && queues > 1 && pairs[1]) {
    const uint32_t samples = f->length / 4;
    // For 1600 samples and 6 channels, pair 0 grows from 6400 to 19200 bytes.
    const uint64_t need = (uint64_t)samples * channels * 2;
    if (need <= f->capacity) {
      // Backwards, so pair 0's own samples are read before they are overwritten.
      for (int64_t i = (int64_t)samples - 1; i >= 0; --i) {
        for (int q = (int)(channels / 2) - 1; q >= 0; --q) {
          // A pair that is missing or ends early contributes silence at this position.
          uint32_t v = 0;
          DFRAME* src = q < queues ? pairs[q] : nullptr;
          if (src && src->data && (uint64_t)(i + 1) * 4 <= src->length) memcpy(&v, src->data + i * 4, 4);
          memcpy(f->data + (size_t)i * channels * 2 + (size_t)q * 4, &v, 4);
        }
      }
      f->length = (uint32_t)need;
    } else {
      error("Audio frame too small to interleave its pairs");
    }
  }

  WaveBuf* b = new WaveBuf{f, {}};
  // The frame now belongs to the WaveBuf; f stays valid only as long as that buffer does.
  pairs[0] = nullptr;
  b->hdr.lpData = f->data;
  b->hdr.dwBufferLength = f->length;
  bool written = false;
  if (waveOutPrepareHeader(m_out, &b->hdr) == MMSYSERR_NOERROR) {
    if (m_playStartTime) {
      now = vsyncGetCurMs();
      const int32_t ahead = vsyncMsDiff(m_playStartTime, now);
      // Waits until 5 ms before the start: 60 ms ahead means a sleep of 55. A missed start is
      // logged and the buffer is written at once.
      if (ahead > 5) vsyncSleepExact((uint32_t)(ahead - 5));
      else if (ahead < 0) ErrOut("WaveStart - Missed start time by %ld", (long)ahead);
    }
    SetStatusFrom(f);
    now = vsyncGetCurMs();
    written = waveOutWrite(m_out, &b->hdr) == MMSYSERR_NOERROR;
    // Cleared whether or not the write succeeds, so a start time applies to one attempt.
    m_playStartTime = 0;
    if (written) {
      // The clock is set from the moment of the first real write. Later frames get the running sum
      // of durations, so 1920 samples at 48000 move the next stamp by 40 ms.
      if (m_firstBufferTime == 0) {
        m_firstBufferTime = now ? now : 1;
        m_playClock = now;
      }
      f->ms = m_playClock;
      const uint32_t align = m_format.blockAlign ? m_format.blockAlign : 4;
      m_playClock += (uint32_t)SamplesToMs(f->length / align);
      // Recorded only after a successful write, since refused samples never enter the device
      // position that SyncGetLocal looks up here.
      m_fifo.Record(f, f->length / align);
      m_playInFlight.push_front(b);
      ++m_framesWritten;
    }
  }
  if (!written) {
    waveOutUnprepareHeader(m_out, &b->hdr);
    FreeWaveBuf(b);
  }
  freeOthers();
  return written;
}

// One round of the worker: wait for a completion, collect finished buffers, hold back for the
// master's start, refill both directions, and rest if nothing moved.
void CAudioWAVE::WorkerPass()
{
  bool busy;
  {
    std::lock_guard<std::recursive_timed_mutex> lock(m_driver);
    busy = !m_recInFlight.empty() || !m_playInFlight.empty();
  }
  if (busy) {
    // While buffers are out, the pass continues only after a wake. On a timeout it ends, and
    // WaveThread checks m_running again.
    if (!m_wake.Wait(15)) return;
  }
  // Completions.
  for (;;) {
    std::unique_lock<std::recursive_timed_mutex> lock(m_driver);
    WaveBuf* oldest = m_playInFlight.empty() ? nullptr : m_playInFlight.back();
    // Takes finished play buffers oldest first, one per lock, so a command can get in between.
    // Recordings are served once no finished play buffer is left.
    if (oldest && (waveHdrFlags(&oldest->hdr) & (WHDR_DONE | WHDR_PREPARED)) == (WHDR_DONE | WHDR_PREPARED)) {
      m_playInFlight.pop_back();
      const uint32_t align = m_format.blockAlign ? m_format.blockAlign : 4;
      m_syncTime = oldest->frame->ms + (uint32_t)SamplesToMs(oldest->hdr.dwBufferLength / align);
      if (oldest->hdr.dwBufferLength && m_out) waveOutUnprepareHeader(m_out, &oldest->hdr);
      // A frame the frame memory does not own is left to its holder.
      if (DFrameMem(DFM_MAY_RELEASE, 0, 0, &oldest->frame) == 0) oldest->frame = nullptr;
      FreeWaveBuf(oldest);
      continue;
    }
    lock.unlock();
    if (!ServiceRecord()) break;
  }
  // Start of the master.
  const bool ownMaster = !m_master || m_master == this;
  if (ownMaster) m_startPending = 0;
  if (DevioStateCommand(&m_state) == 2 && m_startPending) {
    // Only play is held here. Capture keeps running, and ServiceRecord holds back its results
    // instead.
    if (vsyncMsDiff(vsyncGetCurMs(), MasterGetSyncState()) < 0) {
      kvOSSleep(1);
      return;
    }
    m_startPending = 0;
  }
  bool moved = false;
  // Both directions get a turn in each round, so neither starves the other. The limit of 64 and
  // the running flag keep a long queue from delaying a stop.
  for (int guard = 0; guard < 64 && m_running; ++guard) {
    bool captured = CaptureStep();
    bool played = PlayStep();
    if (!captured && !played) break;
    moved = true;
  }
  if (moved) return;
  // The state is copied under the mutex and the rest is taken without it, so SetMode is not kept
  // waiting by an idle worker.
  std::unique_lock<std::recursive_timed_mutex> lock(m_driver);
  const uint32_t st = (uint32_t)DevioStateCommand(&m_state);
  const size_t recBusy = m_recInFlight.size(), playBusy = m_playInFlight.size();
  const bool in = m_in != nullptr, out = m_out != nullptr;
  const bool playQueued = m_audioPlayQ[0] && d_ListCount(m_audioPlayQ[0]) > 0;
  const bool startSet = m_playStartTime != 0; // set by SetMode under the same lock
  lock.unlock();
  // Idle: a wait a stop request (or a completion) ends at once, so a close
  // or re-open of the device does not sit out the whole rest.
  if ((!in && !out) || st == 0 || (st == 1 && !startSet)) m_wake.Wait(20);
  else if (recBusy >= kMaxInFlight || playBusy >= kMaxInFlight) kvOSSleep(9);
  else if (in && recBusy < 3) kvOSSleep(3);
  else if (out && playBusy >= 3) kvOSSleep(3);
  else if (out && !playQueued) kvOSSleep(2);
}

// ---------------------------------------------------------------------------

namespace {
CDevio* makeWave(uint32_t) { return new CAudioWAVE(); }
} // namespace

void RegisterWaveBoard() { DevioRegisterBoardKind(DEVIO_SLOT_WAVE, makeWave, nullptr); }

namespace {
// Runs when the module is loaded, so the board kind is registered without an explicit call.
__attribute__((constructor)) void registerWave() { RegisterWaveBoard(); }
} // namespace
