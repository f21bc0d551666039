// The RIST sender of a network output (librist).
#include "tswrist.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <librist/librist.h>

#include "kvlog.h"

namespace {

// Library messages may quote the peer's URL: its secrets stay out.
std::string withoutSecrets(const char* text)
{
  std::string s = text ? text : "";
  static const char* const kSecrets[] = {"secret=", "password=", "passphrase=", "aes-key=", "key="};
  for (const char* secret : kSecrets) {
    const size_t n = strlen(secret);
    // Resumes from `at` after every hit, so a key that occurs several times in one message is
    // masked at each place.
    for (size_t at = 0; (at = s.find(secret, at)) != std::string::npos;) {
      // A key counts only at the start of the text or right after '?', '&', ' ' or ':'. The "key="
      // inside "aes-key=" follows a '-', so it is skipped here and left to the "aes-key=" entry.
      if (at > 0 && s[at - 1] != '?' && s[at - 1] != '&' && s[at - 1] != ' ' && s[at - 1] != ':') {
        at += n;
        continue;
      }
      // The value runs to the next '&', blank, comma or line end, or to the end of the text:
      // "secret=abc&buffer=100" becomes "secret=***&buffer=100".
      const size_t from = at + n, to = s.find_first_of("& ,\n", from);
      s.replace(from, (to == std::string::npos ? s.size() : to) - from, "***");
      // Goes on behind the three asterisks, so the replacement itself is not searched again.
      at = from + 3;
    }
  }
  return s;
}

int logMessage(void*, enum rist_log_level level, const char* message)
{
  // Masked before the level is looked at, so each branch prints the cleaned text. It is passed as
  // an argument and not as the format, because a '%' in a URL would otherwise be taken as a
  // conversion.
  const std::string text = withoutSecrets(message);
  if (level == RIST_LOG_ERROR) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(gen): %s\n", text.c_str());
  } else if (level == RIST_LOG_WARN) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(gen): %s\n", text.c_str());
  } else if (level >= RIST_LOG_NOTICE || level == RIST_LOG_DISABLE) {
    ErrOut("%s", text.c_str());
  }
  return 0;
}

int onStatistics(void*, const struct rist_stats* stats)
{
  if (stats && stats->stats_json) ErrOut("%s\n\n", stats->stats_json);
  // The callback owns the statistics object and has to free it, also when there was no JSON to
  // log.
  rist_stats_free(stats);
  return 0;
}

int onOutOfBand(void*, const struct rist_oob_block* block)
{
  ErrOut("Out-of-band api data received %d bytes\n", block ? int(block->payload_len) : 0);
  return 0;
}

