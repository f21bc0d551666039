#include "wexlpump.h"

namespace wexl {

FramePump* FramePump::createNew(UsageEnvironment& env, unsigned bufferSize, Consumer consume)
{
  return new FramePump(env, bufferSize, std::move(consume));
}

FramePump* FramePump::createTimed(UsageEnvironment& env, unsigned bufferSize, TimedConsumer consume)
{
  FramePump* p = new FramePump(env, bufferSize, nullptr);
  p->m_timed = std::move(consume);
  return p;
}

FramePump::FramePump(UsageEnvironment& env, unsigned bufferSize, Consumer consume)
    : MediaSink(env), m_buffer(bufferSize), m_consume(std::move(consume))
{
}

bool FramePump::continuePlaying()
{
  if (!fSource) return false;
  fSource->getNextFrame(m_buffer.data(), unsigned(m_buffer.size()), afterGettingFrame, this, onSourceClosure, this);
  return true;
}

void FramePump::afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes, timeval time,
                                  unsigned)
{
  FramePump* p = static_cast<FramePump*>(clientData);
  if (p->m_timed) p->m_timed(p->m_buffer.data(), frameSize, numTruncatedBytes, time);
  else p->m_consume(p->m_buffer.data(), frameSize, numTruncatedBytes);
  // The consumer may have stopped playing.
  if (p->fSource) p->continuePlaying();
}

RepeatingTask::RepeatingTask(TaskScheduler& scheduler, int64_t periodUs, std::function<void()> check)
    : m_scheduler(scheduler), m_period(periodUs), m_check(std::move(check))
{
  m_token = m_scheduler.scheduleDelayedTask(m_period, fire, this);
}

RepeatingTask::~RepeatingTask() { m_scheduler.unscheduleDelayedTask(m_token); }

void RepeatingTask::fire(void* self)
{
  RepeatingTask* t = static_cast<RepeatingTask*>(self);
  t->m_token = t->m_scheduler.scheduleDelayedTask(t->m_period, fire, t);
  t->m_check();
}

namespace {

struct RtspAnswer {
  EventLoopWatchVariable done{0};
  int code = 0;
  std::string text;
};
// The answer the calling thread waits for (the handlers run on its loop).
thread_local RtspAnswer* tAnswer = nullptr;

void OnRtspAnswer(RTSPClient*, int code, char* text)
{
  if (tAnswer) {
    tAnswer->code = code;
    tAnswer->text = text ? text : "";
    tAnswer->done = 1;
  }
  delete[] text;
}

}  // namespace

int RtspRequest(TaskScheduler& scheduler, const std::function<unsigned(RTSPClient::responseHandler*)>& send,
                std::string* text)
{
  RtspAnswer answer;
  RtspAnswer* outer = tAnswer;
  tAnswer = &answer;
  send(OnRtspAnswer);
  scheduler.doEventLoop(&answer.done);
  tAnswer = outer;
  if (text) *text = answer.text;
  return answer.code;
}

}  // namespace wexl
