// The AJA NTV2 card calls the board back-end uses, shaped after the vendor's
// CNTV2Card so that a build against the real kit can replace this header.
// Here every call is answered by the simulated device farm (boardsim): a card
// binds to the n-th AJA device of the farm; with no farm device nothing opens.
//
// Conventions kept from the kit: calls answer bool; out-parameters are left
// untouched when a call fails (callers preset them); channels are 0-3.
// Setters keep the register file in step (SetMode is seen by a read of
// kRegCh1Control and so on), because callers mix both.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ajaxpt.h"

namespace boardsim {
class Device;
}

typedef uint16_t UWord;
typedef uint32_t ULWord;
typedef uint64_t ULWord64;
typedef uint32_t NTV2DeviceID;
typedef uint32_t NTV2Channel;

const NTV2DeviceID DEVICE_ID_NOTFOUND = 0xFFFFFFFFu;
// Frame geometries (SetFrameGeometry).
enum : ULWord {
  NTV2_FG_1920x1080 = 0, NTV2_FG_1280x720 = 1, NTV2_FG_720x486 = 2, NTV2_FG_720x576 = 3, NTV2_FG_1920x1114 = 4,
  NTV2_FG_2048x1114 = 5, NTV2_FG_720x508 = 6, NTV2_FG_720x598 = 7, NTV2_FG_1920x1112 = 8, NTV2_FG_1280x740 = 9,
  NTV2_FG_2048x1080 = 10, NTV2_FG_2048x1556 = 11, NTV2_FG_2048x1588 = 12, NTV2_FG_2048x1112 = 13,
  NTV2_FG_720x514 = 14, NTV2_FG_720x612 = 15, NTV2_FG_4x1920x1080 = 16, NTV2_FG_4x2048x1080 = 17,
  NTV2_FG_4x3840x2160 = 18, NTV2_FG_4x4096x2160 = 19,
};

// Video standards (SetStandard, NTV2VideoFormatStandard).
enum : ULWord {
  NTV2_STANDARD_1080 = 0, NTV2_STANDARD_720 = 1, NTV2_STANDARD_525 = 2, NTV2_STANDARD_625 = 3,
  NTV2_STANDARD_1080p = 4, NTV2_STANDARD_2K = 5, NTV2_STANDARD_2Kx1080p = 6, NTV2_STANDARD_2Kx1080i = 7,
  NTV2_STANDARD_3840x2160p = 8, NTV2_STANDARD_4096x2160p = 9, NTV2_STANDARD_3840HFR = 10,
  NTV2_STANDARD_4096HFR = 11, NTV2_STANDARD_7680 = 12, NTV2_STANDARD_8192 = 13, NTV2_STANDARD_3840i = 14,
  NTV2_STANDARD_4096i = 15, NTV2_STANDARD_INVALID = 16,
};

// Widgets a device may have (NTV2DeviceCanDoWidget). Our own numbering:
// nothing outside this layer stores them.
enum NTV2WidgetID : ULWord {
  NTV2_Wgt3GSDIIn1 = 1, NTV2_Wgt12GSDIIn1 = 2, NTV2_Wgt12GSDIOut1 = 3, NTV2_Wgt4KDownConverter = 4,
};

// Frame-buffer formats (SetFrameBufferFormat).
enum : ULWord {
  NTV2_FBF_10BIT_YCBCR = 0, NTV2_FBF_8BIT_YCBCR = 1, NTV2_FBF_ARGB = 2, NTV2_FBF_RGBA = 3, NTV2_FBF_10BIT_RGB = 4,
  NTV2_FBF_8BIT_YCBCR_YUY2 = 5, NTV2_FBF_ABGR = 6, NTV2_FBF_10BIT_DPX = 7, NTV2_FBF_10BIT_YCBCR_DPX = 8,
  NTV2_FBF_8BIT_DVCPRO = 9, NTV2_FBF_24BIT_RGB = 12, NTV2_FBF_24BIT_BGR = 13, NTV2_FBF_10BIT_DPX_LE = 14,
  NTV2_FBF_48BIT_RGB = 16, NTV2_FBF_10BIT_RGB_PACKED = 19, NTV2_FBF_10BIT_ARGB = 20, NTV2_FBF_16BIT_ARGB = 22,
};

const NTV2DeviceID DEVICE_ID_KONA1 = 0x10756600u;
const NTV2DeviceID DEVICE_ID_KONA3G = 0x10294700u;
const NTV2DeviceID DEVICE_ID_KONA3GQUAD = 0x10322950u;
const NTV2DeviceID DEVICE_ID_KONA4 = 0x10518400u;
const NTV2DeviceID DEVICE_ID_KONA4UFC = 0x10518450u;
const NTV2DeviceID DEVICE_ID_KONA5 = 0x10798400u;
const NTV2DeviceID DEVICE_ID_KONA5_8KMK = 0x10798401u;
const NTV2DeviceID DEVICE_ID_KONA5_8K = 0x10798402u;
const NTV2DeviceID DEVICE_ID_KONAHDMI = 0x10767400u;
const NTV2DeviceID DEVICE_ID_KONALHI = 0x10266400u;
const NTV2DeviceID DEVICE_ID_KONALHEPLUS = 0x10352300u;
const NTV2DeviceID DEVICE_ID_LHI_DVI = 0x10266401u;
const NTV2DeviceID DEVICE_ID_IOEXPRESS = 0x10280300u;
const NTV2DeviceID DEVICE_ID_IOXT = 0x10378800u;
const NTV2DeviceID DEVICE_ID_IO4K = 0x10478300u;
const NTV2DeviceID DEVICE_ID_IO4KUFC = 0x10478350u;
const NTV2DeviceID DEVICE_ID_IO4KPLUS = 0x10710800u;
const NTV2DeviceID DEVICE_ID_TTAP = 0x10416000u;
const NTV2DeviceID DEVICE_ID_CORVID1 = 0x10244800u;
const NTV2DeviceID DEVICE_ID_CORVID22 = 0x10293000u;
const NTV2DeviceID DEVICE_ID_CORVID3G = 0x10294900u;
const NTV2DeviceID DEVICE_ID_CORVID24 = 0x10402100u;
const NTV2DeviceID DEVICE_ID_CORVID44 = 0x10565400u;
const NTV2DeviceID DEVICE_ID_CORVID88 = 0x10538200u;
const NTV2DeviceID DEVICE_ID_CORVID44_8KMK = 0x10832400u;
const NTV2DeviceID DEVICE_ID_CORVID44_8K = 0x10832401u;
const NTV2DeviceID DEVICE_ID_CORVIDHBR = 0x10668200u;
const NTV2DeviceID DEVICE_ID_KONAIP_2022 = 0x10646700u;
const NTV2DeviceID DEVICE_ID_KONAIP_4CH_2SFP = 0x10646701u;
const NTV2DeviceID DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K = 0x10646702u;
const NTV2DeviceID DEVICE_ID_KONAIP_2TX_1SFP_J2K = 0x10646703u;
const NTV2DeviceID DEVICE_ID_KONAIP_1RX_1TX_2110 = 0x10646705u;
const NTV2DeviceID DEVICE_ID_KONAIP_2110 = 0x10646706u;
const NTV2DeviceID DEVICE_ID_KONAIP_2110_RGB12 = 0x10646707u;
const NTV2DeviceID DEVICE_ID_IOIP_2022 = 0x10710850u;
const NTV2DeviceID DEVICE_ID_IOIP_2110 = 0x10710851u;
const NTV2DeviceID DEVICE_ID_IOIP_2110_RGB12 = 0x10710852u;
const NTV2DeviceID DEVICE_ID_KONAIP_25G = 0x11001400u;

