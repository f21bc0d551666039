/*
 * Shows a grid whose columns are sources and whose rows are outputs, and sends each output's
 * source mask to the preview engine. The channel count comes from opening the file, from a probe
 * run ahead on a worker thread or, for a live stream, from the engine, and decides which selectors
 * are enabled. The current row of the scene list is also the row of the AudioScenes table that
 * supplies the masks; a click changes that table, which is then sent and saved. routeStoredScene
 * routes from the settings alone, without the panel's state. Closing puts the engine back to
 * identity routing.
 */
#include "qaudiochannelswidget.h"

#include <pthread.h>

#include <algorithm>
#include <future>

#include <QComboBox>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSettings>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "clipcore.h"
#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvpreview.h"
#include "xjqutil.h"

// Stands outside the namespaces because Q_INIT_RESOURCE declares a function that has to resolve at
// global scope.
static void registerAudioImages() { Q_INIT_RESOURCE(audioimages); }

namespace {

QSettings appSettings() { return QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")); }

const QColor kText(234, 234, 234);

// Audio channels of a file through the media-file host, 0 when it does not
// open or has none.
int probeChannels(const QByteArray& name)
{
  MFHANDLE h = mfOpen(name.constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
  if (!h) return 0;
  uint32_t video = 0, audio = 0, info = 0;
  mfChannels(&h, &video, &audio, &info);
  mfClose(&h);
  int n = 0;
  // What is left of the mask is fed back into findChannel until it finds no channel or 32 are
  // counted, the size of the grid.
  uint32_t rest = audio;
  while (n < 32 && findChannel(rest, &rest, 0) != XJQ_NO_CHANNEL) ++n;
  return n;
}

// The count probed ahead for one path (window thread only).
struct ChannelProbe {
  QString path;
  std::future<int> count;
};

ChannelProbe& channelProbe()
{
  // A single slot for the whole process: a newer probe replaces the older one.
  static ChannelProbe probe;
  return probe;
}

// The same, or the answer probed ahead for this path; of a live stream the
// engine plays, the engine's count.
int fileAudioChannels(const QString& path)
{
  if (path.isEmpty()) return 0;
  ChannelProbe& probe = channelProbe();
  if (probe.count.valid() && probe.path == path) {
    // An answer serves once: the path is cleared and get() empties the future, so a later call
    // counts anew. get() also waits if the worker is still busy.
    probe.path.clear();
    return probe.count.get();
  }
  const QByteArray name = path.toUtf8();
  // A live source is not opened a second time: the engine is asked, and a negative answer or no
  // engine counts as 0.
  if (engineHasLiveSource(name.constData())) {
    PreviewEngineUse use;
    return use ? std::max(0, (int)KVPreview_SourceAudioChannels(use.engine(), nullptr)) : 0;
  }
  return probeChannels(name);
}

}  // namespace

// ---- QAudioSelector ---------------------------------------------------------

QAudioSelector::QAudioSelector(int column, int row, QWidget* panel) : QPushButton(panel), m_column(column), m_row(row)
{
  setFocusPolicy(Qt::NoFocus);
  // This class overloads clicked: Qt's own signal drives toggle, which emits the one carrying
  // column, row and state.
  connect(this, &QPushButton::clicked, this, &QAudioSelector::toggle);
}

QAudioSelector::~QAudioSelector() { delete m_ring; }

// Emits nothing, so marks set by the panel do not come back through channelToggled.
void QAudioSelector::setOn(bool on)
{
  m_on = on;
  update();
}

void QAudioSelector::toggle()
{
  // Flipped before the signal, so the receiver gets the new state and can still undo it with
  // setOn.
  m_on = !m_on;
  update();
  emit clicked(m_column, m_row, m_on);
}

void QAudioSelector::resizeEvent(QResizeEvent*)
{
  // The ring is drawn once per size; painting only copies it.
  delete m_ring;
  m_ring = new QPixmap(size());
  m_ring->fill(Qt::transparent);
  QPainter p(m_ring);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QBrush(kText), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  p.setBrush(QColor(25, 25, 25));
  p.drawEllipse(rect().adjusted(6, 6, -6, -6));
}

void QAudioSelector::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  if (!isEnabled()) {
    // Painting a disabled selector also drops its mark, so it does not come back lit when enabled
    // again.
    m_on = false;
    p.setOpacity(0.2);
  }
  if (m_ring) {
    p.drawPixmap(0, 0, *m_ring);
    if (m_on) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(kText);
      p.drawEllipse(rect().adjusted(8, 8, -8, -8));
    }
  }
  // Comes last so that the dimming covers ring and mark alike.
  kvDrawDim(&p, rect());
}

