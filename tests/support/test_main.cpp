#include <gtest/gtest.h>

#include "core/logging.h"

int main(int argc, char** argv) {
  vellmar::logging::init_console();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
