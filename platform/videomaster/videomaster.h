// A small layer in the shape of Deltacast's VideoMasterHD: board and stream
// handles, slots with their video buffer, timecode and one embedded stereo
// pair. Calls answer VHD error codes (0 success, 22 no slot yet). Boards are
// the simulated farm's devices of kit deltacast; an SDI input's signal is
// the VHD video standard plus 256 times the clock divisor.
#pragma once

#include <stdint.h>

#include <vector>

namespace videomaster {

enum : uint32_t {
  VHDERR_NOERROR = 0,
  VHDERR_INVALIDINDEX = 2,
  VHDERR_INVALIDHANDLE = 3,
  VHDERR_NOTSTARTED = 9,
  VHDERR_TIMEOUT = 22,
  VHDERR_BADARG = 4,
  VHDERR_DEVICE = 16,
};

enum : uint32_t {
  VHD_CORE_BP_BOARD_TYPE = 0x1000004,
  VHD_CORE_BP_NB_RXCHANNELS = 0x100000D,
  VHD_CORE_BP_NB_TXCHANNELS = 0x100000E,
  VHD_CORE_BP_BYPASS_RELAY = 0x100000F,
  VHD_SDI_SP_VIDEO_STANDARD = 0x2000001,
  VHD_SDI_SP_CLOCK_DIVISOR = 0x200000A,
  // Slots a started stream holds: transmit, unlocked and not yet sent;
  // receive, received and not yet locked.
  VHD_CORE_SP_BUFFERQUEUE_FILLING = 0x1000014,
  // Frame times a started stream has run through (transmit: each one a
  // slot went out or the output stood on its last).
  VHD_CORE_SP_SLOTS_COUNT = 0x1000015,
  // How a slot's video buffer is packed: 0 8-bit 4:2:2 (UYVY), 2 10-bit
  // 4:2:2 as v210 lines (6 pixels in 16 bytes, lines padded to 128 bytes),
  // 9 32-bit B G R A, top row first. The card converts RGB to and from the
  // link's 4:2:2 (BT.709 for HD rasters, BT.601 for SD, legal range): a
  // received 8-bit or v210 picture becomes BGRA, a sent one leaves as UYVY.
  VHD_CORE_SP_BUFFER_PACKING = 0x100000A,
  VHD_BUFPACK_VIDEO_YUV422_8 = 0,
  VHD_BUFPACK_VIDEO_YUV422_10 = 2,
  VHD_BUFPACK_VIDEO_RGB_32 = 9,
  VHD_STANDARD_NONE = 55,
};

typedef struct VhdBoard* HANDLE_BOARD;
typedef struct VhdStream* HANDLE_STREAM;
typedef struct VhdSlot* HANDLE_SLOT;

struct VHD_TIMECODE {
  uint32_t which = 0;          // 0 first, 1 second
  uint8_t bytes[4] = {};       // frames, seconds, minutes, hours (BCD)
  uint32_t userBits = 0;
  uint8_t reserved[20] = {};
};

// One ancillary packet: DID, SDID, data count, the user data words, and the
// line it came on.
struct VHD_ANCPACKET {
  uint8_t did = 0;
  uint8_t sdid = 0;
  uint8_t dataCount = 0;
  uint16_t userData[255] = {};
  uint32_t line = 0;
};

struct VHD_AUDIOPAIR {
  std::vector<int32_t> samples;   // interleaved left, right
};

uint32_t VHD_GetApiInfo(uint32_t* version, uint32_t* boards);
const char* VHD_GetBoardModel(uint32_t index);
uint32_t VHD_OpenBoardHandle(uint32_t index, HANDLE_BOARD* board, void*, uint32_t);
uint32_t VHD_CloseBoardHandle(HANDLE_BOARD board);
uint32_t VHD_GetBoardProperty(HANDLE_BOARD board, uint32_t property, uint32_t* value);
uint32_t VHD_SetBoardProperty(HANDLE_BOARD board, uint32_t property, uint32_t value);
// Stream types 0, 1, 9, ... receive; 2, 3, 11, ... transmit (by channel).
uint32_t VHD_OpenStreamHandle(HANDLE_BOARD board, uint32_t type, uint32_t mode, void*, HANDLE_STREAM* stream, void*);
uint32_t VHD_CloseStreamHandle(HANDLE_STREAM stream);
uint32_t VHD_GetStreamProperty(HANDLE_STREAM stream, uint32_t property, uint32_t* value);
uint32_t VHD_SetStreamProperty(HANDLE_STREAM stream, uint32_t property, uint32_t value);
uint32_t VHD_StartStream(HANDLE_STREAM stream);
uint32_t VHD_StopStream(HANDLE_STREAM stream);
// Waits up to timeoutMs for a slot: a received frame, or room on the output.
uint32_t VHD_LockSlotHandle(HANDLE_STREAM stream, HANDLE_SLOT* slot, uint32_t timeoutMs = 20);
// Unlocking a transmit slot queues it for the output.
uint32_t VHD_UnlockSlotHandle(HANDLE_SLOT slot);
uint32_t VHD_GetSlotBuffer(HANDLE_SLOT slot, uint32_t which, uint8_t** data, uint32_t* size);
// When the card captured a received slot's frame, on the host's monotonic
// clock in ns (the card's own stamp, however late the host locks the slot);
// a transmit slot has none (VHDERR_BADARG).
uint32_t VHD_GetSlotCaptureTime(HANDLE_SLOT slot, uint64_t* hostNs);
// The farm's frames carry a timecode as a frame count at the stream
// standard's rate; an embedded one also sets bit 31 (0 is none).
uint32_t VHD_SlotExtractTimecode(HANDLE_SLOT slot, VHD_TIMECODE* tc);
uint32_t VHD_SlotEmbedTimecode(HANDLE_SLOT slot, const VHD_TIMECODE* tc);
uint32_t VHD_SlotExtractAudio(HANDLE_SLOT slot, VHD_AUDIOPAIR* pair);
uint32_t VHD_SlotEmbedAudio(HANDLE_SLOT slot, const VHD_AUDIOPAIR* pair);
// Ancillary packets of a received slot on ancillary stream 1-10 (the
// simulated card puts every packet on stream 1); an index past the end
// answers VHDERR_INVALIDINDEX.
uint32_t VHD_SlotAncGetNbPackets(HANDLE_SLOT slot, uint32_t ancStream, uint32_t, uint32_t* count);
uint32_t VHD_SlotAncGetPacket(HANDLE_SLOT slot, uint32_t ancStream, uint32_t, uint32_t index, VHD_ANCPACKET* packet);
const char* VHD_ERRORCODE_ToPrettyString(uint32_t code);

// The ancillary packets the simulated input of the board with this serial
// carries with its next received frames, one list a frame, oldest first (a
// test's stand-in for the card's VANC).
void VideoMasterSimFeedAnc(uint64_t serial, std::vector<std::vector<VHD_ANCPACKET>> perFrame);

} // namespace videomaster
