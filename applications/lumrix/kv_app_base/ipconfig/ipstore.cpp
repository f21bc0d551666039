#include "kv_app_base/ipconfig/ipstore.h"

#include <QFileInfo>

#include "kvcfg.h"
#include "kvlog.h"

namespace ipcfg {

namespace {
std::string readRaw(const std::string& key, bool asText, int channel)
{
  const std::string root = ipConfigRootPath(channel);
  if (asText) {
    char buf[kMaxTextBytes + 1] = {0};
    uint32_t len = sizeof(buf);
    if (kvCFGValueString(KV_CFG_SHARED, root.c_str(), key.c_str(), buf, &len, 0) != KV_CFG_OK &&
        len == 0)
      return std::string();
    buf[kMaxTextBytes] = 0;
    return std::string(buf);
  }
  uint32_t v = 0;
  kvCFGValueDword(KV_CFG_SHARED, root.c_str(), key.c_str(), &v, 0);
  return std::to_string(v);
}

void writeRaw(const std::string& root, const std::string& key, const std::string& value, bool asText)
{
  if (asText) {
    uint32_t len = static_cast<uint32_t>(value.size() + 1);
    kvCFGValueString(KV_CFG_SHARED, root.c_str(), key.c_str(), const_cast<char*>(value.c_str()), &len, 1);
  } else {
    uint32_t v = parseIpNumber(value);
    kvCFGValueDword(KV_CFG_SHARED, root.c_str(), key.c_str(), &v, 1);
  }
}

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }
} // namespace

const std::array<const char*, 10> kLockKeys = {
    "ReceiveSourceIp", "ReceiveSourcePort", "ReceiveDestinationIp", "ReceiveDestinationPort", "ReceiveInterface",
    "TransmitIp",      "TransmitSourcePort", "TransmitDestinationIp", "TransmitRemotePort",   "TransmitInterface"};

QString ipConfigRoot(int channel) { return q(ipConfigRootPath(channel)); }

QString readIpKey(const QString& key, bool asText, int channel) { return q(readRaw(s(key), asText, channel)); }

void writeIpKey(const QString& key, const QString& value, bool asText, int channel)
{
  writeRaw(ipConfigRootPath(channel), s(key), s(value), asText);
}

uint32_t readNmosOverride()
{
  uint32_t v = 0;
  kvCFGValueDword(KV_CFG_SHARED, kDevioBranch, kNmosOverrideKey, &v, 0);
  return v;
}

void writeNmosOverride(uint32_t value) { kvCFGValueDword(KV_CFG_SHARED, kDevioBranch, kNmosOverrideKey, &value, 1); }

bool saveIpStore()
{
  const int rc = kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  if (rc != KV_CFG_OK) {
    ErrOut("ERROR: the IP settings could not be saved to the configuration store (%d)", rc);
    return false;
  }
  return true;
}

IpKeyReader storeKeyReader() { return &readRaw; }

void applyIpWrites(const std::vector<IpWrite>& writes)
{
  for (const IpWrite& w : writes) {
    if (w.global)
      writeRaw(kDevioBranch, w.key, w.value, w.asText);
    else
      writeRaw(ipConfigRootPath(w.channel), w.key, w.value, w.asText);
  }
}

bool isIpKeyLocked(IpLockMap& locks, const QString& key, int channel)
{
  const QString name = key + QString::number(channel);
  auto it = locks.find(name);
  if (it == locks.end()) it = locks.insert(name, false);
  return it.value();
}

std::array<bool, 10> ipLockStates(IpLockMap& locks, int channel)
{
  std::array<bool, 10> out{};
  for (size_t i = 0; i < kLockKeys.size(); ++i) out[i] = isIpKeyLocked(locks, QString(kLockKeys[i]), channel);
  return out;
}

uint32_t useFlagsFrom(bool sourcePort, bool destinationPort, bool sourceAddress, bool destinationAddress,
                      bool interfaceUsed)
{
  return (sourcePort ? kUseSourcePort : 0u) | (destinationPort ? kUseDestinationPort : 0u) |
         (sourceAddress ? kUseSourceAddress : 0u) | (destinationAddress ? kUseDestinationAddress : 0u) |
         (interfaceUsed ? kUseInterface : 0u);
}

