// brcmd run as a user runs it: the codec list, every listed codec typed
// back on clips ffmpeg makes (checked with ffprobe and mediainfo), frame
// ranges by number and timecode, profiles, byte ranges and bad input.
#include <gtest/gtest.h>

#include "brmetadata_test_util.h"
#include "kvutil.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

using bmt::Result;
using bmt::shellQuote;

const std::string kProgram = BRCMD_PROGRAM;

Result brcmd(const std::string& cwd, const std::vector<std::string>& args) { return bmt::runProgram(kProgram, cwd, args); }

std::string probe(const std::string& cwd, const std::string& args, const std::string& file)
{
  // The first line, without what side data adds after the fields.
  std::string out = bmt::runShell(cwd, "ffprobe -v error " + args + " -of csv=p=0 " + shellQuote(file)).out;
  out = out.substr(0, out.find('\n'));
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out.empty() ? "" : out + "\n";
}

class Brcmd : public testing::Test {
protected:
  void SetUp() override
  {
    if (!bmt::haveTool("ffmpeg") || !bmt::haveTool("ffprobe") || !bmt::haveTool("mediainfo"))
      GTEST_SKIP() << "ffmpeg/ffprobe/mediainfo missing";
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -pix_fmt yuv420p "
                                      "clip.y4m && ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -f lavfi "
                                      "-i sine=r=48000:d=0.4 -ac 2 -c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s16le "
                                      "-timecode 01:00:00:00 -f mxf clip.mxf")
                .status,
              0);
  }
  bmt::TempDir dir;
};

TEST_F(Brcmd, UsageHelpAndRefusals)
{
  const Result help = brcmd(dir.path, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:  " + kProgram + " \n\t-I <inputname>"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\tbrcmd -all\n"), std::string::npos);
  EXPECT_EQ(help.out.substr(help.out.size() - 9), "Complete\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
         {}, {"-Z", "-I", "clip.y4m"}, {"-I"}, {"-I", std::string(5000, 'a')}}) {
    const Result r = brcmd(dir.path, args);
    EXPECT_EQ(r.status, 255) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  }
  const Result none = brcmd(dir.path, {"-Q", "-O", "x.mov"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("***No Input Specified"), std::string::npos);
}

