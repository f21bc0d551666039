// Channel direction and HD routing of an AJA board: which crosspoints a
// capture or playback channel connects, its reference, its SDI transmitters
// and the audio system's record bit. Transfers are started elsewhere.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "ajakona.h"
#include "codecinfo.h"
#include "kvcfg.h"
#include "konaboard.h"

namespace {

// Four-connector boards without the KONA 1 and KONA HDMI, and without the IP
// boards: where the E-E and playback pictures leave on SDI outputs 3 and 4.
const std::initializer_list<uint32_t> kFourConnectorSdi = {
    DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4,    DEVICE_ID_KONA5,       DEVICE_ID_CORVID44_8KMK,
    DEVICE_ID_CORVID44_8K, DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K,
    DEVICE_ID_CORVID24,   DEVICE_ID_IO4K,     DEVICE_ID_IO4KPLUS,    DEVICE_ID_CORVID88};

// Boards that take the input check on trust (no check at all).
const std::initializer_list<uint32_t> kNoInputCheck = {
    DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4,       DEVICE_ID_KONA5,       DEVICE_ID_CORVID44_8KMK,
    DEVICE_ID_CORVID44_8K, DEVICE_ID_CORVID44,   DEVICE_ID_KONA5_8KMK,  DEVICE_ID_KONA5_8K,
    DEVICE_ID_KONA1,      DEVICE_ID_KONAHDMI};

// Boards whose reference stays on 0 or 2 (else 2) for a capture on their
// other channels; the rest use 0 or 4 (else 4).
const std::initializer_list<uint32_t> kReference2 = {DEVICE_ID_KONA3G,      DEVICE_ID_KONA4UFC,   DEVICE_ID_CORVID44,
                                                     DEVICE_ID_KONA5_8KMK,  DEVICE_ID_KONA5_8K,   DEVICE_ID_CORVID44_8KMK,
                                                     DEVICE_ID_CORVID44_8K};

constexpr uint32_t kInSdi = 256, kInSdi3g = 2048, kInTwoWire4k = 8192, kInDual = 0x40000, kInHdmiDetect = 0x100000,
                   kInHdmiRgb = 0x200000, kInHdmiYuv = 0x400000, kInHdmi = 0x800000, kInSdi3gB = 0x1000000,
                   kInDualB = 0x2000000, kInAnalog = 0x4000;

// Converter 1's alpha-from-key switch.
constexpr ULWord kCscAlphaFromKey = 1u << 28, kCscAlphaFromKeyShift = 28;

bool isSdiInput(uint32_t in) { return KonaIsIn(in, {kInSdi, kInSdi3g, kInTwoWire4k, kInDual, kInSdi3gB, kInDualB}); }
bool isHdmiInput(uint32_t in) { return KonaIsIn(in, {kInHdmiDetect, kInHdmiRgb, kInHdmiYuv, kInHdmi}); }

} // namespace

bool KonaIsRgbFrameBufferFormat(uint32_t fbf)
{
  return KonaIsIn(fbf, {NTV2_FBF_ARGB, NTV2_FBF_RGBA, NTV2_FBF_10BIT_RGB, NTV2_FBF_ABGR, NTV2_FBF_10BIT_DPX,
                     NTV2_FBF_24BIT_RGB, NTV2_FBF_24BIT_BGR, NTV2_FBF_10BIT_DPX_LE, NTV2_FBF_48BIT_RGB,
                     NTV2_FBF_10BIT_RGB_PACKED, NTV2_FBF_10BIT_ARGB, NTV2_FBF_16BIT_ARGB});
}

bool CKonaBoard::InFourConnectorSet(bool withHdmiBoards) const
{
  if (KonaIsIn(m_deviceId, kFourConnectorSdi) || IsKonaIpDevice(m_deviceId)) return true;
  return withHdmiBoards && KonaIsIn(m_deviceId, {DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI});
}

void CKonaBoard::ApplyVideoLimiting()
{
  switch (m_limitSdi) {
    case 0: m_videoLimiting = NTV2_VIDEOLIMITING_OFF; break;
    case 1: m_videoLimiting = NTV2_VIDEOLIMITING_LEGALSDI; break;
    case 2: m_videoLimiting = NTV2_VIDEOLIMITING_LEGALBROADCAST; break;
    default: m_videoLimiting = NTV2_VIDEOLIMITING_LEGALSDI, m_limitSdi = 1; break;
  }
  SetVideoLimiting(m_videoLimiting);
}

