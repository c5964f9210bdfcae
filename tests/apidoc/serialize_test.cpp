/*
 * Checks serializeApiDocument on Swagger models built by hand. It covers byte-exact output for a
 * sample document, member order fixed per type rather than by assignment order, and empty members
 * left out. It also covers path keys and status codes sorted as byte text, vendor extensions
 * written only for keys starting with "x-" in either case, and JSON escaping, including
 * replacement of bytes that are not valid UTF-8. Table-driven cases run through parameterised
 * suites named after each case, and addVendorExtension is checked for key lower-casing and
 * replacement.
 */
#include "apidoc/serialize.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace apidoc {
namespace {

// The document of the 599-byte example: every kind of member, both map orders, escaping.
Swagger shopDocument() {
  // Host is left unset, so no host member is written.
  Swagger document;
  document.swagger = "2.0";
  document.schemes = {"http"};
  document.basePath = "/api/v1/";
  document.info = Info{"Shop & Co", {}};
  document.tags = {Tag{"Orders,Dir:shop/order,SkipLogin:false", "order", {}},
                   Tag{",Dir:,SkipLogin:true", "order-item", {}}};

  Operation list;
  list.operationId = "list";
  list.summary = "List <all> orders";
  list.description = "Function:listOrders, Table:orders";
  list.tags = {"order"};
  Responses& responses = list.responses.emplace();
  Response ok{"ok", {}};
  addVendorExtension(ok, "ref", "OrderList");
  // An empty description is still written. Neither ref extension is written, since "ref" lacks the
  // "x-" prefix.
  Response failed{"", {}};
  addVendorExtension(failed, "ref", "");
  // The insertion order of -200 and 200 does not matter, because keys are written as decimal text
  // with "-200" first.
  responses.statusCodeResponses.insert_or_assign(200, ok);
  responses.statusCodeResponses.insert_or_assign(-200, failed);

  PathItem listItem;
  listItem.get = list;
  Parameter page;
  page.name = "page";
  page.type = "int|query";
  page.description = "Page number, Ref:";
  // allowEmptyValue true and a default_ that is set but empty are both written.
  page.allowEmptyValue = true;
  page.default_ = "";
  listItem.parameters = {page};

  document.paths.pathItems.insert_or_assign("/order/list", listItem);
  // "/order-item/x" sorts before "/order/list" because '-' (0x2D) is below '/' (0x2F).
  document.paths.pathItems.insert_or_assign("/order-item/x", PathItem{});
  return document;
}

TEST(SerializeApiDocument, WritesTheShopExampleByteForByte) {
  const std::string expected =
      R"({"schemes":["http"],"swagger":"2.0","info":{"title":"Shop \u0026 Co"},"basePath":"/api/v1/",)"
      R"("paths":{"/order-item/x":{},"/order/list":{"get":{"description":"Function:listOrders, Table:orders",)"
      R"("tags":["order"],"summary":"List \u003call\u003e orders","operationId":"list","responses":{"-200":)"
      R"({"description":""},"200":{"description":"ok"}}},"parameters":[{"type":"int|query","default":"",)"
      R"("description":"Page number, Ref:","name":"page","allowEmptyValue":true}]}},"tags":[{"description":)"
      R"("Orders,Dir:shop/order,SkipLogin:false","name":"order"},{"description":",Dir:,SkipLogin:true",)"
      R"("name":"order-item"}]})";
  const Swagger document = shopDocument();
  const std::string bytes = serializeApiDocument(document);
  EXPECT_EQ(bytes.size(), 599u);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(serializeApiDocument(document), bytes) << "same document, same bytes";
}

TEST(SerializeApiDocument, ResultDoesNotDependOnInsertionOrder) {
  Swagger forward;
  Swagger backward;
  // The keys include prefixes of one another, both letter cases, a two-byte character, and "<",
  // which is also escaped in keys.
  const char* keys[] = {"/b", "/a/b/c", "/a/b", "/A", "/\xC3\xA9", "/<"};
  for (const char* key : keys) forward.paths.pathItems.insert_or_assign(key, PathItem{});
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    backward.paths.pathItems.insert_or_assign(*it, PathItem{});
  }
  // "<" 0x3C < "A" 0x41 < "a" 0x61 < "b" < 0xC3: unsigned byte order, prefixes first.
  const std::string expected = R"({"paths":{"/\u003c":{},"/A":{},"/a/b":{},"/a/b/c":{},"/b":{},"/é":{}}})";
  EXPECT_EQ(serializeApiDocument(forward), expected);
  EXPECT_EQ(serializeApiDocument(backward), expected);
}

