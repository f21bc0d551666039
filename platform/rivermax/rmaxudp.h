// Our stand-in for the NVIDIA Rivermax streaming library, over plain UDP
// sockets. It carries the calls the network media library binds at run time
// (by dlopen; the library loads it by name): output streams whose chunks are
// committed for a time and leave paced over the frame with sendmmsg, input
// streams read with recvmmsg with the first bytes of each packet split off
// into a header area, the flows of a stream in arrival order (by the kernel's
// stamps, as one adapter queue hands them), arrival times in the
// chosen clock (a user clock or TAI = CLOCK_REALTIME + 37 s). Not provided:
// adapter PTP clocks (the clock check answers 301 for them), memory
// registration, generic streams, notifications (they answer 303).
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t rmax_stream_id;

// Status codes: only those callers act on.
enum {
  RMAX_OK = 0,
  RMAX_ERR_NO_FREE_CHUNK = 22,      // every chunk is queued or being filled: try again
  RMAX_ERR_NO_CHUNK_TO_SEND = 23,   // commit without a chunk taken
  RMAX_ERR_HW_SEND_QUEUE_FULL = 24, // too many chunks wait for their time: try again
  RMAX_ERR_NO_MEMORY = 25,
  RMAX_ERR_NOT_INITIALAZED = 26,
  RMAX_ERR_BUSY = 29,               // a chunk is still leaving: destroy again later
  RMAX_ERR_HW_COMPLETION_ISSUE = 31, // the socket refused a packet: the stream stops
  RMAX_ERR_UNSUPPORTED_PTP_RT_CLOCK_DEVICE = 301,
  RMAX_ERR_NOT_IMPLEMENTED = 303,
  RMAX_ERR_INVALID_PARAM_1 = 351,
  RMAX_ERR_INVALID_PARAM_2 = 352,   // commit: the time is already past
  RMAX_ERR_INVALID_PARAM_3 = 353,
  RMAX_SIGNAL = 500,                // a signal interrupted a receive
};
#define RMAX_ERR_CLOCK_SETTLING 29  // clock check: not steady yet, ask again

// Library set-up.
typedef struct rmax_init_config {
  uint64_t flags;          // RMAX_INIT_*
  uint64_t cpu_mask[16];   // cores for the library's threads (1024 bits)
} rmax_init_config;
#define RMAX_INIT_HANDLE_SIGNALS 0x1u
#define RMAX_INIT_CPU_MASK 0x2u

typedef struct rmax_lib_version {
  uint32_t major, minor, release;
  rmax_init_config* config;  // may be null
} rmax_lib_version;

int rmax_get_version(uint32_t* major, uint32_t* minor, uint32_t* release, uint32_t* build);
const char* rmax_get_version_string(void);
int rmax_init_version(uint32_t major, uint32_t minor, rmax_init_config* config);
int rmax_init(const rmax_lib_version* version);
int rmax_cleanup(void);
int rmax_device_get_caps(const struct in_addr* address, uint64_t* caps);

// Clocks. The user clock answers ns in the caller's time scale (TAI).
typedef uint64_t (*rmx_user_clock_handler)(void* context);
typedef struct rmx_user_clock_params {
  rmx_user_clock_handler handler;
  void* context;
} rmx_user_clock_params;
typedef struct rmx_device_iface {
  char name[64];           // interface name of the adapter
  struct in_addr address;
} rmx_device_iface;
typedef struct rmx_ip_address {
  uint16_t family;         // 2 = IPv4
  struct in_addr address;
} rmx_ip_address;
typedef struct rmx_ptp_clock_params {
  rmx_device_iface device;
  int set;
} rmx_ptp_clock_params;

