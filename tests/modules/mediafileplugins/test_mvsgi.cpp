// SGI movies through the host: movies laid out by the test around MVC1 and
// MVC2 frames coded from ffmpeg's pictures and sox's samples decode as
// ffmpeg decodes the same files; movies written from ffmpeg frames and sox
// samples open in ffprobe and decode in ffmpeg to their source; damaged
// movies are refused with a clear result.
#include "raw_fixtures.h"
#include "sgimovformat.h"

namespace {

bool haveSox() { return pt::run("sox --version >/dev/null") == 0; }

// Appends the most significant byte first, whatever the byte order of the machine running the
// test.
void putBe(std::vector<uint8_t>& b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (24 - 8 * i)));
}
// Only the low 16 bits of the argument are written.
void putBe16(std::vector<uint8_t>& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// One header variable: name, NUL, spaces to 16 bytes, length, text, NUL.
void variable(std::vector<uint8_t>& b, const std::string& name, const std::string& value)
{
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  // Pads the name field to its fixed width: "WIDTH" takes 5 letters, the NUL and 10 spaces. A name
  // may have at most 15 letters, or the field would grow and shift everything behind it.
  for (size_t n = name.size() + 1; n < 16; ++n) b.push_back(' ');
  // The length counts the closing NUL, so "25.000000" is written with length 10.
  putBe(b, uint32_t(value.size() + 1));
  b.insert(b.end(), value.begin(), value.end());
  b.push_back(0);
}

// What buildMovie puts into a file. Frames and chunks are stored byte for byte as given here, so
// the caller codes them first; with `channels` at 0 no audio table is written.
struct Movie {
  uint32_t width = 0, height = 0, fps = 25;
  std::string compression = "MVC2";
  int interlacing = 0;
  std::vector<std::vector<uint8_t>> frames;
  uint32_t channels = 0, rate = 48000;
  std::vector<std::vector<uint8_t>> chunks;  // big-endian 16-bit samples
  bool countBytes = true;                    // table heads carry their counts
  std::string imageCount;                    // the image count as written; empty: the frames'
  // Header values written instead of the above, by table and name ("image.FPS").
  std::vector<std::pair<std::string, std::string>> texts;
};

// Lays the file out as signature and two words, the global table, the audio table if there is
// sound, the image table, the index, then the data. Nothing is checked against anything else, so a
// test can also describe a movie that contradicts itself.
std::vector<uint8_t> buildMovie(const Movie& m)
{
  std::vector<uint8_t> b = {'M', 'O', 'V', 'I'};
  putBe(b, 3);
  putBe(b, 0);
  // A table head is three words with the number of variables in the middle. That number must match
  // the put calls that follow: 5, 6 and 11.
  auto head = [&](uint32_t n) {
    putBe(b, 0);
    putBe(b, m.countBytes ? n : 0);
    putBe(b, 0);
  };
  auto put = [&](const char* table, const std::string& name, const std::string& value) {
    // A replacement is written in the place of the normal value, so the table keeps its order and
    // its number of variables; the first match in `texts` wins.
    for (const auto& t : m.texts)
      if (t.first == table + ("." + name)) return variable(b, name, t.second);
    variable(b, name, value);
  };
  head(5);
  const bool audio = m.channels > 0;
  put("global", "__NUM_I_TRACKS", "1");
  put("global", "__NUM_A_TRACKS", audio ? "1" : "0");
  put("global", "LOOP_MODE", "0");
  put("global", "OPTIMIZED", "0");
  put("global", "NUM_LOOPS", "0");
  if (audio) {
    head(6);
    put("audio", "SAMPLE_WIDTH", "2");
    put("audio", "COMPRESSION", "100");
    put("audio", "__DIR_COUNT", std::to_string(m.chunks.size()));
    put("audio", "AUDIO_FORMAT", "401");
    put("audio", "SAMPLE_RATE", std::to_string(m.rate) + ".000000");
    put("audio", "NUM_CHANNELS", std::to_string(m.channels));
  }
  head(11);
  put("image", "WIDTH", std::to_string(m.width));
  put("image", "COMPRESSION", m.compression);
  put("image", "ORIENTATION", "1100");
  put("image", "Q_TEMPORAL", "0");
  put("image", "HEIGHT", std::to_string(m.height));
  put("image", "PIXEL_ASPECT", "1.000000");
  // A given count changes this text only: the index below still has one entry per real frame.
  put("image", "__DIR_COUNT", m.imageCount.empty() ? std::to_string(m.frames.size()) : m.imageCount);
  put("image", "INTERLACING", std::to_string(m.interlacing));
  put("image", "FPS", std::to_string(m.fps) + ".000000");
  put("image", "Q_SPATIAL", "0");
  put("image", "PACKING", "1001");
  // Offset of the first data byte, behind an index of 16 bytes an entry. With one chunk of 200
  // bytes and two frames the index takes 48 bytes, and the first frame starts 200 bytes after the
  // chunk.
  size_t at = b.size() + 16 * (m.chunks.size() + m.frames.size());
  for (const auto* list : {&m.chunks, &m.frames})
    for (const auto& c : *list) {
      putBe(b, uint32_t(at));
      putBe(b, uint32_t(c.size()));
      putBe(b, 0);
      putBe(b, 0);
      at += c.size();
    }
  // The data must follow in the same order as the index entries, chunks before frames, or the
  // offsets just written would point at the wrong bytes.
  for (const auto* list : {&m.chunks, &m.frames})
    for (const auto& c : *list) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// Keeps the upper five bits of each colour, red highest. White gives 0x7FFF, so bit 15 is free for
// codeMvc1 to use as a mark.
uint32_t to555(const uint8_t* bgr0) { return uint32_t(bgr0[2] >> 3) << 10 | uint32_t(bgr0[1] >> 3) << 5 | bgr0[0] >> 3; }
// Brightness with green counted twice, from 0 to 1020. It is compared between pixels, and divided
// by 16 it fits the six bits of an MVC2 grey block (1020 / 16 = 63).
uint32_t luma(const uint8_t* p) { return p[0] + 2u * p[1] + p[2]; }

// MVC1 frame of a bgr0 picture: blocks alternate between the two-colour
// and the eight-colour form; each pixel takes the darker or the lighter
// colour of its block or quadrant.
std::vector<uint8_t> codeMvc1(const uint8_t* pic, uint32_t w, uint32_t h)
{
  std::vector<uint8_t> out;
  uint32_t n = 0;
  // Width and height must be multiples of 4; px would otherwise read beyond the row or the
  // picture.
  for (uint32_t y = 0; y < h; y += 4)
    for (uint32_t x = 0; x < w; x += 4, ++n) {
      // Pixel k of the block, counted row by row from the top left: k = 6 is row 1, column 2.
      auto px = [&](uint32_t k) { return pic + ((size_t(y) + k / 4) * w + x + k % 4) * 4; };
      const bool eight = n % 2 == 1;
      uint32_t mask = 0, colours[8] = {0};
      // The darkest pixel cannot be above the mean, so colours[1] is set in every block. In a flat
      // block no pixel is above it: the mask stays 0 and colours[0] stays black without being
      // used.
      if (!eight) {
        uint32_t mean = 0;
        for (uint32_t k = 0; k < 16; ++k) mean += luma(px(k));
        mean /= 16;
        for (uint32_t k = 0; k < 16; ++k)
          if (luma(px(k)) > mean) mask |= 1u << k, colours[0] = to555(px(k));
          else colours[1] = to555(px(k));
        putBe16(out, mask);
        // Bit 15 of the first colour tells the forms apart: clear here for the 6-byte block with
        // two colours, set below for the 18-byte block with eight.
        putBe16(out, colours[0] & 0x7FFF);
        putBe16(out, colours[1] | 0x8000);  // bit 15 of the second colour means nothing
      } else {
        for (uint32_t q = 0; q < 4; ++q) {
          // The four pixels of quadrant q: 0, 1, 4, 5 for the first, then 2, 3, 6, 7, then 8, 9,
          // 12, 13, then 10, 11, 14, 15. Their mask bits keep the block's numbering, so both forms
          // share one mask layout.
          const uint32_t ks[4] = {(q / 2) * 8 + (q % 2) * 2, (q / 2) * 8 + (q % 2) * 2 + 1,
                                  (q / 2) * 8 + (q % 2) * 2 + 4, (q / 2) * 8 + (q % 2) * 2 + 5};
          uint32_t mean = 0;
          for (uint32_t k : ks) mean += luma(px(k));
          mean /= 4;
          for (uint32_t k : ks)
            if (luma(px(k)) > mean) mask |= 1u << k, colours[2 * q] = to555(px(k));
            else colours[2 * q + 1] = to555(px(k));
        }
        putBe16(out, mask);
        putBe16(out, colours[0] | 0x8000);
        for (int i = 1; i < 8; ++i) putBe16(out, colours[i]);
      }
    }
  return out;
}

// MVC2 frame of a bgr0 picture over a 64-colour palette: blocks cycle
// through grey, direct colour, one palette entry, two entries by mask and
// eight entries by quadrant.
std::vector<uint8_t> codeMvc2(const uint8_t* pic, uint32_t w, uint32_t h, bool bitmap)
{
  std::vector<uint8_t> out;
  putBe16(out, w);
  putBe16(out, h);
  out.push_back(bitmap ? 1 : 0);
  // One bit a block, rounded up to whole bytes: 176x144 has 44 x 36 = 1584 blocks and takes 198
  // bytes. The filling is arbitrary, as the picture must come out the same as from a frame without
  // the bitmap.
  if (bitmap)
    for (uint32_t i = 0; i < ((w / 4) * (h / 4) - 1) / 8 + 1; ++i) out.push_back(0xA5);
  out.push_back(64);
  // The index itself holds the colour, two bits each for red, green and blue, in steps of 85.
  // Entry 27 (binary 01 10 11) is red 85, green 170, blue 255.
  for (uint32_t i = 0; i < 64; ++i) {
    out.push_back(uint8_t((i >> 4) * 85));
    out.push_back(uint8_t(((i >> 2) & 3) * 85));
    out.push_back(uint8_t((i & 3) * 85));
  }
  // The reverse of the palette above: each colour is cut to its top two bits, which gives an index
  // from 0 to 63 with the two high bits clear.
  auto entry = [](const uint8_t* p) { return uint8_t((p[2] / 64) << 4 | (p[1] / 64) << 2 | (p[0] / 64)); };
  uint32_t n = 0;
  for (uint32_t y = 0; y < h; y += 4)
    for (uint32_t x = 0; x < w; x += 4, ++n) {
      auto px = [&](uint32_t k) { return pic + ((size_t(y) + k / 4) * w + x + k % 4) * 4; };
      const uint8_t* c = px(5);
      // The first byte of a block selects its form: both high bits set for grey, only bit 7 for
      // direct colour, and neither for a palette index, where the second byte decides further.
      switch (n % 5) {
      case 0: out.push_back(uint8_t(0xC0 | (luma(c) / 16))); break;
      case 1:
        out.push_back(uint8_t(0x80 | (c[0] >> 2)));
        out.push_back(c[1]);
        out.push_back(c[2]);
        break;
      // The same index twice, the second time with bit 7 set, stands for a block of one colour.
      case 2:
        out.push_back(entry(c));
        out.push_back(uint8_t(0x80 | entry(c)));
        break;
      case 3: {
        uint8_t a = entry(px(0)), b = entry(px(15));
        // Equal indexes would mean the one-entry form, and the two mask bytes would then be taken
        // for the start of the next block. So b moves on by one, with 63 going round to 0.
        if (a == b) b = uint8_t((b + 1) & 63);
        out.push_back(a);
        out.push_back(uint8_t(0x80 | b));
        uint32_t mask = 0;
        for (uint32_t k = 0; k < 16; ++k)
          if (luma(px(k)) > luma(px(0))) mask |= 1u << k;
        // The MVC2 mask goes out low byte first, unlike the sizes at the start of the frame, which
        // putBe16 writes.
        out.push_back(uint8_t(mask));
        out.push_back(uint8_t(mask >> 8));
        break;
      }
      default: {
        uint8_t p[8];
        for (uint32_t q = 0; q < 4; ++q) {
          // First pixel of the quadrant: 0, 2, 8 or 10. Adding 5 gives the opposite corner of the
          // same quadrant, so its two entries come from different pixels.
          const uint32_t k0 = (q / 2) * 8 + (q % 2) * 2;
          p[2 * q] = entry(px(k0));
          p[2 * q + 1] = uint8_t(entry(px(k0 + 5)) | (q ? 0x80 : 0));  // high bits of later entries ignored
        }
        // Bit 7 of the second byte must be clear, since set it would announce the one-entry or
        // two-entry form. In the later entries it is set on purpose, to check that readers drop
        // it.
        p[1] &= 0x7F;
        out.insert(out.end(), p, p + 8);
        // A fixed pattern independent of the picture: bits 0, 3, 6, 9, 12 and 15 are clear, the
        // others set, so both entries of every quadrant are used.
        uint32_t mask = 0;
        for (uint32_t k = 0; k < 16; ++k)
          if (k % 3) mask |= 1u << k;
        out.push_back(uint8_t(mask));
        out.push_back(uint8_t(mask >> 8));
      }
      }
    }
  return out;
}

// ffmpeg's decode of a movie as raw frames of `pixFmt`.
std::vector<uint8_t> ffmpegDecode(const pt::TempDir& dir, const std::string& path, const char* pixFmt)
{
  std::string out = dir.file("dec.raw");
  std::string cmd = "ffmpeg -v error -i '" + path + "' -map 0:v -pix_fmt " + pixFmt + " -f rawvideo -y '" + out + "'";
  // A failed decode gives an empty result, which the callers' size checks report. The output file
  // is overwritten by the next call, so it is read back at once.
  if (pt::run(cmd) != 0) return {};
  return pt::readFile(out);
}

// Rows of a picture in the opposite order.
std::vector<uint8_t> flipRows(const uint8_t* p, uint32_t pitch, uint32_t rows)
{
  std::vector<uint8_t> out(size_t(pitch) * rows);
  for (uint32_t y = 0; y < rows; ++y) memcpy(&out[size_t(y) * pitch], p + size_t(rows - 1 - y) * pitch, pitch);
  return out;
}

// Host frame in top-down order, alpha byte cleared.
std::vector<uint8_t> topDownBgr0(const std::vector<uint8_t>& got, const XJQVIDEO& v)
{
  const uint32_t rows = uint32_t(v.bmi.height < 0 ? -v.bmi.height : v.bmi.height);
  // A positive height means the rows come bottom-up and have to be turned; a negative one means
  // they are top-down already.
  std::vector<uint8_t> out = v.bmi.height > 0 ? flipRows(got.data(), 4 * uint32_t(v.bmi.width), rows) : got;
  for (size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  return out;
}

// `at` and `count` are in sample frames of `blockAlign` bytes. On success `out` gets the number of
// bytes the reader reported, not the number asked for; on failure it is left as it was.
uint32_t readAudio(MFHANDLE* h, uint32_t at, uint32_t count, uint32_t blockAlign, std::vector<uint8_t>* out)
{
  pt::RawFrame f(count * blockAlign);
  uint32_t r = mfReadFrame(h, at, count, 3, MF_READ_AUDIO, f.get(), nullptr);
  if (r == 0) out->assign(f.buf.begin(), f.buf.begin() + f.rec.length);
  return r;
}

} // namespace

// Each picture is coded here and written into two movies, one for the host's reader and one for
// ffmpeg, and the two decodes are compared. The source picture is no reference, as both codings
// lose colour.
TEST(SgiMovie, BlockCodedMoviesDecodeAsFfmpegDecodesThem)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  struct Case {
    const char* name;
    const char* compression;   // the value our reader gets
    const char* ffCompression; // the same coding as ffmpeg names it
    uint32_t w, h;
    bool bitmap;
  } cases[] = {
    {"mvc1_64x48", "1", "1", 64, 48, false},
    {"mvc1_text_320x240", "MVC1", "1", 320, 240, false},
    {"mvc2_64x48", "MVC2", "MVC2", 64, 48, false},
    {"mvc2_bitmap_176x144", "mvc2", "MVC2", 176, 144, true},
  };
  const uint32_t frames = 3;
  pt::TempDir dir;
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 2 -b 16 -e signed-integer -B -t raw - synth 6000s sine 440 sine 660", &pcm),
            0);
  ASSERT_EQ(pcm.size(), 24000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "bgr0", c.w, c.h, frames);
    const size_t image = size_t(c.w) * c.h * 4;
    ASSERT_EQ(pics.size(), image * frames);
    Movie m;
    m.width = c.w;
    m.height = c.h;
    m.compression = c.compression;
    const bool mvc1 = c.ffCompression[0] == '1';
    for (uint32_t i = 0; i < frames; ++i)
      m.frames.push_back(mvc1 ? codeMvc1(&pics[image * i], c.w, c.h) : codeMvc2(&pics[image * i], c.w, c.h, c.bitmap));
    m.channels = 2;
    // Chunks of unequal sizes, so sample runs cross them.
    const size_t cuts[] = {0, 4000, 4004, 13000, 24000};
    // The cuts are byte offsets on whole sample frames: the chunks start at samples 0, 1000, 1001
    // and 3250, and the second holds a single one.
    for (int i = 0; i < 4; ++i) m.chunks.emplace_back(pcm.begin() + long(cuts[i]), pcm.begin() + long(cuts[i + 1]));
    const std::string path = dir.file(std::string(c.name) + ".mv");
    std::vector<uint8_t> file = buildMovie(m);
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
    // ffmpeg skips no block bitmap: its reference is the frame without one.
    m.compression = c.ffCompression;
    if (c.bitmap)
      for (uint32_t i = 0; i < frames; ++i) m.frames[i] = codeMvc2(&pics[image * i], c.w, c.h, false);
    const std::string ffPath = dir.file(std::string(c.name) + "_ff.mv");
    std::vector<uint8_t> ffFile = buildMovie(m);
    ASSERT_TRUE(pt::writeFile(ffPath, ffFile.data(), ffFile.size()));

    std::vector<uint8_t> ref = ffmpegDecode(dir, ffPath, "bgr0");
    // Checked before the host's reader is tried, so a mistake in the block coders above shows up
    // here and not as a fault of the reader.
    ASSERT_EQ(ref.size(), image * frames) << "ffmpeg cannot decode the test movie";

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, int32_t(c.w));
    EXPECT_EQ(uint32_t(f.vid.bmi.height < 0 ? -f.vid.bmi.height : f.vid.bmi.height), c.h);
    EXPECT_EQ(f.vid.bmi.bitCount, 32);
    EXPECT_EQ(f.sys.totalFrames, frames);
    EXPECT_EQ(f.vid.rate / f.vid.scale, 25u);
    for (uint32_t i = 0; i < frames; ++i) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(got.size(), image);
      std::vector<uint8_t> want(ref.begin() + long(image * i), ref.begin() + long(image * (i + 1)));
      // The fourth byte carries no colour in bgr0; it is cleared here and in topDownBgr0 so that
      // it cannot make a difference.
      for (size_t k = 3; k < want.size(); k += 4) want[k] = 0;
      EXPECT_TRUE(topDownBgr0(got, f.vid) == want) << "frame " << i << " differs from ffmpeg's decode";
    }
    std::vector<uint8_t> bad;
    EXPECT_EQ(f.read(frames, &bad), 0xE8024024u);  // no size for a frame past the end

    // Sound: sox's samples in host order, runs across chunk boundaries.
    XJQAUDIO a{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
    EXPECT_EQ(a.wfx.channels, 2);
    EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
    EXPECT_EQ(a.wfx.bitsPerSample, 16);
    ASSERT_EQ(a.wfx.blockAlign, 4);
    // The reads take exactly the first chunk, run across the one-sample chunk, start on it, cross
    // the cut at 3250, and end exactly at the last sample.
    for (uint32_t at : {0u, 999u, 1000u, 3000u, 5000u}) {
      SCOPED_TRACE(at);
      const uint32_t count = std::min(1000u, 6000u - at);
      std::vector<uint8_t> got;
      ASSERT_EQ(readAudio(&f.h, at, count, 4, &got), 0u);
      ASSERT_EQ(got.size(), size_t(count) * 4);
      // The movie holds big-endian samples and the reader must deliver little-endian ones, so the
      // two bytes of each sample are compared crosswise.
      for (size_t k = 0; k < got.size(); k += 2) {
        ASSERT_EQ(got[k], pcm[size_t(at) * 4 + k + 1]) << "byte " << k;
        ASSERT_EQ(got[k + 1], pcm[size_t(at) * 4 + k]) << "byte " << k;
      }
    }
    std::vector<uint8_t> none;
    // Samples 5500 to 6499 are only half there. The read must fail as a whole, not return the 500
    // that exist.
    EXPECT_NE(readAudio(&f.h, 5500, 1000, 4, &none), 0u);  // beyond the track's end
  }
}

