// Every failure message of the decoder, with its line number where it has one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "descriptor/decode.hpp"

namespace descriptor {
namespace {

// Decodes into a fresh record and returns only the message; a successful decode gives a text that
// no expected message equals, so it fails the comparison instead of reading an empty result.
std::string decodeMessage(const std::string& content) {
  XmlApplication application;
  const auto error = decode(content, application);
  return error ? error->message : "<no error>";
}

// One decode to check: `what` labels the failure output, and `message` is the exact text expected.
struct Case {
  const char* what;
  std::string content;
  std::string message;
};

void expectMessages(const std::vector<Case>& cases) {
  // EXPECT_EQ does not stop the loop, so every case is checked and each failure is tagged with its
  // label.
  for (const auto& c : cases) EXPECT_EQ(decodeMessage(c.content), c.message) << c.what;
}

// Syntax errors read as this prefix, then the line number, a colon, a space and the fault.
const std::string kSyntax = "XML syntax error on line ";

// With no element at all, whatever else the content holds (blanks, a declaration, comments, text
// with references, a doctype), the message is a bare EOF with no line number.
TEST(DecodeMessages, NoRootElement) {
  expectMessages({
      {"empty content", "", "EOF"},
      {"white space only", " \r\n\t\n", "EOF"},
      {"declaration and comment", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "EOF"},
      {"text only", "just text &amp; more", "EOF"},
      {"doctype only", "<!DOCTYPE application [<!ENTITY a \"b\">]>", "EOF"},
  });
}

// The root is matched case-sensitively by its name after one prefix is dropped, as soon as its
// start tag is read: an unclosed <config> still gets this message rather than EOF, and a name with
// two colons keeps both colons and is not taken as application.
TEST(DecodeMessages, WrongRootElement) {
  expectMessages({
      {"other name", "<config/>", "expected element type <application> but have <config>"},
      {"letter case", "<Application name=\"x\"></Application>",
       "expected element type <application> but have <Application>"},
      {"prefixed", "<p:config xmlns:p=\"urn:p\"/>", "expected element type <application> but have <config>"},
      {"checked before the rest is read", "<config>",
       "expected element type <application> but have <config>"},
      {"two colons: no prefix", "<p:q:application/>",
       "expected element type <application> but have <p:q:application>"},
  });
}

// Values are converted after references are replaced and surrounding white space is trimmed: a
// space, Yes and a tab parse as Yes, a lone space as the empty string, and &quot;1&#10; as a quote
// and 1, its line feed trimmed, the quote shown escaped. Attributes are converted in every
// element, even in tables, and the first bad one in document order wins, but only once the whole
// tag has passed the syntax check. 9223372036854775808 is one past the largest signed 64-bit
// value.
TEST(DecodeMessages, ConversionErrors) {
  const std::string controller = "<application><controllers><controller ";
  const std::string column = "<application><tables><table><column ";
  expectMessages({
      {"boolean", controller + "skip_login=\"yes\"/></controllers></application>",
       "parse boolean: parsing \"yes\": invalid syntax"},
      {"blank boolean", controller + "skip_login=\" \"/></controllers></application>",
       "parse boolean: parsing \"\": invalid syntax"},
      {"boolean of a param",
       "<application><controllers><controller><api><param "
       "must=\"on\"/></api></controller></controllers></application>",
       "parse boolean: parsing \"on\": invalid syntax"},
      {"boolean in an unused table", column + "isPK=\" Yes\t\"/></table></tables></application>",
       "parse boolean: parsing \"Yes\": invalid syntax"},
      {"integer syntax", column + "size=\"0x10\"/></table></tables></application>",
       "parse integer: parsing \"0x10\": invalid syntax"},
      {"integer range", column + "size=\"9223372036854775808\"/></table></tables></application>",
       "parse integer: parsing \"9223372036854775808\": value out of range"},
      {"quoting after references", column + "size=\"&quot;1&#10;\"/></table></tables></application>",
       "parse integer: parsing \"\\\"1\": invalid syntax"},
      {"first bad attribute in document order",
       column + "isUnique=\"x\" isNull=\"y\"/></table></tables></application>",
       "parse boolean: parsing \"x\": invalid syntax"},
      {"the whole tag is read first", column + "isPK=\"x\" size=></table></tables></application>",
       kSyntax + "1: unquoted or missing attribute value in element"},
  });
}

// The declaration is checked wherever it appears, even inside the root or after comments; the
// version is checked before the encoding whatever their written order, an empty version or
// encoding is still rejected, and a quote or tab in the value is shown escaped.
TEST(DecodeMessages, Declaration) {
  expectMessages({
      {"version", "<?xml version=\"1.1\"?><application/>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"version quoted", "<?xml version='1\"0'?><application/>",
       "xml: unsupported version \"1\\\"0\"; only version 1.0 is supported"},
      {"encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><application/>",
       "xml: encoding \"ISO-8859-1\" declared but no converter for other character sets is available"},
      {"version before encoding", "<?xml encoding=\"latin1\" version=\"2\"?>",
       "xml: unsupported version \"2\"; only version 1.0 is supported"},
      {"inside the root", "<application>\n<?xml encoding='GBK'?></application>",
       "xml: encoding \"GBK\" declared but no converter for other character sets is available"},
      {"after the comments", "<!-- a -->\n<?xml encoding=\"\tx\"?>",
       "xml: encoding \"\\tx\" declared but no converter for other character sets is available"},
      {"empty version", "<?xml version=\"\"?><application/>",
       "xml: unsupported version \"\"; only version 1.0 is supported"},
      {"empty encoding", "<?xml version=\"1.0\" encoding=''?><application/>",
       "xml: encoding \"\" declared but no converter for other character sets is available"},
  });
}

TEST(DecodeMessages, UnexpectedEof) {
  expectMessages({
      {"inside the root", "<application>\n<controllers>\n  ", kSyntax + "3: unexpected EOF"},
      {"inside the root's start tag", "\n<application name=\"x\"", kSyntax + "2: unexpected EOF"},
      {"inside a name", "<applic", kSyntax + "1: unexpected EOF"},
      // A name that is no name already comes before the end of the content.
      {"inside a name that is no name", "<application>\n<1a", kSyntax + "2: invalid XML name: 1a"},
      {"inside a name with a bad byte", "<application><a\xff", kSyntax + "1: invalid XML name: a\xff"},
      {"inside a name cut in a character", "<application x\xc3", kSyntax + "1: invalid XML name: x\xc3"},
      {"inside a target that is no name", "<?-x", kSyntax + "1: invalid XML name: -x"},
      {"after <", "<application>\n<", kSyntax + "2: unexpected EOF"},
      {"inside a value", "<application name=\"a\nb", kSyntax + "2: unexpected EOF"},
      {"inside an end tag", "<application></application", kSyntax + "1: unexpected EOF"},
      {"inside a comment", "<!-- a\n-", kSyntax + "2: unexpected EOF"},
      {"inside a declaration", "<?xml version=\"1.0\"", kSyntax + "1: unexpected EOF"},
      {"inside a doctype", "<!DOCTYPE a [\n<!-- x -->", kSyntax + "2: unexpected EOF"},
      {"inside a reference", "<application name=\"&am", kSyntax + "1: unexpected EOF"},
      {"inside a numeric reference", "<application>&#x4", kSyntax + "1: unexpected EOF"},
      {"CDATA", "<application><![CDATA[ a\n\n]]", kSyntax + "3: unexpected EOF in CDATA section"},
      {"CDATA opener", "<application><![CDA", kSyntax + "1: unexpected EOF"},
  });
}

TEST(DecodeMessages, Tags) {
  // Kept in a vector so the same cases can run a second time, padded, below.
  std::vector<Case> cases({
      {"mismatched end", "<application>\n  <a>\n  </b>\n</application>",
       kSyntax + "3: element <a> closed by </b>"},
      {"mismatched prefixed end", "<application><p:a></q:b></application>",
       kSyntax + "1: element <a> closed by </b>"},
      {"end under another prefix bound to the same namespace",
       "<application xmlns:p=\"u\" xmlns:q=\"u\">\n<p:controllers></q:controllers></application>",
       kSyntax + "2: element <controllers> closed by </controllers>"},
      {"end under another prefix", "<application><p:a></a></application>",
       kSyntax + "1: element <a> closed by </a>"},
      {"mismatched names with two colons", "<application><a:b:c></a:b:d></application>",
       kSyntax + "1: element <a:b:c> closed by </a:b:d>"},
      {"end before the root", "\n</application>", kSyntax + "2: unexpected end element </application>"},
      {"blank after <", "<application>\n< controllers/>", kSyntax + "2: expected element name after <"},
      {"line feed after < is not counted", "<application>\n<\n",
       kSyntax + "2: expected element name after <"},
      {"blank after </", "<application></ application>", kSyntax + "1: expected element name after </"},
      {"junk in an end tag", "<application></application\n x>",
       kSyntax + "2: invalid characters between </application and >"},
      {"junk in a prefixed end tag", "<application><p:a></p:a/>",
       kSyntax + "1: invalid characters between </a and >"},
      {"digit first", "<application><1st/></application>", kSyntax + "1: invalid XML name: 1st"},
      {"dot first", "<.application/>", kSyntax + "1: invalid XML name: .application"},
      {"hyphen first in an attribute", "<application -x=\"1\"/>", kSyntax + "1: invalid XML name: -x"},
      {"not a name character", "<application><a\u00d7b/></application>",
       kSyntax + "1: invalid XML name: a\u00d7b"},
      {"invalid UTF-8 in a name", "<application><a\xff/></application>",
       kSyntax + "1: invalid XML name: a\xff"},
      {"no attribute name", "<application =\"x\"/>", kSyntax + "1: expected attribute name in element"},
      {"no =", "<application name/>", kSyntax + "1: attribute name without = in element"},
      {"no = before a value", "<application\nname\n\"x\"/>",
       kSyntax + "3: attribute name without = in element"},
      {"unquoted", "<application name=x/>", kSyntax + "1: unquoted or missing attribute value in element"},
      {"missing value", "<application name=/>",
       kSyntax + "1: unquoted or missing attribute value in element"},
      {"slash without >", "<application/ >", kSyntax + "1: expected /> in element"},
      {"target missing", "<? xml?><application/>", kSyntax + "1: expected target name after <?"},
      {"bad target", "<?1x?><application/>", kSyntax + "1: invalid XML name: 1x"},
  });
  // First with each fault at or near the true end of the content.
  expectMessages(cases);
  // Again far from the end of the content, where the scanners read ahead without counting what
  // is left: nothing after a fault is read, so the white space added changes no message.
  for (Case& c : cases) c.content += std::string(100, ' ');
  expectMessages(cases);
}

// Only the five named entities, in lower case, are accepted, and each needs its semicolon; a
// numeric reference takes decimal digits or a lower-case x and hex digits. The message quotes what
// was read up to the byte that ended the reference: &#12a; shows &#12, and &#X41; shows &#. A code
// above U+10FFFF, even one too long for any integer, is an invalid entity rather than an illegal
// character. ]]> is refused in text, in values and before the root, and ]]]> contains it.
TEST(DecodeMessages, Values) {
  expectMessages({
      {"< in a value", "<application desc=\"a<b\"/>", kSyntax + "1: unescaped < inside quoted string"},
      {"< in a single-quoted value", "<application\n desc='\"<'/>",
       kSyntax + "2: unescaped < inside quoted string"},
      {"unknown entity", "<application desc=\"&nbsp;\"/>", kSyntax + "1: invalid character entity &nbsp;"},
      {"no semicolon", "<application desc=\"&lt\"/>",
       kSyntax + "1: invalid character entity &lt (no semicolon)"},
      {"bare ampersand", "<application desc=\"a & b\"/>",
       kSyntax + "1: invalid character entity & (no semicolon)"},
      {"empty name", "<application desc=\"&;\"/>", kSyntax + "1: invalid character entity &;"},
      {"case matters", "<application desc=\"&AMP;\"/>", kSyntax + "1: invalid character entity &AMP;"},
      {"digits then junk", "<application desc=\"&#12a;\"/>",
       kSyntax + "1: invalid character entity &#12 (no semicolon)"},
      {"upper-case X", "<application desc=\"&#X41;\"/>",
       kSyntax + "1: invalid character entity &# (no semicolon)"},
      {"no digits", "<application desc=\"&#x;\"/>", kSyntax + "1: invalid character entity &#x;"},
      {"above U+10FFFF", "<application desc=\"&#x110000;\"/>",
       kSyntax + "1: invalid character entity &#x110000;"},
      {"far above", "<application desc=\"&#99999999999999999999;\"/>",
       kSyntax + "1: invalid character entity &#99999999999999999999;"},
      {"in character data", "<application>\n\n&copy;</application>",
       kSyntax + "3: invalid character entity &copy;"},
      {"]]> in text", "<application>a]]>b</application>", kSyntax + "1: unescaped ]]> not in CDATA section"},
      {"]]> in a value", "<application desc=\"]]]>\"/>", kSyntax + "1: unescaped ]]> not in CDATA section"},
      {"]]> before the root", "]]>", kSyntax + "1: unescaped ]]> not in CDATA section"},
  });
}

TEST(DecodeMessages, Characters) {
  expectMessages({
      {"UTF-16 with a byte order mark", std::string("\xff\xfe<\0a\0", 6), kSyntax + "1: invalid UTF-8"},
      {"bad byte in a value", "<application desc=\"\n\xc3(\n\"/>", kSyntax + "3: invalid UTF-8"},
      {"surrogate encoded", "<application>\xed\xa0\x80</application>", kSyntax + "1: invalid UTF-8"},
      {"overlong", "<application desc=\"\xc0\xbc\"/>", kSyntax + "1: invalid UTF-8"},
      {"in CDATA", "<application><![CDATA[\xf8]]></application>", kSyntax + "1: invalid UTF-8"},
      {"control character", "<application desc=\"a\x01\"/>", kSyntax + "1: illegal character code U+0001"},
      {"NUL in text", std::string("<application>\n") + '\0' + "</application>",
       kSyntax + "2: illegal character code U+0000"},
      {"U+FFFF", "<application desc=\"\xef\xbf\xbf\"/>", kSyntax + "1: illegal character code U+FFFF"},
      {"reference to NUL", "<application desc=\"&#0;\"/>", kSyntax + "1: illegal character code U+0000"},
      {"reference to U+FFFE", "<application desc=\"&#xfffe;\"/>",
       kSyntax + "1: illegal character code U+FFFE"},
      {"reference to a surrogate", "<application desc=\"&#xD800;\"/>",
       kSyntax + "1: illegal character code U+D800"},
      {"the first bad character counts", "<application desc=\"\x01\xff\"/>",
       kSyntax + "1: illegal character code U+0001"},
      {"a syntax error after a bad character comes second", "<application desc=\"\xff&bad;\"/>",
       kSyntax + "1: invalid UTF-8"},
      {"reported where the text ends", "<application>\x02\n\n<a/></application>",
       kSyntax + "3: illegal character code U+0002"},
      // The first fault is the one at the lowest offset; a bad character is reported where the
      // later fault cut its text short.
      {"bad character before < in a value", "<application desc=\"\x01\n<\"/>",
       kSyntax + "2: illegal character code U+0001"},
      {"bad character before ]]> in a value", "<application desc=\"\x01]]>\"/>",
       kSyntax + "1: illegal character code U+0001"},
      {"bad character before a reference without ;", "<application desc=\"\x01&amp\"/>",
       kSyntax + "1: illegal character code U+0001"},
      {"bad reference before <", "<application desc=\"&#xFFFE;<\"/>",
       kSyntax + "1: illegal character code U+FFFE"},
      {"bad character before ]]> in text", "<application>\x01\n]]></application>",
       kSyntax + "2: illegal character code U+0001"},
      {"bad character before a bad reference in text", "<application>\xc3(&nbsp;</application>",
       kSyntax + "1: invalid UTF-8"},
      {"bad character before ]]> in text before the root", "\x7f\x01]]><application/>",
       kSyntax + "1: illegal character code U+0001"},
      {"bad reference before ]]> in text", "<application>&#0;]]></application>",
       kSyntax + "1: illegal character code U+0000"},
      {"CDATA cut off after a bad character", "<application><![CDATA[\x01\n",
       kSyntax + "2: illegal character code U+0001"},
      {"CDATA cut off after a bad byte", "<application><![CDATA[a\xff]", kSyntax + "1: invalid UTF-8"},
      {"syntax error before a bad character", "<application desc=\"<\x01\"/>",
       kSyntax + "1: unescaped < inside quoted string"},
      // Read before the end of the content, so they come before it.
      {"value cut off after a bad byte", "<application name=\"\xff", kSyntax + "1: invalid UTF-8"},
      {"value cut off after a bad reference", "<application name=\"&#1;",
       kSyntax + "1: illegal character code U+0001"},
      {"value cut off in a reference after a bad byte", "<application name=\"\n\x01\n&#x4",
       kSyntax + "3: illegal character code U+0001"},
      {"text cut off in a reference after a bad byte", "<application>\xff\n&am",
       kSyntax + "2: invalid UTF-8"},
  });
}

// A comment may hold no -- before its end, so ---> fails too; <!- must go on as <!--, and <![ only
// as the upper-case CDATA[.
TEST(DecodeMessages, CommentsAndSections) {
  expectMessages({
      {"-- in a comment", "<!-- a\n-- b -->", kSyntax + "2: invalid sequence \"--\" not allowed in comments"},
      {"comment ending in --->", "<!-- a --->",
       kSyntax + "1: invalid sequence \"--\" not allowed in comments"},
      {"<!- alone", "<application><!-x--></application>",
       kSyntax + "1: invalid sequence <!- not part of <!--"},
      {"<![ not CDATA", "<application><![CDAT[x]]></application>", kSyntax + "1: invalid <![ sequence"},
      {"<![ lower case", "<application><![cdata[x]]></application>", kSyntax + "1: invalid <![ sequence"},
  });
}

TEST(DecodeMessages, LineNumbersCountLineFeedsOnly) {
  expectMessages({
      {"carriage returns alone", "\r\r\r<application>\r\n</b>",
       kSyntax + "2: element <application> closed by </b>"},
      {"line feeds in values and comments", "<!--\n\n-->\n<application desc=\"\n\">&x;",
       kSyntax + "5: invalid character entity &x;"},
      {"whole content at EOF", "<application>\n\n\n", kSyntax + "4: unexpected EOF"},
  });
}

}  // namespace
}  // namespace descriptor
