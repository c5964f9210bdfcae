/*
 * Checks that buildApiDocument turns descriptor records into the Swagger model, and through
 * serializeApiDocument into exact JSON bytes. Small helpers assemble records from texts.
 * shopApplication mirrors the shop descriptor file, so the same bytes are expected whether the
 * records are built by hand or decoded from that file. Further cases pin down how names form path
 * keys, how the method text picks an operation slot, how later entries replace earlier ones and
 * how must maps to allowEmptyValue. They also check that building from moved records, or from
 * bytes the decoder owns, matches building from kept records.
 */
#include "apidoc/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <string>

#include "apidoc/serialize.hpp"
#include "descriptor/decode.hpp"
#include "platform/read_file.hpp"

namespace apidoc {
namespace {

using descriptor::Text;
using descriptor::XmlApi;
using descriptor::XmlApiParam;
using descriptor::XmlApplication;
using descriptor::XmlController;

// Records only point at their texts: one made at run time is kept for the whole run.
Text lasting(std::string_view head, std::string_view tail = {}) {
  // A deque never relocates its elements on emplace_back, so each string, and the view made into
  // it, stays valid for the whole run.
  static std::deque<std::string> texts;
  return Text(std::string_view(texts.emplace_back(head).append(tail)));
}

XmlApiParam param(Text name, Text type, Text transType, Text desc, Text ref, bool must, Text defaultValue) {
  // The braces pass transType in the second position and type in the third, the reverse of the
  // argument order.
  return {name, transType, type, desc, ref, must, defaultValue};
}

XmlApi api(Text name, Text method, std::vector<XmlApiParam> params = {}) {
  XmlApi result;
  result.Name = name;
  result.Method = method;
  result.ParamList = std::move(params);
  return result;
}

XmlController controller(Text name, std::vector<XmlApi> apis = {}) {
  XmlController result;
  result.Name = name;
  result.Apis = std::move(apis);
  return result;
}

XmlApplication application(std::vector<XmlController> controllers) {
  XmlApplication result;
  // The application name is fixed, so every document built from this helper has the info title
  // "App".
  result.ApplicationName = "App";
  result.Controllers.ControllerList = std::move(controllers);
  return result;
}

// The shop descriptor (examples/shop.xml) as records.
XmlApplication shopApplication() {
  XmlApplication shop;
  shop.ApplicationName = "Shop";
  shop.PackageName = "shop";
  shop.Desc = "Shop back end";

  XmlController user = controller("user");
  user.Desc = "Users";
  user.Dir = "sys";
  XmlApi list = api("list", "GET",
                    {param("page", "int", "query", "Page number", "paging", true, "1"),
                     param("name", "string", "query", "Name filter", "", false, "")});
  list.Desc = "List users";
  list.Function = "listUsers";
  list.Table = "t_user";
  list.Return.Success = {"UserList", "The users"};
  list.Return.Failure = {"Error", "Failed"};
  // "fetch" matches no operation slot and no Return is set, so "/user/sync" is written with its
  // parameters only.
  XmlApi sync = api("sync", "fetch", {param("full", "bool", "query", "Full run", "", false, "false")});
  sync.Desc = "Synchronise users";
  sync.Function = "syncUsers";
  sync.Table = "t_user";
  user.Apis = {list, sync};

  XmlController login = controller("login");
  login.Desc = "Sign-in";
  login.Dir = "auth";
  // Shows up as "SkipLogin:true" in the login tag's description.
  login.SkipLogin = true;
  XmlApi check = api("check", "Post", {param("user", "string", "body", "User name", "", true, "")});
  check.Desc = "Check a user";
  check.Function = "checkUser";
  check.Table = "t_session";
  check.Return.Success = {"Session", "Signed in"};
  check.Return.Failure = {"Error", "Refused"};
  login.Apis = {check};

  shop.Controllers.ControllerList = {user, login};
  return shop;
}

// Path keys appear in byte order, tags in controller order, and status codes with "-200" before
// "200". Host, basePath, schemes and swagger are fixed. The response refs and the application's
// package name and description are absent. A parameter carries allowEmptyValue only where must is
// false.
const std::string kShopBytes =
    R"({"schemes":["http"],"swagger":"2.0","info":{"title":"Shop"},)"
    R"("host":"localhost:8086",)"
    R"("basePath":"/api/v1/",)"
    R"("paths":{"/login/check":{"post":{"description":"Function:checkUser, Table:t_session","tags":["login"],"summary":"Check a user","operationId":"check","responses":{"-200":{"description":"Refused"},"200":{"description":"Signed in"}}},"parameters":[{"type":"string|body","default":"","description":"User name, Ref:","name":"user"}]},)"
    R"("/user/list":{"get":{"description":"Function:listUsers, Table:t_user","tags":["user"],"summary":"List users","operationId":"list","responses":{"-200":{"description":"Failed"},"200":{"description":"The users"}}},"parameters":[{"type":"int|query","default":"1","description":"Page number, Ref:paging","name":"page"},{"type":"string|query","default":"","description":"Name filter, Ref:","name":"name","allowEmptyValue":true}]},)"
    R"("/user/sync":{"parameters":[{"type":"bool|query","default":"false","description":"Full run, Ref:","name":"full","allowEmptyValue":true}]}},)"
    R"("tags":[{"description":"Users,Dir:sys,SkipLogin:false","name":"user"},{"description":"Sign-in,Dir:auth,SkipLogin:true","name":"login"}]})";

TEST(BuildApiDocument, ShopExampleGivesTheDocumentBytes) {
  EXPECT_EQ(serializeApiDocument(buildApiDocument(shopApplication())), kShopBytes);
}

TEST(BuildApiDocument, ShopExampleFileDecodesToTheSameBytes) {
  // Decoding the shop descriptor file must give records that build to exactly the hand-made bytes,
  // so the decoder and shopApplication are checked against each other.
  const platform::FileContent content = platform::readWholeFile(APIDOC_SOURCE_DIR "/examples/shop.xml");
  ASSERT_FALSE(content.view().empty());
  XmlApplication decoded;
  const auto error = descriptor::decode(content.view(), decoded);
  // The streamed message is only evaluated when the assertion fails, which is when error holds a
  // value.
  ASSERT_FALSE(error.has_value()) << error->message;
  EXPECT_EQ(serializeApiDocument(buildApiDocument(decoded)), kShopBytes);
}

TEST(BuildApiDocument, ShopExampleModel) {
  const Swagger document = buildApiDocument(shopApplication());
  // The "Post" method of check lands in the post slot under "/login/check".
  const Operation& check = *document.paths.pathItems.at("/login/check").post;
  const Responses& responses = *check.responses;
  ASSERT_EQ(responses.statusCodeResponses.size(), 2u);
  // The refs are held in the model although they are never written.
  EXPECT_EQ(responses.statusCodeResponses.at(200).vendorExtensions, (VendorExtensions{{"ref", "Session"}}));
  EXPECT_EQ(responses.statusCodeResponses.at(-200).vendorExtensions, (VendorExtensions{{"ref", "Error"}}));
  const Parameter& page = document.paths.pathItems.at("/user/list").parameters.at(0);
  // page has must set to true, so allowEmptyValue is false, and its default "1" is kept as given.
  EXPECT_FALSE(page.allowEmptyValue);
  EXPECT_EQ(page.default_, "1");
}

TEST(BuildApiDocument, NoControllersGivesFixedMembersOnly) {
  XmlApplication empty;
  const Swagger document = buildApiDocument(empty);
  EXPECT_TRUE(document.tags.empty());
  EXPECT_TRUE(document.paths.pathItems.empty());
  // With no controllers there is no tags member, info is an empty object because the title is
  // empty, and the fixed members plus an empty paths object remain.
  EXPECT_EQ(
      serializeApiDocument(document),
      R"({"schemes":["http"],"swagger":"2.0","info":{},"host":"localhost:8086","basePath":"/api/v1/","paths":{}})");
}

TEST(BuildApiDocument, EveryAttributeAbsentStillCarriesTheFixedWords) {
  // One controller and one api, every attribute empty, one default parameter; only the method
  // "get" is set.
  const Swagger document = buildApiDocument(application({controller("", {api("", "get", {XmlApiParam{}})})}));
  ASSERT_EQ(document.tags.size(), 1u);
  EXPECT_EQ(document.tags[0].description, ",Dir:,SkipLogin:false");
  // The key is "/" + controller name + "/" + api name, so two empty names give "//".
  const PathItem& item = document.paths.pathItems.at("//");
  const Operation& operation = *item.get;
  EXPECT_EQ(operation.description, "Function:, Table:");
  EXPECT_EQ(operation.tags, std::vector<std::string>{""});
  ASSERT_TRUE(operation.responses);
  const auto& codes = operation.responses->statusCodeResponses;
  // Both status codes 200 and -200 are present even though no Return texts were set, and each has
  // an empty ref.
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes.at(200).description, "");
  EXPECT_EQ(codes.at(200).vendorExtensions, (VendorExtensions{{"ref", ""}}));
  EXPECT_EQ(codes.at(-200).vendorExtensions, (VendorExtensions{{"ref", ""}}));
  ASSERT_EQ(item.parameters.size(), 1u);
  EXPECT_EQ(item.parameters[0].type, "|");
  EXPECT_EQ(item.parameters[0].description, ", Ref:");
  // allowEmptyValue is true because must is false here, and the default is set to an empty text
  // rather than left unset.
  EXPECT_TRUE(item.parameters[0].allowEmptyValue);
  EXPECT_EQ(item.parameters[0].default_, std::optional<std::string>(""));
  // The empty name, summary and operationId are left out of the bytes. The empty text inside tags
  // and the fixed words in the descriptions stay.
  EXPECT_EQ(serializeApiDocument(document),
            R"({"schemes":["http"],"swagger":"2.0","info":{"title":"App"},"host":"localhost:8086",)"
            R"("basePath":"/api/v1/","paths":{"//":{"get":{"description":"Function:, Table:","tags":[""],)"
            R"("responses":{"-200":{"description":""},"200":{"description":""}}},"parameters":[{"type":"|",)"
            R"("default":"","description":", Ref:","allowEmptyValue":true}]}},)"
            R"("tags":[{"description":",Dir:,SkipLogin:false"}]})");
}

// Which Path Item member receives the operation, for each method text.
TEST(BuildApiDocument, MethodChoosesTheOperationMember) {
  struct Row {
    const char* method;
    OperationSlot PathItem::*member;  // null: no member
  };
  // Methods are compared after lower-casing but without trimming, so " get" and "get " match
  // nothing. The row starting with U+0130 lower-cases to "iet", which matches no slot.
  const Row rows[] = {
      {"get", &PathItem::get},
      {"GET", &PathItem::get},
      {"gEt", &PathItem::get},
      {"PUT", &PathItem::put},
      {"Post", &PathItem::post},
      {"DELETE", &PathItem::delete_},
      {"Options", &PathItem::options},
      {"HEAD", &PathItem::head},
      {"pAtCh", &PathItem::patch},
      {"OPT\xC4\xB0ONS", &PathItem::options},  // U+0130 lower-cases to "i"
      {"\xC4\xB0"
       "ET",
       nullptr},
      {" get", nullptr},
      {"get ", nullptr},
      {"fetch", nullptr},
      {"", nullptr},
  };
  const OperationSlot PathItem::*all[] = {&PathItem::get,     &PathItem::put,     &PathItem::post,
                                          &PathItem::delete_, &PathItem::options, &PathItem::head,
                                          &PathItem::patch};
  for (const Row& row : rows) {
    const Swagger document = buildApiDocument(application({controller("c", {api("a", row.method)})}));
    // at throws when the key is absent, so every row, including those matching no method, must
    // still create the path item "/c/a".
    const PathItem& item = document.paths.pathItems.at("/c/a");
    for (auto member : all) {
      // Exactly one slot may hold an operation, or none when the row's member is null.
      EXPECT_EQ((item.*member).has_value(), member == row.member) << "method \"" << row.method << "\"";
    }
  }
}

TEST(BuildApiDocument, LaterApiUnderTheSamePathKeyReplacesTheEarlierWhole) {
  XmlApi first = api("x", "get", {param("p1", "int", "query", "", "", false, "")});
  first.Desc = "first";
  XmlApi second = api("x", "post", {param("p2", "int", "query", "", "", false, "")});
  second.Desc = "second";
  // Both apis map to "/c/x", so the later path item replaces the earlier one whole, dropping its
  // get operation and the parameter p1.
  const Swagger document = buildApiDocument(application({controller("c", {first, second})}));
  ASSERT_EQ(document.paths.pathItems.size(), 1u);
  const PathItem& item = document.paths.pathItems.at("/c/x");
  EXPECT_FALSE(item.get.has_value());
  ASSERT_TRUE(item.post.has_value());
  EXPECT_EQ(item.post->summary, "second");
  ASSERT_EQ(item.parameters.size(), 1u);
  EXPECT_EQ(item.parameters[0].name, "p2");
}

TEST(BuildApiDocument, NamesAreUsedAsTheyAreInPathKeys) {
  // "a/b" + "c" and "a" + "b/c" meet at "/a/b/c"; the one walked later wins.
  const Swagger document = buildApiDocument(application({
      controller("a/b", {api("c", "get")}),
      controller("a", {api("b/c", "put")}),
      controller(" s p ", {api("<x>", "get")}),
      controller("empty"),
  }));
  // Only "/a/b/c" and "/ s p /<x>" are keys, because the controller without apis adds no path
  // item.
  EXPECT_EQ(document.paths.pathItems.size(), 2u);
  const PathItem& shared = document.paths.pathItems.at("/a/b/c");
  EXPECT_TRUE(shared.put.has_value());
  EXPECT_FALSE(shared.get.has_value());
  EXPECT_TRUE(document.paths.pathItems.contains("/ s p /<x>"));
  ASSERT_EQ(document.tags.size(), 4u) << "a controller without apis still has its tag";
  // Each controller gets a tag, in controller order, so the fourth one is "empty".
  EXPECT_EQ(document.tags[3].name, "empty");
}

TEST(BuildApiDocument, ControllersWithTheSameNameKeepTwoTagsAndTheLaterEntries) {
  XmlController first = controller("c", {api("x", "get"), api("only-first", "get")});
  first.Desc = "one";
  XmlController second = controller("c", {api("x", "delete")});
  second.Desc = "two";
  second.SkipLogin = true;
  // Tags are kept per controller, not merged by name, while path items under a shared key follow
  // the later controller.
  const Swagger document = buildApiDocument(application({first, second}));
  ASSERT_EQ(document.tags.size(), 2u);
  EXPECT_EQ(document.tags[0].description, "one,Dir:,SkipLogin:false");
  EXPECT_EQ(document.tags[1].description, "two,Dir:,SkipLogin:true");
  EXPECT_TRUE(document.paths.pathItems.at("/c/x").delete_.has_value());
  EXPECT_FALSE(document.paths.pathItems.at("/c/x").get.has_value());
  // An entry only the first controller had stays in place.
  EXPECT_TRUE(document.paths.pathItems.at("/c/only-first").get.has_value());
}

TEST(BuildApiDocument, ParametersKeepTheirOrderAndNegateMust) {
  const Swagger document =
      buildApiDocument(application({controller("c", {api("a", "get",
                                                         {param("must", "t", "q", "d", "r", true, ""),
                                                          param("optional", "t", "q", "d", "r", false, "0"),
                                                          param("third", "t", "q", "d", "r", false, "")}),
                                                     api("none", "get")})}));
  const auto& parameters = document.paths.pathItems.at("/c/a").parameters;
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0].name, "must");
  EXPECT_FALSE(parameters[0].allowEmptyValue);
  EXPECT_EQ(parameters[1].name, "optional");
  EXPECT_TRUE(parameters[1].allowEmptyValue);
  // A non-empty default "0" is carried into the parameter as given.
  EXPECT_EQ(parameters[1].default_, std::optional<std::string>("0"));
  EXPECT_EQ(parameters[2].name, "third");
  // An api without params gives a path item with an empty parameter list.
  EXPECT_TRUE(document.paths.pathItems.at("/c/none").parameters.empty());
}

