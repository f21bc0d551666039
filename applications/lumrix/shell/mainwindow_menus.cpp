// The window's menus: the hidden menu bar, the two select bars, the pop-up
// menus and checkable actions, the aspect sent to the engine and the
// caption-file dialog.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"

namespace {

// Builds the window's actions, menus and select bars from constant tables, so that a caption
// choice has the same text and slot in the pop-up menu, the menu bar and the bar. Order matters:
// buildSafeAreaMenu also makes the display and aspect actions and the aspect menu, which
// buildMenuBar then adds to the bar. A chosen aspect goes to the engine through sendAspect, either
// directly by code or from the checked action by way of applyCheckedAspect. The caption dialog
// keeps its folder and filter in the settings from one use to the next.
struct ActionRow {
  const char* text;
  // A SLOT() string that Qt looks up when connecting, so a misspelt name compiles and only fails
  // at run time.
  const char* slot;
};

struct AspectRow {
  const char* text;
  const char* slot;
  // Width in the upper 16 bits and height in the lower: 0x100009 is 16:9, and 0xDD0064 is 221:100
  // for 2.21:1. 0 stands for the default, which sendAspect asks the engine for.
  uint32_t code;
};

// In menu order; "Default Aspect" first.
const AspectRow kAspects[] = {
    {"Default Aspect", SLOT(aspectDefault()), 0},   {"16:9", SLOT(aspect169()), 0x100009},
    {"4:3", SLOT(aspect43()), 0x40003},             {"1:1", SLOT(aspect11()), 0x10001},
    {"16:10", SLOT(aspect1610()), 0x10000A},        {"2.21:1", SLOT(aspect2211()), 0xDD0064},
    {"2.25:1", SLOT(aspect2251()), 0xE10064},       {"2.39:1", SLOT(aspect2391()), 0xEF0064},
    {"5:4", SLOT(aspect54()), 0x50004},
};

struct DisplayRow {
  const char* text;
  // Compared with m_displayMode to set the first check mark, and stored as the action's data.
  int mode;
  const char* slot;
};

const DisplayRow kDisplays[] = {
    {"Picture", -1, SLOT(displayPicture())}, {"Vector", 0, SLOT(displayVector())},
    {"Wave", 1, SLOT(displayWave())},        {"Wave RGB", 2, SLOT(displayWaveRgb())},
    {"Histogram", 3, SLOT(displayHisto())},  {"Data", 4, SLOT(displayData())},
};

// Caption choices, shared by the pop-up menu, the menu bar and the bar.
const ActionRow kCaptions[] = {
    {"Disabled", SLOT(ccActDisabled())},         {"CC1 (608)/Subtitle", SLOT(ccAct1())},
    {"CC2 (608)", SLOT(ccAct2())},               {"CC3 (608)", SLOT(ccAct3())},
    {"CC4 (608)", SLOT(ccAct4())},               {"Service1 (708)", SLOT(ccActText1())},
    {"Service2 (708)", SLOT(ccActText2())},      {"Service3 (708)", SLOT(ccActText3())},
    {"Service4 (708)", SLOT(ccActText4())},      {"OP-47", SLOT(ccActOP47())},
};
// Kept out of kCaptions because it opens a dialog: it can't be checked and comes last wherever it
// is added.
const ActionRow kCaptionBrowse = {"Select File ...", SLOT(ccOnBrowse())};

// Play mode, tracks and aspect in one flat list. The translated text is also the key by which
// buildSelectBars and isDefaultAspectSelected find a button, so a changed text must be changed
// there too.
const ActionRow kModeBar[] = {
    {"Normal", SLOT(onModeNormal())},          {"Loop", SLOT(onModeLoop())},
    {"Palindrome", SLOT(onModePalindrome())},  {"Audio and Video", SLOT(onTrackNormal())},
    {"Audio Only", SLOT(onTrackAudio())},      {"Video Only", SLOT(onTrackVideo())},
    {"Default Aspect", SLOT(aspectDefault())}, {"4:3", SLOT(aspect43())},
    {"16:9", SLOT(aspect169())},               {"16:10", SLOT(aspect1610())},
    {"2.21:1", SLOT(aspect2211())},            {"2.25:1", SLOT(aspect2251())},
    {"2.39:1", SLOT(aspect2391())},            {"5:4", SLOT(aspect54())},
};

// Signals of the control panel and the window's slots they reach.
const ActionRow kAppControl[] = {
    {SIGNAL(shaderOptions()), SLOT(onShaderOptions())},   {SIGNAL(openFile()), SLOT(onOpenFile())},
    {SIGNAL(openNetwork()), SLOT(onOpenNetwork())},       {SIGNAL(closeMedia()), SLOT(onCloseMedia())},
    {SIGNAL(watchConfig()), SLOT(onWatchConfig())},       {SIGNAL(openConfig()), SLOT(onOpenConfig())},
    {SIGNAL(setCCType()), SLOT(onSetCCType())},           {SIGNAL(showBasic()), SLOT(onShowBasic())},
    {SIGNAL(showAdvanced()), SLOT(onShowAdvanced())},     {SIGNAL(showTrackInfo()), SLOT(onShowTrackInfo())},
    {SIGNAL(showScope()), SLOT(onShowScope())},           {SIGNAL(showExport()), SLOT(onShowExport())},
    {SIGNAL(showAudio()), SLOT(onShowAudio())},           {SIGNAL(showChannelRouting()), SLOT(onShowRouting())},
    {SIGNAL(showConform()), SLOT(onShowConform())},       {SIGNAL(showFramePlot()), SLOT(onShowFramePlot())},
    {SIGNAL(showCompare()), SLOT(onShowCompare())},       {SIGNAL(setPlaybackMode()), SLOT(onPlaybackMode())},
    {SIGNAL(showRss()), SLOT(onShowRss())},               {SIGNAL(showDataView()), SLOT(onShowDataView())},
};

// In QFileDialog's form: entries separated by ;; with their patterns in parentheses. The chosen
// entry is saved as a whole string, so rewording one means that a saved choice no longer matches
// it.
const char kCaptionFilters[] =
    "All Caption Files (*.aaf *.mcc *.txt *.stp *.csv *.xml *.stl *.fcpxml *.xml *.itt *.json *.smi *.scc *.sub *.srt "
    "*.ssa *.sif *.vtt *.webvtt *.sbv *.ttml);;All Files (*.*);;AAF (*.aaf);;MCC (*.mcc);;Avid Caption (*.txt);;Belle "
    "Nuit Subtitler (*.stp);;Csv (*.csv);;D-Cine SMPTE (*.xml);;EBU STL (*.stl);;Final Cut Pro (*.fcpxml *.xml);;Flash "
    "Xml (*.xml);;iTunes Timed Text (*.itt);;JSON (*.json);;QuickTime text (*.txt);;SAMI (*.smi);;SAMI Modern "
    "(.smi);;Scenarist (*.txt);;SCC (*.scc);;SoftNi sub (*.sub);;Sony DVD (*.sub);;Sony DVD line/dur (*.txt);;SubRip "
    "(*.srt);;Sub Station Alpha (*.ssa);;Swift V2 (*.sif);;Timed Text 1.0 (*.xml);;Timed Text Markup (*.ttml);;WebVTT "
    "(*.vtt *.webvtt);;YT Annotations (*.xml);;YouTube sbv (*.sbv);;YouTube Transcript (*.txt);;";

} // namespace

