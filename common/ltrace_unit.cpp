/*
 * Routes the messenger M's messages to the trace view Trace_Form, when one is set. After each
 * warning or banner it rewrites the trace file from the view's lines. Banners also go to a modal
 * message box, which falls back to a recording box when none was set.
 */
#include "ltrace_unit.h"

#include <fstream>
#include <iostream>
#include <memory>

ITraceView* Trace_Form = nullptr;
TMessenger* M = nullptr;

namespace {
IMessageBox* gBox = nullptr;
bool gSaveFailureReported = false;
}  // namespace

// Creates a messenger only when M is null, and the static owner frees that one at exit. A
// messenger installed elsewhere is left as it is.
TMessenger* EnsureMessenger() {
  static std::unique_ptr<TMessenger> owner;
  if (!M) {
    owner = std::make_unique<TMessenger>();
    M = owner.get();
  }
  return M;
}

// Every unit reports through M; make sure it exists even when a test or tool
// uses a unit before the program entry has run.
static const bool gMessengerCreated = (EnsureMessenger(), true);

TRecordingMessageBox& DefaultMessageBox() {
  static TRecordingMessageBox box;
  return box;
}

IMessageBox* GetMessageBox() {
  return gBox ? gBox : &DefaultMessageBox();
}
// A null box sends GetMessageBox back to the recording default.
void SetMessageBox(IMessageBox* box) {
  gBox = box;
}

TMemoryTraceView::TMemoryTraceView() {
  for (int i = 0; i < 10; ++i) labels[i] = "Label" + std::to_string(i + 1);
}

void TMemoryTraceView::SetLabelCaption(int channel, const std::string& text) {
  if (channel >= 1 && channel <= 10) labels[channel - 1] = text;
}

std::string TMemoryTraceView::LabelCaption(int channel) const {
  if (channel >= 1 && channel <= 10) return labels[channel - 1];
  return {};
}

// The first value is kept even when empty; each later value is added after one space only when it
// is not empty. So {"a","","b"} gives "a b", and {"","b"} gives " b".
std::string trace_detail::JoinValues(const std::vector<std::string>& values) {
  std::string out = values.empty() ? std::string() : values[0];
  for (size_t i = 1; i < values.size(); ++i) {
    if (!values[i].empty()) {
      out += ' ';
      out += values[i];
    }
  }
  return out;
}

static void AppendTraceLine(const std::string& text) {
  if (Trace_Form && Trace_Form->HasMemo()) Trace_Form->AppendLine(text);
}

void TMessenger::DoMess(const std::string& text) {
  AppendTraceLine(text);
}

void TMessenger::DoWarning(const std::string& text) {
  AppendTraceLine("---Warning---");
  AppendTraceLine(text);
  Save();
}

// The modal box comes after Save, so the file already holds the banner while the box waits.
void TMessenger::DoBanner(const char* banner, const std::string& text) {
  AppendTraceLine("");
  AppendTraceLine(banner);
  AppendTraceLine(text);
  Save();
  GetMessageBox()->ShowModal(text);
}

// A channel outside 1 to 10 changes no label but still repaints the window. Only channel 1 has its
// label repainted at once.
void TMessenger::DoSuivi(int32_t channel, const std::string& text) {
  if (!M || !Trace_Form) return;
  if (channel >= 1 && channel <= 10) {
    Trace_Form->SetLabelCaption(channel, text);
    if (channel == 1) Trace_Form->RepaintLabel(1);
  }
  Trace_Form->RepaintWindow();
}

void TMessenger::Refresh() {
  if (Trace_Form && Trace_Form->HasMemo()) Trace_Form->RepaintMemo();
}

void TMessenger::Save() {
  if (!Trace_Form || !Trace_Form->HasMemo()) return;
  // The whole file is truncated and rewritten from the view's lines, so it matches the memo as of
  // the last successful save.
  std::ofstream out(CONST_TRACE_FILENAME, std::ios::out | std::ios::trunc | std::ios::binary);
  if (out) {
    for (const std::string& line : Trace_Form->Lines()) {
      out << line << '\n';
    }
    out.flush();
  }
  // Tested after the open as well, so it catches a failed open as well as a failed write or flush.
  if (!out) {
    // The trace stays in memory; say it once so a read-only directory is noticed.
    if (!gSaveFailureReported) {
      gSaveFailureReported = true;
      std::cerr << "Tavelo: cannot write " << CONST_TRACE_FILENAME
                << "; the trace is kept in memory only" << std::endl;
    }
  }
}
