#include "kv_app_base/ipconfig/ipkeys.h"

#include <cctype>

namespace ipcfg {

namespace {
using K = IpKeyKind;
using C = IppCarry;

const std::vector<IpKeyInfo> kKeys = {
    // video and clock
    {"VideoType", K::Number, C::SavedLoaded, false},
    {"SignalFormat", K::Number, C::Neither, false},
    {"ReceiveSourceIp", K::Text, C::SavedLoaded, false},
    {"ReceiveDestinationIp", K::Text, C::SavedLoaded, false},
    {"ReceiveSourcePort", K::Number, C::SavedLoaded, false},
    {"ReceiveDestinationPort", K::Number, C::SavedLoaded, false},
    {"ReceiveInterface", K::Text, C::SavedOnly, false},
    {"ReceiveFlags", K::Number, C::SavedLoaded, false},
    {"TransmitIp", K::Text, C::SavedLoaded, false},
    {"TransmitDestinationIp", K::Text, C::SavedLoaded, false},
    {"TransmitSourcePort", K::Number, C::SavedLoaded, false},
    {"TransmitRemotePort", K::Number, C::SavedLoaded, false},
    {"TransmitInterface", K::Text, C::SavedOnly, false},
    {"TransmitFlags", K::Number, C::SavedLoaded, false},
    {"ClockType", K::Number, C::SavedLoaded, false},
    {"ClockSettings", K::Number, C::SavedLoaded, false},
    {"ClockDomain", K::Number, C::SavedLoaded, false},
    {"ClockGrandMaster", K::Text, C::SavedLoaded, false},
    {"SfpTopIPAddress", K::Text, C::SavedLoaded, false},
    {"SfpBottomIPAddress", K::Text, C::SavedLoaded, false},
    {"SfpSubnetMask", K::Text, C::SavedLoaded, false},
    {"SfpGateway", K::Text, C::SavedLoaded, false},
    // audio
    {"AudioFlowType", K::Number, C::Neither, false},
    {"ReceiveAudChannels", K::Number, C::SavedLoaded, false},
    {"ReceiveAudTotalChannels", K::Number, C::SavedLoaded, false},
    {"ReceiveAudPacketLength", K::Number, C::SavedLoaded, false},
    {"ReceiveAudInterface", K::Text, C::SavedOnly, false},
    {"ReceiveAudSourceIp", K::Text, C::SavedLoaded, true},
    {"ReceiveAudDestinationIp", K::Text, C::SavedLoaded, true},
    {"ReceiveAudSourcePort", K::Number, C::SavedLoaded, true},
    {"ReceiveAudDestinationPort", K::Number, C::SavedLoaded, true},
    {"ReceiveAudFlags", K::Number, C::SavedLoaded, true},
    {"TransmitAudChannels", K::Number, C::SavedLoaded, false},
    {"TransmitAudTotalChannels", K::Number, C::SavedLoaded, false},
    {"TransmitAudPacketLength", K::Number, C::SavedLoaded, false},
    {"TransmitAudInterface", K::Text, C::SavedOnly, false},
    {"TransmitAudIp", K::Text, C::SavedLoaded, true},
    {"TransmitAudDestinationIp", K::Text, C::SavedLoaded, true},
    {"TransmitAudSourcePort", K::Number, C::SavedLoaded, true},
    {"TransmitAudRemotePort", K::Number, C::SavedLoaded, true},
    {"TransmitAudFlags", K::Number, C::SavedLoaded, true},
    // ancillary
    {"ReceiveAncSourceIp", K::Text, C::SavedLoaded, false},
    {"ReceiveAncDestinationIp", K::Text, C::SavedLoaded, false},
    {"ReceiveAncSourcePort", K::Number, C::SavedLoaded, false},
    {"ReceiveAncDestinationPort", K::Number, C::SavedLoaded, false},
    {"ReceiveAncInterface", K::Text, C::SavedOnly, false},
    {"ReceiveAncFlags", K::Number, C::SavedLoaded, false},
    {"TransmitAncIp", K::Text, C::SavedLoaded, false},
    {"TransmitAncDestinationIp", K::Text, C::SavedLoaded, false},
    {"TransmitAncSourcePort", K::Number, C::SavedLoaded, false},
    {"TransmitAncRemotePort", K::Number, C::SavedLoaded, false},
    {"TransmitAncInterface", K::Text, C::SavedOnly, false},
    {"TransmitAncFlags", K::Number, C::SavedLoaded, false},
    // JPEG 2000 over ST 2022: loaded, never saved
    {"J2KTransmitUllMode", K::Number, C::LoadedOnly, false},
    {"J2KTransmitBitDepth", K::Number, C::LoadedOnly, false},
    {"J2KTransmitChromaSubSample", K::Number, C::LoadedOnly, false},
    {"J2KTransmitDataRate", K::Number, C::LoadedOnly, false},
    {"J2KTransmitStreamType", K::Number, C::LoadedOnly, false},
    {"J2KTransmitPmtPid", K::Number, C::LoadedOnly, false},
    {"J2KTransmitVideoPid", K::Number, C::LoadedOnly, false},
    {"J2KTransmitPcrPid", K::Number, C::LoadedOnly, false},
    {"J2KTransmitAudioPid", K::Number, C::LoadedOnly, false},
    {"J2KReceiveSelectMode", K::Number, C::LoadedOnly, false},
    {"J2kReceiveProgramNumber", K::Number, C::LoadedOnly, false},
    {"J2kReceiveProgramPid", K::Number, C::LoadedOnly, false},
    {"J2kReceiveAudioNumber", K::Number, C::LoadedOnly, false},
    // NMOS and file keys of channel 0
    {"nmosdomain", K::Text, C::Neither, false},
    {"nmosip", K::Text, C::Neither, false},
    {"nmosserverip", K::Text, C::Neither, false},
    {"nmosserverport", K::Text, C::Neither, false},
    {"lastConfigPath", K::Text, C::Neither, false},
    {"nmosoverride", K::Number, C::Neither, false},
};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
} // namespace

const std::vector<IpKeyInfo>& ipKeySet() { return kKeys; }

bool equalsNoCase(const std::string& a, const std::string& b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

const IpKeyInfo* findIpKey(const std::string& name)
{
  for (const IpKeyInfo& k : kKeys)
    if (equalsNoCase(name, k.name)) return &k;
  return nullptr;
}

bool ipKeyIsText(const std::string& name)
{
  if (const IpKeyInfo* k = findIpKey(name)) return k->kind == IpKeyKind::Text;
  // A per-flow key: its base name followed by digits.
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  if (end < name.size())
    if (const IpKeyInfo* k = findIpKey(name.substr(0, end)); k && k->perFlow) return k->kind == IpKeyKind::Text;
  return true;
}

std::string ipConfigRootPath(int channel) { return "XJQ\\Internal" + std::to_string(channel) + "\\IpConfig"; }

std::string flowKey(const char* base, int flow) { return std::string(base) + std::to_string(flow); }

uint32_t parseIpNumber(const std::string& text)
{
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return 0;
  uint32_t v = 0;
  for (size_t i = b; i < e; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return v;
}

bool isPlainKeyName(const std::string& name)
{
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool isDottedIpv4(const std::string& text)
{
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    unsigned v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 3) {
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    if (i == start || v > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

std::vector<std::string> splitLines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
    start = end + 1;
  }
  return lines;
}

} // namespace ipcfg
