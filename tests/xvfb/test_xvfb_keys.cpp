// No keystroke lost at a real desk: the station on a real X display under a real window
// manager (openbox), with the keymap given on the command line (us or fr), against the
// reference back office. Every case is typed through the X server at scanner speed and every
// scan is counted where it lands: at the back office.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station.h"
#include "lclock_unit.h"
#include "lsound_unit.h"
#include "lverdict_unit.h"
#include "qgrid_widget.h"
#include "qmessagebox_box.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "xvfb_main.h"
#include "xvfb_station.h"

namespace {

// The X keymap of this run.
std::string gKeymap = "us";

const std::string kMairie = "FA37160  PHARMACIE DE LA MAIRIE";

using e2e::WaitFor;

// Keys through the X server at scanner speed, to whichever window has the keyboard. "\r"
// types Return (a scanner's Enter), "\n" Linefeed, "\t" Tab.
constexpr auto& Type = XTypeAtScannerSpeed;
bool Keys(const QStringList& Chords) {
  return XDo(QStringList{"key", "--delay", "0"} + Chords);
}
// A click of the mouse in the middle of a control.
bool Click(const QWidget* W) {
  const QPoint p = W->mapToGlobal(W->rect().center());
  return XDo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}
// The window that has the X keyboard focus.
unsigned long XFocusedWindow() {
  QProcess p;
  p.start("xdotool", {"getwindowfocus"});
  p.waitForFinished(5000);
  return p.readAllStandardOutput().trimmed().toULong();
}

class KeysOnXvfb : public xvfb::TStationOnXvfb {
 protected:
  void SetUp() override {
    box = std::make_unique<TQtMessageBox>();
    UseSeams(box.get());
    StartBackOffice({xvfb::kArticles, xvfb::kInvoices, "", ""});
  }

  void TearDown() override {
    // The X server outlives the case: Caps Lock goes back off.
    if (capsLock) Keys({"Caps_Lock"});
    xvfb::TStationOnXvfb::TearDown();
    box.reset();
  }

  // The scans the back office recorded.
  int Scans() const { return bo.Rows("article_scans"); }
  void ExpectScans(int N) {
    EXPECT_TRUE(WaitFor([&] { return Scans() == N; }, 5000))
        << Scans() << " scans recorded; the entry field holds "
        << form->BarCode_Edit->text().toStdString() << "\r" << bo.Output();
    // None more comes later.
    QTest::qWait(300);
    EXPECT_EQ(Scans(), N);
  }
  void WaitFollowed(size_t N) {
    ASSERT_TRUE(WaitFor([&] {
      return form->AwaitedInvoices.empty() && form->MemoLines().size() == N;
    })) << bo.Output();
  }
  // Whether a scanned text went into the trace window's memo.
  bool TypedIntoTrace(const QString& Digits) const {
    return trace->Trace_Memo->toPlainText().contains(QRegularExpression("(?<![A-Z0-9])" + Digits));
  }

  // Every key typed so far has been handled: a marker typed after them shows in the field
  // (the X server delivers keys in order); the field is then emptied.
  void WaitKeysHandled() {
    ASSERT_TRUE(Type("~"));
    ASSERT_TRUE(WaitFor([&] { return form->BarCode_Edit->text().endsWith("~"); }, 5000))
        << form->BarCode_Edit->text().toStdString();
    form->BarCode_Edit->clear();
  }
  void SetCapsLock(bool On) {
    if (On == capsLock) return;
    ASSERT_TRUE(Keys({"Caps_Lock"}));
    capsLock = On;
  }
  // The requests of one word the station traced.
  int TracedRequests(const QString& Word) const {
    return static_cast<int>(
        trace->Trace_Memo->toPlainText().count(QRegularExpression("Envoi Requete ID " + Word)));
  }
  std::string Mark() const { return form->Verdict_Label->text().toStdString(); }

  bool capsLock = false;
  std::unique_ptr<TQtMessageBox> box;
};

TEST_F(KeysOnXvfb, BoxesNeverTakeTheScannersKeys) {
  StartStation();
  // The start-up notice is up; the first scan goes to the entry field all the same.
  ASSERT_TRUE(box->Showing());
  EXPECT_EQ(box->Texts(), QStringList{"DESACTIVE LES TRACES !!"});
  FocusStation();
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);

