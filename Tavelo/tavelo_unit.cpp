// The main window: design, creation and wiring, resize layout, refocus timer.
#include "tavelo_unit.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>

#include "lcommunicator_commands.h"
#include "lini_manager_unit.h"
#include "lini_manager_unit_servers.h"
#include "qgrid_widget.h"
#include "qmessagebox_box.h"
#include "qserver_status_panel.h"
#include "qudp_component.h"
#include "qwindow_focus.h"

TTavelo_Form* Tavelo_Form = nullptr;
TClientCommunicator* ArticlesComm = nullptr;
TClientCommunicator* GestionComm = nullptr;
TClientCommunicator* ComptaComm = nullptr;

namespace {

QString ToQ(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A designed grid: default row height 24, cell editing on.
TQStringGrid* NewDesignGrid(QWidget* parent, const char* name) {
  TQStringGrid* grid = new TQStringGrid(parent);
  grid->setObjectName(name);
  grid->SetDefaultRowHeight(24);
  grid->SetEditingOption(true);
  return grid;
}

// The character a scanner sends for the group separator of GS1 codes when it cannot send the
// separator itself ([general] ScannerGroupSeparator), or empty. The key is optional: its
// absence is not reported; a value that could be part of a code is refused with a warning.
QString ReadScannerGroupSeparator(const TIniManager& Ini) {
  const QString gs = ToQ(Ini.GetOptional("general", CONST_SCANNER_GROUP_SEPARATOR_KEY));
  if (gs.size() == 1 && GS1SeparatorStandInAllowed(gs[0].unicode(), gs[0].isPrint(),
                                                   gs[0].isLetterOrNumber() || gs[0].isSpace()))
    return gs;
  if (!gs.isEmpty())
    M->Warning(
        "TTavelo_Form.FormCreate:ScannerGroupSeparator doit etre un seul signe qu'un code ne "
        "contient jamais (ni lettre, ni chiffre, ni signe permis dans un lot GS1, ni @ , ] ; "
        "par exemple # $ ~ | ^) : ",
        gs.toStdString());
  return {};
}

}  // namespace

TTavelo_Form::TTavelo_Form(QWidget* parent) : QWidget(parent) {
  Tavelo_Form = this;
  BuildDesign();
  // Every key of the application passes here first: what the scanner types into another
  // control or window of the station goes on to the entry field.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  FormCreate();
}

TTavelo_Form::~TTavelo_Form() {
  // The decoder reads the article grid and the links use the socket components: release them
  // before the wrappers and the widgets they rely on.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  BackToSaisie_Timer.reset();
  if (BCM == fBCM.get()) BCM = nullptr;
  fBCM.reset();
  ServerStatus.OnChange = nullptr;
  fDeskReports.reset();
  ArticlesComm = GestionComm = ComptaComm = nullptr;
  fArticlesComm.reset();
  fGestionComm.reset();
  fComptaComm.reset();
  MyRechercheResults_StringGrid.reset();
  MyArticles_StringGrid.reset();
  MyRechercheArticles_StringGrid.reset();
  FollowedFactures.reset();
  StockFactures.reset();
  if (Tavelo_Form == this) Tavelo_Form = nullptr;
}

// The controls, their texts, fonts and handlers. Where they go is FormResize's: here only the
// sizes it keeps (the entry field's height, the buttons) and the hidden article grid.
void TTavelo_Form::BuildDesign() {
  setWindowTitle("Tavelo");
  move(0, 31);
  resize(1125, 716);
  setAutoFillBackground(true);

  RechercheResults_StringGrid = NewDesignGrid(this, "RechercheResults_StringGrid");
  // Set before the grid wrapper exists: the wrapper paints each cell, then chains to this.
  RechercheResults_StringGrid->Events().OnDrawCell =
      [this](int32_t ACol, int32_t ARow, const TGridRect& Rect, TGridDrawState State,
             IGridCanvas& Canvas) { PaintVerdict(ACol, ARow, Rect, State, Canvas); };

  BarCode_Edit = new QLineEdit(this);
  BarCode_Edit->setObjectName("BarCode_Edit");
  BarCode_Edit->resize(248, 25);

  FollowedFactures_Memo = new QPlainTextEdit(this);
  FollowedFactures_Memo->setObjectName("FollowedFactures_Memo");
  {
    QFont f("Sans");
    f.setPixelSize(21);
    FollowedFactures_Memo->setFont(f);
  }

  MultiCode_Label = new QLabel(this);
  MultiCode_Label->setObjectName("MultiCode_Label");
  SetCaption(MultiCode_Label, "-");

  MultiDesignation_Label = new QLabel(this);
  MultiDesignation_Label->setObjectName("MultiDesignation_Label");
  SetCaption(MultiDesignation_Label, "-");

  Peremption_Label = new QLabel(this);
  Peremption_Label->setObjectName("Peremption_Label");
  {
    QFont f("Sans");
    f.setPixelSize(37);
    Peremption_Label->setFont(f);
    fExpiryFont = f;
    QPalette p = Peremption_Label->palette();
    p.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Peremption_Label->setPalette(p);
  }
  SetCaption(Peremption_Label, "-");

  Button1 = new QPushButton("Test Pharmacies", this);
  Button1->setObjectName("Button1");
  Button1->resize(115, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  Button2 = new QPushButton("Test CIP", this);
  Button2->setObjectName("Button2");
  Button2->resize(75, 25);
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

  Articles_StringGrid = NewDesignGrid(this, "Articles_StringGrid");
  Articles_StringGrid->setGeometry(128, 392, 72, 72);
  Articles_StringGrid->setVisible(false);

  Recherche_Articles_StringGrid = NewDesignGrid(this, "Recherche_Articles_StringGrid");
  {
    QFont f("Sans");
    f.setPixelSize(11);
    Recherche_Articles_StringGrid->setFont(f);
    Recherche_Articles_StringGrid->horizontalHeader()->setFont(f);
  }

  LoadStockFacts = new QPushButton("Charge Factures pour Stock", this);
  LoadStockFacts->setObjectName("LoadStockFacts");
  LoadStockFacts->resize(200, 25);
  LoadStockFacts->setVisible(false);

  Button3 = new QPushButton("Montre Factures Stock", this);
  Button3->setObjectName("Button3");
  Button3->resize(168, 25);
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });

