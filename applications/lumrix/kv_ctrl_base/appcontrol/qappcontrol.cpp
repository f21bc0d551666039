/*
 * Shows a frameless panel with a column of text entries and turns clicks on them into signals.
 * Most entries just relay the click; the layout switch also changes its own label, and the update
 * entry calls a slot of the owner when it has one. The constructor reads the stored settings for
 * the switch's label and the entries that start selected; later changes come through the setters.
 * Key presses are also sent to the owner. layoutEntries places everything and has to run again
 * when the size or the news picture changes.
 */
#include "qappcontrol.h"

#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QPainter>
#include <QSettings>

#include "kv_app_base/style/kvtheme.h"
#include "placeholders/calllog.h"
#include "kv_ctrl_base/controlselect/cornermask.h"
#include "kv_ctrl_base/controlselect/qsimplepixmapbutton.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"

QAppControl::QAppControl(QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint), m_owner(owner)
{
  // The panel filters its own events, so eventFilter sees a key before the panel's handlers do.
  installEventFilter(this);
  // Qt no longer fills an opaque background, so paintEvent covers the whole rectangle itself.
  setAttribute(Qt::WA_TranslucentBackground);
  QSettings settings("Corvane", "lumrix");

  // The label names the layout a click switches to.
  QByteArray toggle = tr("basic ui").toUtf8();
  // A stored true gives "advanced ui", a stored false keeps "basic ui", and a missing key is
  // treated like true.
  if (settings.contains("show_basic")) {
    if (settings.value("show_basic").toBool()) toggle = "advanced ui";
  } else {
    toggle = tr("advanced ui").toUtf8();
    // Missing reads as true everywhere, so the first start's value is
    // written after the first picture (storeFirstStartDefaults), not now.
    m_showBasicDue = true;
  }

  // A panel entry is selected while its panel is visible; its state is kept
  // under the panel's title, where the panel itself writes it.
  auto make = [this, &settings](const QString& label, const char* group) {
    // The panel is the parent and so owns the entry, which is why the destructor does not delete
    // it; entry() also relies on this to find it.
    auto* b = new QTransportButton(true, label.toLocal8Bit().constData(), this);
    b->setTextAlignment(Qt::AlignCenter);
    b->setHoverCursor(false);
    b->setFillColor(QColor(234, 234, 234));
    if (group) {
      b->setBoxHighlight(true);
      b->setRounded(false);
      // Must be paired with endGroup, or the keys of the next entry would be looked up inside this
      // group.
      settings.beginGroup(group);
      if (settings.contains("visible") && settings.value("visible", false).toBool()) b->setSelected(true);
      settings.endGroup();
    }
    return b;
  };
  m_openFile = make(tr("open file"), nullptr);
  m_openStream = make(tr("open stream"), nullptr);
  m_closeMedia = make(tr("close media"), nullptr);
  m_settings = make(tr("settings"), nullptr);
  m_watch = make(tr("watch folder"), "Watch Folder");
  m_basicAdvanced = new QTransportButton(true, toggle.constData(), this);
  m_basicAdvanced->setTextAlignment(Qt::AlignCenter);
  m_basicAdvanced->setHoverCursor(false);
  m_basicAdvanced->setFillColor(QColor(234, 234, 234));
  m_displayMode = make(tr("display mode"), nullptr);
  m_captions = make(tr("captions"), nullptr);
  m_mode = make(tr("mode"), nullptr);
  m_mediaInfo = make(tr("media info"), "Media Info");
  m_waveVector = make(tr("wave/vector"), "Wave/Vectorscope");
  m_dataView = make(tr("data view"), "Data View");
  m_export = make(tr("export media"), "Export Media");
  m_audio = make(tr("audio meters"), "Audio Meters");
  m_routing = make(tr("audio routing"), "Audio Routing");
  m_fileCheck = make(tr("qc file check"), "File Check");
  m_news = new QSimplePixmapButton(":/images/rss_old.png", this);
  // Stays hidden until setRssHidden(false) is called.
  m_news->hide();
  m_analysis = make(tr("qc analysis"), "analysis");
  m_compare = make(tr("compare files"), "Compare");
  m_update = make(tr("version update"), nullptr);

  const struct {
    QTransportButton* button;
    const char* signal;
  } links[] = {{m_openFile, SIGNAL(openFile())},         {m_openStream, SIGNAL(openNetwork())},
               {m_closeMedia, SIGNAL(closeMedia())},     {m_settings, SIGNAL(openConfig())},
               {m_watch, SIGNAL(watchConfig())},         {m_displayMode, SIGNAL(shaderOptions())},
               {m_captions, SIGNAL(setCCType())},        {m_mode, SIGNAL(setPlaybackMode())},
               {m_mediaInfo, SIGNAL(showTrackInfo())},   {m_waveVector, SIGNAL(showScope())},
               {m_dataView, SIGNAL(showDataView())},     {m_export, SIGNAL(showExport())},
               {m_audio, SIGNAL(showAudio())},           {m_routing, SIGNAL(showChannelRouting())},
               {m_analysis, SIGNAL(showFramePlot())},    {m_compare, SIGNAL(showCompare())},
               {m_fileCheck, SIGNAL(showConform())}};
  // Joins signal to signal without a slot in between. The names are matched at run time, so a
  // misspelt one compiles and connect only warns.
  for (const auto& l : links) connect(l.button, SIGNAL(clicked()), this, l.signal);
  connect(m_basicAdvanced, SIGNAL(clicked()), this, SLOT(onBasicAdvanced()));
  // The slot is looked up by name at run time, so the owner can be a widget without it; the
  // entry's click is then left unconnected here.
  if (m_owner && m_owner->metaObject()->indexOfMethod("checkForUpdates()") >= 0)
    connect(m_update, SIGNAL(clicked()), m_owner, SLOT(checkForUpdates()));
  connect(m_news, SIGNAL(clicked()), this, SIGNAL(showRss()));

  // The entries that depend on open media start disabled, until setControlsEnabled(true) is
  // called.
  setControlsEnabled(false);
  // Needs the entries and the news button to exist, so it comes after they are all made.
  layoutEntries();
  hide();
}

