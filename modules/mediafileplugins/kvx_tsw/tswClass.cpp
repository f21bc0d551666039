// The transport-stream writer: open, stream set-up, tables, close.
#include "tswClass.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cmath>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvguidtext.h"
#include "kvlog.h"
#include "kvos.h"
#include "xjqutil.h"

namespace {

constexpr const char* kKey = "Brantor\\PlugIns\\TSW";
constexpr const char* kAdvanced = "Brantor\\Advanced";
constexpr uint16_t kVideoPid = 2001;

uint32_t setting(const char* key, const char* name, uint32_t value)
{
  const uint32_t given = value;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &value, 0) != 0) {
    value = given;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &value, 1);
  }
  return value;
}

bool isHevcCode(uint32_t c)
{
  switch (c) {
  case 0x35363248u: case 0x64766831u: case 0x64766865u: case 0x68657631u: case 0x68766331u: case 0x68766341u:
  case 0x68766361u: case 0x68766372u:
    return true;
  default:
    return fccIsHEVC(c) != 0;
  }
}


// Passwords and keys in a name are not logged: the host's masking, the one
// its own lines use.
std::string masked(const char* name)
{
  char small[512];
  const size_t n = mfLogName(name, small, sizeof small);
  if (n < sizeof small) return small;
  std::string s(n + 1, '\0');
  mfLogName(name, &s[0], s.size());
  s.resize(n);
  return s;
}

}  // namespace

CMFTsw::CMFTsw(uint32_t fileType) : CAMediaFile(fileType), m_packets(sinkPacket, this)
{
  m_forceAacH264 = setting(kKey, "ForceAACforH264", 1);
  m_forceAacHevc = setting(kKey, "ForceAACforHEVC", 1);
  m_forceAacMpeg = setting(kKey, "ForceAACforMPEG", 1);
  m_disableExtraStreams = setting(kKey, "SRTDisableExtraStreams", 0);
  m_disableTcOutput = setting(kKey, "DisableTcOutput", 0);
  m_forceCbr = setting(kKey, "ForceCBR", 0);
  m_writeIndex = setting(kAdvanced, "WriteRUZuvorFile", 0);
  m_secondsPerSegment = setting(kKey, "SecondsPerSegment", 6);
  if (m_secondsPerSegment == 0) m_secondsPerSegment = 6;
  m_writeM3u8 = setting(kKey, "WriteM3U8", 1);
  m_loopSeconds = setting(kKey, "LoopSegmentLength", 0);
  m_loopWindow = setting(kKey, "LoopSegmentsToSave", 0);
  m_vidInfo.bmi.width = 720;
  m_vidInfo.bmi.height = 480;
  m_vidInfo.rate = 30000;
  m_vidInfo.scale = 1001;
}

CMFTsw::~CMFTsw() { Close(); }

int32_t CMFTsw::sinkPacket(void* context, const uint8_t* packet)
{
  CMFTsw* self = static_cast<CMFTsw*>(context);
  if (self->m_srt) {
    memcpy(self->m_datagram + self->m_datagramFill, packet, tstools::kPacketSize);
    self->m_datagramFill += tstools::kPacketSize;
    if (self->m_datagramFill < sizeof self->m_datagram) return 0;
    self->m_datagramFill = 0;
    // While no peer is connected the stream is dropped, without an error.
    return self->m_srt->Write(self->m_datagram, sizeof self->m_datagram) == SrtOutput::kSendFailed ? -1 : 0;
  }
  if (self->m_rist) {
    memcpy(self->m_datagram + self->m_datagramFill, packet, tstools::kPacketSize);
    self->m_datagramFill += tstools::kPacketSize;
    if (self->m_datagramFill < sizeof self->m_datagram) return 0;
    self->m_datagramFill = 0;
    return self->m_rist->Write(self->m_datagram, sizeof self->m_datagram) ? 0 : -1;
  }
  if (self->m_paced) {
    tstools::Packet p;
    uint64_t pcr = 0;
    const bool hasPcr = tstools::SplitPacket(packet, tstools::kPacketSize, &p) == tstools::kSplitOk &&
                        tstools::GetPcr(p.adaptation, p.adaptationLength, &pcr);
    return self->m_paced->Add(packet, hasPcr, pcr) == 0 ? 0 : -1;
  }
  if (self->m_socket >= 0) {
    if (self->m_rtp) {
      tstools::Packet p;
      uint64_t pcr = 0;
      if (tstools::SplitPacket(packet, tstools::kPacketSize, &p) == tstools::kSplitOk &&
          tstools::GetPcr(p.adaptation, p.adaptationLength, &pcr))
        self->m_lastPcr = pcr / 300;
    }
    memcpy(self->m_datagram + self->m_datagramFill, packet, tstools::kPacketSize);
    self->m_datagramFill += tstools::kPacketSize;
    return self->m_datagramFill == sizeof self->m_datagram ? self->sendDatagram() : 0;
  }
  if (!self->m_file) return -1;
  return fwrite(packet, 1, tstools::kPacketSize, self->m_file) == tstools::kPacketSize ? 0 : -1;
}

