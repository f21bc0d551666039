// Detaches one signal-to-slot connection for the locker's life, so that a
// control can be set without its listener hearing the change, and puts it
// back on destruction: only a connection it actually removed is restored,
// and nothing is restored to an object that went away meanwhile.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QReconnectLocker : public QObject {
  Q_OBJECT
public:
  QReconnectLocker();
  ~QReconnectLocker() override;

  // Signal and slot as SIGNAL()/SLOT() give them. True when a connection
  // was removed (and will be restored). A second call restores the first
  // connection before detaching the new one.
  bool disconnect(const QObject* sender, const char* signal, const QObject* receiver, const char* slot);
  bool removed() const { return m_removed; }

private:
  void restore();

  QPointer<QObject> m_sender;
  QPointer<QObject> m_receiver;
  QByteArray m_signal;
  QByteArray m_slot;
  bool m_removed = false;
};
