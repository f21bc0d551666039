/*
 * Reads a live network stream through wexl::WexlTransportReader and hands it to the host as coded
 * frames and sound (Read) or as decoded 4:2:2 pictures (ReadUnc). Open makes the reader and waits
 * briefly for a first picture; after that the host's calls pull from the reader's queues.
 * refreshRecords copies the stream's format into the records under m_recordsLock, and a change
 * sets m_refresh, which SetMode passes on at the next status poll. The last format is also kept in
 * the settings, so that a later open has something to report before its stream shows its own.
 */
#include "wexlClass.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

#include "kvcfg.h"
#include "kvos.h"
#include "kvlog.h"
#include "kvresult.h"

namespace {

// One warning line of the plug-in.
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* fmt, ...)
{
  // Longer text is cut to fit, as vsnprintf writes no more than the 600 bytes.
  char text[600];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  ErrOut("WARNING(kvx_wexl): %s\n", text);
}

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoPicture = 0x40000000u;   // flags: nothing new in the record
// Set in positionFlags together with a return of 0: a live queue that is empty for the moment is
// no error, so the caller must look at this bit and not only at the result.
constexpr uint32_t kPosNoData = 0x80u;
constexpr uint32_t kErrNoFrame = 0xE8024023u;
constexpr uint32_t kYuv2 = 0x32767579u;  // decoded 8-bit 4:2:2

// Finds the number after "key" in a name that the caller has already put in lower case. atoi stops
// at the first character that is no digit, so "openwait=500&x=1" gives 500; a key without digits
// gives 0, and the fallback is used just when the key is absent.
int OptionNumber(const std::string& lower, const char* key, int fallback)
{
  size_t at = 0;
  while ((at = lower.find(key, at)) != std::string::npos) {
    // "framestobuffer=" is not the tail of "minframestobuffer=".
    if (strcmp(key, "framestobuffer=") == 0 && at >= 3 && lower.compare(at - 3, 3, "min") == 0) {
      // Steps past this match and searches on. In "minframestobuffer=8&framestobuffer=4" the first
      // match is at 3, behind "min", so the search restarts at 4, finds the key at 20 and returns
      // 4.
      at += 1;
      continue;
    }
    return atoi(lower.c_str() + at + strlen(key));
  }
  return fallback;
}

}  // namespace

// The defaults describe 1920 x 1080 at 24 bits: 1920 x 3 = 5760 bytes a line, 5760 x 1080 =
// 6220800 a picture, and a quarter more for the buffer. They must be in place before loadSettings,
// which replaces them with stored values and writes them out where nothing is stored.
CMFWexl::CMFWexl(uint32_t fileType) : CAMediaFile(fileType)
{
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof v);
  v.bmi.size = 40;
  v.bmi.width = 1920;
  v.bmi.height = 1080;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bytesPerLine = 5760;
  v.bmi.sizeImage = 6220800;
  v.suggestedBufferSize = 7776000;
  v.rate = 30000;
  v.scale = 1001;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.fileType = kFileType;
  snprintf(v.name, sizeof v.name, "wexl");
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.suggestedBufferSize = 96000;
  m_audInfo.fileType = kFileType;
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "wexl");
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "wexl");
  m_sysInfo.ioAlignment = 2048;
  m_sysInfo.fileType = kFileType;
  loadSettings();
}

CMFWexl::~CMFWexl() { Close(); }

