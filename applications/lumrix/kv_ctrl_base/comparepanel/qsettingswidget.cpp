/*
 * Shows and edits the engine's compare settings as rows of a tree, and starts an outside tool that
 * measures the picture pair. Most rows carry an engine item id or a flag bit, which their signal
 * hands back, so a few shared slots can write any of them; a write is followed by a redraw when
 * playback is not running. load3D() goes the other way and fills the rows from the engine. Paths
 * and offsets live in m_model.pair, and write3D() puts them into the redirector file, subject to
 * the mayWrite test set in the constructor.
 */
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>

#include <algorithm>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "shell/mcmdentries.h"
#include "startup/prompt.h"

// The row order is the order of the Mode list, not that of the bits. load3D() tests each bit
// against the mask of modes the engine offers and skips the others.
const StereoModeEntry kStereoModes[20] = {
    {0x1, "Left eye only"},
    {0x2, "Right eye only"},
    {0x4, "Anaglyph Red-Blue"},
    {0x8, "Anaglyph Red-Cyan"},
    {0x10, "Anaglyph Amber-Blue"},
    {0x20, "Anaglyph Green-Magenta"},
    {0x40, "Interlaced eyes"},
    {0x80, "Onion skin"},
    {0x100, "Difference with threshold multiplier"},
    {0x200, "Over under"},
    {0x400, "Side by side"},
    {0x100000, "Side by side - full picture"},
    {0x200000, "Side by side - same side"},
    {0x800, "Seamless split"},
    {0x1000, "Mirror"},
    {0x4000, "A-B with threshold"},
    {0x8000, "Dissolve with mix"},
    {0x40000, "Checkerboard 3D"},
    {0x80000, "Boxes sized by mix"},
    {0x10000, "Wipe with mix"},
};

namespace {

// Ids of the engine values behind the rows. A row is given its id when it is made and returns it
// to the slot as gsValue.
constexpr quint32 kItemStereo = 64256, kItemWipe = 64257, kItemMix = 64258, kItemThreshold = 64259;
constexpr quint32 kItemSplitH = 64260, kItemSplitV = 64261, kItemGridSize = 64262, kItemGridType = 64263;
constexpr quint32 kItemPairOffsets = 64268;
// Splits the stereo word: the highest mode bit, 0x200000, lies within the mask, while the lowest
// display flag, 0x02000000, lies above it.
constexpr quint32 kModeBits = 0xFFFFFFu;
constexpr quint32 kNoModeSet = 0x100000u; // shown when the engine has no stereo word
// Usual upper end of the offset sliders; a larger offset widens the range.
constexpr int kOffsetRange = 1000;

const struct {
  const char* name;
  quint32 bit;
} kFlags[] = {
    {"Split Vert/Horiz", 0x10000000u}, {"Invert", 0x80000000u},          {"Add Guide", 0x08000000u},
    {"Flip Horz Left", 0x20000000u},   {"Flip Horz Right", 0x02000000u}, {"Flip Vert Left", 0x40000000u},
    {"Flip Vert Right", 0x04000000u},
};

const struct {
  const char* name;
  quint32 data;
} kWipes[] = {
    {"Dissolve", 0},    {"Horizontal", 1},           {"Vertical", 2},
    {"Upper Left", 3},  {"Upper Right", 4},          {"Lower Right", 5},
    {"Lower Left", 6},  {"Four Corners", 7},         {"Four Square", 8},
    {"Barn Doors Vertical", 21}, {"Barn Doors Horizontal", 22}, {"Top Center", 23},
    {"Right Center", 24}, {"Bottom Center", 25},     {"Left Center", 26},
    {"Box", 101},       {"Slide Up", 500},           {"Slide Left", 501},
    {"Slide Down", 502}, {"Slide Right", 503},
};

// Holds the function that launches the tool, made on first use. setStarter() replaces it for the
// whole process, not for one widget.
QSettingsWidget::Starter& starter()
{
  static QSettingsWidget::Starter s = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  return s;
}

// Empty means the folder of the application itself.
QString& toolFolder()
{
  static QString folder;
  return folder;
}

bool engineOpen() { return g_previewEngine != nullptr; }

// Signals are blocked because the first item added to an empty box makes it current, which would
// otherwise be sent to the engine as a choice.
void addChoices(QComboBox* box, const std::initializer_list<std::pair<const char*, quint32>>& entries)
{
  const QSignalBlocker quiet(box);
  for (const auto& e : entries) box->addItem(QString::fromLatin1(e.first), e.second);
}

} // namespace