int32_t CKonaBoard::ResetChannelRouting()
{
  const uint32_t n = m_channel;
  if (n > 3) return 0;
  EnableChannel(n);
  Connect(NTV2_XptSDIOut1InputDS2 + n, NTV2_XptBlack);
  if (n == 0) {
    for (ULWord in : {NTV2_XptLUT1Input, NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidInput, NTV2_XptFrameSync1Input,
                      NTV2_XptFrameSync2Input, NTV2_XptConversionModInput, NTV2_Xpt425Mux1AInput,
                      NTV2_Xpt425Mux1BInput, NTV2_XptSDIOut1Input, NTV2_XptSDIOut1InputDS2,
                      NTV2_XptDualLinkOut1Input, NTV2_XptHDMIOutInput, NTV2_XptHDMIOutQ2Input})
      Disconnect(in);
  } else {
    Disconnect(NTV2_XptFrameBuffer1Input + n);
  }
  return 0;
}

void CKonaBoard::auxiliaryClear()
{
  Connect(NTV2_XptCompressionModInput, NTV2_XptBlack);
  if (m_channel == 0)
    for (ULWord in : {NTV2_XptConversionModInput, NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1Input})
      Connect(in, NTV2_XptBlack);
  for (ULWord in : {NTV2_XptFrameSync2Input, NTV2_XptFrameSync1Input, NTV2_XptDualLinkOut1Input,
                    NTV2_XptFrameBuffer2Input, NTV2_XptMixer1BGKeyInput, NTV2_XptMixer1BGVidInput,
                    NTV2_XptMixer1FGKeyInput, NTV2_XptMixer1FGVidInput, NTV2_XptCSC2KeyInput})
    Connect(in, NTV2_XptBlack);
}

// Frame buffer 2 keyed over the channel's picture on SDI output 1.
void CKonaBoard::overlayRoutes(bool capture, ULWord background)
{
  if (m_channel != 0 || !IsOverlayWanted() || !IsSupportedDevice()) return;
  if (capture && m_owner->IsDualLinkMode()) return;
  Connect(NTV2_XptSDIOut1Input, NTV2_XptMixer1VidYUV);
  Connect(NTV2_XptMixer1FGVidInput, NTV2_XptFrameBuffer2YUV);
  Connect(NTV2_XptMixer1FGKeyInput, NTV2_XptFrameBuffer2YUV);
  Connect(NTV2_XptMixer1BGVidInput, background);
  Connect(NTV2_XptMixer1BGKeyInput, background);
}

bool CKonaBoard::checkInput(uint32_t input)
{
  EnableChannel(m_channel);
  SetSDITransmitEnable(m_channel, false);
  WaitForInputVerticalInterrupt(m_channel, 1);
  WaitForInputVerticalInterrupt(m_channel, 1);
  ULWord status = 0;
  ReadRegister(kRegInputStatus, status);
  if (KonaIsIn(m_deviceId, kNoInputCheck) || IsKonaIpDevice(m_deviceId)) return true;
  ULWord format = 0;
  if (m_channel != 0 && !IsKonaLhi()) {
    if ((status & 0x7700u) == 0) {
      ReportWarning("Illegal video input, aborting ");
      return false;
    }
    format = GetInputVideoFormat(6);
  } else if (isHdmiInput(input)) {
    format = GetHdmiInputVideoFormat(0);
  } else {
    if ((status & 0x77u) == 0) {
      ReportWarning("Illegal video input, aborting ");
      return false;
    }
    format = GetInputVideoFormat(5);
  }
  if (format == 0) {
    ReportWarning("Bad video input, aborting ");
    return false;
  }
  return true;
}

void CKonaBoard::captureReference(uint32_t input)
{
  ULWord ref = 3;
  if (!m_freeRunRef) GetReference(ref);
  ULWord want = ref;
  if (m_freeRunRef) {
    want = 3;
  } else if ((m_channel == 0 || m_deviceId == DEVICE_ID_KONALHI) && isSdiInput(input)) {
    want = 1;
  } else if (m_channel == 0 && input == kInAnalog) {
    want = 2;
  } else if (m_channel == 0 && isHdmiInput(input)) {
    want = 5;
  } else if (KonaIsIn(m_deviceId, kReference2)) {
    if (ref != 0 && ref != 2) want = 2;
  } else if (ref != 0 && ref != 4) {
    want = 4;
  }
  if (m_freeRunRef || want != ref) SetReference(want, false);
}

