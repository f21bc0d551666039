// The scope layout dialog as the main window's scope panel makes it: the
// first start's tiles and size, the layout buttons as the user clicks them,
// and which tile a stored selection gives.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qscopewidget.h"
#include "kv_ctrl_base/controlgroup/qcontrolgroup.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include <QCheckBox>
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"

#include "../../shell/keys/windowclip.h"

namespace {

using namespace windowclip;

QSettings store() { return QSettings("Corvane", "lumrix"); }

class ScopeDialog : public WindowClip {
protected:
  QScopeConfig& dialog()
  {
    MainWindow& w = window();
    EXPECT_NE(w.m_scopePanel, nullptr);
    return *w.m_scopePanel->config();
  }
  static std::vector<QPoint> shownTiles(QScopeConfig& d)
  {
    std::vector<QPoint> shown;
    for (QScopeWidget* t : d.tiles())
      if (t->isVisibleTo(&d)) shown.push_back(QPoint(t->quadX(), t->quadY()));
    return shown;
  }
  static QPoint selected(QScopeConfig& d)
  {
    QScopeWidget* t = d.selectedTile();
    return t ? QPoint(t->quadX(), t->quadY()) : QPoint(-1, -1);
  }
};

TEST_F(ScopeDialog, FirstStartShowsTwoTilesWithTheFirstSelected)
{
  QScopeConfig& d = dialog();
  EXPECT_EQ(d.windowTitle(), "Scope Config");
  EXPECT_EQ(d.size(), QSize(1086 + dpiPadding(), 480));
  EXPECT_EQ(d.tileAt(0, 0)->label(), "Waveform");
  EXPECT_EQ(d.tileAt(1, 0)->label(), "Vector");
  EXPECT_EQ(d.tileAt(2, 1)->label(), "Status");
  EXPECT_EQ(shownTiles(d), (std::vector<QPoint>{{0, 0}, {1, 0}}));
  EXPECT_EQ(selected(d), QPoint(0, 0));
  EXPECT_EQ(d.selectedX(), 0);
  EXPECT_EQ(d.selectedY(), 0);
  // Tile (0,0) is loaded into the options panel: a waveform with its
  // first-start options.
  QControlGroup* g = d.optionsPanel();
  EXPECT_EQ(g->scopeType(), 2);
  EXPECT_TRUE(g->typeButton(2)->isSelected());
  EXPECT_TRUE(g->checkBox("graticule")->isChecked());
  EXPECT_TRUE(g->checkBox("lowpass")->isChecked());
  EXPECT_EQ(g->list("nitsscale")->currentText(), "10K NITS Max");
  EXPECT_EQ(g->intensitySlider()->value(), 50);
  ASSERT_EQ(d.layoutButton(2), nullptr) << "no button offers three tiles";
  for (int i : {0, 1, 3, 4}) {
    ASSERT_NE(d.layoutButton(i), nullptr);
    EXPECT_EQ(d.layoutButton(i)->isSelected(), i == 1) << i;
  }
  const int xs[] = {8, 115, 0, 222, 329};
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(d.layoutButton(i)->geometry(), QRect(xs[i], 0, 100, 48)) << i;
  // Two tiles: the area less a quarter of its height above and below.
  EXPECT_EQ(d.tileAt(0, 0)->geometry(), QRect(8, 48 + 106, 320, 212));
  EXPECT_EQ(d.tileAt(1, 0)->geometry(), QRect(8 + 320, 48 + 106, 320, 212));
}

TEST_F(ScopeDialog, LayoutButtonsRetileAndTellThePanelOnce)
{
  QScopeConfig& d = dialog();
  d.show();
  pump(20);
  QSignalSpy count(&d, &QScopeConfig::updateCount);
  QTest::mouseClick(d.layoutButton(4), Qt::LeftButton);
  EXPECT_EQ(count.count(), 1);
  EXPECT_EQ(store().value("quadrants/count_quad").toInt(), 6);
  EXPECT_EQ(d.size(), QSize(1406 + dpiPadding(), 480));
  EXPECT_EQ(shownTiles(d).size(), 6u);
  for (QScopeWidget* t : d.tiles()) EXPECT_EQ(t->size(), QSize(320, 212));
  EXPECT_EQ(d.tileAt(2, 1)->pos(), QPoint(8 + 640, 48 + 212));
  EXPECT_TRUE(d.layoutButton(4)->isSelected());
  EXPECT_FALSE(d.layoutButton(1)->isSelected());
  // For a look by eye, when asked.
  if (const char* out = getenv("LUMRIX_TEST_SHOTS")) {
    pump(50);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(out) + "/scope_dialog6.png");
  }

