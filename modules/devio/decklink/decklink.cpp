// The DeckLink board: the card of the process device list, Open and Close,
// and the board's own mode items.
#include "decklink.h"
#include "deviocodec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devio.h"
#include "ffcalls.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"
#include "vclock.h"
#include "xjqutil.h"

using namespace decklink;

// Every board shares this list, and it owns one reference to each card in it. Open fills it and
// claims one entry through inUse; Close clears that mark and drops all the references once no
// entry is claimed.
DeckLinkDeviceList g_deckLinkDevices;

namespace {

constexpr const char* kUnit = "modules/devio/decklink/decklink";

void status(const char* t) { ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DevIODeckLink): %s\n", t); }

CDevio* makeDeckLink(uint32_t flags) { return new CBMDeckLink(flags); }
struct Registrar {
  // The constructor runs during static initialisation, so the factory is registered for its slot
  // without an explicit call from elsewhere.
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_DECKLINK, makeDeckLink, nullptr); }
} g_registrar;

// Clears the pointer after letting its reference go, so a second call on the same member does
// nothing. Close relies on this after a failed Open has already released the interfaces.
template <class T> void release(T*& p)
{
  if (p) p->Release();
  p = nullptr;
}

// Raster flags by picture size.
uint32_t rasterFlag(long w, long h, double fps)
{
  static constexpr struct {
    long w, h;
    uint32_t flag;
  } kRasters[] = {{720, 486, 0x1},     {720, 576, 0x2},     {1920, 1080, 0x40},  {1280, 720, 0x10},  {2048, 1556, 0x200},
                  {3840, 2160, 0x1000}, {4096, 2160, 0x2000}, {7680, 4320, 0x4000}, {8192, 4320, 0x8000}, {2048, 1080, 0x400}};
  // 1920x1080 gets a second bit above 30 frames a second: 60000/1001 gives 0x20000040, while 25
  // gives 0x40. A size outside the table gives 0, which adds nothing to the mask Open collects.
  for (const auto& r : kRasters)
    if (r.w == w && r.h == h) return r.flag | (r.flag == 0x40 && fps > 30 ? 0x20000000u : 0);
  return 0;
}

} // namespace

decklink::HRESULT CVideoInput::QueryInterface(REFIID iid, void** out)
{
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDeckLinkInputCallback) {
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    *out = static_cast<IDeckLinkInputCallback*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

uint32_t CVideoInput::Release()
{
  // The count is kept in a local because the member must not be read after delete. It starts at 1
  // for the board, which gives that reference up in Close.
  const uint32_t n = --m_refs;
  if (n == 0) delete this;
  return n;
}

CBMDeckLink::CBMDeckLink(uint32_t openFlags) : CDevio(openFlags), CAVFrameQueue(32)
{
  m_boardKind = DEVIO_KIND_DECKLINK;
  m_lastCommandMs = m_playStartTarget = vsyncGetCurMs();
  // Samples are 16 or 32 bits wide: any default other than 16, such as 24, selects 32.
  m_audioSampleType = g_devioSettings.defaultAudioBits == 16 ? 16 : 32;
  RebuildChannelMaps();
  memcpy(&m_capture, &m_vid, sizeof m_capture);
  // Only pairs whose queue pointer is still null get a list here; one that already exists is kept.
  for (int p = 0; p < DEVIO_AUDIO_PAIRS; ++p)
    for (d_List** l : {&m_audioRecQ[p], &m_audioPlayQ[p]})
      if (!*l) {
        *l = new d_List();
        d_ListInit(*l);
      }
}

CBMDeckLink::~CBMDeckLink()
{
  // Must run before the members go, since destroying a std::thread that is still joinable ends the
  // process. After an earlier Close it finds null pointers and no thread, so repeating it does no
  // harm.
  Close();
  // The card's callbacks are gone: no scaler is in use any more.
}

// Passes r through unchanged, so a call can be wrapped without altering its flow. A failure also
// probes the card, which is how a removed card gets noticed during ordinary calls.
decklink::HRESULT CBMDeckLink::Check(decklink::HRESULT r, const char* unit, int line)
{
  if (Failed(r)) {
    ErrOut("\n%s(%d) : BMERR - %d 0x%08X ", unit, line, (int)r, (unsigned)r);
    CardPresent();
  }
  return r;
}

void CBMDeckLink::RebuildChannelMaps()
{
  for (int i = 0; i < 32; ++i) {
    // XOR with 1 swaps the two channels of a pair: 0 and 1, 2 and 3, up to 30 and 31. With
    // inversion on, m_recordMap[0] takes m_audioMapIn[1]. The maps are copies, so they must be
    // rebuilt after m_invertPairs changes.
    const int j = m_invertPairs ? (i ^ 1) : i;
    m_recordMap[i] = m_audioMapIn[j];
    m_playMap[i] = m_audioMapOut[j];
  }
}

int32_t CBMDeckLink::SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t)
{
  const int32_t f = Frame(nullptr, msOut, 1);
  // Any nonzero fields value asks for a field count, two to a frame: frame 100 is returned as 200.
  return fields ? f * 2 : f;
}

