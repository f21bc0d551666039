#include "kv_app_base/ipconfig/qipvideoconfig.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <dlfcn.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "kv_app_base/ipconfig/ippfile.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/controls/qlineaddress.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvnetioptp.h"
#include "kvos.h"

using namespace ipcfg;

bool closeEngineForReload()
{
  KVPREVIEW engine;
  {
    PreviewEngineSwap swap;
    engine = *swap.handle();
    *swap.handle() = nullptr;
  }
  if (!engine) return false;
  qDebug() << "Closing Preview File";
  KVPreview_Close(engine);
  setMediaFile(QString());
  return true;
}

namespace {

constexpr uint32_t kClockInternal = 0;
constexpr uint32_t kClockSoftPtp = 0x10000;
constexpr uint32_t kClockHardPtp = 0x20000;
constexpr uint32_t kClockFreeRun = 0x800000;
constexpr const char* kUnset = "1.0.0.0";
constexpr const char* kDebugBranch = "XJQ\\Advanced\\Debug";
constexpr const char* kRadioStyle = ":disabled {color: rgb(75,75,75);}";
constexpr const char* kBoxStyle = "QCheckBox{padding-top:10px;}";

// Rows of one direction of the flow page.
enum Row { kSourceIp, kSourcePort, kDestinationIp, kDestinationPort, kInterface };
constexpr uint32_t kRowFlag[5] = {kUseSourceAddress, kUseSourcePort, kUseDestinationAddress, kUseDestinationPort,
                                  kUseInterface};

// Video, audio and ancillary key of each row (receive, then transmit).
struct RowKeys {
  const char* video;
  const char* audio; // numbered by flow except the interface
  const char* anc;
  bool text;
};
constexpr RowKeys kRowKeys[2][5] = {
    {{"ReceiveSourceIp", "ReceiveAudSourceIp", "ReceiveAncSourceIp", true},
     {"ReceiveSourcePort", "ReceiveAudSourcePort", "ReceiveAncSourcePort", false},
     {"ReceiveDestinationIp", "ReceiveAudDestinationIp", "ReceiveAncDestinationIp", true},
     {"ReceiveDestinationPort", "ReceiveAudDestinationPort", "ReceiveAncDestinationPort", false},
     {"ReceiveInterface", "ReceiveAudInterface", "ReceiveAncInterface", true}},
    {{"TransmitIp", "TransmitAudIp", "TransmitAncIp", true},
     {"TransmitSourcePort", "TransmitAudSourcePort", "TransmitAncSourcePort", false},
     {"TransmitDestinationIp", "TransmitAudDestinationIp", "TransmitAncDestinationIp", true},
     {"TransmitRemotePort", "TransmitAudRemotePort", "TransmitAncRemotePort", false},
     {"TransmitInterface", "TransmitAudInterface", "TransmitAncInterface", true}}};

// The lock-map key of a row: the video key (kLockKeys in row order).
const char* lockKey(int side, int row) { return kRowKeys[side][row].video; }

void freshBlock(MEDIACMD& c)
{
  initMediaCmd(&c, 1);
  c.speed = 0x7FFFFFFF;
}

// Item 801 carries source, destination and interface address texts, each
// NUL-ended, in the board layer's order.
void putTexts(MEDIACMD& c, const QString& source, const QString& destination, const QString& iface)
{
  const uint32_t cap = mcmdDataCapacity(&c);
  std::memset(c.data, 0, cap);
  uint32_t at = 0;
  for (const QString& t : {source, destination, iface}) {
    const QByteArray b = t.toUtf8();
    if (at + uint32_t(b.size()) + 1 > cap) break;
    std::memcpy(c.data + at, b.constData(), size_t(b.size()));
    at += uint32_t(b.size()) + 1;
  }
}

void getTexts(const MEDIACMD& c, QString out[3])
{
  const uint32_t cap = mcmdDataCapacity(&c);
  uint32_t at = 0;
  for (int i = 0; i < 3; ++i) {
    out[i].clear();
    if (at >= cap) continue;
    const void* nul = std::memchr(c.data + at, 0, cap - at);
    const uint32_t n = nul ? uint32_t(static_cast<const uint8_t*>(nul) - (c.data + at)) : cap - at;
    out[i] = QString::fromUtf8(reinterpret_cast<const char*>(c.data + at), int(n));
    at += n + 1;
  }
}

// A port is 0-65535: a key that would make it more, or not a number, is
// refused as it is typed, so no flow is given a port the board would cut
// down. (QIntValidator lets a fifth digit past 65535 stand as "intermediate"
// text that is shown but never applied.)
QValidator* portValidator(QObject* parent)
{
  static const QRegularExpression port(
      QStringLiteral("0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]"));
  return new QRegularExpressionValidator(port, parent);
}

int portNumber(const QLineEdit* e) { return int(parseIpNumber(e->text().toStdString())); }

void selectByData(QComboBox* box, qlonglong value)
{
  for (int i = 0; i < box->count(); ++i)
    if (box->itemData(i).toLongLong() == value) {
      box->setCurrentIndex(i);
      return;
    }
}

QString defaultDocumentsFolder()
{
  char buf[1024] = {0};
  kvOSGetDocumentsDir(buf, sizeof(buf));
  QString d = QString::fromUtf8(buf);
  if (d.isEmpty()) d = QDir::homePath() + "/Documents/";
  if (!d.endsWith('/')) d += '/';
  return d + "2110/";
}

QStringList systemAddresses(bool upOnly)
{
  QStringList out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (upOnly && !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    out << QString::fromLatin1(text);
  }
  freeifaddrs(list);
  return out;
}

bool setSystemEvent(const QString& name)
{
  KVHANDLE h = kvOSOpenEvent(0xC0000000u, 0, name.toUtf8().constData());
  if (!h || h == reinterpret_cast<KVHANDLE>(-1)) return false;
  kvOSSetEvent(h);
  kvOSCloseEvent(h);
  return true;
}

} // namespace

bool QIPVideoConfig::s_storeMode = false;
double QIPVideoConfig::s_scale = 1.0;

QIPVideoConfig::Seams& QIPVideoConfig::seams()
{
  static Seams s;
  return s;
}

QIPVideoConfig::QIPVideoConfig(QWidget* parent) : QDialog(parent) { buildDialog(false); }

QIPVideoConfig::QIPVideoConfig(bool storeMode, QWidget* parent) : QDialog(parent) { buildDialog(storeMode); }

QIPVideoConfig::~QIPVideoConfig()
{
  if (m_clockTimer) killTimer(m_clockTimer);
  if (m_ptp) kvPTPEnd(m_ptp);
  m_ptp = nullptr;
}

// ---------------------------------------------------------------------------
// Building

void QIPVideoConfig::buildDialog(bool storeMode)
{
  m_accepted = false;
  s_storeMode = storeMode;
  m_ptpDomain = -1;
  m_ptpGrandMaster.clear();
  m_ptp = nullptr;
  setWindowTitle(tr("IP Video Setup"));
  buildPages();
  fillChoiceLists();
  refreshFromPlayer();
  m_building = false;
  m_rxVersion->setEnabled(false);
  m_txVersion->setEnabled(false);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const double dpi = screen->logicalDotsPerInchY();
    if (dpi > 96) s_scale = dpi / 96.0;
  }
  m_video->setVisible(true);
  m_audio->setVisible(hasEssenceChoice());
  m_anc->setVisible(hasEssenceChoice());
  setFixedSize(int(660 * s_scale), int(640 * s_scale));
  if (QWidget* p = parentWidget()) {
    const QRect g = p->screen() ? p->screen()->geometry() : QRect();
    if (g.isValid()) move(g.center() - QPoint(width() / 2, height() / 2));
  }
  updatePtpFollower();
  m_clockTimer = startTimer(10, Qt::CoarseTimer);
  if (!m_nmosOverride->isChecked()) m_pages->setCurrentIndex(1);
}

