/*
 * Returns the selection stored by setSelection and logs the calls that read it; construction,
 * saveState and stopThreads are logged too.
 */
#include "placeholders/qmediabrowser.h"

#include "placeholders/calllog.h"

QMediaBrowser::QMediaBrowser(const QString& application, int mode, QWidget* parent) : QWidget(parent)
{
  calllog::call("QMediaBrowser::QMediaBrowser", application, mode, parent);
}

void QMediaBrowser::saveState(bool restoreLastPath, bool rescan)
{
  calllog::call("QMediaBrowser::saveState", restoreLastPath, rescan);
  // Shows the browser whatever the two arguments say.
  show();
}

QString QMediaBrowser::selectedMedia(void** handle)
{
  calllog::call("QMediaBrowser::selectedMedia", handle);
  // Clears any old value in the caller's variable; a caller that wants no handle may pass null.
  if (handle) *handle = nullptr;
  return m_file;
}

QString QMediaBrowser::currentFile() const
{
  calllog::call("QMediaBrowser::currentFile");
  return m_file;
}

QString QMediaBrowser::currentFolder() const
{
  calllog::call("QMediaBrowser::currentFolder");
  return m_folder;
}

void QMediaBrowser::stopThreads() { calllog::call("QMediaBrowser::stopThreads"); }
