// Elementary-stream objects of the transport-stream reader: one per PMT
// entry that is read. Each cuts the PES payloads of its PID into access
// units, stamps them with PTS and DTS, queues them, and copies a queued
// unit into the host's frame record.
#pragma once

#include <stdint.h>

#include <vector>

#include "dframe.h"
#include "kvlist.h"
#include "xjqrecords.h"
#include "xjqutil.h"

namespace tsr {

constexpr uint64_t kNoTime = ~0ull;
constexpr uint64_t kWrap = 0x200000000ull;      // 2^33
constexpr uint64_t kMaxTime = 0x1FFFFFFFFull;    // 2^33 - 1
// Bytes past the end of every unit buffer, as readers of bitstreams expect.
constexpr uint32_t kUnitPadding = 16736;

constexpr uint32_t kPicIntra = 0x10000000u;
constexpr uint32_t kPicPredicted = 0x80000000u;
constexpr uint32_t kPicBi = 0x20000000u;
constexpr uint32_t kPicMask = 0xB0000000u;

// One queued access unit.
struct EsFrame {
  d_ListLink link;             // queue link (first: the record is its own link)
  uint8_t* alloc = nullptr;    // buffer (physical size `allocated` + padding)
  uint8_t* data = nullptr;
  uint32_t capacity = 0;       // most bytes the unit may hold (it stays below)
  uint32_t allocated = 0;      // bytes the buffer has room for now (grows up to capacity)
  uint32_t length = 0;
  uint32_t aux = 0;            // first field's length (H.264), second codestream (JPEG 2000)
  uint64_t pts = kNoTime, dts = kNoTime;
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  uint64_t startPacket = 0;    // packet index at which the unit began
  uint32_t pictureFlags = 0;
  uint32_t flags2 = 0;
  uint32_t tcValue = 0, tcType = 0;
  uint8_t fieldInfo = 0, fieldInfo2 = 0;
  // Primaries, transfer, matrix of the sequence parameter set in force for
  // the picture (H.273 code points, 0 not said).
  uint32_t colour[3] = {};
};

// Corrections of one PID's time stamps, found by a scan of the whole file
// at open. A file joined from pieces (or whose clock jumps) has each later
// piece moved so that its times go on from the piece before; a lone damaged
// time stamp takes its neighbours' place. Packet indexes are the reader's.
struct TimeFixes {
  struct Shift {
    uint64_t packet;  // from this packet on...
    uint64_t add;     // ...times + add (modulo 2^33)
    uint64_t first;   // the piece's first PES start
    bool back;        // its times step back from the piece before's
    bool lost = false;  // it closes the gap of pictures lost in the file
  };
  struct Repair {
    uint64_t packet;           // the PES start (within 2 packets)
    uint64_t rawPts, rawDts;   // as read there
    uint64_t pts, dts;         // what they stand for
  };
  uint32_t pid = 0;
  std::vector<Shift> shifts;
  std::vector<Repair> repairs;
  bool Empty() const { return shifts.empty() && repairs.empty(); }
  // The times of a PES start read at `packet`, corrected (kNoTime stays).
  void Apply(uint64_t packet, uint64_t* pts, uint64_t* dts) const;
};

// A PES start of one PID: the packet, its times as read, and whether the
// start of a unit before it was lost (its data came without one).
struct PesStamp {
  uint64_t packet;
  uint64_t pts, dts;
  bool lostBefore = false;
  uint64_t T() const { return dts != kNoTime ? dts : pts; }
};

// The corrections of one PID's times from its PES starts in file order
// (repaired ones are changed in place). `model`, the video's, moves a sound
// PID with it: at each of the video's jumps the sound's piece moves by the
// video's amount, also where the video's clock steps back and the sound's
// own times do not show it.
TimeFixes MakeTimeFixes(uint32_t pid, std::vector<PesStamp>& stamps, const TimeFixes* model);

// AddPayload results.
enum : int32_t {
  kAddIgnored = 0,
  kAddOpened = 1,
  kAddAppended = 2,
  kAddCompleted = 3,   // the packet was not consumed: offer it again
  kAddRefused = 4,
  kAddNoMemory = 5,    // a unit buffer could not be allocated
};

class CEStream {
public:
  CEStream();
  virtual ~CEStream();
  CEStream(const CEStream&) = delete;
  CEStream& operator=(const CEStream&) = delete;

