// Board IP settings: the SMPTE ST 2110 flows of a board (addresses, ports,
// options) in its "IpConfig" branch of the configuration store, and mode
// item 801 that reads and changes them by flow kind.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "deviobase.h"
#include "deviomode.h"
#include "kvconfigkeys.h"

namespace {

const char* const kDevioKey = KVCFG_XJQ_ADVANCED_DEVIO;
constexpr uint32_t kMaxTotalChannels = 16;
constexpr int kAudioFlows = 8;

enum FieldKind { TEXT, NUMBER };

// One configuration value of one flow. The offset is cast to the type named by kind without a
// check, so the two have to agree; TXT and NUM supply them as a pair. LoadIpConfig walks the table
// in every mode, so a row added here is both read and written.
struct FlowKey {
  int flow;
  const char* name;
  FieldKind kind;
  size_t offset;
  const char* textDefault; // null: no default (the field is left as it is)
  uint32_t numberDefault;
  bool hasDefault;
  bool alwaysStore;        // flags: written even when 0
};

#define TXT(f) TEXT, offsetof(IpFlowConfig, f)
#define NUM(f) NUMBER, offsetof(IpFlowConfig, f)

constexpr FlowKey kFlowKeys[] = {
  {DEVIO_IP_RX_VIDEO, "ReceiveDestinationIp", TXT(destinationIp), kDevioIpReceiveGroup, 0, true, false},
  {DEVIO_IP_RX_VIDEO, "ReceiveDestinationPort", NUM(destinationPort), nullptr, kDevioIpVideoPort, true, false},
  {DEVIO_IP_RX_VIDEO, "ReceiveSourceIp", TXT(sourceIp), kDevioIpUnsetAddress, 0, true, false},
  {DEVIO_IP_RX_VIDEO, "ReceiveSourcePort", NUM(sourcePort), nullptr, kDevioIpVideoPort, true, false},
  {DEVIO_IP_RX_VIDEO, "ReceiveInterface", TXT(interfaceIp), "0.0.0.0", 0, true, false},
  {DEVIO_IP_RX_VIDEO, "ReceiveFlags", NUM(flags), nullptr, 10, true, true},
  {DEVIO_IP_TX_VIDEO, "TransmitDestinationIp", TXT(destinationIp), kDevioIpUnsetAddress, 0, true, false},
  {DEVIO_IP_TX_VIDEO, "TransmitRemotePort", NUM(destinationPort), nullptr, kDevioIpVideoPort, true, false},
  {DEVIO_IP_TX_VIDEO, "TransmitIp", TXT(sourceIp), kDevioIpUnsetAddress, 0, true, false},
  {DEVIO_IP_TX_VIDEO, "TransmitSourcePort", NUM(sourcePort), nullptr, kDevioIpVideoPort, true, false},
  {DEVIO_IP_TX_VIDEO, "TransmitInterface", TXT(interfaceIp), "0", 0, true, false},
  {DEVIO_IP_TX_VIDEO, "TransmitFlags", NUM(flags), nullptr, 10, true, true},
  {DEVIO_IP_RX_ANC, "ReceiveAncDestinationIp", TXT(destinationIp), "239.200.100.30", 0, true, false},
  {DEVIO_IP_RX_ANC, "ReceiveAncDestinationPort", NUM(destinationPort), nullptr, 5010, true, false},
  {DEVIO_IP_RX_ANC, "ReceiveAncSourceIp", TXT(sourceIp), "0", 0, true, false},
  {DEVIO_IP_RX_ANC, "ReceiveAncSourcePort", NUM(sourcePort), nullptr, 5010, true, false},
  {DEVIO_IP_RX_ANC, "ReceiveAncInterface", TXT(interfaceIp), "0.0.0.0", 0, true, false},
  {DEVIO_IP_RX_ANC, "ReceiveAncFlags", NUM(flags), nullptr, 10, true, true},
  {DEVIO_IP_TX_ANC, "TransmitAncDestinationIp", TXT(destinationIp), "0", 0, true, false},
  {DEVIO_IP_TX_ANC, "TransmitAncRemotePort", NUM(destinationPort), nullptr, 5010, true, false},
  {DEVIO_IP_TX_ANC, "TransmitAncIp", TXT(sourceIp), "0", 0, true, false},
  {DEVIO_IP_TX_ANC, "TransmitAncSourcePort", NUM(sourcePort), nullptr, 5010, true, false},
  {DEVIO_IP_TX_ANC, "TransmitAncInterface", TXT(interfaceIp), "0", 0, true, false},
  {DEVIO_IP_TX_ANC, "TransmitAncFlags", NUM(flags), nullptr, 10, true, true},
};

// Per-audio-flow keys ("<name><i>"), no defaults.
struct AudioKey {
  const char* name;
  FieldKind kind;
  size_t offset;
  bool alwaysStore;
};

// LoadIpConfig loops over exactly five rows of each audio list, so a row more or less means
// changing that loop too. The interface has no row because all eight flows share one key without a
// number.
constexpr AudioKey kRxAudioKeys[] = {
  {"ReceiveAudDestinationIp", TXT(destinationIp), false}, {"ReceiveAudDestinationPort", NUM(destinationPort), false},
  {"ReceiveAudSourceIp", TXT(sourceIp), false},           {"ReceiveAudSourcePort", NUM(sourcePort), false},
  {"ReceiveAudFlags", NUM(flags), true},
};
constexpr AudioKey kTxAudioKeys[] = {
  {"TransmitAudDestinationIp", TXT(destinationIp), false}, {"TransmitAudRemotePort", NUM(destinationPort), false},
  {"TransmitAudIp", TXT(sourceIp), false},                 {"TransmitAudSourcePort", NUM(sourcePort), false},
  {"TransmitAudFlags", NUM(flags), true},
};

#undef TXT
#undef NUM

// Passed as the capacity of every flow text, so no text member of IpFlowConfig may be smaller than
// this.
constexpr size_t kFlowText = 256;

char* textField(IpFlowConfig& f, size_t offset) { return reinterpret_cast<char*>(&f) + offset; }
uint32_t* numberField(IpFlowConfig& f, size_t offset) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&f) + offset); }

