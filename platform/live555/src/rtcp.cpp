/*
 * Keeps the receiving side of an RTCP session. A timer sends a receiver report with a CNAME, while
 * a read handler takes in what the sender sends; closing adds a goodbye. The two meet in the
 * source's reception statistics: the handler notes the NTP stamp and arrival of a sender report,
 * and the next receiver report echoes them. The handler also learns where reports should go, and
 * both directions feed the average packet size that sets the timer's interval. The groupsock and
 * the source are borrowed and must outlive the instance, whose destructor still uses them.
 */
#include "live555.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "src/rtcpparts.h"

namespace {

using rtcpparts::kBYE;
using rtcpparts::kRR;
using rtcpparts::kSDES;
constexpr int64_t kMinIntervalUs = 5000000;  // RFC 3550's minimum
constexpr double kCompensation = 2.71828 - 1.5;  // e - 3/2

// Monotonic, so that a change of the wall clock cannot distort the delay reported since the last
// sender report.
int64_t NowUs()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 24));
  b.push_back(uint8_t(v >> 16));
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Closes an RTCP packet begun at `start`: its length in 32-bit words less one.
void EndPacket(std::vector<uint8_t>& b, size_t start)
{
  while ((b.size() - start) % 4) b.push_back(0);
  // The two zero bytes pushed after the packet type are filled in here. A report with one block is
  // 32 bytes, so it carries 32 / 4 - 1 = 7; a goodbye of 8 bytes carries 1.
  const size_t words = (b.size() - start) / 4 - 1;
  b[start + 2] = uint8_t(words >> 8);
  b[start + 3] = uint8_t(words);
}

}  // namespace

// The buffer starts zeroed and its last byte is held back, so the name is terminated even when the
// system cuts it. A failed lookup gives an empty string.
std::string HostNameForCNAME(size_t maxLength)
{
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  std::string s(name);
  if (s.size() > maxLength) s.resize(maxLength);
  return s;
}

// Returns null, with the reason in the environment's result message, when there is no open socket
// or the transmitting side is asked for.
RTCPInstance* RTCPInstance::createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                                      const unsigned char* cname, MediaSink*, RTPSource* source, bool isSSMTransmitter)
{
  if (!RTCPgs || RTCPgs->socketNum() < 0) {
    env.setResultMsg("RTCPInstance: no RTCP socket");
    return nullptr;
  }
  if (isSSMTransmitter) {
    env.setResultMsg("RTCPInstance: only the receiving side is implemented");
    return nullptr;
  }
  return new RTCPInstance(env, RTCPgs, totSessionBW, cname, source);
}

RTCPInstance::RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW, const unsigned char* cname,
                           RTPSource* source)
    : Medium(env), fRTCPInterface(RTCPgs), fTotSessionBW(totSessionBW),
      fCNAME(cname ? reinterpret_cast<const char*>(cname) : ""), fSource(source)
{
  // An SDES item holds at most 255 bytes.
  if (fCNAME.size() > 255) fCNAME.resize(255);
  // From here the scheduler holds a bare pointer to this instance, for reading and for the timer;
  // the destructor has to withdraw both.
  env.taskScheduler().turnOnBackgroundReadHandling(RTCPgs->socketNum(), incomingReportHandler, this);
  schedule(true);
}

RTCPInstance::~RTCPInstance()
{
  envir().taskScheduler().unscheduleDelayedTask(fTask);
  envir().taskScheduler().turnOffBackgroundReadHandling(fRTCPInterface->socketNum());
  // The sender learns at once that this receiver has gone.
  if (fReportsSent || (fSource && fSource->receptionStats().haveSender)) sendReport(true);
}

// The handler fires at most once per call of this method, as it is cleared just before it runs.
// With handleActiveParticipantsOnly set, only a goodbye naming the SSRC now being received counts.
void RTCPInstance::setByeHandler(TaskFunc* handlerTask, void* clientData, bool handleActiveParticipantsOnly)
{
  fByeHandler = handlerTask;
  fByeClientData = clientData;
  fByeActiveOnly = handleActiveParticipantsOnly;
}

