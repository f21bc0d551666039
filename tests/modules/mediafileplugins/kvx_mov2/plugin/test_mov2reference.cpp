// Reference movies: a movie whose tracks name their media file by an alias
// record. The test builds one from an ffmpeg movie (its header with every
// data reference replaced by an alias record naming the ffmpeg file, no media
// data of its own) and reads it through the host: frames against ffmpeg's
// framemd5 of the media file, 24-bit pairs against ffmpeg's s32le decode.
// Media outside the movie's folder tree, or missing, is refused with a log.
#include <dirent.h>
#include <sys/stat.h>

#include "plugin_test_util.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
void put32(std::vector<uint8_t>* v, uint32_t x)
{
  for (int s = 24; s >= 0; s -= 8) v->push_back(uint8_t(x >> s));
}
void put16(std::vector<uint8_t>* v, uint16_t x)
{
  v->push_back(uint8_t(x >> 8));
  v->push_back(uint8_t(x));
}

// An alias record as QuickTime keeps it in a data reference: the volume and
// file name in the fixed part, then tagged paths (0xFFFF ends them).
std::vector<uint8_t> aliasRecord(const std::string& volume, const std::string& name,
                                 const std::vector<std::pair<uint16_t, std::string>>& tags)
{
  std::vector<uint8_t> r(150, 0);
  r[4] = 0, r[6] = 0, r[7] = 2;                // record size (set below), version 2
  r[10] = uint8_t(volume.size());
  memcpy(&r[11], volume.data(), std::min<size_t>(volume.size(), 27));
  r[50] = uint8_t(name.size());
  memcpy(&r[51], name.data(), std::min<size_t>(name.size(), 63));
  for (const auto& [tag, text] : tags) {
    put16(&r, tag);
    put16(&r, uint16_t(text.size()));
    r.insert(r.end(), text.begin(), text.end());
    if (text.size() & 1) r.push_back(0);
  }
  put16(&r, 0xFFFF);
  put16(&r, 0);
  r[4] = uint8_t(r.size() >> 8), r[5] = uint8_t(r.size());
  return r;
}

