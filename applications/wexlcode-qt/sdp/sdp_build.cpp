// Writers of lines and attributes back as SDP text, and base64.
#include "sdp_private.h"

#include <stdio.h>
#include <string.h>

using namespace sdp;

namespace sdp {

// Appends formatted text at *out and moves *out and *room forward together, so a chain of calls
// builds one string. *room counts the bytes left including the terminator. With 10 bytes left and
// 12 characters to write, 9 are kept, *out moves by 9 and *room ends at 1; later calls then add
// nothing. Nothing is returned, so callers get no sign that text was cut.
void put(char** out, uint16_t* room, const char* fmt, ...)
{
  // With no room, *room - 1 below would be -1, which becomes 65535 as a uint16_t and would throw
  // *out far past the buffer.
  if (*room == 0) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(*out, *room, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // What did not fit is lost; the position stays on the terminator.
  const uint16_t used = uint16_t(n < *room ? n : *room - 1);
  *out += used;
  *room = uint16_t(*room - used);
}

}  // namespace sdp

namespace {

// Looks a value up in a name table. The value is unsigned, so a negative number converted to it
// also fails the range test. count must not exceed the table's length.
const char* nameIn(const char* const* names, uint32_t count, uint32_t v, const char* invalid)
{
  return v < count ? names[v] : invalid;
}

// Writes the tail shared by m= lines and capability lines: the transport name, then the payloads,
// each with a leading space so that no separator is left at the end.
void putTransportAndPayloads(char** out, uint16_t* room, const sdp_media_level* l)
{
  put(out, room, "%s", sdp_get_transport_name(l->transport));
  for (uint16_t i = 0; i < l->num_payloads; ++i) {
    // Indicator 0 means the payload is a plain number; with other indicators the value is a code
    // that has to be turned into a name.
    if (l->payloads[i].indicator == 0) put(out, room, " %u", unsigned(l->payloads[i].value));
    else put(out, room, " %s", sdp_get_payload_name(l->payloads[i].value));
  }
}

// Writes one whole a=fmtp style line, its body chosen by f.kind: a parameter list, retransmission
// settings, stored raw text, or a list of event numbers. The line end is added once, after
// whichever body was written.
void buildFmtp(const sdp_attribute* a, char** out, uint16_t* room)
{
  const sdp_fmtp& f = a->fmtp;
  put(out, room, "a=%s:%u ", sdp_get_attr_name(a->type), unsigned(f.payload));
  if (f.kind == SDP_FMTP_PARAMETERS) {
    bool first = true;
    // Puts a semicolon before every item but the first, so optional parameters can be skipped in
    // any combination without stray separators. Parameters added here should go through it rather
    // than call put directly.
    auto item = [&](const char* fmt, auto... args) {
      if (!first) put(out, room, ";");
      first = false;
      // With no arguments the text is printed as data through "%s", not used as a format itself.
      if constexpr (sizeof...(args) == 0) put(out, room, "%s", fmt);
      else put(out, room, fmt, args...);
    };
    if (f.bitrate) item("bitrate=%ld", long(f.bitrate));
    if (f.annexa_present) item(f.annexa ? "annexa=yes" : "annexa=no");
    if (f.annexb_present) item(f.annexb ? "annexb=yes" : "annexb=no");
    static const char* const sizeNames[] = {"", "CIF", "CIF4", "CIF16", "QCIF", "SQCIF"};
    // The five slots are written in slot order, which need not be the order of the names. A code
    // outside 1 to 5 marks a slot to skip. Code 4 with size_mpi 2 gives "QCIF=2".
    for (int i = 0; i < 5; ++i)
      if (f.size_code[i] >= 1 && f.size_code[i] <= 5) item("%s=%u", sizeNames[f.size_code[i]], unsigned(f.size_mpi[i]));
    if (f.maxbr) item("MAXBR=%u", unsigned(f.maxbr));
    if (f.custom_x && f.custom_y && f.custom_mpi)
      item("CUSTOM=%u,%u,%u", unsigned(f.custom_x), unsigned(f.custom_y), unsigned(f.custom_mpi));
    // A ratio of 12:11 is left out just like an unset one, so a reader of the text has to take
    // 12:11 as the default.
    if (f.par_width && f.par_height && !(f.par_width == 12 && f.par_height == 11))
      item("PAR=%u:%u", unsigned(f.par_width), unsigned(f.par_height));
    // The rate is held as text and compared as text; "29.97" counts as the default and is not
    // written.
    if (strcmp(f.cpcf, "29.97") != 0) item("CPCF=%s", f.cpcf);
    if (f.bpp) item("BPP=%ld", long(f.bpp));
    if (f.hrd) item("HRD=%ld", long(f.hrd));
    // Zero is a real value for profile and level, so a negative number stands for "not given"
    // here, unlike the fields above that are tested for nonzero.
    if (f.profile >= 0) item("PROFILE=%d", int(f.profile));
    if (f.level >= 0) item("LEVEL=%d", int(f.level));
    if (f.interlace) item("INTERLACE");
    if (f.annex_d) item("D");
    if (f.annex_f) item("F");
    if (f.annex_i) item("I");
    if (f.annex_j) item("J");
    if (f.annex_t) item("T");
    if (f.annex_k) item("K=%u", unsigned(f.annex_k));
    if (f.annex_n) item("N=%u", unsigned(f.annex_n));
    if (f.annex_p_resize && f.annex_p_warp) item("P=%d,%d", int(f.annex_p_resize), int(f.annex_p_warp));
    if (f.profile_level_id[0]) item("profile-level-id=%s", f.profile_level_id);
    if (f.parameter_sets[0]) item("sprop-parameter-sets=%s", f.parameter_sets);
    // From here many fields are guarded by a bit in f.present instead of by their value, so that
    // an explicit zero is still written, as in "packetization-mode=0". Code that sets such a field
    // must set its bit as well, or the parameter is dropped.
    if (f.present & 0x2000) item("packetization-mode=%u", unsigned(f.packetization_mode));
    if (f.present & 0x1000) item("sprop-interleaving-depth=%u", unsigned(f.interleaving_depth));
    if (f.present & 0x1) item("sprop-deint-buf-req=%ld", long(f.deint_buf_req));
    if (f.present & 0x800) item("sprop-max-don-diff=%ld", long(f.max_don_diff));
    if (f.present & 0x2) item("sprop-init-buf-time=%ld", long(f.init_buf_time));
    if (f.present & 0x40) item("max-mbps=%ld", long(f.max_mbps));
    if (f.present & 0x20) item("max-fs=%ld", long(f.max_fs));
    if (f.present & 0x80) item("max-cpb=%ld", long(f.max_cpb));
    if (f.present & 0x100) item("max-dpb=%ld", long(f.max_dpb));
    if (f.present & 0x200) item("max-br=%ld", long(f.max_br));
    if (f.redundant_pic_cap) item("redundant-pic-cap=%u", unsigned(f.redundant_pic_cap));
    if (f.present & 0x8) item("deint-buf-cap=%ld", long(f.deint_buf_cap));
    if (f.present & 0x4) item("max-rcmd-nalu-size=%ld", long(f.max_rcmd_nalu_size));
    // Written just for the value 0; any other value is treated as the default and leaves no text.
    if (f.parameter_add == 0) item("parameter-add=%u", unsigned(f.parameter_add));
  } else if (f.kind == SDP_FMTP_RETRANSMISSION) {
    if (f.apt) put(out, room, "apt=%u", unsigned(f.apt));
    // The semicolon is needed only when both parts are present, since either can be left out.
    if (f.apt && f.rtx_time) put(out, room, ";");
    if (f.rtx_time) put(out, room, "rtx-time=%ld", long(f.rtx_time));
  } else if (f.kind == SDP_FMTP_NONE && f.unrecognised) {
    // Stored text goes through "%s" so that a percent sign inside it is not read as a format.
    put(out, room, "%s", f.unrecognised);
  } else {
    bool first = true;
    // Walks a bitmap of event numbers, 32 to a word, and joins neighbours into ranges. max_event
    // is inclusive, and the 256 limit keeps the index within eight words. With bits 0 to 15 and 32
    // set and max_event 36, the output is "0-15,32".
    for (uint32_t e = 0; e <= f.max_event && e < 256;) {
      if (!(f.events[e / 32] & (1u << (e % 32)))) {
        ++e;
        continue;
      }
      // Stretches the range while the next bit is set; testing end + 1 against both limits first
      // keeps the array read in bounds.
      uint32_t end = e;
      while (end + 1 <= f.max_event && end + 1 < 256 && (f.events[(end + 1) / 32] & (1u << ((end + 1) % 32)))) ++end;
      if (!first) put(out, room, ",");
      first = false;
      if (end == e) put(out, room, "%u", unsigned(e));
      else put(out, room, "%u-%u", unsigned(e), unsigned(end));
      // Resumes after the range, so its events are not listed again.
      e = end + 1;
    }
  }
  put(out, room, "\r\n");
}

}  // namespace

namespace sdp {

// Writes one attribute as a full line, choosing the union-like field to read by a->type.
// Out-of-range enumerated values mostly come out as an "Invalid ..." text with SDP_SUCCESS, so
// success does not prove that the line is well formed. capNumber is a running counter shared by
// the capability attributes of one level, and capability parameters are written by recursion.
sdp_result buildAttribute(sdp_description* d, const sdp_attribute* a, char** out, uint16_t* room,
                          uint16_t* capNumber)
{
  const char* n = sdp_get_attr_name(a->type);
  switch (a->type) {
  case SDP_ATTR_BEARER: case SDP_ATTR_CALLED: case SDP_ATTR_CONN_TYPE: case SDP_ATTR_DIALED:
  case SDP_ATTR_DIALING: case SDP_ATTR_FRAMING: case SDP_ATTR_MID: case SDP_ATTR_CAT: case SDP_ATTR_LABEL:
  case SDP_ATTR_MAXPRATE: case SDP_ATTR_X_SIDIN: case SDP_ATTR_X_SIDOUT:
    put(out, room, "a=%s:%s\r\n", n, a->text);
    break;
  case SDP_ATTR_X_CONFID:
    // An empty value leaves the line out but still counts as success, so the attributes after it
    // are built.
    if (!a->text[0]) {
      trace(d, "%s X-confid value is not set. Cannot build a=X-confid line\n", d->label);
      break;
    }
    put(out, room, "a=%s:%s\r\n", n, a->text);
    break;
  case SDP_ATTR_EECID: case SDP_ATTR_PTIME: case SDP_ATTR_T38_VERSION: case SDP_ATTR_T38_MAXBITRATE:
  case SDP_ATTR_T38_MAXBUFFER: case SDP_ATTR_T38_MAXDGRAM: case SDP_ATTR_X_SQN: case SDP_ATTR_TC1_PAYLOAD_BYTES:
  case SDP_ATTR_TC1_WINDOW_SIZE: case SDP_ATTR_TC2_PAYLOAD_BYTES: case SDP_ATTR_TC2_WINDOW_SIZE: case SDP_ATTR_SQN:
    put(out, room, "a=%s:%lu\r\n", n, static_cast<unsigned long>(a->number));
    break;
  case SDP_ATTR_T38_FILLBITREMOVAL: case SDP_ATTR_T38_TRANSCODINGMMR: case SDP_ATTR_T38_TRANSCODINGJBIG:
  case SDP_ATTR_TMRGWXID:
    put(out, room, "a=%s:%s", n, a->boolean ? "1\r\n" : "0\r\n");
    break;
  case SDP_ATTR_INACTIVE: case SDP_ATTR_RECVONLY: case SDP_ATTR_SENDONLY: case SDP_ATTR_SENDRECV:
    put(out, room, "a=%s\r\n", n);
    break;
  case SDP_ATTR_DIRECTION:
    put(out, room, "a=%s:%s\r\n", n, nameIn(kRoles, 5, a->comediadir.role, "Invalid media direction role"));
    break;
  case SDP_ATTR_QOS: case SDP_ATTR_SECURE: case SDP_ATTR_X_PC_QOS: case SDP_ATTR_X_QOS:
    put(out, room, "a=%s:%s %s%s", n, nameIn(kQosStrength, 5, a->qos.strength, "Invalid qos strength"),
        nameIn(kQosDirection, 4, a->qos.direction, "Invalid qos direction"), a->qos.confirm ? " confirm\r\n" : "\r\n");
    break;
  case SDP_ATTR_CURR: case SDP_ATTR_CONF:
    put(out, room, "a=%s:%s %s %s\r\n", n, nameIn(kPrecondType, 2, a->precond.type, "Invalid curr type"),
        nameIn(kQosStatus, 3, a->precond.status, "Invalid qos status type"),
        nameIn(kQosDirection, 4, a->precond.direction, "Invalid qos direction"));
    break;
  case SDP_ATTR_DES:
    put(out, room, "a=%s:%s %s %s %s\r\n", n, nameIn(kPrecondType, 2, a->precond.type, "Invalid des type"),
        nameIn(kQosStrength, 5, a->precond.strength, "Invalid qos strength"),
        nameIn(kQosStatus, 3, a->precond.status, "Invalid qos status type"),
        nameIn(kQosDirection, 4, a->precond.direction, "Invalid qos direction"));
    break;
  case SDP_ATTR_RTPMAP: case SDP_ATTR_SPRTMAP:
    put(out, room, "a=%s:%u %s/%ld", n, unsigned(a->rtpmap.payload), a->rtpmap.encoding, long(a->rtpmap.clock));
    // One channel is the default and is omitted: 8000 Hz with one channel ends in "/8000", with
    // two in "/8000/2".
    if (a->rtpmap.channels == 1) put(out, room, "\r\n");
    else put(out, room, "/%u\r\n", unsigned(a->rtpmap.channels));
    break;
  case SDP_ATTR_FMTP: buildFmtp(a, out, room); break;
  case SDP_ATTR_SUBNET:
    put(out, room, "a=%s:%s %s %s", n, sdp_get_network_name(a->subnet.network),
        sdp_get_address_name(a->subnet.address_type), a->subnet.address);
    // A negative prefix means none was given; 0 is a valid prefix and is written as "/0".
    if (a->subnet.prefix >= 0) put(out, room, "/%u", unsigned(a->subnet.prefix));
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_RTCP:
    // The address part is optional; without it the line carries just the port.
    if (a->rtcp.address[0])
      put(out, room, "a=%s:%ld %s %s %s", n, long(a->rtcp.port), sdp_get_network_name(a->rtcp.network),
          sdp_get_address_name(a->rtcp.address_type), a->rtcp.address);
    else put(out, room, "a=%s:%ld", n, long(a->rtcp.port));
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_SOURCE_FILTER:
    put(out, room, "a=%s:%s %s %s %s", n, nameIn(kFilterMode, 2, a->source_filter.mode, "Invalid source filter mode"),
        sdp_get_network_name(a->source_filter.network), sdp_get_address_name(a->source_filter.address_type),
        a->source_filter.destination);
    for (uint16_t i = 0; i < a->source_filter.num_sources; ++i) put(out, room, " %s", a->source_filter.sources[i]);
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_RTCP_FB:
    put(out, room, "a=%s:%d %s %s\r\n", n, int(a->rtcp_fb.payload), a->rtcp_fb.type, a->rtcp_fb.parameter);
    break;
  case SDP_ATTR_RTCP_UNICAST:
    // Here the table is indexed directly, so a bad mode must be refused first. Unlike the nameIn
    // cases, this returns an error, which ends the building of the whole attribute list.
    if (a->rtcp_unicast >= 2) {
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    put(out, room, "a=%s:%s\r\n", n, kUnicastMode[a->rtcp_unicast]);
    break;
  case SDP_ATTR_RTCP_RSIZE: put(out, room, "a=%s:\r\n", n); break;
  case SDP_ATTR_RTCP_XR:
    put(out, room, "a=%s:", n);
    // Two values are reserved: 0xFFFE asks for the keyword without a number, and 0xFFFF means the
    // item is absent. Anything else is written as the maximum.
    if (a->rtcp_xr.loss_rle_max == 0xFFFE) put(out, room, "pkt-loss-rle ");
    else if (a->rtcp_xr.loss_rle_max != 0xFFFF) put(out, room, "pkt-loss-rle=%d ", int(a->rtcp_xr.loss_rle_max));
    if (a->rtcp_xr.stat_flags) put(out, room, "stat-summary=loss,dup,jitt");
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_RTR:
    if (a->boolean) put(out, room, "a=%s:%s\r\n", n, "confirm");
    else put(out, room, "a=%s\r\n", n);
    break;
  case SDP_ATTR_SILENCESUPP: {
    const sdp_silencesupp& s = a->silencesupp;
    put(out, room, "a=%s:%s ", n, s.enabled ? "on" : "off");
    // The dash is kept as a separate flag, so that a timer of 0 can still be written as "0".
    if (s.timer_dash) put(out, room, "-");
    else put(out, room, "%u", unsigned(s.timer));
    put(out, room, " %s %s ", nameIn(kSilencePref, 3, s.pref, "Invalid silencesupp pref"),
        nameIn(kSidUse, 4, s.siduse, "Invalid silencesupp siduse"));
    if (s.fxnslevel_dash) put(out, room, "-");
    else put(out, room, "%u", unsigned(s.fxnslevel));
    put(out, room, "\r\n");
    break;
  }
  case SDP_ATTR_MPTIME:
    put(out, room, "a=%s:", n);
    for (uint16_t i = 0; i < a->list.count; ++i) {
      if (i) put(out, room, " ");
      // Zero stands for a payload without a packet time and is written as "-", which keeps the
      // list positions aligned.
      if (a->list.values[i] == 0) put(out, room, "-");
      else put(out, room, "%u", unsigned(a->list.values[i]));
    }
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_X_PC_CODEC:
    put(out, room, "a=%s: ", n);
    for (uint16_t i = 0; i < a->list.count; ++i) put(out, room, "%u ", unsigned(a->list.values[i]));
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_T38_RATEMGMT:
    put(out, room, "a=%s:%s\r\n", n, nameIn(kT38Rate, 3, a->number, "Invalid rate"));
    break;
  case SDP_ATTR_T38_UDPEC:
    put(out, room, "a=%s:%s\r\n", n, nameIn(kT38UdpEc, 3, a->number, "Invalid udpec"));
    break;
  case SDP_ATTR_GROUP:
    put(out, room, "a=%s:%s", n, nameIn(kGroupSemantics, 3, a->group.semantics, "Invalid a=group: attribute type"));
    for (uint16_t i = 0; i < a->group.num_ids; ++i) put(out, room, " %s", a->group.ids[i]);
    put(out, room, "\r\n");
    break;
  case SDP_ATTR_X_CAP: case SDP_ATTR_CDSC: {
    // A missing or invalid capability is counted as an error but reported as success, so one bad
    // entry does not stop the remaining attributes.
    if (!a->cap) {
      warn(d, "%s Invalid %s attribute, unable to build.", d->label, n);
      countError(d);
      return SDP_SUCCESS;
    }
    if (a->cap->media >= 13 || a->cap->transport >= 13) {
      warn(d, "%s Media or transport type invalid for %s attribute, unable to build.", d->label, n);
      countError(d);
      return SDP_SUCCESS;
    }
    // The line carries the number of its first payload, and the counter then moves on by the
    // payload count. A first capability with 3 payloads is written as 1, and the next one starts
    // at 4.
    put(out, room, "a=%s: %u ", n, unsigned(*capNumber));
    put(out, room, "%s ", sdp_get_media_name(a->cap->media));
    putTransportAndPayloads(out, room, a->cap);
    put(out, room, "\r\n");
    *capNumber = uint16_t(*capNumber + a->cap->num_payloads);
    const char* parName = a->type == SDP_ATTR_CDSC ? "cpar" : "X-cpar";
    for (const sdp_attribute* p = a->cap->attrs; p; p = p->next) {
      put(out, room, "a=%s: ", parName);
      // The nested attribute writes its own "a=" and line end after the prefix, giving a line such
      // as "a=cpar: a=...". A failure is passed straight up, and text already written stays in the
      // buffer.
      const sdp_result r = buildAttribute(d, p, out, room, capNumber);
      if (r != SDP_SUCCESS) return r;
      trace(d, "%s Built %s a=%s attribute line", d->label, parName, sdp_get_attr_name(p->type));
    }
    break;
  }
  case SDP_ATTR_SDESCRIPTIONS: case SDP_ATTR_X_CRYPTO: {
    const sdp_sdes& s = a->sdes;
    uint8_t keySalt[30];
    memcpy(keySalt, s.key, s.key_len);
    memcpy(keySalt + s.key_len, s.salt, s.salt_len);
    char encoded[60];
    // The size passed is one less than the array, which keeps a byte for the terminator, as the
    // encoder does not add one. A 16-byte key with a 14-byte salt makes 30 bytes, hence 40
    // characters, well below the 76 at which the encoder would break the line.
    size_t size = 59;
    const int b = sdp_base64_encode(keySalt, size_t(s.key_len) + s.salt_len, encoded, &size);
    if (b != 0) {
      error(d, "%s Error: Failure to Base64 Encoded data (%s) ", d->label, sdp_base64_result_name(b));
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    encoded[size] = '\0';
    const char* suite = kCryptoSuites[s.suite < 4 ? s.suite : 0].name;
    // This older form has no tag and always ends in two bars with empty fields. The other form
    // writes the tag and drops an unset lifetime or MKI together with its bar, which is why four
    // layouts follow.
    if (a->type == SDP_ATTR_X_CRYPTO) {
      put(out, room, "a=%s:%s inline:%s||\r\n", n, suite, encoded);
    } else if (s.lifetime[0] && s.mki_value[0]) {
      put(out, room, "a=%s:%ld %s inline:%s|%s|%s:%d\r\n", n, long(s.tag), suite, encoded, s.lifetime, s.mki_value,
          int(s.mki_length));
    } else if (s.lifetime[0]) {
      put(out, room, "a=%s:%ld %s inline:%s|%s\r\n", n, long(s.tag), suite, encoded, s.lifetime);
    } else if (s.mki_value[0]) {
      put(out, room, "a=%s:%ld %s inline:%s|%s:%d\r\n", n, long(s.tag), suite, encoded, s.mki_value,
          int(s.mki_length));
    } else {
      put(out, room, "a=%s:%ld %s inline:%s\r\n", n, long(s.tag), suite, encoded);
    }
    break;
  }
  default:
    // An unknown type is warned about but not treated as a failure, so the caller moves on to the
    // next attribute.
    warn(d, "%s Invalid attribute type to build (%u)", d->label, unsigned(a->type));
    break;
  }
  return SDP_SUCCESS;
}

}  // namespace sdp

namespace {

bool namedNetwork(uint32_t v) { return v <= SDP_NT_LOCAL; }
bool namedAddress(uint32_t v) { return v <= SDP_AT_GWID; }

// Writes the c= line, or nothing when the network, address type or address is unset. It returns
// SDP_SUCCESS in both cases.
sdp_result buildConnection(const sdp_connection& c, char** out, uint16_t* room)
{
  // ATM may come without an address type, and then the network name alone makes the line. This has
  // to be tested before the general form, which needs an address.
  if (c.network == SDP_NT_ATM && c.address_type == SDP_AT_NOT_GIVEN) {
    put(out, room, "c=%s\r\n", sdp_get_network_name(c.network));
  } else if (namedNetwork(c.network) && namedAddress(c.address_type) && c.address[0]) {
    // A multicast address is followed by its ttl, and by the address count when there are at least
    // two. A ttl of 127 ends in "/127" for one address and in "/127/3" for three.
    if (c.multicast && c.num_addresses < 2)
      put(out, room, "c=%s %s %s/%d\r\n", sdp_get_network_name(c.network), sdp_get_address_name(c.address_type),
          c.address, int(c.ttl));
    else if (c.multicast)
      put(out, room, "c=%s %s %s/%d/%d\r\n", sdp_get_network_name(c.network), sdp_get_address_name(c.address_type),
          c.address, int(c.ttl), int(c.num_addresses));
    else
      put(out, room, "c=%s %s %s\r\n", sdp_get_network_name(c.network), sdp_get_address_name(c.address_type),
          c.address);
  }
  return SDP_SUCCESS;
}

// Writes the m= line: media name, port part laid out by port_format, then either the profile list
// or a single transport with its payloads.
sdp_result buildMedia(sdp_description* d, const sdp_media_level* l, char** out, uint16_t* room)
{
  // Checked before any output, so a level rejected here leaves the buffer untouched.
  if (l->media >= 13 || l->transport >= 13 || l->port_format > 6) {
    error(d, "%s Invalid params for m= media line, build failed.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  put(out, room, "m=%s ", sdp_get_media_name(l->media));
  switch (l->port_format) {
  case 0:
    // A port of -1 means "to be chosen" and is written as "$"; cast to unsigned it would come out
    // as a huge number.
    if (l->port == -1) put(out, room, "$ ");
    else put(out, room, "%u ", unsigned(l->port));
    break;
  case 1: put(out, room, "%u/%u ", unsigned(l->port), unsigned(l->num_ports)); break;
  case 2: put(out, room, "%u/%u ", unsigned(l->vpi), unsigned(l->vci)); break;
  case 3: put(out, room, "%u ", unsigned(l->vcci)); break;
  case 4: put(out, room, "%u/%u/%u ", unsigned(l->port), unsigned(l->vpi), unsigned(l->vci)); break;
  case 5:
    // Both identifiers may be left open as "$/$", but one open and one fixed is an error. By then
    // "m=" and the media name are already in the buffer, so the caller must go by the result.
    if (l->vcci == -1 && l->cid == -1) put(out, room, "$/$ ");
    else if (l->vcci == -1 || l->cid == -1) {
      error(d, "%s Invalid params for m= port parameter, build failed.", d->label);
      countError(d);
      return SDP_INVALID_PARAMETER;
    } else put(out, room, "%u/%u ", unsigned(l->vcci), unsigned(l->cid));
    break;
  case 6:
    put(out, room, "%u/%u/%u/%u ", unsigned(l->port), unsigned(l->vpi), unsigned(l->vci), unsigned(l->cid));
    break;
  }
  // When a profile list exists it replaces the level's own transport and payloads. Each transport
  // is followed by its own payload numbers and a space that parts it from the next.
  if (l->profiles) {
    for (uint16_t i = 0; i < l->profiles->count; ++i) {
      put(out, room, "%s", sdp_get_transport_name(l->profiles->transport[i]));
      for (uint16_t j = 0; j < l->profiles->payload_count[i]; ++j)
        put(out, room, " %u", unsigned(l->profiles->payloads[i][j].value));
      put(out, room, " ");
    }
  } else {
    putTransportAndPayloads(out, room, l);
  }
  put(out, room, "\r\n");
  trace(d, "%s Built m= media line", d->label);
  return SDP_SUCCESS;
}

}  // namespace

// Builds the text for one kind of line, picked by number, at session level or for one media level.
// *out is advanced for the caller, but room is a copy, so a caller building several lines must
// work out the space left from how far *out moved. SDP_SUCCESS may also mean that an optional line
// was left out.
extern "C" sdp_result sdp_build_line(sdp_description* d, uint32_t line, uint16_t level, char** out, uint16_t room)
{
  if (!d || d->stamp != kDescriptionStamp) {
    always("\nSDP: Invalid SDP pointer.");
    return SDP_INVALID_SDP_PTR;
  }
  // A null l stands for the session level from here on, and the cases below use it to choose
  // between the media level's fields and the description's own.
  sdp_media_level* l = level == SDP_SESSION_LEVEL ? nullptr : findLevel(d, level);
  if (level != SDP_SESSION_LEVEL && !l) return SDP_FAILURE;
  switch (line) {
  case 0:
    put(out, &room, "v=%u\r\n", unsigned(d->version));
    trace(d, "%s Built v= version line", d->label);
    return SDP_SUCCESS;
  case 1:
    if (d->owner_name[0] && namedNetwork(d->owner_network) && namedAddress(d->owner_address_type) &&
        d->owner_address[0]) {
      put(out, &room, "o=%s %s %s %s %s %s\r\n", d->owner_name, d->owner_sessid, d->owner_version,
          sdp_get_network_name(d->owner_network), sdp_get_address_name(d->owner_address_type), d->owner_address);
    } else if (d->owner_name[0] && d->owner_network == SDP_NT_ATM) {
      // An ATM owner without a usable address type and address gets dashes in both places, so the
      // line keeps its six fields.
      put(out, &room, "o=%s %s %s %s - -\r\n", d->owner_name, d->owner_sessid, d->owner_version, "ATM");
    } else if (d->config->require_owner) {
      // An incomplete owner is an error just when the configuration demands the line; otherwise it
      // is skipped with success.
      error(d, "%s Invalid params for o= owner line, build failed.", d->label);
      countError(d);
      return SDP_INVALID_PARAMETER;
    } else {
      return SDP_SUCCESS;
    }
    trace(d, "%s Built o= owner line", d->label);
    return SDP_SUCCESS;
  case 2:
    // If the name is not required, an empty one still produces an "s=" line instead of being
    // skipped.
    if (!d->session_name[0] && d->config->require_session_name) {
      error(d, "%s No param defined for s= session name line, build failed.", d->label);
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    put(out, &room, "s=%s\r\n", d->session_name);
    trace(d, "%s Built s= session name line", d->label);
    return SDP_SUCCESS;
  case 3: put(out, &room, "i=%s\r\n", d->session_info); return SDP_SUCCESS;
  // These line numbers are accepted but produce no text.
  case 4: case 5: case 6: case 10: case 11: return SDP_SUCCESS;
  case 7:
    buildConnection(l ? l->connection : d->connection, out, &room);
    trace(d, "%s Built c= connection line", d->label);
    return SDP_SUCCESS;
  case 8: {
    // Count and array must come from the same level, or the loop would read past the entries in
    // use.
    const uint16_t count = l ? l->num_bandwidth : d->num_bandwidth;
    const sdp_bandwidth* bw = l ? l->bandwidth : d->bandwidth;
    for (uint16_t i = 0; i < count; ++i) {
      put(out, &room, "b=%s:%d\r\n", sdp_get_bw_modifier_name(bw[i].modifier), int(bw[i].value));
      trace(d, "%s Built b=%s:%d bandwidth line", d->label, sdp_get_bw_modifier_name(bw[i].modifier),
            int(bw[i].value));
    }
    return SDP_SUCCESS;
  }
  case 9:
    if (!d->timespec) {
      if (!d->config->require_timespec) return SDP_SUCCESS;
      error(d, "%s Invalid params for t= time spec line, build failed.", d->label);
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    put(out, &room, "t=%s %s\r\n", d->timespec->start, d->timespec->stop);
    trace(d, "%s Built t= timespec line", d->label);
    return SDP_SUCCESS;
  case 12: {
    const sdp_encryption& e = l ? l->encryption : d->encryption;
    // Types up to SDP_ENCRYPT_URI need a key to be written; the prompt type is written without
    // one, as the user is to be asked for it.
    if (e.type <= SDP_ENCRYPT_URI && e.key[0]) {
      put(out, &room, "k=%s", sdp_get_encrypt_name(e.type));
      put(out, &room, ":%s\r\n", e.key);
    } else if (e.type == SDP_ENCRYPT_PROMPT) {
      put(out, &room, "k=%s", sdp_get_encrypt_name(e.type));
      put(out, &room, "\r\n");
    }
    trace(d, "%s Built k= encryption line", d->label);
    return SDP_SUCCESS;
  }
  case 13: {
    // Numbering restarts at 1 on every call, so capability numbers run across the attributes of
    // one level, not across the whole description.
    uint16_t capNumber = 1;
    for (const sdp_attribute* a = l ? l->attrs : d->attrs; a; a = a->next) {
      const sdp_result r = buildAttribute(d, a, out, &room, &capNumber);
      // The first failure stops the list, while lines built before it remain in the buffer.
      if (r != SDP_SUCCESS) return r;
      trace(d, "%s Built a=%s attribute line", d->label, sdp_get_attr_name(a->type));
    }
    return SDP_SUCCESS;
  }
  case 14:
    // An m= line belongs to a media level, so asking for it at session level fails.
    if (!l) return SDP_FAILURE;
    return buildMedia(d, l, out, &room);
  default: return SDP_INVALID_PARAMETER;
  }
}

namespace {

// The position of a character is its 6-bit value; value64 is the inverse and must be kept in step
// with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value64(unsigned char c)
{
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Decodes up to length characters or to the first terminator, whichever comes first. *size holds
// the capacity of dest on entry and the byte count on success; on failure it is unchanged, though
// dest may be partly written. The results 0 to 4 are the indexes used by sdp_base64_result_name.
extern "C" int sdp_base64_decode(const char* text, size_t length, uint8_t* dest, size_t* size)
{
  size_t out = 0, pad = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < length && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // White space is skipped, so text that the encoder broke into lines can be read back.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c > 127) return 2;
    if (c == '=') {
      ++pad;
      continue;
    }
    const int v = value64(c);
    if (v < 0) return 2;
    // Once padding has begun, only more padding or white space may follow.
    if (pad) return 3;
    // Gathers 6 bits per character and gives out a byte once 8 are held. For "TWE=", T and W make
    // 1238 with 12 bits, and 1238 >> 4 is 77; adding E leaves 10 bits, and the next byte is 97.
    // Older bits left in acc are harmless, as the cast keeps the low 8.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (out >= *size) return 1;
      dest[out++] = uint8_t(acc >> bits);
    }
  }
  // Padding stands in for the missing bytes of the last group, so bytes and pads together must be
  // a multiple of 3. "TWE=" gives 2 + 1 and passes; "TWE" gives 2 and is refused.
  if ((out + pad) % 3 != 0) return 4;
  *size = out;
  return 0;
}

// Encodes count bytes without adding a terminator. *size is the capacity on entry and the length
// on success, and stays unchanged when the result is 1 for a full buffer.
extern "C" int sdp_base64_encode(const uint8_t* bytes, size_t count, char* dest, size_t* size)
{
  size_t out = 0, line = 0;
  auto emit = [&](char c) {
    if (out >= *size) return false;
    dest[out++] = c;
    return true;
  };
  for (size_t i = 0; i < count; i += 3) {
    // The break is made before a group, not after one, so the text never ends in a newline. 57
    // bytes give 76 characters; 58 give 76, a newline and 4 more, 81 in all.
    if (line == 76) {
      if (!emit('\n')) return 1;
      line = 0;
    }
    // Bytes missing from the last group count as zero and are marked by "=" below. A lone byte 77
    // yields the values 19 and 16, so the text is "TQ==".
    const uint32_t b0 = bytes[i], b1 = i + 1 < count ? bytes[i + 1] : 0, b2 = i + 2 < count ? bytes[i + 2] : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    if (!emit(kAlphabet[(v >> 18) & 63]) || !emit(kAlphabet[(v >> 12) & 63])) return 1;
    if (!emit(i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=')) return 1;
    if (!emit(i + 2 < count ? kAlphabet[v & 63] : '=')) return 1;
    line += 4;
  }
  *size = out;
  return 0;
}

extern "C" const char* sdp_base64_result_name(int r)
{
  static const char* const names[] = {"Base64 successful", "Base64 Buffer Overrun", "Base64 Bad Data",
                                      "Base64 Bad Padding", "Base64 Bad Block Size"};
  // The order of the names must match the numbers returned by the two functions above; the range
  // test covers any other number.
  return r >= 0 && r <= 4 ? names[r] : "UNKNOWN Result Code";
}
