/*
 * Replaces the codec bits of a video's picture flags according to its compression code, keeping
 * the other bits; null gives 0.
 */
#include "codecinfo.h"

#include "kvfcc.h"

uint32_t fccGetDrFlagsVideo(XJQVIDEO* video) {
  if (!video) return 0;
  const uint32_t code = video->bmi.compression;
  const bool needsConfig = fccIsh264(code) || fccIsHEVC(code) || fccIsDNxHD(code) || fccIsDNxHR(code);
  video->pictureFlags = (video->pictureFlags & ~KV_DRFLAGS_CODEC_MASK) |
                        (needsConfig ? KV_DRFLAGS_CODEC_CONFIG : KV_DRFLAGS_CODEC_PLAIN);
  return video->pictureFlags;
}
