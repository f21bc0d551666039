/*
 * Carries live pictures and stereo sound between a host and a CDI connection, either as receiver
 * or as transmitter, which m_fCreateFile() decides at Open. On the receiving side the runtime's
 * threads enter through rxThunk into received(), which learns the formats, copies payloads into
 * two queues under m_lock and wakes Read(), which converts and hands them out. On the sending side
 * SetFileInfo() must fix the formats first; then Write() repacks one frame, and send() gives the
 * runtime a heap-held Payload that txThunk deletes. Open() takes the core, the adapter and the
 * connection in that order, and Close() releases them in reverse.
 */
#include "mflive.h"
#include "cdiClass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvlog.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kErrVersion = 0xE8024018u;
// The system's codes, first character in the most significant byte ('2vuy'
// lies in memory as "yuv2").
constexpr uint32_t kV210 = 0x76323130u;
constexpr uint32_t k2vuy = 0x32767579u;
constexpr const char* kStoreKey = "Brantor\\PlugIns\\CDI";
constexpr const char* kConnectionName = "Lumrix CDI";

// Rounds a row up to whole groups of 48 pixels, each 128 bytes. A width of 1920 is exactly 40
// groups and 5120 bytes; 1280 needs 27 groups and 3456 bytes, the last one partly padding.
uint32_t v210Line(uint32_t width) { return (width + 47) / 48 * 128; }

// The runtime's core serves the whole process: started by the first object
// that needs it, shut down when the last one closes.
std::mutex g_coreLock;
// Changed only under g_coreLock. Each object adds at most one to it, which its m_coreStarted flag
// remembers.
int g_coreUsers = 0;

void rxThunk(const CdiAvmRxCbData* d)
{
  CMFcdi* self = d ? static_cast<CMFcdi*>(d->param) : nullptr;
  if (!self) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_cdi): %s\n", "AvmRxCallback-no this pointer ");
    // The buffer belongs to the runtime and must go back even when no object can take the payload.
    if (d) CdiCoreRxFreeBuffer(&d->sgl);
    return;
  }
  self->received(d);
}

void connectionThunk(const CdiCoreConnectionCbData* d)
{
  if (d && d->param) static_cast<CMFcdi*>(d->param)->connected(d->status);
}

// A payload in flight: its bytes and list belong to it until the runtime
// says it went.
struct Payload {
  // The list points at entry and entry points at the storage of bytes, so a Payload must stay at
  // one address once linked. send() therefore allocates it on the heap and passes only its
  // pointer.
  std::vector<uint8_t> bytes;
  CdiSglEntry entry{};
  CdiSgList sgl{};
  int number = 0;
  uint64_t dueUs = 0;  // a picture's end of slot; 0 for sound
};

