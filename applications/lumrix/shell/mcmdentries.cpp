#include "shell/mcmdentries.h"

#include <QMetaObject>
#include <QString>

#include "kv_app_base/least/appengine.h"
#include "kvutil.h"
#include "shell/mainwindow.h"

namespace {
constexpr int32_t kRemoteClose = 18;
constexpr int32_t kRemoteLoad = MCMD_LOAD;
} // namespace

extern "C" int32_t mcmdhttpSetMode(void* context, MEDIACMD* cmd)
{
  if (!cmd) return 0;
  if (cmd->command == kRemoteClose) {
    // Emitting queues the close on the window's thread.
    if (MainWindow* w = g_mainWindow) w->requestDelayedClose();
    return 0;
  }
  if (cmd->command == kRemoteLoad) {
    MainWindow* w = g_mainWindow;
    if (!w) return 0;
    // The name is read within the data area the block's size claims.
    char name[MEDIACMD_STD_DATA];
    if (!mcmdIsValid(cmd) || mcmdGetName(cmd, name, sizeof name) < 0) {
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(gen): Remote load without a name\n");
      return 0;
    }
    w->requestDelayedLoad(QString::fromUtf8(name));
    return 0;
  }
  if (cmd->command == MCMD_STATUS) {
    PreviewEngineUse use;
    if (!use) return 0;
    const int32_t result = KVPreview_SetMode(use.engine(), cmd);
    // The display output keeps no frame count of its own (its answer stays
    // 0): a controller asking for status gets the engine's position.
    cmd->value = KVPreview_CurPosition(use.engine(), nullptr);
    return result;
  }
  return mcmdSetMode(context, cmd);
}

int32_t mcmdGetValue(int32_t item, uint32_t* first, uint32_t* second)
{
  PreviewEngineUse use;
  if (!use) return 0;
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.flags = MCMDF_ITEM;
  cmd.item = item;
  KVPreview_SetMode(use.engine(), &cmd);
  if (cmd.value == -1) return -1;
  if (first) *first = (uint32_t)cmd.start;
  if (second) *second = (uint32_t)cmd.end;
  return cmd.value;
}

int32_t mcmdSetValue(int32_t item, int32_t value)
{
  PreviewEngineUse use;
  if (!use) return 0;
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.flags = MCMDF_ITEM | MCMDF_VALUE;
  cmd.item = item;
  cmd.value = value;
  return KVPreview_SetMode(use.engine(), &cmd);
}
