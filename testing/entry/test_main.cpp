// The main of the shared library's and the application's test programs: the script language
// logs through the process logger, as in the studio, so that tests see its records.

#include <gtest/gtest.h>

#include "commons/logger/log.hpp"

int main(int argc, char** argv) {
  commons::logger::install_language_sink();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
