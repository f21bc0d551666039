// The scope options panel as the layout dialog of the wave/vector panel
// holds it: every user change reaches the wave/vector panel once with its
// tile's column and row, a tile load tells nobody, a type switch shows that
// type's controls and applies the tile's stored options once each, stored
// list values come back as their entries, and the controls sit where the
// layout puts them at 96 and 144 dpi.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/inotify.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qscopewidget.h"
#include "kv_ctrl_base/controlgroup/qcontrolgroup.h"
#include "kv_ctrl_base/controlgroup/qradiogroup.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_app_base/least/qshaderrange.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include <QPushButton>
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"
#include "dpiscreen.h"
#include "toolrun.h"
#include "xvfb.h"
#include "uitestenv.h"

namespace {

QSettings store() { return QSettings("Corvane", "lumrix"); }

// Everything the dialog tells the wave/vector panel.
struct Told {
  explicit Told(QScopeConfig& d)
      : flags(&d, SIGNAL(setScopeFlag(int, int, QString, bool))),
        settings(&d, SIGNAL(setScopeSetting(int, int, QString, int))),
        intensity(&d, SIGNAL(trackIntensity(int, int, int))),
        brightness(&d, SIGNAL(trackGratBrightness(int, int, int))),
        mag(&d, SIGNAL(magChanged(int, int, double))),
        panX(&d, SIGNAL(panXChanged(int, int, double))),
        zoom(&d, SIGNAL(toggleZoom(int, int, double))),
        type(&d, SIGNAL(setScopeType(int, int))),
        hold(&d, SIGNAL(toggleUpdateDEVio(int, bool)))
  {
  }
  int total() const
  {
    return flags.count() + settings.count() + intensity.count() + brightness.count() + mag.count() + panX.count() +
           zoom.count() + type.count() + hold.count();
  }
  void clear()
  {
    for (QSignalSpy* s : {&flags, &settings, &intensity, &brightness, &mag, &panX, &zoom, &type, &hold}) s->clear();
  }
  int flagCount(const QString& key) const
  {
    int n = 0;
    for (const auto& a : flags)
      if (a.at(2).toString() == key) ++n;
    return n;
  }
  QSignalSpy flags, settings, intensity, brightness, mag, panX, zoom, type, hold;
};

// What a control is called in a message: its text, else its class.
std::string nameOf(QWidget* c)
{
  QString t;
  if (auto* l = qobject_cast<QLabel*>(c)) t = l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(c)) t = b->text();
  return (t.isEmpty() ? QString(c->metaObject()->className()) : "\"" + t + "\"").toStdString();
}

class OptionsPanel : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(scratch.ok()); }
  // The panel as the window makes it at start-up: a new one is a restart.
  QScopeConfig& dialog()
  {
    p.reset();
    p.reset(new QWaveVectorToolWidget("Wave/Vectorscope", 1, nullptr));
    return *p->config();
  }
  static void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, 9)); }
  static void clickTile(QScopeConfig& d, int x, int y) { QTest::mouseClick(d.tileAt(x, y), Qt::LeftButton); }
  uitest::Scratch scratch;
  std::unique_ptr<QWaveVectorToolWidget> p;
};

