// Sound of mono elements at fixed places of the package, through the host:
// paired mono (kind 13: the package's 3rd and 4th elements) and fixed-stride
// mono (kind 18: the 2nd and 4th KLVs 97 bytes into the package). ffmpeg
// writes neither; its files are rewritten in place into them, every length
// and package position kept, so its index and partitions stay valid, and
// what the host reads is checked against ffmpeg's own decode.
#include "kvMXFClass.h"
#include "kvresult.h"
#include "mxfsoundelements.h"
#include "plugin_test_util.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kFillKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
const uint8_t kSequenceKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                  0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0f, 0x00};
// Label of a multiple-wrappings container: accepted, sets nothing.
const uint8_t kMultipleWrappings[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03,
                                        0x0d, 0x01, 0x03, 0x01, 0x02, 0x7f, 0x01, 0x00};

// Uncompressed picture-only container.
const uint8_t kPictureOnly[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                  0x0d, 0x01, 0x03, 0x01, 0x02, 0x05, 0x7f, 0x01};

struct Place {
  size_t at, value;
  uint64_t length;
};
struct Klv : Place {
  const uint8_t* key;
};

std::vector<Klv> Walk(const Bytes& f)
{
  std::vector<Klv> out;
  size_t at = 0;
  while (at + 17 <= f.size() && f[at] == 0x06 && f[at + 1] == 0x0e) {
    uint64_t len = 0;
    uint32_t coded = 0;
    if (!MxfReadBerLength(f.data() + at + 16, f.size() - at - 16, &len, &coded)) break;
    Klv k;
    k.at = at;
    k.value = at + 16 + coded;
    k.length = len;
    k.key = f.data() + at;
    out.push_back(k);
    at += 16 + coded + size_t(len);
  }
  return out;
}

bool KeyIs(const uint8_t* k, const uint8_t* prefix, size_t n) { return std::memcmp(k, prefix, n) == 0; }
bool IsPartitionPack(const uint8_t* k)
{
  static const uint8_t p[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
  return KeyIs(k, p, 13);
}
bool IsSystemItem(const uint8_t* k) { return k[4] == 0x02 && k[5] == 0x05 && k[12] == 0x04 && k[13] == 0x01; }
bool IsPackageMetadata(const uint8_t* k) { return k[4] == 0x02 && k[5] == 0x43 && k[12] == 0x04; }
bool IsEssence(const uint8_t* k) { return k[4] == 0x01 && k[5] == 0x02; }

// Replaces, in every partition pack's container batch, the label whose
// last 8 bytes start with `which` (6 bytes) by `with`.
int ReplaceLabel(Bytes& f, const std::vector<Klv>& klvs, const uint8_t* which, const uint8_t* with)
{
  int n = 0;
  for (const Klv& k : klvs) {
    if (!IsPartitionPack(k.key)) continue;
    for (size_t at = k.value; at + 16 <= k.value + k.length; ++at)
      if (f[at] == 0x06 && f[at + 1] == 0x0e && f[at + 4] == 0x04 && std::memcmp(&f[at + 8], which, 6) == 0) {
        std::memcpy(&f[at], with, 16);
        ++n;
      }
  }
  return n;
}

void PutKlv(Bytes& f, size_t at, const uint8_t* key, uint32_t length)
{
  std::memcpy(&f[at], key, 16);
  f[at + 16] = 0x83;
  f[at + 17] = uint8_t(length >> 16);
  f[at + 18] = uint8_t(length >> 8);
  f[at + 19] = uint8_t(length);
}

// ffmpeg's decode of audio stream `stream` as interleaved little-endian
// samples of `format` (s16le, s32le).
Bytes Decode(const std::string& path, int stream, const std::string& format)
{
  Bytes out;
  pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" + std::to_string(stream) + " -f " + format + " -",
          &out);
  return out;
}

