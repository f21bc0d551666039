/* rtsp: the RTSP side of the live555 layer. An RTSP client (DESCRIBE,
 * SETUP over UDP, PLAY, TEARDOWN; Basic and Digest authentication), media
 * sessions and subsessions built from a session description, and the RTP
 * depacketizers for H.264 (RFC 6184: single NAL units, STAP-A, FU-A) and
 * AAC (RFC 3640 AU headers).
 *
 * Requests run on the calling thread with a bounded wait for the answer;
 * the response handler is then called from the event loop, as the callers
 * expect (they run the loop until it has been called). User names and
 * passwords never reach a log line: URLs are kept and logged without them
 * and the Authorization header is masked.
 */
#pragma once

#include "live555.h"
#include "rtspanswer.h"

#include <string>
#include <vector>

// ---- Authentication ----

class Authenticator {
public:
  Authenticator() = default;
  Authenticator(const char* username, const char* password) { setUsernameAndPassword(username, password); }
  void setUsernameAndPassword(const char* username, const char* password);
  const char* username() const { return fUsername.c_str(); }
  const char* password() const { return fPassword.c_str(); }
  const char* realm() const { return fRealm.c_str(); }
  const char* nonce() const { return fNonce.c_str(); }
  bool haveCredentials() const { return !fUsername.empty() || !fPassword.empty(); }
  // Takes a challenge (the value of one WWW-Authenticate header); false
  // when it is neither Basic nor Digest.
  bool takeChallenge(const std::string& headerValue);
  // The Authorization header value for a request ("" without credentials
  // or challenge).
  std::string authorization(const char* method, const char* uri);

private:
  std::string fUsername, fPassword, fRealm, fNonce, fOpaque, fQop;
  bool fDigest = false, fHaveChallenge = false;
  unsigned fNonceCount = 0;
};

// MD5 of bytes, as 32 lower-case hexadecimal digits (Digest's hash).
std::string Live555MD5Hex(const std::string& bytes);

// A URL with any "user:password@" replaced by "***:***@", for log lines.
std::string MaskURLCredentials(const std::string& url);

// ---- Sessions ----

class MediaSession;
class RTSPClient;

class MediaSubsession {
public:
  ~MediaSubsession();
  MediaSubsession(const MediaSubsession&) = delete;
  MediaSubsession& operator=(const MediaSubsession&) = delete;

  MediaSession& parentSession() const { return fParent; }
  const char* mediumName() const { return fMediumName.c_str(); }   // "video", "audio", ...
  const char* codecName() const { return fCodecName.c_str(); }     // upper case: "H264", "MPEG4-GENERIC"
  const char* protocolName() const { return "RTP"; }
  const char* controlPath() const { return fControlPath.c_str(); }
  uint8_t rtpPayloadFormat() const { return fPayloadFormat; }
  unsigned rtpTimestampFrequency() const { return fTimestampFrequency; }
  unsigned numChannels() const { return fNumChannels; }
  const char* fmtp_config() const { return fConfig.c_str(); }
  const char* fmtp_spropparametersets() const { return fSpropParameterSets.c_str(); }
  const char* fmtp_mode() const { return fMode.c_str(); }
  unsigned fmtp_sizelength() const { return fSizeLength; }
  unsigned fmtp_indexlength() const { return fIndexLength; }
  unsigned fmtp_indexdeltalength() const { return fIndexDeltaLength; }
  unsigned videoWidth() const { return fVideoWidth; }
  unsigned videoHeight() const { return fVideoHeight; }
  unsigned videoFPS() const { return fVideoFPS; }

  // Opens the RTP and RTCP sockets (an even port and the next one, on the
  // address the RTSP connection uses, else any) and the source for the
  // codec; false with the reason in the environment's result message.
  bool initiate(int useSpecialRTPoffset = -1);
  void deInitiate();
  uint16_t clientPortNum() const { return fClientPort; }
  // Before initiate(): receive on this (even) port and the next instead of
  // free ones, as an offer to the far end promised.
  void setClientPortNum(uint16_t port) { fClientPort = port; }
  Groupsock* rtpSocket() const { return fRTPSocket; }
  Groupsock* rtcpSocket() const { return fRTCPSocket; }
  RTPSource* rtpSource() const { return fRTPSource; }
  FramedSource* readSource() const { return fRTPSource; }
  RTCPInstance* rtcpInstance() const { return fRTCPInstance; }
  // Set by SETUP.
  const char* sessionId() const { return fSessionId.c_str(); }
  uint16_t serverPortNum() const { return fServerPort; }

