// Serial port byte transfer on a descriptor: the reads of the deck sync
// step must never hold up its vertical-interval pace, so a read takes only
// what is there and a write waits a bounded time for room.
#include "kvos.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

int kvOSSerialRead(int port, void* buffer, uint32_t bytes, uint32_t* done)
{
  if (done) *done = 0;
  if (port < 0 || (!buffer && bytes)) return 0;
  uint32_t got = 0;
  char* to = static_cast<char*>(buffer);
  while (got < bytes) {
    pollfd p{port, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & POLLNVAL)) return got ? 1 : 0;
    // Nothing more waiting (a hung-up port still reads: its last bytes,
    // then the end).
    if (ready == 0 || !(p.revents & (POLLIN | POLLHUP))) break;
    const ssize_t n = read(port, to + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      if (done) *done = got;
      return got ? 1 : 0;
    }
    if (n == 0) {
      // The far end has gone (a hung-up port): a failure once its last
      // bytes are taken.
      if (done) *done = got;
      return got ? 1 : 0;
    }
    got += uint32_t(n);
  }
  if (done) *done = got;
  return 1;
}

int kvOSSerialWrite(int port, const void* data, uint32_t bytes, uint32_t* done, uint32_t waitMs)
{
  if (done) *done = 0;
  if (port < 0 || (!data && bytes)) return 0;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
  const char* from = static_cast<const char*>(data);
  uint32_t put = 0;
  while (put < bytes) {
    const ssize_t n = write(port, from + put, bytes - put);
    if (n > 0) {
      put += uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    // A full port: room may come before the time is up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{port, POLLOUT, 0};
    if (poll(&p, 1, int(left)) <= 0 && errno != EINTR) break;
  }
  if (done) *done = put;
  return put == bytes ? 1 : 0;
}
