// Scope tiles that rest only as long as they drew, for tests that look at
// the tiles' pictures and keep no main picture's rate: the product's
// rests (ten to twenty-five times a draw between frames) only cost them
// time. Put back when the object ends.
#pragma once

#include "kv_ctrl_base/videosurface/tracerenderer.h"

namespace lumrixtest {

class ShortScopeRests {
public:
  ShortScopeRests() : m_was(scopeRest()) { scopeSetRest({1, 1, 0}); }
  ~ShortScopeRests() { scopeSetRest(m_was); }
  ShortScopeRests(const ShortScopeRests&) = delete;
  ShortScopeRests& operator=(const ShortScopeRests&) = delete;

private:
  ScopeRest m_was;
};

}  // namespace lumrixtest
