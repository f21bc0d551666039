// The toolkit's C calls over a file the plug-in wrote from an ffmpeg
// source: the mob walk, timecode and tape name, stored pictures equal to
// ffmpeg's copy of the source frames and samples equal to its decode.
// Then handles that are null, made up, or of closed files and iterators,
// and files cut short: clear results, no fault.
#include <string.h>

#include "../../../support/configscratch.h"
#include "kvcfg.h"
#include "kvmem.h"
#include "clipcore.h"
#include "avr.h"
#include "omfcalls.h"
#include "omfcalls_model.h"
#include "plugin_test_util.h"

namespace {

// The single quotes keep the shell from ending the command at the semicolon of the drop-frame
// timecode. The sine source has one channel, which -ac 2 spreads over two. The video is stored
// uncompressed at 2 bytes a pixel, so a stored frame can be compared byte for byte.
const char kSource[] =
  "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 "
  "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s16le -timecode '01:00:00;00' "
  "-frames:v 5";

// Fixture for the tests that need a real OMF file. The source movie and the clip copied from it
// are made once and shared by the whole suite, while the toolkit session is opened and ended for
// each test, so handles never pass from one test to the next.
class OmfCalls : public ::testing::Test {
protected:
  // A failed step returns early and leaves s_whole empty. That is the sign SetUp looks for, since
  // a suite-level set-up has no test of its own to skip.
  static void SetUpTestSuite()
  {
    s_config = new lumrixtest::ConfigScratch("omfcalls");
    uint32_t v = 107; // sound inside the OMF file
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\clipcore\\Omfi", "OMFExternalAudioFileType", &v, 1);
    // The setting has to be written and the configuration closed before mfcopy runs below, because
    // it decides where the clip's sound is put.
    kvCFGClose(KV_CFG_SHARED, 1);
    s_dir = new pt::TempDir;
    if (!pt::haveFfmpeg()) return;
    const std::string src = s_dir->file("src.mov");
    if (pt::run(std::string("ffmpeg -nostdin -v error -y ") + kSource + " '" + src + "'") != 0) return;
    // The -m option stores TAPE01 under text number 65. The same number is the index into
    // info.text where a later test looks for its own tape name.
    if (pt::run(pt::toolPath("mfcopy") + " -m '65=TAPE01' '" + src + "' '" + s_dir->file("clip.omf") + "' 4") != 0) return;
    // Reading the clip back is the last step, so a non-empty s_whole means that ffmpeg and mfcopy
    // both succeeded.
    s_whole = pt::readFile(s_dir->file("clip.omf"));
  }
  static void TearDownTestSuite()
  {
    // The folder goes before the configuration, the reverse of the order in which they were made.
    // Both pointers were set before the first early return in SetUpTestSuite, so there is nothing
    // to test for here.
    delete s_dir;
    delete s_config;
  }
  void SetUp() override
  {
    // This check comes before the session is begun, so a skipped test leaves m_session null and
    // TearDown has nothing to end.
    if (s_whole.empty()) {
      PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    }
    // The three calls build on each other: the session must exist before the media layer is
    // started on it, and the codecs are registered in that started session. ASSERT stops at the
    // first failure, so that later calls do not run on a half-made session.
    ASSERT_EQ(omfsBeginSession(nullptr, &m_session), OM_ERR_NONE);
    ASSERT_EQ(omfmInit(m_session), OM_ERR_NONE);
    ASSERT_EQ(kvomfiRegisterCodecs(m_session), OM_ERR_NONE);
  }
  void TearDown() override
  {
    // GoogleTest runs TearDown even when SetUp skipped or failed, so the session may still be null
    // here.
    if (m_session) {
      EXPECT_EQ(omfsEndSession(m_session), OM_ERR_NONE);
    }
  }
  static lumrixtest::ConfigScratch* s_config;
  // Holds src.mov and clip.omf for the whole suite, and also receives the files the tests write.
  // Tests therefore use different names for their outputs and leave those two files unchanged.
  static pt::TempDir* s_dir;
  // The bytes of clip.omf. Empty means the set-up did not finish; otherwise they are also the
  // material from which the cut files are made.
  static std::vector<uint8_t> s_whole;
  // Belongs to one test. GoogleTest builds a new fixture object for every test, so it starts out
  // null each time.
  omfSessionHdl_t m_session = nullptr;
};
// The 5 frames of 320 x 240 2vuy a file opened through the host gives,
// against ffmpeg's copy of them; the first frame's timecode is checked
// when `firstTc` is not 0. What differs, or "".
std::string hostFrames(pt::OpenedFile& in, const std::vector<uint8_t>& frames, uint32_t firstTc)
{
  // 2vuy packs two pixels into four bytes, so a frame is 320 * 240 * 2 = 153600 bytes.
  const size_t frameBytes = 320 * 240 * 2;
  // The height is compared without its sign, because a bitmap header may use a negative height to
  // mark rows stored from the top down.
  if (in.vid.bmi.width != 320 || std::abs(in.vid.bmi.height) != 240 || in.vid.length != 5u) return "size or length";
  for (uint32_t f = 0; f < 5; ++f) {
    pt::RawFrame fr{uint32_t(frameBytes)};
    // The length is checked together with the result: a short frame that reported success would
    // otherwise be compared against stale bytes in the buffer.
    if (mfReadFrame(&in.h, f, 1, 1, MF_READ_VIDEO, fr.get(), nullptr) != 0u || fr.rec.length != frameBytes)
      return "frame " + std::to_string(f) + " not read";
    // The copies in `frames` lie end to end without gaps, so frame 2 starts at byte 2 * 153600 =
    // 307200. The caller must have made sure that five whole frames are there.
    if (memcmp(fr.buf.data(), frames.data() + f * frameBytes, frameBytes) != 0)
      return "frame " + std::to_string(f) + " differs";
    if (f == 0 && firstTc && fr.rec.tc1 != firstTc) return "timecode " + std::to_string(fr.rec.tc1);
  }
  return "";
}

lumrixtest::ConfigScratch* OmfCalls::s_config = nullptr;
pt::TempDir* OmfCalls::s_dir = nullptr;
std::vector<uint8_t> OmfCalls::s_whole;

} // namespace

