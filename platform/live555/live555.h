/* live555: stands in for the LIVE555 Streaming Media classes the transport
 * library calls: a basic task scheduler whose event loop runs until a watch
 * byte is set, a usage environment, IPv4 groupsocks (time to live, receiving
 * interface, source-specific join falling back to an ordinary one), a simple
 * RTP source, a basic UDP source, a byte-stream file source, a media sink
 * that pulls frames from a source, and a minimal RTCP instance that sends
 * receiver reports and a goodbye, takes sender reports in for
 * synchronisation and hands a goodbye to its handler. rtsp.h adds the RTSP
 * client, media sessions built from SDP and the H.264 and AAC
 * depacketizers. It does not do SIP, sending of RTP, RTCP sender reports,
 * IPv6 or multi-threaded use of one scheduler: everything of one
 * environment runs on the thread running its event loop, except the watch
 * byte, which any thread may set.
 */
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// ---- Scheduler and environment ----

using TaskFunc = void(void* clientData);
using TaskToken = void*;
using EventLoopWatchVariable = std::atomic<char>;

class TaskScheduler {
public:
  virtual ~TaskScheduler() = default;
  enum { SOCKET_READABLE = 1, SOCKET_WRITABLE = 2, SOCKET_EXCEPTION = 4 };
  using BackgroundHandlerProc = void(void* clientData, int mask);

  // Runs `proc` once after `microseconds`; the token unschedules it.
  virtual TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) = 0;
  // Cancels the task (if still pending) and clears the token.
  virtual void unscheduleDelayedTask(TaskToken& prevTask) = 0;
  // Calls `handler` whenever the socket is ready for any event of
  // `conditionSet`; a null handler or empty set turns handling off.
  virtual void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handler,
                                     void* clientData) = 0;
  void turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc* handler, void* clientData)
  {
    setBackgroundHandling(socketNum, SOCKET_READABLE, handler, clientData);
  }
  void turnOffBackgroundReadHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }
  void disableBackgroundHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }
  // Handles events until `*watchVariable` is non-zero (forever when null).
  // The byte is looked at at least once per maximum delay.
  virtual void doEventLoop(EventLoopWatchVariable* watchVariable = nullptr) = 0;
};

class BasicTaskScheduler : public TaskScheduler {
public:
  // `maxSchedulerGranularity`: the longest one wait for events lasts, in
  // microseconds.
  static BasicTaskScheduler* createNew(unsigned maxSchedulerGranularity = 10000);
  ~BasicTaskScheduler() override;

  TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) override;
  void unscheduleDelayedTask(TaskToken& prevTask) override;
  void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handler, void* clientData) override;
  void doEventLoop(EventLoopWatchVariable* watchVariable = nullptr) override;
  // One round: waits up to `maxDelayTime` microseconds (0: the
  // granularity) for an event, then runs what is due.
  void SingleStep(unsigned maxDelayTime = 0);
  unsigned maxSchedulerGranularity() const { return fMaxGranularity; }
  // At most one wait for sockets a `microseconds` (0: none): a stream of
  // datagrams is then taken in gathered runs, not each on a wake of its own.
  void setMinimumWakeInterval(unsigned microseconds) { fMinWakeInterval = microseconds; }

private:
  explicit BasicTaskScheduler(unsigned maxSchedulerGranularity);
  struct Handler {
    int conditionSet;
    BackgroundHandlerProc* proc;
    void* clientData;
  };
  struct Delayed {
    int64_t due;  // monotonic microseconds
    TaskFunc* proc;
    void* clientData;
  };
  unsigned fMaxGranularity;
  std::map<int, Handler> fHandlers;
  std::map<uintptr_t, Delayed> fDelayed;  // by token
  uintptr_t fNextToken = 1;
  std::vector<pollfd> fPollFds;  // kept: a round allocates nothing
  int fStepDepth = 0;
  unsigned fMinWakeInterval = 0;
  int64_t fLastEventUs = 0;
};

