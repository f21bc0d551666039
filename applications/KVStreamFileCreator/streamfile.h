// Stream files: a file whose whole content names one media source (a local
// path, an S3 object, an https location, a media-store flow), plain or
// encoded (":x" then the encoder's bytes), and the command line that
// writes one.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace streamfile {

// Settings of the tool in the shared configuration store, key
// "Brantor\\KVStreamFileCreator".
extern const char kSettingsKey[];
// "StreamFileKey": "0x" and 32 lower-case hex digits; the readers' default.
extern const char kDefaultStreamKey[];
// "S3Endpoint": host (and port) of the storage service for s3:// names
// formed without a full url.
extern const char kDefaultEndpoint[];

std::string streamKey();
std::string defaultEndpoint();

// Joins right to left with one separator: none is added when left ends or
// right starts with one. URL locations and POSIX paths are joined with '/'
// (a backslash in the right part of a URL becomes '/'); other texts keep the
// backslash of the paths they were typed as.
std::string joinPath(const std::string& left, const std::string& right);

// True when the location carries storage credentials (written encoded
// whatever was asked).
bool hasCredentials(const std::string& location);

// The last component of a location (after its last '/' or '\\'); empty when
// that is not usable as a file name ("", ".", "..").
std::string lastComponent(const std::string& location);

// The bytes of a stream file for the location.
std::string streamBytes(const std::string& location, bool encode);

// Writes the stream file at target atomically (a temporary file beside it,
// then a rename): either the whole file is there or nothing changed. File
// mode 0644 (0600 when the location holds credentials, even encoded).
bool writeStreamFile(const std::string& target, const std::string& location, bool encode);

// Copies the file or object at location to target (a temporary file
// beside it, then a rename; an existing target is not replaced). False with
// nothing left behind on failure.
bool copyLocation(const std::string& location, const std::string& target);

// The command line: args without the program name. Prints to out; answers
// the exit code (0 written or "?" usage; 1 failure or usage).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out);

}  // namespace streamfile