// Follows the chain from the master mob to the file mob and the tape mob, then opens the first
// picture track and the first sound track and compares their stored bytes with ffmpeg's output.
// Most steps use ASSERT because the handle they yield is used by the next one.
TEST_F(OmfCalls, WalkTheMasterMobAndReadItsMediaAsFfmpegDoes)
{
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsOpenFile(s_dir->file("clip.omf").c_str(), m_session, &file), OM_ERR_NONE);
  omfInt32 rev = -1;
  ASSERT_EQ(omfsFileGetRev(file, &rev), OM_ERR_NONE);
  EXPECT_EQ(rev, 2);
  omfDDefObj_t picture = nullptr, sound = nullptr;
  // Starts as a value that is not OM_ERR_NONE, so the check below proves that the lookup really
  // wrote it. The lookup of Sound further down passes null, which shows that this output may be
  // left out.
  omfErr_t status = -1;
  ASSERT_EQ(omfiDatakindLookup(file, "omfi:data:Picture", &picture, &status), OM_ERR_NONE);
  EXPECT_EQ(status, OM_ERR_NONE);
  ASSERT_EQ(omfiDatakindLookup(file, "omfi:data:Sound", &sound, nullptr), OM_ERR_NONE);
  omfInt32 masters = 0;
  ASSERT_EQ(omfiGetNumMobs(file, kMasterMob, &masters), OM_ERR_NONE);
  ASSERT_EQ(masters, 1);

  omfIterHdl_t mobs = nullptr, tracks = nullptr;
  // Mobs and tracks get an iterator each, because an iterator keeps its place in one walk.
  ASSERT_EQ(omfiIteratorAlloc(file, &mobs), OM_ERR_NONE);
  ASSERT_EQ(omfiIteratorAlloc(file, &tracks), OM_ERR_NONE);
  omfSearchCrit_t crit{};
  crit.searchTag = kByMobKind;
  crit.tags.mobKind = kMasterMob;
  omfMobObj_t master = nullptr, next = nullptr;
  ASSERT_EQ(omfiGetNextMob(mobs, &crit, &master), OM_ERR_NONE);
  // The same iterator goes on from where it stood. With one master mob in the file, the second
  // call has to report the end rather than return the same mob again.
  EXPECT_EQ(omfiGetNextMob(mobs, &crit, &next), OM_ERR_NO_MORE_OBJECTS);

  // The master mob plays from a file mob, which plays from the tape.
  omfMobObj_t fileMob = nullptr, tapeMob = nullptr;
  ASSERT_EQ(omfiMobSearchSource(file, master, 1, 0, kFileMob, nullptr, &fileMob), OM_ERR_NONE);
  ASSERT_EQ(omfiMobSearchSource(file, master, 1, 0, kTapeMob, nullptr, &tapeMob), OM_ERR_NONE);
  // The chain from this master holds no composition mob, so a search for that kind fails. `next`
  // is just a place for the output and is not used afterwards.
  EXPECT_EQ(omfiMobSearchSource(file, master, 1, 0, kCompMob, nullptr, &next), OM_ERR_BAD_ARGUMENT);
  omfUID_t a{}, b{};
  ASSERT_EQ(omfsReadUID(file, fileMob, OMMOBJMobID, &a), OM_ERR_NONE);
  ASSERT_EQ(omfsReadUID(file, tapeMob, OMMOBJMobID, &b), OM_ERR_NONE);
  // Two mobs with the same ID could not be told apart by a reference, so file mob and tape mob
  // must differ.
  EXPECT_NE(a.minor, b.minor);
  // 3 is not accepted as a property that holds a UID. The call has to say so instead of returning
  // some other field of the mob.
  EXPECT_EQ(omfsReadUID(file, tapeMob, 3, &b), OM_ERR_BAD_ARGUMENT);
  omfBool present = 0;
  ASSERT_EQ(omfmIsMediaDataPresent(file, fileMob, &present), OM_ERR_NONE);
  EXPECT_TRUE(present);
  // A tape mob describes where material came from and holds no media in the file, so the call
  // succeeds and the answer is no.
  ASSERT_EQ(omfmIsMediaDataPresent(file, tapeMob, &present), OM_ERR_NONE);
  EXPECT_FALSE(present);
  char tapeMobName[64];
  ASSERT_EQ(omfiMobGetInfo(file, tapeMob, nullptr, sizeof tapeMobName, tapeMobName, nullptr, nullptr), OM_ERR_NONE);
  EXPECT_STREQ(tapeMobName, "TAPE01");

  omfTimecode_t tc{};
  ASSERT_EQ(omfmOffsetToTimecode(file, master, 1, 0, &tc), OM_ERR_NONE);
  // An hour at 30 frames a second counts 108000 numbers. Drop frame skips 2 of them in 54 of the
  // 60 minutes, which is 108, and leaves 107892.
  EXPECT_EQ(tc.startFrame, 107892); // 01:00:00;00 drop frame
  EXPECT_EQ(tc.fps, 30);
  // This call starts at the master mob and finds the tape by following track 1, whereas
  // omfiMobGetInfo above was handed the tape mob itself. Both ways must give the same name.
  char tape[510];
  ASSERT_EQ(omfmMobGetTapeName(file, master, 1, sizeof tape, tape), OM_ERR_NONE);
  EXPECT_STREQ(tape, "TAPE01");

  // ffmpeg's stored frames and the first sound channel.
  std::vector<uint8_t> frames, samples;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + s_dir->file("src.mov") + "' -map 0:v -c copy -f rawvideo -",
                    &frames),
            0);
  // The pan filter keeps the first channel alone, to match the first sound track. The output is
  // big-endian because the samples are read raw from the clip below, in their stored byte order.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + s_dir->file("src.mov") +
                        "' -map 0:a:0 -af 'pan=mono|c0=c0' -f s16be -",
                    &samples),
            0);
  // These flags limit the loop to the first track of each kind, and the checks after it use them
  // to fail a walk that found no track at all.
  bool sawPicture = false, sawSound = false;
  omfMSlotObj_t track = nullptr;
  // The loop ends on any result other than OM_ERR_NONE, so an error ends it as quietly as the end
  // of the tracks does. The two flags checked afterwards are what reveal a walk that stopped too
  // early.
  while (omfiMobGetNextTrack(tracks, master, nullptr, &track) == OM_ERR_NONE) {
    omfRational_t rate{2997, 100};
    omfTrackID_t id = 0;
    omfSegObj_t seg = nullptr;
    ASSERT_EQ(omfiTrackGetInfo(file, master, track, &rate, 30, nullptr, nullptr, &id, &seg), OM_ERR_NONE);
    omfInt16 pics = 0, chans = 0;
    // The same track is asked about both data kinds. A count above 0 tells which kind it carries,
    // and so which branch below applies.
    ASSERT_EQ(omfmGetNumChannels(file, master, id, nullptr, picture, &pics), OM_ERR_NONE);
    ASSERT_EQ(omfmGetNumChannels(file, master, id, nullptr, sound, &chans), OM_ERR_NONE);
    omfMediaHdl_t media = nullptr;
    if (pics && !sawPicture) {
      sawPicture = true;
      ASSERT_EQ(omfmMediaOpen(file, master, id, nullptr, 0, 1, &media), OM_ERR_NONE);
      const char* codec = nullptr;
      ASSERT_EQ(omfmMediaGetCodecID(media, &codec), OM_ERR_NONE);
      EXPECT_STREQ(codec, "CDCI");
      omfRect_t rect{};
      ASSERT_EQ(omfmGetDisplayRect(media, &rect), OM_ERR_NONE);
      EXPECT_EQ(rect.width, 320);
      EXPECT_EQ(rect.height, 240);
      int32_t priv[2] = {-1, -1};
      // The size says which private data is wanted and has to fit exactly: 3 bytes are refused,
      // while 8 bytes fill the two 32-bit values of `priv`.
      EXPECT_EQ(omfmGetPrivateMediaData(media, 3, priv), OM_ERR_BAD_ARGUMENT);
      EXPECT_EQ(omfmGetPrivateMediaData(media, 8, priv), OM_ERR_NONE);
      EXPECT_EQ(priv[1], 0); // not a TIFF picture
      omfLength_t count = 0, size = 0;
      ASSERT_EQ(omfmGetSampleCount(media, &count), OM_ERR_NONE);
      ASSERT_EQ(count, 5);
      ASSERT_EQ(omfmGetSampleFrameSize(media, picture, 1, &size), OM_ERR_NONE);
      // This must hold before the pictures are read, since `got` is sized from `size` and later
      // compared with `frames` as a whole. With 153600 bytes a frame, both come to 768000.
      ASSERT_EQ(size_t(size) * 5, frames.size());
      std::vector<uint8_t> got(size_t(size) * 5);
      for (int f = 0; f < 5; ++f) {
        omfUInt32 bytes = 0;
        // A read moves the media on by the frames it delivered, so five calls for one frame each
        // walk through the track without any positioning.
        ASSERT_EQ(omfmReadDataSamples(media, 1, omfInt32(size), got.data() + f * size, &bytes), OM_ERR_NONE);
        EXPECT_EQ(bytes, omfUInt32(size));
      }
      EXPECT_TRUE(got == frames);
      omfUInt32 bytes = 0;
      // The position is now past the fifth frame, and a further read must report that instead of
      // repeating the last picture.
      EXPECT_EQ(omfmReadDataSamples(media, 1, omfInt32(size), got.data(), &bytes), OM_ERR_END_OF_DATA);
      // A buffer one byte short is refused, not overrun.
      ASSERT_EQ(omfmGotoFrameNumber(media, 1), OM_ERR_NONE);
      EXPECT_EQ(omfmReadDataSamples(media, 1, omfInt32(size - 1), got.data(), &bytes), OM_ERR_SMALL_BUFFER);
      EXPECT_EQ(omfmMediaClose(media), OM_ERR_NONE);
    } else if (chans && !sawSound) {
      sawSound = true;
      ASSERT_EQ(omfmMediaOpen(file, master, id, nullptr, 0, 1, &media), OM_ERR_NONE);
      omfRational_t srate{};
      omfInt32 bits = 0, n = 0;
      ASSERT_EQ(omfmGetAudioInfo(media, &srate, &bits, &n), OM_ERR_NONE);
      EXPECT_EQ(srate.numerator, 48000);
      EXPECT_EQ(bits, 16);
      EXPECT_EQ(n, 1);
      std::vector<uint8_t> got;
      // 4000 bytes hold exactly the 2000 samples of 16 bits asked for in one call below, so the
      // buffer is never the limit.
      std::vector<uint8_t> chunk(4000);
      omfErr_t r = OM_ERR_NONE;
      while (r == OM_ERR_NONE) {
        omfUInt32 bytes = 0, read = 0;
        r = omfmReadRawData(media, 2000, omfInt32(chunk.size()), chunk.data(), &bytes, &read);
        // The bytes are kept before the result is looked at, because the call that reports the end
        // may still deliver a last short piece. `bytes` starts at 0, so a call that delivers
        // nothing adds nothing.
        got.insert(got.end(), chunk.begin(), chunk.begin() + bytes);
      }
      EXPECT_EQ(r, OM_ERR_END_OF_DATA);
      ASSERT_FALSE(got.empty());
      // std::equal below reads as many bytes from `samples` as `got` holds, so `samples` must not
      // be the shorter one. The clip may hold fewer samples than ffmpeg decodes; those it has must
      // match from the start.
      ASSERT_LE(got.size(), samples.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin()));
      EXPECT_EQ(omfmMediaClose(media), OM_ERR_NONE);
    }
  }
  EXPECT_TRUE(sawPicture);
  EXPECT_TRUE(sawSound);
  EXPECT_EQ(omfiIteratorDispose(file, tracks), OM_ERR_NONE);
  EXPECT_EQ(omfiIteratorDispose(file, mobs), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(file), OM_ERR_NONE);
}

