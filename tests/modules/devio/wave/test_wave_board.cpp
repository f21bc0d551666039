// The wave board against a fake device system: device search, format
// fallbacks, the transport state machine, queue bounds and the worker's
// play and synchronisation steps.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../fakeboard.h"
#include "audiowave.h"
#include "devioloudness.h"
#include "kvutil.h"
#include "kvconfigkeys.h"
#include "vclock.h"

namespace {

struct OpenCall {
  bool input;
  uint32_t id;
  XJQWAVEFORMAT format;
};

class FakeStream;

class FakeSystem : public IWaveSystem {
public:
  std::vector<std::string> inputs{"Line In", "USB Mic"};
  std::vector<std::string> outputs{"Speakers", "USB Out", "HDMI"};
  std::vector<OpenCall> opens;
  // Answer of an open; MMSYSERR_NOERROR by default.
  std::function<uint32_t(const OpenCall&)> answer = [](const OpenCall&) { return MMSYSERR_NOERROR; };
  bool outputCapsFail = false;
  std::string mixer;
  FakeStream* lastOut = nullptr;
  FakeStream* lastIn = nullptr;

  uint32_t NumDevs(bool input) override
  {
    if (input) ++inputLookUps;
    return (uint32_t)(input ? inputs : outputs).size();
  }
  int inputLookUps = 0; // capture-device counts, caps and mixer reads
  uint32_t GetDevCaps(bool input, uint32_t id, WAVECAPS* caps) override
  {
    if (input) ++inputLookUps;
    if (!input && outputCapsFail) return MMSYSERR_BADDEVICEID;
    const auto& l = input ? inputs : outputs;
    if (id != WAVE_MAPPER && id >= l.size()) return MMSYSERR_BADDEVICEID;
    memset(caps, 0, sizeof *caps);
    snprintf(caps->szPname, sizeof caps->szPname, "%s", id == WAVE_MAPPER ? "Mapper" : l[id].c_str());
    return MMSYSERR_NOERROR;
  }
  uint32_t Open(bool input, uint32_t id, const XJQWAVEFORMAT* f, WaveCallback cb, uintptr_t inst,
                IWaveStream** stream) override;
  uint32_t MixerName(bool input, uint32_t, char* name, size_t cap) override
  {
    if (input) ++inputLookUps;
    if (mixer.empty()) return MMSYSERR_NODRIVER;
    snprintf(name, cap, "%s", mixer.c_str());
    return MMSYSERR_NOERROR;
  }
  uint32_t MixerGetMute(bool, uint32_t, uint32_t* mute) override
  {
    if (muteResult == MMSYSERR_NOERROR) *mute = muteValue;
    return muteResult;
  }
  uint32_t MixerSetMute(bool, uint32_t, uint32_t mute) override
  {
    muteSets.push_back(mute);
    return muteResult;
  }
  uint32_t MixerGetVolume(bool, uint32_t, uint32_t* volume) override
  {
    if (volumeResult == MMSYSERR_NOERROR) *volume = volumeValue;
    return volumeResult;
  }
  uint32_t muteResult = MMSYSERR_INVALPARAM, muteValue = 0;
  uint32_t volumeResult = MMSYSERR_INVALPARAM, volumeValue = 0;
  std::vector<uint32_t> muteSets;
};

class FakeStream : public IWaveStream {
public:
  FakeStream(FakeSystem* s, bool input, WaveCallback cb, uintptr_t inst) : sys(s), input(input), cb(cb), inst(inst) {}
  FakeSystem* sys;
  bool input;
  WaveCallback cb;
  uintptr_t inst;
  std::vector<WAVEHDR*> queued;
  std::vector<uint8_t> played;
  uint32_t position = 0;
  bool started = false;

