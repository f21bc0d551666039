#include "sip.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <random>

using sipmessage::HostPort;
using sipmessage::MediaPorts;
using sipmessage::UriOf;

namespace {

constexpr size_t kMaxDatagram = 65535;

int64_t NowMs()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string Token()
{
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char t[17];
  snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(random()));
  return t;
}

}  // namespace

SIPClient* SIPClient::createNew(UsageEnvironment& env, in_addr localAddress, const char* applicationName,
                                int verbosityLevel)
{
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = localAddress;
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    env.setResultMsg("Unable to open the SIP socket: ", strerror(errno));
    if (s >= 0) ::close(s);
    return nullptr;
  }
  return new SIPClient(env, s, localAddress, ntohs(a.sin_port), applicationName, verbosityLevel);
}

SIPClient::SIPClient(UsageEnvironment& env, int socketNum, in_addr local, uint16_t port, const char* applicationName,
                     int verbosity)
    : Medium(env), fSocket(socketNum), fLocal(local), fLocalPort(port),
      fUserAgent(applicationName ? applicationName : "live555 layer"), fVerbosity(verbosity)
{
}

SIPClient::~SIPClient()
{
  envir().taskScheduler().unscheduleDelayedTask(fByeTask);
  envir().taskScheduler().turnOffBackgroundReadHandling(fSocket);
  ::close(fSocket);
}

bool SIPClient::sendTo(const std::string& text, const sockaddr_in* to)
{
  if (fVerbosity >= 1) Live555Log("SIP sending: %s", text.c_str());
  const sockaddr_in* dest = to ? to : &fPeer;
  return sendto(fSocket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(dest), sizeof *dest) ==
         ssize_t(text.size());
}

