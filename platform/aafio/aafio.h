// Our small AAF layer for caption data: files in the AAF structured-storage
// form (MS-OLE compound files with 512-byte sectors, the AAF signature as
// the root class and in the header) holding one data essence of 256-byte
// SMPTE ST 436 ANC elements, one CEA-708 caption packet per frame, with its
// index bytes, and the objects around it (identification, master mob, file
// source mob with its ANC data descriptor and timeline slot, tape source
// mob with its timecode slot). Each object is a storage whose "properties"
// stream lists its values as "name=value" lines; the essence is the stream
// "Data-2702" and its index the stream "SampleIndex-2B01" of the storage
// Header-2/EssenceData-1902{0}. Files are written to a temporary name in
// the target's folder and renamed when complete. Built over libgsf.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace aafio {

constexpr size_t kElementBytes = 256;
constexpr uint32_t kMaxDataCount = 197; // the largest packet one element holds
constexpr uint8_t kSignature[16] = {0x41, 0x41, 0x46, 0x42, 0x0D, 0x00, 0x4F, 0x4D,
                                    0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0xFF};

// The frame element of a CEA-708 packet (from its 0x96 0x69 identifier, dc
// bytes). False for a packet that does not fit one element (dc above 197)
// or is not a caption distribution packet.
bool buildElement(const uint8_t* packet, uint32_t dc, uint8_t out[kElementBytes]);
// The element checks of a reader, their messages appended to `messages`
// (each starting with a new line). True when no error was found.
bool checkElement(const uint8_t element[kElementBytes], std::string* messages);
// Index bytes: the segment written before frame `first` (entries of up to
// 300 frames), one entry, and the closing fill.
std::vector<uint8_t> indexSegment(uint32_t first, uint32_t frameCount, uint32_t rate, uint32_t scale);
std::vector<uint8_t> indexEntry(uint64_t streamOffset);
std::vector<uint8_t> closingFill();

class Writer {
public:
  Writer();
  ~Writer(); // an unfinished file is removed
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Starts the file; false with the reason in error().
  bool open(const std::string& path, uint32_t scale, uint32_t rate, uint32_t startFrames, uint32_t frameCount);
  // The caption area of frame n: 4 source bytes, DID 0x61, SDID 0x01, the
  // data count and the packet; length bytes of it are held.
  bool frame(uint32_t n, const uint8_t* area, uint32_t length);
  // Writes the index and the objects, and renames the file into place.
  bool close();
  const std::string& error() const { return m_error; }

private:
  struct Impl;
  Impl* m;
  std::string m_error;
};

class Reader {
public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // 0 when the file opened with its essence; 1 when it is not an AAF file of
  // ours (the reason in error()); 2 when it holds no essence data.
  int open(const std::string& path);
  uint32_t frames() const { return m_frames; }
  uint32_t rate() const { return m_rate; }
  uint32_t scale() const { return m_scale; }
  // Frame n into area (at least 256 bytes): 0x80 x 4, then DID, SDID, data
  // count and packet; *length is the data count + 7. The element checks'
  // messages go to standard output. 0; -1 past the end of the data; -2 for
  // an element whose data count does not fit it.
  int frame(uint32_t n, uint8_t* area, uint32_t* length);
  const std::string& error() const { return m_error; }

private:
  struct Impl;
  Impl* m;
  uint32_t m_frames = 0, m_rate = 30000, m_scale = 1001;
  std::string m_error;
};

} // namespace aafio
