#include "live555.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <stdarg.h>

#include <atomic>
#include <random>

namespace {

// Datagrams a source takes from its socket in one wake of the loop: at
// tens of thousands a second one poll each cost more than the datagrams.
constexpr int kDatagramsPerWake = 64;

int64_t NowUs()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

timeval WallClock()
{
  timeval t{};
  gettimeofday(&t, nullptr);
  return t;
}

uint32_t RandomSSRC()
{
  std::random_device rd;
  return uint32_t(rd());
}

}  // namespace

// ---- Log ----

namespace {
std::atomic<Live555LogFunc*> gLogFunc{nullptr};
}

void setLive555LogFunction(Live555LogFunc* func) { gLogFunc.store(func); }

void Live555Log(const char* format, ...)
{
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  if (Live555LogFunc* f = gLogFunc.load())
    f(line);
  else
    fprintf(stderr, "%s\n", line);
}

// ---- FramedSource ----

void FramedSource::getNextFrame(uint8_t* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                                void* afterGettingClientData, onCloseFunc* onCloseFunc, void* onCloseClientData)
{
  // Two readers at once would have the second's buffer written while the
  // first still waits: refused.
  if (fIsCurrentlyAwaitingData) {
    envir().setResultMsg("FramedSource::getNextFrame: attempt to read more than once at the same time");
    return;
  }
  fTo = to;
  fMaxSize = maxSize;
  fNumTruncatedBytes = 0;
  fDurationInMicroseconds = 0;
  fAfterGettingFunc = afterGettingFunc;
  fAfterGettingClientData = afterGettingClientData;
  fOnCloseFunc = onCloseFunc;
  fOnCloseClientData = onCloseClientData;
  fIsCurrentlyAwaitingData = true;
  doGetNextFrame();
}

void FramedSource::stopGettingFrames()
{
  fIsCurrentlyAwaitingData = false;
  doStopGettingFrames();
}

void FramedSource::afterGetting(FramedSource* source)
{
  source->fIsCurrentlyAwaitingData = false;
  if (source->fAfterGettingFunc)
    source->fAfterGettingFunc(source->fAfterGettingClientData, source->fFrameSize, source->fNumTruncatedBytes,
                              source->fPresentationTime, source->fDurationInMicroseconds);
}

void FramedSource::handleClosure(void* clientData) { static_cast<FramedSource*>(clientData)->handleClosure(); }

void FramedSource::handleClosure()
{
  fIsCurrentlyAwaitingData = false;
  if (fOnCloseFunc) fOnCloseFunc(fOnCloseClientData);
}

// ---- BasicUDPSource ----

BasicUDPSource* BasicUDPSource::createNew(UsageEnvironment& env, Groupsock* inputGS)
{
  if (!inputGS || inputGS->socketNum() < 0) {
    env.setResultMsg("BasicUDPSource: no socket to read");
    return nullptr;
  }
  return new BasicUDPSource(env, inputGS);
}

BasicUDPSource::BasicUDPSource(UsageEnvironment& env, Groupsock* inputGS) : FramedSource(env), fInputGS(inputGS) {}

BasicUDPSource::~BasicUDPSource()
{
  envir().taskScheduler().unscheduleDelayedTask(fPendingTask);
  envir().taskScheduler().turnOffBackgroundReadHandling(fInputGS->socketNum());
}

void BasicUDPSource::doGetNextFrame()
{
  if (!fHaveStartedReading) {
    envir().taskScheduler().turnOnBackgroundReadHandling(fInputGS->socketNum(), incomingPacketHandler, this);
    fHaveStartedReading = true;
  }
  if (fInputGS->hasPending()) schedulePending();
}

void BasicUDPSource::doStopGettingFrames()
{
  envir().taskScheduler().unscheduleDelayedTask(fPendingTask);
  envir().taskScheduler().turnOffBackgroundReadHandling(fInputGS->socketNum());
  fHaveStartedReading = false;
}

void BasicUDPSource::incomingPacketHandler(void* source, int) { static_cast<BasicUDPSource*>(source)->readDatagrams(); }

