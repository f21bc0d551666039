// The ASIO board: driver catalogue and selection, the open with its channel
// table, the buffer-switch fill, the metering worker and the transport
// commands.
#include "audioasio.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>

#include "framemem.h"
#include "vclock.h"
#include "deviostate.h"

namespace {

const char* const kCatalogKey = "Software\\ASIO";
constexpr uint32_t kThreadPolls = 99;
constexpr int32_t kNormalSpeed = 65520;
constexpr uint32_t kPairWordOffset = 8444; // the 64-bit word after the data length
// A search that finds drivers but none with channels gives up after this
// many rounds instead of looping for ever.
constexpr int kMaxSearchRounds = 4;

std::mutex g_classLock;
std::map<std::string, AsioDriverFactory>& classes()
{
  static std::map<std::string, AsioDriverFactory> m;
  return m;
}

AsioDriverCatalog* g_catalog = nullptr;
bool g_loaded = false;

std::string upper(std::string s)
{
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

void caution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(DevIO_ASIO): %s\n", text); }

int32_t baseSetMode(CDevio* b, MEDIACMD* cmd) { return b->CDevio::SetMode(cmd); }

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// Callbacks of the driver: they carry no context, so they reach the board
// that owns the driver.
void cbBufferSwitch(int32_t index, ASIOBool)
{
  CAudioASIO* b = CAudioASIO::s_board.load();
  if (!b) return;
  b->m_lastCallbackMs = vsyncGetCurMs();
  ASIOTime t{};
  int64_t pos = 0, ns = 0;
  IASIO* d = g_catalog ? g_catalog->Current() : nullptr;
  if (d && d->getSamplePosition(&pos, &ns) == ASE_OK) {
    t.samplePosition = (uint64_t)pos;
    t.systemTime = (uint64_t)ns;
    t.flags = kSystemTimeValid | kSamplePositionValid;
  }
  b->BufferSwitchTimeInfo(&t, index);
}

ASIOTime* cbBufferSwitchTimeInfo(ASIOTime* t, int32_t index, ASIOBool)
{
  CAudioASIO* b = CAudioASIO::s_board.load();
  return b ? b->BufferSwitchTimeInfo(t, index) : nullptr;
}

void cbRateChange(double rate) { ErrOut("ASIO:!!!SampleRateChange(%ld) ", (long)rate); }

int32_t cbMessage(int32_t selector, int32_t value, void*, double*)
{
  CAudioASIO* b = CAudioASIO::s_board.load();
  return b ? b->Message(selector, value) : 0;
}

const ASIOCallbacks kCallbacks = {cbBufferSwitch, cbRateChange, cbMessage, cbBufferSwitchTimeInfo};

bool hasAny(const std::string& name, std::initializer_list<const char*> words)
{
  for (const char* w : words)
    if (name.find(w) != std::string::npos) return true;
  return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Driver classes and catalogue.

void AsioRegisterDriverClass(const char* clsid, AsioDriverFactory factory)
{
  if (!clsid) return;
  std::lock_guard<std::mutex> lock(g_classLock);
  if (factory) classes()[upper(clsid)] = factory;
  else classes().erase(upper(clsid));
}

AsioDriverFactory AsioFindDriverClass(const char* clsid)
{
  if (!clsid) return nullptr;
  std::lock_guard<std::mutex> lock(g_classLock);
  auto it = classes().find(upper(clsid));
  if (it != classes().end()) return it->second;
  return upper(clsid) == upper(ASIO_JACK_CLSID) ? AsioCreateJackDriver : nullptr;
}

AsioDriverCatalog::AsioDriverCatalog()
{
  if (!kvCFGKeyExists(KV_CFG_SHARED, kCatalogKey)) {
    // The built-in JACK driver is listed unless the store says otherwise.
    kvCFGAddKeyString(KV_CFG_SHARED, "Software\\ASIO\\JACK", "clsid", ASIO_JACK_CLSID, 0, 0);
    kvCFGAddKeyString(KV_CFG_SHARED, "Software\\ASIO\\JACK", "description", "JACK Audio Connection Kit", 0, 0);
  }
  char name[KV_CFG_ENUM_BUFFER];
  char text[KV_CFG_ENUM_BUFFER];
  int kind = -1;
  std::vector<std::string> keys;
  while (kvCFGGetNext(KV_CFG_SHARED, kCatalogKey, name, text, &kind) == 0)
    if (kind == KV_CFG_KIND_KEY) keys.push_back(name);
  for (const std::string& k : keys) {
    ErrOut("\n%s", k.c_str());
    const std::string key = std::string(kCatalogKey) + "\\" + k;
    char clsid[256] = {};
    uint32_t len = sizeof clsid;
    if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), "clsid", clsid, &len, 0) != 0) continue;
    if (!AsioFindDriverClass(clsid)) continue;
    char desc[128] = {};
    len = sizeof desc;
    if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), "description", desc, &len, 0) != 0 || !desc[0])
      snprintf(desc, sizeof desc, "%s", k.c_str());
    m_entries.push_back({(int32_t)m_entries.size(), clsid, desc, nullptr});
  }
}

