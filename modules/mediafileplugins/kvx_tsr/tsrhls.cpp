// HLS client: playlists, variant choice, segment sizes and reads, AES-128
// and the HTTP requests.
#include "tsrhls.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "kvcfg.h"
#include "kvutil.h"
#include "tsrtams.h"
#include "tsrurl.h"

namespace tsr {

namespace {

// Byte limits that callers pass to HLSHttpGet as its cap: 4 MiB for a playlist, 1 MiB for a
// segment list and 256 MiB for a segment. A body that would pass its cap ends the transfer, so
// memory use stays bounded whatever the server sends.
constexpr size_t kPlaylistCap = 4u << 20;
constexpr size_t kSegmentListCap = 1u << 20;
constexpr size_t kSegmentCap = 256u << 20;
// AddSegment fails once this many segments are held. Entries stay in the list for the whole
// session, so a long live stream counts towards it too.
constexpr size_t kMaxSegments = 200000;

// Time-outs per phase in ms: connecting, the whole request, and a receive
// that stalls. LUMRIX_HLS_TIMEOUT_MS bounds all three (tests set it short).
struct Timeouts {
  long connect = 10000, total = 120000, stall = 20000;
};

// The variable can lower a limit but not raise one: 500 turns 10000/120000/20000 into 500/500/500,
// while 60000 changes the total alone. Text that is no number reads as 0 and leaves the defaults.
Timeouts GetTimeouts()
{
  Timeouts t;
  if (const char* e = getenv("LUMRIX_HLS_TIMEOUT_MS")) {
    const long v = strtol(e, nullptr, 10);
    if (v > 0) {
      t.connect = std::min(t.connect, v);
      t.total = std::min(t.total, v);
      t.stall = std::min(t.stall, v);
    }
  }
  return t;
}

// State shared by the two curl callbacks of one request. The vector belongs to the caller of
// HLSHttpGet and has to outlive the transfer.
struct Body {
  std::vector<uint8_t>* out;
  size_t cap;
  // Tells a transfer stopped by the cap from a real network failure; curl reports both as an
  // error.
  bool over = false;
  uint64_t total = 0;  // from Content-Range
};

// curl calls this for each piece of the body. Returning fewer bytes than were offered makes curl
// abort the transfer, which is how the cap takes effect before the oversized piece is stored.
size_t OnBody(char* p, size_t size, size_t n, void* user)
{
  auto* b = static_cast<Body*>(user);
  const size_t bytes = size * n;
  if (b->out->size() + bytes > b->cap) {
    b->over = true;
    return 0;
  }
  b->out->insert(b->out->end(), p, p + bytes);
  return bytes;
}

// curl passes one header line per call, without a terminating zero, hence the copy into a string.
// From "Content-Range: bytes 0-0/5264" the number after the slash, 5264, becomes the total. The
// full byte count has to be returned or curl aborts.
size_t OnHeader(char* p, size_t size, size_t n, void* user)
{
  auto* b = static_cast<Body*>(user);
  const size_t bytes = size * n;
  std::string line(p, bytes);
  if (StartsWithNoCase(line, "content-range:")) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) b->total = strtoull(line.c_str() + slash + 1, nullptr, 10);
  }
  return bytes;
}

std::once_flag g_curlInit;

bool WebScheme(const std::string& url)
{
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

// A transport stream packet is 188 bytes long and starts with the sync byte 0x47. The length must
// be a whole number of packets, and empty data counts as no match. HLSDecrypt uses this to tell
// good plain data from the result of a wrong key.
bool IsTransportPackets(const uint8_t* d, uint64_t n)
{
  if (n < 188 || n % 188) return false;
  for (uint64_t i = 0; i < n; i += 188)
    if (d[i] != 0x47) return false;
  return true;
}

// Reads a number of up to 32 hex digits into 16 bytes, big-endian. Shorter text is padded with
// zeros on the left, so "0x1F" sets out[15] to 0x1F and the rest to 0. On failure some of out may
// already be written.
bool HexBytes(const std::string& text, uint8_t out[16])
{
  std::string h = text;
  if (StartsWithNoCase(h, "0x")) h = h.substr(2);
  if (h.empty() || h.size() > 32) return false;
  h = std::string(32 - h.size(), '0') + h;
  for (int i = 0; i < 16; ++i) {
    char b[3] = {h[size_t(2 * i)], h[size_t(2 * i + 1)], 0};
    char* end = nullptr;
    out[i] = uint8_t(strtoul(b, &end, 16));
    if (*end) return false;
  }
  return true;
}

// The value of attribute `name` in an attribute list (quotes removed).
std::string Attribute(const std::string& list, const char* name)
{
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  bool quoted = false;
  // A name counts at the start of the list or right after a comma outside quotes, so text within a
  // quoted URI cannot match. The "=" in the key keeps KEYFORMAT from matching KEYFORMATVERSIONS.
  // The first match wins, and a missing name gives the same empty string as an empty value.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '"') quoted = !quoted;
    if (quoted) continue;
    if ((i == 0 || list[i - 1] == ',') && list.compare(i, key.size(), key) == 0) {
      at = i + key.size();
      if (at < list.size() && list[at] == '"') {
        const size_t end = list.find('"', at + 1);
        return list.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      }
      const size_t end = list.find(',', at);
      return list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
  }
  return std::string();
}

}  // namespace