  uint32_t Submit(WAVEHDR* h) override
  {
    h->dwFlags |= WHDR_INQUEUE;
    queued.push_back(h);
    if (!input) played.insert(played.end(), h->lpData, h->lpData + h->dwBufferLength);
    return MMSYSERR_NOERROR;
  }
  uint32_t Start() override
  {
    started = true;
    return MMSYSERR_NOERROR;
  }
  // Marks every queued header done (input headers filled with a pattern).
  void completeAll()
  {
    for (WAVEHDR* h : queued) {
      if (input) {
        for (uint32_t i = 0; i < h->dwBufferLength; ++i) h->lpData[i] = (uint8_t)i;
        h->dwBytesRecorded = h->dwBufferLength;
      }
      h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      if (cb) cb(this, input ? WIM_DATA : WOM_DONE, inst, (uintptr_t)h, 0);
    }
    queued.clear();
  }
  uint32_t Reset() override
  {
    completeAll();
    position = 0;
    return MMSYSERR_NOERROR;
  }
  uint32_t GetPosition(MMTIME* t) override
  {
    t->wType = TIME_SAMPLES;
    t->value = position;
    return MMSYSERR_NOERROR;
  }
  uint32_t Close() override
  {
    if (!queued.empty()) return WAVERR_STILLPLAYING;
    if (sys->lastOut == this) sys->lastOut = nullptr;
    if (sys->lastIn == this) sys->lastIn = nullptr;
    delete this;
    return MMSYSERR_NOERROR;
  }
};

uint32_t FakeSystem::Open(bool input, uint32_t id, const XJQWAVEFORMAT* f, WaveCallback cb, uintptr_t inst,
                          IWaveStream** stream)
{
  OpenCall c{input, id, *f};
  opens.push_back(c);
  uint32_t r = answer(c);
  if (r != MMSYSERR_NOERROR) return r;
  auto* s = new FakeStream(this, input, cb, inst);
  (input ? lastIn : lastOut) = s;
  *stream = s;
  return MMSYSERR_NOERROR;
}

// A master board whose frame counter and time the test sets.
class MasterBoard : public FakeBoard {
public:
  int32_t frame = 0;
  uint32_t ms = 0;
  uint32_t syncStart = 0;
  int32_t SyncGetLocal(uint32_t* out, uint32_t, uint32_t) override
  {
    if (out) *out = ms;
    return frame;
  }
  uint32_t GetSyncState() override { return syncStart; }
};

class WaveBoardTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioSettings.disableWave = 0;
    g_devioSettings.disableAudio = 0;
    WaveSetSystem(&fake);
  }
  void TearDown() override
  {
    board.reset();
    WaveSetSystem(nullptr);
    DevioStoreTest::TearDown();
  }
  // A board driven by hand (no worker thread), opened on mask.
  CAudioWAVE* open(uint32_t mask = 3, int32_t expect = 0)
  {
    board = std::make_unique<CAudioWAVE>();
    board->m_noWorker = true;
    board->m_vid.rate = 25;
    board->m_vid.scale = 1;
    board->m_audioRateSetting = 48000;
    board->m_audioBits = 16;
    EXPECT_EQ(board->Open(mask, 0, 0, nullptr), expect);
    return board.get();
  }
  static MEDIACMD cmd(int32_t command, int32_t speed = 0)
  {
    MEDIACMD c;
    memset(&c, 0, sizeof c);
    c.marker = MEDIACMD_MARKER;
    c.size = sizeof c;
    c.channel = -1;
    c.command = command;
    c.speed = speed;
    return c;
  }
  static DFRAME* audioFrame(uint32_t bytes, uint32_t capacity, uint8_t fill)
  {
    DFRAME* f = nullptr;
    EXPECT_EQ(DFrameMem(DFM_ALLOC, capacity, DFRAME_RECORD_SIZE, &f), 0);
    memset(f->data, fill, bytes);
    f->length = bytes;
    f->framesLeft = 1;
    return f;
  }
  void queue(int pair, DFRAME* f) { d_ListAddHead(board->m_audioPlayQ[pair], f); }

  FakeSystem fake;
  std::unique_ptr<CAudioWAVE> board;
};

