#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that encode the sound pairs side by side: each pair has
// its own encoder, and the access units are written afterwards in the
// order one thread would have written them.
class TswEncodePool {
public:
  explicit TswEncodePool(size_t workers)
  {
    for (size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { work(); });
  }
  ~TswEncodePool()
  {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  // Runs every job, the calling thread taking its share; returns when all
  // are done.
  void Run(const std::vector<std::function<void()>>& jobs)
  {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_jobs = &jobs;
      m_next = 0;
      m_left = jobs.size();
      ++m_round;
    }
    m_wake.notify_all();
    take();
    std::unique_lock<std::mutex> hold(m_lock);
    m_done.wait(hold, [&] { return m_left == 0; });
    m_jobs = nullptr;
  }

private:
  // Takes jobs until none is left in this round.
  void take()
  {
    for (;;) {
      std::function<void()> const* job = nullptr;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_jobs || m_next >= m_jobs->size()) return;
        job = &(*m_jobs)[m_next++];
      }
      (*job)();
      std::lock_guard<std::mutex> hold(m_lock);
      if (--m_left == 0) m_done.notify_all();
    }
  }
  void work()
  {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_wake.wait(hold, [&] { return m_stop || m_round != seen; });
        if (m_stop) return;
        seen = m_round;
      }
      take();
    }
  }

  std::vector<std::thread> m_threads;
  std::mutex m_lock;
  std::condition_variable m_wake, m_done;
  const std::vector<std::function<void()>>* m_jobs = nullptr;
  size_t m_next = 0, m_left = 0;
  uint64_t m_round = 0;
  bool m_stop = false;
};
