// The volume gestures of the video surface (the container's processVolume
// and resetVolume signals) over the real engine: the gain read back from
// item 203 and the overlay shown on the surface.
#include <QTest>

#include <gtest/gtest.h>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "placeholders/calllog.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"

#include "windowclip.h"

namespace {

using namespace windowclip;
using ShellVolume = WindowClip;

int32_t gain()
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = MCMD_ITEM_VOLUME;
  KVPreview_SetMode(g_previewEngine, &c);
  return c.value;
}

void setGain(int32_t value)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = MCMD_ITEM_VOLUME;
  c.value = value;
  KVPreview_SetMode(g_previewEngine, &c);
}

int shown(int32_t value) { return calllog::count(QString("GLVideo::showVolume(%1, true)").arg(value)); }

TEST_F(ShellVolume, StepsUpAndDownFromTheSurfacesGestures)
{
  MainWindow& w = withClip(5);
  ASSERT_NE(g_previewEngine, nullptr);
  ASSERT_EQ(gain(), 65535) << "unity at the start";
  GLVideoContainer* box = w.container();
  calllog::clear();
  emit box->processVolume(true);
  EXPECT_EQ(gain(), 72088);
  EXPECT_EQ(shown(72088), 1);
  // Ten steps up from unity reach 131065; the eleventh is capped.
  setGain(65535);
  for (int i = 0; i < 10; ++i) emit box->processVolume(true);
  EXPECT_EQ(gain(), 131065);
  emit box->processVolume(true);
  EXPECT_EQ(gain(), 131070);
  EXPECT_EQ(shown(131070), 1);
  // At the limit nothing is sent and nothing shown.
  calllog::clear();
  emit box->processVolume(true);
  EXPECT_EQ(gain(), 131070);
  EXPECT_EQ(calllog::count("GLVideo::showVolume"), 0);
  // Down from 3000 floors at 0; then nothing.
  setGain(3000);
  emit box->processVolume(false);
  EXPECT_EQ(gain(), 0);
  EXPECT_EQ(shown(0), 1);
  emit box->processVolume(false);
  EXPECT_EQ(gain(), 0);
  EXPECT_EQ(shown(0), 1);
  // Reset: unity, also when already at unity.
  emit box->resetVolume();
  EXPECT_EQ(gain(), 65535);
  emit box->resetVolume();
  EXPECT_EQ(gain(), 65535);
  EXPECT_EQ(shown(65535), 2);
}

TEST_F(ShellVolume, NoSourceNoOverlay)
{
  MainWindow& w = window();
  ASSERT_EQ(g_previewEngine, nullptr);
  calllog::clear();
  emit w.container()->processVolume(true);
  emit w.container()->resetVolume();
  w.onProcessVolume(false);
  EXPECT_EQ(calllog::count("GLVideo::showVolume"), 0);
}

} // namespace
