// The decoder's life through the idec calls: refusals at open, pictures it
// has no handler for reported one by one with their tags, data handed in
// while earlier data is pending, reset, seek and close, and damaged input.
#include <gtest/gtest.h>

#include <random>

#include "idec_decode.h"

using namespace idectest;

namespace {

IdecStreamInfo infoOf(const Bytes& data)
{
  IdecDecodeCall c{};
  c.data = data.data();
  c.size = (uint32_t)data.size();
  IdecStreamInfo i{};
  EXPECT_EQ(idecGetStreamInfo(&c, &i), 0u);
  return i;
}

std::vector<uint64_t> tagsOf(const DecodeRun& run, bool errors)
{
  std::vector<uint64_t> t;
  for (const Delivery& d : run.out)
    if (((d.status & IDEC_STATUS_ERROR) != 0) == errors) t.push_back(d.tag - 1);
  return t;
}

} // namespace

TEST(IntradecOpen, RefusesWhatItCannotOutput)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes data = bytesOf(stream("small"));
  IdecStreamInfo i = infoOf(data);
  IdecHandle h = reinterpret_cast<IdecHandle>(0x1);
  i.layout = 0x76323130;  // 'v210'
  EXPECT_EQ(idecOpenDecoder(&i, &h), 3u);
  i = infoOf(data);
  i.chromaFormatIdc = 0;
  EXPECT_EQ(idecOpenDecoder(&i, &h), 3u);
  i = infoOf(data);
  EXPECT_EQ(idecOpenDecoder(nullptr, &h), 6u);
  EXPECT_EQ(idecOpenDecoder(&i, nullptr), 6u);
  // More workers than the decoder runs: it opens with its most.
  i.threadCount = 200;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  EXPECT_EQ(idecDecSetThreadAffinityMask(h, 1), 0u);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  EXPECT_EQ(idecCloseDecoder(nullptr), 6u);
  EXPECT_EQ(idecResetDecoder(nullptr), 6u);
  EXPECT_EQ(idecSeekStream(nullptr, 1), 6u);
  EXPECT_EQ(idecGetDecErrCode(nullptr), 6u);
  EXPECT_EQ(idecDecSetThreadAffinityMask(nullptr, 1), 6u);
  IdecDecodeCall c{};
  IdecOutput o{};
  EXPECT_EQ(idecDecodeStream(&c, &o), (uint32_t)IDEC_STATUS_ERROR);
}

// P and B slices without a handler yet (CAVLC, MBAFF): each such picture
// is reported with its tag and error 15; the I pictures are delivered.
TEST(IntradecErrors, PicturesWithoutAHandlerAreReportedOneByOne)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  for (const char* name : {"cavlc", "mbaff"}) {
    SCOPED_TRACE(name);
    const std::string path = stream(name);
    ASSERT_FALSE(path.empty());
    const auto want = probeOrder(path);
    const DecodeRun run = decodeAll(bytesOf(path), 4);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    std::vector<uint64_t> all;
    for (const Delivery& d : run.out) {
      all.push_back(d.tag - 1);
      if (d.status & IDEC_STATUS_ERROR) {
        EXPECT_EQ(d.error, 15u);
      }
    }
    EXPECT_EQ(all, want);
    EXPECT_FALSE(tagsOf(run, false).empty());
    EXPECT_FALSE(tagsOf(run, true).empty());
  }
}

TEST(IntradecDecode, NewDataWhileEarlierDataIsPendingIsNotTaken)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  // More pictures than the decoder holds: parsing waits for output.
  const Bytes one = bytesOf(stream("ipb"));
  Bytes data;
  for (int n = 0; n < 5; ++n) data.insert(data.end(), one.begin(), one.end());
  IdecStreamInfo i = infoOf(data);
  i.threadCount = 3;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  std::vector<uint8_t> frame(frameSize(i));
  IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), 0, {}, 77};
  IdecOutput o{frame.data(), nullptr, 0};
  uint32_t st = idecDecodeStream(&c, &o);
  ASSERT_EQ(st & (IDEC_STATUS_FRAME | IDEC_STATUS_INPUT_USED), (uint32_t)IDEC_STATUS_FRAME)
      << st << " error " << idecGetDecErrCode(h);
  EXPECT_EQ(o.tag, 77u);
  const uint8_t other[] = {0, 0, 1, 0x09, 0x10};
  IdecDecodeCall c2{h, other, sizeof other, 0, {}, 99};
  st = idecDecodeStream(&c2, &o);
  EXPECT_EQ(st & IDEC_STATUS_NOT_TAKEN, (uint32_t)IDEC_STATUS_NOT_TAKEN);
  EXPECT_EQ(o.tag, 0u);
  // The same call again decodes the pending data.
  int frames = 1;
  for (int guard = 0; guard < 100; ++guard) {
    st = idecDecodeStream(&c2, &o);
    if (st & IDEC_STATUS_ERROR) ADD_FAILURE() << "error " << idecGetDecErrCode(h) << " tag " << o.tag;
    if (st & IDEC_STATUS_FRAME) ++frames;
    if (st & IDEC_STATUS_INPUT_USED) break;
  }
  EXPECT_TRUE(st & IDEC_STATUS_INPUT_USED);
  IdecDecodeCall drain{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0};
  for (int guard = 0; guard < 100; ++guard) {
    st = idecDecodeStream(&drain, &o);
    if (st & IDEC_STATUS_FRAME) ++frames;
    if (st & IDEC_STATUS_END) break;
  }
  EXPECT_TRUE(st & IDEC_STATUS_END);
  EXPECT_EQ(frames, 60);
  // After the end every call answers at once, until a reset.
  EXPECT_TRUE(idecDecodeStream(&c, &o) & IDEC_STATUS_END);
  EXPECT_EQ(idecResetDecoder(h), 0u);
  EXPECT_FALSE(idecDecodeStream(&c, &o) & IDEC_STATUS_END);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
}

