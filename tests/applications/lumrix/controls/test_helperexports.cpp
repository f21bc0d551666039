// The paint helpers are entries of the lumrix program itself, so that the
// libraries it loads draw as its panels do.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "toolrun.h"

namespace {

TEST(PaintHelpers, TheProgramExportsTheFourHelpers)
{
  LUMRIX_NEED_TOOLS("nm");
  std::string out;
  if (FILE* p = popen("nm -DC --defined-only '" LUMRIX_PROGRAM "'", "r")) {
    char line[1024];
    while (fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  ASSERT_FALSE(out.empty());
  for (const char* entry : {" T modifyPalette(QWidget*)\n", " T drawText(QPainter*, QFont, QString, QRect, int, bool, bool, int)\n",
                            " T drawTitleText(QPainter*, QFont, QString, QRect, int, bool, bool, int)\n",
                            " T drawItemSelected(QPainter*, QRect)\n"})
    EXPECT_NE(out.find(entry), std::string::npos) << entry;
}

}  // namespace
