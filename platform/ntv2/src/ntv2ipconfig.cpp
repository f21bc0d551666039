// The simulated card's IP configuration objects: each call is logged on the
// device, fails where the device has feature fail.<call>, and otherwise
// lands in the device's IP records.
#include "ntv2ipconfig.h"

#include <stdio.h>

#include <memory>
#include <stdexcept>

#include "boardsim.h"
#include "vclock.h"

using boardsim::AjaIpState;
using boardsim::Device;

namespace {

std::shared_ptr<Device> deviceOf(const CNTV2Card& card)
{
  if (!card.IsOpen()) return nullptr;
  std::shared_ptr<Device> d = boardsim::BoardSimDevice(boardsim::Kit::Aja, card.GetIndexNumber());
  return d && d->Present() ? d : nullptr;
}

bool isIpModel(uint32_t id)
{
  return (id >= 0x10646700u && id <= 0x10646707u && id != 0x10646704u) || id == 0x11001400u;
}

// The call on the open device: logged; false (with the kit's error text)
// for a closed or gone device, or one that refuses the call.
bool beginCall(const CNTV2Card& card, const char* call, long a, long b, std::string& error,
               std::shared_ptr<Device>* out)
{
  std::shared_ptr<Device> d = deviceOf(card);
  if (!d) {
    error = std::string(call) + ": device not open";
    return false;
  }
  char line[96];
  if (a < 0) snprintf(line, sizeof line, "%s", call);
  else if (b < 0) snprintf(line, sizeof line, "%s %ld", call, a);
  else snprintf(line, sizeof line, "%s %ld %ld", call, a, b);
  d->Log(line);
  if (!isIpModel(d->Desc().modelId)) {
    error = std::string(call) + ": not an IP device";
    return false;
  }
  if (d->Feature(std::string("fail.") + call, 0)) {
    error = std::string(call) + ": the device refused the configuration";
    return false;
  }
  error.clear();
  *out = d;
  return true;
}

bool channelOk(NTV2Channel ch, std::string& error)
{
  if (ch <= 3) return true;
  error = "channel out of range";
  return false;
}

// beginCall for a call on one of the four channels: the device, or null
// (the error set) when it is not open or the channel is out of range.
std::shared_ptr<Device> channelCall(const CNTV2Card& card, const char* call, NTV2Channel ch, long b,
                                    std::string& error)
{
  std::shared_ptr<Device> d;
  if (!beginCall(card, call, long(ch), b, error, &d) || !channelOk(ch, error)) return nullptr;
  return d;
}

bool setNetwork(const CNTV2Card& card, eSFP sfp, const std::string& ip, const std::string& mask,
                const std::string& gw, std::string& error)
{
  std::shared_ptr<Device> d;
  if (!beginCall(card, "SetNetworkConfiguration", long(sfp), -1, error, &d)) return false;
  if (sfp != SFP_1 && sfp != SFP_2) {
    error = "no such SFP";
    return false;
  }
  d->EditIp([&](AjaIpState& s) {
    s.sfp[sfp].set = true;
    s.sfp[sfp].address = ip;
    s.sfp[sfp].mask = mask;
    s.sfp[sfp].gateway = gw;
  });
  return true;
}

bool getNetwork(const CNTV2Card& card, eSFP sfp, std::string& ip, std::string& mask, std::string& gw,
                std::string& error)
{
  std::shared_ptr<Device> d;
  if (!beginCall(card, "GetNetworkConfiguration", long(sfp), -1, error, &d)) return false;
  if (sfp != SFP_1 && sfp != SFP_2) return false;
  const AjaIpState s = d->IpState();
  ip = s.sfp[sfp].address;
  mask = s.sfp[sfp].mask;
  gw = s.sfp[sfp].gateway;
  return true;
}

bool setIgmp(CNTV2Card& card, ULWord version, std::string& error)
{
  std::shared_ptr<Device> d;
  if (!beginCall(card, "SetIGMPVersion", long(version), -1, error, &d)) return false;
  if (version != 2 && version != 3) {
    error = "IGMP version not supported";
    return false;
  }
  d->EditIp([&](AjaIpState& s) { s.igmpVersion = version; });
  // The version in use reads back from the device's register.
  return d->Write(262153, version);
}

} // namespace

// ---- ST 2022 ---------------------------------------------------------------

