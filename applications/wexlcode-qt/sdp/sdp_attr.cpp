// Attribute lines: the table of 64 attribute names and their value
// parsers, capability declarations and SDES keys.
#include "sdp_private.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

namespace sdp {

// In these tables the index of a name is the value kept in the attribute record, so reordering a
// table changes the meaning of stored values.
const char* const kQosStrength[5] = {"optional", "mandatory", "success", "failure", "none"};
const char* const kQosDirection[4] = {"send", "recv", "sendrecv", "none"};
const char* const kQosStatus[3] = {"local", "remote", "e2e"};
const char* const kPrecondType[2] = {"qos", "unknown"};
// "passive" must stay at index 0: parseDirection tests for role 0 to decide that no connection
// part follows.
const char* const kRoles[5] = {"passive", "active", "both", "reuse", "unknown"};
// The last name is a label for values that were not recognised; parseT38Choice searches the first
// two and falls back to index 2. The table below works the same way.
const char* const kT38Rate[3] = {"localTCF", "transferredTCF", "unknown"};
const char* const kT38UdpEc[3] = {"t38UDPRedundancy", "t38UDPFEC", "unknown"};
const char* const kSilencePref[3] = {"standard", "custom", "-"};
// Two-word names cannot come out of a single blank-delimited token, so parseSilenceSupp joins two
// words before it looks here.
const char* const kSidUse[4] = {"No SID", "Fixed Noise", "Sampled Noise", "-"};
// Semantics outside this table are stored by parseGroup as 4, which is past its end, so check the
// value before using it as an index.
const char* const kGroupSemantics[3] = {"FID", "LS", "FEC"};
const char* const kFilterMode[2] = {"incl", "excl"};
const char* const kUnicastMode[2] = {"reflection", "rsi"};
// The numbers are the key and salt lengths in bytes. parseSdes wants the decoded inline value to
// be exactly their sum, 16 + 14 = 30 bytes, which is 40 Base64 characters. Row 0 is also what the
// suite is reset to when a name matches no row.
const CryptoSuite kCryptoSuites[4] = {{"UNKNOWN_CRYPTO_SUITE", 0, 0},
                                      {"AES_CM_128_HMAC_SHA1_32", 16, 14},
                                      {"AES_CM_128_HMAC_SHA1_80", 16, 14},
                                      {"F8_128_HMAC_SHA1_80", 16, 14}};

}  // namespace sdp

using namespace sdp;

