// Sound of MXF files: set-up at open and the audio read path (data, size
// requests, file references, separate sound files).
#include "kvMXFClass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framemem.h"
#include "kvlog.h"
#include "kvresult.h"
#include "mxfinternal.h"
#include "mxfsoundelements.h"

using namespace mxfplug;

namespace {

constexpr uint32_t kSoundSwitchedOff = 0x200000u;  // open flag: the caller wants no sound
constexpr uint32_t kReadTemporaryFailed = 0xE8022020u;
constexpr uint32_t kNoSideSound = 0xE8024005u;
constexpr uint32_t kFccAac = 0x61616320u;

// The codes SetUpSound makes a decoder for. ReadSound sends the same codes to its two compressed
// readers, so the two lists must change together.
bool IsCompressedCode(uint32_t c)
{
  return c == 0x2E6D7031u || c == 0x2E6D7032u || c == 0x2E6D7033u || c == kFccAac || MxfIsAc3Family(c);
}

uint32_t OutFrameBytes(const XJQAUDIO& a) { return MxfSoundOutFrameBytes(a.wfx.bitsPerSample ? a.wfx.bitsPerSample : 16); }

// Flags word bits of a reference answer: the sample width.
uint32_t WidthBits(uint32_t bits)
{
  // Any other width, 16 included, is marked as 16 bits.
  return bits == 20 ? 0x200000u : bits == 24 ? 0x400000u : bits == 32 ? 0x1000000u : 0x100000u;
}

}  // namespace

