/*
 * Carries out the validation, comparison and analysis runs, each taking a parsed CommandLine to a
 * process exit status. Validation and comparison pass the result of a library call through
 * exitStatusOf, while analysis reads the media frame by frame and chooses 0, 1 or 2 itself. A
 * comparison also builds an XML acknowledgement in memory and writes it beside the second file
 * before it reports. Errors are logged through ErrFmtOut, and printLine carries messages to the
 * terminal. Small owner types release library memory and the media handle on every return path.
 */
#include "startup/headless.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include <QDebug>
#include <QFileInfo>

#include "clipcore.h"
#include "kv_app_base/validate/validation.h"
#include "kvutil.h"
#include "startup/cmdline.h"

namespace {

// mfCompareFiles receives only a pointer to the buffer, not this size, so the value must cover the
// longest text it writes.
constexpr size_t kCompareText = 4096;

// For memory that comes from KVAlloc or is handed out by validateFile, which must go back through
// KVFree and not through delete. unique_ptr skips the call for a null pointer.
struct KVFreeDeleter {
  void operator()(char* p) const { KVFree(p); }
};

// The C library's asctime form without its newline.
std::string localTimeText()
{
  const time_t now = time(nullptr);
  struct tm t{};
  localtime_r(&now, &t);
  char buf[64] = {};
  strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &t);
  return buf;
}

void printLine(FILE* to, const QString& text)
{
  // The text is converted to the locale's encoding for the terminal. Flushing at once keeps lines
  // prompt when stdout is a pipe or a file, where it would otherwise be held in a buffer.
  fprintf(to, "%s\n", text.toLocal8Bit().constData());
  fflush(to);
}

} // namespace

// A process hands back only the low eight bits. 256 would therefore look like success and becomes
// 1; 257 stays and is seen as 1; -1 stays and is seen as 255.
int exitStatusOf(long result)
{
  if (result == 0) return 0;
  return (result & 0xFF) ? int(result) : 1;
}

std::string xmlEscaped(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are 0x80 or above
  // and pass through unchanged. The control character test needs its unsigned cast, since with a
  // signed char those bytes would be negative and turn into question marks.
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default:
      // Control characters other than tab and line ends are not allowed in
      // XML 1.0, not even as references.
      if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r') out += '?';
      else out += c;
    }
  }
  return out;
}

QString ackFilePath(const QString& second)
{
  const QFileInfo info(second);
  // Without a slash lastIndexOf answers -1, so left(0) is empty and the file lands in the working
  // folder. Only the last extension is replaced: "/srv/b.v2.mxf" gives "/srv/b.v2.ack".
  const int slash = second.lastIndexOf(QLatin1Char('/'));
  return second.left(slash + 1) + info.completeBaseName() + QLatin1String(".ack");
}

std::string ackXml(const QString& first, const QString& second, long result, const QString& comment,
                   const QString& ackPath, const std::string& time, const std::string& indent)
{
  // Converts to UTF-8 to match the encoding the XML declaration names. Caller text enters the
  // document through this or through xmlEscaped; only indent is inserted as it is.
  auto x = [](const QString& s) { return xmlEscaped(s.toUtf8().toStdString()); };
  const std::string in = indent + "  ";
  std::string t;
  t += "<?xml version='1.0' encoding='UTF-8'?>\n";
  t += "<ACKNOWLEDGE>\n";
  t += "  <DETAILS>\n";
  t += indent + "<FILE>\n";
  t += in + "<FILENAME1>" + x(first) + "</FILENAME1>\n";
  t += in + "<FILENAME2>" + x(second) + "</FILENAME2>\n";
  t += in + "<RESULT>" + std::to_string(result) + "</RESULT>\n";
  t += in + "<COMMENT>" + x(comment) + "</COMMENT>\n";
  t += in + "<SRCPATH>" + x(first) + "</SRCPATH>\n";
  t += in + "<SRC2PATH>" + x(second) + "</SRC2PATH>\n";
  t += in + "<ACKPATH>" + x(ackPath) + "</ACKPATH>\n";
  t += in + "<TIME>" + xmlEscaped(time) + "</TIME>\n";
  t += indent + "</FILE>\n";
  t += "  </DETAILS>\n";
  t += "</ACKNOWLEDGE>";
  return t;
}

