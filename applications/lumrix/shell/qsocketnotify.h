// Presence and status notifier: announces the application to controllers
// over UDP multicast (group 230.6.6.6, sent to port 57130), publishes status
// items once a controller has said "imhere", says goodbye at shutdown, and
// posts every other datagram of the group to its owner as a remote request.
// The group is joined, and datagrams sent, on the loopback interface unless
// the store names an interface ("XJQ\\NetServer" "PresenceInterface"), so by
// default nothing leaves the machine. Everything runs on the GUI thread.
#pragma once

#include <QHostAddress>
#include <QNetworkInterface>
#include <QObject>
#include <QString>

class QTimer;
class QUdpSocket;

class QSocketNotify : public QObject {
  Q_OBJECT
public:
  // Connects postRequest to the owner's onHandleRequest(QString), binds the
  // group's port 57130 + portOffset, joins the group and says hello.
  QSocketNotify(const QString& name, quint16 portOffset, QObject* owner);

  // Both send only while a controller has acknowledged.
  void sendStatus(QString item, QString value);
  void sendTimecode(QString item, int frame, int format);
  // One goodbye, then the group is left; the socket stays bound.
  void leave();

  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool on) { m_enabled = on; }
  // The interface the group is joined and sent on ("lo" by default).
  QString interfaceName() const { return m_interface.name(); }
  bool hasJoined() const { return m_joined; }

  // Time between hellos while no controller listens; 5000 ms unless a test
  // sets it (values below 1 restore the default).
  static void setHelloInterval(int ms);
  static int helloInterval();

signals:
  void postRequest(QString request);

public slots:
  void sayHello();
  void sayGoodbye();
  void readPendingDatagrams();

private:
  void send(const QString& text);

  QHostAddress m_group;
  quint16 m_announcePort = 57130;
  QUdpSocket* m_socket = nullptr;
  QTimer* m_helloTimer = nullptr;
  QNetworkInterface m_interface;
  bool m_enabled = false;
  bool m_joined = false;
  QString m_name;
};