class UsageEnvironment {
public:
  virtual ~UsageEnvironment() = default;
  TaskScheduler& taskScheduler() const { return fScheduler; }
  // Frees the environment when nothing is attached to it any more; whether
  // it did.
  virtual bool reclaim();
  void setResultMsg(const char* msg) { fResultMsg = msg ? msg : ""; }
  void setResultMsg(const char* msg1, const char* msg2) { fResultMsg = std::string(msg1 ? msg1 : "") + (msg2 ? msg2 : ""); }
  // A message followed by the text of the current `errno`.
  void setResultErrMsg(const char* msg);
  const char* getResultMsg() const { return fResultMsg.c_str(); }
  int getErrno() const { return fErrno; }
  // Objects attached to the environment (media, groupsocks); reclaim waits
  // for none.
  void attach() { ++fAttached; }
  void detach() { --fAttached; }

protected:
  explicit UsageEnvironment(TaskScheduler& scheduler) : fScheduler(scheduler) {}

private:
  TaskScheduler& fScheduler;
  std::string fResultMsg;
  int fErrno = 0;
  int fAttached = 0;
};

class BasicUsageEnvironment : public UsageEnvironment {
public:
  static BasicUsageEnvironment* createNew(TaskScheduler& scheduler);

private:
  explicit BasicUsageEnvironment(TaskScheduler& scheduler) : UsageEnvironment(scheduler) {}
};

// ---- Sockets ----

// A port kept in network order.
class Port {
public:
  explicit Port(uint16_t hostOrderNum = 0) : fNum(htons(hostOrderNum)) {}
  uint16_t num() const { return fNum; }  // network order
  uint16_t hostOrder() const { return ntohs(fNum); }

private:
  uint16_t fNum;
};

// Sets the socket's receive buffer to at least `requestedSize` bytes where
// the system allows; the size granted.
unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
unsigned getReceiveBufferSize(UsageEnvironment& env, int socket);

bool IsMulticastAddress(in_addr a);

// A datagram socket bound to a port: on a multicast group it joins the
// group (source-specific when a source filter is given, an ordinary join
// when the system refuses that), on any other address it binds it. A
// groupsock that failed has socketNum() < 0 and the reason in the
// environment's result message.
class Groupsock {
public:
  // Any-source: `ttl` for what it sends; `receivingInterface` the interface
  // joined on (INADDR_ANY: the system's choice).
  Groupsock(UsageEnvironment& env, in_addr groupAddr, Port port, uint8_t ttl,
            in_addr receivingInterface = in_addr{htonl(INADDR_ANY)});
  // Source-specific: only datagrams from `sourceFilterAddr`.
  Groupsock(UsageEnvironment& env, in_addr groupAddr, in_addr sourceFilterAddr, Port port, uint8_t ttl = 1,
            in_addr receivingInterface = in_addr{htonl(INADDR_ANY)});
  ~Groupsock();
  Groupsock(const Groupsock&) = delete;
  Groupsock& operator=(const Groupsock&) = delete;

  int socketNum() const { return fSocket; }
  UsageEnvironment& env() const { return fEnv; }
  in_addr groupAddress() const { return fGroup; }
  in_addr sourceFilterAddress() const { return fSource; }
  bool isSSM() const { return fSSM; }  // false when the source-specific join fell back
  Port port() const { return fPort; }
  uint8_t ttl() const { return fTTL; }

  // Where output() sends: the group and port by default.
  void changeDestinationParameters(in_addr newDestAddr, Port newDestPort);
  void removeAllDestinations() { fHaveDest = false; }
  bool output(const uint8_t* buffer, unsigned bufferSize);
  // One datagram into `buffer`; false on an error (would-block is not one:
  // it reads 0 bytes). `fromAddress` gets the sender.
  bool handleRead(uint8_t* buffer, unsigned bufferMaxSize, unsigned& bytesRead, sockaddr_in& fromAddress);
  // The next datagram where it lies (valid until the next read); the same
  // answers as handleRead. With batched reads on, one call takes up to
  // kBatchDatagrams from the socket and the next ones hand them out.
  bool nextDatagram(const uint8_t*& data, unsigned& size, sockaddr_in& fromAddress);
  static constexpr unsigned kBatchDatagrams = 64;
  // The last read took fewer than it asked: the socket was empty then.
  bool lastReadWasShort() const;
  void setBatchedReads(bool on);
  bool batchedReads() const { return fBatched; }
  // Datagrams already taken from the socket and not yet handed out: the
  // socket's readiness no longer tells of them.
  bool hasPending() const;

private:
  void open(bool sourceSpecific, in_addr receivingInterface);
  struct Batch;
  std::unique_ptr<Batch> fBatch;
  bool fBatched = false;

