/*
 * Drives one channel of a BlueFish card as a capture and playout board, through the bfc driver
 * calls. A static object registers the factory; Open then counts the channels, claims one in the
 * process-wide g_blueFishShared table, reads the settings and attaches an input handle, an output
 * handle or both. Claim and handles are given back by ReleaseUsage and ReleaseHandles, which
 * Close, a failure after the claim and the destructor share, and which do nothing when repeated.
 * The serial, name and input queries work on the handles Open left, so they answer without
 * touching the driver when there are none.
 */
#include "bluefish444.h"

#include <stdio.h>
#include <string.h>

#include <exception>

#include "deviocodec.h"
#include "devio.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"

#define BF_SOURCE "modules/devio/bluefish444/bluefish444"

BlueFishShared g_blueFishShared;

// Drops the channel counts and the claims together. A board still holding a claim keeps
// m_holdsUsage set, but ReleaseUsage lowers only counts above zero, so its later release cannot
// wrap the table.
void BlueFishRegistryReset() { memset(&g_blueFishShared, 0, sizeof g_blueFishShared); }

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

void status(const char* t) { ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(BF-444): %s\n", t); }
void warning(const char* t) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(BF-444): %s\n", t); }
void error(const char* t) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(BF-444): %s\n", t); }

CDevio* makeBlueFish(uint32_t flags) { return new CBlueFish444(flags); }

struct Registrar {
  // Runs during static initialisation, so DevioRegisterBoardKind has to work before main and
  // cannot rely on globals of other source files being constructed.
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_BLUEFISH, makeBlueFish, nullptr); }
} g_registrar;

// One setting: the stored value, or the default (written back when asked).
uint32_t readDword(const char* key, const char* name, uint32_t def, bool writeBack)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) == 0) return v;
  // Set again in case the failed read changed v; the default must be what is stored and returned.
  v = def;
  if (writeBack) kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  return v;
}

// Outputs and inputs a card adds by its product id; unknown products tell
// them in property 113 (low nibble outputs, next nibble inputs).
void channelsOf(uint32_t product, uint32_t streamInfo, int* outputs, int* inputs)
{
  // Outputs come before inputs: {8, 3, 1} is product 8 with three outputs and one input.
  struct Row {
    uint32_t product;
    int out, in;
  };
  static const Row kRows[] = {{6, 2, 2},  {8, 3, 1},  {20, 3, 1}, {24, 3, 1}, {9, 4, 1},  {10, 3, 2}, {11, 1, 3},
                              {13, 0, 2}, {16, 0, 2}, {14, 2, 0}, {17, 2, 0}, {21, 1, 1}, {22, 0, 3}, {23, 3, 0},
                              {26, 4, 4}, {27, 0, 8}, {28, 8, 0}};
  // A listed product ignores streamInfo. An unlisted one with streamInfo 0x42 gets 2 outputs and 4
  // inputs.
  for (const Row& r : kRows)
    if (r.product == product) {
      *outputs = r.out;
      *inputs = r.in;
      return;
    }
  *outputs = (int)(streamInfo & 0xF);
  *inputs = (int)((streamInfo >> 4) & 0xF);
}

// A driver object attached to a card; null (object freed) when it cannot be.
BLUEVELVETC_HANDLE attachNew(uint32_t device)
{
  // The caller owns the returned object and must detach and destroy it, as ReleaseHandles does.
  // Device numbers start at one, like m_boardId.
  BLUEVELVETC_HANDLE h = bfcFactory();
  if (!h) return nullptr;
  if (bfcAttach(h, (int)device) != BLUE_OK) {
    bfcDestroy(h);
    return nullptr;
  }
  return h;
}

} // namespace

CBlueFish444::CBlueFish444(uint32_t openFlags) : CDevio(openFlags), CAVFrameQueue(32)
{
  m_boardKind = DEVIO_KIND_BLUEFISH;
  // The length is that of the destination, so m_vid must be at least as large as m_hostVid and
  // both must stay plain data.
  memcpy(&m_hostVid, &m_vid, sizeof m_hostVid);
}

CBlueFish444::~CBlueFish444()
{
  // A board destroyed without Close (a failed Open) still gives back what it holds.
  StopThreads();
  ReleaseHandles();
  ReleaseUsage();
  BlueLtcForget(this);
}

