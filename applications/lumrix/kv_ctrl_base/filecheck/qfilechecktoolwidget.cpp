/*
 * Drives a file check panel with two views in one widget: a basic view with the verdict on the
 * open media, and a details view with two parameter trees side by side. onValidateFile works out
 * the verdict from the stored check profile, first by file type, then by the profile's rules.
 * refresh rebuilds both trees, pads and sorts their lists so that equal rows face each other, then
 * colours the rows and counts differences per group. m_profileMode decides whether the right-hand
 * name is read as a profile or a media path, so it must be set before setCompareFile. Where both
 * run, onValidateFile goes before refresh, which can still turn the verdict to invalid.
 */
#include "qfilechecktoolwidget.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>

#include <algorithm>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_app_base/validate/validation.h"
#include "kv_ctrl_base/conformqc/qcprofiles.h"
#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/profileeditor/qprofileeditor.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kvlog.h"
#include "kvutil.h"
#include "qfilecheckbasic.h"
#include "qfilechecktree.h"
#include "startup/prompt.h"

namespace {

// Number of top-level rows whose expanded state refresh carries over a rebuild; rows from index
// 260 on come back collapsed.
constexpr int kRemembered = 260;

const char* const kFilters[] = {
    "All Files (*.*)",
    "AVI ODML (*.avi)",
    "QuickTime (*.mov *.qt)",
    "RED Camera (*.r3d)",
    "MXF Sony/Avid/P2/Omneon/Pinnacle/DCP (*.mxf)",
    "Log 10Bit (*.cin *.dpx)",
    "HDR YUV RAW Stream (*.khdr *.hdr *.yuv)",
    "YUV Stills (*.y *.yuv *.qnt *.raw *.yuv8 *.yuv10 *.yuv16 *.v210)",
    "Quantel (*.vpb)",
    "Jaleo Files (*.js)",
    "Avid DS-SDHD (*.gen)",
    "Avid OMF (*.omf *.omfi)",
    "AVC-HD (*.m2ts *.mts)",
    "MPEG-2 Files (*.mpg *.mpeg *.m2t *.m2p *.m2v *.mts *.mp3 *.vob *.ac3)",
    "MPEG-3 Audio (*.mp3 *.mp2 *.mp1)",
    "MPEG-4 Files (*.mp4 *.mpv)",
    "Realtime Stills (*.dng *.rmf *.cdx *.krw *.tga *.tiff *.ari *.jp2)",
    "Importable Stills (*.bmp *.sgi *.psd *.vsr *.ras *.jpg *.dib *.gif *.jpeg *.pic *.pict *.png *.rla *.rle "
    "*.sun)",
    "Windows Media (*.wmv)",
    "Matroska (*.mkv)",
    "Phantom Cine (*.cine)",
    "Grass Valley GXF (*.gxf)",
    "Leitch/Harris (*.lxf)",
    "Iridas IHSS (*.ihss)",
    "IFX Piranha (*.arc)",
    "Video Toaster (*.rtv)",
    "Real Time Index (*.rtin *.ruzuvor)",
    "Component Files (*.lum *.luma *.rmy *.bmy *.red *.blu *.grn)",
    "DVS Video (*.dvs)",
    "VC-1 (*.vc1)",
    "Film Strip (*.flm)",
    "Stereo 3D (*.stereo *.kv3d)",
    "Audio Files (*.wav *.bwf *.aif *.aiff *.mp3 *.8svx *.au *.avr *.gsm *.hcom *.iff *.pcm *.sf *.smp *.snd *.voc "
    "*.wve)",
};
// Adding or removing a filter has to change this number too, or the build stops here.
static_assert(sizeof kFilters / sizeof kFilters[0] == 33, "33 filter entries");

// One asker shared by all panels. The static sits inside the function, so it is built on first use
// and does not depend on the initialisation order of other globals.
QFileCheckToolWidget::FileAsker& fileAsker()
{
  static QFileCheckToolWidget::FileAsker a;
  return a;
}

QTransportButton* imageButton(const char* image, const char* selected, QWidget* parent)
{
  auto* b = new QTransportButton(false, "", parent);
  b->setImage(image);
  b->setSelectedImage(selected);
  b->setFixedOpacity(1.0, true);
  return b;
}

// A dropped path the panel takes: a local, existing file that is not a
// program.
bool usableDrop(const QUrl& url, QString& path)
{
  // path is written only on success; on a refusal the caller's string stays as it was. Folders
  // fail the isFile test.
  if (!url.isLocalFile()) return false;
  const QFileInfo f(url.toLocalFile());
  if (!f.isFile() || f.isExecutable()) return false;
  path = f.absoluteFilePath();
  return true;
}

// The database sits beside the media, and only the last suffix is dropped: "/m/clip.v2.mov" gives
// "/m/clip.v2.qc.db". No media gives an empty string, which is not a file either.
QString qcDatabaseOf(const QString& media)
{
  if (media.isEmpty()) return QString();
  const QFileInfo f(media);
  return f.absolutePath() + QLatin1Char('/') + f.completeBaseName() + QLatin1String(".qc.db");
}

} // namespace

// Replaces the file dialog for all panels at once; an empty function brings QFileDialog back,
// because askMediaFile tests the asker before calling it.
void QFileCheckToolWidget::setFileAsker(FileAsker asker) { fileAsker() = std::move(asker); }

