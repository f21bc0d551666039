/*
 * Builds the scope layout dialog and arranges its widgets: layout buttons along the top, tiles at
 * the left, the options panel at the right. The constructor makes the widgets first, then selects
 * the stored tile, and only then applies the stored layout, which may hide that tile. A layout
 * change runs through applyLayout(), fitToLayout() and layoutTiles(): visibility and selection,
 * then window size, then child geometry. These steps share m_layout and the column and row each
 * tile carries.
 */
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSettings>

#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qscopewidget.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"

QScopeConfig::QScopeConfig(const QString& group, QWidget* parent) : QDialog(parent), settingsGroup(group)
{
  setWindowTitle(group);
  chooseFile = [this](bool save, const QString& caption) {
    const QString filter = QStringLiteral("*.hssc");
    return save ? QFileDialog::getSaveFileName(this, caption, QString(), filter)
                : QFileDialog::getOpenFileName(this, caption, QString(), filter);
  };
  m_layout = 6;
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    if (!s.childGroups().contains(QStringLiteral("quadrants"))) writeDefaults();
  }
  // Both arrays and m_layoutButtons share one index, and markLayoutButton() relies on the same
  // order: index 3 is the 4-tile button, index 4 the 6-tile one.
  const int counts[5] = {1, 2, 3, 4, 6};
  const char* images[5] = {":/images/quad1.png", ":/images/quad2.png", nullptr, ":/images/quad4.png",
                           ":/images/quad6.png"};
  for (int i = 0; i < 5; ++i) {
    // Three tiles are a stored layout only: no button offers them.
    if (!images[i]) continue;
    QImageButton* b = new QImageButton(QString::fromLatin1(images[i]), this);
    b->setFocusPolicy(Qt::NoFocus);
    const int count = counts[i];
    connect(b, &QImageButton::clicked, this, [this, count] { chooseLayout(count); });
    m_layoutButtons[i] = b;
  }
  m_controls = new QControlGroup(true, this);
  m_controls->setScopeType(1, false);
  m_controls->configureTypeButtons(true, true, true, true);
  m_controls->applyTheme();
  // Tiles are numbered row by row, so column 2, row 1 gets index 5.
  int index = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      QScopeWidget* tile = new QScopeWidget(index++, x, y, this);
      connect(tile, &QScopeWidget::clicked, this, &QScopeConfig::onScopeClicked);
      tile->setScopeType(readSetting(QStringLiteral("type"), x, y).toInt());
      m_tiles.append(tile);
    }
  restoreSettings(true);

  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.beginGroup(QStringLiteral("quadrants"));
  // A value too short to name a column and a row counts as none stored.
  const QString last = s.value(QStringLiteral("last_quad")).toString();
  // The text is the column digit, then the row digit: "21" is column 2, row 1. A character that is
  // no digit counts as 0, and a position without a tile selects nothing.
  int x = 0, y = 0;
  if (last.size() >= 2) {
    x = last.at(0).isDigit() ? last.at(0).digitValue() : 0;
    y = last.at(1).isDigit() ? last.at(1).digitValue() : 0;
  }
  if (tileAt(x, y)) selectQuad(x, y);
  if (s.contains(QStringLiteral("count_quad"))) m_layout = s.value(QStringLiteral("count_quad")).toInt();
  s.endGroup();
  applyLayout();
  markLayoutButton(m_layout);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    int px = 0, py = 0;
    const QSize frame = frameGeometry().size();
    if (frame.width() > area.right()) px = area.right() - frame.width();
    // The left and top limits come last, so they win when the dialog is larger than the screen:
    // with an area from 0 to 1279 and a frame 1406 wide, px is first -127, then 0.
    if (px < area.left()) px = area.left();
    if (frame.height() > area.bottom()) py = area.bottom() - frame.height();
    if (py < area.top()) py = area.top();
    move(px, py);
  }
  m_constructing = false;
}

QScopeWidget* QScopeConfig::tileAt(int x, int y) const
{
  for (QScopeWidget* t : m_tiles)
    if (t->quadX() == x && t->quadY() == y) return t;
  return nullptr;
}

QScopeWidget* QScopeConfig::selectedTile() const
{
  for (QScopeWidget* t : m_tiles)
    if (t->isSelected()) return t;
  return nullptr;
}

