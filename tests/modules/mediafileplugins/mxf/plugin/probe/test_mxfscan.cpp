// The descriptor scan from the file start: on ffmpeg's files it finds the
// sets the header metadata parse holds; past a damaged key the MPEG-2
// reader still finds its descriptor where the header metadata parse lost
// it; a zero length, a picture element or the bound end it.
#include "mxffixtures.h"
#include "mxfparse.h"
#include "probe_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace mxflib;

const char kMpegKey[] = "[060e2b34.0253.0101.0d010101.01015100]";
const char kCdciKey[] = "[060e2b34.0253.0101.0d010101.01012800]";
const char kRgbaKey[] = "[060e2b34.0253.0101.0d010101.01012900]";
const char kWaveKey[] = "[060e2b34.0253.0101.0d010101.01014800]";
const char kAes3Key[] = "[060e2b34.0253.0101.0d010101.01014700]";
const char kTimecodeKey[] = "[060e2b34.0253.0101.0d010101.01011400]";

// A parse state over a file with its header metadata read.
struct State {
  MxfParseState s;
  uint32_t hbc = 0;
  bool ok = false;
  explicit State(const std::string& path)
  {
    s.m_mxfFile = std::make_shared<MXFFile>();
    if (!s.m_mxfFile->Open(path) || s.m_mxfFile->Seek(0) != 0) return;
    s.m_metadataPartition = s.m_mxfFile->ReadPartition();
    if (!s.m_metadataPartition) return;
    hbc = static_cast<uint32_t>(s.m_metadataPartition->GetInt64("HeaderByteCount"));
    s.m_metadataPartition->ReadMetadata();
    ok = true;
  }
  // Where the header metadata parse has the first set of this key within
  // the header metadata; -1 when it has none.
  int64_t ParsedAt(const char* key) const
  {
    const int64_t limit = int64_t(hbc) + s.m_metadataPartition->GetPackEnd();
    for (const auto& set : s.m_metadataPartition->AllMetadata())
      if (set->GetLocation() <= limit && set->GetUL().GetString() == key) return set->GetLocation();
    return -1;
  }
};

struct Klv {
  size_t at, header, length;
  std::vector<uint8_t> key;
};

// KLVs from the file start, up to `count` of them.
std::vector<Klv> Walk(const std::vector<uint8_t>& b, size_t count)
{
  std::vector<Klv> out;
  size_t p = 0;
  while (p + 17 <= b.size() && out.size() < count) {
    Klv k{p, 17, 0, std::vector<uint8_t>(b.begin() + long(p), b.begin() + long(p) + 16)};
    uint8_t l = b[p + 16];
    if (l & 0x80) {
      size_t n = l & 0x7F;
      if (n > 8 || p + 17 + n > b.size()) break;
      for (size_t i = 0; i < n; ++i) k.length = (k.length << 8) | b[p + 17 + i];
      k.header += n;
    } else {
      k.length = l;
    }
    out.push_back(k);
    p += k.header + k.length;
  }
  return out;
}

TEST(DescriptorScan, FindsWhatTheHeaderMetadataHoldsInFfmpegFiles)
{
  std::vector<std::string> paths;
  for (const auto& f : mxffix::Fixtures()) paths.push_back(mxffix::Path(f.name));
  paths.push_back(probefix::Make("scan_h264", "1280x720", "25", "-profile:v high422 -pix_fmt yuv422p10le", 0));
  const char* keys[] = {kMpegKey, kCdciKey, kRgbaKey, kWaveKey, kAes3Key, kTimecodeKey};
  int compared = 0;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    State st(path);
    ASSERT_TRUE(st.ok) << path;
    for (const char* key : keys) {
      int64_t want = st.ParsedAt(key);
      const char* one[] = {key};
      EXPECT_EQ(MxfScanForSet(st.s, one, 1, st.hbc, false, nullptr), want) << path << " " << key;
      EXPECT_EQ(MxfScanForSet(st.s, one, 1, st.hbc, true, nullptr), want) << path << " " << key;
      if (want >= 0) {
        ++compared;
        MDObjectPtr set = MxfFindDescriptorSet(st.s, key, st.hbc);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->GetLocation(), want);
      }
    }
    // Nothing is scanned without an end offset.
    const char* mpeg[] = {kMpegKey, kCdciKey};
    EXPECT_EQ(MxfScanForSet(st.s, mpeg, 2, 0, true, nullptr), -1);
  }
  if (compared == 0) PT_SKIP_WITHOUT_TOOL() << "no fixtures";
  EXPECT_GE(compared, 8);
}

