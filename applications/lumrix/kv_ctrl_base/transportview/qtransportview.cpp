#include "qtransportview.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "tcconv.h"

namespace {

constexpr int kPanelWidth = 640;
constexpr int kPlayListDrop = 26;
// The engine writes at least 32 bytes of timecode text; room to spare.
constexpr size_t kTcText = 60;

const char* const kTrackRows[] = {"Duration", "FPS",         "Width",          "Height",
                                  "Bit Depth", "FourCC",     "Bit Rate",       "Audio Codec",
                                  "Audio Channels", "Audio Frequency", "Audio Bits/Sample"};
const char* const kTimecodeRows[] = {"TC", "LTC Frame", "LTC Ub", "VITC Frame", "VITC Ub", "DATA 0", "DATA 1"};

QString fourChars(uint32_t code)
{
  const char b[4] = {char(code & 0xFF), char((code >> 8) & 0xFF), char((code >> 16) & 0xFF), char(code >> 24)};
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%c%c (%c%c%c%c)", b[0], b[1], b[2], b[3], b[3], b[2], b[1], b[0]);
  return QString::fromLatin1(text);
}

}  // namespace

QTransportView::QTransportView(QWidget* parent) : QWidget(parent)
{
  headerLabels << tr("Item") << tr("Value");
  tcList = makeList();
  trackList = makeList();
  playListTree = makeList();
  updateTimecodes();
  updateTrackInfo();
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
  const QColor text = QColor(35, 225, 215).lighter(150);
  for (int c = 0; c < 2; ++c) {
    item->setForeground(c, text);
    item->setFont(c, font());
  }
  item->setTextAlignment(0, Qt::AlignLeft);
  item->setTextAlignment(1, Qt::AlignHCenter | Qt::AlignVCenter);
}

// ---- kinds, opacity, layout -------------------------------------------------

void QTransportView::setViewType(ViewType type)
{
  if (type == currentType) return;
  for (QWidget* w : {static_cast<QWidget*>(tcList), static_cast<QWidget*>(trackList),
                     static_cast<QWidget*>(playListTree)})
    w->hide();
  currentType = type;
  showCurrentView();
}

void QTransportView::showCurrentView()
{
  tcList->hide();
  trackList->hide();
  playListTree->hide();
  switch (currentType) {
  case TrackInfo: trackList->show(); break;
  case RealTime: tcList->show(); break;
  case PlayList: playListTree->show(); break;
  default: break;
  }
}

void QTransportView::setOpacity(qreal opacity)
{
  if (opacity < 1.0) {
    tcList->hide();
    trackList->hide();
    playListTree->hide();
  } else {
    showCurrentView();
  }
}

void QTransportView::layoutViews(bool moveOnly)
{
  QRect r = rect().adjusted(0, 1, 0, -1);
  r.translate(0, int(shiftOffset));
  if (r.width() > kPanelWidth) r.setLeft(r.right() - kPanelWidth);
  for (QTreeWidget* list : {trackList, tcList, playListTree}) {
    QRect g = r;
    if (list == playListTree) g.setTop(g.top() + kPlayListDrop);
    if (moveOnly)
      list->move(g.topLeft());
    else
      list->setGeometry(g);
  }
  reposition();
}

void QTransportView::paintEvent(QPaintEvent*) {}
void QTransportView::resizeEvent(QResizeEvent*) { layoutViews(false); }

void QTransportView::refreshAll()
{
  updateTimecodes();
  updateTrackInfo();
}

void QTransportView::shutdown()
{
  tcList->clear();
  playListTree->clear();
  trackList->clear();
}

// ---- rows ---------------------------------------------------------------------

void QTransportView::addRow(QTreeWidget* list, QTransportView* view, const QString& name, const QString& value)
{
  auto* item = new QTreeWidgetItem(list);
  item->setText(0, name);
  item->setText(1, value);
  view->styleRow(item);
}

void QTransportView::setValue(QTreeWidget* list, int row, const QString& value)
{
  if (QTreeWidgetItem* item = list->topLevelItem(row)) item->setText(1, value);
}

QString QTransportView::column(const QTreeWidget* list, int row, int col)
{
  const QTreeWidgetItem* item = list->topLevelItem(row);
  return item ? item->text(col) : QString();
}

