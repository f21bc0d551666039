#include "kv_ctrl_base/controlgroup/qreconnectlocker.h"

QReconnectLocker::QReconnectLocker() : QObject(nullptr) {}

QReconnectLocker::~QReconnectLocker() { restore(); }

bool QReconnectLocker::disconnect(const QObject* sender, const char* signal, const QObject* receiver,
                                  const char* slot)
{
  restore();
  if (!sender || !signal || !receiver || !slot) return false;
  m_sender = const_cast<QObject*>(sender);
  m_receiver = const_cast<QObject*>(receiver);
  m_signal = signal;
  m_slot = slot;
  // A string-based disconnect removes every matching connection; the
  // listener is wired once (unique), so restoring one puts back what was.
  m_removed = QObject::disconnect(sender, signal, receiver, slot);
  return m_removed;
}

void QReconnectLocker::restore()
{
  if (m_removed && m_sender && m_receiver)
    QObject::connect(m_sender, m_signal.constData(), m_receiver, m_slot.constData(), Qt::UniqueConnection);
  m_removed = false;
  m_sender.clear();
  m_receiver.clear();
}
