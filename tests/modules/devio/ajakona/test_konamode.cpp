// The AJA back-end's channel items through avSetMode on a simulated KONA 4
// opened through avOpen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "vclock.h"

using namespace boardsim;

namespace {

class KonaMode : public KonaChannelTest {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(KonaChannelTest::SetUp());
    driveByHand(m_b);
    m_deviceId = m_b->m_deviceId;
    m_inputCheck = m_aja->EnableInputCheck;
  }
  void TearDown() override
  {
    // Cases that have the board answer as another model put it back first.
    if (m_b) {
      m_b->m_deviceId = m_deviceId;
      m_aja->EnableInputCheck = m_inputCheck;
    }
    vsyncSetMsSource(nullptr, nullptr);
    KonaChannelTest::TearDown();
  }
  MEDIACMD item(int command, int32_t number, int32_t value = -1)
  {
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.flags = 0x40;
    c.item = number;
    c.value = value;
    avSetMode(&m_h, &c);
    return c;
  }
  NTV2DeviceID m_deviceId{};
  uint32_t m_inputCheck = 0;
};

} // namespace

// A new analog input on an analog-input board re-routes a channel that was
// last set for capture from that input; a channel set for playback (or
// never routed) keeps its routes.
TEST_F(KonaMode, VideoInputReRoutesACaptureChannel)
{
  m_aja->EnableInputCheck = 0;
  struct Row {
    int32_t recordState;
    bool rerouted;
  } rows[] = {{1, true}, {0, false}, {-1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.recordState);
    m_b->m_deviceId = DEVICE_ID_KONALHI;
    m_aja->m_signalFormat = 0x11a04019;
    m_b->m_recordState = r.recordState;
    ASSERT_TRUE(m_dev->Connect(NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1));
    m_dev->ClearCalls();
    const MEDIACMD c = item(15, 400, 16);
    EXPECT_EQ(c.value, 16);
    uint32_t src = 0;
    ASSERT_TRUE(m_dev->ConnectedOutput(NTV2_XptFrameBuffer1Input, &src));
    EXPECT_EQ(src, r.rerouted ? uint32_t(NTV2_XptAnalogIn) : uint32_t(NTV2_XptSDIIn1));
    EXPECT_EQ(m_dev->CountCalls("Connect") > 0, r.rerouted);
    if (r.rerouted) {
      EXPECT_EQ(m_b->m_recordState, 1);
    }
  }
}
