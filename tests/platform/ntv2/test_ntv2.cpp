/*
 * Runs the CNTV2Card calls against simulated boards and checks what they answer and what they
 * leave in the board's registers. The fixture registers two boards before each test and clears
 * them afterwards; a card is then bound to a board by its index. Several tests open two cards on
 * one board, or take the simulated device itself, so that a change made through one is seen
 * through the other. The last test needs no board and checks the per-model tables.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "boardsim.h"
#include "ntv2card.h"

using namespace boardsim;

// The order of the BoardSimAdd calls sets the indexes: the KONA 4 is device 0 and the KONA 1
// device 1. The second is given no driver version and no signals, so tests can use it for the
// calls that must fail.
class Ntv2Test : public ::testing::Test {
protected:
  void SetUp() override
  {
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
    DeviceDesc k4;
    k4.modelId = DEVICE_ID_KONA4;
    k4.serial = 2;
    k4.driver[0] = 17, k4.driver[1] = 5, k4.driver[3] = 898;
    k4.sdiInputs = 4;
    // One entry for each SDI input from the first on: nothing on SDI 1, a signal on SDI 2.
    k4.inputSignals = {0, 0x2380C017u};
    k4.referenceInput = true;
    k4.referenceSignal = 0x1120421Du;
    BoardSimAdd(k4);
    DeviceDesc k1;
    k1.modelId = DEVICE_ID_KONA1;
    k1.serial = 1;
    BoardSimAdd(k1);
  }
  // The simulated boards outlive a test's cards, so they are cleared here and do not reach the
  // next test.
  void TearDown() override { BoardSimReset(); }
};

TEST_F(Ntv2Test, IdentityOfBoundDevicesAndNoneBeyond)
{
  // Index 2 has no board. Constructing the card still works; it just stays closed, with handle 0
  // and the not-found id.
  CNTV2Card a(0), b(1), c(2);
  ASSERT_TRUE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(c.GetDeviceID(), DEVICE_ID_NOTFOUND);
  EXPECT_EQ(c.GetHandle(), 0u);
  EXPECT_NE(a.GetHandle(), 0u);
  EXPECT_NE(a.GetHandle(), ~uintptr_t(0));
  EXPECT_EQ(a.GetDeviceID(), DEVICE_ID_KONA4);
  EXPECT_EQ(b.GetDeviceID(), DEVICE_ID_KONA1);
  ULWord64 serial = 0;
  EXPECT_TRUE(b.GetSerialNumber(serial));
  EXPECT_EQ(serial, 1u);
  UWord maj = 9, min = 9, pt = 9, bld = 9;
  EXPECT_TRUE(a.GetDriverVersionComponents(maj, min, pt, bld));
  EXPECT_EQ(maj, 17);
  EXPECT_EQ(bld, 898);
  // Set to 9 again so that the failed call can be seen to leave its outputs alone.
  maj = 9;
  EXPECT_FALSE(b.GetDriverVersionComponents(maj, min, pt, bld));  // no driver version given
  EXPECT_EQ(maj, 9);
  // The argument is an input source number and not an SDI index: 5 is SDI 1, which has no signal,
  // and 6 is SDI 2.
  EXPECT_EQ(a.GetInputVideoFormat(6), 0x2380C017u);  // SDI 2
  EXPECT_EQ(a.GetInputVideoFormat(5), 0u);
  EXPECT_EQ(a.GetReferenceVideoFormat(), 0x1120421Du);
  EXPECT_TRUE(a.Close());
  EXPECT_FALSE(a.IsOpen());
}

TEST_F(Ntv2Test, SettersAndRegistersStayInStep)
{
  // Both cards are bound to board 0, so what one writes the other must read back from the same
  // registers.
  CNTV2Card a(0), other(0);
  EXPECT_TRUE(a.SetMode(2, NTV2_MODE_CAPTURE));
  ULWord v = 0;
  // The last two arguments are a mask and a shift. Channels count from 0, so channel 2 is held in
  // the register named for channel 3.
  EXPECT_TRUE(other.ReadRegister(kRegCh3Control, v, 1, 0));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(other.WriteRegister(kRegCh3Control, 0, 1, 0));
  ULWord mode = 7;
  EXPECT_TRUE(a.GetMode(2, mode));
  EXPECT_EQ(mode, 0u);
  EXPECT_TRUE(a.SetSmpte372(1, 0));
  EXPECT_TRUE(a.ReadRegister(kRegGlobalControl, v, 0x8000, 15));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(a.SetAudioOutputPause(1, true));
  EXPECT_TRUE(a.ReadRegister(kRegAud2Control, v, 0x800, 11));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(a.SetColorCorrectionMode(1, 2));
  // The mask covers bits 17 and 18, so mode 2 is stored as 0x40000 and shifted down to 2 again.
  EXPECT_TRUE(a.ReadRegister(kRegCh2ColorCorrectionControl, v, 0x60000, 17));
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(a.SetVideoFormat(12, false, false, 3));
  ULWord f = 0;
  EXPECT_TRUE(other.GetVideoFormat(f, 3));
  EXPECT_EQ(f, 12u);
  EXPECT_FALSE(a.SetNumberAudioChannels(33, 0));
  EXPECT_TRUE(a.Connect(40, 7));
  ULWord out = 0;
  EXPECT_TRUE(other.GetConnectedOutput(40, out));
  EXPECT_EQ(out, 7u);
  // Clearing the routing leaves the input readable, with output 0 standing for no connection.
  EXPECT_TRUE(a.ClearRouting());
  EXPECT_TRUE(other.GetConnectedOutput(40, out));
  EXPECT_EQ(out, 0u);
}

TEST_F(Ntv2Test, StreamClaimsByCodeAndProcess)
{
  CNTV2Card a(0);
  const ULWord kCode = 0x515A5857u;
  EXPECT_TRUE(a.AcquireStreamForApplicationWithReference(kCode, 100));
  // Claiming again with the same code and process succeeds but is not counted: the single release
  // below is enough for process 101 to get the stream.
  EXPECT_TRUE(a.AcquireStreamForApplicationWithReference(kCode, 100));   // held by the same pair
  EXPECT_FALSE(a.AcquireStreamForApplicationWithReference(kCode, 101));  // another process
  ULWord code = 0;
  int32_t pid = 0;
  EXPECT_TRUE(a.GetStreamingApplication(code, pid));
  EXPECT_EQ(code, kCode);
  EXPECT_EQ(pid, 100);
  EXPECT_FALSE(a.ReleaseStreamForApplicationWithReference(kCode, 101));
  EXPECT_TRUE(a.ReleaseStreamForApplicationWithReference(kCode, 100));
  EXPECT_TRUE(a.AcquireStreamForApplicationWithReference(kCode, 101));
  // Sets the owner outright, without a release by process 101, which holds the claim at this
  // point. The process number is also written to the register read below.
  EXPECT_TRUE(a.SetStreamingApplication(kCode, 5));
  EXPECT_TRUE(a.GetStreamingApplication(code, pid));
  EXPECT_EQ(pid, 5);
  ULWord forced = 0;
  EXPECT_TRUE(a.ReadRegister(kVRegForceApplicationPID, forced));
  EXPECT_EQ(forced, 5u);
}

TEST_F(Ntv2Test, VanishedDeviceFailsEveryCallAndLeavesOutputs)
{
  CNTV2Card a(0);
  // The board goes while the card is open. Each later call has to fail and leave 42 in v, so a
  // caller never takes an old or half-written value for an answer.
  BoardSimDevice(Kit::Aja, 0)->Vanish();
  ULWord v = 42;
  EXPECT_FALSE(a.ReadRegister(kRegCh1Control, v));
  EXPECT_EQ(v, 42u);
  EXPECT_FALSE(a.SetMode(0, 1));
  EXPECT_FALSE(a.GetVideoFormat(v));
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(a.GetDeviceID(), DEVICE_ID_NOTFOUND);
  CNTV2Card again(0);
  EXPECT_FALSE(again.IsOpen());
}

// Each LUT's tables land in the bank selected for host access, colour by
// colour, and stay there when another bank is written; a bank past LUT 3
// is refused (the bank stays), and a gone device takes none.
TEST_F(Ntv2Test, LutTablesGoToTheSelectedBank)
{
  CNTV2Card a(0);
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  // The seed goes into both halves of each word and the index is added, so tables of different
  // seeds differ at each position and a mix-up of colours or banks shows.
  auto table = [](uint32_t seed) {
    std::vector<ULWord> t(CNTV2Card::kLUTWords);
    for (size_t k = 0; k < t.size(); ++k) t[k] = seed * 0x10001u + ULWord(k);
    return t;
  };
  const std::vector<ULWord> r1 = table(1), g1 = table(2), b1 = table(3), r3 = table(4);
  ASSERT_TRUE(a.SetLUTHostAccessBank(1));
  ASSERT_TRUE(a.DownloadLUTTables(r1.data(), g1.data(), b1.data()));
  // Both refusals must change nothing: bank 1 stays selected, and the download with a missing
  // table must not write the two it has. The comparisons with r1, g1 and b1 below check bank 1
  // after this.
  EXPECT_FALSE(a.SetLUTHostAccessBank(4));
  EXPECT_FALSE(a.DownloadLUTTables(r1.data(), nullptr, b1.data()));
  ASSERT_TRUE(a.SetLUTHostAccessBank(3));
  ASSERT_TRUE(a.DownloadLUTTables(r3.data(), r3.data(), r3.data()));
  EXPECT_EQ(d->LutWords(1, 0), r1);
  EXPECT_EQ(d->LutWords(1, 1), g1);
  EXPECT_EQ(d->LutWords(1, 2), b1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(d->LutWords(3, c), r3) << c;
  // Bank 0 was never selected for a download, so it holds no words at all.
  EXPECT_TRUE(d->LutWords(0, 0).empty());
  d->Vanish();
  EXPECT_FALSE(a.SetLUTHostAccessBank(0));
  EXPECT_FALSE(a.DownloadLUTTables(r1.data(), g1.data(), b1.data()));
}

TEST(Ntv2Tables, DeviceAudioCounts)
{
  struct Row {
    // The maximum is a figure of its own and not the sum of the inputs: the T-TAP has no audio
    // inputs and still allows 8 channels.
    NTV2DeviceID id;
    ULWord embedded, hdmi, max;
  } rows[] = {
      {DEVICE_ID_KONALHI, 8, 0, 8},  {DEVICE_ID_TTAP, 0, 0, 8},  {DEVICE_ID_KONAHDMI, 0, 8, 16},
      {DEVICE_ID_KONA4, 16, 0, 16},  {DEVICE_ID_KONA1, 16, 0, 16},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(NTV2DeviceGetNumEmbeddedAudioInputChannels(r.id), r.embedded) << std::hex << r.id;
    EXPECT_EQ(NTV2DeviceGetNumHDMIAudioInputChannels(r.id), r.hdmi) << std::hex << r.id;
    EXPECT_EQ(NTV2DeviceGetMaxAudioChannels(r.id), r.max) << std::hex << r.id;
  }
  EXPECT_EQ(NTV2DeviceGetFrameBufferSize(DEVICE_ID_KONA4), 0x800000u);
}
