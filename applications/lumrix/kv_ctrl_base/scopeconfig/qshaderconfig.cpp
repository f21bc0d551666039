/*
 * Builds the display mode dialog and turns the state of its controls into a single MEDIACMD for
 * the preview engine. The constructor creates two sets of controls, asks the engine once which set
 * applies and hides the other. Picking a mode enables the controls that mode reads and loads its
 * colour. That choice, a browsed file and the value, check and colour slots all end in
 * sendSettings, which reads every value afresh from the widgets. With no engine, or with m_aces
 * set, nothing is sent.
 */
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/least/qshaderrange.h"
#include "kv_ctrl_base/controls/qcolorbutton.h"
#include "kvutil.h"

namespace {

constexpr uint32_t kAcesCode = 0x41435332u;  // 'ACS2'

struct ModeEntry {
  const char* text;
  int mode;
};
// The numbers are the modes that the switches in onItemSelected and sendSettings test. They travel
// as item data of the combo box, so gaps and rows out of numeric order (23 before 22) do no harm.
// "Off" must stay first, because the constructor and resetMode select it by index 0. Modes without
// a case, such as 1 to 4 or 9, enable no control and send just their number.
const ModeEntry kModes[] = {
    {"Off", 0},           {"Luma Only", 1},          {"Red Only", 2},         {"Green Only", 3},
    {"Blue Only", 4},     {"Zebra Luma", 5},         {"Zebra Chroma", 6},     {"Clipping", 7},
    {"Edge Difference", 9}, {"Focus Assist", 10},    {"Calibrate", 13},       {"Flip Flop", 16},
    {"Show Alpha", 17},   {"Opacity", 18},           {"Luma Key", 19},        {"Green Screen Key", 20},
    {"Chroma Key Despill", 23}, {"Chroma Key Simple", 22}, {"False Colour", 24},
};

struct RangeRow {
  const char* label;
  int kind;
  float minimum, maximum, value, step;
};
// Row i becomes m_ranges[i], which the rest of the class indexes by names such as Luma and
// HighLuma, so rows and names must keep the same order. A row too few would still compile: the
// language fills the rest with zeros, leaving a null label.
const RangeRow kRangeRows[QShaderConfig::kRanges] = {
    {"Luma (10.7)", 2, 0, 100, 10.7f, 1},       {"High Luma (0.82)", 1, 0, 1, 0.82f, 1},
    {"Low Luma (0.0625)", 1, 0, 1, 0.0625f, 1}, {"Smoothing (0.5)", 1, 0, 1, 0.5f, 1},
    {"Opacity (0.5)", 1, 0, 1, 0.5f, 1},        {"Intensity (0.5)", 1, 0, 1, 0.5f, 1},
    {"Brightness (1.0)", 1, 0, 4, 1.0f, 1},     {"Contrast (1.0)", 1, 0, 4, 1.0f, 1},
    {"Saturation (1.0)", 1, 0, 4, 1.0f, 1},     {"Warmth (0)", 1, 0, 1, 0, 1},
    {"Gamma (0.5)", 1, 0, 1, 0.5f, 1},          {"Chroma (9.7)", 2, 0, 100, 9.7f, 1},
    {"Hue Diff (0.5)", 1, 0, 1, 0.5f, 1},       {"Sat Diff (0.5)", 1, 0, 1, 0.5f, 1},
    {"Lightness (0.5)", 1, 0, 1, 0.5f, 1},
};
const RangeRow kOdtRows[6] = {
    {"Slope", 1, 0, 2, 0.55f, 0.05f},    {"Toe", 1, 0, 2, 0.5f, 0.05f},        {"Shoulder", 1, 0, 2, 0.5f, 0.05f},
    {"Black Clip", 1, 0, 0.5f, 0, 0.01f}, {"White Clip", 1, 0, 0.5f, 0, 0.01f}, {"Expand Gamut", 1, 0, 2, 1.0f, 0.1f},
};

// A range's value times the factor in single precision, cut toward zero.
int32_t scaled(const QShaderRange* r, float factor) { return int32_t(r->floatValue() * factor); }

// Writes four bytes at a byte offset into the command. memcpy avoids alignment and aliasing
// trouble. The offset is not checked, so it must leave room for four bytes inside MEDIACMD.
void setField(MEDIACMD* c, size_t offset, int32_t v) { memcpy(reinterpret_cast<uint8_t*>(c) + offset, &v, sizeof v); }

}  // namespace

