// The application's global keyboard commands: tape-deck habits (J, K, L
// shuttle, marks, go to in and out, speeds by digit) turned into command
// blocks for the preview engine, direct engine calls or window actions.
#include "shell/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QMenuBar>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "placeholders/glvideo.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/glvideocontainer.h"
#include "tcconv.h"

namespace {

// Takes a key from its Qt event to an action in stages. handleKeyEvent notes the scan code as down
// and puts keypad server keysyms right, then handleKey folds shifted symbols, packs the modifiers
// into a small mask and picks the action by key and mask. processKeyRelease joins the same path
// for a chord whose press never arrived, using the down bits and the Ctrl+Alt flag that the
// presses left behind. Blocks go out through a KeyEngine that lives for one key and remembers what
// it sent, so the transport's display is refreshed once at the end. The in and out points are kept
// both in the window and in the engine.
enum { kShift = 1, kCtrl = 2, kAlt = 4 };
const int kNormal = MEDIACMD_SPEED_UNIT;

// A fresh block with the defaults every key starts from.
MEDIACMD block(int command)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  return c;
}

// Shifted symbols as the key that carries them, so the modifiers decide.
int unshifted(int key)
{
  // Pairs follow the US layout. Ctrl+Alt+Shift+2 arrives as Key_At; it becomes Key_2 with the
  // Shift bit still in the mask, and so plays in reverse at two tenths of normal speed.
  switch (key) {
  case Qt::Key_Exclam: return Qt::Key_1;
  case Qt::Key_At: return Qt::Key_2;
  case Qt::Key_NumberSign: return Qt::Key_3;
  case Qt::Key_Dollar: return Qt::Key_4;
  case Qt::Key_Percent: return Qt::Key_5;
  case Qt::Key_AsciiCircum: return Qt::Key_6;
  case Qt::Key_Ampersand: return Qt::Key_7;
  case Qt::Key_Asterisk: return Qt::Key_8;
  case Qt::Key_ParenLeft: return Qt::Key_9;
  case Qt::Key_ParenRight: return Qt::Key_0;
  // The main row's + therefore never reaches the Key_Plus case, which belongs to the keypad; the
  // same goes for * and Key_Asterisk.
  case Qt::Key_Plus: return Qt::Key_Equal;
  case Qt::Key_AsciiTilde: return Qt::Key_QuoteLeft;
  case Qt::Key_Bar: return Qt::Key_Backslash;
  case Qt::Key_BraceLeft: return Qt::Key_BracketLeft;
  case Qt::Key_BraceRight: return Qt::Key_BracketRight;
  case Qt::Key_Colon: return Qt::Key_Semicolon;
  case Qt::Key_QuoteDbl: return Qt::Key_Apostrophe;
  case Qt::Key_Less: return Qt::Key_Comma;
  case Qt::Key_Greater: return Qt::Key_Period;
  case Qt::Key_Question: return Qt::Key_Slash;
  default: return key;
  }
}

// The standard X keymap gives the keypad's operator keys a fifth level for
// Ctrl+Alt: server keysyms instead of the keypad symbols. Read as the keypad
// keys they stand on, so the chords of the key table act.
struct ServerKeysym {
  // Compared with the event's native virtual key, not with Qt's key code.
  quint32 keysym;
  int key;
};
constexpr ServerKeysym kServerKeysyms[] = {
    {0x1008FE20, Qt::Key_Slash},    // XF86Ungrab
    {0x1008FE21, Qt::Key_Asterisk}, // XF86ClearGrab
    {0x1008FE22, Qt::Key_Plus},     // XF86Next_VMode
    {0x1008FE23, Qt::Key_Minus},    // XF86Prev_VMode
};

// Tells handleKeyEvent which presses may build up a Ctrl+Alt chord; a press of any other key ends
// it.
bool isModifierKey(int key)
{
  switch (key) {
  case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
  case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_CapsLock: case Qt::Key_NumLock:
    return true;
  default:
    return false;
  }
}

