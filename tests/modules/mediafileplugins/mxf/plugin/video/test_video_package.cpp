// The own-index reader's content-package scan: on ffmpeg files with sound
// every package gives the picture and sound elements ffprobe lists; on
// written files the 512-byte unit padding is found at frame 0, and the walk
// stops at a partition pack and at a run of empty items.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "mxffixtures.h"
#include "mxfparse.h"
#include "mxfwrite.h"
#include "mxfvideokinds.h"

using namespace mxflib;

namespace {

// Runs the whole identification over a real file, unlike Written below, which sets the state by
// hand. The result stays -1 when the file can't be opened, so a test has to check for 0 before it
// uses the state.
struct Parsed {
  MxfParseState s;
  int32_t result = -1;
  explicit Parsed(const std::string& path)
  {
    s.m_openPath = path;
    s.m_mxfFile = std::make_shared<MXFFile>();
    if (s.m_mxfFile->Open(path)) result = GetMXFProperties(s);
  }
};

std::vector<mxffix::Packet> Packets(const std::string& path, const char* stream)
{
  std::vector<mxffix::Packet> out;
  std::istringstream in(mxffix::Run(std::string("ffprobe -v error -select_streams ") + stream +
                                    " -show_entries packet=pos,size,dts -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    mxffix::Packet p{};
    // ffprobe prints packet fields in its own fixed order, dts, size, pos, whatever order the
    // command names them in. A row without three numbers, such as one with N/A for its dts, is
    // dropped, which shifts the index of the packets after it.
    if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &p.dts, &p.size, &p.pos) == 3) out.push_back(p);
  }
  return out;
}

// The video argument goes into the command unquoted, since it carries several options at once. At
// 25 frames a second, 0.32 seconds gives 8 frames, so 7 is the last frame a test may ask for. An
// empty return means that no readable file is there.
std::string MadeWithSound(const char* name, const char* video)
{
  std::string path = mxffix::Dir() + "/" + name + ".mxf";
  std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i "
                                "sine=r=48000 -t 0.32 ") +
                    video + " -c:a pcm_s24le -f mxf '" + path + "' 2>&1";
  mxffix::Run(cmd);
  std::ifstream f(path);
  return f.good() ? path : "";
}

