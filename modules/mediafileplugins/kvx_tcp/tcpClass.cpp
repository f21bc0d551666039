/*
 * Carries frames of picture and sound over one TCP connection, as a reader that listens or a
 * writer that connects; Open picks the role from the access it is asked for. Both roles work on
 * two shared-memory buffers whose state moves from free through filling to ready, and m_lock with
 * m_changed guards and announces the hand-overs. In the reader a thread accepts one sender at a
 * time and fills buffers, and Read claims the oldest ready one and copies picture and pairs of
 * sound out of it. In the writer SetFileInfo must give both formats first; Write then takes a
 * frame's picture and its pairs of sound, and the last pair sends the buffer inline or leaves it
 * to the write thread.
 */
#include "tcpClass.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdlib>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvcfgdefaults.h"
#include "kvlog.h"
#include "kvresult.h"
#include "mflive.h"
#include "xjqutil.h"

using namespace tcpframe;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoConnection = 0xA8024012u;
constexpr uint32_t kErrNoFrame = 0xE8024023u;
constexpr uint32_t kErrNoChannels = 0xE8021001u;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kErrUnsupported = 0x80004005u;
// Asked for as receive and as send buffer. Linux cuts a request above its own limit without an
// error, so a successful setsockopt does not prove that this much is there.
constexpr int kSocketBuffer = 11079712;
// Start of the section names; createBuffers adds the port, the role and, for the second buffer, a
// "1".
constexpr const char* kSectionBase = "{F931CF52-0076-43c1-9359-DAB751AE0DD1}tcp1";
constexpr const char* kStoreKey = "Brantor\\PlugIns\\TCP";
// The first letter sits in the highest byte: 0x76, 0x32, 0x31, 0x30 are 'v', '2', '1', '0'.
// takeOverFormat compares the header's code with these values as they stand.
constexpr uint32_t kFccV210 = 0x76323130u;  // the system's codes, as on the wire
constexpr uint32_t kFcc2vuy = 0x32767579u;
// Sixteen pairs are 32 channels, as many as a 32-bit channel mask can name.
constexpr uint32_t kMaxPairs = 16;

// Milliseconds of the steady clock, so a change of the system time bends no time-out. The start is
// arbitrary: values serve for differences and mean nothing as a time of day.
uint64_t nowMs()
{
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

// The clock of the lasting-accept-error report; tests put their own in, so
// that ten seconds of errors need not take ten seconds.
std::atomic<uint64_t (*)()> g_acceptClock{nullptr};
uint64_t acceptClockMs()
{
  uint64_t (*clock)() = g_acceptClock.load();
  return clock ? clock() : nowMs();
}

// The writer's socket options and send time-out; tests put their own in,
// to see a failing option and a peer that stops reading without waiting
// the full ten seconds.
using SetOption = int (*)(int, int, int, const void*, socklen_t);
// Atomic, as the write thread may read it while another thread sets it. Null means the system's
// setsockopt, and a send time-out of 0 means the 10,000 ms in connectSender.
std::atomic<SetOption> g_setOption{nullptr};
std::atomic<uint32_t> g_sendTimeoutMs{0};
int writerOption(int s, int level, int name, const void* value, socklen_t size)
{
  SetOption set = g_setOption.load();
  return set ? set(s, level, name, value, size) : setsockopt(s, level, name, value, size);
}

// A time stamp of a buffer: never 0 or 1, which mean "none" and "filling".
uint32_t stampMs() { return std::max<uint32_t>(2, uint32_t(nowMs())); }

// The text is handed over as an argument and not as the format, so a percent sign in it does no
// harm.
void warn(const char* text) { ErrOut("WARNING(kvx_tcp): %s\n", text); }

// ShowFPS: frames and time since the counting began, for receives, inline
// sends and threaded sends; shared by every object of the process.
struct Timing {
  // 0 means that counting has not begun; the first timingTick then sets the start.
  std::atomic<uint64_t> startMs{0};
  std::atomic<uint32_t> frames{0};
};
// The receive and write threads reset their own counters when they start. The one for inline sends
// is not reset and runs on from its first tick, across objects.
Timing g_rxTiming, g_txTiming, g_threadTiming;

void timingReset(Timing& t)
{
  t.startMs = nowMs();
  t.frames = 0;
}

// Reports on every 300th frame the average since the start, not since the last report: 300 frames
// in 10,010 ms give 33.37 ms per frame. The format must take an int, a double and an int, in that
// order.
void timingTick(Timing& t, const char* format)
{
  uint64_t start = t.startMs.load();
  if (start == 0) {
    uint64_t expect = 0;
    // Two objects may tick for the first time at once. The exchange lets only the first start time
    // stand, and both then load that one.
    t.startMs.compare_exchange_strong(expect, nowMs());
    start = t.startMs.load();
  }
  const uint32_t n = ++t.frames;
  if (n % 300 != 0) return;
  const uint64_t total = nowMs() - start;
  ErrOut(format, int(total), double(total) / n, int(n));
}

// A v210 line is padded to whole groups of 48 pixels of 128 bytes each. 1920 pixels are 40 groups
// or 5120 bytes; 1280 pixels need 26.7 groups, so 27, or 3456 bytes.
uint32_t v210LineBytes(uint32_t width) { return (width + 47) / 48 * 128; }

// Channels 2p and 2p+1 form pair p, so either bit names the pair: mask 0xC has bit 2 lowest and
// gives pair 1. An empty mask gives pair 0, so a caller that must tell the two apart tests the
// mask first, as readAudio does.
uint32_t lowestPair(uint32_t mask)
{
  for (uint32_t b = 0; b < 32; ++b)
    if (mask & (1u << b)) return b / 2;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void kvxTcpSetAcceptClockForTests(uint64_t (*clock)())
{
  g_acceptClock = clock;
}

extern "C" __attribute__((visibility("default"))) void kvxTcpSetWriterSocketOptionForTests(SetOption set)
{
  g_setOption = set;
}

// Takes effect with the next connection, since connectSender sets the time-out once per socket. 0
// brings the ten seconds back.
extern "C" __attribute__((visibility("default"))) void kvxTcpSetSendTimeoutForTests(uint32_t ms)
{
  g_sendTimeoutMs = ms;
}

// Makes and maps a new section, dropping the one this object held. On each failure the descriptor
// is closed and the name removed again, and the object stays empty, so release has nothing to do.
bool TcpSection::create(const std::string& name, size_t bytes)
{
  release();
  // POSIX names are one path element; the section is private to its user.
  const std::string shm = "/" + name;
  int fd = shm_open(shm.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by an object that ended without closing: the port it was for is
    // free again (or bind fails later), so the old section goes.
    shm_unlink(shm.c_str());
    fd = shm_open(shm.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  }
  if (fd < 0) {
    ErrOut("kvx_tcp: shared memory %s cannot be created: %s", name.c_str(), strerror(errno));
    return false;
  }
  // A new section has no length. Without this step the mapping would succeed, but the first access
  // to it would end the process with a bus error.
  if (ftruncate(fd, off_t(bytes)) != 0) {
    ErrOut("kvx_tcp: shared memory %s cannot hold %zu bytes: %s", name.c_str(), bytes, strerror(errno));
    close(fd);
    shm_unlink(shm.c_str());
    return false;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping holds the memory by itself, so the descriptor is closed at once, whether mmap
  // worked or not.
  close(fd);
  if (p == MAP_FAILED) {
    ErrOut("kvx_tcp: shared memory %s cannot be mapped: %s", name.c_str(), strerror(errno));
    shm_unlink(shm.c_str());
    return false;
  }
  m_name = name;
  m_data = static_cast<uint8_t*>(p);
  m_bytes = bytes;
  return true;
}

void TcpSection::release()
{
  // Without a section this does nothing, so create and Close may call it at any time, also twice.
  if (!m_data) return;
  munmap(m_data, m_bytes);
  shm_unlink(("/" + m_name).c_str());
  m_data = nullptr;
  m_bytes = 0;
}

// Fills in a plain 720x480 picture at 30000/1001 and 16-bit stereo, so that the info calls have
// something to answer before Open. setLastFormat replaces most of it during Open.
CMFtcp::CMFtcp(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof v);
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.rate = 30000;
  v.scale = 1001;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.fileType = kFileType;
  snprintf(v.name, sizeof v.name, "TCP Stream");
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.fccHandler = 0x736F7774u;
  m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
  m_audInfo.fileType = kFileType;
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "TCP Stream");
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "TCP Stream");
  m_sysInfo.fileType = kFileType;
}

// Close joins the worker thread. A std::thread destroyed while still joinable would terminate the
// process.
CMFtcp::~CMFtcp() { Close(); }

bool CMFtcp::parseName(const char* name)
{
  if (!name || strlen(name) >= 4096 || strncasecmp(name, "tcp://", 6) != 0) return false;
  const std::string rest(name + 6);
  const size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    m_host = rest.substr(0, colon);
    m_port = uint32_t(atoi(rest.c_str() + colon + 1));
  }
  size_t at = rest.find('?', colon == std::string::npos ? 0 : colon);
  // Here at stands on the '?' or '&' before an option, so the option begins one further on. When
  // no '&' follows, end is npos, the option runs to the end of the name and the loop stops. Option
  // names match in any case; adapter and id are accepted without effect.
  while (at != std::string::npos) {
    const size_t end = rest.find('&', at + 1);
    const std::string opt = rest.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (strncasecmp(opt.c_str(), "remoteip=", 9) == 0) m_remoteIp = opt.substr(9);
    else if (strncasecmp(opt.c_str(), "adapter=", 8) == 0 || strncasecmp(opt.c_str(), "id=", 3) == 0) {
    } else if (strncasecmp(opt.c_str(), "socktype=", 9) == 0) {
      if (atoi(opt.c_str() + 9) != 1) ErrOut("kvx_tcp: only stream sockets are supported; socktype ignored");
    } else {
      // The rest of the options as the log shows names: secret values masked.
      const std::string shown = "tcp://h?" + rest.substr(at + 1);
      std::string masked(shown.size() + 64, '\0');
      mfLogName(shown.c_str(), &masked[0], masked.size());
      const char* q = strchr(masked.c_str(), '?');
      ErrOut("TCP Unknown Parameters %s ", q ? q + 1 : "");
    }
    at = end;
  }
  return true;
}

