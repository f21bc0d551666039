/*
 * Speaks RTSP as a client over one TCP connection. A command builds its URL and headers and goes
 * through send() to transact(), which connects if needed, writes the request, waits for the answer
 * and may repeat the request once with credentials. That wait blocks the caller; only the result
 * is deferred, queued and handed to the handler from the event loop. SETUP stores the session id
 * that PLAY requires and later requests carry, a successful PLAY starts the keep-alive timer, and
 * tearing the session down stops it and forgets the id.
 */
#include "rtsp.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <random>

using rtspanswer::StartsWithNoCase;
using rtspanswer::Trim;

namespace {

// Monotonic, so that a change of the wall clock neither shortens nor stretches the time allowed
// for an answer.
int64_t NowMs()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Copies the text with its terminator into a new[] array. Handlers receive such a copy and nothing
// here keeps the pointer, so the handler has to release it with delete[].
char* Dup(const std::string& s)
{
  char* p = new char[s.size() + 1];
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// Digest's MD5, from libcrypto.
std::string Live555MD5Hex(const std::string& bytes)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A libcrypto that refuses MD5 makes this fail, and the caller then gets an empty string instead
  // of 32 hex digits.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string MaskURLCredentials(const std::string& url)
{
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostStart = scheme + 3;
  const size_t slash = url.find('/', hostStart);
  const size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + "***:***@" + url.substr(at + 1);
}

// ---- Authenticator ----

void Authenticator::setUsernameAndPassword(const char* username, const char* password)
{
  fUsername = username ? username : "";
  fPassword = password ? password : "";
}

// Returns the value for an Authorization header, or an empty string until both a challenge and
// credentials are there; transact() then leaves the header out. That is why a first request
// normally goes without one and is repeated after a 401.
std::string Authenticator::authorization(const char* method, const char* uri)
{
  if (!fHaveChallenge || !haveCredentials()) return "";
  if (!fDigest) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = fUsername + ":" + fPassword;
    std::string out;
    // Base64: three bytes become four characters of six bits each, and "=" stands in for bytes
    // missing at the end. "a:b" gives "YTpi", while "a:" gives "YTo=".
    for (size_t i = 0; i < in.size(); i += 3) {
      const uint32_t n = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0) |
                         (i + 2 < in.size() ? uint8_t(in[i + 2]) : 0);
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
      out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    return "Basic " + out;
  }
  const std::string ha1 = Live555MD5Hex(fUsername + ":" + fRealm + ":" + fPassword);
  // The method and URI are part of the hash, so the value fits one request only, and uri must be
  // the very text of the request line.
  const std::string ha2 = Live555MD5Hex(std::string(method) + ":" + uri);
  std::string h = "Digest username=\"" + fUsername + "\", realm=\"" + fRealm + "\", nonce=\"" + fNonce +
                  "\", uri=\"" + uri + "\"";
  // With qop=auth the client's nonce and count enter the hash (RFC 2617).
  if (fQop.find("auth") != std::string::npos) {
    char nc[9];
    // The count goes up with each use of the nonce, starting from 1 for a fresh count, and is
    // written as eight hex digits: "00000001". The same text must enter the hash and the header.
    snprintf(nc, sizeof nc, "%08x", ++fNonceCount);
    static thread_local std::mt19937 random{std::random_device{}()};
    char cnonce[17];
    snprintf(cnonce, sizeof cnonce, "%08x%08x", unsigned(random()), unsigned(random()));
    const std::string resp = Live555MD5Hex(ha1 + ":" + fNonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    h += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\", response=\"" + resp + "\"";
  } else {
    h += ", response=\"" + Live555MD5Hex(ha1 + ":" + fNonce + ":" + ha2) + "\"";
  }
  if (!fOpaque.empty()) h += ", opaque=\"" + fOpaque + "\"";
  return h;
}

// ---- RTSPClient ----

bool RTSPClient::parseRTSPURL(const char* url, std::string& username, std::string& password, std::string& host,
                              uint16_t& port, std::string& urlWithoutCredentials)
{
  if (!url || strncasecmp(url, "rtsp://", 7) != 0) return false;
  const std::string u(url);
  const size_t start = 7;
  size_t slash = u.find('/', start);
  if (slash == std::string::npos) slash = u.size();
  std::string authority = u.substr(start, slash - start);
  username.clear();
  password.clear();
  // The last "@" ends the credentials and the first colon splits them, so a password may itself
  // hold "@" or ":". Without a colon the whole text is the user name.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string cred = authority.substr(0, at);
    const size_t colon = cred.find(':');
    username = cred.substr(0, colon);
    if (colon != std::string::npos) password = cred.substr(colon + 1);
    authority = authority.substr(at + 1);
  }
  port = 554;
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    char* end = nullptr;
    const long p = strtol(authority.c_str() + colon + 1, &end, 10);
    // The digits must run to the end of the authority and lie within 1 to 65535; "host:" and
    // "host:80x" are both refused.
    if (!end || *end || p <= 0 || p > 65535) return false;
    port = uint16_t(p);
    authority.resize(colon);
  }
  if (authority.empty()) return false;
  host = authority;
  // Here at counts from the start of the authority, so start + at + 1 is the first character of
  // the host. The port stays in the URL when it was given.
  urlWithoutCredentials = "rtsp://" + u.substr(at == std::string::npos ? start : start + at + 1);
  return true;
}