TEST_F(WaveBoardTest, OpenProbesOutputThenClosesIt)
{
  CAudioWAVE* b = open(3);
  EXPECT_EQ(b->m_boardKind, DEVIO_KIND_WAVE);
  EXPECT_EQ(b->m_syncPriority, 1u);
  ASSERT_EQ(fake.opens.size(), 1u);
  EXPECT_FALSE(fake.opens[0].input);
  EXPECT_EQ(fake.opens[0].id, WAVE_MAPPER);
  EXPECT_EQ(fake.opens[0].format.samplesPerSec, 48000u);
  EXPECT_EQ(fake.opens[0].format.channels, 2u);
  EXPECT_EQ(fake.opens[0].format.blockAlign, 4u);
  EXPECT_EQ(b->m_out, nullptr); // probed and closed again
  EXPECT_EQ(b->m_state.command, 19);
  EXPECT_EQ(b->m_audioChannels, 3u);
  uint32_t v = 0;
  EXPECT_TRUE(getDword(KVCFG_XJQ_ADVANCED_DEVIO, "ForceWaveDriver", &v));
  XJQAUDIO a{};
  EXPECT_EQ(b->GetAudioInfo(&a), 0);
  EXPECT_STREQ(a.name, "WAVE-Audio");
  EXPECT_EQ(a.wfx.blockAlign, 4u);
  EXPECT_EQ(a.rate, 192000u);
  EXPECT_EQ(a.suggestedBufferSize, 96000u);
}

TEST_F(WaveBoardTest, ForcedDeviceAndNamePattern)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "ForceWaveDriver", 3);
  CAudioWAVE* b = open(3);
  EXPECT_EQ(b->m_outputId, 2u);
  EXPECT_EQ(b->FindInputDevice(), 2);
  board.reset();

  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "ForceWaveDriver", 0);
  setDword("XJQ\\Advanced\\VFW", "SkipAudioBoards", 1);
  fake.inputs = {"USB Mic A", "Line", "USB Mic B"};
  b = open(3);
  b->m_deviceNames[0] = strdup("USB");
  EXPECT_EQ(b->FindInputDevice(), 2); // the second match
  free(b->m_deviceNames[0]);
  b->m_deviceNames[0] = strdup("Nothing");
  EXPECT_EQ(b->FindInputDevice(), -1);
  free(b->m_deviceNames[0]);
  b->m_deviceNames[0] = nullptr;
}

TEST_F(WaveBoardTest, OutputFormatFallbacks)
{
  // 48 kHz refused: retried at 44.1 kHz.
  fake.answer = [](const OpenCall& c) { return c.format.samplesPerSec == 48000 ? WAVERR_BADFORMAT : MMSYSERR_NOERROR; };
  CAudioWAVE* b = open(3);
  ASSERT_EQ(fake.opens.size(), 2u);
  EXPECT_EQ(fake.opens[1].format.samplesPerSec, 44100u);
  EXPECT_EQ(fake.opens[1].format.avgBytesPerSec, 44100u * 4);
  EXPECT_EQ(b->m_audioRateSetting, 44100u);
  board.reset();

  // Six channels refused with INVALPARAM: retried in stereo.
  fake.opens.clear();
  fake.answer = [](const OpenCall& c) { return c.format.channels > 2 ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR; };
  b = open(0x3F);
  b->m_format.channels = 6;
  MEDIACMD cue = cmd(1);
  ASSERT_EQ(b->SetMode(&cue), 0);
  ASSERT_GE(fake.opens.size(), 3u);
  EXPECT_EQ(fake.opens[fake.opens.size() - 2].format.channels, 6u);
  EXPECT_EQ(fake.opens.back().format.channels, 2u);
  EXPECT_EQ(fake.opens.back().format.blockAlign, 4u);
}

TEST_F(WaveBoardTest, EightChannelMaskMakesFourPlayQueues)
{
  CAudioWAVE* b = open(0xFF);
  EXPECT_EQ(fake.opens[0].format.channels, 2u); // devices open stereo
  EXPECT_EQ(b->m_aud.wfx.channels, 8u);
  for (int q = 0; q < 4; ++q) EXPECT_NE(b->m_audioPlayQ[q], nullptr) << q;
  EXPECT_EQ(b->m_audioPlayQ[4], nullptr);
  EXPECT_EQ(b->m_audioChannels, 0xFFu);
}

TEST_F(WaveBoardTest, MissingDevicesFailTheOpen)
{
  fake.outputCapsFail = true;
  open(3, -1);
  board.reset();
  fake.outputCapsFail = false;
  fake.answer = [](const OpenCall&) { return MMSYSERR_BADDEVICEID; };
  open(3, -1); // neither direction opens
  board.reset();
  fake.answer = [](const OpenCall&) { return MMSYSERR_NOERROR; };
  // A DigiSuite capture line is that card's board's: the wave board plays,
  // and refuses to capture it.
  fake.mixer = "DigiSuite Mixer";
  CAudioWAVE* b = open(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->OpenInput(), (int32_t)MMSYSERR_ALLOCATED);
  EXPECT_EQ(b->m_in, nullptr);
  board.reset();
  fake.mixer.clear();
  g_devioSettings.disableWave = 1;
  open(3, -1);
  g_devioSettings.disableWave = 0;
}