void BasicUDPSource::readDatagrams()
{
  // What the socket holds is taken in one wake, a bounded number at a
  // time so that the loop's other work still runs; datagrams that come
  // while no frame is asked for wait in the socket (or the batch).
  for (int k = 0; k < kDatagramsPerWake && isCurrentlyAwaitingData(); ++k) {
    sockaddr_in from{};
    const uint8_t* data = nullptr;
    unsigned n = 0;
    if (!fInputGS->nextDatagram(data, n, from) || n == 0) break;
    const unsigned copy = n < fMaxSize ? n : fMaxSize;
    memcpy(fTo, data, copy);
    fFrameSize = copy;
    fNumTruncatedBytes = n - copy;
    fPresentationTime = WallClock();
    afterGetting(this);
    // The socket was empty at the last read: no second read finds more.
    if (!fInputGS->hasPending() && fInputGS->batchedReads() && fInputGS->lastReadWasShort()) break;
  }
  if (fInputGS->hasPending() && isCurrentlyAwaitingData()) schedulePending();
}

void BasicUDPSource::schedulePending()
{
  if (!fPendingTask) fPendingTask = envir().taskScheduler().scheduleDelayedTask(0, pendingTask, this);
}

void BasicUDPSource::pendingTask(void* source)
{
  BasicUDPSource* s = static_cast<BasicUDPSource*>(source);
  s->fPendingTask = nullptr;
  if (s->isCurrentlyAwaitingData()) s->readDatagrams();
}

// ---- RTPSource ----

RTPSource::RTPSource(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat, unsigned rtpTimestampFrequency)
    : FramedSource(env), fRTPInterface(RTPgs), fRTPPayloadFormat(rtpPayloadFormat),
      fTimestampFrequency(rtpTimestampFrequency), fSSRC(RandomSSRC())
{
}

RTPSource::~RTPSource()
{
  envir().taskScheduler().unscheduleDelayedTask(fPendingTask);
  envir().taskScheduler().turnOffBackgroundReadHandling(fRTPInterface->socketNum());
}

SimpleRTPSource* SimpleRTPSource::createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                            unsigned rtpTimestampFrequency, const char* mimeTypeString)
{
  if (!RTPgs || RTPgs->socketNum() < 0) {
    env.setResultMsg("SimpleRTPSource: no socket to read");
    return nullptr;
  }
  return new SimpleRTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency, mimeTypeString);
}

void RTPSource::doGetNextFrame()
{
  fWantsPacket = true;
  envir().taskScheduler().turnOnBackgroundReadHandling(fRTPInterface->socketNum(), networkReadHandler, this);
  if (fRTPInterface->hasPending()) schedulePending();
}

void RTPSource::doStopGettingFrames()
{
  envir().taskScheduler().unscheduleDelayedTask(fPendingTask);
  envir().taskScheduler().turnOffBackgroundReadHandling(fRTPInterface->socketNum());
}

void RTPSource::schedulePending()
{
  if (!fPendingTask) fPendingTask = envir().taskScheduler().scheduleDelayedTask(0, pendingTask, this);
}

void RTPSource::pendingTask(void* source)
{
  RTPSource* s = static_cast<RTPSource*>(source);
  s->fPendingTask = nullptr;
  if (s->isCurrentlyAwaitingData() && s->fWantsPacket) s->readPackets();
}

void RTPSource::noteReceived(uint32_t ssrc, uint16_t seq, uint32_t timestamp, const sockaddr_in& from)
{
  RTPReceptionStats& st = fStats;
  if (!st.haveSender || st.ssrc != ssrc) {
    // A new sender (or one that restarted with another SSRC): counts anew.
    // Its sender report may have come before its first RTP packet.
    const RTPReceptionStats before = st;
    st = RTPReceptionStats{};
    if (before.lastSRntp && before.srSSRC == ssrc) {
      st.srSSRC = ssrc;
      st.lastSRntp = before.lastSRntp;
      st.lastSRreceivedUs = before.lastSRreceivedUs;
      // and with it the sender's clock (ffmpeg sends its first report
      // just before its first packet, the next one 5 s later).
      st.haveSRTime = before.haveSRTime;
      st.srNTPseconds = before.srNTPseconds;
      st.srNTPfraction = before.srNTPfraction;
      st.srRTPtimestamp = before.srRTPtimestamp;
    }
    st.haveSender = true;
    st.ssrc = ssrc;
    st.baseSeq = st.maxSeq = seq;
  } else {
    const uint16_t maxLow = uint16_t(st.maxSeq & 0xFFFF);
    const int16_t delta = int16_t(uint16_t(seq - maxLow));
    if (delta > 0) {
      if (seq < maxLow) st.cycles += 0x10000;  // wrapped
      st.maxSeq = st.cycles | seq;
    }
  }
  ++st.received;
  st.senderAddress = from;
  // Interarrival jitter (RFC 3550, A.8) in timestamp units.
  if (fTimestampFrequency) {
    const int64_t arrival = NowUs() * int64_t(fTimestampFrequency) / 1000000;
    const int64_t transit = arrival - int64_t(timestamp);
    if (st.haveTransit) {
      int64_t d = transit - st.lastTransit;
      if (d < 0) d = -d;
      st.jitter += (double(d) - st.jitter) / 16.0;
    }
    st.lastTransit = transit;
    st.haveTransit = true;
  }
}

