/*
 * Runs the scope panel: a layout dialog holds the stored options of the tiles, and this widget
 * keeps the working copy in scopes[] and passes it to the draw view. Signals from the dialog name
 * a tile by its quad x and y, slotOf turns that into a slot, the setter changes scopes[slot], and
 * updateScopeSlot hands the entry on and has a still picture drawn again. Line select takes
 * another path: it sends the source region to the engine in MEDIACMD blocks and tells the data
 * view through reflectOnDataView. Closing has an order: isClosing is set first, then the draw view
 * is shut down, and only then do the children go.
 */
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"

#include <math.h>
#include <string.h>

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qscopewidget.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include "kv_ctrl_base/kvdrawview/qkvdrawview.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/wavevector/scopeflags.h"
#include "placeholders/calllog.h"

// Q_INIT_RESOURCE declares a function of the global namespace, so it may not be expanded inside a
// namespace; that is why this wrapper stands above the unnamed one.
static void registerWaveVectorImages() { Q_INIT_RESOURCE(wavevectorimages); }

namespace {

// A command block as every sender here starts it: no field valid yet.
void freshCmd(MEDIACMD* c, int32_t command, int32_t item, uint32_t flags)
{
  // The block is zeroed first, so the OR into flags at the end leaves just the caller's bits.
  // Senders that carry other data in the mask fields, such as sendRegion, must overwrite the masks
  // after this call.
  memset(c, 0, sizeof *c);
  c->marker = MEDIACMD_MARKER;
  c->size = MEDIACMD_STD_SIZE;
  c->channel = -1;
  c->command = command;
  c->speed = MEDIACMD_SPEED_UNSET;
  c->videoMask = c->audioMask = c->dataMask = 0xFFFFFFFFu;
  c->value = c->start = c->end = -1;
  c->item = item;
  c->flags |= flags;
}

// Returns null for a count without a picture. The constructor then falls back to the single-tile
// image, while setLayoutImage keeps the one on show.
const char* imageOf(int count)
{
  switch (count) {
  case 1: return ":/images/quad1.png";
  case 2: return ":/images/quad2.png";
  case 3: return ":/images/quad31.png";
  case 4: return ":/images/quad4.png";
  case 6: return ":/images/quad6.png";
  default: return nullptr;
  }
}

// Ends with a finished rule, so that callers can append their font rule directly.
QString lightOnGrey()
{
  QString css;
  appendStyleColor(css, "color", QColor(234, 234, 234, 255));
  appendStyleColor(css, "background-color", QColor(50, 50, 50, 255));
  appendStyleColor(css, "border-color", QColor(50, 50, 50, 255));
  appendStyleColor(css, "selection-color", QColor(50, 50, 50, 255));
  appendStyleColor(css, "selection-background-color", QColor(234, 234, 234, 255));
  return css;
}

}  // namespace

