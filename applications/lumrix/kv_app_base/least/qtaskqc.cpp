/*
 * Wires a task's own timer to taskProgress() and stamps its start time; the timer is not started
 * here.
 */
#include "qtaskqc.h"

#include "vclock.h"

QTaskQC::QTaskQC(int32_t type, const QList<QVariant>& p, QObject* parent)
    : QObject(parent), params(p), taskType(type), timer(new QTimer(this)), clock(vsyncGetCurMs)
{
  startMs = clock();
  connect(timer, SIGNAL(timeout()), this, SLOT(taskProgress()));
}
