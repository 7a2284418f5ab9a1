// The real station window (offscreen) against the real back office on loopback: start-up,
// invoice follow-up, product scans with their verdicts and reports, the expiry warning, the
// designation search and the teaching of a new barcode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station_fixture.h"
#include "lclock_unit.h"
#include "qgrid_widget.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"

namespace {

// ---- sample data of the back office ----------------------------------------------------------
// Stock invoices: FA37150 and FA37152 are kept; FA37151 is already recorded by the accounting.
const char* const kArticles =
    "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506\n"
    "3274241;AMOXICILLINE BIOGARAN 500MG GELU B/12;3400932742417\n"
    "3226880;IBUPROFENE MYLAN 400MG CPR PELL B/30;3400932268801\n"
    "3003330;OMEPRAZOLE SANDOZ 20MG GELU GASTRO B/28;3400930033302\n"
    "3224295;METFORMINE TEVA 850MG CPR PELL B/30;3400932242955\n"
    "3164245;PARACETAMOL CODEINE ARROW 500MG/30MG CPR B/16;3400931642450\n"
    "3713315;PARACETAMOL ACCORD 25MG CPR EFF T/1;3400937133159\n";
const char* const kInvoices =
    "FA37160;01/02/2024;CL00251;PHARMACIE DE LA MAIRIE;15\n"
    "+3295450;7;2.10;0.020\n"
    "+3274241;3;4.50;0.030\n"
    "+3164245;5;3.20;0.010\n"
    "FA37161;02/02/2024;CL00302;PHARMACIE DU PONT NEUF;0\n"
    "+3295450;2;2.10;0.020\n"
    "+3226880;12;3.00;0.040\n"
    "FA37150;03/02/2024;CL00335;PHARMACIE DES HALLES;0\n"
    "+3003330;4;5.00;0.050\n"
    "+3295450;1;2.10;0.020\n"
    "FA37151;04/02/2024;CL00127;PHARMACIE DE LA GARE;0\n"
    "+3003330;6;5.00;0.050\n"
    "FA37152;05/02/2024;CL00203;PHARMACIE DES ALPES;12\n"
    "+3003330;9;5.00;0.050\n"
    "FA37162;06/02/2024;CL00410;PHARMACIE DU MARCHE;0\n"
    "+3226880;1;3.00;0.040\n"
    "+3274241;2;4.50;0.030\n"
    "+3226880;4;3.00;0.040\n";
const char* const kStockControl = "FA37150\nFA37151\nFA37152\n";
const char* const kRecorded = "FA37151\n";

const std::string kMairie = "PHARMACIE DE LA MAIRIE";
const std::string kPontNeuf = "PHARMACIE DU PONT NEUF";
const std::string kHalles = "PHARMACIE DES HALLES";
const std::string kMarche = "PHARMACIE DU MARCHE";

// ---- helpers ---------------------------------------------------------------------------------
using e2e::DataMatrix;
using e2e::WaitFor;
using e2e::WriteFile;

class StationE2E : public e2e::TStationTest {
 protected:
  void SetUp() override {
    e2e::TStationTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(e2e::StartWithSamples(bo, tmp, {kArticles, kInvoices, kStockControl, kRecorded}))
        << bo.Output();
    // The station reads ./Data/ from its working directory.
    e2e::WriteStationSettings(bo);
    e2e::CopyReferenceTables();

    form = std::make_unique<TTavelo_Form>();
    // As at program start, the trace window comes after the main window.
    Trace_Form = &trace;
  }

  // The article list and both stock invoices have arrived.
  void WaitReady() {
    ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); })) << Log();
    ASSERT_TRUE(WaitFor([&] { return form->StockFactures->GetCount() == 2; })) << Log();
  }

  // Types Text into the focused entry field and presses Enter, as the scanner does.
  void Scan(const std::string& Text) { e2e::TypeIntoFocus(form->BarCode_Edit, Text); }

  void Follow(const std::string& Number, size_t ExpectedMemoLines) {
    Scan(Number);
    ASSERT_TRUE(WaitFor([&] {
      return form->AwaitedInvoices.empty() && form->MemoLines().size() == ExpectedMemoLines;
    })) << Number
        << "\n"
        << Log();
  }

  int RequestIndex(const std::string& Id, const std::string& Payload) const {
    const std::string line = TMessenger::Join("Envoi Requete ID", Id, "Message", Payload);
    auto it = std::find(trace.lines.begin(), trace.lines.end(), line);
    return it == trace.lines.end() ? -1 : static_cast<int>(it - trace.lines.begin());
  }

  // The trace line right after the last occurrence of Line.
  std::string TracedAfter(const std::string& Line) const {
    auto it = std::find(trace.lines.rbegin(), trace.lines.rend(), Line);
    if (it == trace.lines.rend() || it == trace.lines.rbegin()) return "<none>";
    return *(it - 1);
  }
  // How many requests of any kind were queued so far.
  int AllRequests() const {
    return static_cast<int>(
        std::count_if(trace.lines.begin(), trace.lines.end(),
                      [](const std::string& l) { return l.rfind("Envoi Requete ID ", 0) == 0; }));
  }
  // Rows 1 to the last of the results grid, as texts.
  std::vector<std::vector<std::string>> ResultRows() {
    std::vector<std::vector<std::string>> rows;
    for (int32_t r = 1; r <= LastRow(); ++r) rows.push_back(ResultRow(r));
    return rows;
  }

  std::string Log() { return bo.Output(); }

  TMyStringGrid& Results() { return *form->MyRechercheResults_StringGrid; }
  int32_t LastRow() { return Results().GetRowCount() - 1; }
  std::vector<std::string> ResultRow(int32_t Row) {
    return {Results().GetCell(1, Row), Results().GetCell(2, Row), Results().GetCell(3, Row)};
  }

  // The look of a wanted (or stock) line in Row.
  void ExpectFactureLine(int32_t Row, const std::vector<std::string>& Texts, bool Stock) {
    EXPECT_EQ(ResultRow(Row), Texts) << "row " << Row;
    const TGridCellFont q = Results().GetCellFont(1, Row);
    const TGridCellFont c = Results().GetCellFont(2, Row);
    const TGridCellFont f = Results().GetCellFont(3, Row);
    EXPECT_EQ(q.Color, Stock ? CONST_COULEUR_STOCK_QUANTITE : CONST_COULEUR_VOULU_QUANTITE);
    EXPECT_EQ(c.Color, Stock ? CONST_COULEUR_STOCK_CLIENT : CONST_COULEUR_VOULU_CLIENT);
    EXPECT_EQ(q.Size, form->fFontSizeBig);
    EXPECT_EQ(c.Size, form->fFontSizeNormal);
    EXPECT_EQ(f.Size, form->fFontSizeNormal);
    EXPECT_TRUE(q.Style & fsBold);
    EXPECT_TRUE(c.Style & fsBold);
    EXPECT_TRUE(f.Style & fsBold);
  }
  void ExpectArticleLines(int32_t SeparatorRow, const std::string& Designation) {
    EXPECT_EQ(ResultRow(SeparatorRow), (std::vector<std::string>{"", "--------------", ""}));
    EXPECT_EQ(ResultRow(SeparatorRow + 1), (std::vector<std::string>{"", Designation, ""}));
    const TGridCellFont a = Results().GetCellFont(2, SeparatorRow + 1);
    EXPECT_EQ(a.Color, CONST_COULEUR_ARTICLE);
    EXPECT_EQ(a.Size, form->fFontSizeNormal);
    EXPECT_TRUE(a.Style & fsBold);
  }
  TColor Verdict() { return Results().GetBackgroundColor(CONST_VERDICT_COL, LastRow()); }

  void SaveScreenshot(const QString& Name) {
    QTest::qWait(50);
    const QString shot = QDir::current().filePath(Name);
    EXPECT_TRUE(form->grab().save(shot));
    std::cout << "screenshot: " << shot.toStdString() << std::endl;
  }

  std::string Label(const QLabel* L) const { return TTavelo_Form::Caption(L); }
};

