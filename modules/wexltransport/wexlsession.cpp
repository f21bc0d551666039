#include "wexlsession.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <librist/librist.h>
#include <srt/srt.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "live555.h"
#include "wexlpump.h"
#include "wexlsettings.h"

namespace wexl {

namespace {

std::mutex g_srtLock;
int32_t g_srtUsers = 0;

// libsrt logs through one handler for the process and librist through the
// settings of each receiver; their lines go to the session opened last that
// is still alive. A session leaves before it is freed, under the lock the
// handlers hold while they hand it a line, so no line reaches a freed one.
std::mutex g_logLock;
std::vector<WexlTransportBaseClass*> g_logSessions;

void LogSessionAdd(WexlTransportBaseClass* s)
{
  std::lock_guard<std::mutex> l(g_logLock);
  g_logSessions.push_back(s);
}

void LogSessionRemove(WexlTransportBaseClass* s)
{
  std::lock_guard<std::mutex> l(g_logLock);
  g_logSessions.erase(std::remove(g_logSessions.begin(), g_logSessions.end(), s), g_logSessions.end());
}

bool Resolve(const std::string& host, uint16_t port, sockaddr_in* out) { return ResolveIpv4(host, port, out); }

}  // namespace

bool SrtLibraryAcquire()
{
  std::lock_guard<std::mutex> l(g_srtLock);
  if (g_srtUsers == 0) {
    if (srt_startup() < 0) return false;
    srt_setloghandler(nullptr, WexlTransportBaseClass::SrtLogHandler);
  }
  // Errors only unless "srtdebuglevel" asks for more; each opening takes
  // the setting as it is then.
  srt_setloglevel(ReadWexlCmdSettings().srtLogLevel);
  ++g_srtUsers;
  return true;
}

void SrtLibraryRelease()
{
  std::lock_guard<std::mutex> l(g_srtLock);
  if (g_srtUsers > 0 && --g_srtUsers == 0) {
    srt_setloghandler(nullptr, nullptr);
    srt_cleanup();
  }
}

int32_t SrtLibraryUsers()
{
  std::lock_guard<std::mutex> l(g_srtLock);
  return g_srtUsers;
}

void WexlTransportBaseClass::SrtLogHandler(void*, int level, const char* file, int line, const char* area,
                                           const char* message)
{
  // The library's own lines never carry the passphrase.
  char event[1024];
  snprintf(event, sizeof event, "SRT: %s %s %s %d", area ? area : "", message ? message : "", file ? file : "", line);
  const char* kind = level <= 3 ? "ERROR" : level == 4 ? "WARNING" : "CAUTION";
  char text[1100];
  if (level <= 2)
    snprintf(text, sizeof text, "SRT will exit : %s %s %s %d", area ? area : "", message ? message : "",
             file ? file : "", line);
  else
    snprintf(text, sizeof text, "%s", event);
  char logLine[1200];
  snprintf(logLine, sizeof logLine, "%s(wexlcodeBase): %s\n", kind, text);
  std::lock_guard<std::mutex> l(g_logLock);
  if (!g_logSessions.empty()) {
    g_logSessions.back()->libraryLine(event, level <= 5 ? logLine : nullptr);
    return;
  }
  if (level <= 5) LogMessage("%s", logLine);
}

void WexlTransportBaseClass::libraryLine(const char* event, const char* logLine)
{
  AddEvent(event);
  if (logLine) LogMessage("%s", logLine);
  std::lock_guard<std::mutex> l(m_libraryLock);
  m_lastLibraryLine = logLine ? logLine : event;
  ++m_libraryLines;
}

std::string WexlTransportBaseClass::lastLibraryLine() const
{
  std::lock_guard<std::mutex> l(m_libraryLock);
  return m_lastLibraryLine;
}

WexlTransportBaseClass::WexlTransportBaseClass() = default;

WexlTransportBaseClass::~WexlTransportBaseClass()
{
  LogSessionRemove(this);
  stopSession(false);
  clearSession();
  if (m_srtStarted) SrtLibraryRelease();
}

void WexlTransportBaseClass::setNetState(int32_t state, int32_t detail)
{
  m_detail = detail;
  m_state = state;
}

int32_t WexlTransportBaseClass::netState(int32_t* detail) const
{
  if (detail) *detail = m_detail.load();
  return m_state.load();
}

bool WexlTransportBaseClass::pause(int ms)
{
  std::unique_lock<std::mutex> l(m_waitLock);
  return !m_wake.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

bool WexlTransportBaseClass::setSession(const char* url)
{
  m_masked = MaskSecrets(url);
  const int32_t kind = url ? KindOfUrl(url) : kKindNone;
  if (kind == kKindRtsp || kind == kKindSip) {
    if (m_scheduler) {
      // A session left from an earlier set-up is released, not joined by
      // a second one on the same environment.
      if (!m_thread.joinable()) clearSession();
      LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "a session is already set up");
      return false;
    }
    m_url = SourceUrl();
    m_url.kind = kind;
    if (!(kind == kKindRtsp ? openRtspSession(url) : openSipSession(url))) return false;
    setNetState(kOpeningConnection);
    LogMessage("STATUS(wexlcodeBase): %s source %s\n", KindName(kind), m_masked.c_str());
    return true;
  }
  if (kind == kKindS2110 || kind == kKindS2022) {
    bool busy;
    {
      std::lock_guard<std::mutex> l(m_receiverLock);
      busy = m_receiver != nullptr;
    }
    if (busy) {
      LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "a session is already set up");
      return false;
    }
    m_url = SourceUrl();
    m_url.kind = kind;
    if (!openFlowSource(url)) return false;
    setNetState(kOpeningConnection);
    LogMessage("STATUS(wexlcodeBase): %s source %s\n", KindName(kind), m_masked.c_str());
    return true;
  }
  if ((kind == kKindTcp || kind == kKindOmt) && TakesPluginSources()) {
    if (m_source) {
      LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "a session is already set up");
      return false;
    }
    m_url = SourceUrl();
    m_url.kind = kind;
    if (!openTcpOmtSource(url)) return false;
    setNetState(kOpeningConnection);
    LogMessage("STATUS(wexlcodeBase): %s source %s\n", KindName(kind), m_masked.c_str());
    return true;
  }
  std::string error;
  if (!ParseSourceUrl(url, &m_url, &error)) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), error.c_str());
    return false;
  }
  if ((m_url.kind == kKindRtp || m_url.kind == kKindUdp) && m_url.host.empty()) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "no address to receive on");
    return false;
  }
  if (m_url.kind == kKindSrt || m_url.kind == kKindRist) LogSessionAdd(this);
  if (m_url.kind == kKindSrt) {
    // A recording that cannot write ends the receive loop, unless the
    // setting keeps the stream coming (the application shows it live).
    uint32_t keep = 1;
    if (kvCFGValueDword(KV_CFG_SHARED, kWexlSettingsKey, "SrtKeepReceivingOnWriteError", &keep, 0) != 0)
      kvCFGValueDword(KV_CFG_SHARED, kWexlSettingsKey, "SrtKeepReceivingOnWriteError", &keep, 1);
    m_keepOnWriteError = keep != 0;
    if (!SrtLibraryAcquire()) {
      LogMessage("ERROR(wexlcodeBase): %s\n", "Unable to start the SRT library");
      return false;
    }
    m_srtStarted = true;
  } else if (m_url.kind == kKindRist) {
    // Opened by the receive loop (librist binds when the peer is made).
  } else if (!openDatagramSource()) {
    return false;
  }
  setNetState(kOpeningConnection);
  LogMessage("STATUS(wexlcodeBase): %s source %s\n", KindName(m_url.kind), m_masked.c_str());
  return true;
}