int32_t CBMDeckLink::SetInfo(const XJQVIDEO* vid)
{
  (void)vid;
  return -1;
}

decklink::HRESULT CBMDeckLink::IsVideoModeSupported(uint32_t connection, uint32_t displayMode, uint32_t pixelFormat,
                                                    uint32_t modeFlags, int32_t* supported)
{
  bool ok = false;
  uint32_t actual = 0;
  decklink::HRESULT r = S_OK;
  if (m_input) {
    r = m_input->DoesSupportVideoMode(connection, displayMode, pixelFormat, bmdNoVideoInputConversion, modeFlags, &actual, &ok);
  } else if (m_output) {
    r = m_output->DoesSupportVideoMode(connection, m_displayMode, bmdFormat8BitYUV, bmdNoVideoInputConversion, 0, &actual, &ok);
  } else {
    // With neither interface open, *supported is left unwritten, so the caller has to initialise
    // it.
    return 0;
  }
  // A failed query counts as unsupported, whatever ok holds.
  if (supported) *supported = !Failed(r) && ok;
  return r;
}

int32_t CBMDeckLink::Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void*)
{
  // The low byte is the lowest list index this board may take, not an exact card: with 2, a busy
  // entry 2 leads to the next free one.
  const uint32_t number = flags & 0xFF;
  if (number > 8) return -1;
  m_openFlags = flags;
  m_transportMode = 0;

  // The card list, built while its first entry is free.
  DeckLinkDeviceList& list = g_deckLinkDevices;
  if (!list.inUse[0] && !g_devioSettings.disableDecklink) {
    for (int j = 0; j < kDeckLinkDevices; ++j) {
      if (list.inUse[j]) continue;
      // Free entries still hold references from an earlier listing; these go before the slots are
      // overwritten below.
      release(list.device[j]);
    }
    IDeckLinkIterator* it = nullptr;
    if (!Failed(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, 0x17, IID_IDeckLinkIterator, (void**)&it)) && it) {
      // Entry j is the j-th card of the iteration: a card a board holds
      // keeps its entry (the new reference to it is let go), so no card is
      // listed twice.
      for (int j = 0; j < kDeckLinkDevices; ++j) {
        IDeckLink* d = nullptr;
        // The iteration ends here when the cards run out; the remaining free entries stay null and
        // are passed over by the search.
        if (it->Next(&d) != S_OK || !d) break;
        if (list.inUse[j]) {
          d->Release();
          continue;
        }
        list.device[j] = d;
      }
      it->Release();
    }
  }
  // The first free card at or past the board number and "SkipBoards".
  for (uint32_t j = 0; j < (uint32_t)kDeckLinkDevices; ++j)
    if (list.device[j] && !list.inUse[j] && j >= g_devioSettings.skipBoards && j >= number) {
      ErrOut("Returning blackmagic board %d for use", (int)j);
      list.inUse[j] = 1;
      m_cardIndex = (int)j;
      // Borrowed from the list without a reference of its own, which is why Close sets m_card to
      // null instead of releasing it.
      m_card = list.device[j];
      break;
    }

  CDevio::Open(videoMask, audioMask, flags, nullptr);
  // The board's formats (a missing value leaves the process default).
  m_signalFormat = g_devioSettings.defaultSignalFormat;
  ReadDwordKeep(m_cfgKey, "SignalFormat", &m_signalFormat);
  ReadDwordKeep(m_cfgKey, "Compression", &m_compression);
  ReadDwordKeep(m_cfgKey, "AvCodecCompression", &m_codecFourCC);
  ReadDwordKeep(m_cfgKey, "Bits", &m_bits);
  ReadDwordKeep(m_cfgKey, "AudioBits", &m_audioBits);
  ReadDwordKeep(m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent);
  if (!m_card) {
    status("No BlackMagic Decklink devices found");
    return -1;
  }
  // Lets go of the interfaces but not of the card's list entry: m_cardIndex stays set, and Close
  // gives the entry back.
  auto fail = [&] {
    ReleaseInterfaces();
    return -1;
  };
  m_card->QueryInterface(IID_IDeckLinkStatus, (void**)&m_status);
  m_card->QueryInterface(IID_IDeckLinkInput, (void**)&m_input);
  m_card->QueryInterface(IID_IDeckLinkOutput, (void**)&m_output);
  // One direction is enough, so a card with input or output alone still opens. From here on at
  // least one of the two pointers is set, which the else branches below depend on.
  if (!m_input && !m_output) return fail();
  decklink::HRESULT r = m_card->QueryInterface(IID_IDeckLinkConfiguration, (void**)&m_config);
  if (Failed(r) || !m_config) {
    ErrOut("DevioBM: Unable to get configuration from hardware %d (0x%08X) ", (int)r, (unsigned)r);
    return fail();
  }
  r = m_card->QueryInterface(IID_IDeckLinkProfileAttributes, (void**)&m_attributes);
  if (Failed(r) || !m_attributes) {
    ErrOut("DevioBM: Unable to get attributes from hardware %d (0x%08X) ", (int)r, (unsigned)r);
    return fail();
  }
  ReadDword(m_cfgKey, "AudioInvertRightLeftChannels", &m_invertPairs, 0, false);
  // Read here as well as at close, so the open that follows a change of the
  // setting stamps with it (read at close only, the first open never did).
  ReadDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", &m_useTimeOfDay, 0, true);
  // Has to follow the read of m_invertPairs, because the maps built in the constructor used its
  // initial value.
  RebuildChannelMaps();
  // The two flags are remembered as found, so that Close can put the card's own configuration
  // back.
  Check(m_config->GetFlag(bmdDeckLinkConfigCapture1080pAsPsF, &m_savedPsf), kUnit, __LINE__);
  Check(m_config->GetFlag(bmdDeckLinkConfig444SDIVideoOutput, &m_saved444), kUnit, __LINE__);

  char* name = nullptr;
  // An empty display name counts as missing and the model name is used. The strings belong to the
  // caller and are freed here; free accepts null.
  if (Failed(m_card->GetDisplayName(&name)) || !name || !*name) {
    free(name);
    name = nullptr;
    Check(m_card->GetModelName(&name), kUnit, __LINE__);
  }
  m_cardName = name ? std::string(name).substr(0, 259) : std::string();
  free(name);
  IDeckLinkAPIInformation* info = nullptr;
  if (!Failed(m_card->QueryInterface(IID_IDeckLinkAPIInformation, (void**)&info)) && info) {
    int64_t v = 0;
    // The version is packed a byte a part from the top: 0x0A0B0C00 prints as 10.11.12.
    if (!Failed(info->GetInt(BMDDeckLinkAPIVersion, &v)))
      ErrOut("DeckLinkAPI version: %d.%d.%d\n", (int)(v >> 24 & 0xFF), (int)(v >> 16 & 0xFF), (int)(v >> 8 & 0xFF));
    info->Release();
  }

  // Rasters the card offers.
  m_rasterFlags = 0;
  IDeckLinkDisplayModeIterator* modes = nullptr;
  if (m_input) Check(m_input->GetDisplayModeIterator(&modes), kUnit, __LINE__);
  else Check(m_output->GetDisplayModeIterator(&modes), kUnit, __LINE__);
  if (modes) {
    ErrOut("\n%s Supported Rasters:", m_cardName.c_str());
    IDeckLinkDisplayMode* m = nullptr;
    while (modes->Next(&m) == S_OK && m) {
      char* mn = nullptr;
      m->GetName(&mn);
      BMDTimeValue duration = 0;
      BMDTimeScale scale = 0;
      m->GetFrameRate(&duration, &scale);
      ErrOut("\n%s %ldx%ld@%d/%d %d 0x%X", mn ? mn : "", m->GetWidth(), m->GetHeight(), (int)scale, (int)duration,
             (int)m->GetFieldDominance(), (unsigned)m->GetFlags());
      free(mn);
      // Scale over duration is the frame rate: 30000/1001 is 29.97. A zero duration passes 0
      // instead of dividing by it.
      m_rasterFlags |= rasterFlag(m->GetWidth(), m->GetHeight(), duration ? double(scale) / double(duration) : 0);
      m->Release();
    }
    modes->Release();
  }

  // Audio connection and channels.
  int64_t vicn = 1;
  if (Failed(m_config->GetInt(bmdDeckLinkConfigVideoInputConnection, &vicn))) vicn = 1;
  // For these three connections audio code 1024 is replaced by 16, which the table below turns
  // into connection 4 with consumer levels.
  if ((vicn == 8 || vicn == 16 || vicn == 32) && m_audioInputCurrent == 1024) m_audioInputCurrent = 16;
  // The channel probe below runs with embedded audio selected; the input the settings ask for is
  // set once it is done.
  Check(m_config->SetInt(bmdDeckLinkConfigAudioInputConnection, bmdAudioConnectionEmbedded), kUnit, __LINE__);
  Check(m_config->SetFlag(bmdDeckLinkConfigAnalogAudioConsumerLevels, false), kUnit, __LINE__);
  int64_t mach = 0;
  if (!Failed(m_attributes->GetInt(BMDDeckLinkMaximumAudioChannels, &mach)))
    ErrOut("BMDDeckLinkMaximumAudioChannels returns %d audio channels", (int)mach);
  uint32_t mask = 0;
  // Finds the channel count by trying: each size is enabled and at once disabled, and the first
  // refusal ends the search. A card taking 2 and 8 but refusing 16 yields mask 255, one bit a
  // channel; one refusing even 2 yields 0.
  for (uint32_t n : {2u, 8u, 16u}) {
    const decklink::HRESULT e = m_output ? m_output->EnableAudioOutput(48000, m_audioSampleType, n, bmdAudioOutputStreamContinuous)
                                         : m_input->EnableAudioInput(48000, m_audioSampleType, n);
    if (Failed(e)) break;
    if (m_output) m_output->DisableAudioOutput();
    else m_input->DisableAudioInput();
    mask = n == 2 ? 3 : n == 8 ? 255 : 0xFFFF;
  }
  m_audioChannels = mask;
  m_audioProbe = mask;
  ErrOut("DeckLink Found %08X Audio Channels", (unsigned)mask);
  static constexpr struct {
    uint32_t code, aicn;
    bool consumer;
  } kAudioInputs[] = {{1024, 1, false}, {512, 2, false}, {16, 4, true}, {1, 4, true}, {32, 4, false}, {2, 4, false}};
  // These defaults stand for an audio input code the table does not list.
  uint32_t aicn = 1;
  bool consumer = false;
  for (const auto& a : kAudioInputs)
    if (a.code == m_audioInputCurrent) aicn = a.aicn, consumer = a.consumer;
  Check(m_config->SetInt(bmdDeckLinkConfigAudioInputConnection, aicn), kUnit, __LINE__);
  Check(m_config->SetFlag(bmdDeckLinkConfigAnalogAudioConsumerLevels, consumer), kUnit, __LINE__);

  m_videoChannels = 1;
  m_activeVideo = m_openVideo;
  m_activeAudio = m_openAudio;
  m_videoInput = new CVideoInput(this);
  m_videoOutput = new CVideoOutput(this);

  // Close leaves the flag at 0, so it is set again before the thread starts. Once the thread runs,
  // the rest of Open shares the board with it.
  m_runFlag = 1;
  m_threadState = 2;
  m_thread = std::thread([this] { WorkerLoop(); });

  uint32_t input = 256;
  ReadDword(m_cfgKey, "VideoInputCurrent", &input, 256, true);
  // The stored video input is applied as an ordinary set command for item 400, so opening takes
  // the same path as a host changing the input.
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.flags = 0x10040;
  cmd.speed = 0x7FFFFFFF;
  cmd.audioMask = 0;
  cmd.item = 400;
  cmd.value = (int32_t)input;
  cmd.start = -1;
  cmd.end = 0;
  SetMode(&cmd);
  // Covers the case where no codec exists after the command above.
  if (!m_codec) CreateCodec(0);
  return 0;
}

