// Stored-frame reads with side data. AVC-Intra movies (libx264's class
// 100, put in a MOV by ffmpeg): a frame read after a repositioning comes
// behind a 512-byte parameter header, sequential frames alone; the frames
// are ffmpeg's packets byte for byte, the header the track's 'avcC' box
// (ffprobe's extradata) or, without one, parameter sets that decode the
// frame to ffmpeg's own picture. Dolby Vision HEVC: each frame's RPU unit
// at the end of the caption area, the configuration box through item 745.
// Raw camera frames behind their movie's uuid box, CRAW box and CTMD
// sample.
#include <dirent.h>

#include <algorithm>
#include <sstream>

#include "kvlog.h"
#include "mediacmd.h"

#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::quoted;

constexpr uint32_t kHeader = 512;

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// ffmpeg's packets of the first video stream, each as stored.
std::vector<std::vector<uint8_t>> packets(const std::string& file)
{
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> all;
  if (pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v:0 -c copy -f data -", &all) != 0) return out;
  size_t at = 0;
  for (const std::string& l : m2t::lines(m2t::facts(file, "v:0", "packet=size"))) {
    const size_t n = size_t(std::stoul(l));
    if (at + n > all.size()) return {};
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    at += n;
  }
  return at == all.size() ? out : std::vector<std::vector<uint8_t>>{};
}

// ffprobe's extradata of the first video stream.
std::vector<uint8_t> extradata(const std::string& file)
{
  std::vector<uint8_t> out;
  std::istringstream in(pt::runText("ffprobe -v error -select_streams v:0 -show_streams -show_data -of default=nw=1 " +
                                    quoted(file)));
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("extradata=", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (l.size() < 10 || l[8] != ':') break;
    std::istringstream hex(l.substr(10, 40));
    for (std::string word; hex >> word;)
      for (size_t i = 0; i + 1 < word.size(); i += 2) out.push_back(uint8_t(std::stoul(word.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// One frame read through the host into a record of `capacity` bytes (the
// host's size answer when 0).
uint32_t readFrame(MFHANDLE* h, uint32_t frame, std::vector<uint8_t>* out, uint32_t capacity = 0)
{
  if (!capacity) capacity = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::RawFrame r(capacity);
  const uint32_t result = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, r.get(), nullptr);
  out->assign(r.rec.data, r.rec.data + (result == 0 ? r.rec.length : 0));
  return result;
}

// An AVC-Intra 100 1080p25 movie of five frames, as ffmpeg stores it:
// start-code frames, each beginning with an access-unit delimiter and
// holding its parameter sets, and no 'avcC' box. False when this ffmpeg's
// libx264 cannot make one.
bool avcIntraMovie(const pt::TempDir& dir, const std::string& mov, const char* tag = "ai12")
{
  const std::string es = dir.file("ai.264");
  return pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 5 -c:v libx264 "
                 "-x264opts avcintra-class=100 -pix_fmt yuv422p10le -f h264 -y " + quoted(es) + " 2>/dev/null") == 0 &&
         pt::run("ffmpeg -nostdin -v error -i " + quoted(es) + " -c copy -tag:v " + tag + " -y " + quoted(mov)) == 0;
}

// The NAL units of start-code data.
std::vector<std::vector<uint8_t>> nalUnits(const uint8_t* b, size_t n)
{
  std::vector<std::vector<uint8_t>> out;
  size_t start = std::string::npos;
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    if (start != std::string::npos) {
      size_t end = i;
      while (end > start && !b[end - 1]) --end;
      out.emplace_back(b + start, b + end);
    }
    start = i + 3;
    i += 2;
  }
  if (start != std::string::npos && start < n) {
    size_t end = n;
    while (end > start && !b[end - 1]) --end;
    out.emplace_back(b + start, b + end);
  }
  return out;
}

// ffmpeg's decodes (MD5 of each picture) of a movie or a start-code stream.
std::vector<std::string> pictureMd5s(const std::string& input)
{
  std::vector<std::string> out;
  for (const std::string& l : m2t::lines(pt::runText("ffmpeg -nostdin -v error " + input +
                                                     " -map 0:v -pix_fmt yuv422p10le -f framemd5 -")))
    if (l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
  return out;
}

// Frame 0, 1 and 2 in turn, a jump to 4, back to 1, then 2 and 0: which
// reads are repositioned.
const struct {
  uint32_t frame;
  bool header;
} kReads[] = {{0, true}, {1, false}, {2, false}, {4, true}, {1, true}, {2, false}, {0, true}};

// ffmpeg's AVC-Intra MOV carries no configuration box: the picture record
// gets one of frame 0's parameter sets, and repositioned reads carry it.
// With the frames' parameter sets made filler units in place (a stream
// that has none, as cameras record them) the record gets none and the
// header is the format's parameter sets: those and the frame decode to
// ffmpeg's picture of the unchanged frame.
TEST(Mov2AvcIntra, RepositionedReadsCarryTheParameterHeader)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string mov = dir.file("ai.mov"), bare = dir.file("bare.mov");
  if (!avcIntraMovie(dir, mov)) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264 (AVC-Intra)";
  EXPECT_EQ(m2t::facts(mov, "v:0", "stream=codec_tag_string,profile"), "High 4:2:2 Intra,ai12\n");
  const auto want = packets(mov);
  ASSERT_EQ(want.size(), 5u);
  ASSERT_EQ(want[0][4], 9u);  // an access-unit delimiter first
  const std::vector<std::string> theirs = pictureMd5s("-i " + quoted(mov));
  ASSERT_EQ(theirs.size(), 5u);
  // The box frame 0's parameter sets make.
  std::vector<uint8_t> sps, pps;
  for (const auto& nal : nalUnits(want[0].data(), want[0].size())) {
    if ((nal[0] & 0x1F) == 7 && sps.empty()) sps = nal;
    if ((nal[0] & 0x1F) == 8 && pps.empty()) pps = nal;
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  std::vector<uint8_t> box = {0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, sps[1], sps[2], sps[3], 0xFF, 0xE1,
                              uint8_t(sps.size() >> 8), uint8_t(sps.size())};
  box.insert(box.end(), sps.begin(), sps.end());
  box.insert(box.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  box.insert(box.end(), pps.begin(), pps.end());
  box[3] = uint8_t(box.size());
  ASSERT_LT(box.size(), 256u);

  // The same movie, its parameter sets made filler units (type 12).
  std::vector<uint8_t> file = pt::readFile(mov);
  for (const std::string& l : m2t::lines(m2t::facts(mov, "v:0", "packet=pos,size"))) {
    const size_t size = std::stoul(l), pos = std::stoul(l.substr(l.find(',') + 1));  // ffprobe: size, then pos
    ASSERT_LE(pos + size, file.size());
    for (size_t i = pos; i + 3 < pos + size; ++i)
      if (!file[i] && !file[i + 1] && file[i + 2] == 1 && (file[i + 3] == 0x67 || file[i + 3] == 0x68)) file[i + 3] = 0x0C;
  }
  ASSERT_TRUE(pt::writeFile(bare, file.data(), file.size()));

  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "configuration from frame 0" : "format header");
    const std::string& name = configured ? mov : bare;
    const auto stored = configured ? want : packets(bare);
    ASSERT_EQ(stored.size(), 5u);
    pt::OpenedFile f(name);
    ASSERT_NE(f.h, nullptr);
    const uint8_t* area = reinterpret_cast<const uint8_t*>(f.vid.palette);
    if (configured) {
      ASSERT_EQ(f.vid.bmi.size, 40 + box.size());
      EXPECT_TRUE(std::equal(box.begin(), box.end(), area));
    } else {
      EXPECT_EQ(f.vid.bmi.size, 40u);
    }
    for (const auto& r : kReads) {
      SCOPED_TRACE(r.frame);
      std::vector<uint8_t> got;
      ASSERT_EQ(readFrame(&f.h, r.frame, &got), 0u);
      const std::vector<uint8_t>& frame = stored[r.frame];
      ASSERT_EQ(got.size(), frame.size() + (r.header ? kHeader : 0));
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.end() - long(frame.size())));
      if (!r.header) continue;
      if (configured) {
        std::vector<uint8_t> padded = box;
        padded.resize(kHeader, 0);
        EXPECT_TRUE(std::equal(padded.begin(), padded.end(), got.begin()));
        continue;
      }
      const auto header = nalUnits(got.data(), kHeader);
      ASSERT_EQ(header.size(), 2u);
      EXPECT_EQ(header[0][0] & 0x1F, 7);
      EXPECT_EQ(header[1][0] & 0x1F, 8);
      std::vector<uint8_t> stream(got.begin(), got.end());
      const std::string es = dir.file("frame.264");
      ASSERT_TRUE(pt::writeFile(es, stream.data(), stream.size()));
      EXPECT_EQ(pictureMd5s("-f h264 -i " + quoted(es)), std::vector<std::string>{theirs[r.frame]});
    }
    // The header counts against the record: the frame, the header and the
    // alignment unit fit exactly; a byte less is refused (and the header
    // still comes with the next read).
    const uint32_t unit = f.sys.ioAlignment ? f.sys.ioAlignment : 2048;
    const uint32_t need = uint32_t(stored[3].size()) + kHeader + unit;
    std::vector<uint8_t> got;
    EXPECT_EQ(readFrame(&f.h, 3, &got, need - 1), 0xFFFFFFFEu);
    EXPECT_EQ(readFrame(&f.h, 3, &got, need), 0u);
    EXPECT_EQ(got.size(), stored[3].size() + kHeader);
  }
}

// 'niva' movies store AVC-Intra 50 frames without their 512-byte
// parameter header; the size of frame 0 names the format. libx264's class
// 50 frames less their first 512 bytes (delimiter and parameter sets) are
// exactly such frames: 1080 lines give 1440 pixels a line and 'avca', read
// behind a header (its room counted against the record), 720 lines 960
// and 'ai56', and frames of any other size leave the record as stored.
TEST(Mov2AvcIntra, NivaFormatFollowsTheSizeOfFrameZero)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* picture;  // ffmpeg's size, rate and field options
    const char* tag;      // the AVC-Intra code ffmpeg stores, made 'niva'
    bool strip;           // the frames lose their first 512 bytes
    uint16_t storedWidth;
    int32_t width;
    const char* compression;
    bool header;
  } kCases[] = {
      {"1080i", "-s 1440x1080 -r 30000/1001 -flags +ildct+ilme", "ai55", true, 1920, 1440, "avca", true},
      {"720p", "-s 960x720 -r 60000/1001", "ai5q", true, 1280, 960, "ai56", false},
      {"1080i_whole_frames", "-s 1440x1080 -r 30000/1001 -flags +ildct+ilme", "ai55", false, 1920, 1920, "niva", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string es = dir.file("ai.264"), src = dir.file("src.mov"), mov = dir.file("clip.mov");
    if (pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2 ") + c.picture +
                " -frames:v 4 -c:v libx264 -x264opts avcintra-class=50 -pix_fmt yuv420p10le -f h264 -y " + quoted(es) +
                " 2>/dev/null") != 0)
      PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264 (AVC-Intra)";
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(es) + " -c copy -tag:v " + c.tag + " -y " + quoted(src)), 0);
    std::vector<uint8_t> file = pt::readFile(src);
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& l : m2t::lines(m2t::facts(src, "v:0", "packet=pos,size"))) {
      const size_t size = std::stoul(l), pos = std::stoul(l.substr(l.find(',') + 1));  // ffprobe: size, then pos
      ASSERT_LE(pos + size, file.size());
      frames.emplace_back(file.begin() + long(pos), file.begin() + long(pos + size));
    }
    ASSERT_EQ(frames.size(), 4u);
    const auto box = [&](const char* type) -> uint8_t* {
      const auto at = std::search(file.begin(), file.end(), type, type + 4);
      return at == file.end() ? nullptr : &*at - 4;
    };
    uint8_t* stsd = box("stsd");
    ASSERT_NE(stsd, nullptr);
    uint8_t* entry = stsd + 16;
    ASSERT_EQ(memcmp(entry + 4, c.tag, 4), 0);
    memcpy(entry + 4, "niva", 4);
    entry[32] = uint8_t(c.storedWidth >> 8), entry[33] = uint8_t(c.storedWidth);
    if (c.strip) {
      // The frames close up behind the one chunk's start.
      uint8_t *stco = box("stco"), *stsc = box("stsc"), *stsz = box("stsz");
      ASSERT_TRUE(stco && stsc && stsz);
      ASSERT_EQ(be32(stco + 12), 1u);
      ASSERT_EQ(be32(stsc + 12), 1u);
      size_t at = be32(stco + 16);
      for (auto& f : frames) {
        ASSERT_GT(f.size(), kHeader);
        f.erase(f.begin(), f.begin() + kHeader);
        std::copy(f.begin(), f.end(), file.begin() + long(at));
        at += f.size();
      }
      const uint32_t each = uint32_t(frames[0].size());
      for (const auto& f : frames) ASSERT_EQ(f.size(), each);  // class 50 frames are all one size
      ASSERT_NE(be32(stsz + 12), 0u);
      stsz[12] = uint8_t(each >> 24), stsz[13] = uint8_t(each >> 16), stsz[14] = uint8_t(each >> 8);
      stsz[15] = uint8_t(each);
    }
    ASSERT_TRUE(pt::writeFile(mov, file.data(), file.size()));

    pt::OpenedFile f(mov);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f.vid.bmi.compression), 4), c.compression);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f.vid.fccHandler), 4), "niva");
    EXPECT_EQ(f.vid.bmi.width, c.width);
    EXPECT_EQ(std::abs(f.vid.bmi.height), c.width == 960 ? 720 : 1080);
    // Read as stored, in order and after jumps (no parameter sets to put
    // in front: the movie has no configuration box).
    for (uint32_t i : {0u, 1u, 2u, 3u, 1u, 0u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(readFrame(&f.h, i, &got), 0u) << i;
      EXPECT_EQ(got, frames[i]) << i;
    }
    // A repositioned read needs room for the frame, the alignment unit and,
    // for 'avca', the header: a byte less is refused.
    const uint32_t unit = f.sys.ioAlignment ? f.sys.ioAlignment : 2048;
    const uint32_t need = uint32_t(frames[3].size()) + unit + (c.header ? kHeader : 0);
    std::vector<uint8_t> got;
    EXPECT_EQ(readFrame(&f.h, 3, &got, need - 1), 0xFFFFFFFEu);
    EXPECT_EQ(readFrame(&f.h, 3, &got, need), 0u);
    EXPECT_EQ(got, frames[3]);
  }
}