  virtual bool SetDescriptor(const uint8_t* bytes, uint32_t len);
  virtual bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) = 0;
  virtual int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length,
                             uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                             uint64_t packetIndex, uint32_t firstChannel) = 0;
  virtual int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                            uint32_t* outBytes, DFRAME* rec) = 0;
  virtual bool HasFormat() { return m_formatKnown != 0; }
  virtual bool Reset() { return true; }
  virtual bool IsKeyFrameStream() { return false; }
  virtual void SetOpened(uint32_t v) { m_openDone = v; }
  virtual void SetPtsBase(uint64_t v) { m_ptsBase = v; }
  virtual void SetRate(uint32_t rate, uint32_t scale)
  {
    m_rate = rate;
    m_scale = scale;
  }
  virtual int64_t FrameTicks();
  // End of the source: the unit in hand is complete (queued when it holds
  // bytes). True when a unit was queued.
  virtual bool FinishUnit();

  // Queue maintenance.
  void TrimQueue(uint32_t frame, uint32_t count, double ticks, uint64_t base, uint32_t keep);
  void FlushQueue();
  uint32_t QueueCount() { return d_ListCount(&m_queue); }
  EsFrame* Head() { return static_cast<EsFrame*>(d_ListHead(&m_queue)); }
  EsFrame* Tail() { return static_cast<EsFrame*>(d_ListTail(&m_queue)); }
  EsFrame* Next(EsFrame* f) { return static_cast<EsFrame*>(d_ListNext(&m_queue, f)); }
  // Removes a queued unit and gives its record back to the pool.
  void Drop(EsFrame* f);
  d_List* Queue() { return &m_queue; }
  bool Contains(EsFrame* f) { return f && d_ListContains(&m_queue, f) != 0; }
  // The unit being assembled (null when none) and whether one is open.
  EsFrame* CurrentUnit() const { return m_inUnit ? m_pCurUnit : nullptr; }

  // The video format as the stream has it so far (its defaults until the
  // bitstream or a descriptor tells).
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Rate() const { return m_rate; }
  // Mastering display and content light level values the stream carries.
  const XJQ_HDR& Hdr() const { return m_hdr; }
  bool DecodesToVideoRange() const { return m_decodesToVideoRange; }
  uint32_t Scale() const { return m_scale; }
  uint32_t BitCount() const { return m_bitCount; }
  uint32_t FieldFlags() const { return m_fieldFlags; }

  uint32_t m_pid = 0;
  uint8_t m_streamType = 0;
  // The corrections of this stream's times (null: none) and the packet
  // being added; the demultiplexing pass sets both before each payload.
  const TimeFixes* m_timeFixes = nullptr;
  uint64_t m_packetInHand = 0;
  uint32_t m_channels = 0;
  uint32_t m_firstChannel = 0;