// QFileDialog expects its name filters in one string, separated by ";;".
QString QFileCheckToolWidget::mediaFilter()
{
  QStringList parts;
  for (const char* f : kFilters) parts << QString::fromLatin1(f);
  parts.last() += QLatin1String("\nAll Files (*.*)");
  return parts.join(QLatin1String(";;"));
}

QFileCheckToolWidget::QFileCheckToolWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

  m_basic = new QFileCheckBasic(this);
  connect(m_basic, &QFileCheckBasic::showDetails, this, &QFileCheckToolWidget::onShowDetails);
  connect(m_basic, &QFileCheckBasic::editDetails, this, &QFileCheckToolWidget::onEditDetails);
  // The owner is known only as a QWidget, so the slot is looked up by name at run time. An owner
  // without onClickOpen() gets no connection, and addMedia then does nothing here.
  if (owner && owner->metaObject()->indexOfSlot("onClickOpen()") >= 0)
    connect(m_basic, SIGNAL(addMedia()), owner, SLOT(onClickOpen()));

  m_left = new QFileCheckTreeWidget(this);
  m_left->resultTree()->setObjectName(QStringLiteral("list-conform-left"));
  m_left->resultTree()->setAcceptDrops(true);
  m_left->resultTree()->setRootIsDecorated(true);
  // In a scroll area the mouse and drag events go to the viewport, not to the tree itself, so the
  // filter has to sit there. eventFilter also tells the left side from the right by this viewport.
  m_left->resultTree()->viewport()->installEventFilter(this);
  m_back = imageButton(":/images/fc_back.png", ":/images/fc_back_sel.png", this);
  m_back->setHint(tr("Back"));
  m_leftLoad = imageButton(":/images/fc_file_add.png", ":/images/fc_file_add_sel.png", this);
  m_leftLoad->setHint(tr("Load Media..."));
  m_leftPlay = imageButton(":/images/fc_play.png", ":/images/fc_play_sel.png", this);
  m_leftPlay->setToolTip(QStringLiteral("Load"));

  m_right = new QFileCheckTreeWidget(this);
  m_right->resultTree()->setObjectName(QStringLiteral("list-conform-right"));
  m_right->resultTree()->setAcceptDrops(true);
  m_right->resultTree()->setRootIsDecorated(true);
  m_right->resultTree()->viewport()->installEventFilter(this);

  auto* radioStyle = new QBriscaKVStyle();
  // QWidget::setStyle does not take ownership; as a child of the panel the style is deleted with
  // it.
  radioStyle->setParent(this);
  QFont radioFont = font();
  radioFont.setPointSize(scaleForDpi(12, true));
  m_mediaRadio = new QRadioButton(tr("Media"), this);
  m_profileRadio = new QRadioButton(tr("Profile"), this);
  for (QRadioButton* r : {m_mediaRadio, m_profileRadio}) {
    r->setFont(radioFont);
    r->setStyle(radioStyle);
    r->setObjectName(QStringLiteral("radio_button_qc"));
    // Without auto-exclusion a click on the radio that is already checked unchecks it. The click
    // handlers call setModeControls, which sets both radios again, so one of them stays checked.
    r->setAutoExclusive(false);
  }
  m_mediaRadio->setChecked(true);
  m_rightLoad = imageButton(":/images/fc_file_add.png", ":/images/fc_file_add_sel.png", this);
  m_rightLoad->setHint(tr("Load Media..."));
  m_rightPlay = imageButton(":/images/fc_play.png", ":/images/fc_play_sel.png", this);
  m_rightPlay->setToolTip(QStringLiteral("Load"));
  m_profileEdit = imageButton(":/images/fc_file_check.png", ":/images/fc_file_check_sel.png", this);
  m_profileEdit->setEnabled(false);

  m_selector = QProfileEditor::makeSelector(this);

  bool profileOn = false;
  {
    auto s = kvSettings();
    s->beginGroup(QStringLiteral("profiles"));
    if (s->contains(QStringLiteral("recent"))) {
      const QString recent = s->value(QStringLiteral("recent")).toString();
      // A remembered profile that is no longer in the store falls back to "default". Without a
      // "recent" entry the label is left alone.
      m_selector->setLabel(listProfiles().contains(recent, Qt::CaseSensitive) ? recent : QStringLiteral("default"),
                           true);
    }
    profileOn = s->contains(QStringLiteral("profile")) && s->value(QStringLiteral("profile")).toBool();
  }
  if (profileOn) {
    // Must precede setCompareFile: the refresh it runs reads the name as a profile only in profile
    // mode.
    m_profileMode = true;
    setModeControls(true);
    if (!m_selector->label().isEmpty()) setCompareFile(m_selector->label());
  } else {
    setModeControls(false);
  }

  // The tree and radio signals are connected only after the first setCompareFile above, so the
  // refresh at start-up does not run the mirroring slots.
  connect(m_mediaRadio, &QRadioButton::clicked, this, &QFileCheckToolWidget::onShowMedia);
  connect(m_profileRadio, &QRadioButton::clicked, this, &QFileCheckToolWidget::onShowProfile);
  QSettingsTreeWidget* l = m_left->resultTree();
  QSettingsTreeWidget* r = m_right->resultTree();
  connect(l, &QTreeWidget::itemExpanded, this, &QFileCheckToolWidget::sourceItemExpanded);
  connect(l, &QTreeWidget::itemCollapsed, this, &QFileCheckToolWidget::sourceItemCollapsed);
  connect(l, &QTreeWidget::currentItemChanged, this, &QFileCheckToolWidget::sourceItemChanged);
  connect(r, &QTreeWidget::itemExpanded, this, &QFileCheckToolWidget::compareItemExpanded);
  connect(r, &QTreeWidget::itemCollapsed, this, &QFileCheckToolWidget::compareItemCollapsed);
  connect(r, &QTreeWidget::currentItemChanged, this, &QFileCheckToolWidget::compareItemChanged);
  connect(l->verticalScrollBar(), &QScrollBar::valueChanged, this, &QFileCheckToolWidget::sourceValueChanged);
  connect(r->verticalScrollBar(), &QScrollBar::valueChanged, this, &QFileCheckToolWidget::compareValueChanged);
  connect(m_back, &QPushButton::clicked, this, &QFileCheckToolWidget::onHideDetails);
  connect(m_leftLoad, &QPushButton::clicked, this, &QFileCheckToolWidget::onLoadLeft);
  connect(m_leftPlay, &QPushButton::clicked, this, &QFileCheckToolWidget::onPlayLeft);
  connect(m_rightLoad, &QPushButton::clicked, this, &QFileCheckToolWidget::onLoadRight);
  connect(m_rightPlay, &QPushButton::clicked, this, &QFileCheckToolWidget::onPlayRight);
  connect(m_profileEdit, &QPushButton::clicked, this, &QFileCheckToolWidget::onProfileEdit);
  connect(m_selector, &QPushButton::clicked, this, &QFileCheckToolWidget::onProfileSelect);

  setDropsDisabled(true);
  setAcceptDrops(true);
  setObjectName(QStringLiteral("tool-conform"));
  // The panel filters its own events as well, so drags over its frame take the same path through
  // eventFilter as those over the trees.
  installEventFilter(this);
  restoreSettings(true, true);
  setMinimumSize(dpiPadding() + 640, 480);
  // Comes last, since it hides the details widgets and all of them must exist by then.
  onHideDetails();
}