// Frames a second of a timecode type; 0 for a type without a fixed count.
int framesPerSecond(int type)
{
  // Only the follow-the-head command (Ctrl+Shift+L) uses this, to turn seconds into frames.
  // Different types may share a count: 1, 128 and 132 all give 24.
  switch (type) {
  case 1: case 128: case 132: return 24;
  case 2: case 4: return 30;
  case 8: return 25;
  case 16: return 50;
  case 32: case 34: case 64: return 60;
  case 68: return 100;
  default: return 0;
  }
}

// The engine's commands for one key press; `sent` records whether a block
// went out and at which speed, for the transport's state display.
class KeyEngine {
public:
  // Keeps the engine handle without owning it; handleKey has checked it for null before.
  explicit KeyEngine(KVPREVIEW engine) : m_engine(engine) {}

  void send(MEDIACMD& c)
  {
    KVPreview_SetMode(m_engine, &c);
    m_sent = true;
    // Read after the call, so it is the speed in the block as the engine left it. With several
    // blocks for one key, the last one's speed is kept.
    m_speed = c.speed;
  }
  // A status request; its answer carries the state in `command`, the
  // position in `value` and the range in `start` and `end`.
  MEDIACMD status(uint32_t flags = 0, int32_t value = -1)
  {
    MEDIACMD c = block(MCMD_STATUS);
    c.flags = flags;
    c.value = value;
    // Goes straight to the engine instead of through send(): a mere query must not count as a sent
    // block and refresh the state display.
    KVPreview_SetMode(m_engine, &c);
    return c;
  }
  void play(int32_t speed, uint32_t flags = 0x10)
  {
    MEDIACMD c = block(MCMD_PLAY);
    c.speed = speed;
    c.flags = flags;
    send(c);
  }
  void playFactor(double factor) { play(mcmdSpeedFromFactor(factor)); }
  // Changes the speed relative to the current one. Playing at 65520 with a delta of 6552 gives
  // 72072, or 1.1 times normal; from pause or stop the base is 0, so the same key starts a play at
  // a tenth of normal speed.
  void speedStep(int32_t delta)
  {
    const MEDIACMD s = status();
    int32_t base = s.speed;
    // An unset speed is a marker, not a number to add to, so it counts as 0 like any state other
    // than play.
    if (s.command != KVPREVIEW_STATE_PLAY || base == MEDIACMD_SPEED_UNSET) base = 0;
    play(base + delta);
  }
  // Holds at an absolute frame. step() sends the same command, but its value is a number of frames
  // to move and its flags differ.
  void pauseAt(int32_t frame, int32_t speed = MEDIACMD_SPEED_UNSET)
  {
    MEDIACMD c = block(MCMD_PAUSE);
    c.value = frame;
    c.speed = speed;
    c.flags = 0x40;
    send(c);
  }
  void step(int32_t n, uint32_t flags = 0x800C0)
  {
    MEDIACMD c = block(MCMD_PAUSE);
    c.value = n;
    c.flags = flags;
    send(c);
  }
  // The flags are those of step() with one more bit, 0x08000000.
  void longStep(int32_t n) { step(n, 0x080800C0); }
  void pausePlain()
  {
    MEDIACMD c = block(MCMD_PAUSE);
    c.speed = 0;
    c.flags = 0x10;
    send(c);
  }
  void stop()
  {
    MEDIACMD c = block(MCMD_STOP);
    send(c);
  }
  // Returns the item from the block's own value field, where the engine writes its answer. With
  // valueZero false the field goes out with the default from initMediaCmd instead of 0. Like
  // status(), it does not count as sent.
  int32_t getItem(int32_t item, bool valueZero = true)
  {
    MEDIACMD c = block(MCMD_GET_ITEM);
    c.item = item;
    if (valueZero) c.value = 0;
    c.flags = 0x10040;
    KVPreview_SetMode(m_engine, &c);
    return c.value;
  }
  void setItem(int32_t item, int32_t value)
  {
    MEDIACMD c = block(MCMD_SET_ITEM);
    c.item = item;
    c.value = value;
    c.flags = 0x10040;
    // Setting an item does count as sent, so marking a point also refreshes the state display.
    send(c);
  }
  // Pause at num/den of the status range (truncated, in exact integers).
  void pauseAtRange(int64_t num, int64_t den)
  {
    const MEDIACMD s = status();
    // A range of 100 to 1100 with 3/10 gives 100 + 1000 * 3 / 10 = 400. The difference and the
    // product are taken in 64 bits, since a long range times num could overflow 32.
    pauseAt(s.start + (int32_t)(((int64_t)s.end - s.start) * num / den));
  }
  // Pause at the position moved by num/den of the range's length.
  void pauseBy(int64_t num, int64_t den)
  {
    const MEDIACMD s = status();
    // At frame 400 in a range of 0 to 1000, -5/100 moves back 50 frames to 350. Division truncates
    // toward zero, so both directions move equally far, and 1/100 of a range shorter than 100
    // frames moves nothing.
    pauseAt(s.value + (int32_t)(((int64_t)s.end - s.start) * num / den));
  }
  void playRange(int32_t start, int32_t end)
  {
    MEDIACMD c = block(MCMD_PLAY);
    c.speed = kNormal;
    c.start = start;
    c.end = end;
    // Includes the 0x100 that makes the engine take the block's start.
    c.flags = 0x500;
    send(c);
  }