bool WexlTransportBaseClass::openDatagramSource()
{
  sockaddr_in bound{};
  if (!Resolve(m_url.host, m_url.port, &bound)) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the address is not an IPv4 address");
    return false;
  }
  const std::string itf = m_url.Option("interface", m_url.Option("localaddr").c_str());
  const std::string source = m_url.Option("sources", m_url.Option("source").c_str());
  in_addr ifAddr{htonl(INADDR_ANY)}, sourceAddr{};
  if (!itf.empty() && inet_pton(AF_INET, itf.c_str(), &ifAddr) != 1) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the interface is not an IPv4 address");
    return false;
  }
  if (!source.empty() && inet_pton(AF_INET, source.c_str(), &sourceAddr) != 1) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the source is not an IPv4 address");
    return false;
  }
  const in_addr group = bound.sin_addr;
  const bool rtp = m_url.kind == kKindRtp;
  // Sent packets (RTCP) stay on the link unless an interface is named.
  const uint8_t ttl = !itf.empty() ? 42 : rtp ? 1 : 0;
  BasicTaskScheduler* scheduler = BasicTaskScheduler::createNew(10000);
  // A wake at most every millisecond: a datagram waits that long at most,
  // far within any receiver's buffer, and a burst is read together.
  scheduler->setMinimumWakeInterval(1000);
  m_scheduler = scheduler;
  m_env = BasicUsageEnvironment::createNew(*m_scheduler);
  auto makeGroupsock = [&](uint16_t port) {
    return source.empty() ? new Groupsock(*m_env, group, Port(port), ttl, ifAddr)
                          : new Groupsock(*m_env, group, sourceAddr, Port(port), ttl, ifAddr);
  };
  m_rtpGroupsock = makeGroupsock(m_url.port);
  if (m_rtpGroupsock->socketNum() < 0) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    clearSession();
    return false;
  }
  if (!source.empty() && IsMulticastAddress(group) && !m_rtpGroupsock->isSSM())
    LogMessage("WARNING(wexlcodeBase): %s: the source-specific join was refused; every sender of the group is taken\n",
               m_masked.c_str());
  if (rtp) {
    // Receiver reports go out from the port after the RTP port; without it
    // the stream is still received.
    m_rtcpGroupsock = makeGroupsock(uint16_t(m_url.port + 1));
    if (m_rtcpGroupsock->socketNum() < 0) {
      LogMessage("WARNING(wexlcodeBase): %s: no RTCP on port %u: %s\n", m_masked.c_str(), unsigned(m_url.port + 1),
                 m_env->getResultMsg());
      delete m_rtcpGroupsock;
      m_rtcpGroupsock = nullptr;
    }
    m_rtpSource = SimpleRTPSource::createNew(*m_env, m_rtpGroupsock, 33, 90000, "video/MP2T");
    m_inputSource = m_rtpSource;
  } else {
    m_inputSource = BasicUDPSource::createNew(*m_env, m_rtpGroupsock);
  }
  // Many datagrams to a read: at tens of thousands a second each read's
  // system call cost more than its datagram.
  m_rtpGroupsock->setBatchedReads(true);
  const unsigned want = 6400000;
  const unsigned got = increaseReceiveBufferTo(*m_env, m_rtpGroupsock->socketNum(), want);
  if (got < want) LogMessage("receiveBufferSize = %d\n", int(got));
  return true;
}

void WexlTransportBaseClass::clearSession()
{
  releaseMediaSession();
  Medium::close(m_inputSource);
  m_inputSource = nullptr;
  m_rtpSource = nullptr;
  delete m_rtpGroupsock;
  delete m_rtcpGroupsock;
  m_rtpGroupsock = m_rtcpGroupsock = nullptr;
  if (m_env) m_env->reclaim();
  m_env = nullptr;
  delete m_scheduler;
  m_scheduler = nullptr;
}

void WexlTransportBaseClass::initiateSession()
{
  if (m_thread.joinable()) return;
  m_stop = false;
  m_watch = 0;
  m_receiveEnded = false;
  startAddData();
  m_thread = std::thread([this] {
    run();
    m_receiveEnded = true;
  });
}

void WexlTransportBaseClass::closeSession() { stopSession(true); }

void WexlTransportBaseClass::stopSession(bool handOn)
{
  {
    std::lock_guard<std::mutex> l(m_waitLock);
    m_stop = true;
  }
  m_watch = 1;
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // The hand-on goes behind the bytes received, on the add-data thread.
  if (handOn) deliverEnd();
  stopAddData();
  closeFlowSource();
  closeTcpOmtSource();
}

void WexlTransportBaseClass::startAddData()
{
  if (m_addData.joinable()) return;
  {
    std::lock_guard<std::mutex> l(m_dataLock);
    m_dataStop = false;
  }
  LogMessage("%s\n", "Using threaded data processing");
  try {
    m_addData = std::thread([this] { addDataThread(); });
    m_addDataRunning = true;
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    LogMessage("ERROR: Unable to start adddata thread, using direct adddata %d / 0x%08X\n", code, unsigned(code));
    m_addDataRunning = false;
  }
}

void WexlTransportBaseClass::stopAddData()
{
  {
    std::lock_guard<std::mutex> l(m_dataLock);
    m_dataStop = true;
  }
  m_dataReady.notify_all();
  if (m_addData.joinable()) m_addData.join();
  m_addDataRunning = false;
}

void WexlTransportBaseClass::deliver(const uint8_t* data, size_t size, bool wake)
{
  if (!m_addDataRunning) {
    AddData(data, size);
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_dataLock);
    try {
      if (!m_working.bytes.empty() && m_working.bytes.size() + size > std::max(kDataElemBytes, m_working.bytes.capacity())) {
        try {
          m_dataList.push_back(std::move(m_working));
        } catch (const std::bad_alloc&) {
          LogMessage("%s\n", "Unable to add DataElem working elem");
        }
        m_working = DataElem();
      }
      if (m_working.bytes.empty()) m_working.bytes.reserve(std::max(kDataElemBytes, size));
      m_working.bytes.insert(m_working.bytes.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      LogMessage("%s\n", "Buffer Full");
      m_working = DataElem();
    }
  }
  if (wake) m_dataReady.notify_one();
}

void WexlTransportBaseClass::deliverRestart()
{
  if (!m_addDataRunning) {
    RestartStream();
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_dataLock);
    DataElem mark;
    mark.restart = true;
    if (!m_working.bytes.empty()) m_dataList.push_back(std::move(m_working));
    m_working = DataElem();
    m_dataList.push_back(std::move(mark));
  }
  m_dataReady.notify_one();
}

void WexlTransportBaseClass::deliverEnd()
{
  if (!m_addDataRunning) {
    FlushStream();
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_dataLock);
    DataElem mark;
    mark.end = true;
    if (!m_working.bytes.empty()) m_dataList.push_back(std::move(m_working));
    m_working = DataElem();
    m_dataList.push_back(std::move(mark));
  }
  m_dataReady.notify_one();
}