void QTransportView::clearList(QTreeWidget* list, bool remove)
{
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

QString QTransportView::videoCodeText(uint32_t code) { return code >= 32 ? fourChars(code) : QString("RGB(A)"); }

QString QTransportView::audioCodeText(uint32_t code)
{
  if (code == 0) return "LE PCM";
  if (code == 0xFFFE) return "Multi PCM";
  if (code < 2000) return QString::number(code);
  return fourChars(code);
}

QString QTransportView::bitRateText(uint32_t kilobits)
{
  const uint32_t v = kilobits + 512u;
  return v > 1024 ? QString("%1 Mbs").arg(v / 1024) : QString("%1 Kbs").arg(kilobits);
}

// ---- filling from the engine --------------------------------------------------

void QTransportView::updateTrackInfo()
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, 0);
  clearTrackInfo(false);
  KVPREVIEW engine = g_previewEngine;
  if (!engine) {
    clearTrackInfo(true);
    addTrackInfoRow(tr("Track info not available"), QString());
    return;
  }
  if (trackInfoCount() <= 1) {
    clearTrackInfo(true);
    for (const char* name : kTrackRows) addTrackInfoRow(name, QString());
  }

  cmd.command = MCMD_GET_ITEM;
  cmd.item = MCMD_ITEM_METADATA;
  cmd.value = 65549;  // the media's video flags
  KVPreview_SetMode(engine, &cmd);
  const uint32_t scan = uint32_t(cmd.end) & 0x300u;

  const uint32_t rate = uint32_t(KVPreview_SourceRate(engine)), scale = uint32_t(KVPreview_SourceScale(engine));
  const double fps = scale ? std::floor(double(rate) / double(scale) * 100.0 + 0.5) / 100.0 : 0.0;

  char text[16];
  std::memset(text, 0, sizeof text);
  const uint32_t type = uint32_t(KVPreview_CurTcType(engine, 4)) | 0xD2100u;
  const int32_t duration = KVPreview_Duration(engine);
  if (const TcconvFramesToTextFn toText = reinterpret_cast<TcconvFramesToTextFn>(tcconvProc(7)))
    toText(uint32_t(duration), type, text);
  text[sizeof text - 1] = 0;
  setTrackInfoValue(0, QString("%1 (%2)").arg(QString::fromLatin1(text)).arg(KVPreview_Duration(engine)));

  const QString f = QString("%1").arg(fps, 0, 'g', -1);
  setTrackInfoValue(1, scan == 0x100 ? f + " I" : scan == 0 ? f + " P" : scan == 0x200 ? f + " Psf" : f);
  setTrackInfoValue(2, QString("%1").arg(uint32_t(KVPreview_SourceWidth(engine))));
  setTrackInfoValue(3, QString("%1").arg(uint32_t(KVPreview_SourceHeight(engine))));
  setTrackInfoValue(4, QString("%1").arg(uint32_t(KVPreview_SourceBitDepth(engine))));
  setTrackInfoValue(5, videoCodeText(uint32_t(KVPreview_SourceFourCC(engine))));
  setTrackInfoValue(6, bitRateText(uint32_t(KVPreview_SourceBitRate(engine))));
  setTrackInfoValue(7, audioCodeText(uint32_t(KVPreview_SourceAudioFourCC(engine))));
  int32_t written = 0;
  const int32_t channels = KVPreview_SourceAudioChannels(engine, &written);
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
  if (timecodeCount() <= 1) {
    clearTimecodes(true);
    for (const char* name : kTimecodeRows) addTimecodeRow(name, QString());
  }
  // One cleared buffer per call: a shorter text never keeps the tail of the
  // one before.
  struct Read {
    int row;
    bool userBits;
    int source;
  } reads[] = {{0, false, 4}, {1, false, 1}, {2, true, 1}, {3, false, 2}, {4, true, 2}};
  for (const Read& r : reads) {
    char text[kTcText];
    std::memset(text, 0, sizeof text);
    if (r.userBits)
      KVPreview_CurUB(engine, r.source, text);
    else
      KVPreview_CurTC(engine, r.source, text);
    text[sizeof text - 1] = 0;
    setTimecodeValue(r.row, QString::fromLatin1(text));
  }
}
