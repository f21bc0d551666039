/*
 * Builds the side panels once as children and switches between them by hiding and showing.
 * panels() is the common list for hiding and layout, and currentType remembers what
 * showCurrentView brings back. The track and timecode lists are refilled from g_previewEngine on
 * request; without an engine they hold a single notice row instead of their named rows. Play-list
 * rows double as storage: paths are rebuilt from the two columns, and added rows are also passed
 * to the manager. A list the manager has loaded arrives in onPlayListLoaded, which may ask through
 * loadPlayItem for its first file to be opened.
 */
#include "qtransportview.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstyles.h"
#include "clipcore.h"
#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_ctrl_base/audio/qaudiowidget.h"
#include "kv_ctrl_base/playlistmanager/qplaylistmanager.h"
#include "kv_ctrl_base/playlistwidget/qplaylistwidget.h"
#include "placeholders/kvmediapropertywidget.h"
#include "export/qcontrolview.h"
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"
#include "codeorder.h"
#include "tcconv.h"

namespace {

constexpr int kPanelWidth = 640;
// The list starts this far below the other panels, which leaves room for the strip. With the
// panels at y 1, the list starts at 27 and the strip at 27 - 22 = 5.
constexpr int kPlayListDrop = 26;
constexpr int kStripRise = 22;
constexpr int kStripHeight = 26;
// The engine writes at least 32 bytes of timecode text; room to spare.
constexpr size_t kTcText = 60;

// The position of a name is its row number: updateTrackInfo writes rows 0 to 10 by index, so a
// change of order here must be made there too.
const char* const kTrackRows[] = {"Duration", "FPS",         "Width",          "Height",
                                  "Bit Depth", "FourCC",     "Bit Rate",       "Audio Codec",
                                  "Audio Channels", "Audio Frequency", "Audio Bits/Sample"};
const char* const kTimecodeRows[] = {"TC", "LTC Frame", "LTC Ub", "VITC Frame", "VITC Ub", "DATA 0", "DATA 1"};

// Takes the lowest byte as the first character and adds the reverse in brackets: 0x34363248 gives
// "H264 (462H)". That is 11 characters and the terminator, which fits the 16 bytes.
QString fourChars(uint32_t code)
{
  const char b[4] = {char(code & 0xFF), char((code >> 8) & 0xFF), char((code >> 16) & 0xFF), char(code >> 24)};
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%c%c (%c%c%c%c)", b[0], b[1], b[2], b[3], b[3], b[2], b[1], b[0]);
  return QString::fromLatin1(text);
}

// A file on this machine that exists: a list may name addresses of any
// kind, and only a local file is opened without the user asking.
bool isLocalFile(const QString& path)
{
  // A scheme needs at least two characters before the colon, so a drive such as "C:" is not taken
  // for one, while "http:" is.
  static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]+:");
  if (scheme.match(path).hasMatch() && !path.startsWith("file:", Qt::CaseInsensitive)) return false;
  return QFileInfo(path).isFile();
}

}  // namespace

QTransportView::QTransportView(QWidget* parent) : QWidget(parent)
{
  // makeList reads these labels, so they must be filled before the first list is made.
  headerLabels << tr("Item") << tr("Value");
  manager = new QPlayListManager(this);
  connect(manager, SIGNAL(playListLoaded(QStringList)), this, SLOT(onPlayListLoaded(QStringList)));
  strip = new QPlayListWidget(this);
  strip->hide();
  tcList = makeList();
  trackList = makeList();
  playListTree = makeList();
  metaData = new kvMediaPropertyWidget(QString(), this);
  metaData->setStyleSheet(treeStyleSheet(0));
  metaData->hide();
  connect(strip, SIGNAL(loadClicked()), this, SLOT(onLoadClicked()));
  connect(strip, SIGNAL(saveClicked()), this, SLOT(onSaveClicked()));
  connect(strip, SIGNAL(saveAsClicked()), this, SLOT(onSaveAsClicked()));
  setup = new QSettingsWidget(this);
  setup->hide();
  // Outside the QC build control stays null, so each use of it in this class is behind a test.
  if (isQcBuild()) {
    control = new QControlView(this);
    control->hide();
  }
  audio = new QAudioWidget(this);
  audio->hide();
  connect(playListTree, SIGNAL(itemDoubleClicked(QTreeWidgetItem*,int)), this,
          SLOT(onPlayItemDoubleClicked(QTreeWidgetItem*,int)));
  updateTimecodes();
  updateTrackInfo();
  refreshMetaData();
  refreshSetup();
  // currentType starts at 7, which is no named kind, so this first call gets past the early return
  // in setViewType and shows the track list.
  setViewType(TrackInfo);
}