// The atom at `at` of `file` with its children rebuilt: every 'dref' gets
// one 'alis' entry (not the movie itself) holding `record`.
std::vector<uint8_t> rebuilt(const std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& record)
{
  const uint32_t size = be32(&file[at]);
  const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
  std::vector<uint8_t> out;
  if (type == "dref") {
    std::vector<uint8_t> entry;
    put32(&entry, uint32_t(12 + record.size()));
    entry.insert(entry.end(), {'a', 'l', 'i', 's', 0, 0, 0, 0});
    entry.insert(entry.end(), record.begin(), record.end());
    put32(&out, uint32_t(16 + entry.size()));
    out.insert(out.end(), {'d', 'r', 'e', 'f', 0, 0, 0, 0, 0, 0, 0, 1});
    out.insert(out.end(), entry.begin(), entry.end());
    return out;
  }
  static const char* const kParents[] = {"moov", "trak", "mdia", "minf", "dinf"};
  bool parent = false;
  for (const char* p : kParents) parent |= type == p;
  if (!parent) return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + size));
  std::vector<uint8_t> body;
  for (size_t c = at + 8; c + 8 <= at + size;) {
    const uint32_t n = be32(&file[c]);
    if (n < 8 || c + n > at + size) break;
    const std::vector<uint8_t> child = rebuilt(file, c, record);
    body.insert(body.end(), child.begin(), child.end());
    c += n;
  }
  put32(&out, uint32_t(8 + body.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A reference movie at `path` made from the header of `media`: its ftyp
// and its moov with alias records, no media data.
bool writeReferenceMovie(const std::string& media, const std::string& path, const std::vector<uint8_t>& record)
{
  const std::vector<uint8_t> file = pt::readFile(media);
  std::vector<uint8_t> out;
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint32_t n = be32(&file[at]);
    if (n < 8 || at + n > file.size()) return false;
    if (!memcmp(&file[at + 4], "ftyp", 4)) out.insert(out.end(), file.begin() + long(at), file.begin() + long(at + n));
    if (!memcmp(&file[at + 4], "moov", 4)) {
      const std::vector<uint8_t> moov = rebuilt(file, at, record);
      out.insert(out.end(), moov.begin(), moov.end());
    }
    at += n;
  }
  return pt::writeFile(path, out.data(), out.size());
}

std::vector<std::string> frameMd5s(const std::string& file)
{
  std::vector<std::string> out;
  std::istringstream in(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v:0 -c copy -f framemd5 -"));
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    size_t at = 0;
    for (int i = 0; i < 5 && at != std::string::npos; ++i) at = l.find(',', at + 1);
    std::string f = at == std::string::npos ? "" : l.substr(at + 1);
    f.erase(0, f.find_first_not_of(' '));
    out.push_back(f.substr(0, f.find(',')));
  }
  return out;
}

std::string md5Of(const std::vector<uint8_t>& b, const pt::TempDir& dir)
{
  const std::string f = dir.file("frame.bin");
  if (!pt::writeFile(f, b.data(), b.size())) return "";
  std::string s = pt::runText("md5sum < " + quoted(f));
  return s.substr(0, s.find(' '));
}

// The program log, started in the test's log folder.
std::string logged()
{
  static const int started = ErrLogSetFileName("test_mov2reference", nullptr);
  (void)started;
  const char* dir = getenv("LUMRIX_LOG_DIR");
  if (!dir) return "";
  const std::vector<uint8_t> b = pt::readFile(std::string(dir) + "/test_mov2reference.log");
  return std::string(b.begin(), b.end());
}

// The media file: ProRes pictures, a stereo 24-bit little-endian track
// ('in24' with its enda flag) and a stereo 24-bit big-endian one.
std::string makeMedia(const pt::TempDir& dir, const std::string& path)
{
  const std::string cmd =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
      "'sine=frequency=310:sample_rate=48000:duration=0.48' -f lavfi -i "
      "'sine=frequency=520:sample_rate=48000:duration=0.48' -filter_complex "
      "'[0:v]trim=end_frame=12[v];[1:a]pan=stereo|c0=0.9*c0|c1=-0.7*c0[a];[2:a]pan=stereo|c0=0.5*c0|c1=0.8*c0[b]' "
      "-map '[v]' -map '[a]' -map '[b]' -c:v prores_ks -profile:v 1 -c:a:0 pcm_s24le -c:a:1 pcm_s24be -y " +
      quoted(path);
  (void)dir;
  return pt::run(cmd) == 0 ? path : "";
}

// Where the media lies and how the alias record names it: the reference
// movie plays its frames and sound.
struct FoundCase {
  const char* name;
  const char* mediaAt;  // below the folder of the reference movie
  std::vector<std::pair<uint16_t, std::string>> tags;
};

TEST(Mov2Reference, MediaInTheMovieFolderTreePlays)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const FoundCase cases[] = {
      {"beside", "media.mov", {{18, "/Users/editor/Clips/media.mov"}}},
      {"hfs_path", "Media/Clips/media.mov", {{2, "Media:Clips:media.mov"}}},
      {"volume_folder", "Clips/media.mov", {{0, "/Volumes/Media/Clips"}}},
  };
  for (const FoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string media = dir.file(c.mediaAt);
    const std::string folder = media.substr(0, media.rfind('/'));
    ASSERT_EQ(pt::run("mkdir -p " + quoted(folder)), 0);
    ASSERT_FALSE(makeMedia(dir, media).empty());
    const std::string ref = dir.file("ref.mov");
    ASSERT_TRUE(writeReferenceMovie(media, ref, aliasRecord("Media", "media.mov", c.tags)));
    ASSERT_LT(pt::readFile(ref).size(), 20000u); // no media data of its own

    const std::vector<std::string> md5 = frameMd5s(media);
    ASSERT_EQ(md5.size(), 12u);
    pt::OpenedFile f(ref);
    ASSERT_NE(f.h, nullptr);
    EXPECT_STREQ(f.sys.typeName, "QuickTime MOV2");
    EXPECT_EQ(f.vid.length, 12u);
    std::vector<uint8_t> data;
    for (uint32_t i : {0u, 1u, 2u, 7u, 3u, 11u, 5u}) {
      ASSERT_EQ(f.read(i, &data), 0u) << i;
      EXPECT_EQ(md5Of(data, dir), md5[i]) << i;
    }
    // A reference answer names the media file and where the frame lies.
    pt::Frame r(64);
    ASSERT_EQ(mfReadFrame(&f.h, 3, 1, 1, MF_READ_VIDEO | DFRAME_READ_REFERENCE, r.get(), nullptr), 0u);
    char realMedia[PATH_MAX], named[64];
    ASSERT_NE(realpath(media.c_str(), realMedia), nullptr);
    dframeRefName(r.get(), named, sizeof named);
    EXPECT_STREQ(named, realMedia);
    const std::vector<uint8_t> bytes = pt::readFile(media);
    ASSERT_LE(uint64_t(r->position) + r->refSize, bytes.size());
    ASSERT_EQ(f.read(3, &data), 0u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(r->position), bytes.begin() + long(r->position + r->refSize)),
              data);

    // Decoded pictures of the referenced frames: ffmpeg's uyvy422 decode.
    std::vector<uint8_t> pictures;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(media) + " -map 0:v:0 -pix_fmt uyvy422 -f rawvideo -",
                      &pictures),
              0);
    const size_t picture = 160 * 120 * 2;
    ASSERT_EQ(pictures.size(), 12 * picture);
    pt::RawFrame u{uint32_t(picture)};
    for (uint32_t i : {0u, 6u, 2u, 11u}) {
      u.rec.length = 0;
      ASSERT_EQ(mfReadFrameUnc(&f.h, i, 1, 1, MF_READ_VIDEO, u.get(), nullptr, 0), 0u) << i;
      ASSERT_EQ(u.rec.length, picture) << i;
      EXPECT_EQ(memcmp(u.buf.data(), &pictures[i * picture], picture), 0) << i;
    }

    for (int track = 0; track < 2; ++track) {
      SCOPED_TRACE(track);
      std::vector<uint8_t> pcm;
      ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(media) + " -map 0:a:" + std::to_string(track) +
                            " -f s32le -",
                        &pcm),
                0);
      const size_t total = pcm.size() / 8;
      ASSERT_GE(total, 23040u);
      for (uint32_t s : {0u, 1920u, 3840u, 20000u, 7u, 11520u}) {
        const uint32_t count = std::min<uint32_t>(1920, uint32_t(total - s));
        pt::RawFrame a(count * 8);
        a.rec.length = 0;
        ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * track), MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
        ASSERT_EQ(a.rec.length, count * 8) << s;
        EXPECT_EQ(memcmp(a.buf.data(), &pcm[size_t(s) * 8], count * 8), 0) << s;
        // The timecode of the video frame the first sample falls in (the
        // movie has no timecode track: its frame number).
        EXPECT_EQ(a.rec.tc1, s / 1920) << s;
        EXPECT_EQ(a.rec.tc2, a.rec.tc1) << s;
      }
      // A record too small for the request is refused, nothing read.
      pt::RawFrame small(100);
      small.rec.length = 0;
      EXPECT_NE(mfReadFrame(&f.h, 0, 1920, 3u << (2 * track), MF_READ_AUDIO, small.get(), nullptr), 0u);
      EXPECT_EQ(small.rec.length, 0u);
    }
  }
}

