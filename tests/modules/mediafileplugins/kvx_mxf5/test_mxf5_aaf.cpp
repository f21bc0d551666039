// The clip's AAF file: mfcopy into type 135 leaves NAME.aaf beside the
// track files. mediainfo follows it to every track file, its packages are
// the ones ffprobe finds in the track files, the MXF reader's library
// reads its metadictionary, and our reader opens it as the clip: the
// source's pictures and channels.
#include <gtest/gtest.h>

#include <programrun.h>
#include <toolrun.h>

#include <mxf.h>
#include <mxf_avid.h>
#include <mxflib.h>

#include "aaf_file_writer.h"
#include "madeonce.h"
#include "mxf5testutil.h"
#include "mxf8util.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf5test::q;
using mxf5test::hexOf;
using mxf5test::keyIs;

using mxf8test::tool;

// The value lines of a JSON-less mediainfo report: "Source : file:///..."
// of each track, in report order.
std::vector<std::string> sourcesOf(const std::string& report)
{
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = report.find("\nSource ", at)) != std::string::npos) {
    const size_t colon = report.find(": ", at), end = report.find('\n', at + 1);
    out.push_back(report.substr(colon + 2, end - colon - 2));
    at = end;
  }
  return out;
}

TEST(Mxf5Aaf, TheClipFileNamesEveryTrackFileAndOpensAsTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  struct Case {
    const char* picture;
    const char* codec;
    int channels;
    const char* format;  // mediainfo's
  } cases[] = {{"-c:v dnxhd -b:v 36M -pix_fmt yuv422p", "pcm_s24le", 2, "VC-3"},
               {"-c:v prores_ks -profile:v 3", "pcm_s16le", 3, "ProRes"},
               {"-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 6 -bf 2", "pcm_s24le", 2, "MPEG Video"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    lumrixtest::ProgramTempDir dir("mxf5aaf", "LUMRIX_KEEP_MXF5");
    const std::string src = dir / "src.mov";
    std::string inputs, maps = "-map 0";
    for (int i = 0; i < c.channels; ++i) {
      inputs += " -f lavfi -i sine=f=" + std::to_string(440 + 300 * i) + ":r=48000";
      maps += " -map " + std::to_string(i + 1);
    }
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25" + inputs + " " + maps + " -t 0.4 " +
                      c.picture + " -c:a " + c.codec + " -timecode 10:00:00:00 " + q(src))
                         .c_str()),
              0);
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>/dev/null").c_str()), 0);
    const std::string aaf = dir / "take1.aaf";
    ASSERT_TRUE(lumrixtest::exists(aaf));
    EXPECT_FALSE(lumrixtest::exists(dir / "take1.aaf.part"));
    std::vector<std::string> files{dir / "take1_V01.mxf"};
    for (int i = 0; i < c.channels; ++i) files.push_back(dir / ("take1_A0" + std::to_string(i + 1) + ".mxf"));

    // mediainfo follows the clip file to each track file, in track order.
    const std::string report = run("mediainfo " + q(aaf));
    EXPECT_NE(report.find("Closed / Complete"), std::string::npos) << report;
    const std::vector<std::string> sources = sourcesOf(report);
    ASSERT_EQ(sources.size(), files.size()) << report;
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(sources[i], "file://" + files[i]);
    EXPECT_EQ(report.find("Missing"), std::string::npos) << report;
    EXPECT_NE(report.find("Format                                   : " + std::string(c.format)), std::string::npos)
        << report;
    std::string channels;
    for (int i = 0; i < c.channels; ++i) channels += std::string(i ? "\n" : "") + "1," + (c.codec[5] == '2' ? "24" : "16");
    EXPECT_EQ(run("mediainfo --Inform='Audio;%Channel(s)%,%BitDepth%\\n' " + q(aaf)), channels);

    // Its packages are the track files' as ffprobe reports them: their
    // material package, and each file's own source package.
    const std::string material =
        run("ffprobe -v error -show_entries format_tags=material_package_umid -of csv=p=0 " + q(files[0]));
    std::set<std::string> filePackages;
    for (const std::string& f : files)
      filePackages.insert(run("ffprobe -v error -show_entries stream_tags=file_package_umid -of csv=p=0 " + q(f) + " | cut -d, -f1"));
    ASSERT_EQ(filePackages.size(), files.size());
    auto reader = std::make_shared<mxflib::MXFFile>();
    ASSERT_TRUE(reader->Open(aaf));
    mxflib::PartitionPtr partition = reader->ReadPartition();
    ASSERT_TRUE(partition);
    ASSERT_GT(partition->ReadMetadata(), 0u);
    size_t classes = 0, props = 0, roots = 0, materials = 0;
    std::set<std::string> named;
    for (const auto& o : partition->AllMetadata()) {
      classes += keyIs(o, g_ClassDefinition_set_key);
      props += keyIs(o, g_PropertyDefinition_set_key);
      if (keyIs(o, g_AAFRoot_set_key)) {
        ++roots;
        // The registered Root::FormatVersion property, read back by its
        // published identifier rather than by our own constant.
        static const uint8_t kFormatVersion[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0a,
                                                   0x06, 0x01, 0x01, 0x07, 0x19, 0x00, 0x00, 0x00};
        const mxflib::UL version(kFormatVersion);
        ASSERT_TRUE(o->Child(version));
        EXPECT_EQ(o->Child(version)->GetUInt(), 8u);
        // The empty class-definition array (no elements of 16 bytes).
        const auto classDefs = o->Child(mxflib::UL(g_MetaDictionary_ClassDefinitions_item_key.octet));
        ASSERT_TRUE(classDefs);
        EXPECT_EQ(hexOf(classDefs->GetData()), "0x0000000000000010");
      }
      if (keyIs(o, g_MaterialPackage_set_key)) {
        ++materials;
        EXPECT_EQ(hexOf(o->Child("PackageUID")->GetData()), material);
        EXPECT_EQ(o->Child("Tracks")->Children().size(), files.size());
      }
      if (!keyIs(o, g_SourcePackage_set_key)) continue;
      const std::string uid = hexOf(o->Child("PackageUID")->GetData());
      auto descriptor = o->Child("Descriptor") ? o->Child("Descriptor")->GetLink() : nullptr;
      ASSERT_TRUE(descriptor);
      auto locators = descriptor->Child("Locators");
      if (!locators) {
        // The tape: a track for each of the clip's, and the timecode,
        // starting at the source's.
        EXPECT_EQ(o->Child("Tracks")->Children().size(), files.size() + 1);
        continue;
      }
      ASSERT_EQ(locators->Children().size(), 1u);
      auto locator = locators->Children()[0]->GetLink();
      ASSERT_TRUE(locator);
      const std::string url = locator->GetString("URLString", "");
      EXPECT_TRUE(filePackages.count(uid)) << uid;
      EXPECT_EQ(std::count(files.begin(), files.end(), url.substr(7)), 1) << url;
      const std::string named1 =
          run("ffprobe -v error -show_entries stream_tags=file_package_umid -of csv=p=0 " + q(url.substr(7)) + " | cut -d, -f1");
      EXPECT_EQ(named1, uid) << url;
      named.insert(uid);
    }
    EXPECT_EQ(roots, 1u);
    EXPECT_EQ(materials, 1u);
    EXPECT_EQ(named, filePackages);
    EXPECT_EQ(classes, 73u);
    EXPECT_EQ(props, 296u);

    // Our reader opens the clip file as the clip: the stored pictures as
    // ffmpeg's packets of the source, every channel as the source's.
    const std::string stored = run("'" + tool("mfreadall") + "' -c " + q(aaf) + " 2>/dev/null | grep '^frame [0-9]' | awk '{print $NF}'");
    const std::string packets =
        run("ffmpeg -v error -i " + q(files[0]) + " -map 0:v -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}' | tr -d ' '");
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 9);  // ten lines
    EXPECT_EQ(stored, packets);
    const std::string ours = runBytes("'" + tool("mfreadall") + "' -a all " + q(aaf) + " 2>/dev/null");
    // ffmpeg's decode of the source's mono tracks side by side, in the
    // reader's words (16 bits, or 32 for deeper sound).
    std::string merge;
    for (int i = 0; i < c.channels; ++i) merge += "[0:a:" + std::to_string(i) + "]";
    const std::string theirs =
        runBytes("ffmpeg -v error -i " + q(src) + " -filter_complex '" + merge + "amerge=inputs=" +
                 std::to_string(c.channels) + "' -f " + (std::string(c.codec) == "pcm_s16le" ? "s16le" : "s32le") + " -");
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
  }
}