TEST(SgiMovie, JpegFramesArePassedOnAsStored)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  const uint32_t w = 160, h = 120, frames = 3;
  pt::TempDir dir;
  // ffmpeg's JPEG pictures, one file each, kept as the movie's frames.
  Movie m;
  m.width = w;
  m.height = h;
  m.compression = "JPEG";
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> jpeg;
    // The comma in the select expression needs its backslash, because ffmpeg would otherwise take
    // it as the start of the next filter.
    ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -vf 'select=eq(n\\," +
                          std::to_string(i) + ")' -frames:v 1 -c:v mjpeg -f mjpeg -",
                      &jpeg),
              0);
    ASSERT_GT(jpeg.size(), 100u);
    m.frames.push_back(jpeg);
  }
  const std::string path = dir.file("jpeg.mv");
  std::vector<uint8_t> file = buildMovie(m);
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.compression, 0x67706A6Du);  // 'mjpg'
  EXPECT_EQ(f.vid.length, frames);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_TRUE(got == m.frames[i]) << "frame " << i << " is not the stored JPEG";
    // ffmpeg decodes what we hand out to the picture it coded.
    const std::string one = dir.file("one.jpg");
    ASSERT_TRUE(pt::writeFile(one, got.data(), got.size()));
    std::vector<uint8_t> a, b;
    ASSERT_EQ(pt::run("ffmpeg -v error -i '" + one + "' -f framemd5 -", &a), 0);
    ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -vf 'select=eq(n\\," +
                          std::to_string(i) + ")' -frames:v 1 -c:v mjpeg -f mjpeg - | ffmpeg -v error -f mjpeg -i - "
                          "-f framemd5 -",
                      &b),
              0);
    // The tail of the framemd5 text holds the MD5 of the single frame, 32 digits, and keeps the
    // lines before it out of the comparison. The size test keeps substr in range when ffmpeg
    // printed less.
    EXPECT_EQ(std::string(a.begin(), a.end()).substr(a.size() > 40 ? a.size() - 40 : 0),
              std::string(b.begin(), b.end()).substr(b.size() > 40 ? b.size() - 40 : 0))
      << "frame " << i;
  }
}

