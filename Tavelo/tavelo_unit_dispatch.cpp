// The key handler of the entry field: classifies each Enter and hands it on, then watches
// the scan history for the teaching of a new barcode. Also the two diagnostic buttons.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lverdict_unit.h"
#include "tavelo_unit.h"

namespace {

bool InList(const TStringList& List, const std::string& Text) {
  return List.IndexOf(Text) >= 0;
}

}  // namespace

void TTavelo_Form::BarCode_EditKeyPress(QObject*, char& Key) {
  if (Key != 13) return;
  Key = 0;

  std::string entry = BarCode_Edit->text().toStdString();
  // An Enter with nothing typed (a scanner's second ending, an operator's extra Enter):
  // nothing to read, and the screen keeps the last verdict.
  if (entry.find_first_not_of(' ') == std::string::npos) {
    BarCode_Edit->clear();
    fScanCase.Clear();
    return;
  }

  Peremption_Label->hide();
  Verdict_Label->hide();
  repaint();

  // A scan typed while Caps Lock is on: its letters as the scanner sent them. Typed words
  // stay as the operator typed them.
  bool caseUnknown = false;
  {
    std::string sent;
    const TScanCase::TReading reading = fScanCase.Read(entry, &sent);
    fScanCase.Clear();
    const std::string asSent = reading == TScanCase::TReading::Restored ? sent : entry;
    if (BCM->IsABarcode(asSent) || OtherLayoutScan(asSent)) {
      if (reading == TScanCase::TReading::Restored)
        M->Mess("Scan tape en Verr. Maj., lu dans la casse de la douchette :", entry, "->", sent);
      entry = asSent;
      caseUnknown = reading == TScanCase::TReading::Unknown;
    }
  }
  // A scan typed by a scanner set to the other keyboard layout is no designation: it is read
  // back when the settings say so, otherwise the window says why it was not read.
  if (const std::optional<TLayoutMismatch> mismatch = OtherLayoutScan(entry)) {
    if (!fReadOtherLayout) {
      ReportLayoutMismatch(entry, *mismatch);
      TeachNewBarcode("", TTeachingStep::Other);
      BarCode_Edit->clear();
      return;
    }
    // The group separator's stand-in came as the character of its key in the desk's layout:
    // it is told only once the scan is read back.
    const std::string read = fScanKeys.WithGroupSeparators(ReadInScannerLayout(entry, *mismatch));
    M->Mess("Scan lu dans la disposition de la douchette :", entry, "->", read);
    entry = read;
  }
  std::string c = BCM->IsABarcode(entry) ? entry.substr(1) : entry;
  TTeachingStep step = TTeachingStep::Other;

  // Line shortcut: a one- or two-character number picks a candidate of the last search.
  if (SM->IsAInteger(entry) && entry.size() <= 2) {
    const int32_t k = SM->MyStrToInt(entry);
    if (k >= 0 && k < MyRechercheArticles_StringGrid->GetRowCount()) {
      const std::string code = MyRechercheArticles_StringGrid->GetCellFromColName("Code", k);
      if (SM->IsACIP(code)) c = code;
    }
  }

  if (BCM->IsACIP(c)) {
    // Known article. What its DataMatrix says of the pack weighs on the verdict.
    const std::string a = BCM->GetCIPCode(c, true);
    const TDateTime expiry = BCM->GetPeremption(c);
    fScanDataMatrix = BCM->IsADataMatrix(c);
    fScanExpiry = expiry;
    fScanDoubt = BCM->LotDoubt(c);
    fScanCaseUnknown = caseUnknown;
    const std::string f = BipCIP(a);
    fScanDataMatrix = false;
    fScanExpiry = 0;
    fScanDoubt = TGS1Doubt::None;
    fScanCaseUnknown = false;
    CheckPeremption(expiry);
    bool lotRead = ReportSerialOrUnreadLot(a, c, expiry);
    if (lotRead && caseUnknown && BCM->IsADataMatrix(c)) {
      // Caps Lock turned letters round and their case cannot be put back: no lot is guessed.
      M->Mess("DataMatrix", a, "lot non enregistre : Verr. Maj. active");
      if (!Peremption_Label->isVisible() || expiry == 0 || !IsExpired(expiry, Clock().Now())) {
        Peremption_Label->setFont(fExpiryFont);
        SetCaption(Peremption_Label, CONST_VERR_MAJ_ACTIVE);
        Peremption_Label->show();
      }
      repaint();
      lotRead = false;
    }
    step = TTeachingStep::Known;
    const std::string cip13 = BCM->GetCIP13(c);
    if (!cip13.empty()) {
      EnregistreCIP13(BCM->GetCIPCode(c, true), cip13);
      TGridResultList rows;
      FindArticleRows(a, rows);
      // A reply may have replaced the article grid meanwhile: no row, no designation.
      const std::string d = rows.GetCount() > 0 ? MyArticles_StringGrid->GetCellFromColName(
                                                      "designation", rows.At(0)->Val2)
                                                : std::string();
      // A lot and expiry that could not be read for sure are not reported at all.
      if (lotRead) EnregistreLotEtPeremption(cip13, d, BCM->GetLot(c), expiry, f);
    }
  } else if (SM->IsACIP(entry)) {
    // Valid CIP that the article grid does not hold.
    BipCIP(c);
  } else if (BCM->IsAFactureCode(c)) {
    BipFacture("FA" + BCM->GetFactureCode(c));
  } else if (SM->IsAFactureNumber("FA" + c)) {
    BipFacture("FA" + c);
  } else if (SM->IsAFactureNumber(c)) {
    BipFacture(c);
  } else if (SM->IsAIntegerSerie(c)) {
    // Unrecognised number: recorded for the teaching of a new barcode.
    SetCaption(MultiCode_Label, "");
    SetCaption(MultiDesignation_Label, "INCONNU");
    BCM->GetCIPCode(c, true);
    ShowUnknown();
    step = TTeachingStep::Unknown;
  } else {
    // Designation search: every word, in capitals, must appear in the designation.
    std::vector<std::string> words;
    SM->FieldsToStringList(SM->MyUpperCase(SM->MonTrim(c, ' ')), ' ', &words);
    TGridResultList rows;
    MyArticles_StringGrid->FindCellsContains(words, &rows, "designation");
    const int32_t m = rows.GetCount();
    if (m == 0) {
      SetCaption(MultiCode_Label, "code inconnu");
      SetCaption(MultiDesignation_Label, "désignation inconnue");
      ShowUnknown();
    } else if (m == 1) {
      BipCIP(MyArticles_StringGrid->GetCellFromColName("code", rows.At(0)->Val2));
    } else {
      SetCaption(MultiCode_Label, std::to_string(m) + " codes possibles");
      SetCaption(MultiDesignation_Label, std::to_string(m) + " designations possibles");
      TMyStringGrid& grid = *MyRechercheArticles_StringGrid;
      grid.Clear();
      // One row per candidate, sized once: growing row by row would resynchronise the
      // grid for every candidate.
      grid.SetRowCount(2);
      grid.SetRowCount(m + 1);
      for (int32_t i = 0; i < m; ++i) {
        const int32_t row = rows.At(i)->Val2;
        const std::string code = MyArticles_StringGrid->GetCellFromColName("code", row);
        const std::string designation =
            MyArticles_StringGrid->GetCellFromColName("designation", row);
        const int32_t r = i + 1;
        grid.SetCellFromColName("Idx", r, std::to_string(i + 1));
        grid.SetCellFromColName("Code", r, code);
        grid.SetCellFromColName("Designation", r, SM->TruncateString(designation, 25, ""));
        CheckCIP(code);
      }
      grid.AutoSize();
    }
  }

  TeachNewBarcode(c, step);

  BarCode_Edit->clear();
}

