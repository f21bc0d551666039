// One unit of work a controller's request started: a comparison of two
// files, a timed debug test, or an analysis. The remote client is its
// parent; the task reports progress and its one completion through two
// signals and does nothing more once it has reported completion.
#pragma once

#include <stdint.h>

#include <atomic>
#include <thread>

#include <QObject>
#include <QString>
#include <QTimer>

#include "kv_ctrl_base/conformqc/qparam.h"

class QTaskQC : public QObject {
  Q_OBJECT
public:
  enum Kind { Analyze = 0, Compare = 4, DebugTest = 6 };
  static constexpr int32_t kDone = 10000;

  // Connects the two signals to the parent's onTaskComplete and
  // onTaskProgress when it has them, then starts the work of the kind.
  QTaskQC(int kind, const QParamList& params, QObject* parent = nullptr);
  // Waits for a comparison still running.
  ~QTaskQC() override;

  int kind() const { return m_kind; }
  QParamList params() const { return m_params; }

  int32_t progress = 0; // hundredths of a percent; 10000 finished
  int32_t result = 0;
  bool done = false;
  QTimer* progressTimer = nullptr; // compare and debug test only
  uint32_t startMs = 0;            // of the millisecond clock
  QString resultPath;              // the file holding the result
  // The millisecond clock (VClock); tests put their own here.
  uint32_t (*clock)() = nullptr;

signals:
  void taskComplete(QTaskQC* task, QString resultPath, int result, QString resultText);
  void taskProgress(QTaskQC* task, int progress);

public slots:
  void taskProgress();

private:
  void createTask();
  void startCompare();
  void collectCompare();

  int m_kind = 0;
  QParamList m_params;

  // The comparison runs on a thread of its own so the window and the
  // connection stay served; its outcome is taken on the next tick.
  struct CompareOutcome {
    int32_t result = 0;
    QString text;
    QString ackPath;
  };
  std::thread m_worker;
  std::atomic<bool> m_workerDone{false};
  CompareOutcome m_outcome;
};

// The acknowledgement file's text of a comparison (UTF-8, values escaped).
std::string remoteAckText(const QString& first, const QString& second, int32_t result, const QString& comment,
                          const QString& ackPath, const std::string& time);
// A new, unused acknowledgement file path for a comparison of `first`, in
// the QC output folder (the temporary folder when none is set).
QString newAckPath(const QString& first);
