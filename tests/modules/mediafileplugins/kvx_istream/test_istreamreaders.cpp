#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "istreamreaders.h"
#include "netns.h"
#include "programrun.h"
#include "toolrun.h"

namespace {

using namespace UMC;

std::vector<uint8_t> pattern(size_t n, size_t from = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((from + i) * 13 >> 2);
  return v;
}

void appendTo(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

FileReaderParams fileParams(const std::string& path) {
  FileReaderParams p;
  snprintf(p.m_file_name, sizeof p.m_file_name, "%s", path.c_str());
  return p;
}

template <typename Cond>
bool waitUntil(Cond c, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!c()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

struct ReaderDir {
  lumrixtest::ProgramTempDir dir{"istream_readers", "LUMRIX_KEEP_TEST_FILES"};
};

TEST(IStreamFileReader, ReadsPeeksSkipsAndSeeksAFile) {
  ReaderDir d;
  const std::string path = d.dir / "a.bin";
  const auto data = pattern(10000);
  appendTo(path, data);
  KVOSReader r;
  EXPECT_TRUE(r.IsA("KVOSReader"));
  EXPECT_TRUE(r.IsA("DataReader"));
  EXPECT_FALSE(r.IsA("CSocketReader"));
  uint8_t buf[4096];
  uint32_t n = 16;
  EXPECT_EQ(r.Read(buf, &n), UMC_ERR_NOT_INITIALIZED);
  DataReaderParams other;
  EXPECT_EQ(r.Init(&other), UMC_ERR_NULL_PTR);
  FileReaderParams p = fileParams(path);
  ASSERT_EQ(r.Init(&p), UMC_OK);

  n = 100;
  ASSERT_EQ(r.Read(buf, &n), UMC_OK);
  EXPECT_EQ(n, 100u);
  EXPECT_TRUE(std::equal(buf, buf + 100, data.begin()));
  n = 50;
  ASSERT_EQ(r.Peek(buf, &n, 1000), UMC_OK);
  EXPECT_TRUE(std::equal(buf, buf + 50, data.begin() + 1100));
  EXPECT_EQ(r.Position(), 100u);
  ASSERT_EQ(r.Skip(400), UMC_OK);
  EXPECT_EQ(r.Position(), 500u);
  ASSERT_EQ(r.SeekFraction(0.5), UMC_OK);
  EXPECT_EQ(r.Position(), 5000u);
  ASSERT_EQ(r.SeekTo(200), UMC_OK);  // backward: from the start
  n = 10;
  ASSERT_EQ(r.Read(buf, &n), UMC_OK);
  EXPECT_TRUE(std::equal(buf, buf + 10, data.begin() + 200));
  ASSERT_EQ(r.SeekTo(9990), UMC_OK);
  n = 4096;
  ASSERT_EQ(r.Read(buf, &n), UMC_OK);  // short read: what there is
  EXPECT_EQ(n, 10u);
  n = 4096;
  EXPECT_EQ(r.Read(buf, &n), UMC_ERR_END_OF_STREAM);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(r.Reset(), UMC_OK);
  EXPECT_EQ(r.Position(), 0u);
  // The size the splitter's byte seeking works with.
  EXPECT_EQ(r.Size(), 10000u);
}

TEST(IStreamFileReader, RefusesEmptyAndMissingFiles) {
  ReaderDir d;
  const std::string empty = d.dir / "empty.bin";
  appendTo(empty, {});
  for (const std::string& path : {empty, d.dir / "missing.bin"}) {
    SCOPED_TRACE(path);
    KVOSReader r;
    FileReaderParams p = fileParams(path);
    EXPECT_EQ(r.Init(&p), UMC_ERR_FAILED);
    uint8_t b;
    uint32_t n = 1;
    EXPECT_EQ(r.Read(&b, &n), UMC_ERR_NOT_INITIALIZED);
  }
}

// A writer thread appends to a file while the reader follows it; when the
// writer is done it releases the reader's wait, and the reader reads the
// rest to the end.
TEST(IStreamLiveReader, FollowsAGrowingFileToItsEnd) {
  ReaderDir d;
  const std::string path = d.dir / "growing.bin";
  const size_t chunk = 50000, chunks = 12;
  appendTo(path, pattern(chunk));
  FIOLiveReader r;
  EXPECT_TRUE(r.IsA("FIOLiveReader"));
  FileReaderParams p = fileParams(path);
  ASSERT_EQ(r.Init(&p), UMC_OK);
  std::atomic<size_t> consumed{0};
  std::thread writer([&] {
    for (size_t i = 1; i < chunks; ++i) {
      // Keep just ahead of the reader (beyond the margin it wants) so that it
      // has to wait for growth.
      waitUntil([&] { return consumed + FIOLiveReader::kMargin + 2 * chunk > i * chunk; });
      appendTo(path, pattern(chunk, i * chunk));
    }
    r.StopWaiting();
  });
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(4096);
  Status s = UMC_OK;
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t n = uint32_t(buf.size());
    s = r.Read(buf.data(), &n);
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    consumed = got.size();
    if (s != UMC_OK) break;
  }
  writer.join();
  EXPECT_TRUE(s == UMC_ERR_NOT_ENOUGH_DATA || s == UMC_ERR_END_OF_STREAM) << s;
  EXPECT_EQ(got.size(), chunk * chunks);
  EXPECT_TRUE(got == pattern(chunk * chunks));
  EXPECT_FALSE(r.Live());
}

TEST(IStreamLiveReader, FarFromTheEndGoesOnAtOnceNearItWaitsForTheMargin) {
  ReaderDir d;
  const std::string path = d.dir / "m.bin";
  appendTo(path, pattern(1050000));
  FIOLiveReader r;
  FileReaderParams p = fileParams(path);
  ASSERT_EQ(r.Init(&p), UMC_OK);
  std::vector<uint8_t> buf(1000);
  ASSERT_EQ(r.Skip(1000), UMC_OK);
  uint32_t n = 1000;
  ASSERT_EQ(r.Read(buf.data(), &n), UMC_OK);  // no writer needed
  EXPECT_TRUE(buf == pattern(1000, 1000));

  std::atomic<bool> done{false};
  Status s = UMC_ERR_FAILED;
  std::thread reader([&] {
    // Moving there waits too (for one byte beyond the margin).
    EXPECT_EQ(r.SeekTo(1000000), UMC_OK);
    uint32_t m = 1000;
    s = r.Read(buf.data(), &m);
    done = true;
  });
  appendTo(path, pattern(1103400 - 1050000 - 1, 1050000));
  EXPECT_FALSE(done.load());  // one byte short of the margin
  appendTo(path, pattern(1, 1103399));
  reader.join();
  EXPECT_EQ(s, UMC_OK);
  EXPECT_TRUE(buf == pattern(1000, 1000000));
  EXPECT_TRUE(r.KeepWaiting());
}

TEST(IStreamLiveReader, ReleasingOneReaderLeavesAnotherWaiting) {
  ReaderDir d;
  FIOLiveReader a, b;
  appendTo(d.dir / "a.bin", pattern(2000));
  appendTo(d.dir / "b.bin", pattern(2000));
  FileReaderParams pa = fileParams(d.dir / "a.bin"), pb = fileParams(d.dir / "b.bin");
  ASSERT_EQ(a.Init(&pa), UMC_OK);
  ASSERT_EQ(b.Init(&pb), UMC_OK);
  std::atomic<bool> aDone{false}, bDone{false};
  std::vector<uint8_t> bufA(1000), bufB(1000);
  Status sa = UMC_ERR_FAILED, sb = UMC_ERR_FAILED;
  std::thread ta([&] {
    uint32_t n = 1000;
    sa = a.Read(bufA.data(), &n);
    aDone = true;
  });
  std::thread tb([&] {
    uint32_t n = 1000;
    sb = b.Read(bufB.data(), &n);
    bDone = true;
  });
  a.StopWaiting();
  ta.join();
  EXPECT_TRUE(aDone.load());
  EXPECT_EQ(sa, UMC_OK);  // what the file holds
  EXPECT_TRUE(bufA == pattern(1000));
  EXPECT_FALSE(bDone.load());
  EXPECT_TRUE(b.KeepWaiting());
  b.StopWaiting();
  tb.join();
  EXPECT_EQ(sb, UMC_OK);
}

// Multicast

TEST(IStreamSocketReader, TakesTheGroupAndTheSourceFromTheName) {
  struct Case {
    const char* name;
    bool ok;
    const char* group;
    const char* source;
  };
  const Case cases[] = {
      {"udp://239.1.1.1", true, "239.1.1.1", nullptr},
      {"udp://239.1.1.1:1234", true, "239.1.1.1", nullptr},
      {"239.2.3.4", true, "239.2.3.4", nullptr},
      {"udp://10.0.0.5@239.1.1.1:1234", true, "239.1.1.1", "10.0.0.5"},
      {"udp://239.1.1.1:1234?pkt_size=1316&sources=10.0.0.6", true, "239.1.1.1", "10.0.0.6"},
      {"udp://multicast.example:1234", false, nullptr, nullptr},
      {"udp://someone@239.1.1.1", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t g = 0, s = 0;
    ASSERT_EQ(CSocketReader::ParseAddress(c.name, &g, &s), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(g, inet_addr(c.group));
    EXPECT_EQ(s, c.source ? inet_addr(c.source) : 0u);
  }
}

TEST(IStreamSocketReader, AnUnusableNameEndsTheStreamAtTheFirstRead) {
  CSocketReader r;
  CSocketReaderParams p;
  snprintf(p.address, sizeof p.address, "udp://multicast.example");
  p.port = 1234;
  EXPECT_EQ(r.Init(&p), UMC_OK);
  uint8_t b[188];
  uint32_t n = sizeof b;
  EXPECT_EQ(r.Read(b, &n), UMC_ERR_END_OF_STREAM);
  EXPECT_EQ(r.SeekFraction(0.5), UMC_ERR_NOT_IMPLEMENTED);
  FileReaderParams wrong;
  EXPECT_EQ(r.Init(&wrong), UMC_OK);
  n = sizeof b;
  EXPECT_EQ(r.Read(b, &n), UMC_ERR_END_OF_STREAM);
}

struct Sender {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  explicit Sender(uint16_t port, const char* bindTo = nullptr) {
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr("239.1.1.1");
    if (bindTo) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = inet_addr(bindTo);
      EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
  }
  ~Sender() { close(s); }
  void send(const std::vector<uint8_t>& d) {
    EXPECT_EQ(sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(d.size()));
  }
};

TEST(IStreamSocketReader, ReceivesAGroupIntoTheRingAndCloseEndsTheThread) {
  LUMRIX_IN_OWN_NETWORK();
  CSocketReader r;
  EXPECT_TRUE(r.IsA("CSocketReader"));
  CSocketReaderParams p;
  snprintf(p.address, sizeof p.address, "udp://239.1.1.1");
  p.port = 41234;
  ASSERT_EQ(r.Init(&p), UMC_OK);
  Sender tx(41234);
  std::vector<uint8_t> sent;
  for (size_t i = 0; i < 20; ++i) {
    const auto d = pattern(1316, i * 1316);
    const uint64_t before = r.counters().received;
    tx.send(d);
    ASSERT_TRUE(waitUntil([&] { return r.counters().received > before; }));
    sent.insert(sent.end(), d.begin(), d.end());
  }
  // A datagram longer than the packet buffer is an error, not data.
  tx.send(pattern(2000));
  ASSERT_TRUE(waitUntil([&] { return r.counters().errors == 1; }));
  std::vector<uint8_t> got(sent.size());
  uint32_t n = 188;
  ASSERT_EQ(r.Peek(got.data(), &n, 188), UMC_OK);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 188, sent.begin() + 188));
  n = uint32_t(got.size());
  ASSERT_EQ(r.Read(got.data(), &n), UMC_OK);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(r.Position(), sent.size());
  EXPECT_EQ(r.counters().bytes, sent.size());
  EXPECT_EQ(r.counters().dropped, 0u);

  // A reader waiting for more is released by Close from another thread.
  std::atomic<bool> done{false};
  Status s = UMC_OK;
  std::thread waiting([&] {
    uint8_t b[188];
    uint32_t m = sizeof b;
    s = r.Read(b, &m);
    done = true;
  });
  EXPECT_TRUE(r.Close() == UMC_OK);
  waiting.join();
  EXPECT_EQ(s, UMC_ERR_END_OF_STREAM);
}

TEST(IStreamSocketReader, TakesDatagramsOnlyFromTheNamedSource) {
  LUMRIX_IN_OWN_NETWORK();
  CSocketReader r;
  CSocketReaderParams p;
  // A second address on the namespace's link for the named sender.
  ASSERT_EQ(system("ip addr add 10.77.0.2/24 dev v0"), 0);
  snprintf(p.address, sizeof p.address, "udp://10.77.0.2@239.1.1.1:41235");
  p.port = 41235;
  ASSERT_EQ(r.Init(&p), UMC_OK);
  Sender other(41235, "10.77.0.1"), named(41235, "10.77.0.2");
  other.send(pattern(1316, 5));
  ASSERT_TRUE(waitUntil([&] { return r.counters().foreign == 1; }));
  const auto d = pattern(1316, 9);
  named.send(d);
  ASSERT_TRUE(waitUntil([&] { return r.counters().received == 1; }));
  std::vector<uint8_t> got(1316);
  uint32_t n = 1316;
  ASSERT_EQ(r.Read(got.data(), &n), UMC_OK);
  EXPECT_EQ(got, d);
  EXPECT_EQ(r.counters().bytes, 1316u);
}

TEST(IStreamSocketReader, AFullRingDropsDatagramsAndStopsCounting) {
  LUMRIX_IN_OWN_NETWORK();
  CSocketReader r;
  CSocketReaderParams p;
  snprintf(p.address, sizeof p.address, "239.1.1.1");
  p.port = 41237;
  ASSERT_EQ(r.Init(&p), UMC_OK);
  Sender tx(41237);
  const auto d = pattern(CSocketReader::kPacketBytes);
  // Nothing is read, so the ring fills; each datagram is waited for.
  for (int i = 0; i < 20000 && r.counters().dropped < 3; ++i) {
    const auto c = r.counters();
    tx.send(d);
    ASSERT_TRUE(waitUntil([&] { return r.counters().received > c.received; }));
  }
  const auto c = r.counters();
  EXPECT_EQ(c.dropped, 3u);
  // Dropped ones were received but never reached the ring.
  EXPECT_EQ(c.bytes, (c.received - c.dropped) * CSocketReader::kPacketBytes);
  EXPECT_LE(c.bytes, uint64_t(CCircularBuffer::kCapacity));
  EXPECT_GT(c.bytes + CSocketReader::kPacketBytes, uint64_t(CCircularBuffer::kCapacity));
  // Room again after a read: the next datagram goes in.
  std::vector<uint8_t> got(CSocketReader::kPacketBytes);
  uint32_t n = uint32_t(got.size());
  ASSERT_EQ(r.Read(got.data(), &n), UMC_OK);
  EXPECT_EQ(got, d);
  tx.send(d);
  ASSERT_TRUE(waitUntil([&] { return r.counters().received > c.received; }));
  EXPECT_EQ(r.counters().dropped, 3u);
  EXPECT_EQ(r.counters().bytes, c.bytes + CSocketReader::kPacketBytes);
}

// ffmpeg sends a transport stream to the group in real time; what the
// reader hands on decodes to the same pictures as the file.
TEST(IStreamSocketReader, AnFfmpegMulticastFeedDecodesLikeItsFile) {
  LUMRIX_IN_OWN_NETWORK("ffmpeg");
  ReaderDir d;
  const std::string src = d.dir / "src.ts", got = d.dir / "got.ts";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -c:v mpeg2video -g 12 "
                    "-f mpegts -y " + src).c_str()), 0);
  CSocketReader r;
  CSocketReaderParams p;
  snprintf(p.address, sizeof p.address, "udp://239.1.1.1:41238");
  p.port = 41238;
  ASSERT_EQ(r.Init(&p), UMC_OK);
  std::vector<uint8_t> bytes;
  std::thread reader([&] {
    uint8_t pkt[188];
    for (;;) {
      uint32_t n = sizeof pkt;
      if (r.Read(pkt, &n) != UMC_OK) break;
      bytes.insert(bytes.end(), pkt, pkt + n);
    }
  });
  ASSERT_EQ(system(("ffmpeg -v error -re -i " + src + " -c copy -f mpegts 'udp://239.1.1.1:41238?pkt_size=1316'").c_str()), 0);
  // Everything that arrived has been taken, then Close ends the waiting read.
  EXPECT_TRUE(waitUntil([&] { return r.counters().bytes > 0 && r.Position() == r.counters().bytes; }));
  r.Close();
  reader.join();
  EXPECT_EQ(r.counters().dropped, 0u);
  appendTo(got, bytes);
  const std::string want = lumrixtest::run("ffmpeg -v error -i " + src + " -map 0:v -f framemd5 - | grep -v '^#'");
  const std::string have = lumrixtest::run("ffmpeg -v error -i " + got + " -map 0:v -f framemd5 - | grep -v '^#'");
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(have, want);
}

}  // namespace