  // A click on a tile selects it; one tile left: the first takes over.
  QTest::mouseClick(d.tileAt(1, 0), Qt::LeftButton);
  EXPECT_EQ(selected(d), QPoint(1, 0));
  count.clear();
  QTest::mouseClick(d.layoutButton(0), Qt::LeftButton);
  EXPECT_EQ(count.count(), 1);
  EXPECT_EQ(shownTiles(d), (std::vector<QPoint>{{0, 0}}));
  EXPECT_EQ(selected(d), QPoint(0, 0));
  EXPECT_FALSE(d.tileAt(1, 0)->isSelected());
  EXPECT_EQ(d.size(), QSize(1086 + dpiPadding(), 480));
  d.hide();
}

TEST_F(ScopeDialog, StoredSelectionsAndLayouts)
{
  const struct {
    const char* last;  // null: none stored
    int count;
    QPoint selected;
    int button;  // -1: none
  } rows[] = {
      {"10", 2, {1, 0}, 1},
      {"0", 2, {0, 0}, 1},  // too short to name a tile: as none stored
      {"", 4, {0, 0}, 3},
      {nullptr, 6, {0, 0}, 4},
      {"21", 6, {2, 1}, 4},
      {"21", 2, {0, 0}, 1},  // not in the layout
      {"99", 2, {-1, -1}, 1},
      {"11", 3, {1, 1}, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.last ? r.last : "(none)") + " in " + std::to_string(r.count));
    win.reset();
    {
      QSettings s = store();
      s.remove("quadrants");
      s.setValue("quadrants/count_quad", r.count);
      if (r.last) s.setValue("quadrants/last_quad", QString(r.last));
    }
    QScopeConfig& d = dialog();
    EXPECT_EQ(selected(d), r.selected);
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(d.layoutButton(i)->isSelected(), i == r.button) << i;
    if (r.count == 3) {
      EXPECT_EQ(d.tileAt(0, 0)->geometry(), QRect(8, 48, 212, 142));
      EXPECT_EQ(d.tileAt(2, 0)->geometry(), QRect(8, 48 + 284, 212, 142));
      EXPECT_EQ(d.tileAt(1, 1)->geometry(), QRect(8 + 212, 48, 424, 426));
    }
    if (r.selected.x() < 0) {
      // No tile: the options change nothing and tell nobody.
      QSignalSpy flags(&d, &QScopeConfig::setScopeFlag);
      const QVariant before = store().value("quadrants/quad00/graticule");
      d.toggleOption("graticule", !before.toBool());
      d.chooseScopeType(4);
      EXPECT_EQ(flags.count(), 0);
      EXPECT_EQ(store().value("quadrants/quad00/graticule"), before);
      EXPECT_FALSE(store().contains("quadrants/quad99/type"));
    }
  }
}

// The name the engine holds for a curve command (asked with command 14).
std::string enginePath(uint32_t value)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10040;
  c.item = 64020;
  c.value = int32_t(value);
  KVPreview_SetMode(g_previewEngine, &c);
  if (!(c.flags & 0x2000u)) return "<none>";
  return std::string(reinterpret_cast<const char*>(c.data) + MEDIACMD_TAG_SIZE);
}

