// The container laid out as OMF Interchange files lay it out. A minimal
// file whose bytes the test lays out from a table (not through our writer)
// opens through the host, its pictures and samples those ffmpeg and sox
// made; our written file's label and table parse with the tests' own
// reader, and its pictures and samples round-trip.
#include <string.h>

#include <algorithm>
#include <functional>
#include <ctime>
#include <map>
#include <set>

#include "../../../support/configscratch.h"
#include "bento.h"
#include "omfmodel.h"
#include "bentolayout.h"
#include "clipcore.h"
#include "kvcfg.h"
#include "plugin_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads of a file laid out in memory, as the readers take them.
auto memoryReader(const Bytes& b)
{
  return [&b](uint64_t at, void* out, uint32_t n) {
    if (at > b.size() || n > b.size() - at) return false;
    memcpy(out, b.data() + at, n);
    return true;
  };
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes words(std::initializer_list<uint32_t> w)
{
  Bytes b;
  for (uint32_t x : w) {
    const Bytes p = be32(x);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool haveSox() { return pt::run("sox --version >/dev/null 2>&1") == 0; }

// 16 x 8 pictures that differ from frame to frame (testsrc2 at that size
// repeats one picture), as ffmpeg makes them: `frames` of them, 25 a second.
std::string movingPictures(uint32_t frames)
{
  return "ffmpeg -nostdin -v error -f lavfi -i \"nullsrc=size=16x8:rate=25,geq=lum='mod(X*7+Y*13+N*37,256)':"
         "cb='mod(N*11+X*5,256)':cr='mod(128+N*29+Y*9,256)'\" -frames:v " +
         std::to_string(frames) + " -pix_fmt uyvy422 -f rawvideo -";
}

// Media of 20 such frames at 25 a second and 0.8 s of a tone at 48 kHz,
// big-endian, as media data hold them; also written to `dir` as
// media.uyvy and media.s16be for ffmpeg and sox to decode.
void twentyFrames(const pt::TempDir& dir, Bytes* pictures, Bytes* samples)
{
  ASSERT_EQ(pt::run(movingPictures(20), pictures), 0);
  ASSERT_EQ(pictures->size(), 20u * 16 * 8 * 2);
  ASSERT_EQ(pt::run("sox -n -t raw -e signed -b 16 -B -D -r 48000 -c 1 - synth 0.8 sine 440", samples), 0);
  ASSERT_EQ(samples->size(), 20u * 1920 * 2);
  ASSERT_TRUE(pt::writeFile(dir.file("media.uyvy"), pictures->data(), pictures->size()));
  ASSERT_TRUE(pt::writeFile(dir.file("media.s16be"), samples->data(), samples->size()));
}

Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes cstr(const std::string& s)
{
  Bytes b = text(s);
  b.push_back(0);
  return b;
}
// A reference list: a 16-bit count, then the objects.
Bytes refList(std::initializer_list<uint32_t> objs)
{
  Bytes b = be16(uint32_t(objs.size())), w = words(objs);
  b.insert(b.end(), w.begin(), w.end());
  return b;
}

// The first `n` sample pairs of an opened file's sound, 16-bit stereo as
// the host gives them, and of each its left sample.
void readLeftChannel(pt::OpenedFile& f, uint32_t n, Bytes* left)
{
  pt::RawFrame a(n * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 0, n, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, n * 4);
  left->clear();
  for (size_t i = 0; i < n; ++i) left->insert(left->end(), a.buf.begin() + ptrdiff_t(4 * i), a.buf.begin() + ptrdiff_t(4 * i + 2));
}

// sox's 80 ms sine of 440 Hz, 16-bit mono at 48 kHz, in big- and
// little-endian order (undithered: both orders the same samples); either
// may be null.
void sineSamples(Bytes* big, Bytes* little)
{
  const std::string synth = " -D -r 48000 -c 1 - synth 0.08 sine 440";
  if (big) {
    ASSERT_EQ(pt::run("sox -n -t raw -e signed -b 16 -B" + synth, big), 0);
  }
  if (little) {
    ASSERT_EQ(pt::run("sox -n -t raw -e signed -b 16 -L" + synth, little), 0);
  }
}

// The laid-out file b written at path and opened through the host: the
// left samples of its first 3840 pairs are want.
void expectLeftChannel(const std::string& path, const Bytes& b, const Bytes& want)
{
  ASSERT_TRUE(pt::writeFile(path, b.data(), b.size()));
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  Bytes left;
  ASSERT_NO_FATAL_FAILURE(readLeftChannel(f, 3840, &left));
  EXPECT_TRUE(left == want);
}

// The AIFF-C header an AIFD descriptor summarises its sound with: one
// channel of 16 bits at 48 kHz (the rate as an 80-bit extended number).
Bytes aifcSummary(uint32_t frames)
{
  Bytes b = text("FORM");
  for (const Bytes& p : {be32(4 + 12 + 8 + 24 + 16 + frames * 2), text("AIFC"), text("FVER"), be32(4), be32(0xA2805140u),
                         text("COMM"), be32(24), be16(1), be32(frames), be16(16),
                         Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, text("NONE"), Bytes{0, 0}, text("SSND"),
                         be32(8 + frames * 2), be32(0), be32(0)})
    b.insert(b.end(), p.begin(), p.end());
  return b;
}

// An OMF 2.1 file as the class model lays it out: a master mob (MMOB)
// whose picture and sound slots play a picture file mob (SMOB with a CDCI
// descriptor, 16 x 8, no compression) and a sound file mob (AIFD, its
// AIFF-C summary saying 16-bit mono), each slot a track description and a
// source clip, data kinds as definition objects; the media data IDAT (the
// pictures in one segment each, split by the descriptor's count) and AIFC.
// The master's clips are `frames` - `start` long and start at picture
// `start` of the media (sound: at the samples of `start` frames).
std::vector<bentolayout::Row> minimalFile(const Bytes& pictures, const Bytes& samples, uint32_t sampleCount,
                                          uint32_t frames = 2, uint32_t start = 0)
{
  enum : uint32_t {
    kMaster = 300, kSlot1, kTrkd1, kClip1, kSlot2, kTrkd2, kClip2, kPic, kPicSlot, kPicTrkd, kPicClip, kPicDesc, kSnd,
    kSndSlot, kSndTrkd, kSndClip, kSndDesc, kPicData, kSndData, kPicKind, kSndKind
  };
  const Bytes picId = words({0x54455354, 1, 1}), sndId = words({0x54455354, 1, 2}), masterId = words({0x54455354, 1, 3});
  const Bytes none = words({0, 0, 0});
  std::vector<bentolayout::Row> rows = {
    {1, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("HEAD")},
    {1, "OMFI:HEAD:ByteOrder", "omfi:Int16", text("MM")},
    {1, "OMFI:HEAD:Version", "omfi:VersionType", Bytes{2, 1}},
    {1, "OMFI:HEAD:Mobs", "omfi:ObjRefArray", refList({kMaster, kPic, kSnd})},
    {1, "OMFI:HEAD:MediaData", "omfi:ObjRefArray", refList({kPicData, kSndData})},
    {1, "OMFI:HEAD:DefinitionObjects", "omfi:ObjRefArray", refList({kPicKind, kSndKind})},
    {kPicKind, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("DDEF")},
    {kPicKind, "OMFI:DDEF:DataKindID", "omfi:UniqueName", cstr("omfi:data:Picture")},
    {kSndKind, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("DDEF")},
    {kSndKind, "OMFI:DDEF:DataKindID", "omfi:UniqueName", cstr("omfi:data:Sound")},
    {kMaster, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("MMOB")},
    {kMaster, "OMFI:MOBJ:MobID", "omfi:UID", masterId},
    {kMaster, "OMFI:MOBJ:Name", "omfi:String", cstr("hand made")},
    {kMaster, "OMFI:MOBJ:Slots", "omfi:ObjRefArray", refList({kSlot1, kSlot2})},
    {kPic, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SMOB")},
    {kPic, "OMFI:MOBJ:MobID", "omfi:UID", picId},
    {kPic, "OMFI:MOBJ:Slots", "omfi:ObjRefArray", refList({kPicSlot})},
    {kPic, "OMFI:SMOB:MediaDescription", "omfi:ObjRef", be32(kPicDesc)},
    {kPicDesc, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("CDCI")},
    {kPicDesc, "OMFI:MDFL:IsOMFI", "omfi:Boolean", Bytes{1}},
    {kPicDesc, "OMFI:MDFL:SampleRate", "omfi:Rational", words({25, 1})},
    {kPicDesc, "OMFI:MDFL:Length", "omfi:Length32", be32(frames)},
    {kPicDesc, "OMFI:DIDD:StoredWidth", "omfi:UInt32", be32(16)},
    {kPicDesc, "OMFI:DIDD:StoredHeight", "omfi:UInt32", be32(8)},
    {kPicDesc, "OMFI:DIDD:FrameLayout", "omfi:LayoutType", Bytes{0}},
    {kPicDesc, "OMFI:CDCI:ComponentWidth", "omfi:Int32", be32(8)},
    {kPicDesc, "OMFI:CDCI:HorizontalSubsampling", "omfi:UInt32", be32(2)},
    {kSnd, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SMOB")},
    {kSnd, "OMFI:MOBJ:MobID", "omfi:UID", sndId},
    {kSnd, "OMFI:MOBJ:Slots", "omfi:ObjRefArray", refList({kSndSlot})},
    {kSnd, "OMFI:SMOB:MediaDescription", "omfi:ObjRef", be32(kSndDesc)},
    {kSndDesc, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("AIFD")},
    {kSndDesc, "OMFI:MDFL:IsOMFI", "omfi:Boolean", Bytes{1}},
    {kSndDesc, "OMFI:MDFL:SampleRate", "omfi:Rational", words({48000, 1})},
    {kSndDesc, "OMFI:MDFL:Length", "omfi:Length32", be32(sampleCount)},
    {kSndDesc, "OMFI:AIFD:Summary", "omfi:DataValue", aifcSummary(sampleCount)},
    {kPicData, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("IDAT")},
    {kPicData, "OMFI:MDAT:MobID", "omfi:UID", picId},
    {kPicData, "OMFI:IDAT:ImageData", "omfi:DataValue", pictures, {pictures.size() / frames}},
    {kSndData, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("AIFC")},
    {kSndData, "OMFI:MDAT:MobID", "omfi:UID", sndId},
    {kSndData, "OMFI:AIFC:AudioData", "omfi:DataValue", samples},
  };
  // A slot: its track description and a source clip of `length`.
  const auto slot = [&](uint32_t obj, uint32_t trkd, uint32_t clip, uint32_t id, uint32_t kind, const Bytes& source,
                        uint32_t rate, uint32_t length, uint32_t from) {
    rows.push_back({obj, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("MSLT")});
    rows.push_back({obj, "OMFI:MSLT:EditRate", "omfi:Rational", words({rate, 1})});
    rows.push_back({obj, "OMFI:MSLT:Segment", "omfi:ObjRef", be32(clip)});
    rows.push_back({obj, "OMFI:MSLT:TrackDesc", "omfi:ObjRef", be32(trkd)});
    rows.push_back({trkd, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("TRKD")});
    rows.push_back({trkd, "OMFI:TRKD:Origin", "omfi:Position32", be32(0)});
    rows.push_back({trkd, "OMFI:TRKD:TrackID", "omfi:UInt32", be32(id)});
    rows.push_back({clip, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SCLP")});
    rows.push_back({clip, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(kind)});
    rows.push_back({clip, "OMFI:CPNT:Length", "omfi:Length32", be32(length)});
    rows.push_back({clip, "OMFI:SCLP:SourceID", "omfi:UID", source});
    rows.push_back({clip, "OMFI:SCLP:SourceTrackID", "omfi:UInt32", be32(source == none ? 0 : 1)});
    rows.push_back({clip, "OMFI:SCLP:StartTime", "omfi:Position32", be32(from)});
  };
  slot(kSlot1, kTrkd1, kClip1, 1, kPicKind, picId, 25, frames - start, start);
  slot(kSlot2, kTrkd2, kClip2, 2, kSndKind, sndId, 25, frames - start, start);
  slot(kPicSlot, kPicTrkd, kPicClip, 1, kPicKind, none, 25, frames, 0);
  slot(kSndSlot, kSndTrkd, kSndClip, 1, kSndKind, none, 48000, sampleCount, 0);
  return rows;
}

TEST(OmfBento, FileLaidOutFromTheFormatsTableOpensThroughTheHost)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  Bytes pictures, samplesBig, samplesLittle;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=16x8:rate=25 -frames:v 2 -pix_fmt uyvy422 "
                    "-f rawvideo -",
                    &pictures),
            0);
  ASSERT_EQ(pictures.size(), 2u * 16 * 8 * 2);
  ASSERT_NO_FATAL_FAILURE(sineSamples(&samplesBig, &samplesLittle));
  ASSERT_EQ(samplesBig.size(), 3840u * 2);

  const std::vector<bentolayout::Row> rows = minimalFile(pictures, samplesBig, 3840);
  const Bytes big = bentolayout::layout(rows, false);
  const std::string path = dir.file("hand.omf");
  ASSERT_TRUE(pt::writeFile(path, big.data(), big.size()));

  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.bmi.width, 16);
  EXPECT_EQ(f.vid.bmi.height, 8);
  EXPECT_EQ(f.vid.rate, 25u);
  EXPECT_EQ(f.vid.length, 2u);
  for (uint32_t n = 0; n < 2; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    EXPECT_TRUE(got == Bytes(pictures.begin() + ptrdiff_t(n * 256), pictures.begin() + ptrdiff_t(n * 256 + 256)))
        << "frame " << n;
  }
  Bytes left;
  ASSERT_NO_FATAL_FAILURE(readLeftChannel(f, 3840, &left));
  EXPECT_TRUE(left == samplesLittle);

  // The same table laid out little-endian: the label tells the order, and
  // the reader finds the same objects with the same bytes.
  const Bytes little = bentolayout::layout(rows, true);
  bento::Toc tb, tl;
  std::string error;
  ASSERT_TRUE(bento::readToc(memoryReader(big), big.size(), &tb, &error)) << error;
  ASSERT_TRUE(bento::readToc(memoryReader(little), little.size(), &tl, &error)) << error;
  EXPECT_FALSE(tb.littleEndian);
  EXPECT_TRUE(tl.littleEndian);
  for (const bentolayout::Row& r : rows) {
    const bento::Value* vb = tb.find(r.object, r.property);
    const bento::Value* vl = tl.find(r.object, r.property);
    ASSERT_TRUE(vb && vl) << r.object << " " << r.property;
    EXPECT_EQ(vb->type, r.type);
    EXPECT_EQ(vl->type, r.type);
    Bytes gb, gl;
    ASSERT_TRUE(bento::readValue(memoryReader(big), *vb, &gb, 1u << 20, &error)) << error;
    ASSERT_TRUE(bento::readValue(memoryReader(little), *vl, &gl, 1u << 20, &error)) << error;
    EXPECT_TRUE(gb == r.bytes) << r.object << " " << r.property;
    EXPECT_TRUE(gl == r.bytes) << r.object << " " << r.property;
  }
}

// A master mob whose picture track is shorter than the media it refers to
// (a clip of part of the pictures) is as long as its track: the pictures
// up to there as ffmpeg made them, and a read past it fails.
TEST(OmfBento, MasterTrackShorterThanItsMediaGivesTheClipsLength)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  Bytes pictures, samples;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=16x8:rate=25 -frames:v 2 -pix_fmt uyvy422 "
                    "-f rawvideo -",
                    &pictures),
            0);
  ASSERT_EQ(pictures.size(), 2u * 16 * 8 * 2);
  ASSERT_EQ(pt::run("sox -n -t raw -e signed -b 16 -B -D -r 48000 -c 1 - synth 0.08 sine 440", &samples), 0);
  std::vector<bentolayout::Row> rows = minimalFile(pictures, samples, 3840);
  // Object 303 is the master mob's picture clip.
  bool cut = false;
  for (bentolayout::Row& r : rows)
    if (r.object == 303 && r.property == std::string("OMFI:CPNT:Length")) r.bytes = Bytes{0, 0, 0, 1}, cut = true;
  ASSERT_TRUE(cut);
  const Bytes file = bentolayout::layout(rows, false);
  const std::string path = dir.file("part.omf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.length, 1u);
  EXPECT_EQ(f.sys.totalFrames, 1u);
  Bytes got;
  ASSERT_EQ(f.read(0, &got), 0u);
  EXPECT_TRUE(got == Bytes(pictures.begin(), pictures.begin() + 256));
  pt::RawFrame past(1 << 16);
  EXPECT_EQ(mfReadFrame(&f.h, 1, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0xE8024001u);
}

// A master clip that starts inside its media (a trimmed clip: frame 7 of
// 20) plays from there: its pictures are ffmpeg's frames 7.. of the stored
// media, its sound sox's samples from 7 frames' worth (13440 at 48 kHz
// and 25 fps), and it is as long as what is left.
TEST(OmfBento, TrimmedMasterClipReadsFromItsStartInTheMedia)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  constexpr uint32_t kFrames = 20, kStart = 7, kPerFrame = 1920, kFrameBytes = 16 * 8 * 2;
  Bytes pictures, samples;
  ASSERT_NO_FATAL_FAILURE(twentyFrames(dir, &pictures, &samples));
  // The references, decoded from the very bytes the media data hold.
  Bytes wantPictures, wantSamples;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 16x8 -r 25 -i '" + dir.file("media.uyvy") +
                        "' -vf trim=start_frame=7 -f rawvideo -pix_fmt uyvy422 -",
                    &wantPictures),
            0);
  ASSERT_EQ(wantPictures.size(), (kFrames - kStart) * kFrameBytes);
  ASSERT_EQ(pt::run("sox -D -t raw -e signed -b 16 -B -r 48000 -c 1 '" + dir.file("media.s16be") +
                        "' -t raw -e signed -b 16 -L - trim 13440s",
                    &wantSamples),
            0);
  const uint32_t left = (kFrames - kStart) * kPerFrame;
  ASSERT_EQ(wantSamples.size(), left * 2);

  const Bytes file = bentolayout::layout(minimalFile(pictures, samples, kFrames * kPerFrame, kFrames, kStart), false);
  const std::string path = dir.file("trimmed.omf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.length, kFrames - kStart);
  EXPECT_EQ(f.sys.totalFrames, kFrames - kStart);
  for (uint32_t n = 0; n < kFrames - kStart; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    EXPECT_TRUE(got == Bytes(wantPictures.begin() + ptrdiff_t(n * kFrameBytes),
                             wantPictures.begin() + ptrdiff_t((n + 1) * kFrameBytes)))
        << "frame " << n << " is not the media's frame " << n + kStart;
  }
  pt::RawFrame past(1 << 16);
  EXPECT_EQ(mfReadFrame(&f.h, kFrames - kStart, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0xE8024001u);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.length, left);
  pt::RawFrame a(left * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 0, left, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, left * 4);
  Bytes got;
  for (size_t i = 0; i < left; ++i) got.insert(got.end(), a.buf.begin() + ptrdiff_t(4 * i), a.buf.begin() + ptrdiff_t(4 * i + 2));
  EXPECT_TRUE(got == wantSamples);
  // A read inside the clip lands on the same samples.
  pt::RawFrame b(960 * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 5000, 960, 3, MF_READ_AUDIO, b.get(), nullptr), 0u);
  ASSERT_EQ(b.rec.length, 960u * 4);
  for (size_t i = 0; i < 960; ++i)
    ASSERT_TRUE(!memcmp(b.buf.data() + 4 * i, wantSamples.data() + 2 * (5000 + i), 2)) << "sample " << 5000 + i;
}

