// The caption conversion job: reader and writer chosen by the input and
// output types, the names of the files, conversions through the caption
// library, and the frames run between them.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "ccjob.h"
#include "kvccconvert.h"
#include "kvutil.h"
#include "tcconv.h"
#include "vore.h"

namespace brmetadata {

namespace {

std::string narrow(const wchar_t* s)
{
  std::string out;
  for (; s && *s; ++s) out += (char)(*s < 0x80 ? *s : '?');
  return out;
}

std::wstring widen(const std::string& s)
{
  // Paths travel as bytes: each byte one wide character, undone by the
  // caption library's narrowing of the same range.
  std::wstring w;
  for (unsigned char c : s) w += (wchar_t)c;
  return w;
}

struct PathParts {
  std::string folder, name, ext; // folder ends with '/'
};

PathParts split(const std::string& path)
{
  PathParts p;
  const size_t slash = path.rfind('/');
  p.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    p.ext = file.substr(dot);
    file = file.substr(0, dot);
  }
  p.name = file;
  return p;
}

std::string guidText()
{
  uuid_t u;
  uuid_generate(u);
  char text[40];
  uuid_unparse_upper(u, text);
  return text;
}

bool dropType(uint32_t t) { return (t & 0xFF) == 4 || (t & 0xFF) == 32; }

double rateOfType(uint32_t* type)
{
  switch (*type) {
  case 1: case 128: return 24.0;
  case 2: return 30.0;
  case 8: return 25.0;
  case 16: return 50.0;
  case 32: return 59.94;
  case 34: return 59.97;
  case 64: return 60.0;
  case 132: return 23.98;
  default: *type = 4; return 29.97;
  }
}

void forcedType(double rate, uint32_t* type)
{
  switch ((int)rate) {
  case 23: *type = 128; break;
  case 24: *type = 1; break;
  case 25: case 50: *type = 8; break;
  case 29: case 59: *type = 4; break;
  case 30: case 60: *type = 2; break;
  default: break;
  }
}

} // namespace

const CcTypeList& ccLibraryTypes()
{
  static const CcTypeList list = [] {
    CcTypeList l;
    wchar_t** names = nullptr;
    wchar_t** exts = nullptr;
    uint32_t count = 0;
    if (kvccOutputTypes(&names, &exts, &count) == 0) {
      for (uint32_t i = 0; i < count; ++i) {
        l.names.push_back(narrow(names[i]));
        l.extensions.push_back(narrow(exts[i]));
      }
      kvccFreeOutputTypes(names, exts, count);
    }
    return l;
  }();
  return list;
}

int ccInputType(const std::string& sourcePath)
{
  if (sourcePath.find(".aaf") != std::string::npos) return kCcAaf;
  if (sourcePath.find(".N0") != std::string::npos) return kCcN0;
  std::string ext = split(sourcePath).ext;
  if (!ext.empty()) ext = ext.substr(1, 9);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  const CcTypeList& t = ccLibraryTypes();
  for (size_t i = 0; i < t.extensions.size(); ++i)
    if (!ext.empty() && ext == t.extensions[i]) return kCcLibrary + (int)i;
  return kCcHost;
}

bool namesSameFile(const std::string& a, const std::string& b)
{
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  char ra[PATH_MAX], rb[PATH_MAX];
  return realpath(a.c_str(), ra) && realpath(b.c_str(), rb) && strcmp(ra, rb) == 0;
}