  Button4 = new QPushButton("O", this);
  Button4->setObjectName("Button4");
  Button4->resize(18, 25);
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });

  Verdict_Label = new QLabel(this);
  Verdict_Label->setObjectName("Verdict_Label");
  Verdict_Label->setAlignment(Qt::AlignCenter);
  Verdict_Label->setAutoFillBackground(true);
  Verdict_Label->setAttribute(Qt::WA_TransparentForMouseEvents);
  Verdict_Label->hide();
  // The labels change size with their texts: the mark keeps clear of them.
  for (QLabel* label : {MultiCode_Label, MultiDesignation_Label, Peremption_Label})
    label->installEventFilter(this);

  ServerStatus_Panel = new TQServerStatusPanel(this);
  ArticlesWait_Label = new TQArticlesWaitNotice(this);

  BackToSaisie_Timer = NewTimer();
  BackToSaisie_Timer->SetInterval(1000);
  BackToSaisie_Timer->SetOnTimer([this](ITimer* Sender) { BackToSaisie_TimerTimer(Sender); });
  BackToSaisie_Timer->SetEnabled(true);

  Articles_UDP = new TQUdpComponent(this);
  Articles_UDP->setObjectName("Articles_UDP");
  Gestion_UDP = new TQUdpComponent(this);
  Gestion_UDP->setObjectName("Gestion_UDP");
  Compta_UDP = new TQUdpComponent(this);
  Compta_UDP->setObjectName("Compta_UDP");

  QWidget::setTabOrder(RechercheResults_StringGrid, BarCode_Edit);
  QWidget::setTabOrder(BarCode_Edit, FollowedFactures_Memo);
  QWidget::setTabOrder(FollowedFactures_Memo, Button1);
  QWidget::setTabOrder(Button1, Button2);
  QWidget::setTabOrder(Button2, Articles_StringGrid);
  QWidget::setTabOrder(Articles_StringGrid, Recherche_Articles_StringGrid);
  QWidget::setTabOrder(Recherche_Articles_StringGrid, LoadStockFacts);
  QWidget::setTabOrder(LoadStockFacts, Button3);
  QWidget::setTabOrder(Button3, Button4);
  // A click on a button leaves the keyboard where it was: on the entry field.
  for (QPushButton* b : {Button1, Button2, Button3, Button4, LoadStockFacts})
    b->setFocusPolicy(Qt::NoFocus);

  // Only the window's own background turns red until the article list arrives: the controls
  // keep their frames and grid lines (the labels have no background and show the window's).
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (qobject_cast<QLabel*>(child)) continue;
    QPalette p = child->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Window));
    child->setPalette(p);
  }
}