  bool sent() const { return m_sent; }
  int32_t speed() const { return m_speed; }

private:
  KVPREVIEW m_engine;
  bool m_sent = false;
  int32_t m_speed = MEDIACMD_SPEED_UNSET;
};

} // namespace

bool MainWindow::processKeyEvent(QObject* sender, QKeyEvent* event)
{
  (void)sender;
  return handleKeyEvent(event);
}

bool MainWindow::handleKeyEvent(QKeyEvent* event)
{
  if (!event) return false;
  const quint32 code = event->nativeScanCode();
  // Done before any key is interpreted, so that the matching release finds its bit set. A code of
  // 0 or one beyond the set is not tracked.
  if (code > 0 && code < m_keysDown.size()) m_keysDown.set(code);
  int key = event->key();
  Qt::KeyboardModifiers modifiers = event->modifiers();
  // A modifier's own press carries the modifiers held with it.
  if (!isModifierKey(key)) m_ctrlAltChord = false;
  else if ((modifiers & (Qt::ControlModifier | Qt::AltModifier)) == (Qt::ControlModifier | Qt::AltModifier))
    m_ctrlAltChord = true;
  for (const ServerKeysym& s : kServerKeysyms)
    if (event->nativeVirtualKey() == s.keysym) {
      key = s.key;
      // Without the keypad flag handleKey would unshift Asterisk to 8 and Plus to Equal, and the
      // keypad cases for the other two would not match.
      modifiers |= Qt::KeypadModifier;
      break;
    }
  return handleKey(key, modifiers, this);
}

bool MainWindow::processKeyRelease(QObject* sender, QKeyEvent* event)
{
  (void)sender;
  if (!event) return false;
  const quint32 code = event->nativeScanCode();
  if (code == 0 || code >= m_keysDown.size()) return false;
  // The event filter can meet one release several times. A repeat has the same time and code; let
  // through, it would find the bit already cleared and look like a release without a press.
  if (event->timestamp() == m_lastReleaseTime && code == m_lastReleaseCode) return false;
  m_lastReleaseTime = event->timestamp();
  m_lastReleaseCode = code;
  // The press was seen and has done its work, so the release only clears the bit.
  if (m_keysDown.test(code)) {
    m_keysDown.reset(code);
    return false;
  }
  // Ctrl+Alt with keypad + or - are the X server's own video-mode keys: it
  // keeps their presses, and only the release comes through. A release with
  // no press while Ctrl and Alt were held together is that chord.
  const int key = event->key();
  if (!m_ctrlAltChord || !(event->modifiers() & Qt::KeypadModifier) || (key != Qt::Key_Plus && key != Qt::Key_Minus))
    return false;
  // The chord's modifiers are given outright instead of read from the event, because Ctrl or Alt
  // may already have been let go. Keypad + then steps one frame forward and keypad - one back.
  return handleKey(key, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier, this);
}

