// Item 731 of the second board family: what each record type offers and
// the selection it falls back to when nothing offered is selected.
#include <stdio.h>
#include <stdlib.h>

#include "boardfamily.h"
#include "deviomode.h"

namespace {

struct Offer {
  uint32_t recordType;
  uint32_t offered;
  uint32_t fallback;      // 0: none
  uint32_t fallbackHigh;  // the fallback from 720 lines, when it differs
  bool always;            // the fallback replaces any selection
};

// Record types with a fixed offer; types 2, 64 and 128 depend on the
// library or the raster and are handled in the code.
const Offer kOffers[] = {
    {1, 0x1003B00u, 0, 0, false},         {4, 0x8080u, 0x8000u, 0, false},
    {8, 0x101A000u, 512, 0x10000u, false}, {16, 128, 128, 0, false},
    {0x20000, 128, 128, 0, false},        {0x4000000, 128, 128, 0, false},
    {32, 64, 64, 0, false},               {256, 0x1002000u, 0x1000000u, 0, false},
    {8192, 0x10000u, 0x10000u, 0, false}, {0x4000, 0x41041000u, 0, 0, false},
    {0x8000, 128, 128, 0, true},          {0x10000, 0, 0x2000000u, 0, true},
    {0x40000, 0xB00u, 512, 2048, false},  {0x80000, 0x1008380u, 0x8000u, 0, false},
    {0x200000, 8, 8, 0, false},           {0x800000, 8, 8, 0, false},
    {0x400000, 0x1018B90u, 512, 0x10000u, false}, {0x1000000, 128, 128, 0, true},
    {0x2000000, 5, 4, 0, false},          {0x10000000, 0x88u, 4, 0, false},
};

struct CodecValue {
  uint32_t fourcc;
  uint32_t value;
};
const CodecValue kCodecValues[] = {
    {0x41563130u, 0x8000u},  {0x41566430u, 0x8002u},  {0x41566432u, 0x8001u},  {0x61706368u, 0x20000u},
    {0x6170636Eu, 0x20001u}, {0x6170636Fu, 0x20003u}, {0x61706373u, 0x20002u}, {0x646E7241u, 0x8007u},
    {0x646E7268u, 0x8003u},  {0x646E726Cu, 0x8005u},  {0x646E7271u, 0x8006u},  {0x646E7273u, 0x8004u},
};

} // namespace

int32_t BoardFamilyCompressionChoice(CDevio* b, MEDIACMD* cmd)
{
  const bool high = abs(b->m_vid.bmi.height) >= 720;
  const uint32_t type = b->m_encodeFormat;
  uint32_t& sel = b->m_compression;
  uint32_t offered = 0;
  uint32_t fallback = 0;
  bool always = false;
  bool known = true;
  switch (type) {
  case 2: offered = (b->m_compressionFlags & 8u) ? 0x103BB05u : 0x101BB05u; break;
  case 64:
    offered = high ? 0x10000u : 128u;
    fallback = high ? 0x10000u : 128u;
    break;
  case 128:
    offered = g_devio.scopeHost ? 0xFFFFFFFFu : 0x101AB00u;
    fallback = 0x1000000u;
    break;
  default: {
    known = false;
    for (const Offer& o : kOffers)
      if (o.recordType == type) {
        offered = o.offered;
        fallback = (high && o.fallbackHigh) ? o.fallbackHigh : o.fallback;
        always = o.always;
        known = true;
        break;
      }
  }
  }
  if (known && fallback && (always || !(sel & offered))) sel = fallback;
  if (b->m_allowAltCompression) offered |= 0x80000000u;

  cmd->value = int32_t(sel);
  cmd->end = int32_t(b->m_codecFourCC);
  for (const CodecValue& k : kCodecValues)
    if (k.fourcc == b->m_codecFourCC) cmd->value = int32_t(k.value);
  if (sel == 0x80000000u) {
    const char* name = nullptr;
    switch (b->m_codecFourCC) {
    case 0x43565543u: name = "Canopus HQ"; break;
    case 0x55594648u: name = "Huff Yuv"; break;
    case 0x56434443u: name = "Canopus DV"; break;
    case 0x63766964u: name = "Cinepak"; break;
    default: break;
    }
    char text[40];
    if (!name) {
      const uint32_t f = b->m_codecFourCC;
      char fc[5] = {char(f & 0xFF), char((f >> 8) & 0xFF), char((f >> 16) & 0xFF), char(f >> 24), 0};
      for (char& ch : fc)
        if (ch && (ch < 0x20 || ch > 0x7E)) ch = '?';
      snprintf(text, sizeof(text), "Unknown Codec     %s", fc);
      name = text;
    }
    DevioModeCopyText(cmd, 0, name);
    cmd->flags |= 0x2000u;
  }
  cmd->speed = 8192;
  if (offered != 0xFFFFFFFFu) offered &= high ? ~0x300u : ~0x18800u;
  cmd->start = int32_t(offered);
  cmd->flags |= 0x560u;
  cmd->videoMask = cmd->audioMask = cmd->dataMask = b->m_codecFourCC;
  return cmd->value;
}
