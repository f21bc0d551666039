// Four-character-code tests of the utility library: which family a video or
// audio compression code belongs to, and which uncompressed form a decoder
// of it should deliver.
//
// Codes are the 32-bit values that the video and audio records hold. The
// suite stores some codes with their first letter in the most significant
// byte ('v210' = 0x76323130, 'avc1' = 0x61766331) and others with their
// four bytes in memory order ("yuv2" = 0x32767579, "MJPG" = 0x47504A4D), so
// every test accepts a code in either byte order.
#pragma once

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// Compressed video families (non-zero when the code belongs to it).
int fccIsMpeg(uint32_t code);        // MPEG-1/2 video: IMX/D-10, XDCAM, HDV, long-GOP MXF codes
int fccIsIMX(uint32_t code);         // D-10 / IMX (a subset of fccIsMpeg)
int fccIsh264(uint32_t code);        // H.264 / AVC, XAVC included, AVC-Intra not
int fccIsAVCi(uint32_t code);        // AVC-Intra
int fccIsXAVC(uint32_t code);        // XAVC (also fccIsh264)
int fccIsHEVC(uint32_t code);        // H.265 / HEVC
int fccIsDolbyVision(uint32_t code); // Dolby Vision sample entries
int fccIsJPEG2000(uint32_t code);
int fccIsJpeg(uint32_t code);        // JPEG / Motion JPEG
int fccIsJpegXS(uint32_t code);
int fccIsJPEGXS(uint32_t code);      // same as fccIsJpegXS
int fccIsJpegXSRGB(uint32_t code);   // JPEG XS with RGB samples
int fccIsDv25(uint32_t code);        // DV, DVCAM, DVCPRO 25
int fccIsDv50(uint32_t code);        // DVCPRO 50
int fccIsDv100(uint32_t code);       // DVCPRO HD
int fccIsDNxHD(uint32_t code);
int fccIsDNxHR(uint32_t code);
int fccIsProRes(uint32_t code);
// Uncompressed pictures.
int fccIsYUV(uint32_t code);         // any uncompressed Y'CbCr layout (packed or planar)
int fccIsYCbCr8(uint32_t code);      // 8-bit 4:2:2 packed Y'CbCr
int fccIs8BitD1YUV(uint32_t code);   // 8-bit 4:2:2 in D1 (Cb Y Cr Y) order
int fccIsYCbCr10(uint32_t code);     // 10-bit 4:2:2 Y'CbCr (v210, DPX Y'CbCr)
int fccIsDPX(uint32_t code);         // DPX sample layouts (10-bit RGB log/lin, Y'CbCr)
int fccIsRawRGB(uint32_t code);      // uncompressed RGB(A); 0 and 3 (bitmap RGB) included
// Audio.
int fccIsCompressedAudio(uint32_t code);  // AAC, MPEG audio, AC-3/E-AC-3, Opus, ALAC ...

// Preferred decoder output: fccPrefersYCrCb for every Y'CbCr source (8 and
// 10 bits), fccPrefersv210 for those best kept at 10 bits. Codes for which
// neither holds are RGB sources.
int fccPrefersYCrCb(uint32_t code);
int fccPrefersv210(uint32_t code);

// Largest frame of a format in bytes: the exact size for uncompressed
// layouts, a bound for compressed ones (never less than a 32-bit picture of
// that size plus 64 KiB). A negative height counts as its absolute value.
// Answers 0 for a zero size; saturates at 0xFFFFFFFF.
uint32_t fccGetMaxFrameSize(uint32_t code, int32_t width, int32_t height, uint32_t bitCount, uint32_t rate,
                            uint32_t scale);

KV_EXTERN_C_END
