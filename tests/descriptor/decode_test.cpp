// Decoding into the records: the shipped example field by field, and the decoding rules.
#include "descriptor/decode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace descriptor {
namespace {

// Decodes content that must be valid, recording a test failure with the decoder's message
// otherwise. It returns the records either way, so each test goes straight on to checking fields.
XmlApplication decodeOk(const std::string& content) {
  XmlApplication application;
  const auto error = decode(content, application);
  EXPECT_FALSE(error) << error->message;
  return application;
}

// Reads a file from the examples directory under APIDOC_SOURCE_DIR, which the build must define. A
// file that cannot be read gives back an empty string, which ShopExampleFieldByField asserts
// against.
std::string readExample(const std::string& name) {
  std::ifstream file(std::string(APIDOC_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Checks every record the shop example decodes into, including fields that must stay empty, false
// or zero where the example leaves them out.
TEST(Decode, ShopExampleFieldByField) {
  const std::string content = readExample("shop.xml");
  ASSERT_FALSE(content.empty());
  const XmlApplication app = decodeOk(content);

  // XMLName holds the element's namespace and local name; with no namespace in scope, Space is
  // empty.
  EXPECT_EQ(app.XMLName.Space, "");
  EXPECT_EQ(app.XMLName.Local, "application");
  EXPECT_EQ(app.ApplicationName, "Shop");
  EXPECT_EQ(app.PackageName, "shop");
  EXPECT_EQ(app.Desc, "Shop back end");

  const auto& controllers = app.Controllers.ControllerList;
  ASSERT_EQ(controllers.size(), 2u);
  const XmlController& user = controllers[0];
  EXPECT_EQ(user.Name, "user");
  EXPECT_EQ(user.Desc, "Users");
  EXPECT_EQ(user.Dir, "sys");
  EXPECT_FALSE(user.SkipLogin);
  // Controllers carry their own ApplicationName and PackageName, which this example leaves unset.
  EXPECT_EQ(user.ApplicationName, "");
  // Where each controller's element name is in the content.
  EXPECT_EQ(user.Offset, content.find("<controller ") + 1);
  EXPECT_EQ(user.PackageName, "");
  ASSERT_EQ(user.Apis.size(), 2u);

  const XmlApi& list = user.Apis[0];
  EXPECT_EQ(list.Name, "list");
  EXPECT_EQ(list.Desc, "List users");
  EXPECT_EQ(list.Function, "listUsers");
  EXPECT_EQ(list.Table, "t_user");
  EXPECT_EQ(list.Method, "GET");
  ASSERT_EQ(list.ParamList.size(), 2u);
  const XmlApiParam& page = list.ParamList[0];
  EXPECT_EQ(page.Name, "page");
  EXPECT_EQ(page.TransType, "query");
  EXPECT_EQ(page.Type, "int");
  EXPECT_EQ(page.Desc, "Page number");
  EXPECT_EQ(page.Ref, "paging");
  EXPECT_TRUE(page.Must);
  EXPECT_EQ(page.DefaultValue, "1");
  const XmlApiParam& name = list.ParamList[1];
  EXPECT_EQ(name.Name, "name");
  EXPECT_FALSE(name.Must);
  EXPECT_EQ(name.Ref, "");
  EXPECT_EQ(name.DefaultValue, "");
  EXPECT_EQ(list.Return.Success.Ref, "UserList");
  EXPECT_EQ(list.Return.Success.Desc, "The users");
  EXPECT_EQ(list.Return.Failure.Ref, "Error");
  EXPECT_EQ(list.Return.Failure.Desc, "Failed");

  // Method is kept as written, whether or not it is an HTTP verb in upper case: "fetch" here,
  // "Post" below.
  const XmlApi& sync = user.Apis[1];
  EXPECT_EQ(sync.Method, "fetch");
  ASSERT_EQ(sync.ParamList.size(), 1u);
  EXPECT_FALSE(sync.ParamList[0].Must);
  // DefaultValue stays text, so "false" is kept as a string rather than converted.
  EXPECT_EQ(sync.ParamList[0].DefaultValue, "false");
  EXPECT_EQ(sync.Return.Success.Ref, "");
  EXPECT_EQ(sync.Return.Failure.Desc, "");

  const XmlController& login = controllers[1];
  EXPECT_EQ(login.Name, "login");
  // The search starts one byte past the first controller's '<', so it finds the second tag; the +1
  // again steps over '<' to the element name.
  EXPECT_EQ(login.Offset, content.find("<controller ", user.Offset) + 1);
  EXPECT_TRUE(login.SkipLogin);
  ASSERT_EQ(login.Apis.size(), 1u);
  EXPECT_EQ(login.Apis[0].Method, "Post");
  EXPECT_EQ(login.Apis[0].Return.Failure.Desc, "Refused");

  ASSERT_EQ(app.Tables.TableList.size(), 1u);
  const XmlTable& table = app.Tables.TableList[0];
  EXPECT_EQ(table.XMLName.Local, "table");
  EXPECT_EQ(table.XMLName.Space, "");
  EXPECT_EQ(table.Name, "t_user");
  EXPECT_EQ(table.Desc, "Users");
  // ImportDateTime defaults to false when the table does not set it.
  EXPECT_FALSE(table.ImportDateTime);
  ASSERT_EQ(table.ColumnList.size(), 2u);
  const XmlColumn& id = table.ColumnList[0];
  EXPECT_EQ(id.Name, "id");
  EXPECT_EQ(id.Caption, "Id");
  EXPECT_TRUE(id.IsPK);
  EXPECT_TRUE(id.AutoIncrement);
  EXPECT_FALSE(id.IsNull);
  EXPECT_FALSE(id.IsIndex);
  EXPECT_FALSE(id.IsUnique);
  // Size is converted to an integer during decoding, unlike DefaultValue.
  EXPECT_EQ(id.Size, 20);
  EXPECT_EQ(id.Type, "long");
  EXPECT_EQ(id.DbType, "BIGINT");
  EXPECT_EQ(id.DefaultValue, "");
  EXPECT_TRUE(table.ColumnList[1].IsIndex);
  EXPECT_EQ(table.ColumnList[1].Size, 64);

  ASSERT_EQ(app.Beans.BeanList.size(), 1u);
  const XmlBean& bean = app.Beans.BeanList[0];
  EXPECT_EQ(bean.XMLName.Local, "bean");
  EXPECT_EQ(bean.Name, "User");
  EXPECT_EQ(bean.Desc, "A user");
  EXPECT_EQ(bean.Inher, "");
  ASSERT_EQ(bean.PropList.size(), 2u);
  EXPECT_EQ(bean.PropList[0].Name, "id");
  EXPECT_EQ(bean.PropList[0].Caption, "Id");
  EXPECT_EQ(bean.PropList[0].Type, "long");
  EXPECT_EQ(bean.PropList[0].DefaultValue, "0");
  EXPECT_EQ(bean.PropList[1].Type, "string");
}

// A bare root with no attributes or children decodes without error into empty strings and empty
// lists.
TEST(Decode, MinimalDescriptorIsEmpty) {
  const XmlApplication app = decodeOk("<application/>");
  EXPECT_EQ(app.XMLName.Local, "application");
  EXPECT_EQ(app.ApplicationName, "");
  EXPECT_TRUE(app.Controllers.ControllerList.empty());
  EXPECT_TRUE(app.Tables.TableList.empty());
  EXPECT_TRUE(app.Beans.BeanList.empty());
}

// Elements and attributes match by local name only. Here a:name, z:desc and x:controllers all fill
// their fields, even though z and x are never declared.
TEST(Decode, NamesMatchByLocalNameWhateverThePrefix) {
  const XmlApplication app = decodeOk(
      "<a:application xmlns:a=\"urn:app\" a:name=\"N\" z:desc=\"D\">"
      "<x:controllers><controller name=\"c\"/></x:controllers>"
      "<tables xmlns=\"urn:default\"><table name=\"t\"/><q:table xmlns:q=\"urn:q\"/><z:table/></tables>"
      "<beans><a:bean xmlns:a=\"urn:inner\"/><a:bean/><xml:bean/></beans>"
      "</a:application>");
  EXPECT_EQ(app.XMLName.Space, "urn:app");
  EXPECT_EQ(app.XMLName.Local, "application");
  EXPECT_EQ(app.ApplicationName, "N");
  EXPECT_EQ(app.Desc, "D");
  ASSERT_EQ(app.Controllers.ControllerList.size(), 1u);
  EXPECT_EQ(app.Controllers.ControllerList[0].Name, "c");

  // Space: the bound URI, the default namespace, or an unbound prefix as written.
  const auto& tables = app.Tables.TableList;
  // All three table elements are kept despite differing namespaces, one of them with an undeclared
  // prefix.
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].XMLName.Space, "urn:default");
  EXPECT_EQ(tables[1].XMLName.Space, "urn:q");
  EXPECT_EQ(tables[2].XMLName.Space, "z");
  EXPECT_EQ(tables[2].XMLName.Local, "table");
  const auto& beans = app.Beans.BeanList;
  ASSERT_EQ(beans.size(), 3u);
  EXPECT_EQ(beans[0].XMLName.Space, "urn:inner");
  EXPECT_EQ(beans[1].XMLName.Space, "urn:app");  // the inner binding ended with its element
  // The xml prefix needs no declaration; it is always bound to the fixed XML namespace URI.
  EXPECT_EQ(beans[2].XMLName.Space, "http://www.w3.org/XML/1998/namespace");
}

TEST(Decode, NamesWithTwoColonsHaveNoPrefix) {
  // Their local name is the whole name, so they name no field and are skipped.
  const XmlApplication app = decodeOk(
      "<application name=\"n\" a:b:name=\"not the name\" x:y:z=\"1\">"
      "<a:b:c q=\"1\"><controllers><controller name=\"inside\"/></controllers></a:b:c>"
      "<x:y:controllers><controller name=\"skipped\"/></x:y:controllers>"
      "<controllers><controller name=\"c\" p:q:skip_login=\"yes\"/></controllers>"
      "</application>");
  // a:b:name has the local name "a:b:name", so the plain name attribute stays in effect.
  EXPECT_EQ(app.ApplicationName, "n");
  // The controllers inside a:b:c are not read, because that unknown element is skipped with all it
  // contains; x:y:controllers is skipped the same way.
  ASSERT_EQ(app.Controllers.ControllerList.size(), 1u);
  EXPECT_EQ(app.Controllers.ControllerList[0].Name, "c");
  // p:q:skip_login is skipped, so SkipLogin keeps its default. The value "yes" is never converted
  // and so raises no error.
  EXPECT_FALSE(app.Controllers.ControllerList[0].SkipLogin);
}

// An undeclared prefix on the root is not an error; it becomes Space exactly as written.
TEST(Decode, UndeclaredPrefixOnTheRootIsAccepted) {
  const XmlApplication app = decodeOk("<p:application name=\"x\"></p:application>");
  EXPECT_EQ(app.XMLName.Space, "p");
  EXPECT_EQ(app.ApplicationName, "x");
}

TEST(Decode, LastDuplicateAttributeWins) {
  const XmlApplication app = decodeOk(
      "<application name=\"first\" name='second'><controllers>"
      "<controller skip_login=\"true\" skip_login=\"\"/></controllers></application>");
  // Repeating an attribute is accepted, and the last occurrence sets the field.
  EXPECT_EQ(app.ApplicationName, "second");
  // An empty skip_login converts to false and overrides the earlier true.
  EXPECT_FALSE(app.Controllers.ControllerList.at(0).SkipLogin);
}

// Repeated controllers elements add to the one list rather than replacing it. A controller placed
// directly under application is not at its level and is skipped.
TEST(Decode, RepeatedSingleElementsDecodeIntoTheSameRecord) {
  const XmlApplication app = decodeOk(
      "<application>"
      "<controllers><controller name=\"a\"/></controllers>"
      "<controller name=\"misplaced\"/>"
      "<controllers><controller name=\"b\"/><controller name=\"c\"/></controllers>"
      "<controllers><controller name=\"d\"><api name=\"x\">"
      "<return><success ref=\"S1\" desc=\"first\"/><failure ref=\"F\"/></return>"
      "<param name=\"p1\"/>"
      "<return><success ref=\"S2\"/></return>"
      "<param name=\"p2\"/>"
      "</api></controller></controllers>"
      "</application>");
  const auto& list = app.Controllers.ControllerList;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[1].Name, "b");
  EXPECT_EQ(list[2].Name, "c");
  EXPECT_EQ(list[3].Name, "d");
  const XmlApi& api = list[3].Apis.at(0);
  EXPECT_EQ(api.Return.Success.Ref, "S2");      // overwritten by the second <return>
  EXPECT_EQ(api.Return.Success.Desc, "first");  // kept: the second did not name it
  EXPECT_EQ(api.Return.Failure.Ref, "F");
  // Params on both sides of the second return still land in ParamList, in document order.
  ASSERT_EQ(api.ParamList.size(), 2u);
  EXPECT_EQ(api.ParamList[0].Name, "p1");
  EXPECT_EQ(api.ParamList[1].Name, "p2");
}

// Text, CDATA, comments and processing instructions in the root are passed over, and an unknown
// element is skipped with everything inside it. Names are case-sensitive, so Name, ImportDateTime
// and Controllers match nothing.
TEST(Decode, UnknownAttributesAndElementsAreSkipped) {
  const XmlApplication app = decodeOk(
      "<application version=\"2\" name=\"n\" Name=\"case matters\">\n"
      "  text <![CDATA[ <controllers> ]]> &amp; <!-- <controllers/> --> <?pi data?>\n"
      "  <extra a=\"1\"><controllers><controller name=\"hidden\"/></controllers><x/></extra>\n"
      "  <tables><column name=\"wrong level\"/><table ImportDateTime=\"true\" name=\"t\"/></tables>\n"
      "  <Controllers><controller/></Controllers>\n"
      "</application>");
  EXPECT_EQ(app.ApplicationName, "n");
  EXPECT_TRUE(app.Controllers.ControllerList.empty());
  ASSERT_EQ(app.Tables.TableList.size(), 1u);
  EXPECT_FALSE(app.Tables.TableList[0].ImportDateTime);
  // A column directly under tables belongs to no table and is dropped.
  EXPECT_TRUE(app.Tables.TableList[0].ColumnList.empty());
}

TEST(Decode, SkippedElementsAreStillChecked) {
  XmlApplication app;
  // The undefined entity sits in an element that is otherwise ignored, yet it still fails the
  // whole decode.
  const auto error = decode("<application><extra><deep a=\"&bogus;\"/></extra></application>", app);
  ASSERT_TRUE(error);
  // The message gives the line and the entity as it was written.
  EXPECT_EQ(error->message, "XML syntax error on line 1: invalid character entity &bogus;");
}

// Attribute values get XML line-end normalization and reference expansion; all other white space
// is kept as written.
TEST(Decode, AttributeValueText) {
  struct Case {
    const char* what;
    std::string value;  // as written between double quotes
    std::string decoded;
  };
  // Line ends are normalized before references are expanded. A CR written as &#13; therefore
  // survives, while a literal CR turns into LF.
  const Case cases[] = {
      {"CR LF becomes LF, tab stays", "a\r\n\tb", "a\n\tb"},
      {"lone CR becomes LF", "a\rb\r\r\nc", "a\nb\n\nc"},
      {"LF stays, no collapsing", " a \n  b ", " a \n  b "},
      {"five named references", "&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"replacement not rescanned", "&amp;lt;", "&lt;"},
      {"referenced CR is kept", "a&#13;\nb", "a\r\nb"},
      {"other quote inside", "it's", "it's"},
      {"> and ]] are fine", "a>b]]c", "a>b]]c"},
      {"UTF-8", "caf\u00e9 \U0001f600", "caf\u00e9 \U0001f600"},
  };
  for (const auto& c : cases) {
    // Each value is wrapped in double quotes, so only the single quote may appear unescaped inside
    // it.
    const XmlApplication app = decodeOk("<application desc=\"" + c.value + "\"/>");
    EXPECT_EQ(app.Desc, c.decoded) << c.what;
  }
  // Decimal and hex character references, with or without leading zeros, expand to UTF-8 sequences
  // of one to four bytes.
  EXPECT_EQ(decodeOk("<application desc=\"&#65;&#x42;&#x00e9;&#x1F600;&#0000067;\"/>").Desc,
            "AB\u00e9\U0001f600C");
  // Single-quoted values may hold double quotes unescaped.
  EXPECT_EQ(decodeOk("<application desc='say \"hi\"'/>").Desc, "say \"hi\"");
  // White space, CR LF included, is allowed around the equals sign and before the tag's end.
  EXPECT_EQ(decodeOk("<application\r\n\tdesc\n=\n'x'\n/>").Desc, "x");
}

// The reader decodes a tag's values one after another into a buffer that grows as they come: the
// values decoded before it grew must still read back whole, and so must the names read with them.
TEST(Decode, DecodedValuesOfOneTagSurviveTheirBufferGrowing) {
  // Builds a value of the given size in which every seventh byte, starting with the first, is
  // written as &amp;. It returns that value with the text it must decode to. For size 100 that is
  // 15 references and 85 letters, 160 bytes written.
  auto decodedValue = [](char letter, std::size_t size) {
    std::string written, decoded;
    for (std::size_t i = 0; i < size; ++i) {
      written += i % 7 == 0 ? std::string("&amp;") : std::string(1, letter);
      decoded += i % 7 == 0 ? '&' : letter;
    }
    return std::pair{written, decoded};
  };
  // Sizes climb from 100 to 3000, each at least twice the one before. Later values of this one tag
  // are therefore decoded while the earlier ones are already held.
  const auto [name, nameDecoded] = decodedValue('n', 100);
  const auto [caption, captionDecoded] = decodedValue('c', 300);
  const auto [type, typeDecoded] = decodedValue('t', 700);
  const auto [dbtype, dbtypeDecoded] = decodedValue('d', 1500);
  const auto [value, valueDecoded] = decodedValue('v', 3000);
  const XmlApplication app =
      decodeOk("<application><tables><table name=\"t\"><column name=\"" + name + "\" caption=\"" + caption +
               "\" isPK=\"true\" type=\"" + type + "\" dbtype=\"" + dbtype + "\" default-value=\"" + value +
               "\"/></table></tables></application>");
  const XmlColumn& column = app.Tables.TableList.at(0).ColumnList.at(0);
  EXPECT_EQ(column.Name, nameDecoded);
  EXPECT_EQ(column.Caption, captionDecoded);
  EXPECT_TRUE(column.IsPK);
  EXPECT_EQ(column.Type, typeDecoded);
  EXPECT_EQ(column.DbType, dbtypeDecoded);
  EXPECT_EQ(column.DefaultValue, valueDecoded);
}

// Plain runs of text and values are skipped many bytes at a time; each byte that needs a look of
// its own must be found wherever it falls in a run, up to the run's very end.
TEST(Decode, SpecialBytesAnywhereInALongRun) {
  struct Case {
    const char* what;
    std::string bytes;    // put inside a run of 40 plain bytes, at every offset
    std::string outcome;  // what they decode to, or the message
  };
  const std::string kSyntax = "XML syntax error on line 1: ";
  // Cases inside a quoted attribute value. CR becomes LF, references expand, and allowed
  // characters or valid UTF-8 pass through. A control byte, a bad UTF-8 byte, '<' or "]]>" each
  // fail with their own message.
  const Case values[] = {
      {"tab", "\t", "\t"},
      {"line feed", "\n", "\n"},
      {"carriage return", "\r", "\n"},
      {"reference", "&amp;", "&"},
      {"reference among bytes kept as they are", "\xc3\xa9']&lt;\x7f\r\n", "\xc3\xa9']<\x7f\n"},
      {"other quote", "'", "'"},
      {"bracket", "]", "]"},
      {"delete", "\x7f", "\x7f"},
      {"two-byte character", "\xc3\xa9", "\xc3\xa9"},
      {"control", "\x01", kSyntax + "illegal character code U+0001"},
      {"stray continuation byte", "\x80", kSyntax + "invalid UTF-8"},
      {"less-than", "<", kSyntax + "unescaped < inside quoted string"},
      {"CDATA end", "]]>", kSyntax + "unescaped ]]> not in CDATA section"},
      // The first fault counts, wherever the fast scan stops.
      {"control before less-than", "\x01<", kSyntax + "illegal character code U+0001"},
      {"bad byte before CDATA end", "\xff]]>", kSyntax + "invalid UTF-8"},
      {"control before a bad reference", "\x02&x;", kSyntax + "illegal character code U+0002"},
      {"less-than before control", "<\x01", kSyntax + "unescaped < inside quoted string"},
  };
  // Cases in the root's character data, which is only checked, never kept, so an empty outcome
  // means the decode succeeds.
  const Case texts[] = {
      {"carriage return", "\r", ""},
      {"quotes", "\"'", ""},
      {"reference", "&lt;", ""},
      {"control", "\x1f", kSyntax + "illegal character code U+001F"},
      {"byte 0xFF", "\xff", kSyntax + "invalid UTF-8"},
      {"CDATA end", "]]>", kSyntax + "unescaped ]]> not in CDATA section"},
      {"unknown reference", "&x;", kSyntax + "invalid character entity &x;"},
      {"control before CDATA end", "\x01]]>", kSyntax + "illegal character code U+0001"},
      {"bad byte before a bad reference", "\x80&x;", kSyntax + "invalid UTF-8"},
      {"CDATA end before a bad byte", "]]>\x80", kSyntax + "unescaped ]]> not in CDATA section"},
  };
  // Each run is read once near the end of the content and once far from it, where the scanners
  // read ahead without counting what is left: the white space after the root element moves the
  // end away and is never read.
  for (const std::string& tail : {std::string(), std::string(200, ' ')}) {
    // Each case goes at every offset from 0 to 40 within the run, so it falls at its start, its
    // middle and its very end.
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'a');
      const std::string after(40 - at, 'b');
      for (const Case& c : values) {
        XmlApplication app;
        // The tail after the root is never read, so it moves where the content ends but must not
        // change the outcome.
        const auto error = decode("<application desc=\"" + before + c.bytes + after + "\"/>" + tail, app);
        // On success the whole value must read back with the run around it intact; on a fault,
        // only the message is compared.
        EXPECT_EQ(error ? error->message : std::string(app.Desc),
                  c.outcome.starts_with(kSyntax) ? c.outcome : before + c.outcome + after)
            << c.what << " at " << at << ", " << tail.size() << " bytes after";
      }
      for (const Case& c : texts) {
        XmlApplication app;
        const auto error = decode("<application>" + before + c.bytes + after + "</application>" + tail, app);
        EXPECT_EQ(error ? error->message : "", c.outcome)
            << c.what << " at " << at << ", " << tail.size() << " bytes after";
        // The same after a line feed and spaces, as a tag's indentation starts.
        std::string indentation(at + 1, ' ');
        // The first of the at + 1 bytes becomes a line feed. With at = 3, for example, the case
        // follows a line feed and three spaces.
        indentation.front() = '\n';
        const auto indented =
            decode("<application>" + indentation + c.bytes + after + "</application>" + tail, app);
        // Only the line number in a fault's message changes, from 1 to 2; a success still expects
        // no message.
        std::string outcome = c.outcome;
        if (outcome.starts_with(kSyntax))
          outcome = "XML syntax error on line 2: " + outcome.substr(kSyntax.size());
        EXPECT_EQ(indented ? indented->message : "", outcome)
            << c.what << " after a line feed and " << at << " spaces, " << tail.size() << " bytes after";
      }
    }
  }
}

