// Source names: the name a TCP or OMT source is opened with through the
// media host, and the names the network reader plug-in takes from the
// other readers; a TCP or OMT input of the C interface is refused naming
// that source.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "stderrcapture.h"
#include "toolrun.h"
#include "wexlapi.h"
#include "wexlcontrol.h"
#include "wexlurl.h"

TEST(WexlUrl, TcpAndOmtSourcesAreOpenedByTheirHostText)
{
  const struct {
    const char* url;
    uint16_t port;
    int32_t kindIn;
    const char* text;
    int32_t kind;
  } rows[] = {
      {"tcp://Studio-A", 5000, wexl::kKindOmt, "tcp://studio-a:5000", wexl::kKindTcp},
      {"tcp://10.0.0.5:6000", 5000, wexl::kKindTcp, "tcp://10.0.0.5:6000", wexl::kKindTcp},
      {"omt://Studio-A (Cam 1)", 5000, wexl::kKindTcp, "omt://Studio-A (Cam 1)", wexl::kKindOmt},
      {"ndi://HOST (Source)", 5000, wexl::kKindTcp, "ndi://HOST (Source)", wexl::kKindNdi},
      {"10.0.0.5", 5000, wexl::kKindTcp, "tcp://10.0.0.5:5000", wexl::kKindTcp},
      {"Studio-A", 7000, wexl::kKindTcp, "tcp://Studio-A:7000", wexl::kKindTcp},
      {"Studio-A (Cam 1)", 5000, wexl::kKindOmt, "omt://Studio-A (Cam 1)", wexl::kKindOmt},
      {"Studio-A", 5000, wexl::kKindNone, "omt://Studio-A", wexl::kKindOmt},
  };
  for (const auto& r : rows) {
    int32_t kind = r.kindIn;
    EXPECT_EQ(wexl::TcpOmtHostText(r.url, r.port, &kind), r.text) << r.url;
    EXPECT_EQ(kind, r.kind) << r.url;
  }
}

// What the library receives, and what the reader plug-in's probe takes:
// every network scheme of its list, with its case, received or not.
TEST(WexlUrl, ReaderTakesOnlyNamesOfSchemesReceived)
{
  const struct {
    const char* name;
    bool received, probed;
  } rows[] = {
      {"srt://:9000?mode=listener", true, true},
      {"rist://127.0.0.1:5000", true, true},
      {"rtp://239.1.1.1:5004", true, true},
      {"udp://127.0.0.1:5000", true, true},
      {"srt://h:1?streamid=http://x", true, true},
      {"SRT://h:1", false, false},               // the schemes with their case
      {"http://127.0.0.1/live.ts", false, true},  // played by the FFmpeg bridge
      {"rtmp://host/app", false, true},
      {"tcp://127.0.0.1:5000", false, true},      // the TCP plug-in's
      {"cdi://10.0.0.1:5000", false, true},
      {"s2110://239.1.1.1:5000", true, true},     // received from its session description
      {"s2022://239.1.1.1:5000", true, true},
      {"omt://studio", false, false},             // not in the list
      {"rtsp://user:pw@127.0.0.1:8554/stream", true, true},
      {"sip:cam@127.0.0.1:5060", true, true},
      {"RTSP://127.0.0.1/stream", false, false},
      {"/media/sip:clip.ts", false, false},      // a path that holds the scheme
      {"/media/clip.ts", false, false},
      {nullptr, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(wexl::NamesReceivedScheme(r.name), r.received) << (r.name ? r.name : "(null)");
    EXPECT_EQ(wexl::NamesTransportScheme(r.name), r.probed) << (r.name ? r.name : "(null)");
  }
}

TEST(WexlUrl, TcpInputsThatCannotBeOpenedAreLoggedNamingTheirSource)
{
  // Input type 15 is read through the TCP plug-in, which listens on the
  // address: a name that is no local IPv4 address cannot be opened, and the
  // line says so with the name's secrets masked.
  const struct {
    const char* address;
    const char* line;
  } rows[] = {
      {"Studio-A", "ERROR(wexlcodeBase): tcp://Studio-A:5000: the TCP source cannot be opened"},
      {"tcp://Cam:6000?password=pw", "ERROR(wexlcodeBase): tcp://cam:6000?password=****: the TCP source cannot be opened"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.address);
    lumrixtest::StderrCapture log;
    void* h = wxtOpen();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wxtSetInputStream(h, 15, r.address, 5000, ""), 0);
    EXPECT_TRUE(lumrixtest::waitFor([&] { return log.text().find(r.line) != std::string::npos; },
                                    std::chrono::seconds(20)));
    wxtClose(&h);
    const std::string text = log.text();
    EXPECT_NE(text.find(r.line), std::string::npos) << text;
    EXPECT_EQ(text.find("pw&"), std::string::npos);
    EXPECT_EQ(text.find("=pw"), std::string::npos) << text;
  }
}
