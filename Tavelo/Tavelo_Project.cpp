// The station's program entry: the messenger and the text utility first, then the main
// window (its creation wires the whole station), then the trace window, then the event loop.
#include <QApplication>
#include <memory>

#include "lstring_manager_unit.h"
#include "ltimer_unit.h"
#include "ltrace_unit.h"
#include "qmessagebox_box.h"
#include "qsound_player.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"

int main(int argc, char* argv[]) {
  EnsureMessenger();
  EnsureStringManager();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavelo");
  TQtMessageBox messageBox;
  SetMessageBox(&messageBox);
  SetTimerFactory(QTimerFactory());

  auto mainForm = std::make_unique<TTavelo_Form>();
  auto traceForm = std::make_unique<TTrace_Form>();
  Trace_Form = traceForm.get();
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