// Does not connect yet: the first request does, unless socketNumToServer is already a connected
// socket. The client then owns that descriptor and closes it.
RTSPClient* RTSPClient::createNew(UsageEnvironment& env, const char* rtspURL, int verbosityLevel,
                                  const char* applicationName, uint16_t tunnelOverHTTPPortNum, int socketNumToServer)
{
  if (tunnelOverHTTPPortNum) {
    env.setResultMsg("RTSP over HTTP tunnelling is not supported");
    return nullptr;
  }
  std::string user, pass, host, clean;
  uint16_t port = 0;
  if (!parseRTSPURL(rtspURL, user, pass, host, port, clean)) {
    // The URL may carry a password, so only its masked form enters the message.
    env.setResultMsg("Bad RTSP URL: ", rtspURL ? MaskURLCredentials(rtspURL).c_str() : "(null)");
    return nullptr;
  }
  RTSPClient* c = new RTSPClient(env, verbosityLevel, applicationName);
  c->fURL = clean;
  c->fBaseURL = clean;
  c->fHost = host;
  c->fPort = port;
  c->fAuth.setUsernameAndPassword(user.c_str(), pass.c_str());
  c->fSocket = socketNumToServer;
  return c;
}

RTSPClient::RTSPClient(UsageEnvironment& env, int verbosityLevel, const char* applicationName)
    : Medium(env), fVerbosity(verbosityLevel), fUserAgent(applicationName ? applicationName : "live555 layer")
{
}

// Withdraws both timers first, since they hold a bare pointer to this client. No TEARDOWN is sent
// from here.
RTSPClient::~RTSPClient()
{
  envir().taskScheduler().unscheduleDelayedTask(fDeliverTask);
  envir().taskScheduler().unscheduleDelayedTask(fKeepAliveTask);
  if (fSocket >= 0) ::close(fSocket);
}

void RTSPClient::log(const char* what, const std::string& text) const
{
  if (fVerbosity < 1) return;
  // Credentials never reach the log: the Authorization header is masked
  // (the URLs are already without them).
  std::string t = text;
  for (size_t at = 0; (at = t.find("Authorization:", at)) != std::string::npos;) {
    const size_t eol = t.find("\r\n", at);
    t.replace(at, (eol == std::string::npos ? t.size() : eol) - at, "Authorization: (masked)");
    // The replacement is 23 characters long; stepping over it keeps the search from finding the
    // same header again and never ending.
    at += 23;
  }
  Live555Log("%s %s", what, t.c_str());
}

