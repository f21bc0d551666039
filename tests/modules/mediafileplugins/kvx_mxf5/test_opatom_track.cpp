// OP-Atom track files written frame by frame from ffmpeg's DNxHD and PCM,
// read back by ffprobe (silent), mediainfo ("OP-Atom", closed and complete)
// and ffmpeg (the same pictures by framemd5, the same samples).
#include <mxflib.h>
#include <opatom_track.h>
#include <gtest/gtest.h>

#include <programrun.h>
#include <toolrun.h>

#include "mxf5testutil.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using lumrixtest::slurp;

using mxf5test::q;
using mxf5test::pictureSums;


// What ffprobe says of the first stream and the file, to hold beside
// ffmpeg's own OP-Atom copy of the same essence.
std::string streamFacts(const std::string& path)
{
  return run("ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,time_base,start_time,duration_ts,"
             "sample_rate,channels,bits_per_sample:format=duration,nb_streams -of compact " + q(path));
}

struct Clip {
  lumrixtest::ProgramTempDir dir{"mxf5track", "LUMRIX_KEEP_MXF5"};
  mxfTimestamp now{};
  mxfUMID file{};
  OPAtomClip packages;
  const mxfUL opAtom = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};
  Clip()
  {
    mxf_get_timestamp_now(&now);
    mxf_generate_umid(&packages.material);
    mxf_generate_umid(&packages.tape);
    mxf_generate_umid(&file);
    packages.tapeName = "tape1";
  }
};

TEST(OPAtomTrack, DnxhdPicturesAsFfmpegDecodesThem)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  Clip clip;
  const std::string src = clip.dir / "src.dnxhd";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 6 -c:v dnxhd -b:v 36M "
                    "-pix_fmt yuv422p -f dnxhd -y " + q(src)).c_str()),
            0);
  const std::string frames = slurp(src);
  const uint32_t frameBytes = 188416; // compression ID 1253
  ASSERT_EQ(frames.size(), 6u * frameBytes);
  OPAtomTrackParams p;
  p.editRate = {25, 1};
  p.width = 1920;
  p.height = 1080;
  p.maxFrameSize = frameBytes;
  p.fileBasePath = clip.dir / "take1";
  p.sourceName = "take1";
  std::unique_ptr<OPAtomTrack> track = createDNXTrack(p, 1253);
  ASSERT_TRUE(track);
  clip.packages.tracks = {{p.trackIndex, p.trackNumber, track->isPicture(), clip.file}};
  track->createHeaderMetadata(clip.now, clip.packages, clip.file, clip.opAtom);
  EXPECT_EQ(track->fileName(), clip.dir / "take1_V01.mxf");
  ASSERT_TRUE(track->createFile());
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(track->write(reinterpret_cast<const uint8_t*>(frames.data()) + i * frameBytes, frameBytes));
  ASSERT_TRUE(track->finishFile());
  EXPECT_FALSE(track->finishFile()); // a second completion writes nothing
  const std::string out = track->fileName();

  EXPECT_EQ(run("ffprobe -v error " + q(out) + " 2>&1"), "");
  EXPECT_EQ(run("ffmpeg -v error -i " + q(out) + " -f null - 2>&1"), "");
  const std::string ref = clip.dir / "ref.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -i " + q(src) + " -c copy -f mxf_opatom -y " + q(ref)).c_str()), 0);
  EXPECT_EQ(streamFacts(out), streamFacts(ref));
  EXPECT_NE(streamFacts(out).find("duration_ts=6"), std::string::npos);
  const std::string info = run("mediainfo " + q(out));
  EXPECT_NE(info.find("OP-Atom"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // The MXF reader's library finds the whole metadictionary in the track's
  // header, and the dictionary.
  {
    auto reader = std::make_shared<mxflib::MXFFile>();
    ASSERT_TRUE(reader->Open(out));
    mxflib::PartitionPtr header = reader->ReadPartition();
    ASSERT_TRUE(header);
    ASSERT_GT(header->ReadMetadata(), 0u);
    size_t classes = 0, props = 0, types = 0, dictionaries = 0;
    for (const auto& o : header->AllMetadata()) {
      const uint8_t* k = o->GetUL().b;
      classes += std::equal(k, k + 16, g_ClassDefinition_set_key.octet);
      props += std::equal(k, k + 16, g_PropertyDefinition_set_key.octet);
      types += k[12] == 0x02 && ((k[13] >= 0x03 && k[13] <= 0x0e) || (k[13] >= 0x20 && k[13] <= 0x23)) &&
               std::equal(k, k + 12, g_ClassDefinition_set_key.octet);
      dictionaries += std::equal(k, k + 16, g_Dictionary_set_key.octet);
      if (std::equal(k, k + 16, g_Preface_set_key.octet)) {
        mxflib::MDObjectPtr byteOrder = o->Child(uint16_t(0x3b01));
        ASSERT_TRUE(byteOrder);
        EXPECT_EQ(std::string(byteOrder->GetData().begin(), byteOrder->GetData().end()), "II");
      }
    }
    EXPECT_EQ(classes, 73u);
    EXPECT_EQ(props, 298u);
    EXPECT_EQ(types, 121u);
    EXPECT_EQ(dictionaries, 1u);
  }
  const std::string sums = pictureSums(out);
  EXPECT_EQ(sums, pictureSums(src));
  EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 6);
}

