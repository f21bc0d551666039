// Embedded web server of lumrix: the entries the application binds by name
// at run time. It listens on the address and port of the store ("XJQ\\NetServer"
// "HttpAddress", default 127.0.0.1; "HttpPort", default 0: a port of the
// system's choice) and serves only requests that carry the access token it
// writes at start into "xjqhttpd2.json" beside the store (mode 0600). The
// request syntax is in README.md.
#ifndef XJQHTTPD2_H
#define XJQHTTPD2_H

#include <stdint.h>

#include "mediacmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// The command entry the server hands each request's block to.
typedef int32_t (*XJQMEDIACMDFN)(void* context, MEDIACMD* cmd);

// Prepares the server (token, settings); negative on failure.
int32_t xjqInit(void);
// Binds the address and port and starts serving; negative when the address
// cannot be bound (the server then serves nothing until the next start).
int32_t xjqStart(void);
// Stops serving, waits for the requests in progress, removes the token file.
int32_t xjqQuit(void);
// Present for the binding; they do nothing and answer 0.
int32_t xjqOpen(void);
int32_t xjqConfigure(void);
int32_t xjqCmd(void);
int32_t xjqClose(void);
int32_t xjqHttpdCallback(void);
// The entry every command request goes to (null: requests answer 503).
void httpdSetMediaCmd(int32_t reserved, XJQMEDIACMDFN entry);

// The port now served (0 while not serving).
int32_t xjqHttpdPort(void);
// The path of the token file (empty before the first start).
const char* xjqHttpdTokenFile(void);

#ifdef __cplusplus
}
#endif

#endif
