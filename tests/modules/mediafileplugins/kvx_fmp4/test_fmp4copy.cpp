// `mfcopy` of ffmpeg H.264 files to a fragmented MP4 (type 147): the boxes
// ffprobe reads without a word, pictures equal to the source's decode, the
// HLS playlist played by ffmpeg, the DASH manifest valid XML whose byte
// ranges, fetched as a client does, decode to every frame; the written file
// read back through the host equals the source's stored frames.
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include <httplib.h>

#include "../../../support/configscratch.h"
#include "../../../support/madeonce.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

// The decoded pictures' MD5s of a file (or playlist) as ffmpeg decodes it.
std::vector<std::string> Pictures(const std::string& input, const std::string& options = "")
{
  std::vector<std::string> out;
  for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -v error " + options + " -i '" + input +
                                                    "' -map 0:v -f framemd5 -")))
    if (l[0] != '#') out.push_back(pt::packetMd5(l));
  return out;
}

std::vector<std::string> TopLevelTypes(const std::vector<uint8_t>& b)
{
  std::vector<std::string> out;
  for (size_t at = 0; at + 8 <= b.size();) {
    const uint32_t size = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (size < 8) break;
    at += size;
  }
  return out;
}

struct CopyCase {
  const char* name;
  const char* rate;
  uint32_t frames;
  uint32_t gop;
  size_t segments;          // ten fragments of 30 frames a segment
  const char* segmentList;  // the SegmentList's time scale and duration
  bool sound = false;       // AAC stereo beside the pictures
  int bframes = 0;
  bool pcmMov = false;      // the source a MOV with PCM sound (else MP4 with AAC)
};

// Signal-to-noise ratio of `got` against `want` (16-bit samples), `got`
// taken from `offset` samples on.
double Snr(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, size_t offset)
{
  const size_t n = std::min(want.size() / 2, got.size() / 2 > offset ? got.size() / 2 - offset : 0);
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t a, b;
    memcpy(&a, want.data() + 2 * i, 2);
    memcpy(&b, got.data() + 2 * (i + offset), 2);
    signal += double(a) * a;
    noise += (double(a) - b) * (double(a) - b);
  }
  return n && noise > 0 ? 10 * std::log10(signal / noise) : (n ? 99 : 0);
}

// `got` aligned to `want` to the sample frame (`step` 16-bit values):
// close, and closer than a frame earlier or later.
void ExpectAligned(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, double minSnr, size_t step)
{
  const double aligned = Snr(want, got, 0);
  EXPECT_GT(aligned, minSnr);
  EXPECT_GT(aligned, Snr(want, got, step));
  EXPECT_GT(aligned, Snr(got, want, step));
  EXPECT_GE(got.size(), want.size());
}

// python3-m3u8 reads the playlist whole: segments, its map, the end mark.
void ExpectPlaylistParses(const std::string& m3u8)
{
  if (pt::run("/usr/bin/python3 -c 'import m3u8'") == 0) {
    EXPECT_EQ(pt::run("/usr/bin/python3 -c \"import m3u8,sys; p=m3u8.load(sys.argv[1]); "
                      "sys.exit(0 if p.is_endlist and p.segments and p.segment_map else 1)\" '" + m3u8 + "'"),
              0)
        << m3u8;
  } else if (pt::ciRun()) {
    ADD_FAILURE() << "python3-m3u8 is missing";
  }
}