// Boolean and integer attributes are trimmed and parsed during decoding. An empty one leaves false
// or 0 rather than failing.
TEST(Decode, ConversionsInPlace) {
  const XmlApplication app = decodeOk(
      "<application><tables><table><column isNull=\" true \" isPK=\"\" isIndex=\"F\" autoIncrement=\"False\""
      " isUnique=\"FALSE \" size=\" 42 \"/><column size=\"\"/><column size=\"+7\"/>"
      "<column size=\"-9223372036854775808\"/></table></tables>"
      "<controllers><controller skip_login=\"1\"><api><param must=\"T\"/></api></controller></controllers>"
      "</application>");
  const auto& columns = app.Tables.TableList.at(0).ColumnList;
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_TRUE(columns[0].IsNull);
  EXPECT_FALSE(columns[0].IsPK);
  EXPECT_FALSE(columns[0].IsIndex);
  EXPECT_FALSE(columns[0].AutoIncrement);
  EXPECT_FALSE(columns[0].IsUnique);
  EXPECT_EQ(columns[0].Size, 42);
  EXPECT_EQ(columns[1].Size, 0);
  EXPECT_EQ(columns[2].Size, 7);
  // The lowest 64-bit value is accepted, so sizes are not restricted to non-negative numbers.
  EXPECT_EQ(columns[3].Size, INT64_MIN);
  EXPECT_TRUE(app.Controllers.ControllerList.at(0).SkipLogin);
  EXPECT_TRUE(app.Controllers.ControllerList.at(0).Apis.at(0).ParamList.at(0).Must);
}

