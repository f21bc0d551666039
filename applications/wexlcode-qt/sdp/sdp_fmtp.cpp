// Format parameters: the parameter list of H.263/H.264 video and MPEG-4
// audio, retransmission parameters, and named telephone events, tried in
// that order over one copy of the value.
#include "sdp_private.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

using namespace sdp;

namespace {

// Separators for a value that may itself contain ';' or '='. parseFmtp uses them to find the
// payload type, to read a value the narrower separator set could not deliver, and to trim the
// front of a kept parameter list.
constexpr const char* kBlanks = " \t";

// Outcome of one parameter: accepted, an error counted with parsing going
// on, ignored, or the attribute fails with 5.
enum class Step { Accepted, GoesOn, Ignored, Fail };

// Reads the leading digits of text and stops at the first other character, so "12abc" gives 12 and
// succeeds; a caller that needs the whole string to be digits must check that itself. Empty text,
// a sign or a leading blank fails. On failure *value is left untouched, which callers use by
// starting from 0.
bool readU32(const char* text, uint32_t* value)
{
  if (!*text || *text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
    v = v * 10 + uint64_t(*c - '0');
    // Checked after each digit, so v never grows beyond ten times the 32-bit limit plus nine and
    // the 64-bit sum cannot wrap, however long the digit run is. 4294967295 passes and 4294967296
    // fails.
    if (v > 4294967295u) return false;
  }
  *value = uint32_t(v);
  return true;
}

// readU32 with the reason for a refusal reported through error(): a leading '-' or a number too
// large. Text that starts with neither a digit nor '-' fails without a message, so the caller has
// to add its own warning.
bool parseU32Param(const sdp_description* d, const char* text, uint32_t* value)
{
  if (*text == '-') {
    error(d, "%s ERROR: Parameter value is a negative number: %s", d->label, text);
    return false;
  }
  if (!readU32(text, value)) {
    // readU32 fails on text that starts with a digit in just one case, overflow, so testing the
    // first character is enough to pick this message.
    if (*text >= '0' && *text <= '9') error(d, "%s ERROR: Parameter value: %s is greater than 4294967295", d->label, text);
    return false;
  }
  return true;
}

// Accepts digits with an optional '.' that must be followed by more digits, and requires the
// string to end there. "30" and "29.97" pass; "", ".5", "29." and "29.97x" do not. Nothing is
// converted, as the caller stores the text itself.
bool decimalWithFraction(const char* t)
{
  size_t n = strspn(t, "0123456789");
  if (!n) return false;
  t += n;
  if (*t == '.') {
    ++t;
    n = strspn(t, "0123456789");
    if (!n) return false;
    t += n;
  }
  return *t == '\0';
}

// One named picture size. The code goes into f.size_code, where 0 marks a free slot, so a code
// must not be 0 and must differ from the others. Both messages are used as format strings: missing
// receives the label alone, invalid the label and then the number, so a new row has to keep those
// conversions in that order.
struct PictureSize {
  const char* name;
  uint32_t code;
  const char* missing;
  const char* invalid;
};

constexpr PictureSize kSizes[] = {
    {"QCIF", 4, "%s Warning: No qcif value specified for fmtp attribute.",
     "%s Warning: Invaild qcif: %u specified for fmtp attribute."},
    {"CIF", 1, "%s Warning: No cif value specified for fmtp attribute.",
     "%s Warning: Invaild cif: %u specified for fmtp attribute."},
    {"SQCIF", 5, "%s Warning: No sqcif value specified for fmtp attribute.",
     "%s Warning: Invaild sqcif specified for fmtp attribute.%u"},
    {"CIF4", 2, "%s Warning: No cif4 value specified for fmtp attribute.",
     "%s Warning: Invaild cif4 specified for fmtp attribute.%u"},
    {"CIF16", 3, "%s Warning: No cif16 value specified for fmtp attribute.",
     "%s Warning: Invaild cif16 specified for fmtp attribute.%u"},
};

// One parameter of the first pass; `value` is null when none was found.
Step parameter(sdp_description* d, sdp_fmtp& f, const char* nameTok, const char* value, bool* known)
{
  *known = true;
  // Warns but does not count, because parseFmtp counts one error for a Step::Fail. A branch that
  // answers with GoesOn instead has to call countError itself, as MAXBR does.
  auto need = [&](const char* missing) {
    if (value) return true;
    warn(d, missing, d->label);
    return false;
  };
  // Warns and counts the error here unless the step is Ignored, since parseFmtp adds no count for
  // GoesOn. Passing Fail would count the same error twice, which is why the failing branches call
  // warn directly.
  auto invalid = [&](const char* msg, Step s) {
    warn(d, msg, d->label);
    if (s != Step::Ignored) countError(d);
    return s;
  };
  // Starts at 0 because readU32 leaves it alone on failure; messages and fields that use v after a
  // failed read then see 0 and not an indeterminate value.
  uint32_t v = 0;
  if (sameText(nameTok, "annexa") || sameText(nameTok, "annexb")) {
    const bool a = sameText(nameTok, "annexa");
    if (!need(a ? "%s Warning: No annexa value specified for fmtp attribute."
                : "%s Warning: No annexb value specified for fmtp attribute."))
      return Step::Fail;
    uint8_t val;
    if (sameText(value, "yes")) val = 1;
    else if (sameText(value, "no")) val = 0;
    else {
      warn(d, a ? "%s Warning: Invalid annexa value specified for fmtp attribute.Valid values = yes/no"
                : "%s Warning: Invalid annexb value specified for fmtp attribute. Valid values are yes/no",
           d->label);
      return Step::Fail;
    }
    (a ? f.annexa_present : f.annexb_present) = 1;
    (a ? f.annexa : f.annexb) = val;
    return Step::Accepted;
  }
  if (sameText(nameTok, "bitrate")) {
    if (!need("%s Warning: No bitrate value specified for fmtp attribute.")) return Step::Fail;
    if (!readU32(value, &v) || v == 0) {
      warn(d, "%s Warning: Invaild bitrate specified for fmtp attribute.", d->label);
      return Step::Fail;
    }
    f.bitrate = v;
    return Step::Accepted;
  }
  for (const PictureSize& s : kSizes) {
    if (!sameText(nameTok, s.name)) continue;
    if (!need(s.missing)) return Step::Fail;
    if (!readU32(value, &v) || v < 1 || v > 32) {
      // The number shown is the one read when it is out of range, such as 33, and 0 when the text
      // was no number or overflowed.
      warn(d, s.invalid, d->label, unsigned(v));
      return Step::Fail;
    }
    // A size already listed keeps its slot and gets the new number; otherwise the first free slot
    // is taken, so slots follow the order of first appearance. For "QCIF=2;CIF=1;QCIF=3", slot 0
    // holds code 4 with 2, slot 1 holds code 1 with 1, and then slot 0 changes to 3. With five
    // codes and five slots, a new size finds room.
    int slot = -1;
    for (int i = 0; i < 5 && slot < 0; ++i)
      if (f.size_code[i] == s.code) slot = i;
    for (int i = 0; i < 5 && slot < 0; ++i)
      if (f.size_code[i] == 0) slot = i;
    if (slot >= 0) {
      f.size_code[slot] = s.code;
      f.size_mpi[slot] = uint16_t(v);
    }
    return Step::Accepted;
  }
  if (sameText(nameTok, "MAXBR")) {
    if (!need("%s Warning: No maxbr value specified for fmtp attribute.")) {
      countError(d);
      return Step::GoesOn;
    }
    if (!readU32(value, &v) || v < 1 || v > 19200)
      return invalid("%s Warning: Invaild maxbr specified for fmtp attribute.", Step::GoesOn);
    f.maxbr = uint16_t(v);
    return Step::Accepted;
  }
  if (sameText(nameTok, "CUSTOM")) {
    if (!need("%s Warning: No CUSTOM value specified for fmtp attribute.")) return Step::Fail;
    char* end;
    // Splits "x,y,mpi" by letting strtoul stop at each comma: "352,288,2" gives 352, 288 and 2. A
    // missing comma returns before any of the three fields is written.
    const unsigned long x = strtoul(value, &end, 10);
    if (*end != ',') return invalid("%s Invalid syntax comma missing after xmax  value fmtp attribute custom parameter",
                                    Step::GoesOn);
    const unsigned long y = strtoul(end + 1, &end, 10);
    if (*end != ',') return invalid("%s Invalid syntax comma missing after ymax  value fmtp attribute custom parameter",
                                    Step::GoesOn);
    const unsigned long mpi = strtoul(end + 1, &end, 10);
    f.custom_x = uint16_t(x);
    f.custom_y = uint16_t(y);
    f.custom_mpi = uint16_t(mpi);
    // From here on the three values are stored, so the checks just warn and count, one error for
    // each that fails. The results of invalid are dropped on purpose of the flow: the parameter
    // still ends as Accepted.
    if (x % 4) invalid("%s Warning: Invaild CUSTOM x value specified for fmtp attribute. : Should be divisible by 4",
                       Step::GoesOn);
    if (y % 4) invalid("%s Warning: Invaild CUSTOM y value specified for fmtp attribute. : Should be divisible by 4",
                       Step::GoesOn);
    if (mpi < 1 || mpi > 32)
      invalid("%s Warning: Invaild CUSTOM mpi value specified for fmtp attribute. : Should be in range 1 and 32",
              Step::GoesOn);
    return Step::Accepted;
  }
  if (sameText(nameTok, "PAR")) {
    if (!value) return invalid("%s Warning: No PAR width value specified for fmtp attribute.", Step::GoesOn);
    char* end;
    const unsigned long w = strtoul(value, &end, 10);
    if (*end != ':') return invalid("%s Warning: No PAR height value specified for fmtp attribute.", Step::GoesOn);
    const unsigned long h = strtoul(end + 1, &end, 10);
    // strtoul gives 0 when there are no digits, so "12:" and ":11" end here as well as an explicit
    // zero. This fails the whole attribute, while a missing ':' above is counted and parsing goes
    // on. "12:11" is stored as 12 and 11.
    if (w == 0 || h == 0) {
      warn(d, "%s Warning: Invaild par (height or width) values specified for fmtp attribute.", d->label);
      return Step::Fail;
    }
    f.par_width = uint8_t(w);
    f.par_height = uint8_t(h);
    return Step::Accepted;
  }
  if (sameText(nameTok, "CPCF")) {
    if (!value) return invalid("%s Warning: No CPCF value specified for fmtp attribute.", Step::GoesOn);
    if (!decimalWithFraction(value))
      return invalid("%s Warning: Invaild CPCF value specified for fmtp attribute.", Step::GoesOn);
    copyBounded(f.cpcf, value, sizeof f.cpcf);
    return Step::Accepted;
  }
  if (sameText(nameTok, "BPP") || sameText(nameTok, "HRD")) {
    const bool bpp = sameText(nameTok, "BPP");
    if (!need(bpp ? "%s Warning: No BPP value specified for fmtp attribute."
                  : "%s Warning: No HRD value specified for fmtp attribute."))
      return Step::Fail;
    // The result is kept in ok so that the field is written either way: a number above 65536 is
    // stored and then counted as an error, and unreadable text stores 0.
    const bool ok = readU32(value, &v) && v <= 65536;
    (bpp ? f.bpp : f.hrd) = v;
    if (!ok)
      return invalid(bpp ? "%s Warning: Invaild BPP value specified for fmtp attribute."
                         : "%s Warning: Invaild HRD value specified for fmtp attribute.",
                     Step::GoesOn);
    return Step::Accepted;
  }
  if (sameText(nameTok, "PROFILE") || sameText(nameTok, "LEVEL")) {
    const bool profile = sameText(nameTok, "PROFILE");
    if (!need(profile ? "%s Warning: No PROFILE value specified for fmtp attribute."
                      : "%s Warning: No LEVEL value specified for fmtp attribute."))
      return Step::Fail;
    // The limit depends on the name, 10 for PROFILE and 100 for LEVEL, both inclusive. Zero is
    // accepted, and the limits ensure that the value fits the 16-bit cast below.
    if (!readU32(value, &v) || v > (profile ? 10u : 100u)) {
      warn(d, profile ? "%s Warning: Invaild PROFILE value specified for fmtp attribute."
                      : "%s Warning: Invaild LEVEL value specified for fmtp attribute.",
           d->label);
      return Step::Fail;
    }
    (profile ? f.profile : f.level) = int16_t(v);
    return Step::Accepted;
  }
  if (sameText(nameTok, "INTERLACE")) {
    // Presence alone sets the flag; a value, if one was written, is not looked at.
    f.interlace = 1;
    return Step::Accepted;
  }
  if (sameText(nameTok, "profile-level-id")) {
    if (!need("%s Warning: No profile-level-id value specified for fmtp attribute.")) return Step::Fail;
    copyBounded(f.profile_level_id, value, sizeof f.profile_level_id);
    // Bits in f.present record which parameters were given, so that a stored 0 can be told from an
    // absent one. This function uses each bit from 0x1 to 0x8000 for exactly one parameter, so
    // another one needs a higher bit and a field wide enough to hold it.
    f.present |= 0x10;
    return Step::Accepted;
  }
  if (sameText(nameTok, "sprop-parameter-sets")) {
    if (!need("%s Warning: No parameter-sets value specified for fmtp attribute.")) return Step::Fail;
    copyBounded(f.parameter_sets, value, sizeof f.parameter_sets);
    f.present |= 0x8000;
    return Step::Accepted;
  }
  if (sameText(nameTok, "packetization-mode")) {
    if (!need("%s Warning: No packetization mode value specified for fmtp attribute.")) return Step::Fail;
    // An unusable mode is warned about but not counted, and its present bit stays clear. Mode 0 is
    // valid: it stores 0 and sets the bit.
    if (!readU32(value, &v) || v > 2)
      return invalid("%s Warning: Invaild Pack mode value specified for fmtp attribute.", Step::Ignored);
    f.packetization_mode = uint16_t(v);
    f.present |= 0x2000;
    return Step::Accepted;
  }
  // Parameters that share one rule: the value must be a number other than 0, or the attribute
  // fails. The bit has two uses, marking f.present and choosing the field in the switch below, so
  // a new row also needs a case there; without it the bit would be set and the value lost.
  struct NonZero {
    const char* name;
    uint32_t bit;
    const char* missing;
    const char* zero;
  };
  static constexpr NonZero kNonZero[] = {
      {"sprop-interleaving-depth", 0x1000, "%s Warning: No interleaving depth value specified for fmtp attribute.",
       "%s Warning: Invaild interleaving depth value specified for fmtp attribute."},
      {"sprop-max-don-diff", 0x800, "%s Warning: No max_don_diff value specified for fmtp attribute.",
       "%s Warning: Invaild max_don_diff value specified for fmtp attribute."},
      {"max-mbps", 0x40, "%s Warning: No mx-mbps value specified for fmtp attribute.",
       "%s Warning: Invaild max_mbps value specified for fmtp attribute."},
      {"max-fs", 0x20, "%s Warning: No max_fs value specified for fmtp attribute.",
       "%s Warning: Invaild max_fs value specified for fmtp attribute."},
      {"max-cpb", 0x80, "%s Warning: No max_cpb value specified for fmtp attribute.",
       "%s Warning: Invaild max_cpb value specified for fmtp attribute."},
      {"max-dpb", 0x100, "%s Warning: No max dpb value specified for fmtp attribute.",
       "%s Warning: Invaild max_dpb value specified for fmtp attribute."},
  };
  for (const NonZero& n : kNonZero) {
    if (!sameText(nameTok, n.name)) continue;
    if (!need(n.missing)) return Step::Fail;
    if (!readU32(value, &v) || v == 0) {
      warn(d, n.zero, d->label);
      return Step::Fail;
    }
    switch (n.bit) {
    case 0x1000: f.interleaving_depth = uint16_t(v); break;
    case 0x800: f.max_don_diff = v; break;
    case 0x40: f.max_mbps = v; break;
    case 0x20: f.max_fs = v; break;
    case 0x80: f.max_cpb = v; break;
    case 0x100: f.max_dpb = v; break;
    }
    f.present |= n.bit;
    return Step::Accepted;
  }
  // Like the table above, with the bit serving both as mark and as field selector, but here 0 is a
  // valid value and a bad one is ignored instead of failing the attribute.
  struct U32Param {
    const char* name;
    uint32_t bit;
    const char* missing;
    const char* invalidMsg;
  };
  static constexpr U32Param kU32[] = {
      {"sprop-deint-buf-req", 0x1, "%s Warning: deint buf req value specified for fmtp attribute.",
       "%s Warning: Invaild  deint_buf_req value specified for fmtp attribute."},
      {"sprop-init-buf-time", 0x2, "%s Warning: No init_buf_time value specified for fmtp attribute.",
       "%s Warning: Invaild  init_buf_time value specified for fmtp attribute."},
      {"deint-buf-cap", 0x8, "%s Warning: No deint_buf_cap value specified for fmtp attribute.",
       "%s Warning: Invaild deint_buf_cap value specified for fmtp attribute."},
      {"max-rcmd-nalu-size", 0x4, "%s Warning: No max_rcmd_nalu_size value specified for fmtp attribute.",
       "%s Warning: Invaild  max_rcmd_nalu_size value specified for fmtp attribute."},
  };
  for (const U32Param& n : kU32) {
    if (!sameText(nameTok, n.name)) continue;
    if (!need(n.missing)) return Step::Fail;
    // parseU32Param may already have reported a negative or oversized number; the warning from the
    // table follows in either case. For "deint-buf-cap=-1" the field and its present bit stay as
    // they were.
    if (!parseU32Param(d, value, &v)) return invalid(n.invalidMsg, Step::Ignored);
    switch (n.bit) {
    case 0x1: f.deint_buf_req = v; break;
    case 0x2: f.init_buf_time = v; break;
    case 0x8: f.deint_buf_cap = v; break;
    case 0x4: f.max_rcmd_nalu_size = v; break;
    }
    f.present |= n.bit;
    return Step::Accepted;
  }
  if (sameText(nameTok, "max-br")) {
    if (!value) return invalid("%s Warning: No max_br value specified for fmtp attribute.", Step::GoesOn);
    if (!readU32(value, &v) || v == 0)
      return invalid("%s Warning: Invaild max_br value specified for fmtp attribute.", Step::GoesOn);
    f.max_br = v;
    f.present |= 0x200;
    return Step::Accepted;
  }
  if (sameText(nameTok, "redundant-pic-cap")) {
    if (!need("%s Warning: No red pic_cap value specified for fmtp attribute.")) return Step::Fail;
    if (!readU32(value, &v) || v > 1) {
      warn(d, "%s Warning: Invaild redundant-pic-cap value specified for fmtp attribute.", d->label);
      return Step::Fail;
    }
    f.redundant_pic_cap = uint8_t(v);
    f.present |= 0x400;
    return Step::Accepted;
  }
  if (sameText(nameTok, "parameter-add")) {
    if (!need("%s Warning: No parameter add value specified for fmtp attribute.")) return Step::Fail;
    if (!readU32(value, &v) || v > 1)
      return invalid("%s Warning: Invalid parameter add value specified for fmtp attribute.", Step::Ignored);
    f.parameter_add = uint8_t(v);
    f.present |= 0x4000;
    return Step::Accepted;
  }
  // The length test matters for an empty name too, because strchr also finds the terminating '\0'
  // and would report a match. These letters are matched in exact case and take no value.
  if (strlen(nameTok) == 1 && strchr("DFIJT", nameTok[0])) {
    switch (nameTok[0]) {
    case 'D': f.annex_d = 1; break;
    case 'F': f.annex_f = 1; break;
    case 'I': f.annex_i = 1; break;
    case 'J': f.annex_j = 1; break;
    case 'T': f.annex_t = 1; break;
    }
    return Step::Accepted;
  }
  if (strcmp(nameTok, "K") == 0 || strcmp(nameTok, "N") == 0) {
    const bool k = nameTok[0] == 'K';
    if (!value)
      return invalid(k ? "%s Warning: No Annex K value specified for fmtp attribute."
                       : "%s Warning: No Annex N value specified for fmtp attribute.",
                     Step::GoesOn);
    if (!readU32(value, &v) || v < 1 || v > 4)
      return invalid(k ? "%s Warning: Invaild annex K value specified for fmtp attribute."
                       : "%s Warning: Invaild annex N value specified for fmtp attribute.",
                     Step::GoesOn);
    (k ? f.annex_k : f.annex_n) = uint16_t(v);
    return Step::Accepted;
  }
  if (strcmp(nameTok, "P") == 0) {
    if (!value) return invalid("%s Warning: No Annex P value specified for fmtp attribute.", Step::GoesOn);
    // The characters are tested from left to right, and each test returns on a mismatch, so a
    // short value is never read past its terminator. "1,3" gives resize 1 and warp 3; "1" stops at
    // the missing comma, and "1,34" stops at the fourth character.
    if ((value[0] != '1' && value[0] != '2'))
      return invalid("\n%s Invalid Annex P pic_resize_value specified for fmtp attribute.\n", Step::GoesOn);
    if (value[1] != ',' || (value[2] != '3' && value[2] != '4'))
      return invalid("\n%s Invalid Annex P warp_value specified for fmtp attribute.\n", Step::GoesOn);
    if (value[3] != '\0') return invalid("\n%s Invalid Annex P value specified for fmtp attribute.\n", Step::GoesOn);
    f.annex_p_resize = uint16_t(value[0] - '0');
    f.annex_p_warp = uint16_t(value[2] - '0');
    return Step::Accepted;
  }
  if (sameText(nameTok, "rtcp-per-rcvr-bw")) {
    if (!value || !readU32(value, &v)) {
      warn(d, value ? "%s Warning: Invaild rtcp per receiver bandwidth specified for fmtp attribute."
                    : "%s Warning: No rtcp per receiver bandwidth value specified for fmtp attribute.",
           d->label);
      // Counted here because parseFmtp returns a result of its own for this name before it reaches
      // its shared countError.
      countError(d);
      return Step::Fail;  // with its own result, below
    }
    f.rtcp_per_rcvr_bw = v;
    return Step::Accepted;
  }
  if (sameText(nameTok, "config")) {
    if (!need("%s Warning: No parameter-sets value specified for fmtp attribute.")) return Step::Fail;
    copyBounded(f.config, value, sizeof f.config);
    return Step::Accepted;
  }
  *known = false;
  return Step::Ignored;
}

}  // namespace