TEST_F(WaveBoardTest, OnlyOneWaveBoardOpens)
{
  open(3);
  CAudioWAVE second;
  second.m_noWorker = true;
  EXPECT_EQ(second.Open(3, 0, 0, nullptr), -1);
}

TEST_F(WaveBoardTest, TransportStateMachine)
{
  CAudioWAVE* b = open(3);
  struct Step {
    int32_t command;
    int32_t speed;
    int32_t state; // after the command
    bool in, out;
  } steps[] = {
      {1, 0, 1, false, true},          // cue: output open
      {2, 65520, 2, false, true},      // play
      {0, 0, 0, true, false},          // stop: input open and started
      {3, 0, 3, true, false},          // record
      {4, 0, 4, true, false},
      {18, 0, 18, false, false},       // close both
      {2, 65520, 2, false, true},
      {19, 0, 19, false, false},
  };
  for (const Step& s : steps) {
    MEDIACMD c = cmd(s.command, s.speed);
    EXPECT_EQ(b->SetMode(&c), 0) << s.command;
    EXPECT_EQ(b->m_state.command, s.state) << s.command;
    EXPECT_EQ(b->m_in != nullptr, s.in) << s.command;
    EXPECT_EQ(b->m_out != nullptr, s.out) << s.command;
  }
  // Command 12 gives the saved block back.
  MEDIACMD c = cmd(12);
  EXPECT_EQ(b->SetMode(&c), 0);
  EXPECT_EQ(c.command, 19);
  // Unknown commands.
  c = cmd(7);
  EXPECT_EQ(b->SetMode(&c), -1);
  // An input that cannot open leaves state 19 with the failure as answer.
  fake.answer = [](const OpenCall& oc) { return oc.input ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR; };
  c = cmd(0);
  EXPECT_NE(b->SetMode(&c), 0);
  EXPECT_EQ(b->m_state.command, 19);
}

TEST_F(WaveBoardTest, ItemAnswers)
{
  CAudioWAVE* b = open(3);
  struct {
    int32_t command, item, value, answer, valueAfter;
  } cases[] = {
      {14, 200, 0, 32, 32}, {15, 200, 7, 7, 7},   {14, 200, 5, 5, 5}, {14, 201, 0, 32, 32},
      {15, 201, 3, -1, -1}, {15, 20, 4, 4, 4},   {14, 900, 9, 9, 9}, {14, 12345, 6, 6, 6},
  };
  for (auto& k : cases) {
    MEDIACMD c = cmd(k.command);
    c.item = k.item;
    c.value = k.value;
    EXPECT_EQ(b->SetMode(&c), k.answer) << k.item;
    EXPECT_EQ(c.value, k.valueAfter) << k.item;
  }
  EXPECT_EQ(b->m_playDelay, 4);
}

TEST_F(WaveBoardTest, RelativeAudioShift)
{
  CAudioWAVE* b = open(3);
  b->m_state.command = 2;
  b->m_state.speed = 65520;
  for (int i = 0; i < 10; ++i) queue(0, audioFrame(64, 1024, 1));
  MEDIACMD c = cmd(2, 65520);
  c.flags = 0x80;
  c.value = 3;
  EXPECT_EQ(b->SetMode(&c), 0);
  auto* oldest = static_cast<DFRAME*>(d_ListTail(b->m_audioPlayQ[0]));
  EXPECT_EQ(oldest->framesLeft, 4);

  c.value = -2;
  EXPECT_EQ(b->SetMode(&c), 0);
  EXPECT_EQ(c.value, 8);
  EXPECT_EQ(d_ListCount(b->m_audioPlayQ[0]), 0u); // the audio play queues are emptied
}

