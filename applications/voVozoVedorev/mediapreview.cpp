/*
 * Paints the tab strips and the dark preview pane by hand. A click on a tab goes out as two
 * signals: one is passed on through the strip to slots of its parent, the other returns to the
 * strip, which turns the remaining tabs off. The pane keeps the source image beside a scaled
 * pixmap whose pointer has three states: null paints only the background, an empty pixmap paints
 * the facts alone, a filled one paints both. Picture and facts are placed from the editor's
 * geometry, so that has to be set first.
 */
#include "mediapreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediafileitem.h"
#include "mediatypes.h"
#include "placeholders/kvmediapropertywidget.h"

QMediaOption::QMediaOption(const QString& text, QMediaOptions* parent) : QWidget(parent), m_text(text)
{
  connect(this, &QMediaOption::selected, parent, &QMediaOptions::onSelected);
}

// Emits nothing, so the strip can turn tabs off from onSelected without starting another round of
// signals.
void QMediaOption::setSelected(bool on)
{
  m_selected = on;
  update();
}

void QMediaOption::mousePressEvent(QMouseEvent* e)
{
  if (e->button() == Qt::LeftButton) m_armed = true;
}

void QMediaOption::mouseReleaseEvent(QMouseEvent*)
{
  if (!m_armed) return;
  // Marked before the signals go out, so a slot that asks finds this tab selected. The others are
  // turned off by the second signal, so during clicked the earlier tab still counts as selected
  // too.
  m_selected = true;
  emit clicked();
  emit selected(this);
  update();
}

void QMediaOption::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.fillRect(rect(), m_inverted ? QColor(36, 36, 36) : QColor(Qt::white));
  QColor text;
  if (m_selected) {
    // The last pixel column keeps the strip's colour. Uniting the rounded block with a plain lower
    // half leaves only the top corners round.
    const QRectF r = QRectF(rect()).adjusted(0, 0, -1, 0);
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    QPainterPath lower;
    lower.addRect(QRectF(r.left(), r.center().y(), r.width(), r.height() / 2));
    p.fillPath(path.united(lower), m_inverted ? QColor(Qt::white) : QColor(36, 36, 36));
    text = m_inverted ? QColor(Qt::black) : QColor(Qt::white);
  } else {
    text = m_inverted ? QColor(Qt::white) : QColor(Qt::black);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(text);
  p.drawText(rect(), Qt::AlignCenter, m_text);
}

// Builds one of two groups of three tabs; the other group's pointers stay null, and the rest of
// the class tells the groups apart by that.
QMediaOptions::QMediaOptions(bool mediaTabs, QWidget* parent) : QWidget(parent)
{
  qRegisterMetaType<QMediaOption*>("QMediaOption*");
  if (mediaTabs) {
    m_video = new QMediaOption(QStringLiteral("Video"), this);
    m_audio = new QMediaOption(QStringLiteral("Audio"), this);
    m_meta = new QMediaOption(QStringLiteral("Meta"), this);
    for (QMediaOption* o : {m_video, m_audio, m_meta}) o->toggleInverted();
    connect(m_video, &QMediaOption::clicked, this, &QMediaOptions::showVideo);
    connect(m_audio, &QMediaOption::clicked, this, &QMediaOptions::showAudio);
    connect(m_meta, &QMediaOption::clicked, this, &QMediaOptions::showMeta);
    if (parent) {
      // Connected by name because the parent is only known as a QWidget; the slots are looked up
      // at run time, so a renamed slot still compiles.
      connect(this, SIGNAL(showVideo()), parent, SLOT(onShowVideo()));
      connect(this, SIGNAL(showAudio()), parent, SLOT(onShowAudio()));
      connect(this, SIGNAL(showMeta()), parent, SLOT(onShowMeta()));
    }
    m_video->setSelected(true);
  } else {
    m_preview = new QMediaOption(QStringLiteral("Preview"), this);
    m_conversion = new QMediaOption(QStringLiteral("Conversion"), this);
    m_profiles = new QMediaOption(QStringLiteral("Profiles"), this);
    connect(m_preview, &QMediaOption::clicked, this, &QMediaOptions::showPreview);
    connect(m_conversion, &QMediaOption::clicked, this, &QMediaOptions::showConversions);
    connect(m_profiles, &QMediaOption::clicked, this, &QMediaOptions::showProfiles);
    // A parent without the page slots (a test, a bare host) gets none.
    if (parent && parent->metaObject()->indexOfSlot("onShowPreview()") >= 0) {
      connect(this, SIGNAL(showPreview()), parent, SLOT(onShowPreview()));
      connect(this, SIGNAL(showConversions()), parent, SLOT(onShowConversions()));
      connect(this, SIGNAL(showProfiles()), parent, SLOT(onShowProfiles()));
    }
    // Marks the tab without a signal: the parent has to start on the matching page by itself.
    m_preview->setSelected(true);
  }
}

QList<QMediaOption*> QMediaOptions::tabs() const
{
  if (m_preview) return {m_preview, m_conversion, m_profiles};
  return {m_video, m_audio, m_meta};
}

bool QMediaOptions::isConversionSelected() const { return m_conversion && m_conversion->isSelected(); }

// Changes the marks only. No showConversions goes out, so the caller switches the page itself.
void QMediaOptions::selectConversion()
{
  if (!m_conversion) return;
  m_conversion->setSelected(true);
  onSelected(m_conversion);
}

