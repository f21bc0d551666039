// mfSetSysInfo and mfReadFrameUnc: frames in the form the caller asked for.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "hosttest.h"
#include "pixconv.h"

namespace {

using hosttest::LogCapture;

// Checks that a caller gets frames in the form it asked for, whatever the file stores. A one-line
// description becomes a fake media file, mfSetSysInfo states the wanted form, and mfReadFrameUnc
// then reads in it, so the request has to come before the read. Pictures are compared with the
// stored frame put through pcConvertFrame, sound with the test plug-in's own sample generator.
// Frame pairs a record with the buffer that the reads fill.
struct Frame {
  std::unique_ptr<DFRAME> rec{new DFRAME()};
  std::vector<uint8_t> data;
  explicit Frame(uint32_t bytes) : data(bytes)
  {
    rec->version = DFRAME_VERSION;
    // The record points into the vector, so data must not be resized while the record is in use.
    rec->data = data.data();
    rec->capacity = bytes;
  }
  DFRAME* get() { return rec.get(); }
};

// Writes the line as a file and opens it as type 9001. The caller owns the handle and has to close
// it; the tables reuse one file name from row to row, so they close before the next row rewrites
// it.
MFHANDLE openFake(const std::string& name, const std::string& line)
{
  hosttest::useTestPlugins();
  return hosttest::openRead(hosttest::writeFile(name, line), 9001);
}

TEST(HostConvert, PicturesInTheAskedLayout)
{
  struct Row {
    const char* fcc;            // the file's layout
    uint32_t fromFourcc;        // as the pixel layer names it
    uint32_t toCompression;
    uint16_t toBitCount;
    int32_t toHeight;           // sign: top-down (-) or bottom-up (+) BGRA
    uint32_t toFourcc;
  };
  // Compression 0 with 32 bits and the BGRA code both ask for BGRA. The first two rows also differ
  // in the sign of the height, so both row orders are covered.
  const Row rows[] = {
    {"yuv2", PC_FMT_2VUY, 0, 32, -16, PC_FMT_BGRA},
    {"yuv2", PC_FMT_2VUY, XJQ_FCC('B', 'G', 'R', 'A'), 32, 16, PC_FMT_BGRA},
    {"yuv2", PC_FMT_2VUY, PC_FMT_V210, 20, 16, PC_FMT_V210},
    {"i420", PC_FMT_I420, PC_FMT_2VUY, 16, 16, PC_FMT_2VUY},
    {"v210", PC_FMT_V210, PC_FMT_2VUY, 16, 16, PC_FMT_2VUY},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fcc) + " to " + std::to_string(r.toCompression));
    MFHANDLE h = openFake("conv.tfk", std::string("TFK1 w=64 h=16 frames=3 seed=5 fcc=") + r.fcc + "\n");
    ASSERT_NE(h, nullptr);
    XJQVIDEO want{};
    want.bmi.compression = r.toCompression;
    want.bmi.bitCount = r.toBitCount;
    want.bmi.width = 64;
    want.bmi.height = r.toHeight;
    ASSERT_EQ(mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr), 0u);

    PCFRAMEDESC from{r.fromFourcc, 64, 16, 0, 0, 0};
    // The signed height matters for BGRA alone; the YUV layouts are described with plain 16.
    PCFRAMEDESC to{r.toFourcc, 64, r.toFourcc == PC_FMT_BGRA ? r.toHeight : 16, 0, 0, 0};
    const uint32_t toBytes = pcFrameBytes(&to);
    XJQVIDEO got;
    ASSERT_EQ(mfGetSysInfo(&h, 1, nullptr, &got, nullptr, nullptr), 0u);
    EXPECT_EQ(got.bmi.compression, r.toCompression);
    EXPECT_EQ(got.bmi.sizeImage, toBytes);
    // With no record the call returns the byte count needed, here that of the converted picture
    // and not of the stored one.
    EXPECT_EQ(mfReadFrameUnc(&h, 1, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), toBytes);

    // The stored frame, converted by the pixel layer itself, is the answer.
    const uint32_t fromBytes = mfReadFrame(&h, 1, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    Frame stored(fromBytes);
    ASSERT_EQ(mfReadFrame(&h, 1, 1, 1, MF_READ_VIDEO, stored.get(), nullptr), 0u);
    std::vector<uint8_t> expected(toBytes);
    ASSERT_EQ(pcConvertFrame(&from, stored.data.data(), &to, expected.data()), PC_OK);
    Frame unc(toBytes);
    // Preset to a wrong number, so the 1 checked below must have been written by the read.
    unc.rec->frameNumber = -1;
    ASSERT_EQ(mfReadFrameUnc(&h, 1, 1, 1, MF_READ_VIDEO, unc.get(), nullptr, 0), 0u);
    EXPECT_EQ(unc.rec->length, toBytes);
    const uint8_t* back = unc.rec->data;  // unaligned member: read by value
    EXPECT_EQ(back, unc.data.data());     // the caller's buffer is given back
    EXPECT_EQ(unc.rec->capacity, toBytes);
    EXPECT_EQ(unc.rec->frameNumber, 1);         // the plug-in's own fields stay
    EXPECT_EQ(unc.data, expected);

    // A buffer too small for the converted picture is an error, not a crash.
    Frame small(toBytes / 2);
    // Half the converted size. The capacity has to be checked against the converted picture, since
    // that is what lands in the buffer.
    EXPECT_EQ(mfReadFrameUnc(&h, 1, 1, 1, MF_READ_VIDEO, small.get(), nullptr, 0), 0xFFFFFFFFu);
    mfClose(&h);
  }
}