void QIPVideoConfig::buildPages()
{
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 2, 10, 2);
  main->setSpacing(2);

  // NMOS configuration dialog.
  m_nmosDialog = new QDialog(this);
  m_nmosDialog->setWindowTitle("NMOS Config");
  m_nmosDialog->setFixedSize(450, 175);
  {
    auto* g = new QGridLayout(m_nmosDialog);
    g->setContentsMargins(10, 5, 10, 2);
    g->setVerticalSpacing(6);
    m_nmosDomain = new QLineEdit(m_nmosDialog);
    m_nmosNode = new QLineAddress(m_nmosDialog);
    m_nmosServer = new QLineAddress(m_nmosDialog);
    m_nmosPort = new QLineEdit(m_nmosDialog);
    m_nmosPort->setValidator(portValidator(m_nmosPort));
    const QString labels[4] = {tr("Domain Name"), tr("Node IP"), tr("Server IP"), tr("Server Port")};
    QWidget* fields[4] = {m_nmosDomain, m_nmosNode, m_nmosServer, m_nmosPort};
    for (int i = 0; i < 4; ++i) {
      g->addWidget(new QLabel(labels[i], m_nmosDialog), i, 0, Qt::AlignVCenter);
      g->addWidget(fields[i], i, 1, 1, 2);
    }
    auto* set = new QPushButton("Set", m_nmosDialog);
    g->addWidget(set, 4, 2);
    connect(set, SIGNAL(clicked()), this, SLOT(onSetNmosCfg()));
  }

  // Top row.
  m_checkErrors = new QCheckBox(tr("Check and display errors"), this);
  m_nmosOverride = new QCheckBox(tr("Override NMOS Settings"), this);
  m_nmosLogBox = new QCheckBox(tr("NMOS Log to file"), this);
  m_nmosConfig = new QPushButton(tr("NMOS Config"), this);
  for (QCheckBox* b : {m_checkErrors, m_nmosOverride, m_nmosLogBox}) b->setStyleSheet(kBoxStyle);
  {
    uint32_t v = 0;
    bool save = false;
    if (kvCFGValueDword(KV_CFG_SHARED, kDevioBranch, kNmosOverrideKey, &v, 0) != KV_CFG_OK) {
      v = 0;
      kvCFGValueDword(KV_CFG_SHARED, kDevioBranch, kNmosOverrideKey, &v, 1);
      save = true;
    }
    m_nmosOverride->setChecked(v != 0);
    uint32_t log = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, kDebugBranch, "NMOSUseLog", &log, 0) != KV_CFG_OK) {
      log = 0;
      kvCFGValueDword(KV_CFG_SHARED, kDebugBranch, "NMOSUseLog", &log, 1);
      save = true;
    }
    if (save) saveIpStore();
    m_nmosLog = log != 0;
    m_nmosLogBox->setChecked(m_nmosLog);
  }
  m_checkErrors->setChecked(true);
  connect(m_nmosConfig, SIGNAL(clicked()), this, SLOT(onShowNmosCfg()));
  auto* top = new QHBoxLayout;
  top->addWidget(m_checkErrors);
  top->addWidget(m_nmosOverride);
  top->addWidget(m_nmosLogBox);
  top->addWidget(m_nmosConfig);

  // Channel row.
  auto* channelRow = new QHBoxLayout;
  m_channelLabel = new QLabel(s_storeMode ? tr("Channel/Instance") : tr("Channel"), this);
  m_channel = new QComboBox(this);
  channelRow->addWidget(m_channelLabel, 0, Qt::AlignVCenter);
  channelRow->addWidget(m_channel, 1);
  if (s_storeMode) {
    m_instance = new QComboBox(this);
    channelRow->addWidget(m_instance, 1);
    fillInstanceChoice();
    connect(m_instance, SIGNAL(currentIndexChanged(int)), this, SLOT(onSetConfig()));
  }

  // Pages.
  m_pagesBox = new QGroupBox(this);
  m_pagesBox->setStyleSheet("QGroupBox{margin-top:0px}");
  auto* pagesLayout = new QVBoxLayout(m_pagesBox);
  pagesLayout->setContentsMargins(0, 0, 0, 0);
  m_pages = new QStackedWidget(m_pagesBox);
  pagesLayout->addWidget(m_pages);

  auto* flowPage = new QWidget(m_pages);
  auto* g = new QGridLayout(flowPage);
  g->setColumnStretch(0, 4);
  g->setColumnStretch(1, 7);
  g->setColumnStretch(2, 2);
  g->setColumnStretch(3, 0);
  g->setColumnMinimumWidth(3, 110);
  g->setVerticalSpacing(4);
  m_type = new QComboBox(flowPage);
  m_format = new QComboBox(flowPage);
  g->addWidget(new QLabel(tr("Type"), flowPage), 1, 0);
  g->addWidget(m_type, 1, 1);
  g->addWidget(new QLabel(tr("Video Format"), flowPage), 2, 0);
  g->addWidget(m_format, 2, 1);
  g->addWidget(new QLabel(tr("Audio Channels per Flow"), flowPage), 3, 0);
  {
    auto* row = new QHBoxLayout;
    m_audChannels = new QComboBox(flowPage);
    m_audFlows = new QComboBox(flowPage);
    row->addWidget(m_audChannels, 1);
    row->addWidget(new QLabel(tr("Audio Flows"), flowPage), 1, Qt::AlignHCenter);
    row->addWidget(m_audFlows, 1);
    g->addLayout(row, 3, 1);
  }
  m_rxPacket = new QComboBox(flowPage);
  m_txPacket = new QComboBox(flowPage);
  g->addWidget(m_rxPacket, 3, 2);
  m_rxVersion = new QComboBox(flowPage);
  m_txVersion = new QComboBox(flowPage);
  m_lockAll = new QCheckBox(tr("lock all"), flowPage);
  g->addWidget(new QLabel(tr("Receive"), flowPage), 4, 0);
  g->addWidget(m_rxVersion, 4, 1);
  g->addWidget(m_lockAll, 4, 2);
  g->addWidget(new QLabel(tr("Send / μs"), flowPage), 10, 0);
  g->addWidget(m_txVersion, 10, 1);
  g->addWidget(m_txPacket, 10, 2);
  const QString rowNames[2][5] = {
      {tr("Source Address"), tr("Source port"), tr("Destination Address"), tr("Destination Port"), tr("Interface")},
      {tr("Source Address"), tr("Source Port"), tr("Destination Address"), tr("Destination Port"), tr("Interface")}};
  for (int side = 0; side < 2; ++side) {
    const int first = side == 0 ? 5 : 11;
    m_sourceIp[side] = new QLineAddress(flowPage);
    m_sourcePort[side] = new QLineEdit(flowPage);
    m_destinationIp[side] = new QLineAddress(flowPage);
    m_destinationPort[side] = new QLineEdit(flowPage);
    m_interface[side] = new QLineAddress(flowPage);
    const QString prefix = side == 0 ? "receive" : "transmit";
    m_sourceIp[side]->setObjectName(prefix + "SourceIp");
    m_sourcePort[side]->setObjectName(prefix + "SourcePort");
    m_destinationIp[side]->setObjectName(prefix + "DestinationIp");
    m_destinationPort[side]->setObjectName(prefix + "DestinationPort");
    m_interface[side]->setObjectName(prefix + "Interface");
    m_sourcePort[side]->setAlignment(Qt::AlignCenter);
    m_destinationPort[side]->setAlignment(Qt::AlignCenter);
    for (QLineEdit* e : {m_sourcePort[side], m_destinationPort[side]}) e->setValidator(portValidator(e));
    QWidget* fields[5] = {m_sourceIp[side], m_sourcePort[side], m_destinationIp[side], m_destinationPort[side],
                          m_interface[side]};
    for (int r = 0; r < 5; ++r) {
      m_use[side][r] = new QCheckBox(rowNames[side][r], flowPage);
      m_lock[side][r] = new QCheckBox(tr("lock"), flowPage);
      m_use[side][r]->setFocusPolicy(Qt::NoFocus);
      m_lock[side][r]->setFocusPolicy(Qt::NoFocus);
      g->addWidget(m_use[side][r], first + r, 0);
      g->addWidget(fields[r], first + r, 1);
      g->addWidget(m_lock[side][r], first + r, 2);
    }
  }
  {
    auto* essence = new QGroupBox(flowPage);
    essence->setAlignment(Qt::AlignHCenter);
    auto* v = new QVBoxLayout(essence);
    m_video = new QRadioButton(tr("Video"), essence);
    m_audio = new QRadioButton(tr("Audio"), essence);
    m_anc = new QRadioButton(tr("Anc"), essence);
    for (QRadioButton* r : {m_video, m_audio, m_anc}) {
      r->setStyleSheet(kRadioStyle);
      v->addWidget(r);
    }
    m_video->setChecked(true);
    g->addWidget(essence, 1, 3, 5, 1);
    m_flowsLabel = new QLabel(tr("Audio Flows"), flowPage);
    m_flowsLabel->setVisible(false);
    g->addWidget(m_flowsLabel, 10, 3, Qt::AlignBottom);
    m_flowGroup = new QGroupBox(flowPage);
    m_flowGroup->setAlignment(Qt::AlignHCenter);
    auto* fg = new QGridLayout(m_flowGroup);
    fg->setVerticalSpacing(12);
    for (int i = 0; i < 8; ++i) {
      m_flow[i] = new QRadioButton(QString::number(i + 1), m_flowGroup);
      m_flow[i]->setStyleSheet(kRadioStyle);
      m_flow[i]->setEnabled(false);
      fg->addWidget(m_flow[i], i / 2 + 1, i % 2);
    }
    m_flowGroup->setVisible(false);
    g->addWidget(m_flowGroup, 11, 3, 5, 1);
    m_saveSdp = new QPushButton(tr("Save Video SDP"), flowPage);
    m_saveSdp->setStyleSheet("padding-top: 2px; padding-bottom: 2px;");
    m_saveSdp->setFocusPolicy(Qt::NoFocus);
    g->addWidget(m_saveSdp, 19, 3);
  }
  m_pages->addWidget(flowPage);

  auto* multicastPage = new QWidget(m_pages);
  auto* mg = new QGridLayout(multicastPage);
  mg->setAlignment(Qt::AlignTop);
  mg->setVerticalSpacing(6);
  mg->setColumnStretch(0, 4);
  mg->setColumnStretch(1, 7);
  mg->setColumnStretch(2, 2);
  m_multicast = new QLineAddress(multicastPage);
  m_multicast->setObjectName("multicast");
  mg->addWidget(new QLabel(tr("Multicast Address"), multicastPage), 0, 0);
  mg->addWidget(m_multicast, 0, 1);
  m_pages->addWidget(multicastPage);

  // Clock group.
  auto* clock = new QGroupBox(this);
  clock->setStyleSheet("QGroupBox{margin-top:0px}");
  auto* cg = new QGridLayout(clock);
  cg->setVerticalSpacing(6);
  m_clockSource = new QComboBox(clock);
  m_clockInfo = new QLineEdit(tr("No PTP Found"), clock);
  m_clockTimeLabel = new QLabel(tr("Clock Time"), clock);
  m_clockTime = new QLineEdit("0", clock);
  m_clockTime->setAlignment(Qt::AlignLeft);
  m_useGm = new QCheckBox(tr("Clock Mac Address / ID"), clock);
  m_useGm->setFocusPolicy(Qt::NoFocus);
  m_grandMaster = new QLineEdit(clock);
  m_grandMaster->setEnabled(false);
  m_grandMaster->setStyleSheet("background-color:#404040;");
  m_domain = new QLineEdit(clock);
  m_clockInfo->setObjectName("clockInfo");
  m_clockTime->setObjectName("clockTime");
  m_grandMaster->setObjectName("grandMaster");
  m_domain->setObjectName("ptpDomain");
  cg->addWidget(new QLabel(tr("Clock Source"), clock), 0, 0);
  cg->addWidget(m_clockSource, 0, 1);
  cg->addWidget(new QLabel(tr("Clock Info"), clock), 1, 0);
  cg->addWidget(m_clockInfo, 1, 1);
  cg->addWidget(m_clockTimeLabel, 2, 0);
  cg->addWidget(m_clockTime, 2, 1);
  cg->addWidget(m_useGm, 3, 0);
  {
    auto* row = new QHBoxLayout;
    row->addWidget(m_grandMaster, 4);
    row->addWidget(m_domain, 1);
    cg->addLayout(row, 3, 1);
  }
  cg->addWidget(new QLabel(tr("Domain"), clock), 3, 2, Qt::AlignVCenter);
  cg->setColumnStretch(0, 4);
  cg->setColumnStretch(1, 7);
  cg->setColumnStretch(2, 2);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  m_load = new QPushButton(tr("Load File"), this);
  m_save = new QPushButton(tr("Save File"), this);
  m_accept = new QPushButton(tr("Accept"), this);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_load->setEnabled(m_nmosOverride->isChecked());
  for (QPushButton* b : {m_load, m_save, m_accept, m_cancel}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  if (s_storeMode) {
    m_cancel->setVisible(false);
  } else {
    m_urls = new QPushButton(tr("Show URLs"), this);
    m_urls->setFocusPolicy(Qt::NoFocus);
    m_urls->setAutoDefault(false);
    buttons->addWidget(m_urls);
    connect(m_urls, SIGNAL(clicked()), this, SLOT(showurls()));
  }
  for (QCheckBox* b : {m_checkErrors, m_nmosOverride, m_nmosLogBox, m_lockAll}) b->setFocusPolicy(Qt::NoFocus);
  m_nmosConfig->setFocusPolicy(Qt::NoFocus);
  m_nmosConfig->setAutoDefault(false);
  m_saveSdp->setAutoDefault(false);
  connect(m_load, SIGNAL(clicked()), this, SLOT(load()));
  connect(m_save, SIGNAL(clicked()), this, SLOT(save()));
  connect(m_saveSdp, SIGNAL(clicked()), this, SLOT(saveElement()));
  connect(m_accept, SIGNAL(clicked()), this, SLOT(ok()));
  connect(m_cancel, SIGNAL(clicked()), this, SLOT(cancel()));

  main->addLayout(channelRow);
  main->addLayout(top);
  main->addWidget(m_pagesBox, 1);
  main->addWidget(clock);
  main->addLayout(buttons);

  m_lock[0][kInterface]->setChecked(true);
  m_lock[1][kInterface]->setChecked(true);
  uint32_t maxChannels = 4;
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "MaxIntChannels", &maxChannels, 0) != KV_CFG_OK) maxChannels = 4;
  if (maxChannels > 64) maxChannels = 64;
  for (uint32_t j = 0; j < maxChannels; ++j) {
    m_locks.insert("ReceiveInterface" + QString::number(j), true);
    m_locks.insert("TransmitInterface" + QString::number(j), true);
  }

  // Error list dialog.
  m_errorDialog = new QDialog(this);
  m_errorDialog->setWindowTitle("Error List");
  m_errorDialog->setFixedSize(450, 250);
  {
    auto* eg = new QGridLayout(m_errorDialog);
    eg->setContentsMargins(10, 5, 10, 2);
    eg->setVerticalSpacing(6);
    m_errorText = new QTextEdit(m_errorDialog);
    m_errorText->setReadOnly(true);
    m_errorText->setStyleSheet("color: rgb(0, 0, 0);\nbackground-color: rgb(255, 255, 255);\n"
                               "alternate-background-color: rgb(100, 100, 100);\nselection-color: rgb(200, 200, 200);\n"
                               "selection-background-color: rgb(55, 55, 55);\nborder-color: rgb(10, 10, 10);");
    eg->addWidget(m_errorText, 0, 0, 3, 4, Qt::AlignTop);
    auto* okButton = new QPushButton("Ok", m_errorDialog);
    eg->addWidget(okButton, 4, 2, Qt::AlignHCenter);
    connect(okButton, SIGNAL(clicked()), m_errorDialog, SLOT(accept()));
  }
}