TEST_F(Brcmd, EveryListedCodecConvertsBothClips)
{
  const Result all = brcmd(dir.path, {"-all"});
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_NE(all.out.find("Codec Information printing to " + dir.path + "/codeclist.txt"), std::string::npos) << all.out;
  const std::string list = bmt::readFile(dir / "codeclist.txt");
  // One block per file type, each with its codes.
  struct Type {
    std::string id, ext;
    std::vector<std::string> codes;
  };
  std::vector<Type> types;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("------------------FileID<", 0) == 0) types.push_back({line.substr(25, line.find('>') - 25), "", {}});
    else if (line.rfind("Ext:  *.", 0) == 0 && !types.empty()) types.back().ext = line.substr(8, line.find(';') - 8);
    else if (line.rfind("\t[-n0x", 0) == 0 && !types.empty()) types.back().codes.push_back(line.substr(4, 10));
  }
  // Seven types: MOV and OP1a MXF, XDCAM HD422, XDCAM IMX and Avid OP-Atom
  // (FFmpeg's pictures in our writers), SGI movie and IfxArc (the media
  // plug-ins alone).
  ASSERT_EQ(types.size(), 7u) << list;
  EXPECT_TRUE(std::any_of(types.begin(), types.end(), [](const Type& t) {
    return t.id == "192" && t.ext == "mxf" && t.codes == std::vector<std::string>{"0x6D706732"};
  })) << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), '<'), 2 * long(types.size())) << "one FileID block per type";
  // What each code writes: ffprobe's codec name, mediainfo's format, the
  // picture size (DV and DNxHD have fixed rasters) and whether it takes the
  // 30000/1001 clips (NTSC DV) instead of the 25 frames a second ones.
  struct Want {
    std::string probeName, infoFormat;
    int width, height;
    bool ntsc;
  };
  const std::map<std::string, Want> expect = {
    {"0x6170636E", {"prores", "ProRes", 320, 240, false}},     {"0x61706368", {"prores", "ProRes", 320, 240, false}},
    {"0x61766331", {"h264", "AVC", 320, 240, false}},          {"0x32767579", {"rawvideo", "YUV", 320, 240, false}},
    {"0x76323130", {"v210", "YUV", 320, 240, false}},          {"0x6D706732", {"mpeg2video", "MPEG Video", 320, 240, false}},
    {"0x4156646E", {"dnxhd", "VC-3", 1280, 720, false}},       {"0x41566468", {"dnxhd", "VC-3", 320, 240, false}},
    {"0x64766370", {"dvvideo", "DV", 720, 576, false}},        {"0x64766320", {"dvvideo", "DV", 720, 480, true}},
    {"0x64763570", {"dvvideo", "DV", 720, 576, false}},        {"0x6476356E", {"dvvideo", "DV", 720, 480, true}}};
  // The 30000/1001 clips: 12 frames in the same 0.4 s.
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=30000/1001:d=0.4 -pix_fmt "
                                    "yuv420p clip30.y4m && ffmpeg -v error -y -f lavfi -i "
                                    "testsrc2=s=320x240:r=30000/1001:d=0.4 -f lavfi -i sine=r=48000:d=0.4 -ac 2 -c:v "
                                    "mpeg2video -pix_fmt yuv422p -c:a pcm_s16le -f mxf clip30.mxf")
              .status,
            0);
  size_t converted = 0;
  for (const Type& t : types) {
    // PluginWrittenTypes, XdcamHd422, XdcamImx and AvidOpAtom below
    if (t.id == "71" || t.id == "128" || t.id == "192" || t.id == "110" || t.id == "135") continue;
    for (const std::string& code : t.codes) {
      ASSERT_TRUE(expect.count(code)) << code;
      const Want& w = expect.at(code);
      const std::string size = std::to_string(w.width) + "," + std::to_string(w.height);
      for (const char* src : {"clip.y4m", "clip.mxf"}) {
        const std::string in = w.ntsc ? "clip30" + std::string(src).substr(4) : std::string(src);
        const std::string out = dir / ("out_" + code + "_" + std::string(src).substr(5) + "." + t.ext);
        const Result r = brcmd(dir.path, {"-Q", "-I", in, "-O", out, "-n", code, "-i", t.id});
        ASSERT_EQ(r.status, 0) << code << " " << in << "\n" << r.out;
        EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries "
                                  "stream=codec_name,width,height,r_frame_rate,nb_read_frames", out),
                  w.probeName + "," + size + (w.ntsc ? ",30000/1001,12\n" : ",25/1,10\n"))
          << code << " " << in;
        const Result mi = bmt::runShell(dir.path, "mediainfo --Inform='Video;%Format%,%Width%,%Height%,%FrameCount%' " +
                                                    shellQuote(out));
        EXPECT_EQ(mi.out, w.infoFormat + "," + size + (w.ntsc ? ",12\n" : ",10\n")) << code << " " << in;
        const std::string audio = probe(dir.path, "-select_streams a -show_entries stream=codec_name,channels,sample_rate", out);
        // MXF carries the pair as our OP1a writer's 24-bit samples.
        const std::string pcm = t.id == "172" ? "pcm_s24le,48000,2\n" : "pcm_s16le,48000,2\n";
        EXPECT_EQ(audio, std::string(src) == "clip.mxf" ? pcm : "") << code << " " << in;
        ++converted;
      }
    }
  }
  EXPECT_EQ(converted, 2u * (11 + 7));
  // DV takes its system's rate only: a message and a status, no file.
  const Result pal = brcmd(dir.path, {"-I", "clip30.y4m", "-O", dir / "pal.mov", "-n", "0x64766370", "-i", "164"});
  EXPECT_NE(pal.status, 0);
  EXPECT_NE(pal.out.find("takes 25 frames a second"), std::string::npos) << pal.out;
  EXPECT_FALSE(bmt::exists(dir / "pal.mov"));
  // The largest DNxHD raster above 720 lines.
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=1440x1080:r=25:d=0.12 -pix_fmt yuv420p "
                                    "hd.y4m").status,
            0);
  ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", "hd.y4m", "-O", dir / "hd.mxf", "-n", "0x4156646E", "-i", "172"}).status, 0);
  EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries stream=codec_name,width,height,nb_read_frames",
                  dir / "hd.mxf"),
            "dnxhd,1920,1080,3\n");
}

