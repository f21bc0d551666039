// CDevio: construction, settings, base Open and Close, destruction, the NMOS
// configuration-change thread, the state library binding and the base
// defaults of the virtual operations that need no other part of devio.
#include "deviobase.h"
#include "devioloudness.h"
#include "deviomode.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "framemem.h"
#include "kvconfigkeys.h"
#include "vclock.h"

// Sets up a board object, loads its settings, keeps its state records and takes everything down
// again. Construction fills in defaults first, then builds the settings key, then lets stored
// settings replace the defaults; Open rebuilds the key from its own flags and reads a second group
// of settings. Work on codecs, scopes and drawing goes through the function table g_devioServices,
// whose entries may be null. Boards share g_devio, so its routing lock is made and deleted under
// DevioOpenLock. A separate thread watches for configuration changes and must have ended before
// the object's memory goes.
#define DEVIO_TAG "DevIOBase"
#define DEVIO_SOURCE "deviobase"

static const char* const kDevioKey = KVCFG_XJQ_ADVANCED_DEVIO;
static const char* const kUncKey = KVCFG_XJQ_ADVANCED_XJQUNC;
static const char* const kVgaKey = KVCFG_XJQ_ADVANCED_VGA;
static const char* const kConfigKey = KVCFG_XJQ_CONFIG;

// ---------------------------------------------------------------------------
// Process-wide state.

DevioProcessState g_devio;

// Starts with null entries. Code that calls through it tests the entry first, and a missing
// service means the step is left out or a local fallback is used.
DevioServices g_devioServices{};

// Loads the process-wide options once; the constructor and Open both call it, and later calls
// return at the flag.
void DevioReadHostOptions()
{
  if (g_devio.hostOptionsRead) return;
  struct {
    const char* name;
    uint32_t* value;
  } const options[] = {
    {"ScopeHost", &g_devio.scopeHost},         {"InterfaceScopeHost", &g_devio.interfaceScopeHost},
    {"PreviewHost", &g_devio.previewHost},     {"StreamingHost", &g_devio.streamingHost},
    {"TranscodeHost", &g_devio.transcodeHost}, {"ToolHost", &g_devio.toolHost},
    {"ReplayHost", &g_devio.replayHost},       {"UncompressedOnly", &g_devio.uncompressedOnly},
  };
  for (const auto& o : options) {
    uint32_t v = 0;
    // A failed read counts as 0, whatever it left in v. Nothing is written back to the settings
    // here.
    if (kvCFGValueDword(KV_CFG_SHARED, kDevioKey, o.name, &v, 0) != 0) v = 0;
    *o.value = v;
  }
  // Set last, after the values are in place, because the flag is what stops the next call from
  // reading them.
  g_devio.hostOptionsRead = 1;
}

// The answer 0 stands for board 0 as well as for flags that carry no usable number, so a caller
// cannot tell the two apart.
uint32_t DevioBoardNumberFromFlags(uint32_t flags)
{
  uint32_t n = flags & DEVIO_OPEN_BOARD_MASK;
  if ((flags & DEVIO_OPEN_NO_BOARD_NUMBER) || n > DEVIO_MAX_BOARD_NUMBER) return 0;
  return n;
}

// ---------------------------------------------------------------------------
// Small helpers.

static void logWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" DEVIO_TAG "): %s\n", text); }
static void logCaution(const char* text) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(" DEVIO_TAG "): %s\n", text); }

// A null e, as the catch-all handlers pass, logs an empty text in place of the exception's
// message.
static void logException(const char* where, int line, const std::exception* e)
{
  ErrOut("ERROR: Exception %s\n%s(%d) %s", where, DEVIO_SOURCE, line, e ? e->what() : "");
}

// Gives a heap list that is ready for use, or null when its initialisation fails; the half-made
// list is deleted here and never reaches the caller.
static d_List* newList()
{
  d_List* list = new d_List();
  if (!d_ListInit(list)) {
    delete list;
    return nullptr;
  }
  return list;
}

// Text cell of the superimpose fonts; font 2 is the default.
static void textCell(uint32_t font, uint32_t* width, uint32_t* height)
{
  static const uint32_t cells[][2] = {{8, 8}, {8, 16}, {16, 24}, {24, 36}};
  // An index past the table is replaced before use, so font 9 gives the 16 by 24 cell.
  if (font >= sizeof(cells) / sizeof(cells[0])) font = 2;
  *width = cells[font][0];
  *height = cells[font][1];
}

// Clears the whole record before stamping marker, size and command. The speed is given its own
// "unset" value because a cleared 0 would read as a real speed.
static void initStateBlock(MEDIACMD* cmd)
{
  memset(cmd, 0, sizeof(*cmd));
  cmd->marker = MEDIACMD_MARKER;
  cmd->size = MEDIACMD_STD_SIZE;
  cmd->command = MCMD_COPY_STATE2;
  cmd->speed = DEVIO_SPEED_UNSET;
}

// Serial control port over a POSIX terminal: port n is /dev/ttyS<n-1>.
static speed_t baudOf(uint32_t baud)
{
  // A rate outside this list is not refused: 31250, for example, opens at 38400, which is also the
  // default setting.
  switch (baud) {
  case 1200: return B1200;
  case 2400: return B2400;
  case 4800: return B4800;
  case 9600: return B9600;
  case 19200: return B19200;
  case 57600: return B57600;
  case 115200: return B115200;
  default: return B38400;
  }
}

static int serialOpen(uint32_t port)
{
  // 0 and 0xFFFFFFFF both mean that no port is configured. The -1 matches what open() returns on
  // failure, so callers need one test.
  if (port == 0 || port == 0xFFFFFFFFu || port > 256) return -1;
  char name[32];
  snprintf(name, sizeof(name), "/dev/ttyS%u", port - 1);
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, O_NONBLOCK keeps the
  // open from waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs started
  // later.
  return open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

static void serialSetup(int fd, uint32_t baud, uint32_t dataBits, uint32_t parity, uint32_t stopBits)
{
  struct termios t;
  // If the current settings cannot be read the port stays open with whatever it had; the caller is
  // not told.
  if (tcgetattr(fd, &t) != 0) return;
  // Raw mode must come first: it sets 8 data bits and turns parity off, so it would undo the
  // choices made below.
  cfmakeraw(&t);
  cfsetispeed(&t, baudOf(baud));
  cfsetospeed(&t, baudOf(baud));
  // The data size is a multi-bit field, so the old bits have to be cleared before new ones are
  // ORed in; otherwise 8 bits followed by 7 would stay 8.
  t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag |= dataBits == 7 ? CS7 : dataBits == 6 ? CS6 : dataBits == 5 ? CS5 : CS8;
  if (parity == 1) t.c_cflag |= PARENB | PARODD; // odd, as the 9-pin protocol uses
  else if (parity == 2) t.c_cflag |= PARENB;
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  tcsetattr(fd, TCSANOW, &t);
}

// ---------------------------------------------------------------------------
// Settings helpers.

int CDevio::ReadDword(const char* key, const char* name, uint32_t* value, uint32_t def, bool store)
{
  // Reads into a copy, so a failed read cannot disturb the member. Returns 0 when a stored value
  // was found and -1 otherwise.
  uint32_t v = *value;
  // Process-wide values read by every board's open are written only when
  // they change: other boards read them meanwhile.
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) == 0) {
    if (*value != v) *value = v;
    return 0;
  }
  // With store set, a missing entry takes the default both in memory and in the settings, so the
  // next read finds it. Without store, def is unused and *value stays as it was.
  if (store) {
    if (*value != def) *value = def;
    kvCFGValueDword(KV_CFG_SHARED, key, name, value, 1);
  }
  return -1;
}

// Reads a setting whose fallback is the value already in the variable. Nothing is stored, and the
// -1 tells the caller that no entry was found, which the constructor uses for AlphaChromaSource
// and PlayDelay.
int CDevio::ReadDwordKeep(const char* key, const char* name, uint32_t* value)
{
  uint32_t v = *value;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) return -1;
  *value = v;
  return 0;
}

