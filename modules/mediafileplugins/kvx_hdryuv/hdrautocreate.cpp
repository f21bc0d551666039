// A descriptor inferred from a raw file's name: format, size, rate and
// scanning tokens such as "yuy2", "1080i", "29i", "576", "QCIF".
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "hdrdescriptor.h"
#include "kvos.h"
#include "kvutil.h"
#include "stereoredirector.h"

namespace hdr {
namespace {

// These are the only two codes planarYuv() accepts. inferFormat gives the 16-bit 4:2:2 and the
// 4:4:4 names other codes, so those formats do react to the interlace letters tested further down.
constexpr uint32_t kI420 = 0x30323449u, kE422 = 0x45343232u;

// The match is case-sensitive and covers the whole path, folders included, so a token in a
// directory name counts as much as one in the file name.
bool has(const std::string& text, const char* token) { return text.find(token) != std::string::npos; }

// The character `offset` after the end of the first `token` in `text`
// (0 past the end).
char after(const std::string& text, size_t at, size_t length, size_t offset = 0)
{
  // A token that ends the text gives an index equal to the size, hence 0, which no letter or
  // underscore test accepts.
  const size_t i = at + length + offset;
  return i < text.size() ? text[i] : 0;
}

bool isI(char c) { return c == 'i' || c == 'I'; }
bool isP(char c) { return c == 'p' || c == 'P'; }

// Collects what the three infer steps find. Format, size and rate each have a Known flag, and
// InferHdrDescriptor refuses the name unless all three end up set. The default rate and type never
// reach a result, because a matching size token overwrites them and a name without one is refused.
struct State {
  uint32_t format = kI420;
  int bits = 0;
  bool formatKnown = false, sizeKnown = false, rateKnown = false;
  int32_t width = 0, height = 0;
  uint32_t rate = 30000, scale = 1001;
  int32_t type = 2;
  uint32_t flags = 0;
  int32_t fields = 1;
  // Clears the bits of the other scanning kinds before setting its own, so a later call replaces
  // the verdict of an earlier one.
  void progressive() { flags = (flags & ~0x500u) | kProgressive; }
  void interlaced() { flags = (flags & ~0x600u) | kInterlaced; }
  bool planarYuv() const { return format == kI420 || format == kE422; }
};

// Picks the picture code and depth from the first token that matches in the order tested, wherever
// it stands in the path. With no match formatKnown stays false, and inferSize may still fill in a
// format for certain sizes.
void inferFormat(const std::string& path, State* s)
{
  if (has(path, ".yuv")) {
    const bool p422 = has(path, "P422") || has(path, "p210");
    // The depth is noted in either case, but the format only when a 4:2:2 token stands beside it.
    // "P422_10b.yuv" gives kE422 with 10 bits; "10b.yuv" alone gives 10 bits and a format that is
    // still open.
    auto depth = [&](int bits, uint32_t code) {
      s->bits = bits;
      if (p422) s->format = code, s->formatKnown = true;
    };
    // Depth tokens are tested before the p210 family, so "p210" together with "12b" is taken as 12
    // bits.
    if (has(path, "yuy2"))
      s->format = 0x32595559u, s->bits = 8, s->formatKnown = true;
    else if (has(path, "10b") || has(path, "10B"))
      depth(10, kE422);
    else if (has(path, "12b") || has(path, "12B"))
      depth(12, kE422);
    else if (has(path, "16b") || has(path, "16B"))
      depth(16, 0x46343232u);  // 16-bit samples are 16 bits, in their own code
    else if (has(path, "p210") || has(path, "P210"))
      s->format = kE422, s->bits = 10, s->formatKnown = true;
    else if (has(path, "p212") || has(path, "P212"))
      s->format = kE422, s->bits = 12, s->formatKnown = true;
    else if (has(path, "p214") || has(path, "P214"))
      s->format = kE422, s->bits = 14, s->formatKnown = true;
    else if (has(path, "p410") || has(path, "P410"))
      s->format = 0x45343434u, s->bits = 10, s->formatKnown = true;
    else if (has(path, "p412") || has(path, "P412"))
      s->format = 0x45343434u, s->bits = 12, s->formatKnown = true;
    else if (has(path, "p414") || has(path, "P414"))
      s->format = 0x45343434u, s->bits = 14, s->formatKnown = true;
    else if (has(path, "P422"))
      s->format = 0x50323234u, s->formatKnown = true;
    else if (has(path, "P420"))
      s->format = kI420, s->formatKnown = true;
    // A ".yuv" path stops here even with no token matched, so the looser "420" and "v210" tests
    // below apply to other extensions only.
    return;
  }
  // "packedv210" has to be tested before "v210", which it contains.
  if (has(path, "420"))
    s->format = kI420, s->formatKnown = true;
  else if (has(path, "packedv210"))
    s->format = 0x79627241u, s->bits = 16, s->formatKnown = true;
  else if (has(path, "v210"))
    s->format = 0x76323130u, s->bits = 16, s->formatKnown = true;
}

// The size token, its rate and scanning; false when none matches.
bool inferSize(const std::string& text, State* s)
{
  // One size token with the picture and rate it implies. The kind selects the branch of the switch
  // below, which settles scanning, default format and whether the rate counts as known.
  struct Token {
    const char* token;
    int32_t w, h;
    uint32_t rate, scale;
    int32_t type;
    enum Kind { Small, Hd1080, Hd1088, Plain, Sd480, Sd, SdLines, Hd720, TwoK, Cif, CifKnown } kind;
  };
  // The order of the rows decides, not the position in the text. A longer token must precede a
  // shorter one it contains: "640x480" comes before "480", which would give a width of 720, and
  // "QCIF" comes before "CIF".
  static const Token kTokens[] = {
      {"80x60", 80, 60, 30000, 1001, 4, Token::Small},       {"728x90", 728, 90, 30000, 1001, 4, Token::Small},
      {"160x120", 160, 120, 30000, 1001, 4, Token::Small},   {"160x600", 160, 600, 30000, 1001, 4, Token::Small},
      {"176x144", 176, 144, 30000, 1001, 4, Token::Small},   {"220x176", 220, 176, 30000, 1001, 4, Token::Small},
      // Named as it is: 240 wide.
      {"240x234", 240, 234, 30000, 1001, 4, Token::Small},
      // A 29.97 size counts 29.97 timecode.
      {"320x240", 320, 240, 30000, 1001, 4, Token::Small},   {"352x288", 352, 288, 25, 1, 8, Token::Small},
      {"480x234", 480, 234, 25, 1, 8, Token::Small},         {"640x480", 640, 480, 25, 1, 8, Token::Small},
      {"1080", 1920, 1080, 30000, 1001, 4, Token::Hd1080},   {"1088", 1920, 1088, 30000, 1001, 4, Token::Hd1088},
      {"2048", 2048, 1080, 24, 1, 1, Token::Plain},          {"3840", 3840, 2160, 24, 1, 1, Token::Plain},
      {"4096", 4096, 2160, 24, 1, 1, Token::Plain},          {"480", 720, 480, 30000, 1001, 4, Token::Sd480},
      {"486", 720, 486, 30000, 1001, 4, Token::Sd},          {"576", 720, 576, 25, 1, 8, Token::Sd},
      {"525", 720, 486, 30000, 1001, 4, Token::SdLines},     {"625", 720, 576, 25, 1, 8, Token::SdLines},
      {"720", 1280, 720, 60000, 1001, 4, Token::Hd720},      {"740", 1280, 740, 60000, 1001, 4, Token::Hd720},
      {"2K", 2048, 1152, 24, 1, 1, Token::TwoK},             {"243", 352, 243, 30000, 1001, 4, Token::CifKnown},
      {"240", 352, 240, 30000, 1001, 4, Token::CifKnown},    {"288", 352, 288, 25, 1, 8, Token::CifKnown},
      {"120", 176, 120, 30000, 1001, 4, Token::CifKnown},    {"144", 176, 144, 25, 1, 8, Token::CifKnown},
      {"QCIF", 176, 144, 30000, 1001, 4, Token::Cif},        {"CIF", 352, 240, 30000, 1001, 4, Token::Cif},
  };
  for (const Token& t : kTokens) {
    // Only the first occurrence of the token is looked at, so the scanning letter has to follow
    // that one.
    const size_t at = text.find(t.token);
    if (at == std::string::npos) continue;
    const size_t n = strlen(t.token);
    s->width = t.w, s->height = t.h, s->rate = t.rate, s->scale = t.scale, s->type = t.type;
    // For "1080i" next is 'i'; for "1080_i" next is '_' and next2 is 'i'.
    const char next = after(text, at, n), next2 = after(text, at, n, 1);
    auto i420IfUnknown = [&] {
      if (!s->formatKnown) s->format = kI420, s->formatKnown = true;
    };
    switch (t.kind) {
    // These sizes supply a rate but leave rateKnown false, so inferRate must still find a rate
    // token or the name is refused. The same holds for the 1080, 1088, 720, 2K and wider kinds,
    // and there the rate token also has the last word on scanning.
    case Token::Small: case Token::Cif: s->progressive(); i420IfUnknown(); break;
    case Token::CifKnown: s->progressive(); s->rateKnown = true; i420IfUnknown(); break;
    case Token::Hd1080:
      s->progressive();
      // "1080i" makes the picture interlaced with two fields, "1080_i" interlaced with the field
      // count left at 1. The two planar codes skip both.
      if (!s->planarYuv()) {
        if (next == '_' && isI(next2)) s->interlaced();
        if (isI(next)) s->interlaced(), s->fields = 2;
      }
      break;
    case Token::Hd1088:
      s->interlaced();
      if (!s->planarYuv() && (isI(next) || (next == '_' && isI(next2)))) s->fields = 2;
      break;
    case Token::Plain: case Token::Hd720: s->progressive(); break;
    case Token::TwoK:
      s->progressive();
      // A 2K name with no format token is taken as 12-bit 4:2:2, where the small sizes fall back
      // to I420.
      if (!s->formatKnown) s->format = kE422, s->bits = 12, s->formatKnown = true;
      break;
    case Token::Sd480: case Token::Sd:
      // Standard-definition sizes settle the rate by themselves; a rate token found later still
      // replaces it.
      s->rateKnown = true;
      if (t.kind == Token::Sd480) s->flags = (s->flags & ~kFieldDominance) | 2;
      // Interlaced unless a 'p' follows: "576p" and "576_p" are progressive, a bare "576" is not.
      if (isP(next) || (next == '_' && isP(next2)))
        s->progressive();
      else
        s->interlaced();
      if (isI(next) && !s->planarYuv()) s->fields = 2;
      break;
    case Token::SdLines: s->rateKnown = true; s->interlaced(); break;
    }
    return true;
  }
  return false;
}

// Corrects one dimension of the size found from a second number in the name. "1440x1080" matches
// the "1080" token as 1920x1080 and becomes 1440x1080 here; "4096x2304" matches as 4096x2160 and
// gets its 2304 rows.
void refineSize(const std::string& text, State* s)
{
  if (s->width == 4096)
    s->height = has(text, "2304") ? 2304 : has(text, "2160") ? 2160 : has(text, "1080") ? 1080 : s->height;
  if (s->width == 2048) {
    if (has(text, "1152"))
      s->height = 1152;
    else if (has(text, "1080"))
      s->height = 1080;
  }
  if (s->height == 1080 || s->height == 1088) {
    if (has(text, "1440"))
      s->width = 1440;
    else if (has(text, "1280"))
      s->width = 1280;
  } else if (s->height == 720 || s->height == 740) {
    if (has(text, "960")) s->width = 960;
  } else if (s->height == 480 || s->height == 486 || s->height == 576) {
    if (has(text, "704"))
      s->width = 704;
    else if (has(text, "640"))
      s->width = 640;
  } else if (s->height == 240 || s->height == 243 || s->height == 288 || s->height == 120 || s->height == 144) {
    // The widths are tried from the largest down and the first one present wins; "360x240" matches
    // "240" as 352x240 and turns into 360x240. With none present the token's own width stays.
    for (int w : {704, 640, 360, 352, 320, 180, 174, 160})
      if (has(text, std::to_string(w).c_str())) {
        s->width = w;
        break;
      }
  }
}

// Replaces the rate, timecode type and scanning that came with the size. A name without a rate
// token keeps those of the size, which is enough only where inferSize set rateKnown.
void inferRate(const std::string& text, State* s)
{
  struct Rate {
    const char* a;
    const char* b;
    uint32_t rate, scale;
    int32_t type;
    bool interlaced;
    int minHeight, maxHeight;  // the token counts only for heights in [min, max)
  };
  // The first row that matches wins, whatever its place in the text. The bare "15" and "7.5" come
  // last and count only below 720 rows, so any token with a scanning letter goes before them.
  static const Rate kRates[] = {
      {"60p", "p60", 60, 1, 2, false, 0, 1 << 30},        {"60i", "i60", 30, 1, 2, true, 0, 1 << 30},
      {"59p", "p59", 60000, 1001, 4, false, 0, 1 << 30},
      // 59.94 fields a second are 29.97 frames.
      {"59i", "i59", 30000, 1001, 4, true, 0, 1 << 30},   {"50p", "p50", 50, 1, 8, false, 0, 1 << 30},
      {"50i", "i50", 25, 1, 8, true, 0, 1 << 30},         {"48p", nullptr, 48, 1, 1, false, 1080, 1 << 30},
      {"47p", nullptr, 48000, 1001, 2, false, 1080, 1 << 30}, {"30p", "p30", 30, 1, 2, false, 0, 1 << 30},
      {"30i", "i30", 30000, 1001, 2, true, 0, 1 << 30},   {"29p", "p29", 30000, 1001, 4, false, 0, 1 << 30},
      {"29i", "i29", 30000, 1001, 4, true, 0, 1 << 30},   {"25i", "i25", 25, 1, 8, true, 0, 1 << 30},
      {"25p", "p25", 25, 1, 8, false, 0, 1 << 30},        {"24p", "p24", 24, 1, 1, false, 0, 1 << 30},
      {"23p", "p23", 24000, 1001, 128, false, 0, 1 << 30}, {"15", nullptr, 15, 1, 2, false, 0, 720},
      {"7.5", nullptr, 75, 10, 2, false, 0, 720},
  };
  for (const Rate& r : kRates) {
    if (s->height < r.minHeight || s->height >= r.maxHeight) continue;
    size_t at = text.find(r.a);
    const char* token = r.a;
    // The second spelling is tried only when the first is absent, and token follows the one that
    // matched.
    if (at == std::string::npos && r.b) at = text.find(r.b), token = r.b;
    if (at == std::string::npos) continue;
    s->rate = r.rate, s->scale = r.scale, s->type = r.type, s->rateKnown = true;
    if (r.interlaced)
      s->interlaced();
    else
      s->progressive();
    if (!s->planarYuv()) {
      if (strlen(token) >= 3 && isI(token[2])) s->interlaced();
      // An 'i' just before the token outweighs the row's own scanning: in "1080i30p" the row "30p"
      // matches, the character before it is 'i', and the picture becomes interlaced.
      if (at > 0 && isI(text[at - 1])) s->interlaced();
      if (has(text, "1080i")) s->interlaced(), s->fields = 2;
    }
    return;
  }
}

} // namespace

// Works from the path alone: the raw file is never opened, and only neighbours of a numbered name
// are looked up on disk. On false *out is untouched. "clip_v210_1080_25p.raw" gives v210,
// 1920x1080, 25/1 and timecode type 8.
bool InferHdrDescriptor(const char* path, Inferred* out)
{
  if (!path || !*path) return false;
  const std::string full = path;
  State s;
  // The order matters. The size step reads the format to choose defaults and to decide whether
  // interlace letters count, and the rate step filters its rows by the refined height.
  inferFormat(full, &s);
  // This has to come before inferSize, which could otherwise give a "raw" name a default format.
  if (!s.formatKnown && !has(full, ".yuv") && has(full, "raw")) return false;
  s.sizeKnown = inferSize(full, &s);
  if (s.sizeKnown) refineSize(full, &s);
  inferRate(full, &s);
  if (!s.formatKnown || !s.sizeKnown || !s.rateKnown) return false;

  char drive[kPathMax], folder[kPathMax], name[kPathMax], ext[kPathMax];
  kvOSSplitPath(path, drive, folder, name, ext);
  std::string base = name;
  // Both eyes lead to one descriptor: "shot_l.yuv" and "shot_r.yuv" each give "shot.khdr".
  const bool pair = has(full, "_l.") || has(full, "_r.");
  if (pair && base.size() > 2) base.resize(base.size() - 2);
  // A member of a numbered sequence gets none (the sequence is one clip).
  if (!base.empty() && isdigit(uint8_t(base.back()))) {
    // Steps of 1 and 9 modulo 10 are the next and the previous digit: a name ending in 4 looks for
    // 5 and 3, one ending in 9 for 0 and 8. Only the last digit changes, with no carry.
    for (int step : {1, 9}) {
      std::string other = base;
      other.back() = char('0' + (other.back() - '0' + step) % 10);
      char candidate[kPathMax];
      if (kvOSMakePath(candidate, drive, folder, other.c_str(), ext) == 0 && kvOSFileExists(candidate)) return false;
    }
  }
  char descriptor[kPathMax];
  if (kvOSMakePath(descriptor, drive, folder, base.c_str(), ".khdr") != 0) return false;

  Inferred r;
  r.descriptor = descriptor;
  r.stereoPair = pair;
  XJQVIDEO& v = r.vid;
  v.bmi.size = 40;
  v.bmi.planes = 1;
  v.bmi.width = s.width;
  v.bmi.height = s.height;
  v.bmi.bitCount = uint16_t(s.bits);
  v.bmi.compression = v.fccHandler = s.format;
  v.fccType = 0x73646976u;  // "vids"
  v.quality = -1;
  // No pitch: the reader takes each code's own (a bit count of a sample,
  // as "yuy2" has, is not the bytes of a pixel).
  v.bytesPerLine = 0;
  // An unset depth counts as 8 bits and a row is rounded up to whole bytes: 1920 pixels of 16 bits
  // are 3840 bytes, times 1080 rows 4147200. WriteHdrDescriptor does not store this figure; a
  // reader works out its own in completeGeometry.
  v.bmi.sizeImage = uint32_t((s.width * std::max(s.bits, 8) + 7) / 8) * uint32_t(s.height);
  v.frame = XJQRECT{0, 0, s.width, s.height};
  v.rate = s.rate;
  v.scale = s.scale;
  // Assumed sound: 48000 samples a second of 4 bytes each (two 16-bit channels) make the 192000
  // bytes a second.
  r.aud.wfx = XJQWAVEFORMAT{1, 2, 48000, 192000, 4, 16, 0};
  r.sys.width = s.width;
  r.sys.height = s.height;
  r.sys.rate = s.rate;
  r.sys.scale = s.scale;
  // Truncated to whole microseconds: 1001/30000 of a second becomes 33366.
  r.sys.framePeriodUs = uint32_t(1000000.0 * s.scale / s.rate);
  // -1 stands for no start timecode; AutoCreateHdrDescriptor passes it to the writer as 0, its
  // value for "nothing expected".
  r.tc.start = -1;
  r.tc.userBits = 0xFFFFFFFFu;
  r.tc.start2 = 0;
  r.tc.type = s.type;
  r.layout.flags = s.flags & ~kRecording;
  r.layout.fieldCount = s.fields;
  *out = r;
  return true;
}

// Infers the descriptor, writes it beside the picture and adds a redirector for a stereo pair. It
// returns -1 both for a name that tells too little and for a failed write, but in the second case
// *out still receives the inferred records.
int AutoCreateHdrDescriptor(const char* path, Inferred* out)
{
  Inferred r;
  if (!InferHdrDescriptor(path, &r)) return -1;
  ErrFmtOut(0, 0, 0, "STATUS(kvx_HdrYuv): %s\n", "HDR file not found, autogenerating based on file name and path");
  // The picture by its own name: beside the descriptor.
  char video[kPathMax];
  snprintf(video, sizeof video, "%s", path);
  r.layout.videoPath = video;
  const int32_t start = r.tc.start;
  // The writer changes the start and the types of the timecode it gets, so it works on a copy and
  // r.tc keeps the inferred values. r.vid is passed directly, so a rate the writer replaces shows
  // up in *out.
  Timecode tc = r.tc;
  if (WriteHdrDescriptor(r.descriptor.c_str(), &r.sys, &r.vid, &r.aud, &tc, r.layout, start == -1 ? 0 : start) != 0) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_HdrYuv): %s\n", "Error writing khdr file");
    // The path points into the local buffer, so it must be cleared before r is copied out.
    r.layout.videoPath = nullptr;
    if (out) *out = r;
    return -1;
  }
  // Cleared for the same reason as on failure: the buffer ends with this function.
  r.layout.videoPath = nullptr;
  // The outcome of this write does not change the return value.
  if (r.stereoPair) WriteStereoRedirector(path, "");
  if (out) *out = r;
  return 0;
}

// Takes two characters off the name without checking them, so the caller must pass the path of one
// eye. "shot_l.yuv" writes "shot.kv3d" naming "shot_l.yuv" and "shot_r.yuv"; whether either exists
// is not tested here.
bool WriteStereoRedirector(const char* eyePath, const std::string& audio)
{
  // Both eyes beside the redirector, named as the eye given is, each with
  // its own extension.
  char drive[kPathMax], folder[kPathMax], name[kPathMax], ext[kPathMax];
  if (kvOSSplitPath(eyePath, drive, folder, name, ext) != 0) return false;
  std::string base = name;
  if (base.size() > 2) base.resize(base.size() - 2);
  char redirector[kPathMax];
  if (kvOSMakePath(redirector, drive, folder, base.c_str(), ".kv3d") != 0) return false;
  return stereoredirector::write(redirector, {base + "_l" + ext, 0}, {base + "_r" + ext, 0}, audio, false,
                                 "kvx_HdrYuv");
}

} // namespace hdr