// Both channels of a four-connector board in use: each channel keeps its own
// connector, capture and playback alike, and its record state is left alone.
void CKonaBoard::bothChannelsDirection(bool record, bool rgb, bool& levelB)
{
  const uint32_t n = m_channel & 3;
  const int k = int(n) + 1;
  using namespace boardsim::ajaxpt;
  ResetChannelRouting();
  const uint32_t input = m_owner->m_videoInputCurrent;
  if (record) {
    SetSyncSource(1, m_genlockSource, 0);
    if (m_deviceId == DEVICE_ID_KONAHDMI) {
      // The input is YCbCr unless it is the RGB HDMI input; the simulated
      // card has no colour-space reading to refine that.
      const bool rgbInput = input == kInHdmiRgb;
      if (rgb && !rgbInput) {
        Connect(FrameBufferInput(k), CSCVidRGB(k));
        Connect(CSCVidInput(k), HDMIIn(k));
        SetFrameBufferFormat(n, 2);   // ARGB out of the converter
      } else if (rgb && n == 2) {
        // Channel 3 takes the RGB input through its converter all the same.
        Connect(CSCVidInput(k), HDMIIn(k));
        Connect(FrameBufferInput(k), CSCVidRGB(k));
        SetFrameBufferFormat(n, m_frameBufferFormat);
      } else if (rgb) {
        SetFrameBufferFormat(n, m_frameBufferFormat);
        Connect(FrameBufferInput(k), HDMIInRGB(k));
      } else if (!rgbInput) {
        Connect(FrameBufferInput(k), HDMIIn(k));
      } else {
        Connect(FrameBufferInput(k), CSCVidYUV(k));
        Connect(CSCVidInput(k), HDMIInRGB(k));
      }
    } else if (rgb) {
      Connect(CSCVidInput(k), SDIIn(k));
      Connect(FrameBufferInput(k), CSCVidRGB(k));
    } else {
      Connect(FrameBufferInput(k), SDIIn(k));
    }
    if (m_deviceId != DEVICE_ID_KONAHDMI) {
      Connect(SDIOutInput(k), kBlack);
      if (n == 0 && (input == kInDualB || input == kInDual)) Connect(NTV2_XptSDIOut2Input, NTV2_XptBlack);
    }
    WriteRegister(NTV2AudioSourceSelectRegister(n), m_aesEbu == 0 ? 1 : 0, 0x400000u, 22);
    SetSDITransmitEnable(n, false);
    if (IsDualLinkMode()) SetSDITransmitEnable(n + 1, false);
    SetRP188Mode(n, 0);
    SetMode(n, NTV2_MODE_CAPTURE);
    return;
  }
  SetRP188Mode(n, 1);
  SetMode(n, NTV2_MODE_DISPLAY);
  if (n == 0) SetSyncSource(m_genlockEnable, m_genlockSource, 0);
  if (n == 0 && (input == kInSdi3g || input == kInSdi3gB)) {
    Connect(NTV2_XptDualLinkOut1Input, NTV2_XptFrameBuffer1RGB);
    Connect(NTV2_XptSDIOut1Input, NTV2_XptDuallinkOut1);
    Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptDuallinkOut1DS2);
    levelB = true;
  } else if (rgb) {
    Connect(CSCVidInput(k), FrameBufferRGB(k));
    Connect(SDIOutInput(k), CSCVidYUV(k));
    if (n == 0) Connect(NTV2_XptDualLinkOut1Input, NTV2_XptBlack);
  } else {
    Connect(SDIOutInput(k), FrameBufferYUV(k));
    if (n == 0) Connect(NTV2_XptDualLinkOut1Input, NTV2_XptBlack);
  }
  Connect(FrameBufferInput(k), kBlack);
  WriteRegister(NTV2AudioSourceSelectRegister(m_audioSystem), 0, 0x400000u, 22);
  SetSDITransmitEnable(n, true);
  if (IsDualLinkMode()) SetSDITransmitEnable(n + 1, true);
}

