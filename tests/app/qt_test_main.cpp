// The main() of the window's tests: the toolkit's application object exists before any test
// makes a widget, and lives until the last one is gone.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
