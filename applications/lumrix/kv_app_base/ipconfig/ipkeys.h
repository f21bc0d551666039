// The key set of an IP video channel: every value of a channel branch of the
// configuration store with its kind, and what the IP settings file carries.
// Plain C++ (no Qt, no store) so the file and SDP readers built on it can be
// fuzzed on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ipcfg {

// Channel branch "XJQ\\Internal%1\\IpConfig" and the global NMOS override.
constexpr const char* kDevioBranch = "XJQ\\Advanced\\DevIO";
constexpr const char* kNmosOverrideKey = "nmosoverride";
constexpr int kAudioFlows = 8;
constexpr int kMaxTextBytes = 259;

// Use flags of one flow (bits of the `...Flags` keys).
enum IpUseFlag : uint32_t {
  kUseSourcePort = 1,
  kUseDestinationPort = 2,
  kUseSourceAddress = 4,
  kUseDestinationAddress = 8,
  kUseInterface = 16,
};

// Flow selectors of mode item 801, as the board layer reads them: the low
// three are its transmit flows, the high three its receive flows.
enum IpFlowSelector : uint32_t {
  kSelTransmitVideo = 0x1000,
  kSelTransmitAudio = 0x2000,
  kSelTransmitAnc = 0x4000,
  kSelReceiveVideo = 0x10000,
  kSelReceiveAudio = 0x20000,
  kSelReceiveAnc = 0x40000,
};

enum class IpEssence { Video, Audio, Anc };

enum class IpKeyKind { Text, Number };

// What the IP settings file does with a key.
enum class IppCarry { SavedLoaded, SavedOnly, LoadedOnly, Neither };

struct IpKeyInfo {
  const char* name; // spelled as the store keeps it
  IpKeyKind kind;
  IppCarry carry;
  bool perFlow; // audio key that takes the flow number 0..7 as suffix
};

// Every key of a channel branch (per-flow audio keys once, by base name).
const std::vector<IpKeyInfo>& ipKeySet();

// The entry whose name equals `name` without regard to ASCII case; null
// when the key set has none. Per-flow keys are found by base name only.
const IpKeyInfo* findIpKey(const std::string& name);

// True when the key (a per-flow key with its suffix included) holds text.
// Unknown keys are taken as text.
bool ipKeyIsText(const std::string& name);

// "XJQ\\Internal<channel>\\IpConfig".
std::string ipConfigRootPath(int channel);

// Base name followed by the flow number.
std::string flowKey(const char* base, int flow);

// Unsigned decimal conversion of a value text: surrounding blanks are
// allowed, anything else that is not a digit gives 0, and a larger number
// keeps its low 32 bits.
uint32_t parseIpNumber(const std::string& text);

// A key that is plain ASCII letters and digits, as every store key is.
bool isPlainKeyName(const std::string& name);

bool equalsNoCase(const std::string& a, const std::string& b);
bool startsWithNoCase(const std::string& text, const std::string& prefix);

// Dotted IPv4 address, four parts of 0..255, nothing else.
bool isDottedIpv4(const std::string& text);

// The text split into lines without their LF or CRLF ends.
std::vector<std::string> splitLines(const std::string& text);

// One store write a reader has decided on; readers collect them all before
// anything reaches the store, so a refused text leaves the store untouched.
struct IpWrite {
  std::string key;
  std::string value;
  bool asText = true;
  int channel = 0;      // ignored when global is set
  bool global = false;  // the NMOS override in kDevioBranch
};

// Reads one value of a channel branch as text (numbers in unsigned decimal,
// a missing value as "" or "0"). The store layer supplies the real one;
// tests and fuzzers pass a map.
using IpKeyReader = std::function<std::string(const std::string& key, bool asText, int channel)>;

} // namespace ipcfg