// name becomes the test name suffix, fill edits a default Swagger, and expected is the whole
// output.
struct DocumentCase {
  const char* name;
  std::function<void(Swagger&)> fill;
  const char* expected;
};

// Each response's description is its own code as decimal text, so the output shows where each code
// landed; a repeated code keeps the later response.
Operation operationWithResponses(std::initializer_list<std::int64_t> codes) {
  Operation operation;
  Responses& responses = operation.responses.emplace();
  for (std::int64_t code : codes) {
    responses.statusCodeResponses.insert_or_assign(code, Response{std::to_string(code), {}});
  }
  return operation;
}

Operation summarised(std::string summary) {
  Operation operation;
  operation.summary = std::move(summary);
  return operation;
}

Parameter named(std::string name) {
  Parameter parameter;
  parameter.name = std::move(name);
  return parameter;
}

class SerializeDocumentCase : public testing::TestWithParam<DocumentCase> {};

TEST_P(SerializeDocumentCase, WritesExpectedBytes) {
  Swagger document;
  GetParam().fill(document);
  EXPECT_EQ(serializeApiDocument(document), GetParam().expected);
}

const DocumentCase kDocumentCases[] = {
    {"EmptyDocumentStillHasPaths", [](Swagger&) {}, R"({"paths":{}})"},
    {"InfoWithEmptyTitleIsAnEmptyObject", [](Swagger& d) { d.info = Info{}; }, R"({"info":{},"paths":{}})"},
    {"EmptyTextsAndListsAreLeftOut",
     [](Swagger& d) {
       // Empty texts and empty scheme or tag lists are treated like unset members.
       d.swagger = "";
       d.host = "";
       d.basePath = "";
       d.schemes = {};
       d.tags = {};
     },
     R"({"paths":{}})"},
    {"SwaggerMembersInTableOrder",
     [](Swagger& d) {
       // The members are assigned out of order, yet the output order is schemes, swagger, info,
       // host, basePath, paths, tags, and a default Tag writes {}.
       d.tags = {Tag{"", "t", {}}, Tag{}};
       d.host = "h";
       d.basePath = "/b/";
       d.swagger = "2.0";
       d.schemes = {"http", "https"};
       d.info = Info{"T", {}};
     },
     R"({"schemes":["http","https"],"swagger":"2.0","info":{"title":"T"},"host":"h","basePath":"/b/",)"
     R"("paths":{},"tags":[{"name":"t"},{}]})"},
    {"PathItemWithoutOperationOrParameters", [](Swagger& d) { d.paths.pathItems["/p"]; },
     R"({"paths":{"/p":{}}})"},
    {"PathItemWithParametersOnly",
     [](Swagger& d) {
       // Parameters without any set member still write {} each, so their count is kept.
       d.paths.pathItems["/p"].parameters = {Parameter{}, Parameter{}};
     },
     R"({"paths":{"/p":{"parameters":[{},{}]}}})"},
    {"AllSevenOperationsInFixedOrder",
     [](Swagger& d) {
       // Operations come out as get, put, post, delete, options, head, patch, then parameters,
       // whatever the assignment order.
       PathItem& item = d.paths.pathItems["/p"];
       item.parameters = {Parameter{}};
       item.patch = summarised("7");
       item.head = summarised("6");
       item.options = summarised("5");
       item.delete_ = summarised("4");
       item.post = summarised("3");
       item.put = summarised("2");
       item.get = summarised("1");
     },
     R"({"paths":{"/p":{"get":{"summary":"1"},"put":{"summary":"2"},"post":{"summary":"3"},)"
     R"("delete":{"summary":"4"},"options":{"summary":"5"},"head":{"summary":"6"},"patch":{"summary":"7"},)"
     R"("parameters":[{}]}}})"},
    {"PathKeysNotStartingWithSlashAreHeldButNotWritten",
     [](Swagger& d) {
       // Only "/" begins with a slash, so it alone is written while the other keys stay in the
       // map.
       d.paths.pathItems[""];
       d.paths.pathItems["p"];
       d.paths.pathItems[" /p"];
       d.paths.pathItems["/"];
     },
     R"({"paths":{"/":{}}})"},
    {"OperationMembersInTableOrderAndEmptyOnesLeftOut",
     [](Swagger& d) {
       Operation full;
       full.operationId = "id";
       full.summary = "s";
       full.tags = {"a", "b"};
       full.description = "d";
       // A Responses that is emplaced but empty writes "responses":{}, and a tag list holding one
       // empty text is kept.
       full.responses.emplace();
       d.paths.pathItems["/full"].get = full;
       Operation emptyTag;
       emptyTag.tags = {""};
       d.paths.pathItems["/tag"].get = emptyTag;
       d.paths.pathItems["/none"].get = Operation{};
     },
     R"({"paths":{"/full":{"get":{"description":"d","tags":["a","b"],"summary":"s","operationId":"id",)"
     R"("responses":{}}},"/none":{"get":{}},"/tag":{"get":{"tags":[""]}}}})"},
    {"ParameterMembersInTableOrder",
     [](Swagger& d) {
       // The written order is type, default, extensions, description, name, allowEmptyValue.
       Parameter p;
       p.allowEmptyValue = true;
       p.name = "n";
       p.description = "d";
       p.vendorExtensions["x-a"] = "1";
       p.default_ = "v";
       p.type = "t";
       d.paths.pathItems["/p"].parameters = {p};
     },
     R"({"paths":{"/p":{"parameters":[{"type":"t","default":"v","x-a":"1","description":"d","name":"n",)"
     R"("allowEmptyValue":true}]}}})"},
    {"ParameterDefaultUnsetEmptyAndFalseAllowEmptyValue",
     [](Swagger& d) {
       // An unset default_ is left out while an empty one is written, and allowEmptyValue false is
       // left out.
       Parameter unset;
       unset.name = "unset";
       Parameter empty;
       empty.name = "empty";
       empty.default_ = "";
       d.paths.pathItems["/p"].parameters = {unset, empty};
     },
     R"({"paths":{"/p":{"parameters":[{"name":"unset"},{"default":"","name":"empty"}]}}})"},
    {"StatusCodesSortedAsDecimalText",
     [](Swagger& d) {
       // Codes are sorted as byte text, not as numbers: "-1" < "-200" < "0" < "1000" < "200" <
       // "404", since '-' (0x2D) is below the digits.
       d.paths.pathItems["/p"].get = operationWithResponses({404, 200, 1000, -200, 0, -1});
     },
     R"({"paths":{"/p":{"get":{"responses":{"-1":{"description":"-1"},"-200":{"description":"-200"},)"
     R"("0":{"description":"0"},"1000":{"description":"1000"},"200":{"description":"200"},)"
     R"("404":{"description":"404"}}}}}})"},
    {"ExtremeStatusCodes",
     [](Swagger& d) {
       // Both int64 limits are printed in full, including INT64_MIN, which has no positive
       // counterpart.
       d.paths.pathItems["/p"].get = operationWithResponses({INT64_MIN, INT64_MAX});
     },
     R"({"paths":{"/p":{"get":{"responses":{"-9223372036854775808":{"description":"-9223372036854775808"},)"
     R"("9223372036854775807":{"description":"9223372036854775807"}}}}}})"},
    {"ResponseDescriptionIsAlwaysWritten",
     [](Swagger& d) {
       Operation operation;
       // A default Response still writes an empty description.
       operation.responses.emplace().statusCodeResponses[200] = Response{};
       d.paths.pathItems["/p"].get = operation;
     },
     R"({"paths":{"/p":{"get":{"responses":{"200":{"description":""}}}}}})"},
    {"StoringUnderAnExistingKeyReplacesTheValue",
     [](Swagger& d) {
       PathItem first;
       first.get = operationWithResponses({200});
       first.parameters = {named("old")};
       // insert_or_assign replaces the whole path item, so the first item's get and the parameter
       // "old" disappear.
       d.paths.pathItems.insert_or_assign("/p", first);
       PathItem second;
       second.post = Operation{};
       d.paths.pathItems.insert_or_assign("/p", second);
       Operation& operation = *d.paths.pathItems["/p"].post;
       operation.responses.emplace().statusCodeResponses.insert_or_assign(200, Response{"a", {}});
       // The second insert under code 200 replaces the first, so only "b" is written.
       operation.responses->statusCodeResponses.insert_or_assign(200, Response{"b", {}});
     },
     R"({"paths":{"/p":{"post":{"responses":{"200":{"description":"b"}}}}}})"},
    {"OnlyExtensionsStartingWithXDashAreWritten",
     [](Swagger& d) {
       // Keys are written only when they start with "x-" in either letter case, including "x-"
       // alone and entries with empty values. They follow paths in byte order, so "X-Upper" (0x58)
       // comes before "x-" (0x78).
       d.vendorExtensions = {{"ref", "hidden"},    {"x", "hidden"}, {"x_", "hidden"}, {"X-Upper", "u"},
                             {"x-", "empty name"}, {"x-b", ""},     {"xa-", "hidden"}};
     },
     R"({"paths":{},"X-Upper":"u","x-":"empty name","x-b":""})"},
    {"ExtensionPositionsPerObject",
     [](Swagger& d) {
       // Extensions land after the title in info, before the path keys in paths and before the
       // operations in a path item. They come after the codes in responses, after the description
       // in a response, after responses in an operation and after the name in a tag; "ref" stays
       // hidden.
       d.info = Info{"T", {{"x-i", "1"}}};
       d.tags = {Tag{"d", "n", {{"x-t", "2"}}}};
       d.paths.vendorExtensions = {{"x-z", "3"}};
       PathItem& item = d.paths.pathItems["/a"];
       item.vendorExtensions = {{"x-p", "4"}};
       Operation operation;
       operation.summary = "s";
       Responses& responses = operation.responses.emplace();
       responses.vendorExtensions = {{"x-r", "5"}};
       responses.statusCodeResponses[200] = Response{"ok", {{"x-s", "6"}, {"ref", "R"}}};
       operation.vendorExtensions = {{"x-o", "7"}};
       item.get = operation;
       item.parameters = {named("n")};
     },
     R"({"info":{"title":"T","x-i":"1"},"paths":{"x-z":"3","/a":{"x-p":"4","get":{"summary":"s",)"
     R"("responses":{"200":{"description":"ok","x-s":"6"},"x-r":"5"},"x-o":"7"},"parameters":[{"name":"n"}]}},)"
     R"("tags":[{"description":"d","name":"n","x-t":"2"}]})"},
    {"KeysAreEscapedLikeValues",
     [](Swagger& d) {
       // A quote, a backslash and "<&>" in a key are escaped as in values, and a tab in an
       // extension key becomes \t.
       d.paths.pathItems["/a\"b\\c<&>"];
       d.vendorExtensions["x-\t"] = "v";
     },
     R"({"paths":{"/a\"b\\c\u003c\u0026\u003e":{}},"x-\t":"v"})"},
};

