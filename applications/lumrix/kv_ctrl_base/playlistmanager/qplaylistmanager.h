// One play list: an ordered list of media paths with the file it came from.
// The manager tells the list's format from the file name (and, for XML, the
// content), loads and saves it through the format readers and writers, runs
// the open and save dialogs, turns the paths found in a list file into
// existing local paths and asks before unsaved changes are thrown away.
#ifndef LUMRIX_QPLAYLISTMANAGER_H
#define LUMRIX_QPLAYLISTMANAGER_H

#include <QObject>
#include <QString>
#include <QStringList>

class QPlayListManager : public QObject {
  Q_OBJECT
public:
  enum Type {
    Edl = 0,
    ClipLog = 1,
    AvidLogExchange = 2,
    QuickTimeXml = 3,
    DCinema = 4,
    Html = 5,
    EbuStl = 6,
    WindowsPlayList = 8,
    QuickTime = 9,
    Asx = 10,
    M3u = 11,
    Text = 12,
    None = 13
  };

  explicit QPlayListManager(QObject* parent = nullptr);
  QPlayListManager(int type, QObject* parent);
  QPlayListManager(const QString& path, QObject* parent);

  void load(const QString& path);
  void openDialog();
  void save();
  void saveAs();
  void closeList();
  void closeIfModified();
  void addEntry(const QString& path);
  void addEntry(const QString& folder, const QString& name);
  void removeEntry(const QString& path);
  void clearEntries();
  void reset();
  int count() const { return m_entries.size(); }
  bool isEmpty() const { return m_entries.isEmpty(); }
  bool hasFileName() const { return !m_fileName.isEmpty(); }
  bool isModified() const { return m_modified; }
  bool contains(const QString& path) const;
  static int detectType(const QString& path);
  bool resolveEntry(QString& path) const;
  void addResolved(const QString& path);

  QStringList entries() const { return m_entries; }
  QString fileName() const { return m_fileName; }
  int type() const { return m_type; }
  // What went wrong in the last load or write; empty when nothing did.
  QString lastError() const { return m_lastError; }

  // Format readers and writers.
  void read(int type);
  // False when the file could not be written (the list stays modified).
  bool write(int type);
  bool loadDCinema();
  static int mediaInfo(const QString& path, int counts[3]);

signals:
  void playListLoaded(QStringList entries);

private:
  bool readEdlConv(int type);
  void finishRead();
  bool writeEdlConv(int type);
  bool writeText(int type);
  // Types whose files this manager does not write, with their warning.
  static QString unsupportedSaveText(int type);

  QStringList m_entries;
  QString m_fileName;
  int m_type = None;
  bool m_modified = false;
  QString m_lastError;
};

#endif