QString captionFileFilters() { return QString::fromLatin1(kCaptionFilters); }

void MainWindow::buildThemeActions()
{
  m_themeDefaultAction = new QAction(tr("Default"), this);
  // The two theme actions are checkable but neither is checked here, and they are not put in the
  // context menu, which gets only "Show Basic".
  m_themeDefaultAction->setCheckable(true);
  connect(m_themeDefaultAction, SIGNAL(triggered()), this, SLOT(thmActDefault()));
  m_themeMachineAction = new QAction(tr("Machine"), this);
  m_themeMachineAction->setCheckable(true);
  connect(m_themeMachineAction, SIGNAL(triggered()), this, SLOT(thmActMech()));
  m_showBasicAction = new QAction(tr("Show Basic"), this);
  connect(m_showBasicAction, SIGNAL(triggered()), this, SLOT(onToggleMini()));
  // Without a parent widget the menu inherits no style sheet from the window, so it is given its
  // own. popupContextMenu does nothing until this pointer is set.
  m_contextMenu = new QMenu();
  m_contextMenu->addAction(m_showBasicAction);
  m_contextMenu->setStyleSheet(menuStyleSheetSized(11));
  // A stored "show_tips" is honoured: the tips toggle saves it for that.
  QSettings settings("Corvane", "lumrix");
  m_showTips = settings.value("show_tips", false).toBool();
}