void CMFtcp::readSettings()
{
  Settings& s = m_settings;
  // Each entry is a name, the default and the place for the value. The codec's default has all
  // bits set and the sizes and rates have 0; setLastFormat reads these as "not stored yet".
  const KvCfgDword entries[] = {
    {"LastCodec", 0xFFFFFFFFu, &s.lastCodec},
    {"LastWidth", 0, &s.lastWidth},
    {"LastHeight", 0, &s.lastHeight},
    {"LastRate", 0, &s.lastRate},
    {"LastScale", 0, &s.lastScale},
    {"OverrideCodec", 0xFFFFFFFFu, &s.overrideCodec},
    {"ShowReadSpeed", 0, &s.showReadSpeed},
    {"ShowWriteSpeed", 0, &s.showWriteSpeed},
    {"ShowRawReadSpeed", 0, &s.showRawReadSpeed},
    {"ShowRawWriteSpeed", 0, &s.showRawWriteSpeed},
    {"UseWriteThread", 0, &s.useWriteThread},
    {"ShowFPS", 0, &s.showFps},
    {"ShowRXDebug", 0, &s.showRxDebug},
    {"ShowTXDebug", 0, &s.showTxDebug},
    {"EnableQuickAck", 0, &s.enableQuickAck},
  };
  kvCfgReadDefaults(kStoreKey, entries, sizeof entries / sizeof entries[0], nullptr, 0, true);
  // Only read: a store without it never fakes frames.
  s.allowFakeFrames = 0;
  if (kvCFGValueDword(-1, kStoreKey, "AllowFakeFrames", &s.allowFakeFrames, 0) != 0) s.allowFakeFrames = 0;
}

// Port 9000 gives a reader the endings "_9000_rx" and "_9000_rx1" and a writer "_9000_tx" and
// "_9000_tx1", so a reader and a writer on one port do not take each other's sections. If the
// second section fails, the first stays until Close releases it.
bool CMFtcp::createBuffers(bool reader)
{
  char first[256];
  snprintf(first, sizeof first, "%s_%u%s", kSectionBase, m_port, reader ? "_rx" : "_tx");
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? std::string(first) : std::string(first) + "1";
    if (!m_buffers[i].section.create(name, kBufferBytes)) return false;
    writeMarkers(m_buffers[i].section.data());
    m_buffers[i].state = kFree;
  }
  return true;
}

// Gives the object a complete format before any frame has come: what the last stream left in the
// store, with 1920x1080 v210 at 30000/1001 for what is missing. The sound is always two channels
// of 32 bits here; the store keeps none of it.
void CMFtcp::setLastFormat()
{
  Settings& st = m_settings;
  const auto unset = [](uint32_t v) { return v == 0 || v == 0xFFFFFFFFu; };
  if (st.lastCodec == 0xFFFFFFFFu) st.lastCodec = kFccV210;
  if (unset(st.lastWidth)) st.lastWidth = 1920;
  if (unset(st.lastHeight)) st.lastHeight = 1080;
  if (unset(st.lastRate)) st.lastRate = 30000;
  if (unset(st.lastScale)) st.lastScale = 1001;
  // A stored size no frame can have (a damaged store) is not taken.
  const uint32_t w = st.lastWidth, h = uint32_t(std::abs(int32_t(st.lastHeight)));
  if (w > kMaxWidth || h == 0 || h > kMaxHeight) {
    ErrOut("kvx_tcp: the stored last format %ux%u is no picture size; 1920x1080 is used", w, h);
    st.lastWidth = 1920;
    st.lastHeight = 1080;
    // The replaced sizes are neither unset nor the ones just refused, so the second pass runs
    // through to the format below.
    return setLastFormat();
  }
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = std::max<uint32_t>(v.bmi.size, 40);
  v.bmi.bitCount = 16;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.compression = st.lastCodec;
  v.fccHandler = v.bmi.compression;
  v.suggestedBufferSize = uint32_t((uint64_t(h) + h / 4) * (uint64_t(w) * 16 + 7) / 8);
  v.rate = st.lastRate;
  v.scale = st.lastScale;
  v.length = 0xFFFFFFFFu;
  v.frame = XJQRECT{0, 0, int32_t(w), int32_t(h)};
  v.bytesPerLine = v210LineBytes(w);
  // For 1920x1080 this is 5120 bytes times 1080 lines, or 5,529,600.
  v.bmi.sizeImage = v.bytesPerLine * h;
  // Rounded up, so that waits of one period do not end before the frame is due: 1001 / 30000 s
  // gives 34 ms, not 33. At least 1, as a period of 0 would make the waits built on it end at
  // once. Neither rate nor scale can be 0 here.
  m_framePeriodMs = uint32_t(std::max<uint64_t>(1, (1000ull * v.scale + v.rate - 1) / v.rate));
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 32);
  m_audInfo.fccHandler = 1;
  m_audInfo.length = 0xFFFFFFFFu;
  m_audInfo.suggestedBufferSize = m_audInfo.wfx.avgBytesPerSec / 2;
  m_channels = 2;
  m_bits = 32;
}

void CMFtcp::makeCanvas()
{
  // The stand-in format until the stream's own arrives.
  const Settings& st = m_settings;
  const uint32_t w = st.lastWidth, h = uint32_t(std::abs(int32_t(st.lastHeight)));
  XJQVIDEO& v = m_vidInfo;
  v.bmi.compression = v.fccHandler = kFccV210;
  v.bmi.bitCount = 10;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  // Lines of 5,120 bytes per 4,096 pixels, but never shorter than a v210
  // line: wider pictures would not fit their own record.
  v.bytesPerLine = std::max(5120 * ((w * 10 + 40959) / 40960), v210LineBytes(w));
  v.bmi.sizeImage = v.bytesPerLine * h;
  v.suggestedBufferSize = (h + h / 4) * v.bytesPerLine;
  v.rate = st.lastRate;
  v.scale = st.lastScale;
  v.pictureFlags = w == 1280 ? 0 : 256;
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(vidGetTCType(double(v.rate) / v.scale));
  XJQBITMAPHEADER header = v.bmi;
  // Only the copy gets the drawing format; m_vidInfo keeps the stream's code, which takeOverFormat
  // compares with the frames.
  header.compression = KVDRAW_FMT_V210;
  // Read asks just whether there is a canvas: with one it does not wait for frames. When none can
  // be made the pointer is null, and reads wait as they do without AllowFakeFrames.
  if (GetDraw(&header, nullptr, &m_canvas) != 0) {
    ErrOut("kvx_tcp: no canvas for %ux%u", w, h);
    m_canvas = nullptr;
  }
}

void CMFtcp::storeLastFormat()
{
  // The store is saved with the next save of anyone; a live stream does
  // not write the file on every change.
  Settings& st = m_settings;
  // The next Open starts from these values through setLastFormat, so a host sees the format of the
  // last stream before a sender connects. The final 1 in the calls writes, where readSettings
  // passes 0 to read.
  st.lastCodec = m_vidInfo.bmi.compression;
  st.lastWidth = uint32_t(m_vidInfo.bmi.width);
  st.lastHeight = uint32_t(m_vidInfo.bmi.height);
  st.lastRate = m_vidInfo.rate;
  st.lastScale = m_vidInfo.scale;
  kvCFGValueDword(-1, kStoreKey, "LastCodec", &st.lastCodec, 1);
  kvCFGValueDword(-1, kStoreKey, "LastWidth", &st.lastWidth, 1);
  kvCFGValueDword(-1, kStoreKey, "LastHeight", &st.lastHeight, 1);
  kvCFGValueDword(-1, kStoreKey, "LastRate", &st.lastRate, 1);
  kvCFGValueDword(-1, kStoreKey, "LastScale", &st.lastScale, 1);
}

