// The station's main window. One entry field, BarCode_Edit, takes every scan and typed input;
// on Enter the key handler classifies it (known article, invoice barcode or number, unknown
// number, designation words, line number of a candidate) and runs the product checks, the
// invoice follow-up or the designation search, then watches the scan history for the
// four-scan sequence that teaches a new barcode. The results grid is a scrolling log of
// styled lines (separator, article, wanted, stock) whose last row carries the verdict of a
// product scan (green: wanted; red: anything else), painted as a frame around the cell so
// that the text keeps its contrast; a large mark says the verdict and its reason. The window talks
// to three back-office servers through ArticlesComm, GestionComm and ComptaComm; their replies
// reach it through the plain functions OnReceiveArticles, OnReceiveGestion and OnReceiveCompta.
// Creation wires everything (settings, grids, lists, links, start-up requests, decoder) and
// shows the window maximized; it stays red until the article list has arrived.
#pragma once
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lbarcode_unit.h"
#include "lcommunicator_unit.h"
#include "ldesk_reports_unit.h"
#include "lgestionutils_unit.h"
#include "lmystringgrid_unit.h"
#include "lscan_flow_unit.h"
#include "lscan_keys_unit.h"
#include "lsound_unit.h"
#include "lstring_manager_unit.h"
#include "ltimer_unit.h"
#include "ltrace_unit.h"
#include "ltypes_unit.h"
#include "lverdict_unit.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TQArticlesWaitNotice;
class TQServerStatusPanel;
class TQStringGrid;
class TQUdpComponent;

inline constexpr const char* CONST_PARAMETRES_FILENAME = "./Data/Parametres.ini";
// Key of [general]: a character the scanner sends for the GS1 group separator.
inline constexpr const char* CONST_SCANNER_GROUP_SEPARATOR_KEY = "ScannerGroupSeparator";
// Key of [general]: read the scans typed in the other keyboard layout (QWERTY / AZERTY) as
// the scanner meant them; off unless it says on.
inline constexpr const char* CONST_SCANNER_READ_OTHER_LAYOUT_KEY = "ScannerReadOtherLayout";
// What the window says, in large text, of a scan typed in the other keyboard layout.
inline constexpr const char* CONST_DISPOSITIONS_DIFFERENTES =
    "Douchette et clavier : dispositions différentes";
// What the window says, in large text, of a scan whose lot Caps Lock made unreadable.
inline constexpr const char* CONST_VERR_MAJ_ACTIVE = "Verr. Maj. activé";
// Beside an invoice asked for whose reply has not come yet, in the followed-invoices area.
inline constexpr const char* CONST_FACTURE_EN_ATTENTE = "(en attente)";
inline constexpr const char* CONST_ARTICLES_STRINGGRID_TITLES = "code;designation;code-barre";
inline constexpr const char* CONST_TAVELO_TITLES = "Voulus;Descriptif;Facture";
inline constexpr const char* CONST_ARTICLES_INCONNUS_GRID_TITLES = "Idx;Code;Designation";
inline constexpr int32_t CONST_RECHERCHE_NB_DISPLAYED_LINES = 22;

// Colours of the results grid (0x00BBGGRR).
inline constexpr TColor RGBColor(uint32_t R, uint32_t G, uint32_t B) {
  return R | (G << 8) | (B << 16);
}
inline constexpr TColor CONST_COULEUR_ARTICLE = RGBColor(176, 73, 23);
inline constexpr TColor CONST_COULEUR_VOULU_QUANTITE = RGBColor(21, 197, 126);
inline constexpr TColor CONST_COULEUR_VOULU_CLIENT = RGBColor(151, 2, 198);
inline constexpr TColor CONST_COULEUR_STOCK_QUANTITE = RGBColor(221, 17, 126);
inline constexpr TColor CONST_COULEUR_STOCK_CLIENT = RGBColor(151, 151, 151);
// The verdict colours: the toolkit's standard green and red.
inline constexpr TColor CONST_COULEUR_VERDICT_BON = RGBColor(0, 128, 0);
inline constexpr TColor CONST_COULEUR_VERDICT_MAUVAIS = RGBColor(255, 0, 0);
// Column of the results grid that carries the verdict.
inline constexpr int32_t CONST_VERDICT_COL = 2;