// Files with picture and sound in every content package.
std::string PackageFile(const std::string& name)
{
  if (name == "dnxhd_sound") return MadeWithSound("dnxhd_sound", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p");
  return mxffix::Path(name);
}

class MxfVideoPackageFiles : public ::testing::TestWithParam<const char*> {};

// Packet n of each stream is taken to belong to package n, which is why the sound and picture
// counts must be equal. The order runs up and then down, so that a scan can't depend on the
// previous one having been for the package before it; the last package is scanned twice in a row.
TEST_P(MxfVideoPackageFiles, EveryPackageGivesProbesPictureAndSound)
{
  std::string path = PackageFile(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam();
  Parsed o(path);
  ASSERT_EQ(o.result, 0);
  auto video = Packets(path, "v:0");
  auto sound = Packets(path, "a:0");
  ASSERT_FALSE(video.empty());
  ASSERT_EQ(sound.size(), video.size());
  std::vector<size_t> order;
  for (size_t n = 0; n < video.size(); ++n) order.push_back(n);
  for (size_t n = video.size(); n-- > 0;) order.push_back(n);
  for (size_t n : order) {
    ASSERT_TRUE(MxfScanContentPackage(o.s, int64_t(n))) << n;
    const auto& c = o.s.m_videoPackage;
    EXPECT_EQ(c.pictureLength, uint64_t(video[n].size)) << n;
    // ffprobe's position is the start of the element's key, while the scan gives the start of its
    // value. Between them lie the 16-byte key and a BER length of 1 to 9 bytes, hence 17 to 25.
    EXPECT_GE(c.picture - video[n].pos, 17) << n;
    EXPECT_LE(c.picture - video[n].pos, 25) << n;
    ASSERT_EQ(c.sounds, 1) << n;
    EXPECT_EQ(c.soundLength[0], uint64_t(sound[n].size)) << n;
    EXPECT_GE(c.sound[0] - sound[n].pos, 17) << n;
    EXPECT_LE(c.sound[0] - sound[n].pos, 25) << n;
    EXPECT_EQ(c.anc, -1);
  }
  EXPECT_EQ(o.s.m_unitPadding, 0);
  EXPECT_FALSE(MxfScanContentPackage(o.s, int64_t(video.size()) + 3));
}

// The parameter becomes the suffix of the test name, so a new entry may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfVideoPackageFiles,
                         ::testing::Values("dnxhd_sound", "op1a_mpeg2_420", "op1a_mpeg2_422", "dv"),
                         [](const auto& info) { return std::string(info.param); });

// The own-index reader of kind 3 takes the package's picture.
TEST(MxfVideoPackage, OwnIndexReaderPlansThePackagesPicture)
{
  std::string path = PackageFile("dnxhd_sound");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  Parsed o(path);
  ASSERT_EQ(o.result, 0);
  ASSERT_EQ(o.s.m_essenceKind, 3u);
  ASSERT_TRUE(MxfUsesPackageReader(o.s));
  for (uint32_t n : {0u, 7u, 3u}) {
    MxfVideoPlan p;
    ASSERT_EQ(MxfPlanVideoFrame(o.s, n, {}, &p), 0);
    // Planning runs the package scan and leaves its outcome in the state, so the planned read can
    // be compared with it. The frames are out of order, and a package kept from the frame before
    // would show here as a wrong unit.
    EXPECT_EQ(o.s.m_videoPackage.unit, int64_t(n));
    EXPECT_EQ(p.part[0].at, o.s.m_videoPackage.picture);
    EXPECT_TRUE(p.refIndexFlags);
  }
}

using mxfwrite::BE;
using mxfwrite::Bytes;
using mxfwrite::IndexSegment;

// The length always takes the long form, 0x83 and three bytes, so a value starts exactly 20 bytes
// after its key. The offsets worked out in the tests rest on that 20. Values must stay below 16
// MiB to fit the three bytes.
Bytes Klv(const Bytes& key16, const Bytes& value)
{
  Bytes v = key16;
  v.push_back(0x83);
  BE(v, value.size(), 3);
  v.insert(v.end(), value.begin(), value.end());
  return v;
}

Bytes Key(uint8_t item)
{
  return {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, item, 0x01, 0x01, 0x01};
}


// The file is a 108-byte header partition (20 bytes of key and length, 88 of zeros) followed by
// the essence bytes. The offsets are relative to the essence start, not to the file.
struct Written {
  std::string path;
  MxfParseState s;
  int64_t essence = 0;
  Written(const Bytes& essenceBytes, const std::vector<uint64_t>& offsets)
  {
    char t[] = "/tmp/lumrix_mxfpkg_XXXXXX";
    int fd = mkstemp(t);
    // mkstemp is needed only to reserve a unique name; the bytes are written through a stream
    // opened by path.
    if (fd >= 0) close(fd);
    path = t;
    Bytes file = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00, 0x83};
    BE(file, 88, 3);
    file.resize(file.size() + 88, 0);
    essence = int64_t(file.size());
    file.insert(file.end(), essenceBytes.begin(), essenceBytes.end());
    // The stream is a temporary, closed and flushed at the end of this statement, so the bytes are
    // on disk before the state opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    s.m_mxfFile = std::make_shared<MXFFile>();
    s.m_mxfFile->Open(path);
    s.m_essenceKind = 3;
    s.m_layoutKind = 3;
    s.m_firstEssencePos = essence;
    MxfPartitionRecord r{};
    r.bodySID = 1;
    r.essenceStart = essence;
    s.m_partitions.push_back(r);
    s.m_partitionFill = 1;
    Bytes ix = IndexSegment(offsets);
    ScanIndexSegments(s.m_ownIndex, ix.data(), int32_t(ix.size()));
  }
  // This runs before the members are destroyed, so the name is removed while the state may still
  // have the file open, which POSIX allows.
  ~Written() { std::remove(path.c_str()); }
};

Bytes Picture(uint32_t n, uint32_t size)
{
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(n * 31 + i * 3 + 5);
  return b;
}