// Cuts the URL at its query or fragment before it goes into a message, because signed URLs often
// carry their access token there.
std::string HLSLogUrl(const std::string& url)
{
  const size_t q = url.find_first_of("?#");
  return q == std::string::npos ? url : url.substr(0, q);
}

// Picks the variant with the highest bandwidth, taking the average where one is given and the peak
// otherwise. A variant with peak 8000000 and average 5000000 therefore loses to one with peak
// 6000000 and no average. Ties go to the larger picture, then the higher frame rate, then the
// earlier entry. An empty list gives -1.
int32_t HLSChooseVariant(const std::vector<HLSVariant>& variants)
{
  int32_t best = -1;
  auto effective = [](const HLSVariant& v) { return v.averageBandwidth ? v.averageBandwidth : v.bandwidth; };
  for (size_t i = 0; i < variants.size(); ++i) {
    const HLSVariant& v = variants[i];
    if (best < 0) {
      best = int32_t(i);
      continue;
    }
    const HLSVariant& b = variants[size_t(best)];
    const uint64_t ve = effective(v), be = effective(b);
    if (ve > be || (ve == be && (v.resolution > b.resolution ||
                                 (v.resolution == b.resolution && v.frameRate > b.frameRate))))
      best = int32_t(i);
  }
  return best;
}

// An attribute that is missing leaves its field at the default of HLSVariant. The uri is not set
// here: it stands on a later line of the playlist, and the caller fills it in.
HLSVariant HLSVariantOf(const std::string& attributes)
{
  HLSVariant v;
  const std::map<std::string, std::string> a = HLSParseAttributes(attributes);
  auto at = a.find("BANDWIDTH");
  if (at != a.end()) v.bandwidth = strtoull(at->second.c_str(), nullptr, 10);
  at = a.find("AVERAGE-BANDWIDTH");
  if (at != a.end()) v.averageBandwidth = strtoull(at->second.c_str(), nullptr, 10);
  at = a.find("RESOLUTION");
  if (at != a.end()) HLSParseResolution(at->second, &v.resolution);
  at = a.find("FRAME-RATE");
  if (at != a.end()) v.frameRate = atof(at->second.c_str());
  return v;
}

namespace {

// The lines of a playlist's text, trimmed, without the empty ones.
std::vector<std::string> PlaylistLines(const std::string& text)
{
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = TrimSpace(text.substr(at, end - at));
    at = end + 1;
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// A local playlist's lines (at most 64 MiB of them); false when it cannot
// be read or is no playlist (left to the playlist reader to refuse).
bool LocalPlaylistLines(const std::string& path, std::vector<std::string>* lines)
{
  // Reading stops once the text has passed 64 MiB, so a huge media file opened by mistake is not
  // loaded whole. The first line then decides whether this is a playlist.
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= (64u << 20)) text.append(buf, n);
  fclose(f);
  for (std::string& line : PlaylistLines(text)) lines->push_back(std::move(line));
  return !lines->empty() && StartsWith(lines->front(), "#EXTM3U");
}

const char kFmp4Refused[] = "fMP4/CMAF HLS playlists use EXT-X-MAP and are not supported by this MPEG-TS reader yet";

}  // namespace

// Returns true with the path unchanged when the file is no playlist or is already a media
// playlist. For a master playlist it returns the resolved path of the chosen variant. False means
// refused, with the reason in error.
bool HLSLocalMediaPlaylist(const std::string& path, std::string* media, std::string* error)
{
  *media = path;
  std::vector<std::string> lines;
  if (!LocalPlaylistLines(path, &lines)) return true;
  std::vector<HLSVariant> variants;
  bool wantUri = false, master = false;
  for (const std::string& line : lines) {
    if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
      master = wantUri = true;
      // The entry is added at its tag and gets its URI from the next line that is no tag. When two
      // tags follow each other, the first keeps an empty URI and is removed below.
      variants.push_back(HLSVariantOf(line.substr(18)));
    } else if (StartsWith(line, "#EXT-X-MAP:") && !master) {
      *error = kFmp4Refused;
      return false;
    } else if (line[0] != '#' && wantUri) {
      wantUri = false;
      variants.back().uri = line;
    }
  }
  if (!master) return true;
  // A variant without a URI has none to play.
  variants.erase(std::remove_if(variants.begin(), variants.end(), [](const HLSVariant& v) { return v.uri.empty(); }),
                 variants.end());
  const int32_t best = HLSChooseVariant(variants);
  if (best < 0) {
    *error = "master playlist has no EXT-X-STREAM-INF variants";
    return false;
  }
  const std::string& uri = variants[size_t(best)].uri;
  // Relative variant names are resolved against the playlist's folder: "." for a bare file name,
  // and "/" for a file directly in the root.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char root[PATH_MAX], chosen[PATH_MAX];
  const std::string named = uri[0] == '/' ? uri : folder + "/" + uri;
  // realpath resolves "..", symbolic links and repeated slashes, so the comparison is between real
  // locations; it also fails for a file that does not exist. The character after the prefix must
  // be a slash, or a root of /media/a would admit /media/ab/x.m3u8. The root "/" ends in its own
  // slash and skips that test.
  if (uri.find("://") != std::string::npos || !realpath(folder.c_str(), root) || !realpath(named.c_str(), chosen) ||
      strncmp(chosen, root, strlen(root)) != 0 || (strcmp(root, "/") != 0 && chosen[strlen(root)] != '/')) {
    *error = "variant " + HLSLogUrl(uri) + " is no file in the playlist's folder";
    return false;
  }
  // A second level of master playlist is refused rather than followed, which also rules out
  // playlists that name each other in a loop. A variant that cannot be read as a playlist passes
  // here and is left to the reader that opens it.
  std::vector<std::string> inner;
  if (LocalPlaylistLines(chosen, &inner))
    for (const std::string& line : inner) {
      if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
        *error = "variant " + HLSLogUrl(uri) + " is a master playlist too";
        return false;
      }
      if (StartsWith(line, "#EXT-X-MAP:")) {
        *error = kFmp4Refused;
        return false;
      }
    }
  *media = chosen;
  return true;
}

