// Reading ST 2110 / ST 2022-6 media sections into RvmStreamSettings.
#include "sdp2110.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

namespace {

// One copy per thread, so parses running on different threads don't overwrite each other's reason.
// The three section parsers clear it on entry; the smaller helpers write it on failure and
// otherwise leave it alone.
thread_local std::string t_lastError;

// Returns false so that a caller can store the reason, print it and leave in one statement: return
// fail(...).
bool fail(const std::string& text)
{
  t_lastError = text;
  // Some messages end in a newline and others don't. One is added on the way out where it is
  // missing, while the stored text stays as it was passed.
  fprintf(stderr, "%s%s", text.c_str(), (!text.empty() && text.back() == '\n') ? "" : "\n");
  return false;
}

// Stops at the first CR or LF, so with CRLF line ends the CR never becomes part of a value. Gives
// npos when the text ends without a line end, which callers must check before computing a length.
size_t lineEnd(const std::string& sdp, size_t from) { return sdp.find_first_of("\r\n", from); }

// A whole number at the start of `token` (digits after an optional sign),
// stopping at the first other character; false when there is none or it
// passes `max`.
bool wholeNumber(const std::string& token, uint64_t max, uint64_t& out)
{
  size_t i = 0;
  while (i < token.size() && (token[i] == ' ' || token[i] == '\t')) ++i;
  // A '+' is stepped over but a '-' is not, so "-1" fails on the digit test below instead of
  // wrapping to a huge unsigned value.
  if (i < token.size() && token[i] == '+') ++i;
  if (i >= token.size() || token[i] < '0' || token[i] > '9') return false;
  uint64_t v = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    v = v * 10 + uint64_t(token[i] - '0');
    // Tested after each digit, so an overlong number is refused as soon as it passes the limit:
    // with max 65535, "70000" goes 7, 70, 700, 7000 and fails at 70000.
    if (v > max) return false;
  }
  // Written on success alone; after a failure the caller's variable still holds its old value.
  out = v;
  return true;
}

