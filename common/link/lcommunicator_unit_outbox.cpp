// The station's identity and numbers, and the outbox of facts awaiting confirmation.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "lcommunicator_commands.h"
#include "lcommunicator_outbox.h"
#include "lread_unit.h"

namespace {

// Reads errno when called, so it must run right after the failing call, before anything else can
// change errno.
std::string Errno(const std::string& What) {
  return What + " : " + std::strerror(errno);
}

// A missing or unreadable file gives an empty string, which the callers treat as "nothing stored
// yet".
std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One write may take fewer bytes than asked, so it loops until all are written. An interrupted
// call is retried, while an error or a zero-byte write returns false and may leave part of the
// text written.
bool WriteAllFd(int Fd, const std::string& Text) {
  size_t done = 0;
  while (done < Text.size()) {
    const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A bare file name has an empty parent path; "." lets the directory fsync still open the current
// directory.
std::string DirectoryOf(const std::string& Path) {
  const std::string d = std::filesystem::path(Path).parent_path().string();
  return d.empty() ? "." : d;
}

// Decimal digits only, at most 19 (below 10^19); false otherwise.
bool ParseNumber(const std::string& S, uint64_t& Out) {
  return ParseDecimal(S, 19, UINT64_MAX, Out);
}

// At most MaxFields fields are cut, and the last one keeps any further tabs: "a\tb\tc" with
// MaxFields 2 gives "a" and "b\tc".
std::vector<std::string> SplitTabs(const std::string& Line, size_t MaxFields) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() + 1 < MaxFields) {
    const size_t tab = Line.find('\t', from);
    if (tab == std::string::npos) break;
    out.push_back(Line.substr(from, tab - from));
    from = tab + 1;
  }
  out.push_back(Line.substr(from));
  return out;
}

}  // namespace