TEST_F(OptionsPanel, EachUserChangeIsToldOnceWithItsTile)
{
  QScopeConfig& d = dialog();
  d.chooseLayout(6);
  d.show();
  QControlGroup& g = *d.optionsPanel();
  clickTile(d, 1, 0);  // a vector scope at first start
  ASSERT_EQ(d.selectedX(), 1);
  ASSERT_EQ(g.scopeType(), 1);
  Told told(d);

  const struct {
    const char* key;
    const char* sent;
  } boxes[] = {{"graticule", "graticule"}, {"marks100", "marks100"}, {"skintone", "skintone"},
               {"color", "color"},         {"lowpass", "lowpass"},   {"actionsafe", "actionsafe"}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.key);
    QCheckBox* box = g.checkBox(b.key);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisibleTo(&g));
    const bool was = box->isChecked();
    told.clear();
    clickBox(box);
    ASSERT_EQ(box->isChecked(), !was);
    ASSERT_EQ(told.flags.count(), 1);
    EXPECT_EQ(told.flags.at(0).at(0).toInt(), 1);
    EXPECT_EQ(told.flags.at(0).at(1).toInt(), 0);
    EXPECT_EQ(told.flags.at(0).at(2).toString(), b.sent);
    EXPECT_EQ(told.total(), 1);
  }
  // Sliders and spin boxes, as the user moves them.
  told.clear();
  g.intensitySlider()->setValue(70);
  ASSERT_EQ(told.intensity.count(), 1);
  EXPECT_EQ(told.intensity.at(0), (QList<QVariant>{1, 0, 70}));
  EXPECT_EQ(g.intensityCaption()->text(), "Intensity : 70 %");
  EXPECT_EQ(store().value("quadrants/quad10/intensity").toInt(), 70);
  g.magBox()->setValue(2.5);
  ASSERT_EQ(told.mag.count(), 1);
  EXPECT_EQ(told.mag.at(0), (QList<QVariant>{1, 0, 2.5}));
  EXPECT_EQ(told.total(), 2);

  // A waveform tile: its lists send their entries' values.
  clickTile(d, 0, 1);
  ASSERT_EQ(g.scopeType(), 2);
  told.clear();
  g.list("nitsscale")->setCurrentIndex(3);
  ASSERT_EQ(told.settings.count(), 1);
  EXPECT_EQ(told.settings.at(0), (QList<QVariant>{0, 1, "nitsscale", 1280}));
  g.list("hilox2")->setCurrentIndex(1);
  ASSERT_EQ(told.settings.count(), 2);
  EXPECT_EQ(told.settings.at(1), (QList<QVariant>{0, 1, "hilox2", 0x2000000}));
  EXPECT_EQ(told.total(), 2);

  // Loading another tile tells nobody.
  told.clear();
  clickTile(d, 2, 1);
  EXPECT_EQ(d.selectedX(), 2);
  EXPECT_EQ(told.total(), 0);
  clickTile(d, 1, 0);
  EXPECT_EQ(told.total(), 0);
  EXPECT_EQ(g.intensitySlider()->value(), 70);
  EXPECT_DOUBLE_EQ(g.magBox()->value(), 2.5);
  d.hide();
}

TEST_F(OptionsPanel, ATypeSwitchAppliesEachStoredOptionOnce)
{
  QScopeConfig& d = dialog();
  d.show();
  QControlGroup& g = *d.optionsPanel();
  // Tile (1,0) is a vector scope; its graticule stored off.
  clickTile(d, 1, 0);
  clickBox(g.checkBox("graticule"));
  ASSERT_FALSE(store().value("quadrants/quad10/graticule").toBool());
  Told told(d);
  QTest::mouseClick(g.typeButton(5), Qt::LeftButton);
  ASSERT_EQ(g.scopeType(), 5);
  EXPECT_EQ(store().value("quadrants/quad10/type").toInt(), 5);
  EXPECT_EQ(d.tileAt(1, 0)->label(), "Chromaticity");
  ASSERT_EQ(told.type.count(), 1);
  EXPECT_EQ(told.type.at(0), (QList<QVariant>{1, 0}));
  // The box takes the stored state; each option is told once.
  EXPECT_FALSE(g.checkBox("graticule")->isChecked());
  for (const char* key : {"graticule", "tri601", "tri709", "tri2020", "trianglep3", "chromaticityinvert",
                          "chromaticityblack", "actionsafe", "titlesafe"})
    EXPECT_EQ(told.flagCount(key), 1) << key;
  // Framed by the engine hold: off first, on last.
  ASSERT_EQ(told.hold.count(), 2);
  EXPECT_FALSE(told.hold.at(0).at(1).toBool());
  EXPECT_TRUE(told.hold.at(1).at(1).toBool());
  // The same type again stores and tells nothing.
  told.clear();
  QTest::mouseClick(g.typeButton(5), Qt::LeftButton);
  EXPECT_EQ(told.total(), 0);
  d.hide();
}

TEST_F(OptionsPanel, AnApplyRunsStraightThrough)
{
  QScopeConfig& d = dialog();
  d.show();
  QControlGroup& g = *d.optionsPanel();
  clickTile(d, 1, 0);
  // A queued call waiting when the apply starts runs after it, not in it.
  bool queuedRan = false, ranMidway = false;
  QTimer::singleShot(0, &g, [&] { queuedRan = true; });
  QObject::connect(&g, &QControlGroup::toggleUpdateDEVio, &g, [&](bool on) {
    if (on) ranMidway = queuedRan;
  });
  // A listener that switches the type again from inside the apply.
  int nested = 0;
  auto c = QObject::connect(&d, &QScopeConfig::setScopeFlag, &g, [&](int, int, const QString& key, bool) {
    if (key == "tri601" && nested++ == 0) g.setScopeType(11, true);
  });
  QSignalSpy hold(&g, &QControlGroup::toggleUpdateDEVio);
  QTest::mouseClick(g.typeButton(5), Qt::LeftButton);
  QObject::disconnect(c);
  EXPECT_FALSE(ranMidway);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(hold.count(), 2) << "the nested apply is refused";
  QCoreApplication::processEvents();
  EXPECT_TRUE(queuedRan);
  d.hide();
}