class Fmp4Copy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Fmp4Copy, WrittenFileManifestsAndPlaylistCarryEveryPicture)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const CopyCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(c.pcmMov ? "src.mov" : "src.mp4"), dst = dir.file("clip.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=" + std::string(c.rate) +
                    (c.sound ? std::string(" -f lavfi -i sine=frequency=440:sample_rate=48000 -c:a ") +
                                   (c.pcmMov ? "pcm_s16le" : "aac") + " -ac 2 -shortest"
                             : std::string()) +
                    " -frames:v " + std::to_string(c.frames) + " -c:v libx264 -preset ultrafast -bf " +
                    std::to_string(c.bframes) + " -g " +
                    std::to_string(c.gop) + " -pix_fmt yuv420p -y '" + src + "'"),
            0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -i '" + src + "' '" + dst + "' 147"), 0);
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + dst + "' 2>&1 >/dev/null; }"), "");
  const std::vector<uint8_t> bytes = pt::readFile(dst);
  const std::vector<std::string> types = TopLevelTypes(bytes);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], "ftyp");
  EXPECT_EQ(types[1], "moov");
  // Each segment starts with its index box (and the rest of its room as
  // 'free'), then moof/mdat pairs.
  std::string last = "moov";
  size_t fragments = 0;
  for (size_t i = 2; i < types.size(); ++i) {
    const std::string& t = types[i];
    if (t == "sidx") EXPECT_TRUE(last == "moov" || last == "mdat") << i;
    else if (t == "free") EXPECT_EQ(last, "sidx") << i;
    else if (t == "moof") {
      EXPECT_TRUE(last == "mdat" || last == "sidx" || last == "free") << i;
      ++fragments;
    }
    else if (t == "mdat") EXPECT_EQ(last, "moof") << i;
    else ADD_FAILURE() << "box " << t << " at " << i;
    last = t;
  }
  EXPECT_EQ(last, "mdat");
  // A fragment every 30 pictures; the sound the encoder still held at
  // Close may need one of its own.
  EXPECT_GE(fragments, (c.frames + 29) / 30);
  EXPECT_LE(fragments, (c.frames + 29) / 30 + (c.sound ? 1 : 0));
  EXPECT_NE(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4000)).find("mvex"), std::string::npos);
  const std::vector<std::string> want = Pictures(src);
  ASSERT_EQ(want.size(), c.frames);
  EXPECT_EQ(Pictures(dst), want);
  if (c.sound) {
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                          "-of csv=p=0 '" + dst + "'"),
              "aac,48000,2\n");
    // The priming (the encoder's, or the source's AAC kept) is signalled by
    // an edit list: the sound starts 1024 samples before the pictures, and
    // a player that keeps time from there drops exactly those.
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=start_time -of csv=p=0 '" + dst + "'"),
              "-0.021333\n");
    std::vector<uint8_t> a, b;
    pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a -f s16le -ac 1 -", &a);
    pt::run("ffmpeg -nostdin -v error -copyts -i '" + dst + "' -map 0:a -af atrim=start=0 -f s16le -ac 1 -", &b);
    ASSERT_GT(a.size(), 48000u);
    // Aligned to the sample (the PCM source's sound encoded here, the AAC
    // source's passed as it is): closer at no offset than one sample
    // either way.
    ExpectAligned(a, b, 15.0, 1);
  }

  // HLS: every picture through the playlist's byte ranges.
  const std::string m3u8 = dir.file("clip.m3u8");
  const std::vector<uint8_t> pl = pt::readFile(m3u8);
  const std::string playlist(pl.begin(), pl.end());
  EXPECT_NE(playlist.find("#EXT-X-MAP:URI=\"clip.mp4\",BYTERANGE="), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos);
  size_t segments = 0;
  for (size_t at = playlist.find("#EXTINF:"); at != std::string::npos; at = playlist.find("#EXTINF:", at + 1))
    ++segments;
  EXPECT_EQ(segments, c.segments) << playlist;
  EXPECT_EQ(playlist.find("#EXTINF:0.000"), std::string::npos) << "a segment of no time\n" << playlist;
  EXPECT_EQ(Pictures(m3u8, "-allowed_extensions ALL"), want);
  {
    // The same from a loopback server that answers byte ranges.
    httplib::Server server;
    server.set_mount_point("/", dir.path());
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Pictures("http://127.0.0.1:" + std::to_string(port) + "/clip.m3u8"), want);
    server.stop();
    serving.join();
  }
  ExpectPlaylistParses(m3u8);

  // DASH: valid XML, and the initialisation and media ranges it names,
  // fetched and joined as a client does, decode to every picture.
  const std::string mpd = dir.file("clip.mpd");
  if (pt::run("xmllint --version") != 0) PT_SKIP_WITHOUT_TOOL() << "xmllint";
  EXPECT_EQ(pt::run("xmllint --noout '" + mpd + "'"), 0);
  const std::vector<uint8_t> m = pt::readFile(mpd);
  const std::string manifest(m.begin(), m.end());
  EXPECT_NE(manifest.find(c.segmentList), std::string::npos) << manifest;
  size_t urls = 0;
  for (size_t at = manifest.find("<SegmentURL"); at != std::string::npos; at = manifest.find("<SegmentURL", at + 1))
    ++urls;
  EXPECT_EQ(urls, c.segments) << manifest;
  std::vector<uint8_t> fetched;
  const std::regex range("(?:range|mediaRange)=\"([0-9]+)-([0-9]+)\"");
  size_t ranges = 0;
  for (std::sregex_iterator it(manifest.begin(), manifest.end(), range), end; it != end; ++it, ++ranges) {
    const size_t from = std::stoull((*it)[1]), to = std::stoull((*it)[2]);
    ASSERT_LT(to, bytes.size());
    fetched.insert(fetched.end(), bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(to + 1));
  }
  EXPECT_GE(ranges, 2u);
  const std::string joined = dir.file("fetched.mp4");
  ASSERT_TRUE(pt::writeFile(joined, fetched.data(), fetched.size()));
  EXPECT_EQ(Pictures(joined), want);

  // The manifest opened through the host: its segment index boxes find
  // every fragment.
  {
    pt::OpenedFile viaManifest(mpd);
    ASSERT_NE(viaManifest.h, nullptr);
    EXPECT_EQ(viaManifest.vid.length, c.frames);
  }

  // Read back through the host: the source's stored frames.
  std::vector<std::string> stored;
  for (const std::string& l :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + src + "' -map 0:v -c copy -f framemd5 -")))
    if (l[0] != '#') stored.push_back(pt::packetMd5(l));
  pt::OpenedFile f(dst);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.fileType, 147u);
  EXPECT_EQ(f.vid.length, c.frames);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < c.frames; ++i) {
    ASSERT_EQ(f.read(i, &data), 0u) << i;
    EXPECT_EQ(pt::md5Hex(data.data(), data.size()), stored[i]) << "frame " << i;
  }
}

