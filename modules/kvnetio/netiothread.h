#pragma once
// A new thread inherits its creator's scheduling policy: threads started by
// a real-time board thread would run real-time without being meant to. The
// network threads call this first so they (and what they start) run under
// the normal policy unless their own settings raise them.
#include <pthread.h>
#include <sched.h>

inline void NetIONormalThreadPolicy()
{
  int policy = SCHED_OTHER;
  sched_param p{};
  if (pthread_getschedparam(pthread_self(), &policy, &p) != 0) return;
  if (policy != SCHED_RR && policy != SCHED_FIFO) return;
  p.sched_priority = 0;
  // Lowering the policy is always permitted.
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}