TEST_F(OptionsPanel, APanelBeingBuiltChangesNothing)
{
  QScopeConfig& d = dialog();
  d.show();
  clickTile(d, 0, 0);
  d.optionsPanel()->list("histogramtype")->setCurrentIndex(3);
  d.optionsPanel()->list("mvscale")->setCurrentIndex(2);
  ASSERT_EQ(store().value("quadrants/quad00/histogramtype").toInt(), 3);
  Told told(d);
  // A second panel on the same dialog fills its lists while it is made:
  // their first entries are no user choice.
  QControlGroup second(true, &d);
  EXPECT_EQ(store().value("quadrants/quad00/histogramtype").toInt(), 3);
  EXPECT_EQ(store().value("quadrants/quad00/mvscale").toInt(), 2);
  EXPECT_EQ(told.total(), 0);
  EXPECT_TRUE(second.isBuilt());
  EXPECT_EQ(second.scopeType(), 19);
  d.hide();
}

TEST_F(OptionsPanel, StoredListValuesLoadAsTheirEntries)
{
  {
    QScopeConfig& d = dialog();
    d.chooseLayout(4);
  }
  QSettings s = store();
  s.setValue("quadrants/quad01/nitsscale", 1280);
  s.setValue("quadrants/quad01/mvscale", 2);
  s.setValue("quadrants/quad01/hilox2", 2);
  s.setValue("quadrants/quad01/wavewindow", 0x3000000);
  s.setValue("quadrants/quad01/lines", true);
  s.setValue("quadrants/quad01/parade", true);
  s.setValue("quadrants/last_quad", "01");
  s.sync();
  QScopeConfig& d = dialog();
  QControlGroup& g = *d.optionsPanel();
  ASSERT_EQ(d.selectedY(), 1);
  EXPECT_EQ(g.scopeType(), 2);
  EXPECT_EQ(g.list("nitsscale")->currentText(), "3K NITS Max");
  EXPECT_EQ(g.list("mvscale")->currentText(), "IRE");
  EXPECT_EQ(g.list("hilox2")->currentText(), "3 times zoom");
  EXPECT_EQ(g.list("wavewindow")->currentText(), "1024");
  EXPECT_FALSE(g.checkBox("lines")->isChecked()) << "\"lines\" is stored as the negation of Connect";
  EXPECT_TRUE(g.checkBox("parade")->isChecked());
  EXPECT_EQ(store().value("quadrants/quad01/nitsscale").toInt(), 1280) << "loading stores nothing";
}

