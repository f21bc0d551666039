// The XDCAM sidecar beside a movie ("<movie>M01.XML"): its device texts
// reach the information record and the metadata query, and its first LTC
// change gives the start timecode, the same count a movie with that
// timecode in its own timecode track (ffmpeg's, read by ffprobe) gives. A
// broken, deep or huge sidecar never fails the open.
#include "mov2_test_util.h"

namespace {

using m2t::quoted;

// A sidecar in the layout XDCAM cameras write.
std::string sidecar(const char* ltc, const char* model)
{
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\" "
                     "lastUpdate=\"2026-12-20T10:00:00+00:00\">\n"
                     "  <TargetMaterial umidRef=\"060A2B340101010501010D4313000000AABBCCDD\"/>\n"
                     "  <Duration value=\"25\"/>\n"
                     "  <LtcChangeTable tcFps=\"25\" halfStep=\"false\">\n"
                     "    <LtcChange frameCount=\"0\" value=\"") +
         ltc +
         "\" status=\"increment\"/>\n"
         "    <LtcChange frameCount=\"24\" value=\"14310210\" status=\"end\"/>\n"
         "  </LtcChangeTable>\n"
         "  <CreationDate value=\"2026-12-20T10:00:00+00:00\"/>\n"
         "  <VideoFormat><VideoFrame videoCodec=\"AVC_1920_1080_H422P@L41\" captureFps=\"25p\"/></VideoFormat>\n"
         "  <Device manufacturer=\"Sony\" modelName=\"" +
         model +
         "\" serialNo=\"0012345\"/>\n"
         "</NonRealTimeMeta>\n";
}

std::string metadataText(MFHANDLE* h, int id)
{
  MEDIACMD c;
  mcmdBuildGetItem(&c, MCMD_ITEM_METADATA);
  c.value = id;
  if (mfSetMode(h, &c) != 0) return "<none>";
  char text[128];
  if (mcmdGetName(&c, text, sizeof text) < 0) return "<none>";
  return text;
}

uint32_t timecodeOf(MFHANDLE* h, uint32_t frame)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::Frame f(size ? size : 1);
  if (!size || mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return 0xFFFFFFFFu;
  return f->tc1;
}

void freeTexts(XJQINFO* info)
{
  for (char*& t : info->text) {
    KVFree(t);
    t = nullptr;
  }
}

// ffmpeg's 25 fps movie without a timecode track, or with one starting at
// `timecode`.
bool movie(const std::string& path, const char* timecode)
{
  return pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 25 -c:v prores_ks " +
                 std::string(*timecode ? std::string("-timecode ") + timecode : std::string("-write_tmcd 0")) +
                 " -y " + quoted(path)) == 0;
}

