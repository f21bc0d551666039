// Session descriptions (RFC 4566 and its extensions): records, a line
// parser with validation, attribute and format-parameter parsers, queries
// and writers. Plain functions over opaque handles; every diagnostic goes to
// standard output, prefixed by the description's label, and only when its
// switch is on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SDP_SUCCESS = 0,
  SDP_FAILURE = 1,
  SDP_INVALID_SDP_PTR = 2,
  SDP_NOT_SDP_DESCRIPTION = 3,
  SDP_INVALID_TOKEN_ORDERING = 4,
  SDP_INVALID_PARAMETER = 5,
  SDP_INVALID_MEDIA_LEVEL = 6,
  SDP_INVALID_CAPABILITY = 7,
  SDP_NO_RESOURCE = 8,
  SDP_UNRECOGNIZED_TOKEN = 9,
  SDP_NULL_BUF_PTR = 10,
  SDP_POTENTIAL_SDP_OVERFLOW = 11,
  SDP_VERSION_LINE_NOT_FIRST = 12,
  SDP_FIELD_VALUE_OVERFLOW = 13,
  SDP_INVALID_BOOLEAN = 14,
  SDP_INVALID_RTCP_PER_RCVR_BW_LINE = 15,
  SDP_INVALID_FMTP_RTX_LINE = 16,
  SDP_INVALID_RTPMAP_LINE = 17,
  SDP_INVALID_CLOCK_IN_RTPMAP_LINE = 18,
  SDP_INVALID_GROUP_LINE = 19,
  SDP_INVALID_RTCP_LINE = 20,
  SDP_INVALID_SRC_FILTER_LINE = 21,
  SDP_INVALID_RTCP_UNICAST_LINE = 22,
  SDP_INVALID_RTCP_FB_LINE = 23,
  SDP_INVALID_RTCP_RSIZE_LINE = 24,
  SDP_INVALID_RTCP_XR_LINE = 25,
} sdp_result;

enum { SDP_MEDIA_UNSUPPORTED = 14, SDP_MEDIA_NOT_GIVEN = 15 };
enum { SDP_NT_IN = 0, SDP_NT_ATM = 1, SDP_NT_FR = 2, SDP_NT_LOCAL = 3, SDP_NT_UNSUPPORTED = 5, SDP_NT_NOT_GIVEN = 6 };
enum { SDP_AT_IP4 = 0, SDP_AT_IP6 = 1, SDP_AT_NSAP = 2, SDP_AT_EPN = 3, SDP_AT_E164 = 4, SDP_AT_GWID = 5,
       SDP_AT_UNSUPPORTED = 7, SDP_AT_ANY = 8, SDP_AT_NOT_GIVEN = 9 };
enum { SDP_TRANSPORT_RTPAVP = 0, SDP_TRANSPORT_UDP = 1, SDP_TRANSPORT_UDPTL = 2, SDP_TRANSPORT_CES10 = 3,
       SDP_TRANSPORT_LOCAL = 4, SDP_TRANSPORT_AAL2_ITU = 5, SDP_TRANSPORT_AAL2_ATMF = 6, SDP_TRANSPORT_AAL2_CUSTOM = 7,
       SDP_TRANSPORT_AAL1AVP = 8, SDP_TRANSPORT_UDPSPRT = 9, SDP_TRANSPORT_RTPSAVP = 10, SDP_TRANSPORT_TCP = 11,
       SDP_TRANSPORT_RTPAVPF = 12, SDP_TRANSPORT_UNSUPPORTED = 14, SDP_TRANSPORT_NOT_GIVEN = 15 };
enum { SDP_ENCRYPT_CLEAR = 0, SDP_ENCRYPT_BASE64 = 1, SDP_ENCRYPT_URI = 2, SDP_ENCRYPT_PROMPT = 3,
       SDP_ENCRYPT_UNSUPPORTED = 5, SDP_ENCRYPT_NOT_GIVEN = 6 };
enum { SDP_BW_UNSUPPORTED = 6 };
enum { SDP_SESSION_LEVEL = 0xFFFF };
enum { SDP_ATTR_NOT_FOUND = 65 };
enum { SDP_FMTP_NAMED_EVENTS = 0, SDP_FMTP_PARAMETERS = 1, SDP_FMTP_RETRANSMISSION = 2, SDP_FMTP_NONE = 3 };
enum { SDP_MAX_PAYLOADS = 23, SDP_MAX_AAL2_PROFILES = 3 };