TEST_F(OptionsPanel, EachTypeShowsItsOwnControls)
{
  QScopeConfig& d = dialog();
  d.show();
  QControlGroup& g = *d.optionsPanel();
  clickTile(d, 0, 0);
  auto shown = [&](QWidget* w) { return w && w->isVisibleTo(&g); };
  const struct {
    int type;
    std::vector<const char*> boxes;  // shown; every other box hidden but the safe areas
    std::vector<const char*> lists;
    bool intensity, brightness;
  } rows[] = {
      {1, {"graticule", "marks100", "marks75", "anglemarker", "skintone", "color", "lowpass"}, {}, true, true},
      {2, {"graticule", "parade", "onlyluma", "scopewhite", "lowpass", "composite"}, {"mvscale", "nitsscale", "hilox2"}, true, true},
      {3, {"graticule", "parade", "fullscale", "scopewhite", "lowpass", "composite"}, {}, true, true},
      {4, {"graticule"}, {"histogramtype"}, false, true},
      {5, {"graticule", "tri601", "tri709", "tri2020", "trianglep3", "chromaticityinvert", "chromaticityblack"}, {}, false, true},
      {10, {}, {}, false, true},
      {12, {"graticule"}, {}, false, true},
      {15, {"graticule", "waveresolution"}, {"wavechannel", "wavewindow", "wavefunction", "spectrumscale"}, false, true},
      {16, {}, {"wavescale"}, false, false},
      {18, {}, {"audvtype", "audmeterconfig", "audmeteroffset"}, false, false},
  };
  const char* allBoxes[] = {"graticule", "marks100", "marks75", "anglemarker", "skintone", "lumastick", "lines",
                            "tri601", "tri709", "tri2020", "trianglep3", "chromaticityinvert", "chromaticityblack",
                            "parade", "onlyluma", "color", "fullscale", "scopewhite", "lowpass", "composite",
                            "waveresolution"};
  const char* allLists[] = {"histogramtype", "mvscale", "nitsscale", "hilox2", "wavechannel", "wavewindow",
                            "wavefunction", "wavescale", "spectrumscale", "audvtype", "audmeterconfig",
                            "audmeteroffset"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    g.setScopeType(r.type, false);
    for (const char* b : allBoxes) {
      const bool want = std::find_if(r.boxes.begin(), r.boxes.end(), [&](const char* k) { return !strcmp(k, b); }) !=
                        r.boxes.end();
      EXPECT_EQ(shown(g.checkBox(b)), want) << b;
    }
    for (const char* l : allLists) {
      const bool want = std::find_if(r.lists.begin(), r.lists.end(), [&](const char* k) { return !strcmp(k, l); }) !=
                        r.lists.end();
      EXPECT_EQ(shown(g.list(l)), want) << l;
      EXPECT_EQ(shown(g.caption(l)), want) << l;
    }
    EXPECT_EQ(shown(g.intensitySlider()), r.intensity);
    EXPECT_EQ(shown(g.gratBrightnessSlider()), r.brightness);
    // The safe areas and the zoom group stay whatever the type.
    EXPECT_TRUE(shown(g.checkBox("actionsafe")));
    EXPECT_TRUE(shown(g.zoomGroup()));
    EXPECT_FALSE(shown(g.magBox()));
    EXPECT_FALSE(shown(g.calibrationControl(0)));
    EXPECT_EQ(g.typeButton(r.type)->isSelected(), true);
    EXPECT_EQ(g.typeButton(1)->isSelected(), r.type == 1);
  }
  g.setScopeType(3, false);
  EXPECT_EQ(g.checkBox("composite")->text(), "Overlay");
  g.setScopeType(2, false);
  EXPECT_EQ(g.checkBox("composite")->text(), "Composite");
  EXPECT_EQ(g.checkBox("onlyluma")->text(), "Only Show Luma");
  // Histogram: the calibration block only for the H/S scope.
  g.list("histogramtype")->setCurrentIndex(4);
  g.setScopeType(4, false);
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(shown(g.calibrationControl(i))) << i;
  g.setScopeType(1, false);
  for (int i = 0; i < 13; ++i) EXPECT_FALSE(shown(g.calibrationControl(i))) << i;
  // Types that cannot be chosen change nothing.
  EXPECT_FALSE(g.setScopeType(1, true));
  for (int t : {7, 19, -1}) {
    EXPECT_TRUE(g.setScopeType(t, true));
    EXPECT_EQ(g.scopeType(), 1);
  }
  d.hide();
}

TEST_F(OptionsPanel, QuietSettersAndTheCustomZoom)
{
  QScopeConfig& d = dialog();
  d.show();
  QControlGroup& g = *d.optionsPanel();
  clickTile(d, 0, 0);
  Told told(d);
  g.setOption("showparade", true);
  EXPECT_TRUE(g.checkBox("parade")->isChecked());
  g.setOption("lissajous", true);
  EXPECT_TRUE(g.audioVectorButton(1)->isChecked());
  g.setOption("xylissajous", true);
  EXPECT_TRUE(g.audioVectorButton(0)->isChecked());
  g.setOption("connect", true);
  EXPECT_FALSE(g.checkBox("lines")->isChecked());
  g.setOption("mvscale", true);
  EXPECT_EQ(g.list("mvscale")->currentIndex(), 1);
  g.setOption("zoomlevel", true);
  g.setIntensity(70);
  EXPECT_EQ(g.intensitySlider()->value(), 70);
  EXPECT_EQ(g.intensityCaption()->text(), "Intensity : 70 %");
  EXPECT_EQ(told.total(), 0);
  // The box stays wired: the user's next click is heard.
  clickBox(g.checkBox("parade"));
  EXPECT_EQ(told.flags.count(), 1);

  QLineEdit* edit = g.zoomGroup()->edits().at(2);
  const struct {
    const char* typed;
    double sent;
    const char* shown;
  } zooms[] = {{"7", 5.0, "5"}, {"0.1", 0.25, "0.25"}, {"abc", 0.25, "0.25"}, {"2.5", 2.5, "2.5"}};
  for (const auto& z : zooms) {
    SCOPED_TRACE(z.typed);
    told.clear();
    edit->setText(z.typed);
    QTest::mouseClick(g.zoomGroup()->buttons().at(2), Qt::LeftButton);
    ASSERT_EQ(told.zoom.count(), 1);
    EXPECT_DOUBLE_EQ(told.zoom.at(0).at(2).toDouble(), z.sent);
    EXPECT_EQ(edit->text(), z.shown);
  }
  told.clear();
  QTest::mouseClick(g.zoomGroup()->buttons().at(1), Qt::LeftButton);
  ASSERT_EQ(told.zoom.count(), 1);
  EXPECT_DOUBLE_EQ(told.zoom.at(0).at(2).toDouble(), 2.0);
  d.hide();
}