uint64_t nowUs()
{
  return uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Ends the life of a Payload that the runtime accepted, after success and failure alike. It uses
// only the Payload, never the CMFcdi object, and reports lateness only for pictures because sound
// has a dueUs of 0.
void txThunk(const CdiAvmTxCbData* d)
{
  if (!d) return;
  Payload* p = static_cast<Payload*>(d->userData);
  if (d->status != kCdiStatusOk) {
    ErrOut("ProcessCoreTxCallback: Send payload failed[%s].", CdiCoreStatusToString(d->status));
  } else if (p && p->dueUs) {
    // This must be the same steady clock that send() used for dueUs; a wall clock could jump
    // between the two readings.
    const uint64_t done = nowUs();
    if (done > p->dueUs)
      ErrOut("ProcessCoreTxCallback: Payload [%d] late by [%llu]microseconds.", p->number,
             (unsigned long long)(done - p->dueUs));
  }
  delete p;
}

// v210 rows hold the 4:2:2 components (Cb Y Cr Y ...) three to a 32-bit
// word; the packed form holds them 10 bits each, most significant first,
// four in five bytes.
void v210ToPacked(const uint8_t* in, uint8_t* out, uint32_t width)
{
  // Each pixel has two components, and component c lies in word c / 3 at bit 10 * (c % 3).
  // Component 4, for example, is in word 1, bits 10 to 19.
  const uint32_t comps = 2 * width;
  uint32_t acc[4];
  uint32_t n = 0;
  for (uint32_t c = 0; c < comps; ++c) {
    uint32_t w;
    memcpy(&w, in + (c / 3) * 4, 4);
    acc[n++] = (w >> (10 * (c % 3))) & 0x3FF;
    // Four components cover two pixels, so a row of even width ends exactly on a full group.
    if (n == 4) {
      // The components 0x040, 0x200, 0x3AC, 0x200 become the bytes 10 20 0E B2 00: each byte takes
      // the low bits left over from one component and fills up with the high bits of the next.
      out[0] = uint8_t(acc[0] >> 2);
      out[1] = uint8_t((acc[0] & 3) << 6 | acc[1] >> 4);
      out[2] = uint8_t((acc[1] & 15) << 4 | acc[2] >> 6);
      out[3] = uint8_t((acc[2] & 63) << 2 | acc[3] >> 8);
      out[4] = uint8_t(acc[3]);
      out += 5;
      n = 0;
    }
  }
}

// The inverse of v210ToPacked for one row. The bytes 10 20 0E B2 00 give back 0x040, 0x200, 0x3AC,
// 0x200.
void packedToV210(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t lineBytes)
{
  // The components are ORed into their words below, so the row must start at zero. The clearing
  // also leaves the padding after the last pixel at zero.
  memset(out, 0, lineBytes);
  const uint32_t comps = 2 * width;
  for (uint32_t c = 0; c < comps; c += 4, in += 5) {
    const uint32_t v[4] = {uint32_t(in[0]) << 2 | in[1] >> 6, uint32_t(in[1] & 63) << 4 | in[2] >> 4,
                           uint32_t(in[2] & 15) << 6 | in[3] >> 2, uint32_t(in[3] & 3) << 8 | in[4]};
    // The second condition keeps an incomplete last group from writing components beyond the row.
    for (uint32_t k = 0; k < 4 && c + k < comps; ++k) {
      const uint32_t at = c + k;
      uint32_t w;
      memcpy(&w, out + (at / 3) * 4, 4);
      w |= v[k] << (10 * (at % 3));
      memcpy(out + (at / 3) * 4, &w, 4);
    }
  }
}

bool beginsWith(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

CMFcdi::CMFcdi(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  mfLiveDefaultRecords(&m_vidInfo, &m_audInfo, &m_sysInfo, kFileType, "CDI Stream", 2);
  m_audInfo.fccHandler = XJQ_FCC('t', 'w', 'o', 's');
  m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
  m_audInfo.suggestedBufferSize = 96000;
  m_sysInfo.ioAlignment = 2048;
}

CMFcdi::~CMFcdi() { Close(); }

bool CMFcdi::parseName(const char* name)
{
  if (!name || strlen(name) >= 4096 || strncasecmp(name, "cdi://", 6) != 0) return false;
  const std::string rest(name + 6);
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return true;  // host, port and options stay unset
  m_host = rest.substr(0, colon);
  // strtoul stops at the first character that is no digit, so the options behind the port need not
  // be cut off first. Without digits the port is 0.
  m_port = uint32_t(strtoul(rest.c_str() + colon + 1, nullptr, 10));
  size_t at = rest.find('?', colon);
  while (at != std::string::npos) {
    const size_t end = rest.find('&', at + 1);
    // at stands on the '?' or '&' before an option and end on the next '&'. The last option has no
    // end, which makes at npos and finishes the loop.
    const std::string opt = rest.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (strncasecmp(opt.c_str(), "remoteip=", 9) == 0) m_remoteIp = opt.substr(9);
    else if (strncasecmp(opt.c_str(), "adapter=", 8) == 0) m_socketAdapter = strncasecmp(opt.c_str() + 8, "socket", 6) == 0;
    else if (strncasecmp(opt.c_str(), "id=", 3) == 0) {
    } else
      ErrOut("CDI Unknown Parameters %s ", rest.c_str() + at + 1);
    at = end;
  }
  return true;
}

// The count rises only after a successful initialization, so a failure leaves it at 0 and the next
// open tries again. Holding the lock throughout makes a second object wait until the core is
// really up.
bool CMFcdi::startCore()
{
  std::lock_guard<std::mutex> g(g_coreLock);
  if (g_coreUsers == 0) {
    const CdiReturnStatus s = CdiCoreInitialize();
    if (s != kCdiStatusOk) {
      ErrOut("CMFcdi::Open: SDK core initialize failed. Error=[%d], Message=[%s]", s, CdiCoreStatusToString(s));
      return false;
    }
  }
  ++g_coreUsers;
  m_coreStarted = true;
  return true;
}

void CMFcdi::stopCore()
{
  // Makes the call harmless for an object that never started the core or has already let go of it;
  // otherwise the count would drop for a user that was never added.
  if (!m_coreStarted) return;
  m_coreStarted = false;
  std::lock_guard<std::mutex> g(g_coreLock);
  if (--g_coreUsers == 0) CdiCoreShutdown();
}

// Wakes everyone waiting on m_changed, readers included. That is harmless since each waiter checks
// its own condition again.
void CMFcdi::connected(int status)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_connectionState = status;
  m_changed.notify_all();
}

bool CMFcdi::waitConnected()
{
  std::unique_lock<std::mutex> g(m_lock);
  ErrOut("Waiting to establish connection with remote target...");
  // A peer that never comes costs the open its limit, not the host's thread.
  if (!m_changed.wait_for(g, std::chrono::milliseconds(m_connectWaitMs), [&] { return m_connectionState != 0; })) {
    ErrOut("ERROR(kvx_cdi): no CDI peer connected to %s:%u within %u ms\n", m_host.c_str(), m_port, m_connectWaitMs);
    return false;
  }
  return true;
}

// Gives the host a complete format, 1920x1080 at 30000/1001, before the sender's configuration
// arrives. Two picture sizes are in play: 5529600 is 5120 * 1080, the v210 picture in memory, and
// 5184000 is 1920 * 1080 * 5 / 2, the packed payload on the wire.
void CMFcdi::presetReceiver()
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = 1920;
  v.bmi.height = 1080;
  v.bmi.bitCount = 16;
  v.bmi.size = std::max(v.bmi.size, 40u);
  v.bmi.compression = v.fccHandler = kV210;
  v.bytesPerLine = 5120;
  v.bmi.sizeImage = 5529600;
  v.suggestedBufferSize = 5184000;
  v.rate = 30000;
  v.scale = 1001;
  v.length = 0xFFFFFFFFu;
  v.frame = XJQRECT{0, 0, 1920, 1080};
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 32);
  m_audInfo.wfx.formatTag = 0;
  m_audInfo.fccHandler = 0;
  m_audInfo.length = 1;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = 33366;
  s.dataRate = m_audInfo.wfx.avgBytesPerSec + 138378;
  s.ioAlignment = 0;
  s.totalFrames = s.length = 0xFFFFFFFFu;
  s.largestFrame = m_audInfo.suggestedBufferSize + 5184000;
  s.width = 1920;
  s.height = 1080;
  s.scale = 1001;
  s.rate = 30000;
}