namespace sdp {

// Fills a->fmtp from the text after the attribute name. A pass that recognises something ends the
// parse, and the next one starts again from the beginning of the same copy. The result is success
// when something was accepted or when an unknown list was kept; f.kind tells the caller which of
// these happened.
sdp_result parseFmtp(sdp_description* d, sdp_attribute* a, const char* text)
{
  sdp_fmtp& f = a->fmtp;
  // The attribute owns this buffer, so it must be null or come from new[] on entry. It has to be
  // freed before the assignment below overwrites the pointer.
  delete[] f.unrecognised;
  f = sdp_fmtp();
  sdp_result r;
  const char* p = text;
  const uint32_t pt = nextNumber(p, &p, kBlanks, &r);
  // The bound is that of the 16-bit field, not of valid payload types: 65535 is accepted here and
  // 65536 is refused before the cast could cut it.
  if (r != SDP_SUCCESS || pt > 0xFFFF) {
    warn(d, "%s Warning: No payload type specified for fmtp attribute.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  f.payload = uint16_t(pt);
  // One copy of the rest of the line serves the three passes.
  size_t n = 0;
  while (!isEndOfLine(p[n])) ++n;
  // The copy stops at the end of the line, so no pass can run on into the next one. The pointer
  // taken from it stays valid because the string is not changed and outlives the three passes.
  const std::string copy(p, n);
  const char* const start = copy.c_str();

  // First pass: the parameter list.
  bool accepted = false;
  char nameTok[kMaxString], value[kMaxString];
  for (const char* q = start;;) {
    q = nextToken(q, nameTok, "= ;\t", &r);
    // SDP_FAILURE marks the normal end of the list here; any other result but success is an error
    // that fails the attribute.
    if (r == SDP_FAILURE) break;
    if (r != SDP_SUCCESS) {
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    const char* after = q;
    const char* valuePtr = nullptr;
    if (*q == '=') {
      sdp_result vr;
      // Reading starts on the '=' itself, which is not a separator here, so the token includes it.
      // "CIF=2;QCIF=1" yields "=2", and the value is "2". An empty value such as "CIF=;" yields a
      // bare "=" and leaves valuePtr null, instead of taking the next parameter as the value.
      // Later '=' characters, like the padding of base64 text, also stay in the value.
      const char* end = nextToken(q, value, "; \t", &vr);
      if (vr != SDP_SUCCESS) end = nextToken(q, value, kBlanks, &vr);
      if (vr == SDP_SUCCESS && value[0] == '=' && value[1]) {
        valuePtr = value + 1;
        after = end;
      } else {
        after = q + 1;
      }
    }
    bool known;
    // Look at known before s: an unknown name also comes back as Ignored, but it moves on from the
    // name and not from the end of a value.
    const Step s = parameter(d, f, nameTok, valuePtr, &known);
    if (!known) {
      // An unknown name ends its value at the next name; one character past
      // the name (its '=') is skipped.
      if (*q) ++q;
      continue;
    }
    if (s == Step::Fail) {
      if (sameText(nameTok, "rtcp-per-rcvr-bw")) return SDP_INVALID_RTCP_PER_RCVR_BW_LINE;
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    // GoesOn and Ignored leave accepted as it is, so a list in which no parameter was usable goes
    // on to the other passes.
    if (s == Step::Accepted) {
      accepted = true;
      f.kind = SDP_FMTP_PARAMETERS;
    }
    q = after;
  }
  // One accepted parameter is enough, even if others were counted as errors. A lone
  // "packetization-mode=9" is ignored above, holds no retransmission name and contains '=', so it
  // ends up in the unrecognised text with success.
  if (accepted) {
    trace(d, "%s Parsed H.264 attributes: profile-level-id=%s, parameter-sets=%s, packetization-mode=%d "
             "interleaving-depth=%d deint-buf-req=%lu max-don-diff=%lu, init_buf-time=%lu\n",
          d->label, f.profile_level_id, f.parameter_sets, int(f.packetization_mode), int(f.interleaving_depth),
          static_cast<unsigned long>(f.deint_buf_req), static_cast<unsigned long>(f.max_don_diff),
          static_cast<unsigned long>(f.init_buf_time));
    return SDP_SUCCESS;
  }

  // Second pass: retransmission.
  f.apt = 0;
  f.rtx_time = 0;
  for (const char* q = start;;) {
    q = nextToken(q, nameTok, "=; \t", &r);
    if (r != SDP_SUCCESS) break;
    const bool apt = sameText(nameTok, "apt"), rtx = sameText(nameTok, "rtx-time");
    // Other tokens are passed over, values included, since '=' separates tokens in this pass.
    if (!apt && !rtx) continue;
    const char* end;
    // The '=' after the name is among the separators, so "apt=96;rtx-time=3000" gives 96 and then
    // 3000. A name without a number fails the whole attribute with its own result code.
    const uint32_t v = nextNumber(q, &end, "=; \t", &r);
    if (r != SDP_SUCCESS) {
      warn(d, apt ? "%s Warning: No value specified for apt " : "%s Warning: No value specified for rtx-time ",
           d->label);
      countError(d);
      return SDP_INVALID_FMTP_RTX_LINE;
    }
    if (apt) f.apt = uint16_t(v);
    else f.rtx_time = v;
    f.kind = SDP_FMTP_RETRANSMISSION;
    q = end;
  }
  // Either of the two names is enough; the one not given stays 0.
  if (f.kind == SDP_FMTP_RETRANSMISSION) return SDP_SUCCESS;

  // Parameters that no pass knows (HEVC's sprop-vps/sps/pps and the like)
  // keep the attribute as "nothing recognised" rather than failing the
  // whole description: only a list without '=' is read as named events.
  if (strchr(start, '=')) {
    f.kind = SDP_FMTP_NONE;
    // Kept as written, so that the writer gives them back.
    const size_t from = copy.find_first_not_of(kBlanks);
    // The '=' found above is not a blank, so a start position exists. The fallback to copy.size()
    // would give an empty string, where substr with npos would throw.
    const std::string kept = copy.substr(from == std::string::npos ? copy.size() : from);
    // The attribute takes ownership, and the next parseFmtp on it frees the buffer. The nothrow
    // form lets a failed allocation become a result code, and the extra byte holds the terminator
    // that the memcpy brings along.
    f.unrecognised = new (std::nothrow) char[kept.size() + 1];
    if (!f.unrecognised) {
      countResource(d);
      return SDP_NO_RESOURCE;
    }
    memcpy(f.unrecognised, kept.c_str(), kept.size() + 1);
    trace(d, "%s Parsed a=%s, payload type %u, parameters not recognised", d->label, "fmtp", unsigned(f.payload));
    return SDP_SUCCESS;
  }

  // Third pass: named events.
  f.kind = SDP_FMTP_NAMED_EVENTS;
  bool any = false;
  for (const char* q = start;;) {
    char item[kMaxString];
    q = nextToken(q, item, ", \t", &r);
    if (r != SDP_SUCCESS) break;
    // item is a private copy of the token, so the dash can be overwritten to split "0-15" into two
    // strings in place.
    char* dash = strchr(item, '-');
    uint32_t lo, hi;
    bool ok;
    if (dash) {
      *dash = '\0';
      // readU32 alone would accept "5x", hence the extra test for other characters on each half.
      // The order matters: lo and hi are compared after both have been read. "0-15" passes, while
      // "5-", "-5" and "15-0" are refused.
      ok = readU32(item, &lo) && !hasNonDigit(item) && readU32(dash + 1, &hi) && !hasNonDigit(dash + 1) && lo <= hi;
    } else {
      ok = readU32(item, &lo) && !hasNonDigit(item);
      hi = lo;
    }
    if (!ok) {
      warn(d, "%s Warning: Invalid named events specified for fmtp attribute.", d->label);
      countError(d);
      return SDP_INVALID_PARAMETER;
    }
    lo &= 0xFF;
    hi &= 0xFF;
    // One bit for each event, 32 to a word: "32-33" sets bits 0 and 1 of events[1]. The masks
    // above keep e at 255 or less, so the word index is at most 7.
    for (uint32_t e = lo; e <= hi; ++e) f.events[e / 32] |= 1u << (e % 32);
    if (hi > f.max_event) f.max_event = uint16_t(hi);
    if (hi > 0) any = true;
  }
  // Reached with no items at all, and also when the list names nothing above event 0, because any
  // is set by an upper bound greater than 0.
  if (!any) {
    warn(d, "%s Warning: No named events specified for fmtp attribute.", d->label);
    countError(d);
    return SDP_INVALID_PARAMETER;
  }
  trace(d, "%s Parsed a=%s, payload type %u, maxval = %ld", d->label, "fmtp", unsigned(f.payload),
        long(f.max_event));
  return SDP_SUCCESS;
}

}  // namespace sdp