// A real number (decimal or hexadecimal) at the start of `token`.
bool realNumber(const std::string& token, double& out)
{
  const char* b = token.c_str();
  char* e = nullptr;
  // strtod sets errno on a range error but doesn't clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  const double v = strtod(b, &e);
  // e == b means no number was found. The finite test is needed because strtod also accepts "inf"
  // and "nan", which would upset the range comparisons callers make next.
  if (e == b || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The largest value of the field's own type is the limit, so the cast cannot cut off bits. On
// failure the field is left untouched and the reason is already recorded, so callers just return
// false.
template <typename T>
bool readField(const std::string& token, T& field, const char* what)
{
  uint64_t v = 0;
  if (!wholeNumber(token, uint64_t(std::numeric_limits<T>::max()), v))
    return fail(std::string("invalid sdp ") + what + " value: " + token);
  field = T(v);
  return true;
}

}  // namespace

// The reference is to the calling thread's own string, and a later parse on that thread changes
// it. Copy it to keep the text.
const std::string& RvmSdpLastError() { return t_lastError; }

// With '/', "a//b/" gives "a", "" and "b". Empty text gives an empty vector, which is why callers
// check the size before they index.
std::vector<std::string> RvmSdpSplit(const std::string& text, char delimiter)
{
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t at = text.find(delimiter, from);
    if (at == std::string::npos) {
      out.push_back(text.substr(from));
      break;
    }
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

// Expects exactly four tokens, as in "m=video 50000 RTP/AVP 96", giving port 50000 and payload
// type 96. A second payload type or a doubled space makes five tokens and is refused.
bool RvmParseMediaLine(const std::string& line, RvmStreamSettings& s)
{
  const std::vector<std::string> t = RvmSdpSplit(line, ' ');
  if (t.size() != 4) return fail("invalid sdp failed finding audio payload type\n");
  uint64_t pt = 0;
  // Dynamic and static RTP payload types are 7 bits.
  if (!wholeNumber(t[3], 127, pt)) return fail("invalid sdp payload type value: " + t[3]);
  uint16_t port = 0;
  if (!readField(t[1], port, "destination port")) return false;
  // Stored after both numbers have been read, so a bad line changes neither field.
  s.payloadType = uint8_t(pt);
  s.destinationPort = port;
  return true;
}

// For "a=rtpmap:96 raw/90000" the second token splits into "raw" and "90000", and the clock rate
// becomes 90000. The line must be ended by CR or LF.
bool RvmParseVideoRtpmap(const std::string& sdp, size_t start, RvmStreamSettings& s)
{
  const size_t at = sdp.find("a=rtpmap", start);
  if (at == std::string::npos) return fail("invalid sdp failed finding video rtpmap attribute");
  const size_t end = lineEnd(sdp, at);
  if (end == std::string::npos) return fail("invalid sdp failed finding end of video rtpmap attribute end");
  const std::string line = sdp.substr(at, end - at);
  const std::vector<std::string> t = RvmSdpSplit(line, ' ');
  if (t.size() < 2) return fail("invalid sdp failed parsing video rtpmap attribute");
  const std::vector<std::string> p = RvmSdpSplit(t[1], '/');
  if (p.size() != 2) return fail("invalid video parameters " + line);
  uint64_t rate = 0;
  // The limit is that of int32_t because clockRate is stored signed.
  if (!wholeNumber(p[1], uint64_t(std::numeric_limits<int32_t>::max()), rate) || rate == 0)
    return fail("invalid video parameters " + line);
  s.clockRate = int32_t(rate);
  return true;
}

bool RvmParseVideoFmtp(const std::string& sdp, size_t start, size_t end, RvmStreamSettings& s)
{
  // Checked first because substr throws when the start lies past the end of the text, and end -
  // start would wrap if the bounds were reversed.
  if (start > end || end > sdp.size()) return fail("invalid sdp fmtp attribute bounds");
  std::string rateText;
  for (const std::string& tok : RvmSdpSplit(sdp.substr(start, end - start), ' ')) {
    // A token sets at most one parameter, the first that matches in this chain. Tokens that match
    // none, such as "a=fmtp:96" itself, are skipped.
    size_t at;
    if ((at = tok.find("width=")) != std::string::npos) {
      // 6 is the length of "width=". The number reader stops at the ';', so "width=1920;" gives
      // 1920.
      if (!readField(tok.substr(at + 6), s.width, "width")) return false;
    } else if ((at = tok.find("height=")) != std::string::npos) {
      if (!readField(tok.substr(at + 7), s.height, "height")) return false;
    } else if (tok.find("TP=") != std::string::npos) {
      // TPNL has to be tested before TPN: "2110TPNL" also contains "TPN" and would otherwise be
      // taken as narrow.
      if (tok.find("TPNL") != std::string::npos)
        s.senderType = RVM_TP_NARROW_LINEAR;
      else if (tok.find("TPW") != std::string::npos)
        s.senderType = RVM_TP_WIDE;
      else if (tok.find("TPN") != std::string::npos)
        s.senderType = RVM_TP_NARROW;
      else
        return fail("Invalid TP= parameter value for a=fmtp attribute.\n");
    } else if (tok.find("exactframerate=") != std::string::npos) {
      const std::vector<std::string> p = RvmSdpSplit(tok, '=');
      rateText = p.size() > 1 ? p[1] : std::string();
      if (rateText.empty()) return fail("invalid framerate " + tok);
    } else if ((at = tok.find("CMAX=")) != std::string::npos) {
      if (!readField(tok.substr(at + 5), s.cmax, "CMAX")) return false;
    }
  }
  // No rate here is not an error: frameRate stays as it was, and RvmParseVideoSdp can still take
  // it from a=framerate.
  if (rateText.empty()) return true;
  // The token's own ';' ends the rate.
  if (!rateText.empty() && rateText.back() == ';') rateText.pop_back();
  uint64_t num = 0, den = 0;
  const std::vector<std::string> p = RvmSdpSplit(rateText, '/');
  if (p.size() == 1) {
    if (!wholeNumber(p[0], 1000000, num)) return fail("invalid framerate " + rateText);
    s.frameRate = double(num);
    return true;
  }
  // "60000/1001" gives about 59.94. A rate that was nothing but ';' is empty by now, splits into
  // no parts and is refused here too.
  if (p.size() != 2 || !wholeNumber(p[0], 1000000000, num) || !wholeNumber(p[1], 1000000000, den) || den == 0)
    return fail("invalid framerate " + rateText);
  s.frameRate = double(num) / double(den);
  return true;
}

// Fields are filled in step by step, and the checks that compare them come last, once the
// bandwidth, fmtp and frame rate have been read. A false return can therefore leave s partly
// updated.
bool RvmParseVideoSdp(const std::string& sdp, RvmStreamSettings& s)
{
  t_lastError.clear();
  const size_t section = sdp.find("m=video");
  if (section == std::string::npos) return fail("invalid sdp failed finding video starting media section");
  size_t end = lineEnd(sdp, section);
  if (end == std::string::npos) return fail("invalid sdp failed finding end of video media section");
  if (!RvmParseMediaLine(sdp.substr(section, end - section), s)) return false;

  const size_t bw = sdp.find("b=AS:");
  if (bw != std::string::npos) {
    end = lineEnd(sdp, bw);
    if (end == std::string::npos) return fail("invalid sdp failed finding end of video bandwidth section");
    const std::vector<std::string> t = RvmSdpSplit(sdp.substr(bw, end - bw), ':');
    // "b=AS:" with nothing after it splits into one token, because a trailing delimiter adds none.
    // That case needs its own message; readField has already reported a bad number.
    if (t.size() < 2 || !readField(t[1], s.bandwidth, "bandwidth")) {
      if (t.size() < 2) return fail("invalid sdp bandwidth value");
      return false;
    }
  }

  if (!RvmParseVideoRtpmap(sdp, section, s)) return false;

  const size_t fmtp = sdp.find("a=fmtp", section);
  const bool st2022 = sdp.find("SMPTE2022-6") != std::string::npos;
  // An ST 2022-6 description may leave out the fmtp line; for others it is required. When present
  // it is parsed in both cases.
  if (fmtp == std::string::npos && !st2022) return fail("invalid sdp failed finding video fmtp attribute");
  if (fmtp != std::string::npos) {
    end = lineEnd(sdp, fmtp);
    if (end == std::string::npos) return fail("invalid sdp failed finding end of fmtp attribute");
    if (!RvmParseVideoFmtp(sdp, fmtp, end, s)) {
      // Copied before the next call because fail() replaces t_lastError; the detail is then put
      // back in brackets behind the general message.
      const std::string why = t_lastError;
      fail("failed parsing fmtp attribute");
      t_lastError += " (" + why + ")";
      return false;
    }
  }

  // Zero stands for "no rate yet". The fallback attribute is read as a real number, so
  // "a=framerate:59.94" keeps its fraction.
  if (s.frameRate == 0) {
    const size_t fr = sdp.find("a=framerate:");
    if (fr != std::string::npos) {
      end = lineEnd(sdp, fr);
      if (end == std::string::npos) return fail("invalid sdp failed finding end of video media section");
      const std::vector<std::string> t = RvmSdpSplit(sdp.substr(fr, end - fr), ':');
      double v = 0;
      if (t.size() < 2 || !realNumber(t[1], v) || v < 0 || v > 1000000)
        return fail("invalid sdp framerate value: " + sdp.substr(fr, end - fr));
      s.frameRate = v;
    }
  }
  // NaN and negative rates never reach here; the check is on whole frames.
  if (!(s.frameRate >= 1)) return fail("failed parsing parameters found fps: " + std::to_string(int64_t(s.frameRate)));

  // ST 2022-6 streams skip the picture size checks. Of the others, those without "raw/90000" in
  // the description must also have a nonzero bandwidth and a sender type other than narrow.
  if (!st2022) {
    if (s.width == 0 || s.height == 0)
      return fail("failed parsing parameters found width:" + std::to_string(s.width) +
                  " height:" + std::to_string(s.height));
    if (sdp.find("raw/90000") == std::string::npos) {
      if (s.bandwidth == 0) return fail("invalid sdp failed finding video bandwidth section");
      if (s.senderType == RVM_TP_NARROW) return fail("invalid sdp TP attribute type, found tp_mode:0");
    }
  }
  return true;
}

// For "a=rtpmap:97 L24/48000/2" this stores 24 bits, 48000 Hz and 2 channels. The channel count
// must be written out, since exactly three parts are accepted.
bool RvmParseAudioSdp(const std::string& sdp, RvmStreamSettings& s)
{
  t_lastError.clear();
  const size_t section = sdp.find("m=audio");
  if (section == std::string::npos) return fail("invalid sdp failed finding audio media section\n");
  size_t end = lineEnd(sdp, section);
  if (end == std::string::npos) return fail("invalid sdp failed finding end of audio media section\n");
  if (!RvmParseMediaLine(sdp.substr(section, end - section), s)) return false;

  const size_t at = sdp.find("a=rtpmap", section);
  if (at == std::string::npos) return fail("invalid sdp failed finding audio attribute\n");
  end = lineEnd(sdp, at);
  if (end == std::string::npos) return fail("invalid sdp failed finding end of audio attribute\n");
  const std::string line = sdp.substr(at, end - at);
  const std::vector<std::string> t = RvmSdpSplit(line, ' ');
  if (t.size() < 2) return fail("invalid sdp failed finding audio attribute\n");
  const std::vector<std::string> p = RvmSdpSplit(t[1], '/');
  if (p.size() != 3) return fail("invalid audio parameters " + line);

  // AM824 needs its own branch: dropping its first letter as below leaves "M824", which doesn't
  // start with a digit.
  if (p[0].size() > 4 && p[0].find("AM824") != std::string::npos) {
    s.sampleBits = 32;
  } else {
    // "L16" without its first letter reads as 16. "L0" gets through here and is caught by the zero
    // check at the end.
    uint64_t bits = 0;
    // L8 to L32: anything else is not linear PCM we can carry.
    if (p[0].size() < 2 || !wholeNumber(p[0].substr(1), 32, bits)) return fail("invalid audio parameters " + line);
    s.sampleBits = uint16_t(bits);
  }
  uint64_t rate = 0, channels = 0;
  if (!wholeNumber(p[1], 768000, rate) || !wholeNumber(p[2], 64, channels))
    return fail("invalid audio parameters " + line);
  s.clockRate = int32_t(rate);
  s.channels = uint32_t(channels);

  const size_t pt = sdp.find("ptime:", section);
  if (pt == std::string::npos) return fail("invalid sdp failed finding ptime attribute\n");
  end = lineEnd(sdp, pt);
  double ms = 0;
  // 6 is the length of "ptime:". Unlike the other lines read here, this one may end the text
  // without a line end, and then the rest is taken.
  const std::string value = sdp.substr(pt + 6, end == std::string::npos ? std::string::npos : end - pt - 6);
  // A packet time beyond a second is no ST 2110-30 stream.
  if (!realNumber(value, ms) || ms < 0 || ms > 1000) return fail("invalid sdp ptime value: " + value);
  // Milliseconds become whole microseconds: 0.125 gives 125 and 1 gives 1000. Anything under a
  // microsecond becomes 0 and is refused below.
  s.packetTime = uint32_t(ms * 1000);

  if (s.packetTime == 0 || s.sampleBits == 0 || s.channels == 0 || s.clockRate == 0) {
    t_lastError = "invalid sdp audio parameters of zero";
    return false;
  }
  return true;
}

bool RvmParseAncSdp(const std::string& sdp, RvmStreamSettings& s)
{
  t_lastError.clear();
  if (sdp.find("m=") == std::string::npos) return fail("invalid sdp failed finding media sections\n");
  const size_t anc = sdp.find("smpte291/90000");
  if (anc == std::string::npos) return fail("invalid sdp failed finding ancillary media section\n");
  // Searches backwards from the smpte291 mark, because ancillary sections also begin with
  // "m=video". A forward search would find the picture's section when that comes first.
  const size_t section = sdp.rfind("m=video", anc);
  if (section == std::string::npos) return fail("invalid sdp failed finding ancillary starting media section\n");
  const size_t end = lineEnd(sdp, section);
  if (end == std::string::npos) return fail("invalid sdp failed finding end of ancillary media section\n");
  if (!RvmParseMediaLine(sdp.substr(section, end - section), s)) return false;

  const size_t fmtp = sdp.find("a=fmtp", section);
  // Without an fmtp line the section is still accepted, and did and sdid keep the values they had.
  if (fmtp == std::string::npos) return true;
  const size_t ds = sdp.find("DID_SDID=", fmtp);
  if (ds == std::string::npos) return fail("invalid sdp failed finding ancillary DID_SDID parameter\n");
  const size_t open = sdp.find('{', ds);
  if (open == std::string::npos) return fail("invalid sdp failed finding DID_SDID opening brace\n");
  const size_t close = sdp.find('}', open);
  if (close == std::string::npos) {
    // Both messages are printed, but the second replaces the first as the stored reason.
    fail("invalid sdp failed finding end of fmtp attribute\n");
    return fail("invalid sdp failed finding DID_SDID closing brace\n");
  }
  // "{0x61,0x02}" gives "0x61" and "0x02". They are read with realNumber because strtod
  // understands hexadecimal, giving 97 and 2; wholeNumber would stop at the 'x' and return 0.
  const std::vector<std::string> p = RvmSdpSplit(sdp.substr(open + 1, close - open - 1), ',');
  if (p.size() != 2) return fail("invalid sdp failed finding DID and SDID parameters\n");
  double did = 0, sdid = 0;
  // DID and SDID are 8-bit words (10 with parity).
  if (!realNumber(p[0], did) || !realNumber(p[1], sdid) || did < 0 || sdid < 0 || did > 0xFFFF || sdid > 0xFFFF)
    return fail("invalid sdp failed finding DID and SDID parameters\n");
  s.did = uint32_t(did) & 0xFFFF;
  s.sdid = uint32_t(sdid) & 0xFFFF;
  return true;
}