// Fewer frames than one fragment; 29.97 over more than one segment of ten
// fragments; 25 fps with a fragment a second.
const CopyCase kCopies[] = {
    {"short", "25", 7, 25, 1, "timescale=\"25000\" duration=\"300000\""},
    {"ntsc_two_segments", "30000/1001", 330, 30, 2, "timescale=\"30000\" duration=\"300300\""},
    {"pal", "25", 60, 30, 1, "timescale=\"25000\" duration=\"300000\""},
    {"pal_with_sound", "25", 100, 25, 1, "timescale=\"25000\" duration=\"300000\"", true},
    {"bframes_with_sound", "25", 90, 30, 1, "timescale=\"25000\" duration=\"300000\"", true, 2},
    {"pcm_mov_with_sound", "25", 60, 30, 1, "timescale=\"25000\" duration=\"300000\"", true, 2, true},
    // A whole segment of pictures: the sound the encoder gives at the end
    // belongs to it.
    {"full_segment_with_sound", "25", 300, 30, 1, "timescale=\"25000\" duration=\"300000\"", true, 0, true}};

INSTANTIATE_TEST_SUITE_P(Copies, Fmp4Copy, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

struct PairCase {
  const char* name;
  const char* codec;   // the source's sound
  uint32_t channels;
  bool interleaved;    // mfcopy -i (pair by pair), else every channel at once
};

class Fmp4Pairs : public ::testing::TestWithParam<PairCase> {};

// Every pair of a PCM source becomes an AAC track of its own, in its
// order: each decodes (after the priming the edit list names) to the
// source's pair, aligned to the sample; 32-bit samples are taken as such.
TEST_P(Fmp4Pairs, EveryPairIsASoundTrackAlignedToTheSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const PairCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("clip.mp4");
  // A tone of its own on every channel.
  std::string tones;
  for (uint32_t ch = 0; ch < c.channels; ++ch)
    tones += (ch ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(330 + 110 * ch) + "*t)";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i 'aevalsrc=" + tones +
                    ":s=48000:d=2' -frames:v 50 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a " +
                    c.codec + " -y '" + src + "'"),
            0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + (c.interleaved ? " -i '" : " '") + src + "' '" + dst + "' 147"), 0);
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + dst + "' 2>&1 >/dev/null; }"), "");
  std::string tracks;
  for (uint32_t p = 0; p < c.channels / 2; ++p) tracks += "aac,48000,2,-0.021333\n";
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,"
                        "start_time -of csv=p=0 '" + dst + "'"),
            tracks);
  EXPECT_EQ(Pictures(dst), Pictures(src));
  for (uint32_t p = 0; p < c.channels / 2; ++p) {
    SCOPED_TRACE("pair " + std::to_string(p));
    std::vector<uint8_t> a, b;
    pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a -af 'pan=stereo|c0=c" + std::to_string(2 * p) +
                "|c1=c" + std::to_string(2 * p + 1) + "' -f s16le -",
            &a);
    pt::run("ffmpeg -nostdin -v error -copyts -i '" + dst + "' -map 0:a:" + std::to_string(p) +
                " -af atrim=start=0 -f s16le -",
            &b);
    ASSERT_GT(a.size(), 48000u * 4);
    // Left and right in place (each channel has its own tone), no sample
    // frame earlier or later.
    ExpectAligned(a, b, 20.0, 2);
  }
}

const PairCase kPairs[] = {
    {"two_pairs_16bit", "pcm_s16le", 4, true},
    {"one_pair_24bit", "pcm_s24le", 2, true},
    {"three_pairs_at_once", "pcm_s16le", 6, false},
};