namespace {

constexpr const char* kBlanks = " \t";
using Parser = sdp_result (*)(sdp_description*, sdp_attribute*, const char*);

// Reads the type from the record, so the type has to be set before a parser runs. Once
// parseCapabilityParameter has replaced it, messages name the inner attribute.
const char* name(const sdp_attribute* a) { return sdp_get_attr_name(a->type); }

// Counts the error and hands the result back, so that a parser can count and leave in one return
// statement.
sdp_result failCounted(sdp_description* d, sdp_result r)
{
  countError(d);
  return r;
}

// Keeps the first blank-delimited word and ignores the rest of the line. A failure passes on the
// tokenizer's own result, where most number parsers here substitute a fixed code.
sdp_result parseString(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  nextToken(p, a->text, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No string token found for %s attribute", d->label, name(a));
    return failCounted(d, r);
  }
  trace(d, "%s Parsed a=%s, %s", d->label, name(a), a->text);
  return SDP_SUCCESS;
}

// The empty delimiter set means a blank does not end the value, so a label of two words is kept
// whole, unlike in parseString. A failure is reported as SDP_FIELD_VALUE_OVERFLOW whatever the
// tokenizer's reason was.
sdp_result parseLabel(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  nextToken(p, a->text, "", &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No string token found for %s attribute", d->label, name(a));
    // Counted before the message is printed, because the message shows the counter with this error
    // included.
    countError(d);
    always("%s() invalid parameter? cnt=%ld\n", "sdp_parse_attr_string", long(d->config->counters.errors));
    return SDP_FIELD_VALUE_OVERFLOW;
  }
  trace(d, "%s Parsed a=%s, %s", d->label, name(a), a->text);
  return SDP_SUCCESS;
}

// Accepts digits, optionally followed by a point and more digits, and keeps the value as text.
// "30" and "12.5" pass; ".5" and "12." fail for want of digits on one side, and "1.2.3" fails
// because text is left over after the second run.
sdp_result parseMaxprate(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  nextToken(p, a->text, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No string token found for %s attribute", d->label, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  const char* c = a->text;
  size_t digits = strspn(c, "0123456789");
  bool ok = digits > 0;
  c += digits;
  if (ok && *c == '.') {
    ++c;
    digits = strspn(c, "0123456789");
    ok = digits > 0;
    c += digits;
  }
  // Both tests are needed: ok says that the digit runs were present, while *c says that something
  // follows them.
  if (!ok || *c) {
    error(d, "%s is not a valid maxprate value.", a->text);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  trace(d, "%s Parsed a=%s, %s", d->label, name(a), a->text);
  return SDP_SUCCESS;
}

// Reads one number into the record. The end position is not looked at, so further text on the line
// has no effect.
sdp_result parseNumber(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  const char* end;
  a->number = nextNumber(p, &end, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: Numeric token for %s attribute not found", d->label, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  trace(d, "%s Parsed a=%s, %lu", d->label, name(a), static_cast<unsigned long>(a->number));
  return SDP_SUCCESS;
}

// The value is read as a number and anything but 0 counts as true, so 1 and 2 both give true. A
// missing number has its own result, SDP_INVALID_BOOLEAN.
sdp_result parseBoolean(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  const char* end;
  const uint32_t v = nextNumber(p, &end, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: Boolean token for %s attribute not found", d->label, name(a));
    return failCounted(d, SDP_INVALID_BOOLEAN);
  }
  a->boolean = v != 0;
  trace(d, a->boolean ? "%s Parsed a=%s, boolean is TRUE" : "%s Parsed a=%s, boolean is FALSE", d->label, name(a));
  return SDP_SUCCESS;
}

// The presence of the attribute is its whole meaning: the type in the record says it, and text
// after the name is ignored.
sdp_result parseFlag(sdp_description* d, sdp_attribute* a, const char*)
{
  trace(d, "%s Parsed a=%s", d->label, name(a));
  return SDP_SUCCESS;
}

// Looks for the word among the first two names and stores index 2 for anything else, so an
// unrecognised word still succeeds and a missing one fails. The trace format must take the label,
// the attribute name and the chosen name, in that order.
sdp_result parseT38Choice(sdp_description* d, sdp_attribute* a, const char* p, const char* const* names,
                          const char* missing, const char* traceFmt)
{
  sdp_result r;
  char tok[kMaxString];
  nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, missing, d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  const uint32_t i = findName(names, 2, tok);
  a->number = i < 2 ? i : 2;
  trace(d, traceFmt, d->label, name(a), names[a->number]);
  return SDP_SUCCESS;
}

sdp_result parseT38Rate(sdp_description* d, sdp_attribute* a, const char* p)
{
  return parseT38Choice(d, a, p, kT38Rate, "%s Warning: No t38 rate management specified.",
                        "%s Parsed a=%s, rate %s");
}

sdp_result parseT38UdpEc(sdp_description* d, sdp_attribute* a, const char* p)
{
  return parseT38Choice(d, a, p, kT38UdpEc, "%s Warning: No t38 udpEC specified.", "%s Parsed a=%s, udpec %s");
}

// A token looked up in a table: `missing`/`unknown` messages, 5 on either.
bool tableToken(sdp_description* d, const char*& p, const char* const* names, uint32_t count, uint32_t* value,
                const char* missing, const char* unknown)
{
  sdp_result r;
  char tok[kMaxString];
  // The cursor is the caller's own, passed by reference, so successive calls read successive
  // words. It also moves past a word that the table does not hold.
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, missing, d->label);
    return false;
  }
  *value = findName(names, count, tok);
  // On this path the stored value is not a usable index, so a caller that gets false must not look
  // it up in the table. A null `unknown` message keeps the refusal silent.
  if (*value >= count) {
    if (unknown) warn(d, unknown, d->label, tok);
    return false;
  }
  return true;
}

// Reads strength, direction and an optional "confirm". For example "mandatory sendrecv confirm"
// stores strength 1, direction 2 and confirm true. The || is part of the reading order: the
// direction is read only after the strength has been accepted and the cursor has moved past it.
sdp_result parseQos(sdp_description* d, sdp_attribute* a, const char* p)
{
  if (!tableToken(d, p, kQosStrength, 5, &a->qos.strength, "%s Warning: No qos strength tag specified.",
                  "%s Warning: QOS strength tag unrecognized (%s)") ||
      !tableToken(d, p, kQosDirection, 4, &a->qos.direction, "%s Warning: No qos direction specified.",
                  "%s Warning: QOS direction unrecognized (%s)"))
    return failCounted(d, SDP_INVALID_PARAMETER);
  sdp_result r;
  char tok[kMaxString];
  nextToken(p, tok, kBlanks, &r);
  // A failed read here means that the optional word is absent, which is fine; a word that is
  // present but is not "confirm" refuses the attribute.
  if (r == SDP_SUCCESS) {
    if (!sameText(tok, "confirm")) {
      warn(d, "%s Warning: QOS confirm parameter invalid (%s)", d->label, tok);
      return failCounted(d, SDP_INVALID_PARAMETER);
    }
    a->qos.confirm = true;
  }
  trace(d, "%s Parsed a=%s, strength %s, direction %s, confirm %s", d->label, name(a),
        kQosStrength[a->qos.strength], kQosDirection[a->qos.direction], a->qos.confirm ? "set" : "not set");
  return SDP_SUCCESS;
}

// curr, conf and des share their reading; des adds the strength.
sdp_result parsePrecondition(sdp_description* d, sdp_attribute* a, const char* p, bool withStrength)
{
  // With strength the order is type, strength, status, direction; without it the strength is left
  // out. So "qos mandatory local sendrecv" gives strength 1, status 0 and direction 2, and "qos
  // e2e send" gives status 2 and direction 0.
  const bool conf = a->type == SDP_ATTR_CONF;
  const char* noType = withStrength ? "%s Warning: No des attr type specified."
                                    : conf ? "%s Warning: No conf attr type specified."
                                           : "%s Warning: No curr attr type specified.";
  const char* unknownType = a->type == SDP_ATTR_CURR ? "%s Warning: Unknown curr type." : "%s Warning: Unknown conf type.";
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, noType, d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  if (!sameText(tok, "qos")) {
    warn(d, unknownType, d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // Type 0 is "qos", the one type that gets past the check above.
  a->precond.type = 0;
  if (withStrength &&
      !tableToken(d, p, kQosStrength, 5, &a->precond.strength, "%s Warning: No qos strength tag specified.",
                  "%s Warning: QOS strength tag unrecognized (%s)"))
    return failCounted(d, SDP_INVALID_PARAMETER);
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, noType, d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  a->precond.status = findName(kQosStatus, 3, tok);
  // An unrecognised status does not fail the line; it is stored as 4, outside the three names.
  // That is why the trace below tests the status before it indexes kQosStatus.
  if (a->precond.status >= 3) a->precond.status = 4;
  if (!tableToken(d, p, kQosDirection, 4, &a->precond.direction, "%s Warning: No qos direction specified.",
                  "%s Warning: QOS direction unrecognized (%s)"))
    return failCounted(d, SDP_INVALID_PARAMETER);
  const char* status = a->precond.status < 3 ? kQosStatus[a->precond.status] : "Invalid qos status type";
  if (withStrength)
    trace(d, "%s Parsed a=%s, type %s strength %s status type %s, direction %s", d->label, name(a), "qos",
          kQosStrength[a->precond.strength], status, kQosDirection[a->precond.direction]);
  else
    trace(d, "%s Parsed a=%s, type %s status type %s, direction %s", d->label, name(a), "qos", status,
          kQosDirection[a->precond.direction]);
  return SDP_SUCCESS;
}

sdp_result parseCurrConf(sdp_description* d, sdp_attribute* a, const char* p)
{
  return parsePrecondition(d, a, p, false);
}
sdp_result parseDes(sdp_description* d, sdp_attribute* a, const char* p) { return parsePrecondition(d, a, p, true); }

// Reads payload type, encoding name, clock rate and an optional channel count: "96 L16/44100/2"
// gives payload 96, encoding "L16", clock 44100 and 2 channels. It also serves sprtmap, so
// messages take the attribute name from the record.
sdp_result parseRtpmap(sdp_description* d, sdp_attribute* a, const char* p)
{
  // The record is reset first so that a line without a channel count keeps the default one.
  a->rtpmap = sdp_rtpmap();
  sdp_result r;
  a->rtpmap.payload = uint16_t(nextNumber(p, &p, kBlanks, &r));
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: Invalid payload type specified for %s attribute.", d->label, name(a));
    return failCounted(d, SDP_INVALID_RTPMAP_LINE);
  }
  // The name ends at a slash or a blank, and the cursor is left on that character, which lets the
  // next check tell the two apart.
  p = nextToken(p, a->rtpmap.encoding, "/ \t", &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No encoding name specified in %s attribute.", d->label, name(a));
    return failCounted(d, SDP_INVALID_RTPMAP_LINE);
  }
  // Without a slash directly after the name there is no clock rate, which is reported under the
  // clock result instead of the general rtpmap one.
  if (*p != '/') return failCounted(d, SDP_INVALID_CLOCK_IN_RTPMAP_LINE);
  a->rtpmap.clock = nextNumber(p + 1, &p, "/ \t", &r);
  if (r != SDP_SUCCESS) return failCounted(d, SDP_INVALID_CLOCK_IN_RTPMAP_LINE);
  if (*p == '/') {
    const uint32_t ch = nextNumber(p + 1, &p, "/ \t", &r);
    // The channel count is kept in 16 bits, so a larger number is refused before the cast could
    // cut it.
    if (r != SDP_SUCCESS || ch > 0xFFFF) {
      warn(d, "%s Warning: Invalid number of channels parameter for rtpmap attribute.", d->label);
      return failCounted(d, SDP_INVALID_RTPMAP_LINE);
    }
    a->rtpmap.channels = uint16_t(ch);
  }
  trace(d, "%s Parsed a=%s, payload type %u, encoding name %s, clockrate %lu", d->label, name(a),
        unsigned(a->rtpmap.payload), a->rtpmap.encoding, static_cast<unsigned long>(a->rtpmap.clock));
  if (a->rtpmap.channels != 1) trace(d, "/%u", unsigned(a->rtpmap.channels));
  return SDP_SUCCESS;
}

// a=direction: the role, then, but for "passive", where to connect. A part
// missing or refused counts an error and fails this attribute only.
sdp_result parseDirection(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  char tok[kMaxString];
  // The role ends at a colon or a blank, and the colon, if there is one, is stepped over below, so
  // both separators lead to the same network word.
  p = nextToken(p, tok, ": \t", &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No role parameter specified for comediadir attribute.", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  a->comediadir.role = findName(kRoles, 5, tok);
  if (a->comediadir.role >= 5) {
    warn(d, "%s Warning: Invalid role type specified for comediadir attribute (%s).", d->label, tok);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // A passive side does not connect, so reading stops here and whatever follows the role is
  // ignored.
  if (a->comediadir.role == 0) {
    trace(d, "%s Parsed a=%s, passive", d->label, name(a));
    return SDP_SUCCESS;
  }
  if (*p == ':') ++p;
  p = nextToken(p, tok, kBlanks, &r);
  // A role with nothing after it is accepted: this is a warning without a counted error, and the
  // attribute is kept with its role alone.
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No network type specified in comediadir attribute.", d->label);
    return SDP_SUCCESS;
  }
  // An unsupported network or address type is remembered instead of returned at once, so the rest
  // of the line is still read and traced. Each of the two counts its own error, so a line with
  // both wrong counts two, and the attribute fails at the end.
  bool bad = false;
  const uint32_t nt = findName(kNetworkNames, 4, tok);
  if (nt == SDP_NT_ATM || nt == SDP_NT_FR || nt == SDP_NT_LOCAL) {
    a->comediadir.network = d->config->network[nt] ? nt : uint32_t(SDP_NT_UNSUPPORTED);
  } else {
    // Any word other than the three names above is taken as IN, so an unknown network word is
    // accepted whenever the configuration allows IN.
    a->comediadir.network = d->config->network[SDP_NT_IN] ? uint32_t(SDP_NT_IN) : uint32_t(SDP_NT_UNSUPPORTED);
  }
  if (a->comediadir.network == SDP_NT_UNSUPPORTED) {
    warn(d, "%s Warning: ConnInfo in Comediadir: network type unsupported (%s).", d->label, tok);
    countError(d);
    bad = true;
  }
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No address type specified in comediadir attribute.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  a->comediadir.address_type = allowedAddress(d, tok, false);
  if (a->comediadir.address_type == SDP_AT_UNSUPPORTED) {
    warn(d, "%s Warning: Conninfo address type unsupported (%s).", d->label, tok);
    countError(d);
    bad = true;
  }
  p = nextToken(p, a->comediadir.address, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No conninfo address specified in comediadir attribute.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  const uint32_t port = nextNumber(p, &p, kBlanks, &r);
  // Besides a missing number this refuses one above 65535, which would not fit the 16-bit port
  // field.
  if (r != SDP_SUCCESS || port > 0xFFFF) {
    warn(d, "%s Warning: No src port specified in comediadir attribute.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  a->comediadir.port = uint16_t(port);
  trace(d, "%s Parsed a=%s, network %s, addr type %s, address %s srcport %u ", d->label, name(a),
        sdp_get_network_name(a->comediadir.network), sdp_get_address_name(a->comediadir.address_type),
        a->comediadir.address, unsigned(a->comediadir.port));
  return bad ? SDP_INVALID_PARAMETER : SDP_SUCCESS;
}

// Reads network type, address type and an address that may carry a "/prefix". Each part is
// required but the prefix, and the first one missing or unsupported ends the parse.
sdp_result parseSubnet(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  char tok[kMaxString];
  // Messages that need no argument still end in %s and are given an empty string, so one call
  // shape serves both kinds.
  auto fail = [&](const char* msg, const char* arg) {
    warn(d, msg, d->label, arg);
    return failCounted(d, SDP_INVALID_PARAMETER);
  };
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return fail("%s Warning: No network type specified in subnet attribute.%s", "");
  a->subnet.network = allowedNetwork(d, tok);
  if (a->subnet.network == SDP_NT_UNSUPPORTED) return fail("%s Warning: Subnet network type unsupported (%s).", tok);
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return fail("%s Warning: No address type specified in subnet attribute.%s", "");
  a->subnet.address_type = allowedAddress(d, tok, false);
  if (a->subnet.address_type == SDP_AT_UNSUPPORTED)
    return fail("%s Warning: Subnet address type unsupported (%s).", tok);
  p = nextToken(p, a->subnet.address, kBlanks, &r);
  if (r != SDP_SUCCESS) return fail("%s Warning: No subnet address specified in subnet attribute.%s", "");
  // The address is cut at the slash in place, so the record keeps the address alone and the number
  // after the slash goes to its own field; a "/24" at the end gives prefix 24. A slash without a
  // readable number fails the attribute.
  if (char* slash = strchr(a->subnet.address, '/')) {
    *slash = '\0';
    const char* end;
    sdp_result nr;
    const uint32_t prefix = nextNumber(slash + 1, &end, kBlanks, &nr);
    if (nr != SDP_SUCCESS) return fail("%s Warning: Invalid subnet prefix specified in subnet attribute.%s", "");
    a->subnet.prefix = int32_t(prefix);
  }
  trace(d, "%s Parsed a=%s, network %s, addr type %s, address %s ", d->label, name(a),
        sdp_get_network_name(a->subnet.network), sdp_get_address_name(a->subnet.address_type), a->subnet.address);
  // A negative prefix means that none was given, so zero is a real value and is shown.
  if (a->subnet.prefix >= 0) trace(d, "/%u", unsigned(a->subnet.prefix));
  return SDP_SUCCESS;
}

// The port may stand alone, but once a network type follows, the address type and the address
// become required: a line that breaks off between them is refused.
sdp_result parseRtcp(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  a->rtcp.port = nextNumber(p, &p, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No rtcp port value specified for a=rtcp line", d->label);
    return failCounted(d, SDP_INVALID_RTCP_LINE);
  }
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return SDP_SUCCESS;  // the port alone
  a->rtcp.network = allowedNetwork(d, tok);
  if (a->rtcp.network == SDP_NT_UNSUPPORTED) {
    warn(d, "%s Warning: Network type unsupported (%s) for a=rtcp", d->label, tok);
    return failCounted(d, SDP_INVALID_RTCP_LINE);
  }
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return failCounted(d, SDP_INVALID_RTCP_LINE);
  a->rtcp.address_type = allowedAddress(d, tok, true);
  if (a->rtcp.address_type == SDP_AT_UNSUPPORTED) {
    warn(d, "%s Warning: Address type unsupported (%s) for a=rtcp", d->label, tok);
    return failCounted(d, SDP_INVALID_RTCP_LINE);
  }
  nextToken(p, a->rtcp.address, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No connect address specified for a=rtcp", d->label);
    return failCounted(d, SDP_INVALID_RTCP_LINE);
  }
  return SDP_SUCCESS;
}

// Reads the mode, network type, address type, destination and then the source list. A missing
// network or address type returns SDP_INVALID_PARAMETER, while the other refusals return
// SDP_INVALID_SRC_FILTER_LINE.
sdp_result parseSourceFilter(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  char tok[kMaxString];
  sdp_source_filter& f = a->source_filter;
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No src filter attribute value specified for a=source-filter line", d->label);
    return failCounted(d, SDP_INVALID_SRC_FILTER_LINE);
  }
  f.mode = findName(kFilterMode, 2, tok);
  if (f.mode >= 2) {
    warn(d, "%s Warning: Invalid src filter mode for a=source-filter line", d->label);
    return failCounted(d, SDP_INVALID_SRC_FILTER_LINE);
  }
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return failCounted(d, SDP_INVALID_PARAMETER);
  f.network = allowedNetwork(d, tok);
  if (f.network == SDP_NT_UNSUPPORTED) {
    warn(d, "%s Warning: Network type unsupported (%s) for a=source-filter", d->label, tok);
    return failCounted(d, SDP_INVALID_SRC_FILTER_LINE);
  }
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return failCounted(d, SDP_INVALID_PARAMETER);
  f.address_type = allowedAddress(d, tok, true);
  if (f.address_type == SDP_AT_UNSUPPORTED) {
    warn(d, "%s Warning: Address type unsupported (%s) for a=source-filter", d->label, tok);
    return failCounted(d, SDP_INVALID_SRC_FILTER_LINE);
  }
  p = nextToken(p, f.destination, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No filter destination address specified for a=source-filter", d->label);
    return failCounted(d, SDP_INVALID_SRC_FILTER_LINE);
  }
  // Reads at most five sources, the room in the record; with seven on the line, the first five are
  // kept and the other two are not read. num_sources grows after a successful read, so it counts
  // complete entries.
  while (f.num_sources < 5) {
    p = nextToken(p, f.sources[f.num_sources], kBlanks, &r);
    if (r != SDP_SUCCESS) break;
    ++f.num_sources;
  }
  // A filter without a source has nothing to include or exclude, so at least one is required.
  if (f.num_sources == 0) {
    warn(d, "%s Warning: No source list provided for a=source-filter", d->label);
    return failCounted(d, SDP_INVALID_SRC_FILTER_LINE);
  }
  return SDP_SUCCESS;
}

// Stores the payload type first, then the feedback type. A type other than nack gives a warning
// but still succeeds, leaving a record that has the payload type and no feedback type set by this
// parser.
sdp_result parseRtcpFb(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  const uint32_t pt = nextNumber(p, &p, kBlanks, &r);
  if (r != SDP_SUCCESS || pt > 0xFFFF) {
    warn(d, "%s Warning: No payload type specified for rtcp-fb attribute.", d->label);
    return failCounted(d, SDP_INVALID_RTCP_FB_LINE);
  }
  a->rtcp_fb.payload = uint16_t(pt);
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No rtcp-fb value specified for a=rtcp-fb line", d->label);
    return failCounted(d, SDP_INVALID_RTCP_FB_LINE);
  }
  // Compares four characters without regard to case, so "NACK" matches, and so does a longer word
  // that begins with these letters.
  if (strncasecmp(tok, "nack", 4) != 0) {
    warn(d, "%s Warning: rtcp-fb value is not nack in a=rtcp-fb line", d->label);
    return SDP_SUCCESS;
  }
  // The fixed spelling is stored instead of the word on the line, so readers of the record can
  // compare with lower-case "nack".
  copyBounded(a->rtcp_fb.type, "nack", sizeof(a->rtcp_fb.type));
  // The parameter after nack is optional, which is why the result of this read is not examined.
  nextToken(p, a->rtcp_fb.parameter, kBlanks, &r);
  return SDP_SUCCESS;
}

// Stores the index of the mode, 0 for "reflection" and 1 for "rsi". A missing or unknown mode is
// refused with the same result.
sdp_result parseRtcpUnicast(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  char tok[kMaxString];
  nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No rtcp unicast mode specified for a=rtcp-unicast line", d->label);
    return failCounted(d, SDP_INVALID_RTCP_UNICAST_LINE);
  }
  const uint32_t m = findName(kUnicastMode, 2, tok);
  if (m >= 2) {
    warn(d, "%s Warning: Invalid rtcp unicast mode for a=rtcp-unicast line", d->label);
    return failCounted(d, SDP_INVALID_RTCP_UNICAST_LINE);
  }
  a->rtcp_unicast = m;
  return SDP_SUCCESS;
}

// This attribute takes no value: "rtcp-rsize" succeeds, while "rtcp-rsize:1" fails because the
// cursor then stands on the 1 and not on the end of the line.
sdp_result parseRtcpRsize(sdp_description*, sdp_attribute*, const char* p)
{
  return isEndOfLine(*p) ? SDP_SUCCESS : SDP_INVALID_RTCP_RSIZE_LINE;
}

// Takes the line item by item, splits each into a name and an optional value, and fills the
// matching field. An empty line skips the loop and succeeds with nothing set.
sdp_result parseRtcpXr(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_rtcp_xr& x = a->rtcp_xr;
  while (!isEndOfLine(*p)) {
    sdp_result r;
    char item[kMaxString];
    const char* next = nextToken(p, item, " ", &r);
    if (r != SDP_SUCCESS) {
      warn(d, "%s Warning: No rtcp xr mode specified for a=rtcp-xr line", d->label);
      return SDP_INVALID_RTCP_XR_LINE;
    }
    p = next;
    // The item is split in place. A null value afterwards means that there was no '=', and an
    // empty one means that nothing followed it; the checks below treat these two cases
    // differently.
    char* eq = strchr(item, '=');
    const char* value = nullptr;
    if (eq) {
      *eq = '\0';
      value = eq + 1;
    }
    // Stores a size limit, or the marker 0xFFFE when the item has no '='. So "pkt-loss-rle" stores
    // 65534, "pkt-loss-rle=100" stores 100, and "pkt-loss-rle=" is refused.
    auto maxSize = [&](uint16_t* field, const char* incomplete) {
      if (!value) {
        *field = 0xFFFE;
        return true;
      }
      // Given sizes end at 0xFFFD so that they cannot be mistaken for the marker. The length test
      // comes before atoi, which therefore sees five digits at most and cannot overflow.
      if (!*value || hasNonDigit(value) || strlen(value) > 5 || atoi(value) > 0xFFFD) {
        warn(d, incomplete, d->label);
        return false;
      }
      *field = uint16_t(atoi(value));
      return true;
    };
    if (sameText(item, "pkt-loss-rle")) {
      if (!maxSize(&x.loss_rle_max,
                   "%s Warning: Incompleted pkt-loss-rle mode specified for a=rtcp-xr line missing the value of "
                   "max-size"))
        return failCounted(d, SDP_INVALID_RTCP_XR_LINE);
    } else if (sameText(item, "post-repair-loss-rle")) {
      if (!maxSize(&x.post_repair_max,
                   "%s Warning: Incompleted post-repair-loss-rle mode specified for a=rtcp-xr line missing the "
                   "value of max-size"))
        return failCounted(d, SDP_INVALID_RTCP_XR_LINE);
    } else if (sameText(item, "stat-summary")) {
      if (!value) {
        // Without a list every flag is set: 1 + 2 + 4 + 8 + 16 = 31.
        x.stat_flags = 31;
      } else {
        if (!*value) {
          warn(d, "%s Warning: Incompleted stat-flag specified for a=rtcp-xr line", d->label);
          return failCounted(d, SDP_INVALID_RTCP_XR_LINE);
        }
        // strtok writes into the text it splits, so it works on a copy.
        char flags[kMaxString];
        copyBounded(flags, value, sizeof flags);
        for (char* f = strtok(flags, ","); f; f = strtok(nullptr, ",")) {
          // Flags are matched by their first letters and collected as bits: "loss,jitt" gives 1 |
          // 4 = 5. The first three ignore case, while TTL and HL must be in capitals. One unknown
          // flag refuses the attribute.
          if (!strncasecmp(f, "loss", 4)) x.stat_flags |= 1;
          else if (!strncasecmp(f, "dup", 3)) x.stat_flags |= 2;
          else if (!strncasecmp(f, "jitt", 4)) x.stat_flags |= 4;
          else if (!strncmp(f, "TTL", 3)) x.stat_flags |= 8;
          else if (!strncmp(f, "HL", 2)) x.stat_flags |= 16;
          else {
            warn(d, "%s Warning: Illegal stat-flag specified for a=rtcp-xr line", d->label);
            return failCounted(d, SDP_INVALID_RTCP_XR_LINE);
          }
        }
      }
    } else if (sameText(item, "multicast-acq")) {
      x.multicast_acq = true;
    } else if (sameText(item, "vqe-diagnostic-counters")) {
      x.vqe_counters = true;
    } else {
      // Unknown items are skipped, not refused, so a line with newer options still yields the ones
      // known here.
      trace(d, "%s Info: unsupported option specified for a=rtcp-xr line", d->label);
    }
    // Items are one blank apart; a blank with nothing after it is an item
    // that cannot be read.
    if (*p == ' ') {
      ++p;
      // With one blank skipped, a further blank or the end of the line means an empty item, so
      // doubled and trailing blanks are refused.
      if (isEndOfLine(*p) || *p == ' ') {
        warn(d, "%s Warning: No rtcp xr mode specified for a=rtcp-xr line", d->label);
        return SDP_INVALID_RTCP_XR_LINE;
      }
    } else if (*p == '\t') {
      ++p;
    }
  }
  return SDP_SUCCESS;
}

// The value is optional: "rtr" alone succeeds and leaves the boolean as it was, "rtr:confirm" sets
// it, and a different word fails.
sdp_result parseRtr(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_result r;
  char tok[kMaxString];
  trace(d, "%s Parsing a=%s, %s", d->label, name(a), p);
  nextToken(p, tok, kBlanks, &r);
  if (r == SDP_SUCCESS) {
    if (!sameText(tok, "confirm")) {
      warn(d, "%s Warning: RTR confirm parameter invalid (%s)", d->label, tok);
      return failCounted(d, SDP_INVALID_PARAMETER);
    }
    a->boolean = true;
  }
  trace(d, "%s Parsed a=%s, %s", d->label, name(a), a->boolean ? "confirm" : "");
  return SDP_SUCCESS;
}

// Reads five required fields in order: enable, timer, preference, SID use and noise level. "on -
// standard No SID -" is a complete value, with dashes in place of both numbers.
sdp_result parseSilenceSupp(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_silencesupp& s = a->silencesupp;
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No silenceSupp enable value specified, parse failed.", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // A dash in the first field is accepted and means the same as "off".
  if (sameText(tok, "on")) s.enabled = true;
  else if (sameText(tok, "off") || strcmp(tok, "-") == 0) s.enabled = false;
  else {
    warn(d, "%s Warning: silenceSuppEnable parameter invalid (%s)", d->label, tok);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // A dash is allowed in place of the number and is recorded in its own flag, so look at
  // timer_dash before using the timer. The range check guards the 16-bit cast.
  const uint32_t timer = nextNumberOrDash(p, &p, kBlanks, &s.timer_dash, &r);
  if (r != SDP_SUCCESS || timer > 0xFFFF) {
    warn(d, "%s Warning: Invalid timer value specified for silenceSupp attribute.", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  s.timer = uint16_t(timer);
  if (!tableToken(d, p, kSilencePref, 3, &s.pref, "%s Warning: No silenceSupp pref specified.",
                  "%s Warning: silenceSupp pref unrecognized (%s)"))
    return failCounted(d, SDP_INVALID_PARAMETER);
  // SID-use names hold a blank ("No SID"): a first word that begins one
  // takes the next word with it.
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d, "%s Warning: No silenceSupp sidUse specified.", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  if (sameText(tok, "No") || sameText(tok, "Fixed") || sameText(tok, "Sampled")) {
    char second[kMaxString];
    sdp_result r2;
    const char* after = nextToken(p, second, kBlanks, &r2);
    // The words are joined only if both, the blank and the closing zero fit the buffer. The cursor
    // moves past the second word only when they are joined; otherwise the single word goes to the
    // lookup, which does not hold it.
    if (r2 == SDP_SUCCESS && strlen(tok) + 1 + strlen(second) < sizeof tok) {
      strcat(tok, " ");
      strcat(tok, second);
      p = after;
    }
  }
  s.siduse = findName(kSidUse, 4, tok);
  if (s.siduse >= 4) {
    warn(d, "%s Warning: silenceSupp sidUse unrecognized (%s)", d->label, tok);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  const uint32_t level = nextNumberOrDash(p, &p, kBlanks, &s.fxnslevel_dash, &r);
  // The level is kept in 8 bits, so values above 255 are refused here.
  if (r != SDP_SUCCESS || level > 255) {
    warn(d, "%s Warning: Invalid fxnslevel value specified for silenceSupp attribute.", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  s.fxnslevel = uint8_t(level);
  trace(d, "%s Parsed a=%s, enabled %s", d->label, name(a), s.enabled ? "on" : "off");
  return SDP_SUCCESS;
}

// Collects numbers until the list is full, a word is not a number, or a value exceeds 65535. What
// was read up to then is kept and the attribute succeeds: "10 20 x 30" gives 10 and 20. Only an
// empty result is an error.
sdp_result parseList16(sdp_description* d, sdp_attribute* a, const char* p, bool dashes, const char* none)
{
  sdp_list16& l = a->list;
  while (l.count < SDP_MAX_PAYLOADS) {
    sdp_result r;
    bool dash = false;
    uint32_t v;
    // The dash form lets a list hold placeholders without ending at the first one; parseMptime
    // asks for it and parsePcCodec does not.
    if (dashes) v = nextNumberOrDash(p, &p, kBlanks, &dash, &r);
    else v = nextNumber(p, &p, kBlanks, &r);
    if (r != SDP_SUCCESS || v > 0xFFFF) break;
    l.values[l.count++] = uint16_t(v);
  }
  if (l.count == 0) {
    warn(d, none, d->label, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  return SDP_SUCCESS;
}

sdp_result parseMptime(sdp_description* d, sdp_attribute* a, const char* p)
{
  return parseList16(d, a, p, true, "%s Warning: No intervals specified for %s attr.");
}
sdp_result parsePcCodec(sdp_description* d, sdp_attribute* a, const char* p)
{
  return parseList16(d, a, p, false, "%s Warning: No payloads specified for %s attr.");
}

// Three attributes share this reading of one word; the type only selects the warning text, and
// each failure returns SDP_INVALID_PARAMETER.
sdp_result parseStreamId(sdp_description* d, sdp_attribute* a, const char* p)
{
  trace(d, "%s Parsing a=%s", d->label, name(a));
  sdp_result r;
  nextToken(p, a->text, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    warn(d,
         a->type == SDP_ATTR_X_SIDIN    ? "%s Warning: No Stream Id incoming specified for X-sidin attribute."
         : a->type == SDP_ATTR_X_SIDOUT ? "%s Warning: No Stream Id outgoing specified for X-sidout attribute."
                                        : "%s Warning: No Conf Id incoming specified for X-confid attribute.",
         d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  trace(d, "%s Parsed a=%s, %s", d->label, name(a), a->text);
  return SDP_SUCCESS;
}

// Reads the semantics word and up to ten identifiers, each copied into memory of its own that the
// record points to.
sdp_result parseGroup(sdp_description* d, sdp_attribute* a, const char* p)
{
  trace(d, "%s Parsing a=%s", d->label, name(a));
  sdp_result r;
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s Error: No group attribute value specified for a=group line", d->label);
    return failCounted(d, SDP_INVALID_GROUP_LINE);
  }
  a->group.semantics = findName(kGroupSemantics, 3, tok);
  if (a->group.semantics >= 3) {
    // Unknown semantics keep the line, with 4 as their value. For example "BUNDLE audio video" is
    // stored with semantics 4 and two identifiers.
    a->group.semantics = 4;
    warn(d, "%s Warning: Group attribute type unsupported (%s).", d->label, tok);
  }
  trace(d, "%s Parsed a=%s:%s", d->label, name(a), tok);
  // The bound is the number of identifiers kept for a group; an eleventh word is left unread.
  while (a->group.num_ids < 10) {
    p = nextToken(p, tok, kBlanks, &r);
    // An identifier that is too long refuses the whole line, since dropping it would change the
    // group. Any other failed read is the end of the list.
    if (r == SDP_FIELD_VALUE_OVERFLOW) return failCounted(d, SDP_FIELD_VALUE_OVERFLOW);
    if (r != SDP_SUCCESS) break;
    char* id = new (std::nothrow) char[strlen(tok) + 1];
    if (!id) {
      countResource(d);
      return SDP_NO_RESOURCE;
    }
    strcpy(id, tok);
    // The pointer is stored and counted in one step, so num_ids covers exactly the copies made,
    // also when a later identifier fails and the caller frees the attribute.
    a->group.ids[a->group.num_ids++] = id;
    trace(d, "%s    Parsed group line id : %s", d->label, tok);
  }
  if (a->group.num_ids == 0) warn(d, "%s Warning: No group ids for a=group line", d->label);
  return SDP_SUCCESS;
}

// X-cap, cdsc: a capability number (checked, not kept), media, transport
// and payloads, held in a media-level record of the attribute.
sdp_result parseCapability(sdp_description* d, sdp_attribute* a, const char* p)
{
  // Cleared before anything can fail. If this capability is refused, the parameter lines after it
  // are refused too, and do not attach to an older capability in the list.
  d->cap_valid = 0;
  sdp_media_level* cap = newLevel();
  if (!cap) {
    countResource(d);
    return SDP_NO_RESOURCE;
  }
  // Used for failures while the new level still belongs to this function: it frees the level,
  // counts the error and returns. After the level is handed to the attribute, nothing here may
  // free it.
  auto fail = [&](const char* msg, const char* arg) {
    warn(d, msg, d->label, arg);
    freeLevel(cap);
    return failCounted(d, SDP_INVALID_PARAMETER);
  };
  sdp_result r;
  char tok[kMaxString];
  // The number is read for its presence alone. It may end in a slash or a blank, and a slash is
  // stepped over, so the media type can follow either.
  nextNumber(p, &p, "/ \t", &r);
  if (r != SDP_SUCCESS) return fail("%s Warning: Capability not specified for %s, unable to parse.", name(a));
  if (*p == '/') ++p;
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return fail("%s No media type specified for %s attribute, unable to parse.", name(a));
  cap->media = findName(kMediaNames, 13, tok);
  // The names are searched over 13 entries, so a result of 13 or more means not found. The
  // transport lookup below works alike.
  if (cap->media >= 13) return fail("%s Warning: Media type unsupported (%s).", tok);
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) return fail("%s No transport protocol type specified, unable to parse.%s", "");
  cap->transport = findName(kTransportNames, 13, tok);
  if (cap->transport >= 13) return fail("%s Warning: Transport protocol type unsupported (%s).", tok);
  // The range test relies on the three AAL2 values being consecutive, 5 to 7. Refusing them here
  // means that the payloads below go to the flat list and not to profiles.
  if (cap->transport >= SDP_TRANSPORT_AAL2_ITU && cap->transport <= SDP_TRANSPORT_AAL2_CUSTOM)
    return fail("%s Warning: AAL2 profiles unsupported with %s attributes.", name(a));
  parsePayloads(d, cap, p, true);
  // parsePayloads reports success even when it has found nothing usable, so the count is checked
  // here instead of its result.
  if (cap->num_payloads == 0) {
    freeLevel(cap);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // From here on the attribute holds the level. cap_valid is set only now, when a parameter line
  // has a complete capability to attach to.
  a->cap = cap;
  d->cap_valid = 1;
  ++d->cap_count;
  trace(d, "%s Parsed %s media type %s, Transport %s, Num payloads %u", d->label, name(a),
        sdp_get_media_name(cap->media), sdp_get_transport_name(cap->transport), unsigned(cap->num_payloads));
  return SDP_SUCCESS;
}

// Returns the address of the list head and not the head itself, so that a caller can append to an
// empty list. The value 0xFFFF selects the session, and a level that is not found gives null.
sdp_attribute** levelList(sdp_description* d, uint16_t level)
{
  if (level == SDP_SESSION_LEVEL) return &d->attrs;
  sdp_media_level* l = findLevel(d, level);
  return l ? &l->attrs : nullptr;
}

// X-cpar, cpar: an attribute line of the last capability declared at the
// current level, kept in that capability's own list.
sdp_result parseCapabilityParameter(sdp_description* d, sdp_attribute* a, const char* p)
{
  // Each parameter attribute belongs to one kind of declaration: cpar to cdsc, X-cpar to X-cap.
  // The other kind is kept as well, to detect a mix of the two.
  const bool cpar = a->type == SDP_ATTR_CPAR;
  const uint32_t prior = cpar ? SDP_ATTR_CDSC : SDP_ATTR_X_CAP;
  const uint32_t other = cpar ? SDP_ATTR_X_CAP : SDP_ATTR_CDSC;
  // Searches the level of the line being parsed, which parseAttributeLine stores in parse_level
  // before it calls the parser. The search runs to the end because the latest declaration is the
  // one wanted.
  sdp_attribute** list = levelList(d, d->parse_level);
  sdp_attribute* last = nullptr;
  if (list)
    for (sdp_attribute* t = *list; t; t = t->next)
      if (t->type == SDP_ATTR_CDSC || t->type == SDP_ATTR_X_CAP) last = t;
  // Finding a declaration is not enough: a refused one never enters the list, so the search would
  // return the one before it. cap_valid rules that out.
  if (!d->cap_valid || !last || !last->cap) {
    warn(d, "%s Warning: %s attribute specified with no prior %s attribute", d->label, name(a),
         sdp_get_attr_name(prior));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // The last declaration is of the other kind, so the parameter is refused even if a matching one
  // stands earlier in the list.
  if (last->type == other) {
    warn(d, "%s Warning: %s attribute inconsistent with prior %s attribute", d->label, name(a),
         sdp_get_attr_name(other));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  sdp_result r;
  char tok[kMaxString];
  // The value is itself an attribute line. In "a=ptime:20" this reads "a", the next token is
  // "ptime", and the text "20" goes to that attribute's own parser.
  p = nextToken(p, tok, "= \t", &r);
  if (r != SDP_SUCCESS || strcmp(tok, "a") != 0) {
    warn(d, "%s Warning: Invalid token type (%s) in %s attribute, unable to parse", d->label, tok, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  if (*p == '=') ++p;
  p = nextToken(p, tok, ": \t", &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No attribute type specified for %s attribute, unable to parse.", d->label, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  uint32_t inner = SDP_MAX_ATTR_TYPES;
  for (uint32_t i = 0; i < SDP_MAX_ATTR_TYPES; ++i)
    if (sameText(sdp_get_attr_name(i), tok)) inner = i;
  if (inner == SDP_MAX_ATTR_TYPES) {
    warn(d, "%s Warning: Unrecognized attribute (%s) for %s attribute, unable to parse.", d->label, tok, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // Capability declarations, their parameters and sequence numbers may not be nested. A nested
  // declaration would overwrite cap_valid and cap_count while its parent is in use, and a nested
  // parameter would call this function again.
  if (inner == SDP_ATTR_X_CAP || inner == SDP_ATTR_X_CPAR || inner == SDP_ATTR_X_SQN || inner == SDP_ATTR_SQN ||
      inner == SDP_ATTR_CDSC || inner == SDP_ATTR_CPAR) {
    warn(d, "%s Warning: Invalid attribute (%s) for %s attribute, unable to parse.", d->label, tok, name(a));
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  if (*p == ':') ++p;
  // The record takes on the inner type, since parsers and readers go by it. The caller must
  // therefore decide by the type it saved earlier, not by this field.
  a->type = inner;
  r = parseAttribute(d, a, p);
  // The record is not yet in a list here, so the caller can free it on failure.
  if (r != SDP_SUCCESS) return r;
  // The capability's list now holds the record. parseAttributeLine leaves it out of the level's
  // list, because one next pointer cannot serve two lists.
  appendAttr(last->cap->attrs, a);
  return SDP_SUCCESS;
}

// crypto, X-crypto: tag (crypto only), suite, inline key parameters and
// the session parameters after them.
sdp_result parseSdes(sdp_description* d, sdp_attribute* a, const char* p)
{
  sdp_sdes& s = a->sdes;
  // The fields are set before the first check that can fail, so optional parts missing from the
  // line read as empty text and a zero length.
  s.flags = 0x7;
  s.lifetime[0] = '\0';
  s.mki_value[0] = '\0';
  s.mki_length = 0;
  sdp_result r;
  // The tag is part of crypto lines alone; an X-crypto line begins with the suite.
  if (a->type == SDP_ATTR_SDESCRIPTIONS) {
    s.tag = nextNumber(p, &p, kBlanks, &r);
    if (r != SDP_SUCCESS) {
      error(d, "%s Could not find sdescriptions tag", d->label);
      return failCounted(d, SDP_INVALID_PARAMETER);
    }
  }
  char tok[kMaxString];
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s Could not find sdescriptions crypto suite", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // The table has rows 0 to 3, so 4 serves as the mark for no match.
  s.suite = 4;
  for (uint32_t i = 0; i < 4; ++i)
    if (sameText(kCryptoSuites[i].name, tok)) s.suite = i;
  if (s.suite == 4) {
    error(d, "%s No Matching crypto suite for SRTP Context(%s)-'X-crypto:v1' expected", d->label, tok);
    error(d, "%s Unsupported crypto suite", d->label);
    // The mark is replaced before leaving, so that the stored suite is an index the table holds.
    s.suite = 0;
    return SDP_INVALID_PARAMETER;
  }
  s.key_len = kCryptoSuites[s.suite].key_len;
  s.salt_len = kCryptoSuites[s.suite].salt_len;
  p = nextToken(p, tok, kBlanks, &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s Could not find sdescriptions key params", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  }
  // Used once the key parameters have been found: it adds a closing message to the specific one
  // and counts a single error for both.
  auto failKey = [&]() {
    error(d, "%s Failed to parse key-params", d->label);
    return failCounted(d, SDP_INVALID_PARAMETER);
  };
  if (strncasecmp(tok, "inline:", 7) != 0) {
    error(d, "%s Could not find keyword inline", d->label);
    return failKey();
  }
  // Skips the seven characters of "inline:". The fields after it are separated by bars: the key
  // and salt come first, then optional lifetime and MKI fields.
  char* fields = tok + 7;
  char* bar = strchr(fields, '|');
  // Ends the key text at the first bar; `bar` itself stays set and tells the loop below that more
  // fields follow.
  if (bar) *bar = '\0';
  if (!*fields) {
    error(d, "%s Could not find sdescriptions key", d->label);
    return failKey();
  }
  uint8_t keySalt[256];
  // Passes the room in the buffer to the decoder and holds the decoded length afterwards.
  size_t size = sizeof keySalt;
  const int b = sdp_base64_decode(fields, strlen(fields), keySalt, &size);
  if (b != 0) {
    error(d, "%s key-salt error decoding buffer: %s", d->label, sdp_base64_result_name(b));
    return failKey();
  }
  // The exact length is required because the two copies below take key_len and salt_len bytes
  // without looking at the size again. With a 16-byte key and a 14-byte salt it must be 30.
  if (size != size_t(s.key_len) + s.salt_len) {
    error(d, "%s key-salt size doesn't match: (%d, %d, %d)", d->label, int(size), int(s.key_len), int(s.salt_len));
    return failKey();
  }
  memcpy(s.key, keySalt, s.key_len);
  // The salt follows the key directly in the decoded bytes, so for a 16-byte key it starts at byte
  // 16.
  memcpy(s.salt, keySalt + s.key_len, s.salt_len);
  s.flags |= 0xC0000000u;
  // Each pass takes one field. A colon marks it as an MKI and its length, and without one it is a
  // lifetime, so the two may come in either order. "|2^20|1:32" gives lifetime "2^20", MKI "1" and
  // length 32. A repeated field replaces the earlier one.
  while (bar) {
    char* field = bar + 1;
    // The next bar is found before this field is cut, so the loop ends by itself when none is
    // left.
    bar = strchr(field, '|');
    if (bar) *bar = '\0';
    if (char* colon = strchr(field, ':')) {
      *colon = '\0';
      const char* len = colon + 1;
      const size_t nv = strlen(field), nl = strlen(len);
      // Both parts must be one to three digits and the length must be 1 to 128. The digit counts
      // are tested first, so atoi works on small numbers.
      if (nv < 1 || nv > 3 || hasNonDigit(field) || nl < 1 || nl > 3 || hasNonDigit(len) || atoi(len) < 1 ||
          atoi(len) > 128)
        return failKey();
      copyBounded(s.mki_value, field, sizeof s.mki_value);
      s.mki_length = uint16_t(atoi(len));
    } else {
      // The lifetime is a plain number or a power of two written "2^" and digits. The prefix is
      // skipped for the check, but the text is stored whole, so a reader has to handle both forms.
      const char* digits = strncmp(field, "2^", 2) == 0 ? field + 2 : field;
      if (!*digits || hasNonDigit(digits) || strlen(field) >= sizeof s.lifetime) return failKey();
      copyBounded(s.lifetime, field, sizeof s.lifetime);
    }
  }
  // The rest of the line is the session parameters; longer than the
  // record's room, they are refused rather than cut.
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = 0;
  while (!isEndOfLine(p[n])) ++n;
  // A count equal to kMaxString is refused too, which leaves room for the closing zero within that
  // limit.
  if (n >= kMaxString) return failCounted(d, SDP_FIELD_VALUE_OVERFLOW);
  // Nothing is allocated when the line ends after the key parameters.
  if (n) {
    s.session_params = new (std::nothrow) char[n + 1];
    if (!s.session_params) {
      countResource(d);
      return SDP_NO_RESOURCE;
    }
    memcpy(s.session_params, p, n);
    s.session_params[n] = '\0';
  }
  return SDP_SUCCESS;
}

// One attribute: its name as written on the line, matched through sameText, and the function that
// reads its value.
struct AttributeRow {
  const char* name;
  Parser parse;
};

// The row number is the attribute type, so the rows must keep the order of the SDP_ATTR_ values:
// "fmtp" is row 7, as is SDP_ATTR_FMTP. A new attribute needs its enum value and its row at the
// same position. Extra rows do not compile, but a missing one would leave a null parser at the
// end.
constexpr AttributeRow kAttributes[SDP_MAX_ATTR_TYPES] = {
    {"bearer", parseString},
    {"called", parseString},
    {"connection_type", parseString},
    {"dialed", parseString},
    {"dialing", parseString},
    {"direction", parseDirection},
    {"eecid", parseNumber},
    {"fmtp", parseFmtp},
    {"framing", parseString},
    {"inactive", parseFlag},
    {"ptime", parseNumber},
    {"qos", parseQos},
    {"curr", parseCurrConf},
    {"des", parseDes},
    {"conf", parseCurrConf},
    {"recvonly", parseFlag},
    {"rtpmap", parseRtpmap},
    {"secure", parseQos},
    {"sendonly", parseFlag},
    {"sendrecv", parseFlag},
    {"subnet", parseSubnet},
    {"T38FaxVersion", parseNumber},
    {"T38MaxBitRate", parseNumber},
    {"T38FaxFillBitRemoval", parseBoolean},
    {"T38FaxTranscodingMMR", parseBoolean},
    {"T38FaxTranscodingJBIG", parseBoolean},
    {"T38FaxRateManagement", parseT38Rate},
    {"T38FaxMaxBuffer", parseNumber},
    {"T38FaxMaxDatagram", parseNumber},
    {"T38FaxUdpEC", parseT38UdpEc},
    {"X-cap", parseCapability},
    {"X-cpar", parseCapabilityParameter},
    {"X-pc-codec", parsePcCodec},
    {"X-pc-qos", parseQos},
    {"X-qos", parseQos},
    {"X-sqn", parseNumber},
    {"TMRGwXid", parseBoolean},
    {"TC1PayloadBytes", parseNumber},
    {"TC1WindowSize", parseNumber},
    {"TC2PayloadBytes", parseNumber},
    {"TC2WindowSize", parseNumber},
    {"rtcp", parseRtcp},
    {"rtr", parseRtr},
    {"silenceSupp", parseSilenceSupp},
    {"X-crypto", parseSdes},
    {"mptime", parseMptime},
    {"X-sidin", parseStreamId},
    {"X-sidout", parseStreamId},
    {"X-confid", parseStreamId},
    {"group", parseGroup},
    {"mid", parseString},
    {"source-filter", parseSourceFilter},
    {"rtcp-unicast", parseRtcpUnicast},
    {"maxprate", parseMaxprate},
    {"sqn", parseNumber},
    {"cdsc", parseCapability},
    {"cpar", parseCapabilityParameter},
    {"sprtmap", parseRtpmap},
    {"crypto", parseSdes},
    {"cat", parseString},
    {"label", parseLabel},
    {"rtcp-fb", parseRtcpFb},
    {"rtcp-xr", parseRtcpXr},
    {"rtcp-rsize", parseRtcpRsize},
};

}  // namespace

namespace sdp {

// Runs the parser for the type already in the record. It neither links nor frees the record;
// parseCapabilityParameter uses it for the inner attribute and leaves both to the code around it.
sdp_result parseAttribute(sdp_description* d, sdp_attribute* a, const char* text)
{
  if (a->type >= SDP_MAX_ATTR_TYPES) return SDP_INVALID_PARAMETER;
  return kAttributes[a->type].parse(d, a, text);
}

// Looks up the name, lets the matching parser fill a new record and appends it to the list of the
// level. The text starts at the attribute name, and the record is freed here whenever it is not
// kept.
sdp_result parseAttributeLine(sdp_description* d, uint16_t level, const char* p)
{
  sdp_attribute** list = levelList(d, level);
  if (!list) return SDP_FAILURE;
  sdp_result r;
  char tok[kMaxString];
  // The name ends at a colon or a blank, or with the line, so flags such as "sendrecv" and
  // attributes with a value are read alike.
  p = nextToken(p, tok, ": \t", &r);
  if (r != SDP_SUCCESS) {
    error(d, "%s No attribute type specified, parse failed.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  sdp_attribute* a = new (std::nothrow) sdp_attribute();
  if (!a) {
    countResource(d);
    return SDP_NO_RESOURCE;
  }
  uint32_t type = SDP_MAX_ATTR_TYPES;
  for (uint32_t i = 0; i < SDP_MAX_ATTR_TYPES; ++i)
    if (sameText(kAttributes[i].name, tok)) {
      type = i;
      break;
    }
  if (type == SDP_MAX_ATTR_TYPES) {
    warn(d, "%s Warning: Unrecognized attribute (%s) ", d->label, tok);
    freeAttr(a);
    // An unknown attribute is dropped with a warning and counts as success, so it does not make
    // the description fail.
    return SDP_SUCCESS;
  }
  if (*p == ':') ++p;
  a->type = type;
  // Must be set before the parser runs: parseCapabilityParameter searches this level for the
  // capability that it belongs to.
  d->parse_level = level;
  r = kAttributes[type].parse(d, a, p);
  if (r != SDP_SUCCESS) {
    freeAttr(a);
    return r;
  }
  // Parameter lines have already been linked into their capability's list. The local type is
  // tested because the one in the record has by now become the inner type.
  if (type != SDP_ATTR_X_CPAR && type != SDP_ATTR_CPAR) appendAttr(*list, a);
  return SDP_SUCCESS;
}

// The payload list of an m= line (or, without AAL2, of a capability).
sdp_result parsePayloads(sdp_description* d, sdp_media_level* l, const char* p, bool capability)
{
  const uint32_t t = l->transport;
  const bool aal2 = t == SDP_TRANSPORT_AAL2_ITU || t == SDP_TRANSPORT_AAL2_ATMF || t == SDP_TRANSPORT_AAL2_CUSTOM;
  sdp_result r;
  char tok[kMaxString];
  if (aal2 && !capability) {
    // The table is attached to the level before it is filled, so it stays with the level even when
    // the line is refused further down.
    l->profiles = new (std::nothrow) sdp_aal2_profiles();
    if (!l->profiles) {
      countResource(d);
      return SDP_INVALID_PARAMETER;
    }
    sdp_aal2_profiles& pr = *l->profiles;
    // The transport already read from the line is the first profile, so the count starts at one
    // and payload types that come first go to it.
    pr.count = 1;
    pr.transport[0] = t;
    for (;;) {
      p = nextToken(p, tok, kBlanks, &r);
      if (r != SDP_SUCCESS) break;
      const uint32_t tt = findName(kTransportNames, 13, tok);
      if (tt == SDP_TRANSPORT_AAL2_ITU || tt == SDP_TRANSPORT_AAL2_ATMF || tt == SDP_TRANSPORT_AAL2_CUSTOM) {
        // The table holds three profiles; a line naming more is refused.
        if (pr.count == SDP_MAX_AAL2_PROFILES) {
          error(d, "%s Too many AAL2 profiles on m= line, parse failed.", d->label);
          countError(d);
          return SDP_INVALID_PARAMETER;
        }
        pr.transport[pr.count++] = tt;
        continue;
      }
      // Numbers belong to the profile named last, so a further transport name ends the list of the
      // one before it.
      const uint16_t i = uint16_t(pr.count - 1);
      if (hasNonDigit(tok) || strlen(tok) > 5 || atoi(tok) > 0xFFFF) {
        warn(d, "%s Warning: Unsupported payload type found (%s).", d->label, tok);
        continue;
      }
      // At 23 payload types the profile is full. Extra numbers are skipped with a warning, but
      // reading goes on because another profile may follow.
      if (pr.payload_count[i] == SDP_MAX_PAYLOADS) {
        warn(d, "%s Warning: Too many payload types found, truncating.", d->label);
        continue;
      }
      pr.payloads[i][pr.payload_count[i]].indicator = 0;
      pr.payloads[i][pr.payload_count[i]++].value = uint16_t(atoi(tok));
    }
    // A profile without payload types is reported but does not fail the line.
    for (uint16_t i = 0; i < pr.count; ++i)
      if (pr.payload_count[i] == 0)
        warn(d, "%s Warning: No payload types specified for AAL2 profile %s.", d->label,
             sdp_get_transport_name(pr.transport[i]));
    return SDP_SUCCESS;
  }
  // A word that is refused is skipped and takes up no place, so num_payloads counts accepted
  // entries. Reading stops once 23 are held.
  while (l->num_payloads < SDP_MAX_PAYLOADS) {
    p = nextToken(p, tok, kBlanks, &r);
    if (r != SDP_SUCCESS) break;
    if (!hasNonDigit(tok)) {
      if (l->media == 11 && t == SDP_TRANSPORT_UDPTL) {
        warn(d, "%s Warning: Numeric payload type not valid for media %s with transport %s.", d->label,
             sdp_get_media_name(l->media), sdp_get_transport_name(t));
        continue;
      }
      // The length is tested before atoi, so the number converted has five digits at most; for
      // example 65535 is accepted and 65536 is skipped.
      if (strlen(tok) > 5 || atoi(tok) > 0xFFFF) {
        warn(d, "%s Warning: Payload type unsupported (%s).", d->label, tok);
        continue;
      }
      // The indicator tells how to read the value: 0 means a payload number, 1 an index into
      // kPayloadNames. Readers need both fields.
      l->payloads[l->num_payloads].indicator = 0;
      l->payloads[l->num_payloads++].value = uint16_t(atoi(tok));
      continue;
    }
    const uint32_t named = findName(kPayloadNames, 3, tok);
    if (named >= 3) {
      warn(d, "%s Warning: Payload type unsupported (%s).", d->label, tok);
      continue;
    }
    // Each named type fits one pair of media and transport. A known name with a different pair is
    // skipped with a warning, like an unknown one.
    const bool valid = (named == 0 && l->media == 11 && t == SDP_TRANSPORT_UDPTL) ||
                       (named == 1 && l->media == 2 && t == SDP_TRANSPORT_UDP) ||
                       (named == 2 && l->media == 2 && t == SDP_TRANSPORT_TCP);
    if (!valid) {
      warn(d, "%s Warning: Payload type %s not valid for media %s with transport %s.", d->label, tok,
           sdp_get_media_name(l->media), sdp_get_transport_name(t));
      continue;
    }
    l->payloads[l->num_payloads].indicator = 1;
    l->payloads[l->num_payloads++].value = uint16_t(named);
  }
  // An empty list is a warning and still a success, so a caller that needs a payload has to check
  // num_payloads itself, as parseCapability does.
  if (l->num_payloads == 0) warn(d, "%s Warning: No payload types specified.", d->label);
  return SDP_SUCCESS;
}

}  // namespace sdp

// Gives a fixed text for a type outside the table, so the result can go straight into a message
// without a null check.
extern "C" const char* sdp_get_attr_name(uint32_t type)
{
  return type < SDP_MAX_ATTR_TYPES ? kAttributes[type].name : "Invalid attribute type";
}
