// The widget crosspoints of the simulated AJA card: what the NTV2 layer's
// Connect calls name, and what the card's frame path follows. An input
// crosspoint is a widget's input (it takes one output crosspoint); an
// output crosspoint is what a widget or a connector gives. The numbering is
// the farm's own.
#pragma once

#include <stdint.h>

namespace boardsim {
namespace ajaxpt {

// Widget inputs; N is 1-4.
constexpr uint32_t FrameBufferInput(int n) { return 0x110u + uint32_t(n - 1); }
constexpr uint32_t CSCVidInput(int n) { return 0x120u + uint32_t(n - 1); }
constexpr uint32_t CSCKeyInput(int n) { return 0x128u + uint32_t(n - 1); }
constexpr uint32_t SDIOutInput(int n) { return 0x130u + uint32_t(n - 1); }
constexpr uint32_t SDIOutInputDS2(int n) { return 0x138u + uint32_t(n - 1); }
constexpr uint32_t LUTInput(int n) { return 0x140u + uint32_t(n - 1); }
constexpr uint32_t kDualLinkIn1Input = 0x148u, kDualLinkIn1DSInput = 0x149u, kDualLinkOut1Input = 0x14Au,
                   kDualLinkOut2Input = 0x14Bu, kCompressionModInput = 0x150u, kConversionModInput = 0x151u,
                   kFrameSync1Input = 0x152u, kFrameSync2Input = 0x153u, kMixer1BGKeyInput = 0x154u,
                   kMixer1BGVidInput = 0x155u, kMixer1FGKeyInput = 0x156u, kMixer1FGVidInput = 0x157u,
                   kAnalogOutInput = 0x158u;
// The 4K widgets: the two-sample-interleave multiplexers (mux 1 A/B, 2 A/B
// as m = 1-4), the HDMI output's four quadrants (quadrant 1 is the HDMI
// output's own input) and the 4K down-converter's four quadrants.
constexpr uint32_t Mux425Input(int m) { return 0x160u + uint32_t(m - 1); }
constexpr uint32_t HDMIOutQInput(int q) { return 0x168u + uint32_t(q - 1); }
constexpr uint32_t DC4KQInput(int q) { return 0x170u + uint32_t(q - 1); }
// Dual-link widgets 1-4 (1 keeps its first numbers).
constexpr uint32_t DualLinkInInput(int n) { return n == 1 ? kDualLinkIn1Input : 0x178u + uint32_t(n - 2) * 2; }
constexpr uint32_t DualLinkInDSInput(int n) { return n == 1 ? kDualLinkIn1DSInput : 0x179u + uint32_t(n - 2) * 2; }
constexpr uint32_t DualLinkOutInput(int n) { return n == 1 ? kDualLinkOut1Input : n == 2 ? kDualLinkOut2Input : 0x17Eu + uint32_t(n - 3); }

// Outputs.
constexpr uint32_t kBlack = 0x00u;
constexpr uint32_t SDIIn(int n) { return 0x01u + uint32_t(n - 1); }
constexpr uint32_t SDIInDS2(int n) { return 0x09u + uint32_t(n - 1); }
constexpr uint32_t FrameBufferYUV(int n) { return 0x80u + uint32_t(n - 1); }
constexpr uint32_t FrameBufferRGB(int n) { return 0x88u + uint32_t(n - 1); }
constexpr uint32_t CSCVidYUV(int n) { return 0x90u + uint32_t(n - 1); }
constexpr uint32_t CSCVidRGB(int n) { return 0x98u + uint32_t(n - 1); }
constexpr uint32_t CSCKeyYUV(int n) { return 0xA0u + uint32_t(n - 1); }
constexpr uint32_t LUTOut(int n) { return 0xA8u + uint32_t(n - 1); }
constexpr uint32_t HDMIIn(int n) { return 0xC0u + uint32_t(n - 1); }
constexpr uint32_t HDMIInRGB(int n) { return 0xC8u + uint32_t(n - 1); }
constexpr uint32_t kDuallinkIn1 = 0xB0u, kDuallinkOut1 = 0xB1u, kDuallinkOut1DS2 = 0xB2u, kAnalogIn = 0xD0u,
                   kMixer1VidYUV = 0xD8u;
constexpr uint32_t DuallinkIn(int n) { return n == 1 ? kDuallinkIn1 : 0xB3u + uint32_t(n - 2); }
constexpr uint32_t DuallinkOut(int n) { return n == 1 ? kDuallinkOut1 : 0xB6u + uint32_t(n - 2); }
constexpr uint32_t DuallinkOutDS2(int n) { return n == 1 ? kDuallinkOut1DS2 : 0xB9u + uint32_t(n - 2); }
// Multiplexer outputs (m = 1-4 as their inputs), YUV and RGB.
constexpr uint32_t Mux425YUV(int m) { return 0xE0u + uint32_t(m - 1); }
constexpr uint32_t Mux425RGB(int m) { return 0xE4u + uint32_t(m - 1); }
constexpr uint32_t k4KDownConverterOut = 0xE8u, k4KDownConverterOutRGB = 0xE9u, kConversionModule = 0xEAu;

} // namespace ajaxpt
} // namespace boardsim