void CBlueFish444::ReleaseHandles()
{
  for (int q = 0; q < 4; ++q)
    for (BLUEVELVETC_HANDLE* slot : {&m_output[q], &m_input[q]}) {
      // The slot is emptied before the driver calls, so a second pass, such as the destructor
      // after Close, finds null and skips it.
      BLUEVELVETC_HANDLE h = *slot;
      *slot = nullptr;
      if (!h) continue;
      // Set while the handle is still attached, since the property goes to the card through that
      // attachment. Input handles get it too.
      bfcSetCardProperty32(h, BLUE_PROP_BLACK_GENERATOR, 1);
      bfcDetach(h);
      bfcDestroy(h);
    }
}

// Each board holds one count of its own card (and, with quadrants on the
// next card, one of that card): taking it back lowers the count by one, so
// the other boards on the card keep theirs.
void CBlueFish444::ReleaseUsage()
{
  // The flag makes the release happen once per claim. With two boards on the first card usage[0]
  // is 2; closing one leaves 1, and destroying that same board afterwards changes nothing.
  if (!m_holdsUsage) return;
  m_holdsUsage = false;
  uint32_t own = m_boardId - 1;
  if (own < kBlueUsageEntries && g_blueFishShared.usage[own] > 0) --g_blueFishShared.usage[own];
  if (m_holdsSecondUsage && own + 1 < kBlueUsageEntries && g_blueFishShared.usage[own + 1] > 0)
    --g_blueFishShared.usage[own + 1];
  m_holdsSecondUsage = false;
}

