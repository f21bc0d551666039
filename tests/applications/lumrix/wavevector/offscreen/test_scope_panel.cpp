// The wave/vector panel with no source open, driven the way the user drives
// it: through the scope dialog's tiles and option controls. What each slot
// record holds after a live change and after a restart that restores it
// from the dialog's store, the layouts, and the requests the panel makes
// instead of acting while nothing is open.
#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/controls/qimagebutton.h"
#include "kv_ctrl_base/scopeview/glscopeview.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"
#include "kv_ctrl_base/wavevector/scopeflags.h"
#include "uitestenv.h"

namespace {

class ScopePanel : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(scratch.ok()); }
  // A panel as the main window makes it at start-up: a new one is a restart.
  QWaveVectorToolWidget& panel()
  {
    p.reset();
    p.reset(new QWaveVectorToolWidget("Wave/Vectorscope", 1, nullptr));
    return *p;
  }
  QScopeConfig& dialog() { return *p->config(); }
  uitest::Scratch scratch;
  std::unique_ptr<QWaveVectorToolWidget> p;
};

// The dialog number of each engine scope type the options belong to.
int dialogNumber(uint32_t engineType)
{
  for (int n = 0; n <= 18; ++n)
    if (scopeflags::engineScopeType(n) == engineType) return n;
  return -1;
}

// The panel is made at start-up, hidden: its OpenGL tiles are made when it
// is first shown, with the layout, source size and zoom chosen before, so
// the tiles then are as they would have been.
TEST_F(ScopePanel, TilesMadeAtFirstShowTakeWhatWasChosenBefore)
{
  QWaveVectorToolWidget& w = panel();
  EXPECT_FALSE(w.view()->surfacesMade());
  dialog().chooseLayout(4);
  w.view()->setVideoSize(QStringLiteral("clip"), 1280, 720);
  w.view()->setZoom(2, 2.5);
  EXPECT_FALSE(w.view()->surfacesMade());
  w.show();
  w.resize(900, 900);
  ASSERT_TRUE(w.view()->surfacesMade());
  EXPECT_EQ(w.view()->quadCount(), 4);
  for (int i = 0; i < GLScopeView::kSurfaces; ++i) {
    SCOPED_TRACE(i);
    GLVideo* tile = w.view()->surface(i);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->isVisible(), i < 4);
    if (i < 4) {
      EXPECT_EQ(tile->geometry(), w.view()->tileRect(i));
    }
    int bw = 0, bh = 0;
    w.view()->bufferSize(i, &bw, &bh);
    EXPECT_EQ(QSize(bw, bh), QSize(1280, 720));
  }
  EXPECT_DOUBLE_EQ(w.view()->surface(2)->zoom(), 2.5);
}

TEST_F(ScopePanel, FirstStartHasTheDialogsDefaultsInTwoSlots)
{
  QWaveVectorToolWidget& w = panel();
  EXPECT_EQ(w.appliedLayout(), 2);
  EXPECT_EQ(w.view()->quadCount(), 2);
  EXPECT_EQ(w.layoutImage(), ":/images/quad2.png");
  EXPECT_FALSE(w.layoutImageButton()->picture() == nullptr || w.layoutImageButton()->picture()->isNull());
  // quad00 holds a waveform, quad10 a vectorscope.
  EXPECT_EQ(w.scopeSlot(0).type, 3u);
  EXPECT_EQ(w.scopeSlot(1).type, 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const ScopeSlot& s = w.scopeSlot(i);
    EXPECT_EQ(s.quadX, i);
    EXPECT_EQ(s.quadY, 0);
    EXPECT_EQ(s.intensity, 50);
    EXPECT_EQ(s.quality, 100);
    EXPECT_EQ(s.gratBrightness, 50);
    EXPECT_DOUBLE_EQ(s.mag, 1.0);
    EXPECT_DOUBLE_EQ(s.panX, 0.5);
    EXPECT_FALSE(s.flags & 0x80000000u) << "graticule shown";
    EXPECT_TRUE(s.flags & 0x80000u) << "8-bit processing";
    EXPECT_TRUE(s.flags & 0x200000u) << "low-pass";
  }
  // The vector's targets, angle marks and skin-tone line shown; lines not
  // connected ("Connect" unticked).
  EXPECT_EQ(w.scopeSlot(1).flags & 0x0F000000u, 0u);
  EXPECT_TRUE(w.scopeSlot(1).flags & 0x400000u);
  // Beyond the layout the constructor's values stay.
  EXPECT_EQ(w.scopeSlot(4).type, 2u);
  EXPECT_EQ(w.scopeSlot(4).flags, 0x80000u);
  EXPECT_EQ(w.scopeSlot(4).quadX, -1);
  EXPECT_DOUBLE_EQ(w.scopeSlot(4).mag, 0.0);
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("quadrants/count_quad").toInt(), 2);
  EXPECT_EQ(s.value("quadrants/quad21/type").toInt(), 10);
  EXPECT_EQ(s.value("quadrants/quad00/nitsscale").toInt(), 2560);
}