void MainWindow::buildSafeAreaMenu()
{
  const ActionRow rows[] = {{"Title Safe", SLOT(safeTitle())},
                            {"Action Safe", SLOT(safeAction())},
                            {"SD 4x3 HD Inner", SLOT(safeSD())},
                            {"SD 4x3 HD Outer", SLOT(safeSDOuter())}};
  // Addresses of the members, so that the loop can fill each one. They match the rows by position:
  // a new entry needs a row, a member in the same place and a higher loop limit.
  QAction** members[] = {&m_titleSafeAction, &m_actionSafeAction, &m_sdInnerAction, &m_sdOuterAction};
  m_safeAreaMenu = new QMenu();
  for (int i = 0; i < 4; ++i) {
    QAction* a = new QAction(tr(rows[i].text), this);
    a->setCheckable(true);
    connect(a, SIGNAL(triggered()), this, rows[i].slot);
    *members[i] = a;
    m_safeAreaMenu->addAction(a);
  }
  m_safeAreaMenu->addSeparator();
  m_safeAreaMenu->setStyleSheet(menuStyleSheetSized(11));
  // Called from here, so this method must run before buildMenuBar, which needs m_aspectMenu.
  buildDisplayAndAspectActions();
}

void MainWindow::buildDisplayAndAspectActions()
{
  // Clearing drops only the pointers; the actions themselves belong to the window.
  m_displayActions.clear();
  for (const DisplayRow& r : kDisplays) {
    QAction* a = new QAction(tr(r.text), this);
    a->setCheckable(true);
    // With m_displayMode at 1, "Wave" starts checked; at -1 it is "Picture".
    a->setChecked(m_displayMode == r.mode);
    a->setData(r.mode);
    connect(a, SIGNAL(triggered()), this, r.slot);
    m_displayActions << a;
  }
  m_aspectActions.clear();
  m_aspectMenu = new QMenu(tr("Aspect Ratio"), this);
  for (const AspectRow& r : kAspects) {
    QAction* a = new QAction(tr(r.text), this);
    a->setCheckable(true);
    // Only "Default Aspect" has code 0, so it alone starts checked.
    a->setChecked(r.code == 0);
    // applyCheckedAspect reads the code back from here.
    a->setData(r.code);
    connect(a, SIGNAL(triggered()), this, r.slot);
    // The list keeps the table's order; applyCheckedAspect relies on "Default Aspect" being at
    // index 0.
    m_aspectActions << a;
    m_aspectMenu->addAction(a);
  }
}

void MainWindow::buildCaptionMenu()
{
  m_ccActions.clear();
  m_ccMenu = new QMenu();
  for (const ActionRow& r : kCaptions) {
    QAction* a = new QAction(tr(r.text), this);
    a->setCheckable(true);
    // The list is still empty for the first row only, so "Disabled" starts checked. The append
    // must stay after this line.
    a->setChecked(m_ccActions.isEmpty());
    connect(a, SIGNAL(triggered()), this, r.slot);
    m_ccActions << a;
    m_ccMenu->addAction(a);
  }
  // Not added to m_ccActions, so an index there is also an index into kCaptions.
  m_ccBrowseAction = new QAction(tr(kCaptionBrowse.text), this);
  connect(m_ccBrowseAction, SIGNAL(triggered()), this, kCaptionBrowse.slot);
  m_ccMenu->addAction(m_ccBrowseAction);
  m_ccMenu->setStyleSheet(menuStyleSheetSized(11));
}