void QIPVideoConfig::fillChoiceLists()
{
  for (QComboBox* b : {m_channel, m_type, m_clockSource, m_rxVersion, m_txVersion}) b->clear();
  m_channel->addItem("channel-0", 0);
  m_type->addItem("SMPTE-2110", 1);
  m_clockSource->addItem(tr("Internal"), kClockInternal);
  m_clockSource->addItem(tr("H/W SMPTE 2059/PTP"), kClockHardPtp);
  m_clockSource->addItem(tr("S/W SMPTE 2059/PTP"), kClockSoftPtp);
  m_clockSource->addItem(tr("Free Run"), kClockFreeRun);
  for (QComboBox* b : {m_rxVersion, m_txVersion}) {
    b->addItem("IPv4");
    b->addItem("IPv6");
    b->setCurrentIndex(0);
  }
  for (int n = 0; n <= 16; n += 2) m_audChannels->addItem(QString::number(n), n);
  for (int n = 1; n <= 8; ++n) m_audFlows->addItem(QString::number(n), n);
  for (QComboBox* b : {m_rxPacket, m_txPacket}) {
    b->addItem("125", 125);
    b->addItem("1000", 1000);
  }
  for (const IpVideoFormat& f : ipVideoFormats()) m_format->addItem(QString::fromLatin1(f.label), qlonglong(f.code));
  m_channel->setEnabled(false);
  m_clockInfo->setText(tr("No PTP Found"));
  m_clockTime->setText("0");
  for (QComboBox* b : {m_audChannels, m_audFlows, m_rxPacket, m_txPacket}) b->setEnabled(false);
}

void QIPVideoConfig::fillInstanceChoice()
{
  if (!m_instance) return;
  QSettings settings;
  const QString scope = settings.value("ipconfig/scopeProgram", QCoreApplication::applicationDirPath() + "/corvanescope")
                            .toString();
  m_instance->blockSignals(true);
  m_instance->clear();
  for (const QString& name : ipInstanceOrder(scope)) m_instance->addItem(name, name);
  m_instance->blockSignals(false);
}

// ---------------------------------------------------------------------------
// Signal wiring

void QIPVideoConfig::connectSettingSignals() { wireSettingSignals(true); }
void QIPVideoConfig::disconnectSettingSignals() { wireSettingSignals(false); }

void QIPVideoConfig::wireSettingSignals(bool on)
{
  if (on == m_connected) return;
  m_connected = on;
  auto wire = [this, on](QObject* from, const char* signal, const char* slot) {
    if (on)
      connect(from, signal, this, slot);
    else
      disconnect(from, signal, this, slot);
  };
  wire(m_nmosOverride, SIGNAL(toggled(bool)), SLOT(onBoardSettingChanged(bool)));
  wire(m_nmosLogBox, SIGNAL(toggled(bool)), SLOT(toggleNmosLog(bool)));
  for (int side = 0; side < 2; ++side) {
    for (int r = 0; r < 5; ++r) {
      wire(m_use[side][r], SIGNAL(toggled(bool)), SLOT(onSettingChanged(bool)));
      wire(m_lock[side][r], SIGNAL(toggled(bool)), SLOT(onLockSetting(bool)));
    }
    wire(m_sourcePort[side], SIGNAL(editingFinished()), SLOT(onSettingChanged()));
    wire(m_destinationPort[side], SIGNAL(editingFinished()), SLOT(onSettingChanged()));
    wire(m_sourceIp[side], SIGNAL(processReturn()), SLOT(onSettingChanged()));
    wire(m_destinationIp[side], SIGNAL(processReturn()), SLOT(onSettingChanged()));
    wire(m_interface[side], SIGNAL(addressChanged()), SLOT(onInterfaceEdit()));
    wire(m_interface[side], SIGNAL(processReturn()), SLOT(onInterfaceAlert()));
  }
  wire(m_channel, SIGNAL(currentIndexChanged(int)), SLOT(onChannelSettingChanged(int)));
  wire(m_type, SIGNAL(currentIndexChanged(int)), SLOT(onTypeSettingChanged(int)));
  for (QComboBox* b : {m_rxVersion, m_txVersion, m_clockSource})
    wire(b, SIGNAL(currentIndexChanged(int)), SLOT(onSettingChanged(int)));
  for (QLineEdit* e : {m_clockTime, m_domain, m_grandMaster})
    wire(e, SIGNAL(editingFinished()), SLOT(onSettingChanged()));
  wire(m_multicast, SIGNAL(processReturn()), SLOT(onSettingChanged()));
  for (QRadioButton* r : {m_video, m_audio, m_anc}) wire(r, SIGNAL(toggled(bool)), SLOT(onSelectionChanged(bool)));
  for (QRadioButton* r : m_flow) wire(r, SIGNAL(toggled(bool)), SLOT(onSelectionChanged(bool)));
  wire(m_lockAll, SIGNAL(toggled(bool)), SLOT(onLockGroup(bool)));
  wire(m_format, SIGNAL(currentIndexChanged(int)), SLOT(onFormatChanged(int)));
  wire(m_audChannels, SIGNAL(currentIndexChanged(int)), SLOT(enableAudChannel(int)));
  wire(m_audFlows, SIGNAL(currentIndexChanged(int)), SLOT(enableAudFlow(int)));
  wire(m_rxPacket, SIGNAL(activated(int)), SLOT(onSettingChanged(int)));
  wire(m_txPacket, SIGNAL(activated(int)), SLOT(onSettingChanged(int)));
  wire(m_useGm, SIGNAL(toggled(bool)), SLOT(onUseGmId(bool)));
}