AsioDriverCatalog::~AsioDriverCatalog()
{
  for (AsioDriverEntry& e : m_entries) {
    delete e.driver;
    e.driver = nullptr;
  }
}

int32_t AsioDriverCatalog::Open(int32_t index)
{
  if (index < 0 || index >= (int32_t)m_entries.size()) return -5003;
  AsioDriverEntry& e = m_entries[(size_t)index];
  if (e.driver) return -5002;
  AsioDriverFactory f = AsioFindDriverClass(e.clsid.c_str());
  e.driver = f ? f() : nullptr;
  if (!e.driver) return -1;
  m_current = index;
  return 0;
}

void AsioDriverCatalog::Close(int32_t index)
{
  if (index < 0 || index >= (int32_t)m_entries.size()) return;
  delete m_entries[(size_t)index].driver;
  m_entries[(size_t)index].driver = nullptr;
}

void AsioDriverCatalog::CloseCurrent()
{
  Close(m_current);
  m_current = -1;
}

IASIO* AsioDriverCatalog::Current() const
{
  return m_current >= 0 && m_current < (int32_t)m_entries.size() ? m_entries[(size_t)m_current].driver : nullptr;
}

bool AsioDriverCatalog::Load(const std::string& name)
{
  const int32_t n = (int32_t)m_entries.size();
  int32_t start = (m_current < 0 || m_current + 1 >= n) ? 0 : m_current + 1;
  int32_t fallback = -1;
  for (int32_t i = start; i < n; ++i) {
    const AsioDriverEntry& e = m_entries[(size_t)i];
    if (!name.empty() && e.name != name) continue;
    if (hasAny(e.name, {"Adobe", "BlueFish444", "Multimedia", "Digid6esign", "Digidesign", "Cineform"})) continue;
    if (e.name.find("DirectX") != std::string::npos) {
      if (fallback < 0) fallback = i;
      continue;
    }
    const std::string previous = Current() ? m_entries[(size_t)m_current].name : "";
    CloseCurrent();
    if (Open(i) == 0) return true;
    m_current = -1;
    if (!previous.empty()) Load(previous);
    return false;
  }
  if (fallback < 0) return false;
  CloseCurrent();
  return Open(fallback) == 0;
}

// ---------------------------------------------------------------------------

std::atomic<CAudioASIO*> CAudioASIO::s_board{nullptr};

CAudioASIO::CAudioASIO() : CDevio(0)
{
  m_boardKind = DEVIO_KIND_ASIO;
  m_syncPriority = 2;
  m_inUse = new d_List();
  d_ListInit(m_inUse);
}

CAudioASIO::~CAudioASIO()
{
  Close();
  if (m_inUse) {
    m_clearQ(m_inUse);
    d_ListClose(m_inUse);
    delete m_inUse;
    m_inUse = nullptr;
  }
}

int32_t CAudioASIO::FindAsioDriver()
{
  for (int round = 0; round < kMaxSearchRounds; ++round) {
    if (g_loaded && g_catalog) {
      g_catalog->CloseCurrent();
      g_loaded = false;
    }
    if (!g_catalog) g_catalog = new AsioDriverCatalog();
    if (!g_catalog->Load("")) {
      delete g_catalog;
      g_catalog = new AsioDriverCatalog();
      if (!g_catalog->Load("")) return -1;
    }
    IASIO* d = g_catalog->Current();
    m_driverVersion = 0;
    snprintf(m_driverName, sizeof m_driverName, "%s", "No ASIO Driver");
    if (!d->init(nullptr)) {
      d->getErrorMessage(m_driverError);
      ErrOut("ASIO driver failed to start: %s\n", m_driverError);
      g_catalog->CloseCurrent();
      return -1;
    }
    snprintf(m_driverError, sizeof m_driverError, "%s", "No ASIO Driver Error");
    d->getDriverName(m_driverName);
    m_driverVersion = d->getDriverVersion();
    g_loaded = true;
    ErrOut("\nasioVersion:   %d\ndriverVersion: %d\nName:          %s\nErrorMessage:  %s\n", 2, m_driverVersion,
           m_driverName, m_driverError);
    d->getChannels(&m_inputs, &m_outputs);
    ErrOut("InputChan:     %ld\nOutputChan:    %ld\n", (long)m_inputs, (long)m_outputs);
    if (m_inputs > 0 || m_outputs > 0) return 0;
  }
  return -1;
}

