// The board's monitoring outputs: the analog monitor (through the up/down
// converter when a conversion method is chosen) and the HDMI output; and
// the set-up of a channel that records while it plays.
#include <stdlib.h>

#include <initializer_list>

#include "ajakona.h"
#include "konaboard.h"

namespace {

bool isHdmiInput(uint32_t in) { return KonaIsIn(in, {0x100000u, 0x200000u, 0x400000u, 0x800000u}); }

// Boards with an analog monitor output.
bool servesAnalogMonitor(NTV2DeviceID id)
{
  return KonaIsIn(id, {DEVICE_ID_KONALHI,     DEVICE_ID_KONA3G,        DEVICE_ID_KONA3GQUAD,      DEVICE_ID_KONALHEPLUS,
                    DEVICE_ID_IOXT,        DEVICE_ID_CORVID24,      DEVICE_ID_TTAP,            DEVICE_ID_IO4K,
                    DEVICE_ID_IO4KUFC,     DEVICE_ID_KONA4,         DEVICE_ID_KONA4UFC,        DEVICE_ID_CORVID88,
                    DEVICE_ID_CORVID44,    DEVICE_ID_KONAIP_2022,   DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2110,
                    DEVICE_ID_IO4KPLUS,    DEVICE_ID_IOIP_2022,     DEVICE_ID_IOIP_2110,       DEVICE_ID_KONA1,
                    DEVICE_ID_KONAHDMI,    DEVICE_ID_KONA5,         DEVICE_ID_KONA5_8KMK,      DEVICE_ID_KONA5_8K,
                    DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K, DEVICE_ID_KONAIP_25G});
}

// Boards with an HDMI output this layer sets up; the others only take the
// mixer's picture.
bool servesHdmiOutput(NTV2DeviceID id)
{
  return servesAnalogMonitor(id) ||
         KonaIsIn(id, {DEVICE_ID_IOEXPRESS, DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, DEVICE_ID_KONAIP_2TX_1SFP_J2K,
                    DEVICE_ID_KONAIP_1RX_1TX_2110});
}

bool isPalRate(uint32_t rate) { return KonaIsIn(rate, {25, 50, 25000, 50000}); }

} // namespace

