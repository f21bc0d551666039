// Access to the IP settings of a channel in the shared configuration store,
// and the mirror of the IP video dialog's page into it. The dialog passes
// what its controls show; nothing here touches a widget. Key paths and
// value names match without regard to case (the store's rule).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

#include "kv_app_base/ipconfig/ipkeys.h"

namespace ipcfg {

// "XJQ\\Internal<channel>\\IpConfig".
QString ipConfigRoot(int channel);

// A key of the channel's branch as text: a text value cut to 259 bytes, a
// number as unsigned decimal. Missing values read as "" and "0".
QString readIpKey(const QString& key, bool asText, int channel);

// Writes a key of the channel's branch. As a number the text is converted
// (parseIpNumber: not a number gives 0). The store is not saved here.
void writeIpKey(const QString& key, const QString& value, bool asText, int channel);

// The global NMOS override ("nmosoverride" in "XJQ\\Advanced\\DevIO"); 0
// when absent.
uint32_t readNmosOverride();
void writeNmosOverride(uint32_t value);

// Makes the store's changes lasting. False (and an ERROR line) when the
// store could not be written.
bool saveIpStore();

// The reader the file and SDP builders take, over the shared store.
IpKeyReader storeKeyReader();

// Writes a reader's collected values in their order; does not save.
void applyIpWrites(const std::vector<IpWrite>& writes);

// The lock map of the dialog: store key name followed by the channel number
// -> locked.
using IpLockMap = QMap<QString, bool>;

// The ten lock boxes' keys, in box order; the same ten serve every essence.
extern const std::array<const char*, 10> kLockKeys;

// True when key+channel is locked. A key not yet in the map is added as
// unlocked.
bool isIpKeyLocked(IpLockMap& locks, const QString& key, int channel);

// The states of the ten lock boxes for a channel, in kLockKeys order.
std::array<bool, 10> ipLockStates(IpLockMap& locks, int channel);

// One direction of the flow page as shown: field texts and use flags.
struct IpFlowFields {
  QString sourceIp;
  QString sourcePort;
  QString destinationIp;
  QString destinationPort;
  QString interfaceIp;
  uint32_t flags = 0;
};

// What the dialog's current page shows.
struct IpPageSettings {
  uint32_t videoType = 1;
  IpEssence essence = IpEssence::Video;
  int audioFlow = -1;                 // checked flow radio (highest), -1 none
  IpFlowFields receive;
  IpFlowFields transmit;
  QString receivePacketLength;        // item data of the packet-time choices
  QString transmitPacketLength;
  QString audioChannels;              // item data of the channels-per-flow choice
  QString clockType;                  // item data of the clock source choice
  QString signalFormat;               // item data of the format choice
  QString grandMaster;
  QString domain;
  bool nmosOverride = true;
  QString multicastAddress;           // written as TransmitDestinationIp when override is off
};

// Use flags from the five use boxes of one direction.
uint32_t useFlagsFrom(bool sourcePort, bool destinationPort, bool sourceAddress, bool destinationAddress,
                      bool interfaceUsed);

// The keys of the page's essence, then the clock and format keys (and the
// multicast address with the override off), each through writeIpKey; logs
// the video and audio flows and saves the store. False when saving failed.
bool storeIpPage(const IpPageSettings& page, int channel);

// The counterpart: the page's values as the store holds them for that
// essence and flow (a flow of -1 reads the unnumbered keys, as storing
// without a flow radio writes them). The NMOS override and multicast
// address are read too.
IpPageSettings loadIpPage(int channel, IpEssence essence, int audioFlow);

// Instance names of the store mode's instance choice in their order:
// "config" first when the scope program exists at scopeProgram or the
// store's configuration name is "CorvaneScope" (any case), else
// "CorvaneScope" first.
QStringList ipInstanceOrder(const QString& scopeProgram);

} // namespace ipcfg