void CDevio::BuildConfigKey(uint32_t boardNumber)
{
  // Prefix plus decimal number; ReadConstructorSettings gets the number back by skipping the
  // prefix, so the two must keep the same layout.
  snprintf(m_cfgKey, sizeof(m_cfgKey), "%s%u", KVCFG_XJQ_INTERNAL_PREFIX, boardNumber);
}

// Works from m_openFlags, which InitDefaults sets to 0 and Open fills in. Until Open has run it
// therefore answers 0, even for a board constructed with another number.
uint32_t CDevio::GetBoardIndex() const { return DevioBoardNumberFromFlags(m_openFlags); }

// ---------------------------------------------------------------------------
// Construction.

void CDevio::InitDefaults()
{
  m_boardKind = DEVIO_KIND_NONE;
  m_openArg = 0xFFFFFFFFu;
  m_openValue = 0;
  m_openFlags = 0;
  m_cfgKey[0] = 0;
  m_item1017Hi = m_item1017Lo = 0;

  m_stateLib = nullptr;
  m_intSetState = nullptr;

  // 1001 / 30 is about 33.367 ms, one frame at 30000/1001 frames a second.
  m_framePeriodMsA = m_framePeriodMsB = m_framePeriodMs = 1001.0 / 30.0;
  m_playStartMs = 0;
  m_syncPriority = 0;
  m_syncReserved = 0;
  // A board is its own master until something else is assigned, so the pointer is not null after
  // construction.
  m_master = this;
  m_firstCadenceStep = 0;
  m_playDelay = 6;
  m_playDelayScale = 1;
  m_defaultSpeed = MEDIACMD_SPEED_UNIT;

  initStateBlock(&m_state);
  m_lastCmdValid = 0;
  initStateBlock(&m_lastCmd);

  m_videoChannels = m_audioChannels = 0;
  m_dataChannels = 1;
  m_openVideo = m_openAudio = 0;
  m_openData = 1;
  m_activeVideo = m_activeAudio = m_activeData = 0;
  m_maxAudioPairs = 255;

  m_previewWanted = 0;
  m_previewAddMs = 0;
  memset(&m_curFrameRecord, 0, sizeof(m_curFrameRecord));
  {
    // Words at bytes 32, 36, 44, 48, 56 and 60 of the record.
    const uint32_t words[][2] = {{0, 0}, {1, 1}, {3, 100}, {4, 24}, {6, 0}, {7, 2}};
    // Each pair is a word index and its value. The data starts at byte 32 of the record, so {4,
    // 24} writes 24 at data + 16, which is byte 48.
    for (const auto& w : words) memcpy(m_curFrameRecord.data + 4 * w[0], &w[1], 4);
  }
  m_frameRecordValue = 0;
  memset(&m_frameStatus, 0, sizeof(m_frameStatus));
  memset(&m_frameStatus2, 0, sizeof(m_frameStatus2));
  memset(m_statusText, 0, sizeof(m_statusText));
  m_statusTextLen = 0;
  // The status record points into this object's own text buffer. Frame copies the record byte for
  // byte, so a caller's copy still points here and its ancillary pointer is good only as long as
  // the board exists.
  m_frameStatus.ancillary = reinterpret_cast<uint8_t*>(m_statusText);
  m_curStatus = &m_frameStatus;

  m_thumbWidth = m_thumbHeight = m_thumbFlags = m_thumbBytes = 0;
  m_thumb = nullptr;
  m_thumbMs = 0;
  m_thumbPackedBytes = 0;
  m_thumbPacked = nullptr;

  // Records: 1920 x 1080 'yuv2' at 30000/1001 with stereo 16-bit 48 kHz.
  memset(&m_vid, 0, sizeof(m_vid));
  m_vid.bmi.size = 68;
  m_vid.bmi.width = 1920;
  m_vid.bmi.height = 1080;
  m_vid.bmi.planes = 1;
  m_vid.bmi.bitCount = 16;
  m_vid.bmi.compression = 0x32767579u;
  // 1920 x 1080 pixels at 2 bytes each; bytesPerLine below is 1920 x 2 = 3840. These figures have
  // to change together with width, height and bitCount.
  m_vid.bmi.sizeImage = 4147200;
  m_vid.fccType = 0x73646976u;
  m_vid.fccHandler = 0x32767579u;
  m_vid.scale = 1001;
  m_vid.rate = 30000;
  m_vid.frame = {0, 0, 1920, 1080};
  // One and a quarter times sizeImage, which leaves room for more than the bare picture.
  m_vid.suggestedBufferSize = 5184000;
  m_vid.bytesPerLine = 3840;

  xjqAudioInitPcm(&m_aud, 48000, 2, 16);

  memset(&m_sys, 0, sizeof(m_sys));
  // 1000000 x 1001 / 30000 is 33366.67 and is cut to 33366 microseconds.
  m_sys.framePeriodUs = (uint32_t)(1000000.0 * m_vid.scale / m_vid.rate);
  m_sys.dataRate = m_aud.wfx.avgBytesPerSec + (uint32_t)((uint64_t)m_vid.scale * m_vid.bmi.sizeImage / m_vid.rate);
  m_sys.ioAlignment = 2048;
  m_sys.largestFrame = m_vid.suggestedBufferSize;
  m_sys.width = 1920;
  m_sys.height = 1080;
  m_sys.scale = 1001;
  m_sys.rate = 30000;

  DevioInfoReset(&m_info);

  memset(&m_overlayFormat, 0, sizeof(m_overlayFormat));
  m_overlayFormat.header.size = 1064;
  m_overlayFormat.header.width = 1920;
  m_overlayFormat.header.height = 1080;
  m_overlayFormat.header.planes = 1;
  m_overlayFormat.header.bitCount = 32;
  m_overlayFormat.header.compression = 0;
  // 1920 x 1080 at 4 bytes a pixel, to match the 32-bit format above.
  m_overlayFormat.header.sizeImage = 8294400;
  m_frameFormat = m_overlayFormat;

  // Video settings (most are read below).
  m_signalFormat = m_pendingSignalFormat = g_devio.defaultSignalFormat;
  m_bits = m_effBits = m_bitDepth = g_devio.defaultBits;
  m_encodeFormat = 1;
  m_compressionFlags = 1;
  m_compression = m_effCompression = g_devio.defaultCompression;
  m_allowAltCompression = 0;
  m_codecFourCC = 0;
  m_f2Dominant = 0;
  m_alphaChromaSource = g_devio.defaultChromaSource;
  m_alphaMode = 1;
  m_enableStandardDef = m_enableHighDef = 1;
  m_hdsdFormat = 3;
  m_vbNeverAllow = m_vbEnabled = m_vbSaveRaw = m_vbWord = 0;
  m_lutEnable = m_lutLinear = m_lutWord = 0;
  m_rp215EncodeLine = 6;
  m_rp215AllowSearch = 0;
  m_playFlags = m_recordFlags = 0;
  m_videoLinkMethod = 1;
  m_twoWire4k = 0;
  m_quality = 0;
  m_anamorphicSD = m_sd16by9 = 0;
  m_useAllFileTypes = 0;
  m_independentConfigs = 0;
  m_dropFrameLogName[0] = 0;
  m_vbiLineAdjust = 8;
  m_vbiLineBase = -1;
  m_vbiFirstLine = m_vbiLastLine = 0;
  m_pictureOffset = m_frameBytesBase = m_frameOffset = 0;
  m_bitmapWord = 1;
  m_transferType = 256;
  m_overrideVideoSize = 0;
  m_videoSizeX = 0;
  m_videoSizeY = 34;
  m_videoSizeW = 720;
  m_videoSizeH = 486;
  m_videoType = 2;
  m_videoRate = 24;
  m_videoScale = 1;

  // Timecode records.
  m_tcType = 2;
  m_tcSource = 4;
  {
    static const uint32_t vitc[8] = {32, 64, 1, 16, 2, 4, 8, 0x10000000u};
    static const uint32_t ltc[8] = {32, 64, 2, 4, 1, 16, 8, 0x10000000u};
    // The tables are only the starting order: ReadConstructorSettings offers each entry as the
    // default for its own stored setting.
    memcpy(m_vitcPrecedence, vitc, sizeof(vitc));
    memcpy(m_ltcPrecedence, ltc, sizeof(ltc));
  }
  for (DevioTcRecord& t : m_tc) t = {4, -1, 0};
  memset(&m_ancA, 0, sizeof(m_ancA));
  memset(&m_ancB, 0, sizeof(m_ancB));
  m_tc7 = {69, -1, 0};
  m_tcExtra[0] = m_tcExtra[1] = 0;

  // Audio.
  m_audioBits = g_devio.defaultAudioBits;
  m_audioRateSetting = g_devio.defaultAudioRate;
  m_smpteDecodeChannel = m_smpteEncodeChannel = 0;
  m_smpteEnabled = m_smpteRegenerate = 0;
  memset(&m_smpteSetup, 0, sizeof(m_smpteSetup));
  // An identity map: entry i has only bit i set, so entry 3 holds 8. Stored maps may replace it
  // during Open.
  for (int i = 0; i < DEVIO_AUDIO_MAP_ENTRIES; ++i) m_audioMapIn[i] = m_audioMapOut[i] = 1u << i;
  for (int i = 0; i < DEVIO_LOUD_GROUPS; ++i) {
    m_loudMode[i] = 1;
    m_loudParam[i] = m_loudChannels[i] = m_loudType[i] = 0;
    m_loudValue[i] = DEVIO_LOUD_NO_VALUE;
    m_loudRef[i] = 41.0f;
    // Null here lets FreeBoardResources skip meters that were never made.
    m_loudMeterA[i] = m_loudMeterB[i] = nullptr;
    m_loudNameA[i][0] = m_loudNameB[i][0] = 0;
    m_pairLevelA[i] = m_pairLevelB[i] = 0;
  }
  m_audioMonitor = m_videoMonitor = m_enableAudScrub = 0;
  m_videoInputCurrent = 256;
  m_videoOutputCurrent = 256;
  m_audioInputCurrent = 0xFFFFFFFFu;
  m_audioOutputCurrent = 1024;
  m_videoInputAnalog = m_videoOutputAnalog = 1;

  // Attached objects and drawing.
  m_codec = nullptr;
  m_scope = nullptr;
  m_scopeDeletes = 0;
  m_scopeParam = 0;
  m_audioMonitorHandle = m_videoMonitorHandle = nullptr;
  m_ownsMonitor = 0;
  m_netSender = nullptr;
  m_showVitcLines = 0;
  m_maxFrameUnits = 5;
  m_superimpose = m_superimposeType = 0;
  m_superimposeX = 240;
  m_superimposeY = 300;
  m_superimposeFont = 2;
  m_textWidth = m_textHeight = 0;
  m_overlayDraw = m_markDraw = nullptr;
  m_markAlpha = 0;
  m_markX = m_markY = 100;
  m_flag64023 = 0;
  m_scopeViewA = m_scopeViewB = m_scopeViewC = m_scopeViewD = 0;
  m_queueCapacity = m_convertMode = m_convertParam = 0;
  m_vbSupported = m_value1100006 = m_value1100022 = 0;
  m_freezeFrame = nullptr;
  for (DevioNamedValue& v : m_namedValues) v = {0, nullptr};

  m_grabFormat[0] = 0;
  m_grabPath[0] = 0;
  m_grabValue = 0;

  m_comPort = m_comProtocol = 0;
  m_comBaud = 38400;
  m_comDataBits = 8;
  m_comParity = 1;
  m_comStopBits = 1;
  // -1 and not 0, because 0 is a valid descriptor; Open and the teardown both test the sign.
  m_comHandle = -1;

  m_recordStartType = m_recordStartTime = 0;
  m_recordStartDuration = 0xFFFFFFFFu;
  m_preferredScanType = 0;
  m_variCam = 0xFFFFFFFFu;

  memset(m_clipName, 0, sizeof(m_clipName));
  m_clipNameSet = 0;
  m_clipIdle = 1;
  m_testClip = 0;
  m_value300 = 0;
  m_clockGrandMaster[0] = 0;
  m_clockDomain = m_nmosOverride = m_ipConfigLoaded = 0;
  m_ipVideoType = 0;
  m_ipConfigCount = 0;
  memset(&m_ipConfig, 0, sizeof(m_ipConfig));
  for (char*& n : m_deviceNames) n = nullptr;
  m_infoText[0] = 0;
}

