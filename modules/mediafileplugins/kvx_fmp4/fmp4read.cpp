// Reading frames: stored video samples (or where they lie), sound decoded
// into 16-bit pairs.
#include <string.h>

#include <algorithm>

#include "fmp4Class.h"
#include "kvlog.h"
#include "tcconv.h"

namespace fmp4 {

namespace {

void LogError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", text); }

// Samples decoded before the one wanted after a jump: the overlap of the
// transform and the window shape they leave make the wanted one exact.
constexpr uint64_t kPreRollPackets = 2;

} // namespace

// Each branch works on the same index cursors, decoded sound and next-frame marks, so the lock is
// held for the whole call and the private readers rely on it without locking themselves. A null
// rec is allowed for video and audio, where it asks for a buffer size instead of data.
uint32_t CMFFmp4::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  std::lock_guard<std::mutex> l(m_lock);
  catchUp();
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO: return readVideo(frame, type, rec);
  case MF_READ_AUDIO: return readAudio(frame, count, channelMask, type, rec);
  case MF_READ_SECONDARY_NAME: {
    // For this request channelMask carries a one-based file number, not channels: 1 asks for index
    // 0, and 0 is refused before the subtraction could wrap.
    if (!(type & MF_READ_REFERENCE) || !rec || channelMask == 0 || channelMask - 1 >= m_totalSecondaryFiles())
      return kFail;
    const char* name = m_getSecondaryFile(channelMask - 1);
    if (!name || !dframeSetRefName(rec, name)) return kFail;
    rec->refSize = 24;
    // Clamping frame to m_length keeps the unsigned subtraction from wrapping, so a frame past the
    // end reports 0 frames left.
    rec->framesLeft = int32_t(m_length - std::min(frame, m_length));
    return 0;
  }
  default: return 0;
  }
}

// Finds the picture's ordinal within its fragment and takes the byte pair at that ordinal from the
// fragment's single 'cdat' sample. Whatever does not fit ends the method quietly with rec
// untouched, so bad captions do not fail the picture's read.
void CMFFmp4::readCaption608(const FragmentCursor& video, DFRAME* rec)
{
  // The fragment's caption sample holds a pair a frame of its pictures.
  FragmentCursor& c = m_index.cursor(kCc608);
  if (c.trackId == kNoTrack || video.moofIndex >= m_index.count() || !m_index.entry(video.moofIndex).frames608) return;
  uint32_t inFragment = video.sampleIndex;
  // sampleIndex counts within the current run only, so the samples of the earlier runs are added
  // to get the ordinal in the whole fragment.
  for (uint32_t r = 0; r < video.runIndex && r < video.runs.size(); ++r) inFragment += video.runs[r]->sampleCount;
  // The caption cursor stays loaded between calls, so the fragment is fetched again only when the
  // video has moved to another one or the cursor is not on its first run.
  if (!(c.positioned() && c.hasData && c.moofIndex == video.moofIndex && c.runIndex == 0) &&
      m_index.LoadTrackFragment(video.moofIndex, 0, c.trackId, true, c) != 0)
    return;
  uint32_t at = 0;
  const TrunRecord* run = c.run();
  if (!run || !run->sampleCount || !c.offset(0, &at)) return;
  const uint32_t size = c.size(0);
  // The sample needs 8 bytes before the box header may be read. The sum is done in 64 bits because
  // two 32-bit values could wrap and pass the test.
  if (size < 8 || uint64_t(at) + size > c.samples.size()) return;
  const uint8_t* box = c.samples.data() + at;
  const uint32_t boxSize = uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | box[3];
  if (memcmp(box + 4, "cdat", 4) != 0 || boxSize < 8 || boxSize > size) return;
  // Pairs follow the 8-byte box header: picture 5 of the fragment has its pair at 8 + 10 = 18, so
  // the box must be at least 20 bytes long.
  const uint64_t pair = 8 + uint64_t(inFragment) * 2;
  if (pair + 2 > boxSize) return;
  dframeSetCaptions(rec, 0x100u, box + pair, 2);
}

