// The one top-level window of lumrix: builds the video container, the
// transport, the control panel and select bars, the menus, every tool panel,
// the worker threads and timers, and turns the user's requests into engine
// calls on g_previewEngine.
#pragma once

#include <stdint.h>

#include <bitset>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "kv_ctrl_base/controlgroup/qcolorbcg.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "shell/mainwindowkv.h"

class QAction;
class QMenu;
class QTimer;
class QSplashScreen;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions;
class QKeyEvent;
class QSettings;
class QMouseEvent;
class QDropEvent;

class GLVideoContainer;
class QAppControl;
class QAudioChannelsWidget;
class QAudioToolWidget;
class QCCMonitorThread;
class QCompareToolWidget;
class QConfigToolWidget;
class QControlColor;
class QControlSelect;
class QDataViewToolWidget;
class QExportToolWidget;
class QFileCheckToolWidget;
class QKVWatchObject;
class QMediaBrowser;
class QMonkeyRunner;
class QRssWidget;
class QShaderConfig;
class QSocketNotify;
class QSplashFrame;
class QThreadNDI;
class QTimeoutThread;
class QTrackInfoWidget;
class QTransport;
class QWatchToolWidget;
class QWaveVectorToolWidget;

class MainWindow;

// The one main window; set first thing by its constructor, never cleared.
extern MainWindow* g_mainWindow;

class MainWindow : public MainWindowKV {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Opening media (mainwindow_open.cpp).
  // The names the next window opens first (the command line's): a single
  // local file among them is opened while the window is still being built,
  // so its first picture loads beside the rest of the construction. Set
  // before the window is made; openMedia with the same names takes it over.
  static void setStartNames(const QStringList& names);
  void openMedia(QStringList names);
  void openSingleMedia(QString name);
  bool loadMediaIfNew(QString name);
  void requestDelayedLoad(QString name);
  bool isSourceAvailable(const QString& name);
  bool isNetworkStream(const QString& name);

  // Shutdown (mainwindow_close.cpp).
  void closing(bool fromCloseEvent);
  void requestDelayedClose();

  // Drops, layout and window events (mainwindow_events.cpp).
  bool canAcceptDrop(QDropEvent* event);
  void popupContextMenu();
  QRect areaRect(int kind);
  void layoutWindow();

  // Pop-up menus and the aspect sent to the engine.
  void buildThemeActions();
  void buildSafeAreaMenu();
  void buildDisplayAndAspectActions();
  void buildCaptionMenu();
  void checkAspectAction(QAction* action);
  void sendAspect(uint32_t aspectCode);
  void applyCheckedAspect();
  bool isDefaultAspectSelected();
  QString chooseCaptionFile();

  // The window's own OpenGL context, shared with the application's (its
  // check logs the driver); the context current before is current after.
  void initSurface();
  // Makes the context put off for the start file's first picture, once.
  void makeDueSurface();
  bool m_surfaceDue = false;

  // Keyboard commands.
  bool processKeyEvent(QObject* sender, QKeyEvent* event);
  bool handleKeyEvent(QKeyEvent* event);
  bool handleKey(int key, Qt::KeyboardModifiers modifiers, QObject* sender);
  // A key release: acts for the keypad chords whose presses the X server
  // keeps to itself (mainwindow_keys.cpp).
  bool processKeyRelease(QObject* sender, QKeyEvent* event);

  // Views, modes and theme.
  void applyTheme(QString theme, bool notify);
  void setScopeView(int displayMode);
  void setPlayMode(uint32_t word);
  void selectAspectButton(QString name);
  bool standardFlag();

  // Captions.
  void setCaptionType(int32_t type, int32_t value);

  // The scope panel's data view or layout menu asked for with a file: shown
  // after the next open, whichever road it takes; the requests are cleared.
  void takeScopeRequests();

  // Control overlays.
  bool isPointerOverControl();
  void repositionOverlays();
  int overlayWidth() const { return 150; }

  // State reports to remote controllers.
  void sendRateScale(int tcType);
  void sendDuration();
  void sendPosition();
  void sendTimecodeChange(QString item, int frames);
  void sendFullScreenState();
  void sendLockState();
  void sendEverything();
  void sendLoaded();