// ffmpeg's decode of sound track `track` of `file` in the given raw form,
// after the audio filter `filter` when not empty.
std::vector<uint8_t> decoded(const std::string& file, int track, const char* format, const std::string& filter = "")
{
  std::vector<uint8_t> pcm;
  const std::string af = filter.empty() ? "" : " -af '" + filter + "'";
  if (pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:" + std::to_string(track) + af + " -f " +
                  format + " -",
              &pcm) != 0)
    pcm.clear();
  return pcm;
}

// The largest difference between the interleaved 16- or 32-bit samples of
// a read (`count` pairs) and ffmpeg's stereo samples from `first` on.
int64_t worstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, size_t first,
                        uint32_t count, size_t unit)
{
  int64_t worst = 0;
  for (size_t i = 0; i < size_t(count) * 2; ++i) {
    int64_t a = 0, b = 0;
    if (unit == 2) {
      int16_t x, y;
      memcpy(&x, &got[i * 2], 2);
      memcpy(&y, &want[(first * 2 + i) * 2], 2);
      a = x, b = y;
    } else {
      int32_t x, y;
      memcpy(&x, &got[i * 4], 4);
      memcpy(&y, &want[(first * 2 + i) * 4], 4);
      a = x, b = y;
    }
    worst = std::max<int64_t>(worst, a > b ? a - b : b - a);
  }
  return worst;
}