// Works like readCaption608 but picks a whole sample by the picture's ordinal and builds the
// caption area in rec itself. The record changes only once the packet is known to fit.
void CMFFmp4::readCaption708(const FragmentCursor& video, DFRAME* rec)
{
  // A sample a frame: its 'ccdp' box.
  FragmentCursor& c = m_index.cursor(kCc708);
  if (c.trackId == kNoTrack || video.moofIndex >= m_index.count() || !m_index.entry(video.moofIndex).frames708) return;
  uint32_t inFragment = video.sampleIndex;
  for (uint32_t r = 0; r < video.runIndex && r < video.runs.size(); ++r) inFragment += video.runs[r]->sampleCount;
  if (!(c.positioned() && c.hasData && c.moofIndex == video.moofIndex) || c.runIndex != 0) {
    if (m_index.LoadTrackFragment(video.moofIndex, 0, c.trackId, true, c) != 0) return;
  }
  const TrunRecord* run = c.run();
  if (!run || inFragment >= run->sampleCount) return;
  uint32_t at = 0;
  if (!c.offset(inFragment, &at)) return;
  const uint32_t size = c.size(inFragment);
  if (size <= 8 || uint64_t(at) + size > c.samples.size()) return;
  const uint8_t* box = c.samples.data() + at;
  if (memcmp(box + 4, "ccdp", 4) != 0) return;
  const uint8_t* payload = box + 8;
  const uint32_t n = size - 8;
  // The area: four leading bytes, then the ancillary identifiers, the
  // count and the packet (a bare packet gets the identifiers added).
  uint8_t* area = rec->caption;
  uint32_t length;
  // 0x96 0x69 opens a bare caption distribution packet, whose third byte is its own length. That
  // length is capped at the bytes present. A 73-byte packet gives 4 zero bytes, 3 identifier and
  // count bytes and the packet, 80 in all.
  if (n >= 3 && payload[0] == 0x96 && payload[1] == 0x69) {
    const uint32_t cdp = std::min<uint32_t>(payload[2], n);
    if (7 + cdp > sizeof rec->caption) return;
    memset(area, 0, 4);
    area[4] = 0x61, area[5] = 0x01, area[6] = uint8_t(cdp);
    memcpy(area + 7, payload, cdp);
    length = 7 + cdp;
  } else {
    if (4 + n > sizeof rec->caption) return;
    memset(area, 0, 4);
    memcpy(area + 4, payload, n);
    length = 4 + n;
  }
  rec->captionLength = length;
  rec->captionFlags |= 0x1000u;
}

