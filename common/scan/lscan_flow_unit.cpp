#include "lscan_flow_unit.h"

#include "lcommunicator_commands.h"
#include "lstring_manager_unit.h"

TEntryReading ReadEntry(const std::string& Shown, TScanCase::TReading Reading,
                        const std::string& Sent, const TBarCodeManager& Decoder,
                        bool ReadOtherLayout, const TScanKeys& Keys) {
  TEntryReading r;
  r.Entry = Shown;
  // A scan typed while Caps Lock is on: its letters as the scanner sent them.
  const std::string asSent = Reading == TScanCase::TReading::Restored ? Sent : Shown;
  if (Decoder.IsABarcode(asSent) || OtherLayoutScan(asSent)) {
    if (Reading == TScanCase::TReading::Restored) r.CaseRestoredFrom = Shown;
    r.Entry = asSent;
    r.CaseUnknown = Reading == TScanCase::TReading::Unknown;
  }
  // A scan typed by a scanner set to the other keyboard layout is no designation.
  r.Mismatch = OtherLayoutScan(r.Entry);
  if (!r.Mismatch) return r;
  if (!ReadOtherLayout) {
    r.NotRead = true;
    return r;
  }
  // The group separator's stand-in came as the character of its key in the desk's layout:
  // it is told only once the scan is read back.
  r.LayoutReadFrom = r.Entry;
  r.Entry = Keys.WithGroupSeparators(ReadInScannerLayout(r.Entry, *r.Mismatch));
  return r;
}

TScanEntry ClassifyEntry(const std::string& Entry, TBarCodeManager& Decoder,
                         const TCandidateCode& Candidate) {
  TScanEntry e;
  e.Code = Decoder.IsABarcode(Entry) ? Entry.substr(1) : Entry;

  // Line shortcut: a one- or two-character number picks a candidate of the last search.
  if (SM->IsAInteger(Entry) && Entry.size() <= 2) {
    const int32_t k = SM->MyStrToInt(Entry);
    if (k >= 0 && Candidate) {
      const std::optional<std::string> code = Candidate(k);
      if (code && SM->IsACIP(*code)) {
        e.Code = *code;
        e.LineShortcut = true;
      }
    }
  }

  const std::string& c = e.Code;
  if (Decoder.IsACIP(c)) {
    e.Kind = TScanKind::Article;
  } else if (SM->IsACIP(Entry)) {
    e.Kind = TScanKind::CIPNotInGrid;
  } else if (Decoder.IsAFactureCode(c)) {
    e.Kind = TScanKind::FactureBarcode;
    e.Facture = "FA" + Decoder.GetFactureCode(c);
  } else if (SM->IsAFactureNumber("FA" + c)) {
    e.Kind = TScanKind::FactureNumber;
    e.Facture = "FA" + c;
  } else if (SM->IsAFactureNumber(c)) {
    e.Kind = TScanKind::FactureNumber;
    e.Facture = c;
  } else if (SM->IsAIntegerSerie(c)) {
    e.Kind = TScanKind::UnknownNumber;
  } else {
    e.Kind = TScanKind::Designation;
  }
  return e;
}

TPackFacts ReadPack(const TBarCodeManager& Decoder, const std::string& Code, bool CaseUnknown) {
  TPackFacts p;
  p.Expiry = Decoder.GetPeremption(Code);
  p.DataMatrix = Decoder.IsADataMatrix(Code);
  p.Doubt = Decoder.LotDoubt(Code);
  p.CaseUnknown = CaseUnknown;
  p.Fields = Decoder.GS1Fields(Code);
  p.CIP13 = Decoder.GetCIP13(Code);
  p.Lot = Decoder.GetLot(Code);
  return p;
}

std::string LotNotReadReason(const TGS1ElementStrings& Fields) {
  switch (Fields.Doubt) {
    case TGS1Doubt::None:
      return {};
    case TGS1Doubt::SeparatorLost:
      return Fields.Expiry.empty() ? "Lot et péremption non lus : douchette sans séparateur GS"
                                   : "Lot non lu : douchette sans séparateur GS";
    case TGS1Doubt::BadDate: {
      const std::string& d = Fields.RefusedExpiry;
      // Written YYMMDD; told DD/MM/YY. A shorter text is shown as it can be.
      const auto part = [&d](size_t At) { return At < d.size() ? d.substr(At, 2) : std::string(); };
      return "Date de péremption impossible (" + part(4) + "/" + part(2) + "/" + part(0) +
             ") : lot refusé";
    }
    case TGS1Doubt::LotNotCarried:
      return "Lot refusé : il contient « ; » ou un caractère de contrôle";
    default:
      return "Lot et péremption non lus : DataMatrix mal formé";
  }
}

