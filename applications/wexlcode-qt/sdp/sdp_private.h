// The records behind the session-description handles, and the token
// readers shared by the line, attribute and format-parameter parsers.
#pragma once

#include "sdp.h"

#include <stdarg.h>

namespace sdp {

// Holds what a parsed session description is kept in, and declares the functions that fill,
// search, write and free it. An sdp_description carries the session-level values and points to a
// linked list of sdp_media_level; both session and media levels head their own sdp_attribute list.
// Text enters through parseAttributeLine, which is given the level it belongs to, and leaves
// through buildAttribute. The description also points to an sdp_config, whose counters the count
// helpers raise. The records have no destructors, so memory behind their raw pointers must be
// released explicitly.
constexpr size_t kMaxString = 256;  // 255 characters and the terminator
// The stamp is the first member of both sdp_config and sdp_description, so a handle's first four
// bytes tell which record it points to. Keep it first in both.
constexpr uint32_t kConfigStamp = 0x53445043u;       // "SDPC"
constexpr uint32_t kDescriptionStamp = 0x53445044u;  // "SDPD"

}  // namespace sdp

struct sdp_config {
  uint32_t stamp = sdp::kConfigStamp;
  uint8_t trace = 0, warnings = 0, errors = 0;
  uint8_t require_version = 1, require_owner = 1, require_session_name = 1, require_timespec = 1;
  // These four arrays start at zero and are as long as kMediaNames, kNetworkNames, kAddressNames
  // and kTransportNames. A value added to one of those tables needs a matching entry here.
  uint8_t media[13] = {};
  uint8_t network[4] = {};
  uint8_t address[6] = {};
  uint8_t transport[13] = {};
  uint8_t allow_choose_address = 0, allow_choose_port = 0;
  sdp_counters counters = {};
};

struct sdp_connection {
  uint32_t network = SDP_NT_NOT_GIVEN;
  uint32_t address_type = SDP_AT_NOT_GIVEN;
  char address[sdp::kMaxString] = {};
  bool multicast = false;
  uint16_t ttl = 0;
  uint16_t num_addresses = 0;
};

struct sdp_payload {
  uint32_t indicator = 0;  // 0 numeric, 1 named
  uint16_t value = 0;
};

// Parallel arrays: index i selects one profile's transport, its payload_count and its row of
// payloads. Entries from count upwards hold no profile.
struct sdp_aal2_profiles {
  uint16_t count = 0;
  uint32_t transport[SDP_MAX_AAL2_PROFILES] = {};
  uint16_t payload_count[SDP_MAX_AAL2_PROFILES] = {};
  sdp_payload payloads[SDP_MAX_AAL2_PROFILES][SDP_MAX_PAYLOADS] = {};
};

struct sdp_bandwidth {
  uint32_t modifier = 0;
  uint32_t value = 0;
};

struct sdp_encryption {
  uint32_t type = SDP_ENCRYPT_NOT_GIVEN;
  char key[sdp::kMaxString] = {};
};

// Times stay as text, so a value too large for a 32-bit integer is kept digit for digit.
struct sdp_timespec {
  char start[sdp::kMaxString] = {};
  char stop[sdp::kMaxString] = {};
  sdp_timespec* next = nullptr;
};

struct sdp_attribute;

struct sdp_media_level {
  uint32_t media = SDP_MEDIA_NOT_GIVEN;
  sdp_connection connection;
  uint32_t transport = SDP_TRANSPORT_NOT_GIVEN;
  uint32_t port_format = 0;
  // Port 0 is a legal value in a media line, so the signed fields start at -2, which no real port
  // can equal. vci is unsigned and starts at 0, so its value alone does not show whether it was
  // set.
  int32_t port = -2, num_ports = -2, vpi = -2;
  uint32_t vci = 0;
  int32_t vcci = -2, cid = -2;
  uint16_t num_payloads = 0;
  sdp_payload payloads[SDP_MAX_PAYLOADS];
  sdp_aal2_profiles* profiles = nullptr;
  bool info_seen = false;
  sdp_encryption encryption;
  uint16_t num_bandwidth = 0;
  // An array with its length in num_bandwidth, unlike attrs and next, which are linked lists. The
  // two members must change together.
  sdp_bandwidth* bandwidth = nullptr;  // num_bandwidth entries
  sdp_attribute* attrs = nullptr;
  sdp_media_level* next = nullptr;
};

