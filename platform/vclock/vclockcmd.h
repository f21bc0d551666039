/* Command blocks for the house clock's entry (vclockCmd): the form the
 * boards send, marker and size set, every word the command does not use
 * -1 and speed unset. */
#ifndef LUMRIX_PLATFORM_VCLOCKCMD_H
#define LUMRIX_PLATFORM_VCLOCKCMD_H

#include <string.h>

#include "mediacmd.h"
#include "vclock.h"

#define VCLOCK_ITEM_TC_TYPE 8
#define VCLOCK_CMD_FLAGS 0x10040u

static inline void vclockBlock(MEDIACMD* cmd, int32_t command, int32_t value)
{
  memset(cmd, 0, sizeof *cmd);
  cmd->marker = MEDIACMD_MARKER;
  cmd->size = (uint32_t)sizeof *cmd;
  cmd->channel = -1;
  cmd->command = command;
  cmd->flags = VCLOCK_CMD_FLAGS;
  cmd->speed = 0x7FFFFFFF;
  cmd->videoMask = cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
  cmd->item = VCLOCK_ITEM_TC_TYPE;
  cmd->value = value;
  cmd->start = cmd->end = -1;
}

/* Hands the board's timecode type to the clock. */
static inline int32_t vclockSetTcType(uint32_t tcType)
{
  MEDIACMD cmd;
  vclockBlock(&cmd, MCMD_SET_ITEM, (int32_t)tcType);
  return vclockCmd(VCLOCK_CMD_BLOCK, &cmd);
}

#endif /* LUMRIX_PLATFORM_VCLOCKCMD_H */