bool CapsLockRefusesLot(const TPackFacts& Pack) {
  return Pack.CaseUnknown && Pack.DataMatrix && Pack.Fields.Doubt == TGS1Doubt::None;
}

bool MayReplaceExpiryWarning(bool WarningShown, TDateTime Expiry, TDateTime Now) {
  return !WarningShown || Expiry == 0 || !IsExpired(Expiry, Now);
}

TExpiryWarning ExpiryWarning(TDateTime Expiry, TDateTime Now) {
  if (Expiry == 0 || Expiry - Now >= CONST_PEREMPTION_MINIMALE_ACCEPTEE) return {};
  // A pack already expired is told apart from one that expires soon.
  return {true, IsExpired(Expiry, Now) ? "PÉRIMÉ depuis le " : "Peremption "};
}

std::string TResultLine::RowText() const {
  return std::to_string(Quantite) + ";" + Client + ";" + Facture;
}

namespace {

// Adds a result line for every invoice line of CIP, in order; Concerned gets each invoice
// number, once per line.
void AddLines(const TMyList<TFacture>* Invoices, const std::string& CIP, bool Stock,
              std::vector<TResultLine>& Lines, std::string* Concerned) {
  if (!Invoices) return;
  for (int32_t i = 0; i < Invoices->GetCount(); ++i) {
    const TFacture* fact = Invoices->At(i);
    if (!fact) continue;
    for (int32_t j = 0; j < fact->FactureLines.GetCount(); ++j) {
      const TFactureLine* line = fact->FactureLines.At(j);
      if (!line || line->Code != CIP) continue;
      Lines.push_back({line->Quantite, fact->ClientSociete, fact->FactureCode, Stock});
      if (Concerned) *Concerned += fact->FactureCode + ";";
    }
  }
}

}  // namespace

TProductScanResult JudgeProductScan(const TProductScan& Scan) {
  TProductScanResult r;
  const bool first = Scan.LastCIP.empty();
  // The first product scan counts as the last one already.
  const std::string last = first ? Scan.CIP : Scan.LastCIP;

  std::string concerned;
  if (Scan.ArticleRows == 1) {
    r.ShowArticle = true;
    AddLines(Scan.Followed, Scan.CIP, false, r.Lines, &concerned);
    r.Wanted = !r.Lines.empty();
  }
  // Wanted and not a repeat, or else the stock invoices that list the article.
  const bool good = r.Wanted && last != Scan.CIP;
  if (!good) {
    AddLines(Scan.Stock, Scan.CIP, true, r.Lines, nullptr);
    r.MarkedBadFirst = true;
  }
  // The verdict also weighs the pack: never OUI for an expired or refused one.
  TScanFacts facts;
  facts.ArticleRows = Scan.ArticleRows;
  facts.Wanted = r.Wanted;
  facts.FirstScan = first;
  facts.Repeat = !first && last == Scan.CIP;
  facts.DataMatrix = Scan.Pack.DataMatrix;
  facts.Expiry = Scan.Pack.Expiry;
  facts.PackDoubt = Scan.Pack.Doubt;
  facts.CaseUnknown = Scan.Pack.CaseUnknown;
  facts.Now = Scan.Now;
  r.Verdict = JudgeScan(facts);

  r.LastCIP = Scan.CIP;
  r.Report = {TServer::Articles, r.Wanted ? CMD_ARTICLESCAN : CMD_ARTICLESCANSTOCK, Scan.CIP};
  r.Concerned = SM->MonTrim(concerned, CONST_USUAL_LIST_SEPARATOR);
  return r;
}

TScanReport CIP13Report(const std::string& Code, const std::string& CIP13) {
  return {TServer::Articles, CMD_ADDCIP13, Code + ";" + CIP13};
}

