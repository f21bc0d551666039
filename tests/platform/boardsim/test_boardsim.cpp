#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ajaxpt.h"
#include "boardsim.h"

using namespace boardsim;

class BoardSimTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
  }
  void TearDown() override
  {
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
    if (!m_file.empty()) unlink(m_file.c_str());
  }
  // The text as the LUMRIX_BOARDSIM device file, read at the next look-up.
  void useDeviceFile(const std::string& text)
  {
    char path[] = "/tmp/boardsim-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    m_file = path;
    ASSERT_TRUE(written);
    setenv("LUMRIX_BOARDSIM", path, 1);
    BoardSimReset();
  }
  std::string m_file;
};

TEST_F(BoardSimTest, EmptyUnlessAddedOrDescribed)
{
  EXPECT_TRUE(BoardSimDevices(Kit::Aja).empty());
  EXPECT_EQ(BoardSimDevice(Kit::Aja, 0), nullptr);

  DeviceDesc a;
  a.modelId = 0x10518400;
  a.serial = 2;
  DeviceDesc b;
  b.kit = Kit::DeckLink;
  EXPECT_EQ(BoardSimAdd(a), 0);
  EXPECT_EQ(BoardSimAdd(b), 1);
  ASSERT_EQ(BoardSimDevices(Kit::Aja).size(), 1u);
  EXPECT_EQ(BoardSimDevices(Kit::Aja)[0]->Desc().serial, 2u);
  EXPECT_EQ(BoardSimDevices(Kit::DeckLink).size(), 1u);
  EXPECT_TRUE(BoardSimDevices(Kit::Matrox).empty());
}

TEST_F(BoardSimTest, DeviceFileDescribesDevicesForOtherPrograms)
{
  const std::string text =
      "# two AJA cards, driver order\n"
      "kit=aja model=0x10518400 serial=2 driver=17.5.0.898 inputs=4 outputs=4 reference=1 in2=0x2380C017 vpid2=0x89C98001 ref=7 feature.hdmi=1\n"
      "kit=aja model=0x10756600 serial=1 driver=16.2.0.3\n"
      "kit=teapot model=1\n"
      "kit=aja serial=zz\n"
      "kit=bluefish model=3 bogus=1\n";
  ASSERT_NO_FATAL_FAILURE(useDeviceFile(text));
  const auto aja = BoardSimDevices(Kit::Aja);
  ASSERT_EQ(aja.size(), 2u);
  const DeviceDesc& k4 = aja[0]->Desc();
  EXPECT_EQ(k4.modelId, 0x10518400u);
  EXPECT_EQ(k4.serial, 2u);
  EXPECT_EQ(k4.driver[0], 17u);
  EXPECT_EQ(k4.driver[3], 898u);
  EXPECT_EQ(k4.sdiInputs, 4);
  EXPECT_TRUE(k4.referenceInput);
  EXPECT_EQ(aja[0]->InputSignal(2), 0x2380C017u);
  EXPECT_EQ(aja[0]->InputSignal(1), 0u);
  uint32_t va = 0, vb = 1;
  aja[0]->InputVpid(2, &va, &vb);
  EXPECT_EQ(va, 0x89C98001u);
  EXPECT_EQ(vb, 0u);
  aja[0]->InputVpid(1, &va, &vb);
  EXPECT_EQ(va, 0u);
  EXPECT_EQ(aja[0]->ReferenceSignal(), 7u);
  EXPECT_EQ(aja[0]->Feature("hdmi", 0), 1);
  EXPECT_EQ(aja[0]->Feature("absent", -5), -5);
  EXPECT_EQ(aja[1]->Desc().serial, 1u);
  EXPECT_EQ(aja[1]->ReferenceSignal(), 0u);  // no reference input
  EXPECT_TRUE(BoardSimDevices(Kit::Bluefish).empty());

  std::vector<std::string> errors;
  BoardSimParse(text, &errors);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("line 4"), std::string::npos);
  EXPECT_NE(errors[1].find("line 5"), std::string::npos);
  EXPECT_NE(errors[2].find("bogus"), std::string::npos);
}

