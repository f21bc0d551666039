// The direction switch's routing for 4K (2160-4319 lines) and 8K pictures.
// A 4K channel drives up to four frame buffers, as four quad squares or
// through the two-sample-interleave multiplexers; an 8K picture takes all
// four channels of the board. The layout is the owner's "VideoLinkMethod"
// (1 interleave, else squares) except where an input fixes it.
#include <initializer_list>

#include "ajakona.h"
#include "konaboard.h"

using namespace boardsim::ajaxpt;

namespace {

// An input is compared against these as a whole value, not tested bit by bit, so a combination of
// two of them matches no branch and is treated like any other unlisted input. kInDual is also
// compared with the owner's m_compression, which selects between two capture routings.
constexpr uint32_t kIn3g = 2048, kInTwoWire = 8192, kInDual = 0x40000, kInHdmiDetect = 0x100000,
                   kInHdmiRgb = 0x200000, kInHdmiYuv = 0x400000, kIn3gB = 0x1000000, kInDualB = 0x2000000;

bool isHdmi4k(uint32_t in) { return KonaIsIn(in, {kInHdmiDetect, kInHdmiRgb, kInHdmiYuv}); }

// Boards whose SDI connectors each work as an input or an output: their
// transmitters are switched with the direction.
bool bidirectionalSdi(NTV2DeviceID id)
{
  // This list gates the transmitter switching in route4k alone. A board left out of it still gets
  // its channel enabled and its crosspoints routed, but its transmitters stay as they were.
  // route8k switches transmitters without asking here.
  return KonaIsIn(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4,
                    DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID88, DEVICE_ID_CORVID44, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA5,
                    DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                    DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2110, DEVICE_ID_KONAIP_2110_RGB12,
                    DEVICE_ID_IOIP_2110, DEVICE_ID_IOIP_2110_RGB12, DEVICE_ID_KONAIP_25G});
}

} // namespace

