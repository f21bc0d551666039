// Image-information block: the camera and colour settings of a picture
// that a media plug-in may attach to an information record (XJQINFO slot
// 81, "ImageInfo": a block of KVAlloc, copied whole by the host). Its first
// word is the block's size in bytes (840), so readers can tell a shorter
// block. Natural alignment: each one-byte valid flag takes a whole word.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define XJQID_IMAGE_INFO 81  // record slot ("ImageInfo")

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
  uint32_t size;           // 840
  uint32_t reserved[8];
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
  uint32_t tail[10];
  uint32_t kind;           // 4
} XJQIMAGEINFO;

static_assert(sizeof(XJQIMAGEINFO) == 840, "image-information block size");
static_assert(offsetof(XJQIMAGEINFO, curveType) == 36, "image-information curve type");
static_assert(offsetof(XJQIMAGEINFO, gamma) == 40, "image-information gamma");
static_assert(offsetof(XJQIMAGEINFO, blackLevel) == 76, "image-information black level");
static_assert(offsetof(XJQIMAGEINFO, customMatrix) == 132, "image-information first matrix");
static_assert(offsetof(XJQIMAGEINFO, customMatrix2) == 200, "image-information second matrix");

// A block with nothing known: gamma 2.2, offsets 1, levels -1, identity
// matrices not marked valid, the rest 0.
inline void xjqImageInfoInit(XJQIMAGEINFO* b)
{
  uint8_t* p = reinterpret_cast<uint8_t*>(b);
  for (size_t i = 0; i < sizeof(XJQIMAGEINFO); ++i) p[i] = 0;
  b->size = sizeof(XJQIMAGEINFO);
  b->gamma = 2.2f;
  b->redOffset = b->greenOffset = b->green2Offset = b->blueOffset = 1.0f;
  b->whiteBalance = b->exposure = b->blackLevel = b->whiteLevel = -1;
  for (int i = 0; i < 4; ++i) b->customMatrix.m[i][i] = b->customMatrix2.m[i][i] = 1.0f;
  b->kind = 4;
}
