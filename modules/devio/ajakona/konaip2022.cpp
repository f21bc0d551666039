// AJA IP boards: the board-wide network side (SFP ports, IGMP, PTP domain
// and grandmaster) set up at open, and the ST 2022-6/-7 and JPEG 2000
// transmit and receive channels configured when playout or recording
// starts. All of it only with "nmosoverride" on; otherwise the board's
// network belongs to whatever else manages it. Each operation opens a card
// object of its own for the device, so it shares no kit state with the
// channel's circulation.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "ajakona.h"
#include "konaboard.h"
#include "konaip.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "ntv2ipconfig.h"

// ---- Shared helpers --------------------------------------------------------

bool KonaIsIpNetDevice(uint32_t id)
{
  // Two of these ids, DEVICE_ID_KONAIP_2110_RGB12 and DEVICE_ID_KONAIP_25G, pass here but match
  // neither group test below. ConfigureIpNetwork therefore reads the settings for them and then
  // skips both of its network branches.
  return KonaIsIn(id, {DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K,
                       DEVICE_ID_KONAIP_2TX_1SFP_J2K, DEVICE_ID_KONAIP_1RX_1TX_2110, DEVICE_ID_KONAIP_2110,
                       DEVICE_ID_KONAIP_2110_RGB12, DEVICE_ID_KONAIP_25G});
}

// The range test works because the four ids follow one another (0x10646700 to 0x10646703). The two
// J2K devices lie inside it, so they count as ST 2022 devices too.
bool KonaIs2022Device(uint32_t id) { return id >= DEVICE_ID_KONAIP_2022 && id <= DEVICE_ID_KONAIP_2TX_1SFP_J2K; }
bool KonaIs2110Device(uint32_t id) { return id == DEVICE_ID_KONAIP_1RX_1TX_2110 || id == DEVICE_ID_KONAIP_2110; }
bool KonaIsJ2kDevice(uint32_t id)
{
  return id == DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K || id == DEVICE_ID_KONAIP_2TX_1SFP_J2K;
}

bool KonaIpOpenOwn(CNTV2Card& card, uint32_t deviceIndex, const char* what, const char* notDone)
{
  // On success the card stays open and closing it is the caller's job, which is why the callers
  // close it on their early returns as well.
  if (card.Open(UWord(deviceIndex))) return true;
  ErrOut("%s: device %u does not open, %s\n", what, unsigned(deviceIndex), notDone);
  return false;
}

// The argument is signed so that a negative number falls back to 0 instead of passing as a large
// channel: 2 gives 2, while 4 and -1 both give 0.
NTV2Channel KonaIpChannel(int32_t channel) { return channel >= 1 && channel <= 3 ? NTV2Channel(channel) : 0; }

bool KonaWaitIpReady(CNTV2Card& card, const char* what)
{
  const uint32_t id = card.GetDeviceID();
  // True here means "nothing to wait for", not "this is an IP device". A caller about to write IP
  // settings has to test KonaIsIpNetDevice itself, as ConfigureJ2kTransmit does before calling
  // this.
  if (!KonaIsIpNetDevice(id)) return true;
  // The probe comes before the time check, so a ready device costs no sleep and the last probe
  // still happens at 5000 ms. That makes up to 101 probes with 100 sleeps between them. Only the
  // sleeps are counted, so the real wait is a little longer.
  for (uint32_t waited = 0;; waited += kKonaIpPollMs) {
    ULWord a = 0, b = 0;
    // The 25G device reports readiness in one register, where any nonzero value will do. The
    // others need two registers to agree, and the second is read only once the first holds 1. A
    // failed read counts as not ready, so it is simply tried again.
    const bool ready = id == DEVICE_ID_KONAIP_25G
                           ? card.ReadRegister(83, a) && a != 0
                           : card.ReadRegister(0x40005, a) && a == 1 && card.ReadRegister(0x40004, b) && b > 1;
    if (ready) return true;
    if (waited >= kKonaIpReadyWaitMs) {
      ErrOut("%s: IP device %u not ready after %u ms, not configured\n", what, unsigned(card.GetIndexNumber()),
             unsigned(kKonaIpReadyWaitMs));
      return false;
    }
    NTV2IpSleep(kKonaIpPollMs);
  }
}

