// SDP text of an IP channel's flows: the format table behind the SDP format
// line, the two single-element files of "Save Video SDP", the whole-channel
// pair of a saved setting, and the reader that takes addresses and ports
// from SDP text. Plain C++ over the key reader; the text is built and parsed
// in memory, the caller writes and reads files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kv_app_base/ipconfig/ipkeys.h"

namespace ipcfg {

// One entry of the video format choice.
struct IpVideoFormat {
  uint32_t code; // item data, stored as SignalFormat
  const char* label;
  const char* width;
  const char* height;
  const char* rate; // exact frame rate (frames, not fields, for interlaced)
  bool interlaced;
};

// The 27 entries, in the order of the format choice.
const std::vector<IpVideoFormat>& ipVideoFormats();
// The entry of a code; null when the code is not in the table.
const IpVideoFormat* findVideoFormat(uint32_t code);

// The clock group of the dialog as the SDP clock lines need it.
struct IpSdpClock {
  bool useGrandMaster = false;  // "Clock Mac Address / ID" box
  int clockSourceIndex = 0;     // 0 is "Internal"
  std::string grandMaster;
  std::string domain;
};

// The dialog's choices that the SDP text takes from the controls rather
// than from the store.
struct IpSdpChoices {
  int channel = 0;
  IpEssence element = IpEssence::Video;
  int flowCount = 1;            // item data of the flow-count choice, 1..8
  uint32_t receiveFlags = 0;    // use boxes of the receive rows
  uint32_t transmitFlags = 0;   // use boxes of the transmit rows
  uint32_t formatCode = 0;      // item data of the format choice
  IpSdpClock clock;
  std::string sessionId;        // microsecond clock, unsigned decimal
};

struct IpSdpTexts {
  std::string receive;
  std::string transmit;
};

// The receive and transmit texts of the selected element (video: one
// section each; audio: receive and transmit section of every flow in both;
// ancillary: both sections in both).
IpSdpTexts buildElementSdp(const IpSdpChoices& choices, const IpKeyReader& read);

// The whole channel: video, every audio flow and ancillary in each text,
// receive sections in the receive text, transmit sections in the other.
IpSdpTexts buildChannelSdp(const IpSdpChoices& choices, const IpKeyReader& read);

// rx/tx file names of a chosen name: the name without its last four
// characters followed by ".rx.sdp" and ".tx.sdp".
std::string sdpPairName(const std::string& chosen, bool receive);

// What the reader found: the store writes in order, and the use boxes of
// the video rows it wants checked (flag bits per direction).
struct IpSdpRead {
  std::vector<IpWrite> writes;
  uint32_t checkReceive = 0;
  uint32_t checkTransmit = 0;
};

// True when the lock map holds key (a video key name; the channel is the
// caller's) as locked.
using IpLockQuery = std::function<bool(const std::string& key)>;

// Reads SDP text (LF or CRLF lines) into writes for the channel's branch.
// Unknown lines, short source-filter and m= lines, addresses that are not
// dotted IPv4 and values shorter than two characters are skipped; a
// session-level c= or source-filter is every media section's default.
IpSdpRead parseSdp(const std::string& text, int channel, const IpLockQuery& locked);

} // namespace ipcfg
