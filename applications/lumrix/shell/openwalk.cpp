/*
 * Decides what to do with source names before anything is opened, and builds the texts and values
 * the open path needs around them. walkNames runs each name through checkName, words a title from
 * the verdict and marks the step as an open or a play-list addition; it only plans and opens
 * nothing itself. The file and network questions go through a NameTests object, so they can be
 * answered without the real system. The remaining functions are independent helpers that work from
 * their arguments, and the two globals are only defined here, not used.
 */
#include "shell/openwalk.h"

#include <QDir>
#include <QFileInfo>

#include "clipcore.h"
#include "kvos.h"

QString g_sourceBaseName;
QString g_qcDatabasePath;

// Binds the tests to the real system. Names go to the library as UTF-8, and its integer answers
// become booleans.
NameTests NameTests::system()
{
  NameTests t;
  t.fileExists = [](const QString& n) { return kvOSFileExists(n.toUtf8().constData()) != 0; };
  t.isNetworkSource = [](const QString& n) { return kvOSIsNetworkSource(n.toUtf8().constData()) != 0; };
  t.isNetworkStream = [](const QString& n) { return kvOSIsNetworkStream(n.toUtf8().constData()) != 0; };
  t.hasSchemeReader = schemeHasReader;
  return t;
}

// Looks for a registered reader whose pattern is a URL scheme. Records are read by rising index
// until the library returns non-zero, so the table needs no known length.
bool schemeHasReader(const QString& name)
{
  FILETYPEINFO r;
  for (uint32_t i = 0; mfGetFileTypeRecord(i, &r) == 0; ++i) {
    if (!r.patterns) continue;
    for (const QString& p : QString::fromUtf8(r.patterns).split(';', Qt::SkipEmptyParts)) {
      const QString scheme = p.trimmed();
      if (scheme.endsWith("://") && name.startsWith(scheme, Qt::CaseInsensitive)) return true;
    }
  }
  return false;
}

// The order of the tests sets the verdict: an existing file skips both network tests, and length
// is judged last, so an overlong name that is also missing is reported as missing.
NameVerdict checkName(const QString& name, const NameTests& tests)
{
  const bool exists = tests.fileExists(name);
  if (!exists && !tests.isNetworkSource(name)) return NameVerdict::NotFound;
  // A network source that is no file still needs to be a stream or have a scheme reader.
  // hasSchemeReader may be left unset and then counts as no; the other tests are called without
  // such a check and must be set.
  if (!exists && !tests.isNetworkStream(name) && !(tests.hasSchemeReader && tests.hasSchemeReader(name)))
    return NameVerdict::DoesNotExist;
  // Reaching the capacity is already too long, since one place is needed for the terminating zero.
  // toWideName applies the same limit.
  if (name.size() >= kWideNameCapacity) return NameVerdict::TooLong;
  return NameVerdict::Valid;
}

QString walkTitle(NameVerdict verdict, const QString& platform, const QString& version, const QString& name)
{
  switch (verdict) {
  case NameVerdict::NotFound:
    return QString("lumrix (%1 %2) <%3> not found").arg(platform, version, name);
  case NameVerdict::DoesNotExist:
    return QString("lumrix (%1 %2) <%3> does not exist").arg(platform, version, name);
  case NameVerdict::TooLong:
    // The whole name would not fit a title either.
    return QString("lumrix (%1 %2) <%3...> name too long (%4 characters)")
        .arg(platform, version, name.left(64))
        .arg(name.size());
  case NameVerdict::Valid:
    break;
  }
  return QString("lumrix (%1 %2) opening %3").arg(platform, version, name);
}

QString openedTitle(const QString& platform, const QString& version, const QString& shownName)
{
  return QString("lumrix (%1 %2) - %3").arg(platform, version, shownName);
}