void QSettingsWidget::setStarter(Starter s) { starter() = std::move(s); }

void QSettingsWidget::setToolFolder(const QString& folder) { toolFolder() = folder; }

QSettingsWidget::QSettingsWidget(QWidget* parent) : QWidget(parent)
{
  // Asked by the model before it writes. A hidden panel, a missing engine or an unticked Enable
  // box each forbid it. The visibility test stands before m_enable, which is made further down in
  // this constructor.
  m_model.mayWrite = [this] { return engineOpen() && isVisible() && m_enable && m_enable->isChecked(); };
  // Both offsets travel in one command, the compare offset as its start and the original offset as
  // its end.
  m_model.sendOffsets = [](int32_t compareOffset, int32_t originalOffset) {
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_SET_ITEM);
    cmd.flags = MCMDF_ITEM | MCMDF_START | MCMDF_END;
    cmd.item = kItemPairOffsets;
    cmd.start = compareOffset;
    cmd.end = originalOffset;
    mcmdSetMode(nullptr, &cmd);
  };
  // Not visible yet: this may read a redirector, never write one.
  m_model.selectStereoPair(getMediaFile());

  m_launch = new QPushButton(tr("Launch Analysis"), this);
  connect(m_launch, SIGNAL(clicked()), this, SLOT(onLaunchClicked()));
  m_tree = new QSettingsTreeWidget(this);

  const StereoPair& p = m_model.pair;
  m_enable = m_tree->addCheckItem(tr("Enable"), 0, this, SLOT(onEnableClicked(bool)));
  m_tree->addItem(tr("Comp File"), p.comparePath);
  m_compOffset = m_tree->addSliderItem(tr("Comp Offset"), 0, SIGNAL(valueChanged(int, quint32)), this,
                                       SLOT(onCompOffsetChanged(int, quint32)));
  // A stored offset above 1000 raises the upper end, so 1500 gives 0 to 1500. The offset itself is
  // shown later by loadCompare().
  m_compOffset->setRange(0, std::max(kOffsetRange, (int)p.compareOffset));
  m_compOffset->setValue(0);
  m_origFile = m_tree->addPathItem(tr("Orig File"), this, SLOT(onOrigFileChanged(QVariant, QString)));
  m_origFile->setPath(p.originalPath);
  m_origOffset = m_tree->addSliderItem(tr("Orig Offset"), 0, SIGNAL(valueChanged(int, quint32)), this,
                                       SLOT(onOrigOffsetChanged(int, quint32)));
  m_origOffset->setRange(0, std::max(kOffsetRange, (int)p.originalOffset));
  m_origOffset->setValue(0);
  m_tree->addDataComboItem(tr("Mode"), kItemStereo, this, SLOT(on3dChoiceValueChanged(int, quint32, quint32)));
  QComboBox* wipe =
      m_tree->addDataComboItem(tr("Wipe Type"), kItemWipe, this, SLOT(on3dChoiceValueChanged(int, quint32, quint32)));
  {
    // Filled without signals, so the first entry is not sent as a chosen wipe.
    const QSignalBlocker quiet(wipe);
    for (const auto& w : kWipes) wipe->addItem(QString::fromLatin1(w.name), w.data);
  }
  const char* range = SLOT(on3dRangeValueChanged(int, quint32));
  const char* moved = SIGNAL(valueChanged(int, quint32));
  m_tree->addSliderItem(tr("Mix Value"), kItemMix, moved, this, range);
  m_tree->addSliderItem(tr("Threshold"), kItemThreshold, moved, this, range);
  m_tree->addSliderItem(tr("Split Vertical"), kItemSplitV, moved, this, range);
  m_tree->addSliderItem(tr("Split Horizontal"), kItemSplitH, moved, this, range);
  // Each flag row carries its own bit, so one slot can set or clear any of them in the stereo
  // word.
  for (const auto& f : kFlags) m_tree->addCheckItem(tr(f.name), f.bit, this, SLOT(on3DConfigChanged(bool, quint32)));
  QComboBox* grid = m_tree->addDataComboItem(tr("Grid Type"), kItemGridType, this,
                                             SLOT(on3dChoiceValueChanged(int, quint32, quint32)));
  addChoices(grid, {{"Off", 0}, {"Percent", 1}, {"Pixel", 2}});
  const char* size = SLOT(on3DGridSizeChanged(int, quint32));
  // The three grid rows share one engine item and one slot, which reads all three rows again
  // whichever was edited.
  m_tree->addIntItem(tr("Grid Percent"), kItemGridSize, this, size);
  m_tree->addIntItem(tr("Grid Pixel X"), kItemGridSize, this, size);
  m_tree->addIntItem(tr("Grid Pixel Y"), kItemGridSize, this, size);
  m_tree->addCheckItem(tr("PSNR"), 0, this, SLOT(onPsnrChanged(bool, quint32)));
  m_tree->addCheckItem(tr("SSIM"), 0, this, SLOT(onSsimChanged(bool, quint32)));
  m_tree->addCheckItem(tr("MS-SSIM"), 0, this, SLOT(onMsSsimChanged(bool, quint32)));
  // The same call onEnableClicked() makes when the box is unticked.
  m_tree->onEnable(false);
}

