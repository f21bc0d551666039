#include "packagedigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "kvbase64.h"

namespace mxfpkg {

std::string base64_encode(const uint8_t* data, size_t size) { return kvBase64Encode(data, size); }

bool digest_file(const std::string& path, FileDigest* digest, std::string* error)
{
  constexpr size_t kPiece = 4u << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    ::close(fd);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
  std::vector<uint8_t> buf(kPiece);
  uint64_t total = 0;
  const uint64_t size = uint64_t(st.st_size);
  while (ok && total < size) {
    const ssize_t n = ::read(fd, buf.data(), size_t(std::min<uint64_t>(kPiece, size - total)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "reading " + path + " ended at byte " + std::to_string(total) + " of " + std::to_string(size) +
               (n < 0 ? std::string(": ") + strerror(errno) : std::string());
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n)) == 1;
    total += uint64_t(n);
  }
  ::close(fd);
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  if (ok && EVP_DigestFinal_ex(ctx.get(), md, &mdLength) != 1) ok = false;
  if (!ok) {
    if (error->empty()) *error = "SHA-1 of " + path + " failed";
    return false;
  }
  digest->hash = base64_encode(md, mdLength);
  digest->size = total;
  return true;
}

} // namespace mxfpkg
