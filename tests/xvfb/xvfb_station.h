// The station's windows on the test's X display against the reference back office: what the
// cases of every Xvfb test start, type and read alike. A fixture derives from TStationOnXvfb,
// owns its message box and installs it with UseSeams.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "e2e_station.h"
#include "lserver_status_unit.h"
#include "lsound_unit.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "xvfb_pixels.h"
#include "xvfb_server.h"

namespace xvfb {

// FA37160 wants paracetamol and amoxicillin; omeprazole is wanted by nobody.
inline const char* const kArticles =
    "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506\n"
    "3274241;AMOXICILLINE BIOGARAN 500MG GELU B/12;3400932742417\n"
    "3003330;OMEPRAZOLE SANDOZ 20MG GELU GASTRO B/28;3400930033302\n";
inline const char* const kInvoices =
    "FA37160;01/02/2024;CL00251;PHARMACIE DE LA MAIRIE;15\n"
    "+3295450;7;2.10;0.020\n"
    "+3274241;3;4.50;0.030\n";

// A colour of the station's (0x00BBGGRR) as the screen holds it.
inline QRgb ToRgb(TColor C) {
  return qRgb(static_cast<int>(C & 0xFF), static_cast<int>((C >> 8) & 0xFF),
              static_cast<int>((C >> 16) & 0xFF));
}
// The colour a server's state is shown on.
inline QRgb StateRgb(TServerState S) {
  return ToRgb(ServerStateColor(S));
}

// Writes Shot into the working directory as Name and says where.
inline void SaveShot(const QImage& Shot, const QString& Name) {
  const QString path = QDir::current().filePath(Name);
  Shot.save(path);
  std::cout << "screenshot: " << path.toStdString() << std::endl;
}

// How the station's windows are opened.
struct TOpening {
  // The main window over the whole screen, as maximized under a window manager: the trace
  // window, at its designed place, then leaves the band of the states in view.
  bool fullScreen = false;
  bool traceClearOfMain = false;  // the trace window kept clear of the main one
  bool traceExposed = false;      // wait until the trace window is shown too
};

class TStationOnXvfb : public ::testing::Test {
 protected:
  // Box takes the station's messages, Qt timers run, and the verdicts are heard by `sound`
  // when Sound.
  void UseSeams(IMessageBox* Box, bool Sound = true) {
    SetMessageBox(Box);
    SetTimerFactory(QTimerFactory());
    fSound = Sound;
    if (Sound) SetSoundPlayer(&sound);
  }

  // The back office on Samples; ./Data/ points at it and holds the reference tables.
  void StartBackOffice(const e2e::TSamples& Samples) {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(e2e::StartWithSamples(bo, tmp, Samples)) << bo.Output();
    e2e::WriteStationSettings(bo);
    e2e::CopyReferenceTables();
  }

  // Appends lines to ./Data/Parametres.ini.
  static void AddSettings(const std::string& Lines) {
    std::ofstream ini("Data/Parametres.ini", std::ios::app);
    ini << Lines << "\n";
  }

  // The windows as the program opens them: the main window, then the trace window.
  void OpenWindows(const TOpening& How = {}) {
    form = std::make_unique<TTavelo_Form>();
    if (How.fullScreen) form->setGeometry(QGuiApplication::primaryScreen()->geometry());
    trace = std::make_unique<TTrace_Form>(nullptr, How.traceClearOfMain ? form.get() : nullptr);
    Trace_Form = trace.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    if (How.traceExposed) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(trace.get()));
    }
  }
  // The station as the program starts it (ExtraSettings added to its settings when given):
  // both windows shown, the article list in.
  void StartStation(const std::string& ExtraSettings = "") {
    if (!ExtraSettings.empty()) AddSettings(ExtraSettings);
    ASSERT_NO_FATAL_FAILURE(OpenWindows({.traceExposed = true}));
    WaitArticles();
  }
  // The station closed (its outbox and journal stay in the working directory).
  void CloseWindows() {
    Trace_Form = nullptr;
    form.reset();
    trace.reset();
  }

  // Waits until the window is no longer red: the article list has come.
  void WaitArticles() {
    ASSERT_TRUE(e2e::WaitFor([&] { return !form->IsFormColorRed(); })) << bo.Output();
  }
  // The main window has the X keyboard focus, its entry field the focus.
  void FocusStation() {
    ASSERT_TRUE(XFocus(form->winId()));
    ASSERT_TRUE(e2e::WaitFor([&] { return form->BarCode_Edit->hasFocus(); }, 5000));
  }

  // Once the entry field holds Typed (its keys sent before), the end key; done when the entry
  // field is empty again.
  void EndEntry(const QString& Typed, const QString& EndKey = "Return") {
    ASSERT_TRUE(e2e::WaitFor([&] { return form->BarCode_Edit->text() == Typed; }, 5000))
        << "the entry field holds: " << form->BarCode_Edit->text().toStdString();
    ASSERT_TRUE(XDo({"key", EndKey}));
    ASSERT_TRUE(e2e::WaitFor([&] { return form->BarCode_Edit->text().isEmpty(); }, 5000))
        << "left in the entry field: " << form->BarCode_Edit->text().toStdString();
  }

  void TearDown() override {
    CloseWindows();
    bo.Stop();
    if (fSound) SetSoundPlayer(nullptr);
    SetTimerFactory({});
    SetMessageBox(nullptr);
  }

  TRecordingSoundPlayer sound;
  QTemporaryDir tmp;
  e2e::TBackOffice bo;
  std::unique_ptr<TTavelo_Form> form;
  std::unique_ptr<TTrace_Form> trace;

 private:
  bool fSound = false;
};

}  // namespace xvfb