void CKonaBoard::SetupAnalogMonitor()
{
  m_hooks.push_back("SetupAnalogMonitor");
  if (!servesAnalogMonitor(m_deviceId) || !m_owner) return;
  const uint32_t method = KonaAnalogMonitorSetting(309);
  if (method == 0xFFFFFFFFu) return;
  CAjaKona& o = *m_owner;
  ULWord mode = NTV2_MODE_CAPTURE;
  GetMode(m_channel, mode);
  const bool capture = mode == NTV2_MODE_CAPTURE;
  ULWord source = NTV2_XptSDIIn1;

  // The converters' modes; a stray setting is put back for this process.
  uint32_t up = 0;
  switch (KonaAnalogMonitorSetting(310)) {
    case 1: up = 0; break;
    case 2: up = 1; break;
    case 4: up = 2; break;
    case 8: up = 3; break;
    case 16: up = 4; break;
    default: KonaSetAnalogMonitorSetting(310, 2); break;
  }
  if (!SetUpConvertMode(up)) SetUpConvertMode(0);
  uint32_t down = 0;
  const uint32_t downSetting = KonaAnalogMonitorSetting(311);
  switch (downSetting) {
    case 1: down = 0; break;
    case 2: down = 1; break;
    case 4: down = 2; break;
    case 8: down = 3; break;
    default: KonaSetAnalogMonitorSetting(311, 1); break;
  }
  if (!SetDownConvertMode(down)) SetDownConvertMode(downSetting == 8 ? 3 : 0);

  const uint32_t input = o.m_videoInputCurrent;
  if (capture) {
    if (isHdmiInput(input)) {
      source = NTV2_XptHDMIIn1;
      WriteRegister(kRegRasterizerControl, o.m_videoLinkMethod == 1 ? 1 : 0, 0x4u, 2);
    } else if (KonaIsIn(input, {0x100, 0x800, 0x2000, 0x40000, 0x1000000, 0x2000000})) {
      source = NTV2_XptSDIIn1;
    } else {
      source = NTV2_XptAnalogIn;
    }
  }
  auto sourceOf = [&](ULWord in) {
    ULWord out = NTV2_XptBlack;
    GetConnectedOutput(in, out);
    return out;
  };
  auto connectOnce = [&](ULWord in, ULWord out) {
    if (sourceOf(in) != out) Connect(in, out);
  };
  // The converter takes the monitored picture: in playback what the named
  // input carries (the mixer's picture counts as frame buffer 1's).
  auto converterInput = [&](ULWord displayFrom) {
    if (!capture) source = sourceOf(displayFrom);
    if (o.m_alphaChromaSourceMode == 4) {
      connectOnce(NTV2_XptConversionModInput, NTV2_XptCSC1VidRGB);
    } else {
      if (source == NTV2_XptMixer1VidYUV) source = NTV2_XptFrameBuffer1YUV;
      connectOnce(NTV2_XptConversionModInput, source);
    }
  };
  const uint32_t height = uint32_t(abs(o.m_vid.bmi.height)), width = uint32_t(abs(o.m_vid.bmi.width));
  const uint32_t rate = o.m_vid.rate;
  const bool singleLink = o.m_alphaChromaSourceMode == 1 || m_disableDualLinkOut != 0;
  bool plain = true;
  if (method == 2) {
    if (!IsSdSignalFormat()) {
      plain = false;
      // Down-conversion to SD: 24 fps material to 525 by pulldown, 25/50 to
      // 625, the rest to 525.
      if (KonaIsIn(rate, {23, 24, 24000})) {
        SetConversionMode(12);
        SetAnalogOutSd525();
      } else if (isPalRate(rate)) {
        SetConversionMode(height > 750 ? 1 : 3);
        SetAnalogOutSd625();
      } else {
        SetConversionMode(height > 750 ? 0 : 2);
        SetAnalogOutSd525();
      }
      converterInput(NTV2_XptSDIOut1Input);
      Connect(NTV2_XptAnalogOutInput, NTV2_XptConversionModule);
      if (singleLink && !IsDualLinkMode() && m_channelNumber == 0 && !IsHighFrameRateFormat() && height < 2160)
        Connect(NTV2_XptSDIOut2Input, NTV2_XptConversionModule);
    }
  } else if (method == 4 || method == 16) {
    if (!Is720pSignalFormat()) {
      plain = false;
      SetAnalogOut720();
      converterInput(NTV2_XptAnalogOutInput);
      SetConversionMode(isPalRate(rate) ? (width == 720 ? 7 : 17) : rate == 30 ? (width == 720 ? 5 : 19)
                                                                              : (width == 720 ? 5 : 18));
      Connect(NTV2_XptAnalogOutInput, NTV2_XptConversionModule);
      if (singleLink && IsDualLinkMode() && m_channelNumber == 0 && IsHighFrameRateFormat())
        Connect(NTV2_XptSDIOut2Input, NTV2_XptConversionModule);
      SetAnalogOut720();
    }
  } else if (method == 8 || method == 32) {
    if (IsSdSignalFormat() || Is720pSignalFormat() || IsFilmScanFormat()) {
      plain = false;
      SetConversionMode(isPalRate(rate) ? (width == 720 ? 6 : 8) : rate == 30 ? (width == 720 ? 4 : 10)
                                                                             : (width == 720 ? 4 : 9));
      SetAnalogOut1080();
      converterInput(NTV2_XptSDIOut1Input);
      Connect(NTV2_XptAnalogOutInput, NTV2_XptConversionModule);
      if (singleLink && IsDualLinkMode() && m_channelNumber == 0 && IsHighFrameRateFormat())
        Connect(NTV2_XptSDIOut2Input, NTV2_XptConversionModule);
      SetAnalogOut1080();
    }
  }
  if (!plain) return;

  // The plain monitor: the channel's own picture at its own standard. In
  // playback it is what leaves on SDI 1, or on SDI 3 on the boards that
  // play out there.
  if (!capture) {
    source = sourceOf(NTV2_XptSDIOut1Input);
    if (source == NTV2_XptBlack) source = sourceOf(NTV2_XptSDIOut3Input);
  }
  if (o.m_alphaChromaSourceMode == 4) {
    Connect(NTV2_XptAnalogOutInput, NTV2_XptCSC1VidRGB);
    if (m_disableDualLinkOut) {
      Connect(NTV2_XptSDIOut1Input, NTV2_XptCSC1VidRGB);
      Connect(NTV2_XptSDIOut2Input, NTV2_XptCSC1VidRGB);
    }
  } else if ((g_ajaShared.UseBothBoardChannels == 0 && !IsDualLinkMode()) || m_channelNumber == 1) {
    Connect(NTV2_XptAnalogOutInput, source);
  }
  if (height <= 525) SetAnalogOutSd525();
  else if (height <= 620) SetAnalogOutSd625();
  else if (height <= 750) SetAnalogOut720();
  else SetAnalogOut1080();
}