// ---------------------------------------------------------------------------
// Small helpers

bool QIPVideoConfig::hasEssenceChoice() const { return m_type->currentData().toInt() == 1; }
bool QIPVideoConfig::isVideoSelected() const { return !hasEssenceChoice() || m_video->isChecked(); }
bool QIPVideoConfig::isAudioSelected() const { return hasEssenceChoice() && m_audio->isChecked(); }
int QIPVideoConfig::currentChannel() const { return qMax(0, m_channel->currentData().toInt()); }

int QIPVideoConfig::selectedFlow() const
{
  for (int i = 0; i < 8; ++i)
    if (m_flow[i]->isChecked()) return i;
  return -1;
}

int QIPVideoConfig::flowCount() const { return qBound(1, m_audFlows->currentData().toInt(), 8); }

void QIPVideoConfig::flowSelectors(uint32_t& receive, uint32_t& transmit) const
{
  if (isVideoSelected()) {
    receive = kSelReceiveVideo;
    transmit = kSelTransmitVideo;
  } else if (isAudioSelected()) {
    receive = kSelReceiveAudio;
    transmit = kSelTransmitAudio;
  } else {
    receive = kSelReceiveAnc;
    transmit = kSelTransmitAnc;
  }
}

IpPageSettings QIPVideoConfig::pageSettings() const
{
  IpPageSettings p;
  p.videoType = uint32_t(m_type->currentData().toLongLong());
  p.essence = isVideoSelected() ? IpEssence::Video : isAudioSelected() ? IpEssence::Audio : IpEssence::Anc;
  p.audioFlow = p.essence == IpEssence::Audio ? qMax(0, selectedFlow()) : -1;
  IpFlowFields* sides[2] = {&p.receive, &p.transmit};
  for (int s = 0; s < 2; ++s) {
    IpFlowFields& f = *sides[s];
    f.sourceIp = m_sourceIp[s]->address();
    f.sourcePort = QString::number(portNumber(m_sourcePort[s]));
    f.destinationIp = m_destinationIp[s]->address();
    f.destinationPort = QString::number(portNumber(m_destinationPort[s]));
    f.interfaceIp = m_interface[s]->address();
    f.flags = 0;
    for (int r = 0; r < 5; ++r)
      if (m_use[s][r]->isChecked()) f.flags |= kRowFlag[r];
  }
  p.receivePacketLength = m_rxPacket->currentData().toString();
  p.transmitPacketLength = m_txPacket->currentData().toString();
  p.audioChannels = m_audChannels->currentData().toString();
  p.clockType = QString::number(m_clockSource->currentData().toLongLong());
  p.signalFormat = QString::number(m_format->currentData().toLongLong());
  p.grandMaster = m_grandMaster->text();
  p.domain = QString::number(portNumber(m_domain));
  p.nmosOverride = m_nmosOverride->isChecked();
  p.multicastAddress = m_multicast->address();
  return p;
}

void QIPVideoConfig::storeDialogSettings() { storeIpPage(pageSettings(), currentChannel()); }

void QIPVideoConfig::showLockStates()
{
  const auto states = ipLockStates(m_locks, currentChannel());
  const bool was = m_connected;
  disconnectSettingSignals();
  for (int i = 0; i < 10; ++i) m_lock[i / 5][i % 5]->setChecked(states[size_t(i)]);
  if (was) connectSettingSignals();
}

int32_t QIPVideoConfig::send(MEDIACMD* cmd)
{
  if (seams().sendBlock) return seams().sendBlock(cmd);
  if (!g_previewEngine) return 0;
  return mcmdSetMode(nullptr, cmd);
}

QStringList QIPVideoConfig::localAddresses(bool upOnly) const
{
  if (seams().localAddresses) return seams().localAddresses(upOnly);
  return systemAddresses(upOnly);
}

void QIPVideoConfig::showErrors(const QString& text)
{
  m_errorText->setPlainText(text);
  if (seams().showErrors)
    seams().showErrors(text);
  else
    m_errorDialog->exec();
}

IpSdpChoices QIPVideoConfig::sdpChoices() const
{
  IpSdpChoices c;
  c.channel = currentChannel();
  c.element = isVideoSelected() ? IpEssence::Video : isAudioSelected() ? IpEssence::Audio : IpEssence::Anc;
  c.flowCount = flowCount();
  const IpPageSettings p = pageSettings();
  c.receiveFlags = p.receive.flags;
  c.transmitFlags = p.transmit.flags;
  c.formatCode = uint32_t(m_format->currentData().toLongLong());
  c.clock.useGrandMaster = m_useGm->isChecked();
  c.clock.clockSourceIndex = m_clockSource->currentIndex();
  c.clock.grandMaster = m_grandMaster->text().toStdString();
  c.clock.domain = m_domain->text().toStdString();
  c.sessionId = std::to_string(QDateTime::currentMSecsSinceEpoch() * 1000ull);
  return c;
}

QString QIPVideoConfig::settingsFolder(bool make) const
{
  QString dir = m_startFolder;
  if (dir.isEmpty()) {
    QSettings settings;
    dir = settings.value("ipconfig/settingsFolder", defaultDocumentsFolder()).toString();
  }
  if (make) QDir().mkpath(dir);
  return dir;
}

// ---------------------------------------------------------------------------
// Refresh and player exchange

void QIPVideoConfig::refreshFromPlayer(bool)
{
  showLockStates();
  if (s_storeMode) {
    refreshFromStore();
    return;
  }
  disconnectSettingSignals();
  MEDIACMD c;
  freshBlock(c);
  c.command = MCMD_GET_ITEM;
  c.item = 800;
  c.flags = 0x12570;
  send(&c);
  const int c0 = currentChannel();
  if (c.value == 0) {
    m_type->clear();
    m_type->addItem("N/A", -1);
    m_type->setCurrentIndex(0);
    connectSettingSignals();
    return;
  }
  const int stored = readIpKey("VideoType", false, c0).toInt();
  if (stored != c.value) {
    // The board runs another IP type: it takes the stored one on reopening.
    if (m_building)
      m_reloadPending = true;
    else
      reloadMedia();
  }
  selectByData(m_type, stored ? stored : c.value);

  uint32_t rxSel = 0, txSel = 0;
  flowSelectors(rxSel, txSel);
  int flow = 0;
  if (rxSel == kSelReceiveAudio) flow = qMax(0, selectedFlow());
  if (flow == 0) m_flow[0]->setChecked(true);
  const int channels = m_audChannels->currentData().toInt();

  for (int side = 0; side < 2; ++side) {
    freshBlock(c);
    c.command = MCMD_GET_ITEM;
    c.item = 801;
    c.flags = 0x12571;
    c.speed = flow;
    c.dataMask = uint32_t(channels * flowCount()) << 16 | uint32_t(channels);
    c.value = int32_t(side == 0 ? rxSel : txSel);
    std::memset(c.data, 0, mcmdDataCapacity(&c));
    send(&c);
    if (c.value == 0) continue;
    QString t[3];
    getTexts(c, t);
    m_sourceIp[side]->setAddress(t[0]);
    m_destinationIp[side]->setAddress(t[1]);
    m_interface[side]->setAddress(t[2]);
    if (side == 1) m_multicast->setAddress(t[1]);
    m_sourcePort[side]->setText(QString::number(c.start));
    m_destinationPort[side]->setText(QString::number(c.end));
    for (int r = 0; r < 5; ++r) m_use[side][r]->setChecked(c.audioMask & kRowFlag[r]);
  }

  freshBlock(c);
  c.command = MCMD_GET_ITEM;
  c.item = 802;
  c.flags = 0x12570;
  c.speed = 0;
  send(&c);
  selectByData(m_clockSource, uint32_t(c.value));
  m_domain->setText(QString::number(c.end));

  const int perFlow = readIpKey("ReceiveAudChannels", false, c0).toInt();
  selectByData(m_audChannels, perFlow);
  const int total = readIpKey("ReceiveAudTotalChannels", false, c0).toInt();
  const int flows = perFlow > 0 ? total / perFlow : 0;
  selectByData(m_audFlows, flows);
  for (int i = 0; i < 8; ++i) m_flow[i]->setEnabled(isAudioSelected() && i < flows);
  updatePtpFollower();
  connectSettingSignals();
}