void WexlTransportBaseClass::deliverUnit(bool video, const uint8_t* data, size_t size, uint64_t pts)
{
  if (!m_addDataRunning) {
    AddUnit(video, data, size, pts);
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_dataLock);
    try {
      // A unit goes as it is: never gathered with bytes or other units.
      if (!m_working.bytes.empty()) m_dataList.push_back(std::move(m_working));
      m_working = DataElem();
      DataElem unit;
      unit.bytes.assign(data, data + size);
      unit.unit = video ? 0 : 1;
      unit.pts = pts;
      m_dataList.push_back(std::move(unit));
    } catch (const std::bad_alloc&) {
      LogMessage("%s\n", "Buffer Full");
    }
  }
  m_dataReady.notify_one();
}

void WexlTransportBaseClass::addDataThread()
{
  // The system's thread names hold 15 characters: "WexlCode::AddDa".
  static const char kLabel[] = "WexlCode::AddData";
  char name[16] = {0};
  memcpy(name, kLabel, sizeof name - 1);
  pthread_setname_np(pthread_self(), name);
  for (;;) {
    DataElem e;
    {
      std::unique_lock<std::mutex> l(m_dataLock);
      m_dataReady.wait(l, [this] { return m_dataStop || !m_dataList.empty() || !m_working.bytes.empty(); });
      if (!m_dataList.empty()) {
        e = std::move(m_dataList.front());
        m_dataList.pop_front();
      } else if (!m_working.bytes.empty()) {
        // Nothing else waits: what was gathered goes now, not when full.
        e = std::move(m_working);
        m_working = DataElem();
      } else {
        return;  // stopped, and everything received was handed on
      }
    }
    if (e.restart) RestartStream();
    else if (e.end) FlushStream();
    else if (e.unit >= 0) AddUnit(e.unit == 0, e.bytes.data(), e.bytes.size(), e.pts);
    else AddData(e.bytes.data(), e.bytes.size());
  }
}

void WexlTransportBaseClass::run()
{
  pthread_setname_np(pthread_self(), "WexlCode::Rx");
  LogMessage("STATUS(gen): %s\n", "Record Message - Begin Capture");
  if (m_url.kind == kKindSrt) srtLoop();
  else if (m_url.kind == kKindRist) ristLoop();
  else if (m_url.kind == kKindRtsp || m_url.kind == kKindSip) unitLoop();
  else if (m_url.kind == kKindS2110 || m_url.kind == kKindS2022) flowLoop();
  else if (m_url.kind == kKindTcp || m_url.kind == kKindOmt) tcpOmtLoop();
  else datagramLoop();
  LogMessage("STATUS(gen): %s\n", "Record Message - End Capture");
}

int WexlTransportBaseClass::srtConfigure(int sock)
{
  const bool no = false;
  srt_setsockflag(sock, SRTO_RCVSYN, &no, sizeof no);
  srt_setsockflag(sock, SRTO_SNDSYN, &no, sizeof no);
  const std::string pass = m_url.Option("passphrase", m_url.Option("password", m_url.Option("secret").c_str()).c_str());
  if (!pass.empty()) {
    if (pass.size() < 10 || pass.size() > 79) {
      LogMessage("ERROR(wexlcodeBase): %s\n", "The SRT passphrase must have 10 to 79 characters");
      return -1;
    }
    if (srt_setsockflag(sock, SRTO_PASSPHRASE, pass.c_str(), int(pass.size())) < 0) return -1;
  }
  const std::string keylen = m_url.Option("pbkeylen");
  if (!keylen.empty()) {
    const int k = atoi(keylen.c_str());
    if ((k != 0 && k != 16 && k != 24 && k != 32) || srt_setsockflag(sock, SRTO_PBKEYLEN, &k, sizeof k) < 0) {
      LogMessage("ERROR(wexlcodeBase): %s\n", "pbkeylen is 16, 24 or 32");
      return -1;
    }
  }
  const std::string latency = m_url.Option("latency");
  if (!latency.empty()) {
    const int ms = atoi(latency.c_str());
    srt_setsockflag(sock, SRTO_LATENCY, &ms, sizeof ms);
  }
  const std::string sid = m_url.Option("streamid");
  if (!sid.empty()) srt_setsockflag(sock, SRTO_STREAMID, sid.c_str(), int(sid.size()));
  return 0;
}

