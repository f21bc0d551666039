// The "IP Video Setup" dialog as a widget: its controls, the store it edits
// without a player, the blocks it sends with one, the lock rules, the files
// it writes and the NMOS change signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "configscratch.h"
#include "ipconfig_support.h"
#include "kv_app_base/ipconfig/ipstore.h"
#include "kv_app_base/ipconfig/qipvideoconfig.h"
#include "kv_ctrl_base/controls/qlineaddress.h"
#include "kvcfg.h"
#include "processapp.h"
#include "toolrun.h"

using namespace ipcfg;

namespace {

// One item-801/800/802 block as the dialog sent it.
struct Sent {
  int command;
  int item;
  uint32_t flags;
  int32_t value;
  int32_t flow;
  int32_t sourcePort;
  int32_t destinationPort;
  std::string texts[3];
};

// A board that answers like the IP board: one record per flow kind and flow.
struct FakeBoard {
  std::vector<Sent> sent;
  int type = 1;
  std::map<std::pair<int32_t, int32_t>, Sent> flows;
  int32_t answer(MEDIACMD* c)
  {
    Sent s{c->command, c->item, c->flags, c->value, c->speed, c->start, c->end, {}};
    const char* p = reinterpret_cast<const char*>(c->data);
    for (auto& t : s.texts) {
      t = p;
      p += t.size() + 1;
    }
    sent.push_back(s);
    if (c->item == 800) {
      if (c->command == MCMD_GET_ITEM) c->value = type;
      return c->value;
    }
    if (c->item == 801) {
      Sent& f = flows[{c->value, c->speed}];
      if (c->command == MCMD_GET_ITEM) {
        std::memset(c->data, 0, 64);
        size_t at = 0;
        for (const auto& t : f.texts) {
          const std::string v = t.empty() ? "1.0.0.0" : t;
          std::memcpy(c->data + at, v.c_str(), v.size() + 1);
          at += v.size() + 1;
        }
        c->start = f.sourcePort;
        c->end = f.destinationPort;
        return c->value;
      }
      for (int i = 0; i < 3; ++i) f.texts[i] = s.texts[i];
      if (c->flags & 0x100) f.sourcePort = c->start;
      if (c->flags & 0x400) f.destinationPort = c->end;
      return c->value;
    }
    return c->value;
  }
  std::vector<Sent> of(int command, int item) const
  {
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.command == command && s.item == item) out.push_back(s);
    return out;
  }
};

class IpDialog : public ::testing::Test {
protected:
  static void SetUpTestSuite() { lumrixtest::processApplication("test_lumrix_ipconfig"); }
  void SetUp() override
  {
    m_scratch = std::make_unique<lumrixtest::ConfigScratch>("ipdialog");
    auto& s = QIPVideoConfig::seams();
    s = QIPVideoConfig::Seams();
    s.localAddresses = [](bool) { return QStringList{"127.0.0.1", "10.1.2.3"}; };
    s.showErrors = [this](const QString& t) { m_errors << t; };
    s.confirmNmosOff = [] { return true; };
    s.setNamedEvent = [this](const QString& name) {
      m_events << name;
      m_eventTimes << m_clock.elapsed();
      return true;
    };
    m_clock.start();
  }
  void TearDown() override
  {
    QIPVideoConfig::seams() = QIPVideoConfig::Seams();
    m_scratch.reset();
  }
  static void setOverride(uint32_t on) { writeNmosOverride(on); }
  template <class T> static T* named(QWidget& w, const QString& text)
  {
    for (T* b : w.findChildren<T*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QLineAddress* address(QIPVideoConfig& d, const char* name)
  {
    return d.findChild<QLineAddress*>(QString::fromLatin1(name));
  }
  static QRadioButton* flowRadio(QIPVideoConfig& d, int i) { return named<QRadioButton>(d, QString::number(i + 1)); }
  void playerMode(FakeBoard& board)
  {
    QIPVideoConfig::seams().sendBlock = [&board](MEDIACMD* c) { return board.answer(c); };
  }

  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
  QStringList m_errors;
  QStringList m_events;
  QList<qint64> m_eventTimes;
  QElapsedTimer m_clock;
};

constexpr const char* kRxSource = "receiveSourceIp";
constexpr const char* kRxDestination = "receiveDestinationIp";
constexpr const char* kRxInterface = "receiveInterface";
constexpr const char* kTxDestination = "transmitDestinationIp";
constexpr const char* kMulticast = "multicast";

QLineEdit* portField(QIPVideoConfig& d, int side, bool destination)
{
  return d.findChild<QLineEdit*>(QString(side == 0 ? "receive" : "transmit") +
                                 (destination ? "DestinationPort" : "SourcePort"));
}

QCheckBox* lockBox(QIPVideoConfig& d, int index)
{
  QList<QCheckBox*> locks;
  for (QCheckBox* b : d.findChildren<QCheckBox*>())
    if (b->text() == "lock") locks << b;
  return locks.at(index);
}

QComboBox* comboWith(QIPVideoConfig& d, const QString& firstItem)
{
  for (QComboBox* b : d.findChildren<QComboBox*>())
    if (b->count() && b->itemText(0) == firstItem) return b;
  return nullptr;
}

// Each character to the widget with the focus, the event loop run between
// keys as when a person types ('\n' is Return).
void typeKeys(const QString& keys)
{
  for (QChar k : keys) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no focus before '" << QString(k).toStdString() << "'";
    if (k == QLatin1Char('\n'))
      QTest::keyClick(w, Qt::Key_Return);
    else
      QTest::keyClick(w, k.toLatin1());
    QCoreApplication::processEvents();
  }
}

void clickInto(QWidget* w)
{
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QCoreApplication::processEvents();
}

} // namespace