// Numeric device parameters.
const ULWord kDeviceGetNumSerialPorts = 2036;

// Registers (real and virtual) the back-end names.
enum NTV2RegisterNumber : ULWord {
  kRegGlobalControl = 0,
  kRegCh1Control = 1,
  kRegCh1OutputFrame = 3,
  kRegCh1InputFrame = 4,
  kRegCh2Control = 5,
  kRegCh2OutputFrame = 7,
  kRegCh2InputFrame = 8,
  kRegStatus = 21,
  kRegRP188InOut1DBB = 29,
  kRegRP188InOut2DBB = 64,
  kRegRP188InOut3DBB = 268,
  kRegRP188InOut4DBB = 273,
  kRegInputStatus = 22,
  // The serial (RS-422) port: a byte written to the transmit register is
  // sent; a read of the receive register takes one received byte (low 8
  // bits); the control register's bit 0x100 says the port is present and
  // usable, bit 0x10 that a received byte waits (both read-only).
  kRegRS422Transmit = 70,
  kRegRS422Receive = 71,
  kRegRS422Control = 72,
  kRegRasterizerControl = 130,
  kRegCSC1Coefficients1_2 = 1000,   // and the next three for the other converters; bit 28 alpha from key
  kRegCSC1Coefficients3_4 = 1010,
  kRegSDIOut1Control = 1020,   // and the next three for SDI outputs 2-4   // and the next three for the other converters
  kRegAud1Control = 24,
  kRegAud1SourceSelect = 25,
  kRegDMAControl = 48,
  kRegGlobalControl2 = 267,
  kVRegSecondaryFormatSelect = 10021,
  kRegAud2Control = 240,
  kRegAud2SourceSelect = 241,
  kRegCh3Control = 257,
  kRegCh3OutputFrame = 258,
  kRegCh3InputFrame = 259,
  kRegCh4Control = 260,
  kRegCh4OutputFrame = 261,
  kRegCh4InputFrame = 262,
  kRegAud3Control = 278,
  kRegAud4Control = 279,
  kRegAud3SourceSelect = 280,
  kRegAud4SourceSelect = 281,
  kRegCh1ColorCorrectionControl = 68,
  kRegFS1ReferenceSelect = 95,
  kRegLTCStatusControl = 233,
  kRegCh2ColorCorrectionControl = 69,
  kRegAudioOutputSourceMap = 250,
  kRegDeviceIdentity = 355,
  kVRegAudioSyncTolerance = 10079,
  kVRegEveryFrameTaskFilter = 10100,
  kVRegSuspendSystemAudio = 10101,
  kVRegGlobalAudioPlaybackMode = 10102,
  kVRegInputSelect = 10103,
  kVRegDigitalOutput1Select = 10104,
  kVRegDigitalOutput2Select = 10105,
  kVRegRP188SourceSelect = 10106,
  kVRegLTCOnReference = 10107,
  kVRegForceApplicationPID = 10180,
  kVRegForceApplicationCode = 10181,
  kVRegApplicationPID = 10184,
  kVRegApplicationCode = 10185,
  // Per channel (add the channel): the format state the setters keep.
  kVRegVideoFormatCh1 = 10200,
  kVRegFrameGeometryCh1 = 10210,
  kVRegStandardCh1 = 10220,
  kVRegFrameBufferFormatCh1 = 10230,
  kVRegFrameBufferSizeCh1 = 10240,
  kVRegSmpte372Ch1 = 10250,
  kVRegAudioBufferSizeSys1 = 10260,
  kVRegAudioChannelsSys1 = 10270,
  kVRegAudioInputSourceSys1 = 10280,
  kVRegSDITransmitCh1 = 10290,
  kVRegVPIDOutACh1 = 10300,
  kVRegVPIDOutBCh1 = 10310,
  kVRegReference = 10320,
  kVRegMultiFormat = 10321,
  kVRegDefaultVideoFormat = 10322,
  // Per channel (add the channel).
  kVRegVancShiftCh1 = 10330,
  kVRegSDIOutStandardCh1 = 10340,
  // SDI input status of each input: bit 0 signal present; two 16-bit
  // status counts (first in bits 0-15, second in 16-31).
  kRegSDIInStatusCh1 = 10350,
  kRegSDIInCountsCh1 = 10360,
  // SDI input mode bits: 0 3G, 1 3G level B, 2 6G, 3 12G.
  kRegSDIIn3GStatusCh1 = 10370,
  // Analog connectors: the input and output type codes in bits 0-4.
  kRegAnalogInputControl = 128,
  kRegAnalogOutControl = 129,
  // The analog output standard the LHi boards take through their own call.
  kVRegAnalogOutStandard = 10390,
  // HDMI output: bit 8 RGB, 18-19 protocol bits, 28 range, 29 8-channel
  // audio; 3D: bit 3 and bits 4-7.
  kRegHDMIOutControl = 125,
  kRegHDMIOut3DControl = 126,
  // The analog monitor's converters and the HDMI output's settings.
  kVRegConversionMode = 10391,
  kVRegUpConvertMode = 10392,
  kVRegDownConvertMode = 10393,
  kVRegHDMIOutColorSpace = 10394,
  kVRegHDMIOutRange = 10395,
  kVRegHDMIOutStandard = 10396,
  kVRegHDMIOutFrameRate = 10397,
  // Per channel (add the channel): bit 0 quad squares, bit 1 two-sample
  // interleave.
  kVRegFrameLayoutCh1 = 10400,
  // Per audio system: the loop-back switch.
  kVRegAudioLoopBackSys1 = 10410,
};

// The DBB register of a channel's RP-188 words (the low and high words
// follow it).
inline ULWord NTV2RP188Register(NTV2Channel ch)
{
  static const ULWord kDbb[4] = {kRegRP188InOut1DBB, kRegRP188InOut2DBB, kRegRP188InOut3DBB, kRegRP188InOut4DBB};
  return kDbb[ch & 3];
}

