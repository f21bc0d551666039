// Per-kind frame layouts that ffmpeg does not write (constant-size Avid and
// P2 packages, AVC-Intra clips, picture-only packages with lines, camera
// raw, clip wrapping, field pairs, two edit units a frame): small files
// written here, the parse state set as identification leaves it, and each
// frame's planned bytes and answer checked against what the writer put
// there. Damaged files give a clear failure and nothing outside the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mxfparse.h"
#include "mxfwrite.h"
#include "mxfvideokinds.h"

using namespace mxflib;

namespace {

using mxfwrite::BE;
using mxfwrite::Bytes;
using mxfwrite::IndexSegment;

// A KLV with a key of item type `item` and a BER length of `berBytes`
// bytes (1: short form, else 0x80 | (berBytes - 1) and the length).
Bytes Klv(uint8_t item, const Bytes& value, int berBytes = 4)
{
  Bytes v = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, item, 0x01, 0x01, 0x01};
  if (berBytes == 1) {
    v.push_back(static_cast<uint8_t>(value.size()));
  } else {
    v.push_back(static_cast<uint8_t>(0x80 | (berBytes - 1)));
    BE(v, value.size(), berBytes - 1);
  }
  v.insert(v.end(), value.begin(), value.end());
  return v;
}

constexpr uint8_t kPicture = 0x15, kSystem = 0x04, kSound = 0x16;

// Bytes of picture n (recognisable, different for every frame).
Bytes Picture(uint32_t n, uint32_t size)
{
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(n * 37 + i * 7 + 1);
  return b;
}

// Header partition pack: what the file open needs before the essence.
Bytes HeaderPartition()
{
  Bytes v = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00, 0x83};
  BE(v, 88, 3);
  v.resize(v.size() + 88, 0);
  return v;
}

// A folder of this process's own, removed at its end.
struct TempFolder {
  std::string path;
  TempFolder()
  {
    char t[] = "/tmp/lumrix_mxfvideo_XXXXXX";
    const char* d = mkdtemp(t);
    path = d ? d : "";
  }
  ~TempFolder()
  {
    if (!path.empty()) rmdir(path.c_str());
  }
};

std::string TempPath(const char* name)
{
  static TempFolder dir;
  return dir.path + "/" + name + ".mxf";
}

// A written file and the parse state over it.
struct Synth {
  Bytes file;
  int64_t essence = 0;  // S: first essence byte
  std::string path;
  std::unique_ptr<MxfParseState> s;
  std::vector<Bytes> frames;  // expected bytes of each frame

  explicit Synth(const char* name) : file(HeaderPartition()), path(TempPath(name)) { essence = int64_t(file.size()); }
  void Add(const Bytes& b) { file.insert(file.end(), b.begin(), b.end()); }
  // Writes the file and opens the state: kind, E, X; a body partition
  // record at the essence start and the own index when given.
  bool Open(uint32_t kind, uint32_t e, uint32_t x, const Bytes& index = {}, int32_t layout = 1)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    s = std::make_unique<MxfParseState>();
    s->m_mxfFile = std::make_shared<MXFFile>();
    if (!s->m_mxfFile->Open(path)) return false;
    s->m_essenceKind = kind;
    s->m_layoutKind = layout;
    s->m_editUnitBytes = e;
    s->m_elementOffset = x;
    s->m_firstEssencePos = essence;
    MxfPartitionRecord r{};
    r.bodySID = 1;
    r.essenceStart = essence;
    s->m_partitions.push_back(r);
    s->m_partitionFill = 1;
    if (!index.empty()) ScanIndexSegments(s->m_ownIndex, index.data(), int32_t(index.size()));
    return true;
  }
  ~Synth() { std::remove(path.c_str()); }

  // Frame n as the reader puts it together, or the result code.
  int32_t Read(uint32_t n, Bytes* out, uint32_t capacity = 1 << 16, const MxfVideoOptions& o = {})
  {
    MxfVideoPlan p;
    if (MxfPlanVideoFrame(*s, n, o, &p) != 0) return 0;
    out->assign(capacity, 0xA5);
    int32_t got = MxfReadPlannedFrame(*s, p, o.avcIntraHeader, out->data(), capacity);
    // Nothing beyond what was written, and nothing beyond the capacity.
    for (size_t i = got > 0 ? size_t(got) : 0; i < out->size(); ++i)
      if ((*out)[i] != 0xA5) return -2;
    if (got > 0) out->resize(size_t(got));
    return got;
  }
  Bytes At(int64_t at, uint32_t n) const
  {
    return at >= 0 && size_t(at) + n <= file.size() ? Bytes(file.begin() + at, file.begin() + at + n) : Bytes();
  }
};

