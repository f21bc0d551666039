// The IP settings file: the written text against Python's configparser,
// hand-written files read back, and a round trip through the key reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ipconfig_support.h"
#include "kv_app_base/ipconfig/ippfile.h"
#include "toolrun.h"

using namespace ipcfg;
using iptest::MapStore;

namespace {
std::string valueOf(const IppRead& r, const std::string& key, int channel)
{
  std::string v = "<none>";
  for (const IpWrite& w : r.writes)
    if (w.key == key && w.channel == channel && !w.global) v = w.value;
  return v;
}

MapStore sampleStore()
{
  MapStore st;
  st.set("ReceiveDestinationIp", "239.1.1.1");
  st.set("ReceiveDestinationPort", "5010");
  st.set("ReceiveInterface", "192.168.1.5");
  st.set("TransmitInterface", "192.168.1.6");
  st.set("ClockGrandMaster", "08-00-11-ff-fe-21-e1-b0");
  st.set("ClockDomain", "127");
  for (int f = 0; f < 8; ++f) st.set(flowKey("ReceiveAudDestinationPort", f), std::to_string(6000 + f));
  st.set("TransmitAudFlags1", "31");
  return st;
}
} // namespace

TEST(IppFile, WrittenTextReadsWithConfigparser)
{
  LUMRIX_NEED_TOOLS("python3");
  const std::string text = buildIppText(sampleStore().reader(), 1, 2, 1);
  const std::string file = std::filesystem::temp_directory_path() / ("ipp-" + std::to_string(getpid()) + ".ipp");
  std::ofstream(file) << text;
  const std::string py =
      "python3 -c \"import configparser,sys; c=configparser.ConfigParser(strict=False,interpolation=None); "
      "c.optionxform=str; c.read(sys.argv[1]); s=c['channel0']; print(','.join(c.sections()), "
      "s['ReceiveDestinationPort'], s['ReceiveAudInterface'], s['TransmitAudInterface'], s['nmosoverride'], "
      "'ReceiveAudDestinationPort1' in s, 'ReceiveAudDestinationPort2' in s, c['CorvaneIpConfig']['Name'])\" '" +
      file + "'";
  EXPECT_EQ(lumrixtest::run(py), "CorvaneIpConfig,channel0 5010 192.168.1.5 192.168.1.6 1 True False Lumrix");
  std::remove(file.c_str());
  EXPECT_EQ(text.rfind("[CorvaneIpConfig]\n;Network Config file\nName=Lumrix\nVersion=1.0\n\n[channel0]\n", 0), 0u);
}

TEST(IppFile, RoundTripRestoresLoadedKeys)
{
  const MapStore st = sampleStore();
  const IppRead r = parseIppText(buildIppText(st.reader(), 1, 8, 0), 1);
  ASSERT_TRUE(r.valid);
  EXPECT_FALSE(r.stopped);
  MapStore back;
  for (const IpWrite& w : r.writes)
    if (!w.global) back.set(w.key, w.value, w.channel);
  for (const auto& [key, value] : st.values) {
    const bool iface = key.find("Interface") != std::string::npos;
    EXPECT_EQ(back.values.count(key), iface ? 0u : 1u) << key;
    if (!iface) {
      EXPECT_EQ(back.values.at(key), value) << key;
    }
  }
  EXPECT_EQ(back.values.at("0/TransmitAudFlags1"), "31");
}

TEST(IppFile, HandWrittenFilesLoadIntoTheRightChannels)
{
  const std::string text = "[corvaneipconfig] written by hand\r\n"
                           "receivesourceip=10.9.9.9\r\n"       // before any section: nothing
                           "[channel3]\r\n"
                           "receivesourceip=10.0.0.3\r\n"
                           "RECEIVEDESTINATIONPORT=5010\r\n"
                           "TransmitAudFlags=7\r\n"            // no flow number: flow 0
                           "receiveaudsourceip12=10.12.0.1\r\n" // past the eighth flow
                           "ReceiveAudSourceIp7=10.7.0.1\r\n"
                           "ClockGrandMaster=a=b\r\n"           // cut at the second '='
                           "ReceiveInterface=1.1.1.1\r\n"       // interfaces are never loaded
                           "SignalFormat=5\r\n"
                           "ReceiveFlags=lots\r\n"
                           "nmosoverride=1\r\n"
                           "; comment\r\n"
                           "[channel10]\r\n"
                           "ReceiveSourceIp=10.0.0.10\r\n";
  const IppRead r = parseIppText(text, 8);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(valueOf(r, "ReceiveSourceIp", 0), "10.0.0.3");
  EXPECT_EQ(valueOf(r, "ReceiveDestinationPort", 0), "5010");
  EXPECT_EQ(valueOf(r, "TransmitAudFlags0", 0), "7");
  EXPECT_EQ(valueOf(r, "ReceiveAudSourceIp7", 0), "10.7.0.1");
  EXPECT_EQ(valueOf(r, "ReceiveAudSourceIp2", 0), "<none>");
  EXPECT_EQ(valueOf(r, "ReceiveAudSourceIp1", 0), "<none>");
  EXPECT_EQ(valueOf(r, "ClockGrandMaster", 0), "a");
  EXPECT_EQ(valueOf(r, "ReceiveInterface", 0), "<none>");
  EXPECT_EQ(valueOf(r, "SignalFormat", 0), "<none>");
  EXPECT_EQ(valueOf(r, "ReceiveFlags", 0), "0");
  EXPECT_EQ(valueOf(r, "ReceiveSourceIp", 7), "10.0.0.10"); // channel 10, the first section 3
  size_t globals = 0;
  for (const IpWrite& w : r.writes) globals += w.global && w.key == "nmosoverride" && w.value == "1";
  EXPECT_EQ(globals, 1u);

  // With the one channel the choice offers, the second section is ignored.
  const IppRead one = parseIppText(text, 1);
  EXPECT_EQ(valueOf(one, "ReceiveSourceIp", 7), "<none>");
  EXPECT_EQ(valueOf(one, "ReceiveSourceIp", 0), "10.0.0.3");
}

TEST(IppFile, ALowerSectionStopsTheRead)
{
  const IppRead r =
      parseIppText("[CorvaneIpConfig]\n[channel2]\nReceiveSourceIp=10.0.0.2\n[channel1]\nReceiveSourceIp=10.0.0.1\n", 8);
  EXPECT_TRUE(r.stopped);
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(valueOf(r, "ReceiveSourceIp", 0), "10.0.0.2");
}

TEST(IppFile, TextsWithoutTheMarkCarryNothing)
{
  for (const char* text : {"", "v=0\nm=video 5004 RTP/AVP 96\n", "[Corvane]\n[channel0]\nReceiveSourceIp=1.2.3.4\n"}) {
    const IppRead r = parseIppText(text, 1);
    EXPECT_FALSE(r.valid) << text;
    EXPECT_TRUE(r.writes.empty()) << text;
  }
  EXPECT_TRUE(isIppMarkLine("[CORVANEIPCONFIG]"));
}