void QMediaOptions::onSelected(QMediaOption* option)
{
  for (QMediaOption* o : tabs())
    if (o != option) o->setSelected(false);
}

void QMediaOptions::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), m_preview ? QColor(Qt::white) : QColor(36, 36, 36));
}

void QMediaOptions::resizeEvent(QResizeEvent*)
{
  const QList<QMediaOption*> t = tabs();
  const int w = width() / 3;
  t[0]->setGeometry(0, 0, w, 24);
  // QRect::right() is left + width - 1, so each tab starts on the last column of the one before. A
  // strip 302 wide gives w = 100, tabs at 0, 99 and 198, and a last tab 102 wide.
  t[1]->setGeometry(t[0]->geometry().right(), 0, w, 24);
  t[2]->setGeometry(t[1]->geometry().right(), 0, width() - 2 * w, 24);
}

QMediaPreview::QMediaPreview(QWidget* parent) : QWidget(parent)
{
  m_editor = new kvMediaPropertyWidget(QString(), this);
  m_editor->hide();
}

QMediaPreview::~QMediaPreview() = default;

int QMediaPreview::infoTop() const { return m_editor->geometry().top() - 80; }

void QMediaPreview::scalePicture()
{
  // After a clear the pointer has to stay null through a resize, or the old facts would be painted
  // again.
  if (m_source.isNull() && !m_picture) return;
  // The picture fits the pane less 8 pixels each side and stays above the
  // facts, so neither is cut off nor drawn over the other.
  QSize box = rect().adjusted(8, 8, -8, -8).size();
  // In a pane 600 high infoTop() is 196, so the picture gets at most 180 rows. The lower bound of
  // 1 covers panes so small that infoTop() turns negative.
  box.setHeight(std::max(1, std::min(box.height(), infoTop() - 16)));
  if (m_source.isNull()) {
    m_picture = std::make_unique<QPixmap>();
    return;
  }
  // Scaled from the source each time, so repeated resizes lose no detail; small pictures are
  // enlarged to the box.
  m_picture = std::make_unique<QPixmap>(
      QPixmap::fromImage(m_source).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void QMediaPreview::setImage(const QImage& image)
{
  m_source = image;
  m_picture.reset();
  if (image.isNull()) m_picture = std::make_unique<QPixmap>();
  else scalePicture();
  update();
}

// Centred across the pane and between its top and the facts: with infoTop() at 196, a picture 180
// high starts at y = 8.
QPoint QMediaPreview::picturePos() const
{
  if (!m_picture) return QPoint();
  return QPoint((width() - m_picture->width()) / 2, (infoTop() - m_picture->height()) / 2);
}

void QMediaPreview::showItem(QMediaFileItem* item)
{
  if (!item) return;
  if (item->isFolder()) {
    clear();
    return;
  }
  m_picture.reset();
  // A picture file that cannot be read leaves an empty picture.
  m_source = QImage(item->infoText());
  if (m_source.isNull()) m_picture = std::make_unique<QPixmap>();
  else scalePicture();
  m_editor->show();
  if (item->isImageFile()) {
    m_info.clear();
  } else {
    // Set before showProperties, which opens this path and not one taken from the metadata.
    m_itemPath = item->absoluteFilePath();
    // Without metadata the facts show zeros and showProperties hides the editor again.
    QMetaData* m = item->metaData();
    m_info = QStringLiteral("%1\nfile size: %2\nframe size: %3 x %4\nframes: %5")
                 .arg(item->fileName(), formatSize(m ? (quint64)m->fileSize() : 0))
                 .arg(m ? m->videoWidth() : 0)
                 .arg(m ? m->videoHeight() : 0)
                 .arg(m ? m->videoFrames() : 0);
    showProperties(m);
  }
  update();
}

void QMediaPreview::showProperties(QMetaData* meta)
{
  hideProperties();
  if (!meta) return;
  if (!meta->isLoaded()) meta->onInfoLoaded();
  // The editor opens the file itself, in its loader thread (a clip still
  // being written or on a slow drive does not hold the window); the tile
  // keeps its own handle.
  m_editor->openFile(m_itemPath);
  m_editor->show();
}

void QMediaPreview::hideProperties() { m_editor->hide(); }

// The facts text and the path keep their values; with no pixmap the text is not painted.
void QMediaPreview::clear()
{
  m_source = QImage();
  m_picture.reset();
  hideProperties();
  update();
}

void QMediaPreview::closing()
{
  m_source = QImage();
  m_picture.reset();
}

void QMediaPreview::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(36, 36, 36));
  if (!m_picture) return;
  p.drawPixmap(picturePos(), *m_picture);
  QFont f = font();
  f.setPointSize(11);
  f.setStyleStrategy(QFont::PreferAntialias);
  p.setFont(f);
  p.setPen(Qt::white);
  QRect r = rect().adjusted(16, 0, -16, -16);
  r.setTop(infoTop());
  p.drawText(r, Qt::AlignLeft | Qt::AlignTop, m_info);
}

void QMediaPreview::resizeEvent(QResizeEvent*)
{
  // Comes before scalePicture, which reads the editor's top through infoTop(). At a height of 600
  // the editor's top is 300 - 24 = 276.
  m_editor->setGeometry(QRect(0, height() / 2, width(), height() / 2).adjusted(8, -24, -8, -8));
  scalePicture();
}

void QMediaProfiles::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(127, 127, 127));
}
