#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dframe.h"
#include "kvconfigkeys.h"
#include "kvresult.h"
#include "mediacmd.h"
#include "mfcodecoptions.h"
#include "xjqrecords.h"

namespace {

template <typename T>
T rawAt(const void* rec, size_t off)
{
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + off, sizeof v);
  return v;
}

TEST(MediaCmd, InitialFormHasTheDefaultsAtTheirOffsets)
{
  MEDIACMD cmd;
  std::memset(&cmd, 0xAB, sizeof cmd);
  initMediaCmd(&cmd, MCMD_PLAY);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&cmd)[i], 0) << i;
  EXPECT_EQ(rawAt<uint32_t>(&cmd, 24), 0xFA250200u);
  EXPECT_EQ(rawAt<uint32_t>(&cmd, 28), 4188u);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 32), -1);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 36), 2);
  EXPECT_EQ(rawAt<uint32_t>(&cmd, 40), 0u);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 44), 0x7FFFFFFF);
  EXPECT_EQ(rawAt<uint32_t>(&cmd, 48), 0xFFFFFFFFu);
  EXPECT_EQ(rawAt<uint32_t>(&cmd, 52), 0xFFFFFFFFu);
  EXPECT_EQ(rawAt<uint32_t>(&cmd, 56), 0xFFFFFFFFu);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 60), 0);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 64), -1);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 68), -1);
  EXPECT_EQ(rawAt<int32_t>(&cmd, 72), -1);
  for (size_t i = 76; i < sizeof cmd; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&cmd)[i], 0) << i;
  EXPECT_TRUE(mcmdIsValid(&cmd));

  MEDIACMD def;
  initMediaCmd(&def);
  EXPECT_EQ(def.command, MCMD_PAUSE);
}

TEST(MediaCmd, ItemBuildersMarkTheirFields)
{
  MEDIACMD get;
  mcmdBuildGetItem(&get, 150);
  EXPECT_EQ(get.command, 14);
  EXPECT_EQ(get.flags, 0x10000u);
  EXPECT_EQ(get.item, 150);
  EXPECT_EQ(get.value, -1);

  MEDIACMD set;
  mcmdBuildSetItem(&set, 203, 65535);
  EXPECT_EQ(set.command, 15);
  EXPECT_EQ(set.flags, 0x10040u);
  EXPECT_EQ(set.value, 65535);
}

TEST(MediaCmd, SpeedUnitsTruncateTheFactor)
{
  struct Case {
    double factor;
    int32_t units;
  } cases[] = {{1.0, 65520}, {0.5, 32760}, {-1.0, -65520}, {0.25, 16380}, {4.0, 262080}, {0.33, 21621}, {-0.33, -21621}, {0.0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(mcmdSpeedFromFactor(c.factor), c.units) << c.factor;
    EXPECT_NEAR(mcmdSpeedFactor(c.units), c.factor, 1.0 / 65520) << c.factor;
  }
  MEDIACMD play;
  mcmdBuildPlay(&play, 0.5);
  EXPECT_EQ(play.flags, 0x10u);
  EXPECT_EQ(play.speed, 32760);
  EXPECT_EQ(mcmdAudioPairMask(0), 3u);
  EXPECT_EQ(mcmdAudioPairMask(1), 0xCu);
  EXPECT_EQ(mcmdAudioPairMask(15), 0xC0000000u);
  EXPECT_EQ(mcmdAudioPairMask(16), 0u);
}

TEST(MediaCmd, NamesSitBehindTheSenderTag)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_LOAD);
  ASSERT_TRUE(mcmdSetName(&cmd, "kv-prev", "/media/clip.mxf"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd.data)), "kv-prev");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&cmd) + 85), "/media/clip.mxf");
  EXPECT_TRUE(cmd.flags & MCMDF_DATA);
  char out[8];
  EXPECT_EQ(mcmdGetName(&cmd, out, sizeof out), 15);
  EXPECT_STREQ(out, "/media/");

  // A name longer than the data area is refused, the block unchanged.
  std::string huge(5000, 'x');
  MEDIACMD before = cmd;
  EXPECT_FALSE(mcmdSetName(&cmd, "t", huge.c_str()));
  EXPECT_EQ(std::memcmp(&before, &cmd, sizeof cmd), 0);

  // A block whose data area holds no terminator has no name.
  std::memset(cmd.data, 'y', sizeof cmd.data);
  EXPECT_EQ(mcmdGetName(&cmd, out, sizeof out), -1);
}

TEST(MediaCmd, TextAnswerSetsLengthAndFlags)
{
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 10100);
  EXPECT_EQ(mcmdAnswerText(&cmd, ""), 0);
  EXPECT_EQ(cmd.start, 0);
  EXPECT_EQ(cmd.flags & 0x2140u, 0x2140u);

  mcmdBuildGetItem(&cmd, 231);
  EXPECT_EQ(mcmdAnswerText(&cmd, "clip.mov", MEDIACMD_TAG_SIZE), 8);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data) + 9, "clip.mov");
  EXPECT_EQ(cmd.start, 8);

  // Cut to the data area, never past it.
  std::string big(5000, 'z');
  EXPECT_EQ(mcmdAnswerText(&cmd, big.c_str()), int32_t(MEDIACMD_STD_DATA - 1));
  EXPECT_EQ(cmd.data[MEDIACMD_STD_DATA - 1], 0);
}