TEST(Mov2Sidecar, DeviceTextsAndStartTimecodeReachTheHost)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  // The reference: ffmpeg's timecode track of the same start, as ffprobe
  // and this plug-in read it.
  const std::string withTrack = dir.file("track.mov");
  ASSERT_TRUE(movie(withTrack, "10:02:30:15"));
  ASSERT_EQ(m2t::facts(withTrack, "v:0", "stream_tags=timecode"), "10:02:30:15\n");
  uint32_t reference = 0;
  {
    pt::OpenedFile f(withTrack);
    ASSERT_NE(f.h, nullptr);
    reference = timecodeOf(&f.h, 0);
    ASSERT_EQ(reference, uint32_t(((10 * 60 + 2) * 60 + 30) * 25 + 15));
  }
  const struct {
    const char* movie;
    const char* sidecar;
  } names[] = {{"CLIP0001.MOV", "CLIP0001M01.XML"}, {"clip0002.mov", "clip0002M01.xml"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.movie);
    const std::string file = dir.file(n.movie);
    ASSERT_TRUE(movie(file, ""));
    {
      // Without its sidecar: no device texts, frames count from 0.
      pt::OpenedFile f(file);
      ASSERT_NE(f.h, nullptr);
      EXPECT_EQ(metadataText(&f.h, 38), "<none>");
      EXPECT_EQ(timecodeOf(&f.h, 0), 0u);
    }
    ASSERT_TRUE(pt::writeFile(dir.file(n.sidecar), sidecar("15300210", "PXW-FS7")));
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    XJQINFO info{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
    EXPECT_STREQ(info.text[59] ? info.text[59] : "", "Sony");
    EXPECT_STREQ(info.text[38] ? info.text[38] : "", "PXW-FS7");
    EXPECT_STREQ(info.text[64] ? info.text[64] : "", "0012345");
    EXPECT_STREQ(info.text[28] ? info.text[28] : "", "2026-12-20T10:00:00+00:00");
    freeTexts(&info);
    EXPECT_EQ(metadataText(&f.h, 38), "PXW-FS7");
    EXPECT_EQ(metadataText(&f.h, 64), "0012345");
    for (uint32_t i : {0u, 7u, 24u, 3u}) EXPECT_EQ(timecodeOf(&f.h, i), reference + i) << i;
  }
  // A movie with its own timecode track keeps it; the texts still come.
  const std::string tracked = dir.file("TRACKED.MOV");
  ASSERT_TRUE(movie(tracked, "01:00:00:00"));
  ASSERT_TRUE(pt::writeFile(dir.file("TRACKEDM01.XML"), sidecar("15300210", "PMW-F55")));
  pt::OpenedFile f(tracked);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(timecodeOf(&f.h, 0), 3600u * 25);
  EXPECT_EQ(metadataText(&f.h, 38), "PMW-F55");
}

// Sidecars that cannot be used: the movie opens and plays as without one,
// and the bad parts are logged or left out.
TEST(Mov2Sidecar, BrokenOrHugeSidecarsNeverFailTheOpen)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<a>";
  std::string huge = sidecar("15300210", "PXW-FS7");
  huge.insert(huge.rfind("</NonRealTimeMeta>"), std::string(5 << 20, ' '));
  const struct {
    const char* name;
    std::string text;
    const char* model;  // the model text expected, "<none>" when none
    uint32_t start;     // frame 0's timecode
  } cases[] = {
      {"cut", sidecar("15300210", "PXW-FS7").substr(0, 300), "<none>", 0},
      {"not_xml", std::string("\x01\x02\xff garbage \0 more", 18), "<none>", 0},
      {"empty", "", "<none>", 0},
      {"deep", "<NonRealTimeMeta>" + deep, "<none>", 0},
      {"other_root", "<P2Main><Device manufacturer=\"X\" modelName=\"Y\"/></P2Main>", "<none>", 0},
      {"bad_ltc", sidecar("zz", "PXW-Z90"), "PXW-Z90", 0},
      {"huge", huge, "<none>", 0},
      {"no_attributes", "<NonRealTimeMeta><LtcChangeTable><LtcChange/></LtcChangeTable><Device/></NonRealTimeMeta>",
       "<none>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".mov");
    ASSERT_TRUE(movie(file, ""));
    ASSERT_TRUE(pt::writeFile(dir.file(std::string(c.name) + "M01.xml"), c.text));
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    EXPECT_STREQ(f.sys.typeName, "QuickTime MOV2");
    EXPECT_EQ(metadataText(&f.h, 38), c.model);
    EXPECT_EQ(timecodeOf(&f.h, 0), c.start);
    std::vector<uint8_t> data;
    EXPECT_EQ(f.read(24, &data), 0u);
  }
  // A folder of the sidecar's name is no sidecar.
  const std::string file = dir.file("folder.mov");
  ASSERT_TRUE(movie(file, ""));
  ASSERT_EQ(pt::run("mkdir -p " + quoted(dir.file("folderM01.xml"))), 0);
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(metadataText(&f.h, 38), "<none>");
}

} // namespace