void TTavelo_Form::FormCreate() {
  M->Show("DESACTIVE LES TRACES !!");

  auto ini = std::make_unique<TIniManager>(CONST_PARAMETRES_FILENAME);

  SetFormColorRed();

  MyArticles_StringGrid = std::make_unique<TMyStringGrid>(Articles_StringGrid, nullptr);
  MyArticles_StringGrid->SetColCount(4);
  MyArticles_StringGrid->SetFixedCols(1);
  MyArticles_StringGrid->SetTitles(CONST_ARTICLES_STRINGGRID_TITLES);

  MyRechercheResults_StringGrid =
      std::make_unique<TMyStringGrid>(RechercheResults_StringGrid, nullptr);
  MyRechercheResults_StringGrid->SetColCount(4);
  MyRechercheResults_StringGrid->SetRowCount(CONST_RECHERCHE_NB_DISPLAYED_LINES);
  MyRechercheResults_StringGrid->SetTitles(CONST_TAVELO_TITLES);
  // Its columns follow the fonts its lines are painted with (FitResultsColumns).
  MyRechercheResults_StringGrid->SetAutoSizeFlag(false);

  MyRechercheArticles_StringGrid =
      std::make_unique<TMyStringGrid>(Recherche_Articles_StringGrid, nullptr);
  MyRechercheArticles_StringGrid->SetColCount(4);
  MyRechercheArticles_StringGrid->SetRowCount(2);
  MyRechercheArticles_StringGrid->SetTitles(CONST_ARTICLES_INCONNUS_GRID_TITLES);

  FollowedFactures = std::make_unique<TMyList<TFacture>>("");
  StockFactures = std::make_unique<TMyList<TFacture>>("");

  struct TLinkSetting {
    TQUdpComponent* Component;
    TServerSetting Setting;
    void (*Handler)(const std::string&, const std::string&);
    std::unique_ptr<TClientCommunicator>* Owner;
    TClientCommunicator** Global;
  };
  const TLinkSetting links[] = {
      {Articles_UDP, CONST_SERVER_SETTINGS[0], &OnReceiveArticles, &fArticlesComm, &ArticlesComm},
      {Gestion_UDP, CONST_SERVER_SETTINGS[1], &OnReceiveGestion, &fGestionComm, &GestionComm},
      {Compta_UDP, CONST_SERVER_SETTINGS[2], &OnReceiveCompta, &fComptaComm, &ComptaComm},
  };
  for (const TLinkSetting& link : links) {
    // Port, then address, with their reports; a bad value is said before the link is built.
    const TServerEndpoint server = ReadServerSetting(*ini, link.Setting, fSettingsProblems);
    *link.Owner = std::make_unique<TClientCommunicator>(link.Component, server.Address, server.Port,
                                                        link.Handler, "");
    *link.Global = link.Owner->get();
  }

  fScanKeys = TScanKeys(ReadScannerGroupSeparator(*ini).toStdString());
  fReadOtherLayout =
      SettingSwitchedOn(ini->GetOptional("general", CONST_SCANNER_READ_OTHER_LAYOUT_KEY));

  std::string reportsWarning;
  TDeskReportsSettings reports =
      ReadDeskReportsSettings(ini->GetOptional("general", CONST_JOURNAL_JOURS_KEY),
                              ini->GetOptional("general", CONST_RENVOI_FAITS_KEY), &reportsWarning);
  // The site key: the file the settings name, else the site's usual place; none there, none.
  reports.SiteKeyPath = ini->GetOptional("general", CONST_CLE_SITE_KEY);
  if (reports.SiteKeyPath.empty()) reports.SiteKeyPath = CONST_SITE_KEY_PATH;
  if (!reportsWarning.empty()) M->Warning("TTavelo_Form.FormCreate:", reportsWarning);
  ServerStatus.OnChange = [this] {
    ServerStatus_Panel->Show(ServerStatus);
    ArticlesWait_Label->Show(ServerStatus);
  };
  fDeskReports = std::make_unique<TDeskReports>(
      TDeskReports::TLinks{ArticlesComm, GestionComm, ComptaComm}, &ServerStatus, reports);
  ArticlesWait_Label->Show(ServerStatus);

  ArticlesComm->SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  GestionComm->SendWithLengthManagement(CMD_LISTEFACTURESPOURCONTROLESTOCK,
                                        CMD_LISTEFACTURESPOURCONTROLESTOCK);

  fBCM = std::make_unique<TBarCodeManager>(MyArticles_StringGrid.get());
  BCM = fBCM.get();

  fVerdictSoundOn = !SoundSwitchedOff(ini->GetOptional("general", CONST_SON_VERDICT_KEY));
  ini.reset();

  SetCaption(Peremption_Label, "-");
  Peremption_Label->hide();
  Button1->hide();
  Button2->hide();
  Button3->hide();

  showMaximized();
  // The first scan goes to the entry field, not to the first control of the tab order.
  BarCode_Edit->setFocus();
  repaint();
}