// Does nothing while a socket is open, so transact() can call it before each attempt. Only the
// first IPv4 address found for the host is tried.
bool RTSPClient::connectToServer(std::string& error)
{
  if (fSocket >= 0) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  char portText[8];
  snprintf(portText, sizeof portText, "%u", fPort);
  const int g = getaddrinfo(fHost.c_str(), portText, &hints, &res);
  if (g != 0 || !res) {
    error = "Failed to find the address of \"" + fHost + "\": " + gai_strerror(g);
    return false;
  }
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    freeaddrinfo(res);
    error = std::string("Unable to create a socket: ") + strerror(errno);
    return false;
  }
  int rc = ::connect(s, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  // The socket is non-blocking, so connect() normally returns at once with EINPROGRESS, and the
  // wait is bounded here by fTimeoutMs.
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd pf{s, POLLOUT, 0};
    rc = poll(&pf, 1, int(fTimeoutMs));
    if (rc == 0) {
      ::close(s);
      errno = ETIMEDOUT;
      error = "Connection to the server timed out";
      return false;
    }
    // Becoming writable only says that the attempt has ended; SO_ERROR tells how. It goes into
    // errno because the message below and transact() read it there.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) errno = err;
    rc = err ? -1 : 0;
  }
  if (rc < 0) {
    error = std::string("Connection to the server failed: ") + strerror(errno);
    ::close(s);
    return false;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // The local address is known only once the connection has picked a route.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) fLocal = local.sin_addr;
  fSocket = s;
  return true;
}

// Tries the buffered bytes first and reads more only while the answer is incomplete. On failure
// errno holds the reason, which transact() turns into its negative return value.
bool RTSPClient::readResponse(Response& r, std::string& error, const char* method)
{
  // One deadline covers the whole answer, so a server that sends it in small pieces cannot extend
  // the wait.
  const int64_t deadline = NowMs() + fTimeoutMs;
  char buf[4096];
  auto fill = [&]() -> bool {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      errno = ETIMEDOUT;
      error = std::string("No answer to ") + method + " from the server within " + std::to_string(fTimeoutMs) + " ms";
      return false;
    }
    pollfd pf{fSocket, POLLIN, 0};
    const int p = poll(&pf, 1, int(left));
    // True here means "try again", not that bytes came: the outer loop finds the answer still
    // incomplete and calls fill() anew with the time that is left.
    if (p < 0 && errno == EINTR) return true;
    if (p == 0) {
      errno = ETIMEDOUT;
      error = std::string("No answer to ") + method + " from the server within " + std::to_string(fTimeoutMs) + " ms";
      return false;
    }
    const ssize_t n = recv(fSocket, buf, sizeof buf, 0);
    if (n == 0) {
      errno = ECONNRESET;
      error = std::string("The server closed the connection before answering ") + method;
      return false;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      error = std::string("Reading the answer failed: ") + strerror(errno);
      return false;
    }
    fInput.append(buf, size_t(n));
    return true;
  };
  for (;;) {
    std::string head;
    switch (rtspanswer::TakeAnswer(fInput, r, error, &head)) {
    case rtspanswer::Take::kAnswer:
      log("Received a response:", head + r.body);
      return true;
    case rtspanswer::Take::kRefused:
      errno = EPROTO;
      return false;
    case rtspanswer::Take::kNeedMore:
      if (!fill()) return false;
      break;
    }
  }
}

