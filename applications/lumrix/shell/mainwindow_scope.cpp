// What the scope panel asks of the window: a scope or data display in the
// video area, picture markers on the video surface, a still of the incoming
// picture in the user's pictures folder, and a file to open before its data
// view or layout menu is shown.
#include <string.h>

#include <QDebug>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediabrowser.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"

void MainWindow::onVideoFlag(QString name, bool on)
{
  if (!m_container) return;
  const struct {
    const char* name;
    void (GLVideoContainer::*set)(bool);
  } markers[] = {{"actionsafe", &GLVideoContainer::setActionSafe},
                 {"titlesafe", &GLVideoContainer::setTitleSafe},
                 {"graphicsafe", &GLVideoContainer::setGraphicSafe},
                 {"pictureframe", &GLVideoContainer::setPictureFrame},
                 {"activeregion", &GLVideoContainer::setActiveRegion}};
  for (const auto& m : markers)
    if (name == QLatin1String(m.name)) {
      (m_container->*(m.set))(on);
      return;
    }
}

void MainWindow::onShowScopeView() { setScopeView(0); }
void MainWindow::onShowData() { setScopeView(4); }
void MainWindow::onShowVector() { setScopeView(0); }
void MainWindow::onShowWave() { setScopeView(1); }
void MainWindow::onShowWaveRgb() { setScopeView(2); }
void MainWindow::onShowHisto() { setScopeView(3); }
void MainWindow::onShowChroma() { setScopeView(5); }
void MainWindow::onShowPicture(int, int) {}
void MainWindow::onShowVector(int, int) {}
void MainWindow::onShowWave(int, int) {}
void MainWindow::onShowWaveRgb(int, int) {}
void MainWindow::onShowHisto(int, int) {}
void MainWindow::onShowChroma(int, int) {}

void MainWindow::onSnapShot(int size)
{
  if (!g_previewEngine) return;
  char pictures[KV_MAX_PATH] = {0};
  char drive[KV_MAX_DRIVE] = {0}, folder[KV_MAX_DIR] = {0}, name[KV_MAX_FNAME] = {0}, ext[KV_MAX_EXT] = {0};
  if (kvOSGetPicturesDir(pictures, sizeof pictures) != 0 || kvOSSplitPath(pictures, drive, folder, name, ext) != 0) {
    qDebug() << "Snapshot refused: no pictures folder";
    return;
  }
  // The pictures folder ends in '/': its whole text is the folder part.
  const QByteArray lumrixFolder = QByteArray(folder) + "lumrix/";
  char dir[KV_MAX_PATH] = {0};
  if (kvOSMakePath(dir, drive, lumrixFolder.constData(), nullptr, nullptr) != 0) {
    qDebug() << "Snapshot refused: the folder name is too long";
    return;
  }
  MakeDirStructure(dir);
  if (!kvOSFileExists(dir)) kvOSMakeDir(dir, 0777);

  char date[KV_DATETIME_TEXT] = {0}, time[KV_DATETIME_TEXT] = {0};
  kvOSGetDateTimeString(date, time, 0);
  QByteArray base = QByteArray("Input_") + QByteArray(date) + "_" + QByteArray(time);
  // The time's ':' is not safe on every file system.
  kvOSLegalizePath(base.data(), 1);
  const bool raw = size > 100;
  char path[KV_MAX_PATH] = {0};
  if (kvOSMakePath(path, drive, lumrixFolder.constData(), base.constData(), raw ? ".v210" : ".jpg") != 0) {
    qDebug() << "Snapshot refused: the file name is too long";
    return;
  }

  // The grab is queued as the display path takes it: a save request
  // (0x100, start 1) of at most quality 100.
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x12140;
  c.item = MCMD_ITEM_SNAPSHOT;
  c.value = size <= 100 ? size : 100;
  c.start = 1;
  const char* format = raw ? "v210" : "JPG";
  memcpy(c.data, format, strlen(format) + 1);
  const size_t length = strlen(path);
  if (length + 1 > sizeof(c.data) - MEDIACMD_TAG_SIZE) {
    qDebug() << "Snapshot refused, the file name is too long:" << QByteArray(path).left(200);
    return;
  }
  memcpy(c.data + MEDIACMD_TAG_SIZE, path, length + 1);

  // A paused frame is not displayed again by itself: step away and back so
  // that its display carries out the save.
  const int32_t state = KVPreview_CurState(g_previewEngine);
  const bool stepAway = state == KVPREVIEW_STATE_PAUSE || state == KVPREVIEW_STATE_STOP;
  const int32_t frame = KVPreview_CurPosition(g_previewEngine, nullptr);
  if (stepAway) KVPreview_SeekRelative(g_previewEngine, frame != 0 ? -1 : 1);
  mcmdSetMode(nullptr, &c);
  if (stepAway) KVPreview_Seek(g_previewEngine, frame);
}

void MainWindow::onRequestFile(bool dataView, bool scopeConfig)
{
  m_requestDataView = dataView;
  m_requestScopeConfig = scopeConfig;
  onOpenFile();
  // The file dialog has returned (with a file opened or none chosen); the
  // media browser's choice comes later and takes the requests then.
  if (!m_mediaBrowser || !m_mediaBrowser->isVisible()) takeScopeRequests();
}

void MainWindow::takeScopeRequests()
{
  if (g_previewEngine && (m_requestDataView || m_requestScopeConfig)) ensureToolPanels();
  if (g_previewEngine && m_scopePanel) {
    if (m_requestDataView)
      m_scopePanel->ensureDataShown();
    else if (m_requestScopeConfig)
      m_scopePanel->showLayout();
  }
  m_requestDataView = false;
  m_requestScopeConfig = false;
}