// A reference movie whose first sound track is a mono track of the media
// file: with a language it is a dialogue track, heard on both sides of the
// first pair (the later tracks follow); without one the host counts it as
// one channel and the pair's right side is the next track's first channel.
TEST(Mov2Reference, MonoWithALanguageIsHeardAsAPair)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* language;  // of the mono track; "" none
    bool dual;
  } cases[] = {{"french", "fra", true}, {"japanese", "jpn", true}, {"no_language", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string media = dir.file("media.mov");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                      "'sine=frequency=410:sample_rate=48000:duration=0.48' -f lavfi -i "
                      "'sine=frequency=620:sample_rate=48000:duration=0.48' -filter_complex "
                      "'[0:v]trim=end_frame=12[v];[1:a]volume=0.8[a];[2:a]pan=stereo|c0=0.5*c0|c1=-0.6*c0[b]' "
                      "-map '[v]' -map '[a]' -map '[b]' -c:v prores_ks -profile:v 1 -c:a pcm_s24le " +
                      (*c.language ? std::string("-metadata:s:a:0 language=") + c.language : std::string()) +
                      " -y " + quoted(media)),
              0);
    const std::string ref = dir.file("ref.mov");
    ASSERT_TRUE(writeReferenceMovie(media, ref, aliasRecord("Media", "media.mov", {})));
    const std::vector<uint8_t> mono = decoded(media, 0, "s32le", c.dual ? "pan=stereo|c0=c0|c1=c0" : "pan=stereo|c0=c0");
    const std::vector<uint8_t> second = decoded(media, 1, "s32le");
    ASSERT_GE(mono.size(), 23040u * 8);
    ASSERT_EQ(second.size(), mono.size());
    const size_t total = mono.size() / 8;
    // The first pair: the mono channel with the stereo track's left one.
    std::vector<uint8_t> first = mono;
    if (!c.dual)
      for (size_t i = 0; i < total; ++i) memcpy(&first[i * 8 + 4], &second[i * 8], 4);

    pt::OpenedFile f(ref);
    ASSERT_NE(f.h, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
    EXPECT_EQ(aud.wfx.channels, c.dual ? 4u : 3u);
    // The stereo track: the next pair after the dialogue's.
    const uint32_t stereoMask = c.dual ? 0xCu : 0x6u;
    for (uint32_t s : {0u, 1920u, 3840u, 20000u, 7u, 11520u}) {
      const uint32_t count = std::min<uint32_t>(1920, uint32_t(total - s));
      pt::RawFrame a(count * 8);
      a.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, 3, MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
      ASSERT_EQ(a.rec.length, count * 8) << s;
      EXPECT_EQ(memcmp(a.buf.data(), &first[size_t(s) * 8], count * 8), 0) << s;
      if (!c.dual) continue;
      a.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, stereoMask, MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
      ASSERT_EQ(a.rec.length, count * 8) << s;
      EXPECT_EQ(memcmp(a.buf.data(), &second[size_t(s) * 8], count * 8), 0) << s;
    }
    // A record too small for the doubled pair is refused, nothing written.
    pt::RawFrame small(1920 * 4);
    small.rec.length = 0;
    EXPECT_NE(mfReadFrame(&f.h, 0, 1920, 3, MF_READ_AUDIO, small.get(), nullptr), 0u);
    EXPECT_EQ(small.rec.length, 0u);
  }
}