// A video-only MPEG-2 file whose KLV before the picture descriptor is
// replaced by `fill` (same size): the damaged copy and where its
// descriptor lies.
std::string Damaged(const std::string& name, bool zeroLength, int64_t* descriptorAt)
{
  std::string src = mxffix::Dir() + "/scan_mpeg2.mxf";
  mxffix::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=25 -frames:v 3 -c:v mpeg2video "
              "-pix_fmt yuv422p -b:v 5M -an -f mxf '" + src + "' 2>&1");
  std::vector<uint8_t> b = mxffix::ReadAll(src);
  std::vector<Klv> klvs = Walk(b, 64);
  const std::vector<uint8_t> mpeg = probefix::Hex("060e2b34025301010d01010101015100");
  for (size_t i = 1; i < klvs.size(); ++i) {
    if (klvs[i].key != mpeg) continue;
    const Klv& prev = klvs[i - 1];
    std::fill(b.begin() + long(prev.at), b.begin() + long(prev.at + prev.header + prev.length), 0xFF);
    if (zeroLength) {
      // A fill KLV of length 0 where the set began.
      std::vector<uint8_t> fill = probefix::Hex("060e2b34010101020301021001000000");
      std::copy(fill.begin(), fill.end(), b.begin() + long(prev.at));
      b[prev.at + 16] = 0;
    }
    *descriptorAt = static_cast<int64_t>(klvs[i].at);
    return mxffix::WriteCopy(name, b);
  }
  return "";
}

TEST(DescriptorScan, Mpeg2ReaderStepsOverADamagedKey)
{
  int64_t at = -1;
  std::string path = Damaged("scan_damaged.mxf", false, &at);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  State st(path);
  ASSERT_TRUE(st.ok);
  // The header metadata parse stops at the damage: the descriptor is not
  // among its sets, so a search of them cannot find it.
  ASSERT_EQ(st.ParsedAt(kMpegKey), -1);
  const char* keys[] = {kMpegKey};
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, st.hbc, true, nullptr), at);
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, st.hbc, false, nullptr), -1);

  // Read through the primer of the header: the bit rate and GOP items too.
  ASSERT_EQ(GetMXFMPEG2EssenceDescriptors(st.s, st.hbc), 0);
  EXPECT_EQ(st.s.m_video.bmi.width, 720);
  EXPECT_EQ(st.s.m_video.bmi.height, 576);
  EXPECT_EQ(st.s.m_video.sampleSize, 5000u);
  EXPECT_EQ(st.s.m_componentDepth, 8u);
  // Readers without key recovery stop at the damaged key.
  EXPECT_EQ(GetMXFAVCiEssenceDescriptors(st.s, st.hbc), -1);
  EXPECT_EQ(GetMXFOmneonMPEG2EssenceDescriptors(st.s, st.hbc), -1);

  // The same answers as the undamaged file gives.
  State good(mxffix::Dir() + "/scan_mpeg2.mxf");
  ASSERT_TRUE(good.ok);
  ASSERT_EQ(GetMXFMPEG2EssenceDescriptors(good.s, good.hbc), 0);
  EXPECT_EQ(good.s.m_video.bmi.width, st.s.m_video.bmi.width);
  EXPECT_EQ(good.s.m_video.bmi.height, st.s.m_video.bmi.height);
  EXPECT_EQ(good.s.m_video.sampleSize, st.s.m_video.sampleSize);
  EXPECT_EQ(good.s.m_video.bmi.compression, st.s.m_video.bmi.compression);
  EXPECT_EQ(good.s.m_gopLength, st.s.m_gopLength);
}

TEST(DescriptorScan, ZeroLengthBeforeTheDescriptorEndsIt)
{
  int64_t at = -1;
  std::string path = Damaged("scan_zero.mxf", true, &at);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  State st(path);
  ASSERT_TRUE(st.ok);
  const char* keys[] = {kMpegKey};
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, st.hbc, true, nullptr), -1);
  st.s.m_video.bmi.width = 100;
  st.s.m_video.bmi.height = 10;
  st.s.m_video.bmi.sizeImage = 0;
  EXPECT_EQ(GetMXFMPEG2EssenceDescriptors(st.s, st.hbc), -1);
  EXPECT_EQ(st.s.m_video.bmi.sizeImage, 3000u);  // recomputed all the same
  EXPECT_EQ(GetMXFAVCiEssenceDescriptors(st.s, st.hbc), -1);
}