void QIPVideoConfig::refreshFromStore()
{
  disconnectSettingSignals();
  const int c = currentChannel();
  const int perFlowRx = readIpKey("ReceiveAudChannels", false, c).toInt();
  const int flows = readIpKey("ReceiveAudTotalChannels", false, c).toInt() / (perFlowRx ? perFlowRx : 2);
  selectByData(m_audFlows, flows);
  for (int i = 0; i < 8; ++i) m_flow[i]->setEnabled(isAudioSelected() && i < flows);
  int f = qMax(0, selectedFlow());
  if (f == 0) m_flow[0]->setChecked(true);
  selectByData(m_type, readIpKey("VideoType", false, c).toLongLong());
  selectByData(m_format, readIpKey("SignalFormat", false, c).toLongLong());

  const IpEssence e = isVideoSelected() ? IpEssence::Video : isAudioSelected() ? IpEssence::Audio : IpEssence::Anc;
  const IpPageSettings p = loadIpPage(c, e, f);
  if (e != IpEssence::Anc) selectByData(m_audChannels, readIpKey("TransmitAudChannels", false, c).toInt());
  const IpFlowFields* sides[2] = {&p.receive, &p.transmit};
  for (int s = 0; s < 2; ++s) {
    m_sourceIp[s]->setAddress(sides[s]->sourceIp);
    m_sourcePort[s]->setText(sides[s]->sourcePort);
    m_destinationIp[s]->setAddress(sides[s]->destinationIp);
    m_destinationPort[s]->setText(sides[s]->destinationPort);
    m_interface[s]->setAddress(sides[s]->interfaceIp);
    for (int r = 0; r < 5; ++r) m_use[s][r]->setChecked(sides[s]->flags & kRowFlag[r]);
  }
  if (e == IpEssence::Audio) {
    selectByData(m_rxPacket, p.receivePacketLength.toInt());
    selectByData(m_txPacket, p.transmitPacketLength.toInt());
  }
  selectByData(m_clockSource, p.clockType.toLongLong());
  m_domain->setText(p.domain);
  m_grandMaster->setText(p.grandMaster);
  m_multicast->setAddress(p.multicastAddress);
  if (m_interface[0]->address() == kUnset || m_interface[1]->address() == kUnset ||
      m_multicast->address() == kUnset || readIpKey("nmosip", true, 0).isEmpty())
    fillUnsetAddresses();
  connectSettingSignals();
}

void QIPVideoConfig::applyToPlayer(bool commit)
{
  if (s_storeMode) {
    storeDialogSettings();
    return;
  }
  disconnectSettingSignals();
  uint32_t rxSel = 0, txSel = 0;
  flowSelectors(rxSel, txSel);
  const int flow = rxSel == kSelReceiveAudio ? qMax(0, selectedFlow()) : 0;
  const int channels = m_audChannels->currentData().toInt();
  const uint32_t layout = uint32_t(channels * flowCount()) << 16 | uint32_t(channels);

  MEDIACMD c;
  freshBlock(c);
  c.command = MCMD_SET_ITEM;
  c.item = 800;
  c.flags = 0x12570;
  c.value = m_type->currentData().toInt();
  send(&c);

  for (int side = 0; side < 2; ++side) {
    c.command = MCMD_SET_ITEM;
    c.item = 801;
    c.flags = commit ? 0x12570 : 0x12571;
    c.speed = flow;
    c.value = int32_t(side == 0 ? rxSel : txSel);
    c.start = portNumber(m_sourcePort[side]);
    c.end = portNumber(m_destinationPort[side]);
    // The board reads an audio flow's channel count from the high half and
    // its destination port from the low half.
    c.dataMask = rxSel == kSelReceiveAudio ? (uint32_t(channels) << 16 | (uint32_t(c.end) & 0xFFFF)) : layout;
    putTexts(c, m_sourceIp[side]->address(), m_destinationIp[side]->address(), m_interface[side]->address());
    uint32_t use = 0;
    for (int r = 0; r < 5; ++r)
      if (m_use[side][r]->isChecked()) use |= kRowFlag[r];
    c.audioMask = use;
    send(&c);
  }

  c.command = MCMD_SET_ITEM;
  c.item = 802;
  c.flags = 0x12570;
  c.speed = 0;
  c.value = int32_t(m_clockSource->currentData().toLongLong());
  c.start = 0;
  c.end = portNumber(m_domain);
  send(&c);
  connectSettingSignals();
}

void QIPVideoConfig::reloadMedia()
{
  m_reloadPending = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString path = getMediaFile();
  if (g_previewEngine && closeEngineForReload()) emit loadFile(path);
  QCoreApplication::processEvents();
  QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------
// Exits

void QIPVideoConfig::ok()
{
  m_accepted = true;
  if (s_storeMode) {
    storeDialogSettings();
    checkSettings();
    endStoreMode();
    return;
  }
  applyToPlayer(true);
  checkSettings();
  done(1);
}

void QIPVideoConfig::endStoreMode()
{
  // Store mode used to end the whole program here; the dialog now only
  // closes, the application stays.
  if (m_clockTimer) killTimer(m_clockTimer);
  m_clockTimer = 0;
  if (m_ptp) kvPTPEnd(m_ptp);
  m_ptp = nullptr;
  done(m_accepted ? 1 : 0);
}

void QIPVideoConfig::selectEssence(IpEssence essence, int flow)
{
  QRadioButton* r = essence == IpEssence::Video ? m_video : essence == IpEssence::Audio ? m_audio : m_anc;
  r->setChecked(true);
  if (flow >= 0 && flow < 8) m_flow[flow]->setChecked(true);
}

void QIPVideoConfig::cancel()
{
  if (s_storeMode) {
    refreshFromStore();
    endStoreMode();
    return;
  }
  disconnectSettingSignals();
  selectEssence(IpEssence::Video, -1);
  refreshFromStore();
  applyToPlayer(false);
  selectEssence(IpEssence::Anc, -1);
  refreshFromStore();
  applyToPlayer(false);
  selectEssence(IpEssence::Audio, -1);
  for (int i = 0; i < 8; ++i) {
    m_flow[i]->setChecked(true);
    refreshFromStore();
    applyToPlayer(false);
  }
  done(0);
}

void QIPVideoConfig::showurls()
{
  if (s_storeMode) {
    refreshFromStore();
    return;
  }
  done(3);
}

void QIPVideoConfig::walkEssences()
{
  const bool video = m_video->isChecked(), anc = m_anc->isChecked();
  const int flow = selectedFlow();
  selectEssence(IpEssence::Video, -1);
  refreshFromStore();
  applyToPlayer(false);
  selectEssence(IpEssence::Anc, -1);
  refreshFromStore();
  applyToPlayer(false);
  selectEssence(IpEssence::Audio, -1);
  for (int i = 0; i < 8; ++i) {
    m_flow[i]->setChecked(true);
    refreshFromStore();
    applyToPlayer(false);
  }
  disconnectSettingSignals();
  selectEssence(video ? IpEssence::Video : anc ? IpEssence::Anc : IpEssence::Audio, flow);
  connectSettingSignals();
  refreshFromPlayer();
}

// ---------------------------------------------------------------------------
// Files

void QIPVideoConfig::load()
{
  const QString filter = tr("Settings File (*.ipp);; Session Description File (*.sdp);; Text File (*.txt);; All files (*.*)");
  const QString dir = settingsFolder(false);
  const QString name = seams().openFile ? seams().openFile(tr("Ini File"), dir, filter)
                                        : QFileDialog::getOpenFileName(nullptr, tr("Ini File"), dir, filter);
  if (name.isEmpty()) return;
  loadFrom(QDir::toNativeSeparators(name));
}

void QIPVideoConfig::loadFrom(const QString& file)
{
  QFile f(file);
  if (!f.exists()) return;
  writeIpKey("lastConfigPath", QFileInfo(file).absolutePath(), true, 0);
  if (!f.open(QIODevice::ReadOnly)) {
    ErrOut("ERROR: the IP settings file %s could not be opened", file.toUtf8().constData());
    return;
  }
  const std::string text = f.readAll().toStdString();
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty() || !isIppMarkLine(lines.front())) {
    if (QFileInfo(file).suffix() == "sdp") {
      const int c = currentChannel();
      IpLockMap& locks = m_locks;
      const IpSdpRead r = parseSdp(text, c, [&locks, c](const std::string& key) {
        return isIpKeyLocked(locks, QString::fromStdString(key), c);
      });
      applyIpWrites(r.writes);
      saveIpStore();
      disconnectSettingSignals();
      for (int r0 = 0; r0 < 5; ++r0) {
        if (r.checkReceive & kRowFlag[r0]) m_use[0][r0]->setChecked(true);
        if (r.checkTransmit & kRowFlag[r0]) m_use[1][r0]->setChecked(true);
      }
      connectSettingSignals();
    } else {
      ErrOut("Not a valid config file");
    }
    walkEssences();
    return;
  }
  const IppRead r = parseIppText(text, m_channel->count());
  applyIpWrites(r.writes);
  if (r.stopped) {
    refreshFromPlayer();
    return;
  }
  saveIpStore();
  walkEssences();
}

void QIPVideoConfig::save()
{
  const QString filter = tr("Settings File (*.ipp);; Session Description File (*.sdp);; Text File (*.txt);; All files (*.*)");
  const QString dir = settingsFolder(true);
  const QString name = seams().saveFile ? seams().saveFile(tr("Ini File"), dir, filter)
                                        : QFileDialog::getSaveFileName(nullptr, tr("Ini File"), dir, filter);
  if (name.isEmpty()) return;
  m_startFolder = QFileInfo(name).absolutePath();
  saveTo(QDir::toNativeSeparators(name));
}