QSettingsWidget::~QSettingsWidget()
{
  delete m_launch;
  delete m_tree;
}

void QSettingsWidget::clear()
{
  // Emptied quietly: an emptied list would report index -1 to the engine.
  for (const char* name : {"Mode", "Wipe Type", "Grid Type"})
    if (QComboBox* box = m_tree->findComboBox(tr(name))) {
      const QSignalBlocker quiet(box);
      box->clear();
    }
}

// Empties the list without signals, so no index -1 goes to the engine as a mode.
void QSettingsWidget::removeMode()
{
  if (QComboBox* box = m_tree->findComboBox(tr("Mode"))) {
    const QSignalBlocker quiet(box);
    box->clear();
  }
}

// Reads everything from the engine into the rows. The mode list is emptied before the engine test,
// so no modes of an earlier source stay on show when there is no engine.
void QSettingsWidget::load3D()
{
  removeMode();
  if (!engineOpen()) {
    update();
    return;
  }
  // The current file may have changed since the last load, so the pair is determined anew before
  // anything is shown.
  m_model.selectStereoPair(getMediaFile());

  // Modes the output offers; the engine's own mode selected.
  uint32_t offered = 0, unused = 0;
  // Returns the current stereo word and fills offered with the mask of available modes. -1 means
  // there is no word, and the mask is then treated as empty.
  int32_t word = mcmdGetValue(kItemStereo, &offered, &unused);
  if (word == -1) offered = 0;
  if (auto* mode = static_cast<QDataComboBox*>(m_tree->findComboBox(tr("Mode")))) {
    {
      const QSignalBlocker quiet(mode);
      for (const StereoModeEntry& e : kStereoModes)
        if (offered & e.bit) mode->addItem(tr(e.name), e.bit);
    }
    if (word == -1) {
      // With no word in the engine the default mode is written to it as well as selected.
      mcmdSetValue(kItemStereo, (int32_t)kNoModeSet);
      mode->setCurrentData(kNoModeSet);
    } else {
      // The mode is the low bits; the display flags above are rows of their own.
      mode->setCurrentData((quint32)word & kModeBits);
    }
  }

  // Flags: an engine without a word has none set.
  word = mcmdGetValue(kItemStereo, nullptr, nullptr);
  // The word was read a second time because the branch above may just have set one. -1 has to be
  // ruled out first: as a bit pattern it has all bits set and would tick each flag.
  for (const auto& f : kFlags) m_tree->setCheckItem(tr(f.name), word != -1 && ((quint32)word & f.bit) != 0);

  uint32_t lo = 0, hi = 0;
  const int32_t mix = mcmdGetValue(kItemMix, &lo, &hi);
  ErrOut("\nMaxVal = %d  %d - %d ", mix, (int)lo, (int)hi);
  // Converts the mix to percent of the width of its range. The product is formed in 64 bits so
  // that it cannot overflow: 32768 in a range of 0 to 65535 gives 3276800 / 65535 = 50.
  if (QDataSlider* s = m_tree->findSlider(tr("Mix Value"))) {
    // An empty range divides by nothing: shown half way, as an unknown mix.
    if (mix == -1 || hi <= lo) s->setValue(50);
    else s->setValue((int)(uint32_t)((uint64_t)(uint32_t)mix * 100u / (hi - lo)));
  }
  const int32_t threshold = mcmdGetValue(kItemThreshold, nullptr, nullptr);
  // An engine without a threshold is shown as 1.
  if (QDataSlider* s = m_tree->findSlider(tr("Threshold"))) s->setValue(threshold == -1 ? 1 : threshold);

  // Remembered from the loop because it also decides below whether the grid rows show engine
  // values or defaults.
  int32_t splitH = -1;
  for (const auto& split : {std::make_pair("Split Vertical", kItemSplitV), std::make_pair("Split Horizontal", kItemSplitH)}) {
    uint32_t first = 0, second = 0;
    const int32_t v = mcmdGetValue(split.second, &first, &second);
    if (split.second == kItemSplitH) splitH = v;
    QDataSlider* s = m_tree->findSlider(tr(split.first));
    if (!s) continue;
    // A split the engine does not know is shown half way in 0 to 100.
    if (v == -1) {
      s->setRange(0, 100);
      s->setValue(50);
    } else {
      // The range goes first, since a slider clamps its value to the limits in force.
      s->setRange((int)first, (int)second);
      s->setValue(v);
    }
  }

  // Selected by the wipe number, not by list position, as the numbers have gaps: entry 8 is
  // followed by 21.
  if (auto* w = static_cast<QDataComboBox*>(m_tree->findComboBox(tr("Wipe Type"))))
    w->setCurrentData((quint32)mcmdGetValue(kItemWipe, nullptr, nullptr));
  if (auto* g = static_cast<QDataComboBox*>(m_tree->findComboBox(tr("Grid Type"))))
    g->setCurrentData((quint32)mcmdGetValue(kItemGridType, nullptr, nullptr));

  if (splitH == -1) {
    m_tree->setItemNumber(tr("Grid Percent"), 50);
    m_tree->setItemNumber(tr("Grid Pixel X"), 10);
    m_tree->setItemNumber(tr("Grid Pixel Y"), 10);
  } else {
    uint32_t x = 0, y = 0;
    const int32_t percent = mcmdGetValue(kItemGridSize, &x, &y);
    // The engine holds the percentage in thousandths, so 50000 is shown as 50.
    // on3DGridSizeChanged() multiplies by the same 1000.
    m_tree->setItemNumber(tr("Grid Percent"), (int)((uint32_t)percent / 1000u));
    m_tree->setItemNumber(tr("Grid Pixel X"), (int)x);
    m_tree->setItemNumber(tr("Grid Pixel Y"), (int)y);
  }
  update();
}