void CMFTsw::note(uint32_t status)
{
  if (status == 0 || m_outputStatus) return;
  m_outputStatus = kOutputFailed;
  ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): writing <%s> failed: %s\n", masked(m_outputName.c_str()).c_str(),
            strerror(errno ? errno : EIO));
}

uint32_t CMFTsw::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (!m_fCreateFile()) {
    m_isOpen = false;
    return 0xFFFFFFFFu;
  }
  m_showFilePlugin = setting(kAdvanced, "ShowFilePlugin", 1);
  const char* n = name ? name : "";
  const size_t hlsPrefix = strncasecmp(n, "hlsvod://", 9) == 0      ? 9
                           : strncasecmp(n, "hlslive://", 10) == 0   ? 10
                           : strncasecmp(n, "hls://", 6) == 0        ? 6
                                                                     : 0;
  if (hlsPrefix) {
    m_isOpen = true;
    const uint32_t r = openHls(n + hlsPrefix, hlsPrefix != 9);
    if (r) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): TSWError: Unable to open HLS output <%s>\n", masked(n).c_str());
      return 1;
    }
    note(uint32_t(m_packets.WriteNull()));
    if (m_showFilePlugin) ErrOut("\nkvx_tsw(%s)  ", masked(n).c_str());
    return m_outputStatus;
  }
  if (strncasecmp(n, "udp://", 6) == 0 || strncasecmp(n, "rtp://", 6) == 0) {
    m_isOpen = true;
    m_rtp = strncasecmp(n, "rtp://", 6) == 0;
    const uint32_t r = openUdp(n);
    if (r) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): TSWError: Unable to open <%s> error %d \n", masked(n).c_str(),
                int(r));
      return r;
    }
    note(uint32_t(m_packets.WriteNull()));
    if (m_showFilePlugin) ErrOut("\nkvx_tsw(%s)  ", masked(n).c_str());
    return m_outputStatus;
  }
  if (strncasecmp(n, "srt://", 6) == 0) {
    m_isOpen = true;
    const uint32_t r = openSrt(n);
    if (r) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): ### Unable to connect to %s\n", masked(n).c_str());
      return r;
    }
    note(uint32_t(m_packets.WriteNull()));
    if (m_showFilePlugin) ErrOut("\nkvx_tsw(%s)  ", masked(n).c_str());
    return m_outputStatus;
  }
  if (strncasecmp(n, "rist://", 7) == 0) {
    m_isOpen = true;
    m_outputName = n;
    std::unique_ptr<RistOutput> rist(new RistOutput);
    if (!rist->Open(n)) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): TSWError: Unable to open <%s> error %d \n", masked(n).c_str(),
                1);
      return 0xFFFFFFFFu;
    }
    m_rist = std::move(rist);
    m_datagramFill = 0;
    note(uint32_t(m_packets.WriteNull()));
    if (m_showFilePlugin) ErrOut("\nkvx_tsw(%s)  ", masked(n).c_str());
    return m_outputStatus;
  }
  // The playlist is named after the name given; a loop recording's files
  // are numbered from 0.
  std::string first = n;
  const char* slash = strrchr(n, '/');
  const char* dot = strrchr(n, '.');
  if (!dot || (slash && dot < slash)) dot = n + strlen(n);
  m_rangeListPath = std::string(n, dot) + ".m3u8";
  if (m_loopSeconds) {
    m_loopBase.assign(n, dot);
    m_loopExt = dot;
    m_loopCounter = 0;
    m_loopStart = 0;
    first = loopName(0);
  }
  const uint32_t r = openFile(first.c_str());
  m_isOpen = true;
  if (r) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): TSWError: Unable to open <%s> error %d \n", masked(n).c_str(),
              int(r));
    return r;
  }
  note(uint32_t(m_packets.WriteNull()));
  if (m_showFilePlugin) ErrOut("\nkvx_tsw(%s)  ", masked(n).c_str());
  return m_outputStatus;
}

uint32_t CMFTsw::openFile(const char* name)
{
  m_outputName = name;
  m_file = fopen(name, "wb");
  if (!m_file) return uint32_t(errno ? errno : EIO);
  // Packets are gathered into large writes.
  m_fileBuffer.resize(188 * 7 * 256);
  setvbuf(m_file, m_fileBuffer.data(), _IOFBF, m_fileBuffer.size());
  return 0;
}

std::string CMFTsw::interfaceFor(const char* name)
{
  // "interface=" of the name, else the setting ("0.0.0.0": the system's choice).
  const char* q = strchr(name, '?');
  for (const char* at = q; at && *at; at = strchr(at + 1, '&')) {
    if (strncasecmp(at + 1, "interface=", 10) != 0) continue;
    const char* v = at + 11;
    return std::string(v, strcspn(v, "&")).substr(0, 63);
  }
  char buf[260] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kKey, "interfaceaddress", buf, &len, 0) != 0) {
    char fallback[] = "0.0.0.0";
    uint32_t none = 0;
    kvCFGValueString(KV_CFG_SHARED, kKey, "interfaceaddress", fallback, &none, 1);
    return fallback;
  }
  return buf[0] ? std::string(buf) : std::string("0.0.0.0");
}