namespace {
bool writeWhole(const QString& file, const std::string& text)
{
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(text.data(), qint64(text.size())) != qint64(text.size()) || !f.flush()) {
    ErrOut("ERROR: %s could not be written", file.toUtf8().constData());
    return false;
  }
  return true;
}
} // namespace

void QIPVideoConfig::saveTo(const QString& file)
{
  bool ok = true;
  if (QFileInfo(file).suffix() == "sdp") {
    const IpSdpTexts t = buildChannelSdp(sdpChoices(), storeKeyReader());
    const std::string name = file.toStdString();
    ok = writeWhole(QString::fromStdString(sdpPairName(name, true)), t.receive) &&
         writeWhole(QString::fromStdString(sdpPairName(name, false)), t.transmit);
  } else {
    ok = writeWhole(file, buildIppText(storeKeyReader(), m_channel->count(), flowCount(), readNmosOverride()));
  }
  if (!ok) showErrors(tr("The file %1 could not be written.").arg(file) + "\n");
}

void QIPVideoConfig::saveElement()
{
  const QString dir = settingsFolder(true);
  const QString filter = tr("Session Description File (*.sdp);; All files (*.*)");
  const QString name = seams().saveFile ? seams().saveFile(m_saveSdp->text(), dir, filter)
                                        : QFileDialog::getSaveFileName(nullptr, m_saveSdp->text(), dir, filter);
  if (name.isEmpty()) return;
  m_startFolder = QFileInfo(name).absolutePath();
  saveElementTo(QDir::toNativeSeparators(name));
}

void QIPVideoConfig::saveElementTo(const QString& file)
{
  // The element's files show what the store holds: the page goes there first.
  if (s_storeMode) storeDialogSettings();
  const IpSdpTexts t = buildElementSdp(sdpChoices(), storeKeyReader());
  const std::string name = file.toStdString();
  const bool ok = writeWhole(QString::fromStdString(sdpPairName(name, true)), t.receive) &&
                  writeWhole(QString::fromStdString(sdpPairName(name, false)), t.transmit);
  if (!ok) showErrors(tr("The file %1 could not be written.").arg(file) + "\n");
}

// ---------------------------------------------------------------------------
// Edit rules

void QIPVideoConfig::onSettingChanged()
{
  updatePtpFollower();
  updateLockedItems(sender());
  applyToPlayer(false);
}

void QIPVideoConfig::onSettingChanged(int)
{
  updatePtpFollower();
  applyToPlayer(false);
}

void QIPVideoConfig::onSettingChanged(bool)
{
  updatePtpFollower();
  applyToPlayer(false);
}

void QIPVideoConfig::onFileSettingChanged(bool value)
{
  writeIpKey("IpUseFileSettings", value ? "1" : "0", false, currentChannel());
  refreshFromPlayer();
}

void QIPVideoConfig::onLockSetting(bool)
{
  const int c = currentChannel();
  for (int i = 0; i < 10; ++i)
    m_locks[QString(kLockKeys[size_t(i)]) + QString::number(c)] = m_lock[i / 5][i % 5]->isChecked();
  QObject* from = sender();
  updateLockedItems(from ? from : m_lockAll);
}

void QIPVideoConfig::onLockGroup(bool on)
{
  disconnectSettingSignals();
  for (int i = 0; i < 10; ++i) m_lock[i / 5][i % 5]->setChecked(on);
  connectSettingSignals();
  const int c = currentChannel();
  for (int i = 0; i < 10; ++i) m_locks[QString(kLockKeys[size_t(i)]) + QString::number(c)] = on;
  updateLockedItems(m_lockAll);
}

QLineEdit* QIPVideoConfig::lineForRow(int side, int row) const
{
  return row == kSourcePort ? m_sourcePort[side] : row == kDestinationPort ? m_destinationPort[side] : nullptr;
}

void QIPVideoConfig::updateLockedItems(QObject* from)
{
  const bool was = m_connected;
  disconnectSettingSignals();
  const int c = currentChannel();
  if (!s_storeMode) {
    updateLockedItemsForScopes(from);
  } else {
    struct Group {
      int side, row;
    };
    const Group groups[8] = {{0, kDestinationIp}, {0, kSourceIp},   {1, kDestinationIp}, {1, kSourceIp},
                             {0, kDestinationPort}, {0, kSourcePort}, {1, kDestinationPort}, {1, kSourcePort}};
    for (const Group& g : groups) {
      QObject* field = lineForRow(g.side, g.row);
      if (!field) field = g.row == kSourceIp ? static_cast<QObject*>(m_sourceIp[g.side]) : m_destinationIp[g.side];
      if (from != field && from != m_lock[g.side][g.row] && from != m_lockAll) continue;
      if (!isIpKeyLocked(m_locks, lockKey(g.side, g.row), c)) continue;
      const RowKeys& k = kRowKeys[g.side][g.row];
      const QString value = k.text ? (g.row == kSourceIp ? m_sourceIp[g.side] : m_destinationIp[g.side])->address()
                                   : QString::number(portNumber(lineForRow(g.side, g.row)));
      for (int f = 0; f < kAudioFlows; ++f) writeIpKey(k.audio + QString::number(f), value, k.text, c);
      writeIpKey(k.anc, value, k.text, c);
      writeIpKey(k.video, value, k.text, c);
    }
  }
  if (from == m_lock[0][kInterface] || from == m_lock[1][kInterface]) {
    if (was) connectSettingSignals();
    onInterfaceEdit();
    return;
  }
  if (was) connectSettingSignals();
}

void QIPVideoConfig::updateLockedItemsForScopes(QObject* from)
{
  const int c = currentChannel();
  // An edit of a field whose key is not locked propagates nothing.
  for (int side = 1; side >= 0; --side)
    for (int row : {kSourcePort, kDestinationPort, kSourceIp, kDestinationIp}) {
      QObject* field = lineForRow(side, row);
      if (!field) field = row == kSourceIp ? static_cast<QObject*>(m_sourceIp[side]) : m_destinationIp[side];
      if ((from == field || from == m_lock[side][row]) && !isIpKeyLocked(m_locks, lockKey(side, row), c)) return;
    }

  // The flows in read and write order: video, audio 0-7, anc.
  struct Flow {
    uint32_t selector;
    int index;
  };
  std::vector<Flow> flows[2];
  for (int side = 0; side < 2; ++side) {
    flows[side].push_back({side == 0 ? kSelReceiveVideo : kSelTransmitVideo, 0});
    for (int f = 0; f < kAudioFlows; ++f) flows[side].push_back({side == 0 ? kSelReceiveAudio : kSelTransmitAudio, f});
    flows[side].push_back({side == 0 ? kSelReceiveAnc : kSelTransmitAnc, 0});
  }
  QString read[2][10][3];
  MEDIACMD c0;
  freshBlock(c0);
  for (int side = 0; side < 2; ++side)
    for (size_t i = 0; i < flows[side].size(); ++i) {
      c0.command = MCMD_GET_ITEM;
      c0.item = 801;
      c0.flags = 0x12051;
      c0.value = int32_t(flows[side][i].selector);
      c0.speed = flows[side][i].index;
      std::memset(c0.data, 0, mcmdDataCapacity(&c0));
      send(&c0);
      getTexts(c0, read[side][i]);
    }

  for (int side = 0; side < 2; ++side) {
    const int other = 1 - side;
    MEDIACMD w;
    freshBlock(w);
    w.command = MCMD_SET_ITEM;
    w.item = 801;
    w.flags = 0x12051;
    // The board takes the source port with 0x100 and the destination port
    // with 0x400; a port that is not locked is not carried.
    if (isIpKeyLocked(m_locks, lockKey(side, kSourcePort), c)) {
      w.start = portNumber(m_sourcePort[side]);
      w.flags |= 0x100;
    }
    if (isIpKeyLocked(m_locks, lockKey(side, kDestinationPort), c)) {
      w.end = portNumber(m_destinationPort[side]);
      w.flags |= 0x400;
    }
    const bool srcLocked = isIpKeyLocked(m_locks, lockKey(side, kSourceIp), c);
    const bool dstLocked = isIpKeyLocked(m_locks, lockKey(side, kDestinationIp), c);
    const bool ifLocked = isIpKeyLocked(m_locks, lockKey(side, kInterface), c);
    const bool ownInterface = from == m_interface[side] || from == m_lock[side][kInterface] || from == m_lockAll;
    const QString iface = (ownInterface ? m_interface[side] : m_interface[other])->address();
    for (size_t i = 0; i < flows[side].size(); ++i) {
      w.value = int32_t(flows[side][i].selector);
      w.speed = flows[side][i].index;
      // For audio flows the low half of the layout word is the destination
      // port: left at all ones the board keeps its own.
      w.dataMask = 0xFFFFFFFFu;
      putTexts(w, srcLocked ? m_sourceIp[side]->address() : read[side][i][0],
               dstLocked ? m_destinationIp[side]->address() : read[side][i][1], ifLocked ? iface : read[side][i][2]);
      send(&w);
    }
  }
}

QString QIPVideoConfig::interfaceSender(QObject* from, bool* receive) const
{
  *receive = from == m_interface[0];
  return (*receive ? m_interface[0] : m_interface[1])->address();
}