TEST_F(BoardSimTest, RegistersRoutesLogAndVanish)
{
  BoardSimAdd(DeviceDesc{});
  auto d = BoardSimDevice(Kit::Aja, 0);
  ASSERT_NE(d, nullptr);
  uint32_t v = 99;
  EXPECT_TRUE(d->Read(24, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(d->Write(24, 0xF0F0F0F0u));
  EXPECT_TRUE(d->WriteMasked(24, 1, 0x4000, 14));
  EXPECT_TRUE(d->ReadMasked(24, &v, 0x4000, 14));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(d->Read(24, &v));
  EXPECT_EQ(v, 0xF0F0F0F0u | 0x4000u);
  EXPECT_TRUE(d->WriteMasked(24, 0xF, 0xF00, 8));
  EXPECT_TRUE(d->Read(24, &v));
  EXPECT_EQ(v & 0xF00, 0xF00u);

  EXPECT_TRUE(d->Connect(5, 9));
  uint32_t out = 0;
  EXPECT_TRUE(d->ConnectedOutput(5, &out));
  EXPECT_EQ(out, 9u);
  EXPECT_TRUE(d->Disconnect(5));
  EXPECT_TRUE(d->ConnectedOutput(5, &out));
  EXPECT_EQ(out, 0u);

  d->Log("Open 0");
  d->Log("SetMode 1");
  d->Log("SetMode 0");
  EXPECT_EQ(d->CountCalls("SetMode"), 2);

  d->Vanish();
  EXPECT_FALSE(d->Present());
  v = 77;
  EXPECT_FALSE(d->Read(24, &v));
  EXPECT_EQ(v, 77u);  // out-parameter untouched on failure
  EXPECT_FALSE(d->Write(24, 1));
  EXPECT_FALSE(d->Connect(1, 2));
  EXPECT_EQ(d->Calls().back(), "vanish");
}

// The AJA card's frame path follows its crosspoints through converters,
// LUTs and dual-link widgets; black, HDMI and loops carry nothing; a card
// with no route keeps the direct wiring, and so does every other kit.
TEST_F(BoardSimTest, CaptureSourceFollowsTheCrosspoints)
{
  using namespace ajaxpt;
  DeviceDesc aja;
  aja.sdiInputs = aja.sdiOutputs = 4;
  BoardSimAdd(aja);
  DeviceDesc other = aja;
  other.kit = Kit::DeckLink;
  BoardSimAdd(other);
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->CaptureSource(2), 3);   // nothing routed yet
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> routes;
    int channel, input;
  } cases[] = {
      {"direct", {{FrameBufferInput(1), SDIIn(2)}}, 0, 2},
      {"second data stream", {{FrameBufferInput(2), SDIInDS2(1)}}, 1, 1},
      {"through CSC and LUT",
       {{FrameBufferInput(1), LUTOut(1)}, {LUTInput(1), CSCVidRGB(1)}, {CSCVidInput(1), SDIIn(4)}}, 0, 4},
      {"dual-link input", {{FrameBufferInput(1), kDuallinkIn1}, {kDualLinkIn1Input, SDIIn(1)}}, 0, 1},
      {"black", {{FrameBufferInput(1), kBlack}}, 0, 0},
      {"HDMI", {{FrameBufferInput(1), HDMIIn(1)}}, 0, 0},
      {"a loop", {{FrameBufferInput(1), CSCVidRGB(1)}, {CSCVidInput(1), LUTOut(1)}, {LUTInput(1), CSCVidRGB(1)}}, 0, 0},
      {"another channel routed only", {{FrameBufferInput(3), SDIIn(3)}}, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(d->ClearRoutes());
    for (const auto& r : c.routes) ASSERT_TRUE(d->Connect(r.first, r.second));
    EXPECT_EQ(d->CaptureSource(c.channel), c.input) << c.name;
  }
  std::shared_ptr<Device> dl = BoardSimDevice(Kit::DeckLink, 0);
  ASSERT_NE(dl, nullptr);
  ASSERT_TRUE(dl->Connect(FrameBufferInput(1), SDIIn(3)));
  EXPECT_EQ(dl->CaptureSource(0), 1);
}

// Outputs send what their crosspoint carries: a displayed frame buffer on
// two outputs at once, an input passed through (E-E), nothing for black.
TEST_F(BoardSimTest, OutputsSendTheirRoutedFrames)
{
  using namespace ajaxpt;
  DeviceDesc aja;
  aja.sdiInputs = aja.sdiOutputs = 4;
  BoardSimAdd(aja);
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  ASSERT_TRUE(d->Connect(SDIOutInput(3), FrameBufferYUV(1)));
  ASSERT_TRUE(d->Connect(SDIOutInput(4), CSCVidYUV(1)));
  ASSERT_TRUE(d->Connect(CSCVidInput(1), FrameBufferRGB(1)));
  ASSERT_TRUE(d->Connect(SDIOutInput(2), SDIIn(2)));
  ASSERT_TRUE(d->Connect(FrameBufferInput(2), SDIIn(2)));
  ASSERT_TRUE(d->Connect(SDIOutInput(1), kBlack));
  ASSERT_TRUE(d->CircInit(0, false, 0, 3));
  ASSERT_TRUE(d->CircStart(0));
  ASSERT_TRUE(d->CircInit(1, true, 4, 7));
  ASSERT_TRUE(d->CircStart(1));
  SimFrame played;
  played.video.assign(16, 0xA1);
  ASSERT_TRUE(d->CircPut(0, played));
  SimFrame in;
  in.video.assign(16, 0xB2);
  d->FeedInput(2, {in});
  BoardSimTick();
  ASSERT_EQ(d->OutputDump(3).size(), 1u);
  EXPECT_EQ(d->OutputDump(3)[0].video, played.video);
  ASSERT_EQ(d->OutputDump(4).size(), 1u);
  EXPECT_EQ(d->OutputDump(4)[0].video, played.video);
  ASSERT_EQ(d->OutputDump(2).size(), 1u);
  EXPECT_EQ(d->OutputDump(2)[0].video, in.video);
  EXPECT_TRUE(d->OutputDump(1).empty());
  SimFrame got;
  ASSERT_TRUE(d->CircTake(1, &got));
  EXPECT_EQ(got.video, in.video);
}

// An 8K picture on an AJA card whose four channels are all in two-sample
// interleave (and none in squares) leaves frame buffers 1-4 as the four
// 12G links of ST 2082-12: link 1 the even lines' even sample pairs, link 2
// their odd pairs, links 3 and 4 the same of the odd lines, each carrying
// the frame's timecode; cabled to a card in the same layout they are one
// picture again at frame buffers 1-4's inputs for channel 0. Outside that
// layout the picture travels whole on output 1 and is captured whole.
TEST_F(BoardSimTest, EightKLayoutSendsFourInterleavedLinks)
{
  using namespace ajaxpt;
  constexpr size_t kLines = 4320, kLineBytes = 7680 / 48 * 128, kSamples = kLineBytes / 4 * 3;
  constexpr uint32_t kFrameLayoutCh1 = 10400;
  auto value = [](size_t y, size_t i) { return uint32_t((y * 7 + i * 3) & 0x3FFu); };
  SimFrame played;
  played.video.resize(kLines * kLineBytes);
  for (size_t y = 0; y < kLines; ++y)
    for (size_t w = 0; w < kLineBytes / 4; ++w) {
      const uint32_t v = value(y, 3 * w) | value(y, 3 * w + 1) << 10 | value(y, 3 * w + 2) << 20;
      memcpy(played.video.writable() + y * kLineBytes + 4 * w, &v, 4);
    }
  played.rp188[0] = 0x01020304u;
  const struct {
    const char* name;
    uint32_t layouts[4];   // channel 1-4 layout bits: 1 squares, 2 interleave
    bool links;
  } cases[] = {
      {"8K layout", {2, 2, 2, 2}, true},
      {"channel 4 not interleaved", {2, 2, 2, 0}, false},
      {"channel 1 also in squares", {3, 2, 2, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    DeviceDesc aja;
    aja.sdiInputs = aja.sdiOutputs = 4;
    BoardSimAdd(aja);
    BoardSimAdd(aja);
    std::shared_ptr<Device> player = BoardSimDevice(Kit::Aja, 0), recorder = BoardSimDevice(Kit::Aja, 1);
    ASSERT_TRUE(player && recorder);
    for (int k = 1; k <= 4; ++k) {
      for (const auto& d : {player, recorder}) ASSERT_TRUE(d->Write(kFrameLayoutCh1 + uint32_t(k - 1), c.layouts[k - 1]));
      ASSERT_TRUE(player->Connect(SDIOutInput(k), FrameBufferYUV(k)));
      ASSERT_TRUE(recorder->Connect(FrameBufferInput(k), SDIIn(k)));
      BoardSimCable(player->Id(), k, recorder->Id(), k);
    }
    ASSERT_TRUE(player->CircInit(0, false, 0, 3));
    ASSERT_TRUE(player->CircStart(0));
    ASSERT_TRUE(recorder->CircInit(0, true, 0, 3));
    ASSERT_TRUE(recorder->CircStart(0));
    ASSERT_TRUE(player->CircPut(0, played));
    BoardSimTick();
    if (c.links) {
      std::array<std::vector<SimFrame>, 4> dumps;
      std::array<const uint16_t*, 4> at{};
      for (size_t l = 0; l < 4; ++l) {
        dumps[l] = player->OutputDump(int(l) + 1);
        ASSERT_EQ(dumps[l].size(), 1u) << "link " << l + 1;
        ASSERT_EQ(dumps[l][0].video.size(), kLines / 2 * kSamples / 2 * sizeof(uint16_t)) << "link " << l + 1;
        EXPECT_EQ(dumps[l][0].rp188[0], played.rp188[0]) << "link " << l + 1;
        at[l] = reinterpret_cast<const uint16_t*>(dumps[l][0].video.data());
      }
      size_t wrong = 0;
      for (size_t y = 0; y < kLines; ++y)
        for (size_t i = 0; i < kSamples; ++i) {
          const size_t l = (y & 1) * 2 + ((i >> 2) & 1);
          if (*at[l]++ != value(y, i) && wrong++ == 0) ADD_FAILURE() << "line " << y << " sample " << i;
        }
      EXPECT_EQ(wrong, 0u);
    } else {
      ASSERT_EQ(player->OutputDump(1).size(), 1u);
      EXPECT_TRUE(player->OutputDump(1)[0].video == played.video);
      for (int k = 2; k <= 4; ++k) EXPECT_TRUE(player->OutputDump(k).empty()) << k;
    }
    player->ClearOutputDumps();
    BoardSimTick();
    SimFrame got;
    ASSERT_TRUE(recorder->CircTake(0, &got));
    EXPECT_TRUE(got.video == played.video);
    EXPECT_EQ(got.rp188[0], played.rp188[0]);
  }
}

// Every device stamps its frames of a tick with the one time of that tick,
// which the farm tells for its last kTickTimesKept ticks.
TEST_F(BoardSimTest, FramesOfATickCarryTheTicksTime)
{
  DeviceDesc a;
  a.sdiInputs = a.sdiOutputs = 1;
  BoardSimAdd(a);
  BoardSimAdd(a);
  std::shared_ptr<Device> player = BoardSimDevice(Kit::Aja, 0), recorder = BoardSimDevice(Kit::Aja, 1);
  ASSERT_TRUE(player->CircInit(0, false, 0, 3));
  ASSERT_TRUE(player->CircStart(0));
  ASSERT_TRUE(recorder->CircInit(0, true, 4, 7));
  ASSERT_TRUE(recorder->CircStart(0));
  EXPECT_EQ(BoardSimTickHostNs(0), -1);
  EXPECT_EQ(BoardSimTickHostNs(1), -1) << "a tick not yet come";
  SimFrame f;
  f.video.assign(16, 0xC3);
  ASSERT_TRUE(player->CircPut(0, f));
  recorder->FeedInput(1, {f});
  const int64_t t = BoardSimTick();
  const int64_t ns = BoardSimTickHostNs(t);
  ASSERT_GT(ns, 0);
  ASSERT_EQ(player->OutputDump(1).size(), 1u);
  EXPECT_EQ(player->OutputDump(1)[0].hostNs, ns);
  SimFrame got;
  ASSERT_TRUE(recorder->CircTake(0, &got));
  EXPECT_EQ(got.tick, t);
  EXPECT_EQ(got.hostNs, ns);
  for (int64_t n = 0; n < kTickTimesKept; ++n) BoardSimTick();
  EXPECT_EQ(BoardSimTickHostNs(t), -1) << "kept past kTickTimesKept ticks";
  EXPECT_GE(BoardSimTickHostNs(t + 1), ns);
}

// A pulled cable: the frames a player sends on it while it is out never
// reach the recorder, whose input reads no signal and whose capture counts
// a drop each of those ticks; plugged back, the next frame sent is captured.
TEST_F(BoardSimTest, APulledCableLosesItsFramesAsDrops)
{
  DeviceDesc a;
  a.sdiInputs = a.sdiOutputs = 1;
  a.inputSignals = {0x2380B219u};
  BoardSimAdd(a);
  BoardSimAdd(a);
  std::shared_ptr<Device> player = BoardSimDevice(Kit::Aja, 0), recorder = BoardSimDevice(Kit::Aja, 1);
  BoardSimCable(0, 1, 1, 1);
  ASSERT_TRUE(player->CircInit(0, false, 0, 3));
  ASSERT_TRUE(player->CircStart(0));
  ASSERT_TRUE(recorder->CircInit(0, true, 4, 7));
  ASSERT_TRUE(recorder->CircStart(0));
  constexpr int kFrames = 10;
  const int64_t from = BoardSimNow() + 4, until = from + 3;
  recorder->CutInput(1, from, until);
  std::vector<int> got;
  for (int n = 0; n < kFrames + 1; ++n) {
    if (n < kFrames) {
      SimFrame f;
      f.video.assign(4, uint8_t(n));
      ASSERT_TRUE(player->CircPut(0, f));
    }
    const int64_t t = BoardSimTick();
    EXPECT_EQ(recorder->InputSignal(1) == 0, t >= from && t < until) << "tick " << t;
    SimFrame f;
    while (recorder->CircTake(0, &f)) {
      EXPECT_FALSE(f.tick >= from && f.tick < until) << "captured while the cable was out, tick " << f.tick;
      got.push_back(f.video.bytes().at(0));
    }
  }
  // Sent at tick t, a frame arrives for t + 1: those arriving at the cut's
  // three ticks are lost.
  std::vector<int> want;
  const int64_t first = BoardSimNow() - kFrames;   // the tick frame 0 was sent
  for (int n = 0; n < kFrames; ++n)
    if (first + n + 1 < from || first + n + 1 >= until) want.push_back(n);
  CircStatus st;
  ASSERT_TRUE(recorder->CircStatusOf(0, &st));
  EXPECT_EQ(st.framesDropped, 3u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(recorder->InputBacklog(1), 0u);
}

// An input's frame reaches everything that takes it in its tick, whole:
// every frame buffer capturing it, a loop-through and an E-E route, whether
// the last frame buffer takes the picture over or each gets a copy.
TEST_F(BoardSimTest, EveryTakerOfAnInputGetsItsWholeFrame)
{
  using namespace ajaxpt;
  const struct {
    const char* name;
    Kit kit;
    std::vector<std::pair<uint32_t, uint32_t>> routes;
    int loopOutput;                  // loop-through from input 1, 0: none
    std::vector<int> captureInputs;  // input each capture channel 0.. takes
  } cases[] = {
      {"one frame buffer an input", Kit::Bluefish, {}, 0, {1, 2}},
      {"a frame buffer and the loop-through", Kit::Bluefish, {}, 3, {1, 2}},
      {"two frame buffers on one input", Kit::Aja,
       {{FrameBufferInput(1), SDIIn(1)}, {FrameBufferInput(2), SDIIn(1)}}, 0, {1, 1}},
      {"two frame buffers and an E-E output", Kit::Aja,
       {{FrameBufferInput(1), SDIIn(1)}, {FrameBufferInput(2), SDIIn(1)}, {SDIOutInput(2), SDIIn(1)}}, 0, {1, 1}},
  };
  for (const auto& c : cases) {
    BoardSimReset();
    DeviceDesc desc;
    desc.kit = c.kit;
    desc.sdiInputs = desc.sdiOutputs = 4;
    BoardSimAdd(desc);
    std::shared_ptr<Device> d = BoardSimDevice(c.kit, 0);
    ASSERT_NE(d, nullptr) << c.name;
    for (const auto& r : c.routes) ASSERT_TRUE(d->Connect(r.first, r.second)) << c.name;
    if (c.loopOutput) d->SetLoopThrough(c.loopOutput, 1, 0xFFFFFFFFu);
    for (size_t ch = 0; ch < c.captureInputs.size(); ++ch) {
      ASSERT_TRUE(d->CircInit((int)ch, true, 4 * (uint32_t)ch, 4 * (uint32_t)ch + 3)) << c.name;
      ASSERT_TRUE(d->CircStart((int)ch)) << c.name;
    }
    SimFrame fed[2];
    for (int in = 0; in < 2; ++in) {
      fed[in].video.resize(1 << 20);
      for (size_t i = 0; i < fed[in].video.size(); ++i) fed[in].video.writable()[i] = uint8_t(i * 7 + in * 101);
      fed[in].audio.assign(16 * 800, 0x1000 * (in + 1));
      fed[in].cookie = 40 + in;
      d->FeedInput(in + 1, {fed[in]});
    }
    const int64_t tick = BoardSimTick();
    for (size_t ch = 0; ch < c.captureInputs.size(); ++ch) {
      const SimFrame& want = fed[c.captureInputs[ch] - 1];
      SimFrame got;
      ASSERT_TRUE(d->CircTake((int)ch, &got)) << c.name << " channel " << ch;
      EXPECT_TRUE(got.video == want.video) << c.name << " channel " << ch;
      EXPECT_EQ(got.audio, want.audio) << c.name << " channel " << ch;
      EXPECT_EQ(got.cookie, want.cookie) << c.name << " channel " << ch;
      EXPECT_EQ(got.tick, tick) << c.name << " channel " << ch;
    }
    const int sentOn = c.loopOutput ? c.loopOutput : c.routes.size() == 3 ? 2 : 0;
    if (sentOn) {
      const std::vector<SimFrame> out = d->OutputDump(sentOn);
      ASSERT_EQ(out.size(), 1u) << c.name;
      EXPECT_TRUE(out[0].video == fed[0].video) << c.name;
      EXPECT_EQ(out[0].audio, fed[0].audio) << c.name;
    }
  }
}

// A picture travels the card without a copy: the input's frame, both
// frame buffers' captures, the E-E output and its dump hold the same bytes.
// Writing a shared picture gives the writer bytes of its own and leaves the
// others' alone; a freed picture's buffer serves the next of its size.
TEST_F(BoardSimTest, APictureIsSharedUntilWrittenAndItsBufferReused)
{
  using namespace ajaxpt;
  DeviceDesc desc;
  desc.sdiInputs = desc.sdiOutputs = 4;
  BoardSimAdd(desc);
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  ASSERT_NE(d, nullptr);
  for (const auto& r : {std::make_pair(FrameBufferInput(1), SDIIn(1)), std::make_pair(FrameBufferInput(2), SDIIn(1)),
                        std::make_pair(SDIOutInput(2), SDIIn(1))})
    ASSERT_TRUE(d->Connect(r.first, r.second));
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_TRUE(d->CircInit(ch, true, 4 * uint32_t(ch), 4 * uint32_t(ch) + 3));
    ASSERT_TRUE(d->CircStart(ch));
  }
  const size_t kBytes = size_t(3840) / 6 * 16 * 2160;
  std::vector<uint8_t> picture(kBytes);
  for (size_t i = 0; i < kBytes; ++i) picture[i] = uint8_t(i * 13 + i / 4096);
  SimFrame fed;
  fed.video = picture;
  d->FeedInput(1, {fed});
  BoardSimTick();
  SimFrame got[2];
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_TRUE(d->CircTake(ch, &got[ch])) << ch;
    EXPECT_EQ(got[ch].video.data(), fed.video.data()) << "channel " << ch << " copied the picture";
  }
  std::vector<SimFrame> dump = d->OutputDump(2);
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].video.data(), fed.video.data()) << "the E-E output copied the picture";
  EXPECT_GE(fed.video.shares(), 4);

  got[0].video.writable()[100] ^= 0xFFu;
  EXPECT_NE(got[0].video.data(), fed.video.data());
  EXPECT_EQ(got[0].video[100], uint8_t(picture[100] ^ 0xFFu));
  got[1].video.assign(kBytes, uint8_t(7));
  for (const FrameBytes* other : {&fed.video, &got[1].video, &dump[0].video})
    ASSERT_EQ(other->size(), kBytes);
  EXPECT_TRUE(fed.video == picture) << "a write reached a frame sharing the picture";
  EXPECT_TRUE(d->OutputDump(2)[0].video == picture) << "a write reached the output dump";
  EXPECT_EQ(got[1].video[kBytes - 1], 7u);

  // The only holder lets go: the next picture of that size gets its buffer.
  const uint8_t* freed = got[0].video.data();
  got[0].video.clear();
  EXPECT_TRUE(got[0].video.empty());
  FrameBytes next;
  next.assign(picture.begin(), picture.end());
  EXPECT_EQ(next.data(), freed);
  EXPECT_TRUE(next == picture);
  EXPECT_EQ(next.shares(), 1);
}