QAppControl::~QAppControl()
{
  storeFirstStartDefaults();
  delete m_mask;
}

// Writes at most once per panel: the flag is set only when the constructor found no stored value,
// and it is cleared before the write. The destructor calls this too, for a panel on which nobody
// has called it before.
void QAppControl::storeFirstStartDefaults()
{
  if (!m_showBasicDue) return;
  m_showBasicDue = false;
  QSettings settings("Corvane", "lumrix");
  // The owner may have stored the user's choice meanwhile.
  if (!settings.contains("show_basic")) settings.setValue("show_basic", true);
}

// The label is the only record of the layout kept here. A click on "basic ui" turns it into
// "advanced ui" and emits showBasic. The label changes before the signal, so a directly connected
// slot already sees the new text.
void QAppControl::onBasicAdvanced()
{
  if (m_basicAdvanced->label().contains("basic ui")) {
    m_basicAdvanced->setLabel("advanced ui", false);
    emit showBasic();
  } else {
    m_basicAdvanced->setLabel("basic ui", false);
    emit showAdvanced();
  }
}

void QAppControl::setControlsEnabled(bool enabled)
{
  m_mode->setEnabled(enabled);
  m_captions->setEnabled(enabled);
  m_closeMedia->setEnabled(enabled);
}

// Reads one of the three entries that setControlsEnabled switches together, so they must not be
// switched separately.
bool QAppControl::controlsEnabled() const { return m_closeMedia->isEnabled(); }

void QAppControl::setBusy(bool busy) { m_export->setEnabled(!busy); }

// The export entry's enabled state serves as the busy flag, so disabling the whole panel would
// also read as busy.
bool QAppControl::busy() const { return !m_export->isEnabled(); }

void QAppControl::setRssHidden(bool hidden) { m_news->setHidden(hidden); }

bool QAppControl::rssHidden() const { return m_news->isHidden(); }

void QAppControl::setRssVersion(QString picture)
{
  // The shell's tests follow the pictures through the call log.
  calllog::call("QAppControl::setRssVersion", picture);
  m_news->setPixmap(picture);
  // The news button takes its size and place from the picture's width, so a new picture needs a
  // new layout.
  layoutEntries();
}

// In the panel's own coordinates, the top of the second row as layoutEntries last placed it.
int QAppControl::panelTop() const { return m_openStream->geometry().top(); }

