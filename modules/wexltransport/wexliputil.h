// Network and text utilities of the transport library for the programs
// that link it: the local address to use, address checks, multicast joins
// on the wired interfaces (never on a virtual machine's adapter), client
// group numbers, the control protocol's status texts, path separators and
// HTTP escapes, key=value requests, the command and video addresses from
// the settings, Qt's messages into the log, the user and whether the
// process runs elevated.
#pragma once

#include <stdint.h>

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

class QObject;
class QUdpSocket;

#define WXT_UTIL __attribute__((visibility("default")))

// One network interface as the multicast and address choices see it.
struct WexlNetInterface {
  QString name, readableName, hardwareAddress;  // hardware in Qt's upper-case colon form
  bool valid = true, up = false, running = false, loopback = false, pointToPoint = false, canMulticast = false,
       canBroadcast = false, ethernet = false;
  struct Entry {
    QHostAddress ip, netmask, broadcast;
  };
  std::vector<Entry> entries;
};

// The machine's interfaces, in the order the system lists them.
WXT_UTIL std::vector<WexlNetInterface> wexlNetInterfaces();
// True for a hardware address of a virtual machine's adapter.
WXT_UTIL bool wexlIsVirtualAdapter(const QString& hardwareAddress);

WXT_UTIL QHostAddress localAddress(const QString& hint = QString());
WXT_UTIL QHostAddress localAddressOf(const std::vector<WexlNetInterface>& interfaces, const QString& hint);
// A dotted IPv4 address: four decimal parts, the first 1 to 255, the
// others 0 to 255.
WXT_UTIL bool isAddressValid(const QString& text);
WXT_UTIL bool isLocalAddress(const QHostAddress& address);
WXT_UTIL bool isAddressOnThisMachine(const QHostAddress& address);
WXT_UTIL bool isConnectedTo(const QObject* object, const char* signal, const char* slot);

// Joins `group` on every wired interface entry that matches the command
// address (0.0.0.0: any) and the hint (part of the interface's name); on
// the socket's default interface when no interface qualified and none was
// found active. False for a null socket.
WXT_UTIL bool wexlJoinMulticastGroup(QUdpSocket* socket, const QHostAddress& group, const QHostAddress& command,
                                     const QString& hint = QString());
WXT_UTIL void wexlLeaveMulticastGroup(QUdpSocket* socket, const QHostAddress& group, const QHostAddress& command);
// The join's choice over given interfaces: `join` is called with the
// interface to join on, or null for the default one.
WXT_UTIL bool wexlJoinMulticastOn(const std::vector<WexlNetInterface>& interfaces, const QHostAddress& group,
                                  const QHostAddress& command, const QString& hint,
                                  const std::function<bool(const WexlNetInterface*)>& join);

WXT_UTIL int32_t wexlGroupId(const QString& clientName);
WXT_UTIL int32_t wexlGroupId(int32_t client);
WXT_UTIL int32_t wexlFromGroupId(int32_t groupId);
WXT_UTIL QString wexlClient(int32_t client);

// Status texts of the control protocol: type 1 a warning, 2 information,
// any other an error.
WXT_UTIL QString wexlError(int32_t type, int32_t code, const QString& custom = QString());
WXT_UTIL QString wexlErrorDesc(int32_t code);
WXT_UTIL QString wexlErrorString(int32_t code);

WXT_UTIL QString wexlFixSeperators(const QString& path);
WXT_UTIL QString wexlFixSeperatorsHTTP(const QString& path);
WXT_UTIL QString MakeFileNameHTTPReady(const QString& name);
WXT_UTIL bool parseRequest(const QString& request, QString& key, QString& value);
WXT_UTIL bool parseRequest(QStringList& requests, QString& key, QString& value);

WXT_UTIL QString wexlCommandAlias();
WXT_UTIL QString wexlCommandIP();
WXT_UTIL QString wexlVideoIP();

WXT_UTIL void qUSERMSGOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
WXT_UTIL QString qtGetUserName();
WXT_UTIL bool UserIsElevated();
WXT_UTIL bool wexlBasePresent();
WXT_UTIL void setWexlBasePresent(bool present);

// 16 bytes as 32 upper-case hexadecimal digits.
QString uuidToHexString(const uint8_t* uuid);