protected:
  // A zeroed unit with a buffer of `capacity` bytes at most (from the pool
  // of freed units when one is there); null when memory runs out.
  EsFrame* AllocUnit(uint32_t capacity);
  void FreeUnit(EsFrame* f);
  void Enqueue(EsFrame* f);
  // Copies bytes behind the unit's data; false (nothing copied) when they
  // would reach its capacity or the buffer cannot grow.
  bool AppendBytes(EsFrame* f, const uint8_t* p, uint32_t n);
  // The common append: at a unit start the PES header is checked and
  // skipped. -1 when the header fails the check (nothing appended).
  int32_t AppendPayload(EsFrame* f, const uint8_t* payload, uint32_t length, bool unitStart);
  // The 33-bit unwrap of a time read at a unit start.
  uint64_t Unwrap(uint64_t t, uint32_t frameHint, double frameTicks) const;
  // PTS and DTS of a PES start, unwrapped (kNoTime where absent).
  void StartTimes(const uint8_t* payload, int32_t length, uint32_t frameHint, double frameTicks, uint64_t* pts,
                  uint64_t* dts) const;
  // The base's common unit handling; `check` decides a completed unit
  // (true: queued, false: discarded).
  int32_t CommonAdd(int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                    double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex, uint32_t bufferBytes,
                    bool dtsFallsBack);
  // The stream's size, rate and codes into a video record.
  void PutVideoFormat(XJQVIDEO* vid) const;
  // The start of every AddPayload: a negative length is ignored and a
  // packet that continues a unit is appended to the unit in hand (true,
  // with the result); false at a PES start.
  bool TakeContinuation(int32_t unitStart, const uint8_t* payload, int32_t length, int32_t* result);
  // The unit in hand, taken out of assembly; null when none is open or it
  // holds no bytes (that one is freed).
  EsFrame* TakeUnitInHand();
  // The append of the stream's unit bytes (the common one by default).
  virtual int32_t AppendUnit(EsFrame* f, const uint8_t* payload, uint32_t length, bool unitStart);
  // Opens the next unit of a coded stream at a PES start (the unit in hand,
  // if any, is queued as it stands): its start packet, its times (the PTS
  // falls back on the DTS, the PCR or the frame's estimate; with
  // `dtsFallsBack` the DTS on the PTS) and the payload.
  int32_t OpenCodedUnit(const uint8_t* payload, uint32_t length, uint64_t pts, uint64_t dts, uint32_t frameHint,
                        double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                        uint32_t bufferBytes, bool dtsFallsBack);
  // A coded picture into the record: bytes, picture type, reorder delay,
  // half-rate time.
  int32_t CopyCodedUnit(EsFrame* unit, DFRAME* rec, double frameTicks);
  virtual bool CompleteUnit(EsFrame*) { return true; }
  virtual void LogOverrun() {}

  EsFrame* m_pCurUnit = nullptr;
  d_List m_queue;
  bool m_inUnit = false;
  uint8_t* m_descriptor = nullptr;
  uint32_t m_descriptorLen = 0;
  uint32_t m_formatKnown = 1;
  uint32_t m_openDone = 0;
  uint64_t m_ptsBase = 0;
  uint32_t m_scale = 0, m_rate = 0;
  uint32_t m_fourcc = 0;
  uint32_t m_width = 0, m_height = 0;
  uint16_t m_bitCount = 0;
  uint32_t m_compression = 0;
  uint32_t m_fieldFlags = 0;
  XJQCOLOUR m_colourWords{};  // from the sequence parameter set's VUI; 0 not known
  XJQ_HDR m_hdr{};            // the stream's first mastering and light level messages
  // The stream's pictures are full range in a form the decoders hand to the
  // scaler as such (8-bit H.264, 8-bit 4:2:0 HEVC): they come out of it in
  // video range.
  bool m_decodesToVideoRange = false;
  uint32_t m_pesHeaderLen = 0;
  bool m_stripPesHeader = true;

  // A mastering display (137) or content light level (144) payload without
  // emulation prevention bytes; only a part the stream has not given yet
  // is taken.
  void TakeHdrPayload(uint32_t type, const uint8_t* payload, uint32_t size);
  // A sequence parameter set's colour words, in force from the unit that
  // carries it on.
  void TakeColour(const XJQCOLOUR& c);
  // The unit's colour words: those of the last set any pass over the file
  // has seen at or before the unit's packet (the reader jumps about the
  // file, so the set read last need not be the one before the unit), else
  // the stream's first.
  void StampColour(EsFrame* f);
  // Up to `capacity` bytes of `data` without emulation prevention bytes;
  // the number written.
  static uint32_t Unescape(const uint8_t* data, uint32_t size, uint8_t* out, uint32_t capacity);

