/*
 * Opens the preview engine on a generated clip with a recording board as its output, and makes it
 * the application's engine. A scripted board can take the recording board's place; it records in
 * the same way, then replaces the replies about levels and loudness with the numbers in answers().
 * That object is shared by the whole process and reset by each new RecordedEngine, so a test fills
 * it after opening.
 */
#include "engine_support.h"

#include <stdlib.h>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"

namespace audiotest {

Answers& answers()
{
  static Answers a;
  return a;
}

namespace {

class ScriptedBoard : public pe_recording::RecordingBoard {
public:
  using RecordingBoard::RecordingBoard;
  int32_t SetMode(MEDIACMD* cmd) override
  {
    // The base runs first, so scripted asks are recorded too.
    const int32_t r = RecordingBoard::SetMode(cmd);
    if (cmd->command != MCMD_GET_ITEM) return r;
    const Answers& a = answers();
    if (cmd->item == 214) {
      // Finds the lowest pair with a bit in the mask: 0xC gives pair 1. With no bit set, start and
      // end stay as they were.
      int pair = 0;
      while (pair < 16 && !(cmd->audioMask & (3u << (2 * pair)))) ++pair;
      if (pair < 16) {
        cmd->end = a.peak[pair];
        cmd->start = a.level[pair];
      }
      // `speed` picks the loudness group; outside 0 to 7 the level is the answer.
      cmd->value = (cmd->speed >= 0 && cmd->speed < 8) ? a.loud[cmd->speed] : cmd->start;
      return cmd->value;
    }
    if (cmd->item == 232 && a.mode != -1) {
      cmd->value = a.mode;
      cmd->start = a.window;
      cmd->end = a.range;
      return cmd->value;
    }
    return r;
  }
};

CDevio* makeScripted(uint32_t flags) { return new ScriptedBoard(flags); }

}  // namespace

std::string makeClip(const std::string& dir, int channels)
{
  const std::string base = dir + "/clip" + std::to_string(channels);
  const std::string wav = base + ".wav", clip = base + ".mxf";
  const std::string sox = "sox -n -r 48000 -b 16 -c " + std::to_string(channels) + " '" + wav +
                          "' synth 1 sine 440 gain -3";
  const std::string mux = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -i '" + wav +
                          "' -map 0:v -map 1:a -t 1 -c:v mpeg2video -g 1 -bf 0 -c:a pcm_s16le -f mxf '" + clip + "'";
  return system(sox.c_str()) == 0 && system(mux.c_str()) == 0 ? clip : std::string();
}

RecordedEngine::RecordedEngine(const std::string& clip, int channels, bool scripted)
{
  pe_recording::useFreshRecordingOutput();
  answers() = Answers();
  // Registered before the open, which creates the board.
  if (scripted) DevioRegisterBoardKind(DEVIO_SLOT_VGA, makeScripted, nullptr);
  // Six channels give 0x3F. Shifting by 32 is undefined, so 32 has its own case.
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
    // The application lets go of the handle before it is closed.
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