  // Construction steps.
  void createMonkeyRunner();
  bool monkeyIsLoose();
  bool monkeyBool(const char* name);
  void applyMonkeyStartValues();
  void startPluginPreload();
  void buildMenuBar(QSettings& settings);
  void buildSelectBars();
  void connectAppControl();
  void buildSplash();
  void restoreViewState(QSettings& settings);
  void bindWebServer();
  // Binds the web server put off for the start file's first picture, once.
  void startDueWebServer();
  bool m_webServerDue = false;
  // The presence notifier (multicast socket, its first hello) put off for
  // the start file's first picture, once. Controllers ask for the open's
  // state after their "imhere", so a later hello loses nothing.
  void makeDuePresence();
  bool m_presenceDue = false;

  // Frees the objects made without a Qt parent (the select bars, the control
  // panel, the caption monitor, the splash objects ...); the destructor's.
  void deleteUnparented();

  // Read access for the shell's own parts and its tests.
  GLVideoContainer* container() const { return m_container; }
  QTransport* transport() const { return m_transport; }
  QString currentFile() const { return m_currentFile; }
  QString platformText() const { return m_platform; }

signals:
  void clickOpen();
  void briscaThemeChanged();
  void hideSplash();
  void returnPressed();
  void delayedLoad(const QStringList& files);
  void delayedClose();
  void fileLoad();

public slots:
  // Opening and closing media.
  void onOpenFile();
  void onClickOpen();
  void onOpenNetwork();
  void onCloseMedia();
  void onReloadMedia();
  void onLoadFile(QString file);
  void onLoadPlayItem(QString file);
  void onFileSubmitted(QString file);
  void onMediaSelected();
  void onDelayedLoad(const QStringList& files);
  void onActivateOther(QString message);
  void onTimeOut();
  void onLoadUrl(QUrl url);

  // Shutdown.
  void onProcessQuit();
  void onDelayedClose();

  // Remote requests and state.
  void onHandleRequest(QString request);
  void onTcSourceChanged(QString tcSource);
  void onModeChanged(QString mode);
  void onStateSpeedChanged();

  // Snapshot and volume.
  void snapShot(int size);
  void onProcessVolume(bool inc);
  void onResetVolume();

  // The tool panels the first picture does not need, made once: after the
  // first picture, or before one of them is first used; an open source's
  // state is handed to them then.
  void ensureToolPanels();
  // Writes the defaults a first start reads but does not write before the
  // first picture (each settings write waits for the disk); once.
  void storeFirstStartDefaults();
  // After the start's open: without a source (none named, or its open
  // failed) the panels are made as soon as the window is idle; with one,
  // in three seconds at the latest (a source without pictures).
  void scheduleToolPanels();

  // Panel visibility.
  void onShowBasic();
  void onShowAdvanced();
  void onToggleMini();
  void onShowTrackInfo();
  void onShowScope();
  void onShowExport();
  void onShowAudio();
  void onShowRouting();
  void onShowFramePlot();
  void onShowCompare();
  void onShowConform();
  void onShowDataView();
  void onWatchConfig();
  void onOpenConfig();
  void onEventSensitivity();
  void onShaderOptions();

  // News, version and updates.
  void onRssVersion(int version);
  void onShowRss();
  void showVersion();
  int checkForUpdates();
  void checkForUpdatesAuto();

  // Window controls.
  void onFullScreen(bool fullscreen);
  void onToggleFull();
  void onClickSafeMarkers();
  void onClickCC();
  void onClickDisplay();
  void onPlaybackMode();
  void onSetCCType();
  void onClickMode();
  void onLockTransport();
  void onReposition();
  void onNewPictureArea(long cxPicture, long cyPicture);
  void onOpacityZero(bool zero);
  void hideCursor();
  void processMouseEvent(QMouseEvent* event);
  void onMouseRelease(QMouseEvent* event);
  void onBriscaThemeChanged();
  void onChangedBrightness(QControlColor* pWidget);
  void onChangedContrast(QControlColor* pWidget);
  void onChangedGamma(QControlColor* pWidget);
  void onStartWatch(QString source, QString target, QString action);
  void onStopWatch();
  void onApplicationActivated(bool activated);
  void onDisplay();

  // Signal change.
  void onDetectSignalChange();

  // Theme, display, play-mode, track-mode and aspect.
  void thmActDefault();
  void thmActMech();
  void thmActToggleTips();
  void showSelector();
  void displayPicture();
  void displayVector();
  void displayWave();
  void displayWaveRgb();
  void displayHisto();
  void displayData();
  void onViewMode(int mode);
  void safeTitle();
  void safeAction();
  void safeSD();
  void safeSDOuter();
  void onModeNormal();
  void onModeLoop();
  void onModePalindrome();
  void onTrackNormal();
  void onTrackAudio();
  void onTrackVideo();
  void aspectDefault();
  void aspect169(bool bSetAsDefault = true);
  void aspect43(bool bSetAsDefault = true);
  void aspect11();
  void aspect1610();
  void aspect2211();
  void aspect2251();
  void aspect2391();
  void aspect54();

