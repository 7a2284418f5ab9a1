// The main of a test on a real display: starts a private Xvfb (with a keymap and a window
// manager when asked), points the xcb platform at it and runs every test case in one
// application.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <iostream>
#include <string>

#include "xvfb_server.h"

// Name is the test program's, for its messages; an empty Keymap keeps the server's own;
// Screen is "WidthxHeightxDepth".
inline int RunTestsOnXvfb(int argc, char** argv, const char* Name, const std::string& Keymap = "",
                          bool WindowManager = false, const std::string& Screen = "1280x800x24") {
  ::testing::InitGoogleTest(&argc, argv);
  TXvfbServer server;
  if (!server.Start(Screen)) {
    std::cerr << Name << ": Xvfb did not start (scripts/install-deps.sh installs it)" << std::endl;
    return 1;
  }
  if (!Keymap.empty() && !server.SetKeymap(Keymap)) {
    std::cerr << Name << ": setxkbmap " << Keymap << " failed" << std::endl;
    return 1;
  }
  if (WindowManager && !server.StartWindowManager()) {
    std::cerr << Name << ": openbox did not start" << std::endl;
    return 1;
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  int rc = 0;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}

// The main of a test whose programs run on a private display (the us keymap, a window
// manager) while the test itself shows nothing there; Display receives the display's name.
inline int RunTestsBesideXvfb(int argc, char** argv, const char* Name, std::string& Display) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  TXvfbServer server;
  if (!server.Start() || !server.SetKeymap("us") || !server.StartWindowManager()) {
    std::cerr << Name << ": Xvfb, setxkbmap or openbox did not start" << std::endl;
    return 1;
  }
  Display = server.Display();
  setenv("DISPLAY", server.Display().c_str(), 1);
  return RUN_ALL_TESTS();
}
