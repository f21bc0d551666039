// AVC-Intra pictures as the container plug-ins store them: ffmpeg-made MXF
// and MOV files (ai52, ai12, ai1q and avc1 tags), their stored frames taken
// out with "-c copy", parameter sets stripped from the samples and given
// once in front (the header a plug-in hands over), length-prefixed samples
// with their avcC rewritten to Annex B; every frame through the idec calls
// equals ffmpeg's decode of the container file, at 1 and 15 workers.
#include <gtest/gtest.h>

#include "idec_decode.h"

using namespace idectest;

namespace {

// NAL units of an Annex B stream (without start codes).
std::vector<Bytes> nalUnits(const Bytes& s)
{
  std::vector<size_t> at;
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      at.push_back(i + 3);
      i += 2;
    }
  std::vector<Bytes> out;
  for (size_t k = 0; k < at.size(); ++k) {
    size_t end = k + 1 < at.size() ? at[k + 1] - 3 : s.size();
    while (end > at[k] && s[end - 1] == 0) --end;  // zero bytes of the next start code
    out.emplace_back(s.begin() + (long)at[k], s.begin() + (long)end);
  }
  return out;
}

void put(Bytes& out, const uint8_t* nal, size_t n)
{
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), nal, nal + n);
}

// The parameter sets of an avcC box in a file, as Annex B.
Bytes avcCParameterSets(const Bytes& file)
{
  Bytes out;
  static const uint8_t kTag[4] = {'a', 'v', 'c', 'C'};
  const auto it = std::search(file.begin(), file.end(), kTag, kTag + 4);
  if (it == file.end()) return out;
  size_t p = (size_t)(it - file.begin()) + 4 + 5;
  for (int list = 0; list < 2 && p < file.size(); ++list) {
    const int count = list == 0 ? file[p++] & 31 : file[p++];
    for (int i = 0; i < count && p + 2 <= file.size(); ++i) {
      const size_t n = (size_t)file[p] << 8 | file[p + 1];
      p += 2;
      if (p + n > file.size()) return Bytes();
      put(out, &file[p], n);
      p += n;
    }
  }
  return out;
}

// Length-prefixed (4-byte) samples back to back, rewritten to Annex B.
Bytes annexBOfSamples(const Bytes& s)
{
  Bytes out;
  for (size_t p = 0; p + 4 <= s.size();) {
    const size_t n = (size_t)s[p] << 24 | (size_t)s[p + 1] << 16 | (size_t)s[p + 2] << 8 | s[p + 3];
    p += 4;
    if (p + n > s.size()) break;
    put(out, &s[p], n);
    p += n;
  }
  return out;
}

// The stream with its sequence and picture parameter sets given once in
// front (those of `header`) and stripped from every sample.
Bytes headerThenSamples(const Bytes& header, const Bytes& samples)
{
  Bytes out = header;
  for (const Bytes& nal : nalUnits(samples)) {
    const int type = nal.empty() ? 0 : nal[0] & 31;
    if (type == 7 || type == 8) continue;
    put(out, nal.data(), nal.size());
  }
  return out;
}

Bytes parameterSetsOf(const Bytes& stream)
{
  Bytes out;
  bool sps = false, pps = false;
  for (const Bytes& nal : nalUnits(stream)) {
    const int type = nal.empty() ? 0 : nal[0] & 31;
    if ((type == 7 && !sps) || (type == 8 && !pps)) put(out, nal.data(), nal.size());
    sps |= type == 7;
    pps |= type == 8;
  }
  return out;
}

struct StoredCase {
  const char* stream;
  const char* container;  // "mxf" or "mov"
  const char* tag;        // MOV sample entry, "" for ffmpeg's choice
};

class StoredFrames : public ::testing::TestWithParam<StoredCase> {};

} // namespace

TEST_P(StoredFrames, EqualFfmpegsDecodeOfTheFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const StoredCase& c = GetParam();
  const std::string src = stream(c.stream);
  ASSERT_FALSE(src.empty());
  const std::string file = workDir() + "/stored_" + c.stream + "_" + c.container + c.tag + "." + c.container;
  const std::string tag = *c.tag ? std::string(" -tag:v ") + c.tag : std::string();
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -y -i '" + src + "' -c copy" + tag + " '" + file + "'").c_str()),
            0);
  // The stored frames, as they are in the file.
  const std::string raw = lumrixtest::runBytes("ffmpeg -hide_banner -loglevel error -i '" + file +
                                               "' -map 0:v -c copy -f data - 2>/dev/null");
  Bytes samples(raw.begin(), raw.end());
  ASSERT_FALSE(samples.empty());
  Bytes header;
  const bool lengthPrefixed = !(samples.size() > 4 && samples[0] == 0 && samples[1] == 0 &&
                                (samples[2] == 1 || (samples[2] == 0 && samples[3] == 1)));
  if (lengthPrefixed) {
    header = avcCParameterSets(bytesOf(file));
    samples = annexBOfSamples(samples);
  } else {
    header = parameterSetsOf(samples);
  }
  ASSERT_FALSE(header.empty());
  const Bytes fed = headerThenSamples(header, samples);
  const Bytes want = ffmpegFrames(file);
  ASSERT_FALSE(want.empty());
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(fed, workers, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
    for (size_t k = 0; k < run.out.size(); ++k) {
      EXPECT_EQ(run.out[k].status & IDEC_STATUS_ERROR, 0u) << "frame " << k << " error " << run.out[k].error;
      EXPECT_TRUE(std::equal(run.out[k].frame.begin(), run.out[k].frame.end(), want.begin() + (long)(k * run.frameBytes)))
          << "frame " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AvcIntra, StoredFrames,
                         ::testing::Values(StoredCase{"avci50", "mxf", ""}, StoredCase{"avci100", "mxf", ""},
                                           StoredCase{"avci50i", "mxf", ""}, StoredCase{"avci50", "mov", "ai52"},
                                           StoredCase{"avci100", "mov", "ai12"}, StoredCase{"avci100i", "mov", "ai1q"},
                                           StoredCase{"avci100", "mov", ""}),
                         [](const ::testing::TestParamInfo<StoredCase>& i) {
                           return std::string(i.param.stream) + "_" + i.param.container + i.param.tag;
                         });