  // Captions.
  void ccActDisabled();
  void ccAct1();
  void ccAct2();
  void ccAct3();
  void ccAct4();
  void ccActText1();
  void ccActText2();
  void ccActText3();
  void ccActText4();
  void ccActOP47();
  void ccOnBrowse();
  void ccControlMonitor(bool detected, unsigned long type);

  // Control overlays.
  void trackPosition();
  void showControl();
  void hideControl();
  // A panel chosen in the control panel: the control panel closes so the
  // panel comes up unobstructed.
  void closeControlAfterChoice();
  void showPlaybackMode();
  void hidePlaybackMode();
  void showCCControl();
  void hideCCControl();
  void onAnimateControl();
  void onTrackVisible(QString title, bool visible);
  void onKeyEvent(QObject* object, QEvent* event);

  // Scope panel requests.
  void onVideoFlag(QString name, bool on);
  void onShowScopeView();
  void onShowData();
  void onSnapShot(int size);
  void onRequestFile(bool dataView, bool scopeConfig);
  void onShowVector();
  void onShowWave();
  void onShowWaveRgb();
  void onShowHisto();
  void onShowChroma();
  void onShowPicture(int x, int y);
  void onShowVector(int x, int y);
  void onShowWave(int x, int y);
  void onShowWaveRgb(int x, int y);
  void onShowHisto(int x, int y);
  void onShowChroma(int x, int y);

  // NDI sources.
  void onNewNdiStrings(const QStringList& ndiStrings);
  void onCheckNDI();

  // Screen changes: logged only.
  void screenCountChanged(int newCount);
  void workAreaResized(int screen);
  void availableGeometryChanged(QRect rect);
  void virtualGeometryChanged(QRect rect);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

public:
  // Owned objects, in declaration order.
  QSplashFrame* m_splashFrame = nullptr;
  QSplashScreen* m_splashScreen = nullptr;
  QMenu* m_fileMenu = nullptr;
  QMenu* m_viewMenu = nullptr;
  QMenu* m_modeMenu = nullptr;
  QMenu* m_captionsMenu = nullptr;
  QMenu* m_aboutMenu = nullptr;

  // Menu-bar actions.
  QAction* m_openFileAction = nullptr;
  QAction* m_openNetworkAction = nullptr;
  QAction* m_closeMediaAction = nullptr;
  QAction* m_watchFolderAction = nullptr;
  QAction* m_settingsAction = nullptr;
  QAction* m_eventSensitivityAction = nullptr;
  QAction* m_quitAction = nullptr;
  QAction* m_interfaceModeAction = nullptr;
  QAction* m_trackInfoAction = nullptr;
  QAction* m_scopeAction = nullptr;
  QAction* m_exportAction = nullptr;
  QAction* m_audioAction = nullptr;
  QAction* m_routingAction = nullptr;
  QAction* m_compareAction = nullptr;
  QAction* m_framePlotAction = nullptr;
  QAction* m_conformAction = nullptr;
  QAction* m_dataViewAction = nullptr;
  QAction* m_displayModeAction = nullptr;
  QAction* m_updateAction = nullptr;
  QList<QAction*> m_playModeActions;  // Normal, Loop, Palindrome
  QList<QAction*> m_trackModeActions; // Video and Audio, Audio Only, Video Only
  QList<QAction*> m_captionMenuActions;
  QAction* m_versionAction = nullptr;

  // Pop-up actions and menus.
  QAction* m_themeDefaultAction = nullptr;
  QAction* m_themeMachineAction = nullptr;
  QAction* m_showBasicAction = nullptr;
  QMenu* m_contextMenu = nullptr;
  QAction* m_titleSafeAction = nullptr;
  QAction* m_actionSafeAction = nullptr;
  QAction* m_sdInnerAction = nullptr;
  QAction* m_sdOuterAction = nullptr;
  QMenu* m_safeAreaMenu = nullptr;
  QList<QAction*> m_displayActions;
  QList<QAction*> m_aspectActions;
  QMenu* m_aspectMenu = nullptr;
  QList<QAction*> m_ccActions;
  QAction* m_ccBrowseAction = nullptr;
  QMenu* m_ccMenu = nullptr;

