// The scope dialog's settings store: the layout and every quadrant's
// options under "quadrants" in the application settings, the lists the
// wave/vector panel reads back, and the option changes of the selected
// quadrant, each stored before the panel hears of it.
#include <math.h>

#include <string.h>

#include <QAbstractButton>
#include <QPoint>
#include <memory>

#include <QSettings>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/qscopewidget.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"

namespace {

// The keys of a quadrant's list after "quad", in order; the first 50 are
// those the slot restore reads (scopeSettings).
const char* const kListKeys[] = {
    "type", "graticule", "actionsafe", "titlesafe", "graphicsafe", "pictureframe", "activeregion",
    "8bitprocessing", "marks100", "marks75", "lines", "tri601", "tri709", "tri2020", "trianglep3", "parade",
    "onlyluma", "chromaticityinvert", "chromaticityblack", "anglemarker", "skintone", "lumastick", "intensity",
    "quality", "gratBrightness", "mag", "xylissajous", "lissajous", "polar", "amplinear", "amplog", "scalelinear",
    "scalesqrt", "scalecbrt", "scalelog", "scalerlog", "panx", "pany", "histogramtype", "fullscale", "scopewhite",
    "color", "lowpass", "composite", "mvscale", "nitsscale", "hilox2", "hsv", "spectra", "overlap",
    // quadSettings only
    "rgbhistogram", "wavechannel", "wavefunction", "wavemono", "wavestereo", "wavewindow", "waveresolution",
    "wavescale", "audvtype", "audmeterconfig", "audmeteroffset"};
constexpr int kSlotKeys = 50;
constexpr int kQuadKeys = int(sizeof(kListKeys) / sizeof(kListKeys[0]));
static_assert(kQuadKeys == 61, "a quadrant's list has 61 keys");

bool sharedKey(const QString& key)
{
  return key == QLatin1String("graphicsafe") || key == QLatin1String("actionsafe") ||
         key == QLatin1String("titlesafe") || key == QLatin1String("pictureframe") ||
         key == QLatin1String("activeregion");
}

bool inGrid(int x, int y) { return x >= 0 && x <= 2 && y >= 0 && y <= 1; }

QString groupOf(const QString& key, int x, int y)
{
  if (sharedKey(key)) return QStringLiteral("quadrants/quad00");
  return QStringLiteral("quadrants/quad%1%2").arg(x).arg(y);
}

const QStringList& exclusiveWith(const QString& key)
{
  static const QList<QStringList> groups = {
      {"xylissajous", "lissajous", "polar"},
      {"amplinear", "amplog"},
      {"scalelinear", "scalesqrt", "scalecbrt", "scalelog", "scalerlog"}};
  static const QStringList none;
  for (const QStringList& g : groups)
    if (g.contains(key)) return g;
  return none;
}

// Slot index of each quadrant by layout, -1 for none: [layout][row][column].
int slotFor(int layout, int x, int y)
{
  if (!inGrid(x, y)) return -1;
  switch (layout) {
  case 6: return y * 3 + x;
  case 4: return x <= 1 ? y * 2 + x : -1;
  case 3: return y == 0 ? x : (x == 1 ? 3 : -1);
  case 2: return y == 0 && x <= 1 ? x : -1;
  case 1: return x == 0 && y == 0 ? 0 : -1;
  default: return -1;
  }
}

// Mapped values of the option lists, by list position (index outside the
// list: sent and stored as it came).
int mapped(const QString& key, int i)
{
  auto pick = [&](std::initializer_list<int> values) {
    return i >= 0 && i < int(values.size()) ? *(values.begin() + i) : i;
  };
  if (key == QLatin1String("histogramtype")) return pick({0, 0x40000000, 0x10000000, 2, 0x10000002});
  if (key == QLatin1String("mvscale")) return pick({0, 0x10000000, 0x08000000});
  if (key == QLatin1String("nitsscale")) return pick({2560, 1792, 1536, 1280, 1024, 768, 256});
  if (key == QLatin1String("wavewindow")) return pick({0x1000000, 0x2000000, 0x3000000, 0x4000000});
  if (key == QLatin1String("wavescale")) return pick({1, 2, 4});
  if (key == QLatin1String("audvtype")) return pick({0x10000000, 0x20000000});
  if (key == QLatin1String("audmeterconfig")) return pick({3, 4, 5, 6});
  if (key == QLatin1String("wavefunction")) return i >= 1 && i <= 10 ? i * 256 : i;
  return i;
}

double cut3(double v) { return trunc(v * 1000.0) / 1000.0; }

// The one application store every part of the program shares.
QSettings* newStore() { return new QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")); }

// The store of a batch when one is open, else one of its own.
class StoreRef {
public:
  explicit StoreRef(QSettings* batch) : m_own(batch ? nullptr : newStore()), m_s(batch ? batch : m_own.get()) {}
  QSettings& get() { return *m_s; }

private:
  std::unique_ptr<QSettings> m_own;
  QSettings* m_s;
};

// One value of a quadrant in an open store; a key never stored is stored
// first, so that every later read finds it.
QVariant readFrom(QSettings& s, const QString& key, int x, int y)
{
  const QString path = groupOf(key, x, y) + QLatin1Char('/') + key;
  if (!s.contains(path)) s.setValue(path, key == QLatin1String("quality") ? 100 : 0);
  return s.value(path);
}

// Entries of each option list, and whether the store keeps the position
// (true) or the position's mapped value.
struct ListShape {
  const char* key;
  int entries;
  bool storesPosition;
};
const ListShape kLists[] = {
    {"histogramtype", 5, true}, {"mvscale", 3, true},      {"nitsscale", 7, false},    {"hilox2", 3, true},
    {"wavechannel", 16, true},  {"wavewindow", 4, false},  {"wavefunction", 11, false}, {"wavescale", 3, false},
    {"audvtype", 2, false},     {"audmeterconfig", 4, false}, {"audmeteroffset", 10, true},
};

}  // namespace

int QScopeConfig::listPosition(const QString& key, int stored)
{
  for (const ListShape& l : kLists) {
    if (key != QLatin1String(l.key)) continue;
    if (l.storesPosition) return stored >= 0 && stored < l.entries ? stored : -1;
    for (int i = 0; i < l.entries; ++i)
      if (mapped(key, i) == stored) return i;
    return -1;
  }
  return -1;
}

void QScopeConfig::setLayout(int count)
{
  if (count != 1 && count != 2 && count != 3 && count != 4 && count != 6) return;
  m_layout = count;
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  s.setValue(QStringLiteral("quadrants/count_quad"), count);
}

int QScopeConfig::slotOfQuad(int x, int y) const { return slotFor(m_layout, x, y); }

bool QScopeConfig::quadOfSlot(int slot, int* x, int* y) const
{
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col)
      if (slot >= 0 && slotFor(m_layout, col, row) == slot) {
        *x = col;
        *y = row;
        return true;
      }
  return false;
}