TEST(SgiMovie, InterlacedMoviesWeaveTheirTwoFields)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  // Frames stored as two fields one after the other: the reader weaves the
  // picture ffmpeg decodes (rows in the record's order) line by line, the
  // first field from the half the interlacing value names.
  struct Case {
    const char* name;
    const char* compression;
    int interlacing;
    // True where the even rows of the woven picture come from the lower half of the stored rows.
    // For MVC2 it changes with the interlacing value; for MVC1 the second half comes first with
    // both values.
    bool secondHalfFirst;
  } cases[] = {
    {"mvc2_interlacing_1", "MVC2", 1, false},
    {"mvc2_interlacing_2", "MVC2", 2, true},
    {"mvc1_interlacing_1", "1", 1, true},
    {"mvc1_interlacing_2", "1", 2, true},
  };
  const uint32_t w = 64, h = 48, frames = 2;
  const size_t image = size_t(w) * h * 4, pitch = size_t(w) * 4;
  pt::TempDir dir;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "bgr0", w, h, frames);
  ASSERT_EQ(pics.size(), image * frames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool mvc1 = c.compression[0] == '1';
    Movie m;
    m.width = w;
    m.height = h;
    m.compression = c.compression;
    m.interlacing = c.interlacing;
    for (uint32_t i = 0; i < frames; ++i)
      m.frames.push_back(mvc1 ? codeMvc1(&pics[image * i], w, h) : codeMvc2(&pics[image * i], w, h, false));
    const std::string path = dir.file(std::string(c.name) + ".mv");
    std::vector<uint8_t> file = buildMovie(m);
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
    std::vector<uint8_t> ref = ffmpegDecode(dir, path, "bgr0");
    ASSERT_EQ(ref.size(), image * frames) << "ffmpeg cannot decode the test movie";
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    for (uint32_t i = 0; i < frames; ++i) {
      // ffmpeg's picture in the record's order (MVC2 rows bottom-up).
      std::vector<uint8_t> stored(ref.begin() + long(image * i), ref.begin() + long(image * (i + 1)));
      // ffmpeg returns MVC2 pictures turned the right way up. Turning them back gives the rows as
      // stored, and only in that order do the two halves of the picture match the two fields.
      if (!mvc1) stored = flipRows(stored.data(), uint32_t(pitch), h);
      const uint8_t* first = stored.data() + (c.secondHalfFirst ? pitch * (h / 2) : 0);
      const uint8_t* second = stored.data() + (c.secondHalfFirst ? 0 : pitch * (h / 2));
      std::vector<uint8_t> want(image);
      // Row y comes from line y / 2 of its field. With 48 rows and the first half first, row 1 is
      // stored row 24 and row 47 is stored row 47; with the second half first, row 0 is stored row
      // 24.
      for (uint32_t y = 0; y < h; ++y) memcpy(&want[pitch * y], (y % 2 ? second : first) + pitch * (y / 2), pitch);
      for (size_t k = 3; k < want.size(); k += 4) want[k] = 0;
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(got.size(), image);
      // Rows are compared in the order the reader delivers them, without a look at the sign of the
      // height; only the fourth byte is evened out.
      for (size_t k = 3; k < got.size(); k += 4) got[k] = 0;
      EXPECT_TRUE(got == want) << "frame " << i << " is not ffmpeg's picture woven";
    }
  }
}