void RTPSource::networkReadHandler(void* source, int)
{
  RTPSource* s = static_cast<RTPSource*>(source);
  if (!s->isCurrentlyAwaitingData()) {
    s->envir().taskScheduler().turnOffBackgroundReadHandling(s->fRTPInterface->socketNum());
    return;
  }
  s->readPackets();
}

void RTPSource::readPackets()
{
  // The packets the socket holds, a bounded number in one wake.
  // A subclass that holds the rest of a packet stops the reads until it
  // has handed it out (it then asks the socket again).
  for (int k = 0; k < kDatagramsPerWake && isCurrentlyAwaitingData() && fWantsPacket; ++k) {
    if (!readPacket()) break;
    // The socket was empty at the last read: no second read finds more.
    if (!fRTPInterface->hasPending() && fRTPInterface->batchedReads() && fRTPInterface->lastReadWasShort()) break;
  }
  if (fRTPInterface->hasPending() && isCurrentlyAwaitingData() && fWantsPacket) schedulePending();
}

bool RTPSource::readPacket()
{
  RTPSource* s = this;
  sockaddr_in from{};
  unsigned n = 0;
  const uint8_t* p = nullptr;
  // Read where it lies: the payload is copied once, to the reader.
  if (!s->fRTPInterface->nextDatagram(p, n, from) || n == 0) return false;
  // Version 2, a whole header, the CSRC list, an extension and padding
  // that all fit: anything else is no RTP packet of ours.
  size_t at = 12, end = n;
  bool ok = n >= 12 && (p[0] >> 6) == 2;
  if (ok) at += 4u * (p[0] & 15);
  if (ok && (p[0] & 0x10)) {
    ok = at + 4 <= end;
    if (ok) at += 4 + 4u * ((size_t(p[at + 2]) << 8) | p[at + 3]);
  }
  if (ok && (p[0] & 0x20)) {
    const size_t pad = p[n - 1];
    ok = pad <= end && at <= end - pad;
    if (ok) end -= pad;
  }
  ok = ok && at <= end;
  const uint8_t type = n >= 2 ? (p[1] & 0x7F) : 0;
  if (!ok || type != s->fRTPPayloadFormat) {
    ++s->fDropped;
    s->fLastDroppedType = ok ? type : -1;
    return true;
  }
  const uint16_t seq = uint16_t(p[2] << 8 | p[3]);
  const uint32_t ts = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
  const uint32_t ssrc = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
  s->noteReceived(ssrc, seq, ts, from);
  const bool marker = (p[1] & 0x80) != 0;
  if (s->processPayload(p + at, end - at, marker, seq, ts)) {
    fWantsPacket = false;
    s->deliverFrame(ts);
  }
  return true;
}

bool RTPSource::processPayload(const uint8_t* payload, size_t size, bool, uint16_t, uint32_t)
{
  const size_t copy = size < fMaxSize ? size : fMaxSize;
  memcpy(fTo, payload, copy);
  fFrameSize = unsigned(copy);
  fNumTruncatedBytes = unsigned(size - copy);
  return true;
}

void RTPSource::deliverFrame(uint32_t timestamp)
{
  if (!fOwnPresentationTime) {
    fPresentationTime = presentationTimeOf(timestamp);
    fFrameTimestamp = timestamp;
  }
  fOwnPresentationTime = false;
  afterGetting(this);
}