std::string KonaIpStreamKey(const CKonaBoard& b)
{
  // The branch hangs below the owner's settings key. A board without an owner falls back to the
  // branch of entry 0, so the result is a usable key either way.
  return std::string(b.m_owner ? b.m_owner->m_cfgKey : "XJQ\\Internal0") + "\\" KVCFG_IPCONFIG_BRANCH;
}

std::string KonaIpSfpKey(const CKonaBoard& b)
{
  const uint32_t flags = b.m_owner ? b.m_owner->m_openFlags : 0;
  // The entry number is the low byte of the owner's open flags, taken only when it is below 0x41
  // and bit 0x1000 is clear. In the other cases, and without an owner, the SFP settings come from
  // entry 0.
  uint32_t n = (flags & 0xFFu) < 0x41u && !(flags & 0x1000u) ? (flags & 0xFFu) : 0;
  // Entries of one card share its SFP ports, so the number is rounded down to the card's first
  // entry: to a multiple of four for these devices, to an even number for the two-transmitter J2K
  // device. Entry 6 becomes 4 on the former, and entry 3 becomes 2 on the latter.
  if (KonaIsIn(b.m_deviceId, {DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2110}))
    n &= ~3u;
  else if (b.m_deviceId == DEVICE_ID_KONAIP_2TX_1SFP_J2K)
    n &= ~1u;
  return "XJQ\\Internal" + std::to_string(n) + "\\" KVCFG_IPCONFIG_BRANCH;
}

bool KonaIpText(const std::string& key, const char* name, std::string& out)
{
  char buf[KV_CFG_DEFAULT_TEXT_CAPACITY] = "";
  uint32_t len = sizeof buf;
  // The last argument selects the direction, 0 to read and 1 to write as in writeText. Reading
  // into a local buffer first is what keeps the caller's text untouched when the value is missing.
  if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), name, buf, &len, 0) != 0) return false;
  out = buf;
  return true;
}

bool KonaIpNumber(const std::string& key, const char* name, uint32_t& out)
{
  // The read goes through a copy that starts with the caller's value. Callers rely on this to
  // preset a default and let an existing key replace it, as the J2K encoder set-up does.
  uint32_t v = out;
  if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), name, &v, 0) != 0) return false;
  out = v;
  return true;
}

