// Reaches the scope engine behind the window (kept apart: its headers and
// the window's name some types alike).
#pragma once

namespace scopedrop {

// While one lives, the engine each scope command goes to is noted.
struct Watch {
  Watch();
  ~Watch();
};

// Drops the slot's graticule records, as the engine's worker does when it
// finds the slot changed; false before any scope command was seen.
bool dropRecords(int slot);

}  // namespace scopedrop
