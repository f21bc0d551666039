// Which scope tile a free moment of the GUI thread goes to. Every tile's
// draw thread ticks at the frame rate, and after a quiet hold the first tick
// queued used to win: with the ticks' phases fixed, one tile could lose every
// time and show nothing for many seconds on a slow machine while the others
// drew. A tile that has waited kStarvedMs for its turn, and still ticks, is
// served first (the longest waiting first); below that the ticks take turns
// as they come, so a fast machine draws every tile at every tick. Not
// thread-safe: the GUI thread's alone.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

class ScopeTurns {
public:
  static constexpr uint32_t kStarvedMs = 600;
  static constexpr uint32_t kStillTickingMs = 300;

  // A tick of `tile` at `now` (ms), also one that finds the tiles held.
  void tick(const void* tile, uint32_t now) { self(tile, now)->ticked = now; }

  // Whether `tile`, ticking at `now` with the tiles free, may draw now.
  bool take(const void* tile, uint32_t now)
  {
    Turn* me = self(tile, now);
    me->ticked = now;
    for (const Turn& o : m_turns)
      if (o.tile != tile && now - o.ticked < kStillTickingMs && now - o.turn > kStarvedMs &&
          int32_t(me->turn - o.turn) > 0)
        return false;
    me->turn = now;
    return true;
  }

  // The tile is closed.
  void forget(const void* tile)
  {
    m_turns.erase(std::remove_if(m_turns.begin(), m_turns.end(), [tile](const Turn& t) { return t.tile == tile; }),
                  m_turns.end());
  }

private:
  struct Turn {
    const void* tile;
    uint32_t ticked, turn;
  };
  // The tile's record (a new one has waited its full time), dropping the
  // records of tiles that stopped ticking long ago (hidden or gone).
  Turn* self(const void* tile, uint32_t now)
  {
    Turn* me = nullptr;
    for (auto it = m_turns.begin(); it != m_turns.end();) {
      if (it->tile == tile) {
        me = &*it++;
      } else if (now - it->ticked > 10 * kStarvedMs) {
        it = m_turns.erase(it);  // records before it stay put
      } else {
        ++it;
      }
    }
    if (me) return me;
    m_turns.push_back(Turn{tile, now, now - kStarvedMs});
    return &m_turns.back();
  }
  std::vector<Turn> m_turns;
};