// The decoded pictures' hashes of ffmpeg's framemd5, a line a frame.
std::string pictureHashes(const std::string& cwd, const std::string& file)
{
  const Result r = bmt::runShell(cwd, "ffmpeg -v error -i " + shellQuote(file) + " -map 0:v -f framemd5 -");
  std::istringstream in(r.out);
  std::string line, hashes;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
  return hashes;
}

// An MXF output is made by our OP1a writer through the host, not by
// FFmpeg's muxer: its identification names us, it decodes to the same
// pictures as the same codec in a movie, and its sound (24-bit now) holds
// the source's 16-bit samples exactly.
TEST_F(Brcmd, MxfIsWrittenByTheOp1aWriter)
{
  ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", "clip.y4m", "-O", dir / "a.mxf", "-n", "0x4156646E"}).status, 0);
  ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", "clip.y4m", "-O", dir / "a.mov", "-n", "0x4156646E"}).status, 0);
  EXPECT_EQ(probe(dir.path, "-show_entries format_tags=product_name", dir / "a.mxf"), "Lumrix\n");
  const std::string mxf = pictureHashes(dir.path, dir / "a.mxf");
  EXPECT_EQ(std::count(mxf.begin(), mxf.end(), '\n'), 10);
  EXPECT_EQ(mxf, pictureHashes(dir.path, dir / "a.mov"));
  EXPECT_EQ(bmt::runShell(dir.path, "ffprobe -v error a.mxf 2>&1").out, "");
  const Result mi = bmt::runShell(dir.path, "mediainfo --Inform='General;%Format_Profile%,%Format_Settings%' a.mxf");
  EXPECT_EQ(mi.out, "OP-1a,Closed / Complete\n");

  ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", "clip.mxf", "-O", dir / "s.mxf", "-vmpg2"}).status, 0);
  EXPECT_EQ(probe(dir.path, "-select_streams a -show_entries stream=codec_name,channels,sample_rate", dir / "s.mxf"),
            "pcm_s24le,48000,2\n");
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i clip.mxf -map 0:a -f s24le ref24.raw && "
                                    "ffmpeg -v error -y -i s.mxf -map 0:a -f s24le out24.raw").status,
            0);
  const std::string want = bmt::readFile(dir / "ref24.raw");
  EXPECT_EQ(want.size(), 19200u * 6);
  EXPECT_TRUE(bmt::readFile(dir / "out24.raw") == want);
}

// Type 135 is offered and written by the Avid direct writer: a clip of
// OUT_V01.mxf (OP-Atom, silent to ffprobe, the pictures of the same codec
// in a movie), a 16-bit track file a channel holding the source's samples,
// and OUT.aaf.
TEST_F(Brcmd, AvidOpAtomClipsAreWrittenByTheAvidWriter)
{
  const Result list = brcmd(dir.path, {"mxf"});
  ASSERT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("Avid OP-Atom MXF"), std::string::npos) << list.out;
  struct Case {
    const char* code;
    const char* codec;
    const char* size;
  } cases[] = {{"0x4156646E", "dnxhd", "1280,720"}, {"0x41566468", "dnxhd", "320,240"}, {"0x64766370", "dvvideo", "720,576"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string stem = dir / (std::string("avid_") + c.code), mov = stem + ".mov";
    const Result r = brcmd(dir.path, {"-Q", "-I", "clip.mxf", "-O", stem + ".mxf", "-n", c.code, "-i", "135"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string pictures = stem + "_V01.mxf";
    EXPECT_EQ(bmt::runShell(dir.path, "ffprobe -v error " + shellQuote(pictures) + " 2>&1").out, "");
    EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries stream=codec_name,width,height,nb_read_frames",
                    pictures),
              std::string(c.codec) + "," + c.size + ",10\n");
    EXPECT_EQ(bmt::runShell(dir.path, "mediainfo --Inform='General;%Format_Profile%' " + shellQuote(pictures)).out,
              "OP-Atom\n");
    ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", "clip.mxf", "-O", mov, "-n", c.code, "-i", "164"}).status, 0);
    EXPECT_EQ(pictureHashes(dir.path, pictures), pictureHashes(dir.path, mov));
    for (int ch = 0; ch < 2; ++ch) {
      const std::string track = stem + "_A0" + std::to_string(ch + 1) + ".mxf";
      EXPECT_EQ(probe(dir.path, "-show_entries stream=codec_name,channels,sample_rate", track), "pcm_s16le,48000,1\n");
      const std::string got = bmt::runShell(dir.path, "ffmpeg -v error -i " + shellQuote(track) + " -f s16le - | md5sum").out;
      const std::string want = bmt::runShell(dir.path, "ffmpeg -v error -i clip.mxf -map 0:a -af 'pan=mono|c0=c" +
                                                           std::to_string(ch) + "' -f s16le - | md5sum").out;
      EXPECT_EQ(got, want) << "channel " << ch;
    }
    EXPECT_TRUE(bmt::exists(stem + ".aaf"));
  }
}

