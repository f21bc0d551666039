/*
 * Builds the rows of the settings panel and carries edits back to where they are kept. The
 * constructor reads each row from the open engine, the application settings or the shared store
 * into m_params, the applied state, and showEvent hands that list to the property widget. When the
 * user leaves, reloadCfgSettings compares the widget's edited rows with m_params and writes those
 * that differ, the update check without comparing. Only Accept, with changes made, also closes the
 * engine and asks for the media again. The colour choices have their own way to the engine through
 * sendColorItem, either from m_params or straight from the application settings.
 */
#include "kv_ctrl_base/configqc/configqc.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/ipconfig/qipvideoconfig.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/util/mediafile.h"
#include "kvutil.h"
#include "shell/openwalk.h"

namespace {

// The path a row is read from is kept in QParam::key, and saveConfigParam writes to that same
// path.
const char* const kConfig = "XJQ\\Config";
const char* const kDevIO = "XJQ\\Advanced\\DevIO";
const char* const kDebug = "XJQ\\Advanced\\Debug";
const char* const kVGA = "XJQ\\Advanced\\VGA";
const char* const kUnc = "XJQ\\Advanced\\XJQUNC";
const char* const kNet = "XJQ\\NetServer";
const char* const kProxy = "Brantor\\Default";

// Texts the store reads into; longer ones are cut by the store, with a
// warning in the log.
constexpr uint32_t kTextCapacity = 2048;

// Asks the open engine for an item; false when it gave no answer (value -1).
bool getItem(int32_t item, MEDIACMD& cmd)
{
  // A value of -1 stands for no answer, so an item whose real value is -1 cannot be told from a
  // missing one; callers then fall back to a stored value.
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.flags = 0x10040;
  cmd.item = item;
  mcmdSetMode(nullptr, &cmd);
  return cmd.value != -1;
}

// QSettings cannot be copied, so this must return the temporary directly, which C++17 builds in
// the caller's place; a named local would not compile. Each call gives a fresh object that writes
// its pending changes when it is destroyed.
QSettings appSettings() { return QSettings("Corvane", "lumrix"); }

// The display colour choices and what they are when none is stored.
constexpr quint32 kDefaultColorSpace = 0x40000008;
constexpr quint32 kDefaultColorTransfer = 0;
const char* const kColorItem = "64016";

// A choice as the panel reads it: the stored code, else the default.
quint32 storedChoice(const QString& title, quint32 code)
{
  // The test is for presence, not for a non-zero value, because 0 is a valid stored code.
  QSettings settings = appSettings();
  settings.beginGroup("settings");
  return settings.contains(title) ? (quint32)settings.value(title).toLongLong() : code;
}

// Does nothing without an open engine. Both colour choices share one item, so a single command
// carries the space in value and end and the transfer in start; changing one of them still means
// sending both.
void sendColorItem(quint32 space, quint32 transfer)
{
  if (!g_previewEngine) return;
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = QString::fromLatin1(kColorItem).toInt();
  cmd.value = cmd.end = (int32_t)space;
  cmd.start = (int32_t)transfer;
  cmd.flags = 0x540;
  mcmdSetMode(nullptr, &cmd);
}

} // namespace