QWaveVectorToolWidget::QWaveVectorToolWidget(const QString& title, int flag, QWidget* owner)
    : QToolWidget(title, owner)
{
  calllog::call("QWaveVectorToolWidget::QWaveVectorToolWidget", title, flag, owner);
  registerWaveVectorImages();
  isClosing = false;
  // Before any child: a change of window flags re-parents the panel, and
  // every child made by then is polished again under the style sheet.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  // A string-based connect to a slot the owner lacks would fail only at run time, with a warning,
  // so the owner's meta object is asked first. indexOfSlot wants the normalized signature, without
  // a space after the comma.
  if (owner && owner->metaObject()->indexOfSlot("onVideoFlag(QString,bool)") >= 0)
    connect(this, SIGNAL(videoFlag(QString, bool)), owner, SLOT(onVideoFlag(QString, bool)), Qt::UniqueConnection);

  // Made before the other children because its layout count picks the button image below, and
  // slotOf and applyScopeLayout both read from it.
  scopeConfig = new QScopeConfig(QStringLiteral("Scope Config"), this);
  connect(scopeConfig, &QScopeConfig::setScopeType, this, &QWaveVectorToolWidget::setScopeType);
  connect(scopeConfig, &QScopeConfig::updateCount, this, &QWaveVectorToolWidget::updateCount);
  connect(scopeConfig, QOverload<int, bool>::of(&QScopeConfig::toggleUpdateDEVio), this,
          &QWaveVectorToolWidget::toggleUpdateDEVio);
  connect(scopeConfig, QOverload<int, int, double>::of(&QScopeConfig::toggleZoom), this, &QWaveVectorToolWidget::toggleZoom);
  connect(scopeConfig, QOverload<int, int, int>::of(&QScopeConfig::trackIntensity), this, &QWaveVectorToolWidget::trackIntensity);
  connect(scopeConfig, QOverload<int, int, int>::of(&QScopeConfig::trackQuality), this, &QWaveVectorToolWidget::trackQuality);
  connect(scopeConfig, QOverload<int, int, int>::of(&QScopeConfig::trackGratBrightness), this, &QWaveVectorToolWidget::trackGratBrightness);
  connect(scopeConfig, QOverload<int, int, double>::of(&QScopeConfig::magChanged), this, &QWaveVectorToolWidget::magChanged);
  connect(scopeConfig, QOverload<int, int, double>::of(&QScopeConfig::panXChanged), this, &QWaveVectorToolWidget::panXChanged);
  connect(scopeConfig, QOverload<int, int, double>::of(&QScopeConfig::panYChanged), this, &QWaveVectorToolWidget::panYChanged);
  // Only the overload that takes a flag's name is connected here; the one that takes a bit must be
  // called directly.
  connect(scopeConfig, &QScopeConfig::setScopeFlag, this,
          qOverload<int, int, QString, bool>(&QWaveVectorToolWidget::setScopeFlag));
  connect(scopeConfig, &QScopeConfig::setScopeSetting, this, &QWaveVectorToolWidget::setScopeSetting);

  setMouseTracking(true);
  connect(this, &QToolWidget::trackVisible, this, &QWaveVectorToolWidget::onTrackVisible);

  const char* image = imageOf(scopeConfig->layout());
  m_layoutImage = QString::fromLatin1(image ? image : ":/images/quad1.png");
  layoutButton = new QImageButton(m_layoutImage, this);
  layoutButton->setFocusPolicy(Qt::NoFocus);
  connect(layoutButton, &QPushButton::clicked, this, &QWaveVectorToolWidget::onShowLayout);

  drawView = new QKVDrawView(this);
  connect(drawView, &QKVDrawView::toggleFull, this, &QWaveVectorToolWidget::onToggleFull);
  drawView->showData();
  drawView->hide();

  scopeView = new GLScopeView(this);
  connect(scopeView, &GLScopeView::hoverPoint, this, &QWaveVectorToolWidget::processMouseEvent);

  const QString fontRule = QStringLiteral("font: %1pt \"%2\";");
  // The menu has no parent, so the destructor deletes it, and its submenus with it.
  menu = new QMenu();
  menu->setStyleSheet(lightOnGrey() + fontRule.arg(18).arg(font().family()));
  QMenu* capture = menu->addMenu(tr("Capture"));
  connect(capture->addAction(tr("Frame")), &QAction::triggered, this, &QWaveVectorToolWidget::onFrameShot);
  connect(capture->addAction(tr("Frame (JPG)")), &QAction::triggered, this, &QWaveVectorToolWidget::onFrameJpg);
  menu->addSeparator();
  // Kept as a member because popMenu changes its text each time the menu opens.
  dataAction = new QAction(tr("Data View"), this);
  connect(dataAction, &QAction::triggered, this, &QWaveVectorToolWidget::toggleData);
  menu->addAction(dataAction);
  menu->addSeparator();
  // The kinds of scope the selected tile can show, as the layout dialog's
  // tiles name them ("Picture" is the video itself, not a scope kind).
  typeMenu = menu->addMenu(tr("Scope Type"));
  for (const auto& choice : scopeTypeChoices()) {
    if (choice.first == 0) continue;
    // Copied so that the lambda holds its own number; the loop variable is gone by the time the
    // action is triggered.
    const int number = choice.first;
    connect(typeMenu->addAction(tr(choice.second.toLatin1().constData())), &QAction::triggered, this,
            [this, number] { scopeConfig->chooseScopeType(number); });
  }
  connect(menu->addAction(tr("Scope Layout")), &QAction::triggered, this, &QWaveVectorToolWidget::onShowLayout);
  configButton = new QImageButton(QStringLiteral(":/images/config.png"), this);
  configButton->setActive(false);
  configButton->hide();
  connect(configButton, &QPushButton::clicked, this, &QWaveVectorToolWidget::popMenu);

  lineSelect = new QCheckBox(tr("Line Select"), this);
  lineSelect->setObjectName(QStringLiteral("ignore_font"));
  // QWidget::setStyle does not take ownership, so the panel keeps the pointer and deletes the
  // style itself.
  m_lineStyle = new QBriscaKVStyle();
  lineSelect->setStyle(m_lineStyle);
  QFont f = font();
  f.setPointSize(12);
  lineSelect->setFont(f);
  lineSelect->setFocusPolicy(Qt::NoFocus);
  lineSlider = new QCustomSlider(Qt::Horizontal, this);
  lineSlider->setRange(0, 100);
  lineSlider->setSingleStep(1);
  lineSlider->setPageStep(1);
  lineSlider->setValue(0);
  lineSlider->hide();
  lineLabel = new QLabel(QStringLiteral("Line : %1").arg(0), this);
  lineLabel->setStyleSheet(lightOnGrey() + fontRule.arg(font().pointSize()).arg(font().family()));
  lineLabel->hide();
  // Connected only after the slider has its range and value, so setting them up sends no region to
  // the engine.
  connectLineSelect(true);

  // No layout has this count, so the applyScopeLayout call at the end of the constructor cannot
  // return early and every used slot is filled from the store.
  layoutCount = -1;
  for (bool& u : updateEngine) u = true;

  restoreSettings(true, true);
  // Holds only until applyScopeLayout sets the minimum that belongs to the tile count.
  setMinimumSize(dpiPadding() + 250, 325);
  relayout();
  applyScopeLayout(false);
}