// Sound tracks whose data references all name the first track's file
// ("voice1.mov") take their own numbered files beside it when they exist
// ("voice2.mov" for the second), else that one file.
TEST(Mov2Reference, LaterTracksTakeTheirNumberedFiles)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  // Two files of the same layout: two mono tracks each, other tones.
  const auto make = [&](const std::string& path, int a, int b) {
    return pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                   "'sine=frequency=" + std::to_string(a) + ":sample_rate=48000:duration=0.48' -f lavfi -i "
                   "'sine=frequency=" + std::to_string(b) + ":sample_rate=48000:duration=0.48' -filter_complex "
                   "'[0:v]trim=end_frame=12[v]' -map '[v]' -map 1:a -map 2:a -c:v prores_ks -profile:v 1 "
                   "-c:a pcm_s24le -y " + quoted(path)) == 0;
  };
  const std::string first = dir.file("voice1.mov"), second = dir.file("voice2.mov");
  ASSERT_TRUE(make(first, 310, 520));
  ASSERT_TRUE(make(second, 700, 910));
  const std::string where = "packet=pos,size";
  ASSERT_EQ(pt::runText("ffprobe -v error -select_streams a:1 -show_entries " + where + " -of csv " + quoted(first)),
            pt::runText("ffprobe -v error -select_streams a:1 -show_entries " + where + " -of csv " + quoted(second)));
  const std::string ref = dir.file("ref.mov");
  ASSERT_TRUE(writeReferenceMovie(first, ref, aliasRecord("Media", "voice1.mov", {})));
  const std::vector<uint8_t> left = decoded(first, 0, "s32le");
  for (const bool numbered : {true, false}) {
    SCOPED_TRACE(numbered ? "numbered file" : "one file");
    if (!numbered) {
      ASSERT_EQ(unlink(second.c_str()), 0);
    }
    const std::vector<uint8_t> right = decoded(numbered ? second : first, 1, "s32le");
    ASSERT_EQ(left.size(), right.size());
    const size_t total = left.size() / 4;
    ASSERT_GE(total, 23040u);
    pt::OpenedFile f(ref);
    ASSERT_NE(f.h, nullptr);
    for (uint32_t s : {0u, 1920u, 7u, 20000u}) {
      const uint32_t count = std::min<uint32_t>(1920, uint32_t(total - s));
      pt::RawFrame a(count * 8);
      a.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, 3, MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
      ASSERT_EQ(a.rec.length, count * 8) << s;
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(memcmp(&a.buf[i * 8], &left[(s + i) * 4], 4), 0) << s + i;
        ASSERT_EQ(memcmp(&a.buf[i * 8 + 4], &right[(s + i) * 4], 4), 0) << s + i;
      }
    }
  }
}

// Compressed sound whose packets lie in the referenced file is decoded from
// there: AAC pairs within 1 LSB of ffmpeg's decode of the media file, ALAC
// pairs exact, in order and after seeks. Media cut short gives errors.
TEST(Mov2Reference, CompressedSoundInTheMediaFilePlays)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string media = dir.file("media.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                    "'sine=frequency=330:sample_rate=48000:duration=1' -f lavfi -i "
                    "'sine=frequency=550:sample_rate=48000:duration=1' -filter_complex "
                    "'[0:v]trim=end_frame=25[v];[1:a]pan=stereo|c0=0.8*c0|c1=-0.5*c0[a];[2:a]pan=stereo|c0=0.4*c0|c1=0.7*c0[b]' "
                    "-map '[v]' -map '[a]' -map '[b]' -c:v prores_ks -profile:v 1 -c:a:0 aac -b:a:0 192k "
                    "-c:a:1 alac -sample_fmt:a:1 s16p -y " + quoted(media)),
            0);
  const std::string ref = dir.file("ref.mov");
  ASSERT_TRUE(writeReferenceMovie(media, ref, aliasRecord("Media", "media.mov", {})));
  ASSERT_LT(pt::readFile(ref).size(), pt::readFile(media).size() / 4);
  const std::vector<uint8_t> want[2] = {decoded(media, 0, "s16le"), decoded(media, 1, "s16le")};
  {
    pt::OpenedFile f(ref);
    ASSERT_NE(f.h, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
    EXPECT_EQ(aud.wfx.channels, 4u);
    for (int track = 0; track < 2; ++track) {
      SCOPED_TRACE(track);
      const size_t total = want[track].size() / 4;
      ASSERT_GT(total, 40000u);
      std::vector<uint32_t> starts;
      for (uint32_t s = 0; s + 1920 <= total && starts.size() < 6; s += 1920) starts.push_back(s);
      for (uint32_t s : {30000u, 1024u, 4096u, 20000u, 1023u, 40000u, 5u}) starts.push_back(s);
      for (uint32_t s : starts) {
        const uint32_t count = 1920;
        pt::RawFrame a(count * 4);
        a.rec.length = 0;
        ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * track), MF_READ_AUDIO, a.get(), nullptr), 0u) << s;
        ASSERT_EQ(a.rec.length, count * 4) << s;
        EXPECT_LE(worstDifference(a.buf, want[track], s, count, 2), track == 0 ? 1 : 0) << s;
      }
    }
  }
  // The media cut to a third: the packets it lost give errors, not sound.
  const std::vector<uint8_t> bytes = pt::readFile(media);
  const std::string cutDir = dir.file("cut");
  ASSERT_EQ(pt::run("mkdir -p " + quoted(cutDir)), 0);
  ASSERT_TRUE(pt::writeFile(cutDir + "/media.mov", bytes.data(), bytes.size() / 3));
  ASSERT_TRUE(writeReferenceMovie(media, cutDir + "/ref.mov", aliasRecord("Media", "media.mov", {})));
  pt::OpenedFile f(cutDir + "/ref.mov");
  ASSERT_NE(f.h, nullptr);
  for (int track = 0; track < 2; ++track) {
    pt::RawFrame a(1920 * 4);
    a.rec.length = 0;
    EXPECT_NE(mfReadFrame(&f.h, 44000, 1920, 3u << (2 * track), MF_READ_AUDIO, a.get(), nullptr), 0u) << track;
    EXPECT_EQ(a.rec.length, 0u) << track;
  }
}

