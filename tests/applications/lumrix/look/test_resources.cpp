// Every resource name the program's sources spell out (":/..." texts and
// the url(:/...) of style sheets) names a resource that is there: a file
// that opens, a picture that loads, a folder that lists. Names built from
// parts (%1 the theme, %2 ... further parts) are resolved for each theme.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "look_support.h"
#include "browserpictures.h"

// The resources of the static library join the program only when named.
static void registerAllResources()
{
  Q_INIT_RESOURCE(lumrixlook);
  Q_INIT_RESOURCE(wavevectorimages);
  Q_INIT_RESOURCE(audioimages);
  Q_INIT_RESOURCE(webplayer);
  Q_INIT_RESOURCE(exportprofiles);
}

namespace {

const char* const kThemes[] = {"default", "corvaneqc", "corvaneqcgen2"};

struct Use {
  std::string file;
  int line;
  QString name;
};

// The string literals of a C++ source (comments skipped), each with its line.
std::vector<std::pair<int, std::string>> literals(const std::string& text)
{
  std::vector<std::pair<int, std::string>> out;
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      --i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); ++i)
        if (text[i] == '\n') ++line;
      ++i;
    } else if (c == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '"') {
      std::string s;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          s += text[i];
          ++i;
        }
        s += text[i];
      }
      out.emplace_back(line, s);
    }
  }
  return out;
}

std::vector<Use> resourceUses()
{
  std::vector<Use> uses;
  const std::filesystem::path root(LUMRIX_APPLICATIONS_DIR);
  const QRegularExpression url(QStringLiteral("url\\((:/[^)]*)\\)"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& lit : literals(text.str())) {
      const QString s = QString::fromStdString(lit.second);
      if (s.startsWith(":/") && !s.startsWith("://")) uses.push_back({entry.path().string(), lit.first, s});
      auto it = url.globalMatch(s);
      while (it.hasNext()) uses.push_back({entry.path().string(), lit.first, it.next().captured(1)});
    }
  }
  return uses;
}

// A program of its own beside lumrix (applications/NAME with NAME.qrc)
// carries its own resources: the names its resource file gives, each
// standing for a file that exists. Empty for the programs this test's
// resource tree serves.
QSet<QString> ownResources(const std::string& sourceFile)
{
  const std::filesystem::path root(LUMRIX_APPLICATIONS_DIR);
  const std::filesystem::path rel = std::filesystem::path(sourceFile).lexically_relative(root);
  if (rel.empty() || rel.begin() == rel.end()) return {};
  const std::filesystem::path dir = root / *rel.begin();
  const std::filesystem::path qrc = dir / (rel.begin()->string() + ".qrc");
  QSet<QString> names;
  QFile f(QString::fromStdString(qrc.string()));
  QDomDocument doc;
  if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f)) return names;
  const QDomNodeList groups = doc.elementsByTagName(QStringLiteral("qresource"));
  for (int g = 0; g < groups.size(); ++g) {
    const QDomElement group = groups.at(g).toElement();
    const QString prefix = group.attribute(QStringLiteral("prefix"), QStringLiteral("/"));
    const QDomNodeList files = group.elementsByTagName(QStringLiteral("file"));
    for (int i = 0; i < files.size(); ++i) {
      const QDomElement e = files.at(i).toElement();
      if (!QFileInfo::exists(QString::fromStdString((dir / e.text().toStdString()).string()))) continue;
      const QString name = e.attribute(QStringLiteral("alias"), e.text());
      names.insert(QStringLiteral(":") + (prefix.endsWith('/') ? prefix : prefix + '/') + name);
    }
  }
  return names;
}

// Every path in the resource tree, folders with a trailing slash.
QSet<QString> resourceTree()
{
  QSet<QString> all;
  QDirIterator it(":/", QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    all.insert(it.fileInfo().isDir() ? path + "/" : path);
  }
  return all;
}