// Capture over two links (3G level B, dual link, two SDI inputs): both
// frame buffers of the pair are fed, and the partner captures too.
void CKonaBoard::twoLinkCapture(uint32_t input, bool supported, bool rgb, bool setA, bool& levelB)
{
  const uint32_t n = m_channel & 3;
  SetSDITransmitEnable(n, false);
  if (IsDualLinkMode()) SetSDITransmitEnable(n + 1, false);
  WriteRegister(kRegCh1Control, 0, 0x20u, 5);
  if (supported) {
    if (input == kInSdi3g || input == kInSdi3gB) {
      Connect(n == 0 ? NTV2_XptFrameBuffer1Input : NTV2_XptFrameBuffer2Input, n == 0 ? NTV2_XptSDIIn1 : NTV2_XptSDIIn2);
      if (!setA) {
        if (n == 0) {
          Connect(NTV2_XptSDIOut1Input, NTV2_XptSDIIn1);
          Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptSDIIn1DS2);
        } else {
          Connect(NTV2_XptSDIOut2Input, NTV2_XptSDIIn2);
          Connect(NTV2_XptSDIOut2InputDS2, NTV2_XptSDIIn2DS2);
        }
      } else {
        Connect(n == 0 ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut4Input, NTV2_XptSDIIn1);
        Connect(NTV2_XptSDIOut4InputDS2, NTV2_XptSDIIn1DS2);
      }
      if (IsDualLinkMode()) {
        Connect(NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn2);
        Connect(NTV2_XptSDIOut2Input, NTV2_XptSDIIn2);
        Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptSDIIn2DS2);
      }
      levelB = false;
    } else if (input == kInDual || input == kInDualB) {
      Connect(NTV2_XptDualLinkIn1Input, NTV2_XptSDIIn1);
      Connect(NTV2_XptDualLinkIn1DSInput, NTV2_XptSDIIn1DS2);
      Connect(NTV2_XptFrameBuffer1Input, NTV2_XptDuallinkIn1);
      Connect(NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn1DS2);
      // Both outputs of the pair carry the two links of the input.
      const ULWord a = setA ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input;
      const ULWord b = setA ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut2Input;
      const ULWord aDs2 = setA ? NTV2_XptSDIOut3InputDS2 : NTV2_XptSDIOut1InputDS2;
      const ULWord bDs2 = setA ? NTV2_XptSDIOut4InputDS2 : NTV2_XptSDIOut2InputDS2;
      Connect(a, NTV2_XptSDIIn1);
      Connect(aDs2, NTV2_XptSDIIn1DS2);
      Connect(b, NTV2_XptSDIIn1);
      Connect(bDs2, NTV2_XptSDIIn1DS2);
      levelB = true;
    } else if (!rgb) {
      Connect(NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1);
      Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptBlack);
      Connect(NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn2);
      Connect(NTV2_XptSDIOut2InputDS2, NTV2_XptBlack);
      if (!InFourConnectorSet(false) || m_deviceId == DEVICE_ID_CORVID24) {
        Connect(NTV2_XptSDIOut1Input, NTV2_XptSDIIn1);
        Connect(NTV2_XptSDIOut2Input, NTV2_XptSDIIn2);
      }
    } else {
      Connect(NTV2_XptCSC1VidInput, NTV2_XptSDIIn1);
      Connect(NTV2_XptCSC2VidInput, NTV2_XptSDIIn2);
      Connect(NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB);
      Connect(NTV2_XptFrameBuffer2Input, NTV2_XptCSC2VidRGB);
      Connect(NTV2_XptSDIOut1Input, NTV2_XptSDIIn1);
      Connect(NTV2_XptSDIOut2Input, NTV2_XptSDIIn2);
    }
  }
  SetMode(n, NTV2_MODE_CAPTURE);
  SetMode(KonaPartnerChannel(n), NTV2_MODE_CAPTURE);
}

// Playback over two links: both frame buffers leave on the pair's outputs.
void CKonaBoard::twoLinkPlayback(uint32_t input, bool supported, bool rgb, bool setA, bool& levelB)
{
  const uint32_t n = m_channel & 3;
  if (!supported) return;
  const ULWord o1 = setA ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input;
  const ULWord o2 = setA ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut2Input;
  const ULWord o1Ds2 = setA ? NTV2_XptSDIOut3InputDS2 : NTV2_XptSDIOut1InputDS2;
  const ULWord o2Ds2 = setA ? NTV2_XptSDIOut4InputDS2 : NTV2_XptSDIOut2InputDS2;
  const bool dual = input == kInDual || input == kInDualB;
  if (dual) {
    Connect(o1, NTV2_XptFrameBuffer1YUV);
    Connect(o1Ds2, NTV2_XptFrameBuffer2YUV);
    Connect(o2, NTV2_XptFrameBuffer1YUV);
    Connect(o2Ds2, NTV2_XptFrameBuffer2YUV);
    levelB = true;
  } else if (rgb) {
    Connect(NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB);
    Connect(NTV2_XptCSC2VidInput, NTV2_XptFrameBuffer2YUV);
    Connect(NTV2_XptSDIOut1Input, NTV2_XptCSC1VidYUV);
    Connect(NTV2_XptSDIOut2Input, NTV2_XptCSC2VidYUV);
  } else if (input == kInSdi3g || input == kInSdi3gB) {
    levelB = false;
    if (setA) {
      Connect(n == 0 ? o1 : o2, NTV2_XptFrameBuffer1YUV);
      Connect(n == 0 ? o1Ds2 : o2Ds2, NTV2_XptFrameBuffer1YUV);
    } else {
      const ULWord fb = n == 0 ? NTV2_XptFrameBuffer1YUV : NTV2_XptFrameBuffer2YUV;
      Connect(n == 0 ? o1 : o2, fb);
      Connect(n == 0 ? o1Ds2 : o2Ds2, fb);
      if (IsDualLinkMode()) {
        Connect(NTV2_XptSDIOut2Input, NTV2_XptFrameBuffer2YUV);
        Connect(NTV2_XptSDIOut2InputDS2, NTV2_XptFrameBuffer2YUV);
      }
    }
  } else if (input == kInSdi) {
    if (n == 0) {
      Connect(NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV);
      Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptBlack);
    } else if (n == 1) {
      Connect(NTV2_XptSDIOut2Input, NTV2_XptFrameBuffer2YUV);
      Connect(NTV2_XptSDIOut2InputDS2, NTV2_XptBlack);
    }
  } else {
    Connect(NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV);
    Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptBlack);
    Connect(NTV2_XptSDIOut2Input, NTV2_XptFrameBuffer2YUV);
    Connect(NTV2_XptSDIOut2InputDS2, NTV2_XptBlack);
  }
  if (n == 0) {
    Connect(NTV2_XptDualLinkOut1Input, NTV2_XptBlack);
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptBlack);
  } else if (n == 1) {
    Connect(NTV2_XptDualLinkOut2Input, NTV2_XptBlack);
    Connect(NTV2_XptFrameBuffer2Input, NTV2_XptBlack);
  }
}

