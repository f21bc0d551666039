/*
 * Provides the start page of the file check and the dialog that picks its profile. The page stacks
 * three tiles: the top place is shared by an open tile and three verdict tiles, switched by
 * setMediaLoaded and setState, and the tiles below lead to details and profile. Clicks on active
 * tiles are passed on as signals of the page. The profile name and the auto flag live in the
 * settings, which the page reads when built and which both the page and the dialog write.
 */
#include "qfilecheckbasic.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/conformqc/qcprofiles.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "qflatbutton.h"

// Q_INIT_RESOURCE declares an external function and must not be expanded inside a namespace, so
// this wrapper stays outside the unnamed one below.
static void registerFileCheckImages() { Q_INIT_RESOURCE(filecheckimages); }

namespace {

// The writers spell this group out as the prefix "File Check/" in their keys; both forms must
// agree or stored values are not found again.
const char kGroup[] = "File Check";

void initImages()
{
  static bool done = false;
  if (done) return;
  done = true;
  registerFileCheckImages();
}

} // namespace

// ---------------------------------------------------------------------------

QFileCheckButton::QFileCheckButton(const char* image, const char* selectedImage, const char* signal,
                                   const QString& title, QFileCheckBasic* parent)
    : QWidget(parent), m_title(title)
{
  // The pictures must be registered before setImage below asks for them by their ":/images" paths.
  initImages();
  m_status = new QLabel(this);
  QString style;
  appendStyleColor(style, "color", QColor(234, 234, 234, 255));
  // Alpha 0 leaves the label transparent, so the tile shows through behind the status text.
  appendStyleColor(style, "background-color", QColor(240, 240, 240, 0));
  appendStyleColor(style, "border-color", QColor(0, 0, 0, 255));
  const int points = scaleForDpi(11, true);
  style += QString("font: %1pt \"%2\";").arg(points).arg(getThemeFont(QStringLiteral("normal"), points).family());
  m_status->setStyleSheet(style);
  m_status->hide();

  m_image = new QTransportButton(false, "", this);
  m_image->setImage(image);
  m_image->setSelectedImage(selectedImage);
  m_image->setFixedOpacity(1.0, true);
  m_image->setMouseEnabled(false);
  // Without a signal the tile is display only. With one, both the picture and the tile are
  // connected to it, because the picture is a child widget that covers part of the tile and takes
  // the clicks made there.
  if (signal && parent) {
    connect(m_image, SIGNAL(clicked()), parent, signal);
    connect(this, SIGNAL(clicked()), parent, signal);
    m_clickable = true;
    m_image->setMouseEnabled(true);
  }
}

QString QFileCheckButton::status() const { return m_status->text(); }

// An empty text hides the label altogether.
void QFileCheckButton::setStatus(const QString& text)
{
  m_status->setText(text);
  m_status->setVisible(!text.isEmpty());
}

void QFileCheckButton::setTitle(const QString& text)
{
  m_title = text;
  update();
}

void QFileCheckButton::setDetail(const QString& text)
{
  m_detail = text;
  update();
}

// Keeps the tile and its picture in step; changing only one would leave part of the area reacting
// differently.
void QFileCheckButton::setClickable(bool on)
{
  m_clickable = on;
  m_image->setMouseEnabled(on);
}

// The picture has a 12 pixel margin and so fills a tile 152 high: 12 + 128 + 12. The status sits
// at the lower right, from x 340 to 499 in a tile 512 wide.
void QFileCheckButton::resizeEvent(QResizeEvent*)
{
  m_image->setGeometry(12, 12, 128, 128);
  m_status->setGeometry(width() - 172, height() - 30, 160, 24);
}

void QFileCheckButton::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(33, 199, 234), 1));
  p.setBrush(QColor(65, 65, 65));
  p.drawRoundedRect(rect(), 3, 3, Qt::AbsoluteSize);
  p.setBrush(Qt::NoBrush);
  QFont font = p.font();
  font.setPointSize(font.pointSize() + 2);
  p.setFont(font);
  p.setPen(QColor(234, 234, 234));
  // The detail follows the title after a blank line; without one the title stands alone.
  const QString text = m_detail.isEmpty() ? m_title : QString("%1\n\n%2").arg(m_title, m_detail);
  // The text starts at 152, which is the picture's 12 + 128 plus a gap of 12.
  p.drawText(rect().adjusted(152, 12, -12, -12), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
  kvDrawDim(&p, rect());
}

void QFileCheckButton::enterEvent(QEvent*)
{
  if (m_clickable) setCursor(Qt::PointingHandCursor);
}

// Clearing the flag here means a release that comes later gives no click.
void QFileCheckButton::leaveEvent(QEvent*)
{
  m_pressed = false;
  m_image->setSelected(false);
  if (m_clickable) setCursor(Qt::ArrowCursor);
}

void QFileCheckButton::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !m_clickable) return;
  m_pressed = true;
  m_image->setSelected(true);
}