void setText(char* dst, size_t cap, const char* src)
{
  snprintf(dst, cap, "%s", src ? src : "");
}

// How a value is handled: LOAD reads it (a missing one takes its default,
// which is written), STORE writes it, FRESH (the first open of a board)
// reads what the user already set and writes the fresh configuration's
// value only where the key is missing, so no setting is lost.
enum Mode { LOAD, STORE, FRESH };

// An empty text is skipped, which means that clearing a field in memory leaves the stored value as
// it was.
void writeText(const char* key, const char* name, char* src)
{
  if (src[0]) kvCFGValueString(KV_CFG_SHARED, key, name, src, nullptr, 1);
}

// One text value into dst (cap bytes); def is the load default (null: none).
void textValue(const char* key, const char* name, char* dst, size_t cap, const char* def, Mode mode)
{
  if (mode == STORE) {
    writeText(key, name, dst);
    return;
  }
  uint32_t len = (uint32_t)cap;
  if (kvCFGValueString(KV_CFG_SHARED, key, name, dst, &len, 0) == 0) {
    dst[cap - 1] = 0;
    return;
  }
  if (mode == FRESH) {
    // The preset text that dst still holds is what the missing key gets; def plays no part in this
    // mode.
    writeText(key, name, dst);
  } else if (def) {
    setText(dst, cap, def);
    kvCFGValueString(KV_CFG_SHARED, key, name, dst, nullptr, 1);
  }
}

// Follows the same three modes as textValue. Without always, a 0 counts as not set and is not
// written: a port of 0 leaves the stored port alone, while flags of 0 are stored. A missing value
// without a default leaves v as it was.
void numberValue(const char* key, const char* name, uint32_t* v, bool hasDefault, uint32_t def, Mode mode, bool always)
{
  if (mode == STORE) {
    if (*v || always) kvCFGValueDword(KV_CFG_SHARED, key, name, v, 1);
    return;
  }
  uint32_t r = *v;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &r, 0) == 0) {
    *v = r;
    return;
  }
  if (mode == FRESH) {
    if (*v || always) kvCFGValueDword(KV_CFG_SHARED, key, name, v, 1);
  } else if (hasDefault) {
    *v = def;
    kvCFGValueDword(KV_CFG_SHARED, key, name, v, 1);
  }
}