INSTANTIATE_TEST_SUITE_P(Sources, Fmp4Pairs, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// The byte ranges of the manifest's Representation `id` (its
// initialisation, then each segment), fetched from `file` and joined.
std::vector<uint8_t> FetchRanges(const std::string& manifest, const char* id, const std::vector<uint8_t>& file)
{
  const size_t from = manifest.find("<Representation id=\"" + std::string(id) + "\"");
  const size_t to = manifest.find("</Representation>", from);
  std::vector<uint8_t> out;
  if (from == std::string::npos || to == std::string::npos) return out;
  const std::string part = manifest.substr(from, to - from);
  const std::regex range("(?:range|mediaRange)=\"([0-9]+)-([0-9]+)\"");
  for (std::sregex_iterator it(part.begin(), part.end(), range), end; it != end; ++it) {
    const size_t a = std::stoull((*it)[1]), b = std::stoull((*it)[2]);
    if (b >= file.size() || a > b) return {};
    out.insert(out.end(), file.begin() + ptrdiff_t(a), file.begin() + ptrdiff_t(b + 1));
  }
  return out;
}

// With "UseSingleFile" off the pictures go to clip.m4v and the sound to
// clip.m4a (fragments of about a second, segments of ten), each with its
// playlist (clip.m3u8, clipA.m3u8); the manifest names both files, and
// each one's ranges decode as the source.
TEST(Fmp4Split, PicturesAndSoundInTwoFilesWithTheirPlaylistsAndOneManifest)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("fmp4split");
  uint32_t off = 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\fMP4", "UseSingleFile", &off, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  pt::TempDir dir;
  const std::string src = dir.file("src.mp4"), dst = dir.file("clip.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -frames:v 300 -c:v libx264 -preset ultrafast -g 30 "
                    "-pix_fmt yuv420p -c:a aac -ac 2 -shortest -y '" + src + "'"),
            0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -i '" + src + "' '" + dst + "' 147"), 0);
  const std::string m4v = dir.file("clip.m4v"), m4a = dir.file("clip.m4a"), mpd = dir.file("clip.mpd");
  const std::string m3u8 = dir.file("clip.m3u8"), m3u8a = dir.file("clipA.m3u8");
  EXPECT_FALSE(pt::readFile(dst).size()) << "clip.mp4 written";
  for (const std::string& f : {m4v, m4a})
    EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + f + "' 2>&1 >/dev/null; }"), "") << f;
  EXPECT_EQ(pt::runText("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + m4v + "'"), "video\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,start_time -of csv=p=0 '" +
                        m4a + "'"),
            "aac,48000,2,-0.021333\n");
  const std::vector<std::string> want = Pictures(src);
  ASSERT_EQ(want.size(), 300u);
  EXPECT_EQ(Pictures(m4v), want);
  std::vector<uint8_t> a;
  pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a -f s16le -ac 1 -", &a);
  ASSERT_GT(a.size(), 48000u * 2 * 11);
  // The sound as a player of `input` hears it: aligned to the sample.
  auto expectSound = [&](const std::string& input, const std::string& options) {
    SCOPED_TRACE(input);
    std::vector<uint8_t> b;
    pt::run("ffmpeg -nostdin -v error -copyts " + options + " -i '" + input +
                "' -map 0:a -af atrim=start=0 -f s16le -ac 1 -",
            &b);
    ExpectAligned(a, b, 15.0, 1);
  };
  expectSound(m4a, "");

  // Playlists: the pictures' one plays every picture; the sound's lists
  // about a second a fragment, ten a segment (12 s: two segments).
  // Debian's ffmpeg 5.1 refuses segments whose extension its MP4 reader
  // does not list (".m4v") unless told not to be picky.
  EXPECT_EQ(Pictures(m3u8, "-allowed_extensions ALL -extension_picky 0"), want);
  const std::vector<uint8_t> pl = pt::readFile(m3u8a);
  const std::string playlist(pl.begin(), pl.end());
  EXPECT_NE(playlist.find("#EXT-X-MAP:URI=\"clip.m4a\",BYTERANGE="), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("#EXT-X-TARGETDURATION:10\n"), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("#EXTINF:10.027,"), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
  std::vector<uint8_t> heard;
  pt::run("ffmpeg -nostdin -v error -allowed_extensions ALL -i '" + m3u8a + "' -map 0:a -f s16le -ac 1 -", &heard);
  EXPECT_GT(Snr(a, heard, 1024), 15.0);
  EXPECT_GE(heard.size(), a.size());
  ExpectPlaylistParses(m3u8);
  ExpectPlaylistParses(m3u8a);

  // The manifest: both files, each one's ranges decode as the source.
  if (pt::run("xmllint --version") != 0) PT_SKIP_WITHOUT_TOOL() << "xmllint";
  EXPECT_EQ(pt::run("xmllint --noout '" + mpd + "'"), 0);
  const std::vector<uint8_t> m = pt::readFile(mpd);
  const std::string manifest(m.begin(), m.end());
  EXPECT_NE(manifest.find("<BaseURL>clip.m4v</BaseURL>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<BaseURL>clip.m4a</BaseURL>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("codecs=\"mp4a.40.2\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("timescale=\"48000\" duration=\"481280\""), std::string::npos) << manifest;
  const std::vector<uint8_t> pictures = FetchRanges(manifest, "1", pt::readFile(m4v)),
                             sound = FetchRanges(manifest, "2", pt::readFile(m4a));
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(sound.empty());
  ASSERT_TRUE(pt::writeFile(dir.file("fetched.m4v"), pictures.data(), pictures.size()));
  ASSERT_TRUE(pt::writeFile(dir.file("fetched.m4a"), sound.data(), sound.size()));
  EXPECT_EQ(Pictures(dir.file("fetched.m4v")), want);
  expectSound(dir.file("fetched.m4a"), "");

  // Opened through the host: the manifest finds the pictures and the sound.
  pt::OpenedFile f(mpd);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 300u);
  uint32_t videoMask = 0, audioMask = 0;
  mfChannels(&f.h, &videoMask, &audioMask, nullptr);
  EXPECT_EQ(audioMask, 3u);
}