// Captions (an SCC line's 608 pairs in a MOV) give the clip its data
// file, NAME_D01.mxf: ffprobe reads its data stream, mediainfo CEA-608 in
// it and through the clip file; our reader, opening the clip file, gives
// the pairs a pair a frame as ST 334 packets on line 21 beside the
// source's pictures.
TEST(Mxf5Aaf, CaptionsGoToTheDataFileAndReadBackThroughTheClipFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  lumrixtest::ProgramTempDir dir("mxf5aaf", "LUMRIX_KEEP_MXF5");
  const std::string scc = dir / "cc.scc", src = dir / "src.mov";
  ASSERT_TRUE(mxf8test::writeScc(scc));
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=30000/1001:d=1 -f lavfi -i sine=r=48000:d=1 -i " +
                q(scc) + " -map 0 -map 1 -map 2 -c:v dnxhd -b:v 45M -pix_fmt yuv422p -c:a pcm_s24le -c:s copy "
                "-timecode '01:00:00;00' " + q(src) + " 2>&1"),
            "");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>/dev/null").c_str()), 0);
  const std::string data = dir / "take1_D01.mxf", aaf = dir / "take1.aaf";
  EXPECT_EQ(run("ffprobe -v error " + q(data) + " 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + q(data)), "data");
  EXPECT_EQ(run("mediainfo --Inform='General;%Format_Profile% %Format_Settings%' " + q(data)), "OP-Atom Closed / Complete");
  EXPECT_EQ(run("mediainfo --Inform='Text;%Format%' " + q(data)), "CEA-608");
  EXPECT_EQ(run("mediainfo --Inform='Text;%Format%' " + q(aaf)), "CEA-608");
  const std::vector<std::string> sources = sourcesOf(run("mediainfo " + q(aaf)));
  EXPECT_EQ(sources, (std::vector<std::string>{"file://" + (dir / "take1_V01.mxf"), "file://" + (dir / "take1_A01.mxf"),
                                               "file://" + data}));
  EXPECT_EQ(mxf5test::pictureSums(dir / "take1_V01.mxf"), mxf5test::pictureSums(src));
  mxf8test::expectSccPairsAPairAFrame(aaf);
  // Every track file's partitions chain back one to the next, as they lie:
  // the data file's footer names its body partition.
  for (const char* name : {"take1_V01.mxf", "take1_A01.mxf", "take1_D01.mxf"}) {
    SCOPED_TRACE(name);
    const std::vector<mxf5test::PartitionPack> packs = mxf5test::partitionPacks(dir / name);
    ASSERT_GE(packs.size(), 2u);
    EXPECT_EQ(packs.front().kind, 2);
    EXPECT_EQ(packs.back().kind, 4);
    for (size_t i = 0; i < packs.size(); ++i) {
      EXPECT_EQ(packs[i].thisPartition, packs[i].at) << i;
      EXPECT_EQ(packs[i].previousPartition, i ? packs[i - 1].at : 0) << i;
    }
  }
  const std::vector<mxf5test::PartitionPack> dataPacks = mxf5test::partitionPacks(data);
  ASSERT_EQ(dataPacks.size(), 3u);
  EXPECT_EQ(dataPacks[1].kind, 3);
}

// The 608 pairs of field 1 in a caption area our reader gives: the
// source's (flags 0x100) as they lie, a data file's from its ST 334
// packets of 608 data (DID 0x61, SDID 0x02: a line byte and the pair).
std::string hexPair(uint8_t a, uint8_t b)
{
  char t[5];
  snprintf(t, sizeof t, "%02x%02x", a, b);
  return t;
}

std::string ourPairs(const std::string& path)
{
  std::string out;
  uint32_t flags = 0;
  for (const auto& c : mxf8test::ourCaptions(path, &flags)) {
    const std::vector<uint8_t>& b = c.second;
    if (flags == 0x100) {
      for (size_t i = 0; i + 1 < b.size(); i += 2) out += hexPair(b[i], b[i + 1]);
      continue;
    }
    for (size_t i = 0; i + 5 < b.size(); ++i)
      if (b[i] == 0x61 && b[i + 1] == 0x02 && b[i + 2] == 3) out += hexPair(b[i + 4], b[i + 5]);
  }
  return out;
}

// ffmpeg's field-1 pairs of a MOV's caption track (cc_data triplets,
// marker 0xfc), in the order it reads them.
std::string ffmpegPairs(const std::string& mov)
{
  std::string hex;
  for (const std::string& l : mxf8test::lines(run("ffprobe -v error -select_streams s -show_packets -show_data " + q(mov)))) {
    if (l.size() < 10 || l[8] != ':' || l.find_first_not_of("0123456789abcdef") != 8) continue;
    for (size_t i = 10; i < l.size() && i < 50; ++i)
      if (std::isxdigit(static_cast<unsigned char>(l[i]))) hex += l[i];
  }
  std::string out;
  for (size_t i = 0; i + 6 <= hex.size(); i += 6)
    if (hex.compare(i, 2, "fc") == 0) out += hex.substr(i + 2, 4);
  return out;
}

// A captioned clip copied to the Avid type: ffprobe reads every packet of
// every track file without a complaint (the data file's index resolves in
// its one essence element as the other files' do), and our reader gives
// the source's caption pairs through the clip file and the data file.
TEST(Mxf5Aaf, EveryTrackFileOfACaptionedClipReadsItsPacketsSilently)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  struct Case {
    const char* name;
    const char* picture;
    const char* sound;  // none: a clip of pictures and captions
    std::vector<std::string> files;
    const char* absent;  // the track file past the last
  } cases[] = {
      {"dnxhd_two_channels", "-s 1920x1080 -c:v dnxhd -b:v 45M -pix_fmt yuv422p",
       "-f lavfi -i sine=r=48000:d=4 -map 2 -ac 2 -c:a pcm_s24le", {"V01", "A01", "A02", "D01"}, "A03"},
      {"prores_pictures_only", "-s 1280x720 -c:v prores_ks -profile:v 2", "", {"V01", "D01"}, "A01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumrixtest::ProgramTempDir dir("mxf5aaf", "LUMRIX_KEEP_MXF5");
    // Two caption lines two seconds apart and an erase; the SCC file's last
    // line (no duration, so ffmpeg's MOV gives it no time) past the clip.
    const std::string scc = "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 c845 cc4c 4f80 942f 942f\n\n"
                            "00:00:02:00\t9420 9420 94ae 94ae 94d0 94d0 d7cf 52cc c480 942f 942f\n\n"
                            "00:00:03:00\t942c 942c\n\n00:00:10:00\t942c 942c\n\n";
    const std::string recipe = "printf '" + scc + "' >cc.scc; ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=r=30000/1001:d=4 -i cc.scc " +
                               c.sound + " -map 0 -map 1 " + c.picture + " -c:s copy -t 4 -timecode '01:00:00;00' -fflags +bitexact ";
    const std::string src = dir / "src.mov";
    ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
      return run("cd " + q(dir.path) + " && " + recipe + q(path) + " 2>&1") == "";
    }));
    const std::string copy = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
    ASSERT_NE(copy.find("rc=0"), std::string::npos) << copy;
    for (const std::string& f : c.files) {
      const std::string path = dir / ("take1_" + f + ".mxf");
      SCOPED_TRACE(path);
      ASSERT_TRUE(lumrixtest::exists(path));
      EXPECT_EQ(run("ffprobe -v error -show_packets " + q(path) + " 2>&1 >/dev/null"), "");
    }
    EXPECT_FALSE(lumrixtest::exists(dir / ("take1_" + std::string(c.absent) + ".mxf")));
    const std::string want = ffmpegPairs(src);
    ASSERT_EQ(want.size(), 24u * 4);
    EXPECT_EQ(ourPairs(src), want);
    EXPECT_EQ(ourPairs(dir / "take1.aaf"), want);
    EXPECT_EQ(ourPairs(dir / "take1_D01.mxf"), want);
  }
}