// ---- QAudioChannelsWidget ---------------------------------------------------

QAudioChannelsWidget::QAudioChannelsWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  registerAudioImages();
  // Filled row by row, which selectorAt relies on; all 1024 exist whatever range is shown.
  for (int row = 0; row < 32; ++row)
    for (int column = 0; column < 32; ++column) {
      auto* s = new QAudioSelector(column, row, this);
      connect(s, qOverload<int, int, bool>(&QAudioSelector::clicked), this, &QAudioChannelsWidget::channelToggled);
      m_selectors.append(s);
    }

  const QFont font = getThemeFont(QStringLiteral("normal"), scaleForDpi(12, true));
  setFont(font);
  m_rangeList = new QComboBox(this);
  m_rangeList->setStyleSheet(QStringList({QStringLiteral("color: rgb(0, 0, 0);"),
                                          QStringLiteral("background-color: rgb(70, 70, 70);"),
                                          QStringLiteral("alternate-background-color: rgb(10, 10, 10);"),
                                          QStringLiteral("selection-color: rgb(73, 238, 255);"),
                                          QStringLiteral("selection-background-color: rgb(70, 70, 70);"),
                                          QStringLiteral("border-color: rgb(73, 238, 255);"),
                                          QStringLiteral("font: %1pt \"%2\";")
                                              .arg(scaleForDpi(scaleForDpi(12, true), true))
                                              .arg(font.family())})
                                 .join(QLatin1Char('\n')));
  for (int n : {8, 16, 24, 32}) m_rangeList->addItem(QString::number(n), n);
  {
    QSettings s = appSettings();
    // A missing key or an index outside 0..3 ends as 0, the range of 8. The index is set before
    // the connect below, so restoring it does not write the setting back.
    const int index = s.contains(QStringLiteral("audio_range")) ? s.value(QStringLiteral("audio_range")).toInt() : 0;
    m_rangeList->setCurrentIndex(index >= 0 && index < 4 ? index : 0);
  }
  connect(m_rangeList, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &QAudioChannelsWidget::onAudioRangeChanged);

  m_sceneList = new QTreeWidget(this);
  m_sceneStyle = new QBriscaKVStyle();
  m_sceneList->setStyle(m_sceneStyle);
  m_sceneList->setHeaderLabels({QStringLiteral("Scene")});
  m_sceneList->header()->setSectionResizeMode(QHeaderView::Stretch);
  m_sceneList->header()->hide();
  m_sceneList->setRootIsDecorated(false);
  m_sceneList->setAllColumnsShowFocus(true);
  m_sceneList->setAlternatingRowColors(false);
  m_sceneList->setFocusPolicy(Qt::NoFocus);
  m_sceneList->setFrameShape(QFrame::NoFrame);
  m_sceneList->setSelectionMode(QAbstractItemView::NoSelection);
  m_sceneList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_sceneList->setAttribute(Qt::WA_Hover, false);
  m_sceneList->setStyleSheet(treeStyleSheet(10));
  m_sceneList->setIconSize(QSize(15, 24));

  // The list is filled before the signal is connected and the last scene chosen after it, so that
  // choice runs onSceneChanged and gets its icon. A stored 0 selects nothing here: currentScene()
  // makes row 0 current when first asked.
  loadScenes();
  connect(m_sceneList, &QTreeWidget::currentItemChanged, this, &QAudioChannelsWidget::onSceneChanged);
  {
    QSettings s = appSettings();
    const int last = s.value(QStringLiteral("scenes/last_scene"), 0).toInt();
    if (last > 0 && last < m_sceneList->topLevelItemCount()) m_sceneList->setCurrentItem(m_sceneList->topLevelItem(last));
  }
  // Counts the channels, enables the selectors to match and, when there are any, routes the chosen
  // scene with them.
  refreshChannels();
  restoreSettings(true, true);
  updatePanelSize();
}

