// The MXF index reader through the host. An ffmpeg OP1a MXF (MPEG-2 4:2:2
// 1080i, eight 24-bit PCM channels, timecode 10:00:00:00) and the index
// forms mkmxfidx makes of it (KLV plain, gzip, gzip with the shortened
// header fill; frame tables in both header layouts): every form opens with
// ffprobe's size, rate, length and timecode and mediainfo's channel
// count, answers ffprobe's packet places, reads ffmpeg's stream copy from
// the whole media file and from a partial copy past its first byte, and a
// cut, bomb or damaged index fails with a message.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>

#include "../../../support/configscratch.h"
#include "kvlog.h"
#include "madeonce.h"
#include "index_test_util.h"
#include "mediacmd.h"
#include "plugin_test_util.h"
#include "tcconv.h"

namespace {

using pt::command;
using pt::lines;
using pt::ourMd5s;
using pt::packetMd5s;
using pt::q;
using pt::toolPath;

// One stream's packets as ffprobe gives them: key position and size.
struct Packet {
  int64_t pos = 0;
  uint32_t size = 0;
};
std::vector<Packet> packets(const std::string& path, const char* stream)
{
  std::vector<Packet> out;
  for (const std::string& l : lines(pt::runText(std::string("ffprobe -v error -select_streams ") + stream +
                                                " -show_entries packet=pos,size -of csv=p=0 " + q(path)))) {
    Packet p;
    if (sscanf(l.c_str(), "%u,%lld", &p.size, reinterpret_cast<long long*>(&p.pos)) == 2) out.push_back(p);
  }
  return out;
}

// The program's configuration and log folder, made once.
const std::string& config()
{
  static const std::string dir = [] {
    std::string d = lumrixtest::freshConfig("mxfidx");
    lumrixtest::removeAtExit(d);
    ErrLogSetFileName("test_mxfidx", nullptr);
    return d;
  }();
  return dir;
}

std::string logText()
{
  std::ifstream f(config() + "/test_mxfidx.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}


// Names the media file (a partial copy from byte `from`) through item 233.
uint32_t setMedia(MFHANDLE* h, const std::string& path, int64_t from)
{
  MEDIACMD c = command(MCMD_SET_ITEM, 233, 0);
  snprintf(reinterpret_cast<char*>(c.data), sizeof c.data, "%s", path.c_str());
  c.flags = 0x100 | 0x400;
  c.start = int32_t(uint32_t(uint64_t(from) >> 32));
  c.end = int32_t(uint32_t(uint64_t(from)));
  return mfSetMode(h, &c);
}

struct Form {
  const char* name;  // mkmxfidx's form
  const char* file;  // the index's name (its base name names the media file)
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }
const Form kForms[] = {{"klv", "m.mxfidx"}, {"gzip", "m.mxfidx"}, {"gzip172", "m.sgiidx"}, {"xft1a", "m.ftidx"},
                       {"xft1b", "m.ftidx"}};

class MxfIdx : public ::testing::TestWithParam<Form> {
protected:
  static void SetUpTestSuite()
  {
    if (s_dir) return;  // made once for the program
    config();
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir();
    std::string split = "[1:a]asplit=8";
    std::string maps = " -map 0:v";
    for (int i = 0; i < 8; ++i) {
      split += "[a" + std::to_string(i) + "]";
      maps += " -map '[a" + std::to_string(i) + "]'";
    }
    if (pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                "sine=frequency=440:sample_rate=48000 -filter_complex '" + split + "'" + maps +
                " -t 0.4 -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1 -b:v 30M -g 4 "
                "-c:a pcm_s24le -timecode 10:00:00:00 -y " + q(media())) != 0)
      return;
    for (const Form& f : kForms) {
      const std::string dir = s_dir->file(f.name);
      mkdir(dir.c_str(), 0755);
      if (link(media().c_str(), (dir + "/m.mxf").c_str()) != 0 ||
          pt::run(q(toolPath("mkmxfidx")) + " " + q(media()) + " " + q(dir + "/" + f.file) + " " + f.name) != 0)
        return;
    }
    s_ready = true;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_TRUE(s_ready) << "the MXF and its indexes could not be made";
  }
  static std::string media() { return s_dir->file("m.mxf"); }
  static std::string folder() { return s_dir->file(GetParam().name); }
  static std::string index() { return folder() + "/" + GetParam().file; }
  static bool frameTable() { return GetParam().name[0] == 'x'; }
  static pt::TempDir* s_dir;
  static bool s_ready;
};
pt::TempDir* MxfIdx::s_dir = nullptr;
bool MxfIdx::s_ready = false;

// The bytes of a frame element's value in the complete file: after the
// 16-byte key and the length field at ffprobe's packet position.
int64_t valueAt(const std::vector<uint8_t>& file, int64_t pos)
{
  const uint8_t b = file[size_t(pos) + 16];
  return pos + 16 + (b < 0x80 ? 1 : 1 + (b & 0x7f));
}

// The picture size, rate, frame count, duration and timecode as ffprobe
// gives them, and the channel count (the sum of mediainfo's per track):
// of the media file (probe) and of the opened index (ours).
std::string probeFacts(const std::string& media)
{
  std::string facts =
      pt::runText("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                  "stream=width,height,r_frame_rate,nb_read_packets:format=duration:format_tags=timecode "
                  "-of default=nw=1 " + q(media));
  int channels = 0;
  for (const std::string& l : lines(pt::runText("mediainfo --Inform='Audio;%Channel(s)%\\n' " + q(media))))
    channels += atoi(l.c_str());
  return facts + "channels=" + std::to_string(channels) + "\n";
}
std::string ourFacts(pt::OpenedFile& f)
{
  MEDIACMD c = command(MCMD_GET_ITEM, MCMD_ITEM_METADATA, 4097);
  EXPECT_EQ(mfSetMode(&f.h, &c), 1u);
  char text[16] = {};
  tcconvFramesToText(uint32_t(c.start), TCCONV_TYPE_25, text);
  char duration[32];
  snprintf(duration, sizeof duration, "%.6f", double(f.vid.length) * f.vid.scale / f.vid.rate);
  XJQAUDIO aud{};
  EXPECT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  std::ostringstream ours;
  ours << "width=" << f.sys.width << "\nheight=" << f.sys.height << "\nr_frame_rate=" << f.vid.rate << "/"
       << f.vid.scale << "\nnb_read_packets=" << f.vid.length << "\nduration=" << duration
       << "\nTAG:timecode=" << text << "\nchannels=" << aud.wfx.channels << "\n";
  return ours.str();
}

TEST_P(MxfIdx, OpensWithFfprobesSizeRateLengthTimecodeAndMediainfosChannels)
{
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(ourFacts(f), probeFacts(media()));
  EXPECT_EQ(f.sys.fileType, 172u);
  EXPECT_STREQ(f.sys.typeName, "MXF OP1a");
  // Read-only; past the end an error.
  pt::Frame w(1024);
  EXPECT_NE(mfWriteFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, w.get(), nullptr), 0u);
  pt::RawFrame past(16);
  EXPECT_EQ(mfReadFrame(&f.h, f.vid.length, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0xFFFFFFFFu);
}

// Frame i's picture reference answers the place (value position and size)
// given; the answer stays in *r.
void expectPictureAt(MFHANDLE* h, uint32_t i, int64_t position, uint32_t size, pt::RawFrame* r)
{
  ASSERT_EQ(mfReadFrame(h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, r->get(), nullptr), 0u) << i;
  EXPECT_EQ(r->rec.position, position) << "frame " << i;
  EXPECT_EQ(r->rec.refSize, size) << "frame " << i;
}

TEST_P(MxfIdx, ReferenceAnswersAreFfprobesPacketPlaces)
{
  const std::vector<uint8_t> file = pt::readFile(media());
  const std::vector<Packet> video = packets(media(), "v:0"), sound = packets(media(), "a:0");
  ASSERT_EQ(video.size(), 10u);
  ASSERT_EQ(sound.size(), 10u);
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  for (uint32_t i = 0; i < video.size(); ++i) {
    pt::RawFrame r(16);
    ASSERT_NO_FATAL_FAILURE(expectPictureAt(&f.h, i, valueAt(file, video[i].pos), video[i].size, &r));
    char name[64];
    dframeRefName(r.get(), name, sizeof name);
    EXPECT_EQ(std::string(name), folder() + "/m.mxf");
    // The first channel's sound of the frame.
    pt::RawFrame a(16);
    ASSERT_EQ(mfReadFrame(&f.h, i * 1920, 1920, 3, MF_READ_AUDIO | MF_READ_REFERENCE, a.get(), nullptr), 0u) << i;
    EXPECT_EQ(a.rec.position, valueAt(file, sound[i].pos)) << "sound of frame " << i;
    EXPECT_EQ(a.rec.refSize, sound[i].size) << "sound of frame " << i;
  }
  pt::RawFrame old(16);
  old.rec.version = 1;
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, old.get(), nullptr), 0xE8024018u);
}

