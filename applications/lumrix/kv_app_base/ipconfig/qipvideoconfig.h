// "IP Video Setup": the SMPTE ST 2110 flows of an IP channel. With a player
// open every edit goes to its IP board at once (mode items 800-802); without
// one the dialog edits the channel branch of the configuration store. It
// also saves and loads .ipp and SDP files, follows the PTP grandmaster for
// its clock fields and tells the board layer of NMOS changes.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include <functional>

#include "kv_app_base/ipconfig/ipsdp.h"
#include "kv_app_base/ipconfig/ipstore.h"
#include "mediacmd.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineAddress;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextEdit;
class QTimer;
struct PtpClockState;

// Takes the open engine away from every other thread (under the swap hold),
// then closes it. True when an engine was closed.
bool closeEngineForReload();

class QIPVideoConfig : public QDialog {
  Q_OBJECT
public:
  // The outside answers of the dialog: file pickers, the error list and the
  // NMOS-off confirmation, and the path of the command blocks to the
  // player. Tests set them; empty members take the real ones.
  struct Seams {
    std::function<QString(const QString& caption, const QString& dir, const QString& filter)> openFile;
    std::function<QString(const QString& caption, const QString& dir, const QString& filter)> saveFile;
    std::function<void(const QString& text)> showErrors;
    std::function<bool()> confirmNmosOff;
    std::function<int32_t(MEDIACMD* cmd)> sendBlock;
    // The machine's IPv4 addresses; upOnly leaves out adapters that are down.
    std::function<QStringList(bool upOnly)> localAddresses;
    // Sets the named NMOS change event when it exists; true when it did.
    std::function<bool(const QString& name)> setNamedEvent;
  };
  static Seams& seams();

  // Player mode.
  explicit QIPVideoConfig(QWidget* parent = nullptr);
  // Store mode when storeMode is true.
  QIPVideoConfig(bool storeMode, QWidget* parent = nullptr);
  ~QIPVideoConfig() override;

  // Kept for the settings panel; the dialog never ends the application.
  void setStandalone(bool standalone) { m_standalone = standalone; }
  bool standalone() const { return m_standalone; }
  static bool storeMode() { return s_storeMode; }
  // A reload of the media asked while the dialog was being built, when no
  // one listened yet: the panel runs reloadMedia after exec.
  bool reloadPending() const { return m_reloadPending; }

  void refreshFromPlayer(bool force = false);
  void refreshFromStore();
  void applyToPlayer(bool commit);
  // Closes the engine and asks for the media now open to be opened again.
  void reloadMedia();
  // Imports the SDP text NMOS delivered for a channel (0-7).
  void receiveSdp(const QByteArray& sdp, int channel, bool isSender);

  // Reading the SDP and .ipp files, and writing them (also the slots'
  // bodies once a name is chosen).
  void loadFrom(const QString& file);
  void saveTo(const QString& file);
  void saveElementTo(const QString& file);

  bool isVideoSelected() const;
  bool isAudioSelected() const;
  bool hasEssenceChoice() const;
  int currentChannel() const;
  PtpClockState* ptpFollower() const { return m_ptp; }
  const ipcfg::IpLockMap& lockMap() const { return m_locks; }

signals:
  void loadFile(QString file);
  void nmosCloseThread();

public slots:
  void ok();
  void load();
  void save();
  void saveElement();
  void cancel();
  void showurls();
  void onSettingChanged();
  void onBoardSettingChanged(bool value);
  void onSelectionChanged(bool value);
  void onTypeSettingChanged(int index);
  void onChannelSettingChanged(int index);
  void onSettingChanged(int index);
  void onSettingChanged(bool value);
  void onFileSettingChanged(bool value);
  void audChanUseSingle(bool single);
  void onLockSetting(bool);
  void onLockGroup(bool);
  void onFormatChanged(int);
  void enableAudChannel(int);
  void enableAudFlow(int);
  void onInterfaceEdit();
  void onInterfaceAlert();
  void onUseGmId(bool);
  void onShowNmosCfg();
  void onSetNmosCfg();
  void onSetConfig();
  void toggleNmosLog(bool);

public:
  // The name of a channel's NMOS change event for direction 'r' or 't'.
  static QString nmosEventName(int channel, char direction);
  // Groups the digits of a signed number in threes: -1234567 -> "-1,234,567".
  static QString groupDigits(long long value);
  // The text of the error check; empty when nothing is wrong.
  QString settingsFindings() const;
  QStringList localAddresses(bool upOnly) const;

protected:
  void timerEvent(QTimerEvent* event) override;

private:
  void buildDialog(bool storeMode);
  void buildPages();
  void fillChoiceLists();
  void connectSettingSignals();
  void disconnectSettingSignals();
  void wireSettingSignals(bool on);
  ipcfg::IpPageSettings pageSettings() const;
  void showPage(const ipcfg::IpPageSettings& page, bool withAudioChoices);
  void storeDialogSettings();
  void showLockStates();
  void flowSelectors(uint32_t& receive, uint32_t& transmit) const;
  int selectedFlow() const;
  int flowCount() const;
  void updateLockedItems(QObject* sender);
  void updateLockedItemsForScopes(QObject* sender);
  void applyNmosOverride(bool on);
  bool fillUnsetAddresses();
  void signalNmosChange(int channel);
  void updatePtpFollower();
  void checkSettings();
  void endStoreMode();
  void walkEssences();
  void loadNmosFields();
  void selectEssence(ipcfg::IpEssence essence, int flow);
  QString interfaceSender(QObject* sender, bool* receive) const;
  void fillInstanceChoice();
  QLineEdit* lineForRow(int side, int row) const;
  QString settingsFolder(bool make) const;
  int32_t send(MEDIACMD* cmd);
  void showErrors(const QString& text);
  ipcfg::IpSdpChoices sdpChoices() const;