// Shows an offset without treating it as an edit. The slot is disconnected while range and value
// change; otherwise showing a pair would write its redirector. An offset of -20 gives the range
// -20 to 1000. The slot text must be the one used for the first connection, or the disconnect
// finds nothing.
void QSettingsWidget::showOffset(QDataSlider* slider, int32_t offset, const char* slot)
{
  if (!slider) return;
  disconnect(slider, SIGNAL(valueChanged(int, quint32)), this, slot);
  // Offsets beyond the usual range widen it, negative ones too.
  slider->setRange(std::min(0, (int)offset), std::max(kOffsetRange, (int)offset));
  slider->setValue(offset);
  connect(slider, SIGNAL(valueChanged(int, quint32)), this, slot);
}

// load3D() has to run first, because it selects the pair whose paths and offsets are shown here.
// Without an engine it returns early and the pair held so far is shown.
void QSettingsWidget::loadCompare()
{
  load3D();
  const StereoPair& p = m_model.pair;
  showCompareFile(p.comparePath);
  showOffset(m_compOffset, p.compareOffset, SLOT(onCompOffsetChanged(int, quint32)));
  if (m_origFile) {
    // Disconnected for the same reason as the sliders: setting the path must not count as the user
    // choosing a file.
    disconnect(m_origFile, SIGNAL(edited(QVariant, QString)), this, SLOT(onOrigFileChanged(QVariant, QString)));
    m_origFile->setPath(p.originalPath);
    connect(m_origFile, SIGNAL(edited(QVariant, QString)), this, SLOT(onOrigFileChanged(QVariant, QString)));
    showOffset(m_origOffset, p.originalOffset, SLOT(onOrigOffsetChanged(int, quint32)));
  }
}

