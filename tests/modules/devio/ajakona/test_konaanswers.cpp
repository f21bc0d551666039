// The back-end's capability answers through avSetMode on a simulated
// KONA 4 at 1080i 29.97: record file types (727), the compressions of a
// file type (731), the board's name (60002) and the description line
// (60003), per device of the tables; and the signal reports (417, 419,
// 1049) from the payload identifiers the simulated inputs receive.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "ajastore.h"
#include "vclock.h"

using namespace boardsim;

namespace {

std::string text(const MEDIACMD& c) { return reinterpret_cast<const char*>(c.data); }

class KonaAnswers : public KonaChannelTest {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(KonaChannelTest::SetUp());
    m_id = m_b->m_deviceId;
    // The interface layer's own limits (read at the open) would hide the
    // board's answer.
    m_limits[0] = g_devioSettings.limitVideoEncodeFormat;
    m_limits[1] = g_devioSettings.limitCompressionType;
    g_devioSettings.limitVideoEncodeFormat = g_devioSettings.limitCompressionType = 0xFFFFFFFFu;
  }
  void TearDown() override
  {
    g_devioSettings.limitVideoEncodeFormat = m_limits[0];
    g_devioSettings.limitCompressionType = m_limits[1];
    if (m_b) m_b->m_deviceId = m_id;
    KonaChannelTest::TearDown();
  }
  MEDIACMD item(int command, int32_t number, int32_t value = -1, uint32_t flags = 0)
  {
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.flags = flags;
    c.item = number;
    c.value = value;
    avSetMode(&m_h, &c);
    return c;
  }
  void height(int32_t h) { m_aja->m_vid.bmi.height = -h; }
  std::string reelbayPath() const { return m_dir + "/reelbay"; }
  uint32_t m_id = 0;
  uint32_t m_limits[2] = {};
};

} // namespace

// Item 727 by device group, picture height and the developer switch (a
// setting, written back as 0 when absent; the folder's name plays no part).
TEST_F(KonaAnswers, RecordFileTypes)
{
  struct Row {
    const char* what;
    uint32_t device;
    int32_t height;
    uint32_t debug, useAll;
    uint32_t types;
  };
  const Row rows[] = {
      {"KONA 4, 1080", DEVICE_ID_KONA4, 1080, 0, 0, 0x2000103u},
      {"KONA 4, 1080, debug", DEVICE_ID_KONA4, 1080, 1, 0, 0x124C75FFu},
      {"KONA 4, 486, debug, all types", DEVICE_ID_KONA4, 486, 1, 1, 0x124E55FFu},
      {"Io Express, debug", DEVICE_ID_IOEXPRESS, 1080, 1, 0, 0x124C61FFu},
      {"Corvid 1 (group C)", DEVICE_ID_CORVID1, 1080, 0, 0, 0x2000103u},
      {"Io XT, 1080", DEVICE_ID_IOXT, 1080, 0, 0, 0xFFFDFFFFu},
      {"Io XT, 486", DEVICE_ID_IOXT, 486, 1, 0, 0xF7EFDFFFu},
      {"T-Tap", DEVICE_ID_TTAP, 1080, 0, 0, 0xFFFDFFFFu},
  };
  uint32_t stored = 9;
  ASSERT_FALSE(getDword(KVCFG_XJQ_ADVANCED_XJQUNC, "DebugFileTypes", &stored));
  item(14, 727);
  ASSERT_TRUE(getDword(KVCFG_XJQ_ADVANCED_XJQUNC, "DebugFileTypes", &stored));
  EXPECT_EQ(stored, 0u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "DebugFileTypes", r.debug);
    m_b->m_deviceId = r.device;
    m_aja->m_useAllFileTypes = r.useAll;
    height(r.height);
    m_aja->m_encodeFormat = 2;
    for (int command : {14, 16}) {
      const MEDIACMD c = item(command, 727);
      EXPECT_EQ(c.value, 2);
      EXPECT_EQ(uint32_t(c.start), r.types) << std::hex << c.start;
      EXPECT_EQ(c.flags & 0x140u, 0x140u);
    }
  }
  // A set reaches the base's record format; the device tables stay out.
  height(1080);
  const MEDIACMD set = item(15, 727, 1);
  EXPECT_EQ(set.value, 1);
  EXPECT_EQ(m_aja->m_encodeFormat, 1u);
}

