// Own layer standing in for the maker's audio library KVAudio: the sample
// layout conversions the media readers make on their way to the two output
// layouts, 16-bit stereo (4-byte frames) and 32-bit stereo (8-byte frames,
// samples left-justified, sign in bit 31), and the 48 kHz sample cadence of
// video frame rates.
//
// Byte orders: MXF and Broadcast Wave PCM is little-endian; D-10 (SMPTE
// 331) sound elements are 32-byte frames of eight little-endian 32-bit
// AES3 words, the sample in bits 4-27 (24-bit) or 12-27 (16-bit).
// Side: 0 = left half of each output frame, 1 = right half.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16-bit mono samples into one side of 16-bit stereo frames.
uint32_t KVAudioReinterleaveAES3_16monoto16stereo(const uint8_t* src, uint8_t* dst, uint32_t side, uint32_t count);
// Packed 24-bit little-endian mono samples into one side of 32-bit stereo frames.
uint32_t KVAudioReinterleaveAES3_24monoto32stereo(uint8_t* dst, const uint8_t* src, uint32_t side, uint32_t count);
// 32-bit mono samples into one side of 32-bit stereo frames.
uint32_t KVAudioReinterleaveAES3_32monoto32stereo(const uint8_t* src, uint8_t* dst, uint32_t side, uint32_t count);
// Broadcast Wave 24-bit mono samples (little-endian) into one side.
uint32_t KVAudioReinterleaveBWF24monoto32stereo(const uint8_t* src, uint8_t* dst, uint32_t side, uint32_t count);
// count packed 24-bit little-endian stereo frames (6 bytes) to 32-bit stereo.
uint32_t KVAudioConvertAES324Stereoto32(uint8_t* dst, const uint8_t* src, uint32_t count);
// count packed 24-bit little-endian mono samples to 32 bits (4 bytes each).
uint32_t KVAudioConvertAES324Monoto32(uint8_t* dst, const uint8_t* src, uint32_t count);
// The pair (first, first + 1) out of count 16-bit frames of channels channels.
uint32_t KVAudioDeinterleaveBWF16nchanto16stereo(const uint8_t* src, uint8_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t count);
// The pair (first, first + 1) of 16-bit frames widened to 32-bit stereo.
uint32_t KVAudioDeinterleaveBWF16nchanto24stereo(const uint8_t* src, uint8_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t count);
// The pair starting at channel (rounded down to even) out of count D-10
// frames, 24-bit samples, to 32-bit stereo.
uint32_t KVAudioDeinterleaveAES324to32(uint8_t* dst, const uint8_t* src, uint32_t channel, uint32_t count);
// The other way: count 32-bit stereo frames (samples in the top 24 bits)
// into the slots of the pair starting at channel (rounded down to even) of
// count D-10 frames. Each word: its slot number in bits 0-2, the sample in
// bits 4-27, even parity over bits 4-31 in bit 31; bits 3 and 30 mark the
// element's first sample (frame 0 when `elementStart`). 0, or all ones for
// a null buffer or a channel past 7.
uint32_t KVAudioInterleave32toAES324(uint8_t* dst, const uint8_t* src, uint32_t channel, uint32_t count,
                                     uint32_t elementStart);
// The 4-byte header of a D-10 sound element of `samples` samples of eight
// slots: 0x80 at 25 frames a second, 0x81 at 30000/1001 (the five-frame
// sequence count), the count little-endian, 0xFF (every slot valid).
void KVAudioAES3ElementHeader(uint8_t* dst, uint32_t samples, uint32_t ntsc);
// The whole D-10 (SMPTE 331) eight-channel element of the XDCAM IMX
// writer, 16-bit samples. Interleave puts `count` 16-bit stereo pairs from
// src into the slots of channels firstChannel and firstChannel + 1
// (firstChannel rounded down to even, below 8) from sample firstSample on,
// and raises the header's sample count to cover them; Zero makes a silent
// element of `count` samples (header, and every slot's word with its
// channel number). The header's five-frame sequence number (bits 0-2 of
// byte 0) is frameNumber mod 5 + 1 for 525 lines, 0 for 625. 0, or all ones
// for a null buffer or a channel past 7.
uint32_t KVAudioInterleave16toAES316(uint8_t* element, const uint8_t* src, uint32_t firstChannel,
                                     uint32_t firstSample, uint32_t count, uint32_t frameNumber, uint32_t is625);
uint32_t KVAudioZero16toAES316(uint8_t* element, uint32_t count, uint32_t frameNumber, uint32_t is625);
// count D-10 frames of 16-bit samples into four 16-bit stereo outputs
// (channels 0-1, 2-3, 4-5, 6-7); a null output is skipped.
uint32_t KVAudioDeinterleaveAES316to16(const uint8_t* src, uint8_t* out0, uint8_t* out1, uint8_t* out2,
                                       uint8_t* out3, uint32_t count);
// 48 kHz samples carried by video frame `frame` at an integer frame rate:
// 23, 29 and 59 stand for 24, 30 and 60 x 1000/1001 (the five-frame
// cadences 1602 1601 1602 1601 1602 and 801 801 801 801 800; 2002 for
// 23.976); other rates 48000 / rate. *samples gets the count, *bytes
// (when given) count x bytesPerSample; answers the count, 0 for rate 0.
uint32_t audSamplesPerFrame48kHz(uint32_t frame, uint32_t rate, uint32_t bytesPerSample, uint32_t* bytes,
                                 uint32_t* samples);

#ifdef __cplusplus
}
#endif
