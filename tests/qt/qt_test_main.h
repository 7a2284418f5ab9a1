// Shared main for Qt widget tests: a QApplication (offscreen) around GoogleTest.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>

#define TAVELO_QT_TEST_MAIN()                \
  int main(int argc, char** argv) {          \
    qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication app(argc, argv);            \
    ::testing::InitGoogleTest(&argc, argv);  \
    return RUN_ALL_TESTS();                  \
  }