// Single-link capture of the source: channel 2 takes its own input; the
// other channels take src, with frame buffer 2 fed too in RGB.
void CKonaBoard::singleLinkCapture(ULWord src, bool supported, bool rgb, bool setA, bool setC)
{
  if (!supported) return;
  if ((m_channel & 3) == 1) {
    if (rgb) {
      Connect(NTV2_XptCSC2VidInput, NTV2_XptSDIIn2);
      Connect(NTV2_XptFrameBuffer2Input, NTV2_XptCSC2VidRGB);
    } else {
      Connect(NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn2);
    }
    Connect(NTV2_XptSDIOut2Input, NTV2_XptSDIIn2);
  } else if (rgb) {
    Connect(NTV2_XptCSC1VidInput, src);
    if (m_defaultLutEnable) {
      Connect(NTV2_XptLUT1Input, NTV2_XptCSC1VidRGB);
      Connect(NTV2_XptFrameBuffer1Input, NTV2_XptLUT1Out);
    } else {
      Connect(NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB);
    }
    Connect(NTV2_XptFrameBuffer2Input, src);
    Connect(NTV2_XptCSC1KeyInput, NTV2_XptBlack);
    Connect(setA ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, src);
    WriteRegister(kRegCSC1Coefficients1_2, 0, kCscAlphaFromKey, kCscAlphaFromKeyShift);
  } else {
    Connect(NTV2_XptFrameBuffer1Input, src);
    Connect(setC ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, src);
  }
  overlayRoutes(true, src);
}

// Fill from the source and key from SDI input 2 into one RGB frame buffer:
// the converter makes the alpha out of the key's luma. Both pictures pass
// on to the pair's outputs.
void CKonaBoard::keyCapture(ULWord src, bool supported, bool setA)
{
  if (supported) {
    Connect(NTV2_XptCSC1VidInput, src);
    Connect(NTV2_XptCSC1KeyInput, NTV2_XptSDIIn2);
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB);
    Connect(setA ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, src);
    Connect(setA ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut2Input, NTV2_XptSDIIn2);
    WriteRegister(kRegCSC1Coefficients1_2, 1, kCscAlphaFromKey, kCscAlphaFromKeyShift);
  }
  WriteRegister(kRegCh1Control, 0, 0x20u, 5);
  SetMode(KonaPartnerChannel(m_channel & 3), NTV2_MODE_CAPTURE);
}

// 4:4:4 over a dual-link pair (SDI inputs 1 and 2) into frame buffer 1.
void CKonaBoard::dualLink444Capture(bool supported, bool rgb, bool setA)
{
  if (supported && rgb) {
    const ULWord toCsc = m_rgbRangeDualLink == 1 ? NTV2_XptLUT1Out : NTV2_XptDuallinkIn1;
    Connect(NTV2_XptDualLinkIn1Input, NTV2_XptSDIIn1);
    Connect(NTV2_XptDualLinkIn1DSInput, NTV2_XptSDIIn2);
    Connect(NTV2_XptLUT1Input, NTV2_XptDuallinkIn1);
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptLUT1Out);
    const ULWord a = setA ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input;
    const ULWord b = setA ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut2Input;
    if (m_disableDualLinkOut) {
      // The pair's outputs carry the converted picture instead of the links.
      Connect(NTV2_XptCSC1VidInput, toCsc);
      Connect(NTV2_XptCSC1KeyInput, NTV2_XptBlack);
      WriteRegister(kRegCSC1Coefficients1_2, 0, kCscAlphaFromKey, kCscAlphaFromKeyShift);
      Connect(NTV2_XptFrameBuffer1Input, NTV2_XptDuallinkIn1);
      Connect(a, NTV2_XptCSC1VidRGB);
      Connect(b, NTV2_XptCSC1VidRGB);
    } else {
      Connect(NTV2_XptDualLinkOut1Input, NTV2_XptDuallinkIn1);
      Connect(b, NTV2_XptDuallinkOut1);
      Connect(a, NTV2_XptDuallinkOut1);
      Connect(NTV2_XptCSC1VidInput, toCsc);
    }
    loadDualLinkLuts(true, supported);
  } else if (supported) {
    // The dual-link input keeps whatever links it was last given.
    Connect(NTV2_XptCSC1VidInput, NTV2_XptDuallinkIn1);
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB);
    const bool setE = KonaIsIn(m_deviceId, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4, DEVICE_ID_KONA5,
                                            DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID24, DEVICE_ID_CORVID44,
                                            DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID88,
                                            DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI}) ||
                      IsKonaIpDevice(m_deviceId);
    Connect(setE ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut4Input, NTV2_XptCSC1VidRGB);
  }
  WriteRegister(kRegGlobalControl, 1, 1u << 23, 23);
  WriteRegister(kRegGlobalControl, 0, 1u << 27, 27);
  SetMode(KonaPartnerChannel(m_channel & 3), NTV2_MODE_CAPTURE);
}