// The texts under moov/udta of a written file: "type=text" lines.
std::string UserTexts(const std::vector<uint8_t>& b)
{
  auto u32 = [&](size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  auto child = [&](size_t from, size_t to, const char* type) -> std::pair<size_t, size_t> {
    for (size_t at = from; at + 8 <= to;) {
      const uint32_t size = u32(at);
      if (size < 8 || at + size > to) break;
      if (memcmp(&b[at + 4], type, 4) == 0) return {at + 8, at + size};
      at += size;
    }
    return {0, 0};
  };
  const auto moov = child(0, b.size(), "moov");
  const auto udta = moov.second ? child(moov.first, moov.second, "udta") : std::make_pair(size_t(0), size_t(0));
  std::string out;
  for (size_t at = udta.first; udta.second && at + 8 <= udta.second;) {
    const uint32_t size = u32(at);
    if (size < 8 || at + size > udta.second) break;
    out += std::string(reinterpret_cast<const char*>(&b[at + 4]), 4) + "=" +
           std::string(reinterpret_cast<const char*>(&b[at + 8]), size - 8) + "\n";
    at += size;
  }
  return out;
}

struct TimecodeCase {
  const char* name;
  const char* rate;
  const char* timecode; // the source's, as ffmpeg writes it
};

class Fmp4Timecode : public ::testing::TestWithParam<TimecodeCase> {};

// The first frame's timecode and the rate go into the movie's user data:
// the timecode ffprobe reads from the source, the rate ffprobe gives.
TEST_P(Fmp4Timecode, FirstFramesTimecodeAndRateAreTheMoviesTexts)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const TimecodeCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("clip.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=" + std::string(c.rate) +
                    " -frames:v 5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -timecode '" + c.timecode +
                    "' -y '" + src + "'"),
            0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + dst + "' 147"), 0);
  const std::string tc =
      pt::runText("ffprobe -v error -select_streams v -show_entries stream_tags=timecode -of csv=p=0 '" + src + "'");
  const std::string rate =
      pt::runText("ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 '" + dst + "'");
  ASSERT_EQ(tc, std::string(c.timecode) + "\n");
  const size_t slash = rate.find('/');
  ASSERT_NE(slash, std::string::npos) << rate;
  EXPECT_EQ(UserTexts(pt::readFile(dst)), "@TIM=" + std::string(c.timecode) + "\n@TSC=" + rate.substr(0, slash) +
                                              "\n@TSZ=" + rate.substr(slash + 1, rate.size() - slash - 2) +
                                              "\n@UBS=00:00:00:00\n");
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams '" + dst + "' 2>&1 >/dev/null; }"), "");
}

const TimecodeCase kTimecodes[] = {
    {"pal", "25", "10:00:00:00"},
    {"ntsc_drop_frame", "30000/1001", "01:00:00;02"},
    {"fifty", "50", "00:59:59:48"},
};

INSTANTIATE_TEST_SUITE_P(Rates, Fmp4Timecode, ::testing::ValuesIn(kTimecodes),
                         [](const ::testing::TestParamInfo<TimecodeCase>& i) { return std::string(i.param.name); });

