// The recent list as another program reads the settings file: thirteen
// activations keep the newest twelve, a listed file stays where it is.
#include <gtest/gtest.h>

#include <QSettings>

#include "browserfixtures.h"
#include "recentlist.h"

namespace {

// "recent/000".. as python's configparser reads them from the file.
std::vector<std::string> readByConfigparser(const std::string& conf)
{
  const std::string out = lumrixtest::run(
      "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1]); "
      "print('\\n'.join(c['recent'][k] for k in sorted(c['recent'])))\" '" + conf + "'");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= out.size() && !out.empty()) {
    const size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

TEST(RecentList, ThirteenActivationsKeepTheNewestTwelve)
{
  LUMRIX_NEED_TOOLS("python3");
  browsertest::app();
  const std::string d = browsertest::folder("recentlist");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(d + "/config"));
  const std::string conf = d + "/config/Corvane/voVozoVedorev.conf";
  EXPECT_FALSE(browser::hasRecent());
  browser::addRecent("/media/clip0.mxf");
  EXPECT_TRUE(browser::hasRecent());
  EXPECT_EQ(readByConfigparser(conf), std::vector<std::string>({"/media/clip0.mxf"}));
  for (int i = 1; i < 13; ++i) browser::addRecent(QStringLiteral("/media/clip%1.mxf").arg(i));
  std::vector<std::string> want;
  for (int i = 12; i >= 1; --i) want.push_back("/media/clip" + std::to_string(i) + ".mxf");
  EXPECT_EQ(readByConfigparser(conf), want);
  // Listed already, in another letter case: nothing moves.
  browser::addRecent("/MEDIA/CLIP5.MXF");
  EXPECT_EQ(readByConfigparser(conf), want);
  EXPECT_EQ(browser::recentIndex("/media/clip12.mxf"), 0);
  EXPECT_EQ(browser::recentIndex("/media/Clip1.mxf"), 11);
  EXPECT_EQ(browser::recentIndex("/media/clip0.mxf"), -1);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(d + "/unused"));
}

} // namespace