QVariant QScopeConfig::readSetting(const QString& key, int x, int y)
{
  if (!inGrid(x, y)) return QVariant();
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  return readFrom(s, key, x, y);
}

void QScopeConfig::writeSetting(const QString& key, const QVariant& value, int x, int y)
{
  if (!inGrid(x, y)) return;
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  s.beginGroup(groupOf(key, x, y));
  for (const QString& other : exclusiveWith(key))
    if (other != key) s.setValue(other, false);
  s.setValue(key, value);
  s.endGroup();
}

QScopeConfig::SettingsList QScopeConfig::listFor(int x, int y)
{
  return SettingsList{{QStringLiteral("quad"), QPoint(x, y)}};
}

QScopeConfig::SettingsList QScopeConfig::quadSettings(int x, int y, int* pos)
{
  if (!inGrid(x, y)) return {};
  const int slot = slotOfQuad(x, y);
  if (pos && slot >= 0) *pos = slot;
  SettingsList list = listFor(x, y);
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  for (int i = 0; i < kQuadKeys; ++i) list.append({kListKeys[i], readFrom(s, kListKeys[i], x, y)});
  return list;
}

QScopeConfig::SettingsList QScopeConfig::scopeSettings(int slot, int* pos)
{
  int x, y;
  if (!quadOfSlot(slot, &x, &y)) return {};
  if (pos) *pos = slot;
  SettingsList list = listFor(x, y);
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  for (int i = 0; i < kSlotKeys; ++i) list.append({kListKeys[i], readFrom(s, kListKeys[i], x, y)});
  return list;
}

