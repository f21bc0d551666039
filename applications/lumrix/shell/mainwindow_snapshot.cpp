// A still of the frame shown, saved beside the media as
// <name>-<frame>.jpg (quality up to 100) or .v210 (above): the window names
// the file and asks the display path to save the frame on its next display.
#include "shell/mainwindow.h"

#include <string.h>

#include <QDebug>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "kvutil.h"

void MainWindow::snapShot(int size)
{
  if (!g_previewEngine) return;
  const int32_t frame = KVPreview_CurTC(g_previewEngine, 4, nullptr);

  char drive[KV_MAX_DRIVE] = {0}, folder[KV_MAX_DIR] = {0}, name[KV_MAX_FNAME] = {0}, ext[KV_MAX_EXT] = {0};
  const QByteArray current = m_currentFile.toUtf8();
  if (kvOSSplitPath(current.constData(), drive, folder, name, ext) != 0) {
    qDebug() << "Snapshot refused, the media name cannot be split:" << m_currentFile.left(200);
    return;
  }
  const bool raw = size > 100;
  const QByteArray path = (QString::fromUtf8(drive) + QString::fromUtf8(folder) + QString::fromUtf8(name) + "-" +
                           QString::number(frame) + (raw ? ".v210" : ".jpg"))
                              .toUtf8();

  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x12140;
  c.item = MCMD_ITEM_SNAPSHOT;
  c.value = size <= 100 ? size : 100;
  c.start = 1;
  const char* format = raw ? "v210" : "JPG";
  memcpy(c.data, format, strlen(format) + 1);
  if ((size_t)path.size() + 1 > sizeof(c.data) - MEDIACMD_TAG_SIZE) {
    // The block cannot carry it: ask for nothing rather than a cut name.
    qDebug() << "Snapshot refused, the file name is too long:" << path.left(200);
    return;
  }
  memcpy(c.data + MEDIACMD_TAG_SIZE, path.constData(), (size_t)path.size() + 1);

  if (kvOSFileExists(path.constData())) kvOSDeleteFile(path.constData());

  // A paused or stopped frame is not displayed again by itself: step away
  // and back so that its display carries out the save.
  const int32_t state = KVPreview_CurState(g_previewEngine);
  const bool stepAway = state == KVPREVIEW_STATE_PAUSE || state == KVPREVIEW_STATE_STOP;
  if (stepAway) KVPreview_SeekRelative(g_previewEngine, frame != 0 ? -1 : 1);
  if (KVPreview_SetMode(g_previewEngine, &c) == 0) qDebug() << "Unable to set save frame";
  if (stepAway) KVPreview_Seek(g_previewEngine, frame);
}