// With an 'avcC' box (ffmpeg's MP4 of a 10-bit 4:2:2 intra stream, its
// sample description made 'ai12') the header is that box, zero-padded:
// ffprobe's extradata behind its size and type. libx264's AVC-Intra
// parameter sets make a box longer than the header; a cut box would
// configure nothing, so those frames get the format's header.
TEST(Mov2AvcIntra, RepositionedReadsCarryTheConfigurationBox)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* x264;
    bool box;
  } cases[] = {{"intra", "keyint=1", true}, {"avc_intra", "avcintra-class=100", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string es = dir.file("avc.264"), avc = dir.file("avc.mp4"), mov = dir.file("ai.mp4");
    if (pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 5 "
                            "-c:v libx264 -pix_fmt yuv422p10le -x264opts ") + c.x264 + " -f h264 -y " + quoted(es) +
                " 2>/dev/null") != 0)
      PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx264 (10-bit 4:2:2)";
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(es) + " -c copy -y " + quoted(avc)), 0);
    std::vector<uint8_t> file = pt::readFile(avc);
    const char kStsd[] = {'s', 't', 's', 'd'}, kAvc1[] = {'a', 'v', 'c', '1'};
    const auto stsd = std::search(file.begin(), file.end(), kStsd, kStsd + 4);
    const auto entry = std::search(stsd, file.end(), kAvc1, kAvc1 + 4);
    ASSERT_NE(entry, file.end());
    std::copy_n("ai12", 4, entry);
    ASSERT_TRUE(pt::writeFile(mov, file.data(), file.size()));
    EXPECT_EQ(m2t::facts(mov, "v:0", "stream=codec_tag_string"), "ai12\n");
    const auto want = packets(mov);
    ASSERT_EQ(want.size(), 5u);
    // The format's header goes before frames that begin with an access-unit
    // delimiter.
    if (!c.box) {
      ASSERT_EQ(want[0][4], 9u);
    }
    const std::vector<uint8_t> config = extradata(mov);
    ASSERT_GT(config.size(), 8u);
    ASSERT_EQ(config[0], 1u);  // an avcC record
    const uint32_t size = uint32_t(8 + config.size());
    EXPECT_EQ(size <= kHeader, c.box) << size;
    std::vector<uint8_t> box = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                                'a', 'v', 'c', 'C'};
    box.insert(box.end(), config.begin(), config.end());
    box.resize(kHeader, 0);

    pt::OpenedFile f(mov);
    ASSERT_NE(f.h, nullptr);
    for (const auto& r : kReads) {
      SCOPED_TRACE(r.frame);
      std::vector<uint8_t> got;
      ASSERT_EQ(readFrame(&f.h, r.frame, &got), 0u);
      const std::vector<uint8_t>& frame = want[r.frame];
      ASSERT_EQ(got.size(), frame.size() + (r.header ? kHeader : 0));
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.end() - long(frame.size())));
      if (!r.header) continue;
      if (c.box) {
        EXPECT_TRUE(std::equal(box.begin(), box.end(), got.begin()));
      } else {
        const auto header = nalUnits(got.data(), kHeader);
        ASSERT_EQ(header.size(), 2u);
        EXPECT_EQ(header[0][0] & 0x1F, 7);
        EXPECT_EQ(header[1][0] & 0x1F, 8);
      }
    }
  }
}