// An output's payload identifiers travel with its frames: a cable sets
// them on the input it feeds; an input nothing carried them to keeps the
// ones it was given.
TEST_F(BoardSimTest, PayloadIdentifiersTravelOnCables)
{
  DeviceDesc aja;
  aja.sdiInputs = aja.sdiOutputs = 4;
  const int from = BoardSimAdd(aja), to = BoardSimAdd(aja);
  std::shared_ptr<Device> a = BoardSimDevice(Kit::Aja, 0), b = BoardSimDevice(Kit::Aja, 1);
  BoardSimCable(from, 1, to, 2);
  b->SetInputVpid(3, 0x89C98001u, 0);
  uint32_t va = 1, vb = 1;
  b->InputVpid(2, &va, &vb);
  EXPECT_EQ(va, 0u);
  EXPECT_EQ(vb, 0u);
  a->SetOutputVpid(1, 0x85068001u, 0x85068041u);
  ASSERT_TRUE(a->CircInit(0, false, 0, 3));
  ASSERT_TRUE(a->CircStart(0));
  SimFrame f;
  f.video.assign(8, 0x33);
  ASSERT_TRUE(a->CircPut(0, f));
  BoardSimTick();
  const std::vector<SimFrame> sent = a->OutputDump(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].hasVpid);
  EXPECT_EQ(sent[0].vpid[0], 0x85068001u);
  b->InputVpid(2, &va, &vb);
  EXPECT_EQ(va, 0x85068001u);
  EXPECT_EQ(vb, 0x85068041u);
  b->InputVpid(3, &va, &vb);
  EXPECT_EQ(va, 0x89C98001u);
  EXPECT_EQ(vb, 0u);
  // An output that sends none leaves the frames bare.
  a->InputVpid(1, &va, &vb);
  EXPECT_EQ(va, 0u);
  EXPECT_FALSE(a->OutputDump(2).size() && a->OutputDump(2)[0].hasVpid);
}