namespace {

// A writer of the plug-in with sound, through its own entries.
struct MovieWriter : rt::Writer {
  MovieWriter(pt::Plugin& p, const std::string& path) : rt::Writer(p, path, 71) {}
  // Has to come before the first writeAudio, as it gives the format of the samples; stream 3 is
  // the sound, as in the reads through the host.
  uint32_t setAudio(uint16_t channels, uint32_t rate)
  {
    XJQAUDIO a{};
    xjqAudioInitPcm(&a, rate, channels, 16);
    return object->SetFileInfo(3, nullptr, nullptr, &a, nullptr);
  }
  // Position and count go to the plug-in in sample frames: 4000 bytes of 16-bit stereo, 4 bytes a
  // sample frame, are 1000.
  uint32_t writeAudio(uint32_t at, const uint8_t* data, uint32_t bytes, uint32_t blockAlign)
  {
    pt::RawFrame f(bytes);
    memcpy(f.buf.data(), data, bytes);
    return object->Write(at, bytes / blockAlign, 3, MF_READ_AUDIO, f.get(), nullptr);
  }
};

// With -count_frames ffprobe decodes the stream, so nb_read_frames is what could really be read
// and not a number from the header. The values come back on one line, without the line end.
std::string probe(const std::string& path, const char* stream, const char* entries)
{
  std::string out = pt::runText(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                                " -show_entries stream=" + entries + " -of csv=p=0 '" + path + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

} // namespace

// Checks the written file three ways: ffprobe for the formats, ffmpeg for every picture and
// sample, and the host's own reader for the way back. The two cases cover both row orders, stereo
// and mono, and a whole and a fractional frame rate.
TEST(SgiMovie, WrittenMoviesOpenInFfprobeAndDecodeToTheirSource)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  pt::Plugin plugin("kvx_mvsgi.k3q");
  ASSERT_TRUE(plugin.ok());
  struct Case {
    const char* name;
    uint32_t w, h, rate, scale, fps;
    bool bottomUp;
    uint16_t channels;
  } cases[] = {
    {"pal_stereo", 96, 64, 25, 1, 25, false, 2},
    {"ntsc_bottom_up_mono", 64, 48, 30000, 1001, 29, true, 1},
  };
  const uint32_t frames = 4;
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Alpha varies, so its bytes are checked too.
    std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "bgra", c.w, c.h, frames, "\"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*2'\"");
    const size_t image = size_t(c.w) * c.h * 4;
    ASSERT_EQ(pics.size(), image * frames);
    const uint32_t align = 2u * c.channels, samples = 4000;
    std::vector<uint8_t> pcm;
    char cmd[256];
    snprintf(cmd, sizeof cmd, "sox -D -n -r 48000 -c %u -b 16 -e signed-integer -L -t raw - synth %us sine 440 sine 660",
             c.channels, samples);
    ASSERT_EQ(pt::run(cmd, &pcm), 0);
    ASSERT_EQ(pcm.size(), size_t(samples) * align);

