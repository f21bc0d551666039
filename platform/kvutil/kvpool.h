// Shared worker pool: persistent threads that split one job's tasks (rows or
// bands of a picture) with the calling thread. One run at a time.
#pragma once

#include <pthread.h>

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// Task callback: task index, participant index (0 = the calling thread, 1..
// = pool workers; a participant index is used by one thread at a time within
// a run, so per-participant scratch needs no lock).
typedef void (*KV_POOL_TASK)(void* context, int task, int participant);

// CPUs this process may run on (its affinity mask, so a process pinned with
// taskset or a container's cpuset gets that many, not the machine's count).
// Pool and decoder thread counts both start from this figure.
int kvCpuCount(void);

// Threads a run can use: the pool's workers plus the caller (kvCpuCount()).
int kvPoolParticipants(void);

// Runs tasks [0, count) on at most `participants` threads and returns when
// all are done. Only the workers the run can use are woken (at most
// min(count, participants) - 1), the others sleep on. Answers 0 without running anything when another run holds
// the pool, so a caller can do the work on its own thread instead of waiting.
int kvPoolTryRun(int count, KV_POOL_TASK task, void* context, int participants);

// Like kvPoolTryRun, but waits its turn when the pool is busy.
void kvPoolRun(int count, KV_POOL_TASK task, void* context, int participants);

// While `on` is non-zero, runs started by the calling thread do all their
// tasks on that thread: for threads that each work on a job of their own
// (frames read side by side), where splitting one job more only adds
// wake-ups. Answers the previous setting.
int kvPoolRunInline(int on);

// Joins the run in progress as one of its workers would, when thread
// `owner` started it and it still has a place for one: a thread about to
// wait for work `owner` does on the pool does its share instead of
// sleeping. Answers 1 when it took part. The caller must hold no lock a
// task of that run may take.
int kvPoolHelp(pthread_t owner);

KV_EXTERN_C_END
