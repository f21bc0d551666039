// The display board takes its picture size and rate from the stored signal
// format when it opens, in the codes the boards' tables use.
#include "vgaboardtest.h"
#include "xjqutil.h"

namespace {

using namespace vgatest;

TEST_F(VgaBoardTest, OpenFillsThePictureFromTheStoredSignalFormat)
{
  const struct {
    uint32_t code;
    int32_t width, height;
    uint32_t rate, scale;
  } cases[] = {
    {0x2640F01Du, 3840, 2160, 30000, 1001}, {0x1380B219u, 1920, 1080, 25000, 1000},
    {0x2210903Bu, 1280, 720, 60000, 1001},  {0x11A04219u, 720, 576, 25000, 1000},
    {0x1120421Du, 720, 486, 30000, 1001},   {0x26410018u, 4096, 2160, 24000, 1000},
  };
  for (const auto& c : cases) {
    uint32_t sf = c.code;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Internal0", "SignalFormat", &sf, 1), 0);
    // No renderer: only the opening is looked at.
    nextDraw() = nullptr;
    board = new TestBoard(VGA_OPEN_MEM_ONLY);
    board->m_clock = &clock;
    board->m_startPlayThread = false;
    board->m_makers.makeMem = makeRecording;
    board->m_makers.makeGDI = makeRecording;
    board->m_makers.makeOpenGL = nullptr;
    ASSERT_EQ(board->Open(1, 0, VGA_OPEN_MEM_ONLY, nullptr), 0);
    EXPECT_EQ(board->m_signalFormat, c.code);
    EXPECT_EQ(board->m_vid.bmi.width, c.width) << std::hex << c.code;
    EXPECT_EQ(abs(board->m_vid.bmi.height), c.height) << std::hex << c.code;
    EXPECT_EQ(board->m_vid.rate, c.rate) << std::hex << c.code;
    EXPECT_EQ(board->m_vid.scale, c.scale) << std::hex << c.code;
    EXPECT_EQ(board->m_vid.bytesPerLine, (uint32_t)c.width * 4) << "32-bit RGB by default";
    delete board;
    board = nullptr;
    VgaBoard().openCount = 0;
    VgaBoard().signalFormat = 0;
  }
}

} // namespace
