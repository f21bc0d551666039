// Stand-in: the client of the remote analysis and control protocol. It
// connects nowhere; it logs every call (placeholders/calllog.h).
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QWexlClient : public QObject {
  Q_OBJECT
public:
  explicit QWexlClient(const QList<QPair<QString, QString>>& params, QObject* parent = nullptr);

  void connectToServer();
  void close();
  QString interfaceName() const { return m_interface; }
  bool isClosed() const { return m_closed; }

private:
  QString m_interface;
  bool m_closed = false;
};
