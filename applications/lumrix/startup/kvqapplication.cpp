/*
 * Stores the URL or file name of a FileOpen event before emitting it, so a slot that reads
 * lastUrl() or lastFile() sees the new value; a URL takes precedence over a file name.
 */
#include "startup/kvqapplication.h"

#include <QDebug>
#include <QFileOpenEvent>

KVQApplication::KVQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KVQApplication::event(QEvent* event)
{
  if (event->type() == QEvent::FileOpen) {
    auto* open = static_cast<QFileOpenEvent*>(event);
    if (!open->url().isEmpty()) {
      m_lastUrl = open->url();
      emit loadUrl(m_lastUrl);
      qDebug() << "KVQAURL=" << m_lastUrl;
    } else if (!open->file().isEmpty()) {
      m_lastFile = open->file();
      emit loadFile(m_lastFile);
      qDebug() << "KVQAFile=" << m_lastFile;
    }
  }
  return QApplication::event(event);
}