// An edit as editing systems write it: the master mob's picture and sound
// tracks are sequences of fill (3 frames), a clip from frame 7 of the
// media (8 frames), fill (2) and a clip from frame 2 (3). Through the host
// the pictures are ffmpeg's: black where there is fill, the media's frames
// from each clip's start (trim and concat of the stored pictures); the
// sound sox's trims of the stored samples with silence for the fill, at
// the exact samples (1920 a frame), also when a read crosses a boundary.
TEST(OmfBento, SequenceOfFillAndTrimmedClipsPlaysEachClipFromItsStart)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  constexpr uint32_t kFrames = 20, kPerFrame = 1920, kFrameBytes = 16 * 8 * 2;
  struct Part {
    uint32_t length, start;
    bool clip;
  };
  const Part parts[] = {{3, 0, false}, {8, 7, true}, {2, 0, false}, {3, 2, true}};
  Bytes pictures, samples;
  ASSERT_NO_FATAL_FAILURE(twentyFrames(dir, &pictures, &samples));
  // The references: one ffmpeg graph for the pictures, sox per clip.
  std::string graph = "[0]split=2[m0][m1];[1]format=uyvy422,split=2[b0][b1];", chain;
  uint32_t total = 0, clips = 0, fills = 0;
  Bytes wantSamples;
  for (const Part& p : parts) {
    const std::string n = std::to_string(clips + fills);
    if (p.clip) {
      graph += "[m" + std::to_string(clips++) + "]trim=start_frame=" + std::to_string(p.start) +
               ":end_frame=" + std::to_string(p.start + p.length) + ",setpts=PTS-STARTPTS[p" + n + "];";
      Bytes s;
      ASSERT_EQ(pt::run("sox -D -t raw -e signed -b 16 -B -r 48000 -c 1 '" + dir.file("media.s16be") +
                            "' -t raw -e signed -b 16 -L - trim " + std::to_string(p.start * kPerFrame) + "s " +
                            std::to_string(p.length * kPerFrame) + "s",
                        &s),
                0);
      ASSERT_EQ(s.size(), p.length * kPerFrame * 2);
      wantSamples.insert(wantSamples.end(), s.begin(), s.end());
    } else {
      graph += "[b" + std::to_string(fills++) + "]trim=end_frame=" + std::to_string(p.length) +
               ",setpts=PTS-STARTPTS[p" + n + "];";
      wantSamples.resize(wantSamples.size() + p.length * kPerFrame * 2, 0);
    }
    chain += "[p" + n + "]";
    total += p.length;
  }
  graph += chain + "concat=n=4:v=1:a=0,format=uyvy422";
  Bytes wantPictures;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 16x8 -r 25 -i '" + dir.file("media.uyvy") +
                        "' -f lavfi -i color=black:size=16x8:rate=25 -filter_complex '" + graph +
                        "' -f rawvideo -pix_fmt uyvy422 -",
                    &wantPictures),
            0);
  ASSERT_EQ(wantPictures.size(), total * kFrameBytes);

  // The master's two clips become sequences of the parts.
  std::vector<bentolayout::Row> rows;
  const Bytes picId = words({0x54455354, 1, 1}), sndId = words({0x54455354, 1, 2});
  uint32_t next = 400;
  for (bentolayout::Row& r : minimalFile(pictures, samples, kFrames * kPerFrame, kFrames, 0)) {
    if (r.object != 303 && r.object != 306) {
      rows.push_back(std::move(r));
      continue;
    }
    if (strcmp(r.property, "OMFI:OOBJ:ObjClass")) continue;
    const bool picture = r.object == 303;
    const uint32_t kind = picture ? 319 : 320;
    std::vector<uint32_t> refs;
    for (const Part& p : parts) {
      const uint32_t c = next++;
      refs.push_back(c);
      rows.push_back({c, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text(p.clip ? "SCLP" : "FILL")});
      rows.push_back({c, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(kind)});
      rows.push_back({c, "OMFI:CPNT:Length", "omfi:Length32", be32(p.length)});
      if (!p.clip) continue;
      rows.push_back({c, "OMFI:SCLP:SourceID", "omfi:UID", picture ? picId : sndId});
      rows.push_back({c, "OMFI:SCLP:SourceTrackID", "omfi:UInt32", be32(1)});
      rows.push_back({c, "OMFI:SCLP:StartTime", "omfi:Position32", be32(p.start)});
    }
    Bytes list = be16(uint32_t(refs.size()));
    for (uint32_t x : refs) list.insert(list.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    rows.push_back({r.object, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SEQU")});
    rows.push_back({r.object, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(kind)});
    rows.push_back({r.object, "OMFI:CPNT:Length", "omfi:Length32", be32(total)});
    rows.push_back({r.object, "OMFI:SEQU:Components", "omfi:ObjRefArray", list});
  }
  const Bytes file = bentolayout::layout(rows, false);
  const std::string path = dir.file("edit.omf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.length, total);
  EXPECT_EQ(f.sys.totalFrames, total);
  for (uint32_t n = 0; n < total; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    EXPECT_TRUE(got == Bytes(wantPictures.begin() + ptrdiff_t(n * kFrameBytes),
                             wantPictures.begin() + ptrdiff_t((n + 1) * kFrameBytes)))
        << "frame " << n;
  }
  pt::RawFrame past(1 << 16);
  EXPECT_EQ(mfReadFrame(&f.h, total, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0xE8024001u);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.length, total * kPerFrame);
  Bytes left;
  ASSERT_NO_FATAL_FAILURE(readLeftChannel(f, total * kPerFrame, &left));
  EXPECT_TRUE(left == wantSamples);
  // Reads that start inside a part and cross into the next.
  for (uint32_t at : {3u * kPerFrame - 100, 11u * kPerFrame - 7, 13u * kPerFrame - 1}) {
    pt::RawFrame b(960 * 4);
    ASSERT_EQ(mfReadFrame(&f.h, at, 960, 3, MF_READ_AUDIO, b.get(), nullptr), 0u) << at;
    ASSERT_EQ(b.rec.length, 960u * 4);
    for (size_t i = 0; i < 960; ++i)
      ASSERT_TRUE(!memcmp(b.buf.data() + 4 * i, wantSamples.data() + 2 * (at + i), 2)) << "sample " << at + i;
  }
}

// The fuzzer's seeds are whole files of both object models, so that its
// runs start from what the reader takes: each reads into mobs and media,
// the 2.1 one at revision 2, the 1.0 one at revision 0 (OMF 1.x).
TEST(OmfBento, FuzzSeedsAreFilesOfBothObjectModels)
{
  std::map<int32_t, int> revisions;
  for (const char* name : {"tiny.omf", "tiny10.omf"}) {
    const Bytes file = pt::readFile(std::string(OMF_FUZZ_SEEDS) + "/" + name);
    ASSERT_FALSE(file.empty()) << name;
    omf::File model;
    std::string error;
    ASSERT_TRUE(omf::read(memoryReader(file), file.size(), &model, &error)) << name << ": " << error;
    EXPECT_GE(model.mobs.size(), 3u) << name;
    EXPECT_FALSE(model.media.empty()) << name;
    ++revisions[model.revision];
  }
  EXPECT_EQ(revisions, (std::map<int32_t, int>{{0, 1}, {2, 1}}));
}

// Component video of two fields as editing systems store it: each field
// with 5 blank lines above its picture (a 486-line frame stored as two
// 248-line fields, 10 blank lines in front), the descriptor saying so (a
// field's stored height, separate fields, the picture from line 5 of each
// field, 243 lines). Read back through the host the frames are ffmpeg's
// decode of the source again, without the blank lines.
TEST(OmfBento, TwoFieldComponentVideoStoredWithTheBlankLinesAboveEachField)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  constexpr uint32_t kW = 720, kH = 486, kFrames = 2, kBlank = kW * 20;
  const std::string src = dir.file("src.mov"), omf = dir.file("fields.omf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x486:rate=30000/1001 -frames:v 2 "
                    "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy '" + src + "'"),
            0);
  Bytes want;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -f rawvideo -pix_fmt uyvy422 -", &want), 0);
  ASSERT_EQ(want.size(), size_t(kFrames) * kW * kH * 2);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + omf + "' 4"), 0);

  // What a reader following the descriptor finds: the layout stored as
  // OMF numbers separate fields (1).
  const Bytes file = pt::readFile(omf);
  omf::File model;
  std::string error;
  ASSERT_TRUE(omf::read(memoryReader(file), file.size(), &model, &error)) << error;
  bento::Toc toc;
  ASSERT_TRUE(bento::readToc(memoryReader(file), file.size(), &toc, &error)) << error;
  int cdci = 0;
  for (const auto& o : toc.objects) {
    const bento::Value* c = toc.find(o.first, "OMFI:OOBJ:ObjClass");
    const bento::Value* l = toc.find(o.first, "OMFI:DIDD:FrameLayout");
    Bytes cls, layout;
    if (!c || !l || !bento::readValue(memoryReader(file), *c, &cls, 64, &error) || cls != text("CDCI")) continue;
    ASSERT_TRUE(bento::readValue(memoryReader(file), *l, &layout, 64, &error)) << error;
    EXPECT_EQ(layout, (Bytes{0, 1}));
    ++cdci;
  }
  EXPECT_EQ(cdci, 1);
  const omf::Mob* pictures = nullptr;
  for (const omf::Mob& m : model.mobs)
    if (m.kind == omf::MobKind::File && m.descriptor.codec == "CDCI") pictures = &m;
  ASSERT_TRUE(pictures);
  const omf::Descriptor& d = pictures->descriptor;
  EXPECT_EQ(d.width, int32_t(kW));
  EXPECT_EQ(d.height, 248);
  EXPECT_EQ(d.layout, 2);
  EXPECT_EQ(d.displayX, 0);
  EXPECT_EQ(d.displayY, 5);
  EXPECT_EQ(d.displayWidth, int32_t(kW));
  EXPECT_EQ(d.displayHeight, 243);
  const omf::MediaData* md = model.findMedia(pictures->id);
  ASSERT_TRUE(md);
  ASSERT_EQ(md->offsets.size(), size_t(kFrames) + 1);
  for (uint32_t n = 0; n < kFrames; ++n) {
    const uint64_t size = md->offsets[n + 1] - md->offsets[n];
    ASSERT_EQ(size, uint64_t(2) * 248 * kW * 2) << "frame " << n;
    Bytes stored = Bytes(size_t(size));
    ASSERT_TRUE(bento::readValueRange(memoryReader(file), md->data, md->offsets[n], stored.data(), uint32_t(size)));
    EXPECT_TRUE(std::all_of(stored.begin(), stored.begin() + kBlank, [](uint8_t b) { return b == 0; })) << n;
    EXPECT_TRUE(Bytes(stored.begin() + kBlank, stored.end()) ==
                Bytes(want.begin() + ptrdiff_t(n * kW * kH * 2), want.begin() + ptrdiff_t((n + 1) * kW * kH * 2)))
        << "frame " << n;
  }

  pt::OpenedFile f(omf);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.bmi.width, int32_t(kW));
  EXPECT_EQ(f.vid.bmi.height, int32_t(kH));
  EXPECT_EQ(f.vid.frame.bottom, int32_t(kH));
  EXPECT_EQ(f.vid.length, kFrames);
  for (uint32_t n = 0; n < kFrames; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    EXPECT_TRUE(got == Bytes(want.begin() + ptrdiff_t(n * kW * kH * 2), want.begin() + ptrdiff_t((n + 1) * kW * kH * 2)))
        << "frame " << n << ": " << got.size() << " bytes";
  }
}