TEST_P(MxfIdx, FramesOfTheWholeMediaFileAreFfmpegsStreamCopy)
{
  const std::vector<std::string> want = packetMd5s(media());
  ASSERT_EQ(want.size(), 10u);
  EXPECT_EQ(ourMd5s(index()), want);
  // The first pair: ffmpeg's samples of the first two channels (one
  // element each; a frame table places the pair by the first).
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(media()) +
                        " -filter_complex '[0:a:0][0:a:1]amerge=inputs=2' -f s32le -", &pcm), 0);
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> ours;
  for (uint32_t s = 0; s < 10 * 1920; s += 1920) {
    pt::RawFrame a(1920 * 8);
    ASSERT_EQ(mfReadFrame(&f.h, s, 1920, 3, MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
    ours.insert(ours.end(), a.buf.begin(), a.buf.begin() + a.rec.length);
  }
  ASSERT_EQ(ours.size(), pcm.size());
  EXPECT_TRUE(ours == pcm);
}

// For display the pictures are decoded (by the media file's MXF reader).
// The index's pictures decoded as 2vuy are ffmpeg's uyvy422 decode of its
// media file, byte for byte, read in the order given.
void expectFfmpegsDecode(const std::string& index, const std::string& media, size_t width, size_t height,
                         std::initializer_list<uint32_t> order = {0, 1, 2, 7, 3, 9})
{
  const size_t bytes = width * height * 2;
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(media) + " -map 0:v -pix_fmt uyvy422 -f rawvideo -", &all), 0);
  ASSERT_EQ(all.size(), 10 * bytes);
  pt::OpenedFile f(index);
  ASSERT_NE(f.h, nullptr);
  XJQVIDEO dv{};
  ASSERT_EQ(mfGetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
  dv.bmi.compression = 0x32767579u;  // '2vuy'
  dv.bmi.bitCount = 16;
  ASSERT_EQ(mfSetSysInfo(&f.h, 1, nullptr, &dv, nullptr, nullptr), 0u);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : order) {
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_TRUE(std::equal(r.buf.begin(), r.buf.end(), all.begin() + long(n * bytes))) << "frame " << n << " psnr " << pt::psnr(r.buf.data(), all.data() + n * bytes, bytes);
  }
  // The stored frames stay the stored ones.
  std::vector<uint8_t> stored;
  EXPECT_EQ(f.read(0, &stored), 0u);
  EXPECT_LT(stored.size(), bytes / 2);
}