QFileCheckToolWidget::~QFileCheckToolWidget() = default;

QSettingsTreeWidget* QFileCheckToolWidget::leftTree() const { return m_left->resultTree(); }
QSettingsTreeWidget* QFileCheckToolWidget::rightTree() const { return m_right->resultTree(); }
QString QFileCheckToolWidget::file() const { return m_left->file(); }
QString QFileCheckToolWidget::compareFile() const { return m_right->file(); }

void QFileCheckToolWidget::closing() { QToolWidget::closing(); }

// Sets the look of the controls only; m_profileMode and the stored setting are up to the caller.
// setChecked does not emit clicked, so this cannot run onShowMedia or onShowProfile again.
void QFileCheckToolWidget::setModeControls(bool profile)
{
  m_profileRadio->setChecked(profile);
  m_mediaRadio->setChecked(!profile);
  m_rightLoad->setEnabled(!profile);
  m_rightPlay->setEnabled(!profile);
  m_profileEdit->setEnabled(profile);
  m_selector->setEnabled(profile);
}

// --- sources

void QFileCheckToolWidget::setFile(QString path, bool validate)
{
  // The two sides may not hold the same file, so a path already on the right is refused. With
  // validate set the path serves only for this test: the file loaded is the open media from
  // getMediaFile.
  const QString right = m_right->file();
  if (!right.isEmpty()) {
    if (path == right) return;
    if (validate && getMediaFile() == right) return;
  }
  // Cleared first, so that closed media, or a path that is no file, leaves the left side empty
  // instead of showing the old file.
  m_left->setFile(QString());
  if (validate) {
    const QString media = getMediaFile();
    if (media.isEmpty()) {
      // The media was closed: its verdict goes, the open tile comes back.
      onValidateFile();
      refresh();
      return;
    }
    m_left->setFile(media);
    // Before refresh: that one checks the rules last loaded from a profile into m_rules and may
    // replace this verdict with an invalid one.
    onValidateFile();
    refresh();
    return;
  }
  if (QFileInfo(path).isFile()) m_left->setFile(path);
  refresh();
}

void QFileCheckToolWidget::setCompareFile(const QString& text)
{
  // text is a profile name in profile mode and a media path otherwise; refresh tells them apart by
  // m_profileMode. The file already on the left is refused, as in setFile.
  if (!m_left->file().isEmpty() && m_left->file() == text) return;
  m_right->setFile(text);
  refresh();
}

// --- validation

void QFileCheckToolWidget::showVerdict(int state, const QString& text)
{
  // A state above 0 is neither a pass nor invalid: its text goes to the fail text and to the issue
  // tile's detail as well.
  m_basic->setState(state);
  if (state < 0) m_basic->setFailText(text);
  else if (state == 0) m_basic->setPassText(text);
  else {
    m_basic->setFailText(text);
    m_basic->issueTile()->setDetail(text);
  }
}