  // One DataMatrix with month 13, then three good scans, all at scanner speed.
  ASSERT_TRUE(
      Type(",01034009329545061728134010BOX1\r,3400930033302\r,3400932742417\r"
           ",3400932954506\r"));
  ExpectScans(4);
  EXPECT_TRUE(box->Showing());
  // An impossible date opens no box: refused on screen and in the trace.
  EXPECT_EQ(box->Texts().filter("date").size(), 0) << box->Texts().join('|').toStdString();

  // An unknown invoice, then a reply that does not load, each with the next scan after it.
  ASSERT_TRUE(Type("FA99999\r"));
  ASSERT_TRUE(WaitFor([&] { return form->Peremption_Label->isVisible(); })) << bo.Output();
  ASSERT_TRUE(Type(",3400930033302\r"));
  ExpectScans(5);
  const qsizetype shown = box->Texts().size();
  OnReceiveGestion("INFOFACTURE", "FA37161");
  ASSERT_GT(box->Texts().size(), shown);
  ASSERT_TRUE(Type(",3400932742417\r"));
  ExpectScans(6);

  // Every message is in the one window and in the trace; one deliberate key dismisses them all.
  EXPECT_TRUE(box->Showing());
  EXPECT_EQ(box->Texts().first(), "DESACTIVE LES TRACES !!");
  EXPECT_TRUE(trace->Trace_Memo->toPlainText().contains("GetPeremption:Date impossible"));
  for (const QString& text : box->Texts().mid(1))
    EXPECT_TRUE(trace->Trace_Memo->toPlainText().contains(text)) << text.toStdString();
  ASSERT_TRUE(Keys({"Escape"}));
  ASSERT_TRUE(WaitFor([&] { return !box->Showing(); }, 3000));
  EXPECT_TRUE(box->Texts().isEmpty());
  // The mouse dismisses them too.
  M->Error("une erreur");
  ASSERT_TRUE(WaitFor([&] { return QTest::qWaitForWindowExposed(box->Window(), 100); }, 3000));
  // Clicked again while it shows: on a busy machine the window manager may still be placing
  // the window when it is first exposed, and the click lands beside the button.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (box->Showing() && !Click(box->OkButton())) return false;
        return WaitFor([&] { return !box->Showing(); }, 1000);
      },
      10000));
  EXPECT_TRUE(form->BarCode_Edit->hasFocus());
}

TEST_F(KeysOnXvfb, ScannerKeysTypedIntoAnyControlOrWindowReachTheEntryField) {
  StartStation();
  // The trace window out of the way of the clicks below.
  trace->move(0, 0);
  ASSERT_TRUE(WaitFor([&] { return trace->geometry().topLeft().y() < 100; }, 3000));
  FocusStation();
  // "O" clicked: the refocus timer stops, the keyboard stays on the entry field.
  ASSERT_TRUE(Click(form->Button4));
  ASSERT_TRUE(WaitFor([&] { return !form->BackToSaisie_Timer->Enabled(); }, 3000));
  EXPECT_TRUE(form->BarCode_Edit->hasFocus());
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);

  // A click in the followed-invoices area, then a scan ended by Tab, at once.
  ASSERT_TRUE(Click(form->FollowedFactures_Memo));
  ASSERT_TRUE(WaitFor([&] { return form->FollowedFactures_Memo->hasFocus(); }, 3000));
  ASSERT_TRUE(Type(",3400930033302\t"));
  ExpectScans(1);
  // The trace window given the keyboard by another program, without any input event.
  ASSERT_TRUE(XFocus(trace->winId()));
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == trace.get(); }, 5000));
  ASSERT_TRUE(Type(",3400932742417\r,3400932954506\r"));
  ExpectScans(3);

  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{kMairie});
  EXPECT_FALSE(TypedIntoTrace("34009"));
  EXPECT_TRUE(form->BarCode_Edit->text().isEmpty());
  ASSERT_TRUE(Click(form->Button4));
  ASSERT_TRUE(WaitFor([&] { return form->BackToSaisie_Timer->Enabled(); }, 3000));
}

