/*
 * Presents simulated farm devices as board, stream and slot handles. A caller opens a board, opens
 * a stream by type number, sets standard and packing, starts it, then locks and unlocks slots in
 * turn. Locking a receive slot takes a frame from the device, while a transmit slot starts blank
 * and reaches the device at unlock. RGB pictures are converted to or from the link's 4:2:2 on the
 * way. Each handle is a heap object with a plain pointer to its parent, so slots must be unlocked
 * before their stream closes, and streams closed before their board.
 */
#include "videomaster.h"

#include <deque>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>

#include "boardsim.h"
#include "pixconv_display.h"

namespace videomaster {

using boardsim::Kit;

// The shared pointer keeps the device object alive while the handle is open; whether the card is
// still there is asked separately through Present().
struct VhdBoard {
  std::shared_ptr<boardsim::Device> dev;
};
struct VhdStream {
  VhdBoard* board = nullptr;
  bool receive = true;
  int channel = 0;
  bool started = false;
  // Set by the host's control thread while its worker locks slots, as the
  // kit allows: each property is one word of its own.
  std::atomic<uint32_t> standard{VHD_STANDARD_NONE};
  std::atomic<uint32_t> divisor{0};
  std::atomic<uint32_t> packing{VHD_BUFPACK_VIDEO_YUV422_8};
  // Cached size of a transmit picture. It stays 0 until a standard or packing is set, and locking
  // a slot then falls back to 1920x1080 at two bytes a pixel.
  std::atomic<uint32_t> frameBytes{0};
  // On the real-time clock a receiving host is followed: the card's clock
  // waits (within the farm's bound) for a host the machine's load held back
  // rather than running its few slots over. Stepped clocks are the test's.
  std::mutex followLock;
  // Null on transmit streams, under stepped clocks and while stopped. Locking a slot reports
  // progress to it while another thread may be stopping the stream, hence followLock.
  std::unique_ptr<boardsim::TickFollower> follower;
};
// One locked frame, from VHD_LockSlotHandle until VHD_UnlockSlotHandle deletes it.
struct VhdSlot {
  VhdStream* stream = nullptr;
  boardsim::SimFrame frame;
  std::vector<VHD_ANCPACKET> anc;
};

namespace {

std::mutex g_ancLock;
// Packet lists waiting by board serial, one list a frame. The key names no channel, so receive
// streams of the same board draw from one queue, in the order they lock slots.
std::map<uint64_t, std::deque<std::vector<VHD_ANCPACKET>>> g_anc;

// Looks up with find, so a serial that was never fed gets no map entry; it and a drained queue
// both give an empty list.
std::vector<VHD_ANCPACKET> takeAnc(uint64_t serial)
{
  std::lock_guard<std::mutex> g(g_ancLock);
  auto it = g_anc.find(serial);
  if (it == g_anc.end() || it->second.empty()) return {};
  std::vector<VHD_ANCPACKET> out = std::move(it->second.front());
  it->second.pop_front();
  return out;
}

// The position in the table is the channel: type 10 is receive channel 3, type 33 transmit channel
// 4. An unknown type gives -1 and leaves *receive as it was.
int channelOf(uint32_t type, bool* receive)
{
  static const uint32_t rx[] = {0, 1, 9, 10, 20, 21, 22, 23, 44, 45, 46, 47};
  static const uint32_t tx[] = {2, 3, 11, 12, 33, 34, 35, 36, 48, 49, 50, 51};
  for (int i = 0; i < 12; ++i) {
    if (rx[i] == type) return *receive = true, i;
    if (tx[i] == type) return *receive = false, i;
  }
  return -1;
}

// Puts the tens in the high nibble, so 47 becomes 0x47; holds for values up to 99.
uint32_t bcd(uint32_t v) { return ((v / 10) << 4) | (v % 10); }

// A farm word of 0 is "no timecode"; an embedded one carries this bit, so
// 00:00:00:00 travels too.
constexpr uint32_t kTimecodePresent = 0x80000000u;

// Frames a second of a video standard (its timecode's frame count).
uint32_t fpsOf(uint32_t standard)
{
  switch (standard) {
  case 0: case 2: case 6: case 12: case 15: case 27: case 32: return 25;
  case 4: case 10: case 29: return 50;
  case 5: case 9: case 30: return 60;
  case 8: case 11: case 14: case 26: case 31: return 24;
  default: return 30;
  }
}

struct Raster {
  int32_t width, height;
};

// The picture size of a video standard (1920x1080 unless it says otherwise).
Raster rasterOf(uint32_t standard)
{
  switch (standard) {
  case 4: case 5: case 14: case 15: case 16: return {1280, 720};
  case 6: return {720, 576};
  case 7: return {720, 486};
  case 26: case 27: case 28: case 29: case 30: return {3840, 2160};
  case 31: case 32: case 33: return {4096, 2160};
  default: return {1920, 1080};
  }
}

// Rounds the width up to whole blocks: 1280 pixels take 27 blocks, 3456 bytes a line, and 1920
// take 40 blocks, 5120 bytes.
uint32_t v210Bytes(Raster r) { return (uint32_t(r.width) + 47u) / 48u * 128u * uint32_t(r.height); }
uint32_t uyvyBytes(Raster r) { return uint32_t(r.width) * uint32_t(r.height) * 2u; }

// Bytes of one picture of a video standard in a buffer packing: 8-bit 4:2:2
// two bytes a pixel, v210 whole 48-pixel blocks of 128 bytes a line, RGB
// four bytes a pixel.
uint32_t frameBytesOf(uint32_t standard, uint32_t packing)
{
  const Raster r = rasterOf(standard);
  if (packing == VHD_BUFPACK_VIDEO_YUV422_10) return v210Bytes(r);
  if (packing == VHD_BUFPACK_VIDEO_RGB_32) return uint32_t(r.width) * uint32_t(r.height) * 4u;
  return uyvyBytes(r);
}

uint32_t matrixOf(Raster r) { return r.height >= 720 ? PC_DISP_BT709 : PC_DISP_BT601; }

// A received link picture (8-bit UYVY or v210, told apart by its size) as
// the RGB buffer of the slot; any other size is handed on unchanged, so the
// caller sees a picture that is not of its layout.
void linkToRgb(uint32_t standard, std::vector<uint8_t>* video)
{
  const Raster r = rasterOf(standard);
  uint32_t fourcc;
  // The two sizes cannot coincide for one raster: 1280x720 is 1843200 bytes as UYVY and 2488320 as
  // v210.
  if (video->size() == uyvyBytes(r)) fourcc = PC_FMT_UYVY;
  else if (video->size() == v210Bytes(r)) fourcc = PC_FMT_V210;
  else return;
  std::vector<uint8_t> rgb(size_t(r.width) * size_t(r.height) * 4u);
  // The swap waits for success, so a failed conversion also leaves the link picture in the slot.
  if (pcDisplayToRgb(fourcc, video->data(), pcDisplayRowBytes(fourcc, r.width), video->size(), rgb.data(),
                     uint32_t(r.width) * 4u, rgb.size(), r.width, r.height, matrixOf(r)) == PC_OK)
    video->swap(rgb);
}

// A sent RGB slot buffer as the link's 8-bit 4:2:2 picture.
bool rgbToLink(uint32_t standard, std::vector<uint8_t>* video)
{
  const Raster r = rasterOf(standard);
  std::vector<uint8_t> uyvy(uyvyBytes(r));
  // On failure the RGB buffer is left in place and the caller gets false, which keeps the frame
  // from being queued.
  if (pcDisplayFromRgb(video->data(), uint32_t(r.width) * 4u, video->size(), PC_FMT_UYVY, uyvy.data(),
                       uint32_t(r.width) * 2u, uyvy.size(), r.width, r.height, matrixOf(r)) != PC_OK)
    return false;
  video->swap(uyvy);
  return true;
}

} // namespace

uint32_t VHD_GetApiInfo(uint32_t* version, uint32_t* boards)
{
  // Packs 6, 13 and 42 into 0x060D002A. Either output may be null.
  if (version) *version = (6u << 24) | (13u << 16) | 42u;
  uint32_t n = 0;
  for (const auto& d : boardsim::BoardSimDevices(Kit::Deltacast))
    if (d->Present()) ++n;
  if (boards) *boards = n;
  return VHDERR_NOERROR;
}

const char* VHD_GetBoardModel(uint32_t index)
{
  return boardsim::BoardSimDevice(Kit::Deltacast, index) ? "DELTA-3G-elp-d 4c (simulated)" : nullptr;
}

uint32_t VHD_OpenBoardHandle(uint32_t index, HANDLE_BOARD* board, void*, uint32_t)
{
  if (!board) return VHDERR_BADARG;
  auto d = boardsim::BoardSimDevice(Kit::Deltacast, index);
  if (!d || !d->Present()) return VHDERR_INVALIDINDEX;
  *board = new VhdBoard{d};
  d->Log("VHD_OpenBoardHandle");
  return VHDERR_NOERROR;
}

// Frees the handle alone. Streams opened on it are not closed here and would keep a dangling board
// pointer, so close them first.
uint32_t VHD_CloseBoardHandle(HANDLE_BOARD board)
{
  if (!board) return VHDERR_INVALIDHANDLE;
  board->dev->Log("VHD_CloseBoardHandle");
  delete board;
  return VHDERR_NOERROR;
}

uint32_t VHD_GetBoardProperty(HANDLE_BOARD board, uint32_t property, uint32_t* value)
{
  if (!board || !value) return VHDERR_INVALIDHANDLE;
  if (!board->dev->Present()) return VHDERR_DEVICE;
  switch (property) {
  case VHD_CORE_BP_BOARD_TYPE: *value = uint32_t(board->dev->Desc().modelId); return 0;
  case VHD_CORE_BP_NB_RXCHANNELS: *value = uint32_t(board->dev->Desc().sdiInputs); return 0;
  case VHD_CORE_BP_NB_TXCHANNELS: *value = uint32_t(board->dev->Desc().sdiOutputs); return 0;
  // Other property numbers go to the device unchanged, as VHD_SetBoardProperty does with all of
  // its own.
  default: return board->dev->Read(property, value) ? 0u : uint32_t(VHDERR_DEVICE);
  }
}

uint32_t VHD_SetBoardProperty(HANDLE_BOARD board, uint32_t property, uint32_t value)
{
  if (!board) return VHDERR_INVALIDHANDLE;
  board->dev->Log("VHD_SetBoardProperty " + std::to_string(property) + "=" + std::to_string(value));
  return board->dev->Write(property, value) ? 0u : uint32_t(VHDERR_DEVICE);
}

uint32_t VHD_OpenStreamHandle(HANDLE_BOARD board, uint32_t type, uint32_t, void*, HANDLE_STREAM* stream, void*)
{
  if (!board || !stream) return VHDERR_INVALIDHANDLE;
  bool receive = true;
  const int ch = channelOf(type, &receive);
  const auto& d = board->dev->Desc();
  // The limit is the count for the stream's own direction: with four inputs, type 20 (receive
  // channel 4) is refused.
  if (ch < 0 || ch >= (receive ? d.sdiInputs : d.sdiOutputs)) return VHDERR_INVALIDINDEX;
  VhdStream* s = new VhdStream;
  s->board = board;
  s->receive = receive;
  s->channel = ch;
  *stream = s;
  return VHDERR_NOERROR;
}

uint32_t VHD_CloseStreamHandle(HANDLE_STREAM stream)
{
  if (!stream) return VHDERR_INVALIDHANDLE;
  // The device channel has to be stopped while the stream still exists, as the stop needs its
  // board and channel.
  if (stream->started) VHD_StopStream(stream);
  delete stream;
  return VHDERR_NOERROR;
}

uint32_t VHD_GetStreamProperty(HANDLE_STREAM s, uint32_t property, uint32_t* value)
{
  if (!s || !value) return VHDERR_INVALIDHANDLE;
  if (!s->board->dev->Present()) return VHDERR_DEVICE;
  // A receive stream reports what arrives at the input, not what was set on the stream.
  if (s->receive && (property == VHD_SDI_SP_VIDEO_STANDARD || property == VHD_SDI_SP_CLOCK_DIVISOR)) {
    // Inputs count from 1 here and channels from 0. A word of 0x0108 reads as standard 8, divisor
    // 1; a word of 0 means no signal, so standard 0 shows only with a nonzero divisor.
    const uint32_t sig = s->board->dev->InputSignal(s->channel + 1);
    if (!sig) {
      *value = property == VHD_SDI_SP_VIDEO_STANDARD ? uint32_t(VHD_STANDARD_NONE) : 0;
      return 0;
    }
    *value = property == VHD_SDI_SP_VIDEO_STANDARD ? (sig & 0xFFu) : (sig >> 8) & 0xFFu;
    return 0;
  }
  if (property == VHD_SDI_SP_VIDEO_STANDARD) return *value = s->standard, 0;
  if (property == VHD_SDI_SP_CLOCK_DIVISOR) return *value = s->divisor, 0;
  if (property == VHD_CORE_SP_BUFFERQUEUE_FILLING || property == VHD_CORE_SP_SLOTS_COUNT) {
    boardsim::CircStatus st;
    if (!s->started || !s->board->dev->CircStatusOf(s->channel, &st)) return *value = 0, uint32_t(VHDERR_NOTSTARTED);
    // Dropped frames count too, so the figure follows elapsed frame times and not just the frames
    // that were handled.
    if (property == VHD_CORE_SP_SLOTS_COUNT) return *value = st.framesProcessed + st.framesDropped, 0;
    return *value = st.bufferLevel, 0;
  }
  if (property == VHD_CORE_SP_BUFFER_PACKING) return *value = s->packing, 0;
  *value = 0;
  // An unknown property reads as 0 with success, so the caller cannot tell it from a real zero.
  return 0;
}

uint32_t VHD_SetStreamProperty(HANDLE_STREAM s, uint32_t property, uint32_t value)
{
  if (!s) return VHDERR_INVALIDHANDLE;
  if (property == VHD_CORE_SP_BUFFER_PACKING) {
    if (value != VHD_BUFPACK_VIDEO_YUV422_8 && value != VHD_BUFPACK_VIDEO_YUV422_10 && value != VHD_BUFPACK_VIDEO_RGB_32)
      return VHDERR_BADARG;
    s->packing = value;
    // Recomputed here and when the standard changes, so the two may be set in either order.
    // Standard 29 with RGB gives 3840 x 2160 x 4 = 33177600 bytes.
    s->frameBytes = frameBytesOf(s->standard, value);
  }
  if (property == VHD_SDI_SP_VIDEO_STANDARD) {
    // A transmit slot holds one picture of the stream's standard.
    s->standard = value;
    // Receive streams need the standard set as well: RGB conversion and timecodes go by this
    // value, not by the input signal. Left at VHD_STANDARD_NONE it means 1920x1080 and 30 frames a
    // second.
    s->frameBytes = frameBytesOf(value, s->packing);
  }
  if (property == VHD_SDI_SP_CLOCK_DIVISOR) s->divisor = value;
  return 0;
}

uint32_t VHD_StartStream(HANDLE_STREAM s)
{
  if (!s) return VHDERR_INVALIDHANDLE;
  auto& d = s->board->dev;
  if (!d->Present()) return VHDERR_DEVICE;
  // Receive streams are circulation channels 0-11, transmit ones 12-23
  // (the farm's card keeps channel N on input and output N+1 otherwise).
  const int circ = s->channel;
  if (!d->CircInit(circ, s->receive, 0, 7) || !d->CircStart(circ)) return VHDERR_DEVICE;
  // A clock period of 0 means a stepped clock, which gets no follower.
  if (s->receive && boardsim::BoardSimClockPeriod()) {
    std::lock_guard<std::mutex> g(s->followLock);
    s->follower = std::make_unique<boardsim::TickFollower>(boardsim::BoardSimNow());
  }
  // Set last, so a start the device refuses leaves the stream stopped.
  s->started = true;
  d->Log(std::string("VHD_StartStream ") + (s->receive ? "rx" : "tx"));
  return 0;
}

uint32_t VHD_StopStream(HANDLE_STREAM s)
{
  if (!s) return VHDERR_INVALIDHANDLE;
  if (!s->started) return VHDERR_NOTSTARTED;
  s->board->dev->CircStop(s->channel);
  s->started = false;
  // Declared outside the locked block so that the follower is destroyed after followLock is
  // released.
  std::unique_ptr<boardsim::TickFollower> gone;
  {
    std::lock_guard<std::mutex> g(s->followLock);
    gone = std::move(s->follower);
  }
  return 0;
}

uint32_t VHD_LockSlotHandle(HANDLE_STREAM s, HANDLE_SLOT* slot, uint32_t timeoutMs)
{
  if (!s || !slot) return VHDERR_INVALIDHANDLE;
  if (!s->started) return VHDERR_NOTSTARTED;
  auto& d = s->board->dev;
  if (!d->Present()) return VHDERR_DEVICE;
  if (s->receive) {
    boardsim::SimFrame f;
    // The host is done with every tick up to the frame it takes; with none
    // waiting, with every tick so far.
    auto done = [&](int64_t after) {
      std::lock_guard<std::mutex> g(s->followLock);
      if (s->follower) s->follower->Done(after);
    };
    // Takes a waiting frame at once; otherwise it waits for a tick and tries one more time. The
    // same clock reading goes to the follower and to the wait, so the two agree on which ticks are
    // past.
    if (!d->CircTake(s->channel, &f)) {
      const int64_t now = boardsim::BoardSimNow();
      done(now);
      boardsim::BoardSimWaitTick(now, int(timeoutMs));
      if (!d->CircTake(s->channel, &f)) return VHDERR_TIMEOUT;
    }
    // A negative tick marks a frame without a capture time; it is not reported to the follower.
    if (f.tick >= 0) done(f.tick);
    // Converted at lock time, so VHD_GetSlotBuffer already shows RGB. Packets are taken only after
    // a frame was, so a time-out uses up no list.
    if (s->packing == VHD_BUFPACK_VIDEO_RGB_32) linkToRgb(s->standard, &f.video.edit());
    *slot = new VhdSlot{s, std::move(f), takeAnc(d->Desc().serial)};
    return 0;
  }
  boardsim::CircStatus st;
  // Seven queued frames count as full. The level is looked at again after one wait, and a status
  // query that fails is treated as room.
  if (d->CircStatusOf(s->channel, &st) && st.bufferLevel >= 7) {
    boardsim::BoardSimWaitTick(boardsim::BoardSimNow(), int(timeoutMs));
    if (d->CircStatusOf(s->channel, &st) && st.bufferLevel >= 7) return VHDERR_TIMEOUT;
  }
  VhdSlot* x = new VhdSlot{s, {}, {}};
  const uint32_t bytes = s->frameBytes;
  // Zero-filled at full size, so the host can draw into it without sizing it first.
  x->frame.video.assign(bytes ? bytes : 1920u * 1080u * 2u, 0);
  x->frame.audioChannels = 2;
  *slot = x;
  return 0;
}

// Deletes the slot whatever the result, so the handle is dead even after an error code. A received
// slot is simply discarded.
uint32_t VHD_UnlockSlotHandle(HANDLE_SLOT slot)
{
  if (!slot) return VHDERR_INVALIDHANDLE;
  uint32_t r = 0;
  VhdStream* s = slot->stream;
  if (!s->receive) {
    // A picture that cannot be converted never reaches CircPut; the frame is lost and the caller
    // gets VHDERR_BADARG.
    if (s->packing == VHD_BUFPACK_VIDEO_RGB_32 && !rgbToLink(s->standard, &slot->frame.video.edit())) r = VHDERR_BADARG;
    else if (!s->board->dev->CircPut(s->channel, std::move(slot->frame))) r = VHDERR_DEVICE;
  }
  delete slot;
  return r;
}

uint32_t VHD_GetSlotCaptureTime(HANDLE_SLOT slot, uint64_t* hostNs)
{
  if (!slot || !hostNs) return VHDERR_INVALIDHANDLE;
  if (!slot->stream->receive || slot->frame.tick < 0) return VHDERR_BADARG;
  *hostNs = uint64_t(slot->frame.hostNs);
  return 0;
}

// The pointer leads into the slot's own picture and ends with the unlock. The size is the real
// one, which is how a received picture left unconverted can be noticed.
uint32_t VHD_GetSlotBuffer(HANDLE_SLOT slot, uint32_t, uint8_t** data, uint32_t* size)
{
  if (!slot || !data || !size) return VHDERR_INVALIDHANDLE;
  *data = slot->frame.video.writable();
  *size = uint32_t(slot->frame.video.size());
  return 0;
}

uint32_t VHD_SlotExtractTimecode(HANDLE_SLOT slot, VHD_TIMECODE* tc)
{
  if (!slot || !tc || tc->which > 1) return VHDERR_BADARG;
  const uint32_t w = slot->frame.rp188[tc->which] & ~kTimecodePresent;
  // Tests the word with its presence bit still on: 0x80000000 is midnight, 0 is no timecode.
  if (!slot->frame.rp188[tc->which]) return VHDERR_BADARG;
  // The farm carries a timecode as a frame count at the standard's rate.
  const uint32_t fps = fpsOf(slot->stream->standard);
  // At 25 frames, a count of 93079 splits into frame 4, second 3, minute 2, hour 1. Hours wrap at
  // 24.
  const uint32_t f = w % fps, s = (w / fps) % 60, m = (w / (fps * 60)) % 60, h = (w / (fps * 3600)) % 24;
  tc->bytes[0] = uint8_t(bcd(f));
  tc->bytes[1] = uint8_t(bcd(s));
  tc->bytes[2] = uint8_t(bcd(m));
  tc->bytes[3] = uint8_t(bcd(h));
  tc->userBits = 0;
  return 0;
}

uint32_t VHD_SlotEmbedTimecode(HANDLE_SLOT slot, const VHD_TIMECODE* tc)
{
  if (!slot || !tc || tc->which > 1) return VHDERR_BADARG;
  // Undoes bcd, so 0x23 becomes 23. Digits are not checked, yet even 0xFF bytes (165 each) give a
  // count far below bit 31. User bits are not carried.
  auto un = [](uint8_t b) { return uint32_t(b >> 4) * 10u + (b & 15u); };
  const uint32_t fps = fpsOf(slot->stream->standard);
  slot->frame.rp188[tc->which] =
      kTimecodePresent | (un(tc->bytes[0]) + fps * (un(tc->bytes[1]) + 60u * (un(tc->bytes[2]) + 60u * un(tc->bytes[3]))));
  return 0;
}

uint32_t VHD_SlotExtractAudio(HANDLE_SLOT slot, VHD_AUDIOPAIR* pair)
{
  if (!slot || !pair) return VHDERR_BADARG;
  const int ch = slot->frame.audioChannels;
  pair->samples.clear();
  // Fewer than two channels is not an error: the pair comes back empty with success.
  if (ch < 2) return 0;
  // Samples are interleaved over all channels: 16000 values in 8 channels make 2000 a channel, and
  // the pair takes channels 0 and 1 of each group.
  const size_t n = slot->frame.audio.size() / size_t(ch);
  pair->samples.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    pair->samples[2 * i] = slot->frame.audio[i * size_t(ch)];
    pair->samples[2 * i + 1] = slot->frame.audio[i * size_t(ch) + 1];
  }
  return 0;
}