void QIPVideoConfig::onInterfaceEdit()
{
  QObject* from = sender();
  if (!qobject_cast<QLineAddress*>(from)) from = nullptr;
  bool receive = false;
  const QString address = interfaceSender(from, &receive);
  const int side = receive ? 0 : 1;
  const RowKeys& k = kRowKeys[side][kInterface];
  const char* key = isVideoSelected() ? k.video : isAudioSelected() ? k.audio : k.anc;
  if (!localAddresses(false).contains(address)) return;
  const int c = currentChannel();
  if (s_storeMode) {
    for (int s = 0; s < 2; ++s)
      if (isIpKeyLocked(m_locks, lockKey(s, kInterface), c)) {
        const RowKeys& ks = kRowKeys[s][kInterface];
        for (const char* name : {ks.video, ks.audio, ks.anc}) writeIpKey(name, address, true, c);
      }
    writeIpKey(key, address, true, c);
  } else if (from && isIpKeyLocked(m_locks, lockKey(side, kInterface), c)) {
    updateLockedItems(from);
  } else {
    applyToPlayer(false);
  }
  refreshFromPlayer();
}

void QIPVideoConfig::onInterfaceAlert()
{
  if (m_accepted || !m_checkErrors->isChecked()) return;
  bool receive = false;
  const QString address = interfaceSender(sender(), &receive);
  QString message;
  if (!localAddresses(false).contains(address))
    message = "The IP " + address + " does not exist!  Please correct the adapter or setting\n";
  if (message.isEmpty()) return;
  const int c = currentChannel();
  if (!isIpKeyLocked(m_locks, "ReceiveInterface", c) || !isIpKeyLocked(m_locks, "TransmitInterface", c))
    message += "Warning: Lock not set, change will not be reflected in all cases";
  showErrors(message);
}

void QIPVideoConfig::enableAudChannel(int)
{
  const int channels = m_audChannels->currentData().toInt();
  const int total = channels * flowCount();
  if (s_storeMode) {
    const int c = currentChannel();
    writeIpKey("ReceiveAudChannels", QString::number(channels), false, c);
    writeIpKey("TransmitAudChannels", QString::number(channels), false, c);
    writeIpKey("ReceiveAudTotalChannels", QString::number(total), false, c);
    writeIpKey("TransmitAudTotalChannels", QString::number(total), false, c);
    saveIpStore();
  } else {
    MEDIACMD c;
    freshBlock(c);
    c.command = MCMD_SET_ITEM;
    c.item = 800;
    c.flags = 0x10050;
    c.value = m_type->currentData().toInt();
    c.dataMask = uint32_t(channels) + (uint32_t(total) << 16);
    send(&c);
  }
  applyToPlayer(false);
}

void QIPVideoConfig::enableAudFlow(int)
{
  const int flows = flowCount();
  for (int i = 0; i < 8; ++i) m_flow[i]->setEnabled(i < flows);
  const int total = flows * m_audChannels->currentData().toInt();
  if (s_storeMode) {
    const int c = currentChannel();
    writeIpKey("ReceiveAudTotalChannels", QString::number(total), false, c);
    writeIpKey("TransmitAudTotalChannels", QString::number(total), false, c);
    saveIpStore();
  } else {
    MEDIACMD c;
    freshBlock(c);
    c.command = MCMD_SET_ITEM;
    c.item = 800;
    c.flags = 0x10050;
    c.value = m_type->currentData().toInt();
    send(&c);
  }
  applyToPlayer(false);
}

void QIPVideoConfig::audChanUseSingle(bool single)
{
  const int c = currentChannel();
  writeIpKey("AudioFlowType", single ? "0" : "1", false, c);
  if (!single) {
    m_audFlows->setEnabled(true);
  } else {
    disconnectSettingSignals();
    m_audFlows->setCurrentIndex(0);
    connectSettingSignals();
    m_audFlows->setEnabled(false);
    const QString perFlow = QString::number(m_audChannels->currentData().toInt());
    writeIpKey("ReceiveAudTotalChannels", perFlow, false, c);
    writeIpKey("TransmitAudTotalChannels", perFlow, false, c);
    saveIpStore();
  }
  for (QRadioButton* r : m_flow) {
    r->setEnabled(!single);
    r->setAutoExclusive(!single);
    if (r->isChecked()) r->setChecked(false);
  }
  refreshFromPlayer();
}

void QIPVideoConfig::onFormatChanged(int)
{
  writeIpKey("SignalFormat", QString::number(m_format->currentData().toLongLong()), false, currentChannel());
}

void QIPVideoConfig::onTypeSettingChanged(int index)
{
  const int type = m_type->itemData(index).toInt();
  double scale = 1.0;
  if (QScreen* screen = QGuiApplication::primaryScreen()) scale = screen->logicalDotsPerInchY() / 96.0;
  int width = 660;
  if (type == 1 || type == 8) {
    for (QRadioButton* r : {m_video, m_audio, m_anc}) r->setVisible(true);
    m_clockTimeLabel->setVisible(type != 8);
    m_clockTime->setVisible(type != 8);
    width = 640;
  } else {
    for (QRadioButton* r : {m_video, m_audio, m_anc}) r->setVisible(false);
    m_clockTimeLabel->setVisible(false);
    m_clockTime->setVisible(false);
  }
  setFixedSize(int(width * scale), int(640 * scale));
  writeIpKey("VideoType", QString::number(m_type->currentData().toInt()), false, currentChannel());
  saveIpStore();
  refreshFromPlayer();
  if (m_type->currentData().toInt() == 1) checkSettings();
}

void QIPVideoConfig::onChannelSettingChanged(int)
{
  disconnect(m_lockAll, SIGNAL(toggled(bool)), this, SLOT(onLockGroup(bool)));
  m_lockAll->setChecked(false);
  if (m_connected) connect(m_lockAll, SIGNAL(toggled(bool)), this, SLOT(onLockGroup(bool)));
  refreshFromPlayer();
}

void QIPVideoConfig::onSelectionChanged(bool value)
{
  disconnect(m_lockAll, SIGNAL(toggled(bool)), this, SLOT(onLockGroup(bool)));
  m_lockAll->setChecked(false);
  if (m_connected) connect(m_lockAll, SIGNAL(toggled(bool)), this, SLOT(onLockGroup(bool)));
  if (value) refreshFromPlayer();
  const bool audio = m_audio->isChecked();
  m_flowGroup->setVisible(audio);
  m_flowsLabel->setVisible(audio);
  if (audio) {
    m_saveSdp->setText(tr("Save Audio SDP"));
    for (int i = 0; i < 8; ++i) m_flow[i]->setEnabled(i < flowCount());
  } else {
    m_saveSdp->setText(m_video->isChecked() ? tr("Save Video SDP") : tr("Save Anc SDP"));
  }
  for (QComboBox* b : {m_audChannels, m_audFlows, m_rxPacket, m_txPacket}) b->setEnabled(audio);
}

void QIPVideoConfig::onBoardSettingChanged(bool value)
{
  writeNmosOverride(value ? 1 : 0);
  if (value) {
    applyNmosOverride(true);
  } else {
    bool confirmed = false;
    if (seams().confirmNmosOff) {
      confirmed = seams().confirmNmosOff();
    } else {
      QDialog box(this);
      auto* v = new QVBoxLayout(&box);
      v->setContentsMargins(10, 10, 10, 10);
      v->setSpacing(10);
      auto* text = new QLabel(tr("Using NMOS may over write your current settings. Continue?"), &box);
      QFont f = font();
      f.setPointSize(10);
      text->setFont(f);
      v->addWidget(text);
      auto* row = new QHBoxLayout;
      row->setContentsMargins(10, 10, 10, 10);
      row->setSpacing(10);
      auto* okButton = new QPushButton(tr("OK"), &box);
      auto* cancelButton = new QPushButton(tr("CANCEL"), &box);
      okButton->setFixedWidth(100);
      row->addWidget(okButton, 0, Qt::AlignHCenter);
      row->addWidget(cancelButton, 0, Qt::AlignHCenter);
      v->addLayout(row);
      connect(okButton, SIGNAL(clicked()), &box, SLOT(accept()));
      connect(cancelButton, SIGNAL(clicked()), &box, SLOT(reject()));
      confirmed = box.exec() == QDialog::Accepted;
    }
    if (confirmed) {
      applyNmosOverride(false);
    } else {
      // Refused: the override stays on (this slot runs again with true).
      m_nmosOverride->setChecked(true);
      return;
    }
  }
  m_load->setEnabled(value);
}

// ---------------------------------------------------------------------------
// NMOS

void QIPVideoConfig::applyNmosOverride(bool on)
{
  refreshFromPlayer();
  writeIpKey(kNmosOverrideKey, on ? "1" : "0", false, 0);
  saveIpStore();
  m_pages->setCurrentIndex(on ? 0 : 1);
}

void QIPVideoConfig::toggleNmosLog(bool on)
{
  m_nmosLog = on;
  uint32_t v = on ? 1 : 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kDebugBranch, "NMOSUseLog", &v, 1) == KV_CFG_OK) saveIpStore();
}

void QIPVideoConfig::loadNmosFields()
{
  const QString domain = readIpKey("nmosdomain", true, 0);
  const QString node = readIpKey("nmosip", true, 0);
  if (!domain.isEmpty()) m_nmosDomain->setText(domain);
  if (!node.isEmpty()) m_nmosNode->setAddress(node);
  m_nmosServer->setAddress(readIpKey("nmosserverip", true, 0));
  m_nmosPort->setText(readIpKey("nmosserverport", true, 0));
}