int32_t Le(const uint8_t* p, uint32_t bytes)
{
  if (bytes == 2) return int16_t(uint16_t(p[0] | p[1] << 8));
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// One rewritten file: where each unit's left and right elements lie and
// the samples of the pair as the host delivers them (16-bit or
// left-justified 32-bit), from ffmpeg's decode.
struct PlacedFile {
  std::string path;
  Bytes bytes;
  uint32_t kind = 0;
  uint32_t sampleBytes = 2;  // bytes of one sample in the elements
  uint32_t outBytes = 2;     // bytes of one output sample
  std::vector<uint32_t> unitFirst;  // first sample of each unit, and the end
  std::vector<Place> left, right;   // the placed elements of each unit
  std::vector<int32_t> l, r;        // the pair's samples
  uint32_t total() const { return unitFirst.back(); }
};

// Kind 13 comes from the Sequence set key in the container batch, with a
// picture and two mono 24-bit tracks at 25 frames a second. The picture
// label becomes that key and the sound label the multiple-wrappings one,
// which sets nothing (a sound label would read the sound descriptor over
// the fixed 24-bit stereo record). In each package the package metadata
// set becomes fill, so that the package is system item, picture and then
// the mono elements: the 3rd and 4th elements are the first pair.
std::unique_ptr<PlacedFile> MakePaired(const pt::TempDir& dir)
{
  auto p = std::make_unique<PlacedFile>();
  const std::string orig = dir.file("paired_orig.mxf");
  if (pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
              "\"aevalsrc='0.5*sin(2*PI*440*t)':s=48000\" -f lavfi -i \"aevalsrc='0.3*sin(2*PI*130*t)':s=48000\" "
              "-map 0:v -map 1:a -map 2:a -t 0.4 -c:v mpeg2video -c:a pcm_s24le -f mxf '" + orig + "'") != 0)
    return nullptr;
  p->kind = 13;
  p->sampleBytes = 3;
  p->outBytes = 4;
  Bytes f = pt::readFile(orig);
  const std::vector<Klv> klvs = Walk(f);
  const uint8_t picture[6] = {0x0d, 0x01, 0x03, 0x01, 0x02, 0x04};
  const uint8_t sound[6] = {0x0d, 0x01, 0x03, 0x01, 0x02, 0x06};
  if (ReplaceLabel(f, klvs, picture, kSequenceKey) == 0 || ReplaceLabel(f, klvs, sound, kMultipleWrappings) == 0)
    return nullptr;
  std::vector<Klv> sounds;
  for (const Klv& k : klvs) {
    if (IsPackageMetadata(k.key)) std::memcpy(&f[k.at], kFillKey, 16);
    if (IsEssence(k.key) && MxfIsSoundKey(k.key)) sounds.push_back(k);
  }
  if (sounds.size() < 2 || sounds.size() % 2) return nullptr;
  for (size_t i = 0; i < sounds.size(); i += 2) {
    p->left.push_back(sounds[i]);
    p->right.push_back(sounds[i + 1]);
  }
  uint32_t first = 0;
  for (const Place& k : p->left) {
    p->unitFirst.push_back(first);
    first += uint32_t(k.length / 3);
  }
  p->unitFirst.push_back(first);
  const Bytes dl = Decode(orig, 0, "s32le"), dr = Decode(orig, 1, "s32le");
  if (dl.size() < size_t(first) * 4 || dr.size() < size_t(first) * 4) return nullptr;
  for (uint32_t i = 0; i < first; ++i) {
    p->l.push_back(Le(&dl[i * 4], 4));
    p->r.push_back(Le(&dr[i * 4], 4));
  }
  p->bytes = f;
  p->path = dir.file("paired.mxf");
  return pt::writeFile(p->path, f.data(), f.size()) ? std::move(p) : nullptr;
}

