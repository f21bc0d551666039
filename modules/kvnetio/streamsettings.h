// Settings of the streaming application's outputs, kept in the
// configuration store under "Software\Corvane\Ambrel[<N><variant>]": the
// machine-wide store when it holds the key, else the user's. The password
// is sealed (AES-256-GCM) with a key file of the user's own (0600) and
// kept as a byte block; a password stored as plain text is read as it is.
#pragma once

#include <stdint.h>

#include "kvnetio.h"

#define NETIO_SETTINGS_KEY "Software\\Corvane\\Ambrel"
// Default output: an SRT caller to a private address. Settings name it.
#define NETIO_DEFAULT_URL "srt://192.168.1.100:5000"

struct NetIOStreamSettings {
  uint32_t first;  // not read or written here
  uint32_t type;
  char url[4096];
  uint32_t latency;
  uint32_t encryption;
  char password[1024];
  char user[1024];
  uint32_t streamNo;
  uint32_t compression;
  uint32_t ibp;
  uint32_t dataRate;
  uint8_t sendHdrSignals;
  uint32_t audioMode;
  uint32_t fps;
  uint32_t sdrHdr;
  uint32_t colorSpace;
  uint32_t transferType;
  char watermark[4096];
  uint32_t watermarkX;
  uint32_t watermarkY;
  uint32_t enabled;
  uint32_t disableExtendedPids;
  uint32_t playAudioLocally;
  uint32_t boardNumber;
  uint32_t sourceBitDepth;
  uint32_t tcBurnIn;
  uint32_t tcBurnInX;
  uint32_t tcBurnInY;
  uint32_t ccType;
  uint32_t totalChannels;
  uint32_t leaveOpen;
  uint32_t flags;
  uint32_t audioVolume;
};

#ifdef __cplusplus
extern "C" {
#endif

// The key path of stream n with its variant text ("" or null: none).
KVNETIO_API void kvnetioSettingsKey(uint32_t stream, const char* variant, char* key, uint32_t size);
// Fills the record with the defaults, then from the store. Always 0.
KVNETIO_API int32_t kvnetioReadStreamSettings(NetIOStreamSettings* s, uint32_t stream, const char* variant);
// Writes the record into the user's store (saved), the password sealed.
// 0, or -1 when the key file or the store cannot be written.
KVNETIO_API int32_t kvnetioWriteStreamSettings(const NetIOStreamSettings* s, uint32_t stream, const char* variant);
// Path of the machine-wide store: $LUMRIX_MACHINE_CONFIG_DIR/config.xml,
// else /etc/Brantor/config.xml.
KVNETIO_API void kvnetioMachineStorePath(char* path, uint32_t size);
// Path of the user's key file that seals the password: beside the user's
// store, "netio.key".
KVNETIO_API void kvnetioUserKeyPath(char* path, uint32_t size);

// Builds the output URL and protocol code of the settings (the stream name
// of WebRTC outputs from streamName). 0; -1 with errorText for an illegal
// address, -2 with errorText for a URL longer than 255 characters.
KVNETIO_API int32_t kvnetioBuildOutputUrl(const NetIOStreamSettings* s, const char* streamName, char* url,
                                         uint32_t size, uint32_t* protocol, char* errorText);
// Copies url into out as logs show it: the values of secret options
// (user=, password=, passphrase=, ...) and credentials before '@' read "***".
KVNETIO_API void kvnetioMaskUrl(const char* url, char* out, uint32_t size);

#ifdef __cplusplus
}
#endif