  static bool s_storeMode;
  static double s_scale;

  bool m_accepted = false;
  bool m_standalone = false;
  bool m_building = true;
  bool m_reloadPending = false;
  bool m_connected = false;
  int m_clockTimer = 0;
  PtpClockState* m_ptp = nullptr;
  QString m_ptpInterface;
  int m_ptpDomain = -1;
  QString m_ptpGrandMaster;
  ipcfg::IpLockMap m_locks;
  QMap<int, QTimer*> m_nmosTimers;
  char m_direction[8] = {'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r'};
  bool m_nmosLog = false;
  QString m_startFolder;

  // Top and channel rows.
  QCheckBox* m_checkErrors = nullptr;
  QCheckBox* m_nmosOverride = nullptr;
  QCheckBox* m_nmosLogBox = nullptr;
  QPushButton* m_nmosConfig = nullptr;
  QLabel* m_channelLabel = nullptr;
  QComboBox* m_channel = nullptr;
  QComboBox* m_instance = nullptr;
  // Flow page.
  QGroupBox* m_pagesBox = nullptr;
  QStackedWidget* m_pages = nullptr;
  QComboBox* m_type = nullptr;
  QComboBox* m_format = nullptr;
  QComboBox* m_audChannels = nullptr;
  QComboBox* m_audFlows = nullptr;
  QComboBox* m_rxPacket = nullptr;
  QComboBox* m_txPacket = nullptr;
  QComboBox* m_rxVersion = nullptr;
  QComboBox* m_txVersion = nullptr;
  QCheckBox* m_lockAll = nullptr;
  // Per direction (0 receive, 1 transmit), in row order: source address,
  // source port, destination address, destination port, interface.
  QCheckBox* m_use[2][5] = {};
  QCheckBox* m_lock[2][5] = {};
  QLineAddress* m_sourceIp[2] = {};
  QLineEdit* m_sourcePort[2] = {};
  QLineAddress* m_destinationIp[2] = {};
  QLineEdit* m_destinationPort[2] = {};
  QLineAddress* m_interface[2] = {};
  QRadioButton* m_video = nullptr;
  QRadioButton* m_audio = nullptr;
  QRadioButton* m_anc = nullptr;
  QLabel* m_flowsLabel = nullptr;
  QGroupBox* m_flowGroup = nullptr;
  QRadioButton* m_flow[8] = {};
  QPushButton* m_saveSdp = nullptr;
  // Multicast page.
  QLineAddress* m_multicast = nullptr;
  // Clock group.
  QComboBox* m_clockSource = nullptr;
  QLineEdit* m_clockInfo = nullptr;
  QLabel* m_clockTimeLabel = nullptr;
  QLineEdit* m_clockTime = nullptr;
  QCheckBox* m_useGm = nullptr;
  QLineEdit* m_grandMaster = nullptr;
  QLineEdit* m_domain = nullptr;
  // Buttons.
  QPushButton* m_load = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_accept = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_urls = nullptr;
  // NMOS configuration and error list dialogs.
  QDialog* m_nmosDialog = nullptr;
  QLineEdit* m_nmosDomain = nullptr;
  QLineAddress* m_nmosNode = nullptr;
  QLineAddress* m_nmosServer = nullptr;
  QLineEdit* m_nmosPort = nullptr;
  QDialog* m_errorDialog = nullptr;
  QTextEdit* m_errorText = nullptr;
};