QAudioChannelsWidget::~QAudioChannelsWidget()
{
  delete m_strip;
  // The list goes before its style: setStyle takes no ownership, and the list must not outlive the
  // style it draws with.
  delete m_sceneList;
  m_sceneList = nullptr;
  delete m_sceneStyle;
}

int QAudioChannelsWidget::range() const
{
  const int r = m_rangeList ? m_rangeList->currentData().toInt() : 8;
  return r > 0 && r <= 32 ? r : 8;
}

QAudioSelector* QAudioChannelsWidget::selectorAt(int column, int row) const
{
  // After closing() the selector list is empty, so every call gives null. Column 3, row 2 is entry
  // 67.
  if (column < 0 || column >= 32 || row < 0 || row >= 32 || m_selectors.size() != 1024) return nullptr;
  return m_selectors[row * 32 + column];
}

// More than a getter: with no current item it makes "Default" current. -1 means that there is no
// list or that it has no rows.
int QAudioChannelsWidget::currentScene()
{
  if (!m_sceneList || m_sceneList->topLevelItemCount() == 0) return -1;
  QTreeWidgetItem* item = m_sceneList->currentItem();
  if (!item) {
    // Row 0 becomes current without routing anything: the caller routes.
    QTreeWidgetItem* first = m_sceneList->topLevelItem(0);
    {
      // Unblocked, the change would run onSceneChanged and route from inside a query that the
      // routing itself makes. With the signal held back, the icon has to be set by hand below.
      const QSignalBlocker quiet(m_sceneList);
      m_sceneList->setCurrentItem(first);
    }
    first->setIcon(0, currentIcon());
    return 0;
  }
  return m_sceneList->indexOfTopLevelItem(item);
}

void QAudioChannelsWidget::sendRouting(int output, uint32_t mask)
{
  if (!g_previewEngine) return;
  MEDIACMD cmd;
  audiomodel::routingBlock(&cmd, output, mask);
  KVPreview_SetMode(g_previewEngine, &cmd);
}

// A count of 0 for the file need not mean nothing to route: the engine's own number of outputs,
// held to 0..32, takes its place.
int QAudioChannelsWidget::routedOutputs(int channels)
{
  if (channels != 0 || !g_previewEngine) return channels;
  int32_t outputs = 0;
  KVPreview_SourceAudioChannels(g_previewEngine, &outputs);
  return outputs > 32 ? 32 : outputs < 0 ? 0 : outputs;
}

bool QAudioChannelsWidget::routeStoredScene()
{
  if (!g_previewEngine) return false;
  audiomodel::AudioScenes scenes;
  QSettings settings = appSettings();
  bool missing = false;
  // Passing false leaves the settings untouched and uses identity scenes instead; the returned
  // flag tells the caller that storeDefaultScenes still has something to write.
  const int listed = 1 + scenes.load(settings, false, &missing); // "Default" and the scenes
  const int last = settings.value(QStringLiteral("scenes/last_scene"), 0).toInt();
  // An index past the listed scenes falls back to "Default"; with nine scenes, 1 to 9 are
  // accepted.
  const int scene = last > 0 && last < listed ? last : 0;
  const int channels = fileAudioChannels(getOpenFilePath());
  // As refreshChannels then applySelectedScene on a panel made now.
  if (channels > 0 && scene == 0)
    for (int o = 0; o < 32; ++o) sendRouting(o, audiomodel::AudioScenes::defaultMask(o));
  // For a stereo file on "Default" all 32 outputs have been sent by now and the first two go out
  // again, the same sequence the panel produces.
  const int count = routedOutputs(channels);
  for (int o = 0; o < count; ++o)
    sendRouting(o, scene == 0 ? audiomodel::AudioScenes::defaultMask(o) : scenes.mask(scene, o));
  return missing;
}

void QAudioChannelsWidget::probeFileChannels(const QString& path)
{
  // Waits for an unfinished earlier probe, so this call can block until that file has been read.
  dropChannelProbe();
  if (path.isEmpty()) return;
  ChannelProbe& probe = channelProbe();
  probe.path = path;
  // The worker holds its own copy of the name and does not touch the shared slot; its result
  // crosses over through the future alone.
  probe.count = std::async(std::launch::async, [name = path.toUtf8()] {
    pthread_setname_np(pthread_self(), "ChannelProbe");
    return probeChannels(name);
  });
}