// Once the root element closes, nothing after it is read. This holds whether the tail is a second
// root, bad bytes, an unterminated comment, a declaration or a stray end tag, for both the
// empty-element and the start/end form of the root.
TEST(Decode, ReadingStopsAfterTheRootElement) {
  const std::string tails[] = {
      "<application/>",        "<config/>",   "garbage & < ]]> \xff\xfe", "<!-- unterminated",
      "<?xml version=\"9\"?>", "</mismatch>",
  };
  for (const std::string& tail : tails) {
    EXPECT_EQ(decodeOk("<application name=\"a\"/>" + tail).ApplicationName, "a") << tail;
    EXPECT_EQ(decodeOk("<application name=\"b\"></application>" + tail).ApplicationName, "b") << tail;
  }
}

TEST(Decode, WhatComesBeforeTheRootIsCheckedAndIgnored) {
  // A byte order mark, the declaration, another processing instruction, a DOCTYPE with an internal
  // subset, a comment and text all come before the root and are passed over. The '>' inside the
  // comment and inside the quoted default must not end the DOCTYPE early.
  const XmlApplication app = decodeOk(
      "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
      "<?xml-stylesheet href=\"x\"?>\n"
      "<!DOCTYPE application [\n"
      "  <!ENTITY e \"not available later\">\n"
      "  <!-- a '>' in a comment -->\n"
      "  <!ATTLIST application name CDATA \">\">\n"
      "]>\n"
      "<!-- comment -->text<application name=\"x\"/>");
  EXPECT_EQ(app.ApplicationName, "x");
}

TEST(Decode, DeclarationAcceptedForms) {
  // Each declaration, whatever its version, quoting or spelling, must let the root after it
  // decode.
  const char* declarations[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<?xml version='1.0' encoding='utf-8'?>",
      "<?xml encoding=\"uTf-8\"?>",
      "<?xml?>",
      "<?xml version = \"1.1\" encoding = \"latin1\"?>",  // not name=value: not looked at
      "<?xml version=1.1?>",
      "<?XML version=\"2.0\"?>",  // target is not xml
      "<?xml version=\"1.0?>",    // no closing quote: no value
  };
  for (const char* declaration : declarations) {
    EXPECT_EQ(decodeOk(std::string(declaration) + "<application name=\"ok\"/>").ApplicationName, "ok")
        << declaration;
  }
}

}  // namespace
}  // namespace descriptor
