// The road between two starts of lumrix for one user on one display with
// one configuration folder: the first start listens on a user-only local
// socket (QLocalServer), a later plain start hands its file to it as a
// hand-over message ("hello?" or key=value pairs joined by "&") and ends.
// Messages reach the main window's `receivedMessage` through the
// meta-object system. It carries nothing else: no replies beyond the
// acknowledgement, no second window, no talk across displays or users.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QObject;
struct CommandLine;

class InstanceChannel {
public:
  enum Outcome {
    Listening,  // no instance ran: this one now takes the messages of later starts
    HandedOver, // the running instance took the message: this start ends
    Alone,      // neither (an instance that does not answer, a socket that cannot be made)
  };

  // `name` is the socket's path (instanceChannelName()).
  explicit InstanceChannel(QString name);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Hands `message` to a running instance, or listens when none runs. An
  // empty message hands nothing over: it only listens when none runs. A
  // socket file left by an instance that ended without removing it is
  // replaced. Bounded: a running instance that does not acknowledge within
  // `ackMs` leaves this start Alone.
  Outcome claimOrHandOver(const QByteArray& message, int ackMs = 10000);

  // The window that takes the messages; those that came before it are
  // handed to it now.
  void setTarget(QObject* window);

  const QString& name() const { return m_name; }

private:
  void accept();
  void deliver(const QByteArray& message);

  QString m_name;
  std::unique_ptr<QLocalServer> m_server;
  QPointer<QObject> m_target;
  QList<QByteArray> m_pending;
};

// The socket of this user's lumrix on this display with this configuration
// folder: in XDG_RUNTIME_DIR, else in a folder of the user's own under the
// temporary folder; empty when no safe folder exists.
QString instanceChannelName();

// The hand-over message of a windowed start: "hello?" without names and
// start options; the start options (and "file=" with the absolute path
// when the one name is an existing file) otherwise. Empty when the start
// cannot be said in a message and needs a window of its own: several
// names, a network source, tagged folders, a path holding "&".
QByteArray handOverMessage(const CommandLine& cl);