// Places the video cursor on the frame, by one step when reads come in order and by a search
// otherwise, then hands out either the sample's bytes or its place in the file. Failures from the
// cursor step onward set nextFrame to -1, which no frame number equals, so the next read searches
// afresh.
uint32_t CMFFmp4::readVideo(uint32_t frame, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = m_streams[0];
  if (!rec) return holder && frame < m_length ? m_vidInfo.bmi.sizeImage : 0;
  if (!holder || !m_root) return kFail;
  rec->frameNumber = int32_t(frame);
  rec->tc1 = tcconvWrapFrames(frame + uint32_t(std::max(m_startTC, 0)), 1);
  rec->tc2 = rec->tc1;
  // A frame past the end still gets its number and timecodes. nextFrame moves on, but the cursor
  // and lastFrame stay where they were.
  if (frame >= m_length) {
    rec->length = 0;
    holder->nextFrame = int64_t(frame) + 1;
    return kPastEnd;
  }
  FragmentCursor& c = m_index.cursor(kVideo);
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  // Tested before the cursor moves, so a refused record leaves the in-order state intact.
  if (reference && rec->version != DFRAME_VERSION) return kWrongRecord;
  // nextFrame alone does not prove that the cursor is on the previous picture, since a read past
  // the end advances it without moving the cursor. lastFrame confirms it, and only then is a
  // single step enough.
  if (int64_t(frame) == holder->nextFrame && c.positioned() && c.hasData && holder->lastFrame == int64_t(frame) - 1) {
    if (m_index.Advance(c, true) != 0) {
      LogError("Unable to find correct video chunk for this frame");
      holder->nextFrame = -1;
      return kFail;
    }
  } else if (m_index.LocateVideoFrame(frame, true, c) != 0) {
    holder->nextFrame = -1;
    return kFail;
  }
  const uint32_t k = c.sampleIndex;
  const uint32_t size = c.size(k);
  uint32_t at = 0;
  if (!c.offset(k, &at)) {
    LogError("Unable to find correct video chunk for this frame");
    holder->nextFrame = -1;
    return kFail;
  }
  rec->flags = SampleFlagsToFrameFlag(c.flags(k));
  // The offset is stored as a count of frames, measured by this sample's own duration: 2002 with a
  // duration of 1001 gives 2. A zero duration gives 0 instead of a division by zero, and the flag
  // is set for each nonzero offset.
  if (const int32_t offset = c.compositionOffset(k)) {
    const uint32_t duration = c.duration(k);
    const int64_t frames = duration ? offset / int32_t(duration) : 0;
    memcpy(rec->reserved8444, &frames, sizeof frames);
    rec->flags |= kCompositionStored;
  }
  if (reference) {
    rec->framesLeft = int32_t(m_length - frame);
    // The offset `at` counts from the start of the loaded samples, so adding chunkPosition turns
    // it into a position in the file.
    rec->position = int64_t(c.chunkPosition + at);
    rec->refSize = size;
  } else {
    if (!rec->data || rec->capacity < size) {
      ErrOut("fmp4 - frame %u of %u bytes does not fit the %u-byte buffer", frame, size, rec->capacity);
      // The cursor already stands on this frame. Without the reset, a retry with a larger buffer
      // would look like an in-order read and step on to the following sample.
      holder->nextFrame = -1;
      return kFail;
    }
    memcpy(rec->data, c.samples.data() + at, size);
    rec->length = size;
    // A record left with another frame's captions is cleared.
    rec->captionFlags = 0;
    rec->captionLength = 0;
    readCaption608(c, rec);
    // The 708 packet is used only when the 608 pair left captionLength at 0, so one record carries
    // one kind.
    if (!rec->captionLength) readCaption708(c, rec);
  }
  holder->lastFrame = frame;
  holder->lastSize = size;
  holder->nextFrame = int64_t(frame) + 1;
  return 0;
}

// Decodes the packet under the audio cursor and appends the result to s.pcm. It does not move the
// cursor; the caller steps it first. False means the packet could not be found, while one that
// fails to decode still counts as done.
bool CMFFmp4::decodeNext(SoundTrack& s)
{
  FragmentCursor& c = s.index->cursor(kAudio);
  const uint32_t k = c.sampleIndex;
  uint32_t at = 0;
  if (!c.offset(k, &at)) return false;
  const uint32_t size = c.size(k);
  const uint32_t duration = s.index->audioDuration(c, k);
  // Room for 8192 samples of each channel at two bytes apiece, 32768 bytes for stereo.
  const size_t room = 8192 * size_t(s.channels) * 2;
  m_scratch.resize(room);
  uint32_t outLen = 0;
  const int32_t left = s.decoder.DecodeFrameAudio(reinterpret_cast<int16_t*>(m_scratch.data()), &outLen,
                                                  c.samples.data() + at, size, 0, 0, uint32_t(room));
  const size_t before = s.pcm.size();
  const uint32_t channels = s.decoder.m_channels ? s.decoder.m_channels : s.channels;
  if (left < 0) {
    // A packet that does not decode becomes silence of its length.
    ErrOut("WARNING(kvx_fmp4): sound packet at %llu does not decode\n", (unsigned long long)(c.chunkPosition + at));
    // The silence keeps later sound in place, because readAudio computes positions from the length
    // of s.pcm: a stereo packet of 1024 adds 2048 zero values.
    s.pcm.resize(before + size_t(duration) * channels, 0);
  } else {
    // outLen counts bytes, while s.pcm holds 16-bit values.
    const size_t got = outLen / 2;
    s.pcm.resize(before + got);
    memcpy(s.pcm.data() + before, m_scratch.data(), got * 2);
  }
  return true;
}