// For a session of 1000 kbit/s the RTCP share is 6250 bytes/s; packets of 100 bytes give 2 * 100 /
// 6250 = 32 ms, which is raised to the 5 s minimum. A bandwidth of zero gives the minimum without
// dividing.
int64_t RTCPInstance::reportInterval() const
{
  // 5 % of the session bandwidth goes to RTCP; with one sender among two
  // members the receivers share it all (RFC 3550, 6.3.1).
  const double rtcpBytesPerSecond = fTotSessionBW * 1000.0 / 8 * 0.05;
  const int members = 2;
  int64_t t = rtcpBytesPerSecond > 0 ? int64_t(members * fAvgPacketSize / rtcpBytesPerSecond * 1e6) : kMinIntervalUs;
  if (t < kMinIntervalUs) t = kMinIntervalUs;
  return t;
}

// Random spacing keeps receivers from reporting in step. With the 5 s minimum the factor, 0.5 to
// 1.5 over 1.21828, gives about 2.05 to 6.16 s, and half of that for the first report.
void RTCPInstance::schedule(bool initial)
{
  static thread_local std::mt19937 random{std::random_device{}()};
  int64_t t = reportInterval();
  if (initial) t /= 2;
  const double factor = std::uniform_real_distribution<double>(0.5, 1.5)(random) / kCompensation;
  fTask = envir().taskScheduler().scheduleDelayedTask(int64_t(double(t) * factor), onExpire, this);
}

void RTCPInstance::onExpire(void* instance)
{
  RTCPInstance* r = static_cast<RTCPInstance*>(instance);
  // The token is spent once the task runs, so it is dropped before schedule() stores the next one.
  // The report goes first, so that its size already counts in the next interval.
  r->fTask = nullptr;
  r->sendReport(false);
  r->schedule(false);
}

// The address that sender reports really came from wins. Until one is heard, the RTP sender's
// address with the next port up is used, such as 5005 for RTP from 5004. False means that nobody
// can be addressed yet, and sendReport() then sends nothing.
bool RTCPInstance::destination(sockaddr_in* to) const
{
  if (fHaveSenderRTCP) {
    *to = fSenderRTCP;
    return true;
  }
  if (fSource && fSource->receptionStats().haveSender) {
    *to = fSource->receptionStats().senderAddress;
    to->sin_port = htons(uint16_t(ntohs(to->sin_port) + 1));
    return true;
  }
  // A group's members all hear its RTCP port.
  if (IsMulticastAddress(fRTCPInterface->groupAddress())) {
    memset(to, 0, sizeof *to);
    to->sin_family = AF_INET;
    to->sin_addr = fRTCPInterface->groupAddress();
    to->sin_port = fRTCPInterface->port().num();
    return true;
  }
  return false;
}

void RTCPInstance::sendReport(bool bye)
{
  sockaddr_in to{};
  if (!destination(&to)) return;
  const uint32_t ours = fSource ? fSource->SSRC() : 0;
  std::vector<uint8_t> b;
  b.reserve(128);
  // Receiver report, with one block for the sender once it has been heard.
  const size_t rr = b.size();
  const bool block = fSource && fSource->receptionStats().haveSender;
  // The top two bits are version 2; the low five count the report blocks, here none or one.
  b.push_back(uint8_t(0x80 | (block ? 1 : 0)));
  b.push_back(kRR);
  b.push_back(0);
  b.push_back(0);
  Put32(b, ours);
  if (block) {
    RTPReceptionStats& st = fSource->receptionStats();
    const uint32_t extMax = st.maxSeq;
    // Both ends of the range count: with baseSeq 1000 and maxSeq 1099, 100 packets were expected.
    const uint32_t expected = extMax - st.baseSeq + 1;
    const int64_t lost = int64_t(expected) - int64_t(st.received);
    const uint32_t expectedInterval = expected - st.expectedPrior;
    const uint32_t receivedInterval = st.received - st.receivedPrior;
    // Building a report moves these marks, so the next one covers only what came after it.
    st.expectedPrior = expected;
    st.receivedPrior = st.received;
    const int64_t lostInterval = int64_t(expectedInterval) - int64_t(receivedInterval);
    // Loss since the previous report in 1/256: 100 expected and 95 received give 5 * 256 / 100 =
    // 12. Duplicates can push the received count above the expected one, which counts as no loss.
    const uint32_t fraction =
        expectedInterval == 0 || lostInterval <= 0 ? 0 : uint32_t((lostInterval << 8) / expectedInterval);
    // The cumulative loss is a signed 24-bit number.
    int64_t cum = lost > 0x7FFFFF ? 0x7FFFFF : lost < -0x800000 ? -0x800000 : lost;
    Put32(b, st.ssrc);
    Put32(b, (fraction & 0xFF) << 24 | (uint32_t(cum) & 0xFFFFFF));
    Put32(b, extMax);
    Put32(b, uint32_t(st.jitter));
    Put32(b, st.lastSRntp);
    // Delay since the last sender report, in 1/65536 s.
    const uint32_t dlsr = st.lastSRntp ? uint32_t((NowUs() - st.lastSRreceivedUs) * 65536 / 1000000) : 0;
    Put32(b, dlsr);
  }
  EndPacket(b, rr);
  // Source description: the CNAME.
  const size_t sdes = b.size();
  b.push_back(0x81);
  b.push_back(kSDES);
  b.push_back(0);
  b.push_back(0);
  Put32(b, ours);
  b.push_back(1);  // CNAME
  // One byte holds the length, which the constructor's cut to 255 makes sufficient.
  b.push_back(uint8_t(fCNAME.size()));
  b.insert(b.end(), fCNAME.begin(), fCNAME.end());
  b.push_back(0);  // end of the item list
  EndPacket(b, sdes);
  if (bye) {
    const size_t by = b.size();
    b.push_back(0x81);
    b.push_back(kBYE);
    b.push_back(0);
    b.push_back(0);
    Put32(b, ours);
    EndPacket(b, by);
  }
  // The groupsock refuses to send until a destination has been set, and the address may have
  // changed since the last report.
  fRTCPInterface->changeDestinationParameters(to.sin_addr, Port(ntohs(to.sin_port)));
  if (fRTCPInterface->output(b.data(), unsigned(b.size()))) {
    ++fReportsSent;
    // A running average with weight 1/16 for the newest packet; the 28 bytes are the IPv4 and UDP
    // headers.
    fAvgPacketSize = (b.size() + 28) / 16.0 + fAvgPacketSize * 15.0 / 16.0;
  }
}

