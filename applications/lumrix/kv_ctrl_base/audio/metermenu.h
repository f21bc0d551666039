// What the meter menus of the audio panel and of the status display do
// alike: the monitored pair and the pairs a source offers, the loudness
// window's check marks, one scale checked among the scales, and the
// loudness set-up dialog's channel counts reaching the meters.
#pragma once

#include <initializer_list>

class QAction;
class QAudioMeters;
class QLoudnessMeterConfig;

namespace metermenu {

constexpr int kPairs = 16;

// Sends the pair (0 for "Audio 1/2") to the open engine and checks its
// action only; a pair out of range changes nothing.
void selectPair(QAction* const* pairs, int pair);
// Back to the first pair; with an engine open, only the pairs its source
// has a first channel for stay visible.
void resetPairs(QAction* const* pairs);
// Checks the action of the meters' loudness window (momentary unless the
// window is short-term or integrated).
void checkWindow(QAction* momentary, QAction* shortTerm, QAction* integrated);
// Checks `chosen` and clears the others.
void checkOnly(std::initializer_list<QAction*> actions, QAction* chosen);
// Shows the set-up dialog with the stored set-up; once it was accepted
// before, the meters take its counts (until then they keep the groups the
// hardware layer measures).
void openConfig(QLoudnessMeterConfig* dialog, QAudioMeters* meters);
// The accepted counts to the meters, and the meters' scale, window and
// format to the hardware layer.
void acceptConfig(QLoudnessMeterConfig* dialog, QAudioMeters* meters);

}  // namespace metermenu
