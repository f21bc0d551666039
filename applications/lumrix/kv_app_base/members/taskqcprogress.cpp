// Progress of a remote task: timed tasks count up to their end by the
// clock; others complete when the remote side's replies bring 10000.
#include <string.h>

#include "kv_app_base/least/qtaskqc.h"

namespace {

QString fileName(const char* text, size_t capacity) { return QString::fromUtf8(text, (int)strnlen(text, capacity)); }

} // namespace

void QTaskQC::taskProgress()
{
  if (done) return;
  if (taskType == TimedTask) {
    const uint32_t elapsed = clock() - startMs;
    if (elapsed <= 1000000u) {
      const int32_t p = (int32_t)qMin<uint32_t>(elapsed / 100u, 9999u);
      if (p != progress) {
        progress = p;
        emit taskProgress(this, progress);
      }
    } else {
      progress = kDone;
      done = true;
      timer->stop();
      // The receiver deletes the task: nothing of it is touched afterwards.
      const QString text = params.size() > 3 ? params.at(3).toString() : QStringLiteral("no result");
      emit taskComplete(this, fileName(generatedFile, sizeof generatedFile), result, text);
      return;
    }
  }
  if (progress >= kDone) {
    done = true;
    timer->stop();
    const QString text = params.size() > 2 ? params.at(2).toString() : QStringLiteral("no result");
    emit taskComplete(this, fileName(generatedFile, sizeof generatedFile), result, text);
  }
}
