/* sip: a minimal SIP user agent client of the live555 layer. It places one
 * call over UDP: INVITE with the caller's session description, provisional
 * answers (100, 180) awaited, the 200's description taken as the answer and
 * acknowledged; BYE ends the call from either side.
 *
 * Like the RTSP client, INVITE and BYE run on the calling thread with a
 * bounded wait (retransmitted on UDP at 500 ms, doubling); a BYE from the
 * far end is answered from the event loop and reported to the BYE handler.
 */
#pragma once

#include "rtsp.h"
#include "sipmessage.h"

#include <string>
#include <vector>

class SIPClient : public Medium {
public:
  enum class State { Idle, Calling, InCall, Ended, Error };

  // Null (reason in the result message) when no UDP socket can be opened
  // on `localAddress`.
  static SIPClient* createNew(UsageEnvironment& env, in_addr localAddress, const char* applicationName = nullptr,
                              int verbosityLevel = 0);
  ~SIPClient() override;

  // Calls `sipURL` (sip:user@host[:port]) offering `offerSDP`. The answer's
  // description (new[], the caller delete[]s it) on a 200; null when the far
  // end refuses (its status in lastStatus()), sends no final answer within
  // the time-out (-ETIMEDOUT), or answers without a description; the reason
  // is in the result message.
  char* invite(const char* sipURL, const char* offerSDP);
  // The answer's media for the RTP receivers: one subsession per answered
  // level, each to receive on the port this side offered for that level
  // (initiate() them). Null before an answer.
  MediaSession* createMediaSession();
  // Ends the call; true once the far end has answered the BYE with 2xx.
  bool sendBYE();
  // Called from the event loop once the far end has ended the call.
  void setByeHandler(TaskFunc* handler, void* clientData)
  {
    fByeHandler = handler;
    fByeData = clientData;
  }

  void setTimeout(unsigned milliseconds) { fTimeoutMs = milliseconds; }
  State state() const { return fState; }
  int lastStatus() const { return fLastStatus; }
  uint16_t localPort() const { return fLocalPort; }

private:
  using Message = SIPMessage;
  SIPClient(UsageEnvironment& env, int socketNum, in_addr local, uint16_t port, const char* applicationName,
            int verbosity);
  bool sendTo(const std::string& text, const sockaddr_in* to = nullptr);
  // Waits for a response to (cseq, method), retransmitting `request` on
  // the UDP timers until a provisional answer; false on the time-out.
  bool await(unsigned cseq, const char* method, const std::string& request, Message& final);
  bool receive(Message& m, int waitMs);
  void handleRequest(const Message& m);
  void sendACK(const std::string& branch, const std::string& to);
  std::string headers(const char* method, const std::string& uri, unsigned cseq, const std::string& branch,
                      const std::string& to) const;
  static void incomingHandler(void* client, int mask);
  static void byeTask(void* client);

  int fSocket;
  in_addr fLocal;
  uint16_t fLocalPort;
  std::string fUserAgent;
  int fVerbosity;
  sockaddr_in fPeer{};
  std::string fRequestURI, fRemoteTarget, fToHeader, fFromTag, fCallId, fAnswer, fOffer;
  unsigned fCSeq = 1;
  unsigned fTimeoutMs = 10000;
  int fLastStatus = 0;
  State fState = State::Idle;
  TaskFunc* fByeHandler = nullptr;
  void* fByeData = nullptr;
  TaskToken fByeTask = nullptr;
};