void CDevio::ReadConstructorSettings()
{
  // Needs m_cfgKey and the values from InitDefaults in place: the key chooses the board's entries,
  // and reads that store nothing fall back on what the members already hold.
  DevioReadHostOptions();
  const char* board = m_cfgKey;

  ReadDwordKeep(board, "PlayFlags", &m_playFlags);
  ReadDwordKeep(board, "RecordFlags", &m_recordFlags);

  uint32_t len = sizeof(m_dropFrameLogName);
  // When no name is stored, an empty one is written back so that the entry exists in the settings.
  if (kvCFGValueString(KV_CFG_SHARED, board, "DropFrameLogName", m_dropFrameLogName, &len, 0) != 0) {
    m_dropFrameLogName[0] = 0;
    kvCFGValueString(KV_CFG_SHARED, board, "DropFrameLogName", m_dropFrameLogName, nullptr, 1);
  }
  ErrOut("DropFrameLogFile : %s Channel %d", m_dropFrameLogName, atoi(m_cfgKey + strlen(KVCFG_XJQ_INTERNAL_PREFIX)));

  ReadDwordKeep(board, "Bits", &m_bits);
  // Remembers whether the entry existed at all, apart from its value: a stored 0 still counts as
  // chosen although the next line turns it into 1.
  m_alphaChromaSourceChosen = ReadDwordKeep(kUncKey, "AlphaChromaSource", &m_alphaChromaSource) == 0;
  if (m_alphaChromaSource == 0) m_alphaChromaSource = 1;
  m_alphaChromaSourceDefault = m_alphaChromaSource;
  m_signalFormat = g_devio.defaultSignalFormat;
  ReadDwordKeep(board, "SignalFormat", &m_pendingSignalFormat);
  ReadDword(board, "VideoLinkMethod", &m_videoLinkMethod, 1, true);
  ReadDword(kUncKey, "UseTwoWire4k", &m_twoWire4k, 0, true);
  ReadDwordKeep(board, "Compression", &m_compression);

  // Uncompressed recording and play needs 10, 12, 30 or 32 bits.
  if (g_devio.uncompressedOnly) m_compression = 4096;
  // With compression 4096 a stored 8 becomes 10, while 12 stays. With another compression the
  // stored depth is kept as it is.
  if (m_compression == 4096 && m_bits != 10 && m_bits != 12 && m_bits != 30 && m_bits != 32) m_bits = 10;
  // The effective values are copied only after the corrections above, so they never hold a refused
  // combination.
  m_effCompression = m_compression;
  m_effBits = m_bits;

  m_encodeFormat = GetRecordFormat();
  m_compressionFlags = m_encodeFormat;

  ReadDword(board, "AvCodecCompression", &m_codecFourCC, 0, true);
  ReadDword(board, "AllowAltCompression", &m_allowAltCompression, 0, true);
  ReadDwordKeep(board, "DefaultQuality", &m_quality);
  // Quality runs from 0 to 10000; larger stored values are cut to the top, not rejected.
  if (m_quality > 10000) m_quality = 10000;
  m_vid.quality = (int32_t)m_quality;
  ReadDword(kUncKey, "EnableStandardDef", &m_enableStandardDef, 1, true);
  ReadDword(kUncKey, "EnableHighDef", &m_enableHighDef, 1, true);
  // Bit 1 stands for high definition and bit 0 for standard: both on gives 3, high definition
  // alone gives 2.
  m_hdsdFormat = (m_enableHighDef ? 2u : 0u) | (m_enableStandardDef ? 1u : 0u);
  ReadDword(kUncKey, "RP215EncodeLine", &m_rp215EncodeLine, 6, true);
  ReadDword(kUncKey, "RP215AllowSearch", &m_rp215AllowSearch, 0, true);

  for (int i = 0; i < 8; ++i) {
    char vitc[] = "VITCSourcePrecedence0";
    char ltc[] = "LTCSourcePrecedence0";
    // sizeof counts the closing zero, so size - 2 is the final digit. One character is replaced,
    // which works for indexes 0 to 9.
    vitc[sizeof(vitc) - 2] = (char)('0' + i);
    ltc[sizeof(ltc) - 2] = (char)('0' + i);
    ReadDword(board, vitc, &m_vitcPrecedence[i], m_vitcPrecedence[i], true);
    ReadDword(board, ltc, &m_ltcPrecedence[i], m_ltcPrecedence[i], true);
  }

  ReadDwordKeep(board, "VerticalBlankEnabled", &m_vbEnabled);
  ReadDwordKeep(board, "VerticalBlankSaveRawData", &m_vbSaveRaw);
  ReadDwordKeep(kUncKey, "VerticalBlankNeverAllow", &m_vbNeverAllow);
  // Packs the two switches into one word: enabled with raw data saved gives 3, enabled alone gives
  // 1. The look-up table word below is built the same way.
  m_vbWord = (m_vbSaveRaw ? 2u : 0u) | (m_vbEnabled ? 1u : 0u);
  ReadDword(kUncKey, "DefaultLUTEnable", &m_lutEnable, 0, true);
  ReadDword(kUncKey, "DefaultLUTLinear", &m_lutLinear, 0, true);
  m_lutWord = (m_lutLinear ? 2u : 0u) | (m_lutEnable ? 1u : 0u);
  m_bitDepth = m_bits;
  m_pendingSignalFormat = m_signalFormat;
  m_alphaMode = 1;
  m_tcType = 2;
  m_tcSource = 4;
  m_master = this;
}