TEST(MediaCmd, BinaryAnswerNeedsRoomInTheCallersBlock)
{
  std::vector<uint8_t> bytes(5000, 0x5A);
  MEDIACMD blk;
  mcmdBuildGetItem(&blk, 745);
  MEDIACMD before = blk;
  EXPECT_FALSE(mcmdAnswerBinary(&blk, bytes.data(), uint32_t(bytes.size())));
  EXPECT_EQ(std::memcmp(&before, &blk, sizeof blk), 0);
  // The largest answer a standard block takes leaves room for the tag.
  EXPECT_TRUE(mcmdAnswerBinary(&blk, bytes.data(), 4188 - 76 - 9));
  EXPECT_EQ(blk.size, 4188u - 9);
  EXPECT_FALSE(mcmdAnswerBinary(&blk, bytes.data(), 4188 - 76)); // size shrank with the answer

  // A caller expecting a large answer passes a larger block.
  std::vector<uint8_t> mem(76 + 9 + 5000);
  auto* big = reinterpret_cast<MEDIACMD*>(mem.data());
  initMediaCmd(reinterpret_cast<MEDIACMD*>(mem.data()));
  big->size = uint32_t(mem.size());
  ASSERT_TRUE(mcmdAnswerBinary(big, bytes.data(), 5000));
  EXPECT_EQ(big->size, 76u + 5000);
  EXPECT_EQ(mem[76 + 4999], 0x5A);
}

TEST(MediaCmd, CopyStaysInsideTheDestination)
{
  std::vector<uint8_t> srcMem(8000, 0x11);
  auto* src = reinterpret_cast<MEDIACMD*>(srcMem.data());
  initMediaCmd(src, MCMD_PLAY);
  src->size = 8000;
  std::memset(srcMem.data() + 76, 0x22, 8000 - 76);
  MEDIACMD dst;
  initMediaCmd(&dst);
  copyMediaCmd(&dst, src, 0);
  EXPECT_EQ(dst.command, MCMD_PLAY);
  EXPECT_EQ(dst.size, 4188u);
  EXPECT_EQ(dst.data[4111], 0x22);
}

TEST(InfoRecord, InitialiserLeavesNothingSet)
{
  XJQINFO info;
  std::memset(&info, 0x5C, sizeof info);
  xjqInfoInit(&info);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(info.text[i], nullptr);
  EXPECT_EQ(rawAt<uint32_t>(&info, 792), 0u);
  for (int id = 4097; id <= 4145; ++id) EXPECT_EQ(xjqInfoNumber(&info, id), -1) << id;
  for (size_t off = 796; off < 992; ++off) ASSERT_EQ(reinterpret_cast<uint8_t*>(&info)[off], 0xFF);
  EXPECT_TRUE(xjqInfoSetNumber(&info, 4114, 250));
  EXPECT_EQ(rawAt<int32_t>(&info, 796 + 4 * (4114 - 4097)), 250);
  EXPECT_FALSE(xjqInfoSetNumber(&info, 4146, 1));
  EXPECT_EQ(xjqInfoNumber(&info, 4096), -1);
}

TEST(InfoRecord, IdentifierNames)
{
  struct Case {
    int32_t id;
    const char* name;
  } cases[] = {{0, "FileName"},          {3, "TCP-IPAddress"},      {49, "EditData1"},      {57, "EditData9"},
               {58, "VersionString"},    {84, "XML_XMP"},           {85, "XML_MediaInfo"},  {86, "NotUsed_87"},
               {98, "NotUsed_99"},       {4097, "TimeCode"},        {4103, "A-Frame"},      {4114, "TotalLength"},
               {4124, "TimeCodeType"},   {4141, "FileSizeHi"},      {4142, "NumericNotUsed_46"},
               {4145, "NumericNotUsed_49"}};
  for (const auto& c : cases) {
    ASSERT_NE(xjqInfoName(c.id), nullptr) << c.id;
    EXPECT_STREQ(xjqInfoName(c.id), c.name) << c.id;
    EXPECT_EQ(xjqInfoIdOf(c.name), c.id) << c.name;
  }
  for (int32_t id : {-1, 99, 4096, 4146, 65589, INT32_MAX}) EXPECT_EQ(xjqInfoName(id), nullptr) << id;
  // Every name is distinct, so a look-up by name is unambiguous.
  for (int i = 0; i < 148; ++i)
    for (int j = i + 1; j < 148; ++j) ASSERT_STRNE(g_xjqInfoNames[i], g_xjqInfoNames[j]) << i << " " << j;
}

