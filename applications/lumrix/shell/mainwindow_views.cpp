// The view and play choices of the menus, the select bar, the transport and
// the keys: theme and tips, display mode, safe-area markers, play and track
// modes, display aspect, and the video-standard flag the open path hands to
// the video surface.
#include <QAction>
#include <QSettings>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvpreview.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"

namespace {

// A play mode word carries the loop choice in its low four bits and the track choice in its top
// eight. setPlayMode replaces one field and keeps the other from the engine's current word.
const uint32_t kLoopBits = 0x0000000Fu;
const uint32_t kTrackBits = 0xFF000000u;
// Audio (0x01000000) and video (0x10000000) together. setPlayMode sends this choice as zero track
// bits.
const uint32_t kTrackBoth = 0x11000000u;

// Checks the action at `index` of the group and unchecks the others.
void checkOnly(const QList<QAction*>& group, int index)
{
  // An index outside the group leaves every action unchecked.
  for (int i = 0; i < group.size(); ++i) group[i]->setChecked(i == index);
}

// The standards the video surface draws as such (broadcast rasters).
bool isFlaggedStandard(int32_t code)
{
  static const uint32_t kCodes[] = {0x1,      0x4,       0x80,      0x100,     0x200,
                                    0x400,    0x800,     0x2000,    0x8000,    0x80000,
                                    0x1000000, 0x2000000, 0x4000000, 0x8000000, 0x20000000};
  // The whole code must equal one entry; this is not a mask test, so 0x5 is refused although 0x1
  // and 0x4 are both listed.
  for (uint32_t c : kCodes)
    if ((uint32_t)code == c) return true;
  return false;
}

} // namespace

// --- Theme and tips ---

void MainWindow::thmActDefault()
{
  // The theme is applied first because the value saved is what ckvTheme() reports afterwards, not
  // the name passed in.
  applyTheme("corvaneqc", true);
  QSettings("Corvane", "lumrix").setValue("theme", ckvTheme());
  if (m_themeDefaultAction) m_themeDefaultAction->setChecked(true);
  if (m_themeMachineAction) m_themeMachineAction->setChecked(false);
}

// Works as thmActDefault does, with the two check marks exchanged; either action may be absent.
void MainWindow::thmActMech()
{
  applyTheme("mech", true);
  QSettings("Corvane", "lumrix").setValue("theme", ckvTheme());
  if (m_themeMachineAction) m_themeMachineAction->setChecked(true);
  if (m_themeDefaultAction) m_themeDefaultAction->setChecked(false);
}

void MainWindow::thmActToggleTips()
{
  m_showTips = !m_showTips;
  QSettings("Corvane", "lumrix").setValue("show_tips", m_showTips);
  if (m_container) m_container->setShowTips(m_showTips);
}

void MainWindow::showSelector()
{
  if (m_transport && !m_transport->isMini()) m_transport->showSelector(false);
}

// --- Display mode ---

namespace {
// One row per menu choice. transportMode goes to the transport and to onViewMode, while
// displayMode is matched against the data of the menu actions. Each displayMode is one less than
// its transportMode, the same shift onViewMode makes, so the table and that method must change
// together.
struct DisplayChoice {
  int transportMode;
  int displayMode;
};
// Transport numbering against the window's display modes, in the order of
// m_displayActions (Picture, Vector, Wave, Wave RGB, Histogram, Data).
const DisplayChoice kDisplayChoices[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};
} // namespace

// Brings the transport, the scope view and the menu marks to the same choice. index must be a
// valid row of kDisplayChoices, as it is not checked; the callers below pass 0 to 5.
static void chooseDisplay(MainWindow* w, int index)
{
  const DisplayChoice& c = kDisplayChoices[index];
  if (w->m_transport) w->m_transport->setDisplayMode(c.transportMode);
  w->onViewMode(c.transportMode);
  // Actions are found by their data, not by their position. For index 4 the action holding 3 is
  // checked and the others are cleared.
  for (QAction* a : w->m_displayActions) a->setChecked(a->data().toInt() == c.displayMode);
}