// The numbered steps depend on one another: defaults clear the pointers before lists are made, the
// key is built before a board setting is read, and the state library comes last.
CDevio::CDevio(uint32_t openFlags) : m_nmosRunning(0), m_reconfigure(0)
{
  // Counted before the routing lock is looked at further down. A board being destroyed meanwhile
  // then sees a count above 1 and leaves the shared lock alone.
  g_devio.boardCount.fetch_add(1);

  // 1. Defaults, the lists and the meters.
  InitDefaults();
  m_audioCadence.Set(1001, 30);
  m_nmosThreadId = 0;
  m_nmosThread = nullptr;
  m_overlayTexts = newList();
  m_recQ = newList();
  m_playQ = newList();
  // Pair lists start as null and only play pair 0 gets a list here, so code walking these arrays
  // must expect null entries.
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i) m_audioRecQ[i] = m_audioPlayQ[i] = nullptr;
  m_audioPlayQ[0] = newList();
  m_previewQ = newList();
  m_frameRecords = newList();

  // 2. Cadence of 48 kHz audio at the record's 30000/1001.
  SetAudioCadence(48000);

  // 3. Settings key of the board named by the flags (numbers of 64 and up
  // read as board 0 here).
  uint32_t n = DevioBoardNumberFromFlags(openFlags);
  // The limit value itself passes DevioBoardNumberFromFlags but is turned into 0 here. Open uses
  // GetBoardIndex without this extra test, so for that one number the two keys differ.
  BuildConfigKey(n < DEVIO_MAX_BOARD_NUMBER ? n : 0);

  // 4. Superimpose defaults and the text cell of font 2.
  m_superimposeX = 240;
  m_superimposeY = 300;
  m_superimposeFont = 2;
  textCell(m_superimposeFont, &m_textWidth, &m_textHeight);
  m_maxFrameUnits = 5;

  // 5.-9. Settings.
  ReadConstructorSettings();

  // 10. Cadence at the record's rate.
  if (m_vid.rate && m_vid.scale) SetAudioCadence(48000);

  // 11. Serial defaults, timecode records, quality and play delay.
  m_comBaud = 38400;
  m_comDataBits = 8;
  m_comParity = 1;
  m_comStopBits = 1;
  for (DevioTcRecord& t : m_tc) t = {4, -1, 0};
  m_tc7 = {69, -1, 0};
  m_ancA.length = m_ancB.length = 0;
  m_curStatus = &m_frameStatus;
  m_playDelayScale = 1;
  // A second read of DefaultQuality, this time storing 6000 when it is missing. The result
  // replaces the m_vid.quality set by ReadConstructorSettings, so the record never keeps that
  // earlier 0.
  uint32_t quality = 6000;
  ReadDword(m_cfgKey, "DefaultQuality", &quality, 6000, true);
  if (quality > 10000) quality = 10000;
  m_vid.quality = (int32_t)quality;
  uint32_t delay = (uint32_t)m_playDelay;
  // The delay is signed but settings are read as unsigned words, hence the local copy; with no
  // entry the default of 6 stays.
  if (ReadDwordKeep(m_cfgKey, "PlayDelay", &delay) == 0) m_playDelay = (int32_t)delay;

  // 12. Locks.
  kvOSInitializeCriticalSection(&m_lock);
  {
    // Boards are made and deleted by opens and closes on several threads.
    std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
    // The first board makes the lock and later ones find it. It is initialised before the shared
    // pointer is set, so whoever sees the pointer sees a usable lock.
    if (!g_devio.routingLock) {
      KV_CRITICAL_SECTION* cs = new KV_CRITICAL_SECTION();
      kvOSInitializeCriticalSection(cs);
      g_devio.routingLock = cs;
    }
  }

  // 13. State notification, when the state library is installed.
  LoadStateLibrary();
}

void CDevio::LoadStateLibrary()
{
  // Keeps a library already loaded, so a repeated call does not take a second reference.
  if (m_stateLib) return;
  // Only by full path from devio's own folders: never from the working
  // folder or the system's search path.
  char dir[KV_MAX_PATH];
  const char* names[] = {"libxjqint.so", "xjqint.so"};
  // Tries both names in the library folder before turning to the program folder, and stops at the
  // first file that loads. A file that exists but fails to load does not end the search.
  for (int where = 0; where < 2 && !m_stateLib; ++where) {
    int r = where == 0 ? kvOSGetDynaLibDir(dir, sizeof(dir)) : kvOSGetAppDir(dir, sizeof(dir));
    if (r != 0 || !dir[0]) continue;
    for (const char* name : names) {
      // Folder and name are joined as they are, so the folder string has to end with its
      // separator.
      std::string path = std::string(dir) + name;
      if (!kvOSFileExists(path.c_str())) continue;
      m_stateLib = kvOSLoadLibrary(path.c_str(), 2);
      if (m_stateLib) break;
    }
  }
  if (!m_stateLib) return;
  m_intSetState = reinterpret_cast<DevioIntSetStateFn>(kvOSGetProcAddress(m_stateLib, "intSetState"));
  // A library without the entry point is released again. After this function m_stateLib and
  // m_intSetState are either both set or both null.
  if (!m_intSetState) {
    kvOSFreeLibrary(m_stateLib);
    m_stateLib = nullptr;
  }
}

int32_t CDevio::NotifyState(const MEDIACMD* record)
{
  // Having no state library is a normal case: callers get -1 and nothing else happens.
  if (!m_intSetState) return -1;
  return m_intSetState((int32_t)GetBoardIndex(), record);
}

// ---------------------------------------------------------------------------
// Open and Close.

