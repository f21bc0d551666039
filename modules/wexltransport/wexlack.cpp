#include "wexlack.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "codecinfo.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"

namespace fs = std::filesystem;

namespace wexl {

namespace {

constexpr uint32_t Fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

bool Exists(const std::string& p)
{
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

std::string WithExtension(const std::string& path, const char* ext)
{
  fs::path p(path);
  p.replace_extension(ext);
  return p.string();
}

bool IsH264OrHevc(uint32_t fcc)
{
  return fcc == Fcc('h', '2', '6', '4') || fcc == Fcc('a', 'v', 'c', '1') || fcc == Fcc('H', '2', '6', '4') ||
         fcc == Fcc('h', 'e', 'v', 'c') || fcc == Fcc('h', 'v', 'c', '1') || fcc == Fcc('h', 'e', 'v', '1');
}

}  // namespace

std::string XmlEscape(const char* text)
{
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = uint8_t(*p);
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default:
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += char(c);
    }
  }
  return out;
}

void writeAckFile(const char* ackPath, const char* sourcePath, const char* destinationPath, const char* streamPath,
                  int32_t result, const char* comment, XJQSYSTEM* sys, const XJQVIDEO* vid, const XJQAUDIO* aud,
                  const XJQINFO* info)
{
  const char* note = comment ? comment : "";
  if (result != 0) {
    ErrOut("ERROR: %d %s %s %d\n", int(result), note, __FILE__, __LINE__);
    printf("ERROR: %d %s \n", int(result), note);
  }
  uint32_t disabled = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\MetaData", "ACKDisable", &disabled, 0) != 0) {
    disabled = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\MetaData", "ACKDisable", &disabled, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  if (disabled == 1 || !destinationPath || !*destinationPath) return;

  // A ".mxf-<flavour>" destination is the ".mxf" file it wrote.
  fs::path dst(destinationPath);
  std::string ext = dst.extension().string();
  std::string lowExt = ext;
  for (char& c : lowExt) c = char(std::tolower(uint8_t(c)));
  if (lowExt.rfind(".mxf", 0) == 0 && ext.size() > 4) dst.replace_extension(ext.substr(0, 4));
  const std::string folder = dst.parent_path().string();
  const std::string base = dst.stem().string();
  const auto inFolder = [&](const std::string& name) { return (fs::path(folder) / name).string(); };

  const std::string srcName = sourcePath && *sourcePath ? fs::path(sourcePath).filename().string() : std::string();
  const std::string dstName = dst.filename().string();
  const std::string ack = ackPath && *ackPath ? std::string(ackPath) : inFolder(base + ".ack");
  const std::string working = ack + ".inprocess";
  const std::string rtin = inFolder(base + ".rtin"), rtinA = inFolder(base + "A.rtin");
  const std::string mcc = inFolder(base + ".mcc"), scc = inFolder(base + ".scc");
  const std::string discontinuities = WithExtension(destinationPath, ".discontinuities");
  const std::string stream = streamPath ? streamPath : "";
  const std::string streamRtin =
      stream.empty() ? std::string() : (fs::path(stream).parent_path() / (fs::path(stream).stem().string() + ".rtin")).string();
  if (dstName.find(".mp4") != std::string::npos || dstName.find(".MP4") != std::string::npos)
    if (sys) sys->fileType = 197;

  std::error_code ec;
  fs::create_directories(fs::path(ack).parent_path(), ec);
  // An acknowledgement once written is never replaced.
  if (Exists(ack)) return;
  // A working file left by a run that died blocks nothing for long.
  struct stat st;
  if (stat(working.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > kStaleWorkingFileSeconds) {
    ErrOut("WARNING(wexlcodeBase): replacing the stale %s\n", working.c_str());
    unlink(working.c_str());
  }
  FILE* f = nullptr;
  {
    const int fd = open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    f = fdopen(fd, "w");
    if (!f) {
      close(fd);
      return;
    }
  }
  const auto row = [&](const char* name, const std::string& value) {
    fprintf(f, "\t  <%s>%s</%s>\n", name, XmlEscape(value.c_str()).c_str(), name);
  };
  const auto rowIfFile = [&](const char* name, const std::string& path) {
    if (Exists(path)) row(name, path);
  };
  const auto num = [&](const char* name, long long v) { fprintf(f, "\t      <%s>%lld</%s>\n", name, v, name); };
  char date[64] = "", clock[64] = "";
  kvOSGetDateTimeString(date, clock, 0);

  fputs("<?xml version='1.0' encoding='UTF-8'?>\n", f);
  fputs("<!DOCTYPE ACKNOWLEDGE PUBLIC \"-//corvane.example//DTD-XML-ACK-File//EN\" "
        "\"http://www.corvane.example/metadata/kvack-xml-dtd-v1-0.dtd\">\n",
        f);
  fputs("<ACKNOWLEDGE>\n  <DETAILS>\n", f);
  fprintf(f, "\t<FILE NAME=\"%s\" DSTNAME=\"%s\">\n", XmlEscape(srcName.c_str()).c_str(), XmlEscape(dstName.c_str()).c_str());
  fprintf(f, "\t  <RESULT>%d</RESULT>\n", int(result));
  row("COMMENT", note);
  row("SRCPATH", sourcePath ? sourcePath : "");
  row("DSTPATH", dst.string());
  rowIfFile("RTINPATH", rtin);
  rowIfFile("RTINAPATH", rtinA);
  rowIfFile("MCCPATH", mcc);
  rowIfFile("SCCPATH", scc);
  if (!stream.empty()) rowIfFile("TSPATH", stream);
  rowIfFile("TSRTINPATH", streamRtin);
  row("ACKPATH", ack);
  fprintf(f, "\t  <TIME>%s %s</TIME>\n", XmlEscape(date).c_str(), XmlEscape(clock).c_str());

  fputs("\t  <INFO>\n", f);
  if (sys) {
    fputs("\t    <General>\n", f);
    const char* fmt = kvc_FileTypeString(sys->fileType);
    fprintf(f, "\t      <Format>%s</Format>\n", XmlEscape(fmt ? fmt : "").c_str());
    num("Duration", int32_t(sys->totalFrames));
    fputs("\t    </General>\n", f);
  }
  if (vid) {
    fputs("\t    <Video>\n", f);
    const char* fmt = kvc_CodecTypeString(vid->bmi.compression);
    fprintf(f, "\t      <Format>%s</Format>\n", XmlEscape(fmt ? fmt : "").c_str());
    fprintf(f, "\t      <FourCC>0x%08x</FourCC>\n", vid->bmi.compression);
    num("Width", vid->bmi.width);
    num("Height", vid->bmi.height < 0 ? -(long long)vid->bmi.height : vid->bmi.height);
    num("BitCount", vid->bmi.bitCount);
    num("Rate", vid->rate);
    num("Scale", vid->scale);
    num("Length", int32_t(vid->length));
    if (IsH264OrHevc(vid->fccHandler) || IsH264OrHevc(vid->bmi.compression)) {
      num("KeyFrame", vid->editCount);
      num("IPDistance", vid->initialFrames);
    }
    fputs("\t    </Video>\n", f);
  }
  if (aud) {
    fputs("\t    <Audio>\n", f);
    const uint32_t c = aud->fccHandler;
    if (c == Fcc('a', 'a', 'c', ' ') || c == Fcc(' ', 'a', 'a', 'c')) fputs("\t      <Format>AAC</Format>\n", f);
    else if (c == Fcc('a', 'c', '-', '3')) fputs("\t      <Format>AC-3</Format>\n", f);
    else if (c == Fcc('a', 'e', 's', '3')) fputs("\t      <Format>AES-3</Format>\n", f);
    else fprintf(f, "\t      <Format>0x%04x</Format>\n", aud->wfx.formatTag);
    num("Channels", aud->wfx.channels);
    num("Frequency", aud->wfx.samplesPerSec);
    num("Bits", aud->wfx.bitsPerSample);
    num("Length", int32_t(aud->length));
    fputs("\t    </Audio>\n", f);
  }
  fputs("\t    <Metadata>\n", f);
  if (info) {
    const auto timecode = [&](int32_t id, int32_t typeId, int32_t bitsId, const char* name, const char* bitsName) {
      const int32_t tc = xjqInfoNumber(info, id), type = xjqInfoNumber(info, typeId);
      if (tc == -1 || type == -1) return;
      char text[16] = "";
      tcconvFramesToText(uint32_t(tc), uint32_t(type) + 0x70100, text);
      fprintf(f, "\t      <%s>%s</%s>\n", name, text, name);
      fprintf(f, "\t      <%s>%08X</%s>\n", bitsName, uint32_t(xjqInfoNumber(info, bitsId)), bitsName);
    };
    timecode(XJQID_TIMECODE, XJQID_TIMECODE_TYPE, XJQID_USERBITS, "Timecode", "UserBits");
    timecode(XJQID_VITC_TIMECODE, XJQID_VITC_TIMECODE_TYPE, XJQID_VITC_TIMECODE + 1, "VITCTimecode", "VITCUserBits");
  }
  std::error_code sizeEc;
  const uintmax_t size = fs::file_size(dst, sizeEc);
  fprintf(f, "\t      <FileSize>%llu</FileSize>\n", sizeEc ? 0ull : (unsigned long long)size);
  fputs("\t      <FileState value=\"0\">Regular</FileState>\n", f);
  fputs("\t    </Metadata>\n", f);
  fputs("\t  </INFO>\n", f);
  if (!(sourcePath && *sourcePath)) {
    std::ifstream log(discontinuities);
    if (log) {
      fputs("\t  <DISCONTINUITIES>\n", f);
      std::string line;
      while (std::getline(log, line)) fprintf(f, "%s\n", line.c_str());
      fputs("\t  </DISCONTINUITIES>\n", f);
    }
  }
  fputs("\t</FILE>\n  </DETAILS>\n</ACKNOWLEDGE>\n", f);
  const bool ok = fflush(f) == 0 && !ferror(f);
  fclose(f);
  if (!ok) {
    ErrOut("ERROR(wexlcodeBase): the acknowledgement %s could not be written\n", working.c_str());
    unlink(working.c_str());
    return;
  }
  fs::rename(working, ack, ec);
  if (ec) ErrOut("ERROR(wexlcodeBase): %s could not be renamed (%s)\n", working.c_str(), ec.message().c_str());
}

}  // namespace wexl
