// The frame the XDCAM writers share: the accept rule, the MXF
// dictionaries (ours, beside the plug-in; the built-in names when they are
// missing), mxflib's messages sent to the log, the "ShowFilePlugin"
// setting and the file-reference read.
#pragma once

#include <cstdint>
#include <string>

#include "mediafile.h"

namespace xdcam {

// Accepts an empty name, and a name only for creation.
uint32_t CheckFile(const char* path, uint32_t flags);

// The folder of the module holding `symbol` ("" when not known).
std::string ModuleFolder(const void* symbol);

// Finds "types.xml" beside the plug-in (else in the folder the setting
// "Brantor" / "InstallDirectory" names, else the current folder) and
// loads it with the dictionary file; a missing file is warned about
// through `warnFormat` ("WARNING(kvx_Mxf2): %s\n") and leaves the built-in
// names. Answers the number of warnings given.
int LoadDictionaries(const std::string& moduleFolder, const char* warnFormat);

// mxflib's warnings and errors go to the log under the plug-in's tag;
// debug messages are dropped.
void SendLibraryMessagesToLog(const char* tag);

// "ShowFilePlugin" under "Brantor\\Advanced" (1 stored when absent).
bool ShowFilePlugin();

// The file-reference read every MXF writer answers (no frames are read).
uint32_t ReferenceRead(uint32_t type, DFRAME* rec, const char* fileName);

// 48 kHz samples of frame n at 25 (1920) or 30000/1001 (1602, 1601,
// 1602, 1601, 1602).
inline uint32_t SamplesForFrame(uint64_t n, bool is625) { return is625 ? 1920 : (n % 5) % 2 ? 1601 : 1602; }

} // namespace xdcam