bool TTavelo_Form::ReportSerialOrUnreadLot(const std::string& Code, const std::string& Scan,
                                           TDateTime Expiry) {
  const TGS1ElementStrings pack = BCM->GS1Fields(Scan);
  if (pack.Doubt != TGS1Doubt::None) {
    // Never a guessed lot: the operator reads lot and expiry on the pack.
    std::string why;
    switch (pack.Doubt) {
      case TGS1Doubt::SeparatorLost:
        why = pack.Expiry.empty() ? "Lot et péremption non lus : douchette sans séparateur GS"
                                  : "Lot non lu : douchette sans séparateur GS";
        break;
      case TGS1Doubt::BadDate:
        why = "Date de péremption impossible (" + pack.RefusedExpiry.substr(4, 2) + "/" +
              pack.RefusedExpiry.substr(2, 2) + "/" + pack.RefusedExpiry.substr(0, 2) +
              ") : lot refusé";
        break;
      case TGS1Doubt::LotNotCarried:
        why = "Lot refusé : il contient « ; » ou un caractère de contrôle";
        break;
      default:
        why = "Lot et péremption non lus : DataMatrix mal formé";
        break;
    }
    M->Mess("DataMatrix", Code, "lot non enregistre :", why);
    // An expired pack keeps its warning: the mark says why it is refused.
    if (!Peremption_Label->isVisible() || Expiry == 0 || !IsExpired(Expiry, Clock().Now())) {
      // At the labels' size, where the expiry warning goes: a long line in the warning's
      // size would run off the window and leave no room for the verdict mark.
      QFont f = MultiCode_Label->font();
      f.setBold(true);
      Peremption_Label->setFont(f);
      SetCaption(Peremption_Label, why);
      Peremption_Label->show();
    }
    repaint();
    return false;
  }
  const std::string serial = pack.Serial;
  if (!serial.empty()) {
    M->Mess("DataMatrix", Code, "numero de serie", serial);
    // Beside the article, when the labels show this one.
    if (Caption(MultiCode_Label) == Code)
      SetCaption(MultiCode_Label, Code + "   N° de série " + serial);
  }
  return true;
}

