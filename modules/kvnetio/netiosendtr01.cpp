// TR-01: the sender's pictures (JPEG 2000 codestreams, MPEG-2 / H.264 as
// they come, or the caller's 4:2:2 pictures coded here as H.264 or MPEG-2) and sound (20-bit
// SMPTE 302M, one stream a channel pair) in one programme, written once a
// frame period with PAT/PMT every fifth frame and null packets that keep
// the stream at its target rate.
#include "netiosendtr01.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "codecinfo.h"
#include "framemem.h"
#include "kvaudio302m.h"
#include "kvjp2k.h"
#include "kvutil.h"
#include "netiosend.h"
#include "tswpace.h"
#include "netiothread.h"

namespace {

constexpr uint16_t kPmtPid = 5001;
constexpr uint16_t kVideoPid = 2001;  // also the PCR PID: the PCR travels with the pictures
constexpr uint16_t kAudioPid = 3001;
constexpr uint32_t kTablesEvery = 5;
constexpr uint32_t kMinPacedItems = 16;
constexpr uint32_t kPacketsPerItem = 7;
// Frames a caller may queue ahead of the send clock (the latency bound).
constexpr uint32_t kAhead = 3;

uint32_t fcc(char a, char b, char c, char d) { return XJQ_FCC(a, b, c, d); }

bool isH264(uint32_t code)
{
  return code == fcc('h', '2', '6', '4') || code == fcc('a', 'v', 'c', '1') || code == fcc('w', 'r', 't', 'c') ||
         code == fcc('a', '2', '6', '4');
}
bool isMpeg2(uint32_t code) { return code == fcc('m', 'g', '0', '1') || code == fcc('m', 'g', '0', '2') || code == fcc('m', 'p', 'g', '2'); }
// The record's bitmap code says the frames are pictures, not codestreams.
bool isPictureLayout(uint32_t code)
{
  return code == fcc('y', 'u', 'v', '2') || code == fcc('v', '2', '1', '0') || code == __builtin_bswap32(fcc('v', '2', '1', '0'));
}

}  // namespace