    const std::string path = dir.file(std::string(c.name) + ".mv");
    {
      MovieWriter w(plugin, path);
      ASSERT_NE(w.object, nullptr);
      // The sign of the height tells the writer the row order of the pictures that follow:
      // positive for bottom-up, negative for top-down.
      ASSERT_EQ(w.setVideo(int32_t(c.w), c.bottomUp ? int32_t(c.h) : -int32_t(c.h), 32, 0, c.rate, c.scale), 0u);
      ASSERT_EQ(w.setAudio(c.channels, 48000), 0u);
      // Pictures and sound chunks interleaved, chunks of unequal sizes.
      const uint32_t cuts[] = {0, 1000, 1001, 2500, 4000};
      for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* p = &pics[image * i];
        // The rows are turned to match the announced order, so both cases describe an upright
        // picture and the same checks serve for both.
        std::vector<uint8_t> turned = c.bottomUp ? flipRows(p, 4 * c.w, c.h) : std::vector<uint8_t>(p, p + image);
        ASSERT_EQ(w.write(i, turned.data(), uint32_t(image)), 0u) << "frame " << i;
        ASSERT_EQ(w.writeAudio(cuts[i], &pcm[size_t(cuts[i]) * align], (cuts[i + 1] - cuts[i]) * align, align), 0u);
      }
      // The movie has to be finished before anything below looks at the file.
      w.finish();
    }
    // The work files went with Close.
    EXPECT_EQ(pt::runText("ls -A '" + dir.file("") + "' | grep -c mvsgi"), "0\n");

    EXPECT_EQ(probe(path, "v", "codec_name,width,height,nb_read_frames"),
              "rawvideo," + std::to_string(c.w) + "," + std::to_string(c.h) + "," + std::to_string(frames));
    EXPECT_EQ(probe(path, "a", "codec_name,sample_rate,channels"),
              "pcm_s16be,48000," + std::to_string(c.channels));
    std::vector<uint8_t> dec = ffmpegDecode(dir, path, "bgra");
    ASSERT_EQ(dec.size(), image * frames);
    for (uint32_t i = 0; i < frames; ++i) {
      // Rows are stored bottom to top, as the header's orientation says.
      std::vector<uint8_t> want = flipRows(&pics[image * i], 4 * c.w, c.h);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), dec.begin() + long(image * i))) << "frame " << i;
    }
    std::vector<uint8_t> sound;
    ASSERT_EQ(pt::run("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -", &sound), 0);
    EXPECT_TRUE(sound == pcm) << "ffmpeg's samples differ from sox's";

    // Reopened through the host: the same pictures and samples.
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.sys.totalFrames, frames);
    // Whole division: 30000 / 1001 gives 29, so the check holds for a rate reported as 29 or as
    // 29.97.
    EXPECT_EQ(f.vid.rate / f.vid.scale, c.fps);
    for (uint32_t i = 0; i < frames; ++i) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(i, &got), 0u);
      ASSERT_EQ(got.size(), image);
      std::vector<uint8_t> top = f.vid.bmi.height > 0 ? flipRows(got.data(), 4 * c.w, c.h) : got;
      EXPECT_TRUE(std::equal(top.begin(), top.end(), pics.begin() + long(image * i))) << "frame " << i;
    }
    std::vector<uint8_t> back;
    // Samples 900 to 2899 touch all four chunks, whose cuts lie at 1000, 1001 and 2500.
    ASSERT_EQ(readAudio(&f.h, 900, 2000, align, &back), 0u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), pcm.begin() + 900 * long(align)));
  }
}

