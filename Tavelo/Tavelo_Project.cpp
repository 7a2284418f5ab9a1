// The station's program entry: the messenger and the text utility first, then the main
// window (its creation wires the whole station), then the trace window, then the event loop.
#include <QApplication>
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
}  // namespace

int main(int argc, char* argv[]) {
  if (const std::optional<int> rc = AnswerCommandLine(argc, argv)) return *rc;
  EnsureMessenger();
  EnsureStringManager();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavelo");
  TQtMessageBox messageBox;
  SetMessageBox(&messageBox);
  SetTimerFactory(QTimerFactory());

  auto mainForm = std::make_unique<TTavelo_Form>();
  // Beside the main window, not over it.
  auto traceForm = std::make_unique<TTrace_Form>(nullptr, mainForm.get());
  Trace_Form = traceForm.get();
  // Settings problems were found before the trace window existed: they go into it now (and
  // into the trace file), so that they are on record beside the boxes already shown.
  mainForm->TraceSettingsProblems();
  // The verdict sounds, unless the settings switch them off; after the trace window, which
  // shows the line of a machine without audio output.
  std::unique_ptr<TQSoundPlayer> sound;
  if (mainForm->SonVerdict()) {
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