// A person's way through the store-mode dialog: types an address octet by
// octet, ports, picks a format with the arrow keys, accepts; the dialog
// opened again shows it all from the store. A port past 65535 and an
// interface the machine lacks are refused, the interface with a message.
TEST_F(IpDialog, TypedSettingsPersistWhenReopened)
{
  setOverride(1);
  int formatIndex = -1;
  QString interfaceBefore;
  {
    QIPVideoConfig d(true);
    interfaceBefore = address(d, kRxInterface)->address();
    EXPECT_EQ(interfaceBefore, "10.1.2.3");
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QApplication::setActiveWindow(&d);

    clickInto(address(d, kRxDestination)->octet(0));
    typeKeys("239.10.0.1\n");
    EXPECT_EQ(address(d, kRxDestination)->address(), "239.10.0.1");
    EXPECT_EQ(readIpKey("ReceiveDestinationIp", true, 0), "239.10.0.1"); // Return applies it

    QLineEdit* rxPort = portField(d, 0, true);
    clickInto(rxPort);
    rxPort->selectAll();
    typeKeys("5010\n");
    EXPECT_EQ(readIpKey("ReceiveDestinationPort", false, 0), "5010");

    QLineEdit* txPort = portField(d, 1, true);
    clickInto(txPort);
    txPort->selectAll();
    typeKeys("70000\n");
    EXPECT_EQ(txPort->text(), "7000"); // the fifth digit would make it 70000
    EXPECT_EQ(readIpKey("TransmitRemotePort", false, 0), "7000");

    QComboBox* format = comboWith(d, "1080i 59.94fps (1920)");
    ASSERT_TRUE(format);
    format->setFocus();
    formatIndex = (format->currentIndex() + 3) % format->count();
    while (format->currentIndex() != formatIndex) {
      QTest::keyClick(format, format->currentIndex() < formatIndex ? Qt::Key_Down : Qt::Key_Up);
      QCoreApplication::processEvents();
    }

    // An interface no adapter has: shown while typed, never stored.
    clickInto(address(d, kRxInterface)->octet(0));
    typeKeys("10.200.0.1\n");
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0].toStdString(), "The IP 10.200.0.1 does not exist!  Please correct the adapter or setting\n");
    EXPECT_NE(readIpKey("ReceiveInterface", true, 0), "10.200.0.1");
    address(d, kRxInterface)->setAddress(interfaceBefore); // as the user corrects it

    QTest::mouseClick(named<QPushButton>(d, "Accept"), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), 1);
  }
  QIPVideoConfig again(true);
  EXPECT_EQ(address(again, kRxDestination)->address(), "239.10.0.1");
  EXPECT_EQ(portField(again, 0, true)->text(), "5010");
  EXPECT_EQ(portField(again, 1, true)->text(), "7000");
  EXPECT_EQ(address(again, kRxInterface)->address(), interfaceBefore);
  EXPECT_EQ(readIpKey("ReceiveInterface", true, 0), interfaceBefore);
  QComboBox* format = comboWith(again, "1080i 59.94fps (1920)");
  EXPECT_EQ(format->currentIndex(), formatIndex);
  EXPECT_EQ(readIpKey("SignalFormat", false, 0), QString::number(format->itemData(formatIndex).toLongLong()));
}

