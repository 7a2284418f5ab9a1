// A private X server for tests of what only a real display shows (painted colours, focus
// between windows, key chords): Xvfb on a display number it picks itself (-displayfd), so
// that several test runs can share the machine. Keys are sent through the X server with
// xdotool and go to whatever window has the keyboard focus, as a scanner's would.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <string>
#include <vector>

class TXvfbServer {
 public:
  ~TXvfbServer() { Stop(); }

  // Starts the server with one screen ("WxHxDepth"); the display name is then Display().
  bool Start(const std::string& Screen = "1280x800x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fPid = fork();
    if (fPid < 0) return false;
    if (fPid == 0) {
      close(fds[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", Screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      Stop();
      return false;
    }
    fDisplay = ":" + number;
    return true;
  }

  void Stop() {
    StopProcess(fWmPid);
    StopProcess(fPid);
  }

  // Starts openbox on the display, as every real desk runs a window manager: windows are
  // framed, placed and focused by it. True once it manages the screen.
  bool StartWindowManager() {
    if (fDisplay.empty()) return false;
    fWmPid = Spawn({"openbox", "--sm-disable"});
    if (fWmPid <= 0) return false;
    // A window manager announces itself on the root window.
    for (int i = 0; i < 100; ++i) {
      if (Run({"sh", "-c",
               "xprop -display " + fDisplay +
                   " -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0)
        return true;
      usleep(50 * 1000);
    }
    return false;
  }

  // Sets the X keymap of the display (setxkbmap layout: "us", "fr", ...).
  bool SetKeymap(const std::string& Layout) {
    return !fDisplay.empty() && Run({"setxkbmap", "-display", fDisplay, Layout}) == 0;
  }

  const std::string& Display() const { return fDisplay; }

 private:
  // A program on this display, its output dropped; its process id.
  pid_t Spawn(const std::vector<std::string>& Args) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    setenv("DISPLAY", fDisplay.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Runs a program to its end; its exit status, or -1.
  int Run(const std::vector<std::string>& Args) {
    const pid_t pid = Spawn(Args);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  static void StopProcess(pid_t& Pid) {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }

  pid_t fPid = -1;
  pid_t fWmPid = -1;
  std::string fDisplay;
};

// Runs xdotool on the test's display (DISPLAY is set before the application starts);
// true when it succeeded.
inline bool XDo(const QStringList& Args) {
  return QProcess::execute("xdotool", Args) == 0;
}
// Types a text into the focused window, then the key chord given (e.g. "Return", "ctrl+m").
inline bool XType(const QString& Text, const QString& EndKey = "Return") {
  if (!Text.isEmpty() && !XDo({"type", "--delay", "2", "--", Text})) return false;
  return EndKey.isEmpty() || XDo({"key", EndKey});
}
// Keys through the X server at scanner speed, no delay between them, to whichever window has
// the keyboard.
inline bool XTypeAtScannerSpeed(const QString& Text) {
  return XDo({"type", "--delay", "0", "--", Text});
}
// Gives the X keyboard focus to a window, as a click on it under a window manager would.
inline bool XFocus(unsigned long WindowId) {
  return XDo({"windowfocus", "--sync", QString::number(WindowId)});
}