int32_t CAudioASIO::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void*)
{
  m_openArg = channelMask;
  m_openValue = value;
  m_openFlags = flags;
  if (s_board.load()) return -10;
  if (FindAsioDriver() != 0 || (m_inputs == 0 && m_outputs == 0)) {
    ErrOut("No compatibble ASIO driver found ");
    return -1;
  }
  IASIO* d = g_catalog->Current();
  const uint32_t total = (uint32_t)__builtin_popcount(channelMask);
  const uint32_t most = (uint32_t)(m_inputs > m_outputs ? m_inputs : m_outputs);
  const uint32_t n = total < most ? total : most;
  const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  m_audioChannels = m_maxAudioPairs = mask;
  int32_t outs = 2, extra = 0;
  auto cap = [this](int32_t k) { return m_outputs < k ? m_outputs : k; };
  if (mask <= 3) {
    outs = cap(2);
    m_outBuffers = 2;
  } else if (mask == 15) {
    outs = cap(4);
    extra = 1;
  } else if (mask == 255) {
    outs = cap(8);
    extra = 3;
  } else if (mask == 65535) {
    outs = cap(16);
    extra = 7;
  } else if (mask == 0xFFFFFFFFu) {
    outs = m_outputs;
    extra = 15;
    m_audioChannels = 65535;
  } else {
    outs = cap(6);
    extra = 2;
    m_audioChannels = 63;
  }
  m_openAudio = m_activeAudio = m_audioChannels;
  if (mask > 3) m_outBuffers = outs;
  // The buffer list holds the two inputs as well.
  if (m_outBuffers > ASIO_MAX_BUFFERS - 2) m_outBuffers = ASIO_MAX_BUFFERS - 2;
  for (int32_t q = 1; q <= extra && q < DEVIO_AUDIO_PAIRS; ++q)
    if (!m_audioPlayQ[q]) {
      m_audioPlayQ[q] = new d_List();
      d_ListInit(m_audioPlayQ[q]);
    }
  // Only inputs the driver has are asked for.
  m_inBuffers = m_inputs < 2 ? m_inputs : 2;

  d->getLatencies(&m_inputLatency, &m_outputLatency);
  ErrOut("InputLatency:  %ld\nOutputLatency: %ld\n", (long)m_inputLatency, (long)m_outputLatency);
  d->getBufferSize(&m_bufMin, &m_bufMax, &m_bufPreferred, &m_bufGranularity);
  ErrOut("BufMin:        %ld\nBufMax:        %ld\nBufPreferred:  %ld\nBufGranularity:%ld\n", (long)m_bufMin,
         (long)m_bufMax, (long)m_bufPreferred, (long)m_bufGranularity);
  m_bufferSize = m_bufPreferred;
  ErrOut("FinalSize:     %ld\n", (long)m_bufferSize);

  m_hasSurround = 0;
  if (m_outputs > 0) {
    ErrOut("\nOutputChannels\n");
    for (int32_t i = 0; i < m_outputs; ++i) {
      ASIOChannelInfo ci{};
      ci.channel = i;
      ci.isInput = 0;
      if (d->getChannelInfo(&ci) != ASE_OK) continue;
      ErrOut("%02ld: %s,Grp=%ld,Type=%ld,Active=%ld\n", (long)i, ci.name, (long)ci.channelGroup, (long)ci.type,
             (long)ci.isActive);
      if (strstr(ci.name, "Rear") || strstr(ci.name, "Center") || strstr(ci.name, "LFE")) m_hasSurround = 1;
    }
  }
  const int32_t shift = (m_outBuffers > 2 && m_hasSurround) ? 2 : 0;
  for (int32_t k = 0; k < m_outBuffers; ++k) {
    ASIOBufferInfo& b = m_bufferInfos[k];
    b.isInput = 0;
    b.channelNum = k + shift < m_outputs ? k + shift : k;
    ASIOChannelInfo& ci = m_channelInfos[k];
    ci.channel = b.channelNum;
    ci.isInput = 0;
    if (d->getChannelInfo(&ci) != ASE_OK) {
      ci.type = -1;
      snprintf(ci.name, sizeof ci.name, "%s", "None");
    }
  }
  int32_t line = -1;
  if (m_inputs > 0) {
    ErrOut("\nInputChannels\n");
    for (int32_t i = 0; i < m_inputs; ++i) {
      ASIOChannelInfo ci{};
      ci.channel = i;
      ci.isInput = 1;
      if (d->getChannelInfo(&ci) != ASE_OK) continue;
      ErrOut("%02ld: %s,Grp=%ld,Type=%ld,Active=%ld\n", (long)i, ci.name, (long)ci.channelGroup, (long)ci.type,
             (long)ci.isActive);
      if (line < 0 && strncasecmp(ci.name, "line", 4) == 0 && i + 1 < m_inputs) line = i;
    }
  }
  for (int32_t k = 0; k < m_inBuffers; ++k) {
    ASIOBufferInfo& b = m_bufferInfos[m_outBuffers + k];
    b.isInput = 1;
    b.channelNum = (line >= 0 ? line : 0) + k;
    ASIOChannelInfo& ci = m_channelInfos[m_outBuffers + k];
    ci.channel = b.channelNum;
    ci.isInput = 1;
    d->getChannelInfo(&ci);
  }

  XJQWAVEFORMAT& w = m_aud.wfx;
  w.formatTag = 1;
  w.bitsPerSample = 16;
  w.channels = (uint16_t)(outs > 0 ? outs : 2);
  w.samplesPerSec = m_audioRateSetting ? m_audioRateSetting : 48000;
  w.blockAlign = (uint16_t)(w.channels * 2);
  w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  m_aud.sampleSize = m_aud.scale = w.blockAlign;
  m_aud.rate = w.avgBytesPerSec;
  m_aud.suggestedBufferSize = w.avgBytesPerSec / 2;
  if (d->setSampleRate(w.samplesPerSec) != ASE_OK) d->getSampleRate(&m_sampleRate);
  d->getSampleRate(&m_sampleRate);
  w.samplesPerSec = (uint32_t)m_sampleRate;
  w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  m_aud.rate = w.avgBytesPerSec;
  m_fifo.SetSampleRate(w.samplesPerSec);

  s_board = this;
  if (SetupBuffers() != 0) return -25;
  if (d->start() != ASE_OK) {
    ErrOut("ASIO:FinalSampleRate=%ld ", (long)m_sampleRate);
    return -1;
  }
  d->getSampleRate(&m_sampleRate);
  ErrOut("ASIO:FinalSampleRate=%ld ", (long)m_sampleRate);
  vsyncSetTimer(4096);
  m_lastCallbackMs = vsyncGetCurMs();
  m_threadActive = 1;
  if (!m_noWorker) {
    m_workerDone = 0;
    m_worker = std::thread([this] {
      pthread_setname_np(pthread_self(), "Devio::ASIO");
      while (m_threadActive) {
        MeterPass();
        kvOSSleep(20);
      }
      m_threadActive = 0;
      m_workerDone = 1;
    });
  }
  return 0;
}