bool CNTV2Config2022::begin(const char* call, long a)
{
  std::shared_ptr<Device> d;
  return beginCall(m_card, call, a, -1, m_error, &d);
}

bool CNTV2Config2022::SetNetworkConfiguration(eSFP sfp, const std::string& ip, const std::string& mask,
                                              const std::string& gateway)
{
  return setNetwork(m_card, sfp, ip, mask, gateway, m_error);
}

bool CNTV2Config2022::GetNetworkConfiguration(eSFP sfp, std::string& ip, std::string& mask, std::string& gateway)
{
  return getNetwork(m_card, sfp, ip, mask, gateway, m_error);
}

bool CNTV2Config2022::SetIGMPVersion(ULWord version) { return setIgmp(m_card, version, m_error); }

bool CNTV2Config2022::SetTxChannelConfiguration(NTV2Channel ch, const tx_2022_channel& c)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "SetTxChannelConfiguration", ch, -1, m_error);
  if (!d) return false;
  d->EditIp([&](AjaIpState& s) {
    auto& t = s.tx2022[ch];
    ++t.writes;
    t.destAddress = c.remoteIP;
    t.destPort = c.remotePort;
    t.srcPort = c.localPort;
  });
  return true;
}

bool CNTV2Config2022::GetTxChannelConfiguration(NTV2Channel ch, tx_2022_channel& c)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "GetTxChannelConfiguration", ch, -1, m_error);
  if (!d) return false;
  const auto t = d->IpState().tx2022[ch];
  c.remoteIP = t.destAddress;
  c.remotePort = t.destPort;
  c.localPort = t.srcPort;
  return true;
}

bool CNTV2Config2022::SetTxChannelEnable(NTV2Channel ch, bool enable)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "SetTxChannelEnable", ch, long(enable), m_error);
  if (!d) return false;
  d->EditIp([&](AjaIpState& s) { s.tx2022[ch].enabled = enable; });
  return true;
}

bool CNTV2Config2022::GetTxChannelEnable(NTV2Channel ch, bool& enabled)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "GetTxChannelEnable", ch, -1, m_error);
  if (!d) return false;
  enabled = d->IpState().tx2022[ch].enabled;
  return true;
}

bool CNTV2Config2022::SetRxChannelConfiguration(NTV2Channel ch, const rx_2022_channel& c)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "SetRxChannelConfiguration", ch, -1, m_error);
  if (!d) return false;
  d->EditIp([&](AjaIpState& s) {
    auto& r = s.rx2022[ch];
    ++r.writes;
    r.matchFlags = c.rxMatch;
    r.srcAddress = c.sourceIP;
    r.destAddress = c.destIP;
    r.srcPort = c.sourcePort;
    r.destPort = c.destPort;
  });
  return true;
}

bool CNTV2Config2022::SetRxChannelEnable(NTV2Channel ch, bool enable)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "SetRxChannelEnable", ch, long(enable), m_error);
  if (!d) return false;
  d->EditIp([&](AjaIpState& s) { s.rx2022[ch].enabled = enable; });
  return true;
}

bool CNTV2Config2022::SetJ2KEncoderConfiguration(NTV2Channel ch, const j2kEncoderConfig& c)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "SetJ2KEncoderConfiguration", ch, -1, m_error);
  if (!d) return false;
  d->EditIp([&](AjaIpState& s) {
    auto& e = s.encoder[ch];
    ++e.writes;
    e.videoFormat = c.videoFormat;
    e.ullMode = c.ullMode;
    e.bitDepth = c.bitDepth;
    e.chromaSubsample = c.chromaSubsamp;
    e.mbps = c.mbps;
    e.streamType = c.streamType;
    e.audioChannels = c.audioChannels;
    e.pmtPid = c.pmtPid;
    e.videoPid = c.videoPid;
    e.pcrPid = c.pcrPid;
    e.audioPid = c.audio1Pid;
  });
  return true;
}