// Returns true if the direction was routed. On false, steps 1 and 4 have still run, and for inputs
// other than two-wire level12g and level3g have been overwritten. m_recordState remembers the
// direction only, so a changed input, pixel format or link method in the same direction needs
// force to take effect. The three levels are results for the caller; nothing here writes them to
// the hardware.
bool CKonaBoard::route4k(bool record, bool force, bool& level3g, bool& levelB, bool& level12g)
{
  CAjaKona& o = *m_owner;
  // Channels wrap into one group of four: m_channel 6 gives n = 2 and k1 = 3. n is zero-based for
  // the channel calls, k1 one-based for the crosspoint helpers.
  const uint32_t n = m_channel & 3, input = o.m_videoInputCurrent;
  const int k1 = int(n) + 1;
  const bool tsi = o.m_videoLinkMethod == 1, rgb = KonaIsRgbFrameBufferFormat(m_frameBufferFormat);
  const bool bidir = bidirectionalSdi(m_deviceId);
  auto tsiOn = [&] { SetTsiFrameEnable(true, n); };
  auto quadOn = [&] { SetQuadFrameEnable(true, n); };
  auto layoutOn = [&] { tsi ? tsiOn() : quadOn(); };
  // Passes 1 to 4, the connector numbering of the crosspoint helpers; arrays of sources are
  // therefore indexed with k - 1.
  auto each = [&](auto route) {
    for (int k = 1; k <= 4; ++k) route(k);
  };

  // 1. The channel (two of them for two-wire 4K) and its transmitters.
  if (input == kInTwoWire) {
    // Channel 0 is paired with channel 1, channel 2 with channel 3. Both need enabling and the
    // same transmitter direction, since the picture is carried on two links.
    const uint32_t second = n != 0 ? 3 : 1;
    EnableChannel(n);
    EnableChannel(second);
    if (bidir) {
      SetSDITransmitEnable(n, !record);
      SetSDITransmitEnable(second, !record);
    }
  } else {
    level12g = true;
    EnableChannel(n);
    if (bidir) SetSDITransmitEnable(n, !record);
    // Cleared before level3g is sampled below, so for these inputs levelB falls back to false.
    // Two-wire skips this and keeps the value the caller passed in.
    level3g = false;
  }

  bool routed = false;
  // Skips the work when capture is already routed, unless forced. Any state other than 1,
  // including one never set by this code, leads to routing.
  if (record && !(m_recordState == 1 && !force)) {
    routed = true;
    const bool level3gBefore = level3g;
    bool levelBSet = false;
    // The CSC and LUT chain from four streams into the interleave muxes.
    auto rgbChain = [&](const uint32_t src[4]) {
      // Connect takes the destination input first and the source second. With src[0] = SDI 1,
      // stream 1 runs SDI 1, CSC 1, LUT 1; the LUT output goes nowhere until a branch connects it.
      each([&](int k) { Connect(CSCVidInput(k), src[k - 1]); });
      each([&](int k) { Connect(LUTInput(k), CSCVidRGB(k)); });
    };
    auto muxFromLuts = [&] {
      each([&](int k) { Connect(Mux425Input(k), LUTOut(k)); });
    };
    const uint32_t fourLinks[4] = {SDIIn(1), SDIIn(2), SDIIn(3), SDIIn(4)};
    // Each wire carries two data streams, so streams 1 and 2 come from SDI 1 and streams 3 and 4
    // from SDI 2.
    const uint32_t twoWire[4] = {SDIIn(1), SDIInDS2(1), SDIIn(2), SDIInDS2(2)};
    // Two-wire: the links loop out on SDI 3 and 4, both streams of each.
    auto twoWireLoop = [&] {
      Connect(NTV2_XptSDIOut3Input, NTV2_XptSDIIn1);
      Connect(NTV2_XptSDIOut3InputDS2, NTV2_XptSDIIn1DS2);
      Connect(NTV2_XptSDIOut4Input, NTV2_XptSDIIn2);
      Connect(NTV2_XptSDIOut4InputDS2, NTV2_XptSDIIn2DS2);
    };
    // For RGB buffers the path is SDI k, CSC k, LUT k, mux input k, then the muxes' RGB outputs to
    // buffers 1 and 2. YUV goes from SDI straight to the muxes; the CSC and LUT chain is still
    // routed but feeds no buffer.
    if (input == kIn3g && tsi) {
      tsiOn();
      if (rgb) {
        Connect(NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1ARGB);
        Connect(NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2ARGB);
      } else {
        Connect(NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1AYUV);
        Connect(NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2AYUV);
      }
      rgbChain(fourLinks);
      each([&](int k) {
        Connect(SDIOutInput(k), SDIIn(k));
        Connect(HDMIOutQInput(k), SDIIn(k));
      });
      if (rgb) muxFromLuts();
      else each([&](int k) { Connect(Mux425Input(k), SDIIn(k)); });
      level12g = true;
    } else if (input == kIn3g) {
      quadOn();
      if (rgb) {
        Connect(NTV2_XptFrameBuffer1Input, NTV2_XptLUT1Out);
        Connect(NTV2_XptFrameBuffer2Input, NTV2_XptLUT3Out);
        rgbChain(fourLinks);
        each([&](int k) { Connect(SDIOutInput(k), SDIIn(k)); });
        Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptSDIIn1);
      } else {
        // In YUV squares each channel routes just its own quadrant: channel 2 connects SDI 3 to
        // frame buffer 3. HDMI output is left to channel 0, so the other channels do not touch the
        // monitor.
        Connect(FrameBufferInput(k1), SDIIn(k1));
        if (n == 0) Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptSDIIn1);
      }
      level12g = true;
    } else if (input == kInTwoWire && tsi) {
      tsiOn();
      if (rgb) {
        Connect(NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1ARGB);
        Connect(NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2ARGB);
        rgbChain(twoWire);
      }
      twoWireLoop();
      each([&](int k) { Connect(HDMIOutQInput(k), twoWire[k - 1]); });
      if (rgb) {
        muxFromLuts();
      } else {
        each([&](int k) { Connect(Mux425Input(k), twoWire[k - 1]); });
        Connect(NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1AYUV);
        Connect(NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2AYUV);
      }
    } else if (input == kInTwoWire) {
      quadOn();
      if (rgb) {
        each([&](int k) { Connect(FrameBufferInput(k), LUTOut(k)); });
        rgbChain(fourLinks);
        each([&](int k) { Connect(SDIOutInput(k), SDIIn(k)); });
        Connect(NTV2_XptCSC5VidInput, NTV2_Xpt4KDownConverterOut);
        Connect(NTV2_XptLUT5Input, NTV2_XptCSC5VidRGB);
        Connect(NTV2_XptHDMIOutQ1Input, NTV2_Xpt4KDownConverterOut);
        each([&](int k) { Connect(DC4KQInput(k), SDIIn(k)); });
      } else {
        each([&](int k) { Connect(FrameBufferInput(k), twoWire[k - 1]); });
        rgbChain(twoWire);
        // The down-converter picture goes to HDMI directly and also through CSC 5 into LUT 5. Its
        // four inputs are the same streams that fill the buffers.
        Connect(NTV2_XptCSC5VidInput, NTV2_Xpt4KDownConverterOut);
        Connect(NTV2_XptLUT5Input, NTV2_XptCSC5VidRGB);
        twoWireLoop();
        Connect(NTV2_XptHDMIOutQ1Input, NTV2_Xpt4KDownConverterOut);
        each([&](int k) { Connect(DC4KQInput(k), twoWire[k - 1]); });
      }
    } else if (input == kInDual) {
      tsiOn();   // whatever the link method
      // With this compression value both streams of SDI k enter dual-link input k, whose RGB
      // output fans out four ways: to mux k for the buffers, to dual-link output k for the SDI
      // loop-out, and through LUT k and CSC k for YUV on HDMI. Otherwise the channel's single SDI
      // input goes straight to its own buffer.
      if (o.m_compression == kInDual) {
        Connect(NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1ARGB);
        Connect(NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2ARGB);
        each([&](int k) {
          Connect(CSCVidInput(k), LUTOut(k));
          Connect(LUTInput(k), DuallinkIn(k));
        });
        each([&](int k) {
          Connect(SDIOutInput(k), DuallinkOut(k));
          Connect(SDIOutInputDS2(k), DuallinkOutDS2(k));
        });
        each([&](int k) {
          Connect(DualLinkInInput(k), SDIIn(k));
          Connect(DualLinkInDSInput(k), SDIInDS2(k));
        });
        each([&](int k) { Connect(DualLinkOutInput(k), DuallinkIn(k)); });
        each([&](int k) { Connect(HDMIOutQInput(k), CSCVidYUV(k)); });
        each([&](int k) { Connect(Mux425Input(k), DuallinkIn(k)); });
      } else {
        level12g = true;
        Connect(FrameBufferInput(k1), SDIIn(k1));
        if (n == 0) Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptSDIIn1);
      }
    } else if (isHdmi4k(input)) {
      tsiOn();
      Connect(FrameBufferInput(k1), HDMIIn(k1));
      if (n == 0) Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptSDIIn1);
    } else if (input == kIn3gB) {
      // Drops the existing routes, so it has to come before any Connect of this branch; after them
      // it would remove the new routes as well.
      ClearRouting();
      layoutOn();
      each([&](int k) {
        Connect(FrameBufferInput(k), SDIIn(k));
        Connect(DC4KQInput(k), SDIIn(k));
      });
      level3g = true;
    } else if (input == kInDualB) {
      // The monitor path runs LUT k, down-converter, LUT 5, CSC 5, HDMI. It stays RGB up to CSC 5,
      // which makes the YUV that HDMI takes. The buffers bypass this and take the dual-link RGB
      // directly.
      layoutOn();
      each([&](int k) { Connect(FrameBufferInput(k), DuallinkIn(k)); });
      each([&](int k) { Connect(CSCVidInput(k), LUTOut(k)); });
      Connect(NTV2_XptCSC5VidInput, NTV2_XptLUT5Out);
      each([&](int k) { Connect(LUTInput(k), DuallinkIn(k)); });
      Connect(NTV2_XptLUT5Input, NTV2_Xpt4KDownConverterOutRGB);
      each([&](int k) {
        Connect(SDIOutInput(k), DuallinkOut(k));
        Connect(SDIOutInputDS2(k), DuallinkOutDS2(k));
      });
      each([&](int k) {
        Connect(DualLinkInInput(k), SDIIn(k));
        Connect(DualLinkInDSInput(k), SDIInDS2(k));
      });
      each([&](int k) { Connect(DualLinkOutInput(k), DuallinkIn(k)); });
      Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptCSC5VidYUV);
      each([&](int k) { Connect(DC4KQInput(k), LUTOut(k)); });
      levelB = true;
      levelBSet = true;
    }
    // 256 and any other input: no multi-link routes.
    SetMode(n, NTV2_MODE_CAPTURE);
    // Set even when no input branch matched, so a repeated record call without force does nothing
    // more here.
    m_recordState = 1;
    // Uses the value sampled before the branches. For kIn3gB that gives level3g = true but levelB
    // = false; for two-wire levelB becomes the level3g the caller passed in.
    if (!levelBSet) levelB = level3gBefore;
  } else if (!record && !(m_recordState != 1 && !force)) {
    routed = true;
    if (input == kIn3gB || input == kIn3g) {
      level3g = true;
      levelB = false;
    } else {
      levelB = level3g;
    }
    if (input == kInTwoWire && tsi) {
      tsiOn();
      // Buffers 1 to 4 enter the muxes, and mux 1 leaves on both streams of SDI 1, mux 2 on both
      // streams of SDI 2.
      each([&](int k) { Connect(Mux425Input(k), FrameBufferYUV(k)); });
      Connect(NTV2_XptSDIOut1Input, NTV2_Xpt425Mux1AYUV);
      Connect(NTV2_XptSDIOut1InputDS2, NTV2_Xpt425Mux1BYUV);
      Connect(NTV2_XptSDIOut2Input, NTV2_Xpt425Mux2AYUV);
      Connect(NTV2_XptSDIOut2InputDS2, NTV2_Xpt425Mux2BYUV);
      each([&](int k) { Connect(HDMIOutQInput(k), FrameBufferYUV(k)); });
      // Capture used outputs 3 and 4 as loop-outs of the two links; without this they would go on
      // showing the inputs during playback.
      for (ULWord in : {NTV2_XptSDIOut3Input, NTV2_XptSDIOut4Input, NTV2_XptSDIOut3InputDS2, NTV2_XptSDIOut4InputDS2})
        Disconnect(in);
    } else if (input == kInTwoWire) {
      quadOn();
      // In squares the pairs leave on outputs 1 and 3: buffers 1 and 2 on the two streams of
      // output 1, buffers 3 and 4 on those of output 3. Interleave uses outputs 1 and 2 instead.
      Connect(NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV);
      Connect(NTV2_XptSDIOut1InputDS2, NTV2_XptFrameBuffer2YUV);
      Connect(NTV2_XptSDIOut3Input, NTV2_XptFrameBuffer3YUV);
      Connect(NTV2_XptSDIOut3InputDS2, NTV2_XptFrameBuffer4YUV);
      each([&](int k) { Connect(HDMIOutQInput(k), FrameBufferYUV(k)); });
      each([&](int k) { Connect(Mux425Input(k), kBlack); });
      for (ULWord in : {NTV2_XptSDIOut2Input, NTV2_XptSDIOut4Input, NTV2_XptSDIOut2InputDS2, NTV2_XptSDIOut4InputDS2})
        Disconnect(in);
    } else if (input == kInDual || input == kInDualB) {
      // Unlike capture from kInDual, playback follows the link method. Each RGB buffer is split
      // over both streams of its own SDI output, and both levels are raised, replacing the levelB
      // chosen above.
      level12g = true;
      layoutOn();
      each([&](int k) {
        Connect(DualLinkOutInput(k), FrameBufferRGB(k));
        Connect(SDIOutInput(k), DuallinkOut(k));
        Connect(SDIOutInputDS2(k), DuallinkOutDS2(k));
      });
      level3g = true;
      levelB = true;
    } else if (isHdmi4k(input) && m_deviceId == DEVICE_ID_KONAHDMI) {
      // The HDMI-only board has no SDI output to route.
    } else if (input == kIn3g || input == kIn3gB || isHdmi4k(input)) {
      level12g = true;
      layoutOn();
      if (rgb) {
        each([&](int k) {
          Connect(CSCVidInput(k), FrameBufferRGB(k));
          Connect(SDIOutInput(k), CSCVidYUV(k));
        });
        each([&](int k) { Connect(HDMIOutQInput(k), CSCVidYUV(k)); });
      } else if (tsi) {
        // Channel 0 lays the shared mux routing for all four outputs; the other channels touch
        // their own buffer input and nothing else.
        if (n == 0) {
          const uint32_t mux[4] = {NTV2_Xpt425Mux1AYUV, NTV2_Xpt425Mux1BYUV, NTV2_Xpt425Mux2AYUV,
                                   NTV2_Xpt425Mux2BYUV};
          Connect(NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1);
          Connect(NTV2_XptHDMIOutQ1Input, NTV2_Xpt425Mux1AYUV);
          each([&](int k) { Connect(CSCVidInput(k), mux[k - 1]); });
          each([&](int k) { Connect(LUTInput(k), CSCVidRGB(k)); });
          each([&](int k) { Connect(SDIOutInput(k), mux[k - 1]); });
          each([&](int k) { Connect(DualLinkOutInput(k), LUTOut(k)); });
          each([&](int k) { Connect(HDMIOutQInput(k), mux[k - 1]); });
          // In this layout two buffers supply the whole picture: buffer 1 feeds mux 1 and buffer 2
          // feeds mux 2, and the four mux outputs drive SDI 1 to 4.
          Connect(NTV2_Xpt425Mux1AInput, NTV2_XptFrameBuffer1YUV);
          Connect(NTV2_Xpt425Mux2AInput, NTV2_XptFrameBuffer2YUV);
        } else {
          Connect(FrameBufferInput(k1), SDIIn(k1));
        }
        tsiOn();
      } else {
        if (n == 0) {
          Connect(NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV);
          for (ULWord in : {NTV2_Xpt425Mux1AInput, NTV2_Xpt425Mux1BInput, NTV2_Xpt425Mux2AInput,
                            NTV2_Xpt425Mux2BInput})
            Disconnect(in);
        } else {
          Connect(SDIOutInput(k1), FrameBufferYUV(k1));
        }
        quadOn();
      }
    } else {
      SetQuadFrameEnable(false, n);
      Connect(SDIOutInput(k1), FrameBufferYUV(k1));
    }
    m_recordState = 0;
    SetMode(n, NTV2_MODE_DISPLAY);
  }

  // 4. Without 12G on the output the down-converter makes the HD monitor
  // picture on SDI output 5, routed again even when nothing else was.
  ULWord g12 = 0;
  // Mask and shift reduce the register to 0 or 1. This is the bit as the hardware holds it now,
  // not the level12g result just computed.
  ReadRegister(NTV2SDIOutControlRegister(n), g12, 1u << 17, 17);
  if (g12 == 0 && NTV2DeviceCanDoWidget(m_deviceId, NTV2_Wgt4KDownConverter)) {
    Connect(NTV2_XptSDIOut5Input, NTV2_Xpt4KDownConverterOut);
    // The source follows the requested direction, not whether routing took place.
    each([&](int k) { Connect(DC4KQInput(k), record ? SDIIn(k) : FrameBufferYUV(k)); });
  }
  return routed;
}

