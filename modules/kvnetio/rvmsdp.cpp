// The sender's SDP set-up and the stream creation parameters.
#include "rvmsdp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "kvnetioptp.h"
#include "kvutil.h"
#include "sdp2110.h"

namespace {

// Stays 0 until RvmParseSenderSdp has accepted a frame rate and stores 4. One value serves the
// whole process, and being atomic it can be read through RvmSendPreroll from a thread other than
// the set-up thread.
std::atomic<uint16_t> g_preroll{0};

void logError(const std::string& text)
{
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvnetioRVMSender): %s\n", text.c_str());
}

// The last line gets its CR LF too. Later replacements that name "\r\n" as terminator rely on
// that, because RvmReplaceBetween changes nothing when the terminator is not found.
std::string joinLines(std::initializer_list<const char*> lines)
{
  std::string out;
  for (const char* l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// Accepts numeric addresses only, with no name lookup. On failure `out` keeps its old value, so
// callers must test the result before using it.
bool isDottedIPv4(const std::string& text, in_addr* out = nullptr)
{
  in_addr a{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  if (out) *out = a;
  return true;
}

// Only the whole part selects the short form: 29.97 truncates to 29 and gives "29.97", while 25
// falls through to "25.000000". The text goes into error messages; the rate itself is matched
// against the table separately.
std::string formatRate(double rate)
{
  char text[64];
  snprintf(text, sizeof text, "%f", rate);
  const int whole = int(rate);
  if (whole == 23) return "23.976";
  if (whole == 29) return "29.97";
  if (whole == 59) return "59.94";
  return text;
}

// Replaces the value of the first line that starts with `prefix` (up to
// its CR LF or LF), keeping the line end.
void replaceLineValue(std::string& text, const std::string& prefix, const std::string& value)
{
  size_t at = 0;
  while ((at = text.find(prefix, at)) != std::string::npos) {
    // A match in the middle of a line is skipped, so a prefix that also occurs inside another
    // attribute cannot redirect the replacement.
    if (at == 0 || text[at - 1] == '\n') {
      const size_t from = at + prefix.size();
      const size_t end = text.find_first_of("\r\n", from);
      text.replace(from, end == std::string::npos ? std::string::npos : end - from, value);
      return;
    }
    at += prefix.size();
  }
}

// Smallest number of equal packets per line, each within 1,200 bytes of
// pixel data and holding whole 2-pixel groups (5 bytes of 4:2:2 10-bit).
int packetsPerLine(uint32_t width)
{
  // For 1920 pixels this is 4800 bytes, the search starts at 4, and 4 packets of 1200 bytes fit.
  // For 1280 it is 3200 bytes: 3 does not divide them, so the result is 4 packets of 800. The
  // width must not be 0, since the search would then start at 0 and divide by it; the caller
  // checks that first.
  const uint32_t bytes = width / 2 * 5;
  for (uint32_t n = (bytes + 1199) / 1200; n <= 64; ++n)
    if (bytes % n == 0 && (bytes / n) % 5 == 0) return int(n);
  return -1;
}

}  // namespace

// Built on first use and returned by reference, so callers edit a copy. Size, rate, scan and clock
// lines are placeholders that RvmParseSenderSdp rewrites; addresses and port follow in
// RvmPreparedStreamSdp. The spelling matters, because those edits search for exact pieces such as
// "height=", "interlace;" and "incl IN IP4 ".
const std::string& RvmSdpVideoTemplate()
{
  static const std::string t = joinLines({
      "v=0",
      "o=- 955731720 0 IN IP4 192.168.50.105",
      "s=SMPTE ST2110 20/30 streams",
      "t=0 0",
      "m=video 5002 RTP/AVP 96",
      "c=IN IP4 239.200.50.105/64",
      "a=source-filter: incl IN IP4 239.200.50.105 192.168.50.105",
      "a=rtpmap:96 raw/90000",
      "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=30000/1001; depth=10; TCS=SDR; "
      "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; interlace; ",
      "a=ts-refclk:localmac=00:0C:17:88:1A:23",
      "a=mediaclk:localmac=00:0C:17:88:1A:23",
      "a=mid:VID",
  });
  return t;
}

// The lines agree with each other: 48000 Hz at 0.125 ms makes 6 samples per packet, which is the
// framecount. Whoever changes the rate or the packet time must therefore change all three lines,
// as RvmParseSenderSdp does.
const std::string& RvmSdpAudioTemplate()
{
  static const std::string t = joinLines({
      "v=0",
      "o=- 1443716955 1443716955 IN IP4 192.168.50.40",
      "s=st2110 1-1-0",
      "t=0 0",
      "m=audio 5004 RTP/AVP 97",
      "c=IN IP4 239.200.101.31/64",
      "a=source-filter: incl IN IP4 239.200.101.31 192.168.50.41",
      "a=rtpmap:97 L24/48000/2",
      "a=mediaclk:direct=0 rate=48000",
      "a=framecount:6",
      "a=ptime:0.125",
      "a=ts-refclk:ptp=IEEE1588-2008:1c-34-da-ff-fe-96-41-08:127",
  });
  return t;
}

// Each entry holds the key shown to users, the form written after exactframerate=, and the exact
// rate used for timing. The fractional rates are kept as quotients so that the send period does
// not inherit the rounding of 29.97.
const std::vector<RvmFrameRate>& RvmFrameRateTable()
{
  static const std::vector<RvmFrameRate> t = {
      {"23.976", "24000/1001", 24000.0 / 1001.0}, {"24", "24", 24.0}, {"25", "25", 25.0},
      {"29.97", "30000/1001", 30000.0 / 1001.0},  {"30", "30", 30.0}, {"50", "50", 50.0},
      {"59.94", "60000/1001", 60000.0 / 1001.0},  {"60", "60", 60.0},
  };
  return t;
}

uint16_t RvmSendPreroll() { return g_preroll.load(); }

// Clock kinds 2 and 4 describe a PTP clock; other kinds give the MAC address of the adapter that
// owns interfaceIp. Failures are not reported: the fields stay empty and RvmTsRefClkValue writes
// its fallback for them.
RvmClockReference RvmCurrentClockReference(uint32_t clockKind, const std::string& interfaceIp)
{
  RvmClockReference ref;
  if (clockKind == 2 || clockKind == 4) {
    ref.ptp = true;
    char status[64] = {}, port[64] = {}, domain[16] = {}, gm[64] = {};
    // The grandmaster its master announces; until an Announce came, the
    // clock of the last accepted Sync (the grandmaster itself unless a
    // boundary clock is between). Before a Sync nothing is known.
    if (kvPTPGetStatus(nullptr, status) == 0 && kvPTPGetSourcePortID(nullptr, port) == 0 &&
        kvPTPGetDomain(nullptr, domain) == 0) {
      if (kvPTPGetGrandmasterID(nullptr, gm) == 0)
        ref.grandmaster.assign(gm, strnlen(gm, 23));
      else
        ref.grandmaster.assign(port, strnlen(port, 23));
      ref.domain = atoi(domain);
    }
    return ref;
  }
  in_addr want{};
  if (!isDottedIPv4(interfaceIp, &want)) return ref;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ref;
  std::string name;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == want.s_addr) {
      // The name is copied into a string because freeifaddrs releases the list it points into.
      name = i->ifa_name;
      break;
    }
  freeifaddrs(list);
  // A name of IFNAMSIZ characters or more would leave no room for the terminating zero in
  // ifr_name, which comes from the zeroed request and not from the memcpy.
  if (name.empty() || name.size() >= IFNAMSIZ) return ref;
  // The socket only gives the ioctl a descriptor to work on; nothing is sent through it.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ref;
  ifreq req{};
  memcpy(req.ifr_name, name.c_str(), name.size());
  if (ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
    const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    char text[32];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    ref.localMac = text;
  }
  close(fd);
  return ref;
}

// Gives the text after "a=ts-refclk:", for example "ptp=IEEE1588-2008:" followed by the
// grandmaster, a colon and the domain number. An unknown grandmaster becomes "traceable", and an
// unknown adapter address becomes all zeros, so the line stays well formed.
std::string RvmTsRefClkValue(const RvmClockReference& ref)
{
  if (ref.ptp) {
    if (ref.grandmaster.empty()) return "ptp=IEEE1588-2008:traceable";
    return "ptp=IEEE1588-2008:" + ref.grandmaster + ":" + std::to_string(ref.domain);
  }
  return "localmac=" + (ref.localMac.empty() ? std::string("00-00-00-00-00-00") : ref.localMac);
}

// Replaces the text between `first` and `terminator` at every place found from `start` on, not
// only at line starts. With "width=" and ";" the piece "width=1920;" becomes "width=1280;". Both
// markers stay in the text. A missing marker ends the work and keeps the replacements already
// made.
void RvmReplaceBetween(std::string& text, const std::string& first, const std::string& second,
                       const std::string& value, const std::string& terminator, size_t start)
{
  if (first.empty() || terminator.empty()) return;
  size_t at = start;
  while (at <= text.size()) {
    const size_t f = text.find(first, at);
    if (f == std::string::npos) return;
    size_t from = f + first.size();
    // With a `second` marker the replaced part begins after that one, which skips a field. "cl IN
    // IP4 " followed by " " steps over the destination in the source-filter line and reaches the
    // source address.
    if (!second.empty()) {
      const size_t sm = text.find(second, from);
      if (sm == std::string::npos) return;
      from = sm + second.size();
    }
    const size_t end = text.find(terminator, from);
    if (end == std::string::npos) return;
    text.replace(from, end - from, value);
    // Continuing behind the inserted value keeps the loop from matching inside its own
    // replacement, so it also ends when the value contains `first`.
    at = from + value.size();
  }
}

// Each address is stored as soon as its line is read, so a false result can still have changed one
// of them. True means that both lines were found and had the expected number of words.
bool RvmParseSdpConnection(const std::string& sdp, RvmStreamSettings& s)
{
  bool source = false, destination = false;
  size_t at = sdp.find("a=source-filter:");
  if (at != std::string::npos) {
    const size_t end = sdp.find_first_of("\r\n", at);
    std::vector<std::string> t;
    for (const std::string& w : RvmSdpSplit(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at), ' '))
      if (!w.empty()) t.push_back(w);
    // The template line splits into six words, or five when no space follows the colon. The source
    // is the last word in both cases, hence back() and not a fixed index.
    if (t.size() >= 5) {
      s.sourceAddress = t.back();
      source = true;
    }
  }
  at = sdp.find("c=IN");
  if (at != std::string::npos) {
    const size_t end = sdp.find_first_of("\r\n", at);
    const std::vector<std::string> t =
        RvmSdpSplit(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at), ' ');
    if (t.size() == 3) {
      s.destinationAddress = t[2].substr(0, t[2].find('/'));
      destination = true;
    }
  }
  return source && destination;
}

