/*
 * Shows the properties of one media file in a dialog and lets the user pick another. A path comes
 * from the caller or, when that is empty, from the chooser, which runs inside the constructor
 * before the view is made; later picks go to the view's openFile. browse keeps the chooser's
 * folder and filter in the application's settings. Closing shuts the view down for good, and the
 * result the buttons have set is what the caller reads.
 */
#include "kvmediapropertydialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPushButton>
#include <QSettings>

#include "kvcapture/qtpropertybrowser/kvmediapropertywidget.h"

namespace {

QString platformChooser(const QString& folder, const QString& filters, QString* selected)
{
  return QFileDialog::getOpenFileName(nullptr, QObject::tr("Load Media..."), folder, filters, selected);
}

// Shared by all dialogs of the process, so a replacement stays in force until setChooser is called
// again.
kvMediaPropertyDialog::Chooser g_chooser = platformChooser;

} // namespace

void kvMediaPropertyDialog::setChooser(Chooser c) { g_chooser = c ? c : platformChooser; }

QString kvMediaPropertyDialog::filterList()
{
  // The chosen entry's text is what browse stores and preselects next time, so rewording an entry
  // makes a remembered filter match nothing.
  static const char* const entries[] = {
      "All Files (*.*)", "AVI ODML (*.avi)", "QuickTime (*.mov *.qt)", "RED Camera (*.r3d)",
      "MXF Sony/Avid/P2/Omneon/Pinnacle/DCP (*.mxf)", "Log 10Bit (*.cin *.dpx)",
      "HDR YUV RAW Stream (*.khdr *.hdr *.yuv)",
      "YUV Stills (*.y *.yuv *.qnt *.raw *.yuv8 *.yuv10 *.yuv16 *.v210)", "Quantel (*.vpb)", "Jaleo Files (*.js)",
      "Avid DS-SDHD (*.gen)", "Avid OMF (*.omf *.omfi)", "AVC-HD (*.m2ts *.mts)",
      "MPEG-2 Files (*.mpg *.mpeg *.m2t *.m2p *.m2v *.mts *.mp3 *.vob *.ac3)", "MPEG-3 Audio (*.mp3 *.mp2 *.mp1)",
      "MPEG-4 Files (*.mp4 *.mpv)", "Realtime Stills (*.dng *.rmf *.cdx *.krw *.tga *.tiff *.ari *.jp2)",
      "Importable Stills (*.bmp *.sgi *.psd *.vsr *.ras *.jpg *.dib *.gif *.jpeg *.pic *.pict *.png *.rla *.rle "
      "*.sun)",
      "Windows Media (*.wmv)", "Matroska (*.mkv)", "Phantom Cine (*.cine)", "Grass Valley GXF (*.gxf)",
      "Leitch/Harris (*.lxf)", "Iridas IHSS (*.ihss)", "IFX Piranha (*.arc)", "Video Toaster (*.rtv)",
      "Real Time Index (*.rtin *.ruzuvor)", "Component Files (*.lum *.luma *.rmy *.bmy *.red *.blu *.grn)",
      "DVS Video (*.dvs)", "VC-1 (*.vc1)", "Film Strip (*.flm)", "Stereo 3D (*.stereo *.kv3d)",
      "Audio Files (*.wav *.bwf *.aif *.aiff *.mp3 *.8svx *.au *.avr *.gsm *.hcom *.iff *.pcm *.sf *.smp *.snd *.voc "
      "*.wve)"};
  QStringList all;
  for (const char* e : entries) all << QString::fromLatin1(e);
  return all.join(QStringLiteral(";;")) + QStringLiteral("\nAll Files (*.*)");
}

kvMediaPropertyDialog::kvMediaPropertyDialog(bool acceptMode, const QString& path) : QDialog(nullptr), m_path(path)
{
  m_accept = new QPushButton(tr("Accept"), this);
  connect(m_accept, SIGNAL(clicked()), this, SLOT(onAccept()));
  m_open = new QPushButton(tr("Open"), this);
  connect(m_open, SIGNAL(clicked()), this, SLOT(onBrowse()));
  // Both buttons exist in either mode and share one place in resizeEvent; hiding one decides which
  // is seen.
  if (acceptMode) m_open->hide();
  else m_accept->hide();
  m_close = new QPushButton(tr("Close"), this);
  connect(m_close, SIGNAL(clicked()), this, SLOT(onCancel()));
  if (m_path.isEmpty()) m_path = browse();
  // The view opens this first file within its constructor, while files picked later are opened by
  // its loader thread. After a cancelled chooser the path is empty and the view stays empty.
  m_view = new kvMediaPropertyWidget(m_path, this);
  // A file dropped on the dialog's tree is shown there.
  m_view->setAcceptDrops(true);
  setMinimumSize(400, 400);
  resize(400, 400);
  setResult(0);
}

QString kvMediaPropertyDialog::browse()
{
  QSettings settings("Corvane", "lumrix");
  const QString folder = settings.value("loadpath").toString();
  QString selected = settings.value("filter").toString();
  const QString chosen = g_chooser(folder, filterList(), &selected);
  // On cancel neither the settings nor m_path change.
  if (chosen.isEmpty()) return QString();
  settings.setValue("loadpath", QFileInfo(chosen).absolutePath());
  settings.setValue("filter", selected);
  m_path = chosen;
  return chosen;
}

QParamList kvMediaPropertyDialog::params() const { return m_view->params(); }

void kvMediaPropertyDialog::onBrowse()
{
  const QString chosen = browse();
  if (!chosen.isEmpty()) m_view->openFile(chosen);
}

void kvMediaPropertyDialog::onAccept()
{
  setResult(1);
  close();
}

void kvMediaPropertyDialog::onCancel()
{
  setResult(0);
  close();
}

void kvMediaPropertyDialog::closeEvent(QCloseEvent* e)
{
  // May hold the window for up to about two seconds while a running open is cancelled. The view
  // cannot show another file afterwards.
  m_view->shutdown();
  // The result the buttons set stays.
  e->accept();
  hide();
}

void kvMediaPropertyDialog::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(60, 60, 60));
}

void kvMediaPropertyDialog::resizeEvent(QResizeEvent*)
{
  m_view->setGeometry(0, 0, width(), height() - 24);
  const int y = m_view->geometry().bottom() + 2;
  m_open->setGeometry(2, y, 80, 22);
  m_accept->setGeometry(2, y, 80, 22);
  m_close->setGeometry(width() - 82, y, 80, 22);
}
