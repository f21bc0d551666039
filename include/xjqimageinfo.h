// Image-information block: the camera and colour settings of a picture
// that a media plug-in may attach to an information record (XJQINFO slot
// 81, "ImageInfo": a block of KVAlloc, copied whole by the host). Its first
// word is the block's size in bytes, so readers can tell a shorter block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define XJQID_IMAGE_INFO 81  // record slot ("ImageInfo")

#pragma pack(push, 1)
typedef struct XJQMATRIX4 {
  uint8_t valid;
  float m[4][4];  // row by row
} XJQMATRIX4;

typedef struct XJQVALUE1 {
  uint8_t valid;
  float value;
} XJQVALUE1;

typedef struct XJQVALUE3 {
  uint8_t valid;
  float rgb[3];
} XJQVALUE3;

typedef struct XJQIMAGEINFO {
  uint32_t size;           // sizeof(XJQIMAGEINFO)
  uint32_t version;        // 1
  int32_t curveType;
  float gamma, redOffset, greenOffset, green2Offset, blueOffset;
  float asShotWhiteX, asShotWhiteY;
  int32_t whiteBalance, exposure, blackLevel, whiteLevel;  // -1: not known
  int32_t horizontalFlip, verticalFlip, stereoHorizontalFlip, stereoVerticalFlip;
  uint32_t exposureTime, shuttleAngle, cameraX, cameraY, cameraZ, cameraPan, cameraTilt, cameraRoll;
  XJQMATRIX4 customMatrix, customMatrix2;
  char lookFile[32];
  XJQMATRIX4 userMatrix, userMatrix2;
  XJQVALUE1 hue, brightness, contrast, chroma, redGamma, blueGamma;
  XJQVALUE3 pedestal, gain, maximum;
  uint8_t toneValid;
  uint32_t tonePoints;
  float tone[32][2];       // x, y
} XJQIMAGEINFO;
#pragma pack(pop)

// A block with nothing known: levels -1, the rest 0.
inline void xjqImageInfoInit(XJQIMAGEINFO* b)
{
  uint8_t* p = reinterpret_cast<uint8_t*>(b);
  for (size_t i = 0; i < sizeof(XJQIMAGEINFO); ++i) p[i] = 0;
  b->size = sizeof(XJQIMAGEINFO);
  b->version = 1;
  b->whiteBalance = b->exposure = b->blackLevel = b->whiteLevel = -1;
}