// Crosspoints that Connect names: widget inputs take widget or connector
// outputs. The simulated card follows them on its frame path.
enum NTV2InputXptID : ULWord {
  NTV2_XptFrameBuffer1Input = boardsim::ajaxpt::FrameBufferInput(1),
  NTV2_XptCSC1VidInput = boardsim::ajaxpt::CSCVidInput(1),
  NTV2_XptCSC1KeyInput = boardsim::ajaxpt::CSCKeyInput(1),
  NTV2_XptSDIOut1Input = boardsim::ajaxpt::SDIOutInput(1),
  NTV2_XptSDIOut1InputDS2 = boardsim::ajaxpt::SDIOutInputDS2(1),
  NTV2_XptLUT1Input = boardsim::ajaxpt::LUTInput(1),
  NTV2_XptFrameBuffer2Input = boardsim::ajaxpt::FrameBufferInput(2),
  NTV2_XptCSC2VidInput = boardsim::ajaxpt::CSCVidInput(2),
  NTV2_XptCSC2KeyInput = boardsim::ajaxpt::CSCKeyInput(2),
  NTV2_XptSDIOut2Input = boardsim::ajaxpt::SDIOutInput(2),
  NTV2_XptSDIOut2InputDS2 = boardsim::ajaxpt::SDIOutInputDS2(2),
  NTV2_XptLUT2Input = boardsim::ajaxpt::LUTInput(2),
  NTV2_XptFrameBuffer3Input = boardsim::ajaxpt::FrameBufferInput(3),
  NTV2_XptCSC3VidInput = boardsim::ajaxpt::CSCVidInput(3),
  NTV2_XptCSC3KeyInput = boardsim::ajaxpt::CSCKeyInput(3),
  NTV2_XptSDIOut3Input = boardsim::ajaxpt::SDIOutInput(3),
  NTV2_XptSDIOut3InputDS2 = boardsim::ajaxpt::SDIOutInputDS2(3),
  NTV2_XptLUT3Input = boardsim::ajaxpt::LUTInput(3),
  NTV2_XptFrameBuffer4Input = boardsim::ajaxpt::FrameBufferInput(4),
  NTV2_XptCSC4VidInput = boardsim::ajaxpt::CSCVidInput(4),
  NTV2_XptCSC4KeyInput = boardsim::ajaxpt::CSCKeyInput(4),
  NTV2_XptSDIOut4Input = boardsim::ajaxpt::SDIOutInput(4),
  NTV2_XptSDIOut4InputDS2 = boardsim::ajaxpt::SDIOutInputDS2(4),
  NTV2_XptLUT4Input = boardsim::ajaxpt::LUTInput(4),
  NTV2_XptDualLinkIn1Input = boardsim::ajaxpt::kDualLinkIn1Input,
  NTV2_XptDualLinkIn1DSInput = boardsim::ajaxpt::kDualLinkIn1DSInput,
  NTV2_XptDualLinkOut1Input = boardsim::ajaxpt::kDualLinkOut1Input,
  NTV2_XptDualLinkOut2Input = boardsim::ajaxpt::kDualLinkOut2Input,
  NTV2_XptCompressionModInput = boardsim::ajaxpt::kCompressionModInput,
  NTV2_XptConversionModInput = boardsim::ajaxpt::kConversionModInput,
  NTV2_XptFrameSync1Input = boardsim::ajaxpt::kFrameSync1Input,
  NTV2_XptFrameSync2Input = boardsim::ajaxpt::kFrameSync2Input,
  NTV2_XptMixer1BGKeyInput = boardsim::ajaxpt::kMixer1BGKeyInput,
  NTV2_XptMixer1BGVidInput = boardsim::ajaxpt::kMixer1BGVidInput,
  NTV2_XptMixer1FGKeyInput = boardsim::ajaxpt::kMixer1FGKeyInput,
  NTV2_XptMixer1FGVidInput = boardsim::ajaxpt::kMixer1FGVidInput,
  NTV2_XptAnalogOutInput = boardsim::ajaxpt::kAnalogOutInput,
  NTV2_XptCSC5VidInput = boardsim::ajaxpt::CSCVidInput(5),
  NTV2_XptLUT5Input = boardsim::ajaxpt::LUTInput(5),
  NTV2_XptSDIOut5Input = boardsim::ajaxpt::SDIOutInput(5),
  NTV2_Xpt425Mux1AInput = boardsim::ajaxpt::Mux425Input(1),
  NTV2_Xpt425Mux1BInput = boardsim::ajaxpt::Mux425Input(2),
  NTV2_Xpt425Mux2AInput = boardsim::ajaxpt::Mux425Input(3),
  NTV2_Xpt425Mux2BInput = boardsim::ajaxpt::Mux425Input(4),
  // The HDMI output's input is its first quadrant's.
  NTV2_XptHDMIOutInput = boardsim::ajaxpt::HDMIOutQInput(1),
  NTV2_XptHDMIOutQ1Input = boardsim::ajaxpt::HDMIOutQInput(1),
  NTV2_XptHDMIOutQ2Input = boardsim::ajaxpt::HDMIOutQInput(2),
  NTV2_XptHDMIOutQ3Input = boardsim::ajaxpt::HDMIOutQInput(3),
  NTV2_XptHDMIOutQ4Input = boardsim::ajaxpt::HDMIOutQInput(4),
  NTV2_Xpt4KDCQ1Input = boardsim::ajaxpt::DC4KQInput(1),
  NTV2_Xpt4KDCQ2Input = boardsim::ajaxpt::DC4KQInput(2),
  NTV2_Xpt4KDCQ3Input = boardsim::ajaxpt::DC4KQInput(3),
  NTV2_Xpt4KDCQ4Input = boardsim::ajaxpt::DC4KQInput(4),
  NTV2_XptDualLinkIn2Input = boardsim::ajaxpt::DualLinkInInput(2),
  NTV2_XptDualLinkIn2DSInput = boardsim::ajaxpt::DualLinkInDSInput(2),
  NTV2_XptDualLinkIn3Input = boardsim::ajaxpt::DualLinkInInput(3),
  NTV2_XptDualLinkIn3DSInput = boardsim::ajaxpt::DualLinkInDSInput(3),
  NTV2_XptDualLinkIn4Input = boardsim::ajaxpt::DualLinkInInput(4),
  NTV2_XptDualLinkIn4DSInput = boardsim::ajaxpt::DualLinkInDSInput(4),
  NTV2_XptDualLinkOut3Input = boardsim::ajaxpt::DualLinkOutInput(3),
  NTV2_XptDualLinkOut4Input = boardsim::ajaxpt::DualLinkOutInput(4),
};
enum NTV2OutputXptID : ULWord {
  NTV2_XptBlack = boardsim::ajaxpt::kBlack,
  NTV2_XptSDIIn1 = boardsim::ajaxpt::SDIIn(1),
  NTV2_XptSDIIn1DS2 = boardsim::ajaxpt::SDIInDS2(1),
  NTV2_XptFrameBuffer1YUV = boardsim::ajaxpt::FrameBufferYUV(1),
  NTV2_XptFrameBuffer1RGB = boardsim::ajaxpt::FrameBufferRGB(1),
  NTV2_XptCSC1VidYUV = boardsim::ajaxpt::CSCVidYUV(1),
  NTV2_XptCSC1VidRGB = boardsim::ajaxpt::CSCVidRGB(1),
  NTV2_XptCSC1KeyYUV = boardsim::ajaxpt::CSCKeyYUV(1),
  NTV2_XptLUT1Out = boardsim::ajaxpt::LUTOut(1),
  NTV2_XptHDMIIn1 = boardsim::ajaxpt::HDMIIn(1),
  NTV2_XptHDMIIn1RGB = boardsim::ajaxpt::HDMIInRGB(1),
  NTV2_XptSDIIn2 = boardsim::ajaxpt::SDIIn(2),
  NTV2_XptSDIIn2DS2 = boardsim::ajaxpt::SDIInDS2(2),
  NTV2_XptFrameBuffer2YUV = boardsim::ajaxpt::FrameBufferYUV(2),
  NTV2_XptFrameBuffer2RGB = boardsim::ajaxpt::FrameBufferRGB(2),
  NTV2_XptCSC2VidYUV = boardsim::ajaxpt::CSCVidYUV(2),
  NTV2_XptCSC2VidRGB = boardsim::ajaxpt::CSCVidRGB(2),
  NTV2_XptCSC2KeyYUV = boardsim::ajaxpt::CSCKeyYUV(2),
  NTV2_XptLUT2Out = boardsim::ajaxpt::LUTOut(2),
  NTV2_XptHDMIIn2 = boardsim::ajaxpt::HDMIIn(2),
  NTV2_XptHDMIIn2RGB = boardsim::ajaxpt::HDMIInRGB(2),
  NTV2_XptSDIIn3 = boardsim::ajaxpt::SDIIn(3),
  NTV2_XptSDIIn3DS2 = boardsim::ajaxpt::SDIInDS2(3),
  NTV2_XptFrameBuffer3YUV = boardsim::ajaxpt::FrameBufferYUV(3),
  NTV2_XptFrameBuffer3RGB = boardsim::ajaxpt::FrameBufferRGB(3),
  NTV2_XptCSC3VidYUV = boardsim::ajaxpt::CSCVidYUV(3),
  NTV2_XptCSC3VidRGB = boardsim::ajaxpt::CSCVidRGB(3),
  NTV2_XptCSC3KeyYUV = boardsim::ajaxpt::CSCKeyYUV(3),
  NTV2_XptLUT3Out = boardsim::ajaxpt::LUTOut(3),
  NTV2_XptHDMIIn3 = boardsim::ajaxpt::HDMIIn(3),
  NTV2_XptHDMIIn3RGB = boardsim::ajaxpt::HDMIInRGB(3),
  NTV2_XptSDIIn4 = boardsim::ajaxpt::SDIIn(4),
  NTV2_XptSDIIn4DS2 = boardsim::ajaxpt::SDIInDS2(4),
  NTV2_XptFrameBuffer4YUV = boardsim::ajaxpt::FrameBufferYUV(4),
  NTV2_XptFrameBuffer4RGB = boardsim::ajaxpt::FrameBufferRGB(4),
  NTV2_XptCSC4VidYUV = boardsim::ajaxpt::CSCVidYUV(4),
  NTV2_XptCSC4VidRGB = boardsim::ajaxpt::CSCVidRGB(4),
  NTV2_XptCSC4KeyYUV = boardsim::ajaxpt::CSCKeyYUV(4),
  NTV2_XptLUT4Out = boardsim::ajaxpt::LUTOut(4),
  NTV2_XptHDMIIn4 = boardsim::ajaxpt::HDMIIn(4),
  NTV2_XptHDMIIn4RGB = boardsim::ajaxpt::HDMIInRGB(4),
  NTV2_XptDuallinkIn1 = boardsim::ajaxpt::kDuallinkIn1,
  NTV2_XptDuallinkOut1 = boardsim::ajaxpt::kDuallinkOut1,
  NTV2_XptDuallinkOut1DS2 = boardsim::ajaxpt::kDuallinkOut1DS2,
  NTV2_XptAnalogIn = boardsim::ajaxpt::kAnalogIn,
  NTV2_XptMixer1VidYUV = boardsim::ajaxpt::kMixer1VidYUV,
  NTV2_XptCSC5VidYUV = boardsim::ajaxpt::CSCVidYUV(5),
  NTV2_XptCSC5VidRGB = boardsim::ajaxpt::CSCVidRGB(5),
  NTV2_XptLUT5Out = boardsim::ajaxpt::LUTOut(5),
  NTV2_Xpt425Mux1AYUV = boardsim::ajaxpt::Mux425YUV(1),
  NTV2_Xpt425Mux1BYUV = boardsim::ajaxpt::Mux425YUV(2),
  NTV2_Xpt425Mux2AYUV = boardsim::ajaxpt::Mux425YUV(3),
  NTV2_Xpt425Mux2BYUV = boardsim::ajaxpt::Mux425YUV(4),
  NTV2_Xpt425Mux1ARGB = boardsim::ajaxpt::Mux425RGB(1),
  NTV2_Xpt425Mux1BRGB = boardsim::ajaxpt::Mux425RGB(2),
  NTV2_Xpt425Mux2ARGB = boardsim::ajaxpt::Mux425RGB(3),
  NTV2_Xpt425Mux2BRGB = boardsim::ajaxpt::Mux425RGB(4),
  NTV2_Xpt4KDownConverterOut = boardsim::ajaxpt::k4KDownConverterOut,
  NTV2_Xpt4KDownConverterOutRGB = boardsim::ajaxpt::k4KDownConverterOutRGB,
  NTV2_XptConversionModule = boardsim::ajaxpt::kConversionModule,
  NTV2_XptDuallinkIn2 = boardsim::ajaxpt::DuallinkIn(2),
  NTV2_XptDuallinkIn3 = boardsim::ajaxpt::DuallinkIn(3),
  NTV2_XptDuallinkIn4 = boardsim::ajaxpt::DuallinkIn(4),
  NTV2_XptDuallinkOut2 = boardsim::ajaxpt::DuallinkOut(2),
  NTV2_XptDuallinkOut3 = boardsim::ajaxpt::DuallinkOut(3),
  NTV2_XptDuallinkOut4 = boardsim::ajaxpt::DuallinkOut(4),
  NTV2_XptDuallinkOut2DS2 = boardsim::ajaxpt::DuallinkOutDS2(2),
  NTV2_XptDuallinkOut3DS2 = boardsim::ajaxpt::DuallinkOutDS2(3),
  NTV2_XptDuallinkOut4DS2 = boardsim::ajaxpt::DuallinkOutDS2(4),
};

