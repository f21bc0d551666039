// Stands in for the vMI receive-module library: one module receives the
// flows its initialisation string names over UDP (recvmmsg) and hands out
// reference-counted frames: RFC 4175 video (4:2:2 10-bit, 5 bytes per two
// pixels, the first field's lines before the second's) and L24 audio
// (interleaved big-endian 24-bit, cut into one frame per received picture,
// or every 1920 sample frames without video, each with the RTP times of
// its packets where they do not run on); ST 2022-6 input ("smpte") of
// 1080-line HD-SDI rasters, whose active picture is handed out in the RFC
// 4175 layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Events given to the callback.
#define VMI_EVENT_FRAME 3  // a frame is ready; the callback owns one reference
#define VMI_EVENT_END 5    // the module stopped on its own (socket failure)

// Frame header numbers.
#define VMI_HDR_KIND 2       // 1 video, 2 audio, 3 ancillary
#define VMI_HDR_TIMESTAMP 3  // uint64_t: RTP timestamp (first packet)
#define VMI_HDR_WIDTH 4
#define VMI_HDR_HEIGHT 5
#define VMI_HDR_CHANNELS 9
#define VMI_HDR_RATE_CODE 11  // 1 44100, 2 48000, 3 96000
#define VMI_HDR_PAYLOAD 13    // payload bytes
#define VMI_HDR_FRATE 14      // frame-rate code as ST 2022-6's FRATE
#define VMI_HDR_FRAME 18      // frame-format code as ST 2022-6's FRAME
#define VMI_HDR_CF 20         // clock-frequency code (0: none)
#define VMI_HDR_LOST 30       // packets dropped by this module so far
// Audio: the RTP timestamp (bits as int32_t) of the picture whose completion
// cut the frame, so the sound came up to that picture's arrival; -1 (no
// value) for a frame cut otherwise.
#define VMI_HDR_CUT_PICTURE 31

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*libVMI_callback)(void* context, int32_t event, int32_t word1, int32_t word2, int32_t frame);

// "id=..,name=..,loglevel=..,in_type=tr03|aes67,port=..,ip=..|mcastgroup=..[,interface=..],..."
// Returns the module identifier, -1 for a bad string or a refused input.
int32_t libVMI_create_module_ext(libVMI_callback callback, const char* init, void* context);
int32_t libVMI_start_module(int32_t module);  // 0, -1 when a socket cannot be opened
int32_t libVMI_stop_module(int32_t module);   // joins the receive threads
// Hands one datagram to the module's input (0 the first named) as its
// socket would, on the caller's thread: for a module not started (tests
// and fuzzing). 0, or -1 for an unknown module or input, or one started.
int32_t libVMI_feed_packet(int32_t module, int32_t input, const uint8_t* packet, size_t size);
int32_t libVMI_close(int32_t module);

// Header values are written as int32_t, the timestamp (3) as uint64_t.
// 0, or -1 for an unknown frame or header.
int32_t libVMI_get_frame_headers(int32_t frame, int32_t header, void* value);
uint8_t* libVMI_get_frame_buffer(int32_t frame);
int32_t libVMI_rtp_info_getsize(int32_t frame);
uint8_t* libVMI_get_rtp_info_buffer(int32_t frame);
int32_t libvmi_frame_addref(int32_t frame, uint32_t ms);
int32_t libvmi_frame_release(int32_t frame);

// A module's packet counts by RTP sequence, over all its inputs.
typedef struct {
  uint64_t lost;        // packets missing by sequence
  uint64_t reordered;   // packets that came after a later one and filled their gap
  uint64_t duplicates;  // video packets that came twice (the copy is dropped)
  uint64_t damaged;     // pictures dropped because a packet of theirs was lost
  uint64_t audioPackets;  // L24 packets read, malformed ones included
  uint64_t videoPackets;  // RFC 4175 and ST 2022-6 packets read, likewise
} libVMI_sequence_counters;
// 0, or -1 for an unknown module.
int32_t libVMI_get_sequence_counters(int32_t module, libVMI_sequence_counters* out);

// An audio frame's places where the sound does not run on from the bytes
// before (its first packet, and after lost, late or repeated packets):
// the byte offset in the payload and the RTP time of the sample there.
typedef struct {
  uint32_t offset;
  uint32_t rtp;
} libVMI_audio_mark;
// Copies up to `max` of the frame's marks to `out` (may be null) and
// returns how many it has; -1 for an unknown frame.
int32_t libVMI_get_audio_marks(int32_t frame, libVMI_audio_mark* out, int32_t max);

// Frames alive (for tests: every reference given out was dropped).
int32_t libVMI_live_frames(void);

#ifdef __cplusplus
}
#endif
