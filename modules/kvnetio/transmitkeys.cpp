// Transmit keys of the shared configuration store: the ST 2110 sender's
// flows as the board's IP settings give them.
#include <stddef.h>
#include <string.h>

#include "kvnetio.h"
#include "kvutil.h"

namespace {

const char* const kKey = "XJQ\\Internal0\\IpConfig";

enum Flow { VIDEO, AUDIO, ANC };
struct TransmitKey {
  const char* name;
  Flow flow;
  size_t offset;
  bool text;
  uint32_t def;
};
#define T_TXT(n, fl, f) {n, fl, offsetof(IpFlowConfig, f), true, 0}
#define T_NUM(n, fl, f, d) {n, fl, offsetof(IpFlowConfig, f), false, d}

const TransmitKey kKeys[] = {
    T_TXT("TransmitDestinationIp", VIDEO, destinationIp),
    T_NUM("TransmitRemotePort", VIDEO, destinationPort, 5002),
    T_TXT("TransmitIp", VIDEO, sourceIp),
    T_NUM("TransmitSourcePort", VIDEO, sourcePort, 5002),
    T_TXT("TransmitInterface", VIDEO, interfaceIp),
    T_NUM("TransmitFlags", VIDEO, flags, 10),
    T_TXT("TransmitAudDestinationIp", AUDIO, destinationIp),
    T_NUM("TransmitAudRemotePort", AUDIO, destinationPort, 5004),
    T_TXT("TransmitAudIp", AUDIO, sourceIp),
    T_NUM("TransmitAudSourcePort", AUDIO, sourcePort, 5004),
    T_TXT("TransmitAudInterface", AUDIO, interfaceIp),
    T_NUM("TransmitAudFlags", AUDIO, flags, 10),
    T_NUM("TransmitAudPacketLength", AUDIO, packetLength, 125),
    T_NUM("TransmitAudChannels", AUDIO, channels, 8),
    T_NUM("TransmitAudTotalChannels", AUDIO, totalChannels, 8),
    T_TXT("TransmitAncIp", ANC, sourceIp),
    T_NUM("TransmitAncSourcePort", ANC, sourcePort, 5010),
    T_TXT("TransmitAncInterface", ANC, interfaceIp),
    T_NUM("TransmitAncFlags", ANC, flags, 10),
};

}  // namespace

extern "C" int32_t kvnetioLoadTransmitKeys(IpFlowConfig* video, IpFlowConfig* audio, IpFlowConfig* anc,
                                          uint32_t* grandMasterDomain)
{
  if (grandMasterDomain) kvCFGValueDword(KV_CFG_SHARED, kKey, "IpGrandMasterID", grandMasterDomain, 0);
  uint32_t extra = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kKey, "ExtraDebug", &extra, 0) != KV_CFG_OK)
    kvCFGValueDword(KV_CFG_SHARED, kKey, "ExtraDebug", &extra, 1);
  if (video) {
    uint32_t clock = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, kKey, "ClockType", &clock, 0) != KV_CFG_OK)
      kvCFGValueDword(KV_CFG_SHARED, kKey, "ClockType", &clock, 1);
    video->clockType = clock;
    if (audio) audio->clockType = clock;
    if (anc) anc->clockType = clock;
  }
  IpFlowConfig* flows[] = {video, audio, anc};
  for (const TransmitKey& k : kKeys) {
    IpFlowConfig* f = flows[k.flow];
    if (!f) continue;
    char* base = reinterpret_cast<char*>(f);
    if (k.text) {
      char* t = base + k.offset;
      uint32_t cap = IPFLOW_TEXT;
      char buf[IPFLOW_TEXT];
      if (kvCFGValueString(KV_CFG_SHARED, kKey, k.name, buf, &cap, 0) == KV_CFG_OK) {
        memcpy(t, buf, cap + 1);
      } else {
        t[IPFLOW_TEXT - 1] = 0;
        if (!t[0]) strcpy(t, "0");
        kvCFGValueString(KV_CFG_SHARED, kKey, k.name, t, nullptr, 1);
      }
    } else {
      auto* v = reinterpret_cast<uint32_t*>(base + k.offset);
      uint32_t n = k.def;
      if (kvCFGValueDword(KV_CFG_SHARED, kKey, k.name, &n, 0) != KV_CFG_OK)
        kvCFGValueDword(KV_CFG_SHARED, kKey, k.name, &n, 1);
      *v = n;
    }
  }
  return 0;
}
