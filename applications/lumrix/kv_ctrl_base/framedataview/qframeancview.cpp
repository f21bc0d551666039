/*
 * Parses ancillary-data packets out of a block of words and lists each distinct packet once in a
 * table, with labels and a word grid for the selected row. setData decodes the packets, updates
 * the matching row or appends one, then calls staleSweep. Entry k of m_packets belongs to table
 * row k, so the two must grow and be emptied together. Two flags per packet drive the Activity
 * column: setData and staleSweep work on active, while the timer slot sets inactive. teardown
 * deletes the table, and the methods that use it test the pointer first.
 */
#include "kv_ctrl_base/framedataview/qframeancview.h"

#include <string.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstyles.h"
#include "kv_ctrl_base/framedataview/qframedataview.h"
#include "kvcc.h"
#include "kvlog.h"
#include "kvpreview.h"

namespace {

// The timer starts on the first call, so times count from about 0 and a negative stored time can
// stand for "not logged yet".
int64_t monotonicMs()
{
  static QElapsedTimer t;
  if (!t.isValid()) t.start();
  return t.elapsed();
}

int64_t (*g_clock)() = monotonicMs;

// The detail labels, in layout order.
enum Label {
  Detail, Format, Did, Sdid, Checksum, Status, StatusValue, Activity, ActivityValue, Type, Dc, Field, Line, Sample,
  LastTimecode, TimecodeValue, Info, InfoText, LabelCount
};
const char* const kInitial[LabelCount] = {"Detail: ", "Format: ", "DID: ", "SDID: ", "Exp/Act Checksum: ",
                                          "Status: ", "", "Activity: ", "", "Type: ", "DC: ", "Field: ", "Line: ",
                                          "Sample: ", "Last Timecode: ", "00:00:00:00", "Info:", ""};
// Lookup keys for label(), in the order of the enum and of kInitial. They differ from the initial
// texts where those are empty or a value, so every label has a distinct key that stays the same
// when its text changes.
const char* const kKeys[LabelCount] = {"Detail: ", "Format: ", "DID: ", "SDID: ", "Exp/Act Checksum: ", "Status: ",
                                       "status value", "Activity: ", "activity value", "Type: ", "DC: ", "Field: ",
                                       "Line: ", "Sample: ", "Last Timecode: ", "timecode value", "Info:", "info"};

const QString kGreen = QStringLiteral("QLabel {color : rgb(0,255,0);}");
const QString kOrange = QStringLiteral("QLabel {color : rgb(255,200,0);}");
const QString kRed = QStringLiteral("QLabel {color : rgb(255,0,0);}");

// The caller must hand the item to setItem: the table then owns it and deletes the item it
// replaces in that cell.
QTableWidgetItem* colouredItem(const QString& text, const QColor& c)
{
  auto* item = new QTableWidgetItem(text);
  item->setForeground(c);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

QString hex(int v) { return QString::number(v, 16); }

} // namespace

void QFrameAncView::setClock(int64_t (*clock)()) { g_clock = clock ? clock : monotonicMs; }

QFrameAncView::QFrameAncView(const QRect& area, QWidget* parent) : QWidget(parent)
{
  setGeometry(0, 0, area.width(), parent ? parent->geometry().height() : area.height());
  // The table takes about 60 percent of the area's height, for example 301 of 500 pixels; the
  // details go below it.
  m_tableRect = QRect(area.x(), area.y(), area.width(), int(area.height() / 1.66));
  m_table = new QTableWidget(0, 5, this);
  m_table->setHorizontalHeaderLabels({tr("Name"), tr("DID/SDID"), tr("Activity"), tr("Status"), tr("Location")});
  // The shares add up to 0.998 and each width is rounded down, so the columns never exceed the
  // area's width.
  const double share[5] = {0.2, 0.124, 0.124, 0.35, 0.2};
  for (int c = 0; c < 5; ++c) {
    m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
    m_table->setColumnWidth(c, int(share[c] * area.width()));
  }
  m_table->setGeometry(m_tableRect);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  QBriscaKVStyle* tableStyle = new QBriscaKVStyle();
  // setStyle does not take ownership of a style, so the view becomes its parent and frees it.
  tableStyle->setParent(this);
  m_table->setStyle(tableStyle);
  connect(m_table, SIGNAL(cellClicked(int, int)), this, SLOT(onRowClicked(int, int)));

  setStyleSheet(QStringLiteral("QLabel {color : rgb(255,255,255);}"));
  for (int i = 0; i < LabelCount; ++i) m_labels.push_back(new QLabel(QString::fromLatin1(kInitial[i]), this));
  QLabel* detail = m_labels[Detail];
  detail->setAutoFillBackground(true);
  QPalette pal = detail->palette();
  pal.setColor(QPalette::Window, QColor(128, 128, 128));
  pal.setColor(QPalette::WindowText, Qt::white);
  detail->setPalette(pal);
  detail->setBackgroundRole(QPalette::Window);
  detail->setForegroundRole(QPalette::WindowText);
  m_labels[Info]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_labels[InfoText]->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  m_grid = new QFrameDataView(32, 9, this);
  m_grid->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_gridScroll = new QScrollArea(this);
  m_gridScroll->setWidgetResizable(false);
  m_gridScroll->setFrameShape(QFrame::NoFrame);
  QPalette sp = m_gridScroll->palette();
  sp.setColor(QPalette::Dark, Qt::black);
  m_gridScroll->setPalette(sp);
  m_gridScroll->setBackgroundRole(QPalette::Dark);
  m_gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_gridScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_gridScroll->setWidget(m_grid);
  QBriscaKVStyle* barStyle = new QBriscaKVStyle();
  barStyle->setParent(this);
  m_gridScroll->verticalScrollBar()->setStyle(barStyle);

  m_timer = new QTimer(this);
  connect(m_timer, SIGNAL(timeout()), this, SLOT(checkActivePackets()));
  m_timer->start(4000);
  m_selected = -1;
  // Comes last because it places every label and the scroll area, which must all exist by now.
  layoutDetails();
}

QFrameAncView::~QFrameAncView()
{
  if (m_timer) m_timer->stop();
}

QLabel* QFrameAncView::label(const QString& key) const
{
  for (int i = 0; i < LabelCount; ++i)
    if (key == QLatin1String(kKeys[i])) return m_labels[size_t(i)];
  return nullptr;
}

void QFrameAncView::logUnrecognized()
{
  // A source without ancillary data asks every tick: once a second is
  // enough to say so.
  const int64_t now = g_clock();
  if (m_lastUnrecognized >= 0 && now - m_lastUnrecognized < 1000) return;
  m_lastUnrecognized = now;
  ++m_unrecognizedLogged;
  ErrOut("\nCan't recognize ANC parameters");
}

// Accepts three layouts, chosen by index and flags: a wrapped block whose length stands at word
// index, a single bare packet starting at word 4 when that length is zero, or a wrapped block with
// its length at word 4 when flag 0x20000 is set. Null words mean no data for this call, yet the
// sweep still runs so that listed packets age.
void QFrameAncView::setData(const unsigned short* words, size_t count, unsigned long index, unsigned long flags)
{
  if (!m_table) return;
  if (!words) {
    staleSweep();
    return;
  }
  // Words past the block are never read: a field pointing there ends the
  // parse.
  auto at = [&](size_t i, bool* ok) -> uint32_t {
    if (i >= count) {
      *ok = false;
      return 0;
    }
    return words[i] & 0xFFu;
  };
  auto be16 = [&](size_t i, bool* ok) { return at(i, ok) << 8 | at(i + 1, ok); };
  bool ok = true;
  // The engine reports ancillary data with non-zero flags; without them
  // the words are picture samples.
  if (flags == 0) {
    logUnrecognized();
    return;
  }
  bool st436 = false;
  size_t S = 0;
  uint32_t length = 0, n = 0;
  if (index > 0 && index < 1024) {
    length = be16(index, &ok);
    if (!ok) return;
    if (length != 0) {
      S = index + 2;
      n = be16(S, &ok);
      st436 = true;
    } else {
      // No packet count exists here; one packet and a length of 1 make the loop run exactly once,
      // since pos is at least 14 after the first pass.
      n = 1;
      length = 1;
    }
  } else if (!(flags & 0x20000ul)) {
    logUnrecognized();
    return;
  } else {
    length = be16(4, &ok);
    if (!ok || length == 0) return;
    S = 6;
    n = be16(S, &ok);
    st436 = true;
  }
  if (!ok) return;

  // One timecode is read per call and shared by all packets found in it. Without a preview engine
  // the zeroed buffer gives an empty text, and the forced last zero bounds the conversion.
  char tc[60];
  memset(tc, 0, sizeof tc);
  if (g_previewEngine) KVPreview_CurTC(g_previewEngine, 4, tc);
  tc[sizeof tc - 1] = 0;
  const QString timecode = QString::fromUtf8(tc);

  uint32_t pos = 0;
  for (uint32_t i = 0; i < n && pos < length; ++i) {
    AncPacket p;
    uint32_t did, sdid, dc, d = 0;
    size_t udw, copyFrom;
    uint32_t wrapping = 0, coding = 0, lineNo = 0;
    if (st436) {
      lineNo = be16(S + pos + 2, &ok);
      if (ok && lineNo == 0) {
        ++pos;
        lineNo = be16(S + pos + 2, &ok);
      }
      wrapping = at(S + pos + 4, &ok);
      coding = at(S + pos + 5, &ok);
      d = be16(S + pos + 6, &ok);
      did = at(S + pos + 16, &ok);
      sdid = at(S + pos + 17, &ok);
      dc = at(S + pos + 18, &ok);
      udw = S + pos + 19;
      copyFrom = S + pos;
    } else {
      did = at(4, &ok);
      sdid = at(5, &ok);
      dc = at(6, &ok);
      udw = 7;
      copyFrom = 4;
    }
    if (!ok) break;
    uint32_t sum = 0;
    // Sums all user words but the last, which is kept apart as the checksum word: with DC 4, words
    // 0 to 2 are summed and word 3 is the last. Writing k + 1 < dc avoids the unsigned wrap that
    // dc - 1 would cause at DC 0.
    for (uint32_t k = 0; k + 1 < dc; ++k) sum += at(udw + k, &ok);
    // DC 0: the last word is the DC word itself.
    const uint32_t last = at(udw + dc - 1, &ok);
    if (!ok) break;
    p.partialSum = int32_t(sum % 256);
    p.lastWord = int32_t(last);
    p.type = did >= 0x80 ? QStringLiteral("1") : QStringLiteral("2");
    p.did = hex(int(did));
    p.sdid = hex(int(sdid));
    p.dc = QString::number(dc);
    const char *format = nullptr, *name = nullptr;
    if (DID_SDID_ToString(did, sdid, &format, &name) == 0) {
      p.name = QString::fromUtf8(name ? name : "");
      p.format = QString::fromUtf8(format ? format : "");
      if (st436) {
        p.field = QString::number(wrapping);
        p.line = QString::number(lineNo);
        p.sample = QString::number(coding);
      } else {
        p.field = p.line = p.sample = QStringLiteral("--");
      }
    } else {
      // Field, line and sample are not filled in here, so samePacket cannot tell such packets
      // apart by line.
      p.name = p.format = QStringLiteral("Not SMPTE 436");
    }
    p.active = true;
    p.inactive = false;
    p.timecode = timecode;
    // A wrapped packet's payload starts 16 words after copyFrom, so d = 12 copies 28 words. The
    // minimum keeps the copy inside both the packet's array and the block.
    const size_t m = d != 0 ? size_t(d) + 16 : size_t(index);
    const size_t words2 = std::min({m, size_t(kCopyWords), copyFrom < count ? count - copyFrom : size_t(0)});
    for (size_t k = 0; k < words2; ++k) p.copy[k] = words[copyFrom + k];
    const bool caption = did == 0x61 && sdid == 0x01;
    // Only packets with DID 61 and SDID 01 are tested: the sum and the last word must add up to a
    // multiple of 256, as 240 + 16 does. All others show Ok.
    p.status = caption && (p.partialSum + p.lastWord) % 256 != 0 ? QStringLiteral("Error") : QStringLiteral("Ok");
    QTableWidgetItem* statusItem =
        colouredItem(p.status, p.status == QLatin1String("Ok") ? QColor(0, 255, 0) : QColor(255, 0, 0));
    QTableWidgetItem* activityItem = colouredItem(QStringLiteral("Active"), QColor(0, 255, 0));

    int row = -1;
    for (size_t k = 0; k < m_packets.size() && row < 0; ++k)
      if (samePacket(m_packets[k], p)) row = int(k);
    if (row >= 0) {
      // Replacing the whole record also resets both activity flags, which brings a stale or
      // inactive row back to Active.
      m_packets[size_t(row)] = std::move(p);
      m_table->setItem(row, 3, statusItem);
      m_table->setItem(row, 2, activityItem);
      // Must follow the two setItem calls, because onRowClicked reads the activity text back from
      // the table cell.
      if (row == m_selected) onRowClicked(row, 0);
    } else {
      const int r = m_table->rowCount();
      m_table->setRowCount(r + 1);
      m_table->setItem(r, 0, colouredItem(p.name, Qt::white));
      m_table->setItem(r, 1, colouredItem(p.did + "/" + p.sdid, Qt::white));
      m_table->setItem(r, 2, activityItem);
      m_table->setItem(r, 3, statusItem);
      m_table->setItem(r, 4, colouredItem("Field " + p.field + " / Line " + p.line, Qt::white));
      m_packets.push_back(std::move(p));
    }
    // Steps over the 14 header words and the payload rounded up to a multiple of four: d = 10
    // takes 12, so pos grows by 26.
    pos += 14 + (d + 3) / 4 * 4;
  }
  staleSweep();
}

bool QFrameAncView::samePacket(const AncPacket& listed, const AncPacket& fresh) const
{
  if (listed.did != fresh.did || listed.sdid != fresh.sdid || listed.line != fresh.line) return false;
  // Several of these packets can share DID, SDID and line. In a wrapped packet copy[19] is the
  // first user word, and comparing it keeps them from overwriting each other's row.
  if (listed.name == QLatin1String("RDD18 Camera Params") || listed.name == QLatin1String("RDD18 Metadata"))
    return listed.copy[19] == fresh.copy[19];
  return true;
}

// Clears active after each pass, so a packet seen in one call and absent from the next turns Stale
// in that next call. Once the timer has set inactive, the row is left to checkActivePackets.
void QFrameAncView::staleSweep()
{
  for (size_t k = 0; k < m_packets.size(); ++k) {
    AncPacket& p = m_packets[k];
    const int row = int(k);
    if (!p.active && !p.inactive) {
      m_table->setItem(row, 2, colouredItem(QStringLiteral("Stale"), QColor(250, 200, 0)));
      if (row == m_selected) {
        m_labels[ActivityValue]->setText(QStringLiteral("Stale"));
        m_labels[ActivityValue]->setStyleSheet(kOrange);
      }
    }
    p.active = false;
  }
}

// Needs two ticks: the first sets inactive, the second shows it. A packet last seen at second 5 is
// marked at second 8 and shown Inactive at second 12, unless it arrives again in between and
// replaces its record.
void QFrameAncView::checkActivePackets()
{
  if (!m_table) return;
  for (size_t k = 0; k < m_packets.size(); ++k) {
    AncPacket& p = m_packets[k];
    const int row = int(k);
    if (p.inactive) {
      m_table->setItem(row, 2, colouredItem(QStringLiteral("Inactive"), QColor(255, 0, 0)));
      if (row == m_selected) {
        m_labels[ActivityValue]->setText(QStringLiteral("Inactive"));
        m_labels[ActivityValue]->setStyleSheet(kRed);
      }
    } else if (!p.active) {
      p.inactive = true;
    }
  }
}

// Serves both a user's click and setData's refresh of the selected row; a row without a packet is
// ignored.
void QFrameAncView::onRowClicked(int row, int)
{
  if (!m_table || row < 0 || size_t(row) >= m_packets.size()) return;
  m_selected = row;
  m_table->selectRow(row);
  const AncPacket& p = m_packets[size_t(row)];
  m_labels[Did]->setText("DID: " + p.did);
  m_labels[Sdid]->setText("SDID: " + p.sdid);
  m_labels[Format]->setText("Format: " + p.format);
  // The expected checksum brings the sum up to a multiple of 256: a sum of 240 gives 16, shown as
  // 10 in hex. The outer remainder turns 256 into 0 when the sum is 0.
  m_labels[Checksum]->setText("Exp/Act Checksum: " + hex((256 - p.partialSum) % 256) + "/" + hex(p.lastWord));
  m_labels[StatusValue]->setStyleSheet(p.status == QLatin1String("Ok") ? kGreen : kRed);
  m_labels[StatusValue]->setText(p.status);
  m_labels[InfoText]->setText(QString());
  const QTableWidgetItem* activity = m_table->item(row, 2);
  const QString a = activity ? activity->text() : QString();
  m_labels[ActivityValue]->setText(a);
  m_labels[ActivityValue]->setStyleSheet(a == QLatin1String("Active")  ? kGreen
                                         : a == QLatin1String("Stale") ? kOrange
                                                                       : kRed);
  m_labels[Type]->setText("Type: " + p.type);
  m_labels[Dc]->setText("DC:    " + p.dc);
  m_labels[Field]->setText("Field: " + p.field);
  m_labels[Line]->setText("Line: " + p.line);
  m_labels[Sample]->setText("Sample: " + p.sample);
  m_labels[TimecodeValue]->setText(p.timecode);
  // In a wrapped packet 19 words precede the user data, so DC 8 shows 27 words, capped at the size
  // of the copy.
  const int shown = std::min(p.dc.toInt() + 19, kCopyWords);
  m_grid->setValues(p.copy.data(), 0, true, shown);
}

void QFrameAncView::clear()
{
  m_packets.clear();
  if (!m_table) return;
  m_table->clearContents();
  m_table->setRowCount(0);
}

// The timer stops before the table goes, and the null pointer makes later calls of setData,
// checkActivePackets and onRowClicked return at once. Layout then falls back on m_tableRect.
void QFrameAncView::teardown()
{
  m_packets.clear();
  if (m_timer) m_timer->stop();
  if (!m_table) return;
  m_table->clearContents();
  delete m_table;
  m_table = nullptr;
}

void QFrameAncView::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setBrush(Qt::black);
  // The outline pen adds one pixel to the right and bottom, hence the size less one.
  p.drawRect(QRect(0, 0, width() - 1, height() - 1));
}

