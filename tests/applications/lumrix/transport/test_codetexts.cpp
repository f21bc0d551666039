// What the user reads of a source's picture coding, through the engine
// open on an ffmpeg-made clip: the Media Info panel's code and the status
// format summary's code and bits per component, against ffprobe.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QRegularExpression>
#include <QWidget>

#include "configscratch.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "kv_ctrl_base/transportview/qtransportview.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "madeonce.h"
#include "toolrun.h"
#include "transport_support.h"

using lumrixtest::run;
using lumrixtest::widen;

namespace {

std::string probeEntry(const std::string& path, const char* entry)
{
  std::string s = run("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(entry) +
                      " -of default=nw=1:nk=1 '" + path + "'");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

struct CodeCase {
  const char* name;
  const char* video;  // ffmpeg's output arguments of the video
  const char* size;
  const char* rate;
  const char* code;   // the code as the file names it
};

const CodeCase kCodeCases[] = {
    {"avc10.mov", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p10le", "320x240", "25", "avc1"},
    {"avcintra.mov", "-c:v libx264 -pix_fmt yuv422p10le -avcintra-class 100 -flags +ildct+ilme -x264opts tff=1",
     "1920x1080", "25", "ai12"},
    // XDCAM HD422 720p59.94: the MXF reader hands its code highest byte
    // first, the MOV reader in memory order.
    {"xd59.mxf", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M -g 12",
     "1280x720", "60000/1001", "xd59"},
    {"xd59.mov", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M -g 12 -tag:v xd59",
     "1280x720", "60000/1001", "xd59"},
};

}  // namespace

TEST(CodeTexts, MediaInfoAndFormatSummaryReadAsFfprobe)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  transporttest::app();
  const lumrixtest::ConfigScratch scratch("lumrix-codetexts");
  ASSERT_FALSE(scratch.dir().empty());
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.name);
    const std::string recipe = std::string("ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=") + c.size +
                               ":rate=" + c.rate + " -frames:v 4 -threads 1 " + c.video + " -fflags +bitexact";
    const std::string name(c.name);
    const std::string clip = lumrixtest::madeOnce(recipe, name.substr(name.rfind('.')), [&](const std::string& path) {
      return system((recipe + " '" + path + "'").c_str()) == 0;
    });
    ASSERT_FALSE(clip.empty()) << recipe;
    const std::string raw = probeEntry(clip, "bits_per_raw_sample");
    const int bits = raw.empty() || raw == "N/A" ? 8 : atoi(raw.c_str());
    const std::string tag = probeEntry(clip, "codec_tag_string");
    if (name.find(".mov") != std::string::npos) {
      ASSERT_EQ(tag, c.code);
    }

    KVPREVIEW engine = nullptr;
    ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine), 0);
    {
      PreviewEngineSwap swap;
      *swap.handle() = engine;
    }
    {
      QWidget owner;
      QTransportView view(&owner);
      ASSERT_EQ(view.trackInfoCount(), 11);
      ASSERT_EQ(view.trackInfoName(5), QString("FourCC"));
      EXPECT_TRUE(view.trackInfoValue(5).startsWith(QString(c.code) + " ")) << view.trackInfoValue(5).toStdString();

      QStatusWidget status(&owner);
      status.updateFormatSummary(false);
      const QString summary = status.formatItem()->text();
      // The picture line: WxH, scan, rate, "<bits>b", then the code (on the
      // same line or the next).
      const QRegularExpression picture(QString("\\n%1x%2\\S* \\S+ (\\d+)b\\s+(\\S{4})")
                                           .arg(QString(c.size).section('x', 0, 0), QString(c.size).section('x', 1)));
      const QRegularExpressionMatch m = picture.match(summary);
      ASSERT_TRUE(m.hasMatch()) << summary.toStdString();
      EXPECT_EQ(m.captured(1).toInt(), bits) << summary.toStdString();
      EXPECT_EQ(m.captured(2), QString(c.code)) << summary.toStdString();
    }
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    KVPreview_Close(engine);
  }
}
