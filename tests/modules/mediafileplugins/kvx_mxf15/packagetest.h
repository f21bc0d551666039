// Helpers of the package writer tests: documents' texts and the checks
// every package passes (digests, sizes, ids across the documents and the
// track files).
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace pkgtest {

using lumrixtest::run;

inline std::string readFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline long fileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Every text of an element, in document order.
inline std::vector<std::string> elements(const std::string& xml, const std::string& name)
{
  std::vector<std::string> out;
  const std::regex re("<" + name + ">([^<]*)</" + name + ">");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

inline std::string sixTones(double seconds)
{
  std::string tones;
  for (int c = 0; c < 6; ++c)
    tones += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(300 + 110 * c) + "*t)";
  return " -f lavfi -i 'aevalsrc=exprs=" + tones + ":s=48000:d=" + std::to_string(seconds) + "'";
}

// The urn:uuid text of a track file's package, as ffprobe reads its UMID.
inline std::string ffprobeUrn(const std::string& path)
{
  std::string umid =
      run("ffprobe -v error -show_entries stream_tags=file_package_umid -of default=nw=1:nk=1 '" + path + "' 2>/dev/null");
  if (umid.size() != 66) return umid;
  umid = umid.substr(34);
  for (char& c : umid) c = char(tolower(c));
  return "urn:uuid:" + umid.substr(0, 8) + "-" + umid.substr(8, 4) + "-" + umid.substr(12, 4) + "-" +
         umid.substr(16, 4) + "-" + umid.substr(20);
}

// The MXF validator's verdict on a track file by a rule set ("IMF",
// "DCP"): 0 when it passes, its report in `report`.
inline int validate(const std::string& path, const char* rules, std::string* report)
{
  void* lib = dlopen(LUMRIX_MXF_VALIDATOR, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    *report = dlerror();
    return -2;
  }
  using Validate = int (*)(const char*, const char*, char**);
  const auto fn = reinterpret_cast<Validate>(dlsym(lib, "xValidateFile"));
  char* text = nullptr;
  const int r = fn ? fn(path.c_str(), rules, &text) : -2;
  *report = text ? text : "";
  KVFree(text);
  dlclose(lib);
  return r;
}

// Every document passes xmllint; the packing list lists the picture and
// sound track files and the playlist with openssl's SHA-1 in base64 and
// stat's sizes; the asset map gives the packing list and each of them by
// id, path and length; the playlist names the track files by the ids
// ffprobe reads from them, with the packing list's hashes.
inline void expectPackageDocuments(const std::string& pkg, const std::string& root, const std::string& assetMap)
{
  for (const std::string& name : {root + ".cpl.XML", root + "_pkl.XML", assetMap}) {
    ASSERT_GT(fileSize(pkg + name), 0) << name;
    EXPECT_EQ(run("xmllint --noout '" + pkg + name + "' 2>&1; echo $?"), "0") << name;
  }
  const std::string pkl = readFile(pkg + root + "_pkl.XML"), map = readFile(pkg + assetMap),
                    cpl = readFile(pkg + root + ".cpl.XML");
  const std::vector<std::string> names = elements(pkl, "AnnotationText"), hashes = elements(pkl, "Hash"),
                                 sizes = elements(pkl, "Size"), ids = elements(pkl, "Id");
  // The list's own annotation, then the picture, the sound and the playlist.
  ASSERT_EQ(names.size(), 4u);
  ASSERT_EQ(hashes.size(), 3u);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(names[1], root + ".mxf");
  EXPECT_EQ(names[2], root + "_a.mxf");
  EXPECT_EQ(names[3], root + ".cpl.XML");
  for (size_t k = 0; k < 3; ++k) {
    const std::string path = pkg + names[k + 1];
    EXPECT_EQ(hashes[k], run("openssl dgst -sha1 -binary '" + path + "' | base64")) << path;
    EXPECT_EQ(hashes[k].size(), 28u);
    EXPECT_EQ(sizes[k], run("stat -c%s '" + path + "'")) << path;
  }
  EXPECT_EQ(elements(cpl, "Hash"), std::vector<std::string>(hashes.begin(), hashes.begin() + 2));
  const std::vector<std::string> mapIds = elements(map, "Id"), paths = elements(map, "Path"),
                                 lengths = elements(map, "Length");
  ASSERT_EQ(mapIds.size(), 5u);
  ASSERT_EQ(lengths.size(), 4u);
  EXPECT_EQ(mapIds[1], ids[0]);
  EXPECT_EQ(paths, (std::vector<std::string>{root + "_pkl.XML", root + ".mxf", root + "_a.mxf", root + ".cpl.XML"}));
  EXPECT_EQ(lengths[0], run("stat -c%s '" + pkg + root + "_pkl.XML'"));
  for (size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(mapIds[k + 1], ids[k]);
    EXPECT_EQ(lengths[k], sizes[k - 1]);
  }
  // IMF names a resource's track file in TrackFileId, DCP in the asset's Id.
  std::vector<std::string> cplIds = elements(cpl, "Id");
  ASSERT_FALSE(cplIds.empty());
  EXPECT_EQ(cplIds[0], ids[3]);
  for (const std::string& t : elements(cpl, "TrackFileId")) cplIds.push_back(t);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(ffprobeUrn(pkg + names[k + 1]), ids[k + 1]);
    EXPECT_NE(std::find(cplIds.begin(), cplIds.end(), ids[k + 1]), cplIds.end()) << ids[k + 1];
  }
}

// The MD5 of each picture ffmpeg decodes.
inline std::vector<std::string> decodedMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l :
       mxf8test::lines(run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - 2>/dev/null")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
  return out;
}

// The track files hold the source's pictures (`frames`, decoded) and the
// first `samples` of its six channels, through ffmpeg and through our
// reader (which reaches the sound through the asset map and the
// playlist); both pass the validator's `rules`.
inline void expectTrackFilesAreTheSources(const std::string& src, const std::string& pic, const std::string& snd,
                                          size_t frames, size_t samples, const char* rules)
{
  using lumrixtest::runBytes;
  const std::vector<std::string> want = decodedMd5s(src);
  ASSERT_EQ(want.size(), frames);
  EXPECT_EQ(decodedMd5s(pic), want);
  const std::string pcm = runBytes("ffmpeg -v error -i '" + snd + "' -map 0:a -f s24le - 2>/dev/null");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le -");
  ASSERT_EQ(pcm.size(), samples * 18);
  EXPECT_TRUE(pcm == srcPcm.substr(0, pcm.size())) << "sound differs";
  EXPECT_EQ(mxf8test::ourPacketMd5s(pic), mxf8test::packetMd5s(pic));
  for (int p = 0; p < 3; ++p) {
    const std::string ours =
        runBytes("'" + mxf8test::tool("mfreadall") + "' -a " + std::to_string(p) + " '" + pic + "' 2>/dev/null");
    const std::string theirs =
        runBytes("ffmpeg -v error -i '" + src + "' -af 'pan=stereo|c0=c" + std::to_string(2 * p) + "|c1=c" +
                 std::to_string(2 * p + 1) + "' -f s32le -");
    EXPECT_EQ(ours.size(), samples * 8) << "pair " << p;
    EXPECT_TRUE(ours == theirs.substr(0, ours.size())) << "pair " << p;
  }
  // All six channels in one read, as ffmpeg decodes them.
  const std::string all = runBytes("'" + mxf8test::tool("mfreadall") + "' -a all '" + pic + "' 2>/dev/null");
  const std::string decoded = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s32le -");
  EXPECT_EQ(all.size(), samples * 24);
  EXPECT_TRUE(all == decoded.substr(0, all.size())) << "all channels";
  std::string report;
  EXPECT_EQ(validate(pic, rules, &report), 0) << report;
  EXPECT_EQ(validate(snd, rules, &report), 0) << report;
}

} // namespace pkgtest
