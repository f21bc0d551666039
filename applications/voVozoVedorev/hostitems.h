// The media host's abort-loads item (raised while the browser abandons the
// opens and reads in hand) and the bracket that raises it around a block.
#pragma once

#include <stdint.h>

namespace browser {

// The largest picture the browser decodes (8K UHD): a larger one, or a
// header that claims one, gets no picture and no allocation.
constexpr uint64_t kMaxPicturePixels = 7680ull * 4320ull;

void setAbortLoads(bool raised);
bool abortLoadsRaised();

// Raised for the life of the object.
class AbortBracket {
public:
  AbortBracket() { setAbortLoads(true); }
  ~AbortBracket() { setAbortLoads(false); }
  AbortBracket(const AbortBracket&) = delete;
  AbortBracket& operator=(const AbortBracket&) = delete;
};

} // namespace browser