// Invoice texts of the management server: header fields, then five fields per line.
inline constexpr const char* CONST_FACTURE_ONCE_FIELDS = "code;date;client;societe;port";
inline constexpr const char* CONST_FACTURE_REPEATED_FIELDS =
    "code;designation;quantite;prix_unit;onsenfout";

class TTavelo_Form : public QWidget {
  Q_OBJECT
 public:
  // Builds the designed window, makes itself Tavelo_Form and runs FormCreate.
  explicit TTavelo_Form(QWidget* parent = nullptr);
  // Releases the decoder, the links, the grid wrappers and the lists; clears the globals.
  ~TTavelo_Form() override;

  // ---- controls and fields, in declared order ----
  QLineEdit* BarCode_Edit = nullptr;
  QPushButton* Button1 = nullptr;  // "Test Pharmacies"
  QPushButton* Button2 = nullptr;  // "Test CIP"
  QPushButton* Button3 = nullptr;  // "Montre Factures Stock"
  QPushButton* Button4 = nullptr;  // "O"
  QPushButton* LoadStockFacts = nullptr;
  TQUdpComponent* Compta_UDP = nullptr;
  QLabel* MultiCode_Label = nullptr;
  QLabel* MultiDesignation_Label = nullptr;
  QLabel* Peremption_Label = nullptr;
  QPlainTextEdit* FollowedFactures_Memo = nullptr;
  TQUdpComponent* Articles_UDP = nullptr;
  TQUdpComponent* Gestion_UDP = nullptr;
  TQStringGrid* Articles_StringGrid = nullptr;
  TQStringGrid* RechercheResults_StringGrid = nullptr;
  std::unique_ptr<ITimer> BackToSaisie_Timer;
  TQStringGrid* Recherche_Articles_StringGrid = nullptr;
  std::unique_ptr<TMyStringGrid> MyRechercheResults_StringGrid;
  std::unique_ptr<TMyStringGrid> MyArticles_StringGrid;
  std::unique_ptr<TMyStringGrid> MyRechercheArticles_StringGrid;
  std::unique_ptr<TMyList<TFacture>> FollowedFactures;
  std::unique_ptr<TMyList<TFacture>> StockFactures;
  std::string StockFactureNames;
  int32_t fFontSizeNormal = 0;
  int32_t fFontSizeBig = 0;
  std::string LastCIP;
  // Invoices asked for by a scan whose reply has not come yet, in order; shown after the
  // followed invoices until the reply comes.
  std::vector<std::string> AwaitedInvoices;
  // The verdict of the last product scan, large, in its colour and in words with its reason,
  // under the entry field; hidden from the next Enter until the next verdict.
  QLabel* Verdict_Label = nullptr;
  // The three servers' states (and a journal fault) at the bottom right; the large notice over
  // the results while the article list has not arrived. Both follow ServerStatus.
  TQServerStatusPanel* ServerStatus_Panel = nullptr;
  TQArticlesWaitNotice* ArticlesWait_Label = nullptr;
  TServerStatus ServerStatus;
  // The verdict shown last (for the tests and the trace).
  TVerdictMark LastVerdict() const { return fLastVerdict; }
  // The text a cell of the results grid is painted with: the cell's text, a designation cut
  // at its end when its cell is too narrow.
  std::string ResultText(int32_t ACol, int32_t ARow) const;
  // The room a cell of the results grid keeps on each side of its text.
  static constexpr int32_t CONST_RESULTS_MARGIN = 3;