TEST_F(StationE2E, StartUpRedUntilArticlesThenGathersStockInvoices) {
  EXPECT_EQ(box.texts, std::vector<std::string>{"DESACTIVE LES TRACES !!"});
  EXPECT_TRUE(form->IsFormColorRed());
  EXPECT_EQ(form->windowTitle(), "Tavelo");
  EXPECT_EQ(form->windowState() & Qt::WindowMaximized, Qt::WindowMaximized);
  EXPECT_FALSE(form->Peremption_Label->isVisible());
  EXPECT_FALSE(form->Button1->isVisible());
  EXPECT_FALSE(form->Button2->isVisible());
  EXPECT_FALSE(form->Button3->isVisible());
  EXPECT_FALSE(form->Articles_StringGrid->isVisible());

  WaitReady();
  EXPECT_EQ(form->palette().color(QPalette::Window),
            QApplication::palette(form.get()).color(QPalette::Window));
  TMyStringGrid& articles = *form->MyArticles_StringGrid;
  ASSERT_EQ(articles.GetRowCount(), 8);
  EXPECT_EQ(articles.GetCellFromColName("code", 1), "3295450");
  EXPECT_EQ(articles.GetCellFromColName("designation", 7), "PARACETAMOL ACCORD 25MG CPR EFF T/1");
  EXPECT_EQ(articles.GetCellFromColName("code-barre", 2), "3400932742417");

  // The management list went through the accounting filter; one request per kept number.
  ASSERT_TRUE(WaitFor([&] { return form->StockFactureNames == "FA37150;FA37152"; }));
  EXPECT_EQ(Requests("INFOFACTURE", "FA37150"), 1);
  EXPECT_EQ(Requests("INFOFACTURE", "FA37152"), 1);
  EXPECT_EQ(Requests("INFOFACTURE", "FA37151"), 0);
  EXPECT_EQ(Requests("FILTREFACTURESDEJAENREGISTREES", "FA37150;FA37151;FA37152"), 1);
  // The counts before and after the filter are traced, then the numbers asked for.
  EXPECT_EQ(Traced("3  factures avant filtrage compta"), 1);
  EXPECT_EQ(Traced("2  factures apres filtrage compta"), 1);
  EXPECT_EQ(TracedAfter("Demandes info factures concerne : "), "FA37150;FA37152");
  std::vector<std::string> stock;
  for (int32_t i = 0; i < form->StockFactures->GetCount(); ++i)
    stock.push_back(form->StockFactures->At(i)->FactureCode);
  std::sort(stock.begin(), stock.end());
  EXPECT_EQ(stock, (std::vector<std::string>{"FA37150", "FA37152"}));
  EXPECT_EQ(form->FollowedFactures->GetCount(), 0);
  EXPECT_TRUE(form->MemoLines().empty());

  // The diagnostic button lists them without clearing the memo.
  form->Button3Click();
  std::vector<std::string> memo = form->MemoLines();
  std::sort(memo.begin(), memo.end());
  EXPECT_EQ(memo,
            (std::vector<std::string>{"FA37150  " + kHalles, "FA37152  PHARMACIE DES ALPES"}));
}

TEST_F(StationE2E, InvoiceScansFollowAndUnfollow) {
  WaitReady();
  // Invoice barcode: followed once its reply arrives; a second scan unfollows, sending nothing.
  Follow(",000000371600", 1);
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  " + kMairie});
  EXPECT_EQ(Label(form->MultiCode_Label), "FA37160");
  // Within a second it is the same read: still followed.
  Scan(",000000371600");
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  " + kMairie});
  LaterThanARepeatedRead();
  Scan(",000000371600");
  EXPECT_TRUE(form->MemoLines().empty());
  EXPECT_EQ(Requests("INFOFACTURE", "FA37160"), 1);

  // The number without its letters, then with them.
  Follow("37161", 1);
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37161  " + kPontNeuf});
  Follow("FA37160", 2);
  EXPECT_EQ(form->MemoLines(),
            (std::vector<std::string>{"FA37161  " + kPontNeuf, "FA37160  " + kMairie}));
  LaterThanARepeatedRead();
  Scan("FA37161");
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  " + kMairie});

  // A stock invoice scanned leaves the stock and becomes followed.
  Follow("FA37150", 2);
  EXPECT_EQ(form->StockFactures->GetCount(), 1);
  EXPECT_EQ(form->StockFactureNames, "FA37152");
  EXPECT_EQ(form->MemoLines().back(), "FA37150  " + kHalles);

  // An invoice the management server does not know.
  Scan("FA39999");
  ASSERT_TRUE(WaitFor([&] { return form->Peremption_Label->isVisible(); })) << Log();
  EXPECT_EQ(Label(form->Peremption_Label), "Facture non reconnue");
  EXPECT_EQ(form->MemoLines().size(), 2u);
  // The next Enter hides it.
  LaterThanARepeatedRead();
  Scan("FA37150");
  EXPECT_FALSE(form->Peremption_Label->isVisible());
}

