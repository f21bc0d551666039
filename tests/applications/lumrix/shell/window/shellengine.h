// The application's preview engine for the shell tests: a clip opened
// without a window of its own (g_previewEngine, as the program holds it),
// and closed again.
#pragma once

#include <string>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"

namespace shelltest {

inline void closeEngine()
{
  PreviewEngineSwap swap;
  KVPREVIEW e = g_previewEngine;
  g_previewEngine = nullptr;
  if (e) KVPreview_Close(e);
}

// Closes any engine open before; false when the clip does not open.
inline bool openEngine(const std::string& path)
{
  closeEngine();
  const std::wstring wide(path.begin(), path.end());
  PreviewEngineSwap swap;
  return KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, swap.handle()) == 0 &&
         g_previewEngine;
}

} // namespace shelltest