// Splits NAME=value pairs into a map. A quoted value may contain commas, as in
// CODECS="a,b",BANDWIDTH=5, which gives two entries. An unclosed quote takes the rest of the text.
// When a name is repeated the last value stays, whereas Attribute returns the first.
std::map<std::string, std::string> HLSParseAttributes(const std::string& text)
{
  std::map<std::string, std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ',' || text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size()) break;
    const size_t stop = text.find_first_of("=,", p);
    // A trailing name without a value, or one followed by a comma, ends it.
    if (stop == std::string::npos || text[stop] == ',') break;
    const std::string name = TrimSpace(text.substr(p, stop - p));
    size_t v = stop + 1;
    std::string value;
    if (v < text.size() && text[v] == '"') {
      const size_t close = text.find('"', v + 1);
      value = text.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
      p = close == std::string::npos ? text.size() : close + 1;
    } else {
      const size_t comma = text.find(',', v);
      value = TrimSpace(text.substr(v, comma == std::string::npos ? std::string::npos : comma - v));
      p = comma == std::string::npos ? text.size() : comma;
    }
    out[name] = value;
    if (p < text.size() && text[p] == ',') ++p;
  }
  return out;
}

// Gives the picture's area, so that HLSChooseVariant can compare sizes as one number: "1920x1080"
// becomes 2073600. Without an x the output is left untouched; a zero or unreadable side stores 0
// and returns false.
bool HLSParseResolution(const std::string& text, uint64_t* pixels)
{
  size_t x = text.find('x');
  if (x == std::string::npos) x = text.find('X');
  if (x == std::string::npos) return false;
  const uint64_t w = strtoull(text.substr(0, x).c_str(), nullptr, 10);
  const uint64_t h = strtoull(text.substr(x + 1).c_str(), nullptr, 10);
  *pixels = w * h;
  return *pixels != 0;
}

// Fetches a resource or a part of it. A length of 0 means up to the end, and from and length both
// 0 sends no Range header. The outputs are reset first, but after a failure body may hold partial
// data or the server's error page, so callers must go by the return value. statusOut stays 0 when
// no response came.
bool HLSHttpGet(const std::string& url, uint64_t from, uint64_t length, size_t cap, std::vector<uint8_t>* body,
                uint64_t* totalSize, std::string* error, long* statusOut)
{
  if (statusOut) *statusOut = 0;
  body->clear();
  if (totalSize) *totalSize = 0;
  if (!WebScheme(url)) {
    *error = "not an http or https URL: " + HLSLogUrl(url);
    return false;
  }
  // curl's global set-up must run once before any handle is used, and clients may arrive here from
  // several threads.
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) {
    *error = "unable to start an HTTP request";
    return false;
  }
  const Timeouts t = GetTimeouts();
  Body b{body, cap};
  char range[64] = {};
  // HTTP ranges include their last byte: from 100 with length 50 asks for "100-149".
  if (length) snprintf(range, sizeof range, "%llu-%llu", (unsigned long long)from, (unsigned long long)(from + length - 1));
  else if (from) snprintf(range, sizeof range, "%llu-", (unsigned long long)from);
  const bool secure = StartsWithNoCase(url, "https://");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request never continues over plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Without this, curl may use signals for name look-up time-outs, which does not work well in a
  // program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t.connect);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, t.total);
  // Less than 1 byte per second for the stall time aborts the request. The option takes whole
  // seconds, so a stall below 1000 ms becomes 1; a 0 would switch the check off.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, t.stall / 1000));
  // The system's proxy is used, but never for the machine itself.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A private authority (a store inside the facility) is trusted only when
  // its certificate file is set; verification itself stays on.
  char authority[1024] = {};
  uint32_t authorityLen = sizeof authority;
  if (secure && kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\TSR", "TrustedCertificateFile", authority,
                                 &authorityLen, 0) == 0 &&
      authority[0])
    curl_easy_setopt(c, CURLOPT_CAINFO, authority);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &b);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &b);
  if (range[0]) curl_easy_setopt(c, CURLOPT_RANGE, range);
  const CURLcode r = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (statusOut) *statusOut = status;
  // Tested before the curl result: the cap makes OnBody stop the transfer, which curl reports as a
  // plain write error. The other order would hide the real reason.
  if (b.over) {
    *error = "response of " + HLSLogUrl(url) + " is larger than " + std::to_string(cap) + " bytes";
    return false;
  }
  if (r != CURLE_OK) {
    *error = "request for " + HLSLogUrl(url) + " failed: " + curl_easy_strerror(r);
    return false;
  }
  if (status < 200 || status > 299) {
    *error = "HTTP " + std::to_string(status) + " for " + HLSLogUrl(url);
    return false;
  }
  // A server may ignore Range and answer 200 with everything. For from 100 and length 50 of 1000
  // bytes, bytes 150 to 999 go first and then 0 to 99, leaving the 50 asked for. The tail has to
  // go first, since removing the front shifts the positions. A start at or past the end gives an
  // empty body and still succeeds.
  if (range[0] && status == 200) {
    // The server sent the whole resource: the range is cut out of it.
    const uint64_t all = body->size();
    if (totalSize) *totalSize = all;
    if (from >= all) {
      body->clear();
    } else {
      const uint64_t end = length ? std::min<uint64_t>(all, from + length) : all;
      body->erase(body->begin() + long(end), body->end());
      body->erase(body->begin(), body->begin() + long(from));
    }
  } else if (totalSize) {
    *totalSize = b.total ? b.total : body->size();
  }
  return true;
}