// A name whose parts %2, %3 ... are open: the resources it can stand for.
QStringList resolve(const QString& pattern, const QSet<QString>& tree)
{
  QStringList pieces = pattern.split(QRegularExpression(QStringLiteral("%[1-9]")));
  for (QString& piece : pieces) piece = QRegularExpression::escape(piece);
  const QString rx = pieces.join(QStringLiteral("[^/]+"));
  const QRegularExpression re(QStringLiteral("^") + rx + QStringLiteral("$"));
  QStringList out;
  for (const QString& p : tree)
    if (re.match(p).hasMatch()) out << p;
  return out;
}

bool loads(const QString& name, const QSet<QString>& tree, QString* why)
{
  if (name.endsWith('/')) {
    if (tree.contains(name)) return true;
    *why = "no such folder";
    return false;
  }
  // The media browser draws its pictures under their resource names.
  if (!QFile::exists(name) && !browser::picture(name).isNull()) return true;
  if (!QFile::exists(name)) {
    *why = "no such resource";
    return false;
  }
  if (name.endsWith(".png") && QPixmap(name).isNull()) {
    *why = "not a picture";
    return false;
  }
  return true;
}

}  // namespace

TEST(ResourceNames, EveryNameTheSourcesUseResolves)
{
  looktest::app();
  registerAllResources();
  initLookResources();
  const QSet<QString> tree = resourceTree();
  const std::vector<Use> uses = resourceUses();
  ASSERT_GT(uses.size(), 20u) << "the walk found the sources";
  const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
  for (const Use& u : uses) {
    const std::string where = u.file + ":" + std::to_string(u.line) + " " + u.name.toStdString();
    if (u.name.contains('<') || u.name.contains("...")) continue;  // a pattern in prose
    const QSet<QString> own = ownResources(u.file);
    if (!own.isEmpty()) {
      EXPECT_TRUE(own.contains(u.name)) << where << ": not in its program's resource file";
      continue;
    }
    if (!u.name.contains(placeholder)) {
      QString why;
      EXPECT_TRUE(loads(u.name, tree, &why)) << where << ": " << why.toStdString();
      continue;
    }
    // Built from parts: %1 of a theme name is each theme; other parts must
    // stand for at least one resource that loads.
    QStringList variants;
    if (u.name.startsWith(":/images/%1/"))
      for (const char* t : kThemes) variants << QString(u.name).replace("%1", t);
    else
      variants << u.name;
    for (const QString& v : variants) {
      if (!v.contains(placeholder)) {
        QString why;
        EXPECT_TRUE(loads(v, tree, &why)) << where << " as " << v.toStdString() << ": " << why.toStdString();
        continue;
      }
      const QStringList found = resolve(v, tree);
      EXPECT_FALSE(found.isEmpty()) << where << " as " << v.toStdString() << ": nothing matches";
      for (const QString& f : found) {
        QString why;
        EXPECT_TRUE(loads(f, tree, &why)) << where << " as " << f.toStdString() << ": " << why.toStdString();
      }
    }
  }
}

// The names the buttons build from their theme id: every image button of
// each theme's layout has its idle and select pictures.
TEST(ResourceNames, EveryImageButtonOfEachThemeHasItsPictures)
{
  looktest::app();
  initLookResources();
  for (const char* theme : kThemes) {
    QFile file(QString(":/images/%1/layout.xml").arg(theme));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << theme;
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&file)) << theme;
    const QDomNodeList buttons = doc.elementsByTagName("button");
    ASSERT_GT(buttons.count(), 20) << theme;
    for (int i = 0; i < buttons.count(); ++i) {
      const QDomElement b = buttons.at(i).toElement();
      if (b.firstChildElement("textOnly").text() == "1") continue;
      const QString id = b.attribute("id");
      for (const char* state : {"idle", "select"}) {
        const QString path = QString(":/images/%1/%2/%3.png").arg(theme, state, id);
        EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
      }
    }
  }
}

// The About picture and the Captions menu's mark are real pictures.
TEST(ResourceNames, AboutPictureAndCaptionMarkAreDrawn)
{
  looktest::app();
  initLookResources();
  for (const char* name : {":/images/kvapp.png", ":/images/menu_notify.png"}) {
    const QImage image(name);
    ASSERT_FALSE(image.isNull()) << name;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 4) << name << " is more than a flat box";
  }
}
