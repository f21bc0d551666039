/*
 * Builds the list of copy tool profiles and translates between them and the process texts the user
 * picks. The list starts with built-in verbs, followed by profiles read from numbered XML
 * resources. exportProcessTexts offers mostly descriptions, and exportStepFromChoice leads the
 * chosen text back to a profile name through findWexlProfile. The order of the list matters,
 * because lookups take the first match and fall back to the first entry.
 */
#include "wexlprofile.h"

#include <QDomDocument>
#include <QFile>

const char kWrapSameAsSource[] = "Wrap clip - Same as source";

static void initExportResources() { Q_INIT_RESOURCE(exportprofiles); }

namespace {

// Text that is no whole number or does not fit 32 bits gives 0: "1920" becomes 1920, while "12.5"
// and "3000000000" both become 0.
int32_t toInt(const QString& text)
{
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok, 10);
  if (!ok || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

// Accepts a word or a plain number: "high" gives 100 and "77" gives 77. Words must match in case,
// so "High" falls through to toInt and gives 0.
int32_t toProfile(const QString& text)
{
  static const struct {
    const char* word;
    int32_t value;
  } words[] = {{"baseline", 66}, {"main", 77}, {"high", 100}, {"high10", 110}, {"high422", 122}, {"high444", 244}};
  for (const auto& w : words)
    if (text == QLatin1String(w.word)) return w.value;
  return toInt(text);
}

WexlProfile verb(const char* name, const char* desc, const char* ext = "")
{
  WexlProfile p;
  p.name = QString::fromUtf8(name);
  p.desc = QString::fromUtf8(desc);
  p.ext = QString::fromUtf8(ext);
  return p;
}

} // namespace

WexlProfile::WexlProfile(const QString& path)
{
  if (!path.isEmpty()) load(path);
}

// A file that cannot be opened or parsed leaves the fields as they were and loaded unset. Only
// direct children of the root element are read, and a repeated tag overwrites the earlier value.
void WexlProfile::load(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QDomDocument doc;
  if (!doc.setContent(&file)) return;
  for (QDomNode n = doc.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    if (e.isNull()) continue;
    setField(e.tagName(), e.text());
  }
  loaded = true;
}

void WexlProfile::setField(const QString& tag, const QString& text)
{
  const struct {
    const char* tag;
    QString* field;
  } strings[] = {{"name", &name}, {"desc", &desc}, {"codec", &codec}, {"ext", &ext}, {"flags", &flags}};
  for (const auto& s : strings)
    if (tag == QLatin1String(s.tag)) {
      *s.field = text;
      return;
    }
  // Kept apart from the number table because this tag may hold a word. Tags found in none of the
  // tables are ignored.
  if (tag == QLatin1String("profile")) {
    profile = toProfile(text);
    return;
  }
  const struct {
    const char* tag;
    int32_t* field;
  } numbers[] = {{"filetype", &filetype},         {"codecid", &codecid},       {"width", &width},
                 {"height", &height},             {"bitcount", &bitcount},     {"keyframe", &keyframe},
                 {"samplerate", &samplerate},     {"bitspersample", &bitspersample},
                 {"kilobyterate", &kilobyterate}, {"level", &level},           {"encodemode", &encodemode},
                 {"ipdistance", &ipdistance},     {"scenedetect", &scenedetect}};
  for (const auto& n : numbers)
    if (tag == QLatin1String(n.tag)) {
      *n.field = toInt(text);
      return;
    }
}

void loadWexlProfiles(WexlProfileList& list)
{
  // Has to come before the search below, which looks for the files among these resources.
  initExportResources();
  list << verb("copy", "copy the whole file") << verb("wrap", "re wrap file or part of a file")
       << verb("index", "create an RUZuvor for a file", "rtin")
       << verb("mp4faststart", "re wrap mp4 for fast start playback online")
       << verb("caption", "#- Extract captions from a file(see types below)", "cc") << verb("cardinfo", "cardinfo")
       << verb("dir", "dir") << verb("mkdir", "mkdir") << verb("clipfiles", "clipfiles") << verb("md5", "create md5")
       << verb("xmp", "create xmp") << verb("picon", "create picon") << verb("metadata", "show metadata")
       << verb("getCopyInOut", "get the extents required for a pfr, or use them with a temp file")
       << verb("examine", "Show file info");
  QStringList paths;
  // Counts up from profile000.xml and stops at the first gap: if 002 is absent, 003 is not looked
  // for.
  for (int n = 0;; ++n) {
    const QString path = QStringLiteral(":/profile%1.xml").arg(n, 3, 10, QLatin1Char('0'));
    if (!QFile::exists(path)) break;
    paths << path;
  }
  for (const QString& path : paths) list << WexlProfile(path);
}

// Matches name or description without regard to case. Empty or unknown text gives the first entry,
// which is "copy" in a list freshly filled by loadWexlProfiles; only an empty list gives an empty
// profile.
WexlProfile findWexlProfile(const WexlProfileList& list, const QString& text)
{
  if (list.isEmpty()) return WexlProfile();
  if (text.isEmpty()) return list.first();
  for (const WexlProfile& p : list)
    if (p.name.compare(text, Qt::CaseInsensitive) == 0 || p.desc.compare(text, Qt::CaseInsensitive) == 0) return p;
  return list.first();
}

// Leaves out copy, wrap and index by name and puts the fixed wrap text first. The other entries
// show their description, so "md5" appears as "create md5".
QStringList exportProcessTexts(const WexlProfileList& list)
{
  QStringList texts{QString::fromUtf8(kWrapSameAsSource)};
  for (const WexlProfile& p : list)
    if (p.name != QLatin1String("copy") && p.name != QLatin1String("wrap") && p.name != QLatin1String("index"))
      texts << p.desc;
  return texts;
}

QExportValues exportStepFromChoice(const QString& server, const QString& process, const QString& target, bool verify)
{
  QExportValues step;
  step.server = server;
  step.profile = process;
  step.target = target;
  step.verify = verify;
  // This text is neither name nor description of a built-in verb, so a lookup could fall back to
  // "copy"; it is therefore mapped to "wrap" directly.
  if (process == QLatin1String(kWrapSameAsSource)) {
    step.wexlProfile = QStringLiteral("wrap");
  } else {
    WexlProfileList list;
    loadWexlProfiles(list);
    step.wexlProfile = findWexlProfile(list, process).name;
  }
  return step;
}
