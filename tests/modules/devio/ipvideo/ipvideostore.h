// The IP video board's test fixture: an empty store with the board enabled
// on the sockets path, its settings written as a user's dialog would, and
// a handle closed at the end of a test that stops early. Header only.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#include "devio.h"
#include "fakeboard.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"

class IpVideoStoreTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableIPVideo", 0);
    setDword("XJQ\\Config", "IgnoreRiverMax", 1);
  }
  static void setText(const char* key, const char* name, const char* text)
  {
    char buf[256];
    snprintf(buf, sizeof buf, "%s", text);
    uint32_t len = uint32_t(strlen(buf) + 1);
    kvCFGValueString(KV_CFG_SHARED, key, name, buf, &len, 1);
  }
  // The board's transmit flows on loopback in `signalFormat` at `bits`:
  // video to one port, a stereo pair to the other. Answers the board's IP
  // settings key.
  static std::string sendOn(uint32_t signalFormat, uint32_t bits, uint16_t vport, uint16_t aport)
  {
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
    setDword(ip.c_str(), "VideoType", 1);
    setText(ip.c_str(), "TransmitDestinationIp", "127.0.0.1");
    setText(ip.c_str(), "TransmitInterface", "127.0.0.1");
    setDword(ip.c_str(), "TransmitRemotePort", vport);
    setDword(ip.c_str(), "TransmitFlags", 0x1A);
    setText(ip.c_str(), "TransmitAudDestinationIp0", "127.0.0.1");
    setText(ip.c_str(), "TransmitAudInterface", "127.0.0.1");
    setDword(ip.c_str(), "TransmitAudRemotePort0", aport);
    setDword(ip.c_str(), "TransmitAudFlags0", 0x1A);
    setDword(ip.c_str(), "TransmitAudChannels", 2);
    setDword(ip.c_str(), "TransmitAudTotalChannels", 2);
    setDword(ip.c_str(), "TransmitAudPacketLength", 125);
    return ip;
  }
  // Closes the handle at the end of a test that may stop early, unless the
  // test closed it (and cleared it) itself.
  struct HandleCloser {
    AvHandle*& h;
    ~HandleCloser()
    {
      if (h) avClose(&h);
    }
  };
};