// A result of 0 replaces the library's comment with "Passed" in the file; runComparison still
// prints the original comment on the terminal.
std::string ackFileText(const QString& first, const QString& second, long result, const QString& comment,
                        const QString& ackPath, const std::string& time)
{
  return ackXml(first, second, result, result != 0 ? comment : QStringLiteral("Passed"), ackPath, time, "\t");
}

int runValidation(const CommandLine& cl)
{
  QString passDir, failDir, media;
  // A later entry replaces an earlier one of its kind, so with two media names only the last is
  // validated.
  for (const QString& entry : cl.names) {
    if (entry.startsWith(QLatin1String(kPassDirTag))) passDir = entry.mid(int(strlen(kPassDirTag)));
    else if (entry.startsWith(QLatin1String(kFailDirTag))) failDir = entry.mid(int(strlen(kFailDirTag)));
    else media = entry;
  }
  const QByteArray file = media.toUtf8();
  if (media.isEmpty() || !kvOSFileExists(file.constData()) || kvOSFileIsDir(file.constData())) {
    qDebug() << "Validating: media file missing -" << media;
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): validation: the media file %s does not exist\n",
              media.isEmpty() ? "(none named)" : file.constData());
    printLine(stderr, QStringLiteral("lumrix: no media file to validate: %1").arg(media.isEmpty() ? "(none named)" : media));
    return exitStatusOf(-1);
  }
  // This only reports: the run goes on with two empty strings, and validateFile's result decides
  // the exit status.
  if (cl.validationOption.isEmpty() && cl.profile.isEmpty()) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): validation of %s names neither a profile (-p) nor a rule set (-d)\n",
              file.constData());
    printLine(stderr, QStringLiteral("lumrix: -v needs a QC profile (-p) or an MXF rule set (-d)"));
  }
  qDebug() << "Validating:" << media << cl.validationOption << cl.profile;
  const QByteArray option = cl.validationOption.toUtf8(), profile = cl.profile.toUtf8();
  char* details = nullptr;
  int mxfStatus = 0, profileStatus = 0;
  const int result = validateFile(file.constData(), option.constData(), profile.constData(), &details, &mxfStatus,
                                  &profileStatus);
  // Takes ownership right after the call, so the text is freed on return; the raw pointer stays
  // usable for the log line further down.
  std::unique_ptr<char, KVFreeDeleter> detailsOwner(details);
  const QString& target = result != 0 ? failDir : passDir;
  if (result != 0) qDebug() << "Failed:" << media;
  else qDebug() << "Passed:" << media;
  printLine(stdout, QStringLiteral("%1: %2").arg(result != 0 ? "Failed" : "Passed", media));
  // An empty target means no folder was given and the file stays where it is. A failed move is
  // reported but leaves the exit status alone, which speaks for the validation only.
  if (!target.isEmpty() && !moveToFolder(media, target)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): validation: %s could not be moved into %s\n", file.constData(),
              target.toUtf8().constData());
    printLine(stderr, QStringLiteral("lumrix: %1 could not be moved into %2").arg(media, target));
  }
  if (details) qDebug() << details;
  return exitStatusOf(result);
}