int32_t RvmParseSenderSdp(uint32_t clockKind, const IpFlowConfig& flow, RvmStreamSettings& s,
                          const RvmClockReference* ref)
{
  // Size and rate are saved before the template is read into `s`, so that the caller's wishes
  // survive whatever that reading stores there. They are put back or matched against the table
  // further down.
  const uint16_t height = s.height, width = s.width;
  const double wantedRate = s.frameRate;
  const std::string rateText = formatRate(s.frameRate);
  const bool audio = s.mediaKind == RVM_MEDIA_AUDIO;
  // strnlen bounds the copy by the array, so a field filled to its last byte without a terminating
  // zero is still read correctly. The other addresses of the flow are copied the same way.
  const std::string interfaceIp(flow.interfaceIp, strnlen(flow.interfaceIp, sizeof flow.interfaceIp));

  // The send loops raise their own named threads; the set-up thread and the
  // process class stay as they are.
  s.threadPriority = clockKind != 4 ? 14 : 0;

  std::string work = audio ? RvmSdpAudioTemplate() : RvmSdpVideoTemplate();
  // Takes the template's addresses as a starting point. The interface address and then the flow's
  // flagged fields overwrite them, so this has to come first.
  RvmParseSdpConnection(work, s);
  if (!interfaceIp.empty())
    s.sourceAddress = interfaceIp;
  else
    ErrOut("WARNING:  Rivermax network interface not set!  This is normally required.");
  s.duplicatePath = work.find("DUP") != std::string::npos;
  s.dscp = 0;

  // The flow's packet time and channels decide the packets, so they go
  // into the text before it is read back.
  if (audio) {
    // Only 125 and 1000 microseconds are taken from the flow; with another value the packet time
    // already in `s` stays.
    if (flow.packetLength == 125 || flow.packetLength == 1000) s.packetTime = flow.packetLength;
    if (flow.channels) s.channels = flow.channels;
  }

  if (!audio) {
    if (work.find("raw/90000") != std::string::npos) s.mediaKind = RVM_MEDIA_VIDEO;
    if (!RvmParseVideoSdp(work, s)) return -1;
  } else {
    // These limits are checked before the values are written into the SDP, and the packet size
    // calculation below depends on them too.
    if (s.sampleBits == 0 || s.sampleBits > 32 || s.channels == 0 || s.channels > 64 || s.clockRate <= 0) {
      logError("audio stream settings out of range: " + std::to_string(s.sampleBits) + " bits, " +
                       std::to_string(s.channels) + " channels, " + std::to_string(s.clockRate) + " Hz");
      return -1;
    }
    RvmReplaceBetween(work, "a=rtpmap:97 ", "",
                      "L" + std::to_string(s.sampleBits) + "/" + std::to_string(s.clockRate) + "/" +
                          std::to_string(s.channels),
                      "\r\n");
    RvmReplaceBetween(work, "a=ptime:", "", s.packetTime == 125 ? "0.125" : "1", "\r\n");
    s.flags |= RVM_SF_AUDIO_PTIME;
    if (!RvmParseAudioSdp(work, s)) {
      logError("audio SDP rejected: " + RvmSdpLastError());
      return -1;
    }
    s.dscp = 34;
  }

  // From here on, fields flagged in the flow record win over the template. Each one also sets its
  // own flag in `s`; RvmPreparedStreamSdp, for instance, writes the destination port only when its
  // flag is set. A source port of 0 is accepted, a destination port of 0 is not.
  if (flow.flags & IPFLOW_F_INTERFACE) {
    s.sourceAddress = interfaceIp;
    s.flags |= RVM_SF_INTERFACE;
  }
  if (flow.flags & IPFLOW_F_SOURCE_ADDRESS) {
    s.flowSourceAddress.assign(flow.sourceIp, strnlen(flow.sourceIp, sizeof flow.sourceIp));
    s.flags |= RVM_SF_FLOW_SOURCE;
  }
  if (flow.flags & IPFLOW_F_DESTINATION_ADDRESS) {
    s.destinationAddress.assign(flow.destinationIp, strnlen(flow.destinationIp, sizeof flow.destinationIp));
    s.flags |= RVM_SF_DESTINATION;
  }
  if (flow.flags & IPFLOW_F_SOURCE_PORT) {
    if (flow.sourcePort > 65535) {
      logError("source port out of range: " + std::to_string(flow.sourcePort));
      return -1;
    }
    s.baseSourcePort = uint16_t(flow.sourcePort);
    s.flags |= RVM_SF_SOURCE_PORT;
  }
  if (flow.flags & IPFLOW_F_DESTINATION_PORT) {
    if (flow.destinationPort == 0 || flow.destinationPort > 65535) {
      logError("destination port out of range: " + std::to_string(flow.destinationPort));
      return -1;
    }
    s.destinationPort = uint16_t(flow.destinationPort);
    s.flags |= RVM_SF_DESTINATION_PORT;
  }
  s.flags |= RVM_SF_SET_UP;

  // The clock lines name the reference the RTP clock is locked to.
  const RvmClockReference current = ref ? *ref : RvmCurrentClockReference(clockKind, interfaceIp);
  // The template's clock lines describe some other clock, so both are replaced whole. This works
  // on line starts and keeps the line ends, which later replacements need as terminators.
  replaceLineValue(work, "a=ts-refclk:", RvmTsRefClkValue(current));
  replaceLineValue(work, "a=mediaclk:", audio ? "direct=0 rate=" + std::to_string(s.clockRate) : "direct=0");

  s.height = height;
  s.width = width;
  if (!audio) {
    RvmReplaceBetween(work, "height=", "", std::to_string(s.height), ";");
    RvmReplaceBetween(work, "width=", "", std::to_string(s.width), ";");
    if (s.scan != RVM_SCAN_INTERLACED) {
      const size_t at = work.find("interlace;");
      // 11 characters are "interlace;" and the space after it. The template starts out interlaced,
      // so the word is removed for other scans rather than added for interlaced ones.
      if (at != std::string::npos) work.erase(at, 11);
    }
    // A rate the table does not hold is refused rather than sent at the
    // template's rate.
    const RvmFrameRate* entry = nullptr;
    // The tolerance of 0.01 accepts 29.97 for 30000/1001, yet keeps 23.976 and 24 apart, which
    // differ by about 0.024.
    for (const RvmFrameRate& r : RvmFrameRateTable())
      if (std::fabs(r.rate - wantedRate) < 0.01) {
        entry = &r;
        break;
      }
    if (!entry) {
      std::string text = "Failed parsing FPS given by user " + rateText + " FPS supported are:\n";
      for (const RvmFrameRate& r : RvmFrameRateTable()) text += std::string("\t") + r.key + "\n";
      ErrOut("%s", text.c_str());
      return -1;
    }
    // The caller's rounded rate gives way to the exact quotient, from which the period is computed
    // below.
    s.frameRate = entry->rate;
    RvmReplaceBetween(work, "exactframerate=", "", entry->sdpForm, ";");
    RvmReplaceBetween(work, "=framerate:", "", entry->key, "\r\n");
  } else if (s.frameRate == 0) {
    std::string text = "Failed parsing FPS given by user " + rateText + " FPS supported are:\n";
    for (const RvmFrameRate& r : RvmFrameRateTable()) text += std::string("\t") + r.key + "\n";
    ErrOut("%s", text.c_str());
    return -1;
  }

  g_preroll = 4;

  if (!audio) {
    // An odd width would split a 2-pixel group, and a width of 0 would make packetsPerLine divide
    // by zero, so this check must stay ahead of that call.
    if (s.width == 0 || s.height == 0 || s.width > 8192 || s.height > 4320 || (s.width & 1)) {
      logError("unsupported picture size " + std::to_string(s.width) + "x" + std::to_string(s.height));
      return -1;
    }
    // The SDP's interlace token and the packets must say the same scan.
    if (s.scan != RVM_SCAN_PROGRESSIVE && s.scan != RVM_SCAN_INTERLACED) {
      logError("video scan must be progressive (1) or interlaced (2), not " + std::to_string(s.scan));
      return -1;
    }
    const bool interlaced = s.scan == RVM_SCAN_INTERLACED;
    if (interlaced && (s.height & 1)) {
      logError("an interlaced picture needs an even number of lines: " + std::to_string(s.height));
      return -1;
    }
    const int perLine = packetsPerLine(s.width);
    if (perLine < 0) {
      logError("no equal packet split for lines of " + std::to_string(s.width) + " pixels");
      return -1;
    }
    const uint32_t lines = s.height;
    const uint32_t packets = lines * uint32_t(perLine);
    // For 1920x1080 there are 4 packets per line and 4320 per picture, each 1200 bytes of pixels
    // and 20 of headers, so 1220 bytes.
    s.packetSize = uint16_t(s.width / 2 * 5 / uint32_t(perLine) + 20);
    s.packetsPerField = packets;
    s.stridesPerChunk = int32_t(packets);
    s.packetsPerLine = uint16_t(perLine);
    if (packets % uint32_t(s.stridesPerChunk) != 0) {
      ErrOut("In current sender all chunks must to be same size");
      return -1;
    }
    // The period is in nanoseconds: about 33,366,667 for 30000/1001 frames per second.
    s.period = 1e9 / s.frameRate;
    s.linesPerField = uint16_t(lines);
    if (interlaced) {
      // Per-field values are halved while stridesPerChunk keeps the full count. 1080 interlaced
      // lines give 2160 packets and 540 lines per field, half the frame period, and a chunk of
      // 4320 packets that holds both fields. A nonzero fieldsPerFrame is doubled here, so it must
      // not already count the two fields.
      s.packetsPerField /= 2;
      s.linesPerField /= 2;
      s.period /= 2;
      s.fieldsPerFrame = (s.fieldsPerFrame ? s.fieldsPerFrame : 1) * 2;
    } else if (!s.fieldsPerFrame) {
      s.fieldsPerFrame = 1;
    }
  } else {
    // 125 us gives 8000 packets per second and 1000 us gives 1000. The packet time must not be 0
    // here; one above 1000 makes the result 0 and is refused next.
    const uint32_t perSecond = (1000 / s.packetTime) * 1000;
    if (perSecond == 0 || uint32_t(s.clockRate) % perSecond != 0) {
      logError("sample rate " + std::to_string(s.clockRate) + " Hz gives no whole samples per packet at " +
                       std::to_string(s.packetTime) + " us");
      return -1;
    }
    // Samples per packet times bits and channels, plus 12 bytes of RTP header. 48000 Hz at 125 us
    // with 24 bits and 2 channels is 6 samples, 36 bytes of sound and a 48-byte packet.
    const uint32_t size = uint32_t(s.clockRate) / perSecond * s.sampleBits * s.channels / 8 + 12;
    if (size > kRvmMaxAudioPacket) {
      logError("audio packets of " + std::to_string(size) + " bytes (" + std::to_string(s.channels) +
                       " channels, " + std::to_string(s.packetTime) +
                       " us) do not fit a 1500-byte network frame; use fewer channels or 125 us packets");
      return -1;
    }
    // For audio, one "field" is a full second of packets, so the period below comes to 1e9 ns: 125
    // us times 8000 packets times 1000.
    s.packetsPerField = perSecond;
    s.stridesPerChunk = 100;
    s.packetSize = uint16_t(size);
    s.height = 1;
    s.senderType = RVM_TP_NARROW_LINEAR;
    s.packetsPerLine = 1;
    s.period = double(s.packetTime) * perSecond * 1000.0;
    if (!s.fieldsPerFrame) s.fieldsPerFrame = 1;
    RvmReplaceBetween(work, "a=framecount:", "", std::to_string(uint32_t(s.clockRate) / perSecond), "\r\n");
  }

  s.headerSplit = 0;
  s.chunksPerMemoryBlock = 1;
  s.chunksPerFrame = 1;
  s.setUpWord = 10;
  s.setUpFlag1 = s.setUpFlag2 = 1;
  s.reserved0 = 0;
  s.baseTime = 0;
  s.sdp = work;
  s.allocateMemory = 1;
  if (s.streams.empty()) s.streams.push_back(0);
  return 0;
}

