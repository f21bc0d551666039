// The back-end's own items through avSetMode on simulated KONA boards:
// what the owner answers itself (per device of its tables), what reaches
// every board of a two-board channel, and what only the first answers.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>

#include "ajastore.h"
#include "deviomode.h"
#include "vclock.h"

using namespace boardsim;

namespace {

std::string text(const MEDIACMD& c) { return reinterpret_cast<const char*>(c.data); }

MEDIACMD itemBlock(int command, int32_t number, int32_t value = -1, uint32_t flags = 0)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.flags = flags;
  c.item = number;
  c.value = value;
  return c;
}

class KonaItems : public KonaChannelTest {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(KonaChannelTest::SetUp());
    m_id = m_b->m_deviceId;
  }
  void TearDown() override
  {
    if (m_b) m_b->m_deviceId = m_id;
    KonaChannelTest::TearDown();
  }
  // The block as it came back and what avSetMode answered.
  MEDIACMD item(int command, int32_t number, int32_t value = -1, uint32_t flags = 0, uint32_t* answer = nullptr)
  {
    MEDIACMD c = itemBlock(command, number, value, flags);
    const uint32_t a = avSetMode(&m_h, &c);
    if (answer) *answer = a;
    return c;
  }
  NTV2DeviceID m_id = DEVICE_ID_NOTFOUND;
};

} // namespace

// Items the owner answers from constants, whatever the board: the
// unsupported ones (-1 with the value valid), the full scale of 903/904,
// queries of the signal reports, and the transfer kinds by bit depth.
TEST_F(KonaItems, ConstantAnswers)
{
  struct Row {
    int command;
    int32_t item;
    uint32_t use10Bit;
    int32_t answer, value, start, end;
    uint32_t flags;   // bits that must be set
  };
  const Row rows[] = {
      {14, 603, 1, -1, -1, -1, -1, 0x40},       {15, 604, 1, -1, -1, -1, -1, 0x40},
      {16, 605, 1, -1, -1, -1, -1, 0x40},       {14, 606, 1, -1, -1, -1, -1, 0x40},
      {14, 607, 1, -1, -1, -1, -1, 0x40},       {14, 610, 1, -1, -1, -1, -1, 0x40},
      {14, 903, 1, 100, 100, 100, 100, 0},      {16, 904, 1, 100, 100, 100, 100, 0},
      {16, 417, 1, 1, 1, -1, -1, 0},            {16, 419, 1, 1, 1, -1, -1, 0},
      {16, 611, 1, 1, 1, -1, -1, 0},            {14, 901, 1, 0x2000, 0x2000, 0x1002000, -1, 0x140},
      {14, 901, 0, 0x1000000, 0x1000000, 0x1002000, -1, 0x140},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.command) + "/" + std::to_string(r.item));
    m_aja->Use10Bit = r.use10Bit;
    MEDIACMD sent = itemBlock(r.command, r.item);
    sent.start = sent.end = -1;
    MEDIACMD c = sent;
    EXPECT_EQ(avSetMode(&m_h, &c), uint32_t(r.answer));
    EXPECT_EQ(c.value, r.value);
    EXPECT_EQ(c.start, r.start);
    EXPECT_EQ(c.end, r.end);
    EXPECT_EQ(c.flags & r.flags, r.flags);
  }
}