bool CMFTsw::joinMulticast(int s, const std::string& itf)
{
  // A group: time-to-live 16, the interface when one is named.
  const int ttl = 16, yes = 1;
  if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    ErrOut("### Error setting socket for IP_MULTICAST_TTL: %s\n", strerror(errno));
    return false;
  }
  if (itf != "0.0.0.0") {
    in_addr a{};
    if (inet_pton(AF_INET, itf.c_str(), &a) != 1) {
      ErrOut("### Error translating '%s' as a dotted IP address: %s\n", itf.c_str(), "not an IPv4 address");
      return false;
    }
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) {
      ErrOut("### Unable to set multicast interface %s: %s\n", itf.c_str(), strerror(errno));
      return false;
    }
  }
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    ErrOut("### Unable to allow address reuse: %s\n", strerror(errno));
    return false;
  }
  return true;
}

uint32_t CMFTsw::openUdp(const char* name)
{
  // udp://host:port[/...][?options]; port 5004 when none is given.
  m_outputName = name;
  std::string rest = std::string(name).substr(6);  // after "udp://" or "rtp://"
  rest = rest.substr(0, rest.find_first_of("?/"));
  std::string host = rest, port = "5004";
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    if (colon + 1 < rest.size()) port = rest.substr(colon + 1);
  }
  if (host.empty()) return uint32_t(EINVAL);
  const std::string itf = interfaceFor(name);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return uint32_t(EHOSTUNREACH);
  int s = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const bool multicast = found->ai_family == AF_INET &&
                         (ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 28) == 0xE;
  if (multicast) ErrOut("Connecting to %s via UDP on port %s (multicast interface %s)\n", host.c_str(), port.c_str(),
                        itf.c_str());
  if (s >= 0 && multicast && !joinMulticast(s, itf)) {
    close(s);
    freeaddrinfo(found);
    return uint32_t(EADDRNOTAVAIL);
  }
  if (s >= 0 && connect(s, found->ai_addr, found->ai_addrlen) != 0) {
    close(s);
    s = -1;
  }
  const int e = errno;
  freeaddrinfo(found);
  if (s < 0) return uint32_t(e ? e : EIO);
  m_socket = s;
  m_datagramFill = 0;
  uint8_t ssrc[16] = {};
  kvOSMakeGUID(ssrc);
  memcpy(&m_rtpSsrc, ssrc, 4);
  if (m_rtp || setting(kKey, "ForceBuffering", 0)) {
    const int fd = m_socket;
    std::unique_ptr<PacedOutput> paced(new PacedOutput(512, 7, m_rtp, m_rtpSsrc, [fd](const uint8_t* d, uint32_t n) {
      const ssize_t r = send(fd, d, n, MSG_NOSIGNAL);
      // Nobody listening is no failure of the sender.
      return r == ssize_t(n) || (r < 0 && errno == ECONNREFUSED);
    }));
    if (!paced->Start()) return uint32_t(EAGAIN);
    m_paced = std::move(paced);
  }
  return 0;
}

uint32_t CMFTsw::openSrt(const char* name)
{
  m_outputName = name;
  SrtOutput::Options options;
  std::string port;
  if (!SrtOutput::Parse(name, &options, &port)) return uint32_t(EINVAL);
  if (options.interfaceAddress.empty()) options.interfaceAddress = interfaceFor(name);
  char* stop = nullptr;
  const long p = strtol(port.c_str(), &stop, 10);
  if (port.empty() || *stop || p <= 0 || p > 65535) return uint32_t(EINVAL);
  std::unique_ptr<SrtOutput> srt(new SrtOutput);
  if (!srt->Open(options, uint16_t(p))) return uint32_t(ECONNREFUSED);
  m_srt = std::move(srt);
  m_datagramFill = 0;
  return 0;
}

int32_t CMFTsw::sendDatagram()
{
  if (m_socket < 0 || m_datagramFill == 0) return 0;
  uint8_t header[12] = {0x80, 33};
  uint32_t headerBytes = 0;
  if (m_rtp) {
    // RTP (RFC 3550) for MPEG-2 TS (RFC 2250): sequence from 1, the time
    // stamp the latest PCR in 90 kHz.
    header[2] = uint8_t(m_rtpSequence >> 8);
    header[3] = uint8_t(m_rtpSequence);
    const uint32_t ts = uint32_t(m_lastPcr);
    header[4] = uint8_t(ts >> 24);
    header[5] = uint8_t(ts >> 16);
    header[6] = uint8_t(ts >> 8);
    header[7] = uint8_t(ts);
    header[8] = uint8_t(m_rtpSsrc >> 24);
    header[9] = uint8_t(m_rtpSsrc >> 16);
    header[10] = uint8_t(m_rtpSsrc >> 8);
    header[11] = uint8_t(m_rtpSsrc);
    ++m_rtpSequence;
    headerBytes = 12;
  }
  iovec parts[2] = {{header, headerBytes}, {m_datagram, m_datagramFill}};
  msghdr message{};
  message.msg_iov = headerBytes ? parts : parts + 1;
  message.msg_iovlen = headerBytes ? 2 : 1;
  const ssize_t n = sendmsg(m_socket, &message, MSG_NOSIGNAL);
  const uint32_t fill = m_datagramFill + headerBytes;
  m_datagramFill = 0;
  // Nobody listening is no failure of the sender.
  if (n < 0 && errno == ECONNREFUSED) return 0;
  return n == ssize_t(fill) ? 0 : -1;
}