// Leaves m_validationStatus at 1 without media, 0 without a usable profile, 3 when the check ran
// but did not pass, and 2 when it passed. m_ruleStatus is only reset here, to 1 without media and
// 0 with it; refresh sets it to 2 or 3.
void QFileCheckToolWidget::onValidateFile()
{
  const QString media = getMediaFile();
  if (media.isEmpty()) {
    m_basic->setMediaLoaded(false);
    m_basic->setFailText(tr("No media currently loaded"));
    m_validationStatus = 1;
    m_ruleStatus = 1;
    return;
  }
  m_basic->setMediaLoaded(true);
  m_ruleStatus = 0;
  bool autoAnalysis = false;
  const QString name = QFileCheckBasic::readCheckSettings(&autoAnalysis);
  if (name.isEmpty()) {
    showVerdict(-1, tr("Please select a profile to validate against"));
    m_validationStatus = 0;
    return;
  }
  // A stored profile is a profile; only a profile kept as a file needs its
  // file.
  const QString path = profileFilePath(name);
  const bool stored = profileExists(name);
  if (!stored && (path.isEmpty() || !QFileInfo(path).isFile())) {
    showVerdict(-1, tr("Profile is missing.\nPlease select a profile to validate against"));
    m_validationStatus = 0;
    return;
  }
  m_validationStatus = 3;

  // The file type of the profile chosen for the check names the rule set.
  const QParamList params = loadProfileParams(name);
  // The type kept with the profile wins; its "type" parameter is asked only when that is empty.
  QString type = profileFileType(name);
  if (type.isEmpty() && hasParam(params, QStringLiteral("type")))
    type = getParam(params, QStringLiteral("type")).value.toString();
  type = type.trimmed();
  // The test is for "none" anywhere in the text and in any case, so "None" and "(none)" both count
  // as no type.
  const bool usableType = !type.isEmpty() && !type.contains(QLatin1String("none"), Qt::CaseInsensitive);

  // Starts as an issue, not a pass. A profile with no file type and no rules therefore ends at 2
  // with the "Not validated" text, m_validationStatus stays 3 and no analysis starts.
  int state = 2;
  QString text;
  if (usableType) {
    // The validator may hand back a text, which then belongs to this function and is released with
    // KVFree once copied into the QString. It can stay null, so it is tested first.
    char* report = nullptr;
    const int result = validateMxfFile(media.toUtf8().constData(), type.toUtf8().constData(), &report);
    if (report) {
      text = QString::fromUtf8(report).trimmed();
      KVFree(report);
    }
    // A failure without a report still needs a reason on the tile.
    if (result != 0 && text.isEmpty()) text = tr("The file could not be validated as %1.").arg(type);
    // The validator counts the checks the file failed: a file that fails
    // its rule set does not conform, it is invalid.
    state = result == 0 ? 0 : -1;
  } else {
    text = tr("Not validated: the profile \"%1\" names no file type.").arg(name);
  }

  // The profile's own rules on the media's parameters.
  if (state >= 0) {
    // Skipped when the type check already failed, so the validator's report is not overwritten.
    // Rules can only make things worse: a failure turns 0 or 2 into -1, while passing them leaves
    // a 2 at 2.
    QParamRuleList rules = loadProfileRules(name);
    if (!rules.isEmpty()) {
      QMetaConform checker;
      const QParamList mediaParams = checker.checkFile(media);
      if (!compareParamLists(rules, mediaParams)) {
        state = -1;
        text = tr("Failed profile specific test") + QLatin1String("\n") + rules.failures.join(QLatin1String("\n"));
      }
    }
  }
  showVerdict(state, text);
  if (state == 0) m_validationStatus = 2;
  // Analysis starts by itself only after a full pass with the option on, and only while no
  // database lies beside the media; an existing one keeps the same file from being analysed again
  // at each validation.
  if (m_validationStatus == 2 && autoAnalysis && !QFileInfo(qcDatabaseOf(media)).isFile()) emit startAnalysis();
}

// --- comparison

void QFileCheckToolWidget::removeDuplicates(QParamList* list)
{
  // The last entry of a name wins. For a=1, b=2, a=3 the first a is removed, leaving b=2, a=3.
  // After a removal i stays put, because the next entry has moved into its place.
  if (!list || list->size() < 2) return;
  for (int i = 0; i < list->size();) {
    bool later = false;
    for (int j = i + 1; j < list->size() && !later; ++j) later = list->at(j).name == list->at(i).name;
    if (later) list->removeAt(i);
    else ++i;
  }
}

namespace {

bool heldIn(const QParamList& list, const QString& name)
{
  // A name may be stored as a key or as a title. Any of the forms counts as held, so the same
  // parameter does not get a second, empty row.
  return hasParam(list, name) || hasParam(list, keyToTitle(name)) || hasParam(list, titleToKey(name));
}

} // namespace

// Gives both lists the same names, so that a row index means the same parameter on both sides.
// With Width only in source and Height only in compare, each gets the other's name with no value.
// If either list is empty nothing is padded, and the filled one is shown alone.
void QFileCheckToolWidget::padAndSort(QParamList* source, QParamList* compare)
{
  if (!m_left->file().isEmpty() && QFileInfo(m_left->file()).isFile()) removeDuplicates(source);
  if (!m_right->file().isEmpty() && QFileInfo(m_right->file()).isFile()) removeDuplicates(compare);
  if (!source->isEmpty() && !compare->isEmpty()) {
    for (const QParam& p : *source)
      if (!heldIn(*compare, p.name)) {
        if (m_profileMode) ErrOut("File check: the profile lacks %s\n", keyToTitle(p.name).toLower().toUtf8().constData());
        compare->append(QParam(p.name));
      }
    // compare already holds the names appended above, but those came from source and are found
    // there, so nothing is added twice.
    for (const QParam& p : *compare)
      if (!heldIn(*source, p.name)) source->append(QParam(p.name));
  }
  // Both lists need the same order, because refresh and mirrorCurrent pair rows by index. The
  // stable sort keeps entries with equal titles in their given order.
  for (QParamList* l : {source, compare})
    if (l->size() > 1) std::stable_sort(l->begin(), l->end(), paramTitleLess);
}

