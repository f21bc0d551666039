// Configuration and description records, their queries, the value names
// and the token readers every parser shares.
#include "sdp_private.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

namespace sdp {

// Holds the name tables, token readers and list helpers that the parsers build on, and answers
// queries on a parsed description. A reader takes a position in a line, copies out one token and
// hands back the position after it with a result code. Tokens that name a value become an index
// into a table, and the name getters go from index back to text. Queries check the description's
// stamp, pick the attribute list of the session or of a media level and count through it to the
// wanted instance. A description owns its levels and attributes but merely points to its config.
const char* const kMediaNames[13] = {"audio",    "video",       "application", "data",    "control",
                                     "nas/radius", "nas/tacacs", "nas/diameter", "nas/l2tp", "nas/login",
                                     "nas/none", "image",       "text"};
// The position in a table is the stored value: "FR" is found at index 2 and index 2 prints as "FR"
// again. The config's permission arrays use the same index, so inserting a name in the middle
// shifts both. The table lengths are also repeated as literals in the findName, nameOr and allow
// calls.
const char* const kNetworkNames[4] = {"IN", "ATM", "FR", "LOCAL"};
const char* const kAddressNames[6] = {"IP4", "IP6", "NSAP", "EPN", "E164", "GWID"};
const char* const kTransportNames[13] = {"RTP/AVP",     "udp",      "udptl",   "ces10",    "LOCAL",
                                         "AAL2/ITU",    "AAL2/ATMF", "AAL2/custom", "AAL1/AVP", "udpsprt",
                                         "RTP/SAVP",    "tcp",      "RTP/AVPF"};
const char* const kEncryptNames[4] = {"clear", "base64", "uri", "prompt"};
const char* const kBwNames[5] = {"AS", "RS", "RR", "CT", "TIAS"};
const char* const kPayloadNames[3] = {"t38", "X-tmr", "T120"};

// Prints to stdout, the stream the parse run also writes raw lines to, so both come out in order.
// fmt is a printf format, so text taken from a description has to be passed as an argument.
void trace(const sdp_description* d, const char* fmt, ...)
{
  if (!d->trace) return;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

void warn(const sdp_description* d, const char* fmt, ...)
{
  if (!d->warnings) return;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

// Prints and nothing more; the counters are not touched here, so a caller that wants the error
// counted also calls countError or countStructure.
void error(const sdp_description* d, const char* fmt, ...)
{
  if (!d->errors) return;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

// Takes no description and looks at no switch, because it serves the cases where the pointer that
// would hold the switches has just been rejected.
void always(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

// Counting '\r' as an end keeps the CR of a CRLF line out of the tokens.
bool isEndOfLine(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// The test on c is needed because strchr also finds the terminating zero, which would make the end
// of the text look like a delimiter.
static bool isDelim(char c, const char* delims) { return c && strchr(delims, c) != nullptr; }

// Copies one token into dest, which must hold kMaxString characters, and returns the position just
// behind it. With delimiters, leading ones are skipped and an empty rest is SDP_FAILURE; with an
// empty delimiter string the rest of the line is taken as it stands, and an empty rest is a
// success. The delimiter that ended the token is not consumed, so a caller can test for it, as
// parseBandwidth does with ':'.
const char* nextToken(const char* p, char* dest, const char* delims, sdp_result* result)
{
  dest[0] = '\0';
  if (!*delims) {
    // No delimiters: the rest of the line.
    size_t n = 0;
    while (!isEndOfLine(p[n])) {
      // One place is kept for the terminator. On overflow dest holds the cut text and the returned
      // position is the first character that did not fit.
      if (n == kMaxString - 1) {
        dest[n] = '\0';
        *result = SDP_FIELD_VALUE_OVERFLOW;
        return p + n;
      }
      dest[n] = p[n];
      ++n;
    }
    dest[n] = '\0';
    *result = SDP_SUCCESS;
    return p + n;
  }
  while (isDelim(*p, delims)) ++p;
  if (isEndOfLine(*p)) {
    *result = SDP_FAILURE;
    return p;
  }
  size_t n = 0;
  while (!isEndOfLine(*p) && !isDelim(*p, delims)) {
    if (n == kMaxString - 1) {
      dest[n] = '\0';
      *result = SDP_FIELD_VALUE_OVERFLOW;
      return p;
    }
    dest[n++] = *p++;
  }
  dest[n] = '\0';
  *result = SDP_SUCCESS;
  return p;
}

// Reads a whole token as a decimal number up to 2147483647. A failure also returns 0, so *result
// has to be checked before the value is used.
uint32_t nextNumber(const char* p, const char** out, const char* delims, sdp_result* result)
{
  char tok[kMaxString];
  *out = nextToken(p, tok, delims, result);
  if (*result != SDP_SUCCESS) return 0;
  if (hasNonDigit(tok)) {
    *result = SDP_INVALID_PARAMETER;
    return 0;
  }
  // The 64-bit sum leaves room for one digit past the limit before the check: 2147483647 followed
  // by a 9 gives 21474836479, which would not fit in 32 bits.
  uint64_t v = 0;
  for (const char* c = tok; *c; ++c) {
    v = v * 10 + uint64_t(*c - '0');
    if (v > 2147483647u) {
      *result = SDP_FIELD_VALUE_OVERFLOW;
      return 0;
    }
  }
  return uint32_t(v);
}

// Like nextNumber, but a token that starts with '-' is accepted too. It returns 0 with
// SDP_SUCCESS, so dash is what tells it from a real 0.
uint32_t nextNumberOrDash(const char* p, const char** out, const char* delims, bool* dash, sdp_result* result)
{
  char tok[kMaxString];
  *dash = false;
  *out = nextToken(p, tok, delims, result);
  if (*result != SDP_SUCCESS) return 0;
  if (tok[0] == '-') {
    *dash = true;
    return 0;
  }
  uint32_t v = 0;
  for (const char* c = tok; *c; ++c) {
    if (*c < '0' || *c > '9') {
      *result = SDP_FAILURE;
      return 0;
    }
    v = v * 10 + uint32_t(*c - '0');
  }
  return v;
}

// Tests for a '$' that stands alone as a token. When it is something else, such as "$5" or a
// number, *out stays at p and the caller can read the same text again with another reader.
bool nextChoose(const char* p, const char** out, const char* delims, sdp_result* result)
{
  *out = p;
  while (isDelim(*p, delims)) ++p;
  if (isEndOfLine(*p)) {
    *result = SDP_FAILURE;
    return false;
  }
  *result = SDP_SUCCESS;
  if (p[0] == '$' && (isEndOfLine(p[1]) || isDelim(p[1], delims))) {
    *out = p + 1;
    return true;
  }
  return false;
}

// Returns the position of the terminator when nothing matches, never null, so the result minus
// text is a usable length either way.
const char* findFirstOf(const char* text, const char* set)
{
  while (*text && !strchr(set, *text)) ++text;
  return text;
}

void copyBounded(char* dest, const char* src, size_t size)
{
  // A size of 0 would make size - 1 wrap to a huge limit below.
  if (!size) return;
  size_t n = strnlen(src, size - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

// An empty text counts as all digits. The callers here are covered because nextToken has already
// failed on an empty token.
bool hasNonDigit(const char* text)
{
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return true;
  return false;
}

bool sameText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Ignores case, so "rtp/avp" finds "RTP/AVP". Returns count when there is no match, which callers
// test for before using the value as an index.
uint32_t findName(const char* const* names, uint32_t count, const char* token)
{
  for (uint32_t i = 0; i < count; ++i)
    if (sameText(names[i], token)) return i;
  return count;
}

// A name that is known but switched off in the config gives the same result as an unknown one.
uint32_t allowedNetwork(const sdp_description* d, const char* tok)
{
  const uint32_t i = findName(kNetworkNames, 4, tok);
  return i < 4 && d->config->network[i] ? i : uint32_t(SDP_NT_UNSUPPORTED);
}

// "*" is accepted just when any is set, and without asking the config, since it has no entry in
// the table.
uint32_t allowedAddress(const sdp_description* d, const char* tok, bool any)
{
  if (any && strcmp(tok, "*") == 0) return SDP_AT_ANY;
  const uint32_t i = findName(kAddressNames, 6, tok);
  return i < 6 && d->config->address[i] ? i : uint32_t(SDP_AT_UNSUPPORTED);
}

// Media levels are numbered from 1 in the order of their m= lines, so level 2 is one step from the
// head. Returns null for 0 and for numbers past the count.
sdp_media_level* findLevel(sdp_description* d, uint16_t level)
{
  if (level == 0 || level > d->num_levels) return nullptr;
  sdp_media_level* l = d->levels;
  for (uint16_t i = 1; l && i < level; ++i) l = l->next;
  return l;
}

// Returns null when memory runs out instead of throwing; the caller has to check.
sdp_media_level* newLevel() { return new (std::nothrow) sdp_media_level(); }

// The capability of an attribute is a media level of its own with its own attribute list, so
// freeing one can recurse through freeLevel and freeAttrs. The attribute must be unlinked, or its
// list given up, before this call.
void freeAttr(sdp_attribute* a)
{
  if (!a) return;
  if (a->cap) freeLevel(a->cap);
  delete[] a->sdes.session_params;
  delete[] a->fmtp.unrecognised;
  for (char* id : a->group.ids) delete[] id;
  delete a;
}

void freeAttrs(sdp_attribute* a)
{
  while (a) {
    // The link has to be read before the node that holds it is freed.
    sdp_attribute* next = a->next;
    freeAttr(a);
    a = next;
  }
}

// Frees one level with what it owns and does not follow its next pointer; whoever walks the list
// saves that first.
void freeLevel(sdp_media_level* level)
{
  if (!level) return;
  delete level->profiles;
  delete[] level->bandwidth;
  freeAttrs(level->attrs);
  delete level;
}

// Tells whether a connection is complete enough to satisfy the check at the end of a parse.
bool usableConnection(const sdp_connection& c)
{
  // An ATM connection may stop after the network type, and parseConnection accepts such a line, so
  // a missing address is no gap here.
  if (c.network == SDP_NT_ATM && c.address_type == SDP_AT_NOT_GIVEN) return true;
  return c.network <= SDP_NT_LOCAL && c.address_type <= SDP_AT_GWID && c.address[0];
}

// Takes over a single attribute and puts it at the tail. File order matters, because queries
// number attributes and instances by their place in the list.
void appendAttr(sdp_attribute*& head, sdp_attribute* a)
{
  a->next = nullptr;
  if (!head) {
    head = a;
    return;
  }
  sdp_attribute* t = head;
  while (t->next) t = t->next;
  t->next = a;
}

}  // namespace sdp

using namespace sdp;

namespace {

// The stamp is read through the pointer, so this can reject a wrong record but needs d to be null
// or readable memory.
bool validDescription(const sdp_description* d)
{
  if (d && d->stamp == kDescriptionStamp) return true;
  always("\nSDP: Invalid SDP pointer.");
  return false;
}

// The attribute list a query walks; cap_num counts the payloads of the
// level's capability declarations in order.
sdp_attribute* chooseList(sdp_description* d, uint16_t level, uint8_t cap_num, bool* found)
{
  *found = true;
  // Null is also the value of an empty list, so callers that must tell an empty list from a
  // missing level or capability look at found.
  sdp_attribute* list;
  if (level == SDP_SESSION_LEVEL) {
    list = d->attrs;
  } else {
    sdp_media_level* l = findLevel(d, level);
    if (!l) {
      *found = false;
      return nullptr;
    }
    list = l->attrs;
  }
  if (cap_num == 0) return list;
  // A capability declaration covers as many numbers as it has payloads. With declarations of 2 and
  // 3 payloads, cap_num 1 and 2 give the first one's attributes and 3 to 5 the second's.
  uint8_t sum = 0;
  for (sdp_attribute* a = list; a; a = a->next) {
    if ((a->type == SDP_ATTR_X_CAP || a->type == SDP_ATTR_CDSC) && a->cap) {
      sum = uint8_t(sum + a->cap->num_payloads);
      if (sum >= cap_num) return a->cap->attrs;
    }
  }
  error(d, "%s Unable to find specified capability (level %u, cap_num %u).", d->label, unsigned(level),
        unsigned(cap_num));
  countError(d);
  *found = false;
  return nullptr;
}

// Finds the attribute that is number instance among those of the same type, counting from 1. In
// the list rtpmap, fmtp, rtpmap, instance 2 of rtpmap is the third entry.
sdp_attribute* findAttr(sdp_description* d, uint16_t level, uint8_t cap_num, uint32_t type, uint16_t instance)
{
  bool found;
  sdp_attribute* a = chooseList(d, level, cap_num, &found);
  if (instance == 0) return nullptr;
  uint16_t n = 0;
  for (; a; a = a->next)
    if (a->type == type && ++n == instance) return a;
  return nullptr;
}

// Adds a message and a counted error to findAttr, so probing for instances until one is missing
// leaves a trace in the error count.
sdp_attribute* findRtpmap(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  sdp_attribute* a = findAttr(d, level, cap_num, SDP_ATTR_RTPMAP, instance);
  if (!a) {
    error(d, "%s rtpmap attribute, level %u instance %u not found.", d->label, unsigned(level), unsigned(instance));
    countError(d);
  }
  return a;
}

sdp_attribute* findFmtp(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  sdp_attribute* a = findAttr(d, level, cap_num, SDP_ATTR_FMTP, instance);
  if (!a) {
    error(d, "%s fmtp attribute, level %u instance %u not found.", d->label, unsigned(level), unsigned(instance));
    countError(d);
  }
  return a;
}


// Table names come first, then the marker for a value the parser did not accept; anything else
// gets the invalid text. The result is never null as long as the table and invalid are not.
const char* nameOr(const char* const* names, uint32_t count, uint32_t v, uint32_t unsupported,
                    const char* invalid)
{
  if (v < count) return names[v];
  if (v == unsupported) return "Unsupported";
  return invalid;
}

}  // namespace

extern "C" {

sdp_config* sdp_config_new(void) { return new (std::nothrow) sdp_config(); }

// Frees the config alone. Descriptions made from it keep a plain pointer, so they have to be
// deleted first.
void sdp_config_free(sdp_config* config)
{
  if (config && config->stamp == kConfigStamp) {
    config->stamp = 0;
    delete config;
  }
}

int sdp_config_is_valid(const sdp_config* config)
{
  if (config && config->stamp == kConfigStamp) return 1;
  always("\nSDP: Invalid Config pointer.");
  return 0;
}

// An index past the table is ignored without a message.
static void allow(uint8_t* table, uint32_t size, uint32_t index, uint8_t on)
{
  if (index < size) table[index] = on;
}

void sdp_config_allow_media(sdp_config* c, uint32_t i, uint8_t on)
{
  if (sdp_config_is_valid(c)) allow(c->media, 13, i, on);
}
void sdp_config_allow_network(sdp_config* c, uint32_t i, uint8_t on)
{
  if (sdp_config_is_valid(c)) allow(c->network, 4, i, on);
}
void sdp_config_allow_address(sdp_config* c, uint32_t i, uint8_t on)
{
  if (sdp_config_is_valid(c)) allow(c->address, 6, i, on);
}
void sdp_config_allow_transport(sdp_config* c, uint32_t i, uint8_t on)
{
  if (sdp_config_is_valid(c)) allow(c->transport, 13, i, on);
}

// Affects descriptions created afterwards; existing ones keep the switches they copied in
// sdp_description_new.
void sdp_config_set_debug(sdp_config* c, uint8_t trace, uint8_t warnings, uint8_t errors)
{
  if (!sdp_config_is_valid(c)) return;
  c->trace = trace;
  c->warnings = warnings;
  c->errors = errors;
}

// Hands out a copy, so the numbers do not move with later parses. An invalid config gives zeros.
sdp_counters sdp_config_counters(const sdp_config* c)
{
  if (!sdp_config_is_valid(c)) return sdp_counters{};
  return c->counters;
}

sdp_description* sdp_description_new(sdp_config* config)
{
  if (!sdp_config_is_valid(config)) return nullptr;
  sdp_description* d = new (std::nothrow) sdp_description();
  if (!d) return nullptr;
  // The config is shared, not copied: its permissions are read and its counters raised during
  // parsing, so it must outlive the description.
  d->config = config;
  d->trace = config->trace;
  d->warnings = config->warnings;
  d->errors = config->errors;
  return d;
}

// Releases the time entries, bandwidth array, attributes and media levels along with the record.
// The config stays, as it belongs to the caller. Pointers handed out by the queries end here.
sdp_result sdp_description_delete(sdp_description* d)
{
  if (!d) return SDP_INVALID_SDP_PTR;
  const bool valid = d->stamp == kDescriptionStamp;
  if (!valid) always("\nSDP: Invalid SDP pointer.");
  for (sdp_timespec* t = d->timespec; t;) {
    sdp_timespec* n = t->next;
    delete t;
    t = n;
  }
  delete[] d->bandwidth;
  freeAttrs(d->attrs);
  for (sdp_media_level* l = d->levels; l;) {
    sdp_media_level* n = l->next;
    freeLevel(l);
    l = n;
  }
  d->stamp = 0;
  delete d;
  return valid ? SDP_SUCCESS : SDP_INVALID_SDP_PTR;
}

uint16_t sdp_level_count(sdp_description* d) { return validDescription(d) ? d->num_levels : 0; }

uint32_t sdp_level_media_type(sdp_description* d, uint16_t level)
{
  if (!validDescription(d)) return SDP_MEDIA_NOT_GIVEN;
  sdp_media_level* l = findLevel(d, level);
  return l ? l->media : uint32_t(SDP_MEDIA_NOT_GIVEN);
}

// Reports on the level's own c= line and does not fall back to the session's connection. An
// unknown level gives 0.
int sdp_level_is_multicast(sdp_description* d, uint16_t level)
{
  if (!validDescription(d)) return 0;
  if (level == SDP_SESSION_LEVEL) return d->connection.multicast;
  sdp_media_level* l = findLevel(d, level);
  return l ? l->connection.multicast : 0;
}

int sdp_level_has_connection(sdp_description* d, uint16_t level)
{
  if (!validDescription(d)) return 0;
  if (level == SDP_SESSION_LEVEL) return usableConnection(d->connection);
  sdp_media_level* l = findLevel(d, level);
  return l ? usableConnection(l->connection) : 0;
}

// Needs a name, a network, an address type and an address. The session id and version are not
// looked at.
int sdp_has_owner(sdp_description* d)
{
  if (!validDescription(d)) return 0;
  return d->owner_name[0] && d->owner_network != SDP_NT_NOT_GIVEN && d->owner_address_type != SDP_AT_NOT_GIVEN &&
         d->owner_address[0];
}

int sdp_has_session_name(sdp_description* d) { return validDescription(d) && d->session_name[0]; }

int sdp_has_timespec(sdp_description* d) { return validDescription(d) && d->timespec; }

// Leaves 0 in count on every failure. An unknown level is refused before chooseList runs, so a
// capability error always refers to a level that exists.
sdp_result get_total_attrs(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t* count)
{
  *count = 0;
  if (!validDescription(d)) return SDP_INVALID_SDP_PTR;
  if (level != SDP_SESSION_LEVEL && !findLevel(d, level)) return SDP_INVALID_PARAMETER;
  bool found;
  sdp_attribute* a = chooseList(d, level, cap_num, &found);
  if (!found) {
    error(d, "%s %s, invalid capability %u at level %u specified.", d->label, "get_total_attrs", unsigned(cap_num),
          unsigned(level));
    countError(d);
    return SDP_INVALID_CAPABILITY;
  }
  for (; a; a = a->next) ++*count;
  return SDP_SUCCESS;
}

// Maps a plain position in the list, counted from 1, to the type and instance number that the
// typed getters ask for. A caller can step attr_num upwards and pass the results on.
sdp_result get_attr_type(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t attr_num, uint32_t* type,
                         uint16_t* instance)
{
  *type = SDP_ATTR_NOT_FOUND;
  *instance = 0;
  if (!validDescription(d)) return SDP_INVALID_SDP_PTR;
  if (attr_num == 0) {
    error(d, "%s %s, invalid attr num specified (%u) at level %u", d->label, "get_attr_type", unsigned(attr_num),
          unsigned(level));
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  if (level != SDP_SESSION_LEVEL && !findLevel(d, level)) return SDP_INVALID_PARAMETER;
  bool found;
  sdp_attribute* a = chooseList(d, level, cap_num, &found);
  if (!found) {
    error(d, "%s %s, invalid capability %u at level %u specified.", d->label, "get_attr_type", unsigned(cap_num),
          unsigned(level));
    countError(d);
    return SDP_INVALID_CAPABILITY;
  }
  sdp_attribute* list = a;
  for (uint16_t n = 1; a && n < attr_num; ++n) a = a->next;
  // Running past the end is no error: the type stays SDP_ATTR_NOT_FOUND, which serves as the end
  // mark for a caller stepping through.
  if (!a) return SDP_SUCCESS;
  uint16_t inst = 0;
  // Counts the same type from the head up to and including the found entry. For rtpmap, fmtp,
  // rtpmap and attr_num 3 that makes instance 2.
  for (sdp_attribute* t = list; t; t = t->next) {
    if (t->type == a->type) ++inst;
    if (t == a) break;
  }
  *type = a->type;
  *instance = inst;
  return SDP_SUCCESS;
}

// The text belongs to the description and must not be freed or used after its deletion. Null means
// the description or the attribute was not found.
const char* sdp_rtpmap_get_encoding(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  if (!validDescription(d)) return nullptr;
  sdp_attribute* a = findRtpmap(d, level, cap_num, instance);
  return a ? a->rtpmap.encoding : nullptr;
}

uint32_t sdp_rtpmap_get_clock_rate(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  if (!validDescription(d)) return 0;
  sdp_attribute* a = findRtpmap(d, level, cap_num, instance);
  return a ? a->rtpmap.clock : 0;
}

uint16_t sdp_rtpmap_get_channels(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  if (!validDescription(d)) return 0;
  sdp_attribute* a = findRtpmap(d, level, cap_num, instance);
  return a ? a->rtpmap.channels : 0;
}

// 0 is also a real payload type, PCMU in RTP/AVP, so a 0 alone does not show whether the attribute
// exists.
uint16_t sdp_rtpmap_get_payload_type(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  if (!validDescription(d)) return 0;
  sdp_attribute* a = findRtpmap(d, level, cap_num, instance);
  return a ? a->rtpmap.payload : 0;
}

uint32_t sdp_fmtp_get_kind(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance)
{
  if (!validDescription(d)) return SDP_FMTP_NONE;
  sdp_attribute* a = findFmtp(d, level, cap_num, instance);
  return a ? a->fmtp.kind : uint32_t(SDP_FMTP_NONE);
}

// Returns 0 on success and -2 otherwise, unlike its neighbours with their sdp_result. On failure
// *text is left untouched.
int sdp_fmtp_get_config(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance, const char** text)
{
  if (!validDescription(d)) return -2;
  sdp_attribute* a = findFmtp(d, level, cap_num, instance);
  if (!a) return -2;
  *text = a->fmtp.config;
  return 0;
}

sdp_result sdp_fmtp_get_parameter_sets(sdp_description* d, uint16_t level, uint8_t cap_num, uint16_t instance,
                                       const char** text)
{
  if (!validDescription(d)) return SDP_INVALID_SDP_PTR;
  sdp_attribute* a = findFmtp(d, level, cap_num, instance);
  if (!a) return SDP_INVALID_PARAMETER;
  // This bit of present has to be set before the text counts as given, so an attribute without it
  // is told apart from a missing one by the result code.
  if (!(a->fmtp.present & 0x8000u)) return SDP_FAILURE;
  *text = a->fmtp.parameter_sets;
  return SDP_SUCCESS;
}

const char* sdp_get_result_name(sdp_result r)
{
  // Indexed by the numeric result code, so the order has to follow the enum, and a new code needs
  // its name at the same place.
  static const char* const names[] = {
      "SDP_SUCCESS", "SDP_FAILURE", "SDP_INVALID_SDP_PTR", "SDP_NOT_SDP_DESCRIPTION", "SDP_INVALID_TOKEN_ORDERING",
      "SDP_INVALID_PARAMETER", "SDP_INVALID_MEDIA_LEVEL", "SDP_INVALID_CAPABILITY", "SDP_NO_RESOURCE",
      "SDP_UNRECOGNIZED_TOKEN", "SDP_NULL_BUF_PTR", "SDP_POTENTIAL_SDP_OVERFLOW", "SDP_VERSION_LINE_NOT_FIRST",
      "SDP_FIELD_VALUE_OVERFLOW", "SDP_INVALID_BOOLEAN", "SDP_INVALID_RTCP_PER_RCVR_BW_LINE",
      "SDP_INVALID_FMTP_RTX_LINE", "SDP_INVALID_RTPMAP_LINE", "SDP_INVALID_CLOCK_IN_RTPMAP_LINE",
      "SDP_INVALID_GROUP_LINE", "SDP_INVALID_RTCP_LINE", "SDP_INVALID_SRC_FILTER_LINE",
      "SDP_INVALID_RTCP_UNICAST_LINE", "SDP_INVALID_RTCP_FB_LINE", "SDP_INVALID_RTCP_RSIZE_LINE",
      "SDP_INVALID_RTCP_XR_LINE"};
  // The cast turns a negative value into a large one, so a single comparison covers both ends.
  return unsigned(r) < sizeof(names) / sizeof(names[0]) ? names[r] : "Invalid result";
}

const char* sdp_get_media_name(uint32_t v)
{
  return nameOr(kMediaNames, 13, v, SDP_MEDIA_UNSUPPORTED, "Invalid media type");
}
const char* sdp_get_network_name(uint32_t v)
{
  return nameOr(kNetworkNames, 4, v, SDP_NT_UNSUPPORTED, "Invalid network type");
}
const char* sdp_get_address_name(uint32_t v)
{
  // The wildcard is a value outside the table and has to be tested before the lookup.
  if (v == SDP_AT_ANY) return "*";
  return nameOr(kAddressNames, 6, v, SDP_AT_UNSUPPORTED, "Invalid address type");
}
const char* sdp_get_transport_name(uint32_t v)
{
  return nameOr(kTransportNames, 13, v, SDP_TRANSPORT_UNSUPPORTED, "Invalid transport type");
}
const char* sdp_get_encrypt_name(uint32_t v)
{
  return nameOr(kEncryptNames, 4, v, SDP_ENCRYPT_UNSUPPORTED, "Invalid encryption type");
}
const char* sdp_get_payload_name(uint32_t v) { return v < 3 ? kPayloadNames[v] : "Invalid payload type"; }
const char* sdp_get_bw_modifier_name(uint32_t v)
{
  return nameOr(kBwNames, 5, v, SDP_BW_UNSUPPORTED, "Invalid bw modifier type");
}

}  // extern "C"