// The frame layout as OMF files number it (0 full frame, 1 separate
// fields, 2 one field, 3 mixed fields) is read as that layout: through the
// host, two fields of 8 stored lines a frame are a 16-line picture, as 16
// stored lines of a full frame are, while one field stays 8 lines; each
// frame is the stored bytes, ffmpeg's pictures.
TEST(OmfBento, FrameLayoutReadAsOmfNumbersIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  struct Case {
    uint8_t stored;    // OMFI:DIDD:FrameLayout
    int32_t layout;    // the model's (and the calls') frame layout
    uint32_t lines;    // OMFI:DIDD:StoredHeight
    int32_t height;    // the host's picture height
  };
  const Case cases[] = {{0, 1, 16, 16}, {1, 2, 8, 16}, {2, 3, 16, 16}, {3, 4, 16, 16}};
  Bytes pictures;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=16x16:rate=25 -frames:v 2 -pix_fmt uyvy422 "
                    "-f rawvideo -",
                    &pictures),
            0);
  ASSERT_EQ(pictures.size(), 2u * 16 * 16 * 2);
  const Bytes samples(3840 * 2, 0);
  for (const Case& c : cases) {
    std::vector<bentolayout::Row> rows = minimalFile(pictures, samples, 3840);
    for (bentolayout::Row& r : rows) {
      if (r.object == 311 && !strcmp(r.property, "OMFI:DIDD:FrameLayout")) r.bytes = Bytes{0, c.stored};
      if (r.object == 311 && !strcmp(r.property, "OMFI:DIDD:StoredHeight")) r.bytes = be32(c.lines);
    }
    const Bytes file = bentolayout::layout(rows, false);
    omf::File model;
    std::string error;
    ASSERT_TRUE(omf::read(memoryReader(file), file.size(), &model, &error)) << error;
    const omf::Mob* pic = nullptr;
    for (const omf::Mob& m : model.mobs)
      if (m.descriptor.codec == "CDCI") pic = &m;
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->descriptor.layout, c.layout) << int(c.stored);
    const std::string path = dir.file("layout" + std::to_string(c.stored) + ".omf");
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
    pt::OpenedFile f(path);
    ASSERT_TRUE(f.h) << int(c.stored);
    EXPECT_EQ(f.vid.bmi.height, c.height) << int(c.stored);
    for (uint32_t n = 0; n < 2; ++n) {
      Bytes got;
      ASSERT_EQ(f.read(n, &got), 0u) << int(c.stored) << " frame " << n;
      EXPECT_TRUE(got == Bytes(pictures.begin() + ptrdiff_t(n * 512), pictures.begin() + ptrdiff_t(n * 512 + 512)))
          << int(c.stored) << " frame " << n;
    }
  }
}