void CMFtcp::refreshPairs(uint32_t channels, uint32_t bits)
{
  // Brought into 2 to 32 and down to an even number: 1 gives 2, 5 gives 4 and 40 gives 32.
  m_channels = std::max(2u, std::min(channels, kMaxPairs * 2)) & ~1u;
  m_bits = bits;
  // Two channels give 0x3, eight give 0xFF. 32 needs its own case, because shifting a 32-bit value
  // by 32 is undefined.
  m_audioMask = m_channels >= 32 ? 0xFFFFFFFFu : (1u << m_channels) - 1;
  for (uint32_t p = 0; p < m_channels / 2; ++p) {
    // Holders are made once and used again. When a later format has fewer channels the surplus
    // ones stay until Close, but m_audioMask no longer names them.
    MFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!h) h = m_AllocAStream();
    if (!h) continue;
    h->kind = MFSTREAM_AUDIO;
    XJQAUDIO a = m_audInfo;
    xjqAudioInitPcm(&a, 48000, 2, uint16_t(bits));
    a.fileType = kFileType;
    a.length = 0xFFFFFFFFu;
    a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
    h->format.audio = a;
  }
}

uint32_t CMFtcp::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  const uint32_t r = openName(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  // A tcp:// name this side cannot serve is refused for good: another
  // reader would take it in the other role (a client where this listens).
  if (r != 0 && name && strncasecmp(name, "tcp://", 6) == 0) {
    char shown[4200];
    mfLogName(name, shown, sizeof shown);
    ErrOut("ERROR(kvx_tcp): %s cannot be opened; no other plug-in takes it\n", shown);
    return KVERR_MF_OPEN_REFUSED;
  }
  return r;
}

uint32_t CMFtcp::openName(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                          uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || strlen(name) >= 4096) {
    ErrOut("kvx_tcp: the name is missing or too long");
    return kFail;
  }
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  // The role is settled here for the life of the open: a name opened for creating is a writer, any
  // other a reader.
  m_reader = !m_fCreateFile();
  if (!parseName(name)) {
    ErrOut("kvx_tcp: %s is not a tcp:// name", name);
    return kFail;
  }
  m_name = name;
  readSettings();
  if (m_port == 0 || m_port > 65535) {
    ErrOut("ERROR(kvx_tcp): %s\n", "TCP needs a port (tcp://host:port)");
    return kFail;
  }
  if (!m_reader) {
    if (m_remoteIp.empty()) m_remoteIp = m_host;
    in_addr probe{};
    if (m_remoteIp.empty() || inet_pton(AF_INET, m_remoteIp.c_str(), &probe) != 1) {
      ErrOut("ERROR(kvx_tcp): %s\n", "TCP cannot create transmitter without remoteip address");
      return kFail;
    }
  }
  if (!createBuffers(m_reader)) return kFail;
  m_videoMask = 1;
  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) {
    ErrOut("Open(0x%lX)", (unsigned long)kErrNoHolder);
    return kErrNoHolder;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  // Comes before refreshPairs, which copies m_audInfo into the holders, and before the thread
  // starts, which uses the frame period.
  setLastFormat();
  if (m_reader && m_settings.allowFakeFrames) makeCanvas();
  m_streams[0]->format.video = m_vidInfo;
  refreshPairs(2, 32);
  // Must be set before the thread starts: both thread functions loop only while it is true and
  // would otherwise return at once.
  m_active = true;
  // The socket listens before the thread exists, so a port in use fails the Open instead of
  // showing up later in a thread that cannot report it. The thread also polls this socket from its
  // first step.
  if (m_reader && !openListen()) return kFail;
  try {
    if (m_reader) m_worker = std::thread([this] { receiveThread(); });
    else if (m_settings.useWriteThread) m_worker = std::thread([this] { writeThread(); });
  } catch (const std::system_error& e) {
    // Without its thread the object would never receive (or send): the
    // open fails rather than answer success for a dead stream.
    const int code = e.code().value();
    if (m_reader) ErrOut("ERROR:  TCP reader unable to create read thread %d / 0x%08X ", code, unsigned(code));
    else ErrOut("ERROR(kvx_tcp): unable to create the write thread %d / 0x%08X\n", code, unsigned(code));
    m_active = false;
    return kFail;
  }
  m_opened = true;
  // Makes the first question for item 918 in SetMode answer "changed", so the host fetches the
  // format once after opening.
  m_formatChanged = true;
  mfLiveAnnounce("\nkvx_tcp(%s)  ", name);
  return 0;
}

uint32_t CMFtcp::Close()
{
  if (!m_reader && m_worker.joinable()) {
    // Frames the host completed go out before the thread ends; a send
    // that cannot go on ends with its time-out (10 s), a lost connection
    // drops them at once.
    std::unique_lock<std::mutex> g(m_lock);
    // Twelve seconds leave room for one send to run into its ten-second time-out. If no buffer is
    // ready, the wait is over at once.
    m_changed.wait_for(g, std::chrono::seconds(12),
                       [&] { return m_buffers[0].state != kReady && m_buffers[1].state != kReady; });
  }
  m_active = false;
  {
    // The lock is what makes the wake-up certain. A waiter that tested m_active just before it was
    // cleared still holds the lock until it sleeps, so the notice cannot fall between its test and
    // its sleep.
    std::lock_guard<std::mutex> g(m_lock);
    m_changed.notify_all();
  }
  // The thread uses the sockets and writes into the sections, so it has to be gone before any of
  // them is closed or unmapped below.
  if (m_worker.joinable()) m_worker.join();
  if (m_dataSocket >= 0) freeActualReceiveSocket();
  if (m_reader && m_opened) ErrOut("CloseReceiveSocket");
  if (m_listenSocket >= 0) close(m_listenSocket);
  m_listenSocket = -1;
  if (!m_reader && m_opened) ErrOut("Close Transmit Socket CMFtcp");
  closeSender();
  for (Buffer& b : m_buffers) b.section.release();
  if (m_canvas) ReleaseDraw(m_canvas);
  m_canvas = nullptr;
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      m_streams[i] = nullptr;
    }
  m_connected = false;
  m_opened = false;
  // Asked so that Close can follow an Open that failed early and can run again from the
  // destructor.
  if (m_isOpen) m_setClose();
  return 0;
}

uint32_t CMFtcp::Channels(uint32_t* video, uint32_t* audio, uint32_t* info)
{
  if (video) *video = 1;
  if (audio) *audio = m_audioMask;
  if (info) *info = 0;
  return 0;
}

uint32_t CMFtcp::GetFileInfo(uint32_t, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  XJQSYSTEM& s = m_sysInfo;
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(abs(m_vidInfo.bmi.height));
  s.width = int32_t(w);
  s.height = int32_t(h);
  s.rate = m_vidInfo.rate;
  s.scale = m_vidInfo.scale;
  // In microseconds and rounded down: 1001 / 30000 s gives 33,366. The 64-bit product keeps a
  // large scale from overflowing.
  s.framePeriodUs = uint32_t(1000000ull * s.scale / std::max(1u, s.rate));
  // A live stream has no end, which all bits set stand for here as in the stream formats.
  s.totalFrames = s.length = 0xFFFFFFFFu;
  s.largestFrame = m_vidInfo.suggestedBufferSize + 192000;
  s.fileType = kFileType;
  if (sys) *sys = s;
  if (vid) *vid = m_vidInfo;
  if (aud) {
    *aud = m_audInfo;
  }
  if (info) xjqInfoInit(info);
  return 0;
}

uint32_t CMFtcp::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 150 && (cmd->value == 3 || cmd->value == 4 || cmd->value == 17)) {
    sockaddr_in peer{};
    {
      // The receive thread writes m_peer at each accept, so it is copied under its lock. That
      // happens before the remoteip filter, so the answer can also name a sender that was turned
      // away.
      std::lock_guard<std::mutex> g(m_peerLock);
      peer = m_peer;
    }
    // The address is in network order, so its bytes are already in the order they are written in.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    // The text goes behind the sender tag (block offset 85), as every
    // text answer of the block.
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", a[0], a[1], a[2], a[3], int(ntohs(peer.sin_port)));
    mcmdAnswerText(cmd, text, MEDIACMD_TAG_SIZE);
    cmd->value = 0;
    return 0;
  }
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 918) {
    cmd->start = cmd->end = 0;
    cmd->flags |= 0x540;
    // Reports a change once: value 1 and result 1, then the flag is down until takeOverFormat
    // finds another format. Without a change the command goes on to the base class with value 0.
    if (m_formatChanged && m_opened) {
      cmd->value = 1;
      m_formatChanged = false;
      return 1;
    }
    cmd->value = 0;
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFtcp::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                           uint32_t* reserved)
{
  return mfStreamCodecs(kind, index, name, description, flags, reserved);
}

// ---------------------------------------------------------------- reader