QTransportView::~QTransportView() = default;

QTreeWidget* QTransportView::makeList()
{
  auto* list = new QTreeWidget(this);
  // A widget does not own the style it is given: the view does, and the
  // list, made first, goes first.
  auto* style = new QBriscaKVStyle();
  style->setParent(this);
  list->setStyle(style);
  list->setColumnCount(2);
  list->setHeaderLabels(headerLabels);
  // The columns follow their contents through the header, which still does this sizing while
  // hidden.
  list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list->header()->hide();
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setAlternatingRowColors(false);
  list->setFocusPolicy(Qt::WheelFocus);
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAttribute(Qt::WA_Hover, false);
  list->setStyleSheet(treeStyleSheet(0));
  list->hide();
  return list;
}

void QTransportView::styleRow(QTreeWidgetItem* item)
{
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  // A value of 225 times 1.5 runs past 255, so lighter() also takes away saturation and the result
  // is a paler tone.
  const QColor text = QColor(35, 225, 215).lighter(150);
  for (int c = 0; c < 2; ++c) {
    item->setForeground(c, text);
    // The view's font is copied into the row as it is now; a later font change on the view does
    // not reach rows already made.
    item->setFont(c, font());
  }
  item->setTextAlignment(0, Qt::AlignLeft);
  item->setTextAlignment(1, Qt::AlignHCenter | Qt::AlignVCenter);
}

// ---- kinds, opacity, layout -------------------------------------------------

QList<QWidget*> QTransportView::panels() const
{
  // A new panel must be added here, or it will be neither hidden on a change of kind nor placed by
  // layoutViews.
  QList<QWidget*> all{audio, trackList, tcList, metaData, playListTree, strip, setup};
  if (control) all << control;
  return all;
}

void QTransportView::setViewType(ViewType type)
{
  // Choosing the current kind again does nothing, so it does not bring back panels that setOpacity
  // has hidden.
  if (type == currentType) return;
  for (QWidget* w : panels()) w->hide();
  currentType = type;
  showCurrentView();
}

void QTransportView::showCurrentView()
{
  // The audio panel keeps its state here: only a kind change or an opacity
  // below 1 hides it.
  for (QWidget* w : panels())
    if (w != audio) w->hide();
  switch (currentType) {
  case TrackInfo: trackList->show(); break;
  case RealTime: tcList->show(); break;
  case MetaData: metaData->show(); break;
  case PlayList:
    playListTree->show();
    strip->show();
    break;
  case Setup: setup->show(); break;
  case Control:
    if (control) control->show();
    break;
  case Audio: audio->show(); break;
  default: break;
  }
}

void QTransportView::setOpacity(qreal opacity)
{
  // There is no blending: 0.99 hides the panels and 1.0 shows them. currentType is left alone, so
  // the same kind returns afterwards.
  if (opacity < 1.0) {
    for (QWidget* w : panels()) w->hide();
  } else {
    showCurrentView();
  }
}

void QTransportView::layoutViews(bool moveOnly)
{
  QRect r = rect().adjusted(0, 1, 0, -1);
  r.translate(0, int(shiftOffset));
  // Wide views keep the panels at the right edge: in a view 1000 wide, right is 999 and the left
  // edge moves to 359.
  if (r.width() > kPanelWidth) r.setLeft(r.right() - kPanelWidth);
  for (QWidget* panel : panels()) {
    // The strip is placed after the loop, because its position comes from the geometry the play
    // list has just been given.
    if (panel == strip) continue;
    QRect g = r;
    if (panel == playListTree) g.setTop(g.top() + kPlayListDrop);
    // With moveOnly the panels keep their sizes and only their top left corners change; the strip
    // gets its full geometry either way.
    if (moveOnly)
      panel->move(g.topLeft());
    else
      panel->setGeometry(g);
  }
  const QRect list = playListTree->geometry();
  strip->setGeometry(list.x(), list.top() - kStripRise, list.width(), kStripHeight);
  reposition();
}

void QTransportView::paintEvent(QPaintEvent*) {}
void QTransportView::resizeEvent(QResizeEvent*) { layoutViews(false); }

void QTransportView::refreshAll()
{
  updateTimecodes();
  updateTrackInfo();
  refreshMetaData();
  refreshSetup();
}

void QTransportView::refreshMetaData()
{
  MFHANDLE media = nullptr;
  // loadFile may hand back an open media handle through the second argument. It belongs to this
  // method, which closes it once the panel is filled. mediaFile is empty until addMediaFile has
  // run, and addMediaFile does not refresh this panel itself.
  metaData->loadFile(mediaFile, &media);
  if (media) mfClose(&media);
}