// Backslash, tab, line feed and carriage return are escaped so that a field never splits an outbox
// line or its tab-separated fields. With HexControls, other control bytes become \xHH, for example
// byte 0x1B becomes "\x1B".
void AppendTabEscaped(const std::string& In, std::string& Out, bool HexControls) {
  static const char* const kHex = "0123456789ABCDEF";
  for (char c : In) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        Out += "\\\\";
        continue;
      case '\t':
        Out += "\\t";
        continue;
      case '\n':
        Out += "\\n";
        continue;
      case '\r':
        Out += "\\r";
        continue;
      default:
        break;
    }
    if (HexControls && (u < 0x20 || u == 0x7F)) {
      Out += "\\x";
      Out.push_back(kHex[u >> 4]);
      Out.push_back(kHex[u & 15]);
    } else {
      Out.push_back(c);
    }
  }
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// This is the inverse of AppendTabEscaped. A trailing lone backslash, an unknown escape, or \x
// without two hex digits (or with HexControls off) rejects the whole field, and Out then holds
// only a partial result.
bool ReadTabEscaped(const std::string& In, std::string& Out, bool HexControls) {
  Out.clear();
  for (size_t i = 0; i < In.size(); ++i) {
    if (In[i] != '\\') {
      Out.push_back(In[i]);
      continue;
    }
    if (++i >= In.size()) return false;
    switch (In[i]) {
      case '\\':
        Out.push_back('\\');
        break;
      case 't':
        Out.push_back('\t');
        break;
      case 'n':
        Out.push_back('\n');
        break;
      case 'r':
        Out.push_back('\r');
        break;
      case 'x': {
        // i sits on the 'x', so both digits at i+1 and i+2 must lie inside the string.
        if (!HexControls || i + 2 >= In.size()) return false;
        const int hi = HexValue(In[i + 1]), lo = HexValue(In[i + 2]);
        if (hi < 0 || lo < 0) return false;
        Out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool IsConfirmedFactWord(const std::string& Word) {
  return Word == CMD_ADDCIP13 || Word == CMD_ADDLOTETPEREMPTION || Word == CMD_ADDBARCODE ||
         Word == CMD_ARTICLESCAN || Word == CMD_ARTICLESCANSTOCK;
}

// The text goes to Path.tmp, is flushed to disk, then renamed over Path, so a crash leaves either
// the whole old content or the whole new content. On failure the temporary file is removed and
// Error names the step that failed.
bool WriteFileSynced(const std::string& Path, const std::string& Text, std::string* Error) {
  const std::string tmp = Path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (Error) *Error = Errno(tmp);
    return false;
  }
  bool ok = WriteAllFd(fd, Text) && ::fdatasync(fd) == 0;
  if (!ok && Error) *Error = Errno(tmp);
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), Path.c_str()) != 0) {
    ok = false;
    if (Error) *Error = Errno(Path);
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // This fsync makes the rename itself durable; if the directory cannot be opened, that is not
  // reported as a failure.
  const int dir = ::open(DirectoryOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// --- Station identity and numbers ---

TStationNumbers::TStationNumbers(std::string Directory) : fDirectory(std::move(Directory)) {
  const std::string idPath = (std::filesystem::path(fDirectory) / CONST_STATION_ID_FILE).string();
  std::string id = ReadAll(idPath);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  // Only exactly 16 lowercase hex digits are accepted as a station id. Anything else, an empty
  // file included, gets a new random id. If that id cannot be written, the constructor stops with
  // fFault set and no station.
  bool valid = id.size() == 16;
  for (char c : id) valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!valid) {
    std::random_device rd;
    // Two 32-bit draws from random_device form the 64-bit seed.
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    const uint64_t v = gen();
    static const char kHex[] = "0123456789abcdef";
    id.assign(16, '0');
    // i = 0 takes bits 60 to 63, so the id is v in hexadecimal, most significant digit first.
    for (int i = 0; i < 16; ++i) id[static_cast<size_t>(i)] = kHex[(v >> (60 - 4 * i)) & 0xF];
    if (!WriteFileSynced(idPath, id + "\n", &fFault)) return;
  }
  fStation = id;
  uint64_t reserved = 0;
  std::string text =
      ReadAll((std::filesystem::path(fDirectory) / CONST_STATION_NUMBERS_FILE).string());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // An empty or absent file means nothing was reserved, so numbering starts at 1. An unreadable
  // content stops with a fault rather than risk reusing numbers.
  if (!text.empty() && !ParseNumber(text, reserved)) {
    fFault = std::string(CONST_STATION_NUMBERS_FILE) + " illisible : " + text;
    return;
  }
  // Starting after the last reserved number skips whatever an earlier run reserved but never used,
  // so no number is given twice across restarts.
  Reserve(reserved + 1);
}

bool TStationNumbers::Reserve(uint64_t From) {
  // The block's last number is written to disk before any number of it is handed out. Reserve(1)
  // stores 1 + CONST_NUMBERS_BLOCK - 1 and then hands out numbers from 1.
  const uint64_t last = From + CONST_NUMBERS_BLOCK - 1;
  if (last >= (uint64_t{1} << 63)) {
    fFault = "numeros epuises";
    fNext = 0;
    return false;
  }
  const std::string path =
      (std::filesystem::path(fDirectory) / CONST_STATION_NUMBERS_FILE).string();
  if (!WriteFileSynced(path, std::to_string(last) + "\n", &fFault)) {
    fNext = 0;
    return false;
  }
  fFault.clear();
  fNext = From;
  fReserved = last;
  return true;
}

// Returns 0 when no number can be given. When the block is used up, the next block starts at
// fNext. A failed reservation sets fNext to 0, so every later call also returns 0.
uint64_t TStationNumbers::Next() {
  if (fNext == 0) return 0;
  if (fNext > fReserved && !Reserve(fNext)) return 0;
  return fNext++;
}

// --- Outbox ---

std::string FormatOutboxFact(const TOutboxFact& F) {
  // Each line has the form "F", number, time, escaped word and escaped payload, separated by tabs.
  std::string line = "F\t";
  line += std::to_string(F.Number);
  line.push_back('\t');
  line += std::to_string(F.TimeMs);
  line.push_back('\t');
  AppendTabEscaped(F.Word, line);
  line.push_back('\t');
  AppendTabEscaped(F.Payload, line);
  return line;
}

bool ParseOutboxFact(const std::string& Line, TOutboxFact& Out) {
  const std::vector<std::string> f = SplitTabs(Line, 5);
  uint64_t time = 0;
  // Number 0 is rejected because 0 means "no number" to the callers; an empty word is rejected on
  // the last line.
  if (f.size() != 5 || f[0] != "F" || !ParseNumber(f[1], Out.Number) || Out.Number == 0 ||
      !ParseNumber(f[2], time) || !ReadTabEscaped(f[3], Out.Word) ||
      !ReadTabEscaped(f[4], Out.Payload))
    return false;
  Out.TimeMs = static_cast<int64_t>(time);
  return !Out.Word.empty();
}

// Replays the file as a log: an F line adds or replaces the fact of its number, and a C line
// removes it.
TFactOutbox::TFactOutbox(std::string Path) : fPath(std::move(Path)) {
  const std::string text = ReadAll(fPath);
  size_t from = 0, confirmed = 0;
  // A line cut short by a crash (no line break) is not taken: its fact never left.
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    if (end == std::string::npos) break;
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    TOutboxFact f;
    uint64_t n = 0;
    if (ParseOutboxFact(line, f)) {
      fFacts[f.Number] = std::move(f);
    } else if (line.size() > 2 && line[0] == 'C' && line[1] == '\t' &&
               ParseNumber(line.substr(2), n)) {
      confirmed += fFacts.erase(n);
    }
  }
  // The file is rewritten with only the open facts when confirmations were replayed or a cut line
  // was left at the end.
  if (confirmed > 0 || from < text.size()) {
    fConfirmedInFile = confirmed;
    Compact();
  }
}

TFactOutbox::~TFactOutbox() {
  Sync();
  Close();
}

bool TFactOutbox::Open() {
  if (fFd >= 0) return true;
  // O_APPEND puts every record at the end of the file, after whatever the constructor or Compact
  // left there.
  fFd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fFd < 0) {
    fFault = Errno(fPath);
    return false;
  }
  return true;
}