bool CMFtcp::openListen()
{
  ErrOut("OpenReceiveSocket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(m_port));
  // Without a host the reader listens on every local interface; a host must be an IPv4 address
  // that this machine has, or bind fails.
  if (m_host.empty()) addr.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (inet_pton(AF_INET, m_host.c_str(), &addr.sin_addr) != 1) {
    ErrOut("OpenReceiveSocket bind failed with error: %d %s", EINVAL, "the host is no IPv4 address");
    return false;
  }
  // The top four bits are 0xE for first numbers from 224 to 239, the multicast range.
  if ((ntohl(addr.sin_addr.s_addr) >> 28) == 0xE) {
    ErrOut("kvx_tcp: multicast hosts need datagram framing, which this reader does not take");
    return false;
  }
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ErrOut("OpenReceiveSocket socket failed with error: %d %s\n", errno, strerror(errno));
    return false;
  }
  const int one = 1;
  // Lets the port be bound again while connections of an earlier run are still winding down in the
  // system. If it fails, bind decides whether that matters.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    ErrOut("OpenReceiveSocket SO_REUSEADDR failed with error: %d\n", errno);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ErrOut("OpenReceiveSocket bind failed with error: %d %s", errno, strerror(errno));
    close(s);
    return false;
  }
  // Set before listen, because accepted sockets inherit the size and the TCP window scale is
  // agreed on during the handshake. Setting it after accept alone would come too late for that.
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
    ErrOut("OpenReceiveSocket RECVBUF failed with error: %d\n", errno);
    close(s);
    return false;
  }
  const timeval wait{0, 50000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // A connection that poll announced can be gone again before accept4 runs. A blocking accept
  // would then hang, and Close would wait for the thread without end.
  if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
    ErrOut("ioctlsocket no blocking failed with error: %d %s\n", errno, strerror(errno));
    close(s);
    return false;
  }
  if (m_settings.showRxDebug) ErrOut("\nTcpRx: listening ");
  // Only one sender is served at a time; another waits in the system's short queue until the first
  // connection ends.
  if (listen(s, 1) != 0) {
    ErrOut("OpenReceiveSocket listen failed with error: %d %s", errno, strerror(errno));
    close(s);
    return false;
  }
  if (m_settings.showRxDebug) ErrOut("listen-DONE ");
  // Stored as the last step, so m_listenSocket never names a socket that failed half-way; each
  // failure above closes its own.
  m_listenSocket = s;
  return true;
}

int CMFtcp::freeActualReceiveSocket()
{
  ErrOut("FreeActualReceiveSocket");
  // The exchange hands the descriptor to one caller only. The thread and Close both come here, and
  // closing the same number twice could hit a descriptor opened in between.
  const int s = m_dataSocket.exchange(-1);
  if (s < 0) return 0;
  int result = 0;
  // A connection the sender reset is no longer connected: the shutdown
  // fails, the descriptor is closed all the same.
  if (shutdown(s, SHUT_RDWR) != 0) {
    ErrOut("FreeActualReceiveSocket failed with error: %d %s\n", errno, strerror(errno));
    result = 1;
  }
  close(s);
  return result;
}

void CMFtcp::receiveThread()
{
  // Accepts a sender, serves it in serveConnection until that returns, closes it and goes back to
  // accepting, so a sender may come and go as often as it likes during one Open.
  const bool debug = m_settings.showRxDebug != 0;
  if (debug) ErrOut("\nSTART_READ_THREAD ");
  timingReset(g_rxTiming);
  // Since the thread began, the last connection ended or the last report.
  uint64_t quietSince = acceptClockMs();
  while (m_active) {
    pollfd p{m_listenSocket, POLLIN, 0};
    // The short time-out lets the loop see within 50 ms that Close has cleared m_active.
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int s = accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (debug) ErrOut("TcpRx:EWOULDBLOCK ");
      } else if (errno != EINTR) {
        const int err = errno;
        ErrOut("AcceptActualReceiveSocket error = %d. %s", err, strerror(err));
        const uint64_t now = acceptClockMs();
        // With errors since 0 ms the first report comes after 10,000 ms. quietSince then moves to
        // that time, so the reports are at least as far apart as that while each single error is
        // still logged.
        if (now - quietSince > 10000) {
          ErrOut("\nError for more than 10 seconds (%d) ", int(now - quietSince));
          freeActualReceiveSocket();
          quietSince = now;
        }
        // A lasting error (no descriptors left) would otherwise spin.
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::milliseconds(10), [&] { return !m_active; });
      }
      continue;
    }
    {
      std::lock_guard<std::mutex> g(m_peerLock);
      m_peer = peer;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    // An optional filter: only the named sender is served.
    if (!m_remoteIp.empty() && m_remoteIp != ip) {
      ErrOut("kvx_tcp: refused a sender at %s (remoteip=%s)", ip, m_remoteIp.c_str());
      close(s);
      continue;
    }
    const int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
      ErrOut("AcceptActualReceiveSocket SO_REUSEADDR failed with error: %d\n", errno);
    // On Linux the accepted socket does not inherit the listener's non-blocking mode. This
    // time-out keeps a recv from blocking for long should poll have promised data that is not
    // there.
    const timeval wait{0, 500000};
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
      ErrOut("AcceptActualReceiveSocket SO_RCVTIMEO failed with error: %d\n", errno);
    const std::string port = std::to_string(ntohs(peer.sin_port));
    ErrOut("AcceptActualReceiveSocket @ (%s:%s)", ip, port.c_str());
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    // Starts the count at the accept, so that the time since the last read in the messages below
    // is right even for a sender that never sent a byte.
    m_lastReadMs = nowMs();
    serveConnection(s);
    const uint64_t now = nowMs();
    ErrOut("\nRxLoopEnd(Active=%d, ReadyToReadWrite=%d, ms=%d, lastreadms=%d) ", int(m_active.load()),
           int(m_connected.load()), int(uint32_t(now)), int(uint32_t(m_lastReadMs.load())));
    if (m_active) {
      pollfd ready{s, POLLIN, 0};
      ErrOut("CMFtcp::m_readThread Free socket %d ms since last read %s", int(now - m_lastReadMs.load()),
             poll(&ready, 1, 0) == 1 ? "ready to read" : " not ready");
    }
    freeActualReceiveSocket();
    quietSince = acceptClockMs();
    // Cleared before the notice, so a host waiting in claimReady wakes, sees that no sender is
    // left and gives up early.
    m_connected = false;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_changed.notify_all();
    }
  }
  ErrOut("\nTCP_RX-ThreadNotActive ");
  if (debug) ErrOut("TcpRx:FreeActualReceiveSocket ");
  freeActualReceiveSocket();
  if (debug) {
    ErrOut("TcpRx:CloseReceiveSocket ");
    ErrOut("TcpRx:END_READ_THREAD ");
  }
}

bool CMFtcp::receiveExact(int s, uint8_t* to, uint32_t want)
{
  // True only when all the wanted bytes are in place. False means that the connection is finished
  // for the caller: closed, failed, silent too long or stopped by Close.
  uint32_t got = 0;
  uint64_t last = nowMs();
  while (got < want) {
    if (!m_active) return false;
    pollfd p{s, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) {
      // A sender silent for two seconds in the middle of a frame is gone.
      if (nowMs() - last >= 2000) {
        ErrOut("kvx_tcp: no data for 2 s in the middle of a frame; the connection ends");
        return false;
      }
      continue;
    }
    const ssize_t n = recv(s, to + got, want - got, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      ErrOut("Socket error %d bytes available %d bytes read %d. %s", errno, -1, int(got), strerror(errno));
      return false;
    }
    got += uint32_t(n);
    // The two seconds count from the last bytes and not from the start, so a slow but steady
    // sender is not cut off.
    last = nowMs();
    m_lastReadMs = last;
  }
  return true;
}

int CMFtcp::receiveFrame(int s, uint8_t* b)
{
  // The buffer still holds an earlier frame. Its sizes and markers are wiped so that checkFrame
  // cannot pass on what that frame left behind. The result is 1 for a whole frame, 0 for one given
  // up while the connection goes on, and -1 when the connection is over.
  put32(b, kVLength, 0);
  put32(b, kALength, 0);
  put32(b, kVBitCount, 0);
  put32(b, kVWidth, 0);
  put32(b, kVHeight, 0);
  memset(b + kVideoMarkerAt, 0, kMarkerBytes);
  memset(b + kAudioMarkerAt, 0, kMarkerBytes);
  // Header: the marker is sought in what arrives; bytes before it are
  // lost, and the last 15 kept in case the marker straddles two reads.
  uint32_t held = 0;
  m_frameLost = m_lostBytes;
  while (true) {
    if (!m_active) return -1;
    pollfd p{s, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return -1;
    // No time limit applies here: silence before a marker is a pause between frames, and only
    // Close or the end of the connection stops the search.
    if (r <= 0) continue;
    // Asks for no more than the rest of a header, so nothing of the picture is taken in before the
    // header has been judged.
    const ssize_t n = recv(s, b + held, kHeaderBytes - held, 0);
    if (n == 0) return -1;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -1;
    }
    held += uint32_t(n);
    m_lastReadMs = nowMs();
    const long at = findMarker(b, held);
    if (at < 0) {
      // With 100 bytes held and no marker, 85 count as lost, the last 15 move to the front and the
      // next read goes in behind them.
      const uint32_t keep = std::min<uint32_t>(held, kMarkerBytes - 1);
      m_lostBytes += held - keep;
      memmove(b, b + held - keep, keep);
      held = keep;
      continue;
    }
    // A marker at 40 of 100 held bytes costs the first 40; the other 60 move to the front, so the
    // header starts where the offsets expect it.
    if (at > 0) {
      m_lostBytes += uint64_t(at);
      memmove(b, b + at, held - uint32_t(at));
      held -= uint32_t(at);
    }
    m_frameBeganMs = nowMs();
    break;
  }
  if (held < kHeaderBytes && !receiveExact(s, b + held, kHeaderBytes - held)) {
    ErrOut("\nCan't read TCP header, skipping ");
    return -1;
  }
  if (!headerUsable(b)) {
    if (m_settings.showRxDebug) ErrOut("TcpRx:ILLEGAL-FRAME ");
    // The rest of such a frame is not skipped by its length, as the header giving that length is
    // not usable. The next call looks for the following marker in the bytes that come.
    return 0;
  }
  const uint64_t total = frameBytes(b);
  // Must come before the payload is read: the length is the sender's, and the section ends at
  // kBufferBytes. It also keeps the cast to 32 bits below from losing anything.
  if (total > kBufferBytes) {
    ErrOut("\nTCP:Attempting read of %llu bytes, too large, skipping ", (unsigned long long)total);
    return 0;
  }
  return receiveExact(s, b + kHeaderBytes, uint32_t(total - kHeaderBytes)) ? 1 : -1;
}

