// Owning lists with guarded indexes, the sorted key/value list and the pair types.
// Misuse (bad index, null item, empty key) is reported through M, never raised.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lbase_unit.h"

namespace ltypes_detail {
// Reports of TMyList, shared by every instantiation.
void ReportAddNil();
void ReportInsertNil();
void ReportInsertNegative(int32_t index);
void ReportInsertTooBig(int32_t index);
void ReportDeleteBadIndex(int32_t index);
void ReportGetItemOutOfRange(int32_t index, const std::string& id);
void ReportGetItemStoredNil();
void ReportGetItemResultNil();
}  // namespace ltypes_detail

// Owning list of T (items may be null). Add/Insert take ownership; Delete hands it back.
template <typename T>
class TMyList : public TObject {
 public:
  explicit TMyList(std::string Id = "") : fId(std::move(Id)) {}
  ~TMyList() override { ClearAndFreeEachObject(); }
  TMyList(const TMyList&) = delete;
  TMyList& operator=(const TMyList&) = delete;

  // Appends and returns the index. A null item is reported and still appended.
  int32_t Add(std::unique_ptr<T> Item) {
    if (!Item) ltypes_detail::ReportAddNil();
    fList.push_back(std::move(Item));
    return static_cast<int32_t>(fList.size()) - 1;
  }
  // Inserts at Index (count appends). Refused with a report for null, negative, > count.
  void Insert(int32_t Index, std::unique_ptr<T> Item) {
    if (!Item) {
      ltypes_detail::ReportInsertNil();
      return;
    }
    if (Index < 0) {
      ltypes_detail::ReportInsertNegative(Index);
      return;
    }
    if (Index > GetCount()) {
      ltypes_detail::ReportInsertTooBig(Index);
      return;
    }
    fList.insert(fList.begin() + Index, std::move(Item));
  }
  // Removes without freeing; the caller owns the returned item. Bad index: report, null.
  std::unique_ptr<T> Delete(int32_t Index) {
    if (Index < 0 || Index >= GetCount()) {
      ltypes_detail::ReportDeleteBadIndex(Index);
      return nullptr;
    }
    std::unique_ptr<T> item = std::move(fList[Index]);
    fList.erase(fList.begin() + Index);
    return item;
  }
  // The item (not owned by the caller), or null with the reports of an absent item.
  T* GetItem(int32_t Index) const {
    T* result = nullptr;
    if (Index < 0 || Index >= GetCount()) {
      ltypes_detail::ReportGetItemOutOfRange(Index, fId);
    } else {
      result = fList[Index].get();
      if (!result) ltypes_detail::ReportGetItemStoredNil();
    }
    if (!result) ltypes_detail::ReportGetItemResultNil();
    return result;
  }
  // Unchecked access for callers that have already checked the index.
  T* At(int32_t Index) const { return fList[Index].get(); }
  int32_t GetCount() const { return static_cast<int32_t>(fList.size()); }
  // Frees every non-null item in index order, then empties the list.
  void ClearAndFreeEachObject() {
    for (auto& item : fList) item.reset();
    fList.clear();
  }
  const std::string& Id() const { return fId; }

 protected:
  std::vector<std::unique_ptr<T>> fList;
  std::string fId;
};

class TPairOfStrings : public TObject {
 public:
  TPairOfStrings() = default;
  TPairOfStrings(std::string key, std::string value)
      : Key(std::move(key)), Value(std::move(value)) {}
  std::string Key;
  std::string Value;
};

class TPairSomethingInt : public TObject {
 public:
  int32_t Val2 = 0;
};

class TPairOfIntInt : public TPairSomethingInt {
 public:
  TPairOfIntInt() = default;
  TPairOfIntInt(int32_t A, int32_t B) : Val1(A) { Val2 = B; }
  int32_t Val1 = 0;
};

class TPairOfStringInt : public TPairSomethingInt {
 public:
  std::string Val1;
};

class TPairOfRealInt : public TPairSomethingInt {
 public:
  double Val1 = 0.0;
};

struct TPairInteger {
  int32_t Val1 = 0;
  int32_t Val2 = 0;
};

// Key/value pairs kept in ascending byte order of Key, keys unique.
class TListOfPairOfStrings : public TMyList<TPairOfStrings> {
 public:
  explicit TListOfPairOfStrings(std::string Id = "") : TMyList(std::move(Id)) {}
  // Adds the pair or replaces the value of an equal key. Empty key: error, nothing added.
  void AddKeyValue(const std::string& Key, const std::string& Value);
  // The value for Key, or "" with a warning.
  std::string GetValue(const std::string& Key) const;
  // The value for Key into Value; false, silently, when Key is absent.
  bool TryGetValue(const std::string& Key, std::string& Value) const;
  // Index of Key, else its insertion index.
  int32_t GetIndex(const std::string& Key) const;
  int32_t GetIndex(const std::string& Key, int32_t First, int32_t Last) const;
};