// Counts as a click only if a left press on this tile set the flag before and nothing has cleared
// it since.
void QFileCheckButton::mouseReleaseEvent(QMouseEvent*)
{
  if (!m_pressed) return;
  m_pressed = false;
  m_image->setSelected(false);
  emit clicked();
}

// ---------------------------------------------------------------------------

QFileCheckBasic::QFileCheckBasic(QWidget* parent) : QWidget(parent)
{
  m_open = new QFileCheckButton(":/images/add_file.png", ":/images/add_file_sel.png", SIGNAL(addMedia()),
                                tr("Open a file"), this);
  m_details = new QFileCheckButton(":/images/details.png", ":/images/details_sel.png", SIGNAL(showDetails()),
                                   tr("Show full details"), this);
  m_profile = new QFileCheckButton(":/images/edit.png", ":/images/edit_sel.png", SIGNAL(editDetails()),
                                   tr("Choose and/or edit a profile"), this);
  m_valid = new QFileCheckButton(":/images/passed.png", ":/images/passed.png", nullptr, tr("Current media is valid"),
                                 this);
  m_issue = new QFileCheckButton(":/images/failed.png", ":/images/failed.png", nullptr,
                                 tr("Current media has an issue"), this);
  m_invalid = new QFileCheckButton(":/images/error.png", ":/images/error.png", nullptr,
                                   tr("Current media is invalid"), this);
  for (QFileCheckButton* t : {m_valid, m_issue, m_invalid}) t->setClickable(false);

  bool autoAnalysis = false;
  const QString name = readCheckSettings(&autoAnalysis);
  // With no stored profile the tile shows its title only.
  if (!name.isEmpty()) m_profile->setDetail(tr("Current profile: ") + name);
  showProfileStatus(autoAnalysis);
  // The page starts without media, so only the open tile is visible in the shared top place.
  m_invalid->hide();
  m_valid->hide();
  m_issue->hide();
}

void QFileCheckBasic::showProfileStatus(bool autoAnalysis)
{
  m_profile->setStatus(autoAnalysis ? tr("Auto Analysis: On") : tr("Auto Analysis: Off"));
}

// Loading media shows the valid tile straight away; it stays until setState chooses another
// verdict. Unloading brings the open tile back and hides all verdicts.
void QFileCheckBasic::setMediaLoaded(bool loaded)
{
  m_open->setVisible(!loaded);
  m_valid->setVisible(loaded);
  m_issue->hide();
  m_invalid->hide();
}

// Shows one verdict: 0 is valid, 2 and above an issue, below 0 invalid. The open tile is not
// touched although it lies in the same place, so setMediaLoaded(true) has to hide it first.
void QFileCheckBasic::setState(int state)
{
  m_state = state;
  // State 1 is remembered but leaves the visible tiles as they are.
  if (state == 1) return;
  m_valid->setVisible(state == 0);
  m_issue->setVisible(state >= 2);
  m_invalid->setVisible(state < 0);
}

void QFileCheckBasic::setPassText(const QString& text)
{
  m_passText = text;
  m_valid->setDetail(text);
}

void QFileCheckBasic::setFailText(const QString& text)
{
  m_failText = text;
  // The text appears on the invalid tile, not on the issue tile.
  m_invalid->setDetail(text);
}

// The auto flag is read only when a profile key exists, so without one the result is an empty name
// and false. The pointer may be null when the caller wants just the name.
QString QFileCheckBasic::readCheckSettings(bool* autoAnalysis)
{
  auto s = kvSettings();
  s->beginGroup(QLatin1String(kGroup));
  bool on = false;
  QString name;
  if (s->contains(QStringLiteral("profile"))) {
    name = s->value(QStringLiteral("profile")).toString();
    on = s->value(QStringLiteral("auto")).toBool();
  }
  s->endGroup();
  if (autoAnalysis) *autoAnalysis = on;
  return name;
}

void QFileCheckBasic::applyCheckSettings(const QString& name, bool autoAnalysis)
{
  {
    auto s = kvSettings();
    s->setValue(QStringLiteral("File Check/profile"), name);
    s->setValue(QStringLiteral("File Check/auto"), autoAnalysis);
  }
  // An empty name is stored all the same, but the tile keeps the detail it showed before.
  if (!name.isEmpty()) m_profile->setDetail(tr("Current profile: ") + name);
  showProfileStatus(autoAnalysis);
}

void QFileCheckBasic::resizeEvent(QResizeEvent*)
{
  // Centres a block of 512 by 480. In a page of 800 by 600 the top tile is at 144, 60; its
  // bottom() is 211, which puts the details tile at y 223 and the profile tile at 386.
  const QRect top((width() - 512) / 2, (height() - 480) / 2, 512, 152);
  for (QFileCheckButton* t : {m_open, m_valid, m_invalid, m_issue}) t->setGeometry(top);
  m_details->setGeometry(top.left(), top.bottom() + 12, 512, 152);
  m_profile->setGeometry(m_details->x(), m_details->geometry().bottom() + 12, 512, 152);
}

void QFileCheckBasic::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(40, 40, 40));
  kvDrawDim(&p, rect());
}