// Decrypts in place and reports the plain length in size. The vector is not shortened here;
// FetchSegment does that. Empty data or a length that is no multiple of 16 fails, since CBC works
// on whole blocks.
bool HLSDecrypt(std::vector<uint8_t>* data, const uint8_t key[16], const uint8_t iv[16], uint64_t* size)
{
  const size_t n = data->size();
  if (n == 0 || n % 16) return false;
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  if (!x) return false;
  int out = 0, fin = 0;
  // OpenSSL's own padding check is turned off because some streams come without padding, and with
  // it on those would fail in the final step. The padding is examined by hand below.
  bool ok = EVP_DecryptInit_ex(x, EVP_aes_128_cbc(), nullptr, key, iv) == 1 && EVP_CIPHER_CTX_set_padding(x, 0) == 1 &&
            EVP_DecryptUpdate(x, data->data(), &out, data->data(), int(n)) == 1 &&
            EVP_DecryptFinal_ex(x, data->data() + out, &fin) == 1;
  EVP_CIPHER_CTX_free(x);
  if (!ok) return false;
  const uint8_t* d = data->data();
  const uint8_t p = d[n - 1];
  bool padded = p >= 1 && p <= 16;
  // PKCS#7 padding of p bytes repeats the value p, so each of the last p bytes has to equal it.
  for (size_t i = 0; padded && i < p; ++i) padded = d[n - 1 - i] == p;
  // The last bytes of unpadded packets can look like padding by chance. With 752 bytes (4 packets)
  // ending in 0x01, the 751 bytes left are no whole packets but the 752 are, so this test fails
  // and the full size is returned below. With 768 bytes ending in sixteen 0x10, the 752 left are
  // packets and the padding is removed.
  if (padded && (IsTransportPackets(d, n - p) || !IsTransportPackets(d, n))) {
    *size = n - p;
    return true;
  }
  // Without padding only when what comes out is transport packets.
  if (IsTransportPackets(d, n)) {
    *size = n;
    return true;
  }
  return false;
}

// Keeps the message as the last error and writes it to the log, cut at 1023 characters. Text from
// outside, such as a URL, must be passed as an argument and not as the format, because a percent
// sign in it would be read as a conversion.
void CHLSClient::ReportError(const char* fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  m_lastError = buf;
  ErrOut("\nHLS: %s", buf);
}

// Returns to the state before any open, and the three open methods call it first. m_probing and
// m_lastError are left as they are, so a setting or a message outlives the call.
void CHLSClient::Close()
{
  m_url.clear();
  m_mediaUrl.clear();
  m_segments.clear();
  m_segmentKeys.clear();
  m_keyCache.clear();
  m_rangeEnds.clear();
  m_position = m_totalBytes = 0;
  m_totalDuration = 0;
  m_targetDuration = 6.0;
  m_nextSequence = 0;
  m_live = true;
  m_endList = false;
  m_lastParseMs = 0;
}

// Checks the start of the text before it is parsed, so an HTML log-in or error page sent with
// status 200 is reported as no playlist instead of being read as a list of segment names.
bool CHLSClient::FetchPlaylist(const std::string& url, std::string* text)
{
  std::vector<uint8_t> body;
  std::string error;
  if (!HLSHttpGet(url, 0, 0, kPlaylistCap, &body, nullptr, &error)) {
    ReportError("playlist: %s", error.c_str());
    return false;
  }
  text->assign(body.begin(), body.end());
  if (text->compare(0, 7, "#EXTM3U") != 0 && text->compare(0, 10, "\xEF\xBB\xBF#EXTM3U") != 0) {
    ReportError("%s is not a playlist (no #EXTM3U)", HLSLogUrl(url).c_str());
    return false;
  }
  return true;
}

// On failure the URL and any segments already added remain until the next open or Close, so
// callers must not read after a false.
bool CHLSClient::Open(const char* url)
{
  Close();
  if (!IsOnlineHLSURL(url)) {
    ReportError("not an online HLS URL: %s", url ? HLSLogUrl(url).c_str() : "");
    return false;
  }
  m_url = url;
  std::string text;
  if (!FetchPlaylist(m_url, &text)) return false;
  std::string variant;
  // ParsePlaylist fills variant for a master playlist and leaves it empty for a media playlist,
  // whose segments it has then already added.
  if (!ParsePlaylist(text, m_url, &variant)) return false;
  if (!variant.empty()) {
    // A master playlist: its chosen variant is the media playlist.
    if (!WebScheme(variant)) {
      ReportError("variant %s is not http or https", HLSLogUrl(variant).c_str());
      return false;
    }
    if (!FetchPlaylist(variant, &text)) return false;
    std::string again;
    if (!ParsePlaylist(text, variant, &again)) return false;
    if (!again.empty()) {
      ReportError("variant %s is a master playlist too", HLSLogUrl(variant).c_str());
      return false;
    }
    // The media playlist's address is what Reload fetches later; the master playlist is read once
    // per open.
    m_mediaUrl = variant;
  } else {
    m_mediaUrl = m_url;
  }
  if (m_segments.empty()) {
    ReportError("no segments in %s", HLSLogUrl(m_mediaUrl).c_str());
    return false;
  }
  m_position = 0;
  return true;
}

