#include "qtimecode.h"

#include <cstring>
#include <vector>

#include "kv_app_base/least/appengine.h"
#include "tcconv.h"
#include "xjqengine.h"

namespace {

template <class Fn> Fn bind(int ordinal) { return reinterpret_cast<Fn>(xjqEngineProc(ordinal)); }

int32_t channelCall(int ordinal, int channel)
{
  const XjqChannelFn fn = bind<XjqChannelFn>(ordinal);
  return fn ? fn(channel) : -1;
}

}  // namespace

// ---- clock ----------------------------------------------------------------

QTimecodeThread::QTimecodeThread(QObject* parent) : QThread(parent) {}

QTimecodeThread::~QTimecodeThread()
{
  {
    QMutexLocker hold(&stopLock);
    stop.store(true);
  }
  // A thread object must not go while its thread runs: after the report,
  // wait on (the loop sees the flag within 5 ms).
  if (!wait(1000)) {
    qDebug("TimecodeThread->wait() TIMEDOUT");
    wait();
  }
}

// The flag is cleared before the thread starts, never by the loop itself:
// a stop asked before the loop's first turn would otherwise be lost.
void QTimecodeThread::begin()
{
  {
    QMutexLocker hold(&stopLock);
    stop.store(false);
  }
  start(QThread::NormalPriority);
}

void QTimecodeThread::run()
{
  int sleeps = 0;
  while (!stop.load()) {
    if (sleeps == 15) {
      emit timeout();
      sleeps = 0;
      continue;
    }
    msleep(5);
    ++sleeps;
  }
}

// ---- poller ---------------------------------------------------------------

QTimecode::QTimecode(int channel, QObject* parent) : QObject(parent)
{
  qRegisterMetaType<uint32_t>("uint32_t");
  thread = new QTimecodeThread(this);
  // Queued: every value, signal and engine call stays on this object's thread.
  connect(thread, SIGNAL(timeout()), this, SLOT(timecode()), Qt::QueuedConnection);
  if (channel != -1) setChannel(channel);
}

QTimecode::~QTimecode()
{
  closing = true;
  // The thread, a child, stops before the values it would tick go.
  delete thread;
  thread = nullptr;
}

void QTimecode::setChannel(int channel)
{
  watched = channel;
  if (channel == -1) {
    value0 = 0;
    value1 = 0;
    value2 = -1;
    emit changed(uint32_t(0), uint32_t(0), uint32_t(-1));
    emit changed(text(0));
    return;
  }
  if (!thread->isRunning()) thread->begin();
  type = channelCall(72, channel);
  applyValue0(channelCall(39, channel));
  value1 = channelCall(41, channel);
  unsigned char record[XJQENGINE_CHANNEL_RECORD_SIZE];
  std::memset(record, 0, sizeof record);
  if (const XjqChannelRecordFn fill = bind<XjqChannelRecordFn>(43)) fill(channel, record);
  std::vector<unsigned char> buffer(4096, 0);
  const XjqChannelReadFn read = bind<XjqChannelReadFn>(50);
  value2 = read ? read(channel, record, buffer.data(), 4114, 0) : -1;
}

void QTimecode::timecode()
{
  if (watched == -1 || closing) return;
  const XjqPollFn ready = bind<XjqPollFn>(185);
  if (!ready || ready() == 0) return;
  applyValue0(channelCall(39, watched));
}

void QTimecode::applyValue0(int v)
{
  if (closing || v == value0) return;
  value1 = channelCall(41, watched);
  value2 = channelCall(42, watched);
  value0 = v;
  if (value2 != -1 && value2 != value1) emit changed(uint32_t(value0), uint32_t(value1), uint32_t(value2));
  emit changed(text(0));
}

int QTimecode::value(int which) const { return which == 1 ? value1 : which == 2 ? value2 : value0; }

int QTimecode::tcType() { return g_previewEngine ? KVPreview_CurTcType(g_previewEngine, 0) : 4; }

QString QTimecode::text(int which)
{
  const uint32_t format = uint32_t(tcType()) | 0x32100u;
  char buffer[16];
  std::memset(buffer, 0, sizeof buffer);
  if (const TcconvFramesToTextFn toText = reinterpret_cast<TcconvFramesToTextFn>(tcconvProc(7)))
    toText(uint32_t(value(which)), format, buffer);
  buffer[sizeof buffer - 1] = 0;
  return QString::fromLatin1(buffer);
}