// A file size limit the MXF passes: the writer's failure is reported (the
// system's reason logged), the status is not 0, and no signal ends brcmd.
TEST_F(Brcmd, MxfOverTheFileSizeLimitFailsWithAMessage)
{
  if (!bmt::haveTool("prlimit")) GTEST_SKIP() << "prlimit missing";
  const Result r = bmt::runShell(dir.path, "prlimit --fsize=600000 " + shellQuote(kProgram) +
                                               " -I clip.y4m -O big.mxf -n 0x4156646E 2>&1; echo status=$?");
  EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writer refused a picture"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED"), std::string::npos) << r.out;
  const size_t at = r.out.rfind("status=");
  ASSERT_NE(at, std::string::npos);
  const int status = atoi(r.out.c_str() + at + 7);
  EXPECT_NE(status, 0);
  EXPECT_LT(status, 128) << "ended by a signal";
}

// PSNR of two raw picture files of one format, by ffmpeg.
double picturePsnr(const std::string& cwd, const std::string& a, const std::string& b, const std::string& format)
{
  const Result r = bmt::runShell(cwd, "ffmpeg -v info -f rawvideo " + format + " -i " + a + " -f rawvideo " + format +
                                          " -i " + b + " -lavfi psnr -f null - 2>&1");
  const size_t at = r.out.find("average:");
  if (at == std::string::npos) return 0;
  return strncmp(r.out.c_str() + at + 8, "inf", 3) == 0 ? 99.0 : atof(r.out.c_str() + at + 8);
}

// Formats FFmpeg cannot write reach their media plug-ins: an SGI movie with
// the clip's pictures (its rows bottom to top, as ffmpeg hands them out) and
// sound, and an IfxArc archive whose pictures convert back to the clip's.
TEST_F(Brcmd, PluginWrittenTypesTakeThePictureAndSound)
{
  const Result mv = brcmd(dir.path, {"-Q", "-I", "clip.mxf", "-O", "out.mv"});
  ASSERT_EQ(mv.status, 0) << mv.out;
  EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries stream=codec_name,width,height,nb_read_frames",
                  "out.mv"),
            "rawvideo,320,240,10\n");
  EXPECT_EQ(probe(dir.path, "-select_streams a -show_entries stream=codec_name,channels,sample_rate", "out.mv"),
            "pcm_s16be,48000,2\n");
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i out.mv -map 0:v -pix_fmt bgra -f rawvideo mv.bgra && "
                                    "ffmpeg -v error -y -i clip.mxf -map 0:v -vf vflip -pix_fmt bgra -f rawvideo ref.bgra && "
                                    "ffmpeg -v error -y -i out.mv -map 0:a -f s16le mv.pcm && "
                                    "ffmpeg -v error -y -i clip.mxf -map 0:a -f s16le ref.pcm")
                .status,
            0);
  EXPECT_GT(picturePsnr(dir.path, "mv.bgra", "ref.bgra", "-pix_fmt bgra -s 320x240"), 40.0);
  EXPECT_EQ(bmt::readFile(dir / "mv.pcm"), bmt::readFile(dir / "ref.pcm"));

  const Result arc = brcmd(dir.path, {"-Q", "-I", "clip.y4m", "-O", "out.arc"});
  ASSERT_EQ(arc.status, 0) << arc.out;
  const std::string head = bmt::readFile(dir / "out.arc").substr(0, 12);
  ASSERT_EQ(head.substr(0, 4), "NIRV");
  const Result back = brcmd(dir.path, {"-Q", "-I", "out.arc", "-O", "back.mov", "-n", "0x32767579", "-i", "164"});
  ASSERT_EQ(back.status, 0) << back.out;
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i back.mov -pix_fmt yuv422p -f rawvideo back.yuv && "
                                    "ffmpeg -v error -y -i clip.y4m -pix_fmt yuv422p -f rawvideo ref.yuv")
                .status,
            0);
  EXPECT_GT(picturePsnr(dir.path, "back.yuv", "ref.yuv", "-pix_fmt yuv422p -s 320x240"), 38.0);
}