// Builds the timeline from a list of stored media objects instead of a playlist. Entries that are
// refused are reported and the rest still go in, but an unreadable list fails the whole open.
bool CHLSClient::OpenSegmentList(const char* url)
{
  Close();
  if (!url || !WebScheme(url)) {
    ReportError("not an http or https segment list: %s", url ? HLSLogUrl(url).c_str() : "");
    return false;
  }
  m_url = m_mediaUrl = url;
  std::vector<uint8_t> body;
  std::string error;
  if (!HLSHttpGet(m_url, 0, 0, kSegmentListCap, &body, nullptr, &error)) {
    ReportError("%s", error.c_str());
    return false;
  }
  std::vector<TamsObject> objects;
  std::vector<std::string> refused;
  const bool parsed = TamsParseSegments(std::string(body.begin(), body.end()), &objects, &refused, &error);
  for (const std::string& r : refused)
    ReportError("media object %s of %s is not http or https: left out", HLSLogUrl(r).c_str(), HLSLogUrl(m_url).c_str());
  if (!parsed) {
    ReportError("%s: %s", HLSLogUrl(m_url).c_str(), error.c_str());
    return false;
  }
  // A stored flow's list is complete: it is not read again.
  m_live = false;
  m_endList = true;
  uint64_t sequence = 0;
  for (const TamsObject& o : objects) {
    HLSSegment seg;
    seg.uri = o.url;
    seg.duration = o.seconds;
    // The number is part of the identity AddSegment checks, so an object listed twice yields two
    // segments instead of being dropped as a repeat.
    seg.sequence = sequence++;
    seg.hasSequence = true;
    if (!AddSegment(std::move(seg))) return false;
  }
  m_position = 0;
  return true;
}

// Treats a single media object as a stream of one segment. With m_live false, Read ends after it
// and does not try to load a playlist.
bool CHLSClient::OpenObject(const char* url)
{
  Close();
  if (!url || !WebScheme(url)) {
    ReportError("not an http or https media object: %s", url ? HLSLogUrl(url).c_str() : "");
    return false;
  }
  m_url = m_mediaUrl = url;
  m_live = false;
  m_endList = true;
  HLSSegment seg;
  seg.uri = url;
  seg.hasSequence = true;
  if (!AddSegment(std::move(seg))) return false;
  m_position = 0;
  return true;
}