void WexlTransportBaseClass::srtLoop()
{
  const std::string modeText = m_url.Option("mode", m_url.host.empty() ? "listener" : "caller");
  const char mode = char(tolower(modeText.empty() ? 'c' : modeText[0]));
  const bool listener = mode == 'l' || mode == 's';
  const bool rendezvous = mode == 'r';
  sockaddr_in addr{};
  int resolveError = 0;
  // A host name is resolved once, here; one that does not resolve opens
  // nothing.
  if (!ResolveIpv4(m_url.host, m_url.port, &addr, &resolveError)) {
    LogMessage("### Unable to resolve host %s:  %d\n", m_masked.c_str(), resolveError);
    setNetState(kConnectError, SRT_REJ_UNKNOWN);
    return;
  }
  if (!listener && m_url.host.empty()) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "a caller needs the address of its peer");
    setNetState(kConnectError, SRT_REJ_UNKNOWN);
    return;
  }
  const int eid = srt_epoll_create();
  if (eid < 0) {
    LogMessage("SRT: srt_epoll_create: %s \n", srt_getlasterror_str());
    setNetState(kConnectError, SRT_REJ_SYSTEM);
    return;
  }
  const uint32_t started = kvOSGetMs();
  std::vector<uint8_t> buf(1500);
  // libsrt's counters of each connection, added up when it is given up.
  SRT_TRACEBSTATS totals{};
  uint64_t lastDropped = 0;
  auto addStats = [&](int sock) {
    SRT_TRACEBSTATS st{};
    if (srt_bstats(sock, &st, 0) != 0) return;
    totals.byteRecvTotal += st.byteRecvTotal;
    totals.byteRcvLossTotal += st.byteRcvLossTotal;
    totals.byteRcvDropTotal += st.byteRcvDropTotal;
    totals.byteRetransTotal += st.byteRetransTotal;
    totals.pktRecvTotal += st.pktRecvTotal;
    totals.pktRcvLossTotal += st.pktRcvLossTotal;
    totals.pktRcvRetrans += st.pktRcvRetrans;
    totals.pktRcvBelated += st.pktRcvBelated;
    totals.mbpsRecvRate = st.mbpsRecvRate;
  };
  int server = SRT_INVALID_SOCK;
  if (listener) {
    server = srt_create_socket();
    const bool yes = true;
    srt_setsockflag(server, SRTO_REUSEADDR, &yes, sizeof yes);
    bool ok = srtConfigure(server) == 0;
    if (ok && srt_bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      LogMessage("SRT: srt_bind: %s \n", srt_getlasterror_str());
      ok = false;
    }
    if (ok && srt_listen(server, 1) < 0) {
      LogMessage("SRT: srt_listen: %s \n", srt_getlasterror_str());
      ok = false;
    }
    if (!ok) {
      LogMessage("ERROR(wexlcodeBase): SRT listener on port %u: %s\n", unsigned(m_url.port), srt_getlasterror_str());
      setNetState(kConnectError, SRT_REJ_SYSTEM);
      srt_close(server);
      srt_epoll_release(eid);
      return;
    }
    if (!m_url.Has("passphrase") && !m_url.Has("password") && !m_url.Has("secret"))
      LogMessage("WARNING(wexlcodeBase): SRT listener on %s:%u takes any caller: no passphrase is set\n",
                 m_url.host.empty() ? "every address" : m_url.host.c_str(), unsigned(m_url.port));
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    if (srt_epoll_add_usock(eid, server, &events) < 0)
      LogMessage("SRT: srt_epoll_add_usock: %s \n", srt_getlasterror_str());
    AddEvent("SRT: Listening");
    LogMessage("\nSRTS_LISTENING %d\n", int(kvOSGetMs() - started));
  }
  int32_t lastReason = -1;
  bool connectedOnce = false;
  uint32_t disconnectedSince = 0;
  std::string lastRecvError;
  while (!m_stop) {
    // A source that does not come (back) within the limit ends the capture.
    const uint32_t limit = m_connectLimitMs.load(), now = kvOSGetMs();
    if (limit && disconnectedSince && now - disconnectedSince > limit) {
      LogMessage("Aborting capture, disconnected since %d, now %d, max %d, diff %d \n", int(disconnectedSince),
                 int(now), int(limit), int(now - disconnectedSince));
      setNetState(kStreamError, int32_t(kSrtDisconnectedTooLong));
      break;
    }
    if (limit && !connectedOnce && now - started > limit) {
      LogMessage("Aborting capture, unable to connect since %d, now %d, max %d, diff %d \n", int(started), int(now),
                 int(limit), int(now - started));
      setNetState(kStreamError, int32_t(kSrtUnableToConnect));
      break;
    }
    int peer = SRT_INVALID_SOCK;
    if (listener) {
      SRTSOCKET ready[2];
      int n = 2;
      if (srt_epoll_wait(eid, ready, &n, nullptr, nullptr, 100, nullptr, nullptr, nullptr, nullptr) <= 0) continue;
      // The states of the sockets the poll reported, before the accept.
      std::string states;
      for (int i = 0; i < std::min(n, 2); ++i)
        states += "R" + std::to_string(i) + "=" + std::to_string(int(srt_getsockstate(ready[i]))) + " ";
      if (!states.empty()) LogMessage("\n%s\n", states.c_str());
      sockaddr_storage from{};
      int fromLen = sizeof from;
      peer = srt_accept(server, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (peer == SRT_INVALID_SOCK) {
        LogMessage("SRT: srt_accept=%s \n", srt_getlasterror_str());
        continue;
      }
      char text[64] = "?";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
      LogMessage("STATUS(wexlcodeBase): SRT caller %s connected\n", text);
    } else {
      peer = srt_create_socket();
      if (srtConfigure(peer) < 0) {
        setNetState(kConnectError, SRT_REJ_UNKNOWN);
        srt_close(peer);
        break;
      }
      if (rendezvous) {
        const bool yes = true;
        srt_setsockflag(peer, SRTO_RENDEZVOUS, &yes, sizeof yes);
        // The local side: the port (the peer's when none is given) and the
        // address ("adapter", "localaddr" or "localip").
        sockaddr_in local{};
        const std::string itf =
            m_url.Option("adapter", m_url.Option("localaddr", m_url.Option("localip").c_str()).c_str());
        if (!Resolve(itf, uint16_t(atoi(m_url.Option("localport", std::to_string(m_url.port).c_str()).c_str())), &local) ||
            srt_bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
          LogMessage("ERROR(wexlcodeBase): SRT rendezvous cannot bind its local side: %s\n", srt_getlasterror_str());
      }
      // A blocking connect, bounded by the connect timeout, so that the
      // peer's rejection reason is known when it fails.
      const bool yes = true, no = false;
      // libsrt lets a rendezvous attempt last ten times the timeout; a stop
      // waits for the attempt to end.
      const int timeoutMs = rendezvous ? 300 : 1000;
      srt_setsockflag(peer, SRTO_RCVSYN, &yes, sizeof yes);
      srt_setsockflag(peer, SRTO_CONNTIMEO, &timeoutMs, sizeof timeoutMs);
      srt_connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      const SRT_SOCKSTATUS st = srt_getsockstate(peer);
      if (st != SRTS_CONNECTED) {
        const int32_t reason = int32_t(srt_getrejectreason(peer));
        srt_close(peer);
        if (m_stop) break;
        if (reason != lastReason)
          LogMessage("ERROR(wexlcodeBase): SRT connection to %s failed: %s\n", m_masked.c_str(),
                     srt_rejectreason_str(reason));
        lastReason = reason;
        setNetState(kConnectError, reason);
        if (!rendezvous) pause(1000);
        continue;
      }
      srt_setsockflag(peer, SRTO_RCVSYN, &no, sizeof no);
      lastReason = -1;
      LogMessage("STATUS(wexlcodeBase): SRT connected to %s\n", m_masked.c_str());
    }
    // Receiving until the peer goes.
    if (m_everConnected) deliverRestart();
    m_everConnected = true;
    setNetState(kStreamIdentified);
    {
      char event[300];
      snprintf(event, sizeof event, "srt connected %s", m_masked.c_str());
      AddEvent(event);
      LogMessage("\nSRTS_CONNECTED took %d ms\n", int(kvOSGetMs() - (disconnectedSince ? disconnectedSince : started)));
    }
    connectedOnce = true;
    disconnectedSince = 0;
    const uint64_t bytesAtConnect = m_bytes.load();
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    if (srt_epoll_add_usock(eid, peer, &events) < 0)
      LogMessage("SRT: srt_epoll_add_usock: %s \n", srt_getlasterror_str());
    bool broken = false, writeFailed = false;
    while (!m_stop && !broken) {
      if (const int32_t code = WriteErrorCode()) {
        if (!m_keepOnWriteError) {
          AddEvent("SRT: write error");
          LogMessage("SRT: write error %d\n", int(code));
          setNetState(kStreamError, code);
          writeFailed = true;
          break;
        }
      }
      SRTSOCKET ready[2];
      int n = 2;
      srt_epoll_wait(eid, ready, &n, nullptr, nullptr, 100, nullptr, nullptr, nullptr, nullptr);
      for (;;) {
        const int got = srt_recvmsg(peer, reinterpret_cast<char*>(buf.data()), int(buf.size()));
        if (got > 0) {
          m_bytes += uint64_t(got);
          deliver(buf.data(), size_t(got));
          SRT_TRACEBSTATS st{};
          if (srt_bstats(peer, &st, 0) == 0 && st.pktRcvDropTotal != 0 && uint64_t(st.pktRcvDropTotal) != lastDropped) {
            lastDropped = uint64_t(st.pktRcvDropTotal);
            char text[200];
            snprintf(text, sizeof text, "SRT dropped %llu bytes in %d packets. Stream is (%.2f mbps) %s.",
                     (unsigned long long)st.byteRcvDropTotal, int(st.pktRcvDropTotal), st.mbpsRecvRate, "");
            AddEvent(text);
            LogMessage("%s\n", text);
          }
          continue;
        }
        if (got < 0) {
          // Each new failure once; no data yet is no failure.
          const int e = srt_getlasterror(nullptr);
          const std::string text = srt_getlasterror_str();
          if (e != SRT_EASYNCRCV && text != lastRecvError) {
            lastRecvError = text;
            const char* name = e == SRT_ECONNFAIL ? "SRT_ECONNFAIL: " : e == SRT_ECONNLOST ? "SRT_ECONNLOST: "
                               : e == SRT_ENOCONN  ? "SRT_ENOCONN: " : e == SRT_SUCCESS ? "SRT_SUCCESS: " : "SRT: ";
            LogMessage("%ssrt_recvmsg=%s %08X %dms\n", name, text.c_str(), unsigned(e), int(kvOSGetMs() - started));
          }
        }
        const SRT_SOCKSTATUS st = srt_getsockstate(peer);
        if (st == SRTS_BROKEN || st == SRTS_CLOSED || st == SRTS_NONEXIST) {
          broken = true;
          AddEvent("SRT: Closed");
          LogMessage("\nSRTS_BROKEN %d (0x%08X)\n", int(kvOSGetMs() - started), unsigned(st));
        }
        break;
      }
    }
    srt_epoll_remove_usock(eid, peer);
    addStats(peer);
    if (srt_close(peer) < 0) LogMessage("srt_close: %s \n", srt_getlasterror_str());
    if (writeFailed) break;
    if (m_stop) LogMessage("SRT: watch variable %c\n", '1');
    if (broken && !m_stop) {
      deliverEnd();
      disconnectedSince = std::max(1u, kvOSGetMs());
      lastRecvError.clear();
      // A connection that brought nothing is still waiting for its stream.
      if (m_bytes.load() == bytesAtConnect) LogMessage("SRT Lost Connection - waiting \n");
      else LogMessage("SRT Lost Connection - will reconnect and re align A/V \n");
      LogMessage("WARNING(wexlcodeBase): SRT peer of %s gone; waiting for it again\n", m_masked.c_str());
      setNetState(kReconnecting);
    }
  }
  if (server != SRT_INVALID_SOCK) srt_close(server);
  srt_epoll_release(eid);
  AddEvent("SRT: Finished");
  const double all = double(totals.byteRecvTotal) + double(totals.byteRcvDropTotal);
  LogMessage("\n!!SRT Go Finished %c!! <Total bytes received %llu retransmitted %llu dropped %llu %.2f%% Thread Ms(%d) "
             "Connected ms(%d:%llu)><Total packets received %llu lost %llu retransmitted %d belated %d> . Stream is "
             "(%.2f mbps)\n",
             m_stop ? '1' : '0', (unsigned long long)totals.byteRecvTotal, (unsigned long long)totals.byteRetransTotal,
             (unsigned long long)totals.byteRcvDropTotal, all > 0 ? double(totals.byteRcvDropTotal) * 100.0 / all : 0.0,
             int(kvOSGetMs() - started), 0, 0ull, (unsigned long long)totals.pktRecvTotal,
             (unsigned long long)totals.pktRcvLossTotal, int(totals.pktRcvRetrans), int(totals.pktRcvBelated),
             totals.mbpsRecvRate);
}

int WexlTransportBaseClass::RistLog(void* arg, int level, const char* msg)
{
  // librist calls this on its own threads; the session is looked up among
  // the live ones, and a line for one that is gone goes to the process log.
  std::string text = msg ? msg : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard<std::mutex> l(g_logLock);
  WexlTransportBaseClass* self = nullptr;
  for (WexlTransportBaseClass* s : g_logSessions)
    if (s == arg) self = s;
  const std::string secret = self ? self->m_url.Option("secret") : std::string();
  for (size_t at; !secret.empty() && (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "****");
  if (!self) {
    // Without its session the secret is not known: only the level is told.
    ErrOut("%s(wexlcodeBase): RIST line of a closed session", level <= RIST_LOG_ERROR ? "ERROR" : "WARNING");
    return 0;
  }
  // librist tells a key that does not fit only in its lines: packets that
  // decrypt to no RTP, or encrypted ones with no secret here.
  if (text.find("Disabling packet processing till new NONCE") != std::string::npos ||
      (!secret.empty() && text.find("Malformed packet, rtp flag value") != std::string::npos))
    self->m_ristKeyFault = kRistWrongSecret;
  else if (text.find("Receiving encrypted data, but configured without keysize") != std::string::npos)
    self->m_ristKeyFault = kRistSecretRequired;
  std::string line = text;
  if (level <= RIST_LOG_ERROR) line = "ERROR(wexlcodeBase): " + text + "\n";
  else if (level == RIST_LOG_WARN) line = "WARNING(wexlcodeBase): " + text + "\n";
  else line += "\n";
  self->libraryLine(text.c_str(), line.c_str());
  return 0;
}

std::vector<uint8_t> WexlTransportBaseClass::RistAuthMessage(const std::string& text, uint32_t source,
                                                            uint32_t destination)
{
  const size_t n = std::min<size_t>(text.size(), 199);
  std::vector<uint8_t> m(20 + n, 0);
  m[0] = 0x45;
  m[2] = uint8_t((20 + n) >> 8);
  m[3] = uint8_t(20 + n);
  m[4] = uint8_t(54321 >> 8);
  m[5] = uint8_t(54321 & 0xFF);
  m[6] = 0x40;
  m[8] = 64;
  m[9] = 252;
  for (int k = 0; k < 4; ++k) {
    m[12 + k] = uint8_t(source >> (24 - 8 * k));
    m[16 + k] = uint8_t(destination >> (24 - 8 * k));
  }
  memcpy(m.data() + 20, text.data(), n);
  uint32_t sum = 0;
  for (const uint8_t b : m) sum += uint32_t(int32_t(int8_t(b)));
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  const uint16_t check = uint16_t(~sum);
  m[10] = uint8_t(check >> 8);
  m[11] = uint8_t(check);
  return m;
}

int WexlTransportBaseClass::RistAuthConnect(void* arg, const char* peerAddress, uint16_t peerPort,
                                            const char* localAddress, uint16_t localPort, rist_peer*)
{
  WexlTransportBaseClass* self = static_cast<WexlTransportBaseClass*>(arg);
  char text[200];
  snprintf(text, sizeof text, "auth,%s:%d,%s:%d", peerAddress ? peerAddress : "", int(peerPort),
           localAddress ? localAddress : "", int(localPort));
  in_addr from{}, to{};
  if (peerAddress) inet_pton(AF_INET, peerAddress, &from);
  if (localAddress) inet_pton(AF_INET, localAddress, &to);
  const std::vector<uint8_t> m = RistAuthMessage(text, ntohl(from.s_addr), ntohl(to.s_addr));
  LogMessage("Peer has been authenticated, sending oob/api message: %s\n", text);
  if (self && self->m_ristCtx) {
    rist_oob_block block{};
    block.peer = self->m_ristPeer;
    block.payload = m.data();
    block.payload_len = m.size();
    rist_oob_write(self->m_ristCtx, &block);
  }
  return 0;
}

int WexlTransportBaseClass::RistAuthDisconnect(void*, rist_peer*) { return 0; }

int WexlTransportBaseClass::RistOobCallback(void*, const rist_oob_block* block)
{
  if (!block || !block->payload || block->payload_len < 20) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(block->payload);
  const size_t total = size_t(p[2]) << 8 | p[3];
  const unsigned id = unsigned(p[4]) << 8 | p[5];
  if (total == block->payload_len && p[9] == 252 && id == 54321)
    LogMessage("Out-of-band api data received: %.*s\n", int(block->payload_len - 20), reinterpret_cast<const char*>(p + 20));
  return 0;
}

void WexlTransportBaseClass::ristLoop()
{
  const std::string profileText = m_url.Option("rist_profile", m_url.Option("profile", "main").c_str());
  rist_profile profile = RIST_PROFILE_MAIN;
  if (profileText == "simple" || profileText == "0") profile = RIST_PROFILE_SIMPLE;
  else if (profileText == "advanced" || profileText == "2") profile = RIST_PROFILE_ADVANCED;
  else if (profileText != "main" && profileText != "1") {
    // Not guessed: a sender of another profile would never be understood.
    LogMessage("%s\n", "RIST must proivide a profile (simple/main/advanced)");
    setNetState(kConnectError, 0);
    return;
  }
  rist_logging_settings* logging = nullptr;
  rist_logging_set(&logging, RIST_LOG_WARN, [](void* arg, rist_log_level level, const char* msg) {
    return RistLog(arg, int(level), msg);
  }, this, nullptr, nullptr);
  rist_ctx* ctx = nullptr;
  if (rist_receiver_create(&ctx, profile, logging) != 0) {
    LogMessage("ERROR(wexlcodeBase): %s", "Could not create rist receiver context\n");
    setNetState(kConnectError, 0);
    rist_logging_settings_free2(&logging);
    return;
  }
  // The peer: this side listens ("@") on the name's address; only the
  // options librist knows are handed on (secret and aes-type among them).
  static const char* const kPeerOptions[] = {"secret", "aes-type", "buffer", "rtt", "bandwidth", "return-bandwidth",
                                             "reorder-buffer", "cname", "miface", "username", "password",
                                             "keepalive-interval", "key-rotation", "weight"};
  std::string address = "rist://@" + (m_url.host.empty() ? std::string("0.0.0.0") : m_url.host) + ":" +
                        std::to_string(m_url.port);
  char sep = '?';
  for (const char* k : kPeerOptions)
    if (m_url.Has(k)) {
      address += sep + std::string(k) + "=" + m_url.Option(k);
      sep = '&';
    }
  rist_peer_config* config = nullptr;
  rist_peer* peer = nullptr;
  // A peer that authenticates gets the out-of-band answer; the main and
  // advanced profiles also log such messages that reach this side.
  m_ristCtx = ctx;
  rist_auth_handler_set(ctx, RistAuthConnect, RistAuthDisconnect, this);
  if (profile != RIST_PROFILE_SIMPLE) rist_oob_callback_set(ctx, RistOobCallback, this);
  const char* failed = nullptr;
  if (rist_parse_address2(address.c_str(), &config) != 0 || !config) failed = "Could not parse peer options for receiver\n";
  else if (rist_peer_create(ctx, &peer, config) != 0) failed = "Could not add peer connector to receiver\n";
  m_ristPeer = peer;
  if (!failed && rist_start(ctx) != 0) failed = "Could not start rist receiver\n";
  if (failed) {
    LogMessage("ERROR(wexlcodeBase): %s: %s", m_masked.c_str(), failed);
    setNetState(kConnectError, 0);
    if (config) rist_peer_config_free2(&config);
    rist_destroy(ctx);
    m_ristCtx = nullptr;
    m_ristPeer = nullptr;
    rist_logging_settings_free2(&logging);
    return;
  }
  rist_peer_config_free2(&config);
  if (!m_url.Has("secret"))
    LogMessage("WARNING(wexlcodeBase): RIST receiver on port %u takes any sender: no secret is set\n",
               unsigned(m_url.port));
  auto last = std::chrono::steady_clock::now();
  bool flowing = false;
  int32_t keyFault = 0;
  m_ristKeyFault = 0;
  while (!m_stop) {
    rist_data_block* block = nullptr;
    const int r = rist_receiver_data_read2(ctx, &block, 100);
    const auto now = std::chrono::steady_clock::now();
    // A sender whose packets cannot be read is an error, not a connection
    // still opening; its data, once it comes, ends it.
    const int32_t fault = m_ristKeyFault.load();
    if (!flowing && fault && fault != keyFault) {
      keyFault = fault;
      LogMessage("ERROR(wexlcodeBase): RIST packets reaching %s cannot be read: %s\n", m_masked.c_str(),
                 fault == kRistWrongSecret ? "the secret is wrong" : "the sender encrypts and no secret is set");
      setNetState(kConnectError, fault);
    }
    if (r <= 0 || !block) {
      if (flowing && now - last > std::chrono::seconds(2)) {
        flowing = false;
        deliverEnd();
        setNetState(kReconnecting);
        LogMessage("WARNING(wexlcodeBase): no data from %s; waiting for it again\n", m_masked.c_str());
      }
      continue;
    }
    last = now;
    if (!flowing) {
      if (m_everConnected) deliverRestart();
      m_everConnected = flowing = true;
      keyFault = 0;
      m_ristKeyFault = 0;
      setNetState(kStreamIdentified);
    }
    m_bytes += block->payload_len;
    deliver(static_cast<const uint8_t*>(block->payload), block->payload_len);
    rist_receiver_data_block_free2(&block);
  }
  rist_destroy(ctx);
  m_ristCtx = nullptr;
  m_ristPeer = nullptr;
  rist_logging_settings_free2(&logging);
}

void WexlTransportBaseClass::datagramLoop()
{
  const bool rtp = m_url.kind == kKindRtp;
  auto last = std::chrono::steady_clock::now();
  bool flowing = false;
  FramePump* pump = FramePump::createNew(*m_env, 65536, [&](const uint8_t* data, unsigned size, unsigned) {
    last = std::chrono::steady_clock::now();
    if (!flowing) {
      if (m_everConnected) deliverRestart();
      m_everConnected = flowing = true;
      setNetState(kStreamIdentified);
    }
    m_bytes += size;
    // One wake of the add-data thread for what one read took in.
    deliver(data, size, !m_rtpGroupsock->hasPending());
  });
  {
    RepeatingTask watch(*m_scheduler, 100000, [&] {
      // Bytes of a batch whose read was cut short are never left waiting.
      m_dataReady.notify_one();
      // A sender silent for two seconds is gone: its stream has ended (the
      // last picture, which only the next one's start would close, goes
      // on), and starts again when it comes back.
      if (flowing && std::chrono::steady_clock::now() - last > std::chrono::seconds(2)) {
        flowing = false;
        deliverEnd();
        setNetState(kReconnecting);
        LogMessage("WARNING(wexlcodeBase): no datagrams from %s; waiting for them again\n", m_masked.c_str());
      }
      if (rtp && !m_loggedPayload && m_rtpSource->droppedPackets()) {
        LogMessage("WARNING(wexlcodeBase): RTP datagram without an MPEG transport stream (payload type %d) dropped\n",
                   m_rtpSource->lastDroppedPayloadType());
        m_loggedPayload = true;
      }
    });
    RTCPInstance* rtcp = nullptr;
    if (rtp && m_rtcpGroupsock) {
      const std::string cname = HostNameForCNAME(100);
      rtcp = RTCPInstance::createNew(*m_env, m_rtcpGroupsock, 160, reinterpret_cast<const unsigned char*>(cname.c_str()),
                                     nullptr, m_rtpSource);
    }
    if (pump->startPlaying(*m_inputSource, nullptr, nullptr)) m_scheduler->doEventLoop(&m_watch);
    else LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    pump->stopPlaying();
    Medium::close(rtcp);
  }
  Medium::close(pump);
}

// ---- Reader ----

WexlTransportReader* WexlTransportReader::createNew(const char* url, std::string* error)
{
  WexlTransportReader* r = new (std::nothrow) WexlTransportReader();
  if (!r) return nullptr;
  if (!r->setSession(url)) {
    if (error) {
      SourceUrl u;
      const int32_t kind = url ? KindOfUrl(url) : kKindNone;
      // The set-up's own reason when the name itself is sound.
      if (kind == kKindRtsp || kind == kKindSip) *error = "cannot be received";
      else if (ParseSourceUrl(url, &u, error) || error->empty())
        *error = (u.kind == kKindRtp || u.kind == kKindUdp) && u.host.empty() ? "no address to receive on"
                                                                              : "cannot be received";
    }
    delete r;
    return nullptr;
  }
  r->initiateSession();
  return r;
}

WexlTransportReader::~WexlTransportReader()
{
  closeSession();
  std::lock_guard<std::mutex> v(m_videoLock);
  if (!m_video.empty()) LogMessage("\nClosing removed %d video frames", int(m_video.size()));
}

int32_t WexlTransportReader::SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                                            uint64_t dts)
{
  QueuedFrame f;
  try {
    f.data.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    LogMessage("Unable to allocate frame for wexlcode transcode %d of %d used.", int(videoFrameCount()),
               int(kVideoBacklog));
    return -1;
  }
  f.flags = pictureFlags;
  f.pts = pts;
  f.dts = dts;
  f.timecode = FrameTimecode();
  f.timecodeType = FrameTimecodeType();
  f.userBits = FrameUserBits();
  return QueueFrameVideo(std::move(f));
}

int32_t WexlTransportReader::QueueFrameVideo(QueuedFrame&& f)
{
  std::unique_lock<std::mutex> l(m_videoLock);
  f.number = m_counter++;
  m_video.push_back(std::move(f));
  m_videoQueued.notify_all();
  if (m_video.size() >= m_framesToBuffer.load()) m_filled = true;
  // Nobody reads: the oldest group of pictures goes, so that memory stays
  // bounded and what is left still starts at a key picture.
  if (m_video.size() > kVideoBacklog) {
    size_t next = 1;
    while (next < m_video.size() && (m_video[next].flags & kPicMask) != kPicI) ++next;
    if (next >= m_video.size()) next = m_video.size() - kVideoBacklog;
    m_video.erase(m_video.begin(), m_video.begin() + ptrdiff_t(next));
    LogMessage("WARNING(wexlcodeBase): %u unread pictures dropped\n", unsigned(next));
  }
  return 0;
}

int32_t WexlTransportReader::SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts)
{
  return SendFrameAudioPair(pcm, frames, stream, 0, pts);
}