void MainWindow::buildMenuBar(QSettings& settings)
{
  // Creates one entry in the given menu, which owns it. The check state is applied only to
  // checkable entries, and a null slot leaves the entry unconnected.
  auto add = [this](QMenu* menu, const char* text, const char* slot, bool checkable, bool checked) {
    QAction* a = menu->addAction(tr(text));
    // The entries carry no shortcuts of their own; keys are handled by handleKey.
    a->setShortcut(QKeySequence());
    a->setCheckable(checkable);
    if (checkable) a->setChecked(checked);
    if (slot) connect(a, SIGNAL(triggered()), this, slot);
    return a;
  };
  m_fileMenu = new QMenu(tr("File"), this);
  m_openFileAction = add(m_fileMenu, "Open File", SLOT(onOpenFile()), false, false);
  m_openNetworkAction = add(m_fileMenu, "Open Network", SLOT(onOpenNetwork()), false, false);
  m_closeMediaAction = add(m_fileMenu, "Close Media", SLOT(onCloseMedia()), false, false);
  // Starts disabled, like the Mode and Captions menus below.
  m_closeMediaAction->setEnabled(false);
  m_fileMenu->addSeparator();
  m_watchFolderAction = add(m_fileMenu, "Watch Folder", SLOT(onWatchConfig()), false, false);
  m_fileMenu->addSeparator();
  m_settingsAction = add(m_fileMenu, "Settings", SLOT(onOpenConfig()), false, false);
  m_eventSensitivityAction = add(m_fileMenu, "Event Sensitivity", SLOT(onEventSensitivity()), false, false);
  m_fileMenu->addSeparator();
  // close() sends the window a close event, the one for which eventFilter runs closing(true).
  m_quitAction = add(m_fileMenu, "Quit", SLOT(close()), false, false);

  m_viewMenu = new QMenu(tr("View"), this);
  // The entry names the interface to change to, not the one in use. With nothing stored the window
  // counts as basic, and the entry reads "Advanced UI".
  const bool basic = settings.value("show_basic", true).toBool();
  m_interfaceModeAction = basic ? add(m_viewMenu, "Advanced UI", SLOT(onShowAdvanced()), false, false)
                                : add(m_viewMenu, "Basic UI", SLOT(onShowBasic()), false, false);
  m_viewMenu->addSeparator();
  m_trackInfoAction = add(m_viewMenu, "Media Track Info", SLOT(onShowTrackInfo()), true, false);
  m_scopeAction = add(m_viewMenu, "Wave/Vectorscope", SLOT(onShowScope()), true, false);
  m_exportAction = add(m_viewMenu, "Export Media", SLOT(onShowExport()), true, false);
  m_audioAction = add(m_viewMenu, "Audio Meters", SLOT(onShowAudio()), true, false);
  m_routingAction = add(m_viewMenu, "Audio Routing", SLOT(onShowRouting()), true, false);
  m_compareAction = add(m_viewMenu, "Compare Files", SLOT(onShowCompare()), true, false);
  m_framePlotAction = add(m_viewMenu, "QC Analysis", SLOT(onShowFramePlot()), true, false);
  m_conformAction = add(m_viewMenu, "QC File Check", SLOT(onShowConform()), true, false);
  m_dataViewAction = add(m_viewMenu, "Data View", SLOT(onShowDataView()), true, false);
  m_displayModeAction = add(m_viewMenu, "Display Mode", SLOT(onShaderOptions()), false, false);
  m_viewMenu->addSeparator();
  m_updateAction = add(m_viewMenu, "Update", SLOT(checkForUpdates()), false, false);

  m_modeMenu = new QMenu(tr("Mode"), this);
  m_playModeActions.clear();
  // The order is relied on elsewhere: handleKey takes index 1 as "Loop" when it plays from the in
  // point to the out point.
  m_playModeActions << add(m_modeMenu, "Normal", SLOT(onModeNormal()), true, true)
                    << add(m_modeMenu, "Loop", SLOT(onModeLoop()), true, false)
                    << add(m_modeMenu, "Palindrome", SLOT(onModePalindrome()), true, false);
  m_modeMenu->addSeparator();
  m_trackModeActions.clear();
  // The text here is "Video and Audio", while the select bar says "Audio and Video", so a search
  // by text in one does not fit the other.
  m_trackModeActions << add(m_modeMenu, "Video and Audio", SLOT(onTrackNormal()), true, true)
                     << add(m_modeMenu, "Audio Only", SLOT(onTrackAudio()), true, false)
                     << add(m_modeMenu, "Video Only", SLOT(onTrackVideo()), true, false);
  m_modeMenu->setEnabled(false);

  m_captionsMenu = new QMenu(tr("Captions"), this);
  m_captionMenuActions.clear();
  const QIcon notify(readPicture(":/images/menu_notify.png"));
  for (const ActionRow& r : kCaptions) {
    QAction* a = add(m_captionsMenu, r.text, r.slot, true, m_captionMenuActions.isEmpty());
    // Every choice but "Disabled" gets the icon, hidden for now; showing it later takes only a
    // change of visibility.
    if (!m_captionMenuActions.isEmpty()) {
      a->setIcon(notify);
      a->setIconVisibleInMenu(false);
    }
    m_captionMenuActions << a;
  }
  // Unlike m_ccActions, this list does include the browse entry, as its last item after the ten
  // choices.
  m_captionMenuActions << add(m_captionsMenu, kCaptionBrowse.text, kCaptionBrowse.slot, false, false);
  m_captionsMenu->setEnabled(false);

  m_aboutMenu = new QMenu(tr("About"), this);
  m_versionAction = add(m_aboutMenu, "Version", SLOT(showVersion()), false, false);

  QMenuBar* bar = menuBar();
  bar->addMenu(m_fileMenu);
  bar->addMenu(m_viewMenu);
  bar->addMenu(m_modeMenu);
  // Made earlier by buildDisplayAndAspectActions and shared with the menu bar here.
  bar->addMenu(m_aspectMenu);
  bar->addMenu(m_captionsMenu);
  bar->addMenu(m_aboutMenu);
  // Hidden until F10 shows it, in handleKey.
  bar->hide();
}

