// Frame: scratch failures surface as the documented status code.
#include <gtest/gtest.h>

#include "velkora_core.h"

TEST(Frame, ScratchFailureCodeIsOutsideTheStatusTable) {
  const int table[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 22, 23};
  for (int c : table) EXPECT_NE(VELKORA_ENOMEM, c) << "code " << c;
}