// Gives the calls one bad handle at a time, with live ones for the other arguments, so that
// OM_ERR_BAD_HANDLE can be put down to that handle. Junk, null, disposed and wrong-kind handles
// are covered, then handles whose file has been closed.
TEST_F(OmfCalls, HandlesThatAreNotLiveGiveBadHandle)
{
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsOpenFile(s_dir->file("clip.omf").c_str(), m_session, &file), OM_ERR_NONE);
  omfIterHdl_t iter = nullptr, gone = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(file, &iter), OM_ERR_NONE);
  ASSERT_EQ(omfiIteratorAlloc(file, &gone), OM_ERR_NONE);
  // Disposed before the cases run, so `gone` is a handle that was once real, unlike the made-up
  // ones.
  ASSERT_EQ(omfiIteratorDispose(file, gone), OM_ERR_NONE);
  omfMobObj_t mob = nullptr;
  // A live mob is needed where another argument is the bad one, and again at the end to show that
  // it dies with its file.
  ASSERT_EQ(omfiGetNextMob(iter, nullptr, &mob), OM_ERR_NONE);
  omfMediaHdl_t media = nullptr;
  omfDDefObj_t kind = nullptr;
  ASSERT_EQ(omfiDatakindLookup(file, "omfi:data:Picture", &kind, nullptr), OM_ERR_NONE);

  // Made-up handles: addresses of this test's own bytes.
  uint8_t junk[256];
  // The filling is not zero, so a call that took these bytes for a real object would find pointers
  // and counts that make no sense, not an object that looks empty.
  memset(junk, 0xA5, sizeof junk);
  omfHdl_t fakeFile = reinterpret_cast<omfHdl_t>(junk);
  omfObject_t fakeObj = reinterpret_cast<omfObject_t>(junk);
  omfIterHdl_t fakeIter = reinterpret_cast<omfIterHdl_t>(junk);
  omfMediaHdl_t fakeMedia = reinterpret_cast<omfMediaHdl_t>(junk);
  omfInt32 n = 0;
  omfInt16 ch = 0;
  omfLength_t len = 0;
  char text[64];
  omfTimecode_t tc{};
  omfUInt32 bytes = 0, samples = 0;
  omfSessionHdl_t fakeSession = reinterpret_cast<omfSessionHdl_t>(junk);
  omfHdl_t other = nullptr;
  struct Case {
    const char* what;
    omfErr_t got;
  };
  // The calls run while this array is built, from top to bottom, as a braced list guarantees. The
  // loop below then looks at stored results. Several entries also pass null for an output and
  // still expect OM_ERR_BAD_HANDLE, so the handle must be judged before the outputs are.
  const Case kCases[] = {
    {"session of junk", omfmInit(fakeSession)},
    {"open with junk session", omfsOpenFile(s_dir->file("clip.omf").c_str(), fakeSession, &other)},
    {"revision of junk file", omfsFileGetRev(fakeFile, &n)},
    {"revision of null file", omfsFileGetRev(nullptr, &n)},
    {"mobs of junk file", omfiGetNumMobs(fakeFile, kAllMob, &n)},
    {"next mob of junk iterator", omfiGetNextMob(fakeIter, nullptr, &mob)},
    {"next mob of disposed iterator", omfiGetNextMob(gone, nullptr, &mob)},
    {"tracks of junk mob", omfiMobGetNumTracks(file, fakeObj, &n)},
    {"a datakind as a mob", omfiMobGetNumTracks(file, kind, &n)},
    {"a mob as a datakind", omfiIsTimecodeKind(file, mob, 0, nullptr)},
    {"mob info of junk", omfiMobGetInfo(file, fakeObj, nullptr, sizeof text, text, nullptr, nullptr)},
    {"component of junk", omfiComponentGetInfo(file, fakeObj, nullptr, &len)},
    {"timecode of junk", omfmOffsetToTimecode(file, fakeObj, 1, 0, &tc)},
    {"channels with junk kind", omfmGetNumChannels(file, mob, 1, nullptr, fakeObj, &ch)},
    {"open junk mob", omfmMediaOpen(file, fakeObj, 1, nullptr, 0, 1, &media)},
    {"codec of junk media", omfmGetSampleCount(fakeMedia, &len)},
    {"read junk media", omfmReadRawData(fakeMedia, 1, 4, text, &bytes, &samples)},
    {"close junk media", omfmMediaClose(fakeMedia)},
    {"display of junk media", omfmGetDisplayRect(fakeMedia, nullptr)},
    {"private data of junk media", omfmGetPrivateMediaData(fakeMedia, 4, text)},
    {"data present of junk mob", omfmIsMediaDataPresent(file, fakeObj, nullptr)},
    {"close junk file", omfsCloseFile(fakeFile)},
    {"dispose junk iterator", omfiIteratorDispose(file, fakeIter)},
    {"end junk session", omfsEndSession(fakeSession)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, OM_ERR_BAD_HANDLE) << c.what;

  // Null outputs.
  EXPECT_EQ(omfsFileGetRev(file, nullptr), OM_ERR_NULL_PARAM);
  EXPECT_EQ(omfiGetNumMobs(file, kAllMob, nullptr), OM_ERR_NULL_PARAM);
  EXPECT_EQ(omfsOpenFile(nullptr, m_session, &other), OM_ERR_NULL_PARAM);

  // Everything of a closed file is dead with it.
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);
  // `file` still holds its old value after the close. The second close must recognise it as dead
  // rather than release it twice.
  EXPECT_EQ(omfsCloseFile(file), OM_ERR_BAD_HANDLE);
  EXPECT_EQ(omfiGetNextMob(iter, nullptr, &mob), OM_ERR_BAD_HANDLE);
  EXPECT_EQ(omfiMobGetNumTracks(file, mob, &n), OM_ERR_BAD_HANDLE);
  // An iterator is still disposed after its file has closed, and this succeeds even though the
  // file handle passed with it is dead. Stepping that iterator, as tried above, is refused.
  EXPECT_EQ(omfiIteratorDispose(file, iter), OM_ERR_NONE);
}

// Opens files cut at twenty places. None of them may open, and the output handle must come back
// null each time.
TEST_F(OmfCalls, CutAndMissingFilesGiveBadOpen)
{
  // Set to something other than null on purpose. The check that follows then proves that a failed
  // open clears its output and does not merely leave it alone.
  omfHdl_t file = reinterpret_cast<omfHdl_t>(this);
  EXPECT_EQ(omfsOpenFile(s_dir->file("absent.omf").c_str(), m_session, &file), OM_ERR_BADOPEN);
  EXPECT_EQ(file, nullptr);
  const std::string p = s_dir->file("cut.omf");
  for (int i = 0; i < 20; ++i) {
    // The first sixteen cuts are spread evenly: 0 gives an empty file, 8 gives half and 15 gives
    // fifteen sixteenths. The last four leave off 24, 19, 14 and 9 bytes, so that files which lack
    // just a little at the end are tried as well.
    const size_t at = i < 16 ? s_whole.size() * size_t(i) / 16 : s_whole.size() - size_t(24 - 5 * (i - 16));
    ASSERT_TRUE(pt::writeFile(p, at ? s_whole.data() : static_cast<const void*>(""), at));
    // Reset on every round, because the previous failed open left null behind and a null would
    // prove nothing this time.
    file = reinterpret_cast<omfHdl_t>(this);
    EXPECT_EQ(omfsOpenFile(p.c_str(), m_session, &file), OM_ERR_BADOPEN) << "cut at " << at;
    EXPECT_EQ(file, nullptr);
  }
}