void QAppControl::setWatchSelected(bool on) { m_watch->setSelected(on); }
void QAppControl::setTrackInfoSelected(bool on) { m_mediaInfo->setSelected(on); }
void QAppControl::setScopeSelected(bool on) { m_waveVector->setSelected(on); }
void QAppControl::setDataViewSelected(bool on) { m_dataView->setSelected(on); }
void QAppControl::setExportSelected(bool on) { m_export->setSelected(on); }
void QAppControl::setAudioSelected(bool on) { m_audio->setSelected(on); }
void QAppControl::setRoutingSelected(bool on) { m_routing->setSelected(on); }
void QAppControl::setAnalysisSelected(bool on) { m_analysis->setSelected(on); }
void QAppControl::setCompareSelected(bool on) { m_compare->setSelected(on); }
void QAppControl::setConformSelected(bool on) { m_fileCheck->setSelected(on); }

// The title must match exactly, including case. An unknown title gives false, the same answer as
// an entry that is not selected.
bool QAppControl::isMarked(const QString& panel) const
{
  const struct {
    const char* title;
    QTransportButton* entry;
  } panels[] = {{"Media Info", m_mediaInfo},      {"Export Media", m_export},   {"Audio Routing", m_routing},
                {"Audio Meters", m_audio},        {"Wave/Vectorscope", m_waveVector}, {"Data View", m_dataView},
                {"Analysis", m_analysis},         {"Compare", m_compare},       {"File Check", m_fileCheck},
                {"Watch Folder", m_watch}};
  for (const auto& p : panels)
    if (panel == QLatin1String(p.title)) return p.entry->isSelected();
  return false;
}

// Compares the labels as shown now, so translated entries are found by their translated text and
// the layout switch only under its current label. Null when none matches.
QTransportButton* QAppControl::entry(const QString& label) const
{
  for (QTransportButton* b : findChildren<QTransportButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (b->label() == label) return b;
  return nullptr;
}

void QAppControl::layoutEntries()
{
  QTransportButton* rows[] = {m_openFile,  m_openStream, m_closeMedia, m_settings, m_watch,
                              m_basicAdvanced, m_displayMode, m_captions, m_mode, m_mediaInfo,
                              m_waveVector, m_dataView, m_export, m_audio, m_routing,
                              m_analysis, m_compare, m_fileCheck, m_update};
  // Must equal the number of entries in rows, since the row height is derived from it.
  const int n = 19;
  const int h = height() / n;
  // Whole-pixel rows leave a remainder, and half of it goes above the first: a height of 390 gives
  // rows of 20, uses 380 and starts at 5.
  int y = (height() - h * n) / 2;
  for (QTransportButton* b : rows) {
    b->setGeometry(0, y, width(), h);
    // QRect's bottom is the last pixel inside, so adding 1 starts the next row without gap or
    // overlap. Reading the geometry back also follows a button whose own size limits changed the
    // height.
    y = b->geometry().bottom() + 1;
  }
  // The old mask goes first, so that a null new one leaves the panel unclipped and not cut to its
  // former shape.
  clearMask();
  delete m_mask;
  m_mask = new QBitmap(rightCornerMask(size()));
  if (!m_mask->isNull()) setMask(*m_mask);
  const int s = m_news->pixmapWidth();
  // A square in the lower right corner: in a panel of 200 by 390, a picture 16 wide is placed at
  // 184, 374.
  m_news->setGeometry(width() - s, height() - s, s, s);
}

bool QAppControl::eventFilter(QObject* watched, QEvent* event)
{
  // The main window's shortcuts see the key too; the panel still handles it.
  if (event->type() == QEvent::KeyPress && m_owner) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The owner gets a copy, so accepting or ignoring it does not change the state of the panel's
    // own event.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    // Delivers before it returns, so a copy on the stack is enough.
    QApplication::sendEvent(m_owner, &copy);
  }
  return QWidget::eventFilter(watched, event);
}

void QAppControl::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(rect(), QColor(55, 55, 55));
  // Child widgets paint after their parent, so this overlay dims the background and not the
  // entries.
  kvDrawDim(&painter, rect());
}

void QAppControl::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  layoutEntries();
}
