// The station's program entry: the messenger and the text utility first, then the main
// window (its creation wires the whole station), then the trace window, then the event loop.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "lstring_manager_unit.h"
#include "ltimer_unit.h"
#include "ltrace_unit.h"
#include "qmessagebox_box.h"
#include "qsound_player.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"

#ifndef TAVELO_VERSION
#define TAVELO_VERSION "unknown"
#endif

namespace {
// --help and --version are answered on stdout before anything else: no display needed,
// nothing created. Every other argument is left to Qt (-display, -platform, ...).
std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "Tavelo " << TAVELO_VERSION << "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout
          << "Usage: Tavelo [--help | --version]\n"
             "The Tavelo station of the desk where pharmacy orders are prepared and checked.\n"
             "It reads its settings from ./Data/Parametres.ini ([general]: ArticlesServerIP,\n"
             "ArticlesServerPort, GestionServerIP, GestionServerPort, ComptaServerIP,\n"
             "ComptaServerPort, and optionally VerdictSound and ScannerGroupSeparator) and its\n"
             "reference tables from ./Data/, under the directory it is started in, and writes\n"
             "its trace to ./trace.txt there. Installed, the tavelo command starts it in\n"
             "~/.local/share/tavelo, whose Data/ refers to /etc/tavelo and /usr/share/tavelo.\n"
             "\n"
             "  -h, --help   print this help and exit\n"
             "  --version    print the version and exit\n"
             "Other arguments go to Qt (for example -display or -platform).\n";
      return 0;
    }
  }
  return std::nullopt;
}

bool Named(const char* Variable) {
  const char* v = std::getenv(Variable);
  return v && *v;
}

// Whether a display can be asked for: a platform named on the command line or in
// QT_QPA_PLATFORM, or an X or Wayland session.
bool DisplayNamed(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  return Named("QT_QPA_PLATFORM") || Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

// While the application object is built: the toolkit's messages are held, and a fatal one
// (no display could be opened) ends the program with one line and status 1 instead of an
// abort and the toolkit's advice to reinstall.
QtMessageHandler gToolkitHandler = nullptr;
QStringList gHeldToolkitMessages;
void StartingHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (Type != QtFatalMsg) {
    gHeldToolkitMessages << qFormatLogMessage(Type, Context, Text);
    return;
  }
  // The first of the toolkit's messages says why; its fatal one only advises reinstalling.
  const char* display = std::getenv("DISPLAY");
  std::cerr << "Tavelo: cannot open the display" << (display ? std::string(" ") + display : "")
            << " ("
            << (gHeldToolkitMessages.isEmpty() ? Text : gHeldToolkitMessages.first()).toStdString()
            << "): the station needs a graphical session" << std::endl;
  std::_Exit(1);
}
}  // namespace

int main(int argc, char* argv[]) {
  if (const std::optional<int> rc = AnswerCommandLine(argc, argv)) return *rc;
  if (!DisplayNamed(argc, argv)) {
    std::cerr << "Tavelo: no display (DISPLAY and WAYLAND_DISPLAY are not set): start it from "
                 "the desktop session, or set QT_QPA_PLATFORM"
              << std::endl;
    return 1;
  }
  EnsureMessenger();
  EnsureStringManager();
  // What is reported before the trace window exists goes to stderr and waits for the window.
  HoldEarlyTrace();

  gToolkitHandler = qInstallMessageHandler(StartingHandler);
  QApplication app(argc, argv);
  qInstallMessageHandler(gToolkitHandler);
  for (const QString& held : gHeldToolkitMessages) std::cerr << held.toStdString() << std::endl;
  gHeldToolkitMessages.clear();
  QApplication::setApplicationName("Tavelo");
  TQtMessageBox messageBox;
  SetMessageBox(&messageBox);
  SetTimerFactory(QTimerFactory());

  auto mainForm = std::make_unique<TTavelo_Form>();
  // Beside the main window, not over it.
  auto traceForm = std::make_unique<TTrace_Form>(nullptr, mainForm.get());
  // What was reported while the main window was built (the settings' problems, the receive
  // buffer's size) goes into the trace now, and into the trace file if a warning was among it.
  OpenTraceWindow(traceForm.get());
  // The verdict sounds, unless the settings switch them off; after the trace window, which
  // shows the line of a machine without audio output.
  std::unique_ptr<TQSoundPlayer> sound;
  if (mainForm->VerdictSoundOn()) {
    sound = std::make_unique<TQSoundPlayer>();
    SetSoundPlayer(sound.get());
  }

  const int rc = QApplication::exec();

  // Nothing more is traced once the windows go.
  Trace_Form = nullptr;
  SetSoundPlayer(nullptr);
  sound.reset();
  mainForm.reset();
  traceForm.reset();
  SetTimerFactory({});
  SetMessageBox(nullptr);
  return rc;
}
