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

  // A scan typed while Caps Lock is on is read in the scanner's case, one typed in the other
  // keyboard layout in the scanner's layout when the settings say so; words stay as typed.
  std::string sent;
  const TScanCase::TReading caseReading = fScanCase.Read(entry, &sent);
  fScanCase.Clear();
  const TEntryReading reading =
      ReadEntry(entry, caseReading, sent, *BCM, fReadOtherLayout, fScanKeys);
  if (!reading.CaseRestoredFrom.empty())
    M->Mess("Scan tape en Verr. Maj., lu dans la casse de la douchette :", entry, "->", sent);
  if (reading.NotRead) {
    // The window says why it was not read.
    ReportLayoutMismatch(reading.Entry, *reading.Mismatch);
    TeachNewBarcode("", TTeachingStep::Other);
    BarCode_Edit->clear();
    return;
  }
  if (!reading.LayoutReadFrom.empty())
    M->Mess("Scan lu dans la disposition de la douchette :", reading.LayoutReadFrom, "->",
            reading.Entry);
  entry = reading.Entry;
  const bool caseUnknown = reading.CaseUnknown;
  const TScanEntry scan =
      ClassifyEntry(entry, *BCM, [this](int32_t Row) -> std::optional<std::string> {
        if (Row >= MyRechercheArticles_StringGrid->GetRowCount()) return std::nullopt;
        return MyRechercheArticles_StringGrid->GetCellFromColName("Code", Row);
      });
  const std::string& c = scan.Code;
  TTeachingStep step = TTeachingStep::Other;

  switch (scan.Kind) {
    case TScanKind::Article:
      ScanArticle(c, caseUnknown);
      step = TTeachingStep::Known;
      break;
    case TScanKind::CIPNotInGrid:
      BipCIP(c);
      break;
    case TScanKind::FactureBarcode:
    case TScanKind::FactureNumber:
      BipFacture(scan.Facture);
      break;
    case TScanKind::UnknownNumber:
      // Recorded for the teaching of a new barcode.
      SetCaption(MultiCode_Label, "");
      SetCaption(MultiDesignation_Label, "INCONNU");
      BCM->GetCIPCode(c, true);
      ShowUnknown();
      step = TTeachingStep::Unknown;
      break;
    case TScanKind::Designation:
      SearchDesignation(c);
      break;
  }

  TeachNewBarcode(c, step);

  BarCode_Edit->clear();
}

void TTavelo_Form::ScanArticle(const std::string& Code, bool CaseUnknown) {
  // Known article. What its DataMatrix says of the pack weighs on the verdict.
  const std::string a = BCM->GetCIPCode(Code, true);
  const TPackFacts pack = ReadPack(*BCM, Code, CaseUnknown);
  const std::string f = BipCIP(a, pack);
  CheckPeremption(pack.Expiry);
  bool lotRead = ReportSerialOrUnreadLot(a, pack);
  if (lotRead && CapsLockRefusesLot(pack)) {
    // Caps Lock turned letters round and their case cannot be put back: no lot is guessed.
    M->Mess("DataMatrix", a, "lot non enregistre : Verr. Maj. active");
    if (MayReplaceExpiryWarning(Peremption_Label->isVisible(), pack.Expiry, Clock().Now())) {
      Peremption_Label->setFont(fExpiryFont);
      SetCaption(Peremption_Label, CONST_VERR_MAJ_ACTIVE);
      Peremption_Label->show();
    }
    repaint();
    lotRead = false;
  }
  if (pack.CIP13.empty()) return;
  EnregistreCIP13(BCM->GetCIPCode(Code, true), pack.CIP13);
  TGridResultList rows;
  FindArticleRows(a, rows);
  // A reply may have replaced the article grid meanwhile: no row, no designation.
  const std::string d = rows.GetCount() > 0 ? MyArticles_StringGrid->GetCellFromColName(
                                                  "designation", rows.At(0)->Val2)
                                            : std::string();
  // A lot and expiry that could not be read for sure are not reported at all.
  if (lotRead) EnregistreLotEtPeremption(pack.CIP13, d, pack.Lot, pack.Expiry, f);
}

void TTavelo_Form::SearchDesignation(const std::string& Code) {
  // Every word, in capitals, must appear in the designation.
  TGridResultList rows;
  MyArticles_StringGrid->FindCellsContains(DesignationWords(Code), &rows, "designation");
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
      const std::string designation = MyArticles_StringGrid->GetCellFromColName("designation", row);
      const int32_t r = i + 1;
      grid.SetCellFromColName("Idx", r, std::to_string(i + 1));
      grid.SetCellFromColName("Code", r, code);
      grid.SetCellFromColName("Designation", r, SM->TruncateString(designation, 25, ""));
      CheckCIP(code);
    }
    grid.AutoSize();
  }
}

bool TTavelo_Form::ReportSerialOrUnreadLot(const std::string& Code, const TPackFacts& Pack) {
  const TGS1ElementStrings& pack = Pack.Fields;
  const std::string why = LotNotReadReason(pack);
  if (!why.empty()) {
    // Never a guessed lot: the operator reads lot and expiry on the pack.
    M->Mess("DataMatrix", Code, "lot non enregistre :", why);
    // An expired pack keeps its warning: the mark says why it is refused.
    if (MayReplaceExpiryWarning(Peremption_Label->isVisible(), Pack.Expiry, Clock().Now())) {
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
  const TBarcodeTeaching::TOutcome outcome = fTeaching.Step(WorkingCode, Step, H, U);
  if (outcome.AskKnownAgain) {
    SetCaption(MultiCode_Label, "Pour Enregistrer le nouveau Code-Barre");
    SetCaption(MultiDesignation_Label, "Rentrez à nouveau le Code reconnu");
  }
  if (outcome.NewBarcode.empty()) return;
  const std::string& newBarcode = outcome.NewBarcode;
  const std::string article = BCM->GetCIPCode(WorkingCode, true);
  // Without an article to attach it to (the list changed meanwhile), or when the barcode is
  // now an article's, nothing is sent.
  if (article.empty() || BCM->IsACIP(newBarcode)) return;
  SendToServer(ArticlesComm, article + ";" + newBarcode, CMD_ADDBARCODE);
  ArticlesComm->SendWithLengthManagement("", CMD_UPDATEGRILLEARTICLESTAVELO);
  SetCaption(MultiCode_Label, "Nouveau Code Barre intégré");
  SetCaption(MultiDesignation_Label, "");
  const int32_t u = U.IndexOf(newBarcode);
  if (u >= 0) U.Delete(u);
  for (int32_t i = 0; i < 4 && H.Count() > 0; ++i) H.Delete(H.Count() - 1);
  fTeaching.Clear();
}

void TTavelo_Form::EnterSeries(QObject* Sender, const std::vector<std::string>& Entries) {
  for (const std::string& entry : Entries) {
    BarCode_Edit->setText(QString::fromStdString(entry));
    char Key = 13;
    BarCode_EditKeyPress(Sender, Key);
  }
}

void TTavelo_Form::Button1Click() {
  EnterSeries(Button1, TestPharmaciesEntries());
}

void TTavelo_Form::Button2Click() {
  EnterSeries(Button2, TestCIPEntries());
}
