// Stand-in: the watch-folder worker. Keeps what it watches and logs every
// call (placeholders/calllog.h).
#pragma once

#include <QObject>
#include <QString>

class QKVWatchObject : public QObject {
  Q_OBJECT
public:
  QKVWatchObject(const QString& folder, QObject* parent);

  void startWatch(QString source, QString target, QString action);
  void stopWatch();
  bool watching() const { return m_watching; }
  QString source() const { return m_source; }

private:
  QString m_source;
  bool m_watching = false;
};