struct sdp_fmtp {
  uint16_t payload = 0;
  uint32_t kind = SDP_FMTP_NONE;
  // Eight words of 32 bits make 256 bits, enough for one bit for each event number from 0 to 255.
  uint32_t events[8] = {};
  uint16_t max_event = 0;
  // The annex values start at 1 while their present flags start at 0. This keeps a default apart
  // from a value of 1 that was written in the line.
  uint8_t annexa_present = 0, annexa = 1, annexb_present = 0, annexb = 1;
  uint32_t bitrate = 0;
  char config[sdp::kMaxString] = {};
  // size_code and size_mpi are paired by index: entry i of one belongs to entry i of the other.
  uint32_t size_code[5] = {};
  uint16_t size_mpi[5] = {};
  uint16_t maxbr = 0;
  uint16_t custom_x = 0, custom_y = 0, custom_mpi = 0;
  uint8_t par_width = 12, par_height = 11;
  char cpcf[sdp::kMaxString] = "29.97";
  uint32_t bpp = 0, hrd = 0;
  // Profile 0 is a real H.263 profile, so -2 stands for a value that has not been set.
  int16_t profile = -2, level = -2;
  uint8_t interlace = 0;
  char profile_level_id[sdp::kMaxString] = {};
  char parameter_sets[sdp::kMaxString] = {};
  uint16_t packetization_mode = 0, interleaving_depth = 0;
  uint32_t deint_buf_req = 0, max_don_diff = 0, init_buf_time = 0;
  uint32_t max_mbps = 0, max_fs = 0, max_cpb = 0, max_dpb = 0, max_br = 0;
  uint8_t redundant_pic_cap = 0;
  uint32_t deint_buf_cap = 0, max_rcmd_nalu_size = 0;
  uint8_t parameter_add = 1;
  uint8_t annex_d = 0, annex_f = 0, annex_i = 0, annex_j = 0, annex_t = 0;
  uint16_t annex_k = 0, annex_n = 0, annex_p_resize = 0, annex_p_warp = 0;
  uint32_t rtcp_per_rcvr_bw = 0;
  uint16_t apt = 0;
  uint32_t rtx_time = 0;
  uint32_t present = 0;
  // Assigning one sdp_fmtp to another copies this pointer and not the text, which leaves two
  // records holding one allocation.
  char* unrecognised = nullptr;  // kind 3: the parameters as written, owned
};

struct sdp_rtpmap {
  uint16_t payload = 0;
  char encoding[sdp::kMaxString] = {};
  uint32_t clock = 0;
  // An rtpmap without a channel count means one channel, so the default is already right when that
  // part is absent.
  uint16_t channels = 1;
};

struct sdp_qos {
  uint32_t strength = 0, direction = 0;
  bool confirm = false;
};

struct sdp_precond {  // curr, des, conf
  uint32_t type = 0, strength = 0, status = 0, direction = 0;
};

struct sdp_comediadir {
  uint32_t role = 0;
  uint32_t network = SDP_NT_NOT_GIVEN, address_type = SDP_AT_NOT_GIVEN;
  char address[sdp::kMaxString] = {};
  uint16_t port = 0;
};

struct sdp_subnet {
  uint32_t network = SDP_NT_NOT_GIVEN, address_type = SDP_AT_NOT_GIVEN;
  char address[sdp::kMaxString] = {};
  // A prefix length of 0 is legal, so the unset value is -2.
  int32_t prefix = -2;
};

struct sdp_rtcp {
  uint32_t port = 0;
  uint32_t network = SDP_NT_UNSUPPORTED, address_type = SDP_AT_UNSUPPORTED;
  char address[sdp::kMaxString] = {};
};

struct sdp_source_filter {
  uint32_t mode = 0, network = SDP_NT_NOT_GIVEN, address_type = SDP_AT_NOT_GIVEN;
  char destination[sdp::kMaxString] = {};
  // Room for five addresses, so num_sources must not pass 5.
  char sources[5][sdp::kMaxString] = {};
  uint16_t num_sources = 0;
};

struct sdp_rtcp_fb {
  uint16_t payload = 0;
  char type[sdp::kMaxString] = {};
  char parameter[sdp::kMaxString] = {};
};