namespace {

bool isIpv4(const std::string& s)
{
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// A whole decimal number within [lo, hi].
bool number(const std::string& s, long lo, long hi, long* out)
{
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = strtol(s.c_str(), nullptr, 10);
  return *out >= lo && *out <= hi;
}

Tr01Destination refused(const char* why)
{
  Tr01Destination d;
  d.refusal = why;
  return d;
}

}  // namespace

Tr01Destination netioTr01Destination(const char* url, uint32_t defaultPort)
{
  if (!url || !url[0]) return refused("no destination");
  std::string s = url;
  // The streaming settings' tr01://host:port is plain UDP.
  if (strncasecmp(s.c_str(), "tr01://", 7) == 0) s = s.substr(7);
  if (s[0] == '/') {
    Tr01Destination d;
    d.kind = Tr01Destination::File;
    d.host = s;
    return d;
  }
  const bool udp = strncasecmp(s.c_str(), "udp://", 6) == 0, rtp = strncasecmp(s.c_str(), "rtp://", 6) == 0;
  if (udp || rtp) s = s.substr(6);
  else if (s.find("://") != std::string::npos) return refused("the scheme is neither udp:// nor rtp://");
  const size_t q = s.find('?');
  std::string where = s.substr(0, q), options = q == std::string::npos ? std::string() : s.substr(q + 1);
  if (!where.empty() && where.back() == '/') where.pop_back();
  Tr01Destination d;
  long port = defaultPort;
  const size_t colon = where.rfind(':');
  if (colon != std::string::npos) {
    if (!number(where.substr(colon + 1), 1, 65535, &port)) return refused("the port is not 1 to 65535");
    where = where.substr(0, colon);
  }
  if (where.empty()) return refused("no host");
  if (where.find_first_of("[]:/@") != std::string::npos) return refused("the host is no IPv4 address or name");
  // Without a scheme the text is the flow's address: an IPv4 one.
  if (!udp && !rtp && !isIpv4(where)) return refused("neither a udp:// or rtp:// URL, an IPv4 address nor an absolute path");
  if (port <= 0 || port > 65535) return refused("no port (in the destination or the flow)");
  for (size_t at = 0; at < options.size();) {
    const size_t end = std::min(options.find('&', at), options.size());
    const std::string o = options.substr(at, end - at);
    at = end + 1;
    if (o.empty()) continue;
    const size_t eq = o.find('=');
    const std::string key = o.substr(0, eq), value = eq == std::string::npos ? std::string() : o.substr(eq + 1);
    long ttl = 0;
    if (key == "ttl") {
      if (!number(value, 1, 255, &ttl)) return refused("ttl is not 1 to 255");
      d.ttl = uint8_t(ttl);
    } else if (key == "localaddr") {
      if (!isIpv4(value)) return refused("localaddr is no IPv4 address");
      d.interfaceIp = value;
    } else {
      return refused("an option other than ttl and localaddr");
    }
  }
  d.kind = Tr01Destination::Udp;
  d.rtp = rtp;
  d.host = where;
  d.port = uint16_t(port);
  return d;
}

Tr01Output::Tr01Output() : m_writer(&Tr01Output::sink, this) {}

Tr01Output::~Tr01Output() { Close(); }

int32_t Tr01Output::Open(const Tr01Destination& where, const char* interfaceIp, uint64_t bitsPerSecond)
{
  Close();
  if (where.kind == Tr01Destination::File) {
    m_file = fopen(where.host.c_str(), "wb");
    return m_file ? 0 : (errno ? errno : EIO);
  }
  if (where.kind != Tr01Destination::Udp) return EINVAL;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where.port);
  if (getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return EHOSTUNREACH;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int e = s < 0 ? errno : 0;
  const in_addr_t dst = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  const bool multicast = (ntohl(dst) >> 28) == 0xE;
  // The URL's localaddr, else the flow's interface ("0" or empty: none).
  const std::string itfText = !where.interfaceIp.empty() ? where.interfaceIp : interfaceIp ? interfaceIp : "";
  if (s >= 0 && multicast && !itfText.empty() && itfText != "0") {
    in_addr itf{};
    if (inet_pton(AF_INET, itfText.c_str(), &itf) != 1 ||
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf) != 0) {
      e = inet_pton(AF_INET, itfText.c_str(), &itf) == 1 ? errno : EINVAL;
      netioLog(KV_SEV_ERROR, "kvnetioSendTR01", "the interface %s cannot send to %s", itfText.c_str(),
               where.host.c_str());
      close(s);
      s = -1;
    }
  }
  if (s >= 0 && where.ttl) {
    const int ttl = where.ttl;
    const unsigned char mttl = where.ttl;
    if (multicast ? setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &mttl, sizeof mttl) != 0
                  : setsockopt(s, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
      e = errno;
      close(s);
      s = -1;
    }
  }
  if (s >= 0 && connect(s, found->ai_addr, found->ai_addrlen) != 0) {
    e = errno;
    close(s);
    s = -1;
  }
  freeaddrinfo(found);
  if (s < 0) return e ? e : EIO;
  m_socket = s;
  uint8_t guid[16] = {};
  kvOSMakeGUID(guid);
  uint32_t ssrc = 0;
  memcpy(&ssrc, guid, 4);
  // Items are timed between two PCRs (one a frame), so the ring holds
  // several frames at any rate: 0.15 s of the stream.
  const uint64_t items = bitsPerSecond * 15 / 100 / 8 / (188 * kPacketsPerItem) + kMinPacedItems;
  m_paced.reset(new PacedOutput(uint32_t(std::min<uint64_t>(items, 1u << 16)), kPacketsPerItem, where.rtp, ssrc,
                                [s](const uint8_t* d, uint32_t n) {
    const ssize_t r = send(s, d, n, MSG_NOSIGNAL);
    return r == ssize_t(n) || (r < 0 && errno == ECONNREFUSED);  // nobody listening is no failure
  }));
  if (!m_paced->Start()) {
    Close();
    return EAGAIN;
  }
  return 0;
}

void Tr01Output::Close()
{
  if (m_paced) {
    m_paced->Finish();
    m_paced.reset();
  }
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  if (m_file) fclose(m_file);
  m_file = nullptr;
}