// Kind 18 comes from the uncompressed picture-only label when its CDCI
// descriptor reads: ffmpeg's 29.97 Hz file of a picture and 16-bit stereo,
// its picture label replaced by that one and its MPEG descriptor's key by
// the CDCI key. (The AES3 label alone gives kind 18 too, but without a
// picture ffmpeg's sound track, which counts frames, would be taken for the
// sample count.) Each package is then rebuilt in its own bytes: the system
// item, an empty fill to 97 bytes, the picture, the left mono element, a
// short sound element that is no channel of the pair, the right mono
// element and fill to the package's end.
std::unique_ptr<PlacedFile> MakeStride(const pt::TempDir& dir)
{
  auto p = std::make_unique<PlacedFile>();
  const std::string orig = dir.file("stride_orig.mxf");
  if (pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -f lavfi -i "
              "\"aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*50*t)':s=48000\" -t 0.4 -c:v mpeg2video "
              "-c:a pcm_s16le -f mxf '" + orig + "'") != 0)
    return nullptr;
  p->kind = 18;
  Bytes f = pt::readFile(orig);
  const std::vector<Klv> klvs = Walk(f);
  const uint8_t picture[6] = {0x0d, 0x01, 0x03, 0x01, 0x02, 0x04};
  if (ReplaceLabel(f, klvs, picture, kPictureOnly) == 0) return nullptr;
  // Picture-only packages have a plain CDCI descriptor; ffmpeg's MPEG one
  // is that with more items.
  for (const Klv& k : klvs)
    if (k.key[4] == 0x02 && k.key[5] == 0x53 && k.key[13] == 0x01 && k.key[14] == 0x51) f[k.at + 14] = 0x28;
  const Bytes pcm = Decode(orig, 0, "s16le");
  // The packages, found before any is rebuilt: from a system item to the
  // next one or the next partition.
  struct Package {
    size_t start, end;
    Klv picture, sound;
  };
  std::vector<Package> packages;
  for (size_t i = 0; i < klvs.size(); ++i) {
    if (!IsSystemItem(klvs[i].key)) continue;
    if (klvs[i].value + klvs[i].length != klvs[i].at + 77) return nullptr;  // the lead kept
    Package pk{klvs[i].at, f.size(), {}, {}};
    for (size_t j = i + 1; j < klvs.size(); ++j) {
      if (IsSystemItem(klvs[j].key) || IsPartitionPack(klvs[j].key)) {
        pk.end = klvs[j].at;
        break;
      }
      if (IsEssence(klvs[j].key)) (MxfIsSoundKey(klvs[j].key) ? pk.sound : pk.picture) = klvs[j];
    }
    if (!pk.picture.key || !pk.sound.key || pk.sound.length % 4) return nullptr;
    packages.push_back(pk);
  }
  const uint32_t decoy = 64;
  uint32_t first = 0;
  for (const Package& pk : packages) {
    const uint32_t n = uint32_t(pk.sound.length / 4);
    const size_t pictureBytes = pk.picture.value + pk.picture.length - pk.picture.at;
    if (pcm.size() < size_t(first + n) * 4 || 97 + pictureBytes + 4 * 20 + decoy + 4 * n > pk.end - pk.start)
      return nullptr;
    const Bytes pictureKlv(f.begin() + long(pk.picture.at), f.begin() + long(pk.picture.at + pictureBytes));
    uint8_t soundKey[16];
    std::memcpy(soundKey, pk.sound.key, 16);
    PutKlv(f, pk.start + 77, kFillKey, 0);
    size_t at = pk.start + 97;
    std::memcpy(&f[at], pictureKlv.data(), pictureBytes);
    at += pictureBytes;
    Place sides[2];
    for (int side = 0; side < 2; ++side) {
      PutKlv(f, at, soundKey, 2 * n);
      sides[side] = {at, at + 20, 2 * n};
      for (uint32_t k = 0; k < n; ++k) std::memcpy(&f[at + 20 + 2 * k], &pcm[(first + k) * 4 + 2 * side], 2);
      at += 20 + 2 * n;
      if (side == 0) {
        PutKlv(f, at, soundKey, decoy);
        std::memset(&f[at + 20], 0x5A, decoy);
        at += 20 + decoy;
      }
    }
    PutKlv(f, at, kFillKey, uint32_t(pk.end - at - 20));
    std::memset(&f[at + 20], 0, pk.end - at - 20);
    p->unitFirst.push_back(first);
    p->left.push_back(sides[0]);
    p->right.push_back(sides[1]);
    for (uint32_t k = 0; k < n; ++k) {
      p->l.push_back(Le(&pcm[(first + k) * 4], 2));
      p->r.push_back(Le(&pcm[(first + k) * 4 + 2], 2));
    }
    first += n;
  }
  if (p->left.size() < 6) return nullptr;
  p->unitFirst.push_back(first);
  p->bytes = f;
  p->path = dir.file("stride.mxf");
  return pt::writeFile(p->path, f.data(), f.size()) ? std::move(p) : nullptr;
}

pt::Plugin& Mxf()
{
  static pt::Plugin p("kvx_MXF.k3q");
  return p;
}

// The plug-in's own object on a file, to see the kind it took.
class Obj {
public:
  explicit Obj(const std::string& path)
  {
    if (!Mxf().ok()) return;
    CAMediaFile* o = Mxf().create(0);
    if (o) m_o = Mxf().open(o, path.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 0);
  }
  ~Obj()
  {
    if (m_o) Mxf().destroy(m_o);
  }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  const CMFMXF* mxf() const { return static_cast<const CMFMXF*>(m_o); }

private:
  CAMediaFile* m_o = nullptr;
};

struct Fixtures {
  pt::TempDir dir;
  std::unique_ptr<PlacedFile> paired, stride;
};

const Fixtures& Fx()
{
  static Fixtures* x = [] {
    auto* f = new Fixtures;
    if (pt::haveFfmpeg()) {
      f->paired = MakePaired(f->dir);
      f->stride = MakeStride(f->dir);
    }
    return f;
  }();
  return *x;
}