void TTavelo_Form::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TTavelo_Form::FormResize() {
  const int W = width();
  const int H = height();

  // Results grid on the left, 8/11 of the width, above the entry field and the labels.
  const int gridWidth = 8 * W / 11;
  const int gridHeight = H -
                         (BarCode_Edit->height() + MultiCode_Label->height() +
                          MultiDesignation_Label->height() + Peremption_Label->height()) -
                         25;
  RechercheResults_StringGrid->setGeometry(5, 5, std::max(0, gridWidth), std::max(0, gridHeight));

  const int rowHeight =
      RechercheResults_StringGrid->GetClientHeight() / CONST_RECHERCHE_NB_DISPLAYED_LINES;
  RechercheResults_StringGrid->SetDefaultRowHeight(rowHeight);
  fFontSizeNormal = rowHeight / 2 - 1;
  fFontSizeBig = rowHeight / 2 + 1;
  if (MyRechercheResults_StringGrid) {
    for (int32_t c : {1, 2, 3, 0})
      MyRechercheResults_StringGrid->SetCellFontSize(c, 0, fFontSizeNormal);
    MyRechercheResults_StringGrid->AutoSize();
    FitResultsColumns();
  }

  const int gridLeft = RechercheResults_StringGrid->x();
  const int gridW = RechercheResults_StringGrid->width();
  const int gridH = RechercheResults_StringGrid->height();
  const int rightLeft = gridLeft + gridW + 5;
  const int rightWidth = std::max(0, W - gridW - 15);
  const int rightHeight = std::max(0, (H - BarCode_Edit->height()) / 2 - 15);

  FollowedFactures_Memo->setGeometry(rightLeft, 5, rightWidth, rightHeight);
  {
    QFont f = FollowedFactures_Memo->font();
    f.setPointSize(8);
    FollowedFactures_Memo->setFont(f);
  }

  Recherche_Articles_StringGrid->setGeometry(
      rightLeft, FollowedFactures_Memo->y() + FollowedFactures_Memo->height() + 5, rightWidth,
      rightHeight);
  if (MyRechercheArticles_StringGrid) MyRechercheArticles_StringGrid->AutoSize();
  // The servers' states in the band under the possible-articles grid.
  const int statusTop =
      Recherche_Articles_StringGrid->y() + Recherche_Articles_StringGrid->height() + 5;
  ServerStatus_Panel->setGeometry(rightLeft, statusTop, rightWidth, std::max(0, H - statusTop - 5));

  BarCode_Edit->setGeometry(5, gridH + 10, gridW, BarCode_Edit->height());
  const int belowEdit = BarCode_Edit->y() + BarCode_Edit->height() + 5;

  Button4->move(BarCode_Edit->x() + BarCode_Edit->width() - Button4->width(), belowEdit);

  MultiCode_Label->move(5, belowEdit);
  MultiDesignation_Label->move(5, MultiCode_Label->y() + MultiCode_Label->height() + 5);
  Peremption_Label->move(5, MultiDesignation_Label->y() + MultiDesignation_Label->height() + 5);

  Button1->move(W / 3, belowEdit);
  Button2->move(Button1->x() + Button1->width() + 5, belowEdit);
  Button3->move(Button2->x() + Button2->width() + 5, belowEdit);
  LoadStockFacts->move(Button1->x(), Button1->y() + Button1->height() + 5);
  PlaceVerdict();
  ArticlesWait_Label->PlaceOver(RechercheResults_StringGrid->geometry());
}