// Second step after RvmParseSenderSdp: puts the final addresses, packet time and port into a copy
// of the text, leaving `s` as it is. An empty string means the destination is not a dotted IPv4
// address.
std::string RvmPreparedStreamSdp(const RvmStreamSettings& s, bool audioTemplate)
{
  // An audio record's own text already comes from the audio template and
  // carries its channels and packet time; the bare template would not.
  std::string text = audioTemplate && s.sdp.find("m=audio") == std::string::npos ? RvmSdpAudioTemplate() : s.sdp;
  in_addr dst{};
  if (!isDottedIPv4(s.destinationAddress, &dst)) return std::string();
  // IN_MULTICAST tests the address in host byte order, hence the ntohl.
  const bool multicast = IN_MULTICAST(ntohl(dst.s_addr));
  // A unicast connection line carries no TTL.
  replaceLineValue(text, "c=IN IP4 ", s.destinationAddress + (multicast ? "/64" : ""));
  // "cl IN IP4 " is the tail of "incl IN IP4 " in the source-filter line. The shorter marker does
  // not match the connection line or the origin line, which are handled on their own.
  RvmReplaceBetween(text, "cl IN IP4 ", "", s.destinationAddress, " ");
  if (!s.sourceAddress.empty()) {
    RvmReplaceBetween(text, "cl IN IP4 ", " ", s.sourceAddress, "\r\n");
    // The origin names the sender in both templates.
    const size_t o = text.find("o=");
    const size_t end = o == std::string::npos ? o : text.find_first_of("\r\n", o);
    const size_t ip = o == std::string::npos ? o : text.find(" IN IP4 ", o);
    // The 8 skipped characters are " IN IP4 ". Comparing with `end` keeps the change inside the
    // origin line when that line has no such piece.
    if (ip != std::string::npos && ip < end) text.replace(ip + 8, end - ip - 8, s.sourceAddress);
  }
  if (s.mediaKind == RVM_MEDIA_AUDIO && (s.flags & RVM_SF_AUDIO_PTIME)) {
    std::string value;
    if (s.packetTime < 251) {
      char buf[32];
      snprintf(buf, sizeof buf, "%f", s.packetTime / 1000.0);
      // Five characters turn "0.125000" into "0.125". Longer packet times take the other branch,
      // where 1000 becomes "1".
      value.assign(buf, 5);
    } else {
      value = std::to_string(s.packetTime / 1000);
    }
    RvmReplaceBetween(text, "a=ptime:", "", value, "\r\n");
  }
  if (s.flags & RVM_SF_DESTINATION_PORT)
    RvmReplaceBetween(text, s.mediaKind == RVM_MEDIA_AUDIO ? "m=audio " : "m=video ", "",
                      std::to_string(s.destinationPort), " ");
  return text;
}

