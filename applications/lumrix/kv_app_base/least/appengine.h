// Application-wide engine handle and the exported command entry, as the
// widgets of the library see them; the main window sets the handle when it
// opens media and clears it when it closes them.
#pragma once

#include <stdint.h>

#include "kvpreview.h"
#include "mediacmd.h"

// The preview engine now open; null while no media is open. Every widget
// tests it before an engine call. Only the GUI thread changes it, and only
// while it holds PreviewEngineSwap; other threads read it and call the
// engine only while they hold PreviewEngineUse, so no engine is closed
// under them.
extern KVPREVIEW g_previewEngine;

// Passes a command block to the open engine and returns its answer (the
// engine writes into the block); with no engine open returns 0 and leaves
// the block unchanged. The context is not used. Safe on any thread.
extern "C" __attribute__((visibility("default"))) int32_t mcmdSetMode(void* context, MEDIACMD* cmd);

// Whether `name` is a live network stream that the open engine plays. Such
// a name is not opened a second time for its facts: a second SRT caller
// waits out its connection timeout and a second UDP socket finds the port
// taken. The engine's facts of the source serve instead. Safe on any thread.
bool engineHasLiveSource(const char* name);
struct LiveSourceFacts;
// The same test, and when it holds the engine's facts of the source (for
// QMetaConform::setLiveSourceLookup).
bool engineLiveSourceFacts(const char* name, LiveSourceFacts* facts);

// A shared hold on the engine now open: while one exists the engine it
// names is neither closed nor replaced. Taken by every engine call made off
// the GUI thread. Holds nest on one thread, and a thread that holds the swap
// may take them too. Writers are preferred, so a busy caller cannot keep a
// close waiting for ever.
class PreviewEngineUse {
public:
  PreviewEngineUse();
  ~PreviewEngineUse();
  PreviewEngineUse(const PreviewEngineUse&) = delete;
  PreviewEngineUse& operator=(const PreviewEngineUse&) = delete;

  KVPREVIEW engine() const { return m_engine; }
  explicit operator bool() const { return m_engine != nullptr; }

private:
  KVPREVIEW m_engine;
};

// The exclusive hold the GUI thread takes to open, replace or close the
// engine (KVPreview_Open with handle(), or KVPreview_Close after setting
// the handle to null). It waits until no other thread is inside an engine
// call. Do not wait on another thread's engine call while holding it.
class PreviewEngineSwap {
public:
  PreviewEngineSwap();
  ~PreviewEngineSwap();
  PreviewEngineSwap(const PreviewEngineSwap&) = delete;
  PreviewEngineSwap& operator=(const PreviewEngineSwap&) = delete;

  KVPREVIEW* handle() { return &g_previewEngine; }
};
