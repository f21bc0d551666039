// avOpen picks the PC audio board by the open flags: the loopback board
// only with 0x400000, the wave board only without it.
#include <gtest/gtest.h>

#include <string.h>

#include "../fakeboard.h"
#include "audiowasapi.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "wavedev.h"

namespace {

// Opens a device with video off and checks, by the kind of the first audio board, that the open
// flags choose between the wave board and the loopback board. The fixture installs a fake wave
// system and a fake loopback system before avOpen runs and removes them afterwards, so no sound
// hardware is touched. The fakes let every open step succeed but carry no sound: a wave buffer is
// finished as soon as it is submitted, and the loopback endpoint never has a packet.
class NullStream : public IWaveStream {
public:
  uint32_t Submit(WAVEHDR* h) override
  {
    // The buffer is handed back at once through its flag; the callback given to Open is ignored,
    // so nothing here ever calls it.
    h->dwFlags |= WHDR_DONE;
    return MMSYSERR_NOERROR;
  }
  uint32_t Start() override { return MMSYSERR_NOERROR; }
  uint32_t Reset() override { return MMSYSERR_NOERROR; }
  uint32_t GetPosition(MMTIME* t) override
  {
    t->value = 0;
    return MMSYSERR_NOERROR;
  }
  uint32_t Close() override
  {
    // The stream was made with new in NullWave::Open and frees itself here, so the pointer is dead
    // once Close returns.
    delete this;
    return MMSYSERR_NOERROR;
  }
};

class NullWave : public IWaveSystem {
public:
  uint32_t NumDevs(bool) override { return 1; }
  uint32_t GetDevCaps(bool, uint32_t, WAVECAPS* c) override
  {
    memset(c, 0, sizeof *c);
    return MMSYSERR_NOERROR;
  }
  uint32_t Open(bool, uint32_t, const XJQWAVEFORMAT*, WaveCallback, uintptr_t, IWaveStream** s) override
  {
    *s = new NullStream();
    return MMSYSERR_NOERROR;
  }
  uint32_t MixerName(bool, uint32_t, char*, size_t) override { return MMSYSERR_NODRIVER; }
  uint32_t MixerGetMute(bool, uint32_t, uint32_t*) override { return MMSYSERR_NODRIVER; }
  uint32_t MixerSetMute(bool, uint32_t, uint32_t) override { return MMSYSERR_NODRIVER; }
};

class SilentClient : public ILoopbackClient {
public:
  // The fields agree with each other: 2 channels of 32 bits make 8-byte blocks, and 48000 of those
  // are 384000 bytes a second.
  int32_t GetMixFormat(XJQWAVEFORMAT* f) override
  {
    *f = XJQWAVEFORMAT{3, 2, 48000, 384000, 8, 32, 0};
    return LB_S_OK;
  }
  int32_t IsFormatSupported(const XJQWAVEFORMAT*, XJQWAVEFORMAT*, bool* h) override
  {
    *h = false;
    return LB_S_OK;
  }
  int32_t Initialize(const XJQWAVEFORMAT*) override { return LB_S_OK; }
  int32_t Start() override { return LB_S_OK; }
  int32_t Stop() override { return LB_S_OK; }
  int32_t GetCurrentPadding(uint32_t* n) override
  {
    *n = 0;
    return LB_S_OK;
  }
  int32_t GetNextPacketSize(uint32_t* n) override
  {
    *n = 0;
    return LB_S_OK;
  }
  int32_t GetBuffer(uint8_t**, uint32_t* n, uint32_t*, uint64_t*, uint64_t*) override
  {
    *n = 0;
    return LB_S_BUFFER_EMPTY;
  }
  int32_t ReleaseBuffer(uint32_t) override { return LB_S_OK; }
  bool WaitForPacket(uint32_t ms) override
  {
    // Sleeping for the whole timeout keeps a thread that loops on this call from spinning, since
    // no packet ever arrives.
    kvOSSleep(ms);
    return false;
  }
};

class SilentLoopback : public ILoopbackSystem {
public:
  int32_t ListRenderEndpoints(std::vector<std::string>*) override { return LB_S_OK; }
  int32_t GetDefaultEndpoint(std::string* id, std::string* name) override
  {
    *id = *name = "speakers";
    return LB_S_OK;
  }
  int32_t Activate(const std::string&, ILoopbackClient** c) override
  {
    *c = new SilentClient();
    return LB_S_OK;
  }
};

class PcAudioOpenTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    WaveSetSystem(&wave);
    LoopbackSetSystem(&loopback);
  }
  void TearDown() override
  {
    // The systems are unset while wave and loopback still exist, so no pointer to a destroyed
    // member stays installed.
    WaveSetSystem(nullptr);
    LoopbackSetSystem(nullptr);
    DevioStoreTest::TearDown();
  }
  NullWave wave;
  SilentLoopback loopback;
};

TEST_F(PcAudioOpenTest, FlagsChooseTheBoard)
{
  struct {
    uint32_t flags;
    int32_t kind;
  } cases[] = {
      {AV_OPEN_NO_VIDEO, DEVIO_KIND_WAVE},
      {AV_OPEN_NO_VIDEO | AV_OPEN_PC_AUDIO, DEVIO_KIND_WASAPI},
  };
  for (auto& c : cases) {
    AvHandle* h = avOpen(0, 3, c.flags, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr) << std::hex << c.flags;
    ASSERT_NE(h->audioBoards[0], nullptr);
    EXPECT_EQ(h->audioBoards[0]->m_boardKind, c.kind) << std::hex << c.flags;
    // Closing inside the loop lets the second case open from scratch instead of beside the first
    // device.
    EXPECT_EQ(avClose(&h), 0u);
  }
}

} // namespace