TEST_F(StationE2E, ProductScansShowWantedLinesVerdictAndReports) {
  WaitReady();
  // The size of a desk screen, for the pictures.
  form->setWindowState(Qt::WindowNoState);
  form->resize(1280, 800);
  Follow("FA37160", 1);
  Follow("FA37161", 2);
  const QDate farAway = QDate::currentDate().addYears(2);

  // First product scan since start-up: red whatever it is, with the stock lines.
  Scan(DataMatrix("3400932954506", farAway, "LOT42"));
  const int32_t last = LastRow();
  ExpectArticleLines(last - 4, "PARACETAMOL ARROW 1G CPR B/8");
  ExpectFactureLine(last - 2, {"7", kMairie, "FA37160"}, false);
  ExpectFactureLine(last - 1, {"2", kPontNeuf, "FA37161"}, false);
  ExpectFactureLine(last, {"1", kHalles, "FA37150"}, true);
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_MAUVAIS);
  EXPECT_EQ(Label(form->MultiCode_Label), "3295450");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "PARACETAMOL ARROW 1G CPR B/8");
  EXPECT_FALSE(form->Peremption_Label->isVisible());
  // 21 lines below the titles, whatever was scanned.
  EXPECT_EQ(Results().GetRowCount(), CONST_RECHERCHE_NB_DISPLAYED_LINES);
  EXPECT_EQ(Results().GetCell(1, 0), "Voulus");

  // The back office recorded the scan, the CIP13 and the lot for both invoices.
  ASSERT_TRUE(WaitFor([&] {
    return !bo.QueryColumn("SELECT factures FROM lots WHERE lot='LOT42'").empty() &&
           !bo.QueryColumn("SELECT cip13 FROM article_cip13 WHERE code='3295450'").empty();
  })) << Log();
  EXPECT_EQ(bo.QueryColumn("SELECT word FROM article_scans WHERE code='3295450'"),
            std::vector<std::string>{"ARTICLESCAN"});
  EXPECT_EQ(bo.QueryColumn("SELECT cip13 FROM article_cip13 WHERE code='3295450'"),
            std::vector<std::string>{"3400932954506"});
  EXPECT_EQ(
      bo.QueryColumn("SELECT code || '|' || designation || '|' || peremption || '|' || factures "
                     "FROM lots WHERE lot='LOT42'"),
      std::vector<std::string>{"3400932954506|PARACETAMOL ARROW 1G CPR B/8|" +
                               farAway.toString("yyyy/MM/dd").toStdString() + "|FA37160;FA37161"});

  // Another wanted article, by its CIP13: green, and the verdict stays on screen.
  Scan(",3400932742417");
  ExpectArticleLines(LastRow() - 2, "AMOXICILLINE BIOGARAN 500MG GELU B/12");
  ExpectFactureLine(LastRow(), {"3", kMairie, "FA37160"}, false);
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_BON);
  QTest::qWait(300);
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_BON);
  // Scanned again: a repeat is red; no stock invoice lists it.
  Scan(",3400932742417");
  EXPECT_EQ(ResultRow(LastRow()), (std::vector<std::string>{"3", kMairie, "FA37160"}));
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_MAUVAIS);
  // An article nobody wants: red, reported as a stock scan.
  Scan(",3400932242955");
  EXPECT_EQ(ResultRow(LastRow()),
            (std::vector<std::string>{"", "METFORMINE TEVA 850MG CPR PELL B/30", ""}));
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_MAUVAIS);
  ASSERT_TRUE(WaitFor([&] {
    return bo.QueryColumn("SELECT word FROM article_scans WHERE code='3224295'") ==
           std::vector<std::string>{"ARTICLESCANSTOCK"};
  })) << Log();
  EXPECT_EQ(bo.QueryColumn("SELECT word FROM article_scans WHERE code='3274241'"),
            (std::vector<std::string>{"ARTICLESCAN", "ARTICLESCAN"}));
  // Not a DataMatrix: no CIP13 and no lot reported.
  EXPECT_TRUE(bo.QueryColumn("SELECT cip13 FROM article_cip13 WHERE code='3274241'").empty());

  // Expiry: soon, far, expired.
  const QDate soon = QDate::currentDate().addDays(179);
  Scan(DataMatrix("3400932268801", soon, "L179"));
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  EXPECT_EQ(Label(form->Peremption_Label),
            "Peremption " + QLocale::system().toString(soon, QLocale::ShortFormat).toStdString());
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_BON);
  ExpectFactureLine(LastRow(), {"12", kPontNeuf, "FA37161"}, false);
  Scan(DataMatrix("3400932268801", QDate::currentDate().addDays(181), "L181"));
  EXPECT_FALSE(form->Peremption_Label->isVisible());
  Scan(",01034009300333021722060010SX1241");  // 30 June 2022, day 00 of the month
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  // Already expired: told apart from a pack that expires soon.
  EXPECT_EQ(Label(form->Peremption_Label),
            "PÉRIMÉ depuis le " +
                QLocale::system().toString(QDate(2022, 6, 30), QLocale::ShortFormat).toStdString());
  // Only stock invoices want this one: red with their lines, and no lot is reported.
  ExpectFactureLine(LastRow() - 1, {"4", kHalles, "FA37150"}, true);
  ExpectFactureLine(LastRow(), {"9", "PHARMACIE DES ALPES", "FA37152"}, true);
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_MAUVAIS);
  SaveScreenshot("station_screenshot_red.png");

  // Back to the warning of a wanted product for the picture.
  Scan(DataMatrix("3400932954506", QDate::currentDate().addDays(30), "LOT7"));
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_BON);
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  ASSERT_TRUE(WaitFor([&] {
    return bo.QueryColumn("SELECT count(*) FROM lots") == std::vector<std::string>{"4"};
  })) << Log();
  EXPECT_TRUE(bo.QueryColumn("SELECT id FROM lots WHERE code='3400930033302'").empty());

  // A picture of the window for a person to look at.
  SaveScreenshot("station_screenshot.png");
}

TEST_F(StationE2E, DesignationSearchListsCandidatesAndLineNumberPicksOne) {
  WaitReady();

  // Lower case with spaces around: one upper-case word; three candidates, numbered.
  Scan("  paracetamol ");
  EXPECT_EQ(Label(form->MultiCode_Label), "3 codes possibles");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "3 designations possibles");
  TMyStringGrid& candidates = *form->MyRechercheArticles_StringGrid;
  const std::vector<std::vector<std::string>> expected = {
      {"1", "3295450", "PARACETAMOL ARROW 1G CPR "},
      {"2", "3164245", "PARACETAMOL CODEINE ARROW"},
      {"3", "3713315", "PARACETAMOL ACCORD 25MG C"}};
  auto expectCandidates = [&] {
    ASSERT_EQ(candidates.GetRowCount(), 4);
    for (int32_t r = 1; r <= 3; ++r) {
      EXPECT_EQ((std::vector<std::string>{candidates.GetCellFromColName("Idx", r),
                                          candidates.GetCellFromColName("Code", r),
                                          candidates.GetCellFromColName("Designation", r)}),
                expected[r - 1]);
    }
  };
  expectCandidates();

  // With a followed invoice, the candidates it wants are shown at once (first matching line
  // of each invoice) and the labels name the last of them.
  Follow("FA37160", 1);
  Scan("PARACETAMOL");
  expectCandidates();
  EXPECT_EQ(Label(form->MultiCode_Label), "3164245");
  EXPECT_EQ(ResultRow(LastRow()), (std::vector<std::string>{"5", kMairie, "FA37160"}));
  EXPECT_EQ(ResultRow(LastRow() - 3), (std::vector<std::string>{"7", kMairie, "FA37160"}));

  // The line number picks the candidate, which is then scanned as an article.
  Scan("2");
  EXPECT_EQ(Label(form->MultiCode_Label), "3164245");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "PARACETAMOL CODEINE ARROW 500MG/30MG CPR B/16");
  ExpectFactureLine(LastRow(), {"5", kMairie, "FA37160"}, false);
  // Out of range: an unknown number; a negative one is searched as words.
  Scan("9");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "INCONNU");
  Scan("-1");
  EXPECT_EQ(Label(form->MultiCode_Label), "code inconnu");

  // One match goes straight to the article; no match says so.
  Scan("amoxicilline");
  EXPECT_EQ(Label(form->MultiCode_Label), "3274241");
  Scan("PARACETAMOL  ARROW");
  EXPECT_EQ(Label(form->MultiCode_Label), "code inconnu");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "désignation inconnue");
  Scan("");
  EXPECT_EQ(Label(form->MultiCode_Label), "code inconnu");
}