// A display channel whose host queues nothing in time sends nothing and
// counts the tick as an under-run; ticks before its first frame are not.
TEST_F(BoardSimTest, UnderrunTicksAreTheTicksADisplaySentNothing)
{
  DeviceDesc aja;
  aja.sdiInputs = aja.sdiOutputs = 4;
  BoardSimAdd(aja);
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  ASSERT_TRUE(d->CircInit(0, false, 0, 3));
  ASSERT_TRUE(d->CircStart(0));
  const int64_t before = BoardSimTick();   // nothing queued yet
  SimFrame f;
  f.video.assign(8, 0x11);
  ASSERT_TRUE(d->CircPut(0, f));
  const int64_t first = BoardSimTick();
  const int64_t late1 = BoardSimTick(), late2 = BoardSimTick();
  f.video.assign(8, 0x22);
  ASSERT_TRUE(d->CircPut(0, f));
  const int64_t second = BoardSimTick();
  const std::vector<SimFrame> sent = d->OutputDump(1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].tick, first);
  EXPECT_EQ(sent[1].tick, second);
  EXPECT_EQ(sent[1].video, f.video);
  EXPECT_EQ(d->UnderrunTicks(0), (std::vector<int64_t>{late1, late2}));
  EXPECT_GT(first, before);
  CircStatus st;
  ASSERT_TRUE(d->CircStatusOf(0, &st));
  EXPECT_EQ(st.framesDropped, 3u);   // the card counts the wait for the first frame too
  EXPECT_TRUE(d->UnderrunTicks(1).empty());
}