  void* miscPtr = nullptr;  // the caller's
  MediaSink* sink = nullptr;

private:
  friend class MediaSession;
  friend class RTSPClient;
  explicit MediaSubsession(MediaSession& parent) : fParent(parent) {}

  MediaSession& fParent;
  std::string fMediumName, fCodecName, fControlPath, fConfig, fSpropParameterSets, fMode;
  uint8_t fPayloadFormat = 0;
  unsigned fTimestampFrequency = 0, fNumChannels = 1;
  unsigned fSizeLength = 0, fIndexLength = 0, fIndexDeltaLength = 0;
  unsigned fVideoWidth = 0, fVideoHeight = 0, fVideoFPS = 0;
  uint16_t fClientPort = 0, fServerPort = 0;
  Groupsock* fRTPSocket = nullptr;
  Groupsock* fRTCPSocket = nullptr;
  RTPSource* fRTPSource = nullptr;
  RTCPInstance* fRTCPInstance = nullptr;
  std::string fSessionId;
};

// A session description's media, one subsession per media line with RTP
// transport. The description is read with the SDP library.
class MediaSession : public Medium {
public:
  // Null with the reason in the environment's result message when the text
  // is no valid session description or has no media.
  static MediaSession* createNew(UsageEnvironment& env, const char* sdpDescription);
  ~MediaSession() override;
  const char* controlPath() const { return fControlPath.c_str(); }
  const char* sessionName() const { return fSessionName.c_str(); }
  bool hasSubsessions() const { return !fSubsessions.empty(); }
  unsigned numSubsessions() const { return unsigned(fSubsessions.size()); }
  MediaSubsession* subsession(unsigned i) const { return i < fSubsessions.size() ? fSubsessions[i] : nullptr; }
  // The address the subsessions' sockets are bound to when initiated
  // (INADDR_ANY by default; an RTSP client's localAddress() keeps them on
  // the interface that faces the server).
  void setReceivingInterface(in_addr address) { fLocalAddress = address; }
  in_addr receivingInterface() const { return fLocalAddress; }

private:
  friend class RTSPClient;
  explicit MediaSession(UsageEnvironment& env) : Medium(env) {}
  bool parse(const char* text);

  std::string fControlPath, fSessionName;
  std::vector<MediaSubsession*> fSubsessions;
  in_addr fLocalAddress{htonl(INADDR_ANY)};
};

class MediaSubsessionIterator {
public:
  explicit MediaSubsessionIterator(const MediaSession& session) : fSession(session) {}
  MediaSubsession* next() { return fSession.subsession(fNext++); }
  void reset() { fNext = 0; }

private:
  const MediaSession& fSession;
  unsigned fNext = 0;
};

// ---- RTSP client ----

class RTSPClient : public Medium {
public:
  // `resultCode` 0: success, `resultString` the answer's body (DESCRIBE:
  // the description) or null; otherwise the RTSP status code (401, 404...)
  // or a negative errno, and `resultString` the reason. The receiver
  // delete[]s `resultString`.
  using responseHandler = void(RTSPClient* rtspClient, int resultCode, char* resultString);

  // Null (reason in the result message) when the URL is no rtsp:// URL.
  // "user:password@" in the URL become the credentials.
  static RTSPClient* createNew(UsageEnvironment& env, const char* rtspURL, int verbosityLevel = 0,
                               const char* applicationName = nullptr, uint16_t tunnelOverHTTPPortNum = 0,
                               int socketNumToServer = -1);
  ~RTSPClient() override;