// Layout 3 shows the whole top row plus the tile at column 1, row 1. Column 0, row 0 shows in
// every layout, which is why applyLayout() can fall back to it.
bool QScopeConfig::tileShown(int layout, int x, int y)
{
  switch (layout) {
  case 1: return x == 0 && y == 0;
  case 2: return y == 0 && x <= 1;
  case 3: return y == 0 || x == 1;
  case 4: return x <= 1;
  default: return true;
  }
}

// A count of 3 picks index 2, which has no button, so no button stays marked.
void QScopeConfig::markLayoutButton(int count)
{
  int chosen;
  switch (count) {
  case 2: chosen = 1; break;
  case 3: chosen = 2; break;
  case 4: chosen = 3; break;
  case 6: chosen = 4; break;
  default: chosen = 0;
  }
  for (int i = 0; i < 5; ++i)
    if (m_layoutButtons[i]) m_layoutButtons[i]->setSelected(i == chosen);
}

void QScopeConfig::applyLayout()
{
  // Taken before the loop, which deselects hidden tiles; afterwards a lost selection could not be
  // told from none at all.
  QScopeWidget* was = selectedTile();
  for (QScopeWidget* t : m_tiles) {
    const bool shown = tileShown(m_layout, t->quadX(), t->quadY());
    t->setVisible(shown);
    if (!shown && t->isSelected()) t->setSelected(false, false);
  }
  // The selected tile went with the layout: the first tile takes over.
  if (was && !was->isSelected()) selectQuad(0, 0);
  else if (!selectedTile()) {
    m_selX = -1;
    m_selY = -1;
  }
  fitToLayout();
}

void QScopeConfig::fitToLayout()
{
  // The high-dpi allowance once, however often the layout changes.
  setFixedSize((m_layout == 6 ? 1406 : 1086) + dpiPadding(), 480);
  // Needed besides resizeEvent(): layouts 2 and 4 have the same window size, so switching between
  // them causes no resize.
  layoutTiles();
}

QRect QScopeConfig::tileArea() const { return rect().adjusted(8, 48, -438, -8); }

void QScopeConfig::layoutTiles()
{
  // The position advances only for buttons that exist, so the missing one leaves no gap: 8, 115,
  // 222, 329.
  int bx = 8;
  for (QImageButton* b : m_layoutButtons) {
    if (!b) continue;
    b->setGeometry(bx, 0, 100, 48);
    bx += 99 + 8;
  }
  if (m_controls) m_controls->setGeometry(width() - 430, 25, 414, 449);
  QRect area = tileArea();
  int w, h;
  switch (m_layout) {
  case 1: w = 640; h = 428; break;
  case 2:
    // Cuts a quarter off the top and bottom to centre the single row: a height of 424 loses 106
    // twice and leaves 212.
    area.adjust(0, area.height() / 4, 0, -(area.height() / 4));
    w = area.width() / 2;
    h = area.height();
    break;
  case 3: w = 212; h = 142; break;
  case 4: w = area.width() / 2; h = area.height() / 2; break;
  default: w = area.width() / 3; h = area.height() / 2;
  }
  for (QScopeWidget* t : m_tiles) {
    // The top row's tiles stack down the left edge by column, 212 x 142 each; the lower tile fills
    // 424 x 426 beside them, matching the stack's height.
    if (m_layout == 3) {
      if (t->quadY() == 0) t->setGeometry(area.left(), area.top() + t->quadX() * h, w, h);
      else t->setGeometry(area.left() + w, area.top(), 2 * w, 3 * h);
    } else {
      t->setGeometry(area.left() + t->quadX() * w, area.top() + t->quadY() * h, w, h);
    }
  }
}

void QScopeConfig::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(55, 55, 55));
  kvDrawDim(&p, rect());
}

void QScopeConfig::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  layoutTiles();
}

void QScopeConfig::applyTheme()
{
  if (m_controls) m_controls->applyTheme();
}

void QScopeConfig::onDisplayShader()
{
  // Its own window, gone when it closes: the main window keeps the one it
  // shows from its menu.
  QShaderConfig shader;
  shader.exec();
}