// These calls work without a session or a file, so the test does not use the fixture and runs even
// where ffmpeg is missing.
TEST(OmfCallsAvr, FormatTableAndInfoRecord)
{
  const char* name = nullptr;
  omfInt32 w = 0, h = 0, fields = 0, top = 0;
  ASSERT_EQ(kvomfiAvrGetFormatData(0, 0, &name, &w, &h, &fields, &top), OM_ERR_NONE);
  ASSERT_NE(name, nullptr);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  // Two ways to leave the table: a second argument of 2, where 0 is accepted here and 1 in a later
  // test, and a format index far past the last entry.
  EXPECT_EQ(kvomfiAvrGetFormatData(0, 2, &name, &w, &h, &fields, &top), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(kvomfiAvrGetFormatData(100000, 0, &name, &w, &h, &fields, &top), OM_ERR_BAD_ARGUMENT);
  uint8_t info[624];
  // Both have the same two numbers and differ in the name alone, so it is the name that decides
  // whether a record can be filled in.
  const kvomfiAvrFormat_t avr75{0, 0, "AVR75"}, unknown{0, 0, "AVR-none"};
  EXPECT_EQ(kvomfiAvrGetInfoStruct(&avr75, info), OM_ERR_NONE);
  EXPECT_EQ(kvomfiAvrGetInfoStruct(&unknown, info), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(kvomfiAvrGetInfoStruct(nullptr, info), OM_ERR_NULL_PARAM);
  omfInt32 out = 0;
  // 2 to the power of 40 does not fit in 32 bits. The call reports an error and still sets the
  // output, to the largest value it can hold, while 12345 passes through unchanged.
  EXPECT_EQ(omfsTruncInt64toInt32(int64_t(1) << 40, &out), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, INT32_MAX);
  EXPECT_EQ(omfsTruncInt64toInt32(12345, &out), OM_ERR_NONE);
  EXPECT_EQ(out, 12345);
}

// A file written only through the calls, from ffmpeg's 2vuy frames and
// one sound channel, read back through the host: the pictures, the
// samples, the start timecode and the tape name are what went in.
TEST_F(OmfCalls, FileWrittenThroughTheCallsReadsBackThroughTheHost)
{
  const std::string src = s_dir->file("src.mov");
  std::vector<uint8_t> frames, be, le;
  // The sound is decoded twice. The big-endian copy is what the AIFC track is given, and the
  // little-endian one is what the host is expected to return.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:v -c copy -f rawvideo -", &frames), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a:0 -af 'pan=mono|c0=c0' -f s16be -", &be), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a:0 -af 'pan=mono|c0=c0' -f s16le -", &le), 0);
  const size_t frameBytes = 320 * 240 * 2;
  // The writes below take their data by offset up to the end of the fifth frame, so a shorter
  // output must stop the test here.
  ASSERT_EQ(frames.size(), frameBytes * 5);
  const std::string path = s_dir->file("calls.omf");
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsCreateFile(path.c_str(), m_session, 2, &file), OM_ERR_NONE);
  // Three rates are in play: the edit rate of mobs and references, the exact picture rate, and the
  // sound rate, in which lengths are counted in samples.
  const omfRational_t er{2997, 100}, pictureRate{30000, 1001}, soundRate{48000, 1};
  omfMobObj_t master = nullptr, picMob = nullptr, sndMob = nullptr, tape = nullptr;
  omfDDefObj_t picture = nullptr, sound = nullptr;
  ASSERT_EQ(omfiDatakindLookup(file, "omfi:data:Picture", &picture, nullptr), OM_ERR_NONE);
  ASSERT_EQ(omfiDatakindLookup(file, "omfi:data:Sound", &sound, nullptr), OM_ERR_NONE);
  ASSERT_EQ(omfmMasterMobNew(file, "calls", 1, &master), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(file, "calls.omf", er, "CDCI", &picMob), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(file, "Audio Channel 1", er, "AIFC", &sndMob), OM_ERR_NONE);
  omfMediaHdl_t pic = nullptr, snd = nullptr;
  // Height comes before width in this call, so 240, 320 means a picture 320 wide. The picture goes
  // on track 1 of the master mob and the sound, in the next call, on track 2.
  ASSERT_EQ(omfmVideoMediaCreate(file, master, 1, picMob, 1, pictureRate, 240, 320, 2, {4, 3}, &pic), OM_ERR_NONE);
  ASSERT_EQ(omfmAudioMediaCreate(file, master, 2, sndMob, soundRate, 1, 16, 1, &snd), OM_ERR_NONE);
  for (int f = 0; f < 5; ++f)
    ASSERT_EQ(omfmWriteDataSamples(pic, 1, frames.data() + f * frameBytes, frameBytes), OM_ERR_NONE);
  // One channel of 16 bits takes 2 bytes a sample, so the byte count is halved. The same number
  // serves as the length of the sound references below.
  const omfInt32 samples = omfInt32(be.size() / 2);
  ASSERT_EQ(omfmWriteDataSamples(snd, samples, be.data(), omfUInt32(be.size())), OM_ERR_NONE);
  // A count that does not match the bytes is refused.
  EXPECT_EQ(omfmWriteDataSamples(snd, 3, be.data(), 4), OM_ERR_BAD_ARGUMENT);
  ASSERT_EQ(omfmMediaClose(pic), OM_ERR_NONE);
  ASSERT_EQ(omfmMediaClose(snd), OM_ERR_NONE);
  ASSERT_EQ(omfmTapeMobNew(file, "TAPE07", &tape), OM_ERR_NONE);
  // Start frame 1800 at 30 frames a second is one minute. It is the value hostFrames is told to
  // expect on the first picture.
  ASSERT_EQ(omfmMobAddTimecodeClip(file, tape, er, 1, omfTimecode_t{1800, 0, 30}, 5), OM_ERR_NONE);
  // The tape mob has its timecode on track 1. These two calls cover track 2 for the picture, over
  // 5 frames, and track 3 for the sound, over its samples. The references that follow point at
  // exactly those tracks and lengths.
  ASSERT_EQ(omfmMobValidateTimecodeRange(file, tape, picture, 2, er, 0, 5), OM_ERR_NONE);
  ASSERT_EQ(omfmMobValidateTimecodeRange(file, tape, sound, 3, soundRate, 0, samples), OM_ERR_NONE);
  ASSERT_EQ(omfmMobAddPhysSourceRef(file, picMob, er, 1, picture, tape, 0, 2, 5), OM_ERR_NONE);
  ASSERT_EQ(omfmMobAddPhysSourceRef(file, sndMob, soundRate, 1, sound, tape, 0, 3, samples), OM_ERR_NONE);
  // Reading calls on a file being written are refused.
  omfMediaHdl_t none = nullptr;
  // The file must be closed before its media can be read, even though the picture's own handle has
  // been closed already.
  EXPECT_EQ(omfmMediaOpen(file, master, 1, nullptr, 0, 1, &none), OM_ERR_NOT_READABLE);
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);

  pt::OpenedFile in(path);
  ASSERT_TRUE(in.h);
  // The pictures are compared with the very buffer that was written, so this covers the whole way
  // out through the calls and back through the host.
  EXPECT_EQ(hostFrames(in, frames, 1800u), "");
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&in.h, 0xFFFFFFFFu, nullptr, nullptr, nullptr, &info), 0u);
  // The entry may be null when no name was found. An empty string stands in for it, so the check
  // fails with a readable message.
  EXPECT_STREQ(info.text[65] ? info.text[65] : "", "TAPE07");
  // The strings in the record belong to the caller once mfGetFileInfo has filled it, so they are
  // released here and the pointers cleared to leave none dangling.
  for (char*& p : info.text) {
    KVFree(p);
    p = nullptr;
  }
  // One channel: the pair's left samples, the right silent.
  pt::RawFrame a(uint32_t(samples) * 4);
  ASSERT_EQ(mfReadFrame(&in.h, 0, uint32_t(samples), 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, uint32_t(samples) * 4);
  bool same = true, silent = true;
  // Sample i lies at byte i * 4 in the host's buffer and at i * 2 in the mono decode: sample 10 is
  // at 40 and 20. The results are gathered into two flags, so a mismatch gives one failure and not
  // thousands.
  for (omfInt32 i = 0; i < samples; ++i) {
    same = same && memcmp(&a.buf[size_t(i) * 4], &le[size_t(i) * 2], 2) == 0;
    silent = silent && a.buf[size_t(i) * 4 + 2] == 0 && a.buf[size_t(i) * 4 + 3] == 0;
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(silent);
}

// The first half tries the writing calls on a file opened for reading, on junk and with bad
// arguments. The second half creates a file and checks what the media calls refuse, both before
// and after a media exists.
TEST_F(OmfCalls, WritingCallsRefuseReadFilesAndBadArguments)
{
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsOpenFile(s_dir->file("clip.omf").c_str(), m_session, &file), OM_ERR_NONE);
  omfMobObj_t mob = nullptr;
  omfHdl_t created = nullptr;
  uint8_t junk[64] = {};
  struct Case {
    const char* what;
    omfErr_t got, want;
  };
  const Case kCases[] = {
    {"master mob in a read file", omfmMasterMobNew(file, "x", 1, &mob), OM_ERR_NOT_READABLE},
    {"tape mob in a junk file", omfmTapeMobNew(reinterpret_cast<omfHdl_t>(junk), "x", &mob), OM_ERR_BAD_HANDLE},
    {"file mob without a codec", omfmFileMobNew(file, "x", {25, 1}, nullptr, &mob), OM_ERR_NULL_PARAM},
    {"revision 7", omfsCreateFile(s_dir->file("rev7.omf").c_str(), m_session, 7, &created), OM_ERR_BAD_ARGUMENT},
    {"file in a missing folder", omfsCreateFile(s_dir->file("no/such/dir.omf").c_str(), m_session, 2, &created),
     OM_ERR_BADOPEN},
    {"samples to junk media", omfmWriteDataSamples(reinterpret_cast<omfMediaHdl_t>(junk), 1, junk, 4),
     OM_ERR_BAD_HANDLE},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
  // Two of the cases tried to create a file and failed. The output must still be null, as it is
  // reused for the real file next.
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(omfsCloseFile(file), OM_ERR_NONE);

  ASSERT_EQ(omfsCreateFile(s_dir->file("bad.omf").c_str(), m_session, 2, &created), OM_ERR_NONE);
  omfMobObj_t master = nullptr, fm = nullptr;
  ASSERT_EQ(omfmMasterMobNew(created, "m", 1, &master), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(created, "f", {25, 1}, "CDCI", &fm), OM_ERR_NONE);
  omfMediaHdl_t media = nullptr;
  // The refusals are, in order: a height of 0, file mob and master mob exchanged, and a sample
  // width of 12 bits.
  EXPECT_EQ(omfmVideoMediaCreate(created, master, 1, fm, 1, {25, 1}, 0, 16, 2, {4, 3}, &media), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmVideoMediaCreate(created, fm, 1, master, 1, {25, 1}, 8, 16, 2, {4, 3}, &media), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmAudioMediaCreate(created, master, 2, fm, {48000, 1}, 1, 12, 1, &media), OM_ERR_BAD_ARGUMENT);
  // Uses the same track and file mob as the refused calls above, so it also shows that those left
  // nothing behind that would be in the way.
  ASSERT_EQ(omfmVideoMediaCreate(created, master, 1, fm, 1, {25, 1}, 8, 16, 2, {4, 3}, &media), OM_ERR_NONE);
  // One picture of 16 by 8 at 2 bytes a pixel takes 256 bytes, so 8 bytes cannot be two of them.
  EXPECT_EQ(omfmWriteDataSamples(media, 2, junk, 8), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmCodecSendPrivateData(media, 5, junk), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmCodecSendPrivateData(media, 8, nullptr), OM_ERR_NULL_PARAM);
  // Two 32-bit values make up the 8 bytes that the call accepts. A size of 5 was refused above,
  // and a null pointer was refused even with the right size.
  const int32_t tables[2] = {22, 1};
  EXPECT_EQ(omfmCodecSendPrivateData(media, 8, tables), OM_ERR_NONE);
  uint8_t out[64];
  omfUInt32 bytes = 0, got = 0;
  EXPECT_EQ(omfmReadRawData(media, 1, sizeof out, out, &bytes, &got), OM_ERR_NOT_READABLE);
  // No picture was written after all, and closing both the media and the file must still succeed.
  EXPECT_EQ(omfmMediaClose(media), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(created), OM_ERR_NONE);
}

// Two files with their sound in AIFF files beside them, open at once: the
// toolkit's locator call-back sends each file's channels to its own object.
TEST(OmfCallsLocators, TwoFilesOpenAtOnceReadTheirOwnSideFiles)
{
  // This test does not use the fixture, since it needs another configuration, so it has to check
  // for ffmpeg itself.
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // Declared before the folder and the open files. Locals are destroyed in reverse order, so the
  // files close first, then the folder goes, and the configuration lasts longest.
  lumrixtest::ConfigScratch config("omfcallsloc");
  uint32_t v = 20;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\clipcore\\Omfi", "OMFExternalAudioFileType", &v, 1);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const char* names[2] = {"first", "second"};
  // The tones differ so that sound taken from the wrong file's side files cannot pass for the
  // right one.
  const int tones[2] = {440, 1000};
  std::vector<uint8_t> want[2];
  for (int i = 0; i < 2; ++i) {
    const std::string src = dir.file(std::string(names[i]) + ".mov");
    // -shortest ends the sound with the third picture, as the sine source itself never ends.
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=" + std::to_string(tones[i]) +
                      ":sample_rate=48000 -ac 2 -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s16le "
                      "-frames:v 3 -shortest '" + src + "'"),
              0);
    ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + dir.file(std::string(names[i]) + ".omf") + "' 4"),
              0);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a:0 -f s16le -", &want[i]), 0);
  }
  // Both files are open before the first sample is read. Opening them one after the other would
  // not show whether their channels get mixed up.
  pt::OpenedFile a(dir.file("first.omf")), b(dir.file("second.omf"));
  ASSERT_TRUE(a.h);
  ASSERT_TRUE(b.h);
  pt::OpenedFile* files[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // `want` holds both channels, 4 bytes for each sample position, and that position count is the
    // unit mfReadFrame is given for sound.
    const uint32_t n = uint32_t(want[i].size() / 4);
    pt::RawFrame fr{n * 4};
    ASSERT_EQ(mfReadFrame(&files[i]->h, 0, n, 3, MF_READ_AUDIO, fr.get(), nullptr), 0u) << names[i];
    ASSERT_EQ(fr.rec.length, n * 4) << names[i];
    // This compares whole vectors, sizes included. It works because the buffer was made exactly n
    // * 4 bytes long.
    EXPECT_TRUE(fr.buf == want[i]) << names[i];
  }
}