// Returns 0, or -1 when no driver object or free channel is found, -2 when neither direction
// attaches, -3 when the second enumeration fails, -4 when it finds fewer than 1 or more than 15
// cards, and -17 when the claimed card is gone. Failures before the claim return directly; later
// ones must go through fail.
int32_t CBlueFish444::Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name)
{
  m_openFlags = flags;
  const uint32_t n = DevioBoardNumberFromFlags(flags);
  char key[64];
  snprintf(key, sizeof key, "%s%u", KVCFG_XJQ_INTERNAL_PREFIX, n);

  // 1. Count the cards' channels.
  BLUEVELVETC_HANDLE probe = bfcFactory();
  if (!probe) return -1;
  int count = 0;
  int outputs = 0, inputs = 0;
  if (bfcEnumerate(probe, &count) == BLUE_OK) {
    for (int j = 1; j <= count; ++j) {
      // One probe object visits the cards in turn, so each successful attach is paired with a
      // detach before the next card.
      if (bfcAttach(probe, j) == BLUE_OK) {
        uint32_t product = 0, streamInfo = 0;
        bfcQueryCardProperty32(probe, BLUE_PROP_PRODUCT_ID, &product);
        bfcQueryCardProperty32(probe, BLUE_PROP_STREAM_INFO, &streamInfo);
        int o = 0, i = 0;
        channelsOf(product, streamInfo, &o, &i);
        outputs += o;
        inputs += i;
        if ((uint32_t)j - 1 < kBlueMaxCards)
          g_blueFishShared.channelCount[j - 1] = (uint32_t)(outputs > inputs ? outputs : inputs);
        char serial[260] = {};
        uint32_t fw = 0;
        int type = 0;
        bfcGetCardSerialNumber(probe, serial, sizeof serial);
        bfcGetCardFwVersion(probe, &fw);
        if (bfcQueryCardType(probe, &type, (int)m_boardId) == BLUE_OK) m_cardType = (uint32_t)type;
        ErrOut("\nBlueFish Board %s Product %s firmware %d serial #%s %di%do", bfcUtilsGetStringForCardType(type),
               bfcUtilsGetStringForBlueProductId(product), (int)fw, serial, inputs, outputs);
        bfcDetach(probe);
      }
    }
  }
  bfcDestroy(probe);
  m_outputsCounted = outputs;
  m_inputsCounted = inputs;

  // 2. This board number must be one of the channels counted.
  if ((uint32_t)inputs <= n && (uint32_t)outputs <= n) return -1;

  // 3. The first card with a channel free.
  m_useBothBoardChannels = (int32_t)readDword(kUnc, "UseBothBoardChannels", 0, true);
  int taken = -1;
  // The first zero channelCount ends the search, and cards after the first are considered only
  // with UseBothBoardChannels set. The channel index is the usage before this claim:
  // channelCount[0] = 2 and usage[0] = 1 give m_channelOnBoard 1, after which usage[0] becomes 2
  // and m_boardId 1.
  for (uint32_t i = 0; i < kBlueMaxCards && i <= 8 && g_blueFishShared.channelCount[i] != 0; ++i) {
    if ((i == 0 || m_useBothBoardChannels) && g_blueFishShared.channelCount[i] > g_blueFishShared.usage[i]) {
      m_channelOnBoard = (int32_t)g_blueFishShared.usage[i];
      taken = (int)i;
      break;
    }
    m_channelOnBoard = 0;
  }
  if (taken < 0) return -1;
  ++g_blueFishShared.usage[taken];
  m_holdsUsage = true;
  m_boardId = (uint32_t)taken + 1;
  // From here every failure gives the count back (the destructor as well).
  auto fail = [&](int32_t code) {
    ReleaseHandles();
    ReleaseUsage();
    return code;
  };

  if (flags & 0x40000u) m_audioDisabled = true;

  // 4. The remaining settings.
  m_productionMode = g_devioSettings.productionMode;
  m_disableTC = (int32_t)readDword(kUnc, "DisableTC", 0, true);
  m_frameAtOnce = (int32_t)readDword(kUnc, "FrameAtOnce", 1, true);
  m_forceSecondBoard = (int32_t)readDword(kUnc, "ForceSecondBoard", 0, true);
  const uint32_t defFormat = g_devioSettings.defaultSignalFormat ? g_devioSettings.defaultSignalFormat : 0x1120421Du;
  uint32_t sf = readDword(key, "SignalFormat", defFormat, false);
  // A stored value of all ones is treated like a missing one.
  m_signalFormat = sf == 0xFFFFFFFFu ? defFormat : sf;
  m_bits = readDword(key, "Bits", 8, false);
  m_compression = readDword(key, "Compression", 0x1000000u, false);
  // Read only for the compression value on which GetFourCC answers with m_codecFourCC.
  if (m_compression == 0x80000000u) m_codecFourCC = readDword(key, "AvCodecCompression", 0x43565543u, false);
  m_audioBits = readDword(key, "AudioBits", 16, true);
  m_useFieldDup = (int32_t)readDword(key, "UseFieldDup", 1, true);
  m_audioOffsetMs = (int32_t)readDword(key, "AudioOffsetMs", 0, true);
  // An offset out of range is dropped, not clamped: 250 stays 250, 251 becomes 0. The stored
  // setting is left as it was.
  if (m_audioOffsetMs > 250 || m_audioOffsetMs < -250) m_audioOffsetMs = 0;
  {
    uint32_t v = m_eye3DConfig;
    kvCFGValueDword(KV_CFG_SHARED, key, "Eye3DConfig", &v, 0);
    m_eye3DConfig = v;
    // Unlike readDword, this writes the value back even when the read succeeded.
    kvCFGValueDword(KV_CFG_SHARED, key, "Eye3DConfig", &v, 1);
  }
  m_supressErrors = readDword(kUnc, "SupressErrors", 0, false) ? 1 : 0;
  m_maxPlayBuffers = (int32_t)readDword(kUnc, "MaxPlayBuffers", 0, false);
  m_maxPlayBuffers = 0;
  readDword(key, "LastVersionHigh", 0, false);
  readDword(key, "LastVersionLow", 0, false);
  // The common setting serves only as the default for the board's own key. Once that key has been
  // written, a change of the common one no longer reaches this board.
  uint32_t alpha = readDword(kUnc, "AlphaChromaSource", 1, true);
  m_alphaChromaSource = readDword(key, "AlphaChromaSource", alpha, true);
  m_disableDualLinkOut = (int32_t)readDword(kUnc, "DisableDualLinkOut", 0, true);
  m_hdsdiTransferType = readDword(kUnc, "HDSDITransferType", m_hdsdiTransferType, true);

  // 5. Enumerate again; the chosen card must still be there.
  {
    BLUEVELVETC_HANDLE h = bfcFactory();
    if (!h) return fail(-1);
    int c = 0;
    int rc = bfcEnumerate(h, &c);
    // Freed before the results are tested, so none of the failure returns below has to release it.
    bfcDestroy(h);
    m_deviceCount = c;
    if (rc != BLUE_OK) {
      warning("Unable to find any BlueFish hardware");
      return fail(-3);
    }
    if (c < 1 || c > 15) {
      status("No BlueFish 444 devices found");
      return fail(-4);
    }
    if (m_boardId > (uint32_t)c) {
      warning("Targeted device is not present");
      return fail(-17);
    }
  }

  // 6. The channel's input and output.
  const bool preview = IsPreviewHostProcess();
  const bool scope = IsScopeHostProcess();
  if ((int32_t)n < inputs && !preview)
    m_input[0] = attachNew(m_boardId);
  else
    ErrOut("No Input on chan %ld (%ld available)", (long)n, (long)inputs);
  if ((int32_t)n < outputs && !scope)
    m_output[0] = attachNew(m_boardId);
  else
    ErrOut("No Output on chan %ld (%ld available)", (long)n, (long)outputs);
  // Both can be null because attaching failed or because the host kind ruled a direction out. A
  // preview host with one input and no outputs counted gets no handle here either and ends with
  // -2.
  if (!m_input[0] && !m_output[0]) {
    if (scope && inputs > 0 && outputs == 0) {
      m_input[0] = attachNew(m_boardId);
      ErrOut("Ostrelo opening output only hardware");
    } else if (preview && outputs > 0 && inputs == 0) {
      m_output[0] = attachNew(m_boardId);
      ErrOut("Preview opening input only hardware");
    }
    if (!m_input[0] && !m_output[0]) {
      warning("Unable to instantiate BlueFish444 interface");
      return fail(-2);
    }
  }
  // A missing direction locks its commands.
  if (!m_output[0]) m_playFlags = 1;
  if (!m_input[0]) m_recordFlags = 1;

  char nameBuf[64] = {};
  // The text is not used further; the call matters for setting m_cardClass, which needs a handle
  // attached first.
  CardNameOf(nameBuf);

  // The base Open runs with one video channel and no audio channels; the mask of sixteen audio
  // channels is set only after it. The open and active masks are then cleared, so picture and
  // sound start closed while the data channels start open.
  m_videoChannels = 1;
  m_audioChannels = 0;
  CDevio::Open(videoMask, audioMask, flags, name);
  m_audioChannels = 0xFFFF;
  m_openVideo = m_openAudio = 0;
  m_activeVideo = m_activeAudio = 0;
  m_openData = m_dataChannels;

  // Read after the base Open, so that the value it leaves in the member is the default.
  m_audioInputCurrent = readDword(key, "AudioInputCurrent", m_audioInputCurrent, false);
  m_forceVTRTC = readDword(kUnc, "ForceVTRTC", 1, true);
  if (!m_codec) CreateCodec(n);
  return 0;
}