TEST(HostConvert, SameOrUnknownLayoutsPassUnconverted)
{
  MFHANDLE h = openFake("conv_same.tfk", "TFK1 w=64 h=16 frames=2 fcc=yuv2\n");
  ASSERT_NE(h, nullptr);
  XJQVIDEO want{};
  // The file already holds this layout, so the size stays that of the stored picture: 64 x 16
  // pixels at 2 bytes make 2048.
  want.bmi.compression = PC_FMT_2VUY;
  want.bmi.bitCount = 16;
  EXPECT_EQ(mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr), 0u);
  EXPECT_EQ(mfReadFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), 2048u);

  LogCapture cap;
  want.bmi.compression = XJQ_FCC('a', 'v', 'c', '1');
  // A refused request must leave the earlier one in force: the size is still 2048 and the reported
  // layout still 2VUY.
  EXPECT_EQ(mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr), KVERR_MF_UNSUPPORTED_FORMAT);
  EXPECT_NE(cap.text().find("ERROR(clipcore): mfSetSysInfo"), std::string::npos);
  EXPECT_EQ(mfReadFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), 2048u);
  XJQVIDEO got;
  mfGetSysInfo(&h, 1, nullptr, &got, nullptr, nullptr);
  EXPECT_EQ(got.bmi.compression, PC_FMT_2VUY);
  mfClose(&h);

  // A compressed file cannot be converted by the host.
  h = openFake("conv_avc.tfk", "TFK1 w=64 h=16 frames=2 fcc=avc1\n");
  ASSERT_NE(h, nullptr);
  // The same request for BGRA that succeeds on a yuv2 file above; here the avc1 source is what
  // makes it fail.
  want.bmi.compression = 0;
  want.bmi.bitCount = 32;
  EXPECT_EQ(mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr), KVERR_MF_UNSUPPORTED_FORMAT);
  mfClose(&h);
}

