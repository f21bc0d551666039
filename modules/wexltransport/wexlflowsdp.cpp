// The session description of ST 2110 / ST 2022-6 flows.
#include "wexlflowsdp.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace wexl {

namespace {

// The first whole number after `key` in `line`, or -1.
long NumberAfter(const std::string& line, const char* key)
{
  const size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  const char* p = line.c_str() + at + strlen(key);
  char* end = nullptr;
  const long v = strtol(p, &end, 10);
  return end == p ? -1 : v;
}

// The address of a "c=IN IP4 a.b.c.d[/ttl]" line, empty when not IPv4.
std::string ConnectionAddress(const std::string& line)
{
  std::istringstream in(line.substr(2));
  std::string net, type, addr;
  in >> net >> type >> addr;
  if (net != "IN" || type != "IP4") return std::string();
  const size_t slash = addr.find('/');
  if (slash != std::string::npos) addr.resize(slash);
  in_addr a{};
  return inet_pton(AF_INET, addr.c_str(), &a) == 1 ? addr : std::string();
}

}  // namespace

bool ParseFlowDescription(const std::string& sdp, FlowDescription* out, std::string* error)
{
  *out = FlowDescription();
  std::string session;  // the session-level connection
  enum { kNone, kVideo, kAudio, kOther } section = kNone;
  std::string sectionAddr;
  long port = -1;
  auto close = [&] {
    if (section != kVideo && section != kAudio) return;
    FlowDescription::Flow& f = section == kVideo ? out->video : out->audio;
    if (f.port) return;  // the first section of each kind is taken
    f.address = sectionAddr.empty() ? session : sectionAddr;
    f.port = port > 0 && port < 65536 ? uint16_t(port) : 0;
  };
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 2, "m=") == 0) {
      close();
      sectionAddr.clear();
      port = -1;
      section = line.compare(2, 6, "video ") == 0 ? kVideo : line.compare(2, 6, "audio ") == 0 ? kAudio : kOther;
      port = NumberAfter(line, " ");
    } else if (line.compare(0, 2, "c=") == 0) {
      (section == kNone ? session : sectionAddr) = ConnectionAddress(line);
    } else if (section == kVideo && line.compare(0, 7, "a=fmtp:") == 0 && !out->video.port) {
      // "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; depth=10"
      std::istringstream params(line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ')));
      std::string p;
      while (std::getline(params, p, ';')) {
        p.erase(0, p.find_first_not_of(' '));
        const size_t eq = p.find('=');
        const std::string key = p.substr(0, eq), value = eq == std::string::npos ? "" : p.substr(eq + 1);
        if (key == "sampling") out->video.sampling = value;
        if (key == "depth") out->video.bits = uint32_t(atol(value.c_str()));
      }
    } else if (section == kAudio && line.compare(0, 9, "a=rtpmap:") == 0 && !out->audio.port) {
      // "a=rtpmap:97 L24/48000/8"
      const size_t l = line.find(" L");
      if (l != std::string::npos) {
        const long bits = NumberAfter(line, " L");
        const size_t rate = line.find('/', l);
        const size_t ch = rate == std::string::npos ? rate : line.find('/', rate + 1);
        out->audio.bits = bits > 0 ? uint32_t(bits) : 0;
        out->audio.rate = rate == std::string::npos ? 0 : uint32_t(atol(line.c_str() + rate + 1));
        out->audio.channels = ch == std::string::npos ? 1 : uint32_t(atol(line.c_str() + ch + 1));
      }
    }
  }
  close();
  if (!out->video.port || out->video.address.empty()) {
    *error = "the description names no video flow (an m=video line with a port and an IPv4 connection)";
    return false;
  }
  // Only what the receiver assembles; a description silent on it is taken
  // at its word that the flow is.
  if ((!out->video.sampling.empty() && out->video.sampling != "YCbCr-4:2:2") ||
      (out->video.bits && out->video.bits != 10)) {
    *error = "the video flow is " + (out->video.sampling.empty() ? std::string("YCbCr-4:2:2") : out->video.sampling) +
             " at " + std::to_string(out->video.bits ? out->video.bits : 10) +
             " bits: only YCbCr-4:2:2 at 10 bits is received";
    return false;
  }
  if (out->audio.port) {
    if (out->audio.address.empty()) {
      *error = "the audio flow has no IPv4 connection address";
      return false;
    }
    if (out->audio.bits != 24 || out->audio.rate != 48000 || out->audio.channels < 1 || out->audio.channels > 16) {
      *error = "the audio flow is not L24 at 48000 Hz with 1 to 16 channels";
      return false;
    }
  }
  return true;
}

}  // namespace wexl
