// TMyDatabase: a read-only table loaded from a text file. Line 1 holds the field names
// separated by ";", every further line one row (no quoting; "\n" in a value stands for
// CR LF). Every field gets a sorted index (by CompareStringsWithTypeDetection) so that
// exact and prefix queries are a binary search; pattern, contains, contained-in and
// similarity queries visit every indexed row. Failures are reported through M (Error)
// and give an empty result; nothing is ever written back.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lbase_unit.h"
#include "ltypes_unit.h"

enum TQueryMode : int32_t {
  QMEXACT = 0,        // value equals the query text (index)
  QMBEGINSBY = 1,     // value begins with the query text or is a beginning of it (index)
  QMREGEXP = 2,       // the query text, as a pattern, matches the value
  QMSIMILARITY = 3,   // every row, most alike first
  QMCONTAINS = 4,     // the value contains the query text (as a pattern)
  QMISCONTAINED = 5,  // the value (as a pattern) is contained in the query text
};

// The kind of a value as the typed comparison sees it, worked out once per value so that
// sorting and searching an index do not run the recognisers at every comparison.
class TValueKey {
 public:
  TValueKey() = default;
  explicit TValueKey(const std::string& Value);
  // Same sign as SM->CompareStringsWithTypeDetection(A, B).
  static int32_t Compare(const std::string& A, const TValueKey& KA, const std::string& B,
                         const TValueKey& KB);
  // Same sign as SM->CompareStrWithBeginsBy(A, B).
  static int32_t CompareBeginsBy(const std::string& A, const TValueKey& KA, const std::string& B,
                                 const TValueKey& KB);

 private:
  double DateOf(const std::string& Value) const;
  enum : uint8_t {
    kInteger = 1,
    kReal = 2,
    kDate = 4,
    kAvoir = 8,
    kDevis = 16,
    kFacture = 32,
    kFactureFA = 64,
    kScission = 128,
  };
  static constexpr uint8_t kDocuments = kAvoir | kDevis | kFacture | kFactureFA | kScission;
  uint8_t fKinds = 0;
  mutable bool fDateDone = false;  // a date is converted (and reported) only when compared
  int64_t fInteger = 0;            // integer value, or the number of a document
  double fReal = 0.0;
  mutable double fDate = 0.0;
};

// One index entry: the value (Val1), its row (Val2) and its comparison key.
struct TIndexEntry {
  std::string Val1;
  int32_t Val2 = 0;
  TValueKey Key;
};
using TDatabaseIndex = std::vector<TIndexEntry>;

class TMyDatabase : public TObject {
 public:
  TMyDatabase() = default;
  // Loads AFileName; a missing file is reported and leaves a table without fields and rows.
  explicit TMyDatabase(const std::string& AFileName);
  ~TMyDatabase() override = default;
  TMyDatabase(const TMyDatabase&) = delete;
  TMyDatabase& operator=(const TMyDatabase&) = delete;

  // Loads the file when it exists; does nothing otherwise.
  void LoadFromFile(const std::string& AFileName);
  // Replaces the table by the given lines (header first) and builds every index.
  void LoadFromStringList(const std::vector<std::string>& TheStringList);
  // Field i of the ";"-separated text names field i - 1 (existing fields only).
  void FillFieldsNames(const std::string& TheNamesChain);

  int32_t DataFieldCount() const { return static_cast<int32_t>(fFieldNames.size()); }
  // Rows, deleted ones included.
  int32_t DataCountWithDeleted() const;
  void SetData(int32_t Field, int32_t Pos, const std::string& Val);
  // The value, or "" after an error.
  std::string DBGetString(int32_t Fld, int32_t Idx) const;
  bool IsDeleted(int32_t Idx) const;
  // Number of the first field named exactly TheField, or -1 after an error.
  int32_t GetFieldPos(const std::string& TheField) const;
  std::string FieldName(int32_t Field) const;
  const std::string& FileName() const { return fFileName; }

  void IndexesCreate();
  void IndexCreateField(int32_t TheField);
  void IndexEmptyAll();
  // The index of a field (null when absent).
  const TDatabaseIndex* GetIndex(int32_t Field) const;
  // First and last positions of the run of entries of TheList matching TheVal by
  // CompareStrWithBeginsBy, searched by halving Start..Finish; (-1, -1) when none.
  TPairInteger DichotomicFind(const TDatabaseIndex* TheList, const std::string& TheVal,
                              int32_t Start, int32_t Finish) const;

  // Rebuilds out-of-date indexes and empties the results.
  void QueryInit();
  // Runs one query; its rows become the results.
  void Query(const std::string& TheField, const std::string& TheVal, TQueryMode Mode);
  // The query step alone, into the current result (no init, no copy).
  void _Query(const std::string& TheField, const std::string& TheVal, TQueryMode Mode);
  // Former name of _Query, kept for existing callers.
  void RunQuery(const std::string& TheField, const std::string& TheVal, TQueryMode Mode) {
    _Query(TheField, TheVal, Mode);
  }
  int32_t QueryGetResultCount() const { return static_cast<int32_t>(fQueryResults.size()); }
  // Row number of result Index, or -1.
  int32_t QueryGetResult(int32_t Index) const;
  const std::vector<int32_t>& QueryResults() const { return fQueryResults; }

 protected:
  std::vector<std::vector<std::string>> fDatas;  // [field][row]
  std::vector<std::string> fFieldNames;
  std::vector<bool> fDeletedFlag;
  std::vector<std::unique_ptr<TDatabaseIndex>> fIndexes;
  // Per field, (value, row) in byte order: exact queries find every equal value even where
  // the typed order of fIndexes does not keep them next to each other.
  std::vector<std::vector<std::pair<std::string, int32_t>>> fExactIndexes;
  std::vector<bool> fIndexIsUpdated;
  std::string fFileName;
  std::vector<int32_t> fCurrentQueryResult;
  std::vector<int32_t> fQueryResults;
};
