// The asset manager's "Assets" web service: once a clip is written its AAF
// clip file is checked in (CheckInAAF) and its first picture becomes the
// asset's head frame (SetHeadframe); a new clip name renames the asset
// (Rename). Each is one SOAP 1.1 request posted to
// ENDPOINT/services/Assets. Replies are logged, never fatal: the clip
// stands whatever the service says.
#ifndef LUMRIX_KVX_MXF5_IPWS_CLIENT_H
#define LUMRIX_KVX_MXF5_IPWS_CLIENT_H

#include <cstdint>
#include <string>

struct IpwsSettings {
  bool enabled = false;  // IPWS_Notify_Enable
  std::string endpoint;  // IPWS_Notify_EndPoint: no check-in when empty
  std::string uri;       // IPWS_Notify_URI, ending in "/"
  std::string project;   // IPWS_DefaultProject
  std::string user;      // IPWS_Notify_User
  // IPWS_Notify_Pass is kept out of the settings store: it is read from a
  // file of its own (IPWS_Notify_PassFile, else IPWS_Notify_Pass beside
  // the store) that only its owner may read.
  std::string password;
  uint32_t timeoutSeconds = 30;  // IPWS_Notify_Timeout
  bool on() const { return enabled && !endpoint.empty(); }
};

// A text setting of the shared store, whole; false when it is not set.
bool settingWhole(const char* key, const char* name, std::string* out);
IpwsSettings ipwsReadSettings();
// "&", "<", ">", '"' and "'" as entities.
std::string ipwsEscape(const std::string& text);
// The CheckInAAF envelope around the AAF file's base64 text; `extra`
// (whole elements) goes after the asset's address.
std::string ipwsCheckInAAFEnvelope(const IpwsSettings& s, const std::string& aafBase64, const std::string& extra = "");
// Reads the AAF file whole and checks it in; the reply (or the failure)
// is logged. `first` names the first AAF of a partial clip in the log.
void ipwsCheckInAAF(const IpwsSettings& s, const std::string& aafPath, bool first, const std::string& extra = "");

// The material package's UMID as the head-frame request names it: bytes
// 0-12, 13-15, 16-23, 24-29 and 30-31 in lower-case hex, joined by "-".
std::string ipwsMobIdText(const uint8_t umid[32]);
// The SetHeadframe envelope around the JPEG's base64 text.
// The 32 bytes of a UMID's text: its hexadecimal digits in order, high
// nibble first, whatever separates them (missing digits are zero).
void ipwsUmidFromText(const char* text, uint8_t umid[32]);
std::string ipwsSetHeadframeEnvelope(const IpwsSettings& s, const std::string& mobId, const std::string& jpegBase64);
// Sends the picture at `jpegPath` as the asset's head frame; nothing when
// it cannot be read. The reply (or the failure) is logged.
void ipwsSetHeadframe(const IpwsSettings& s, const std::string& mobId, const std::string& jpegPath);

// The picture `frame` of `pictureFile` (a track or clip file), a quarter
// of its size, as the asset's head frame: made into a JPEG of a name of
// its own in $TMPDIR (else /tmp), sent, and removed. `tag` names the
// writer in the log.
void ipwsSendHeadFrame(const IpwsSettings& s, const std::string& pictureFile, uint32_t frame, const uint8_t umid[32],
                       const char* tag);

// The Rename envelope: the asset PROJECT/ASSET gets the name `newName`.
std::string ipwsRenameEnvelope(const IpwsSettings& s, const std::string& asset, const std::string& newName);
// Renames the asset; the reply (or the failure) is logged.
// `replyFormat` logs the reply; `failureLine`, when given, is logged when
// none comes (beside the failure's own line).
void ipwsRename(const IpwsSettings& s, const std::string& asset, const std::string& newName,
                const char* replyFormat = "\nRenameReturn: %s\n", const char* failureLine = nullptr);

#endif