uint32_t CMFTsw::closeOutput()
{
  if (m_rist) {
    const bool sent = m_datagramFill == 0 || m_rist->Write(m_datagram, m_datagramFill);
    m_datagramFill = 0;
    m_rist.reset();
    return sent ? 0 : kOutputFailed;
  }
  if (m_srt) {
    // The packets still staged go out with the close, then what libsrt holds.
    const int r = m_datagramFill ? m_srt->Write(m_datagram, m_datagramFill) : SrtOutput::kSent;
    m_datagramFill = 0;
    m_srt.reset();
    return r == SrtOutput::kSendFailed ? kOutputFailed : 0;
  }
  if (m_paced) {
    // The last items still go out at their times before the socket closes.
    const bool sent = m_paced->Finish();
    m_paced.reset();
    close(m_socket);
    m_socket = -1;
    return sent ? 0 : kOutputFailed;
  }
  if (m_socket >= 0) {
    // The packets still staged go out with the close.
    const int32_t r = sendDatagram();
    close(m_socket);
    m_socket = -1;
    return r ? kOutputFailed : 0;
  }
  if (!m_file) return 0;
  uint32_t r = 0;
  if (fflush(m_file) != 0) r = kOutputFailed;
  if (fclose(m_file) != 0) r = kOutputFailed;
  m_file = nullptr;
  return r;
}

uint32_t CMFTsw::Close()
{
  if (outputOpen()) {
    // Every queued sound goes out, in order, behind the last picture.
    writeDueAudio(0, true);
    for (uint32_t i = 0; i < m_audio.size(); ++i) {
      Audio& a = *m_audio[i];
      if (!a.encoder || !a.encoder->IsOpen()) continue;
      a.encoder->Finish();
      for (int guard = 0; guard < 64 && !a.encoder->Finished(); ++guard) {
        uint32_t length = uint32_t(a.encoded.size());
        uint64_t queued = 0;
        if (a.encoder->EncodeFrameAudio(a.encoded.data(), &length, nullptr, 0, &queued) != 0) break;
        if (length) note(writeAccessUnit(i, a.encoded.data(), length));
      }
    }
    if (m_ruZuvor) {
      if (ruZuvorClose(m_ruZuvor) != 0)
        ErrOut("WARNING(kvx_tsw): writing the index '%s' failed\n", m_ruZuvorPath.c_str());
      m_ruZuvor = nullptr;
      m_ruZuvorTrack = -1;
    }
    if (m_hls) {
      const double seconds = m_fps > 0 ? double(m_nextFrame - m_segmentStart) / m_fps : 0;
      note(finishSegment(seconds));
      note(writePlaylist(m_hlsEndList));
      if (m_hlsCleanUp) cleanUpHls();
    } else {
      // The last range ends where the file ends.
      if (m_rangeList && m_file && fflush(m_file) == 0) addRange(m_nextFrame, uint64_t(ftello(m_file)));
      endRangeList();
      note(closeOutput());
    }
  }
  m_audio.clear();
  m_program.clear();
  m_videoStream = -1;
  m_audioPairsMask = 0;
  const uint32_t status = m_outputStatus;
  m_setClose();
  return status;
}

uint32_t CMFTsw::rollLoopFile(int64_t frame)
{
  // The file ends whole with its index; the next one starts with the
  // program tables and an index of its own.
  if (m_file) {
    const off_t end = ftello(m_file);
    if (end > 0) m_cbrStart += end;
  }
  uint32_t r = closeOutput();
  if (m_ruZuvor) {
    if (ruZuvorClose(m_ruZuvor) != 0)
      ErrOut("WARNING(kvx_tsw): writing the index '%s' failed\n", m_ruZuvorPath.c_str());
    m_ruZuvor = nullptr;
    m_ruZuvorTrack = -1;
  }
  if (r) return r;
  ++m_loopCounter;
  const std::string next = loopName(m_loopCounter);
  if (openFile(next.c_str()) != 0) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): TSWError: Unable to open <%s> error %d \n", masked(next.c_str()).c_str(),
              errno);
    return kOutputFailed;
  }
  if (m_writeIndex) openIndex(nullptr);
  m_tablesWritten = false;
  m_rangeStart = 0;
  m_loopStart = frame;
  if (!m_loopWindow || m_loopCounter < m_loopWindow) return 0;
  // The oldest file leaves the window with its index and its ranges.
  const uint32_t old = m_loopCounter - m_loopWindow;
  const std::string gone = loopName(old);
  remove(gone.c_str());
  remove((gone.substr(0, gone.size() - m_loopExt.size()) + ".rtin").c_str());
  while (!m_rangeEntries.empty() && m_rangeEntries.front().file <= old) {
    m_rangeEntries.pop_front();
    ++m_rangesDropped;
  }
  rewriteRangeList();
  return 0;
}