// The channel control register of a channel (0-3).
ULWord NTV2ChannelControlRegister(NTV2Channel ch);
// The audio control register of an audio system (0-3).
ULWord NTV2AudioControlRegister(ULWord audioSystem);
// The control register of an SDI output (0-3): bit 24 3G, 25 level B,
// 16 6G, 17 12G.
inline ULWord NTV2SDIOutControlRegister(NTV2Channel output) { return kRegSDIOut1Control + (output & 3); }
// The audio source-select register of an audio system (0-3).
ULWord NTV2AudioSourceSelectRegister(ULWord audioSystem);

enum : ULWord { NTV2_MODE_DISPLAY = 0, NTV2_MODE_CAPTURE = 1 };
enum : ULWord { NTV2_VIDEOLIMITING_LEGALSDI = 0, NTV2_VIDEOLIMITING_OFF = 1, NTV2_VIDEOLIMITING_LEGALBROADCAST = 2 };
enum : ULWord { NTV2_TASK_RETAIL = 1, NTV2_TASK_APPLICATION = 2 };

// Circulation options of the init calls.
enum : ULWord { AUTOCIRCULATE_WITH_RP188 = 0x1, AUTOCIRCULATE_WITH_LTC = 0x2, AUTOCIRCULATE_WITH_ANC = 0x40 };
// Circulation states as the card reports them.
enum : ULWord {
  NTV2_AUTOCIRCULATE_DISABLED = 0,
  NTV2_AUTOCIRCULATE_INIT = 1,
  NTV2_AUTOCIRCULATE_STARTING = 2,
  NTV2_AUTOCIRCULATE_PAUSED = 3,
  NTV2_AUTOCIRCULATE_RUNNING = 5,
};