// Both writers come from one loaded plug-in and take turns, so a size, rate or frame count kept in
// common would show up in the other movie.
TEST(SgiMovie, TwoMoviesWrittenSideBySideKeepTheirOwnValues)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::Plugin plugin("kvx_mvsgi.k3q");
  ASSERT_TRUE(plugin.ok());
  pt::TempDir dir;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "bgra", 64, 32, 5);
  ASSERT_EQ(pics.size(), 64u * 32 * 4 * 5);
  const std::string a = dir.file("a.mv"), b = dir.file("b.mv");
  {
    MovieWriter wa(plugin, a), wb(plugin, b);
    ASSERT_NE(wa.object, nullptr);
    ASSERT_NE(wb.object, nullptr);
    ASSERT_EQ(wa.setVideo(64, -32, 32, 0, 25, 1), 0u);
    ASSERT_EQ(wb.setVideo(32, -32, 32, 0, 50, 1), 0u);
    for (uint32_t i = 0; i < 5; ++i) {
      ASSERT_EQ(wa.write(i, &pics[size_t(64) * 32 * 4 * i], 64 * 32 * 4), 0u);
      if (i < 2) {
        // The second movie takes the first 4096 bytes of the same buffer as its smaller picture;
        // only sizes and counts are checked here, so the contents do not matter. It stops after
        // two frames, which makes the lengths differ.
        ASSERT_EQ(wb.write(i, &pics[size_t(64) * 32 * 4 * i], 32 * 32 * 4), 0u);
      }
    }
  }
  // ffprobe prints the fields in its own order, not the requested one, so the rate comes before
  // the number of frames.
  EXPECT_EQ(probe(a, "v", "width,height,nb_read_frames,r_frame_rate"), "64,32,25/1,5");
  EXPECT_EQ(probe(b, "v", "width,height,nb_read_frames,r_frame_rate"), "32,32,50/1,2");
}