// Every on/off option the dialog offers, ticked and unticked on a slot of
// its scope type: the bit the live change leaves is the bit the restore of
// the stored choice gives after a restart, and for the low-pass and the
// vector's "Connect" box it is what the engine reads the bit as.
TEST_F(ScopePanel, TheDialogsEngineHoldGoesToThePanelWithTheSelectedSlot)
{
  panel();
  const auto hold = QOverload<int, bool>::of(&QScopeConfig::toggleUpdateDEVio);
  // One name on both ends.
  EXPECT_GE(QScopeConfig::staticMetaObject.indexOfSignal("toggleUpdateDEVio(int,bool)"), 0);
  EXPECT_GE(QWaveVectorToolWidget::staticMetaObject.indexOfMethod("toggleUpdateDEVio(int,bool)"), 0);
  dialog().selectQuad(1, 0);
  QSignalSpy spy(&dialog(), hold);
  for (bool enabled : {false, true}) {
    dialog().toggleUpdateDEVio(enabled);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst(), (QList<QVariant>{1, enabled}));
  }
}

TEST_F(ScopePanel, LiveOptionChangesAndTheRestoreOfTheStoredChoiceSetTheSameBit)
{
  const struct {
    const char* key;
    uint32_t type;
    bool bothStates;  // radio choices are only ever ticked
  } options[] = {
      {"graticule", 3, true},       {"8bitprocessing", 3, true},  {"lowpass", 3, true},
      {"lowpass", 2, true},         {"composite", 3, true},       {"marks100", 2, true},
      {"marks75", 2, true},         {"lines", 2, true},           {"anglemarker", 2, true},
      {"skintone", 2, true},        {"lumastick", 2, true},       {"color", 2, true},
      {"onlyluma", 3, true},        {"parade", 3, true},          {"parade", 4, true},
      {"fullscale", 3, true},       {"scopewhite", 4, true},      {"tri601", 7, true},
      {"tri709", 7, true},          {"tri2020", 7, true},         {"trianglep3", 7, true},
      {"chromaticityinvert", 7, true}, {"chromaticityblack", 7, true}, {"graticule", 7, true},
      {"xylissajous", 130, false},  {"lissajous", 130, false},    {"polar", 130, false},
      {"amplinear", 132, false},    {"amplog", 132, false},       {"scalesqrt", 132, false},
      {"scalecbrt", 132, false},    {"scalelog", 132, false},     {"scalerlog", 132, false},
      {"scalelinear", 132, false},
  };
  for (const auto& o : options)
    for (bool ticked : {true, false}) {
      if (!ticked && !o.bothStates) continue;
      SCOPED_TRACE(std::string(o.key) + " on type " + std::to_string(o.type) + (ticked ? " ticked" : " unticked"));
      const uint32_t bit = scopeflags::scopeFlagBit(o.key);
      QWaveVectorToolWidget& w = panel();
      dialog().selectQuad(1, 0);
      dialog().chooseScopeType(dialogNumber(o.type));
      ASSERT_EQ(w.scopeSlot(1).type & 0xFFFFFFu, o.type);
      // The other state first, so the change is a change.
      dialog().toggleOption(o.key, !ticked);
      dialog().toggleOption(o.key, ticked);
      const uint32_t live = w.scopeSlot(1).flags;
      panel();
      const uint32_t restored = p->scopeSlot(1).flags;
      const uint32_t watched = bit ? bit : 0x0F000000u;
      EXPECT_EQ(live & watched, restored & watched) << std::hex << "live " << live << " restored " << restored;
      if (!strcmp(o.key, "lowpass")) {
        EXPECT_EQ((live & bit) != 0, ticked);
      }
      // Set: the connecting lines hidden; the box connects them.
      if (!strcmp(o.key, "lines")) {
        EXPECT_EQ((live & bit) != 0, !ticked);
      }
      if (!strcmp(o.key, "trianglep3")) {
        EXPECT_EQ((live & bit) != 0, ticked) << "P3 triangle drawn";
      }
      if (!strcmp(o.key, "lumastick")) {
        EXPECT_EQ((live & bit) != 0, !ticked) << "luma stick hidden";
      }
    }
}