// One RP 188 timecode as the card carries it: the distributed-bits word and
// the two halves of the 64 SMPTE 12M bits. An entry with DBB all ones is
// empty (the card had none of that kind).
struct NTV2_RP188 {
  ULWord fDBB = 0xFFFFFFFFu;
  ULWord fLo = 0;
  ULWord fHi = 0;
  bool IsValid() const { return fDBB != 0xFFFFFFFFu; }
};
// Timecode list indexes: 0 the default, 7 and 8 the analog LTC inputs 1
// and 2, the others by SDI connector (field-1 VITC, embedded LTC, field-2
// VITC); 27 and above are no index.
enum : ULWord { NTV2_TCINDEX_DEFAULT = 0, NTV2_TCINDEX_LTC1 = 7, NTV2_TCINDEX_LTC2 = 8, NTV2_TCINDEX_INVALID = 27 };
constexpr ULWord kNTV2TimecodeIndexes = 27;
// The index of a channel's SDI timecode: its embedded LTC, or its VITC of
// field 1 or 2; NTV2_TCINDEX_INVALID for a channel beyond the eighth.
ULWord NTV2ChannelToTimecodeIndex(NTV2Channel ch, bool embeddedLtc, bool field2 = false);

// On the simulated card the times count the farm's clock ticks, and its
// audio clock is the host's high-resolution counter (vsyncGetCounter, at
// vsyncGetFrequency a second).
struct FRAME_STAMP {
  int64_t acFrameTime = 0;          // when the frame was captured
  int64_t acCurrentTime = 0;        // the card's clock at the transfer
  // A capture's host clock (vsyncGetCounter) when the frame came in; 0
  // where the card does not say.
  int64_t acFrameClock = 0;
  int64_t acAudioClockTimeStamp = 0;    // the audio clock at the frame's transfer
  int64_t acAudioClockCurrentTime = 0;  // the audio clock at the query
  // Capture: the words (channels) of the transfer's first audio sample
  // frame that the transfer before it delivered; 0 when it starts on a
  // whole sample frame. The card's DMA need not end on one.
  ULWord acAudioStartSample = 0;
  uint32_t acRP188[2] = {0, 0};
  // Capture: the timecodes the frame came with, by timecode index, when
  // the channel circulates with RP 188 (acTimeCodesRead).
  bool acTimeCodesRead = false;
  NTV2_RP188 acTimeCodes[kNTV2TimecodeIndexes];
  ULWord acFrame = 0;               // the frame buffer the transfer used
  // Of the channel's current frame (the one on the output, or captured
  // last): its frame buffer (0xFFFFFFFF: none yet), the host clock
  // (vsyncGetCounter) when it went out or came in, how many frames it has
  // stood, and the cookie its transfer carried.
  ULWord acCurrentFrame = 0xFFFFFFFFu;
  int64_t acCurrentFrameClock = 0;
  ULWord acCurrentReps = 0;
  ULWord64 acCurrentUserCookie = 0;
};

struct AUTOCIRCULATE_STATUS {
  ULWord acState = NTV2_AUTOCIRCULATE_DISABLED;
  ULWord acCrosspoint = 0;
  ULWord acStartFrame = 0, acEndFrame = 0;
  ULWord acBufferLevel = 0;
  ULWord acFramesDropped = 0;
  ULWord acFramesProcessed = 0;
  bool IsInput() const { return m_capture; }
  bool m_capture = false;
};

// One frame's transfer: the host buffers (capture fills them, playout
// reads them) and what the card answers.
struct AUTOCIRCULATE_TRANSFER {
  ULWord* acVideoBuffer = nullptr;
  ULWord acVideoBufferSize = 0;
  // Capture: non-zero moves only the frame's first this many bytes (one DMA
  // segment) into the video buffer, which must hold them; 0 the whole frame.
  ULWord acVideoSegmentBytes = 0;
  // Capture: the card frame's bytes before this offset are not moved.
  ULWord acInVideoDMAOffset = 0;
  ULWord* acAudioBuffer = nullptr;     // 32-bit samples, the audio system's 6, 8 or 16 channels interleaved
  ULWord acAudioBufferSize = 0;
  ULWord acFrameBufferFormat = 0;
  ULWord acFrameRepeatCount = 1;
  int32_t acDesiredFrame = -1;
  ULWord acInputCrosspoint = 0;
  ULWord acRP188Request = 0;
  ULWord64 acInUserCookie = 0;         // playout: the host's value for this frame
  // Playout: the timecodes the frame goes out with, by timecode index (the
  // channel's SDI indexes are sent).
  NTV2_RP188 acOutputTimeCodes[kNTV2TimecodeIndexes];
  // Answers.
  ULWord acTransferredVideoBytes = 0;
  ULWord acAudioTransferSize = 0;      // bytes of audio written (capture)
  AUTOCIRCULATE_STATUS acTransferStatus;
  FRAME_STAMP acFrameStamp;
};

class CNTV2Card {
public:
  CNTV2Card();
  // Binds to the device at index (the empty host name is the local machine).
  explicit CNTV2Card(UWord index, const std::string& host = std::string());
  virtual ~CNTV2Card();
  CNTV2Card(const CNTV2Card&) = delete;
  CNTV2Card& operator=(const CNTV2Card&) = delete;

  // Binding and identity.
  virtual bool Open(UWord index);
  virtual bool Close();
  bool IsOpen() const;
  // Neither 0 nor all ones while open.
  uintptr_t GetHandle() const;
  NTV2DeviceID GetDeviceID() const;
  bool GetSerialNumber(ULWord64& serial) const;
  bool SetMultiFormatMode(bool on);
  bool GetDriverVersionComponents(UWord& major, UWord& minor, UWord& point, UWord& build) const;
  std::string GetDisplayName() const;
  UWord GetIndexNumber() const { return m_index; }

  // Registers: masked read-modify-write.
  bool ReadRegister(ULWord reg, ULWord& value, ULWord mask = 0xFFFFFFFFu, ULWord shift = 0) const;
  bool WriteRegister(ULWord reg, ULWord value, ULWord mask = 0xFFFFFFFFu, ULWord shift = 0);

  // Stream ownership and task mode.
  bool GetStreamingApplication(ULWord& code, int32_t& pid) const;
  bool AcquireStreamForApplicationWithReference(ULWord code, int32_t pid);
  bool ReleaseStreamForApplicationWithReference(ULWord code, int32_t pid);
  bool SetStreamingApplication(ULWord code, int32_t pid);
  bool GetEveryFrameServices(ULWord& mode) const;
  bool SetEveryFrameServices(ULWord mode);
  bool GetSuspendHostAudio(bool& suspended) const;
  bool SetSuspendHostAudio(bool suspend);

