// Flow documents of a time-addressable media store: the flow's own
// identifier and container, the video and audio flows a multi-essence flow
// collects, and the store's error answers.
#pragma once

#include <stdint.h>

#include <string>

namespace tams {

struct Flow {
  std::string id;          // the document's own identifier
  std::string container;   // its MIME type
  std::string videoFlow;   // identifiers of the collected flows, empty for none
  std::string audioFlow;
  long status = 0;         // a statusCode of 400 or more
  std::string denied;      // a "message" of "Forbidden" or "unauthorized"
  std::string store;       // "store": where a flow document kept in a file lives
};

// False for text that is no JSON object or array.
bool parseFlow(const std::string& json, Flow* out);
// The host file type that opens a container's segments (76 for TS and any
// type not known).
uint32_t mimeToFileType(const std::string& mime);
// The segment-list address of flow `id` beside the opened flow address:
// its last path element replaced by `id` + "/segments", scheme kept.
std::string segmentsAddress(const std::string& opened, const std::string& id);
// The flows address of a store a local flow document names ("tams://",
// "tamss://", or a plain or secure web address, which become those), as a
// folder ending in "/"; empty for anything else, which names no store.
std::string storeFolder(const std::string& store);
// The web address of a "tams://" or "tamss://" name (http, https).
std::string webAddress(const std::string& opened);

} // namespace tams