QWaveVectorToolWidget::~QWaveVectorToolWidget()
{
  // The render thread ends before the panel's children go.
  drawView->shutdown();
  delete menu;
  // The check box keeps a pointer to its style until it goes.
  delete lineSelect;
  // A deleted child has already left the panel's child list, so the base destructor does not
  // delete it a second time.
  lineSelect = nullptr;
  delete m_lineStyle;
}

// --- Layout and slots ---

int QWaveVectorToolWidget::slotOf(int x, int y) const { return scopeConfig->slotOfQuad(x, y); }

// Tells whether the tile's stored list has an entry named `key`. The named setters use it to
// ignore an option that the tile at that place does not have.
bool QWaveVectorToolWidget::quadHolds(int x, int y, const QString& key)
{
  int pos = -1;
  for (const auto& pair : scopeConfig->quadSettings(x, y, &pos))
    if (pair.first == key) return true;
  return false;
}

void QWaveVectorToolWidget::setLayoutImage(int count)
{
  const char* image = imageOf(count);
  if (!image) return;
  m_layoutImage = QString::fromLatin1(image);
  layoutButton->setImage(m_layoutImage);
}

// Callers change scopes[pos] first and then come here. The draw view is given the address of the
// entry itself, and the refresh lets a still picture show the change. A slot out of range is
// ignored.
void QWaveVectorToolWidget::updateScopeSlot(int pos, bool placeFromQuad)
{
  if (pos < 0 || pos >= kSlots) return;
  drawView->setScopeSlot(pos, &scopes[pos], placeFromQuad);
  refreshFrame();
}

// A running picture brings its next frame anyway. A stopped or paused one is sent to the position
// it already has, so that the frame goes through the scopes again with the new settings.
void QWaveVectorToolWidget::refreshFrame()
{
  KVPREVIEW engine = g_previewEngine;
  if (!engine) return;
  const int32_t state = KVPreview_CurState(engine);
  if (state == KVPREVIEW_STATE_STOP || state == KVPREVIEW_STATE_PAUSE)
    KVPreview_Seek(engine, KVPreview_CurPosition(engine, nullptr));
}

// Brings the panel to the dialog's tile count. False means that the count was already in force and
// nothing was done; true means that every used slot was restored from the store and handed on,
// which lets setScopeType skip its own work.
bool QWaveVectorToolWidget::applyScopeLayout(bool placeFromQuad)
{
  const int n = scopeConfig->layout();
  if (n == layoutCount) return false;
  layoutCount = n;
  setLayoutImage(n);
  drawView->setQuadCount(n);
  scopeView->setQuadCount(n);
  const int allowance = dpiPadding();
  // Each step in width adds 250 and each step in height 271: 325, 575, 825 by 325, 596, 867.
  // Layout 3 has no case of its own and takes the largest size.
  switch (n) {
  case 1: setMinimumSize(allowance + 325, 325); break;
  case 2: setMinimumSize(allowance + 575, 325); break;
  case 4: setMinimumSize(allowance + 575, 596); break;
  case 6: setMinimumSize(allowance + 825, 596); break;
  default: setMinimumSize(allowance + 825, 867); break;
  }
  // Layout 3 fills four slots: slots 0 to 3 are restored below and the switching off starts at
  // slot 4. For the other layouts the count is the number of slots, so layout 2 restores 0 and 1
  // and switches off from 2. updateAllScopes must keep to the same rule.
  const int used = n == 3 ? 4 : n;
  {
    // Every slot's list in one store object: a fresh store's new keys are
    // written once, not once a tile.
    QScopeConfig::StoreBatch batch(scopeConfig);
    for (int i = 0; i < used; ++i) {
      int pos = -1;
      const scopeflags::SettingsList list = scopeConfig->scopeSettings(i, &pos);
      scopeflags::restoreSettings(scopes[i], i, list,
                                  [this](const QString& name, bool on) { emit videoFlag(name, on); });
      updateScopeSlot(i, placeFromQuad);
    }
  }
  // Slots beyond the layout are switched off in the engine, or they would keep the settings of a
  // larger layout. Without an engine there is nothing to tell.
  for (int j = used; j < kSlots; ++j) {
    if (!g_previewEngine) break;
    MEDIACMD off;
    freshCmd(&off, MCMD_SET_ITEM, 64007, 0x10570);
    // dataMask carries the slot's number in this command, not a mask.
    off.dataMask = uint32_t(j);
    off.value = 0;
    off.start = off.end = 0;
    off.videoMask = off.audioMask = 0;
    mcmdSetMode(nullptr, &off);
  }
  // No wait before the places go again: the engine stores a slot's
  // settings on the caller's thread before the command returns.
  drawView->layoutScopes();
  // Needed once more, as the commands that switch slots off do not pass through updateScopeSlot
  // and its refresh.
  refreshFrame();
  return true;
}