TEST(OPAtomTrack, PcmChannelAsFfmpegReadsIt)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  Clip clip;
  struct Case {
    uint32_t bytes;
    const char* format;
  } cases[] = {{3, "s24le"}, {2, "s16le"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string src = clip.dir / (std::string("src.") + c.format);
    ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i sine=frequency=997:sample_rate=48000:duration=0.2 -ac 1 -f " +
                      std::string(c.format) + " -y " + q(src)).c_str()),
              0);
    const std::string samples = slurp(src);
    ASSERT_EQ(samples.size(), 9600u * c.bytes);
    OPAtomTrackParams p;
    p.editRate = {25, 1};
    p.trackNumber = c.bytes == 3 ? 1 : 2;
    p.trackIndex = p.trackNumber + 1;
    p.fileBasePath = clip.dir / "take1";
    std::unique_ptr<OPAtomTrack> track = createPCMTrack(p, c.bytes);
    ASSERT_TRUE(track);
    clip.packages.tracks = {{p.trackIndex, p.trackNumber, track->isPicture(), clip.file}};
  track->createHeaderMetadata(clip.now, clip.packages, clip.file, clip.opAtom);
    ASSERT_TRUE(track->createFile());
    // One frame's samples (1920 at 25 frames a second) a write.
    const uint32_t block = 1920 * c.bytes;
    for (size_t at = 0; at < samples.size(); at += block)
      ASSERT_TRUE(track->write(reinterpret_cast<const uint8_t*>(samples.data()) + at, block));
    EXPECT_EQ(track->frameCount(), 9600u);
    ASSERT_TRUE(track->finishFile());
    const std::string out = track->fileName();
    EXPECT_EQ(out, clip.dir / (c.bytes == 3 ? "take1_A01.mxf" : "take1_A02.mxf"));
    EXPECT_EQ(run("ffprobe -v error " + q(out) + " 2>&1"), "");
    // Read to the end without a complaint (the index counts samples).
    EXPECT_EQ(run("ffmpeg -v error -i " + q(out) + " -f null - 2>&1"), "");
    const std::string wav = clip.dir / "src.wav", ref = clip.dir / "ref.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -f " + std::string(c.format) + " -ar 48000 -ac 1 -i " + q(src) + " -c:a pcm_" +
                      c.format + " -y " + q(wav) + " && ffmpeg -v error -i " + q(wav) + " -c copy -f mxf_opatom -y " + q(ref))
                         .c_str()),
              0);
    EXPECT_EQ(streamFacts(out), streamFacts(ref));
    const std::string info = run("mediainfo " + q(out));
    EXPECT_NE(info.find("OP-Atom"), std::string::npos) << info;
    EXPECT_EQ(runBytes("ffmpeg -v error -i " + q(out) + " -f " + c.format + " - 2>/dev/null"), samples);
  }
}