// WAVE media inside the OMF file: the sound file mob described by a WAVD
// descriptor (its RIFF/WAVE summary) and its samples in a WAVE media data
// object, little-endian as RIFF keeps them; read through the host they are
// sox's samples.
TEST(OmfBento, WaveMediaInTheFileReadInRiffsByteOrder)
{
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  Bytes samplesLittle;
  ASSERT_NO_FATAL_FAILURE(sineSamples(nullptr, &samplesLittle));
  ASSERT_EQ(samplesLittle.size(), 3840u * 2);
  const Bytes pictures(2 * 16 * 8 * 2, 0x80);
  std::vector<bentolayout::Row> rows = minimalFile(pictures, samplesLittle, 3840);
  // The RIFF/WAVE header: PCM, one channel of 16 bits at 48 kHz.
  const auto le = [](uint32_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
  };
  Bytes riff = text("RIFF");
  for (const Bytes& p : {le(36 + 3840 * 2, 4), text("WAVE"), text("fmt "), le(16, 4), le(1, 2), le(1, 2), le(48000, 4),
                         le(96000, 4), le(2, 2), le(16, 2), text("data"), le(3840 * 2, 4)})
    riff.insert(riff.end(), p.begin(), p.end());
  std::vector<bentolayout::Row> wave;
  for (bentolayout::Row r : rows) {
    if (r.object == 316 && !strcmp(r.property, "OMFI:OOBJ:ObjClass")) r.bytes = text("WAVD");
    if (r.object == 316 && !strcmp(r.property, "OMFI:AIFD:Summary")) r.property = "OMFI:WAVD:Summary", r.bytes = riff;
    if (r.object == 318 && !strcmp(r.property, "OMFI:OOBJ:ObjClass")) r.bytes = text("WAVE");
    if (r.object == 318 && !strcmp(r.property, "OMFI:AIFC:AudioData")) r.property = "OMFI:WAVE:AudioData";
    wave.push_back(r);
  }
  expectLeftChannel(dir.file("wave.omf"), bentolayout::layout(wave, false, bentolayout::Keyed{true, 0}),
                    samplesLittle);
}