// Everything this process logged (the program log in the test's folder).
std::string logged() { return m2t::loggedAs("test_mov2video"); }

// An HEVC movie from libx265 made a Dolby Vision one in place: its 'pasp'
// box becomes a 'dvcC' box of the same size (profile 8.1, level 4, an RPU
// and a base layer), and every frame's suffix SEI (the picture hash) an RPU
// unit (type 62). ffprobe reads the box as a DOVI configuration; each
// frame read through the host carries ffmpeg's packet's RPU unit at the
// end of its caption area. A box over 77 bytes (the 'hvcC' box renamed
// 'dvvC') is refused with its log line and the frames carry none.
TEST(Mov2DolbyVision, EachFrameCarriesItsRpuUnit)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string hevc = dir.file("hevc.mov");
  logged();  // the log file, before anything is logged
  if (pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 5 -c:v libx265 "
              "-x265-params hash=1:log-level=none -tag:v hvc1 -y " + quoted(hevc) + " 2>/dev/null") != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx265";
  const std::vector<uint8_t> source = pt::readFile(hevc);
  const auto find = [](const std::vector<uint8_t>& f, const char* type) {
    const auto at = std::search(f.begin(), f.end(), type, type + 4);
    return at == f.end() ? std::string::npos : size_t(at - f.begin()) - 4;
  };
  const uint8_t kPayload[8] = {1, 0, 0x10, 0x25, 0x10, 0, 0, 0};
  const struct {
    const char* name;
    bool box;
  } cases[] = {{"dvcc", true}, {"too_large", false}};
  std::vector<std::vector<uint8_t>> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = source;
    const size_t hvcc = find(file, "hvcC");
    ASSERT_NE(hvcc, std::string::npos);
    const uint32_t hvccSize = uint32_t(file[hvcc]) << 24 | uint32_t(file[hvcc + 1]) << 16 |
                              uint32_t(file[hvcc + 2]) << 8 | file[hvcc + 3];
    if (c.box) {
      const size_t pasp = find(file, "pasp");
      ASSERT_NE(pasp, std::string::npos);
      ASSERT_EQ(file[pasp + 3], 16u);
      std::copy_n("dvcC", 4, file.begin() + long(pasp + 4));
      std::copy_n(kPayload, 8, file.begin() + long(pasp + 8));
    } else {
      std::copy_n("dvvC", 4, file.begin() + long(hvcc + 4));
    }
    // Each frame's suffix SEI unit (type 40) becomes an RPU unit.
    int units = 0;
    // ffprobe's columns: size, then pos.
    for (const std::string& l : m2t::lines(m2t::facts(hevc, "v:0", "packet=pos,size"))) {
      const size_t size = std::stoul(l), pos = std::stoul(l.substr(l.find(',') + 1));
      for (size_t at = pos; at + 5 < pos + size;) {
        const size_t n = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
        if (file[at + 4] == 0x50) {
          file[at + 4] = 0x7C;
          ++units;
        }
        at += 4 + n;
      }
    }
    ASSERT_EQ(units, 5);
    const std::string mov = dir.file(std::string(c.name) + ".mov");
    ASSERT_TRUE(pt::writeFile(mov, file.data(), file.size()));
    const std::string streams = pt::runText("ffprobe -v error -select_streams v:0 -show_streams " + quoted(mov));
    EXPECT_EQ(streams.find("dv_profile=8") != std::string::npos, c.box) << streams;
    if (c.box) {
      EXPECT_NE(streams.find("dv_level=4"), std::string::npos);
      EXPECT_NE(streams.find("rpu_present_flag=1"), std::string::npos);
      EXPECT_NE(streams.find("bl_present_flag=1"), std::string::npos);
    }
    // The frames are the same in both movies; ffmpeg copies no stream
    // without its 'hvcC' box.
    if (c.box) want = packets(mov);
    ASSERT_EQ(want.size(), 5u);

    pt::OpenedFile f(mov);
    ASSERT_NE(f.h, nullptr);
    if (!c.box) {
      const std::string line = "DolbyVision atom too large " + std::to_string(hvccSize - 8) + " > 77";
      EXPECT_NE(logged().find(line), std::string::npos) << line;
    }
    MEDIACMD cmd;
    mcmdBuildGetItem(&cmd, MCMD_ITEM_CODEC_PRIVATE);
    ASSERT_EQ(mfSetMode(&f.h, &cmd), 0u);
    EXPECT_EQ(cmd.value, c.box ? 1 : 0);
    if (c.box) {
      EXPECT_EQ(uint32_t(cmd.end), 0x64766343u);  // 'dvcC'
      ASSERT_EQ(cmd.start, 8);
      EXPECT_EQ(memcmp(cmd.data, kPayload, 8), 0);
    }
    for (uint32_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      // ffmpeg's packet's RPU unit, from its header byte.
      std::vector<uint8_t> rpu;
      for (size_t at = 0; at + 5 < want[i].size();) {
        const uint8_t* p = want[i].data() + at;
        const size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (p[4] == 0x7C) rpu.assign(p + 4, p + 4 + n);
        at += 4 + n;
      }
      ASSERT_FALSE(rpu.empty());
      const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame r(size);
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
      ASSERT_EQ(std::vector<uint8_t>(r.rec.data, r.rec.data + r.rec.length), want[i]);
      if (!c.box) {
        EXPECT_EQ(r.rec.auxSize, 0u);
        EXPECT_EQ(r.rec.aux, nullptr);
        continue;
      }
      ASSERT_EQ(r.rec.auxSize, rpu.size());
      const uint8_t* end = r.rec.caption + sizeof r.rec.caption;
      EXPECT_EQ(r.rec.aux, end - rpu.size());
      EXPECT_EQ(std::vector<uint8_t>(end - rpu.size(), end), rpu);
    }
    // The box goes only into a command with room for it.
    if (c.box) {
      mcmdBuildGetItem(&cmd, MCMD_ITEM_CODEC_PRIVATE);
      cmd.size = MEDIACMD_HEADER_SIZE + 7;
      EXPECT_NE(mfSetMode(&f.h, &cmd), 0u);
    }
  }
}

