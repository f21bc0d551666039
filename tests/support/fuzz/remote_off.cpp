// The utility library's object-store and web file calls, as fuzz targets
// link them: no name is remote, so nothing reaches the network (the fuzzers
// do not link the HTTP client).
#include "../../../platform/kvutil/src/os_s3.h"

namespace kvos {

std::shared_ptr<RemoteFile> remoteOpen(const char*) { return nullptr; }
bool remoteRead(RemoteFile&, void*, uint32_t, uint32_t* done, const int64_t*)
{
  if (done) *done = 0;
  return false;
}
bool isS3Name(const char*) { return false; }
bool webName(const char*, std::string*) { return false; }
bool httpsFetch(const char*, std::string*) { return false; }
int64_t listBucket(const char*, int (*)(void*, const char*, int64_t), void*) { return -1; }

}  // namespace kvos