// Names the library would take and then fail on: a port that is no
// number, a host that does not resolve (it would log every packet), and
// numeric options that are no numbers or a retransmission buffer of 0 ms
// (the library divides by it).
bool acceptable(const std::string& address, const std::string& options)
{
  // The host and port follow any user part (never logged).
  const std::string place = address.substr(address.rfind('@') == std::string::npos ? 0 : address.rfind('@'));
  // The last colon splits host and port, so the colons inside a bracketed IPv6 address stay with
  // the host: "[::1]:5000" gives "[::1]" and "5000".
  const size_t colon = place.rfind(':');
  if (colon == std::string::npos) {
    ErrOut("### RIST: no port after the host\n");
    return false;
  }
  std::string host = place.substr(0, colon), port = place.substr(colon + 1);
  port = port.substr(0, port.find('/'));
  if (!host.empty() && host[0] == '@') host = host.substr(1);
  // getaddrinfo wants an IPv6 address without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* stop = nullptr;
  const long p = strtol(port.c_str(), &stop, 10);
  // `*stop` is the first character strtol did not take, so "50a0" is refused although it begins
  // with a number.
  if (port.empty() || *stop || p <= 0 || p > 65535) {
    ErrOut("### RIST: the port is not a port number\n");
    return false;
  }
  // An address such as "@:5000" leaves an empty host; there is nothing to resolve then and only
  // the port is checked.
  if (!host.empty()) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (r != 0 || !found) {
      ErrOut("### Unable to resolve host %s: %s\n", host.c_str(), gai_strerror(r));
      return false;
    }
    freeaddrinfo(found);
  }
  static const char* const kNumbers[] = {"buffer", "buffer-min", "buffer-max", "rtt-min", "rtt-max",
                                         "reorder-buffer", "bandwidth", "return-bandwidth", "weight",
                                         "session-timeout", "keepalive-interval", "min-retries", "max-retries",
                                         "aes-type", "virt-dst-port", "congestion-control", "timing-mode",
                                         "key-rotation", "compression"};
  // Walks the '&'-separated items; `end + 1` lies past the size after the last item, which ends
  // the loop.
  for (size_t at = 0; at < options.size();) {
    size_t end = options.find('&', at);
    if (end == std::string::npos) end = options.size();
    const std::string item = options.substr(at, end - at);
    at = end + 1;
    const size_t eq = item.find('=');
    // A key without '=' gets an empty value, so a bare "buffer" is refused like "buffer=".
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    for (const char* number : kNumbers) {
      if (strcasecmp(key.c_str(), number) != 0) continue;
      // At most nine digits keeps the number within an int, so strtol cannot overflow. A sign is
      // no digit, so "-5" is refused too.
      const bool digits = !value.empty() && value.size() <= 9 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
      const long v = digits ? strtol(value.c_str(), nullptr, 10) : -1;
      // Only these two have a range, 1 to 60000: "buffer=0" is refused, while "buffer-min=0"
      // passes because it is all digits.
      const bool buffer = strcasecmp(number, "buffer") == 0 || strcasecmp(number, "buffer-max") == 0;
      if (!digits || (buffer && (v < 1 || v > 60000))) {
        ErrOut("### RIST: option %s has no usable value\n", number);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string RistOutput::AuthMessage(const char* fromIp, uint16_t fromPort, const char* toIp, uint16_t toPort)
{
  in_addr from{}, to{};
  // inet_pton takes nothing but dotted IPv4, which also bounds the text: two addresses of 15
  // characters and two ports of 5 digits make at most 48 characters.
  if (!fromIp || !toIp || inet_pton(AF_INET, fromIp, &from) != 1 || inet_pton(AF_INET, toIp, &to) != 1) return {};
  char text[200];
  int n = snprintf(text, sizeof text, "auth,%s:%d,%s:%d", fromIp, int(fromPort), toIp, int(toPort));
  if (n < 0) return {};
  if (n > int(sizeof text) - 1) n = int(sizeof text) - 1;
  // Twenty bytes are an IPv4 header without options. Zero filling matters: the checksum below is
  // summed while its own field is still 0.
  std::string m(20, '\0');
  const uint16_t total = uint16_t(20 + n);
  // Version 4 and a header of five 32-bit words.
  m[0] = char(0x45);
  m[2] = char(total >> 8);
  m[3] = char(total);
  m[4] = char(54321 >> 8);
  m[5] = char(54321 & 0xFF);
  m[6] = 0x40;
  m[8] = char(255);  // time to live
  m[9] = char(252);
  // inet_pton has already stored the addresses in network order, so the bytes are copied as they
  // are.
  memcpy(&m[12], &from.s_addr, 4);
  memcpy(&m[16], &to.s_addr, 4);
  uint32_t sum = 0;
  // Adds the header as ten big-endian words, then folds the carries back in. For the 52-byte
  // example above the sum is 0x26D64, folded 0x6D64 + 2 = 0x6D66, and its complement 0x9299 goes
  // into bytes 10 and 11.
  for (int i = 0; i < 20; i += 2) sum += uint32_t(uint8_t(m[i])) << 8 | uint8_t(m[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const uint16_t check = uint16_t(~sum);
  m[10] = char(check >> 8);
  m[11] = char(check);
  m.append(text, size_t(n));
  return m;
}

int RistOutput::onConnect(void* arg, const char* ip, uint16_t port, const char* localIp, uint16_t localPort,
                          rist_peer* peer)
{
  RistOutput* self = static_cast<RistOutput*>(arg);
  ErrOut("Local(%s:%d) Remote(%s:%d)", ip ? ip : "?", int(port), localIp ? localIp : "?", int(localPort));
  const std::string message = AuthMessage(ip, port, localIp, localPort);
  // No message goes out when an address is not IPv4, but the peer is still let in: the return
  // value is 0 either way.
  if (!message.empty() && self && self->m_sender) {
    rist_oob_block block{};
    block.peer = peer;
    // The block only points at the bytes of `message`, which therefore has to live until the write
    // has returned.
    block.payload = message.data();
    block.payload_len = message.size();
    rist_oob_write(self->m_sender, &block);
  }
  return 0;
}

int RistOutput::onDisconnect(void*, rist_peer*) { return 0; }

void RistOutput::onStatus(void* arg, rist_peer*, int status)
{
  RistOutput* self = static_cast<RistOutput*>(arg);
  if (status == RIST_CONNECTION_ESTABLISHED || status == RIST_CLIENT_CONNECTED) {
    // exchange answers the former state, so a repeated status is logged once per change. Open
    // waits on the same flag.
    if (!self->m_established.exchange(true)) ErrOut("RIST: peer connected\n");
  } else if (status == RIST_CONNECTION_TIMED_OUT || status == RIST_CLIENT_TIMED_OUT) {
    if (self->m_established.exchange(false)) ErrOut("RIST: peer timed out\n");
  }
}

RistOutput::~RistOutput() { Close(); }

bool RistOutput::Open(const char* url)
{
  std::string s = url ? url : "";
  // The scheme is cut off for the checks only; the library's parser below gets the whole string.
  const std::string rest = strncasecmp(s.c_str(), "rist://", 7) == 0 ? s.substr(7) : s;
  const std::string address = rest.substr(0, rest.find('?'));
  if (address.find(':') == std::string::npos || address[0] == ':') return false;
  const size_t question = rest.find('?');
  // Checked before anything is created, so a refusal has nothing to release.
  if (!acceptable(address, question == std::string::npos ? "" : rest.substr(question + 1))) return false;
  rist_profile profile = RIST_PROFILE_SIMPLE;
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    // With an '&' on both sides a search hits whole options only: "profile=main" is found,
    // "profile=mainly" is not. If both profiles are named, advanced wins.
    const std::string options = "&" + rest.substr(query + 1) + "&";
    if (options.find("&profile=main&") != std::string::npos) profile = RIST_PROFILE_MAIN;
    if (options.find("&profile=advanced&") != std::string::npos) profile = RIST_PROFILE_ADVANCED;
  }
  if (rist_logging_set(&m_logging, RIST_LOG_INFO, logMessage, nullptr, nullptr, nullptr) != 0) {
    ErrOut("Could not create rist logging context\n");
    return false;
  }
  // Logs first, because Close frees the logging settings that rist_log needs.
  auto fail = [this](const char* what) {
    rist_log(m_logging, RIST_LOG_ERROR, "%s", what);
    Close();
    return false;
  };
  if (rist_sender_create(&m_sender, profile, 0, m_logging) != 0) {
    m_sender = nullptr;
    return fail("Could not create rist sender context\n");
  }
  rist_stats_callback_set(m_sender, 10000, onStatistics, nullptr);
  // Handlers are set before rist_start so that the first peer is not missed. They get `this`, so
  // the object must stay in place until Close has destroyed the sender.
  rist_auth_handler_set(m_sender, onConnect, onDisconnect, this);
  rist_connection_status_callback_set(
      m_sender, [](void* arg, rist_peer* peer, rist_connection_status status) { onStatus(arg, peer, int(status)); },
      this);
  if (profile != RIST_PROFILE_SIMPLE) rist_oob_callback_set(m_sender, onOutOfBand, nullptr);
  rist_peer_config* config = nullptr;
  if (rist_parse_address2(s.c_str(), &config) != 0 || !config) return fail("Could not parse peer options for sender\n");
  rist_peer* peer = nullptr;
  const int added = rist_peer_create(m_sender, &peer, config);
  // Freed before `added` is looked at, so the failure path does not leak it.
  rist_peer_config_free2(&config);
  if (added != 0) return fail("Could not add peer connector to sender\n");
  if (rist_start(m_sender) != 0) return fail("Could not start rist sender\n");
  // The receiver takes the flow only once it has heard from us: what is
  // sent before that is lost. A receiver that is up answers within a few
  // round trips; without one the stream starts after two seconds.
  for (int i = 0; i < 400 && !m_established; ++i) {
    // 400 rounds of 5 ms make up the two seconds; the library's thread ends the wait early by
    // setting m_established.
    const timespec t{0, 5 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  // The receiver does not hand on the first packet of a flow: it gets one
  // of null packets, and null packets are deleted on the wire after it.
  uint8_t nulls[7 * 188];
  for (int i = 0; i < 7; ++i) {
    uint8_t* p = nulls + 188 * i;
    memset(p, 0xFF, 188);
    // A null packet: sync byte, PID 0x1FFF, payload only, continuity counter 0.
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
  }
  rist_data_block block{};
  block.payload = nulls;
  block.payload_len = sizeof nulls;
  rist_sender_data_write(m_sender, &block);
  rist_sender_npd_enable(m_sender);
  return true;
}

bool RistOutput::Write(const uint8_t* data, uint32_t length)
{
  if (!m_sender) return false;
  rist_data_block block{};
  block.payload = data;
  block.payload_len = length;
  const int n = rist_sender_data_write(m_sender, &block);
  // Counting back from the end finds the last packet's sync byte with or without an RTP header: 12
  // + 7 * 188 = 1328 bytes, and 1328 - 188 = 1140 is where the seventh packet starts. `length`
  // must be at least 188.
  if (n != int(length) || data[length - 188] != 0x47) {
    ErrOut("### Unexpected writer error type %d to tswrite_write() %d of %d bytes written sync Byte %02x\n", 6, n,
           int(length), unsigned(data[length - 188]));
    return false;
  }
  return true;
}

void RistOutput::Close()
{
  // The sender goes first because it still logs through m_logging while it shuts down. The
  // pointers are cleared, so the destructor can call this again after an explicit Close or a
  // failed Open.
  if (m_sender) rist_destroy(m_sender);
  m_sender = nullptr;
  if (m_logging) rist_logging_settings_free2(&m_logging);
  m_logging = nullptr;
}