// Item 731: the allowed compressions of the file type by device and height,
// the replacement of a compression the type cannot take, the default file
// type, the reelbay limit, the codec's value, the alternative codec's
// name, the speed word by frame-buffer format and the masks.
TEST_F(KonaAnswers, CompressionChoices)
{
  struct Row {
    const char* what;
    uint32_t device;
    int32_t height;
    uint32_t fileType, compression, alt, codec, fbf;
    bool reelbay;
    uint32_t allowed, fileTypeAfter, compressionAfter;
    int32_t value, speed;
    const char* name;   // null: no text
  };
  const uint32_t apch = 0x61706368u;
  const Row rows[] = {
      {"KONA 4, type 2, 1080", DEVICE_ID_KONA4, 1080, 2, 0x1000000, 0, 0, 1, false, 0x5127F815u, 2, 0x1000000,
       0x1000000, 0x1000000, nullptr},
      {"KONA 4, type 2, alternative codecs", DEVICE_ID_KONA4, 1080, 2, 0x1000000, 1, 0, 1, false, 0xD127F815u, 2,
       0x1000000, 0x1000000, 0x1000000, nullptr},
      {"KONA 4, type 2, a compression it lacks", DEVICE_ID_KONA4, 1080, 2, 0x80, 0, 0, 0, false, 0x5127F815u, 2,
       0x1000000, 0x1000000, 0x2000, nullptr},
      {"Io XT, type 2, SD", DEVICE_ID_IOXT, 486, 2, 0x1000000, 0, 0, 4, false, 0x01023315u, 2, 0x1000000, 0x1000000,
       0x40000000, nullptr},
      {"KONA 4, type 1, 1080", DEVICE_ID_KONA4, 1080, 1, 0x1000000, 0, 0, 10, false, 0x21803820u, 1, 0x1000000,
       0x1000000, 0, nullptr},
      {"unlisted type becomes 1", DEVICE_ID_KONA4, 486, 0x20000000, 0x1000000, 1, 0, 22, false, 0xA1803320u, 1,
       0x1000000, 0x1000000, 0x800000, nullptr},
      {"reelbay, type 1", DEVICE_ID_KONA4, 1080, 1, 0x1000000, 0, 0, 1, true, 0x1000, 1, 0x1000, 0x1000, 0x1000000,
       nullptr},
      {"reelbay, type 2", DEVICE_ID_KONA4, 1080, 2, 0x80, 0, 0, 1, true, 0x1000, 2, 0x1000, 0x1000, 0x1000000, nullptr},
      {"type 128, Io XT, SD", DEVICE_ID_IOXT, 486, 128, 0x2, 0, 0, 23, false, 0x0100A302u, 128, 0x2, 0x2, 0, nullptr},
      {"type 128, KONA 4", DEVICE_ID_KONA4, 1080, 128, 0x4, 0, 0, 1, false, 0x71E5E802u, 128, 0x1000000, 0x1000000,
       0x1000000, nullptr},
      {"type 0x4000, Corvid 22 (group S)", DEVICE_ID_CORVID22, 1080, 0x4000, 0x1000, 0, 0, 1, false, 0x40245000u,
       0x4000, 0x1000, 0x1000, 0x1000000, nullptr},
      {"type 0x4000, T-Tap", DEVICE_ID_TTAP, 1080, 0x4000, 0x4000, 0, 0, 1, false, 0x1002000u, 0x4000, 0x2000, 0x2000,
       0x1000000, nullptr},
      {"type 16 always 0x80", DEVICE_ID_KONA4, 1080, 16, 0x1000000, 0, 0, 1, false, 0x80, 16, 0x80, 0x80, 0x1000000,
       nullptr},
      {"type 8, SD", DEVICE_ID_KONA4, 576, 8, 0x80, 0, 0, 1, false, 0x100A000u, 8, 0x200, 0x200, 0x1000000, nullptr},
      {"type 0x2000000", DEVICE_ID_KONA4, 1080, 0x2000000, 2, 0, 0, 1, false, 5, 0x2000000, 4, 4, 0x1000000, nullptr},
      {"type 0x10000000 keeps any", DEVICE_ID_KONA4, 1080, 0x10000000, 0x1000, 0, 0, 1, false, 0x88, 0x10000000, 0x1000,
       0x1000, 0x1000000, nullptr},
      {"ProRes codec value", DEVICE_ID_KONA4, 1080, 1, 0x1000000, 0, apch, 1, false, 0x21803820u, 1, 0x1000000, 0x20000,
       0x1000000, nullptr},
      {"alternative codec by name", DEVICE_ID_KONA4, 1080, 2, 0x80000000u, 1, 0x43565543u, 1, false, 0xD127F815u, 2,
       0x80000000u, int32_t(0x80000000u), 0x1000000, "Canopus HQ"},
      {"alternative codec unknown", DEVICE_ID_KONA4, 1080, 2, 0x80000000u, 1, 0x11111111u, 1, false, 0xD127F815u, 2,
       0x80000000u, int32_t(0x80000000u), 0x1000000, "Unknown Codec  a2?d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.reelbay) {
      FILE* f = fopen(reelbayPath().c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    } else {
      remove(reelbayPath().c_str());
    }
    m_b->m_deviceId = r.device;
    m_b->m_frameBufferFormat = r.fbf;
    height(r.height);
    m_aja->m_encodeFormat = r.fileType;
    m_aja->m_compression = r.compression;
    m_aja->m_allowAltCompression = r.alt;
    m_aja->m_codecFourCC = r.codec;
    m_aja->m_vid.fccHandler = 0x64003261u;   // "a2", a control byte, "d"
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = 731;
    c.speed = 0;
    strcpy(reinterpret_cast<char*>(c.data), "old");
    avSetMode(&m_h, &c);
    EXPECT_EQ(uint32_t(c.start), r.allowed) << std::hex << c.start;
    EXPECT_EQ(m_aja->m_encodeFormat, r.fileTypeAfter);
    EXPECT_EQ(m_aja->m_compression, r.compressionAfter) << std::hex << m_aja->m_compression;
    EXPECT_EQ(c.value, r.value) << std::hex << c.value;
    EXPECT_EQ(c.speed, r.speed) << std::hex << c.speed;
    EXPECT_EQ(c.end, int32_t(r.codec));
    EXPECT_EQ(c.videoMask, r.codec);
    EXPECT_EQ(c.audioMask, r.codec);
    EXPECT_EQ(c.dataMask, r.codec);
    EXPECT_EQ(c.flags & 0x560u, 0x560u);
    if (r.name) {
      EXPECT_EQ(text(c), r.name);
      EXPECT_EQ(c.flags & 0x2000u, 0x2000u);
    } else {
      EXPECT_EQ(c.flags & 0x2000u, 0u);
    }
  }
  remove(reelbayPath().c_str());

  // An unchosen file type takes the default one; an unchosen compression
  // the "Compression" setting.
  m_b->m_deviceId = DEVICE_ID_KONA4;
  height(1080);
  m_aja->m_codecFourCC = 0;
  m_aja->m_compressionFlags = 4;
  m_aja->m_encodeFormat = 0xFFFFFFFFu;
  m_aja->m_compression = 0xFFFFFFFFu;
  setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x8000);
  MEDIACMD c = item(16, 731);
  EXPECT_EQ(m_aja->m_encodeFormat, 4u);
  EXPECT_EQ(c.start, 0x8080);
  EXPECT_EQ(m_aja->m_compression, 0x8000u);
  EXPECT_EQ(c.value, 0x8000);

  // A set: the first board starts SD pictures a line later for a codec
  // whose second field leads.
  height(486);
  initMediaCmd(&c, 15);
  c.item = 731;
  c.value = 0x20;
  c.end = int32_t(0x64737664u);   // DVSD: field two leads
  avSetMode(&m_h, &c);
  EXPECT_EQ(m_aja->m_f2Dominant, 1u);
  EXPECT_EQ(m_b->m_f2LineOffset, m_aja->m_sdLineBytes);
  height(1080);
  avSetMode(&m_h, &c);
  EXPECT_EQ(m_b->m_f2LineOffset, 0u);
}

