// The frame's skeleton of Open, SetFileInfo, Write, Read and Close, driven
// through a minimal member: RGB frames, 4096-byte aligned, after a 4096-byte
// header holding "TRAW", the width, the height and the frame count.
#include "plugin_test_util.h"
#include "rawframe.h"
#include "tcconv.h"

using namespace rawframe;

namespace {

// Writes a three-frame clip through a small subclass of CMFRawFrame, checks the bytes on disk,
// then reads the clip back through a second object. The subclass supplies only the header steps;
// placing, padding and checking frames is left to the base. Both sides meet in m_vidInfo, the two
// frame sizes and the data offset. Writing needs a fixed order: Open, SetFileInfo, the frames,
// then Close, which completes the header the reader depends on. A second test covers a failed
// create and refused picture settings.
const Traits kTestTraits = {
  "kvx_TestRaw", "Test Raw File", 4242, CodecList::One, CodecVariant::F, PositionFlags::Assigning,
  OverlappedVariant::None, "TestRaw", "kvx_TestRaw::Write", "kvx_TestRaw::Write", "Cannot create test file",
  "Cannot finish test file", true, false, false,
};

class CMFTestRaw : public CMFRawFrame {
public:
  explicit CMFTestRaw(uint32_t openArg) : CMFRawFrame(openArg, kTestTraits) {}
  // Close has to run here, while the object is still a CMFTestRaw. Once the base destructor runs,
  // virtual calls no longer reach this class's FinishWrite.
  ~CMFTestRaw() override { Close(); }
  int64_t dataOffset() const { return m_dataOffset; }
  uint32_t alignedFrameBytes() const { return m_alignedFrameBytes; }
  uint32_t frameBytes() const { return m_frameBytes; }
  uint32_t maxFrames() const { return m_maxFrames; }
  int32_t startTimecode() const { return m_startTC; }

protected:
  uint32_t ReadHeader() override
  {
    uint32_t head[4] = {0, 0, 0, 0}, code = 0;
    // The tag is compared only after a successful read, so a file too short for the header fails
    // as a foreign one does.
    if (!readAt(m_hFile, 0, head, sizeof head, &code) || memcmp(head, "TRAW", 4) != 0) return kFail;
    XJQVIDEO& v = m_vidInfo;
    v.bmi.width = int32_t(head[1]);
    // The file holds a positive height; the negative one in memory marks rows stored top line
    // first. WriteHeader turns the sign back.
    v.bmi.height = -int32_t(head[2]);
    v.bmi.bitCount = 24;
    v.bmi.sizeImage = head[1] * head[2] * 3;
    v.suggestedBufferSize = roundUp(v.bmi.sizeImage, 4096);
    v.length = head[3];
    v.rate = 25;
    v.scale = 1;
    m_frameBytes = v.bmi.sizeImage;
    // This is the distance between frames in the file, while m_frameBytes is the picture alone.
    // For 64x32 the picture is 6144 bytes and the distance 8192.
    m_alignedFrameBytes = v.suggestedBufferSize;
    m_dataOffset = 4096;
    return 0;
  }
  uint32_t WriteHeader() override
  {
    // The frame count is written as 0 because it is not known yet; FinishWrite fills it in.
    uint32_t head[4] = {0, uint32_t(m_vidInfo.bmi.width), uint32_t(-m_vidInfo.bmi.height), 0}, code = 0;
    memcpy(head, "TRAW", 4);
    return writeAt(m_hFile, 0, head, sizeof head, &code) ? 0 : code;
  }
  uint32_t FinishWrite() override
  {
    const tagMFSTREAMHOLDER* h = videoHolder();
    // The holder's length is one less than the number of frames, 2 after three writes, hence the +
    // 1. Without a holder or a written header the count is 0.
    uint32_t count = h && m_headerWritten ? h->format.video.length + 1 : 0, code = 0;
    // Offset 12 is the fourth 32-bit word, the one ReadHeader takes as the length.
    return writeAt(m_hFile, 12, &count, 4, &code) ? 0 : code;
  }
};

// Neighbouring frames differ by 37 at the same position, so a misplaced frame shows. Values wrap
// at 256: frame 1, byte 30 gives 367, stored as 111.
uint8_t sample(uint32_t frame, uint32_t i) { return uint8_t(frame * 37 + i * 11); }

TEST(RawFrameSkeleton, WriterIntakeWritesAndReadsBack)
{
  pt::TempDir dir;
  std::string path = dir.file("clip.traw");
  const uint32_t w = 64, h = 32, bytes = w * h * 3, stride = 8192, n = 3;

  // Held by pointer so that the delete below can finish the file before it is read back.
  auto* wr = new CMFTestRaw(4242);
  ASSERT_EQ(wr->Open(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 4242), 0u);
  XJQSYSTEM sys{};
  sys.totalFrames = 9;
  XJQVIDEO v{};
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.bitCount = 16;        // forced to 24
  v.bmi.compression = 0x32767579u;
  v.bmi.size = 12;
  v.rate = 25;
  v.scale = 1;
  ASSERT_EQ(wr->SetFileInfo(1, &sys, &v, nullptr, nullptr), 0u);
  XJQVIDEO got{};
  wr->GetFileInfo(1, nullptr, &got, nullptr, nullptr);
  EXPECT_EQ(got.bmi.bitCount, 24u);
  EXPECT_EQ(got.bmi.size, 40u);
  EXPECT_EQ(got.bmi.compression, 0u);
  EXPECT_EQ(got.bmi.height, -int32_t(h));  // top-down
  EXPECT_EQ(got.bytesPerLine, w * 3);
  EXPECT_EQ(got.bmi.sizeImage, bytes);
  EXPECT_EQ(got.suggestedBufferSize, stride);
  EXPECT_EQ(got.frame.right, int32_t(w));
  EXPECT_EQ(got.frame.bottom, int32_t(h));
  EXPECT_EQ(wr->frameBytes(), bytes);
  EXPECT_EQ(wr->maxFrames(), 9u);
  // A null frame asks for the buffer size, and the answer is the padded 8192. Write itself is
  // content with the 6144 picture bytes and zero-fills the rest.
  EXPECT_EQ(wr->Write(0, 1, 1, MF_READ_VIDEO, nullptr, nullptr), stride);

  pt::RawFrame f(bytes);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < bytes; ++k) f.buf[k] = sample(i, k);
    f.rec.frameNumber = int32_t(i);
    // Only frame 1 carries a timecode. The start timecode becomes 5000 as it stands, not moved
    // back by one frame, and the 0 of frame 2 does not replace it.
    f.rec.tc2 = i == 1 ? 5000u : 0u;
    // The last frame is sent without a number and must land behind frame 1, at 4096 + 2 * 8192 =
    // 20480.
    ASSERT_EQ(wr->Write(i == 2 ? MF_FRAME_CONTINUE : i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
    EXPECT_EQ(f.rec.frameNumber, int32_t(i));
  }
  EXPECT_EQ(wr->startTimecode(), 5000);
  pt::RawFrame tiny(bytes - 1);
  EXPECT_NE(wr->Write(0, 1, 1, MF_READ_VIDEO, tiny.get(), nullptr), 0u);  // never read past the caller's buffer
  EXPECT_EQ(wr->Write(0, 1, 1, MF_READ_AUDIO, f.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(wr->Write(0, 1, 1, MF_READ_AUDIO, nullptr, nullptr), 0u);
  delete wr;  // Close finishes the file

  std::vector<uint8_t> file = pt::readFile(path);
  ASSERT_EQ(file.size(), 4096u + stride * n);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < bytes; k += 97) ASSERT_EQ(file[4096 + stride * i + k], sample(i, k)) << i << " " << k;
    for (uint32_t k = bytes; k < stride; ++k) ASSERT_EQ(file[4096 + stride * i + k], 0) << "padding";
  }

  auto* rd = new CMFTestRaw(4242);
  ASSERT_EQ(rd->Open(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 4242), 0u);
  EXPECT_EQ(rd->Length(), n);
  XJQSYSTEM rs{};
  rd->GetFileInfo(1, &rs, nullptr, nullptr, nullptr);
  EXPECT_EQ(rs.totalFrames, n);
  // One second of 1000000 microseconds divided by 25 frames.
  EXPECT_EQ(rs.framePeriodUs, 40000u);
  EXPECT_EQ(rs.largestFrame, stride + 96000);
  EXPECT_STREQ(rs.typeName, "Test Raw File");
  EXPECT_EQ(rd->Read(0, 1, 1, MF_READ_VIDEO, nullptr, nullptr), stride);
  pt::RawFrame r(stride);
  const uint32_t flags[] = {DFRAME_POS_FIRST, 0, DFRAME_POS_LAST};
  for (uint32_t i = 0; i < n; ++i) {
    // Stale flags are planted before each read to show that Read replaces them; frame 1 must come
    // back with 0.
    r.rec.positionFlags = 0x80;
    r.rec.flags = DFRAME_F_BLACK_PREFIX;
    ASSERT_EQ(rd->Read(i, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
    EXPECT_EQ(r.rec.length, bytes);
    EXPECT_EQ(r.rec.frameNumber, int32_t(i));
    EXPECT_EQ(r.rec.positionFlags, flags[i]);
    EXPECT_EQ(r.rec.flags & DFRAME_F_BLACK_PREFIX, 0u);
    EXPECT_EQ(r.rec.tc1, tcconvWrapFrames(i, 0xFFFFFFFFu));  // the reader has no start timecode
    EXPECT_EQ(r.buf[bytes - 1], sample(i, bytes - 1));
  }
  EXPECT_EQ(rd->Read(n, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0xFFFFFFFFu);
  // Reading is stricter than writing: 8191 bytes are refused although the picture needs only 6144.
  pt::RawFrame small(stride - 1);
  EXPECT_NE(rd->Read(0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u);

  DFRAME ref;
  memset(&ref, 0, sizeof ref);
  ref.version = DFRAME_VERSION;
  // A reference read returns where the frame lies instead of its pixels, so ref needs no data
  // buffer. Frame 1 is at 4096 + 8192 = 12288, and framesLeft counts the frame itself: 3 - 1 = 2.
  ASSERT_EQ(rd->Read(1, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u);
  EXPECT_EQ(ref.position, 4096 + stride);
  EXPECT_EQ(ref.refSize, bytes);
  EXPECT_EQ(ref.framesLeft, int32_t(n - 1));
  EXPECT_EQ(ref.flags, 0x10000001u);
  // Audio: references only, and only for channels the file has.
  memset(&ref, 0, sizeof ref);
  ref.version = DFRAME_VERSION;
  EXPECT_EQ(rd->Read(0, 1, 3, MF_READ_AUDIO | MF_READ_REFERENCE, &ref, nullptr), 0xFFFFFFFFu);
  // The flags are filled in even though the call was refused.
  EXPECT_EQ(ref.flags, DFRAME_F_AUDIO_REF(2));
  EXPECT_EQ(rd->Read(0, 1, 3, MF_READ_AUDIO, r.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(rd->Read(0, 1, 3, MF_READ_AUDIO, nullptr, nullptr), 0u);
  pt::LogWatch log;
  EXPECT_EQ(rd->Read(0, 1, 2, MF_READ_VIDEO, r.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_NE(log.fresh().find("TestRaw"), std::string::npos);
  EXPECT_EQ(rd->Read(0, 1, 1, 7, r.get(), nullptr), 0u);
  delete rd;
}

TEST(RawFrameSkeleton, CreateFailureAndTooLargePicture)
{
  pt::TempDir dir;
  pt::LogWatch log;
  CMFTestRaw bad(4242);
  // The directory "none" is never created, so the create fails, and the warning is built from the
  // name and text in kTestTraits.
  std::string path = dir.file("none/clip.traw");
  EXPECT_EQ(bad.Open(path.c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 4242), 0xFFFFFFFFu);
  EXPECT_NE(log.fresh().find("WARNING(kvx_TestRaw): Cannot create test file"), std::string::npos);

  CMFTestRaw wr(4242);
  ASSERT_EQ(wr.Open(dir.file("big.traw").c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 4242), 0u);
  XJQVIDEO v{};
  // Even at 3 bytes a pixel this picture takes 6442450944 bytes, more than a 32-bit size can hold,
  // so it must be refused.
  v.bmi.width = 65536;
  v.bmi.height = 32768;
  v.bmi.bitCount = 32;
  EXPECT_EQ(wr.SetFileInfo(1, nullptr, &v, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(wr.SetFileInfo(1, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  XJQSYSTEM sys{};
  // System information alone is enough, and the two refusals before it leave the object usable.
  EXPECT_EQ(wr.SetFileInfo(1, &sys, nullptr, nullptr, nullptr), 0u);
}

} // namespace