TEST(HostConvert, PcmWidths)
{
  struct Row {
    uint32_t fileBits, wantBits;
    uint32_t result;
    uint32_t fileWord;  // bytes a sample of the file travels in (0: packed)
  };
  // Covers widening, narrowing, equal widths and one refusal. The log text expected below names 16
  // and 8 bits literally, so another refused row would need its own text.
  const Row rows[] = {
    {16, 32, 0, 0}, {16, 24, 0, 0}, {24, 16, 0, 0}, {24, 32, 0, 0}, {32, 16, 0, 0}, {16, 16, 0, 0},
    {16, 8, KVERR_MF_UNSUPPORTED_FORMAT, 0},
    // 24-bit sound left-justified in 32-bit words, as MXF files deliver it.
    {24, 24, 0, 4}, {24, 16, 0, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.fileBits) + "/" + std::to_string(r.fileWord) + " to " + std::to_string(r.wantBits));
    // Bits a sample occupies in the file, padding included: 24-bit sound in 4-byte words counts as
    // 32, packed 24-bit sound as 24.
    const uint32_t fileWordBits = r.fileWord ? r.fileWord * 8 : r.fileBits;
    MFHANDLE h = openFake("conv_pcm.tfk", "TFK1 frames=2 pairs=1 seed=4 bits=" + std::to_string(r.fileBits) +
                                              " word=" + std::to_string(r.fileWord) + "\n");
    ASSERT_NE(h, nullptr);
    XJQAUDIO want{};
    want.wfx.formatTag = 1;
    want.wfx.channels = 2;
    want.wfx.samplesPerSec = 48000;
    want.wfx.bitsPerSample = (uint16_t)r.wantBits;
    // Bytes for one sample of both channels, for example 2 * 24 / 8 = 6.
    want.wfx.blockAlign = (uint16_t)(2 * r.wantBits / 8);
    LogCapture cap;
    // The mask 3 selects both channels of the single pair.
    ASSERT_EQ(mfSetSysInfo(&h, 3, nullptr, nullptr, &want, nullptr), r.result);
    if (r.result) {
      EXPECT_NE(cap.text().find("cannot deliver 16-bit audio as 8-bit"), std::string::npos) << cap.text();
      mfClose(&h);
      continue;
    }
    XJQAUDIO got;
    ASSERT_EQ(mfGetSysInfo(&h, 3, nullptr, nullptr, &got, nullptr), 0u);
    EXPECT_EQ(got.wfx.bitsPerSample, r.wantBits);
    const uint32_t stored = mfReadFrame(&h, 0, 1920, 3, MF_READ_AUDIO, nullptr, nullptr);
    // Scales the stored size by the two widths. For 24 bits in 32-bit words asked for as 16, 1920
    // samples of two channels are 15360 bytes stored, and 15360 / 32 * 16 = 7680.
    EXPECT_EQ(mfReadFrameUnc(&h, 0, 1920, 3, MF_READ_AUDIO, nullptr, nullptr, 0), stored / fileWordBits * r.wantBits);

    const uint32_t samples = 10, wb = r.wantBits / 8;
    Frame f(samples * 2 * wb);
    // Audio positions count samples. Starting at 100 rather than 0 shows that the position is
    // honoured as well as the width.
    ASSERT_EQ(mfReadFrameUnc(&h, 100, samples, 3, MF_READ_AUDIO, f.get(), nullptr, 0), 0u);
    ASSERT_EQ(f.rec->length, samples * 2 * wb);
    for (uint32_t s = 0; s < samples; ++s)
      for (uint32_t c = 0; c < 2; ++c) {
        // The file keeps the top bits of the word; the answer is those,
        // left-justified in the width asked for.
        const uint32_t keep = r.fileBits < r.wantBits ? r.fileBits : r.wantBits;
        // Clears the bits below those kept. With keep = 16 the mask removes the low 16 bits, so a
        // 16-bit file read as 24 or 32 must show zeros there; with keep = 32 nothing is cleared.
        // The 4 is the seed given in the file line.
        const uint32_t word = testfakeAudioWord(4, 100 + s, c) & ~((1ull << (32 - keep)) - 1);
        uint32_t got32 = 0;
        // Gathers the little-endian bytes at the top of a 32-bit word, so that every width
        // compares with the same generator value. For 16 bits, wb is 2 and the two bytes go to
        // shifts 16 and 24.
        for (uint32_t k = 0; k < wb; ++k) got32 |= (uint32_t)f.data[(s * 2 + c) * wb + k] << (8 * (4 - wb + k));
        ASSERT_EQ(got32, word) << s << "/" << c;
      }
    mfClose(&h);
  }
}

} // namespace
