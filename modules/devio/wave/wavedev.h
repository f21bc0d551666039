// The wave device layer of the wave audio board: the waveOut*/waveIn*
// calls of the Windows multimedia interface, served on Linux by ALSA (the
// PCM "default" is the wave mapper, the other PCMs that ALSA lists are the
// numbered devices). A test installs its own IWaveSystem to stand in for the
// devices. Handles are the stream objects of the system that opened them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xjqrecords.h"

#define WAVE_MAPPER 0xFFFFFFFFu

// Results.
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

// Open flags.
#define CALLBACK_FUNCTION 0x00030000u
#define WAVE_ALLOWSYNC 0x0002u

// Header flags.
#define WHDR_DONE 0x1u
#define WHDR_PREPARED 0x2u
#define WHDR_INQUEUE 0x10u

// Callback messages.
#define WOM_OPEN 0x3BBu
#define WOM_CLOSE 0x3BCu
#define WOM_DONE 0x3BDu
#define WIM_OPEN 0x3BEu
#define WIM_CLOSE 0x3BFu
#define WIM_DATA 0x3C0u

// Position units.
#define TIME_MS 0x1u
#define TIME_SAMPLES 0x2u
#define TIME_BYTES 0x4u
#define TIME_SMPTE 0x8u
#define TIME_MIDI 0x10u
#define TIME_TICKS 0x20u

struct WAVEHDR {
  uint8_t* lpData;
  uint32_t dwBufferLength;  // bytes to play, or room to record into
  uint32_t dwBytesRecorded; // bytes the input device wrote
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

// The device's thread marks a buffer done while the caller polls its flags:
// the flags are read and written as one atomic word, and a buffer seen done
// carries everything the device wrote before marking it.
inline uint32_t waveHdrFlags(const WAVEHDR* h) { return __atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE); }
inline void waveHdrSetFlags(WAVEHDR* h, uint32_t flags) { __atomic_store_n(&h->dwFlags, flags, __ATOMIC_RELEASE); }

struct MMTIME {
  uint32_t wType;
  uint32_t value; // in the unit of wType
};

struct WAVECAPS {
  char szPname[32];
  uint32_t dwFormats;
  uint16_t wChannels;
};

typedef void (*WaveCallback)(void* handle, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t p2);

// One open input or output device.
class IWaveStream {
public:
  virtual ~IWaveStream() = default;
  // Queues a prepared header: played (output) or filled (input).
  virtual uint32_t Submit(WAVEHDR* header) = 0;
  virtual uint32_t Start() = 0; // input only
  // Returns every queued header marked done; the position restarts at 0.
  virtual uint32_t Reset() = 0;
  virtual uint32_t GetPosition(MMTIME* time) = 0;
  // Headers still queued make the close fail with WAVERR_STILLPLAYING.
  virtual uint32_t Close() = 0;
};

// The devices of the system.
class IWaveSystem {
public:
  virtual ~IWaveSystem() = default;
  virtual uint32_t NumDevs(bool input) = 0;
  virtual uint32_t GetDevCaps(bool input, uint32_t id, WAVECAPS* caps) = 0;
  virtual uint32_t Open(bool input, uint32_t id, const XJQWAVEFORMAT* format, WaveCallback callback,
                        uintptr_t instance, IWaveStream** stream) = 0;
  // Mixer of a device: its name (MMSYSERR_NODRIVER when it has none) and
  // the mute control of its line (MMSYSERR_INVALPARAM when there is none).
  virtual uint32_t MixerName(bool input, uint32_t id, char* name, size_t capacity) = 0;
  virtual uint32_t MixerGetMute(bool input, uint32_t id, uint32_t* mute) = 0;
  virtual uint32_t MixerSetMute(bool input, uint32_t id, uint32_t mute) = 0;
  // The volume control of the line, 0..65535 (MMSYSERR_INVALPARAM when
  // there is none; another error when it exists but cannot be read).
  virtual uint32_t MixerGetVolume(bool, uint32_t, uint32_t*) { return MMSYSERR_INVALPARAM; }
  virtual uint32_t MixerSetVolume(bool, uint32_t, uint32_t) { return MMSYSERR_INVALPARAM; }
};

// When a program asks for it, output to the default device on a machine
// without a sound device goes to ALSA's null PCM, played at the sound's rate
// by the system clock: the board then opens and meters what it plays though
// nothing is heard. Off by default: callers that take "no device" to mean
// "no sound board" (pictures paced by the display alone) keep that.
void WaveSetNoDeviceOutput(bool on);

// The system the calls below use: ALSA unless a test installed another one
// (null restores ALSA). The caller keeps the installed object alive.
void WaveSetSystem(IWaveSystem* system);
IWaveSystem* WaveGetSystem();
IWaveSystem* WaveAlsaSystem();

typedef IWaveStream* HWAVEOUT;
typedef IWaveStream* HWAVEIN;

uint32_t waveOutGetNumDevs();
uint32_t waveOutGetDevCapsA(uint32_t id, WAVECAPS* caps);
uint32_t waveOutOpen(HWAVEOUT* out, uint32_t id, const XJQWAVEFORMAT* format, WaveCallback callback,
                     uintptr_t instance, uint32_t flags);
uint32_t waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* header);
uint32_t waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* header);
uint32_t waveOutWrite(HWAVEOUT h, WAVEHDR* header);
uint32_t waveOutReset(HWAVEOUT h);
uint32_t waveOutGetPosition(HWAVEOUT h, MMTIME* time);
uint32_t waveOutClose(HWAVEOUT h);

uint32_t waveInGetNumDevs();
uint32_t waveInGetDevCapsA(uint32_t id, WAVECAPS* caps);
uint32_t waveInOpen(HWAVEIN* in, uint32_t id, const XJQWAVEFORMAT* format, WaveCallback callback,
                    uintptr_t instance, uint32_t flags);
uint32_t waveInPrepareHeader(HWAVEIN h, WAVEHDR* header);
uint32_t waveInUnprepareHeader(HWAVEIN h, WAVEHDR* header);
uint32_t waveInAddBuffer(HWAVEIN h, WAVEHDR* header);
uint32_t waveInStart(HWAVEIN h);
uint32_t waveInReset(HWAVEIN h);
uint32_t waveInGetPosition(HWAVEIN h, MMTIME* time);
uint32_t waveInClose(HWAVEIN h);