int32_t CAudioASIO::SetupBuffers()
{
  IASIO* d = g_catalog ? g_catalog->Current() : nullptr;
  if (!d || d->createBuffers(m_bufferInfos, m_inBuffers + m_outBuffers, m_bufferSize, &kCallbacks) != ASE_OK) {
    for (ASIOBufferInfo& b : m_bufferInfos) b.buffers[0] = b.buffers[1] = nullptr;
    Close();
    return -25;
  }
  if (!m_silence) {
    m_silence = static_cast<uint8_t*>(KVAlloc((size_t)m_bufferSize * 8 + 8));
    if (m_silence) memset(m_silence, 0, (size_t)m_bufferSize * 8 + 8);
  }
  m_postOutput = d->outputReady() == ASE_OK;
  return 0;
}

int32_t CAudioASIO::ReopenAsio()
{
  int32_t r = FindAsioDriver();
  if (r != 0) return r;
  if (m_inputs == 0 && m_outputs == 0) {
    ErrOut("No compatibble ASIO driver found ");
    return -1;
  }
  IASIO* d = g_catalog->Current();
  m_sampleRate = m_audioRateSetting ? m_audioRateSetting : 48000;
  if (d->setSampleRate(m_sampleRate) != ASE_OK) d->getSampleRate(&m_sampleRate);
  s_board = this;
  m_aud.wfx.samplesPerSec = (uint32_t)m_sampleRate;
  if (SetupBuffers() != 0) return -25;
  ASIOError started = d->start();
  d->getSampleRate(&m_sampleRate);
  ErrOut("ASIO:FinalSampleRate=%ld ", (long)m_sampleRate);
  XJQWAVEFORMAT& w = m_aud.wfx;
  w.blockAlign = (uint16_t)(w.channels * ((w.bitsPerSample + 7u) / 8u));
  w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  m_aud.sampleSize = m_aud.scale = w.blockAlign;
  m_aud.rate = w.avgBytesPerSec;
  m_aud.suggestedBufferSize = w.avgBytesPerSec / 2;
  return started == ASE_OK ? 0 : -1;
}