int32_t CBlueFish444::Close()
{
  // The worker feeds the monitor: stopped before its handle goes.
  StopThreads();
  // An exception from a monitor is logged and swallowed, so the codec, handles and claim below are
  // still given back.
  try {
    CloseVideoMonitor();
    CloseAudioMonitor();
  } catch (const std::exception& e) {
    ErrOut("ERROR: Exception CBlueFish444::Close\n%s(%d) %s", BF_SOURCE, __LINE__, e.what());
    error("Exception Closing Audio Video Monitor");
  }
  // Open reads this setting without storing a default, so closing puts it in the configuration.
  uint32_t v = m_supressErrors ? 1u : 0u;
  kvCFGValueDword(KV_CFG_SHARED, kUnc, "SupressErrors", &v, 1);
  v = m_hdsdiTransferType;
  kvCFGValueDword(KV_CFG_SHARED, kUnc, "HDSDITransferType", &v, 1);
  DeleteCodec();
  ReleaseHandles();
  ReleaseUsage();
  ClearRecQ();
  ClearPlayQ();
  CDevio::Close();
  return 0;
}

uint32_t CBlueFish444::OpenData(uint32_t mask)
{
  // Bit 0 is required; without it the current data masks stay. With it the whole mask is kept, not
  // just that bit.
  if (!(mask & 1u)) return (uint32_t)-1;
  m_dataChannels = m_openData = mask;
  return 0;
}

int32_t CBlueFish444::SetAudioInfo(const XJQAUDIO* aud)
{
  // The scope's outcome is not passed on: the answer is -1 whether or not it took the sound.
  // SetInfo does the same for the picture.
  DevioScopeTakesAudio(this, aud);
  return -1;
}

int32_t CBlueFish444::SetInfo(const XJQVIDEO* vid)
{
  DevioScopeSetVideo(this, vid);
  return -1;
}

