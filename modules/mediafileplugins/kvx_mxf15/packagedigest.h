// Digests of package files: the SHA-1 (FIPS 180) of a whole file as
// base64 text (RFC 4648, standard alphabet, "=" padding), what packing
// lists and playlists give as an asset's Hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mxfpkg {

std::string base64_encode(const uint8_t* data, size_t size);

struct FileDigest {
  std::string hash;  // 28 characters
  uint64_t size = 0; // bytes digested: the file's size
};

// Reads the file once, in 4 MB pieces. False with `error` set when it
// cannot be opened or read to its end (a read that ends before the size
// taken at the open is a failure, never a retry).
bool digest_file(const std::string& path, FileDigest* digest, std::string* error);

} // namespace mxfpkg