  // Format, frame buffer, picture controls.
  bool GetVideoFormat(ULWord& format, NTV2Channel ch = 0) const;
  bool SetVideoFormat(ULWord format, bool retail = false, bool keepVanc = false, NTV2Channel ch = 0);
  bool SetFrameGeometry(ULWord geometry, bool retail = false, NTV2Channel ch = 0);
  bool GetFrameGeometry(ULWord& geometry, NTV2Channel ch = 0) const;
  bool SetStandard(ULWord standard, NTV2Channel ch = 0);
  bool GetStandard(ULWord& standard, NTV2Channel ch = 0) const;
  bool SetSmpte372(ULWord on, NTV2Channel ch = 0);
  bool GetSmpte372(ULWord& on, NTV2Channel ch = 0) const;
  bool SetFrameBufferFormat(NTV2Channel ch, ULWord fbf, bool retail = false, ULWord = 0, ULWord = 0, ULWord = 0);
  bool GetFrameBufferFormat(NTV2Channel ch, ULWord& fbf) const;
  bool SetFrameBufferSize(NTV2Channel ch, ULWord size);
  bool GetFrameBufferSize(NTV2Channel ch, ULWord& size) const;
  // Dither of 8-bit inputs: bit 16 of the channel control register.
  bool SetDitherFor8BitInputs(NTV2Channel ch, ULWord dither);
  // Frame orientation: bit 10 of the channel control register.
  bool SetFrameOrientation(NTV2Channel ch, ULWord value);
  // The driver's default format (its virtual register), format only.
  bool SetDefaultVideoFormat(ULWord format);
  bool SetSDIOutputStandard(NTV2Channel output, ULWord standard);
  bool SetVANCShiftMode(NTV2Channel ch, ULWord mode);
  bool GetVANCShiftMode(NTV2Channel ch, ULWord& mode) const;
  bool SetColorSpaceMatrixSelect(ULWord matrix, NTV2Channel ch = 0);
  bool SetVideoHOffset(ULWord offset, NTV2Channel ch = 0);
  bool SetVideoVOffset(ULWord offset, NTV2Channel ch = 0);
  // The SDI input's present bit and its two 16-bit status counts.
  bool GetSDIInputStatus(NTV2Channel ch, bool& present, ULWord& first, ULWord& second) const;
  // The SDI input's mode bits (kRegSDIIn3GStatusCh1); false when unread.
  bool GetSDIInputModes(NTV2Channel ch, bool& g3, bool& g3b, bool& g6, bool& g12) const;
  // The analog output standard of the LHi boards: codes 0-14; false for
  // any other.
  bool SetAnalogOutputStandard(ULWord code);
  bool SetColorSpaceRGBBlackRange(ULWord range, NTV2Channel ch = 0);
  bool SetVideoLimiting(ULWord limiting);
  bool SetDualLinkOutputEnable(bool on);
  bool SetDualLinkInputEnable(bool on);
  bool SetColorCorrectionOutputBank(NTV2Channel ch, ULWord bank);
  bool SetColorCorrectionMode(NTV2Channel ch, ULWord mode);
  bool SetHDMIOutProtocol(ULWord protocol);
  // Alpha taken from the second input: bit 31 of kRegCh1Control.
  bool SetAlphaFromInput2Bit(ULWord on);
  // The LTC input read from the reference connector.
  bool SetLTCOnReference(bool on);

  // Mode, routing, inputs, reference, VPID.
  bool GetMode(NTV2Channel ch, ULWord& mode) const;
  bool SetMode(NTV2Channel ch, ULWord mode, bool retail = false);
  bool EnableChannel(NTV2Channel ch);
  bool SetSDITransmitEnable(NTV2Channel connector, bool on);
  bool GetSDITransmitEnable(NTV2Channel connector, bool& on) const;
  bool Connect(ULWord input, ULWord output, bool validate = false);
  bool Disconnect(ULWord input);
  bool GetConnectedOutput(ULWord input, ULWord& output) const;
  bool ClearRouting();
  bool GetReference(ULWord& reference) const;
  bool SetReference(ULWord reference, bool retail = false);
  // Source 0 analog, 1-4 HDMI, 5-12 SDI 1-8: the signal there, 0 = none.
  ULWord GetInputVideoFormat(ULWord source, bool progressive = false) const;
  ULWord GetReferenceVideoFormat() const;
  // The signal on HDMI input index (0-3), 0 = none.
  ULWord GetHdmiInputVideoFormat(ULWord index) const;
  // HDMI input index's status word: 0x8 a 10-bit picture, 0x1000 RGB
  // sampling, 0x8000000 an HDMI (not DVI) source. False without a device.
  bool GetHDMIInputStatus(ULWord& status, ULWord index, bool is4K = false) const;
  // The input's picture properties as the receiver reports them: RGB
  // colour, full range, and an HDMI (not DVI) protocol.
  bool GetHDMIInputIsRGB(ULWord index) const;
  bool GetHDMIInputFullRange(ULWord index) const;
  bool GetHDMIInputIsHdmiProtocol(ULWord index) const;
  // The HDMI generation of the device's connectors (0: none).
  ULWord GetDeviceHdmiVersion() const;
  // The payload identifiers (links A and B) the channel's SDI output sends
  // and its SDI input receives (0 = none).
  bool SetSDIOutVPID(ULWord a, ULWord b, NTV2Channel ch);
  bool ReadSDIInVPID(NTV2Channel ch, ULWord& a, ULWord& b) const;
  bool SetInputFrame(NTV2Channel ch, ULWord frame);
  bool SetOutputFrame(NTV2Channel ch, ULWord frame);
  // Host buffer into a board frame (bytes from the frame's start).
  bool DMAWriteFrame(ULWord frame, const ULWord* buffer, ULWord bytes);

  // Audio.
  bool SetAudioBufferSize(ULWord size, ULWord audioSystem);
  bool SetNumberAudioChannels(ULWord count, ULWord audioSystem);
  bool SetAudioSystemInputSource(ULWord audioSystem, ULWord source, ULWord embeddedInput);
  bool GetAudioSystemInputSource(ULWord audioSystem, ULWord& source, ULWord& embeddedInput) const;
  bool SetEmbeddedAudioClock(ULWord clock, ULWord audioSystem);
  bool SetSDIOutputAudioSystem(ULWord sdiOutput, ULWord audioSystem);
  bool SetSDIOutputDS2AudioSystem(ULWord sdiOutput, ULWord audioSystem);
  // HDMI input audio: the 8-channel group form or the 2-channel pair form.
  bool SetHDMIInputAudioSource(ULWord groupOrPair, ULWord audioSystem, bool eightChannels);
  // 0 when the HDMI input carries 8 channels, 1 for 2.
  bool GetHDMIInputAudioChannels(ULWord& flag) const;
  bool SetAudioOutputMonitorSource(ULWord pair, ULWord audioSystem);
  bool GetAudioOutputPause(ULWord audioSystem, bool& paused) const;
  bool SetAudioOutputPause(ULWord audioSystem, bool pause);

