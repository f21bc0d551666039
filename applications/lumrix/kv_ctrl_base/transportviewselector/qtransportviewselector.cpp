/*
 * Shows a themed background picture with a column of buttons and turns a click into typeSelected.
 * A click does not move the highlight; that waits for setSelectedType. The theme is loaded before
 * the buttons are made, and selectorName, fixed at construction, is the key for the picture and
 * the layout values. On a theme change the background is loaded again, the buttons follow, and the
 * column is then stacked anew. exportButton is null outside the QC build, so loops over the
 * buttons skip null entries.
 */
#include "qtransportviewselector.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cstring>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"

QTransportViewSelector::QTransportViewSelector(const char* name, QWidget* parent) : QWidget(parent)
{
  initTheme(name);

  metaDataButton = new QTransportButton("meta_data", this);
  trackInfoButton = new QTransportButton("track_info", this);
  playListButton = new QTransportButton("play_list", this);
  setupButton = new QTransportButton("setup", this);
  if (isQcBuild()) {
    // In this build the column starts at y 0 and gains the export button between setup and audio.
    trackInfoButton->setLayoutY(0);
    exportButton = new QTransportButton("export", this);
    connect(exportButton, SIGNAL(clicked()), this, SLOT(onClickedControl()));
  }
  audioButton = new QTransportButton("audio", this);

  // Parents differ in the signals they have, so each link is made only when the parent declares
  // the signal. This one passes callReposition on from signal to signal.
  if (parent && parent->metaObject()->indexOfSignal("callReposition()") >= 0)
    connect(this, SIGNAL(callReposition()), parent, SIGNAL(callReposition()));
  connect(metaDataButton, SIGNAL(clicked()), this, SLOT(onClickedMetaData()));
  connect(trackInfoButton, SIGNAL(clicked()), this, SLOT(onClickedTrackInfo()));
  connect(playListButton, SIGNAL(clicked()), this, SLOT(onClickedPlayList()));
  connect(setupButton, SIGNAL(clicked()), this, SLOT(onClickedSetup()));
  connect(audioButton, SIGNAL(clicked()), this, SLOT(onClickedAudio()));
  if (parent && parent->metaObject()->indexOfSignal("briscaThemeChanged()") >= 0)
    connect(parent, SIGNAL(briscaThemeChanged()), this, SLOT(onBriscaThemeChanged()));

  // Matches the kind QTransportView starts with.
  trackInfoButton->setSelected(true);
  repositionButtons();
}

// The pixmap is a plain pointer without a parent, so it is deleted here; the buttons are children
// and go with the widget.
QTransportViewSelector::~QTransportViewSelector() { delete background; }

void QTransportViewSelector::initTheme(const char* name)
{
  // A null name counts as empty and a longer one is cut to 4095 characters. strncpy writes no
  // terminator when it cuts, hence the next line.
  std::strncpy(selectorName, name ? name : "", sizeof selectorName - 1);
  selectorName[sizeof selectorName - 1] = 0;
  getLayoutValue("panel", selectorName, "animate", animateValue);
  loadTheme(false);
}

void QTransportViewSelector::loadTheme(bool reposition)
{
  delete background;
  background = new QPixmap(readPicture(themeImagePath("fill", QString::fromLatin1(selectorName))));
  // The widget takes the picture's size, and the mask below limits it to the picture's opaque
  // part, for drawing and for mouse clicks.
  resize(background->size());
  if (!background->isNull()) setMask(background->mask());
  getLayoutPoint("panel", selectorName, point);
  const int previous = x2Value;
  x2Value = 0;
  int x2 = 0;
  getLayoutValue("panel", selectorName, "x2", x2);
  if (x2 != x2Value) {
    x2Value = x2;
    reposition = true;
  }
  (void)previous;
  if (reposition) emit callReposition();
}

QTransportButton* QTransportViewSelector::button(const QString& id) const
{
  if (id == "meta_data") return metaDataButton;
  if (id == "track_info") return trackInfoButton;
  if (id == "play_list") return playListButton;
  if (id == "setup") return setupButton;
  // Null outside the QC build, just as for an unknown id.
  if (id == "export") return exportButton;
  if (id == "audio") return audioButton;
  return nullptr;
}