// An early return leaves what was acquired so far in the members; Close(), which the destructor
// also calls, releases whatever is set there.
uint32_t CMFcdi::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (!parseName(name)) {
    ErrOut("ERROR(kvx_cdi): %s is not a cdi:// name\n", name ? name : "(null)");
    return kFail;
  }
  uint32_t wait = m_connectWaitMs;
  // When the store holds no value the default is written to it, so the setting shows up there.
  // wait is set again first because the failed call may have changed it.
  if (kvCFGValueDword(-1, kStoreKey, "ConnectWaitMs", &wait, 0) != 0) {
    wait = m_connectWaitMs;
    if (kvCFGValueDword(-1, kStoreKey, "ConnectWaitMs", &wait, 1) == 0) kvCFGSave(-1, nullptr, 0);
  }
  m_connectWaitMs = wait;
  if (!cdiHasRuntime()) {
    ErrOut("ERROR(kvx_cdi): %s\n", "no CDI runtime (libcdisdk.so) is installed");
    return kFail;
  }
  const bool transmit = m_fCreateFile();
  // Checked before the core is started, so this refusal leaves nothing of the runtime to release.
  if (transmit && m_remoteIp.empty()) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_cdi): %s\n", "CDI cannot create transmitter without remoteip address");
    return kFail;
  }
  if (!startCore()) return kFail;
  CdiAdapterData ad{};
  ad.adapterIpAddr = m_host.c_str();
  // Only a transmitter needs send memory: 0x1950000 is 26542080 bytes, a little over five packed
  // 1920x1080 pictures of 5184000 bytes.
  ad.txBufferSize = transmit ? 0x1950000u : 0;
  ad.adapterType = m_socketAdapter ? 1 : 0;
  CdiReturnStatus s = CdiCoreNetworkAdapterInitialize(&ad, &m_adapter);
  if (s != kCdiStatusOk) ErrOut("Unable to initialize adapter (%d) ", s);
  if (transmit) {
    CdiTxConfigData tc{};
    tc.adapter = m_adapter;
    tc.destIpAddr = m_remoteIp.c_str();
    tc.destPort = int(m_port);
    tc.connectionName = kConnectionName;
    tc.sourceIp = m_host.c_str();
    tc.preferredCore = -1;
    tc.connectionCb = connectionThunk;
    // The runtime keeps this raw pointer, so the object must stay in place until Close() has
    // destroyed the connection.
    tc.connectionParam = this;
    s = CdiAvmTxCreate(&tc, txThunk, &m_connection);
    if (s != kCdiStatusOk) {
      ErrOut("CDI Unable to create transmit (%d) ", s);
      return kFail;
    }
    if (!waitConnected()) return kFail;
    ErrOut("Connected. Sending payloads...");
    m_videoMask = 1;
  } else {
    CdiRxConfigData rc{};
    rc.adapter = m_adapter;
    rc.destPort = int(m_port);
    rc.bindIpAddr = m_host.c_str();
    rc.userParam = this;
    rc.connectionName = kConnectionName;
    rc.preferredCore = -1;
    rc.connectionCb = connectionThunk;
    rc.connectionParam = this;
    // The formats and the stream holders are set up before CdiAvmRxCreate. From that call on, the
    // runtime's threads may enter received(), which writes to the same members.
    presetReceiver();
    m_videoMask = 1;
    MFSTREAMHOLDER* h = m_streamHolder(0, MFSTREAM_VIDEO);
    if (!h) return kErrNoHolder;
    h->format.video = m_vidInfo;
    // Eight holders of two channels each match the 16 bits of m_audioMask. readAudio() delivers
    // the first pair only.
    for (int p = 0; p < 8; ++p) {
      MFSTREAMHOLDER* a = m_streamHolder(MF_AUDIO_STREAM_BASE + p, MFSTREAM_AUDIO);
      if (!a) return kErrNoHolder;
      a->format.audio = m_audInfo;
    }
    m_audioMask = 0xFFFF;
    s = CdiAvmRxCreate(&rc, rxThunk, &m_connection);
    if (s != kCdiStatusOk) {
      ErrOut("CDI Unable to create receive (%d) ", s);
      return uint32_t(-s);
    }
    if (!waitConnected()) return kFail;
    ErrOut("Connected. Waiting to receive payloads...");
  }
  mfSetMediaInfo(m_fileName, this);
  mfLiveAnnounce("\nkvx_cdi(%s)  ", name);
  return 0;
}