// Hands every used slot on again without reading the store, so changes held in scopes[] go out as
// they are. Returns the number of slots in the layout, 4 for layout 3, and 0 while no layout has
// been applied (layoutCount is still -1).
int QWaveVectorToolWidget::updateAllScopes()
{
  calllog::call("QWaveVectorToolWidget::updateAllScopes");
  const int n = layoutCount == 3 ? 4 : layoutCount;
  for (int i = 0; i < n && i < kSlots; ++i) updateScopeSlot(i, true);
  return n < 0 ? 0 : n;
}

// The controls are placed from right to left, each from the x of the one before, so the order of
// the calls matters. Every offset is the control's width plus a gap of 3: at a width of 800 the
// button starts at 687, the check box at 574, the label at 497 and the slider at 324. The top 56
// pixels are the control bar; paintEvent relies on the same number.
void QWaveVectorToolWidget::relayout()
{
  const int w = width(), h = height();
  if (layoutButton->isHidden()) layoutButton->show();
  if (configButton->isVisible()) configButton->hide();
  layoutButton->setGeometry(w - 113, 3, 110, 48);
  drawView->setGeometry(0, 56, w, h - 56);
  scopeView->setGeometry(0, 56, w, h - 56);
  lineSelect->setGeometry(layoutButton->x() - 113, 14, 110, 20);
  lineLabel->setGeometry(lineSelect->x() - 77, 14, 74, 20);
  lineSlider->setGeometry(lineLabel->x() - 173, 16, 170, 16);
}

// --- Operations of the main window ---

void QWaveVectorToolWidget::stopScope()
{
  calllog::call("QWaveVectorToolWidget::stopScope");
  if (g_previewEngine) drawView->stopRendering();
}

// A hidden panel does not start rendering; showEvent makes up for it when the panel appears.
void QWaveVectorToolWidget::startScope()
{
  calllog::call("QWaveVectorToolWidget::startScope");
  if (isVisible() && g_previewEngine) drawView->startRendering();
}

// Rendering is stopped while the size changes. On a hidden panel startScope does nothing, so
// rendering then stays stopped until the panel is shown.
void QWaveVectorToolWidget::resizeVideo(int width, int height)
{
  calllog::call("QWaveVectorToolWidget::resizeVideo", width, height);
  stopScope();
  drawView->setVideoSize(width, height);
  startScope();
  drawView->resetView();
}

// Without an engine this ends in a request for a file, as onShowData does.
void QWaveVectorToolWidget::ensureDataShown()
{
  calllog::call("QWaveVectorToolWidget::ensureDataShown");
  if (!drawView->isDataShown()) onShowData();
}

void QWaveVectorToolWidget::showLayout()
{
  calllog::call("QWaveVectorToolWidget::showLayout");
  onShowLayout();
}

// Goes to the scope view only; the draw view gets its size through resizeVideo.
void QWaveVectorToolWidget::setVideoSize(QString name, int width, int height)
{
  calllog::call("QWaveVectorToolWidget::setVideoSize", name, width, height);
  scopeView->setVideoSize(name, width, height);
}

void QWaveVectorToolWidget::applyDim() { scopeConfig->applyTheme(); }

void QWaveVectorToolWidget::refreshDrawView() { drawView->refresh(); }