  // Numeric device parameters (kDeviceGetNumSerialPorts: how many serial
  // ports the device has; a simulated model's feature "serial.ports",
  // default 1, answers, and "serial.ready" the control register's
  // present bit, default set when it has a port). Unknown parameters
  // answer 0.
  bool GetNumericParam(ULWord param, ULWord& value) const;
  // The 4K layouts of the frame buffers (kRegGlobalControl2): four quad
  // squares (bit 3) or two-sample interleave (bit 5).
  bool GetQuadSquaresEnable(bool& on) const;
  bool SetQuadSquaresEnable(bool on);
  bool GetTsiFrameEnable(bool& on) const;
  bool SetTsiFrameEnable(bool on);
  // The frame buffers the card has now at its current frame size (a
  // simulated device's feature "frameBuffers.current", 40 without).
  bool GetNumberFrameBuffers(ULWord& count) const;
  // The 4K layout of one channel's frame buffers (channel 0's is also the
  // board's, above).
  bool SetQuadFrameEnable(bool on, NTV2Channel ch);
  bool SetTsiFrameEnable(bool on, NTV2Channel ch);
  bool GetQuadFrameEnable(bool& on, NTV2Channel ch) const;
  bool GetTsiFrameEnable(bool& on, NTV2Channel ch) const;
  // The analog monitor's converters: conversion mode 0-30, up-converter
  // 0-4, down-converter 0-3 (false for another, or on a device without
  // that converter).
  bool SetConversionMode(ULWord mode);
  bool SetUpConvertMode(ULWord mode);
  bool SetDownConvertMode(ULWord mode);
  // Colour-correction LUTs 0-3. The host-access bank names the LUT the
  // table writes reach; a download writes its three tables (red, green,
  // blue) of kLUTWords words, each word two 10-bit entries left-aligned in
  // its 16-bit halves (entry 2k low, 2k + 1 high).
  static constexpr ULWord kLUTWords = 512;
  bool SetLUTHostAccessBank(ULWord bank);
  bool DownloadLUTTables(const ULWord* red, const ULWord* green, const ULWord* blue);
  // HDR static metadata of a channel's output pictures: it goes with the
  // frame transferred last and the frames after it, until set again.
  // Chromaticities in 0.00002, mastering luminance max in cd/m2 and min in
  // 0.0001 cd/m2, light levels in cd/m2; eotf 0 SDR gamma, 1 HDR gamma,
  // 2 PQ, 3 HLG. enable 0 sends none.
  struct HdrValues {
    uint16_t greenX = 0, greenY = 0, blueX = 0, blueY = 0, redX = 0, redY = 0, whiteX = 0, whiteY = 0;
    uint16_t maxMasteringLuminance = 0, minMasteringLuminance = 0;
    uint16_t maxContentLightLevel = 0, maxFrameAverageLightLevel = 0;
    uint8_t eotf = 0;
  };
  bool SetHdrMetadata(const HdrValues& values, bool enable, NTV2Channel ch = 0);
  // HDMI output: colour space 0-2, range 0-1, video standard, frame rate.
  bool SetHDMIOutColorSpace(ULWord space, NTV2Channel ch = 0);
  bool SetHDMIOutRange(ULWord range, NTV2Channel ch = 0);
  bool SetHDMIOutVideoStandard(ULWord standard, NTV2Channel ch = 0);
  bool SetHDMIOutVideoFPS(ULWord rate, NTV2Channel ch = 0);
  // An audio system's loop-back of its input to its output; on, the board
  // also takes its reference from the system's embedded-audio clock.
  bool SetAudioLoopBack(bool on, ULWord audioSystem);

  // Interrupts and events.
  // Enables or disables an interrupt of the card (by number), and books or
  // drops this card object's event handle slot for it.
  bool ConfigureInterrupt(bool enable, ULWord interrupt);
  bool ConfigureSubscription(bool subscribe, ULWord interrupt, ULWord slot);
  bool EnableOutputInterrupt(NTV2Channel ch);
  bool EnableInputInterrupt(NTV2Channel ch);
  bool EnableInterrupt(ULWord type);
  // The simulated card answers at once: its clock is the farm's.
  bool WaitForOutputVerticalInterrupt(NTV2Channel ch = 0, UWord count = 1);
  bool WaitForInputVerticalInterrupt(NTV2Channel ch = 0, UWord count = 1);
  // The next output vertical interrupt after the one last seen by this
  // card object, waited for at most timeoutMs; false on a time-out or a
  // gone device (the task thread's pacing).
  bool WaitForNextVerticalInterrupt(ULWord timeoutMs);
  // Counts interrupts from now: a waiter that starts later still sees an
  // interrupt that came in between.
  void ArmVerticalInterrupt();
  // The same wait for a second thread of the card object, which keeps the
  // interrupt it saw last in `seen` (-1: none yet, counts from now).
  bool WaitForNextVerticalInterrupt(int64_t& seen, ULWord timeoutMs);
  // RP-188 of a channel: 0 = read from the input, 1 = sent on the output.
  bool SetRP188Mode(NTV2Channel ch, ULWord mode);
  // The channel's RP-188 reader: the source it takes (the top byte of its
  // DBB register; 0 field 1, 1 field 2) and the words it holds (DBB 0:
  // nothing read).
  bool SetRP188SourceFilter(NTV2Channel ch, UWord source);
  bool GetRP188Data(NTV2Channel ch, NTV2_RP188& tc) const;
  // The words analog LTC input 0 or 1 read last (DBB 0: nothing read).
  bool ReadAnalogLTCInput(ULWord input, NTV2_RP188& tc) const;
  bool SubscribeOutputVerticalEvent(NTV2Channel ch);
  bool SubscribeInputVerticalEvent(NTV2Channel ch);
  bool UnsubscribeOutputVerticalEvent(NTV2Channel ch);
  bool UnsubscribeInputVerticalEvent(NTV2Channel ch);

  // PTP state of an IP device's network configuration: false on a device
  // without one. States 0-4: no PTP, error, not locked, locking, locked.
  struct PTPStatus {
    uint8_t grandmasterId[8];
    uint8_t masterId[8];
    ULWord state;
  };
  bool GetPTPStatus(PTPStatus& status) const;
  // Applies the stored network settings of an IP device's port.
  bool SetNetworkConfiguration(NTV2Channel port);

  // Circulation. The ring is the frame buffers first..last of the channel.
  bool AutoCirculateInitForInput(NTV2Channel ch, ULWord frameCount, ULWord audioSystem, ULWord options,
                                 ULWord numChannels, ULWord first, ULWord last);
  bool AutoCirculateInitForOutput(NTV2Channel ch, ULWord frameCount, ULWord audioSystem, ULWord options,
                                  ULWord numChannels, ULWord first, ULWord last);
  bool AutoCirculateStart(NTV2Channel ch, ULWord64 startTime = 0);
  bool AutoCirculateStop(NTV2Channel ch, bool abort = false);
  bool AutoCirculatePause(NTV2Channel ch, ULWord atFrame = 0xFFFF);
  bool AutoCirculateResume(NTV2Channel ch, bool clearDropCount = false);
  bool AutoCirculateFlush(NTV2Channel ch, bool clearDropCount = false);
  // Playout: the newest queued frame queued count more times, as far as
  // the ring has room; false when none is queued or the channel is not
  // circulating.
  bool AutoCirculatePreRoll(NTV2Channel ch, ULWord count);
  bool AutoCirculateGetStatus(NTV2Channel ch, AUTOCIRCULATE_STATUS& status) const;
  // Capture: the oldest captured frame into the host buffers (false when
  // none is waiting). Playout: the host buffers queued for display (false
  // when the ring is full). Buffers too small for the frame fail the call.
  bool AutoCirculateTransfer(NTV2Channel ch, AUTOCIRCULATE_TRANSFER& xfer);
  // The channels a transfer's audio buffer interleaves per sample frame
  // (6, 8 or 16): what the channel's audio system was told
  // (SetNumberAudioChannels), within what the board carries.
  ULWord TransferAudioChannels(NTV2Channel ch) const;
  // The frame stamp of a crosspoint (outputs of channels 1-4: 0, 1, 6, 7;
  // inputs 2, 3, 8, 9); frame 0xFFFFFFFF is the current frame (the
  // simulated card answers every frame number so). False for another
  // crosspoint or a gone device.
  bool GetFrameStamp(ULWord crosspoint, ULWord frame, FRAME_STAMP& stamp) const;
  // The frame buffer the channel outputs now, or captures into; false (and
  // 0xFFFFFFFF) before its first frame or on a gone device.
  bool GetOutputFrame(NTV2Channel ch, ULWord& frame) const;
  bool GetInputFrame(NTV2Channel ch, ULWord& frame) const;

