// Drug packs with a serial number scanned into the real station window (offscreen) through
// its key handler, key by key, against the real back office: the group separator typed as
// Ctrl+], as the byte itself or as the character set for it reaches the decoder, the lot,
// expiry and serial are read, and a scan whose separators were lost reports no lot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station_fixture.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "tavelo_unit.h"

namespace {

const std::string kParacetamol = "PARACETAMOL ARROW 1G CPR B/8";
const QChar kGS(CONST_GS1_GROUP_SEPARATOR);

// One piece of a scan as the scanner types it: text, or the group separator.
struct TKeys {
  std::string text;
  bool separator = false;
};

class Gs1StationE2E : public e2e::TStationTest {
 protected:
  void SetUp() override {
    e2e::TStationTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(e2e::StartWithSamples(bo, tmp, e2e::kMairieAndHallesInStock)) << bo.Output();
    e2e::CopyReferenceTables();
    Start("~");
  }

  // A new station window whose settings name Separator as the scanner's group separator
  // (none when empty); it is ready once the article list and the stock invoice are in.
  void Start(const std::string& Separator) {
    Trace_Form = nullptr;
    form.reset();
    e2e::WriteStationSettings(bo);
    if (!Separator.empty()) {
      std::ofstream ini("Data/Parametres.ini", std::ios::app);
      ini << CONST_SCANNER_GROUP_SEPARATOR_KEY << "=" << Separator << "\n";
    }
    trace.lines.clear();
    // Traced from the window's creation on: the settings are read there.
    Trace_Form = &trace;
    form = std::make_unique<TTavelo_Form>();
    ASSERT_TRUE(e2e::WaitFor([&] { return !form->IsFormColorRed(); })) << bo.Output();
    ASSERT_TRUE(e2e::WaitFor([&] { return form->StockFactures->GetCount() == 1; })) << bo.Output();
  }

  // Types the pieces into the entry field, a separator as Ctrl+] (or as ByteKey when set).
  void Type(const std::vector<TKeys>& Pieces, char ByteKey = 0) {
    for (const TKeys& k : Pieces) {
      if (!k.separator)
        QTest::keyClicks(form->BarCode_Edit, QString::fromStdString(k.text));
      else if (ByteKey)
        QTest::sendKeyEvent(QTest::Click, form->BarCode_Edit, Qt::Key_unknown,
                            QString(QChar(ByteKey)), Qt::NoModifier);
      else
        QTest::keyClick(form->BarCode_Edit, Qt::Key_BracketRight, Qt::ControlModifier);
    }
  }
  void Enter() {
    QTest::keyClick(form->BarCode_Edit, Qt::Key_Return);
    EXPECT_TRUE(form->BarCode_Edit->text().isEmpty());
  }

  void FollowMairie() {
    Type({{"37160"}});
    Enter();
    ASSERT_TRUE(e2e::WaitFor([&] { return form->FollowedFactures->GetCount() == 1; }))
        << bo.Output();
  }

