// The parse run: line by line through the table of line types, then the
// completeness checks.
#include "sdp_private.h"

#include <stdio.h>
#include <string.h>

#include <new>

using namespace sdp;

namespace {

// Reads a description line by line from the caller's buffer and fills its record. The run at the
// bottom finds the handler for a line by its two-character prefix and passes it the current level,
// which starts at the session and moves on after each m= line that succeeds. Handlers store into
// the session record or the media level with that number and report through their result. After a
// failing handler no more lines are handled, but the run goes on looking for the end of the
// description. The closing checks ask for a usable connection and the lines the config requires.
constexpr const char* kBlanks = " \t";

// Gives null for a media level that does not exist.
sdp_connection* connectionAt(sdp_description* d, uint16_t level)
{
  if (level == SDP_SESSION_LEVEL) return &d->connection;
  sdp_media_level* l = findLevel(d, level);
  return l ? &l->connection : nullptr;
}

sdp_result parseVersion(sdp_description* d, uint16_t, const char* p)
{
  sdp_result r;
  const char* end;
  const uint32_t v = nextNumber(p, &end, kBlanks, &r);
  // nextNumber returns 0 on failure as well, so testing the value alone would take an unreadable
  // version for version 0.
  if (r != SDP_SUCCESS || v != 0) {
    error(d, "%s Invalid version (%lu) found, parse failed.", d->label, static_cast<unsigned long>(v));
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  d->version = uint16_t(v);
  trace(d, "%s Parse version line successful, version %u", d->label, unsigned(v));
  return SDP_SUCCESS;
}

// Expects six fields in fixed order: name, session id, version, network type, address type and
// address. Fields are written as they are read, so a line that fails halfway leaves the earlier
// ones in the record.
sdp_result parseOwner(sdp_description* d, uint16_t, const char* p)
{
  // A repeated o= line is warned about and counted but still read, and its fields replace the
  // earlier ones.
  if (d->owner_seen) {
    warn(d, "%s Warning: More than one o= line specified.", d->label);
    countStructure(d);
  }
  d->owner_seen = true;
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, d->owner_name, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No owner name specified for o=.", d->label);
    countError(d);
    return r;
  }
  // The session id and version stay text, because they can be longer than nextNumber accepts; they
  // are just checked to be digits.
  p = nextToken(p, d->owner_sessid, kBlanks, &r);
  if (r != SDP_SUCCESS || hasNonDigit(d->owner_sessid)) {
    error(d, "%s Invalid owner session id specified for o=.", d->label);
    countError(d);
    return r != SDP_SUCCESS ? r : SDP_INVALID_PARAMETER;
  }
  p = nextToken(p, d->owner_version, kBlanks, &r);
  if (r != SDP_SUCCESS || hasNonDigit(d->owner_version)) {
    error(d, "%s Invalid owner version specified for o=.", d->label);
    countError(d);
    return r != SDP_SUCCESS ? r : SDP_INVALID_PARAMETER;
  }
  // 20 digits are enough for the largest 64-bit number, 18446744073709551615.
  if (strlen(d->owner_version) > 20) {
    countError(d);
    return SDP_FIELD_VALUE_OVERFLOW;
  }
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No owner network type specified for o=.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  d->owner_network = allowedNetwork(d, tok);
  if (d->owner_network == SDP_NT_UNSUPPORTED) {
    error(d, "%s Owner network type unsupported (%s)", d->label, tok);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No owner address type specified for o=.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  // With an ATM owner the address type is neither checked against the config nor required to be
  // known; other networks fail on an unsupported type.
  if (d->owner_network == SDP_NT_ATM) {
    const uint32_t i = findName(kAddressNames, 6, tok);
    d->owner_address_type = i < 6 ? i : uint32_t(SDP_AT_UNSUPPORTED);
  } else {
    d->owner_address_type = allowedAddress(d, tok, false);
    if (d->owner_address_type == SDP_AT_UNSUPPORTED) {
      error(d, "%s Owner address type unsupported (%s)", d->label, tok);
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
  }
  p = nextToken(p, d->owner_address, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No owner address specified.", d->label);
    countError(d);
    return r;
  }
  trace(d, "%s Parse owner: name %s, session id %s, version %s", d->label, d->owner_name, d->owner_sessid,
        d->owner_version);
  trace(d, "%s              network %s, address type %s, address %s", d->label,
        sdp_get_network_name(d->owner_network), sdp_get_address_name(d->owner_address_type), d->owner_address);
  return SDP_SUCCESS;
}

sdp_result parseSessionName(sdp_description* d, uint16_t, const char* p)
{
  size_t n = 0;
  while (!isEndOfLine(p[n])) ++n;
  // Leaves room for the terminator. The length is checked before the copy, so a name that is too
  // long is refused whole and not cut.
  if (n >= kMaxString) {
    countStructure(d);
    return SDP_FIELD_VALUE_OVERFLOW;
  }
  if (d->session_name_seen) {
    warn(d, "%s Warning: More than one s= line specified.", d->label);
    countStructure(d);
  }
  d->session_name_seen = true;
  // An empty name is stored with just a warning. It fails the parse later if the config requires a
  // session name.
  memcpy(d->session_name, p, n);
  d->session_name[n] = '\0';
  if (n == 0) warn(d, "%s Warning: No session name specified.", d->label);
  trace(d, "%s Parse session name, %s", d->label, d->session_name);
  return SDP_SUCCESS;
}

sdp_result parseInfo(sdp_description* d, uint16_t level, const char* p)
{
  // Stops at '\n' and not at '\r', so a CR can be part of the count and is removed after the copy.
  size_t n = 0;
  while (p[n] && p[n] != '\n') ++n;
  if (level == SDP_SESSION_LEVEL) {
    if (d->info_seen) {
      warn(d, "%s Warning: More than one i= line specified.", d->label);
      countStructure(d);
    }
    d->info_seen = true;
    // Up to 256 characters are kept; the record has room for them.
    const size_t keep = n < sizeof(d->session_info) - 1 ? n : sizeof(d->session_info) - 1;
    memcpy(d->session_info, p, keep);
    d->session_info[keep] = '\0';
    // Takes off the CR of a CRLF line; keep is tested first so that an empty text does not index
    // before the array.
    if (keep && d->session_info[keep - 1] == '\r') d->session_info[keep - 1] = '\0';
  } else {
    sdp_media_level* l = findLevel(d, level);
    if (!l) return SDP_FAILURE;
    if (l->info_seen) {
      warn(d, "%s Warning: More than one i= line specified for media line %d.", d->label, int(level));
      countStructure(d);
    }
    // At a media level the text itself is not stored, just the fact that the line was there.
    l->info_seen = true;
  }
  if (isEndOfLine(p[0])) warn(d, "%s Warning: No session info specified.", d->label);
  trace(d, "%s Parsed session info line.", d->label);
  return SDP_SUCCESS;
}

// Notes that the line was present; the address text is not kept.
sdp_result parseUri(sdp_description* d, uint16_t, const char* p)
{
  if (d->uri_seen) {
    warn(d, "%s Warning: More than one u= line specified.", d->label);
    countStructure(d);
  }
  d->uri_seen = true;
  if (isEndOfLine(p[0])) warn(d, "%s Warning: No URI info specified.", d->label);
  trace(d, "%s Parsed URI line.", d->label);
  return SDP_SUCCESS;
}

// Shared by line types whose content is accepted unread. Both texts are used as printf formats and
// must hold exactly one %s, for the label.
sdp_result acceptLine(sdp_description* d, const char* p, const char* empty, const char* done)
{
  if (*p == '\n') warn(d, empty, d->label);
  trace(d, done, d->label);
  return SDP_SUCCESS;
}

sdp_result parseEmail(sdp_description* d, uint16_t, const char* p)
{
  return acceptLine(d, p, "%s Warning: No email info specified.", "%s Parse email line");
}
sdp_result parsePhone(sdp_description* d, uint16_t, const char* p)
{
  return acceptLine(d, p, "%s Warning: No phone number info specified.", "%s Parse phone number line");
}
sdp_result parseRepeat(sdp_description* d, uint16_t, const char* p)
{
  return acceptLine(d, p, "%s Warning: No repeat time parameters specified.", "%s Parsed repeat time line");
}
sdp_result parseTimezone(sdp_description* d, uint16_t, const char* p)
{
  return acceptLine(d, p, "%s Warning: No timezone parameters specified.", "%s Parse timezone adustment line");
}

sdp_result parseConnection(sdp_description* d, uint16_t level, const char* p)
{
  sdp_connection* c = connectionAt(d, level);
  if (!c) return SDP_FAILURE;
  // The network field doubles as the mark that a c= line was seen. It is set from the first token,
  // so even a line with an unsupported network makes the next one at this level fail.
  if (c->network != SDP_NT_NOT_GIVEN) {
    countStructure(d);
    error(d, "%s c= line specified twice at same level, parse failed.", d->label);
    return SDP_INVALID_TOKEN_ORDERING;
  }
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No connection network type specified for c=.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  // An unsupported network or address type is stored with a warning, and reading goes on.
  c->network = allowedNetwork(d, tok);
  if (c->network == SDP_NT_UNSUPPORTED)
    warn(d, "%s Warning: Connection network type unsupported (%s) for c=.", d->label, tok);
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    // A c= line for ATM may end after the network type; usableConnection accepts the same form.
    if (c->network == SDP_NT_ATM) {
      trace(d, "%s Parse connection: network %s", d->label, sdp_get_network_name(c->network));
      return SDP_SUCCESS;
    }
    error(d, "%s No connection address type specified for c=.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  c->address_type = allowedAddress(d, tok, false);
  if (c->address_type == SDP_AT_UNSUPPORTED)
    warn(d, "%s Warning: Connection address type unsupported (%s) for c=.", d->label, tok);
  char addr[kMaxString];
  p = nextToken(p, addr, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No connection address specified for c=.", d->label);
    countError(d);
    return r == SDP_FIELD_VALUE_OVERFLOW ? r : SDP_INVALID_PARAMETER;
  }
  int prefix = 0, digits = 0;
  for (; digits < 3 && addr[digits] >= '0' && addr[digits] <= '9'; ++digits) prefix = prefix * 10 + (addr[digits] - '0');
  if (digits == 3 && prefix >= 224 && prefix <= 239) {
    c->multicast = true;
    trace(d, "%s Parsed to be a multicast address with mcast bits %d", d->label, prefix);
  }
  // msg is used as a format and needs exactly one %s, for the label.
  auto fail = [&](const char* msg) {
    error(d, msg, d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  };
  char* slash = strchr(addr, '/');
  c->num_addresses = 0;
  // For address types other than EPN the suffix and multicast go together: a unicast address must
  // not have a slash, and a multicast one must have it. An EPN address skips these rules and is
  // stored whole.
  if (c->address_type != SDP_AT_EPN) {
    if (slash && !c->multicast) return fail("%s Unsupported connection address format for c=, parse failed.");
    if (!slash && c->multicast) return fail("%s Invalid multicast connection address formatc=, parse failed.");
    if (slash) {
      *slash = '\0';
      const char* f = slash + 1;
      if (*f < '0' || *f > '9') return fail("%s No ttl value specified for this multicast addr");
      uint32_t ttl = 0;
      for (; *f >= '0' && *f <= '9'; ++f) {
        ttl = ttl * 10 + uint32_t(*f - '0');
        // Checking after each digit keeps ttl small, so a long run of digits cannot overflow it.
        if (ttl > 255) return fail("%s Invalid TTL: Value must be in the range 0-255 ");
      }
      c->ttl = uint16_t(ttl);
      // A suffix with a ttl alone stands for one address; a unicast address keeps 0.
      c->num_addresses = 1;
      if (*f == '/') {
        ++f;
        if (*f < '0' || *f > '9') return fail("%s Invalid multicast connection address format");
        uint32_t num = 0;
        // Stops growing at 65535 but still walks over the digits. The largest step is from 65534
        // to 655349, which the next line cuts to 65535.
        for (; *f >= '0' && *f <= '9'; ++f) num = num < 65535 ? num * 10 + uint32_t(*f - '0') : num;
        if (num > 65535) num = 65535;
        // "/1" passes at session level; 2 and above need a media level.
        if (num >= 2 && level == SDP_SESSION_LEVEL)
          return fail("%s For multicast connection address number of addresses can only be specified at the media "
                      "level");
        c->num_addresses = uint16_t(num);
      }
    }
  }
  copyBounded(c->address, addr, sizeof(c->address));
  // "$" is stored either way; without permission it brings a warning and no failure.
  if (!d->config->allow_choose_address && strcmp(c->address, "$") == 0)
    warn(d, "%s Warning: Choose parameter for connection address specified but not allowed.", d->label);
  trace(d, "%s Parse connection: network %s, address type %s, address %s ttl= %d num of addresses = %d", d->label,
        sdp_get_network_name(c->network), sdp_get_address_name(c->address_type), c->address, int(c->ttl),
        int(c->num_addresses));
  return SDP_SUCCESS;
}

// Appends one modifier and value to the session's or the level's array, so several b= lines add up
// in file order.
sdp_result parseBandwidth(sdp_description* d, uint16_t level, const char* p)
{
  uint16_t* count;
  sdp_bandwidth** list;
  if (level == SDP_SESSION_LEVEL) {
    count = &d->num_bandwidth;
    list = &d->bandwidth;
  } else {
    sdp_media_level* l = findLevel(d, level);
    if (!l) return SDP_FAILURE;
    count = &l->num_bandwidth;
    list = &l->bandwidth;
  }
  trace(d, "%s Parse bandwidth line", d->label);
  sdp_result r;
  char tok[kMaxString];
  // With ':' among the delimiters, "AS:64" gives the token "AS" and leaves p on the colon.
  p = nextToken(p, tok, ": \t", &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No bandwidth type specified for b= ", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  const uint32_t mod = findName(kBwNames, 5, tok);
  if (mod >= 5) {
    error(d, "%s Error: BW Modifier type unsupported (%s).", d->label, tok);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  // A modifier without a colon directly behind it is accepted with the value 0.
  uint32_t value = 0;
  if (*p == ':') {
    value = nextNumber(p + 1, &p, kBlanks, &r);
    if (r != SDP_SUCCESS) {
      error(d, "%s Error: No BW Value specified ", d->label);
      countError(d);
      return r;
    }
  }
  // The count is 16 bits wide and would wrap to 0 on the next increment.
  if (*count == 0xFFFF) return SDP_FIELD_VALUE_OVERFLOW;
  // The array grows by one entry per line. The old one is freed after the copy, so running out of
  // memory leaves the list as it was.
  sdp_bandwidth* grown = new (std::nothrow) sdp_bandwidth[*count + 1u];
  if (!grown) {
    countResource(d);
    return SDP_NO_RESOURCE;
  }
  for (uint16_t i = 0; i < *count; ++i) grown[i] = (*list)[i];
  grown[*count].modifier = mod;
  grown[*count].value = value;
  delete[] *list;
  *list = grown;
  ++*count;
  trace(d, "%s Parsed bw type %s, value %d", d->label, kBwNames[mod], int(value));
  return SDP_SUCCESS;
}

// Start and stop are kept as digit texts, so their range is not limited by an integer type.
sdp_result parseTime(sdp_description* d, uint16_t, const char* p)
{
  sdp_timespec* t = new (std::nothrow) sdp_timespec();
  if (!t) {
    countResource(d);
    return SDP_NO_RESOURCE;
  }
  sdp_result r;
  p = nextToken(p, t->start, kBlanks, &r);
  if (r != SDP_SUCCESS || hasNonDigit(t->start)) {
    error(d, "%s Invalid timespec start time specified.", d->label);
    countError(d);
    // The entry is not linked yet, so the failure paths must free it themselves.
    delete t;
    return r != SDP_SUCCESS ? r : SDP_INVALID_PARAMETER;
  }
  p = nextToken(p, t->stop, kBlanks, &r);
  if (r != SDP_SUCCESS || hasNonDigit(t->stop)) {
    error(d, "%s Invalid timespec stop time specified.", d->label);
    countError(d);
    delete t;
    return r != SDP_SUCCESS ? r : SDP_INVALID_PARAMETER;
  }
  // Walks to the last link, so entries stay in file order and an empty list needs no special case.
  sdp_timespec** tail = &d->timespec;
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  trace(d, "%s Parsed timespec line", d->label);
  return SDP_SUCCESS;
}

// A later k= line at the same level overwrites the earlier one.
sdp_result parseEncryption(sdp_description* d, uint16_t level, const char* p)
{
  sdp_encryption* e;
  if (level == SDP_SESSION_LEVEL) {
    e = &d->encryption;
  } else {
    sdp_media_level* l = findLevel(d, level);
    if (!l) return SDP_FAILURE;
    e = &l->encryption;
  }
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, tok, ": \t", &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No encryption type specified for k=.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  e->type = findName(kEncryptNames, 4, tok);
  // findName gives 4 for an unknown name, which is replaced by the proper marker before the type
  // is stored for good.
  if (e->type >= 4) {
    e->type = SDP_ENCRYPT_UNSUPPORTED;
    warn(d, "%s Warning: Encryption type unsupported (%s).", d->label, tok);
  }
  e->key[0] = '\0';
  // "prompt" takes no key. The other known types need one directly after a colon, as in "clear:"
  // followed by the key; an unsupported type may go without.
  if (e->type != SDP_ENCRYPT_PROMPT) {
    if (*p == ':') nextToken(p + 1, e->key, kBlanks, &r);
    else r = SDP_FAILURE;
    if (r != SDP_SUCCESS && e->type != SDP_ENCRYPT_UNSUPPORTED) {
      error(d, "%s Warning: No encryption key specified as required.", d->label);
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
  }
  trace(d, "%s Parse encryption type %s, key %s", d->label, sdp_get_encrypt_name(e->type), e->key);
  return SDP_SUCCESS;
}

// The port format a count of port fields and a transport select; -1 none.
int portFormat(int fields, uint32_t t)
{
  const bool aal2 = t == SDP_TRANSPORT_AAL2_ITU || t == SDP_TRANSPORT_AAL2_ATMF || t == SDP_TRANSPORT_AAL2_CUSTOM;
  // The same number of fields means different things by transport: two are a port and a count for
  // RTP/AVP, VPI and VCI for ces10, and VCCI and CID for AAL2. The returned number picks the
  // assignments in parseMedia, and the two switches there have to follow any change here.
  switch (fields) {
  case 1:
    if (t == SDP_TRANSPORT_AAL1AVP) return 3;
    if (aal2 || (t <= SDP_TRANSPORT_RTPAVPF && t != SDP_TRANSPORT_CES10)) return 0;
    return -1;
  case 2:
    if (t == SDP_TRANSPORT_RTPAVP || t == SDP_TRANSPORT_UDP || t == SDP_TRANSPORT_LOCAL ||
        t == SDP_TRANSPORT_RTPSAVP || t == SDP_TRANSPORT_RTPAVPF || t == SDP_TRANSPORT_UDPTL)
      return 1;
    if (t == SDP_TRANSPORT_CES10) return 2;
    if (aal2) return 5;
    return -1;
  case 3: return t == SDP_TRANSPORT_AAL1AVP ? 4 : -1;
  case 4: return aal2 ? 6 : -1;
  default: return -1;
  }
}

// Builds a complete level off the list and links it when nothing can fail any more. "audio 49170/2
// RTP/AVP 0" has two port fields, which with RTP/AVP select format 1: port 49170 and num_ports 2.
sdp_result parseMedia(sdp_description* d, uint16_t, const char* p)
{
  sdp_media_level* l = newLevel();
  if (!l) {
    countResource(d);
    return SDP_NO_RESOURCE;
  }
  // Frees the level that is not yet linked and counts the error, so the failure paths above the
  // payload step end in one call.
  auto fail = [&](sdp_result r) {
    freeLevel(l);
    countError(d);
    return r;
  };
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No media type specified, parse failed.", d->label);
    return fail(SDP_INVALID_PARAMETER);
  }
  l->media = findName(kMediaNames, 13, tok);
  if (l->media >= 13) {
    // An unknown media type is kept as unsupported and does not fail the line.
    l->media = SDP_MEDIA_UNSUPPORTED;
    warn(d, "%s Warning: Media type unsupported (%s).", d->label, tok);
  }
  char port[kMaxString];
  p = nextToken(p, port, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No port specified in m= media line, parse failed.", d->label);
    return fail(SDP_INVALID_PARAMETER);
  }
  // -2 stands for a field that was not given and -1 for '$'; real values are 0 or more, so the
  // three cannot be mixed up.
  int32_t fields[4] = {-2, -2, -2, -2};
  int nfields = 0;
  bool choose[4] = {};
  for (const char* f = port; *f && nfields < 4;) {
    const char* end = strchr(f, '/');
    const size_t len = end ? size_t(end - f) : strlen(f);
    if (len == 1 && f[0] == '$') {
      fields[nfields] = -1;
      choose[nfields] = true;
    } else if (len > 0 && len <= 10 && strspn(f, "0123456789") >= len) {
      uint64_t v = 0;
      for (size_t i = 0; i < len; ++i) v = v * 10 + uint64_t(f[i] - '0');
      if (v > 2147483647u) break;
      fields[nfields] = int32_t(v);
    } else {
      break;
    }
    ++nfields;
    if (!end) break;
    f = end + 1;
  }
  char transport[kMaxString];
  p = nextToken(p, transport, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No transport protocol type specified, parse failed.", d->label);
    return fail(SDP_INVALID_PARAMETER);
  }
  l->transport = findName(kTransportNames, 13, transport);
  if (l->transport >= 13) {
    l->transport = SDP_TRANSPORT_UNSUPPORTED;
    warn(d, "%s Warning: Transport protocol type unsupported (%s).", d->label, transport);
  }
  // The port could not be interpreted before this point, because the transport comes after it on
  // the line.
  const uint32_t t = l->transport;
  const bool aal2 = t == SDP_TRANSPORT_AAL2_ITU || t == SDP_TRANSPORT_AAL2_ATMF || t == SDP_TRANSPORT_AAL2_CUSTOM;
  int fmt = portFormat(nfields, t);
  bool anyChoose = false;
  for (int i = 0; i < nfields; ++i) anyChoose |= choose[i];
  // A lone '$' port needs the config's permission, except with the AAL2 transports.
  if (fmt == 0 && anyChoose && !aal2 && !d->config->allow_choose_port) fmt = -1;
  // VCCI and CID are either both '$' or both numbers; "$/5" is refused.
  if (fmt == 5 && choose[0] != choose[1]) fmt = -1;
  // udptl may spell out a port count, but it has to be 1.
  if (fmt == 1 && t == SDP_TRANSPORT_UDPTL && fields[1] != 1) fmt = -1;
  // Outside the single field and the VCCI/CID pair, '$' is not accepted in any position.
  if (fmt != 0 && fmt != 5 && anyChoose) fmt = -1;
  if (fmt < 0) {
    error(d, "%s Invalid port format (%s) specified for transport protocol (%s), parse failed.", d->label, port,
          transport);
    return fail(SDP_INVALID_PARAMETER);
  }
  l->port_format = uint32_t(fmt);
  // The meaning of a field comes from the format and not from its position: fields[0] is a port in
  // 0, 1, 4 and 6, but a VPI in 2 and a VCCI in 3 and 5.
  switch (fmt) {
  case 0: l->port = fields[0]; break;
  case 1: l->port = fields[0]; l->num_ports = fields[1]; break;
  case 2: l->vpi = fields[0]; l->vci = uint32_t(fields[1]); break;
  case 3: l->vcci = fields[0]; break;
  case 4: l->port = fields[0]; l->vpi = fields[1]; l->vci = uint32_t(fields[2]); break;
  case 5: l->vcci = fields[0]; l->cid = fields[1]; break;
  case 6: l->port = fields[0]; l->vpi = fields[1]; l->vci = uint32_t(fields[2]); l->cid = fields[3]; break;
  }
  // Runs after the transport has been stored in the level that is passed along. Its result goes
  // back to the caller unchanged, and the error is not counted a second way through fail.
  r = parsePayloads(d, l, p, false);
  if (r != SDP_SUCCESS) {
    freeLevel(l);
    return r;
  }
  // Linking is the last step, so a failed m= line leaves no half-read level behind. Adding at the
  // tail and raising num_levels together keeps findLevel's numbering right.
  sdp_media_level** tail = &d->levels;
  while (*tail) tail = &(*tail)->next;
  *tail = l;
  ++d->num_levels;
  // The outer test spares the walk over formats and profiles when tracing is off.
  if (d->trace) {
    trace(d, "%s Parsed media type %s, ", d->label, sdp_get_media_name(l->media));
    switch (fmt) {
    case 0: trace(d, "Port num %ld, ", long(l->port)); break;
    case 1: trace(d, "Port num %ld, count %ld, ", long(l->port), long(l->num_ports)); break;
    case 2: trace(d, "VPI/VCI %ld/%lu, ", long(l->vpi), static_cast<unsigned long>(l->vci)); break;
    case 3: trace(d, "VCCI %ld, ", long(l->vcci)); break;
    case 4:
      trace(d, "Port %ld, VPI/VCI %ld/%lu, ", long(l->port), long(l->vpi), static_cast<unsigned long>(l->vci));
      break;
    case 5: trace(d, "VCCI %ld, CID %ld, ", long(l->vcci), long(l->cid)); break;
    case 6:
      trace(d, "Port %ld, VPI/VCI %ld/%lu, CID %ld, ", long(l->port), long(l->vpi),
            static_cast<unsigned long>(l->vci), long(l->cid));
      break;
    }
    // With profiles the payload counts are kept per profile, so they are printed one by one
    // instead of the level's single count.
    if (l->profiles) {
      for (uint16_t i = 0; i < l->profiles->count; ++i)
        trace(d, "Profile %s, Num payloads %u ", sdp_get_transport_name(l->profiles->transport[i]),
              unsigned(l->profiles->payload_count[i]));
    } else {
      trace(d, "Transport %s, Num payloads %u", sdp_get_transport_name(l->transport), unsigned(l->num_payloads));
    }
  }
  return SDP_SUCCESS;
}

sdp_result parseAttributes(sdp_description* d, uint16_t level, const char* p)
{
  return parseAttributeLine(d, level, p);
}

// A handler gets the current level and the text right after the prefix. That text runs on into the
// following lines, so the handler itself has to stop at the end of its line.
struct LineType {
  const char* prefix;
  sdp_result (*parse)(sdp_description*, uint16_t, const char*);
};

// The order is part of the code: lineType returns the index, mediaLevelLine lists indexes, and the
// parse run tests 0 for v= and 14 for m=. Moving an entry means changing those numbers too.
constexpr LineType kLines[15] = {
    {"v=", parseVersion},    {"o=", parseOwner},      {"s=", parseSessionName}, {"i=", parseInfo},
    {"u=", parseUri},        {"e=", parseEmail},      {"p=", parsePhone},       {"c=", parseConnection},
    {"b=", parseBandwidth},  {"t=", parseTime},       {"r=", parseRepeat},      {"z=", parseTimezone},
    {"k=", parseEncryption}, {"a=", parseAttributes}, {"m=", parseMedia},
};

// Returns the index in kLines, or -1. lineEnd points at the '\n', so "v=" with nothing behind it
// is long enough, while an empty line is not.
int lineType(const char* line, const char* lineEnd)
{
  if (lineEnd - line < 2) return -1;
  for (int i = 0; i < 15; ++i)
    if (line[0] == kLines[i].prefix[0] && line[1] == kLines[i].prefix[1]) return i;
  return -1;
}

bool mediaLevelLine(int type)
{
  // The indexes stand for i=, c=, b=, k=, a= and m=, the lines allowed after the first m=.
  return type == 3 || type == 7 || type == 8 || type == 12 || type == 13 || type == 14;
}

}  // namespace

// Parses one description and moves *cursor to where reading stopped. If a second v= line ends the
// run, the cursor stands on it, so calling again with a new description and the remaining length
// reads the next one. When several lines are wrong, the result is that of the first failing
// handler.
extern "C" sdp_result sdp_description_parse(sdp_description* d, const char** cursor, uint16_t length)
{
  if (!d || d->stamp != kDescriptionStamp) {
    always("\nSDP: Invalid SDP pointer.");
    return SDP_INVALID_SDP_PTR;
  }
  if (!cursor || !*cursor) return SDP_NULL_BUF_PTR;
  trace(d, "%s Trace SDP Parse:", d->label);
  ++d->config->counters.parses;
  // Clears the capability state of an earlier parse before any attribute line is read.
  d->cap_valid = 0;
  d->cap_count = 0;
  uint16_t level = SDP_SESSION_LEVEL;
  bool first = true, failed = false, unknownLine = false, parsedAny = false;
  sdp_result result = SDP_SUCCESS;
  const char* const start = *cursor;
  const char* const limit = start + length;
  const char* pos = start;
  while (pos < limit) {
    // Only lines whose end lies inside the given length are read.
    const char* lf = static_cast<const char*>(memchr(pos, '\n', size_t(limit - pos)));
    // Text without a '\n' inside the length is left unread, and the cursor stays at its start.
    // This is also what lets handlers scan to the end of a line without knowing the length.
    if (!lf) {
      warn(d, "%s End of line beyond end of buffer.", d->label);
      break;
    }
    if (!failed && d->trace) {
      trace(d, "%s ", d->label);
      fwrite(pos, 1, size_t(lf - pos + 1), stdout);
    }
    const int type = lineType(pos, lf);
    if (type < 0) {
      // first is still set, so nothing has been accepted yet and the text is taken for something
      // other than a description.
      if (first) {
        error(d, "%s Attempt to parse text not recognized as SDP text, parse fails.", d->label);
        // With tracing on, the line has already been printed above.
        if (d->errors && !d->trace) fwrite(pos, 1, size_t(lf - pos + 1), stdout);
        ++d->config->counters.not_sdp;
        *cursor = pos;
        return SDP_NOT_SDP_DESCRIPTION;
      }
      // Something like "x=1" is remembered and reported at the end; a blank line or other text
      // just ends the description.
      unknownLine = lf - pos >= 2 && pos[1] == '=';
      break;
    }
    if (type == 0 && !first) break;  // the next description begins here
    const char* const line = pos;
    pos = lf + 1;
    // After a failure, lines are walked over without being handled, so the cursor can still reach
    // the start of the next description.
    if (failed) {
      if (pos == limit) break;
      continue;
    }
    // Lines such as s= or t= after an m= line are skipped with a warning and a count; they do not
    // fail the parse.
    if (level != SDP_SESSION_LEVEL && !mediaLevelLine(type)) {
      warn(d, "%s Warning: Invalid token %s found at media level", d->label, kLines[type].prefix);
      countStructure(d);
      if (pos == limit) break;
      continue;
    }
    if (first) {
      if (type != 0 && d->config->require_version) {
        error(d, "%s First line not v=, parse failed", d->label);
        // The cursor goes back to the start of the refused line, as pos has already moved past it.
        countStructure(d);
        *cursor = line;
        return SDP_VERSION_LINE_NOT_FIRST;
      }
      first = false;
    }
    parsedAny = true;
    // Skips the two prefix characters.
    const sdp_result r = kLines[type].parse(d, level, line + 2);
    if (r != SDP_SUCCESS) {
      failed = true;
      result = r;
    } else if (type == 14) {
      // Moves on after a successful m= line alone, when parseMedia has linked the level that this
      // number will find.
      level = level == SDP_SESSION_LEVEL ? 1 : uint16_t(level + 1);
    }
  }
  *cursor = pos;
  if (failed) return result;
  // Reached when the buffer held no complete line, for example with a length of 0.
  if (!parsedAny) {
    ++d->config->counters.not_sdp;
    return SDP_NOT_SDP_DESCRIPTION;
  }
  // A usable session connection covers the media levels; without one, each level needs its own. A
  // description with no media levels passes either way.
  if (!usableConnection(d->connection)) {
    for (sdp_media_level* l = d->levels; l; l = l->next) {
      if (!usableConnection(l->connection)) {
        error(d, "%s c= connection line not specified for every media level, validation failed.", d->label);
        return SDP_FAILURE;
      }
    }
  }
  // The required lines are judged by what was stored, not by whether the line was seen, so an
  // empty s= line does not satisfy the next check.
  if (d->config->require_owner && !sdp_has_owner(d)) {
    error(d, "%s o= owner line not specified, validation failed.", d->label);
    return SDP_FAILURE;
  }
  if (d->config->require_session_name && !d->session_name[0]) {
    error(d, "%s s= session name line not specified, validation failed.", d->label);
    return SDP_FAILURE;
  }
  if (d->config->require_timespec && !d->timespec) {
    error(d, "%s t= timespec line not specified, validation failed.", d->label);
    return SDP_FAILURE;
  }
  // An unknown line is reported just when everything else was in order, and the record is filled
  // in that case too.
  return unknownLine ? SDP_UNRECOGNIZED_TOKEN : SDP_SUCCESS;
}