bool KonaIpAddressOk(const std::string& text, bool allowEmpty)
{
  // Whether empty text is valid depends on the use: a transmit destination must be given, while a
  // receive address may be left out and then takes no part in matching.
  if (text.empty()) return allowEmpty;
  in_addr a;
  // inet_pton returns 1 only for a complete dotted address. Host names and shortened forms such as
  // "10.1" give 0 and are refused.
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Port 0 passes. On the receive side it means that the port is not matched on, and a missing port
// key also leaves 0 behind.
bool KonaIpPortOk(uint32_t port) { return port <= 65535; }

std::string KonaIpGiven(const std::string& text)
{
  return text == kDevioIpUnsetAddress || text == kDevioIpAnyAddress ? std::string() : text;
}

namespace {

void writeText(const std::string& key, const char* name, const std::string& value)
{
  // The settings call takes the same writable buffer for reading and writing, so the constant text
  // is copied and terminated here instead of being passed directly.
  std::vector<char> buf(value.begin(), value.end());
  buf.push_back('\0');
  kvCFGValueString(KV_CFG_SHARED, key.c_str(), name, buf.data(), nullptr, 1);
}

void writeNumber(const std::string& key, const char* name, uint32_t value)
{
  kvCFGValueDword(KV_CFG_SHARED, key.c_str(), name, &value, 1);
}

// "ClockGrandMaster": hexadecimal digit pairs with '-' or '.' between them,
// into at most 8 bytes; any other character ends the text, and a last
// digit without its partner counts as the pair's high digit.
void parseGrandmaster(const char* text, uint8_t out[8])
{
  // Clearing first means that a short text leaves its remaining bytes at zero.
  memset(out, 0, 8);
  int n = 0, half = 0;
  for (const char* p = text; *p && n < 8; ++p) {
    // A separator does not reset the half-read pair, so digits pair up across it: "1-2" yields the
    // single byte 0x12, not 0x01 and 0x02.
    if (*p == '-' || *p == '.') continue;
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else break;
    if (half == 0) {
      // The high digit is stored at once and the index stays put until the low digit arrives.
      // "1A2" therefore ends as 0x1A, 0x20.
      out[n] = uint8_t(v << 4);
      half = 1;
    } else {
      out[n++] |= uint8_t(v);
      half = 0;
    }
  }
}

const char* openText(const CNTV2Card& c) { return c.IsOpen() ? "open" : "not opened"; }

// The board base keeps its ST 2110 video source under the same name and
// stores it at open: its placeholders (the unset and the any address, and
// a first open's source) mean no ST 2022 destination was set, as a missing
// key does.
bool transmitIpUnset(const std::string& key)
{
  std::string text;
  if (!KonaIpText(key, "TransmitIp", text)) return true;
  return text == kDevioIpUnsetAddress || text == kDevioIpAnyAddress || text == kDevioIpFirstSource;
}

// The stream keys share their names with the board base's ST 2110 flows
// (and the J2K keys are the user's own): the channel's defaults go only
// where no one chose a value, that is where a key is missing or still holds
// what the base writes for a missing key (its load default or its first-open
// value). A user's ST 2110 receive group or ports survive an open whose
// "TransmitIp" is unset.
bool baseText(const std::string& key, const char* name, std::initializer_list<const char*> baseValues)
{
  std::string text;
  // A missing key counts as the base's own value, so with an empty list the answer is true only
  // for a missing key.
  if (!KonaIpText(key, name, text)) return true;
  for (const char* v : baseValues)
    if (text == v) return true;
  return false;
}

bool baseNumber(const std::string& key, const char* name, std::initializer_list<uint32_t> baseValues)
{
  uint32_t v = 0;
  if (!KonaIpNumber(key, name, v)) return true;
  // With an empty list the search finds nothing and the stored value is kept. The J2K numbers
  // below use this to fill in missing keys only.
  return std::find(baseValues.begin(), baseValues.end(), v) != baseValues.end();
}

// The stream keys and their values when "TransmitIp" is unset.
void writeStreamDefaults(const std::string& key, NTV2Channel ch)
{
  const std::string group = "239.100.20.2" + std::to_string(ch);
  const uint32_t port = 5004 + ch;
  // The J2K defaults come from freshly constructed encoder and decoder records, so the stored
  // settings start out equal to what those records hold by themselves.
  const j2kEncoderConfig enc;
  const j2kDecoderConfig dec;
  auto text = [&](const char* name, const std::string& value, std::initializer_list<const char*> base) {
    if (baseText(key, name, base)) writeText(key, name, value);
  };
  auto number = [&](const char* name, uint32_t value, std::initializer_list<uint32_t> base) {
    if (baseNumber(key, name, base)) writeNumber(key, name, value);
  };
  // This key is written without a check of its old value, because the caller has already found it
  // missing or holding a placeholder. The keys that follow are each tested on their own.
  writeText(key, "TransmitIp", group);
  number("TransmitRemotePort", port, {kDevioIpVideoPort, kDevioIpFirstTransmitPort});
  number("TransmitSourcePort", port, {kDevioIpVideoPort, kDevioIpFirstTransmitPort});
  // An empty source address is a real choice here: ConfigureJ2kReceive accepts it and leaves the
  // source address out of its matching.
  text("ReceiveSourceIp", "", {kDevioIpUnsetAddress, kDevioIpFirstReceiveGroup});
  text("ReceiveDestinationIp", group, {kDevioIpReceiveGroup, kDevioIpFirstReceiveGroup});
  number("ReceiveSourcePort", port, {kDevioIpVideoPort, kDevioIpFirstReceivePort});
  number("ReceiveDestinationPort", port, {kDevioIpVideoPort, kDevioIpFirstReceivePort});
  number("J2KTransmitUllMode", enc.ullMode, {});
  number("J2KTransmitBitDepth", enc.bitDepth, {});
  number("J2KTransmitChromaSubSample", enc.chromaSubsamp, {});
  number("J2KTransmitDataRate", enc.mbps, {});
  number("J2KTransmitStreamType", enc.streamType, {});
  number("J2KTransmitPmtPid", enc.pmtPid, {});
  number("J2KTransmitVideoPid", enc.videoPid, {});
  number("J2KTransmitPcrPid", enc.pcrPid, {});
  number("J2KTransmitAudioPid", enc.audio1Pid, {});
  number("J2KReceiveSelectMode", dec.selectionMode, {});
  number("J2kReceiveProgramNumber", dec.programNumber, {});
  number("J2kReceiveProgramPid", dec.programPID, {});
  number("J2kReceiveAudioNumber", dec.audioNumber, {});
  // The settings are saved once, after the whole group has been written.
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

const char* const kPtpStates[] = {"no ptp", "ptp error", "ptp not locked", "ptp locking", "ptp locked"};

// The ST 2110 group's network side after the SFPs: IGMP, PTP domain and
// grandmaster, and the PTP state logged.
void setup2110Clock(CNTV2Card& card, CNTV2Config2110& cfg, uint32_t deviceIndex, CAjaKona& o)
{
  // The version is raised only when the register reads exactly 2. A failed read or another value
  // leaves it alone, whereas the ST 2022 branch sets version 3 on each set-up.
  ULWord igmp = 0;
  if (card.ReadRegister(262153, igmp) && igmp == 2 && !cfg.SetIGMPVersion(3))
    ErrOut("SetIGMPVersion: device %d (%s) %s\n", int(deviceIndex), openText(card), cfg.getLastError().c_str());
  ULWord domain = 0;
  // Only the low eight bits of the setting are used, so 300 would become 44. The register is
  // written only after a successful read that shows a different domain.
  const ULWord want = o.m_ptpDomain & 0xFFu;
  if (card.ReadRegister(270340, domain) && domain != want) card.WriteRegister(270340, want);
  if (o.m_ptpGrandmaster[0]) {
    uint8_t id[8];
    parseGrandmaster(o.m_ptpGrandmaster, id);
    // The id is packed with its first byte on top: 00-1A-2B-3C-4D-5E-6F-70 gives 0x001A2B3C for
    // the first register and 0x4D5E6F70 for the second.
    const ULWord hi = ULWord(id[0]) << 24 | ULWord(id[1]) << 16 | ULWord(id[2]) << 8 | id[3];
    const ULWord lo = ULWord(id[4]) << 24 | ULWord(id[5]) << 16 | ULWord(id[6]) << 8 | id[7];
    ULWord r1 = 0, r2 = 0;
    card.ReadRegister(270341, r1);
    card.ReadRegister(270342, r2);
    // The two registers hold one id, so a difference in either rewrites both. An id that already
    // matches is not written again.
    if (r1 != hi || r2 != lo) {
      card.WriteRegister(270341, hi);
      card.WriteRegister(270342, lo);
    }
  }
  CNTV2Card::PTPStatus st{};
  ULWord used = 0;
  if (!cfg.GetPTPStatus(st, used)) return;
  const uint8_t* g = st.grandmasterId;
  // Each byte is printed as two separate hexadecimal digits, so 0x0A appears as "0A". A state
  // beyond the five known names prints as empty text instead of reading past the table.
  ErrOut("PTP lock %01X%01X%01X%01X%01X%01X%01X%01X %01X%01X%01X%01X%01X%01X%01X%01X %d %s\n", g[0] >> 4, g[0] & 15,
         g[1] >> 4, g[1] & 15, g[2] >> 4, g[2] & 15, g[3] >> 4, g[3] & 15, g[4] >> 4, g[4] & 15, g[5] >> 4,
         g[5] & 15, g[6] >> 4, g[6] & 15, g[7] >> 4, g[7] & 15, int(used), st.state < 5 ? kPtpStates[st.state] : "");
}

} // namespace

// ---- The network side ------------------------------------------------------

int32_t CKonaBoard::ConfigureIpNetwork(uint32_t deviceIndex, uint32_t channel)
{
  // The call is recorded before any test, so the record also shows calls that went on to do
  // nothing. The return value is 0 on every path and tells the caller nothing about success.
  m_hooks.push_back("ConfigureIpNetwork " + std::to_string(deviceIndex) + " " + std::to_string(channel));
  if (!m_owner || !m_owner->m_nmosOverride) return 0;
  CAjaKona& o = *m_owner;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, deviceIndex, "ConfigureIpNetwork", "network not set up")) return 0;
  const uint32_t id = card.GetDeviceID();
  if (!KonaIsIpNetDevice(id)) {
    card.Close();
    return 0;
  }
  const NTV2Channel ch = KonaIpChannel(int32_t(channel));
  const std::string streamKey = KonaIpStreamKey(*this), sfpKey = KonaIpSfpKey(*this);
  std::string top, bottom, mask, gateway;
  // The top address key decides whether the group is read at all. Without it the other three stay
  // empty and the SFPs are left as they are, even if a bottom address is stored.
  if (KonaIpText(sfpKey, "SfpTopIPAddress", top)) {
    KonaIpText(sfpKey, "SfpBottomIPAddress", bottom);
    KonaIpText(sfpKey, "SfpSubnetMask", mask);
    KonaIpText(sfpKey, "SfpGateway", gateway);
  }
  if (transmitIpUnset(streamKey)) {
    writeStreamDefaults(streamKey, ch);
    // The ST 2110 set-up works from the owner's loaded m_ipConfig and not from the keys, so the
    // owner has to reload after the defaults have been written.
    o.ReloadIpConfig();
  }
  std::string gm;
  // Clearing first makes a removed key take effect, since setup2110Clock skips the grandmaster
  // when this text is empty. The domain has no such reset: a missing key leaves the owner's
  // present value in force.
  o.m_ptpGrandmaster[0] = '\0';
  if (KonaIpText(sfpKey, "ClockGrandMaster", gm))
    snprintf(o.m_ptpGrandmaster, sizeof o.m_ptpGrandmaster, "%s", gm.c_str());
  KonaIpNumber(sfpKey, "ClockDomain", o.m_ptpDomain);

  // An SFP address that is no IPv4 address is not handed to the card.
  const bool netOk = KonaIpAddressOk(top, true) && KonaIpAddressOk(bottom, true) && KonaIpAddressOk(mask, true) &&
                     KonaIpAddressOk(gateway, true);
  // The mask and gateway are shared by both SFPs, so one malformed address among the four holds
  // back the settings of both ports.
  const bool anySfp = !top.empty() || !bottom.empty();
  if (anySfp && !netOk)
    ErrOut("SetNetworkConfiguration: device %d: SFP settings \"%s\" \"%s\" \"%s\" \"%s\" are not IPv4 addresses, "
           "not applied\n",
           int(deviceIndex), top.c_str(), bottom.c_str(), mask.c_str(), gateway.c_str());
  if (KonaIs2022Device(id)) {
    CNTV2Config2022 cfg(card);
    if (anySfp && netOk) {
      cfg.SetNetworkConfiguration(SFP_1, top, mask, gateway);
      cfg.SetNetworkConfiguration(SFP_2, bottom, mask, gateway);
    }
    card.WriteRegister(262174, 0);
    card.WriteRegister(262175, 0);
    cfg.SetIGMPVersion(3);
    // Both directions start switched off. These calls also clear the "configured" flags, so the
    // next start of playout or recording sets its channel up anew. Each opens a card object of its
    // own while this one is still open.
    Set2022RxEnable(m_boardNumber, ch);
    Set2022TxEnable(m_boardNumber, ch);
  } else if (KonaIs2110Device(id)) {
    CNTV2Config2110 cfg(card);
    if (anySfp && netOk) {
      if (!cfg.SetNetworkConfiguration(SFP_1, top, mask, gateway))
        ErrOut("SetNetworkConfiguration: device %d (%s) Top FAILED: %s\n", int(deviceIndex), openText(card),
               cfg.getLastError().c_str());
      if (!cfg.SetNetworkConfiguration(SFP_2, bottom, mask, gateway))
        ErrOut("SetNetworkConfiguration: device %d (%s) Bottom FAILED: %s\n", int(deviceIndex), openText(card),
               cfg.getLastError().c_str());
    }
    card.WriteRegister(262174, 0);
    card.WriteRegister(262175, 0);
    setup2110Clock(card, cfg, deviceIndex, o);
  }
  card.Close();
  return 0;
}