private:
  std::vector<EsFrame*> m_pool;  // freed records with their buffers
  struct ColourAt {
    uint64_t packet;  // start packet of the unit that carried the set
    uint32_t words[3];
  };
  std::vector<ColourAt> m_colourSeen;  // by packet
  uint32_t m_colourNow[3] = {};
  bool m_colourPending = false;  // the unit being closed carried a set
};

// H.264 video (stream types 0x1B, 0x20).
class CH264EStream : public CEStream {
public:
  CH264EStream();
  ~CH264EStream() override;
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
  bool FinishUnit() override;

  // Parts exposed for tests.
  static uint32_t PictureFlags(const uint8_t* data, uint32_t length);
  void CollectParameterSets(const uint8_t* data, uint32_t length);
  bool HoldForSecondField(EsFrame* unit, uint64_t newDts);
  void CheckAudOrder(EsFrame* unit);
  // Both read an SEI unit with its emulation prevention bytes taken out.
  void ReadPictureTiming(const uint8_t* sei, uint32_t length);
  // Every message of an SEI unit: mastering display and content light level.
  void ReadHdrMessages(const uint8_t* sei, uint32_t length);
  const uint8_t* Avcc() const { return m_avcc; }
  int32_t AvccLength() const { return m_avccLen; }
  int32_t Timecode() const { return m_timecode; }
  bool FieldPairs() const { return m_fieldPairs != 0; }
  double LastFrameTicks() const { return m_lastFrameTicks; }

  static constexpr uint32_t kParamSetBytes = 512;
  // An SPS and a PPS of 512 bytes each and the record's 19 bytes.
  static constexpr uint32_t kAvccBytes = 2 * kParamSetBytes + 19;

private:
  void TakeFormat();
  void BuildAvcc();
  void CloseUnit(EsFrame* unit);
  // Any sequence parameter set: its colour words are in force from here on.
  void TakeSpsColour(const uint8_t* nal, uint32_t size);

  std::vector<uint8_t> m_colourSps;  // the last set parsed for its colour
  XJQCOLOUR m_spsColour{};
  uint8_t m_avcc[kAvccBytes] = {};
  int32_t m_avccLen = 0;
  bool m_ppsSeen = false;
  int32_t m_ppsLen = 0;
  uint8_t m_ppsBytes[kParamSetBytes] = {};
  bool m_spsSeen = false;
  int32_t m_spsLen = 0;
  uint8_t m_spsBytes[kParamSetBytes] = {};
  double m_lastFrameTicks = 1.0;
  bool m_avccPending = true;
  int32_t m_rateCheckPending = 1;
  int32_t m_fieldPairs = 0;
  XJQ_SPS* m_spsInfo = nullptr;
  int32_t m_timecode = 0;
  uint32_t m_tcType = 0;
  std::vector<uint8_t> m_seiBuf;
};

// H.265 video (0x24): one unit per picture (per pair of field pictures for
// an SD stream that codes its fields apart), the format from the first
// VPS, SPS and PPS, and an hvcC record.
class CH265EStream : public CEStream {
public:
  CH265EStream();
  ~CH265EStream() override;
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
  bool FinishUnit() override;
  bool IsKeyFrameStream() override { return m_fieldPairs != 0; }

  // Parts exposed for tests.
  uint64_t PictureFlags(const uint8_t* data, uint32_t length, uint32_t aux) const;
  // Keeps the parameter sets and reads the picture timing and time code
  // SEI of the unit's bytes (`aux`: where its second field begins); -1 when
  // the picture timing condemns the unit (a field pair that starts on its
  // second field).
  int32_t CollectParameterSets(const uint8_t* data, uint32_t length, uint32_t aux = 0, uint64_t pts = kNoTime);
  int32_t Timecode() const { return m_timecode; }
  const uint8_t* Hvcc() const { return m_hvcc; }
  uint32_t HvccLength() const { return m_hvccLen; }
  uint32_t TcType() const { return m_tcType; }
  bool FieldPairs() const { return m_fieldPairs != 0; }