  UsageEnvironment& fEnv;
  int fSocket = -1;
  in_addr fGroup, fSource{};
  Port fPort;
  uint8_t fTTL;
  bool fSSM = false;
  bool fHaveDest = true;
  sockaddr_in fDest{};
};

// ---- Sources and sinks ----

class Medium {
public:
  UsageEnvironment& envir() const { return fEnv; }
  // Deletes a medium (null allowed).
  static void close(Medium* medium) { delete medium; }

protected:
  explicit Medium(UsageEnvironment& env) : fEnv(env) { fEnv.attach(); }
  virtual ~Medium() { fEnv.detach(); }

private:
  UsageEnvironment& fEnv;
};

class FramedSource : public Medium {
public:
  using afterGettingFunc = void(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                timeval presentationTime, unsigned durationInMicroseconds);
  using onCloseFunc = void(void* clientData);

  // Asks for the next frame into `to`; `afterGettingFunc` is called (from the
  // event loop) when it is there, `onCloseFunc` when the source has ended.
  void getNextFrame(uint8_t* to, unsigned maxSize, afterGettingFunc* afterGettingFunc, void* afterGettingClientData,
                    onCloseFunc* onCloseFunc, void* onCloseClientData);
  void stopGettingFrames();
  bool isCurrentlyAwaitingData() const { return fIsCurrentlyAwaitingData; }
  virtual const char* MIMEtype() const { return "application/OCTET-STREAM"; }
  // Tells the reader the source has ended.
  static void handleClosure(void* clientData);
  void handleClosure();

protected:
  explicit FramedSource(UsageEnvironment& env) : Medium(env) {}
  virtual void doGetNextFrame() = 0;
  virtual void doStopGettingFrames() {}
  // Hands the frame in fTo to the reader.
  static void afterGetting(FramedSource* source);

  uint8_t* fTo = nullptr;
  unsigned fMaxSize = 0, fFrameSize = 0, fNumTruncatedBytes = 0, fDurationInMicroseconds = 0;
  timeval fPresentationTime{};

private:
  afterGettingFunc* fAfterGettingFunc = nullptr;
  void* fAfterGettingClientData = nullptr;
  onCloseFunc* fOnCloseFunc = nullptr;
  void* fOnCloseClientData = nullptr;
  bool fIsCurrentlyAwaitingData = false;
};

// Each datagram of the groupsock is one frame (cut to the reader's size).
class BasicUDPSource : public FramedSource {
public:
  static BasicUDPSource* createNew(UsageEnvironment& env, Groupsock* inputGS);
  ~BasicUDPSource() override;
  Groupsock* gs() const { return fInputGS; }

private:
  BasicUDPSource(UsageEnvironment& env, Groupsock* inputGS);
  void doGetNextFrame() override;
  void doStopGettingFrames() override;
  static void incomingPacketHandler(void* source, int mask);

  // What the groupsock already holds is read from the loop, not when the
  // socket next becomes readable.
  void readDatagrams();
  void schedulePending();
  static void pendingTask(void* source);

  Groupsock* fInputGS;
  bool fHaveStartedReading = false;
  TaskToken fPendingTask = nullptr;
};

// RTP reception statistics of the one sender a receiver report names.
struct RTPReceptionStats {
  bool haveSender = false;
  uint32_t ssrc = 0;
  uint32_t baseSeq = 0, maxSeq = 0, cycles = 0;  // extended sequence numbers
  uint32_t received = 0, expectedPrior = 0, receivedPrior = 0;
  double jitter = 0;
  int64_t lastTransit = 0;
  bool haveTransit = false;
  uint32_t srSSRC = 0;                    // of the last sender report
  uint32_t lastSRntp = 0;                 // middle 32 bits of the last sender report's NTP time
  int64_t lastSRreceivedUs = 0;           // monotonic
  // The last sender report's whole NTP time and its RTP timestamp: the
  // sender's clock that presentation times follow once it is known.
  bool haveSRTime = false;
  uint32_t srNTPseconds = 0, srNTPfraction = 0, srRTPtimestamp = 0;
  sockaddr_in senderAddress{};            // where its RTP came from
};