void QFrameAncView::resizeEvent(QResizeEvent*) { layoutDetails(); }

// Each label is placed from ones already placed, so the order of the calls matters; the second
// line takes its columns from the first. QRect::right() is x + width - 1, so the gap is 3 pixels:
// with the table at x 0, Format spans 4 to 353 and DID starts at 357.
void QFrameAncView::layoutDetails()
{
  const int g = 4, h = 24;
  const QRect T = m_table ? m_table->geometry() : m_tableRect;
  auto L = [&](int i) { return m_labels[size_t(i)]; };
  auto after = [&](int i) { return L(i)->geometry().right() + g; };
  auto bottom = [&](int i) { return L(i)->geometry().bottom(); };
  L(Detail)->setGeometry(T.x(), T.height(), T.width(), h);
  const int y1 = bottom(Detail);
  L(Format)->setGeometry(T.x() + g, y1, 350, h);
  L(Did)->setGeometry(after(Format), y1, 65, h);
  L(Sdid)->setGeometry(after(Did), y1, 150, h);
  L(Checksum)->setGeometry(after(Sdid), y1, 250, h);
  L(Status)->setGeometry(after(Checksum), y1, 65, h);
  L(StatusValue)->setGeometry(after(Status), y1, 65, h);
  L(Activity)->setGeometry(after(StatusValue), y1, 65, h);
  L(ActivityValue)->setGeometry(after(Activity), y1, 65, h);
  const int y2 = bottom(Format) + g;
  L(Type)->setGeometry(T.x() + g, y2, 150, h);
  L(Dc)->setGeometry(L(Did)->x(), y2, 150, h);
  L(Field)->setGeometry(after(Type), y2, 150, h);
  L(Line)->setGeometry(L(Sdid)->x(), y2, 75, h);
  L(Sample)->setGeometry(L(Checksum)->x(), y2, 250, h);
  L(LastTimecode)->setGeometry(L(Status)->x(), y2, 150, h);
  L(TimecodeValue)->setGeometry(after(LastTimecode), y2, 150, h);
  const int y3 = bottom(Type) + g;
  L(Info)->setGeometry(L(Type)->x(), y3, 35, h);
  L(InfoText)->setGeometry(after(Info), y3, T.width() - L(Info)->width(), 2 * h);
  const int top = bottom(InfoText) + g;
  // The grid gets the height that is left, and zero instead of a negative value when the view is
  // too short.
  m_gridScroll->setGeometry(T.x() + g, top, T.width() - g, std::max(0, height() - 1 - bottom(InfoText) - g));
}