TEST_F(ScopePanel, OptionGroupsOfTheAudioScopes)
{
  QWaveVectorToolWidget& w = panel();
  dialog().selectQuad(0, 0);
  // Audio histogram: the scale is one choice of five, the amplitude one of two.
  dialog().chooseScopeType(13);
  ASSERT_EQ(w.scopeSlot(0).type, 132u);
  dialog().toggleOption("scalelog", true);
  EXPECT_EQ(w.scopeSlot(0).flags & 0x0F000000u, 0x4000000u);
  dialog().toggleOption("scalelinear", true);
  EXPECT_EQ(w.scopeSlot(0).flags & 0x0F000000u, 0u);
  dialog().toggleOption("amplog", true);
  dialog().toggleOption("amplinear", true);
  EXPECT_EQ(w.scopeSlot(0).flags & 0x30000000u, 0x10000000u);
  // Audio vector: polar after Lissajous leaves polar alone of the four.
  dialog().chooseScopeType(11);
  ASSERT_EQ(w.scopeSlot(0).type, 130u);
  dialog().toggleOption("lissajous", true);
  dialog().toggleOption("polar", true);
  EXPECT_EQ(w.scopeSlot(0).flags & 0x0F000000u, 0x4000000u);
  // Restored from the store: polar true, the other two false.
  panel();
  EXPECT_EQ(p->scopeSlot(0).flags & 0x07000000u, 0x4000000u);
}

TEST_F(ScopePanel, TypeChangesKeepTheTopByteAndAZeroQualityBecomes60)
{
  QWaveVectorToolWidget& w = panel();
  dialog().selectQuad(0, 0);
  dialog().trackValue("quality", 0);
  EXPECT_EQ(w.scopeSlot(0).quality, 0);
  // The record's top byte as an earlier engine code left it.
  w.setScopeFlag(0, 0, uint32_t(0), true);  // no scale bit off the audio scopes: nothing changes
  EXPECT_EQ(w.scopeSlot(0).type, 3u);
  const struct {
    int number;
    uint32_t engine;
  } kinds[] = {{0, 254}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {6, 1}, {10, 12}, {11, 130},
               {12, 131}, {13, 132}, {14, 0x40000}, {15, 128}, {16, 19}, {17, 21}, {18, 20}, {19, 31}, {7, 2}, {42, 2}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.number);
    EXPECT_EQ(scopeflags::engineScopeType(k.number), k.engine);
    EXPECT_EQ(scopeflags::changedScopeType(0x05000003u, k.number), k.engine | 0x05000000u);
  }
  dialog().chooseScopeType(13);
  EXPECT_EQ(w.scopeSlot(0).type, 132u);
  EXPECT_EQ(w.scopeSlot(0).quality, 60);
}