QShaderConfig::QShaderConfig(QWidget* parent) : QDialog(parent), m_lastSent(new MEDIACMD)
{
  initMediaCmd(m_lastSent.get(), MCMD_SET_ITEM);
  setWindowTitle(tr("Display Mode"));
  m_clipColour = QColor(QStringLiteral("#00FF80"));
  m_focusColour = QColor(QStringLiteral("#0000FF"));
  m_simpleKeyColour = QColor(QStringLiteral("#00b140"));
  m_despillColour = QColor(QStringLiteral("#00b140"));
  // The engine's answer is read this one time; nothing below assigns m_aces again, so the visible
  // set of controls stays fixed for the life of the dialog.
  if (g_previewEngine) {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = 721;
    c.flags = 0x40;
    KVPreview_SetMode(g_previewEngine, &c);
    m_aces = uint32_t(c.value) == kAcesCode;
  }
  chooseFile = [this] {
    return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("All Files (*.*)"));
  };

  m_color = new QColorButton(this);
  connect(m_color, &QColorButton::colorPicked, this, &QShaderConfig::onColorChanged);
  m_browse = new QPushButton(tr("Browse"), this);
  connect(m_browse, &QPushButton::clicked, this, &QShaderConfig::onBrowseFile);
  m_path = new QLineEdit(this);
  for (int i = 0; i < kRanges; ++i) {
    const RangeRow& r = kRangeRows[i];
    m_rangeLabels[i] = new QLabel(tr(r.label), this);
    // The range tells this dialog of its changes through the slot of its kind.
    m_ranges[i] = new QShaderRange(r.kind, r.minimum, r.maximum, r.value, r.step, this);
  }
  m_odtLabel = new QLabel(tr("ODT"), this);
  m_odt = new QComboBox(this);
  for (int nits : {48, 100, 1000, 2000, 4000})
    m_odt->addItem(nits == 48 ? tr("48 nit (SDR)") : tr("%1 nit").arg(nits), nits);
  // Connected after the entries are in: a combo box announces its current index when its first
  // item is added. The mode list below follows the same order, so filling it does not run
  // onItemSelected and sends nothing.
  connect(m_odt, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &QShaderConfig::onOdtSelected);
  for (int i = 0; i < 6; ++i) {
    const RangeRow& r = kOdtRows[i];
    m_odtLabels[i] = new QLabel(tr(r.label), this);
    m_odtRanges[i] = new QShaderRange(r.kind, r.minimum, r.maximum, r.value, r.step, this);
  }
  auto box = [this](const char* text) {
    QCheckBox* b = new QCheckBox(tr(text), this);
    // clicked follows a user's click but not setChecked, so the defaults ticked further down send
    // no command.
    connect(b, &QCheckBox::clicked, this, &QShaderConfig::onCheckChanged);
    return b;
  };
  m_interlaced = box("Interlaced");
  m_invert = box("Invert");
  m_fullRange = box("Full Range");
  m_flip = box("Flip");
  m_flop = box("Flop");
  // The position in this list is the number mode 23 sends: Basic 0, Primatte 1, Ultimatte 2, Mask
  // 3. Radio buttons with the same parent exclude each other, so no button group is needed.
  const char* keys[4] = {"Basic", "Primatte", "Ultimatte", "Mask"};
  for (int i = 0; i < 4; ++i) {
    m_keyTypes[i] = new QRadioButton(tr(keys[i]), this);
    connect(m_keyTypes[i], &QRadioButton::clicked, this, &QShaderConfig::onCheckChanged);
  }
  m_fullRange->setChecked(true);
  m_keyTypes[0]->setChecked(true);
  m_modes = new QComboBox(this);
  for (const ModeEntry& e : kModes) m_modes->addItem(tr(e.text), e.mode);
  m_modes->setCurrentIndex(0);
  connect(m_modes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &QShaderConfig::onItemSelected);
  disableModeControls();

  // Both sets exist whichever is shown, so the other methods can use every pointer without a null
  // test. A new control has to join one of the two lists, or it would show in both states.
  QList<QWidget*> modeControls = {m_modes, m_color, m_browse, m_path, m_interlaced, m_invert, m_fullRange, m_flip,
                                  m_flop};
  for (int i = 0; i < kRanges; ++i) modeControls << m_rangeLabels[i] << m_ranges[i];
  for (QRadioButton* r : m_keyTypes) modeControls << r;
  QList<QWidget*> odtControls = {m_odtLabel, m_odt};
  for (int i = 0; i < 6; ++i) odtControls << m_odtLabels[i] << m_odtRanges[i];
  for (QWidget* w : m_aces ? modeControls : odtControls) w->hide();
  setFixedSize(420, 580);
}