TEST_F(KeysOnXvfb, RefocusTakesTheKeyboardBackAfterFocusMovedWithoutAnyInput) {
  StartStation();
  FocusStation();
  // A scan first: the station has seen key events, and the time of the last of them, when
  // the focus moves later.
  ASSERT_TRUE(Type(",3400932742417\r"));
  ExpectScans(1);
  const auto backOnTheStation = [&] {
    return XFocusedWindow() == form->winId() && QApplication::activeWindow() == form.get() &&
           form->BarCode_Edit->hasFocus();
  };

  // One tick of the refocus timer, by hand, takes it back.
  form->Button4Click();
  ASSERT_TRUE(XFocus(trace->winId()));
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == trace.get(); }, 5000));
  form->BackToSaisie_TimerTimer();
  EXPECT_TRUE(WaitFor(backOnTheStation, 3000))
      << "the X focus is on " << XFocusedWindow() << ", the station's window is " << form->winId();

  // The timer itself does it within two ticks.
  form->Button4Click();
  ASSERT_TRUE(form->BackToSaisie_Timer->Enabled());
  ASSERT_TRUE(XFocus(trace->winId()));
  EXPECT_TRUE(WaitFor(backOnTheStation, 2500))
      << "the X focus is on " << XFocusedWindow() << ", the station's window is " << form->winId();
  ASSERT_TRUE(Type(",3400930033302\r"));
  ExpectScans(2);
  EXPECT_FALSE(TypedIntoTrace("34009"));
}

TEST_F(KeysOnXvfb, CrLfAndCrLfEachEndExactlyOneScan) {
  StartStation();
  FocusStation();
  const struct {
    const char* scan;
    QStringList ending;
  } cases[] = {
      {",3400930033302", {"Return"}},           {",3400932742417", {"ctrl+j"}},
      {",3400932954506", {"Return", "ctrl+j"}}, {",3400930033302", {"ctrl+m", "ctrl+j"}},
      {",3400932742417", {"ctrl+m"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(Type(c.scan));
    ASSERT_TRUE(Keys(c.ending));
    ExpectScans(++n);
    EXPECT_NE(TTavelo_Form::Caption(form->MultiCode_Label), "code inconnu") << c.scan;
  }
  EXPECT_TRUE(form->BarCode_Edit->text().isEmpty());
}

TEST_F(KeysOnXvfb, GroupSeparatorByThePhysicalKeyWithCtrl) {
  StartStation();
  FocusStation();
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);
  // The key right of "[" on QWERTY types "]", on AZERTY "$": the scanner presses it with Ctrl.
  const QString chord = gKeymap == "fr" ? "ctrl+dollar" : "ctrl+bracketright";
  const QDate expiry = QDate::currentDate().addYears(2);
  ASSERT_TRUE(Type(",010340093295450610LOT42"));
  ASSERT_TRUE(Keys({chord}));
  ASSERT_TRUE(Type("21SER99"));
  ASSERT_TRUE(Keys({chord}));
  ASSERT_TRUE(Type("17" + expiry.toString("yyMMdd") + "\r"));
  ExpectScans(1);
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), "3295450   N° de série SER99");
  std::vector<std::vector<std::string>> lots;
  ASSERT_TRUE(WaitFor([&] {
    lots = bo.Query("SELECT lot, peremption, factures FROM lots ORDER BY id");
    return !lots.empty();
  })) << bo.Output();
  EXPECT_EQ(lots, (std::vector<std::vector<std::string>>{
                      {"LOT42", expiry.toString("yyyy/MM/dd").toStdString(), "FA37160"}}));
}