void MainWindow::displayPicture() { chooseDisplay(this, 0); }
void MainWindow::displayVector() { chooseDisplay(this, 1); }
void MainWindow::displayWave() { chooseDisplay(this, 2); }
void MainWindow::displayWaveRgb() { chooseDisplay(this, 3); }
void MainWindow::displayHisto() { chooseDisplay(this, 4); }
void MainWindow::displayData() { chooseDisplay(this, 5); }

// Turns transport numbering into scope types: 1 to 5 become 0 to 4, and anything else, 0 included,
// becomes -1 for the plain picture.
void MainWindow::onViewMode(int mode) { setScopeView(mode >= 1 && mode <= 5 ? mode - 1 : -1); }

// Switches the scope type, -1 meaning none and 4 the Data View. Without an engine nothing changes,
// not even the remembered mode, although chooseDisplay still moves the menu marks.
void MainWindow::setScopeView(int type)
{
  if (!g_previewEngine) return;
  if (type == 4) ensureToolPanels(); // the Data View shows in the scope panel
  // Type -1 passes even when it is already current, so choosing the picture again still raises the
  // control. Repeating another type skips the block.
  if (type != m_displayMode || type == -1) {
    m_displayMode = type;
    if (type == 4 && m_scopePanel) {
      // The data part is shown and the window laid out before the panel is given the source's
      // size, so the resize works on the new layout.
      m_scopePanel->ensureDataShown();
      layoutWindow();
      m_scopePanel->resizeVideo(KVPreview_SourceWidth(g_previewEngine), KVPreview_SourceHeight(g_previewEngine));
    }
    // Scopes are refreshed only while their panel is visible; a hidden or absent panel is left
    // alone.
    if (type >= 0 && m_scopePanel && m_scopePanel->isVisible()) m_scopePanel->updateAllScopes();
    if (m_appControl) m_appControl->raise();
  }
  // Runs for a repeated type as well, so the saved mode always follows the current one when an
  // engine is open.
  m_savedScopeMode = m_displayMode;
}

// --- Safe-area markers ---

static void applySafeMarker(GLVideoContainer* container, QAction* action, void (GLVideoContainer::*set)(bool))
{
  // The marker follows the action's check mark and is set even with no engine open; only the
  // redraw below needs one.
  if (!action || !container) return;
  (container->*set)(action->isChecked());
  if (!g_previewEngine) return;
  const int32_t state = KVPreview_CurState(g_previewEngine);
  // A playing source shows the markers with its next frame.
  if (state == KVPREVIEW_STATE_STOP || state == KVPREVIEW_STATE_PAUSE) container->updateGL();
}

void MainWindow::safeTitle() { applySafeMarker(m_container, m_titleSafeAction, &GLVideoContainer::setTitleSafe); }
void MainWindow::safeAction() { applySafeMarker(m_container, m_actionSafeAction, &GLVideoContainer::setActionSafe); }
void MainWindow::safeSD() { applySafeMarker(m_container, m_sdInnerAction, &GLVideoContainer::setSafeSD); }
void MainWindow::safeSDOuter() { applySafeMarker(m_container, m_sdOuterAction, &GLVideoContainer::setSafeSDOuter); }

// --- Play and track modes ---

namespace {
const char* const kLoopNames[] = {"Normal", "Loop", "Palindrome"};
const char* const kTrackNames[] = {"Audio and Video", "Audio Only", "Video Only"};
} // namespace

// Shared by the loop and track choices. names and actions must list the three choices in the same
// order, since index picks from both, and the button captions are looked up through their
// translation.
static void chooseMode(MainWindow* w, uint32_t word, const char* const names[3], const QList<QAction*>& actions,
                       int index)
{
  w->setPlayMode(word);
  if (w->m_modeSelect)
    for (int i = 0; i < 3; ++i) w->m_modeSelect->setButtonSelected(MainWindow::tr(names[i]), i == index);
  checkOnly(actions, index);
}

