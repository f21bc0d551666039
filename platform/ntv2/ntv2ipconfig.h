// The IP configuration objects of the AJA kit for its IP devices: the ST 2022
// side (SFP network settings, ST 2022-6/-7 transmit and receive channels,
// the JPEG 2000 encoder and decoder) and the ST 2110 side (network settings,
// IGMP, PTP and the video/audio/ancillary streams). Each works on a card
// object that is open on the device; on the simulated card the settings
// land in the device's IP records (boardsim/ajaip.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ntv2card.h"

enum eSFP : int { SFP_1 = 0, SFP_2 = 1 };

// ST 2110 stream identifiers.
enum NTV2Stream : int {
  NTV2_VIDEO1_STREAM = 0,
  NTV2_AUDIO1_STREAM = 4,
  NTV2_ANC1_STREAM = 8,
  NTV2_MAX_NUM_STREAMS = 12,
};

struct tx_2022_channel {
  std::string remoteIP;
  ULWord remotePort = 0;
  ULWord localPort = 0;
};

struct rx_2022_channel {
  ULWord rxMatch = 0;   // 2 source address, 4 destination, 8 source port, 0x10 destination port
  std::string sourceIP, destIP;
  ULWord sourcePort = 0, destPort = 0;
};

struct j2kEncoderConfig {
  ULWord videoFormat = 0, ullMode = 0, bitDepth = 10, chromaSubsamp = 2, mbps = 200, streamType = 0;
  ULWord audioChannels = 2;   // follows the stream type
  ULWord pmtPid = 255, videoPid = 256, pcrPid = 257, audio1Pid = 258;
};

struct j2kDecoderConfig {
  ULWord selectionMode = 1, programNumber = 1, programPID = 0, audioNumber = 1;
};

struct j2kDecoderStatus {
  std::vector<uint32_t> numAvailablePrograms, availableProgramPIDs, availableAudioNumbers;
};

class CNTV2Config2022 {
public:
  explicit CNTV2Config2022(CNTV2Card& card) : m_card(card) {}
  bool SetNetworkConfiguration(eSFP sfp, const std::string& ip, const std::string& mask, const std::string& gateway);
  bool GetNetworkConfiguration(eSFP sfp, std::string& ip, std::string& mask, std::string& gateway);
  bool SetIGMPVersion(ULWord version);
  bool SetTxChannelConfiguration(NTV2Channel ch, const tx_2022_channel& config);
  bool GetTxChannelConfiguration(NTV2Channel ch, tx_2022_channel& config);
  bool SetTxChannelEnable(NTV2Channel ch, bool enable);
  bool GetTxChannelEnable(NTV2Channel ch, bool& enabled);
  bool SetRxChannelConfiguration(NTV2Channel ch, const rx_2022_channel& config);
  bool SetRxChannelEnable(NTV2Channel ch, bool enable);
  bool SetJ2KEncoderConfiguration(NTV2Channel ch, const j2kEncoderConfig& config);
  bool GetJ2KEncoderConfiguration(NTV2Channel ch, j2kEncoderConfig& config);
  bool SetJ2KDecoderConfiguration(NTV2Channel ch, const j2kDecoderConfig& config);
  bool GetJ2KDecoderStatus(NTV2Channel ch, j2kDecoderStatus& status);
  std::string getLastError() const { return m_error; }

private:
  bool begin(const char* call, long a = -1);
  CNTV2Card& m_card;
  std::string m_error;
};

struct tx_2110Config {
  std::string remoteIP[2];
  ULWord remotePort[2] = {0, 0};
  ULWord localPort[2] = {0, 0};
  ULWord payloadType = 0, ssrc = 0;
  ULWord tos = 100, ttl = 64;
  ULWord channel = 0, videoFormat = 0, videoSamples = 0;
  ULWord numAudioChannels = 0, firstAudioChannel = 0, audioPktInterval = 0;
};

struct rx_2110Config {
  ULWord rxMatch = 0;
  std::string sourceIP, destIP;
  ULWord sourcePort = 0, destPort = 0;
  ULWord payloadType = 0, ssrc = 0, videoFormat = 0, numAudioChannels = 0, audioPktInterval = 0;
};

class CNTV2Config2110 {
public:
  explicit CNTV2Config2110(CNTV2Card& card) : m_card(card) {}
  bool SetNetworkConfiguration(eSFP sfp, const std::string& ip, const std::string& mask, const std::string& gateway);
  bool GetNetworkConfiguration(eSFP sfp, std::string& ip, std::string& mask, std::string& gateway);
  bool SetIGMPVersion(ULWord version);
  // The PTP state the device reports; its domain is the one in use.
  bool GetPTPStatus(CNTV2Card::PTPStatus& status, ULWord& domain);
  bool SetTxStreamConfiguration(NTV2Stream stream, const tx_2110Config& config);
  bool GetTxStreamConfiguration(NTV2Stream stream, tx_2110Config& config);
  bool SetTxStreamEnable(NTV2Stream stream, bool sfp1, bool sfp2);
  bool SetRxStreamConfiguration(eSFP sfp, NTV2Stream stream, const rx_2110Config& config);
  bool SetRxStreamEnable(eSFP sfp, NTV2Stream stream, bool enable);
  // The session description (RFC 4566, SMPTE ST 2110-20/-30/-40) the device
  // publishes for a transmit stream as configured: false for a stream that
  // was never configured or is switched off.
  bool GetTxSDP(NTV2Stream stream, std::string& sdp);
  std::string getLastError() const { return m_error; }

private:
  bool begin(const char* call, long a = -1, long b = -1);
  CNTV2Card& m_card;
  std::string m_error;
};

// The waits of the IP set-ups: with the simulated farm's clock stepped
// (tests) a sleep advances the IP devices' own clock at once; with a
// running clock it sleeps.
void NTV2IpSleep(ULWord ms);

// A video format's picture (width, lines, progressive) and frame rate code
// (NTV2_FRAMERATE_ numbering); false / 0 for an unknown format.
bool NTV2VideoFormatRaster(ULWord format, ULWord& width, ULWord& height, bool& progressive);
ULWord NTV2VideoFormatFrameRate(ULWord format);