// Type 110: FFmpeg's IMX 50 pictures (720x576 under 32 lines of blanking)
// written by the XDCAM IMX plug-in; other rates are refused.
TEST_F(Brcmd, XdcamImxTypeWritesImx50)
{
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25:d=0.4 -pix_fmt yuv420p "
                                    "c.y4m && ffmpeg -v error -y -f lavfi -i testsrc2=s=720x480:r=30000/1001:d=0.2 "
                                    "-pix_fmt yuv420p clip30.y4m").status,
            0);
  const Result r = brcmd(dir.path, {"-Q", "-i", "110", "-I", "c.y4m", "-O", "imx.mxf"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(bmt::runShell(dir.path, "ffprobe -v error imx.mxf 2>&1").out, "");
  EXPECT_EQ(probe(dir.path, "-select_streams v -show_entries stream=codec_name,profile,width,height,bit_rate", "imx.mxf"),
            "mpeg2video,4:2:2,720,608,50000000\n");
  EXPECT_EQ(bmt::runShell(dir.path, "ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 imx.mxf "
                                    "| sort -u").out,
            "250000\n");
  const Result mi = bmt::runShell(dir.path, "mediainfo imx.mxf");
  EXPECT_NE(mi.out.find("Commercial name                          : IMX 50"), std::string::npos) << mi.out;
  EXPECT_NE(mi.out.find("Closed / Complete"), std::string::npos) << mi.out;
  const Result ntsc = brcmd(dir.path, {"-Q", "-i", "110", "-I", "clip30.y4m", "-O", "ntsc.mxf"});
  EXPECT_NE(ntsc.status, 0) << ntsc.out;
}

// Type 192: FFmpeg's MPEG-2 pictures written by the XDCAM HD422 plug-in,
// scaled to its raster: 4:2:2 at High Level, 50 Mb/s, GOPs of 12, eight
// channels (the source's pair, then silence), a file our reader reads
// back to ffmpeg's pictures.
TEST_F(Brcmd, XdcamHd422TypeWritesTheProfilesFile)
{
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=0.96 -pix_fmt yuv420p "
                                    "c.y4m").status,
            0);
  const struct {
    const char *in, *out, *size;
    int channels;
  } kCases[] = {{"c.y4m", "a.mxf", "1920,1080", 0}, {"clip.mxf", "b.mxf", "1280,720", 2}};
  for (const auto& k : kCases) {
    const Result r = brcmd(dir.path, {"-Q", "-i", "192", "-I", k.in, "-O", k.out});
    ASSERT_EQ(r.status, 0) << k.in << "\n" << r.out;
    EXPECT_EQ(bmt::runShell(dir.path, std::string("ffprobe -v error ") + k.out + " 2>&1").out, "") << k.in;
    EXPECT_EQ(probe(dir.path, "-select_streams v -show_entries stream=codec_name,profile,width,height,level,bit_rate",
                    k.out),
              std::string("mpeg2video,4:2:2,") + k.size + ",2,50000000\n")
        << k.in;
    // GOPs of 12: an I picture at every twelfth (the encoder may end the
    // stream on one).
    const std::string types =
        bmt::runShell(dir.path, std::string("ffprobe -v error -select_streams v -show_entries frame=pict_type -of "
                                            "csv=p=0 ") + k.out + " | tr -d ',\\n'").out;
    ASSERT_GE(types.size(), 10u) << k.in;
    for (size_t i = 0; i + 1 < types.size(); ++i) EXPECT_EQ(types[i] == 'I', i % 12 == 0) << k.in << " " << types;
    const Result mi = bmt::runShell(dir.path, std::string("mediainfo ") + k.out);
    EXPECT_NE(mi.out.find("OP-1a"), std::string::npos) << mi.out;
    EXPECT_NE(mi.out.find("Closed / Complete"), std::string::npos) << mi.out;
    EXPECT_NE(mi.out.find("4:2:2@High"), std::string::npos) << mi.out;
    EXPECT_EQ(bmt::runShell(dir.path, std::string("ffprobe -v error -select_streams a -show_entries stream=index "
                                                  "-of csv=p=0 ") + k.out + " | wc -l").out,
              "8\n");
    // The pair in the top 16 bits of channels 1 and 2.
    if (k.channels) {
      ASSERT_EQ(bmt::runShell(dir.path, std::string("ffmpeg -v error -y -i ") + k.out +
                                            " -filter_complex '[0:a:0][0:a:1]amerge=inputs=2' -c:a pcm_s16le -f s16le "
                                            "pair.pcm && ffmpeg -v error -y -i " + k.in + " -map 0:a -f s16le src.pcm")
                    .status,
                0);
      const std::string pair = bmt::readFile(dir / "pair.pcm"), src = bmt::readFile(dir / "src.pcm");
      ASSERT_FALSE(pair.empty());
      EXPECT_EQ(pair, src.substr(0, pair.size()));
    }
    // Our reader takes it and hands back ffmpeg's pictures.
    const std::string back = std::string("back_") + k.out + ".mov";
    ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", k.out, "-O", back, "-n", "0x32767579", "-i", "164"}).status, 0) << k.in;
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + back + " -pix_fmt yuv422p -f rawvideo back.yuv && "
                                      "ffmpeg -v error -y -i " + std::string(k.out) +
                                      " -pix_fmt yuv422p -f rawvideo ref.yuv")
                  .status,
              0);
    std::string size = k.size;
    size[size.find(',')] = 'x';
    EXPECT_GT(picturePsnr(dir.path, "back.yuv", "ref.yuv", "-pix_fmt yuv422p -s " + size), 40.0) << k.in;
  }
}