// A file mob's sound in an AIFF file ffmpeg wrote: referenced by a created
// file (its rate, size and length become the descriptor's) and opened raw
// (its samples read through the media calls equal ffmpeg's decode). WAVE
// the same, little-endian. Then the arguments both calls refuse.
TEST_F(OmfCalls, SoundFilesReferencedAndOpenedRawHoldFfmpegsSamples)
{
  const std::string src = s_dir->file("src.mov");
  // One kind of sound file: its name, the codec it must be recognised as, and the ffmpeg sample
  // format. That last one serves both to write the file and to decode it, so the byte order is the
  // same on both sides.
  struct Sound {
    const char* file;
    const char* codec;
    const char* ffmpegOut;
  };
  const Sound kSounds[] = {{"side.aif", "AIFC", "s16be"}, {"side.wav", "WAVE", "s16le"}};
  for (const Sound& s : kSounds) {
    SCOPED_TRACE(s.file);
    const std::string path = s_dir->file(s.file);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -i '" + src + "' -map 0:a:0 -af 'pan=mono|c0=c1' -c:a pcm_" +
                      s.ffmpegOut + " '" + path + "'"),
              0);
    std::vector<uint8_t> want;
    // The expected samples are decoded from the side file just written, not from the movie, so the
    // comparison is with what that file really holds.
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + path + "' -f " + s.ffmpegOut + " -", &want), 0);
    // The calls want the length of the path including its terminating zero. A size one smaller is
    // among the refused cases at the end.
    const omfInt32 size = omfInt32(path.size() + 1);

    omfHdl_t raw = nullptr;
    ASSERT_EQ(omfsOpenRawFile(path.c_str(), size, m_session, &raw), OM_ERR_NONE);
    omfIterHdl_t it = nullptr;
    omfMobObj_t mob = nullptr;
    ASSERT_EQ(omfiIteratorAlloc(raw, &it), OM_ERR_NONE);
    // A raw file has no master mob to start from. The first mob the iterator yields is opened
    // directly, on track 1.
    ASSERT_EQ(omfiGetNextMob(it, nullptr, &mob), OM_ERR_NONE);
    omfMediaHdl_t media = nullptr;
    ASSERT_EQ(omfmMediaOpen(raw, mob, 1, nullptr, 0, 1, &media), OM_ERR_NONE);
    const char* codec = nullptr;
    ASSERT_EQ(omfmMediaGetCodecID(media, &codec), OM_ERR_NONE);
    EXPECT_STREQ(codec, s.codec);
    omfRational_t rate{0, 0};
    omfInt32 bits = 0, channels = 0;
    ASSERT_EQ(omfmGetAudioInfo(media, &rate, &bits, &channels), OM_ERR_NONE);
    EXPECT_EQ(rate.numerator, 48000);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(channels, 1);
    omfLength_t count = 0;
    ASSERT_EQ(omfmGetSampleCount(media, &count), OM_ERR_NONE);
    ASSERT_EQ(size_t(count) * 2, want.size());
    // Asks for 8 samples more than there are and gives 16 bytes of extra room for them. The call
    // must then deliver the real samples, report their exact size and signal the end in a single
    // step.
    std::vector<uint8_t> got(want.size() + 16);
    omfUInt32 bytes = 0, samples = 0;
    EXPECT_EQ(omfmReadRawData(media, omfInt32(count) + 8, omfInt32(got.size()), got.data(), &bytes, &samples),
              OM_ERR_END_OF_DATA);
    ASSERT_EQ(bytes, want.size());
    // Cuts off the unused room, as the comparison below also looks at the size.
    got.resize(bytes);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(omfmMediaClose(media), OM_ERR_NONE);
    EXPECT_EQ(omfiIteratorDispose(raw, it), OM_ERR_NONE);
    // A raw file takes no mobs.
    omfMobObj_t extra = nullptr;
    EXPECT_EQ(omfmMasterMobNew(raw, "x", 1, &extra), OM_ERR_NOT_READABLE);
    EXPECT_EQ(omfsCloseFile(raw), OM_ERR_NONE);

    const std::string omf = s_dir->file(std::string(s.file) + ".omf");
    omfHdl_t file = nullptr;
    ASSERT_EQ(omfsCreateFile(omf.c_str(), m_session, 2, &file), OM_ERR_NONE);
    omfMobObj_t master = nullptr, fm = nullptr;
    ASSERT_EQ(omfmMasterMobNew(file, "m", 1, &master), OM_ERR_NONE);
    ASSERT_EQ(omfmFileMobNew(file, "MONO SOUND 1", {25, 1}, s.codec, &fm), OM_ERR_NONE);
    ASSERT_EQ(omfmImportRawRef(file, fm, path.c_str(), size), OM_ERR_NONE);
    ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);
    // The file is closed and opened again, so the descriptor checked below was read from disk and
    // is not left over from the import.
    ASSERT_EQ(omfsOpenFile(omf.c_str(), m_session, &file), OM_ERR_NONE);
    ASSERT_EQ(omfiIteratorAlloc(file, &it), OM_ERR_NONE);
    const omfSearchCrit_t files{kByMobKind, {kFileMob}};
    // Replaces the handle from the creating file, which is no longer valid after the close.
    ASSERT_EQ(omfiGetNextMob(it, &files, &fm), OM_ERR_NONE);
    const omf::Descriptor* d = kvomfMobDescriptor(file, fm);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->codec, s.codec);
    EXPECT_EQ(d->sampleRate.num, 48000);
    EXPECT_EQ(d->bits, 16);
    EXPECT_EQ(d->channels, 1);
    // `count` came from opening the same sound file raw, so both routes must agree on the length.
    EXPECT_EQ(d->length, count);
    EXPECT_EQ(omfiIteratorDispose(file, it), OM_ERR_NONE);
    EXPECT_EQ(omfsCloseFile(file), OM_ERR_NONE);
  }

  const std::string aif = s_dir->file("side.aif"), wav = s_dir->file("side.wav"), omf = s_dir->file("clip.omf");
  const omfInt32 aifSize = omfInt32(aif.size() + 1);
  // The refused cases need one file open for writing and another for reading. `raw` stays null
  // throughout, because no case is meant to open anything.
  omfHdl_t created = nullptr, read = nullptr, raw = nullptr;
  ASSERT_EQ(omfsCreateFile(s_dir->file("refs.omf").c_str(), m_session, 2, &created), OM_ERR_NONE);
  ASSERT_EQ(omfsOpenFile(omf.c_str(), m_session, &read), OM_ERR_NONE);
  omfMobObj_t master = nullptr, aifc = nullptr, readMob = nullptr;
  ASSERT_EQ(omfmMasterMobNew(created, "m", 1, &master), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(created, "a", {25, 1}, "AIFC", &aifc), OM_ERR_NONE);
  omfIterHdl_t it = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(read, &it), OM_ERR_NONE);
  ASSERT_EQ(omfiGetNextMob(it, nullptr, &readMob), OM_ERR_NONE);
  uint8_t junk[64] = {};
  const std::string missing = s_dir->file("none.aif");
  struct Case {
    const char* what;
    omfErr_t got, want;
  };
  // The imports that fail on account of path, size or content all use the same file mob `aifc`, so
  // the cases depend on a refused import not altering it. A mob from another file counts as a bad
  // handle, while a mob of the wrong kind in the right file is a bad argument.
  const Case kCases[] = {
    {"import into a read file", omfmImportRawRef(read, readMob, aif.c_str(), aifSize), OM_ERR_NOT_READABLE},
    {"import into a junk file", omfmImportRawRef(reinterpret_cast<omfHdl_t>(junk), aifc, aif.c_str(), aifSize),
     OM_ERR_BAD_HANDLE},
    {"import into another file's mob", omfmImportRawRef(created, readMob, aif.c_str(), aifSize), OM_ERR_BAD_HANDLE},
    {"import into a master mob", omfmImportRawRef(created, master, aif.c_str(), aifSize), OM_ERR_BAD_ARGUMENT},
    {"import without a path", omfmImportRawRef(created, aifc, nullptr, 4), OM_ERR_NULL_PARAM},
    {"import with a wrong path size", omfmImportRawRef(created, aifc, aif.c_str(), aifSize - 1), OM_ERR_BAD_ARGUMENT},
    {"import of a missing file", omfmImportRawRef(created, aifc, missing.c_str(), omfInt32(missing.size() + 1)),
     OM_ERR_BADOPEN},
    {"import of an OMF file", omfmImportRawRef(created, aifc, omf.c_str(), omfInt32(omf.size() + 1)), OM_ERR_BADOPEN},
    {"import of WAVE for AIFC", omfmImportRawRef(created, aifc, wav.c_str(), omfInt32(wav.size() + 1)),
     OM_ERR_BAD_ARGUMENT},
    {"raw open in a junk session",
     omfsOpenRawFile(aif.c_str(), aifSize, reinterpret_cast<omfSessionHdl_t>(junk), &raw), OM_ERR_BAD_HANDLE},
    {"raw open without output", omfsOpenRawFile(aif.c_str(), aifSize, m_session, nullptr), OM_ERR_NULL_PARAM},
    {"raw open with a wrong path size", omfsOpenRawFile(aif.c_str(), 3, m_session, &raw), OM_ERR_BAD_ARGUMENT},
    {"raw open of a missing file", omfsOpenRawFile(missing.c_str(), omfInt32(missing.size() + 1), m_session, &raw),
     OM_ERR_BADOPEN},
    {"raw open of an OMF file", omfsOpenRawFile(omf.c_str(), omfInt32(omf.size() + 1), m_session, &raw),
     OM_ERR_BADOPEN},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(raw, nullptr);
  // A cut AIFF file is refused, not read past its end.
  const std::vector<uint8_t> whole = pt::readFile(aif);
  const std::string cut = s_dir->file("cut.aif");
  // 0 is an empty file, 11 is one byte short of the 12-byte FORM header, and 30 and 50 stop
  // further on, among the chunks that follow it.
  for (size_t at : {size_t(0), size_t(11), size_t(30), size_t(50)}) {
    ASSERT_TRUE(pt::writeFile(cut, whole.data(), at));
    EXPECT_EQ(omfsOpenRawFile(cut.c_str(), omfInt32(cut.size() + 1), m_session, &raw), OM_ERR_BADOPEN) << at;
  }
  EXPECT_EQ(omfiIteratorDispose(read, it), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(read), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(created), OM_ERR_NONE);
}