// Empties the three paths of the pair and the rows that show them; the offsets keep their values.
// The path row's edit signal stays disconnected until loadCompare() connects it again.
void QSettingsWidget::updateCompare()
{
  m_model.pair.redirectorPath.clear();
  m_model.pair.comparePath.clear();
  m_model.pair.originalPath.clear();
  showCompareFile(QString());
  if (m_origFile) {
    disconnect(m_origFile, SIGNAL(edited(QVariant, QString)), this, SLOT(onOrigFileChanged(QVariant, QString)));
    m_origFile->setPath(QString());
  }
}

void QSettingsWidget::showCompareFile(const QString& path)
{
  // A plain row: its text is the value.
  if (QSettingsTreeItem* row = m_tree->findItem(tr("Comp File"))) row->setText(1, path);
}

// Makes a changed setting visible while playback stands still by seeking to the position already
// shown. During playback the following frames are drawn anyway, and a seek would disturb them.
void QSettingsWidget::refreshFrame()
{
  if (!engineOpen()) return;
  if (KVPreview_CurState(g_previewEngine) != KVPREVIEW_STATE_PLAY)
    KVPreview_Seek(g_previewEngine, KVPreview_CurPosition(g_previewEngine, nullptr));
}

void QSettingsWidget::onEnableClicked(bool value)
{
  if (!engineOpen()) {
    // Takes the user's tick back, since nothing can be enabled without an engine.
    m_tree->setCheckItem(tr("Enable"), false);
    return;
  }
  m_tree->onEnable(value);
  const StereoPair& p = m_model.pair;
  // Ticking writes the redirector once both files are known. Unticking while a .kv3d file is open
  // asks the owner to load the plain compare file instead, which ends the paired display.
  if (value && !p.originalPath.isEmpty() && !p.comparePath.isEmpty()) {
    m_model.write3D();
  } else if (!value && getMediaFile().contains(QLatin1String(".kv3d"), Qt::CaseInsensitive)) {
    emit loadFile(p.comparePath);
  }
}

void QSettingsWidget::onOrigFileChanged(QVariant value, QString)
{
  if (!engineOpen()) return;
  const QString path = value.toString();
  // Text that names no existing file is ignored, and so is the path already held, which saves
  // writing and loading the same pair again.
  if (!QFileInfo(path).isFile() || path == m_model.pair.originalPath) return;
  // Kept absolute, so the pair does not depend on the working folder.
  m_model.pair.originalPath = QFileInfo(path).absoluteFilePath();
  // The pair is opened only when its redirector was written.
  if (m_model.write3D()) emit loadFile(m_model.pair.redirectorPath);
}

// gsValue is the engine item of the row and data the value stored with the chosen entry; the list
// index is not used.
void QSettingsWidget::on3dChoiceValueChanged(int, quint32 gsValue, quint32 data)
{
  if (!engineOpen()) return;
  mcmdSetValue((int32_t)gsValue, (int32_t)data);
  refreshFrame();
}