TEST_F(IpDialog, StoreModeShowsItsControlsAndCreatesTheNmosValues)
{
  QIPVideoConfig d(true);
  EXPECT_EQ(d.windowTitle(), "IP Video Setup");
  EXPECT_TRUE(named<QLabel>(d, "Channel/Instance"));
  EXPECT_FALSE(named<QPushButton>(d, "Show URLs"));
  ASSERT_TRUE(named<QPushButton>(d, "Cancel"));
  EXPECT_TRUE(named<QPushButton>(d, "Cancel")->isHidden());
  EXPECT_FALSE(named<QPushButton>(d, "Load File")->isEnabled());
  EXPECT_EQ(d.findChild<QStackedWidget*>()->currentIndex(), 1); // multicast page with the override off
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  const double scale = dpi > 96 ? dpi / 96 : 1.0;
  EXPECT_EQ(d.size(), QSize(int(660 * scale), int(640 * scale)));
  uint32_t v = 7;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\Debug", "NMOSUseLog", &v, 0), KV_CFG_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(readNmosOverride(), 0u);

  QComboBox* format = comboWith(d, "1080i 59.94fps (1920)");
  ASSERT_TRUE(format);
  ASSERT_EQ(format->count(), 27);
  EXPECT_EQ(format->itemText(26), "4K 4096x2160 60fps");
  EXPECT_EQ(format->itemData(7).toUInt(), 0x2380B219u);
  QComboBox* perFlow = comboWith(d, "0");
  ASSERT_TRUE(perFlow);
  EXPECT_EQ(perFlow->count(), 9);
  EXPECT_EQ(perFlow->itemText(8), "16");
  EXPECT_FALSE(perFlow->isEnabled());
  QComboBox* clock = comboWith(d, "Internal");
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->itemData(2).toUInt(), 0x10000u);
  EXPECT_EQ(clock->itemData(3).toUInt(), 0x800000u);

  // Interface locks of channels 0-3; the flow radios hidden and disabled.
  for (int j = 0; j < 4; ++j) {
    EXPECT_TRUE(d.lockMap().value("ReceiveInterface" + QString::number(j))) << j;
    EXPECT_TRUE(d.lockMap().value("TransmitInterface" + QString::number(j))) << j;
  }
  EXPECT_FALSE(d.lockMap().contains("ReceiveInterface4"));
  EXPECT_TRUE(lockBox(d, 4)->isChecked());
  EXPECT_TRUE(lockBox(d, 9)->isChecked());
  EXPECT_FALSE(lockBox(d, 0)->isChecked());
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(flowRadio(d, i)->isEnabled());
  EXPECT_FALSE(d.findChildren<QLineEdit*>().isEmpty());

  // Unset interfaces and multicast take the machine's own address.
  EXPECT_EQ(address(d, kRxInterface)->address(), "10.1.2.3");
  EXPECT_EQ(address(d, kMulticast)->address(), "239.255.2.3");
  EXPECT_EQ(readIpKey("nmosip", true, 0), "10.1.2.3");
}

// Accept in store mode writes the page and closes the dialog; the program
// goes on.
TEST_F(IpDialog, StoreModeAcceptWritesTheStoreAndOnlyClosesTheDialog)
{
  setOverride(1);
  QIPVideoConfig d(true);
  EXPECT_EQ(d.findChild<QStackedWidget*>()->currentIndex(), 0);
  address(d, kRxDestination)->setAddress("127.0.0.1");
  portField(d, 0, true)->setText("5010");
  comboWith(d, "1080i 59.94fps (1920)")->setCurrentIndex(7);
  d.show();
  named<QPushButton>(d, "Accept")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), 1);
  EXPECT_EQ(readIpKey("ReceiveDestinationIp", true, 0), "127.0.0.1");
  EXPECT_EQ(readIpKey("ReceiveDestinationPort", false, 0), "5010");
  EXPECT_EQ(readIpKey("SignalFormat", false, 0), QString::number(0x2380B219u));
  EXPECT_EQ(readIpKey("nmosoverride", false, 0), "0"); // the channel copy is written by the box only

  // Cancel closes as well, with result 0.
  QIPVideoConfig again(true);
  again.show();
  again.cancel();
  EXPECT_FALSE(again.isVisible());
  EXPECT_EQ(again.result(), 0);
}

// The lock of a row carries its value to every flow of the channel.
TEST_F(IpDialog, LockedRowsReachEveryFlowInTheStore)
{
  setOverride(1);
  QIPVideoConfig d(true);
  lockBox(d, 2)->setChecked(true); // ReceiveDestinationIp
  address(d, kRxDestination)->setAddress("239.1.2.3");
  emit address(d, kRxDestination)->processReturn();
  for (int f = 0; f < 8; ++f) EXPECT_EQ(readIpKey("ReceiveAudDestinationIp" + QString::number(f), true, 0), "239.1.2.3");
  EXPECT_EQ(readIpKey("ReceiveAncDestinationIp", true, 0), "239.1.2.3");
  EXPECT_EQ(readIpKey("ReceiveDestinationIp", true, 0), "239.1.2.3");

  // Unlocked: only the shown flow's key changes.
  lockBox(d, 2)->setChecked(false);
  address(d, kRxDestination)->setAddress("239.9.9.9");
  emit address(d, kRxDestination)->processReturn();
  EXPECT_EQ(readIpKey("ReceiveAudDestinationIp0", true, 0), "239.1.2.3");
  EXPECT_EQ(readIpKey("ReceiveDestinationIp", true, 0), "239.9.9.9");

  // "lock all" carries addresses and ports, not the interfaces.
  writeIpKey("TransmitAudInterface", "10.9.9.9", true, 0);
  portField(d, 1, false)->setText("6100");
  named<QCheckBox>(d, "lock all")->setChecked(true);
  for (int f = 0; f < 8; ++f) EXPECT_EQ(readIpKey("TransmitAudSourcePort" + QString::number(f), false, 0), "6100");
  EXPECT_EQ(readIpKey("TransmitAncSourcePort", false, 0), "6100");
  EXPECT_EQ(readIpKey("TransmitAudInterface", true, 0), "10.9.9.9");
}

