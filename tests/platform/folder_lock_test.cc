/*
 * Checks that a second FolderLock on a held folder is refused with an open error naming the
 * folder, and succeeds once the first lock is destroyed.
 */
#include "platform/table/folder_lock.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_support.h"

namespace platform {
namespace {

TEST(FolderLock, OneHolderAtATimeUntilReleased) {
  testing_support::TempDir dir;
  const std::string folder = dir.path().string();
  auto first = std::make_unique<FolderLock>();
  ASSERT_TRUE(first->Acquire(folder).ok());
  FolderLock second;
  const Status refused = second.Acquire(folder);
  EXPECT_EQ(refused.code(), ErrorCode::kOpen);
  EXPECT_EQ(refused.message(),
            "the folder " + folder + " is in use by another run");
  // The folder is released through destruction alone, with no release call.
  first.reset();
  EXPECT_TRUE(second.Acquire(folder).ok());
}

}  // namespace
}  // namespace platform