void CAudioASIO::CloseAsio()
{
  IASIO* d = g_catalog ? g_catalog->Current() : nullptr;
  m_lastError = d ? d->stop() : -1000;
  kvOSSleep(100);
  m_lastError = d ? d->disposeBuffers() : -1000;
  if (g_loaded && g_catalog) {
    g_catalog->CloseCurrent();
    g_loaded = false;
  }
}

void CAudioASIO::StopWorker()
{
  if (!m_worker.joinable()) return;
  m_threadActive = 0;
  uint32_t polls = 0;
  while (!m_workerDone && polls < kThreadPolls) {
    kvOSSleep(5);
    ++polls;
  }
  // The worker's waits are bounded: it is joined even after the caution, as
  // leaving it running would let it use a board being deleted.
  if (!m_workerDone) caution("Unable to close thread, terminating (DevIO::ASIO)");
  m_worker.join();
}

int32_t CAudioASIO::Close()
{
  if (s_board.load() == this) {
    CloseAsio();
    delete g_catalog;
    g_catalog = nullptr;
    s_board = nullptr;
  }
  StopWorker();
  // Played frames still waiting for the meter are freed here.
  std::lock_guard<std::mutex> fill(m_fillLock);
  if (m_inUse) m_clearQ(m_inUse);
  for (DFRAME*& f : m_playFrames) freeFrame(f);
  KVFree(m_silence);
  m_silence = nullptr;
  m_scope = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Callbacks.

int32_t CAudioASIO::Message(int32_t selector, int32_t value)
{
  switch (selector) {
  case 1:
    return (value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 8 || value == 10) ? 1 : 0;
  case 2: return 2;
  case 3: m_resetRequest = 1; return 1;
  case 5: return 1;
  case 6: m_latencyChanged = 1; return 1;
  case 7: return 1;
  default: return 0;
  }
}

void CAudioASIO::HandToInUse(DFRAME* f, int32_t pair)
{
  if (!f) return;
  devioSetFrameWord(f, kPairWordOffset, pair);
  d_ListAddHead(m_inUse, f);
}

bool CAudioASIO::TakeNextFrames()
{
  DFRAME* f0 = m_audioPlayQ[0] ? static_cast<DFRAME*>(d_ListRemoveTail(m_audioPlayQ[0])) : nullptr;
  if (!f0) return false;
  m_playFrames[0] = f0;
  m_pairIndex[0] = 0;
  if (m_curStatus) memcpy(m_curStatus, &f0->frameNumber, offsetof(AvFrameStatus, captionFlags));
  for (int q = 1; q < 8 && q < DEVIO_AUDIO_PAIRS; ++q) {
    d_List* list = m_audioPlayQ[q];
    if (!list) continue;
    HandToInUse(m_playFrames[q], q);
    m_playFrames[q] = nullptr;
    m_pairIndex[q] = 0;
    while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(list))) {
      if (f->frameNumber < f0->frameNumber) {
        HandToInUse(f, q);
        continue;
      }
      if (f->frameNumber > f0->frameNumber) d_ListAddTail(list, f);
      else m_playFrames[q] = f;
      break;
    }
  }
  return true;
}