void TFactOutbox::Close() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

void TFactOutbox::Add(const TOutboxFact& F) {
  fPending += FormatOutboxFact(F);
  fPending.push_back('\n');
  fFacts[F.Number] = F;
}

// A number not held, such as a second confirmation, writes nothing. Compaction waits until
// confirmed records are both numerous and at least as many as the open facts.
void TFactOutbox::Confirmed(uint64_t Number) {
  if (fFacts.erase(Number) == 0) return;
  fPending += "C\t";
  fPending += std::to_string(Number);
  fPending.push_back('\n');
  ++fConfirmedInFile;
  if (fConfirmedInFile >= CONST_OUTBOX_COMPACT_AFTER && fConfirmedInFile >= fFacts.size())
    Compact();
}

bool TFactOutbox::Sync() {
  return Write() && Flush();
}

// Written text moves to fUnflushed; it counts as on disk only once Flush succeeds.
bool TFactOutbox::Write() {
  if (fPending.empty()) return true;
  if (!Open() || !WriteAllFd(fFd, fPending)) {
    if (fFault.empty()) fFault = Errno(fPath);
    Close();
    return false;
  }
  fUnflushed += fPending;
  fPending.clear();
  return true;
}

// On failure the text goes back in front of fPending and is appended again later, so the file may
// hold some lines twice. Replay tolerates this, since a repeated F line rewrites the same fact and
// a repeated C line erases nothing.
bool TFactOutbox::Flush() {
  if (fUnflushed.empty()) return true;
  if (::fdatasync(fFd) != 0) {
    if (fFault.empty()) fFault = Errno(fPath);
    Close();
    // Not known to be on disk: written again with the next sync.
    fPending.insert(0, fUnflushed);
    fUnflushed.clear();
    return false;
  }
  fUnflushed.clear();
  fFault.clear();
  ++fSyncs;
  return true;
}

// The descriptor is closed first because the rename replaces the file, and the old append
// descriptor would keep writing to the replaced one. fPending can be dropped because fFacts
// already holds what it recorded.
bool TFactOutbox::Compact() {
  std::string text;
  for (const auto& [n, f] : fFacts) {
    text += FormatOutboxFact(f);
    text.push_back('\n');
  }
  Close();
  if (!WriteFileSynced(fPath, text, &fFault)) return false;
  fPending.clear();
  fUnflushed.clear();
  fConfirmedInFile = 0;
  fFault.clear();
  ++fCompactions;
  return true;
}