TEST_P(MxfIdx, DecodedPicturesAreFfmpegsDecode) { expectFfmpegsDecode(index(), media(), 1920, 1080); }

// A partial copy of the media file from inside frame 3's picture (`tail
// -c +B+1`) named through item 233: frames 4 on read the complete file's
// bytes, earlier ones fail and answer their byte range; so does the first
// pair's sound. The index stays open in *f.
void expectPartialCopy(const std::string& media, const std::string& part, pt::OpenedFile& f)
{
  const std::vector<uint8_t> file = pt::readFile(media);
  const std::vector<Packet> video = packets(media, "v:0");
  ASSERT_EQ(video.size(), 10u);
  const int64_t from = video[3].pos + 100;
  ASSERT_EQ(pt::run("tail -c +" + std::to_string(from + 1) + " " + q(media) + " > " + q(part)), 0);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(setMedia(&f.h, part, from), 1u);
  MEDIACMD g = command(MCMD_GET_ITEM, 233, 0);
  ASSERT_EQ(mfSetMode(&f.h, &g), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g.data)), part);
  EXPECT_EQ((int64_t(uint32_t(g.start)) << 32) | uint32_t(g.end), from);
  for (uint32_t i = 0; i < video.size(); ++i) {
    std::vector<uint8_t> got;
    const uint32_t r = f.read(i, &got);
    const int64_t at = valueAt(file, video[i].pos);
    if (at >= from) {
      ASSERT_EQ(r, 0u) << "frame " << i;
      EXPECT_TRUE(got == std::vector<uint8_t>(file.begin() + at, file.begin() + at + video[i].size)) << "frame " << i;
    } else {
      EXPECT_EQ(r, 0xFFFFFFFFu) << "frame " << i << " lies before the copy";
      pt::RawFrame ref(16);
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, ref.get(), nullptr), 0u);
      EXPECT_EQ(ref.rec.position, at);
      EXPECT_EQ(ref.rec.refSize, video[i].size);
    }
  }
  pt::RawFrame a(1920 * 8);
  EXPECT_EQ(mfReadFrame(&f.h, 9 * 1920, 1920, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  EXPECT_TRUE(a.rec.length == 1920u * 4 || a.rec.length == 1920u * 8) << a.rec.length;
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1920, 3, MF_READ_AUDIO, a.get(), nullptr), 0xFFFFFFFFu);
}