TEST_F(StationE2E, DataMatrixReportsCip13AlwaysAndLotOnlyWhenSafeAndWanted) {
  WaitReady();
  Follow("FA37160", 1);
  const QDate far = QDate::currentDate().addYears(2);
  const std::string farText = far.toString("yyyy/MM/dd").toStdString();
  const std::string paracetamol = "3400932954506;PARACETAMOL ARROW 1G CPR B/8;";
  struct Case {
    std::string scan, cip13Payload, lotPayload;  // lotPayload empty: no lot request
  };
  const Case cases[] = {
      // A ";" in the lot would break the fields: not sent.
      {DataMatrix("3400932954506", far, "A;B"), "3295450;3400932954506", ""},
      // No lot, or no readable date (no "17"): a recall could not use it, nothing is sent.
      {DataMatrix("3400932954506", far, ""), "3295450;3400932954506", ""},
      {",010340093295450610LOTZ", "3295450;3400932954506", ""},
      // A serial and no lot: the same.
      {",0103400932954506" + std::string("17") + far.toString("yyMMdd").toStdString() + "21SER1",
       "3295450;3400932954506", ""},
      // An expired pack does not go to the invoice: its lot is not reported for it.
      {DataMatrix("3400932954506", QDate::currentDate().addDays(-1), "OLD1"),
       "3295450;3400932954506", ""},
      // A lot and its date: sent.
      {DataMatrix("3400932954506", far, "LOTQ"), "3295450;3400932954506",
       paracetamol + "LOTQ;" + farText + ";FA37160"},
      // No followed invoice wants it: the CIP13 only.
      {DataMatrix("3400932242955", far, "LOTM"), "3224295;3400932242955", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scan);
    auto count = [&](const std::string& Id) {
      const std::string prefix = "Envoi Requete ID " + Id + " ";
      return std::count_if(trace.lines.begin(), trace.lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    const auto cip13Before = count("ADDCIP13");
    const auto lotsBefore = count("ADDLOTETPEREMPTION");
    const int cip13Seen = Requests("ADDCIP13", c.cip13Payload);
    Scan(c.scan);
    EXPECT_EQ(count("ADDCIP13"), cip13Before + 1);
    EXPECT_EQ(Requests("ADDCIP13", c.cip13Payload), cip13Seen + 1);
    if (c.lotPayload.empty()) {
      EXPECT_EQ(count("ADDLOTETPEREMPTION"), lotsBefore);
    } else {
      EXPECT_EQ(count("ADDLOTETPEREMPTION"), lotsBefore + 1);
      EXPECT_EQ(Requests("ADDLOTETPEREMPTION", c.lotPayload), 1);
    }
  }
}

TEST_F(StationE2E, CandidateDesignationsAreCutAtTwentyFiveBytes) {
  WaitReady();
  // "É" takes bytes 25 and 26: the cut keeps its first byte only.
  OnReceiveArticles("GRILLEARTICLESTAVELO",
                    "3295450;SOLUTION BUVABLE FLACON \xc3\x89TUI;;"
                    "3274241;SOLUTION COURTE;");
  Scan("solution");
  TMyStringGrid& candidates = *form->MyRechercheArticles_StringGrid;
  ASSERT_EQ(candidates.GetRowCount(), 3);
  EXPECT_EQ(candidates.GetCellFromColName("Designation", 1), "SOLUTION BUVABLE FLACON \xc3");
  EXPECT_EQ(candidates.GetCellFromColName("Designation", 2), "SOLUTION COURTE");
}

TEST_F(StationE2E, TeachingSequenceSendsNewBarcodeWhichIsThenRecognised) {
  WaitReady();
  const std::string unknown = ",987654321";
  const std::string known = ",3400932954506";

  Scan(unknown);
  EXPECT_EQ(Label(form->MultiCode_Label), "");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "INCONNU");
  Scan(known);
  EXPECT_EQ(Label(form->MultiCode_Label), "3295450");
  Scan(unknown);
  EXPECT_EQ(Label(form->MultiCode_Label), "Pour Enregistrer le nouveau Code-Barre");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "Rentrez à nouveau le Code reconnu");
  Scan(known);
  EXPECT_EQ(Label(form->MultiCode_Label), "Nouveau Code Barre intégré");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "");
  EXPECT_EQ(BCM->HistoriqueCodesBarres.Count(), 0);
  EXPECT_EQ(BCM->CodesBarresInconnus.IndexOf("987654321"), -1);

  const int add = RequestIndex("ADDBARCODE", "3295450;987654321");
  const int update = RequestIndex("UPDATEGRILLEARTICLESTAVELO", "");
  ASSERT_NE(add, -1);
  EXPECT_GT(update, add);
  EXPECT_EQ(Requests("ADDBARCODE", "3295450;987654321"), 1);

  // The update reply rewrites the barcodes of the article; the new code is then known.
  ASSERT_TRUE(WaitFor([&] {
    return form->MyArticles_StringGrid->GetCellFromColName("code-barre", 1).find("987654321") !=
           std::string::npos;
  })) << Log();
  EXPECT_EQ(bo.QueryColumn("SELECT code || ';' || barcode FROM barcode_changes"),
            std::vector<std::string>{"3295450;987654321"});
  Scan(unknown);
  EXPECT_EQ(Label(form->MultiCode_Label), "3295450");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "PARACETAMOL ARROW 1G CPR B/8");
}

// A CIP7 with a correct check digit, the first one found from Six (six digits) upwards.
std::string ValidCip7(int Six) {
  for (;; ++Six) {
    for (char d = '0'; d <= '9'; ++d) {
      const std::string code = std::to_string(Six) + d;
      if (SM->IsACIP(code)) return code;
    }
  }
}

