// The colour description of a picture descriptor: its transfer
// characteristic, colour primaries and coding equations labels as H.273
// code points in the video record's colour words, the range from its
// reference levels, and its mastering display and content light level
// items as the HDR text.
#include "mxfparse.h"
#include "mxfinternal.h"

#include <cstring>

#include "xjqutil.h"

using namespace mxflib;

namespace {

// The registry's colour labels: 06.0e.2b.34.04.01.01.vv.04.01.01.01.gg.ii,
// group gg 01 transfer, 02 coding equations, 03 primaries, item ii; the
// version byte vv is not compared. Codes as ffmpeg reads the same labels.
struct ColourLabel {
  uint8_t group, item;
  uint32_t code;
};
const ColourLabel kColourLabels[] = {
    {1, 0x01, 4},  {1, 0x02, 1},  {1, 0x03, 7},  {1, 0x05, 12}, {1, 0x06, 8},  {1, 0x07, 17},
    {1, 0x09, 14}, {1, 0x0a, 16}, {1, 0x0b, 18}, {2, 0x01, 5},  {2, 0x02, 1},  {2, 0x03, 7},
    {2, 0x04, 8},  {2, 0x06, 9},  {3, 0x01, 6},  {3, 0x02, 5},  {3, 0x03, 1},  {3, 0x04, 9},
    {3, 0x06, 12}, {3, 0x0a, 11},
};

// The code of a colour label of `group`; 0 (not known) when absent or not one of the table's.
uint32_t CodeOf(const MDObjectPtr& d, const char* name, uint8_t group)
{
  const MDObjectPtr v = d->Child(name);
  if (!v || v->Size() < 16) return 0;
  const uint8_t* u = v->GetData().data();
  static const uint8_t kPrefix[7] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01};
  static const uint8_t kDesignator[4] = {0x04, 0x01, 0x01, 0x01};
  if (memcmp(u, kPrefix, 7) != 0 || memcmp(u + 8, kDesignator, 4) != 0 || u[12] != group) return 0;
  for (const ColourLabel& l : kColourLabels)
    if (l.group == group && l.item == u[13]) return l.code;
  return 0;
}

// The mastering display items (primaries red, green, blue and the white
// point in 0.00002, luminance in 0.0001 cd/m2, as ffmpeg writes and reads
// them) and the content light level items (MaxCLL, MaxFALL in cd/m2) as the
// clip's HDR text; a part with an item missing or out of range is left out.
void TakeHdr(MxfParseState& s, const MDObjectPtr& d)
{
  MDObjectPtr items[4];
  for (uint8_t i = 0; i < 4; ++i) {
    const uint8_t ul[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e,
                            0x04, 0x20, 0x04, 0x01, 0x01, uint8_t(i + 1), 0x00, 0x00};
    items[i] = d->Child(UL(ul));
  }
  MDObjectPtr light[2];
  for (uint8_t i = 0; i < 2; ++i) {
    const uint8_t ul[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0e,
                            0x0e, 0x20, 0x04, 0x01, 0x05, 0x03, 0x01, uint8_t(i + 1)};
    light[i] = d->Child(UL(ul));
  }
  // The payload of a mastering display message: green, blue, red, white
  // point, maximum and minimum luminance.
  uint8_t m[24];
  bool mastering = items[0] || items[1] || items[2] || items[3];
  if (mastering && (!items[0] || items[0]->Size() != 12 || !items[1] || items[1]->Size() != 4 || !items[2] ||
                    items[2]->Size() != 4 || !items[3] || items[3]->Size() != 4)) {
    mxfplug::Warn("MXF mastering display items are incomplete; left out");
    mastering = false;
  }
  if (mastering) {
    const uint8_t* p = items[0]->GetData().data();
    memcpy(m, p + 4, 8);  // green, blue
    memcpy(m + 8, p, 4);  // red
    memcpy(m + 12, items[1]->GetData().data(), 4);
    memcpy(m + 16, items[2]->GetData().data(), 4);
    memcpy(m + 20, items[3]->GetData().data(), 4);
  }
  // The payload of a content light level message: MaxCLL, MaxFALL; one
  // not given is 0, not known.
  uint8_t l[4] = {};
  bool lightLevel = light[0] || light[1];
  for (int i = 0; i < 2 && lightLevel; ++i) {
    if (!light[i]) continue;
    if (light[i]->Size() != 2) {
      mxfplug::Warn("MXF content light level items are not 16-bit; left out");
      lightLevel = false;
      break;
    }
    memcpy(l + 2 * i, light[i]->GetData().data(), 2);
  }
  if (!mastering && !lightLevel) return;
  XJQ_HDR hdr;
  const uint32_t parts =
      xjqutilReadHdrPayloads(mastering ? m : nullptr, mastering ? 24 : 0, lightLevel ? l : nullptr, 4, &hdr);
  if (mastering && !(parts & XJQ_HDR_MASTERING))
    mxfplug::Warn("MXF mastering display values are out of range; left out");
  xjqutilSetHdrText(&s.m_info, &hdr);
}

}  // namespace

void MxfTakeColour(MxfParseState& s)
{
  if (!s.m_hasVideo || !s.m_metadataPartition) return;
  for (const MDObjectPtr& d : s.m_metadataPartition->AllMetadata()) {
    if (!d || (!d->Child("ColorPrimaries") && !d->Child("TransferCharacteristic") && !d->Child("CodingEquations") &&
               !d->Child("BlackRefLevel")))
      continue;
    XJQCOLOUR c = xjqVideoColour(&s.m_video);
    c.primaries = CodeOf(d, "ColorPrimaries", 3);
    c.transfer = CodeOf(d, "TransferCharacteristic", 1);
    c.matrix = CodeOf(d, "CodingEquations", 2);
    // Full range: black at 0 and white at the top code of the depth.
    const uint32_t depth = MxfGetUIntByName(d, "ComponentDepth", 0);
    const uint32_t black = MxfGetUIntByName(d, "BlackRefLevel", 16), white = MxfGetUIntByName(d, "WhiteReflevel", 0);
    c.range = depth >= 8 && depth <= 16 && black == 0 && white == (1u << depth) - 1 ? 1u : 0u;
    xjqSetVideoColour(&s.m_video, c);
    TakeHdr(s, d);
    return;
  }
}