// The label belongs to `parent` and starts hidden, so the caller has to show it.
void QWaveVectorToolWidget::makeValueLabel(QLabel** out, QString text, QWidget* parent)
{
  QLabel* l = new QLabel(text, parent);
  *out = l;
  l->setObjectName(QStringLiteral("label"));
  QString css;
  appendStyleColor(css, "color", QColor(234, 234, 234, 255));
  appendStyleColor(css, "background-color", QColor(0, 0, 0, 0));
  css += QStringLiteral("font: %1pt \"Tahoma\";").arg(scaleForDpi(12, true));
  l->setStyleSheet(css);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  l->hide();
}

// `slot` must come from the SLOT macro; null or empty leaves the box unconnected. Like the labels,
// the box starts hidden.
void QWaveVectorToolWidget::makeSpinBox(QObject* receiver, QSpinBox** out, int value, int minimum, int maximum,
                                        const char* slot, QWidget* parent)
{
  QSpinBox* b = new QSpinBox(parent);
  *out = b;
  b->setObjectName(QStringLiteral("spin_box"));
  b->setStyleSheet(spinBoxStyleSheet());
  // The range goes before the value, because a spin box cuts a value to its current range: with
  // the default 0 to 99, a start value of 150 would become 99. The connection comes after both, so
  // the receiver does not hear the initial value.
  b->setRange(minimum, maximum);
  b->setValue(value);
  if (receiver && slot && *slot) connect(b, SIGNAL(valueChanged(int)), receiver, slot);
  b->hide();
}

// --- Slots ---

void QWaveVectorToolWidget::popMenu()
{
  // The entry names the view that is not on show at the moment.
  dataAction->setText(drawView->isDataShown() ? tr("Scope View") : tr("Data View"));
  menu->popup(configButton->mapToGlobal(configButton->rect().topRight()));
}

void QWaveVectorToolWidget::updateCount() { applyScopeLayout(true); }

// The dialog goes away with the panel; it does not come back by itself when the panel is shown
// again.
void QWaveVectorToolWidget::onTrackVisible(QString, bool visible)
{
  if (!visible && scopeConfig->isVisible()) scopeConfig->hide();
}

void QWaveVectorToolWidget::onShowLayout()
{
  // With no engine there is nothing to lay out, so a file is asked for instead. The two arguments
  // tell this request from the one for the data view, which sends them the other way round.
  if (!g_previewEngine) {
    emit requestFile(false, true);
    return;
  }
  updateAllScopes();
  if (scopeConfig->isHidden()) scopeConfig->show();
}

void QWaveVectorToolWidget::onShowData()
{
  if (!g_previewEngine) {
    emit requestFile(true, false);
    return;
  }
  drawView->showData();
  // Events waiting at this point are handled before the controls are placed, so other slots of
  // this panel may run in the middle of this method.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  relayout();
}

void QWaveVectorToolWidget::toggleData()
{
  // Unlike onShowData, the menu entry does nothing without an engine and asks for no file.
  if (g_previewEngine) onShowData();
}

void QWaveVectorToolWidget::onFrameShot() { emit snapShot(101); }

void QWaveVectorToolWidget::onFrameJpg() { emit snapShot(80); }

// Leaving full screen is always possible; entering it needs an engine.
void QWaveVectorToolWidget::onToggleFull()
{
  if (isFullScreen()) showNormal();
  else if (g_previewEngine) showFullScreen();
}

void QWaveVectorToolWidget::processMouseEvent(QMouseEvent*) {}

void QWaveVectorToolWidget::setScopeType(int x, int y)
{
  // A changed tile count has already restored every used slot, this one included, so nothing is
  // left to do.
  if (applyScopeLayout(false)) return;
  const int pos = slotOf(x, y);
  if (pos < 0) return;
  const scopeflags::SettingsList list = scopeConfig->quadSettings(x, y);
  for (const auto& pair : list)
    if (pair.first == QLatin1String("type")) {
      // The new kind takes its stored options as a restart would give them,
      // not the old kind's bits.
      ScopeSlot& s = scopes[pos];
      // No callback is passed, so restoring a single tile emits no videoFlag, unlike a change of
      // layout.
      scopeflags::restoreSettings(s, pos, list, nullptr);
      // A quality of 0 after the restore is replaced by 60 before the slot is handed on.
      if (s.quality == 0) s.quality = 60;
      updateScopeSlot(pos, true);
      return;
    }
}