// Called by received() with m_lock held, and only while no format is known. A refused
// configuration leaves m_videoKnown false, so the next one gets its chance; the first accepted one
// then stays in force.
void CMFcdi::takeVideoConfig(const CdiAvmConfig* c)
{
  CdiAvmBaselineConfig b{};
  if (CdiAvmParseBaselineConfiguration(c, &b) != kCdiStatusOk || b.payloadType != kCdiAvmVideo) {
    ErrOut("kvx_cdi: a video configuration that cannot be read");
    return;
  }
  const CdiAvmVideoConfig& cv = b.video;
  // The limits keep the 32-bit products below from overflowing: the largest, 16384 * 16384 * 5, is
  // 1342177280. The tests on the rate prevent a division by zero.
  if (cv.width <= 0 || cv.height <= 0 || cv.width > 16384 || cv.height > 16384 || !cv.frameRateNum || !cv.frameRateDen) {
    ErrOut("kvx_cdi: a video configuration of %dx%d is refused", cv.width, cv.height);
    return;
  }
  XJQVIDEO& v = m_vidInfo;
  const uint32_t w = uint32_t(cv.width), h = uint32_t(cv.height);
  v.scale = cv.frameRateDen;
  v.rate = cv.frameRateNum;
  // The product needs 64 bits: 1001 * 1000000000 / 30000 gives 33366666 ns.
  m_framePeriodNs = uint32_t(uint64_t(cv.frameRateDen) * 1000000000ull / cv.frameRateNum);
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.frame = XJQRECT{0, 0, int32_t(w), int32_t(h)};
  uint32_t payload = 0;
  if (cv.sampling == kCdiAvmVidYCbCr422) {
    if (cv.depth != kCdiAvmVidBitDepth8) {
      v.bmi.compression = v.fccHandler = kV210;
      v.bytesPerLine = v210Line(w);
      // The wire size and the host's size differ here. A row of 1920 pixels arrives as 4800 packed
      // bytes, while bytesPerLine describes the 5120 bytes that readVideo() unpacks it to.
      payload = w * h * 5 / 2;
    } else {
      v.bmi.compression = v.fccHandler = k2vuy;
      v.bytesPerLine = 2 * w;
      payload = 2 * w * h;
    }
    v.bmi.bitCount = 16;
  } else if (cv.sampling == kCdiAvmVidRGB) {
    if (cv.depth == kCdiAvmVidBitDepth8) {
      v.bmi.compression = v.fccHandler = 0;
      v.bmi.bitCount = cv.alphaChannel ? 32 : 24;
    }
    v.bytesPerLine = w * v.bmi.bitCount / 8;
    payload = v.bytesPerLine * h;
  }
  v.bmi.sizeImage = h * v.bytesPerLine;
  v.suggestedBufferSize = std::max(v.suggestedBufferSize, v.bmi.sizeImage);
  v.pictureFlags = (v.pictureFlags & ~XJQVID_FRAMETYPE_MASK) | (cv.interlace ? XJQVID_FRAMETYPE_FIELDS : 0u);
  // received() takes only payloads of exactly this size. For a sampling not handled above it is 0,
  // so no picture is queued.
  m_payloadBytes = payload;
  XJQSYSTEM& s = m_sysInfo;
  s.width = int32_t(w);
  s.height = int32_t(h);
  s.rate = v.rate;
  s.scale = v.scale;
  s.framePeriodUs = uint32_t(uint64_t(v.scale) * 1000000ull / v.rate);
  if (m_streams[0]) m_streams[0]->format.video = v;
  m_videoKnown = true;
  // Picked up once by SetMode(), which is how the host learns that the preset format no longer
  // holds.
  m_formatChanged = true;
}

// Runs under m_lock for each sound configuration. The first one is kept in m_audioConfig, but the
// channel count is worked out anew every time, since it decides how received() cuts the payload
// into samples.
void CMFcdi::takeAudioConfig(const CdiAvmConfig* c)
{
  // The data is not relied on to end in a zero, so it is copied with its length clamped and one
  // byte to spare for the terminator that strstr needs.
  char text[sizeof c->data + 1];
  const size_t n = size_t(std::min<int>(std::max(c->dataSize, 0), int(sizeof c->data)));
  memcpy(text, c->data, n);
  text[n] = 0;
  if (!m_audioKnown) {
    m_audioConfig = *c;
    m_audioKnown = true;
    if (m_videoKnown) m_formatChanged = true;
  }
  uint32_t channels = 0;
  if (const char* order = strstr(text, "order=")) {
    struct Symbol {
      const char* text;
      uint32_t channels;
    } const symbols[] = {{"222", 24}, {"51", 6}, {"71", 8}, {"LtRt", 2}, {"ST", 2}, {"DM", 2}, {"M", 2}};
    // Adds up the channels of a comma-separated list: "order=ST,51" gives 2 + 6 = 8.
    for (const char* p = order + 6; *p;) {
      if (*p == ',') {
        ++p;
        continue;
      }
      bool known = false;
      for (const Symbol& s : symbols)
        if (strncmp(p, s.text, strlen(s.text)) == 0) {
          channels += s.channels;
          p += strlen(s.text);
          known = true;
          break;
        }
      if (!known && *p == 'S') {
        channels += 24;
        while (*p && *p != ',' && *p != ';') ++p;
        known = true;
      }
      // Anything unknown ends the list, including the ';' before the next parameter; the channels
      // counted so far stand.
      if (!known) break;
    }
  }
  // Without an "order=" list this is 0, and received() then skips sound until a configuration
  // names the channels.
  m_audioChannels = channels;
  // The host gets a stereo pair however many channels the sender carries.
  m_audInfo.wfx.channels = 2;
}