struct KindCase {
  const char* name;
  std::function<void(Synth&)> build;  // writes the file, opens it, fills frames
  // Answer of frame n as offset and size, from the writer's layout; a
  // null function: the answer names the frame's own bytes.
  std::function<bool(const Synth&, uint32_t, int64_t*, uint32_t*)> answer;
};

class MxfVideoKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(MxfVideoKinds, FramesAreTheWritersBytesInAnyOrder)
{
  Synth w(GetParam().name);
  GetParam().build(w);
  ASSERT_TRUE(w.s) << "not opened";
  ASSERT_FALSE(w.frames.empty());
  const uint32_t count = uint32_t(w.frames.size());
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < count; ++i) order.push_back(i);
  for (uint32_t i = count; i-- > 0;) order.push_back(i);
  order.push_back(count / 2);
  for (uint32_t n : order) {
    Bytes got;
    ASSERT_GT(w.Read(n, &got), 0) << "frame " << n;
    EXPECT_TRUE(got == w.frames[n]) << "frame " << n << ": " << got.size() << " bytes, written " << w.frames[n].size();
  }
  for (uint32_t n = 0; n < count; ++n) {
    MxfVideoPlan p;
    ASSERT_EQ(MxfPlanVideoFrame(*w.s, n, {}, &p), 0);
    int64_t at = 0;
    uint32_t size = 0;
    if (GetParam().answer) {
      ASSERT_TRUE(GetParam().answer(w, n, &at, &size));
      EXPECT_EQ(p.refAt, at) << "frame " << n;
      EXPECT_EQ(p.refSize, size) << "frame " << n;
    } else {
      // The answer's bytes are the frame's.
      EXPECT_TRUE(w.At(p.refAt, p.refSize) == w.frames[n]) << "frame " << n;
    }
  }
}

TEST_P(MxfVideoKinds, BufferOneByteShortIsRefusedUntouched)
{
  Synth w(GetParam().name);
  GetParam().build(w);
  ASSERT_TRUE(w.s);
  for (uint32_t n : {0u, uint32_t(w.frames.size() - 1)}) {
    Bytes got;
    EXPECT_EQ(w.Read(n, &got, uint32_t(w.frames[n].size() - 1)), -1) << "frame " << n;
  }
}

// Frame-wrapped packages: a system item, the picture, a sound item.
void FrameWrapped(Synth& w, uint32_t kind, const std::vector<uint32_t>& sizes, int32_t layout = 3)
{
  std::vector<uint64_t> offsets;
  for (uint32_t n = 0; n < sizes.size(); ++n) {
    offsets.push_back(w.file.size() - size_t(w.essence));
    w.Add(Klv(kSystem, Bytes(28, 0)));
    Bytes pic = Picture(n, sizes[n]);
    w.Add(Klv(kPicture, pic));
    w.Add(Klv(kSound, Bytes(64, 9)));
    w.frames.push_back(pic);
  }
  w.Open(kind, 0, 0, IndexSegment(offsets), layout);
}