// Returns false only when there is no engine and the key is not one of the Ctrl commands handled
// first. True does not mean that a command was found: an unassigned key also ends there.
bool MainWindow::handleKey(int key, Qt::KeyboardModifiers modifiers, QObject* sender)
{
  (void)sender;
  const bool keypad = modifiers & Qt::KeypadModifier;
  // The cases below compare this mask for equality, so an extra modifier selects another command
  // or none. Ctrl+Alt+Shift is 2 + 4 + 1 = 7; Meta and the keypad flag are not part of it.
  const int combo = ((modifiers & Qt::ShiftModifier) ? kShift : 0) | ((modifiers & Qt::ControlModifier) ? kCtrl : 0) |
                    ((modifiers & Qt::AltModifier) ? kAlt : 0);
  if (!keypad) key = unshifted(key);

  // Works with any modifiers and without an engine. There is no return here, but the switch has no
  // case for F10, so nothing else happens.
  if (key == Qt::Key_F10) {
    QMenuBar* bar = menuBar();
    bar->setVisible(!bar->isVisible());
  }

  // These come before the engine check so that opening, pasting a path and quitting work with no
  // engine. Each returns at once and never reaches the switch.
  if (combo == kCtrl) {
    if (key == Qt::Key_C) {
      if (g_previewEngine) {
        const int source = m_transport->engineTcSource();
        char text[60] = {0};
        // Sources 1 and 2 are passed on as they are; any other becomes 4.
        KVPreview_CurTC(g_previewEngine, source == 1 || source == 2 ? source : 4, text);
        // Ends the text inside the buffer even if the engine filled all 60 bytes.
        text[sizeof text - 1] = 0;
        QApplication::clipboard()->setText(QString::fromUtf8(text));
      }
      return true;
    }
    if (key == Qt::Key_V) {
      const QString text = QApplication::clipboard()->text();
      // An existing file wins over a timecode. The path is tested as pasted, while the timecode is
      // trimmed of surrounding blanks first.
      if (!text.isEmpty() && kvOSFileExists(text.toUtf8().constData())) {
        requestDelayedLoad(text);
      } else if (g_previewEngine) {
        uint32_t frames = 0;
        const uint32_t type = (uint32_t)m_transport->tcType() & TCCONV_TYPE_MASK;
        if (tcconvTextToFrames(text.trimmed().toUtf8().constData(), TCCONV_FMT_TEXT | type, &frames) !=
            TCCONV_ERROR)
          KVPreview_Seek(g_previewEngine, (int32_t)frames);
        else
          qDebug() << "pasted text is neither a file nor a timecode:" << text.left(80);
      }
      // This branch returns before the common refresh at the end, so it updates the display
      // itself.
      if (g_previewEngine) m_transport->showStateSpeed(KVPreview_CurState(g_previewEngine), 0);
      return true;
    }
    if (key == Qt::Key_O) {
      emit clickOpen();
      return true;
    }
    if (key == Qt::Key_W) {
      // The whole shutdown first: threads, settings and the engine.
      closing(false);
      QCoreApplication::quit();
      return true;
    }
  }

  // Everything from here on needs the engine, including the keys that only open panels.
  if (!g_previewEngine) return false;
  KeyEngine e(g_previewEngine);

  // Qt numbers Key_0 to Key_9 in sequence, so subtraction gives the digit. n is also 0 for other
  // keys, hence the separate flag.
  const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
  const int n = digit ? key - Qt::Key_0 : 0;

  switch (key) {
  case Qt::Key_Space:
    if (combo == (kCtrl | kAlt)) {
      const MEDIACMD s = e.status();
      // Only a paused engine starts to play; in every other state, stop included, this sends a
      // pause.
      MEDIACMD c = block(s.command == KVPREVIEW_STATE_PAUSE ? MCMD_PLAY : MCMD_PAUSE);
      c.speed = s.command == KVPREVIEW_STATE_PAUSE ? kNormal : 0;
      e.send(c);
    }
    break;
  case Qt::Key_Apostrophe:
    // Speed steps are a tenth of normal (6552 of 65520) or, with Shift, about a hundredth (655).
    // Semicolon does the same downward; G and H and the left and right arrows repeat the pair.
    if (combo == (kCtrl | kAlt)) e.speedStep(6552);
    else if (combo == (kCtrl | kAlt | kShift)) e.speedStep(655);
    break;
  case Qt::Key_Asterisk:
    if (keypad && combo == (kCtrl | kAlt)) {
      // One past the current frame, where Ctrl+Alt+comma stores the frame itself: at frame 100
      // this sets 101, the comma 100.
      m_outPoint = e.status().value + 1;
      // Item 13 is the engine's out point and item 11 its in point. Both copies must be set
      // together: Ctrl+Alt+W and Ctrl+Alt+Shift with Home or End use the window's members, while
      // E, N and R ask the engine.
      e.setItem(13, m_outPoint);
    }
    break;
  case Qt::Key_Plus:
    if (keypad && combo == (kCtrl | kAlt)) e.step(1);
    else if (keypad && combo == (kCtrl | kAlt | kShift)) e.play(kNormal, 0);
    break;
  case Qt::Key_Comma:
    if (combo == (kCtrl | kAlt)) {
      m_outPoint = e.status().value;
      e.setItem(13, m_outPoint);
    }
    break;
  case Qt::Key_Minus:
    if (keypad && combo == (kCtrl | kAlt)) KVPreview_SeekRelative(g_previewEngine, -1);
    else if (keypad && combo == (kCtrl | kAlt | kShift)) e.stop();
    break;
  case Qt::Key_Period:
    if (keypad) break;
    if (combo == (kCtrl | kAlt)) {
      e.stop();
    } else if (combo == (kCtrl | kAlt | kShift)) {
      const MEDIACMD s = e.status();
      // The first press pauses and the second, finding the engine paused, stops it.
      if (s.command == KVPREVIEW_STATE_PAUSE) {
        e.stop();
      } else {
        MEDIACMD c = block(MCMD_PAUSE);
        e.send(c);
      }
    }
    break;
  case Qt::Key_Slash:
    if (keypad && combo == (kCtrl | kAlt)) {
      m_inPoint = e.status().value;
      e.setItem(11, m_inPoint);
    }
    break;
  case Qt::Key_Semicolon:
    if (combo == (kCtrl | kAlt)) e.speedStep(-6552);
    else if (combo == (kCtrl | kAlt | kShift)) e.speedStep(-655);
    break;
  case Qt::Key_A:
    if (combo == 0 || combo == (kCtrl | kAlt)) onShowAudio();
    else if (combo == kShift) onShowRouting();
    else if (combo == (kCtrl | kShift)) onShowConform();
    else if (combo == (kAlt | kShift)) onShowCompare();
    break;
  case Qt::Key_B:
    if (combo == (kCtrl | kShift)) e.playFactor(-0.5);
    else if (combo == (kCtrl | kAlt)) e.playFactor(-1.0);
    else if (combo == (kCtrl | kAlt | kShift)) e.playFactor(-2.0);
    break;
  case Qt::Key_C:
    if (combo == (kCtrl | kShift)) e.playFactor(0.5);
    else if (combo == (kCtrl | kAlt)) e.playFactor(1.0);
    else if (combo == (kCtrl | kAlt | kShift)) e.playFactor(2.0);
    break;
  case Qt::Key_D:
    if (combo == 0) onShaderOptions();
    else if (combo == kShift) onSetCCType();
    else if (combo == kAlt) onShowTrackInfo();
    else if (combo == (kAlt | kShift)) onShowDataView();
    else if (combo == (kCtrl | kShift) && openDim()) {
      m_transport->onBriscaThemeChanged();
      // The scope dialog's captions carry the dim in their style sheets.
      if (m_scopePanel) m_scopePanel->applyDim();
      // Visible children are repainted by hand; hidden ones paint afresh when they are next shown.
      for (QWidget* w : findChildren<QWidget*>())
        if (w->isVisible()) w->update();
      update();
    }
    break;
  case Qt::Key_E:
    if (combo == kAlt) {
      onShowExport();
    } else if (combo == (kCtrl | kAlt)) {
      // The 75 frames from the in point.
      const int32_t in = e.getItem(11);
      e.playRange(in, in + 75);
    } else if (combo == (kCtrl | kAlt | kShift)) {
      MEDIACMD c = block(MCMD_EJECT);
      e.send(c);
    }
    break;
  case Qt::Key_F:
    if (combo == (kAlt | kShift)) onCloseMedia();
    else if (combo == (kCtrl | kAlt | kShift)) GLVideo::s_showFrameRate = !GLVideo::s_showFrameRate;
    break;
  case Qt::Key_G:
    if (combo == (kCtrl | kAlt)) e.speedStep(-6552);
    else if (combo == (kCtrl | kAlt | kShift)) e.speedStep(-655);
    break;
  case Qt::Key_H:
    if (combo == (kCtrl | kAlt)) e.speedStep(6552);
    else if (combo == (kCtrl | kAlt | kShift)) e.speedStep(655);
    break;
  case Qt::Key_J:
    if (combo == kCtrl) {
      e.longStep(-1);
    } else if (combo == (kCtrl | kAlt)) {
      const MEDIACMD s = e.status();
      // Each further press adds one normal speed in reverse: -65520, then -131040. Forward play or
      // reverse slower than normal goes to -65520 first.
      if (s.command == KVPREVIEW_STATE_PLAY && s.speed <= -kNormal) e.play(s.speed - kNormal);
      else e.play(-kNormal);
    } else if (combo == (kCtrl | kAlt | kShift)) {
      KVPreview_SeekRelative(g_previewEngine, -1);
    }
    break;
  case Qt::Key_K:
    if (combo == (kCtrl | kAlt)) {
      e.pausePlain();
    } else if (combo == (kCtrl | kAlt | kShift)) {
      // Toggles between play and pause, but leaves a stopped engine alone.
      const MEDIACMD s = e.status(0xFFFFFFFFu);
      if (s.command == KVPREVIEW_STATE_PAUSE) e.play(kNormal, 0);
      else if (s.command != KVPREVIEW_STATE_STOP) e.pausePlain();
    }
    break;
  case Qt::Key_L:
    if (combo == kCtrl) {
      e.longStep(1);
    } else if (combo == (kCtrl | kAlt | kShift)) {
      e.step(1);
    } else if (combo == (kCtrl | kAlt)) {
      const MEDIACMD s = e.status();
      // The mirror of J. The unset marker is excluded so that it is not taken for a fast speed to
      // add to.
      if (s.command == KVPREVIEW_STATE_PLAY && s.speed >= kNormal && s.speed != MEDIACMD_SPEED_UNSET)
        e.play(s.speed + kNormal);
      else
        e.play(kNormal);
    } else if (combo == (kCtrl | kShift)) {
      // Follow the head of a file still growing: play from a few seconds
      // before its current end.
      const int32_t length = KVPreview_Duration(g_previewEngine);
      const int type = KVPreview_CurTcType(g_previewEngine, 0);
      uint32_t seconds = 5;
      if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "follow_head_seconds", &seconds, 0) != 0) {
        // Puts the default back in case the first call changed the variable, before the second
        // call passes it on.
        seconds = 5;
        kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "follow_head_seconds", &seconds, 1);
      }
      const int64_t back = (int64_t)seconds * framesPerSecond(type);
      // At 25 frames a second, 5 seconds is 125 frames: a length of 1000 gives 875, and a length
      // of 100 gives -25, which is raised to 0 below. A type without a fixed count makes back 0,
      // and the play starts at frame 0.
      const int64_t target = length - back < length ? length - back : 0;
      MEDIACMD c = block(MCMD_PLAY);
      c.speed = kNormal;
      c.value = target > 0 ? (int32_t)target : 0;
      // A play block's start (0x100) overrides its value: both carry the
      // target, or the play would begin at frame 0.
      c.start = c.value;
      c.end = -1;
      c.flags = 0x540;
      e.send(c);
    }
    break;
  case Qt::Key_M:
    if (combo == (kCtrl | kAlt)) {
      m_inPoint = e.status().value;
      e.setItem(11, m_inPoint);
    }
    break;
  case Qt::Key_N:
    if (combo == (kCtrl | kAlt)) e.pauseAt(e.getItem(11));
    else if (combo == (kCtrl | kAlt | kShift)) e.pauseAt(e.getItem(13));
    break;
  case Qt::Key_Q:
    if (combo == (kCtrl | kAlt | kShift)) {
      MEDIACMD c = block(MCMD_RECORD);
      e.send(c);
    }
    break;
  case Qt::Key_R:
    if (combo == (kCtrl | kAlt)) {
      // The 75 frames before the out point; from 0 when it is nearer.
      const int32_t out = e.getItem(13);
      // An out point of 200 plays 125 to 200; one of 50 plays 0 to 50.
      e.playRange(out > 75 ? out - 75 : 0, out);
    }
    break;
  case Qt::Key_S:
    if (combo == (kCtrl | kAlt)) {
      const int32_t v = e.getItem(64021, false);
      // Any value other than 7 switches to 7, so only 7 switches to 0.
      e.setItem(64021, v == 7 ? 0 : 7);
      // A paused engine also gets a step of no frames, which leaves the position where it is.
      if (e.status(0, 0).command == KVPREVIEW_STATE_PAUSE) e.longStep(0);
    } else if (combo == (kCtrl | kAlt | kShift)) {
      const int32_t v = e.getItem(306, false);
      e.setItem(306, v == 0 ? 1 : 0);
    }
    break;
  case Qt::Key_T:
    if (combo == (kCtrl | kAlt | kShift) && m_container && m_container->surface())
      m_container->setFullScreen(!m_container->surface()->fullScreenFlag());
    break;
  case Qt::Key_V:
    if (combo == (kCtrl | kAlt)) {
      if (e.status().command != KVPREVIEW_STATE_STOP) e.pausePlain();
    } else if (combo == (kCtrl | kAlt | kShift)) {
      e.stop();
    }
    break;
  case Qt::Key_W:
    if (combo == (kCtrl | kAlt)) {
      // Index 1 is "Loop", by the order in which buildMenuBar fills the list. The size check
      // covers a key pressed before the menus exist.
      const bool loop = m_playModeActions.size() > 1 && m_playModeActions[1]->isChecked();
      KVPreview_PlayFromTo(g_previewEngine, m_inPoint, m_outPoint, loop ? 0x400000u : 0u, 1.0);
    } else if (combo == (kCtrl | kAlt | kShift)) {
      const int32_t in = e.getItem(11);
      const int32_t out = e.getItem(13);
      // An empty or reversed range sends nothing, so the display is not refreshed either.
      if (in < out) {
        MEDIACMD c = block(MCMD_RECORD);
        c.value = in;
        c.start = in;
        c.end = out;
        c.flags = 0x500;
        e.send(c);
      }
    } else if (combo == (kCtrl | kShift)) {
      const int32_t at = e.status().value;
      MEDIACMD c = block(MCMD_RECORD);
      c.start = at;
      // A range of one frame: at frame 100 the block carries start 100 and end 101.
      c.end = at + 1;
      c.flags = 0x500;
      e.send(c);
    } else if (combo == kAlt) {
      onShowScope();
    } else if (combo == (kAlt | kShift)) {
      onWatchConfig();
    }
    break;
  case Qt::Key_X:
    if (combo == (kCtrl | kAlt)) e.playFactor(10.0);
    break;
  case Qt::Key_Z:
    if (combo == (kCtrl | kAlt)) e.playFactor(-10.0);
    break;
  case Qt::Key_BracketLeft:
    // Whole frames go back by direct engine calls, but forward, under the right bracket, as
    // blocks; only the blocks lead to the refresh at the end.
    if (combo == kCtrl) KVPreview_SeekRelative(g_previewEngine, -5);
    else if (combo == (kCtrl | kAlt)) KVPreview_SeekRelative(g_previewEngine, -1);
    else if (combo == (kCtrl | kShift)) e.pauseBy(-1, 100);
    else if (combo == (kAlt | kShift)) e.pauseBy(-5, 100);
    else if (combo == (kCtrl | kAlt | kShift)) e.pauseBy(-1, 10);
    break;
  case Qt::Key_Backslash:
    if (combo == kCtrl) setPlayMode(1);
    else if (combo == (kCtrl | kShift)) setPlayMode(4);
    else if (combo == (kCtrl | kAlt)) setPlayMode(2);
    break;
  case Qt::Key_BracketRight:
    if (combo == kCtrl) e.step(5);
    else if (combo == (kCtrl | kAlt)) e.step(1);
    else if (combo == (kCtrl | kShift)) e.pauseBy(1, 100);
    else if (combo == (kAlt | kShift)) e.pauseBy(5, 100);
    else if (combo == (kCtrl | kAlt | kShift)) e.pauseBy(1, 10);
    break;
  case Qt::Key_QuoteLeft:
    if (combo == (kCtrl | kAlt)) e.pauseAt(0);
    break;
  case Qt::Key_Escape:
  case Qt::Key_Return:
    // No modifier is checked, so any combination with these keys ends here. The keypad's Enter is
    // a different key in Qt and is not included.
    onProcessQuit();
    break;
  case Qt::Key_Home:
    if (combo == (kCtrl | kAlt)) e.pauseAt(0, 0);
    else if (combo == (kCtrl | kAlt | kShift)) e.pauseAt(m_inPoint, 0);
    break;
  case Qt::Key_End:
    if (combo == (kCtrl | kAlt)) e.pauseAt(e.status().end, 0);
    else if (combo == (kCtrl | kAlt | kShift)) e.pauseAt(m_outPoint, 0);
    break;
  case Qt::Key_Left:
    if (combo == 0 || combo == kCtrl) KVPreview_SeekRelative(g_previewEngine, -1);
    else if (combo == kAlt) KVPreview_SeekRelative(g_previewEngine, -30);
    else if (combo == (kCtrl | kAlt)) e.speedStep(-6552);
    else if (combo == (kCtrl | kAlt | kShift)) e.speedStep(-655);
    break;
  case Qt::Key_Right:
    if (combo == 0 || combo == kCtrl) KVPreview_SeekRelative(g_previewEngine, 1);
    else if (combo == kAlt) KVPreview_SeekRelative(g_previewEngine, 30);
    else if (combo == (kCtrl | kAlt)) e.speedStep(6552);
    else if (combo == (kCtrl | kAlt | kShift)) e.speedStep(655);
    break;
  case Qt::Key_Up:
    if (combo == (kCtrl | kAlt)) e.step(1);
    break;
  case Qt::Key_Down:
    if (combo == (kCtrl | kAlt)) KVPreview_SeekRelative(g_previewEngine, -1);
    break;
  case Qt::Key_F1:
    if (combo == (kCtrl | kAlt | kShift)) GLVideo::s_forceText = !GLVideo::s_forceText;
    break;
  case Qt::Key_F2:
    if (combo == kAlt) onModePalindrome();
    break;
  case Qt::Key_F3:
    if (combo == kAlt) onTrackVideo();
    break;
  case Qt::Key_F4:
    if (combo == kCtrl) aspect169(true);
    else if (combo == kAlt) aspect1610();
    else if (combo == (kAlt | kShift)) aspect2211();
    else if (combo == (kCtrl | kAlt | kShift)) aspect2251();
    break;
  default:
    if (!digit) break;
    if (combo == kCtrl) {
      // Ctrl+1 to Ctrl+9 pass 10 to 90, Ctrl+0 passes 100 and Alt+0 passes 110. Keypad digits work
      // here too, unlike for the speeds and positions below.
      snapShot(n == 0 ? 100 : n * 10);
    } else if (combo == kAlt && n == 0) {
      snapShot(110);
    } else if (!keypad) {
      // Tenths in whole block units: 0.7 x 65520 in floating point truncates
      // one short.
      const int32_t tenths = n == 0 ? 10 : n;
      if (combo == (kAlt | kShift)) e.play(tenths * 6552);
      else if (combo == (kCtrl | kAlt)) e.pauseAtRange(tenths, 10);
      else if (combo == (kCtrl | kAlt | kShift)) e.play(-tenths * 6552);
    }
    break;
  }

  // Only blocks sent through send() get here; direct calls such as KVPreview_SeekRelative do not.
  // The state is read from the engine now, while the speed is the last block's.
  if (e.sent()) {
    onStateSpeedChanged();
    m_transport->showStateSpeed(KVPreview_CurState(g_previewEngine), e.speed());
  }
  return true;
}