bool SIPClient::receive(Message& m, int waitMs)
{
  pollfd pf{fSocket, POLLIN, 0};
  if (poll(&pf, 1, waitMs < 0 ? 0 : waitMs) <= 0) return false;
  std::string buf(kMaxDatagram, '\0');
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(fSocket, &buf[0], buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return false;
  buf.resize(size_t(n));
  if (fVerbosity >= 1) Live555Log("SIP received: %s", buf.c_str());
  if (!sipmessage::Parse(buf, m)) {
    Live555Log("SIP: a datagram that is no SIP message was ignored (%zd bytes)", n);
    m = Message{};
  }
  m.source = from;
  return true;
}

std::string SIPClient::headers(const char* method, const std::string& uri, unsigned cseq, const std::string& branch,
                               const std::string& to) const
{
  char local[64];
  snprintf(local, sizeof local, "%s:%u", inet_ntoa(fLocal), fLocalPort);
  return std::string(method) + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + local + ";branch=" + branch +
         ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:lumrix@" + local + ">;tag=" + fFromTag + "\r\nTo: " + to +
         "\r\nCall-ID: " + fCallId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContact: <sip:lumrix@" +
         local + ">\r\nUser-Agent: " + fUserAgent + "\r\n";
}

bool SIPClient::await(unsigned cseq, const char* method, const std::string& request, Message& final)
{
  const int64_t deadline = NowMs() + fTimeoutMs;
  int64_t interval = 500, nextSend = NowMs() + interval;
  bool provisional = false;
  for (;;) {
    const int64_t now = NowMs();
    if (now >= deadline) return false;
    const int64_t wake = provisional ? deadline : std::min(deadline, nextSend);
    Message m;
    if (!receive(m, int(wake - now))) {
      if (!provisional && NowMs() >= nextSend) {
        sendTo(request);
        interval = std::min<int64_t>(interval * 2, 4000);
        nextSend = NowMs() + interval;
      }
      continue;
    }
    if (m.isRequest) {
      handleRequest(m);
      continue;
    }
    if (m.status == 0 || m.cseq != cseq || strcasecmp(m.cseqMethod.c_str(), method) != 0) continue;
    if (m.status < 200) {
      provisional = true;
      fLastStatus = m.status;
      continue;
    }
    final = m;
    fLastStatus = m.status;
    return true;
  }
}

void SIPClient::sendACK(const std::string& branch, const std::string& to)
{
  sendTo(headers("ACK", fRemoteTarget, 1, branch, to) + "Content-Length: 0\r\n\r\n");
}

char* SIPClient::invite(const char* sipURL, const char* offerSDP)
{
  std::string host;
  uint16_t port = 0;
  if (fState != State::Idle || !sipURL || !offerSDP || !HostPort(sipURL, host, port)) {
    envir().setResultMsg(fState != State::Idle ? "A SIP client places one call" : "Bad SIP URL or no offer");
    fLastStatus = -EINVAL;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    envir().setResultMsg("Failed to find the address of the SIP host");
    fLastStatus = -EHOSTUNREACH;
    fState = State::Error;
    return nullptr;
  }
  memcpy(&fPeer, res->ai_addr, sizeof fPeer);
  freeaddrinfo(res);
  fRequestURI = sipURL;
  fRemoteTarget = sipURL;
  fToHeader = "<" + fRequestURI + ">";
  fFromTag = Token();
  fCallId = Token() + "@" + inet_ntoa(fLocal);
  fOffer = offerSDP;
  const std::string branch = "z9hG4bK" + Token();
  const unsigned cseq = fCSeq++;
  const std::string request = headers("INVITE", fRequestURI, cseq, branch, fToHeader) +
                              "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(fOffer.size()) +
                              "\r\n\r\n" + fOffer;
  fState = State::Calling;
  Message final;
  if (!sendTo(request) || !await(cseq, "INVITE", request, final)) {
    const std::string why = "No final answer to INVITE from " + fRequestURI + " within " +
                            std::to_string(fTimeoutMs) + " ms";
    envir().setResultMsg(why.c_str());
    Live555Log("SIP: %s", why.c_str());
    fLastStatus = -ETIMEDOUT;
    fState = State::Error;
    return nullptr;
  }
  if (final.status >= 300) {
    // A refusal is acknowledged in the INVITE's own transaction.
    sendACK(branch, final.to);
    const std::string why = "The call was refused: " + std::to_string(final.status) + " " + final.reason;
    envir().setResultMsg(why.c_str());
    Live555Log("SIP: %s", why.c_str());
    fState = State::Error;
    return nullptr;
  }
  fToHeader = final.to;
  const std::string contact = UriOf(final.contact);
  if (!contact.empty()) fRemoteTarget = contact;
  sendACK("z9hG4bK" + Token(), fToHeader);
  if (strncasecmp(final.contentType.c_str(), "application/sdp", 15) != 0 || final.body.compare(0, 2, "v=") != 0) {
    // The call stands without media we could read: it is ended at once.
    envir().setResultMsg("The 200 answer to INVITE holds no session description");
    Live555Log("SIP: the 200 answer to INVITE holds no session description; the call is ended");
    fState = State::InCall;
    sendBYE();
    fState = State::Error;
    fLastStatus = -EPROTO;
    return nullptr;
  }
  fAnswer = final.body;
  fState = State::InCall;
  envir().taskScheduler().turnOnBackgroundReadHandling(fSocket, incomingHandler, this);
  char* out = new char[fAnswer.size() + 1];
  memcpy(out, fAnswer.c_str(), fAnswer.size() + 1);
  return out;
}

MediaSession* SIPClient::createMediaSession()
{
  if (fAnswer.empty()) {
    envir().setResultMsg("No answer to take the media from");
    return nullptr;
  }
  MediaSession* session = MediaSession::createNew(envir(), fAnswer.c_str());
  if (!session) return nullptr;
  session->setReceivingInterface(fLocal);
  // The far end sends to the ports of this side's offer, level by level.
  const std::vector<uint16_t> offered = MediaPorts(fOffer);
  for (unsigned i = 0; i < session->numSubsessions() && i < offered.size(); ++i)
    session->subsession(i)->setClientPortNum(offered[i]);
  return session;
}

bool SIPClient::sendBYE()
{
  if (fState != State::InCall) return false;
  envir().taskScheduler().turnOffBackgroundReadHandling(fSocket);
  const unsigned cseq = fCSeq++;
  const std::string request =
      headers("BYE", fRemoteTarget, cseq, "z9hG4bK" + Token(), fToHeader) + "Content-Length: 0\r\n\r\n";
  Message final;
  const bool answered = sendTo(request) && await(cseq, "BYE", request, final);
  fState = State::Ended;
  if (!answered) {
    Live555Log("SIP: no answer to BYE from %s within %u ms", fRemoteTarget.c_str(), fTimeoutMs);
    return false;
  }
  return final.status >= 200 && final.status < 300;
}

void SIPClient::handleRequest(const Message& m)
{
  if (!strcasecmp(m.method.c_str(), "ACK")) return;
  // Only the far end that was called may end the call; anyone else learns
  // that there is no such call.
  const bool fromPeer =
      m.source.sin_addr.s_addr == fPeer.sin_addr.s_addr && m.source.sin_port == fPeer.sin_port;
  const bool ours = fromPeer && m.callId == fCallId;
  const bool bye = ours && !strcasecmp(m.method.c_str(), "BYE") && fState == State::InCall;
  int status = 200;
  const char* reason = "OK";
  if (!ours) {
    status = 481;
    reason = "Call/Transaction Does Not Exist";
  } else if (!bye && strcasecmp(m.method.c_str(), "OPTIONS") != 0 && strcasecmp(m.method.c_str(), "BYE") != 0) {
    status = 501;
    reason = "Not Implemented";
  }
  std::string answer = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& v : m.vias) answer += "Via: " + v + "\r\n";
  answer += "From: " + m.from + "\r\nTo: " + m.to + "\r\nCall-ID: " + m.callId + "\r\nCSeq: " +
            std::to_string(m.cseq) + " " + m.method + "\r\nContent-Length: 0\r\n\r\n";
  sendTo(answer, &m.source);
  if (!ours) Live555Log("SIP: a %s from outside the call was refused", m.method.c_str());
  if (!bye) return;
  fState = State::Ended;
  Live555Log("SIP: the far end ended the call");
  if (fByeHandler && !fByeTask) fByeTask = envir().taskScheduler().scheduleDelayedTask(0, byeTask, this);
}

void SIPClient::incomingHandler(void* client, int)
{
  SIPClient* c = static_cast<SIPClient*>(client);
  Message m;
  while (c->receive(m, 0)) {
    if (m.isRequest) {
      c->handleRequest(m);
    } else if (m.status == 200 && !strcasecmp(m.cseqMethod.c_str(), "INVITE") && c->fState == State::InCall) {
      // The far end did not hear our ACK.
      c->sendACK("z9hG4bK" + Token(), c->fToHeader);
    }
  }
  if (c->fState != State::InCall) c->envir().taskScheduler().turnOffBackgroundReadHandling(c->fSocket);
}

void SIPClient::byeTask(void* client)
{
  SIPClient* c = static_cast<SIPClient*>(client);
  c->fByeTask = nullptr;
  if (c->fByeHandler) c->fByeHandler(c->fByeData);
}