  // ---- shell ----
  void FormCreate();
  void FormResize();
  // Gives the focus back to BarCode_Edit while the window is visible.
  void BackToSaisie_TimerTimer(ITimer* Sender = nullptr);
  void Button4Click();
  // Whether the verdicts are heard (the settings key CONST_SON_VERDICT_KEY; on unless it says
  // off).
  bool VerdictSoundOn() const { return fVerdictSoundOn; }
  // What was wrong in the server settings read at creation, one line each (the trace window
  // does not exist then: the program entry writes them into it).
  const std::vector<std::string>& SettingsProblems() const { return fSettingsProblems; }
  // Writes them into the trace (and the trace file) as warnings, once the trace window exists.
  void TraceSettingsProblems() const {
    for (const std::string& problem : fSettingsProblems) M->Warning(problem);
  }

  // Sends a request on one of the three links through the desk's reports: a report is
  // journaled first and, when it is a fact, sent again if its server missed it.
  void SendToServer(TClientCommunicator* aComm, const std::string& aMsg, const std::string& aWord);
  TDeskReports* DeskReports() const { return fDeskReports.get(); }
  // True for the reply to the desk's probe of a server: it only said the server answers.
  bool TakeProbeReply(TServer S, const std::string& theId) {
    return fDeskReports && fDeskReports->TakeProbeReply(S, theId);
  }

  // ---- scan dispatcher ----
  // Key is the typed character; Enter (13) is handled and set to 0, others are left alone.
  void BarCode_EditKeyPress(QObject* Sender, char& Key);
  void Button1Click();
  void Button2Click();

  // ---- product checks ----
  std::string BipCIP(const std::string& theCIP);
  void CheckCIP(const std::string& aCIP);
  void AjouterLigneResultatRecherche(const std::string& laLigne);
  void CheckPeremption(TDateTime aDateTime);
  void EnregistreCIP13(const std::string& aCode, const std::string& aCIP13);
  void EnregistreLotEtPeremption(const std::string& aCode, const std::string& aDesignation,
                                 const std::string& aLot, TDateTime aPeremption,
                                 const std::string& aFactConcernees);

  // ---- invoice follow-up ----
  void BipFacture(const std::string& theFact);
  void AfficherFacturesSuivies();
  // The reply for theFact has come: true when it was awaited (it is no longer).
  bool ReceiveAwaitedInvoice(const std::string& theFact);
  void Button3Click();

  // ---- article list ----
  void UpdateBarcodesFromString(TMyStringGrid* aStrGrd, const std::string& aStr, char aSep);

