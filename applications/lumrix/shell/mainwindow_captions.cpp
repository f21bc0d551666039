// Which captions the engine decodes (item 31), chosen from the Captions
// menu, the caption pop-up menu and the caption select bar, which are kept
// in step; and the marks that show which caption services the signal
// carries, as the caption monitor thread reports them.
#include "shell/mainwindow.h"

#include <string.h>

#include <QAction>
#include <QDebug>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transport/qtransport.h"

namespace {
const int32_t kItemCaptions = 31;
const int32_t kSideFileType = 0x1111;

// The choices in menu order (after "Disabled"), with their type, the name
// on the transport's status widget and the action and button name.
struct CaptionChoice {
  int32_t type;
  int32_t value;
  const char* shortName;
  const char* name;
};
const CaptionChoice kChoices[] = {
    {1, 0, "Disabled", "Disabled"},
    {1, 1, "CC1/Subtitle", "CC1 (608)/Subtitle"},
    {2, 1, "CC2", "CC2 (608)"},
    {4, 1, "CC3", "CC3 (608)"},
    {8, 1, "CC4", "CC4 (608)"},
    {0x1001, 1, "Service1", "Service1 (708)"},
    {0x1004, 1, "Service2", "Service2 (708)"},
    {0x1008, 1, "Service3", "Service3 (708)"},
    {0x1010, 1, "Service4", "Service4 (708)"},
    {0x2000, 1, "OP-47", "OP-47"},
};
} // namespace

void MainWindow::setCaptionType(int32_t type, int32_t value)
{
  if (g_previewEngine) {
    MEDIACMD c;
    initMediaCmd(&c, type == -1 ? MCMD_GET_ITEM : MCMD_SET_ITEM);
    c.item = kItemCaptions;
    c.flags |= MCMDF_VALUE | MCMDF_END;
    c.value = type;
    c.end = value;
    KVPreview_SetMode(g_previewEngine, &c);
    m_ccType = type;
    m_ccValue = value;
  }
  for (QAction* a : m_ccActions) a->setChecked(false);
}

// One caption slot: the engine, the pop-up menu, the transport's status,
// the select bar and the menu bar's Captions menu.
static void chooseCaption(MainWindow* w, int index)
{
  const CaptionChoice& c = kChoices[index];
  w->setCaptionType(c.type, c.value);
  if (index < w->m_ccActions.size()) w->m_ccActions[index]->setChecked(true);
  if (w->m_transport) w->m_transport->setTimecodeText(MainWindow::tr(c.shortName));
  if (w->m_ccSelect) w->m_ccSelect->selectButton(MainWindow::tr(c.name));
  for (int i = 0; i < w->m_captionMenuActions.size() && i < 10; ++i)
    w->m_captionMenuActions[i]->setChecked(i == index);
}

void MainWindow::ccActDisabled() { chooseCaption(this, 0); }
void MainWindow::ccAct1() { chooseCaption(this, 1); }
void MainWindow::ccAct2() { chooseCaption(this, 2); }
void MainWindow::ccAct3() { chooseCaption(this, 3); }
void MainWindow::ccAct4() { chooseCaption(this, 4); }
void MainWindow::ccActText1() { chooseCaption(this, 5); }
void MainWindow::ccActText2() { chooseCaption(this, 6); }
void MainWindow::ccActText3() { chooseCaption(this, 7); }
void MainWindow::ccActText4() { chooseCaption(this, 8); }
void MainWindow::ccActOP47() { chooseCaption(this, 9); }

void MainWindow::ccOnBrowse()
{
  if (!g_previewEngine) return;
  const QString file = chooseCaptionFile();
  if (file.isEmpty()) return;
  if (!g_previewEngine) return; // closed while the dialog was open

  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = kItemCaptions;
  c.flags = MCMDF_ITEM | MCMDF_DATA;
  const QByteArray path = file.toUtf8();
  if ((size_t)path.size() + 1 > sizeof(c.data)) {
    // A cut name would name another file: ask for nothing.
    qDebug() << "Caption file refused, the name is too long:" << file.left(200);
    return;
  }
  memcpy(c.data, path.constData(), (size_t)path.size() + 1);
  KVPreview_SetMode(g_previewEngine, &c);
  m_ccType = kSideFileType;
  m_ccValue = 1;

  // No button bears this name, so none stays selected.
  if (m_ccSelect) m_ccSelect->selectButton("none");
  for (int i = 0; i < m_captionMenuActions.size() && i < 10; ++i) m_captionMenuActions[i]->setChecked(i == 1);
}

void MainWindow::ccControlMonitor(bool detected, unsigned long type)
{
  if (!g_previewEngine) return;
  // Indexes into the choices (and the Captions menu's actions).
  QList<int> marked;
  switch (type) {
  case 0x1: marked = {1, 3}; break;
  case 0x2: marked = {2, 4}; break;
  case 0x1000: marked = {5, 6, 7, 8}; break;
  case 0x2000: marked = {9}; break;
  default: return;
  }
  for (int i : marked) {
    if (m_ccSelect) m_ccSelect->setButtonState(tr(kChoices[i].name), detected);
    if (i < m_captionMenuActions.size()) m_captionMenuActions[i]->setIconVisibleInMenu(detected);
  }
}