  unsigned sendDescribeCommand(responseHandler* handler, Authenticator* authenticator = nullptr);
  unsigned sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, bool streamOutgoing = false,
                            bool streamUsingTCP = false, bool forceMulticastOnUnspecified = false,
                            Authenticator* authenticator = nullptr);
  unsigned sendPlayCommand(MediaSession& session, responseHandler* handler, double start = 0.0, double end = -1.0,
                           float scale = 1.0f, Authenticator* authenticator = nullptr);
  unsigned sendPlayCommand(MediaSubsession& subsession, responseHandler* handler, double start = 0.0,
                           double end = -1.0, float scale = 1.0f, Authenticator* authenticator = nullptr);
  unsigned sendTeardownCommand(MediaSession& session, responseHandler* handler, Authenticator* authenticator = nullptr);
  unsigned sendTeardownCommand(MediaSubsession& subsession, responseHandler* handler,
                               Authenticator* authenticator = nullptr);
  unsigned sendOptionsCommand(responseHandler* handler, Authenticator* authenticator = nullptr);
  // An empty `parameterName` asks for nothing: the server only notes that
  // the session is alive.
  unsigned sendGetParameterCommand(MediaSession& session, responseHandler* handler, const char* parameterName,
                                   Authenticator* authenticator = nullptr);

  // Keep-alive: once PLAY succeeds, a GET_PARAMETER (OPTIONS where the
  // server refuses GET_PARAMETER) goes out every half of the session's
  // time-out (the Session header's timeout=, else 60 s), from the event
  // loop, until TEARDOWN. On by default.
  void setKeepAlive(bool on) { fKeepAliveOn = on; }
  unsigned sessionTimeoutParameter() const { return fSessionTimeout; }
  unsigned keepAlivesSent() const { return fKeepAlivesSent; }

  // `control` (an a=control value) against `base` (Content-Base, or the
  // URL asked for): an absolute URL stands, "*" or nothing is the base, a
  // path from "/" replaces the base's path, anything else follows it after
  // a "/".
  static std::string resolveControlURL(const std::string& base, const std::string& control);

  // The URL without credentials.
  const char* url() const { return fURL.c_str(); }
  // The longest wait for a connection or an answer, in milliseconds.
  void setTimeout(unsigned milliseconds) { fTimeoutMs = milliseconds; }
  unsigned timeout() const { return fTimeoutMs; }
  Authenticator& authenticator() { return fAuth; }
  const char* sessionId() const { return fSessionId.c_str(); }
  // The local address of the connection to the server (unset before the
  // first request).
  in_addr localAddress() const { return fLocal; }

  // rtsp://[user:password@]host[:port][/path]; false when it is not one.
  static bool parseRTSPURL(const char* url, std::string& username, std::string& password, std::string& host,
                           uint16_t& port, std::string& urlWithoutCredentials);

protected:
  RTSPClient(UsageEnvironment& env, int verbosityLevel, const char* applicationName);

private:
  using Response = RTSPAnswer;
  unsigned send(const char* method, const std::string& uri, const std::string& extraHeaders,
                responseHandler* handler, Authenticator* authenticator, Response* out = nullptr,
                const std::string& body = "");
  // One request and its answer; a negative errno or the status code.
  int transact(const char* method, const std::string& uri, const std::string& extraHeaders,
               Authenticator& auth, Response& r, std::string& error, const std::string& body = "");
  bool connectToServer(std::string& error);
  bool readResponse(Response& r, std::string& error, const char* method);
  void log(const char* what, const std::string& text) const;
  std::string sessionURL(const MediaSession& session) const;
  std::string subsessionURL(const MediaSubsession& subsession) const;
  void finish(responseHandler* handler, int code, const std::string& text);
  static void deliverResponses(void* client);
  void scheduleKeepAlive();
  void stopKeepAlive();
  static void keepAliveTask(void* client);

  int fVerbosity;
  std::string fUserAgent, fURL, fHost;
  uint16_t fPort = 554;
  Authenticator fAuth;
  int fSocket = -1;
  in_addr fLocal{htonl(INADDR_ANY)};
  unsigned fCSeq = 1;
  unsigned fTimeoutMs = 10000;
  std::string fSessionId, fBaseURL, fInput;
  struct Pending {
    responseHandler* handler;
    int code;
    std::string text;
  };
  std::vector<Pending> fPending;
  TaskToken fDeliverTask = nullptr;
  bool fKeepAliveOn = true, fGetParameterRefused = false;
  unsigned fSessionTimeout = 0, fKeepAlivesSent = 0;
  std::string fKeepAliveURL;
  TaskToken fKeepAliveTask = nullptr;
};

// ---- Depacketizers ----

// H.264 over RTP (RFC 6184): single NAL units, STAP-A and FU-A gathered into
// one access unit a frame, each NAL unit after a four-byte start code, in
// the reader's buffer as the packets come (no copy of its own). The unit
// ends with the marker bit or when the timestamp changes. A unit with a
// lost or out-of-order packet (a sequence gap inside it, an FU-A without its
// start or its end) is dropped with one log line; the next unit is read as
// usual.
class H264VideoRTPSource : public RTPSource {
public:
  static H264VideoRTPSource* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                       unsigned rtpTimestampFrequency = 90000);
  const char* MIMEtype() const override { return "video/H264"; }
  uint64_t unitsDelivered() const { return fUnitsDelivered; }
  uint64_t unitsDropped() const { return fUnitsDropped; }
  // The NAL unit types of the last unit delivered, in order.
  const std::vector<uint8_t>& lastUnitNALTypes() const { return fLastTypes; }
  // True when the last unit delivered holds an IDR slice.
  bool lastUnitIsIDR() const;