void TTavelo_Form::ReportLayoutMismatch(const std::string& Entry, TLayoutMismatch Mismatch) {
  const bool azertyDesk = Mismatch == TLayoutMismatch::QwertyScannerAzertyDesk;
  Peremption_Label->setFont(fExpiryFont);
  SetCaption(Peremption_Label, CONST_DISPOSITIONS_DIFFERENTES);
  Peremption_Label->show();
  SetCaption(MultiCode_Label,
             std::string("Scan non lu : douchette en ") +
                 (azertyDesk ? "QWERTY, clavier en AZERTY" : "AZERTY, clavier en QWERTY"));
  SetCaption(MultiDesignation_Label, "Réglez la douchette et le clavier sur la même disposition");
  M->Mess("TTavelo_Form.BarCode_EditKeyPress:douchette et clavier en dispositions differentes :",
          Entry);
  repaint();
  // Like every scan that is not read: a mark and its sound.
  ShowUnknown(TVerdictReason::LayoutMismatch);
}

void TTavelo_Form::TeachNewBarcode(const std::string& WorkingCode, TTeachingStep Step) {
  TStringList& H = BCM->HistoriqueCodesBarres;
  TStringList& U = BCM->CodesBarresInconnus;
  const int32_t n = H.Count();

  // The inputs of the teaching, one after the other: an input of another kind ends it; the
  // same code twice in a row counts once, as in the history.
  if (Step == TTeachingStep::Other) {
    fTeaching.clear();
    return;
  }
  // An unrecognised number teaches only when it was unknown with the article list loaded.
  const bool unknown = Step == TTeachingStep::Unknown && InList(U, WorkingCode);
  const bool known = Step == TTeachingStep::Known;
  if (fTeaching.empty() || fTeaching.back().Code != WorkingCode)
    fTeaching.push_back({WorkingCode, unknown, known});
  else
    fTeaching.back() = {WorkingCode, unknown, known};
  if (fTeaching.size() > 4) fTeaching.erase(fTeaching.begin());
  const size_t t = fTeaching.size();
  const auto at = [&](size_t back) -> const TTeachingInput& { return fTeaching[t - back]; };

  // Unknown, known, the same unknown again: ask for the known code once more.
  if (t >= 3 && at(3).Code == at(1).Code && at(3).Unknown && at(1).Unknown && at(2).Known &&
      n >= 3 && H.Get(n - 3) == H.Get(n - 1) && InList(U, H.Get(n - 1)) &&
      !InList(U, H.Get(n - 2))) {
    SetCaption(MultiCode_Label, "Pour Enregistrer le nouveau Code-Barre");
    SetCaption(MultiDesignation_Label, "Rentrez à nouveau le Code reconnu");
  }

  // Unknown, known, unknown, known, each of them the input right after the other: the unknown
  // barcode belongs to that article.
  if (t >= 4 && at(4).Code == at(2).Code && at(4).Unknown && at(2).Unknown &&
      at(3).Code == at(1).Code && at(3).Known && at(1).Known && n >= 4 &&
      H.Get(n - 4) == H.Get(n - 2) && InList(U, H.Get(n - 2)) && H.Get(n - 3) == H.Get(n - 1) &&
      !InList(U, H.Get(n - 1))) {
    const std::string newBarcode = H.Get(n - 2);
    const std::string article = BCM->GetCIPCode(WorkingCode, true);
    // Without an article to attach it to (the list changed meanwhile), or when the barcode is
    // now an article's, nothing is sent.
    if (!article.empty() && !BCM->IsACIP(newBarcode)) {
      SendToServer(ArticlesComm, article + ";" + newBarcode, CMD_ADDBARCODE);
      ArticlesComm->SendWithLengthManagement("", CMD_UPDATEGRILLEARTICLESTAVELO);
      SetCaption(MultiCode_Label, "Nouveau Code Barre intégré");
      SetCaption(MultiDesignation_Label, "");
      const int32_t u = U.IndexOf(newBarcode);
      if (u >= 0) U.Delete(u);
      for (int32_t i = 0; i < 4 && H.Count() > 0; ++i) H.Delete(H.Count() - 1);
      fTeaching.clear();
    }
  }
}

void TTavelo_Form::Button1Click() {
  for (int i = 37160; i <= 37180; ++i) {
    BarCode_Edit->setText(QString::fromStdString(",000000" + std::to_string(i) + "0"));
    char Key = 13;
    BarCode_EditKeyPress(Button1, Key);
  }
}

void TTavelo_Form::Button2Click() {
  static const char* const kScans[] = {",34010615718001184309",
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
  for (const char* scan : kScans) {
    BarCode_Edit->setText(QString::fromUtf8(scan));
    char Key = 13;
    BarCode_EditKeyPress(Button2, Key);
  }
}