void CMFTsw::openIndex(const XJQINFO* info)
{
  // Beside the output: its folder and base name with ".rtin".
  std::string path = m_outputName;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".rtin";
  remove(path.c_str());
  uint8_t id[16] = {};
  const char* text = info ? info->text[82] : nullptr;
  if (!text || !*text || strGetGUID(text, id) != 0) kvOSMakeGUID(id);
  m_ruZuvor = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, id);
  if (!m_ruZuvor) {
    ErrOut("WARNING(kvx_tsw): the index '%s' cannot be made; none is written\n", path.c_str());
    return;
  }
  m_ruZuvorPath = path;
}

uint32_t CMFTsw::Setting(const char* name, uint32_t value) { return setting(kKey, name, value); }

void CMFTsw::SnapRate(double fps, uint32_t* rate, uint32_t* scale)
{
  static const struct {
    double below;
    uint32_t rate, scale;
  } kSnap[] = {{23, 30000, 1001}, {24, 24000, 1001}, {25, 24, 1}, {29, 25, 1}, {30, 30000, 1001},
               {50, 30, 1},       {59, 50, 1},       {60, 60000, 1001}};
  // 15 and 48 frames a second are rates of their own, declared as such
  // (the broadcast table would call them 29.97 and 30).
  if (std::fabs(fps - 15) < 0.01 || std::fabs(fps - 48) < 0.01) {
    *rate = uint32_t(std::lround(fps));
    *scale = 1;
    return;
  }
  for (const auto& s : kSnap) {
    if (fps < s.below) {
      *rate = s.rate;
      *scale = s.scale;
      return;
    }
  }
  *rate = 60;
  *scale = 1;
}

bool CMFTsw::IsJpegXs(uint32_t code)
{
  // The writer's own codes (its codec list's), and any the code table knows in either byte order.
  for (uint32_t c : {0x6A78796Cu, 0x6A78796Du, 0x6A787268u, 0x6A78726Cu, 0x6A78726Du, 0x6A707863u})
    if (code == c) return true;
  return fccIsJpegXS(code) || fccIsJpegXS(__builtin_bswap32(code));
}

uint8_t CMFTsw::VideoStreamType(uint32_t code)
{
  if (fccIsh264(code)) return 0x1B;
  if (isHevcCode(code)) return 0x24;
  if (fccIsMpeg(code)) return 0x02;
  // Packed uncompressed 4:2:2 (2vuy, v210, the 10-bit main layout).
  for (uint32_t packed : {0x32767579u, 0x76323130u, 0x79627241u})
    if (code == packed || code == __builtin_bswap32(packed)) return 0xEA;
  if (fccIsJPEG2000(code) || fccIsJPEG2000(__builtin_bswap32(code))) return 0x21;
  if (IsJpegXs(code)) return 0x32;
  // ProRes: a private stream type per flavour, the frames as they are.
  static const uint32_t kProRes[] = {0x6170636Eu, 0x61706368u, 0x6170636Fu, 0x61706373u,
                                     0x61703468u, 0x61703478u, 0x61707268u};  // apcn apch apco apcs ap4h ap4x aprh
  // Readers of QuickTime hand the code in either byte order.
  for (uint8_t i = 0; i < sizeof kProRes / sizeof *kProRes; ++i)
    if (code == kProRes[i] || code == __builtin_bswap32(kProRes[i])) return uint8_t(0xB0 + i);
  return 0;
}

CMFTsw::JxsFields CMFTsw::JpegXsFields(const XJQVIDEO& vid, uint32_t code, uint32_t dataRate)
{
  JxsFields f{};
  const uint32_t height = uint32_t(vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height);
  f.brat = dataRate ? uint32_t(std::min<uint64_t>(uint64_t(dataRate) * 1024, 200000000)) : 140000000u;
  f.frat = (vid.scale == 1 ? 0x01000000u : 0x02000000u) | (vid.rate & 0xFFFFu);
  if (vid.pictureFlags & XJQVID_FRAMETYPE_FIELDS) {
    if (code == 0x79627241u || code == __builtin_bswap32(0x79627241u))
      ErrOut("Packed does not support interlaced at this time.\n");
    else
      f.frat |= (vid.pictureFlags & XJQVID_UPPER_FIELD_FIRST) ? 0x40000000u : 0x80000000u;
  }
  // 8 bits for 2vuy and the light JPEG XS profile ("jxyl"), else 10.
  const bool eight = code == 0x32767579u || code == __builtin_bswap32(0x32767579u) || code == 0x6A78796Cu ||
                     code == 0x6C79786Au;
  f.schar = uint16_t(0x8000u | uint32_t((eight ? 8 : 10) - 1) << 4);
  if (fccIsJpegXSRGB(code) || fccIsJpegXSRGB(__builtin_bswap32(code))) f.schar = uint16_t(f.schar + 2);
  // Colour: BT.709 above 576 lines, else BT.601 (525: SMPTE 170M, 625: BT.470 BG); limited range.
  const uint8_t primaries = height > 576 ? 1 : height > 486 ? 5 : 6;
  f.colour[0] = primaries;
  f.colour[1] = height > 576 ? 1 : 6;
  f.colour[2] = height > 576 ? 1 : primaries == 5 ? 5 : 6;
  f.colour[3] = 0;
  return f;
}