uint32_t VHD_SlotEmbedAudio(HANDLE_SLOT slot, const VHD_AUDIOPAIR* pair)
{
  if (!slot || !pair) return VHDERR_BADARG;
  // Replaces any audio already in the slot; the channel count must match the interleaved pair
  // stored next.
  slot->frame.audioChannels = 2;
  slot->frame.audio = pair->samples;
  return 0;
}

uint32_t VHD_SlotAncGetNbPackets(HANDLE_SLOT slot, uint32_t ancStream, uint32_t, uint32_t* count)
{
  if (!slot || !count || ancStream < 1 || ancStream > 10) return VHDERR_BADARG;
  *count = ancStream == 1 ? uint32_t(slot->anc.size()) : 0;
  return 0;
}

uint32_t VHD_SlotAncGetPacket(HANDLE_SLOT slot, uint32_t ancStream, uint32_t, uint32_t index, VHD_ANCPACKET* packet)
{
  if (!slot || !packet || ancStream < 1 || ancStream > 10) return VHDERR_BADARG;
  // Streams 2 to 10 are valid but hold nothing, so every index on them is past the end.
  if (ancStream != 1 || index >= slot->anc.size()) return VHDERR_INVALIDINDEX;
  *packet = slot->anc[index];
  return 0;
}

void VideoMasterSimFeedAnc(uint64_t serial, std::vector<std::vector<VHD_ANCPACKET>> perFrame)
{
  std::lock_guard<std::mutex> g(g_ancLock);
  auto& q = g_anc[serial];
  // Appends behind lists still waiting. An empty list is kept as a frame without packets, which
  // holds later lists to their frames.
  for (auto& f : perFrame) q.push_back(std::move(f));
}

const char* VHD_ERRORCODE_ToPrettyString(uint32_t code)
{
  switch (code) {
  case VHDERR_NOERROR: return "No error";
  case VHDERR_INVALIDINDEX: return "Invalid index";
  case VHDERR_INVALIDHANDLE: return "Invalid handle";
  case VHDERR_BADARG: return "Invalid argument";
  case VHDERR_NOTSTARTED: return "Stream not started";
  case VHDERR_DEVICE: return "Device error";
  case VHDERR_TIMEOUT: return "Time-out";
  default: return "Unknown error";
  }
}

} // namespace videomaster
