// Writes AVCHD clip-information files (".cpi") as cameras lay them out:
// header with five section addresses, the clip information, sequence and
// program information, CPI, clip marks and extension data whose body carries
// a "TMCD" record with the start timecode 8 bytes after the tag. ffmpeg
// writes none, so the tests make them here; fields can be bent to make
// broken files.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct CpiRecipe {
  uint8_t timecode[4] = {0x10, 0x20, 0x30, 0x12};  // as the camera stores it
  bool withTimecode = true;
  uint8_t extensionEntries = 1;
  uint8_t stcSequences = 1;
  // Overrides of lengths written into the file (0: the true length).
  uint32_t sequenceLength = 0;
  uint32_t programLength = 0;
  uint32_t extensionLength = 0;
  // Put the TMCD tag so that its timecode would end this many bytes past the
  // extension body (0: inside).
  uint32_t tagOverrun = 0;
};

struct CpiLayout {
  std::vector<uint8_t> bytes;
  uint32_t sequenceStart = 0, programStart = 0, cpiStart = 0, clipMarkStart = 0, extensionStart = 0;
};

inline void cpiPut32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void cpiSet32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

inline CpiLayout makeCpi(const CpiRecipe& r = {}) {
  CpiLayout l;
  auto& b = l.bytes;
  const char head[] = "HDMV0100";
  b.assign(head, head + 8);
  b.resize(40, 0);
  b.resize(40 + 1057, 0x5A);  // clip information

  l.sequenceStart = uint32_t(b.size());
  // length, reserved, ATC sequence count; body: SPN (4), STC count, ...
  std::vector<uint8_t> seqBody = {0, 0, 0, 0, r.stcSequences, 0, 0, 0};
  cpiPut32(b, r.sequenceLength ? r.sequenceLength : uint32_t(seqBody.size()));
  b.push_back(0);
  b.push_back(1);
  b.insert(b.end(), seqBody.begin(), seqBody.end());
  for (uint32_t i = 0; i < r.stcSequences; ++i) {
    std::vector<uint8_t> e(16, 0);
    cpiSet32(e, 8, 0x00010000u + i);   // presentation start
    cpiSet32(e, 12, 0x00A00000u + i);  // presentation end
    b.insert(b.end(), e.begin(), e.end());
  }

  l.programStart = uint32_t(b.size());
  const std::vector<uint8_t> progBody = {0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x02, 0x1B};
  cpiPut32(b, r.programLength ? r.programLength : uint32_t(progBody.size()));
  b.push_back(0);
  b.push_back(1);
  b.insert(b.end(), progBody.begin(), progBody.end());

  l.cpiStart = uint32_t(b.size());
  cpiPut32(b, 4);
  cpiPut32(b, 0);
  l.clipMarkStart = uint32_t(b.size());
  cpiPut32(b, 0);

  l.extensionStart = uint32_t(b.size());
  std::vector<uint8_t> ext(24, 0x00);
  if (r.withTimecode) {
    const char tag[] = "TMCD";
    std::vector<uint8_t> rec(tag, tag + 4);
    rec.insert(rec.end(), {0, 0, 0, 4});
    rec.insert(rec.end(), r.timecode, r.timecode + 4);
    if (r.tagOverrun) rec.resize(rec.size() - r.tagOverrun);
    ext.insert(ext.end(), rec.begin(), rec.end());
  }
  cpiPut32(b, r.extensionLength ? r.extensionLength : uint32_t(ext.size()));
  cpiPut32(b, l.extensionStart + 12);
  b.insert(b.end(), {0, 0, 0, r.extensionEntries});
  b.insert(b.end(), ext.begin(), ext.end());

  cpiSet32(b, 8, l.sequenceStart);
  cpiSet32(b, 12, l.programStart);
  cpiSet32(b, 16, l.cpiStart);
  cpiSet32(b, 20, l.clipMarkStart);
  cpiSet32(b, 24, l.extensionStart);
  return l;
}

inline void writeCpi(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