void TTavelo_Form::BackToSaisie_TimerTimer(ITimer*) {
  if (!Tavelo_Form || !Tavelo_Form->isVisible()) return;
  // Keys go to the active window: when another window of the station has them (the trace
  // window), the main window takes them back. An open box or popup keeps them; another
  // program keeps them too.
  // However it got there (a click, a key, the window manager, another program): the toolkit's
  // own activation may be refused by the X server, so the keyboard is asked for afresh.
  QWidget* active = QApplication::activeWindow();
  if (active && active != Tavelo_Form && !QApplication::activeModalWidget() &&
      !QApplication::activePopupWidget())
    TakeKeyboardFocus(Tavelo_Form);
  Tavelo_Form->BarCode_Edit->setFocus();
}

void TTavelo_Form::Button4Click() {
  BackToSaisie_Timer->SetEnabled(!BackToSaisie_Timer->Enabled());
}

bool TTavelo_Form::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (watched == BarCode_Edit) return EntryKeyPress(*keyEvent);
    // A scanner key that reached another control or window of the station (the memo, a grid,
    // the trace window, the message box): the entry field takes it now, in its turn.
    // The window itself only when nothing in it has the focus: a key the entry field left
    // alone comes back up to the window and stays there.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget != this || !focusWidget()) && IsScannerKey(*keyEvent)) {
      QKeyEvent copy(QEvent::KeyPress, keyEvent->key(), keyEvent->modifiers(),
                     keyEvent->nativeScanCode(), keyEvent->nativeVirtualKey(),
                     keyEvent->nativeModifiers(), keyEvent->text(), keyEvent->isAutoRepeat(),
                     static_cast<quint16>(keyEvent->count()));
      QCoreApplication::sendEvent(BarCode_Edit, &copy);
      return true;
    }
  }
  if (watched == MultiCode_Label || watched == MultiDesignation_Label ||
      watched == Peremption_Label) {
    const QEvent::Type t = event->type();
    if (t == QEvent::Resize || t == QEvent::Move || t == QEvent::Show || t == QEvent::Hide)
      PlaceVerdict();
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// The X state's bit for the Lock (Caps Lock), in the native modifiers of an xcb key event.
constexpr quint32 kXLockMask = 0x2;

TScanKey ScanKeyOf(const QKeyEvent& Event) {
  TScanKey k;
  k.Text = Event.text().toStdString();
  k.Ctrl = (Event.modifiers() & Qt::ControlModifier) != 0;
  k.Shift = (Event.modifiers() & Qt::ShiftModifier) != 0;
  // Only the X server's events say whether Caps Lock is on; a key made by the program itself
  // (no native scan code) says nothing.
  static const bool x11 = QGuiApplication::platformName() == "xcb";
  if (x11 && Event.nativeScanCode() != 0)
    k.CapsLock = (Event.nativeModifiers() & kXLockMask) != 0 ? TCapsLock::On : TCapsLock::Off;
  k.PhysicalKey = Event.nativeScanCode();
  switch (Event.key()) {
    case Qt::Key_Return:
      k.Name = TScanKeyName::Return;
      break;
    case Qt::Key_Enter:
      k.Name = TScanKeyName::Enter;
      break;
    case Qt::Key_Tab:
      k.Name = TScanKeyName::Tab;
      break;
    case Qt::Key_Backtab:
      k.Name = TScanKeyName::Backtab;
      break;
    case Qt::Key_BracketRight:
      k.Name = TScanKeyName::BracketRight;
      break;
    case Qt::Key_Dollar:
      k.Name = TScanKeyName::Dollar;
      break;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
      k.Name = TScanKeyName::Modifier;
      break;
    default:
      break;
  }
  return k;
}

}  // namespace