  int RequestsOf(const std::string& Id) const {
    const std::string prefix = "Envoi Requete ID " + Id + " ";
    return static_cast<int>(std::count_if(trace.lines.begin(), trace.lines.end(),
                                          [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::string Label(const QLabel* L) const { return TTavelo_Form::Caption(L); }

  // The lots the back office recorded: code, lot, expiry, invoices.
  std::vector<std::vector<std::string>> Lots() const {
    return bo.Query("SELECT code, lot, peremption, factures FROM lots ORDER BY id");
  }
};

const QDate kExpiry = QDate::currentDate().addYears(2);
const std::string kYYMMDD = kExpiry.toString("yyMMdd").toStdString();
const std::string kExpiryText = kExpiry.toString("yyyy/MM/dd").toStdString();

TEST_F(Gs1StationE2E, SerialisedPackTypedWithCtrlBracketReportsItsLotAndExpiry) {
  FollowMairie();
  // Lot and serial first, each ended by the separator, the expiry last.
  Type({{",0103400932954506"}, {"10LOT42"}, {"", true}, {"21SER99"}, {"", true}, {"17" + kYYMMDD}});
  const QString typed = form->BarCode_Edit->text();
  EXPECT_EQ(typed.count(kGS), 2) << typed.toStdString();
  EXPECT_EQ(typed.toStdString(),
            ",0103400932954506" + std::string("10LOT42\x1d") + "21SER99\x1d" + "17" + kYYMMDD);
  Enter();

  EXPECT_EQ(Requests("ADDCIP13", "3295450;3400932954506"), 1);
  const std::string lot = "3400932954506;" + kParacetamol + ";LOT42;" + kExpiryText + ";FA37160";
  EXPECT_EQ(Requests("ADDLOTETPEREMPTION", lot), 1);
  // The serial is shown with the article and traced, never sent.
  EXPECT_EQ(Label(form->MultiCode_Label), "3295450   N° de série SER99");
  EXPECT_EQ(Label(form->MultiDesignation_Label), kParacetamol);
  EXPECT_EQ(Traced("DataMatrix 3295450 numero de serie SER99"), 1);
  EXPECT_TRUE(std::none_of(trace.lines.begin(), trace.lines.end(), [](const std::string& l) {
    return l.rfind("Envoi Requete", 0) == 0 && l.find("SER99") != std::string::npos;
  }));
  EXPECT_FALSE(form->Peremption_Label->isVisible());

  // The back office received and recorded them.
  ASSERT_TRUE(e2e::WaitFor([&] { return Lots().size() == 1; })) << bo.Output();
  EXPECT_EQ(Lots().front(),
            (std::vector<std::string>{"3400932954506", "LOT42", kExpiryText, "FA37160"}));
  const auto cip13 = [&] {
    return bo.QueryColumn("SELECT cip13 FROM article_cip13 WHERE code = '3295450'");
  };
  ASSERT_TRUE(e2e::WaitFor([&] { return !cip13().empty(); })) << bo.Output();
  EXPECT_EQ(cip13(), std::vector<std::string>{"3400932954506"});
}

// The same pack from a scanner that drops the separators: the article is found and its
// CIP13 reported, but no lot and no expiry are guessed; the operator is told why.
TEST_F(Gs1StationE2E, ScanWithoutSeparatorsReportsNoLot) {
  FollowMairie();
  Type({{",0103400932954506"}, {"10LOT42"}, {"21SER99"}, {"17" + kYYMMDD}});
  Enter();

  EXPECT_EQ(Requests("ADDCIP13", "3295450;3400932954506"), 1);
  EXPECT_EQ(Requests("ARTICLESCAN", "3295450"), 1);
  EXPECT_EQ(RequestsOf("ADDLOTETPEREMPTION"), 0);
  EXPECT_EQ(Label(form->MultiCode_Label), "3295450");
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  EXPECT_EQ(Label(form->Peremption_Label),
            "Lot et péremption non lus : douchette sans séparateur GS");
  EXPECT_EQ(Traced("DataMatrix 3295450 lot non enregistre : Lot et péremption non lus : douchette "
                   "sans séparateur GS"),
            1);
  // The expiry comes after a variable field: it cannot be read, so the pack cannot be OUI.
  EXPECT_EQ(form->LastVerdict().Reason, TVerdictReason::ExpiryUnread);
  // The message stays inside the window and leaves the verdict mark its room beside it.
  const QRect message = form->Peremption_Label->geometry();
  const QRect mark = form->Verdict_Label->geometry();
  EXPECT_LE(message.right(), form->width());
  EXPECT_TRUE(form->Verdict_Label->isVisible());
  EXPECT_GT(mark.width(), 0);
  EXPECT_FALSE(mark.intersects(message));
  EXPECT_TRUE(std::none_of(trace.lines.begin(), trace.lines.end(), [](const std::string& l) {
    return l.find("SER99") != std::string::npos && l.rfind("DataMatrix", 0) == 0;
  }));

  // The next good scan clears the message and reports its lot.
  Type({{",0103400932954506"}, {"17" + kYYMMDD}, {"10LOT43"}});
  Enter();
  EXPECT_FALSE(form->Peremption_Label->isVisible());
  EXPECT_EQ(Requests("ADDLOTETPEREMPTION",
                     "3400932954506;" + kParacetamol + ";LOT43;" + kExpiryText + ";FA37160"),
            1);
  ASSERT_TRUE(e2e::WaitFor([&] { return Lots().size() == 1; })) << bo.Output();
  EXPECT_EQ(Lots().front()[1], "LOT43");
}

// The separator typed as the byte itself, or as the character the settings name for it.
TEST_F(Gs1StationE2E, SeparatorAsTheByteOrAsTheConfiguredCharacter) {
  FollowMairie();
  const std::string lot = "3400932954506;" + kParacetamol + ";L1;" + kExpiryText + ";FA37160";
  for (const char key : {'\x1d', '~'}) {
    SCOPED_TRACE(static_cast<int>(key));
    Type({{",0103400932954506"}, {"21S1"}, {"", true}, {"10L1"}, {"", true}, {"17" + kYYMMDD}},
         key);
    EXPECT_EQ(form->BarCode_Edit->text().count(kGS), 2);
    const int before = Requests("ADDLOTETPEREMPTION", lot);
    Enter();
    EXPECT_EQ(Requests("ADDLOTETPEREMPTION", lot), before + 1);
  }

  // Without the setting "~" is an ordinary character; a letter, two characters, or a sign a
  // lot or a symbology identifier may hold are refused.
  for (const char* setting : {"", "A", "~~", "-", ".", "/", "_", ";", "]", "@"}) {
    SCOPED_TRACE(setting);
    Start(setting);
    QTest::keyClicks(form->BarCode_Edit, "1~A");
    EXPECT_EQ(form->BarCode_Edit->text().toStdString(), "1~A");
    form->BarCode_Edit->clear();
    EXPECT_EQ(Traced("TTavelo_Form.FormCreate:ScannerGroupSeparator doit etre un seul signe qu'un "
                     "code ne contient jamais (ni lettre, ni chiffre, ni signe permis dans un lot "
                     "GS1, ni @ , ] ; par exemple # $ ~ | ^) :  " +
                     std::string(setting)),
              *setting ? 1 : 0);
  }
  // "-" refused: a lot "LOT-9" reaches the back office whole.
  Start("-");
  FollowMairie();
  Type({{",0103400932954506"}, {"17" + kYYMMDD}, {"10LOT-9"}});
  Enter();
  EXPECT_EQ(Requests("ADDLOTETPEREMPTION",
                     "3400932954506;" + kParacetamol + ";LOT-9;" + kExpiryText + ";FA37160"),
            1);
}

// Packs as the issue met them, scanned into the station: each gets its mark and reason, and
// the back office records only lots and expiry dates that are right, never an empty lot, a
// cut one, or the date 0.
TEST_F(Gs1StationE2E, NothingWrongIsSentAndEachPackGetsItsReason) {
  FollowMairie();
  const std::vector<std::string> boxesBefore = box.texts;
  const std::string pn = ",0103400932954506";
  const std::string exp = "17" + kYYMMDD;
  const QDate today = QDate::currentDate();
  const std::string soon = "17" + today.addDays(90).toString("yyMMdd").toStdString();
  using R = TVerdictReason;
  struct Case {
    const char* what;
    std::vector<TKeys> keys;
    R reason;
    std::string lot;         // the lot recorded, "" for none
    std::string label;       // what Peremption_Label says, when not ""
    bool afterOther = true;  // another article scanned first: not a repeat
  };
  const std::string soonText =
      QLocale().toString(today.addDays(90), QLocale::ShortFormat).toStdString();
  const Case cases[] = {
      {"a lot and its expiry", {{pn + exp + "10GOOD1"}}, R::Wanted, "GOOD1", ""},
      // Sent again; the back office records a lot report once.
      {"the same pack again", {{pn + exp + "10GOOD1"}}, R::SameProduct, "", "", false},
      {"expiring soon: OUI with the date",
       {{pn + soon + "10SOON1"}},
       R::Wanted,
       "SOON1",
       "Peremption " + soonText},
      {"expired", {{pn + "17200131" + "10V02"}}, R::Expired, "", ""},
      {"month 13", {{pn + "17261323" + "10M13"}, {"", true}, {"21S"}}, R::ImpossibleDate, "", ""},
      {"year 99 is 1999", {{pn + "17991231" + "10Y99"}}, R::Expired, "", ""},
      {"a lot with \";\"", {{pn + exp + "10A;B"}, {"", true}, {"21S"}}, R::LotRefused, "", ""},
      // The fixed layout's lot runs to the end, though it could also end with a count.
      {"a fixed-layout lot", {{pn + exp + "1081303"}}, R::Wanted, "81303", ""},
      {"lot and serial within 20", {{pn + exp + "1024C1521123456789012"}}, R::Wanted, "", ""},
      {"a serial and no lot", {{pn + exp + "21SNN01"}}, R::Wanted, "", ""},
      {"other AIs with separators",
       {{pn + "7113400932954506"}, {"", true}, {exp + "10NHRN1"}, {"", true}, {"91INTERNE"}},
       R::Wanted,
       "NHRN1",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.afterOther) {
      Type({{",3400932268801"}});
      Enter();
    }
    const size_t lotsBefore = Lots().size();
    Type(c.keys);
    Enter();
    EXPECT_EQ(form->LastVerdict().Reason, c.reason)
        << VerdictReasonText(form->LastVerdict().Reason);
    EXPECT_EQ(form->Verdict_Label->text().toStdString(),
              VerdictMarkText({c.reason == R::Wanted ? TVerdict::Good : TVerdict::Bad, c.reason}));
    if (!c.label.empty()) {
      EXPECT_EQ(Label(form->Peremption_Label), c.label);
    }
    if (c.lot.empty()) {
      EXPECT_TRUE(e2e::WaitFor([&] { return Lots().size() == lotsBefore; }, 300));
      EXPECT_EQ(Lots().size(), lotsBefore);
    } else {
      ASSERT_TRUE(e2e::WaitFor([&] { return Lots().size() == lotsBefore + 1; })) << bo.Output();
      EXPECT_EQ(Lots().back()[1], c.lot);
    }
  }
  for (const auto& l : Lots()) {
    SCOPED_TRACE(l[1]);
    EXPECT_FALSE(l[1].empty());
    EXPECT_EQ(l[1].find_first_of(";\t\x1d~"), std::string::npos);
    EXPECT_NE(l[2], "1899/12/30");
    EXPECT_EQ(l[2].size(), 10u);
  }
  // What was refused is said on screen and in the trace, without any box.
  EXPECT_EQ(Traced("DataMatrix 3295450 lot non enregistre : Lot refusé : il contient « ; » ou un "
                   "caractère de contrôle"),
            1);
  EXPECT_EQ(Traced("DataMatrix 3295450 lot non enregistre : Date de péremption impossible "
                   "(23/13/26) : lot refusé"),
            1);
  EXPECT_EQ(box.texts, boxesBefore);
}

}  // namespace

TAVELO_QT_TEST_MAIN()
