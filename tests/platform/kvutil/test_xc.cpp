// The text encoder: what kvXCEncode makes decodes back, and an outside
// AES-256-GCM (Python's cryptography package, with the key digested as the
// header says) decodes it to the same bytes; a wrong key, changed bytes,
// other extra bytes and cut input are refused with their codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvxc.h"
#include "programrun.h"
#include "toolrun.h"

namespace {

const char kKey[] = "0x9e6b0c48a2d7e5b9c3f08a6d4b1e97c2";

std::string encode(const std::string& text, const std::string& extra = "")
{
  unsigned char* out = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(kvXCEncode(kKey, sizeof kKey, text.data(), uint32_t(text.size()), extra.data(),
                       uint32_t(extra.size()), &out, &len),
            KV_XC_OK);
  std::string s(reinterpret_cast<char*>(out), len);
  kvXCFree(out);
  return s;
}

int decode(const std::string& bytes, std::string* text, const void* key = kKey, uint32_t keyLen = sizeof kKey,
           const std::string& extra = "")
{
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  uint32_t len = 7;
  int r = kvXCDecode(key, keyLen, bytes.data(), uint32_t(bytes.size()), extra.data(), uint32_t(extra.size()), &out,
                     &len);
  if (r == KV_XC_OK) {
    EXPECT_EQ(out[len], 0) << "decoded text is terminated";
    *text = std::string(reinterpret_cast<char*>(out), len);
    kvXCFree(out);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
  return r;
}

TEST(XcEncode, RoundTripsAndMatchesAnOutsideGcm)
{
  const std::string loc = "s3://AKIDEXAMPLE:wJalr/K7MDENG+bPxRfi@127.0.0.1:9000/bucket/dir/clip \xc3\xa9.mxf";
  const std::string enc = encode(loc);
  ASSERT_EQ(enc.size(), loc.size() + KV_XC_OVERHEAD);
  EXPECT_EQ(enc.substr(0, 3), "KX1");
  EXPECT_EQ(enc.find("wJalr"), std::string::npos) << "the secret is not in the clear";
  std::string back;
  ASSERT_EQ(decode(enc, &back), KV_XC_OK);
  EXPECT_EQ(back, loc);
  EXPECT_NE(encode(loc), enc) << "a fresh nonce each time";

  std::string empty;
  ASSERT_EQ(decode(encode(""), &empty), KV_XC_OK);
  EXPECT_EQ(empty, "");

  LUMRIX_NEED_TOOLS("python3");
  lumrixtest::ProgramTempDir dir("xc_test", "KEEP_XC_TEST");
  lumrixtest::writeFile(dir / "enc", enc);
  const std::string py =
    "import hashlib,sys\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "b=open(sys.argv[1],'rb').read()\n"
    "k=hashlib.sha256(b'" + std::string(kKey) + "\\0').digest()\n"
    "sys.stdout.buffer.write(AESGCM(k).decrypt(b[3:15],b[15:],None))\n";
  lumrixtest::writeFile(dir / "dec.py", py);
  EXPECT_EQ(lumrixtest::runBytes("python3 " + dir / "dec.py" + " " + dir / "enc"), loc);
}

TEST(XcEncode, RefusesWrongKeyChangedBytesAndBadInput)
{
  const std::string enc = encode("C:\\media\\clip.mxf", "stream");
  std::string text;
  EXPECT_EQ(decode(enc, &text, kKey, sizeof kKey, "stream"), KV_XC_OK);
  struct Case {
    const char* what;
    std::string bytes;
    std::string key;
    std::string extra;
    int result;
  } cases[] = {
    {"key without its NUL", enc, std::string(kKey), "stream", KV_XC_E_AUTH},
    {"other key", enc, std::string("0x00000000000000000000000000000000", 35), "stream", KV_XC_E_AUTH},
    {"other extra bytes", enc, std::string(kKey, sizeof kKey), "", KV_XC_E_AUTH},
    {"flipped cipher byte", enc.substr(0, 20) + char(enc[20] ^ 1) + enc.substr(21), std::string(kKey, sizeof kKey),
     "stream", KV_XC_E_AUTH},
    {"flipped tag byte", enc.substr(0, enc.size() - 1) + char(enc.back() ^ 0x80), std::string(kKey, sizeof kKey),
     "stream", KV_XC_E_AUTH},
    {"cut short", enc.substr(0, KV_XC_OVERHEAD - 1), std::string(kKey, sizeof kKey), "stream", KV_XC_E_FORMAT},
    {"cut by one", enc.substr(0, enc.size() - 1), std::string(kKey, sizeof kKey), "stream", KV_XC_E_AUTH},
    {"plain text", "C:\\media\\clip.mxf and more text than the overhead", std::string(kKey, sizeof kKey), "stream",
     KV_XC_E_FORMAT},
    {"empty key", enc, "", "stream", KV_XC_E_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.bytes, &text, c.key.data(), uint32_t(c.key.size()), c.extra), c.result);
  }
  unsigned char* out = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(kvXCEncode(kKey, sizeof kKey, nullptr, 4, nullptr, 0, &out, &len), KV_XC_E_ARG);
  EXPECT_EQ(kvXCEncode(kKey, sizeof kKey, "abc", 3, nullptr, 0, nullptr, &len), KV_XC_E_ARG);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