int32_t WexlTransportReader::SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                                uint64_t pts)
{
  // Sixteen pairs at most are handed out; the streams beyond those the
  // sink takes apart are refused.
  if (stream > 15) {
    LogMessage("Audio rejected %d (active %d available %d)\n", int(stream), 1, 16);
    return 0;
  }
  if (stream >= kMaxAudioStreams || pair >= kMaxPairsPerStream || !frames) return 0;
  m_seenAudio = true;
  const uint32_t rate = AudioStreamRate(stream);
  std::lock_guard<std::mutex> l(m_audioLock);
  PairQueue& q = m_pairs[stream * kMaxPairsPerStream + pair];
  q.rate = rate ? rate : 48000;
  if (q.audio.empty()) q.pts = pts;
  q.audio.insert(q.audio.end(), pcm, pcm + size_t(frames) * 2);
  q.units.push_back({pts, frames});
  // Before any picture is read, a minute of sound at most is kept.
  const size_t limit = size_t(q.rate) * 2 * 60;
  if (!m_haveFirstRead && q.audio.size() > limit) {
    const size_t drop = (q.audio.size() - limit) & ~size_t(1);
    q.audio.erase(q.audio.begin(), q.audio.begin() + ptrdiff_t(drop));
    q.consume(drop / 2);
    q.pts = (q.pts + uint64_t(drop / 2) * 90000 / q.rate) & kTimeWrap;
  }
  return 0;
}