void CKonaBoard::WaitIpDeviceReady(uint32_t boardNumber, uint32_t slot)
{
  (void)boardNumber;   // the device and channel are the board's own
  (void)slot;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "WaitIpDeviceReady", "not waited for")) return;
  // The device test has to come first, because KonaWaitIpReady also returns true for a device
  // without an IP processor, and the ST 2022 queries below are meant for IP devices only.
  if (KonaIsIpNetDevice(card.GetDeviceID()) && KonaWaitIpReady(card, "WaitIpDeviceReady")) {
    const NTV2Channel ch = KonaIpChannel(int32_t(m_channel));
    CNTV2Config2022 cfg(card);
    std::string ip, mask, gw;
    tx_2022_channel tx;
    j2kEncoderConfig enc;
    cfg.GetNetworkConfiguration(SFP_1, ip, mask, gw);
    cfg.GetTxChannelConfiguration(ch, tx);
    cfg.GetJ2KEncoderConfiguration(ch, enc);
  }
  card.Close();
}

// ---- ST 2022 channels ------------------------------------------------------

void CKonaBoard::Set2022TxEnable(uint32_t n, uint32_t c)
{
  m_hooks.push_back("Set2022TxEnable " + std::to_string(n) + " " + std::to_string(c));
  if (!m_owner || !m_owner->m_nmosOverride) return;
  // The flag is cleared before the device is opened, so the next ConfigureJ2kTransmit does its
  // work again even if switching off fails here.
  m_2022TxConfigured = 0;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "Set2022TxEnable", "transmitter not switched off")) return;
  if (KonaIsIpNetDevice(card.GetDeviceID())) {
    CNTV2Config2022 cfg(card);
    const NTV2Channel ch = KonaIpChannel(int32_t(c));
    // A default record replaces the channel's old destination before the channel is switched off.
    // The receiver's counterpart below only switches off and keeps its configuration.
    cfg.SetTxChannelConfiguration(ch, tx_2022_channel());
    cfg.SetTxChannelEnable(ch, false);
  }
  card.Close();
}