int CMFtcp::claimFill(bool noWait)
{
  // A free buffer first, waiting up to one frame period for the host; then
  // the older unread frame is dropped for the new one. A buffer the host
  // is reading is never taken.
  std::unique_lock<std::mutex> g(m_lock);
  // With a backlog the deadline is now: free buffers are still tried once, and then an unread
  // frame gives way at once.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(noWait ? 0 : m_framePeriodMs.load());
  while (m_active) {
    for (int i = 0; i < 2; ++i) {
      int expect = kFree;
      if (m_buffers[i].state.compare_exchange_strong(expect, kFilling)) {
        if (m_settings.showRxDebug) ErrOut("\nRxTcp:GotFrame%d-%d ", i, int(m_buffers[i].deliveredMs.load()));
        return i;
      }
    }
    if (std::chrono::steady_clock::now() >= until) break;
    m_changed.wait_until(g, until);
  }
  if (!m_active) return -1;
  // With frame 7 being read in buffer 0 and frame 8 ready in buffer 1, buffer 0 is tried first but
  // is not ready, so buffer 1 is refilled and frame 8 is lost. The result -1 tells serveConnection
  // that nothing could be had.
  const int older = m_buffers[0].sequence <= m_buffers[1].sequence ? 0 : 1;
  for (int i : {older, 1 - older}) {
    int expect = kReady;
    if (m_buffers[i].state.compare_exchange_strong(expect, kFilling)) {
      ErrOut("\nERROR: Frame Was not sent from plugin %d", int(get32(m_buffers[i].section.data(), kVFrameWords)));
      return i;
    }
  }
  return -1;
}

bool CMFtcp::awaitData(int s)
{
  while (m_active) {
    pollfd p{s, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char c;
    // Peeks at one byte and leaves it for receiveFrame. A result of 0 is the sender's orderly
    // close, which poll also reports as readable; reading is the only way to tell the two apart.
    const ssize_t n = recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
  }
  return false;
}

void CMFtcp::serveConnection(int s)
{
  // From here freeActualReceiveSocket owns the descriptor; this method returns without closing it
  // and receiveThread does that.
  m_dataSocket = s;
  for (Buffer& b : m_buffers) b.deliveredMs = 0;
  m_connected = true;
  bool backlog = false;
  while (m_active) {
    // A buffer is claimed only once the next frame's bytes come: the last
    // frame of a stream is never dropped for one that does not follow.
    if (!awaitData(s)) return;
    const int i = claimFill(backlog);
    backlog = false;
    if (i < 0) {
      // Both buffers are claimed (the host holds one, the other was just
      // claimed too): wait for the host.
      std::unique_lock<std::mutex> g(m_lock);
      // Sleeps until releaseCurrent gives a notice or one period has passed, then starts over with
      // awaitData, as the connection may have ended meanwhile.
      m_changed.wait_for(g, std::chrono::milliseconds(m_framePeriodMs.load()));
      continue;
    }
    Buffer& b = m_buffers[i];
    b.readyMs = 0;
    b.deliveredMs = 1;
    uint8_t* f = b.section.data();
    const int got = receiveFrame(s, f);
    if (got <= 0) {
      // The buffer goes back on both failures. Without this it would stay in filling, and after
      // two such frames no buffer could be claimed any more.
      b.state = kFree;
      if (got < 0) return;
      continue;
    }
    // Any number but 0 names a fault in a frame that came in full. Only that frame is dropped; the
    // connection stays, since the stream goes on behind it.
    const int bad = checkFrame(f);
    if (bad) {
      char text[64];
      snprintf(text, sizeof text, "\nTCP RX Incomplete frame %d", bad);
      warn(text);
      b.state = kFree;
      continue;
    }
    // A sender without times, or repeating one, gets the arrival time.
    const uint32_t t = get32(f, kVTime);
    if (t == 0 || t == m_lastRxTime) put32(f, kVTime, uint32_t(nowMs()));
    // Keeps the time as sent and not the one put in its place. A sender that stamps 500 on
    // everything thus has its first frame left at 500 and all later ones stamped on arrival.
    m_lastRxTime = t;
    if (m_settings.showFps) timingTick(g_rxTiming, "\nTCPTimingR(Total=%d, MsPerFrame=%f, Frames=%d ");
    if (m_settings.showRawReadSpeed)
      ErrOut("RawReadDiff%d=%dms,loss=%d ", i, int(nowMs() - m_frameBeganMs), int(m_lostBytes - m_frameLost));
    // Two frames' worth already waiting: the sender is ahead, and the next
    // frame is read at once.
    int waiting = 0;
    if (ioctl(s, FIONREAD, &waiting) != 0) {
      ErrOut("Socket error %d bytes available %d bytes read %d. %s", errno, -1, int(frameBytes(f)), strerror(errno));
      m_connected = false;
    } else if (int64_t(waiting) >= 2 * int64_t(frameBytes(f)) - 4096) {
      ErrOut("Get Another Frame CMFtcp::m_readThread()");
      backlog = true;
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Sequence and flags are set before the state becomes ready, all under the lock, so
      // claimReady never picks a buffer by the number of its earlier frame.
      b.sequence = ++m_sequence;
      b.audioDone = false;
      b.readyMs = stampMs();
      b.state = kReady;
      m_frameSeen = true;
      m_changed.notify_all();
    }
    if (!m_connected) return;
  }
}

int CMFtcp::claimReady(bool wait)
{
  std::unique_lock<std::mutex> g(m_lock);
  // Five frame periods, which at 34 ms is 170 ms; Read reports kErrNoFrame when they pass without
  // a frame on a living connection.
  const uint32_t periods = 5 * std::max(1u, m_framePeriodMs.load());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait ? periods : 0);
  while (true) {
    int pick = -1;
    for (int i = 0; i < 2; ++i)
      if (m_buffers[i].state == kReady && (pick < 0 || m_buffers[i].sequence < m_buffers[pick].sequence)) pick = i;
    if (pick >= 0) {
      int expect = kReady;
      if (m_buffers[pick].state.compare_exchange_strong(expect, kReading)) return pick;
      continue;
    }
    if (!wait || !m_active || std::chrono::steady_clock::now() >= until) return -1;
    // Without a sender no frame comes; the wait is cut short.
    if (!m_connected) {
      // Waits 40 ms at most, in case a sender connects just now; then the wait ends unless there
      // is a connection or a ready frame.
      m_changed.wait_until(g, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(40)));
      if (!m_connected) {
        for (int i = 0; i < 2; ++i)
          if (m_buffers[i].state == kReady) pick = i;
        if (pick < 0) return -1;
      }
      continue;
    }
    m_changed.wait_until(g, until);
  }
}

void CMFtcp::releaseCurrent()
{
  // Ends the host's hold on its buffer. The notice wakes claimFill, which may be waiting for just
  // this buffer.
  if (m_current < 0) return;
  std::lock_guard<std::mutex> g(m_lock);
  m_buffers[m_current].readyMs = 0;
  m_buffers[m_current].state = kFree;
  m_current = -1;
  m_changed.notify_all();
}

