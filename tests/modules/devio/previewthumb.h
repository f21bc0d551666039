// The thumbnail a viewer of a board asks for (item 1000007), shared by the
// capture boards' preview tests.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "devio.h"
#include "mediacmd.h"

namespace previewthumb {

// The viewer takes the status word first, as a host's preview does, so the
// board keeps preview pictures.
inline void askForPreview(AvHandle* h)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 1000007;
  cmd.start = cmd.end = 0;
  cmd.value = 1;
  cmd.flags &= ~(uint32_t)MCMDF_DATA;
  avSetMode(&h, &cmd);
}

// w x h BGRA pixels, empty when none is answered.
inline std::vector<uint8_t> thumbnailOf(AvHandle* h, int32_t w, int32_t height)
{
  const size_t bytes = (size_t)w * height * 4;
  std::vector<uint8_t> block(std::max(sizeof(MEDIACMD), MEDIACMD_HEADER_SIZE + MEDIACMD_TAG_SIZE + bytes));
  MEDIACMD* cmd = reinterpret_cast<MEDIACMD*>(block.data());
  initMediaCmd(cmd, MCMD_GET_ITEM);
  cmd->size = (uint32_t)block.size();
  cmd->item = 1000007;
  cmd->start = w;
  cmd->end = height;
  avSetMode(&h, cmd);
  if (cmd->value != 1 || cmd->size < MEDIACMD_HEADER_SIZE + bytes) return {};
  return std::vector<uint8_t>(block.data() + MEDIACMD_HEADER_SIZE, block.data() + MEDIACMD_HEADER_SIZE + bytes);
}

} // namespace previewthumb
