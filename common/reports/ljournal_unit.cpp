// The desk journal: line format, day files, sync and keeping.
#include "ljournal_unit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "lcommunicator_outbox.h"
#include "lread_unit.h"

namespace {

// Adds the time of its scope to a counter.
class TBusy {
 public:
  // The counter is held by reference and only added to when the guard leaves its scope, so the
  // counter must outlive the guard; Record, Write and Flush each open one over fBusyNs.
  explicit TBusy(int64_t& Ns) : fNs(Ns), fStart(std::chrono::steady_clock::now()) {}
  ~TBusy() {
    // The steady clock cannot go back, so a change of the wall clock never subtracts time from the
    // counter.
    fNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                fStart)
               .count();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  int64_t& fNs;
  std::chrono::steady_clock::time_point fStart;
};

constexpr int64_t kMsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
constexpr const char* kSentWord = "envoi";
constexpr const char* kResentWord = "renvoi";

// Rounds toward minus infinity where C++ division rounds toward zero: FloorDiv(-1, 86400000) is
// -1, not 0, so a time before day 0 falls on the previous day with a non-negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Whole days of the fractional day count, floored: 45000.75 gives 45000 and -0.25 gives -1.
int64_t DayOf(TDateTime At) {
  return static_cast<int64_t>(std::floor(At));
}

// Shifting by kUnixEpochDay maps day 25569 to sys_days 0, which is 1970-01-01; DayFromYmd is its
// inverse.
std::chrono::year_month_day Ymd(int64_t Day) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{Day - kUnixEpochDay}}};
}

// The day number of a calendar date, or false when there is no such date.
bool DayFromYmd(int Y, unsigned M, unsigned D, int64_t& Day) {
  const std::chrono::year_month_day ymd{std::chrono::year{Y}, std::chrono::month{M},
                                        std::chrono::day{D}};
  // ok() rejects a month outside 1 to 12 and a day past the month's end, such as 2023-02-29.
  if (!ymd.ok()) return false;
  Day = std::chrono::sys_days{ymd}.time_since_epoch().count() + kUnixEpochDay;
  return true;
}

