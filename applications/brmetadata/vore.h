// Announcement of a finished caption file to the vORE asset server.
#pragma once

#include <stdint.h>

#include <string>

namespace brmetadata {

// The JSON body naming the caption file: {"subtitle": {"title", "subtitleFile"}}.
std::string voreBody(const std::string& outputPath);
// PATCHes the body to <vOREServer>/emamrestapi/api/v1/assets/<id>; nothing
// when the server is not configured. Answers 0 when sent and answered, 1
// when no server is configured, -1 when the update failed.
int announceToVore(int64_t id, const std::string& outputPath, bool quiet);

} // namespace brmetadata