void CDevio::ReadOpenSettings()
{
  const char* board = m_cfgKey;
  ReadDword(kUncKey, "F2Dominant", &m_f2Dominant, 0, true);
  ReadDword(kDevioKey, "CurrentAudioInput", &m_audioInputCurrent, 0, true);
  ReadDword(kDevioKey, "AudioMonitor", &m_audioMonitor, 0, true);
  ReadDword(kDevioKey, "VideoMonitor", &m_videoMonitor, 0, true);
  {
    // Held while the superimpose settings change, so that code taking the same lock does not meet
    // a new type with an old position.
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    uint32_t on = m_superimpose;
    ReadDword(kDevioKey, "Superimpose", &on, 0, true);
    m_superimpose = on;
    ReadDword(kDevioKey, "SuperimposeType", &m_superimposeType, 0, true);
    ReadDword(kDevioKey, "SuperimposeX", &m_superimposeX, 240, true);
    ReadDword(kDevioKey, "SuperimposeY", &m_superimposeY, 300, true);
  }
  uint32_t vgaOnly = (uint32_t)g_devio.superimposeVgaOnly;
  ReadDword(kDevioKey, "SuperimposeVGAOnly", &vgaOnly, 0, true);
  g_devio.superimposeVgaOnly = (int32_t)vgaOnly;
  // The display monitor draws the superimposed texts instead of this board.
  if (vgaOnly && m_superimpose) {
    // The request flag passes the job on and this board's own switch goes off, so the texts are
    // not drawn twice.
    m_superimpose = 0;
    g_devio.superimposeRequest = 1;
  }
  ReadDword(kUncKey, "HDSDITransferType", &m_transferType, 256, true);
  ReadDword(kDevioKey, "UseAllFileTypes", &m_useAllFileTypes, 0, true);
  ReadDword(kDevioKey, "EnableAudScrub", &m_enableAudScrub, 0, true);
  ReadDword(kDevioKey, "ShowVITCLines", &m_showVitcLines, 0, true);
  ReadDword(kDevioKey, "MaxFrameUnits", &m_maxFrameUnits, 5, true);
  ReadDword(kDevioKey, "SmpteAudioEncodeChannel", &m_smpteEncodeChannel, 0, true);
  // Channels run from 1 to 32, with 0 for none; a stored 33 is treated as none and is not cut to
  // 32.
  if (m_smpteEncodeChannel > 32) m_smpteEncodeChannel = 0;
  ReadDword(kDevioKey, "SmpteAudioDecodeChannel", &m_smpteDecodeChannel, 0, true);
  if (m_smpteDecodeChannel > 32) m_smpteDecodeChannel = 0;
  ReadDword(kDevioKey, "SmpteAudioEnabled", &m_smpteEnabled, 0, true);
  ReadDword(kDevioKey, "SmpteAudioRegenerate", &m_smpteRegenerate, 0, true);
  // When enabled, both directions share one channel and the decode channel wins: decode 3 with
  // encode 5 gives 3 for both, decode 0 with encode 5 gives 5 for both.
  if (m_smpteEnabled) {
    m_smpteEnabled = 3;
    if (m_smpteDecodeChannel) m_smpteEncodeChannel = m_smpteDecodeChannel;
    else m_smpteDecodeChannel = m_smpteEncodeChannel;
  }
  // Must follow the channel settling above, because the setup copies a bit of the decode channel.
  if ((m_smpteDecodeChannel || m_smpteEncodeChannel) && m_boardKind >= DEVIO_KIND_HARDWARE_MIN) SetupSmpteEmbedding();

  ReadDword(kVgaKey, "ReduceVGAFrameRate", &g_devio.reduceVga[0], 0, true);
  ReadDword(kUncKey, "OverrideVideoSize", &m_overrideVideoSize, 0, true);
  ReadDword(kUncKey, "VideoSizeX", &m_videoSizeX, 0, true);
  ReadDword(kUncKey, "VideoSizeY", &m_videoSizeY, 34, true);
  ReadDword(kUncKey, "VideoSizeW", &m_videoSizeW, 720, true);
  ReadDword(kUncKey, "VideoSizeH", &m_videoSizeH, 486, true);
  ReadDword(kUncKey, "VideoType", &m_videoType, 2, true);
  if (m_videoType == 0) m_videoType = 2;
  ReadDword(kUncKey, "VideoRate", &m_videoRate, 24, true);
  ReadDword(kUncKey, "VideoScale", &m_videoScale, 1, true);

  ReadDword(board, "DATAComPort", &m_comPort, 0, true);
  ReadDword(board, "DATAProtocol", &m_comProtocol, 0, true);
  ReadDword(board, "DATABaudRate", &m_comBaud, 38400, true);
  ReadDword(board, "DATADataSize", &m_comDataBits, 8, true);
  ReadDword(board, "DATAParity", &m_comParity, 1, true);
  ReadDword(board, "DATAStopBits", &m_comStopBits, 1, true);
  // Opened only while no descriptor is held, so a second Open does not lose the first one. Close
  // leaves the port open; FreeBoardResources closes it.
  if (m_comPort != 0 && m_comPort != 0xFFFFFFFFu && m_comHandle < 0) {
    m_comHandle = serialOpen(m_comPort);
    if (m_comHandle >= 0) serialSetup(m_comHandle, m_comBaud, m_comDataBits, m_comParity, m_comStopBits);
  }

  ReadDword(board, "PreferredScanType", &m_preferredScanType, 0, true);
  ReadDword(board, "VariCamEnabled", &m_variCam, 0xFFFFFFFFu, true);
  ReadDword(board, "RecordStartType", &m_recordStartType, 0, true);
  ReadDword(board, "RecordStartTime", &m_recordStartTime, 0, true);
  ReadDword(board, "RecordStartDuration", &m_recordStartDuration, 0xFFFFFFFFu, true);
  ReadDword(board, "VideoInputCurrent", &m_videoInputCurrent, 256, true);
  ReadDword(board, "VideoLinkMethod", &m_videoLinkMethod, 1, true);
  ReadDword(board, "VideoOutputCurrent", &m_videoOutputCurrent, 256, true);
  ReadDwordKeep(board, "AudioInputCurrent", &m_audioInputCurrent);
  ReadDword(board, "AudioOutputCurrent", &m_audioOutputCurrent, 1024, true);
  ReadDword(board, "VideoInputAnalog", &m_videoInputAnalog, 1, true);
  ReadDword(board, "VideoOutputAnalog", &m_videoOutputAnalog, 1, true);
  ReadDword(board, "AnamorphicSD", &m_anamorphicSD, 0, true);
  ReadDword(board, "SDAspectRatio16by9", &m_sd16by9, 0, true);
  ReadDword(kConfigKey, "AllowIndependentChannelConfigs", &m_independentConfigs, 0, true);
  ReadDwordKeep(kDevioKey, "vMarkAlpha", &m_markAlpha);
  // An alpha above 100 is out of range and falls to 0 instead of to the limit.
  if (m_markAlpha > 100) m_markAlpha = 0;
  ReadDwordKeep(kDevioKey, "vMarkXPos", &m_markX);
  ReadDwordKeep(kDevioKey, "vMarkYPos", &m_markY);

  // Channel maps: 16 entries of 32 bits each; a stored block of another size
  // is not taken.
  uint32_t map[16];
  uint32_t len = sizeof(map);
  // Read into a local block first, so an entry of the wrong size leaves the present map whole.
  // Exactly 64 bytes are accepted.
  if (kvCFGValueBinary(KV_CFG_SHARED, board, "AudioMappingInput", map, &len, 0) == 0 && len == sizeof(map))
    memcpy(m_audioMapIn, map, sizeof(map));
  // The previous call may have changed the length, so it is set again before the second read.
  len = sizeof(map);
  if (kvCFGValueBinary(KV_CFG_SHARED, board, "AudioMappingOutput", map, &len, 0) == 0 && len == sizeof(map))
    memcpy(m_audioMapOut, map, sizeof(map));
}