// Switches off what depends on the mode. The full range box is left out on purpose of its use:
// sendSettings reads it in every mode.
void QShaderConfig::disableModeControls()
{
  m_color->setEnabled(false);
  m_browse->setEnabled(false);
  m_path->setEnabled(false);
  for (QShaderRange* r : m_ranges) r->setEnabled(false);
  for (QCheckBox* b : {m_interlaced, m_invert, m_flip, m_flop}) b->setEnabled(false);
  for (QRadioButton* r : m_keyTypes) r->setEnabled(false);
}

// Goes through the combo box's signal: from another mode this runs onItemSelected and sends mode
// 0, while with "Off" already current the index does not change and nothing is sent.
void QShaderConfig::resetMode() { m_modes->setCurrentIndex(0); }

// Everything is disabled first, so a case lists just what its mode needs. Modes 7, 10, 22 and 23
// share one colour button, which must take the mode's own colour before sendSettings runs.
// Otherwise, going from 7 to 10 would send the clipping colour and store it as the focus colour.
void QShaderConfig::onItemSelected(int index)
{
  m_mode = m_modes->itemData(index);
  disableModeControls();
  auto enable = [](std::initializer_list<QWidget*> list) {
    for (QWidget* w : list) w->setEnabled(true);
  };
  switch (mode()) {
  case 5: enable({m_ranges[Luma]}); break;
  case 6: enable({m_ranges[Chroma]}); break;
  case 7:
    enable({m_ranges[HighLuma], m_ranges[LowLuma], m_color});
    m_color->setColor(m_clipColour);
    break;
  case 10:
    enable({m_color});
    m_color->setColor(m_focusColour);
    break;
  case 13:
    enable({m_ranges[Brightness], m_ranges[Contrast], m_ranges[Saturation], m_ranges[Warmth], m_ranges[Gamma],
            m_interlaced});
    break;
  case 16: enable({m_flip, m_flop}); break;
  case 18: enable({m_browse, m_path, m_ranges[Opacity], m_invert}); break;
  case 19: enable({m_browse, m_path, m_ranges[HighLuma], m_ranges[LowLuma], m_ranges[Smoothing]}); break;
  case 20: enable({m_browse, m_path}); break;
  case 22:
    enable({m_browse, m_path, m_color});
    m_color->setColor(m_simpleKeyColour);
    break;
  case 23:
    enable({m_browse, m_path, m_color, m_keyTypes[0], m_keyTypes[1], m_keyTypes[2], m_keyTypes[3]});
    m_color->setColor(m_despillColour);
    break;
  default: break;
  }
  m_color->update();
  sendSettings();
}

// An empty name, as a cancelled dialog returns, leaves the old path in place and sends nothing.
void QShaderConfig::onBrowseFile()
{
  const QString file = chooseFile ? chooseFile() : QString();
  if (file.isEmpty()) return;
  m_path->setText(file);
  sendSettings();
}

void QShaderConfig::onOdtSelected(int index) { (void)m_odt->itemData(index).toInt(); }
// The slots drop their argument because sendSettings reads all controls itself; they exist to
// match the different signal types.
void QShaderConfig::onValueChangedInt(int) { sendSettings(); }
void QShaderConfig::onValueChangedPercent(int) { sendSettings(); }
void QShaderConfig::onValueChangedFloat(float) { sendSettings(); }
void QShaderConfig::onCheckChanged(bool) { sendSettings(); }
void QShaderConfig::onColorChanged(QColor) { sendSettings(); }