void QAudioChannelsWidget::dropChannelProbe()
{
  ChannelProbe& probe = channelProbe();
  if (probe.count.valid()) probe.count.wait();
  // Future and path are emptied together, so an old answer cannot be matched to a later file.
  probe.count = std::future<int>();
  probe.path.clear();
}

void QAudioChannelsWidget::storeDefaultScenes(QSettings& settings)
{
  // The object is thrown away: load() is called for its side effect of writing nine identity
  // scenes when none are stored. Existing scenes are only read.
  audiomodel::AudioScenes scenes;
  scenes.load(settings);
}

void QAudioChannelsWidget::refreshChannels()
{
  if (m_closed) return;
  if (!g_previewEngine) {
    // The selectors keep their state here; the next call with an engine sets them again.
    m_channels = 0;
    return;
  }
  m_channels = fileAudioChannels(getOpenFilePath());
  for (QAudioSelector* s : m_selectors) {
    // Two channels enable four selectors: columns 0 and 1 in rows 0 and 1.
    const bool on = s->column() < m_channels && s->row() < m_channels;
    s->setEnabled(on);
    if (!on) s->setOn(false);
  }
  // With no channels nothing is sent from here; applySelectedScene can still route by the engine's
  // count.
  if (m_channels > 0) {
    if (currentScene() == 0) applyDefaultRouting();
    else applySceneRouting();
  }
}

void QAudioChannelsWidget::applySelectedScene()
{
  if (m_closed || !g_previewEngine) return;
  applySceneRouting();
}

void QAudioChannelsWidget::clearSelectors()
{
  for (QAudioSelector* s : m_selectors) s->setOn(false);
}

void QAudioChannelsWidget::applyDefaultRouting()
{
  if (m_closed) return;
  clearSelectors();
  for (int o = 0; o < m_channels; ++o) {
    QAudioSelector* s = selectorAt(o, o);
    if (s && s->isEnabled()) {
      s->setOn(true);
      m_scenes.setMask(0, o, audiomodel::AudioScenes::defaultMask(o));
    }
  }
  // All 32 outputs are sent, not only the file's, so that one changed by an earlier scene returns
  // to its own source.
  if (m_channels > 0 && g_previewEngine)
    for (int o = 0; o < 32; ++o) sendRouting(o, audiomodel::AudioScenes::defaultMask(o));
}

void QAudioChannelsWidget::applySceneRouting()
{
  if (m_closed) return;
  // Cleared before the engine test, so without an engine the grid ends up blank.
  clearSelectors();
  if (!g_previewEngine) return;
  const int count = routedOutputs(m_channels);
  const int s = currentScene();
  if (s < 0) return;
  for (int o = 0; o < count; ++o) {
    // For output 1 a mask of 5 lights columns 0 and 2 of row 1. Disabled selectors stay dark, but
    // the mask is sent whole.
    const uint32_t mask = s == 0 ? audiomodel::AudioScenes::defaultMask(o) : m_scenes.mask(s, o);
    for (int c = 0; c < count; ++c) {
      QAudioSelector* sel = selectorAt(c, o);
      if ((mask & (1u << c)) && sel && sel->isEnabled()) sel->setOn(true);
    }
    sendRouting(o, mask);
  }
}

void QAudioChannelsWidget::channelToggled(int column, int row, bool enabled)
{
  if (m_closed) return;
  const int s = currentScene();
  if (s < 0) return;
  if (s == 0) {
    // "Default" is the identity and takes no edits: the click is undone.
    applyDefaultRouting();
    return;
  }
  // The row is the output and the column the source, hence the swapped order. The selector has
  // already flipped itself, so only the table has to follow.
  m_scenes.toggle(s, row, column, enabled);
  if (!g_previewEngine) return;
  for (int o = 0; o < m_channels; ++o) sendRouting(o, m_scenes.mask(s, o));
  saveScene();
}

QIcon QAudioChannelsWidget::currentIcon() const
{
  // Built anew on each call because the present dimming is painted into the picture; a picture
  // that fails to load gives an empty icon.
  QPixmap pm(QStringLiteral(":/images/scene_on.png"));
  if (!pm.isNull()) {
    QPainter p(&pm);
    kvDrawDim(&p, pm.rect());
  }
  return QIcon(pm);
}