// Reads a playlist line by line: tags set up state, and the next URI line uses it. Segments are
// added as they are met, so an error halfway leaves the earlier ones in the list. For a master
// playlist it just returns the chosen variant's URL.
bool CHLSClient::ParsePlaylist(const std::string& text, const std::string& base, std::string* variant)
{
  variant->clear();
  bool master = false, wantUri = false, map = false;
  std::vector<HLSVariant> variants;
  HLSVariant pending;
  HLSKeyInfo key;
  double duration = -1;
  bool haveRange = false, rangeHasOffset = false, disc = false, sawSequence = false;
  uint64_t rangeLength = 0, rangeOffset = 0;
  // Counts on from the previous parse unless EXT-X-MEDIA-SEQUENCE gives the number of the first
  // segment. Reload sets m_nextSequence to 0 beforehand.
  uint64_t sequence = m_nextSequence;
  bool ended = false;
  for (std::string& line : PlaylistLines(text)) {
    if (line[0] == '#') {
      if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
        master = true;
        wantUri = true;
        // A second entry before a URI replaces the first.
        pending = HLSVariantOf(line.substr(18));
      } else if (StartsWith(line, "#EXT-X-MAP:")) {
        // Noted here and refused at the first segment line, so the tag does no harm in a master
        // playlist.
        map = true;
      } else if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
        const double d = atof(line.c_str() + 22);
        if (d > 0) m_targetDuration = d;
      } else if (StartsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
        sequence = strtoull(line.c_str() + 22, nullptr, 10);
        sawSequence = true;
      } else if (StartsWith(line, "#EXT-X-KEY:")) {
        const std::string a = line.substr(11);
        // A key tag replaces the former key whole. Starting from a fresh object keeps an old IV
        // from being applied to a new key that gives none.
        key = HLSKeyInfo();
        key.method = Attribute(a, "METHOD");
        // An empty method is how the rest of the client recognises a segment that is not
        // encrypted.
        if (key.method == "NONE") key.method.clear();
        if (!key.method.empty() && key.method != "AES-128") {
          ReportError("encryption %s is not supported", key.method.c_str());
          return false;
        }
        const std::string uri = Attribute(a, "URI");
        if (!key.method.empty()) {
          key.keyUri = ResolveURL(base, uri);
          if (!WebScheme(key.keyUri)) {
            ReportError("key %s is not http or https", HLSLogUrl(key.keyUri).c_str());
            return false;
          }
        }
        key.keyFormat = Attribute(a, "KEYFORMAT");
        const std::string iv = Attribute(a, "IV");
        if (!iv.empty()) {
          if (!HexBytes(iv, key.iv)) {
            ReportError("IV %s of a key cannot be read", iv.c_str());
            return false;
          }
          key.hasIV = true;
        }
      } else if (StartsWith(line, "#EXTINF:")) {
        // atof stops at the comma, so "#EXTINF:5.005,title" gives 5.005.
        duration = atof(line.c_str() + 8);
      } else if (StartsWith(line, "#EXT-X-BYTERANGE:")) {
        const std::string r = line.substr(17);
        haveRange = true;
        rangeLength = strtoull(r.c_str(), nullptr, 10);
        const size_t atSign = r.find('@');
        rangeHasOffset = atSign != std::string::npos;
        rangeOffset = rangeHasOffset ? strtoull(r.c_str() + atSign + 1, nullptr, 10) : 0;
      } else if (StartsWith(line, "#EXT-X-DISCONTINUITY")) {
        disc = true;
      } else if (StartsWith(line, "#EXT-X-ENDLIST")) {
        ended = true;
      }
      continue;
    }
    const std::string uri = ResolveURL(base, line);
    if (wantUri) {
      wantUri = false;
      pending.uri = uri;
      variants.push_back(pending);
      continue;
    }
    // In a master playlist a URI that does not follow an EXT-X-STREAM-INF tag is ignored; it must
    // not become a segment.
    if (master) continue;
    if (map) {
      ReportError("fMP4/CMAF HLS playlists use EXT-X-MAP and are not supported by this MPEG-TS reader yet");
      return false;
    }
    if (!WebScheme(uri)) {
      ReportError("segment %s is not http or https", HLSLogUrl(uri).c_str());
      return false;
    }
    HLSSegment s;
    s.uri = uri;
    s.sequence = sequence++;
    s.hasSequence = sawSequence;
    // A missing or zero EXTINF is replaced by the target duration, so the segment still takes up
    // time for Length and FindNearest.
    s.duration = duration > 0 ? duration : m_targetDuration;
    s.hasByteRange = haveRange;
    s.rangeLength = rangeLength;
    // A range without an offset starts where the previous range of the same resource ended:
    // "1000@0" followed by "500" gives offset 1000 and stores 1500 as the next start. A resource
    // not met before starts at 0.
    s.rangeOffset = rangeHasOffset ? rangeOffset : (m_rangeEnds.count(uri) ? m_rangeEnds[uri] : 0);
    s.discontinuity = disc;
    s.key = key;
    if (haveRange) m_rangeEnds[uri] = s.rangeOffset + s.rangeLength;
    if (!AddSegment(std::move(s))) return false;
    // Duration, range flag and discontinuity belong to one segment and are cleared after it; the
    // key stays in force until the next key tag.
    duration = -1;
    haveRange = disc = false;
  }
  if (master) {
    const int32_t best = HLSChooseVariant(variants);
    if (best < 0) {
      ReportError("master playlist has no EXT-X-STREAM-INF variants");
      return false;
    }
    *variant = variants[size_t(best)].uri;
    return !variant->empty();
  }
  // Reached for a media playlist alone, so a master playlist does not disturb the sequence number
  // or the live state. A live stream stops being live once EXT-X-ENDLIST appears, after which Read
  // no longer reloads.
  m_nextSequence = sequence;
  m_endList = ended;
  m_live = !ended;
  m_lastParseMs = kvOSGetMs();
  // 0 stands for "not parsed yet" in Reload, so a clock that reads 0 is stored as 1.
  if (m_lastParseMs == 0) m_lastParseMs = 1;
  return true;
}

// Appends a segment to the byte and time lines. The offsets are running sums: sizes 1000 and 2000
// give offsets 0 and 1000 and a total of 3000. Code elsewhere in the class relies on this order,
// so segments are not inserted in between or removed.
bool CHLSClient::AddSegment(HLSSegment seg)
{
  const std::string id = seg.uri + "@" + std::to_string(seg.rangeOffset) + "+" + std::to_string(seg.rangeLength) +
                         "#" + std::to_string(seg.sequence);
  // A live playlist repeats most of its segments on every reload. Known ones count as success and
  // are dropped here, before the probe, which saves their HTTP requests.
  if (m_segmentKeys.count(id)) return true;
  if (m_segments.size() >= kMaxSegments) {
    ReportError("more than %zu segments", kMaxSegments);
    return false;
  }
  // Must come before the sums below, because the probe finds the size they add.
  if (m_probing && !ProbeSegment(&seg)) return false;
  seg.offset = m_totalBytes;
  seg.startTime = m_totalDuration;
  m_totalBytes += seg.size;
  m_totalDuration += seg.duration;
  m_segmentKeys.insert(id);
  m_segments.push_back(std::move(seg));
  // The probe may have had to load the whole segment, so opening a long playlist would otherwise
  // keep every such segment in memory.
  EvictSegments(2);
  return true;
}

// Without an IV of its own, a segment uses its sequence number as a 16-byte big-endian value: 258
// gives iv[14] = 1 and iv[15] = 2, with zeros before them. A wrong sequence number therefore
// spoils the first block.
void CHLSClient::IvFor(const HLSSegment& seg, uint8_t iv[16]) const
{
  if (seg.key.hasIV) {
    memcpy(iv, seg.key.iv, 16);
    return;
  }
  memset(iv, 0, 16);
  for (int i = 0; i < 8; ++i) iv[15 - i] = uint8_t(seg.sequence >> (8 * i));
}