// Sound media data that hold a whole AIFF-C file (header, then the SSND
// chunk), as OMF's AIFC class keeps it: the samples are those of the
// sound chunk, the header is not read as sound.
TEST(OmfBento, AifcMediaHoldingAWholeFileReadFromItsSoundChunk)
{
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  Bytes samplesBig, samplesLittle;
  ASSERT_NO_FATAL_FAILURE(sineSamples(&samplesBig, &samplesLittle));
  ASSERT_EQ(samplesBig.size(), 3840u * 2);
  const Bytes pictures(2 * 16 * 8 * 2, 0x80);
  Bytes whole = aifcSummary(3840);
  whole.insert(whole.end(), samplesBig.begin(), samplesBig.end());
  // sox reads the same bytes as an AIFF-C file to the same samples.
  ASSERT_TRUE(pt::writeFile(dir.file("whole.aifc"), whole.data(), whole.size()));
  Bytes soxs;
  ASSERT_EQ(pt::run("sox -D '" + dir.file("whole.aifc") + "' -t raw -e signed -b 16 -L -", &soxs), 0);
  ASSERT_TRUE(soxs == samplesLittle);
  expectLeftChannel(dir.file("whole.omf"), bentolayout::layout(minimalFile(pictures, whole, 3840), false),
                    samplesLittle);
}

// A file as a little-endian system writes it: header byte order "II", every
// number, id, rational and reference of the class model little-endian, the
// container's table too, references through reference lists. It reads to
// the same mobs, pictures and samples as the big-endian file.
TEST(OmfBento, LittleEndianValuesReadInTheHeadersByteOrder)
{
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  Bytes samplesBig, samplesLittle;
  ASSERT_NO_FATAL_FAILURE(sineSamples(&samplesBig, &samplesLittle));
  Bytes pictures(2 * 16 * 8 * 2);
  for (size_t i = 0; i < pictures.size(); ++i) pictures[i] = uint8_t(i * 7);
  std::vector<bentolayout::Row> rows = minimalFile(pictures, samplesBig, 3840);
  // Each value's words turned around; byte strings and AIFF-C samples stay.
  const auto swap = [](Bytes& b, size_t from, size_t width) {
    for (size_t at = from; at + width <= b.size(); at += width) std::reverse(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + width));
  };
  for (bentolayout::Row& r : rows) {
    const std::string t = r.type;
    if (t == "omfi:Int16" && !strcmp(r.property, "OMFI:HEAD:ByteOrder")) r.bytes = text("II");
    else if (t == "omfi:UInt32" || t == "omfi:Int32" || t == "omfi:Length32" || t == "omfi:Position32" || t == "omfi:UID" ||
             t == "omfi:Rational" || t == "omfi:ObjRef")
      swap(r.bytes, 0, 4);
    else if (t == "omfi:ObjRefArray") std::swap(r.bytes[0], r.bytes[1]), swap(r.bytes, 2, 4);
  }
  for (bool keyed : {false, true}) {
    const Bytes b = bentolayout::layout(rows, true, bentolayout::Keyed{keyed, 0, true});
    const std::string path = dir.file(keyed ? "keyed.omf" : "ids.omf");
    ASSERT_TRUE(pt::writeFile(path, b.data(), b.size()));
    pt::OpenedFile f(path);
    ASSERT_TRUE(f.h) << keyed;
    EXPECT_EQ(f.vid.bmi.width, 16);
    EXPECT_EQ(f.vid.bmi.height, 8);
    EXPECT_EQ(f.vid.rate, 25u);
    EXPECT_EQ(f.vid.length, 2u);
    for (uint32_t n = 0; n < 2; ++n) {
      Bytes got;
      ASSERT_EQ(f.read(n, &got), 0u) << n;
      EXPECT_TRUE(got == Bytes(pictures.begin() + ptrdiff_t(n * 256), pictures.begin() + ptrdiff_t(n * 256 + 256))) << n;
    }
    Bytes left;
    ASSERT_NO_FATAL_FAILURE(readLeftChannel(f, 3840, &left));
    EXPECT_TRUE(left == samplesLittle) << keyed;
  }
}