// A first frame without timecode writes no texts.
TEST(Fmp4Timecode, FirstFrameWithoutTimecodeWritesNoTexts)
{
  pt::TempDir dir;
  const std::string dst = dir.file("clip.mp4");
  MFHANDLE out = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 147);
  ASSERT_NE(out, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.rate = 25, vid.scale = 1;
  vid.bmi.width = 64, vid.bmi.height = 64;
  ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
  pt::RawFrame f(16);
  f.rec.flags = 0x10000000u;
  f.rec.tc1 = 0xFFFFFFFFu;
  ASSERT_EQ(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  ASSERT_EQ(mfClose(&out), 0u);
  const std::vector<uint8_t> bytes = pt::readFile(dst);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(UserTexts(bytes), "");
}

// Every frame's field-1 caption pair (padding on frames without one)
// goes into the 608 track, a sample a fragment: ffmpeg demuxes each as the
// pairs of its fragment's frames, at the fragment's start; a read hands
// each frame its pair.
TEST(Fmp4Captions, EveryFramesPairIsInTheCaptionTrack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mp4"), dst = dir.file("clip.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 75 -c:v libx264 "
                    "-preset ultrafast -g 30 -pix_fmt yuv420p -y '" + src + "'"),
            0);
  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  MFHANDLE out = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 147);
  ASSERT_NE(out, nullptr);
  XJQVIDEO vid = in.vid;
  ASSERT_EQ(mfSetFileInfo(&out, 1, &in.sys, &vid, nullptr, nullptr), 0u);
  std::vector<uint8_t> data, want;
  for (uint32_t i = 0; i < 75; ++i) {
    ASSERT_EQ(in.read(i, &data), 0u) << i;
    pt::RawFrame f(uint32_t(data.size()));
    memcpy(f.buf.data(), data.data(), data.size());
    f.rec.length = uint32_t(data.size());
    f.rec.flags = i % 30 ? 0x80000000u : 0x10000000u;
    const uint8_t pair[2] = {uint8_t(0x80 | (i & 0x7F)), uint8_t(0x80 | ((i * 7) & 0x7F))};
    const bool has = i % 4 != 3;
    if (has) {
      ASSERT_TRUE(dframeSetCaptions(f.get(), 0x100u, pair, 2));
    }
    want.insert(want.end(), {0xFC, has ? pair[0] : uint8_t(0x80), has ? pair[1] : uint8_t(0x80)});
    ASSERT_EQ(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
  }
  ASSERT_EQ(mfClose(&out), 0u);
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + dst + "' 2>&1 >/dev/null; }"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams s -show_entries stream=codec_name,codec_tag_string "
                        "-of csv=p=0 '" + dst + "'"),
            "eia_608,c608\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams s -show_entries packet=pts_time -of csv=p=0 '" + dst + "'"),
            "0.000000\n1.200000\n2.400000\n");
  std::vector<uint8_t> got;
  pt::run("ffmpeg -nostdin -v error -i '" + dst + "' -map 0:s -c copy -f data -", &got);
  EXPECT_EQ(got, want);
  EXPECT_EQ(Pictures(dst), Pictures(src));
  // Read back through the host, in order and after jumps: each frame's pair.
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  for (const uint32_t i : {0u, 1u, 2u, 3u, 4u, 40u, 74u, 31u, 30u, 29u, 7u}) {
    const uint32_t size = mfReadFrame(&back.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    pt::RawFrame r(size);
    ASSERT_EQ(mfReadFrame(&back.h, i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << i;
    EXPECT_EQ(r.rec.captionFlags & 0x300u, 0x100u) << i;
    ASSERT_EQ(r.rec.captionLength, 2u) << i;
    EXPECT_EQ(std::vector<uint8_t>(r.rec.caption, r.rec.caption + 2),
              std::vector<uint8_t>(want.begin() + 3 * i + 1, want.begin() + 3 * i + 3))
        << i;
  }
}

} // namespace

namespace {

// While a file is being written, its playlist lists the segments finished
// so far (no end mark) and ffmpeg plays them; Close ends it.
TEST(Fmp4Writing, PlaylistFollowsEachFinishedSegment)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mp4"), dst = dir.file("clip.mp4"), m3u8 = dir.file("clip.m3u8");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30000/1001 -frames:v 420 "
                    "-c:v libx264 -preset ultrafast -bf 0 -g 30 -pix_fmt yuv420p -y '" + src + "'"),
            0);
  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  MFHANDLE out = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 147);
  ASSERT_NE(out, nullptr);
  XJQVIDEO vid = in.vid;
  ASSERT_EQ(mfSetFileInfo(&out, 1, &in.sys, &vid, nullptr, nullptr), 0u);
  std::vector<uint8_t> data;
  auto copy = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
      ASSERT_EQ(in.read(i, &data), 0u) << i;
      pt::RawFrame f(uint32_t(data.size()));
      memcpy(f.buf.data(), data.data(), data.size());
      f.rec.flags = i % 30 ? 0x80000000u : 0x10000000u;
      ASSERT_EQ(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
    }
  };
  // Ten fragments of 30 frames make the first segment.
  copy(0, 310);
  const std::vector<uint8_t> mid = pt::readFile(m3u8);
  const std::string partial(mid.begin(), mid.end());
  EXPECT_NE(partial.find("#EXTINF:10.010,"), std::string::npos) << partial;
  EXPECT_EQ(partial.find("#EXT-X-ENDLIST"), std::string::npos) << partial;
  EXPECT_NE(partial.find("#EXT-X-TARGETDURATION:10\n"), std::string::npos) << partial;
  const std::vector<std::string> want = Pictures(src);
  // ffmpeg waits for more of a playlist without an end mark: a copy with
  // the mark shows what the segments listed so far hold.
  const std::string snapshot = dir.file("sofar.m3u8");
  ASSERT_TRUE(pt::writeFile(snapshot, partial + "#EXT-X-ENDLIST\n"));
  std::vector<std::string> sofar = Pictures(snapshot, "-allowed_extensions ALL");
  ASSERT_EQ(sofar.size(), 300u);
  EXPECT_TRUE(std::equal(sofar.begin(), sofar.end(), want.begin()));
  copy(310, 420);
  EXPECT_EQ(mfClose(&out), 0u);
  const std::vector<uint8_t> done = pt::readFile(m3u8);
  EXPECT_NE(std::string(done.begin(), done.end()).find("#EXT-X-ENDLIST"), std::string::npos);
  EXPECT_EQ(Pictures(m3u8, "-allowed_extensions ALL"), want);
}

} // namespace