// The link method is not consulted: 8K uses interleave on all four channels. Enabling and layout
// are repeated on each call, while the routes follow the same m_recordState and force rule as
// route4k, and the result says whether they were laid.
bool CKonaBoard::route8k(bool record, bool force)
{
  for (NTV2Channel k = 0; k < 4; ++k) EnableChannel(k);
  for (NTV2Channel k = 0; k < 4; ++k) {
    SetTsiFrameEnable(true, k);
    SetQuadFrameEnable(false, k);
  }
  if (record && (m_recordState != 1 || force)) {
    // The connectors stop transmitting before they are routed as inputs, and the SDI outputs are
    // then fed black.
    for (NTV2Channel k = 0; k < 4; ++k) SetSDITransmitEnable(k, false);
    for (int k = 1; k <= 4; ++k) Connect(FrameBufferInput(k), SDIIn(k));
    Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptSDIIn1);
    for (int k = 1; k <= 4; ++k) Connect(SDIOutInput(k), kBlack);
    SetMode(0, NTV2_MODE_CAPTURE);
    m_recordState = 1;
    return true;
  }
  if (!record && (m_recordState == 1 || force)) {
    for (NTV2Channel k = 0; k < 4; ++k) SetSDITransmitEnable(k, true);
    // Detaches the buffers from the SDI inputs used in capture before their own pictures are sent
    // to the outputs.
    for (int k = 1; k <= 4; ++k) Connect(FrameBufferInput(k), kBlack);
    for (int k = 1; k <= 4; ++k) Connect(SDIOutInput(k), FrameBufferYUV(k));
    Connect(NTV2_XptHDMIOutQ1Input, NTV2_XptFrameBuffer1YUV);
    SetMode(0, NTV2_MODE_DISPLAY);
    m_recordState = 0;
    return true;
  }
  return false;
}