bool CNTV2Config2022::GetJ2KEncoderConfiguration(NTV2Channel ch, j2kEncoderConfig& c)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "GetJ2KEncoderConfiguration", ch, -1, m_error);
  if (!d) return false;
  const auto e = d->IpState().encoder[ch];
  c.videoFormat = e.videoFormat;
  c.ullMode = e.ullMode;
  c.bitDepth = e.bitDepth;
  c.chromaSubsamp = e.chromaSubsample;
  c.mbps = e.mbps;
  c.streamType = e.streamType;
  c.audioChannels = e.audioChannels;
  c.pmtPid = e.pmtPid;
  c.videoPid = e.videoPid;
  c.pcrPid = e.pcrPid;
  c.audio1Pid = e.audioPid;
  return true;
}

bool CNTV2Config2022::SetJ2KDecoderConfiguration(NTV2Channel ch, const j2kDecoderConfig& c)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "SetJ2KDecoderConfiguration", ch, -1, m_error);
  if (!d) return false;
  d->EditIp([&](AjaIpState& s) {
    auto& x = s.decoder[ch];
    ++x.writes;
    x.selectionMode = c.selectionMode;
    x.programNumber = c.programNumber;
    x.programPid = c.programPID;
    x.audioNumber = c.audioNumber;
  });
  return true;
}

bool CNTV2Config2022::GetJ2KDecoderStatus(NTV2Channel ch, j2kDecoderStatus& st)
{
  const std::shared_ptr<Device> d = channelCall(m_card, "GetJ2KDecoderStatus", ch, -1, m_error);
  if (!d) return false;
  const auto x = d->IpState().decoder[ch];
  st.numAvailablePrograms = x.foundPrograms;
  st.availableProgramPIDs = x.foundProgramPids;
  st.availableAudioNumbers = x.foundAudioNumbers;
  return true;
}

// ---- ST 2110 ---------------------------------------------------------------

bool CNTV2Config2110::begin(const char* call, long a, long b)
{
  std::shared_ptr<Device> d;
  return beginCall(m_card, call, a, b, m_error, &d);
}

bool CNTV2Config2110::SetNetworkConfiguration(eSFP sfp, const std::string& ip, const std::string& mask,
                                              const std::string& gateway)
{
  return setNetwork(m_card, sfp, ip, mask, gateway, m_error);
}

bool CNTV2Config2110::GetNetworkConfiguration(eSFP sfp, std::string& ip, std::string& mask, std::string& gateway)
{
  return getNetwork(m_card, sfp, ip, mask, gateway, m_error);
}

bool CNTV2Config2110::SetIGMPVersion(ULWord version) { return setIgmp(m_card, version, m_error); }

bool CNTV2Config2110::GetPTPStatus(CNTV2Card::PTPStatus& status, ULWord& domain)
{
  if (!begin("GetPTPStatus2110")) return false;
  if (!m_card.GetPTPStatus(status)) {
    m_error = "no PTP status";
    return false;
  }
  domain = 0;
  m_card.ReadRegister(270340, domain, 0xFFu, 0);
  return true;
}

bool CNTV2Config2110::SetTxStreamConfiguration(NTV2Stream stream, const tx_2110Config& c)
{
  std::shared_ptr<Device> d;
  if (!beginCall(m_card, "SetTxStreamConfiguration", long(stream), -1, m_error, &d)) return false;
  if (stream < 0 || stream >= NTV2_MAX_NUM_STREAMS) {
    m_error = "no such stream";
    return false;
  }
  d->EditIp([&](AjaIpState& s) {
    auto& t = s.tx2110[stream];
    ++t.writes;
    for (int p = 0; p < 2; ++p) {
      t.port[p].destAddress = c.remoteIP[p];
      t.port[p].destPort = c.remotePort[p];
      t.port[p].srcPort = c.localPort[p];
    }
    t.payloadType = c.payloadType;
    t.ssrc = c.ssrc;
    t.tos = c.tos;
    t.ttl = c.ttl;
    t.channel = c.channel;
    t.videoFormat = c.videoFormat;
    t.sampling = c.videoSamples;
    t.audioChannels = c.numAudioChannels;
    t.firstAudioChannel = c.firstAudioChannel;
    t.audioPacketInterval = c.audioPktInterval;
  });
  return true;
}

