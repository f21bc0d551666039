/*
 * Writes caption packets as lines of MCC text, each a timecode, a tab and hex digits. open writes
 * the header, write adds one line per packet, and close ends the file. Failed disk writes gather
 * in m_ok and show only in the result of close.
 */
#include "mccsink.h"

#include "tcconv.h"

// The result is lost here, so an owner who needs it calls close first.
MccSink::~MccSink() { close(); }

bool MccSink::open(const std::string& path, uint32_t tcType, std::string* why)
{
  close();
  // Binary mode keeps the line ends exactly as written.
  m_f = fopen(path.c_str(), "wb");
  if (!m_f) {
    *why = "cannot create " + path;
    return false;
  }
  m_ok = true;
  m_tcType = tcType;
  const uint32_t kind = tcType & 0xFF;
  const bool drop = kind == 4 || kind == 32;
  const char* rate = "30";
  // Type 2 gives "30", 4 gives "30DF" and 32 gives "60DF".
  switch (kind) {
  case 1: case 128: case 132: rate = "24"; break;
  case 8: rate = "25"; break;
  case 16: rate = "50"; break;
  case 32: case 34: case 64: rate = drop ? "60DF" : "60"; break;
  default: rate = drop ? "30DF" : "30"; break;
  }
  std::string head = "File Format=MacCaption_MCC V1.0\r\n\r\n"
                     "///////////////////////////////////////////////////////////////////////////////////\r\n"
                     "// Closed captions written by Lumrix\r\n"
                     "///////////////////////////////////////////////////////////////////////////////////\r\n\r\n"
                     "Creation Program=Lumrix\r\nTime Code Rate=";
  head += rate;
  head += "\r\n\r\n";
  m_ok = fwrite(head.data(), 1, head.size(), m_f) == head.size();
  return true;
}

bool MccSink::write(const DFRAME& rec, std::string* why)
{
  if (!m_f) {
    *why = "no MCC file is open";
    return false;
  }
  const uint8_t* a = rec.caption;
  const uint32_t n = rec.captionLength;
  // Keeps the loop below inside the packet: with a[6] = 10 it reads bytes 4 to 16, so n must be at
  // least 17.
  if (n > DFRAME_CAPTION_BYTES || n < 8 || uint32_t(a[6]) + 7 > n) {
    *why = "frame " + std::to_string(rec.frameNumber) + " holds no whole caption packet";
    return false;
  }
  char tc[32] = {};
  tcconvFramesToText(rec.tc1, (m_tcType & 0xFF) | 0x100u, tc);
  std::string line = tc;
  line += "\t";
  // DID, SDID, data count, the packet and its checksum.
  uint32_t sum = 0;
  char b[4];
  for (uint32_t i = 4; i < 7u + a[6]; ++i) {
    snprintf(b, sizeof b, "%02X", a[i]);
    line += b;
    sum += a[i];
  }
  snprintf(b, sizeof b, "%02X", uint8_t(sum));
  line += b;
  line += "\r\n";
  m_ok &= fwrite(line.data(), 1, line.size(), m_f) == line.size();
  return true;
}

bool MccSink::close()
{
  if (!m_f) return m_ok;
  // fclose flushes buffered text, so a full disk may show only now.
  m_ok &= fclose(m_f) == 0;
  m_f = nullptr;
  return m_ok;
}
