/*
 * Out-of-line reports for the TMyList templates, and the sorted lookup of TListOfPairOfStrings.
 * Each report writes through M, so misuse is logged and execution goes on with the caller's
 * fallback. AddKeyValue and TryGetValue both use GetIndex, whose insertion index keeps keys
 * ascending and unique.
 */
#include "ltypes_unit.h"

#include "ltrace_unit.h"

namespace ltypes_detail {
void ReportAddNil() {
  M->Warning("lTypes_Unit:TMyList.Add: Adding nil to list");
}
void ReportInsertNil() {
  M->Error("llTypes_Unit:TMyList.Insert:Non Assigned Item");
}
void ReportInsertNegative(int32_t index) {
  M->Error("llTypes_Unit:TMyList.Insert: index negatif ", index);
}
void ReportInsertTooBig(int32_t index) {
  M->Error("llTypes_Unit:TMyList.Insert: index trop grand ", index);
}
void ReportDeleteBadIndex(int32_t index) {
  M->Error("lTypes_Unit:TMyList.Delete : Bad index ", index);
}
void ReportGetItemOutOfRange(int32_t index, const std::string& id) {
  M->Mess("TMyList.GetItem[", index, "] : index hors limites liste id : ", id);
  M->Mess("lmkh");
}
void ReportGetItemStoredNil() {
  M->Error("TMyList.GetItem : resultat nil");
}
void ReportGetItemResultNil() {
  M->Error("TMyList.GetItem : Result est nil");
}
}  // namespace ltypes_detail

int32_t TListOfPairOfStrings::GetIndex(const std::string& Key) const {
  return GetIndex(Key, 0, GetCount() - 1);
}

// Binary search as a loop: the recursion of the algorithm, one step per turn.
int32_t TListOfPairOfStrings::GetIndex(const std::string& Key, int32_t First, int32_t Last) const {
  const int32_t count = GetCount();
  for (;;) {
    // An empty range returns First, so an empty list (Last = -1) yields 0, its insertion index.
    if (First > Last) return First;
    if (First < 0 || Last >= count) return First;  // outside the list: nothing to read
    const std::string& kFirst = fList[First]->Key;
    const std::string& kLast = fList[Last]->Key;
    // Both ends are checked first. Keys a, c, e and Key d: no end matches, Mid = 1, d is not below
    // c, so First = 1 and Last = 1, then d > c returns 2.
    if (Key == kFirst) return First;
    if (Key == kLast) return Last;
    if (Key < kFirst) return First;
    if (Key > kLast) return Last + 1;
    const int32_t Mid = First + (Last - First) / 2;
    // Key is known to lie above kFirst and below kLast, so each branch drops an end and the range
    // shrinks every turn.
    if (Key < fList[Mid]->Key) {
      First = First + 1;
      Last = Mid;
    } else {
      First = Mid;
      Last = Last - 1;
    }
  }
}

void TListOfPairOfStrings::AddKeyValue(const std::string& Key, const std::string& Value) {
  if (Key.empty()) {
    M->Error("LTypes_Unit:TListOfPairOfStrings.add: cle vide");
    return;
  }
  if (Value.empty()) M->Warning("LTypes_Unit:TListOfPairOfStrings.add: data vide");
  const int32_t i = GetIndex(Key);
  // GetIndex may return GetCount(), so the index is tested before its key is read. An equal key
  // keeps its place and only its value changes.
  if (i < GetCount() && fList[i]->Key == Key) {
    fList[i]->Value = Value;
    return;
  }
  Insert(i, std::make_unique<TPairOfStrings>(Key, Value));
}

std::string TListOfPairOfStrings::GetValue(const std::string& Key) const {
  std::string value;
  if (!TryGetValue(Key, value))
    M->Warning("TListOfPairOfStrings.getValue: parametre n'existe pas : " + Key);
  return value;
}

bool TListOfPairOfStrings::TryGetValue(const std::string& Key, std::string& Value) const {
  const int32_t i = GetIndex(Key);
  // The range check covers the insertion index past the end, and the empty list.
  if (i < 0 || i >= GetCount() || fList[i]->Key != Key) return false;
  Value = fList[i]->Value;
  return true;
}
