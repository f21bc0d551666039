// Parsing utilities shared by the MXF parsers, and the parse state.
#include "mxfparse.h"

#include "kvmem.h"

#include <cstring>
#include <strings.h>

// Sets up and tears down the parse state, and gives the parsers helpers for comparing labels,
// reading metadata values with a fallback, scanning for byte patterns and coding timecode rates.
// The state owns its info texts: SetInfoText allocates them and the destructor frees them. Both
// scanners move the state's file position and then seek back.
MxfParseState::MxfParseState()
    : m_indexRanges(0xFFFF), m_indexRanges2(0xFFFF)
{
  m_video.quality = -1;
}

MxfParseState::~MxfParseState()
{
  for (auto& t : m_info.text) {
    KVFree(t);
    t = nullptr;
  }
}

void MxfParseState::SetInfoText(int id, const std::string& text)
{
  if (id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  KVFree(m_info.text[id]);
  // Cleared before allocating, so a failed KVAlloc leaves an empty slot and the destructor does
  // not free the old text twice.
  m_info.text[id] = nullptr;
  char* t = static_cast<char*>(KVAlloc(text.size() + 2));
  if (!t) return;
  std::memcpy(t, text.data(), text.size());
  t[text.size()] = 0;
  m_info.text[id] = t;
}

// Characters 17 and 18 may differ; texts of 18 characters or fewer never match, even when
// identical.
bool MxfLabelEquals(const std::string& a, const std::string& b)
{
  if (a.size() <= 18 || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 17 || i == 18) continue;
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool MxfKeyTextMatches(const std::string& a, const std::string& b) { return MxfLabelEquals(a, b); }

std::string MxfUlText(const mxflib::MDObjectPtr& value, const std::string& def)
{
  if (!value || value->Size() < 16) return def;
  return mxflib::ULText(value->GetData().data());
}

uint32_t MxfGetUIntByName(const mxflib::MDObjectPtr& obj, const std::string& name, uint32_t def)
{
  if (!obj) return def;
  if (auto c = obj->Child(name)) return c->GetUInt(def);
  return def;
}

// True means only that text is already a label, with distance left untouched. A key found by the
// byte-by-byte scan still returns false and reports through distance, where 0 means at start or
// not found.
bool MxfFindNextKey(MxfParseState& s, const std::string& text, int64_t start, int64_t limit, int64_t* distance)
{
  if (text.size() >= 10 && strncasecmp(text.c_str(), "[060e2b34.", 10) == 0) return true;
  if (distance) *distance = 0;
  if (!s.m_mxfFile) return false;
  for (int64_t at = start; at < limit; ++at) {
    if (s.m_mxfFile->Seek(at) != 0) break;
    mxflib::UL key;
    if (!s.m_mxfFile->ReadKey(key)) break;
    // The bytes of the text "[060e2b34.": a SMPTE label.
    if (key.b[0] == 0x06 && key.b[1] == 0x0e && key.b[2] == 0x2b && key.b[3] == 0x34) {
      s.m_mxfFile->Seek(start);
      if (distance) *distance = at - start;
      return false;
    }
  }
  s.m_mxfFile->Seek(start);
  return false;
}

uint32_t MxfMarkerDistance(MxfParseState& s)
{
  if (!s.m_mxfFile) return 256;
  int64_t start = s.m_mxfFile->Tell();
  // Four extra bytes let a marker starting at offset 256 fit; that result equals the one for no
  // marker.
  uint8_t buf[256 + 4];
  size_t n = s.m_mxfFile->Read(buf, sizeof buf);
  s.m_mxfFile->Seek(start);
  for (size_t i = 0; i + 4 <= n && i <= 256; ++i)
    if (buf[i] == 0xff && buf[i + 1] == 0xfe && buf[i + 2] == 0xfd && buf[i + 3] == 0xfc) return static_cast<uint32_t>(i);
  return 256;
}

uint32_t MxfTcTypeForRate(double rate)
{
  // Types of the timecode library: nominal rates to their code.
  if (rate <= 0) return 4;
  // Limits sit between neighbouring rates: 23.976 gives 128, 24 gives 1.
  if (rate < 24.5) return rate < 23.99 ? 128 : 1;
  if (rate < 26) return 8;
  if (rate < 29.99) return 4;
  if (rate < 31) return 2;
  if (rate < 51) return 16;
  if (rate < 59.99) return 32;
  return 64;
}