TEST_F(OptionsPanel, GeometryAt96And144Dpi)
{
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Dpi screen(dpi);
    const bool wide = dpiPadding() >= 1;
    QScopeConfig& d = dialog();
    d.show();
    QControlGroup& g = *d.optionsPanel();
    EXPECT_EQ(d.size(), QSize(1086 + dpiPadding(), 480));
    EXPECT_EQ(g.geometry(), QRect(d.width() - 430, 25, 414, 449));
    const int W = g.width(), H = g.height();
    // The dialog's column: no picture, Safe, data or Setup button.
    EXPECT_FALSE(g.typeButton(0)->isVisibleTo(&g));
    EXPECT_FALSE(g.typeButton(6)->isVisibleTo(&g));
    // Every type button in one column inside the panel, none over
    // another, the zoom buttons below them.
    const int order[] = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    QRect last;
    for (int t : order) {
      SCOPED_TRACE(t);
      const QRect r = g.typeButton(t)->geometry();
      EXPECT_EQ(r.left(), W - 152);
      EXPECT_EQ(r.width(), 144);
      EXPECT_GE(r.height(), QFontMetrics(QFont("Tahoma", 12)).height());
      if (!last.isNull()) {
        EXPECT_GT(r.top(), last.bottom());
      }
      EXPECT_TRUE(g.rect().contains(r));
      // The label's descenders inside the button ("Audio Histogram").
      const QFontMetrics label(QFontButton::paintFont());
      EXPECT_LE(g.typeButton(t)->labelBaseline() + label.descent(), r.height() - 1);
      EXPECT_GE(g.typeButton(t)->labelBaseline() - label.ascent(), 0);
      last = r;
    }
    EXPECT_GT(g.zoomGroup()->geometry().top(), last.bottom());
    EXPECT_TRUE(g.rect().contains(g.zoomGroup()->geometry()));
    // The last zoom row ("Custom" and its value) keeps the column's top
    // margin from the panel's bottom edge.
    for (QWidget* z : g.zoomGroup()->findChildren<QWidget*>()) {
      if (!z->isVisibleTo(&g)) continue;
      const QRect r(z->mapTo(&g, QPoint(0, 0)), z->size());
      EXPECT_LE(r.bottom(), H - 1 - 8) << nameOf(z);
    }
    // Captions clear of their lists, lists inside the option area.
    for (const char* key : {"mvscale", "nitsscale", "hilox2", "wavechannel", "wavefunction", "wavewindow",
                            "wavescale", "audvtype", "audmeterconfig", "audmeteroffset", "spectrumscale"}) {
      SCOPED_TRACE(key);
      QLabel* c = g.caption(key);
      EXPECT_LE(c->fontMetrics().horizontalAdvance(c->text()), c->width());
      EXPECT_LT(c->geometry().right(), g.list(key)->geometry().left());
      EXPECT_LE(g.list(key)->geometry().right(), W - 152);
    }
    EXPECT_EQ(g.typeButton(2)->text(), "Waveform");
    EXPECT_EQ(g.typeButton(5)->text(), "Chromaticity");
    const QRect wave = g.typeButton(2)->geometry();
    EXPECT_EQ(g.magBox()->geometry(),
              wide ? QRect(wave.left() - 80, wave.top() + 3, 64, wave.height() - 6)
                   : QRect(wave.left() - 60, wave.top() + 3, 56, wave.height() - 6));
    // The caption is as wide as its longest text needs, at least the
    // layout's width.
    const QFontMetrics captionFont(g.gratBrightnessCaption()->font());
    const int longest = captionFont.horizontalAdvance("Graticule Brightness : 100 %");
    EXPECT_EQ(g.gratBrightnessCaption()->geometry(), QRect(16, H - 50, std::max(wide ? 234 : 214, longest), 18));
    // A slider is never flatter than its style lets it be.
    const QRect slider = g.gratBrightnessSlider()->geometry();
    EXPECT_EQ(slider.topLeft(), QPoint(32, H - 27));
    EXPECT_EQ(slider.width(), 170);
    EXPECT_EQ(slider.height(), std::max(16, g.gratBrightnessSlider()->minimumHeight()));
    EXPECT_EQ(g.checkBox("actionsafe")->geometry(), QRect(16, H - 125, 144, 18));
    EXPECT_EQ(g.checkBox("pictureframe")->geometry().top(), H - 100);
    EXPECT_LE(g.checkBox("pictureframe")->geometry().left(), 149);
    EXPECT_EQ(g.nextRect(), QRect(8, H - 150, 152, 18));
    EXPECT_EQ(g.checkBox("graticule")->geometry(), QRect(8, 8, W - 152, 18));
    EXPECT_EQ(g.checkBox("chromaticityblack")->geometry(), QRect(8, 158, W - 152, 18));
    EXPECT_EQ(g.list("nitsscale")->geometry().top(), 158);
    EXPECT_EQ(g.intensitySlider()->geometry().topLeft(), QPoint(24, 275));
    EXPECT_EQ(g.intensitySlider()->width(), 144);
    // Texts fit their places: each shown box's mark and text within its
    // width, clear of the type buttons.
    for (int t : {1, 2, 3, 5, 11, 15}) {
      g.setScopeType(t, false);
      for (QCheckBox* b : g.findChildren<QCheckBox*>()) {
        if (!b->isVisibleTo(&g)) continue;
        const int text = QFontMetrics(b->font()).horizontalAdvance(b->text()) + 20;
        EXPECT_LE(text, b->width()) << b->text().toStdString();
        const QRect used(b->geometry().topLeft(), QSize(text, b->height()));
        for (QFontButton* other : g.findChildren<QFontButton*>()) {
          if (!other->isVisibleTo(&g) || other->parentWidget() != &g) continue;
          EXPECT_FALSE(used.intersects(other->geometry()))
              << b->text().toStdString() << " under " << other->text().toStdString();
        }
        EXPECT_FALSE(used.intersects(g.zoomGroup()->geometry())) << b->text().toStdString();
      }
    }
    const QString caption = g.gratBrightnessCaption()->text();
    EXPECT_LE(QFontMetrics(g.gratBrightnessCaption()->font()).horizontalAdvance(caption),
              g.gratBrightnessCaption()->width()) << caption.toStdString();
    d.hide();
    p.reset();
  }
}