// ---------------------------------------------------------------------------

QFileCheckProfile::QFileCheckProfile(const QString& profile, bool autoAnalysis, QWidget* parent)
    : QDialog(parent), m_profile(profile), m_auto(autoAnalysis)
{
  m_cancel = new QFlatButton(QStringLiteral("cancel"), 12, this);
  connect(m_cancel, &QPushButton::clicked, this, &QFileCheckProfile::onCancelClicked);
  m_done = new QFlatButton(QStringLiteral("done"), 12, this);
  connect(m_done, &QPushButton::clicked, this, &QFileCheckProfile::onDoneClicked);

  m_autoBox = new QCheckBox(tr("Auto Analysis"), this);
  auto* style = new QBriscaKVStyle();
  // QWidget::setStyle does not take ownership, so the dialog is made the parent to have the style
  // deleted with it.
  style->setParent(this);
  m_autoBox->setStyle(style);
  m_autoBox->setChecked(autoAnalysis);
  connect(m_autoBox, &QCheckBox::clicked, this, &QFileCheckProfile::onAutoAnalysisClicked);

  // The list is read once, so profiles added while the dialog is open do not appear in the menu.
  m_names = listProfiles();
  m_menu = new QMenu(this);
  m_menu->setStyleSheet(menuStyleSheetSized(10));
  for (const QString& n : m_names) m_menu->addAction(n);

  m_selector = new QTransportButton(true, "", this);
  m_selector->setLabelSized(QString(), scaleForDpi(12, true), true);
  m_selector->setBackground(QColor(234, 234, 234), true);
  m_selector->setFillColor(QColor(0, 0, 0)); // the label's colour
  m_selector->setRounded(true);
  m_selector->setFixedOpacity(1.0, true);
  // The given profile is preselected only if it still exists with the same spelling and case;
  // otherwise the first name is taken. An empty list leaves the label empty.
  if (!m_names.isEmpty())
    m_selector->setLabel(!profile.isEmpty() && m_names.contains(profile, Qt::CaseSensitive) ? profile
                                                                                             : m_names.first(),
                         false);
  connect(m_selector, &QPushButton::clicked, this, &QFileCheckProfile::onMenuClicked);

  setFixedSize(dpiPadding() + 400, 320);
  setResult(0);
  // A resize event may come only when the dialog is shown, so the first layout is done directly.
  // It uses width() and height(), so the fixed size has to be set before.
  layOut();
}

// The choice is kept only as the selector's label until Done reads it.
void QFileCheckProfile::onMenuClicked()
{
  m_selector->setSelected(true);
  m_menu->setMinimumWidth(m_selector->width());
  // Blocks until the menu closes and gives null if it was dismissed, in which case the label
  // stays.
  QAction* chosen = m_menu->exec(m_selector->mapToGlobal(m_selector->rect().bottomLeft()));
  m_selector->setSelected(false);
  if (chosen) {
    m_selector->setLabel(chosen->text(), true);
    layOut();
  }
}

void QFileCheckProfile::onAutoAnalysisClicked(bool value) { m_auto = value; }

// Takes the choice from the widgets and writes it to the settings itself, so it is stored before
// chooseCheckProfile returns.
void QFileCheckProfile::onDoneClicked()
{
  m_profile = m_selector->label();
  m_auto = m_autoBox->isChecked();
  {
    auto s = kvSettings();
    s->setValue(QStringLiteral("File Check/profile"), m_profile);
    s->setValue(QStringLiteral("File Check/auto"), m_auto);
  }
  // Set before done(), which ends exec() and lets the caller ask for the outcome.
  m_result = 1;
  done(1);
}

void QFileCheckProfile::onCancelClicked()
{
  m_result = 0;
  done(0);
}

// Buttons are placed from the right edge: at width 400 Done covers 346 to 393 and Cancel 292 to
// 339, leaving gaps of 6.
void QFileCheckProfile::layOut()
{
  m_selector->setGeometry(6, 6, width() - 12, 26);
  const QRect sel = m_selector->geometry();
  m_autoBox->setGeometry(sel.left() + 6, sel.bottom() + 6, sel.width() - 6, 24);
  m_done->setGeometry(width() - 54, height() - 30, 48, 24);
  m_cancel->setGeometry(width() - 108, height() - 30, 48, 24);
}

void QFileCheckProfile::resizeEvent(QResizeEvent*) { layOut(); }

void QFileCheckProfile::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(55, 55, 55));
  kvDrawDim(&p, rect());
}

// Runs the dialog modally. Both references serve as start values and are changed only after Done;
// on Cancel they keep what the caller passed.
bool chooseCheckProfile(QString& name, bool& autoAnalysis, QWidget* parent)
{
  QFileCheckProfile dialog(name, autoAnalysis, parent);
  dialog.setWindowTitle(QStringLiteral("Select Profile Options"));
  dialog.exec();
  if (!dialog.accepted()) return false;
  name = dialog.profileName();
  autoAnalysis = dialog.autoAnalysis();
  return true;
}