TEST_F(ScopeDialog, CalibrationSaveAndLoadGoThroughTheEngineWithTheirPaths)
{
  MainWindow& w = withClip(25);
  ASSERT_NE(g_previewEngine, nullptr);
  QScopeConfig& d = *w.m_scopePanel->config();
  const QString file = QString::fromStdString(scratch.dir()) + QString::fromUtf8("/Kalibrierung \xc3\xa4\xc3\xb6.hssc");
  QString answer;
  int asked = 0;
  bool askedSave = false;
  QString caption;
  d.chooseFile = [&](bool save, const QString& c) {
    ++asked;
    askedSave = save;
    caption = c;
    return answer;
  };
  // Hidden: nothing asked, nothing sent.
  answer = file;
  EXPECT_FALSE(d.pressedHistogram("CalibSave"));
  EXPECT_EQ(asked, 0);
  d.show();
  pump(20);

  EXPECT_TRUE(d.pressedHistogram("CalibSave"));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(askedSave);
  EXPECT_EQ(caption, "Save Calibration");
  EXPECT_TRUE(QFileInfo::exists(file)) << "written by the engine";
  EXPECT_GT(QFileInfo(file).size(), 0);

  EXPECT_TRUE(d.pressedHistogram("CalibLoad"));
  EXPECT_FALSE(askedSave);
  EXPECT_EQ(caption, "Load Calibration");
  EXPECT_EQ(enginePath(2), file.toStdString());

  // The same through the options panel's buttons: a histogram tile on its
  // H/S scope shows them, and a click on "Load" asks and sends.
  QControlGroup* g = d.optionsPanel();
  QTest::mouseClick(d.tileAt(0, 0), Qt::LeftButton);
  QTest::mouseClick(g->typeButton(4), Qt::LeftButton);
  g->list("histogramtype")->setCurrentIndex(4);
  QWidget* load = g->calibrationControl(3);
  ASSERT_EQ(load->objectName(), "CalibLoad");
  ASSERT_TRUE(load->isVisibleTo(g));
  const QString other = QString::fromStdString(scratch.dir()) + "/other.hssc";
  ASSERT_TRUE(QFile::copy(file, other));
  answer = other;
  asked = 0;
  QTest::mouseClick(load, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(caption, "Load Calibration");
  EXPECT_EQ(enginePath(2), other.toStdString());
  // Another histogram type hides the block again.
  g->list("histogramtype")->setCurrentIndex(0);
  EXPECT_FALSE(load->isVisibleTo(g));
  answer = file;
  EXPECT_TRUE(d.pressedHistogram("CalibLoad"));

  // A cancelled choice and a path the command cannot carry send nothing:
  // the engine keeps the file it read.
  answer.clear();
  EXPECT_FALSE(d.pressedHistogram("CalibLoad"));
  EXPECT_FALSE(d.pressedHistogram("CalibSave"));
  answer = QString::fromStdString(scratch.dir()) + "/" + QString(5000, QChar('a')) + ".hssc";
  EXPECT_FALSE(d.pressedHistogram("CalibLoad"));
  EXPECT_EQ(enginePath(2), file.toStdString());
  // A name the dialog does not know asks and sends nothing.
  asked = 0;
  EXPECT_FALSE(d.pressedHistogram("CalibFoo"));
  EXPECT_EQ(asked, 0);
  d.hide();
}

// The layout dialog's display-mode slot: a window of its own, modal, whose
// choices reach the engine, destroyed when the user closes it.
TEST_F(ScopeDialog, DisplayShaderOpensAModalModeDialogOfItsOwn)
{
  MainWindow& w = withClip(25);
  ASSERT_NE(g_previewEngine, nullptr);
  QScopeConfig& d = *w.m_scopePanel->config();
  d.show();
  pump(20);
  QPointer<QShaderConfig> seen;
  bool parentless = false, modal = false;
  int sent = 0;
  uint32_t item = 0, flags = 0;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* shader = qobject_cast<QShaderConfig*>(QApplication::activeModalWidget());
    if (!shader || !shader->isVisible()) return;
    look.stop();
    seen = shader;
    parentless = shader->parentWidget() == nullptr;
    modal = shader->isModal();
    QComboBox* modes = shader->modeChooser();
    modes->setCurrentIndex(modes->findText("Luma Only"));
    sent = shader->sentCount();
    if (sent) {
      item = shader->lastSent().item;
      flags = shader->lastSent().flags;
    }
    shader->reject();
  });
  look.start(20);
  d.onDisplayShader();
  look.stop();
  EXPECT_TRUE(parentless);
  EXPECT_TRUE(modal);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(item, 64018u);
  EXPECT_EQ(flags, 0x8010040u);
  EXPECT_TRUE(seen.isNull()) << "destroyed when it closed";
  for (QWidget* t : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QShaderConfig*>(t) && t != w.m_shaderConfig, false);
  // The window's own mode dialog is another one, left as it was.
  EXPECT_EQ(w.m_shaderConfig->mode(), 0);
  d.hide();
}

} // namespace
