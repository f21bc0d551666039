// An RTMP publishing client. One context per publishing URL
// (rtmp://host[:port]/app/stream or rtmps://...). The steps are called in
// order: handshake (TCP or TLS connect and the RTMP handshake), connect_app,
// publish_stream; then onMetaData and the media. Every call returns 0 or
// one of the error codes below; srs_rtmp_last_error tells why in words.
// Every blocking step ends at a deadline (srs_rtmp_set_timeout).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RtmpClient* srs_rtmp_t;

enum {
  SRS_ERR_URL = 1001,             // the URL is not a publishing URL
  SRS_ERR_RESOLVE = 1002,         // host name not found
  SRS_ERR_SOCKET_CONNECT = 1003,  // refused or unreachable
  SRS_ERR_SOCKET_TIMEOUT = 1011,  // no answer before the deadline
  SRS_ERR_SOCKET_READ = 1007,     // the server closed or the read failed
  SRS_ERR_SOCKET_WRITE = 1009,    // a send failed: reconnect
  SRS_ERR_TLS = 1020,             // TLS set-up or certificate check failed
  SRS_ERR_HANDSHAKE = 2001,       // the server's handshake is not RTMP
  SRS_ERR_PROTOCOL = 2002,        // a malformed message from the server
  SRS_ERR_REFUSED = 2003,         // the server answered connect or publish with an error
  SRS_ERR_STATE = 2004,           // a step called out of order
  SRS_ERR_H264_NO_SETS = 3001,    // a picture before any SPS/PPS
  SRS_ERR_H264_BAD = 3002,        // not an Annex-B unit
  SRS_ERR_AAC_BAD = 3003,         // not an ADTS frame
  SRS_ERR_H264_DUPLICATED_SPS = 3044,  // only parameter sets, the ones sent
  SRS_ERR_H264_DUPLICATED_PPS = 3045,
};

// A context for a URL, not connected; null when the URL cannot be parsed.
srs_rtmp_t srs_rtmp_create(const char* url);
void srs_rtmp_destroy(srs_rtmp_t rtmp);
// Deadlines in ms: for the whole of each connection step, and for each send.
void srs_rtmp_set_timeout(srs_rtmp_t rtmp, int stepMs, int sendMs);
// rtmps: trust this CA file (PEM) instead of the system's. Certificates are
// always checked, host name included.
void srs_rtmp_set_ca_file(srs_rtmp_t rtmp, const char* path);
// Enhanced RTMP: FourCC tags ('avc1', 'mp4a') and codec ids in onMetaData.
void srs_rtmp_set_enhanced(srs_rtmp_t rtmp, int enhanced);
const char* srs_rtmp_last_error(srs_rtmp_t rtmp);

int srs_rtmp_handshake(srs_rtmp_t rtmp);
int srs_rtmp_connect_app(srs_rtmp_t rtmp);
int srs_rtmp_publish_stream(srs_rtmp_t rtmp);
// onMetaData: videocodecid 7 ('avc1' when enhanced), audiocodecid as given
// ('mp4a' when enhanced).
int srs_rtmp_write_metadata(srs_rtmp_t rtmp, double width, double height, double frameRate, double videoDataRate,
                            double audioCodecId, double audioSampleRate, double audioSampleSize,
                            double audioDataRate, double duration);

// Whether data begins with an Annex-B start code (its length into
// *startCode when given).
int srs_h264_startswith_annexb(const uint8_t* data, int size, int* startCode);
// One Annex-B access unit with times in ms. The AVC sequence header goes
// out before the first picture and whenever the parameter sets change.
int srs_h264_write_raw_frames(srs_rtmp_t rtmp, const uint8_t* frames, int size, uint32_t dts, uint32_t pts);
int srs_aac_is_adts(const uint8_t* data, int size);
// ADTS-framed AAC (sound format 10) at a time in ms; the AAC sequence
// header goes out first and when the configuration changes.
int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char soundFormat, char soundRate, char soundSize, char soundType,
                              const uint8_t* frame, int size, uint32_t timestamp);

#ifdef __cplusplus
}
#endif