int32_t Tr01Output::sink(void* self, const uint8_t* packet)
{
  Tr01Output* o = static_cast<Tr01Output*>(self);
  if (o->m_file) return fwrite(packet, 188, 1, o->m_file) == 1 ? 0 : -1;
  if (!o->m_paced) return -1;
  tstools::Packet p;
  uint64_t pcr = 0;
  const bool hasPcr = tstools::SplitPacket(packet, 188, &p) == 0 && p.adaptation &&
                      tstools::GetPcr(p.adaptation, p.adaptationLength, &pcr);
  return o->m_paced->Add(packet, hasPcr, pcr);
}

int32_t Tr01Output::Tables(const std::vector<Stream>& streams)
{
  std::vector<tstools::StreamEntry> list(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    list[i].pid = streams[i].pid;
    list[i].streamType = streams[i].type;
    list[i].descriptors = streams[i].descriptors.data();
    list[i].descriptorLength = uint16_t(streams[i].descriptors.size());
  }
  return m_writer.WriteProgramTables(1, 1, 0, kPmtPid, kVideoPid, list.data(), uint32_t(list.size()));
}

int32_t Tr01Output::Pes(uint16_t pid, uint8_t streamId, const uint8_t* data, uint32_t length, uint64_t pts,
                        bool withPcr, uint64_t pcrBase)
{
  return m_writer.WritePesPacket(pid, streamId, data, length, true, pts, false, 0, withPcr, pcrBase);
}

int32_t Tr01Output::Nulls(uint32_t count)
{
  int32_t r = 0;
  for (uint32_t i = 0; i < count && r == 0; ++i) r = m_writer.WriteNull();
  return r;
}

// ---- the sender's side ----