std::vector<uint8_t> CMFTsw::PackedDescriptor(const XJQVIDEO& vid, uint32_t code, uint32_t dataRate)
{
  std::vector<uint8_t> d;
  const auto put = [&d](uint32_t v, int bytes) {
    while (bytes--) d.push_back(uint8_t(v >> (8 * bytes)));
  };
  const JxsFields f = JpegXsFields(vid, code, dataRate);
  put(0x3F, 1);
  put(29, 1);
  put(0x14, 1);  // extension: JPEG XS video
  put(0, 1);     // version
  put(uint32_t(vid.bmi.width > 0 ? vid.bmi.width : 0), 2);
  put(uint32_t(vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height), 2);
  put(f.brat, 4);
  put(f.frat, 4);
  put(f.schar, 2);
  put(0, 2);  // Ppih
  put(0, 2);  // Plev
  put(dataRate / 160, 4);
  put(2, 1);  // buffer model
  d.insert(d.end(), f.colour, f.colour + 4);
  return d;
}

void CMFTsw::JxesHeader(const JxsFields& f, uint32_t hhmmssffBcd, uint8_t out[30])
{
  uint32_t at = 0;
  const auto put = [&](uint32_t v, int bytes) {
    while (bytes--) out[at++] = uint8_t(v >> (8 * bytes));
  };
  put(30, 4);
  memcpy(out + at, "jxes", 4);
  at += 4;
  put(f.brat, 4);
  put(f.frat, 4);
  put(f.schar, 2);
  put(0, 2);  // Ppih
  put(0, 2);  // Plev
  memcpy(out + at, f.colour, 4);
  at += 4;
  put(hhmmssffBcd, 4);
}

std::vector<uint8_t> CMFTsw::J2kDescriptor(const XJQVIDEO& vid, uint32_t dataRate)
{
  std::vector<uint8_t> d;
  if (!vid.scale) return d;
  const auto put = [&d](uint32_t v, int bytes) {
    while (bytes--) d.push_back(uint8_t(v >> (8 * bytes)));
  };
  const uint32_t height = uint32_t(vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height);
  const double fps = double(vid.rate) / double(vid.scale);
  put(0x32, 1);
  put(24, 1);
  put(1, 1);  // profile: broadcast
  put(height <= 625 ? 1 : height >= 1080 && fps >= 50 ? 4 : 2, 1);
  put(uint32_t(vid.bmi.width > 0 ? vid.bmi.width : 0), 4);
  put(height, 4);
  put(dataRate ? uint32_t(std::min<uint64_t>(uint64_t(dataRate) * 1024, 200000000)) : 200000000u, 4);
  put(1250000, 4);  // max_buffer_size
  put(vid.scale & 0xFFFF, 2);
  put(vid.rate & 0xFFFF, 2);
  put(height > 625 ? 3 : 2, 1);  // colour: BT.709, else BT.601
  put((vid.pictureFlags & XJQVID_FRAMETYPE_FIELDS) ? 0x7F : 0x3F, 1);
  return d;
}

uint32_t CMFTsw::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) {
    const char* id = info->text[82];
    if (id && *id && m_identity.empty()) m_identity = id;
    const char* hdr = info->text[XJQID_HDR];
    if (hdr && *hdr && !xjqutilParseHdr(hdr, &m_hdr))
      ErrOut("!!! kvx_tsw: HDR values \"%.120s\" are not G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min) CLL(max,average); "
             "none are written\n", hdr);
  }
  if (m_writeIndex && m_file && !m_ruZuvor && !m_hls) openIndex(info);
  if (vid) {
    const uint32_t r = setVideo(vid);
    if (r) return r;
  }
  if (aud) {
    const uint32_t r = setAudio(channel, aud);
    if (r) return r;
  }
  return 0;
}