  // What a program reads of a channel that another program drives.
  // The channel's frame rate (NTV2_FRAMERATE_ code: 1 60, 2 59.94, 3 30,
  // 4 29.97, 5 25, 6 24, 7 23.98, 8 50, 9 48, 10 47.95, 11 120, 12 119.88,
  // 13 15, 14 14.98), from its video format; 0 for a format without one.
  bool GetFrameRate(ULWord& rate, NTV2Channel ch = 0) const;
  // Whether the channel's video standard is a progressive one.
  bool IsProgressiveStandard(bool& progressive, NTV2Channel ch = 0) const;
  // Board frame memory into a host buffer: bytes from the frame's start.
  // Memory never written reads 0; false on a gone device.
  bool DMAReadFrame(ULWord frame, ULWord* buffer, ULWord bytes);
  // The RP-188 registers of a channel's input: the distributed-bits word
  // and the low and high halves of the 64-bit word.
  bool ReadRP188Registers(NTV2Channel ch, ULWord& dbb, ULWord& low, ULWord& high) const;

protected:
  // The bound device while open and present; null otherwise.
  std::shared_ptr<boardsim::Device> device() const;
  int64_t m_lastInterrupt = -1;
  bool call(const char* what, long a = -1, long b = -1) const;

private:
  bool setV(ULWord reg, ULWord value, const char* what, long ch = -1);
  bool getV(ULWord reg, ULWord& value) const;
  // The bytes of interval lines ahead of the picture in the channel's frame
  // buffer (a tall geometry), and in *rasterBytes those and the picture's;
  // 0 when it holds the picture alone.
  uint32_t vancBytesOf(NTV2Channel ch, uint32_t* rasterBytes = nullptr) const;
  std::shared_ptr<boardsim::Device> m_device;
  UWord m_index = 0;
  // Audio clock at each channel's last transfer: the frame path writes it,
  // frame-stamp queries read it from other threads.
  std::atomic<int64_t> m_transferClock[4] = {{0}, {0}, {0}, {0}};
  // The audio system each channel's circulation was set up with.
  std::atomic<ULWord> m_circAudioSystem[4] = {{0}, {1}, {2}, {3}};
  // A model with feature "audioSplitWords" k ends its n-th capture transfer
  // (k * n) mod channels words short of its last sample frame, as a DMA
  // may: the words held back open the next transfer. Per channel, on its
  // frame path: the words held back, and the words delivered since init.
  std::vector<int32_t> m_audioHeld[4];
  uint64_t m_audioWordsOut[4] = {0, 0, 0, 0};
  uint32_t m_audioTransfers[4] = {0, 0, 0, 0};
};

// The fields of an SMPTE ST 352 payload identifier (byte 1 in bits 24-31).
struct CNTV2VPID {
  explicit CNTV2VPID(ULWord v) : value(v) {}
  ULWord value;
  ULWord GetVersion() const { return value >> 31; }
  ULWord GetStandard() const { return value >> 24; }
  ULWord GetTransferCharacteristics() const { return (value >> 20) & 3u; }
  ULWord GetPictureRate() const { return (value >> 16) & 0xFu; }
  bool GetImageAspect16x9() const { return (value & 0x8000u) != 0; }
  bool GetTwoSampleInterleave() const { return (value & 0x4000u) != 0; }
  ULWord GetColorimetry() const { return (value >> 12) & 3u; }
  ULWord GetSampling() const { return (value >> 8) & 0xFu; }
  ULWord GetChannel() const { return (value >> 6) & 3u; }
  ULWord GetLuminance() const { return (value >> 4) & 1u; }
  ULWord GetBitDepth() const { return value & 3u; }
  bool IsStandard3GLevelA() const
  {
    const ULWord s = GetStandard();
    return s == 0x88 || s == 0x89 || s == 0x91 || s == 0x92 || s == 0x94 || s == 0x97 || s == 0x99;
  }
};

// Feature tables by device id.
// False for an unknown id, or a model the kit no longer supports.
bool NTV2DeviceIsSupported(NTV2DeviceID id);
// Whether the device has the widget; a simulated model's feature
// "widget.<n>" (n the widget's number) answers in place of the table.
bool NTV2DeviceCanDoWidget(NTV2DeviceID id, NTV2WidgetID widget);
// The SMPTE ST 352 payload identifier an SDI output carries for a video
// format (byte 1 in bits 24-31 ... byte 4 in bits 0-7): the interface and
// raster, scan and picture rate, 16:9 and the sampling (4:2:2 YCbCr, or
// 4:4:4 GBR when rgb), and 10 bits (12 with is48Bit). Link two of a dual
// link has bit 6 of byte 4 set. The 2160-line rasters are named as four 3G
// level A links, the 4320-line ones as four two-sample-interleaved 12G
// links; 0 for formats without one here (2K): the output then sends none.
ULWord NTV2BuildVpid(ULWord format, bool rgb, bool is48Bit, bool secondLink);
// The video standard of a video format (NTV2_STANDARD_INVALID when none).
ULWord NTV2VideoFormatStandard(ULWord format);
// Bytes a frame of the video format takes in the frame buffer format, with
// vertical-blank mode 0 (picture only), 1 (the blank lines) or 2 (the tall
// blank lines), rounded up to the card's 4 KiB transfer unit, as the kit
// sizes its DMA transfers; 0 for a format or buffer format it does not know.
ULWord GetVideoWriteSize(ULWord format, ULWord frameBufferFormat, ULWord vancMode);
// Bytes per line of a frame buffer format at a picture width (0 when unknown).
ULWord NTV2FrameBufferLineBytes(ULWord frameBufferFormat, ULWord width);
ULWord NTV2DeviceGetNumEmbeddedAudioInputChannels(NTV2DeviceID id);
ULWord NTV2DeviceGetNumHDMIAudioInputChannels(NTV2DeviceID id);
// The embedded and the most audio channels of a device: a simulated
// model's feature "audioChannels" (6 or 8 for the smaller boards) answers
// both, "embeddedAudioChannels" the embedded ones alone (a device of 24
// or 32 channels whose SDI inputs embed 16).
ULWord NTV2DeviceGetMaxAudioChannels(NTV2DeviceID id);
bool NTV2DeviceCanDoMultiFormat(NTV2DeviceID id);
ULWord NTV2DeviceGetFrameBufferSize(NTV2DeviceID id);
// Frame buffers the device holds for a frame geometry and frame-buffer
// format (a simulated model's feature "frameBuffers" answers; 32 without).
ULWord NTV2DeviceGetNumberFrameBuffers(NTV2DeviceID id, ULWord geometry, ULWord frameBufferFormat);
// The device's frame memory in bytes, 0 where the table does not give it
// (feature "memory.bytes"), and the 8 MB blocks of it the driver keeps for
// itself (feature "memory.reservedBlocks", 0 without).
ULWord64 NTV2DeviceGetActiveMemorySize(NTV2DeviceID id);
ULWord NTV2DeviceGetNumReservedBlocks(NTV2DeviceID id);
ULWord NTV2DeviceGetNumLTCInputs(NTV2DeviceID id);
// Analog-monitor converters and the audio breakout; a simulated model's
// features "upConverter", "downConverter" and "breakout" answer.
bool NTV2DeviceCanDoUpConvert(NTV2DeviceID id);
bool NTV2DeviceCanDoDownConvert(NTV2DeviceID id);
bool NTV2DeviceHasAudioBreakout(NTV2DeviceID id);
// Nominal, minimum and maximum horizontal then vertical timing offsets;
// false (and all 0) when the device does not answer (a simulated model's
// features "timing.hNominal" ... "timing.vMaximum").
bool NTV2DeviceGetTimingOffsets(NTV2DeviceID id, int32_t values[6]);
