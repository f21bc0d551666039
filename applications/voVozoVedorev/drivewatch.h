// The browser's drive poll: once a second the mount table is read and its
// drive list compared, entry by entry, with the last one, so a stick swapped
// for another at the same count is seen as well as one added or removed.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QDriveWatch : public QObject {
  Q_OBJECT
public:
  explicit QDriveWatch(QObject* parent = nullptr);

  // Polls at once, then every interval; "Recent" leads the list when asked.
  void start(bool hasRecent, int intervalMs = 1000);
  void stop();
  QStringList drives() const { return m_drives; }
  // Mount-table reads so far: a change must show at the first one after it.
  int polls() const { return m_polls; }

public slots:
  void watchDrives();

signals:
  void drivesChanged(QStringList drives);

private:
  QTimer m_timer;
  QStringList m_drives;
  bool m_hasRecent = false;
  bool m_first = true;
  int m_polls = 0;
};
