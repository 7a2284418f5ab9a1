// The invoice record: an invoice of the management server and its lines, read from
// one ';'-delimited text driven by two lists of field names (header fields, then the
// fields repeated for every line). Bad values are reported through the result and M.
#pragma once
#include <cstdint>
#include <string>

#include "lbase_unit.h"
#include "ltypes_unit.h"

// One invoice line; a new line has empty texts and zeros.
class TFactureLine : public TObject {
 public:
  std::string Code;
  std::string Designation;
  int32_t Quantite = 0;
  double PrixUnitaire = 0.0;
  double PoidsUnitaire = 0.0;
};

class TFacture : public TObject {
 public:
  // Empty texts, no line, FactureDate = now (Clock().Now()), FacturePort = 0.
  TFacture();
  ~TFacture() override;
  TFacture(const TFacture&) = delete;
  TFacture& operator=(const TFacture&) = delete;

  // Fills the invoice from Datas. Header names: "code", "date" (jj/mm/aaaa), "client",
  // "societe", "port" (integer), "onsenfout" (skipped). Line names: "code",
  // "designation", "quantite" (integer), "prix_unit", "poids_unit" (reals),
  // "onsenfout". An integer beyond 32 bits loads as 0 with the conversion's warning. True when the date and the port passed their tests and the line
  // fields form whole lines; a false result does not undo what was stored.
  bool LoadFromString(const std::string& Datas, const std::string& StructureOnceFields,
                      const std::string& StructureRepeatedFields);
  // Index of the first line whose Code equals aCIP exactly; -1 when none.
  int32_t FindFirstLineCIP(const std::string& aCIP) const;

  std::string FactureCode;
  TDateTime FactureDate = 0.0;
  TMyList<TFactureLine> FactureLines;
  int32_t FacturePort = 0;
  std::string ClientCode;
  std::string ClientSociete;
};