void CMFtcp::takeOverFormat(const uint8_t* f)
{
  const uint32_t wire = get32(f, kVFourCC), fcc = wire, w = get32(f, kVWidth), h = get32(f, kVHeight);
  const uint32_t rate = get32(f, kVRate), scale = get32(f, kVScale), flags = get32(f, kVFlags);
  const uint32_t channels = get32(f, kAChannels), bits = get32(f, kABits);
  XJQVIDEO& v = m_vidInfo;
  // The first frame always counts as a change, even if it matches the stored format, so that the
  // holders, the pairs and the store are filled from a real frame once.
  bool changed = !m_deliveredOnce;
  const auto differs = [&](uint32_t was, uint32_t now, const char* format) {
    if (was == now) return;
    ErrOut(format, int(was), int(now));
    changed = true;
  };
  const double fps = double(rate) / std::max(1u, scale), wasFps = double(v.rate) / std::max(1u, v.scale);
  // Only the message has this tolerance of half a frame per second; the exact comparison of rate
  // and scale below decides whether the format is taken over.
  if (fps - wasFps > 0.5 || wasFps - fps > 0.5)
    ErrOut("\nFrame Rate Changed  %d (%d / %d) to (%d / %d)", int(get32(f, kVFrameWords)), int(v.rate), int(v.scale),
           int(rate), int(scale));
  if (v.bmi.compression != fcc) {
    ErrOut("\nCodec Changed mftTcp 0x%08X to 0x%08X", v.bmi.compression, wire);
    changed = true;
  }
  differs(uint32_t(v.bmi.width), w, "\nWidth Changed mftTcp %d to %d");
  differs(uint32_t(abs(v.bmi.height)), h, "\nHeight Changed mftTcp %d to %d");
  differs(v.rate, rate, "\nRate Changed mftTcp %d to %d");
  differs(v.scale, scale, "\nScale Changed mftTcp %d to %d");
  differs(v.pictureFlags, flags, "\nDrFlags Changed mftTcp %d to %d");
  differs(m_channels, channels, "\nAudio Channels Changed mftTcp %d to %d");
  differs(m_audInfo.wfx.samplesPerSec, get32(f, kASampleRate), "\nFrequency Changed mftTcp %d to %d");
  differs(m_bits, bits, "\nAudio bit depth Changed mftTcp %d to %d");
  if (!changed) return;
  if (m_settings.showRxDebug) ErrOut("\nTcpRx:ChangeDetected(Saving) ");
  v.bmi.compression = v.fccHandler = fcc;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.rate = rate;
  v.scale = scale;
  v.pictureFlags = flags;
  v.bmi.bitCount = uint16_t(get32(f, kVBitCount));
  // A 1920 line takes 5120 bytes in v210 and 3840 in 2vuy, at two bytes per pixel. For other codes
  // the line length is unknown, so the old one stays and the picture size is the length the frame
  // itself gives.
  v.bytesPerLine = wire == kFccV210 ? v210LineBytes(w) : (wire == kFcc2vuy ? w * 2 : v.bytesPerLine);
  v.bmi.sizeImage = wire == kFccV210 || wire == kFcc2vuy ? v.bytesPerLine * h : get32(f, kVLength);
  // The larger of the computed size and the length on the wire, so a host that allocates by it has
  // room for what readVideo copies.
  v.suggestedBufferSize = std::max(v.bmi.sizeImage, get32(f, kVLength));
  v.frame = XJQRECT{0, 0, int32_t(w), int32_t(h)};
  m_framePeriodMs = uint32_t(std::max<uint64_t>(1, (1000ull * scale + rate - 1) / std::max(1u, rate)));
  xjqAudioInitPcm(&m_audInfo, 48000, uint16_t(std::max(2u, channels)), uint16_t(bits == 16 ? 16 : 32));
  m_audInfo.fccHandler = 1;
  m_audInfo.length = 0xFFFFFFFFu;
  m_audInfo.fileType = kFileType;
  m_audInfo.suggestedBufferSize = m_audInfo.wfx.avgBytesPerSec / 2;
  // The holders carry copies of the format and have to follow it. The flag set below then tells
  // the host through item 918.
  if (m_streams[0]) m_streams[0]->format.video = v;
  refreshPairs(channels, bits == 16 ? 16 : 32);
  storeLastFormat();
  m_formatChanged = true;
  m_deliveredOnce = true;
}

uint32_t CMFtcp::readVideo(int i, DFRAME* rec)
{
  const uint8_t* f = m_buffers[i].section.data();
  m_buffers[i].deliveredMs = stampMs();
  // Done before the copy, so that a host whose buffer turns out too small can already ask Read for
  // the new size. The frame stays claimed in that case and is offered again by the next Read
  // unless a newer one is ready.
  takeOverFormat(f);
  // Five 32-bit words in a row: frame number, time code and user bits, then the second time code
  // and user bits. Write lays them down in the same order.
  rec->frameNumber = int32_t(get32(f, kVFrameWords));
  rec->tc1 = get32(f, kVFrameWords + 4);
  rec->ub1 = get32(f, kVFrameWords + 8);
  rec->tc2 = get32(f, kVFrameWords + 12);
  rec->ub2 = get32(f, kVFrameWords + 16);
  const uint32_t captions = get32(f, kVCaptionLength);
  // Captions beyond their area cannot be the sender's; none are served.
  if (captions >= 1 && captions <= kCaptionRoom)
    dframeSetCaptions(rec, get32(f, kVCaptionFlags), f + kVCaptionBytes, captions);
  else {
    rec->captionFlags = get32(f, kVCaptionFlags);
    rec->captionLength = 0;
    memset(rec->caption, 0, 255);
  }
  const uint32_t bytes = get32(f, kVLength);
  // The length comes from the sender and can change from frame to frame, so it is held against the
  // caller's capacity each time before the copy.
  if (!rec->data || rec->capacity < bytes) {
    ErrOut("kvx_tcp: a picture of %u bytes does not fit a buffer of %u", bytes, rec->data ? rec->capacity : 0u);
    return kFail;
  }
  memcpy(rec->data, f + kHeaderBytes, bytes);
  rec->length = bytes;
  rec->ms = get32(f, kVTime);
  rec->flags |= DFRAME_F_VALID;
  rec->flags &= ~0x8000u;
  const uint64_t now = nowMs();
  if (m_settings.showReadSpeed) ErrOut("ReadMsPerFrame=%dms ", int(m_lastVideoReadMs ? now - m_lastVideoReadMs : 0));
  m_lastVideoReadMs = now;
  return 0;
}

uint32_t CMFtcp::readAudio(uint32_t channelMask, DFRAME* rec)
{
  // Without a record the call only asks for a size, and channels that do not exist need none.
  if ((channelMask & m_audioMask) == 0) return rec ? kErrNoChannels : 0;
  if (!rec) return 16032;
  if (m_current < 0) {
    // Sound is taken from the frame whose picture was just read. A host that reads only sound has
    // no such frame, so one is claimed here, and its format is not taken over on this path.
    m_current = claimReady(true);
    if (m_current < 0) return m_connected || m_frameSeen ? kErrNoFrame : kErrNoConnection;
  }
  const uint8_t* f = m_buffers[m_current].section.data();
  const uint32_t pair = lowestPair(channelMask);
  const uint32_t channels = get32(f, kAChannels), bits = get32(f, kABits), samples = get32(f, kASamples);
  // The mask follows the last format taken over, but this frame may carry fewer channels: pair 1
  // needs four of them.
  if (2 * pair + 2 > channels) return kErrNoChannels;
  rec->frameNumber = int32_t(get32(f, kVFrameWords));
  const uint32_t b = bits == 16 ? 2 : 4;
  // One sample of a pair takes 2 * b bytes: a 32-bit buffer of 8,000 bytes holds 1,000 samples,
  // and of a frame with 1,602 the other 602 are left out.
  const uint32_t fit = std::min<uint64_t>(samples, rec->data ? rec->capacity / (2 * b) : 0);
  if (fit < samples) ErrOut("kvx_tcp: %u of %u samples fit the buffer", fit, samples);
  deinterleavePair(f + kHeaderBytes + get32(f, kVLength), rec->data, pair, bits, channels, fit);
  rec->length = fit * 2 * b;
  // The last pair finishes the frame and frees its buffer. The pairs must therefore be read in
  // rising order; asking for an earlier one afterwards takes it from the next frame.
  if (2 * pair + 2 >= channels) {
    m_buffers[m_current].audioDone = true;
    releaseCurrent();
  }
  return 0;
}

uint32_t CMFtcp::Read(uint32_t, uint32_t, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!m_reader || !m_opened) return kFail;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (type & MF_READ_REFERENCE) return kErrUnsupported;
  if (what == MF_READ_AUDIO) return readAudio(channelMask, rec);
  if (what != MF_READ_VIDEO) return what == MF_READ_SECONDARY_NAME ? kErrUnsupported : 0;
  if (!rec) {
    if (!m_streams[0]) return 0;
    // Without a record the answer is the size of buffer to bring: four bytes per pixel or the
    // suggested size, whichever is larger, up to the cap. 1920x1080 gives 8,294,400 unless the
    // suggested size is above that.
    return std::min<uint32_t>(44236800u, std::max<uint32_t>(4u * uint32_t(m_vidInfo.bmi.width) *
                                                                 uint32_t(abs(m_vidInfo.bmi.height)),
                                                             m_vidInfo.suggestedBufferSize));
  }
  // A newer frame replaces the one being read; without one, the current
  // frame is shown again until its sound has been read.
  if (m_current >= 0) {
    const int other = 1 - m_current;
    // Releasing here leads on to claimReady below, which picks up the newer frame. Until then the
    // host may read the same picture several times, and its sound still belongs to it.
    if (m_buffers[other].state == kReady || m_buffers[m_current].audioDone) releaseCurrent();
    else {
      const Buffer& b = m_buffers[m_current];
      const uint8_t* f = b.section.data();
      const uint32_t now = stampMs(), sent = b.deliveredMs;
      // The frame in hand is served again: no wait comes before a repeat.
      ErrOut("Repeat CMFtcp::Read (%d now - %d sent %d ms recieved %d %d (Ready frame %d)) frame [%d %d %d] Slept for %d "
             "ms",
             int(now), int(sent), int(now - sent), int(m_buffers[0].readyMs.load()), int(m_buffers[1].readyMs.load()),
             m_current, int(get32(f, kVFrameWords)), int(get32(f, kVFrameWords + 4)), int(get32(f, kVFrameWords + 12)),
             0);
      return readVideo(m_current, rec);
    }
  }
  if (!m_frameSeen && m_dataSocket >= 0 && m_settings.showRxDebug) ErrOut("TcpRx:Read(No Frame Read) ");
  // With a canvas reads do not wait for frames.
  m_current = claimReady(m_canvas == nullptr);
  // The order of the tests picks the answer: no sender and no frame ever is "no connection", a
  // sender whose first frame is still missing is a plain failure, a sender that left is "no
  // connection" again, and only a stalled stream gets kErrNoFrame.
  if (m_current < 0) {
    if (!m_connected && !m_frameSeen) return kErrNoConnection;
    if (!m_frameSeen && !m_canvas) return kFail;
    if (!m_connected) return kErrNoConnection;
    warn("TCP-NoFrameIn5FrameTimes ");
    return kErrNoFrame;
  }
  if (memcmp(m_buffers[m_current].section.data() + kFrameMarkerAt, kFrameMarker, kMarkerBytes) != 0) {
    warn("Frame GUID Bad, read failed.");
    releaseCurrent();
    return kFail;
  }
  return readVideo(m_current, rec);
}