// Results: 0 equal, -1 two different values, -2 a value or row missing on one side, -3 a failed
// rule, 1 nothing to compare, that is other titles or both values empty. So "1920" against "1080"
// gives -1, and "1920" against an empty value gives -2.
int QFileCheckToolWidget::compareItems(QTreeWidgetItem* left, QTreeWidgetItem* right) const
{
  if (!left || !right) return -2;
  // With rules loaded the two values are not compared at all; only the failure list decides. It
  // has to be filled by compareParamLists first, which refresh does before it marks rows.
  if (m_profileMode && !m_rules.isEmpty()) {
    QString key = left->text(0);
    // A failure starts with the full title, then a colon. Child "Width" of group "Video" makes the
    // key "Video Width", which matches a failure beginning "Video Width:".
    if (left->parent()) key = left->parent()->text(0) + QLatin1Char(' ') + key;
    for (const QString& f : m_rules.failures)
      if (f.section(QLatin1Char(':'), 0, 0) == key) return -3;
    return 0;
  }
  if (left->text(0) != right->text(0)) return 1;
  const QString a = left->text(1), b = right->text(1);
  if (a == b) return a.isEmpty() ? 1 : 0;
  return !a.isEmpty() && !b.isEmpty() ? -1 : -2;
}

void QFileCheckToolWidget::markItems(int index, int result, QTreeWidgetItem* left, QTreeWidgetItem* right)
{
  // Results 0 and 1 keep the transparent brush. Different values turn yellow, missing ones grey
  // and failed rules red.
  QBrush brush(Qt::transparent);
  if (result == -1) brush = QBrush(QColor(255, 255, 150));
  else if (result == -2) brush = QBrush(QColor(235, 235, 235));
  else if (result == -3) brush = QBrush(QColor(255, 150, 150));
  // The index is used only for a side passed as null; topLevelItem gives null past the end, so a
  // missing row is skipped below.
  if (!left) left = leftTree()->topLevelItem(index);
  if (!right) right = rightTree()->topLevelItem(index);
  for (QTreeWidgetItem* item : {left, right})
    if (item) {
      item->setBackground(0, brush);
      item->setBackground(1, brush);
    }
}

void QFileCheckToolWidget::refresh()
{
  QSettingsTreeWidget* l = leftTree();
  QSettingsTreeWidget* r = rightTree();
  // Remembered by row index, since the items themselves are deleted by clear. Where both trees
  // have a row, the right one's state is kept.
  bool expanded[kRemembered] = {};
  for (int i = 0; i < l->topLevelItemCount() && i < kRemembered; ++i) expanded[i] = l->topLevelItem(i)->isExpanded();
  for (int i = 0; i < r->topLevelItemCount() && i < kRemembered; ++i) expanded[i] = r->topLevelItem(i)->isExpanded();

  // A member, not a local, because onProfileSelect later tests other profiles against these
  // parameters without reading the file again.
  m_source.clear();
  QParamList compare;
  l->clear();
  if (!m_left->file().isEmpty()) m_source = m_left->checker()->checkFile(m_left->file());
  r->clear();
  if (!m_right->file().isEmpty()) {
    // In profile mode the right-hand "file" is a profile name: its parameters fill the tree and
    // its rules go to m_rules for the checks below.
    if (m_profileMode) {
      compare = loadProfileParams(m_right->file());
      m_rules = loadProfileRules(m_right->file());
    } else {
      compare = m_right->checker()->checkFile(m_right->file());
    }
  }
  padAndSort(&m_source, &compare);
  if (!m_source.isEmpty()) l->loadParams(m_source, false);
  if (!compare.isEmpty()) r->loadParams(compare, false);
  // Only the left tree is opened here: its itemExpanded signal reaches sourceItemExpanded, which
  // opens the row of the same title on the right.
  for (int i = 0; i < kRemembered && i < l->topLevelItemCount(); ++i)
    if (expanded[i]) l->topLevelItem(i)->setExpanded(true);

  // 3 stands unless there are source parameters and they meet the rules; only then is it 2.
  m_ruleStatus = 3;
  if (!m_source.isEmpty() && compareParamLists(m_rules, m_source)) m_ruleStatus = 2;
  if (m_ruleStatus != 2 && !getMediaFile().isEmpty()) {
    onHideDetails();
    m_basic->setState(-1);
    m_basic->setFailText(tr("Failed profile specific test"));
  }

  // With one side empty there is nothing to compare, so the rows of the other keep no marks.
  if (l->topLevelItemCount() == 0 || r->topLevelItemCount() == 0) return;
  for (int k = 0; k < l->topLevelItemCount(); ++k) {
    QTreeWidgetItem* lg = l->topLevelItem(k);
    QTreeWidgetItem* rg = r->topLevelItem(k);
    if (lg->childCount() > 0) {
      // Counts for the group row, which can be collapsed over its marked children.
      int missingLeft = 0, missingRight = 0, different = 0, failed = 0;
      if (rg) {
        for (int c = 0; c < lg->childCount(); ++c) {
          QTreeWidgetItem* a = lg->child(c);
          QTreeWidgetItem* b = rg->child(c);
          if (!b) continue;
          const int result = compareItems(a, b);
          markItems(k, result, a, b);
          if (result == -1) ++different;
          else if (result == -2) (a->text(1).isEmpty() ? missingLeft : missingRight)++;
          else if (result == -3) ++failed;
        }
      }
      const QString group = lg->text(0);
      // The missing count differs per side, while the different and failed counts are the same for
      // both trees.
      l->setItemInt(group, missingLeft);
      l->setItemIndex(group, different);
      l->setItemChecked(group, failed);
      r->setItemInt(group, missingRight);
      r->setItemIndex(group, different);
      r->setItemChecked(group, failed);
    } else {
      // A plain row with no partner on the right counts as missing and turns grey.
      markItems(k, rg ? compareItems(lg, rg) : -2, lg, rg);
    }
  }
}

