#include "apidoc/model.hpp"

#include <gtest/gtest.h>

namespace apidoc {
namespace {

// Path Items are copied and replaced whole; their out-of-line operations must follow as values.
TEST(PathItem, CopiesOwnTheirOperations) {
  PathItem original;
  original.get.emplace().summary = "original";

  PathItem copy = original;
  copy.get->summary = "changed";
  copy.put = Operation{};
  EXPECT_EQ(original.get->summary, "original");
  EXPECT_FALSE(original.put.has_value());

  PathItem assigned;
  assigned.post.emplace();
  assigned = original;
  EXPECT_FALSE(assigned.post.has_value()) << "assignment replaces every slot";
  ASSERT_TRUE(assigned.get.has_value());
  EXPECT_EQ(assigned.get->summary, "original");

  assigned = PathItem{};
  EXPECT_FALSE(assigned.get.has_value());
  EXPECT_TRUE(original.get.has_value());
}

}  // namespace
}  // namespace apidoc
