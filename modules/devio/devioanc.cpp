// Ancillary-data wrapper over the kit's SMPTE 291 routines.
#include "devioanc.h"

#include "kvcaption.h"

// Puts one owned CNTV2SMPTEAncData object behind a fixed set of ancillary-packet calls. Apart from
// the buffer scan, the operations hand their arguments to that object's class and pass its answer
// back as 0 or non-zero. The constructor either makes the object or takes over one it is given,
// which may be null; each operation tests for that first. The buffer scan uses the object only as
// a sign of validity and walks the packets itself.
AjaSmpteAnc::AjaSmpteAnc() : m_kit(new CNTV2SMPTEAncData) {}
AjaSmpteAnc::AjaSmpteAnc(std::unique_ptr<CNTV2SMPTEAncData> kit) : m_kit(std::move(kit)) {}
AjaSmpteAnc::~AjaSmpteAnc() = default;

bool AjaSmpteAnc::IsValid() { return m_kit != nullptr; }

uint8_t AjaSmpteAnc::FindAnc(uint8_t did, uint8_t sdid, const void* frame, uint32_t format, uint32_t pixelFormat,
                             uint32_t startRow, uint32_t endRow, uint16_t* work, uint32_t workCapacity,
                             uint32_t* lengthOut, uint32_t* rowOut, uint32_t* offsetOut, bool checkChecksum)
{
  return m_kit && m_kit->FindAnc(did, sdid, frame, format, pixelFormat, startRow, endRow, work, workCapacity,
                                 lengthOut, rowOut, offsetOut, checkChecksum);
}

uint8_t AjaSmpteAnc::InsertAnc(const uint16_t* words, uint32_t length, uint32_t row, uint32_t index, void* data,
                               uint32_t format, uint32_t pixelFormat)
{
  return m_kit && m_kit->InsertAnc(words, length, row, index, data, format, pixelFormat);
}

uint8_t AjaSmpteAnc::InsertAncInLine(const uint16_t* words, uint32_t length, uint32_t line, uint32_t index,
                                     void* data, uint32_t format, uint32_t pixelFormat)
{
  // Tested apart from the call so that the line is turned into a row only when there is something
  // to insert with.
  if (!m_kit)
    return 0;
  return m_kit->InsertAnc(words, length, CNTV2SMPTEAncData::LineToRow(format, line), index, data, format,
                          pixelFormat);
}

uint8_t AjaSmpteAnc::ExtractAnc(const void* frame, uint8_t* buffer, uint32_t capacity, uint32_t* bytesOut,
                                uint32_t format, uint32_t pixelFormat)
{
  return m_kit && m_kit->ExtractAnc(frame, buffer, capacity, bytesOut, format, pixelFormat);
}

uint8_t AjaSmpteAnc::InsertAncBuffer(const uint8_t* packets, void* frame, uint32_t length, uint32_t format,
                                     uint32_t pixelFormat)
{
  return m_kit && m_kit->InsertAncBuffer(packets, frame, length, format, pixelFormat);
}

uint8_t AjaSmpteAnc::PackAnc(const uint16_t* packet, uint8_t* out, uint32_t capacity, uint32_t* bytesOut,
                             uint32_t fieldIndex, uint32_t line)
{
  // The packing routine is static and could run without the object, but the absence must still
  // read as failure, so the byte count is cleared as well.
  if (!m_kit) {
    if (bytesOut)
      *bytesOut = 0;
    return 0;
  }
  return CNTV2SMPTEAncData::PackAnc(packet, out, capacity, bytesOut, fieldIndex, line);
}

uint8_t AjaSmpteAnc::UnpackAnc(const uint8_t* compact, uint16_t* words, uint32_t compactLength, uint32_t wordCapacity,
                               uint32_t* lengthOut, bool* locationOut, uint32_t* fieldOut, uint32_t* lineOut)
{
  return m_kit && CNTV2SMPTEAncData::UnpackAnc(compact, words, compactLength, wordCapacity, lengthOut, locationOut,
                                               fieldOut, lineOut);
}

bool AjaSmpteAnc::FindAncInBuffer(uint32_t did, uint32_t sdid, const uint8_t* buffer, uint32_t length,
                                  const uint8_t** packetOut, uint32_t* sizeOut)
{
  // Both outputs are cleared before the arguments are judged, so a failed search leaves a null
  // packet and size 0.
  if (packetOut)
    *packetOut = nullptr;
  if (sizeOut)
    *sizeOut = 0;
  if (!m_kit || !buffer || !packetOut || !sizeOut)
    return false;
  uint32_t pos = 0;
  // pos never passes length, because a packet too long for the rest ends the scan, so the unsigned
  // subtraction cannot wrap. Seven remaining bytes also keep p[5] readable.
  while (length - pos >= 7) {
    const uint8_t* p = buffer + pos;
    // A count byte of 10 makes a packet of 16 bytes. The size is at least 6, so each step moves
    // forward and the loop ends.
    const uint32_t size = uint32_t(p[5]) + 6;
    // A packet running past the buffer ends the scan: the caller copies
    // sizeOut bytes from it.
    if (size > length - pos)
      return false;
    // Only the low 8 bits of the identifiers are compared: a did of 0x161 matches a stored 0x61.
    if (p[3] == uint8_t(did) && p[4] == uint8_t(sdid)) {
      *packetOut = p;
      *sizeOut = size;
      return true;
    }
    pos += size;
  }
  return false;
}

