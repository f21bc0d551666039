// The settings of one scope slot of the engine, as the wave/vector panel
// keeps them and the draw-library view sends them (items 64007 and 64011).
// The draw view and its render thread copy the record whole, so it stays a
// plain value type with the fields in this order.
//
// The scope engine has a slot type of its own by the same name (its state
// per slot, modules/devio/wavevector); this record lives in a namespace so
// the two never share a symbol in one program, and a file that includes both
// fails to compile rather than mixing them.
#pragma once

#include <cstdint>

namespace lumrixscope {

struct ScopeSlot {
  uint32_t type = 2;          // engine scope type code; top byte survives a type change
  uint32_t flags = 0x80000;   // view flags (8-bit processing on)
  int32_t intensity = 50;     // trace intensity
  int32_t quality = 60;       // render quality
  int32_t gratBrightness = 50;
  double mag = 0.0;           // magnification; the first applied layout sets it
  double panX = 0.5;          // pan centre
  double panY = 0.5;
  int32_t left = 0;           // rectangle in the draw view's coordinates
  int32_t top = 0;
  int32_t width = 200;
  int32_t height = 200;
  int32_t quadX = -1;         // quadrant column and row shown, -1 for none
  int32_t quadY = -1;
  uint8_t changed = 0;        // spare marker carried with the record
};

}  // namespace lumrixscope

using lumrixscope::ScopeSlot;