TEST(SgiMovie, DamagedMoviesAreRefused)
{
  pt::TempDir dir;
  Movie good;
  good.width = 8;
  good.height = 8;
  good.compression = "2";
  good.frames.assign(2, std::vector<uint8_t>(8 * 8 * 4, 0x40));
  good.channels = 1;
  good.chunks.assign(1, std::vector<uint8_t>(200, 1));
  const std::vector<uint8_t> base = buildMovie(good);
  // End of the tables: the file less two frames of 256 bytes, 200 bytes of sound and three index
  // entries of 16 bytes.
  const size_t headerEnd = base.size() - 2 * 256 - 200 - 3 * 16;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b = base;
    b[0] = 'N';
    cases.push_back({"no_signature", b});
  }
  // Byte 100 lies inside the fourth variable of the global table, which ends at byte 134.
  cases.push_back({"cut_in_header", std::vector<uint8_t>(base.begin(), base.begin() + 100)});
  // Leaves one whole index entry and 4 bytes of the second.
  cases.push_back({"cut_in_index", std::vector<uint8_t>(base.begin(), base.begin() + long(headerEnd) + 20)});
  for (const char* comp : {"RLE24", "3"}) {
    Movie m = good;
    m.compression = comp;
    cases.push_back({comp, buildMovie(m)});
  }
  {
    Movie m = good;
    m.width = 0;
    cases.push_back({"width_0", buildMovie(m)});
  }
  {
    Movie m = good;
    m.texts = {{"audio.SAMPLE_RATE", "3.33334e+13"}};  // past 32 bits
    cases.push_back({"rate_3.3e13", buildMovie(m)});
  }
  // An index of 1000 entries would need 16000 bytes, more than the whole file has; the others are
  // a negative count and one past 32 bits.
  for (const char* count : {"1000", "-5", "99999999999"}) {
    Movie m = good;
    m.imageCount = count;  // an index past the end of the file, or no count
    cases.push_back({count, buildMovie(m)});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".mv");
    ASSERT_TRUE(pt::writeFile(path, c.bytes.data(), c.bytes.size()));
    pt::LogWatch log;
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 71);
    EXPECT_EQ(h, nullptr);
    // Reached only when a damaged movie was opened after all; the handle is closed so that the
    // next case starts clean.
    if (h) mfClose(&h);
  }
  // The intact movie opens, and its frames read as stored; cut in its last
  // frame it opens to the frames before.
  const std::string path = dir.file("good.mv"), cut = dir.file("cut.mv");
  ASSERT_TRUE(pt::writeFile(path, base.data(), base.size()));
  // The last frame is the last thing in the file, so the index stays complete and 246 of that
  // frame's 256 bytes remain.
  ASSERT_TRUE(pt::writeFile(cut, base.data(), base.size() - 10));
  {
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.sys.totalFrames, 2u);
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(1, &got), 0u);
    EXPECT_EQ(got, std::vector<uint8_t>(8 * 8 * 4, 0x40));
  }
  pt::OpenedFile f(cut);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.totalFrames, 1u);
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(0, &got), 0u);
  EXPECT_NE(f.read(1, &got), 0u);

  // An RGBA frame stored shorter than its picture fails its read only.
  Movie m = good;
  m.channels = 0;
  m.chunks.clear();
  // Here the index gives the true size of 10 bytes and the file is complete, unlike the cut movie
  // above. Therefore the movie opens, and the other frame must still read.
  m.frames[1].resize(10);
  const std::vector<uint8_t> shortFrame = buildMovie(m);
  const std::string sp = dir.file("short.mv");
  ASSERT_TRUE(pt::writeFile(sp, shortFrame.data(), shortFrame.size()));
  pt::OpenedFile s(sp);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.read(0, &got), 0u);
  EXPECT_NE(s.read(1, &got), 0u);
}