// Item 730 by device, the set value, the stored source and the selected
// input: single-path boards always answer 1; on the others a new choice of
// 1, 2 or 4 is kept and asks for a new video set-up, any other set answers
// the stored source, and a get follows the input (its low 28 bits).
TEST_F(KonaItems, AlphaChromaSourceByDeviceAndInput)
{
  struct Row {
    const char* what;
    NTV2DeviceID device;
    int command;
    int32_t value;
    uint32_t input, stored;
    int32_t answer, start;
    uint32_t storedAfter;
    int reconfigure;
  };
  const Row rows[] = {
      {"KONA 1 get", DEVICE_ID_KONA1, 14, -1, 0x40000, 4, 1, 1, 1, 0},
      {"Io XT set 4", DEVICE_ID_IOXT, 15, 4, 0, 2, 1, 1, 1, 0},
      {"KONA 4 set 2", DEVICE_ID_KONA4, 15, 2, 0, 1, 2, 7, 2, 1},
      {"KONA 4 set 4", DEVICE_ID_KONA4, 15, 4, 0, 2, 4, 7, 4, 1},
      {"KONA 4 set the stored", DEVICE_ID_KONA4, 15, 2, 0, 2, 2, 7, 2, 0},
      {"KONA 4 set 3", DEVICE_ID_KONA4, 15, 3, 0, 1, 1, 7, 1, 0},
      {"KONA 4 get, dual-link input", DEVICE_ID_KONA4, 14, -1, 0x40000, 1, 4, 7, 4, 0},
      {"KONA 4 query, 3G B input", DEVICE_ID_KONA4, 16, -1, 0x2000000, 2, 4, 7, 4, 0},
      {"KONA 4 get, SDI input with a link method", DEVICE_ID_KONA4, 14, -1, 0x20002000, 4, 1, 7, 1, 0},
      {"KONA 4 get, HDMI input", DEVICE_ID_KONA4, 14, -1, 0x100000, 2, 2, 7, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_b->m_deviceId = r.device;
    m_aja->m_videoInputCurrent = r.input;
    m_aja->m_alphaChromaSource = m_aja->m_alphaChromaSourceMode = r.stored;
    m_aja->m_reconfigure = 0;
    uint32_t answer = 0;
    const MEDIACMD c = item(r.command, 730, r.value, 0x40, &answer);
    EXPECT_EQ(answer, uint32_t(r.answer));
    EXPECT_EQ(c.value, r.answer);
    EXPECT_EQ(c.start, r.start);
    EXPECT_EQ(c.flags & 0x140u, 0x140u);
    EXPECT_EQ(m_aja->m_alphaChromaSource, r.storedAfter);
    EXPECT_EQ(m_aja->m_alphaChromaSourceMode, r.storedAfter) << "the routing reads the same value";
    EXPECT_EQ(m_aja->m_reconfigure.load(), r.reconfigure);
  }
}

// Item 744: a set is kept, stored under the board's key and handed to the
// first board's 4K layout, without the base seeing it; a get logs the
// device and answers the method only where two-sample interleave exists
// and the picture is 4K wide, refusing a method the board cannot do.
TEST_F(KonaItems, LinkMethodIsKeptAndAnsweredByDevice)
{
  m_aja->m_lastCmd.item = 0;
  const auto layouts = std::count(m_b->m_hooks.begin(), m_b->m_hooks.end(), std::string("Set4kLayout 2"));
  uint32_t answer = 0;
  MEDIACMD c = item(15, 744, 2, 0x40, &answer);
  EXPECT_EQ(answer, 2u);
  EXPECT_EQ(m_aja->m_videoLinkMethod, 2u);
  uint32_t stored = 0;
  ASSERT_TRUE(getDword(m_aja->m_cfgKey, "VideoLinkMethod", &stored));
  EXPECT_EQ(stored, 2u);
  EXPECT_NE(m_aja->m_lastCmd.item, 744) << "the base saw the set";
  EXPECT_EQ(std::count(m_b->m_hooks.begin(), m_b->m_hooks.end(), std::string("Set4kLayout 2")),
            layouts + 1);

  struct Row {
    const char* what;
    NTV2DeviceID device;
    int32_t width;
    uint32_t method;
    int32_t value, start;
    bool refused;
  };
  const Row rows[] = {
      {"KONA 4, 1920", DEVICE_ID_KONA4, 1920, 2, 0, 0, false},
      {"KONA 4, 3840", DEVICE_ID_KONA4, 3840, 2, 2, 1, false},
      {"KONA 5 8K, 4096", DEVICE_ID_KONA5_8K, 4096, 4, 4, 1, false},
      {"KONA LHi, method 1", DEVICE_ID_KONALHI, 1920, 1, 0, 0, true},
      {"KONA LHi, 3840, method 0", DEVICE_ID_KONALHI, 3840, 0, 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_b->m_deviceId = r.device;
    m_aja->m_vid.bmi.width = r.width;
    m_aja->m_videoLinkMethod = r.method;
    LogCapture log;
    c = item(14, 744, -1, 0, &answer);
    EXPECT_EQ(answer, uint32_t(r.value));
    EXPECT_EQ(c.value, r.value);
    EXPECT_EQ(c.start, r.start);
    EXPECT_EQ(c.flags & 0x140u, 0x140u);
    char device[32];
    snprintf(device, sizeof device, "DEvice %08X", unsigned(r.device));
    EXPECT_EQ(log.count(device), 1u) << log.text();
    EXPECT_EQ(log.count("Board does not support 2SI"), r.refused ? 1u : 0u) << log.text();
    EXPECT_EQ(m_aja->m_videoLinkMethod, r.method) << "a get keeps the method";
  }
}

// Item 900: a get answers the current format, the first board's input
// signal (the simulated card receives 1080i 29.97), the output kinds by
// format and device, and the format's name; a set goes to the base, which
// keeps the format for the next set-up.
TEST_F(KonaItems, SignalFormatReport)
{
  struct Row {
    const char* what;
    NTV2DeviceID device;
    uint32_t format, opened;
    uint32_t kinds;
  };
  const Row rows[] = {
      {"KONA 4, 1080i", DEVICE_ID_KONA4, 0x1380B21Du, 0, 0x20003750u},
      {"KONA 4, 1080i, opened", DEVICE_ID_KONA4, 0x1380B21Du, 1, 0x20003753u},
      {"KONA 4, 625i", DEVICE_ID_KONA4, 0x1120421Du, 1, 0x20003043u},
      {"KONA 5 8K, 1080i", DEVICE_ID_KONA5_8K, 0x1380B21Du, 0, 0x2000F750u},
      {"KONA 1, 1080i (3G by its widgets)", DEVICE_ID_KONA1, 0x1380B21Du, 0, 0x20000750u},
      {"KONA LHi, 525i", DEVICE_ID_KONALHI, 0x11A04019u, 0, 3u},
      {"KONA LHi, 1080i", DEVICE_ID_KONALHI, 0x1380B21Du, 1, 0x753u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_b->m_deviceId = r.device;
    m_aja->m_signalFormat = r.format;
    m_aja->m_boardOpened = r.opened;
    for (int command : {14, 16}) {
      uint32_t answer = 0;
      const MEDIACMD c = item(command, 900, -1, 0, &answer);
      EXPECT_EQ(answer, r.format);
      EXPECT_EQ(uint32_t(c.value), r.format);
      EXPECT_EQ(uint32_t(c.start), r.kinds);
      EXPECT_EQ(uint32_t(c.end), 0x1380B21Du) << "the input's signal";
      EXPECT_EQ(c.flags & 0x2540u, 0x2540u);
      char name[64];
      EXPECT_EQ(text(c), DevioSignalFormatName(r.format, name, sizeof name));
    }
  }
  uint32_t answer = 0;
  item(15, 900, int32_t(0x1120421Du), 0x40, &answer);
  EXPECT_EQ(answer, 0x1120421Du);
  EXPECT_EQ(m_aja->m_pendingSignalFormat, 0x1120421Du);
}

// Item 214 reads the first board's level tables for the pair of the
// highest channel named (pair 0 when the masks are not valid), or the
// base's level of the channel the speed word names; a mask outside the
// channels, a pair past the last board, and a board without embedded
// audio answer as refused.
TEST_F(KonaItems, AudioLevelsOfThePair)
{
  for (int k = 0; k < 8; ++k) {
    m_b->m_audioLevels[k].level = 1000 + k;
    m_b->m_audioLevels[k].peak = 2000 + k;
  }
  m_b->m_audioLevels[2].level = -1;
  m_aja->m_loudValue[5] = 77;
  const uint32_t channels = m_aja->m_audioChannels;
  struct Row {
    const char* what;
    uint32_t flags, mask, channels, boardNumber;
    int32_t speed;
    int32_t answer, start, end;
    uint32_t maskAfter;
  };
  const int32_t none = int32_t(0xEFFFEFFFu);
  const Row rows[] = {
      {"masks not valid", 0, 0xC000, 0xFFFF, 0, 0xFFFF, 1000, 1000, 2000, 3},
      {"pair 7", 0x20, 0xC000, 0xFFFF, 0, 0xFFFF, 1007, 1007, 2007, 0xC000},
      {"pairs 1 and 3", 0x20, 0xCC, 0xFFFF, 0, 0xFFFF, 1003, 1003, 2003, 0xCC},
      {"pair 2 unmeasured", 0x20, 0x30, 0xFFFF, 0, 0xFFFF, none, -1, 2002, 0x30},
      {"channel 5's level", 0x20, 0x3, 0xFFFF, 0, 5, 77, 1000, 2000, 3},
      {"outside the channels", 0x20, 0x30, 0x3, 0, 0xFFFF, -1, -5, -5, 0x30},
      {"past the last board", 0x20, 0xC000, 0xFFFF, 10, 0xFFFF, -1, -1, -1, 0xC000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_aja->m_audioChannels = r.channels;
    m_aja->m_boardNumber = r.boardNumber;
    MEDIACMD c = itemBlock(14, 214, -1, r.flags);
    c.audioMask = r.mask;
    c.speed = r.speed;
    c.start = c.end = -5;
    EXPECT_EQ(avSetMode(&m_h, &c), uint32_t(r.answer));
    EXPECT_EQ(c.value, r.answer);
    EXPECT_EQ(c.start, r.start);
    EXPECT_EQ(c.end, r.end);
    EXPECT_EQ(c.audioMask, r.maskAfter);
    if (r.answer != -1) {
      EXPECT_EQ(c.flags & 0x520u, 0x520u);
    }
  }
  m_aja->m_boardNumber = 0;
  m_aja->m_audioChannels = 0xFFFF;
  m_b->m_noAudio = 1;
  MEDIACMD c = itemBlock(14, 214, -1, 0x20);
  c.audioMask = 0xC000;
  EXPECT_EQ(avSetMode(&m_h, &c), 0u) << "no embedded audio";
  m_b->m_noAudio = 0;
  m_aja->m_audioChannels = channels;
}

namespace {

// Two KONA 4 boards behind one channel (two boards a channel).
class KonaItemsTwoBoards : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    for (uint32_t serial : {1u, 2u}) {
      DeviceDesc s;
      s.modelId = DEVICE_ID_KONA4;
      s.serial = serial;
      s.driver[0] = 17;
      s.sdiInputs = s.sdiOutputs = 4;
      s.inputSignals = {0x1380B21Du};
      BoardSimAdd(s);
    }
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "BoardsPerChannel", 2);
    m_h = avOpen(3, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    m_aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(m_aja, nullptr);
    ASSERT_EQ(m_aja->m_boardsOpened, 2u);
    for (int i = 0; i < 2; ++i) {
      m_b[i] = m_aja->Board(uint32_t(i));
      ASSERT_NE(m_b[i], nullptr);
      m_dev[i] = BoardSimDevice(Kit::Aja, uint32_t(m_b[i]->GetIndexNumber()));
      ASSERT_NE(m_dev[i], nullptr);
    }
    ASSERT_NE(m_dev[0], m_dev[1]);
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  MEDIACMD item(int command, int32_t number, int32_t value = -1, uint32_t flags = 0x40)
  {
    MEDIACMD c = itemBlock(command, number, value, flags);
    avSetMode(&m_h, &c);
    return c;
  }
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b[2] = {};
  std::shared_ptr<Device> m_dev[2];
};

} // namespace

// Genlock (601) is set on both boards and reads as on only while both have
// it on; the picture offsets (608, 609) reach both cards and read back from
// the first; the analog-monitor settings (307-311) set up every board.
TEST_F(KonaItemsTwoBoards, SetsReachEveryBoardAndGenlockReadsAsTheirAnd)
{
  item(15, 601, 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(m_b[i]->m_genlockEnable, 1u) << "board " << i;
  struct Genlock {
    uint32_t second;
    int32_t value;
  };
  for (const Genlock& g : {Genlock{1, 1}, Genlock{0, 0}}) {
    SCOPED_TRACE(g.second);
    m_b[1]->m_genlockEnable = g.second;
    const MEDIACMD c = item(14, 601, -1, 0);
    EXPECT_EQ(c.value, g.value);
    EXPECT_EQ(c.start, 67);
    EXPECT_EQ(c.flags & 0x140u, 0x140u);
  }

  struct Off {
    int32_t item, set, kit;
    const char* call;
  };
  for (const Off& o : {Off{608, 5000, 904, "SetVideoHOffset"}, Off{609, 3000, 952, "SetVideoVOffset"}}) {
    SCOPED_TRACE(o.item);
    for (auto& d : m_dev) d->ClearCalls();
    item(15, o.item, o.set);
    const std::string call = std::string(o.call) + " " + std::to_string(o.kit) + " 0";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m_dev[i]->CountCalls(call), 1) << "board " << i;
    m_b[1]->m_kitHOffset = m_b[1]->m_kitVOffset = 0;
    const MEDIACMD c = item(14, o.item, -1, 0);
    EXPECT_EQ(c.value, o.set) << "the first board's offset";
  }

  const uint32_t method = KonaAnalogMonitorSetting(309);
  size_t before[2];
  for (int i = 0; i < 2; ++i)
    before[i] = size_t(std::count(m_b[i]->m_hooks.begin(), m_b[i]->m_hooks.end(), std::string("SetupAnalogMonitor")));
  item(15, 309, 2);
  EXPECT_EQ(KonaAnalogMonitorSetting(309), 2u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(size_t(std::count(m_b[i]->m_hooks.begin(), m_b[i]->m_hooks.end(), std::string("SetupAnalogMonitor"))),
              before[i] + 1)
        << "board " << i;
  const MEDIACMD c = item(14, 309, -1, 0);
  EXPECT_EQ(c.value, 2);
  EXPECT_EQ(c.start, 15);
  KonaSetAnalogMonitorSetting(309, method);
}

// Item 312 is the first board's: its two values are kept with their valid
// flags and read back with the value 0.
TEST_F(KonaItemsTwoBoards, FirstBoardAnswersItsOwnItems)
{
  MEDIACMD c = itemBlock(15, 312, 0, 0x100 | 0x400);
  c.start = 9;
  c.end = 11;
  avSetMode(&m_h, &c);
  EXPECT_EQ(m_aja->m_item312[0], 9);
  EXPECT_EQ(m_aja->m_item312[1], 11);
  c = item(14, 312, 5, 0);
  EXPECT_EQ(c.value, 0);
  EXPECT_EQ(c.start, 9);
  EXPECT_EQ(c.end, 11);
  EXPECT_EQ(c.flags, 0x500u);
}

// The video input (400) is selected on both boards (on an LHi each writes
// its analog input's code for the format) and read back from the first.
TEST_F(KonaItemsTwoBoards, InputSelectionReachesEveryBoard)
{
  const NTV2DeviceID ids[2] = {m_b[0]->m_deviceId, m_b[1]->m_deviceId};
  const uint32_t format = m_aja->m_signalFormat;
  for (CKonaBoard* b : m_b) b->m_deviceId = DEVICE_ID_KONALHI;
  m_aja->m_signalFormat = 0x11A04019u;   // 525i: component input code 10
  const MEDIACMD set = item(15, 400, 2);
  EXPECT_EQ(set.value, 2);
  for (int i = 0; i < 2; ++i) {
    ULWord code = 0;
    ASSERT_TRUE(m_b[i]->ReadRegister(kRegAnalogInputControl, code, 0x1F, 0));
    EXPECT_EQ(code, 10u) << "board " << i;
  }
  const MEDIACMD get = item(14, 400, -1, 0);
  EXPECT_EQ(get.value, 2);
  EXPECT_EQ(get.start, int32_t(0xF18153u));
  m_aja->m_signalFormat = format;
  for (int i = 0; i < 2; ++i) m_b[i]->m_deviceId = ids[i];
}