  static constexpr uint32_t kParamSetBytes = 512;
  // The record's 46 bytes and the three sets of 511 bytes at most.
  static constexpr uint32_t kHvccBytes = 46 + 3 * (kParamSetBytes - 1);

private:
  struct Sets;
  void TakeFormat();
  void BuildHvcc();
  void CloseUnit(EsFrame* unit);
  // Any sequence parameter set: its VUI's colour words are in force from
  // here on.
  void TakeSpsColour(const uint8_t* nal, uint32_t size);
  std::vector<uint8_t> m_colourSps;  // the last set parsed for its colour
  XJQCOLOUR m_spsColour{};
  // A mastering display (137) or content light level (144) SEI payload.
  void TakeHdrSei(uint32_t type, const uint8_t* data, uint32_t avail, uint32_t payloadSize);
  int32_t TimeCodeSei(const uint8_t* sei, uint32_t size, uint32_t* frames);

  Sets* m_sets = nullptr;
  uint8_t m_hvcc[kHvccBytes] = {};
  uint32_t m_hvccLen = 0;
  bool m_vpsSeen = false, m_spsSeen = false, m_ppsSeen = false;
  uint32_t m_vpsLen = 0, m_spsLen = 0, m_ppsLen = 0;
  uint8_t m_vpsBytes[kParamSetBytes] = {}, m_spsBytes[kParamSetBytes] = {}, m_ppsBytes[kParamSetBytes] = {};
  bool m_parsed = false;  // the kept sets are parsed (again only when they change)
  double m_lastFrameTicks = 1.0;
  int32_t m_fieldPairs = 0;
  int32_t m_timecode = -1;
  uint32_t m_tcType = 0;
  uint8_t m_picStruct1 = 0, m_picStruct2 = 0;
  bool m_sawBPictures = false;
};

// SMPTE 291 ancillary data carried as ST 2038 (private 0x06, "VANC"): one
// unit per PES packet; a unit's CEA-708 caption distribution packet (DID
// 0x61, SDID 0x01) goes into the caption area of the frame it belongs to.
class CSMPTE291EStream : public CEStream {
public:
  CSMPTE291EStream();
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  // 0 when a caption packet was written into `rec`, 0xFFFFFFFF otherwise.
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
};

// Streams of whole intra pictures, one per PES packet (JPEG 2000, JPEG XS,
// uncompressed and ProRes): a PES start ends the picture in hand.
class CPictureEStream : public CEStream {
public:
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;

protected:
  void LogOverrun() override;
  // Every unit is a whole intra picture.
  bool CompleteUnit(EsFrame* f) override;
  // The stream's format into `vid` (when given), marked interlaced or not.
  bool PutPictureFormat(XJQVIDEO* vid, bool interlaced) const;
  // The unit's bytes from `offset` on into the record as one whole intra
  // picture; 0.
  int32_t CopyPicture(const EsFrame* unit, DFRAME* rec, uint32_t offset) const;
};

// Uncompressed (0xEA) and ProRes (0xB0 to 0xB5) pictures: one whole
// picture per PES packet, every one intra; the format from a JPEG XS video
// descriptor when the entry carries one.
class CUncEStream : public CPictureEStream {
public:
  CUncEStream();
  bool SetDescriptor(const uint8_t* bytes, uint32_t len) override;
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;

private:
  int32_t AppendUnit(EsFrame* f, const uint8_t* p, uint32_t n, bool unitStart) override;
};

// EVERTZ longitudinal timecode (private 0x06, "EVTZLTC"): 8 bytes a frame,
// the SMPTE 12M digits and user bits; the first gives the file's start.
class CEVERTZLTCEStream : public CEStream {
public:
  CEVERTZLTCEStream();
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
  int32_t FirstFrames() const { return m_firstFrames; }
  uint32_t UserBits() const { return m_userBits; }
  int32_t TcType() const { return m_tcType; }
  // The start timecode words the host keeps after its info record.
  int32_t* m_startWords[2] = {nullptr, nullptr};
  uint32_t* m_userWords[2] = {nullptr, nullptr};
  int32_t* m_typeWords[3] = {nullptr, nullptr, nullptr};

protected:
  bool CompleteUnit(EsFrame* f) override;

private:
  int32_t Frames(const uint8_t* d, int32_t* type, uint32_t* userBits) const;
  int32_t m_lastFrames = 0;
  int32_t m_firstFrames = -1;
  uint32_t m_userBits = 0;
  int32_t m_tcType = 2;
};