// A miss the card makes with frames in its ring: the frame on the output
// stands another tick, the queued frame waits and goes out next, and the
// drop counts as the card's own (framesMissed); an empty ring's ticks
// count as drops only (each kind's ticks kept apart). Nothing is lost and
// the order holds.
TEST_F(BoardSimTest, AMissWithFramesQueuedKeepsThemAndCountsAsTheCards)
{
  DeviceDesc aja;
  aja.sdiInputs = aja.sdiOutputs = 4;
  BoardSimAdd(aja);
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  ASSERT_TRUE(d->CircInit(0, false, 0, 3));
  ASSERT_TRUE(d->CircStart(0));
  SimFrame f;
  for (uint8_t n = 1; n <= 3; ++n) {
    f.video.assign(8, n);
    ASSERT_TRUE(d->CircPut(0, f));
  }
  const int64_t first = BoardSimTick();
  d->DropOutputFrames(0, 1);
  const int64_t missed = BoardSimTick();
  const int64_t second = BoardSimTick(), third = BoardSimTick();
  BoardSimTick();   // the ring is empty: an under-run
  const std::vector<SimFrame> sent = d->OutputDump(1);
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].video, std::vector<uint8_t>(8, uint8_t(i + 1))) << i;
  EXPECT_EQ(sent[0].tick, first);
  EXPECT_EQ(sent[1].tick, second);
  EXPECT_EQ(sent[2].tick, third);
  EXPECT_GT(second, missed);
  CircStatus st;
  ASSERT_TRUE(d->CircStatusOf(0, &st));
  EXPECT_EQ(st.framesDropped, 2u);
  EXPECT_EQ(st.framesMissed, 1u);
  EXPECT_EQ(d->MissedTicks(0), std::vector<int64_t>{missed});
  EXPECT_EQ(d->UnderrunTicks(0).size(), 1u);
  CircFrameNow now;
  ASSERT_TRUE(d->CircCurrent(0, &now));
  EXPECT_EQ(now.repeats, 2u) << "the last frame stood through the under-run";
}