const PlacedFile* File(uint32_t kind) { return kind == 13 ? Fx().paired.get() : Fx().stride.get(); }

struct Handle {
  MFHANDLE h = nullptr;
  XJQAUDIO aud{};
  explicit Handle(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    if (h) mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  }
  ~Handle()
  {
    if (h) mfClose(&h);
  }
};

// Output frames of `count` from `sample` that are not the pair's samples.
uint32_t Mismatches(const PlacedFile& f, const uint8_t* out, uint32_t sample, uint32_t count)
{
  const uint32_t frame = 2 * f.outBytes;
  uint32_t bad = 0;
  for (uint32_t i = 0; i < count; ++i)
    bad += Le(out + i * frame, f.outBytes) != f.l[sample + i] ||
           Le(out + i * frame + f.outBytes, f.outBytes) != f.r[sample + i];
  return bad;
}

class MxfPairedSoundPlaces : public ::testing::TestWithParam<uint32_t> {
protected:
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    f = File(GetParam());
    ASSERT_TRUE(f) << "fixture of kind " << GetParam();
  }
  const PlacedFile* f = nullptr;
};

TEST_P(MxfPairedSoundPlaces, OpensWithTheKind)
{
  Obj o(f->path);
  ASSERT_TRUE(o.mxf());
  EXPECT_EQ(o.mxf()->m_essenceKind, f->kind);
  Handle h(f->path);
  ASSERT_TRUE(h.h);
  EXPECT_EQ(h.aud.wfx.channels, 2u);
  EXPECT_EQ(h.aud.wfx.bitsPerSample, f->sampleBytes == 3 ? 24u : 16u);
  EXPECT_GE(h.aud.length, f->total());
}

// Reads from a unit (negative: from the last), `into` samples in, of
// `count` samples (0: to the unit's end), at `channel`.
struct ReadRow {
  const char* what;
  int unit;
  uint32_t into, count, channel;
};
const ReadRow kReads[] = {
    {"first unit", 0, 0, 0, 0},
    {"first samples", 0, 0, 5, 0},
    {"middle unit into the next", 3, 1000, 1500, 0},
    {"last unit", -1, 0, 0, 0},
    {"last samples", -1, 1590, 0, 0},
    {"second channel", 2, 0, 0, 1},
};

TEST_P(MxfPairedSoundPlaces, DataIsFfmpegsDecodeOfThePair)
{
  Handle h(f->path);
  ASSERT_TRUE(h.h);
  const uint32_t units = uint32_t(f->left.size());
  const uint32_t frameOut = 2 * f->outBytes;
  for (const ReadRow& row : kReads) {
    const uint32_t unit = row.unit < 0 ? units - 1 : uint32_t(row.unit);
    const uint32_t sample = f->unitFirst[unit] + row.into;
    const uint32_t count = row.count ? row.count : f->unitFirst[unit + 1] - sample;
    pt::RawFrame r(count * frameOut + 64);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&h.h, sample, count, 1u << row.channel, MF_READ_AUDIO, r.get(), nullptr), 0u) << row.what;
    ASSERT_EQ(r.rec.length, count * frameOut) << row.what;
    EXPECT_EQ(Mismatches(*f, r.buf.data(), sample, count), 0u) << row.what;
  }
}

// A reference names the element the data comes from: the left one, and
// for kind 18's second channel the right one.
TEST_P(MxfPairedSoundPlaces, ReferencesNameTheElementRead)
{
  Handle h(f->path);
  ASSERT_TRUE(h.h);
  const uint32_t units = uint32_t(f->left.size());
  for (const ReadRow& row : kReads) {
    const uint32_t unit = row.unit < 0 ? units - 1 : uint32_t(row.unit);
    const uint32_t sample = f->unitFirst[unit] + row.into;
    const uint32_t count = row.count ? row.count : f->unitFirst[unit + 1] - sample;
    const bool right = f->kind == 18 && row.channel != 0;
    const Place& e = right ? f->right[unit] : f->left[unit];
    pt::RawFrame r(8192);
    r.rec.flags = 0;
    ASSERT_EQ(mfReadFrame(&h.h, sample, count, 1u << row.channel, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr),
              0u)
        << row.what;
    EXPECT_EQ(r.rec.position, int64_t(e.value)) << row.what;
    EXPECT_EQ(uint64_t(r.rec.refSize), e.length) << row.what;
    EXPECT_EQ(r.rec.flags & 0xFF00u, 0x100u) << row.what;
    EXPECT_EQ(r.rec.framesLeft, int32_t(h.aud.length - sample)) << row.what;
    ASSERT_LE(size_t(r.rec.position) + r.rec.refSize, f->bytes.size()) << row.what;
    // The named bytes are the unit's samples of that side.
    const std::vector<int32_t>& side = right ? f->r : f->l;
    const uint32_t n = r.rec.refSize / f->sampleBytes;
    ASSERT_EQ(n, f->unitFirst[unit + 1] - f->unitFirst[unit]) << row.what;
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* s = f->bytes.data() + r.rec.position + i * f->sampleBytes;
      const int32_t v = f->sampleBytes == 2 ? Le(s, 2) : int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
      bad += v != side[f->unitFirst[unit] + i];
    }
    EXPECT_EQ(bad, 0u) << row.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MxfPairedSoundPlaces, ::testing::Values(13u, 18u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return i.param == 13 ? std::string("PairedMono") : std::string("FixedStride");
                         });