// Type 192's file meets the MXF validator's XDCAM rules (its entry as the
// head-less validation calls it), and ffprobe reads it without a word.
TEST_F(Brcmd, XdcamHd422TypeMeetsTheValidatorsXdcamRules)
{
#ifndef MXF_VALIDATOR
  GTEST_SKIP() << "the MXF validator is not built";
#else
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=0.96 -pix_fmt yuv420p "
                                    "c.y4m").status,
            0);
  const Result r = brcmd(dir.path, {"-Q", "-i", "192", "-I", "c.y4m", "-O", "a.mxf"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(bmt::runShell(dir.path, "ffprobe -v error a.mxf 2>&1").out, "");
  void* lib = dlopen(MXF_VALIDATOR, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Validate = int (*)(const char*, const char*, char**);
  const auto validate = reinterpret_cast<Validate>(dlsym(lib, "xValidateFile"));
  ASSERT_NE(validate, nullptr);
  char* report = nullptr;
  const std::string file = dir / "a.mxf";
  EXPECT_EQ(validate(file.c_str(), "XDCAM", &report), 0) << (report ? report : "");
  EXPECT_EQ(std::string(report ? report : ""), "XDCAM: " + file + " passed\n");
  if (report) KVFree(report);
  // The same rules refuse what is no XDCAM HD file (the check is real).
  ASSERT_EQ(brcmd(dir.path, {"-Q", "-I", "clip.mxf", "-O", "small.mxf", "-vmpg2"}).status, 0);
  const std::string small = dir / "small.mxf";
  EXPECT_GT(validate(small.c_str(), "XDCAM", &report), 0);
  EXPECT_NE(std::string(report ? report : "").find("none of XDCAM HD's"), std::string::npos) << (report ? report : "");
  if (report) KVFree(report);
  dlclose(lib);
#endif
}

// -M puts the sound in a WAV file beside the output, -m each channel in
// one: the samples are ffmpeg's decode of the source's.
TEST_F(Brcmd, SeparateAndDualMonoAudioFiles)
{
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i clip.mxf -map 0:a -f s16le ref.raw").status, 0);
  const std::string ref = bmt::readFile(dir / "ref.raw");
  ASSERT_EQ(ref.size(), 19200u * 4);
  ASSERT_EQ(brcmd(dir.path, {"-Q", "-M", "-I", "clip.mxf", "-O", dir / "sep.mov", "-vapcn"}).status, 0);
  EXPECT_EQ(probe(dir.path, "-show_entries stream=codec_type", dir / "sep.mov"), "video\n");
  EXPECT_EQ(probe(dir.path, "-show_entries stream=codec_name,channels,sample_rate", dir / "sep.wav"),
            "pcm_s16le,48000,2\n");
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i sep.wav -f s16le sep.raw").status, 0);
  EXPECT_TRUE(bmt::readFile(dir / "sep.raw") == ref);

  ASSERT_EQ(brcmd(dir.path, {"-Q", "-m", "-I", "clip.mxf", "-O", dir / "dual.mxf", "-vmpg2"}).status, 0);
  EXPECT_EQ(probe(dir.path, "-show_entries stream=codec_type", dir / "dual.mxf"), "video\n");
  for (int ch = 0; ch < 2; ++ch) {
    const std::string wav = "dual_A" + std::to_string(ch + 1) + ".wav";
    EXPECT_EQ(probe(dir.path, "-show_entries stream=codec_name,channels,sample_rate", dir / wav), "pcm_s16le,48000,1\n");
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + wav + " -f s16le mono.raw").status, 0);
    std::string want;
    for (size_t i = 0; i + 3 < ref.size(); i += 4) want.append(ref, i + 2 * ch, 2);
    EXPECT_TRUE(bmt::readFile(dir / "mono.raw") == want) << wav;
  }
  // A source without sound writes no audio file.
  ASSERT_EQ(brcmd(dir.path, {"-Q", "-M", "-I", "clip.y4m", "-O", dir / "silent.mov", "-vapcn"}).status, 0);
  EXPECT_FALSE(bmt::exists(dir / "silent.wav"));
}