// Completes m_audio step by step: defaults, sound length, block sizes, then a stream holder per
// channel. Only then does it copy the result to m_audInfo and m_vidInfo, which ReadSound works
// from. Returns 0 on success and also when the file has no sound.
uint32_t CMFMXF::SetUpSound(uint32_t fileType)
{
  (void)fileType;
  XJQAUDIO& a = m_audio;
  XJQVIDEO& v = m_video;
  const uint32_t channels = a.wfx.channels;
  if (channels == 0) {
    // No sound: no sound length either (the index rules derive one from
    // the frame count whatever the file holds).
    m_audioChannelMask = 0;
    a.length = 0;
    return 0;
  }
  // Broadcast sound without a stated rate (D-10 files leave it to the
  // element) is 48 kHz.
  if (a.wfx.samplesPerSec == 0) a.wfx.samplesPerSec = 48000;
  if (a.wfx.bitsPerSample == 0) a.wfx.bitsPerSample = 16;
  const uint32_t sps = a.wfx.samplesPerSec;

  if (m_hasVideo) {
    m_sys.rate = v.rate;
    m_sys.scale = v.scale;
    const double fps = v.scale ? double(v.rate) / v.scale : 0;
    // The old value is kept because a length derived from the frame count earlier was made with
    // it; the test below recognises such a length by repeating the product.
    const double oldSpf = MxfParseState::m_samplesPerFrame;
    // The sound of a frame follows the picture rate.
    if (fps > 0) MxfParseState::m_samplesPerFrame = sps / fps;
    const uint32_t vlen = v.length;
    const uint32_t derived = MxfCountOf(double(vlen) * oldSpf);
    // A length that is missing, unknown or merely follows from the picture count is replaced by
    // the cadence's count. Any other value is taken as a real sample count and stays.
    if (fps > 0 && (a.length == vlen || a.length == 0 || a.length == 0xFFFFFFFFu || a.length == derived))
      a.length = MxfCadenceSamples(vlen, sps, v.rate, v.scale);
  } else {
    // The index counts samples when its edit rate is the sample rate; the
    // file is then offered at 29.97 frames a second like one of audio rate.
    const bool sampleEditRate =
        m_indexTable && m_indexTable->EditRateNum() > 0 && m_indexTable->EditRateDen() > 0 &&
        uint32_t(m_indexTable->EditRateNum() / m_indexTable->EditRateDen()) == sps;
    // At an audio edit rate one frame would be one sample. With 30000/1001 a frame of 48000 Hz
    // sound holds 1601.6 samples instead.
    if (v.rate == 0 || v.scale == 0 || v.rate == 44100 || v.rate == 48000 || sampleEditRate) {
      v.rate = 30000;
      v.scale = 1001;
    }
    m_sys.rate = v.rate;
    m_sys.scale = v.scale;
  }

  m_audioChannelMask = MxfChannelMask(channels);
  // Widths above 16 bits take four bytes a sample, so 24-bit stereo has blocks of 8 bytes, not 6.
  a.wfx.blockAlign = static_cast<uint16_t>(channels * (a.wfx.bitsPerSample <= 16 ? 2 : 4));

  if (m_hasVideo) {
    // A picture count of 0xFFFFFFFF means unknown and is not compared with the sound length.
    if (a.length == 0 || (v.length != 0xFFFFFFFFu && v.length >= a.length)) {
      // Fewer samples than pictures: the file's timing cannot be trusted.
      Caution("MXF sound has no usable length");
      Close();
      return kOpenFailed;
    }
  } else {
    // The 16-bit field can wrap to 0 (16384 channels of 4 bytes make 65536), and the block size is
    // a divisor below.
    if (a.wfx.blockAlign == 0) a.wfx.blockAlign = 4;
    const double fps = double(v.rate) / v.scale;
    MxfParseState::m_samplesPerFrame = sps / fps;
    const int64_t S = m_mxfFileSize, B = m_firstEssencePos;
    if (SoundClipWrapped()) {
      // The element's own length bounds the sound; the track may say less.
      uint64_t samples = m_soundClipLength / SoundSampleFrameBytes();
      if (m_soundTrackDuration > 0 && uint64_t(m_soundTrackDuration) <= samples)
        samples = uint64_t(m_soundTrackDuration);
      // The cap stays one below 0xFFFFFFFF, which stands for an unknown length.
      a.length = static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFFEu));
    } else {
      const uint32_t ba = a.wfx.blockAlign;
      // A length that is unknown or smaller than the bytes after the essence start could hold is
      // counted again from the file size. With 400000 such bytes and blocks of 4, anything under
      // 100000 samples is replaced.
      if (S > B + 24 && (a.length == 0xFFFFFFFFu || a.length < uint64_t(S - B - 24) / ba)) {
        if (m_audioBlockAlign) {
          a.length = static_cast<uint32_t>(std::min<int64_t>((S - B - 24) / m_audioBlockAlign, 0xFFFFFFFEll));
          uint32_t frames = MxfCountOf(a.length / MxfParseState::m_samplesPerFrame);
          // The total is raised here because the track duration is compared with it further down.
          if (frames > m_sys.totalFrames) m_sys.totalFrames = frames;
        } else {
          a.length = 0;
        }
      } else if (S <= 0) {
        a.length = MxfCountOf(m_sys.totalFrames * MxfParseState::m_samplesPerFrame);
      }
      const int64_t d = m_soundTrackDuration;
      if (a.fccHandler == 0x2E6D7032u) {
        if (d > 0) a.length = static_cast<uint32_t>(d);
      } else if (d > 0 && d < S && double(d) > m_sys.totalFrames * MxfParseState::m_samplesPerFrame) {
        a.length = static_cast<uint32_t>(d);
      }
    }
    // Without pictures the frame count comes from the samples, so the video length and the system
    // totals all follow the sound.
    const uint32_t frames = MxfCountOf(a.length / MxfParseState::m_samplesPerFrame + 0.5);
    v.length = frames;
    m_sys.totalFrames = m_sys.length = frames;
    if (m_audioBlockAlign < a.wfx.blockAlign) m_audioBlockAlign = a.wfx.blockAlign;
    // Makes the first ReadSound set the sample clock again from the final rates.
    m_soundPending = true;
  }
  if (a.length == 0) {
    Caution("MXF sound has no usable length");
    a.wfx.channels = 0;
    m_audioChannelMask = 0;
    return m_hasVideo ? 0 : Fail(KVERR_MF_NO_CHANNELS, "No audio or video channels in file");
  }

  a.wfx.avgBytesPerSec = sps * a.wfx.blockAlign;
  // Rate over scale gives the sample rate: 192000 bytes a second over blocks of 4 is 48000.
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  // One sample more than the average leaves room for the longer frames of an uneven cadence, such
  // as 1602 where the average is 1601.6.
  a.suggestedBufferSize = static_cast<uint32_t>((MxfParseState::m_samplesPerFrame + 1) * OutFrameBytes(a));

  // One holder a channel; a holder serves one pair in the output layout.
  for (uint32_t i = 0; i < channels && i < MF_AUDIO_STREAMS; ++i) {
    tagMFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + i];
    // A holder that already exists is kept with the format it has.
    if (h) continue;
    h = m_AllocAStream();
    if (!h) return Fail(KVERR_MF_NO_STREAM_HOLDER, "Open");
    h->format.audio = a;
    h->kind = MFSTREAM_AUDIO;
    h->format.audio.wfx.channels = 2;
    h->format.audio.wfx.blockAlign = static_cast<uint16_t>(OutFrameBytes(a));
    if (IsCompressedCode(a.fccHandler)) {
      // A failed allocation leaves the slot empty and does not stop the open.
      m_audioDecoder[i].reset(new (std::nothrow) KV_Audio_Decode());
      XJQAUDIO f = h->format.audio;
      // Only the decoder's copy of the format gets the translated code; the holder keeps the
      // file's own.
      f.fccHandler = MxfSoundDecoderCode(f.fccHandler);
      if (m_audioDecoder[i]) m_audioDecoder[i]->Init(&f);
    }
  }

  // Bits 16 to 22 tell the channel layout: mono, stereo, four channels or, with all seven set,
  // another multichannel layout. They stay clear when no layout is known.
  a.audioTypeFlags &= 0xFF80FFFFu;
  if (m_monoTrack) a.audioTypeFlags = 0x10000u;
  else if (m_stereoTrack) a.audioTypeFlags = 0x20000u;
  else if (m_channelsPerElementKnown) a.audioTypeFlags = m_channelsPerElement == 4 ? 0x30000u : 0x7F0000u;
  else if (m_multichannelTrack) a.audioTypeFlags = channels == 4 ? 0x30000u : 0x7F0000u;

  m_audInfo = a;
  m_vidInfo = v;
  m_audioMask = m_audioChannelMask;
  m_recalcAudio();
  MxfCadence cadence{m_audClkPosition, m_audClkRemainder, m_audClkDen, m_audClkNum, CAMediaFile::m_samplesPerFrame};
  MxfSetAudioCadence(cadence, sps, v.rate, v.scale);
  return 0;
}