TEST_F(KeysOnXvfb, InvoiceReadTwiceWithinASecondIsOneRead) {
  StartStation();
  FocusStation();
  // Read twice back to back, as a scanner that reads the barcode twice: one read, followed.
  ASSERT_TRUE(Type(",000000371600\r,000000371600\r"));
  WaitFollowed(1);
  WaitKeysHandled();
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{kMairie});
  EXPECT_EQ(TracedRequests("INFOFACTURE"), 1);
  const uint64_t read = Clock().TickMs();
  // Once a second has passed, a read stops following it; read once more, followed once;
  // its lot reports name it once.
  ASSERT_TRUE(WaitFor([&] { return Clock().TickMs() >= read + CONST_MEME_LECTURE_MS; }));
  ASSERT_TRUE(Type(",000000371600\r"));
  ASSERT_TRUE(WaitFor([&] { return form->MemoLines().empty(); }));
  EXPECT_EQ(form->FollowedFactures->GetCount(), 0);
  const uint64_t unfollowed = Clock().TickMs();
  ASSERT_TRUE(WaitFor([&] { return Clock().TickMs() >= unfollowed + CONST_MEME_LECTURE_MS; }));
  ASSERT_TRUE(Type(",000000371600\r"));
  WaitFollowed(1);
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{kMairie});
  const QDate expiry = QDate::currentDate().addYears(2);
  ASSERT_TRUE(Type(",010340093295450617" + expiry.toString("yyMMdd") + "10LOT7\r"));
  std::vector<std::string> factures;
  ASSERT_TRUE(WaitFor([&] {
    factures = bo.QueryColumn("SELECT factures FROM lots");
    return !factures.empty();
  })) << bo.Output();
  EXPECT_EQ(factures, std::vector<std::string>{"FA37160"});
}

// A QWERTY scanner on an AZERTY desk: its digits come as the AZERTY digit row.
TEST_F(KeysOnXvfb, OtherLayoutScanIsSaidInLargeTextNotSearched) {
  if (gKeymap != "fr") GTEST_SKIP() << "an AZERTY desk only";
  StartStation();
  FocusStation();
  // ",3400930033302" as the scanner's keys type it on AZERTY.
  ASSERT_TRUE(Type(";\"'ààç\"àà\"\"\"àé\r"));
  ASSERT_TRUE(WaitFor([&] { return form->Peremption_Label->isVisible(); }, 5000));
  EXPECT_EQ(TTavelo_Form::Caption(form->Peremption_Label), CONST_DISPOSITIONS_DIFFERENTES);
  // A mark and its sound, as for every scan that is not read.
  EXPECT_TRUE(form->Verdict_Label->isVisible());
  EXPECT_EQ(Mark(), VerdictMarkText({TVerdict::Bad, TVerdictReason::LayoutMismatch}));
  EXPECT_EQ(sound.played, std::vector<TVerdict>{TVerdict::Bad});
  EXPECT_GT(QFontMetrics(form->Peremption_Label->font()).height(),
            2 * QFontMetrics(form->BarCode_Edit->font()).height());
  EXPECT_TRUE(form->Peremption_Label->geometry().right() <= form->width());
  EXPECT_NE(TTavelo_Form::Caption(form->MultiCode_Label), "code inconnu");
  ExpectScans(0);
}

TEST_F(KeysOnXvfb, OtherLayoutScanReadAsDigitsWhenTheSettingsSaySo) {
  if (gKeymap != "fr") GTEST_SKIP() << "an AZERTY desk only";
  StartStation(std::string(CONST_SCANNER_READ_OTHER_LAYOUT_KEY) + "=1");
  FocusStation();
  ASSERT_TRUE(Type(";\"'ààç\"àà\"\"\"àé\r"));
  ExpectScans(1);
  EXPECT_EQ(bo.QueryColumn("SELECT code FROM article_scans"), std::vector<std::string>{"3003330"});
  EXPECT_FALSE(form->Peremption_Label->isVisible());
}

// What an AZERTY desk types for the keys of a QWERTY scanner sending Text (digits, ",", "#"
// and the letters other than A, Q, W, Z and M).
QString TypedByQwertyScannerOnAzerty(const std::string& Text) {
  const QString azertyDigits = QString::fromUtf8("à&é\"'(-è_ç");
  QString out;
  for (char c : Text) {
    if (c >= '0' && c <= '9')
      out += azertyDigits[c - '0'];
    else if (c == ',')
      out += ';';
    else if (c == '#')
      out += '3';
    else
      out += QChar(c);
  }
  return out;
}