// Media the movie may not name: outside its folder tree (by path or through
// a link), a folder instead of a file, or none at all. The plug-in's open
// fails and the log says why.
struct RefusedCase {
  const char* name;
  const char* log;
};

TEST(Mov2Reference, MediaOutsideTheFolderTreeOrMissingIsRefused)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string media = dir.file("media.mov");
  ASSERT_FALSE(makeMedia(dir, media).empty());
  ASSERT_EQ(pt::run("mkdir -p " + quoted(dir.file("sub/folder.mov")) + " " + quoted(dir.file("link")) + " " +
                    quoted(dir.file("none"))),
            0);
  ASSERT_EQ(symlink(media.c_str(), dir.file("link/media.mov").c_str()), 0);
  const struct {
    const char* name;
    std::string movie;
    std::vector<uint8_t> record;
    const char* log;
  } cases[] = {
      {"absolute_outside", dir.file("sub/ref.mov"), aliasRecord("Media", "media.mov", {{18, media}}),
       "is not a file inside the movie's folder"},
      {"parent_folder", dir.file("sub/ref.mov"), aliasRecord("Media", "media.mov", {{0, ".."}}),
       "is not a file inside the movie's folder"},
      {"link_outside", dir.file("link/ref.mov"), aliasRecord("Media", "media.mov", {}),
       "is not a file inside the movie's folder"},
      {"a_folder", dir.file("sub/ref.mov"), aliasRecord("Media", "folder.mov", {}),
       "is not a file inside the movie's folder"},
      {"missing", dir.file("none/ref.mov"), aliasRecord("Media", "gone.mov", {{18, "/Users/editor/gone.mov"}}),
       "MOV referenced video file missing <"},
  };
  const pt::Plugin plugin("kvx_mov2.k3q");
  ASSERT_TRUE(plugin.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeReferenceMovie(media, c.movie, c.record));
    const size_t before = logged().size();
    CAMediaFile* object = plugin.open(plugin.create(164), c.movie.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 164);
    EXPECT_EQ(object, nullptr);
    if (object) plugin.destroy(object);
    const std::string log = logged().substr(before);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
  // A reference answer whose file name does not fit the record fails (and
  // says so) instead of naming no file.
  const std::string deep = dir.file("a_folder_whose_name_leaves_no_room/media.mov");
  ASSERT_EQ(pt::run("mkdir -p " + quoted(deep.substr(0, deep.rfind('/'))) + " && cp " + quoted(media) + " " +
                    quoted(deep)),
            0);
  ASSERT_GT(deep.size(), 51u);
  {
    pt::OpenedFile f(deep);
    ASSERT_NE(f.h, nullptr);
    const size_t before = logged().size();
    pt::Frame r(16384);
    EXPECT_NE(mfReadFrame(&f.h, 1, 1, 1, MF_READ_VIDEO | DFRAME_READ_REFERENCE, r.get(), nullptr), 0u);
    EXPECT_NE(mfReadFrame(&f.h, 0, 1920, 3, MF_READ_AUDIO | DFRAME_READ_REFERENCE, r.get(), nullptr), 0u);
    EXPECT_NE(logged().substr(before).find("does not fit a reference answer"), std::string::npos);
  }
  // A record cut short of its fixed part names nothing: the movie opens
  // (its media then cannot be read: errors, not data).
  std::vector<uint8_t> cut = aliasRecord("Media", "media.mov", {});
  cut.resize(120);
  const std::string shortRef = dir.file("none/short.mov");
  ASSERT_TRUE(writeReferenceMovie(media, shortRef, cut));
  pt::OpenedFile f(shortRef);
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> data;
  EXPECT_NE(f.read(0, &data), 0u);
}

} // namespace