void QShaderConfig::sendSettings()
{
  if (!g_previewEngine || m_aces) return;
  MEDIACMD c;
  // The command is first filled by a get and then sent back as a set, so fields the current mode
  // does not write keep what the get left in them. The flags are assigned again afterwards, since
  // the call had a pointer to them.
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = 64018;
  c.flags = 0x10040;
  KVPreview_SetMode(g_previewEngine, &c);

  c.command = MCMD_SET_ITEM;
  const int m = mode();
  c.value = int32_t(m_mode.toULongLong());
  c.flags = 0x10040;
  const QColor colour = m_color->color();
  // Opaque alpha in the top byte, then red, green and blue: #00FF80 becomes 0xFF00FF80.
  const int32_t packed = int32_t(0xFF000000u | (uint32_t(m_color->red()) << 16) | (uint32_t(m_color->green()) << 8) |
                                 uint32_t(m_color->blue()));
  bool withPath = false;
  // The flags follow the fields written: each case that fills c.start adds 0x100, c.end 0x400,
  // c.speed 0x10, and a path 0x2000. A new case has to keep them in step.
  switch (m) {
  case 5:
  case 6:
    // The percent ranges hold tenths of a percent, the unit the renderer
    // reads (a thousandth of full scale): 10.7 % is 107.
    c.start = int32_t(m_ranges[m == 5 ? Luma : Chroma]->floatValue());
    c.flags |= 0x100;
    break;
  case 7:
    // Two thresholds share one field in thousandths, the high one in the upper 16 bits. 0.82 gives
    // 820 and 0.0625 gives 62 after the cut, together 0x0334003E. The mask keeps the lower half
    // out of the upper.
    c.start = int32_t((uint32_t(scaled(m_ranges[HighLuma], 1000.0f)) << 16) |
                      (uint32_t(scaled(m_ranges[LowLuma], 1000.0f)) & 0xFFFFu));
    c.speed = packed;
    c.flags |= 0x110;
    break;
  case 10:
    c.start = packed;
    c.flags |= 0x100;
    break;
  case 13:
    c.start = scaled(m_ranges[Brightness], 1000.0f);
    c.end = scaled(m_ranges[Contrast], 1000.0f);
    c.speed = scaled(m_ranges[Saturation], 1000.0f);
    // Offset 48 carries Warmth here but Lightness in mode 22, so its meaning depends on c.value.
    setField(&c, 48, scaled(m_ranges[Warmth], 1000.0f));
    setField(&c, 52, scaled(m_ranges[Gamma], 1000.0f));
    setField(&c, 56, m_interlaced->isChecked() ? 1 : 0);
    c.flags |= 0x530;
    break;
  case 16:
    // Two independent bits: flip alone is 1, flop alone 2, both 3.
    c.start = (m_flip->isChecked() ? 1 : 0) + (m_flop->isChecked() ? 2 : 0);
    c.flags |= 0x100;
    break;
  case 18:
    c.start = scaled(m_ranges[Opacity], 1000.0f);
    withPath = true;
    c.flags |= 0x2100;
    break;
  case 19:
    c.start = scaled(m_ranges[HighLuma], 1000.0f);
    c.end = scaled(m_ranges[LowLuma], 1000.0f);
    c.speed = scaled(m_ranges[Smoothing], 1000.0f);
    withPath = true;
    c.flags |= 0x2510;
    break;
  case 20:
    withPath = true;
    c.flags |= 0x2000;
    break;
  case 22:
    c.start = packed;
    c.end = scaled(m_ranges[HueDiff], 1000.0f);
    c.speed = scaled(m_ranges[SatDiff], 1000.0f);
    setField(&c, 48, scaled(m_ranges[Lightness], 1000.0f));
    withPath = true;
    c.flags |= 0x2510;
    break;
  case 23:
    c.start = packed;
    c.end = m_keyTypes[1]->isChecked() ? 1 : m_keyTypes[2]->isChecked() ? 2 : m_keyTypes[3]->isChecked() ? 3 : 0;
    withPath = true;
    c.flags |= 0x2500;
    break;
  default: break;
  }
  if (withPath) {
    const QByteArray utf8 = m_path->text().toUtf8();
    // Counted in UTF-8 bytes plus the closing zero, so accented names reach the limit with fewer
    // characters. A name too long drops the whole command, before the colours, m_lastSent or the
    // count change. The memset below clears any name left by the get and supplies the closing
    // zero.
    if (size_t(utf8.size()) + 1 > sizeof c.data) {
      ErrOut("Display Mode: the file name is %d bytes long, too long to send\n", int(utf8.size()));
      return;
    }
    memset(c.data, 0, sizeof c.data);
    memcpy(c.data, utf8.constData(), size_t(utf8.size()));
  }
  // Stored per mode, so that onItemSelected can put the colour back on the shared button when the
  // mode is chosen again.
  if (m == 7) m_clipColour = colour;
  else if (m == 10) m_focusColour = colour;
  else if (m == 22) m_simpleKeyColour = colour;
  else if (m == 23) m_despillColour = colour;
  if (m_fullRange->isChecked()) c.flags |= 0x8000000;
  *m_lastSent = c;
  // Copy and count are taken before the call, which receives a pointer to c and could alter it.
  // The result is not examined, so the count is of commands handed over, not of commands accepted.
  ++m_sentCount;
  KVPreview_SetMode(g_previewEngine, &c);
}

