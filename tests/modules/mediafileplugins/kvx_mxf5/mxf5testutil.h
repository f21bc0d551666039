// What the OP-Atom writer's tests share: quoting, the pictures' sums of a
// file as ffmpeg decodes them, and a header metadata written alone.
#pragma once

#include <mxfpp.h>
#include <toolrun.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace mxf5test {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// The framemd5 sums only: the header comments name the container's time
// base, which differs between a raw stream and a file.
inline std::string pictureSums(const std::string& path)
{
  const std::string all = lumrixtest::run("ffmpeg -v error -i " + q(path) + " -map 0:v -f framemd5 - 2>/dev/null");
  std::string out;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
    at = end + 1;
  }
  return out;
}

// A new temporary file holding a closed complete header partition with the
// header metadata; its path, or "" when it could not be made.
inline std::string writeHeaderFile(mxfpp::HeaderMetadata* hm)
{
  char path[] = "/tmp/mxf5-header-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::unique_ptr<mxfpp::File> file(mxfpp::File::openNew(path));
  mxfpp::Partition& header = file->createPartition();
  header.setKey(MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
  header.setVersion(1, 2);
  header.write(file.get());
  hm->write(file.get(), &header, 0);
  file->updatePartitions();
  if (!file->close()) {
    unlink(path);
    return "";
  }
  return path;
}

} // namespace mxf5test