void QSettingsWidget::on3dRangeValueChanged(int value, quint32 gsValue)
{
  if (!engineOpen()) return;
  // The mix slider counts in percent while the engine takes 0 to 65535: 100 becomes 65535 and 50
  // becomes 32767. The other sliders send their value unchanged.
  mcmdSetValue((int32_t)gsValue, gsValue == kItemMix ? value * 65535 / 100 : value);
  refreshFrame();
}

void QSettingsWidget::on3DConfigChanged(bool value, quint32 gsValue)
{
  if (!engineOpen()) return;
  // The bit follows its box, whatever the engine held.
  const int32_t word = mcmdGetValue(kItemStereo, nullptr, nullptr);
  // With no word in the engine the flag is added to the default mode. Only the given bit changes:
  // unticking 0x10000000 in 0x10000200 leaves the mode 0x200.
  quint32 w = word == -1 ? kNoModeSet : (quint32)word;
  w = value ? (w | gsValue) : (w & ~gsValue);
  mcmdSetValue(kItemStereo, (int32_t)w);
  refreshFrame();
}

void QSettingsWidget::on3DGridSizeChanged(int, quint32 gsValue)
{
  if (!engineOpen()) return;
  const int p = m_tree->itemValue(tr("Grid Percent")).toInt();
  const int x = m_tree->itemValue(tr("Grid Pixel X")).toInt();
  const int y = m_tree->itemValue(tr("Grid Pixel Y")).toInt();
  MEDIACMD cmd;
  // The item is read first and the same block is then turned into the set command, so it goes back
  // with the values the engine filled in.
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.flags = MCMDF_ITEM;
  cmd.item = (int32_t)gsValue;
  mcmdSetMode(nullptr, &cmd);
  cmd.command = MCMD_SET_ITEM;
  // A row at -1 is left out: its flag stays clear and the field is not marked as set. 50 percent
  // is sent as 50000.
  if (p != -1) {
    cmd.flags |= MCMDF_VALUE;
    cmd.value = p * 1000;
  }
  if (x != -1) {
    cmd.flags |= MCMDF_START;
    cmd.start = x;
  }
  if (y != -1) {
    cmd.flags |= MCMDF_END;
    cmd.end = y;
  }
  mcmdSetMode(nullptr, &cmd);
  refreshFrame();
}

void QSettingsWidget::on3DWipeTypeChanged(int value, quint32 gsValue)
{
  if (!engineOpen()) return;
  mcmdSetValue((int32_t)gsValue, value);
  refreshFrame();
}

// The pair takes the new offset before write3D() is called, which gets no arguments and works from
// the model.
void QSettingsWidget::takeOffset(int value, int32_t* offset)
{
  // A range widened for a larger offset stays, so the offset keeps its value.
  *offset = value;
  m_model.write3D();
}

void QSettingsWidget::onCompOffsetChanged(int value, quint32)
{
  takeOffset(value, &m_model.pair.compareOffset);
}

void QSettingsWidget::onOrigOffsetChanged(int value, quint32)
{
  takeOffset(value, &m_model.pair.originalOffset);
}

// The three metric rows send nothing when ticked; launchArguments() reads their state when the
// tool is started.
void QSettingsWidget::onPsnrChanged(bool, quint32) {}
void QSettingsWidget::onSsimChanged(bool, quint32) {}
void QSettingsWidget::onMsSsimChanged(bool, quint32) {}

// A row that does not exist counts as unticked.
bool QSettingsWidget::checked(const QString& row) const
{
  const QSettingsTreeCheckBox* box = m_tree->findCheckBox(row);
  return box && box->isChecked();
}

