// The messenger M: the one reporting service of the station.
// Mess appends a trace line; Warning, Error and Show add their banner and save the
// trace to "./trace.txt"; Error and Show also open a modal box; Suivi sets one of the
// ten follow-up labels. Each takes 1 to 9 values (texts or integers) joined by the rule:
// the first value as is, then each non-empty value after one space.
#pragma once
#include <array>
#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lbase_unit.h"

inline constexpr const char* CONST_TRACE_FILENAME = "./trace.txt";

// The trace window seen by the messenger: a memo of lines and ten labels.
// Lines and captions are byte strings, kept as traced; a window shows them as best it can.
class ITraceView {
 public:
  ITraceView() : fIdentity(NewIdentity()) {}
  ITraceView(const ITraceView&) : fIdentity(NewIdentity()) {}
  ITraceView& operator=(const ITraceView&) { return *this; }
  virtual ~ITraceView() = default;
  // Distinct for every view ever built, even one built where a released one stood.
  uint64_t Identity() const { return fIdentity; }
  // False when the memo or its line list is absent: lines are then dropped.
  virtual bool HasMemo() const { return true; }
  virtual void AppendLine(const std::string& line) = 0;
  virtual std::vector<std::string> Lines() const = 0;
  virtual size_t LineCount() const = 0;
  // Writes the lines from First (0-based) on, each followed by a line break.
  virtual void WriteLines(size_t First, std::ostream& out) const = 0;
  static void WriteLines(const std::vector<std::string>& Lines, size_t First, std::ostream& out) {
    for (size_t i = First; i < Lines.size(); ++i) out << Lines[i] << '\n';
  }
  // Changes whenever lines are removed or rewritten; appending leaves it as it is.
  virtual uint64_t Revision() const = 0;
  // Channel 1 to 10.
  virtual void SetLabelCaption(int channel, const std::string& text) = 0;
  virtual std::string LabelCaption(int channel) const = 0;
  virtual void RepaintLabel(int channel) = 0;
  virtual void RepaintMemo() = 0;
  virtual void RepaintWindow() = 0;
  // The operator's "clear" button.
  virtual void Clear() = 0;

 private:
  static uint64_t NewIdentity();
  uint64_t fIdentity;
};

// A line list that counts its clears, so that a save after one rewrites the whole file.
class TTraceLines : public std::vector<std::string> {
 public:
  void clear() noexcept {
    std::vector<std::string>::clear();
    ++clears;
  }
  uint64_t clears = 0;
};

// In-memory trace window, for tests and wherever no window exists.
class TMemoryTraceView : public ITraceView {
 public:
  TMemoryTraceView();
  bool HasMemo() const override { return hasMemo; }
  void AppendLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> Lines() const override { return lines; }
  size_t LineCount() const override { return lines.size(); }
  void WriteLines(size_t First, std::ostream& out) const override;
  uint64_t Revision() const override { return lines.clears; }
  void SetLabelCaption(int channel, const std::string& text) override;
  std::string LabelCaption(int channel) const override;
  void RepaintLabel(int) override { ++labelRepaints; }
  void RepaintMemo() override { ++memoRepaints; }
  void RepaintWindow() override { ++windowRepaints; }
  void Clear() override { lines.clear(); }

  bool hasMemo = true;
  TTraceLines lines;
  std::array<std::string, 10> labels;
  int labelRepaints = 0;
  int memoRepaints = 0;
  int windowRepaints = 0;
};

// The information box of Error and Show.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // Shows the text to the operator. A box may return at once and keep the text on screen
  // until the operator dismisses it (the station's own box does: it never takes the keys).
  virtual void ShowModal(const std::string& text) = 0;
};

// Records the texts instead of showing them (tests, headless runs).
class TRecordingMessageBox : public IMessageBox {
 public:
  void ShowModal(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// The trace window, absent (null) until the program sets it.
extern ITraceView* Trace_Form;

// The box used by Error and Show. Never null: a recording box until one is installed.
IMessageBox* GetMessageBox();
// Installs a box (not owned); null restores the default recording box.
void SetMessageBox(IMessageBox* box);
// The default recording box, to read what was shown when no box was installed.
TRecordingMessageBox& DefaultMessageBox();

namespace trace_detail {
inline std::string ToText(std::string_view s) {
  return std::string(s);
}
inline std::string ToText(const std::string& s) {
  return s;
}
inline std::string ToText(const char* s) {
  return s ? std::string(s) : std::string();
}
inline std::string ToText(char c) = delete;  // a char is neither a text nor an integer here
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) std::string ToText(I v) {
  return std::to_string(v);
}
std::string JoinValues(const std::vector<std::string>& values);
}  // namespace trace_detail

class TMessenger : public TObject {
 public:
  template <typename... Ts>
  void Mess(const Ts&... v) {
    DoMess(Join(v...));
  }
  template <typename... Ts>
  void Warning(const Ts&... v) {
    DoWarning(Join(v...));
  }
  template <typename... Ts>
  void Error(const Ts&... v) {
    DoBanner("----------ERROR----------", Join(v...));
  }
  template <typename... Ts>
  void Show(const Ts&... v) {
    DoBanner("-----Show-----", Join(v...));
  }
  template <typename... Ts>
  void Suivi(int32_t Id, const Ts&... v) {
    DoSuivi(Id, Join(v...));
  }
  void Refresh();
  // Makes "./trace.txt" hold the whole trace: it appends the lines added since the last
  // save when nothing was removed in between and the file is still the one written then;
  // otherwise it rewrites the file whole.
  void Save();

  // The join rule, exposed for callers that need the text itself.
  template <typename... Ts>
  static std::string Join(const Ts&... v) {
    static_assert(sizeof...(Ts) >= 1 && sizeof...(Ts) <= 9, "1 to 9 values");
    return trace_detail::JoinValues({trace_detail::ToText(v)...});
  }

 private:
  void DoMess(const std::string& text);
  void DoWarning(const std::string& text);
  void DoBanner(const char* banner, const std::string& text);
  void DoSuivi(int32_t channel, const std::string& text);
};

// Messages raised before the trace window exists. Once HoldEarlyTrace has been called (the
// program entry does, before any window), each message raised while there is no trace window
// is written to stderr at once ("Tavelo: " and its text), and its trace lines are kept (up to
// CONST_TRACE_EARLY_MAX_LINES; later ones are only on stderr). OpenTraceWindow then makes View
// the trace window, appends the kept lines to it, saves the trace when a Warning, Error or
// Show was among them (as each would have), and stops keeping: a message raised while no
// window exists afterwards (after the windows go) is dropped as before. Without
// HoldEarlyTrace nothing is kept and nothing written to stderr (tests, tools).
inline constexpr size_t CONST_TRACE_EARLY_MAX_LINES = 10000;
void HoldEarlyTrace();
void OpenTraceWindow(ITraceView* View);

// The one messenger. Created at start-up (EnsureMessenger) before any window.
extern TMessenger* M;
// Creates M when it does not exist yet; returns it.
TMessenger* EnsureMessenger();