void QTransportView::refreshSetup()
{
  // isVisible is false while the panel or a parent is hidden, so the call from the constructor
  // loads nothing. setViewType does not call this method when it shows the panel.
  if (setup->isVisible()) setup->load3D();
}

void QTransportView::removeSetupMode() { setup->removeMode(); }

void QTransportView::shutdown()
{
  // The manager gets its turn while the play-list rows are still there; they are cleared further
  // down.
  manager->closeIfModified();
  audio->clearMeterCache();
  if (control) control->closing();
  setup->clear();
  tcList->clear();
  playListTree->clear();
  trackList->clear();
  removeSetupMode();
}

// ---- play list ------------------------------------------------------------------

void QTransportView::addMediaFile(QString path)
{
  // Remembered even when the play list already has the file, since refreshMetaData works from this
  // path and not from the rows.
  mediaFile = path;
  const QFileInfo info(path);
  // path() keeps a relative folder as it was given: "clips/a.mov" becomes the row ("a.mov",
  // "clips"). addLoadedItem stores the absolute folder instead.
  addPlayItem(info.fileName(), info.path());
  audio->updatePairActions();
  audio->updateChannelCount();
}

void QTransportView::addLoadedItem(QString path)
{
  if (path.isEmpty()) return;  // names no file; its folder would be ours
  const QFileInfo info(path);
  addPlayItem(info.fileName(), info.absolutePath());
}

void QTransportView::addPlayItem(QString name, QString folder)
{
  // A duplicate adds neither a row nor a manager entry. Name and folder are compared exactly,
  // including upper and lower case.
  if (hasPlayItem(name, folder)) return;
  addRow(playListTree, this, name, folder);
  manager->addEntry(folder, name);
}

bool QTransportView::hasPlayItem(QString name, QString folder) const
{
  for (int i = 0; i < playListTree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = playListTree->topLevelItem(i);
    if (item->text(0) == name && item->text(1) == folder) return true;
  }
  return false;
}

void QTransportView::clearPlayList() { playListTree->clear(); }

QString QTransportView::playItemPath(int row) const
{
  const QTreeWidgetItem* item = playListTree->topLevelItem(row);
  // The two-argument arg fills both places in one pass, so a folder that itself contains "%2" is
  // left as it is. A row out of range gives an empty string.
  return item ? QString("%1/%2").arg(item->text(1), item->text(0)) : QString();
}

QString QTransportView::playItemName(int row) const { return column(playListTree, row, 0); }
int QTransportView::playItemCount() const { return playListTree->topLevelItemCount(); }

void QTransportView::removePlayItem(QString path)
{
  for (int i = 0; i < playItemCount(); ++i)
    if (playItemPath(i) == path) {
      // Rows are unique, so the first match is the only one; stopping here also avoids walking on
      // over rows that have just moved up.
      removePlayItemAt(i);
      return;
    }
}

void QTransportView::removePlayItemAt(int row)
{
  if (row < 0 || row >= playItemCount()) return;
  // takeTopLevelItem detaches the row and hands it to the caller, so it has to be deleted here.
  delete playListTree->takeTopLevelItem(row);
}

QString QTransportView::nextPlayItem(QString path) const
{
  // The result is empty both for the last row, where i + 1 is out of range, and for a path that is
  // not in the list. The path must have the form playItemPath builds.
  for (int i = 0; i < playItemCount(); ++i)
    if (playItemPath(i) == path) return playItemPath(i + 1);
  return QString();
}

void QTransportView::onPlayItemDoubleClicked(QTreeWidgetItem* item, int)
{
  if (!item) return;
  // There is no isLocalFile test here, unlike for a loaded list, because the double click is the
  // user's own request.
  emit loadPlayItem(QString("%1/%2").arg(item->text(1), item->text(0)));
}

void QTransportView::onPlayListLoaded(const QStringList& playList)
{
  clearPlayList();
  QString first;
  for (const QString& path : playList) {
    // Takes the first entry that is not empty: for "", "a.mov", "b.mov" it is "a.mov". If that one
    // is not a local file nothing is opened, even when a later entry is.
    if (first.isEmpty()) first = path;
    addLoadedItem(path);
  }
  // Opened unasked only when it is a file here: a list may name addresses
  // of any kind.
  if (!first.isEmpty() && isLocalFile(first)) emit loadPlayItem(first);
}

void QTransportView::onLoadClicked()
{
  // The current list is closed before the dialog opens. A newly loaded one comes back through the
  // playListLoaded connection made in the constructor.
  manager->closeList();
  manager->openDialog();
}