protected:
  H264VideoRTPSource(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, unsigned rtpTimestampFrequency)
      : RTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency)
  {
  }
  void doGetNextFrame() override;
  bool processPayload(const uint8_t* payload, size_t size, bool marker, uint16_t seq, uint32_t timestamp) override;

private:
  void append(const uint8_t* data, size_t size);
  void beginNAL(uint8_t header);
  void resetUnit();
  // Ends the unit in progress: true when it is whole and goes to the reader.
  bool endUnit(const char* why);
  static void heldPacketTask(void* source);

  bool fInUnit = false, fDamaged = false, fInFU = false, fHaveSeq = false;
  uint16_t fLastSeq = 0;
  uint32_t fUnitTimestamp = 0;
  std::string fDamage;
  std::vector<uint8_t> fTypes, fLastTypes;
  // A packet that began the next unit while the last one had no marker:
  // kept for the next read.
  std::vector<uint8_t> fHeld;
  bool fHeldMarker = false;
  uint16_t fHeldSeq = 0;
  uint32_t fHeldTimestamp = 0;
  TaskToken fHeldTask = nullptr;
  uint64_t fUnitsDelivered = 0, fUnitsDropped = 0;
};

// What follows a dropped unit refers to pictures that never came: a
// recorder passes units only from the next key picture on. Asked once for
// each unit the source delivers, right after it delivered it.
class H264KeyGate {
public:
  bool pass(const H264VideoRTPSource* source)
  {
    if (!source) return true;
    if (source->unitsDropped() != fDropsSeen) {
      fDropsSeen = source->unitsDropped();
      fAwaitKey = true;
    }
    if (fAwaitKey && source->lastUnitIsIDR()) fAwaitKey = false;
    if (fAwaitKey) ++fUnitsHeld;
    return !fAwaitKey;
  }
  // Units kept back while waiting for a key picture.
  uint64_t unitsHeld() const { return fUnitsHeld; }

private:
  uint64_t fDropsSeen = 0, fUnitsHeld = 0;
  bool fAwaitKey = false;
};

// AAC over RTP (RFC 3640, "mpeg4-generic"): each access unit of a packet is
// one frame (the AU headers give their sizes), one fragmented over several
// packets is gathered until the marker. Bad AU headers drop the packet with
// a log line.
class MPEG4GenericRTPSource : public RTPSource {
public:
  static MPEG4GenericRTPSource* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                          unsigned rtpTimestampFrequency, const char* mediumName, const char* mode,
                                          unsigned sizeLength, unsigned indexLength, unsigned indexDeltaLength);
  const char* MIMEtype() const override { return "audio/MPEG4-GENERIC"; }
  uint64_t unitsDelivered() const { return fUnitsDelivered; }
  uint64_t packetsDropped() const { return fPacketsDropped; }

protected:
  MPEG4GenericRTPSource(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                        unsigned rtpTimestampFrequency, unsigned sizeLength, unsigned indexLength,
                        unsigned indexDeltaLength)
      : RTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency), fSizeLength(sizeLength),
        fIndexLength(indexLength), fIndexDeltaLength(indexDeltaLength)
  {
  }
  void doGetNextFrame() override;
  bool processPayload(const uint8_t* payload, size_t size, bool marker, uint16_t seq, uint32_t timestamp) override;

private:
  bool takeNextAU();
  static void nextAUTask(void* source);

  unsigned fSizeLength, fIndexLength, fIndexDeltaLength;
  // AUs of the last packet not yet read, where they are in the packet
  // buffer (no packet is read until they are taken).
  const uint8_t* fPayload = nullptr;
  std::vector<std::pair<size_t, size_t>> fAUs;  // offset, size
  size_t fNextAU = 0;
  uint32_t fPacketTimestamp = 0;
  bool fFragmenting = false, fFragmentDamaged = false, fHaveSeq = false;
  uint16_t fLastSeq = 0;
  TaskToken fTask = nullptr;
  uint64_t fUnitsDelivered = 0, fPacketsDropped = 0;
};