void CKonaBoard::Set2022RxEnable(uint32_t n, uint32_t c)
{
  m_hooks.push_back("Set2022RxEnable " + std::to_string(n) + " " + std::to_string(c));
  if (!m_owner || !m_owner->m_nmosOverride) return;
  m_2022RxConfigured = 0;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "Set2022RxEnable", "receiver not switched off")) return;
  if (KonaIsIpNetDevice(card.GetDeviceID())) CNTV2Config2022(card).SetRxChannelEnable(KonaIpChannel(int32_t(c)), false);
  card.Close();
}

void CKonaBoard::ConfigureJ2kTransmit(uint32_t n, uint32_t c)
{
  m_hooks.push_back("ConfigureJ2kTransmit " + std::to_string(n) + " " + std::to_string(c));
  // The flag makes repeated starts cheap: once configured, the channel is left alone until
  // Set2022TxEnable clears the flag.
  if (!m_owner || !m_owner->m_nmosOverride || m_2022TxConfigured == 1) return;
  const std::string key = KonaIpStreamKey(*this);
  std::string dest;
  uint32_t srcPort = 0, destPort = 0;
  KonaIpText(key, "TransmitIp", dest);
  KonaIpNumber(key, "TransmitSourcePort", srcPort);
  KonaIpNumber(key, "TransmitRemotePort", destPort);
  // The reads above leave an empty destination or port 0 when a key is missing. The empty
  // destination is refused here before any device is opened, while port 0 is accepted.
  if (!KonaIpAddressOk(dest, false) || !KonaIpPortOk(srcPort) || !KonaIpPortOk(destPort)) {
    ErrOut("ConfigureJ2kTransmit: \"%s\" port %u from %u is no IPv4 destination, not configured\n", dest.c_str(),
           unsigned(destPort), unsigned(srcPort));
    return;
  }
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "ConfigureJ2kTransmit", "not configured")) return;
  const uint32_t id = card.GetDeviceID();
  if (!KonaIsIpNetDevice(id) || !KonaWaitIpReady(card, "ConfigureJ2kTransmit")) {
    card.Close();
    return;
  }
  const NTV2Channel ch = KonaIpChannel(int32_t(c));
  CNTV2Config2022 cfg(card);
  bool on = false;
  // A transmitter that is already running is not interrupted. The flag stays clear on this path,
  // so the next start asks the device again.
  if (cfg.GetTxChannelEnable(ch, on) && on) {
    card.Close();
    return;
  }
  // The channel is kept off while its destination and encoder change and is switched on as the
  // last step, so it does not send with half of the new settings.
  cfg.SetTxChannelEnable(ch, false);
  tx_2022_channel tx;
  tx.remoteIP = dest;
  tx.remotePort = destPort;
  tx.localPort = srcPort;
  cfg.SetTxChannelConfiguration(ch, tx);
  if (KonaIsJ2kDevice(id)) {
    j2kEncoderConfig enc;
    enc.audioChannels = 8;
    cfg.SetJ2KEncoderConfiguration(ch, enc);
    enc.videoFormat = m_videoFormat;
    // Each read replaces a field only if its key exists, so a missing key keeps the encoder
    // record's default.
    KonaIpNumber(key, "J2KTransmitUllMode", enc.ullMode);
    KonaIpNumber(key, "J2KTransmitBitDepth", enc.bitDepth);
    KonaIpNumber(key, "J2KTransmitChromaSubSample", enc.chromaSubsamp);
    KonaIpNumber(key, "J2KTransmitDataRate", enc.mbps);
    KonaIpNumber(key, "J2KTransmitStreamType", enc.streamType);
    KonaIpNumber(key, "J2KTransmitPmtPid", enc.pmtPid);
    KonaIpNumber(key, "J2KTransmitVideoPid", enc.videoPid);
    KonaIpNumber(key, "J2KTransmitPcrPid", enc.pcrPid);
    KonaIpNumber(key, "J2KTransmitAudioPid", enc.audio1Pid);
    enc.audioChannels = 2;
    cfg.SetJ2KEncoderConfiguration(ch, enc);
    cfg.GetJ2KEncoderConfiguration(ch, enc);
  }
  cfg.SetTxChannelEnable(ch, true);
  card.Close();
  // The flag is set only after the channel has been switched on; the early returns above leave it
  // clear, so a later start tries again.
  m_2022TxConfigured = 1;
}

