#include "engine_support.h"

#include <stdlib.h>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"

namespace audiotest {

std::string makeClip(const std::string& dir, int channels)
{
  const std::string clip = dir + "/clip" + std::to_string(channels) + ".mxf";
  std::string pan = "pan=" + std::to_string(channels) + "c";
  for (int c = 0; c < channels; ++c) pan += "|c" + std::to_string(c) + "=c0";
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000 -filter_complex '[1:a]" + pan +
                          "[a]' -map 0:v -map '[a]' -t 1 -c:v mpeg2video -g 1 -bf 0 -c:a pcm_s16le -f mxf '" + clip +
                          "'";
  return system(cmd.c_str()) == 0 ? clip : std::string();
}

RecordedEngine::RecordedEngine(const std::string& clip, int channels)
{
  pe_recording::useFreshRecordingOutput();
  pe_recording::recorder().audioChannels = channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1);
  const std::wstring wide(clip.begin(), clip.end());
  if (KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine) != 0) {
    m_engine = nullptr;
    return;
  }
  PreviewEngineSwap swap;
  *swap.handle() = m_engine;
  setOpenFilePath(QString::fromStdString(clip));
}

RecordedEngine::~RecordedEngine()
{
  if (!m_engine) return;
  {
    PreviewEngineSwap swap;
    *swap.handle() = nullptr;
  }
  setOpenFilePath(QString());
  KVPreview_Close(m_engine);
}

std::vector<int32_t> RecordedEngine::setValues(int32_t item)
{
  std::vector<int32_t> v;
  for (const pe_recording::Item& i : pe_recording::recorder().itemsNow())
    if (i.command == MCMD_SET_ITEM && i.item == item) v.push_back(i.value);
  return v;
}

void RecordedEngine::clear()
{
  pe_recording::recorder().clear();
  pe_recording::recorder().clearSetup();
}

}  // namespace audiotest