int rmx_init_user_clock_v1(rmx_user_clock_params* params);
int rmx_set_user_clock_handler_v1(rmx_user_clock_params* params, rmx_user_clock_handler handler);
int rmx_use_user_clock_v1(rmx_user_clock_params* params);
int rmx_retrieve_device_iface_v1(rmx_device_iface* device, const rmx_ip_address* address);
int rmx_init_ptp_clock_v1(rmx_ptp_clock_params* params);
int rmx_set_ptp_clock_device_v1(rmx_ptp_clock_params* params, const rmx_device_iface* device);
int rmx_use_ptp_clock_v1(rmx_ptp_clock_params* params);
// 0 steady; 301 after an adapter PTP clock was asked for (none here).
int rmx_check_clock_steady_v1(void);
// Current time of the chosen clock in ns (type 0).
int rmax_get_time(int type, uint64_t* ns);

// Output streams. A stream owns memory blocks of chunks; a chunk is
// chunk_size_in_strides packets, packet k at data_ptr + k * data_stride_size
// with the length data_size_arr[k]. The SDP names the destination
// ("c=IN IP4 a.b.c.d"), the port (the m= line) and the pacing (the format
// line's exactframerate and "interlace" for video, "a=ptime:" for audio).
typedef struct rmax_mem_block {
  void* data_ptr;
  void* app_hdr_ptr;        // unused: headers are written into the data strides
  uint16_t* data_size_arr;  // one length per stride of the block
  uint16_t* app_hdr_size_arr;
  size_t chunks_num;
  uint64_t reserved[4];
} rmax_mem_block;
typedef struct rmax_buffer_attr {
  uint32_t chunk_size_in_strides;
  rmax_mem_block* mem_block_array;
  size_t mem_block_array_len;
  uint16_t data_stride_size;
  uint16_t app_hdr_stride_size;
} rmax_buffer_attr;
typedef struct rmax_qos_attr {
  uint8_t dscp;
  uint8_t pcp;
} rmax_qos_attr;
typedef struct rmax_out_stream_params {
  const char* sdp_chr;
  rmax_buffer_attr* buffer_attr;
  rmax_qos_attr* qos;
  uint32_t reserved;
  uint32_t num_packets_per_frame;
  uint32_t media_block_index;
  uint16_t* source_port_arr;
  size_t source_port_arr_sz;
  uint64_t flags;
} rmax_out_stream_params;

int rmax_out_create_stream_ex(rmax_out_stream_params* params, rmax_stream_id* id);
int rmax_out_create_stream(const char* sdp, rmax_buffer_attr* buffer, rmax_qos_attr* qos, uint64_t packets_per_frame,
                           uint32_t media_block_index, rmax_stream_id* id);
int rmax_out_query_address(rmax_stream_id id, uint32_t media_block_index, struct sockaddr_in* local,
                           struct sockaddr_in* destination);
int rmax_out_get_next_chunk(rmax_stream_id id, void** data, void** header);
int rmax_out_get_next_chunk_dynamic(rmax_stream_id id, void** data, void** header, size_t strides,
                                    uint16_t* data_sizes, uint16_t* header_sizes);
// Queues the chunk last taken to leave at time_ns (0: at once); its packets
// are spread over the stream's packet spacing from then on.
int rmax_out_commit(rmax_stream_id id, uint64_t time_ns, int flags);
// Test seam: the next `count` timed commits of output streams sending to
// destination_port are refused as late (RMAX_ERR_INVALID_PARAM_2), as a
// sender held off the CPU past its send time would see; 0 disarms.
int rmax_test_refuse_commits(uint16_t destination_port, uint32_t count);
// Refusals still armed for destination_port.
int rmax_test_refusals_left(uint16_t destination_port);
// Test seam: output streams send with segmentation offload (on, the
// default) or, from their next batch, one datagram a packet, as a capture
// on a wire sees them (a loopback capture sees the unsegmented sends).
int rmax_test_segment_offload(int on);
int rmax_out_skip_chunks(rmax_stream_id id, uint64_t chunks);
int rmax_out_cancel_unsent_chunks(rmax_stream_id id);
int rmax_out_destroy_stream(rmax_stream_id id);
// Counters of an output stream, for tests and diagnostics.
typedef struct rmax_out_stats {
  uint64_t packets_sent;
  uint64_t chunks_sent;
  uint64_t chunks_cancelled;
  uint64_t send_errors;
} rmax_out_stats;
int rmax_out_get_stats(rmax_stream_id id, rmax_out_stats* stats);

