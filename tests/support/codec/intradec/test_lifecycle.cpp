// The decoder's life through the idec calls: refusals at open, pictures it
// has no handler for reported one by one with their tags, data handed in
// while earlier data is pending, reset, seek and close, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
  i.chromaFormatIdc = 0;  // monochrome: layout 0 only
  i.layout = IDEC_LAYOUT_YV12;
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
  const std::vector<uint64_t> order = probeOrder(path);
  EXPECT_EQ(got, order);
  // Back by three after the end: the last three in display order go out
  // again (0x2000 while more follow), then the end once more.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(idecSeekStream(h, -3), 1u);
  for (size_t k = order.size() - 3; k < order.size(); ++k) {
    const uint32_t st = idecDecodeStream(&drain, &o);
    EXPECT_EQ(st & (IDEC_STATUS_FRAME | IDEC_STATUS_SEEK_PENDING | IDEC_STATUS_ERROR),
              IDEC_STATUS_FRAME | (k + 1 < order.size() ? (uint32_t)IDEC_STATUS_SEEK_PENDING : 0u));
    EXPECT_EQ(o.tag - 1, order[k]);
  }
  EXPECT_TRUE(idecDecodeStream(&drain, &o) & IDEC_STATUS_END);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
}

namespace {

// Copies of an intra stream back to back, written next to the fixtures so
// that ffmpeg decodes the very same bytes: pictures enough that workers are
// still reconstructing when the first one is delivered.
std::string repeated(const std::string& name, int copies)
{
  const Bytes one = bytesOf(stream(name));
  Bytes all;
  for (int n = 0; n < copies; ++n) all.insert(all.end(), one.begin(), one.end());
  const std::string path = workDir() + "/" + name + "_x" + std::to_string(copies) + ".h264";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool ok = fwrite(all.data(), 1, all.size(), f) == all.size();
  return fclose(f) == 0 && ok ? path : std::string();
}

// Hands all the data over in one call, then drains; every delivery.
std::vector<Bytes> decodeWhole(IdecHandle h, const Bytes& data, size_t frameBytes)
{
  std::vector<Bytes> got;
  Bytes frame(frameBytes);
  IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), 0, {}, 1};
  for (int guard = 0; guard < 1000; ++guard) {
    if (guard == 500) c = IdecDecodeCall{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0};
    IdecOutput o{frame.data(), nullptr, 0};
    const uint32_t st = idecDecodeStream(&c, &o);
    if (st & IDEC_STATUS_ERROR) ADD_FAILURE() << "error " << idecGetDecErrCode(h);
    if (st & IDEC_STATUS_FRAME) got.push_back(frame);
    if (st & (IDEC_STATUS_END | IDEC_STATUS_LOCK_TIMEOUT)) break;
    c.size = 0;
    if (st & IDEC_STATUS_INPUT_USED) c = IdecDecodeCall{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0};
  }
  return got;
}

} // namespace