void QTransportView::onSaveClicked() { manager->save(); }
void QTransportView::onSaveAsClicked() { manager->saveAs(); }

// ---- rows ---------------------------------------------------------------------

void QTransportView::addRow(QTreeWidget* list, QTransportView* view, const QString& name, const QString& value)
{
  // Giving the list as parent appends the row at the end and makes the list its owner.
  auto* item = new QTreeWidgetItem(list);
  item->setText(0, name);
  item->setText(1, value);
  view->styleRow(item);
}

void QTransportView::setValue(QTreeWidget* list, int row, const QString& value)
{
  // A missing row is ignored, so values written before the named rows exist are dropped.
  if (QTreeWidgetItem* item = list->topLevelItem(row)) item->setText(1, value);
}

QString QTransportView::column(const QTreeWidget* list, int row, int col)
{
  const QTreeWidgetItem* item = list->topLevelItem(row);
  return item ? item->text(col) : QString();
}

void QTransportView::clearList(QTreeWidget* list, bool remove)
{
  // Removing drops names and values alike; otherwise only the value column is blanked, so row
  // numbers stay valid for the next refill.
  if (remove) {
    list->clear();
    return;
  }
  for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setText(1, QString());
}

void QTransportView::clearTrackInfo(bool remove) { clearList(trackList, remove); }
void QTransportView::clearTimecodes(bool remove) { clearList(tcList, remove); }
void QTransportView::addTrackInfoRow(QString name, QString value) { addRow(trackList, this, name, value); }
void QTransportView::addTimecodeRow(QString name, QString value) { addRow(tcList, this, name, value); }
void QTransportView::setTrackInfoValue(int row, QString value) { setValue(trackList, row, value); }
void QTransportView::setTimecodeValue(int row, QString value) { setValue(tcList, row, value); }
QString QTransportView::trackInfoName(int row) const { return column(trackList, row, 0); }
QString QTransportView::trackInfoValue(int row) const { return column(trackList, row, 1); }
int QTransportView::trackInfoCount() const { return trackList->topLevelItemCount(); }
QString QTransportView::timecodeName(int row) const { return column(tcList, row, 0); }
QString QTransportView::timecodeValue(int row) const { return column(tcList, row, 1); }
int QTransportView::timecodeCount() const { return tcList->topLevelItemCount(); }

QString QTransportView::timecodeValues() const
{
  QString all;
  for (int i = 0; i < timecodeCount(); ++i) {
    if (!all.isEmpty()) all += ",";
    all += timecodeValue(i);
  }
  return all;
}

// ---- code texts -------------------------------------------------------------

// In reading order first, as the format summary writes it, whichever byte
// order the plug-in handed the code in.
QString QTransportView::videoCodeText(uint32_t code)
{
  // Codes below 32 are not spelled out as characters: 0 and 3 both give "RGB(A)".
  return code >= 32 ? fourChars(codeInMemoryOrder(code)) : QString("RGB(A)");
}

QString QTransportView::audioCodeText(uint32_t code)
{
  if (code == 0) return "LE PCM";
  // This value lies above 2000, so it must be caught before the last line would spell it out as
  // four characters.
  if (code == 0xFFFE) return "Multi PCM";
  if (code < 2000) return QString::number(code);
  return fourChars(code);
}

QString QTransportView::bitRateText(uint32_t kilobits)
{
  // Adding half of 1024 rounds to the nearest megabit: 1600 gives 2112 / 1024 = "2 Mbs". The unit
  // changes just past the half: 512 stays "512 Kbs" and 513 becomes "1 Mbs".
  const uint32_t v = kilobits + 512u;
  return v > 1024 ? QString("%1 Mbs").arg(v / 1024) : QString("%1 Kbs").arg(kilobits);
}

// ---- filling from the engine --------------------------------------------------