// An interface address the machine does not have changes nothing; Return
// then reports it, with the lock warning when a lock is off.
TEST_F(IpDialog, UnknownInterfaceIsIgnoredAndReported)
{
  setOverride(1);
  QIPVideoConfig d(true);
  const QString before = readIpKey("ReceiveInterface", true, 0);
  address(d, kRxInterface)->setAddress("10.200.0.1");
  EXPECT_EQ(readIpKey("ReceiveInterface", true, 0), before);
  emit address(d, kRxInterface)->processReturn();
  ASSERT_EQ(m_errors.size(), 1);
  EXPECT_EQ(m_errors[0], "The IP 10.200.0.1 does not exist!  Please correct the adapter or setting\n");
  lockBox(d, 9)->setChecked(false); // refreshes the page from the store
  address(d, kRxInterface)->setAddress("10.200.0.1");
  emit address(d, kRxInterface)->processReturn();
  ASSERT_EQ(m_errors.size(), 2);
  EXPECT_TRUE(m_errors[1].endsWith("Warning: Lock not set, change will not be reflected in all cases"));
  // A known one is written.
  address(d, kRxInterface)->setAddress("127.0.0.1");
  EXPECT_EQ(readIpKey("ReceiveInterface", true, 0), "127.0.0.1");
}

// Accept checks the six stored interfaces of the channel against the
// machine's addresses and lists what is wrong, in key order; with the
// check-errors box clear it lists nothing.
TEST_F(IpDialog, AcceptListsInterfacesTheMachineLacks)
{
  setOverride(1);
  const struct {
    const char* key;
    const char* value;
  } stored[] = {{"ReceiveInterface", "10.1.2.3"},       {"TransmitInterface", "10.200.0.9"},
                {"ReceiveAudInterface", "127.0.0.1"},   {"TransmitAudInterface", ""},
                {"ReceiveAncInterface", "192.0.2.77"}, {"TransmitAncInterface", "1.0.0.0"}};
  for (const auto& s : stored) writeIpKey(s.key, s.value, true, 0);
  for (bool check : {true, false}) {
    m_errors.clear();
    QIPVideoConfig d(true);
    named<QCheckBox>(d, "Check and display errors")->setChecked(check);
    d.show();
    named<QPushButton>(d, "Accept")->click();
    EXPECT_FALSE(d.isVisible());
    if (!check) {
      EXPECT_TRUE(m_errors.isEmpty());
      continue;
    }
    ASSERT_EQ(m_errors.size(), 1);
    QStringList lines;
    for (const QString& l : m_errors[0].split('\n'))
      if (l.contains(" IP ")) lines << l; // the library and driver lines depend on the machine
    EXPECT_EQ(lines, QStringList({"Video IP 10.200.0.9 does not exist!  Please correct the adapter or setting",
                                  "Audio IP not set!  Please correct the adapter or setting",
                                  "Anc IP 192.0.2.77 does not exist!  Please correct the adapter or setting",
                                  "Anc IP not set!  Please correct the adapter or setting"}));
    EXPECT_TRUE(m_errors[0].endsWith('\n'));
  }
}

// Audio layout: channels per flow and flow count give the totals and the
// usable flow radios.
TEST_F(IpDialog, AudioChoicesSetTotalsAndFlowRadios)
{
  setOverride(1);
  QIPVideoConfig d(true);
  named<QRadioButton>(d, "Audio")->setChecked(true);
  EXPECT_EQ(named<QPushButton>(d, "Save Audio SDP") != nullptr, true);
  QComboBox* perFlow = comboWith(d, "0");
  QComboBox* flows = comboWith(d, "1");
  ASSERT_TRUE(perFlow && flows);
  EXPECT_TRUE(perFlow->isEnabled());
  perFlow->setCurrentIndex(4); // 8
  flows->setCurrentIndex(1);   // 2
  EXPECT_EQ(readIpKey("ReceiveAudTotalChannels", false, 0), "16");
  EXPECT_EQ(readIpKey("TransmitAudTotalChannels", false, 0), "16");
  EXPECT_EQ(readIpKey("ReceiveAudChannels", false, 0), "8");
  EXPECT_TRUE(flowRadio(d, 1)->isEnabled());
  EXPECT_FALSE(flowRadio(d, 2)->isEnabled());
  d.audChanUseSingle(true);
  EXPECT_EQ(readIpKey("ReceiveAudTotalChannels", false, 0), "8");
  EXPECT_EQ(readIpKey("AudioFlowType", false, 0), "0");
}