TEST_F(StationE2E, EveryWantedLineIsShownAndTheReportsFollowTheScanInOrder) {
  WaitReady();
  Follow("FA37161", 1);
  Follow("FA37162", 2);
  // The first scan since start-up is red anyway; the next one is judged.
  Scan(",3400932742417");
  const QDate far = QDate::currentDate().addYears(2);
  Scan(DataMatrix("3400932268801", far, "LD"));
  const int32_t last = LastRow();
  ExpectArticleLines(last - 4, "IBUPROFENE MYLAN 400MG CPR PELL B/30");
  ExpectFactureLine(last - 2, {"12", kPontNeuf, "FA37161"}, false);
  ExpectFactureLine(last - 1, {"1", kMarche, "FA37162"}, false);
  ExpectFactureLine(last, {"4", kMarche, "FA37162"}, false);
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_BON);
  // The scan first, then the CIP13, then the lot; an invoice with two lines counts twice.
  const int scan = RequestIndex("ARTICLESCAN", "3226880");
  const int cip13 = RequestIndex("ADDCIP13", "3226880;3400932268801");
  const int lot =
      RequestIndex("ADDLOTETPEREMPTION", "3400932268801;IBUPROFENE MYLAN 400MG CPR PELL B/30;LD;" +
                                             far.toString("yyyy/MM/dd").toStdString() +
                                             ";FA37161;FA37162;FA37162");
  ASSERT_NE(scan, -1);
  EXPECT_GT(cip13, scan);
  EXPECT_GT(lot, cip13);

  // As a candidate of a search: the first wanted line of each invoice only, nothing sent,
  // and the last scanned article stays the same.
  const int sent = AllRequests();
  form->CheckCIP("3226880");
  ExpectArticleLines(LastRow() - 3, "IBUPROFENE MYLAN 400MG CPR PELL B/30");
  ExpectFactureLine(LastRow() - 1, {"12", kPontNeuf, "FA37161"}, false);
  ExpectFactureLine(LastRow(), {"1", kMarche, "FA37162"}, false);
  EXPECT_EQ(form->LastCIP, "3226880");
  EXPECT_EQ(AllRequests(), sent);
  // A candidate nobody wants shows nothing.
  const auto rows = ResultRows();
  form->CheckCIP("3224295");
  EXPECT_EQ(ResultRows(), rows);
  EXPECT_EQ(AllRequests(), sent);

  // A valid CIP that no article has: no line, red, reported as a stock scan.
  const std::string unknownCip = ValidCip7(999990);
  Scan(unknownCip);
  EXPECT_EQ(ResultRows(), rows);
  EXPECT_EQ(Verdict(), CONST_COULEUR_VERDICT_MAUVAIS);
  EXPECT_EQ(Requests("ARTICLESCANSTOCK", unknownCip), 1);
  EXPECT_EQ(AllRequests(), sent + 1);
  EXPECT_EQ(form->LastCIP, unknownCip);
}

// The stock list can come after the operator scanned an invoice it names (a slow or lossy
// network): the invoice stays followed, asked once, and does not join the stock.
TEST_F(StationE2E, AnInvoiceFollowedBeforeTheStockListNamesItStaysFollowed) {
  WaitReady();
  Follow("FA37160", 1);
  Scan("FA37161");  // awaited: its reply is on its way
  OnReceiveCompta("FILTREFACTURESDEJAENREGISTREES", "FA37160;FA37161;FA37162");
  ASSERT_TRUE(WaitFor([&] { return form->FollowedFactures->GetCount() == 2; })) << Log();
  ASSERT_TRUE(WaitFor([&] { return form->StockFactures->GetCount() == 3; })) << Log();
  EXPECT_EQ(form->StockFactureNames, "FA37150;FA37152;FA37162");
  EXPECT_EQ(Requests("INFOFACTURE", "FA37160"), 1);
  EXPECT_EQ(Requests("INFOFACTURE", "FA37161"), 1);
  EXPECT_EQ(form->MemoLines(),
            (std::vector<std::string>{"FA37160  " + kMairie, "FA37161  " + kPontNeuf}));
}

TEST_F(StationE2E, RepeatedInvoiceScansAndAccountingRepliesAreFollowedAsSent) {
  WaitReady();
  // Asked for, the invoice shows as awaited until its reply comes; a second scan before the
  // reply withdraws it, as the memo showed it, and its reply is then dropped.
  Scan("FA37160");
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  (en attente)"});
  LaterThanARepeatedRead();
  Scan("FA37160");
  EXPECT_TRUE(form->MemoLines().empty());
  ASSERT_TRUE(WaitFor([&] {
    return Traced("OnReceiveGestion:facture non attendue, non suivie : FA37160") == 1;
  })) << Log();
  EXPECT_EQ(Requests("INFOFACTURE", "FA37160"), 1);
  EXPECT_EQ(form->FollowedFactures->GetCount(), 0);
  EXPECT_TRUE(form->MemoLines().empty());
  // Scanned again: asked again, awaited, then followed once.
  LaterThanARepeatedRead();
  Scan("FA37160");
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  (en attente)"});
  ASSERT_TRUE(WaitFor([&] { return form->FollowedFactures->GetCount() == 1; })) << Log();
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  " + kMairie});
  EXPECT_EQ(Requests("INFOFACTURE", "FA37160"), 2);
  // An invoice the management server does not know is no longer awaited once it says so.
  Scan("FA39999");
  EXPECT_EQ(form->MemoLines(),
            (std::vector<std::string>{"FA37160  " + kMairie, "FA39999  (en attente)"}));
  ASSERT_TRUE(WaitFor([&] { return form->Peremption_Label->isVisible(); })) << Log();
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  " + kMairie});
  EXPECT_TRUE(form->AwaitedInvoices.empty());

  // Only valid numbers not yet asked for are requested, each once, in order.
  OnReceiveCompta("FILTREFACTURESDEJAENREGISTREES", "FA37161;;FA37162;FA37162;XYZ;FA37150");
  EXPECT_EQ(form->StockFactureNames, "FA37150;FA37152;FA37161;FA37162");
  EXPECT_EQ(Requests("INFOFACTURE", "FA37161"), 1);
  EXPECT_EQ(Requests("INFOFACTURE", "FA37162"), 1);
  EXPECT_EQ(Requests("INFOFACTURE", "FA37150"), 1);
  EXPECT_LT(RequestIndex("INFOFACTURE", "FA37161"), RequestIndex("INFOFACTURE", "FA37162"));
  EXPECT_EQ(Traced("6  factures apres filtrage compta"), 1);
  EXPECT_EQ(TracedAfter("Demandes info factures concerne : "), "FA37150;FA37152;FA37161;FA37162");
  // Their replies join the stock invoices, not the memo.
  ASSERT_TRUE(WaitFor([&] { return form->StockFactures->GetCount() == 4; })) << Log();
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  " + kMairie});

  // Words a handler does not know change nothing.
  const int sent = AllRequests();
  OnReceiveCompta("INFOFACTURE", "FA37163");
  OnReceiveGestion("FILTREFACTURESDEJAENREGISTREES", "FA37163");
  OnReceiveGestion("ADDLOTETPEREMPTION", "");
  EXPECT_EQ(form->StockFactureNames, "FA37150;FA37152;FA37161;FA37162");
  EXPECT_EQ(AllRequests(), sent);
  EXPECT_EQ(form->FollowedFactures->GetCount(), 1);
}