// Flags of the main video are passed on before the tile is looked up, as they belong to no slot.
// For the rest, applyNamedFlag changes the slot and says whether the view has to hear of it.
void QWaveVectorToolWidget::setScopeFlag(int x, int y, QString flag, bool enable)
{
  if (scopeflags::isVideoFlag(flag)) {
    emit videoFlag(flag, enable);
    return;
  }
  const int pos = slotOf(x, y);
  if (pos < 0 || !quadHolds(x, y, flag)) return;
  const bool send = scopeflags::applyNamedFlag(scopes[pos], flag, enable);
  if (send && updateEngine[pos]) updateScopeSlot(pos, false);
  // Also covers the case where nothing was handed on, because the flag did not ask for it or the
  // slot's updates are off.
  refreshFrame();
}

// Takes the bit itself, so there is no name to look up in the tile's list, and the picture is
// refreshed only when the slot is handed on.
void QWaveVectorToolWidget::setScopeFlag(int x, int y, uint32_t flag, bool enable)
{
  const int pos = slotOf(x, y);
  if (pos < 0) return;
  if (scopeflags::applyFlagBit(scopes[pos], flag, enable) && updateEngine[pos]) updateScopeSlot(pos, false);
}

void QWaveVectorToolWidget::setScopeSetting(int x, int y, QString flag, int value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || !quadHolds(x, y, flag)) return;
  // The value is stored even while updates are off for the slot; it then goes out with the slot's
  // next update.
  scopeflags::applySetting(scopes[pos], flag, value);
  if (updateEngine[pos]) updateScopeSlot(pos, false);
  refreshFrame();
}

// A repeated value stops here, which spares a still picture a needless seek. updateEngine is not
// asked: intensity, quality, graticule brightness, magnification and pan go out even when a slot's
// updates are off.
void QWaveVectorToolWidget::trackIntensity(int x, int y, int value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || scopes[pos].intensity == value) return;
  scopes[pos].intensity = value;
  updateScopeSlot(pos, false);
}

void QWaveVectorToolWidget::trackQuality(int x, int y, int value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || scopes[pos].quality == value) return;
  scopes[pos].quality = value;
  updateScopeSlot(pos, false);
}

void QWaveVectorToolWidget::trackGratBrightness(int x, int y, int value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || scopes[pos].gratBrightness == value) return;
  scopes[pos].gratBrightness = value;
  updateScopeSlot(pos, false);
}

// A number that changed, or either side no number at all.
static bool differs(double a, double b) { return a != b || !(a == a) || !(b == b); }

// A value equal to the stored one is dropped, but a NaN on either side counts as a change, so a
// stored NaN can be replaced: NaN to 1.0 is handed on, 1.0 to 1.0 is not. The two pan setters
// follow the same rule.
void QWaveVectorToolWidget::magChanged(int x, int y, double value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || !differs(scopes[pos].mag, value)) return;
  scopes[pos].mag = value;
  updateScopeSlot(pos, false);
}

void QWaveVectorToolWidget::panXChanged(int x, int y, double value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || !differs(scopes[pos].panX, value)) return;
  scopes[pos].panX = value;
  updateScopeSlot(pos, false);
}

void QWaveVectorToolWidget::panYChanged(int x, int y, double value)
{
  const int pos = slotOf(x, y);
  if (pos < 0 || !differs(scopes[pos].panY, value)) return;
  scopes[pos].panY = value;
  updateScopeSlot(pos, false);
}

// `pos` is a slot number here, not a quad place. Turning updates on again sends nothing by itself;
// what was held back waits in scopes[] for the slot's next update.
void QWaveVectorToolWidget::toggleUpdateDEVio(int pos, bool enabled)
{
  if (pos >= 0 && pos < kSlots) updateEngine[pos] = enabled;
}

// The zoom lives in the scope view alone; scopes[] does not hold it, so it is not part of what
// updateScopeSlot passes on.
void QWaveVectorToolWidget::toggleZoom(int x, int y, double value)
{
  const int pos = slotOf(x, y);
  if (pos >= 0) scopeView->setZoom(pos, value);
}

// --- Events ---

void QWaveVectorToolWidget::mouseDoubleClickEvent(QMouseEvent*) { onToggleFull(); }

void QWaveVectorToolWidget::paintEvent(QPaintEvent* event)
{
  QToolWidget::paintEvent(event);
  QPainter p(this);
  // Black behind the views, leaving the 56-pixel control bar as the base class painted it.
  p.fillRect(QRect(0, 56, width(), height() - 56), Qt::black);
}

void QWaveVectorToolWidget::resizeEvent(QResizeEvent*) { relayout(); }

