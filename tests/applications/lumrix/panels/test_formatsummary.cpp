// The media format summary text and its pieces, case by case.
#include <gtest/gtest.h>

#include "kv_ctrl_base/statuswidget/formatsummary.h"

TEST(FormatSummary, RateTexts)
{
  const struct {
    uint32_t rate, scale;
    const char* text;
  } cases[] = {{25, 1, "25fps"},           {30000, 1001, "29.97fps"}, {50000, 1000, "50fps"},
               {29970, 1000, "29.97fps"},  {24000, 1001, "23.98fps"}, {60, 1, "60fps"},
               {0xFFFFFFFFu, 1, "4294967295fps"}, {25, 0, "0fps"}};
  for (const auto& c : cases) EXPECT_EQ(frameRateText(c.rate, c.scale), QString(c.text)) << c.rate << "/" << c.scale;
}

TEST(FormatSummary, CompressionCodesInMemoryOrder)
{
  EXPECT_EQ(compressionText(0), QString("RGB(A)"));
  EXPECT_EQ(compressionText(31), QString("RGB(A)"));
  EXPECT_EQ(compressionText(0x59565955), QString("UYVY"));
  EXPECT_EQ(compressionText(0x32767579), QString("yuv2"));
  EXPECT_EQ(compressionText(0x76323130), QString("012v"));
}

TEST(FormatSummary, ShortAndLongForms)
{
  MediaFormatFacts f;
  f.duration = 250;
  f.width = 1920;
  f.height = 1080;
  f.frameType = 256;
  f.rate = 25;
  f.scale = 1;
  f.bitDepth = 10;
  f.fourCC = 0x76323130;
  f.audioFrequency = 48000;
  f.audioBits = 24;
  f.audioChannels = 8;
  f.tcType = 8;
  // "1920x1080i 25fps 10b 012v" has 25 characters: the short form.
  EXPECT_EQ(mediaFormatSummary(f), QString("Dur: 00:00:10:00 (250f)\n1920x1080i 25fps 10b 012v\n48k 24b 8ch"));
  // 30000/1001 makes the line "1920x1080p 29.97fps 10b 012v", 28: still short.
  f.frameType = 0;
  f.rate = 30000;
  f.scale = 1001;
  f.tcType = 4;
  f.duration = 1800;
  EXPECT_EQ(mediaFormatSummary(f), QString("Dur: 00:01:00;02 (1800f)\n1920x1080p 29.97fps 10b 012v\n48k 24b 8ch"));
  // One more character (a 5-digit width) takes the long form.
  f.width = 10240;
  EXPECT_EQ(mediaFormatSummary(f), QString("Dur: 00:01:00;02 (1800f)\n10240x1080p 29.97fps 10b\n012v 48k 24b 8ch"));
  // Fields, RGB and 44.1 kHz.
  MediaFormatFacts g;
  g.width = 720;
  g.height = 486;
  g.frameType = 512;
  g.rate = 30000;
  g.scale = 1001;
  g.bitDepth = 8;
  g.audioFrequency = 44100;
  g.audioBits = 16;
  g.audioChannels = 2;
  EXPECT_EQ(mediaFormatSummary(g), QString("Dur: 00:00:00:00 (0f)\n720x486f 29.97fps 8b RGB(A)\n44k 16b 2ch"));
}
