#include "startup/instancechannel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QTimer>

#include "kvutil.h"
#include "startup/cmdline.h"

namespace {

// A hand-over is one line; longer input is no message of ours.
constexpr int kMaxMessage = 64 * 1024;
// Messages kept for a window still being built.
constexpr int kMaxPending = 16;
// A peer that connects and says nothing is dropped after this.
constexpr int kIdleMs = 5000;
const QByteArray kAck = "ok\n";

// A folder only this user can enter: a directory (no link), owned by the
// user, with no rights for group or others.
bool privateFolder(const QByteArray& path)
{
  struct stat st;
  return lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

QString socketIn(const QByteArray& folder, const QByteArray& key)
{
  const QString name = QString::fromLocal8Bit(folder) + "/lumrix-" + QString::fromLatin1(key) + ".sock";
  // The socket address holds at most sizeof(sun_path) - 1 bytes.
  return name.toLocal8Bit().size() < int(sizeof(sockaddr_un{}.sun_path)) ? name : QString();
}

// Held while a start decides whether to listen or hand over: an advisory
// lock on a file in the private folder. Taking it writes nothing (a lock
// file written and synced to the disk cost a busy disk's flush on every
// start), and the kernel lets it go when the process ends. The holder
// removes the file as it lets go, so none is left behind; a start that was
// waiting on the removed file takes the lock again on the path's new one.
class StartLock {
public:
  StartLock(const QString& path, int waitMs) : m_path(path.toLocal8Bit())
  {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
      m_fd = open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (m_fd < 0) return;
      while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() >= waitMs) return;
        usleep(10 * 1000);
      }
      struct stat held, named;
      if (fstat(m_fd, &held) == 0 && lstat(m_path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        m_locked = true;
        return;
      }
      close(m_fd);
      m_fd = -1;
      if (waited.elapsed() >= waitMs) return;
    }
  }
  ~StartLock()
  {
    if (m_locked) unlink(m_path.constData());
    if (m_fd >= 0) close(m_fd); // lets the lock go
  }
  bool locked() const { return m_locked; }

private:
  QByteArray m_path;
  int m_fd = -1;
  bool m_locked = false;
};

} // namespace

QString instanceChannelName()
{
  char config[KV_MAX_PATH] = {0};
  kvOSGetConfigDir(config, sizeof config);
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const QByteArray platform = qApp ? QGuiApplication::platformName().toUtf8() : QByteArray();
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(platform + '\n' + QByteArray(display ? display : "") + '\n' + QByteArray(wayland ? wayland : "") +
               '\n' + QByteArray(config));
  const QByteArray key = hash.result().toHex().left(16);

  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && privateFolder(runtime)) {
    const QString name = socketIn(runtime, key);
    if (!name.isEmpty()) return name;
  }
  const QByteArray own = QDir::tempPath().toLocal8Bit() + "/lumrix-" + QByteArray::number(uint(geteuid()));
  mkdir(own.constData(), 0700);
  if (!privateFolder(own)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): %s is not a folder of this user's own: no hand-over between starts\n",
              own.constData());
    return QString();
  }
  return socketIn(own, key);
}

QByteArray handOverMessage(const CommandLine& cl)
{
  QStringList pairs;
  if (cl.names.size() > 1) return QByteArray();
  if (cl.names.size() == 1) {
    const QString& name = cl.names.front();
    for (const char* tag : {kPassDirTag, kFailDirTag, kTargetDirTag})
      if (name.startsWith(QLatin1String(tag))) return QByteArray();
    // The running instance opens existing files only; streams open here.
    const QFileInfo file(name);
    if (!file.isFile()) return QByteArray();
    const QString path = file.absoluteFilePath();
    // "&" parts the message, a line end ends it.
    if (path.contains('&') || path.contains('\n') || path.contains('\r')) return QByteArray();
    pairs << "file=" + path;
  }
  const StartOptions& o = cl.options;
  if (!o.startTimecode.isEmpty()) {
    if (o.startTimecode.contains('&') || o.startTimecode.contains('\n') || o.startTimecode.contains('\r'))
      return QByteArray();
    pairs << "starttc=" + o.startTimecode;
  }
  if (o.startFrame != -1) pairs << "startframe=" + QString::number(o.startFrame);
  if (o.fullScreen) pairs << "fullscreen=1";
  if (o.timecodeOverlayOff) pairs << "notcoverlay=1";
  // The stream output of -B belongs to a run of its own.
  if (o.streamPort != -1) return QByteArray();
  return pairs.isEmpty() ? QByteArray("hello?") : pairs.join('&').toUtf8();
}

