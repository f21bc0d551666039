// A named first-in-first-out queue of tasks run by its own worker threads.
// Each channel owns one with a single worker, so its tasks run one after
// another in the order they were posted.
#pragma once

#include <functional>
#include <memory>
#include <string>

class WorkQueue {
public:
  using Task = std::function<void()>;

  // Starts `threads` workers (at least one), each named `name` (cut to the
  // 15 characters a thread name holds). Throws std::system_error when a
  // worker cannot be started.
  WorkQueue(std::string name, unsigned threads);
  // Lets a running task finish, then ends the workers; tasks still queued
  // are dropped without running. May be called from one of the workers
  // (a task that ends its channel): that worker is left to end on its own.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Appends a task; false (and the task is dropped) once the queue is
  // being destroyed.
  bool Post(Task task);
  // The destructor has begun: tasks posted from now on are dropped.
  bool Quitting() const;
  const std::string& Name() const { return m_name; }

  // The state the workers share with the queue (its own file's business).
  struct Shared;

private:
  std::string m_name;
  std::shared_ptr<Shared> m_shared;
};