// Input streams. Packets land one a stride: the first hdr stride bytes
// (20 for ST 2110-20) in the header area, the rest in the payload area; a
// header stride of 0 keeps packets whole in the payload area.
typedef struct rmax_in_memblock {
  void* ptr;
  size_t sz;
  uint16_t min_size;
  uint16_t max_size;
  uint16_t stride_size;    // filled in by rmax_in_query_buffer_size
} rmax_in_memblock;
typedef struct rmax_in_buffer_attr {
  uint32_t num_of_elements;  // packets the ring holds
  rmax_in_memblock* attr_data;
  rmax_in_memblock* attr_hdr;  // null or max_size 0: no split
} rmax_in_buffer_attr;
typedef struct rmax_in_flow_attr {
  struct sockaddr_in local_addr;   // destination address and port of the flow
  struct sockaddr_in remote_addr;  // source: any when 0
  uint32_t flow_id;
} rmax_in_flow_attr;
typedef struct rmax_in_packet_info {
  uint16_t data_size;
  uint16_t hdr_size;
  uint32_t flow_id;
  uint64_t timestamp;   // arrival time, ns of the chosen clock
} rmax_in_packet_info;
typedef struct rmax_in_completion {
  uint32_t chunk_size;        // packets
  void* data_ptr;
  void* hdr_ptr;
  rmax_in_packet_info* packet_info_arr;
  uint64_t timestamp_first;
  uint64_t timestamp_last;
} rmax_in_completion;
enum { RMAX_RAW_PACKET = 0, RMAX_APP_PROTOCOL_PACKET = 1 };
enum { RMAX_PACKET_TIMESTAMP_RAW_COUNTER = 0, RMAX_PACKET_TIMESTAMP_RAW_NANO = 1, RMAX_PACKET_TIMESTAMP_SYNCED = 2 };
#define RMAX_IN_CREATE_STREAM_INFO_PER_PACKET 64u

int rmax_in_query_buffer_size(int type, const struct sockaddr_in* local, rmax_in_buffer_attr* buffer,
                              size_t* payload_size, size_t* header_size);
int rmax_in_create_stream(int type, const struct sockaddr_in* local, rmax_in_buffer_attr* buffer, int timestamp_format,
                          uint64_t flags, rmax_stream_id* id);
int rmax_in_attach_flow(rmax_stream_id id, const rmax_in_flow_attr* flow);
int rmax_in_detach_flow(rmax_stream_id id, const rmax_in_flow_attr* flow);
// Packets received since the last call, at least min and at most max of
// them. timeout_us 0 polls; a positive one blocks up to that long for the
// first packet. The chunk stays valid until the next call on the stream.
int rmax_in_get_next_chunk(rmax_stream_id id, size_t min_packets, size_t max_packets, int timeout_us, int flags,
                           rmax_in_completion* completion);
int rmax_in_destroy_stream(rmax_stream_id id);

// Bound by callers but not provided here: each answers 303.
int rmax_register_memory(void* address, size_t length, struct in_addr device, uint32_t* key);
int rmax_deregister_memory(void* address, struct in_addr device);
int rmax_out_create_gen_stream(void* params, rmax_stream_id* id);
int rmax_out_modify_gen_stream_rate(rmax_stream_id id, void* rate);
int rmax_out_query_chunk_num(rmax_stream_id id, size_t* chunks);
int rmax_out_commit_chunk(rmax_stream_id id, uint64_t time_ns, void* chunk, uint64_t flags);
int rmax_out_commit_chunk_to(rmax_stream_id id, uint64_t time_ns, void* chunk, uint64_t flags, void* to);
int rmax_get_event_channel(rmax_stream_id id, int* channel);
int rmax_request_notification(rmax_stream_id id, void* overlapped);
int rmx_input_init_chunk_handle_v1(void* handle, rmax_stream_id id);
int rmx_input_get_next_chunk_v1(void* handle);
int rmx_input_get_chunk_completion_v1(void* handle);
int rmx_input_get_packet_info_v1(void* completion, size_t index);

#ifdef __cplusplus
}
#endif