struct sdp_rtcp_xr {
  uint16_t loss_rle_max = 0xFFFF, post_repair_max = 0xFFFF;
  uint32_t stat_flags = 0;
  bool multicast_acq = false, vqe_counters = false;
};

struct sdp_silencesupp {
  bool enabled = false;
  uint16_t timer = 0;
  // Tells a dash in the line from a number: timer can be 0 in both cases, and this flag separates
  // them. fxnslevel_dash does the same for fxnslevel.
  bool timer_dash = false;
  uint32_t pref = 0, siduse = 0;
  uint8_t fxnslevel = 0;
  bool fxnslevel_dash = false;
};

struct sdp_list16 {  // mptime intervals, X-pc-codec payloads
  uint16_t count = 0;
  uint16_t values[SDP_MAX_PAYLOADS] = {};
};

struct sdp_group {
  uint32_t semantics = 0;
  uint16_t num_ids = 0;
  char* ids[10] = {};
};

struct sdp_sdes {
  uint32_t tag = 0;
  uint32_t suite = 0;
  // Raw bytes without a terminator, so read them by key_len and salt_len and never as strings. A
  // full key and salt are 16 + 14 = 30 bytes, which is 40 characters in base64.
  uint8_t key[16] = {}, salt[14] = {};
  uint8_t key_len = 0, salt_len = 0;
  uint32_t flags = 0;
  char lifetime[16] = {};
  char mki_value[4] = {};
  uint16_t mki_length = 0;
  char* session_params = nullptr;
};

// One attribute; which member holds the value follows from the type.
struct sdp_attribute {
  // The value members are separate and not a union, so every attribute takes room for all of them;
  // the strings of source_filter alone are 6 * 256 = 1536 bytes. Members that do not match type
  // keep their initial values, many of which look like valid data, so test type first.
  uint32_t type = SDP_ATTR_NOT_FOUND;
  char text[sdp::kMaxString] = {};
  uint32_t number = 0;
  bool boolean = false;
  sdp_rtpmap rtpmap;
  sdp_fmtp fmtp;
  sdp_qos qos;
  sdp_precond precond;
  sdp_comediadir comediadir;
  sdp_subnet subnet;
  sdp_rtcp rtcp;
  sdp_source_filter source_filter;
  sdp_rtcp_fb rtcp_fb;
  sdp_rtcp_xr rtcp_xr;
  // kUnicastMode has two entries, indexes 0 and 1, so the initial 3 must not be used as an index
  // into it.
  uint32_t rtcp_unicast = 3;
  sdp_silencesupp silencesupp;
  sdp_list16 list;
  sdp_group group;
  sdp_sdes sdes;
  // The nested level can have attributes, profiles and bandwidth of its own, so ownership
  // continues below this pointer.
  sdp_media_level* cap = nullptr;  // X-cap, cdsc: owned
  sdp_attribute* next = nullptr;
};

struct sdp_description {
  uint32_t stamp = sdp::kDescriptionStamp;
  // The count helpers follow this pointer without a null check, so it must be set before any of
  // them is called.
  sdp_config* config = nullptr;
  // The description has its own message switches beside those in sdp_config, and the message
  // functions receive the description.
  uint8_t trace = 0, warnings = 0, errors = 0;
  char label[sdp::kMaxString] = {};
  uint16_t version = 0;
  char owner_name[sdp::kMaxString] = {};
  // The session id and version are kept as text, so long numbers are not cut to an integer's
  // width.
  char owner_sessid[sdp::kMaxString] = {};
  char owner_version[sdp::kMaxString] = {};
  uint32_t owner_network = SDP_NT_NOT_GIVEN, owner_address_type = SDP_AT_NOT_GIVEN;
  char owner_address[sdp::kMaxString] = {};
  bool owner_seen = false;
  char session_name[sdp::kMaxString] = {};
  // One byte larger than the other strings: 256 characters and the terminator. Code that bounds a
  // copy by kMaxString would stop one character short of what fits.
  char session_info[sdp::kMaxString + 1] = {};
  bool session_name_seen = false, info_seen = false, uri_seen = false;
  sdp_connection connection;
  sdp_timespec* timespec = nullptr;
  sdp_encryption encryption;
  uint16_t num_bandwidth = 0;
  sdp_bandwidth* bandwidth = nullptr;
  sdp_attribute* attrs = nullptr;
  uint16_t cap_valid = 0;
  uint16_t cap_count = 0;
  uint16_t parse_level = SDP_SESSION_LEVEL;  // the level of the line being read
  uint16_t num_levels = 0;
  sdp_media_level* levels = nullptr;
};

