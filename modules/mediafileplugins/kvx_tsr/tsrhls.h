// CHLSClient: a remote HTTP Live Streaming presentation read as one
// transport-stream byte stream: the MPEG-TS segments of the chosen media
// playlist (the highest-bandwidth variant of a master) laid end to end,
// byte ranges and AES-128 encryption undone, reached over libcurl with a
// time-out per phase, the default proxy and TLS verification on.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tsr {

struct HLSKeyInfo {
  std::string method;   // empty, "NONE" or "AES-128"
  std::string keyUri;
  std::string keyFormat;
  bool hasIV = false;
  uint8_t iv[16] = {};
};

struct HLSSegment {
  std::string uri;
  uint64_t sequence = 0;
  bool hasSequence = false;
  double duration = 0;
  double startTime = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool sizeKnown = false;
  bool hasByteRange = false;
  uint64_t rangeOffset = 0, rangeLength = 0;
  bool discontinuity = false;
  HLSKeyInfo key;
  std::vector<uint8_t> data;
  bool loaded = false;
};

// One HTTP(S) GET: the body (at most `cap` bytes), optionally of a byte
// range; false with a reason in *error for a transport failure, a status
// other than 2xx, a body over the cap or a scheme other than http/https.
// *status (when given) gets the HTTP status, 0 when none came.
bool HLSHttpGet(const std::string& url, uint64_t from, uint64_t length, size_t cap, std::vector<uint8_t>* body,
                uint64_t* totalSize, std::string* error, long* status = nullptr);

// One EXT-X-STREAM-INF entry of a master playlist.
struct HLSVariant {
  std::string uri;
  uint64_t bandwidth = 0;
  uint64_t averageBandwidth = 0;
  uint64_t resolution = 0;  // width x height
  double frameRate = 0;
};
// The variant played: the highest AVERAGE-BANDWIDTH (BANDWIDTH where it
// has none), then the largest picture, then the highest frame rate; the
// first listed of equal ones. -1 for an empty list.
int32_t HLSChooseVariant(const std::vector<HLSVariant>& variants);
// An attribute list as name -> value (quotes removed); a name without a
// value ends the list.
std::map<std::string, std::string> HLSParseAttributes(const std::string& text);
// "WxH" as W x H pixels; false (and nothing written) without an "x".
bool HLSParseResolution(const std::string& text, uint64_t* pixels);
// The URL without its query string and fragment, for logs.
std::string HLSLogUrl(const std::string& url);
// A variant's rates and size from its EXT-X-STREAM-INF attribute list.
HLSVariant HLSVariantOf(const std::string& attributes);
// The media playlist a local playlist file plays: for a master playlist
// the variant HLSChooseVariant picks (as a served one's), which must be a
// file in the master's folder tree; the file itself otherwise. False,
// *error saying why, for an fMP4 (EXT-X-MAP) playlist, a master without
// variants or whose chosen variant is none of its files or a master too.
bool HLSLocalMediaPlaylist(const std::string& path, std::string* media, std::string* error);

// AES-128-CBC in place: false for a wrong key (no valid padding, and the
// unpadded bytes are not transport packets). *size gets the plain length.
bool HLSDecrypt(std::vector<uint8_t>* data, const uint8_t key[16], const uint8_t iv[16], uint64_t* size);

class CHLSClient {
public:
  CHLSClient() = default;
  ~CHLSClient() { Close(); }
  CHLSClient(const CHLSClient&) = delete;
  CHLSClient& operator=(const CHLSClient&) = delete;

  bool Open(const char* url);
  // A media store's segment list (JSON) at an http(s) address: its media
  // objects laid end to end, in list order.
  bool OpenSegmentList(const char* url);
  // One media object at an http(s) address, read as a stream of its own
  // (a segment of a stored flow that its player opens alone).
  bool OpenObject(const char* url);
  void Close();
  bool Read(uint8_t* buffer, uint32_t count, uint32_t* got);
  bool Seek(uint64_t offset)
  {
    m_position = offset;
    return true;
  }
  uint64_t Tell() const { return m_position; }
  uint64_t FileSize() const { return m_totalBytes; }
  int64_t Length(uint32_t rate, uint32_t scale) const;
  uint64_t FindNearest(double seconds, double* into) const;
  const std::string& LastError() const { return m_lastError; }
  bool IsLive() const { return m_live; }
  // Reads the playlist again when it may have grown (not more often than
  // half its target duration); true when segments were added.
  bool Reload();

  // Parts exposed for tests.
  bool ParsePlaylist(const std::string& text, const std::string& baseUrl, std::string* variant);
  const std::vector<HLSSegment>& Segments() const { return m_segments; }
  // Off: segments are listed without asking the server their sizes.
  void SetProbing(bool on) { m_probing = on; }

private:
  void ReportError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool FetchPlaylist(const std::string& url, std::string* text);
  bool AddSegment(HLSSegment seg);
  bool ProbeSegment(HLSSegment* seg);
  bool FetchSegment(HLSSegment* seg);
  bool KeyFor(const HLSKeyInfo& key, uint8_t out[16]);
  void IvFor(const HLSSegment& seg, uint8_t iv[16]) const;
  int64_t FindSegment(uint64_t offset) const;
  void EvictSegments(size_t keep);

  std::string m_url, m_mediaUrl, m_lastError;
  std::vector<HLSSegment> m_segments;
  std::set<std::string> m_segmentKeys;
  std::map<std::string, std::vector<uint8_t>> m_keyCache;
  std::map<std::string, uint64_t> m_rangeEnds;
  uint64_t m_position = 0, m_totalBytes = 0;
  double m_totalDuration = 0, m_targetDuration = 6.0;
  uint64_t m_nextSequence = 0;
  bool m_live = true, m_endList = false;
  uint32_t m_lastParseMs = 0;
  bool m_probing = true;
};

}  // namespace tsr