// Runs on a thread of the runtime. Every path has to give the buffer back, so the payload is
// copied out, never kept by reference.
void CMFcdi::received(const CdiAvmRxCbData* d)
{
  if (d->status != kCdiStatusOk) {
    ErrOut("CMFcdi::AvmRxCallback: Receive payload failed[%s].", CdiCoreStatusToString(d->status));
    CdiCoreRxFreeBuffer(&d->sgl);
    return;
  }
  std::unique_lock<std::mutex> g(m_lock);
  // A configuration ties a stream number to a kind of content. The numbers are remembered because
  // payloads without a configuration are sorted by them alone.
  if (d->config) {
    if (beginsWith(d->config->profileId, CDI_BASELINE_VIDEO)) {
      m_videoStreamId = d->streamIdentifier;
      if (!m_videoKnown) takeVideoConfig(d->config);
    } else if (beginsWith(d->config->profileId, CDI_BASELINE_ANC)) {
      m_ancStreamId = d->streamIdentifier;
    } else if (beginsWith(d->config->profileId, CDI_BASELINE_AUDIO)) {
      m_audioStreamId = d->streamIdentifier;
      takeAudioConfig(d->config);
    }
  }
  const int total = std::max(0, d->sgl.totalSize);
  const int32_t stream = d->streamIdentifier;
  if (total > 0 && stream == m_audioStreamId && m_audioChannels) {
    // 24-bit big-endian samples, every channel; channels 1 and 2 become
    // 32-bit little-endian with the 24 bits on top.
    const uint32_t frameBytes = 3 * m_audioChannels;
    // The payload may be spread over several list entries, so it is gathered into one block before
    // samples are picked from it.
    std::vector<uint8_t> in(static_cast<size_t>(total));
    const int got = CdiCoreGather(&d->sgl, 0, in.data(), total);
    // The division drops an incomplete last sample group. Each channel symbol counts at least two
    // channels, so a group has at least 6 bytes and s[5] below stays inside it.
    const uint32_t frames = uint32_t(std::max(0, got)) / frameBytes;
    Frame f;
    f.data.resize(size_t(frames) * 8);
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t* s = in.data() + size_t(i) * frameBytes;
      uint8_t* o = f.data.data() + size_t(i) * 8;
      // The wire bytes 12 34 56 become 00 56 34 12, which reads as 0x12345600 on a little-endian
      // host.
      o[0] = 0, o[1] = s[2], o[2] = s[1], o[3] = s[0];
      o[4] = 0, o[5] = s[5], o[6] = s[4], o[7] = s[3];
    }
    if (m_audioQueue.size() >= kAudioQueue) {
      m_audioQueue.pop_front();
      ++m_dropped;
    }
    m_audioQueue.push_back(std::move(f));
  } else if (total > 0 && stream == m_videoStreamId && m_videoKnown) {
    // A payload is the picture of the known format, never more.
    if (uint32_t(total) != m_payloadBytes) {
      ErrOut("kvx_cdi: a video payload of %d bytes is not the %u of the format; dropped", total, m_payloadBytes);
    } else {
      Frame f;
      f.data.resize(size_t(total));
      CdiCoreGather(&d->sgl, 0, f.data.data(), total);
      if (m_videoQueue.size() >= kVideoQueue) {
        m_videoQueue.pop_front();
        ++m_dropped;
        // Limits the log to one line in 30 drops, at counts 1, 31, 61 and so on. The counter also
        // includes dropped sound.
        if (m_dropped % 30 == 1) ErrOut("kvx_cdi: the host reads slower than the sender; %llu frames dropped",
                                        (unsigned long long)m_dropped);
      }
      m_videoQueue.push_back(std::move(f));
    }
  } else if (total > 0 && stream == m_ancStreamId && !m_videoQueue.empty()) {
    if (uint32_t(total) > kAncBytes) {
      ErrOut("kvx_cdi: %d ancillary bytes do not fit the frame's %u; dropped", total, kAncBytes);
    } else {
      std::vector<uint8_t>& anc = m_videoQueue.back().anc;
      anc.resize(size_t(total));
      CdiCoreGather(&d->sgl, 0, anc.data(), total);
    }
  }
  m_changed.notify_all();
  // The lock is released first so that readers need not wait while the runtime takes its buffer
  // back.
  g.unlock();
  const CdiReturnStatus s = CdiCoreRxFreeBuffer(&d->sgl);
  if (s != kCdiStatusOk) ErrOut("CdiCoreRxFreeBuffer failed[%s].", CdiCoreStatusToString(s));
}