// A new kind of scope takes its own stored options, as a restart gives
// them, and none of the old kind's bits (the vector's hidden luma stick is
// the waveform's HSV).
TEST_F(ScopePanel, ATypeChangeTakesTheNewKindsStoredOptions)
{
  QWaveVectorToolWidget& w = panel();
  ASSERT_EQ(w.scopeSlot(1).type, 2u);
  ASSERT_TRUE(w.scopeSlot(1).flags & 0x10000000u);
  dialog().selectQuad(1, 0);
  dialog().chooseScopeType(2);
  const uint32_t live = w.scopeSlot(1).flags;
  EXPECT_FALSE(live & 0x10000000u) << "no HSV";
  EXPECT_FALSE(live & 0x400000u);
  EXPECT_TRUE(live & 0x1000000u) << "full scale, as stored";
  panel();
  EXPECT_EQ(p->scopeSlot(1).flags, live);
}

TEST_F(ScopePanel, SettingFieldsReplaceOnlyTheirBits)
{
  QWaveVectorToolWidget& w = panel();
  dialog().selectQuad(0, 0);
  const uint32_t before = w.scopeSlot(0).flags;
  w.setScopeSetting(0, 0, "nitsscale", 0x1234);
  EXPECT_EQ(w.scopeSlot(0).flags, (before & ~0xF00u) | 0x200u);
  // The dialog's lists, mapped as it sends them.
  dialog().chooseOption("histogramtype", 4);
  EXPECT_EQ(w.scopeSlot(0).flags & 0x50000002u, 0x10000002u);
  dialog().chooseOption("mvscale", 2);
  EXPECT_EQ(w.scopeSlot(0).flags & 0x18000000u, 0x08000000u);
  dialog().chooseOption("nitsscale", 3);
  EXPECT_EQ(w.scopeSlot(0).flags & 0xF00u, 0x500u);  // 1280 & 0xF00
  // A key the quadrant does not hold is ignored.
  const uint32_t now = w.scopeSlot(0).flags;
  w.setScopeSetting(0, 0, "nosuchkey", 0x7);
  w.setScopeFlag(0, 0, QString("nosuchkey"), true);
  EXPECT_EQ(w.scopeSlot(0).flags, now);
  // A quadrant without a slot in the layout changes nothing.
  w.setScopeSetting(2, 1, "nitsscale", 0xF00);
  w.trackIntensity(2, 1, 99);
  for (int i = 0; i < QWaveVectorToolWidget::kSlots; ++i) EXPECT_NE(w.scopeSlot(i).intensity, 99);
}

TEST_F(ScopePanel, GraticuleAndOverlapDecideBit31InListOrder)
{
  QWaveVectorToolWidget& w = panel();
  dialog().selectQuad(0, 0);
  dialog().toggleOption("graticule", false);
  EXPECT_TRUE(w.scopeSlot(0).flags & 0x80000000u);
  dialog().toggleOption("graticule", true);
  EXPECT_FALSE(w.scopeSlot(0).flags & 0x80000000u);
  // Restored: "overlap" comes after "graticule".
  dialog().writeSetting("overlap", true, 0, 0);
  panel();
  EXPECT_TRUE(p->scopeSlot(0).flags & 0x80000000u);
}

TEST_F(ScopePanel, SafeAreaNamesGoToTheMainPictureAndChangeNoSlot)
{
  QWaveVectorToolWidget& w = panel();
  QSignalSpy flags(&w, SIGNAL(videoFlag(QString, bool)));
  ScopeSlot before[QWaveVectorToolWidget::kSlots];
  for (int i = 0; i < QWaveVectorToolWidget::kSlots; ++i) before[i] = w.scopeSlot(i);
  dialog().selectQuad(1, 0);
  for (const char* name : {"actionsafe", "titlesafe", "graphicsafe", "pictureframe", "activeregion"})
    dialog().toggleOption(name, true);
  ASSERT_EQ(flags.count(), 5);
  EXPECT_EQ(flags.at(0).at(0).toString(), "actionsafe");
  EXPECT_TRUE(flags.at(0).at(1).toBool());
  for (int i = 0; i < QWaveVectorToolWidget::kSlots; ++i) EXPECT_EQ(memcmp(&before[i], &w.scopeSlot(i), sizeof(ScopeSlot)), 0) << i;
  // Stored once, under quad00, whichever quadrant was selected.
  EXPECT_EQ(QSettings("Corvane", "lumrix").value("quadrants/quad00/titlesafe").toBool(), true);
}

