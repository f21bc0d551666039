// Texts of the SMPTE ST 352 payload identifier received on a channel, for
// the board's status report.
#include <string>

#include "konaboard.h"

std::string VpidStandardText(uint32_t standard)
{
  struct Row {
    uint8_t byte;
    const char* text;
  };
  static const Row rows[] = {
      {0x00, "Unknown"},
      {0x81, "Standard Definition"},
      {0x82, "SD Dual Link?"},
      {0x83, "SD 540Mbs?"},
      {0x84, "720 Single Link"},
      {0x85, "1080 Single Link"},
      {0x86, "SD 1485Mbs?"},
      {0x87, "1080 Dual Link"},
      {0x88, "720 3G Level A"},
      {0x89, "1080 3G Level A"},
      {0x8A, "1080 Dual Link 3G Level B"},
      {0x8B, "2x720 3G Level B"},
      {0x8C, "2x1080 3G Level B"},
      {0x8D, "SD 3G Level B?"},
      {0x8E, "720_Stereo_3Gb"},
      {0x8F, "1080_Stereo_3Gb"},
      {0x90, "1080 Quad Link"},
      {0x91, "720_Stereo_3Ga"},
      {0x92, "1080_Stereo_3Ga"},
      {0x93, "1080_Stereo_DualLink_3Gb"},
      {0x94, "1080 Dual Link 3Ga"},
      {0x95, "1080 Dual Link 3Gb"},
      {0x96, "2160 Dual Link"},
      {0x97, "2160 Quad Link 3Ga"},
      {0x98, "2160 Quad Dual Link 3Gb"},
      {0x99, "1080_Stereo_Quad_3Ga"},
      {0x9A, "1080_Stereo_Quad_3Gb"},
      {0x9B, "2160_Stereo_Quad_3Gb"},
      {0xA0, "1080 Octa Link"},
      {0xA1, "UHDTV1_Single_DualLink_10Gb"},
      {0xA2, "UHDTV2_Quad_OctaLink_10Gb"},
      {0xA5, "UHDTV1_MultiLink_10Gb"},
      {0xA6, "UHDTV2_MultiLink_10Gb"},
      {0xB0, "VC2"},
      {0xB1, "720_1080_Stereo"},
      {0xB2, "VC2_Level65_270Mbs"},
      {0xB3, "4K_DCPIF_FSW709_10Gbs"},
      {0xB4, "FT_2048x1556_Dual"},
      {0xB5, "FT_2048x1556_3Gb"},
      {0xC0, "2160_Single_6Gb"},
      {0xC1, "1080_Single_6Gb"},
      {0xC2, "1080_AFR_Single_6Gb"},
      {0xCE, "2160_Single_12Gb"},
      {0xCF, "1080_10_12_AFR_Single_12Gb"},
      {0xD0, "4320_DualLink_12Gb"},
      {0xD1, "2160_DualLink_12Gb"},
      {0xD2, "4320_QuadLink_12Gb"},
  };
  if (standard > 0xFF) return std::string();
  for (const Row& r : rows)
    if (r.byte == standard) return r.text;
  return std::string();
}

std::string VpidVersionText(uint32_t version)
{
  if (version == 0) return "0";
  if (version == 1) return "1";
  return std::string();
}