// One clip-wrapped picture element with the frames back to back.
void ClipWrapped(Synth& w, uint32_t kind, const std::vector<uint32_t>& sizes, int32_t layout)
{
  Bytes value;
  std::vector<uint64_t> offsets;
  for (uint32_t n = 0; n < sizes.size(); ++n) {
    offsets.push_back(value.size());
    Bytes pic = Picture(n, sizes[n]);
    value.insert(value.end(), pic.begin(), pic.end());
    w.frames.push_back(pic);
  }
  w.Add(Klv(kPicture, value, 9));
  w.Open(kind, 0, 0, IndexSegment(offsets), layout);
}

const uint32_t kE = 3000;

const KindCase kKinds[] = {
    {"kind6_p2_dv_constant",
     [](Synth& w) {
       // One clip element; X fixed bytes after its length, then frames of E.
       Bytes value(16, 0xEE);
       for (uint32_t n = 0; n < 5; ++n) {
         Bytes pic = Picture(n, kE);
         value.insert(value.end(), pic.begin(), pic.end());
         w.frames.push_back(pic);
       }
       w.Add(Klv(kPicture, value, 9));
       w.Open(6, kE, 16);
     },
     nullptr},
    {"kind5_avid_frame_length",
     [](Synth& w) {
       // Frame-wrapped packages of E bytes: the picture's own length is
       // the frame, fill makes up the package.
       const uint32_t pic = 2000;
       for (uint32_t n = 0; n < 5; ++n) {
         Bytes p = Picture(n, pic);
         Bytes k = Klv(kPicture, p);
         k.resize(kE, 0);  // fill to the package size
         w.Add(k);
         w.frames.push_back(p);
       }
       w.Open(5, kE, 0);
     },
     nullptr},
    {"kind5_opatom_package",
     [](Synth& w) {
       Bytes value;
       for (uint32_t n = 0; n < 4; ++n) {
         Bytes p = Picture(n, kE);
         value.insert(value.end(), p.begin(), p.end());
         w.frames.push_back(p);
       }
       w.Add(Klv(kPicture, value, 9));
       w.Open(5, kE, 0);
       w.s->m_opAtom = 1;
     },
     nullptr},
    {"kind28_rgb_image_offset",
     [](Synth& w) {
       // Each package of E bytes starts with 64 bytes before its image.
       Bytes value;
       for (uint32_t n = 0; n < 4; ++n) {
         Bytes p = Picture(n, kE - 64);
         value.resize(value.size() + 64, 0x11);
         value.insert(value.end(), p.begin(), p.end());
         w.frames.push_back(p);
       }
       w.Add(Klv(kPicture, value, 9));
       w.Open(28, kE, 0);
       w.s->m_imageStartOffset = 64;
     },
     nullptr},
    {"kind10_avc_intra_clip",
     [](Synth& w) {
       // An 8-byte length, the 512-byte stream header, frames of E; every
       // frame is handed with the header in front.
       Bytes header = Picture(99, 512);
       Bytes value = header;
       for (uint32_t n = 0; n < 4; ++n) {
         Bytes p = Picture(n, kE);
         value.insert(value.end(), p.begin(), p.end());
         Bytes f = header;
         f.insert(f.end(), p.begin(), p.end());
         w.frames.push_back(f);
       }
       w.Add(Klv(kPicture, value, 8));
       w.Open(10, kE, 0);
     },
     [](const Synth& w, uint32_t n, int64_t* at, uint32_t* size) {
       *at = w.essence + 24 + int64_t(n) * kE;
       *size = kE + 512;
       return true;
     }},
    {"kind18_lines_then_picture",
     [](Synth& w) {
       // Packages of E: a 97-byte item, then lines and the picture.
       const uint32_t pic = 1500, e = 97 + 20 + 14400 + pic;
       for (uint32_t n = 0; n < 3; ++n) {
         w.Add(Klv(kSystem, Bytes(97 - 20, 0)));
         Bytes v(14400, 0x10);
         Bytes p = Picture(n, pic);
         v.insert(v.end(), p.begin(), p.end());
         w.Add(Klv(kPicture, v));
         w.frames.push_back(p);
       }
       w.Open(18, e, 0);
     },
     [](const Synth& w, uint32_t n, int64_t* at, uint32_t* size) {
       const uint32_t e = 97 + 20 + 14400 + 1500;
       *at = w.essence + int64_t(n) * e + 97;
       *size = e;
       return true;
     }},
    {"kind20_camera_raw_stride",
     [](Synth& w) {
       for (uint32_t n = 0; n < 4; ++n) {
         Bytes p = Picture(n, kE - 20);
         w.Add(Klv(kPicture, p));
         w.frames.push_back(p);
       }
       w.Open(20, kE, 0);
     },
     nullptr},
    {"kind4_constant_form",
     [](Synth& w) {
       Bytes value;
       for (uint32_t n = 0; n < 4; ++n) {
         Bytes p = Picture(n, kE);
         value.insert(value.end(), p.begin(), p.end());
         w.frames.push_back(p);
       }
       w.Add(Klv(kPicture, value, 9));
       w.Open(4, kE, 0);
     },
     nullptr},
    {"kind1_constant_package_picture_512_in",
     [](Synth& w) {
       // A short picture item first marks a constant-size package: the
       // picture is the element 512 bytes into it.
       const uint32_t pic = 1800, e = 512 + 20 + pic;
       std::vector<uint64_t> offsets;
       for (uint32_t n = 0; n < 4; ++n) {
         offsets.push_back(uint64_t(n) * e);
         w.Add(Klv(0x05, Bytes(100, 7)));
         w.Add(Klv(0x01, Bytes(512 - 120 - 20, 0)));
         Bytes p = Picture(n, pic);
         w.Add(Klv(kPicture, p));
         w.frames.push_back(p);
       }
       w.Open(1, e, 0, IndexSegment(offsets), 1);
     },
     nullptr},
    {"kind4_index_form", [](Synth& w) { ClipWrapped(w, 4, {900, 1200, 700, 1000}, 4); }, nullptr},
    {"kind7_vc3_clip", [](Synth& w) { ClipWrapped(w, 7, {1500, 1600, 1400, 1700, 1500}, 7); }, nullptr},
    {"kind22_long_gop_clip", [](Synth& w) { ClipWrapped(w, 22, {5000, 800, 600, 2400}, 7); }, nullptr},
    {"kind24_prores_clip", [](Synth& w) { ClipWrapped(w, 24, {1100, 1300, 1200}, 7); }, nullptr},
    {"kind13_sequence_key", [](Synth& w) { FrameWrapped(w, 13, {800, 900, 1000}); }, nullptr},
    {"kind15_elementary_stream",
     [](Synth& w) {
       // A frame is the bytes from its edit unit's element to the next
       // one's, keys included; the last ends with its package.
       std::vector<uint64_t> offsets;
       std::vector<size_t> starts;
       for (uint32_t n = 0; n < 3; ++n) {
         offsets.push_back(w.file.size() - size_t(w.essence));
         w.Add(Klv(kSystem, Bytes(28, 0)));
         starts.push_back(w.file.size());
         w.Add(Klv(kPicture, Picture(n, n == 0 ? 2500 : 700 + 200 * n)));
         w.Add(Klv(kSound, Bytes(64, 9)));
       }
       starts.push_back(w.file.size());
       for (uint32_t n = 0; n < 3; ++n) w.frames.push_back(w.At(int64_t(starts[n]), uint32_t(starts[n + 1] - starts[n])));
       w.Open(15, 0, 0, IndexSegment(offsets), 3);
     },
     nullptr},
    {"kind21_avid_op1a", [](Synth& w) { FrameWrapped(w, 21, {1000, 1100, 1200}); }, nullptr},
    {"kind26_op1b_avc", [](Synth& w) { FrameWrapped(w, 26, {1300, 400, 500, 600}); }, nullptr},
    {"kind11_omneon_in_file", [](Synth& w) { FrameWrapped(w, 11, {700, 800}); }, nullptr},
    {"kind19_two_units_a_frame",
     [](Synth& w) {
       // Clip-wrapped, two edit units a frame.
       ClipWrapped(w, 19, {600, 700, 650, 720, 610, 690}, 16);
       std::vector<Bytes> units = w.frames;
       w.frames.clear();
       for (size_t n = 0; n + 1 < units.size(); n += 2) {
         Bytes f = units[n];
         f.insert(f.end(), units[n + 1].begin(), units[n + 1].end());
         w.frames.push_back(f);
       }
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Synthetic, MxfVideoKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Field pairs: a frame is two edit units; with the first field allowed to
// be missing, frame 0 is its one field twice and frame n is units 2n-1, 2n.
TEST(MxfVideoFields, PairsFollowTheFirstFieldMissingSetting)
{
  struct Case {
    const char* name;
    bool sd;
    uint8_t allowSD, allowHD;
    std::vector<std::vector<int>> units;  // fields of frames 0, 1, 2
  };
  const Case cases[] = {
      {"hd default: pairs from 0", false, 1, 0, {{0, 1}, {2, 3}, {4, 5}}},
      {"sd default: first field missing", true, 1, 0, {{0, 0}, {1, 2}, {3, 4}}},
      {"sd switched off", true, 0, 0, {{0, 1}, {2, 3}, {4, 5}}},
      {"hd switched on", false, 0, 1, {{0, 0}, {1, 2}, {3, 4}}},
  };
  for (const Case& c : cases) {
    Synth w("fields");
    std::vector<uint64_t> offsets;
    std::vector<Bytes> fields;
    for (uint32_t u = 0; u < 6; ++u) {
      offsets.push_back(w.file.size() - size_t(w.essence));
      fields.push_back(Picture(u, 500 + 10 * u));
      w.Add(Klv(kPicture, fields.back()));
    }
    ASSERT_TRUE(w.Open(12, 0, 0, IndexSegment(offsets), 9));
    w.s->m_fieldPerEditUnit = 1;
    w.s->m_allowFirstFieldMissingSD = c.allowSD;
    w.s->m_allowFirstFieldMissingHD = c.allowHD;
    MxfVideoOptions o;
    o.standardDefinition = c.sd;
    for (uint32_t n = 0; n < c.units.size(); ++n) {
      Bytes want = fields[size_t(c.units[n][0])];
      want.insert(want.end(), fields[size_t(c.units[n][1])].begin(), fields[size_t(c.units[n][1])].end());
      Bytes got;
      ASSERT_GT(w.Read(n, &got, 1 << 20, o), 0) << c.name << " frame " << n;
      EXPECT_TRUE(got == want) << c.name << " frame " << n;
      MxfVideoPlan p;
      ASSERT_EQ(MxfPlanVideoFrame(*w.s, n, o, &p), 0);
      EXPECT_TRUE(p.fieldPair);
      EXPECT_EQ(p.part[0].size, fields[size_t(c.units[n][0])].size()) << "first field length";
    }
    // The last frame's second field is past the index: nothing is read.
    Bytes got;
    EXPECT_EQ(w.Read(3, &got, 1 << 20, o), 0) << c.name;
  }
}

// Damage: the index points past the file, an element runs past the file or
// has length 0, a constant-size frame lies past the end. Each gives a clear
// failure (plan -1, read 0) and never bytes from outside the file.
TEST(MxfVideoDamage, BrokenElementsAndIndexFailClearly)
{
  struct Case {
    const char* name;
    std::function<void(Synth&)> build;
    uint32_t frame;
  };
  const Case cases[] = {
      {"index past the end",
       [](Synth& w) {
         w.Add(Klv(kPicture, Picture(0, 400)));
         w.Open(3, 0, 0, IndexSegment({0, 1u << 30}));
       },
       1},
      {"element length past the file",
       [](Synth& w) {
         w.Add(Klv(kPicture, Picture(0, 400)));
         Bytes k = Klv(kPicture, Picture(1, 400));
         k[17] = 0x7F;  // 4-byte BER: a length far beyond the file
         w.Add(k);
         w.Open(3, 0, 0, IndexSegment({0, 420}));
       },
       1},
      {"zero-length element",
       [](Synth& w) {
         w.Add(Klv(kPicture, Picture(0, 400)));
         w.Add(Klv(kPicture, Bytes()));
         w.Open(3, 0, 0, IndexSegment({0, 420}));
       },
       1},
      {"constant frame past the end",
       [](Synth& w) {
         Bytes value(2 * kE, 1);
         w.Add(Klv(kPicture, value, 9));
         w.Open(6, kE, 0);
       },
       5},
      {"stride product beyond 64 bits",
       [](Synth& w) {
         w.Add(Klv(kPicture, Bytes(4000, 1), 9));
         w.Open(10, 0xFFFFFF00u, 0xFFFFFF00u);
       },
       0xFFFFFFF0u},
      {"lines element too short for its lines",
       [](Synth& w) {
         w.Add(Klv(kSystem, Bytes(77, 0)));
         w.Add(Klv(kPicture, Bytes(1000, 3)));
         w.Open(18, 1117, 0);
       },
       0},
      {"cut inside a field pair",
       [](Synth& w) {
         w.Add(Klv(kPicture, Picture(0, 400)));
         Bytes k = Klv(kPicture, Picture(1, 400));
         w.Add(Bytes(k.begin(), k.begin() + 100));
         w.Open(12, 0, 0, IndexSegment({0, 420}), 9);
         w.s->m_fieldPerEditUnit = 1;
         w.s->m_allowFirstFieldMissingHD = 0;
       },
       0},
      {"sound-only kind has no reader",
       [](Synth& w) {
         w.Add(Klv(kSound, Bytes(400, 0)));
         w.Open(8, 0, 0, IndexSegment({0}));
       },
       0},
  };
  for (const Case& c : cases) {
    Synth w("damage");
    c.build(w);
    ASSERT_TRUE(w.s) << c.name;
    MxfVideoPlan p;
    EXPECT_EQ(MxfPlanVideoFrame(*w.s, c.frame, {}, &p), -1) << c.name;
    Bytes got;
    EXPECT_EQ(w.Read(c.frame, &got), 0) << c.name;
  }
}

// The edit-unit shift moves every unit but 0; the one-shot skip suppresses
// it for one look-up.
TEST(MxfVideoLookup, ShiftAndOneShotSkip)
{
  Synth w("shift");
  std::vector<uint64_t> offsets;
  for (uint32_t u = 0; u < 6; ++u) {
    offsets.push_back(w.file.size() - size_t(w.essence));
    w.Add(Klv(kPicture, Picture(u, 100)));
  }
  ASSERT_TRUE(w.Open(3, 0, 0, IndexSegment(offsets)));
  const int64_t unit = 120;
  w.s->m_editUnitShift = 2;
  uint32_t size = 0;
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 0, &size), w.essence);
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 1, &size), w.essence + 3 * unit);
  w.s->m_skipShiftOnce = 1;
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 1, &size), w.essence + unit);
  EXPECT_EQ(w.s->m_skipShiftOnce, 0);
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 1, &size), w.essence + 3 * unit);
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 4, &size), -1);  // shifted past the index
}