// Delivers the oldest queued picture; frame only labels it and does not select one. Without a
// record it returns a buffer size instead, 4 bytes per pixel: 8294400 for 1920x1080, more than the
// 5529600 of v210.
uint32_t CMFcdi::readVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  MFSTREAMHOLDER* h = m_streams[0];
  if (!rec) return h ? 4u * uint32_t(m_vidInfo.bmi.width) * uint32_t(abs(m_vidInfo.bmi.height)) : 0;
  if (!h) return kFail;
  rec->flags &= ~0x8000u;
  if (frame != 0xFFFFFFFFu) h->nextFrame = frame;
  if (frame == 0xFFFFFFFFu) return kFail;
  rec->positionFlags = frame == 0 ? DFRAME_POS_FIRST : 0;
  std::unique_lock<std::mutex> g(m_lock);
  // Waits 50 ms at most, so a silent sender yields a failed read that can be repeated and does not
  // block the host's thread for long.
  if (!m_changed.wait_for(g, std::chrono::milliseconds(50), [&] { return !m_videoQueue.empty(); })) return kFail;
  Frame f = std::move(m_videoQueue.front());
  m_videoQueue.pop_front();
  // The format is copied under the lock because a runtime thread may still be setting it; the slow
  // conversion below then runs without the lock.
  const XJQVIDEO v = m_vidInfo;
  g.unlock();
  const uint32_t w = uint32_t(v.bmi.width), hgt = uint32_t(abs(v.bmi.height));
  if (!rec->data || rec->capacity < v.bmi.sizeImage) {
    ErrOut("kvx_cdi: a picture of %u bytes does not fit the record's %u", v.bmi.sizeImage, rec->capacity);
    return kFail;
  }
  // An interlaced payload carries the first field's lines, then the
  // second's: they are woven into frame lines.
  const bool fields = (v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
  const uint32_t firstField = (hgt + 1) / 2;
  const auto lineOf = [&](uint32_t row) {
    return !fields ? row : row < firstField ? 2 * row : 2 * (row - firstField) + 1;
  };
  if (v.fccHandler == kV210) {
    const uint32_t packedLine = w * 5 / 2;
    for (uint32_t y = 0; y < hgt; ++y)
      packedToV210(f.data.data() + size_t(y) * packedLine, rec->data + size_t(lineOf(y)) * v.bytesPerLine, w,
                   v.bytesPerLine);
  } else if (fields && v.bytesPerLine) {
    const size_t line = v.bytesPerLine;
    for (uint32_t y = 0; y < hgt && (size_t(y) + 1) * line <= f.data.size(); ++y)
      memcpy(rec->data + size_t(lineOf(y)) * line, f.data.data() + size_t(y) * line, line);
  } else {
    memcpy(rec->data, f.data.data(), std::min<size_t>(f.data.size(), v.bmi.sizeImage));
  }
  rec->length = v.bmi.sizeImage;
  rec->captionLength = 0;
  if (!f.anc.empty()) {
    // The four marker bytes plus at most kAncBytes make 8192 bytes, a bound that received() has
    // already enforced.
    memset(rec->caption, 0x80, 4);
    memcpy(rec->caption + 4, f.anc.data(), f.anc.size());
    rec->captionLength = uint32_t(f.anc.size() + 4);
    rec->captionFlags = DFRAME_CC_DIGITAL;
  }
  rec->frameNumber = int32_t(frame);
  h->lastFrame = frame;
  h->lastSize = v.bmi.sizeImage;
  h->nextFrame = frame + count;
  return 0;
}

// Hands out one queued sound payload whole, so the number of samples follows the sender and not
// count. The host reads the real size from rec->length.
uint32_t CMFcdi::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  if (!rec) return 0;
  if (!(channelMask & 3)) return kFail;  // only the first pair is carried
  std::unique_lock<std::mutex> g(m_lock);
  if (!m_changed.wait_for(g, std::chrono::milliseconds(50), [&] { return !m_audioQueue.empty(); })) return kFail;
  Frame f = std::move(m_audioQueue.front());
  m_audioQueue.pop_front();
  g.unlock();
  if (!rec->data || rec->capacity < f.data.size()) {
    ErrOut("kvx_cdi: %zu sound bytes do not fit the record's %u", f.data.size(), rec->capacity);
    return kFail;
  }
  memcpy(rec->data, f.data.data(), f.data.size());
  rec->length = uint32_t(f.data.size());
  if (MFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE]) {
    h->lastFrame = frame;
    // A pair of 32-bit samples takes 8 bytes, so this is a count of sample pairs.
    h->lastSize = rec->length / 8;
    h->nextFrame = frame + count;
  }
  return 0;
}

uint32_t CMFcdi::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  if (m_fCreateFile()) return kFail;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (type & MF_READ_REFERENCE) {
    if (!rec) return kFail;
    if (rec->version != DFRAME_VERSION) return kErrVersion;
    const bool audio = what == MF_READ_AUDIO;
    if (audio && !(channelMask & m_audioMask)) return kFail;
    rec->flags = audio ? DFRAME_F_AUDIO_REF(m_audInfo.wfx.channels) : 0x50000001u;
    rec->framesLeft = int32_t((audio ? m_audInfo.length : m_vidInfo.length) - frame);
    rec->position = m_fileSize;
    rec->refSize = 1024;
    // The name is written into the record itself, starting where the data pointer lies, and not to
    // the memory it points to. The room therefore ends with the record, less one byte for the
    // terminator.
    char* to = reinterpret_cast<char*>(&rec->data);
    const size_t room = DFRAME_RECORD_SIZE - offsetof(DFRAME, data);
    const size_t n = std::min(strlen(m_fileName), room - 1);
    memcpy(to, m_fileName, n);
    to[n] = 0;
    return 0;
  }
  if (what == MF_READ_VIDEO) return readVideo(frame, count, rec);
  if (what == MF_READ_AUDIO) return readAudio(frame, count, channelMask, rec);
  return kFail;
}

