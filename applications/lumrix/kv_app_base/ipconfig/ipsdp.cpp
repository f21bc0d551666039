#include "kv_app_base/ipconfig/ipsdp.h"

#include <cstdio>

namespace ipcfg {

namespace {
// Interlaced entries carry their frame rate (half the field rate) and the
// "interlace" parameter, so that a receiver sets up the right raster.
const std::vector<IpVideoFormat> kFormats = {
    {0x1380B21D, "1080i 59.94fps (1920)", "1920", "1080", "30000/1001", true},
    {0x1380B219, "1080i 50fps (1920)", "1920", "1080", "25", true},
    {0x2380B23C, "1080P 60fps (1920)", "1920", "1080", "60", false},
    {0x2380B23B, "1080P 59.94fps (1920)", "1920", "1080", "60000/1001", false},
    {0x2380B232, "1080P 50fps (1920)", "1920", "1080", "50", false},
    {0x2380B21E, "1080P 30fps (1920)", "1920", "1080", "30", false},
    {0x2380B21D, "1080P 29.97fps (1920)", "1920", "1080", "30000/1001", false},
    {0x2380B219, "1080P 25fps (1920)", "1920", "1080", "25", false},
    {0x2380B218, "1080P 24fps (1920)", "1920", "1080", "24", false},
    {0x2380B217, "1080P 23.98fps (1920)", "1920", "1080", "24000/1001", false},
    {0x2640F017, "Quad HD 3840x2160 23.98fps", "3840", "2160", "24000/1001", false},
    {0x2640F018, "Quad HD 3840x2160 24fps", "3840", "2160", "24", false},
    {0x2640F019, "Quad HD 3840x2160 25fps", "3840", "2160", "25", false},
    {0x2640F01D, "Quad HD 3840x2160 29.97fps", "3840", "2160", "30000/1001", false},
    {0x2640F01E, "Quad HD 3840x2160 30fps", "3840", "2160", "30", false},
    {0x2640F032, "Quad HD 3840x2160 50fps", "3840", "2160", "50", false},
    {0x2640F03B, "Quad HD 3840x2160 59.94fps", "3840", "2160", "60000/1001", false},
    {0x2640F03C, "Quad HD 3840x2160 60fps", "3840", "2160", "60", false},
    {0x26410017, "4K 4096x2160 23.98fps", "4096", "2160", "24000/1001", false},
    {0x26410018, "4K 4096x2160 24fps", "4096", "2160", "24", false},
    {0x26410019, "4K 4096x2160 25fps", "4096", "2160", "25", false},
    {0x2641001D, "4K 4096x2160 29.97fps", "4096", "2160", "30000/1001", false},
    {0x2641001E, "4K 4096x2160 30fps", "4096", "2160", "30", false},
    {0x26410030, "4K 4096x2160 48fps", "4096", "2160", "48", false},
    {0x26410032, "4K 4096x2160 50fps", "4096", "2160", "50", false},
    {0x2641003B, "4K 4096x2160 59.94fps", "4096", "2160", "60000/1001", false},
    {0x2641003C, "4K 4096x2160 60fps", "4096", "2160", "60", false},
};

// Key names of one direction of one element.
struct SectionKeys {
  const char* port;            // destination port (number)
  const char* destination;
  const char* source;
  const char* packetLength;    // audio only
  const char* channels;        // audio only
};

constexpr SectionKeys kRxVideo = {"ReceiveDestinationPort", "ReceiveDestinationIp", "ReceiveSourceIp", nullptr, nullptr};
constexpr SectionKeys kTxVideo = {"TransmitRemotePort", "TransmitDestinationIp", "TransmitIp", nullptr, nullptr};
constexpr SectionKeys kRxAudio = {"ReceiveAudDestinationPort", "ReceiveAudDestinationIp", "ReceiveAudSourceIp",
                                  "ReceiveAudPacketLength", "ReceiveAudChannels"};
constexpr SectionKeys kTxAudio = {"TransmitAudRemotePort", "TransmitAudDestinationIp", "TransmitAudIp",
                                  "TransmitAudPacketLength", "TransmitAudChannels"};
constexpr SectionKeys kRxAnc = {"ReceiveAncDestinationPort", "ReceiveAncDestinationIp", "ReceiveAncSourceIp", nullptr,
                                nullptr};
constexpr SectionKeys kTxAnc = {"TransmitAncRemotePort", "TransmitAncDestinationIp", "TransmitAncIp", nullptr, nullptr};

// Where the video section puts "a=framerate:": the element files carry it
// in the transmit section after the filter, the channel pair in the receive
// section after the rtpmap.
enum class FrameRateLine { None, BeforeFmtp, AfterRtpmap };

class SdpWriter {
public:
  SdpWriter(const IpSdpChoices& c, const IpKeyReader& read) : m_c(c), m_read(read)
  {
    if (const IpVideoFormat* f = findVideoFormat(c.formatCode)) m_format = f;
  }

