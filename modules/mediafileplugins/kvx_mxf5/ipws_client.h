// The asset manager's "Assets" web service: once a clip is written its AAF
// clip file is checked in (CheckInAAF, one SOAP 1.1 request posted to
// ENDPOINT/services/Assets). Replies are logged, never fatal: the clip
// stands whatever the service says.
#ifndef LUMRIX_KVX_MXF5_IPWS_CLIENT_H
#define LUMRIX_KVX_MXF5_IPWS_CLIENT_H

#include <cstdint>
#include <string>

struct IpwsSettings {
  std::string endpoint;  // IPWS_Notify_EndPoint: no check-in when empty
  std::string uri;       // IPWS_Notify_URI, ending in "/"
  std::string project;   // IPWS_DefaultProject
  std::string user;      // IPWS_Notify_User
  // IPWS_Notify_Pass is kept out of the settings store: it is read from a
  // file of its own (IPWS_Notify_PassFile, else IPWS_Notify_Pass beside
  // the store) that only its owner may read.
  std::string password;
  uint32_t timeoutSeconds = 30;  // IPWS_Notify_Timeout
  bool on() const { return !endpoint.empty(); }
};

IpwsSettings ipwsReadSettings();
// "&", "<", ">", '"' and "'" as entities.
std::string ipwsEscape(const std::string& text);
// The CheckInAAF envelope around the AAF file's base64 text.
std::string ipwsCheckInAAFEnvelope(const IpwsSettings& s, const std::string& aafBase64);
// Reads the AAF file whole and checks it in; the reply (or the failure)
// is logged. `first` names the first AAF of a partial clip in the log.
void ipwsCheckInAAF(const IpwsSettings& s, const std::string& aafPath, bool first);

#endif