// Each case's name becomes its test name, so names must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SerializeDocumentCase, testing::ValuesIn(kDocumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
  const char* name;
  std::string input;
  const char* expected;  // the JSON string without its quotes
};

class EscapeText : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeText, WritesTheTextEscaped) {
  Swagger document;
  // host carries the input, because a document with only host set writes it just before
  // "paths":{}.
  document.host = GetParam().input;
  EXPECT_EQ(serializeApiDocument(document),
            std::string(R"({"host":")") + GetParam().expected + R"(","paths":{}})");
}

const EscapeCase kEscapeCases[] = {
    {"PlainAsciiSlashAndDelUnchanged", "/api/v1/ ~\x7F", "/api/v1/ ~\x7F"},
    {"QuoteAndBackslash", "a\"b\\c", R"(a\"b\\c)"},
    {"HtmlSignificantCharacters", "<a>&</a>", R"(\u003ca\u003e\u0026\u003c/a\u003e)"},
    {"ShortFormsOnlyForNewlineReturnTab", "\n\r\t", R"(\n\r\t)"},
    {"OtherControlBytesInLowerCaseHex", std::string("\x00\x01\x08\x0C\x1B\x1F", 6),
     R"(\u0000\u0001\u0008\u000c\u001b\u001f)"},
    {"MultiByteCharactersUnchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {"LineAndParagraphSeparators",
     "a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     R"(a\u2028b\u2029)"},
    {"NeighboursOfTheSeparatorsUnchanged", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
    {"StrayContinuationBytes",
     "a\x80\xBF"
     "b",
     R"(a\ufffd\ufffdb)"},
    {"TruncatedTwoByteSequence", "a\xC3", R"(a\ufffd)"},
    {"TruncatedThreeByteSequence",
     "\xE2\x82"
     "a",
     R"(\ufffd\ufffda)"},
    {"TruncatedFourByteSequence",
     "\xF0\x9F\x98"
     "a",
     R"(\ufffd\ufffd\ufffda)"},
    {"OverlongTwoByteForms", "\xC0\xAF\xC1\xBF", R"(\ufffd\ufffd\ufffd\ufffd)"},
    {"OverlongThreeByteForm", "\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},
    {"OverlongFourByteForm", "\xF0\x8F\xBF\xBF", R"(\ufffd\ufffd\ufffd\ufffd)"},
    {"EncodedSurrogates", "\xED\xA0\x80\xED\xBF\xBF", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80\xF5\x80", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},
    {"BytesThatNeverStartASequence", "\xF8\xFE\xFF", R"(\ufffd\ufffd\ufffd)"},
    {"ValidSequenceRightAfterABrokenOne", "\xE2\xC3\xA9", "\\ufffd\xC3\xA9"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EscapeText, testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddVendorExtension, LowerCasesTheKeyAndReplacesEarlierValues) {
  Response response;
  // Keys are lower-cased before they are stored, so "X-Note" and "x-NOTE" are one key and the
  // later value wins.
  addVendorExtension(response, "X-Note", "first");
  addVendorExtension(response, "x-NOTE", "second");
  addVendorExtension(response,
                     "\xC4\xB0"
                     "D",
                     "");  // U+0130 lower-cases to "i"
  // The lower-cased "id" is held even though, lacking "x-", it would not be written.
  EXPECT_EQ(response.vendorExtensions, (VendorExtensions{{"x-note", "second"}, {"id", ""}}));

  Swagger document;
  // The same call works on a Swagger, and its value is escaped on output like any other text.
  addVendorExtension(document, "X-Note", "<n>");
  EXPECT_EQ(serializeApiDocument(document), R"({"paths":{},"x-note":"\u003cn\u003e"})");
}

}  // namespace
}  // namespace apidoc