void CKonaBoard::SetupHdmiOutput(uint8_t record)
{
  m_hooks.push_back("SetupHdmiOutput " + std::to_string(record));
  if (!m_owner) return;
  CAjaKona& o = *m_owner;
  const uint32_t height = uint32_t(abs(o.m_vid.bmi.height));
  if (height == 0) return;
  ULWord current = NTV2_XptBlack;
  GetConnectedOutput(NTV2_XptHDMIOutInput, current);
  if (!servesHdmiOutput(m_deviceId)) {
    if (current != NTV2_XptMixer1VidYUV) Connect(NTV2_XptHDMIOutInput, NTV2_XptMixer1VidYUV);
    return;
  }
  const uint32_t input = o.m_videoInputCurrent;
  const bool rgbBuffer = IsRgbFrameBuffer();
  // Colour space and range: forced, or what the HDMI input is.
  if (m_forceHdmiColorSpace == 1 || input == 0x400000) {
    SetHDMIOutColorSpace(2, m_channel);
    SetHDMIOutRange(m_forceHdmiRange, m_channel);
    WriteRegister(kRegHDMIOutControl, 0, 0x100u, 8);
  } else if (m_forceHdmiColorSpace == 2 || input == 0x200000) {
    SetHDMIOutColorSpace(1, m_channel);
    SetHDMIOutRange(m_forceHdmiRange, m_channel);
    WriteRegister(kRegHDMIOutControl, 1, 0x100u, 8);
  } else {
    SetHDMIOutColorSpace(0, m_channel);
    SetHDMIOutRange(m_forceHdmiRange, m_channel);
    WriteRegister(kRegHDMIOutControl, rgbBuffer ? 1 : 0, 0x100u, 8);
  }
  if (m_forceHdmiRange <= 1) WriteRegister(kRegHDMIOutControl, m_forceHdmiRange, 0x10000000u, 28);

  // The picture it shows: the overlay's mix, else the channel's input in
  // record and its frame buffer in playback.
  const bool overlay = IsOverlayWanted();
  ULWord want = current;
  if (record) {
    if (overlay) want = NTV2_XptMixer1VidYUV;
    else if (m_channel == 1) want = NTV2_XptSDIIn2;
    else if (current != NTV2_XptSDIIn1) want = isHdmiInput(input) ? NTV2_XptHDMIIn1 : NTV2_XptSDIIn1;
  } else {
    want = overlay ? NTV2_XptMixer1VidYUV : rgbBuffer ? NTV2_XptCSC1VidYUV : NTV2_XptFrameBuffer1YUV;
  }
  // A 4K recipe routed the first quadrant itself (the down-converter's
  // picture, or the first of four links): it stays.
  if (height >= 2160 && current != NTV2_XptBlack) want = current;
  if (want != current) Connect(NTV2_XptHDMIOutInput, want);

  WriteRegister(kRegHDMIOut3DControl, 0, 0x8u, 3);
  WriteRegister(kRegHDMIOut3DControl, 0, 0xF0u, 4);
  SetHDMIOutVideoStandard(m_videoStandard, m_channel);
  SetHDMIOutVideoFPS(m_boardGeometry, m_channel);
  ULWord eight = 0;
  ReadRegister(kRegHDMIOutControl, eight, 0x20000000u, 29);
  if (m_audioChannels == 2 && eight) WriteRegister(kRegHDMIOutControl, 0, 0x20000000u, 29);
  else if (m_audioChannels == 8 && !eight) WriteRegister(kRegHDMIOutControl, 1, 0x20000000u, 29);
  WriteRegister(kRegRasterizerControl, 0, 0x4u, 2);
  WriteRegister(kRegRasterizerControl, 0, 0x10u, 4);
  WriteRegister(kRegHDMIOutControl, 0, 0xC0000u, 18);
  if (NTV2DeviceCanDoWidget(m_deviceId, NTV2_Wgt4KDownConverter))
    Connect(NTV2_XptSDIOut5Input, record ? NTV2_XptSDIIn1 : NTV2_XptFrameBuffer1YUV);
  if (height < 2160) {
    WriteRegister(kRegRasterizerControl, 0, 0x3u, 0);
    SetHDMIOutVideoStandard(NTV2VideoFormatStandard(m_videoFormat), m_channel);
    SetQuadFrameEnable(false, 0);
    Set4kLayout(o.m_videoLinkMethod);
    WriteRegister(kRegRasterizerControl, 0, 0x100u, 8);
  }
  ULWord now = NTV2_XptBlack;
  GetConnectedOutput(NTV2_XptHDMIOutInput, now);
  Connect(NTV2_XptHDMIOutInput, now);
  // An HD picture leaves no quadrant of a 4K one behind; a 4K picture keeps
  // the quadrants its direction recipe routed.
  if (height < 2160)
    for (ULWord in : {NTV2_XptHDMIOutQ2Input, NTV2_XptHDMIOutQ3Input, NTV2_XptHDMIOutQ4Input, NTV2_Xpt4KDCQ1Input,
                      NTV2_Xpt4KDCQ2Input, NTV2_Xpt4KDCQ3Input, NTV2_Xpt4KDCQ4Input})
      Connect(in, NTV2_XptBlack);
}

int32_t CKonaBoard::SimultaneousSetup(uint32_t mask, uint32_t)
{
  ULWord reference = 3;
  GetReference(reference);
  if (reference > 1) SetReference(1);
  if (mask != 0) {
    m_recCrosspoint = 2;   // input 1
    SetChannelDirection(1, false);
    SetAudioLoopBack(false, m_audioSystem);
  } else {
    m_recCrosspoint = 3;   // input 2
    SetChannelDirection(0, false);
    Connect(NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn1);
    SetAudioLoopBack(true, m_audioSystem);
  }
  return 0;
}
