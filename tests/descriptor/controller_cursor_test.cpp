// Taking a decoded descriptor apart controller by controller: what the cursor gives back behind
// itself, and that it never gives back bytes that something still reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor/decode.hpp"
#include "platform/read_file.hpp"

namespace descriptor {
namespace {

// Controllers of every size (some with none), texts that needed decoding among plain ones, and a
// table before the controllers' list.
std::string largeDescriptor() {
  std::string xml = R"(<?xml version="1.0"?><application name="big" packagename="p" desc="d">)";
  xml += R"(<tables><table name="t"><column name="id"/></table></tables><controllers>)";
  for (int c = 0; c < 60; ++c) {
    const std::string n = std::to_string(c);
    xml += "<controller name=\"c" + n + "\" desc=\"controller &amp; " + n + "\" dir=\"d\">";
    for (int a = 0; a < (c * 37) % 180; ++a) {
      const std::string m = std::to_string(a);
      xml += "<api name=\"a" + m + "\" desc=\"" + (a % 5 == 0 ? "x &lt; " : "plain ") + m +
             "\" method=\"GET\"><param name=\"p" + m +
             "\" type=\"int\"/><return><success ref=\"S\"/></return></api>";
    }
    xml += "</controller>";
  }
  return xml + "</controllers></application>";
}

std::shared_ptr<platform::FileContent> fileWith(const std::string& bytes) {
  const std::string path = testing::TempDir() + "/controller_cursor_test.xml";
  std::ofstream(path, std::ios::binary) << bytes;
  return std::make_shared<platform::FileContent>(platform::readWholeFile(path));
}

// Every text of a controller that points into the file's bytes, as its offset there.
std::vector<std::size_t> fileOffsets(const XmlController& controller, std::string_view file) {
  std::vector<std::size_t> offsets;
  auto note = [&](std::string_view text) {
    if (!text.empty() && text.data() >= file.data() && text.data() < file.data() + file.size()) {
      offsets.push_back(static_cast<std::size_t>(text.data() - file.data()));
    }
  };
  note(controller.Name);
  note(controller.Desc);
  note(controller.Dir);
  for (const XmlApi& api : controller.Apis) {
    note(api.Name);
    note(api.Desc);
    note(api.Method);
    note(api.Return.Success.Ref);
    for (const XmlApiParam& param : api.ParamList) {
      note(param.Name);
      note(param.Type);
    }
  }
  return offsets;
}

TEST(ControllerCursor, GivesBackBytesBehindItButNoneStillToBeRead) {
  const std::string xml = largeDescriptor();
  XmlApplication application;
  ASSERT_FALSE(decode(fileWith(xml), application).has_value());
  ASSERT_NE(application.Texts.file, nullptr);
  const std::string_view file = application.Texts.file->view();
  std::vector<XmlController>& controllers = application.Controllers.ControllerList;
  ASSERT_EQ(controllers.size(), 60u);

  ControllerCursor cursor(application);
  std::vector<std::size_t> releases;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    const XmlController* const handed = cursor.next();
    ASSERT_EQ(handed, &controllers[i]);
    if (i > 0) {
      EXPECT_TRUE(controllers[i - 1].Apis.empty()) << i;
    }
    if (cursor.releasedBefore() != (releases.empty() ? 0 : releases.back())) {
      releases.push_back(cursor.releasedBefore());
    }
    // Nothing from here on lies in what was given back.
    for (std::size_t later = i; later < controllers.size(); ++later) {
      for (const std::size_t offset : fileOffsets(controllers[later], file)) {
        ASSERT_GE(offset, cursor.releasedBefore()) << "controller " << later << " handed out " << i;
      }
    }
  }
  EXPECT_EQ(cursor.next(), nullptr);
  EXPECT_TRUE(controllers.back().Apis.empty());
  // Given back several times, each time further on, and never all of it at once.
  ASSERT_GE(releases.size(), 3u);
  EXPECT_TRUE(std::is_sorted(releases.begin(), releases.end()));
  EXPECT_LT(releases.front(), xml.size() / 2);
  EXPECT_LT(releases.back(), xml.size());
}

TEST(ControllerCursor, GivesBackNoBytesThatOthersHold) {
  const std::string xml = largeDescriptor();
  XmlApplication fromText;
  ASSERT_FALSE(decode(xml, fromText).has_value());
  XmlApplication fromFile;
  ASSERT_FALSE(decode(fileWith(xml), fromFile).has_value());
  const XmlApplication copy = fromFile;  // shares the file's bytes

  for (XmlApplication* application : {&fromText, &fromFile}) {
    ControllerCursor cursor(*application);
    std::size_t handed = 0;
    while (cursor.next() != nullptr) ++handed;
    EXPECT_EQ(handed, 60u);
    EXPECT_EQ(cursor.releasedBefore(), 0u);
    EXPECT_TRUE(application->Controllers.ControllerList.front().Apis.empty());
  }
  // The copy still reads its texts, the last controller's among them.
  const XmlController& last = copy.Controllers.ControllerList.back();
  ASSERT_FALSE(last.Apis.empty());
  EXPECT_EQ(last.Name, "c59");
  EXPECT_EQ(last.Apis.back().Desc, "plain " + std::to_string((59 * 37) % 180 - 1));
}

}  // namespace
}  // namespace descriptor