// Our written file, read by the tests' own reader: the label, the coded
// table in whole blocks, the names, the container's own object; and the
// pictures and samples it holds round-trip to those ffmpeg and sox made.
TEST(OmfBento, WrittenFileHasTheFormatsLabelAndTable)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  lumrixtest::ConfigScratch config("omfbento");
  uint32_t v = 107;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\clipcore\\Omfi", "OMFExternalAudioFileType", &v, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const std::string wav = dir.file("snd.wav"), src = dir.file("src.mov"), omf = dir.file("clip.omf");
  ASSERT_EQ(pt::run("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 0.2 sine 440 sine 660"), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x32:rate=25 -i '" + wav +
                    "' -t 0.2 -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s16le '" + src + "'"),
            0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + omf + "' 4"), 0);
  const Bytes file = pt::readFile(omf);

  bentolayout::Walk w;
  ASSERT_TRUE(bentolayout::walk(file, &w)) << w.error;
  EXPECT_FALSE(w.order.little);
  EXPECT_EQ(w.label.flags, 0);
  EXPECT_EQ(w.label.blockKiB, 1);
  EXPECT_EQ(w.label.major, 2);
  EXPECT_EQ(w.label.minor, 0);
  EXPECT_EQ(size_t(w.label.tocOffset) + w.label.tocSize + 24, file.size());
  EXPECT_FALSE(w.straddles);
  // The class property's name leads the file, as identification tools expect.
  const std::string lead = "OMFI:OOBJ:ObjClass";
  ASSERT_GT(file.size(), lead.size() + 1);
  EXPECT_EQ(std::string(file.begin(), file.begin() + ptrdiff_t(lead.size() + 1)), lead + '\0');

  const bentolayout::Values vals = bentolayout::values(file, w);
  // The container's own object: the table and the whole container where
  // they are, the seeds above every object id used.
  ASSERT_EQ(vals.bento.count(1), 1u);
  const auto& own = vals.bento.at(1);
  ASSERT_EQ(own.count(4), 1u);
  ASSERT_EQ(own.count(5), 1u);
  EXPECT_EQ(own.at(4), (std::vector<std::pair<uint32_t, uint32_t>>{{w.label.tocOffset, w.label.tocSize}}));
  EXPECT_EQ(own.at(5), (std::vector<std::pair<uint32_t, uint32_t>>{{0, uint32_t(file.size())}}));
  uint32_t maxId = 0;
  for (const bentolayout::Entry& e : w.entries) {
    maxId = std::max({maxId, e.object, e.property, e.type});
    if (e.segment) {
      EXPECT_LE(size_t(e.offset) + e.length, file.size()) << "entry at " << e.at;
    }
    if (e.segment && e.property >= 100) {
      EXPECT_TRUE(vals.names.count(e.property)) << "entry at " << e.at;
      EXPECT_TRUE(vals.names.count(e.type)) << "entry at " << e.at;
    }
  }
  ASSERT_EQ(own.count(2), 1u);
  ASSERT_EQ(own.at(2).size(), 1u);
  const uint32_t seed = uint32_t(file[own.at(2)[0].first]) << 24 | uint32_t(file[own.at(2)[0].first + 1]) << 16 |
                        uint32_t(file[own.at(2)[0].first + 2]) << 8 | file[own.at(2)[0].first + 3];
  EXPECT_GT(seed, maxId);
  // The header is object 1.
  ASSERT_TRUE(vals.objects.count(1));
  EXPECT_EQ(vals.objects.at(1).at("OMFI:OOBJ:ObjClass"), text("HEAD"));

  // The pictures as the file holds them: every media data value whose size
  // is that of the five frames equals ffmpeg's decode of the source.
  Bytes frames, samples;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:v -f rawvideo -pix_fmt uyvy422 -", &frames), 0);
  ASSERT_EQ(frames.size(), 5u * 64 * 32 * 2);
  // The OMF 2.1 class model, walked by the test from the header: one
  // master mob (MMOB) and source mobs (SMOB), every slot an MSLT with a
  // track description and a segment whose data kind is a definition
  // object; the picture file mob's CDCI descriptor holds the size, rate,
  // count and the displayed part (the source's frame: all of it); its IDAT
  // media data holds ffmpeg's pictures.
  const auto prop = [&](uint32_t o, const char* p) {
    const auto i = vals.objects.find(o);
    if (i == vals.objects.end()) return Bytes();
    const auto j = i->second.find(p);
    return j == i->second.end() ? Bytes() : j->second;
  };
  const auto word = [&](uint32_t o, const char* p) {
    const Bytes b = prop(o, p);
    return b.size() == 4 ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3] : 0xFFFFFFFFu;
  };
  // References hold keys that the value's reference list maps to objects,
  // as Bento keeps them; a key the list lacks stands for no object.
  const auto key = [&](uint32_t o, const char* p, uint32_t k) {
    const auto l = vals.refs.find({o, p});
    EXPECT_TRUE(l != vals.refs.end()) << o << " " << p << " has no reference list";
    if (l == vals.refs.end()) return 0u;
    const auto i = l->second.find(k);
    EXPECT_TRUE(i != l->second.end()) << o << " " << p << " key " << k;
    return i == l->second.end() ? 0u : i->second;
  };
  const auto ref = [&](uint32_t o, const char* p) { return prop(o, p).empty() ? 0u : key(o, p, word(o, p)); };
  const auto cls = [&](uint32_t o) {
    const Bytes b = prop(o, "OMFI:OOBJ:ObjClass");
    return std::string(b.begin(), b.end());
  };
  const auto refs = [&](uint32_t o, const char* p) {
    const Bytes b = prop(o, p);
    std::vector<uint32_t> out;
    const size_t n = b.size() >= 2 ? size_t(b[0]) << 8 | b[1] : 0;
    EXPECT_EQ(b.size(), 2 + 4 * n) << o << " " << p;
    for (size_t i = 0; i < n && 6 + 4 * i <= b.size(); ++i)
      out.push_back(key(o, p, uint32_t(b[2 + 4 * i]) << 24 | uint32_t(b[3 + 4 * i]) << 16 | uint32_t(b[4 + 4 * i]) << 8 | b[5 + 4 * i]));
    return out;
  };
  EXPECT_EQ(prop(1, "OMFI:HEAD:Version"), (Bytes{2, 1}));
  EXPECT_EQ(prop(1, "OMFI:HEAD:ByteOrder"), text("MM"));
  std::map<std::string, int> classes;
  std::set<std::string> kinds;
  uint32_t picDesc = 0;
  Bytes picMobId;
  for (uint32_t m : refs(1, "OMFI:HEAD:Mobs")) {
    ++classes[cls(m)];
    for (uint32_t sl : refs(m, "OMFI:MOBJ:Slots")) {
      EXPECT_EQ(cls(sl), "MSLT");
      EXPECT_EQ(cls(ref(sl, "OMFI:MSLT:TrackDesc")), "TRKD");
      const uint32_t seg = ref(sl, "OMFI:MSLT:Segment");
      EXPECT_TRUE(cls(seg) == "SCLP" || cls(seg) == "TCCP" || cls(seg) == "FILL") << cls(seg);
      const uint32_t kind = ref(seg, "OMFI:CPNT:DataKind");
      EXPECT_EQ(cls(kind), "DDEF");
      const Bytes k = prop(kind, "OMFI:DDEF:DataKindID");
      kinds.insert(std::string(k.begin(), std::find(k.begin(), k.end(), 0)));
    }
    const uint32_t d = ref(m, "OMFI:SMOB:MediaDescription");
    if (cls(m) == "SMOB" && cls(d) == "CDCI") picDesc = d, picMobId = prop(m, "OMFI:MOBJ:MobID");
  }
  EXPECT_EQ(classes["MMOB"], 1);
  EXPECT_GE(classes["SMOB"], 2);
  EXPECT_EQ(kinds, (std::set<std::string>{"omfi:data:Picture", "omfi:data:Sound", "omfi:data:Timecode"}));
  ASSERT_NE(picDesc, 0u);
  EXPECT_EQ(word(picDesc, "OMFI:DIDD:StoredWidth"), 64u);
  EXPECT_EQ(word(picDesc, "OMFI:DIDD:StoredHeight"), 32u);
  EXPECT_EQ(word(picDesc, "OMFI:MDFL:Length"), 5u);
  EXPECT_EQ(prop(picDesc, "OMFI:MDFL:SampleRate"), words({25, 1}));
  EXPECT_EQ(std::vector<uint32_t>({word(picDesc, "OMFI:DIDD:DisplayXOffset"), word(picDesc, "OMFI:DIDD:DisplayYOffset"),
                                   word(picDesc, "OMFI:DIDD:DisplayWidth"), word(picDesc, "OMFI:DIDD:DisplayHeight")}),
            std::vector<uint32_t>({0, 0, 64, 32}));
  // Enumerations and time stamps in the sizes and numbers OMF readers take
  // them: the frame layout 16 bits (32 lines are one field: 2, OMF's
  // numbers being 0 full frame, 1 separate fields, 2 one field, 3 mixed),
  // a time stamp the seconds since 1970 and a GMT flag byte.
  EXPECT_EQ(vals.types.at({picDesc, "OMFI:DIDD:FrameLayout"}), "omfi:LayoutType");
  EXPECT_EQ(prop(picDesc, "OMFI:DIDD:FrameLayout"), (Bytes{0, 2}));
  const uint32_t now = uint32_t(time(nullptr));
  int stamps = 0;
  for (const auto& t : vals.types) {
    if (t.second != "omfi:TimeStamp") continue;
    ++stamps;
    const Bytes b = prop(t.first.first, t.first.second.c_str());
    ASSERT_EQ(b.size(), 5u) << t.first.second;
    const uint32_t secs = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    EXPECT_LE(secs, now) << t.first.second;
    EXPECT_GT(secs + 86400, now) << t.first.second;
    EXPECT_EQ(b[4], 1) << t.first.second;
  }
  EXPECT_GE(stamps, 3);
  bool found = false;
  for (uint32_t md : refs(1, "OMFI:HEAD:MediaData"))
    if (prop(md, "OMFI:MDAT:MobID") == picMobId) {
      EXPECT_EQ(cls(md), "IDAT");
      found = prop(md, "OMFI:IDAT:ImageData") == frames;
    }
  EXPECT_TRUE(found);

  // Round trip through the host: pictures and both channels' samples.
  pt::OpenedFile f(omf);
  ASSERT_TRUE(f.h);
  ASSERT_EQ(f.vid.length, 5u);
  for (uint32_t n = 0; n < 5; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    const size_t size = 64 * 32 * 2;
    EXPECT_TRUE(got == Bytes(frames.begin() + ptrdiff_t(n * size), frames.begin() + ptrdiff_t((n + 1) * size))) << n;
  }
  // The source's sound as ffmpeg decodes it: sox's samples, as many as
  // the pictures last.
  Bytes soxSamples;
  ASSERT_EQ(pt::run("sox '" + wav + "' -t raw -e signed -b 16 -L -", &soxSamples), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a -f s16le -", &samples), 0);
  ASSERT_GT(samples.size(), 4000u);
  ASSERT_LE(samples.size(), soxSamples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), soxSamples.begin()));
  const uint32_t count = uint32_t(samples.size() / 4);
  pt::RawFrame a(count * 4 + 64);
  ASSERT_EQ(mfReadFrame(&f.h, 0, count, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, count * 4);
  EXPECT_TRUE(Bytes(a.buf.begin(), a.buf.begin() + ptrdiff_t(count * 4)) == samples);
}