int32_t CBlueFish444::CardNameOf(char* buf)
{
  // Answers 0 in all cases. An unknown card type leaves buf untouched, so callers clear it
  // beforehand; otherwise it needs room for 16 bytes, the longest name with its terminator. A null
  // buf is allowed.
  if (!m_output[0] && !m_input[0]) return 0;
  m_cardClass = 2;
  static const char* const kNames[] = {"Epoch 2K",      "",           "",           "",
                                       "",              "",           "",           "",
                                       "",              "",           "",           "",
                                       "",              "",           "",           "",
                                       "Epoch 2K Core", "Epoch 2K Ultra", "Epoch Horizon", "Epoch Core",
                                       "Epoch Ultra",   "Create HD",  "Create 2K",  "Create 2K Ultra",
                                       "Super Nova",    "Super Nova S+", "Neutron", "Epoch CG",
                                       "Kronos Elektron", "Kronos Optikos", "Kronos K8"};
  // Card type 9 is the first entry, 25 to 39 the rest.
  const char* name = nullptr;
  // Type 27 gives index 16 + 2 = 18, "Epoch Horizon"; type 39 gives 30, the last entry.
  if (m_cardType == 9)
    name = kNames[0];
  else if (m_cardType >= 25 && m_cardType <= 39)
    name = kNames[16 + (m_cardType - 25)];
  if (name && buf) strcpy(buf, name);
  return 0;
}

int32_t CBlueFish444::QueryInputMode(uint32_t* out, int quadrant)
{
  // Without a handle the result is 0 and out keeps its old value, so the return code alone does
  // not prove that a mode was read. Otherwise out starts as the invalid mode before the driver is
  // asked.
  BLUEVELVETC_HANDLE h = InputHandle(quadrant);
  if (!h || !out) return 0;
  *out = BLUE_INVALID_VIDEO_MODE;
  return bfcQueryCardProperty32(h, BLUE_PROP_INPUT_VIDEO_MODE, out);
}

int32_t CBlueFish444::ComOpen()
{
  // Answers 1 once a port is chosen. Other card types get 0 and leave m_serialPort unchanged;
  // ComWrite and ComRead refuse to work while it is negative.
  switch (m_cardType) {
  case 7: m_serialPort = 2; return 1;
  case 9: case 13: case 17: case 18: case 19: case 20:
  case 25: case 26: case 27: case 28: case 29: case 33: {
    char key[64];
    snprintf(key, sizeof key, "%s%u", KVCFG_XJQ_INTERNAL_PREFIX, GetBoardIndex());
    uint32_t port = readDword(key, "onboardserialport", 0, true);
    // A stored port above 3 falls back to 0, both for m_serialPort and for the card property.
    if (port > 3) port = 0;
    m_serialPort = (int32_t)port;
    BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
    if (h) bfcSetCardProperty32(h, BLUE_PROP_RS422_PORT, port);
    return 1;
  }
  default: return 0;
  }
}

int32_t CBlueFish444::ComWrite(const void* data, uint32_t length)
{
  BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
  if (!h || m_serialPort < 0) return -1;
  return bfcSerialPortWrite(h, (uint32_t)m_serialPort | 0x8000u, static_cast<const uint8_t*>(data), length);
}

// The interface carries no count pointer: the answer is the bytes read
// (0 when none wait, -1 without a port).
int32_t CBlueFish444::ComRead(void* buffer, uint32_t length, uint32_t)
{
  BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
  if (!h || m_serialPort < 0) return -1;
  uint32_t avail = 0;
  if (bfcSerialPortWaitForInputData(h, (uint32_t)m_serialPort | 0xA0000u, &avail) != BLUE_OK || avail == 0) return 0;
  // Limits the read to the caller's buffer: with 300 bytes waiting and a length of 260, 260 are
  // requested.
  uint32_t want = avail < length ? avail : length;
  int got = bfcSerialPortRead(h, (uint32_t)m_serialPort, static_cast<uint8_t*>(buffer), want);
  return got < 0 ? -1 : got;
}

int32_t CBlueFish444::ComFlush(uint32_t flag, uint32_t)
{
  // Only a flag with a zero low byte discards input, and then with a single read of at most 260
  // bytes. The answer is ComRead's: the bytes dropped, or -1 without a port.
  if (flag & 0xFFu) return 0;
  uint8_t junk[260];
  return ComRead(junk, sizeof junk, 0);
}

uint32_t CBlueFish444::GetFourCC() { return m_compression == 0x80000000u ? m_codecFourCC : m_vid.bmi.compression; }

// A disabled table counts as linear, whatever m_lutLinear says.
int32_t CBlueFish444::IsLutLinear() { return (m_lutLinear || m_lutEnable == 0) ? 1 : 0; }

int32_t CBlueFish444::GetFrameBytes() { return CDevio::GetFrameBytes(); }

bool CBlueFish444::CodecRunning() const { return m_codec && m_codec->IsRunning(); }