// A QWERTY scanner on an AZERTY desk that sends "#" for the group separator: its scans are
// read back, and the "#" (typed "3" by the desk) is a separator once read back.
TEST_F(KeysOnXvfb, GroupSeparatorStandInOfAScanReadBackFromTheOtherLayout) {
  if (gKeymap != "fr") GTEST_SKIP() << "an AZERTY desk only";
  StartStation(std::string(CONST_SCANNER_GROUP_SEPARATOR_KEY) + "=#\n" +
               CONST_SCANNER_READ_OTHER_LAYOUT_KEY + "=1");
  FocusStation();
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);
  const QDate expiry = QDate::currentDate().addYears(2);
  ASSERT_TRUE(Type(TypedByQwertyScannerOnAzerty(",010340093295450610LOT42#21SER99#17" +
                                                expiry.toString("yyMMdd").toStdString()) +
                   "\r"));
  ExpectScans(1);
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), "3295450   N° de série SER99");
  EXPECT_FALSE(form->Peremption_Label->isVisible())
      << TTavelo_Form::Caption(form->Peremption_Label);
  std::vector<std::vector<std::string>> lots;
  ASSERT_TRUE(WaitFor([&] {
    lots = bo.Query("SELECT lot, peremption FROM lots ORDER BY id");
    return !lots.empty();
  })) << bo.Output();
  EXPECT_EQ(lots, (std::vector<std::vector<std::string>>{
                      {"LOT42", expiry.toString("yyyy/MM/dd").toStdString()}}));
}

// Caps Lock on at the desk: the lot and the serial keep the scanner's case, digits and
// invoices read as ever.
TEST_F(KeysOnXvfb, CapsLockLeavesTheScannersLettersAsSent) {
  StartStation();
  FocusStation();
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);
  SetCapsLock(true);
  const QString gs = gKeymap == "fr" ? "ctrl+dollar" : "ctrl+bracketright";
  const QDate expiry = QDate::currentDate().addYears(2);
  ASSERT_TRUE(Type(",010340093295450617" + expiry.toString("yyMMdd") + "10LOT2024Ab"));
  ASSERT_TRUE(Keys({gs}));
  ASSERT_TRUE(Type("21SerX1\r,3400932742417\r"));
  ExpectScans(2);
  std::vector<std::vector<std::string>> lots;
  ASSERT_TRUE(WaitFor([&] {
    lots = bo.Query("SELECT lot, factures FROM lots ORDER BY id");
    return !lots.empty();
  })) << bo.Output();
  EXPECT_EQ(lots, (std::vector<std::vector<std::string>>{{"LOT2024Ab", "FA37160"}}));
  EXPECT_TRUE(trace->Trace_Memo->toPlainText().contains("numero de serie SerX1"));
  // The operator's own typing stays as typed: an invoice number in capitals by the Lock.
  ASSERT_TRUE(Type("fa37161\r"));
  ASSERT_TRUE(
      WaitFor([&] { return TTavelo_Form::Caption(form->MultiCode_Label) == "FA37161"; }, 5000))
      << TTavelo_Form::Caption(form->MultiCode_Label);
  EXPECT_EQ(TracedRequests("INFOFACTURE"), 2);
  SetCapsLock(false);
}

// A scanner's second ending, or an operator's extra Enter, after a verdict: nothing changes on
// screen, nothing is sent.
TEST_F(KeysOnXvfb, AnEmptyEntryEndedAnyWayChangesNothing) {
  StartStation();
  FocusStation();
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);
  ASSERT_TRUE(Type(",3400932742417\r,3400932954506\r"));
  ExpectScans(2);
  ASSERT_TRUE(WaitFor([&] {
    return Mark() == VerdictMarkText({TVerdict::Good, TVerdictReason::Wanted});
  })) << Mark();
  const std::string code = TTavelo_Form::Caption(form->MultiCode_Label);
  const size_t sounds = sound.played.size();
  const int requests = TracedRequests("ARTICLESCAN");
  const QStringList endings[] = {{"Tab", "Return"},    {"Return", "Return"}, {"ctrl+j", "Return"},
                                 {"ctrl+m", "ctrl+m"}, {"Return"},           {"ctrl+j"},
                                 {"KP_Enter"}};
  for (const QStringList& ending : endings) {
    SCOPED_TRACE(ending.join('+').toStdString());
    ASSERT_TRUE(Keys(ending));
    WaitKeysHandled();
    EXPECT_TRUE(form->Verdict_Label->isVisible());
    EXPECT_EQ(Mark(), VerdictMarkText({TVerdict::Good, TVerdictReason::Wanted}));
    EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), code);
    EXPECT_EQ(sound.played.size(), sounds);
    EXPECT_EQ(TracedRequests("ARTICLESCAN"), requests);
  }
  // A scan ended by Tab then CR is one scan, and the CR after it changes nothing.
  ASSERT_TRUE(Type(",3400930033302\t\r"));
  ExpectScans(3);
  EXPECT_EQ(Mark(), VerdictMarkText({TVerdict::Bad, TVerdictReason::NotWanted}));
  EXPECT_EQ(sound.played.size(), sounds + 1);
}