// ---------------------------------------------------------------- writer

uint32_t CMFtcp::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (m_reader) return 0;
  if (vid) {
    m_vidInfo = *vid;
    const uint32_t w = uint32_t(vid->bmi.width), h = uint32_t(abs(vid->bmi.height));
    if (!w || !h || w > kMaxWidth || h > kMaxHeight) {
      ErrOut("kvx_tcp: a picture of %ux%u cannot be sent", w, h);
      return kFail;
    }
    m_vidInfo.fccHandler = vid->bmi.compression;
    m_vidInfo.bytesPerLine = v210LineBytes(w);
    m_vidInfo.bmi.sizeImage = m_vidInfo.bytesPerLine * h;
    m_vidInfo.bmi.bitCount = 16;
    // What stays the same from frame to frame is written into both headers once, and Write adds
    // only what changes. The sections exist only after Open, so a format has to be set after it.
    for (Buffer& b : m_buffers) {
      uint8_t* f = b.section.data();
      put32(f, kVHeight, h);
      put32(f, kVWidth, w);
      put32(f, kVBitCount, 16);
      put32(f, kVRate, vid->rate);
      put32(f, kVScale, vid->scale);
      put32(f, kVFourCC, wireCode(vid->bmi.compression));
      put32(f, kVFlags, vid->pictureFlags);
    }
    if (m_streams[0]) m_streams[0]->format.video = m_vidInfo;
    m_framePeriodMs = uint32_t(std::max<uint64_t>(1, 1000ull * vid->scale / std::max(1u, vid->rate)));
    m_videoInfoSet = true;
  }
  if (aud) {
    m_audInfo = *aud;
    // Whole pairs of 32-bit samples at 48 kHz.
    const uint32_t channels = std::min<uint32_t>((std::max<uint32_t>(aud->wfx.channels, 1) + 1) & ~1u, kMaxPairs * 2);
    xjqAudioInitPcm(&m_audInfo, 48000, uint16_t(channels), 32);
    m_sendChannels = channels;
    refreshPairs(channels, 32);
    for (Buffer& b : m_buffers) {
      uint8_t* f = b.section.data();
      put32(f, kAChannels, channels);
      put32(f, kABits, 32);
      put32(f, kASampleRate, 48000);
    }
    m_audioInfoSet = true;
  }
  return 0;
}