void CMFWexl::loadSettings()
{
  const char* key = wexl::kWexlSettingsKey;
  // A missing value is written with its default (or the field's content).
  auto dword = [key](const char* name, uint32_t* value) {
    if (kvCFGValueDword(KV_CFG_SHARED, key, name, value, 0) != 0) kvCFGValueDword(KV_CFG_SHARED, key, name, value, 1);
  };
  dword("FramesToBuffer", &m_framesToBuffer);
  dword("MinFramesToBuffer", &m_minFramesToBuffer);
  // The smaller of the two wins: with 10 and 4 stored, m_framesToBuffer becomes 4. Only the member
  // changes; the stored value stays.
  if (m_framesToBuffer > m_minFramesToBuffer) m_framesToBuffer = m_minFramesToBuffer;
  // The format of the last stream: what the open reports until the stream
  // shows its own.
  XJQVIDEO& v = m_vidInfo;
  XJQAUDIO& a = m_audInfo;
  uint32_t u = 0;
  // The settings hold 32-bit values while the record fields differ in width and sign, so each goes
  // through u and is cast back to its own type. The field's present content serves as the default.
  auto field = [&](const char* name, auto* f) {
    u = uint32_t(*f);
    dword(name, &u);
    *f = std::remove_reference_t<decltype(*f)>(u);
  };
  field("LastBitCount", &v.bmi.bitCount);
  field("LastHeight", &v.bmi.height);
  field("LastWidth", &v.bmi.width);
  field("LastPitch", &v.bytesPerLine);
  field("LastCompression", &v.bmi.compression);
  v.fccHandler = v.bmi.compression;
  field("LastScale", &v.scale);
  field("LastRate", &v.rate);
  field("LastLength", &v.length);
  field("LastAudioFCC", &a.fccHandler);
  field("LastAudioChannels", &a.wfx.channels);
  field("LastAudioSamplesPerSec", &a.wfx.samplesPerSec);
  field("LastAudioBitsPerSample", &a.wfx.bitsPerSample);
  field("LastAudioLength", &a.length);
  field("LastTotalFrames", &m_sysInfo.totalFrames);
  field("LastPaddingGranularity", &m_sysInfo.ioAlignment);
  // Both are replaced together, since they only mean something as a ratio: 30000 / 1001 is 29.97
  // pictures a second.
  if (v.scale == 0 || v.rate == 0) {
    v.rate = 30000;
    v.scale = 1001;
  }
  // The sizes below are worked out again from the loaded fields, so they agree with them whatever
  // was stored. A negative width counts as 0, and a negative height is taken by its amount.
  const uint32_t w = uint32_t(std::max(v.bmi.width, 0)), h = uint32_t(std::abs(v.bmi.height));
  if (!v.bytesPerLine) v.bytesPerLine = (w * v.bmi.bitCount + 7) / 8;
  v.bmi.sizeImage = v.bytesPerLine * h;
  v.suggestedBufferSize = v.bytesPerLine * (h + h / 4);
  // For 2 channels of 16 bits at 48000 this gives 4 bytes a sample frame and 192000 a second. With
  // one of the three at zero the earlier figures stay.
  if (a.wfx.channels && a.wfx.bitsPerSample && a.wfx.samplesPerSec) {
    a.wfx.blockAlign = uint16_t(a.wfx.channels * a.wfx.bitsPerSample / 8);
    a.wfx.avgBytesPerSec = a.wfx.samplesPerSec * a.wfx.blockAlign;
  }
}

const char* CMFWexl::SrtRejectText(int32_t reason)
{
  static const char* const kText[] = {
    "Unknown or erroneous", "Error in system calls", "Peer rejected connection", "Resource allocation failure",
    "Rogue peer or incorrect parameters", "Listener's backlog exceeded", "Internal Program Error",
    "Socket is being closed", "Peer version too old", "Rendezvous-mode cookie collision", "Incorrect passphrase",
    "Password required or unexpected", "MessageAPI/StreamAPI collision", "Congestion controller type collision",
    "Packet Filter settings error", "Group settings collision", "Connection timeout"};
  // The table has entries 0 to 16. A reason outside 1 to 16 gets the first text, so no value can
  // index past the end; 10, for example, gives "Incorrect passphrase".
  return reason >= 1 && reason <= 16 ? kText[reason] : kText[0];
}

// Works only on its arguments, so the caller must collect a consistent set of them under its own
// lock. The name is shown as given and therefore has to be the masked one.
std::string CMFWexl::StatusText(int32_t state, int32_t detail, const std::string& name, size_t videoQueued,
                                size_t audioQueued, bool haveAudio)
{
  char text[600];
  switch (state) {
    case wexl::kReconnecting: snprintf(text, sizeof text, "Reconnecting %s", name.c_str()); break;
    case wexl::kOpeningConnection: snprintf(text, sizeof text, "Opening Connection %s", name.c_str()); break;
    case wexl::kStreamIdentified: snprintf(text, sizeof text, "Stream Identified %s 0x%08X", name.c_str(), 0u); break;
    case wexl::kStreamDecodingVideo: snprintf(text, sizeof text, "Decoding Video"); break;
    case wexl::kStreamBuffering: snprintf(text, sizeof text, "Stream Buffering"); break;
    case wexl::kConnected:
      if (haveAudio)
        snprintf(text, sizeof text, "Streaming V %d(%d) Audio %d", int(videoQueued), 0, int(audioQueued));
      else
        snprintf(text, sizeof text, "Streaming V %d", int(videoQueued));
      break;
    // One detail number serves several transports: the two RIST reasons are compared first, and
    // whatever else arrives is looked up as an SRT reject reason.
    case wexl::kConnectError:
      snprintf(text, sizeof text, "Stream Connection Error %s",
               detail == wexl::kRistWrongSecret      ? "Incorrect secret"
               : detail == wexl::kRistSecretRequired ? "Secret required"
                                                     : SrtRejectText(detail));
      break;
    case wexl::kStreamError: snprintf(text, sizeof text, "Stream Error"); break;
    case wexl::kStreamChanging: snprintf(text, sizeof text, "Stream is Changing"); break;
    default: snprintf(text, sizeof text, "Waiting for Connection to %s", name.c_str()); break;
  }
  return text;
}

void CMFWexl::refreshStatus()
{
  if (!m_reader) return;
  int32_t detail = 0;
  // The reader is asked before m_recordsLock is taken, so the lock is not held during that call.
  const int32_t state = m_reader->getNetStatus(&detail);
  std::lock_guard<std::recursive_mutex> l(m_recordsLock);
  setStatus(state, detail);
}