// The stored form of written pictures set through the calls (layout,
// component width, subsampling), the display rectangle and line map, and
// the caller's memory form: frames written after them read back through
// the host equal ffmpeg's copy of the source. Values out of range and
// operations the calls do not know are refused and change nothing.
TEST_F(OmfCalls, PictureFormCallsWriteAFileTheHostReadsAsFfmpegDoes)
{
  const std::string src = s_dir->file("src.mov");
  std::vector<uint8_t> frames;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:v -c copy -f rawvideo -", &frames), 0);
  const size_t frameBytes = 320 * 240 * 2;
  ASSERT_EQ(frames.size(), frameBytes * 5);
  const std::string path = s_dir->file("form.omf");
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsCreateFile(path.c_str(), m_session, 2, &file), OM_ERR_NONE);
  omfMobObj_t master = nullptr, picMob = nullptr;
  ASSERT_EQ(omfmMasterMobNew(file, "form", 1, &master), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(file, "form.omf", {2997, 100}, "CDCI", &picMob), OM_ERR_NONE);
  omfMediaHdl_t pic = nullptr;
  // Created with another size and layout: the info array sets the real ones.
  ASSERT_EQ(omfmVideoMediaCreate(file, master, 1, picMob, 1, {30000, 1001}, 120, 160, 2, {4, 3}, &pic), OM_ERR_NONE);
  // Builds one operation with up to four operand words; those not given are 0. For a rectangle the
  // words are x, y, width and height.
  auto op = [](omfInt32 code, omfInt32 a, omfInt32 b = 0, omfInt32 c = 0, omfInt32 d = 0) {
    omfVideoMemOp_t o{};
    o.opcode = code;
    o.operand.words[0] = a;
    o.operand.words[1] = b;
    o.operand.words[2] = c;
    o.operand.words[3] = d;
    return o;
  };
  // Marks where an array of operations stops. The calls are given no count, so an array without it
  // would be read past its end.
  const omfVideoMemOp_t end = op(kOmfVFmtEnd, 0);
  struct BadArray {
    const char* what;
    omfVideoMemOp_t op;
  };
  // Each entry has one thing wrong: a layout, width or subsampling value that is not accepted, a
  // stored rectangle that does not start at 0, a display one pixel wider than the 320 stored, and
  // an unknown code.
  const BadArray kBad[] = {
    {"layout 4", op(kOmfFrameLayout, 4)},
    {"stored rectangle moved", op(kOmfStoredRect, 1, 0, 320, 240)},
    {"component width 12", op(kOmfCDCICompWidth, 12)},
    {"subsampling 3", op(kOmfCDCIHorizSubsampling, 3)},
    {"display past the stored picture", op(kOmfDisplayRect, 0, 0, 321, 240)},
    {"an unknown code", op(99, 1)},
  };
  for (const BadArray& b : kBad) {
    // The good operations before the bad one are not applied either.
    const omfVideoMemOp_t ops[] = {op(kOmfStoredRect, 0, 0, 320, 240), b.op, end};
    EXPECT_EQ(omfmPutVideoInfoArray(pic, ops), OM_ERR_BAD_ARGUMENT) << b.what;
  }
  const omf::Descriptor* d = kvomfMediaDescriptor(pic);
  ASSERT_NE(d, nullptr);
  // Still the width given at creation. The valid 320 by 240 at the head of the refused arrays must
  // not have been taken over, so an array is applied as a whole or not at all.
  EXPECT_EQ(d->width, 160);
  const omfVideoMemOp_t info[] = {op(kOmfStoredRect, 0, 0, 320, 240), op(kOmfFrameLayout, 1),
                                  op(kOmfCDCICompWidth, 8), op(kOmfCDCIHorizSubsampling, 2),
                                  op(kOmfCDCIColorSiting, 1), op(kOmfCDCIBlackLevel, 16),
                                  op(kOmfCDCIWhiteLevel, 235), op(kOmfCDCIColorRange, 225),
                                  op(kOmfDisplayRect, 0, 8, 320, 224), end};
  ASSERT_EQ(omfmPutVideoInfoArray(pic, info), OM_ERR_NONE);
  EXPECT_EQ(omfmSetDisplayRect(pic, {0, 5, 320, 120}), OM_ERR_NONE);
  EXPECT_EQ(omfmSetDisplayRect(pic, {0, 5, 320, 240}), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmSetDisplayRect(pic, {-1, 0, 10, 10}), OM_ERR_BAD_ARGUMENT);
  // Replaced by none of the refused calls that follow: a second value of 3 and a negative first
  // value. The pair 16, 1 is read back from the descriptor later.
  EXPECT_EQ(omfmSetVideoLineMap(pic, 16, 1), OM_ERR_NONE);
  EXPECT_EQ(omfmSetVideoLineMap(pic, 16, 3), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmSetVideoLineMap(pic, -1, 0), OM_ERR_BAD_ARGUMENT);
  // Describes the pictures in the caller's memory, which has rules of its own: layout 4 is
  // accepted here but was refused for the stored form, and a stored rectangle, tried next, has no
  // place in it.
  const omfVideoMemOp_t mem[] = {op(kOmfFrameLayout, 4), op(kOmfFieldDominance, 1), op(kOmfPixelFormat, 2), end};
  EXPECT_EQ(omfmSetVideoMemFormat(pic, mem), OM_ERR_NONE);
  const omfVideoMemOp_t memBad[] = {op(kOmfStoredRect, 0, 0, 8, 8), end};
  EXPECT_EQ(omfmSetVideoMemFormat(pic, memBad), OM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(omfmSetVideoMemFormat(pic, nullptr), OM_ERR_NULL_PARAM);
  uint8_t junk[64] = {};
  omfMediaHdl_t junkMedia = reinterpret_cast<omfMediaHdl_t>(junk);
  EXPECT_EQ(omfmPutVideoInfoArray(junkMedia, info), OM_ERR_BAD_HANDLE);
  EXPECT_EQ(omfmSetVideoMemFormat(junkMedia, mem), OM_ERR_BAD_HANDLE);
  EXPECT_EQ(omfmSetVideoLineMap(junkMedia, 0, 0), OM_ERR_BAD_HANDLE);
  EXPECT_EQ(omfmSetDisplayRect(junkMedia, {0, 0, 1, 1}), OM_ERR_BAD_HANDLE);
  // The pictures come after the form calls, as a frame of 153600 bytes fits the new size of 320 by
  // 240 and not the one given at creation.
  for (int f = 0; f < 5; ++f)
    ASSERT_EQ(omfmWriteDataSamples(pic, 1, frames.data() + f * frameBytes, frameBytes), OM_ERR_NONE);
  ASSERT_EQ(omfmMediaClose(pic), OM_ERR_NONE);
  // The media handle dies with its own close, even though the file is still open.
  EXPECT_EQ(omfmSetDisplayRect(pic, {0, 0, 1, 1}), OM_ERR_BAD_HANDLE);
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);

  // Read back by the toolkit calls: the line map, the displayed part (the
  // last one set), the field order the pictures were handed in and the
  // component-video levels are the descriptor's; the pictures ffmpeg's.
  {
    omfHdl_t in = nullptr;
    ASSERT_EQ(omfsOpenFile(path.c_str(), m_session, &in), OM_ERR_NONE);
    omfIterHdl_t it = nullptr;
    ASSERT_EQ(omfiIteratorAlloc(in, &it), OM_ERR_NONE);
    omfSearchCrit_t crit{};
    crit.searchTag = kByMobKind;
    crit.tags.mobKind = kMasterMob;
    omfMobObj_t m = nullptr;
    ASSERT_EQ(omfiGetNextMob(it, &crit, &m), OM_ERR_NONE);
    omfMediaHdl_t media = nullptr;
    ASSERT_EQ(omfmMediaOpen(in, m, 1, nullptr, 0, 1, &media), OM_ERR_NONE);
    omfRect_t r{};
    ASSERT_EQ(omfmGetDisplayRect(media, &r), OM_ERR_NONE);
    EXPECT_EQ(std::vector<omfInt32>({r.x, r.y, r.width, r.height}), std::vector<omfInt32>({0, 5, 320, 120}));
    // Here the array is a list of questions: the opcodes say what is wanted, and the call fills in
    // the operands in place. The checks below depend on the order of the entries.
    omfVideoMemOp_t got[] = {op(kOmfFieldDominance, 0),  op(kOmfDisplayRect, 0),    op(kOmfStoredRect, 0),
                             op(kOmfFrameLayout, 0),     op(kOmfCDCIColorSiting, 0), op(kOmfCDCIBlackLevel, 0),
                             op(kOmfCDCIWhiteLevel, 0),  op(kOmfCDCIColorRange, 0),  end};
    ASSERT_EQ(omfmGetVideoInfoArray(media, got), OM_ERR_NONE);
    // The field dominance was set through the memory format and not the info array, yet it must
    // come back from the stored file.
    EXPECT_EQ(got[0].operand.words[0], 1);
    EXPECT_EQ(std::vector<omfInt32>({got[1].operand.rect.y, got[1].operand.rect.height}), std::vector<omfInt32>({5, 120}));
    EXPECT_EQ(std::vector<omfInt32>({got[2].operand.rect.width, got[2].operand.rect.height}),
              std::vector<omfInt32>({320, 240}));
    EXPECT_EQ(got[3].operand.words[0], 1);
    EXPECT_EQ(std::vector<omfInt32>({got[4].operand.words[0], got[5].operand.words[0], got[6].operand.words[0],
                                     got[7].operand.words[0]}),
              std::vector<omfInt32>({1, 16, 235, 225}));
    const omf::Descriptor* rd = kvomfMediaDescriptor(media);
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->lineMap, std::vector<int32_t>({16, 1}));
    // Compares the ratio by cross multiplication, so 4:3 passes in whatever terms it is stored:
    // 8/6 gives 24 on both sides.
    EXPECT_EQ(rd->aspect.num * 3, rd->aspect.den * 4);
    std::vector<uint8_t> back(frames.size());
    for (int f = 0; f < 5; ++f) {
      omfUInt32 bytes = 0;
      ASSERT_EQ(omfmReadDataSamples(media, 1, omfInt32(frameBytes), back.data() + f * frameBytes, &bytes), OM_ERR_NONE);
      EXPECT_EQ(bytes, frameBytes);
    }
    EXPECT_TRUE(back == frames);
    ASSERT_EQ(omfmMediaClose(media), OM_ERR_NONE);
    ASSERT_EQ(omfiIteratorDispose(in, it), OM_ERR_NONE);
    ASSERT_EQ(omfsCloseFile(in), OM_ERR_NONE);
  }

  // AVR media: size, fields and top lines from the format table.
  const std::string avrPath = s_dir->file("avr.omf");
  ASSERT_EQ(omfsCreateFile(avrPath.c_str(), m_session, 2, &file), OM_ERR_NONE);
  omfMobObj_t avrMob = nullptr, avrMaster = nullptr;
  ASSERT_EQ(omfmMasterMobNew(file, "avr", 1, &avrMaster), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(file, "avr", {25, 1}, "JPEG", &avrMob), OM_ERR_NONE);
  // `pastTable` has no name, so the index must be what gets it refused. `unknown` has a valid
  // index, and there the name is at fault.
  const kvomfiAvrFormat_t avr75{0, 1, "AVR75"}, unknown{0, 0, "AVR-none"}, pastTable{100000, 0, nullptr};
  omfMediaHdl_t avr = nullptr;
  struct Case {
    const char* what;
    omfErr_t got, want;
  };
  const Case kAvrCases[] = {
    {"no format", kvomfiAvrVideoMediaCreate(file, avrMaster, 1, avrMob, {25, 1}, nullptr, 1, &avr), OM_ERR_NULL_PARAM},
    {"signal 3", kvomfiAvrVideoMediaCreate(file, avrMaster, 1, avrMob, {25, 1}, &avr75, 3, &avr), OM_ERR_BAD_ARGUMENT},
    {"unknown name", kvomfiAvrVideoMediaCreate(file, avrMaster, 1, avrMob, {25, 1}, &unknown, 1, &avr),
     OM_ERR_BAD_ARGUMENT},
    {"index past the table", kvomfiAvrVideoMediaCreate(file, avrMaster, 1, avrMob, {25, 1}, &pastTable, 1, &avr),
     OM_ERR_BAD_ARGUMENT},
    {"junk file", kvomfiAvrVideoMediaCreate(reinterpret_cast<omfHdl_t>(junk), avrMaster, 1, avrMob, {25, 1}, &avr75,
                                            1, &avr),
     OM_ERR_BAD_HANDLE},
    {"mobs swapped", kvomfiAvrVideoMediaCreate(file, avrMob, 1, avrMaster, {25, 1}, &avr75, 1, &avr),
     OM_ERR_BAD_ARGUMENT},
  };
  // The refused calls share the track and the mobs with the good call below, which could not
  // succeed if one of them had left a track behind.
  for (const Case& c : kAvrCases) EXPECT_EQ(c.got, c.want) << c.what;
  ASSERT_EQ(kvomfiAvrVideoMediaCreate(file, avrMaster, 1, avrMob, {25, 1}, &avr75, 1, &avr), OM_ERR_NONE);
  ASSERT_EQ(omfmMediaClose(avr), OM_ERR_NONE);
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);

  pt::OpenedFile in(path);
  ASSERT_TRUE(in.h);
  // No tape and no timecode were written to this file, so 0 leaves the timecode check out.
  EXPECT_EQ(hostFrames(in, frames, 0), "");

  ASSERT_EQ(omfsOpenFile(path.c_str(), m_session, &file), OM_ERR_NONE);
  omfIterHdl_t it = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(file, &it), OM_ERR_NONE);
  const omfSearchCrit_t files{kByMobKind, {kFileMob}};
  omfMobObj_t fm = nullptr;
  ASSERT_EQ(omfiGetNextMob(it, &files, &fm), OM_ERR_NONE);
  // `d` last pointed at the descriptor of a media closed long since. It is set again for each file
  // opened here and read before that file is closed.
  d = kvomfMobDescriptor(file, fm);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->layout, 1);
  EXPECT_EQ(d->componentWidth, 8);
  EXPECT_EQ(omfiIteratorDispose(file, it), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(file), OM_ERR_NONE);
  ASSERT_EQ(omfsOpenFile(avrPath.c_str(), m_session, &file), OM_ERR_NONE);
  ASSERT_EQ(omfiIteratorAlloc(file, &it), OM_ERR_NONE);
  ASSERT_EQ(omfiGetNextMob(it, &files, &fm), OM_ERR_NONE);
  d = kvomfMobDescriptor(file, fm);
  ASSERT_NE(d, nullptr);
  const char* name = nullptr;
  omfInt32 w = 0, h = 0, fields = 0, top = 0;
  // The row is looked up by name, and the second argument is the same 1 that `avr75` had when the
  // media was created, so both sides refer to the same variant.
  ASSERT_EQ(kvomfiAvrGetFormatData(uint32_t(omf::avr::formatIndex("AVR75")), 1, &name, &w, &h, &fields, &top),
            OM_ERR_NONE);
  EXPECT_EQ(d->avrFormat, "AVR75");
  EXPECT_EQ(d->width, w);
  // The table gives the height of one field, while the descriptor holds that of the whole picture:
  // with two fields it is twice the table's value.
  EXPECT_EQ(d->height, fields * h);
  EXPECT_EQ(d->fields, fields);
  EXPECT_EQ(d->topLines, top);
  EXPECT_EQ(d->tiffKind, 1);
  EXPECT_EQ(omfiIteratorDispose(file, it), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(file), OM_ERR_NONE);
}

