// AjaSmpteAnc: one object through which the board back-ends find, extract
// and insert SMPTE 291 ancillary packets in the vertical interval of a frame
// buffer and convert single packets between 10-bit words and the compact
// byte form frames carry. Every operation answers 0 (false) without its kit
// object.
#pragma once

#include <stdint.h>

#include <memory>

class CNTV2SMPTEAncData;

class AjaSmpteAnc {
public:
  AjaSmpteAnc();
  explicit AjaSmpteAnc(std::unique_ptr<CNTV2SMPTEAncData> kit); // null: no kit object
  virtual ~AjaSmpteAnc();
  virtual bool IsValid();
  // Passed on unchanged to the kit's packet search.
  virtual uint8_t FindAnc(uint8_t did, uint8_t sdid, const void* frame, uint32_t format, uint32_t pixelFormat,
                          uint32_t startRow, uint32_t endRow, uint16_t* work, uint32_t workCapacity,
                          uint32_t* lengthOut, uint32_t* rowOut, uint32_t* offsetOut, bool checkChecksum);
  virtual uint8_t InsertAnc(const uint16_t* words, uint32_t length, uint32_t row, uint32_t index, void* data,
                            uint32_t format, uint32_t pixelFormat);
  // As InsertAnc at the row of SMPTE line `line`; row 0 outside the
  // vertical-interval area.
  virtual uint8_t InsertAncInLine(const uint16_t* words, uint32_t length, uint32_t line, uint32_t index,
                                  void* data, uint32_t format, uint32_t pixelFormat);
  virtual uint8_t ExtractAnc(const void* frame, uint8_t* buffer, uint32_t capacity, uint32_t* bytesOut,
                             uint32_t format, uint32_t pixelFormat);
  virtual uint8_t InsertAncBuffer(const uint8_t* packets, void* frame, uint32_t length, uint32_t format,
                                  uint32_t pixelFormat);
  virtual uint8_t PackAnc(const uint16_t* packet, uint8_t* out, uint32_t capacity, uint32_t* bytesOut,
                          uint32_t fieldIndex, uint32_t line);
  // compactLength and wordCapacity bound the read and the write.
  virtual uint8_t UnpackAnc(const uint8_t* compact, uint16_t* words, uint32_t compactLength, uint32_t wordCapacity,
                            uint32_t* lengthOut, bool* locationOut, uint32_t* fieldOut, uint32_t* lineOut);
  // Scans a buffer of packets of n + 6 bytes (flag, DID, SDID, count, data)
  // for did/sdid; a packet must lie wholly inside the buffer.
  virtual bool FindAncInBuffer(uint32_t did, uint32_t sdid, const uint8_t* buffer, uint32_t length,
                               const uint8_t** packetOut, uint32_t* sizeOut);

private:
  std::unique_ptr<CNTV2SMPTEAncData> m_kit;
};
