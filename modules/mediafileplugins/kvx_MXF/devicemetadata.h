// The camera side-car reader of the media host, shared by the plug-ins
// whose clips come from camera cards (MXF, KRW): beside a clip it looks for
// "<clip>M01.xml" (or ".XML"), else "slate.txt" (or ".TXT") in the clip's
// folder, and copies what it finds into the info record, the assembled
// device metadata text included (item 84). A missing file leaves the record
// as it was; the answer is always 0.
#pragma once

#include <stdint.h>

#include "xjqrecords.h"

int32_t LoadDeviceMetadata(const char* path, XJQINFO* info);