void QWaveVectorToolWidget::showEvent(QShowEvent* event)
{
  QToolWidget::showEvent(event);
  startScope();
  // startScope does nothing without an engine; this call starts the draw view in that case too.
  drawView->startRendering();
  updateAllScopes();
}

void QWaveVectorToolWidget::hideEvent(QHideEvent* event)
{
  // closing() has already shut the draw view down, so a hide that follows it must not reach for
  // the rendering again.
  if (isClosing) return;
  stopScope();
  drawView->stopRendering();
  QToolWidget::hideEvent(event);
}

// The menu is reached with the context-menu button or a right click.
void QWaveVectorToolWidget::contextMenuEvent(QContextMenuEvent* event)
{
  dataAction->setText(tr("Data View"));
  menu->popup(event->globalPos());
}

void QWaveVectorToolWidget::closing()
{
  // Set first, because closing can hide the panel and hideEvent looks at this flag.
  isClosing = true;
  drawView->shutdown();
  scopeView->stopDrawing();
  scopeConfig->saveWindowState();
  if (!isFullScreen()) QToolWidget::closing();
}

// --- Line select and the scope source region ---

int32_t QWaveVectorToolWidget::engineLines()
{
  MEDIACMD c;
  // The answer comes back in the same block. freshCmd set start to -1, so that is what the caller
  // gets when nothing fills the field in. engineSamples works the same way.
  freshCmd(&c, MCMD_GET_ITEM, 700, 0x10040);
  mcmdSetMode(nullptr, &c);
  return c.start;
}

int32_t QWaveVectorToolWidget::engineSamples()
{
  MEDIACMD c;
  freshCmd(&c, MCMD_GET_ITEM, 701, 0x10040);
  mcmdSetMode(nullptr, &c);
  return c.start;
}

void QWaveVectorToolWidget::sendRegion(int32_t left, int32_t right, int32_t first, int32_t end, uint32_t flags)
{
  MEDIACMD c;
  freshCmd(&c, MCMD_SET_ITEM, 64008, flags);
  c.videoMask = uint32_t(left);
  c.audioMask = uint32_t(right);
  c.start = first;
  c.end = end;
  mcmdSetMode(nullptr, &c);
}

// Without the blocker, correcting the slider inside onLineValueChanged would call that slot again.
void QWaveVectorToolWidget::setSliderQuietly(int value)
{
  const QSignalBlocker quiet(lineSlider);
  lineSlider->setValue(value);
}

// Taken off while code moves the controls, so that only the user's own changes send a region.
// Pairs do not nest: one call with true connects again however many calls with false came before.
void QWaveVectorToolWidget::connectLineSelect(bool on)
{
  if (on) {
    connect(lineSelect, &QCheckBox::toggled, this, &QWaveVectorToolWidget::onLineSelectChanged, Qt::UniqueConnection);
    connect(lineSlider, &QSlider::valueChanged, this, &QWaveVectorToolWidget::onLineValueChanged,
            Qt::UniqueConnection);
  } else {
    disconnect(lineSelect, &QCheckBox::toggled, this, &QWaveVectorToolWidget::onLineSelectChanged);
    disconnect(lineSlider, &QSlider::valueChanged, this, &QWaveVectorToolWidget::onLineValueChanged);
  }
}

void QWaveVectorToolWidget::onLineSelectChanged(bool value)
{
  if (!value) {
    lineLabel->hide();
    lineSlider->hide();
    sendRegion(0, -1, 0, -1, 0x10520);
    emit reflectOnDataView(false, 0, -1);
    return;
  }
  lineLabel->show();
  lineSlider->show();
  const int32_t lines = engineLines();
  {
    // A smaller range can pull the value down, and that must not send a region before the one
    // below. With 1080 lines the range is 0 to 1079; a count of -1 gives a range of just 0, as the
    // slider never lets its maximum fall below its minimum.
    const QSignalBlocker quiet(lineSlider);
    lineSlider->setRange(0, lines - 1);
  }
  int v = lineSlider->value();
  if (v > lineSlider->maximum()) {
    v = lineSlider->maximum();
    setSliderQuietly(v);
  }
  // Set by hand, since the slider's signal was blocked above.
  lineLabel->setText(QStringLiteral("Line : %1").arg(v));
  sendRegion(0, -1, v, v + 1, 0x10520);
  emit reflectOnDataView(true, lineSlider->value(), lineSlider->maximum());
}

