// Time comparison between two stations of our own: the master walks START,
// TIMES, then SYNC / DELAY / NEXT rounds; the slave stamps each packet with
// its own time (bytes 12-19) and sends it back. Master-to-slave and
// slave-to-master differences give offset (slave - master) and delay per
// round. Any unexpected reply restarts the master from START.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <limits>

#include "kvnetioptp.h"

namespace {

constexpr int kPacket = 20;

int64_t now() { return int64_t(ptp_get_time(nullptr)); }

const char* typeName(int type)
{
  static const char* const kNames[] = {"PTPM_START", "PTPM_SYNC", "PTPM_TIMES", "PTPM_DELAY", "PTPM_NEXT", "PPTS_HELLO"};
  return type >= 0 && type <= 5 ? kNames[type] : "unknown";
}

bool valid(const uint8_t* p, int32_t length) { return p && length == kPacket && memcmp(p, "PTP", 3) == 0; }

int64_t field(const uint8_t* p)
{
  int64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void build(uint8_t* p, int type, int64_t t, int64_t t2)
{
  memcpy(p, "PTP", 3);
  p[3] = uint8_t(type);
  memcpy(p + 4, &t, sizeof t);
  memcpy(p + 12, &t2, sizeof t2);
}

void sendMaster(PtpMasterContext* c, int type, int64_t t, int64_t t2)
{
  uint8_t p[kPacket];
  build(p, type, t, t2);
  ptp_send_packet(c->socket, p, kPacket, c->peer, c->peerLength);
}

// State 0: statistics cleared, START sent.
void restart(PtpMasterContext* c)
{
  c->maxOffset = c->maxDelay = std::numeric_limits<int64_t>::min();
  c->minOffset = c->minDelay = std::numeric_limits<int64_t>::max();
  c->sumOffset = c->sumDelay = 0;
  c->round = 0;
  sendMaster(c, PTPM_START, 0, 0);
  c->state = 1;
}

}  // namespace

extern "C" {

int32_t ptp_send_packet(int32_t socket, const uint8_t* packet, int32_t length, const struct sockaddr* to,
                        int32_t toLength)
{
  return int32_t(sendto(socket, packet, size_t(length), 0, to, socklen_t(toLength)));
}

int32_t ptp_master_sm(PtpMasterContext* c, int32_t event, const uint8_t* packet, int32_t length)
{
  if (!c) return 0;
  const bool isPacket = event == PTP_SM_PACKET;
  int type = -1;
  int64_t t2 = 0;
  if (isPacket) {
    if (!valid(packet, length)) {
      printf("wrong packet data: length %d\n", length);
    } else {
      type = packet[3];
      t2 = field(packet + 12);
      printf("master received %s(%d) with t=%lld t2=%lld\n", typeName(type), type, (long long)field(packet + 4),
             (long long)t2);
    }
  }
  if (event == PTP_SM_RESET) c->state = 0;
  // A reply of the wrong type restarts from START.
  const auto expect = [&](int wanted, const char* complaint) {
    if (!isPacket) return false;
    if (type == wanted) return true;
    if (wanted == PTPM_START)
      printf("expected START got %d\n", type);
    else
      fputs(complaint, stdout);
    restart(c);
    return false;
  };
  switch (c->state) {
    case 0:
      restart(c);
      return 0;
    case 1:
      if (expect(PTPM_START, "expected START got %d\n")) {
        sendMaster(c, PTPM_TIMES, c->roundsWanted, 0);
        c->state = 2;
      }
      return 0;
    case 2:
      if (!expect(PTPM_TIMES, "expected TIMES\n")) return 0;
      [[fallthrough]];
    case 3:
      sendMaster(c, PTPM_SYNC, now(), 0);
      c->syncSendTime = now();
      c->state = 4;
      return 0;
    case 4:
      if (!expect(PTPM_SYNC, "expected SYNC\n")) return 0;
      c->masterToSlave = t2 - c->syncSendTime;
      [[fallthrough]];
    case 5:
      sendMaster(c, PTPM_DELAY, now(), 0);
      c->state = 6;
      return 0;
    case 6: {
      if (!expect(PTPM_DELAY, "expected delay!")) return 0;
      c->slaveToMaster = (c->hwReceiveTime ? c->hwReceiveTime : now()) - t2;
      c->state = 7;
      const int64_t offset = (c->masterToSlave - c->slaveToMaster) / 2;
      const int64_t delay = (c->masterToSlave + c->slaveToMaster) / 2;
      c->sumOffset += offset;
      c->sumDelay += delay;
      if (offset > c->maxOffset) c->maxOffset = offset;
      if (offset < c->minOffset) c->minOffset = offset;
      if (delay > c->maxDelay) c->maxDelay = delay;
      if (delay < c->minDelay) c->minDelay = delay;
      if (++c->round >= c->roundsWanted) {
        c->roundsDone = c->round;
        c->state = 8;
        return 1;
      }
      sendMaster(c, PTPM_NEXT, 0, 0);
      c->state = 3;
      return 0;
    }
    default:  // 8: done
      return 0;
  }
}

int32_t ptp_slave_sm(PtpSlaveContext* c, int32_t event, const uint8_t* packet, int32_t length)
{
  if (!c) return 0;
  if (event == PTP_SM_RESET) {
    const int64_t t = now();
    c->lastReply = c->spare = c->compensation = 0;
    c->helloTime = nullptr;
    uint8_t p[kPacket];
    build(p, PPTS_HELLO, 0, t);
    ptp_send_packet(c->socket, p, kPacket, c->peer, c->peerLength);
    printf("slave at RESET at t=%lld\n", (long long)t);
    return 0;
  }
  if (event != PTP_SM_PACKET) return 0;
  if (!valid(packet, length)) {
    printf("wrong packet data: length %d\n", length);
    return 0;
  }
  const bool hw = c->hwReceiveTime != 0;
  int64_t t2 = hw ? c->hwReceiveTime : now();
  if (c->compensation) t2 -= c->compensation;
  uint8_t p[kPacket];
  memcpy(p, packet, kPacket);
  memcpy(p + 12, &t2, sizeof t2);
  ptp_send_packet(c->socket, p, kPacket, c->peer, c->peerLength);
  const int type = packet[3];
  if (type == PTPM_SYNC || type == PTPM_DELAY) c->lastReply = t2;
  printf("slave %s %s(%d) t1=%lld t2=%lld comp=%lld\n", hw ? "hw" : "sw", typeName(type), type,
         (long long)field(packet + 4), (long long)t2, (long long)c->compensation);
  return 0;
}

}  // extern "C"