// Only a transmitter takes formats from the host; a receiver learns them from its sender. For a
// transmitter this has to come before Write(), which fails for pictures until m_videoKnown is set.
uint32_t CMFcdi::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (!m_fCreateFile()) return 0;
  if (vid) {
    m_videoMask = 1;
    XJQVIDEO v = *vid;
    const uint32_t w = uint32_t(std::max(0, v.bmi.width)), hgt = uint32_t(abs(v.bmi.height));
    // Whatever compression the host named, the stream is declared as v210, because Write() unpacks
    // its rows as such.
    v.bmi.compression = v.fccHandler = kV210;
    v.bmi.bitCount = 16;
    v.bytesPerLine = v210Line(w);
    v.bmi.sizeImage = v.bytesPerLine * hgt;
    MFSTREAMHOLDER* h = m_streamHolder(0, MFSTREAM_VIDEO);
    if (!h) return kErrNoHolder;
    CdiAvmBaselineConfig b{};
    b.payloadType = kCdiAvmVideo;
    b.video.versionMajor = 1;
    b.video.width = int(w);
    b.video.height = int(hgt);
    b.video.sampling = kCdiAvmVidYCbCr422;
    b.video.depth = kCdiAvmVidBitDepth10;
    b.video.frameRateNum = v.rate;
    b.video.frameRateDen = v.scale;
    b.video.colorimetry = 1;
    b.video.parWidth = b.video.parHeight = 1;
    int unit = 0;
    if (CdiAvmMakeBaselineConfiguration(&b, &m_videoConfig, &unit) == kCdiStatusOk) v.suggestedBufferSize = uint32_t(unit);
    // The buffer must hold at least the full v210 picture, whatever unit size the call above
    // reported.
    v.suggestedBufferSize = std::max(v.suggestedBufferSize, v.bmi.sizeImage);
    h->format.video = v;
    m_vidInfo = v;
    if (v.rate) m_framePeriodNs = uint32_t(uint64_t(v.scale) * 1000000000ull / v.rate);
    m_videoKnown = true;
  }
  // Only the first channel pair is sent, so other channels are accepted without effect.
  if (!aud || !(channel & 3)) return 0;
  XJQAUDIO& a = m_audInfo;
  a = *aud;
  xjqAudioInitPcm(&a, 48000, 2, 32);
  a.wfx.formatTag = 0;
  m_audioMask = 3;
  MFSTREAMHOLDER* h = m_streamHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
  if (!h) return kErrNoHolder;
  h->format.audio = a;
  CdiAvmBaselineConfig b{};
  b.payloadType = kCdiAvmAudio;
  b.audio.versionMajor = 1;
  b.audio.grouping = 2;
  b.audio.sampleRate = 0;
  // Three bytes, so that the terminating zero is copied as well.
  memcpy(b.audio.language, "EN", 3);
  int unit = 0;
  CdiAvmMakeBaselineConfiguration(&b, &m_audioConfig, &unit);
  m_audioKnown = true;
  return 0;
}

// Takes over the bytes and wraps them in a Payload. Once the runtime accepts it, txThunk owns it
// and may already have deleted it, so p must not be touched after a success. After a failure it is
// still owned here and is deleted here.
uint32_t CMFcdi::send(std::vector<uint8_t>&& bytes, uint16_t stream, int unitBits, const CdiAvmConfig& config)
{
  Payload* p = new Payload;
  // The move comes first because the entry must point to the storage in its final place.
  p->bytes = std::move(bytes);
  p->entry.address = p->bytes.data();
  p->entry.size = int(p->bytes.size());
  p->sgl.totalSize = p->entry.size;
  p->sgl.head = p->sgl.tail = &p->entry;
  CdiAvmTxPayloadConfig pc{};
  pc.timestamp = m_ptpTime;
  pc.userData = p;
  if (stream == 0) {
    // Pictures are due one frame period apart from the first one sent; one
    // still going after the end of its slot is late.
    const uint64_t now = nowUs();
    if (m_sentPictures == 0) m_firstSendUs = now;
    p->number = int(m_sentPictures);
    // At 33366666 ns the period counts as 33366 us, so the first picture is due 33366 us after the
    // first send began and the second 66732 us after it.
    p->dueUs = m_firstSendUs + (m_sentPictures + 1) * (m_framePeriodNs / 1000);
    ++m_sentPictures;
  }
  pc.unitSize = unitBits;
  pc.streamIdentifier = stream;
  CdiReturnStatus s = kCdiStatusQueueFull;
  // A full queue is tried again for at most about two seconds.
  for (int tries = 0; tries < 2000 && s == kCdiStatusQueueFull; ++tries) {
    s = CdiAvmTxPayload(m_connection, &pc, &config, &p->sgl, 0);
    if (s == kCdiStatusQueueFull) usleep(1000);
  }
  if (s != kCdiStatusOk) {
    ErrOut("ERROR(kvx_cdi): the payload could not be sent: %s\n", CdiCoreStatusToString(s));
    delete p;
    return kFail;
  }
  return 0;
}