// The result is shown as eight upper-case hex digits. The unsigned cast makes -1 read as
// 0xFFFFFFFF instead of a signed number, and 5 reads as 0x00000005.
QString failedTitle(const QString& platform, const QString& version, const QString& name, int32_t result)
{
  return QString("lumrix (%1 %2) <%3> could not be opened (0x%4)")
      .arg(platform, version, name)
      .arg(QString::number((uint32_t)result, 16).toUpper(), 8, QChar('0'));
}

// Returns one step per name, in the given order, refused names included so that their titles can
// be shown. For a missing file followed by two valid ones, the second name gets Open and the third
// PlayList.
std::vector<WalkStep> walkNames(const QStringList& names, const QString& platform, const QString& version,
                                const NameTests& tests)
{
  std::vector<WalkStep> steps;
  bool opened = false;
  for (const QString& name : names) {
    WalkStep s;
    s.name = name;
    s.verdict = checkName(name, tests);
    s.title = walkTitle(s.verdict, platform, version, name);
    if (s.verdict == NameVerdict::Valid) {
      // Only a valid name sets opened, so refused names at the front do not use up the Open step.
      s.action = opened ? WalkStep::PlayList : WalkStep::Open;
      opened = true;
    }
    steps.push_back(s);
  }
  return steps;
}

// Fills out with a zero-terminated wide copy. On failure out is empty, not left with its former
// content.
bool toWideName(const QString& name, std::vector<wchar_t>& out)
{
  out.clear();
  if (name.size() >= kWideNameCapacity) return false;
  out.assign((size_t)name.size() + 1, L'\0');
  const int n = name.toWCharArray(out.data());
  // The converted length can be smaller than name.size(): where wchar_t has 32 bits, a surrogate
  // pair of two QChars becomes one character. The buffer is cut to the real length plus the
  // terminator.
  out.resize((size_t)n + 1);
  out[(size_t)n] = L'\0';
  return true;
}

QString qcDatabasePathFor(const QString& name)
{
  const QFileInfo fi(name);
  // Only the last suffix is dropped, so "/media/a.b.mov" gives "/media/a.b.qc.db". A relative name
  // is resolved against the current directory.
  return fi.absolutePath() + "/" + fi.completeBaseName() + ".qc.db";
}

// One frame's duration in whole milliseconds, rounded down: rate 30000 with scale 1001 gives 33.
// An unknown rate or scale falls back to 250.
uint32_t pollIntervalFor(int32_t rate, int32_t scale)
{
  if (rate <= 0 || scale <= 0) return 250;
  // Computed in 64 bits because 1000 times a large scale would overflow 32; the result is capped
  // before it is narrowed.
  const int64_t ms = (int64_t)1000 * scale / rate;
  return ms > 0xFFFFFFF ? 0xFFFFFFFu : (uint32_t)ms;
}

// Reads a message from another instance: either the exact greeting "hello?" or key=value pairs
// joined by '&'. Unknown keys are ignored, and a later valid pair replaces an earlier one with the
// same key.
HandOver parseHandOver(const QString& message)
{
  HandOver h;
  if (message == "hello?") {
    h.hello = true;
    return h;
  }
  for (const QString& pair : message.split('&', Qt::SkipEmptyParts)) {
    // The value is everything after the first '=': file names may hold one.
    const int eq = pair.indexOf('=');
    // Skips a part with no '=' (-1) as well as one with an empty key (0).
    if (eq <= 0) continue;
    const QString key = pair.left(eq);
    const QString value = pair.mid(eq + 1);
    if (value.isEmpty()) continue;
    if (key == "file") {
      h.file = value;
    } else if (key == "starttc") {
      h.startTc = value;
    } else if (key == "startframe") {
      bool ok = false;
      const int v = value.toInt(&ok);
      // The separate flag tells a requested frame 0 from no request; text that is not a number
      // leaves both fields as they were.
      if (ok) {
        h.hasStartFrame = true;
        h.startFrame = v;
      }
    } else if (key == "fullscreen") {
      h.fullScreen = value.toInt() != 0;
    } else if (key == "notcoverlay") {
      h.noTcOverlay = value.toInt() != 0;
    } else if (key == "disablehardware") {
      h.disableHardware = value.toInt() != 0;
    }
  }
  return h;
}

