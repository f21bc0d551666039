#include "live555.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

// Each slot holds the largest IPv4 datagram; only the pages datagrams
// reach are ever touched.
struct Groupsock::Batch {
  static constexpr unsigned kSlotBytes = 65536;
  explicit Batch(unsigned n) : slots(n), bytes(new uint8_t[size_t(n) * kSlotBytes])
  {
    for (unsigned i = 0; i < n; ++i) {
      iov[i].iov_base = bytes.get() + size_t(i) * kSlotBytes;
      iov[i].iov_len = kSlotBytes;
      msgs[i].msg_hdr = msghdr{};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
  }
  unsigned slots;
  std::unique_ptr<uint8_t[]> bytes;
  mmsghdr msgs[kBatchDatagrams];
  iovec iov[kBatchDatagrams];
  sockaddr_in from[kBatchDatagrams];
  unsigned count = 0, next = 0;
  bool shortRead = false;
};

bool IsMulticastAddress(in_addr a) { return (ntohl(a.s_addr) >> 28) == 0xE; }

unsigned getReceiveBufferSize(UsageEnvironment& env, int socket)
{
  int got = 0;
  socklen_t len = sizeof got;
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &got, &len) < 0) {
    env.setResultErrMsg("getsockopt(SO_RCVBUF) error: ");
    return 0;
  }
  return unsigned(got);
}

unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize)
{
  const unsigned current = getReceiveBufferSize(env, socket);
  if (current >= requestedSize) return current;
  // The system caps the size (net.core.rmem_max); what it grants is read
  // back rather than assumed.
  const int want = int(requestedSize);
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  return getReceiveBufferSize(env, socket);
}

Groupsock::Groupsock(UsageEnvironment& env, in_addr groupAddr, Port port, uint8_t ttl, in_addr receivingInterface)
    : fEnv(env), fGroup(groupAddr), fPort(port), fTTL(ttl)
{
  open(false, receivingInterface);
}

Groupsock::Groupsock(UsageEnvironment& env, in_addr groupAddr, in_addr sourceFilterAddr, Port port, uint8_t ttl,
                     in_addr receivingInterface)
    : fEnv(env), fGroup(groupAddr), fSource(sourceFilterAddr), fPort(port), fTTL(ttl)
{
  open(true, receivingInterface);
}

Groupsock::~Groupsock()
{
  if (fSocket >= 0) {
    fEnv.taskScheduler().disableBackgroundHandling(fSocket);
    ::close(fSocket);
  }
}

void Groupsock::open(bool sourceSpecific, in_addr itf)
{
  fDest.sin_family = AF_INET;
  fDest.sin_addr = fGroup;
  fDest.sin_port = fPort.num();
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    fEnv.setResultErrMsg("unable to create a datagram socket: ");
    return;
  }
  const bool multicast = IsMulticastAddress(fGroup);
  // Receivers of one group share its port. A unicast port has one
  // receiver: a second socket bound to it would take its datagrams from the
  // first, so that bind fails instead.
  const int yes = 1;
  if (multicast) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = fPort.num();
  // A group is received on its own address, so that other groups on the
  // same port stay out; a unicast address is bound as given.
  local.sin_addr = fGroup;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    fEnv.setResultErrMsg("bind failed: ");
    ::close(s);
    return;
  }
  if (multicast) {
    const int ttl = fTTL;
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    if (itf.s_addr != htonl(INADDR_ANY)) setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf);
    bool joined = false;
    if (sourceSpecific) {
      ip_mreq_source m{};
      m.imr_multiaddr = fGroup;
      m.imr_interface = itf;
      m.imr_sourceaddr = fSource;
      joined = setsockopt(s, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &m, sizeof m) == 0;
      fSSM = joined;
    }
    // Where the system refuses a source-specific join (no IGMPv3, a source
    // it will not filter on), every sender of the group is taken instead.
    if (!joined) {
      ip_mreq m{};
      m.imr_multiaddr = fGroup;
      m.imr_interface = itf;
      if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) < 0) {
        fEnv.setResultErrMsg("joining the group failed: ");
        ::close(s);
        return;
      }
    }
  }
  fSocket = s;
}

void Groupsock::changeDestinationParameters(in_addr newDestAddr, Port newDestPort)
{
  fDest.sin_addr = newDestAddr;
  fDest.sin_port = newDestPort.num();
  fHaveDest = true;
}

bool Groupsock::output(const uint8_t* buffer, unsigned bufferSize)
{
  if (fSocket < 0 || !fHaveDest) return false;
  if (sendto(fSocket, buffer, bufferSize, 0, reinterpret_cast<const sockaddr*>(&fDest), sizeof fDest) < 0) {
    fEnv.setResultErrMsg("sendto failed: ");
    return false;
  }
  return true;
}

bool Groupsock::handleRead(uint8_t* buffer, unsigned bufferMaxSize, unsigned& bytesRead, sockaddr_in& fromAddress)
{
  bytesRead = 0;
  if (fSocket < 0) return false;
  if (fBatched || hasPending()) {
    // In the batch's order, as they came.
    const uint8_t* data = nullptr;
    unsigned n = 0;
    if (!nextDatagram(data, n, fromAddress)) return false;
    bytesRead = n > bufferMaxSize ? bufferMaxSize : n;
    if (bytesRead) memcpy(buffer, data, bytesRead);
    return true;
  }
  socklen_t len = sizeof fromAddress;
  const ssize_t n = recvfrom(fSocket, buffer, bufferMaxSize, MSG_TRUNC, reinterpret_cast<sockaddr*>(&fromAddress), &len);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    fEnv.setResultErrMsg("recvfrom failed: ");
    return false;
  }
  // MSG_TRUNC answers the datagram's whole length; what did not fit is lost.
  bytesRead = unsigned(n) > bufferMaxSize ? bufferMaxSize : unsigned(n);
  return true;
}

void Groupsock::setBatchedReads(bool on) { fBatched = on; }

bool Groupsock::lastReadWasShort() const { return fBatch && fBatch->shortRead; }

bool Groupsock::hasPending() const { return fBatch && fBatch->next < fBatch->count; }

bool Groupsock::nextDatagram(const uint8_t*& data, unsigned& size, sockaddr_in& fromAddress)
{
  data = nullptr;
  size = 0;
  if (fSocket < 0) return false;
  // Datagrams already taken are handed out first, whatever the setting.
  const unsigned slots = fBatched ? kBatchDatagrams : 1;
  if (!hasPending() && (!fBatch || fBatch->slots != slots)) fBatch.reset(new Batch(slots));
  Batch& b = *fBatch;
  if (b.next >= b.count) {
    b.next = b.count = 0;
    const unsigned want = b.slots;
    for (unsigned i = 0; i < want; ++i) {
      b.msgs[i].msg_hdr.msg_namelen = sizeof b.from[i];
      b.msgs[i].msg_hdr.msg_flags = 0;
      b.msgs[i].msg_len = 0;
    }
    const int n = recvmmsg(fSocket, b.msgs, want, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
      fEnv.setResultErrMsg("recvmmsg failed: ");
      return false;
    }
    b.count = unsigned(n);
    b.shortRead = b.count < want;
    if (!b.count) return true;
  }
  const unsigned i = b.next++;
  data = static_cast<const uint8_t*>(b.iov[i].iov_base);
  // A slot holds any IPv4 datagram; a cut one would say MSG_TRUNC.
  size = b.msgs[i].msg_len;
  fromAddress = b.from[i];
  return true;
}