bool CNTV2Config2110::GetTxStreamConfiguration(NTV2Stream stream, tx_2110Config& c)
{
  std::shared_ptr<Device> d;
  if (!beginCall(m_card, "GetTxStreamConfiguration", long(stream), -1, m_error, &d)) return false;
  if (stream < 0 || stream >= NTV2_MAX_NUM_STREAMS) return false;
  const auto t = d->IpState().tx2110[stream];
  for (int p = 0; p < 2; ++p) {
    c.remoteIP[p] = t.port[p].destAddress;
    c.remotePort[p] = t.port[p].destPort;
    c.localPort[p] = t.port[p].srcPort;
  }
  c.payloadType = t.payloadType;
  c.ssrc = t.ssrc;
  c.tos = t.tos;
  c.ttl = t.ttl;
  c.channel = t.channel;
  c.videoFormat = t.videoFormat;
  c.videoSamples = t.sampling;
  c.numAudioChannels = t.audioChannels;
  c.firstAudioChannel = t.firstAudioChannel;
  c.audioPktInterval = t.audioPacketInterval;
  return true;
}

bool CNTV2Config2110::SetTxStreamEnable(NTV2Stream stream, bool sfp1, bool sfp2)
{
  std::shared_ptr<Device> d;
  if (!beginCall(m_card, "SetTxStreamEnable", long(stream), long(sfp1) | (long(sfp2) << 1), m_error, &d))
    return false;
  if (stream < 0 || stream >= NTV2_MAX_NUM_STREAMS) {
    m_error = "no such stream";
    return false;
  }
  d->EditIp([&](AjaIpState& s) {
    s.tx2110[stream].enabled[0] = sfp1;
    s.tx2110[stream].enabled[1] = sfp2;
  });
  return true;
}

bool CNTV2Config2110::SetRxStreamConfiguration(eSFP sfp, NTV2Stream stream, const rx_2110Config& c)
{
  std::shared_ptr<Device> d;
  if (!beginCall(m_card, "SetRxStreamConfiguration", long(sfp), long(stream), m_error, &d)) return false;
  if (stream < 0 || stream >= NTV2_MAX_NUM_STREAMS || (sfp != SFP_1 && sfp != SFP_2)) {
    m_error = "no such stream";
    return false;
  }
  d->EditIp([&](AjaIpState& s) {
    auto& r = s.rx2110[sfp][stream];
    ++r.writes;
    r.matchFlags = c.rxMatch;
    r.srcAddress = c.sourceIP;
    r.destAddress = c.destIP;
    r.srcPort = c.sourcePort;
    r.destPort = c.destPort;
    r.payloadType = c.payloadType;
    r.ssrc = c.ssrc;
    r.videoFormat = c.videoFormat;
    r.audioChannels = c.numAudioChannels;
    r.audioPacketInterval = c.audioPktInterval;
  });
  return true;
}

bool CNTV2Config2110::SetRxStreamEnable(eSFP sfp, NTV2Stream stream, bool enable)
{
  std::shared_ptr<Device> d;
  if (!beginCall(m_card, "SetRxStreamEnable", long(sfp) * 100 + long(stream), long(enable), m_error, &d))
    return false;
  if (stream < 0 || stream >= NTV2_MAX_NUM_STREAMS || (sfp != SFP_1 && sfp != SFP_2)) {
    m_error = "no such stream";
    return false;
  }
  d->EditIp([&](AjaIpState& s) { s.rx2110[sfp][stream].enabled = enable; });
  return true;
}

namespace {

bool isMulticast(const std::string& address)
{
  unsigned a = 0;
  return sscanf(address.c_str(), "%u.", &a) == 1 && a >= 224 && a <= 239;
}

// exactframerate of a frame rate code: whole rates plain, the NTSC family
// as n/1001.
std::string exactRate(ULWord code)
{
  switch (code) {
    case 1: return "60";
    case 2: return "60000/1001";
    case 3: return "30";
    case 4: return "30000/1001";
    case 5: return "25";
    case 6: return "24";
    case 7: return "24000/1001";
    case 8: return "50";
    case 9: return "48";
    case 10: return "48000/1001";
    case 11: return "120";
    case 12: return "120000/1001";
    default: return "";
  }
}

} // namespace

