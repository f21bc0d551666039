// Waiting in the window-side tests: the condition is made true by the
// product's own threads and by queued signals and timers, so the event loop
// runs between the looks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace lumrixtest {

// Runs the event loop and polls the condition every 2 ms up to `seconds`;
// true as soon as it holds.
inline bool waitPumping(const std::function<bool()>& cond, int seconds = 60)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace lumrixtest