  QShaderConfig* m_shaderConfig = nullptr;
  GLVideoContainer* m_container = nullptr;
  QTransport* m_transport = nullptr;
  QTimeoutThread* m_timeoutThread = nullptr;
  QTimer* m_signalTimer = nullptr;
  QMediaBrowser* m_mediaBrowser = nullptr;
  QRssWidget* m_rssWidget = nullptr;
  QSocketNotify* m_presence = nullptr;
  QColorBCG m_brightness;
  QColorBCG m_contrast;
  QColorBCG m_gamma;
  QString m_scriptFile;
  QCCMonitorThread* m_ccMonitor = nullptr;
  QAppControl* m_appControl = nullptr;
  QControlSelect* m_ccSelect = nullptr;
  QControlSelect* m_modeSelect = nullptr;
  QTimer* m_trackTimer = nullptr;
  QTimer* m_animateTimer = nullptr;
  QWatchToolWidget* m_watchPanel = nullptr;
  QConfigToolWidget* m_configPanel = nullptr;
  QTrackInfoWidget* m_trackInfoPanel = nullptr;
  QExportToolWidget* m_exportPanel = nullptr;
  QAudioToolWidget* m_audioPanel = nullptr;
  QWaveVectorToolWidget* m_scopePanel = nullptr;
  QDataViewToolWidget* m_dataViewPanel = nullptr;
  QAudioChannelsWidget* m_routingPanel = nullptr;
  QCompareToolWidget* m_comparePanel = nullptr;
  QFileCheckToolWidget* m_fileCheckPanel = nullptr;
  QStringList m_ndiNames;
  QThreadNDI* m_ndiThread = nullptr;
  QKVWatchObject* m_watchObject = nullptr;
  QOffscreenSurface* m_offscreenSurface = nullptr;
  QOpenGLContext* m_glContext = nullptr;
  QOpenGLFunctions* m_glFunctions = nullptr;
  QMonkeyRunner* m_script = nullptr;

  // State.
  QString m_platform = "x64";
  int32_t m_pictureWidth = -1;
  int32_t m_pictureHeight = -1;
  QPoint m_transportOffset = QPoint(0, 132);
  QString m_currentFile;
  int32_t m_displayMode = -1;
  int32_t m_savedScopeMode = -1;
  int32_t m_savedMeterType = -1;
  int32_t m_ccType = 1;
  int32_t m_ccValue = 0;
  bool m_closed = false;
  bool m_opacityZero = false;
  bool m_showTips = true;
  int32_t m_lastPosition = -1;
  bool m_showControl = false;
  bool m_showCcSelect = false;
  bool m_showModeSelect = false;
  int32_t m_controlWidth = 150;
  bool m_pointerInside = false;
  bool m_pointerOverControl = false;
  bool m_controlClosedByChoice = false; // until the pointer leaves the strip
  bool m_requestDataView = false;
  bool m_requestScopeConfig = false;
  bool m_containerWasShown = false;
  int32_t m_inPoint = 0;
  int32_t m_outPoint = -1;
  // Keys whose press reached the window (X key codes), whether Ctrl and Alt
  // were held together since the last other key, and the last release seen
  // (a release can come by two roads).
  std::bitset<256> m_keysDown;
  bool m_ctrlAltChord = false;
  unsigned long m_lastReleaseTime = 0;
  quint32 m_lastReleaseCode = 0;
  int32_t m_rssVersion = -1;
  // --- Steps of the open path (mainwindow_open.cpp) ---
private:
  void openFirstValid(const QString& name, QSettings& settings);
  // The early open of the start names' one local file (see setStartNames),
  // made once the video surface exists; a later open of another name, or
  // the end of openMedia, closes it when it was not taken over.
  void openStartFileEarly();
  void dropEarlyOpen();
  KVPREVIEW m_earlyEngine = nullptr;
  int32_t m_earlyResult = 0;
  void* m_earlyWindow = nullptr;
  QString m_earlyName;
  bool m_earlyOpened = false;
  // The open source's state handed to the tool panels that exist.
  void panelsTakeSource();
  void postOpenSetUp(const QString& name, int32_t state, double speed, MEDIACMD& meters, QSettings& settings);
  void sourceGeometry(const QString& name, QSettings& settings);
  void checkCaptionAction(const QString& text);
  // The data-view and scope panels' line selections are coupled once.
  bool m_lineSelectCoupled = false;
  bool m_toolPanelsMade = false;
  bool m_systemBrowseDue = false; // "systembrowse" read missing, not yet written
  bool m_defaultScenesDue = false; // routing scenes used as defaults, not yet written
  bool m_meterDefaultsDue = false; // meter type or scale read missing, not yet written
  // --- end of the open path's steps ---
};