void MainWindow::buildSelectBars()
{
  m_modeSelect = new QControlSelect(this);
  for (const ActionRow& r : kModeBar) m_modeSelect->addButton(tr(r.text), this, r.slot);
  // One selected button for each of the three groups in the bar. The texts must equal those in
  // kModeBar, passed through tr() in the same way.
  m_modeSelect->setButtonSelected(tr("Normal"), true);
  m_modeSelect->setButtonSelected(tr("Audio and Video"), true);
  m_modeSelect->setButtonSelected(tr("Default Aspect"), true);
  m_modeSelect->hide();

  m_ccSelect = new QControlSelect(this);
  m_ccSelect->setFont(font());
  for (const ActionRow& r : kCaptions) m_ccSelect->addButton(tr(r.text), this, r.slot);
  m_ccSelect->addButton(tr(kCaptionBrowse.text), this, kCaptionBrowse.slot);
  m_ccSelect->selectButton(tr("Disabled"));
  m_ccSelect->hide();
}

void MainWindow::connectAppControl()
{
  // In this table the text is a SIGNAL() string, not a caption. These connections are made first,
  // and Qt calls slots in the order of connection, so an entry's own slot runs before
  // closeControlAfterChoice.
  for (const ActionRow& r : kAppControl) connect(m_appControl, r.text, this, r.slot);
  // The entries that bring up a panel of their own (not the select bars
  // beside the control panel).
  for (const char* panel : {SIGNAL(shaderOptions()), SIGNAL(watchConfig()), SIGNAL(openConfig()), SIGNAL(showTrackInfo()),
                            SIGNAL(showScope()), SIGNAL(showExport()), SIGNAL(showAudio()), SIGNAL(showChannelRouting()),
                            SIGNAL(showConform()), SIGNAL(showFramePlot()), SIGNAL(showCompare()), SIGNAL(showDataView())})
    connect(m_appControl, panel, this, SLOT(closeControlAfterChoice()));
}