// A clip file that cannot be put at its name (a folder holds the name)
// fails the copy with a message; the track files stay, no partial clip
// file is left behind.
TEST(Mxf5Aaf, AClipFileThatCannotBeWrittenFailsAndLeavesNoPart)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  lumrixtest::ProgramTempDir dir("mxf5aaf", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v dnxhd "
                    "-b:v 36M -pix_fmt yuv422p -c:a pcm_s24le " + q(src) + " && mkdir " + q(dir / "take1.aaf") + " && touch " +
                    q(dir / "take1.aaf/keep"))
                       .c_str()),
            0);
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  EXPECT_NE(log.find("Failed to create AAF file"), std::string::npos) << log;
  EXPECT_NE(log.substr(log.rfind("rc=")), "rc=0");
  EXPECT_FALSE(lumrixtest::exists(dir / "take1.aaf.part"));
  EXPECT_TRUE(lumrixtest::exists(dir / "take1.aaf/keep"));
  EXPECT_EQ(run("ffprobe -v error " + q(dir / "take1_V01.mxf") + " 2>&1"), "");
}

}  // namespace

namespace {

// The clip file built over tracks made in memory: a drop-frame flag of 2
// is no drop frame (only 1 is), and once the writer is gone every track's
// header metadata is whole and still writes as before (the sets it lent
// went back; none was freed).
TEST(Mxf5AafWriter, LentSetsGoBackAndOnlyOneMeansDropFrame)
{
  mxfTimestamp now{};
  mxf_get_timestamp_now(&now);
  OPAtomClip clip;
  mxf_generate_umid(&clip.material);
  mxf_generate_umid(&clip.tape);
  clip.tapeName = "tape1";
  clip.tracks.push_back({1, 1, true, {}});
  clip.tracks.push_back({2, 1, false, {}});
  for (OPAtomClipTrack& t : clip.tracks) mxf_generate_umid(&t.filePackage);
  const mxfUL op = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x02, 0x00, 0x00}};
  lumrixtest::ProgramTempDir dir("mxf5aafw", "LUMRIX_KEEP_MXF5");
  OPAtomTrackParams p;
  p.width = 1920;
  p.height = 1080;
  p.maxFrameSize = 188416;
  p.fileBasePath = dir / "clip";
  p.sourceName = "clip";
  std::unique_ptr<OPAtomTrack> video = createDNXTrack(p, 1253);
  p.trackIndex = 2;
  std::unique_ptr<OPAtomTrack> sound = createPCMTrack(p, 3);
  ASSERT_TRUE(video && sound);
  video->createHeaderMetadata(now, clip, clip.tracks[0].filePackage, op);
  sound->createHeaderMetadata(now, clip, clip.tracks[1].filePackage, op);
  const std::string beforePath = mxf5test::writeHeaderFile(video->headerMetadata());
  ASSERT_FALSE(beforePath.empty());
  const std::string before = lumrixtest::slurp(beforePath);
  unlink(beforePath.c_str());
  const size_t setsBefore = mxf_get_num_sets(video->headerMetadata()->getCHeaderMetadata());

  AAFClipValues values;
  values.tapeName = "tape1";
  values.duration = 10;
  values.dropFrame = 2;
  values.texts[0] = "00:00:00:10";
  values.width = 1920;
  values.height = 1080;
  const std::string path = dir / "clip.aaf";
  {
    AAFFileWriter writer(path);
    ASSERT_TRUE(writer.create({video.get(), sound.get()}, values));
    EXPECT_GT(writer.borrowedCount(), 0u);
    EXPECT_EQ(writer.headerMetadata()->getLinkedSetCount(), 0u);  // given back after the write
  }
  EXPECT_EQ(mxf_get_num_sets(video->headerMetadata()->getCHeaderMetadata()), setsBefore);
  const std::string after = mxf5test::writeHeaderFile(video->headerMetadata());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(lumrixtest::slurp(after).size(), before.size());
  unlink(after.c_str());

  auto dropFrameOf = [&](const std::string& file) {
    auto reader = std::make_shared<mxflib::MXFFile>();
    if (!reader->Open(file)) return std::string("not opened");
    mxflib::PartitionPtr partition = reader->ReadPartition();
    if (!partition || partition->ReadMetadata() == 0) return std::string("no metadata");
    std::string flags;
    for (const auto& o : partition->AllMetadata())
      if (keyIs(o, g_TimecodeComponent_set_key)) flags += std::to_string(o->GetUInt("DropFrame", 9));
    return flags;
  };
  EXPECT_EQ(dropFrameOf(path), "0");  // the one timecode component, not drop frame
  values.dropFrame = 1;
  ASSERT_TRUE(createAAFFile(dir / "drop.aaf", {video.get(), sound.get()}, values));
  EXPECT_EQ(dropFrameOf(dir / "drop.aaf"), "1");
}

}  // namespace