// Frame types come from the index entry's flags.
TEST(MxfVideoLookup, FrameTypeBitsFromTheEntryFlags)
{
  Synth w("types");
  std::vector<uint64_t> offsets;
  for (uint32_t u = 0; u < 4; ++u) {
    offsets.push_back(w.file.size() - size_t(w.essence));
    w.Add(Klv(kPicture, Picture(u, 100)));
  }
  ASSERT_TRUE(w.Open(3, 0, 0, IndexSegment(offsets, {0xC0, 0x22, 0x33, 0x30})));
  EXPECT_EQ(MxfFrameTypeBits(*w.s, 0, 0x0000ABCDu, 0), 0x1000ABCDu);
  EXPECT_EQ(MxfFrameTypeBits(*w.s, 1, 0xF0000000u, 0), 0xC0000000u);
  EXPECT_EQ(MxfFrameTypeBits(*w.s, 2, 0, 0), 0x20000000u);
  EXPECT_EQ(MxfFrameTypeBits(*w.s, 3, 0, 0), 0x20000000u);
  // The look-up with a flags word: the bits of the (shifted) unit.
  uint32_t flags = 0x8000u;
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 1, 0, &flags), w.essence + 120);
  EXPECT_EQ(flags, 0x80008000u);
  w.s->m_editUnitShift = 1;
  flags = 0;
  EXPECT_EQ(MxfLookupEditUnit(*w.s, 1, 0, &flags), w.essence + 240);
  EXPECT_EQ(flags, 0x20000000u);
}

}  // namespace