TEST_F(BoardSimTest, CableValues)
{
  const struct {
    const char* text;
    bool ok;
    int from, output, to, input;
  } cases[] = {
      {"0.1>0.2", true, 0, 1, 0, 2},
      {"1.4>0.1", true, 1, 4, 0, 1},
      {"63.64>63.64", true, 63, 64, 63, 64},
      {"0.0>0.2", false, 0, 0, 0, 0},     // connectors count from 1
      {"0.1>0.65", false, 0, 0, 0, 0},
      {"64.1>0.2", false, 0, 0, 0, 0},
      {"-1.1>0.2", false, 0, 0, 0, 0},
      {"0.1>0.2x", false, 0, 0, 0, 0},
      {"0.1-0.2", false, 0, 0, 0, 0},
      {"0.1>", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int from = -9, output = -9, to = -9, input = -9;
    EXPECT_EQ(BoardSimParseCable(c.text, &from, &output, &to, &input), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(from, -9) << c.text;   // nothing written for a bad value
      continue;
    }
    EXPECT_EQ(from, c.from) << c.text;
    EXPECT_EQ(output, c.output) << c.text;
    EXPECT_EQ(to, c.to) << c.text;
    EXPECT_EQ(input, c.input) << c.text;
  }
}

TEST_F(BoardSimTest, CutValues)
{
  const struct {
    const char* text;
    bool ok;
    int device, input;
    int64_t from, until;
  } cases[] = {
      {"0.3@100-110", true, 0, 3, 100, 110},
      {"0.3@100", true, 0, 3, 100, -1},        // for good
      {"63.64@0-1", true, 63, 64, 0, 1},
      {"0.0@5", false, 0, 0, 0, 0},            // connectors count from 1
      {"0.65@5", false, 0, 0, 0, 0},
      {"64.1@5", false, 0, 0, 0, 0},
      {"0.1@-5", false, 0, 0, 0, 0},
      {"0.1@10-10", false, 0, 0, 0, 0},        // an empty span
      {"0.1@10-5", false, 0, 0, 0, 0},
      {"0.1@10--5", false, 0, 0, 0, 0},
      {"0.1@10-", false, 0, 0, 0, 0},
      {"0.1@10x", false, 0, 0, 0, 0},
      {"0.1", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int device = -9, input = -9;
    int64_t from = -9, until = -9;
    EXPECT_EQ(BoardSimParseCut(c.text, &device, &input, &from, &until), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(device, -9) << c.text;   // nothing written for a bad value
      continue;
    }
    EXPECT_EQ(device, c.device) << c.text;
    EXPECT_EQ(input, c.input) << c.text;
    EXPECT_EQ(from, c.from) << c.text;
    EXPECT_EQ(until, c.until) << c.text;
  }
}

// A device file's cut pulls an input's cable for its ticks, as CutInput
// does; a cut that names no input of the file's devices is reported.
TEST_F(BoardSimTest, DeviceFileCutsAnInputForItsTicks)
{
  const std::string text =
      "kit=aja model=0x10518400 serial=2 inputs=2 outputs=2 in1=0x2380B219 in2=0x2380B219\n"
      "cut=0.1@3-5   # out for two ticks\n"
      "cut=0.2@4\n"
      "cut=0.3@1\n"
      "cut=1.1@1\n"
      "cut=0.1@x\n";
  ASSERT_NO_FATAL_FAILURE(useDeviceFile(text));
  ::testing::internal::CaptureStderr();
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(errors.find("line 4: cut names no input 0.3"), std::string::npos) << errors;
  EXPECT_NE(errors.find("line 5: cut names no input 1.1"), std::string::npos) << errors;
  EXPECT_NE(errors.find("line 6: bad cut '0.1@x'"), std::string::npos) << errors;
  ASSERT_TRUE(d->CircInit(0, true, 0, 3));
  ASSERT_TRUE(d->CircStart(0));
  for (int n = 0; n < 8; ++n) {
    const int64_t t = BoardSimTick();
    EXPECT_EQ(d->InputSignal(1) == 0, t >= 3 && t < 5) << "tick " << t;
    EXPECT_EQ(d->InputSignal(2) == 0, t >= 4) << "tick " << t;
  }
  CircStatus st;
  ASSERT_TRUE(d->CircStatusOf(0, &st));
  EXPECT_EQ(st.framesDropped, 2u) << "the capture on input 1 ran through the cut";
}

// A device file for another program: its cable carries what output 1
// plays into input 2, and its clock ticks by itself until stopped.
TEST_F(BoardSimTest, DeviceFileCablesAndRealTimeClock)
{
  using namespace ajaxpt;
  const std::string text =
      "kit=aja model=0x10518400 serial=2 inputs=4 outputs=4\n"
      "cable=0.1>0.2   # played back in\n"
      "clock=2000\n"
      "cable=0.1>0.9 extra\n"
      "kit=aja serial=zz\n";
  ASSERT_NO_FATAL_FAILURE(useDeviceFile(text));
  EXPECT_EQ(BoardSimClockPeriod(), 0u);
  ::testing::internal::CaptureStderr();
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(BoardSimDevices(Kit::Aja).size(), 1u);
  // Bad lines are named by their own line numbers.
  EXPECT_NE(errors.find("line 4: one value a line for cable"), std::string::npos) << errors;
  EXPECT_NE(errors.find("line 5"), std::string::npos) << errors;
  EXPECT_EQ(BoardSimClockPeriod(), 2000u);

  ASSERT_TRUE(d->Connect(SDIOutInput(1), FrameBufferYUV(1)));
  ASSERT_TRUE(d->Connect(FrameBufferInput(2), SDIIn(2)));
  ASSERT_TRUE(d->CircInit(0, false, 0, 3));
  ASSERT_TRUE(d->CircInit(1, true, 4, 7));
  ASSERT_TRUE(d->CircStart(1));
  SimFrame played;
  played.video.assign(64, 0x5C);
  ASSERT_TRUE(d->CircPut(0, played));
  ASSERT_TRUE(d->CircStart(0));
  // The frame leaves on one tick and is captured on a later one.
  SimFrame got;
  for (int i = 0; i < 50 && !d->CircTake(1, &got); ++i)
    ASSERT_TRUE(BoardSimWaitTick(BoardSimNow(), 5000)) << "the clock stopped";
  EXPECT_EQ(got.video, played.video);

  BoardSimStopClock();
  EXPECT_EQ(BoardSimClockPeriod(), 0u);
  const int64_t stopped = BoardSimNow();
  EXPECT_FALSE(BoardSimWaitTick(stopped, 50));
  EXPECT_EQ(BoardSimNow(), stopped);
  BoardSimStartClock(1000);
  EXPECT_EQ(BoardSimClockPeriod(), 1000u);
  EXPECT_TRUE(BoardSimWaitTick(stopped, 5000));
}

// With a hold the real-time clock does not tick past a display channel
// whose host has not queued its next frame: the late frame goes out on the
// very next tick and no under-run is counted.
TEST_F(BoardSimTest, HeldClockWaitsForALateHost)
{
  const std::string text =
      "kit=aja model=0x10518400 serial=2 inputs=4 outputs=4\n"
      "clock=1000\n"
      "hold=9000000\n"
      "hold=soon\n";
  ASSERT_NO_FATAL_FAILURE(useDeviceFile(text));
  ::testing::internal::CaptureStderr();
  std::shared_ptr<Device> d = BoardSimDevice(Kit::Aja, 0);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(errors.find("line 4: bad hold 'soon'"), std::string::npos) << errors;
  ASSERT_EQ(BoardSimClockPeriod(), 1000u);
  ASSERT_TRUE(d->CircInit(0, false, 0, 3));
  SimFrame f;
  f.video.assign(32, 0x31);
  ASSERT_TRUE(d->CircPut(0, f));
  ASSERT_TRUE(d->CircStart(0));
  for (int i = 0; i < 50 && d->OutputDump(1).empty(); ++i)
    ASSERT_TRUE(BoardSimWaitTick(BoardSimNow(), 5000)) << "the clock stopped";
  ASSERT_EQ(d->OutputDump(1).size(), 1u);
  const int64_t held = BoardSimNow();
  EXPECT_TRUE(d->DisplayStarved());
  EXPECT_FALSE(BoardSimWaitTick(held, 50)) << "the clock ticked past a starved output";
  f.video.assign(32, 0x32);
  ASSERT_TRUE(d->CircPut(0, f));
  ASSERT_TRUE(BoardSimWaitTick(held, 5000));
  const std::vector<SimFrame> sent = d->OutputDump(1);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1].tick, sent[0].tick + 1);
  EXPECT_EQ(sent[1].video, f.video);
  EXPECT_TRUE(d->UnderrunTicks(0).empty());
  BoardSimStopClock();
}

