// The main window's "Wave/Vectorscope" panel over the real engine, on a
// private X server, driven through its scope dialog and its line select:
// what the engine's scope slots hold (item 64007 and 64011 answers) before
// and after a restart of the window, and the region the engine analyses.
#include <gtest/gtest.h>

#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QSettings>

#include "kv_app_base/least/qscopeconfig.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"

#include "../../shell/keys/windowclip.h"

namespace {

using namespace windowclip;

// What the engine holds for a scope slot.
struct SlotState {
  int32_t type, settings, intensity, magnification, quality, graticule;
  uint32_t place, size;
  bool operator==(const SlotState& o) const
  {
    return type == o.type && settings == o.settings && intensity == o.intensity &&
           magnification == o.magnification && quality == o.quality && graticule == o.graticule &&
           place == o.place && size == o.size;
  }
};

std::ostream& operator<<(std::ostream& os, const SlotState& s)
{
  return os << "type " << s.type << std::hex << " settings " << s.settings << std::dec << " intensity " << s.intensity
            << " mag " << s.magnification << " quality " << s.quality << " graticule " << s.graticule << " place "
            << (s.place >> 16) << "," << (s.place & 0xFFFF) << " size " << (s.size >> 16) << "x" << (s.size & 0xFFFF);
}

SlotState engineSlot(int slot)
{
  SlotState s{};
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10000;
  c.item = 64007;
  c.dataMask = uint32_t(slot);
  KVPreview_SetMode(g_previewEngine, &c);
  s.type = c.value;
  s.settings = c.start;
  s.intensity = c.end;
  s.magnification = c.speed;
  s.place = c.videoMask;
  s.size = c.audioMask;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10000;
  c.item = 64011;
  c.dataMask = uint32_t(slot);
  KVPreview_SetMode(g_previewEngine, &c);
  s.quality = c.value;
  s.graticule = c.start;
  return s;
}

// The engine's scope source region: left, top, right, bottom.
QRect engineRegion()
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10000;
  c.item = 64008;
  KVPreview_SetMode(g_previewEngine, &c);
  return QRect(QPoint(int(c.videoMask), c.start), QPoint(int(c.audioMask), c.end));
}

class ScopePanelXvfb : public WindowClip {
protected:
  // The window with the clip open and its panel shown.
  QWaveVectorToolWidget* opened()
  {
    MainWindow& w = window();
    w.openMedia({QString::fromStdString(clip)});
    if (!g_previewEngine) return nullptr;
    pauseAt(0);
    QWaveVectorToolWidget* panel = w.m_scopePanel;
    if (!panel->isVisible()) panel->show();
    pump(50);
    return panel;
  }
};

TEST_F(ScopePanelXvfb, SlotSettingsComeBackAfterARestart)
{
  clip = shelltest::makeClip(scratch.dir(), "clip.y4m", 10, 320, 240);
  ASSERT_FALSE(clip.empty());
  SlotState before[4];
  {
    QWaveVectorToolWidget* panel = opened();
    ASSERT_NE(panel, nullptr);
    QScopeConfig* d = panel->config();
    d->chooseLayout(4);
    ASSERT_EQ(panel->appliedLayout(), 4);
    d->selectQuad(0, 0);
    d->chooseScopeType(1);  // Vector
    d->toggleOption("color", true);
    d->toggleOption("lines", true);  // "Connect"
    d->toggleOption("marks75", false);
    d->trackValue("intensity", 77);
    d->changeValue("mag", 1.5);
    d->selectQuad(1, 0);
    d->chooseScopeType(2);  // Waveform
    d->toggleOption("onlyluma", true);
    d->toggleOption("lowpass", false);
    d->trackValue("quality", 40);
    d->trackValue("gratBrightness", 30);
    d->changeValue("panx", 0.25);
    d->selectQuad(0, 1);
    d->chooseScopeType(4);  // Histogram
    d->selectQuad(1, 1);
    d->chooseScopeType(5);  // Chromaticity
    d->toggleOption("tri2020", false);
    for (int i = 0; i < 4; ++i) before[i] = engineSlot(i);
    win->onCloseMedia();
    win->close();
    win.reset();
  }
  // What the user chose, as the engine holds it.
  EXPECT_EQ(before[0].type, 2);
  EXPECT_TRUE(before[0].settings & 4) << "targets in their colours";
  EXPECT_FALSE(before[0].settings & 0x400000) << "points connected";
  EXPECT_TRUE(before[0].settings & 0x1000000) << "75 % targets hidden";
  EXPECT_EQ(before[0].intensity, 77);
  EXPECT_EQ(before[0].magnification, 1500);
  EXPECT_EQ(before[1].type, 3);
  EXPECT_TRUE(before[1].settings & 2) << "luma only";
  EXPECT_FALSE(before[1].settings & 0x200000) << "low-pass off";
  EXPECT_EQ(before[1].quality, 40);
  EXPECT_EQ(before[1].graticule, 30);
  EXPECT_EQ(before[2].type, 6);
  EXPECT_EQ(before[3].type, 7);
  EXPECT_FALSE(before[3].settings & 0x4000000) << "no BT.2020 triangle";
  EXPECT_TRUE(before[3].settings & 0x2000000) << "BT.709 triangle";
  // Four tiles of one size, side by side.
  EXPECT_EQ(before[0].size, before[3].size);
  EXPECT_NE(before[0].place, before[1].place);

  // The restart: a new window and engine; the panel's slots come back from
  // the dialog's store and reach the new engine when the clip opens.
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->appliedLayout(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engineSlot(i), before[i]);
  }
  EXPECT_EQ(panel->scopeSlot(1).panX, 0.25);
}

TEST_F(ScopePanelXvfb, LineSelectNarrowsTheEnginesRegionToOneLine)
{
  clip = shelltest::makeClip(scratch.dir(), "hd.y4m", 3, 1920, 1080);
  ASSERT_FALSE(clip.empty());
  QWaveVectorToolWidget* panel = opened();
  ASSERT_NE(panel, nullptr);
  // Opened: the whole picture.
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 0), QPoint(1920, 1080)));
  QCustomSlider* slider = panel->lineSelectSlider();
  slider->setValue(1200);  // before the source's lines are known: 100 at most
  panel->lineSelectBox()->setChecked(true);
  EXPECT_EQ(slider->maximum(), 1079);
  slider->setValue(1200);
  EXPECT_EQ(slider->value(), 1079);
  EXPECT_EQ(panel->lineSelectLabel()->text(), "Line : 1079");
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 1079), QPoint(1920, 1080)));
  slider->setValue(500);
  EXPECT_EQ(panel->lineSelectLabel()->text(), "Line : 500");
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 500), QPoint(1920, 501)));
  panel->lineSelectBox()->setChecked(false);
  EXPECT_EQ(engineRegion(), QRect(QPoint(0, 0), QPoint(1920, 1080)));
}

}  // namespace