// --- tree synchronisation

void QFileCheckToolWidget::mirrorExpansion(QSettingsTreeWidget* from, QSettingsTreeWidget* to, QTreeWidgetItem* item,
                                           bool expand)
{
  // The partner is found by title, and the first match is taken; without one nothing happens.
  if (!item || to->topLevelItemCount() == 0) return;
  for (int i = 0; i < to->topLevelItemCount(); ++i) {
    QTreeWidgetItem* other = to->topLevelItem(i);
    if (other->text(0) != item->text(0)) continue;
    // Both trees are silenced, or the partner's own expanded signal would call back here for the
    // first tree. The blockers end with the scope.
    const QSignalBlocker quietFrom(from);
    const QSignalBlocker quietTo(to);
    other->setExpanded(expand);
    return;
  }
}

void QFileCheckToolWidget::mirrorCurrent(QSettingsTreeWidget* to, QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
  // Unlike mirrorExpansion this pairs by position: a group with the same top-level index, a child
  // with the same index inside that group. A top-level row without children has no partner and is
  // not mirrored.
  if (to->topLevelItemCount() == 0) return;
  // The signal does not say which tree sent it, so the tree is taken from an item. Either one can
  // be null, for instance current when the selection is cleared.
  QTreeWidget* from = current ? current->treeWidget() : previous ? previous->treeWidget() : nullptr;
  if (!from) return;
  auto partner = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
    if (!item) return nullptr;
    if (item->childCount() > 0) return to->topLevelItem(from->indexOfTopLevelItem(item));
    if (QTreeWidgetItem* parent = item->parent()) {
      QTreeWidgetItem* group = to->topLevelItem(from->indexOfTopLevelItem(parent));
      return group ? group->child(parent->indexOfChild(item)) : nullptr;
    }
    return nullptr;
  };
  // setCurrentItem would otherwise make the other tree report a change and mirror it back.
  const QSignalBlocker quiet(to);
  if (QTreeWidgetItem* p = partner(previous)) p->setSelected(false);
  if (QTreeWidgetItem* c = partner(current)) {
    c->setSelected(true);
    to->setCurrentItem(c);
  }
}

void QFileCheckToolWidget::sourceItemExpanded(QTreeWidgetItem* item)
{
  mirrorExpansion(leftTree(), rightTree(), item, true);
}
void QFileCheckToolWidget::sourceItemCollapsed(QTreeWidgetItem* item)
{
  mirrorExpansion(leftTree(), rightTree(), item, false);
}
void QFileCheckToolWidget::compareItemExpanded(QTreeWidgetItem* item)
{
  mirrorExpansion(rightTree(), leftTree(), item, true);
}
void QFileCheckToolWidget::compareItemCollapsed(QTreeWidgetItem* item)
{
  mirrorExpansion(rightTree(), leftTree(), item, false);
}
void QFileCheckToolWidget::sourceValueChanged(int value)
{
  // The two scroll slots call each other without a blocker. It ends by itself, as a scroll bar
  // emits valueChanged only when its value really changes.
  if (rightTree()->topLevelItemCount() > 0) rightTree()->verticalScrollBar()->setValue(value);
}
void QFileCheckToolWidget::compareValueChanged(int value)
{
  if (leftTree()->topLevelItemCount() > 0) leftTree()->verticalScrollBar()->setValue(value);
}
void QFileCheckToolWidget::sourceItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
  mirrorCurrent(rightTree(), current, previous);
}
void QFileCheckToolWidget::compareItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
  mirrorCurrent(leftTree(), current, previous);
}

// --- modes and profiles

void QFileCheckToolWidget::onShowMedia()
{
  // The mode is also stored, and the constructor reads it to come up in the same mode next time.
  m_profileMode = false;
  setModeControls(false);
  kvSettings()->setValue(QStringLiteral("profiles/profile"), false);
  rightTree()->clear();
}