TEST_P(MxfIdx, APartialCopyReadsTheFramesPastItsStartAndAnswersEarlierOnesAsRanges)
{
  pt::OpenedFile f(index());
  ASSERT_NO_FATAL_FAILURE(expectPartialCopy(media(), folder() + "/part.mxf", f));
  // A media file outside the index's folder is refused and logged.
  const std::string outside = s_dir->file("m.mxf");
  EXPECT_EQ(setMedia(&f.h, outside, 0), 0xFFFFFFFFu);
  EXPECT_NE(logText().find("is not a file in the index's folder"), std::string::npos);
}

TEST_P(MxfIdx, WithoutAMediaFileDataReadsFailAndReferencesStillAnswer)
{
  pt::TempDir alone;
  ASSERT_EQ(pt::run("cp " + q(index()) + " " + q(alone.path())), 0);
  pt::OpenedFile f(alone.file(GetParam().file));
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(0, &got), 0xFFFFFFFFu);
  EXPECT_TRUE(got.empty());
  pt::RawFrame ref(16);
  EXPECT_EQ(mfReadFrame(&f.h, 5, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, ref.get(), nullptr), 0u);
  EXPECT_GT(ref.rec.refSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, MxfIdx, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// Damaged indexes: each fails to open, with a message, and nothing is read
// outside what the index holds.
struct Damage {
  const char* name;
  const char* form;
  const char* file;
  std::function<void(std::vector<uint8_t>&)> spoil;
  const char* message;
};

// The bytes gzip makes of `in` (its fastest level).
std::vector<uint8_t> gzipped(const std::vector<uint8_t>& in)
{
  pt::TempDir t;
  if (!pt::writeFile(t.file("in"), in.data(), in.size())) return {};
  std::vector<uint8_t> out;
  pt::run("gzip -1 -c " + q(t.file("in")), &out);
  return out;
}

TEST(MxfIdxDamage, CutBombAndBadLengthIndexesFailWithAMessage)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  config();
  pt::TempDir dir;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                    "sine=sample_rate=48000 -t 0.2 -c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s24le -y " +
                    q(dir.file("m.mxf"))),
            0);
  ASSERT_EQ(pt::run(q(toolPath("mkmxfidx")) + " " + q(dir.file("m.mxf")) + " " + q(dir.file("plain")) + " klv"), 0);
  ASSERT_EQ(pt::run(q(toolPath("mkmxfidx")) + " " + q(dir.file("m.mxf")) + " " + q(dir.file("table")) + " xft1a"), 0);
  const std::vector<uint8_t> plain = pt::readFile(dir.file("plain"));
  const std::vector<uint8_t> table = pt::readFile(dir.file("table"));
  ASSERT_GT(plain.size(), 4096u);
  const Damage cases[] = {
      {"cut in the header", "plain", "m.mxfidx", [](std::vector<uint8_t>& d) { d.resize(3000); },
       "header partition is damaged"},
      {"gzip cut", "plain", "m.mxfidx",
       [](std::vector<uint8_t>& d) {
         d = gzipped(d);
         d.resize(d.size() / 2);
       },
       "cut or damaged"},
      {"gzip bomb", "plain", "m.mxfidx",
       [](std::vector<uint8_t>& d) {
         d.resize(100u << 20, 0);
         d = gzipped(d);
       },
       "more than an index can hold"},
      {"bad length", "plain", "m.mxfidx",
       [](std::vector<uint8_t>& d) {
         // The first picture's value-omitted length (after its key, whose
         // bytes 8 to 14 are these) announces four bytes.
         static const uint8_t key[] = {0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05};
         auto it = std::search(d.begin() + 4096, d.end(), std::begin(key), std::end(key));
         if (it != d.end() && it + 8 < d.end()) it[8] = 0xC4;
       },
       "length field the reader cannot take"},
      {"frame table short of its entries", "table", "m.ftidx", [](std::vector<uint8_t>& d) { d.resize(d.size() - 10); },
       "fewer entries than its frame count"},
      {"not an index", "plain", "m.mxfidx", [](std::vector<uint8_t>& d) { memcpy(d.data(), "MXFIndeX", 8); d[0] = 'N'; },
       ""},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = std::string(c.form) == "plain" ? plain : table;
    c.spoil(d);
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(pt::writeFile(path, d.data(), d.size()));
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    EXPECT_EQ(h, nullptr);
    if (h) mfClose(&h);
    const std::string text = logText();
    if (*c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }
    unlink(path.c_str());
  }
}