// The order of the calls below is the order of the rows in m_params. In addConfigParam the last
// number is the kind: 1 is a yes/no row, 2 a whole number, 10 and 17 text.
QConfigToolWidget::QConfigToolWidget(const QString& title, int, QWidget* owner)
    : QToolWidget(title, owner), m_property(new kvConfigPropertyWidget(this)),
      m_accept(new QPushButton(tr("Accept"), this)), m_close(new QPushButton(tr("Close"), this)),
      m_ipConfig(new QPushButton(tr("IP Config"), this))
{
  connect(m_accept, SIGNAL(clicked()), this, SLOT(onAccept()));
  connect(m_close, SIGNAL(clicked()), this, SLOT(onCancel()));
  connect(m_ipConfig, SIGNAL(clicked()), this, SLOT(onIpConfig()));

  addConfigParam(kConfig, "DisableHardwareForLumrix", 1);
  addConfigParam(kDevIO, "DisableAjaKona", 1);
  addConfigParam(kDevIO, "DisableBlueFish444", 1);
  addConfigParam(kDevIO, "DisableDecklink", 1);
  addConfigParam(kDevIO, "DisableDekTec", 1);
  addConfigParam(kDevIO, "DisableDeltaCast", 1);
  addConfigParam(kDevIO, "DisableIPVideo", 1);
  addConfigParam(kDevIO, "DisableMagewell", 1);
  addConfigParam(kDevIO, "DisableMatrox", 1);
  addConfigParam(kDevIO, "EnableAmbrelOut", 1);
  addConfigParam(kDebug, "DefaultLogName", 17);
  addConfigParam(kDevIO, "NoInternalAudioVideo", 1);
  addConfigParam(kDevIO, "ProductionMode", 1);
  addConfigParam(kDevIO, "ShowVITCLines", 1);
  addConfigParam(kDevIO, "SkipBoards", 2);
  addConfigParam(kDevIO, "Superimpose", 1);
  addChoiceParam(tr("Superimpose Type"), {{tr("Vtr Style"), 0}, {tr("Film Style"), 1}}, "306", 0);
  addConfigParam(kVGA, "AllowAspectRatioChanges", 1);
  addConfigParam(kVGA, "AllowFrequencyChanges", 1);
  addConfigParam(kVGA, "AllowResolutionChanges", 1);
  addConfigParam(kVGA, "OP47DefaultCharacterSet", 2);
  addChoiceParam(tr("De Interlace Type"),
                 {{tr("Default"), 0},
                  {tr("Disable"), 1},
                  {tr("Discard"), 2},
                  {tr("Duplicate"), 3},
                  {tr("Duplicate Invert"), 4},
                  {tr("Blend"), 5},
                  {tr("Process"), 6},
                  {tr("Split"), 7},
                  {tr("Yadif"), 8},
                  {tr("Invert"), 9}},
                 "64021", 0);
  addConfigParam(kUnc, "Audio12Encoded", 1);
  addConfigParam(kUnc, "Dither8Bit", 1);
  addConfigParam(kUnc, "GenlockEnabled", 1);
  addConfigParam(kUnc, "UseBothBoardChannels", 1);
  addConfigParam(kConfig, "EnableNDISearch", 1);
  addConfigParam(kConfig, "IgnoreHTTP", 1);
  addConfigParam(kConfig, "IgnoreCTL", 1);
  addConfigParam(kConfig, "IgnoreNet", 1);
  addConfigParam(kConfig, "SDAspectRatio16by9", 1);
  addConfigParam(kNet, "HTTPPort", 2);
  addConfigParam(kNet, "Port", 2);
  addConfigParam(kProxy, "AutoSelectProxy", 1);
  addChoiceParam(tr("Color Space"),
                 {{tr("Default/Auto"), 0x40000008},
                  {tr("CCIR 601 SMPTE"), 2},
                  {tr("CCIR 601 Full"), 0x40000002},
                  {tr("Rec 709 SMPTE"), 8},
                  {tr("Rec 709 Full"), 0x40000008},
                  {tr("BT 2020 SMPTE"), 16},
                  {tr("BT 2020 Full"), 0x40000010}},
                 kColorItem, kDefaultColorSpace);
  addChoiceParam(tr("Color Transfer"), {{tr("Default/Auto"), 0}, {tr("HDR10 PQ ST-2084"), 1}, {tr("HDR HLG"), 0x4000}},
                 kColorItem, kDefaultColorTransfer);
  // The empty path is harmless only because this row is read from and written to the application
  // settings by name; reloadCfgSettings must catch it before the general branch, which would send
  // it to the store.
  addConfigParam("", "CheckForUpdatesOnStartup", 1);

  restoreSettings(true, false);
  setFixedWidth(540 + dpiPadding());
  setMinimumHeight(540);
  setMaximumHeight(720);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

// Splits at a capital that starts a lower-case word and leaves runs of capitals alone, since a
// capital followed by another capital, a digit or the end is copied as it is. "HTTPPort" gives
// "HTTP-port" and "OP47DefaultCharacterSet" gives "OP47-default-character-set". The names used in
// this panel must survive the way back through toValueName, because the result is the name the
// store is written with.
QString QConfigToolWidget::toParamName(const QString& valueName)
{
  QString out;
  for (int i = 0; i < valueName.size(); ++i) {
    const QChar c = valueName[i];
    if (!c.isUpper()) {
      out += c;
      continue;
    }
    const bool last = i + 1 == valueName.size();
    if (last || valueName[i + 1].isUpper() || valueName[i + 1].isDigit()) {
      out += c;
      continue;
    }
    // No dash goes before the first word, so "Port" becomes "port" and not "-port".
    if (!out.isEmpty()) out += '-';
    out += c.toLower();
  }
  return out;
}

// Undoes toParamName by raising the first letter of each part and joining them. A title without
// dashes that starts with a capital, such as "Color Space", comes back unchanged, which
// saveChoiceParam relies on.
QString QConfigToolWidget::toValueName(const QString& paramName)
{
  QString out;
  for (QString part : paramName.split('-')) {
    if (!part.isEmpty()) part[0] = part[0].toUpper();
    out += part;
  }
  return out;
}

quint32 QConfigToolWidget::readConfigDword(const QString& key, const QString& name)
{
  // Starts at 0, so a value the store does not fill in reads as 0. The last argument is 0 for
  // reading and 1 for writing, here and in the calls below.
  uint32_t v = 0;
  kvCFGValueDword(KV_CFG_SHARED, key.toUtf8().constData(), name.toUtf8().constData(), &v, 0);
  return v;
}

QString QConfigToolWidget::readConfigString(const QString& key, const QString& name)
{
  // The buffer is zero-filled, so the text ends at the first zero byte and an unfilled buffer
  // gives an empty string.
  QByteArray buf(kTextCapacity, '\0');
  uint32_t len = kTextCapacity;
  kvCFGValueString(KV_CFG_SHARED, key.toUtf8().constData(), name.toUtf8().constData(), buf.data(), &len, 0);
  return QString::fromUtf8(buf.constData());
}

void QConfigToolWidget::writeConfigValue(const QString& key, const QString& name, const QVariant& value)
{
  const QByteArray k = key.toUtf8();
  const QByteArray n = name.toUtf8();
  // The variant's type picks the form in the store: booleans go in as 0 or 1, integers as 32 bits,
  // all else as UTF-8 text. A negative integer keeps its bits, and addConfigParam casts back to
  // int32_t to restore the sign.
  if (value.type() == QVariant::Bool || value.type() == QVariant::Int) {
    uint32_t v = value.type() == QVariant::Bool ? (value.toBool() ? 1u : 0u) : (uint32_t)value.toInt();
    kvCFGValueDword(KV_CFG_SHARED, k.constData(), n.constData(), &v, 1);
    return;
  }
  QByteArray text = value.toString().toUtf8();
  uint32_t len = (uint32_t)text.size(); // bytes, not characters
  kvCFGValueString(KV_CFG_SHARED, k.constData(), n.constData(), text.data(), &len, 1);
}

// Looks in the open engine first for Superimpose, then in the application settings for the two
// names kept there, and otherwise in the store. A kind other than 1, 2, 10 or 17 adds no row.
void QConfigToolWidget::addConfigParam(const char* key, const char* valueName, int kind)
{
  const QString name = QString::fromLatin1(valueName);
  QVariant value;
  if (kind == 1 || kind == 2) {
    qint64 v = 0;
    MEDIACMD cmd;
    if (g_previewEngine && name.contains("Superimpose") && getItem(306, cmd))
      v = cmd.value;
    else if (name.contains("SDAspectRatio16by9"))
      v = appSettings().value(name, 0).toInt();
    else if (name.contains("CheckForUpdatesOnStartup"))
      v = appSettings().value(name, false).toBool() ? 1 : 0;
    else
      v = (int32_t)readConfigDword(key, name);
    value = kind == 1 ? QVariant(v != 0) : QVariant((int)v);
  } else if (kind == 10 || kind == 17) {
    value = readConfigString(key, name);
  } else {
    return;
  }
  QParam p(toParamName(name), value);
  p.key = QString::fromLatin1(key);
  p.setType(kind);
  m_params << p;
}

// Finds the current code for a choice row; the code passed in is the fallback. The row uses QParam
// differently from addConfigParam: the value holds the whole list of choices, the text holds the
// engine item, and the key holds the chosen code in decimal, so 0x40000008 is kept as
// "1073741832".
void QConfigToolWidget::addChoiceParam(const QString& title, const QConfigChoices& choices, const QString& item,
                                       quint32 code)
{
  MEDIACMD cmd;
  if (title == "De Interlace Type") {
    if (g_previewEngine && getItem(item.toInt(), cmd))
      code = (quint32)cmd.value;
    else {
      uint32_t v = code;
      kvCFGValueDword(KV_CFG_SHARED, kVGA, "DeInterlaceType", &v, 0);
      code = v;
    }
  } else if (title == "Superimpose Type") {
    // The type is in the start field of the answer, while value holds the on/off state that
    // addConfigParam reads from the same item.
    if (g_previewEngine && getItem(item.toInt(), cmd) && cmd.start != -1)
      code = (quint32)cmd.start;
    else {
      uint32_t v = code;
      kvCFGValueDword(KV_CFG_SHARED, kDevIO, "SuperimposeType", &v, 0);
      code = v;
    }
  } else {
    QSettings settings = appSettings();
    settings.beginGroup("settings");
    if (settings.contains(title))
      code = (quint32)settings.value(title).toLongLong();
    else
      settings.setValue(title, code);
  }
  QParam p(title, QVariant::fromValue(choices));
  p.setText(item);
  p.key = QString::number(code);
  m_params << p;
}

bool QConfigToolWidget::eventFilter(QObject* watched, QEvent* event)
{
  // Press and release are both swallowed, so that no half of the keystroke travels further.
  // Closing happens on the press alone, otherwise one Escape would run onCancel twice.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    // Escape leaves the panel as Close does, not the application.
    if (key == Qt::Key_Escape) {
      if (event->type() == QEvent::KeyPress) onCancel();
      return true;
    }
  }
  return QToolWidget::eventFilter(watched, event);
}