TEST_F(WaveBoardTest, PlayQueueBound)
{
  CAudioWAVE* b = open(3);
  for (int i = 0; i < 91; ++i) queue(0, audioFrame(4, 16, 0));
  DFRAME* f = nullptr;
  EXPECT_EQ(b->GetPlayFrame(&f, 1920, 0), -1);
  EXPECT_EQ(f, nullptr);
  DFRAME* extra = static_cast<DFRAME*>(d_ListRemoveTail(b->m_audioPlayQ[0]));
  DFrameMem(DFM_FREE, 0, 0, &extra);
  ASSERT_EQ(b->GetPlayFrame(&f, 1920, 0), 0);
  EXPECT_GE(f->capacity, 1920u * 8); // room to interleave every pair
  DFrameMem(DFM_FREE, 0, 0, &f);
  EXPECT_EQ(b->BufsInPlayQ(1, 0), 0u);
  EXPECT_EQ(b->BufsInPlayQ(0, 0), 90u);
}

TEST_F(WaveBoardTest, SyncOffsetRules)
{
  CAudioWAVE* b = open(3);
  MasterBoard master;
  b->m_master = &master;
  MEDIACMD c = cmd(1);
  ASSERT_EQ(b->SetMode(&c), 0);
  ASSERT_NE(fake.lastOut, nullptr);
  // One written buffer: frame 100 at 5000 ms.
  DFRAME f;
  memset(&f, 0, sizeof f);
  f.frameNumber = 100;
  f.ms = 5000;
  b->m_fifo.Record(&f, 1920);
  fake.lastOut->position = 10;
  master.ms = 5000;
  CAudioWAVE::s_largeOffset = 0;

  struct {
    int32_t masterFrame;
    int32_t expect;
  } cases[] = {
      {100, 0},     // same frame
      {98, 60},     // 2 frames ahead: 60 ms
      {108, -240},  // at the limit
      {90, 90},     // +300: first answer 90
      {90, 300},    // then the full value
      {92, 240},    // within 240 again: flag cleared
      {89, 90},     // so a large offset starts with 90 again
      {-20000, 0},  // beyond 10000 frames
  };
  for (auto& k : cases) {
    master.frame = k.masterFrame;
    EXPECT_EQ(b->SyncOffset(), k.expect) << k.masterFrame;
  }
  b->m_master = b;
  master.frame = 0;
  EXPECT_EQ(b->SyncOffset(), 0);
}

TEST_F(WaveBoardTest, CaptureAheadOfMasterLengthensTheBuffer)
{
  CAudioWAVE* b = open(3);
  MasterBoard master;
  b->m_master = &master;
  MEDIACMD c = cmd(3);
  ASSERT_EQ(b->SetMode(&c), 0);
  ASSERT_NE(fake.lastIn, nullptr);
  b->m_firstBufferTime = 10000;
  b->m_playStartMs = 1;
  // The capture clock reads 10000 + 120 ms; the master 10000.
  fake.lastIn->position = 48 * 120;
  master.ms = 10000;
  master.frame = 5;
  b->WorkerPass();
  // Every buffer queued while the capture stays ahead grows by 2 sample
  // frames, and the capture position is corrected by as much.
  ASSERT_FALSE(b->m_recInFlight.empty());
  for (CAudioWAVE::WaveBuf* w : b->m_recInFlight) {
    EXPECT_EQ(w->hdr.dwBufferLength, 1920u * 4 + 2 * 4);
    EXPECT_LE(w->hdr.dwBufferLength, w->frame->capacity);
  }
  EXPECT_EQ(b->m_recOffset, -2 * (int32_t)b->m_recInFlight.size());
}

TEST_F(WaveBoardTest, SyncGetLocalWithoutDevice)
{
  CAudioWAVE* b = open(3);
  uint32_t t = 0;
  EXPECT_EQ(b->SyncGetLocal(&t, 0, 0), -1);
  EXPECT_EQ(t, 0xFFFFFFFFu);
  // Output open but nothing written: nothing audible.
  MEDIACMD c = cmd(1);
  b->SetMode(&c);
  EXPECT_EQ(b->SyncGetLocal(&t, 0, 0), -1);
}

