// What the WebRTC viewer tests share around a webrtcbin viewer: the skip
// when webrtcbin is missing, the H.264 clip they send, and sending it so
// the viewers show every picture. Header only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolrun.h"
#include "webrtc_viewer.h"

// Skips the test (fails it on CI) when webrtcbin or libnice is missing.
#define RTCTEST_NEED_WEBRTCBIN()                                                  \
  do {                                                                            \
    if (!rtctest::haveWebrtcbin()) {                                              \
      if (lumrixtest::onCi()) FAIL() << "GStreamer webrtcbin and nice are needed"; \
      GTEST_SKIP() << "GStreamer webrtcbin or nice is not installed";             \
    }                                                                             \
  } while (0)

namespace rtctest {

// Writes the 30-picture 320x240 H.264 clip (one GOP, no B pictures, each
// unit led by a delimiter) to `file`; answers ffmpeg's exit status.
inline std::string makeClip(const std::string& file)
{
  return lumrixtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 -c:v libx264 "
                         "-preset ultrafast -profile:v baseline -g 30 -bf 0 -x264-params aud=1 -f h264 '" + file +
                         "'; echo $?");
}

// The viewers link their depayloaders at the first packets: `send` gives
// the first picture again until every viewer has one.
template <class Unit, class Send>
bool sendFirstUntilShown(const std::vector<Receiver*>& viewers, Unit& first, Send send)
{
  // Again every 200 ms, not at each poll: a flood of copies queued while
  // the connection settles would arrive in place of the pictures after them.
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  return lumrixtest::waitFor(
      [&] {
        for (Receiver* v : viewers)
          if (v->videoUnits.load() == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last >= std::chrono::milliseconds(200)) {
              send(first);
              last = now;
            }
            return false;
          }
        return true;
      },
      std::chrono::seconds(20));
}

// The clip and its first picture once more (a receiver holds the last unit
// until the next begins), each picture once the one before it reached
// every viewer, so no burst overruns a socket of a busy machine.
template <class Units, class Send>
void sendPaced(const std::vector<Receiver*>& viewers, Units& aus, Send send)
{
  for (size_t i = 0; i <= aus.size(); ++i) {
    std::vector<int> had;
    for (Receiver* v : viewers) had.push_back(v->videoUnits.load());
    send(aus[i % aus.size()]);
    if (i == 0) continue;
    for (size_t k = 0; k < viewers.size(); ++k)
      ASSERT_TRUE(lumrixtest::waitFor([&] { return viewers[k]->videoUnits.load() > had[k]; },
                                      std::chrono::seconds(20)));
  }
}

}  // namespace rtctest