// The layout dialog's tiles and the display-mode dialog's rows hold their
// places at 144 dpi as at 96: the dialog only widens by the high-dpi
// allowance, and each text fits its control.
TEST_F(OptionsPanel, DialogAndDisplayModeGeometryAt96And144Dpi)
{
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Dpi screen(dpi);
    const int pad = dpiPadding();
    EXPECT_EQ(pad > 0, dpi == 144);
    QScopeConfig& d = dialog();
    d.show();
    EXPECT_EQ(d.size(), QSize(1086 + pad, 480));
    for (int count : {6, 4, 1, 2}) {
      SCOPED_TRACE(count);
      d.chooseLayout(count);
      const int width = (count == 6 ? 1406 : 1086) + pad;
      EXPECT_EQ(d.size(), QSize(width, 480));
      const QRect area(8, 48, width - 446, 424);
      EXPECT_EQ(d.tileArea(), area);
      EXPECT_EQ(d.optionsPanel()->geometry(), QRect(width - 430, 25, 414, 449));
      const int w = count == 6 ? area.width() / 3 : count == 1 ? 640 : area.width() / 2;
      const int h = count == 1 ? 428 : 212;
      const int top = count == 2 ? 48 + 106 : 48;
      EXPECT_EQ(d.tileAt(0, 0)->geometry(), QRect(8, top, w, h));
      if (count != 1) {
        EXPECT_EQ(d.tileAt(1, 0)->geometry(), QRect(8 + w, top, w, h));
      }
      // The tiles stay left of the options panel.
      for (QScopeWidget* t : d.tiles()) {
        if (!t->isVisibleTo(&d)) continue;
        EXPECT_LT(t->geometry().right(), d.optionsPanel()->geometry().left());
      }
    }
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(d.layoutButton(i)->geometry().size(), QSize(100, 48)) << i;
    d.hide();
    p.reset();

    QShaderConfig shader;
    shader.show();
    EXPECT_EQ(shader.size(), QSize(420, 580));
    EXPECT_EQ(shader.modeChooser()->geometry(), QRect(4, 4, 412, 24));
    EXPECT_EQ(shader.browseButton()->geometry(), QRect(4, 58, 100, 24));
    EXPECT_EQ(shader.pathField()->geometry(), QRect(107, 58, 308, 24));
    // The captions carry their values: one column as wide as the longest
    // needs (100 at the least), the ranges from there to the right margin.
    const int column = shader.rangeLabel(0)->width();
    EXPECT_GE(column, 100);
    for (int k = 0; k < QShaderConfig::kRanges; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(shader.rangeLabel(k)->geometry(), QRect(4, 85 + 27 * k, column, 24));
      EXPECT_EQ(shader.range(k)->geometry(), QRect(7 + column, 91 + 27 * k, 420 - 11 - column, 16));
    }
    const struct {
      QWidget* w;
      QRect r;
    } boxes[] = {{shader.interlaced(), {107, 490, 100, 24}}, {shader.fullRange(), {210, 490, 100, 24}},
                 {shader.invert(), {313, 490, 100, 24}},     {shader.flip(), {107, 517, 100, 24}},
                 {shader.flop(), {210, 517, 100, 24}},       {shader.keyType(0), {107, 544, 75, 24}},
                 {shader.keyType(3), {341, 544, 75, 24}}};
    for (const auto& b : boxes) EXPECT_EQ(b.w->geometry(), b.r);
    // Each range caption's text within its 100 pixels.
    for (int k = 0; k < QShaderConfig::kRanges; ++k) {
      QLabel* l = shader.rangeLabel(k);
      EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
    }
  }
}