// Reset and a backward seek pause the workers while they still reconstruct
// queued pictures; the next decode call resumes them, and the whole stream
// then decodes as ffmpeg decodes it.
TEST(IntradecPause, ResetAndSeekWhileWorkersAreBusyThenEveryFrameEqualsFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = repeated("ci420odd", 6);
  ASSERT_FALSE(path.empty());
  const Bytes data = bytesOf(path);
  const Bytes want = ffmpegFrames(path);
  IdecStreamInfo i = infoOf(data);
  const size_t frameBytes = frameSize(i);
  ASSERT_EQ(want.size(), 6 * frameBytes);
  for (uint8_t workers : {uint8_t(1), uint8_t(4), uint8_t(15)}) {
    SCOPED_TRACE(workers);
    i.threadCount = workers;
    i.timeoutMs = 20000;
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
    Bytes frame(frameBytes);
    IdecOutput o{frame.data(), nullptr, 0};
    // All pictures at once: the call returns with the first, the workers
    // go on with the others.
    IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), 0, {}, 1};
    EXPECT_EQ(idecDecodeStream(&c, &o) & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME);
    EXPECT_EQ(idecResetDecoder(h), 0u);
    // Again, to the middle of the drain, then back.
    c.size = (uint32_t)data.size();
    for (int guard = 0; guard < 100 && c.mode != IDEC_MODE_DRAIN; ++guard) {
      const uint32_t st = idecDecodeStream(&c, &o);
      c.size = 0;
      if (st & IDEC_STATUS_INPUT_USED) c.mode = IDEC_MODE_DRAIN;
    }
    EXPECT_TRUE(idecDecodeStream(&c, &o) & IDEC_STATUS_FRAME);
    // Back by one: shown again while the parser has not taken its record
    // yet, which depends on the workers' pace; either way a reset follows.
    const Bytes last = frame;
    const uint32_t seek = idecSeekStream(h, -1);
    EXPECT_TRUE(seek == 1u || seek == 2u) << seek;
    if (seek == 1u) {
      EXPECT_TRUE(idecDecodeStream(&c, &o) & IDEC_STATUS_FRAME);
      EXPECT_EQ(frame, last);
      EXPECT_EQ(idecResetDecoder(h), 0u);
    }
    const std::vector<Bytes> got = decodeWhole(h, data, frameBytes);
    ASSERT_EQ(got.size(), 6u);
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_TRUE(std::equal(got[k].begin(), got[k].end(), want.begin() + (long)(k * frameBytes)))
          << "frame " << k << " differs from ffmpeg's";
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
}

namespace {

struct Shown {
  uint64_t tag;
  uint32_t status;
  Bytes frame;
};

// Feeds one access unit a call (tag = index + 1) and drains; `after` sees
// each delivery as it comes.
std::vector<Shown> decodeUnits(IdecHandle h, const std::vector<Bytes>& units, size_t frameBytes,
                               const std::function<void(const Shown&)>& after)
{
  std::vector<Shown> got;
  Bytes frame(frameBytes);
  auto call = [&](IdecDecodeCall& c) {
    IdecOutput o{frame.data(), nullptr, 0};
    const uint32_t st = idecDecodeStream(&c, &o);
    if (st & IDEC_STATUS_ERROR) ADD_FAILURE() << "error " << idecGetDecErrCode(h);
    if (st & IDEC_STATUS_FRAME) {
      got.push_back({o.tag, st, frame});
      after(got.back());
    }
    return st;
  };
  for (size_t u = 0; u < units.size(); ++u) {
    IdecDecodeCall c{h, units[u].data(), (uint32_t)units[u].size(), 0, {}, u + 1};
    for (int guard = 0; guard < 100; ++guard) {
      const uint32_t st = call(c);
      if (st & (IDEC_STATUS_INPUT_USED | IDEC_STATUS_ERROR | IDEC_STATUS_LOCK_TIMEOUT)) break;
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  }
  IdecDecodeCall drain{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0};
  for (int guard = 0; guard < 1000; ++guard)
    if (call(drain) & (IDEC_STATUS_END | IDEC_STATUS_ERROR | IDEC_STATUS_LOCK_TIMEOUT)) break;
  return got;
}

} // namespace

// A backward seek while the pictures are still in their records shows them
// again, pixel for pixel, and decoding goes on where it was; one that reaches
// further back than the pool can hold answers 2, and the stream fed again
// from the start decodes as ffmpeg decodes it.
TEST(IntradecSeek, BackwardSeekShowsHeldPicturesAgainThenGoesOn)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = repeated("ci420", 22);
  ASSERT_FALSE(path.empty());
  const Bytes data = bytesOf(path);
  const Bytes want = ffmpegFrames(path);
  IdecStreamInfo i = infoOf(data);
  const size_t frameBytes = frameSize(i);
  const size_t count = want.size() / frameBytes;
  // More pictures than the pool holds at any worker count, and more
  // deliveries than the decoder remembers.
  ASSERT_EQ(count, 66u);
  const auto units = accessUnits(data);
  ASSERT_EQ(units.size(), count);
  auto ffmpegs = [&](const Shown& s) {
    return s.tag >= 1 && s.tag <= count &&
           std::equal(s.frame.begin(), s.frame.end(), want.begin() + (long)((s.tag - 1) * frameBytes));
  };
  for (uint8_t workers : {uint8_t(1), uint8_t(4), uint8_t(15)}) {
    SCOPED_TRACE(workers);
    i.threadCount = workers;
    i.timeoutMs = 20000;
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
    EXPECT_EQ(idecSeekStream(h, -1), 0u);  // nothing shown yet
    // Back by two right after the third picture.
    bool sought = false;
    std::vector<Shown> got = decodeUnits(h, units, frameBytes, [&](const Shown& s) {
      if (s.tag == 3 && !sought) {
        sought = true;
        EXPECT_EQ(idecSeekStream(h, -2), 1u);
      }
    });
    std::vector<uint64_t> tags, wantTags = {1, 2, 3, 2, 3};
    for (uint64_t t = 4; t <= count; ++t) wantTags.push_back(t);
    for (const Shown& s : got) {
      tags.push_back(s.tag);
      EXPECT_TRUE(ffmpegs(s)) << "picture " << s.tag << " differs from ffmpeg's";
    }
    EXPECT_EQ(tags, wantTags);
    ASSERT_GE(got.size(), 5u);
    EXPECT_TRUE(got[3].status & IDEC_STATUS_SEEK_PENDING);
    EXPECT_FALSE(got[4].status & IDEC_STATUS_SEEK_PENDING);
    // After the end: the last three again, then the end.
    EXPECT_EQ(idecSeekStream(h, -3), 1u);
    Bytes frame(frameBytes);
    IdecDecodeCall drain{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0};
    for (uint64_t t = count - 2; t <= count; ++t) {
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&drain, &o);
      EXPECT_EQ(st & (IDEC_STATUS_FRAME | IDEC_STATUS_SEEK_PENDING | IDEC_STATUS_ERROR),
                IDEC_STATUS_FRAME | (t < count ? (uint32_t)IDEC_STATUS_SEEK_PENDING : 0u));
      EXPECT_TRUE(ffmpegs(Shown{o.tag, st, frame})) << "picture " << t << " again";
      EXPECT_EQ(o.tag, t);
    }
    IdecOutput o{frame.data(), nullptr, 0};
    EXPECT_TRUE(idecDecodeStream(&drain, &o) & IDEC_STATUS_END);
    // Back to the first picture: its record was taken long ago.
    EXPECT_EQ(idecSeekStream(h, -(int32_t)count), 2u);
    got = decodeUnits(h, units, frameBytes, [](const Shown&) {});
    ASSERT_EQ(got.size(), count);
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(got[k].tag, k + 1);
      EXPECT_TRUE(ffmpegs(got[k])) << "picture " << k + 1 << " differs from ffmpeg's";
    }
    EXPECT_EQ(idecCloseDecoder(h), 0u);
  }
}

