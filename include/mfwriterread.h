// The read every writer plug-in answers: a writer reads nothing. Asked for
// a reference (DFRAME_READ_REFERENCE) it names its file, whole: position
// all ones, flags, frames left and size 0, the name in the record's
// reference form. A name longer than that form holds is refused, never
// cut to another path.
#pragma once

#include <stdint.h>

#include "dframe.h"
#include "kvresult.h"

// The code of a writer's reference answer.
#define MF_WRITER_REFERENCE 0xE8024025u

// 0xFFFFFFFF (0 without a record) for a read without the reference bit;
// with it MF_WRITER_REFERENCE, KVERR_MF_FRAME_VERSION for a record of
// another version, KVERR_MF_READ_FAILED for a name that does not fit.
inline uint32_t mfWriterRead(uint32_t type, DFRAME* rec, const char* fileName)
{
  if (!(type & DFRAME_READ_REFERENCE)) return rec ? 0xFFFFFFFFu : 0;
  if (!rec) return 0xFFFFFFFFu;
  if (rec->version != DFRAME_VERSION) return KVERR_MF_FRAME_VERSION;
  if (!dframeSetRefName(rec, fileName)) return KVERR_MF_READ_FAILED;
  rec->position = -1;
  rec->flags = 0;
  rec->framesLeft = 0;
  rec->refSize = 0;
  return MF_WRITER_REFERENCE;
}