// A code shown unknown only because the article list had not come teaches nothing: the
// ordinary scans A, B, A, B of two known products never move a barcode.
TEST_F(KeysOnXvfb, OnlyACodeUnknownToTheLoadedListIsTaught) {
  // The articles server does not answer: the list does not come on its own.
  QFile settings("Data/Parametres.ini");
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(settings.readAll());
  settings.close();
  text.replace(QRegularExpression("ArticlesServerPort=\\d+"), "ArticlesServerPort=9");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
  settings.write(text.toUtf8());
  settings.close();
  form = std::make_unique<TTavelo_Form>();
  trace = std::make_unique<TTrace_Form>();
  Trace_Form = trace.get();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  FocusStation();
  const QString domperidone = ",3401374498504";
  const QString levothyroxine = ",3400932731121";
  ASSERT_TRUE(Type(domperidone + "\r"));
  ASSERT_TRUE(
      WaitFor([&] { return TTavelo_Form::Caption(form->MultiDesignation_Label) == "INCONNU"; }));

  // The list arrives.
  OnReceiveArticles("GRILLEARTICLESTAVELO",
                    "1374498;DOMPERIDONE BIOGARAN 10MG CPR B/40;3401374498504;"
                    "3273112;LEVOTHYROXINE SANDOZ 75UG CPR B/30;3400932731121;"
                    "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506");
  ASSERT_FALSE(form->IsFormColorRed());
  ASSERT_TRUE(Type("37160\r"));
  WaitFollowed(1);
  for (const QString& scan : {domperidone, levothyroxine, domperidone, levothyroxine}) {
    ASSERT_TRUE(Type(scan + "\r"));
    WaitKeysHandled();
    EXPECT_NE(TTavelo_Form::Caption(form->MultiCode_Label), "Nouveau Code Barre intégré");
    EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label),
              scan == domperidone ? "1374498" : "3273112");
  }
  EXPECT_EQ(TracedRequests("ADDBARCODE"), 0);
  ASSERT_TRUE(Type(domperidone + "\r"));
  WaitKeysHandled();
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiDesignation_Label),
            "DOMPERIDONE BIOGARAN 10MG CPR B/40");

  // A code unknown to the loaded list, with a known one, twice in a row, is taught; an input
  // of another kind in between breaks the sequence.
  for (const QString& scan : {QString(",987654321"), levothyroxine, QString("37160"),
                              QString(",987654321"), levothyroxine}) {
    ASSERT_TRUE(Type(scan + "\r"));
    WaitKeysHandled();
  }
  EXPECT_EQ(TracedRequests("ADDBARCODE"), 0);
  for (const QString& scan : {QString(",987654321"), levothyroxine}) {
    ASSERT_TRUE(Type(scan + "\r"));
    WaitKeysHandled();
  }
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), "Nouveau Code Barre intégré");
  EXPECT_EQ(TracedRequests("ADDBARCODE"), 1);
  EXPECT_TRUE(trace->Trace_Memo->toPlainText().contains("ADDBARCODE Message 3273112;987654321"));
}

}  // namespace

// test_xvfb_keys [--keymap=us|fr] [--no-window-manager] [gtest options]
int main(int argc, char** argv) {
  bool windowManager = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--keymap=", 0) == 0) gKeymap = a.substr(9);
    if (a == "--no-window-manager") windowManager = false;
  }
  return RunTestsOnXvfb(argc, argv, "test_xvfb_keys", gKeymap, windowManager);
}