// The table's codes one by one, in small containers laid out here: names
// of property "p" and type "t" (objects 200 and 201), then object 300's
// value given by the case's entries. Bytes 0-3 hold the names, 4-13
// "HELLOWORLD".
TEST(OmfBento, EachEntryCodeIsReadAsTheFormatDefinesIt)
{
  struct Case {
    const char* what;
    Bytes entries;            // after the names
    uint16_t blockKiB;
    const char* value;        // nullptr: refused
  };
  const auto op = [](std::initializer_list<uint32_t> w) { return words(w); };
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const Bytes obj = cat({{1}, op({300, 200, 201})});
  const Case kCases[] = {
    {"4-byte offset", cat({obj, {5}, op({4, 5})}), 1, "HELLO"},
    {"8-byte offset", cat({obj, {7}, op({0, 9, 5})}), 1, "WORLD"},
    {"8-byte offset and length", cat({obj, {25}, op({0, 4, 0, 3})}), 1, "HEL"},
    {"continued segments", cat({obj, {8}, op({0, 9, 2}), {6}, op({4, 1}), {5}, op({13, 1})}), 1, "WOHD"},
    {"held in the table, continued", cat({obj, {14}, text("ABCD"), {11}, text("EFxx")}), 1, "ABCDEF"},
    {"held, nothing", cat({obj, {9}}), 1, ""},
    {"type set anew", cat({{1}, op({300, 200, 999}), {3}, op({201}), {12}, text("xyz?")}), 1, "xyz"},
    {"fillers and a generation", cat({{0xFF, 0xFF}, obj, {4}, op({1}), {0xFF}, {5}, op({6, 3})}), 1, "LLO"},
    {"end of block", cat({obj, {24}, Bytes(1024 - 44 - 14, 0), {5}, op({4, 2})}), 1, "HE"},
    {"end of block without blocks", cat({obj, {24}, Bytes(1024 - 44 - 14, 0), {5}, op({4, 2})}), 0, nullptr},
    {"unknown code", cat({obj, {0x30}, op({4, 2})}), 1, nullptr},
    {"segment past the file", cat({obj, {5}, op({4, 0x1000})}), 1, nullptr},
    {"length past 32 bits", cat({obj, {25}, op({0, 4, 1, 0})}), 1, nullptr},
    {"unnamed type", cat({{1}, op({300, 200, 999}), {5}, op({4, 2})}), 1, nullptr},
    {"entry cut by the table's end", cat({obj, {5}, op({4})}), 1, nullptr},
  };
  for (const Case& c : kCases) {
    Bytes f = text(std::string("p\0t\0HELLOWORLD", 14));
    const size_t toc = f.size();
    const Bytes names = cat({{1}, op({200, 24, 21}), {5}, op({0, 2}), {1}, op({201, 23, 21}), {5}, op({2, 2})});
    ASSERT_EQ(names.size(), 44u);
    f.insert(f.end(), names.begin(), names.end());
    f.insert(f.end(), c.entries.begin(), c.entries.end());
    const Bytes label = cat({Bytes(bentolayout::kSignature, bentolayout::kSignature + 8), {0, 0, 0, uint8_t(c.blockKiB), 0, 2, 0, 0},
                             op({uint32_t(toc), uint32_t(f.size() - toc)})});
    f.insert(f.end(), label.begin(), label.end());
    const bento::ReadAt read = [&f](uint64_t at, void* out, uint32_t n) {
      if (at > f.size() || n > f.size() - at) return false;
      memcpy(out, f.data() + at, n);
      return true;
    };
    bento::Toc t;
    std::string error;
    const bool ok = bento::readToc(read, f.size(), &t, &error);
    if (!c.value) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_FALSE(error.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(ok) << c.what << ": " << error;
    const bento::Value* v = t.find(300, "p");
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->type, "t") << c.what;
    Bytes got;
    ASSERT_TRUE(bento::readValue(read, *v, &got, 64, &error)) << c.what;
    EXPECT_EQ(std::string(got.begin(), got.end()), c.value) << c.what;
  }
}