TEST_F(WaveBoardTest, AdjustLengthRepeatsTheLastSampleWithinCapacity)
{
  CAudioWAVE* b = open(3);
  DFRAME* f = audioFrame(16, 24, 0);
  for (int i = 0; i < 4; ++i) f->data[12 + i] = (uint8_t)(0xA0 + i);
  b->AdjustLength(f, 2);
  EXPECT_EQ(f->length, 24u);
  EXPECT_EQ(memcmp(f->data + 16, f->data + 12, 4), 0);
  EXPECT_EQ(memcmp(f->data + 20, f->data + 12, 4), 0);
  b->AdjustLength(f, 5); // clamped to the buffer
  EXPECT_EQ(f->length, 24u);
  b->AdjustLength(f, -2);
  EXPECT_EQ(f->length, 16u);
  b->AdjustLength(f, -10); // not positive: unchanged
  EXPECT_EQ(f->length, 16u);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(WaveBoardTest, RepeatsPlaySilenceAfterTheFrame)
{
  CAudioWAVE* b = open(3);
  MEDIACMD c = cmd(2, 65520);
  ASSERT_EQ(b->SetMode(&c), 0);
  b->m_playStartTime = 0;
  DFRAME* f = audioFrame(64, 1024, 0x11);
  f->framesLeft = 3;
  queue(0, f);
  b->WorkerPass();
  ASSERT_NE(fake.lastOut, nullptr);
  const std::vector<uint8_t>& p = fake.lastOut->played;
  ASSERT_EQ(p.size(), 192u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0x11);
  for (size_t i = 64; i < 192; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(b->m_fifo.SamplesWritten(), 48u);

  // Room for only one more copy: the rest of the repeats are dropped.
  f = audioFrame(64, 128, 0x22);
  f->framesLeft = 3;
  queue(0, f);
  fake.lastOut->completeAll();
  b->WorkerPass();
  EXPECT_EQ(p.size(), 192u + 128u);
}

TEST_F(WaveBoardTest, SpeedZeroFreesFramesUnplayed)
{
  CAudioWAVE* b = open(3);
  MEDIACMD c = cmd(2, 0);
  ASSERT_EQ(b->SetMode(&c), 0);
  b->m_playStartTime = 0;
  DFRAMEMEM_STATS before{};
  DFrameMemGetStats(&before);
  queue(0, audioFrame(64, 1024, 0x11));
  b->WorkerPass();
  EXPECT_TRUE(fake.lastOut->played.empty());
  EXPECT_EQ(d_ListCount(b->m_audioPlayQ[0]), 0u);
  DFRAMEMEM_STATS after{};
  DFrameMemGetStats(&after);
  EXPECT_EQ(after.liveRecords, before.liveRecords);
}

TEST_F(WaveBoardTest, PairsAreInterleavedIntoPairZero)
{
  CAudioWAVE* b = open(0xF);
  MEDIACMD c = cmd(2, 65520);
  ASSERT_EQ(b->SetMode(&c), 0);
  b->m_playStartTime = 0;
  b->m_format.channels = 4;
  queue(0, audioFrame(8, 64, 0xA));
  queue(1, audioFrame(8, 64, 0xB));
  b->WorkerPass();
  const std::vector<uint8_t> expect = {0xA, 0xA, 0xA, 0xA, 0xB, 0xB, 0xB, 0xB,
                                       0xA, 0xA, 0xA, 0xA, 0xB, 0xB, 0xB, 0xB};
  ASSERT_NE(fake.lastOut, nullptr);
  EXPECT_EQ(fake.lastOut->played, expect);
}

TEST_F(WaveBoardTest, RecordedBuffersReachRecordQueueZero)
{
  CAudioWAVE* b = open(3);
  MEDIACMD c = cmd(3);
  ASSERT_EQ(b->SetMode(&c), 0);
  ASSERT_NE(fake.lastIn, nullptr);
  EXPECT_TRUE(fake.lastIn->started);
  b->WorkerPass(); // queues capture buffers
  const size_t inFlight = b->m_recInFlight.size();
  EXPECT_EQ(inFlight, 7u);
  fake.lastIn->completeAll();
  b->WorkerPass();
  ASSERT_NE(b->m_audioRecQ[0], nullptr);
  EXPECT_EQ(d_ListCount(b->m_audioRecQ[0]), 7u);
  DFRAME* f = nullptr;
  ASSERT_EQ(b->GetRecFrame(&f, 0, 3), 0);
  EXPECT_EQ(f->length, 1920u * 4);
  EXPECT_EQ(f->frameNumber, 0);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(WaveBoardTest, PlayWaitsForItsStartTime)
{
  CAudioWAVE* b = open(3);
  b->m_playDelay = 10;
  b->m_playDelayScale = 1;
  b->m_framePeriodMs = 40.0;
  LogCapture log;
  MEDIACMD c = cmd(2, 65520);
  ASSERT_EQ(b->SetMode(&c), 0);
  const uint32_t start = b->m_playStartTime;
  ASSERT_NE(start, 0u);
  queue(0, audioFrame(64, 1024, 0x11));
  // One pass waits until about 90 ms before the start, then writes the
  // buffer just before it.
  b->WorkerPass();
  EXPECT_EQ(b->m_waitLogged, 1u);
  EXPECT_EQ(fake.lastOut->played.size(), 64u);
  EXPECT_GE(vsyncMsDiff(vsyncGetCurMs(), start - 5), 0);
  EXPECT_EQ(log.count("Wait "), 1u);
}

TEST_F(WaveBoardTest, RegisteredAsTheLastPcAudioBoard)
{
  EXPECT_TRUE(DevioBoardKindRegistered(DEVIO_SLOT_WAVE));
}

} // namespace

TEST_F(WaveBoardTest, InputLineMuteAndVolumeControls)
{
  struct Case {
    const char* name;
    uint32_t muteResult, muteValue, volumeResult, volumeValue;
    int32_t muteFound;
    uint32_t savedMute;
    int32_t volumeFound;
    uint32_t volume;
  } cases[] = {
      {"mute control", MMSYSERR_NOERROR, 1, MMSYSERR_NOERROR, 9, 1, 1, 0, 0},
      {"volume only", MMSYSERR_INVALPARAM, 0, MMSYSERR_NOERROR, 40000, 0, 0, 1, 40000},
      {"volume unreadable", MMSYSERR_INVALPARAM, 0, MMSYSERR_ERROR, 0, 0, 0, 1, 700},
      {"no controls", MMSYSERR_INVALPARAM, 0, MMSYSERR_INVALPARAM, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.mixer = "Line Mixer";
    fake.muteResult = c.muteResult;
    fake.muteValue = c.muteValue;
    fake.volumeResult = c.volumeResult;
    fake.volumeValue = c.volumeValue;
    fake.muteSets.clear();
    fake.inputLookUps = 0;
    CAudioWAVE* b = open(3);
    ASSERT_NE(b, nullptr);
    // Playing needs no capture device: none is looked up at the open.
    EXPECT_EQ(fake.inputLookUps, 0);
    EXPECT_EQ(b->m_muteFound, 0);
    // Capture finds the line and reads its mixer.
    EXPECT_EQ(b->OpenInput(), (int32_t)MMSYSERR_NOERROR);
    EXPECT_GT(fake.inputLookUps, 0);
    if (c.muteFound) {
      ASSERT_FALSE(fake.muteSets.empty());
      EXPECT_EQ(fake.muteSets.back(), 0u); // the line unmuted for capture
    }
    b->CloseInput();
    EXPECT_EQ(b->m_muteFound, c.muteFound);
    EXPECT_EQ(b->m_savedMute, c.savedMute);
    EXPECT_EQ(b->m_volumeFound, c.volumeFound);
    EXPECT_EQ(b->m_volume, c.volume);
    board.reset();
    // Closing gives the line back its mute state from the open.
    if (c.muteFound) {
      ASSERT_FALSE(fake.muteSets.empty());
      EXPECT_EQ(fake.muteSets.back(), c.savedMute);
    } else {
      EXPECT_TRUE(fake.muteSets.empty());
    }
  }
  fake.mixer.clear();
}

TEST_F(WaveBoardTest, OutputRoutingTableSwapsPairsOfAVideoFrame)
{
  CAudioWAVE* b = open(0xF);
  MEDIACMD c = cmd(2, 65520);
  ASSERT_EQ(b->SetMode(&c), 0);
  b->m_playStartTime = 0;
  b->m_format.channels = 4;
  b->m_format.samplesPerSec = 48000;
  b->m_vid.rate = 25;
  b->m_vid.scale = 1;
  const uint32_t map[4] = {1u << 2, 1u << 3, 1u << 0, 1u << 1};
  memcpy(b->m_audioMapOut, map, sizeof map);
  struct Case {
    uint32_t bytes; // 1920 frames routed; other lengths are played as they are
    bool routed;
  } cases[] = {{1920 * 4, true}, {64, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes);
    queue(0, audioFrame(k.bytes, k.bytes * 2, 0xA));
    queue(1, audioFrame(k.bytes, k.bytes * 2, 0xB));
    b->WorkerPass();
    ASSERT_NE(fake.lastOut, nullptr);
    const std::vector<uint8_t>& p = fake.lastOut->played;
    ASSERT_EQ(p.size(), size_t(k.bytes) * 2);
    const uint8_t first = k.routed ? 0xB : 0xA, second = k.routed ? 0xA : 0xB;
    for (size_t i = 0; i < p.size(); i += 8) {
      EXPECT_EQ(p[i], first);
      EXPECT_EQ(p[i + 4], second);
    }
    if (k.routed) {
      EXPECT_EQ(b->m_pairLevelA[0], int32_t(0x1616u | (0x1616u << 16))); // level words of 0x0B0B
    }
    fake.lastOut->played.clear();
    fake.lastOut->completeAll();
  }
}

class WaveLoudnessTest : public WaveBoardTest {
protected:
  // Three pairs of a 5.1 source, the device opened with `device` channels:
  // the 5.1 meter of group 0 takes the video frame's 1920 samples of all
  // six source channels, no more, whatever the device plays.
  void surroundLoudness(uint16_t device)
  {
    CAudioWAVE* b = open(0x3F);
    MEDIACMD c = cmd(2, 65520);
    ASSERT_EQ(b->SetMode(&c), 0);
    b->m_playStartTime = 0;
    b->m_format.channels = device;
    b->m_aud.wfx.samplesPerSec = 48000;
    b->m_audioChannels = 0x3F;
    g_devioServices.meterDelete = devioLoudnessMeterDelete;  // the board frees its meters
    uint32_t len = 0;
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1", const_cast<char*>("5.1"), &len, 1);
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1", const_cast<char*>("momentary"), &len, 1);
    b->InitLoudness();
    const uint32_t pair = 1920 * 4;
    const double amp[3] = {3000, 6000, 1500};
    // A 1 kHz sine per pair, both channels alike.
    auto sine = [&](int p, DFRAME* f) {
      int16_t* s = reinterpret_cast<int16_t*>(f->data);
      for (int i = 0; i < 1920; ++i) s[2 * i] = s[2 * i + 1] = (int16_t)lrint(amp[p] * sin(2 * M_PI * 1000 * i / 48000.0));
      return f;
    };
    for (int round = 0; round < 12; ++round) {
      queue(0, sine(0, audioFrame(pair, pair * 3, 0)));
      queue(1, sine(1, audioFrame(pair, pair, 0)));
      queue(2, sine(2, audioFrame(pair, pair, 0)));
      b->WorkerPass();
      ASSERT_NE(fake.lastOut, nullptr);
      ASSERT_EQ(fake.lastOut->played.size(), size_t(pair) * device / 2);
      fake.lastOut->played.clear();
      fake.lastOut->completeAll();
    }
    // The same blocks measured directly.
    std::vector<int16_t> block(1920 * 6);
    for (size_t i = 0; i < block.size(); ++i) {
      const int p = (int)(i % 6) / 2, n = (int)(i / 6);
      block[i] = (int16_t)lrint(amp[p] * sin(2 * M_PI * 1000 * n / 48000.0));
    }
    void* m = ebu_r128_new();
    ASSERT_EQ(ebu_r128_init(m, 6, 16, 48000 * 4, DEVIO_LOUD_MODE_MOMENTARY, 6), 0);
    ASSERT_EQ(ebu_r128_set_exact(m, DEVIO_LOUD_51_SMPTE), 0);
    int32_t want = 0;
    for (int round = 0; round < 12; ++round) ebu_r128_process_and_calculate(m, 1920, block.data(), &want, 0);
    ebu_r128_free(m);
    EXPECT_EQ(b->m_loudValue[0], want);
    EXPECT_NE(want, DEVIO_LOUD_NO_VALUE);
  }
};

TEST_F(WaveLoudnessTest, SurroundLoudnessReadsEachInterleavedSampleOnce) { surroundLoudness(6); }

// Without the extensible setting the device plays pair 1 only; the meter
// still measures the six channels.
TEST_F(WaveLoudnessTest, SurroundLoudnessOfAStereoDeviceReadsEverySourceChannel) { surroundLoudness(2); }