void QAudioChannelsWidget::onSceneChanged(QTreeWidgetItem* pCurrent, QTreeWidgetItem* pPrevious)
{
  if (m_closed) return;
  if (pPrevious) pPrevious->setIcon(0, QIcon(QStringLiteral(":/images/scene_off.png")));
  if (pCurrent) pCurrent->setIcon(0, currentIcon());
  // No current item counts as "Default".
  const int index = pCurrent ? m_sceneList->indexOfTopLevelItem(pCurrent) : 0;
  if (index > 0) applySceneRouting();
  else applyDefaultRouting();
}

void QAudioChannelsWidget::saveScene()
{
  const int s = currentScene();
  // Neither "Default" (0) nor a missing list (-1) has anything to store.
  if (s <= 0) return;
  QSettings settings = appSettings();
  m_scenes.save(settings, s);
}

void QAudioChannelsWidget::onAudioRangeChanged(int index)
{
  QSettings s = appSettings();
  // Stores the list's index, not the number of channels: 2 stands for 24.
  s.setValue(QStringLiteral("audio_range"), index);
  updatePanelSize();
}

void QAudioChannelsWidget::loadScenes()
{
  // "Default" must be the first item: row k of the list then matches row k of m_scenes, on which
  // currentScene() and the routing rely.
  auto* def = new QTreeWidgetItem(m_sceneList);
  initSceneItem(def, QStringLiteral("Default"), 0);
  QSettings s = appSettings();
  const int n = m_scenes.load(s);
  for (int k = 1; k <= n; ++k) initSceneItem(new QTreeWidgetItem(m_sceneList), QString(), k);
}

void QAudioChannelsWidget::initSceneItem(QTreeWidgetItem* item, const QString& text, int number)
{
  item->setIcon(0, QIcon(QStringLiteral(":/images/scene_off.png")));
  // A stored scene is named after its row; text is used only for number 0.
  item->setText(0, number > 0 ? QStringLiteral("Scene %1").arg(number) : text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  item->setForeground(0, QColor(234, 234, 234, 255));
  item->setFont(0, getThemeFont(QStringLiteral("normal"), 14));
  item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
}

void QAudioChannelsWidget::updateSceneIcons()
{
  if (!m_sceneList) return;
  QTreeWidgetItem* current = m_sceneList->currentItem();
  for (int i = 0; i < m_sceneList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_sceneList->topLevelItem(i);
    // The current icon has the dimming painted in and must be rebuilt when that changes; for the
    // other items only the text colour follows.
    if (item == current) item->setIcon(0, currentIcon());
    item->setForeground(0, QColor(234, 234, 234, 255 - getDim()));
  }
}

void QAudioChannelsWidget::updatePanelSize()
{
  // The starting size is that of range 16, which has no case of its own. Each range has a
  // different size, and the resize event that follows lays the grid out again.
  int w = 580, h = 460;
  switch (range()) {
  case 8: w = 380; h = 320; break;
  case 24: w = 770; h = 660; break;
  case 32: w = 960; h = 860; break;
  default: break;
  }
  setFixedSize(dpiPadding() + w, h);
}

void QAudioChannelsWidget::resizeEvent(QResizeEvent*) { layoutGrid(); }

void QAudioChannelsWidget::layoutGrid()
{
  if (m_closed) return;
  const int r = range(), c = m_cell;
  m_rangeList->setGeometry(width() - 58, 2, 56, c);
  for (QAudioSelector* s : m_selectors) {
    const bool shown = s->column() < r && s->row() < r;
    // Selectors outside the range are only hidden and keep their state, so a smaller range does
    // not alter the routing.
    if (shown) s->setGeometry(56 + s->column() * c, 56 + s->row() * c, c, c);
    s->setVisible(shown);
  }
  const int x = 56 + r * c + c / 2;
  // At least twelve cells high, so at range 8 the list reaches below the grid.
  m_sceneList->setGeometry(x, 56, width() - c / 2 - x, std::max(r * c, 12 * c));
  // The strip is an L one cell wide and r + 1 cells long each way, the backing for the numbers
  // above and left of the grid. Its size depends on the range, so it is rebuilt with each layout.
  delete m_strip;
  const int side = (r + 1) * c;
  m_strip = new QPixmap(side, side);
  m_strip->fill(Qt::transparent);
  QPainter p(m_strip);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(25, 25, 25));
  p.drawRect(0, 0, side, c);
  p.drawRect(0, 0, c, side);
}

