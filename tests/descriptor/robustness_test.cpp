// Deep nesting and damaged input: always a record or a message, never a crash or a hang.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "descriptor/decode.hpp"

namespace descriptor {
namespace {

// Builds `depth` opening tags of `name`, then, when `closed`, as many end tags; each level takes 2
// * name.size() + 5 bytes, so a one-letter name needs 7 per level (<x> is 3, </x> is 4).
std::string nested(const std::string& name, std::size_t depth, bool closed) {
  std::string out;
  out.reserve(depth * (2 * name.size() + 5));
  for (std::size_t i = 0; i < depth; ++i) out.append("<").append(name).append(">");
  if (closed) {
    for (std::size_t i = 0; i < depth; ++i) out.append("</").append(name).append(">");
  }
  return out;
}

// A million levels of unknown elements must decode without exhausting the stack, and the root's
// attribute is still recorded.
TEST(Robustness, MillionNestedUnknownElements) {
  XmlApplication app;
  const auto error =
      decode("<application name=\"deep\">" + nested("x", 1'000'000, true) + "</application>", app);
  EXPECT_FALSE(error) << error->message;
  EXPECT_EQ(app.ApplicationName, "deep");
}

TEST(Robustness, MillionNestedElementsBelowTheDeepestRecord) {
  // The longest record path, then a million levels of names that are records elsewhere.
  const std::string open = "<application><controllers><controller><api><return><success ref=\"r\">";
  const std::string close = "</success></return></api></controller></controllers></application>";
  XmlApplication app;
  // Inside success, controllers is no record, so the million levels are skipped and the deepest
  // record's ref is still read.
  const auto error = decode(open + nested("controllers", 1'000'000, true) + close, app);
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(app.Controllers.ControllerList.at(0).Apis.at(0).Return.Success.Ref, "r");
}

TEST(Robustness, MillionNestedUnclosedElements) {
  XmlApplication app;
  const auto error = decode("<application>\n" + nested("a", 1'000'000, false) + "\n", app);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "XML syntax error on line 3: unexpected EOF");
}

TEST(Robustness, MillionNestedNamespaceScopes) {
  std::string content = "<application>";
  // 200,000 nested scopes, each binding p to one of seven URIs and setting a default namespace.
  for (int i = 0; i < 200'000; ++i) content += "<p:a xmlns:p=\"u" + std::to_string(i % 7) + "\" xmlns=\"d\">";
  for (int i = 0; i < 200'000; ++i) content += "</p:a>";
  // This bean comes after every scope has closed, so its Space shows whether any binding of p is
  // left.
  content += "<beans><p:bean/></beans></application>";
  XmlApplication app;
  const auto error = decode(content, app);
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(app.Beans.BeanList.at(0).XMLName.Space, "p");  // every binding was undone
}

// rfind at position 0 matches only at the start, so this is a prefix test against each message
// form the decoder is expected to produce.
bool isKnownMessage(const std::string& message) {
  for (const char* start : {"EOF", "expected element type <application> but have <",
                            "parse boolean: parsing \"", "parse integer: parsing \"",
                            "xml: unsupported version \"", "xml: encoding \"", "XML syntax error on line "}) {
    if (message.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(Robustness, DamagedDescriptorsGiveARecordOrAMessage) {
  const std::string base =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x 'y'>]><!-- c -->\r\n"
      "<application name=\"n&amp;&#x41;\" desc='d'><controllers><controller skip_login=\"true\">"
      "<api><param must=\"1\"/><return><success ref=\"s\"/></return></api></controller></controllers>"
      "<tables><table><column size=\"12\" isPK=\"F\"/></table></tables><![CDATA[x]]><?pi y?>"
      "<beans><bean><prop name=\"\u00e9\"/></bean></beans></application>";
  const std::string alphabet = "<>/?!-[]&#;=\"' \n\rax:\xff\xc3\x80\0";
  // A fixed seed gives the same damaged contents on every run, so a failure can be repeated.
  std::mt19937 random(20261215);
  std::size_t decoded = 0;
  for (int round = 0; round < 30'000; ++round) {
    std::string content = base;
    // One to four edits per round: insert one alphabet byte, erase one to three bytes, or
    // truncate.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // `at` may equal the size: an insert then appends, an erase is skipped, and the truncation
      // leaves the content whole.
      const std::size_t at = random() % (content.size() + 1);
      switch (random() % 3) {
        case 0:
          content.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 1:
          if (at < content.size()) content.erase(at, 1 + random() % 3);
          break;
        default:
          content.resize(at);  // truncation
      }
    }
    XmlApplication app;
    const auto error = decode(content, app);
    if (!error) {
      ++decoded;
      continue;
    }
    ASSERT_TRUE(isKnownMessage(error->message)) << error->message;
  }
  // Some damaged contents must still decode, so the test cannot pass by rejecting everything.
  EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace descriptor