TEST(FrameRecord, AccessorsUseTheUnalignedWords)
{
  std::vector<uint8_t> mem(DFRAME_RECORD_SIZE, 0);
  auto* f = reinterpret_cast<DFRAME*>(mem.data());
  uint8_t buffer[16];
  dframeSetData(f, buffer, sizeof buffer);
  EXPECT_EQ(rawAt<uint8_t*>(mem.data(), 8428), buffer);
  EXPECT_EQ(rawAt<uint32_t>(mem.data(), 8436), 16u);
  EXPECT_EQ(dframeData(f), buffer);

  f->position = int64_t(0x123456789ll);
  dframeSetPlayStamp(f, DFRAME_PLAY_STAMP);
  EXPECT_EQ(dframePlayStamp(f), 65520);
  EXPECT_EQ(uint64_t(f->position) >> 32, 0x1u);

  f->flags = DFRAME_F_VALID | DFRAME_F_PTS45K;
  f->refSize = 45000 * 2;
  dframeConvertPts45k(f);
  EXPECT_EQ(f->ms, 2000u);
  EXPECT_EQ(f->flags, DFRAME_F_VALID);
  EXPECT_EQ(DFRAME_F_AUDIO_REF(8), 0x40000A00u);
}

TEST(FrameRecord, ReferenceNameIsBoundedByTheRecord)
{
  std::vector<uint8_t> mem(DFRAME_RECORD_SIZE + 16, 0xEE); // canary behind the record
  auto* f = reinterpret_cast<DFRAME*>(mem.data());
  EXPECT_EQ(DFRAME_REF_NAME_BYTES, 52u);
  std::string fits(51, 'a');
  ASSERT_TRUE(dframeSetRefName(f, fits.c_str()));
  char out[64];
  EXPECT_EQ(dframeRefName(f, out, sizeof out), 51u);
  EXPECT_EQ(fits, out);
  std::string tooLong(52, 'b');
  EXPECT_FALSE(dframeSetRefName(f, tooLong.c_str()));
  for (size_t i = DFRAME_RECORD_SIZE; i < mem.size(); ++i) EXPECT_EQ(mem[i], 0xEE);
}

TEST(FrameRecord, CaptionsAreBoundedByTheirArea)
{
  std::vector<uint8_t> mem(DFRAME_RECORD_SIZE, 0);
  auto* f = reinterpret_cast<DFRAME*>(mem.data());
  std::vector<uint8_t> cc(DFRAME_CAPTION_BYTES + 1, 0x80);
  EXPECT_FALSE(dframeSetCaptions(f, DFRAME_CC_FIELD1, cc.data(), uint32_t(cc.size())));
  EXPECT_EQ(f->captionLength, 0u);
  EXPECT_TRUE(dframeSetCaptions(f, DFRAME_CC_FIELD1, cc.data(), DFRAME_CAPTION_BYTES));
  EXPECT_EQ(f->captionLength, DFRAME_CAPTION_BYTES);
  EXPECT_EQ(rawAt<uint32_t>(mem.data(), 72), DFRAME_CC_FIELD1);
}

TEST(FrameRecord, EngineLinkMapsBackToItsFrame)
{
  std::vector<uint8_t> mem(DFRAME_ENGINE_RECORD_SIZE, 0);
  auto* ef = reinterpret_cast<DFRAME_ENGINE*>(mem.data());
  void* link = dframeEngineLink(ef);
  EXPECT_EQ(static_cast<uint8_t*>(link) - mem.data(), 8480);
  EXPECT_EQ(dframeEngineFromLink(link), ef);
  EXPECT_EQ(dframeEngineFromLink(nullptr), nullptr);
}

TEST(ResultCodes, FamiliesAndKeys)
{
  EXPECT_TRUE(KV_IS_DEVIO_ERROR(KVERR_DEVIO_NO_BOARD));
  EXPECT_FALSE(KV_IS_DEVIO_ERROR(KVERR_MF_CANNOT_OPEN));
  EXPECT_TRUE(KV_IS_MEDIAFILE_ERROR(KVERR_MF_FRAME_VERSION));
  EXPECT_EQ(kvcfgInternalKey(0, "IpConfig"), "XJQ\\Internal0\\IpConfig");
  EXPECT_EQ(kvcfgInternalKey(3), "XJQ\\Internal3");
  EXPECT_EQ(kvcfgPluginKey("kvx_MXF"), "Brantor\\PlugIns\\kvx_MXF");
}

// A request snaps up to the next rung, down to the largest rung it
// reaches; a rung kept for larger requests is reached only from there.
TEST(CodecOptions, SizesSnapToTheLadder)
{
  constexpr MfSizeRung kLadder[] = {{240, 240}, {480, 480}, {1080, 1080}, {1536, 2048}};
  const struct {
    uint32_t want, current, result;
  } cases[] = {
      {480, 480, 480},    {481, 480, 1080},  {1080, 480, 1080}, {1081, 480, 1536}, {9000, 480, 1536},
      {100, 480, 240},    {479, 1080, 240},  {480, 1080, 480},  {2047, 4000, 1080}, {2048, 4000, 1536},
      {700, 700, 700},    {0, 480, 240},     {1, 0, 240},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mfSnapToLadder(c.want, c.current, kLadder), c.result) << c.want << " from " << c.current;
}

} // namespace
