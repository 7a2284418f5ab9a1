#include "lgestionutils_unit.h"

#include <memory>
#include <vector>

#include "lclock_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {

constexpr char kSep = ';';
constexpr const char* kDateFormat = "jj/mm/aaaa";

// The text utility; created on first use when the program entry has not done it yet.
TStringManager& Sm() {
  return *EnsureStringManager();
}

// The fields of a delimited text in one pass: none for the empty text, otherwise one
// more than the separators (an invoice may be long: no per-field rescans).
std::vector<std::string> SplitFields(const std::string& text, char sep) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      fields.emplace_back(text, start);
      break;
    }
    fields.emplace_back(text, start, pos - start);
    start = pos + 1;
  }
  return fields;
}

// An integer field: false when the text is not an integer. One beyond 32 bits is still an
// integer; the conversion reports it and gives 0.
bool ToInt32(const std::string& text, int32_t& value) {
  if (!Sm().IsAInteger(text)) return false;
  value = Sm().MyStrToInt(text);
  return true;
}

// A real value, or 0 when the text is not a real.
double ToReal(const std::string& text) {
  if (!Sm().IsAReal(text)) return 0.0;
  return Sm().MyStrToFloat(text);
}

void ReportUnknownField(const std::string& name) {
  M->Error("TFacture.LoadFromString: champ non reconnu", name);
}

}  // namespace

TFacture::TFacture() : FactureDate(Clock().Now()) {}

TFacture::~TFacture() {
  FactureLines.ClearAndFreeEachObject();
}

bool TFacture::LoadFromString(const std::string& Datas, const std::string& StructureOnceFields,
                              const std::string& StructureRepeatedFields) {
  const std::vector<std::string> data = SplitFields(Datas, kSep);
  const std::vector<std::string> once = SplitFields(StructureOnceFields, kSep);
  const std::vector<std::string> repeated = SplitFields(StructureRepeatedFields, kSep);
  const int64_t t = static_cast<int64_t>(data.size());
  const int64_t h = static_cast<int64_t>(once.size());
  const int64_t r = static_cast<int64_t>(repeated.size());
  bool result = true;

  if (t < h) M->Error("TFacture.LoadFromString: Datas est trop petit");

  // Header: missing values read as empty texts.
  static const std::string kEmpty;
  for (int64_t i = 0; i < h; ++i) {
    const std::string& name = once[i];
    const std::string& value = i < t ? data[i] : kEmpty;
    if (name == "code") {
      FactureCode = value;
    } else if (name == "date") {
      if (Sm().IsADate(value))
        FactureDate = Sm().MyStrToDate(value, kDateFormat);
      else
        result = false;
    } else if (name == "client") {
      ClientCode = value;
    } else if (name == "societe") {
      ClientSociete = value;
    } else if (name == "port") {
      if (!ToInt32(value, FacturePort)) result = false;
    } else if (name != "onsenfout") {
      ReportUnknownField(name);
    }
  }

  // The line fields must form whole lines; without line names nothing may be left.
  const int64_t rest = t - h;
  const bool wholeLines = r > 0 ? rest % r == 0 : rest == 0;
  if (!wholeLines) {
    M->Error("TFacture.LoadFromString: Datas pas a la bonne taille");
    return false;
  }

  for (int64_t k = h; k < t; k += r) {
    auto line = std::make_unique<TFactureLine>();
    for (int64_t j = 0; j < r; ++j) {
      const std::string& name = repeated[j];
      const std::string& value = data[k + j];
      if (name == "code") {
        line->Code = value;
      } else if (name == "designation") {
        line->Designation = value;
      } else if (name == "quantite") {
        if (!ToInt32(value, line->Quantite)) line->Quantite = 0;
      } else if (name == "prix_unit") {
        line->PrixUnitaire = ToReal(value);
      } else if (name == "poids_unit") {
        line->PoidsUnitaire = ToReal(value);
      } else if (name != "onsenfout") {
        ReportUnknownField(name);
      }
    }
    FactureLines.Add(std::move(line));
  }
  return result;
}

int32_t TFacture::FindFirstLineCIP(const std::string& aCIP) const {
  const int32_t n = FactureLines.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const TFactureLine* line = FactureLines.At(i);
    if (line && line->Code == aCIP) return i;
  }
  return -1;
}