void MainWindow::onModeNormal() { chooseMode(this, 1, kLoopNames, m_playModeActions, 0); }
void MainWindow::onModeLoop() { chooseMode(this, 2, kLoopNames, m_playModeActions, 1); }
void MainWindow::onModePalindrome() { chooseMode(this, 4, kLoopNames, m_playModeActions, 2); }
void MainWindow::onTrackNormal() { chooseMode(this, kTrackBoth, kTrackNames, m_trackModeActions, 0); }
void MainWindow::onTrackAudio() { chooseMode(this, 0x01000000u, kTrackNames, m_trackModeActions, 1); }
void MainWindow::onTrackVideo() { chooseMode(this, 0x10000000u, kTrackNames, m_trackModeActions, 2); }

// Accepts either a loop word or a track word and merges it with the engine's other field. With
// 0x01000002 current (audio only, loop), the word 4 becomes 0x01000004, so palindrome keeps the
// audio-only choice.
void MainWindow::setPlayMode(uint32_t word)
{
  if (!g_previewEngine) return;
  const uint32_t current = (uint32_t)KVPreview_PlayMode(g_previewEngine);
  if (word & kTrackBits) {
    // Cleared before the merge, so with loop current, 0x11000000 ends up as 0x00000002.
    if (word == kTrackBoth) word = 0;
    word |= current & kLoopBits;
  } else if (word & kLoopBits) {
    word |= current & kTrackBits;
  }
  // An unsupported word is left unset; the menus already show the choice.
  if (KVPreview_PlayModeSupported(g_previewEngine, word) != -1) KVPreview_SetPlayMode(g_previewEngine, word);
}

// --- Aspect ---

namespace {
// Indexes into m_aspectActions, in menu order.
enum AspectIndex { kDefault, k169, k43, k11, k1610, k2211, k2251, k2391, k54 };
// Button captions in their untranslated form; selectAspectButton passes them through tr() before
// clearing each one.
const char* const kAspectButtons[] = {"Default Aspect", "16:9", "4:3", "16:10", "2.21:1", "2.25:1", "2.39:1", "5:4"};
} // namespace

// Sends the aspect held in the action's data. With mark false, the menu and the select bar keep
// showing the earlier choice while the new aspect still takes effect.
static void chooseAspect(MainWindow* w, int index, bool mark)
{
  // The list may hold fewer actions than the enum names; a missing one makes the call do nothing.
  if (index >= w->m_aspectActions.size()) return;
  QAction* a = w->m_aspectActions[index];
  if (mark) {
    w->checkAspectAction(a);
    w->selectAspectButton(a->text());
  }
  w->sendAspect(a->data().toUInt());
}

void MainWindow::aspectDefault() { chooseAspect(this, kDefault, true); }
// With bSetAsDefault false and "Default" selected, 16:9 is sent but "Default" stays marked. In the
// other cases the mark moves to 16:9. aspect43 follows the same rule.
void MainWindow::aspect169(bool bSetAsDefault) { chooseAspect(this, k169, bSetAsDefault || !isDefaultAspectSelected()); }
void MainWindow::aspect43(bool bSetAsDefault) { chooseAspect(this, k43, bSetAsDefault || !isDefaultAspectSelected()); }
void MainWindow::aspect11() { chooseAspect(this, k11, true); }
void MainWindow::aspect1610() { chooseAspect(this, k1610, true); }
void MainWindow::aspect2211() { chooseAspect(this, k2211, true); }
void MainWindow::aspect2251() { chooseAspect(this, k2251, true); }
void MainWindow::aspect2391() { chooseAspect(this, k2391, true); }
void MainWindow::aspect54() { chooseAspect(this, k54, true); }

void MainWindow::selectAspectButton(QString name)
{
  if (!m_modeSelect) return;
  // The known buttons are cleared first, then the named one is set; name must be the caption as
  // shown, because it is not translated here.
  for (const char* b : kAspectButtons) m_modeSelect->setButtonSelected(tr(b), false);
  m_modeSelect->setButtonSelected(name, true);
}

// --- Video standard ---

bool MainWindow::standardFlag()
{
  // With no engine open the answer is false, the same as for a standard outside the list.
  if (!g_previewEngine) return false;
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = 731;
  c.flags = 0x10540;
  KVPreview_SetMode(g_previewEngine, &c);
  // The block is both request and answer: the engine's reply is read back from its value field.
  return isFlaggedStandard(c.value);
}
