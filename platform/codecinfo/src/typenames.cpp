// Names of compression and file-type codes for the parameter lists of the
// QC views: a codec family by the four-character-code tests, a file type by
// the codes the media plug-ins register.
#include "codecinfo.h"
#include "kvfcc.h"

namespace {

struct Family {
  int (*test)(uint32_t);
  const char* name;
};

// Narrower families before the wider ones that hold them.
constexpr Family kFamilies[] = {
    {fccIsIMX, "IMX/D-10"},        {fccIsMpeg, "MPEG-2"},         {fccIsXAVC, "XAVC"},
    {fccIsAVCi, "AVC-Intra"},      {fccIsh264, "H.264/AVC"},      {fccIsHEVC, "HEVC"},
    {fccIsDolbyVision, "Dolby Vision"}, {fccIsJPEG2000, "JPEG 2000"}, {fccIsJpegXS, "JPEG XS"},
    {fccIsJpeg, "Motion JPEG"},    {fccIsDv25, "DV 25"},          {fccIsDv50, "DVCPRO 50"},
    {fccIsDv100, "DVCPRO HD"},     {fccIsDNxHR, "DNxHR"},         {fccIsDNxHD, "DNxHD"},
    {fccIsProRes, "ProRes"},       {fccIsDPX, "DPX"},             {fccIsYCbCr10, "Uncompressed 10-bit YCbCr"},
    {fccIsYUV, "Uncompressed YCbCr"},
};

struct FileType {
  uint32_t code;
  const char* name;
};

constexpr FileType kFileTypes[] = {
    {23, "AAC"},          {73, "MXF"},          {76, "Transport Stream"}, {110, "MXF IMX/DV"},    {127, "MXF XDCAM HD"},
    {134, "MXF P2 DV"},   {135, "MXF Avid"},         {163, "MXF P2 AVC-Intra"}, {167, "MXF JPEG 2000"},
    {172, "MXF OP1a"},    {184, "y4m"},              {189, "NULL"},          {192, "MXF XDCAM EX"},
    {201, "MXF AS-02"},   {207, "MXF IMX"},          {107, "WAV"},           {117, "Broadcast Wave"},
    {171, "PCM"},         {80, "MPEG Audio"},        {85, "MPEG Audio"},     {86, "MOV/MP4"},
    {87, "ASF/WMV"},      {88, "AVI"},               {120, "H.261"},         {121, "H.263"},
    {122, "H.264 Elementary"}, {203, "HEVC Elementary"},
};

} // namespace

extern "C" {

const char* kvc_CodecTypeString(uint32_t compression)
{
  if (compression == 0) return "";
  for (const Family& f : kFamilies)
    if (f.test(compression)) return f.name;
  return fccIsRawRGB(compression) ? "Uncompressed RGB" : "";
}

const char* kvc_FileTypeString(uint32_t fileType)
{
  for (const FileType& t : kFileTypes)
    if (t.code == fileType) return t.name;
  return "Unknown";
}

} // extern "C"
