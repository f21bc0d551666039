// NDI: the calls of the NDI runtime the suite makes (source discovery,
// receiving, sending), bound at run time to an installed runtime
// (libndi.so.5) found in the program's own folder, its ../lib, or the
// system's library folders. Without a runtime no finder, receiver or sender
// can be made and the calls answer "nothing". A runtime that offers the
// finder but not the receive and send calls serves discovery only.
#ifndef NDI_H
#define NDI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The runtime's own layouts.
typedef struct NDIlib_find_create_t {
  bool show_local_sources;
  const char* p_groups;     // null: the default groups
  const char* p_extra_ips;  // null: none
} NDIlib_find_create_t;

typedef struct NDIlib_source_t {
  const char* p_ndi_name;
  const char* p_url_address;
} NDIlib_source_t;

typedef void* NDIlib_find_instance_t;
typedef void* NDIlib_recv_instance_t;
typedef void* NDIlib_send_instance_t;

// Codes as the runtime numbers them.
#define NDI_FOURCC(a, b, c, d) ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | \
                                ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#define NDIlib_FourCC_video_type_UYVY NDI_FOURCC('U', 'Y', 'V', 'Y')
#define NDIlib_FourCC_video_type_V210 NDI_FOURCC('V', '2', '1', '0')
#define NDIlib_FourCC_video_type_BGRA NDI_FOURCC('B', 'G', 'R', 'A')
#define NDIlib_FourCC_video_type_BGRX NDI_FOURCC('B', 'G', 'R', 'X')
#define NDIlib_recv_color_format_UYVY_BGRA 1
#define NDIlib_recv_bandwidth_highest 100
#define NDIlib_frame_format_type_interleaved 0
#define NDIlib_frame_format_type_progressive 1
// Capture results.
#define NDIlib_frame_type_none 0
#define NDIlib_frame_type_video 1
#define NDIlib_frame_type_audio 2
#define NDIlib_frame_type_metadata 3
// Timecode the runtime fills in itself.
#define NDIlib_send_timecode_synthesize INT64_MAX

typedef struct NDIlib_video_frame_v2_t {
  int xres, yres;
  uint32_t FourCC;
  int frame_rate_N, frame_rate_D;
  float picture_aspect_ratio;      // 0: square pixels
  int frame_format_type;
  int64_t timecode;                // 100 ns units
  uint8_t* p_data;
  int line_stride_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
} NDIlib_video_frame_v2_t;

// Planar 32-bit float sound: channel c at p_data + c * stride bytes.
typedef struct NDIlib_audio_frame_v2_t {
  int sample_rate, no_channels, no_samples;
  int64_t timecode;
  float* p_data;
  int channel_stride_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
} NDIlib_audio_frame_v2_t;

typedef struct NDIlib_metadata_frame_t {
  int length;                      // 0: the text is zero-terminated
  int64_t timecode;
  char* p_data;
} NDIlib_metadata_frame_t;

typedef struct NDIlib_recv_create_t {
  NDIlib_source_t source_to_connect_to;
  int color_format;
  int bandwidth;
  bool allow_video_fields;
} NDIlib_recv_create_t;

typedef struct NDIlib_tally_t {
  bool on_program, on_preview;
} NDIlib_tally_t;

typedef struct NDIlib_send_create_t {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video, clock_audio;
} NDIlib_send_create_t;

bool NDIlib_is_supported_CPU(void);
bool NDIlib_initialize(void);

// Discovery. Null without a runtime, or when the runtime makes none.
NDIlib_find_instance_t NDIlib_find_create2(const NDIlib_find_create_t* settings);
// True when the list of sources changed within timeoutMs.
bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t finder, uint32_t timeoutMs);
// The finder's current sources (owned by the finder), *count set.
const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t finder, uint32_t* count);
void NDIlib_find_destroy(NDIlib_find_instance_t finder);

// Receiving. Null without the receive calls.
NDIlib_recv_instance_t NDIlib_recv_create2(const NDIlib_recv_create_t* settings);
bool NDIlib_recv_set_tally(NDIlib_recv_instance_t recv, const NDIlib_tally_t* tally);
// One frame of any of the kinds given (null: not wanted) within timeoutMs;
// the frame type, NDIlib_frame_type_none when nothing came. A frame filled
// in belongs to the receiver until freed with the matching call.
int NDIlib_recv_capture(NDIlib_recv_instance_t recv, NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio,
                        NDIlib_metadata_frame_t* metadata, uint32_t timeoutMs);
void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t recv, const NDIlib_video_frame_v2_t* video);
void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t recv, const NDIlib_audio_frame_v2_t* audio);
void NDIlib_recv_free_metadata(NDIlib_recv_instance_t recv, const NDIlib_metadata_frame_t* metadata);
void NDIlib_recv_destroy(NDIlib_recv_instance_t recv);

// Sending. Null without the send calls.
NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* settings);
void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t send, const NDIlib_metadata_frame_t* metadata);
void NDIlib_send_send_video_v2(NDIlib_send_instance_t send, const NDIlib_video_frame_v2_t* video);
void NDIlib_send_send_audio_v2(NDIlib_send_instance_t send, const NDIlib_audio_frame_v2_t* audio);
void NDIlib_send_destroy(NDIlib_send_instance_t send);

// Binds the runtime at path instead of searching for it (before the first
// call; an installation in a place of its own, and tests). 0 when it loads
// and offers the discovery calls.
int ndifindUseRuntime(const char* path);
// Non-zero once a runtime is bound.
int ndifindHasRuntime(void);
// Non-zero when the bound runtime also receives and sends.
int ndiHasMedia(void);
// Why no runtime is bound (the library not found, or the call it lacks), ""
// once one is; valid until the next ndifindUseRuntime.
const char* ndifindRuntimeError(void);

#ifdef __cplusplus
}
#endif

#endif