// RTP packets of one payload type; each payload is one frame (subclasses
// gather several packets into one frame, or cut one into several). Packets
// of another payload type, or that are no RTP version 2 packets, are
// dropped and counted. Presentation times follow the RTP timestamps: from
// the arrival of the first packet until a sender report has given the
// sender's clock, on that clock afterwards.
class RTPSource : public FramedSource {
public:
  ~RTPSource() override;
  Groupsock* RTPgs() const { return fRTPInterface; }
  uint8_t rtpPayloadFormat() const { return fRTPPayloadFormat; }
  unsigned timestampFrequency() const { return fTimestampFrequency; }
  uint32_t SSRC() const { return fSSRC; }  // this receiver's own, for its reports
  uint32_t lastReceivedSSRC() const { return fStats.ssrc; }
  const RTPReceptionStats& receptionStats() const { return fStats; }
  RTPReceptionStats& receptionStats() { return fStats; }
  uint64_t droppedPackets() const { return fDropped; }
  // The payload type of the last packet dropped for its type (-1: none).
  int lastDroppedPayloadType() const { return fLastDroppedType; }
  // Whether presentation times are on the sender's clock (a sender report
  // has come).
  bool hasBeenSynchronizedUsingRTCP() const { return fStats.haveSRTime; }
  // The presentation time of an RTP timestamp.
  timeval presentationTimeOf(uint32_t rtpTimestamp);
  // The RTP timestamp of the frame last handed on (its presentation time's).
  uint32_t frameTimestamp() const { return fFrameTimestamp; }

protected:
  RTPSource(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, unsigned rtpTimestampFrequency);
  void doGetNextFrame() override;
  void doStopGettingFrames() override;
  // One packet's payload. Returns true when a frame is complete in fTo
  // (fFrameSize, fNumTruncatedBytes set; the presentation time is that of
  // `timestamp` unless the subclass set fPresentationTime and returns
  // with fOwnPresentationTime). The default copies the payload as one frame.
  virtual bool processPayload(const uint8_t* payload, size_t size, bool marker, uint16_t seq, uint32_t timestamp);
  // Hands a frame that was completed outside a packet's arrival (data kept
  // from an earlier packet) to the reader.
  void deliverFrame(uint32_t timestamp);
  bool fOwnPresentationTime = false;
  uint32_t fFrameTimestamp = 0;  // set with an own presentation time

private:
  static void networkReadHandler(void* source, int mask);
  // One packet taken from the socket; false when none was there (or the
  // read failed).
  bool readPacket();
  void readPackets();
  void schedulePending();
  static void pendingTask(void* source);
  TaskToken fPendingTask = nullptr;
  // The reader's last ask reached the socket (not a part a subclass holds).
  bool fWantsPacket = false;
  void noteReceived(uint32_t ssrc, uint16_t seq, uint32_t timestamp, const sockaddr_in& from);
  bool fHaveTimeBase = false;
  timeval fBaseTime{};
  uint32_t fBaseTimestamp = 0;

  Groupsock* fRTPInterface;
  uint8_t fRTPPayloadFormat;
  unsigned fTimestampFrequency;
  uint32_t fSSRC;
  RTPReceptionStats fStats;
  uint64_t fDropped = 0;
  int fLastDroppedType = -1;
};

class SimpleRTPSource : public RTPSource {
public:
  static SimpleRTPSource* createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                    unsigned rtpTimestampFrequency, const char* mimeTypeString);
  const char* MIMEtype() const override { return fMIMEtypeString.c_str(); }

private:
  SimpleRTPSource(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, unsigned rtpTimestampFrequency,
                  const char* mimeTypeString)
      : RTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency), fMIMEtypeString(mimeTypeString ? mimeTypeString : "")
  {
  }
  std::string fMIMEtypeString;
};