namespace {

// A bundle's separate picture file: frame n is the bytes between the
// stream offsets of n and n + 1 there; a locator leading out of the
// bundle's folder is not followed.
TEST(MxfVideoSeparate, PicturesComeFromTheSideFileInsideTheFolder)
{
  Synth w("separate");
  ASSERT_TRUE(w.Open(11, 0, 0, {}, 8));
  std::string folder = w.path.substr(0, w.path.rfind('/') + 1);
  std::string media = folder + "media";
  ASSERT_EQ(mkdir(media.c_str(), 0700), 0);
  Bytes side;
  std::vector<uint64_t> offsets;
  std::vector<Bytes> frames;
  for (uint32_t n = 0; n < 4; ++n) {
    offsets.push_back(side.size());
    frames.push_back(Picture(n, 700 + 50 * n));
    side.insert(side.end(), frames.back().begin(), frames.back().end());
  }
  offsets.push_back(side.size());
  std::string sidePath = media + "/video.mxf";
  std::ofstream(sidePath, std::ios::binary).write(reinterpret_cast<const char*>(side.data()), std::streamsize(side.size()));
  Bytes ix = IndexSegment(offsets);
  ScanIndexSegments(w.s->m_ownIndex, ix.data(), int32_t(ix.size()));
  w.s->m_separateVideo = 1;
  w.s->m_folder = folder;
  w.s->m_videoPath = sidePath;
  int fd = MxfOpenSideVideo(*w.s);
  ASSERT_GE(fd, 0);
  for (uint32_t n : {2u, 0u, 3u, 1u}) {
    MxfVideoPlan p;
    ASSERT_EQ(MxfPlanVideoFrame(*w.s, n, {}, &p), 0) << n;
    EXPECT_TRUE(p.sideFile);
    EXPECT_EQ(p.refAt, int64_t(offsets[n]));
    EXPECT_EQ(p.refSize, frames[n].size());
    Bytes got(4096);
    ASSERT_EQ(MxfReadPlannedFrame(*w.s, p, nullptr, got.data(), uint32_t(got.size()), fd), int32_t(frames[n].size()));
    got.resize(frames[n].size());
    EXPECT_TRUE(got == frames[n]) << n;
    EXPECT_EQ(MxfReadPlannedFrame(*w.s, p, nullptr, got.data(), uint32_t(frames[n].size() - 1), fd), -1);
  }
  close(fd);
  MxfVideoPlan past;
  EXPECT_EQ(MxfPlanVideoFrame(*w.s, 4, {}, &past), -1);

  // Out of the folder: by "..", by an absolute path, through a link.
  std::string outside = "/tmp/lumrix_mxfvideo_outside_" + std::to_string(getpid());
  std::ofstream(outside, std::ios::binary) << "secret";
  std::string link = media + "/link.mxf";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  for (const std::string& bad : {media + "/../../" + outside.substr(5), outside, link, media + "/missing.mxf"}) {
    w.s->m_videoPath = bad;
    EXPECT_EQ(MxfOpenSideVideo(*w.s), -1) << bad;
  }
  std::remove(link.c_str());
  std::remove(outside.c_str());
  std::remove(sidePath.c_str());
  rmdir(media.c_str());
}

}  // namespace
