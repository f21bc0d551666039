// A scope engine for board tests: the base creates it at open, and it
// keeps the picture and sound records it is given and a copy of each
// picture it is handed (the translator hands them from its own thread).
// Every other scope hook is off. Installed for the life of the object; the
// hooks are put back afterwards, however the test ends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devio.h"
#include "deviobase.h"
#include "deviomode.h"
#include "deviomonitor.h"

class TestScope {
public:
  TestScope()
  {
    s_current = this;
    g_devioServices.scopeSetAudioPairs = nullptr;
    g_devioServices.scopeSetTsTables = nullptr;
    g_devioServices.scopeAddStreamEvent = nullptr;
    g_devioModeHooks.scopeSetMode = nullptr;
    g_devioModeHooks.scopeSetMonitorPair = nullptr;
    g_devioMonitorServices.scopeAddAudio = nullptr;
    g_devioMonitorServices.scopeAddPackets = nullptr;
    g_devioMonitorServices.scopeSetMode = nullptr;
    g_devioServices.scopeCreate = [](CDevio*) { return engine(); };
    g_devioServices.scopeDelete = [](CWaveVector*) {};
    g_devioServices.scopeSetVideoInfo = [](CWaveVector*, XJQVIDEO* vid) {
      std::lock_guard<std::mutex> g(s_current->lock);
      s_current->video = *vid;
      ++s_current->videoInfos;
    };
    g_devioServices.scopeSetAudioInfo = [](CWaveVector*, XJQAUDIO* aud) {
      std::lock_guard<std::mutex> g(s_current->lock);
      s_current->audio = *aud;
      ++s_current->audioInfos;
    };
    g_devioMonitorServices.scopeAddVideo = [](CWaveVector*, DFRAME* f) {
      std::lock_guard<std::mutex> g(s_current->lock);
      s_current->pictures.emplace_back((const char*)f->data, f->length);
      return 0;
    };
  }
  ~TestScope()
  {
    g_devioServices = m_services;
    g_devioMonitorServices = m_monitor;
    g_devioModeHooks = m_mode;
    s_current = nullptr;
  }
  TestScope(const TestScope&) = delete;
  TestScope& operator=(const TestScope&) = delete;

  // The engine object boards are given.
  static CWaveVector* engine()
  {
    static int object;
    return reinterpret_cast<CWaveVector*>(&object);
  }
  // Forgets what it was given.
  void Clear()
  {
    std::lock_guard<std::mutex> g(lock);
    videoInfos = audioInfos = 0;
    pictures.clear();
  }

  std::mutex lock;
  XJQVIDEO video{};
  XJQAUDIO audio{};
  int videoInfos = 0, audioInfos = 0;
  std::vector<std::string> pictures;

private:
  // Saved before the constructor's body replaces them.
  DevioServices m_services = g_devioServices;
  DevioMonitorServices m_monitor = g_devioMonitorServices;
  DevioModeHooks m_mode = g_devioModeHooks;
  static inline TestScope* s_current = nullptr;
};