// A long-GOP track names Avid's resolution of its layout, chroma and
// whole frame rate: 25/1 counts as 25 (as 24000/1001 counts as 24), and
// rates without their own value get their layout's first.
TEST(OPAtomTrack, LongGopResolutionFollowsLayoutChromaAndFrameRate)
{
  const struct {
    uint32_t height;
    bool interlaced, chroma422;
    mxfRational rate;
    int32_t resolution;
  } rows[] = {
      {1080, true, true, {25, 1}, 4074},     {1080, true, true, {30000, 1001}, 4073},
      {1080, false, true, {24000, 1001}, 4077}, {1080, false, true, {24, 1}, 4077},
      {1080, false, true, {25, 1}, 4076},    {1080, false, true, {30000, 1001}, 4075},
      {720, false, true, {50, 1}, 4079},     {720, false, true, {60000, 1001}, 4078},
      {1080, true, false, {25, 1}, 4081},    {1080, true, false, {30000, 1001}, 4080},
      {1080, false, false, {24000, 1001}, 4084}, {1080, false, false, {25, 1}, 4083},
      {1080, false, false, {30000, 1001}, 4082}, {720, false, false, {50, 1}, 4086},
      {720, false, false, {60000, 1001}, 4085},
  };
  const mxflib::UL resolutionId(g_CDCIEssenceDescriptor_ResolutionID_item_key.octet);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.height) + (r.interlaced ? "i " : "p ") + (r.chroma422 ? "4:2:2 " : "4:2:0 ") +
                 std::to_string(r.rate.numerator) + "/" + std::to_string(r.rate.denominator));
    Clip clip;
    OPAtomTrackParams p;
    p.editRate = r.rate;
    p.width = r.height == 720 ? 1280 : 1920;
    p.height = r.height;
    p.interlaced = r.interlaced;
    p.fileBasePath = clip.dir / "take1";
    mxfw::Mpeg2Picture first;
    first.chromaFormat = r.chroma422 ? 2 : 1;
    first.progressiveSequence = !r.interlaced;
    std::unique_ptr<OPAtomTrack> track = createXDCAMTrack(p, first);
    ASSERT_TRUE(track);
    clip.packages.tracks = {{p.trackIndex, p.trackNumber, track->isPicture(), clip.file}};
    track->createHeaderMetadata(clip.now, clip.packages, clip.file, clip.opAtom);
    ASSERT_TRUE(track->createFile());
    track->finishFile();
    auto reader = std::make_shared<mxflib::MXFFile>();
    ASSERT_TRUE(reader->Open(track->fileName()));
    mxflib::PartitionPtr header = reader->ReadPartition();
    ASSERT_TRUE(header);
    ASSERT_GT(header->ReadMetadata(), 0u);
    int found = 0;
    for (const auto& o : header->AllMetadata()) {
      if (!mxf5test::keyIs(o, g_MPEGVideoDescriptor_set_key)) continue;
      ++found;
      ASSERT_TRUE(o->Child(resolutionId));
      EXPECT_EQ(o->Child(resolutionId)->GetInt(), r.resolution);
    }
    EXPECT_EQ(found, 1);
  }
}

// A track whose file could not be made takes no frames and completes
// nothing; the failure is reported, nothing crashes.
TEST(OPAtomTrack, NoWriteToATrackWhoseFileFailed)
{
  Clip clip;
  OPAtomTrackParams p;
  p.width = 1920;
  p.height = 1080;
  p.maxFrameSize = 188416;
  p.fileBasePath = clip.dir / "missing-folder/take1";
  std::unique_ptr<OPAtomTrack> track = createDNXTrack(p, 1253);
  ASSERT_TRUE(track);
  clip.packages.tracks = {{p.trackIndex, p.trackNumber, track->isPicture(), clip.file}};
  track->createHeaderMetadata(clip.now, clip.packages, clip.file, clip.opAtom);
  EXPECT_FALSE(track->createFile());
  const uint8_t frame[16] = {};
  EXPECT_FALSE(track->write(frame, sizeof frame));
  EXPECT_FALSE(track->finishFile());
  EXPECT_EQ(createDNXTrack(p, 999), nullptr);
  EXPECT_EQ(createPCMTrack(p, 4), nullptr);
}

} // namespace