TLotReport LotReport(const std::string& CIP13, const std::string& Designation,
                     const std::string& Lot, TDateTime Expiry, const std::string& Concerned,
                     TDateTime Now) {
  TLotReport r;
  if (Concerned.empty()) return r;
  // A recall is traced by these reports: never a lot cut, empty, or without its expiry.
  if (!GS1LotCarriable(Lot))
    r.Refusal = "lot avec un caractere non transmissible (; ou controle)";
  else if (Lot.empty())
    r.Refusal = "pas de lot";
  else if (Expiry == 0)
    r.Refusal = "pas de date de peremption";
  else if (IsExpired(Expiry, Now))
    r.Refusal = "produit perime, il ne part pas";
  if (!r.Refusal.empty()) return r;
  r.Report = TScanReport{TServer::Gestion, CMD_ADDLOTETPEREMPTION,
                         CIP13 + ";" + Designation + ";" + Lot + ";" +
                             SM->MyDateToStr(Expiry, "aaaa/mm/jj") + ";" + Concerned};
  return r;
}

std::vector<std::string> DesignationWords(const std::string& Code) {
  std::vector<std::string> words;
  SM->FieldsToStringList(SM->MyUpperCase(SM->MonTrim(Code, ' ')), ' ', &words);
  return words;
}

TBarcodeTeaching::TOutcome TBarcodeTeaching::Step(const std::string& Code, TStep Step,
                                                  const TStringList& History,
                                                  const TStringList& Unknown) {
  TOutcome out;
  // An input of another kind ends the teaching; the same code twice in a row counts once,
  // as in the history.
  if (Step == TStep::Other) {
    fInputs.clear();
    return out;
  }
  const auto unknownText = [&Unknown](const std::string& Text) {
    return Unknown.IndexOf(Text) >= 0;
  };
  // An unrecognised number teaches only when it was unknown with the article list loaded.
  const bool unknown = Step == TStep::Unknown && unknownText(Code);
  const bool known = Step == TStep::Known;
  if (fInputs.empty() || fInputs.back().Code != Code)
    fInputs.push_back({Code, unknown, known});
  else
    fInputs.back() = {Code, unknown, known};
  if (fInputs.size() > 4) fInputs.erase(fInputs.begin());
  const size_t t = fInputs.size();
  const auto at = [&](size_t back) -> const TInput& { return fInputs[t - back]; };
  const TStringList& H = History;
  const int32_t n = H.Count();

  // Unknown, known, the same unknown again: ask for the known code once more.
  out.AskKnownAgain = t >= 3 && at(3).Code == at(1).Code && at(3).Unknown && at(1).Unknown &&
                      at(2).Known && n >= 3 && H.Get(n - 3) == H.Get(n - 1) &&
                      unknownText(H.Get(n - 1)) && !unknownText(H.Get(n - 2));

  // Unknown, known, unknown, known, each the input right after the other: the unknown
  // barcode belongs to that article.
  if (t >= 4 && at(4).Code == at(2).Code && at(4).Unknown && at(2).Unknown &&
      at(3).Code == at(1).Code && at(3).Known && at(1).Known && n >= 4 &&
      H.Get(n - 4) == H.Get(n - 2) && unknownText(H.Get(n - 2)) && H.Get(n - 3) == H.Get(n - 1) &&
      !unknownText(H.Get(n - 1)))
    out.NewBarcode = H.Get(n - 2);
  return out;
}

std::vector<std::string> TestPharmaciesEntries() {
  std::vector<std::string> entries;
  for (int32_t i = CONST_TEST_PHARMACIES_FIRST; i <= CONST_TEST_PHARMACIES_LAST; ++i)
    entries.push_back(",000000" + std::to_string(i) + "0");
  return entries;
}

std::vector<std::string> TestCIPEntries() {
  return {",34010615718001184309",
          ",3400933552930",
          ",3400935265470",
          "@3400935179040",
          "@3400935294220",
          ",3400931642450",
          ",01034009329545061722060010SX1241",
          ",010340093274241717201200101800098",
          ",010340093226880117230400105088278A",
          ",01034009300333021721010010B2108",
          ",01034009322429551721053110R018998",
          ",0103400932999040172111001081303",
          ",0103400932999040172111001081303",
          ",010340093273112117200600108020223"};
}