// Works on its own copy of the list. A known name moves to the front without changing the length;
// a new one is put first and the oldest entries drop off past the limit.
QStringList recentAfterChoice(QStringList recent, const QString& chosen)
{
  const int at = recent.indexOf(chosen);
  if (at >= 0) {
    recent.move(at, 0);
    return recent;
  }
  recent.prepend(chosen);
  while (recent.size() > kRecentSourcesMax) recent.removeLast();
  return recent;
}

namespace {

struct FilterEntry {
  const char* text;
  const char* patterns;
};

// Menu order of the dialog's file types. Patterns within one entry are separated by spaces, the
// form Qt expects between the parentheses, and an extension may appear under several entries.
constexpr FilterEntry kFilters[] = {
    {"All Files", "*.*"},
    {"AVI ODML", "*.avi"},
    {"QuickTime", "*.mov *.qt"},
    {"RED Camera", "*.r3d"},
    {"MXF Sony/Avid/P2/Omneon/Pinnacle/DCP", "*.mxf"},
    {"Log 10Bit", "*.cin *.dpx"},
    {"HDR YUV RAW Stream", "*.khdr *.hdr *.yuv"},
    {"YUV Stills", "*.y *.yuv *.qnt *.raw *.yuv8 *.yuv10 *.yuv16 *.v210"},
    {"Quantel", "*.vpb"},
    {"Jaleo Files", "*.js"},
    {"Avid DS-SDHD", "*.gen"},
    {"Avid OMF", "*.omf *.omfi"},
    {"AVC-HD", "*.m2ts *.mts"},
    {"MPEG-2 Files", "*.mpg *.mpeg *.m2t *.m2p *.m2v *.mts *.mp3 *.vob *.ac3"},
    {"MPEG-3 Audio", "*.mp3 *.mp2 *.mp1"},
    {"MPEG-4 Files", "*.mp4 *.mpv"},
    {"Realtime Stills", "*.dng *.rmf *.cdx *.krw *.tga *.tiff *.ari *.jp2"},
    {"Importable Stills",
     "*.bmp *.sgi *.psd *.vsr *.ras *.jpg *.dib *.gif *.jpeg *.pic *.pict *.png *.rla *.rle *.sun"},
    {"Windows Media", "*.wmv"},
    {"Matroska", "*.mkv"},
    {"Phantom Cine", "*.cine"},
    {"Grass Valley GXF", "*.gxf"},
    {"Leitch/Harris", "*.lxf"},
    {"Iridas IHSS", "*.ihss"},
    {"IFX Piranha", "*.arc"},
    {"Video Toaster", "*.rtv"},
    {"Real Time Index", "*.rtin *.ruzuvor"},
    {"Component Files", "*.lum *.luma *.rmy *.bmy *.red *.blu *.grn"},
    {"DVS Video", "*.dvs"},
    {"VC-1", "*.vc1"},
    {"Film Strip", "*.flm"},
    {"Stereo 3D", "*.stereo *.kv3d"},
    {"Audio Files",
     "*.wav *.bwf *.aif *.aiff *.mp3 *.8svx *.au *.avr *.gsm *.hcom *.iff *.pcm *.sf *.smp *.snd *.voc *.wve"},
};

} // namespace

QString openDialogFilter()
{
  QStringList entries;
  // Each entry becomes a name followed by its patterns, for example "AVI ODML (*.avi)".
  for (const FilterEntry& f : kFilters) entries << QString("%1 (%2)").arg(f.text, f.patterns);
  return entries.join(";;") + "\nAll Files (*.*)";
}
