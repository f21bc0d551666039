// lumrix: URLs handed to the running program (the registered URL scheme,
// the application's loadUrl, a URL on the command line): the source name
// they carry is opened, with the colon of a stream address restored when a
// browser dropped it ("srt//host" for "srt://host").
#include "shell/mainwindow.h"

namespace {
const char kPrefix[] = "lumrix://";
const char* const kStreamSchemes[] = {"srt", "udp", "rtp", "cdi", "rtmp", "rist", "s2110", "s2022"};
} // namespace

void MainWindow::onLoadUrl(QUrl url)
{
  QString text = url.toString();
  if (text.startsWith(kPrefix, Qt::CaseSensitive)) {
    text.remove(0, (int)sizeof(kPrefix) - 1);
    for (const char* scheme : kStreamSchemes) {
      const QString lost = QString(scheme) + "//";
      if (text.startsWith(lost, Qt::CaseSensitive)) text.replace(0, lost.size(), QString(scheme) + "://");
    }
  }
  openSingleMedia(text);
}