  std::string header() const
  {
    return "v=0\no=- " + m_c.sessionId + " 0 IN IP4 " + m_read("TransmitInterface", true, m_c.channel) +
           "\ns=Corvane IP Config\nt=0 0\n";
  }

  // One media section. flow < 0: the element has no flow number.
  void section(std::string& out, IpEssence e, bool receive, int flow, FrameRateLine rate) const
  {
    const SectionKeys& k = keysOf(e, receive);
    const std::string suffix = flow >= 0 ? std::to_string(flow) : std::string();
    const int pt = payloadType(e, receive);
    const std::string pts = std::to_string(pt);
    const std::string dst = m_read(std::string(k.destination) + suffix, true, m_c.channel);
    out += std::string(e == IpEssence::Audio ? "m=audio " : "m=video ") +
           m_read(std::string(k.port) + suffix, false, m_c.channel) + " RTP/AVP " + pts + "\n";
    out += "c=IN IP4 " + dst + "\n";
    const uint32_t flags = receive ? m_c.receiveFlags : m_c.transmitFlags;
    if (flags & kUseSourceAddress)
      out += "a=source-filter: incl IN IP4 " + ((flags & kUseDestinationAddress) ? dst : std::string("*")) + " " +
             m_read(std::string(k.source) + suffix, true, m_c.channel) + "\n";
    const std::string rtpmap = "a=rtpmap:" + pts + " " + encoding(e, k) + "\n";
    if (e == IpEssence::Video) {
      if (rate == FrameRateLine::BeforeFmtp) {
        out += frameRateLine();
        out += fmtpLine(pts);
        out += rtpmap;
      } else {
        out += rtpmap;
        if (rate == FrameRateLine::AfterRtpmap) out += frameRateLine();
        out += fmtpLine(pts);
      }
    } else {
      out += rtpmap;
      if (e == IpEssence::Audio)
        out += "a=ptime:" + packetTime(parseIpNumber(m_read(k.packetLength, false, m_c.channel))) + "\n";
    }
    out += clockLines();
    out += receive ? "a=recvonly\n" : "a=sendonly\n";
  }

  int flowCount() const { return m_c.flowCount < 1 ? 1 : (m_c.flowCount > kAudioFlows ? kAudioFlows : m_c.flowCount); }

private:
  static const SectionKeys& keysOf(IpEssence e, bool receive)
  {
    switch (e) {
    case IpEssence::Audio: return receive ? kRxAudio : kTxAudio;
    case IpEssence::Anc: return receive ? kRxAnc : kTxAnc;
    default: return receive ? kRxVideo : kTxVideo;
    }
  }

  static int payloadType(IpEssence e, bool receive)
  {
    const int base = e == IpEssence::Video ? 100 : (e == IpEssence::Audio ? 96 : 98);
    return receive ? base : base + 1;
  }

  std::string encoding(IpEssence e, const SectionKeys& k) const
  {
    if (e == IpEssence::Video) return "raw/90000";
    if (e == IpEssence::Anc) return "smpte291/90000";
    // The real channel count of a flow; an unset count is the dialog's two.
    uint32_t ch = parseIpNumber(m_read(k.channels, false, m_c.channel));
    if (ch == 0) ch = 2;
    return "L24/48000/" + std::to_string(ch);
  }

  static std::string packetTime(uint32_t micros)
  {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%03u", micros / 1000u, micros % 1000u);
    return buf;
  }

  std::string frameRateLine() const { return std::string("a=framerate:") + (m_format ? m_format->rate : "") + "\n"; }

  std::string fmtpLine(const std::string& pt) const
  {
    const char* w = m_format ? m_format->width : "";
    const char* h = m_format ? m_format->height : "";
    const char* r = m_format ? m_format->rate : "";
    // "interlace" goes last: readers split parameters at '=' first, so a
    // bare name ahead of another parameter would swallow it.
    return "a=fmtp:" + pt + " width=" + w + "; height=" + h + "; TP=2110TPNL; exactframerate=" + r +
           "; PM=2110GPM; SSN=ST2110-20:2017; sampling=YCbCr-4:2:2; depth=10; colorimetry=BT709;" +
           (m_format && m_format->interlaced ? " interlace;" : "") + "\n";
  }