// Passes a request to the separate sound files: one file a channel (mono), one a pair (stereo), or
// a single file for all channels. When *served comes back false there are none, and the caller
// must read the file's own sound; the return value then says nothing.
uint32_t CMFMXF::ReadSoundChildren(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec,
                                   bool* served)
{
  *served = false;
  if (!m_audioFilesMono && !m_audioFilesStereo && !m_audioFilesMulti) return 0;
  *served = true;
  const bool reference = (type & kReferenceBit) != 0;
  CMFMXF* child = nullptr;
  uint32_t mask = 3;
  if (m_audioFilesMono) {
    CMFMXF* left = channel < uint32_t(kSideFiles) ? m_sideFile[channel] : nullptr;
    CMFMXF* right = channel + 1 < uint32_t(kSideFiles) ? m_sideFile[channel + 1] : nullptr;
    // A reference can name only one file, so the requested channel's file answers alone and no
    // pair is joined.
    if (reference) {
      if (!left) return kNoSideSound;
      return left->Read(frame, count, 1, type, rec, nullptr);
    }
    if (left && right) {
      // Two mono files make the pair: each child reads into a record of
      // its own and the two are joined side by side.
      constexpr uint32_t kBytes = 1u << 20;
      // The two 1 MiB buffers are made on first use and kept for later reads. A failed resize
      // throws while a failed new gives null; both end in the same null test.
      if (!m_sideSound) {
        m_sideSound.reset(new (std::nothrow) SideSoundScratch);
        try {
          if (m_sideSound)
            for (auto& d : m_sideSound->data) d.resize(kBytes);
        } catch (const std::bad_alloc&) {
          m_sideSound.reset();
        }
        if (!m_sideSound) return kReadTemporaryFailed;
      }
      DFRAME* t[2] = {&m_sideSound->rec[0], &m_sideSound->rec[1]};
      uint32_t result = 0;
      CMFMXF* kids[2] = {left, right};
      for (int k = 0; k < 2 && result == 0; ++k) {
        std::memset(t[k], 0, sizeof(DFRAME));
        t[k]->version = kFrameVersion;
        t[k]->flags = rec->flags;
        t[k]->data = m_sideSound->data[k].data();
        t[k]->capacity = kBytes;
        // An empty answer counts as a failure too, since the join needs sound from both files.
        if (kids[k]->Read(frame, count, 3, type, t[k], nullptr) != 0 || t[k]->length == 0) result = KVERR_MF_READ_FAILED;
      }
      if (result == 0) {
        // Each child gives its one channel on both sides of its frames.
        const uint32_t fb = OutFrameBytes(m_audio);
        const uint32_t half = fb / 2;
        // The shorter file and the caller's capacity limit the result: 6400 and 6404 bytes in
        // frames of 4 give 1600 frames.
        uint32_t frames = std::min(t[0]->length, t[1]->length) / fb;
        frames = std::min(frames, rec->capacity / fb);
        for (uint32_t i = 0; i < frames; ++i) {
          // With frames of 4 bytes, bytes 0 and 1 come from the first file and bytes 2 and 3 from
          // the second.
          std::memcpy(rec->data + size_t(i) * fb, t[0]->data + size_t(i) * fb, half);
          std::memcpy(rec->data + size_t(i) * fb + half, t[1]->data + size_t(i) * fb, half);
        }
        rec->length = frames * fb;
      }
      return result;
    }
    // Only the requested channel's own file is required. If just its neighbour is absent, the file
    // is read alone.
    if (!left) {
      rec->length = 0;
      return KVERR_MF_READ_FAILED;
    }
    child = left;
    mask = 1u << (channel % 2);
    return child->Read(frame, count, mask, type, rec, nullptr);
  }
  if (m_audioFilesStereo) {
    // Channels 4 and 5 both lead to file 2, which is read with both its channels.
    child = channel / 2 < uint32_t(kSideFiles) ? m_sideFile[channel / 2] : nullptr;
    mask = 3;
  } else {
    child = m_sideFile[0];
    // One bit a channel: channel 5 asks for mask 32.
    mask = 1u << channel;
  }
  if (!child) return reference ? kNoSideSound : KVERR_MF_READ_FAILED;
  return child->Read(frame, count, mask, type, rec, nullptr);
}

