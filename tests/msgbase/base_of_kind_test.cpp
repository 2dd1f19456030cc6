// A base made by its kind answers as that kind: what the scan asks of it without knowing its class.
#include <gtest/gtest.h>

#include <memory>

#include "msgbase/base_of_kind.h"

namespace korvane::test {
namespace {

TEST(BaseOfKind, EachKindAnswersAsItself) {
  const std::unique_ptr<MessageBase> fido = MakeMessageBase(BaseKind::kFido);
  const std::unique_ptr<MessageBase> jam = MakeMessageBase(BaseKind::kJam);
  EXPECT_EQ(fido->Kind(), BaseKind::kFido);
  EXPECT_EQ(jam->Kind(), BaseKind::kJam);
  fido->SetPath("/some/netmail/");
  jam->SetPath("/some/jam/netmail");
  // Only a FIDO message is a file of its own, named in lower case by its number.
  EXPECT_TRUE(fido->MessagesAreFiles());
  EXPECT_EQ(fido->MessageFileName(12), "/some/netmail/12.msg");
  EXPECT_FALSE(jam->MessagesAreFiles());
  EXPECT_EQ(jam->MessageFileName(12), "");
  // Nothing listed yet: nothing to renumber.
  EXPECT_FALSE(fido->NeedsRenumber());
  EXPECT_FALSE(jam->NeedsRenumber());
}

}  // namespace
}  // namespace korvane::test