// No camera's recording is at hand, so a raw camera movie is made from an
// ffmpeg ProRes movie with a timecode track: its picture description made
// 'CRAW', its timecode description 'CTMD' (the camera's timed metadata,
// one sample), and a uuid box put at the end of its movie header. Each
// frame read through the host is the uuid box, the CRAW box (the whole
// description), the frame's CTMD sample (frame 0 only) and ffmpeg's packet,
// the position word saying where the packet starts; the record must hold
// all of them.
TEST(Mov2RawCamera, FramesComeBehindTheirCameraParts)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), crm = dir.file("clip.crm");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 5 -c:v prores_ks "
                    "-profile:v 0 -timecode 01:00:00:00 -y " + quoted(src)),
            0);
  const auto want = packets(src);
  ASSERT_EQ(want.size(), 5u);
  std::vector<uint8_t> tmcd;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:d:0 -c copy -f data -", &tmcd), 0);
  ASSERT_EQ(tmcd.size(), 4u);
  EXPECT_EQ(be32(tmcd.data()), 90000u);  // 01:00:00:00 at 25 frames a second

  std::vector<uint8_t> file = pt::readFile(src);
  // Top-level boxes: the movie header must be the last.
  size_t moov = std::string::npos;
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint32_t n = be32(&file[at]);
    if (memcmp(&file[at + 4], "moov", 4) == 0) moov = at;
    ASSERT_GE(n, 8u);
    at += n;
    if (at == file.size()) {
      ASSERT_EQ(moov + n, file.size());
    }
  }
  ASSERT_NE(moov, std::string::npos);
  std::vector<uint8_t> craw;
  const char kStsd[] = {'s', 't', 's', 'd'};
  for (auto at = std::search(file.begin(), file.end(), kStsd, kStsd + 4); at != file.end();
       at = std::search(at + 4, file.end(), kStsd, kStsd + 4)) {
    uint8_t* entry = &*at + 12;  // after the count
    if (memcmp(entry + 4, "apco", 4) == 0) {
      memcpy(entry + 4, "CRAW", 4);
      craw.assign(entry, entry + be32(entry));
    } else if (memcmp(entry + 4, "tmcd", 4) == 0) {
      memcpy(entry + 4, "CTMD", 4);
    }
  }
  ASSERT_GT(craw.size(), 86u);
  std::vector<uint8_t> uuid = {0, 0, 0, 40, 'u', 'u', 'i', 'd', 0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                               0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
  for (uint8_t i = 0; uuid.size() < 40; ++i) uuid.push_back(uint8_t(0xA0 + i));
  const uint32_t grown = be32(&file[moov]) + uint32_t(uuid.size());
  file[moov] = uint8_t(grown >> 24), file[moov + 1] = uint8_t(grown >> 16), file[moov + 2] = uint8_t(grown >> 8);
  file[moov + 3] = uint8_t(grown);
  file.insert(file.end(), uuid.begin(), uuid.end());
  ASSERT_TRUE(pt::writeFile(crm, file.data(), file.size()));

  pt::OpenedFile f(crm);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 320);
  EXPECT_EQ(std::abs(f.vid.bmi.height), 240);
  EXPECT_EQ(memcmp(&f.vid.bmi.compression, "CRAW", 4), 0);
  // The CRAW box is the picture's configuration.
  ASSERT_EQ(f.vid.bmi.size, 40 + craw.size());
  EXPECT_EQ(memcmp(f.vid.palette, craw.data(), craw.size()), 0);
  for (uint32_t i : {0u, 1u, 4u, 0u, 2u}) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> expect = uuid;
    expect.insert(expect.end(), craw.begin(), craw.end());
    if (i == 0) expect.insert(expect.end(), tmcd.begin(), tmcd.end());
    const size_t parts = expect.size();
    expect.insert(expect.end(), want[i].begin(), want[i].end());
    const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    EXPECT_GE(size, expect.size());
    pt::RawFrame r(size);
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    ASSERT_EQ(std::vector<uint8_t>(r.rec.data, r.rec.data + r.rec.length), expect);
    int64_t at = 0;
    memcpy(&at, r.rec.reserved8444, sizeof at);
    EXPECT_EQ(at, int64_t(parts));
  }
  // The parts count against the record: all of them, the frame and the
  // alignment unit fit exactly; a byte less is refused.
  const uint32_t unit = f.sys.ioAlignment ? f.sys.ioAlignment : 2048;
  const uint32_t need = uint32_t(uuid.size() + craw.size() + want[3].size()) + unit;
  std::vector<uint8_t> got;
  EXPECT_EQ(readFrame(&f.h, 3, &got, need - 1), 0xFFFFFFFEu);
  EXPECT_EQ(readFrame(&f.h, 3, &got, need), 0u);
  EXPECT_EQ(got.size(), need - unit);
}

} // namespace