int runComparison(const CommandLine& cl)
{
  // Both files must be there: comparing a file with itself is no answer.
  bool ok = cl.compareArgs.size() == 2;
  // Goes through all names even after a bad one, so that each unusable file gets its own message.
  for (const QString& name : cl.compareArgs) {
    const QByteArray n = name.toUtf8();
    if (!kvOSFileExists(n.constData()) || kvOSFileIsDir(n.constData())) {
      ok = false;
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): comparison: %s is not a file\n", n.constData());
      printLine(stderr, QStringLiteral("lumrix: -i: %1 is not a file").arg(name));
    }
  }
  if (!ok) {
    if (cl.compareArgs.size() != 2) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): comparison: -i needs two files, %d given\n",
                int(cl.compareArgs.size()));
      printLine(stderr, QStringLiteral("lumrix: -i needs two files"));
    }
    return exitStatusOf(-1);
  }
  const QString first = cl.compareArgs.at(0), second = cl.compareArgs.at(1);
  std::unique_ptr<char, KVFreeDeleter> text(static_cast<char*>(KVAlloc(kCompareText)));
  if (!text) return exitStatusOf(-1);
  // Zeroed first so that the comment is an empty string if the comparison writes nothing; the last
  // byte is set again after the call to guarantee an end.
  memset(text.get(), 0, kCompareText);
  // The step through int32_t keeps the sign of a 32-bit code in a wider long: 0xFFFFFFFF becomes
  // -1, also in the RESULT element.
  const long result = long(int32_t(mfCompareFiles(first.toUtf8().constData(), second.toUtf8().constData(), text.get())));
  text.get()[kCompareText - 1] = 0;
  const QString comment = QString::fromUtf8(text.get());
  const QString ackPath = ackFilePath(second);
  const QByteArray ack = ackPath.toUtf8();
  // Opening truncates an acknowledgement left by an earlier comparison. If it cannot be opened the
  // run fails, even when the two files match.
  FILE* f = fopen(ack.constData(), "w+");
  if (!f) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "Failed to open ack file: %s\n", ack.constData());
    printLine(stderr, QStringLiteral("lumrix: cannot write %1").arg(ackPath));
    return exitStatusOf(-1);
  }
  const std::string body = ackFileText(first, second, result, comment, ackPath, localTimeText());
  const bool written = fwrite(body.data(), 1, body.size(), f) == body.size();
  // fclose comes first in the condition so that the file is closed after a short write too. Its
  // result counts because buffered data may reach the disk, and fail there, only at this point.
  if (fclose(f) != 0 || !written) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "Failed to write ack file: %s\n", ack.constData());
    return exitStatusOf(-1);
  }
  qDebug() << comment;
  printLine(stdout, result == 0 ? QStringLiteral("Passed: %1").arg(comment) : QStringLiteral("Failed: %1").arg(comment));
  return exitStatusOf(result);
}

namespace {

// One frame's buffer with its record, sized by the host's own answer.
struct ReadBuffer {
  DFRAME rec{};
  std::vector<uint8_t> data;
  // Called before each read: clears the record and sets it up again. The vector only grows, so one
  // allocation serves many frames, and its address is taken after the resize because that may move
  // the storage. The returned pointer refers to this object and is overwritten by the next call.
  DFRAME* prepare(uint32_t bytes)
  {
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    if (data.size() < bytes) data.resize(bytes);
    rec.data = data.data();
    rec.capacity = uint32_t(data.size());
    return &rec;
  }
};

// Closes the handle on every return from runAnalysis. A copy would close the same handle a second
// time, so it must stay a single local object.
struct MediaHandle {
  MFHANDLE h = nullptr;
  ~MediaHandle() { mfClose(&h); }
};

} // namespace