// Item 60002: the display name with its device suffix, the SD family's
// "500" and the rest's "700" forms, "[n of m]" on a machine of two
// devices, the driver version, and registers 54 and 55 packed.
TEST_F(KonaAnswers, BoardName)
{
  const std::string display = m_b->GetDisplayName();
  ASSERT_FALSE(display.empty());
  ASSERT_TRUE(m_b->WriteRegister(54, 0x12345678u));
  ASSERT_TRUE(m_b->WriteRegister(55, 0x9ABCDEF0u));
  const unsigned entries = g_ajaShared.m_entryCount;
  ASSERT_GT(entries, 0u);
  ASSERT_EQ(g_ajaShared.m_deviceCount, 1u);
  struct Row {
    const char* what;
    uint32_t device, input;
    std::string want;
  };
  char unknown[160];
  snprintf(unknown, sizeof unknown, "Aja Unknown (0x%08X) %s", 0x10666666u, display.c_str());
  const std::string n = std::to_string(entries), opened = std::to_string(m_aja->m_boardsOpened);
  const Row rows[] = {
      {"KONA 4 at 1080i", DEVICE_ID_KONA4, 0x1380B21Du, "XJQ 700" + n + " " + display + " Quad 17.0.0.0"},
      {"KONA 4 UFC", DEVICE_ID_KONA4UFC, 0x1380B21Du, "XJQ 700" + n + " " + display + " UFC 17.0.0.0"},
      {"Corvid 88", DEVICE_ID_CORVID88, 0x1380B21Du, "XJQ 700" + n + " " + display + " 17.0.0.0"},
      {"unknown device", 0x10666666u, 0x1380B21Du, "XJQ 700" + n + " " + unknown + " 17.0.0.0"},
      {"KONA 4 at PAL", DEVICE_ID_KONA4, 0x11A04019u, "XJQ 500" + opened + " " + display + " Quad 17.0.0.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_b->m_deviceId = r.device;
    m_dev->SetInputSignal(1, r.input);
    for (int command : {14, 16}) {
      const MEDIACMD c = item(command, 60002);
      EXPECT_EQ(c.value, 1);
      EXPECT_EQ(text(c), r.want);
      EXPECT_EQ(uint32_t(c.start), 0xACE02468u) << std::hex << c.start;
      EXPECT_EQ(c.flags & 0x100u, 0x100u);
    }
  }
}

// Two devices: the first one's position and the count; a driver that does
// not answer adds no version.
TEST_F(KonaAnswers, BoardNameOfTwoDevices)
{
  avClose(&m_h);
  BoardSimReset();
  AjaRegistryReset();
  DeviceDesc s;
  s.modelId = DEVICE_ID_KONA4;
  s.sdiInputs = s.sdiOutputs = 4;
  s.inputSignals = {0x1380B21Du};
  s.serial = 1;
  BoardSimAdd(s);
  s.serial = 2;
  BoardSimAdd(s);
  ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
  m_id = m_b->m_deviceId;
  ASSERT_EQ(g_ajaShared.m_deviceCount, 2u);
  const MEDIACMD c = item(14, 60002);
  EXPECT_EQ(text(c), "XJQ 700" + std::to_string(g_ajaShared.m_entryCount) + " " + m_b->GetDisplayName() + " Quad [" +
                         std::to_string(m_b->GetIndexNumber() + 1) + " of 2]");
}

// Item 60003: the picture code's name, the channel counts and the signal's
// name, from the record, the owner's masks and the input.
TEST_F(KonaAnswers, FormatDescription)
{
  struct Row {
    const char* what;
    uint32_t code, bits, red, green, video, audio, input;
    const char* want;
  };
  const uint32_t videoMask = m_aja->m_videoChannels, audioMask = m_aja->m_audioChannels;
  const Row rows[] = {
      {"v210, one picture and eight sound channels", 0x76323130u, 20, 0, 0, 1, 0xFF, 0x1380B21Du,
       "YCbCr10 v1a8, 1080i@29.97"},
      {"2vuy in memory order", 0x32767579u, 16, 0, 0, 1, 3, 0x11A04019u, "YCbCr8 v1a2, PAL 625i"},
      {"ABGR", 0, 32, 0xFF0000u, 0xFF00u, 3, 0xFFFF, 0x2380B232u, "ABGR32 v2a16, 1080P@50A"},
      {"RGBA", 0, 32, 0xFF00u, 0, 1, 0, 0x22109032u, "RGBA32 v1a0, 720P@50"},
      {"10-bit RGB", 0, 30, 0, 0, 1, 0, 0x4380B218u, "RGBLog10 v1a0, 1080psf@24"},
      {"TIFF 24", 3, 24, 0, 0, 1, 0, 0x1380B21Du, "TIFF24-BGR v1a0, 1080i@29.97"},
      {"TIFF 32", 3, 32, 0xFF0000u, 0xFFu, 1, 0, 0x1380B21Du, "TIFF32-ABGR v1a0, 1080i@29.97"},
      {"RGBA-MAC", 3, 32, 0xFFu, 0, 1, 0, 0x1380B21Du, "RGBA-MAC v1a0, 1080i@29.97"},
      {"Cineform", 0x44484643u, 32, 0, 0, 1, 0, 0x1380B21Du, "Cineform v1a0, 1080i@29.97"},
      {"unknown small code", 0x12345u, 16, 0, 0, 1, 0, 0x1380B21Du, "[0x00012345] v1a0, 1080i@29.97"},
      {"unknown code as bytes", 0x21006261u, 16, 0, 0, 1, 0, 0x1380B21Du, "[ab !v1a0, 1080i@29.97"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_aja->m_vid.bmi.compression = r.code;
    m_aja->m_vid.bmi.bitCount = uint16_t(r.bits);
    uint32_t masks[2] = {r.red, r.green};
    memcpy(m_aja->m_vid.palette, masks, sizeof masks);
    m_aja->m_videoChannels = r.video;
    m_aja->m_audioChannels = r.audio;
    m_dev->SetInputSignal(1, r.input);
    const MEDIACMD c = item(14, 60003, -1, 0xA80 | 0x100);
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(text(c), r.want);
    EXPECT_EQ(c.flags, 0x2140u);
  }
  // A signal of the channel's table outside the named ones takes its label.
  m_aja->m_vid.bmi.compression = 0x76323130u;
  m_dev->SetInputSignal(1, 0);
  const KonaSignalRow* own = KonaFindSignalRow(m_b->m_signalFormat);
  ASSERT_NE(own, nullptr);
  const std::string t = text(item(14, 60003));
  EXPECT_EQ(t.substr(0, 8), "YCbCr10 ");
  EXPECT_NE(t.find("1080i@29.97"), std::string::npos) << t;
  m_aja->m_videoChannels = videoMask, m_aja->m_audioChannels = audioMask;
}

// Items 417 and 1049 from the payload identifiers the simulated SDI input
// receives: a KONA 4's first channel names its input's format by the
// identifier (the input's own detection when it has none, or one that
// names no format), and 1049 spells link A's fields; 419 names the input
// that item 400 chose.
TEST_F(KonaAnswers, SignalReportsFromInputVpids)
{
  ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, false));
  const KonaSignalRow* p5994 = KonaFindSignalRow(0x2210903Bu);
  const KonaSignalRow* i2997 = KonaFindSignalRow(0x1380B21Du);
  ASSERT_NE(p5994, nullptr);
  ASSERT_NE(i2997, nullptr);
  const ULWord vpid720 = NTV2BuildVpid(p5994->format, false, false, false) | 1u;
  ASSERT_NE(vpid720, 1u);
  struct Row {
    const char* what;
    ULWord a, b;
    uint32_t code;
    const char* rate;   // null: 1049 has no text
  };
  const Row rows[] = {
      {"720p59.94 identifier on a 1080i input", vpid720, 0, 0x2210903Bu, "59.94"},
      {"no identifier", 0, 0, 0x1380B21Du, nullptr},
      {"an identifier naming no format", 0x01000000u, 0, 0x1380B21Du, "None"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m_dev->SetInputVpid(1, r.a, r.b);
    const MEDIACMD in = item(14, 417);
    EXPECT_EQ(uint32_t(in.value), r.code) << std::hex << in.value;
    EXPECT_EQ(uint32_t(in.start), r.code);
    const std::string label = KonaFindSignalRow(r.code)->label;
    EXPECT_EQ(text(in), label);
    EXPECT_EQ(in.videoMask, r.a);
    EXPECT_EQ(in.audioMask, r.b);
    EXPECT_EQ(in.flags & 0x2060u, 0x2060u);

    MEDIACMD id;
    initMediaCmd(&id, 14);
    id.item = 1049;
    id.flags = 0x2000;
    strcpy(reinterpret_cast<char*>(id.data), "caller");
    avSetMode(&m_h, &id);
    if (!r.rate) {
      EXPECT_EQ(id.start, -1);
      EXPECT_EQ(id.flags & 0x2000u, 0u);
      EXPECT_EQ(text(id), "caller");
      continue;
    }
    EXPECT_EQ(uint32_t(id.start), r.a);
    EXPECT_EQ(id.end, r.b ? int32_t(r.b) : -1);
    const std::string t = text(id);
    EXPECT_NE(t.find(std::string("\n Rate=") + r.rate + "\n"), std::string::npos) << t;
    if (r.code == 0x2210903Bu) {
      EXPECT_EQ(t.substr(0, 10), "Version: 1");
      EXPECT_NE(t.find("\n " + label + "\n Rate="), std::string::npos) << t;
      EXPECT_NE(t.find("\n BitDepth=10\n"), std::string::npos) << t;
    }
  }
  m_dev->SetInputVpid(1, 0, 0);

  // Item 400 chooses the input that 419 names.
  struct Choice {
    int32_t set;
    int32_t code;
    const char* name;
  };
  const uint32_t input = m_aja->m_videoInputCurrent, method = m_aja->m_videoLinkMethod;
  const Choice choices[] = {
      {0x1000000, 257, "SDI 3Ga"},
      {0x10000800, 1025, "SDI 6G/12Ga 2SI "},
      {0x40002000, 7, "SDI 4K DSQ "},
      {256, 1, "SDI"},
  };
  for (const Choice& ch : choices) {
    SCOPED_TRACE(ch.name);
    item(15, 400, ch.set, 0x40);
    const MEDIACMD c = item(14, 419);
    EXPECT_EQ(c.value, ch.code);
    EXPECT_EQ(text(c), ch.name);
  }
  m_aja->m_videoInputCurrent = input, m_aja->m_videoLinkMethod = method;
}

// A channel that plays puts its format's identifier on its SDI output; a
// cable back into its own input brings it there, and 1049 and 417 report
// it: 1080-line 1.5G interlaced 29.97 in 10 bits.
TEST_F(KonaAnswers, OwnOutputVpidOverACable)
{
  ASSERT_TRUE(m_b->StopTaskThread());
  ASSERT_TRUE(m_b->SetSDITransmitEnable(m_b->m_channel, false));
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  // The card's direct wiring: channel 0 on SDI output 1.
  ASSERT_TRUE(m_dev->ClearRoutes());
  BoardSimCable(m_dev->Id(), 1, m_dev->Id(), 1);
  ASSERT_TRUE(m_dev->CircInit(0, false, 0, 3));
  ASSERT_TRUE(m_dev->CircStart(0));
  SimFrame f;
  f.video.assign(64, 0x40);
  ASSERT_TRUE(m_dev->CircPut(0, f));
  for (int i = 0; i < 3 && m_dev->OutputDump(1).empty(); ++i) BoardSimTick();
  ASSERT_EQ(m_dev->OutputDump(1).size(), 1u);
  MEDIACMD id;
  initMediaCmd(&id, 14);
  id.item = 1049;
  avSetMode(&m_h, &id);
  EXPECT_EQ(uint32_t(id.start), 0x85068001u) << std::hex << id.start;
  const std::string t = text(id);
  EXPECT_EQ(t.substr(0, t.find("\n Rate=")).substr(0, 12), "Version: 1\n ");
  EXPECT_NE(t.find("\n Rate=29.97\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\n 16x9=Y\n"), std::string::npos) << t;
  m_dev->SetInputSignal(1, 0);
  const MEDIACMD in = item(14, 417);
  EXPECT_EQ(uint32_t(in.value), 0x1380B21Du) << std::hex << in.value;
  EXPECT_EQ(text(in), KonaFindSignalRow(0x1380B21Du)->label);
}

// Item 65546 counts whole frames in whole milliseconds: a period under one
// answers -1 rather than a time. Item 60004 appends the height within the
// data area even when the caller's text fills it with no terminator.
TEST_F(KonaAnswers, FrameTimeAndHeightTextStayInBounds)
{
  const uint32_t period = m_b->m_framePeriodUs;
  m_aja->m_startTimeMs = vsyncGetCurMs() - 100;
  m_b->m_framePeriodUs = 999;
  MEDIACMD c = item(14, 65546, 5);
  EXPECT_EQ(c.value, -1);
  EXPECT_EQ(c.flags, 0x40u);
  m_b->m_framePeriodUs = period;
  c = item(14, 65546, 5);
  EXPECT_NE(c.value, -1);

  const int32_t h = m_aja->m_vid.bmi.height;
  height(2160);
  initMediaCmd(&c, 14);
  c.item = 60004;
  memset(c.data, 'x', sizeof c.data);
  m_b->SetMode(&c);
  EXPECT_EQ(c.data[sizeof c.data - 1], 0);
  const std::string t(reinterpret_cast<const char*>(c.data));
  EXPECT_EQ(t.size(), sizeof c.data - 1);
  EXPECT_EQ(t.substr(t.size() - 7), " (2160)");
  m_aja->m_vid.bmi.height = h;
}

namespace {

// A KONA HDMI whose simulated receiver shows what `features` give.
class KonaHdmiInput : public AjaStoreTest {
protected:
  void openHdmi(std::map<std::string, int64_t> features)
  {
    if (m_h) avClose(&m_h);
    boardsim::BoardSimReset();
    AjaRegistryReset();
    boardsim::DeviceDesc d;
    d.modelId = DEVICE_ID_KONAHDMI;
    d.serial = 1;
    d.driver[0] = 17;
    d.sdiInputs = d.sdiOutputs = 0;
    d.features = std::move(features);
    boardsim::BoardSimAdd(d);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
  }
  MEDIACMD item(int command, int32_t number)
  {
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.item = number;
    c.value = 55;
    c.flags = 0;
    avSetMode(&m_h, &c);
    return c;
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

// Item 419 on an HDMI input names the receiver's state: 16 for an HDMI
// source (9 for DVI), one bit for each picture property, and beside it the
// bit depth, the sampling (0x200 RGB, 0x800 YCbCr) and the device's HDMI
// generation in the high half. Item 417 names the signal the input shows.
TEST_F(KonaHdmiInput, SelectedInputAndFormatFromTheReceiver)
{
  struct Row {
    const char* what;
    int64_t status, rgb, fullRange, hdmi, version;
    int32_t code, detail;
  } rows[] = {
      {"HDMI source, 10-bit YCbCr, RGB colour", 0x8000008, 1, 0, 1, 2, 0x300010, 0x2080A},
      {"DVI source, 8-bit RGB sampling, full range", 0x1000, 0, 1, 0, 1, 0x300009, 0x10208},
      {"RGB full range, DVI", 0, 1, 1, 0, 0, 0x200009, 0x808},
      {"YCbCr narrow range, HDMI", 0, 0, 0, 1, 0, 0x100009, 0x808},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(openHdmi({{"hdmi.in1.status", r.status},
                                      {"hdmi.in1.rgb", r.rgb},
                                      {"hdmi.in1.fullrange", r.fullRange},
                                      {"hdmi.in1.hdmi", r.hdmi},
                                      {"hdmi.version", r.version}}));
    m_aja->m_videoInputCurrent = 0x100000;
    for (int command : {14, 15}) {
      const MEDIACMD c = item(command, 419);
      EXPECT_EQ(c.value, r.code) << std::hex << c.value;
      EXPECT_EQ(c.start, r.detail) << std::hex << c.start;
      EXPECT_EQ(text(c), "HDMI");
      EXPECT_EQ(c.flags & 0x2140u, 0x2140u);
    }
  }

  // An input without a signal: the channel (whose connector counts as
  // transmitting on a card without SDI) names its own 1080i 29.97.
  struct Signal {
    int64_t shown;
    uint32_t code;
  } signals[] = {{0x2210903B, 0x2210903Bu}, {0, 0x1380B21Du}};
  for (const Signal& s : signals) {
    SCOPED_TRACE(testing::Message() << std::hex << s.shown);
    ASSERT_NO_FATAL_FAILURE(openHdmi({{"hdmi.in1", s.shown}}));
    const MEDIACMD c = item(14, 417);
    EXPECT_EQ(uint32_t(c.value), s.code) << std::hex << c.value;
    ASSERT_NE(KonaFindSignalRow(s.code), nullptr);
    EXPECT_EQ(text(c), std::string(KonaFindSignalRow(s.code)->label));
  }
}