// The shown child controls of `w`: each inside `w`, its text whole within
// it in the control's own font (a box's or a round button's mark beside),
// and none over another.
void expectTextsWholeAndApart(QWidget* w, const std::string& what)
{
  std::vector<QWidget*> shown;
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (c && !c->isWindow() && c->isVisibleTo(w)) shown.push_back(c);
  }
  // What each control paints: a text control its text's run (and mark),
  // clipped to it; any other its whole rectangle.
  std::vector<QRect> used;
  for (QWidget* c : shown) {
    const QRect r = c->geometry();
    EXPECT_TRUE(w->rect().contains(r)) << what << ": " << nameOf(c) << " at " << r.x() << "," << r.y() << " "
                                       << r.width() << "x" << r.height() << " outside " << w->width() << "x"
                                       << w->height();
    const QFontMetrics fm(qobject_cast<QFontButton*>(c) ? QFontButton::paintFont() : c->font());
    QString text;
    int mark = 0;
    if (auto* l = qobject_cast<QLabel*>(c)) {
      if (!l->wordWrap() && l->pixmap(Qt::ReturnByValue).isNull()) text = l->text();
    } else if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c)) {
      text = static_cast<QAbstractButton*>(c)->text();
      mark = 20;
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
      text = b->text();
    }
    if (text.isEmpty()) {
      used.push_back(r);
      continue;
    }
    const int run = fm.horizontalAdvance(text) + mark;
    used.push_back(QRect(r.topLeft(), QSize(std::min(run, r.width()), r.height())));
    EXPECT_LE(run, r.width()) << what << ": " << nameOf(c) << " cut across";
    // The ink of the letters, centred in the control's height.
    const QRect ink = fm.tightBoundingRect(text);
    EXPECT_LE(ink.height(), r.height()) << what << ": " << nameOf(c) << " cut in height (" << c->font().family().toStdString() << " " << c->font().pointSizeF() << " pt, " << fm.height() << " px lines)";
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(used[i].intersects(used[j])) << what << ": " << nameOf(shown[i]) << " over " << nameOf(shown[j]);
}

// Times the settings file was written while `f` ran: the store writes a
// new file under a name of its own each time ("lumrix.conf.XXXXXX") and
// moves it into the old one's place. (The moves into "lumrix.conf" are not
// counted: the kernel merges like events not yet read into one.)
int settingsWrites(const std::string& dir, const std::function<void()>& f)
{
  const int fd = inotify_init1(IN_NONBLOCK);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, dir.c_str(), IN_MOVED_FROM) < 0) {
    close(fd);
    return -1;
  }
  f();
  int writes = 0;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (char* at = buf; at < buf + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
      if (e->len && std::string(e->name).rfind("lumrix.conf.", 0) == 0 && std::string(e->name) != "lumrix.conf.lock") ++writes;
      at += sizeof(inotify_event) + e->len;
    }
  close(fd);
  return writes;
}