// Returns 0 for status 200, the positive RTSP status for another answer, such as 404, and a
// negative errno value when no usable answer came. Callers tell the cases apart by sign.
int RTSPClient::transact(const char* method, const std::string& uri, const std::string& extraHeaders,
                         Authenticator& auth, Response& r, std::string& error, const std::string& body)
{
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connectToServer(error)) return errno ? -errno : -EIO;
    // Each attempt takes a new CSeq, the repeat after a 401 included.
    std::string req = std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(fCSeq++) +
                      "\r\nUser-Agent: " + fUserAgent + "\r\n";
    const std::string a = auth.authorization(method, uri.c_str());
    if (!a.empty()) req += "Authorization: " + a + "\r\n";
    // DESCRIBE asks about the presentation and not about a running session, so it goes without the
    // id even when one is held.
    if (!fSessionId.empty() && strcmp(method, "DESCRIBE") != 0) req += "Session: " + fSessionId + "\r\n";
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += extraHeaders + "\r\n" + body;
    log("Sending request:", req);
    for (size_t sent = 0; sent < req.size();) {
      // send() may take only part of the request, so the loop goes on from what was sent.
      // MSG_NOSIGNAL turns a closed connection into an error in place of a SIGPIPE that would end
      // the process.
      const ssize_t n = ::send(fSocket, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd pf{fSocket, POLLOUT, 0};
        if (poll(&pf, 1, int(fTimeoutMs)) <= 0) {
          error = std::string("Sending ") + method + " timed out";
          return -ETIMEDOUT;
        }
        continue;
      }
      if (n <= 0) {
        error = std::string("Sending ") + method + " failed: " + strerror(errno);
        return -(errno ? errno : EIO);
      }
      sent += size_t(n);
    }
    if (!readResponse(r, error, method)) {
      // Saved first, because close() may change errno.
      const int e = errno ? errno : EIO;
      // The connection is of no further use after a broken answer.
      ::close(fSocket);
      fSocket = -1;
      // Bytes left over from the old connection would otherwise be read as the start of the next
      // one's answer.
      fInput.clear();
      return -e;
    }
    // Only the first attempt may be repeated: a second 401 means that the credentials were
    // refused, and asking on would never end.
    if (r.status == 401 && attempt == 0 && auth.haveCredentials()) {
      // Digest is preferred where the server offers both.
      bool took = false;
      for (const std::string& c : r.challenges)
        if (StartsWithNoCase(Trim(c), "Digest")) took = auth.takeChallenge(c);
      // Reached when no Digest challenge was accepted; the first challenge that the authenticator
      // takes, of whatever scheme, is used.
      if (!took)
        for (const std::string& c : r.challenges) took = took || auth.takeChallenge(c);
      if (took) continue;
    }
    break;
  }
  if (r.status == 200) return 0;
  error = std::to_string(r.status) + " " + r.reason;
  if (r.status == 401)
    error += fAuth.haveCredentials() || auth.haveCredentials() ? " (the server refused the credentials)"
                                                               : " (the server asks for credentials; none were given)";
  return r.status ? r.status : -EPROTO;
}

// Queues the result and lets a task with no delay deliver it, so a handler runs only after the
// command has returned to its caller. Results queued before that task runs share it.
void RTSPClient::finish(responseHandler* handler, int code, const std::string& text)
{
  if (code != 0) Live555Log("RTSP %s: %s", fURL.c_str(), text.c_str());
  fPending.push_back(Pending{handler, code, text});
  if (!fDeliverTask) fDeliverTask = envir().taskScheduler().scheduleDelayedTask(0, deliverResponses, this);
}

void RTSPClient::deliverResponses(void* client)
{
  RTSPClient* c = static_cast<RTSPClient*>(client);
  c->fDeliverTask = nullptr;
  std::vector<Pending> pending;
  // The queue is emptied before any handler runs. A handler may issue a new command, which then
  // fills the fresh queue and, with fDeliverTask already null, schedules its own delivery.
  pending.swap(c->fPending);
  // A handler may close the client: nothing of it is used after the calls.
  for (Pending& p : pending)
    if (p.handler) p.handler(c, p.code, p.code == 0 && p.text.empty() ? nullptr : Dup(p.text));
}