namespace sdp {

// Messages: printf-style to standard output, each gated by its switch.
void trace(const sdp_description* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void warn(const sdp_description* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void error(const sdp_description* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Takes no description, so there is no switch for it to consult.
void always(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The counters belong to the configuration, so descriptions that share one add to the same totals.
inline void countError(sdp_description* d) { ++d->config->counters.errors; }
inline void countResource(sdp_description* d) { ++d->config->counters.resources; }
inline void countStructure(sdp_description* d) { ++d->config->counters.structure; }

bool isEndOfLine(char c);
// Token readers (results: 0, 1 no token, 5 non-digit, 13 overflow).
const char* nextToken(const char* p, char* dest, const char* delims, sdp_result* result);
// The number is the return value and the position to go on from comes back through out. A returned
// 0 can be a real number, so check result before using it.
uint32_t nextNumber(const char* p, const char** out, const char* delims, sdp_result* result);
uint32_t nextNumberOrDash(const char* p, const char** out, const char* delims, bool* dash, sdp_result* result);
bool nextChoose(const char* p, const char** out, const char* delims, sdp_result* result);
const char* findFirstOf(const char* text, const char* set);
void copyBounded(char* dest, const char* src, size_t size);
bool hasNonDigit(const char* text);
bool sameText(const char* a, const char* b);  // whole, without regard to case

// Lookups of the value tables; `count` when not found.
uint32_t findName(const char* const* names, uint32_t count, const char* token);
// A network or address type the configuration allows, else the
// enumeration's unsupported value; `any` takes "*" as the any-address.
uint32_t allowedNetwork(const sdp_description* d, const char* tok);
uint32_t allowedAddress(const sdp_description* d, const char* tok, bool any);

extern const char* const kMediaNames[13];
extern const char* const kNetworkNames[4];
extern const char* const kAddressNames[6];
extern const char* const kTransportNames[13];
extern const char* const kEncryptNames[4];
extern const char* const kBwNames[5];
extern const char* const kPayloadNames[3];

sdp_media_level* findLevel(sdp_description* d, uint16_t level);
// A connection validation accepts: a named network and address type and
// an address, or ATM without address type.
bool usableConnection(const sdp_connection& c);
sdp_media_level* newLevel();
void freeLevel(sdp_media_level* level);
void freeAttr(sdp_attribute* a);
void freeAttrs(sdp_attribute* a);
// Appends to a list; the list head is given by reference.
void appendAttr(sdp_attribute*& head, sdp_attribute* a);

// The attribute line (after "a=") at a level.
sdp_result parseAttributeLine(sdp_description* d, uint16_t level, const char* text);
// The parser of a known attribute type.
sdp_result parseAttribute(sdp_description* d, sdp_attribute* a, const char* text);
sdp_result parseFmtp(sdp_description* d, sdp_attribute* a, const char* text);
// The payload list of an m= line or a capability declaration.
sdp_result parsePayloads(sdp_description* d, sdp_media_level* level, const char* p, bool capability);

// Attribute writers.
sdp_result buildAttribute(sdp_description* d, const sdp_attribute* a, char** out, uint16_t* room,
                          uint16_t* capNumber);
// Bounded append: writes what fits.
void put(char** out, uint16_t* room, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Value names of the attribute parsers' tables.
extern const char* const kQosStrength[5];
// findName returns the count on a miss. For these four names, 0 to 3 are matches and 4 means none,
// so test the result before indexing the table with it.
extern const char* const kQosDirection[4];
extern const char* const kQosStatus[3];
extern const char* const kPrecondType[2];
extern const char* const kRoles[5];
extern const char* const kT38Rate[3];
extern const char* const kT38UdpEc[3];
extern const char* const kSilencePref[3];
extern const char* const kSidUse[4];
extern const char* const kGroupSemantics[3];
extern const char* const kFilterMode[2];
extern const char* const kUnicastMode[2];
// The lengths say how many bytes of key and salt a suite uses. sdp_sdes has room for 16 and 14, so
// a suite with longer ones needs those arrays enlarged first.
struct CryptoSuite {
  const char* name;
  uint8_t key_len, salt_len;
};
extern const CryptoSuite kCryptoSuites[4];

}  // namespace sdp