TEST(MxfVideoPackage, UnitPaddingIsFoundAtFrameZero)
{
  Bytes essence;
  std::vector<uint64_t> offsets;
  std::vector<Bytes> pictures;
  for (uint32_t n = 0; n < 5; ++n) {
    // Package 0 takes 320 bytes of picture and 116 of sound, then 512 of padding. Package 1
    // therefore starts at 948, but the index says 436, and the scan has to add 512 for each unit
    // before it.
    offsets.push_back(essence.size() - 512 * n);  // the index does not count the padding
    pictures.push_back(Picture(n, 300 + 40 * n));
    Bytes k = Klv(Key(0x15), pictures.back());
    Bytes snd = Klv(Key(0x16), Bytes(96, 1));
    essence.insert(essence.end(), k.begin(), k.end());
    essence.insert(essence.end(), snd.begin(), snd.end());
    essence.resize(essence.size() + 512, 0);
  }
  // The closing offset gives the last unit an end; all five paddings are taken off it.
  offsets.push_back(essence.size() - 512 * 5);
  Written w(essence, offsets);
  for (uint32_t n = 0; n < 5; ++n) {
    ASSERT_TRUE(MxfScanContentPackage(w.s, n)) << n;
    EXPECT_EQ(w.s.m_unitPadding, 1);
    EXPECT_EQ(w.s.m_videoPackage.pictureLength, pictures[n].size()) << n;
    EXPECT_EQ(w.s.m_videoPackage.sounds, 1) << n;
    MxfVideoPlan p;
    ASSERT_EQ(MxfPlanVideoFrame(w.s, n, {}, &p), 0) << n;
    Bytes got(p.part[0].size + 8);
    ASSERT_EQ(MxfReadPlannedFrame(w.s, p, nullptr, got.data(), uint32_t(got.size())), int32_t(pictures[n].size()));
    got.resize(pictures[n].size());
    EXPECT_TRUE(got == pictures[n]) << n;
  }
}

// A sound element whose coded length is past belief (above 599,999 bytes)
// is taken to hold the unit's samples in the stream's layout, so that the
// elements behind it are still found.
TEST(MxfVideoPackage, SoundLengthPastBeliefIsTheUnitsSamples)
{
  const uint32_t soundBytes = 1920 * 2 * 2;  // 25 frames a second, two 16-bit channels
  Bytes pkg = Klv(Key(0x15), Picture(0, 200));
  Bytes snd = Klv(Key(0x16), Bytes(soundBytes, 7));
  // The length bytes sit at 17 to 19, after the key and 0x83. The true 7,680 is 00 1E 00, so
  // setting the first of them is what makes the length too large.
  snd[17] = 0x1E;  // coded length 0x1E1E00: 1,973,760 bytes
  snd[18] = 0x1E;
  pkg.insert(pkg.end(), snd.begin(), snd.end());
  Bytes data = Klv(Key(0x17), Bytes(40, 9));
  pkg.insert(pkg.end(), data.begin(), data.end());
  Bytes essence = pkg;
  Bytes two = Klv(Key(0x15), Picture(1, 200));
  essence.insert(essence.end(), two.begin(), two.end());
  for (bool layoutKnown : {true, false}) {
    // A new file and state for each pass, so that no layout or scan result carries over from the
    // first.
    Written w(essence, {0, pkg.size(), essence.size()});
    if (layoutKnown) {
      w.s.m_audio.wfx.channels = 2;
      w.s.m_audio.wfx.bitsPerSample = 16;
      w.s.m_video.rate = 25;
      w.s.m_video.scale = 1;
    }
    ASSERT_TRUE(MxfScanContentPackage(w.s, 0)) << layoutKnown;
    const auto& c = w.s.m_videoPackage;
    EXPECT_EQ(c.pictureLength, 200u);
    if (layoutKnown) {
      ASSERT_EQ(c.sounds, 1);
      EXPECT_EQ(c.soundLength[0], soundBytes);
      EXPECT_EQ(c.ancLength, 40u);
      // The package is 220 + 7,700 + 60 = 7,980 bytes, so the data key is at 7,920 and its value
      // at 7,940. The walk gets there only by stepping over 7,680 bytes of sound instead of the
      // coded length.
      EXPECT_EQ(c.anc, w.essence + int64_t(pkg.size() - data.size() + 20));
    } else {
      // Without a layout the walk ends at the element that runs out.
      EXPECT_EQ(c.sounds, 0);
      EXPECT_LT(c.anc, 0);
    }
  }
}

