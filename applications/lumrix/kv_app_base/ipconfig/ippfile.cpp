#include "kv_app_base/ipconfig/ippfile.h"

#include <cctype>

namespace ipcfg {

namespace {
// Per-flow audio bases, transmit then receive, as the file writes them.
const char* const kTxFlowKeys[] = {"TransmitAudIp", "TransmitAudDestinationIp", "TransmitAudSourcePort",
                                   "TransmitAudRemotePort", "TransmitAudFlags"};
const char* const kRxFlowKeys[] = {"ReceiveAudSourceIp", "ReceiveAudDestinationIp", "ReceiveAudSourcePort",
                                   "ReceiveAudDestinationPort", "ReceiveAudFlags"};

// The keys a load takes, in the order they are matched.
const std::vector<const char*>& loadOrder()
{
  static const std::vector<const char*> order = [] {
    std::vector<const char*> o = {"nmosoverride", "ClockGrandMaster", "SfpTopIPAddress", "SfpBottomIPAddress",
                                  "SfpSubnetMask", "SfpGateway", "TransmitIp", "TransmitDestinationIp",
                                  "TransmitSourcePort", "TransmitRemotePort", "TransmitFlags"};
    o.insert(o.end(), std::begin(kTxFlowKeys), std::end(kTxFlowKeys));
    for (const char* k : {"TransmitAudPacketLength", "TransmitAudChannels", "TransmitAudTotalChannels",
                          "TransmitAncIp", "TransmitAncDestinationIp", "TransmitAncSourcePort",
                          "TransmitAncRemotePort", "TransmitAncFlags", "VideoType", "ClockType", "ClockSettings",
                          "ClockDomain"})
      o.push_back(k);
    for (const IpKeyInfo& k : ipKeySet())
      if (k.carry == IppCarry::LoadedOnly) o.push_back(k.name);
    for (const char* k : {"ReceiveSourceIp", "ReceiveDestinationIp", "ReceiveSourcePort", "ReceiveDestinationPort",
                          "ReceiveFlags"})
      o.push_back(k);
    o.insert(o.end(), std::begin(kRxFlowKeys), std::end(kRxFlowKeys));
    for (const char* k : {"ReceiveAudPacketLength", "ReceiveAudChannels", "ReceiveAudTotalChannels",
                          "ReceiveAncSourceIp", "ReceiveAncDestinationIp", "ReceiveAncSourcePort",
                          "ReceiveAncDestinationPort", "ReceiveAncFlags"})
      o.push_back(k);
    return o;
  }();
  return order;
}

bool allDigits(const std::string& s, size_t from)
{
  for (size_t i = from; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The store key a file key names: the key set's spelling, with the flow
// number for a per-flow base ("TransmitAudFlags" alone is flow 0). Empty
// when the key is not loaded or names a flow past the eighth.
std::string matchLoadKey(const std::string& key)
{
  for (const char* name : loadOrder()) {
    const IpKeyInfo* info = findIpKey(name);
    if (info && info->perFlow) {
      const std::string base(name);
      if (!startsWithNoCase(key, base) || !allDigits(key, base.size())) continue;
      const std::string digits = key.substr(base.size());
      if (digits.size() > 2) return std::string();
      const int flow = digits.empty() ? 0 : std::stoi(digits);
      return flow < kAudioFlows ? flowKey(name, flow) : std::string();
    }
    if (equalsNoCase(key, name)) return name;
  }
  return std::string();
}

// The number of a "[channel<n>" line: the digits after it, 0 when none.
int sectionNumber(const std::string& line, size_t at)
{
  int n = 0;
  for (size_t i = at; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < 100000; ++i)
    n = n * 10 + (line[i] - '0');
  return n;
}

size_t findNoCase(const std::string& text, const std::string& what)
{
  if (text.size() < what.size()) return std::string::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (equalsNoCase(text.substr(i, what.size()), what)) return i;
  return std::string::npos;
}
} // namespace

bool isIppMarkLine(const std::string& line) { return startsWithNoCase(line, kIppMark); }

std::string buildIppText(const IpKeyReader& read, int channelCount, int flowCount, uint32_t nmosOverride)
{
  if (flowCount < 1) flowCount = 1;
  if (flowCount > kAudioFlows) flowCount = kAudioFlows;
  std::string out = std::string(kIppMark) + "\n;Network Config file\nName=Lumrix\nVersion=1.0\n\n";
  for (int c = 0; c < channelCount; ++c) {
    auto line = [&](const std::string& key, const std::string& from) {
      out += key + "=" + read(from, ipKeyIsText(from), c) + "\n";
    };
    auto keys = [&](std::initializer_list<const char*> names) {
      for (const char* k : names) line(k, k);
    };
    auto flows = [&](const char* const* bases) {
      for (int f = 0; f < flowCount; ++f)
        for (int i = 0; i < 5; ++i) line(flowKey(bases[i], f), flowKey(bases[i], f));
    };
    out += "[channel" + std::to_string(c) + "]\n";
    out += std::string(kNmosOverrideKey) + "=" + std::to_string(nmosOverride) + "\n";
    keys({"ClockGrandMaster", "SfpTopIPAddress", "SfpBottomIPAddress", "SfpSubnetMask", "SfpGateway",
          "ReceiveAudChannels", "ReceiveAudTotalChannels", "TransmitAudChannels", "TransmitAudTotalChannels",
          "TransmitIp", "TransmitDestinationIp", "TransmitSourcePort", "TransmitRemotePort", "TransmitInterface",
          "TransmitFlags"});
    flows(kTxFlowKeys);
    line("TransmitAudInterface", "TransmitInterface");
    keys({"TransmitAudPacketLength", "TransmitAncIp", "TransmitAncDestinationIp", "TransmitAncSourcePort",
          "TransmitAncRemotePort", "TransmitAncInterface", "TransmitAncFlags", "VideoType", "ClockType",
          "ClockSettings", "ClockDomain", "ReceiveSourceIp", "ReceiveDestinationIp", "ReceiveSourcePort",
          "ReceiveDestinationPort", "ReceiveInterface", "ReceiveFlags"});
    flows(kRxFlowKeys);
    line("ReceiveAudInterface", "ReceiveInterface");
    keys({"ReceiveAudPacketLength", "ReceiveAncSourceIp", "ReceiveAncDestinationIp", "ReceiveAncSourcePort",
          "ReceiveAncDestinationPort", "ReceiveAncInterface", "ReceiveAncFlags"});
    out += "\n";
  }
  return out;
}

IppRead parseIppText(const std::string& text, int channelCount)
{
  IppRead r;
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty() || !isIppMarkLine(lines[0])) return r;
  r.valid = true;
  int channel = -1, base = -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty() || l[0] == ';') continue;
    const size_t eq = l.find('=');
    if (eq == std::string::npos) {
      const size_t at = findNoCase(l, "[channel");
      if (at == std::string::npos) continue;
      const int n = sectionNumber(l, at + 8);
      if (base < 0) base = n;
      if (n < base) {
        r.stopped = true;
        break;
      }
      channel = n - base;
      continue;
    }
    // Keys before the first section, and sections past the channel choice,
    // carry nothing.
    if (channel < 0 || channel >= channelCount) continue;
    const std::string name = matchLoadKey(l.substr(0, eq));
    if (name.empty()) continue;
    const size_t eq2 = l.find('=', eq + 1);
    const std::string value = l.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1);
    const bool asText = ipKeyIsText(name);
    IpWrite w{name, asText ? value : std::to_string(parseIpNumber(value)), asText, channel, false};
    if (name == kNmosOverrideKey) w.global = true;
    r.writes.push_back(std::move(w));
  }
  return r;
}

} // namespace ipcfg