// Expects m_recordsLock to be held, as refreshStatus does. It logs on a change of state only,
// which keeps frequent polling from filling the log.
void CMFWexl::setStatus(int32_t state, int32_t detail)
{
  if (state == m_status) {
    // The same error may come with a new reason (no peer yet, then a peer
    // that rejects the passphrase).
    if (state == wexl::kConnectError || state == wexl::kStreamError) m_errorCode = detail;
    return;
  }
  // Once streaming, a short queue is no step back to buffering.
  if (m_status == wexl::kConnected && state == wexl::kStreamBuffering) return;
  static const char* const kNames[] = {"NoConnection",   "Reconnecting", "OpeningConnection", "StreamIdentified",
                                       "StreamDecodingVideo", "FoundVideo", "StreamDecodingAudio", "StreamBuffering"};
  // State 5 has a name in the table but is stored without a log line; the bounds also keep the
  // index inside the eight names.
  if (state >= 0 && state <= 7 && state != 5) ErrOut("CMFWexl status %s", kNames[state]);
  else if (state == wexl::kConnected)
    ErrOut("CMFWexl status CONNECTED %d %d", m_reader ? int(m_reader->videoFrameCount()) : 0,
           m_reader ? int(m_reader->audioFrameCount()) : 0);
  else if (state == wexl::kConnectError || state == wexl::kStreamError)
    ErrOut("CMFWexl status Connection/Status Error %d", int(detail));
  if (state == wexl::kConnectError || state == wexl::kStreamError) m_errorCode = detail;
  // This also replaces the kStreamChanging that refreshRecords sets, as soon as the reader reports
  // another state.
  m_status = state;
}