timeval RTPSource::presentationTimeOf(uint32_t rtpTimestamp)
{
  const double freq = fTimestampFrequency ? double(fTimestampFrequency) : 90000.0;
  double seconds;
  if (fStats.haveSRTime) {
    // NTP time of the sender report, moved by the (signed) timestamp
    // distance; NTP counts from 1900, Unix time from 1970.
    const double ntp = double(fStats.srNTPseconds) - 2208988800.0 + double(fStats.srNTPfraction) / 4294967296.0;
    seconds = ntp + double(int32_t(rtpTimestamp - fStats.srRTPtimestamp)) / freq;
  } else {
    if (!fHaveTimeBase) {
      fBaseTime = WallClock();
      fBaseTimestamp = rtpTimestamp;
      fHaveTimeBase = true;
    }
    seconds = double(fBaseTime.tv_sec) + fBaseTime.tv_usec / 1e6 + double(int32_t(rtpTimestamp - fBaseTimestamp)) / freq;
  }
  timeval t{};
  t.tv_sec = time_t(seconds);
  t.tv_usec = suseconds_t((seconds - double(t.tv_sec)) * 1e6);
  if (t.tv_usec >= 1000000) {
    ++t.tv_sec;
    t.tv_usec -= 1000000;
  }
  return t;
}

// ---- ByteStreamFileSource ----

ByteStreamFileSource* ByteStreamFileSource::createNew(UsageEnvironment& env, const char* fileName,
                                                      unsigned preferredFrameSize, unsigned playTimePerFrame)
{
  FILE* f = fileName ? fopen(fileName, "rb") : nullptr;
  if (!f) {
    env.setResultErrMsg("unable to open the file: ");
    return nullptr;
  }
  return new ByteStreamFileSource(env, f, preferredFrameSize, playTimePerFrame);
}

ByteStreamFileSource::ByteStreamFileSource(UsageEnvironment& env, FILE* fid, unsigned preferredFrameSize,
                                           unsigned playTimePerFrame)
    : FramedSource(env), fFid(fid), fPreferredFrameSize(preferredFrameSize), fPlayTimePerFrame(playTimePerFrame)
{
  struct stat st {};
  if (fstat(fileno(fFid), &st) == 0 && S_ISREG(st.st_mode)) fFileSize = uint64_t(st.st_size);
}

ByteStreamFileSource::~ByteStreamFileSource()
{
  envir().taskScheduler().unscheduleDelayedTask(fTask);
  fclose(fFid);
}

void ByteStreamFileSource::doGetNextFrame()
{
  // The read runs from the event loop, so that a reader asking again from
  // its after-getting function does not recurse.
  fTask = envir().taskScheduler().scheduleDelayedTask(0, readTask, this);
}

void ByteStreamFileSource::doStopGettingFrames() { envir().taskScheduler().unscheduleDelayedTask(fTask); }

void ByteStreamFileSource::readTask(void* source)
{
  ByteStreamFileSource* s = static_cast<ByteStreamFileSource*>(source);
  s->fTask = nullptr;
  s->doReadFromFile();
}

void ByteStreamFileSource::doReadFromFile()
{
  if (!isCurrentlyAwaitingData()) return;
  unsigned want = fMaxSize;
  if (fPreferredFrameSize && fPreferredFrameSize < want) want = fPreferredFrameSize;
  const size_t n = fread(fTo, 1, want, fFid);
  if (n == 0) {
    fReadError = ferror(fFid) != 0;
    if (fReadError) envir().setResultErrMsg("reading the file failed: ");
    handleClosure();
    return;
  }
  fFrameSize = unsigned(n);
  fPresentationTime = WallClock();
  fDurationInMicroseconds = fPlayTimePerFrame;
  if (fPlayTimePerFrame) {
    // Paced: the frame is handed on after its play time.
    fTask = envir().taskScheduler().scheduleDelayedTask(fPlayTimePerFrame, [](void* c) {
      ByteStreamFileSource* s = static_cast<ByteStreamFileSource*>(c);
      s->fTask = nullptr;
      afterGetting(s);
    }, this);
    return;
  }
  afterGetting(this);
}

// ---- MediaSink ----

bool MediaSink::startPlaying(FramedSource& source, afterPlayingFunc* afterFunc, void* afterClientData)
{
  if (fSource) {
    envir().setResultMsg("This sink is already being played");
    return false;
  }
  fSource = &source;
  fAfterFunc = afterFunc;
  fAfterClientData = afterClientData;
  return continuePlaying();
}

void MediaSink::stopPlaying()
{
  if (fSource) fSource->stopGettingFrames();
  fSource = nullptr;
  fAfterFunc = nullptr;
}

void MediaSink::onSourceClosure(void* clientData) { static_cast<MediaSink*>(clientData)->onSourceClosure(); }

void MediaSink::onSourceClosure()
{
  afterPlayingFunc* after = fAfterFunc;
  void* data = fAfterClientData;
  fSource = nullptr;
  fAfterFunc = nullptr;
  if (after) after(data);
}