bool QIPVideoConfig::fillUnsetAddresses()
{
  const QStringList addresses = localAddresses(true);
  if (addresses.isEmpty()) return false;
  QString chosen = addresses.last();
  for (const QString& a : addresses)
    if (a != "127.0.0.1") {
      chosen = a;
      break;
    }
  for (QLineAddress* e : {m_interface[0], m_interface[1]})
    if (e->address() == kUnset) e->setAddress(chosen);
  if (m_multicast->address() == kUnset) {
    const QStringList parts = chosen.split('.');
    if (parts.size() == 4) m_multicast->setAddress("239.255." + parts[2] + "." + parts[3]);
  }
  if (readIpKey("nmosip", true, 0).isEmpty()) writeIpKey("nmosip", chosen, true, 0);
  return true;
}

QString QIPVideoConfig::nmosEventName(int channel, char direction)
{
  return QString("CorvaneNMOSConfigChange_%1_%2x_{8ba14a78-0bb2-b00b-5f55-bfe29a74a8d8}")
      .arg(channel)
      .arg(QChar(direction));
}

void QIPVideoConfig::signalNmosChange(int channel)
{
  if (channel < 0 || channel > 7) return;
  const QString name = nmosEventName(channel, m_direction[channel]);
  if (seams().setNamedEvent)
    seams().setNamedEvent(name);
  else
    setSystemEvent(name);
}

void QIPVideoConfig::receiveSdp(const QByteArray& sdp, int channel, bool isSender)
{
  if (channel < 0 || channel > 7) {
    ErrOut("ERROR: an NMOS SDP text for channel %d was refused (channels 0 to 7)", channel);
    return;
  }
  QTimer* timer = nullptr;
  if (!m_nmosOverride->isChecked()) {
    timer = m_nmosTimers.value(channel);
    if (!timer) {
      timer = new QTimer(this);
      timer->setSingleShot(true);
      timer->setInterval(100);
      // A coarse timer may fire 5% early; peers count on the full 100 ms of quiet.
      timer->setTimerType(Qt::PreciseTimer);
      connect(timer, &QTimer::timeout, this, [this, channel] { signalNmosChange(channel); });
      m_nmosTimers.insert(channel, timer);
    }
    timer->stop();
  }
  const int before = m_channel->currentIndex();
  disconnectSettingSignals();
  for (int i = 0; i < m_channel->count(); ++i)
    if (m_channel->itemData(i).toInt() == channel) m_channel->setCurrentIndex(i);
  m_direction[channel] = isSender ? 't' : 'r';
  // The text is read from memory; no exchange file is written.
  IpLockMap& locks = m_locks;
  const IpSdpRead r = parseSdp(sdp.toStdString(), channel, [&locks, channel](const std::string& key) {
    return isIpKeyLocked(locks, QString::fromStdString(key), channel);
  });
  applyIpWrites(r.writes);
  connectSettingSignals();
  refreshFromPlayer();
  if (timer) timer->start();
  disconnectSettingSignals();
  m_channel->setCurrentIndex(before);
  connectSettingSignals();
}

void QIPVideoConfig::onShowNmosCfg()
{
  loadNmosFields();
  m_nmosDialog->show();
}

void QIPVideoConfig::onSetNmosCfg()
{
  writeIpKey("nmosdomain", m_nmosDomain->text(), true, 0);
  const QHostAddress node(m_nmosNode->address());
  for (const QString& a : localAddresses(false))
    if (QHostAddress(a) == node) {
      writeIpKey("nmosip", m_nmosNode->address(), true, 0);
      break;
    }
  writeIpKey("nmosserverip", m_nmosServer->address(), true, 0);
  writeIpKey("nmosserverport", m_nmosPort->text(), true, 0);
  saveIpStore();
  m_nmosDialog->close();
}

void QIPVideoConfig::onSetConfig()
{
  if (!m_instance) return;
  const QString name = m_instance->currentData().toString();
  kvCFGClose(KV_CFG_SHARED, 1);
  kvCFGSetDefaultName(name.toUtf8().constData());
  refreshFromPlayer();
}

// ---------------------------------------------------------------------------
// Clock

void QIPVideoConfig::onUseGmId(bool on)
{
  m_grandMaster->setEnabled(on);
  m_grandMaster->setStyleSheet(on ? "background-color: #131313;" : "background-color:#404040;");
}

QString QIPVideoConfig::groupDigits(long long value)
{
  QString digits = QString::number(value < 0 ? -(value + 1) + 1ull : (unsigned long long)value);
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return value < 0 ? "-" + digits : digits;
}

void QIPVideoConfig::timerEvent(QTimerEvent*)
{
  char date[64] = {0}, time[64] = {0};
  const uint32_t source = uint32_t(m_clockSource->currentData().toLongLong());
  if (source == kClockSoftPtp) {
    char version[64] = {0}, domain[64] = {0}, port[64] = {0};
    kvPTPGetVersion(m_ptp, version);
    kvPTPGetDomain(m_ptp, domain);
    kvPTPGetSourcePortID(m_ptp, port);
    m_clockInfo->setText(QString::asprintf("%s D:%s %s", version, domain, port));
    uint64_t seconds = 0, nanos = 0;
    if (kvPTPGetTime_Nano(m_ptp, &seconds, &nanos) < 0) seconds = nanos = 0;
    kvOSGetEpochDateTimeString(int64_t(seconds), date, time, uint32_t(nanos), 0x210200);
    int64_t offset = 0;
    if (kvPTPGetOffset_Nano(m_ptp, &offset) < 0) offset = 0;
    m_clockTime->setText(QString::asprintf("%s %s (", date, time) + groupDigits(offset) + " ns)");
  } else if (source == kClockHardPtp) {
    m_clockInfo->setText(tr("Hardware/GMT Time"));
    const uint64_t t = kvGetTime_Nano64();
    kvOSGetEpochDateTimeString(int64_t(t / 1000000000ull), date, time, uint32_t(t % 1000000000ull), 0x210200);
    m_clockTime->setText(QString::asprintf("%s %s ", date, time));
  } else {
    m_clockInfo->setText(tr("GMT Time"));
    kvOSGetDateTimeString(date, time, 0x10080);
    m_clockTime->setText(QString::asprintf("%s %s ", date, time));
  }
}

void QIPVideoConfig::updatePtpFollower()
{
  const uint32_t source = uint32_t(m_clockSource->currentData().toLongLong());
  if (source != kClockSoftPtp) {
    if (m_ptp) kvPTPEnd(m_ptp);
    m_ptp = nullptr;
    return;
  }
  QString address = "0.0.0.0";
  if (m_use[1][kInterface]->isChecked())
    address = m_interface[1]->address();
  else if (m_use[0][kInterface]->isChecked())
    address = m_interface[0]->address();
  address = address.left(15);
  const int domain = portNumber(m_domain);
  const QString gm = m_grandMaster->text();
  if (m_ptp && kvPTPGetStatus(m_ptp, nullptr) != -100 && address == m_ptpInterface && domain == m_ptpDomain &&
      gm == m_ptpGrandMaster)
    return;
  m_ptpInterface = address;
  m_ptpDomain = domain;
  m_ptpGrandMaster = gm;
  if (m_ptp) kvPTPEnd(m_ptp);
  m_ptp = kvPTPStart(address.toUtf8().constData());
  if (m_ptp) {
    kvPTPSetTargetDomain(m_ptp, domain);
    kvPTPSetTargetMacAddress(m_ptp, gm.toUtf8().constData());
  }
}

QString QIPVideoConfig::settingsFindings() const
{
  QString text;
  if (m_type->currentData().toInt() == 1) {
    QSettings settings;
    bool found = false;
    for (const char* lib : {"librivermax.so", "librivermax.so.1", "librivermax.so.0"}) {
      if (void* h = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(h);
        found = true;
        break;
      }
      for (const char* dir : {"/usr/lib", "/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/opt/mellanox/rivermax/lib"})
        if (QFileInfo::exists(QString(dir) + "/" + lib)) found = true;
      if (found) break;
    }
    if (!found) text += "RiverMax library Not Found, not using RiverMax S2110\n";
    QFile version("/sys/module/mlx5_core/version");
    if (!version.open(QIODevice::ReadOnly)) {
      text += "Cannot find the mlx5_core driver, please install the Mellanox OFED driver from " +
              settings.value("ipconfig/rivermaxSupportUrl", "https://developer.nvidia.com/networking/rivermax")
                  .toString() +
              "\n";
    }
  }
  const int c = m_channel->currentData().toInt();
  const QStringList local = localAddresses(false);
  const char* keys[6][2] = {{"ReceiveInterface", "Video IP "},  {"TransmitInterface", "Video IP "},
                            {"ReceiveAudInterface", "Audio IP "}, {"TransmitAudInterface", "Audio IP "},
                            {"ReceiveAncInterface", "Anc IP "},   {"TransmitAncInterface", "Anc IP "}};
  for (const auto& k : keys) {
    const QString a = readIpKey(k[0], true, c);
    // A flow never given an interface (empty, or the unset 1.0.0.0 the
    // board answers) is named as such, not as an address that "does not
    // exist".
    if (a.isEmpty() || a == kUnset)
      text += QString(k[1]) + "not set!  Please correct the adapter or setting\n";
    else if (!local.contains(a))
      text += QString(k[1]) + a + " does not exist!  Please correct the adapter or setting\n";
  }
  return text;
}

void QIPVideoConfig::checkSettings()
{
  if (!m_nmosOverride->isChecked() || !m_checkErrors->isChecked()) return;
  const QString text = settingsFindings();
  if (text.isEmpty()) return;
  ErrOut("\nSMPTE2110-RiverMax:\n%s\n", text.toUtf8().constData());
  showErrors(text);
}