TEST_F(StationE2E, ResultsGridScrollsWithItsFormatsAndExpiryWarnsBelow180Days) {
  WaitReady();
  const TGridCellFont plain = Results().GetCellFont(2, 1);
  Follow("FA37160", 1);
  Scan(",3400932954506");
  // Separator, article, wanted line, stock line.
  ExpectArticleLines(LastRow() - 3, "PARACETAMOL ARROW 1G CPR B/8");
  ExpectFactureLine(LastRow() - 1, {"7", kMairie, "FA37160"}, false);
  ExpectFactureLine(LastRow(), {"1", kHalles, "FA37150"}, true);
  // A new line moves every row up by one with its formats; the new row is plain.
  form->AjouterLigneResultatRecherche("a;b;c");
  ExpectArticleLines(LastRow() - 4, "PARACETAMOL ARROW 1G CPR B/8");
  ExpectFactureLine(LastRow() - 1, {"1", kHalles, "FA37150"}, true);
  EXPECT_EQ(ResultRow(LastRow()), (std::vector<std::string>{"a", "b", "c"}));
  for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(Results().GetCellFont(c, LastRow()), plain) << c;

  // 25 lines in a row: the last 21 are shown, the newest last, all plain.
  for (int i = 1; i <= 25; ++i) {
    const std::string n = std::to_string(i);
    form->AjouterLigneResultatRecherche("q" + n + ";d" + n + ";f" + n);
  }
  ASSERT_EQ(Results().GetRowCount(), CONST_RECHERCHE_NB_DISPLAYED_LINES);
  EXPECT_EQ(ResultRow(0), (std::vector<std::string>{"Voulus", "Descriptif", "Facture"}));
  for (int32_t r = 1; r <= 21; ++r) {
    const std::string n = std::to_string(r + 4);
    EXPECT_EQ(ResultRow(r), (std::vector<std::string>{"q" + n, "d" + n, "f" + n}));
    for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(Results().GetCellFont(c, r), plain) << c << "," << r;
  }

  // The expiry warning against the current moment, time of day included.
  struct ClockGuard {
    TSettableClock clock;
    ClockGuard() { SetClock(&clock); }
    ~ClockGuard() { SetClock(nullptr); }
  } guard;
  const double day = 46000.0;
  struct Case {
    double now, date;
    bool shown;
  };
  const Case cases[] = {
      {day + 0.5, day + 180, true},     // 180 calendar days ahead, during the day
      {day, day + 180, false},          // exactly 180 days ahead
      {day + 0.5, day + 180.5, false},  // 180 days or more
      {day + 0.5, day + 179, true},     //
      {day + 0.5, day + 181, false},    //
      {day + 0.5, day - 30, true},      // expired
      {day + 0.5, 0, false},            // no date known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.date - c.now));
    form->Peremption_Label->setVisible(!c.shown);
    guard.clock.now = c.now;
    form->CheckPeremption(c.date);
    EXPECT_EQ(form->Peremption_Label->isVisible(), c.shown);
    if (c.shown) {
      // An expired pack is told apart from one that expires soon.
      const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(c.date));
      EXPECT_EQ(Label(form->Peremption_Label),
                (c.date < day ? "PÉRIMÉ depuis le " : "Peremption ") +
                    QLocale::system().toString(date, QLocale::ShortFormat).toStdString());
    }
  }
}

TEST_F(StationE2E, LineNumbersPickOnlyValidCandidatesAndEmptyEntriesChangeNothing) {
  WaitReady();
  TStringList& history = BCM->HistoriqueCodesBarres;
  const int32_t entries = history.Count();
  const int sent = AllRequests();
  // An empty entry, or spaces: nothing to read, nothing changes.
  for (const char* empty : {"", "   "}) {
    Scan(empty);
    EXPECT_EQ(Label(form->MultiCode_Label), "-");
    EXPECT_EQ(Label(form->MultiDesignation_Label), "-");
    EXPECT_FALSE(form->Verdict_Label->isVisible());
    EXPECT_EQ(history.Count(), entries);
    EXPECT_EQ(AllRequests(), sent);
    EXPECT_TRUE(form->BarCode_Edit->text().isEmpty());
  }

  // Before any search the candidates grid holds one empty row: "2" is an unknown number.
  Scan("2");
  EXPECT_EQ(Label(form->MultiCode_Label), "");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "INCONNU");
  ASSERT_GT(history.Count(), 0);
  EXPECT_EQ(history.Get(history.Count() - 1), "2");
  EXPECT_GE(BCM->CodesBarresInconnus.IndexOf("2"), 0);

  // A candidate whose code fails the check digit cannot be picked by its number.
  ASSERT_TRUE(SM->IsACIP("3295450"));
  ASSERT_FALSE(SM->IsACIP("3295451"));
  OnReceiveArticles("GRILLEARTICLESTAVELO", "3295450;PARA UN;;3295451;PARA DEUX;");
  Scan("para");
  ASSERT_EQ(form->MyRechercheArticles_StringGrid->GetRowCount(), 3);
  Scan("2");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "INCONNU");
  Scan("1");
  EXPECT_EQ(Label(form->MultiCode_Label), "3295450");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "PARA UN");

  // Twenty-six candidates, numbered 1 to 26; "26" picks the last one.
  std::vector<std::string> codes;
  std::string list;
  for (int i = 0, six = 100000; i < 26; ++i) {
    codes.push_back(ValidCip7(six));
    six = std::stoi(codes.back().substr(0, 6)) + 1;
    list += (i ? ";" : "") + codes.back() + ";ARTICLE " + std::to_string(i) + ";";
  }
  OnReceiveArticles("GRILLEARTICLESTAVELO", list);
  Scan("article");
  EXPECT_EQ(Label(form->MultiCode_Label), "26 codes possibles");
  EXPECT_EQ(Label(form->MultiDesignation_Label), "26 designations possibles");
  TMyStringGrid& candidates = *form->MyRechercheArticles_StringGrid;
  ASSERT_EQ(candidates.GetRowCount(), 27);
  for (int32_t r = 1; r <= 26; ++r) {
    EXPECT_EQ(candidates.GetCellFromColName("Idx", r), std::to_string(r));
    EXPECT_EQ(candidates.GetCellFromColName("Code", r), codes[r - 1]);
  }
  Scan("26");
  EXPECT_EQ(Label(form->MultiCode_Label), codes[25]);
  EXPECT_EQ(Label(form->MultiDesignation_Label), "ARTICLE 25");
}

TEST_F(StationE2E, ArticleRepliesReplaceAndUpdateTheGrid) {
  WaitReady();
  TMyStringGrid& articles = *form->MyArticles_StringGrid;
  auto barcodes = [&](int32_t Row) { return articles.GetCellFromColName("code-barre", Row); };
  box.texts.clear();

  // Pairs in order: a fifth field alone is ignored, an unknown code skipped without a word,
  // a code equal to a designation hits that row, and the later of two pairs wins.
  OnReceiveArticles("UPDATEGRILLEARTICLESTAVELO",
                    "3295450;A1;NOPE;X;METFORMINE TEVA 850MG CPR PELL B/30;M1;3274241;B1;"
                    "3274241;B2;3226880");
  EXPECT_EQ(barcodes(1), "A1");
  EXPECT_EQ(barcodes(2), "B2");
  EXPECT_EQ(barcodes(3), "3400932268801");
  EXPECT_EQ(barcodes(5), "M1");
  EXPECT_TRUE(box.texts.empty());
  // Words the window does not handle change nothing.
  OnReceiveArticles("ADDBARCODE", "3295450;Z");
  EXPECT_EQ(barcodes(1), "A1");

  // A whole list replaces the grid; a wrong field count leaves it cleared, not red.
  OnReceiveArticles("GRILLEARTICLESTAVELO", "1111111;UN;;2222222;DEUX;b2");
  EXPECT_EQ(articles.GetRowCount(), 3);
  EXPECT_EQ(barcodes(1), "");
  EXPECT_EQ(barcodes(2), "b2");
  form->SetFormColorRed();
  OnReceiveArticles("GRILLEARTICLESTAVELO", "a;b;c;");
  EXPECT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(articles.GetCellFromColName("code", 1), "");
  EXPECT_FALSE(form->IsFormColorRed());
}

