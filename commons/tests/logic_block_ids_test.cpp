/*
 * Pins how link and block ids come about. Fixed and derived ids must be the same in every run, so
 * they are compared with literal text; new block ids are checked by form and distinctness.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "commons/logic/block.hpp"

namespace {

using namespace commons::logic::block;

TEST(ModelIds, EmptyLinkIdIsTheNameBasedIdOfEmpty) {
  EXPECT_EQ(EMPTY_LINK_ID, "dde45277-fdc1-3c38-86df-c587a57d08ed");
  EXPECT_EQ(empty_link_id().str(), "dde45277-fdc1-3c38-86df-c587a57d08ed");
}

TEST(ModelIds, DerivedLinkIdHashesBothEndsWithBigEndianChannels) {
  EXPECT_EQ(derived_link_id({BlockId("a"), 1}, {BlockId("b"), 2}).str(), "7861f671-9792-37b5-b8cc-5066c3bdb7fc");
  // The direction of a link is part of its id.
  EXPECT_NE(derived_link_id({BlockId("a"), 1}, {BlockId("b"), 2}),
            derived_link_id({BlockId("b"), 2}, {BlockId("a"), 1}));
}

TEST(ModelIds, NewIdsAreDistinctLowerCaseVersion4Uuids) {
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const BlockId id = BlockId::new_id();
    EXPECT_TRUE(std::regex_match(id.str(), v4)) << id.str();
    seen.insert(id.str());
  }
  // The set drops repeats, so 64 entries mean that no two ids were equal.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