// Without a record a picture call returns the buffer size the host should provide. With one, the
// rows are repacked into a fresh buffer, so the host may reuse its record as soon as the call
// returns.
uint32_t CMFcdi::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  if (!m_fCreateFile()) return kFail;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (what == MF_READ_VIDEO) {
    MFSTREAMHOLDER* h = m_streams[0];
    if (!rec) return h ? h->format.video.suggestedBufferSize : 0;
    if (!h || !m_videoKnown) return kFail;
    const XJQVIDEO& v = h->format.video;
    const uint32_t w = uint32_t(v.bmi.width), hgt = uint32_t(abs(v.bmi.height));
    // The loop below reads every row at its full bytesPerLine, so a shorter record would be read
    // past its end.
    if (!rec->data || rec->length < v.bmi.sizeImage) {
      ErrOut("kvx_cdi: a v210 picture of %u bytes is short of %u", rec->length, v.bmi.sizeImage);
      return kFail;
    }
    const uint32_t packedLine = w * 5 / 2;
    std::vector<uint8_t> packed(size_t(packedLine) * hgt);
    for (uint32_t y = 0; y < hgt; ++y)
      v210ToPacked(rec->data + size_t(y) * v.bytesPerLine, packed.data() + size_t(y) * packedLine, w);
    // The time stays in m_ptpTime, and sound written afterwards is sent with the same timestamp.
    CdiCoreGetPtpTimestamp(&m_ptpTime);
    ErrOut("\nFrame%d = %d.%d ", int(frame), int(m_ptpTime.seconds), int(m_ptpTime.nanoseconds));
    // A unit of 40 bits is the smallest whole group, four 10-bit components or two pixels.
    if (send(std::move(packed), 0, 40, m_videoConfig) != 0) return kFail;
    h->lastFrame = frame;
    h->lastSize = v.bmi.sizeImage;
    rec->frameNumber = int32_t(frame);
    h->nextFrame = frame + count;
    return 0;
  }
  if (what != MF_READ_AUDIO) return kFail;
  MFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE];
  // Having nothing to send counts as success here, unlike in the picture branch.
  if (!rec || !h || !(channelMask & 3) || !rec->data) return 0;
  if (!m_audioKnown) return kFail;
  const uint32_t frames = std::min(rec->length, rec->capacity) / 8;
  std::vector<uint8_t> out(size_t(frames) * 6);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = rec->data + size_t(i) * 8;
    uint8_t* o = out.data() + size_t(i) * 6;
    // The reverse of the conversion in received(): 00 56 34 12 goes out as 12 34 56, and the
    // lowest byte is dropped.
    o[0] = s[3], o[1] = s[2], o[2] = s[1];
    o[3] = s[7], o[4] = s[6], o[5] = s[5];
  }
  if (send(std::move(out), 1, 48, m_audioConfig) != 0) return kFail;
  const uint32_t last = h->nextFrame;
  h->lastFrame = last;
  h->lastSize = frames;
  // Sound positions count sample pairs and not calls, so the next position lies frames further on.
  h->nextFrame = frame + frames;
  return 0;
}

uint32_t CMFcdi::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 918) {
    std::lock_guard<std::mutex> g(m_lock);
    // The change is reported once: the flag is cleared under the lock that takeVideoConfig() holds
    // while setting it. Without a change the base class answers.
    if (m_formatChanged) {
      cmd->value = 1;
      cmd->flags |= 0x540;
      cmd->end = 0;
      m_formatChanged = false;
      return 1;
    }
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFcdi::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                           uint32_t* reserved)
{
  // The top bit of kind asks for sound. Sound has its single entry at index 0 and pictures theirs
  // at index 1; any other index fails, which ends an enumeration.
  const bool audio = int32_t(kind) < 0;
  if ((audio && index != 0) || (!audio && index != 1)) return kFail;
  if (name) snprintf(name, 49, "%s", audio ? "Uncompressed audio" : "CDI Uncompressed");
  if (description) snprintf(description, 49, "%s", audio ? "Uncompressed audio" : "Amazon CDI Uncompressed audio/video stream");
  if (flags) *flags = audio ? 0x10000043u : 0x10000023u;
  if (reserved) *reserved = 0;
  return audio ? 0 : kV210;
}

// May be called repeatedly, since each handle is cleared once released. The adapter goes after the
// connection that uses it, and the core last.
uint32_t CMFcdi::Close()
{
  if (m_isOpen) m_setClose();
  // The connection goes first: no callback reaches this object after it.
  if (m_connection) CdiCoreConnectionDestroy(m_connection);
  m_connection = nullptr;
  if (m_adapter) CdiCoreNetworkAdapterDestroy(m_adapter);
  m_adapter = nullptr;
  stopCore();
  // Taken only now: a callback waiting for m_lock while the connection is being destroyed could
  // otherwise block the shutdown.
  std::lock_guard<std::mutex> g(m_lock);
  m_videoQueue.clear();
  m_audioQueue.clear();
  // Makes the next first picture set a new m_firstSendUs; with the old start time, every later
  // picture would count as late.
  m_sentPictures = 0;
  return 0;
}
