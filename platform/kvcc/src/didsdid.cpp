// The register of ancillary packet types (SMPTE ST 291): the DID/SDID pairs
// of the packets the application knows, with a short name and a
// description, in the register's order.
#include "kvcc.h"

namespace {

// Both pointers refer to string literals, so the texts DID_SDID_ToString hands out last as long as
// the program and must not be freed.
struct PacketType {
  uint8_t did, sdid;
  const char* name;
  const char* description;
};

// A row's position is the index that DID_SDID_GetList answers for, so inserting a row in the
// middle shifts the later indexes. Each DID/SDID pair stands once, since the lookup by pair stops
// at its first match.
constexpr PacketType kTypes[] = {
    {0x41, 0x01, "ST 352", "Payload Identification (SMPTE ST 352)"},
    {0x41, 0x05, "AFD", "AFD and Bar Data (SMPTE ST 2016-3)"},
    {0x41, 0x06, "Pan-Scan", "Pan-Scan Information (SMPTE ST 2016-4)"},
    {0x41, 0x07, "SCTE 104", "ANSI/SCTE 104 Messages (SMPTE ST 2010)"},
    {0x41, 0x08, "DVB/SCTE VBI", "DVB/SCTE VBI Data (SMPTE ST 2031)"},
    {0x43, 0x01, "ITU-R BT.1685", "Inter-Station Control Data (ITU-R BT.1685)"},
    {0x43, 0x02, "OP-47 SDP", "Subtitling Distribution Packet (SMPTE RDD 8)"},
    {0x43, 0x03, "OP-47 VANC", "Transport of ANC Packet in an ANC Multipacket (SMPTE RDD 8)"},
    {0x43, 0x04, "RDD18 Metadata", "Acquisition Metadata (SMPTE RDD 18)"},
    {0x43, 0x05, "RDD18 Camera Params", "Acquisition Metadata Sets for Video Camera Parameters (SMPTE RDD 18)"},
    {0x45, 0x01, "Audio Metadata 1", "Audio Metadata, channel pair 1/2 (SMPTE ST 2020-1)"},
    {0x45, 0x02, "Audio Metadata 2", "Audio Metadata, channel pair 3/4 (SMPTE ST 2020-1)"},
    {0x45, 0x03, "Audio Metadata 3", "Audio Metadata, channel pair 5/6 (SMPTE ST 2020-1)"},
    {0x45, 0x04, "Audio Metadata 4", "Audio Metadata, channel pair 7/8 (SMPTE ST 2020-1)"},
    {0x50, 0x01, "WSS", "Wide Screen Signalling Data (SMPTE RDD 8)"},
    {0x51, 0x01, "Film Codes", "Film Codes in VANC (SMPTE RP 215)"},
    {0x60, 0x60, "ATC", "Ancillary Time Code (SMPTE ST 12-2)"},
    {0x61, 0x01, "CEA-708", "EIA-708 Caption Distribution Packet (SMPTE ST 334-1)"},
    {0x61, 0x02, "CEA-608", "EIA-608 Caption Data (SMPTE ST 334-1)"},
    {0x62, 0x01, "DTV Program Description", "Program Description (SMPTE RP 207)"},
    {0x62, 0x02, "DTV Data Broadcast", "Data Broadcast (SMPTE ST 334-1)"},
    {0x62, 0x03, "VBI Data", "VBI Data (SMPTE RP 208)"},
    {0x64, 0x64, "LTC", "Time Code, LTC (SMPTE RP 196)"},
    {0x64, 0x7F, "VITC", "Time Code, VITC (SMPTE RP 196)"},
};

} // namespace

extern "C" {

// A caller can walk the table by counting index up from 0 until 0xFFFFFFFF comes back. That end
// mark cannot be mistaken for an entry, because two packed bytes never exceed 0xFFFF.
uint32_t DID_SDID_GetList(uint32_t index)
{
  if (index >= sizeof kTypes / sizeof kTypes[0]) return 0xFFFFFFFFu;
  // The DID takes the high byte: the first row, 0x41 and 0x01, gives 0x4101.
  return (uint32_t)kTypes[index].did << 8 | kTypes[index].sdid;
}

uint32_t DID_SDID_ToString(uint32_t did, uint32_t sdid, const char** format, const char** name)
{
  for (const PacketType& t : kTypes) {
    // The whole 32-bit arguments are compared, so a packed code from the list must first be split
    // into its two bytes.
    if (t.did != did || t.sdid != sdid) continue;
    // format receives the long description; either output may be null, and without a match both
    // stay untouched.
    if (format) *format = t.description;
    if (name) *name = t.name;
    return 0;
  }
  return 0xFFFFFFFFu;
}

} // extern "C"
