// QControlView: the working surface of the export panel. It follows the
// file open in the player, marks an in and an out point (absolute
// timecode, LTC, VITC or frames) with a picture of each, plays the marked
// range, takes an optional caption and alternate audio file, and starts an
// export through a chosen export group. Each step of the group comes back
// from the export worker and runs either here through the copy tool or on
// a copy client reached through a WexlBase server on the local network.
#pragma once

#include <stdint.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "kv_ctrl_base/conformqc/exportvalues.h"
#include "wexlprofile.h"

class QFramePreview;
class QLabel;
class QLineEdit;
class QMaskEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QProfileWorker;
class QPushButton;
class QRangeSlider;
class QTimer;
class QTransportButton;
class QWexlCopyProcess;

extern const char kDirectLocalProcess[];

class QControlView : public QWidget {
  Q_OBJECT
public:
  explicit QControlView(QWidget* parent);
  ~QControlView() override;

  void closing();

  // The client-count look-up (copy server branch); true when client is listed.
  bool getClientTask(const QString& client);
  // Empties the server's address and looks for a server; on an answer, and
  // when asked, requests the client count (answered in replyFinished).
  bool discoverWexlBase(bool requestCount);
  // The multicast hello; true and the answering host's address on an answer.
  bool sendWexlBaseHello(QString& address);
  // Starts the look-up without waiting (the view's first show).
  void startWexlBaseLookup();

  QString sourcePath() const { return m_source; }
  QString wexlBaseAddress() const { return m_wexlBase; }
  QStringList clientList() const { return m_clients; }
  QStringList processList() const;
  bool requestPending() const { return m_pending; }
  // How long a step may wait for the server's client list.
  void setPendingTimeout(int ms) { m_pendingTimeoutMs = ms; }
  int pendingTimeout() const { return m_pendingTimeoutMs; }

  QMaskEdit* inEditor() const { return m_inEdit; }
  QMaskEdit* outEditor() const { return m_outEdit; }
  QRangeSlider* rangeSlider() const { return m_slider; }
  QFramePreview* inPreview() const { return m_inPreview; }
  QFramePreview* outPreview() const { return m_outPreview; }
  QTransportButton* button(const char* name) const;
  QLineEdit* captionEdit() const { return m_ccEdit; }
  QLineEdit* audioEdit() const { return m_audioEdit; }
  QProfileWorker* worker() const { return m_worker; }
  QWexlCopyProcess* copyJob() const { return m_copyJob; }

signals:
  void briscaThemeChanged();
  void callReposition();
  void sourceFileChanged();
  void exportProcess(QString);
  void exportProcessComplete();

public slots:
  void onShowColor() {}
  void onShowConvert() {}
  void onFrameInClicked();
  void onFrameOutClicked();
  void onClickedPreview();
  void onClickedSetIn();
  void onClickedSetOut();
  void onClickedFrameType();
  void onClickedProcess();
  void onCheckCurrentFile();
  void onSourceFileChanged();
  void onStartTcChanged();
  void onStartTcCancelled();
  void onEndTcChanged();
  void onEndTcCancelled();
  void onRangeTcChanged(long low, long high);
  void replyFinished(QNetworkReply* reply);
  void onExportProcess(QString file, long in, long out, long type, QExportValues step, QString ccFile,
                       QString audioFile);
  void sendExportProcess(QString server, QString profile, QString target, QString source, long in, long out,
                         long type, QString ccFile, QString audioFile);
  void getCCFile();
  void getAltAudioFile();
  void clearCCFile();
  void clearAltAudioFile();
  // Applies one of the frame-type menu's choices ("Absolute", "LTC", ...).
  void setFrameType(const QString& choice);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private slots:
  void onCopyJobFinished();
  void onPendingTimeout();

private:
  struct Step {
    QString server, source, target, profile;
    int32_t in = 0, out = 0, type = 0;
    QString ccFile, audioFile;
  };
  void loadSource();
  void clearSource();
  void setRangeEnabled(bool on);
  void applyIn();
  void applyOut();
  void pickFile(bool caption);
  void runLocal(const Step& step);
  void startNextLocal();
  void runOnServer(Step step);
  void abortExport(const QString& message);
  void sendCountRequest(QNetworkAccessManager* manager);

  QNetworkAccessManager* m_network = nullptr;
  QString m_wexlBase;
  QStringList m_clients;
  WexlProfileList m_profiles;
  QProfileWorker* m_worker = nullptr;
  QString m_source;
  QTimer* m_checkTimer = nullptr;
  QMaskEdit* m_inEdit = nullptr;
  QMaskEdit* m_outEdit = nullptr;
  QRangeSlider* m_slider = nullptr;
  QFramePreview* m_inPreview = nullptr;
  QFramePreview* m_outPreview = nullptr;
  QTransportButton* m_preview = nullptr;
  QTransportButton* m_process = nullptr;
  QTransportButton* m_setIn = nullptr;
  QTransportButton* m_setOut = nullptr;
  QTransportButton* m_frameType = nullptr;
  QLabel* m_ccLabel = nullptr;
  QLineEdit* m_ccEdit = nullptr;
  QPushButton* m_ccBrowse = nullptr;
  QPushButton* m_ccClear = nullptr;
  QLabel* m_audioLabel = nullptr;
  QLineEdit* m_audioEdit = nullptr;
  QPushButton* m_audioBrowse = nullptr;
  QPushButton* m_audioClear = nullptr;
  QWexlCopyProcess* m_copyJob = nullptr;
  Step m_pendingStep;
  bool m_pending = false;
  int32_t m_expectedClients = 1;
  QString m_ccFile, m_audioFile;
  QString m_ccFolder, m_audioFolder;
  QList<Step> m_localQueue; // steps waiting for the copy job thread
  bool m_busy = false;      // inside a copy-server step (its waits turn the event loop)
  QTimer* m_pendingTimer = nullptr;
  int m_pendingTimeoutMs = 10000;
  bool m_lookedUp = false; // the first show's WexlBase look-up started
};
