/*
 * Puts a forwarding function into the scope mode hook to remember the last non-null scope, on
 * which dropRecords then cleans up a slot.
 */
#include "scopedrop.h"

#include <atomic>

#include "deviomode.h"
#include "wavevector.h"

namespace scopedrop {
namespace {
std::atomic<CWaveVector*> g_seen{nullptr};
int32_t (*g_next)(CWaveVector*, CDevio*, MEDIACMD*) = nullptr;

int32_t note(CWaveVector* scope, CDevio* board, MEDIACMD* cmd)
{
  if (scope) g_seen = scope;
  return g_next(scope, board, cmd);
}
}  // namespace

Watch::Watch()
{
  // Saved before the swap; afterwards note would forward to itself endlessly.
  g_next = g_devioModeHooks.scopeSetMode;
  g_devioModeHooks.scopeSetMode = note;
}

Watch::~Watch()
{
  g_devioModeHooks.scopeSetMode = g_next;
  // From here dropRecords returns false instead of using an old pointer.
  g_seen = nullptr;
}

bool dropRecords(int slot)
{
  CWaveVector* scope = g_seen;
  if (!scope) return false;
  scope->CleanUpScope(slot);
  return true;
}

}  // namespace scopedrop
