// Objects of S3 cloud storage as files: kvOSCreateFile, kvOSReadFile,
// kvOSSeek, kvOSGetFileSizeEx and kvOSCloseFile serve the names
//   s3://<key>:<secret>@<host>[:port]/<bucket>/<object>
// read-only, each read one ranged GET signed with AWS Signature V4. The
// object path is sent percent-encoded; backslashes in it are read as '/'.
//
// Settings (shared configuration store, key "Brantor\\Default"):
//   S3DisableSSL  0: https; 1: plain http (a local test service)
//   S3VerifySSL   1 (the default when absent): the certificate is checked
//   S3Region      "us-east-1": the region the requests are signed for
//
// Failures set the last error: KV_ERROR_FILE_NOT_FOUND (404),
// KV_ERROR_ACCESS_DENIED (403, a wrong key or secret), KV_ERROR_TIMEOUT (no
// answer within the time-out), KV_ERROR_IO_DEVICE (any other answer, or a
// reply that cannot be read).
#pragma once

#include "kvtypes.h"

#define KV_S3_TEXT_MAX 1024u  // capacity of each part kvOSAwsParse answers

KV_EXTERN_C_BEGIN

// Splits an s3:// name into its parts (each buffer KV_S3_TEXT_MAX bytes; any
// may be null). The object may be empty (a bucket or a folder of one).
// 0 on success, -1 when the name is not of that form.
int kvOSAwsParse(const char* location, char* key, char* secret, char* host, char* bucket, char* object);

// Entry of kvOSRecurseDirectory: the name of a file (a path, or an s3://
// name with the listing's credentials), its size, and user. Answering
// non-zero stops the walk.
typedef int (*KV_RECURSE_CALLBACK)(void* user, const char* name, int64_t size);

// Walks every file below a local folder, or every object below an s3://
// bucket or prefix (ListObjectsV2, following continuation tokens). Answers
// the number of files reported, or -1 with the last error set.
int64_t kvOSRecurseDirectory(const char* folder, KV_RECURSE_CALLBACK callback, void* user);

// Seconds a request may take without receiving a byte before it fails
// (30 unless set; tests shorten it).
void kvOSSetNetworkStallSeconds(uint32_t seconds);

KV_EXTERN_C_END