void QConfigToolWidget::showEvent(QShowEvent* event)
{
  // The widget is filled again from the applied values each time the panel is shown.
  m_property->setParams(m_params);
  QToolWidget::showEvent(event);
}

void QConfigToolWidget::resizeEvent(QResizeEvent* event)
{
  QToolWidget::resizeEvent(event);
  // Three buttons of 80 by 28 share a top strip 32 high with gaps of 2; at a width of 540 Close
  // starts at 458 and Accept at 376.
  m_ipConfig->setGeometry(2, 2, 80, 28);
  m_close->setGeometry(width() - 82, 2, 80, 28);
  m_accept->setGeometry(m_close->x() - 82, 2, 80, 28);
  m_property->setGeometry(0, 32, width(), height() - 32);
}

void QConfigToolWidget::reloadCfgSettings(bool reopen)
{
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The path is fetched before the engine is closed, as it is needed afterwards to ask for the
  // same media.
  const QString path = getMediaFile();
  // The engine is taken from every other thread before it is closed.
  const bool closed = reopen && g_previewEngine && closeEngineForReload();
  g_qcDatabasePath.clear();
  g_sourceBaseName.clear();

  // Edited rows without a counterpart in m_params are skipped. For a choice the keys are compared,
  // since its value is just the list: going from "1073741832" to "8" saves 8. For other rows only
  // the value is taken over, so the path and kind stay those of the applied row.
  for (const QParam& edited : m_property->editedParams()) {
    if (!hasParam(m_params, edited.name)) continue;
    QParam applied = getParam(m_params, edited.name);
    if (isConfigChoice(edited.value)) {
      if (edited.key != applied.key) {
        applied.key = edited.key;
        setParam(m_params, applied);
        saveChoiceParam(applied);
      }
    } else if (edited.name.contains("check-for-updates-on-startup")) {
      setParam(m_params, edited);
      appSettings().setValue(toValueName(edited.name), edited.value.toBool());
    } else if (edited.value != applied.value) {
      applied.value = edited.value;
      setParam(m_params, applied);
      saveConfigParam(applied);
    }
  }
  // The store is saved before loadFile is emitted, so that the media opens with the new settings.
  // If no engine was closed, no media is asked for.
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  if (closed) emit loadFile(path);
  QCoreApplication::processEvents();
  QApplication::restoreOverrideCursor();
}

