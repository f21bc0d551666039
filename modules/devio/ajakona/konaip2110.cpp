// AJA ST 2110 boards: each channel sends or receives a video (-20), an audio
// (-30) and an ancillary (-40) stream. Playout configures and switches on
// the transmit streams, recording the receive streams, each after switching
// the other direction off. With "nmosoverride" on the streams are set up
// from the back-end's IP stream settings; with it off another manager (an
// NMOS controller) owns them and only the video format is kept current and
// the streams switched on.
#include <stdio.h>

#include <string>

#include "ajakona.h"
#include "konaboard.h"
#include "konaip.h"
#include "kvcfg.h"
#include "kvutil.h"
#include "ntv2ipconfig.h"

namespace {

constexpr ULWord kRegIpFormat = 545799;   // bit 0, and 0x10 for four-link formats
// These numbers lie in RTP's dynamic payload range (96-127), where a number has no fixed meaning,
// so both ends must agree on them. The same constants serve the transmit and the receive records
// here.
constexpr uint32_t kPtVideo = 96, kPtAudio = 97, kPtAnc = 100, kSsrc = 1000;

// The range is wider than the table in linkFormat: 98, 99 and 106 to 110 count as four-link but
// have no entry there.
bool isFourLink(uint32_t format) { return format >= 80 && format <= 110; }

// The format one link of a four-link 4K format carries; other formats of
// the range stay as they are.
uint32_t linkFormat(uint32_t format, bool transmit)
{
  struct Map {
    uint32_t from, tx, rx;
  };
  // The two directions differ for 89, 90 and 91: format 89 is sent as 13 but received as 11. A 0
  // means that the direction has no link format of its own, so 104 is sent as 120 and received as
  // 104.
  static const Map kMap[] = {{80, 6, 6},     {81, 7, 7},     {82, 10, 10},   {83, 11, 11},   {84, 12, 12},
                             {85, 10, 10},   {86, 15, 15},   {87, 16, 16},   {88, 27, 27},   {89, 13, 11},
                             {90, 14, 12},   {91, 26, 10},   {92, 8, 8},     {93, 9, 9},     {94, 29, 29},
                             {95, 30, 30},   {96, 112, 112}, {97, 113, 113}, {100, 18, 18},  {101, 19, 19},
                             {102, 20, 20},  {103, 18, 18},  {104, 120, 0},  {105, 121, 0}};
  for (const Map& m : kMap)
    if (m.from == format) {
      const uint32_t to = transmit ? m.tx : m.rx;
      return to ? to : format;
    }
  return format;
}

// The channel argument reduced to 0-3 (negative values the mathematical way).
uint32_t streamChannel(int32_t c) { return uint32_t(((c % 4) + 4) % 4); }
// Streams 0 and 1 use the first SFP, 2 and 3 the second.
eSFP sfpOf(uint32_t ch) { return ch < 2 ? SFP_1 : SFP_2; }
// The addition relies on the kit numbering the streams of one kind consecutively, and on the
// channel already being reduced to 0-3.
NTV2Stream videoStream(uint32_t ch) { return NTV2Stream(NTV2_VIDEO1_STREAM + ch); }
NTV2Stream audioStream(uint32_t ch) { return NTV2Stream(NTV2_AUDIO1_STREAM + ch); }
NTV2Stream ancStream(uint32_t ch) { return NTV2Stream(NTV2_ANC1_STREAM + ch); }
// A packet length of 1 or of 1000 selects interval 1. Everything else gives 0, for example 125 or
// the 0 left by a missing key.
uint32_t packetInterval(uint32_t length) { return length == 1 || length == 1000 ? 1 : 0; }

bool processorReady(CNTV2Card& card)
{
  // This is the test of KonaWaitIpReady made once, without waiting, for places that would rather
  // skip a step than block.
  ULWord a = 0, b = 0;
  if (card.GetDeviceID() == DEVICE_ID_KONAIP_25G) return card.ReadRegister(83, a) && a != 0;
  return card.ReadRegister(0x40005, a) && a == 1 && card.ReadRegister(0x40004, b) && b > 1;
}

void setFormatRegister(CNTV2Card& card, uint32_t format)
{
  // While the processor is not ready the format is not written, and nothing is logged.
  if (!processorReady(card)) return;
  // Both writes are masked, so the other bits of the register survive. Bit 0 is cleared, and the
  // second write puts its value into bit 4: format 89 sets 0x10, format 10 clears it.
  card.WriteRegister(kRegIpFormat, 0, 0x1u, 0);
  card.WriteRegister(kRegIpFormat, isFourLink(format) ? 1 : 0, 0x10u, 4);
}

void enableTx(CNTV2Config2110& cfg, NTV2Stream s, eSFP sfp, bool on)
{
  // One call carries the switches of both SFPs, so switching a stream on for one SFP switches it
  // off on the other.
  cfg.SetTxStreamEnable(s, on && sfp == SFP_1, on && sfp == SFP_2);
}

// A transmit record for one stream of the SFP from a flow's settings; false
// (logged) when its destination is no IPv4 address or a port is out of range.
bool txRecord(const char* what, const std::string& dest, uint32_t destPort, uint32_t srcPort, eSFP sfp,
              tx_2110Config& t)
{
  // The check comes before the record is touched, so on false the caller's record is unchanged and
  // must not be sent to the device.
  if (!KonaIpAddressOk(dest, false) || !KonaIpPortOk(destPort) || !KonaIpPortOk(srcPort)) {
    ErrOut("SetTxStreamConfiguration: %s \"%s\" port %u from %u is no IPv4 destination, not configured\n", what,
           dest.c_str(), unsigned(destPort), unsigned(srcPort));
    return false;
  }
  // Addresses and ports are kept per SFP, and only the slot of the given SFP is filled.
  t.remoteIP[sfp] = dest;
  t.remotePort[sfp] = destPort;
  t.localPort[sfp] = srcPort;
  t.ssrc = kSsrc;
  return true;
}

// The receive record's match flags: a value counts when it is given and its
// flag bit is on (4 source, 8 destination address; 1 source, 2 destination port).
bool rxRecord(const char* what, const IpFlowConfig& f, rx_2110Config& r)
{
  // The placeholders become empty text first, so an unset address neither fails the check nor sets
  // a match bit.
  const std::string src = KonaIpGiven(f.sourceIp), dest = KonaIpGiven(f.destinationIp);
  if (!KonaIpAddressOk(src, true) || !KonaIpAddressOk(dest, true) || !KonaIpPortOk(f.sourcePort) ||
      !KonaIpPortOk(f.destinationPort)) {
    ErrOut("SetRxStreamConfiguration: %s \"%s\" port %u from \"%s\" port %u is no IPv4 stream, not configured\n", what,
           dest.c_str(), unsigned(f.destinationPort), src.c_str(), unsigned(f.sourcePort));
    return false;
  }
  // With flags 10 (8 and 2), a destination group and port 5004, the result is 4 + 0x10 = 0x14, and
  // a given source address is ignored. With flags 0 the result is 0 whatever the addresses are.
  r.rxMatch = (!src.empty() && (f.flags & 4) ? 2u : 0u) | (!dest.empty() && (f.flags & 8) ? 4u : 0u) |
              (f.sourcePort && (f.flags & 1) ? 8u : 0u) | (f.destinationPort && (f.flags & 2) ? 0x10u : 0u);
  // The values are copied even when their flag is off; rxMatch alone says which of them count.
  r.sourceIP = src;
  r.destIP = dest;
  r.sourcePort = f.sourcePort;
  r.destPort = f.destinationPort;
  r.ssrc = kSsrc;
  return true;
}

std::string linkKey(uint32_t link) { return "XJQ\\Internal" + std::to_string(link) + "\\IpConfig"; }

} // namespace

