/*
 * Implements the messenger M and the trace behind it. Each message is echoed to stderr while early
 * holding is on and no window exists. It is then appended to the window's memo, or to the early
 * buffer. Warnings and banners also save the trace file, and banners open the message box.
 * File-scope state holds the installed box, the early buffer and what the last save wrote: the
 * view, its revision, the line count and the file's stat. Save uses that record to append only the
 * new lines.
 */
#include "ltrace_unit.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

ITraceView* Trace_Form = nullptr;
TMessenger* M = nullptr;

namespace {
IMessageBox* gBox = nullptr;
// Limits the save-failure report on stderr to once per run.
bool gSaveFailureReported = false;

// What was raised before the trace window opened (HoldEarlyTrace).
struct TEarlyTrace {
  bool holding = false;
  bool save = false;  // a Warning, Error or Show among them
  std::vector<std::string> lines;
};
TEarlyTrace gEarly;

// Once a window with a memo is set, messages go there and are no longer echoed to stderr.
bool Early() {
  return gEarly.holding && !(Trace_Form && Trace_Form->HasMemo());
}

// An early message: on stderr at once.
void EarlyMessage(const std::string& text, bool saves) {
  if (!Early()) return;
  std::cerr << "Tavelo: " << text << std::endl;
  // The save flag is sticky: one warning, error or show among the early messages is enough to save
  // at opening.
  gEarly.save = gEarly.save || saves;
}

// What the last save left in the trace file, so that the next one only appends.
struct TSavedTrace {
  bool valid = false;
  // The identity is used rather than the pointer, so a new view built at a released view's address
  // never passes for it.
  uint64_t view = 0;  // the view's identity
  uint64_t revision = 0;
  size_t lines = 0;
  // The file as written: another file at that name, or one changed since, is rewritten.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
};
TSavedTrace gSaved;

// A change of device, inode, size or modification time to the nanosecond forces a full rewrite.
// This includes a file replaced, truncated or edited by others.
bool SameFileAsSaved(const struct stat& st) {
  return st.st_dev == gSaved.device && st.st_ino == gSaved.inode && st.st_size == gSaved.size &&
         st.st_mtim.tv_sec == gSaved.modified.tv_sec &&
         st.st_mtim.tv_nsec == gSaved.modified.tv_nsec;
}
}  // namespace

TMessenger* EnsureMessenger() {
  // M points into this owner. An M already set elsewhere is kept and not replaced.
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

uint64_t ITraceView::NewIdentity() {
  // Identities start at 1, so none equals the zero of a fresh TSavedTrace.
  static uint64_t last = 0;
  return ++last;
}

TRecordingMessageBox& DefaultMessageBox() {
  static TRecordingMessageBox box;
  return box;
}

IMessageBox* GetMessageBox() {
  return gBox ? gBox : &DefaultMessageBox();
}
void SetMessageBox(IMessageBox* box) {
  gBox = box;
}

TMemoryTraceView::TMemoryTraceView() {
  for (int i = 0; i < 10; ++i) labels[i] = "Label" + std::to_string(i + 1);
}

void TMemoryTraceView::SetLabelCaption(int channel, const std::string& text) {
  // Channels outside 1 to 10 are ignored; LabelCaption returns an empty text for them.
  if (channel >= 1 && channel <= 10) labels[channel - 1] = text;
}

std::string TMemoryTraceView::LabelCaption(int channel) const {
  if (channel >= 1 && channel <= 10) return labels[channel - 1];
  return {};
}

std::string trace_detail::JoinValues(const std::vector<std::string>& values) {
  // The first value is kept even when empty: {"a", "", "b"} gives "a b", and {"", "x"} gives " x".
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
  // With no memo, a line is kept only while holding and under the cap; otherwise it is dropped.
  if (Trace_Form && Trace_Form->HasMemo())
    Trace_Form->AppendLine(text);
  else if (gEarly.holding && gEarly.lines.size() < CONST_TRACE_EARLY_MAX_LINES)
    gEarly.lines.push_back(text);
}

void HoldEarlyTrace() {
  gEarly.holding = true;
}

void OpenTraceWindow(ITraceView* View) {
  Trace_Form = View;
  TEarlyTrace early = std::move(gEarly);
  // The reset also clears holding, so later windowless messages are dropped instead of kept.
  gEarly = {};
  // A null view, or one without a memo, discards the kept lines, and holding still ends.
  if (!View || !View->HasMemo()) return;
  for (const std::string& line : early.lines) View->AppendLine(line);
  // One save covers every early warning, error and show at once.
  if (early.save && M) M->Save();
}

void TMessenger::DoMess(const std::string& text) {
  EarlyMessage(text, false);
  AppendTraceLine(text);
}

void TMessenger::DoWarning(const std::string& text) {
  EarlyMessage(text, true);
  AppendTraceLine("---Warning---");
  AppendTraceLine(text);
  Save();
}

void TMessenger::DoBanner(const char* banner, const std::string& text) {
  EarlyMessage(text, true);
  AppendTraceLine("");
  AppendTraceLine(banner);
  AppendTraceLine(text);
  Save();
  // The trace is saved before the box is shown, so the file already holds the error while the box
  // is up.
  GetMessageBox()->ShowModal(text);
}

void TMessenger::DoSuivi(int32_t channel, const std::string& text) {
  // Follow-up labels need a window; nothing is kept for them before one exists.
  if (!M || !Trace_Form) return;
  if (channel >= 1 && channel <= 10) {
    Trace_Form->SetLabelCaption(channel, text);
    // Only label 1 is repainted at once; the others show when the window repaints.
    if (channel == 1) Trace_Form->RepaintLabel(1);
  }
  Trace_Form->RepaintWindow();
}

void TMessenger::Refresh() {
  if (Trace_Form && Trace_Form->HasMemo()) Trace_Form->RepaintMemo();
}

void TMemoryTraceView::WriteLines(size_t First, std::ostream& out) const {
  ITraceView::WriteLines(lines, First, out);
}

void TMessenger::Save() {
  if (!Trace_Form || !Trace_Form->HasMemo()) return;
  const size_t count = Trace_Form->LineCount();
  const uint64_t revision = Trace_Form->Revision();
  struct stat st {};
  const bool append = gSaved.valid && gSaved.view == Trace_Form->Identity() &&
                      gSaved.revision == revision && gSaved.lines <= count &&
                      stat(CONST_TRACE_FILENAME, &st) == 0 && SameFileAsSaved(st);
  // The record is invalidated before writing, so a failed or partial write forces a full rewrite
  // next time.
  gSaved.valid = false;
  std::ofstream out(CONST_TRACE_FILENAME,
                    std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (out) {
    Trace_Form->WriteLines(append ? gSaved.lines : 0, out);
    out.flush();
  }
  if (out) {
    out.close();
    // The stat is taken after close, so the recorded size and time are those of the finished file.
    if (out && stat(CONST_TRACE_FILENAME, &st) == 0) {
      gSaved = {
          true,      Trace_Form->Identity(), revision, count, st.st_dev, st.st_ino, st.st_size,
          st.st_mtim};
    }
  }
  if (!out) {
    // The trace stays in memory; say it once so a read-only directory is noticed.
    if (!gSaveFailureReported) {
      gSaveFailureReported = true;
      std::cerr << "Tavelo: cannot write " << CONST_TRACE_FILENAME
                << "; the trace is kept in memory only" << std::endl;
    }
  }
}