// A card thread registered as a tick follower sees every tick of a fast
// real-time clock, however slow its own work: the clock waits for it. One
// that stops waiting lapses after kFollowerWaitMs and no longer holds the
// clock, until its next Wait; a follower gone holds nothing.
TEST_F(BoardSimTest, ClockWaitsForItsFollowersEachTick)
{
  BoardSimStartClock(1000);
  std::vector<int64_t> seen;
  {
    const int64_t from = BoardSimNow();
    TickFollower follow(from);
    std::thread worker([&] {
      int64_t at = from;
      while (seen.size() < 20) {
        if (!follow.Wait(at, 5000)) break;
        at = BoardSimNow();
        seen.push_back(at);
        // Work that takes several periods of the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      // Done with the last tick seen, then no more waits: lapses.
      follow.Wait(at, 0);
    });
    worker.join();
    ASSERT_EQ(seen.size(), 20u);
    for (size_t n = 1; n < seen.size(); ++n) EXPECT_EQ(seen[n], seen[n - 1] + 1) << "tick " << n << " skipped";
    // Not waiting any more: the clock goes on after at most one long wait.
    const int64_t now = BoardSimNow();
    EXPECT_TRUE(BoardSimWaitTick(now + 5, kFollowerWaitMs + 10000)) << "a lapsed follower holds the clock";
  }
  const int64_t now = BoardSimNow();
  EXPECT_TRUE(BoardSimWaitTick(now + 5, 10000));
  BoardSimStopClock();
}

// The stepped clock waits for its followers as the real-time one does.
// A follower driven by calls: Done(n) lets the clock on to tick n + 1 and
// no further; a stepped tick past it waits for the next Done.
TEST_F(BoardSimTest, DoneLetsTheClockOnToTheTickAfter)
{
  const int64_t from = BoardSimNow();
  TickFollower follow(from - 1);
  std::atomic<int64_t> ticked{from};
  std::thread clock([&] {
    for (int i = 0; i < 3; ++i) ticked = BoardSimTick();
  });
  follow.Done(from + 1);   // two ticks' worth
  // The third tick waits for this follower: it is not there until Done
  // (unless this thread stalls past the follower's lapse).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ticked.load() < from + 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  EXPECT_EQ(BoardSimNow(), from + 2);
  follow.Done(from + 2);
  clock.join();
  EXPECT_EQ(BoardSimNow(), from + 3);
}

TEST_F(BoardSimTest, SteppedTickWaitsForTheFollowerToFinishTheTickBefore)
{
  const int64_t from = BoardSimNow();
  TickFollower follow(from);
  std::atomic<int> worked{0};
  std::thread worker([&] {
    int64_t at = from;
    for (int i = 0; i < 3; ++i) {
      if (!follow.Wait(at, 10000)) return;
      at = BoardSimNow();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++worked;
    }
    follow.Wait(at, 0);
  });
  for (int i = 1; i <= 3; ++i) {
    BoardSimTick();
    // Each tick finds the work of the tick before done.
    EXPECT_GE(worked.load(), i - 1) << "tick " << i;
  }
  worker.join();
  EXPECT_EQ(worked.load(), 3);
}