// Close while workers hold jobs (reconstruction of intra pictures, or
// pictures waiting for output): it waits for the jobs in hand and ends
// every worker, none forcibly. Also right after open, while they start.
TEST(IntradecPause, CloseWhileWorkersAreBusyEndsEveryWorker)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string intra = repeated("ci420odd", 6);
  ASSERT_FALSE(intra.empty());
  for (const std::string& path : {intra, stream("ipb")}) {
    const Bytes data = bytesOf(path);
    for (uint8_t workers : {uint8_t(1), uint8_t(4), uint8_t(15), uint8_t(28)}) {
      SCOPED_TRACE(path + " " + std::to_string(workers));
      IdecStreamInfo i = infoOf(data);
      i.threadCount = workers;
      IdecHandle h = nullptr;
      ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
      std::vector<uint8_t> frame(frameSize(i));
      IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), 0, {}, 1};
      IdecOutput o{frame.data(), nullptr, 0};
      EXPECT_TRUE(idecDecodeStream(&c, &o) & IDEC_STATUS_FRAME);
      EXPECT_EQ(idecCloseDecoder(h), 0u);
      ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
      EXPECT_EQ(idecCloseDecoder(h), 0u);
    }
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
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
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
  // No more pictures than the sources hold come out other than mid-grey.
  const size_t intraIpb = probeTypes(ipb).size(), intraSmall = probeTypes(stream("small")).size();
  for (size_t s = 0; s < streams.size(); ++s) {
    SCOPED_TRACE(s);
    const DecodeRun run = decodeAll(streams[s], 6);
    if (run.openResult == 8) continue;  // the damage hit the first SPS
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    size_t decoded = 0;
    for (const Delivery& d : run.out) decoded += (d.status & IDEC_STATUS_FRAME) && !d.grey;
    EXPECT_LE(decoded, s + 1 == streams.size() ? 2 * intraIpb + intraSmall : intraIpb);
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

namespace {

// An SEI NAL unit with a camera metadata block: time code 10:20:30:12.
Bytes cameraSeiNal()
{
  const uint8_t uuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                            0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
  Bytes body(uuid, uuid + 16);
  for (char c : std::string("UMID")) body.push_back((uint8_t)c);
  auto unit = [&](uint8_t id, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t u[8] = {id, 0, a, b, 0, c, d, 0};
    body.insert(body.end(), u, u + 8);
  };
  unit(0x13, 0x12, 0x30, 0x20, 0x10);
  unit(0x14, 0, 0, 0, 0);
  unit(0x60, 0, 25, 0, 0);
  for (int i = 0; i < 56; ++i) unit(0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
  body.insert(body.end(), 11, 0x55);
  Bytes rbsp = {5};
  size_t size = body.size();
  while (size >= 255) {
    rbsp.push_back(255);
    size -= 255;
  }
  rbsp.push_back((uint8_t)size);
  rbsp.insert(rbsp.end(), body.begin(), body.end());
  rbsp.push_back(0x80);
  Bytes nal = {0, 0, 0, 1, 0x06};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

} // namespace

TEST(IntradecMetadata, CameraBlockReachesTheCallersBuffer)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes data = bytesOf(stream("small"));
  auto units = accessUnits(data);
  ASSERT_GE(units.size(), 2u);
  // The block goes in front of the first slice of the second picture.
  Bytes& au = units[1];
  size_t slice = 0;
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && ((au[i + 3] & 0x1F) == 1 || (au[i + 3] & 0x1F) == 5)) {
      slice = (i > 0 && au[i - 1] == 0) ? i - 1 : i;
      break;
    }
  const Bytes sei = cameraSeiNal();
  au.insert(au.begin() + (long)slice, sei.begin(), sei.end());
  IdecStreamInfo i = infoOf(data);
  i.threadCount = 2;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  std::vector<uint8_t> frame(frameSize(i));
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> got;
  auto call = [&](IdecDecodeCall c) {
    for (int guard = 0; guard < 100; ++guard) {
      uint8_t meta[80];
      memset(meta, 0xEE, sizeof meta);
      IdecOutput o{frame.data(), meta, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      EXPECT_NE(meta[0], 0xEE);  // cleared by every call
      if (st & IDEC_STATUS_FRAME) got.push_back({o.tag, std::vector<uint8_t>(meta, meta + 80)});
      if (st & IDEC_STATUS_ERROR) ADD_FAILURE() << "error " << idecGetDecErrCode(h) << " tag " << o.tag;
      // 0x0002 stays set while draining: a drain ends on 0x0008 alone.
      if (st & (IDEC_STATUS_END | IDEC_STATUS_ERROR)) break;
      if (c.mode != IDEC_MODE_DRAIN && (st & IDEC_STATUS_INPUT_USED)) break;
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  };
  for (size_t u = 0; u < units.size(); ++u) call(IdecDecodeCall{h, units[u].data(), (uint32_t)units[u].size(), 0, {}, u + 1});
  call(IdecDecodeCall{h, nullptr, 0, IDEC_MODE_DRAIN, {}, 0});
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  ASSERT_EQ(got.size(), units.size());
  for (const auto& g : got) {
    SCOPED_TRACE(g.first);
    if (g.first != 2) {
      EXPECT_EQ(g.second[0], 0);
      continue;
    }
    const uint8_t* tc = g.second.data() + 16;
    EXPECT_EQ(g.second[0], 1);
    EXPECT_EQ(tc[12] * 10 + tc[13], 10);  // hours
    EXPECT_EQ(tc[8] * 10 + tc[9], 20);    // minutes
    EXPECT_EQ(tc[5] * 10 + tc[6], 30);    // seconds
    EXPECT_EQ(tc[2] * 10 + tc[3], 12);    // frames
  }
}
