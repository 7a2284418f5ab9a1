// Shared main for Qt widget tests: a QApplication (offscreen) around GoogleTest.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>

// Every test case of the program in one application.
inline int RunQtTests(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#define TAVELO_QT_TEST_MAIN()       \
  int main(int argc, char** argv) { \
    return RunQtTests(argc, argv);  \
  }