uint32_t CMFWexl::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name) return kFail;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) return kFail;
  // The lower-case copy is only for finding options. The reader gets the name as it was given,
  // because parts such as a passphrase depend on case.
  std::string lower(name);
  for (char& c : lower) c = char(tolower(uint8_t(c)));
  // Options in the name override the stored settings for this object; the current member is the
  // fallback, so a name without them changes nothing.
  m_framesToBuffer = uint32_t(OptionNumber(lower, "framestobuffer=", int(m_framesToBuffer)));
  m_minFramesToBuffer = uint32_t(OptionNumber(lower, "minframestobuffer=", int(m_minFramesToBuffer)));
  m_masked = wexl::MaskSecrets(name);
  // An Open while the reader still exists keeps that reader and skips both the set-up and the
  // wait; only the records, holders and status below are brought up to date.
  if (!m_reader) {
    // One line per connection made: a second open of a live name costs the
    // sender a second stream (or the port), so it shows in the log.
    ErrOut("kvx_wexl: opening %s", m_masked.c_str());
    std::string error;
    m_reader.reset(wexl::WexlTransportReader::createNew(name, &error));
    if (!m_reader) {
      ErrOut("kvx_wexl: %s cannot be opened: %s", m_masked.c_str(), error.empty() ? "set-up failed" : error.c_str());
      return kFail;
    }
    // At least one frame, even when the setting or the option is 0.
    m_reader->setFramesToBuffer(std::max(1u, m_framesToBuffer));
    // The host and the engine take the picture's size and rate at the open:
    // a sender already running gives the first picture's header within a
    // moment, so the open waits for it a little ("openwait=" ms). A source
    // that has not begun by then opens with the defaults.
    const int wait = OptionNumber(lower, "openwait=", 2000);
    // Polls every 10 ms, so the default of 2000 allows about 200 rounds and "openwait=0" skips the
    // wait. A connection or stream error ends it early, since no picture is to be expected then;
    // the open itself still goes on.
    for (int waited = 0; waited < wait && !m_reader->HaveVideo(); waited += 10) {
      int32_t detail = 0;
      const int32_t state = m_reader->getNetStatus(&detail);
      if (state == wexl::kConnectError || state == wexl::kStreamError) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A live stream has no known end, so the lengths are set to the largest value.
  m_vidInfo.length = 0xFFFFFFFFu;
  m_audInfo.length = 0xFFFFFFFFu;
  m_videoMask = 1;
  // Bits 0 and 1, the first stereo pair. describePairs widens the mask once the stream has shown
  // its sound.
  m_audioMask = 3;
  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (!m_streams[MF_AUDIO_STREAM_BASE]) m_streams[MF_AUDIO_STREAM_BASE] = m_AllocAStream();
  if (!m_streams[0] || !m_streams[MF_AUDIO_STREAM_BASE]) {
    ErrOut("Open(0x%lX)", 0xE8022007ul);
    return 0xE8022007u;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[MF_AUDIO_STREAM_BASE]->kind = MFSTREAM_AUDIO;
  // Must come before m_told is filled: what the stream has shown by now is the format the host
  // gets from this open. Clearing m_refresh afterwards drops a request that this very call may
  // have raised.
  refreshRecords();
  {
    std::lock_guard<std::mutex> l(m_toldLock);
    m_told = currentFormat();
    m_toldSet = true;
  }
  m_refresh = false;
  refreshStatus();
  // The name as logged elsewhere: its secrets masked.
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  if (show) ErrOut("\nkvx_wexl(%s)  ", m_masked.c_str());
  return 0;
}

// Can be called repeatedly, and the destructor calls it too: a second call finds no reader and no
// holders and logs nothing.
uint32_t CMFWexl::Close()
{
  const bool open = m_reader != nullptr;
  if (open) ErrOut("wexl plugin closing\n");
  if (m_reader) {
    ErrOut("wexl plugin close m_pWexlReaderVid\n");
    m_reader.reset();
  }
  // The last picture and the carried frame belong to the stream just closed; left in place, a
  // later open could show them as its own.
  m_lastPicture.clear();
  m_lastNumber = -1;
  m_haveCarried = false;
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      // A null slot tells Open and describePairs to allocate a new holder.
      m_streams[i] = nullptr;
    }
  if (m_isOpen) m_setClose();
  if (open) ErrOut("wexl plugin closed\n");
  return 0;
}

uint32_t CMFWexl::Channels(uint32_t* video, uint32_t* audio, uint32_t* info)
{
  if (video) *video = 1;
  if (audio) *audio = m_audioMask;
  if (info) *info = 0;
  return 0;
}

void CMFWexl::refreshRecords()
{
  if (!m_reader) return;
  XJQSYSTEM s;
  XJQVIDEO v;
  XJQAUDIO a;
  // The records are fetched into locals before the lock is taken. Below, video and sound are each
  // copied only once the stream has shown them, so until then the defaults or the last format stay
  // in force.
  m_reader->GetRecords(&s, &v, &a);
  std::lock_guard<std::recursive_mutex> records(m_recordsLock);
  if (m_reader->HaveVideo()) {
    v.fileType = kFileType;
    v.length = 0xFFFFFFFFu;
    snprintf(v.name, sizeof v.name, "wexl");
    // Room for the largest picture seen so far and then some.
    v.suggestedBufferSize = std::max<uint32_t>(v.suggestedBufferSize * 2, 4u << 20);
    m_vidInfo = v;
  }
  if (m_reader->haveSeenAudio()) {
    a.fileType = kFileType;
    a.length = 0xFFFFFFFFu;
    describePairs(&a);
    // Half a second of sound: one 16-bit pair at 48000 has 192000 bytes a second, which gives
    // 96000. It must follow describePairs, which sets the byte rate for all pairs.
    a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
    m_audInfo = a;
  }
  m_sysInfo.width = m_vidInfo.bmi.width;
  m_sysInfo.height = abs(m_vidInfo.bmi.height);
  m_sysInfo.rate = m_vidInfo.rate;
  m_sysInfo.scale = m_vidInfo.scale;
  // At 30000 / 1001 this is 1001000000 / 30000 = 33366 microseconds. The product is formed in 64
  // bits, as a larger scale would overflow 32, and a rate of 0 divides by 1.
  m_sysInfo.framePeriodUs = uint32_t(1000000ull * m_vidInfo.scale / std::max(1u, m_vidInfo.rate));
  m_sysInfo.totalFrames = m_sysInfo.length = 0xFFFFFFFFu;
  m_sysInfo.largestFrame = m_vidInfo.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  m_sysInfo.ioAlignment = 2048;
  m_sysInfo.fileType = kFileType;
  if (m_streams[0]) m_streams[0]->format.video = m_vidInfo;
  if (m_streams[MF_AUDIO_STREAM_BASE]) m_streams[MF_AUDIO_STREAM_BASE]->format.audio = m_audInfo;
  // A stream that began after the open (or changed) has another format than
  // the one the engine set up for: it is asked to read the records again.
  if (!m_reader->HaveVideo()) return;
  // The format is compared with two baselines: m_saved decides whether the settings are written,
  // m_told whether the host must read the records again. m_toldLock is taken inside m_recordsLock;
  // code that needs both must keep this order or risk a deadlock.
  const Format now = currentFormat();
  if (!(now == m_saved)) saveLastFormat(now);
  std::lock_guard<std::mutex> l(m_toldLock);
  if (m_toldSet && !(now == m_told)) {
    // The baseline moves along with the request, so one change raises one refresh however often
    // this method runs before SetMode picks it up.
    m_told = now;
    m_refresh = true;
    m_toldFrame = false;
    // Until the reader reports its next state.
    if (m_status != wexl::kStreamChanging) ErrOut("CMFWexl status Changing %d", int(m_errorCode));
    m_status = wexl::kStreamChanging;
  }
}

void CMFWexl::describePairs(XJQAUDIO* a)
{
  // Every pair of every sound stream, as one interleaved record.
  const uint32_t pairs = std::min(kMaxPairs, std::max(1u, m_reader->NumberedPairs()));
  // Three pairs of 16-bit sound give 6 channels, 12 bytes a sample frame and the mask (1 << 6) - 1
  // = 0x3F. Sixteen pairs or more need the case of their own below, because shifting a 32-bit
  // value by 32 is undefined.
  a->wfx.channels = uint16_t(pairs * 2);
  a->wfx.blockAlign = uint16_t(a->wfx.channels * std::max<uint16_t>(a->wfx.bitsPerSample, 16) / 8);
  a->wfx.avgBytesPerSec = a->wfx.blockAlign * a->wfx.samplesPerSec;
  m_audioMask = pairs >= 16 ? 0xFFFFFFFFu : (1u << (pairs * 2)) - 1;
  for (uint32_t p = 0; p < pairs; ++p) {
    // A reference to the slot itself, so that a new holder lands in m_streams. Slots already
    // filled are kept, and when the number of pairs falls the spare ones stay until Close.
    MFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!h) h = m_AllocAStream();
    if (h) h->kind = MFSTREAM_AUDIO;
  }
}

