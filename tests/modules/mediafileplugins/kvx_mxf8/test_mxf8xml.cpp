// The side-file XML writer: its exact bytes (CR LF, two-blank indents,
// elements of text on one line), escaped text and attribute values that an
// XML parser reads back as given, and its failures.
#include <gtest/gtest.h>

#include <string>

#include "../plugin_test_util.h"
#include "toolrun.h"
#include "xml_writer.h"

namespace {

using namespace mxfw;

TEST(Mxf8XmlWriter, WritesTheDeclarationIndentedElementsAndCrLfLines)
{
  pt::TempDir dir;
  const std::string path = dir.path() + "/a.xml";
  XmlWriter* w = nullptr;
  ASSERT_EQ(xml_writer_open(path.c_str(), &w), 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(xml_writer_element_start(w, "A"), 1);
  EXPECT_EQ(xml_writer_attribute(w, "x", "1"), 1);
  EXPECT_EQ(xml_writer_element_start(w, "B"), 1);
  EXPECT_EQ(xml_writer_character_data(w, "t"), 1);
  EXPECT_EQ(xml_writer_element_end(w, "B"), 1);
  EXPECT_EQ(xml_writer_element_start(w, "Empty"), 1);
  EXPECT_EQ(xml_writer_element_end(w, "Empty"), 1);
  EXPECT_EQ(xml_writer_element_end(w, "A"), 1);
  // An attribute after the start tag is closed is refused.
  EXPECT_EQ(xml_writer_attribute(w, "late", "1"), 0);
  xml_writer_close(&w);
  EXPECT_EQ(w, nullptr);
  xml_writer_close(&w); // a second close finds no writer
  EXPECT_EQ(lumrixtest::slurp(path), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
                                     "<A x=\"1\">\r\n"
                                     "  <B>t</B>\r\n"
                                     "  <Empty></Empty>\r\n"
                                     "</A>\r\n");
}

// A clip or user name with markup in it stays text: the parser gives back
// exactly what was written, and the document stays one element.
TEST(Mxf8XmlWriter, TextAndValuesWithMarkupReadBackAsGiven)
{
  LUMRIX_NEED_TOOLS("python3");
  pt::TempDir dir;
  const std::string path = dir.path() + "/b.xml";
  const std::string nasty = "a<b>&c\"d'e</Name><Evil/>";
  XmlWriter* w = nullptr;
  ASSERT_EQ(xml_writer_open(path.c_str(), &w), 1);
  ASSERT_EQ(xml_writer_element_start(w, "Clip"), 1);
  ASSERT_EQ(xml_writer_attribute(w, "title", nasty.c_str()), 1);
  ASSERT_EQ(xml_writer_element_start(w, "Name"), 1);
  ASSERT_EQ(xml_writer_character_data(w, nasty.c_str()), 1);
  ASSERT_EQ(xml_writer_element_end(w, "Name"), 1);
  ASSERT_EQ(xml_writer_element_end(w, "Clip"), 1);
  xml_writer_close(&w);
  const std::string got = lumrixtest::run(
      "python3 -c \"import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
      "print(len(list(r)), r.get('title'), r.find('Name').text, sep='|')\" '" + path + "'");
  EXPECT_EQ(got, "1|" + nasty + "|" + nasty);
}

TEST(Mxf8XmlWriter, AFileThatCannotBeMadeGivesNoWriter)
{
  pt::TempDir dir;
  XmlWriter* w = nullptr;
  EXPECT_EQ(xml_writer_open((dir.path() + "/missing/c.xml").c_str(), &w), 0);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(xml_writer_element_start(w, "A"), 0);
}

// Characters XML 1.0 forbids (control characters, a cut or overlong UTF-8
// sequence, a surrogate, U+FFFF) are dropped: xmllint reads the document and
// the text keeps every allowed character, tab, accents and emoji included.
TEST(Mxf8XmlWriter, CharactersXmlForbidsAreDropped)
{
  LUMRIX_NEED_TOOLS("xmllint");
  pt::TempDir dir;
  const std::string path = dir.path() + "/d.xml";
  const std::string given = std::string("a\x01" "b\x1f\tc\xc3\xa9" "d\xc3" "e\xc0\xaf" "f\xed\xa0\x80g\xef\xbf\xbfh\xf0\x9f\x8e\xac'i");
  XmlWriter* w = nullptr;
  ASSERT_EQ(xml_writer_open(path.c_str(), &w), 1);
  ASSERT_EQ(xml_writer_element_start(w, "Name"), 1);
  ASSERT_EQ(xml_writer_attribute(w, "v", given.c_str()), 1);
  ASSERT_EQ(xml_writer_character_data(w, given.c_str()), 1);
  ASSERT_EQ(xml_writer_element_end(w, "Name"), 1);
  EXPECT_EQ(xml_writer_close(&w), 1);
  EXPECT_EQ(lumrixtest::run("xmllint --noout '" + path + "' 2>&1"), "");
  EXPECT_EQ(lumrixtest::run("xmllint --xpath 'string(/Name)' '" + path + "'"), "ab\tc\xc3\xa9" "defgh\xf0\x9f\x8e\xac'i");
  const std::string body = lumrixtest::slurp(path);
  EXPECT_NE(body.find("v=\"ab\tc\xc3\xa9" "defgh\xf0\x9f\x8e\xac&apos;i\""), std::string::npos) << body;
}

} // namespace