int32_t CAudioASIO::CopyFromFrames(int32_t g, int32_t e, int32_t index)
{
  const int32_t type = m_channelInfos[0].type;
  if (type != ASIOSTInt16LSB && type != ASIOSTInt24LSB && type != ASIOSTInt32LSB) return g;
  const int32_t pairs = m_outBuffers / 2;
  DFRAME* f0 = m_playFrames[0];
  if (!f0 || !f0->data) return g;
  if (m_pairIndex[0] >= f0->length) m_pairIndex[0] = 0;
  const int32_t n = e - g;
  const int32_t k0 = (int32_t)((f0->length - m_pairIndex[0]) / 4) < n ? (int32_t)((f0->length - m_pairIndex[0]) / 4) : n;
  uint32_t largest = 0;
  for (int32_t p = 0; p < pairs && p < 16; ++p) {
    DFRAME* f = m_playFrames[p];
    uint32_t& idx = m_pairIndex[p];
    if (f && idx >= f->length) idx = 0;
    const uint8_t* src = (f && f->data) ? f->data + idx : m_silence;
    int32_t avail = (f && f->data) ? (int32_t)((f->length - idx) / 4) : m_bufferSize;
    const int32_t k = avail < k0 ? avail : k0;
    void* bl = m_bufferInfos[2 * p].buffers[index];
    void* br = m_bufferInfos[2 * p + 1].buffers[index];
    if (!bl || !br || !src) continue;
    for (int32_t i = 0; i < k; ++i) {
      int16_t l, r;
      memcpy(&l, src + (size_t)i * 4, 2);
      memcpy(&r, src + (size_t)i * 4 + 2, 2);
      const int32_t at = g + i;
      if (type == ASIOSTInt16LSB) {
        static_cast<int16_t*>(bl)[at] = l;
        static_cast<int16_t*>(br)[at] = r;
      } else if (type == ASIOSTInt24LSB) {
        uint8_t* a = static_cast<uint8_t*>(bl) + (size_t)at * 3;
        uint8_t* b = static_cast<uint8_t*>(br) + (size_t)at * 3;
        a[0] = 0;
        memcpy(a + 1, &l, 2);
        b[0] = 0;
        memcpy(b + 1, &r, 2);
      } else {
        static_cast<int32_t*>(bl)[at] = (int32_t)((uint32_t)(uint16_t)l << 16);
        static_cast<int32_t*>(br)[at] = (int32_t)((uint32_t)(uint16_t)r << 16);
      }
    }
    // A pair whose frame ends sooner gets silence for the rest of the span.
    if (k < k0) {
        for (int32_t i = k; i < k0; ++i) {
          const int32_t at = g + i;
          if (type == ASIOSTInt16LSB) {
            static_cast<int16_t*>(bl)[at] = 0;
            static_cast<int16_t*>(br)[at] = 0;
          } else if (type == ASIOSTInt24LSB) {
            memset(static_cast<uint8_t*>(bl) + (size_t)at * 3, 0, 3);
            memset(static_cast<uint8_t*>(br) + (size_t)at * 3, 0, 3);
          } else {
            static_cast<int32_t*>(bl)[at] = 0;
            static_cast<int32_t*>(br)[at] = 0;
          }
        }
      }
    if (f && f->data) {
      idx += (uint32_t)k * 4;
      if (idx >= f->length) {
        HandToInUse(f, p);
        m_playFrames[p] = nullptr;
        idx = 0;
      }
    }
    if (idx > largest) largest = idx;
  }
  m_playIndex = largest;
  return g + k0;
}

void CAudioASIO::SilenceFill(int32_t b, int32_t c, int32_t index)
{
  if (c <= b) return;
  for (int32_t k = 0; k < m_outBuffers; ++k) {
    const int32_t type = m_channelInfos[k].type;
    if (type < 0 || type > 27) continue;
    uint32_t bytes = 4;
    if (type == 0 || type == 16) bytes = 2;
    else if (type == 1 || type == 17) bytes = 3;
    else if (type == 4 || type == 20) bytes = 8;
    else if ((type >= 5 && type <= 7) || (type >= 12 && type <= 15) || (type >= 21 && type <= 23)) bytes = 0;
    void* buf = m_bufferInfos[k].buffers[index];
    if (buf && bytes) memset(static_cast<uint8_t*>(buf) + (size_t)b * bytes, 0, (size_t)(c - b) * bytes);
  }
}