// `p` must start with null pointers, since null is what triggers each allocation. Buffers from an
// earlier call are kept at their old size, so reuse `p` only with settings that need no more room.
// After a false result, parts already allocated remain in `p` for RvmFreeStreamParams.
bool RvmBuildStreamSdp(RvmStreamCreateParams* p, RvmStreamSettings s)
{
  if (!p) return false;
  long line = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
  if (line <= 0 || line > 4096) line = 64;
  // Rounds the packet up to whole cache lines so that each packet starts on a new one: 1220 bytes
  // become 1280 with 64-byte lines, and a 48-byte audio packet takes 64.
  const uint32_t stride = (uint32_t(s.packetSize) + uint32_t(line) - 1) / uint32_t(line) * uint32_t(line);
  const uint32_t perFrame = s.fieldsPerFrame * s.packetsPerField;
  // Number of entries in each block's size table; negative settings count as 0. It differs from
  // perFrame for audio, with 100 entries against 8000 packets, so the loop that fills the table
  // checks both limits.
  const size_t sizes = size_t(s.stridesPerChunk > 0 ? s.stridesPerChunk : 0) *
                       size_t(s.chunksPerMemoryBlock > 0 ? s.chunksPerMemoryBlock : 0);

  if (!p->bufferAttr) {
    p->bufferAttr = static_cast<RvmBufferAttr*>(KVAlloc(sizeof(RvmBufferAttr)));
    if (!p->bufferAttr) return false;
  }
  RvmBufferAttr& attr = *p->bufferAttr;
  if (!attr.blocks) {
    attr.blocks = static_cast<RvmMemBlock*>(KVAlloc(5 * sizeof(RvmMemBlock)));
    if (!attr.blocks) return false;
    attr.blockCount = 5;
    for (uint64_t i = 0; i < attr.blockCount; ++i) {
      RvmMemBlock& b = attr.blocks[i];
      b = RvmMemBlock{};
      b.chunkCount = uint64_t(s.chunksPerMemoryBlock);
      b.dataSizes = static_cast<uint16_t*>(KVAlloc(sizes * sizeof(uint16_t)));
      if (!b.dataSizes) return false;
      for (size_t k = 0; k < sizes && k < perFrame; ++k) b.dataSizes[k] = s.packetSize;
    }
  }
  attr.chunkSizeInStrides = uint32_t(s.stridesPerChunk);
  attr.dataStride = uint16_t(stride);
  attr.headerStride = 0;

  // On entry an index of 1 asks for the audio template. It is read once and cleared, so the
  // request does not carry over to the next call.
  const bool audioTemplate = p->mediaBlockIndex == 1;
  p->mediaBlockIndex = 0;
  if (!isDottedIPv4(s.destinationAddress)) {
    logError("failed parsing dst address");
    return false;
  }
  const std::string sdp = RvmPreparedStreamSdp(s, audioTemplate);

  if (s.allocateMemory)
    for (uint64_t i = 0; i < attr.blockCount; ++i) {
      RvmMemBlock& b = attr.blocks[i];
      // Room for a whole frame or a second of audio at the padded stride, plus 4096 bytes. 1080
      // interlaced lines need 1280 times 4320, or 5,529,600 bytes, before that addition. A block
      // that already has memory keeps it.
      if (!b.data) b.data = KVAlloc(size_t(stride) * perFrame + 4096);
      if (!b.data) {
        logError("no memory for the stream's blocks");
        return false;
      }
    }
  // The traffic class array belongs to the caller: it is filled only if present, and
  // RvmFreeStreamParams does not release it.
  if (p->trafficClass) {
    p->trafficClass[0] = s.dscp;
    p->trafficClass[1] = 0;
  }
  // As many packets as each memory block holds: both fields of an
  // interlaced frame, a second of audio.
  p->packetsPerFrame = perFrame;
  p->mediaBlockIndex = 0;
  if (!p->sourcePorts) p->sourcePorts = static_cast<uint16_t*>(KVAlloc(sizeof(uint16_t)));
  if (!p->sourcePorts) return false;
  p->sourcePorts[0] = s.baseSourcePort;
  p->sourcePortCount = 1;
  KVFree(const_cast<char*>(p->sdp));
  char* text = static_cast<char*>(KVAlloc(sdp.size() + 1));
  if (!text) return false;
  memcpy(text, sdp.c_str(), sdp.size() + 1);
  p->sdp = text;
  return true;
}

// Releases what RvmBuildStreamSdp allocated and clears the pointers, so `p` can be built again.
// The data blocks are freed whoever put them there, so memory supplied by a caller must come from
// KVAlloc. The members of bufferAttr go first, because their addresses are stored inside it.
void RvmFreeStreamParams(RvmStreamCreateParams* p)
{
  if (!p) return;
  KVFree(const_cast<char*>(p->sdp));
  p->sdp = nullptr;
  if (p->bufferAttr) {
    if (p->bufferAttr->blocks)
      for (uint64_t i = 0; i < p->bufferAttr->blockCount; ++i) {
        KVFree(p->bufferAttr->blocks[i].data);
        KVFree(p->bufferAttr->blocks[i].dataSizes);
      }
    KVFree(p->bufferAttr->blocks);
    KVFree(p->bufferAttr);
    p->bufferAttr = nullptr;
  }
  KVFree(p->sourcePorts);
  p->sourcePorts = nullptr;
  p->sourcePortCount = 0;
}