namespace {

// The AAC bit rate a host asks for with codec option 35, for each writer
// that encodes sound: the fragmented file, its split sound file, and the
// transport stream.
struct BitRateCase {
  const char* name;
  const char* target;  // written
  const char* probed;  // where the sound is read back
  uint32_t type;
  bool single;         // "UseSingleFile"
  const char* option;  // as mfcopy -o takes it
  double kbps;         // wanted
};

class AacBitRate : public ::testing::TestWithParam<BitRateCase> {};

TEST_P(AacBitRate, TheWritersEncodeAtTheAudioBitRateOption)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const BitRateCase& c = GetParam();
  lumrixtest::ConfigScratch config("fmp4bitrate");
  uint32_t single = c.single ? 1 : 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\fMP4", "UseSingleFile", &single, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  pt::TempDir dir;
  const std::string src = dir.file("src.mov");
  // Noise takes every bit the encoder is given.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                    "anoisesrc=color=pink:amplitude=0.5:sample_rate=48000 -frames:v 100 -c:v libx264 -preset "
                    "ultrafast -g 25 -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -t 4 -y '" + src + "'"),
            0);
  const std::string option = *c.option ? std::string(" -o ") + c.option : std::string();
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -i" + option + " '" + src + "' '" + dir.file(c.target) + "' " +
                    std::to_string(c.type)),
            0);
  const std::string out = dir.file(c.probed);
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + out + "' 2>&1 >/dev/null; }"), "");
  double bytes = 0;
  size_t packets = 0;
  for (const std::string& l : pt::lines(pt::runText("ffprobe -v error -select_streams a -show_entries packet=size "
                                                   "-of csv=p=0 '" + out + "'"))) {
    bytes += atof(l.c_str());
    ++packets;
  }
  ASSERT_GT(packets, 150u);
  // 1024 samples a packet at 48 kHz.
  EXPECT_NEAR(bytes * 8 / (packets * 1024.0 / 48000) / 1000, c.kbps, c.kbps * 0.15);
}

const BitRateCase kBitRates[] = {
    {"fmp4_default", "clip.mp4", "clip.mp4", 147, true, "", 128},
    {"fmp4_kbit", "clip.mp4", "clip.mp4", 147, true, "35=96", 96},
    {"fmp4_bit", "clip.mp4", "clip.mp4", 147, true, "35=192000", 192},
    {"fmp4_split_sound", "clip.m4v", "clip.m4a", 147, false, "35=64", 64},
    {"ts_default", "clip.ts", "clip.ts", 78, true, "", 128},
    {"ts_kbit", "clip.ts", "clip.ts", 78, true, "35=192", 192}};

INSTANTIATE_TEST_SUITE_P(Writers, AacBitRate, ::testing::ValuesIn(kBitRates),
                         [](const ::testing::TestParamInfo<BitRateCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// The AAC sound of an MP4 or MOV source goes into the fragmented file as
// the source stores it: every packet the same bytes (in the file, through
// its playlist and through its manifest's ranges), the same configuration,
// and the same decode once the priming its edit list names is dropped. A
// bit rate asked for, and sound of other codings, are encoded all the same.
struct UnitCase {
  const char* name;
  const char* container;   // of the source
  const char* sound;       // the source's sound inputs and maps
  const char* codec;       // and its coding
  uint32_t tracks;         // sound tracks of the source
  bool interleave;         // mfcopy -i
  const char* option;      // mfcopy -o, "" none
  bool passes;             // the packets are the source's
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

const char* const kStereo = "-f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a -ac 2";

// The (size, hash) of every packet of sound track `track` of `input`, after
// the configuration's hash, as ffmpeg's demuxer hands them out.
std::vector<std::string> SoundPackets(const std::string& input, uint32_t track, const std::string& options = "")
{
  std::vector<std::string> out;
  for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -v error " + options + " -i '" + input +
                                                    "' -map 0:a:" + std::to_string(track) +
                                                    " -c copy -f framemd5 -"))) {
    if (l.rfind("#extradata", 0) == 0) out.push_back(l);
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> fields;
    for (size_t at = 0; at != std::string::npos;) {
      const size_t comma = l.find(',', at);
      std::string f = l.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      f.erase(0, f.find_first_not_of(' '));
      fields.push_back(f);
      at = comma == std::string::npos ? comma : comma + 1;
    }
    if (fields.size() >= 6) out.push_back(fields[4] + " " + fields[5]);
  }
  return out;
}