ASIOTime* CAudioASIO::BufferSwitchTimeInfo(ASIOTime* t, int32_t index)
{
  m_lastCallbackMs = vsyncGetCurMs();
  if (t) m_timeInfo = *t;
  m_systemTimeNs = (t && (t->flags & kSystemTimeValid)) ? (double)t->systemTime : 0;
  m_systemTimeMs = (int64_t)(m_systemTimeNs * 1e-6);
  m_samplePosition = (t && (t->flags & kSamplePositionValid)) ? (double)t->samplePosition : 0;
  m_timeCodeSamples = t ? (double)t->timeCodeSamples : 0;
  const int32_t e = m_bufPreferred;
  int32_t g = 0;
  std::unique_lock<std::mutex> fill(m_fillLock, std::try_to_lock);
  if (!fill.owns_lock()) {
    // The queues are being emptied: this buffer is silence.
    SilenceFill(0, e, index);
    return t;
  }
  const uint32_t rate = m_aud.wfx.samplesPerSec ? m_aud.wfx.samplesPerSec : 48000;
  // The callback's time is on the system clock; the start delay on the board's.
  const uint32_t nowMs = vsyncGetCurMs();
  if (m_playUntilMs && vsyncMsDiff(m_playUntilMs, nowMs) > 0) {
    for (int p = 0; p < 4; ++p) {
      HandToInUse(m_playFrames[p], p);
      m_playFrames[p] = nullptr;
    }
    m_playIndex = 0;
    for (uint32_t& i : m_pairIndex) i = 0;
    // Silence for the time left, counted at the board's own rate.
    const int64_t left = (int64_t)vsyncMsDiff(m_playUntilMs, nowMs) * rate / 1000;
    g = (int32_t)(left < e ? left : e);
    SilenceFill(0, g, index);
  }
  try {
    if (m_playFrames[0]) g = CopyFromFrames(g, e, index);
    const bool play = m_state.command == 2 && (!(m_state.flags & 0x10u) || m_state.speed == kNormalSpeed);
    if (play) {
      while (g < e && m_audioPlayQ[0] && d_ListCount(m_audioPlayQ[0]) > 0) {
        m_playUntilMs = 0;
        if (!TakeNextFrames()) break;
        DFRAME* f0 = m_playFrames[0];
        const uint32_t align = m_aud.wfx.blockAlign ? m_aud.wfx.blockAlign : 4;
        const uint32_t heard =
            (uint32_t)((int64_t)(g + m_outputLatency) * 1000 / (int64_t)rate) + nowMs;
        m_fifo.Push(f0, f0->length / align, heard ? heard : 1);
        const int32_t before = g;
        g = CopyFromFrames(g, e, index);
        if (g == before && !m_playFrames[0]) continue;
        if (g == before) break; // a sample type the board does not fill
      }
    } else {
      for (int q = 0; q < m_outBuffers / 2 && q < DEVIO_AUDIO_PAIRS; ++q) {
        d_List* list = m_audioPlayQ[q];
        if (list) HandToInUse(static_cast<DFRAME*>(d_ListRemoveTail(list)), q);
      }
    }
  } catch (...) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR: Exception CAudioASIO::m_bufferSwitchTimeInfo\n%s(%d) ", __FILE__, __LINE__);
    for (DFRAME*& f : m_playFrames) f = nullptr;
  }
  SilenceFill(g, e, index);
  IASIO* d = g_catalog ? g_catalog->Current() : nullptr;
  if (m_postOutput && d) d->outputReady();
  return t;
}

uint32_t CAudioASIO::MeterPass()
{
  // The loudness groups read consecutive channels across the source's
  // pairs: each frame's played pairs are measured as one block.
  int pairs = 0;
  for (int q = 0; q < 8 && q < DEVIO_AUDIO_PAIRS; ++q)
    if (m_audioPlayQ[q]) pairs = q + 1;
  uint32_t n = 0;
  for (; n < 8; ++n) {
    DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(m_inUse));
    if (!f) break;
    int32_t pair = devioFrameWord(f, kPairWordOffset);
    if (pair < 0 || pair >= DEVIO_LOUD_GROUPS) pair = 0;
    if (f->data) {
      PcAudioPeakRms(f->data, f->length, m_aud.wfx.bitsPerSample, &m_pairLevelA[pair], &m_pairLevelB[pair]);
      m_pairMeasure.Gather(this, f, pair, pairs);
    }
    freeFrame(f);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Interface operations.

int32_t CAudioASIO::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  const DFRAME* e = nullptr;
  const uint32_t t = m_fifo.FindHeard(vsyncGetCurMs(), &e);
  if (!e || t == 0) {
    m_lastFrameMs = 0;
    return -1;
  }
  m_lastFrameMs = t;
  if (m_curStatus) {
    memcpy(m_curStatus, &e->frameNumber, 20);
    m_curStatus->ancillaryLength = 0;
  }
  if (msOut) *msOut = t;
  return fields ? e->frameNumber * 2 : e->frameNumber;
}

int32_t CAudioASIO::ClearRecQ()
{
  std::lock_guard<std::mutex> fill(m_fillLock);
  CDevio::ClearRecQ();
  for (DFRAME*& f : m_recFrames) freeFrame(f);
  m_recIndex = 0;
  m_fifo.Clear();
  return 0;
}

int32_t CAudioASIO::ClearPlayQ()
{
  std::lock_guard<std::mutex> fill(m_fillLock);
  CDevio::ClearPlayQ();
  for (DFRAME*& f : m_playFrames) freeFrame(f);
  m_playIndex = 0;
  for (uint32_t& i : m_pairIndex) i = 0;
  m_fifo.Clear();
  return 0;
}

int32_t CAudioASIO::SetWaveVector(CWaveVector* scope)
{
  m_scope = scope;
  if (scope) PcAudioSetScopePairs(this);
  return 0;
}