// Builds the tool's command line, or returns an empty list and puts the reason into why. The tests
// run in a fixed order, original file, metrics, compare file, so the first one that fails supplies
// the message.
QStringList QSettingsWidget::launchArguments(QString* why) const
{
  const StereoPair& p = m_model.pair;
  QString dummy;
  // A caller may pass null; the local string then takes the message, and the code below can write
  // it without asking.
  if (!why) why = &dummy;
  // The files the pair holds (the original one is the one checked here),
  // absolute: the tool runs from another folder.
  const QString original = p.originalPath;
  const QString compare = p.comparePath;
  if (original.isEmpty() || !QFileInfo(original).isFile()) {
    *why = tr("Original file is not specified");
    return {};
  }
  const bool psnr = checked(tr("PSNR")), ssim = checked(tr("SSIM")), msssim = checked(tr("MS-SSIM"));
  if (!psnr && !ssim && !msssim) {
    *why = tr("Please select at least one of PSNR, SSIM, MS-SSIM");
    return {};
  }
  if (compare.isEmpty() || !QFileInfo(compare).isFile()) {
    *why = tr("Compare file is not specified");
    return {};
  }
  // The database lies beside the redirector and bears its name; with none,
  // beside the compare file.
  const QFileInfo named(p.redirectorPath.isEmpty() ? compare : p.redirectorPath);
  // completeBaseName() drops the last suffix alone, so /clips/a.b.kv3d gives /clips/a.b.qc.db.
  const QString target = named.absolutePath() + "/" + named.completeBaseName() + ".qc.db";
  QStringList args{"-a", QFileInfo(original).absoluteFilePath(), "-b", QFileInfo(compare).absoluteFilePath(), "-o",
                   target};
  if (psnr) args << "-p" << "0";
  if (ssim) args << "-s" << "0";
  if (msssim) args << "-m" << "0";
  // Two zero offsets need no start frames, so both options are left out.
  if (p.originalOffset != 0 || p.compareOffset != 0) {
    // Pair n of the display is original n + its offset with compare n + its
    // offset; the tool starts both at frames that are not negative.
    const int32_t shift = std::min({p.originalOffset, p.compareOffset, 0});
    // Taking off the shift keeps the distance between the two: original 5 and compare -3 give a
    // shift of -3 and start frames 8 and 0. With 10 and 4 the shift is 0 and both stay. The 64-bit
    // subtraction cannot overflow.
    args << "-f" << QString::number((int64_t)p.originalOffset - shift) << "-x"
         << QString::number((int64_t)p.compareOffset - shift);
  }
  return args;
}

// Missing input is reported in a message box, because the user can correct it. A tool that is
// absent or does not start is noted in the log alone.
void QSettingsWidget::onLaunchClicked()
{
  QString why;
  const QStringList args = launchArguments(&why);
  if (args.isEmpty()) {
    promptBox(QMessageBox::Warning, tr("Warning"), why, QMessageBox::Ok);
    return;
  }
  const QString folder = toolFolder().isEmpty() ? QCoreApplication::applicationDirPath() : toolFolder();
  const QString program = folder + "/branalyze";
  // Tested beforehand so that a missing tool and one that fails to start leave different log
  // lines.
  if (!QFileInfo(program).isExecutable()) {
    ErrOut("Compare: no comparison tool at %s\n", program.toUtf8().constData());
    return;
  }
  // The default starter launches the tool detached: the call does not wait for it, and the tool
  // goes on running after this program ends.
  if (!starter()(program, args)) ErrOut("Compare: %s did not start\n", program.toUtf8().constData());
}

void QSettingsWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect());
}

void QSettingsWidget::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  // The tree leaves the bottom 28 pixels free for the button, which is 24 high with 2 pixels above
  // and below. In a window lower than 28 pixels the tree gets height 0, not a negative one.
  if (m_tree) m_tree->setGeometry(0, 0, width(), std::max(0, height() - 28));
  // At least as wide as its text in the font it has.
  if (m_launch) m_launch->setGeometry(2, height() - 26, std::max(100, m_launch->sizeHint().width()), 24);
}

// Loads anew on each show, as engine values may have changed while the panel was hidden.
void QSettingsWidget::showEvent(QShowEvent* event)
{
  QWidget::showEvent(event);
  load3D();
}