TEST_F(Brcmd, FrameRangesByNumberAndTimecode)
{
  // -s/-e and -S/-E (against the timecode ffmpeg wrote) pick frames 2 to 6.
  for (const std::vector<std::string>& range : std::vector<std::vector<std::string>>{
         {"-s", "2", "-e", "7"}, {"-S", "01:00:00:02", "-E", "01:00:00:07"}}) {
    std::vector<std::string> args = {"-Q", "-I", "clip.mxf", "-O", dir / "range.mov", "-vapcn"};
    args.insert(args.end(), range.begin(), range.end());
    ASSERT_EQ(brcmd(dir.path, args).status, 0) << range[0];
    EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries stream=nb_read_frames", dir / "range.mov"),
              "5\n")
      << range[0];
    // Its first picture is the source's frame 2 (luma within 35 dB).
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i clip.mxf -vf 'select=eq(n\\,2)' -frames:v 1 -pix_fmt gray "
                                      "-f rawvideo a.gray && ffmpeg -v error -y -i range.mov -frames:v 1 -pix_fmt gray "
                                      "-f rawvideo b.gray")
                .status,
              0);
    const Result psnr = bmt::runShell(dir.path, "ffmpeg -v info -f rawvideo -pix_fmt gray -s 320x240 -i a.gray -f rawvideo "
                                                "-pix_fmt gray -s 320x240 -i b.gray -lavfi psnr -f null - 2>&1");
    const size_t at = psnr.out.find("average:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(atof(psnr.out.c_str() + at + 8), 35.0) << range[0];
  }
}