// The class model as editing systems' files vary it, read by our reader
// from files the test lays out: compositions with transitions inside their
// sequences and comments as attributes read; revision-1 headers; broken
// reference lists, missing definitions, garbled summaries, sequences that
// hold themselves and displayed parts past the picture refused with the
// reason.
TEST(OmfBento, ClassModelVariantsReadOrAreRefusedWithTheReason)
{
  const Bytes pictures(2 * 16 * 8 * 2, 0x80), samples(3840 * 2, 0x11);
  enum : uint32_t { kComp = 900, kCompSlot, kCompTrkd, kSeq, kClipA, kTran, kClipB, kAttr, kAttb };
  const Bytes compId = words({0x54455354, 1, 9});
  using Rows = std::vector<bentolayout::Row>;
  const auto set = [](Rows& rows, uint32_t obj, const char* prop, const char* type, const Bytes& b) {
    for (bentolayout::Row& r : rows)
      if (r.object == obj && !strcmp(r.property, prop)) {
        r.type = type;
        r.bytes = b;
        r.splitAt.clear();
        return;
      }
    rows.push_back({obj, prop, type, b});
  };
  // A composition playing 1 picture, a transition, then 1 more (the
  // transition overlaps its neighbours), with one comment.
  const auto composition = [&](Rows& rows) {
    set(rows, 1, "OMFI:HEAD:Mobs", "omfi:ObjRefArray", refList({300, 307, 312, kComp}));
    const auto clip = [&](uint32_t o, uint32_t from) {
      set(rows, o, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SCLP"));
      set(rows, o, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(319));
      set(rows, o, "OMFI:CPNT:Length", "omfi:Length32", be32(1));
      set(rows, o, "OMFI:SCLP:SourceID", "omfi:UID", words({0x54455354, 1, 3}));
      set(rows, o, "OMFI:SCLP:SourceTrackID", "omfi:UInt32", be32(1));
      set(rows, o, "OMFI:SCLP:StartTime", "omfi:Position32", be32(from));
    };
    for (const auto& r : Rows{{kComp, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("CMOB")},
                              {kComp, "OMFI:MOBJ:MobID", "omfi:UID", compId},
                              {kComp, "OMFI:MOBJ:Name", "omfi:String", cstr("cut")},
                              {kComp, "OMFI:MOBJ:Slots", "omfi:ObjRefArray", refList({kCompSlot})},
                              {kComp, "OMFI:MOBJ:UserAttributes", "omfi:ObjRef", be32(kAttr)},
                              {kAttr, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("ATTR")},
                              {kAttr, "OMFI:ATTR:AttrRefs", "omfi:ObjRefArray", refList({kAttb})},
                              {kAttb, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("ATTB")},
                              {kAttb, "OMFI:ATTB:Kind", "omfi:AttrKind", be16(2)},
                              {kAttb, "OMFI:ATTB:Name", "omfi:String", cstr("Comments")},
                              {kAttb, "OMFI:ATTB:StringAttribute", "omfi:String", cstr("take 2")},
                              {kCompSlot, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("MSLT")},
                              {kCompSlot, "OMFI:MSLT:EditRate", "omfi:Rational", words({25, 1})},
                              {kCompSlot, "OMFI:MSLT:Segment", "omfi:ObjRef", be32(kSeq)},
                              {kCompSlot, "OMFI:MSLT:TrackDesc", "omfi:ObjRef", be32(kCompTrkd)},
                              {kCompTrkd, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("TRKD")},
                              {kCompTrkd, "OMFI:TRKD:TrackID", "omfi:UInt32", be32(1)},
                              {kCompTrkd, "OMFI:TRKD:TrackName", "omfi:String", cstr("V1")},
                              {kSeq, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SEQU")},
                              {kSeq, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(319)},
                              {kSeq, "OMFI:CPNT:Length", "omfi:Length32", be32(2)},
                              {kSeq, "OMFI:SEQU:Components", "omfi:ObjRefArray", refList({kClipA, kTran, kClipB})},
                              {kTran, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("TRAN")},
                              {kTran, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(319)},
                              {kTran, "OMFI:CPNT:Length", "omfi:Length32", be32(0)}})
      set(rows, r.object, r.property, r.type, r.bytes);
    clip(kClipA, 0);
    clip(kClipB, 1);
  };
  struct Case {
    const char* what;
    std::function<void(Rows&)> change;
    const char* error; // "" when the file reads
  };
  // Objects of minimalFile: 300 master, 307 picture mob, 311 its CDCI
  // descriptor, 312 sound mob, 316 its AIFD descriptor, 319 picture kind.
  const Case kCases[] = {
    {"as laid out", [](Rows&) {}, ""},
    {"a composition with a transition and a comment", composition, ""},
    {"a revision-1 header", [&](Rows& r) { set(r, 1, "OMFI:HEAD:Version", "omfi:VersionType", Bytes{1, 0}); }, ""},
    {"a reference list counting more than it holds",
     [&](Rows& r) { set(r, 1, "OMFI:HEAD:Mobs", "omfi:ObjRefArray", Bytes{0, 4, 0, 0, 1, 44}); },
     "is not a list of references"},
    {"a data kind without its definition",
     [&](Rows& r) { set(r, 1, "OMFI:HEAD:Mobs", "omfi:ObjRefArray", refList({300})), set(r, 303, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(77)); },
     "data kind object 77 is missing"},
    {"a sound summary that is no header",
     [&](Rows& r) { set(r, 316, "OMFI:AIFD:Summary", "omfi:DataValue", text("RIFF....WAVE")); },
     "is not a sound file header"},
    {"a sequence that holds itself",
     [&](Rows& r) { composition(r), set(r, kSeq, "OMFI:SEQU:Components", "omfi:ObjRefArray", refList({kSeq})); },
     "sequences nested deeper"},
    {"a displayed part below the picture",
     [&](Rows& r) {
       set(r, 311, "OMFI:DIDD:DisplayYOffset", "omfi:Int32", be32(4));
       set(r, 311, "OMFI:DIDD:DisplayHeight", "omfi:UInt32", be32(8));
       set(r, 311, "OMFI:DIDD:DisplayWidth", "omfi:UInt32", be32(16));
     },
     "impossible sizes"},
    {"a sequence naming one sequence a thousand times, three deep",
     [&](Rows& r) {
       composition(r);
       const auto many = [](uint32_t o) {
         Bytes b = be16(1000);
         for (int i = 0; i < 1000; ++i) {
           const Bytes w = be32(o);
           b.insert(b.end(), w.begin(), w.end());
         }
         return b;
       };
       for (uint32_t o : {uint32_t(kSeq), 950u, 951u}) {
         set(r, o, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("SEQU"));
         set(r, o, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(319));
         set(r, o, "OMFI:CPNT:Length", "omfi:Length32", be32(0));
         set(r, o, "OMFI:SEQU:Components", "omfi:ObjRefArray", many(o == kSeq ? 950 : o == 950 ? 951 : 952));
       }
       set(r, 952, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("FILL"));
       set(r, 952, "OMFI:CPNT:DataKind", "omfi:ObjRef", be32(319));
       set(r, 952, "OMFI:CPNT:Length", "omfi:Length32", be32(0));
     },
     "segments"},
    // Classes named the OMF 1.0 way (read by the 1.0 model, test_omf10)
    // under a version-2 header.
    {"a version-2 header in the OMF 1.0 object model",
     [](Rows& r) {
       for (bentolayout::Row& x : r)
         if (!strcmp(x.property, "OMFI:OOBJ:ObjClass")) x.property = "OMFI:ObjID";
     },
     "OMF 1.0 object model says version 2"},
    {"a mob of an unknown class", [&](Rows& r) { set(r, 300, "OMFI:OOBJ:ObjClass", "omfi:ClassID", text("XMOB")); },
     "is of class XMOB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Rows rows = minimalFile(pictures, samples, 3840);
    c.change(rows);
    const Bytes b = bentolayout::layout(rows, false);
    omf::File f;
    std::string error;
    const bool ok = omf::read(memoryReader(b), b.size(), &f, &error);
    if (*c.error) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      continue;
    }
    ASSERT_TRUE(ok) << c.what << ": " << error;
    const omf::Mob* pic = f.findMob(omf::MobId{0x54455354, 1, 1});
    ASSERT_TRUE(pic) << c.what;
    EXPECT_EQ(pic->kind, omf::MobKind::File);
    EXPECT_EQ(pic->descriptor.codec, "CDCI");
    EXPECT_EQ(pic->descriptor.width, 16);
    const omf::Mob* snd = f.findMob(omf::MobId{0x54455354, 1, 2});
    ASSERT_TRUE(snd) << c.what;
    EXPECT_EQ(std::vector<int32_t>({snd->descriptor.bits, snd->descriptor.channels}), std::vector<int32_t>({16, 1}));
    ASSERT_EQ(f.media.size(), 2u);
    EXPECT_EQ(f.media[0].offsets, (std::vector<uint64_t>{0, 256, 512}));
    EXPECT_EQ(f.revision, std::string(c.what) == "a revision-1 header" ? 0 : 2);
    const omf::Mob* comp = f.findMob(omf::MobId{0x54455354, 1, 9});
    if (c.change && std::string(c.what).find("composition") != std::string::npos) {
      ASSERT_TRUE(comp);
      EXPECT_EQ(comp->kind, omf::MobKind::Composition);
      ASSERT_EQ(comp->comments.size(), 1u);
      EXPECT_EQ(comp->comments[0], std::make_pair(std::string("Comments"), std::string("take 2")));
      ASSERT_EQ(comp->tracks.size(), 1u);
      EXPECT_EQ(comp->tracks[0].name, "V1");
      ASSERT_EQ(comp->tracks[0].components.size(), 2u);
      EXPECT_EQ(comp->tracks[0].components[1].startTime, 1);
      // Its clips reach the picture file mob.
      EXPECT_EQ(f.resolveFileMob(*comp, 1), pic);
    }
  }
}

// References as Bento-based writers keep them: keys that each value's
// reference list turns into objects, in either byte order, read to the same
// mobs and media as plain ids; a list that lacks a key, is missing or is
// not made of pairs is refused with the reason.
TEST(OmfBento, ReferencesThroughReferenceListsReadOrAreRefused)
{
  const Bytes pictures(2 * 16 * 8 * 2, 0x80), samples(3840 * 2, 0x11);
  struct Case {
    const char* what;
    bool little;
    int damage;
    const char* error; // "" when the file reads
    bool wide;         // references of 8 bytes each
  };
  const Case kCases[] = {
    {"keys in reference lists", false, 0, "", false},
    {"keys in reference lists, little-endian", true, 0, "", false},
    {"keys of 8 bytes", false, 0, "", true},
    {"keys of 8 bytes, little-endian", true, 0, "", true},
    {"a list lacking the last key", false, 1, "that its reference list lacks", false},
    {"a list lacking the last key of 8 bytes", false, 1, "that its reference list lacks", true},
    {"a list whose recording object is missing", false, 2, "is missing", false},
    {"a list that is not pairs", false, 3, "not a list of pairs", false},
  };
  for (const Case& c : kCases) {
    bentolayout::Keyed keyed;
    keyed.on = true;
    keyed.damage = c.damage;
    keyed.wide = c.wide;
    const Bytes b = bentolayout::layout(minimalFile(pictures, samples, 3840), c.little, keyed);
    omf::File f;
    std::string error;
    const bool ok = omf::read(memoryReader(b), b.size(), &f, &error);
    if (*c.error) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      continue;
    }
    ASSERT_TRUE(ok) << c.what << ": " << error;
    const omf::Mob* pic = f.findMob(omf::MobId{0x54455354, 1, 1});
    const omf::Mob* snd = f.findMob(omf::MobId{0x54455354, 1, 2});
    const omf::Mob* master = f.findMob(omf::MobId{0x54455354, 1, 3});
    ASSERT_TRUE(pic && snd && master) << c.what;
    EXPECT_EQ(pic->descriptor.codec, "CDCI") << c.what;
    EXPECT_EQ(pic->descriptor.width, 16) << c.what;
    EXPECT_EQ(snd->descriptor.bits, 16) << c.what;
    ASSERT_EQ(master->tracks.size(), 2u) << c.what;
    EXPECT_EQ(f.resolveFileMob(*master, 1), pic) << c.what;
    EXPECT_EQ(f.resolveFileMob(*master, 2), snd) << c.what;
    ASSERT_EQ(f.media.size(), 2u) << c.what;
    EXPECT_EQ(f.media[0].offsets, (std::vector<uint64_t>{0, 256, 512})) << c.what;
  }
}

} // namespace