namespace {
// Keys of one essence in the order the page is written.
struct EssenceKeys {
  const char* rxSourceIp;
  const char* rxDestinationIp;
  const char* rxSourcePort;
  const char* rxDestinationPort;
  const char* rxInterface;
  const char* rxFlags;
  const char* txIp;
  const char* txDestinationIp;
  const char* txSourcePort;
  const char* txRemotePort;
  const char* txInterface;
  const char* txFlags;
};

constexpr EssenceKeys kVideoKeys = {"ReceiveSourceIp",     "ReceiveDestinationIp",  "ReceiveSourcePort",
                                    "ReceiveDestinationPort", "ReceiveInterface",  "ReceiveFlags",
                                    "TransmitIp",          "TransmitDestinationIp", "TransmitSourcePort",
                                    "TransmitRemotePort",  "TransmitInterface",     "TransmitFlags"};
constexpr EssenceKeys kAncKeys = {"ReceiveAncSourceIp",     "ReceiveAncDestinationIp",  "ReceiveAncSourcePort",
                                  "ReceiveAncDestinationPort", "ReceiveAncInterface",   "ReceiveAncFlags",
                                  "TransmitAncIp",          "TransmitAncDestinationIp", "TransmitAncSourcePort",
                                  "TransmitAncRemotePort",  "TransmitAncInterface",     "TransmitAncFlags"};

QString flowSuffix(int flow) { return flow >= 0 ? QString::number(flow) : QString(); }

void logFlow(const char* what, int channel, const IpFlowFields& f)
{
  ErrOut("\n%s Chan %d Source %s:%d Dest %s:%d interface %s Flags (0x%08X) ", what, channel,
         f.sourceIp.toUtf8().constData(), static_cast<int>(parseIpNumber(s(f.sourcePort))),
         f.destinationIp.toUtf8().constData(), static_cast<int>(parseIpNumber(s(f.destinationPort))),
         f.interfaceIp.toUtf8().constData(), f.flags);
}
} // namespace

bool storeIpPage(const IpPageSettings& p, int channel)
{
  auto text = [channel](const QString& key, const QString& v) { writeIpKey(key, v, true, channel); };
  auto num = [channel](const QString& key, const QString& v) { writeIpKey(key, v, false, channel); };
  auto flags = [](uint32_t f) { return QString::number(f); };

  num("VideoType", QString::number(p.videoType));
  if (p.essence == IpEssence::Audio) {
    const QString f = flowSuffix(p.audioFlow);
    num("ReceiveAudPacketLength", p.receivePacketLength);
    num("ReceiveAudFlags" + f, flags(p.receive.flags));
    text("ReceiveAudInterface", p.receive.interfaceIp);
    text("TransmitAudInterface", p.transmit.interfaceIp);
    num("TransmitAudFlags" + f, flags(p.transmit.flags));
    num("TransmitAudPacketLength", p.transmitPacketLength);
    text("ReceiveAudSourceIp" + f, p.receive.sourceIp);
    text("ReceiveAudDestinationIp" + f, p.receive.destinationIp);
    num("ReceiveAudSourcePort" + f, p.receive.sourcePort);
    num("ReceiveAudDestinationPort" + f, p.receive.destinationPort);
    num("ReceiveAudChannels", p.audioChannels);
    text("TransmitAudIp" + f, p.transmit.sourceIp);
    text("TransmitAudDestinationIp" + f, p.transmit.destinationIp);
    num("TransmitAudSourcePort" + f, p.transmit.sourcePort);
    num("TransmitAudRemotePort" + f, p.transmit.destinationPort);
    num("TransmitAudChannels", p.audioChannels);
    logFlow("Transmit Audio", channel, p.transmit);
    logFlow("Receive Audio", channel, p.receive);
  } else {
    const EssenceKeys& k = p.essence == IpEssence::Video ? kVideoKeys : kAncKeys;
    text(k.rxSourceIp, p.receive.sourceIp);
    text(k.rxDestinationIp, p.receive.destinationIp);
    num(k.rxSourcePort, p.receive.sourcePort);
    num(k.rxDestinationPort, p.receive.destinationPort);
    text(k.rxInterface, p.receive.interfaceIp);
    num(k.rxFlags, flags(p.receive.flags));
    text(k.txIp, p.transmit.sourceIp);
    text(k.txDestinationIp, p.transmit.destinationIp);
    num(k.txSourcePort, p.transmit.sourcePort);
    num(k.txRemotePort, p.transmit.destinationPort);
    text(k.txInterface, p.transmit.interfaceIp);
    num(k.txFlags, flags(p.transmit.flags));
    if (p.essence == IpEssence::Video) {
      logFlow("Transmit Video", channel, p.transmit);
      logFlow("Receive video", channel, p.receive);
    }
  }
  num("ClockType", p.clockType);
  num("SignalFormat", p.signalFormat);
  text("ClockGrandMaster", p.grandMaster);
  num("ClockDomain", p.domain);
  if (!p.nmosOverride) text("TransmitDestinationIp", p.multicastAddress);
  return saveIpStore();
}