bool TTavelo_Form::EntryKeyPress(QKeyEvent& Event) {
  // The deliberate key that dismisses the messages; no scanner sends it.
  if (Event.key() == Qt::Key_Escape) {
    if (TQtMessageBox* box = InstalledQtMessageBox()) box->Dismiss();
    return true;
  }
  const TScanKey key = ScanKeyOf(Event);
  if (BarCode_Edit->text().isEmpty()) fScanCase.Clear();
  // Typed at the field's end: the scanner's case is kept beside what the field shows.
  const bool atEnd = !BarCode_Edit->hasSelectedText() &&
                     BarCode_Edit->cursorPosition() == BarCode_Edit->text().size();
  switch (fScanKeys.Classify(key, BarCode_Edit->text().isEmpty())) {
    case TScanKeyAction::Type:
      if (key.Name != TScanKeyName::Modifier) {
        bool printable = !Event.text().isEmpty();
        for (const QChar c : Event.text()) printable = printable && c.isPrint();
        if (printable && atEnd)
          fScanCase.Typed(key);
        else if (printable || Event.key() == Qt::Key_Backspace || Event.key() == Qt::Key_Delete ||
                 Event.matches(QKeySequence::Paste) || Event.matches(QKeySequence::Cut) ||
                 Event.matches(QKeySequence::Undo) || Event.matches(QKeySequence::Redo))
          fScanCase.Edited();
      }
      return false;
    case TScanKeyAction::GroupSeparator:
      // The field drops control characters: the group separator is put in here.
      if (atEnd)
        fScanCase.Typed({std::string(1, CONST_GS1_GROUP_SEPARATOR)});
      else
        fScanCase.Edited();
      BarCode_Edit->insert(QString(QChar(CONST_GS1_GROUP_SEPARATOR)));
      return true;
    case TScanKeyAction::EndScan: {
      char Key = 13;
      BarCode_EditKeyPress(BarCode_Edit, Key);
      return true;
    }
    case TScanKeyAction::Drop:
      return true;
  }
  return false;
}

bool TTavelo_Form::IsScannerKey(const QKeyEvent& Event) const {
  switch (Event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
      return true;
    default:
      break;
  }
  if (IsGroupSeparatorChord(ScanKeyOf(Event))) return true;
  const QString text = Event.text();
  if (text.isEmpty()) return false;
  // The endings and the separator as characters; other control characters (Ctrl+C, Ctrl+A,
  // Backspace) stay with the control that has the keyboard.
  if (text == "\r" || text == "\n" || text == "\t" ||
      text == QString(QChar(CONST_GS1_GROUP_SEPARATOR)))
    return true;
  for (const QChar c : text)
    if (!c.isPrint()) return false;
  return true;
}

void TTavelo_Form::SetCaption(QLabel* aLabel, const std::string& aText) {
  // Designations and codes come from outside: shown as they are, never as markup.
  aLabel->setTextFormat(Qt::PlainText);
  aLabel->setText(ToQ(aText));
  aLabel->adjustSize();
}

std::string TTavelo_Form::Caption(const QLabel* aLabel) {
  return aLabel->text().toStdString();
}

std::vector<std::string> TTavelo_Form::MemoLines() const {
  std::vector<std::string> lines;
  const QTextDocument* doc = FollowedFactures_Memo->document();
  if (doc->isEmpty()) return lines;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    lines.push_back(b.text().toStdString());
  return lines;
}

void TTavelo_Form::SetFormColorRed() {
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(255, 0, 0));
  setPalette(p);
}

void TTavelo_Form::SetFormColorDefault() {
  QPalette p = palette();
  p.setColor(QPalette::Window, QApplication::palette(this).color(QPalette::Window));
  setPalette(p);
  update();
}

bool TTavelo_Form::IsFormColorRed() const {
  return palette().color(QPalette::Window) == QColor(255, 0, 0);
}

void TTavelo_Form::SendToServer(TClientCommunicator* aComm, const std::string& aMsg,
                                const std::string& aWord) {
  if (fDeskReports)
    fDeskReports->Send(aComm, aMsg, aWord);
  else if (aComm)
    aComm->SendWithLengthManagement(aMsg, aWord);
}

void TTavelo_Form::Button3Click() {
  for (int32_t i = 0; i < StockFactures->GetCount(); ++i) {
    const TFacture* f = StockFactures->At(i);
    if (!f) continue;
    FollowedFactures_Memo->appendPlainText(ToQ(f->FactureCode + "  " + f->ClientSociete));
  }
}