uint32_t channelCount(uint32_t mask)
{
  uint32_t n = 0;
  // Each pass clears the lowest set bit: 0xB goes to 0xA, 0x8 and 0, which counts 3.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// First IPv4 address of this host, else "0.0.0.0".
void localAddress(char* out, size_t cap)
{
  setText(out, cap, "0.0.0.0");
  char host[256] = "";
  if (gethostname(host, sizeof(host) - 1) != 0) return;
  ErrOut("\nOfficial name: %s\n", host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return;
  int i = 0;
  for (addrinfo* a = res; a; a = a->ai_next, ++i) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof(text));
    ErrOut("\nIP Address #%d: %s\n", i, text);
    // Only the first address is kept; the loop goes on so that the others are logged as well.
    if (strcmp(out, "0.0.0.0") == 0) setText(out, cap, text);
  }
  freeaddrinfo(res);
}

void defaultFlow(IpFlowConfig& f, const char* src, uint32_t srcPort, const char* dst, uint32_t dstPort,
                 const char* iface, uint32_t flags)
{
  setText(f.sourceIp, sizeof(f.sourceIp), src);
  f.sourcePort = srcPort;
  setText(f.destinationIp, sizeof(f.destinationIp), dst);
  f.destinationPort = dstPort;
  setText(f.interfaceIp, sizeof(f.interfaceIp), iface);
  f.flags = flags;
}

void logFlow(const char* label, const IpFlowConfig& f, bool last)
{
  ErrOut("\n%s Name %s Source %s:%d Dest %s:%d interface %s Flags (0x%08X)%s", label, f.name[0] ? f.name : "S2110",
         f.sourceIp, (int)f.sourcePort, f.destinationIp, (int)f.destinationPort, f.interfaceIp, f.flags,
         last ? "" : " ");
}

} // namespace