TEST(DescriptorScan, BoundAndAbort)
{
  std::string path = mxffix::Path("op1a_mpeg2_422");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  State st(path);
  ASSERT_TRUE(st.ok);
  int64_t at = st.ParsedAt(kMpegKey);
  ASSERT_GT(at, 0);
  const char* keys[] = {kMpegKey};
  // Bounds counted from the end of the header partition pack: the set is
  // found while the KLV before it begins inside the bound.
  const int64_t packEnd = st.s.m_metadataPartition->GetPackEnd();
  std::vector<Klv> klvs = Walk(mxffix::ReadAll(path), 64);
  int64_t before = -1;
  for (size_t i = 1; i < klvs.size(); ++i)
    if (int64_t(klvs[i].at) == at) before = int64_t(klvs[i - 1].at);
  ASSERT_GT(before, packEnd);
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, uint32_t(before - packEnd + 1), false, nullptr), at);
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, uint32_t(at - packEnd), false, nullptr), at);
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, uint32_t(before - packEnd), false, nullptr), -1);
  std::atomic<uint32_t> abort{1};
  st.s.m_abort = &abort;
  EXPECT_EQ(MxfScanForSet(st.s, keys, 1, st.hbc, true, nullptr), -1);
  EXPECT_EQ(GetMXFMPEG2EssenceDescriptors(st.s, st.hbc), -1);
}

// A header partition whose header metadata is a primer only, followed by
// a frame-wrapped picture element (a file without a picture descriptor).
std::vector<uint8_t> PictureElementFile(uint32_t* hbc)
{
  auto put = [](std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto klv = [&](std::vector<uint8_t>& b, const char* key, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> k = probefix::Hex(key);
    b.insert(b.end(), k.begin(), k.end());
    b.push_back(0x83);
    put(b, value.size(), 3);
    b.insert(b.end(), value.begin(), value.end());
  };
  std::vector<uint8_t> primer;
  put(primer, 0, 4);
  put(primer, 18, 4);
  std::vector<uint8_t> meta;
  klv(meta, "060e2b34020501010d01020101050100", primer);
  *hbc = static_cast<uint32_t>(meta.size());
  std::vector<uint8_t> pack;
  put(pack, 1, 2);
  put(pack, 3, 2);
  put(pack, 1, 4);
  put(pack, 0, 8);
  put(pack, 0, 8);
  put(pack, 0, 8);
  put(pack, meta.size(), 8);
  put(pack, 0, 8);
  put(pack, 0, 4);
  put(pack, 0, 8);
  put(pack, 1, 4);
  std::vector<uint8_t> op = probefix::Hex("060e2b34040101010d01020101010900");
  pack.insert(pack.end(), op.begin(), op.end());
  put(pack, 0, 4);
  put(pack, 16, 4);
  std::vector<uint8_t> file;
  klv(file, "060e2b34020501010d01020101020400", pack);
  file.insert(file.end(), meta.begin(), meta.end());
  // Picture bytes that would read as a set with a frame layout and sizes.
  std::vector<uint8_t> picture = probefix::Hex("320c000101" "3203000400000780" "3202000400000438");
  picture.resize(256, 0x5A);
  klv(file, "060e2b34010201010d01030115010500", picture);
  return file;
}

TEST(DescriptorScan, AvcIntraReaderStopsAtThePictureElement)
{
  uint32_t hbc = 0;
  std::string path = mxffix::WriteCopy("scan_element_" + std::to_string(getpid()) + ".mxf", PictureElementFile(&hbc));
  State st(path);
  ASSERT_TRUE(st.ok);
  XJQVIDEO& v = st.s.m_video;
  v.bmi.width = 1920;
  v.bmi.height = 1080;
  v.bmi.compression = v.fccHandler = 0x61693132;
  v.bmi.bitCount = 10;
  v.bmi.planes = 3;
  v.frame.left = v.frame.top = 7;
  v.pictureFlags = 0x104;
  ASSERT_EQ(GetMXFAVCiEssenceDescriptors(st.s, hbc), 0);
  // Only the start values change: the element's bytes are not read as items.
  EXPECT_EQ(v.bmi.width, 1920);
  EXPECT_EQ(v.bmi.height, 1080);
  EXPECT_EQ(v.bmi.compression, 0x61693132u);
  EXPECT_EQ(v.pictureFlags, 0x104u);
  EXPECT_EQ(v.bmi.planes, 1);
  EXPECT_EQ(v.bmi.bitCount, 24);
  EXPECT_EQ(v.frame.left, 0);
  EXPECT_EQ(v.frame.top, 0);
  EXPECT_EQ(v.bmi.sizeImage, 1920u * 1080u * 3u);
  // The other readers look for the descriptor only.
  EXPECT_EQ(GetMXFMPEG2EssenceDescriptors(st.s, hbc), -1);
  EXPECT_EQ(GetMXFOmneonMPEG2EssenceDescriptors(st.s, hbc), -1);
  std::remove(path.c_str());
}

}  // namespace