// A python3 configparser reading of one option of the settings file.
std::string iniValue(const std::string& file, const std::string& section, const std::string& key)
{
  return lumrixtest::run("python3 -c \"import configparser,sys; c=configparser.RawConfigParser(); c.optionxform=str; "
                         "c.read(sys.argv[1]); print(c.get(sys.argv[2], sys.argv[3], fallback='<none>'))\" '" +
                         file + "' '" + section + "' '" + key + "'");
}

}  // namespace

namespace {

// A layout change writes the settings file once, even on a store whose
// tiles hold nothing but their types (every key of every tile is created
// by the change), and every created key is in the file.
TEST_F(OptionsPanel, ALayoutChangeWritesTheSettingsFileOnce)
{
  LUMRIX_NEED_TOOLS("python3");
  QScopeConfig& d = dialog();
  d.chooseLayout(4);
  {
    QSettings s = store();
    s.beginGroup(QStringLiteral("quadrants"));
    for (const QString& tile : s.childGroups()) {
      const QVariant type = s.value(tile + QStringLiteral("/type"));
      s.remove(tile);
      s.setValue(tile + QStringLiteral("/type"), type);
    }
  }
  const std::string dir = scratch.dir() + "/settings/Corvane";
  const std::string ini = dir + "/lumrix.conf";
  ASSERT_EQ(iniValue(ini, "quadrants", "quad21\\intensity"), "<none>");
  EXPECT_EQ(settingsWrites(dir, [&] { d.chooseLayout(6); }), 1) << "fresh tiles";
  EXPECT_EQ(p->appliedLayout(), 6);
  EXPECT_EQ(iniValue(ini, "quadrants", "count_quad"), "6");
  for (const char* tile : {"quad00", "quad10", "quad20", "quad01", "quad11", "quad21"}) {
    SCOPED_TRACE(tile);
    EXPECT_EQ(iniValue(ini, "quadrants", std::string(tile) + "\\intensity"), "0");
    EXPECT_EQ(iniValue(ini, "quadrants", std::string(tile) + "\\quality"), "100");
  }
  EXPECT_EQ(settingsWrites(dir, [&] { d.chooseLayout(4); }), 1) << "filled tiles";
  EXPECT_EQ(iniValue(ini, "quadrants", "count_quad"), "4");
}

// The layout dialog, its options panel at every scope type and the Display
// Mode dialog in the fonts of the screen the program runs on, no dpi rule
// forced: every text whole, nothing over anything, everything inside its
// dialog. The case below runs it again with Qt's fonts at 144 dpi.
TEST_F(OptionsPanel, TextsStayWholeInTheScreensOwnFonts)
{
  const int dpi = QApplication::primaryScreen()->logicalDotsPerInchY();
  printf("screen font dpi %d\n", dpi);
  // The main window scales its fonts for the screen first.
  QWidget top;
  initDpiScale(&top);
  QScopeConfig& d = dialog();
  d.show();
  QControlGroup& g = *d.optionsPanel();
  for (int count : {6, 4, 2, 1}) {
    d.chooseLayout(count);
    expectTextsWholeAndApart(&d, "layout dialog of " + std::to_string(count));
  }
  for (int t = 1; t <= 18; ++t) {
    if (t >= 6 && t <= 9) continue;
    g.setScopeType(t, false);
    expectTextsWholeAndApart(&g, "options of type " + std::to_string(t));
  }
  d.hide();
  QShaderConfig shader;
  shader.show();
  expectTextsWholeAndApart(&shader, "display mode");
  shader.hide();
  resetDpiState();
}

// Real fonts at 144 dpi: the case above in a fresh run of this program on
// a private X server whose Qt fonts are set to 144 dpi.
TEST(OptionsPanelFonts, TextsStayWholeWithQtFontsAt144Dpi)
{
  LUMRIX_NEED_TOOLS("Xvfb");
  lumrixtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string out =
      lumrixtest::run("env DISPLAY=" + x.display() + " QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 QT_FONT_DPI=144 '" +
                      self + "' --gtest_filter=OptionsPanel.TextsStayWholeInTheScreensOwnFonts 2>&1");
  EXPECT_NE(out.find("screen font dpi 144"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

}  // namespace
