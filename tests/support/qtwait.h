// Waiting in the window-side tests: the condition is made true by the
// product's own threads and by queued signals and timers, so the event loop
// runs between the looks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>

namespace lumrixtest {

// Runs the event loop for `ms` milliseconds (one pass at least).
inline void pump(int ms)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
}

// Runs the event loop between looks at the condition up to `limit`; true
// as soon as it holds.
inline bool waitPumping(const std::function<bool()>& cond,
                        std::chrono::milliseconds limit = std::chrono::seconds(60))
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    pump(5);
  }
  return cond();
}

}  // namespace lumrixtest
