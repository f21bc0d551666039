// Small parsers of the received video and sound that the sink shares with
// its writers: the timecode a stream carries (HEVC time code SEI, H.264
// picture timing clock time stamps, Evertz LTC packets) or the time of day
// instead, the field order of HEVC picture timing, the decoder
// configuration boxes ('avcC', 'hvcC') placed behind the bitmap header of a
// video record, the audio frames of a payload, and the alarm table with its
// level-spike check. Every reader is bounded by its length; nothing here
// reads past what it was given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "xjqrecords.h"

namespace hevcps {
class HEVC_SPS;
class HEVC_PPS;
}

namespace wexl {

// Picture-type flags of frame records and write entries.
constexpr uint32_t kPicMask = 0xB0000000u, kPicI = 0x10000000u, kPicB = 0x20000000u, kPicP = 0x80000000u;

// Timecode source kinds: the running count, LTC from a metadata packet,
// the time-code SEI of the video; a requested source of kTcDetect lets the
// stream choose.
constexpr int32_t kTcSourceLtc = 5, kTcSourceSei = 7, kTcSourceTimeOfDay = 4, kTcDetect = 1000;
constexpr uint32_t kNoTimecode = 0xFFFFFFFFu;

// The timecode state of a sink.
struct TimecodeState {
  int32_t type = -1;                 // TCConv rate code, -1 unknown
  int32_t source = 1;                // active source kind
  int32_t requested = kTcDetect;     // the source asked for
  uint32_t current = kNoTimecode;    // frame count
  int32_t offsetFrames = 0;          // time offset (UTC to local), frames of `type`
  bool utcToLocal = false;           // "UTCToLocalTC"
  bool fixEvertzSei = false;         // "FixEvertzSEITC"
  bool streamOpen = false;           // the LTC stream is read only once the capture runs
  uint16_t timecodePid = 0;          // 1 once an SEI time code was read
  uint32_t videoRate = 0, videoScale = 1;
  // LTC readings.
  uint32_t ltcPackets = 0;
  uint64_t ltcPts = 0;               // PES time of the last reading, 0 unknown
  uint8_t userBytes[4] = {};
  uint32_t userBits = 0, startUserBits = 0;
  uint32_t startValue = kNoTimecode; // a start timecode the capture was given
  uint64_t updatedMs = 0;            // monotonic time of the last reading
};

// An HEVC time code SEI message (payload type 136), `payload` at its size
// byte: the first clock time stamp as a frame count of the state's type
// (-1 when it carries none or is cut short). Sets the source (SEI, when the
// stream may choose), the timecode PID mark and a missing type.
int32_t TimecodeFromSei(TimecodeState& tc, const uint8_t* payload, size_t length);
// An H.264 picture timing SEI message (payload type 1), `payload` at its
// first payload byte, read with the SPS's delay lengths: the first clock
// time stamp as a frame count, -1 without one (or without pic_struct in
// the SPS, which leaves the message without time stamps).
int32_t TimecodeFromH264PicTiming(TimecodeState& tc, const uint8_t* sps, size_t spsLength, const uint8_t* payload,
                                  size_t length);
// The field order of an HEVC picture timing message (its first payload
// byte on): 0 none, 1 top field first, 2 bottom field first; 0 without
// the SPS's frame-field information.
int32_t HevcFieldOrder(const hevcps::HEVC_SPS* sps, const uint8_t* payload, size_t length);
// A PES packet of the LTC stream (an Evertz LTC PID): 0 when its timecode
// was taken, -1 otherwise (then only the type follows the video rate).
int32_t TimecodeFromLtcPacket(TimecodeState& tc, const uint8_t* pes, size_t length);
// The time of day as a frame count of `type` (frames of the current second
// from its milliseconds at the type's rate); `ms`, when given, the
// monotonic milliseconds of the reading.
uint32_t TimeOfDayTimecode(uint32_t* ms, int32_t type);

// The bytes of an RBSP (emulation prevention removed) of a NAL unit body.
std::vector<uint8_t> NalPayload(const uint8_t* data, size_t size);
// The SEI messages of an RBSP: type, the offset of the size byte's
// successor (the payload) and size; a message running past the end ends
// the list.
struct SeiMessage {
  uint32_t type = 0, size = 0;
  size_t offset = 0;
  size_t sizeByte = 0;  // where the last size byte is
};
std::vector<SeiMessage> SeiMessages(const uint8_t* rbsp, size_t size);

// Decoder configuration boxes written behind the bitmap header of `vid`
// (its palette room), the header's size raised by the box. 0 and the
// record left as it was when a set is missing or the box would not fit.
// BuildAvcC also sets the interlace flag (0x100) from the SPS.
uint32_t BuildAvcC(XJQVIDEO* vid, const uint8_t* sps, size_t spsLength, const uint8_t* pps, size_t ppsLength);
uint32_t BuildHvcC(XJQVIDEO* vid, const uint8_t* vps, size_t vpsLength, const uint8_t* sps, size_t spsLength,
                   const uint8_t* pps, size_t ppsLength);

// The first four-byte start code 00 00 00 01 whose NAL header byte lies
// within `length`: its pointer, the header byte and the code's position
// through the outs (when given); null when none or `length` <= 3.
const uint8_t* FindStartCode(const uint8_t* data, size_t length, uint8_t* nalHeader, size_t* position);
// The first start code (four bytes, or three) not followed by an access
// unit delimiter (H.264 type 9, HEVC 35), else the last one found; null
// when none.
const uint8_t* FindStartCodeAfterAud(bool hevc, const uint8_t* data, size_t length);
// Picture-type flags of an H.264 NAL unit as received (header byte
// first; a fragmentation unit's slice header follows its FU header): I for
// IDR, else the slice header's type; P for anything else.
uint32_t H264PictureType(const uint8_t* nal, size_t length);
// A PES time stamp worth comparing: below 900,001 (a stream's start) or
// within 900,000 (10 s) of the reference on either side, across the wrap.
bool PtsNearby(uint64_t reference, uint64_t value);
// The position of the start code (four bytes or three) of the first access
// unit delimiter that announces an I picture (H.264 primary_pic_type /
// HEVC pic_type 0); 0 when there is none.
size_t FirstIPictureOffset(bool hevc, const uint8_t* data, size_t length);

// What an HEVC access unit holds, read from its NAL units.
struct HevcScanState {
  bool bFramesSeen = false;
  bool fieldOrderKnown = false;  // picture timing no longer read once set
  uint32_t seiValue = 0;         // high nibble of the last picture timing message
  uint32_t seiRepeat = 0;        // cleared when that value repeats after B frames
  uint32_t frameNumber = 0;      // unknown SEI types are logged at frame 1
  const hevcps::HEVC_SPS* sps = nullptr;
  const hevcps::HEVC_PPS* pps = nullptr;  // with it slices give their own type
};
struct HevcAccessUnit {
  uint32_t auType = 0;        // picture type of the access unit delimiter, 0 none
  uint32_t pictureFlags = 0;  // kPicI / kPicP / kPicB
  int32_t fieldOrder = 0;     // 0 none, 1 top first, 2 bottom first
  int32_t timecode = -1;      // time code SEI frame count, -1 none
  bool pictureFound = false, parameterSetsSeen = false, seiTimingSeen = false;
};
// `au.auType` comes in as the previous unit's delimiter type (kept when
// the unit has no delimiter of its own). Bounded by `length`.
void ScanHevcAccessUnit(HevcScanState& st, TimecodeState& tc, HevcAccessUnit& au, const uint8_t* data,
                        size_t length);

// The most recent frame lengths, I pictures apart from the others, as many
// of each as frames in a second (at most 60); -1 a free entry.
struct FrameSizeHistory {
  std::vector<int64_t> iSizes, otherSizes;
  bool iFull = false, otherFull = false;
};
void RecordFrameSize(FrameSizeHistory& h, uint32_t length, uint32_t rate, uint32_t scale, bool iPicture);

// An MPEG audio frame header (0xFF, then a byte above 0xDF): layer 1 to
// 3, sample rate, bit rate in kb/s and the padding slot; false when `p`
// holds none.
struct MpegAudioHeader {
  uint32_t layer = 0, rate = 0, kbps = 0, padding = 0;
  bool mpeg1 = false;
};
bool ReadMpegAudioHeader(const uint8_t* p, size_t n, MpegAudioHeader* out);
// Bytes of the AC-3 frame at `p` (sync word, frame size code below 38,
// sample rate code below 3); 0 when it is none.
uint32_t Ac3FrameBytes(const uint8_t* p, size_t n);
// The channels of the AC-3 frame at `p`, its LFE channel counted; 0 when
// it is none.
uint32_t Ac3Channels(const uint8_t* p, size_t n);

// The audio frames of a payload of `format` ('.mp1', '.mp2', '.mp3',
// 'aac ', 'ac-3', 'aes3' as four characters, first in the low byte): a
// count, 1 when nothing can be counted. `next` (when given) gets the
// offset of the second MPEG audio frame. For 'aes3' `blockSize` is the
// bytes of a sample block and `samplesPerFrame` the samples of a video
// frame.
struct AudioCountContext {
  uint32_t debugMs = 5000;   // "AudioDebugMs": one warning per interval
  uint64_t lastWarnMs = 0;
  bool warned = false;
  uint32_t blockSize = 0;
  double samplesPerFrame = 0;
};
float CountAudioFrames(AudioCountContext& cx, const uint8_t* payload, size_t length, uint32_t format,
                       size_t* next = nullptr);

// The alarm table: 128 entries of a kind (0 new, 1 changed, others as the
// callers pass) and a text of up to 127 characters; when full the oldest
// goes.
struct Alarm {
  int32_t kind = -2;
  std::string text;
};
class AlarmTable {
public:
  static constexpr size_t kEntries = 128, kTextBytes = 128;
  void Add(int32_t kind, const char* text);
  std::vector<Alarm> List() const;

private:
  mutable std::mutex m_lock;
  std::vector<Alarm> m_alarms;  // oldest first
};

// Peaks and RMS of the channels of `mask` of interleaved 16-bit frames
// (`channels` a frame), on the 0..65535 scale; a spike alarm (1, "Audio
// Level Spike") when the highest peak exceeds 0xC000. The peaks made.
struct AudioLevels {
  uint16_t peak[16] = {};
  uint16_t rms[16] = {};
};
bool CheckAudioLevels(AlarmTable& alarms, AudioLevels* levels, const int16_t* pcm, uint32_t frames,
                      uint32_t channels, uint32_t mask);

}  // namespace wexl