void QShaderConfig::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  const int W = width();
  m_modes->setGeometry(4, 4, W - 8, 24);
  m_color->setGeometry(4, 31, W - 8, 24);
  m_browse->setGeometry(4, 58, 100, 24);
  m_path->setGeometry(107, 58, W - 112, 24);
  // The captions carry their value ("Low Luma (0.0625)"): their column is
  // as wide as the longest needs, with room for two more digits, so no
  // caption is cut; 100 at the least.
  int captions = 100;
  for (int k = 0; k < kRanges; ++k) {
    const QFontMetrics fm = m_rangeLabels[k]->fontMetrics();
    captions = qMax(captions, fm.horizontalAdvance(m_rangeLabels[k]->text() + QStringLiteral("00")));
  }
  // Half the width is the ceiling, so long captions cannot squeeze out the ranges: at 420 wide, a
  // range keeps at least 199.
  captions = qMin(captions, W / 2);
  for (int k = 0; k < kRanges; ++k) {
    m_rangeLabels[k]->setGeometry(4, 85 + 27 * k, captions, 24);
    m_ranges[k]->setGeometry(7 + captions, 91 + 27 * k, W - 11 - captions, 16);
  }
  // With 15 ranges boxY is 490 and the key type row ends at 568, within the fixed height of 580.
  // One more range adds 27 and would push that row past the edge.
  const int boxY = 85 + 27 * kRanges;
  m_interlaced->setGeometry(107, boxY, 100, 24);
  m_fullRange->setGeometry(210, boxY, 100, 24);
  m_invert->setGeometry(313, boxY, 100, 24);
  m_flip->setGeometry(107, boxY + 27, 100, 24);
  m_flop->setGeometry(210, boxY + 27, 100, 24);
  for (int i = 0; i < 4; ++i) m_keyTypes[i]->setGeometry(107 + 78 * i, boxY + 54, 75, 24);
  // The boxes' places are fixed: with large fonts ("Interlaced" at 144
  // dpi) their texts would be cut, so they take a smaller font until each
  // text fits beside its mark.
  const QList<QAbstractButton*> boxes = {m_interlaced, m_fullRange, m_invert,    m_flip,       m_flop,
                                         m_keyTypes[0], m_keyTypes[1], m_keyTypes[2], m_keyTypes[3]};
  // Starts from the dialog's font rather than the boxes' reduced one, so each pass can also grow
  // the text again. QFontInfo gives real pixels even where the font was set in points. The 22
  // covers the mark and its gap: a key type 75 wide has 53 left for text. If nothing fits, 9
  // pixels remains.
  QFont f = font();
  for (int pixels = QFontInfo(f).pixelSize(); pixels > 8; --pixels) {
    f.setPixelSize(pixels);
    const QFontMetrics fm(f);
    bool fits = true;
    for (QAbstractButton* b : boxes) fits = fits && fm.horizontalAdvance(b->text()) + 22 <= b->width();
    if (fits) break;
  }
  for (QAbstractButton* b : boxes)
    if (b->font() != f) b->setFont(f);
  // These rows occupy the same area as the mode controls, which works because one of the two sets
  // is hidden.
  m_odtLabel->setGeometry(4, 4, 100, 24);
  m_odt->setGeometry(107, 4, W - 112, 24);
  for (int j = 0; j < 6; ++j) {
    m_odtLabels[j]->setGeometry(4, 32 + 28 * j, 100, 24);
    m_odtRanges[j]->setGeometry(107, 38 + 28 * j, W - 112, 16);
  }
}