void QTransportView::updateTrackInfo()
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, 0);
  // Old values are blanked before anything is read, while the rows stay in place.
  clearTrackInfo(false);
  KVPREVIEW engine = g_previewEngine;
  if (!engine) {
    clearTrackInfo(true);
    addTrackInfoRow(tr("Track info not available"), QString());
    return;
  }
  // One row or none means the list is empty or holds only the notice, so the named rows have to be
  // built before values can be set by index.
  if (trackInfoCount() <= 1) {
    clearTrackInfo(true);
    for (const char* name : kTrackRows) addTrackInfoRow(name, QString());
  }

  cmd.command = MCMD_GET_ITEM;
  cmd.item = MCMD_ITEM_METADATA;
  cmd.value = 65549;  // the media's video flags
  KVPreview_SetMode(engine, &cmd);
  // The answer comes back in the command's own end field; only the two scan bits are kept, for the
  // suffix of the FPS row.
  const uint32_t scan = uint32_t(cmd.end) & 0x300u;

  const uint32_t rate = uint32_t(KVPreview_SourceRate(engine)), scale = uint32_t(KVPreview_SourceScale(engine));
  // Rounds to two decimals: 30000 / 1001 = 29.97003 becomes 2997.503 after scaling and adding a
  // half, then 2997, then 29.97. A scale of 0 gives 0 instead of a division by zero.
  const double fps = scale ? std::floor(double(rate) / double(scale) * 100.0 + 0.5) / 100.0 : 0.0;

  char text[16];
  std::memset(text, 0, sizeof text);
  const uint32_t type = uint32_t(KVPreview_CurTcType(engine, 4)) | 0xD2100u;
  const int32_t duration = KVPreview_Duration(engine);
  // The converter is looked up at run time and may be missing. The text then stays empty from the
  // memset, and the row still shows the frame count in brackets.
  if (const TcconvFramesToTextFn toText = reinterpret_cast<TcconvFramesToTextFn>(tcconvProc(7)))
    toText(uint32_t(duration), type, text);
  text[sizeof text - 1] = 0;
  // A live stream has no length (-1).
  setTrackInfoValue(0, duration == -1 ? QStringLiteral("live")
                                      : QString("%1 (%2)").arg(QString::fromLatin1(text)).arg(duration));

  const QString f = QString("%1").arg(fps, 0, 'g', -1);
  // Interlaced 29.97 reads "29.97 I". When both scan bits are set none of the cases match and the
  // rate stands without a suffix.
  setTrackInfoValue(1, scan == 0x100 ? f + " I" : scan == 0 ? f + " P" : scan == 0x200 ? f + " Psf" : f);
  setTrackInfoValue(2, QString("%1").arg(uint32_t(KVPreview_SourceWidth(engine))));
  setTrackInfoValue(3, QString("%1").arg(uint32_t(KVPreview_SourceHeight(engine))));
  setTrackInfoValue(4, QString("%1").arg(uint32_t(KVPreview_SourceBitDepth(engine))));
  setTrackInfoValue(5, videoCodeText(uint32_t(KVPreview_SourceFourCC(engine))));
  setTrackInfoValue(6, bitRateText(uint32_t(KVPreview_SourceBitRate(engine))));
  setTrackInfoValue(7, audioCodeText(uint32_t(KVPreview_SourceAudioFourCC(engine))));
  int32_t written = 0;
  const int32_t channels = KVPreview_SourceAudioChannels(engine, &written);
  // A single number is shown when the two counts agree; a return value of 8 with 2 written gives
  // "2 of 8".
  setTrackInfoValue(8, channels == written ? QString("%1").arg(channels) : QString("%1 of %2").arg(written).arg(channels));
  setTrackInfoValue(9, QString("%1").arg(uint32_t(KVPreview_SourceAudioFrequency(engine))));
  setTrackInfoValue(10, QString("%1").arg(uint32_t(KVPreview_SourceAudioBitsPerSample(engine))));
}

void QTransportView::updateTimecodes()
{
  clearTimecodes(false);
  KVPREVIEW engine = g_previewEngine;
  if (!engine) {
    clearTimecodes(true);
    addTimecodeRow(tr("Timecode data not available"), QString());
    return;
  }
  // As in updateTrackInfo, this catches an empty list or the lone notice row, so the notice is
  // replaced once an engine is there.
  if (timecodeCount() <= 1) {
    clearTimecodes(true);
    for (const char* name : kTimecodeRows) addTimecodeRow(name, QString());
  }
  // One cleared buffer per call: a shorter text never keeps the tail of the
  // one before.
  struct Read {
    // Index into kTimecodeRows, so the two tables must change together.
    int row;
    bool userBits;
    // The engine's number for the source. Numbers 1 and 2 are each read twice, once as timecode
    // and once as user bits.
    int source;
  } reads[] = {{0, false, 4}, {1, false, 1}, {2, true, 1}, {3, false, 2}, {4, true, 2}};
  for (const Read& r : reads) {
    char text[kTcText];
    std::memset(text, 0, sizeof text);
    if (r.userBits)
      KVPreview_CurUB(engine, r.source, text);
    else
      KVPreview_CurTC(engine, r.source, text);
    // Forces an end to the text, so fromLatin1 stays within the buffer even if all of it was
    // written.
    text[sizeof text - 1] = 0;
    setTimecodeValue(r.row, QString::fromLatin1(text));
  }
}
