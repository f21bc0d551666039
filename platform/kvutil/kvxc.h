// Encoding of short texts that must not lie in the clear in files users pass
// around (stream files naming a storage location with its credentials).
// It is obfuscation, not protection: the key travels with the programs that
// read the files, so anyone holding a program can decode. Its worth is that
// a secret cannot be read off the file, and that a changed file is refused
// rather than read as another location.
//
// Form of the encoded bytes: "KX1" (3 bytes), a 12-byte random nonce, the
// AES-256-GCM cipher text (as long as the input), the 16-byte tag. The
// cipher key is the SHA-256 of the key bytes as passed (a text key with or
// without its NUL gives two different keys; callers pass one form). The
// optional extra bytes are authenticated but not stored (GCM's associated
// data): the decoder must pass the same ones.
#pragma once

#include "kvtypes.h"

#define KV_XC_OK 0
#define KV_XC_E_ARG (-1)      // null pointer, empty key or input too large
#define KV_XC_E_FORMAT (-2)   // not the encoded form (too short, no "KX1")
#define KV_XC_E_AUTH (-3)     // wrong key, changed bytes or other extra bytes
#define KV_XC_E_CRYPTO (-4)   // the cipher library failed
#define KV_XC_OVERHEAD 31u    // bytes the encoded form adds to its input

KV_EXTERN_C_BEGIN

// Encodes inLen bytes of in under the key. On success *out addresses a new
// buffer of *outLen bytes, released with kvXCFree. On failure *out is null
// and *outLen 0.
int kvXCEncode(const void* key, uint32_t keyLen, const void* in, uint32_t inLen, const void* extra,
               uint32_t extraLen, unsigned char** out, uint32_t* outLen);
// The reverse; the decoded bytes are followed by a NUL not counted in
// *outLen, so a decoded text can be used as one.
int kvXCDecode(const void* key, uint32_t keyLen, const void* in, uint32_t inLen, const void* extra,
               uint32_t extraLen, unsigned char** out, uint32_t* outLen);
void kvXCFree(void* buffer);

KV_EXTERN_C_END