// Serves three kinds of request: a buffer size in bytes when rec is null, a file reference when
// the reference bit is set, and sound data otherwise. Here frame and count are in samples, and the
// channel's holder remembers where the next read goes on.
uint32_t CMFMXF::ReadSound(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = SoundHolder(channel);
  if (!holder || (m_openFileType & kSoundSwitchedOff) || channel >= m_audInfo.wfx.channels)
    return rec ? KVERR_MF_NO_CHANNELS : 0;
  const XJQAUDIO& a = m_audInfo;
  const uint32_t fb = holder->format.audio.wfx.blockAlign ? holder->format.audio.wfx.blockAlign : OutFrameBytes(a);
  if (!rec) {
    // The addition rounds a broken sample count up: 1601.6 becomes 1602.599, which at 4 bytes
    // gives 6410, enough for 1602 samples.
    double spf = MxfParseState::m_samplesPerFrame + 0.999;
    if (m_fieldPerEditUnit) spf *= 2;
    return static_cast<uint32_t>(spf * fb);
  }
  const bool reference = (type & kReferenceBit) != 0;
  if (m_soundPending && !m_hasVideo) {
    // The first read of a file without pictures fixes its sample clock.
    m_sysInfo.rate = m_vidInfo.rate;
    m_sysInfo.scale = m_vidInfo.scale;
    MxfCadence cadence{m_audClkPosition, m_audClkRemainder, m_audClkDen, m_audClkNum, CAMediaFile::m_samplesPerFrame};
    MxfSetAudioCadence(cadence, a.wfx.samplesPerSec, m_vidInfo.rate, m_vidInfo.scale);
    CAMediaFile::m_samplesPerFrame = static_cast<uint32_t>(double(m_audClkNum) / double(m_audClkDen ? m_audClkDen : 1));
    m_soundPending = false;
  }
  // This value asks to go on where the last read ended, or at 0 if the holder has no valid
  // position.
  if (frame == 0xFFFFFFFFu) {
    frame = holder->nextFrame > 0 ? static_cast<uint32_t>(holder->nextFrame) : 0;
    // A start one sample away from the expected one is not treated as a jump.
    m_audClkPosition = frame;
  } else if (!reference && (holder->nextFrame < 0 || std::llabs(holder->nextFrame - int64_t(frame)) >= 2)) {
    holder->nextFrame = frame;
    m_audClkPosition = frame;
  }
  // This must come before the subtraction below, which would wrap for a start past the end.
  if (frame >= a.length) {
    ErrOut("Audio read beyond end of available audio %d Length %d\n", int(frame), int(a.length));
    if (reference) {
      rec->position = -1;
      rec->refSize = 0;
    }
    return kPastEnd;
  }
  // With 100000 samples in all, a request for 1601 at 99000 is cut to 1000.
  if (count > a.length - frame) count = a.length - frame;
  const uint32_t bits = a.wfx.bitsPerSample;

  if (reference) {
    if (rec->version != kFrameVersion) {
      holder->lastSize = fb ? rec->refSize / fb : 0;
      holder->nextFrame = int64_t(frame) + holder->lastSize;
      return KVERR_MF_FRAME_VERSION;
    }
    rec->framesLeft = static_cast<int32_t>(a.length - frame);
    bool served = false;
    uint32_t r = ReadSoundChildren(frame, count, channel, type, rec, &served);
    if (served) {
      if (r != 0) return r;
      // The child's flags give the bytes per sample, where 20 and 24 bits both take 3. So 9600
      // bytes of 24-bit stereo move the position on by 1600 samples.
      const uint32_t w = rec->flags & 0x100000u ? 2 : rec->flags & 0x600000u ? 3 : rec->flags & 0x1000000u ? 4 : 2;
      const uint32_t ch = std::max<uint32_t>(1, (rec->flags >> 8) & 0xFF);
      holder->lastSize = rec->refSize / (w * ch);
      holder->nextFrame = int64_t(frame) + holder->lastSize;
      return 0;
    }
    // Channel layout of the referenced bytes, then the sample width.
    uint32_t layout = m_monoTrack ? 1 : m_stereoTrack ? 2 : SoundChannelsPerElement();
    // Old channel and width bits are cleared first, as leftovers would mark two widths at once.
    // Stereo at 24 bits sets 0x400200.
    rec->flags = (rec->flags & ~0x017FFF00u) | (layout & 0xFF) << 8 | WidthBits(bits);
    uint32_t next = frame;
    uint32_t size = ReferenceSound(rec, frame, channel, count, &next);
    holder->lastSize = size;
    holder->nextFrame = next;
    holder->lastFrame = holder->nextFrame;
    // The strict comparison leaves room for the terminating zero.
    if (!RawSideSound() && rec->data && rec->capacity > m_openPath.size())
      std::memcpy(rec->data, m_openPath.c_str(), m_openPath.size() + 1);
    return 0;
  }

  // Data.
  rec->length = 0;
  bool served = false;
  uint32_t r = ReadSoundChildren(frame, count, channel, type, rec, &served);
  int64_t got = 0;
  if (served) {
    if (r != 0) {
      ErrOut("MXF Audio Read failed(0x%lX)", static_cast<unsigned long>(KVERR_MF_READ_FAILED));
      return KVERR_MF_NO_DATA;
    }
    got = rec->length;
  } else if (!rec->data) {
    // The order of these tests matters: raw side sound goes before the codes, and the compressed
    // codes go before the wrapping tests, so compressed sound reaches its decoder however it is
    // wrapped.
    got = 0;
  } else if (RawSideSound()) {
    got = ReadRawSideSound(rec->data, rec->capacity, frame, count);
  } else if (a.fccHandler == 0x2E6D7031u || a.fccHandler == 0x2E6D7032u || a.fccHandler == 0x2E6D7033u) {
    got = ReadMpegClipSound(rec->data, rec->capacity, frame, channel, count);
  } else if (a.fccHandler == kFccAac || MxfIsAc3Family(a.fccHandler)) {
    got = ReadCompressedBodySound(rec->data, rec->capacity, frame, channel, count);
  } else if (m_essenceKind == 26) {
    got = ReadSpanSound(rec->data, rec->capacity, frame, channel, count);
  } else if (SoundClipWrapped()) {
    got = ReadClipWrappedSound(rec->data, rec->capacity, frame, channel, count);
  } else {
    got = ReadFrameWrappedSound(rec->data, rec->capacity, frame, channel, count);
  }
  // An empty read and a reader's negative result give the same answer, and the position stays
  // where it was.
  if (got <= 0) {
    rec->length = 0;
    ErrOut("MXF Audio Read failed(0x%lX)", static_cast<unsigned long>(KVERR_MF_NO_DATA));
    return KVERR_MF_NO_DATA;
  }
  rec->length = static_cast<uint32_t>(got);
  // The position moves by what was delivered, not by count, so after a short read the next one
  // continues without a gap.
  const uint32_t samples = rec->length / fb;
  holder->nextFrame = int64_t(frame) + samples;
  holder->lastFrame = holder->nextFrame;
  holder->lastSize = samples;
  CAMediaFile::m_samplesPerFrame = samples;
  m_audClkPosition = holder->nextFrame;
  rec->frameNumber = static_cast<int32_t>(frame);
  return 0;
}
