// The streaming output as an operator switches it on: with "EnableAmbrelOut"
// and the stream settings Type 16 (TCP) in the configuration store, a clip
// opened and played through KVPreview_* leaves through the hardware layer's
// network output; a kvx_tcp reader in another process receives every
// picture equal to ffmpeg's decode of the clip, in order, none lost. With
// Type 6 (ST 2110) the pictures leave as RFC 4175 to the address of the
// stream's URL and a receiver of ours takes them as ffmpeg's, widened to
// 10 bits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "configscratch.h"
#include "kvnetio.h"
#include "kvpreview.h"
#include "netiorecvframe.h"
#include "kvutil.h"
#include "loopbackport.h"
#include "programrun.h"
#include "streamsettings.h"
#include "toolrun.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 25;
constexpr size_t kPicture = size_t(kWidth) * kHeight * 2;  // 8-bit 4:2:2

std::string toolDir()
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  std::string d(self);
  return d.substr(0, d.rfind('/'));
}

class NetIOEngine : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = lumrixtest::freshConfig("k80-engine");
    ASSERT_FALSE(m_dir.empty());
    // No machine-wide settings of this computer take part.
    setenv("LUMRIX_MACHINE_CONFIG_DIR", m_dir.c_str(), 1);
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
    if (m_reader) pclose(m_reader);
    unsetenv("LUMRIX_MACHINE_CONFIG_DIR");
    if (HasFailure()) {
      // The engine's and the hardware layer's log say where the output stopped.
      for (const auto& e : std::filesystem::directory_iterator(m_dir))
        if (e.path().extension() == ".log") fprintf(stderr, "%s\n", lumrixtest::readFile(e.path()).c_str());
    }
    if (!lumrixtest::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
  FILE* m_reader = nullptr;
};

}  // namespace

TEST_F(NetIOEngine, PlayedClipReachesATcpReaderInAnotherProcessEqualToFfmpegsDecode)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  // A moving pattern (no two pictures alike) with its sound, 8-bit 4:2:2
  // so that the pictures the engine hands on are ffmpeg's own.
  const std::string clip = m_dir + "/clip.mov", ref = m_dir + "/ref.uyvy";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                    std::to_string(kHeight) + ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 "
                    "-frames:v " + std::to_string(kFrames) + " -shortest -c:v rawvideo -pix_fmt uyvy422 "
                    "-c:a pcm_s16le '" + clip + "'").c_str()), 0);
  ASSERT_EQ(system(("ffmpeg -v error -y -i '" + clip + "' -f rawvideo -pix_fmt uyvy422 '" + ref + "'").c_str()), 0);
  const std::string want = lumrixtest::readFile(ref);
  ASSERT_EQ(want.size(), kPicture * kFrames);

  // The operator's settings: streaming output on, TCP to the reader.
  const uint16_t port = lumrixtest::freeLoopbackPort();
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "EnableAmbrelOut", &on, 1), 0);
  NetIOStreamSettings st{};
  kvnetioReadStreamSettings(&st, 0, "");
  st.type = 16;
  snprintf(st.url, sizeof st.url, "tcp://127.0.0.1:%u", port);
  st.compression = 0x32767579u;  // yuv2: the pictures go uncompressed
  ASSERT_EQ(kvnetioWriteStreamSettings(&st, 0, ""), 0);

  const std::string got = m_dir + "/got.uyvy", status = m_dir + "/reader.txt";
  const std::string line = lumrixtest::programLine(
      toolDir() + "/netio_tcpcatch", {std::to_string(port), got, std::to_string(kFrames), "240", status});
  m_reader = popen(line.c_str(), "r");
  ASSERT_TRUE(m_reader);
  const auto said = [&] { return lumrixtest::readFile(status); };
  const auto reached = [&](const std::string& what) {
    return lumrixtest::waitFor([&] { return said().find(what) != std::string::npos; }, std::chrono::seconds(200));
  };
  ASSERT_TRUE(reached("listening\n")) << "the reader never listened";

  ASSERT_EQ(KVPreview_Open(lumrixtest::widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT,
                           &m_engine),
            0);
  ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
  // The output is live: what leaves before the reader is connected is not
  // kept. The first frame shown connects it; play starts once it is in.
  KVPreview_Seek(m_engine, 0);
  ASSERT_TRUE(reached("first\n")) << "no picture reached the reader";
  ASSERT_EQ(KVPreview_Play(m_engine), 0);

  // The reader ends once it has every picture (or after its time limit).
  const int exit = pclose(m_reader);
  m_reader = nullptr;
  EXPECT_EQ(exit, 0) << said();
  EXPECT_EQ(said(), "listening\nfirst\npictures " + std::to_string(kFrames) + " " + std::to_string(kWidth) + "x" +
                        std::to_string(kHeight) + " yuv2\n");
  const std::string have = lumrixtest::readFile(got);
  ASSERT_EQ(have.size() % kPicture, 0u);
  const size_t n = have.size() / kPicture;
  for (size_t i = 0; i < n; ++i) {
    int k = -1;
    for (int j = 0; j < kFrames && k < 0; ++j)
      if (memcmp(have.data() + i * kPicture, want.data() + size_t(j) * kPicture, kPicture) == 0) k = j;
    EXPECT_EQ(k, int(i)) << "received picture " << i << " is " << (k < 0 ? "none" : "another") << " of ffmpeg's";
  }
  EXPECT_EQ(n, size_t(kFrames));
}

namespace {

// A UDP port free on loopback now, leased to this process.
uint16_t freeUdpPort() { return lumrixtest::leasedUdpPorts(); }

IpFlowConfig loopbackFlow(uint16_t port, uint32_t channels)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "127.0.0.1");
  snprintf(f.interfaceIp, sizeof f.interfaceIp, "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_PORT | IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_INTERFACE;
  f.channels = channels;
  f.totalChannels = channels;
  return f;
}