// The line count is read anew each time, as the source may have changed since the range was set.
// With 1080 lines a value of 1100 becomes 1079; with a count of -1 a value of 0 first becomes -2
// and is then raised to 0.
void QWaveVectorToolWidget::onLineValueChanged(int value)
{
  const int32_t lines = engineLines(), samples = engineSamples();
  if (value >= lines) {
    value = lines - 1;
    setSliderQuietly(value);
    lineLabel->setText(QStringLiteral("Line : %1").arg(value));
  }
  // The first line is never negative: the slider starts at 0, and with no
  // source the line count reads -1.
  if (value < 0) value = 0;
  if (lineSelect->isChecked()) {
    sendRegion(0, samples, value, value + 1, 0x10520);
    lineLabel->setText(QStringLiteral("Line : %1").arg(value));
  } else {
    // With line select off the region covers all the lines, whatever the slider says.
    sendRegion(0, samples, 0, lines, 0x10520);
  }
  emit reflectOnDataView(true, lineSlider->value(), lineSlider->maximum());
}

// Sends the region again for the slider's present value, checked against the engine's current line
// count.
void QWaveVectorToolWidget::resetLinevalue()
{
  calllog::call("QWaveVectorToolWidget::resetLinevalue");
  onLineValueChanged(lineSlider->value());
}

// Takes over a line chosen elsewhere. `max` is the last line, not a count; a negative one means
// that the engine is asked. With the slots disconnected, the region goes out once, through
// selectScopeLine, and no reflectOnDataView answers the caller.
void QWaveVectorToolWidget::updateLineSelect(bool enabled, int value, int max)
{
  calllog::call("QWaveVectorToolWidget::updateLineSelect", enabled, value, max);
  connectLineSelect(false);
  if (max < 0) {
    const int32_t lines = engineLines();
    if (lineSlider->maximum() != lines - 1) lineSlider->setRange(0, lines - 1);
  } else {
    lineSlider->setRange(0, max);
  }
  selectScopeLine(value);
  lineSlider->setValue(value);
  lineLabel->setText(QStringLiteral("Line : %1").arg(value));
  lineLabel->setVisible(enabled);
  lineSlider->setVisible(enabled);
  lineSelect->setChecked(enabled);
  connectLineSelect(true);
}

void QWaveVectorToolWidget::clearLineSelect()
{
  calllog::call("QWaveVectorToolWidget::clearLineSelect");
  {
    // The box is cleared silently and the slot called directly, so the region is reset exactly
    // once, even if the box was already clear and would have sent no signal.
    const QSignalBlocker quiet(lineSelect);
    lineSelect->setChecked(false);
  }
  onLineSelectChanged(false);
}

void QWaveVectorToolWidget::selectScopeLine(int line)
{
  if (line < 0) line = 0;
  // The region and the status query go out with or without an engine; only the pause further down
  // depends on one.
  const int32_t samples = engineSamples();
  sendRegion(0, samples, line, line + 1, 0x10520);
  MEDIACMD status;
  freshCmd(&status, MCMD_STATUS, 0, 0x540);
  status.videoMask = status.audioMask = 0;
  status.start = status.end = 0;
  mcmdSetMode(nullptr, &status);
  if (!g_previewEngine) return;
  // A still frame is decoded again so the scopes show the new line.
  if (status.speed == 0 || status.command == 1 || status.command == 2) {
    MEDIACMD pause;
    freshCmd(&pause, MCMD_PAUSE, 0, 0x40);
    pause.start = pause.end = 0;
    // The value the status query returned goes back with the pause, so the picture stays where it
    // was.
    pause.value = status.value;
    mcmdSetMode(nullptr, &pause);
  }
}

void QWaveVectorToolWidget::mediaSelected()
{
  calllog::call("QWaveVectorToolWidget::mediaSelected");
  // The line numbering is brought up to date before getFirstVideoLine is read for the area below.
  updateLineNumbering();
  connectLineSelect(false);
  const int32_t lines = engineLines(), samples = engineSamples();
  const int first = getFirstVideoLine();
  // The lines are counted from the first video line: with a first line of 21 and 1080 lines the
  // area runs from 21 to 1101. Nothing is sent to the engine here; applyActiveArea does that.
  setActiveArea(0, samples, first, first + lines);
  lineSelect->show();
  lineSlider->show();
  connectLineSelect(true);
}

void QWaveVectorToolWidget::applyActiveArea()
{
  const QRect a = getActiveArea();
  sendRegion(a.left(), a.right(), a.top(), a.bottom(), 0x10520);
}

void QWaveVectorToolWidget::clearActiveArea()
{
  setActiveArea(0, 0, 0, 0);
  // Differs from the other region commands by one more flag bit, 0x40, and sends an empty region
  // instead of the unlimited one that switching line select off uses.
  sendRegion(0, 0, 0, 0, 0x10560);
}