// Single-link playback of the channel's frame buffer.
void CKonaBoard::singleLinkPlayback(bool supported, bool rgb, bool setA, bool setC)
{
  if (!supported) return;
  Connect(NTV2_XptDualLinkOut1Input, NTV2_XptBlack);
  if ((m_channel & 3) == 1) {
    if (rgb) {
      Connect(NTV2_XptCSC2VidInput, NTV2_XptFrameBuffer2RGB);
      Connect(NTV2_XptSDIOut2Input, NTV2_XptCSC2VidYUV);
    } else {
      Connect(NTV2_XptSDIOut2Input, NTV2_XptFrameBuffer2YUV);
    }
  } else if (rgb) {
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptBlack);
    if (m_defaultLutEnable) {
      Connect(NTV2_XptLUT1Input, NTV2_XptFrameBuffer1RGB);
      Connect(NTV2_XptCSC1VidInput, NTV2_XptLUT1Out);
    } else {
      Connect(NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB);
    }
    Connect(setA ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, NTV2_XptCSC1VidYUV);
  } else {
    Connect(setC ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV);
  }
  overlayRoutes(false, NTV2_XptFrameBuffer1YUV);
}

// Fill and key on two outputs: the converter's picture and its key (the
// frame buffer's alpha as luma).
void CKonaBoard::keyPlayback(bool supported, bool setB)
{
  if (supported) {
    Connect(NTV2_XptDualLinkOut1Input, NTV2_XptBlack);
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptBlack);
    Connect(NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB);
    Connect(setB ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, NTV2_XptCSC1VidYUV);
    Connect(setB ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut2Input, NTV2_XptCSC1KeyYUV);
  }
  SetMode(KonaPartnerChannel(m_channel & 3), NTV2_MODE_DISPLAY);
}

// 4:4:4 out of frame buffer 1 over the dual-link pair, or the converted
// picture alone when the dual-link output is off (or the buffer is YUV).
void CKonaBoard::dualLink444Playback(bool supported, bool rgb, bool setB)
{
  if (supported) {
    const ULWord toCsc = m_rgbRangeDualLink == 1 ? NTV2_XptLUT1Out : NTV2_XptFrameBuffer1RGB;
    Connect(NTV2_XptFrameBuffer1Input, NTV2_XptBlack);
    if (!rgb || m_disableDualLinkOut) {
      Connect(NTV2_XptDualLinkOut1Input, NTV2_XptBlack);
      Connect(NTV2_XptCSC1VidInput, toCsc);
      Connect(setB ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut1Input, NTV2_XptCSC1VidYUV);
    } else {
      Connect(NTV2_XptLUT1Input, NTV2_XptFrameBuffer1RGB);
      Connect(NTV2_XptDualLinkOut1Input, NTV2_XptLUT1Out);
      Connect(setB ? NTV2_XptSDIOut3Input : NTV2_XptSDIOut2Input, NTV2_XptDuallinkOut1);
      Connect(setB ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut1Input, NTV2_XptDuallinkOut1);
      Connect(NTV2_XptCSC1VidInput, toCsc);
    }
    loadDualLinkLuts(false, supported);
  }
  WriteRegister(kRegGlobalControl, 0, 1u << 23, 23);
  WriteRegister(kRegGlobalControl, 1, 1u << 27, 27);
  SetMode(KonaPartnerChannel(m_channel & 3), NTV2_MODE_DISPLAY);
}

// Linear tables of the SDI limit into the kit LUTs of the dual-link routes:
// capture fills LUTs 0-1 (and 2-3 with their own type), playback all four.
void CKonaBoard::loadDualLinkLuts(bool capture, bool supported)
{
  const uint32_t base = m_limitSdi << 16;
  const bool full = m_rgbRangeDualLink == 1;
  std::vector<uint8_t> table(KVLUT_BYTES);
  auto load = [&](uint32_t type, std::initializer_list<int> luts) {
    kvLUT_Linear(table.data(), type);
    for (int lut : luts) {
      m_dualLinkLutLoads.emplace_back(lut, type);
      if (!downloadLut(lut, table.data()))
        ErrOut("[%u]AJA-LUT %d (type 0x%x) not loaded\n", (unsigned)m_boardNumber, lut, (unsigned)type);
    }
  };
  if (!capture) {
    load(base | (full ? 0x3010u : 0x1010u), {0, 1, 2, 3});
    return;
  }
  load(base | (full ? 0x2010u : 0x10u), {0, 1});
  if (supported) load(base | (full ? 0x3010u : 0x1010u), {2, 3});
}