int32_t CNetIOSend::setupTr01()
{
  if (!m_video.destinationIp[0]) return 1;
  m_tr01Streams.clear();
  closeTr01Coder();
  const uint32_t w = uint32_t(m_vid.bmi.width), h = uint32_t(std::abs(m_vid.bmi.height));
  const bool interlaced = (m_vid.pictureFlags & 0x300u) == 0x100u;
  const uint32_t code = m_vid.fccHandler ? m_vid.fccHandler : m_vid.bmi.compression;
  // Pictures under a codec's handler are coded here first.
  const bool pictures = isPictureLayout(m_vid.bmi.compression) && code != m_vid.bmi.compression;
  if (pictures && (isH264(code) || isMpeg2(code))) {
    if (!openTr01Coder(isH264(code))) {
      netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "TR01 has no coder for 0x%08X pictures as 0x%08X ",
               m_vid.bmi.compression, code);
      return -1;
    }
    if (isMpeg2(code)) {
      m_tr01Streams.push_back({kVideoPid, 0x02, {}});
    } else {
      // AVC video descriptor with the profile and level the coder was given.
      intptr_t pl = 0;
      codecGetItem(m_tr01Coder, KVCODEC_ITEM_PROFILE_LEVEL, &pl);
      m_tr01Streams.push_back({kVideoPid, 0x1B, {40, 4, uint8_t(pl >> 16), 0, uint8_t(pl), 63}});
    }
  } else if (pictures && code != fcc('J', '2', 'G', '_')) {
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "TR01 carries JPEG 2000, MPEG-2 or H.264 pictures, not 0x%08X ", code);
    return -1;
  } else if (code == fcc('J', '2', 'G', '_')) {
    uint8_t d[64];
    const uint32_t n = BuildESInfoJp2kTR01(d, sizeof d, w, h, m_vid.rate, m_vid.scale, m_video.dataRate, interlaced);
    m_tr01Streams.push_back({kVideoPid, 0x21, std::vector<uint8_t>(d, d + n)});
  } else if (code == fcc('m', 'g', '0', '1') || code == fcc('m', 'g', '0', '2')) {
    m_tr01Streams.push_back({kVideoPid, 0x02, {}});
  } else if (code == fcc('h', '2', '6', '4') || code == fcc('a', 'v', 'c', '1') || code == fcc('w', 'r', 't', 'c')) {
    // AVC video descriptor: profile, compatibility and level as the video
    // record's palette area holds them.
    const uint8_t* pal = reinterpret_cast<const uint8_t*>(m_vid.palette);
    m_tr01Streams.push_back({kVideoPid, 0x1B, {40, 4, pal[0], pal[1], pal[2], 63}});
  } else {
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "TR01 carries JPEG 2000, MPEG-2 or H.264 pictures, not 0x%08X ", code);
    return -1;
  }
  const uint32_t a = m_aud.fccHandler;
  // PCM of any byte order label (the frames come in the host's order).
  const bool pcm = a == 0 || a == fcc('a', 'e', 's', '3') || a == fcc('i', 'n', '2', '4') ||
                   a == fcc('i', 'n', '3', '2') || a == fcc('t', 'w', 'o', 's') || a == fcc('s', 'o', 'w', 't');
  if (m_aud.wfx.channels && pcm) {
    // ISO 639 language (none) and the AES3 registration ("BSSD").
    static const uint8_t kAes3[14] = {10, 4, 0, 0, 0, 0, 5, 6, 'B', 'S', 'S', 'D', 0x00, 0x20};
    for (uint32_t p = 0; p < usedPairs(); ++p)
      m_tr01Streams.push_back({uint16_t(kAudioPid + p), 0x06, std::vector<uint8_t>(kAes3, kAes3 + 14)});
  }
  const std::string dest(m_video.destinationIp, strnlen(m_video.destinationIp, sizeof m_video.destinationIp));
  const Tr01Destination where = netioTr01Destination(dest.c_str(), m_video.destinationPort);
  if (where.kind == Tr01Destination::Refused) {
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "TR01 destination <%s> refused: %s", dest.c_str(), where.refusal);
    return -1;
  }
  m_tr01Bits = targetBitsPerSecond();
  m_tr01.reset(new Tr01Output);
  const std::string itf(m_video.interfaceIp, strnlen(m_video.interfaceIp, sizeof m_video.interfaceIp));
  // The paced ring holds 0.15 s at the given rate; pictures coded here may
  // exceed the flow's rate, and a picture the ring cannot hold whole jams
  // it: room for two uncompressed 4:2:2 pictures at least.
  uint64_t ringBits = m_tr01Bits;
  if (m_tr01Coder) ringBits = std::max<uint64_t>(ringBits, uint64_t(w) * h * 2u * 2u * 8u * 100u / 15u);
  const int32_t r = m_tr01->Open(where, itf.c_str(), ringBits);
  if (r != 0) {
    m_tr01.reset();
    return r;
  }
  return 0;
}

bool CNetIOSend::openTr01Coder(bool h264)
{
  const uint32_t layout = m_vid.bmi.compression == fcc('y', 'u', 'v', '2') ? KVCODEC_CS_2VUY : KVCODEC_CS_V210;
  const bool tenBit = layout == KVCODEC_CS_V210;
  const uint32_t w = uint32_t(m_vid.bmi.width), h = uint32_t(std::abs(m_vid.bmi.height));
  const uint32_t rate = m_vid.rate ? m_vid.rate : 30000, scale = m_vid.scale ? m_vid.scale : 1001;
  // H.264 10-bit 4:2:2 keeps the pictures' depth and sampling ('a264'),
  // 8-bit goes as High 4:2:0, which every receiver takes.
  const uint32_t code = h264 ? (tenBit ? fcc('a', '2', '6', '4') : fcc('a', 'v', 'c', '1')) : fcc('m', 'p', 'g', '2');
  KVCODEC_HANDLE c = kvcodecOpen(KVCODEC_MODE_COMPRESS, code, 0, 0x7FFFFFFF);
  if (!c) return false;
  bool ok = codecSetColorSpace(c, layout) == KVCODEC_OK && codecSetItem(c, KVCODEC_ITEM_WIDTH, w) == KVCODEC_OK &&
            codecSetItem(c, KVCODEC_ITEM_HEIGHT, h) == KVCODEC_OK &&
            codecSetItem(c, KVCODEC_ITEM_RATE, rate) == KVCODEC_OK &&
            codecSetItem(c, KVCODEC_ITEM_SCALE, scale) == KVCODEC_OK;
  if (ok && h264) {
    // A receiver joining late waits at most about a second for a key picture;
    // no B pictures, so each picture leaves in its own tick.
    const uint32_t fps = (rate + scale / 2) / scale;
    const uint32_t level = h > 1088 ? 51 : fps > 30 ? 42 : 40;
    ok = codecSetItem(c, KVCODEC_ITEM_PROFILE_LEVEL, intptr_t(tenBit ? 122 : 100) << 16 | level) == KVCODEC_OK &&
         codecSetItem(c, KVCODEC_ITEM_KEY_INTERVAL, fps ? fps : 25) == KVCODEC_OK &&
         codecSetItem(c, KVCODEC_ITEM_B_PICTURES, 0) == KVCODEC_OK;
    if (m_video.dataRate) codecSetItem(c, KVCODEC_ITEM_BITRATE, m_video.dataRate);
  }
  if (!ok) {
    kvcodecClose(c);
    return false;
  }
  m_tr01Coder = c;
  return true;
}

