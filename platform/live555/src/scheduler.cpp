#include "live555.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>

#include <vector>

namespace {

int64_t NowUs()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

BasicTaskScheduler* BasicTaskScheduler::createNew(unsigned maxSchedulerGranularity)
{
  return new BasicTaskScheduler(maxSchedulerGranularity);
}

BasicTaskScheduler::BasicTaskScheduler(unsigned maxSchedulerGranularity)
    : fMaxGranularity(maxSchedulerGranularity ? maxSchedulerGranularity : 10000)
{
}

BasicTaskScheduler::~BasicTaskScheduler() = default;

TaskToken BasicTaskScheduler::scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData)
{
  const uintptr_t token = fNextToken++;
  fDelayed[token] = Delayed{NowUs() + (microseconds > 0 ? microseconds : 0), proc, clientData};
  return reinterpret_cast<TaskToken>(token);
}

void BasicTaskScheduler::unscheduleDelayedTask(TaskToken& prevTask)
{
  fDelayed.erase(reinterpret_cast<uintptr_t>(prevTask));
  prevTask = nullptr;
}

void BasicTaskScheduler::setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handler,
                                               void* clientData)
{
  if (socketNum < 0) return;
  if (conditionSet == 0 || handler == nullptr) fHandlers.erase(socketNum);
  else fHandlers[socketNum] = Handler{conditionSet, handler, clientData};
}

void BasicTaskScheduler::SingleStep(unsigned maxDelayTime)
{
  int64_t waitUs = maxDelayTime ? maxDelayTime : fMaxGranularity;
  if (waitUs > fMaxGranularity) waitUs = fMaxGranularity;
  int64_t now = NowUs();
  if (fMinWakeInterval && !fStepDepth && now - fLastEventUs < int64_t(fMinWakeInterval)) {
    // Too soon after the last events: what comes meanwhile waits in the
    // sockets and is taken together (tasks due sooner still run on time).
    int64_t restUs = fLastEventUs + fMinWakeInterval - now;
    for (const auto& d : fDelayed)
      if (d.second.due - now < restUs) restUs = d.second.due - now;
    if (restUs > 0) {
      const timespec rest{time_t(restUs / 1000000), long(restUs % 1000000) * 1000};
      nanosleep(&rest, nullptr);
      now = NowUs();
    }
  }
  for (const auto& d : fDelayed) {
    if (d.second.due - now < waitUs) waitUs = d.second.due - now;
  }
  if (waitUs < 0) waitUs = 0;

  // A handler may run a loop of its own (a request waiting for its answer):
  // only the outermost round uses the kept list.
  std::vector<pollfd> nested;
  std::vector<pollfd>& fds = fStepDepth ? nested : fPollFds;
  fds.clear();
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(fStepDepth);
  for (const auto& h : fHandlers) {
    short events = 0;
    if (h.second.conditionSet & SOCKET_READABLE) events |= POLLIN;
    if (h.second.conditionSet & SOCKET_WRITABLE) events |= POLLOUT;
    if (h.second.conditionSet & SOCKET_EXCEPTION) events |= POLLPRI;
    fds.push_back(pollfd{h.first, events, 0});
  }
  const timespec wait{time_t(waitUs / 1000000), long(waitUs % 1000000) * 1000};
  const int r = ppoll(fds.data(), fds.size(), &wait, nullptr);
  if (r > 0 && fMinWakeInterval) fLastEventUs = NowUs();
  if (r > 0) {
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      // A handler run earlier in this round may have turned this one off
      // or replaced it.
      const auto it = fHandlers.find(p.fd);
      if (it == fHandlers.end()) continue;
      int mask = 0;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) mask |= SOCKET_READABLE;
      if (p.revents & POLLOUT) mask |= SOCKET_WRITABLE;
      if (p.revents & (POLLPRI | POLLERR)) mask |= SOCKET_EXCEPTION;
      mask &= it->second.conditionSet;
      if (mask == 0) continue;
      const Handler h = it->second;
      h.proc(h.clientData, mask);
    }
  }
  // Tasks due now, in token order; one that schedules another leaves it for
  // the next round.
  const int64_t after = NowUs();
  std::vector<uintptr_t> due;
  for (const auto& d : fDelayed)
    if (d.second.due <= after) due.push_back(d.first);
  for (const uintptr_t token : due) {
    const auto it = fDelayed.find(token);
    if (it == fDelayed.end()) continue;  // unscheduled by an earlier task
    const Delayed d = it->second;
    fDelayed.erase(it);
    d.proc(d.clientData);
  }
}

void BasicTaskScheduler::doEventLoop(EventLoopWatchVariable* watchVariable)
{
  while (!(watchVariable && watchVariable->load() != 0)) SingleStep();
}

bool UsageEnvironment::reclaim()
{
  if (fAttached > 0) return false;
  delete this;
  return true;
}

void UsageEnvironment::setResultErrMsg(const char* msg)
{
  fErrno = errno;
  fResultMsg = std::string(msg ? msg : "") + strerror(fErrno);
}

BasicUsageEnvironment* BasicUsageEnvironment::createNew(TaskScheduler& scheduler)
{
  return new BasicUsageEnvironment(scheduler);
}