void QConfigToolWidget::saveConfigParam(const QParam& param)
{
  writeConfigValue(param.key, toValueName(param.name), param.value);
}

void QConfigToolWidget::saveChoiceParam(const QParam& param)
{
  // The group and title are those storedChoice reads, so a colour saved here is what
  // sendStoredColorSettings finds at the next open.
  QSettings settings = appSettings();
  settings.beginGroup("settings");
  settings.setValue(toValueName(param.name), param.key.toULongLong());
}

void QConfigToolWidget::updateColorSettings()
{
  sendColorItem(getParam(m_params, "Color Space").key.toUInt(), getParam(m_params, "Color Transfer").key.toUInt());
}

void QConfigToolWidget::sendStoredColorSettings()
{
  sendColorItem(storedChoice(tr("Color Space"), kDefaultColorSpace),
                storedChoice(tr("Color Transfer"), kDefaultColorTransfer));
}

void QConfigToolWidget::onAccept()
{
  // Without changes the engine is left running and the panel just hides.
  if (m_property->isChanged()) {
    reloadCfgSettings(true);
    emit checkNDI();
  }
  hide();
}

void QConfigToolWidget::onCancel()
{
  // Close keeps the edits too: they are compared and saved as for Accept, but the engine stays
  // open and runs on with what it has.
  reloadCfgSettings(false);
  hide();
}

void QConfigToolWidget::onIpConfig()
{
  // exec blocks until the dialog is left. A pending reload is then carried out on the dialog
  // itself, which is why it is deleted last; its loadFile signal is passed on as this panel's own.
  QIPVideoConfig* dialog = g_previewEngine ? new QIPVideoConfig(this) : new QIPVideoConfig(true, this);
  connect(dialog, SIGNAL(loadFile(QString)), this, SIGNAL(loadFile(QString)));
  dialog->setStandalone(false);
  dialog->exec();
  if (dialog->reloadPending()) {
    dialog->refreshFromPlayer(false);
    dialog->reloadMedia();
  }
  delete dialog;
}

void QConfigToolWidget::closing()
{
  m_property->release();
  QToolWidget::closing();
}
