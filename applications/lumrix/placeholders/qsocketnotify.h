// Stand-in: the network presence notifier. It opens no socket: it logs the
// hello, every status it would send and the goodbye
// (placeholders/calllog.h); tests emit postRequest themselves.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotify : public QObject {
  Q_OBJECT
public:
  QSocketNotify(const QString& application, int portOffset, QObject* owner);

  void sendStatus(QString item, QString value);
  void sendTimecode(QString item, int frames, int type);
  void leave();
  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool on) { m_enabled = on; }

signals:
  void postRequest(QString request);

private:
  QString m_application;
  bool m_enabled = false;
};