void CKonaBoard::Configure2110Transmit(uint32_t n, uint32_t c)
{
  m_hooks.push_back("Configure2110Transmit " + std::to_string(n) + " " + std::to_string(c));
  // The override is deliberately no condition here, unlike in the ST 2022 set-up: without it the
  // streams still need their format and their switches, which the branch below handles.
  if (!m_owner || m_2110TxConfigured == 1) return;
  CAjaKona& o = *m_owner;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "Configure2110Transmit", "not configured")) return;
  if (!KonaIsIpNetDevice(card.GetDeviceID()) || !KonaWaitIpReady(card, "Configure2110Transmit")) {
    card.Close();
    return;
  }
  const uint32_t ch = streamChannel(int32_t(c));
  const eSFP sfp = sfpOf(ch);
  const uint32_t format = m_videoFormat;
  CNTV2Config2110 cfg(card);
  if (!o.m_nmosOverride) {
    // The format register is one per device, not per channel, so only channel 0 writes it.
    if (ch == 0) setFormatRegister(card, format);
    tx_2110Config t;
    // The present configuration is read, given the new format and written back, which preserves
    // the addresses and ports the other manager chose. If the read fails, or for a four-link
    // format, the configuration stays untouched.
    if (!isFourLink(format) && cfg.GetTxStreamConfiguration(videoStream(ch), t)) {
      t.videoFormat = format;
      cfg.SetTxStreamConfiguration(videoStream(ch), t);
    }
    for (NTV2Stream s : {videoStream(ch), audioStream(ch), ancStream(ch)}) enableTx(cfg, s, sfp, true);
    card.Close();
    m_2110TxConfigured = 1;
    return;
  }
  // Only channel 0 translates a four-link format into that of a single link, as it carries the
  // first link. Another channel sends the board's format unchanged.
  uint32_t sendFormat = format;
  if (ch == 0) {
    setFormatRegister(card, format);
    if (isFourLink(format)) sendFormat = linkFormat(format, true);
  }
  card.WriteRegister(262174, 0);
  const DevioIpConfig& ip = static_cast<CDevio&>(o).m_ipConfig;

  // Video.
  cfg.SetRxStreamEnable(SFP_1, videoStream(ch), false);
  // The receive switch takes its SFP as an argument, unlike the transmit switch with its two
  // flags, so switching off on both ports takes two calls.
  cfg.SetRxStreamEnable(SFP_2, videoStream(ch), false);
  const IpFlowConfig& v = ip.flow[DEVIO_IP_TX_VIDEO];
  tx_2110Config tv;
  // A refused destination skips the configuration of this flow only; audio and ancillary data are
  // checked separately with their own settings.
  if (txRecord("Video", v.destinationIp, v.destinationPort, v.sourcePort, sfp, tv)) {
    tv.payloadType = kPtVideo;
    tv.videoFormat = sendFormat;
    tv.videoSamples = 0;
    tv.channel = ch;
    if (!cfg.SetTxStreamConfiguration(videoStream(ch), tv))
      ErrOut("SetTxStreamConfiguration: Video FAILED: %s\n", cfg.getLastError().c_str());
    if (!cfg.SetTxStreamEnable(videoStream(ch), sfp == SFP_1, sfp == SFP_2))
      ErrOut("SetTxStreamEnable: Video FAILED: %s\n", cfg.getLastError().c_str());
  }

  // Audio: the board's embedded channels, from its first.
  const IpFlowConfig& a = ip.flow[DEVIO_IP_TX_AUDIO0];
  tx_2110Config ta;
  if (txRecord("Audio", a.destinationIp, a.destinationPort, a.sourcePort, sfp, ta)) {
    ta.payloadType = kPtAudio;
    ta.channel = ch;
    ta.numAudioChannels = m_audioChannels;
    ta.firstAudioChannel = 0;
    ta.audioPktInterval = packetInterval(a.packetLength);
    // The board's audio system is set to the same channel count that the stream announces, before
    // the stream is configured.
    card.SetNumberAudioChannels(m_audioChannels, m_audioSystem);
    if (!cfg.SetTxStreamConfiguration(audioStream(ch), ta))
      ErrOut("SetTxStreamConfiguration: Audio FAILED: %s\n", cfg.getLastError().c_str());
    if (!cfg.SetTxStreamEnable(audioStream(ch), sfp == SFP_1, sfp == SFP_2))
      ErrOut("SetTxStreamEnable: Audio FAILED: %s\n", cfg.getLastError().c_str());
  }

  // Ancillary data.
  const IpFlowConfig& x = ip.flow[DEVIO_IP_TX_ANC];
  tx_2110Config tx;
  if (txRecord("Anc", x.destinationIp, x.destinationPort, x.sourcePort, sfp, tx)) {
    tx.payloadType = kPtAnc;
    tx.channel = ch;
    cfg.SetTxStreamConfiguration(ancStream(ch), tx);
    enableTx(cfg, ancStream(ch), sfp, true);
  }

  // Four-link 4K: links 1-3 on SFP 1, their addresses from their own keys.
  if (isFourLink(format)) {
    // Link 0 is the channel's own flow, configured above, so the loop covers only the three
    // others.
    for (uint32_t link = 1; link <= 3; ++link) {
      // Readiness is probed again for each link. A link met while the processor is not ready is
      // passed over and the next one is still tried.
      if (!processorReady(card)) continue;
      const std::string key = linkKey(link);
      std::string vd, ad;
      // These start at zero for each link, so nothing carries over from the one before. A missing
      // destination leaves its text empty, and txRecord then refuses that stream.
      uint32_t vdp = 0, vsp = 0, adp = 0, asp = 0, plen = 0, count = 0;
      KonaIpText(key, "TransmitDestinationIp", vd);
      KonaIpNumber(key, "TransmitRemotePort", vdp);
      KonaIpNumber(key, "TransmitSourcePort", vsp);
      KonaIpText(key, "TransmitAudDestinationIp0", ad);
      KonaIpNumber(key, "TransmitAudRemotePort0", adp);
      KonaIpNumber(key, "TransmitAudSourcePort0", asp);
      KonaIpNumber(key, "TransmitAudPacketLength", plen);
      KonaIpNumber(key, "TransmitAudChannels", count);
      // A link without a channel count of its own uses the board's. This must happen before the
      // count is used for the link's first channel below.
      if (count == 0) count = m_audioChannels;
      tx_2110Config lv;
      if (txRecord("Video", vd, vdp, vsp, SFP_1, lv)) {
        lv.payloadType = kPtVideo;
        lv.videoFormat = linkFormat(format, true);
        lv.channel = link;
        if (!cfg.SetTxStreamConfiguration(videoStream(link), lv))
          ErrOut("SetTxStreamConfiguration: Video FAILED: %s\n", cfg.getLastError().c_str());
        enableTx(cfg, videoStream(link), SFP_1, true);
      }
      tx_2110Config la;
      if (txRecord("Audio", ad, adp, asp, SFP_1, la)) {
        la.payloadType = kPtAudio;
        la.channel = link;
        la.numAudioChannels = count;
        // The links take consecutive blocks of channels: with a count of 16, link 1 starts at
        // channel 16, link 2 at 32 and link 3 at 48.
        la.firstAudioChannel = link * count;
        la.audioPktInterval = packetInterval(plen);
        // The link number doubles as the audio system number here, while the channel's own stream
        // uses m_audioSystem.
        card.SetNumberAudioChannels(count, link);
        if (!cfg.SetTxStreamConfiguration(audioStream(link), la))
          ErrOut("SetTxStreamConfiguration: Audio FAILED: %s\n", cfg.getLastError().c_str());
        enableTx(cfg, audioStream(link), SFP_1, true);
      }
    }
  }
  for (NTV2Stream s : {videoStream(ch), audioStream(ch), ancStream(ch)}) enableTx(cfg, s, sfp, true);
  card.Close();
  // From now on further starts return at the top, until Set2110TxEnable clears the flag with the
  // override on.
  m_2110TxConfigured = 1;
}