void QAudioChannelsWidget::drawShadeBlock(QPainter& p, int column, int row)
{
  QAudioSelector* a = selectorAt(column, row);
  // The block spans four selectors each way, from the first one's top left to the last one's
  // bottom right.
  QAudioSelector* b = selectorAt(std::min(column + 3, 31), std::min(row + 3, 31));
  if (!a || !b) return;
  p.drawRect(QRect(a->geometry().topLeft(), b->geometry().bottomRight()));
}

void QAudioChannelsWidget::drawRotatedLabel(QPainter& p, const QRect& target, const QString& text)
{
  QPainterPath path;
  path.addText(0, 0, getThemeFont(QStringLiteral("normal"), 18), text);
  const QRectF box = path.boundingRect();
  p.save();
  // The transforms reach the path in reverse: it is centred on the origin, turned, then moved to
  // the target's centre, so the text reads upwards.
  p.translate(target.center());
  p.rotate(270);
  p.translate(-box.center());
  p.fillPath(path, QColor(234, 234, 234, 255 - getDim()));
  p.restore();
}

void QAudioChannelsWidget::paintEvent(QPaintEvent* e)
{
  QToolWidget::paintEvent(e);
  // The size test also covers the selectorAt calls below whose results are used without a check.
  if (m_closed || m_selectors.size() != 1024) return;
  const int r = range(), c = m_cell;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(234, 234, 234, 55));
  p.setPen(Qt::NoPen);
  // A checkerboard of blocks of four: odd block columns start four rows down, so range 8 shades
  // the blocks at (0, 0) and (4, 4).
  for (int bc = 0, n = 0; bc < r; bc += 4, ++n)
    for (int br = (n % 2 == 0) ? 0 : 4; br < r; br += 8) drawShadeBlock(p, bc, br);
  if (!m_strip) return;
  const QRect origin = selectorAt(0, 0)->geometry();
  // Moved one cell up and left, so that the strip's arms lie under the numbers.
  p.drawPixmap(origin.left() - c, origin.top() - c, *m_strip);
  p.setBrush(Qt::NoBrush);
  p.setPen(QColor(234, 234, 234, 255 - getDim()));
  QFont numbers = getThemeFont(QStringLiteral("normal"), scaleForDpi(11, true));
  numbers.setItalic(true);
  p.setFont(numbers);
  for (int i = 0; i < r; ++i) {
    p.drawText(selectorAt(i, 0)->geometry().translated(0, -c), Qt::AlignCenter, QString::number(i + 1));
    p.drawText(selectorAt(0, i)->geometry().translated(-c, 0), Qt::AlignCenter, QString::number(i + 1));
  }
  QFont label = getThemeFont(QStringLiteral("normal"), scaleForDpi(18, true));
  label.setItalic(true);
  p.setFont(label);
  p.drawText(QRect(origin.left() - c / 2, origin.top() - 2 * c, m_strip->width(), c), Qt::AlignCenter,
             QStringLiteral("source"));
  drawRotatedLabel(p, QRect(origin.left() - 2 * c, origin.top() - c / 2, c, m_strip->height()),
                   QStringLiteral("output"));
}

void QAudioChannelsWidget::closing()
{
  if (m_closed) return;
  // Sent while the panel still counts as open, so no output stays on a scene's mask once it has
  // gone.
  if (g_previewEngine)
    for (int o = 0; o < 32; ++o) sendRouting(o, audiomodel::AudioScenes::defaultMask(o));
  {
    QSettings s = appSettings();
    // A stored 0 or -1 makes the next panel start on "Default", since only values above 0 are
    // restored.
    s.setValue(QStringLiteral("scenes/last_scene"), currentScene());
  }
  // Set before the selectors go, so that layout, painting and routing calls arriving later return
  // at once; a second closing() does nothing either.
  m_closed = true;
  QList<QAudioSelector*> selectors;
  // Emptying the member first means that nothing can reach a deleted selector through it during
  // the deletion.
  selectors.swap(m_selectors);
  qDeleteAll(selectors);
  QToolWidget::closing();
}