namespace {

// The configured value when the stream lists it, the first listed when
// none is configured (all ones); otherwise the configured value stays.
uint32_t pickListed(const std::vector<uint32_t>& listed, uint32_t configured)
{
  // With 3 and 7 listed, an unset value becomes 3 and a configured 5 stays 5. With nothing listed,
  // an unset value stays all ones.
  if (configured == 0xFFFFFFFFu) return listed.empty() ? configured : listed.front();
  return configured;
}

} // namespace

void CKonaBoard::ConfigureJ2kReceive(uint32_t n, uint32_t c)
{
  m_hooks.push_back("ConfigureJ2kReceive " + std::to_string(n) + " " + std::to_string(c));
  if (!m_owner || !m_owner->m_nmosOverride || m_2022RxConfigured == 1) return;
  const std::string key = KonaIpStreamKey(*this);
  std::string src, dest;
  uint32_t srcPort = 0, destPort = 0;
  KonaIpText(key, "ReceiveSourceIp", src);
  KonaIpText(key, "ReceiveDestinationIp", dest);
  src = KonaIpGiven(src);
  dest = KonaIpGiven(dest);
  KonaIpNumber(key, "ReceiveSourcePort", srcPort);
  KonaIpNumber(key, "ReceiveDestinationPort", destPort);
  if (!KonaIpAddressOk(src, true) || !KonaIpAddressOk(dest, true) || !KonaIpPortOk(srcPort) ||
      !KonaIpPortOk(destPort)) {
    ErrOut("ConfigureJ2kReceive: \"%s\" port %u from \"%s\" port %u is no IPv4 stream, not configured\n",
           dest.c_str(), unsigned(destPort), src.c_str(), unsigned(srcPort));
    return;
  }
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "ConfigureJ2kReceive", "not configured")) return;
  const uint32_t id = card.GetDeviceID();
  if (!KonaIsIpNetDevice(id)) {
    card.Close();
    return;
  }
  const NTV2Channel ch = KonaIpChannel(int32_t(c));
  CNTV2Config2022 cfg(card);
  // The receiver is switched off before its match rules change and comes back on only after the
  // decoder has been set as well.
  cfg.SetRxChannelEnable(ch, false);
  rx_2022_channel rx;
  // The bits are 2 for source address, 4 for destination address, 8 for source port and 0x10 for
  // destination port. A value that is not given adds no bit: a group with only a destination port
  // gives 0x14, and the stored defaults, with no source address, give 0x1C.
  rx.rxMatch = (src.empty() ? 0u : 2u) | (dest.empty() ? 0u : 4u) | (srcPort ? 8u : 0u) | (destPort ? 0x10u : 0u);
  rx.sourceIP = src;
  rx.destIP = dest;
  rx.sourcePort = srcPort;
  rx.destPort = destPort;
  cfg.SetRxChannelConfiguration(ch, rx);
  if (KonaIsJ2kDevice(id)) {
    j2kDecoderConfig dec;
    // All ones stands for "not configured", which keeps a user's 0 distinct from a missing key
    // when pickListed chooses.
    uint32_t program = 0xFFFFFFFFu, pid = 0xFFFFFFFFu, audio = 0xFFFFFFFFu;
    KonaIpNumber(key, "J2KReceiveSelectMode", dec.selectionMode);
    KonaIpNumber(key, "J2kReceiveProgramNumber", program);
    KonaIpNumber(key, "J2kReceiveProgramPid", pid);
    KonaIpNumber(key, "J2kReceiveAudioNumber", audio);
    j2kDecoderStatus st;
    cfg.GetJ2KDecoderStatus(ch, st);
    dec.programNumber = pickListed(st.numAvailablePrograms, program);
    dec.programPID = pickListed(st.availableProgramPIDs, pid);
    dec.audioNumber = pickListed(st.availableAudioNumbers, audio);
    cfg.SetJ2KDecoderConfiguration(ch, dec);
  }
  cfg.SetRxChannelEnable(ch, true);
  if (card.IsOpen()) {
    // The bound is inclusive, so this makes 41 calls, for events 0 to 40, and they have to come
    // before the card is closed.
    for (ULWord e = 0; e <= 40; ++e) card.ConfigureSubscription(false, e, 0);
    card.Close();
  }
  m_2022RxConfigured = 1;
}

