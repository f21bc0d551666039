// Source names of the network transport: the receive kind of a scheme, the
// address, port and options of an srt://, rist://, rtp:// or udp:// name,
// and the name with its secrets masked for logs, events and status texts.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace wexl {

// Receive kinds of a capture sink.
enum Kind : int32_t {
  kKindHttp = 0,
  kKindRtp = 1,
  kKindUdp = 2,
  kKindRtsp = 3,
  kKindFile = 4,
  kKindSip = 5,
  kKindS2022 = 6,
  kKindS2110 = 7,
  kKindSrt = 8,
  kKindRist = 11,
  kKindNdi = 13,
  kKindTcp = 15,
  kKindOmt = 16,
  kKindNone = -1,
};

// The kind a name names: substring tests in a fixed order (an "rtsp://"
// inside an "srt://" name is SRT), kKindNone for none.
int32_t KindOfUrl(const char* url);
// Kinds this library receives; the others are refused with a reason.
bool KindReceived(int32_t kind);
const char* KindName(int32_t kind);

// Whether `name` holds, anywhere and with this case, a scheme of the
// network reader plug-in's list ("srt://", "rist://", "rtp://", "udp://",
// "tcp://", "cdi://", "http://", "rtsp://", "s2110://", "s2022://",
// "rtmp://") whose kind this library receives, or an RTSP or SIP session
// ("rtsp://" anywhere, "sip:" at the start): the names that plug-in takes
// from the other readers.
bool NamesReceivedScheme(const char* name);

// Whether `name` holds, anywhere and with this case, any scheme of that
// plug-in's list, received or not, or an RTSP or SIP session as above:
// the plug-in's probe. By name the host offers it only what its records'
// patterns match (and the FFmpeg bridge outranks it for "*.ts"), so this
// takes no HTTP or RTMP playback from the bridge; a name it takes but the
// library does not receive fails at the open with its reason.
bool NamesTransportScheme(const char* name);

// The name a TCP, OMT or NDI source is opened with through the media host,
// and its receive kind (`*kind` in: the kind asked for). A "tcp://" name
// is lower-cased and given `port` when it has none; "omt://" and "ndi://"
// names stay as they are; any other name becomes "tcp://<name>:<port>"
// for kind kKindTcp and "omt://<name>" otherwise.
std::string TcpOmtHostText(const char* url, uint16_t port, int32_t* kind);

// An IPv4 socket address of `host` (dotted, or a name resolved once, its
// first IPv4 address) and `port`; an empty host is any address. False when
// the name does not resolve, `*error` then getaddrinfo's code (0 when the
// text is no address at all).
bool ResolveIpv4(const std::string& host, uint16_t port, sockaddr_in* out, int* error = nullptr);

struct SourceUrl {
  int32_t kind = kKindNone;
  std::string host;       // empty: any address (listener)
  uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> options;  // keys lower case, values URL-decoded
  // The value of an option, or `fallback`.
  std::string Option(const char* key, const char* fallback = "") const;
  bool Has(const char* key) const;
};

// Splits scheme://host:port[/path][?k=v&...]; false with `error` set when
// the name is not one this library can receive.
bool ParseSourceUrl(const char* url, SourceUrl* out, std::string* error);

// The name with the value of every secret option (passphrase, password,
// secret, user, username, pass, streamid's "u=" user) and any user:password@
// part replaced by "****".
std::string MaskSecrets(const char* url);

}  // namespace wexl