void CMFWexl::saveLastFormat(const Format& now)
{
  // Under m_recordsLock: the stream's format is the next open's until that
  // stream shows its own.
  const XJQVIDEO& v = m_vidInfo;
  const XJQAUDIO& a = m_audInfo;
  const bool interlaced = (v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
  // A width of 0 means no format has been recorded yet, so there is no earlier one to log.
  if (m_saved.width)
    ErrOut("Last Format 0x%08X %d x %d%s %.2f aud chan %d", unsigned(m_savedCompression), int(m_saved.width),
           int(m_saved.height), m_savedInterlaced ? "i" : "p", double(m_saved.rate) / std::max(1u, m_saved.scale),
           int(m_saved.audioChannels));
  const double fps = double(now.rate) / std::max(1u, now.scale);
  const size_t queued = m_reader ? m_reader->videoFrameCount() : 0;
  if (queued)
    ErrOut("Format change 0x%08X %d x %d%s %.2f aud chan %d in Queue (v %d a %d)  %s %d", unsigned(v.bmi.compression),
           int(now.width), int(now.height), interlaced ? "i" : "p", fps, int(now.audioChannels), int(queued),
           int(m_reader->audioFrameCount()), __FILE__, __LINE__);
  else
    ErrOut("Format change 0x%08X %d x %d%s %.2f aud chans %d %s %d", unsigned(v.bmi.compression), int(now.width),
           int(now.height), interlaced ? "i" : "p", fps, int(now.audioChannels), __FILE__, __LINE__);
  // Only after the log lines above, which still need the former values.
  m_saved = now;
  m_savedCompression = v.bmi.compression;
  m_savedInterlaced = interlaced;
  const char* key = wexl::kWexlSettingsKey;
  // The names given to put must match those in loadSettings, or the next open would not find the
  // values. The parameter is a copy, which gives the call an address to write from.
  auto put = [key](const char* name, uint32_t value) { kvCFGValueDword(KV_CFG_SHARED, key, name, &value, 1); };
  put("LastBitCount", v.bmi.bitCount);
  put("LastHeight", uint32_t(std::abs(v.bmi.height)));
  put("LastWidth", uint32_t(v.bmi.width));
  put("LastPitch", v.bytesPerLine);
  put("LastCompression", v.bmi.compression);
  put("LastScale", v.scale);
  put("LastRate", v.rate);
  put("LastAudioFCC", a.fccHandler);
  put("LastAudioChannels", a.wfx.channels);
  put("LastAudioSamplesPerSec", a.wfx.samplesPerSec);
  put("LastAudioBitsPerSample", a.wfx.bitsPerSample);
  // One save after all the values, not one for each.
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

CMFWexl::Format CMFWexl::currentFormat() const
{
  Format f;
  f.width = m_vidInfo.bmi.width;
  // Without its sign, so that 1080 and -1080 give the same height.
  f.height = abs(m_vidInfo.bmi.height);
  f.rate = m_vidInfo.rate;
  f.scale = m_vidInfo.scale;
  f.pictureFlags = m_vidInfo.pictureFlags;
  f.audioChannels = m_audInfo.wfx.channels;
  return f;
}

// Brings the records up to date and returns a copy, which the caller can use without holding the
// lock.
XJQVIDEO CMFWexl::videoRecord()
{
  refreshRecords();
  std::lock_guard<std::recursive_mutex> l(m_recordsLock);
  return m_vidInfo;
}

// Gives the records as the stream has them, in coded form; GetSysInfo is the one that describes
// decoded pictures. Null pointers are skipped.
uint32_t CMFWexl::GetFileInfo(uint32_t, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  refreshRecords();
  std::lock_guard<std::recursive_mutex> l(m_recordsLock);
  if (sys) *sys = m_sysInfo;
  if (vid) *vid = m_vidInfo;
  if (aud) *aud = m_audInfo;
  if (info) xjqInfoInit(info);
  return 0;
}

uint32_t CMFWexl::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  refreshRecords();
  std::lock_guard<std::recursive_mutex> l(m_recordsLock);
  const uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  // Also before the stream has begun: the engine sets up its delivery at
  // the open, and the default picture is never delivered in the coded form.
  if (r == 0 && vid && m_reader && !m_decoderFailed) {
    const uint32_t w = uint32_t(std::max(vid->bmi.width, 0)), h = uint32_t(std::abs(vid->bmi.height));
    // Two bytes a pixel: 1920 x 1080 gives 3840 bytes a line and 4147200 a picture, the size
    // ReadUnc asks for. Only the caller's copy is changed, since ReadUnc opens its decoder with
    // the coded compression in m_vidInfo. After a failed decoder the coded form is reported as it
    // is.
    vid->bmi.compression = vid->fccHandler = kYuv2;
    vid->bmi.size = 40;  // decoded pictures need no configuration box
    vid->bmi.bitCount = 16;
    vid->bmi.sizeImage = w * h * 2;
    vid->bytesPerLine = w * 2;
  }
  return r;
}

uint32_t CMFWexl::samplesPerFrame(uint32_t pair) const
{
  // Sample-exact over time: frame n ends at sample floor((n + 1) x rate x scale / fps).
  std::lock_guard<std::recursive_mutex> l(m_recordsLock);
  const uint64_t clock = m_audioClock[std::min(pair, kMaxPairs - 1)];
  const uint64_t num = uint64_t(m_audInfo.wfx.samplesPerSec) * m_vidInfo.scale;
  const uint64_t den = std::max(1u, m_vidInfo.rate);
  // At 48000 and 30000 / 1001 a frame lasts 1601.6 samples, so the counts run 1601, 1602, 1601,
  // 1602, 1602: exactly 8008 in five frames, with no drift. The clock is only read here; Read
  // moves it on, so asking for a size changes nothing.
  return uint32_t((clock + 1) * num / den - clock * num / den);
}

uint32_t CMFWexl::Read(uint32_t, uint32_t, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (what != MF_READ_VIDEO && what != MF_READ_AUDIO) return 0;
  if (!m_reader) return kFail;
  // The pair a sound read asks for: the lowest channel of its mask.
  const uint32_t pair = channelMask ? uint32_t(__builtin_ctz(channelMask)) / 2 : 0;
  // A mask of 0x0C has its lowest bit at 2 and so means pair 1; an empty mask means pair 0. The
  // check keeps the pair inside m_audioClock, which Read indexes without a clamp.
  if (what == MF_READ_AUDIO && pair >= kMaxPairs) return rec ? kFail : 0;
  if (!rec) {
    // Without a record the call only asks for a buffer size. Sound takes 4 bytes for each stereo
    // sample frame plus 64 to spare: (1601 + 64) x 4 = 6660.
    return what == MF_READ_VIDEO ? videoRecord().suggestedBufferSize : (samplesPerFrame(pair) + 64) * 4;
  }
  if (what == MF_READ_VIDEO) {
    wexl::QueuedFrame f;
    if (!m_reader->ReadFrameVideo(&f)) {
      refreshStatus();
      rec->flags |= kNoPicture;
      rec->positionFlags |= kPosNoData;
      rec->length = 0;
      return 0;
    }
    refreshStatus();
    if (!m_toldFrame.exchange(true))
      ErrOut(m_reader->audioFrameCount() ? "CMFWexl::Read Got a Frame with audio Set Properties"
                                         : "CMFWexl::Read Got a Frame Set Properties");
    if (!rec->data || rec->capacity < f.data.size()) {
      Warn("a frame of %u bytes does not fit a buffer of %u", unsigned(f.data.size()),
             rec->data ? rec->capacity : 0u);
      rec->length = 0;
      return kErrNoFrame;
    }
    memcpy(rec->data, f.data.data(), f.data.size());
    rec->length = uint32_t(f.data.size());
    // Only the picture type and the no-picture mark are replaced; the caller's other flag bits are
    // kept.
    rec->flags = (rec->flags & ~(wexl::kPicMask | kNoPicture)) | (f.flags & wexl::kPicMask);
    if ((f.flags & wexl::kPicMask) == 0) rec->flags |= DFRAME_F_VALID;
    rec->positionFlags &= ~kPosNoData;
    rec->frameNumber = int32_t(f.number);
    // The time stamp has 90 ticks a millisecond: 180180 becomes 2002.
    rec->ms = uint32_t(f.pts / 90);
    rec->tc1 = f.timecode;
    rec->ub1 = f.userBits;
    return 0;
  }
  const uint32_t want = samplesPerFrame(pair);
  if (rec->capacity < want * 4 || !rec->data) {
    Warn("Unable to read audio frame - kvx_wexl: %u sample frames do not fit a buffer of %u bytes", unsigned(want),
         rec->data ? rec->capacity : 0u);
    rec->length = 0;
    return kFail;
  }
  const uint32_t got = m_reader->ReadAudio(reinterpret_cast<int16_t*>(rec->data), want, pair);
  if (got == 0) {
    rec->positionFlags |= kPosNoData;
    rec->length = 0;
    return 0;
  }
  // Counted only when samples came. After an empty read the clock stands still, and the next read
  // asks for the same frame's share again.
  ++m_audioClock[pair];
  if (pair == 0) m_audioSamples += got;
  rec->length = got * 4;
  rec->positionFlags &= ~kPosNoData;
  return 0;
}

void CMFWexl::DecoderClose::operator()(KVDECODER* d) const { kvdecClose(d); }

uint32_t CMFWexl::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED* ov, uint32_t)
{
  // Sound and reads marked MF_READ_REFERENCE need no decoding and go to Read unchanged.
  if ((type & MF_READ_TYPE_MASK) != MF_READ_VIDEO || (type & MF_READ_REFERENCE))
    return Read(frame, count, channelMask, type, rec, ov);
  if (!m_reader) return kFail;
  // One decoding read at a time: the decoder, the timecodes, the carried frame and the last
  // picture all pass from one read to the next.
  std::lock_guard<std::mutex> readLock(m_readLock);
  // This read's own copy: the records may change while it decodes.
  const XJQVIDEO vi = videoRecord();
  const uint32_t bytes = uint32_t(vi.bmi.width) * uint32_t(abs(vi.bmi.height)) * 2;
  if (!rec) return bytes;
  // The answer when no new picture is ready. It repeats the last one if that has the present size
  // and fits the buffer, and otherwise marks the record as empty. After a size change the old
  // picture no longer matches and is not shown.
  auto nothing = [&] {
    if (m_lastPicture.size() == bytes && rec->data && rec->capacity >= bytes) {
      memcpy(rec->data, m_lastPicture.data(), bytes);
      rec->length = bytes;
      rec->flags = (rec->flags & ~(wexl::kPicMask | kNoPicture)) | DFRAME_F_VALID;
      rec->positionFlags &= ~kPosNoData;
      rec->frameNumber = m_lastNumber;
      rec->tc1 = m_lastTimecode;
      return 0u;
    }
    rec->flags |= kNoPicture;
    rec->positionFlags |= kPosNoData;
    rec->length = 0;
    return 0u;
  };
  if (!m_reader->HaveVideo()) {
    refreshStatus();
    return nothing();
  }
  if (!rec->data || rec->capacity < bytes) {
    Warn("a decoded picture needs %u bytes, the buffer has %u", bytes, rec->data ? rec->capacity : 0u);
    return kErrNoFrame;
  }
  // A new picture size needs a decoder of its own.
  if (m_decoder && (m_decoderWidth != vi.bmi.width || m_decoderHeight != abs(vi.bmi.height)))
    m_decoder.reset();
  if (!m_decoder && !m_decoderFailed) {
    KVDEC_PARAMS p{};
    m_decoderWidth = vi.bmi.width;
    m_decoderHeight = abs(vi.bmi.height);
    p.code = vi.bmi.compression;
    p.width = vi.bmi.width;
    p.height = abs(vi.bmi.height);
    p.colorSpace = KVCODEC_CS_2VUY;
    int32_t why = 0;
    m_decoder.reset(kvdecOpen(&p, &why));
    if (!m_decoder) {
      // Remembered so that not every read tries to open a decoder again; GetSysInfo looks at it as
      // well.
      m_decoderFailed = true;
      Warn("no decoder for the video stream (%s)", kvcodecResultText(why));
    }
  }
  if (!m_decoder) return KVERR_MF_UNSUPPORTED_FORMAT;
  // Frames are fed until a picture comes out or the queue is empty. A live
  // source paces the reads: an empty queue waits for the next frame before
  // the last picture is shown again, so that a read a little ahead of the
  // stream repeats no picture. The wait is two frame periods: a read right
  // after a picture came waits one period for the next in a steady stream,
  // and the second takes the sender's and the network's jitter.
  const uint32_t periodMs = uint32_t(
      std::min<uint64_t>(1000, 2000ull * std::max(1u, vi.scale) / std::max(1u, vi.rate) + 1));
  // At 30000 / 1001 the wait is 2002000 / 30000 + 1 = 67 ms; very low rates are capped at a
  // second.
  wexl::QueuedFrame f;
  bool waited = false;
  for (;;) {
    // The carried frame was taken from the queue earlier than whatever is in it now, so it must be
    // fed first to keep the order.
    if (m_haveCarried) {
      f = std::move(m_carried);
      m_haveCarried = false;
    } else if (!m_reader->ReadFrameVideo(&f)) {
      // A wait that brings a frame leads to one more try at the queue; a second empty try, or a
      // wait that runs out, ends the loop.
      if (waited || !m_reader->WaitFrameVideo(periodMs)) break;
      waited = true;
      continue;
    }
    // Each frame fed may be the one the decoder needs before its next
    // picture (pictures reordered): the next one is waited for again.
    waited = false;
    if (!m_toldFrame.exchange(true))
      ErrOut(m_reader->audioFrameCount() ? "CMFWexl::Read Got a Frame with audio Set Properties"
                                         : "CMFWexl::Read Got a Frame Set Properties");
    uint32_t got = 0;
    int64_t tag = -1;
    const bool key = (f.flags & wexl::kPicMask) == wexl::kPicI;
    // The decoder hands pictures out in display order: each one's timecode
    // is found again by its number.
    m_timecodes[f.number] = {f.timecode, f.userBits};
    while (m_timecodes.size() > 64) m_timecodes.erase(m_timecodes.begin());
    // The frame's number goes in as a tag and returns with the picture it belongs to. With
    // reordering, feeding frame 7 may bring out picture 5, so number and timecode below come from
    // the tag and not from f.
    const int32_t r = kvdecDecode(m_decoder.get(), f.data.data(), uint32_t(f.data.size()), key ? 1 : 0,
                                  int64_t(f.number), rec->data, rec->capacity, &got, &tag);
    if (r == KVCODEC_OK && got == bytes) {
      refreshStatus();
      rec->length = got;
      rec->flags = (rec->flags & ~(wexl::kPicMask | kNoPicture)) | DFRAME_F_VALID;
      rec->positionFlags &= ~kPosNoData;
      rec->frameNumber = int32_t(tag);
      const auto tc = m_timecodes.find(uint32_t(tag));
      rec->tc1 = tc != m_timecodes.end() ? tc->second.first : wexl::kNoTimecode;
      rec->ub1 = tc != m_timecodes.end() ? tc->second.second : 0;
      // Kept for the reads that find nothing new.
      m_lastPicture.assign(rec->data, rec->data + got);
      m_lastNumber = int32_t(tag);
      m_lastTimecode = rec->tc1;
      return 0;
    }
    if (r == KVCODEC_ERR_SIZE) {
      // The stream changed size while this read waited: the frame is kept
      // for the next read, which opens a decoder of the new size.
      m_carried = std::move(f);
      m_haveCarried = true;
      // The next read fetches the records again, opens a decoder with them and starts with the
      // carried frame. This one ends with what the fallback can offer.
      m_decoder.reset();
      break;
    }
    // KVCODEC_PENDING is normal: the decoder wants more input first. A frame that fails is logged
    // and the loop goes on with the next, so one bad picture does not end the read.
    if (r != KVCODEC_OK && r != KVCODEC_PENDING)
      Warn("picture %u does not decode (%s)", f.number, kvcodecResultText(r));
  }
  refreshStatus();
  return nothing();
}

