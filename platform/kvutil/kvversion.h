// Release check: asks the version service named in the shared store
// ("XJQ\Config" "VersionService", an http or https address; none by
// default) whether a newer release of an application exists.
#ifndef KVVERSION_H
#define KVVERSION_H

#include <stdint.h>

#include "kvtypes.h"

#define KV_VERSION_KEY "XJQ\\Config"
#define KV_VERSION_SERVICE "VersionService"

KV_EXTERN_C_BEGIN

// The service is sent GET <address>?app=<app>&version=<major>.<minor>.<build>
// and answers the JSON object {"version": "M.m.b", "download": "<address>",
// "message": "<text>"}. 1: a newer version exists; 0: this one is current;
// -1: no service set, or it could not be reached or read. The three texts
// (newest version, download address, message) stay valid until the next
// call on the same thread; any pointer may be null. A download address is
// handed out only when it is https on the service's own host.
int32_t kvOSGetAppVersion(const char* app, uint16_t major, uint16_t minor, uint16_t build, const char** newest,
                          const char** download, const char** message);

KV_EXTERN_C_END

#endif