const WexlTransportReader::PairQueue* WexlTransportReader::queueOf(uint32_t pair) const
{
  uint32_t stream = 0, streamPair = 0;
  if (pair == 0) return &m_pairs[0];  // the first pair's queue is there before its stream is decoded
  if (pair > 15 || !PairOfStream(pair, &stream, &streamPair)) return nullptr;
  return &m_pairs[stream * kMaxPairsPerStream + streamPair];
}

size_t WexlTransportReader::QueuedAudioUnits(uint32_t stream) const
{
  if (stream >= kMaxAudioStreams) return 0;
  std::lock_guard<std::mutex> l(m_audioLock);
  return m_pairs[stream * kMaxPairsPerStream].units.size();
}

void WexlTransportReader::PairQueue::dropBefore(uint64_t to)
{
  if (audio.empty()) return;
  const uint64_t ahead = (to - pts) & kTimeWrap;
  if (ahead < 90000ull * 60) {
    const size_t samples = size_t(ahead * rate / 90000) * 2;
    if (samples > audio.size()) return;  // not yet received that far
    audio.erase(audio.begin(), audio.begin() + ptrdiff_t(samples));
    consume(samples / 2);
  } else {
    const uint64_t behind = (pts - to) & kTimeWrap;
    if (behind < 90000ull * 2) {
      const size_t lead = size_t(behind * rate / 90000);
      audio.insert(audio.begin(), lead * 2, int16_t(0));
      if (lead) units.push_front({to, uint32_t(lead)});
    }
  }
  pts = to;
  aligned = true;
}