int32_t CAudioASIO::GetAudioInfo(XJQAUDIO* aud)
{
  if (!aud) return -1;
  memcpy(aud, &m_aud, sizeof(XJQAUDIO));
  XJQWAVEFORMAT& w = aud->wfx;
  w.formatTag = 1;
  w.channels = 2;
  w.blockAlign = (uint16_t)(2 * ((w.bitsPerSample + 7u) / 8u));
  w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
  aud->sampleSize = aud->scale = w.blockAlign;
  aud->rate = w.avgBytesPerSec;
  aud->suggestedBufferSize = ((w.bitsPerSample + 7u) / 8u) * w.samplesPerSec;
  snprintf(aud->name, sizeof aud->name, "%s", "ASIO-Audio");
  return 0;
}

int32_t CAudioASIO::SetAudioInfo(const XJQAUDIO*) { return 0; }

int32_t CAudioASIO::SetInfo(const XJQVIDEO* vid)
{
  if (vid) memcpy(&m_vid, vid, sizeof(XJQVIDEO));
  return 0;
}

int32_t CAudioASIO::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  kvOSEnterCriticalSection(&m_lock);
  struct Unlock {
    KV_CRITICAL_SECTION* cs;
    ~Unlock() { kvOSLeaveCriticalSection(cs); }
  } unlock{&m_lock};
  if (m_latencyChanged == 1) {
    IASIO* d = g_catalog ? g_catalog->Current() : nullptr;
    if (d) d->getLatencies(&m_inputLatency, &m_outputLatency);
    else m_inputLatency = m_outputLatency = 0;
    m_latencyChanged = 0;
  }
  if (s_board.load() == this && vsyncMsElapsed(vsyncGetCurMs(), m_lastCallbackMs) > 500) m_resetRequest = 1;
  if (m_resetRequest == 1 && s_board.load() == this) {
    CloseAsio();
    if (ReopenAsio() == 0) m_resetRequest = 0;
  }
  const int32_t c = cmd->command;
  if ((c >= 0 && c <= 4) || c == 18 || c == 19) {
    int32_t r = CDevio::SetMode(cmd);
    const int32_t after = cmd->command;
    if (after >= 5 && after <= 10) return -1;
    if (after == 11) return cmd->value;
    if ((after >= 12 && after <= 17) || after > 19) return r;
    if (c <= 4 && m_curStatus) {
      if (cmd->flags & 0x40u) m_curStatus->frameNumber = cmd->value;
      else if (cmd->flags & 0x100u) m_curStatus->frameNumber = cmd->start;
    }
    const uint32_t now = vsyncGetCurMs();
    switch (c) {
    case 0:
    case 3:
    case 4:
      if (c != 0) ClearPlayQ();
      if (m_state.command == 3) break;
      if (c == 0 && m_state.command != 0) {
        ClearRecQ();
        m_state.command = 19;
      }
      ClearPlayQ();
      break;
    case 1:
      m_playUntilMs = 0;
      ClearPlayQ();
      ClearRecQ();
      break;
    case 2: {
      if (cmd->speed != m_state.speed) {
        const double delay = (double)m_playDelayScale * m_playDelay * m_framePeriodMs;
        m_playUntilMs = now + (uint32_t)(delay > 0 ? delay : 0);
        if ((cmd->flags & 0x10002u) == 0x10002u && cmd->speed == kNormalSpeed) {
          const uint32_t t = (uint32_t)cmd->item;
          if (cmd->flags & 0x4u) {
            m_playUntilMs = t;
            ErrOut("Time Play For (%d) Last(%d)[%d]", (int)m_playUntilMs, (int)now, (int)(t - now));
          } else {
            m_playUntilMs = (uint32_t)delay + t;
            ErrOut("Cmd Time Play For (%d) Last(%d)[%d]", (int)m_playUntilMs, (int)now, (int)(t + (uint32_t)delay - now));
          }
        } else if (cmd->speed == kNormalSpeed) {
          ErrOut("Set Time Play For (%d) Last(%d)[%d]", (int)m_playUntilMs, (int)now, (int)(m_playUntilMs.load() - now));
        }
      }
      if (m_state.command != 2) ClearRecQ();
      if ((cmd->speed > 0) != (m_state.speed > 0)) ClearPlayQ();
      break;
    }
    default:
      m_playUntilMs = 0;
      m_state.command = 19;
      ClearPlayQ();
      ClearRecQ();
      break;
    }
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

// ---------------------------------------------------------------------------

namespace {
CDevio* makeAsio(uint32_t) { return new CAudioASIO(); }
__attribute__((constructor)) void registerAsio() { DevioRegisterBoardKind(DEVIO_SLOT_ASIO, makeAsio, nullptr); }
} // namespace