// The kit takes each colour's 1024 10-bit entries two to a word, each
// left-aligned in its 16-bit half.
bool CKonaBoard::downloadLut(int lut, const uint8_t* block)
{
  constexpr size_t kEntries = 1024;
  static_assert(KVLUT_BYTES == 3 * kEntries * 4, "three tables of 32-bit entries");
  ULWord words[3][kLUTWords];
  for (size_t c = 0; c < 3; ++c) {
    const uint8_t* table = block + c * kEntries * 4;
    for (size_t k = 0; k < kLUTWords; ++k) {
      uint32_t lo, hi;
      memcpy(&lo, table + 8 * k, 4);
      memcpy(&hi, table + 8 * k + 4, 4);
      words[c][k] = ((lo & 0x3FFu) | (hi & 0x3FFu) << 16) << 6;
    }
  }
  return SetLUTHostAccessBank(ULWord(lut)) && DownloadLUTTables(words[0], words[1], words[2]);
}

// The payload identifier the channel's SDI output carries in playback:
// the format's, with the bit depth the owner works in; the 8192 input's
// is marked as one link of a set (byte 1 0x98, the channel in bits 6-7).
void CKonaBoard::setOutputVpid(uint32_t input)
{
  const uint32_t n = m_channel & 3;
  ULWord vpid;
  if (input == 8192) {
    vpid = NTV2BuildVpid(m_videoFormat, false, false, false);
    if (vpid) vpid = (vpid & 0x00FFFF3Fu) | 0x98000000u | (n << 6);
  } else {
    vpid = NTV2BuildVpid(m_videoFormat, KonaIsRgbFrameBufferFormat(m_frameBufferFormat),
                         m_frameBufferFormat == NTV2_FBF_48BIT_RGB, false);
    const uint32_t bits = m_owner->m_bits;
    if (vpid && (bits == 8 || bits == 10 || bits == 12)) vpid = (vpid & ~3u) | (bits == 8 ? 0u : bits == 10 ? 1u : 2u);
  }
  SetSDIOutVPID(vpid, vpid, n);
}