TEST_F(StationE2E, ResizeLayoutAndRefocusTimer) {
  WaitReady();
  form->setWindowState(Qt::WindowNoState);
  form->resize(1100, 700);
  QTest::qWait(50);
  EXPECT_EQ(form->RechercheResults_StringGrid->geometry().topLeft(), QPoint(5, 5));
  EXPECT_EQ(form->RechercheResults_StringGrid->width(), 800);
  EXPECT_EQ(form->Button1->x(), 366);
  const int rowHeight = form->RechercheResults_StringGrid->GetClientHeight() / 22;
  EXPECT_EQ(form->RechercheResults_StringGrid->GetDefaultRowHeight(), rowHeight);
  EXPECT_EQ(form->fFontSizeNormal, rowHeight / 2 - 1);
  EXPECT_EQ(form->fFontSizeBig, rowHeight / 2 + 1);
  EXPECT_EQ(Results().GetCellFont(2, 0).Size, form->fFontSizeNormal);
  EXPECT_EQ(form->BarCode_Edit->y(), form->RechercheResults_StringGrid->height() + 10);
  EXPECT_EQ(form->FollowedFactures_Memo->x(), 810);
  EXPECT_EQ(form->Recherche_Articles_StringGrid->y(),
            form->FollowedFactures_Memo->y() + form->FollowedFactures_Memo->height() + 5);
  // The right-hand column, the controls under the entry field, the buttons in a row.
  const int half = (700 - form->BarCode_Edit->height()) / 2 - 15;
  EXPECT_EQ(form->FollowedFactures_Memo->geometry(), QRect(810, 5, 285, half));
  EXPECT_EQ(form->Recherche_Articles_StringGrid->geometry(), QRect(810, half + 10, 285, half));
  EXPECT_EQ(form->RechercheResults_StringGrid->height(),
            700 - form->BarCode_Edit->height() - form->MultiCode_Label->height() -
                form->MultiDesignation_Label->height() - form->Peremption_Label->height() - 25);
  const int below = form->BarCode_Edit->y() + form->BarCode_Edit->height() + 5;
  EXPECT_EQ(form->BarCode_Edit->geometry().left(), 5);
  EXPECT_EQ(form->BarCode_Edit->width(), 800);
  EXPECT_EQ(form->Button4->geometry().topRight(), QPoint(5 + 800 - 1, below));
  EXPECT_EQ(form->MultiCode_Label->pos(), QPoint(5, below));
  EXPECT_EQ(form->MultiDesignation_Label->pos(),
            QPoint(5, below + form->MultiCode_Label->height() + 5));
  EXPECT_EQ(
      form->Peremption_Label->pos(),
      QPoint(5, form->MultiDesignation_Label->y() + form->MultiDesignation_Label->height() + 5));
  EXPECT_EQ(form->Button1->pos(), QPoint(366, below));
  EXPECT_EQ(form->Button2->pos(), QPoint(366 + 115 + 5, below));
  EXPECT_EQ(form->Button3->pos(), QPoint(366 + 115 + 5 + 75 + 5, below));
  EXPECT_EQ(form->LoadStockFacts->pos(), QPoint(366, below + 25 + 5));

  // The timer brings the keyboard back to the entry field, also from the trace window that
  // the operator clicked; "O" switches it off and on.
  TTrace_Form traceWindow;
  traceWindow.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &traceWindow; }, 3000));
  traceWindow.Trace_Memo->setFocus();
  ASSERT_TRUE(WaitFor(
      [&] { return QApplication::activeWindow() == form.get() && form->BarCode_Edit->hasFocus(); },
      3000));
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  EXPECT_FALSE(form->BackToSaisie_Timer->Enabled());
  form->FollowedFactures_Memo->setFocus();
  traceWindow.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &traceWindow; }, 3000));
  QTest::qWait(1300);
  EXPECT_EQ(QApplication::activeWindow(), &traceWindow);
  EXPECT_EQ(form->focusWidget(), form->FollowedFactures_Memo);
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  EXPECT_TRUE(form->BackToSaisie_Timer->Enabled());
}

// As at program start (no trace window yet): the notice is the very first thing, before the
// window turns red, before the links exist and before the window shows; the trace never sees it.
TEST_F(StationE2E, StartUpNoticeComesFirstAndStaysOutOfTheTrace) {
  Trace_Form = nullptr;
  form.reset();
  struct TStartUpBox : IMessageBox {
    struct TSeen {
      std::string text;
      bool shown, red, links, trace;
    };
    std::vector<TSeen> seen;
    void ShowModal(const std::string& Text) override {
      const bool form = Tavelo_Form != nullptr;
      seen.push_back({Text, form && Tavelo_Form->isVisible(), form && Tavelo_Form->IsFormColorRed(),
                      ArticlesComm != nullptr, Trace_Form != nullptr});
    }
  } startUp;
  SetMessageBox(&startUp);
  form = std::make_unique<TTavelo_Form>();
  Trace_Form = &trace;
  SetMessageBox(&box);

  ASSERT_EQ(startUp.seen.size(), 1u);
  EXPECT_EQ(startUp.seen[0].text, "DESACTIVE LES TRACES !!");
  EXPECT_FALSE(startUp.seen[0].shown);
  EXPECT_FALSE(startUp.seen[0].red);
  EXPECT_FALSE(startUp.seen[0].links);
  EXPECT_FALSE(startUp.seen[0].trace);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->IsFormColorRed());
  // Before any refocus tick, a first scan already goes to the entry field.
  EXPECT_EQ(form->focusWidget(), form->BarCode_Edit);
  // Only the window turns red, not the frames and grid lines of its controls.
  EXPECT_NE(form->RechercheResults_StringGrid->palette().color(QPalette::Window), Qt::red);
  EXPECT_NE(form->FollowedFactures_Memo->palette().color(QPalette::Window), Qt::red);
  WaitReady();
  for (const std::string& line : trace.lines) EXPECT_EQ(line.find("DESACTIVE"), std::string::npos);
  std::ifstream file("trace.txt");
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.find("DESACTIVE"), std::string::npos);
}

