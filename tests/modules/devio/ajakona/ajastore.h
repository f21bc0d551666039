// The fixture of the AJA back-end's tests: a settings store of its own and
// an empty farm of simulated cards, with no registry entry held between
// cases.
#pragma once

#include <stdlib.h>

#include <memory>
#include <vector>

#include "ajakona.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"
#include "konaboard.h"

class AjaStoreTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    unsetenv("LUMRIX_BOARDSIM");
    boardsim::BoardSimReset();
    AjaRegistryReset();
    g_devioSettings.skipBoards = 0;
    // Board numbers above 0 are channels the interface layer must allow.
    setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 16);
  }
  // A KONA 4 (four SDI inputs and outputs) added to the farm; its id.
  static int addKona4(std::vector<uint32_t> inputSignals = {})
  {
    boardsim::DeviceDesc s;
    s.modelId = DEVICE_ID_KONA4;
    s.serial = 1;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    s.inputSignals = std::move(inputSignals);
    return boardsim::BoardSimAdd(s);
  }
  // The owner's first channel at 1080i 29.97 in 10 bits, through avOpen.
  void openFirstChannel1080i(AvHandle*& h, CAjaKona*& aja, CKonaBoard*& b)
  {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    aja = dynamic_cast<CAjaKona*>(h->videoBoards[0]);
    ASSERT_NE(aja, nullptr);
    b = aja->Board(0);
    ASSERT_NE(b, nullptr);
  }
  // One channel plays while another records (a cable between them): both
  // circulations run at once, and the recorder's owner gets the record
  // command.
  // Tests that run the record and play steps themselves first end the
  // channel's task thread, which would otherwise run them at each tick.
  static void driveByHand(CKonaBoard* b) { ASSERT_TRUE(b->StopTaskThread()); }
  static void startPlayAndRecord(CKonaBoard* player, CKonaBoard* recorder, AvHandle** rec)
  {
    driveByHand(player);
    driveByHand(recorder);
    static const uint32_t kRecordCrosspoints[4] = {2, 3, 8, 9};
    recorder->m_recCrosspoint = kRecordCrosspoints[recorder->m_channel & 3];
    recorder->m_suppressOppositeStop = true;
    player->m_suppressOppositeStop = true;
    ASSERT_EQ(player->PlayStartCirc(), 0);
    ASSERT_EQ(recorder->RecStartCirc(), 0);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(rec, &c);
  }
  void TearDown() override
  {
    EXPECT_EQ(KonaBoardStreamCount(), 0);
    for (uint32_t e = 0; e < kAjaMaxEntries; ++e) EXPECT_EQ(g_ajaShared.m_inUse[e], 0) << "entry " << e;
    boardsim::BoardSimReset();
    AjaRegistryReset();
    DevioStoreTest::TearDown();
  }
};

// The KONA 4's first channel open at 1080i 29.97 in 10 bits, with the
// simulated device behind it; closed at the end of each case.
class KonaChannelTest : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addKona4({0x1380B21Du});
    m_dev = boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  std::shared_ptr<boardsim::Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};