// Keys are cached by URI until Close, so segments that share one cost a single request. A failed
// or short answer is not cached and is asked for again next time.
bool CHLSClient::KeyFor(const HLSKeyInfo& key, uint8_t out[16])
{
  auto it = m_keyCache.find(key.keyUri);
  if (it == m_keyCache.end()) {
    std::vector<uint8_t> body;
    std::string error;
    long status = 0;
    if (!HLSHttpGet(key.keyUri, 0, 0, 4096, &body, nullptr, &error, &status)) {
      ReportError("unable to fetch HLS AES key (%lu): %s", (unsigned long)status, HLSLogUrl(key.keyUri).c_str());
      ErrOut("\nHLS: key request: %s", error.c_str());
      return false;
    }
    if (body.size() < 16) {
      ReportError("HLS AES key is too small: %s", HLSLogUrl(key.keyUri).c_str());
      return false;
    }
    // An answer longer than 16 bytes, up to the cap of 4096, is cut to the AES-128 key length.
    body.resize(16);
    it = m_keyCache.emplace(key.keyUri, body).first;
  }
  memcpy(out, it->second.data(), 16);
  return true;
}

// Finds the plain size of a segment without downloading it where possible, since offsets have to
// be known before reading or seeking. Unencrypted data costs one small request, or none with a
// byte range; encrypted data needs its last blocks as well.
bool CHLSClient::ProbeSegment(HLSSegment* seg)
{
  std::string error;
  std::vector<uint8_t> body;
  uint64_t length = seg->rangeLength;
  if (!seg->hasByteRange) {
    // The resource's size, from a one-byte range.
    uint64_t total = 0;
    // The cap is that of a whole segment although one byte is asked for, because a server that
    // ignores Range sends everything.
    if (!HLSHttpGet(seg->uri, 0, 1, kSegmentCap, &body, &total, &error)) {
      ReportError("segment: %s", error.c_str());
      return false;
    }
    length = total;
  }
  if (seg->key.method.empty()) {
    seg->size = length;
    seg->sizeKnown = true;
    return true;
  }
  // AES-128: the plain size from the last block alone.
  if (length < 16 || length % 16) {
    ReportError("encrypted segment %s is %llu bytes, not whole blocks", HLSLogUrl(seg->uri).c_str(),
                (unsigned long long)length);
    return false;
  }
  uint8_t key[16], iv[16];
  if (!KeyFor(seg->key, key)) return false;
  IvFor(*seg, iv);
  const uint64_t base = seg->hasByteRange ? seg->rangeOffset : 0;
  // CBC needs just the encrypted block before the one being decrypted. For 768 bytes this asks for
  // bytes 736 to 767: the first 16 serve as IV and the last 16 are the block to decrypt. A segment
  // of a single block has none before it and uses its own IV.
  const uint64_t from = length >= 32 ? length - 32 : 0;
  if (!HLSHttpGet(seg->uri, base + from, length - from, 64, &body, nullptr, &error) || body.size() != length - from) {
    ReportError("segment: %s", error.empty() ? "short read of its last blocks" : error.c_str());
    return false;
  }
  if (length >= 32) memcpy(iv, body.data(), 16);
  std::vector<uint8_t> last(body.end() - 16, body.end());
  uint64_t plain = 0;
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  int out = 0, fin = 0;
  const bool ok = x && EVP_DecryptInit_ex(x, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(x, 0) == 1 && EVP_DecryptUpdate(x, last.data(), &out, last.data(), 16) == 1 &&
                  EVP_DecryptFinal_ex(x, last.data() + out, &fin) == 1;
  if (x) EVP_CIPHER_CTX_free(x);
  const uint8_t p = last[15];
  bool padded = ok && p >= 1 && p <= 16;
  for (int i = 0; padded && i < p; ++i) padded = last[size_t(15 - i)] == p;
  if (padded) {
    // With 768 bytes and a last block of sixteen 0x10 the plain size is 752, four packets.
    plain = length - p;
  } else {
    // No padding there: the whole segment tells (transport packets or a
    // wrong key).
    if (!FetchSegment(seg)) return false;
    // FetchSegment has removed any padding and set the size. The size was not yet marked known, so
    // there was nothing for it to compare with, and the data stays loaded for a following read.
    plain = seg->size;
  }
  seg->size = plain;
  seg->sizeKnown = true;
  return true;
}

// Downloads a segment, decrypts it if needed and keeps the plain bytes. loaded is set as the last
// step, so after a failure the segment still counts as absent and a later read tries again.
bool CHLSClient::FetchSegment(HLSSegment* seg)
{
  std::string error;
  const uint64_t from = seg->hasByteRange ? seg->rangeOffset : 0;
  const uint64_t length = seg->hasByteRange ? seg->rangeLength : 0;
  if (!HLSHttpGet(seg->uri, from, length, kSegmentCap, &seg->data, nullptr, &error)) {
    ReportError("segment: %s", error.c_str());
    seg->data.clear();
    return false;
  }
  uint64_t size = seg->data.size();
  if (!seg->key.method.empty()) {
    uint8_t key[16], iv[16];
    if (!KeyFor(seg->key, key)) return false;
    IvFor(*seg, iv);
    if (!HLSDecrypt(&seg->data, key, iv, &size)) {
      ReportError("segment %s does not decrypt with its key (wrong key?)", HLSLogUrl(seg->uri).c_str());
      seg->data.clear();
      return false;
    }
    // Drops the padding, so that data holds exactly the bytes that size counts.
    seg->data.resize(size_t(size));
  }
  // The offsets of the later segments were built on the probed size. A resource that has since
  // changed its length would shift them all, so it is refused instead.
  if (seg->sizeKnown && size != seg->size) {
    ReportError("segment %s is %llu bytes, %llu were listed", HLSLogUrl(seg->uri).c_str(), (unsigned long long)size,
                (unsigned long long)seg->size);
    seg->data.clear();
    return false;
  }
  seg->size = size;
  seg->sizeKnown = true;
  seg->loaded = true;
  return true;
}

// Binary search for the segment that holds a byte position, or -1 at or past the end. With offsets
// 0, 1000, 3000 and a total of 4000, position 2500 gives segment 1. Among equal offsets the last
// wins, so an empty segment is passed over in favour of the one with data.
int64_t CHLSClient::FindSegment(uint64_t offset) const
{
  if (m_segments.empty() || offset >= m_totalBytes) return -1;
  size_t lo = 0, hi = m_segments.size();
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (m_segments[mid].offset <= offset) lo = mid;
    else hi = mid;
  }
  return int64_t(lo);
}

