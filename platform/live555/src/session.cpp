#include "rtsp.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "sdp.h"

namespace {

struct ConfigFree {
  void operator()(sdp_config* c) const { sdp_config_free(c); }
};
struct DescriptionFree {
  void operator()(sdp_description* d) const { sdp_description_delete(d); }
};

// The text of each line of one level ("" before the first m= line is the
// session), without its end.
std::vector<std::vector<std::string>> SplitLevels(const char* text)
{
  std::vector<std::vector<std::string>> levels(1);
  for (const char* p = text; *p;) {
    const char* e = p;
    while (*e && *e != '\n' && *e != '\r') ++e;
    std::string line(p, size_t(e - p));
    if (line.compare(0, 2, "m=") == 0) levels.emplace_back();
    if (!line.empty()) levels.back().push_back(line);
    p = e;
    while (*p == '\n' || *p == '\r') ++p;
  }
  return levels;
}

std::string AttributeOf(const std::vector<std::string>& lines, const char* name)
{
  const std::string prefix = std::string("a=") + name + ":";
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
  return "";
}

// A parameter of the level's a=fmtp line ("name=value;..."), compared
// without case.
std::string FmtpParameter(const std::vector<std::string>& lines, const char* name)
{
  const std::string fmtp = AttributeOf(lines, "fmtp");
  const size_t sp = fmtp.find(' ');
  if (sp == std::string::npos) return "";
  const size_t n = strlen(name);
  for (size_t at = sp + 1; at < fmtp.size();) {
    while (at < fmtp.size() && (fmtp[at] == ' ' || fmtp[at] == ';')) ++at;
    size_t end = fmtp.find(';', at);
    if (end == std::string::npos) end = fmtp.size();
    const std::string item = fmtp.substr(at, end - at);
    const size_t eq = item.find('=');
    if (eq == n && strncasecmp(item.c_str(), name, n) == 0) return item.substr(eq + 1);
    at = end;
  }
  return "";
}

std::string Upper(std::string s)
{
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---- MediaSession ----

MediaSession* MediaSession::createNew(UsageEnvironment& env, const char* sdpDescription)
{
  MediaSession* s = new MediaSession(env);
  if (!s->parse(sdpDescription)) {
    delete s;
    return nullptr;
  }
  return s;
}

MediaSession::~MediaSession()
{
  for (MediaSubsession* sub : fSubsessions) delete sub;
}

bool MediaSession::parse(const char* text)
{
  if (!text || !*text) {
    envir().setResultMsg("No session description");
    return false;
  }
  const size_t length = strlen(text);
  if (length > 0xFFFF) {
    envir().setResultMsg("The session description is too long");
    return false;
  }
  std::unique_ptr<sdp_config, ConfigFree> config(sdp_config_new());
  for (uint32_t m = 0; m < 13; ++m) sdp_config_allow_media(config.get(), m, 1);
  sdp_config_allow_network(config.get(), SDP_NT_IN, 1);
  sdp_config_allow_address(config.get(), SDP_AT_IP4, 1);
  sdp_config_allow_address(config.get(), SDP_AT_IP6, 1);
  sdp_config_allow_transport(config.get(), SDP_TRANSPORT_RTPAVP, 1);
  sdp_config_allow_transport(config.get(), SDP_TRANSPORT_RTPAVPF, 1);
  sdp_config_allow_transport(config.get(), SDP_TRANSPORT_RTPSAVP, 1);
  std::unique_ptr<sdp_description, DescriptionFree> d(sdp_description_new(config.get()));
  const char* cursor = text;
  const sdp_result r = sdp_description_parse(d.get(), &cursor, uint16_t(length));
  if (r != SDP_SUCCESS) {
    envir().setResultMsg("The session description does not parse: ", sdp_get_result_name(r));
    return false;
  }
  const auto levels = SplitLevels(text);
  const uint16_t count = sdp_level_count(d.get());
  if (count == 0 || levels.size() < size_t(count) + 1) {
    envir().setResultMsg("The session description has no media");
    return false;
  }
  fControlPath = AttributeOf(levels[0], "control");
  for (const std::string& l : levels[0])
    if (l.compare(0, 2, "s=") == 0) fSessionName = l.substr(2);
  for (uint16_t level = 1; level <= count; ++level) {
    const std::vector<std::string>& lines = levels[level];
    std::unique_ptr<MediaSubsession> sub(new MediaSubsession(*this));
    sub->fMediumName = sdp_get_media_name(sdp_level_media_type(d.get(), level));
    // The first format of the media line is the one received.
    const std::string& m = lines[0];
    int pt = -1;
    {
      const size_t a = m.find(' ');
      const size_t b = a == std::string::npos ? a : m.find(' ', a + 1);
      const size_t c = b == std::string::npos ? b : m.find(' ', b + 1);
      if (c != std::string::npos) pt = atoi(m.c_str() + c + 1);
      if (b != std::string::npos && m.compare(b + 1, 3, "RTP") != 0) continue;  // not RTP
    }
    if (pt < 0 || pt > 127) continue;
    sub->fPayloadFormat = uint8_t(pt);
    uint16_t attrs = 0;
    get_total_attrs(d.get(), level, 0, &attrs);
    bool haveRtpmap = false, haveFmtp = false;
    for (uint16_t n = 1; n <= attrs; ++n) {
      uint32_t type = 0;
      uint16_t instance = 0;
      if (get_attr_type(d.get(), level, 0, n, &type, &instance) != SDP_SUCCESS) continue;
      if (type == SDP_ATTR_RTPMAP && !haveRtpmap &&
          sdp_rtpmap_get_payload_type(d.get(), level, 0, instance) == pt) {
        haveRtpmap = true;
        const char* enc = sdp_rtpmap_get_encoding(d.get(), level, 0, instance);
        sub->fCodecName = Upper(enc ? enc : "");
        sub->fTimestampFrequency = sdp_rtpmap_get_clock_rate(d.get(), level, 0, instance);
        const uint16_t ch = sdp_rtpmap_get_channels(d.get(), level, 0, instance);
        sub->fNumChannels = ch ? ch : 1;
      } else if (type == SDP_ATTR_FMTP && !haveFmtp) {
        haveFmtp = true;
        const char* config = nullptr;
        if (sdp_fmtp_get_config(d.get(), level, 0, instance, &config) && config) sub->fConfig = config;
        const char* sets = nullptr;
        if (sdp_fmtp_get_parameter_sets(d.get(), level, 0, instance, &sets) == SDP_SUCCESS && sets)
          sub->fSpropParameterSets = sets;
      }
    }
    if (!haveRtpmap) {
      // The static payload types of RFC 3551 that carry no rtpmap.
      struct Static {
        int pt;
        const char* codec;
        unsigned rate;
      };
      static const Static kStatic[] = {{0, "PCMU", 8000}, {3, "GSM", 8000},     {8, "PCMA", 8000},
                                       {14, "MPA", 90000}, {26, "JPEG", 90000}, {32, "MPV", 90000},
                                       {33, "MP2T", 90000}};
      for (const Static& st : kStatic)
        if (st.pt == pt) {
          sub->fCodecName = st.codec;
          sub->fTimestampFrequency = st.rate;
        }
    }
    sub->fControlPath = AttributeOf(lines, "control");
    sub->fMode = FmtpParameter(lines, "mode");
    sub->fSizeLength = unsigned(atoi(FmtpParameter(lines, "sizelength").c_str()));
    sub->fIndexLength = unsigned(atoi(FmtpParameter(lines, "indexlength").c_str()));
    sub->fIndexDeltaLength = unsigned(atoi(FmtpParameter(lines, "indexdeltalength").c_str()));
    if (sub->fConfig.empty()) sub->fConfig = FmtpParameter(lines, "config");
    if (sub->fSpropParameterSets.empty()) sub->fSpropParameterSets = FmtpParameter(lines, "sprop-parameter-sets");
    const std::string fps = AttributeOf(lines, "framerate");
    if (!fps.empty()) sub->fVideoFPS = unsigned(atof(fps.c_str()) + 0.5);
    fSubsessions.push_back(sub.release());
  }
  if (fSubsessions.empty()) {
    envir().setResultMsg("The session description has no RTP media");
    return false;
  }
  return true;
}

// ---- MediaSubsession ----

MediaSubsession::~MediaSubsession() { deInitiate(); }

void MediaSubsession::deInitiate()
{
  Medium::close(fRTCPInstance);
  fRTCPInstance = nullptr;
  Medium::close(fRTPSource);
  fRTPSource = nullptr;
  delete fRTPSocket;
  fRTPSocket = nullptr;
  delete fRTCPSocket;
  fRTCPSocket = nullptr;
  fClientPort = 0;
}

bool MediaSubsession::initiate(int)
{
  if (fRTPSource) return true;
  UsageEnvironment& env = fParent.envir();
  const in_addr local = fParent.receivingInterface();
  // An even RTP port with RTCP on the next: a free port from the system,
  // kept when it is even and its neighbour is free too.
  if (fClientPort) {
    const uint16_t port = fClientPort;
    fClientPort = 0;
    Groupsock* rtp = new Groupsock(env, local, Port(port), 255);
    Groupsock* rtcp = new Groupsock(env, local, Port(uint16_t(port + 1)), 255);
    if (rtp->socketNum() < 0 || rtcp->socketNum() < 0 || (port & 1)) {
      delete rtp;
      delete rtcp;
      env.setResultMsg("Failed to open the RTP and RTCP ports asked for");
      return false;
    }
    fRTPSocket = rtp;
    fRTCPSocket = rtcp;
    fClientPort = port;
  }
  for (int attempt = 0; attempt < 64 && !fRTPSocket; ++attempt) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) break;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = local;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(probe);
    if (!port) break;
    port &= 0xFFFE;
    if (port < 1024) continue;
    Groupsock* rtp = new Groupsock(env, local, Port(port), 255);
    if (rtp->socketNum() < 0) {
      delete rtp;
      continue;
    }
    Groupsock* rtcp = new Groupsock(env, local, Port(uint16_t(port + 1)), 255);
    if (rtcp->socketNum() < 0) {
      delete rtp;
      delete rtcp;
      continue;
    }
    fRTPSocket = rtp;
    fRTCPSocket = rtcp;
    fClientPort = port;
  }
  if (!fRTPSocket) {
    env.setResultMsg("Failed to open a pair of RTP and RTCP ports");
    return false;
  }
  // Nothing is sent on the RTP socket; RTCP goes where the sender's
  // reports come from.
  fRTPSocket->removeAllDestinations();
  const unsigned freq = fTimestampFrequency ? fTimestampFrequency : 90000;
  if (fCodecName == "H264") {
    fRTPSource = H264VideoRTPSource::createNew(env, fRTPSocket, fPayloadFormat, freq);
  } else if (fCodecName == "MPEG4-GENERIC") {
    fRTPSource = MPEG4GenericRTPSource::createNew(env, fRTPSocket, fPayloadFormat, freq, fMediumName.c_str(),
                                                  fMode.c_str(), fSizeLength, fIndexLength, fIndexDeltaLength);
  } else {
    const std::string mime = fMediumName + "/" + fCodecName;
    fRTPSource = SimpleRTPSource::createNew(env, fRTPSocket, fPayloadFormat, freq, mime.c_str());
  }
  if (!fRTPSource) {
    deInitiate();
    return false;
  }
  // Session bandwidth: RTCP's share follows it; 500 kbit/s unless known.
  const std::string cname = HostNameForCNAME(100);
  fRTCPInstance = RTCPInstance::createNew(env, fRTCPSocket, 500, reinterpret_cast<const unsigned char*>(cname.c_str()),
                                          nullptr, fRTPSource);
  if (!fRTCPInstance) {
    deInitiate();
    return false;
  }
  return true;
}