// EVERTZ metadata text (private 0x06, "EVTZMTDT"): its GUID.
class CEVERTZMDEStream : public CEStream {
public:
  CEVERTZMDEStream();
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
  const char* Text() const { return m_text; }

protected:
  bool CompleteUnit(EsFrame* f) override;

private:
  char m_text[65] = {};
};

// MPEG-2 video (0x02).
class CMPEG2EStream : public CEStream {
public:
  CMPEG2EStream();
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;

protected:
  bool CompleteUnit(EsFrame* f) override;

private:
  double m_lastFrameTicks = 1.0;
};

// JPEG 2000 video (0x21, 0x90).
class CJ2KEStream : public CPictureEStream {
public:
  CJ2KEStream();
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
  bool Interlaced() const { return m_interlaced; }

protected:
  bool CompleteUnit(EsFrame* f) override;

private:
  int32_t AppendUnit(EsFrame* f, const uint8_t* p, uint32_t n, bool unitStart) override;
  uint32_t m_codestreamOffset = 0;
  uint32_t m_maxBitRate = 0, m_field1Size = 0, m_field2Size = 0;
  bool m_interlaced = false;
  uint8_t m_fieldOrder = 0;
  uint32_t m_timecodeWord = 0;
  uint8_t m_colour = 0;
  uint32_t m_mode = 0;
};

// JPEG XS video (0x32).
class CJPEGXSEStream : public CPictureEStream {
public:
  CJPEGXSEStream();
  bool SetDescriptor(const uint8_t* bytes, uint32_t len) override;
  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  int32_t ReadFrame(EsFrame* unit, uint32_t channel, uint32_t frame, uint32_t countOrMax, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;

private:
  int32_t AppendUnit(EsFrame* f, const uint8_t* p, uint32_t n, bool unitStart) override;
  uint32_t m_dataOffset = 0;
  bool m_interlaced = false;
  uint32_t m_unitStartWord = 0;
};

// The NAL finder: the first unit in [data, data + size) after a start code
// (00 00 01 or 00 00 00 01 beginning no later than 5 bytes before the end),
// up to the next start code or the end. A range of 3 bytes or fewer is one
// unit. False when there is no unit. *startCode receives the offset of the
// start code that precedes the unit (or of the unit for a short range).
bool FindNal(const uint8_t* data, uint32_t size, uint32_t* nalStart, uint32_t* nalSize, uint32_t* startCode);

// Pictures between decode and display: (PTS - DTS) / frame ticks, 0 when
// either time is missing or the PTS lies first, bounded to 32 bits.
inline uint32_t DelayFrames(uint64_t pts, uint64_t dts, double ticks)
{
  if (pts == ~0ull || dts == ~0ull || pts < dts || !(ticks > 0)) return 0;
  const double q = double(pts - dts) / ticks;
  return q >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(q);
}

// Time stamps of a unit start from its PES header (a header with a PTS and
// no DTS gives DTS = PTS).
void PesTimes(const uint8_t* payload, uint32_t length, uint64_t* pts, uint64_t* dts);

// Whether a packet's payload of a coded picture stream (MPEG-2, H.264,
// HEVC: `streamType` 0x02, 0x1B, 0x20, 0x24) begins with a video PES
// header. Their data never holds a start code with such a value, so a
// packet that does and lacks its start flag is a PES start whose flag was
// damaged.
bool IsVideoPesStart(uint32_t streamType, const uint8_t* payload, uint32_t length);

}  // namespace tsr