std::string DayText(int64_t Day) {
  const std::chrono::year_month_day ymd = Ymd(Day);
  // Ten characters for a four-digit year; snprintf truncates rather than overflows for a wider
  // year.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Reads exactly N decimal digits at Text[Pos].
bool Digits(const std::string& Text, size_t Pos, size_t N, int& Out) {
  uint64_t v = 0;
  // The bound is checked first, so substr never reaches past the end of Text.
  if (Pos + N > Text.size() ||
      !ParseDecimal(std::string_view(Text).substr(Pos, N), N, INT32_MAX, v))
    return false;
  Out = static_cast<int>(v);
  return true;
}

// "aaaa-mm-jj" at the start of Text.
bool ParseDay(const std::string& Text, int64_t& Day) {
  int y = 0, m = 0, d = 0;
  // Only the first ten characters are read; callers check what follows them.
  if (Text.size() < 10 || Text[4] != '-' || Text[7] != '-') return false;
  if (!Digits(Text, 0, 4, y) || !Digits(Text, 5, 2, m) || !Digits(Text, 8, 2, d)) return false;
  return DayFromYmd(y, static_cast<unsigned>(m), static_cast<unsigned>(d), Day);
}

// Every tab ends a field and empty fields are kept: "a\t\tb" gives "a", "", "b", and an empty line
// gives one empty field.
std::vector<std::string> SplitTabs(const std::string& Line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = Line.find('\t', start);
    if (tab == std::string::npos) {
      f.push_back(Line.substr(start));
      return f;
    }
    f.push_back(Line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::string JournalTimeText(TDateTime At) {
  // Rounded to whole milliseconds before being split, so 0.9999999999 of a day becomes
  // 00:00:00.000 of the next day rather than a 24th hour; 45000.5 gives total
  // 45000*86400000+43200000 and "12:00:00.000".
  const int64_t total = static_cast<int64_t>(std::llround(At * static_cast<double>(kMsPerDay)));
  const int64_t day = FloorDiv(total, kMsPerDay);
  // FloorDiv keeps ms in 0 to 86399999 even for a negative At.
  int64_t ms = total - day * kMsPerDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  // 23 characters for a four-digit year, the length ParseJournalLine requires of a line's first
  // field.
  return DayText(day) + buf;
}

bool ParseJournalTime(const std::string& Text, TDateTime& Out) {
  int64_t day = 0;
  if (!ParseDay(Text, day)) return false;
  int h = 0, mi = 0, s = 0, ms = 0;
  // A date alone is midnight of that day.
  if (Text.size() == 10) {
    Out = static_cast<TDateTime>(day);
    return true;
  }
  // Hours and minutes are required past the date, after a space or a 'T'; accepted lengths are 10,
  // 16, 19 and 23.
  if (Text.size() < 16 || (Text[10] != ' ' && Text[10] != 'T') || Text[13] != ':' ||
      !Digits(Text, 11, 2, h) || !Digits(Text, 14, 2, mi))
    return false;
  size_t end = 16;
  if (Text.size() > 16) {
    if (Text[16] != ':' || !Digits(Text, 17, 2, s)) return false;
    end = 19;
    if (Text.size() > 19) {
      // Milliseconds are taken only as exactly three digits ending the text.
      if (Text[19] != '.' || Text.size() != 23 || !Digits(Text, 20, 3, ms)) return false;
      end = 23;
    }
  }
  // Each length check sets end, so any character left after the last field read fails here; ms
  // needs no bound, three digits give at most 999.
  if (end != Text.size() || h > 23 || mi > 59 || s > 59) return false;
  // Whole milliseconds first, then one division: "1970-01-01 06:00" gives day 25569 plus 21600000
  // ms, which is 25569.25.
  const int64_t total = day * kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000 + ms;
  Out = static_cast<TDateTime>(total) / static_cast<TDateTime>(kMsPerDay);
  return true;
}

std::string JournalFileName(TDateTime Day) {
  // DayOf floors, so every time of one day gives the same name.
  return "journal-" + DayText(DayOf(Day)) + ".txt";
}

bool JournalFileDay(const std::string& FileName, TDateTime& Day) {
  static const std::string kPrefix = "journal-", kSuffix = ".txt";
  // The exact length is the prefix, ten date characters and the suffix, so any extra character or
  // a short date fails before parsing.
  if (FileName.size() != kPrefix.size() + 10 + kSuffix.size() ||
      FileName.compare(0, kPrefix.size(), kPrefix) != 0 ||
      FileName.compare(FileName.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  int64_t day = 0;
  if (!ParseDay(FileName.substr(kPrefix.size(), 10), day)) return false;
  Day = static_cast<TDateTime>(day);
  return true;
}

std::string FormatJournalLine(const TJournalEntry& E) {
  std::string line = JournalTimeText(E.At);
  // Room for the five tabs and the longer sent word; escaping may still grow the line.
  line.reserve(line.size() + E.Server.size() + E.Word.size() + E.State.size() + E.Payload.size() +
               16);
  for (const std::string* f : {&E.Server, &E.Word, &E.State}) {
    line.push_back('\t');
    // Escaping keeps a tab inside a field from becoming a separator, which the six-field split in
    // ParseJournalLine relies on.
    AppendTabEscaped(*f, line, true);
  }
  line.push_back('\t');
  line += E.Resent ? kResentWord : kSentWord;
  line.push_back('\t');
  AppendTabEscaped(E.Payload, line, true);
  return line;
}

bool ParseJournalLine(const std::string& Line, TJournalEntry& Out) {
  std::vector<std::string> f = SplitTabs(Line);
  // Six fields and a 23-character time exactly, so the shorter times ParseJournalTime accepts are
  // refused in a line; on a false return Out may already hold At and Resent.
  if (f.size() != 6 || f[0].size() != 23 || !ParseJournalTime(f[0], Out.At)) return false;
  if (f[4] != kSentWord && f[4] != kResentWord) return false;
  Out.Resent = f[4] == kResentWord;
  return ReadTabEscaped(f[1], Out.Server, true) && ReadTabEscaped(f[2], Out.Word, true) &&
         ReadTabEscaped(f[3], Out.State, true) && ReadTabEscaped(f[5], Out.Payload, true);
}

std::vector<TJournalEntry> SelectJournalEntries(const std::string& Directory, TDateTime From,
                                                TDateTime To, const std::string& Server,
                                                const std::set<std::string>& Words, bool WithResent,
                                                size_t* Skipped) {
  auto ms = [](TDateTime T) {
    // Both bounds and each entry go through the same millisecond rounding as JournalTimeText, so
    // an entry at From or To compares equal to the bound.
    return static_cast<int64_t>(std::llround(T * static_cast<double>(kMsPerDay)));
  };
  const int64_t from = ms(From), to = ms(To);
  std::vector<TJournalEntry> out;
  size_t skipped = 0;
  // The directory's journals of the range, by day: a range of centuries costs what the
  // directory holds, not one look-up a day.
  std::vector<std::pair<int64_t, std::string>> days;
  std::error_code ec;
  // The error_code form makes a missing or unreadable directory end the scan with no files instead
  // of throwing.
  for (std::filesystem::directory_iterator it(Directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    TDateTime d = 0;
    if (!JournalFileDay(name, d)) continue;
    const int64_t day = static_cast<int64_t>(std::llround(d));
    // A reversed range takes no file; otherwise a file is kept when its day lies between the
    // floored days of From and To, so From at 45000.5 still takes the file of day 45000.
    if (from <= to && day >= FloorDiv(from, kMsPerDay) && day <= FloorDiv(to, kMsPerDay))
      days.emplace_back(day, it->path().string());
  }
  // Directory order is unspecified; sorting by day gives the chronological order of files.
  std::sort(days.begin(), days.end());
  for (const auto& [day, path] : days) {
    // A file that cannot be opened yields no lines and is not counted as skipped.
    std::ifstream in(path, std::ios::binary);
    for (std::string line; in && std::getline(in, line);) {
      TJournalEntry e;
      // Any unreadable line is counted, including a partial last line.
      if (!ParseJournalLine(line, e)) {
        ++skipped;
        continue;
      }
      const int64_t at = ms(e.At);
      // Files cover whole days, so each entry is checked again against the exact millisecond
      // bounds.
      if (at < from || at > to || (!Server.empty() && e.Server != Server) ||
          (!Words.empty() && !Words.count(e.Word)) || (e.Resent && !WithResent))
        continue;
      out.push_back(std::move(e));
    }
  }
  if (Skipped) *Skipped = skipped;
  return out;
}

TDeskJournal::TDeskJournal(std::string Directory, int32_t KeepDays)
    : fDirectory(Directory.empty() ? std::string(".") : std::move(Directory)),
      fKeepDays(KeepDays < 1 ? 1 : KeepDays) {}

TDeskJournal::~TDeskJournal() {
  // Sync before Close so the pending lines still reach the day's file; a failure there is told
  // only through OnFault.
  Sync();
  Close();
}

void TDeskJournal::Close() {
  if (fFd < 0) return;
  ::close(fFd);
  // Resetting fDay makes the next Write open the pending day's file again.
  fFd = -1;
  fDay = INT64_MIN;
}

bool TDeskJournal::OpenDay(int64_t Day) {
  const std::string path = fDirectory + "/" + JournalFileName(static_cast<TDateTime>(Day));
  // Checked before the open, because O_CREAT would make the file exist; only a file this call
  // creates gets its directory synced.
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  fFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fFd < 0) {
    // fFd stays -1, so the next Write retries the open.
    Failed(path + " : " + std::strerror(errno));
    return false;
  }
  fDay = Day;
  if (!existed) {
    // A new file's name is on disk only once its directory is.
    const int dir = ::open(fDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      const int synced = ::fsync(dir);
      // The fsync result is ignored; the file is usable either way.
      static_cast<void>(synced);
      ::close(dir);
    }
  }
  return true;
}

bool TDeskJournal::Record(const TJournalEntry& E) {
  const TBusy busy(fBusyNs);
  const int64_t day = DayOf(E.At);
  // fPendingDay starts at INT64_MIN, so the first Record also takes this branch and runs
  // RemoveOld.
  if (day != fPendingDay) {
    // The previous day's lines go to their own file; if they cannot, they are lost (said).
    if (!fPending.empty() && !Sync()) {
      // Each pending line ends in one '\n' and escaping keeps line breaks out of fields, so the
      // newline count is the number of lines lost.
      fDropped += std::count(fPending.begin(), fPending.end(), '\n');
      fPending.clear();
    }
    fPendingDay = day;
    RemoveOld(E.At);
  }
  // Checked before appending, so the buffer may exceed the cap by one line; from then on every
  // entry is dropped and counted until a Write empties it.
  if (fPending.size() >= CONST_JOURNAL_ATTENTE_MAX) {
    ++fDropped;
    return false;
  }
  fPending += FormatJournalLine(E);
  fPending.push_back('\n');
  return true;
}

bool TDeskJournal::Sync() {
  // When Write fails, Flush does not run; lines written earlier stay unflushed for a later call.
  return Write() && Flush();
}

bool TDeskJournal::Write() {
  if (fPending.empty()) return true;
  const TBusy busy(fBusyNs);
  // Counted for each Write that has lines, before it succeeds or fails.
  ++fSyncs;
  if (fDay != fPendingDay) {
    // The old file must be synced while its descriptor is still open; a failure is already
    // reported by Flush through Failed.
    Flush();  // the previous day's lines on disk before its file is closed
    Close();
    if (!OpenDay(fPendingDay)) return false;
  }
  const std::string name = fDirectory + "/" + JournalFileName(static_cast<TDateTime>(fDay));
  // Lines cut by a full disk are taken back, so that the file holds whole lines only; they
  // stay waiting for the next sync.
  const off_t before = ::lseek(fFd, 0, SEEK_END);
  size_t done = 0;
  while (done < fPending.size()) {
    const ssize_t n = ::write(fFd, fPending.data() + done, fPending.size() - done);
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero bytes is treated as a full disk.
      const int err = n < 0 ? errno : ENOSPC;
      // Nothing to cut when no byte went in; after a cut, all of fPending stays and the next Write
      // writes it again whole.
      if (before >= 0 && done > 0) {
        const int cut = ::ftruncate(fFd, before);
        static_cast<void>(cut);
      }
      Failed(name + " : " + std::strerror(err));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Written: not written again, whether the disk then keeps it or not.
  fPending.clear();
  fUnflushed = true;
  return true;
}

bool TDeskJournal::Flush() {
  if (!fUnflushed) return true;
  // Cleared before fdatasync, so data whose sync failed is not synced again until a later Write
  // sets the flag.
  fUnflushed = false;
  const TBusy busy(fBusyNs);
  if (::fdatasync(fFd) != 0) {
    Failed(fDirectory + "/" + JournalFileName(static_cast<TDateTime>(fDay)) + " : " +
           std::strerror(errno));
    return false;
  }
  // The fault is cleared only by a successful flush; a Write that succeeds alone does not end it.
  Succeeded();
  return true;
}

void TDeskJournal::RemoveOld(TDateTime Today) {
  const int64_t today = DayOf(Today);
  std::error_code ec;
  std::filesystem::directory_iterator it(fDirectory, ec), end;
  std::vector<std::filesystem::path> old;
  for (; !ec && it != end; it.increment(ec)) {
    TDateTime day = 0;
    if (!JournalFileDay(it->path().filename().string(), day)) continue;
    // Age in whole days, kept while it is at most fKeepDays: with 90, a file 91 days old goes and
    // one 90 days old stays; an error from is_regular_file also ends the scan, since it shares ec.
    if (today - static_cast<int64_t>(day) > fKeepDays && it->is_regular_file(ec))
      old.push_back(it->path());
  }
  // Paths are removed only after the scan, so the directory does not change while it is iterated;
  // removal errors are ignored.
  for (const auto& p : old) std::filesystem::remove(p, ec);
}

void TDeskJournal::Failed(const std::string& Reason) {
  // OnFault is raised only when a fault starts; later failures only update the reason Fault
  // returns.
  const bool first = fFault.empty();
  fFault = Reason;
  if (first && OnFault) {
    // A copy is called, so the handler may reassign OnFault while it runs.
    const auto cb = OnFault;
    cb(Reason);
  }
}

void TDeskJournal::Succeeded() {
  // Nothing is raised unless a fault was in place.
  if (fFault.empty()) return;
  fFault.clear();
  if (OnFault) {
    const auto cb = OnFault;
    cb(std::string());
  }
}