// A file read in blocks of `preferredFrameSize` bytes (0: as many as the
// reader takes), one block each `playTimePerFrame` microseconds; closes at
// its end or on a read error.
class ByteStreamFileSource : public FramedSource {
public:
  // Null (reason in the environment's result message) when the file cannot
  // be opened.
  static ByteStreamFileSource* createNew(UsageEnvironment& env, const char* fileName, unsigned preferredFrameSize = 0,
                                         unsigned playTimePerFrame = 0);
  ~ByteStreamFileSource() override;
  uint64_t fileSize() const { return fFileSize; }
  bool readError() const { return fReadError; }

private:
  ByteStreamFileSource(UsageEnvironment& env, FILE* fid, unsigned preferredFrameSize, unsigned playTimePerFrame);
  void doGetNextFrame() override;
  void doStopGettingFrames() override;
  static void readTask(void* source);
  void doReadFromFile();

  FILE* fFid;
  unsigned fPreferredFrameSize, fPlayTimePerFrame;
  uint64_t fFileSize = 0;
  TaskToken fTask = nullptr;
  bool fReadError = false;
};

// Pulls frames from a source until it closes or stopPlaying().
class MediaSink : public Medium {
public:
  using afterPlayingFunc = void(void* clientData);
  // False (result message set) when the source is null or already read.
  bool startPlaying(FramedSource& source, afterPlayingFunc* afterFunc, void* afterClientData);
  virtual void stopPlaying();
  FramedSource* source() const { return fSource; }

protected:
  explicit MediaSink(UsageEnvironment& env) : Medium(env) {}
  // Asks the source for the next frame; false when it cannot.
  virtual bool continuePlaying() = 0;
  // The source closed: stops and calls the after-playing function.
  static void onSourceClosure(void* clientData);
  void onSourceClosure();

  FramedSource* fSource = nullptr;

private:
  afterPlayingFunc* fAfterFunc = nullptr;
  void* fAfterClientData = nullptr;
};

// ---- RTCP ----

// Receiver side of RTCP for one RTP source: receiver reports with the
// source description (CNAME) sent to the sender's RTCP address (the
// address its RTCP came from, else the RTP sender's address with its port
// plus one) at the interval of the session bandwidth, sender reports taken
// in for the report's delay fields, and a goodbye when closed.
class RTCPInstance : public Medium {
public:
  static RTCPInstance* createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW /* kbit/s */,
                                 const unsigned char* cname, MediaSink* sink, RTPSource* source,
                                 bool isSSMTransmitter = false);
  ~RTCPInstance() override;
  unsigned totSessionBW() const { return fTotSessionBW; }
  const std::string& CNAME() const { return fCNAME; }
  uint64_t reportsSent() const { return fReportsSent; }
  // The interval before the next report, in microseconds (RFC 3550's
  // deterministic part, before randomisation).
  int64_t reportInterval() const;
  // Called once (from the event loop) when a goodbye comes: with
  // `handleActiveParticipantsOnly`, only the goodbye of the sender whose RTP
  // was received counts. A null handler turns this off.
  void setByeHandler(TaskFunc* handlerTask, void* clientData, bool handleActiveParticipantsOnly = true);
  uint64_t sendersReportsReceived() const { return fSRsReceived; }

private:
  RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW, const unsigned char* cname,
               RTPSource* source);
  static void incomingReportHandler(void* instance, int mask);
  static void onExpire(void* instance);
  void schedule(bool initial);
  void sendReport(bool bye);
  bool destination(sockaddr_in* to) const;

  Groupsock* fRTCPInterface;
  unsigned fTotSessionBW;
  std::string fCNAME;
  RTPSource* fSource;
  TaskToken fTask = nullptr;
  sockaddr_in fSenderRTCP{};
  bool fHaveSenderRTCP = false;
  uint64_t fReportsSent = 0;
  uint64_t fSRsReceived = 0;
  double fAvgPacketSize = 128;  // bytes, with the UDP/IP header
  TaskFunc* fByeHandler = nullptr;
  void* fByeClientData = nullptr;
  bool fByeActiveOnly = true;
};

// This host's name, at most `maxLength` characters (RTCP's CNAME).
std::string HostNameForCNAME(size_t maxLength = 100);

// ---- Log ----

// Where the layer's log lines go (one line a call, without its end); null
// restores standard error. Any thread may log.
using Live555LogFunc = void(const char* line);
void setLive555LogFunction(Live555LogFunc* func);
void Live555Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
