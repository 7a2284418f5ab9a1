/*
 * Tests the station's scan flow from the raw entry to what is reported. It covers reading an entry
 * back into the scanner's case and keyboard layout, and classifying it as article, invoice, line
 * shortcut, number or words. It also covers reading a DataMatrix pack, judging a product scan
 * against followed and stock invoices, building lot reports, and teaching a new barcode. Every
 * fixture builds a three-article grid, a barcode decoder over that grid and a settable clock fixed
 * at kNow, so expiry checks compare against one fixed instant.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "date_of.h"
#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lmystringgrid_unit.h"
#include "lscan_flow_unit.h"
#include "lstring_manager_unit.h"
#include "report_capture.h"

namespace {

// TDateTime counts days, so the 0.75 puts the instant late in that day. A pack whose expiry is
// this day must then still be warned about without being expired.
const TDateTime kNow = DateOf(2026, 12, 16) + 0.75;  // 18:00

// The GS1 group separator, ASCII 29. The lot-report test puts it inside a lot to show that control
// characters are refused.
const char kGS = '\x1d';

// A DataMatrix of DOLIPRANE (CIP13 3400932954506) with that expiry (YYMMDD) and lot.
std::string DataMatrix(const std::string& Expiry, const std::string& Lot) {
  // The GS1 element strings are built without any GS. They are 01 with the fourteen digits, 17
  // with the YYMMDD expiry, then 10 with the lot. The lot comes last so it needs no terminator.
  // For example, DataMatrix("281231", "LOT42") is "0103400932954506" + "17281231" + "10LOT42".
  return "0103400932954506" + std::string("17") + Expiry + "10" + Lot;
}

// An article grid like the station's, a decoder over it, and a settable clock.
class ScanFlowTest : public ReportCaptureTest {
 protected:
  void SetUp() override {
    // The string manager is ensured before anything else, since the lot-report test formats dates
    // through SM.
    EnsureStringManager();
    ReportCaptureTest::SetUp();
    clock.now = kNow;
    // SetClock keeps a pointer to the fixture's clock, so TearDown must clear it before the
    // fixture is destroyed.
    SetClock(&clock);
    // The grid is built on the in-memory widget, which is declared before grid so it is
    // constructed first and destroyed last.
    grid = std::make_unique<TMyStringGrid>(&widget);
    grid->SetTitles("code;designation;code-barre");
    // These are three articles of three ';'-separated fields. Only the third carries a barcode,
    // 7777777777777, which the classification test finds as an Article behind a ',' mark.
    grid->LoadLinesFromString(
        "3295450;DOLIPRANE 500;;3273112;LEVOTHYROXINE;;3555550;DOLIPRANE 1000;7777777777777", ';');
    // The decoder is given the grid's raw pointer, which is why TearDown destroys bcm before grid.
    bcm = std::make_unique<TBarCodeManager>(grid.get());
    // Marked loaded so unknown numbers count toward teaching. One teaching test turns this off to
    // show that an unknown seen before loading teaches nothing.
    bcm->ArticlesLoaded = true;
  }
  void TearDown() override {
    // The decoder goes first because it holds a pointer into the grid.
    bcm.reset();
    grid.reset();
    SetClock(nullptr);
    ReportCaptureTest::TearDown();
  }
  // The last search's candidates: the titles row, then these codes.
  TCandidateCode Candidates(std::vector<std::string> Codes) const {
    // Row 0 is the titles row, so prepending "Code" puts the caller's first code at row 1. This
    // matches the one-based rows that a line shortcut names.
    Codes.insert(Codes.begin(), "Code");
    // The lambda captures its own copy of the vector, so the function stays usable after this call
    // returns. Any row at or past the size yields nullopt, as row 101 does when 100 codes are
    // given.
    return [Codes](int32_t Row) -> std::optional<std::string> {
      if (Row >= static_cast<int32_t>(Codes.size())) return std::nullopt;
      return Codes[static_cast<size_t>(Row)];
    };
  }

  TSettableClock clock;
  TMemoryStringGrid widget{4, 2, 1, 1};
  std::unique_ptr<TMyStringGrid> grid;
  std::unique_ptr<TBarCodeManager> bcm;
};

// Each case gives what the field shows, how its case was read and what was sent. ReadEntry returns
// the text to classify, plus what it restored, doubted or could not read.
TEST_F(ScanFlowTest, ReadsTheEntryInTheScannersCaseAndLayout) {
  using R = TScanCase::TReading;
  const TScanKeys keys("#");
  // Both layout cases expect this mismatch, the scanner typing in one layout while the desk
  // keyboard uses the other.
  const auto q = TLayoutMismatch::QwertyScannerAzertyDesk;
  struct Case {
    const char* Name;
    std::string Shown;
    R Reading;
    std::string Sent;
    bool ReadOther;
    std::string Entry;
    bool CaseUnknown;
    std::string RestoredFrom;
    std::optional<TLayoutMismatch> Mismatch;
    std::string LayoutFrom;
    bool NotRead;
  };
  // Under Restored, a scan takes the sent text with its capitals and keeps the shown text in
  // RestoredFrom, while words keep the shown case. Under Unknown, only an entry that looks like a
  // scan is flagged CaseUnknown. Text in the other layout is NotRead unless ReadOther is set. With
  // ReadOther it is read back with a GS in the entry, and the shown text is kept in
  // LayoutReadFrom.
  const Case cases[] = {
      {"as shown", ",3295450", R::AsShown, "", false, ",3295450", false, "", {}, "", false},
      {"words as typed", "DOLI", R::AsShown, "", false, "DOLI", false, "", {}, "", false},
      // Under Caps Lock: a scan in the scanner's case, words as typed.
      {"scan restored",
       ",0103400932954506172812311 0lot",
       R::Restored,
       ",0103400932954506172812311 0LOT",
       false,
       ",0103400932954506172812311 0LOT",
       false,
       ",0103400932954506172812311 0lot",
       {},
       "",
       false},
      {"words not restored", "doli", R::Restored, "DOLI", false, "doli", false, "", {}, "", false},
      {"case unknown", ",3295450X", R::Unknown, "", false, ",3295450X", true, "", {}, "", false},
      {"words, case unknown", "doli", R::Unknown, "", false, "doli", false, "", {}, "", false},
      // The other keyboard layout: not read, or read back with its separators' stand-ins.
      {"other layout not read", ";\"'ààç\"àà\"\"\"àé", R::AsShown, "", false, ";\"'ààç\"àà\"\"\"àé",
       false, "", q, "", true},
      {"other layout read back", ";à&à\"'àà\"\"(\"'àà3&àLOT'é", R::AsShown, "", true,
       ",01034003353400\x1d"
       "10LOT42",
       false, "", q, ";à&à\"'àà\"\"(\"'àà3&àLOT'é", false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE names the case in any failure, since every case shares one block of assertions.
    SCOPED_TRACE(c.Name);
    const TEntryReading r = ReadEntry(c.Shown, c.Reading, c.Sent, *bcm, c.ReadOther, keys);
    EXPECT_EQ(r.Entry, c.Entry);
    EXPECT_EQ(r.CaseUnknown, c.CaseUnknown);
    EXPECT_EQ(r.CaseRestoredFrom, c.RestoredFrom);
    EXPECT_EQ(r.Mismatch, c.Mismatch);
    EXPECT_EQ(r.LayoutReadFrom, c.LayoutFrom);
    EXPECT_EQ(r.NotRead, c.NotRead);
  }
}

TEST_F(ScanFlowTest, ClassifiesEveryKindOfEntryOnItsBoundaries) {
  // Candidates of the last search: row 1 a CIP, row 2 not one, rows 12 and 100 CIPs.
  std::vector<std::string> codes(100, "NOTACIP");
  codes[0] = "3273112";
  codes[11] = "3295450";
  // Row 100 is a CIP, but it can only be reached by a three-character entry, which is never a
  // shortcut.
  codes[99] = "3295450";
  const TCandidateCode candidates = Candidates(codes);
  struct Case {
    const char* Entry;
    TScanKind Kind;
    const char* Code;
    const char* Facture;
    bool Shortcut;
  };
  // The invoice barcode's twelve digits 000000371600 give FA37160, from the digits without the
  // leading zeros and the final digit. A number alone counts as an invoice only at exactly five
  // digits with a non-zero first digit. With "FA", four digits fall back to words.
  const Case cases[] = {
      // Articles: the code, its barcode mark, its CIP13, its other barcode, its DataMatrix.
      {"3295450", TScanKind::Article, "3295450", "", false},
      {",3295450", TScanKind::Article, "3295450", "", false},
      {"@3295450", TScanKind::Article, "3295450", "", false},
      {"3400932954506", TScanKind::Article, "3400932954506", "", false},
      {",7777777777777", TScanKind::Article, "7777777777777", "", false},
      // A valid CIP no article has; one whose key is wrong is only a number.
      {"4000008", TScanKind::CIPNotInGrid, "4000008", "", false},
      {"4000007", TScanKind::UnknownNumber, "4000007", "", false},
      // Invoice barcode, then numbers with and without their "FA": five digits, first not 0.
      {",000000371600", TScanKind::FactureBarcode, "000000371600", "FA37160", false},
      {"37160", TScanKind::FactureNumber, "37160", "FA37160", false},
      {"FA37160", TScanKind::FactureNumber, "FA37160", "FA37160", false},
      {"07160", TScanKind::UnknownNumber, "07160", "", false},
      {"371600", TScanKind::UnknownNumber, "371600", "", false},
      {"3716", TScanKind::UnknownNumber, "3716", "", false},
      // Line shortcut: one or two characters pick a CIP candidate; three never do.
      {"1", TScanKind::Article, "3273112", "", true},
      {"01", TScanKind::UnknownNumber, "01", "", false},  // no integer: a leading zero
      {"12", TScanKind::Article, "3295450", "", true},
      {"100", TScanKind::UnknownNumber, "100", "", false},
      {"2", TScanKind::UnknownNumber, "2", "", false},      // the candidate is no CIP
      {"0", TScanKind::UnknownNumber, "0", "", false},      // the titles row
      {"13", TScanKind::UnknownNumber, "13", "", false},    // no CIP there
      {"101", TScanKind::UnknownNumber, "101", "", false},  // beyond the candidates
      // Words.
      {"doli 500", TScanKind::Designation, "doli 500", "", false},
      {"FA3716", TScanKind::Designation, "FA3716", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Entry);
    // All cases share the same decoder and candidates, so the counts checked after the loop cover
    // every classification.
    const TScanEntry e = ClassifyEntry(c.Entry, *bcm, candidates);
    EXPECT_EQ(e.Kind, c.Kind);
    EXPECT_EQ(e.Code, c.Code);
    EXPECT_EQ(e.Facture, c.Facture);
    EXPECT_EQ(e.LineShortcut, c.Shortcut);
  }
  // Classifying puts nothing in the history nor among the unknown codes.
  EXPECT_EQ(bcm->HistoriqueCodesBarres.Count(), 0);
  EXPECT_EQ(bcm->CodesBarresInconnus.Count(), 0);
}

TEST_F(ScanFlowTest, ADataMatrixEntryIsAnArticleWithoutCandidates) {
  const std::string dm = DataMatrix("281231", "LOT42");
  // With nullptr there are no candidates at all. The DataMatrix is still an Article, and its whole
  // string is kept as the code.
  const TScanEntry e = ClassifyEntry(dm, *bcm, nullptr);
  EXPECT_EQ(e.Kind, TScanKind::Article);
  EXPECT_EQ(e.Code, dm);
  // Without a list of candidates, a short number is only a number.
  EXPECT_EQ(ClassifyEntry("1", *bcm, nullptr).Kind, TScanKind::UnknownNumber);
}

TEST_F(ScanFlowTest, ReadsThePackOfADataMatrix) {
  // The last argument becomes CaseUnknown as it is given, as the second call below shows.
  const TPackFacts p = ReadPack(*bcm, DataMatrix("281231", "LOT42"), false);
  EXPECT_TRUE(p.DataMatrix);
  // The YYMMDD field 281231 becomes that calendar day as a TDateTime.
  EXPECT_EQ(p.Expiry, DateOf(2028, 12, 31));
  EXPECT_EQ(p.Doubt, TGS1Doubt::None);
  EXPECT_EQ(p.CIP13, "3400932954506");
  EXPECT_EQ(p.Lot, "LOT42");
  EXPECT_FALSE(p.CaseUnknown);
  EXPECT_TRUE(ReadPack(*bcm, DataMatrix("281231", "LOT42"), true).CaseUnknown);

  // A plain code carries no pack.
  const TPackFacts plain = ReadPack(*bcm, "3295450", false);
  EXPECT_FALSE(plain.DataMatrix);
  // An expiry of zero stands for no expiry, here and in the warning and lot-report tests.
  EXPECT_EQ(plain.Expiry, 0);
  EXPECT_EQ(plain.CIP13, "");
  EXPECT_EQ(plain.Lot, "");

  // An impossible date: no expiry, the lot refused, the date kept to be shown.
  const TPackFacts bad = ReadPack(*bcm, DataMatrix("281332", "LOT42"), false);
  EXPECT_EQ(bad.Expiry, 0);
  EXPECT_EQ(bad.Doubt, TGS1Doubt::BadDate);
  EXPECT_EQ(bad.Lot, "");
  EXPECT_EQ(LotNotReadReason(bad.Fields), "Date de péremption impossible (32/13/28) : lot refusé");
}

TEST_F(ScanFlowTest, SaysWhyALotWasNotRead) {
  struct Case {
    TGS1Doubt Doubt;
    const char* Expiry;
    const char* Refused;
    const char* Why;
  };
  // SeparatorLost says only the lot was missed when an expiry was read, and says both were missed
  // otherwise. A BadDate of four digits, "2702", shows an empty day in "(/02/27)".
  const Case cases[] = {
      {TGS1Doubt::None, "281231", "", ""},
      {TGS1Doubt::SeparatorLost, "", "",
       "Lot et péremption non lus : douchette sans séparateur GS"},
      {TGS1Doubt::SeparatorLost, "281231", "", "Lot non lu : douchette sans séparateur GS"},
      {TGS1Doubt::BadDate, "", "270230", "Date de péremption impossible (30/02/27) : lot refusé"},
      {TGS1Doubt::BadDate, "", "2702", "Date de péremption impossible (/02/27) : lot refusé"},
      {TGS1Doubt::LotNotCarried, "281231", "",
       "Lot refusé : il contient « ; » ou un caractère de contrôle"},
      {TGS1Doubt::Malformed, "", "", "Lot et péremption non lus : DataMatrix mal formé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    // Only Doubt, Expiry and RefusedExpiry are set, so the reason must come from these three
    // fields alone.
    TGS1ElementStrings f;
    f.Doubt = c.Doubt;
    f.Expiry = c.Expiry;
    f.RefusedExpiry = c.Refused;
    EXPECT_EQ(LotNotReadReason(f), c.Why);
  }
}

TEST_F(ScanFlowTest, CapsLockRefusesOnlyTheLotOfADataMatrixReadWhole) {
  TPackFacts p;
  p.DataMatrix = true;
  p.CaseUnknown = true;
  // A whole DataMatrix read with its case unknown and no other doubt has its lot refused.
  EXPECT_TRUE(CapsLockRefusesLot(p));
  p.Fields.Doubt = TGS1Doubt::SeparatorLost;  // already refused, for its own reason
  // When the lot is already refused for another doubt, Caps Lock does not add a second refusal.
  EXPECT_FALSE(CapsLockRefusesLot(p));
  p.Fields.Doubt = TGS1Doubt::None;
  p.DataMatrix = false;
  // A pack that is not a DataMatrix has no lot for Caps Lock to refuse.
  EXPECT_FALSE(CapsLockRefusesLot(p));
  p.DataMatrix = true;
  p.CaseUnknown = false;
  // When the case is known, the lot is kept.
  EXPECT_FALSE(CapsLockRefusesLot(p));
}

TEST_F(ScanFlowTest, ExpiryWarningAndWhatMayReplaceIt) {
  struct Case {
    TDateTime Expiry;
    bool Shown;
    const char* Prefix;
  };
  // At exactly kNow plus the minimum accepted shelf life, nothing is shown. A hundredth of a day
  // less shows the warning. An expiry on kNow's own day is warned but not yet expired, and the day
  // before is expired.
  const Case cases[] = {
      {0, false, ""},
      {kNow + CONST_PEREMPTION_MINIMALE_ACCEPTEE, false, ""},
      {kNow + CONST_PEREMPTION_MINIMALE_ACCEPTEE - 0.01, true, "Peremption "},
      {DateOf(2026, 12, 16), true, "Peremption "},  // good until the end of its day
      {DateOf(2026, 12, 15), true, "PÉRIMÉ depuis le "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expiry);
    const TExpiryWarning w = ExpiryWarning(c.Expiry, kNow);
    EXPECT_EQ(w.Shown, c.Shown);
    EXPECT_EQ(w.Prefix, c.Prefix);
  }
  // An expired pack's warning, shown, stays; anything else may be replaced.
  EXPECT_FALSE(MayReplaceExpiryWarning(true, DateOf(2026, 12, 15), kNow));
  EXPECT_TRUE(MayReplaceExpiryWarning(false, DateOf(2026, 12, 15), kNow));
  EXPECT_TRUE(MayReplaceExpiryWarning(true, DateOf(2026, 12, 16), kNow));
  EXPECT_TRUE(MayReplaceExpiryWarning(true, 0, kNow));
}

// Invoices with lines (code, quantity), followed or stock.
class ProductScanTest : public ScanFlowTest {
 protected:
  // Each line is moved into its invoice and each invoice into the list, so the lists own
  // everything they hold.
  static void AddInvoice(TMyList<TFacture>& List, const std::string& Number,
                         const std::string& Client,
                         const std::vector<std::pair<std::string, int32_t>>& Lines) {
    auto f = std::make_unique<TFacture>();
    f->FactureCode = Number;
    f->ClientSociete = Client;
    for (const auto& [code, quantity] : Lines) {
      auto l = std::make_unique<TFactureLine>();
      l->Code = code;
      l->Quantite = quantity;
      f->FactureLines.Add(std::move(l));
    }
    List.Add(std::move(f));
  }
  void SetUp() override {
    ScanFlowTest::SetUp();
    // Two followed invoices want 3295450 on three lines, with quantities 2, 5 and 1. Only the
    // stock invoice has 3555550, which makes that scan not wanted.
    AddInvoice(followed, "FA10001", "PHARMACIE A", {{"3295450", 2}, {"3273112", 1}});
    AddInvoice(followed, "FA10002", "PHARMACIE B", {{"3295450", 5}, {"3295450", 1}});
    AddInvoice(stock, "FA20001", "STOCK C", {{"3295450", 7}, {"3555550", 3}});
  }
  // The scan points at the fixture's own lists, so it must not outlive the fixture. Rows is the
  // number of grid rows matching the article. It is 1 by default, and 0 and 2 drive the unknown
  // and several-articles cases.
  TProductScan Scan(const std::string& CIP, const std::string& Last, int32_t Rows = 1) const {
    TProductScan s;
    s.CIP = CIP;
    s.ArticleRows = Rows;
    s.Followed = &followed;
    s.Stock = &stock;
    s.LastCIP = Last;
    s.Now = kNow;
    return s;
  }

  TMyList<TFacture> followed;
  TMyList<TFacture> stock;
};

// Each expected line holds quantity, client, invoice and whether it came from stock. Only kStockC
// is a stock line.
const TResultLine kWantedA{2, "PHARMACIE A", "FA10001", false};
const TResultLine kWantedB5{5, "PHARMACIE B", "FA10002", false};
const TResultLine kWantedB1{1, "PHARMACIE B", "FA10002", false};
const TResultLine kStockC{7, "STOCK C", "FA20001", true};

TEST_F(ProductScanTest, LinesVerdictAndReportOfEachKindOfProductScan) {
  struct Case {
    const char* Name;
    TProductScan Scan;
    bool ShowArticle;
    std::vector<TResultLine> Lines;
    bool MarkedBadFirst;
    TVerdictMark Verdict;
    const char* Word;
    const char* Concerned;
  };
  // Only a wanted CIP that differs from LastCIP is Good. An empty LastCIP, meaning the first scan
  // since start-up, or a repeat is Bad and marked bad first, with the stock line added after the
  // wanted ones. Unwanted, unknown and ambiguous scans report under the stock word, and they have
  // no concerned invoices.
  const Case cases[] = {
      {"wanted",
       Scan("3295450", "3273112"),
       true,
       {kWantedA, kWantedB5, kWantedB1},
       false,
       {TVerdict::Good, TVerdictReason::Wanted},
       CMD_ARTICLESCAN,
       "FA10001;FA10002;FA10002"},
      {"first product since start-up",
       Scan("3295450", ""),
       true,
       {kWantedA, kWantedB5, kWantedB1, kStockC},
       true,
       {TVerdict::Bad, TVerdictReason::FirstProduct},
       CMD_ARTICLESCAN,
       "FA10001;FA10002;FA10002"},
      {"same product again",
       Scan("3295450", "3295450"),
       true,
       {kWantedA, kWantedB5, kWantedB1, kStockC},
       true,
       {TVerdict::Bad, TVerdictReason::SameProduct},
       CMD_ARTICLESCAN,
       "FA10001;FA10002;FA10002"},
      {"not wanted",
       Scan("3555550", "3295450"),
       true,
       {{3, "STOCK C", "FA20001", true}},
       true,
       {TVerdict::Bad, TVerdictReason::NotWanted},
       CMD_ARTICLESCANSTOCK,
       ""},
      {"unknown",
       Scan("3295450", "3273112", 0),
       false,
       {kStockC},
       true,
       {TVerdict::Bad, TVerdictReason::Unknown},
       CMD_ARTICLESCANSTOCK,
       ""},
      {"several articles",
       Scan("3295450", "3273112", 2),
       false,
       {kStockC},
       true,
       {TVerdict::Bad, TVerdictReason::SeveralArticles},
       CMD_ARTICLESCANSTOCK,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TProductScanResult r = JudgeProductScan(c.Scan);
    EXPECT_EQ(r.ShowArticle, c.ShowArticle);
    EXPECT_EQ(r.Lines, c.Lines);
    EXPECT_EQ(r.MarkedBadFirst, c.MarkedBadFirst);
    EXPECT_EQ(r.Verdict.Verdict, c.Verdict.Verdict);
    EXPECT_EQ(r.Verdict.Reason, c.Verdict.Reason);
    // Every verdict reports to the article server under the case's word and the scanned CIP.
    EXPECT_EQ(r.Report, (TScanReport{TServer::Articles, c.Word, c.Scan.CIP}));
    EXPECT_EQ(r.Concerned, c.Concerned);
    // LastCIP always becomes the scanned CIP, which lets the next scan detect a repeat.
    EXPECT_EQ(r.LastCIP, c.Scan.CIP);
  }
}

TEST_F(ProductScanTest, ThePackWeighsOnTheVerdictButNotOnTheLinesNorTheReport) {
  struct Case {
    const char* Name;
    TDateTime Expiry;
    TGS1Doubt Doubt;
    bool CaseUnknown;
    TVerdictReason Reason;
  };
  const Case cases[] = {
      {"good pack", DateOf(2028, 12, 31), TGS1Doubt::None, false, TVerdictReason::Wanted},
      {"expired", DateOf(2026, 12, 15), TGS1Doubt::None, false, TVerdictReason::Expired},
      {"expiry day", DateOf(2026, 12, 16), TGS1Doubt::None, false, TVerdictReason::Wanted},
      {"impossible date", 0, TGS1Doubt::BadDate, false, TVerdictReason::ImpossibleDate},
      {"lot not carried", DateOf(2028, 12, 31), TGS1Doubt::LotNotCarried, false,
       TVerdictReason::LotRefused},
      {"Caps Lock", DateOf(2028, 12, 31), TGS1Doubt::None, true, TVerdictReason::CapsLock},
      {"expiry lost", 0, TGS1Doubt::SeparatorLost, false, TVerdictReason::ExpiryUnread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A wanted CIP that is not a repeat, so only the pack can turn the verdict Bad.
    TProductScan s = Scan("3295450", "3273112");
    s.Pack.DataMatrix = true;
    s.Pack.Expiry = c.Expiry;
    s.Pack.Doubt = c.Doubt;
    s.Pack.CaseUnknown = c.CaseUnknown;
    const TProductScanResult r = JudgeProductScan(s);
    EXPECT_EQ(r.Verdict.Reason, c.Reason);
    // Only Wanted is Good. Each pack problem gives its own reason while the lines and the report
    // stay those of a wanted scan.
    EXPECT_EQ(r.Verdict.Verdict == TVerdict::Good, c.Reason == TVerdictReason::Wanted);
    // Wanted and no repeat: the wanted lines alone, reported as wanted.
    EXPECT_EQ(r.Lines, (std::vector<TResultLine>{kWantedA, kWantedB5, kWantedB1}));
    EXPECT_FALSE(r.MarkedBadFirst);
    EXPECT_EQ(r.Report.Word, CMD_ARTICLESCAN);
  }
}

TEST_F(ProductScanTest, ResultLineTextAndCIP13Report) {
  // RowText joins quantity, client and invoice with ';' and leaves out the stock flag.
  EXPECT_EQ(kWantedA.RowText(), "2;PHARMACIE A;FA10001");
  // The CIP13 report sends the short code and its CIP13, joined by ';', to the article server.
  EXPECT_EQ(CIP13Report("3295450", "3400932954506"),
            (TScanReport{TServer::Articles, CMD_ADDCIP13, "3295450;3400932954506"}));
}

TEST_F(ScanFlowTest, LotReportsAndTheirRefusals) {
  struct Case {
    const char* Name;
    std::string Lot;
    TDateTime Expiry;
    const char* Concerned;
    const char* Refusal;  // "" and Sent: the report goes
    bool Sent;
  };
  // A report goes out only with a lot, an expiry that is not past, at least one concerned invoice,
  // and a lot with no ';' or control character. With no concerned invoice nothing goes out, and no
  // refusal text is given.
  const Case cases[] = {
      {"sent", "LOT42", DateOf(2028, 12, 31), "FA10001;FA10002", "", true},
      {"on its expiry day", "LOT42", DateOf(2026, 12, 16), "FA10001", "", true},
      {"no invoice wants it", "LOT42", DateOf(2028, 12, 31), "", "", false},
      {"semicolon", "LOT;42", DateOf(2028, 12, 31), "FA10001",
       "lot avec un caractere non transmissible (; ou controle)", false},
      {"control character", std::string("LOT") + kGS + "42", DateOf(2028, 12, 31), "FA10001",
       "lot avec un caractere non transmissible (; ou controle)", false},
      {"no lot", "", DateOf(2028, 12, 31), "FA10001", "pas de lot", false},
      {"no expiry", "LOT42", 0, "FA10001", "pas de date de peremption", false},
      {"expired", "LOT42", DateOf(2026, 12, 15), "FA10001", "produit perime, il ne part pas",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLotReport r =
        LotReport("3400932954506", "DOLIPRANE 500", c.Lot, c.Expiry, c.Concerned, kNow);
    EXPECT_EQ(r.Refusal, c.Refusal);
    // ASSERT rather than EXPECT, so a missing report ends the case before it would be
    // dereferenced.
    ASSERT_EQ(r.Report.has_value(), c.Sent);
    if (!c.Sent) continue;
    EXPECT_EQ(r.Report->Server, TServer::Gestion);
    EXPECT_EQ(r.Report->Word, CMD_ADDLOTETPEREMPTION);
    // The text is CIP13, designation, lot, the expiry as year/month/day, then the concerned
    // invoices, all joined by ';'.
    EXPECT_EQ(r.Report->Text, "3400932954506;DOLIPRANE 500;LOT42;" +
                                  SM->MyDateToStr(c.Expiry, "aaaa/mm/jj") + ";" + c.Concerned);
  }
  // This pins the date format's output, so the expectation above is not only checked against the
  // same call.
  EXPECT_EQ(SM->MyDateToStr(DateOf(2028, 12, 31), "aaaa/mm/jj"), "2028/12/31");
}

TEST_F(ScanFlowTest, DesignationWordsAreTheTrimmedWordsInCapitals) {
  // Leading, trailing and repeated spaces are dropped, and each word is upper-cased.
  EXPECT_EQ(DesignationWords("  doli 500 "), (std::vector<std::string>{"DOLI", "500"}));
  EXPECT_EQ(DesignationWords("levo"), (std::vector<std::string>{"LEVO"}));
}

// The teaching of a new barcode, the decoder's history kept as the window keeps it: every
// article and every unknown number goes through GetCIPCode with the history on.
class TeachingTest : public ScanFlowTest {
 protected:
  using TStep = TBarcodeTeaching::TStep;
  TBarcodeTeaching::TOutcome Enter(const std::string& Code, TStep Step) {
    // Known and Unknown entries first go through GetCIPCode with history on, as in the window,
    // which fills the lists the step reads. Other entries skip the decoder.
    if (Step != TStep::Other) bcm->GetCIPCode(Code, true);
    return teaching.Step(Code, Step, bcm->HistoriqueCodesBarres, bcm->CodesBarresInconnus);
  }
  TBarcodeTeaching teaching;
};

TEST_F(TeachingTest, UnknownKnownUnknownKnownTeachesTheBarcode) {
  EXPECT_FALSE(Enter("123456789", TStep::Unknown).AskKnownAgain);
  EXPECT_FALSE(Enter("3295450", TStep::Known).AskKnownAgain);
  // On the third step the same unknown comes again. The teaching asks for the article once more,
  // but has nothing to teach yet.
  const TBarcodeTeaching::TOutcome third = Enter("123456789", TStep::Unknown);
  EXPECT_TRUE(third.AskKnownAgain);
  EXPECT_EQ(third.NewBarcode, "");
  const TBarcodeTeaching::TOutcome fourth = Enter("3295450", TStep::Known);
  EXPECT_FALSE(fourth.AskKnownAgain);
  // The fourth step completes the sequence, and the unknown number becomes the article's new
  // barcode.
  EXPECT_EQ(fourth.NewBarcode, "123456789");
}

TEST_F(TeachingTest, AnythingElseBetweenEndsTheTeaching) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, TStep>> Inputs;
  };
  // The sequence must be exactly unknown, known, the same unknown, the same known. An entry of
  // another kind, a different unknown, a different article, or starting with the known breaks it.
  const Case cases[] = {
      {"another kind between",
       {{"123456789", TStep::Unknown},
        {"3295450", TStep::Known},
        {"FA10001", TStep::Other},
        {"123456789", TStep::Unknown},
        {"3295450", TStep::Known}}},
      {"another unknown",
       {{"123456789", TStep::Unknown},
        {"3295450", TStep::Known},
        {"987654321", TStep::Unknown},
        {"3295450", TStep::Known}}},
      {"another article",
       {{"123456789", TStep::Unknown},
        {"3295450", TStep::Known},
        {"123456789", TStep::Unknown},
        {"3273112", TStep::Known}}},
      {"known first",
       {{"3295450", TStep::Known}, {"123456789", TStep::Unknown}, {"3295450", TStep::Known}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Teaching and history are cleared so that no case inherits the steps of the one before.
    teaching.Clear();
    bcm->HistoriqueCodesBarres.Clear();
    TBarcodeTeaching::TOutcome last;
    for (const auto& [code, step] : c.Inputs) last = Enter(code, step);
    // Only the final outcome is checked, since each interruption must leave nothing taught at the
    // end.
    EXPECT_EQ(last.NewBarcode, "");
  }
}

TEST_F(TeachingTest, ANumberUnknownBeforeTheArticleListCameTeachesNothing) {
  // The first unknown is entered before the article list is loaded, so the repeated sequence that
  // follows must teach nothing.
  bcm->ArticlesLoaded = false;
  Enter("123456789", TStep::Unknown);
  bcm->ArticlesLoaded = true;
  Enter("3295450", TStep::Known);
  EXPECT_FALSE(Enter("123456789", TStep::Unknown).AskKnownAgain);
  EXPECT_EQ(Enter("3295450", TStep::Known).NewBarcode, "");
}

TEST_F(ScanFlowTest, DiagnosticSeries) {
  const std::vector<std::string> invoices = TestPharmaciesEntries();
  // The 21 entries count invoices 37160 to 37180, so entry i must read as FA followed by 37160 +
  // i.
  ASSERT_EQ(invoices.size(), 21u);
  EXPECT_EQ(invoices.front(), ",000000371600");
  EXPECT_EQ(invoices.back(), ",000000371800");
  // Each one an invoice barcode of the invoice it counts.
  for (size_t i = 0; i < invoices.size(); ++i) {
    const TScanEntry e = ClassifyEntry(invoices[i], *bcm, nullptr);
    EXPECT_EQ(e.Kind, TScanKind::FactureBarcode) << invoices[i];
    EXPECT_EQ(e.Facture, "FA" + std::to_string(37160 + i));
  }
  const std::vector<std::string> products = TestCIPEntries();
  ASSERT_EQ(products.size(), 14u);
  EXPECT_EQ(products.front(), ",34010615718001184309");
  // Two consecutive entries are identical, so the series contains a repeated scan.
  EXPECT_EQ(products[11], products[12]);
  EXPECT_EQ(products.back(), ",010340093273112117200600108020223");
}

}  // namespace