void CNetIOSend::closeTr01Coder()
{
  if (m_tr01Coder) kvcodecClose(m_tr01Coder);
  m_tr01Coder = nullptr;
}

// 20-bit sound with a fifth of overhead plus the pictures' data rate.
uint64_t CNetIOSend::targetBitsPerSecond() const
{
  const double audio = double(m_aud.wfx.samplesPerSec) * 20.0 * 1.2 * double(usedPairs() * 2);
  return uint64_t(audio + double(m_video.dataRate) * 1000.0);
}

void CNetIOSend::tr01Loop()
{
  pthread_setname_np(pthread_self(), "kvnetioSend-TR01");
  NetIONormalThreadPolicy();
  const uint32_t rate = m_vid.rate ? m_vid.rate : 30000, scale = m_vid.scale ? m_vid.scale : 1001;
  const double periodMs = 1000.0 * scale / rate;
  const double ticks = 90000.0 * scale / rate;  // 90 kHz a frame
  const double targetPerFrame = double(m_tr01Bits) * scale / rate;
  const uint32_t pairs = m_tr01Streams.size() > 1 ? uint32_t(m_tr01Streams.size() - 1) : 0;
  const uint32_t sampleRate = m_aud.wfx.samplesPerSec ? m_aud.wfx.samplesPerSec : 48000;
  DFRAME* video = nullptr;
  DFRAME* audio[NETIO_AUDIO_PAIRS] = {};
  const bool jp2k = !m_tr01Streams.empty() && m_tr01Streams[0].type == 0x21;
  std::vector<uint8_t> buffer, pcm;
  // The coder's output: at most the picture's own size (4:2:2 at 16 bits a
  // sample holds any of its coded forms).
  DFRAME* coded = nullptr;
  bool coderFailed = false;
  if (m_tr01Coder) {
    const uint32_t w = uint32_t(m_vid.bmi.width), h = uint32_t(std::abs(m_vid.bmi.height));
    if (DFrameMem(DFM_ALLOC, w * h * 4u + 65536u, 0, &coded) != 0 || !coded) {
      coded = nullptr;
      netioLog(KV_SEV_ERROR, "kvnetioSendTR01", "Unable to allocate the coded picture for TR01");
      NoteFailure();
    }
  }
  // The pictures start 10 frames in, so that the PCR (5 frames earlier) is never negative.
  double videoTime = 10 * ticks;
  double audioTime[NETIO_AUDIO_PAIRS];
  for (double& t : audioTime) t = videoTime;
  double bitsSent = 0, tickBits = 0;
  uint64_t frames = 0;
  // Null packets bring the average a frame up to the target.
  const auto stuff = [&](double bits) {
    bitsSent += bits;
    ++frames;
    const double average = bitsSent / double(frames);
    if (targetPerFrame > average) {
      const uint32_t nulls = uint32_t(std::lround((targetPerFrame - average) * double(frames) / 8.0 / 188.0));
      if (nulls && m_tr01->Nulls(nulls) != 0) NoteFailure();
      bitsSent += double(nulls) * 188.0 * 8.0;
    }
  };
  // Per pair, the ticks in a row a picture waited while the pair had no
  // sound queued: beyond kAhead it has stopped coming (or never came) and
  // pictures no longer wait for it. And the ticks in a row sound waited
  // with no picture queued.
  uint32_t missed[NETIO_AUDIO_PAIRS] = {}, pictureless = 0;
  const auto waitedFor = [&](uint32_t p) { return missed[p] <= kAhead; };
  // Beyond kAhead frames the oldest go: as many pictures as sound frames
  // of every pair waited for, so that a caller queueing ahead never parts
  // them. The rest are bounded on their own.
  const auto trimTogether = [&](uint32_t carried) {
    const bool alone = pictureless > kAhead;
    size_t level = queued(0);
    for (uint32_t p = 0; p < carried; ++p)
      if (waitedFor(p)) level = std::min<size_t>(level, queued(1 + p));
    for (size_t extra = !alone && level > kAhead ? level - kAhead : 0; extra; --extra) {
      // The caller only adds behind: every queue still holds `extra`.
      netioFreeFrame(takeOldest(0));
      for (uint32_t p = 0; p < carried; ++p)
        if (waitedFor(p)) netioFreeFrame(takeOldest(1 + p));
    }
    if (alone || carried == 0) trim(m_videoQueue, kAhead);
    for (uint32_t p = 0; p < carried; ++p)
      if (alone || !waitedFor(p)) trim(m_audioQueue[p], kAhead);
  };
  auto start = std::chrono::steady_clock::now();
  for (uint32_t tick = 0; m_running; ++tick) {
    const auto due = start + std::chrono::microseconds(int64_t(tick * periodMs * 1000.0));
    {
      std::unique_lock<std::mutex> lk(m_wakeLock);
      m_wake.wait_until(lk, due, [this] { return !m_running.load(); });
    }
    if (!m_running) break;
    if (tick % kTablesEvery == 0 && m_tr01->Tables(m_tr01Streams) != 0) NoteFailure();
    // A picture leaves with its sound, whichever the caller queued first:
    // one of them waits a tick for the other unless that has stopped
    // coming. Either way the last one goes again (the rate holds).
    const bool pictureQueued = queued(0) > 0;
    bool soundReady = true, anySound = false;
    for (uint32_t p = 0; p < pairs; ++p) {
      const bool has = queued(1 + p) > 0;
      anySound = anySound || has;
      if (has) missed[p] = 0;
      else if (pictureQueued && missed[p] <= kAhead) ++missed[p];
      soundReady = soundReady && (has || !waitedFor(p));
    }
    pictureless = !pictureQueued && anySound ? pictureless + 1 : 0;
    trimTogether(pairs);
    const bool takePicture = pictureQueued && soundReady;
    const bool takeSound = takePicture || pictureless > kAhead;
    if (DFRAME* f = takePicture ? takeOldest(0) : nullptr) {
      netioFreeFrame(video);
      video = f;
    }
    const double pictureTime = videoTime;
    // A coded picture each tick: the last one again when no new one came,
    // coded anew, since a predicted picture cannot be sent twice.
    const bool codedHere = m_tr01Coder && coded && video && video->length;
    if (codedHere) {
      coded->length = 0;
      const int32_t r = codecConvert(m_tr01Coder, video, coded);
      if (r != KVCODEC_OK && r != KVCODEC_PENDING && !coderFailed) {
        netioLog(KV_SEV_ERROR, "kvnetioSendTR01", "Unable to code the picture for TR01: %s", kvcodecResultText(r));
        NoteFailure();
      }
      coderFailed = r != KVCODEC_OK && r != KVCODEC_PENDING;
      if (r != KVCODEC_OK) coded->length = 0;
    }
    const DFRAME* sent = codedHere ? coded : video;
    if (sent && sent->length) {
      buffer.resize(sent->length + 1024);
      // MPEG-2 and H.264 pictures go as they are; JPEG 2000 gets its header.
      const uint32_t n = !jp2k ? (memcpy(buffer.data(), sent->data, sent->length), sent->length) : AddHeaderJp2kTR01(buffer.data(), uint32_t(buffer.size()), sent->data, sent->length, 0,
                                           m_vid.bmi.height, rate, scale, m_video.dataRate, 0xFFFFFFFFu,
                                           (m_vid.pictureFlags & 0x300u) == 0x100u,
                                           (m_vid.pictureFlags & XJQVID_UPPER_FIELD_FIRST) != 0);
      if (!n) {
        netioLog(KV_SEV_ERROR, "kvnetioSendTR01", "Unable to allocate buff for writing jp2k");
      } else {
        const uint64_t pts = uint64_t(videoTime);
        const int32_t r = m_tr01->Pes(kVideoPid, 0xE0, buffer.data(), n, pts, true, uint64_t(videoTime - 5 * ticks));
        m_lastWriteResult = r;
        if (r != 0) {
          m_failTimeMs = kvOSGetMs();
        } else {
          m_failTimeMs = 0xFFFFFFFFu;
          m_lastFrameMs = kvOSGetMs();
        }
        tickBits += double((n + 183) / 184) * 188.0 * 8.0;
        videoTime += ticks;
      }
    }
    for (uint32_t p = pairs; p < NETIO_AUDIO_PAIRS; ++p) trim(m_audioQueue[p], 0);  // sound with no stream
    for (uint32_t p = 0; p < pairs; ++p) {
      if (DFRAME* f = takeSound ? takeOldest(1 + p) : nullptr) {
        // A pair's first sound is timed with the picture it leaves with.
        if (!audio[p]) audioTime[p] = pictureTime;
        netioFreeFrame(audio[p]);
        audio[p] = f;
      }
      if (!audio[p] || !audio[p]->length) continue;
      const bool wide = m_audioBits > 16;
      const uint32_t s = audio[p]->length / (wide ? 8 : 4);
      pcm.assign(6 * size_t(s) + 4, 0);
      if (wide)
        KVAudioInterleaveStereo32bitStereo_toAES_302_20bit(pcm.data(), audio[p]->data, 2, 0, 0, s);
      else
        KVAudioInterleaveStereo16bitStereo_toAES_302_20bit(pcm.data(), audio[p]->data, 2, 0, 0, s);
      // AES3 data header: payload size, 2 channels (0), the pair's channel id, 20 bits (1).
      const uint32_t header = (6 * s) << 16 | (p * 2 & 0xFF) << 6 | 1u << 4;
      pcm[0] = uint8_t(header >> 24);
      pcm[1] = uint8_t(header >> 16);
      pcm[2] = uint8_t(header >> 8);
      pcm[3] = uint8_t(header);
      const int32_t r = m_tr01->Pes(uint16_t(kAudioPid + p), 0xBD, pcm.data(), uint32_t(pcm.size()),
                                    uint64_t(audioTime[p]), false, 0);
      if (r != 0) {
        // A failed sound write is a failing output as a failed picture is.
        m_lastWriteResult = r;
        m_failTimeMs = kvOSGetMs();
      }
      tickBits += double((pcm.size() + 183) / 184) * 188.0 * 8.0;
      audioTime[p] += double(s) * 90000.0 / sampleRate;
    }
    if (tickBits > 0) stuff(tickBits);
    tickBits = 0;
    if (tick == 0xFFFFFFFEu) {
      start = std::chrono::steady_clock::now();
      tick = 0xFFFFFFFFu;
    }
  }
  // The coder's held picture (MPEG-2 keeps one back) still leaves.
  if (m_tr01Coder && coded) {
    for (uint32_t i = 0; i < 4; ++i) {
      coded->length = 0;
      if (codecDrain(m_tr01Coder, coded) != KVCODEC_OK || !coded->length) break;
      if (m_tr01->Pes(kVideoPid, 0xE0, coded->data, coded->length, uint64_t(videoTime), true,
                      uint64_t(videoTime - 5 * ticks)) != 0)
        break;
      videoTime += ticks;
    }
  }
  netioFreeFrame(video);
  netioFreeFrame(coded);
  for (DFRAME*& a : audio) netioFreeFrame(a);
}