// Damaged units: a right element of a length kind 18 does not take, an
// element whose length runs past the end of the file. The unit reads
// nothing, its reference stays inside the file, and the unit before still
// reads its pair: the damaged unit is the first one read, so it must not
// decide how the rest of the file is read.
struct DamageRow {
  const char* what;
  uint32_t kind;
  int unit;  // negative: from the last
  bool right;
  uint32_t length;
};
const DamageRow kDamage[] = {
    {"stride right of 3203 bytes", 18, 3, true, 3203},
    {"stride right past the end", 18, -1, true, 0xFFFFFF},
    {"stride left past the end", 18, -1, false, 0xFFFFFF},
    {"paired right past the end", 13, -1, true, 0xFFFFFF},
    {"paired left past the end", 13, -1, false, 0xFFFFFF},
};

TEST(MxfPairedSoundDamage, UnitReadsNothingAndStaysInsideTheFile)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  for (const DamageRow& d : kDamage) {
    const PlacedFile* f = File(d.kind);
    ASSERT_TRUE(f) << d.what;
    const uint32_t unit = d.unit < 0 ? uint32_t(f->left.size()) - 1 : uint32_t(d.unit);
    Bytes b = f->bytes;
    const Place& e = d.right ? f->right[unit] : f->left[unit];
    b[e.at + 17] = uint8_t(d.length >> 16);
    b[e.at + 18] = uint8_t(d.length >> 8);
    b[e.at + 19] = uint8_t(d.length);
    if (d.length < e.length) {
      // The byte given up goes to the fill after it: the package stays whole.
      const size_t next = e.value + e.length;
      const uint32_t fill = uint32_t(b[next + 17]) << 16 | uint32_t(b[next + 18]) << 8 | b[next + 19];
      ASSERT_TRUE(KeyIs(&b[next], kFillKey, 16)) << d.what;
      PutKlv(b, next - uint32_t(e.length - d.length), kFillKey, fill + uint32_t(e.length - d.length));
    }
    const std::string path = Fx().dir.file("damaged.mxf");
    ASSERT_TRUE(pt::writeFile(path, b.data(), b.size()));
    Handle h(path);
    ASSERT_TRUE(h.h) << d.what;
    const uint32_t sample = f->unitFirst[unit], count = f->unitFirst[unit + 1] - sample;
    for (uint32_t channel : {0u, 1u}) {
      pt::RawFrame r(count * 16 + 64);
      r.rec.length = 0;
      EXPECT_EQ(mfReadFrame(&h.h, sample, count, 1u << channel, MF_READ_AUDIO, r.get(), nullptr), KVERR_MF_NO_DATA)
          << d.what;
      EXPECT_EQ(r.rec.length, 0u) << d.what;
      pt::RawFrame ref(8192);
      ref.rec.flags = 0;
      mfReadFrame(&h.h, sample, count, 1u << channel, MF_READ_AUDIO | MF_READ_REFERENCE, ref.get(), nullptr);
      EXPECT_LE(uint64_t(ref.rec.position) + ref.rec.refSize, b.size()) << d.what;
      // The unit before is whole.
      const uint32_t before = f->unitFirst[unit - 1], n = sample - before;
      pt::RawFrame ok(n * 16 + 64);
      ASSERT_EQ(mfReadFrame(&h.h, before, n, 1u << channel, MF_READ_AUDIO, ok.get(), nullptr), 0u) << d.what;
      ASSERT_EQ(ok.rec.length, n * 2 * f->outBytes) << d.what;
      EXPECT_EQ(Mismatches(*f, ok.buf.data(), before, n), 0u) << d.what;
    }
  }
}

}  // namespace