void QScopeConfig::writeDefaults()
{
  setLayout(2);
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  s.beginGroup(QStringLiteral("quadrants"));
  s.setValue(QStringLiteral("last_quad"), QStringLiteral("00"));
  const int types[2][3] = {{2, 1, 4}, {2, 4, 10}};
  // The overlays of the main picture ("graphicsafe", "titlesafe",
  // "pictureframe") are not switched on by a first start: the picture shows
  // no frames until the user asks for them.
  const QList<QPair<QString, QVariant>> values = {
      {"intensity", 50},       {"quality", 100},        {"gratBrightness", 50},    {"anglemarker", true},
      {"chromaticityinvert", false}, {"chromaticityblack", false}, {"graticule", true},
      {"lines", true},         {"lumastick", false},    {"mag", 1.0},              {"marks100", true},
      {"marks75", true},       {"skintone", true},
      {"tri2020", true},       {"trianglep3", true},    {"tri601", true},          {"tri709", true},
      {"xylissajous", true},   {"amplinear", true},     {"scalelinear", true},     {"parade", false},
      {"onlyluma", false},     {"histogramtype", false}, {"fullscale", true},      {"scopewhite", false},
      {"color", false},        {"8bitprocessing", true}, {"lowpass", true},        {"composite", false},
      {"panx", 0.5},           {"pany", 0.5},           {"hsv", 0},                {"spectra", 0},
      {"overlap", 0},          {"mvscale", 0},          {"nitsscale", 2560},       {"hilox2", 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      s.beginGroup(QStringLiteral("quad%1%2").arg(x).arg(y));
      s.setValue(QStringLiteral("type"), types[y][x]);
      for (const auto& v : values) s.setValue(v.first, v.second);
      s.endGroup();
    }
  s.endGroup();
}

void QScopeConfig::selectQuad(int x, int y)
{
  QScopeWidget* tile = tileAt(x, y);
  if (!tile) return;
  for (QScopeWidget* t : m_tiles)
    if (t != tile && t->isSelected()) t->setSelected(false, false);
  if (!tile->isSelected()) tile->setSelected(true, false);
  m_selX = x;
  m_selY = y;
  tile->setScopeType(readSetting(QStringLiteral("type"), x, y).toInt());
  loadPanel(x, y);
}

void QScopeConfig::loadPanel(int x, int y)
{
  if (!m_controls) return;
  // Loading is no change: nothing is stored and nobody is told.
  m_loading = true;
  StoreRef ref(m_batch);
  QSettings& s = ref.get();
  m_controls->setScopeType(readFrom(s, QStringLiteral("type"), x, y).toInt(), false);
  for (int i = 1; i < kQuadKeys; ++i) {
    const QString key = QString::fromLatin1(kListKeys[i]);
    const QVariant v = readFrom(s, key, x, y);
    if (key == QLatin1String("quality")) m_controls->setQuality(v.toInt());
    else if (key == QLatin1String("intensity")) m_controls->setIntensity(v.toInt());
    else if (key == QLatin1String("gratBrightness")) m_controls->setGratBrightness(v.toInt());
    else if (key == QLatin1String("mag")) m_controls->setMag(v.toDouble());
    else if (key == QLatin1String("panx")) m_controls->setPanX(v.toDouble());
    else if (key == QLatin1String("pany")) m_controls->setPanY(v.toDouble());
    else if (m_controls->list(key)) {
      // A list shows the entry its stored value stands for.
      const int position = listPosition(key, v.toInt());
      if (position >= 0) m_controls->setListOption(key, position);
    } else m_controls->setOption(key, v.toBool());
  }
  m_loading = false;
  if (m_controls->scopeType() == 4)
    m_controls->setControlsVisible(readFrom(s, QStringLiteral("histogramtype"), x, y).toInt() == 4);
}

bool QScopeConfig::panelReady() const
{
  if (!m_controls || m_loading) return false;
  // A panel still making its controls (its lists announce their first
  // entry as they are filled) changes nothing.
  for (QObject* o = sender(); o; o = o->parent())
    if (auto* panel = qobject_cast<QControlGroup*>(o)) return panel->isBuilt();
  return m_controls->isBuilt();
}

bool QScopeConfig::settingBool(const QString& key)
{
  if (!hasSelection()) return true;
  return readSetting(key, m_selX, m_selY).toBool();
}

int QScopeConfig::settingInt(const QString& key)
{
  if (!hasSelection()) return 0;
  return readSetting(key, m_selX, m_selY).toInt();
}

void QScopeConfig::showType(int type)
{
  if (!m_controls || !m_controls->setScopeType(type, true)) return;
  chooseScopeType(m_controls->scopeType());
}

void QScopeConfig::toggleChromaticityInvert(bool v)
{
  if (!panelReady()) return;
  toggleOption(QStringLiteral("chromaticityinvert"), v);
  // The two backgrounds exclude each other on screen as in the store.
  if (v && m_controls->isOptionChecked(QStringLiteral("chromaticityblack")))
    m_controls->setOption(QStringLiteral("chromaticityblack"), false);
}

void QScopeConfig::toggleChromaticityBlack(bool v)
{
  if (!panelReady()) return;
  toggleOption(QStringLiteral("chromaticityblack"), v);
  if (v && m_controls->isOptionChecked(QStringLiteral("chromaticityinvert")))
    m_controls->setOption(QStringLiteral("chromaticityinvert"), false);
}

void QScopeConfig::toggleHistogramType(int i)
{
  if (!panelReady()) return;
  chooseOption(QStringLiteral("histogramtype"), i);
  if (m_controls->scopeType() == 4) m_controls->setControlsVisible(i == 4);
}

void QScopeConfig::chooseLayout(int count)
{
  if (count != 1 && count != 2 && count != 3 && count != 4 && count != 6) return;
  markLayoutButton(count);
  // The count, the tile load and every slot's list of the new layout reach
  // the settings file in one write.
  StoreBatch batch(this);
  setLayout(count);
  applyLayout();
  emit updateCount();
}

QScopeConfig::StoreBatch::StoreBatch(QScopeConfig* config) : m_config(config), m_outer(config ? config->m_batch : nullptr)
{
  if (!m_config || m_outer) return;
  m_own.reset(newStore());
  m_config->m_batch = m_own.get();
}

QScopeConfig::StoreBatch::~StoreBatch()
{
  if (m_config && m_own) m_config->m_batch = m_outer;
}

void QScopeConfig::chooseScopeType(int dialogNumber)
{
  if (!hasSelection()) return;
  if (QScopeWidget* t = tileAt(m_selX, m_selY)) t->setScopeType(dialogNumber);
  writeSetting(QStringLiteral("type"), dialogNumber, m_selX, m_selY);
  emit setScopeType(m_selX, m_selY);
}

void QScopeConfig::toggleOption(const QString& key, bool e)
{
  if (!hasSelection()) return;
  const int x = m_selX, y = m_selY;
  // "lines" is stored and sent as the negation of the "Connect" box; the
  // three triangles, full scale, white scope and the black diagram are
  // stored as ticked and sent negated.
  const bool storedNegated = key == QLatin1String("lines");
  const bool sentNegated = storedNegated || key == QLatin1String("tri601") || key == QLatin1String("tri709") ||
                           key == QLatin1String("tri2020") || key == QLatin1String("fullscale") ||
                           key == QLatin1String("scopewhite") || key == QLatin1String("chromaticityblack");
  const bool wasInvert = readSetting(QStringLiteral("chromaticityinvert"), x, y).toBool();
  const bool wasBlack = readSetting(QStringLiteral("chromaticityblack"), x, y).toBool();
  writeSetting(key, storedNegated ? !e : e, x, y);
  emit setScopeFlag(x, y, key, sentNegated ? !e : e);
  // The two chromaticity backgrounds exclude each other.
  // Unticking one leaves the other as the user set it.
  if (key == QLatin1String("chromaticityinvert")) {
    if (e && wasBlack) {
      writeSetting(QStringLiteral("chromaticityblack"), false, x, y);
      // Sent negated, as its own box sends it.
      emit setScopeFlag(x, y, QStringLiteral("chromaticityblack"), true);
    }
  } else if (key == QLatin1String("chromaticityblack") && e && wasInvert) {
    writeSetting(QStringLiteral("chromaticityinvert"), false, x, y);
    emit setScopeFlag(x, y, QStringLiteral("chromaticityinvert"), false);
  }
}

void QScopeConfig::chooseOption(const QString& key, int index)
{
  if (!hasSelection()) return;
  const int x = m_selX, y = m_selY;
  if (key == QLatin1String("hilox2")) {
    // The zoom is a two-bit field of the scope's flags, not an on/off flag:
    // normal, two times, three times.
    writeSetting(key, index, x, y);
    const int bits = index == 1 ? 0x2000000 : index == 2 ? 0x4000000 : index == 0 ? 0 : index;
    emit setScopeSetting(x, y, key, bits);
    return;
  }
  const int v = mapped(key, index);
  const bool storesIndex = key == QLatin1String("histogramtype") || key == QLatin1String("mvscale") ||
                           key == QLatin1String("wavechannel") || key == QLatin1String("audmeteroffset");
  writeSetting(key, storesIndex ? index : v, x, y);
  emit setScopeSetting(x, y, key, v);
}

void QScopeConfig::trackValue(const QString& key, int value)
{
  if (!hasSelection()) return;
  writeSetting(key, value, m_selX, m_selY);
  if (key == QLatin1String("intensity")) emit trackIntensity(m_selX, m_selY, value);
  else if (key == QLatin1String("quality")) emit trackQuality(m_selX, m_selY, value);
  else if (key == QLatin1String("gratBrightness")) emit trackGratBrightness(m_selX, m_selY, value);
}

void QScopeConfig::changeValue(const QString& key, double value)
{
  if (!hasSelection()) return;
  const double v = cut3(value);
  writeSetting(key, v, m_selX, m_selY);
  if (key == QLatin1String("mag")) emit magChanged(m_selX, m_selY, v);
  else if (key == QLatin1String("panx")) emit panXChanged(m_selX, m_selY, v);
  else if (key == QLatin1String("pany")) emit panYChanged(m_selX, m_selY, v);
}

void QScopeConfig::toggleUpdateDEVio(bool enabled)
{
  if (m_loading) return;
  const int pos = slotOfQuad(m_selX, m_selY);
  if (pos >= 0) emit toggleUpdateDEVio(pos, enabled);
}

void QScopeConfig::changeZoom(double value)
{
  if (!hasSelection()) return;
  writeSetting(QStringLiteral("zoomlevel"), value, m_selX, m_selY);
  emit toggleZoom(m_selX, m_selY, value);
}

bool QScopeConfig::pressedHistogram(const QString& name)
{
  if (!isVisible() || !hasSelection()) return false;
  const struct {
    const char* name;
    uint32_t value;
    int file;  // 0 none, 1 open, 2 save
    const char* caption;
  } commands[] = {
      {"CalibSet", 1u, 0, nullptr},
      {"CalibReset", 0xFFFFu, 0, nullptr},
      {"CalibLoad", 2u, 1, "Load Calibration"},
      {"CalibSave", 4u, 2, "Save Calibration"},
      {"EmuReset", 0x1000FFFFu, 0, nullptr},
      {"EmuLoad", 0x10000002u, 1, "Load Emulation"},
      {"CurveSet", 0x40000001u, 0, nullptr},
      {"CurveReset", 0x4000FFFFu, 0, nullptr},
      {"CurveLoad", 0x40000002u, 1, "Load Last Light"},
      {"CurveSave", 0x40000003u, 2, "Save Last Light"},
  };
  for (const auto& c : commands) {
    if (name != QLatin1String(c.name)) continue;
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_SET_ITEM);
    cmd.item = 64020;
    cmd.value = int32_t(c.value);
    if (c.file) {
      const QString caption = QString::fromLatin1(c.caption);
      const QString path = chooseFile ? chooseFile(c.file == 2, caption) : QString();
      // A cancelled choice is no command: the engine would read an empty
      // name as a request to forget the file it holds.
      if (path.isEmpty()) return false;
      const QByteArray utf8 = path.toUtf8();
      if (!mcmdSetName(&cmd, nullptr, utf8.constData())) {
        ErrOut("Scope Config: %s refused, the path is %d bytes long\n", c.name, int(utf8.size()));
        return false;
      }
    }
    cmd.flags |= 0x12040u;
    mcmdSetMode(nullptr, &cmd);
    return true;
  }
  return false;
}

void QScopeConfig::PressedHistogram()
{
  QObject* from = sender();
  if (!from) return;
  if (pressedHistogram(from->objectName()))
    if (auto* b = qobject_cast<QAbstractButton*>(from)) b->setChecked(false);
}