void CKonaBoard::Configure2110Receive(uint32_t n, uint32_t c)
{
  m_hooks.push_back("Configure2110Receive " + std::to_string(n) + " " + std::to_string(c));
  if (!m_owner || m_2110RxConfigured == 1) return;
  CAjaKona& o = *m_owner;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "Configure2110Receive", "not configured")) return;
  if (!KonaIsIpNetDevice(card.GetDeviceID())) {
    card.Close();
    return;
  }
  const uint32_t ch = streamChannel(int32_t(c));
  const eSFP sfp = sfpOf(ch);
  CNTV2Config2110 cfg(card);
  if (!o.m_nmosOverride) {
    // Without the override only the switches are touched; the match rules remain those of the
    // other manager.
    for (NTV2Stream s : {videoStream(ch), audioStream(ch), ancStream(ch)}) cfg.SetRxStreamEnable(sfp, s, true);
    card.Close();
    return;
  }
  const uint32_t format = m_videoFormat;
  // Unlike on the transmit side, the translation applies to every channel and uses the receive
  // column: format 89 becomes 11.
  const uint32_t recvFormat = isFourLink(format) ? linkFormat(format, false) : format;
  if (ch == 0) setFormatRegister(card, format);
  card.WriteRegister(262174, 0);
  const DevioIpConfig& ip = static_cast<CDevio&>(o).m_ipConfig;

  rx_2110Config rv;
  // The result is kept because switching on happens further down, after video, audio and ancillary
  // data have all been configured. A stream whose settings were refused is then not switched on.
  const bool video = rxRecord("Video", ip.flow[DEVIO_IP_RX_VIDEO], rv);
  if (video) {
    rv.payloadType = kPtVideo;
    rv.videoFormat = recvFormat;
    if (!cfg.SetRxStreamConfiguration(sfp, videoStream(ch), rv))
      ErrOut("SetRxStreamConfiguration: Video FAILED: %s\n", cfg.getLastError().c_str());
  }
  const IpFlowConfig& af = ip.flow[DEVIO_IP_RX_AUDIO0];
  rx_2110Config ra;
  bool audio = rxRecord("Audio", af, ra);
  if (audio && ra.rxMatch == 0) {
    // Nothing to match on: the stream would take whatever arrives.
    ErrOut("SetRxStreamConfiguration: Audio is disbaled.\n");
    // Dropping the flag also keeps the audio stream from being switched on below.
    audio = false;
  } else if (audio) {
    ra.payloadType = kPtAudio;
    ra.videoFormat = recvFormat;
    // A channel count of 0 in the settings means "not given", and the board's own count takes its
    // place.
    ra.numAudioChannels = af.channels ? af.channels : m_audioChannels;
    ra.audioPktInterval = packetInterval(af.packetLength);
    if (!cfg.SetRxStreamConfiguration(sfp, audioStream(ch), ra))
      ErrOut("SetRxStreamConfiguration: Audio FAILED: %s\n", cfg.getLastError().c_str());
  }
  rx_2110Config rx;
  const bool anc = rxRecord("Anc", ip.flow[DEVIO_IP_RX_ANC], rx);
  if (anc) {
    rx.payloadType = kPtAnc;
    rx.videoFormat = recvFormat;
    if (!cfg.SetRxStreamConfiguration(sfp, ancStream(ch), rx))
      ErrOut("SetRxStreamConfiguration: Anc FAILED: %s\n", cfg.getLastError().c_str());
  }
  if (video && !cfg.SetRxStreamEnable(sfp, videoStream(ch), true))
    ErrOut("SetRxStreamEnable: Video FAILED: %s\n", cfg.getLastError().c_str());
  if (audio && !cfg.SetRxStreamEnable(sfp, audioStream(ch), true))
    ErrOut("SetRxStreamEnable: Audio FAILED: %s\n", cfg.getLastError().c_str());
  if (anc && !cfg.SetRxStreamEnable(sfp, ancStream(ch), true))
    ErrOut("SetRxStreamEnable: Anc FAILED: %s\n", cfg.getLastError().c_str());

  if (isFourLink(format)) {
    for (uint32_t link = 1; link <= 3; ++link) {
      const std::string key = linkKey(link);
      // Both records are created anew for each link, so a key missing for one link does not
      // inherit the value of the link before.
      IpFlowConfig lv{}, la{};
      // One text buffer serves all four addresses. That works because it is copied only when its
      // own key was read.
      std::string text;
      if (KonaIpText(key, "ReceiveDestinationIp", text))
        snprintf(lv.destinationIp, sizeof lv.destinationIp, "%s", text.c_str());
      if (KonaIpText(key, "ReceiveSourceIp", text)) snprintf(lv.sourceIp, sizeof lv.sourceIp, "%s", text.c_str());
      KonaIpNumber(key, "ReceiveDestinationPort", lv.destinationPort);
      KonaIpNumber(key, "ReceiveSourcePort", lv.sourcePort);
      KonaIpNumber(key, "ReceiveFlags", lv.flags);
      if (KonaIpText(key, "ReceiveAudDestinationIp0", text))
        snprintf(la.destinationIp, sizeof la.destinationIp, "%s", text.c_str());
      if (KonaIpText(key, "ReceiveAudSourceIp0", text)) snprintf(la.sourceIp, sizeof la.sourceIp, "%s", text.c_str());
      KonaIpNumber(key, "ReceiveAudDestinationPort0", la.destinationPort);
      KonaIpNumber(key, "ReceiveAudSourcePort0", la.sourcePort);
      KonaIpNumber(key, "ReceiveAudFlags0", la.flags);
      KonaIpNumber(key, "ReceiveAudPacketLength", la.packetLength);
      KonaIpNumber(key, "ReceiveAudChannels", la.channels);
      KonaIpNumber(key, "ReceiveAudTotalChannels", la.totalChannels);
      rx_2110Config r1;
      // The records filled from the link's keys go through the same check as the channel's own
      // flows, so placeholders, flags and ports follow the same rules. Each accepted link stream
      // is switched on right after its own configuration.
      if (rxRecord("Video", lv, r1)) {
        r1.payloadType = kPtVideo;
        r1.videoFormat = recvFormat;
        if (!cfg.SetRxStreamConfiguration(SFP_1, videoStream(link), r1))
          ErrOut("SetRxStreamConfiguration: Video FAILED: %s\n", cfg.getLastError().c_str());
        cfg.SetRxStreamEnable(SFP_1, videoStream(link), true);
      }
      rx_2110Config r2;
      // As with the channel's own audio, a record with nothing to match on is not used, but here
      // it is skipped without a log line.
      if (rxRecord("Audio", la, r2) && r2.rxMatch != 0) {
        r2.payloadType = kPtAudio;
        r2.videoFormat = recvFormat;
        r2.numAudioChannels = la.channels ? la.channels : m_audioChannels;
        r2.audioPktInterval = packetInterval(la.packetLength);
        if (!cfg.SetRxStreamConfiguration(SFP_1, audioStream(link), r2))
          ErrOut("SetRxStreamConfiguration: Audio FAILED: %s\n", cfg.getLastError().c_str());
        cfg.SetRxStreamEnable(SFP_1, audioStream(link), true);
      }
    }
  }
  card.Close();
  m_2110RxConfigured = 1;
}

