// EBU R128 loudness meters of the boards' loudness groups, on libebur128.
//
// A meter object is made with ebu_r128_new, prepared with ebu_r128_init and
// ebu_r128_set_flat (pairs) or ebu_r128_set_exact (5.1 / 7.1 layouts), fed
// 16-bit blocks holding only its own channels (interleaved) with
// ebu_r128_process_and_calculate, and released with ebu_r128_delete
// (its measuring state) and ebu_r128_free (the object). CDevio keeps the
// objects as void* in m_loudMeterA / m_loudMeterB.
#pragma once

#include <stdint.h>

// Meter modes: what a loudness reading (type 0) reports.
#define DEVIO_LOUD_MODE_RANGE 0       // loudness range (LU)
#define DEVIO_LOUD_MODE_MOMENTARY 1   // momentary loudness (LUFS, 400 ms)
#define DEVIO_LOUD_MODE_SHORT_TERM 2  // short-term loudness (LUFS, 3 s)
#define DEVIO_LOUD_MODE_INTEGRATED 3  // integrated loudness (LUFS, gated)

// Measurement types: 2 is the true peak of the group (dBTP); every other
// type is the loudness of the meter's mode. Types 0 and 1 are the scales the
// meter panels send (+9 and +18, reference 41 and 59): both read loudness.
#define DEVIO_LOUD_TYPE_TRUE_PEAK 2

// Readings are hundredths of the unit (-2310 = -23.10 LUFS). A reading that
// does not exist yet (silence, too little audio) is DEVIO_LOUD_NO_VALUE.
#define DEVIO_LOUD_NO_VALUE (-20000)

// Layout codes of m_loudChannels.
#define DEVIO_LOUD_MONO 1
#define DEVIO_LOUD_STEREO 2
#define DEVIO_LOUD_STEREO_POST 0x20000
#define DEVIO_LOUD_STEREO_PRE 0x2000000
#define DEVIO_LOUD_51_SMPTE 3
#define DEVIO_LOUD_51_PROTOOLS 4
#define DEVIO_LOUD_51_AAC 5
#define DEVIO_LOUD_51_DTS 6
#define DEVIO_LOUD_71_PROTOOLS 100
#define DEVIO_LOUD_71_EXT 101
#define DEVIO_LOUD_71_SMPTE 102
#define DEVIO_LOUD_71_DOLBY 103

// Layout code of a "LoudnessMeterFormat<n>" text (case ignored), 0 unknown.
int32_t devioLoudnessLayoutCode(const char* text);
// Mode of a "LoudnessMeterMode<n>" text (case ignored), 0 for other texts.
int32_t devioLoudnessModeCode(const char* text);

// A new, uninitialised meter object (null when out of memory).
void* ebu_r128_new();
// Prepares the meter: channels meter channels of bits-bit samples (only 16
// is accepted), rate4 the sample rate times 4, mode as above, inputChannels
// the channels of each sample frame handed to it (must equal channels).
// Every channel is weighted 1.0 until set_flat / set_exact. 0 = ready.
int32_t ebu_r128_init(void* meter, int32_t channels, int32_t bits, uint32_t rate4, int32_t mode,
                      int32_t inputChannels);
// All channels weighted alike (a pair or a mono signal on two channels).
void ebu_r128_set_flat(void* meter);
// Channel weights of a 5.1 or 7.1 layout code (LFE unused, surrounds
// +1.5 dB). 0 = set; -1 for a code that does not fit the channel count.
int32_t ebu_r128_set_exact(void* meter, int32_t layout);
// Adds samples frames (interleaved, the meter's channel count each) and
// writes the reading of type to *value. 0 = measured.
int32_t ebu_r128_process_and_calculate(void* meter, uint32_t samples, const int16_t* buffer, int32_t* value,
                                       int32_t type);
// Releases the measuring state; the object stays and may be initialised
// again. Safe on a meter already released.
void ebu_r128_delete(void* meter);
// Frees the object (releasing its state first when still held).
void ebu_r128_free(void* meter);

// Meter channel count (0 when not initialised).
int32_t ebu_r128_channels(const void* meter);
// Precise readings in LUFS / LU / dBTP (no rounding): momentary, short-term,
// integrated and range by DEVIO_LOUD_MODE_*, or true peak for
// DEVIO_LOUD_TYPE_TRUE_PEAK + 100. -HUGE_VAL when none exists yet.
double ebu_r128_reading(const void* meter, int32_t what);
#define DEVIO_LOUD_READ_TRUE_PEAK 101

// The board's meterDelete service: deletes and frees a meter.
void devioLoudnessMeterDelete(void* meter, int32_t destroy);
