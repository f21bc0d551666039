// One remote analyse or compare task: its progress, parameters and result,
// advanced by its timer.
#pragma once

#include <stdint.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

class QTaskQC : public QObject {
  Q_OBJECT
public:
  enum { TimedTask = 6 };
  static constexpr int32_t kDone = 10000;

  explicit QTaskQC(int32_t type, const QList<QVariant>& params = {}, QObject* parent = nullptr);

  int32_t progress = 0; // 0 .. 10000
  int32_t result = 0;
  bool done = false;
  QList<QVariant> params;
  int32_t taskType = 0;
  QTimer* timer = nullptr;
  uint32_t startMs = 0; // of the millisecond clock
  char generatedFile[4096] = {};
  // The millisecond clock (VClock); tests put their own here.
  uint32_t (*clock)() = nullptr;

signals:
  void taskProgress(QTaskQC* task, int progress);
  void taskComplete(QTaskQC* task, QString generatedFile, int result, QString text);

public slots:
  void taskProgress();
};