// Media created without the caller's compression hand their 32-bit
// pictures to the toolkit's codec: AVR77 fields written from ffmpeg's
// B, G, R, A decode of a source read back decoded within 45 dB of it.
// Pictures of the wrong size, a buffer too small and reading past the
// end get their results.
TEST_F(OmfCalls, AvrPicturesEncodedAndDecodedThroughTheCalls)
{
  const uint32_t w = 720, h = 486, frames = 2;
  std::vector<uint8_t> src;
  // A smooth 4:2:2 picture, which JPEG at the AVR's finest keeps within 45 dB.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=720x486:rate=30000/1001,gblur=sigma=5,"
                    "eq=contrast=0.8:saturation=0.25,format=uyvy422' -frames:v 2 -f rawvideo -pix_fmt bgra -",
                    &src),
            0);
  // Four bytes a pixel make 720 * 486 * 4 = 1399680 bytes a picture.
  const size_t n = size_t(w) * h * 4;
  ASSERT_EQ(src.size(), n * frames);
  const std::string path = s_dir->file("avrcodec.omf");
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsCreateFile(path.c_str(), m_session, 2, &file), OM_ERR_NONE);
  omfMobObj_t master = nullptr, fm = nullptr;
  ASSERT_EQ(omfmMasterMobNew(file, "avr", 1, &master), OM_ERR_NONE);
  ASSERT_EQ(omfmFileMobNew(file, "avr", {2997, 100}, "AJPG:AVR77:NTSC", &fm), OM_ERR_NONE);
  const kvomfiAvrFormat_t avr77{0, 0, "AVR77"};
  omfMediaHdl_t media = nullptr;
  ASSERT_EQ(kvomfiAvrVideoMediaCreate(file, master, 1, fm, {30000, 1001}, &avr77, 1, &media), OM_ERR_NONE);
  // One pixel short of a picture. The refused write must not count as a frame, since exactly two
  // are expected when the file is read back.
  EXPECT_EQ(omfmWriteDataSamples(media, 1, src.data(), uint32_t(n - 4)), OM_ERR_BAD_ARGUMENT);
  for (uint32_t f = 0; f < frames; ++f)
    ASSERT_EQ(omfmWriteDataSamples(media, 1, src.data() + f * n, uint32_t(n)), OM_ERR_NONE) << f;
  ASSERT_EQ(omfmMediaClose(media), OM_ERR_NONE);
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);

  ASSERT_EQ(omfsOpenFile(path.c_str(), m_session, &file), OM_ERR_NONE);
  omfIterHdl_t it = nullptr;
  ASSERT_EQ(omfiIteratorAlloc(file, &it), OM_ERR_NONE);
  const omfSearchCrit_t masters{kByMobKind, {kMasterMob}};
  ASSERT_EQ(omfiGetNextMob(it, &masters, &master), OM_ERR_NONE);
  // The last argument is 0 here, where the tests that compare stored bytes pass 1. With 0 the
  // toolkit's codec does the work, and pictures come back decoded at 4 bytes a pixel.
  ASSERT_EQ(omfmMediaOpen(file, master, 1, nullptr, 0, 0, &media), OM_ERR_NONE);
  std::vector<uint8_t> got(n);
  omfUInt32 bytes = 0;
  // The room needed is that of the decoded picture, so one byte less than n is refused however
  // small the compressed data may be.
  EXPECT_EQ(omfmReadDataSamples(media, 1, omfInt32(n - 1), got.data(), &bytes), OM_ERR_SMALL_BUFFER);
  for (uint32_t f = 0; f < frames; ++f) {
    // Frame numbers start at 1, so index 0 goes to frame 1. After the second picture the media
    // stands at its end, which the check after the loop relies on.
    ASSERT_EQ(omfmGotoFrameNumber(media, f + 1), OM_ERR_NONE);
    ASSERT_EQ(omfmReadDataSamples(media, 1, omfInt32(n), got.data(), &bytes), OM_ERR_NONE) << f;
    ASSERT_EQ(bytes, n);
    std::vector<uint8_t> a, b;
    // Copies the first three bytes of each pixel and leaves out the fourth, alpha, so that it
    // cannot raise or lower the measured difference. 1399680 bytes become 1049760.
    for (size_t i = 0; i < n; i += 4) {
      a.insert(a.end(), got.begin() + long(i), got.begin() + long(i + 3));
      b.insert(b.end(), src.begin() + long(f * n + i), src.begin() + long(f * n + i + 3));
    }
    // JPEG loses detail, so the pictures are held to a limit and not to equality. A wrong field
    // order or swapped colours would fall far below it.
    EXPECT_GE(pt::psnr(a.data(), b.data(), a.size()), 45.0) << f;
  }
  EXPECT_EQ(omfmReadDataSamples(media, 1, omfInt32(n), got.data(), &bytes), OM_ERR_END_OF_DATA);
  EXPECT_EQ(omfmMediaClose(media), OM_ERR_NONE);
  EXPECT_EQ(omfiIteratorDispose(file, it), OM_ERR_NONE);
  EXPECT_EQ(omfsCloseFile(file), OM_ERR_NONE);
}
