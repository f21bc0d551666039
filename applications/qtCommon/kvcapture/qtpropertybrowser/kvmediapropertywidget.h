// The media property view: what the media host knows of one file as a
// read-only tree ("Video", "Audio", "Meta Data"), or one group per track
// when a MediaInfo-style document describes the file (the host's, or a side
// document beside the file). Files open in the GUI thread (loadFile) or in
// the background by the loader thread (openFile).
#pragma once

#include <stdint.h>

#include <atomic>

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include "clipcore.h"
#include "kv_ctrl_base/conformqc/qparam.h"

class QtProperty;
class QtTreePropertyBrowser;
class QtVariantEditorFactory;
class QtVariantPropertyManager;

// Opens a file through the media host outside the GUI thread and hands the
// open handle on with mfInfoLoaded; the receiver takes it with take().
class kvMediaLoaderThread : public QThread {
  Q_OBJECT
public:
  explicit kvMediaLoaderThread(QObject* parent = nullptr);
  ~kvMediaLoaderThread() override;

  // Starts an open of path unless one runs; answers whether it started.
  bool load(const QString& path);
  // Asks the host to abort loading, waits at most waitMs for the run, lifts
  // the abort again.
  void loadCancel(int waitMs = 5000);
  // The handle of the latest signal, once: null when it was taken, or when
  // it is not the one pending.
  MFHANDLE take(void* handle);
  // The view is gone: a run still going closes its own handle.
  void abandon() { m_abandoned = true; }
  int abortRequests() const { return m_abortRequests; }
  int timedOutWaits() const { return m_timeouts; }

signals:
  void mfInfoLoaded(QString file, void* pMF);

protected:
  void run() override;

private:
  QMutex m_cancelLock;
  QString m_path;
  QMutex m_resultLock;
  MFHANDLE m_pending = nullptr;
  std::atomic<bool> m_abandoned{false};
  int m_abortRequests = 0;
  int m_timeouts = 0;
};

class kvMediaPropertyWidget : public QWidget {
  Q_OBJECT
public:
  kvMediaPropertyWidget(const QString& path, QWidget* parent);
  ~kvMediaPropertyWidget() override;

  void loadFile(const QString& path, MFHANDLE* media);
  void reload(MFHANDLE media);
  void rebuild();
  void loadInfo(MFHANDLE media);
  void openFile(const QString& path);
  QParamList params() const { return m_params; }
  void shutdown();

  // Parts for hosts and tests.
  QString currentPath() const { return m_path; }
  QtTreePropertyBrowser* browser() const { return m_browser; }
  kvMediaLoaderThread* loader() const { return m_loader; }
  // Top-level group labels, in order.
  QStringList groups() const;
  // The rows of a group (the first of that label): label and value text.
  QList<QPair<QString, QString>> rows(const QString& group) const;
  bool isGroupExpanded(const QString& name) const;
  static QString metaName(int id);
  static QString sideDocumentPath(const QString& path);

public slots:
  void updateFile();
  void mfInfoLoaded(QString file, void* pMF);

protected:
  void resizeEvent(QResizeEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;

private:
  void emptyTree();
  bool hasGroup(const QString& name) const;
  void collapseGroup(const QString& name);
  void addVideoParams(const XJQVIDEO& v, uint32_t videoMask);
  void addAudioParams(const XJQAUDIO& a, uint32_t audioMask);
  void addMetaParams(MFHANDLE* h);
  // Fields of a document into parameters; false when it does not parse.
  bool readDocument(const QByteArray& xml, QStringList* types);
  QtProperty* trackGroup(const QString& type);
  QtProperty* recordGroup(const QString& prefix, const QString& label);
  QtProperty* metaGroup();
  QtProperty* row(const QString& label, const QString& value);

  QString m_path;
  QParamList m_params;
  QtTreePropertyBrowser* m_browser = nullptr;
  QtVariantEditorFactory* m_factory = nullptr;
  QtVariantPropertyManager* m_manager = nullptr;
  bool m_videoExpanded = true, m_audioExpanded = true, m_metaExpanded = false;
  kvMediaLoaderThread* m_loader = nullptr;
  bool m_shut = false;
};
