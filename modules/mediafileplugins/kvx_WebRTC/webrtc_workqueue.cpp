#include "webrtc_workqueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kvlog.h"

// The workers keep the state alive through their own reference, so a
// queue destroyed from one of its workers leaves that worker nothing
// freed to touch when its task returns.
struct WorkQueue::Shared {
  std::string name;
  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool quit = false;
  std::vector<std::thread> threads;
};

namespace {

void workerLoop(const std::shared_ptr<WorkQueue::Shared>& s)
{
  pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
  std::unique_lock<std::mutex> g(s->lock);
  for (;;) {
    s->wake.wait(g, [&] { return s->quit || !s->tasks.empty(); });
    if (s->quit) return;
    WorkQueue::Task task = std::move(s->tasks.front());
    s->tasks.pop_front();
    g.unlock();
    // A failing task is reported and the queue goes on with the next one:
    // one peer's fault must not stop the channel's other work.
    try {
      task();
    } catch (const std::exception& e) {
      ErrOut("\nWebRTC: task of %s failed: %s", s->name.c_str(), e.what());
    } catch (...) {
      ErrOut("\nWebRTC: task of %s failed", s->name.c_str());
    }
    task = nullptr;
    g.lock();
  }
}

} // namespace

WorkQueue::WorkQueue(std::string name, unsigned threads) : m_name(std::move(name)), m_shared(std::make_shared<Shared>())
{
  m_shared->name = m_name;
  if (threads == 0) threads = 1;
  try {
    for (unsigned i = 0; i < threads; ++i) {
      std::shared_ptr<Shared> s = m_shared;
      m_shared->threads.emplace_back([s] { workerLoop(s); });
    }
  } catch (...) {
    // Workers already started end before the error goes on.
    {
      std::lock_guard<std::mutex> g(m_shared->lock);
      m_shared->quit = true;
    }
    m_shared->wake.notify_all();
    for (std::thread& t : m_shared->threads) t.join();
    throw;
  }
}

WorkQueue::~WorkQueue()
{
  {
    std::lock_guard<std::mutex> g(m_shared->lock);
    m_shared->quit = true;
  }
  m_shared->wake.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& t : m_shared->threads) {
    if (t.get_id() == self) t.detach();
    else if (t.joinable()) t.join();
  }
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> g(m_shared->lock);
    dropped.swap(m_shared->tasks);
  }
}

bool WorkQueue::Post(Task task)
{
  {
    std::lock_guard<std::mutex> g(m_shared->lock);
    if (m_shared->quit) return false;
    m_shared->tasks.push_back(std::move(task));
  }
  m_shared->wake.notify_one();
  return true;
}

bool WorkQueue::Quitting() const
{
  std::lock_guard<std::mutex> g(m_shared->lock);
  return m_shared->quit;
}
