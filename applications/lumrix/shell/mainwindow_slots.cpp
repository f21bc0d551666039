// Slots and operations whose behaviour comes with later work on the shell:
// each exists with its signature so that the window's connections hold.
#include "shell/mainwindow.h"


void MainWindow::setScopeView(int) {}
void MainWindow::setPlayMode(uint32_t) {}
void MainWindow::selectAspectButton(QString) {}
bool MainWindow::standardFlag() { return false; }
void MainWindow::setCaptionType(int32_t, int32_t) {}
bool MainWindow::isPointerOverControl() { return false; }
void MainWindow::repositionOverlays() {}

void MainWindow::sendRateScale(int) {}
void MainWindow::sendDuration() {}
void MainWindow::sendPosition() {}
void MainWindow::sendTimecodeChange(QString, int) {}
void MainWindow::sendFullScreenState() {}
void MainWindow::sendLockState() {}
void MainWindow::sendEverything() {}
void MainWindow::sendLoaded() {}

void MainWindow::onLoadUrl(QUrl) {}
void MainWindow::onHandleRequest(QString) {}
void MainWindow::onTcSourceChanged(QString) {}
void MainWindow::onModeChanged(QString) {}
void MainWindow::onStateSpeedChanged() {}

void MainWindow::onShowBasic() {}
void MainWindow::onShowAdvanced() {}
void MainWindow::onToggleMini() {}
void MainWindow::onShowTrackInfo() {}
void MainWindow::onShowScope() {}
void MainWindow::onShowExport() {}
void MainWindow::onShowAudio() {}
void MainWindow::onShowRouting() {}
void MainWindow::onShowFramePlot() {}
void MainWindow::onShowCompare() {}
void MainWindow::onShowConform() {}
void MainWindow::onShowDataView() {}
void MainWindow::onWatchConfig() {}
void MainWindow::onOpenConfig() {}
void MainWindow::onShaderOptions() {}

void MainWindow::onRssVersion(int version) { m_rssVersion = version; }
void MainWindow::onShowRss() {}
void MainWindow::showVersion() {}
int MainWindow::checkForUpdates() { return 0; }
void MainWindow::checkForUpdatesAuto() {}

void MainWindow::onFullScreen(bool) {}
void MainWindow::onToggleFull() {}
void MainWindow::onClickSafeMarkers() {}
void MainWindow::onClickCC() {}
void MainWindow::onClickDisplay() {}
void MainWindow::onPlaybackMode() {}
void MainWindow::onSetCCType() {}
void MainWindow::onClickMode() {}
void MainWindow::onLockTransport() { layoutWindow(); }
void MainWindow::onReposition() { layoutWindow(); }
void MainWindow::onNewPictureArea(long, long) {}
void MainWindow::hideCursor() {}
void MainWindow::processMouseEvent(QMouseEvent*) {}
void MainWindow::onBriscaThemeChanged() {}
void MainWindow::onChangedBrightness(QControlColor*) {}
void MainWindow::onChangedContrast(QControlColor*) {}
void MainWindow::onChangedGamma(QControlColor*) {}
void MainWindow::onStartWatch(QString, QString, QString) {}
void MainWindow::onStopWatch() {}
void MainWindow::onApplicationActivated(bool) {}
void MainWindow::onDisplay() {}

void MainWindow::onDetectSignalChange() {}

void MainWindow::thmActDefault() {}
void MainWindow::thmActMech() {}
void MainWindow::thmActToggleTips() {}
void MainWindow::showSelector() {}
void MainWindow::displayPicture() {}
void MainWindow::displayVector() {}
void MainWindow::displayWave() {}
void MainWindow::displayWaveRgb() {}
void MainWindow::displayHisto() {}
void MainWindow::displayData() {}
void MainWindow::onViewMode(int) {}
void MainWindow::safeTitle() {}
void MainWindow::safeAction() {}
void MainWindow::safeSD() {}
void MainWindow::safeSDOuter() {}
void MainWindow::onModeNormal() {}
void MainWindow::onModeLoop() {}
void MainWindow::onModePalindrome() {}
void MainWindow::onTrackNormal() {}
void MainWindow::onTrackAudio() {}
void MainWindow::onTrackVideo() {}
void MainWindow::aspectDefault() {}
void MainWindow::aspect169(bool) {}
void MainWindow::aspect43(bool) {}
void MainWindow::aspect11() {}
void MainWindow::aspect1610() {}
void MainWindow::aspect2211() {}
void MainWindow::aspect2251() {}
void MainWindow::aspect2391() {}
void MainWindow::aspect54() {}

void MainWindow::ccActDisabled() {}
void MainWindow::ccAct1() {}
void MainWindow::ccAct2() {}
void MainWindow::ccAct3() {}
void MainWindow::ccAct4() {}
void MainWindow::ccActText1() {}
void MainWindow::ccActText2() {}
void MainWindow::ccActText3() {}
void MainWindow::ccActText4() {}
void MainWindow::ccActOP47() {}
void MainWindow::ccOnBrowse() {}
void MainWindow::ccControlMonitor(bool, unsigned long) {}

void MainWindow::trackPosition() {}
void MainWindow::showControl() {}
void MainWindow::hideControl() {}
void MainWindow::showPlaybackMode() {}
void MainWindow::hidePlaybackMode() {}
void MainWindow::showCCControl() {}
void MainWindow::hideCCControl() {}
void MainWindow::onAnimateControl() {}
void MainWindow::onTrackVisible(QString, bool) {}
void MainWindow::onKeyEvent(QObject*, QEvent*) {}
void MainWindow::focusInEvent(QFocusEvent*) {}
void MainWindow::enterEvent(QEvent* event) { MainWindowKV::enterEvent(event); }
void MainWindow::leaveEvent(QEvent* event) { MainWindowKV::leaveEvent(event); }

void MainWindow::onVideoFlag(QString, bool) {}
void MainWindow::onShowScopeView() {}
void MainWindow::onShowData() {}
void MainWindow::onSnapShot(int) {}
void MainWindow::onRequestFile(bool, bool) {}
void MainWindow::onShowVector() {}
void MainWindow::onShowWave() {}
void MainWindow::onShowWaveRgb() {}
void MainWindow::onShowHisto() {}
void MainWindow::onShowChroma() {}
void MainWindow::onShowPicture(int, int) {}
void MainWindow::onShowVector(int, int) {}
void MainWindow::onShowWave(int, int) {}
void MainWindow::onShowWaveRgb(int, int) {}
void MainWindow::onShowHisto(int, int) {}
void MainWindow::onShowChroma(int, int) {}

void MainWindow::onNewNdiStrings(const QStringList& ndiStrings)
{
  for (const QString& name : ndiStrings)
    if (!m_ndiNames.contains(name)) m_ndiNames << name;
}
void MainWindow::onCheckNDI() {}
