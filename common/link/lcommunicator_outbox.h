// What the confirmed-delivery extension of the link keeps on disk (docs/confirmed-delivery.md).
// TStationNumbers: the station's identity (16 lower-case hex digits drawn at random once, in
// "station-id.txt") and its request numbers, never used twice: blocks of CONST_NUMBERS_BLOCK
// numbers are reserved in "station-numeros.txt" (synced) before any of them is used, so a
// crash skips the rest of a block and never reuses one.
// TFactOutbox: one server's facts not confirmed yet, in "outbox-<server>.txt". A line
// "F<TAB>number<TAB>time<TAB>word<TAB>payload" records a fact (payload escaped like the
// journal's: "\\", "\t", "\n", "\r"); "C<TAB>number" its confirmation. Add keeps the line;
// Sync writes what was kept and puts it on disk (fdatasync); confirmations are written with the
// next sync (one lost only makes a fact go once more, which the server stores once). The file
// is rewritten with the unconfirmed facts alone (compacted) once it holds many confirmed ones,
// so it stays small over a day. A file that cannot be written is said through Fault(); the
// facts stay in memory and the station goes on.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr const char* CONST_STATION_ID_FILE = "station-id.txt";
inline constexpr const char* CONST_STATION_NUMBERS_FILE = "station-numeros.txt";
inline constexpr const char* CONST_OUTBOX_FILE_PREFIX = "outbox-";
// Numbers reserved on disk at a time.
inline constexpr uint64_t CONST_NUMBERS_BLOCK = 1000;
// Confirmed facts the outbox file may hold before it is compacted (and at least as many as
// the unconfirmed ones).
inline constexpr size_t CONST_OUTBOX_COMPACT_AFTER = 1000;

// The words whose reports the back office confirms: the facts and the counted scans.
bool IsConfirmedFactWord(const std::string& Word);

// Appends In to Out with "\\", tab, line feed and carriage return written as "\\\\", "\\t",
// "\\n", "\\r": a field of a tab-separated line (the outbox's, and PostgreSQL's COPY text).
// With HexControls (the journal's), the other control bytes and DEL are written "\\xHH".
void AppendTabEscaped(const std::string& In, std::string& Out, bool HexControls = false);
// The text of such a field into Out; false when an escape is cut or unknown ("\\xHH" is one
// only with HexControls).
bool ReadTabEscaped(const std::string& In, std::string& Out, bool HexControls = false);

// Writes Text to Path through a temporary file put on disk, renamed over Path, the directory
// put on disk. False (Error set) when any step fails; Path is then left as it was.
bool WriteFileSynced(const std::string& Path, const std::string& Text, std::string* Error);

class TStationNumbers {
 public:
  // Reads or creates the identity and reserves the first block in Directory.
  explicit TStationNumbers(std::string Directory);
  // True when the identity and a block are on disk; numbered requests need it.
  bool Ready() const { return fNext != 0; }
  const std::string& Station() const { return fStation; }
  // The next number, 0 when no block could be reserved (Fault says why).
  uint64_t Next();
  const std::string& Fault() const { return fFault; }

 private:
  bool Reserve(uint64_t From);
  std::string fDirectory;
  std::string fStation;
  uint64_t fNext = 0;      // next number to hand out; 0 when not ready
  uint64_t fReserved = 0;  // last number reserved on disk
  std::string fFault;
};

struct TOutboxFact {
  uint64_t Number = 0;
  int64_t TimeMs = 0;  // the scan's time, ms since 1970-01-01 UTC
  std::string Word;
  std::string Payload;
};

// "F..." line of a fact, without its line break, and back.
std::string FormatOutboxFact(const TOutboxFact& F);
bool ParseOutboxFact(const std::string& Line, TOutboxFact& Out);

class TFactOutbox {
 public:
  // Reads Path: its facts not confirmed stay in Facts(), in the order of the file.
  explicit TFactOutbox(std::string Path);
  ~TFactOutbox();
  TFactOutbox(const TFactOutbox&) = delete;
  TFactOutbox& operator=(const TFactOutbox&) = delete;

  // The facts not confirmed, by number (numbers grow with time: oldest first).
  const std::map<uint64_t, TOutboxFact>& Facts() const { return fFacts; }
  // Keeps a fact for the next sync.
  void Add(const TOutboxFact& F);
  // The fact is confirmed: forgotten, its confirmation written with the next sync; the file is
  // compacted when it holds many confirmed facts.
  void Confirmed(uint64_t Number);
  // Writes what was kept since the last sync and puts the file on disk. False on failure.
  bool Sync();
  // The two halves of Sync: Write hands what was kept to the system (it then survives the
  // program being killed), Flush puts what was written on disk (it survives a power cut).
  bool Write();
  bool Flush();
  bool Dirty() const { return !fPending.empty() || !fUnflushed.empty(); }
  const std::string& Path() const { return fPath; }
  const std::string& Fault() const { return fFault; }
  int64_t Syncs() const { return fSyncs; }
  int64_t Compactions() const { return fCompactions; }

 private:
  bool Open();
  void Close();
  bool Compact();
  std::string fPath;
  int fFd = -1;
  std::map<uint64_t, TOutboxFact> fFacts;
  std::string fPending;         // lines kept, not written yet
  std::string fUnflushed;       // lines written, not yet put on disk
  size_t fConfirmedInFile = 0;  // confirmed facts the file still holds
  std::string fFault;
  int64_t fSyncs = 0;
  int64_t fCompactions = 0;
};