TEST(MxfVideoPackage, WalkStopsAtPartitionsAndEmptyRuns)
{
  struct Case {
    const char* name;
    bool partitionFirst;  // a partition pack before the picture
    int emptyItems;       // zero-length items before the picture
    bool found;
  };
  const Case cases[] = {
      {"picture after a few empty items", false, 3, true},
      {"more than 16 empty items end the walk", false, 17, false},
      {"a partition pack ends the walk", true, 0, false},
  };
  for (const Case& c : cases) {
    Bytes pkg;
    if (c.partitionFirst) {
      // Bytes 4 and 5 are 02 05 here, where the element keys have 01 02.
      Bytes pp = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x03, 0x04, 0x00};
      Bytes k = Klv(pp, Bytes(88, 0));
      pkg.insert(pkg.end(), k.begin(), k.end());
    }
    for (int i = 0; i < c.emptyItems; ++i) {
      Bytes k = Klv(Key(0x01), Bytes());
      pkg.insert(pkg.end(), k.begin(), k.end());
    }
    Bytes k = Klv(Key(0x15), Picture(0, 200));
    pkg.insert(pkg.end(), k.begin(), k.end());
    Bytes two = Klv(Key(0x15), Picture(1, 200));
    Bytes essence = pkg;
    essence.insert(essence.end(), two.begin(), two.end());
    Written w(essence, {0, pkg.size(), essence.size()});
    EXPECT_EQ(MxfScanContentPackage(w.s, 0), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(w.s.m_videoPackage.pictureLength, 200u) << c.name;
    }
  }
}

// The walk over a package in memory: elements by item type, at most 34
// sound elements, and never a byte read outside the buffer when the
// package is cut anywhere.
TEST(MxfVideoPackage, WalkInMemoryFindsElementsAndStaysInside)
{
  Bytes pkg;
  // Appends one element and returns where its value starts in the buffer, which is the form in
  // which the in-memory scan reports positions.
  auto add = [&](uint8_t item, uint32_t size) {
    size_t value = pkg.size() + 20;
    Bytes k = Klv(Key(item), Picture(item, size));
    pkg.insert(pkg.end(), k.begin(), k.end());
    return int64_t(value);
  };
  add(0x04, 28);
  int64_t pic = add(0x15, 900);
  int64_t snd0 = add(0x16, 120);
  // With the one before, this makes 36 sound elements, two more than are recorded. The data
  // element behind them must still be found, so the walk goes on when the sound list is full.
  for (int i = 1; i < 36; ++i) add(0x16, 8);
  int64_t data = add(0x17, 64);
  MxfParseState::VideoPackage c;
  ASSERT_TRUE(MxfScanPackageBytes(pkg.data(), pkg.size(), &c));
  EXPECT_EQ(c.picture, pic);
  EXPECT_EQ(c.pictureLength, 900u);
  EXPECT_EQ(c.sounds, 34);
  EXPECT_EQ(c.sound[0], snd0);
  EXPECT_EQ(c.soundLength[0], 120u);
  EXPECT_EQ(c.anc, data);
  EXPECT_EQ(c.ancLength, 64u);
  for (size_t cut = 0; cut < pkg.size(); cut += 7) {
    Bytes part(pkg.begin(), pkg.begin() + long(cut));
    MxfParseState::VideoPackage d;
    bool found = MxfScanPackageBytes(part.data(), part.size(), &d);
    // The picture's value runs from 68 to 968, so cuts up to 966 must fail and those from 973 on
    // succeed, even where the sound behind it is cut.
    EXPECT_EQ(found, cut >= size_t(pic) + 900) << cut;
    if (d.picture >= 0) {
      EXPECT_LE(size_t(d.picture) + d.pictureLength, cut);
    }
    for (int i = 0; i < d.sounds; ++i) EXPECT_LE(size_t(d.sound[i]) + d.soundLength[i], cut);
  }
  EXPECT_FALSE(MxfScanPackageBytes(nullptr, 10, &c));
}

// The data element of a package is found for the ancillary readers.
TEST(MxfVideoPackage, DataElementOfThePackage)
{
  Bytes essence;
  std::vector<uint64_t> offsets;
  for (uint32_t n = 0; n < 3; ++n) {
    offsets.push_back(essence.size());
    for (auto& k : {Klv(Key(0x15), Picture(n, 200)), Klv(Key(0x17), Picture(n + 9, 40 + n))})
      essence.insert(essence.end(), k.begin(), k.end());
  }
  offsets.push_back(essence.size());
  Written w(essence, offsets);
  for (uint32_t n : {1u, 0u, 2u}) {
    int64_t at = 0;
    uint32_t len = 0;
    ASSERT_TRUE(MxfFindDataElement(w.s, n, &at, &len)) << n;
    EXPECT_EQ(len, 40u + n);
    // Each picture element is 220 bytes, then come 20 bytes of the data element's key and length.
    // For frame 1 that is 280 + 240 = 520 from the essence start. The lengths 40, 41 and 42
    // differ, so an answer from the wrong package shows.
    EXPECT_EQ(at, w.essence + int64_t(offsets[n]) + 220 + 20);
  }
}

}  // namespace
