// The designation search through the real form: words typed into BarCode_Edit and Enter, on
// a 100,000-article catalogue where exactly N designations hold the words (N = 250, 500,
// 1,000), with five followed invoices that want one candidate in ten, so that CheckCIP adds
// lines to the results grid. The form is offscreen, its timers manual; the invoices are asked
// as the operator asks them and answered by a management server on loopback
// (bench_station.h); no server answers its other links.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_station.h"
#include "bo_formats.h"
#include "generator.h"
#include "lcommunicator_commands.h"
#include "ltrace_unit.h"
#include "tavelo_unit.h"

namespace {

constexpr int32_t kFollowedInvoices = 5;
constexpr int32_t kWantedEvery = 10;  // one candidate in ten is wanted by an invoice

// One set of candidates: its size, the designation word that marks it, the rows it uses
// (index % 100 == Offset, every Stride rows), and what the operator types.
struct TCandidateSet {
  int32_t Count;
  int32_t Stride;
  int32_t Offset;
  const char* Marker;
  const char* Typed;
};
// The three sets use disjoint rows (different offsets modulo 100).
constexpr TCandidateSet kSets[] = {
    {250, 400, 1, "KXAPLEX", "kxaplex forte"},
    {500, 200, 3, "KXBPLEX", "kxbplex forte"},
    {1000, 100, 5, "KXCPLEX", "kxcplex forte"},
};

const TCandidateSet* SetOf(int32_t Count) {
  for (const TCandidateSet& s : kSets)
    if (s.Count == Count) return &s;
  return nullptr;
}

// The generated catalogue with the candidates' designations marked by two words that no
// generated designation holds ("KX" never starts a generated syllable).
std::vector<TBoArticle>& Catalogue() {
  static std::vector<TBoArticle> articles = [] {
    std::vector<TBoArticle> a = BoGenerateArticles(kArticles);
    for (const TCandidateSet& s : kSets)
      for (int32_t j = 0; j < s.Count; ++j) {
        TBoArticle& art = a[static_cast<size_t>(j * s.Stride + s.Offset)];
        art.Designation = std::string(s.Marker) + " FORTE " + art.Designation;
      }
    return a;
  }();
  return articles;
}

// Invoice texts wanting one candidate in ten of every set, spread over the invoices.
std::vector<std::string> FollowedInvoiceTexts() {
  std::vector<TBoInvoice> invoices(kFollowedInvoices);
  for (int32_t i = 0; i < kFollowedInvoices; ++i) {
    TBoInvoice& f = invoices[static_cast<size_t>(i)];
    f.Number = "FA" + std::to_string(60000 + i);
    f.Date = "16/12/2026";
    f.Client = "CL0" + std::to_string(500 + i);
    f.Societe = "PHARMACIE DU PORT " + std::to_string(i);
  }
  int32_t n = 0;
  for (const TCandidateSet& s : kSets)
    for (int32_t j = 0; j < s.Count; j += kWantedEvery, ++n) {
      const TBoArticle& a = Catalogue()[static_cast<size_t>(j * s.Stride + s.Offset)];
      invoices[static_cast<size_t>(n % kFollowedInvoices)].Lines.push_back(
          TBoInvoiceLine{a.Code, a.Designation, 1 + n % 7, "4.20", "0.100"});
    }
  std::vector<std::string> texts;
  for (const TBoInvoice& f : invoices) texts.push_back(BoInvoiceText(f));
  return texts;
}

// The form with the catalogue and the followed invoices; the same for every figure. Released
// by main before the application goes.
// The invoices come from a management server on loopback, asked as the operator asks them.
std::unique_ptr<TBenchGestion> gGestion;
std::unique_ptr<TTavelo_Form> gForm;

TTavelo_Form* Form() {
  if (!gForm) {
    const std::vector<std::string> texts = FollowedInvoiceTexts();
    std::vector<std::string> numbers;
    for (const std::string& t : texts) numbers.push_back(t.substr(0, t.find(';')));
    gGestion = std::make_unique<TBenchGestion>(texts);
    if (!gGestion->Start() || !WriteStationData(41901, gGestion->Port(), 41903)) return nullptr;
    gForm = std::make_unique<TTavelo_Form>();
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, BoArticleListText(Catalogue()));
    FollowInvoicesAsTheStationDoes(gForm.get(), numbers);
  }
  return gForm.get();
}

void Search(TTavelo_Form* form, const char* Typed) {
  form->BarCode_Edit->setText(QString::fromUtf8(Typed));
  char key = 13;
  form->BarCode_EditKeyPress(form->BarCode_Edit, key);
}

// Enter after the words: the search over the designations, the possible-articles grid
// rebuilt with the N candidates, CheckCIP for each (lines for the wanted ones).
void Station_DesignationSearch(benchmark::State& state, int32_t Count) {
  TTavelo_Form* form = Form();
  const TCandidateSet* set = SetOf(Count);
  for (auto _ : state) {
    Search(form, set->Typed);
    // As the next product scan does: a refresh resynchronises the results grid, which
    // otherwise keeps an entry of its fixed column for every line added since the last one.
    state.PauseTiming();
    form->MyRechercheResults_StringGrid->Refresh();
    state.ResumeTiming();
  }
  state.counters["candidates"] = form->MyRechercheArticles_StringGrid->GetRowCount() - 1;
  state.counters["wanted"] = (Count + kWantedEvery - 1) / kWantedEvery;
}

// The form must list exactly N candidates for each set and follow the invoices.
bool Check() {
  TTavelo_Form* form = Form();
  auto fail = [](const std::string& Why) {
    std::fprintf(stderr, "bench_search: %s\n", Why.c_str());
    return false;
  };
  if (!form) return fail("no management server for the invoices");
  const int32_t rows = form->MyArticles_StringGrid->GetRowCount();
  if (rows != kArticles + 1 || form->IsFormColorRed())
    return fail("catalogue not loaded: " + std::to_string(rows) + " rows");
  if (form->FollowedFactures->GetCount() != kFollowedInvoices)
    return fail("followed invoices: " + std::to_string(form->FollowedFactures->GetCount()));
  for (const TCandidateSet& s : kSets) {
    Search(form, s.Typed);
    const int32_t found = form->MyRechercheArticles_StringGrid->GetRowCount() - 1;
    if (found != s.Count) return fail(std::string(s.Typed) + ": " + std::to_string(found));
    // The last candidate wanted shows its invoice line last.
    TMyStringGrid& results = *form->MyRechercheResults_StringGrid;
    const std::string facture = results.GetCell(3, results.GetRowCount() - 1);
    if (facture.rfind("FA6", 0) != 0) return fail("no wanted line shown: " + facture);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return StationBenchmarkMain(
      argc, argv,
      [] {
        if (!Check()) return false;
        for (const TCandidateSet& s : kSets)
          benchmark::RegisterBenchmark(
              ("Station_DesignationSearch_" + std::to_string(s.Count)).c_str(),
              Station_DesignationSearch, s.Count)
              ->Unit(benchmark::kMillisecond);
        return true;
      },
      [] {
        gForm.reset();
        gGestion.reset();
      });
}
