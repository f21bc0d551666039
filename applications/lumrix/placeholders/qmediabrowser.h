// Stand-in: the media browser overlay. Keeps the file and folder it is given
// and logs every call (placeholders/calllog.h).
#pragma once

#include <QString>
#include <QWidget>

class QMediaBrowser : public QWidget {
  Q_OBJECT
public:
  QMediaBrowser(const QString& application, int mode, QWidget* parent);

  void saveState(bool restoreLastPath, bool rescan);
  // The open request for the selected media; no media-file handle is opened
  // here, so *handle is left null.
  QString selectedMedia(void** handle);
  QString currentFile() const;
  QString currentFolder() const;
  void stopThreads();

  // What a test selects.
  void setSelection(const QString& file, const QString& folder)
  {
    m_file = file;
    m_folder = folder;
  }

signals:
  void mediaSelected();
  void noMediaSelected();

private:
  QString m_file, m_folder;
};
