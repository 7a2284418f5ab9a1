// The desk journal: every report the station sends, one line each, in one plain-text file a
// day ("journal-aaaa-mm-jj.txt") in a directory (the working directory at the desk).
// A line is: date and time, server, command word, the server's state, "envoi" or "renvoi",
// the payload; tab-separated, the payload last with "\\", tab, line breaks and other control
// bytes escaped ("\\\\", "\\t", "\\n", "\\r", "\\xHH"). Record only keeps the line (the scan's
// handling does no input or output); Sync writes what was kept to the day's file and puts it on
// disk (fdatasync), and is called before a datagram leaves. A file that cannot be written is
// reported once through OnFault (and again only after it could be written in between); its
// lines wait for the next sync, up to CONST_JOURNAL_ATTENTE_MAX bytes; the station carries on.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lbase_unit.h"

struct TJournalEntry {
  TDateTime At = 0;     // local date and time
  std::string Server;   // "articles", "gestion", "compta"
  std::string Word;     // the command word
  std::string State;    // the server's state in words when the report was sent
  bool Resent = false;  // "renvoi": sent again by the station
  std::string Payload;
};

// The line of an entry, without its line break.
std::string FormatJournalLine(const TJournalEntry& E);
// Reads a line written by FormatJournalLine; false for anything else.
bool ParseJournalLine(const std::string& Line, TJournalEntry& Out);
// "aaaa-mm-jj hh:mm:ss.zzz" of a date-time, and back (seconds and milliseconds optional on
// reading; false when the text is not such a date).
std::string JournalTimeText(TDateTime At);
bool ParseJournalTime(const std::string& Text, TDateTime& Out);
// The day's file name: "journal-aaaa-mm-jj.txt".
std::string JournalFileName(TDateTime Day);
// The day of a journal file name, or false when the name is not one.
bool JournalFileDay(const std::string& FileName, TDateTime& Day);

// The entries of the journals of Directory dated From to To (both included, to the
// millisecond), of Server (any when empty), whose word is one of Words (any when empty);
// entries sent again by the station only when WithResent. In the order of days and lines.
// Lines that are not journal lines are skipped and counted in Skipped.
std::vector<TJournalEntry> SelectJournalEntries(const std::string& Directory, TDateTime From,
                                                TDateTime To, const std::string& Server,
                                                const std::set<std::string>& Words, bool WithResent,
                                                size_t* Skipped = nullptr);

// Bytes of lines kept for a journal that cannot be written; later lines are dropped.
inline constexpr size_t CONST_JOURNAL_ATTENTE_MAX = 4u << 20;

// Days a journal is kept by default.
inline constexpr int32_t CONST_JOURNAL_JOURS_DEFAUT = 90;

class TDeskJournal {
 public:
  // Journals in Directory, kept KeepDays days (at least 1).
  explicit TDeskJournal(std::string Directory = ".", int32_t KeepDays = CONST_JOURNAL_JOURS_DEFAUT);
  ~TDeskJournal();
  TDeskJournal(const TDeskJournal&) = delete;
  TDeskJournal& operator=(const TDeskJournal&) = delete;

  // Keeps the entry for its day's file (a new day first syncs the previous day's lines and
  // removes the journals past their keeping). False when it is dropped (too much waiting).
  bool Record(const TJournalEntry& E);
  // Writes what was recorded since the last sync to the day's file and puts it on disk;
  // nothing to do when nothing was. False when the file cannot be written.
  bool Sync();
  // The two halves of Sync: Write hands the lines to the system (they then survive the
  // program being killed), Flush puts them on disk.
  bool Write();
  bool Flush();
  // Removes the journals of Directory dated more than KeepDays days before Today.
  void RemoveOld(TDateTime Today);

  bool Dirty() const { return !fPending.empty() || fUnflushed; }
  // Lines lost because the journal could not be written for too long.
  int64_t Dropped() const { return fDropped; }
  // How many times the file was put on disk (for tests and benchmarks).
  int64_t Syncs() const { return fSyncs; }
  // Time spent recording and syncing so far, in nanoseconds (for benchmarks).
  int64_t BusyNs() const { return fBusyNs; }
  // Why the journal cannot be written now, or empty.
  const std::string& Fault() const { return fFault; }
  const std::string& Directory() const { return fDirectory; }
  int32_t KeepDays() const { return fKeepDays; }

  // Raised with the reason when writing starts to fail, and with an empty text when it works
  // again.
  std::function<void(const std::string& Reason)> OnFault;

 private:
  bool OpenDay(int64_t Day);
  void Close();
  void Failed(const std::string& Reason);
  void Succeeded();

  std::string fDirectory;
  int32_t fKeepDays;
  int fFd = -1;
  int64_t fDay = INT64_MIN;         // the day of the open file
  int64_t fPendingDay = INT64_MIN;  // the day of the lines waiting
  std::string fPending;             // lines recorded, not yet written
  bool fUnflushed = false;          // lines written, not yet put on disk
  int64_t fDropped = 0;
  int64_t fSyncs = 0;
  int64_t fBusyNs = 0;
  std::string fFault;
};