TEST(IntradecDecode, ResetMidStreamThenTheWholeStreamAgain)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream("ipb");
  const Bytes data = bytesOf(path);
  IdecStreamInfo i = infoOf(data);
  i.threadCount = 15;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  std::vector<uint8_t> frame(frameSize(i));
  const auto units = accessUnits(data);
  IdecOutput o{frame.data(), nullptr, 0};
  for (size_t u = 0; u < 5; ++u) {
    IdecDecodeCall c{h, units[u].data(), (uint32_t)units[u].size(), 0, {}, u + 1};
    idecDecodeStream(&c, &o);
  }
  EXPECT_EQ(idecSeekStream(h, 0), 0u);
  EXPECT_EQ(idecResetDecoder(h), 0u);
  std::vector<uint64_t> got;
  for (size_t u = 0; u < units.size(); ++u) {
    IdecDecodeCall c{h, units[u].data(), (uint32_t)units[u].size(), 0, {}, u + 1};
    for (int guard = 0; guard < 100; ++guard) {
      const uint32_t st = idecDecodeStream(&c, &o);
      if (st & IDEC_STATUS_FRAME) got.push_back(o.tag - 1);
      if (st & (IDEC_STATUS_INPUT_USED | IDEC_STATUS_ERROR)) break;
      c.size = 0;
    }
  }
  IdecDecodeCall drain{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0};
  for (int guard = 0; guard < 100; ++guard) {
    const uint32_t st = idecDecodeStream(&drain, &o);
    if (st & IDEC_STATUS_FRAME) got.push_back(o.tag - 1);
    if (st & IDEC_STATUS_END) break;
  }
  EXPECT_EQ(got, probeOrder(path));
  // A backward seek: the pictures are not held, the caller feeds earlier data.
  EXPECT_EQ(idecSeekStream(h, -3), 2u);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
}

TEST(IntradecDecode, CloseWithDataPendingEndsEveryWorker)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes data = bytesOf(stream("ipb"));
  for (uint8_t workers : {uint8_t(1), uint8_t(15), uint8_t(28)}) {
    IdecStreamInfo i = infoOf(data);
    i.threadCount = workers;
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
    std::vector<uint8_t> frame(frameSize(i));
    IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), 0, {}, 1};
    IdecOutput o{frame.data(), nullptr, 0};
    idecDecodeStream(&c, &o);
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
}

TEST(IntradecSeek, RefusedWhenBPicturesAreSkipped)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes data = bytesOf(stream("small"));
  IdecStreamInfo i = infoOf(data);
  i.openFlags = IDEC_OPEN_SKIP_B;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  EXPECT_EQ(idecSeekStream(h, 0), 0u);
  EXPECT_EQ(idecSeekStream(h, 2), 10u);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
}

// Damaged streams: errors per picture or per call, never a crash or a hang;
// the drain still ends.
TEST(IntradecDamage, CutNoisyAndResizedStreamsEndCleanly)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string ipb = stream("ipb");
  const std::string noisy = workDir() + "/noisy.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -y -i '" + ipb +
                    "' -c copy -bsf:v noise=amount=20000 -f h264 '" + noisy + "'")
                       .c_str()),
            0);
  std::vector<Bytes> streams = {bytesOf(noisy)};
  // Cut units: pieces of the stream dropped at random places.
  std::mt19937 rng(91);
  const Bytes whole = bytesOf(ipb);
  for (int n = 0; n < 4; ++n) {
    Bytes cut;
    size_t pos = 0;
    while (pos < whole.size()) {
      const size_t keep = std::min(whole.size() - pos, (size_t)(rng() % 3000 + 200));
      cut.insert(cut.end(), whole.begin() + (long)pos, whole.begin() + (long)(pos + keep));
      pos += keep + rng() % 400;
    }
    streams.push_back(cut);
  }
  // A sequence parameter set of another size mid-stream.
  Bytes resized = whole;
  const Bytes other = bytesOf(stream("small"));
  resized.insert(resized.end(), other.begin(), other.end());
  resized.insert(resized.end(), whole.begin(), whole.end());
  streams.push_back(resized);
  for (size_t s = 0; s < streams.size(); ++s) {
    SCOPED_TRACE(s);
    const DecodeRun run = decodeAll(streams[s], 6);
    if (run.openResult == 8) continue;  // the damage hit the first SPS
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    for (const Delivery& d : run.out)
      if (d.status & IDEC_STATUS_FRAME) {
        EXPECT_TRUE(d.grey);
      }
  }
  // The resized stream: both copies of the first stream are delivered whole.
  const DecodeRun run = decodeAll(resized, 6);
  size_t frames = 0, errors = 0;
  for (const Delivery& d : run.out) {
    frames += (d.status & IDEC_STATUS_FRAME) ? 1 : 0;
    errors += (d.status & IDEC_STATUS_ERROR) ? 1 : 0;
  }
  EXPECT_EQ(frames, 24u);
  EXPECT_GE(errors, 1u);
}
