// The program's end of the controller's text protocol: dials the
// controller over TCP, keeps the connection (redialling after a refused
// or closed one), reassembles and dispatches its requests, starts the
// tasks they ask for and reports their progress and completion.
#pragma once

#include <stdint.h>

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include "kv_ctrl_base/conformqc/qparam.h"

class QTaskQC;

// The group id the controller knows this instance by (the -x value); 0
// when none was given.
extern int32_t remoteGroupId;

class QTcpSocketQC : public QTcpSocket {
  Q_OBJECT
public:
  explicit QTcpSocketQC(QObject* parent = nullptr);
};

class QWexlClient : public QObject {
  Q_OBJECT
public:
  // Text received but not yet terminated is dropped past this size.
  static constexpr int kMaxPending = 64 * 1024 * 1024;

  explicit QWexlClient(const QParamList& params, QObject* parent = nullptr);
  ~QWexlClient() override;

  // Marks the client closed (no more redials) and unhooks the socket.
  void close();
  bool isClosed() const { return closed; }

  void commandDispatch(QString message);
  void sendMessage(const QString& body);
  void writeMessage(const QByteArray& bytes);

  QHostAddress address() const { return serverAddress; }
  // This machine's address on the adapter `interfaceAddress` names (any
  // physical adapter when empty); 127.0.0.1 when none qualifies.
  static QHostAddress findLocalAddress(const QString& interfaceAddress);

public slots:
  bool connectToServer();
  void connected();
  void disconnected();
  void onReadReady();
  void error(QAbstractSocket::SocketError code);
  void onTaskComplete(QTaskQC* task, QString resultPath, int result, QString resultText);
  void onTaskProgress(QTaskQC* task, int progress);

private:
  void dispatchRequest(const QString& request);
  void startTask(int kind, const QParamList& params);
  void onControlMessage(const QString& message);
  void dial();
  QString peerText() const;

  bool closed = false;
  bool reconnectPending = false;
  bool isConnected = false;
  QTcpSocketQC* socket = nullptr;
  QHostAddress serverAddress;
  QHostAddress commandAddress;
  QByteArray receiveBuffer;
  int scanFrom = 0; // receiveBuffer holds no terminator start before this
  QList<QTaskQC*> tasks;
};