// Restarts decoding for a jump: finds the packet holding the position, steps back, opens the
// decoder afresh and decodes one packet. The loop in readAudio decodes the rest up to the wanted
// range.
bool CMFFmp4::decodeFrom(SoundTrack& s, uint64_t position)
{
  FragmentIndex& index = *s.index;
  FragmentCursor& c = index.cursor(kAudio);
  // A decoder opened anew: the packets before the one wanted prime it.
  uint64_t start = 0;
  if (index.LocateAudioSample(position, false, c, &start) != 0) return false;
  // With packets of 1024, position 10000 lies in the packet starting at 9216, so decoding begins
  // 2048 earlier, at 7168. Near the start of the track it begins at 0.
  const uint64_t back = kPreRollPackets * std::max<uint32_t>(index.audioDuration(c, c.sampleIndex), 1);
  uint64_t from = start > back ? start - back : 0;
  if (index.LocateAudioSample(from, true, c, &from) != 0) return false;
  s.decoderRecord = XJQAUDIO{};
  s.decoderRecord.fccHandler = s.code == Fcc("ac-3") ? KVAD_FCC_AC3 : KVAD_FCC_AAC;
  s.decoderRecord.wfx.bitsPerSample = 16;
  s.decoderRecord.wfx.channels = uint16_t(s.channels);
  s.decoderRecord.wfx.samplesPerSec = s.rate;
  s.decoderRecord.wfx.blockAlign = uint16_t(2 * s.channels);
  const size_t n = std::min(s.config.size(), sizeof s.decoderRecord.extra);
  memcpy(s.decoderRecord.extra, s.config.data(), n);
  s.decoderRecord.wfx.extraSize = uint16_t(n);
  if (s.decoder.Init(&s.decoderRecord) != 0) {
    LogError("The sound decoder does not open");
    return false;
  }
  s.pcm.clear();
  // pcmStart is the track position of the first value in s.pcm, here the start of the priming
  // packet and not the position asked for.
  s.pcmStart = from;
  s.pcmValid = decodeNext(s);
  return s.pcmValid;
}