TEST(BuildApiDocument, TakingTheRecordsApartGivesTheSameDocumentAsCopying) {
  // Texts longer than a short-string buffer, a path key met twice, a controller met twice.
  const Text longText = lasting(std::string(40, 'w'));
  const Text x = lasting("x", longText);
  const Text c = lasting("c", longText);
  XmlApi first =
      api(x, "get", {param(lasting("p", longText), "string", "query", longText, longText, true, longText)});
  first.Desc = lasting("first ", longText);
  first.Return.Success = {lasting("Ok", longText), lasting("done ", longText)};
  XmlApi second = api(x, "post", {param("q", "int", "path", "d", "r", false, "0")});
  // first and second share the key "/" + c + "/" + x, and two controllers share the name c, so
  // replacement happens while the records are taken apart.
  XmlController one = controller(c, {first, second, api("y", "put")});
  one.Desc = longText;
  one.Dir = longText;
  const XmlApplication kept = application({one, controller(c, {api("z", "patch")})});

  // taken is a copy that is handed over as an rvalue, while kept stays intact for the build from
  // const records.
  XmlApplication taken = kept;
  EXPECT_EQ(serializeApiDocument(buildApiDocument(std::move(taken))),
            serializeApiDocument(buildApiDocument(kept)));
}

// The bytes given back read as zeros afterwards: a text still read after its bytes went would
// change the document. Controllers of every size, some apis with texts that needed decoding
// (kept apart from the file), a controller with no apis and one before the controllers' list.
TEST(BuildApiDocument, BytesGivenBackWhileBuildingAreNoLongerRead) {
  // The descriptor is large enough to give controllers of many sizes, and it has a tables element
  // before the controllers list.
  std::string xml = R"(<?xml version="1.0"?><application name="big" packagename="p" desc="d">)";
  xml += R"(<tables><table name="t"><column name="id"/></table></tables><controllers>)";
  // (c * 37) % 180 spreads the api counts. For example, c = 0 gives none, c = 4 gives 148 and c =
  // 5 gives 5.
  for (int c = 0; c < 60; ++c) {
    const std::string n = std::to_string(c);
    xml +=
        "<controller name=\"c" + n + "\" desc=\"controller &amp; " + n + "\" dir=\"d\" skip_login=\"true\">";
    for (int a = 0; a < (c * 37) % 180; ++a) {
      const std::string m = std::to_string(a);
      // Every fifth api has a description with "&lt;", and every controller has one with "&amp;",
      // so these texts need decoding. Odd-numbered apis use "GET" and even ones "post".
      xml += "<api name=\"a" + m + "\" desc=\"" + (a % 5 == 0 ? "x &lt; " : "plain ") + m +
             "\" function=\"f" + m + "\" table=\"t\" method=\"" + (a % 2 ? "GET" : "post") +
             "\"><param name=\"p" + m +
             "\" type=\"int\" trans-type=\"query\" desc=\"a parameter\" must=\"true\" default-value=\"" + m +
             "\"/><return><success ref=\"S\" desc=\"ok\"/><failure ref=\"F\" desc=\"no\"/></return></api>";
    }
    xml += "</controller>";
  }
  xml += "</controllers></application>";
  const std::string path = testing::TempDir() + "/build_test_large.xml";
  // The same bytes are written to a file so they can be read back into a separately owned buffer.
  std::ofstream(path, std::ios::binary) << xml;

  XmlApplication kept;
  ASSERT_FALSE(descriptor::decode(xml, kept).has_value());
  // The expected bytes come from records decoded out of xml, which lives until the end of the
  // test.
  const std::string expected = serializeApiDocument(buildApiDocument(kept));

  auto content = std::make_shared<platform::FileContent>(platform::readWholeFile(path));
  // Reading back must give the same bytes, so any difference below comes from ownership alone.
  ASSERT_EQ(content->view(), xml);
  XmlApplication taken;
  // This time the decoder is handed the shared file content itself instead of xml, and the records
  // are then built from as rvalues.
  ASSERT_FALSE(descriptor::decode(std::move(content), taken).has_value());
  EXPECT_EQ(serializeApiDocument(buildApiDocument(std::move(taken))), expected);
}

}  // namespace
}  // namespace apidoc