  // ---- helpers shared by the handlers ----
  // Sets a label's caption and sizes the label to it.
  static void SetCaption(QLabel* aLabel, const std::string& aText);
  static std::string Caption(const QLabel* aLabel);
  // The lines of FollowedFactures_Memo.
  std::vector<std::string> MemoLines() const;
  // Window background: red until the article list arrives, then the default colour.
  void SetFormColorRed();
  void SetFormColorDefault();
  bool IsFormColorRed() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Keys of the entry field (endings, group separator), scanner keys typed into any other
  // control or window of the station (sent on to the entry field), the labels' moves.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildDesign();
  // Styles the last row of the results grid as one kind of line.
  void StyleArticleLine();
  // The labels and the separator and designation lines of the article at that grid row.
  void ShowArticle(const std::string& Code, int32_t ArticleRow);
  void StyleFactureLine(TColor QuantiteColor, TColor ClientColor);
  // Adds a wanted (or stock) line for one invoice line and styles it.
  void AddInvoiceLine(const TResultLine& Line);
  // Sets the verdict colour on the last row of the results grid.
  void MarkVerdict(TColor Verdict);
  // Shows a verdict: the colour of the results grid's last row, painted at once, the large
  // mark with its reason and the sound.
  void ShowVerdict(const TVerdictMark& Verdict);
  // A scan that names no article (or is not read, for Reason): the mark "inconnu" and its
  // sound; the grid's last row loses the previous scan's verdict colour.
  void ShowUnknown(TVerdictReason Reason = TVerdictReason::Unknown);
  // Paints the verdict of the results grid: a frame of its colour around the verdict cell,
  // a band in the fixed column, after the grid's own painting of the cell; a designation too
  // wide for its cell is painted again, cut at its end.
  void PaintVerdict(int32_t ACol, int32_t ARow, const TGridRect& Rect, TGridDrawState State,
                    IGridCanvas& Canvas);
  // The results grid's column widths for its size and the lines it shows: quantities and
  // invoice numbers whole, the designations the rest.
  void FitResultsColumns();
  // Places the large mark in the free band under the entry field: right of the labels, left
  // of "O", never over a control.
  void PlaceVerdict();
  // The rows of the article grid whose "code" begins with aCode.
  void FindArticleRows(const std::string& aCode, TGridResultList& Rows) const;
  // What an Enter was to the teaching of a new barcode: a known article (case 1), an
  // unrecognised number (case 6), or anything else, which ends a teaching under way.
  using TTeachingStep = TBarcodeTeaching::TStep;
  TBarcodeTeaching fTeaching;
  // After every Enter: prompts for, or records, a barcode taught by the four inputs unknown,
  // known, the same unknown, the same known, in a row.
  void TeachNewBarcode(const std::string& WorkingCode, TTeachingStep Step);
  // After a product scan of article Code: shows and traces the serial number of the scanned
  // DataMatrix, or says why its lot was not read or was refused (then false: report nothing).
  // Pack: what the DataMatrix says (an expired pack's warning stays on screen).
  bool ReportSerialOrUnreadLot(const std::string& Code, const TPackFacts& Pack);
  // A known article scanned (Code: the working code): its verdict, expiry warning, serial or
  // lot refusal, then its CIP13 and lot reports.
  void ScanArticle(const std::string& Code, bool CaseUnknown);
  // Words sought in the designations: none, one article (scanned), or the candidates listed.
  void SearchDesignation(const std::string& Code);
  // Each entry typed in the entry field and Enter, in order (the diagnostic buttons).
  void EnterSeries(QObject* Sender, const std::vector<std::string>& Entries);
  // A report of the scan flow, on the link of its server.
  void SendReport(const TScanReport& Report);
  // BipCIP with what the scan's DataMatrix says of the pack.
  std::string BipCIP(const std::string& theCIP, const TPackFacts& Pack);
  // A key of the entry field: typed, the group separator, the end of a scan, or nothing.
  bool EntryKeyPress(QKeyEvent& Event);
  // A key pressed in another control or window of the station that the scanner may have
  // sent: handed to the entry field at once, in order.
  bool IsScannerKey(const QKeyEvent& Event) const;
  // A scan typed in the other keyboard layout and not read: says so in large text.
  void ReportLayoutMismatch(const std::string& Entry, TLayoutMismatch Mismatch);
  // Endings and group separator of the scanner ([general] ScannerGroupSeparator).
  TScanKeys fScanKeys;
  bool fReadOtherLayout = false;
  // The letters of the entry under way as the scanner sent them (Caps Lock).
  TScanCase fScanCase;
  // An invoice read twice within a second is read once.
  TRepeatedRead fInvoiceRead;
  TVerdictMark fLastVerdict;
  // The expiry warning's font; the label also shows, smaller, why a lot was not read.
  QFont fExpiryFont;

  // Program-level objects created by FormCreate, released with the window.
  std::unique_ptr<TClientCommunicator> fArticlesComm;
  std::unique_ptr<TClientCommunicator> fGestionComm;
  std::unique_ptr<TClientCommunicator> fComptaComm;
  std::unique_ptr<TBarCodeManager> fBCM;
  std::unique_ptr<TDeskReports> fDeskReports;
  bool fVerdictSoundOn = true;
  std::vector<std::string> fSettingsProblems;
};

// The main window; null until it is created.
extern TTavelo_Form* Tavelo_Form;
// The three server links; created by the main window's creation.
extern TClientCommunicator* ArticlesComm;
extern TClientCommunicator* GestionComm;
extern TClientCommunicator* ComptaComm;

// Reply handlers of the three links.
void OnReceiveArticles(const std::string& theId, const std::string& theMsg);
void OnReceiveGestion(const std::string& theId, const std::string& theMsg);
void OnReceiveCompta(const std::string& theId, const std::string& theMsg);