// Header numbers are read with their range checked: past 32 bits (or not a
// number) they read as -1, which every check refuses; fractions are cut.
TEST(SgiMovie, HeaderNumbersPast32BitsReadAsMinusOne)
{
  // One header text and the number expected from it; the pointer to member lets a single loop
  // check different fields.
  struct Row {
    const char* name;
    const char* text;
    int32_t sgimov::MovieHeader::*field;
    int32_t want;
  };
  const Row rows[] = {
      {"audio.SAMPLE_RATE", "3.33334e+13", &sgimov::MovieHeader::sampleRate, -1},
      {"audio.SAMPLE_RATE", "-3e10", &sgimov::MovieHeader::sampleRate, -1},
      {"audio.SAMPLE_RATE", "nan", &sgimov::MovieHeader::sampleRate, -1},
      {"audio.SAMPLE_RATE", "44100.9", &sgimov::MovieHeader::sampleRate, 44100},
      {"image.FPS", "1e20", &sgimov::MovieHeader::fps, -1},
      {"image.FPS", "29.97", &sgimov::MovieHeader::fps, 29},
      {"image.PIXEL_ASPECT", "inf", &sgimov::MovieHeader::pixelAspect, -1},
      {"image.Q_SPATIAL", "-2147483648.5", &sgimov::MovieHeader::qSpatial, -2147483647 - 1},
      {"image.Q_TEMPORAL", "2147483648", &sgimov::MovieHeader::qTemporal, -1},
      {"image.COMPRESSION", "4294967297", &sgimov::MovieHeader::compression, -1},
      {"image.COMPRESSION", "MVC1", &sgimov::MovieHeader::compression, 1},
  };
  for (const Row& r : rows) {
    Movie m;
    // No frames or chunks are needed, as only the tables are parsed. The one channel is there so
    // that buildMovie writes an audio table, without which the sample rate rows would replace
    // nothing.
    m.width = m.height = 8;
    m.channels = 1;
    m.texts = {{r.name, r.text}};
    const std::vector<uint8_t> bytes = buildMovie(m);
    sgimov::MovieHeader h;
    std::string why;
    // A number out of range does not make the parse fail: it must succeed and hand the -1 on. The
    // row 4294967297 is 2^32 + 1, which cut to 32 bits would pass for the valid compression 1.
    ASSERT_TRUE(sgimov::parseHeader(bytes.data(), bytes.size(), &h, &why)) << r.name << " " << r.text << ": " << why;
    EXPECT_EQ(h.*r.field, r.want) << r.name << " " << r.text;
  }
}

TEST(SgiMovie, CodecAnswersAndStandardSizes)
{
  pt::Plugin plugin("kvx_mvsgi.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(71);
  ASSERT_NE(o, nullptr);
  char name[256] = {0}, desc[256] = {0};
  // Starts at 7 so that the check below shows the call really sets it to 0.
  uint32_t flags = 0, reserved = 7;
  EXPECT_EQ(o->GetCodecs(5, 1, name, desc, &flags, &reserved), 0u);
  EXPECT_STREQ(name, "RGB32");
  EXPECT_EQ(flags, 0x10000020u);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 0, name, desc, &flags, nullptr), 0u);
  EXPECT_STREQ(name, "Uncompressed PCM");
  EXPECT_EQ(flags, 0x10000040u);
  // 0xFFFFFFFF as the result means there is no codec to name for this pair of numbers, where the
  // answered calls above return 0.
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 1, name, desc, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0, 2, name, desc, &flags, nullptr), 0xFFFFFFFFu);
  // Heights and widths step through rings of standard sizes.
  struct Step {
    uint32_t option, value, want;
  } steps[] = {
    {2, 1200, 486}, {2, 500, 576}, {2, 1080, 1080}, {2, 300, 1080}, {2, 1080, 1080},
    {3, 1000, 1280}, {3, 600, 1920}, {3, 2000, 720}, {3, 1919, 1920}, {3, 1920, 1920},
  };
  // The rows fit one rule: a value goes up to the next standard size, one above the largest goes
  // round to the smallest, and one below the smallest goes to the largest. So 500 gives 576, 1200
  // gives 486 and 300 gives 1080. The object keeps the last result, which GetItem reports below,
  // so the order of the rows matters.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(o->SetCodecOption(0, 0, s.option, s.value, nullptr), s.want);
  }
  EXPECT_EQ(o->GetItem(2), 1080u);
  EXPECT_EQ(o->GetItem(3), 1920u);
  // The bit count is fixed: 24 is answered with 32, the value in force, while option 7 is refused
  // outright.
  EXPECT_EQ(o->SetCodecOption(0, 0, 4, 24, nullptr), 32u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 7, 5, nullptr), 0xFFFFFFFFu);
  // The option table: option, name, unit, range, adjustable.
  struct Option {
    uint32_t option;
    const char* name;
    uint32_t minimum, maximum, adjustable;
  } options[] = {
    {1, "Frame Rate", 2398, 6000, 1},        {2, "Height", 486, 1080, 1},
    {3, "Width", 720, 1920, 1},              {4, "Bit Count", 32, 32, 0},
    {5, "Field Dominance", 0, 1, 0},         {6, "Quality", 100, 100, 0},
    {7, "Data Rate", 20000000, 200000000, 0}, {8, "KeyFrame Interval", 0, 65535, 0},
    {9, "Audio Codec", 1, 1, 0},             {10, "Audio Sample Rate", 48000, 48000, 0},
    {11, "Audio Bits / Sample", 16, 16, 0},  {13, "Audio Quality", 0, 10000, 0},
    {14, "Audio Interleave", 0, 10000, 0},   {15, "Codec Description", 0, 0, 0},
  };
  for (const Option& w : options) {
    SCOPED_TRACE(w.name);
    // No row expects type 0 or adjustable 9, so a call that leaves these two unset fails the
    // checks.
    uint32_t type = 0, lo = 1, hi = 1, adj = 9;
    // A known option is answered with its own number, an unknown one with 0xFFFFFFFF.
    EXPECT_EQ(o->GetCodecOptions(0, 0, w.option, &type, &lo, &hi, name, desc, &adj), w.option);
    EXPECT_STREQ(name, w.name);
    EXPECT_EQ(type, 32u);
    EXPECT_EQ(lo, w.minimum);
    EXPECT_EQ(hi, w.maximum);
    EXPECT_EQ(adj, w.adjustable);
  }
  // Number 12 is the gap in the table. Both texts still hold the answer for option 15, so finding
  // them empty shows that the call clears them; it must also accept null for the other results.
  EXPECT_EQ(o->GetCodecOptions(0, 0, 12, nullptr, nullptr, nullptr, name, desc, nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(desc, "");
  // The object was made by the plug-in and goes back to it to be freed.
  plugin.destroy(o);
}
