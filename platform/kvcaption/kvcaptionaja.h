// Caption wrappers of the board back-ends and of brmetadata: CEA-608
// line-21 encode and decode, the 608 data path with its burn-in, the
// CEA-708 decoder and encoder of SMPTE 334 packets, and the OP-47 subtitle
// decoder. Each wrapper owns its kit objects, checks them before every call
// and turns a missing object or a bad argument into one of the result codes
// below; it keeps no other state.
#pragma once

#include <stdint.h>

#include <memory>

class CNTV2Line21Captioner;
class CNTV2CaptionDecoder608;
class CNTV2CaptionDecoder708;
class CNTV2CaptionEncoder708;
class CNTV2CaptionDecoderOP47;

constexpr uint32_t kCaptionOk = 0;
constexpr uint32_t kCaptionNoKit = 0x80000000;  // the kit object is missing
constexpr uint32_t kCaptionBadArg = 0x80000001; // a mode or copy argument above 1
constexpr uint32_t kCaptionNullPtr = 0x80000002;
constexpr uint32_t kCaptionNoData = 0x80000004; // the line held no caption data

constexpr uint32_t kCaptionLineBytes = 1440;

class AjaCC608Encode {
public:
  AjaCC608Encode();
  explicit AjaCC608Encode(std::unique_ptr<CNTV2Line21Captioner> captioner); // null: no kit object
  virtual ~AjaCC608Encode();
  virtual bool IsValid();
  virtual uint32_t CheckReady();
  // Encodes one field's byte pair; with copy 1 the 1440-byte waveform goes
  // to line, with copy 0 the line is left alone.
  virtual uint32_t EncodeLine(uint8_t byte1, uint8_t byte2, uint8_t* line, uint32_t copy);

private:
  std::unique_ptr<CNTV2Line21Captioner> m_captioner;
};

class AjaCC608Decode {
public:
  AjaCC608Decode();
  explicit AjaCC608Decode(std::unique_ptr<CNTV2Line21Captioner> captioner);
  virtual ~AjaCC608Decode();
  virtual bool IsValid();
  // Reads the pair of one 1440-byte UYVY line (0xFF 0xFF and kCaptionNoData
  // when there is none). Mode 1 decodes the line as given; mode 0 decodes a
  // work copy smoothed along the line, for noisy analog captures.
  virtual uint32_t DecodeLine(uint8_t* byte1Out, uint8_t* byte2Out, const uint8_t* line, uint32_t mode);

private:
  std::unique_ptr<CNTV2Line21Captioner> m_captioner;
};

class AjaCC608Extract {
public:
  AjaCC608Extract();
  explicit AjaCC608Extract(std::unique_ptr<CNTV2CaptionDecoder608> decoder);
  virtual ~AjaCC608Extract();
  virtual bool IsValid();
  virtual uint32_t Reset();
  // Kinds 0 and 1 fill the first triple of the record, 2 the second, 3 the
  // third; -1 for another kind or without decoder.
  virtual int32_t PushCC(uint8_t byte1, uint8_t byte2, uint32_t kind);
  virtual uint8_t SetDisplayChannel(uint32_t a, uint32_t b, uint32_t c);
  virtual uint32_t BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e);
  // Oldest pair of record slot a.
  virtual uint8_t Query608A(uint32_t a, uint8_t* b, uint8_t* c);
  // Pairs waiting in record slot a.
  virtual uint8_t Query608B(uint32_t a, uint32_t b, uint32_t c);

  CNTV2CaptionDecoder608* Decoder608() { return m_decoder608.get(); }

protected:
  std::unique_ptr<CNTV2CaptionDecoder608> m_decoder608;
  uint8_t m_prepared = 0;
};