void RTCPInstance::incomingReportHandler(void* instance, int)
{
  RTCPInstance* r = static_cast<RTCPInstance*>(instance);
  uint8_t buf[2048];
  sockaddr_in from{};
  unsigned n = 0;
  // handleRead() also returns true with no bytes when nothing was waiting; the length test covers
  // that case, as 8 bytes are the least that hold a header and an SSRC.
  if (!r->fRTCPInterface->handleRead(buf, sizeof buf, n, from) || n < 8) return;
  r->fAvgPacketSize = (n + 28) / 16.0 + r->fAvgPacketSize * 15.0 / 16.0;
  const uint32_t ours = r->fSource ? r->fSource->SSRC() : 0;
  // A compound packet: each part's length is checked against what is left.
  bool fromSender = false;
  for (const rtcpparts::Part& part : rtcpparts::Split(buf, n)) {
    if (part.ssrc == ours) return;  // our own report, looped back by a group
    rtcpparts::SenderReport sr;
    if (r->fSource && rtcpparts::ReadSenderReport(part, &sr)) {
      RTPReceptionStats& st = r->fSource->receptionStats();
      // Before any RTP has been heard, any sender report is accepted; afterwards only one from the
      // SSRC being received, so that another sender's clock is not mixed in.
      if (!st.haveSender || st.ssrc == part.ssrc) {
        st.srSSRC = part.ssrc;
        // The middle 32 bits of the 64-bit NTP time: the low half of the seconds and the high half
        // of the fraction. This is the form in which the report block echoes it.
        st.lastSRntp = sr.ntpSeconds << 16 | sr.ntpFraction >> 16;
        st.lastSRreceivedUs = NowUs();
        st.srNTPseconds = sr.ntpSeconds;
        st.srNTPfraction = sr.ntpFraction;
        st.srRTPtimestamp = sr.rtpTimestamp;
        st.haveSRTime = true;
        ++r->fSRsReceived;
      }
      fromSender = true;
    }
    if (part.type == rtcpparts::kBYE && r->fByeHandler) {
      // Each SSRC the goodbye names (its count in the first byte).
      bool counts = !r->fByeActiveOnly;
      for (uint32_t who : rtcpparts::ByeSources(part)) {
        if (counts) break;
        counts = r->fSource && r->fSource->receptionStats().haveSender && r->fSource->receptionStats().ssrc == who;
      }
      if (counts) {
        // Once: the handler may close this instance, so nothing of it is
        // touched after the call.
        TaskFunc* handler = r->fByeHandler;
        void* data = r->fByeClientData;
        r->fByeHandler = nullptr;
        handler(data);
        return;
      }
    }
  }
  if (fromSender) {
    r->fSenderRTCP = from;
    r->fHaveSenderRTCP = true;
  }
}