void CBMDeckLink::ReleaseInterfaces()
{
  release(m_output);
  // The callback is detached before the reference goes, so the card no longer holds the board's
  // callback object when the interface is released.
  if (m_input) m_input->SetCallback(nullptr);
  release(m_input);
  release(m_status);
  release(m_config);
  release(m_attributes);
}

int32_t CBMDeckLink::Close()
{
  // The translator delivers into the record queues: it stops before they go.
  if (m_codec && m_codec->IsRunning()) m_codec->StopThread();
  // True only when Open got as far as creating the callback and thread. An open that failed
  // earlier therefore writes neither settings nor card flags.
  if (m_thread.joinable() || m_videoInput) {
    CloseVideoMonitor();
    if (m_config) {
      m_config->SetFlag(bmdDeckLinkConfigCapture1080pAsPsF, m_savedPsf);
      m_config->SetFlag(bmdDeckLinkConfig444SDIVideoOutput, m_saved444);
      m_config->WriteConfigurationToPreferences();
    }
    const char* key = m_cfgKey;
    uint32_t v;
    for (auto [name, value] : {std::pair<const char*, uint32_t>{"VideoInputCurrent", m_videoInputCurrent},
                               {"VideoOutputCurrent", m_videoOutputCurrent},
                               {"AudioInputCurrent", m_audioInputCurrent},
                               {"AudioOutputCurrent", m_audioOutputCurrent},
                               {"VideoInputAnalog", m_videoInputAnalog},
                               {"VideoOutputAnalog", m_videoOutputAnalog},
                               {"AllowAltCompression", m_allowAltCompression}}) {
      // The config call takes a pointer, so each value goes through this local.
      v = value;
      kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
    }
    ReadDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", &m_useTimeOfDay, 0, true);
  }
  if (m_input) {
    m_input->FlushStreams();
    m_input->StopStreams();
    m_input->DisableVideoInput();
    m_input->DisableAudioInput();
  }
  if (m_output) {
    BMDTimeValue stop = 0;
    // The time scale must not be zero, so 30000 stands in while no rate has been set.
    m_output->StopScheduledPlayback(0, &stop, m_vid.rate ? m_vid.rate : 30000);
    m_output->DisableVideoOutput();
    m_output->DisableAudioOutput();
  }
  // Emptied after the streams and playback were stopped, so that the card's deliveries do not
  // refill the queues.
  ClearRecQ();
  ClearPlayQ();
  m_runFlag = 0;
  // The worker has to end before the interfaces are released, since it runs on this object and its
  // pointers.
  if (m_thread.joinable()) m_thread.join();
  ReleaseInterfaces();
  // The board gives back only its own card entry; the entries of other
  // boards stay theirs.
  if (m_cardIndex >= 0) {
    DeckLinkDeviceList& list = g_deckLinkDevices;
    list.inUse[m_cardIndex] = 0;
    bool any = false;
    for (int j = 0; j < kDeckLinkDevices; ++j) any = any || list.inUse[j];
    // The references go only with the last board; the next Open then lists the cards afresh.
    if (!any)
      for (int j = 0; j < kDeckLinkDevices; ++j) release(list.device[j]);
    m_cardIndex = -1;
  }
  m_card = nullptr;
  // Gives up the board's reference; the object deletes itself when the count reaches 0. The output
  // callback has no real count, so it is deleted directly, after the output interface is gone.
  release(m_videoInput);
  delete m_videoOutput;
  m_videoOutput = nullptr;
  return 0;
}

bool CBMDeckLink::CardPresent()
{
  // Once gone, a card stays gone for this object: the flag is not cleared here, and later calls
  // skip the query.
  if (m_cardGone.load()) return false;
  // Without a card there is nothing to have gone, so a board not yet opened is not reported as
  // lost.
  if (!m_card) return true;
  // A card that has gone answers no call, not even for its own identity.
  IUnknown* self = nullptr;
  if (!Failed(m_card->QueryInterface(IID_IUnknown, (void**)&self)) && self) {
    self->Release();
    return true;
  }
  // The exchange lets a single caller see false, so the message is logged once even if several
  // threads notice the loss together.
  if (!m_cardGone.exchange(true))
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIODeckLink): %s\n", "The BlackMagic card has gone");
  return false;
}

int32_t CBMDeckLink::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask)
{
  // The queues are asked first, so frames captured before the card went are still handed out; the
  // card is probed only when none came back.
  const int32_t r = CDevio::GetRecFrame(out, kind, audioMask);
  if (r != 0 && !CardPresent()) {
    ErrOut("DeckLink: no frame, the card has gone");
    return -1;
  }
  return r;
}