bool WexlTransportReader::WaitFrameVideo(uint32_t ms)
{
  std::unique_lock<std::mutex> l(m_videoLock);
  return m_videoQueued.wait_for(l, std::chrono::milliseconds(ms), [&] { return !m_video.empty(); });
}

void WexlTransportReader::PairQueue::consume(size_t frames)
{
  while (frames && !units.empty()) {
    SoundUnit& u = units.front();
    const uint32_t take = uint32_t(std::min<size_t>(frames, u.frames));
    u.frames -= take;
    frames -= take;
    u.pts = (u.pts + uint64_t(take) * 90000 / std::max(1u, rate)) & kTimeWrap;
    if (!u.frames) units.pop_front();
  }
}

bool WexlTransportReader::ReadFrameVideo(QueuedFrame* out)
{
  {
    std::lock_guard<std::mutex> l(m_videoLock);
    if (m_video.empty()) return false;
    QueuedFrame& oldest = m_video.front();
    if (oldest.framesLeft >= 2 && oldest.framesLeft <= 4) {
      // Handed out again: a copy goes, the frame stays the oldest with one
      // read less to go.
      --oldest.framesLeft;
      *out = oldest;
    } else {
      *out = std::move(oldest);
      m_video.pop_front();
    }
  }
  std::lock_guard<std::mutex> a(m_audioLock);
  if (!m_haveFirstRead) {
    m_haveFirstRead = true;
    m_firstReadPts = out->pts;
  }
  return true;
}

size_t WexlTransportReader::videoFrameCount() const
{
  std::lock_guard<std::mutex> l(m_videoLock);
  return m_video.size();
}

