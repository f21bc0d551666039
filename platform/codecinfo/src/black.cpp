// The black fills of the packed layouts, kvvideo's patterns under the
// names the boards call.
#include "codecinfo.h"
#include "kvvideo.h"

extern "C" {

int32_t kvBlackYCbCr8(void* data, uint32_t bytes) { return vidBlackData(data, 0x32767579u /* '2vuy' */, bytes); }

int32_t kvBlackYCbCr10(void* data, uint32_t bytes) { return vidBlackData(data, 0x76323130u /* 'v210' */, bytes); }

int32_t kvBlackBGRA(void* data, uint32_t bytes) { return vidBlackData(data, 0u, bytes); }

}