// Attribute types: the row of the attribute table.
enum {
  SDP_ATTR_BEARER = 0, SDP_ATTR_CALLED, SDP_ATTR_CONN_TYPE, SDP_ATTR_DIALED, SDP_ATTR_DIALING, SDP_ATTR_DIRECTION,
  SDP_ATTR_EECID, SDP_ATTR_FMTP, SDP_ATTR_FRAMING, SDP_ATTR_INACTIVE, SDP_ATTR_PTIME, SDP_ATTR_QOS, SDP_ATTR_CURR,
  SDP_ATTR_DES, SDP_ATTR_CONF, SDP_ATTR_RECVONLY, SDP_ATTR_RTPMAP, SDP_ATTR_SECURE, SDP_ATTR_SENDONLY,
  SDP_ATTR_SENDRECV, SDP_ATTR_SUBNET, SDP_ATTR_T38_VERSION, SDP_ATTR_T38_MAXBITRATE, SDP_ATTR_T38_FILLBITREMOVAL,
  SDP_ATTR_T38_TRANSCODINGMMR, SDP_ATTR_T38_TRANSCODINGJBIG, SDP_ATTR_T38_RATEMGMT, SDP_ATTR_T38_MAXBUFFER,
  SDP_ATTR_T38_MAXDGRAM, SDP_ATTR_T38_UDPEC, SDP_ATTR_X_CAP, SDP_ATTR_X_CPAR, SDP_ATTR_X_PC_CODEC, SDP_ATTR_X_PC_QOS,
  SDP_ATTR_X_QOS, SDP_ATTR_X_SQN, SDP_ATTR_TMRGWXID, SDP_ATTR_TC1_PAYLOAD_BYTES, SDP_ATTR_TC1_WINDOW_SIZE,
  SDP_ATTR_TC2_PAYLOAD_BYTES, SDP_ATTR_TC2_WINDOW_SIZE, SDP_ATTR_RTCP, SDP_ATTR_RTR, SDP_ATTR_SILENCESUPP,
  SDP_ATTR_X_CRYPTO, SDP_ATTR_MPTIME, SDP_ATTR_X_SIDIN, SDP_ATTR_X_SIDOUT, SDP_ATTR_X_CONFID, SDP_ATTR_GROUP,
  SDP_ATTR_MID, SDP_ATTR_SOURCE_FILTER, SDP_ATTR_RTCP_UNICAST, SDP_ATTR_MAXPRATE, SDP_ATTR_SQN, SDP_ATTR_CDSC,
  SDP_ATTR_CPAR, SDP_ATTR_SPRTMAP, SDP_ATTR_SDESCRIPTIONS, SDP_ATTR_CAT, SDP_ATTR_LABEL, SDP_ATTR_RTCP_FB,
  SDP_ATTR_RTCP_XR, SDP_ATTR_RTCP_RSIZE, SDP_MAX_ATTR_TYPES
};

typedef struct sdp_config sdp_config;
typedef struct sdp_description sdp_description;

// Creation: defaults as documented (diagnostics off, every line required,
// no allowed values). The owner frees a configuration with
// sdp_config_free after the last description made from it is deleted.
sdp_config* sdp_config_new(void);
void sdp_config_free(sdp_config* config);
int sdp_config_is_valid(const sdp_config* config);
void sdp_config_allow_media(sdp_config* config, uint32_t index, uint8_t on);
void sdp_config_allow_network(sdp_config* config, uint32_t index, uint8_t on);
void sdp_config_allow_address(sdp_config* config, uint32_t index, uint8_t on);
void sdp_config_allow_transport(sdp_config* config, uint32_t index, uint8_t on);
// The diagnostic switches (trace, warnings, errors) for the descriptions
// made from now on; the tests and tools turn them on.
void sdp_config_set_debug(sdp_config* config, uint8_t trace, uint8_t warnings, uint8_t errors);

// The five counters: parse runs, texts not SDP, line-structure violations,
// errors, resource failures.
typedef struct {
  uint32_t parses, not_sdp, structure, errors, resources;
} sdp_counters;
sdp_counters sdp_config_counters(const sdp_config* config);

sdp_description* sdp_description_new(sdp_config* config);
sdp_result sdp_description_delete(sdp_description* d);
// Parses from *cursor over at most `length` characters; *cursor is left
// where parsing stopped.
sdp_result sdp_description_parse(sdp_description* d, const char** cursor, uint16_t length);

// Queries. Levels: 0xFFFF the session, 1..count the media levels.
uint16_t sdp_level_count(sdp_description* d);
uint32_t sdp_level_media_type(sdp_description* d, uint16_t level);
int sdp_level_is_multicast(sdp_description* d, uint16_t level);
sdp_result get_total_attrs(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t* count);
sdp_result get_attr_type(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t attr_num, uint32_t* type,
                         uint16_t* instance);
const char* sdp_rtpmap_get_encoding(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance);
uint32_t sdp_rtpmap_get_clock_rate(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance);
uint16_t sdp_rtpmap_get_channels(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance);
uint16_t sdp_rtpmap_get_payload_type(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance);
uint32_t sdp_fmtp_get_kind(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance);
int sdp_fmtp_get_config(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance, const char** text);
sdp_result sdp_fmtp_get_parameter_sets(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance,
                                       const char** text);
int sdp_level_has_connection(sdp_description* d, uint16_t level);
int sdp_has_owner(sdp_description* d);
int sdp_has_session_name(sdp_description* d);
int sdp_has_timespec(sdp_description* d);

// Value names (texts of the syntax, or the "Invalid ..." texts).
const char* sdp_get_result_name(sdp_result r);
const char* sdp_get_attr_name(uint32_t type);
const char* sdp_get_media_name(uint32_t v);
const char* sdp_get_network_name(uint32_t v);
const char* sdp_get_address_name(uint32_t v);
const char* sdp_get_transport_name(uint32_t v);
const char* sdp_get_encrypt_name(uint32_t v);
const char* sdp_get_payload_name(uint32_t v);
const char* sdp_get_bw_modifier_name(uint32_t v);

// Writers: append one line type (`line` is the two-character prefix's
// index: 0 v= ... 14 m=) or the level's attributes (13, a=) at *out, with
// `room` characters left. No whole-description builder.
sdp_result sdp_build_line(sdp_description* d, uint32_t line, uint16_t level, char** out, uint16_t room);

// Base64 (standard alphabet, '=' padding). Results: 0 success, 1 buffer
// overrun, 2 bad data, 3 bad padding, 4 bad block size.
int sdp_base64_decode(const char* text, size_t length, uint8_t* dest, size_t* size);
int sdp_base64_encode(const uint8_t* bytes, size_t count, char* dest, size_t* size);
const char* sdp_base64_result_name(int r);

#ifdef __cplusplus
}
#endif