// Goes from the newest segment back and frees the data of loaded ones beyond the first keep. The
// segment at the read position is kept as well and does not count. The entries themselves stay, so
// offsets remain valid and Read fetches the data again after a seek back.
void CHLSClient::EvictSegments(size_t keep)
{
  size_t loaded = 0;
  for (size_t i = m_segments.size(); i-- > 0;) {
    HLSSegment& s = m_segments[i];
    if (!s.loaded) continue;
    const bool current = m_position >= s.offset && m_position < s.offset + s.size;
    if (current || ++loaded <= keep) continue;
    s.data.clear();
    // clear alone keeps the vector's capacity, so the memory would not be given back.
    s.data.shrink_to_fit();
    s.loaded = false;
  }
}

// True means new segments were added; false covers no news, too early and failure alike, and Read
// treats them all as the end for now.
bool CHLSClient::Reload()
{
  if (!m_live || m_mediaUrl.empty()) return false;
  const uint32_t now = kvOSGetMs();
  // Waits half a target duration between requests, 3000 ms for the default of 6 seconds. The
  // unsigned subtraction stays right when the millisecond clock wraps.
  if (m_lastParseMs && now - m_lastParseMs < uint32_t(m_targetDuration * 500)) return false;
  std::string text, variant;
  const size_t before = m_segments.size();
  // Stamped before the request, so a failing server is not asked again at once either.
  m_lastParseMs = now ? now : 1;
  if (!FetchPlaylist(m_mediaUrl, &text)) return false;
  // The sequence numbering restarts from the playlist's own.
  const uint64_t keep = m_nextSequence;
  m_nextSequence = 0;
  if (!ParsePlaylist(text, m_mediaUrl, &variant)) {
    m_nextSequence = keep;
    return false;
  }
  return m_segments.size() != before;
}

// Copies from the current position, across segment borders if need be. True with fewer bytes than
// asked, or none, means the end, which for a live stream may be temporary. On false, got still
// counts the bytes copied before the failure and the position is past them.
bool CHLSClient::Read(uint8_t* buffer, uint32_t count, uint32_t* got)
{
  *got = 0;
  while (count > 0) {
    const int64_t i = FindSegment(m_position);
    if (i < 0) {
      if (m_live && Reload()) continue;
      return true;  // the end, for now
    }
    // The reference is taken after any Reload, which can grow the vector and move its elements.
    HLSSegment& s = m_segments[size_t(i)];
    if (!s.loaded && !FetchSegment(&s)) return false;
    const uint64_t into = m_position - s.offset;
    const uint32_t n = uint32_t(std::min<uint64_t>(count, s.size - into));
    memcpy(buffer + *got, s.data.data() + into, n);
    *got += n;
    count -= n;
    m_position += n;
    // Must follow the copy and the new position: once the position has left a segment, its data
    // may be freed here.
    EvictSegments(1);
  }
  return true;
}

// The length in frames for a rate/scale pair, rounded down: 10 seconds at 30000/1001 gives 299.
// For a live stream it grows with each reload.
int64_t CHLSClient::Length(uint32_t rate, uint32_t scale) const
{
  if (!scale) return 0;
  return int64_t(m_totalDuration * double(rate) / double(scale));
}

// Returns the byte offset of the last segment that starts at or before the time, and in into how
// far the time lies beyond that start. With starts 0, 6 and 12, second 13 gives the third segment
// and 1. A time past the end gives the last segment with a larger remainder, and a negative time
// gives the first with a negative one.
uint64_t CHLSClient::FindNearest(double seconds, double* into) const
{
  if (into) *into = 0;
  if (m_segments.empty()) return 0;
  size_t k = 0;
  for (size_t i = 0; i < m_segments.size(); ++i) {
    if (m_segments[i].startTime <= seconds) k = i;
    else break;
  }
  if (into) *into = seconds - m_segments[k].startTime;
  return m_segments[k].offset;
}

}  // namespace tsr