TEST_F(StationE2E, RefocusTimerDoesNothingWhileTheWindowIsHidden) {
  WaitReady();
  form->Button4Click();  // only the ticks below run
  // The trace window has the keyboard, the main window is hidden: a tick changes nothing.
  TTrace_Form traceWindow;
  form->hide();
  traceWindow.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &traceWindow; }, 3000));
  form->FollowedFactures_Memo->setFocus();
  form->BackToSaisie_TimerTimer();
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activeWindow(), &traceWindow);
  EXPECT_NE(form->focusWidget(), form->BarCode_Edit);
  // Shown again, one tick takes the keyboard back to the entry field.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  traceWindow.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &traceWindow; }, 3000));
  form->FollowedFactures_Memo->setFocus();
  form->BackToSaisie_TimerTimer();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == form.get(); }, 3000));
  EXPECT_EQ(form->focusWidget(), form->BarCode_Edit);
  EXPECT_TRUE(form->BarCode_Edit->hasFocus());
  form->Button4Click();
  EXPECT_TRUE(form->BackToSaisie_Timer->Enabled());
}

// The row height of the results grid is its client height div 22; the fonts derive from it.
TEST_F(StationE2E, ResultsRowHeightAndFontSizesFollowTheGridClientHeight) {
  WaitReady();
  form->setWindowState(Qt::WindowNoState);
  QTest::qWait(50);
  TQStringGrid* grid = form->RechercheResults_StringGrid;
  const int below = form->BarCode_Edit->height() + form->MultiCode_Label->height() +
                    form->MultiDesignation_Label->height() + form->Peremption_Label->height() + 25;
  const int frame = grid->height() - grid->GetClientHeight();
  struct {
    int client, row, normal, big;
  } const cases[] = {{500, 22, 10, 12}, {43, 1, -1, 1}, {660, 30, 14, 16}};
  for (const auto& c : cases) {
    form->resize(1100, c.client + frame + below);
    QTest::qWait(50);
    ASSERT_EQ(grid->GetClientHeight(), c.client);
    EXPECT_EQ(grid->GetDefaultRowHeight(), c.row) << c.client;
    EXPECT_EQ(form->fFontSizeNormal, c.normal) << c.client;
    EXPECT_EQ(form->fFontSizeBig, c.big) << c.client;
    for (int32_t col : {0, 1, 2, 3})
      EXPECT_EQ(Results().GetCellFont(col, 0).Size, c.normal) << c.client << " col " << col;
  }
}

// The plain reading of an update: each pair's code sought with FindFirstCell, then written.
void PlainUpdate(TMyStringGrid& Grid, const std::string& Pairs) {
  const int32_t n = SM->FieldCount(Pairs, ';') / 2;
  for (int32_t i = 1; i <= n; ++i) {
    const TPairInteger cell = Grid.FindFirstCell(SM->GetField(Pairs, 2 * i - 1, ';'), "");
    if (cell.Val1 != -1)
      Grid.SetAuthorityCellFromColName("code-barre", cell.Val2, SM->GetField(Pairs, 2 * i, ';'));
  }
}

TEST_F(StationE2E, ArticleListWithEmptyLastFieldAndUpdatesAsAPlainSearchWouldDo) {
  WaitReady();
  TMyStringGrid& articles = *form->MyArticles_StringGrid;
  OnReceiveArticles("GRILLEARTICLESTAVELO", "1111111;UN;b1;2222222;DEUX;");
  ASSERT_EQ(articles.GetRowCount(), 3);
  EXPECT_EQ(articles.GetCellFromColName("code-barre", 1), "b1");
  EXPECT_EQ(articles.GetCellFromColName("code", 2), "2222222");
  EXPECT_EQ(articles.GetCellFromColName("code-barre", 2), "");
  EXPECT_FALSE(form->IsFormColorRed());

  // Updates of many pairs over small grids whose few values recur in every column, so that
  // codes are found in any column, also in barcodes written by an earlier pair of the same
  // update; the result must be that of the plain search, cell for cell, messages included.
  const std::vector<std::string> values{"", "1", "2", "3", "x", "y", "z"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* const layouts[] = {"code;designation;code-barre", "code-barre;code;designation",
                                 "code;code-barre;designation", "code;designation;autre"};
  for (const char* layout : layouts) {
    for (int round = 0; round < 20; ++round) {
      std::string list;
      for (int f = 0; f < 3 * 12; ++f) list += (f ? ";" : "") + values[next(values.size())];
      std::string update;
      const int fields = 2 + static_cast<int>(next(30));
      for (int f = 0; f < fields; ++f) update += (f ? ";" : "") + values[next(values.size())];

      TMemoryStringGrid plainWidget, fastWidget;
      TMyStringGrid plain(&plainWidget), fast(&fastWidget);
      for (TMyStringGrid* g : {&plain, &fast}) {
        g->SetColCount(4);
        g->SetTitles(layout);
        g->LoadLinesFromString(list, ';');
      }
      box.texts.clear();
      PlainUpdate(plain, update);
      const size_t plainMessages = box.texts.size();
      box.texts.clear();
      form->UpdateBarcodesFromString(&fast, update, ';');
      EXPECT_EQ(box.texts.size(), plainMessages) << layout << " / " << update;
      for (int32_t r = 0; r < plain.GetRowCount(); ++r)
        EXPECT_EQ(fast.GetRows(r), plain.GetRows(r)) << layout << " / " << update << " row " << r;
    }
  }
}

}  // namespace

TAVELO_QT_TEST_MAIN()

namespace {

// Keys the program itself makes carry no Caps Lock state: a letter typed with Shift that
// comes in lower case says the Lock is on, and the case of the others cannot be told.
TEST_F(StationE2E, CapsLockThatCannotBeToldRefusesTheLotAndSendsNone) {
  WaitReady();
  Follow("FA37160", 1);
  QLineEdit* entry = form->BarCode_Edit;
  const auto lots = [&] {
    return std::count_if(trace.lines.begin(), trace.lines.end(), [](const std::string& l) {
      return l.rfind("Envoi Requete ID ADDLOTETPEREMPTION", 0) == 0;
    });
  };
  // A pack read first, so that the next one can be wanted.
  Scan(",3400932954506");
  QTest::keyClicks(entry, ",01034009327424171728123110");
  for (char c : std::string("lot")) QTest::keyClick(entry, c, Qt::ShiftModifier);
  QTest::keyClicks(entry, "7");
  QTest::keyClick(entry, Qt::Key_Return);
  EXPECT_TRUE(entry->text().isEmpty());
  EXPECT_EQ(Label(form->MultiCode_Label), "3274241");
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  EXPECT_EQ(Label(form->Peremption_Label), CONST_VERR_MAJ_ACTIVE);
  EXPECT_EQ(form->LastVerdict().Reason, TVerdictReason::CapsLock);
  EXPECT_EQ(lots(), 0);
  // The same pack as the scanner sends it without the Lock: its lot is reported.
  Scan(",3400932954506");
  QTest::keyClicks(entry, ",01034009327424171728123110");
  for (char c : std::string("LOT")) QTest::keyClick(entry, c, Qt::ShiftModifier);
  QTest::keyClicks(entry, "7");
  QTest::keyClick(entry, Qt::Key_Return);
  EXPECT_FALSE(form->Peremption_Label->isVisible());
  EXPECT_EQ(form->LastVerdict().Verdict, TVerdict::Good);
  EXPECT_EQ(lots(), 1);
}

}  // namespace