// Serves one channel pair as interleaved 16-bit stereo out of a sliding window of decoded sound,
// s.pcm, which begins at s.pcmStart. Reads in order extend the window by further packets; a jump
// rebuilds it through decodeFrom.
uint32_t CMFFmp4::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (m_companion) {
    const uint32_t r = m_companion->Read(frame, count, channelMask, type, rec, nullptr);
    // The mask has two bits a pair, and the lowest pair with a bit set is taken: 0x0C gives pair
    // 1. An empty mask ends at 16, which the next test keeps out of m_streams.
    uint32_t pair = 0;
    while (pair < 16 && !(channelMask & (3u << (2 * pair)))) ++pair;
    if (pair < 16)
      if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + pair]) hd->nextFrame = int64_t(frame) + count;
    return r;
  }
  // Past this test channelMask has at least one bit set, so the pair search below ends under 16
  // and can index m_streams.
  if (!m_audioCode || !(channelMask & m_audioMask) || m_sounds.empty()) {
    ErrOut("ReadFMP4(0x%lX)", (unsigned long)kNoAudio);
    return kNoAudio;
  }
  if (!rec) return m_audInfo.suggestedBufferSize;
  uint32_t pair = 0;
  while (pair < 16 && !(channelMask & (3u << (2 * pair)))) ++pair;
  // The track that holds the pair, and the pair within it.
  SoundTrack* track = m_sounds[0].get();
  for (const auto& t : m_sounds)
    if (pair >= t->firstPair && pair < t->firstPair + t->pairs) track = t.get();
  SoundTrack& s = *track;
  const uint32_t own = pair >= s.firstPair ? pair - s.firstPair : 0;
  // MF_FRAME_CONTINUE resumes where the previous decoding read ended, whichever track that read
  // used.
  const uint64_t position = frame == MF_FRAME_CONTINUE ? m_nextAudio : frame;
  if (type & MF_READ_REFERENCE) {
    if (rec->version != DFRAME_VERSION) return kWrongRecord;
    dframeSetRefName(rec, m_fileName);
    rec->framesLeft = int32_t(m_audInfo.length - std::min<uint64_t>(position, m_audInfo.length));
    const uint32_t ch = s.channels;
    // Layouts with no code of their own are folded: 3 channels report 2, 5 report 5, and 7 report
    // 1. Six channels give flags of 0x00100600.
    const uint32_t code = (ch == 2 || ch == 3) ? 2 : (ch == 4 || ch == 5 || ch == 6 || ch == 8 || ch == 10 ||
                                                      ch == 16 || ch == 22 || ch == 24 || ch == 32) ? ch : 1;
    rec->flags = code << 8 | 0x00100000u;
    return 0;
  }
  // One position of the pair takes 4 bytes, two 16-bit values, so 1024 positions need 4096 bytes.
  const uint64_t wanted = uint64_t(count) * 4;
  if (!rec->data || rec->capacity < wanted) return kFail;
  uint8_t* out = rec->data;
  rec->length = 0;
  const uint32_t channels = s.decoder.m_channels ? s.decoder.m_channels : s.channels;
  const uint64_t media = position;
  const uint64_t end = media + count;
  const uint64_t mediaEnd = s.length;
  // A jump (or a first read) decodes again from just before the position.
  const uint64_t held = s.pcmValid && channels ? s.pcm.size() / channels : 0;
  // A gap of up to 4096 positions beyond the held sound does not count as a jump: the loop below
  // decodes through it, which spares reopening the decoder and priming it again.
  if (!s.pcmValid || media < s.pcmStart || media > s.pcmStart + held + 4096) {
    if (media >= mediaEnd || !decodeFrom(s, media)) {
      // The mark moves on even when the read fails, so a continuing reader gets past the bad
      // stretch instead of meeting it again.
      m_nextAudio = position + count;
      return media >= mediaEnd ? kPastEnd : kFail;
    }
  }
  // Taken anew because decodeFrom may have opened the decoder since the count above, and the
  // decoder's own channel count governs how s.pcm is laid out.
  const uint32_t ch = s.decoder.m_channels ? s.decoder.m_channels : s.channels;
  // The cursor rests on the last packet decoded, so it must step before each decode. Running out
  // of packets ends the loop and leaves the copy below short.
  while (s.pcmStart + s.pcm.size() / ch < end) {
    if (s.index->Advance(s.index->cursor(kAudio), true) != 0 || !decodeNext(s)) break;
  }
  // Copy the pair; what the file does not hold stays short.
  uint32_t copied = 0;
  for (uint64_t n = media; n < end; ++n) {
    if (n < s.pcmStart) {
      memset(out + 4 * copied, 0, 4);
    } else {
      const uint64_t i = (n - s.pcmStart) * ch;
      if (i + ch > s.pcm.size()) break;
      // Pair 1 of a six-channel track takes values 2 and 3. A mono track fills both sides with its
      // one channel, and the last channel of an odd layout gets a silent right side, as with pair
      // 2 of five channels.
      const int16_t l = s.pcm[i + 2 * own < i + ch ? i + 2 * own : i];
      const int16_t r = 2 * own + 1 < ch ? s.pcm[i + 2 * own + 1] : (ch == 1 ? l : 0);
      memcpy(out + 4 * copied, &l, 2);
      memcpy(out + 4 * copied + 2, &r, 2);
    }
    ++copied;
  }
  rec->length = copied * 4;
  // A short read is logged but still returns 0; rec->length tells the caller how much arrived.
  if (copied != count)
    ErrOut("Wrong samples returned %d requested %d", int(copied), int(count));
  // What lies before this read is not needed again by reads in order.
  if (media > s.pcmStart + 8192) {
    // Keeps 4096 positions before this read for small steps back. With media 20000 and pcmStart
    // 8000, 7904 are dropped and pcmStart becomes 15904. Whole positions are dropped and pcmStart
    // moves by the same number, so the index computed from it stays right.
    const uint64_t drop = std::min<uint64_t>(media - s.pcmStart - 4096, s.pcm.size() / ch);
    s.pcm.erase(s.pcm.begin(), s.pcm.begin() + ptrdiff_t(drop * ch));
    s.pcmStart += drop;
  }
  m_nextAudio = position + count;
  if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + pair]) hd->nextFrame = int64_t(position + count);
  return 0;
}

} // namespace fmp4
