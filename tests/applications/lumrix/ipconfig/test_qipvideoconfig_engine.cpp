// The "IP Video Setup" dialog in player mode over the real engine: a clip
// made by ffmpeg is open on the display board, the dialog's edits reach the
// board's flows through items 800-802, and Accept has the board keep them
// in its branch of the configuration store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "configscratch.h"
#include "kv_app_base/ipconfig/ipkeys.h"
#include "kv_app_base/ipconfig/qipvideoconfig.h"
#include "kv_app_base/least/appengine.h"
#include "kvcfg.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "processapp.h"
#include "toolrun.h"

using namespace ipcfg;

namespace {

constexpr const char* kBoardBranch = "XJQ\\Internal0\\IpConfig";

class IpDialogEngine : public ::testing::Test {
protected:
  static void SetUpTestSuite() { lumrixtest::processApplication("test_lumrix_ipconfig"); }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg");
    m_scratch = std::make_unique<lumrixtest::ConfigScratch>("ipengine");
    auto& s = QIPVideoConfig::seams();
    s = QIPVideoConfig::Seams();
    s.localAddresses = [](bool) { return QStringList{"127.0.0.1", "10.1.2.3"}; };
    s.showErrors = [](const QString&) {};
    s.setNamedEvent = [](const QString&) { return true; };
    // The display board draws into memory: no screen needed.
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
    writeNmosOverride(1);
    m_clip = std::filesystem::temp_directory_path() / ("ipengine-" + std::to_string(getpid()) + ".y4m");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 "
                           "-pix_fmt yuv420p '" + m_clip + "'").c_str()),
              0);
    const std::wstring w(m_clip.begin(), m_clip.end());
    PreviewEngineSwap swap;
    ASSERT_EQ(KVPreview_Open(w.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, swap.handle()), 0);
  }
  void TearDown() override
  {
    closeEngineForReload();
    QIPVideoConfig::seams() = QIPVideoConfig::Seams();
    if (!m_clip.empty()) std::filesystem::remove(m_clip);
    m_scratch.reset();
  }
  // The destination port the board holds in memory for a flow kind (audio:
  // flow 0-7), not reloaded from the store.
  static int32_t boardPort(uint32_t kind, int flow = -1)
  {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = 801;
    c.value = int32_t(kind);
    c.flags = 0x1 | (flow >= 0 ? 0x10 : 0);
    c.speed = flow >= 0 ? flow : 0;
    mcmdSetMode(nullptr, &c);
    return c.end;
  }
  static uint32_t storedNumber(const std::string& key)
  {
    uint32_t v = 0xFFFFFFFFu;
    kvCFGValueDword(KV_CFG_SHARED, kBoardBranch, key.c_str(), &v, 0);
    return v;
  }
  static QLineEdit* receiveDestinationPort(QIPVideoConfig& d)
  {
    return d.findChild<QLineEdit*>("receiveDestinationPort");
  }
  static QCheckBox* lockOf(QIPVideoConfig& d, int index)
  {
    QList<QCheckBox*> locks;
    for (QCheckBox* b : d.findChildren<QCheckBox*>())
      if (b->text() == "lock") locks << b;
    return locks.value(index);
  }
  static QPushButton* button(QIPVideoConfig& d, const QString& text)
  {
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
  std::string m_clip;
};

} // namespace

// Unlocked, Return on the receive destination port changes the video flow
// only; locked, every receive flow; Accept has the board store them all.
TEST_F(IpDialogEngine, PortReachesTheBoardAndItsStore)
{
  ASSERT_NE(g_previewEngine, nullptr);
  QIPVideoConfig d;
  ASSERT_FALSE(QIPVideoConfig::storeMode());
  ASSERT_TRUE(button(d, "Show URLs"));
  const int32_t audioBefore = boardPort(kSelReceiveAudio, 3);

  QLineEdit* port = receiveDestinationPort(d);
  ASSERT_TRUE(port);
  port->setText("6010");
  emit port->editingFinished();
  EXPECT_EQ(boardPort(kSelReceiveVideo), 6010);
  EXPECT_EQ(boardPort(kSelReceiveAudio, 3), audioBefore);
  EXPECT_NE(audioBefore, 6010);

  lockOf(d, 3)->setChecked(true); // ReceiveDestinationPort
  port->setText("6020");
  emit port->editingFinished();
  EXPECT_EQ(boardPort(kSelReceiveVideo), 6020);
  for (int f = 0; f < 8; ++f) EXPECT_EQ(boardPort(kSelReceiveAudio, f), 6020) << f;
  EXPECT_EQ(boardPort(kSelReceiveAnc), 6020);
  EXPECT_NE(boardPort(kSelTransmitVideo), 6020); // the transmit port is not locked
  // Edits live in the board's memory until Accept.
  EXPECT_NE(storedNumber("ReceiveAudDestinationPort0"), 6020u);

  d.show();
  button(d, "Accept")->click();
  EXPECT_EQ(d.result(), 1);
  EXPECT_EQ(storedNumber("ReceiveDestinationPort"), 6020u);
  for (int f = 0; f < 8; ++f)
    EXPECT_EQ(storedNumber("ReceiveAudDestinationPort" + std::to_string(f)), 6020u) << f;
  EXPECT_EQ(storedNumber("ReceiveAncDestinationPort"), 6020u);
}
