// FramePump: a live555 media sink that hands each frame of its source
// (a datagram's transport-stream bytes, a block of a file) to a function,
// on the thread running the environment's event loop.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "live555.h"
#include "rtsp.h"

namespace wexl {

class FramePump : public MediaSink {
public:
  using Consumer = std::function<void(const uint8_t* data, unsigned size, unsigned truncated)>;
  // `bufferSize`: the largest frame taken whole.
  static FramePump* createNew(UsageEnvironment& env, unsigned bufferSize, Consumer consume);
  // The same, each frame with its presentation time (elementary-stream
  // units of an RTP session).
  using TimedConsumer = std::function<void(const uint8_t* data, unsigned size, unsigned truncated, timeval time)>;
  static FramePump* createTimed(UsageEnvironment& env, unsigned bufferSize, TimedConsumer consume);

private:
  FramePump(UsageEnvironment& env, unsigned bufferSize, Consumer consume);
  bool continuePlaying() override;
  static void afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes, timeval,
                                unsigned);

  std::vector<uint8_t> m_buffer;
  Consumer m_consume;
  TimedConsumer m_timed;
};

// Runs `check` every `periodUs` microseconds on the scheduler while the
// object lives.
class RepeatingTask {
public:
  RepeatingTask(TaskScheduler& scheduler, int64_t periodUs, std::function<void()> check);
  ~RepeatingTask();
  RepeatingTask(const RepeatingTask&) = delete;
  RepeatingTask& operator=(const RepeatingTask&) = delete;

private:
  static void fire(void* self);
  TaskScheduler& m_scheduler;
  int64_t m_period;
  std::function<void()> m_check;
  TaskToken m_token = nullptr;
};

// Sends one RTSP request with `send` (handed the response handler to give
// the client) and runs the loop until its answer: the result code (0
// success), and the answer's text (a description, or the reason) in *text.
// The client bounds the wait.
int RtspRequest(TaskScheduler& scheduler, const std::function<unsigned(RTSPClient::responseHandler*)>& send,
                std::string* text);

}  // namespace wexl