std::vector<uint8_t> Decoded(const std::string& input, uint32_t track, const std::string& options = "")
{
  std::vector<uint8_t> out;
  pt::run("ffmpeg -nostdin -v error " + options + " -i '" + input + "' -map 0:a:" + std::to_string(track) +
              (options.find("-copyts") != std::string::npos ? " -af atrim=start=0" : "") + " -f s16le -",
          &out);
  return out;
}

class Fmp4StoredUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(Fmp4StoredUnits, TheSourcesAacPacketsPassAsTheyAreAndDecodeAsItsOwn)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const UnitCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string("src.") + c.container), dst = dir.file("clip.mp4");
  const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 " + std::string(c.sound) +
                           " -frames:v 100 -shortest -c:v libx264 -preset ultrafast -g 25 -bf 2 -pix_fmt yuv420p "
                           "-c:a " + c.codec + " -threads 1 -fflags +bitexact -y ";
  ASSERT_TRUE(lumrixtest::madeOnceAt(make, src, [&](const std::string& p) { return pt::run(make + "'" + p + "'") == 0; }));
  ASSERT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + src + "' | grep -c ."),
            std::to_string(c.tracks) + "\n");
  const std::string option = *c.option ? std::string(" -o ") + c.option : std::string();
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + (c.interleave ? " -i" : "") + option + " '" + src + "' '" + dst +
                    "' 147"),
            0);
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + dst + "' 2>&1 >/dev/null; }"), "");
  EXPECT_EQ(Pictures(dst), Pictures(src));
  // The file as a DASH client fetches it.
  const std::vector<uint8_t> m = pt::readFile(dir.file("clip.mpd"));
  const std::vector<uint8_t> fetched = FetchRanges(std::string(m.begin(), m.end()), "1", pt::readFile(dst));
  ASSERT_FALSE(fetched.empty());
  ASSERT_TRUE(pt::writeFile(dir.file("fetched.mp4"), fetched.data(), fetched.size()));
  for (uint32_t t = 0; t < c.tracks; ++t) {
    SCOPED_TRACE("sound track " + std::to_string(t));
    const std::vector<std::string> want = SoundPackets(src, t);
    ASSERT_GT(want.size(), 100u);
    const std::vector<std::string> got = SoundPackets(dst, t);
    const std::vector<uint8_t> heard = Decoded(src, t);
    ASSERT_GT(heard.size(), 300000u);
    if (!c.passes) {
      // Encoded anew: other packets, the same sound near enough.
      EXPECT_NE(got, want);
      ExpectAligned(heard, Decoded(dst, t, "-copyts"), 15.0, 1);
      continue;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(SoundPackets(dir.file("clip.m3u8"), t, "-allowed_extensions ALL"), want);
    EXPECT_EQ(SoundPackets(dir.file("fetched.mp4"), t), want);
    EXPECT_TRUE(Decoded(dst, t, "-copyts") == heard);
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a:" + std::to_string(t) +
                          " -show_entries stream=codec_name,profile,sample_rate,channels -of csv=p=0 '" + dst + "'"),
              pt::runText("ffprobe -v error -select_streams a:" + std::to_string(t) +
                          " -show_entries stream=codec_name,profile,sample_rate,channels -of csv=p=0 '" + src + "'"));
  }
}

const UnitCase kUnits[] = {
    {"mp4_interleaved", "mp4", kStereo, "aac", 1, true, "", true},
    {"mov_pictures_first", "mov", kStereo, "aac", 1, false, "", true},
    {"mono", "mp4", "-f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a -ac 1", "aac", 1, true, "", true},
    {"two_tracks", "mp4",
     "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 -map 0:v "
     "-map 1:a -map 2:a -ac 2",
     "aac", 2, true, "", true},
    {"bit_rate_asked_encodes", "mp4", kStereo, "aac", 1, true, "35=64", false},
    {"ac3_encodes", "mp4", kStereo, "ac3", 1, true, "", false},
    {"pcm_encodes", "mov", kStereo, "pcm_s16le", 1, true, "", false}};

INSTANTIATE_TEST_SUITE_P(Sources, Fmp4StoredUnits, ::testing::ValuesIn(kUnits),
                         [](const ::testing::TestParamInfo<UnitCase>& i) { return std::string(i.param.name); });

} // namespace
