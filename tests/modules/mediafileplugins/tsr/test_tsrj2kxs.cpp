// JPEG 2000 and JPEG XS in hand-built transport streams: every picture is
// read whole (the codestreams ffmpeg's encoder made, or the synthetic JPEG
// XS payload), at the rate and with the field layout the stream declares.
#include <dirent.h>

#include <algorithm>

#include "tsmux.h"
#include "tsrfixtures.h"

namespace {

// Builds transport streams by hand and checks that the host gives back each picture's codestream
// byte for byte. Be16 and Box make the header in front of a JPEG 2000 picture, Codestreams gets
// the pictures from ffmpeg, and tsmux::Writer packs each access unit with a 90 kHz time. ReadAll
// then opens the written file and collects frames and flags for the tests to compare. The JPEG XS
// test needs no ffmpeg, as its payload is a byte pattern.
void Be16(std::vector<uint8_t>* v, uint32_t x)
{
  v->push_back(uint8_t(x >> 8));
  v->push_back(uint8_t(x));
}

// Puts the four-letter name straight before the body, with no length field, unlike the jxes box
// further down, which starts with its size of 12.
std::vector<uint8_t> Box(const char* name, std::vector<uint8_t> body)
{
  std::vector<uint8_t> b(name, name + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Codestreams of ffmpeg's jpeg2000 encoder, one per picture.
std::vector<std::vector<uint8_t>> Codestreams(const char* size, int frames)
{
  std::vector<std::vector<uint8_t>> out;
  const std::string dir = tsrfix::Folder() + "/j2k_" + size;
  pt::run("mkdir -p '" + dir + "'");
  // An empty list tells the caller that the pictures could not be made, and the test then skips.
  if (pt::run(tsrfix::Ffmpeg("-f lavfi -i testsrc2=size=" + std::string(size) + ":rate=25 -frames:v " +
                             std::to_string(frames) + " -c:v jpeg2000 -format j2k -pix_fmt yuv422p '" + dir +
                             "/f%03d.j2k'")) != 0)
    return out;
  // ffmpeg numbers its output files from 1.
  for (int i = 1; i <= frames; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/f%03d.j2k", i);
    out.push_back(pt::readFile(dir + name));
    // FF 4F is the marker a bare JPEG 2000 codestream starts with. One file without it discards
    // the whole set, so the tests never run on part of one.
    if (out.back().size() < 4 || out.back()[0] != 0xFF || out.back()[1] != 0x4F) return {};
  }
  return out;
}

// The three lists run in step, one entry per picture in index order; all stay empty when the file
// does not open.
struct Read {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> pictureFlags, flags;
  XJQVIDEO vid{};
};

// Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value; the
// callers therefore assert the number of frames before they index them.
Read ReadAll(const std::string& path, uint32_t expected)
{
  Read r;
  pt::OpenedFile f(path);
  EXPECT_NE(f.h, nullptr) << path;
  if (!f.h) return r;
  r.vid = f.vid;
  EXPECT_EQ(f.vid.length, expected);
  // One buffer serves all pictures, so the size reported here must cover the largest: in the JPEG
  // XS test they grow from 3004 bytes to 3683.
  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::RawFrame rec(size);
  for (uint32_t i = 0; i < f.vid.length; ++i) {
    // Cleared before each read, so that bits from the picture before are not taken for this one's.
    rec.rec.pictureFlags = 0;
    EXPECT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << i;
    r.frames.emplace_back(rec.buf.begin(), rec.buf.begin() + rec.rec.length);
    r.pictureFlags.push_back(rec.rec.pictureFlags);
    r.flags.push_back(rec.rec.flags);
    EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, i, 2), i);  // every picture stands alone
  }
  // Backwards as well.
  for (uint32_t i = f.vid.length; i-- > 0;) {
    EXPECT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << i;
    // Compares only as many bytes as the forward read stored, because the buffer can be longer
    // than the picture.
    EXPECT_TRUE(std::equal(r.frames[i].begin(), r.frames[i].end(), rec.buf.begin())) << i;
  }
  return r;
}

TEST(TsrJpeg2000, ProgressivePicturesAtTheirDeclaredRate)
{
  const auto cs = Codestreams("320x240", 12);
  if (cs.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make JPEG 2000 codestreams";
  // The descriptor is left empty, so the rate has to come from the frat box of the pictures.
  tsmux::Writer w(0x21, {});
  for (size_t i = 0; i < cs.size(); ++i) {
    // Access unit header: elsm, frat (25/1), fiel (one field), then the codestream.
    std::vector<uint8_t> au = Box("elsm", {});
    std::vector<uint8_t> frat;
    // The denominator goes first: 1, then 25.
    Be16(&frat, 1);
    Be16(&frat, 25);
    auto b = Box("frat", frat);
    au.insert(au.end(), b.begin(), b.end());
    b = Box("fiel", {1, 0});
    au.insert(au.end(), b.begin(), b.end());
    au.insert(au.end(), cs[i].begin(), cs[i].end());
    // Times start at one second and step by 90000 / 25 = 3600.
    w.Picture(au, 90000 + i * 3600);
  }
  pt::TempDir dir;
  const std::string path = dir.file("j2k.ts");
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  const Read r = ReadAll(path, uint32_t(cs.size()));
  ASSERT_EQ(r.frames.size(), cs.size());
  EXPECT_EQ(r.vid.rate, 25u);
  EXPECT_EQ(r.vid.scale, 1u);
  EXPECT_EQ(r.vid.bmi.width, 320);
  EXPECT_EQ(r.vid.bmi.height, 240);
  for (size_t i = 0; i < cs.size(); ++i) {
    // The stored picture is the codestream alone; the elsm, frat and fiel boxes are gone.
    EXPECT_EQ(r.frames[i], cs[i]) << "picture " << i;
    EXPECT_EQ(r.flags[i] & 0xB0000000u, 0x10000000u);
    EXPECT_EQ(r.pictureFlags[i] & 0x60000u, 0u);
  }
  // Decoded reads: ffmpeg's decode of each codestream as uyvy422.
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  // uyvy422 takes two bytes a pixel, 153600 for this size.
  const size_t bytes = 320 * 240 * 2;
  pt::RawFrame pic{uint32_t(bytes)};
  // Neighbours first, then jumps forward to the last picture, then one back.
  for (uint32_t k : {0u, 1u, 7u, 11u, 3u}) {
    std::vector<uint8_t> want;
    const std::string one = dir.file("one.j2k");
    ASSERT_TRUE(pt::writeFile(one, cs[k].data(), cs[k].size()));
    ASSERT_EQ(pt::run(tsrfix::Ffmpeg("-i '" + one + "' -pix_fmt uyvy422 -f rawvideo -"), &want), 0);
    ASSERT_EQ(want.size(), bytes);
    ASSERT_EQ(mfReadFrameUnc(&f.h, k, 1, 1, MF_READ_VIDEO, pic.get(), nullptr, 0), 0u) << k;
    EXPECT_TRUE(pic.buf == want) << k << " psnr " << pt::psnr(pic.buf.data(), want.data(), bytes);
  }
}

TEST(TsrJpeg2000, FieldPairsCarryBothCodestreams)
{
  const auto cs = Codestreams("320x120", 12);  // one field each
  if (cs.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make JPEG 2000 codestreams";
  tsmux::Writer w(0x21, {});
  // Two codestreams make one picture, so the 12 fields give 6.
  const size_t pictures = cs.size() / 2;
  for (size_t i = 0; i < pictures; ++i) {
    std::vector<uint8_t> au = Box("elsm", {});
    std::vector<uint8_t> frat;
    // Denominator first again, for 30000/1001; the time step below is 90000 x 1001 / 30000 = 3003.
    Be16(&frat, 1001);
    Be16(&frat, 30000);
    auto b = Box("frat", frat);
    au.insert(au.end(), b.begin(), b.end());
    b = Box("fiel", {2, 1});
    au.insert(au.end(), b.begin(), b.end());
    // The two fields follow each other with no box between them, behind a single header.
    au.insert(au.end(), cs[2 * i].begin(), cs[2 * i].end());
    au.insert(au.end(), cs[2 * i + 1].begin(), cs[2 * i + 1].end());
    w.Picture(au, 90000 + i * 3003);
  }
  pt::TempDir dir;
  const std::string path = dir.file("j2k_fields.ts");
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  const Read r = ReadAll(path, uint32_t(pictures));
  ASSERT_EQ(r.frames.size(), pictures);
  EXPECT_EQ(r.vid.rate, 30000u);
  EXPECT_EQ(r.vid.scale, 1001u);
  EXPECT_EQ(r.vid.bmi.height, 240);  // two fields of 120 lines
  EXPECT_EQ(r.vid.pictureFlags & 0x300u, 0x100u);
  for (size_t i = 0; i < pictures; ++i) {
    std::vector<uint8_t> both(cs[2 * i]);
    both.insert(both.end(), cs[2 * i + 1].begin(), cs[2 * i + 1].end());
    EXPECT_EQ(r.frames[i], both) << "picture " << i;
    EXPECT_EQ(r.pictureFlags[i] & 0x60000u, 0x60000u);
  }
}

TEST(TsrJpegXs, PicturesBehindTheirDescriptor)
{
  // The JPEG XS video descriptor: 1920 x 1080 at 30000/1001.
  std::vector<uint8_t> d = {0x3F, 20, 0x14, 0};
  Be16(&d, 1920);
  Be16(&d, 1080);
  d.insert(d.end(), {0, 0, 0, 0, 0x02, 0});
  Be16(&d, 30000);
  d.resize(22, 0);
  // The length leaves out the tag and length bytes themselves: 22 - 2 = 20. Taking it from the
  // vector keeps it right when fields are added.
  d[1] = uint8_t(d.size() - 2);
  tsmux::Writer w(0x32, d);
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 8; ++i) {
    // FF 10 is the JPEG XS start marker. The pattern behind it depends on i in both content and
    // length, so a swapped or cut picture cannot compare equal.
    std::vector<uint8_t> pic = {0xFF, 0x10, 0xFF, 0x50};
    for (int k = 0; k < 3000 + 97 * i; ++k) pic.push_back(uint8_t(k * 7 + i));
    pictures.push_back(pic);
    // A "jxes" box ahead of the codestream, which the reader skips.
    std::vector<uint8_t> au = {0, 0, 0, 12, 'j', 'x', 'e', 's', 1, 2, 3, 4};
    au.insert(au.end(), pic.begin(), pic.end());
    w.Picture(au, 90000 + uint64_t(i) * 3003);
  }
  pt::TempDir dir;
  const std::string path = dir.file("jxs.ts");
  ASSERT_TRUE(pt::writeFile(path, w.Bytes().data(), w.Bytes().size()));
  const Read r = ReadAll(path, uint32_t(pictures.size()));
  ASSERT_EQ(r.frames.size(), pictures.size());
  EXPECT_EQ(r.vid.bmi.width, 1920);
  EXPECT_EQ(r.vid.bmi.height, 1080);
  EXPECT_EQ(r.vid.rate, 30000u);
  EXPECT_EQ(r.vid.scale, 1001u);
  // The frames must begin at FF 10, without the 12 bytes of the jxes box.
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(r.frames[i], pictures[i]) << "picture " << i;
}

}  // namespace
