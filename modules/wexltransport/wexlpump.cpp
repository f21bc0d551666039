#include "wexlpump.h"

namespace wexl {

FramePump* FramePump::createNew(UsageEnvironment& env, unsigned bufferSize, Consumer consume)
{
  return new FramePump(env, bufferSize, std::move(consume));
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

void FramePump::afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes, timeval, unsigned)
{
  FramePump* p = static_cast<FramePump*>(clientData);
  p->m_consume(p->m_buffer.data(), frameSize, numTruncatedBytes);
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

}  // namespace wexl