int32_t ccXlatError(const Settings& s, int inputType)
{
  const CcTypeList& types = ccLibraryTypes();
  const int typeCount = (int)types.names.size();
  int in = inputType, out = s.ccType;
  if (!s.quiet) printf("\nExtract CC <%s> to <%s> CCType %d\n", s.source.c_str(), s.target.c_str(), out);

  // Names.
  PathParts src = split(s.source);
  PathParts dst = src;
  if (!s.target.empty()) {
    dst = split(s.target);
    if (dst.name.empty()) dst.name = src.name, dst.ext = src.ext;
  }
  if (!s.outputFolder.empty()) dst.folder = s.outputFolder + (s.outputFolder.back() == '/' ? "" : "/");
  std::string outputPath = dst.folder + dst.name + (dst.ext.empty() ? ".txt" : dst.ext);
  const std::string base = dst.folder + dst.name;
  if (!dst.folder.empty() && !kvOSIsNetworkSource(outputPath.c_str())) MakeDirStructure(dst.folder.c_str());

  std::unique_ptr<KVCCSettings, void (*)(KVCCSettings*)> settings(getDefaultSettings(), kvccFreeSettings);
  settings->encoding = s.encoding;
  uint32_t tcType = 2;

  std::unique_ptr<CcSource> source;
  std::string why;
  std::vector<std::string> temporaries;
  auto cleanup = [&]() {
    for (const std::string& t : temporaries) unlink(t.c_str());
  };
  auto openHost = [&](const std::string& path, uint32_t share) {
    if (ccInputType(path) == kCcLibrary + (int)kKvccTypeScc || ccInputType(path) == kCcLibrary + (int)kKvccTypeSccDf)
      source = openSccSource(path, &why);
    else
      source = openHostSource(path, share);
    if (source) tcType = source->tcType;
  };

  if (in == kCcHost || ((in == 124 || in == 125) && out < kCcLibrary)) {
    openHost(s.source, s.voreId == 0 ? 1 : 0x1001);
    if (!source && !why.empty()) {
      printf("ERROR: %s\n", why.c_str());
      return -2;
    }
    if (source) {
      in = 0;
      if (out == kCcSccAuto) out = dropType(tcType) ? kCcSccDf : kCcScc;
    }
  }
  if (in == kCcAaf || (in == kCcHost && !source)) {
    std::string aafWhy;
    source = openAafSource(s.source, &aafWhy);
    if (source) {
      in = kCcAaf;
      tcType = source->tcType;
      if (out == kCcSccAuto) out = dropType(tcType) ? kCcSccDf : kCcScc;
    } else if (in == kCcAaf) {
      printf("ERROR: %s\n", aafWhy.c_str());
      return -2;
    }
  }

  // Settings.
  if (s.forcedRate != 0.0) {
    settings->rate = s.forcedRate;
    forcedType(s.forcedRate, &tcType);
  } else {
    settings->rate = rateOfType(&tcType);
  }
  settings->dropFrame = dropType(tcType);
  bool startGiven = false;
  uint32_t startFrames = 0;
  if (!s.startTc.empty()) {
    if (tcconvTextToFrames(s.startTc.c_str(), (tcType & 0xFF) | 0x100u, &startFrames) == TCCONV_ERROR) {
      printf("ERROR: start timecode <%s> is not a timecode\n", s.startTc.c_str());
      return -4;
    }
    settings->startFrames = startFrames;
    startGiven = true;
  }
  if (!s.offsetTc.empty()) {
    const bool negative = s.offsetTc[0] == '-';
    uint32_t off = 0;
    if (tcconvTextToFrames(s.offsetTc.c_str() + (negative ? 1 : 0), (tcType & 0xFF) | 0x100u, &off) ==
        TCCONV_ERROR) {
      printf("ERROR: offset timecode <%s> is not a timecode\n", s.offsetTc.c_str());
      return -4;
    }
    settings->offsetFrames = negative ? -(int64_t)off : (int64_t)off;
  }
  settings->fileToFile = in >= kCcLibrary && out >= kCcLibrary;

  auto libraryName = [&](int type) { return widen(types.names[(size_t)(type - kCcLibrary)]); };
  auto convertOnce = [&](int type, const std::string& to) -> int32_t {
    if (type - kCcLibrary >= typeCount) {
      printf("Unknown CC target type %d.  Max value %d.\n", type, typeCount + kCcLibrary);
      return -8;
    }
    if (namesSameFile(s.source, to)) {
      printf("ERROR: the target <%s> is the source; it is not written over\n", to.c_str());
      return -4;
    }
    return kvccConvertCC(widen(s.source).c_str(), libraryName(type).c_str(), widen(to).c_str(), settings.get());
  };
  auto libraryOutputPath = [&](int type) {
    return base + "." + types.extensions[(size_t)(type - kCcLibrary)];
  };

  bool runFrames = false;
  if ((in >= 0 && in <= 99) || in == kCcHost) {
    if (out < kCcLibrary) runFrames = true;
  }
  if (!runFrames) {
    if (in == kCcHost || in == 0 || in == kCcAaf) {
      if (out == 124 || out == 125) out = out == 124 ? kCcScc : kCcSccDf;
      runFrames = true;
    } else if (in == 124 || in == 125 || in >= kCcLibrary) {
      int to = out;
      if (in != 124 && in != 125 && (out == kCcScc || out == kCcSccDf)) to = out == kCcScc ? 124 : 125;
      if (to >= kCcLibrary) {
        if (to - kCcLibrary >= typeCount) {
          printf("Unknown CC target type %d.  Max value %d.\n", to, typeCount + kCcLibrary);
          return -8;
        }
        const std::string target = to == 124 || to == 125 ? base + ".scc" : libraryOutputPath(to);
        const int32_t r = convertOnce(to, target);
        if (r != 0) printf("ERROR: unable to convert file <%s>\n", s.source.c_str());
        if (r != -1) {
          if (!s.quiet && r == 0) printf("progress:%s:%i\n", "extractcc", 100);
          return r;
        }
        printf("ERROR: caption type %d cannot be converted to %d\n", in, out);
        return -1;
      }
      // Through a temporary SCC file, read as a host source.
      const std::string temp = src.folder + "t" + src.name + "-" + guidText() + ".scc";
      settings->convertedToScc = 1;
      const int32_t r = kvccConvertCC(widen(s.source).c_str(), L"DVD_SCC", widen(temp).c_str(), settings.get());
      if (kvOSFileExists(temp.c_str())) temporaries.push_back(temp);
      if (r != 0) {
        printf("ERROR: unable to convert file <%s>\n", s.source.c_str());
        cleanup();
        return r;
      }
      openHost(temp, 3);
      if (!source) {
        printf("ERROR: %s\n", why.c_str());
        cleanup();
        return -2;
      }
      tcType = source->tcType;
      in = 0;
      if (out == kCcSccAuto) out = dropType(tcType) ? kCcSccDf : kCcScc;
      runFrames = true;
    }
  }
  if (!source) {
    printf("ERROR: No compatible reader available (%d)", in);
    printf("\n");
    cleanup();
    return -2;
  }

  // Outputs.
  CaptionKit kit;
  std::unique_ptr<CcWriter> writer;
  std::string sccTemp;
  int libraryType = -1;
  if (out >= kCcLibrary) {
    if (out - kCcLibrary >= typeCount) {
      printf("Unknown CC target type %d.  Max value %d.\n", out, typeCount + kCcLibrary);
      cleanup();
      return -8;
    }
    libraryType = out;
    sccTemp = (s.outputFolder.empty() ? dst.folder : dst.folder) + "t" + dst.name + "-" + guidText() + ".scc";
    writer = makeSccWriter(sccTemp, tcType, false, s.zeroBased, s.use708, s.ccChannel, &kit, &why);
    if (!writer) {
      printf("Can not create file %s.\n", sccTemp.c_str());
      cleanup();
      return -8;
    }
    temporaries.push_back(sccTemp);
    outputPath = libraryOutputPath(out);
  } else if (out == kCcText) {
    outputPath = base + ".txt";
  } else if (out == kCcScc || out == kCcSccDf || out == kCcSccAuto) {
    outputPath = base + ".scc";
  } else if (out == kCcAaf) {
    outputPath = base + ".aaf";
  } else if (out == kCcMcc) {
    outputPath = base + ".mcc";
  } else {
    outputPath = base + ".N0";
  }
  if (namesSameFile(outputPath, s.source)) {
    printf("ERROR: the target <%s> is the source; it is not written over\n", outputPath.c_str());
    cleanup();
    return -4;
  }
  if (!writer) {
    if (out == kCcText) writer = makeTextWriter(outputPath, &why);
    else if (out == kCcAaf)
      writer = makeAafWriter(outputPath, source->scale, source->rate, startGiven ? startFrames : 0,
                             source->frameCount(), &why);
    else if (out == kCcMcc || out == kCcN0) writer = makeSinkWriter(base, tcType, out == kCcN0, &why);
    else writer = makeSccWriter(outputPath, tcType, out == kCcSccDf, s.zeroBased, s.use708, s.ccChannel, &kit, &why);
    if (!writer && (out == kCcMcc || out == kCcN0)) {
      printf("Error opening CC output file <%s>\n", outputPath.c_str());
      cleanup();
      return -8;
    }
    if (!writer) {
      printf("Can not create file %s. %s\n", outputPath.c_str(), why.c_str());
      cleanup();
      return -8;
    }
  }

  CcPipelineOptions o;
  o.decoded = s.line21 || s.decodedCaptions;
  o.line21 = s.line21;
  o.zeroBased = s.zeroBased;
  o.startGiven = startGiven;
  o.start = startFrames;
  o.markFirst = s.markFirst;
  o.factor = s.factor;
  o.quiet = s.quiet;
  o.loud = s.loud;
  o.buildCdp = out == kCcMcc || out == kCcAaf || out == kCcN0;
  {
    double r = (double)source->rate / source->scale;
    if (s.forcedRate != 0.0) r = s.forcedRate;
    // Caption packet frame-rate codes by the rate.
    o.rateCode = r < 23 ? 4 : r < 24 ? 1 : r < 25 ? 2 : r < 29 ? 3 : r < 30 ? 4 : r < 50 ? 5 : r < 59 ? 6 : r < 60 ? 7 : 8;
  }
  const uint32_t frames = source->frameCount();
  bool ok = runCcFrames(source.get(), writer.get(), frames, o, &kit);
  if (!s.quiet) printf("progress:%s:%i\n", "extractcc", 100);
  if (!writer->close()) {
    printf("ERROR: could not write <%s>\n", libraryType >= 0 ? sccTemp.c_str() : outputPath.c_str());
    ok = false;
  }
  writer.reset();
  source.reset();
  int32_t result = ok ? 0 : -5;
  if (ok && libraryType >= 0) {
    settings->convertedToScc = 0;
    const int32_t r = kvccConvertCC(widen(sccTemp).c_str(), libraryName(libraryType).c_str(),
                                    widen(outputPath).c_str(), settings.get());
    if (r != 0) {
      printf("ERROR: unable to convert file <%s>\n", sccTemp.c_str());
      result = r;
    }
  }
  cleanup();
  if (result == 0 && s.voreId != -1 && s.voreId != 0 && announceToVore(s.voreId, outputPath, s.quiet) < 0)
    result = -6;
  return result;
}

} // namespace brmetadata