uint32_t CMFTsw::setVideo(const XJQVIDEO* vid)
{
  const uint32_t code = vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
  const uint8_t type = VideoStreamType(code);
  if (!type) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "Unsupported video compressor");
    ErrOut("kvx_tsw: video code 0x%08X is not one the stream carries\n", code);
    return kUnsupported;
  }
  m_vidInfo = *vid;
  m_videoCode = code;
  // The record's sample-size field is the data rate when set.
  if (vid->sampleSize) m_dataRate = vid->sampleSize;
  if (vid->rate && vid->scale) {
    m_fps = double(vid->rate) / double(vid->scale);
    m_ticksPerFrame = 90000.0 / m_fps;
    uint32_t rate = 0, scale = 0;
    SnapRate(m_fps, &rate, &scale);
    m_vidInfo.rate = rate;
    m_vidInfo.scale = scale;
  }
  // The decoder configuration after the 40-byte header: its parameter sets
  // lead every key picture, as a stream a receiver joins needs them.
  m_parameterSets.clear();
  const uint8_t* box = reinterpret_cast<const uint8_t*>(vid->palette);
  const uint32_t boxRoom = uint32_t(sizeof vid->palette);
  const uint32_t boxSize = uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | box[3];
  std::vector<uint8_t> descriptor;
  const auto putNal = [&](const uint8_t* p, uint32_t n) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    m_parameterSets.insert(m_parameterSets.end(), kStart, kStart + 4);
    m_parameterSets.insert(m_parameterSets.end(), p, p + n);
  };
  if (vid->bmi.size > 40 && boxSize > 8 && boxSize <= boxRoom) {
    const uint8_t* c = box + 8;
    const uint32_t size = boxSize - 8;
    if (memcmp(box + 4, "avcC", 4) == 0 && size >= 7) {
      m_nalLengthSize = (c[4] & 0x3) + 1;
      descriptor = {0x28, 4, c[1], c[2], c[3], 0x3F};
      uint32_t at = 5;
      for (int kind = 0; kind < 2 && at < size; ++kind) {
        uint32_t count = kind == 0 ? (c[at] & 0x1F) : c[at];
        ++at;
        while (count-- && at + 2 <= size) {
          const uint32_t n = uint32_t(c[at]) << 8 | c[at + 1];
          at += 2;
          if (at + n > size) break;
          putNal(c + at, n);
          at += n;
        }
      }
    } else if (memcmp(box + 4, "hvcC", 4) == 0 && size >= 23) {
      m_nalLengthSize = (c[21] & 0x3) + 1;
      uint32_t arrays = c[22];
      uint32_t at = 23;
      while (arrays-- && at + 3 <= size) {
        uint32_t count = uint32_t(c[at + 1]) << 8 | c[at + 2];
        at += 3;
        while (count-- && at + 2 <= size) {
          const uint32_t n = uint32_t(c[at]) << 8 | c[at + 1];
          at += 2;
          if (at + n > size) break;
          putNal(c + at, n);
          at += n;
        }
      }
    }
  }
  if (type == 0x1B && descriptor.empty()) descriptor = {0x28, 4, 100, 0, 40, 0x3F};
  if (type == 0xEA || type == 0x32) descriptor = PackedDescriptor(*vid, code, m_dataRate);
  if (type == 0x21) descriptor = J2kDescriptor(m_vidInfo, m_dataRate);
  Stream s;
  s.pid = kVideoPid;
  s.type = type;
  s.descriptors = descriptor;
  if (m_videoStream < 0) {
    m_videoStream = int32_t(m_program.size());
    m_program.push_back(s);
  } else {
    m_program[size_t(m_videoStream)] = s;
  }
  tagMFSTREAMHOLDER*& holder = m_streams[0];
  if (!holder) holder = m_AllocAStream();
  if (!holder) {
    ErrOut("Open(0x%lX)", 0xE8022007ul);
    return 0xE8022007u;
  }
  holder->kind = MFSTREAM_VIDEO;
  holder->format.video = m_vidInfo;
  holder->format.video.length = 0;
  holder->nextFrame = 0;
  m_videoMask |= 1;
  m_isOpen = true;
  m_haveVideo = true;
  return 0;
}

namespace {

struct CodecRow {
  const char* name;
  const char* description;
  uint32_t code;
};

const CodecRow kAudioCodecs[] = {
    {"Uncompressed Audio", "Uncompressed Audio Stream", 0},
    {"AAC", "AAC Audio Stream", 0x61616320u},
    {"MP2 Layer 2", "MP2 Audio Stream", 0x2E6D7032u},
    {"MP2 Layer 3", "MP2 Stream", 85},
    {"AC3 Audio", "AC3 Audio", 0x61632D33u},
};

const CodecRow kVideoCodecs[] = {
    {"H-264 420 Transport", "H-264 8 bit 4:2:0 Transport Stream", 0x34363268u},
    {"H-264 422 Transport", "H-264 10 bit 4:2:2 Transport Stream", 0x61323634u},
    {"HEVC 10 bit 4:2:0", "HEVC Transport Stream 10 bit 4:2:0", 0x68766361u},
    {"HEVC 8 bit 4:2:0", "HEVC Transport Stream 8 bit 4:2:0", 0x68766331u},
    {"H-264 Transport (AVC1)", "H-264 Transport Stream (AVC1)", 0x61766331u},
    {"MPEG 2 Transport 4:2:0", "MPEG 2 Transport Stream 4:2:0", 0x3230676Du},
    {"MPEG 2 Transport 4:2:2", "MPEG 2 Transport Stream 4:2:2", 0x3130676Du},
    {"JPEG-2000 10 bit 4:2:2", "JPEG-2000 Transport Stream 10 bit 4:2:2", 0x5F47324Au},
    {"Uncompressed 10 bit 4:2:2", "Packed Uncompressed Main Transport Stream 10 bit 4:2:2", 0x79627241u},
    {"JPEG XS Light 8 bit 4:2:2", "JPEG XS Light Transport Stream 8/10 bit 4:2:2", 0x6A78796Cu},
    {"JPEG XS Main 10 bit 4:2:2", "JPEG XS Main Transport Stream 10 bit 4:2:2", 0x6A78796Du},
};

}  // namespace

