#include "kvos.h"

uint32_t FindAudioForVideo(const char* path, char* ext, char* result) {
  (void)path;
  if (ext) ext[0] = '\0';
  if (result) result[0] = '\0';
  return KV_FINDAUDIO_NONE;
}
