// S3 objects behind file handles (kvs3.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kvos {

struct RemoteFile {
  std::string url;  // scheme://host/bucket/encoded-object
  std::string key, secret;
  int64_t size = 0;
  int64_t pos = 0;
};

// Opens an s3:// name (a HEAD of the object); null with the last error set.
std::shared_ptr<RemoteFile> remoteOpen(const char* location);
// Reads up to bytes at the offset (the file's position when at is null).
bool remoteRead(RemoteFile& f, void* buffer, uint32_t bytes, uint32_t* done, const int64_t* at);
bool isS3Name(const char* name);
// An http, https, tams (http) or tamss (https) name; `url` (may be null)
// gets its http or https form.
bool webName(const char* name, std::string* url);
// The body of an authorised GET of a web name (at most 1 MiB); false with
// the last error set.
bool httpsFetch(const char* location, std::string* body);
// The objects below an s3:// bucket or prefix (kvOSRecurseDirectory).
int64_t listBucket(const char* folder, int (*cb)(void*, const char*, int64_t), void* user);

}  // namespace kvos
