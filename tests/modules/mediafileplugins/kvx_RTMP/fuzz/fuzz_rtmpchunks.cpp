// libFuzzer target over the RTMP client's reading of a server: the bytes
// are what the server sends after the handshake (chunks of control
// messages and AMF0 commands), read as the client waits for the answer to
// its connect and then for status messages. The client's reading side is
// internal to its file, so the file is compiled in here.
#include "src/rtmpclient.cpp"

#include <sys/socket.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  {
    // What the client sends back (acknowledgements, pongs) goes to the
    // other end; waits end at once, so the end of the bytes ends the read.
    RtmpClient c;
    c.fd = pair[0];
    c.deadline = 0;
    c.in.assign(data, data + size);
    c.received = size;
    std::vector<amf0::Value> values;
    double txn = 1;
    for (int i = 0; i < 64; ++i) {
      if (c.awaitCommand(txn, &values) != 0) break;
      if (values.empty()) __builtin_trap();
      (void)RtmpClient::statusText(values);
      txn = 0;
    }
    for (const auto& s : c.inStreams)
      if (s.second.body.size() > kMaxMessage) __builtin_trap();
  }
  close(pair[1]);
  return 0;
}