  std::string clockLines() const
  {
    const IpSdpClock& k = m_c.clock;
    if (!k.useGrandMaster || k.grandMaster.empty()) return std::string();
    if (k.clockSourceIndex != 0)
      return "a=ts-refclk:ptp=IEEE1588-2008:" + k.grandMaster + ":" + k.domain + "\na=mediaclk:direct=0\n";
    return "a=ts-refclk:localmac=" + k.grandMaster + "\na=mediaclk:direct=0\n";
  }

  const IpSdpChoices& m_c;
  const IpKeyReader& m_read;
  const IpVideoFormat* m_format = nullptr;
};

std::vector<std::string> splitSpaces(const std::string& line)
{
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    const size_t sp = line.find(' ', start);
    words.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return words;
}
} // namespace

const std::vector<IpVideoFormat>& ipVideoFormats() { return kFormats; }

const IpVideoFormat* findVideoFormat(uint32_t code)
{
  for (const IpVideoFormat& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

IpSdpTexts buildElementSdp(const IpSdpChoices& choices, const IpKeyReader& read)
{
  const SdpWriter w(choices, read);
  IpSdpTexts t;
  t.receive = w.header();
  if (choices.element == IpEssence::Video) {
    t.transmit = t.receive;
    w.section(t.receive, IpEssence::Video, true, -1, FrameRateLine::None);
    w.section(t.transmit, IpEssence::Video, false, -1, FrameRateLine::BeforeFmtp);
    return t;
  }
  if (choices.element == IpEssence::Audio) {
    for (int f = 0; f < w.flowCount(); ++f) {
      w.section(t.receive, IpEssence::Audio, true, f, FrameRateLine::None);
      w.section(t.receive, IpEssence::Audio, false, f, FrameRateLine::None);
    }
  } else {
    w.section(t.receive, IpEssence::Anc, true, -1, FrameRateLine::None);
    w.section(t.receive, IpEssence::Anc, false, -1, FrameRateLine::None);
  }
  t.transmit = t.receive;
  return t;
}

IpSdpTexts buildChannelSdp(const IpSdpChoices& choices, const IpKeyReader& read)
{
  const SdpWriter w(choices, read);
  IpSdpTexts t;
  t.receive = w.header();
  t.transmit = t.receive;
  for (bool receive : {true, false}) {
    std::string& out = receive ? t.receive : t.transmit;
    w.section(out, IpEssence::Video, receive, -1, receive ? FrameRateLine::AfterRtpmap : FrameRateLine::None);
    for (int f = 0; f < w.flowCount(); ++f) w.section(out, IpEssence::Audio, receive, f, FrameRateLine::None);
    w.section(out, IpEssence::Anc, receive, -1, FrameRateLine::None);
  }
  return t;
}

std::string sdpPairName(const std::string& chosen, bool receive)
{
  const std::string base = chosen.size() >= 4 ? chosen.substr(0, chosen.size() - 4) : std::string();
  return base + (receive ? ".rx.sdp" : ".tx.sdp");
}

namespace {
// What one section of SDP text gathers until it is committed.
struct SdpSection {
  std::string kind = "all";
  std::string destination, source, port;
  bool receive = false, send = false;
};

struct DirectionKeys {
  const char* destination;
  const char* source;
  const char* port;
};

constexpr DirectionKeys kVideoRx = {"ReceiveDestinationIp", "ReceiveSourceIp", "ReceiveDestinationPort"};
constexpr DirectionKeys kVideoTx = {"TransmitDestinationIp", "TransmitIp", "TransmitRemotePort"};

class SdpReader {
public:
  SdpReader(int channel, const IpLockQuery& locked) : m_channel(channel), m_locked(locked) {}

  void line(const std::string& text)
  {
    if (text.empty()) return;
    const std::vector<std::string> w = splitSpaces(text);
    switch (text[0]) {
    case 'a': attribute(w); break;
    case 'c': {
      const std::string& last = w.back();
      const std::string addr = last.substr(0, last.find('/'));
      if (isDottedIpv4(addr)) set(m_s.destination, m_sessionDestination, addr);
      break;
    }
    case 'm':
      if (w.size() < 2 || w[0].size() < 2) break;
      m_inMedia = true;
      m_s.receive = m_s.send = false;
      m_s.kind = w[0].substr(2);
      m_s.port = w[1];
      m_s.destination = m_sessionDestination;
      m_s.source = m_sessionSource;
      break;
    default: break;
    }
  }

  void commit()
  {
    if (!m_s.receive && !m_s.send) m_s.receive = m_s.send = true;
    const std::string& kind = m_s.kind;
    const bool video = kind == "video" || kind == "all";
    DirectionKeys rx{}, tx{};
    std::string suffix;
    if (video) {
      rx = kVideoRx;
      tx = kVideoTx;
    } else if (kind == "audio") {
      const int k = m_audioCount++;
      // The key set holds eight audio flows; further sections have nowhere to go.
      if (k < kAudioFlows) {
        rx = {"ReceiveAudDestinationIp", "ReceiveAudSourceIp", "ReceiveAudDestinationPort"};
        tx = {"TransmitAudDestinationIp", "TransmitAudIp", "TransmitAudRemotePort"};
        suffix = std::to_string(k);
      }
    } else if (kind == "text" || kind == "data") {
      rx = {"ReceiveAncDestinationIp", "ReceiveAncSourceIp", "ReceiveAncDestinationPort"};
      tx = {"TransmitAncDestinationIp", "TransmitAncIp", "TransmitAncRemotePort"};
    }
    if (rx.destination) {
      if (m_s.receive) direction(rx, kVideoRx, suffix, video, m_out.checkReceive);
      if (m_s.send) direction(tx, kVideoTx, suffix, video, m_out.checkTransmit);
    }
    m_s.destination.clear();
    m_s.source.clear();
    m_s.port.clear();
  }

  IpSdpRead take() { return std::move(m_out); }

private:
  // Before the first media section a value is also every section's default.
  void set(std::string& current, std::string& session, const std::string& value)
  {
    current = value;
    if (!m_inMedia) session = value;
  }

  void attribute(const std::vector<std::string>& w)
  {
    if (w[0].size() < 2) return;
    const std::string name = w[0].substr(2);
    if (name == "source-filter:") {
      if (w.size() < 6) return;
      if (isDottedIpv4(w[4])) set(m_s.destination, m_sessionDestination, w[4]);
      if (isDottedIpv4(w[5])) set(m_s.source, m_sessionSource, w[5]);
    } else if (name == "recvonly") {
      m_s.receive = true;
    } else if (name == "sendonly") {
      m_s.send = true;
    } else if (name == "sendrecv") {
      m_s.receive = m_s.send = true;
    } else if (name.find("rtpmap") != std::string::npos) {
      for (const std::string& word : w)
        if (word.find("smpte291") != std::string::npos) m_s.kind = "data";
    }
  }

  void direction(const DirectionKeys& keys, const DirectionKeys& locks, const std::string& suffix, bool video,
                 uint32_t& check)
  {
    auto put = [&](const std::string& value, const char* key, const char* lock, bool asText, uint32_t box) {
      if (value.size() < 2 || (m_locked && m_locked(lock))) return;
      m_out.writes.push_back({std::string(key) + suffix, asText ? value : std::to_string(parseIpNumber(value)),
                              asText, m_channel, false});
      if (video) check |= box;
    };
    put(m_s.destination, keys.destination, locks.destination, true, kUseDestinationAddress);
    put(m_s.source, keys.source, locks.source, true, kUseSourceAddress);
    put(m_s.port, keys.port, locks.port, false, kUseDestinationPort);
  }

  int m_channel;
  const IpLockQuery& m_locked;
  SdpSection m_s;
  bool m_inMedia = false;
  std::string m_sessionDestination, m_sessionSource;
  int m_audioCount = 0;
  IpSdpRead m_out;
};
} // namespace

IpSdpRead parseSdp(const std::string& text, int channel, const IpLockQuery& locked)
{
  const std::vector<std::string> lines = splitLines(text);
  SdpReader reader(channel, locked);
  size_t i = 0;
  if (i < lines.size() && !lines[i].empty() && lines[i][0] == 'v') ++i;
  for (; i < lines.size(); ++i) {
    reader.line(lines[i]);
    const bool last = i + 1 == lines.size();
    if (last || (!lines[i + 1].empty() && lines[i + 1][0] == 'm')) reader.commit();
  }
  return reader.take();
}

} // namespace ipcfg
