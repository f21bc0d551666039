// Compressed sound of frame-wrapped elements through the stream decoder.
#include "mxfaudiocompressed.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kvlog.h"
#include "mxfsoundelements.h"

namespace {

constexpr size_t kAc3Buffer = 0x16000;

// Feeds every whole AC-3 frame of the accumulation to the decoder and
// drops it with the bytes before it.
void DecodeWholeAc3Frames(KV_Audio_Decode& d, MxfCompressedStream& s)
{
  size_t at = 0;
  while (at + 6 <= s.ac3Fill) {
    if (s.ac3[at] != 0x0B || s.ac3[at + 1] != 0x77) {
      ++at;
      continue;
    }
    const uint32_t n = MxfAc3FrameBytes(s.ac3.data() + at, s.ac3Fill - at);
    if (n == 0) {
      ++at;
      continue;
    }
    if (at + n > s.ac3Fill) break;  // the rest comes with the next element
    // Bytes skipped to find a frame: the sync word may be one inside
    // another frame's data; the true one is followed by the next frame.
    if (at > 0 || s.seatSample >= 0) {
      if (at + n + 2 > s.ac3Fill) break;
      if (s.ac3[at + n] != 0x0B || s.ac3[at + n + 1] != 0x77) {
        ++at;
        continue;
      }
    }
    if (s.seatSample >= 0) {
      // The first frame after a seat: where it lies in the unit's bytes
      // says which samples it carries.
      if (d.m_bufferedSamples == 0)
        d.m_startSample = uint64_t(s.seatSample) + (s.seatBytes + at) * MxfAc3FrameSamples(s.ac3.data() + at, s.ac3Fill - at) / n;
      s.seatSample = -1;
    }
    uint32_t added = 0;
    d.DecodeFrameAudioBuffered(s.ac3.data() + at, n, &added, 0, 0, 0xFFFFFFFFu);
    at += n;
  }
  if (s.seatSample >= 0) s.seatBytes += at;
  std::memmove(s.ac3.data(), s.ac3.data() + at, s.ac3Fill - at);
  s.ac3Fill -= at;
}

}  // namespace

int32_t MxfReadCompressedSound(std::unique_ptr<KV_Audio_Decode>& made, const XJQAUDIO& format,
                               MxfCompressedStream& stream, MxfSoundElementSource& source,
                               bool ac3, double samplesPerFrame, uint64_t sample, uint32_t count, uint8_t* dst,
                               uint32_t capacity, uint32_t maxUnits)
{
  if (!dst || samplesPerFrame < 1 || !made) return 0;
  const uint32_t frameBytes = 4;  // the decoder's 16-bit stereo frames
  count = std::min(count, capacity / frameBytes);
  if (count == 0) return 0;
  if (made->CheckBuffer(count) != 0) return -2;
  KV_Audio_Decode* d = made.get();
  const uint64_t buffered = d->m_startSample + d->m_bufferedSamples;
  // A start before what is buffered, or beyond what the next unit gives,
  // seats the decoder again at the unit that holds it.
  if (!stream.seated || sample < d->m_startSample || sample > buffered + uint64_t(samplesPerFrame) * 2) {
    int64_t offset = 0;
    int64_t unit = MxfUnitOfSample(int64_t(sample), samplesPerFrame, &offset);
    unit = std::max<int64_t>(0, unit - (ac3 ? 2 : 3));
    XJQAUDIO f = format;
    std::unique_ptr<KV_Audio_Decode> fresh(new (std::nothrow) KV_Audio_Decode());
    if (!fresh || fresh->Init(&f) != 0 || fresh->CheckBuffer(count) != 0) return -2;
    made = std::move(fresh);
    d = made.get();
    stream.nextUnit = static_cast<uint32_t>(unit);
    d->m_startSample = uint64_t(MxfUnitFirstSample(unit, samplesPerFrame));
    d->m_bufferedSamples = 0;
    stream.ac3Fill = 0;
    stream.seatSample = ac3 ? int64_t(d->m_startSample) : -1;
    stream.seatBytes = 0;
    stream.seated = true;
  }
  if (ac3 && stream.ac3.size() < kAc3Buffer) {
    stream.ac3.resize(kAc3Buffer);
    if (stream.ac3.size() < kAc3Buffer) {
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_Mxf): %s\n", "Unable to alloc audio buffer\n");
      return -2;
    }
  }
  for (uint32_t u = 0; u < maxUnits && d->m_startSample + d->m_bufferedSamples < sample + count; ++u) {
    if (!source.Element(stream.nextUnit, &stream.element) || stream.element.empty()) break;
    ++stream.nextUnit;
    if (!ac3) {
      uint32_t added = 0;
      d->DecodeFrameAudioBuffered(stream.element.data(), uint32_t(stream.element.size()), &added, 0, 0,
                                       0xFFFFFFFFu);
      continue;
    }
    // The element's words are byte-swapped; a total past the accumulation
    // buffer empties it first.
    const size_t n = stream.element.size() & ~size_t(1);
    if (n > kAc3Buffer) continue;
    if (stream.ac3Fill + n > kAc3Buffer) {
      if (stream.seatSample >= 0) stream.seatBytes += stream.ac3Fill;
      stream.ac3Fill = 0;
    }
    for (size_t i = 0; i < n; i += 2) {
      stream.ac3[stream.ac3Fill + i] = stream.element[i + 1];
      stream.ac3[stream.ac3Fill + i + 1] = stream.element[i];
    }
    stream.ac3Fill += n;
    DecodeWholeAc3Frames(*d, stream);
  }
  if (sample < d->m_startSample) return 0;
  uint32_t got = 0;
  d->PullAudio(static_cast<uint32_t>(sample), count, dst, &got);
  // PullAudio re-seats itself on a start it does not hold: follow it.
  if (got == 0) stream.seated = false;
  return static_cast<int32_t>(got);
}