// 8-bit U Y V Y samples as the 10-bit pixel groups of RFC 4175 (5 bytes
// for two pixels), each sample widened by two bits.
std::string widened(const char* uyvy, size_t bytes)
{
  std::string out;
  out.reserve(bytes / 4 * 5);
  for (size_t i = 0; i + 3 < bytes; i += 4) {
    uint64_t g = 0;
    for (int k = 0; k < 4; ++k) g = (g << 10) | ((uint64_t)(uint8_t)uyvy[i + k] << 2);
    for (int b = 4; b >= 0; --b) out.push_back((char)(g >> (8 * b)));
  }
  return out;
}

}  // namespace

TEST_F(NetIOEngine, PlayedClipLeavesAsSt2110ToTheUrlsAddressEqualToFfmpegsDecode)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  const std::string clip = m_dir + "/clip.mov", ref = m_dir + "/ref.uyvy";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                    std::to_string(kHeight) + ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 "
                    "-frames:v " + std::to_string(kFrames) + " -shortest -c:v rawvideo -pix_fmt uyvy422 "
                    "-c:a pcm_s16le '" + clip + "'").c_str()), 0);
  ASSERT_EQ(system(("ffmpeg -v error -y -i '" + clip + "' -f rawvideo -pix_fmt uyvy422 '" + ref + "'").c_str()), 0);
  const std::string want = lumrixtest::readFile(ref);
  ASSERT_EQ(want.size(), kPicture * kFrames);
  std::vector<std::string> packed;
  for (int i = 0; i < kFrames; ++i) packed.push_back(widened(want.data() + size_t(i) * kPicture, kPicture));

  // The operator's settings: streaming output on, ST 2110 to the URL's
  // address; the sound flow and the sending adapter from the transmit keys.
  const uint16_t vport = freeUdpPort();
  uint16_t aport = freeUdpPort();
  while (aport == vport) aport = freeUdpPort();
  ASSERT_NE(vport, 0);
  uint32_t on = 1, off = 0, flags = IPFLOW_F_DESTINATION_PORT | IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_INTERFACE;
  uint32_t aportKey = aport, clock = NETIO_CLOCK_LOCAL;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "EnableAmbrelOut", &on, 1), 0);
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &off, 1);
  const char* keys = "XJQ\\Internal0\\IpConfig";
  kvCFGValueString(KV_CFG_SHARED, keys, "TransmitInterface", const_cast<char*>("127.0.0.1"), nullptr, 1);
  kvCFGValueDword(KV_CFG_SHARED, keys, "TransmitFlags", &flags, 1);
  kvCFGValueDword(KV_CFG_SHARED, keys, "ClockType", &clock, 1);
  kvCFGValueString(KV_CFG_SHARED, keys, "TransmitAudDestinationIp", const_cast<char*>("127.0.0.1"), nullptr, 1);
  kvCFGValueDword(KV_CFG_SHARED, keys, "TransmitAudRemotePort", &aportKey, 1);
  kvCFGValueString(KV_CFG_SHARED, keys, "TransmitAudInterface", const_cast<char*>("127.0.0.1"), nullptr, 1);
  kvCFGValueDword(KV_CFG_SHARED, keys, "TransmitAudFlags", &flags, 1);
  NetIOStreamSettings st{};
  kvnetioReadStreamSettings(&st, 0, "");
  st.type = 6;
  snprintf(st.url, sizeof st.url, "s2110://127.0.0.1:%u", vport);
  st.compression = 0x32767579u;  // yuv2
  ASSERT_EQ(kvnetioWriteStreamSettings(&st, 0, ""), 0);

  IpFlowConfig v = loopbackFlow(vport, 0), a = loopbackFlow(aport, 8);
  void* rx = kvnetioCreateReceiver(&v, &a, nullptr, NETIO_S2110);
  ASSERT_NE(rx, nullptr);
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO;
  rec->videoCode = NETIO_FCC_PACKED10;
  std::vector<int> got;
  int unknown = 0;
  auto poll = [&] {
    if (kvnetioGetFrame(rx, &rec) != 0) return;
    EXPECT_EQ(rec->width, uint32_t(kWidth));
    EXPECT_EQ(rec->height, uint32_t(kHeight));
    const std::string p(reinterpret_cast<const char*>(rec->video), rec->videoBytes);
    int k = -1;
    for (int j = 0; j < kFrames && k < 0; ++j)
      if (p == packed[size_t(j)]) k = j;
    if (k < 0)
      ++unknown;
    else if (got.empty() || got.back() != k)
      got.push_back(k);  // the sender repeats a picture while none is new
  };

  ASSERT_EQ(KVPreview_Open(lumrixtest::widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT,
                           &m_engine),
            0);
  ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
  KVPreview_Seek(m_engine, 0);
  // The first picture shown leaves (repeated) until play starts.
  EXPECT_TRUE(lumrixtest::waitFor([&] { poll(); return !got.empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  lumrixtest::waitFor([&] { poll(); return !got.empty() && got.back() == kFrames - 1; }, std::chrono::seconds(60));
  KVPreview_Close(m_engine);
  m_engine = nullptr;
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);

  std::string order;
  for (int k : got) order += std::to_string(k) + " ";
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's: " << order;
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]) << order;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 0) << order;
  EXPECT_EQ(got.back(), kFrames - 1) << order;
  // Played in real time on loopback: at most a picture or two given up.
  EXPECT_GE(got.size(), size_t(kFrames - 2)) << order;
}