TEST_F(ScopePanel, LayoutsTileAndPlaceTheirSlots)
{
  const struct {
    int count;
    const char* image;
    int used;
    QPoint quads[6];
    QSize minimum;
  } layouts[] = {
      {1, ":/images/quad1.png", 1, {{0, 0}}, {325, 325}},
      {2, ":/images/quad2.png", 2, {{0, 0}, {1, 0}}, {575, 325}},
      {3, ":/images/quad31.png", 4, {{0, 0}, {1, 0}, {2, 0}, {1, 1}}, {825, 867}},
      {4, ":/images/quad4.png", 4, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {575, 596}},
      {6, ":/images/quad6.png", 6, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, {825, 596}},
  };
  QWaveVectorToolWidget& w = panel();
  w.show();
  w.resize(900, 900);
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.count);
    dialog().chooseLayout(l.count);
    EXPECT_EQ(w.appliedLayout(), l.count);
    EXPECT_EQ(w.view()->quadCount(), l.count);
    EXPECT_EQ(w.layoutImage(), l.image);
    EXPECT_EQ(w.minimumSize(), l.minimum);
    EXPECT_EQ(QSettings("Corvane", "lumrix").value("quadrants/count_quad").toInt(), l.count);
    for (int i = 0; i < l.used; ++i) {
      EXPECT_EQ(QPoint(w.scopeSlot(i).quadX, w.scopeSlot(i).quadY), l.quads[i]) << i;
      int pos = -1;
      dialog().quadSettings(l.quads[i].x(), l.quads[i].y(), &pos);
      EXPECT_EQ(pos, i);
    }
    // The draw view's tiles over the view area below the buttons.
    const QRect area(0, 0, w.view()->width(), w.view()->height());
    EXPECT_EQ(w.view()->geometry(), QRect(0, 56, w.width(), w.height() - 56));
    const ScopeSlot& first = w.scopeSlot(0);
    EXPECT_TRUE(area.contains(QRect(first.left, first.top, first.width, first.height))) << first.width;
    // The same count again changes nothing.
    const ScopeSlot kept = w.scopeSlot(0);
    dialog().chooseLayout(l.count);
    EXPECT_EQ(memcmp(&kept, &w.scopeSlot(0), sizeof kept), 0);
  }
  // Refused counts leave the layout.
  dialog().setLayout(5);
  EXPECT_EQ(dialog().layout(), 6);
  // The layout a restart finds.
  panel();
  EXPECT_EQ(p->appliedLayout(), 6);
  EXPECT_EQ(p->view()->quadCount(), 6);
}

TEST_F(ScopePanel, WithNoSourceTheLayoutAndDataAskForAFile)
{
  ASSERT_EQ(g_previewEngine, nullptr);
  QWaveVectorToolWidget& w = panel();
  QSignalSpy asked(&w, SIGNAL(requestFile(bool, bool)));
  QSignalSpy shots(&w, SIGNAL(snapShot(int)));
  QTest::mouseClick(w.layoutImageButton(), Qt::LeftButton);
  w.onShowData();
  ASSERT_EQ(asked.count(), 2);
  EXPECT_EQ(asked.at(0), (QList<QVariant>{false, true}));
  EXPECT_EQ(asked.at(1), (QList<QVariant>{true, false}));
  EXPECT_FALSE(dialog().isVisible());
  // No full screen without a source.
  w.show();
  QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_FALSE(w.isFullScreen());
  // The menu: capture, data view, the scope kinds and the layout.
  QStringList texts;
  for (QAction* a : w.contextMenu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, (QStringList{"Capture", "-", "Data View", "-", "Scope Type", "Scope Layout"}));
  QMenu* capture = w.contextMenu()->actions().at(0)->menu();
  ASSERT_NE(capture, nullptr);
  capture->actions().at(0)->trigger();
  capture->actions().at(1)->trigger();
  ASSERT_EQ(shots.count(), 2);
  EXPECT_EQ(shots.at(0).at(0).toInt(), 101);
  EXPECT_EQ(shots.at(1).at(0).toInt(), 80);
}