int32_t MxfReadMpegClipSound(std::unique_ptr<KV_Audio_Decode>& made, const XJQAUDIO& format, MxfMpegClipState& s,
                             MxfByteSource& source, int64_t essenceStart, int64_t fileSize, uint64_t sample,
                             uint32_t count, uint8_t* dst, uint32_t capacity)
{
  if (!dst || !made) return 0;
  count = std::min(count, capacity / 4);
  if (count == 0) return 0;
  if (!s.parsed) {
    uint8_t head[25];
    const size_t n = source.Read(essenceStart, head, sizeof head);
    uint64_t len = 0;
    uint32_t coded = 0;
    if (n < 17 || !MxfReadBerLength(head + 16, n - 16, &len, &coded)) return 0;
    const int64_t value = essenceStart + 16 + coded;
    uint8_t h[4];
    if (source.Read(value, h, 4) != 4) return 0;
    if (h[0] != 0xFF || !MxfMpegFrameGeometry(h, &s.samplesPerFrame, &s.bytesPerFrame)) {
      ErrOut("Bad compressed audio header(0x%lX)", 0xE8022007ul);
      return 0;  // the next read tries again
    }
    s.valueStart = value;
    s.end = len ? std::min<int64_t>(value + int64_t(std::min<uint64_t>(len, uint64_t(INT64_MAX / 2))), fileSize)
                : fileSize;
    s.parsed = true;
  }
  if (made->CheckBuffer(count) != 0) return -2;
  KV_Audio_Decode* d = made.get();
  const uint64_t spf = s.samplesPerFrame;
  const uint64_t frameOf = sample / spf;
  // A start outside what is buffered: a fresh decoder, fed from the frame
  // before (the filter bank carries over from one frame to the next).
  if (!s.seated || sample < d->m_startSample || sample > d->m_startSample + d->m_bufferedSamples + spf) {
    XJQAUDIO f = format;
    std::unique_ptr<KV_Audio_Decode> fresh(new (std::nothrow) KV_Audio_Decode());
    if (!fresh || fresh->Init(&f) != 0 || fresh->CheckBuffer(count) != 0) return -2;
    made = std::move(fresh);
    d = made.get();
    const uint64_t first = frameOf > 0 ? frameOf - 1 : 0;
    d->m_startSample = first * spf;
    d->m_bufferedSamples = 0;
    s.seated = true;
  }
  // Frames follow what is buffered, until the range is there.
  const uint64_t limit = count / spf + 4;
  s.frame.resize(s.bytesPerFrame);
  for (uint64_t i = 0; i < limit && d->m_startSample + d->m_bufferedSamples < sample + count; ++i) {
    const uint64_t index = (d->m_startSample + d->m_bufferedSamples) / spf;
    const int64_t at = s.valueStart + int64_t(index * s.bytesPerFrame);
    if (at + int64_t(s.bytesPerFrame) > s.end) break;
    if (source.Read(at, s.frame.data(), s.bytesPerFrame) != s.bytesPerFrame) break;
    uint32_t spfHere = 0, bytesHere = 0;
    const uint64_t before = d->m_bufferedSamples;
    if (MxfMpegFrameGeometry(s.frame.data(), &spfHere, &bytesHere)) {
      uint32_t added = 0;
      d->DecodeFrameAudioBuffered(s.frame.data(), s.bytesPerFrame, &added, 0, 0, 0xFFFFFFFFu);
    }
    // A frame that gives nothing keeps its place in time as silence.
    if (d->m_bufferedSamples < before + spf) d->AddBlankSamples(uint32_t(before + spf - d->m_bufferedSamples));
  }
  if (sample < d->m_startSample) return 0;
  uint32_t got = 0;
  d->PullAudio(static_cast<uint32_t>(sample), count, dst, &got);
  if (got == 0) s.seated = false;
  return static_cast<int32_t>(got);
}
