// The transport state block a board keeps (CDevio::m_state). Capture, play
// and translator threads read its command and speed words as they stand
// (monitor thinning, status, pacing) while commands replace the block, so
// every writer goes through these and each word is stored whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mediacmd.h"

// Copies the first n bytes of cmd (at most one block) into state; a word
// the n bytes end inside is not stored. cmd may be state itself.
void DevioStoreState(MEDIACMD* state, const MEDIACMD* cmd, size_t n);

inline void DevioSetStateCommand(MEDIACMD* state, int32_t c) { __atomic_store_n(&state->command, c, __ATOMIC_RELAXED); }
inline void DevioSetStateSpeed(MEDIACMD* state, int32_t s) { __atomic_store_n(&state->speed, s, __ATOMIC_RELAXED); }
// For the threads that read the words beside a command's store.
inline int32_t DevioStateCommand(const MEDIACMD* state) { return __atomic_load_n(&state->command, __ATOMIC_RELAXED); }
inline int32_t DevioStateSpeed(const MEDIACMD* state) { return __atomic_load_n(&state->speed, __ATOMIC_RELAXED); }
// Any other word from the command to the end frame (flags, masks, item,
// value, start, end) is stored whole too: a board thread reads or changes
// one through these.
template <typename T> inline T DevioStateWord(const T* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
template <typename T> inline void DevioSetStateWord(T* word, T v) { __atomic_store_n(word, v, __ATOMIC_RELAXED); }