// Loads or stores the IP settings of one channel, with one walk over the same keys for both
// directions. Loading turns into FRESH when the branch has no VideoType yet: the flows are then
// preset in memory and written for the missing keys. The presets must therefore be in place before
// the walk starts.
int32_t CDevio::LoadIpConfig(bool store, uint32_t index)
{
  std::string keyText = std::string(m_cfgKey) + "\\" KVCFG_IPCONFIG_BRANCH;
  // Index 0 and an index at or above m_ipConfigCount use the plain branch name. With a count of 2,
  // index 1 gets the name followed by 1.
  if (index != 0 && index < m_ipConfigCount) keyText += std::to_string(index);
  const char* key = keyText.c_str();
  m_ipConfigLoaded = 1;
  DevioIpConfig& c = m_ipConfig;

  Mode mode = store ? STORE : LOAD;
  if (!store) {
    uint32_t vt = m_ipVideoType;
    // The presence of this key marks a branch that has been set up. FRESH writes it further down,
    // so the next load takes the plain path.
    if (kvCFGValueDword(KV_CFG_SHARED, key, "VideoType", &vt, 0) == 0) {
      m_ipVideoType = vt;
    } else {
      uint32_t noIp = 0, noMatrox = 0;
      kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "DisableIPVideo", &noIp, 0);
      kvCFGValueDword(KV_CFG_SHARED, kDevioKey, "DisableMatrox", &noMatrox, 0);
      // Both disable values have to be set to keep the presets out. The mode then stays LOAD and
      // VideoType is not written, so a later load can still do the first setup.
      if (!(noIp && noMatrox)) {
        char local[64];
        localAddress(local, sizeof(local));
        uint32_t ch = channelCount(m_audioChannels);
        uint32_t total = ch > kMaxTotalChannels ? kMaxTotalChannels : ch;
        defaultFlow(c.flow[DEVIO_IP_TX_VIDEO], kDevioIpFirstSource, kDevioIpFirstTransmitPort, kDevioIpFirstTransmitGroup,
                    kDevioIpFirstTransmitPort, local, 10);
        defaultFlow(c.flow[DEVIO_IP_TX_AUDIO0], "1.0.0.0", 5001, "239.200.100.10", 5001, local, 10);
        defaultFlow(c.flow[DEVIO_IP_TX_ANC], "1.0.0.0", 5002, "239.200.100.10", 5002, local, 9);
        defaultFlow(c.flow[DEVIO_IP_RX_VIDEO], kDevioIpFirstReceiveGroup, kDevioIpFirstReceivePort, kDevioIpFirstReceiveGroup,
                    kDevioIpFirstReceivePort, local, 10);
        defaultFlow(c.flow[DEVIO_IP_RX_AUDIO0], "239.200.100.21", 50004, "239.200.100.21", 50004, local, 10);
        defaultFlow(c.flow[DEVIO_IP_RX_ANC], "239.200.100.22", 50006, "239.200.100.22", 50006, local, 10);
        // Presets go to audio flow 0 alone; the loop over the audio sets copies these three words
        // to the other seven.
        for (int f : {DEVIO_IP_TX_AUDIO0, DEVIO_IP_RX_AUDIO0}) {
          c.flow[f].packetLength = 125;
          c.flow[f].channels = ch;
          c.flow[f].totalChannels = total;
        }
        mode = FRESH;
      }
    }
  }
  if (mode != LOAD) {
    uint32_t vt = m_ipVideoType;
    kvCFGValueDword(KV_CFG_SHARED, key, "VideoType", &vt, 1);
  }

  if (mode != STORE) {
    uint32_t o = (uint32_t)m_nmosOverride;
    // This value lives under the common device key, not the board's branch. It is read as LOAD
    // even on a first open, so a missing one becomes 0, and storing a board leaves it out.
    numberValue(kDevioKey, "nmosoverride", &o, true, 0, LOAD, false);
    m_nmosOverride = (int32_t)o;
  }

  // A PTP grandmaster identity is 23 characters: read it into the whole
  // member, not a short buffer.
  textValue(key, "ClockGrandMaster", m_clockGrandMaster, sizeof(m_clockGrandMaster), mode == STORE ? nullptr : "",
            mode);
  uint32_t domain = (uint32_t)m_clockDomain;
  // Stored even when 0. The default 127 applies when a plain load misses the key; a first open
  // writes the member's present value for a missing key.
  numberValue(key, "ClockDomain", &domain, true, 127, mode, true);
  m_clockDomain = (int32_t)domain;

  textValue(key, "SfpTopIPAddress", c.sfpTopIp, sizeof(c.sfpTopIp), "", mode);
  textValue(key, "SfpBottomIPAddress", c.sfpBottomIp, sizeof(c.sfpBottomIp), "", mode);
  textValue(key, "SfpSubnetMask", c.sfpSubnetMask, sizeof(c.sfpSubnetMask), "", mode);
  textValue(key, "SfpGateway", c.sfpGateway, sizeof(c.sfpGateway), "", mode);

  uint32_t low = m_openFlags & DEVIO_OPEN_BOARD_MASK;
  // Low values 0 to 64 name the board; 65 and up, or the no-number flag, give 0. So 3 gives 3 and
  // 65 gives 0.
  uint32_t boardNumber = ((m_openFlags & DEVIO_OPEN_NO_BOARD_NUMBER) || low >= 65) ? 0 : low;
  for (int f : {DEVIO_IP_TX_VIDEO, DEVIO_IP_TX_AUDIO0, DEVIO_IP_TX_ANC, DEVIO_IP_RX_VIDEO, DEVIO_IP_RX_AUDIO0,
                DEVIO_IP_RX_ANC})
    c.flow[f].channel = boardNumber;

  uint32_t clockType = c.flow[DEVIO_IP_RX_VIDEO].clockType;
  numberValue(key, "ClockType", &clockType, true, 0, mode, true);
  c.flow[DEVIO_IP_RX_VIDEO].clockType = clockType;
  if (mode != STORE) {
    // Every flow of the board follows the one clock type.
    for (int f : {DEVIO_IP_TX_VIDEO, DEVIO_IP_TX_AUDIO0, DEVIO_IP_TX_ANC, DEVIO_IP_RX_AUDIO0})
      c.flow[f].clockType = clockType;
  }

  // The defaults in the table count for a plain load only. A missing ReceiveAncDestinationPort
  // becomes 5010 there, but on a first open it gets the preset 50006 from above.
  for (const FlowKey& k : kFlowKeys) {
    IpFlowConfig& f = c.flow[k.flow];
    if (k.kind == TEXT) textValue(key, k.name, textField(f, k.offset), kFlowText, k.textDefault, mode);
    else numberValue(key, k.name, numberField(f, k.offset), k.hasDefault, k.numberDefault, mode, k.alwaysStore);
  }

  // Audio flows: the shared words of flow 0 are copied to the other seven.
  struct AudioSet {
    int first;
    const char* packet;
    const char* channels;
    const char* total;
    const char* iface;
    const AudioKey* keys;
  } const sets[] = {
    {DEVIO_IP_RX_AUDIO0, "ReceiveAudPacketLength", "ReceiveAudChannels", "ReceiveAudTotalChannels",
     "ReceiveAudInterface", kRxAudioKeys},
    {DEVIO_IP_TX_AUDIO0, "TransmitAudPacketLength", "TransmitAudChannels", "TransmitAudTotalChannels",
     "TransmitAudInterface", kTxAudioKeys},
  };
  for (const AudioSet& s : sets) {
    IpFlowConfig& f0 = c.flow[s.first];
    // No defaults here: a missing key leaves the value in memory. The two counts are stored even
    // when 0, the packet length is not.
    numberValue(key, s.packet, &f0.packetLength, false, 0, mode, false);
    numberValue(key, s.channels, &f0.channels, false, 0, mode, true);
    numberValue(key, s.total, &f0.totalChannels, false, 0, mode, true);
    // Limited after the exchange with the store: a stored 24 is used as 16 and stays 24 in the
    // store until the next write.
    if (f0.totalChannels > kMaxTotalChannels) f0.totalChannels = kMaxTotalChannels;
    if (f0.channels > kMaxTotalChannels) f0.channels = kMaxTotalChannels;
    for (int i = 0; i < kAudioFlows; ++i) {
      IpFlowConfig& f = c.flow[s.first + i];
      if (i) {
        f.packetLength = f0.packetLength;
        f.channels = f0.channels;
        f.totalChannels = f0.totalChannels;
      }
      // One key serves all eight flows. Flow 0 goes first in the current mode; the others only
      // load, with no default, and so pick up what flow 0 has read or written without writing
      // themselves.
      textValue(key, s.iface, f.interfaceIp, kFlowText, nullptr, i == 0 ? mode : LOAD);
      char name[64];
      for (int k = 0; k < 5; ++k) {
        const AudioKey& a = s.keys[k];
        snprintf(name, sizeof(name), "%s%d", a.name, i);
        if (a.kind == TEXT) textValue(key, name, textField(f, a.offset), kFlowText, nullptr, mode);
        else numberValue(key, name, numberField(f, a.offset), false, 0, mode, a.alwaysStore);
      }
    }
  }

  if (m_ipVideoType) {
    char path[KV_MAX_PATH] = "";
    kvCFGPath(KV_CFG_SHARED, path, sizeof(path));
    ErrOut("\nSMPTE 2110 IP Config for Channel %d <%s>", (int)index, path);
    logFlow("Transmit Video", c.flow[DEVIO_IP_TX_VIDEO], false);
    logFlow("Transmit Audio", c.flow[DEVIO_IP_TX_AUDIO0], false);
    logFlow("Transmit Anc", c.flow[DEVIO_IP_TX_ANC], false);
    logFlow("Receive Video", c.flow[DEVIO_IP_RX_VIDEO], false);
    logFlow("Receive Audio", c.flow[DEVIO_IP_RX_AUDIO0], false);
    logFlow("Receive Anc", c.flow[DEVIO_IP_RX_ANC], true);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Item 801: IP video settings of one flow kind. The texts in the data are
// source address, destination address and interface; the numbers source
// port (+68), destination port (+72) and flags (+52). For the audio kinds
// +44 selects the flow (0 to 7), answers its packet length, and +56 carries
// its channel count (high 16 bits) and destination port (low 16 bits).

namespace {

// Ties a kind code of item 801 to its flow. For an audio kind the flow is the first of eight, to
// which the command's flow number is added.
struct FlowKind {
  uint32_t kind;
  int flow;
  bool audio;
};

constexpr FlowKind kFlowKinds[] = {
  {4096, DEVIO_IP_TX_VIDEO, false},   {8192, DEVIO_IP_TX_AUDIO0, true}, {0x4000, DEVIO_IP_TX_ANC, false},
  {0x10000, DEVIO_IP_RX_VIDEO, false}, {0x20000, DEVIO_IP_RX_AUDIO0, true}, {0x40000, DEVIO_IP_RX_ANC, false},
};

// The kind must match exactly; several kinds combined in one value find nothing, and the item
// answers -1.
const FlowKind* flowKindOf(uint32_t kind)
{
  for (const FlowKind& k : kFlowKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

} // namespace

int32_t DevioIpVideoItem(CDevio* b, MEDIACMD* cmd, bool get)
{
  const FlowKind* k = flowKindOf((uint32_t)cmd->value);
  if (!k) return -1;
  int flow = k->flow;
  // Flag 0x10 says that speed carries a flow number. Kind 8192 with speed 3 reaches transmit audio
  // flow 3; without the flag it is flow 0.
  if (k->audio && (cmd->flags & 0x10)) {
    if (cmd->speed < 0 || cmd->speed >= kAudioFlows) return -1;
    flow += cmd->speed;
  }
  const uint32_t index = cmd->channel > 0 ? (uint32_t)cmd->channel : 0;
  IpFlowConfig& f = b->m_ipConfig.flow[flow];
  if (get) {
    // Flag 1 keeps the store out of it both ways: a get answers from memory, and a set changes
    // memory alone.
    if (!(cmd->flags & 1)) b->LoadIpConfig(false, index);
    // Channels go high and the port low: 8 channels on port 5001 give 0x00081389.
    cmd->dataMask = (f.channels << 16) | (f.destinationPort & 0xFFFF);
    const char* texts[3] = {f.sourceIp, f.destinationIp, f.interfaceIp};
    uint32_t cap = DevioModeDataCapacity(cmd), at = 0;
    for (const char* t : texts) {
      const char* s = t[0] ? t : "1.0.0.0";
      size_t n = strnlen(s, kFlowText - 1);
      // A text goes in whole with its terminator or not at all, and the first that does not fit
      // ends the list.
      if (at + n + 1 > cap) break;
      memcpy(cmd->data + at, s, n);
      cmd->data[at + n] = 0;
      at += (uint32_t)n + 1;
    }
    cmd->start = (int32_t)f.sourcePort;
    cmd->end = (int32_t)f.destinationPort;
    cmd->audioMask = f.flags;
    if (k->audio) {
      // The packet length replaces the flow number that came in speed. To send the block back as a
      // set, the caller first puts the flow number there again: a length of 125 would be refused
      // as a flow.
      cmd->speed = (int32_t)f.packetLength;
      cmd->flags |= 0x2570;
    } else {
      cmd->flags |= 0x2560;
    }
    return cmd->value;
  }
  if (cmd->flags & 0x2000) {
    // Three texts one after another, each bounded by the field and by the
    // block's data area.
    uint32_t cap = DevioModeDataCapacity(cmd), at = 0;
    char* fields[3] = {f.sourceIp, f.destinationIp, f.interfaceIp};
    for (char* dst : fields) {
      if (at >= cap) break;
      // A text without a terminator inside the data area ends the loop, so its field and those
      // after it keep their values.
      const void* nul = memchr(cmd->data + at, 0, cap - at);
      if (!nul) break;
      size_t n = (size_t)((const uint8_t*)nul - (cmd->data + at));
      // Cut to 255 characters, while at steps over the full text: of 300 characters 255 are kept
      // and the next text starts 301 bytes on.
      size_t c = n < kFlowText - 1 ? n : kFlowText - 1;
      memcpy(dst, cmd->data + at, c);
      dst[c] = 0;
      at += (uint32_t)n + 1;
    }
  }
  if (cmd->flags & 0x100) f.sourcePort = (uint32_t)cmd->start;
  if (cmd->flags & 0x400) f.destinationPort = (uint32_t)cmd->end;
  if (cmd->flags & 0x20) f.flags = cmd->audioMask;
  // For audio this comes last and overrides a port taken from end. All ones mean that nothing was
  // given; 0x00201389 sets port 5001 and 32 channels, cut to 16.
  if (k->audio && (cmd->flags & 0x20) && cmd->dataMask != 0xFFFFFFFFu) {
    f.destinationPort = cmd->dataMask & 0xFFFF;
    uint32_t count = cmd->dataMask >> 16;
    f.channels = count > kMaxTotalChannels ? kMaxTotalChannels : count;
  }
  // Called after the fields are changed, since it writes the whole configuration branch from
  // memory and not just this flow.
  if (!(cmd->flags & 1)) b->LoadIpConfig(true, index);
  return cmd->value;
}