bool CNTV2Config2110::GetTxSDP(NTV2Stream stream, std::string& sdp)
{
  std::shared_ptr<Device> d;
  if (!beginCall(m_card, "GetTxSDP", long(stream), -1, m_error, &d)) return false;
  if (stream < 0 || stream >= NTV2_MAX_NUM_STREAMS) {
    m_error = "no such stream";
    return false;
  }
  const AjaIpState s = d->IpState();
  const auto& t = s.tx2110[stream];
  const int port = t.enabled[0] ? 0 : t.enabled[1] ? 1 : -1;
  if (t.writes == 0 || port < 0) {
    m_error = "stream not configured or off";
    return false;
  }
  const auto& p = t.port[port];
  const std::string source = s.sfp[port].address.empty() ? "0.0.0.0" : s.sfp[port].address;
  const bool multicast = isMulticast(p.destAddress);
  char line[512];
  std::string out;
  auto add = [&](const char* fmt, auto... args) {
    snprintf(line, sizeof line, fmt, args...);
    out += line;
    out += "\r\n";
  };
  const char* kind = stream < NTV2_AUDIO1_STREAM ? "video" : stream < NTV2_ANC1_STREAM ? "audio" : "anc";
  add("v=0");
  add("o=- %u 0 IN IP4 %s", unsigned(t.ssrc), source.c_str());
  add("s=AJA IP %s stream %d", kind, int(stream));
  add("t=0 0");
  add("m=%s %u RTP/AVP %u", stream < NTV2_AUDIO1_STREAM || stream >= NTV2_ANC1_STREAM ? "video" : "audio",
      unsigned(p.destPort), unsigned(t.payloadType));
  if (multicast) add("c=IN IP4 %s/%u", p.destAddress.c_str(), unsigned(t.ttl));
  else add("c=IN IP4 %s", p.destAddress.c_str());
  if (multicast && !s.sfp[port].address.empty())
    add("a=source-filter: incl IN IP4 %s %s", p.destAddress.c_str(), source.c_str());
  if (stream < NTV2_AUDIO1_STREAM) {
    ULWord w = 0, h = 0;
    bool progressive = true;
    const std::string rate = exactRate(NTV2VideoFormatFrameRate(t.videoFormat));
    if (!NTV2VideoFormatRaster(t.videoFormat, w, h, progressive) || rate.empty()) {
      m_error = "video format without a raster";
      return false;
    }
    add("a=rtpmap:%u raw/90000", unsigned(t.payloadType));
    add("a=fmtp:%u sampling=YCbCr-4:2:2; width=%u; height=%u; exactframerate=%s; depth=10; TCS=SDR; "
        "colorimetry=%s; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN;%s",
        unsigned(t.payloadType), unsigned(w), unsigned(h), rate.c_str(), h < 720 ? "BT601" : "BT709",
        progressive ? "" : " interlace;");
  } else if (stream < NTV2_ANC1_STREAM) {
    if (t.audioChannels == 0) {
      m_error = "audio stream without channels";
      return false;
    }
    add("a=rtpmap:%u L24/48000/%u", unsigned(t.payloadType), unsigned(t.audioChannels));
    add("a=ptime:%s", t.audioPacketInterval ? "1" : "0.125");
  } else {
    add("a=rtpmap:%u smpte291/90000", unsigned(t.payloadType));
  }
  add("a=ts-refclk:ptp=IEEE1588-2008:traceable");
  add("a=mediaclk:direct=0");
  sdp = out;
  return true;
}

// ---- Waits and the processor's status --------------------------------------

void NTV2IpSleep(ULWord ms)
{
  if (boardsim::BoardSimClockPeriod() != 0) {
    vsyncSleepExact(ms);
    return;
  }
  for (const auto& d : boardsim::BoardSimDevices(boardsim::Kit::Aja))
    if (isIpModel(d->Desc().modelId)) d->EditIp([&](AjaIpState& s) { s.upMs += ms; });
}

// The IP processor's status registers (0x40004, 0x40005; 83 on the 25G
// device) of a simulated IP device that a test did not write: ready unless
// feature ip.notReady, or before feature ip.readyAfterMs of its clock.
bool NTV2SimIpStatusRegister(Device& d, ULWord reg, ULWord* value)
{
  if ((reg != 0x40004u && reg != 0x40005u && reg != 83u) || !isIpModel(d.Desc().modelId) || d.HasRegister(reg))
    return false;
  const int64_t after = d.Feature("ip.readyAfterMs", 0);
  const bool ready = !d.Feature("ip.notReady", 0) && int64_t(d.IpState().upMs) >= after;
  *value = !ready ? 0 : reg == 0x40004u ? 2 : 1;
  return true;
}