// Damaged indexes whose bytes ffmpeg reads as a clip (an MPEG-2 stream
// behind the index's own signature): refused by this reader, they are not
// handed on to the FFmpeg bridge; the open fails with the refusal logged.
TEST(MxfIdxDamage, DamagedIndexesAreNotOpenedByAnotherReader)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  config();
  pt::TempDir dir;
  const std::string es = dir.file("s.m2v");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 -c:v mpeg2video "
                    "-threads 1 -fflags +bitexact -f mpeg2video -y " + q(es)),
            0);
  // The bridge takes the stream itself.
  {
    pt::OpenedFile f(es);
    ASSERT_NE(f.h, nullptr);
  }
  const std::vector<uint8_t> stream = pt::readFile(es);
  struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> head;
  };
  const Case cases[] = {
      {"gzip cut", "g.mxfidx", {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3}},
      {"KLV header damaged", "k.mxfidx", {'M', 'X', 'F', 'I', 'n', 'd', 'e', 'x', 0, 0, 0, 0, 0, 0, 0, 0}},
      {"frame table damaged", "t.ftidx", {'X', 'F', 'T', '1', 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = c.head;
    d.insert(d.end(), stream.begin(), stream.end());
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(pt::writeFile(path, d.data(), d.size()));
    EXPECT_NE(pt::runText("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + q(path)).find("mpeg2video"),
              std::string::npos);
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    EXPECT_EQ(h, nullptr);
    if (h) mfClose(&h);
    EXPECT_NE(logText().find("cannot open " + path + ": kvx_mxfidx.k3q refuses it"), std::string::npos);
  }
}

}  // namespace

namespace {

// A KLV index whose body ends before the header's duration counts the
// frames it lists (entries 0 to 6: seven, not the last entry's number),
// answers them and refuses the rest; the key-frame search, item 233 with a
// missing file and the information call (the base's result, not a failure
// whatever happened) answer as the host expects.
class MxfIdxKlv : public MxfIdx {};

TEST_P(MxfIdxKlv, ABodyEndingEarlyCountsTheFramesItLists)
{
  std::vector<uint8_t> d = pt::readFile(index());
  static const uint8_t key[] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                                0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05};
  auto it = d.begin() + 4096;
  for (int n = 0; n < 8 && it != d.end(); ++n) it = std::search(n ? it + 1 : it, d.end(), std::begin(key), std::end(key));
  ASSERT_NE(it, d.end());
  d.erase(it, d.end());  // the eighth picture (frame 7) and all after it
  pt::TempDir cut;
  ASSERT_EQ(link(media().c_str(), cut.file("m.mxf").c_str()), 0);
  ASSERT_TRUE(pt::writeFile(cut.file("m.mxfidx"), d.data(), d.size()));
  pt::OpenedFile f(cut.file("m.mxfidx"));
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 7u);
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(6, &got), 0u);
  EXPECT_EQ(f.read(7, &got), 0xFFFFFFFFu);
  // Every frame with a place is a key frame to the search.
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 0, 5, 1), 5u);
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 1, 5, 1), 5u);
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 1, 40, 2), 6u);
  // Item 233 naming no file changes nothing.
  MEDIACMD c = command(MCMD_SET_ITEM, 233, 0);
  snprintf(reinterpret_cast<char*>(c.data), sizeof c.data, "%s", cut.file("none.mxf").c_str());
  EXPECT_EQ(mfSetMode(&f.h, &c), 1u);
  EXPECT_EQ(f.read(6, &got), 0u);
  // The information call answers the base's result: a failure without an
  // information record.
  XJQSYSTEM sys = f.sys;
  EXPECT_EQ(mfSetFileInfo(&f.h, 1, &sys, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  // With one, the base's success (it stored everything).
  XJQINFO info{};
  EXPECT_EQ(mfSetFileInfo(&f.h, 1, &sys, nullptr, nullptr, &info), 0u);
}

INSTANTIATE_TEST_SUITE_P(Plain, MxfIdxKlv, ::testing::Values(kForms[0]),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Sound carried two channels an element (two stereo PCM tracks): both
// pairs read through a KLV index and through a frame table are ffmpeg's
// samples of each track, bit for bit.
TEST(MxfIdxStereo, PairsOfBothFormsAreFfmpegsSamples)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  config();
  pt::TempDir dir;
  const std::string media = dir.file("m.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 "
                    "-filter_complex '[1:a][2:a]amerge=inputs=2,asplit=2[s][t]' -map 0:v -map '[s]' -map '[t]' "
                    "-t 0.4 -c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s24le -y " + q(media)),
            0);
  for (const char* form : {"klv", "xft1b"}) {
    SCOPED_TRACE(form);
    const std::string index = dir.file(form[0] == 'k' ? "m.mxfidx" : "m.ftidx");
    ASSERT_EQ(pt::run(q(toolPath("mkmxfidx")) + " " + q(media) + " " + q(index) + " " + form), 0);
    pt::OpenedFile f(index);
    ASSERT_NE(f.h, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
    EXPECT_EQ(aud.wfx.channels, 4u);
    for (uint32_t pair = 0; pair < 2; ++pair) {
      std::vector<uint8_t> want;
      ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(media) + " -map 0:a:" + std::to_string(pair) +
                            " -f s32le -", &want), 0);
      std::vector<uint8_t> ours;
      for (uint32_t s = 0; s < 10 * 1920; s += 1920) {
        pt::RawFrame a(1920 * 8);
        ASSERT_EQ(mfReadFrame(&f.h, s, 1920, 3u << (2 * pair), MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
        ours.insert(ours.end(), a.buf.begin(), a.buf.begin() + a.rec.length);
      }
      ASSERT_EQ(ours.size(), want.size()) << "pair " << pair;
      EXPECT_TRUE(ours == want) << "pair " << pair;
    }
    unlink(index.c_str());
  }
}

}  // namespace