// With a player the dialog asks and sets the board through items 800-802.
TEST_F(IpDialog, PlayerModeSendsItsBlocks)
{
  setOverride(1);
  FakeBoard board;
  playerMode(board);
  QIPVideoConfig d;
  // Built: type asked, receive and transmit video asked, clock asked.
  ASSERT_EQ(board.of(MCMD_GET_ITEM, 800).size(), 1u);
  const auto asked = board.of(MCMD_GET_ITEM, 801);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(uint32_t(asked[0].value), uint32_t(kSelReceiveVideo));
  EXPECT_EQ(uint32_t(asked[1].value), uint32_t(kSelTransmitVideo));
  EXPECT_EQ(asked[0].flags, 0x12571u);
  EXPECT_TRUE(named<QPushButton>(d, "Show URLs"));
  EXPECT_TRUE(named<QLabel>(d, "Channel"));

  // Unlocked port: only the dialog's own apply, flags 0x12571.
  board.sent.clear();
  portField(d, 0, true)->setText("5010");
  emit portField(d, 0, true)->editingFinished();
  EXPECT_TRUE(board.of(MCMD_GET_ITEM, 801).empty());
  auto set = board.of(MCMD_SET_ITEM, 801);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].flags, 0x12571u);
  EXPECT_EQ(set[0].destinationPort, 5010);

  // Locked: 20 reads and 20 writes of every flow first, each carrying the port.
  board.sent.clear();
  lockBox(d, 3)->setChecked(true); // ReceiveDestinationPort
  board.sent.clear();
  portField(d, 0, true)->setText("5020");
  emit portField(d, 0, true)->editingFinished();
  EXPECT_EQ(board.of(MCMD_GET_ITEM, 801).size(), 20u);
  set = board.of(MCMD_SET_ITEM, 801);
  ASSERT_EQ(set.size(), 22u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(set[size_t(i)].flags, 0x12051u | 0x400u) << i;
    EXPECT_EQ(set[size_t(i)].destinationPort, 5020) << i;
  }
  EXPECT_EQ(uint32_t(set[1].value), uint32_t(kSelReceiveAudio));
  EXPECT_EQ(set[8].flow, 7);
  EXPECT_EQ(uint32_t(set[9].value), uint32_t(kSelReceiveAnc));
  EXPECT_EQ(set[10].flags, 0x12051u); // transmit ports are not locked
  for (int f = 0; f < 8; ++f) EXPECT_EQ((board.flows[{int32_t(kSelReceiveAudio), f}].destinationPort), 5020) << f;

  // Accept keeps the settings on the board: flags without bit 0x1.
  board.sent.clear();
  named<QPushButton>(d, "Accept")->click();
  set = board.of(MCMD_SET_ITEM, 801);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].flags, 0x12570u);
  EXPECT_EQ(d.result(), 1);
  const auto clock = board.of(MCMD_SET_ITEM, 802);
  ASSERT_EQ(clock.size(), 1u);
  EXPECT_EQ(clock[0].flags, 0x12570u);
  EXPECT_EQ(clock[0].flow, 0);
}

// Cancel gives the board back the stored settings of video, anc and the
// eight audio flows, in that order, then closes with 0.
TEST_F(IpDialog, PlayerCancelRestoresEveryFlow)
{
  setOverride(1);
  FakeBoard board;
  playerMode(board);
  writeIpKey("ReceiveAudDestinationPort3", "7003", false, 0);
  QIPVideoConfig d;
  d.show();
  board.sent.clear();
  named<QPushButton>(d, "Cancel")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), 0);
  std::vector<Sent> rx;
  for (const Sent& s : board.of(MCMD_SET_ITEM, 801))
    if (s.value >= int32_t(kSelReceiveVideo)) rx.push_back(s);
  ASSERT_EQ(rx.size(), 10u);
  EXPECT_EQ(uint32_t(rx[0].value), uint32_t(kSelReceiveVideo));
  EXPECT_EQ(uint32_t(rx[1].value), uint32_t(kSelReceiveAnc));
  for (int f = 0; f < 8; ++f) {
    EXPECT_EQ(uint32_t(rx[size_t(2 + f)].value), uint32_t(kSelReceiveAudio));
    EXPECT_EQ(rx[size_t(2 + f)].flow, f);
    EXPECT_EQ(rx[size_t(2 + f)].flags, 0x12571u);
  }
  EXPECT_EQ(rx[5].destinationPort, 7003);
}