// Records the arguments, selects the board's settings and reads them, then may create the scope
// engine. The base version returns -1 on every path, even though this preparation has been done
// and stays in effect.
int32_t CDevio::Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* /*name*/)
{
  m_openArg = channelMask;
  m_openValue = value;
  m_openFlags = flags;
  // Has to come after m_openFlags is set and before the settings are read: the flags here may name
  // another board than those given to the constructor.
  BuildConfigKey(GetBoardIndex());
  DevioReadHostOptions();

  ReadOpenSettings();

  // The scope engine, unless this is an audio board or a preview handle.
  bool audioKind = m_boardKind >= 3 && m_boardKind <= 6;
  if (!audioKind && !(flags & DEVIO_OPEN_PREVIEW)) {
    uint32_t disable = 0;
    ReadDword(kDevioKey, "DisableVectorScope", &disable, 0, true);
    // A scope host gets the engine even when the setting disables it. The test of m_scope keeps a
    // repeated Open from replacing an engine that was not closed.
    if ((disable == 0 || g_devio.scopeHost) && !m_scope && g_devioServices.scopeCreate)
      m_scope = g_devioServices.scopeCreate(this);
  }
  return -1;
}

// Releases only the scope engine; queues, serial port and monitor handles stay until destruction.
// The pointer is cleared even when no delete service is registered, so a second Close does nothing
// more.
int32_t CDevio::Close()
{
  if (m_scope && g_devioServices.scopeDelete) {
    g_devioServices.scopeDelete(m_scope);
    ++m_scopeDeletes;
  }
  m_scope = nullptr;
  return 0;
}

int32_t CDevio::SetupSmpteEmbedding()
{
  // Another sample size disarms the setup, so an earlier armed state cannot outlive a change of
  // audio format.
  if (m_aud.wfx.bitsPerSample != 16) {
    m_smpteSetup.armed = 0;
    logWarning("DevIO: Unable to setup/start SMPTE. Audio bit depth MUST be 16");
    return -1;
  }
  m_smpteSetup.armed = 1;
  m_smpteSetup.sampleRate = m_aud.wfx.samplesPerSec & 0xFFFFu;
  m_smpteSetup.bits = 16;
  // Only the lowest bit of the channel number is kept: channel 5 gives 1, channel 4 gives 0.
  m_smpteSetup.channelBit = m_smpteDecodeChannel & 1u;
  m_smpteSetup.tcType = m_tcType;
  return 0;
}

// ---------------------------------------------------------------------------
// Destruction.

static void freeFrameList(CDevio* board, d_List*& list)
{
  // Takes the pointer by reference so that the member itself becomes null. An exception while
  // clearing or closing is logged, and the list object is still deleted.
  if (!list) return;
  try {
    board->m_clearQ(list);
    d_ListClose(list);
  } catch (const std::exception& e) {
    logException("~CDevio", __LINE__, &e);
  } catch (...) {
    logException("~CDevio", __LINE__, nullptr);
  }
  delete list;
  list = nullptr;
}

void CDevio::FreeBoardResources()
{
  // The translator first, with no list locked: a job still delivering takes
  // its target list's lock and feeds the monitor paths and overlay texts
  // freed below; the translator's lists hold frames too.
  try {
    // The handler here and the line after it leave m_codec null even if stopping fails halfway, so
    // the rest of the teardown goes on without it.
    DeleteCodec();
  } catch (...) {
    logException("~CDevio DevioCodec", __LINE__, nullptr);
  }
  m_codec = nullptr;

  // Overlay texts.
  if (m_overlayTexts) {
    // The text is freed before the entry that points to it.
    while (void* e = d_ListRemoveTail(m_overlayTexts)) {
      DevioOverlayText* t = static_cast<DevioOverlayText*>(e);
      KVFree(t->text);
      KVFree(t);
    }
    d_ListClose(m_overlayTexts);
    delete m_overlayTexts;
    m_overlayTexts = nullptr;
  }

  if (m_scope && g_devioServices.scopeDelete) g_devioServices.scopeDelete(m_scope);
  m_scope = nullptr;

  // Monitor bindings.
  // The shared handles are closed only by their last user.
  if (m_audioMonitorHandle) CloseAudioMonitor();
  if (m_videoMonitorHandle) CloseVideoMonitor();

  // Frames still queued, record side then play side, one list lock at a time.
  try {
    if (m_recQ) {
      // The video list's lock covers the audio record lists too; below, the play list's lock
      // covers the audio play lists and the preview list. This pass only empties the lists, which
      // are deleted further down once the locks are released.
      d_ListLock(m_recQ);
      m_clearQ(m_recQ);
      for (d_List* l : m_audioRecQ) m_clearQ(l);
      d_ListUnLock(m_recQ);
    }
    if (m_playQ) {
      d_ListLock(m_playQ);
      m_clearQ(m_playQ);
      for (d_List* l : m_audioPlayQ) m_clearQ(l);
      m_clearQ(m_previewQ);
      d_ListUnLock(m_playQ);
    }
  } catch (const std::exception& e) {
    logException("~CDevio", __LINE__, &e);
  } catch (...) {
    logException("~CDevio", __LINE__, nullptr);
  }

  kvOSDeleteCriticalSection(&m_lock);

  for (int i = 0; i < DEVIO_LOUD_GROUPS; ++i) {
    try {
      // Without a registered service the meters are this library's own.
      void (*release)(void*, int32_t) =
          g_devioServices.meterDelete ? g_devioServices.meterDelete : devioLoudnessMeterDelete;
      // The second argument tells the two meters of a group apart: 0 for A, 1 for B.
      if (m_loudMeterA[i]) release(m_loudMeterA[i], 0);
      if (m_loudMeterB[i]) release(m_loudMeterB[i], 1);
    } catch (...) {
      logException("~CDevio r128", __LINE__, nullptr);
    }
    m_loudMeterA[i] = m_loudMeterB[i] = nullptr;
  }

  // The lists are emptied once more before they are deleted, which catches frames left behind if
  // the locked pass above was cut short by an exception.
  freeFrameList(this, m_recQ);
  freeFrameList(this, m_playQ);
  for (d_List*& l : m_audioRecQ) freeFrameList(this, l);
  for (d_List*& l : m_audioPlayQ) freeFrameList(this, l);
  freeFrameList(this, m_previewQ);

  KVFree(m_thumb);
  m_thumb = nullptr;
  KVFree(m_thumbPacked);
  m_thumbPacked = nullptr;
  if (m_frameRecords) {
    while (void* r = d_ListRemoveHead(m_frameRecords)) KVFree(r);
    d_ListClose(m_frameRecords);
    delete m_frameRecords;
    m_frameRecords = nullptr;
  }

  {
    // Drawing objects go under the burn-in lock, so code that draws under the same lock finds
    // either a whole object or null.
    std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
    if (g_devioServices.drawRelease) {
      if (m_overlayDraw) g_devioServices.drawRelease(m_overlayDraw);
      if (m_markDraw) g_devioServices.drawRelease(m_markDraw);
    }
    m_overlayDraw = m_markDraw = nullptr;
  }
  // A failed release is only logged, and the pointer is dropped either way so that it cannot be
  // used again.
  if (m_freezeFrame && DFrameMem(DFM_FREE, 0, 0, &m_freezeFrame) != 0) logWarning("Unable to free dframe freeze ");
  m_freezeFrame = nullptr;
  DevioInfoDelete(&m_info);
  // Deleting is followed by a reset so that the information record holds no pointers to what was
  // just freed.
  DevioInfoReset(&m_info);
  if (m_comHandle >= 0) close(m_comHandle);
  m_comHandle = -1;

  // Cleared before the library is unloaded, so NotifyState answers -1 and cannot jump into code
  // that is gone.
  m_intSetState = nullptr;
  if (m_stateLib) kvOSFreeLibrary(m_stateLib);
  m_stateLib = nullptr;

  for (char*& n : m_deviceNames) {
    KVFree(n);
    n = nullptr;
  }
  for (DevioNamedValue& v : m_namedValues) {
    KVFree(v.text);
    v = {0, nullptr};
  }
}