TEST_F(Brcmd, ProfileSetsTheFileTypeAndCodec)
{
  bmt::TempDir cfg;
  // The profile file is a configuration store file; its section is the
  // file's name with "_" for the blanks.
  const std::string profile = dir / "Fast Proxy.brws";
  const KVCFGHANDLE h = kvCFGOpen(profile.c_str(), 0);
  uint32_t v = 164;
  ASSERT_EQ(kvCFGValueDword(h, "Fast_Proxy", "filetype", &v, 1), 0);
  v = 0x61766331; // H.264
  ASSERT_EQ(kvCFGValueDword(h, "Fast_Proxy", "codecid", &v, 1), 0);
  v = 160;
  ASSERT_EQ(kvCFGValueDword(h, "Fast_Proxy", "width", &v, 1), 0);
  v = 120;
  ASSERT_EQ(kvCFGValueDword(h, "Fast_Proxy", "height", &v, 1), 0);
  ASSERT_EQ(kvCFGSave(h, profile.c_str(), 0), 0);
  kvCFGClose(h, 0);
  // The profile's values win over the command line's, and the output takes
  // the file type's extension.
  const Result r = brcmd(dir.path, {"-Q", "-P", profile, "-I", "clip.y4m", "-O", "proxy.out", "-x", "200", "-vapcn"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(bmt::exists(dir / "proxy.mov"));
  EXPECT_EQ(probe(dir.path, "-select_streams v -show_entries stream=codec_name,width,height", dir / "proxy.mov"),
            "h264,160,120\n");
}

TEST_F(Brcmd, ByteRangesLieOnThePackets)
{
  const Result r = brcmd(dir.path, {"-B", "-s", "2", "-e", "4", "-I", "clip.mxf"});
  ASSERT_EQ(r.status, 0) << r.out;
  unsigned long long lo = 0, hi = 0;
  const size_t at = r.out.find("Video byte range ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(sscanf(r.out.c_str() + at, "Video byte range %llu -> %llu", &lo, &hi), 2);
  const std::string packets =
    bmt::runShell(dir.path, "ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 clip.mxf").out;
  std::vector<std::pair<unsigned long long, unsigned long long>> p;
  std::istringstream in(packets);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long pos = 0, size = 0;
    if (sscanf(line.c_str(), "%llu,%llu", &size, &pos) == 2) p.push_back({pos, size}); // ffprobe prints size first
  }
  ASSERT_GE(p.size(), 4u);
  // Within one KLV header (at most 24 bytes) of ffprobe's packet bounds.
  EXPECT_LE(lo - p[2].first, 24u);
  EXPECT_GE(lo, p[2].first);
  EXPECT_LE(hi - (p[3].first + p[3].second), 24u);
  EXPECT_GE(hi, p[3].first + p[3].second);
}

TEST_F(Brcmd, BadInputsFailWithAMessage)
{
  const std::string whole = bmt::readFile(dir / "clip.mxf");
  // Cut before its first picture.
  bmt::writeFile(dir / "cut.mxf", whole.substr(0, 4000));
  bmt::writeFile(dir / "junk.mov", std::string(5000, 'j'));
  for (const char* src : {"cut.mxf", "junk.mov", "missing.mxf"}) {
    const Result r = brcmd(dir.path, {"-I", src, "-O", dir / "bad.mov", "-vapcn"});
    EXPECT_NE(r.status, 0) << src << "\n" << r.out;
    EXPECT_TRUE(r.out.find("Error") != std::string::npos || r.out.find("FAILED") != std::string::npos) << src << r.out;
  }
  // The output is never the input.
  const Result same = brcmd(dir.path, {"-I", "clip.mxf", "-O", "clip.mxf", "-vmpg2"});
  EXPECT_NE(same.status, 0);
  EXPECT_TRUE(bmt::readFile(dir / "clip.mxf") == whole);
  // A codec the file type does not offer.
  const Result codec = brcmd(dir.path, {"-Q", "-I", "clip.y4m", "-O", dir / "x.mxf", "-vapcn"});
  EXPECT_NE(codec.status, 0);
}

// An input cut part way: every whole frame is translated (the output keeps
// them, as ffprobe counts), and the run fails naming the frame where the
// input ended.
TEST_F(Brcmd, CutInputFailsNamingWhereItEnded)
{
  const std::string whole = bmt::readFile(dir / "clip.y4m");
  const size_t header = whole.find("FRAME");
  ASSERT_NE(header, std::string::npos);
  const size_t frame = (whole.size() - header) / 10;  // ten 320x240 frames
  // Seven whole frames and part of the eighth.
  bmt::writeFile(dir / "cut.y4m", whole.substr(0, header + 7 * frame + frame / 3));
  const Result r = brcmd(dir.path, {"-I", "cut.y4m", "-O", dir / "cut.mov", "-n", "0x32767579", "-i", "164"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the input ends at frame 7"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("finished successfully"), std::string::npos) << r.out;
  EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries stream=nb_read_frames", dir / "cut.mov"), "7\n");
  // An MXF cut at 70 %: footer and index gone, its whole content packages
  // translated.
  const std::string mxf = bmt::readFile(dir / "clip.mxf");
  bmt::writeFile(dir / "cut70.mxf", mxf.substr(0, mxf.size() * 7 / 10));
  const Result m = brcmd(dir.path, {"-I", "cut70.mxf", "-O", dir / "cut70.mov", "-n", "0x32767579", "-i", "164"});
  EXPECT_NE(m.status, 0) << m.out;
  const size_t at = m.out.find("the input ends at frame ");
  ASSERT_NE(at, std::string::npos) << m.out;
  const int ended = atoi(m.out.c_str() + at + 24);
  EXPECT_GT(ended, 3);
  EXPECT_LT(ended, 10);
  EXPECT_EQ(probe(dir.path, "-select_streams v -count_frames -show_entries stream=nb_read_frames", dir / "cut70.mov"),
            std::to_string(ended) + "\n");
}

} // namespace