int32_t CKonaBoard::SetChannelDirection(uint32_t capture, bool force)
{
  m_hooks.push_back("SetChannelDirection " + std::to_string(capture));
  // The AJA control software owns the routing in retail mode.
  if (KonaAllowRetailMode() != 0) return 0;
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (!m_owner) return 0;
  CAjaKona& o = *m_owner;
  const uint32_t height = uint32_t(abs(o.m_vid.bmi.height));
  if (height == 0) return 0;
  const bool record = capture != 0;
  const uint32_t n = m_channel & 3, input = o.m_videoInputCurrent;
  ULWord mode = NTV2_MODE_CAPTURE;
  GetMode(n, mode);
  const bool supported = IsSupportedDevice();
  const bool rgb = KonaIsRgbFrameBufferFormat(m_frameBufferFormat);
  const bool setA = InFourConnectorSet(true), setB = InFourConnectorSet(false),
             setC = KonaIsIn(m_deviceId, kFourConnectorSdi);
  bool changed = false;
  // SDI output levels handed to the tail: 3G once a recipe ran, level B
  // for two-wire 4K unless a two-link recipe says otherwise.
  const bool twoWire4k = input == kInTwoWire4k && uint32_t(abs(o.m_vid.bmi.width)) >= 3840;
  bool levelB = twoWire4k, level3g = true, level12g = false;

  if (height >= 4320) {
    changed = route8k(record, force);
    level3g = levelB = twoWire4k;
  } else if (height >= 2160) {
    level3g = twoWire4k;
    changed = route4k(record, force, level3g, levelB, level12g);
  } else if (setA && g_ajaShared.UseBothBoardChannels != 0) {
    bothChannelsDirection(record, rgb, levelB);
    changed = true;
  } else if (record) {
    if (!(mode == NTV2_MODE_CAPTURE && m_recordState == 1 && !force && n != 1)) {
      changed = true;
      ResetChannelRouting();
      m_recordState = 1;
      if (o.EnableInputCheck && (isSdiInput(input) || isHdmiInput(input)) && !checkInput(input)) return -1;
      if (supported && n != 1 && !IsOverlayWanted()) auxiliaryClear();
      captureReference(input);
      if (IsHighFrameRateFormat() || IsDualLinkMode() || o.IsDualLinkMode() ||
          KonaIsIn(input, {kInSdi3g, kInTwoWire4k, kInDual, kInSdi3gB, kInDualB})) {
        twoLinkCapture(input, supported, rgb, setA, levelB);
      } else {
        // The single-link source: SDI 1, HDMI 1 (link method first) or analog.
        ULWord src = NTV2_XptAnalogIn;
        if (isSdiInput(input)) {
          src = NTV2_XptSDIIn1;
        } else if (isHdmiInput(input)) {
          src = NTV2_XptHDMIIn1;
          WriteRegister(kRegRasterizerControl, o.m_videoLinkMethod == 1 ? 1 : 0, 0x4u, 2);
        }
        const uint32_t alpha = o.m_alphaChromaSourceMode;
        if (alpha == 2 && rgb) keyCapture(src, supported, setA);
        else if (alpha == 4) dualLink444Capture(supported, rgb, setA);
        else singleLinkCapture(src, supported, rgb, setA, setC);
      }
      SetMode(n, NTV2_MODE_CAPTURE);
    }
  } else if (mode == NTV2_MODE_CAPTURE || m_recordState != 0 || force || n == 1) {
    changed = true;
    ResetChannelRouting();
    m_recordState = 0;
    if (m_deviceId == DEVICE_ID_KONALHI && n == 1) return 0;
    if (supported && n != 1 && mode == NTV2_MODE_CAPTURE) {
      auxiliaryClear();
      for (ULWord in : {NTV2_XptSDIOut1InputDS2, NTV2_XptSDIOut2InputDS2, NTV2_XptSDIOut3InputDS2,
                        NTV2_XptSDIOut4InputDS2})
        Connect(in, NTV2_XptBlack);
    }
    SetMode(n, NTV2_MODE_DISPLAY);
    if (!IsDualLinkMode() && !o.IsDualLinkMode()) {
      SetSDITransmitEnable(n, true);
    } else {
      SetMode(KonaPartnerChannel(n), NTV2_MODE_DISPLAY);
      SetSDITransmitEnable(n, true);
      if (IsDualLinkMode()) SetSDITransmitEnable(n + 1, true);
    }
    SetSyncSource(m_genlockEnable, m_genlockSource, 0);
    if (IsHighFrameRateFormat() || IsDualLinkMode()) {
      twoLinkPlayback(input, supported, rgb, setA, levelB);
    } else if (o.m_alphaChromaSourceMode == 2 && rgb) {
      // Only an RGB(A) frame buffer holds a key; a YUV one plays its fill alone.
      keyPlayback(supported, setB);
    } else if (o.m_alphaChromaSourceMode == 4) {
      dualLink444Playback(supported, rgb, setB);
    } else {
      singleLinkPlayback(supported, rgb, setA, setC);
      if (KeyOutputMode()) keyOutputRoutes(supported, setC);
    }
  }

  if (changed && !record) setOutputVpid(input);
  if (changed) {
    ApplyVideoLimiting();
    WriteRegister(kRegCSC1Coefficients3_4 + n, m_rgbRange == 1 ? 1 : 0, 0x80000000u, 31);
    const ULWord srcSel = NTV2AudioSourceSelectRegister(m_audioSystem);
    if (record) WriteRegister(srcSel, 0, 0x400000u, 22);
    WriteRegister(NTV2AudioControlRegister(m_audioSystem), record ? 1 : 0, 0x8u, 3);
    // Each output flag is written only when it differs: 3G, level B, no 6G,
    // and 12G for the single-link 4K recipes. They go before the monitor
    // set-ups: the HDMI set-up's layout step leaves an output in 6G or 12G
    // alone, so a 12G left from a 4K picture kept its interleave on for HD.
    const ULWord outReg = NTV2SDIOutControlRegister(n);
    const struct {
      ULWord bit;
      bool want;
    } flags[] = {{24, level3g}, {25, levelB}, {16, false}, {17, level12g}};
    for (const auto& f : flags) {
      ULWord v = 0;
      ReadRegister(outReg, v, 1u << f.bit, f.bit);
      if ((v != 0) != f.want) WriteRegister(outReg, f.want ? 1 : 0, 1u << f.bit, f.bit);
    }
    if (n == 0) {
      SetupAnalogMonitor();
      SetupHdmiOutput(record ? 1 : 0);
    }
  }
  // Loop recording: the loop's length in frames at the owner's rate.
  if (o.m_compressionFlags == 8) {
    uint32_t seconds = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVLoop", "LoopLengthSec", &seconds, 0);
    const uint32_t product = seconds * o.m_vid.rate;
    o.m_loopFrames = o.m_vid.scale ? uint32_t(double(product) / o.m_vid.scale + 0.5) : 0;
  }
  return 0;
}