IpPageSettings loadIpPage(int channel, IpEssence essence, int audioFlow)
{
  IpPageSettings p;
  auto text = [channel](const QString& key) { return readIpKey(key, true, channel); };
  auto num = [channel](const QString& key) { return readIpKey(key, false, channel); };
  auto flags = [&](const QString& key) { return parseIpNumber(s(num(key))); };

  p.videoType = parseIpNumber(s(num("VideoType")));
  p.essence = essence;
  p.audioFlow = essence == IpEssence::Audio ? audioFlow : -1;
  if (essence == IpEssence::Audio) {
    const QString f = flowSuffix(audioFlow);
    p.receivePacketLength = num("ReceiveAudPacketLength");
    p.transmitPacketLength = num("TransmitAudPacketLength");
    p.audioChannels = num("ReceiveAudChannels");
    p.receive = {text("ReceiveAudSourceIp" + f), num("ReceiveAudSourcePort" + f), text("ReceiveAudDestinationIp" + f),
                 num("ReceiveAudDestinationPort" + f), text("ReceiveAudInterface"), flags("ReceiveAudFlags" + f)};
    p.transmit = {text("TransmitAudIp" + f), num("TransmitAudSourcePort" + f), text("TransmitAudDestinationIp" + f),
                  num("TransmitAudRemotePort" + f), text("TransmitAudInterface"), flags("TransmitAudFlags" + f)};
  } else {
    const EssenceKeys& k = essence == IpEssence::Video ? kVideoKeys : kAncKeys;
    p.receive = {text(k.rxSourceIp), num(k.rxSourcePort), text(k.rxDestinationIp), num(k.rxDestinationPort),
                 text(k.rxInterface), flags(k.rxFlags)};
    p.transmit = {text(k.txIp), num(k.txSourcePort), text(k.txDestinationIp), num(k.txRemotePort),
                  text(k.txInterface), flags(k.txFlags)};
  }
  p.clockType = num("ClockType");
  p.signalFormat = num("SignalFormat");
  p.grandMaster = text("ClockGrandMaster");
  p.domain = num("ClockDomain");
  p.nmosOverride = readNmosOverride() != 0;
  p.multicastAddress = text("TransmitDestinationIp");
  return p;
}

QStringList ipInstanceOrder(const QString& scopeProgram)
{
  char name[128] = {0};
  kvCFGGetDefaultName(name, sizeof(name));
  const bool scopeFirstIsConfig = (!scopeProgram.isEmpty() && QFileInfo::exists(scopeProgram)) ||
                                  QString::fromUtf8(name).compare("CorvaneScope", Qt::CaseInsensitive) == 0;
  return scopeFirstIsConfig ? QStringList{"config", "CorvaneScope"} : QStringList{"CorvaneScope", "config"};
}

} // namespace ipcfg
