// The media format summary text and its pieces, case by case.
#include <gtest/gtest.h>

#include "kv_ctrl_base/statuswidget/formatsummary.h"

// Checks the pieces of the media summary, which are rate, compression code and component bits, and
// then the text assembled from them. The tables feed the free functions directly, while the last
// two tests fill a MediaFormatFacts and compare the whole string. Fields left unset take their
// defaults, and the long-form test changes one struct step by step, so its order matters.
TEST(FormatSummary, RateTexts)
{
  const struct {
    uint32_t rate, scale;
    const char* text;
  } cases[] = {{25, 1, "25fps"},           {30000, 1001, "29.97fps"}, {50000, 1000, "50fps"},
               {29970, 1000, "29.97fps"},  {24000, 1001, "23.98fps"}, {60, 1, "60fps"},
               {0xFFFFFFFFu, 1, "4294967295fps"}, {25, 0, "0fps"}};
  // Rates are rounded to two decimals and whole ones show none: 24000 / 1001 = 23.976 gives
  // "23.98fps", 50000 / 1000 gives "50fps". A scale of 0 must give "0fps" instead of a division.
  for (const auto& c : cases) EXPECT_EQ(frameRateText(c.rate, c.scale), QString(c.text)) << c.rate << "/" << c.scale;
}

TEST(FormatSummary, CompressionCodesInReadingOrder)
{
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {{0, "RGB(A)"},           {31, "RGB(A)"},         {0x59565955, "UYVY"}, {0x32767579, "yuv2"},
               {0x76323130, "012v"},    {0x31637661, "avc1"},   {0x6E637061, "apcn"}, {0x30313276, "v210"},
               // codes plug-ins hand over most significant byte first
               {0x78643561, "xd5a"},    {0x78643563, "xd5c"},   {0x61706368, "apch"}, {0x6D78356E, "mx5n"},
               {0x3031446D, "mD10"},    {0x3130676D, "mg01"}};
  // Most codes read from the lowest byte up: 0x32767579 holds 79 75 76 32, "yuv2". 0x61706368 read
  // that way would be "hcpa", so it has to be turned round to "apch".
  for (const auto& c : cases) EXPECT_EQ(compressionText(c.code), QString(c.text)) << std::hex << c.code;
}

TEST(FormatSummary, BitsPerComponent)
{
  const struct {
    uint32_t code;
    int bitsPerPixel, bits;
  } cases[] = {{0x6E637061, 24, 10}, {0x61706368, 24, 10}, {0x68347061, 24, 12}, {0x30313276, 24, 10},
               {0x76323130, 16, 10}, {0x78643563, 24, 8},  {0x32767579, 16, 8},  {0x31637661, 24, 8},
               {0, 32, 8},           {0, 24, 8},           {0, 48, 16},          {0x31637661, 30, 10}};
  // The code can outrank the pixel size: 0x6E637061 at 24 bits gives 10, not 24 / 3 = 8. For
  // 0x31637661 the size decides: 24 gives 8 and 30 gives 10.
  for (const auto& c : cases)
    EXPECT_EQ(componentBits(c.code, c.bitsPerPixel), c.bits) << std::hex << c.code << std::dec << " " << c.bitsPerPixel;
}

TEST(FormatSummary, LiveStreamHasNoLength)
{
  MediaFormatFacts f;
  f.duration = kLiveDuration;
  f.width = 320;
  f.height = 240;
  f.rate = 25;
  f.scale = 1;
  f.bitDepth = 16;
  f.fourCC = 0x32767579;
  f.audioFrequency = 48000;
  f.audioBits = 16;
  f.audioChannels = 2;
  f.tcType = 8;
  EXPECT_EQ(mediaFormatSummary(f), QString("Dur: live\n320x240p 25fps 8b yuv2\n48k 16b 2ch"));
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
  // Drop-frame counting skips numbers 00 and 01 at this minute, so frame 1800 reads 00:01:00;02.
  f.duration = 1800;
  EXPECT_EQ(mediaFormatSummary(f), QString("Dur: 00:01:00;02 (1800f)\n1920x1080p 29.97fps 10b 012v\n48k 24b 8ch"));
  // One more character (a 5-digit width) takes the long form.
  f.width = 10240;
  // At 29 characters the code moves down to the audio line, which keeps the text at three lines.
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