namespace {

// D-10 (ffmpeg's -f mxf_d10: 720x608 intra-only IMX pictures with their VBI lines, all
// four channels in one AES3 element of eight slots), 24-bit and 16-bit
// sound, through the KLV forms (plain and gzip): ffprobe's facts and mediainfo's channels,
// ffprobe's packet places, the stored pictures equal ffmpeg's stream copy
// and every pair is ffmpeg's decode of its two channels, bit for bit.
struct D10Case {
  const char* form;
  int bits;
};
void PrintTo(const D10Case& c, std::ostream* os) { *os << c.form << "_" << c.bits; }

class MxfIdxD10 : public ::testing::TestWithParam<D10Case> {
protected:
  static void SetUpTestSuite()
  {
    if (s_dir) return;
    config();
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir();
    for (int bits : {16, 24}) {
      const std::string dir = s_dir->file(std::to_string(bits));
      mkdir(dir.c_str(), 0755);
      if (pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x608:rate=25 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000 -af 'pan=4c|c0=c0|c1=0.5*c0|c2=-0.25*c0|c3=0.7*c0' "
                  "-t 0.4 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 30M -minrate 30M -maxrate 30M -bufsize 1200000 "
                  "-rc_init_occupancy 1200000 -c:a pcm_s" + std::to_string(bits) +
                  "le -timecode 10:00:00:00 -f mxf_d10 -y " + q(dir + "/m.mxf")) != 0)
        return;
      // No byte-172 form: D-10's partition pack (one container label) puts
      // the header fill's length elsewhere.
      for (const char* form : {"klv", "gzip"}) {
        const std::string sub = dir + "/" + form;
        mkdir(sub.c_str(), 0755);
        if (link((dir + "/m.mxf").c_str(), (sub + "/m.mxf").c_str()) != 0 ||
            pt::run(q(toolPath("mkmxfidx")) + " " + q(dir + "/m.mxf") + " " + q(sub + "/m.mxfidx") + " " + form) != 0)
          return;
      }
    }
    s_ready = true;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_TRUE(s_ready) << "the D-10 files and their indexes could not be made";
  }
  static std::string media() { return s_dir->file(std::to_string(GetParam().bits)) + "/m.mxf"; }
  static std::string index()
  {
    return s_dir->file(std::to_string(GetParam().bits)) + "/" + GetParam().form + "/m.mxfidx";
  }
  static pt::TempDir* s_dir;
  static bool s_ready;
};
pt::TempDir* MxfIdxD10::s_dir = nullptr;
bool MxfIdxD10::s_ready = false;

TEST_P(MxfIdxD10, OpensWithFfprobesFactsAndMediainfosChannels)
{
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(ourFacts(f), probeFacts(media()));
  EXPECT_EQ(f.sys.fileType, 172u);
}