uint32_t WexlTransportReader::ReadAudio(int16_t* out, uint32_t frames, uint32_t pair)
{
  std::lock_guard<std::mutex> l(m_audioLock);
  PairQueue* q = queueOf(pair);
  if (!q || !m_haveFirstRead) return 0;
  if (!q->aligned) q->dropBefore(m_firstReadPts);
  if (!q->aligned) return 0;
  const uint32_t n = uint32_t(std::min<size_t>(frames, q->audio.size() / 2));
  std::copy(q->audio.begin(), q->audio.begin() + ptrdiff_t(n) * 2, out);
  q->audio.erase(q->audio.begin(), q->audio.begin() + ptrdiff_t(n) * 2);
  q->consume(n);
  q->pts = (q->pts + uint64_t(n) * 90000 / q->rate) & kTimeWrap;
  return n;
}

size_t WexlTransportReader::audioFrameCount(uint32_t pair) const
{
  std::lock_guard<std::mutex> l(m_audioLock);
  const PairQueue* q = queueOf(pair);
  return q ? q->audio.size() / 2 : 0;
}

size_t WexlTransportReader::ClearFramesVideo(size_t keep)
{
  std::lock_guard<std::mutex> l(m_videoLock);
  size_t removed = 0;
  uint64_t first = 0, last = 0;
  while (m_video.size() > keep) {
    // The next key picture after the oldest: everything before it goes.
    size_t next = 1;
    while (next < m_video.size() && (m_video[next].flags & kPicMask) != kPicI) ++next;
    if (next >= m_video.size() || m_video.size() - next < keep / 2) {
      if (removed) break;
      // Nothing to cut at: no key picture, or none after the oldest.
      const bool anyKey = std::any_of(m_video.begin(), m_video.end(),
                                      [](const QueuedFrame& f) { return (f.flags & kPicMask) == kPicI; });
      LogMessage("\nWexlTransportReader::ClearFramesVideo %s (%d remain) Last Gop %d Frames \n",
                 anyKey ? "only one Iframe found" : " No I Frames Found", int(m_video.size()), int(next));
      break;
    }
    for (size_t k = 0; k < next; ++k) {
      if (!removed && !k) first = m_video[k].pts;
      last = m_video[k].pts;
    }
    removed += next;
    m_video.erase(m_video.begin(), m_video.begin() + ptrdiff_t(next));
  }
  if (removed)
    LogMessage("\nWexlTransportReader::ClearFramesVideo %d to %d (%d frames)\n", int(first / 90), int(last / 90),
               int(removed));
  return m_video.size();
}

int32_t WexlTransportReader::getNetStatus(int32_t* detail) const
{
  const int32_t s = SRTGetNetState(m_reported.load(), detail);
  m_reported = s;
  return s;
}

int32_t WexlTransportReader::SRTGetNetState(int32_t current, int32_t* code) const
{
  const int32_t s = netState(code);
  if (s != kStreamIdentified) {
    m_filled = false;  // a new connection buffers again
    return s;
  }
  if (!HaveVideo()) return HaveTables() ? kStreamIdentified : kOpeningConnection;
  const size_t queued = videoFrameCount();
  if (m_filled.load() || queued >= m_framesToBuffer.load()) return kConnected;
  if (current != kStreamBuffering)
    LogMessage("SRTGetNetState StreamBuffering %d %s\n", int(current), queued ? "Not waiting for I" : "Waiting for I");
  return kStreamBuffering;
}

bool WexlTransportReader::GetStreamStats(int32_t* video, int32_t* audio, uint64_t* largest, uint64_t* smallest) const
{
  {
    std::lock_guard<std::mutex> l(m_videoLock);
    uint64_t hi = 0, lo = 0;
    for (size_t i = 0; i < m_video.size(); ++i) {
      hi = i ? std::max(hi, m_video[i].pts) : m_video[i].pts;
      lo = i ? std::min(lo, m_video[i].pts) : m_video[i].pts;
    }
    if (video) *video = int32_t(m_video.size());
    if (largest) *largest = hi;
    if (smallest) *smallest = lo;
  }
  std::lock_guard<std::mutex> a(m_audioLock);
  if (audio) *audio = int32_t(m_pairs[0].units.size());
  return true;
}

bool WexlTransportReader::HaveAudioForVideo() const
{
  XJQVIDEO vid;
  GetRecords(nullptr, &vid, nullptr);
  const double fps = double(vid.rate) / std::max(1u, vid.scale);
  const int64_t tolerance = fps > 0 ? int64_t(1000.0 / fps * 1.25) : 50;
  int64_t video = 0;
  int32_t videos = 0;
  {
    std::lock_guard<std::mutex> l(m_videoLock);
    if (m_video.empty()) return false;
    video = int64_t(m_video.front().pts / 90);
    videos = int32_t(m_video.size());
  }
  std::lock_guard<std::mutex> a(m_audioLock);
  const std::deque<SoundUnit>& units = m_pairs[0].units;
  if (units.empty()) return false;
  uint64_t lo = ~0ull, hi = 0;
  for (const SoundUnit& u : units) {
    const int64_t ms = int64_t(u.pts / 90);
    if (ms > video - tolerance && ms < video + tolerance) return true;
    LogMessage("video %d ms not matching audio %d tolerance %d \n", int(video), int(ms), int(tolerance));
    lo = std::min<uint64_t>(lo, uint64_t(ms));
    hi = std::max<uint64_t>(hi, uint64_t(ms));
  }
  if (uint64_t(video) < lo)
    LogMessage("No Audio buffers Found For Video { V : %d A : %d } { target %llu min %llu max %llu } Video behind by %d "
               "frames %s %d\n",
               int(videos), int(units.size()), (unsigned long long)video, (unsigned long long)lo,
               (unsigned long long)hi, int((int64_t(lo) - video) / std::max<int64_t>(1, tolerance)), __FILE__, __LINE__);
  else
    LogMessage("No Audio buffers Found For Video { V : %d A : %d } { target %llu min %llu max %llu } Video ahead by %d "
               "frames %s %d\n",
               int(videos), int(units.size()), (unsigned long long)video, (unsigned long long)lo,
               (unsigned long long)hi, int((video - int64_t(hi)) / std::max<int64_t>(1, tolerance)), __FILE__, __LINE__);
  return false;
}

bool WexlTransportReader::GetQInfo(uint32_t stream, uint64_t* first, uint64_t* last, int32_t* count,
                                   uint64_t frameTicks) const
{
  std::lock_guard<std::mutex> l(m_audioLock);
  const PairQueue* q = queueOf(stream);
  if (!q) return false;
  std::string times;
  uint64_t previous = 0;
  int32_t n = 0;
  for (const SoundUnit& u : q->units) {
    if (n && frameTicks && ((u.pts - previous) & kTimeWrap) > 2 * frameTicks && ((u.pts - previous) & kTimeWrap) < kTimeWrap / 2)
      LogMessage("Audio Duration not equal to video %llu %llu bytes %d\n", (unsigned long long)previous,
                 (unsigned long long)u.pts, int(u.frames * 4));
    times += " " + std::to_string(u.pts);
    previous = u.pts;
    ++n;
  }
  if (first) *first = previous;
  if (last) *last = previous;
  if (count) *count = n;
  LogMessage("GetQInfo Chan %d %s\n", int(stream), times.c_str());
  return true;
}

}  // namespace wexl