CDevio::~CDevio()
{
  // Tells the thread to stop before the slower teardown, which shortens the wait at the end. It
  // may still run meanwhile, since it touches only the flags and the board number and none of the
  // freed resources.
  m_nmosRunning = 0;
  FreeBoardResources();
  DevioForgetBoardModeState(this);
  {
    std::lock_guard<std::recursive_mutex> stateLock(DevioOpenLock());
    // fetch_sub returns the count before the subtraction, so 1 means this was the last board. The
    // open lock keeps a constructor from testing the pointer while the routing lock is being
    // deleted.
    if (g_devio.boardCount.fetch_sub(1) == 1 && g_devio.routingLock) {
      kvOSDeleteCriticalSection(g_devio.routingLock);
      delete g_devio.routingLock;
      g_devio.routingLock = nullptr;
    }
  }
  // Waits for the thread. It has to happen before the destructor returns, because the thread still
  // reads members of this object.
  StopNmosThread();
}

// ---------------------------------------------------------------------------
// NMOS configuration-change thread.
//
// The application signals "CorvaneNMOSConfigChange_<board>_<r|t>x_{...}" for
// a board's receive or transmit flows; the thread waits on both names of
// its board, so a change of either kind marks the board for re-opening.

static void nmosEventName(char* out, size_t cap, uint32_t board, char flow)
{
  snprintf(out, cap, DEVIO_NMOS_EVENT_TEMPLATE, (int)board, flow);
}

uint32_t CDevio::NmosThread(void* arg)
{
  CDevio* board = static_cast<CDevio*>(arg);
  const char flows[2] = {'r', 't'};
  char names[2][160];
  KVHANDLE events[2] = {nullptr, nullptr};
  // The names are built once, from the board number at the time the thread starts; a later change
  // of the open flags does not reach a running thread.
  for (int i = 0; i < 2; ++i) nmosEventName(names[i], sizeof(names[i]), board->GetBoardIndex(), flows[i]);

  auto tryOpen = [&](int i) {
    events[i] = kvOSOpenEvent(0xC0000000u, 0, names[i]);
    if (!events[i]) {
      // Not found is the usual state until the application has created the event, so only other
      // errors are logged.
      uint32_t err = kvOSGetLastError();
      if (err != KV_ERROR_FILE_NOT_FOUND) ErrOut("kvOSOpenEvent failed with error : %d %s\n", (int)err, names[i]);
    }
  };
  for (int i = 0; i < 2; ++i) tryOpen(i);

  while (board->m_nmosRunning) {
    // Polls while neither event exists. Without the sleep the loop would spin, as there is nothing
    // to wait on.
    if (!events[0] && !events[1]) {
      // Sleep 500 ms in short steps so that a stop is seen at once.
      for (int s = 0; s < 10 && board->m_nmosRunning; ++s) kvOSSleep(50);
      for (int i = 0; i < 2; ++i)
        if (!events[i]) tryOpen(i);
      continue;
    }
    for (int i = 0; i < 2 && board->m_nmosRunning; ++i) {
      if (!events[i]) {
        // One event is already open, so the missing one is simply tried again on each pass; the
        // wait on the other sets the pace.
        tryOpen(i);
        continue;
      }
      // The time limit lets the loop see a stop within about 250 ms. The thread only raises
      // m_reconfigure; whoever acts on it has to lower it.
      if (kvOSWaitForSingleObject(events[i], 250) == KV_WAIT_OBJECT_0) board->m_reconfigure = 1;
    }
  }
  for (KVHANDLE e : events)
    if (e) kvOSCloseEvent(e);
  return 0;
}

int32_t CDevio::StartNmosThread()
{
  uint32_t disable = 0;
  ReadDwordKeep(kUncKey, "DisableNMOS", &disable);
  if (disable) return -1;
  if (m_nmosThread) {
    // A thread still running counts as started. One that has ended leaves its handle behind, which
    // is closed here before a new thread is made.
    if (kvOSGetExitCodeThread(m_nmosThread, nullptr, "Devio::NMOS") == KV_STILL_ACTIVE) return 0;
    kvOSCloseThread(m_nmosThread, "Devio::NMOS");
    m_nmosThread = nullptr;
  }
  // Set before the thread is created: the thread tests it at its first loop and would leave at
  // once if it were still 0.
  m_nmosRunning = 1;
  m_nmosThread = kvOSCreateThread(nullptr, 0, &CDevio::NmosThread, this, 0, &m_nmosThreadId, "Devio::NMOS");
  // Undoes the flag, so a failed start leaves the same state as no start and StopNmosThread
  // returns early.
  if (!m_nmosThread) {
    m_nmosRunning = 0;
    m_nmosThreadId = 0;
    return -1;
  }
  return 0;
}

void CDevio::StopNmosThread()
{
  // Clears the flag even when no handle is held; calling this twice is harmless, because the
  // handle is null after the first time.
  m_nmosRunning = 0;
  if (!m_nmosThread) return;
  if (!DevioThreadEnded(m_nmosThread, "Devio::NMOS", 24, 125)) {
    // The thread reads this board: it must end before the board goes, so
    // keep waiting rather than leave it running on freed memory.
    logCaution("Unable to close thread in time, waiting (Devio::NMOS)");
    kvOSWaitForSingleObject(m_nmosThread, KV_INFINITE);
  }
  // Reached only once the thread has ended, by the timed wait or by the endless one.
  kvOSCloseThread(m_nmosThread, "DevIO::NMOS");
  m_nmosThread = nullptr;
  m_nmosThreadId = 0;
}

// ---------------------------------------------------------------------------
// Program folder look-up.

// Longest mount point that is a prefix of path ("/" when none is found).
static std::string mountOf(const std::string& path)
{
  std::string best = "/";
  // Where the mount list cannot be read, "/" is the answer, which is a valid prefix of an absolute
  // path.
  FILE* f = fopen("/proc/self/mounts", "re");
  if (!f) return best;
  char line[4096];
  while (fgets(line, sizeof(line), f)) {
    char dev[1024], dir[2048];
    // The field widths leave room for the closing zero in each buffer. A line without both fields
    // is skipped.
    if (sscanf(line, "%1023s %2047s", dev, dir) != 2) continue;
    std::string d = dir;
    if (d.size() <= best.size()) continue;
    // The character after the prefix must be '/' or the end, so "/mnt/a" is not taken for
    // "/mnt/abc/bin/". With "/data" and "/data/app" both mounted, "/data/app/bin/" gives
    // "/data/app".
    if (path.compare(0, d.size(), d) == 0 && (path.size() == d.size() || path[d.size()] == '/')) best = d;
  }
  fclose(f);
  return best;
}