// Saved files: the video element pair read by ffprobe while ffmpeg sends, the
// .ipp read back, and a hand-written one loaded into the right channels.
TEST_F(IpDialog, SaveVideoSdpWritesAPairFfprobeReads)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  setOverride(1);
  const std::string dir = std::filesystem::temp_directory_path() / ("ipdialog-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const int rxPort = iptest::freeRtpPorts(), txPort = iptest::freeRtpPorts();
  ASSERT_GT(rxPort, 0);
  QIPVideoConfig d(true);
  address(d, kRxDestination)->setAddress("127.0.0.1");
  portField(d, 0, true)->setText(QString::number(rxPort));
  address(d, kTxDestination)->setAddress("127.0.0.1");
  portField(d, 1, true)->setText(QString::number(txPort));
  comboWith(d, "1080i 59.94fps (1920)")->setCurrentIndex(7);
  QIPVideoConfig::seams().saveFile = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(dir + "/flows.sdp");
  };
  named<QPushButton>(d, "Save Video SDP")->click();
  for (bool rx : {true, false}) {
    const std::string file = dir + (rx ? "/flows.rx.sdp" : "/flows.tx.sdp");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const std::string send = "exec ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=1920x1080:rate=25 -t 60 "
                             "-c:v bitpacked -pix_fmt yuv422p10le -payload_type " +
                             std::string(rx ? "100" : "101") + " -f rtp rtp://127.0.0.1:" +
                             std::to_string(rx ? rxPort : txPort) + " >/dev/null";
    const pid_t sender = fork();
    if (sender == 0) {
      execl("/bin/sh", "sh", "-c", send.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string probe = lumrixtest::run(
        "timeout 60 ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries stream=width,height,pix_fmt "
        "-of csv=p=0 -i '" + file + "' 2>/dev/null");
    kill(sender, SIGTERM);
    waitpid(sender, nullptr, 0);
    EXPECT_EQ(probe, "1920,1080,yuv422p10le") << file;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(IpDialog, SettingsFilesRoundTripThroughTheButtons)
{
  setOverride(1);
  const std::string dir = std::filesystem::temp_directory_path() / ("ipdialog-ipp-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  QIPVideoConfig d(true);
  address(d, kRxDestination)->setAddress("239.5.6.7");
  portField(d, 0, true)->setText("5010");
  named<QPushButton>(d, "Accept")->click();
  const QString ipp = QString::fromStdString(dir + "/all.ipp");
  QIPVideoConfig::seams().saveFile = [&](const QString&, const QString&, const QString&) { return ipp; };
  QIPVideoConfig e(true);
  named<QPushButton>(e, "Save File")->click();
  const std::string text = lumrixtest::slurp(ipp.toStdString());
  EXPECT_EQ(text.rfind("[CorvaneIpConfig]", 0), 0u) << text;
  EXPECT_NE(text.find("[channel0]"), std::string::npos);
  EXPECT_NE(text.find("ReceiveDestinationIp=239.5.6.7"), std::string::npos);
  if (lumrixtest::haveTool("python3")) {
    const std::string py = lumrixtest::run(
        "python3 -c \"import configparser,sys; c=configparser.ConfigParser(strict=False); c.optionxform=str; "
        "c.read(sys.argv[1]); print(','.join(c.sections()), c['channel0']['ReceiveDestinationPort'])\" '" +
        ipp.toStdString() + "'");
    EXPECT_EQ(py, "CorvaneIpConfig,channel0 5010");
  }

  // A hand-written file: lower-case keys, CRLF lines; channel 3's section is
  // the first one and lands in channel 0, channel 10 lies past the choice.
  const std::string hand = dir + "/hand.ipp";
  std::ofstream(hand) << "[corvaneipconfig]\r\nVersion=1\r\n[channel3]\r\nreceivedestinationport=6200\r\n"
                         "receivedestinationip=239.7.7.7\r\n[channel10]\r\nreceivedestinationport=6300\r\n";
  QIPVideoConfig::seams().openFile = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(hand);
  };
  named<QPushButton>(e, "Load File")->click();
  EXPECT_EQ(readIpKey("ReceiveDestinationPort", false, 0), "6200");
  EXPECT_EQ(readIpKey("ReceiveDestinationIp", true, 0), "239.7.7.7");
  EXPECT_EQ(portField(e, 0, true)->text(), "6200");
  EXPECT_EQ(readIpKey("lastConfigPath", true, 0), QString::fromStdString(dir));

  // A .sdp name writes the channel pair; an unwritable name is reported.
  QIPVideoConfig::seams().saveFile = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(dir + "/pair.sdp");
  };
  named<QPushButton>(e, "Save File")->click();
  EXPECT_TRUE(std::filesystem::exists(dir + "/pair.rx.sdp"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/pair.tx.sdp"));
  m_errors.clear();
  e.saveTo(QString::fromStdString(dir + "/no/such/folder/x.ipp"));
  EXPECT_EQ(m_errors.size(), 1);
  std::filesystem::remove_all(dir);
}

// SDP texts NMOS pushes for a channel: a burst sets that channel's event
// once, about 100 ms after the last; with the override on, never.
TEST_F(IpDialog, NmosBurstSetsTheChangeEventOnce)
{
  const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 10.1.2.3\r\ns=x\r\nc=IN IP4 239.3.3.3/32\r\nt=0 0\r\n"
                         "m=video 5030 RTP/AVP 96\r\n";
  for (bool override : {false, true}) {
    setOverride(override);
    m_events.clear();
    m_eventTimes.clear();
    QIPVideoConfig d(true);
    qint64 last = 0;
    for (int i = 0; i < 3; ++i) {
      d.receiveSdp(sdp, 1, i == 2);
      last = m_clock.elapsed();
    }
    EXPECT_EQ(readIpKey("ReceiveDestinationPort", false, 1), "5030");
    // The change signal only ever comes from a timer of the dialog's own.
    const auto pending = [&d] {
      int n = 0;
      for (QTimer* t : d.findChildren<QTimer*>())
        if (t->isActive() && t->isSingleShot() && t->interval() == 100) ++n;
      return n;
    };
    if (override) {
      EXPECT_EQ(pending(), 0);
      QCoreApplication::processEvents();
      EXPECT_TRUE(m_events.isEmpty());
      continue;
    }
    EXPECT_EQ(pending(), 1); // one timer for the channel, restarted by each text
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_events.isEmpty(); }, 5000));
    EXPECT_EQ(pending(), 0); // nothing left that could set it again
    ASSERT_EQ(m_events.size(), 1);
    EXPECT_EQ(m_events[0], QIPVideoConfig::nmosEventName(1, 't'));
    EXPECT_EQ(m_events[0], "CorvaneNMOSConfigChange_1_tx_{8ba14a78-0bb2-b00b-5f55-bfe29a74a8d8}");
    EXPECT_GE(m_eventTimes[0] - last, 99);
  }
  // A channel outside 0-7 is refused.
  QIPVideoConfig d(true);
  d.receiveSdp("v=0\r\nm=video 5999 RTP/AVP 96\r\nc=IN IP4 239.3.3.4\r\n", 8, false);
  EXPECT_NE(readIpKey("ReceiveDestinationPort", false, 8), "5999");
}

TEST_F(IpDialog, ClockFieldsFollowTheClockSource)
{
  const struct {
    long long value;
    const char* text;
  } groups[] = {{0, "0"}, {123456789, "123,456,789"}, {-1000, "-1,000"}, {100, "100"}, {-1234567, "-1,234,567"}};
  for (const auto& g : groups) EXPECT_EQ(QIPVideoConfig::groupDigits(g.value), g.text) << g.value;

  QIPVideoConfig d(true);
  QComboBox* clock = comboWith(d, "Internal");
  QLineEdit* info = nullptr;
  for (QLineEdit* e : d.findChildren<QLineEdit*>())
    if (e->text() == "No PTP Found") info = e;
  ASSERT_TRUE(info);
  const struct {
    int index;
    const char* info;
  } cases[] = {{0, "GMT Time"}, {3, "GMT Time"}, {1, "Hardware/GMT Time"}};
  for (const auto& c : cases) {
    clock->setCurrentIndex(c.index);
    QTimerEvent tick(0);
    QCoreApplication::sendEvent(&d, &tick);
    EXPECT_EQ(info->text(), c.info) << c.index;
  }
  // The software follower starts and is ended by another source.
  clock->setCurrentIndex(2);
  EXPECT_NE(d.ptpFollower(), nullptr);
  clock->setCurrentIndex(3);
  EXPECT_EQ(d.ptpFollower(), nullptr);
}

// Turning the override off asks first; refused, it stays on.
TEST_F(IpDialog, OverrideOffNeedsConfirmation)
{
  setOverride(1);
  QIPVideoConfig d(true);
  QCheckBox* box = named<QCheckBox>(d, "Override NMOS Settings");
  QIPVideoConfig::seams().confirmNmosOff = [] { return false; };
  box->setChecked(false);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(readNmosOverride(), 1u);
  EXPECT_EQ(d.findChild<QStackedWidget*>()->currentIndex(), 0);
  QIPVideoConfig::seams().confirmNmosOff = [] { return true; };
  box->setChecked(false);
  EXPECT_EQ(readNmosOverride(), 0u);
  EXPECT_EQ(d.findChild<QStackedWidget*>()->currentIndex(), 1);
  EXPECT_FALSE(named<QPushButton>(d, "Load File")->isEnabled());
}

// The software follower against linuxptp's ptp4l as master across a veth
// pair: ptp4l in a network namespace of its own, the dialog's GUI thread
// (and so the follower it starts) in another, the host's network left
// alone. The clock info shows version, domain and the master's port
// identity; a new domain starts a new follower, "Free Run" ends it.
TEST_F(IpDialog, SoftwarePtpFollowsPtp4l)
{
  LUMRIX_NEED_TOOLS("ptp4l", "ip");
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  if (unshare(CLONE_NEWNET) != 0) {
    close(home);
    if (lumrixtest::onCi()) FAIL() << "network namespaces are needed";
    GTEST_SKIP() << "no network namespaces here (needs root)";
  }
  const std::string tag = std::to_string(getpid() % 100000);
  const std::string ns = "lumrix-ipptp-" + tag, ours = "lia" + tag, theirs = "lib" + tag;
  const std::string log = "/tmp/lumrix-ipptp-" + tag + ".log";
  const auto sh = [](const std::string& cmd) { return system(cmd.c_str()) == 0; };
  pid_t master = -1;
  // Leaves the namespaces however the test ends.
  struct Back {
    std::function<void()> run;
    ~Back() { run(); }
  } back{[&] {
    if (master > 0) {
      kill(master, SIGTERM);
      waitpid(master, nullptr, 0);
    }
    sh("ip netns del " + ns + " 2>/dev/null");
    setns(home, CLONE_NEWNET);
    close(home);
    unlink(log.c_str());
  }};
  ASSERT_TRUE(sh("ip link set lo up && ip netns add " + ns + " && ip link add " + ours + " type veth peer name " +
                 theirs + " && ip link set " + theirs + " netns " + ns + " && ip addr add 10.81.0.1/24 dev " + ours +
                 " && ip link set " + ours + " up && ip netns exec " + ns + " sh -c 'ip addr add 10.81.0.2/24 dev " +
                 theirs + " && ip link set " + theirs + " up && ip link set lo up'"))
      << "the veth pair could not be made";
  master = fork();
  if (master == 0) {
    const std::string cmd =
        "exec ip netns exec " + ns + " ptp4l -4 -S --masterOnly 1 -m -i " + theirs + " >" + log + " 2>&1";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  QIPVideoConfig::seams().localAddresses = [](bool) { return QStringList{"127.0.0.1", "10.81.0.1"}; };
  QIPVideoConfig d(true);
  d.findChild<QLineAddress*>("transmitInterface")->setAddress("10.81.0.1");
  QList<QCheckBox*> use;
  for (QCheckBox* b : d.findChildren<QCheckBox*>())
    if (b->text() == "Interface") use << b;
  ASSERT_EQ(use.size(), 2);
  use[1]->setChecked(true); // transmit: its interface carries the follower
  QComboBox* clock = comboWith(d, "Internal");
  clock->setCurrentIndex(2); // S/W SMPTE 2059/PTP
  PtpClockState* first = d.ptpFollower();
  ASSERT_NE(first, nullptr);
  QLineEdit* info = d.findChild<QLineEdit*>("clockInfo");
  ASSERT_TRUE(info);
  // ptp4l takes the master's role after its announce time-out; the clock
  // timer of the dialog fills the field.
  const bool found = QTest::qWaitFor(
      [&] { return info->text().startsWith("PTPv2 D:0 ") && !info->text().endsWith("00-00-00-00-00-00-00-00.00000"); },
      30000);
  const std::string text = lumrixtest::slurp(log);
  ASSERT_TRUE(found) << info->text().toStdString() << "\n" << text;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(text, m, std::regex("selected local clock ([0-9a-f]{6})\\.([0-9a-f]{4})\\.([0-9a-f]{6})")))
      << text;
  std::string id = m[1].str() + m[2].str() + m[3].str(), want;
  for (size_t i = 0; i < id.size(); i += 2) want += (i ? "-" : "") + id.substr(i, 2);
  for (char& ch : want) ch = char(toupper(ch));
  EXPECT_EQ(info->text().toStdString(), "PTPv2 D:0 " + want + ".00001");

  // Another domain: the follower is started again; Free Run ends it.
  QLineEdit* domain = d.findChild<QLineEdit*>("ptpDomain");
  ASSERT_TRUE(domain);
  domain->setText("5");
  emit domain->editingFinished();
  EXPECT_NE(d.ptpFollower(), nullptr);
  EXPECT_NE(d.ptpFollower(), first);
  clock->setCurrentIndex(3);
  EXPECT_EQ(d.ptpFollower(), nullptr);
}

// An SDP ffmpeg wrote for a video and an L24 audio flow, loaded through the
// Load File button: its addresses and ports land in the video and audio
// keys of the channel and on the page.
TEST_F(IpDialog, LoadFileTakesFfmpegsSdp)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "unshare", "ip");
  setOverride(1);
  const std::string file = std::filesystem::temp_directory_path() / ("ipdialog-ff-" + std::to_string(getpid()) + ".sdp");
  const std::string cmd = iptest::inPrivateNetwork(
      "ffmpeg -nostdin -v error -y -t 0.2 -f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -f lavfi "
      "-i sine=sample_rate=48000 -map 0:v -c:v mpeg4 -f rtp rtp://239.10.0.1:5004?ttl=0 "
      "-map 1:a -c:a pcm_s24be -f rtp rtp://239.10.0.2:5006?ttl=0 -sdp_file \"" + file + "\" >/dev/null 2>&1");
  ASSERT_EQ(system(cmd.c_str()), 0) << "needs network namespaces (unshare -rn)";
  QIPVideoConfig d(true);
  QIPVideoConfig::seams().openFile = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(file);
  };
  named<QPushButton>(d, "Load File")->click();
  std::remove(file.c_str());
  EXPECT_EQ(readIpKey("ReceiveDestinationIp", true, 0), "239.10.0.1");
  EXPECT_EQ(readIpKey("ReceiveDestinationPort", false, 0), "5004");
  EXPECT_EQ(readIpKey("ReceiveAudDestinationIp0", true, 0), "239.10.0.2");
  EXPECT_EQ(readIpKey("ReceiveAudDestinationPort0", false, 0), "5006");
  EXPECT_EQ(address(d, kRxDestination)->address(), "239.10.0.1");
  EXPECT_EQ(portField(d, 0, true)->text(), "5004");
}