class AjaCC708Decode : public AjaCC608Extract {
public:
  AjaCC708Decode();
  AjaCC708Decode(std::unique_ptr<CNTV2CaptionDecoder608> decoder608,
                 std::unique_ptr<CNTV2CaptionDecoder708> decoder708);
  ~AjaCC708Decode() override;
  bool IsValid() override;
  uint32_t Reset() override;
  uint32_t BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e) override;
  // 608 pair of field 1 or 2 carried in the parsed packets.
  virtual uint8_t Get608Pair(uint32_t field, uint8_t* b1, uint8_t* b2);
  // Takes one compact ancillary packet (at most length bytes) and parses
  // its CDP.
  virtual uint8_t ParseAncPacket(const uint8_t* packet, uint32_t length, uint32_t flags);
  virtual uint8_t GetDTVCCData(uint8_t* out, int32_t* lengthOut, uint32_t capacity);
  virtual uint8_t SelectService(uint32_t service, uint32_t b, uint32_t c);
  // Last CDP header: frame rate, flags, sequence high and low, cc_count and
  // the time-code, ccdata and service-info present flags, parse ok; answers
  // the OR of the three present flags.
  virtual uint8_t GetCdpInfo(uint8_t* rate, uint8_t* flags, uint8_t* seqHigh, uint8_t* seqLow, uint8_t* count,
                             uint8_t* timeCode, uint8_t* ccData, uint8_t* svcInfo, uint8_t* parsed);
  virtual uint8_t GetSequence(uint32_t a, int32_t* sequenceOut, uint32_t b);
  virtual uint8_t Reserved14();
  virtual uint8_t GetServiceCounts(uint32_t service, int32_t* bytesOut, int32_t* packetsOut, uint32_t p,
                                   uint32_t q);
  virtual uint8_t ClearService(uint32_t service, uint32_t b, uint32_t c);
  virtual uint8_t ServiceHasData(uint32_t service, uint32_t b, uint32_t c);

private:
  std::unique_ptr<CNTV2CaptionDecoder708> m_decoder708;
};

class AjaCC708Encode {
public:
  AjaCC708Encode();
  explicit AjaCC708Encode(std::unique_ptr<CNTV2CaptionEncoder708> encoder);
  virtual ~AjaCC708Encode();
  virtual bool IsValid();
  virtual uint8_t SetFrameRate(uint32_t rateCode);
  virtual uint8_t Add608Pair(uint8_t b1, uint8_t b2, uint32_t field);
  virtual uint8_t AddDTVCCData(const uint8_t* data, uint32_t length);
  // From the frame's cc_data triples (length bytes) builds the packet to
  // insert with AjaSmpteAnc::InsertAnc; its word count via wordsOut.
  virtual uint8_t MakePacket(const uint8_t* ccData, uint32_t length, int32_t* wordsOut);
  virtual uint8_t GetPacket(const uint16_t** wordsOut, int32_t* lengthOut);

private:
  std::unique_ptr<CNTV2CaptionEncoder708> m_encoder;
};

class AjaCCOP47Decode : public AjaCC608Extract {
public:
  AjaCCOP47Decode();
  AjaCCOP47Decode(std::unique_ptr<CNTV2CaptionDecoder608> decoder608, std::unique_ptr<CNTV2CaptionDecoderOP47> op47);
  ~AjaCCOP47Decode() override;
  bool IsValid() override;
  uint32_t Reset() override;
  // Renders the current subtitle page: the frame format word is formatHigh
  // (height) and formatLow (width), d the pixel format (0 v210, 1 8-bit
  // 4:2:2), e the pitch in bytes.
  uint32_t BurnIn(void* buffer, uint32_t formatLow, uint32_t formatHigh, uint32_t d, uint32_t e) override;
  // Finds the subtitle packet (DID 0x43, SDID 0x02) in the frame's vertical
  // interval (format and pixel format of the ancillary routines) and keeps
  // its user data in the decoder's packet buffer, without decoding.
  virtual bool ExtractFromFrame(const void* buffer, uint32_t format, uint32_t standard);
  // Decodes a packet of user data, or an ancillary packet 00 xx xx 43 02 n
  // whose n - 1 bytes from the DID on are taken (bounded by length).
  virtual bool DecodePacket(const uint8_t* data, uint32_t length);
  virtual bool GetPacket(const uint8_t** dataOut, uint32_t* lengthOut);
  virtual bool SetDefaultColours();
  // Queue 1 or 2: adds the pair a, b of field c to that 608 data queue.
  virtual uint8_t PushQueue(uint32_t queue, uint32_t a, uint32_t b, uint32_t c);
  // Queue 1 or 2: takes its oldest pair; 0 when the queue is empty.
  virtual uint8_t PopQueue(uint32_t queue, uint8_t* b1, uint8_t* b2);
  virtual bool GetPageText(const uint8_t** dataOut, uint32_t* lengthOut);
  // 708 services 0 to 63 of the decoder.
  virtual uint8_t ServiceHasData(uint32_t service, uint32_t b, uint32_t c);
  virtual uint8_t ClearService(uint32_t service, uint32_t b, uint32_t c);
  virtual uint8_t GetServiceCounts(uint32_t service, int32_t* bytesOut, int32_t* blocksOut);

  CNTV2CaptionDecoderOP47* DecoderOP47() { return m_op47.get(); }

private:
  std::unique_ptr<CNTV2CaptionDecoderOP47> m_op47;
};