// Returns true only if a profile exists afterwards and has been selected and stored as the recent
// one.
bool QFileCheckToolWidget::offerNewProfile()
{
  if (promptBox(QMessageBox::Information, tr("Notice"), tr("No profiles exist, do you wish to create one?"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return false;
  editProfiles(QString(), nullptr, nullptr);
  // Listed again after the editor, since the user may leave it without having made a profile.
  const QStringList names = listProfiles();
  if (names.isEmpty()) return false;
  m_selector->setLabel(names.first(), false);
  kvSettings()->setValue(QStringLiteral("profiles/recent"), names.first());
  setCompareFile(names.first());
  return true;
}

// An empty selector with stored profiles takes the first of them: only an
// empty store offers to make one.
void QFileCheckToolWidget::takeFirstProfile()
{
  if (!m_selector->label().isEmpty()) return;
  const QStringList names = listProfiles();
  if (names.isEmpty()) return;
  m_selector->setLabel(names.first(), false);
  kvSettings()->setValue(QStringLiteral("profiles/recent"), names.first());
}

void QFileCheckToolWidget::onShowProfile()
{
  takeFirstProfile();
  bool made = false;
  if (m_selector->label().isEmpty()) made = offerNewProfile();
  if (m_selector->label().isEmpty() && !made) {
    // The click has already changed the Profile radio, so the controls are set back to Media when
    // there is no profile to show.
    setModeControls(false);
    return;
  }
  m_profileMode = true;
  setModeControls(true);
  kvSettings()->setValue(QStringLiteral("profiles/profile"), true);
  // Needed even after offerNewProfile has called it: that call came before m_profileMode was set
  // above, and refresh reads the name by that mode.
  if (!m_selector->label().isEmpty()) setCompareFile(m_selector->label());
}

void QFileCheckToolWidget::onProfileSelect()
{
  takeFirstProfile();
  const QStringList names = listProfiles();
  if (m_selector->label().isEmpty() || names.isEmpty()) {
    offerNewProfile();
    return;
  }
  QMenu menu(this);
  menu.setStyleSheet(menuStyleSheetSized(11));
  menu.setMinimumWidth(m_selector->width());
  for (const QString& n : names) {
    QAction* a = menu.addAction(n);
    // Profiles whose rules the left file fails get a warning icon. Each one is loaded and tested
    // while the menu is built; without rows on the left there is nothing to test.
    if (leftTree()->topLevelItemCount() > 0) {
      QParamRuleList rules = loadProfileRules(n);
      if (!compareParamLists(rules, m_source)) a->setIcon(QIcon(QStringLiteral(":/images/crit.png")));
    }
  }
  // Told apart by its pointer below, so a stored profile that happens to have this very name is
  // still chosen as a profile.
  QAction* fresh = menu.addAction(tr("(new profile)"));
  QAction* chosen = menu.exec(m_selector->mapToGlobal(m_selector->rect().bottomLeft()));
  if (!chosen) return;
  if (chosen == fresh) {
    onProfileEdit();
    return;
  }
  m_selector->setLabel(chosen->text(), false);
  kvSettings()->setValue(QStringLiteral("profiles/recent"), chosen->text());
  if (!m_selector->label().isEmpty()) setCompareFile(m_selector->label());
}

void QFileCheckToolWidget::onProfileEdit() { editProfiles(m_selector->label(), this, nullptr); }

// setCompareFile does not skip an unchanged name, so this reads the selected profile anew and
// shows edits made under the same name.
void QFileCheckToolWidget::onUpdateCurrent() { setCompareFile(m_selector->label()); }

void QFileCheckToolWidget::onEditDetails()
{
  bool autoAnalysis = false;
  QString name = QFileCheckBasic::readCheckSettings(&autoAnalysis);
  if (!chooseCheckProfile(name, autoAnalysis, this)) return;
  m_right->setFile(name);
  // Must come before onValidateFile, which takes no argument and reads the profile and the option
  // back from the settings.
  m_basic->applyCheckSettings(name, autoAnalysis);
  onValidateFile();
  refresh();
}

// The widget list here and the one in onHideDetails have to stay the same: a control missing from
// one would stay visible over the basic view or never appear in the details.
void QFileCheckToolWidget::onShowDetails()
{
  m_detailsShown = true;
  m_basic->hide();
  for (QWidget* w : std::initializer_list<QWidget*>{m_back, m_left, m_leftLoad, m_leftPlay, m_right, m_mediaRadio,
                                                    m_rightLoad, m_rightPlay, m_profileRadio, m_profileEdit,
                                                    m_selector})
    w->show();
}

void QFileCheckToolWidget::onHideDetails()
{
  m_detailsShown = false;
  m_basic->show();
  for (QWidget* w : std::initializer_list<QWidget*>{m_back, m_left, m_leftLoad, m_leftPlay, m_right, m_mediaRadio,
                                                    m_rightLoad, m_rightPlay, m_profileRadio, m_profileEdit,
                                                    m_selector})
    w->hide();
}

// --- loading and playing

QString QFileCheckToolWidget::askMediaFile()
{
  QString folder, filter;
  {
    auto s = kvSettings();
    folder = s->value(QStringLiteral("loadpath")).toString();
    filter = s->value(QStringLiteral("filter")).toString();
  }
  QString path;
  if (fileAsker()) path = fileAsker()(tr("Load Media..."), folder, mediaFilter(), &filter);
  else path = QFileDialog::getOpenFileName(nullptr, tr("Load Media..."), folder, mediaFilter(), &filter);
  // A cancelled dialog returns before the settings are written, so the remembered folder and
  // filter stay.
  if (path.isEmpty()) return path;
  auto s = kvSettings();
  s->setValue(QStringLiteral("loadpath"), QFileInfo(path).absolutePath());
  s->setValue(QStringLiteral("filter"), filter);
  return path;
}

void QFileCheckToolWidget::onLoadLeft()
{
  const QString path = askMediaFile();
  // false: the picked file is shown for comparison as it is, and the verdict on the open media is
  // not worked out anew.
  if (!path.isEmpty()) setFile(path, false);
}

void QFileCheckToolWidget::onLoadRight()
{
  const QString path = askMediaFile();
  if (!path.isEmpty()) setCompareFile(path);
}

void QFileCheckToolWidget::onPlayLeft()
{
  const QString f = m_left->file();
  // Media that is already open is not loaded a second time.
  if (!f.isEmpty() && QFileInfo(f).isFile() && f != getMediaFile()) emit loadFile(f);
}

void QFileCheckToolWidget::onPlayRight()
{
  const QString f = m_right->file();
  if (!f.isEmpty() && QFileInfo(f).isFile()) emit loadFile(f);
}

// --- events and look

bool QFileCheckToolWidget::eventFilter(QObject* watched, QEvent* event)
{
  // Events come in while the panel is still being built.
  const bool leftSide = m_left && watched == leftTree()->viewport();
  // The panel filters its own events too, and these can arrive before the trees exist, hence the
  // null test ahead of the viewport.
  const bool rightSide = m_right && watched == rightTree()->viewport();
  switch (event->type()) {
  case QEvent::DragEnter: {
    auto* e = static_cast<QDragEnterEvent*>(event);
    // m_dropped lives for one drag: filled here, tested on each move, used and cleared on drop,
    // cleared on leave. Paths are vetted only here, so a drop does not look at its mime data
    // again.
    m_dropped.clear();
    if (e->mimeData()->hasUrls()) {
      for (const QUrl& url : e->mimeData()->urls()) {
        QString path;
        if (usableDrop(url, path)) m_dropped << path;
      }
      if (!m_dropped.isEmpty()) e->acceptProposedAction();
    }
    // Handled here: neither the tree nor the frame accepts a drag of its
    // own accord.
    return true;
  }
  case QEvent::DragMove: {
    auto* e = static_cast<QDragMoveEvent*>(event);
    if (e->mimeData()->hasUrls() && !m_dropped.isEmpty()) e->acceptProposedAction();
    return true;
  }
  case QEvent::Drop: {
    auto* e = static_cast<QDropEvent*>(event);
    if (leftSide || rightSide) {
      e->acceptProposedAction();
      // Only the first usable path is opened, even when several files are dropped; value(0) gives
      // an empty string if there was none.
      const QString path = m_dropped.value(0);
      m_dropped.clear();
      if (!path.isEmpty()) {
        if (leftSide) setFile(path, false);
        else setCompareFile(path);
      }
      return true;
    }
    // Elsewhere on the panel a drop opens nothing.
    return true;
  }
  case QEvent::DragLeave:
    event->accept();
    m_dropped.clear();
    return true;
  default:
    break;
  }
  return QToolWidget::eventFilter(watched, event);
}

void QFileCheckToolWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(38, 38, 38));
}

void QFileCheckToolWidget::resizeEvent(QResizeEvent* event)
{
  QToolWidget::resizeEvent(event);
  const int w = width(), h = height();
  m_basic->setGeometry(rect());
  m_left->setGeometry(0, 32, w / 2, h - 32);
  m_back->setGeometry(0, 0, 32, 32);
  // QRect::right() is the last pixel inside, so + 2 leaves a gap of one pixel: the back button
  // ends at 31 and this one starts at 33.
  m_leftLoad->setGeometry(m_back->geometry().right() + 2, 0, 32, 32);
  m_leftPlay->setGeometry(m_leftLoad->geometry().right() + 2, 0, 32, 32);
  const int rightX = m_left->geometry().right() + 2;
  m_right->setGeometry(rightX, m_left->y(), std::max(0, w - rightX), h - 32);
  // The right-hand row (two radios, three buttons, the selector) needs about
  // 500 pixels: on a narrower half it starts further left, up to the
  // left-hand buttons, and only then does the selector give way.
  constexpr int kSelectorWidth = 240;
  // Adds up to 256, so the whole row with the selector takes 496 pixels.
  constexpr int kRowBeforeSelector = 64 + 6 + 32 + 2 + 32 + 12 + 64 + 6 + 32 + 6;
  // At a width of 800 the right half starts at 401, and 401 + 496 is past the edge, so the row
  // starts at 800 - 496 = 304. The lower limit is 109, twelve past the last pixel of the left-hand
  // buttons.
  int rowX = rightX;
  if (rowX + kRowBeforeSelector + kSelectorWidth > w)
    rowX = std::max(m_leftPlay->geometry().right() + 12, w - kRowBeforeSelector - kSelectorWidth);
  m_mediaRadio->setGeometry(rowX, 0, 64, 32);
  m_rightLoad->setGeometry(m_mediaRadio->geometry().right() + 6, 0, 32, 32);
  m_rightPlay->setGeometry(m_rightLoad->geometry().right() + 2, 0, 32, 32);
  m_profileRadio->setGeometry(m_rightPlay->geometry().right() + 12, 0, 64, 32);
  m_profileEdit->setGeometry(m_profileRadio->geometry().right() + 6, 0, 32, 32);
  const int selectorX = m_profileEdit->geometry().right() + 6;
  // Clamped at 0, because the remaining width goes negative when the row reaches past the edge.
  m_selector->setGeometry(selectorX, 5, std::max(0, std::min(kSelectorWidth, w - selectorX)), 22);
}

void QFileCheckToolWidget::showEvent(QShowEvent* event)
{
  QToolWidget::showEvent(event);
  // The panel comes up in the basic view whenever it is shown, whichever view it was closed in.
  onHideDetails();
}