// The common path of the commands: runs the exchange, queues the outcome for the handler and, if
// out is given, copies the answer so that the caller can look at its status and headers. A null
// authenticator means the client's own, filled from the URL.
unsigned RTSPClient::send(const char* method, const std::string& uri, const std::string& extraHeaders,
                          responseHandler* handler, Authenticator* authenticator, Response* out,
                          const std::string& body)
{
  const unsigned cseq = fCSeq;
  Response r;
  std::string error;
  Authenticator& auth = authenticator ? *authenticator : fAuth;
  const int code = transact(method, uri, extraHeaders, auth, r, error, body);
  if (out) *out = r;
  if (code != 0) {
    envir().setResultMsg(error.c_str());
    finish(handler, code, error);
  } else if (!strcmp(method, "DESCRIBE")) {
    // Status 200 alone is not enough, as a server may answer with some other page; both the type
    // and the opening "v=" of SDP are required.
    const bool isSdp = StartsWithNoCase(r.contentType, "application/sdp") && r.body.compare(0, 2, "v=") == 0;
    if (!isSdp) {
      error = "The DESCRIBE answer is not a session description (Content-Type \"" + r.contentType + "\")";
      envir().setResultMsg(error.c_str());
      finish(handler, -EPROTO, error);
    } else {
      // Track URLs are resolved against this base from now on. Without a Content-Base the earlier
      // one stays.
      if (!r.contentBase.empty()) fBaseURL = resolveControlURL(fURL, r.contentBase);
      finish(handler, 0, r.body);
    }
  } else {
    finish(handler, 0, r.body);
  }
  return cseq;
}

std::string RTSPClient::resolveControlURL(const std::string& base, const std::string& controlText)
{
  const std::string control = Trim(controlText);
  if (control.empty() || control == "*") return base;
  // An absolute URL begins with a scheme: a letter, then letters, digits,
  // "+", "-" or ".", then "://".
  size_t scheme = 0;
  while (scheme < control.size() && (isalpha(uint8_t(control[scheme])) ||
                                     (scheme > 0 && (isdigit(uint8_t(control[scheme])) ||
                                                     strchr("+-.", control[scheme])))))
    ++scheme;
  // A name such as "track1" also passes the loop above; only "://" right after it makes it an
  // absolute URL.
  if (scheme > 0 && control.compare(scheme, 3, "://") == 0) return control;
  if (control[0] == '/') {
    const size_t b = base.find("://");
    const size_t path = b == std::string::npos ? std::string::npos : base.find('/', b + 3);
    return (path == std::string::npos ? base : base.substr(0, path)) + control;
  }
  return base.empty() || base.back() == '/' ? base + control : base + "/" + control;
}

std::string RTSPClient::sessionURL(const MediaSession& session) const
{
  std::string url = resolveControlURL(fBaseURL, session.controlPath());
  // A base that is a folder ("Content-Base: rtsp://host/x/") names the
  // session without its slash.
  const size_t path = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  if (path != std::string::npos && url.size() > path + 1 && url.back() == '/') url.pop_back();
  return url;
}

std::string RTSPClient::subsessionURL(const MediaSubsession& subsession) const
{
  const std::string sessionControl = Trim(subsession.parentSession().controlPath());
  const std::string base =
      sessionControl.empty() || sessionControl == "*" ? fBaseURL : sessionURL(subsession.parentSession());
  return resolveControlURL(base, subsession.controlPath());
}

unsigned RTSPClient::sendDescribeCommand(responseHandler* handler, Authenticator* authenticator)
{
  return send("DESCRIBE", fURL, "Accept: application/sdp\r\n", handler, authenticator);
}