bool CMFtcp::connectSender()
{
  if (m_sendSocket >= 0) return true;
  const uint64_t now = nowMs();
  // Within the back-off the answer is an immediate no, so a Write without a reader costs nothing
  // until the next attempt is due.
  if (now < m_nextConnectMs) return false;
  const bool debug = m_settings.showTxDebug != 0;
  if (debug) ErrOut("\nTcpTc:CreatingTransmitSocket ");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(m_port));
  inet_pton(AF_INET, m_remoteIp.c_str(), &addr.sin_addr);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  // Attempts back off (up to a second apart), so a missing reader costs
  // the host one short wait now and then.
  const auto fail = [&] {
    // Doubles from 50 ms: 50, 100, 200, 400, 800 and then 1000 for each further attempt.
    m_backoffMs = std::min<uint32_t>(m_backoffMs ? m_backoffMs * 2 : 50, 1000);
    m_nextConnectMs = nowMs() + m_backoffMs;
    close(s);
    return false;
  };
  const int one = 1;
  // The size is set before the connect, while the connection's windows are still to be agreed on.
  if (writerOption(s, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
    ErrOut("CreateTransmitSocket SO_SNDBUF failed with error: %d\n", errno);
    return fail();
  }
  // Without it the tail of a frame could be held back until the reader has acknowledged earlier
  // data.
  if (writerOption(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    ErrOut("CreateTransmitSocket TCP_NODELAY failed with error: %d\n", errno);
    return fail();
  }
  if (m_settings.enableQuickAck) setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  if (debug) ErrOut("\nTcpTx:Connnecting ");
  // The connect waits briefly; a time-out is a would-block, without a
  // message.
  int err = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      // A poll result of 1 says only that the connect has ended, well or badly; SO_ERROR then
      // tells which. A wait of 200 ms without a result counts as a time-out.
      err = poll(&p, 1, 200) == 1 ? 0 : ETIMEDOUT;
      socklen_t len = sizeof err;
      if (!err && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err) {
    // Only the first failure of a run is logged: a reader that is away
    // would fill the log.
    if (err != ETIMEDOUT && m_backoffMs == 0)
      ErrOut("CreateTransmitSocket connect failed with error: %d %s\n", err, strerror(err));
    return fail();
  }
  // Blocking sends from here on, each bounded by a time-out.
  if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
    ErrOut("CreateTransmitSocket FIONBIO failed with error: %d\n", errno);
    return fail();
  }
  const uint32_t timeoutMs = g_sendTimeoutMs.load() ? g_sendTimeoutMs.load() : 10000;
  // Split into whole seconds and microseconds: 10,500 ms become 10 s and 500,000.
  const timeval tv{time_t(timeoutMs / 1000), suseconds_t(timeoutMs % 1000 * 1000)};
  if (writerOption(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    ErrOut("CreateTransmitSocket SO_SNDTIMEO failed with error: %d\n", errno);
    return fail();
  }
  if (debug) ErrOut("TcpTx:Connnected ");
  ErrOut("kvx_tcp: connected to %s:%u", m_remoteIp.c_str(), m_port);
  m_backoffMs = 0;
  m_sendSocket = s;
  m_connected = true;
  return true;
}

void CMFtcp::closeSender()
{
  if (m_sendSocket >= 0) {
    shutdown(m_sendSocket, SHUT_RDWR);
    close(m_sendSocket);
  }
  m_sendSocket = -1;
  // In a reader m_connected belongs to the receive side, and Close calls this method in both
  // roles.
  if (!m_reader) m_connected = false;
}

bool CMFtcp::sendBuffer(int i)
{
  uint8_t* f = m_buffers[i].section.data();
  const uint64_t began = nowMs();
  put32(f, kSendTimeAt, uint32_t(began));
  if (m_settings.enableQuickAck) {
    // Linux leaves quick-ack mode on its own; it is asked for again.
    const int one = 1;
    setsockopt(m_sendSocket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  // Header, picture and sound lie in the buffer without a gap, so one run of sends from its start
  // carries the whole frame. The length comes from the lengths Write put into the header.
  const uint64_t total = frameBytes(f);
  uint64_t sent = 0;
  int err = 0;
  while (sent < total) {
    // MSG_NOSIGNAL turns a connection closed by the reader into an error; without it the signal
    // for a broken pipe would by default end the host's process. A send can take part of the data,
    // hence the loop.
    const ssize_t n = send(m_sendSocket, f + sent, size_t(total - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    sent += uint64_t(n);
  }
  if (sent < total) {
    // The send time-out shows as this code, as the socket itself blocks.
    if (err == EAGAIN || err == EWOULDBLOCK) ErrOut("\nTX:WSAEWOULDBLOCK ");
    else if (err) ErrOut("CMFtcp::WriteSocket error %d. %s.", err, strerror(err));
    ErrOut("Unable to write TCP frame: %d %s\n", err, err ? strerror(err) : "closed");
    if (sent > 0) ErrOut("Unable to write Complete TCP frame (%d expected, %d written) ", int(total), int(sent));
    // The rest of a cut frame cannot follow on this connection: the
    // reader finds the next frame on a new one.
    closeSender();
    return false;
  }
  const uint64_t took = nowMs() - began;
  if (m_settings.showRawWriteSpeed && took > 5) ErrOut("RawWriteDiff%d=%dms ", i, int(took));
  if (m_settings.showFps) {
    if (m_settings.useWriteThread) timingTick(g_threadTiming, "\nTCPTimingT(Total=%d, MsPerFrame=%f, Frames=%d ");
    else timingTick(g_txTiming, "\nTCPTimingW(Total=%d, MsPerFrame=%f, Frames=%d ");
  }
  return true;
}

void CMFtcp::writeThread()
{
  const bool debug = m_settings.showTxDebug != 0;
  if (debug) ErrOut("\nTcpTx:START_WRITE_THREAD ");
  timingReset(g_threadTiming);
  // Buffers go out in the order the host completes them: alternately.
  int next = 0;
  const auto ready = [&] { return !m_active || m_buffers[next].state == kReady; };
  const auto handBack = [&] {
    std::lock_guard<std::mutex> g(m_lock);
    // The buffer is freed whether the send worked or not: a frame that failed is not sent again
    // after the next connect. The notice wakes a Write waiting for the buffer, or Close.
    m_buffers[next].state = kFree;
    m_changed.notify_all();
    next = 1 - next;
  };
  while (m_active) {
    if (!connectSender()) {
      if (debug) ErrOut("\nTcpTx:FailedToCreate(Waiting) ");
      // No reader: a frame the host completes meanwhile is dropped, and
      // the next attempt follows (the connect backs off on its own).
      bool drop = false;
      {
        std::unique_lock<std::mutex> g(m_lock);
        // The wait also ends when Close clears m_active, and no frame needs to be ready then; the
        // second test keeps handBack from freeing a buffer that was not completed.
        drop = m_changed.wait_for(g, std::chrono::milliseconds(100), ready) && m_active;
      }
      if (drop) handBack();
      continue;
    }
    ErrOut("\nTcpTx:Start Loop ");
    while (m_connected && m_active) {
      {
        std::unique_lock<std::mutex> g(m_lock);
        // Has no time limit, so it relies on the notices: Write gives one for each completed frame
        // and Close one after clearing m_active.
        m_changed.wait(g, ready);
      }
      if (!m_active) break;
      // A failed send closes the socket; the outer loop connects anew.
      sendBuffer(next);
      handBack();
    }
    if (debug) ErrOut("\nTcpTx:ClosingTransmitSocket ");
    closeSender();
  }
  if (debug) ErrOut("\nTcpTx:END_WRITE_THREAD ");
}

uint32_t CMFtcp::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  if (m_reader) return kFail;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (what == MF_READ_SECONDARY_NAME) return kErrUnsupported;
  if (what != MF_READ_VIDEO && what != MF_READ_AUDIO) return 0;
  // A frame goes out with its picture and its sound: without both formats
  // nothing could ever be sent, so the caller hears of it.
  if (!m_videoInfoSet || !m_audioInfoSet) {
    if (!m_toldUnsetFormat)
      ErrOut("ERROR(kvx_tcp): %s written before the %s format was set; nothing is sent\n",
             what == MF_READ_VIDEO ? "a picture" : "sound", m_videoInfoSet ? "sound" : "picture");
    m_toldUnsetFormat = true;
    return kFail;
  }
  // Inline sending connects here, in the host's own call, which can take up to 200 ms. With a
  // write thread only that thread touches the socket.
  if (!m_settings.useWriteThread) connectSender();
  Buffer& b = m_buffers[m_fillIndex];
  uint8_t* f = b.section.data();
  if (what == MF_READ_VIDEO) {
    if (!rec) return m_streams[0] ? m_vidInfo.suggestedBufferSize : 0;
    if (!m_streams[0]) return kFail;
    if (m_settings.useWriteThread) {
      // The buffer may still be on its way out.
      std::unique_lock<std::mutex> g(m_lock);
      // A picture whose sound never came is replaced in the same buffer.
      if (!m_changed.wait_for(g, std::chrono::seconds(12),
                              [&] { return !m_active || b.state == kFree || (m_haveVideo && b.state == kFilling); })) {
        // m_haveVideo is false at this point, so the sound that follows for this picture is
        // ignored as well and the pairs do not mix with another frame.
        ErrOut("kvx_tcp: the sender is stuck; a frame is dropped");
        return 0;
      }
      b.state = kFilling;
    }
    // The length has to be within the picture area before anything is copied. With a thread the
    // buffer is given back, or it would stay in filling.
    if (rec->length > kMaxVideoLength || !rec->data) {
      ErrOut("kvx_tcp: a picture of %u bytes cannot be sent", rec->length);
      if (m_settings.useWriteThread) b.state = kFree;
      return kFail;
    }
    put32(f, kVFrameWords, uint32_t(rec->frameNumber == -1 ? int32_t(frame) : rec->frameNumber));
    put32(f, kVFrameWords + 4, rec->tc1);
    put32(f, kVFrameWords + 8, rec->ub1);
    put32(f, kVFrameWords + 12, rec->tc2);
    put32(f, kVFrameWords + 16, rec->ub2);
    // Captions that do not fit their area are not sent.
    const uint32_t captions = rec->captionLength <= kCaptionRoom ? rec->captionLength : 0;
    if (rec->captionLength > kCaptionRoom) ErrOut("kvx_tcp: %u caption bytes do not fit; none sent", rec->captionLength);
    put32(f, kVCaptionFlags, rec->captionFlags);
    put32(f, kVCaptionLength, captions);
    if (captions) memcpy(f + kVCaptionBytes, rec->caption, captions);
    put32(f, kVLength, rec->length);
    memcpy(f + kHeaderBytes, rec->data, rec->length);
    // Starts the frame without sound; the first pair sets the count, and each later one is
    // compared with it.
    put32(f, kALength, 0);
    put32(f, kASamples, 0);
    uint32_t ms = rec->ms;
    // These times count 45 to the millisecond: 45,000 * 2 / 90 is 1000 ms. The product is formed
    // in 64 bits, as doubling a large 32-bit time would overflow.
    if (rec->flags & 0x4000u) ms = uint32_t(uint64_t(rec->ms) * 2 / 90);
    // A time of 0 is replaced, as the reader takes 0 for a sender without times.
    put32(f, kVTime, ms ? ms : uint32_t(nowMs()));
    (void)count;
    const uint64_t now = nowMs();
    if (m_settings.showWriteSpeed && m_lastVideoWriteMs) {
      const int64_t off = int64_t(now - m_lastVideoWriteMs) - int64_t(m_framePeriodMs.load());
      if (off > 4 || off < -4) ErrOut("WriteMsPerFrame=%d ", int(now - m_lastVideoWriteMs));
    }
    m_lastVideoWriteMs = now;
    m_haveVideo = true;
    return 0;
  }
  // Sound of one pair, after its frame's picture.
  if (!rec || !rec->data || !m_haveVideo) return 0;
  const uint32_t pair = lowestPair(channelMask);
  if (2 * pair + 2 > m_sendChannels) return 0;
  // Samples are bounded by what the record holds and by the audio area.
  const uint32_t maxSamples = tcpframe::kMaxAudioLength / (4 * m_sendChannels);
  // A sample of a pair is two times four bytes, so a record of 12,816 bytes holds 1,602 samples
  // however large count is.
  uint32_t samples = std::min(count, rec->length / 8);
  if (samples > maxSamples) {
    ErrOut("kvx_tcp: %u samples exceed a frame's sound; %u sent", samples, maxSamples);
    samples = maxSamples;
  }
  if (pair > 0 && samples != get32(f, kASamples))
    ErrOut("\nAudPairDiff(%u-%u!=%u) ", pair, get32(f, kASamples), samples);
  // The shortest pair so far sets the length: after 1,602 samples of pair 0 a pair 1 with 1,600
  // lowers the header to 1,600. A longer pair does not raise it, and its surplus is left out
  // below.
  if (pair == 0 || samples < get32(f, kASamples)) put32(f, kASamples, samples);
  const uint32_t headerSamples = get32(f, kASamples);
  put32(f, kALength, uint32_t(audioBytes(32, m_sendChannels, headerSamples)));
  // The sound lies right behind the picture, so its place depends on kVLength; this is why a
  // frame's picture has to be written first.
  interleavePair(f + kHeaderBytes + get32(f, kVLength), rec->data, pair, 32, m_sendChannels,
                 std::min(samples, headerSamples));
  // Only the last pair completes the frame, so the pairs must come in rising order: with eight
  // channels pairs 0 to 2 return here and pair 3 goes on.
  if (2 * pair + 2 < m_sendChannels) return 0;
  put32(f, kATime, get32(f, kVTime));
  if (m_settings.useWriteThread) {
    // Becomes ready only now, with picture, sound and header complete; from here the thread owns
    // the buffer until it hands it back.
    std::lock_guard<std::mutex> g(m_lock);
    b.state = kReady;
    m_changed.notify_all();
  } else if (m_sendSocket >= 0) {
    sendBuffer(m_fillIndex);
  }
  // The next frame starts with its picture.
  m_fillIndex = 1 - m_fillIndex;
  // Without a connection the finished frame is simply dropped, and a failed send is not reported
  // either: Write answers 0 and goes on with the other buffer. Clearing this flag makes sound
  // without a new picture be ignored.
  m_haveVideo = false;
  return 0;
}