void QTransportViewSelector::setSelectedType(QTransportView::ViewType type)
{
  // Clearing the whole column first leaves at most one button highlighted. RealTime has no button,
  // so choosing it leaves none.
  for (QTransportButton* b : {metaDataButton, trackInfoButton, playListButton, setupButton, exportButton, audioButton})
    if (b) b->setSelected(false);
  QTransportButton* chosen = nullptr;
  switch (type) {
  case QTransportView::TrackInfo: chosen = trackInfoButton; break;
  case QTransportView::MetaData: chosen = metaDataButton; break;
  case QTransportView::PlayList: chosen = playListButton; break;
  case QTransportView::Setup: chosen = setupButton; break;
  case QTransportView::Control: chosen = exportButton; break;
  case QTransportView::Audio: chosen = audioButton; break;
  default: break;
  }
  if (chosen) chosen->setSelected(true);
}

void QTransportViewSelector::setPlayListEnabled(bool enabled) { playListButton->setEnabled(enabled); }

void QTransportViewSelector::setOpacity(qreal value)
{
  // The buttons get the value before the early return, so they are brought into line even when the
  // panel's own opacity is unchanged.
  for (QTransportButton* b : {metaDataButton, trackInfoButton, playListButton, setupButton, exportButton, audioButton})
    if (b) b->setOpacity(value);
  if (value == paintOpacity) return;
  // The field starts at 0.0, so the background stays invisible until a first value arrives here.
  paintOpacity = value;
  update();
}

void QTransportViewSelector::onBriscaThemeChanged()
{
  loadTheme(true);
  emit briscaThemeChanged();
  for (QTransportButton* b : {metaDataButton, trackInfoButton, playListButton, setupButton, exportButton, audioButton})
    if (b) b->onBriscaThemeChanged();
  // Comes last because stacking reads the buttons' sizes and layout offsets, which they may have
  // just reloaded.
  repositionButtons();
}

void QTransportViewSelector::onClickedTrackInfo() { emit typeSelected(QTransportView::TrackInfo); }
void QTransportViewSelector::onClickedRealTime() { emit typeSelected(QTransportView::RealTime); }
void QTransportViewSelector::onClickedMetaData() { emit typeSelected(QTransportView::MetaData); }
void QTransportViewSelector::onClickedPlayList() { emit typeSelected(QTransportView::PlayList); }
void QTransportViewSelector::onClickedSetup() { emit typeSelected(QTransportView::Setup); }
void QTransportViewSelector::onClickedControl() { emit typeSelected(QTransportView::Control); }
void QTransportViewSelector::onClickedAudio() { emit typeSelected(QTransportView::Audio); }

// The buttons stack downwards from the track information button, each at
// its layout offset from the one above.
void QTransportViewSelector::repositionButtons()
{
  // loadTheme resizes the widget before the buttons exist, so a resize may arrive here too early.
  if (!trackInfoButton) return;
  trackInfoButton->move(trackInfoButton->layoutX(), trackInfoButton->layoutY());
  QTransportButton* above = trackInfoButton;
  for (QTransportButton* b : {metaDataButton, playListButton, setupButton, exportButton, audioButton}) {
    // A missing export button leaves no gap: audio is then placed from setup.
    if (!b) continue;
    const QRect g = above->geometry();
    // bottom() is the last pixel row inside the button: one at y 0 and 20 high has bottom 19, so
    // an offset of 1 puts the next at y 20. Horizontal offsets add up down the column, since each
    // counts from the left edge of the one above.
    b->move(g.left() + b->layoutX(), g.bottom() + b->layoutY());
    above = b;
  }
}

void QTransportViewSelector::paintEvent(QPaintEvent*)
{
  if (!background || background->isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(paintOpacity);
  painter.drawPixmap(0, 0, *background);
}

void QTransportViewSelector::resizeEvent(QResizeEvent*) { repositionButtons(); }

void QTransportViewSelector::drawRotatedText(QPainter* painter, QFont font, const QRect& rect, QString text, int angle)
{
  // The font is a copy, so the caller's keeps its size. It should be set in points, as pointSize()
  // is -1 for a font set in pixels.
  font.setPointSize(font.pointSize() + 4);
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRect bounds = QFontMetrics(font).boundingRect(text);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Read from the last step back: the text's centre is moved to the origin, turned there, then
  // carried to the centre of rect. In another order the text would swing away from the centre.
  painter->translate(rect.center());
  painter->rotate(angle);
  painter->translate(-bounds.center());
  painter->fillPath(path, QColor(255, 255, 255, 255));
  painter->restore();
}
