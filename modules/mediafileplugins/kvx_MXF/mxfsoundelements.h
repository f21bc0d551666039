// Sound elements of MXF content packages as byte buffers: the KLV walk that
// finds the sound elements of a package, the D-10 eight-channel AES3
// element, and the conversion of one channel pair of an element into the
// host's stereo layouts (16-bit: 4-byte frames; 20/24/32-bit: 8-byte frames
// of 32-bit little-endian samples, the sample in the upper bits). Pure
// functions over caller buffers: every length is bounded by the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// A KLV key is a sound element when byte 12 names a content-package (0x06)
// or generic-container (0x16) sound item.
inline bool MxfIsSoundKey(const uint8_t* key16) { return key16[12] == 0x06 || key16[12] == 0x16; }

// One KLV of a buffer: offsets from the buffer start.
struct MxfKlvSpan {
  uint32_t keyOffset;
  uint32_t valueOffset;
  uint64_t length;  // value bytes as coded (may pass the buffer end)
};

// BER length at p (at most `avail` bytes): value and coded size, or false.
bool MxfReadBerLength(const uint8_t* p, size_t avail, uint64_t* value, uint32_t* codedSize);

// The sound elements among the KLVs of buf, in order, up to max of them;
// the walk stops at the first KLV that does not fit its header in the
// buffer. Answers the number written.
size_t MxfSplitSoundElements(const uint8_t* buf, size_t length, MxfKlvSpan* out, size_t max);

// D-10 AES3 element (SMPTE 331): a 4-byte header (flags, sample count
// little-endian, channel-valid bits) and 32-byte frames of eight 32-bit
// AES3 words.
struct MxfAes3Element {
  uint32_t frames;        // sample frames the value holds (bounded by its length)
  uint32_t codedFrames;   // sample count the header states
  uint8_t flags;
  uint8_t validChannels;  // one bit a channel
  const uint8_t* samples; // first frame
};
// True when value/length has the D-10 element layout: a header, a whole
// number of 32-byte frames, at least as many as the header states, and
// words that carry their channel numbers.
bool MxfParseAes3Element(const uint8_t* value, size_t length, MxfAes3Element* out);
// The same test from the first 36 bytes of an element of `length` bytes.
bool MxfLooksLikeAes3Element(const uint8_t* head, size_t headLength, uint64_t length);

// How the samples of an element are laid out.
struct MxfSoundLayout {
  uint32_t channels;  // channels interleaved in one element (1 = mono element)
  uint32_t bits;      // 16, 20, 24 or 32
  bool aes3D10;       // D-10 AES3 element (header + 32-byte frames)
  bool bigEndian;     // packed samples most significant byte first
};

// Bytes of one output frame of the layout: 4 for 16-bit, else 8.
inline uint32_t MxfSoundOutFrameBytes(uint32_t bits) { return bits <= 16 ? 4u : 8u; }

// Sample frames of an element value in the layout (0 when it is not one).
uint32_t MxfSoundElementFrames(const uint8_t* value, size_t length, const MxfSoundLayout& layout);

// Writes the pair (channel, channel + 1) of element frames [first, first +
// count) into dst as output frames; with right == nullptr the right side
// is channel + 1 of the same element (or channel itself for a one-channel
// element). A separate right element (mono elements) gives the right side
// from its channel 0. Frames past either element's end are not written.
// Answers the output frames written (at most dstBytes / frame bytes).
uint32_t MxfSoundPairToStereo(const uint8_t* value, size_t length, const MxfSoundLayout& layout, uint32_t channel,
                              const uint8_t* right, size_t rightLength, uint32_t first, uint32_t count,
                              uint8_t* dst, size_t dstBytes);

// The host's sample cadence: samples per video frame as numerator ÷
// denominator, a position (in samples), its remainder and the samples of
// the last frame. The fields live in the host's base object.
struct MxfCadence {
  int64_t& position;
  int64_t& remainder;
  int64_t& denominator;
  int64_t& numerator;
  uint32_t& samplesPerFrame;
};
// Stores numerator : denominator, both reduced once by 100 (or else by 10)
// when they share that factor.
void MxfSetCadenceRatio(MxfCadence& c, int64_t numerator, int64_t denominator);
// Sets the cadence up for samplesPerSec at the frame rate rate ÷ scale;
// position, remainder and samples-per-frame word become 0.
void MxfSetAudioCadence(MxfCadence& c, uint32_t samplesPerSec, uint32_t rate, uint32_t scale);
// A mask with the count lowest bits set.
inline uint32_t MxfChannelMask(uint32_t count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u; }

// First sample of edit unit `unit` when a unit carries samplesPerFrame
// samples on average (whole units rounded to the nearest sample, so a
// 29.97 Hz stream of 48 kHz runs 1602 1601 1602 1601 1602).
int64_t MxfUnitFirstSample(int64_t unit, double samplesPerFrame);
// The edit unit holding `sample` and the sample's offset inside it.
int64_t MxfUnitOfSample(int64_t sample, double samplesPerFrame, int64_t* offset);

// Bytes of the AC-3 or E-AC-3 frame whose sync word starts at p (ATSC A/52
// frame size table; the E-AC-3 header's own size), 0 when p holds no usable
// frame header.
uint32_t MxfAc3FrameBytes(const uint8_t* p, size_t avail);
// Samples the frame at p decodes to: 1536 for AC-3, 256 a block for E-AC-3;
// 0 when p holds no frame header.
uint32_t MxfAc3FrameSamples(const uint8_t* p, size_t avail);
// Samples and bytes of the MPEG-1 audio frame whose header is h (4 bytes),
// at the 48 kHz the element is taken to carry; false when h is no header.
bool MxfMpegFrameGeometry(const uint8_t* h, uint32_t* samplesPerFrame, uint32_t* bytesPerFrame);

// E-AC-3 frames travel in sound elements as AC-3 does (byte-swapped words,
// cut anywhere); files name them 'ec-3' or 'eac3'.
inline bool MxfIsAc3Family(uint32_t fcc) { return fcc == 0x61632D33u || fcc == 0x65632D33u || fcc == 0x65616333u; }
// The decoder's code for a file's codec code ('ec-3' is its 'eac3').
inline uint32_t MxfSoundDecoderCode(uint32_t fcc) { return fcc == 0x65632D33u ? 0x65616333u : fcc; }
