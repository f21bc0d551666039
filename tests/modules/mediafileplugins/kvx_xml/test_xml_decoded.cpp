// Playlists of compressed clips, their pictures asked for as 'yuv2': an
// XDCAM card (media profile and SMIL edit list) of two MPEG-2 MXF clips and
// an OpenClip file of two H.264 MOVs with B pictures. Every picture, in
// order and after seeks, against ffmpeg's decode of the member that holds
// it and the number drawn into it; the OpenClip also through mfcopy -u yuv2.
#include <map>

#include "decoded_pictures.h"
#include "madeonce.h"

namespace {

// One folder for the whole test program: the static is built on the first call, and later calls
// return the same one, so the lists made for one test are still there for the next.
pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

// These must match the 720x576 in MakeClip's recipe. kWidth is also the row length that
// drawnNumber gets when it reads a number out of a picture.
constexpr int kWidth = 720, kHeight = 576;

// A numbered member made once; its pictures as ffmpeg decodes them.
struct Clip {
  // Both fields stay empty when the member could not be made; Make looks only at the pictures,
  // which covers that case too.
  std::string file;
  std::vector<std::vector<uint8_t>> pictures;
};

// Draws numbers from `first` on. The recipe text is both the command and what madeOnce is given to
// know the member by, so the output path is left out of it and added only inside the callback. One
// thread and the bitexact flag keep a rebuilt member the same.
Clip MakeClip(const std::string& codec, const char* suffix, uint32_t frames, int first)
{
  const std::string recipe = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                             std::to_string(frames) + " -vf \"" + dp::numberFilter("yuv420p", first) + "\" " + codec +
                             " -threads 1 -fflags +bitexact -an -y";
  Clip c;
  c.file = lumrixtest::madeOnce(recipe, suffix, [&](const std::string& path) {
    return pt::run(recipe + " '" + path + "'") == 0;
  });
  if (!c.file.empty()) c.pictures = dp::ffmpegPictures(c.file, kWidth, kHeight);
  return c;
}

std::string Umid(int n)
{
  // 32 fixed hex digits, 32 from %032X and the terminating zero make 65. Umid(2) ends in 31 zeros
  // and a 2.
  char u[65];
  snprintf(u, sizeof u, "060A2B340101010501010D4313000000%032X", n);
  return u;
}

struct Lists {
  std::string profile, smil, clip;
  std::vector<std::vector<uint8_t>> cardOrder, smilOrder, clipOrder;  // the timelines ffmpeg's way
  bool ok = false;
};

// Builds everything on the first call. `made` is set before the work, so a failure is not tried
// again: later calls get the same Lists with ok still false, and each test fails on its own
// ASSERT.
const Lists& Make()
{
  static Lists l;
  static bool made = false;
  if (made) return l;
  made = true;
  const char* mpeg2 = "-c:v mpeg2video -g 12 -bf 2 -b:v 8M";
  const char* h264 = "-c:v libx264 -preset veryfast -g 12 -bf 2 -pix_fmt yuv420p";
  // The second member's numbers go on where the first one's stop: 0 to 29 and 30 to 55 here, 0 to
  // 27 and 28 to 52 below. A number thus names one picture of a timeline, and unequal lengths show
  // a join put in the wrong place.
  const Clip c1 = MakeClip(mpeg2, ".mxf", 30, 0), c2 = MakeClip(mpeg2, ".mxf", 26, 30);
  const Clip m1 = MakeClip(h264, ".mov", 28, 0), m2 = MakeClip(h264, ".mov", 25, 28);
  for (const Clip* c : {&c1, &c2, &m1, &m2})
    if (c->pictures.empty()) return l;
  // The card's folders hold links to the members made once.
  const std::string disc = Dir().file("DISC/XDROOT");
  // The result is not looked at here; if a folder is missing, the symlink calls that follow fail
  // and ok stays false.
  pt::run("mkdir -p '" + disc + "/Clip' '" + disc + "/Edit' '" + Dir().file("OC/media") + "'");
  if (symlink(c1.file.c_str(), (disc + "/Clip/C0001.MXF").c_str()) != 0 ||
      symlink(c2.file.c_str(), (disc + "/Clip/C0002.MXF").c_str()) != 0 ||
      symlink(m1.file.c_str(), Dir().file("OC/media/a.mov").c_str()) != 0 ||
      symlink(m2.file.c_str(), Dir().file("OC/media/b.mov").c_str()) != 0)
    return l;
  // The duration is the count of pictures ffmpeg decoded, and the UMID is the one the edit list
  // uses to name the same clip.
  auto material = [](const char* uri, int n, size_t dur) {
    return std::string("  <Material uri=\"") + uri + "\" type=\"MXF\" dur=\"" + std::to_string(dur) + "\" umid=\"" +
           Umid(n) + "\" status=\"OK\">\n   <Component uri=\"" + uri + "\" type=\"MXF\"/>\n  </Material>\n";
  };
  l.profile = disc + "/MEDIAPRO.XML";
  pt::writeFile(l.profile, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaProfile "
                           "xmlns=\"http://xmlns.sony.net/pro/metadata/mediaprofile\" version=\"1.20\">\n <Contents>\n" +
                               material("./Clip/C0001.MXF", 1, c1.pictures.size()) +
                               material("./Clip/C0002.MXF", 2, c2.pictures.size()) + " </Contents>\n</MediaProfile>\n");
  l.smil = disc + "/Edit/E0001.SMI";
  std::string smil = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<smil xmlns=\"urn:schemas-professionalDisc:edl:ver.1.00\">"
                     "\n <body>\n  <par>\n";
  // The edit list plays the clips in the opposite order to the card. Its first picture must show
  // 30, so a reader that merely played the card's order would be caught at frame 0.
  for (int u : {2, 1})
    smil += "   <ref src=\"urn:smpte:umid:" + Umid(u) + "\" begin=\"smpte-25=00:00:00:00\"/>\n";
  pt::writeFile(l.smil, smil + "  </par>\n </body>\n</smil>\n");
  l.clip = Dir().file("OC/take.clip");
  // Each file gets a track with a single span, yet clipOrder expects the two end to end: 28
  // pictures of a.mov, then 25 of b.mov.
  auto track = [](const char* file) {
    return std::string("  <track><trackType>video</trackType><feeds><feed><spans><span><path>media/") + file +
           "</path></span></spans></feed></feeds></track>\n";
  };
  pt::writeFile(l.clip, std::string("<?xml version=\"1.0\"?>\n<clip version=\"5\">\n <tracks>\n") + track("a.mov") +
                            track("b.mov") + " </tracks>\n</clip>\n");
  auto join = [](const Clip& a, const Clip& b) {
    std::vector<std::vector<uint8_t>> all = a.pictures;
    all.insert(all.end(), b.pictures.begin(), b.pictures.end());
    return all;
  };
  l.cardOrder = join(c1, c2);
  l.smilOrder = join(c2, c1);
  l.clipOrder = join(m1, m2);
  // Reached only when each member and link is in place.
  l.ok = true;
  return l;
}

// Member pointers let the table stand before any list exists; a test applies them to the result of
// Make with `.*`. The name becomes part of a test name and of an output file name, so it has to be
// unique and of plain letters, digits or underscores.
struct Road {
  const char* name;
  std::string Lists::*list;
  std::vector<std::vector<uint8_t>> Lists::*timeline;
};

const Road kRoads[] = {
    {"card", &Lists::profile, &Lists::cardOrder},
    {"smil", &Lists::smil, &Lists::smilOrder},
    {"openclip", &Lists::clip, &Lists::clipOrder},
};

void Check(const std::vector<uint8_t>& got, const std::vector<uint8_t>& ref, uint32_t n, const char* how)
{
  // Equal sizes come first because psnr reads ref.size() bytes of both buffers. A failure here
  // leaves only Check, and the caller's loop goes on.
  ASSERT_EQ(got.size(), ref.size()) << how << " frame " << n;
  // The number tells a wrong picture from a badly decoded one; the 40 dB below leaves room for
  // small rounding differences between decoders.
  EXPECT_EQ(dp::drawnNumber(got.data(), kWidth), dp::drawnNumber(ref.data(), kWidth)) << how << " frame " << n;
  EXPECT_GE(pt::psnr(got.data(), ref.data(), ref.size()), 40.0) << how << " frame " << n;
}

class XmlDecoded : public ::testing::TestWithParam<Road> {};

TEST_P(XmlDecoded, PicturesInOrderAndAfterSeeksEqualFfmpegsOfTheMembers)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Lists& l = Make();
  ASSERT_TRUE(l.ok) << "ffmpeg could not make the members";
  const auto& timeline = l.*(GetParam().timeline);
  // ffmpeg's pictures carry their numbers.
  for (const auto& p : timeline) ASSERT_GE(dp::drawnNumber(p.data(), kWidth), 0);
  dp::DecodedFile f(l.*(GetParam().list));
  ASSERT_TRUE(f.h);
  // The playlist's length must be the sum of its members, such as 30 + 26 = 56 for the card.
  ASSERT_EQ(f.vid.length, timeline.size());
  ASSERT_EQ(f.setResult, 0u);
  EXPECT_EQ(f.given.bmi.compression, XJQ_FCC('y', 'u', 'v', '2'));
  // Two bytes for each pixel: 720 * 576 * 2 = 829440.
  EXPECT_EQ(f.given.bmi.sizeImage, uint32_t(kWidth * kHeight * 2));
  std::vector<uint8_t> got;
  for (uint32_t n = 0; n < timeline.size(); ++n) {
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    Check(got, timeline[n], n, "in order");
  }
  // The same open file is used after the run in order, so anything a decoder kept from earlier
  // reads would show up as a wrong picture here.
  for (uint32_t n : dp::seekOrder(uint32_t(timeline.size()))) {
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    Check(got, timeline[n], n, "seek");
  }
}

// Runs for each entry of kRoads, so the card and the edit list are copied as well as the OpenClip.
TEST_P(XmlDecoded, MfcopyDecodesTheTimelineIntoAMov)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Lists& l = Make();
  ASSERT_TRUE(l.ok) << "ffmpeg could not make the members";
  const auto& timeline = l.*(GetParam().timeline);
  const std::string out = Dir().file(std::string(GetParam().name) + ".mov");
  ASSERT_EQ(pt::run("'" + pt::toolPath("mfcopy") + "' -u yuv2 '" + l.*(GetParam().list) + "' '" + out + "' 164"), 0);
  // The copy is judged by decoding it again with ffmpeg. The counts must agree before the loop,
  // which indexes the timeline by the copy's frame numbers.
  const std::vector<std::vector<uint8_t>> copied = dp::ffmpegPictures(out, kWidth, kHeight);
  ASSERT_EQ(copied.size(), timeline.size());
  for (uint32_t n = 0; n < copied.size(); ++n) Check(copied[n], timeline[n], n, "mfcopy");
}

INSTANTIATE_TEST_SUITE_P(Lists, XmlDecoded, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

} // namespace
