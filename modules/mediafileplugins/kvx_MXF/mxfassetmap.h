// Asset maps and composition playlists of digital-cinema and interoperable
// master packages: which sound track file belongs to a picture track file.
// Pure readers over the bytes of one XML document.
#pragma once

#include <cstddef>
#include <string>

enum MxfPackageXmlResult {
  kMxfXmlFound = 0,     // the document gave what was asked for
  kMxfXmlNotFound = 1,  // well-formed, but nothing for this picture or identifier
  kMxfXmlBad = -1,      // not XML, or no root element
};

// Identifiers are compared and copied over at most this many characters
// ("urn:uuid:" and a UUID).
constexpr size_t kMxfUrnLength = 45;

// A composition playlist: the identifier of the sound track file for the
// picture whose package identifier is `packageUrn` (a DCP reel whose main
// picture is that package), or of the first IMF segment that has both an
// image and an audio sequence (its identifier may then be empty when the
// audio sequence names no track file). kMxfXmlNotFound for documents that
// are no playlist or name no such reel or segment.
MxfPackageXmlResult MxfPlaylistSoundId(const char* xml, size_t size, const std::string& packageUrn,
                                       std::string* soundId);

// An asset map: the chunk path of the first asset whose identifier is `id`.
// kMxfXmlFound only when that asset has a path with text.
MxfPackageXmlResult MxfAssetMapPath(const char* xml, size_t size, const std::string& id, std::string* path);
