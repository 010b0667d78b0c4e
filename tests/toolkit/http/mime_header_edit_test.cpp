#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/mime_header.h"

namespace {

using http_test::Fields;
using http_test::fieldsOf;

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

void load(MimeHeader& h, const char* text) {
  h.m_options.m_httpHeader = true;
  h.loadMimeHeaderText(text, nullptr, 0, CharBuilder(), nullptr);
}

struct SetCase {
  const char* header;
  const char* name;
  const char* value;  // null: none
  bool front, keepEmpty;
  Fields after;
};

TEST(MimeHeaderEdit, SetFieldEx) {
  const SetCase cases[] = {
      {"A: 1\r\n\r\n", "B", "2", false, false, {{"A", "1"}, {"B", "2"}}},
      {"A: 1\r\n\r\n", "B", "2", true, false, {{"B", "2"}, {"A", "1"}}},
      {"A: 1\r\nB: 2\r\n\r\n", "a", " 9 ", false, false, {{"a", "9"}, {"B", "2"}}},
      {"X: 1\r\nA: 2\r\nx: 3\r\nX: 4\r\n\r\n", "X", "5", true, false, {{"X", "5"}, {"A", "2"}}},
      {"X: 1\r\nA: 2\r\nx: 3\r\n\r\n", "X", " \t ", false, false, {{"A", "2"}}},
      {"X: 1\r\nA: 2\r\nx: 3\r\n\r\n", "X", "", false, false, {{"A", "2"}}},
      {"X: 1\r\nA: 2\r\nx: 3\r\n\r\n", "X", nullptr, false, true, {{"A", "2"}}},
      {"A: 1\r\n\r\n", "E", "", true, true, {{"E", ""}, {"A", "1"}}},
      {"A: 1\r\n\r\n", "E", "", false, true, {{"A", "1"}, {"E", ""}}},
      {"E: 1\r\nA: 2\r\n\r\n", "e", " ", false, true, {{"e", ""}, {"A", "2"}}},
      {"A: 1\r\n\r\n", "", "v", false, false, {{"A", "1"}}},
      {"A: 1\r\n\r\n", nullptr, "v", false, true, {{"A", "1"}}},
  };
  for (const SetCase& c : cases) {
    MimeHeader h;
    load(h, c.header);
    h.setFieldEx(c.name, c.value, c.front, c.keepEmpty, nullptr);
    EXPECT_EQ(fieldsOf(h), c.after) << c.header << " / " << c.name;
  }
}

TEST(MimeHeaderEdit, SetFieldFromItsOwnField) {
  MimeHeader h;
  load(h, "A: 1\r\nB: 2\r\na: 3\r\n\r\n");
  h.setFieldFrom(*h.fieldAt(2), nullptr);
  EXPECT_EQ(fieldsOf(h), (Fields{{"a", "3"}, {"B", "2"}}));
}

TEST(MimeHeaderEdit, CollapseMultiple) {
  MimeHeader h;
  load(h, "Accept: a\r\nX: 1\r\naccept: b\r\nACCEPT: c\r\n\r\n");
  h.collapseMultiple("accept", nullptr);
  EXPECT_EQ(fieldsOf(h), (Fields{{"Accept", "a,b,c"}, {"X", "1"}}));
  h.collapseMultiple("X", nullptr);
  h.collapseMultiple("", nullptr);
  h.collapseMultiple(nullptr, nullptr);
  EXPECT_EQ(fieldsOf(h), (Fields{{"Accept", "a,b,c"}, {"X", "1"}}));
}

TEST(MimeHeaderEdit, Removal) {
  const char* const text = "Set-Cookie: a\r\nX-One: 1\r\nSET-COOKIE: b\r\nx-two: 2\r\nset-cookie: c\r\n\r\n";
  MimeHeader h;
  load(h, text);
  h.removeField("set-cookie", false);
  EXPECT_EQ(fieldsOf(h), (Fields{{"X-One", "1"}, {"SET-COOKIE", "b"}, {"x-two", "2"}, {"set-cookie", "c"}}));
  h.removeField("Set-Cookie", true);
  EXPECT_EQ(fieldsOf(h), (Fields{{"X-One", "1"}, {"x-two", "2"}}));
  h.removeField("", true);
  h.removeField(nullptr, true);
  h.removeField("X-On", true);
  EXPECT_EQ(h.numFields(), 2);

  load(h, text);
  h.removeFieldsWithPrefix("x-");
  EXPECT_EQ(fieldsOf(h), (Fields{{"Set-Cookie", "a"}, {"SET-COOKIE", "b"}, {"set-cookie", "c"}}));
  h.removeFieldAt(1);
  h.removeFieldAt(7);
  h.removeFieldAt(-1);
  EXPECT_EQ(fieldsOf(h), (Fields{{"Set-Cookie", "a"}, {"set-cookie", "c"}}));

  load(h, "Content-Type: a\r\nX: 1\r\ncontent-disposition: b\r\nContent-Transfer-Encoding: c\r\nContent-Id: d\r\n\r\n");
  h.removeAllButContentFields();
  EXPECT_EQ(fieldsOf(h),
            (Fields{{"Content-Type", "a"}, {"content-disposition", "b"}, {"Content-Transfer-Encoding", "c"}}));

  load(h, "A:\r\nB: 1\r\nC:  \r\n\r\n");
  h.removeEmptyFields();
  EXPECT_EQ(fieldsOf(h), (Fields{{"B", "1"}}));
}

TEST(MimeHeaderEdit, AddMoveReplace) {
  MimeHeader h;
  load(h, "A: 1\r\nB: 2\r\n\r\n");
  h.addField("A", "3", false, nullptr);
  h.addField("Z", "0", true, nullptr);
  h.addField("Q", nullptr, true, nullptr);
  h.appendNewField("N", nullptr, nullptr);
  EXPECT_EQ(fieldsOf(h), (Fields{{"Z", "0"}, {"A", "1"}, {"B", "2"}, {"A", "3"}, {"N", ""}}));
  h.moveFieldToEnd("a");
  EXPECT_EQ(fieldsOf(h), (Fields{{"Z", "0"}, {"B", "2"}, {"A", "3"}, {"N", ""}, {"A", "1"}}));
  h.appendField(nullptr);
  h.insertFieldAtFront(nullptr);
  EXPECT_EQ(h.numFields(), 5);

  VexmoorLog log;
  log.setVerbose(true);
  h.replaceInValues("3", "three", &log);
  h.replaceInValues("", "x", &log);
  CharBuilder text;
  log.getText(text);
  EXPECT_NE(str(text).find("updated A to [three]"), std::string::npos) << str(text);
  h.replaceInValues("three", nullptr, nullptr);
  CharBuilder value;
  ASSERT_TRUE(h.getFieldValueWithPrefix("A", "", value));
  EXPECT_EQ(str(value), "");
}

TEST(MimeHeaderEdit, Reading) {
  MimeHeader h;
  load(h,
       "Content-Type: multipart/form-data; boundary=\"a;b\"; charset=utf-8\r\n"
       "Accept: text/html\r\nAccept: application/json\r\nX-Id: Abc-123\r\n\r\n");
  EXPECT_TRUE(h.hasField("accept"));
  EXPECT_FALSE(h.hasField("accep"));
  EXPECT_FALSE(h.hasField(""));
  EXPECT_EQ(h.getField(nullptr), nullptr);
  EXPECT_EQ(h.fieldAt(4), nullptr);
  EXPECT_EQ(h.fieldAt(-1), nullptr);
  CharBuilder out;
  EXPECT_FALSE(h.getFieldName(9, out));
  EXPECT_TRUE(h.getFieldValueN("Acceptance", 6, out));
  EXPECT_EQ(str(out), "text/html");
  out.clear();
  EXPECT_FALSE(h.getFieldValueN("Accept", 5, out));
  EXPECT_TRUE(h.getFieldValueWithPrefix("accept", "application/", out));
  EXPECT_EQ(str(out), "application/json");
  out.clear();
  EXPECT_FALSE(h.getFieldValueWithPrefix("accept", "Application/", out));
  EXPECT_TRUE(h.hasFieldWithValue("ACCEPT", "Application/JSON"));
  EXPECT_FALSE(h.hasFieldWithValue("ACCEPT", "application"));
  EXPECT_TRUE(h.fieldValueMatches("x-id", "abc-*", true));
  EXPECT_FALSE(h.fieldValueMatches("x-id", "abc-*", false));
  EXPECT_TRUE(h.fieldValueMatches("accept", "*json", false));

  EXPECT_TRUE(h.getFieldAttribute("content-type", "BOUNDARY", out, nullptr));
  EXPECT_EQ(str(out), "a;b");
  EXPECT_TRUE(h.getFieldAttribute("content-type", "charset", out, nullptr));
  EXPECT_EQ(str(out), "utf-8");
  EXPECT_FALSE(h.getFieldAttribute("content-type", "name", out, nullptr));
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_FALSE(h.getFieldAttribute("content-type", "bound", out, nullptr));
  EXPECT_FALSE(h.getFieldAttribute("x-none", "a", out, nullptr));
  EXPECT_FALSE(h.getFieldAttribute(nullptr, "a", out, nullptr));

  std::uint32_t expected = 0;
  for (const auto& [name, value] : fieldsOf(h)) expected += name.size() + value.size() + 4;
  EXPECT_EQ(h.totalTextSize(), expected);
  EXPECT_EQ(h.approxSize(), 240u);
}

TEST(MimeHeaderEdit, CopyAndMerge) {
  MimeHeader a, b;
  a.m_options.m_mailHeader = true;
  a.m_allowFolding = false;
  a.loadMimeHeaderText("Subject: caf\xE9\r\nX: 1\r\n\r\n", nullptr, 0, CharBuilder(), nullptr);
  ASSERT_EQ(a.getCodePage(), 1252);
  b.copyFrom(a);
  EXPECT_EQ(b.getCodePage(), 1252);
  EXPECT_FALSE(b.m_allowFolding);
  EXPECT_TRUE(b.m_options.m_mailHeader);
  EXPECT_EQ(fieldsOf(b), fieldsOf(a));
  b.copyFieldsFrom(a);
  EXPECT_EQ(b.getCodePage(), 0);
  EXPECT_EQ(fieldsOf(b), fieldsOf(a));

  MimeHeader c, d;
  load(c, "X: 1\r\nContent-Type: a\r\nReceived: r\r\nY: 2\r\nY: 3\r\nMessage-ID: m\r\n\r\n");
  load(d, "x: 0\r\n\r\n");
  d.appendMissingFieldsFrom(c, nullptr);
  EXPECT_EQ(fieldsOf(d), (Fields{{"x", "0"}, {"Y", "2"}}));
  load(d, "x: 0\r\nZ: 9\r\n\r\n");
  d.mergeFieldsFrom(c, nullptr);
  EXPECT_EQ(
      fieldsOf(d),
      (Fields{{"X", "1"}, {"Z", "9"}, {"Content-Type", "a"}, {"Received", "r"}, {"Y", "3"}, {"Message-ID", "m"}}));
  d.clear();
  EXPECT_EQ(d.numFields(), 0);
}

TEST(MimeHeaderEdit, AllowEncodingAndInvalidFields) {
  MimeHeader h;
  load(h, "A: 1\r\nB: 2\r\n\r\n");
  h.setAllowEncodingAll(true);
  EXPECT_TRUE(h.fieldAt(0)->m_allowEncoding);
  EXPECT_TRUE(h.fieldAt(1)->m_allowEncoding);
  // A field whose tag went wrong is passed over by every operation.
  MimeField* broken = h.fieldAt(0);
  broken->m_fieldTag = 0;
  EXPECT_FALSE(h.hasField("A"));
  EXPECT_EQ(h.fieldAt(0), nullptr);
  EXPECT_EQ(h.totalTextSize(), 1u + 1u + 4u);
  EXPECT_EQ(h.numFields(), 2);
  h.setField("A", "3", nullptr);
  EXPECT_EQ(h.numFields(), 3);
  // Taken out of the list, not deleted: it is not known to be a field.
  h.removeEmptyFields();
  EXPECT_EQ(fieldsOf(h), (Fields{{"B", "2"}, {"A", "3"}}));
  broken->m_fieldTag = kMimeFieldTag;
  delete broken;
}

}  // namespace
