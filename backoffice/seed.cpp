// Reading of the sample files and the generated catalogue into the store.
#include "seed.h"

#include <charconv>
#include <fstream>
#include <map>
#include <tuple>

#include "generator.h"
#include "store.h"

namespace {

// Every ';' ends a field, so there is never zero fields. "a;;b" gives "a", "", "b". A trailing ';'
// adds an empty last field, and an empty string gives one empty field.
std::vector<std::string> Split(const std::string& Line) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    const size_t p = Line.find(';', from);
    out.push_back(Line.substr(from, p == std::string::npos ? std::string::npos : p - from));
    if (p == std::string::npos) break;
    from = p + 1;
  }
  return out;
}

// Tabs, carriage returns and other control bytes have no place in a sample line.
bool HasControlByte(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return true;
  return false;
}

bool IsInvoiceNumber(const std::string& s) {
  // Only "FA" and then five digits, the first of them 1 to 9. "FA10234" passes; "FA01234" and
  // "FA1023" fail.
  if (s.size() != 7 || s[0] != 'F' || s[1] != 'A' || s[2] < '1' || s[2] > '9') return false;
  for (size_t i = 3; i < 7; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool IsDate(const std::string& s) {
  // Only the shape dd/dd/dddd is checked. "99/99/0000" passes, because day and month ranges are
  // not tested.
  if (s.size() != 10 || s[2] != '/' || s[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool ToInt(const std::string& s, int32_t& v) {
  const char* end = s.data() + s.size();
  // from_chars must use up the whole string. So "12x" and " 12" fail, "-3" passes, and a value
  // outside int32_t fails with result_out_of_range.
  auto [p, ec] = std::from_chars(s.data(), end, v);
  return ec == std::errc() && p == end && !s.empty();
}

bool IsDecimal(const std::string& s) {
  size_t dots = 0, digits = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (c >= '0' && c <= '9')
      ++digits;
    else
      return false;
  }
  // digits > 0 is tested first, so front() and back() are never reached on an empty string.
  // "12.50" and "7" pass; ".5", "5.", "1.2.3" and "-1" fail.
  return digits > 0 && dots <= 1 && s.front() != '.' && s.back() != '.';
}

// Reads the meaningful lines of a file with their numbers; false when it cannot be opened.
bool ReadLines(const std::string& Path, std::vector<std::pair<int, std::string>>& Lines) {
  // Binary mode keeps the '\r' of CRLF files so it can be stripped below. n counts every physical
  // line, skipped ones too, so warnings point at the real line of the file.
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Lines.emplace_back(n, line);
  }
  return true;
}

// The sample files, in the order they are read.
constexpr const char* kSampleFiles[] = {"articles.txt", "invoices.txt", "stock_control.txt",
                                        "recorded.txt"};

std::string SampleBase(const std::string& Dir) {
  // "samples" becomes "samples/" and "samples/" stays as it is. An empty Dir stays empty, so the
  // bare names are opened relative to the current directory.
  return Dir.empty() || Dir.back() == '/' ? Dir : Dir + "/";
}

}  // namespace

bool BoSamplesReadable(const std::string& Dir, std::string& Error) {
  const std::string base = SampleBase(Dir);
  for (const char* name : kSampleFiles) {
    // Each file is only opened, never read. The check stops at the first failure in kSampleFiles
    // order.
    if (!std::ifstream(base + name, std::ios::binary)) {
      Error = "cannot read sample file " + base + name;
      return false;
    }
  }
  return true;
}

bool BoSeedFromSamples(TBoStore& Store, const std::string& Dir, std::vector<std::string>& Warnings,
                       std::string& Error, bool* Seeded) {
  if (Seeded) *Seeded = false;
  std::vector<std::pair<int, std::string>> articles, invoices, stock, recorded;
  const std::string base = SampleBase(Dir);
  for (auto [name, lines] : {std::pair{kSampleFiles[0], &articles},
                             {kSampleFiles[1], &invoices},
                             {kSampleFiles[2], &stock},
                             {kSampleFiles[3], &recorded}}) {
    // All four files are read before the transaction begins. A missing file therefore returns
    // false without touching Store.
    if (!ReadLines(base + name, *lines)) {
      Error = "cannot read sample file " + base + name;
      return false;
    }
  }
  auto warn = [&](const char* file, int line, const std::string& why) {
    Warnings.push_back(std::string(file) + ":" + std::to_string(line) + ": " + why);
  };
  // Everything from here to Commit is one transaction. An early return after this point must leave
  // through Rollback or Commit.
  if (!Store.Begin()) {
    Error = Store.Error();
    return false;
  }
  // Another back office of the same database seeded it while this one waited for the lock.
  if (Store.Seeded()) {
    Store.Rollback();
    return true;
  }
  // Holds code to designation for the articles actually inserted in this run. With a duplicate
  // code, the first line's designation stays.
  std::map<std::string, std::string> designations;
  for (const auto& [n, line] : articles) {
    const std::vector<std::string> f = Split(line);
    // Only the barcodes field f[2] may be empty. The control-byte test runs on the whole raw line.
    if (f.size() != 3 || f[0].empty() || f[1].empty() || HasControlByte(line)) {
      warn("articles.txt", n, "expected code;designation;barcodes");
      continue;
    }
    if (!Store.InsertArticle(TBoArticle{f[0], f[1], f[2]})) {
      warn("articles.txt", n, "duplicate code " + f[0]);
      continue;
    }
    designations[f[0]] = f[1];
  }
  std::vector<TBoInvoice> parsed;
  // Set after a rejected header. It keeps that header's '+' lines from being attached to the
  // invoice before it.
  bool skipping = false;
  for (const auto& [n, line] : invoices) {
    // line is never empty here because ReadLines drops empty lines, so line[0] can be read. The
    // leading '+' is stripped before splitting.
    const std::vector<std::string> f = Split(line.substr(line[0] == '+' ? 1 : 0));
    if (HasControlByte(line)) {
      warn("invoices.txt", n, "control byte");
      continue;
    }
    if (line[0] != '+') {
      TBoInvoice inv;
      if (f.size() != 5 || !IsInvoiceNumber(f[0]) || !IsDate(f[1]) || !ToInt(f[4], inv.Port)) {
        warn("invoices.txt", n, "expected FAnnnnn;jj/mm/aaaa;client;societe;port");
        skipping = true;
        continue;
      }
      skipping = false;
      inv.Number = f[0];
      inv.Date = f[1];
      inv.Client = f[2];
      inv.Societe = f[3];
      parsed.push_back(std::move(inv));
      continue;
    }
    if (skipping) continue;
    if (parsed.empty()) {
      warn("invoices.txt", n, "line before any invoice");
      continue;
    }
    TBoInvoiceLine l;
    // f[0] is the article code, f[1] the quantity, and f[2], f[3] the unit price and weight. The
    // price and weight are kept as checked decimal text, not converted.
    if (f.size() != 4 || !ToInt(f[1], l.Quantite) || !IsDecimal(f[2]) || !IsDecimal(f[3])) {
      warn("invoices.txt", n, "expected +code;quantite;prix_unit;poids_unit");
      continue;
    }
    const auto d = designations.find(f[0]);
    if (d == designations.end()) {
      warn("invoices.txt", n, "unknown article " + f[0]);
      continue;
    }
    l.Code = f[0];
    l.Designation = d->second;
    l.PrixUnit = f[2];
    l.PoidsUnit = f[3];
    parsed.back().Lines.push_back(std::move(l));
  }
  // Invoices are stored only after the whole file is parsed, so each one carries all its lines. A
  // duplicate number is reported without a line number.
  for (const TBoInvoice& inv : parsed)
    if (!Store.InsertInvoice(inv)) Warnings.push_back("invoices.txt: duplicate " + inv.Number);
  // Each entry pairs a file name with its lines and the TBoStore member that records one number
  // from it, called through .* below.
  for (auto [file, lines, add] :
       {std::tuple{"stock_control.txt", &stock, &TBoStore::AddStockControl},
        {"recorded.txt", &recorded, &TBoStore::AddRecorded}}) {
    for (const auto& [n, line] : *lines) {
      if (!IsInvoiceNumber(line)) {
        warn(file, n, "not an invoice number");
        continue;
      }
      // Only stock control asks that the invoice exist, and even then the unknown number is still
      // recorded after the warning. recorded.txt numbers are not checked against the invoices.
      if (add == &TBoStore::AddStockControl && !Store.FindInvoice(line))
        warn(file, n, "no such invoice " + line);
      if (!(Store.*add)(line)) warn(file, n, "duplicate " + line);
    }
  }
  // The seeded mark is written in the same transaction as the data. Either both are committed or
  // neither is.
  if (!Store.MarkSeeded() || !Store.Commit()) {
    Error = Store.Error();
    Store.Rollback();
    return false;
  }
  if (Seeded) *Seeded = true;
  return true;
}

bool BoSeedGenerated(TBoStore& Store, int32_t Count, std::string& Error) {
  if (!Store.Begin()) {
    Error = Store.Error();
    return false;
  }
  // The result of InsertArticle is ignored, so codes already present stay as they are. Count is
  // capped at CONST_BO_GENERATOR_MAX_ARTICLES; zero or a negative Count inserts nothing but still
  // commits an empty transaction.
  for (int32_t i = 0; i < Count && i < CONST_BO_GENERATOR_MAX_ARTICLES; ++i)
    Store.InsertArticle(BoGenerateArticle(i));
  if (!Store.Commit()) {
    Error = Store.Error();
    Store.Rollback();
    return false;
  }
  return true;
}