uint32_t CMFTsw::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                           uint32_t* extra)
{
  const bool audio = int32_t(index) < 0;
  const CodecRow* rows = audio ? kAudioCodecs : kVideoCodecs;
  const size_t count = audio ? sizeof kAudioCodecs / sizeof *kAudioCodecs : sizeof kVideoCodecs / sizeof *kVideoCodecs;
  if (kind >= count) return 0xFFFFFFFFu;
  // The host's name buffers hold 64 bytes.
  if (name) snprintf(name, 64, "%s", rows[kind].name);
  if (description) snprintf(description, 64, "%s", rows[kind].description);
  if (flags) *flags = audio ? 0x10000043u : 0x10000023u;
  if (extra) *extra = 0;
  return rows[kind].code;
}

uint32_t CMFTsw::SetCodecOption(uint32_t codec, uint32_t word, uint32_t option, uint32_t value,
                                CODEC_DESCRIPTION* desc)
{
  switch (option) {
  case 2: m_vidInfo.bmi.height = int32_t(value); break;
  case 3: m_vidInfo.bmi.width = int32_t(value); break;
  case 7:
    m_dataRate = value;
    m_vidInfo.sampleSize = value;
    m_vidInfo.quality = 0;
    break;
  case 8:
    m_keyFrameInterval = value ? value : 1;
    m_vidInfo.editCount = value;
    break;
  case 21: m_vidInfo.initialFrames = value; break;
  case 35:
    // AAC bit rate: encoders already set up take it while nothing went
    // through them.
    m_audioBitRate = KV_Audio_Encode::BitRateOption(value);
    for (auto& a : m_audio)
      if (a->encode && a->encoder && a->samplesEncoded == 0 && a->queue.empty()) {
        XJQAUDIO r{};
        xjqAudioInitPcm(&r, 48000, 2, 16);
        r.fccHandler = 0x61616320u;
        a->encoder->SetBitRate(m_audioBitRate);
        if (a->encoder->Init(&r) != 0) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "AAC encoder does not open");
        a->encoder->m_inputChannels = 2;
        a->encoder->m_inputFrameBytes = 4;
      }
    break;
  case 33: m_vidInfo.start = value; break;
  case 34: m_vidInfo.formatChangeCount = value; break;
  case 36:
    if (value == 1) {
      ErrOut("CMFTsw Reset Codec Flushing Audio\n");
      for (auto& a : m_audio)
        if (!a->queue.empty()) a->queue.pop_front();
    }
    break;
  default: break;
  }
  return CAMediaFile::SetCodecOption(codec, word, option, value, desc);
}

uint32_t CMFTsw::SetMode(MEDIACMD* cmd)
{
  if (cmd && mcmdIsValid(cmd) && cmd->command == MCMD_SET_ITEM && cmd->item == MCMD_ITEM_WRITE_RTIN) {
    const uint32_t value = uint32_t(cmd->value);
    if (m_writeIndex && !value)
      ErrOut("RUzuvor has been disabled %s %s %d\n", masked(m_outputName.c_str()).c_str(), __FILE__, __LINE__);
    m_writeIndex = value;
    // Kept for later opens too.
    uint32_t stored = value;
    kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "WriteRUZuvorFile", &stored, 1);
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFTsw::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) {
    const int32_t h = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
    m_vidInfo.bmi.sizeImage = uint32_t(h) * uint32_t(vid->bmi.width > 0 ? vid->bmi.width : 0) * 4;
    if (m_haveVideo && m_fps > 0) {
      // The rate the stream declares, not the one asked for.
      SnapRate(m_fps, &vid->rate, &vid->scale);
    }
  }
  const uint32_t r = CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  if (aud) {
    const uint32_t code = aud->fccHandler ? aud->fccHandler : aud->wfx.formatTag;
    m_audioInputCompressed = PassStreamType(code) != 0;
    if (m_audioInputCompressed) {
      // The frames are compressed: streams that name a compressed code
      // carry them as they are, not as PCM.
      for (size_t i = 0; i < m_audio.size(); ++i) {
        Audio& a = *m_audio[i];
        if (a.pass || !PassStreamType(a.source)) continue;
        if (m_tablesWritten) {
          ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "Compressed sound announced after the program tables");
          break;
        }
        for (Stream& st : m_program)
          if (st.pid == 3001 + i) passThrough(a, st);
      }
    }
  }
  return r;
}