TEST_P(MxfIdxD10, ReferenceAnswersAreFfprobesPacketPlaces)
{
  const std::vector<uint8_t> file = pt::readFile(media());
  const std::vector<Packet> video = packets(media(), "v:0"), sound = packets(media(), "a:0");
  ASSERT_EQ(video.size(), 10u);
  ASSERT_EQ(sound.size(), 10u);
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  for (uint32_t i = 0; i < video.size(); ++i) {
    pt::RawFrame r(16);
    ASSERT_NO_FATAL_FAILURE(expectPictureAt(&f.h, i, valueAt(file, video[i].pos), video[i].size, &r));
    // Every pair's place is the AES3 element at ffprobe's packet (whose
    // size ffmpeg gives decoded): the element's whole length.
    for (uint32_t mask : {3u, 12u}) {
      pt::RawFrame a(16);
      ASSERT_EQ(mfReadFrame(&f.h, i * 1920, 1920, mask, MF_READ_AUDIO | MF_READ_REFERENCE, a.get(), nullptr), 0u) << i;
      const int64_t at = valueAt(file, sound[i].pos);
      EXPECT_EQ(a.rec.position, at) << "sound of frame " << i;
      EXPECT_EQ(a.rec.refSize, 4 + 1920 * 32u) << "sound of frame " << i;
      EXPECT_EQ(file[size_t(sound[i].pos) + 12], 0x06) << "a D-10 sound item at ffprobe's place";
    }
  }
}

TEST_P(MxfIdxD10, FramesAreFfmpegsStreamCopyAndPairsItsDecode)
{
  EXPECT_EQ(ourMd5s(index()), packetMd5s(media()));
  const int bits = GetParam().bits;
  const size_t bytes = bits == 16 ? 2 : 4;  // ffmpeg's sample form and ours
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(media()) + " -map 0:a:0 -f " +
                        (bits == 16 ? "s16le" : "s32le") + " -",
                    &all),
            0);
  ASSERT_EQ(all.size(), 10 * 1920 * 4 * bytes);
  pt::OpenedFile f(index());
  ASSERT_NE(f.h, nullptr);
  for (uint32_t pair = 0; pair < 2; ++pair) {
    std::vector<uint8_t> want;
    for (size_t s = 0; s < all.size(); s += 4 * bytes)
      want.insert(want.end(), all.begin() + long(s + 2 * pair * bytes), all.begin() + long(s + (2 * pair + 2) * bytes));
    std::vector<uint8_t> ours;
    for (uint32_t s = 0; s < 10 * 1920; s += 1920) {
      pt::RawFrame a(1920 * 8);
      ASSERT_EQ(mfReadFrame(&f.h, s, 1920, 3u << (2 * pair), MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
      ours.insert(ours.end(), a.buf.begin(), a.buf.begin() + a.rec.length);
    }
    ASSERT_EQ(ours.size(), want.size()) << "pair " << pair;
    EXPECT_TRUE(ours == want) << "pair " << pair;
  }
}

TEST_P(MxfIdxD10, APartialCopyReadsTheFramesPastItsStart)
{
  pt::OpenedFile f(index());
  expectPartialCopy(media(), index() + ".part.mxf", f);
}

// For display, the whole 608-line D-10 picture (its VBI lines too).
TEST_P(MxfIdxD10, DecodedPicturesAreFfmpegsDecode)
{
  expectFfmpegsDecode(index(), media(), 720, 608);
}

const D10Case kD10Cases[] = {{"klv", 24}, {"gzip", 24}, {"klv", 16}};
INSTANTIATE_TEST_SUITE_P(Forms, MxfIdxD10, ::testing::ValuesIn(kD10Cases),
                         [](const ::testing::TestParamInfo<D10Case>& i) {
                           return std::string(i.param.form) + "_" + std::to_string(i.param.bits);
                         });

}  // namespace