// Answers 1 when the file is in the program's folder or in a fixed folder at the root of the same
// mount, and 0 otherwise, including for a null, empty or refused name.
int32_t CDevio::FileExistsInAppDir(const char* name)
{
  if (!name || !*name) return 0;
  // Plain file names only: no folders, no way out of the program's folders.
  if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return 0;
  char dir[KV_MAX_PATH];
  if (kvOSGetAppDir(dir, sizeof(dir)) != 0 || !dir[0]) return 0;
  std::string app = dir;
  if (kvOSFileExists((app + name).c_str())) return 1;
  std::string mount = mountOf(app);
  // A mount such as "/data" needs the separator added, while "/" already ends with one and must
  // not get a second.
  if (mount.empty() || mount.back() != '/') mount += '/';
  return kvOSFileExists((mount + "corvane/bin/" + name).c_str()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Codec translator bindings.

void CDevio::CreateCodec(uint32_t channel)
{
  // Does nothing if a translator exists, so a board has at most one. Without a registered service
  // m_codec stays null and the calls below do nothing or answer 0 or null.
  if (!m_codec && g_devioServices.codecCreate) m_codec = g_devioServices.codecCreate(this, channel);
}

void CDevio::StartCodec()
{
  // The quality is handed over at this moment; this class does not pass on later changes to
  // m_vid.quality.
  if (m_codec && g_devioServices.codecStart) g_devioServices.codecStart(m_codec, uint32_t(m_vid.quality));
}

void CDevio::DeleteCodec()
{
  CAVCodec* c = m_codec;
  if (!c) return;
  // The order matters: stop first so that no job refills the queues, clear them while m_codec is
  // still set because both helpers test it, then drop the pointer before the object is deleted.
  if (g_devioServices.codecStop) g_devioServices.codecStop(c);
  CodecClearRecQ();
  CodecClearPlayQ();
  m_codec = nullptr;
  if (g_devioServices.codecDelete) g_devioServices.codecDelete(c);
}

void CDevio::CodecClearRecQ()
{
  if (m_codec && g_devioServices.codecClearRecQ) g_devioServices.codecClearRecQ(m_codec);
}

void CDevio::CodecClearPlayQ()
{
  if (m_codec && g_devioServices.codecClearPlayQ) g_devioServices.codecClearPlayQ(m_codec);
}

void CDevio::CodecFlushPlayQ()
{
  if (m_codec && g_devioServices.codecFlushPlayQ) g_devioServices.codecFlushPlayQ(m_codec);
}

uint32_t CDevio::CodecPlayQueued()
{
  // 0 means nothing is queued as well as no translator being attached.
  return (m_codec && g_devioServices.codecNextPlayCount) ? g_devioServices.codecNextPlayCount(m_codec) : 0;
}

d_List* CDevio::CodecPlayTarget()
{
  return (m_codec && g_devioServices.codecPlayTarget) ? g_devioServices.codecPlayTarget(m_codec) : nullptr;
}

// ---------------------------------------------------------------------------
// Base defaults of the virtual operations.

CWaveVector* CDevio::GetWaveVector() { return m_scope; }

int32_t CDevio::SetWaveVector(CWaveVector* scope)
{
  // Neither frees the engine held before nor copies the new one. Close or destruction will pass
  // the new pointer to the delete service, so the caller must not delete it too.
  m_scope = scope;
  return 0;
}

// Keeps only channels the board has and replaces the earlier mask: asking for 5 on a board with
// channels 3 opens 1. The result is both stored and returned.
uint32_t CDevio::OpenVideo(uint32_t mask) { return m_openVideo = mask & m_videoChannels; }
uint32_t CDevio::OpenAudio(uint32_t mask) { return m_openAudio = mask & m_audioChannels; }
uint32_t CDevio::OpenData(uint32_t mask) { return m_openData = mask & m_dataChannels; }

// SetMode, the mode-command handler, lives in deviomode.cpp.

int32_t CDevio::Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t /*x*/)
{
  // Copies the current record as it stands, including its ancillary pointer into this board's
  // buffer. Either output may be null.
  if (statusOut) memcpy(statusOut, m_curStatus, sizeof(AvFrameStatus));
  // The time of this call, not the time the frame was shown.
  if (msOut) *msOut = vsyncGetCurMs();
  return m_curStatus->frameNumber;
}

// Board threads change the transport state (a play paused for its dropped
// frames) while callers ask it: read as one word.
int32_t CDevio::Status()
{
  // Relaxed order is enough for one whole word, but it says nothing about other fields: command
  // and speed read one after the other may belong to different moments.
  const int32_t c = __atomic_load_n(&m_state.command, __ATOMIC_RELAXED);
  return c == -1 ? 0 : c;
}
int32_t CDevio::GetStatus2() { return __atomic_load_n(&m_state.speed, __ATOMIC_RELAXED); }
// The 64-bit or wider answer is not passed on: callers receive 32 bits.
uint32_t CDevio::GetMemAvail() { return (uint32_t)DFrameMem(DFM_POOL_FREE32, 0, 0, nullptr); }

uint32_t CDevio::GetVideoChannels() { return m_videoChannels; }
int32_t CDevio::HasVideo() { return m_videoChannels != 0; }
uint32_t CDevio::GetAudioChannels() { return m_audioChannels; }
int32_t CDevio::HasAudio() { return m_audioChannels != 0; }
uint32_t CDevio::GetDataChannels() { return m_dataChannels; }
int32_t CDevio::HasData() { return m_dataChannels != 0; }

// The base serial operations do nothing and answer 0. They do not use the descriptor that
// ReadOpenSettings may have opened in m_comHandle.
int32_t CDevio::ComExists() { return 0; }
int32_t CDevio::ComOpen() { return 0; }
int32_t CDevio::ComClose() { return 0; }
int32_t CDevio::ComWrite(const void*, uint32_t) { return 0; }
int32_t CDevio::ComRead(void*, uint32_t, uint32_t) { return 0; }
int32_t CDevio::ComFlush(uint32_t, uint32_t) { return 0; }

int32_t CDevio::SupportsFrameStatus() { return 1; }
uint32_t CDevio::GetCompression() { return m_effCompression; }
uint32_t CDevio::GetCompressionFlags() { return m_compressionFlags; }
// Only compression 0x80000000 takes the code from the AvCodecCompression setting; other values
// report the one in the video record.
uint32_t CDevio::GetFourCC() { return m_effCompression == 0x80000000u ? m_codecFourCC : m_vid.bmi.compression; }
// With the table switched off the answer is 1, whatever the linear setting holds; only an enabled,
// non-linear table gives 0.
int32_t CDevio::IsLutLinear() { return (m_lutLinear || m_lutEnable == 0) ? 1 : 0; }
uint32_t CDevio::GetBitDepth() { return m_bitDepth; }
// The frame offset counts twice: a base of 1000, an offset of 16 and a picture offset of 8 give
// 1040.
int32_t CDevio::GetFrameBytes() { return m_frameBytesBase + 2 * m_frameOffset + m_pictureOffset; }
uint32_t CDevio::GetBitmapWord() { return m_bitmapWord; }
int32_t CDevio::GetFrameOffset() { return m_frameOffset; }
uint32_t CDevio::GetNativeFourCC() { return m_vid.bmi.compression; }
uint32_t CDevio::GetBoardCount() { return 1; }
int32_t CDevio::IsPlayFlagsSet() { return m_playFlags != 1; }
int32_t CDevio::IsRecordFlagsSet() { return m_recordFlags != 1; }
d_List* CDevio::GetPlayQueue() { return m_playQ; }
d_List* CDevio::GetRecQueue() { return m_recQ; }

d_List* CDevio::GetMonitorPlayQueue(uint32_t mask)
{
  AvHandle* h = m_videoMonitorHandle;
  if (!h || !mask) return nullptr;
  // The board slots are filled from the front, so the first null ends the search. The first board
  // sharing a channel with the mask supplies its queue; with mask 2, a slot with channels 1 is
  // passed over and one with 3 matches.
  for (int i = 0; i < DEVIO_HANDLE_BOARDS && h->videoBoards[i]; ++i)
    if (h->videoChannels[i] & mask) return h->videoBoards[i]->GetPlayQueue();
  return nullptr;
}

d_List* CDevio::GetAuxRecQueue(uint32_t) { return nullptr; }
int32_t CDevio::GetPlayFrameFor(DFRAME** out, uint32_t bytes, uint32_t kind, uint32_t)
{
  // The base version ignores the last argument and serves the request like an ordinary play frame.
  return GetPlayFrame(out, bytes, kind);
}
d_List* CDevio::GetExtraQueue() { return nullptr; }
d_List* CDevio::GetExtraQueue2() { return nullptr; }
uint32_t CDevio::GetTransferType() { return m_transferType; }
