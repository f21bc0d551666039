// The application object of lumrix: a QApplication that hands on the files
// and URLs the desktop asks it to open.
#pragma once

#include <QApplication>
#include <QString>
#include <QUrl>

class KVQApplication : public QApplication {
  Q_OBJECT
public:
  KVQApplication(int& argc, char** argv);

  QUrl lastUrl() const { return m_lastUrl; }
  QString lastFile() const { return m_lastFile; }

  bool event(QEvent* event) override;

signals:
  void loadUrl(const QUrl& qUrl);
  void loadFile(QString qstrFile);

private:
  QUrl m_lastUrl;
  QString m_lastFile;
};