unsigned RTSPClient::sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, bool streamOutgoing,
                                      bool streamUsingTCP, bool, Authenticator* authenticator)
{
  // Refused without touching the network, yet the handler is still called, with -EINVAL. The
  // subsession must have its RTP socket by now, because the request names its port.
  if (streamOutgoing || streamUsingTCP || !subsession.rtpSocket()) {
    const char* why = !subsession.rtpSocket() ? "SETUP of a subsession that was not initiated"
                                              : "only receiving over UDP is supported";
    envir().setResultMsg(why);
    finish(handler, -EINVAL, why);
    return fCSeq;
  }
  char transport[128];
  // RTCP takes the port after RTP's: a client port of 5000 is sent as "5000-5001".
  snprintf(transport, sizeof transport, "Transport: RTP/AVP;unicast;client_port=%u-%u\r\n", subsession.clientPortNum(),
           unsigned(subsession.clientPortNum() + 1));
  Response r;
  const unsigned cseq = send("SETUP", subsessionURL(subsession), transport, nullptr, authenticator, &r);
  // The handler runs after the session and ports are noted.
  std::string text = r.body;
  int code = r.status == 200 ? 0 : (r.status ? r.status : -EIO);
  // send() was given no handler but has queued a result all the same. That entry is taken back and
  // queued again below with the real handler, once the answer's fields are stored; left in place,
  // it would count as a second result.
  if (!fPending.empty()) {
    Pending last = fPending.back();
    fPending.pop_back();
    code = last.code;
    text = last.text;
  }
  if (code == 0) {
    fSessionId = r.session;
    subsession.fSessionId = r.session;
    fSessionTimeout = r.sessionTimeout;
    const size_t sp = r.transport.find("server_port=");
    // The offset 12 is the length of "server_port=", and atoi() stops at the dash:
    // "server_port=6970-6971" gives 6970, the RTP port.
    if (sp != std::string::npos) subsession.fServerPort = uint16_t(atoi(r.transport.c_str() + sp + 12));
    // Without an id there is nothing for PLAY or TEARDOWN to refer to, so a 200 is turned into a
    // failure here.
    if (r.session.empty()) {
      code = -EPROTO;
      text = "The SETUP answer names no session";
      envir().setResultMsg(text.c_str());
    }
  }
  fPending.push_back(Pending{handler, code, text});
  if (!fDeliverTask) fDeliverTask = envir().taskScheduler().scheduleDelayedTask(0, deliverResponses, this);
  return cseq;
}

namespace {
// Times are in seconds with three decimals: start 5 and end 20 give "npt=5.000-20.000", while an
// end of -1 leaves the range open as "npt=5.000-". A scale of 1 is normal speed and is not sent.
std::string PlayHeaders(double start, double end, float scale)
{
  char h[128];
  if (end >= 0 && end > start)
    snprintf(h, sizeof h, "Range: npt=%.3f-%.3f\r\n", start, end);
  else
    snprintf(h, sizeof h, "Range: npt=%.3f-\r\n", start < 0 ? 0.0 : start);
  std::string s = h;
  if (scale != 1.0f) {
    snprintf(h, sizeof h, "Scale: %f\r\n", double(scale));
    s += h;
  }
  return s;
}
}  // namespace

unsigned RTSPClient::sendPlayCommand(MediaSession& session, responseHandler* handler, double start, double end,
                                     float scale, Authenticator* authenticator)
{
  if (fSessionId.empty()) {
    envir().setResultMsg("PLAY before a successful SETUP");
    finish(handler, -EINVAL, "PLAY before a successful SETUP");
    return fCSeq;
  }
  Response r;
  const unsigned cseq = send("PLAY", sessionURL(session), PlayHeaders(start, end, scale), handler, authenticator, &r);
  // Only an accepted PLAY starts the keep-alive. The URL is stored because the timer has no
  // session object at hand.
  if (r.status == 200) {
    fKeepAliveURL = sessionURL(session);
    scheduleKeepAlive();
  }
  return cseq;
}

unsigned RTSPClient::sendPlayCommand(MediaSubsession& subsession, responseHandler* handler, double start, double end,
                                     float scale, Authenticator* authenticator)
{
  // Checks the track's own id rather than the client's: another track may be set up while this one
  // is not.
  if (subsession.fSessionId.empty()) {
    envir().setResultMsg("PLAY before a successful SETUP");
    finish(handler, -EINVAL, "PLAY before a successful SETUP");
    return fCSeq;
  }
  Response r;
  const unsigned cseq =
      send("PLAY", subsessionURL(subsession), PlayHeaders(start, end, scale), handler, authenticator, &r);
  if (r.status == 200) {
    fKeepAliveURL = subsessionURL(subsession);
    scheduleKeepAlive();
  }
  return cseq;
}

unsigned RTSPClient::sendTeardownCommand(MediaSession& session, responseHandler* handler, Authenticator* authenticator)
{
  // Stopped before the request, so that no keep-alive follows for a session being given up. The
  // ids are cleared after it, since the request must still carry one, and they go whatever the
  // server answers.
  stopKeepAlive();
  const unsigned cseq = send("TEARDOWN", sessionURL(session), "", handler, authenticator);
  fSessionId.clear();
  for (unsigned i = 0; i < session.numSubsessions(); ++i) session.subsession(i)->fSessionId.clear();
  return cseq;
}