uint32_t CMFWexl::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 918) {
    refreshStatus();
    // Done before m_refresh is tested, so a format change noticed by this very poll is reported by
    // it. The exchange clears the request, and the poll after it gets the status text again.
    refreshRecords();
    std::lock_guard<std::recursive_mutex> l(m_recordsLock);
    if (m_refresh.exchange(false)) {
      ErrOut("Send lumrix Refresh %d x %d Aud Chan %d", int(m_vidInfo.bmi.width), int(abs(m_vidInfo.bmi.height)),
             int(m_audInfo.wfx.channels));
      cmd->flags |= 0x540;
      cmd->value = 1;
      cmd->start = 0;
      cmd->end = 0;
      return 1;
    }
    // The queued sound is divided by the samples of one frame so that it reads on the same scale
    // as the pictures: 16016 / 1601 gives 10. samplesPerFrame takes m_recordsLock again, which
    // works because the lock is recursive.
    const std::string text = StatusText(m_status, m_errorCode, m_masked, m_reader ? m_reader->videoFrameCount() : 0,
                                        m_reader ? m_reader->audioFrameCount() / std::max(1u, samplesPerFrame()) : 0,
                                        m_reader && m_reader->haveSeenAudio());
    cmd->flags |= 0x540;
    cmd->value = 0;
    cmd->start = 0;
    cmd->end = m_status == wexl::kConnected ? 0 : 1;
    snprintf(reinterpret_cast<char*>(cmd->data), MEDIACMD_STD_DATA, "%s", text.c_str());
    return 0;
  }
  // Reports how full the picture queue is, along with the two buffering limits; without a reader
  // the count is 0.
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 20000) {
    const int32_t n = m_reader ? int32_t(m_reader->videoFrameCount()) : 0;
    cmd->flags |= 0x520;
    cmd->videoMask = uint32_t(n);
    cmd->audioMask = uint32_t(n);
    cmd->value = n;
    cmd->start = int32_t(m_framesToBuffer);
    cmd->end = int32_t(m_minFramesToBuffer);
    return uint32_t(n);
  }
  if (cmd->command == MCMD_SET_ITEM && cmd->item == 20000 && cmd->value > 0 && m_reader) {
    const uint32_t t0 = kvOSGetMs();
    const size_t before = m_reader->videoFrameCount();
    const size_t left = m_reader->ClearFramesVideo(size_t(cmd->value));
    // ClearFramesVideo answers with what is left, so 30 before and 12 after means 18 were dropped.
    // Nothing is logged when none could go.
    if (left < before) {
      // Whole groups of pictures went without reaching the decoder.
      ErrOut("Buffers Not Sent to codec %d frames in %d ms in Queue (%d %d)", int(before - left),
             int(kvOSGetMs() - t0), int(before), int(left));
      ErrOut("\n(%d frames in wexlClass list %d left)", int(before), int(left));
    }
    // The method does not return here: the command goes on to the base class below with this
    // value.
    cmd->value = 1;
  }
  refreshStatus();
  std::lock_guard<std::recursive_mutex> l(m_recordsLock);
  return CAMediaFile::SetMode(cmd);
}