void CKonaBoard::Set2110TxEnable(uint32_t n, uint32_t c)
{
  m_hooks.push_back("Set2110TxEnable " + std::to_string(n) + " " + std::to_string(c));
  if (!m_owner || !m_owner->m_nmosOverride) return;
  // The flag is cleared before the device is opened, so the next playout start configures the
  // streams again even if the device does not open now.
  m_2110TxConfigured = 0;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "Set2110TxEnable", "transmit streams not switched off")) return;
  if (KonaIsIpNetDevice(card.GetDeviceID())) {
    CNTV2Config2110 cfg(card);
    const uint32_t ch = streamChannel(int32_t(c));
    // Both SFP switches go off in one call per stream, so it does not matter which SFP the stream
    // was sent on.
    for (NTV2Stream s : {videoStream(ch), audioStream(ch), ancStream(ch)}) cfg.SetTxStreamEnable(s, false, false);
  }
  card.Close();
}

void CKonaBoard::Set2110RxEnable(uint32_t n, uint32_t c)
{
  m_hooks.push_back("Set2110RxEnable " + std::to_string(n) + " " + std::to_string(c));
  if (!m_owner || !m_owner->m_nmosOverride) return;
  // As in Set2110TxEnable, the flag goes first, so a device that does not open cannot leave it set
  // and make the next recording skip its set-up.
  m_2110RxConfigured = 0;
  CNTV2Card card;
  if (!KonaIpOpenOwn(card, m_deviceIndex, "Set2110RxEnable", "receive streams not switched off")) return;
  if (KonaIsIpNetDevice(card.GetDeviceID())) {
    CNTV2Config2110 cfg(card);
    const uint32_t ch = streamChannel(int32_t(c));
    // A receive stream is switched per SFP, so the helper takes the port along with the stream
    // number and covers video, audio and ancillary data together.
    auto off = [&](eSFP sfp, uint32_t stream) {
      for (NTV2Stream s : {videoStream(stream), audioStream(stream), ancStream(stream)})
        cfg.SetRxStreamEnable(sfp, s, false);
    };
    off(sfpOf(ch), ch);
    if (ch == 0 && isFourLink(m_videoFormat)) {
      off(SFP_1, 1);
      off(SFP_2, 2);
      off(SFP_2, 3);
    }
  }
  card.Close();
}