namespace {

// A 100-frame MXF of one stereo sound track (a single sound element a
// frame) beside its index reads ffmpeg's stream copy and sound. Its second
// half (`tail -c`) under the media file's name, without the restore
// offset that says where it begins, holds other bytes at the index's
// places: no frame and no sound is handed out unless it is the complete
// file's, and the log says why the others are refused.
TEST(MxfIdxPartial, ACopyWithoutItsRestoreOffsetHandsOutNoWrongFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  config();
  const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 "
                           "-filter_complex '[1:a][2:a]amerge=inputs=2[s]' -map 0:v -map '[s]' -t 4 -c:v mpeg2video "
                           "-pix_fmt yuv422p -g 12 -threads 1 -c:a pcm_s24le -fflags +bitexact -y ";
  pt::TempDir dir;
  const std::string media = dir.file("whole.mxf");
  ASSERT_TRUE(lumrixtest::madeOnceAt(make, media, [&](const std::string& p) { return pt::run(make + q(p)) == 0; }));
  const std::vector<uint8_t> file = pt::readFile(media);
  const std::vector<Packet> video = packets(media, "v:0");
  ASSERT_EQ(video.size(), 100u);
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(media) + " -map 0:a:0 -f s32le -", &pcm), 0);
  ASSERT_EQ(pcm.size(), 100u * 1920 * 8);
  // Frame i and its sound: refused, or the complete file's. Counts the
  // refusals.
  const auto check = [&](pt::OpenedFile& f, uint32_t* refused, uint32_t* soundRefused) {
    *refused = *soundRefused = 0;
    for (uint32_t i = 0; i < video.size(); ++i) {
      std::vector<uint8_t> got;
      if (f.read(i, &got) != 0) {
        ++*refused;
      } else {
        const int64_t at = valueAt(file, video[i].pos);
        EXPECT_TRUE(got == std::vector<uint8_t>(file.begin() + at, file.begin() + at + video[i].size))
            << "frame " << i << " read as success, not the file's";
      }
      pt::RawFrame a(1920 * 8);
      if (mfReadFrame(&f.h, i * 1920, 1920, 3, MF_READ_AUDIO, a.get(), nullptr) != 0) {
        ++*soundRefused;
      } else {
        ASSERT_EQ(a.rec.length, 1920u * 8) << "frame " << i;
        EXPECT_EQ(memcmp(a.buf.data(), pcm.data() + size_t(i) * 1920 * 8, 1920 * 8), 0)
            << "sound of frame " << i << " read as success, not the file's";
      }
    }
  };
  for (const char* form : {"klv", "xft1b"}) {
    SCOPED_TRACE(form);
    const std::string sub = dir.file(form);
    mkdir(sub.c_str(), 0755);
    const std::string index = sub + (form[0] == 'k' ? "/m.mxfidx" : "/m.ftidx");
    ASSERT_EQ(pt::run(q(toolPath("mkmxfidx")) + " " + q(media) + " " + q(index) + " " + form), 0);
    uint32_t refused = 0, soundRefused = 0;
    ASSERT_EQ(link(media.c_str(), (sub + "/m.mxf").c_str()), 0);
    {
      pt::OpenedFile f(index);
      ASSERT_NE(f.h, nullptr);
      ASSERT_EQ(f.vid.length, 100u);
      check(f, &refused, &soundRefused);
      EXPECT_EQ(refused, 0u);
      EXPECT_EQ(soundRefused, 0u);
    }
    unlink((sub + "/m.mxf").c_str());
    ASSERT_EQ(pt::run("tail -c +" + std::to_string(file.size() / 2 + 1) + " " + q(media) + " > " + q(sub + "/m.mxf")),
              0);
    const size_t before = logText().size();
    pt::OpenedFile f(index);
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.vid.length, 100u);
    check(f, &refused, &soundRefused);
    EXPECT_EQ(refused, 100u);
    EXPECT_EQ(soundRefused, 100u);
    EXPECT_NE(logText().find("where the index places it", before), std::string::npos);
  }
}

// A KLV index cut short (`head -c`) opens with the frames it lists, and
// the log names them.
TEST(MxfIdxPartial, ACutIndexOpensWithItsFramesAndSaysSo)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  config();
  const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                           "sine=sample_rate=48000 -t 4 -c:v mpeg2video -pix_fmt yuv422p -g 12 -threads 1 "
                           "-c:a pcm_s24le -fflags +bitexact -y ";
  pt::TempDir dir;
  const std::string media = dir.file("m.mxf");
  ASSERT_TRUE(lumrixtest::madeOnceAt(make, media, [&](const std::string& p) { return pt::run(make + q(p)) == 0; }));
  ASSERT_EQ(pt::run(q(toolPath("mkmxfidx")) + " " + q(media) + " " + q(dir.file("whole")) + " klv"), 0);
  ASSERT_EQ(pt::run("head -c 20000 " + q(dir.file("whole")) + " > " + q(dir.file("m.mxfidx"))), 0);
  const size_t before = logText().size();
  pt::OpenedFile f(dir.file("m.mxfidx"));
  ASSERT_NE(f.h, nullptr);
  ASSERT_GT(f.vid.length, 0u);
  ASSERT_LT(f.vid.length, 100u);
  const std::string said = logText().substr(before);
  EXPECT_NE(said.find("lists frames 0 to " + std::to_string(f.vid.length - 1) + " only, of the 100"),
            std::string::npos)
      << said;
  // The frames it lists are the file's.
  const std::vector<uint8_t> file = pt::readFile(media);
  const std::vector<Packet> video = packets(media, "v:0");
  ASSERT_EQ(video.size(), 100u);
  for (uint32_t i = 0; i < f.vid.length; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    const int64_t at = valueAt(file, video[i].pos);
    EXPECT_TRUE(got == std::vector<uint8_t>(file.begin() + at, file.begin() + at + video[i].size)) << "frame " << i;
  }
}

}  // namespace
