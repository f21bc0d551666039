// Watches one source folder, and every plain folder below it (one of
// still runs too), for arriving media: each item a scan finds (a file, a
// numbered still run by its run name, a package folder) becomes a pending
// input that waits until it is complete, runs the watch's job and moves
// into the target folder.
// Lives in the GUI thread; polled by three timers.
#pragma once

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include "kv_ctrl_base/conformqc/qparam.h"

class QKVInputObject;

// The media name patterns the watch and its checks list folders with
// (case ignored).
const QStringList& mediaNameFilters();

class QKVWatchObject : public QObject {
  Q_OBJECT
public:
  QKVWatchObject(const QString& folder, QObject* parent);
  ~QKVWatchObject() override;

  void startWatch(QString source, QString target, QString action);
  void stopWatch();
  void setSource(const QString& folder, bool scan);
  void unwatchAll();
  void addJob(const QString& job) { m_jobs.append(job); }
  void addPostAction(const QString& name, const QString& value) { m_postActions.append(QParam(name, value)); }

  QString source() const { return m_source; }
  bool watching() const { return m_stateTimer->isActive(); }
  QList<QKVInputObject*> inputs() const { return m_inputs; }
  QStringList watchedFolders() const { return m_watcher->directories(); }

  // The media files of a folder (full paths), a numbered still run once
  // by its run name.
  static QStringList mediaInFolder(const QString& folder);

signals:
  void checkDuration();
  void report(QString path, QString message);
  void reflectItems(QStringList items);
  void reflectStates(QStringList paths, QVariantList states);

public slots:
  void onCheckDuration();
  void onCheckWaiting();
  void onWatchState();
  void onCheckErrors();
  void onDirectoryChanged(QString path);
  void scanFolder();

private:
  QStringList scanSubFolders(const QString& folder, QStringList& files);
  bool isPending(const QString& path) const;
  void dropInputs();
  void publishStates();
  void reportMessages(QKVInputObject* in);

  bool m_scanning = false;
  bool m_durationPass = false;
  QString m_source;
  QStringList m_subFolders;
  QFileSystemWatcher* m_watcher = nullptr;
  QTimer* m_waitingTimer = nullptr;
  QTimer* m_messageTimer = nullptr;
  QTimer* m_stateTimer = nullptr;
  QList<QKVInputObject*> m_inputs;
  QStringList m_jobs;
  QParamList m_postActions;
};