// ---- The circulation starts ------------------------------------------------

void CKonaBoard::IpRecordStart()
{
  const uint32_t n = m_boardNumber, c = m_channel;
  // The opposite direction is switched off first on devices that can do both. With the override on
  // this also clears that direction's flag, so changing from recording to playout and back
  // configures each side again.
  switch (m_deviceId) {
  case DEVICE_ID_KONAIP_2022:
  case DEVICE_ID_KONAIP_4CH_2SFP:
  case DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K:
    Set2022TxEnable(n, c);
    ConfigureJ2kReceive(n, c);
    break;
  // A device with two transmitters goes straight to the receive set-up, without switching a
  // transmitter off first.
  case DEVICE_ID_KONAIP_2TX_1SFP_J2K: ConfigureJ2kReceive(n, c); break;
  case DEVICE_ID_KONAIP_1RX_1TX_2110:
  case DEVICE_ID_KONAIP_2110:
    Set2110TxEnable(n, c);
    Configure2110Receive(n, c);
    break;
  // A device not named above starts recording without any IP step. That includes the 25G device,
  // which does have a playout path in IpPlayStart.
  default: break;
  }
}

void CKonaBoard::IpPlayStart()
{
  const uint32_t n = m_boardNumber, c = m_channel;
  switch (m_deviceId) {
  case DEVICE_ID_KONAIP_2022:
  case DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K:
    Set2022RxEnable(n, c);
    ConfigureJ2kTransmit(n, c);
    break;
  case DEVICE_ID_KONAIP_2TX_1SFP_J2K: ConfigureJ2kTransmit(n, c); break;
  case DEVICE_ID_KONAIP_4CH_2SFP:
  case DEVICE_ID_KONAIP_1RX_1TX_2110:
  case DEVICE_ID_KONAIP_2110:
  case DEVICE_ID_KONAIP_25G:
    Set2110RxEnable(n, c);
    Configure2110Transmit(n, c);
    break;
  default: break;
  }
}
