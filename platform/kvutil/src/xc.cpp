// AES-256-GCM through OpenSSL's EVP interface.
#include "kvxc.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char kMagic[3] = {'K', 'X', '1'};
constexpr int kNonce = 12;
constexpr int kTag = 16;
static_assert(sizeof(kMagic) + kNonce + kTag == KV_XC_OVERHEAD, "encoded overhead");

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

void cipherKey(const void* key, uint32_t keyLen, unsigned char digest[32])
{
  SHA256(static_cast<const unsigned char*>(key), keyLen, digest);
}

bool argsOk(const void* key, uint32_t keyLen, const void* in, uint32_t inLen, const void* extra, uint32_t extraLen,
            unsigned char** out, uint32_t* outLen)
{
  if (!out || !outLen) return false;
  *out = nullptr;
  *outLen = 0;
  if (!key || keyLen == 0 || (!in && inLen) || (!extra && extraLen)) return false;
  return inLen <= 0x7FFFFFFFu - KV_XC_OVERHEAD - 1;
}

int feedExtra(EVP_CIPHER_CTX* c, const void* extra, uint32_t extraLen)
{
  int n = 0;
  if (extraLen && EVP_CipherUpdate(c, nullptr, &n, static_cast<const unsigned char*>(extra), (int)extraLen) != 1)
    return 0;
  return 1;
}

}  // namespace

extern "C" {

int kvXCEncode(const void* key, uint32_t keyLen, const void* in, uint32_t inLen, const void* extra,
               uint32_t extraLen, unsigned char** out, uint32_t* outLen)
{
  if (!argsOk(key, keyLen, in, inLen, extra, extraLen, out, outLen)) return KV_XC_E_ARG;
  unsigned char k[32];
  cipherKey(key, keyLen, k);
  const uint32_t total = inLen + KV_XC_OVERHEAD;
  auto* buf = static_cast<unsigned char*>(std::malloc(total));
  if (!buf) return KV_XC_E_CRYPTO;
  std::memcpy(buf, kMagic, sizeof(kMagic));
  unsigned char* nonce = buf + sizeof(kMagic);
  unsigned char* body = nonce + kNonce;
  Ctx c(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  bool ok = c && RAND_bytes(nonce, kNonce) == 1 &&
            EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, k, nonce) == 1 &&
            feedExtra(c.get(), extra, extraLen) &&
            EVP_EncryptUpdate(c.get(), body, &n, static_cast<const unsigned char*>(in), (int)inLen) == 1 &&
            EVP_EncryptFinal_ex(c.get(), body + n, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag, body + inLen) == 1;
  OPENSSL_cleanse(k, sizeof(k));
  if (!ok) {
    std::free(buf);
    return KV_XC_E_CRYPTO;
  }
  *out = buf;
  *outLen = total;
  return KV_XC_OK;
}

int kvXCDecode(const void* key, uint32_t keyLen, const void* in, uint32_t inLen, const void* extra,
               uint32_t extraLen, unsigned char** out, uint32_t* outLen)
{
  if (!argsOk(key, keyLen, in, inLen, extra, extraLen, out, outLen)) return KV_XC_E_ARG;
  const auto* src = static_cast<const unsigned char*>(in);
  if (inLen < KV_XC_OVERHEAD || std::memcmp(src, kMagic, sizeof(kMagic)) != 0) return KV_XC_E_FORMAT;
  const uint32_t plainLen = inLen - KV_XC_OVERHEAD;
  const unsigned char* nonce = src + sizeof(kMagic);
  const unsigned char* body = nonce + kNonce;
  unsigned char tag[kTag];
  std::memcpy(tag, body + plainLen, kTag);
  unsigned char k[32];
  cipherKey(key, keyLen, k);
  auto* buf = static_cast<unsigned char*>(std::malloc(plainLen + 1));
  if (!buf) return KV_XC_E_CRYPTO;
  Ctx c(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  bool ready = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, k, nonce) == 1 &&
               feedExtra(c.get(), extra, extraLen) &&
               EVP_DecryptUpdate(c.get(), buf, &n, body, (int)plainLen) == 1 &&
               EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1;
  OPENSSL_cleanse(k, sizeof(k));
  // The tag is checked by the final step: a failure there is a wrong key or
  // changed bytes, and the unverified plain text is wiped.
  int result = !ready ? KV_XC_E_CRYPTO : EVP_DecryptFinal_ex(c.get(), buf + n, &fin) == 1 ? KV_XC_OK : KV_XC_E_AUTH;
  if (result != KV_XC_OK) {
    OPENSSL_cleanse(buf, plainLen + 1);
    std::free(buf);
    return result;
  }
  buf[plainLen] = 0;
  *out = buf;
  *outLen = plainLen;
  return KV_XC_OK;
}

void kvXCFree(void* buffer) { std::free(buffer); }

}  // extern "C"