int runAnalysis(const CommandLine& cl)
{
  constexpr uint32_t kMaxFrameBytes = 1u << 30;
  const QString name = cl.analysisFile;
  const QByteArray n = name.toUtf8();
  MediaHandle m;
  m.h = mfOpen(n.constData(), MF_ACCESS_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL,
               MF_TYPE_HOST_PICKS);
  if (!m.h) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): analysis: cannot open %s\n", n.constData());
    printLine(stderr, QStringLiteral("lumrix: -a: cannot open %1").arg(name));
    return 2;
  }
  uint32_t video = 0, audio = 0;
  mfChannels(&m.h, &video, &audio, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO info;
  xjqInfoInit(&info);
  mfGetFileInfo(&m.h, 0xFFFFFFFFu, &sys, &vid, &aud, &info);
  // A file its plug-in found cut short opens with what is whole: every
  // frame then reads, but the file is still damaged.
  const std::string cut = xjqInfoSaysCut(&info) ? xjqInfoText(&info, XJQID_WARNING) + strlen(XJQINFO_CUT_PREFIX) : "";
  // The text needed later has already been copied into cut, so the library's strings can be freed
  // here; nulling them leaves no dangling pointers in info.
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  // Takes the first non-zero of three lengths, so vid.length counts only when both system values
  // are 0.
  const uint32_t frames = sys.length ? sys.length : (sys.totalFrames ? sys.totalFrames : vid.length);
  if (!frames || (!video && !audio)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): analysis: %s holds no frames\n", n.constData());
    printLine(stderr, QStringLiteral("lumrix: -a: %1 holds no frames").arg(name));
    return 1;
  }
  // Pictures when there are any, else the sound a frame's length at a time.
  const bool pictures = video != 0;
  const uint32_t type = pictures ? MF_READ_VIDEO : MF_READ_AUDIO;
  const uint32_t mask = pictures ? video : audio;
  uint32_t perFrame = 1;
  if (!pictures) {
    // Rate and scale are taken as a pair from one source; mixing the video's rate with the
    // system's scale would give a wrong frame length.
    const uint32_t rate = vid.rate ? vid.rate : sys.rate, scale = vid.rate ? vid.scale : sys.scale;
    // Samples per frame, rounded up: 48000 Hz at 30000/1001 is 1601.6 and gives 1602; at 25/1 it
    // gives 1920, the same as the fallback for missing values. The product is 64 bits wide so that
    // a large scale cannot overflow it.
    perFrame = rate && scale && aud.wfx.samplesPerSec
                   ? uint32_t((uint64_t(aud.wfx.samplesPerSec) * scale + rate - 1) / rate)
                   : 1920;
  }
  ReadBuffer buf;
  for (uint32_t i = 0; i < frames; ++i) {
    // Pictures are addressed by frame number, sound by its first sample: with 1920 samples a
    // frame, frame 2 starts at 3840.
    const uint32_t at = pictures ? i : i * perFrame;
    // Without a buffer the call answers the size needed; with one, below, it answers a status
    // where 0 is success.
    uint32_t bytes = mfReadFrame(&m.h, at, perFrame, mask, type, nullptr, nullptr);
    // An answer of 0 or from 1 GiB up is not used as a size. Pictures then get 4 MiB and sound 64
    // bytes a sample, which is 122880 bytes for 1920 samples.
    if (bytes == 0 || bytes >= kMaxFrameBytes) bytes = pictures ? (1u << 22) : perFrame * 64;
    const uint32_t r = mfReadFrame(&m.h, at, perFrame, mask, type, buf.prepare(bytes), nullptr);
    if (r != 0) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): analysis: %s: frame %u of %u cannot be read (0x%08X)\n",
                n.constData(), i, frames, r);
      printLine(stderr, QStringLiteral("lumrix: -a: %1: frame %2 of %3 cannot be read").arg(name).arg(i).arg(frames));
      return 1;
    }
  }
  // Checked after the loop, so an unreadable frame is reported first, and a cut file still ends
  // with 1 when all its frames were read.
  if (!cut.empty()) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): analysis: %s is cut: %s\n", n.constData(), cut.c_str());
    printLine(stderr, QStringLiteral("lumrix: -a: %1 is cut: %2").arg(name, QString::fromStdString(cut)));
    return 1;
  }
  ErrOut("Analysis: %s: %u frames read\n", n.constData(), frames);
  printLine(stdout, QStringLiteral("%1: %2 frames read").arg(name).arg(frames));
  return 0;
}