unsigned RTSPClient::sendTeardownCommand(MediaSubsession& subsession, responseHandler* handler,
                                         Authenticator* authenticator)
{
  const unsigned cseq = send("TEARDOWN", subsessionURL(subsession), "", handler, authenticator);
  subsession.fSessionId.clear();
  bool anyLeft = false;
  MediaSession& session = subsession.parentSession();
  // A track with a non-empty id is still set up. The connection's session and its keep-alive end
  // only with the last of them.
  for (unsigned i = 0; i < session.numSubsessions(); ++i) anyLeft = anyLeft || *session.subsession(i)->sessionId();
  if (!anyLeft) {
    stopKeepAlive();
    fSessionId.clear();
  }
  return cseq;
}

unsigned RTSPClient::sendOptionsCommand(responseHandler* handler, Authenticator* authenticator)
{
  return send("OPTIONS", fURL, "", handler, authenticator);
}

unsigned RTSPClient::sendGetParameterCommand(MediaSession& session, responseHandler* handler,
                                             const char* parameterName, Authenticator* authenticator)
{
  // With no parameter named, the request goes out with an empty body and merely shows that the
  // client is alive.
  const bool ask = parameterName && *parameterName;
  return send("GET_PARAMETER", sessionURL(session), ask ? "Content-Type: text/parameters\r\n" : "", handler,
              authenticator, nullptr, ask ? std::string(parameterName) + "\r\n" : std::string());
}

// Replaces a timer that is still waiting, so a repeated PLAY does not leave two running. Nothing
// is scheduled when keep-alives are off or no session is held.
void RTSPClient::scheduleKeepAlive()
{
  envir().taskScheduler().unscheduleDelayedTask(fKeepAliveTask);
  fKeepAliveTask = nullptr;
  if (!fKeepAliveOn || fSessionId.empty()) return;
  // Half the time-out leaves room for a slow answer; the server counts
  // from its last request.
  const unsigned timeout = fSessionTimeout ? fSessionTimeout : 60;
  // The delay is in microseconds, so timeout * 500000 is half of it: 60 s, also used when the
  // server named none, gives 30 s.
  fKeepAliveTask = envir().taskScheduler().scheduleDelayedTask(int64_t(timeout) * 500000, keepAliveTask, this);
}

void RTSPClient::stopKeepAlive()
{
  envir().taskScheduler().unscheduleDelayedTask(fKeepAliveTask);
  fKeepAliveTask = nullptr;
  fKeepAliveURL.clear();
}

// Calls transact() directly, as no handler waits for the result. The exchange blocks the event
// loop until it is answered or times out, and it uses the client's own authenticator.
void RTSPClient::keepAliveTask(void* client)
{
  RTSPClient* c = static_cast<RTSPClient*>(client);
  c->fKeepAliveTask = nullptr;
  if (c->fSessionId.empty()) return;
  Response r;
  std::string error;
  int code = 0;
  if (!c->fGetParameterRefused) {
    code = c->transact("GET_PARAMETER", c->fKeepAliveURL, "", c->fAuth, r, error);
    // 405, 501 or 551: the server has no GET_PARAMETER; OPTIONS also
    // counts as a sign of life.
    if (code == 405 || code == 501 || code == 551) c->fGetParameterRefused = true;
  }
  // The refusal is remembered, so this runs at once after the first one and in place of
  // GET_PARAMETER from then on.
  if (c->fGetParameterRefused) code = c->transact("OPTIONS", c->fKeepAliveURL, "", c->fAuth, r, error);
  ++c->fKeepAlivesSent;
  if (code != 0) Live555Log("RTSP %s: keep-alive failed: %s", c->fURL.c_str(), error.c_str());
  // Scheduled again even after a failure: transact() drops a broken connection and opens a new one
  // on the next attempt.
  c->scheduleKeepAlive();
}