TEST_F(ScopePanel, LineSelectWithNoSourceKeepsTheSliderInRange)
{
  QWaveVectorToolWidget& w = panel();
  w.show();
  QSignalSpy reflected(&w, SIGNAL(reflectOnDataView(bool, int, int)));
  EXPECT_FALSE(w.lineSelectSlider()->isVisible());
  w.lineSelectBox()->setChecked(true);
  EXPECT_TRUE(w.lineSelectSlider()->isVisible());
  EXPECT_TRUE(w.lineSelectLabel()->isVisible());
  EXPECT_EQ(w.lineSelectSlider()->maximum(), 0);
  EXPECT_EQ(w.lineSelectLabel()->text(), "Line : 0");
  ASSERT_EQ(reflected.count(), 1);
  EXPECT_EQ(reflected.at(0), (QList<QVariant>{true, 0, 0}));
  w.lineSelectBox()->setChecked(false);
  EXPECT_FALSE(w.lineSelectSlider()->isVisible());
  ASSERT_EQ(reflected.count(), 2);
  EXPECT_EQ(reflected.at(1), (QList<QVariant>{false, 0, -1}));
  // From the data view: shown, ticked, and its own slots not called back.
  w.updateLineSelect(true, 40, 99);
  EXPECT_TRUE(w.lineSelectBox()->isChecked());
  EXPECT_EQ(w.lineSelectSlider()->value(), 40);
  EXPECT_EQ(w.lineSelectLabel()->text(), "Line : 40");
  EXPECT_EQ(reflected.count(), 2);
  w.clearLineSelect();
  EXPECT_FALSE(w.lineSelectBox()->isChecked());
  EXPECT_EQ(reflected.count(), 3);
}

// A dim change the panel passes on restyles the dialog's captions: they
// fade with the dim level (the text colour they are drawn with), and the
// spin boxes stay fully drawn.
TEST_F(ScopePanel, DimChangeReachesTheDialogsCaptionsAndSpinBoxes)
{
  const int saved = getDim();
  QWaveVectorToolWidget& w = panel();
  QControlGroup* g = dialog().optionsPanel();
  ASSERT_NE(g, nullptr);
  const QList<QLabel*> captions = {g->caption("mag"), g->caption("panx"), g->caption("pany"), g->gratBrightnessCaption(),
                                   g->intensityCaption()};
  const QList<QDoubleSpinBox*> spins = {g->magBox(), g->panXBox(), g->panYBox()};
  const struct {
    int dim;
    const char* caption;
  } cases[] = {{0, "color:rgba(234,234,234,255);background-color:rgba(240,240,240,0);border-color:rgba(0,0,0,255);"},
               {115, "color:rgba(234,234,234,140);background-color:rgba(240,240,240,0);border-color:rgba(0,0,0,140);"},
               {230, "color:rgba(234,234,234,25);background-color:rgba(240,240,240,0);border-color:rgba(0,0,0,25);"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dim);
    setDim(c.dim);
    w.applyDim();
    for (QLabel* l : captions) {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->styleSheet(), c.caption) << l->text().toStdString();
      l->ensurePolished();
      EXPECT_EQ(l->palette().color(QPalette::WindowText).alpha(), 255 - c.dim) << l->text().toStdString();
    }
    for (QDoubleSpinBox* b : spins) {
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(b->styleSheet().startsWith("color:rgba(234,234,234,255);background-color:rgba(0,0,0,255);"
                                             "border-color:rgba(234,234,234,255);font: "));
      EXPECT_TRUE(b->styleSheet().endsWith("pt \"Tahoma\";"));
    }
  }
  setDim(saved);
  w.applyDim();
}

}  // namespace