InstanceChannel::InstanceChannel(QString name) : m_name(std::move(name)) {}

InstanceChannel::~InstanceChannel() = default;

InstanceChannel::Outcome InstanceChannel::claimOrHandOver(const QByteArray& message, int ackMs)
{
  if (m_name.isEmpty()) return Alone;
  // Two starts at once: one listens, the other hands over to it.
  // Not the ".lock" an earlier build's lock file took: that build would
  // wait for an empty one to grow stale.
  const StartLock lock(m_name + ".startlock", 5000);
  if (!lock.locked())
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): %s.startlock stays locked; going on without it\n",
              m_name.toLocal8Bit().constData());

  QLocalSocket peer;
  peer.connectToServer(m_name);
  if (peer.waitForConnected(2000)) {
    if (message.isEmpty()) {
      ErrOut("Another lumrix runs; this start needs a window of its own\n");
      return Alone;
    }
    peer.write(message + '\n');
    QByteArray reply;
    QElapsedTimer waited;
    waited.start();
    bool written = peer.waitForBytesWritten(2000);
    while (written && !reply.contains('\n') && reply.size() < kAck.size() && waited.elapsed() < ackMs) {
      if (!peer.waitForReadyRead(int(ackMs - waited.elapsed()))) break;
      reply += peer.read(kAck.size() - reply.size());
    }
    peer.abort();
    if (reply == kAck) return HandedOver;
    ErrFmtOut(KV_SEV_WARNING, 0, 0,
              "WARNING(lumrix): the running lumrix did not take the hand-over within %d ms; opening a window here\n",
              ackMs);
    return Alone;
  }
  // Only a missing socket or one no process listens on is free to take: an
  // instance too busy to accept (a timeout) keeps its own.
  if (peer.error() != QLocalSocket::ServerNotFoundError && peer.error() != QLocalSocket::ConnectionRefusedError) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): cannot reach %s: %s\n", m_name.toLocal8Bit().constData(),
              peer.errorString().toLocal8Bit().constData());
    return Alone;
  }
  // No one answers: a socket file left behind by an instance that ended
  // without removing it goes.
  QLocalServer::removeServer(m_name);
  m_server.reset(new QLocalServer);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(m_name)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): cannot listen on %s: %s\n", m_name.toLocal8Bit().constData(),
              m_server->errorString().toLocal8Bit().constData());
    m_server.reset();
    return Alone;
  }
  QObject::connect(m_server.get(), &QLocalServer::newConnection, [this] { accept(); });
  // Nothing is taken once the event loop ends.
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, m_server.get(), [this] { m_server->close(); });
  return Listening;
}

void InstanceChannel::accept()
{
  while (QLocalSocket* peer = m_server->nextPendingConnection()) {
    auto* buffer = new QByteArray;
    QObject::connect(peer, &QObject::destroyed, [buffer] { delete buffer; });
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(kIdleMs, peer, [peer] { peer->abort(); });
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer, buffer] {
      buffer->append(peer->read(kMaxMessage + 1 - buffer->size()));
      const int end = buffer->indexOf('\n');
      if (end < 0) {
        if (buffer->size() > kMaxMessage) {
          ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): a hand-over longer than %d bytes was dropped\n", kMaxMessage);
          peer->abort();
        }
        return;
      }
      const QByteArray message = buffer->left(end);
      buffer->clear();
      peer->write(kAck);
      peer->flush();
      peer->disconnectFromServer();
      ErrOut("Hand-over from another start: %s\n", message.constData());
      deliver(message);
    });
  }
}

void InstanceChannel::deliver(const QByteArray& message)
{
  if (!m_target) {
    if (m_pending.size() < kMaxPending) m_pending.append(message);
    return;
  }
  // Queued: the sender has its acknowledgement before the file opens.
  QMetaObject::invokeMethod(m_target, "receivedMessage", Qt::QueuedConnection, Q_ARG(int, 0),
                            Q_ARG(QByteArray, message));
}

void InstanceChannel::setTarget(QObject* window)
{
  m_target = window;
  const QList<QByteArray> pending = m_pending;
  m_pending.clear();
  for (const QByteArray& m : pending) deliver(m);
}