void MainWindow::checkAspectAction(QAction* action)
{
  // The aspect actions are in no action group, so the single check mark is kept by hand. An action
  // that is not in the list, or null, clears them all.
  for (QAction* a : m_aspectActions) a->setChecked(a == action);
}

void MainWindow::sendAspect(uint32_t aspectCode)
{
  if (!g_previewEngine) return;
  // For the default, the engine is first asked for its own aspect, and the answer is then set like
  // any other code.
  if (aspectCode == 0) {
    MEDIACMD get;
    initMediaCmd(&get, MCMD_GET_ITEM);
    get.item = 150;
    get.value = 4104;
    get.flags = 0;
    // The answer is taken from the return value here, not from the block as in the key commands.
    // -1 means there is none, and nothing is changed.
    const int32_t own = KVPreview_SetMode(g_previewEngine, &get);
    if (own == -1) return;
    aspectCode = (uint32_t)own;
  }
  MEDIACMD set;
  initMediaCmd(&set, MCMD_SET_ITEM);
  set.item = 150;
  set.value = 4104;
  // The aspect travels in start, because value carries the same number as in the query above.
  set.start = (int32_t)aspectCode;
  set.flags = 0;
  KVPreview_SetMode(g_previewEngine, &set);
  // Read after the aspect has been set, so the container gets the size the engine reports from
  // then on.
  const int32_t w = KVPreview_SourceWidth(g_previewEngine);
  const int32_t h = KVPreview_SourceHeight(g_previewEngine);
  if (m_container) m_container->SetVideoSize(m_currentFile, w, h);
}

void MainWindow::applyCheckedAspect()
{
  // Stays 0 when no other aspect is checked, and sendAspect then takes the default path. With
  // "4:3" checked it becomes 0x40003.
  uint32_t code = 0;
  // Every aspect but "Default Aspect", in menu order.
  for (int i = 1; i < m_aspectActions.size(); ++i)
    if (m_aspectActions[i]->isChecked()) {
      code = m_aspectActions[i]->data().toUInt();
      break;
    }
  sendAspect(code);
}

bool MainWindow::isDefaultAspectSelected()
{
  // Asks the select bar, not the menu's check marks. Before the bar exists, or if no button has
  // this text, the answer is no.
  if (!m_modeSelect) return false;
  QTransportButton* b = m_modeSelect->findButton(tr("Default Aspect"));
  return b && b->isSelected();
}

QString MainWindow::chooseCaptionFile()
{
  QSettings settings("Corvane", "lumrix");
  // The folder of the last caption file comes first; until one has been chosen, the general load
  // folder is used.
  const QString folder = settings.contains("loadpathcc") ? settings.value("loadpathcc").toString()
                                                         : settings.value("loadpath").toString();
  // Passed to the dialog by address: it goes in as the filter to preselect and comes back as the
  // one the user left selected.
  QString filter = settings.value("filtercc").toString();
  const QString path = QFileDialog::getOpenFileName(nullptr, tr("Select Closed Caption File"), folder,
                                                    captionFileFilters(), &filter);
  // Cancelling returns an empty string and leaves the stored folder and filter as they were.
  if (path.isEmpty()) return QString();
  settings.setValue("loadpathcc", QFileInfo(path).absolutePath());
  settings.setValue("filtercc", filter);
  return path;
}
