// Deterministic article and invoice generation from a hash of the index.
#include "generator.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

template <size_t N>
const char* Pick(const std::array<const char*, N>& list, uint64_t h) {
  return list[h % N];
}

constexpr std::array<const char*, 24> kHead = {
    "AL",  "BE",  "CA",  "DO",  "EF", "FLU", "GA", "HY",  "IBU", "KE", "LO", "MA",
    "NEO", "OXA", "PRA", "QUI", "RI", "SO",  "TA", "UVE", "VI",  "XE", "ZO", "CLA"};
constexpr std::array<const char*, 20> kMiddle = {"MI", "RA",  "LI", "NO", "PE", "TO", "XI",
                                                 "CE", "DA",  "FO", "GE", "LU", "MO", "NI",
                                                 "SA", "TRI", "VE", "BU", "CO", "ZE"};
constexpr std::array<const char*, 20> kTail = {
    "LINE",  "ZOL",  "PRIL", "XONE", "DOL", "TAN",     "MYCINE", "VIR",  "FENE", "SONE",
    "CAINE", "RANE", "MIDE", "LOL",  "PAM", "STATINE", "XINE",   "TIDE", "NAC",  "FEX"};
constexpr std::array<const char*, 12> kStrength = {"5MG",   "10MG",  "20MG",  "25MG",
                                                   "50MG",  "100MG", "200MG", "250MG",
                                                   "400MG", "500MG", "1G",    "2,5MG"};
constexpr std::array<const char*, 10> kForm = {
    "CPR", "CPR PELL", "GELU", "SOL BUV", "SACH", "CPR EFF", "CREME", "COLLYRE", "SUPPO", "SIROP"};
constexpr std::array<const char*, 9> kPack = {"B/8",  "B/10", "B/12", "B/16", "B/20",
                                              "B/28", "B/30", "B/60", "FL/1"};
constexpr std::array<const char*, 12> kLab = {"ARROW", "BIOGARAN", "CRISTERS", "EG",
                                              "MYLAN", "SANDOZ",   "TEVA",     "ZYDUS",
                                              "ALMUS", "ZENTIVA",  "VIATRIS",  "ACCORD"};
constexpr std::array<const char*, 10> kTown = {"LYON",  "NANTES", "LILLE", "DIJON", "ROUEN",
                                               "BREST", "NIMES",  "TOURS", "METZ",  "PAU"};
constexpr std::array<const char*, 8> kPlace = {"DU CENTRE",    "DE LA GARE", "DU MARCHE",
                                               "DES ALPES",    "DU PORT",    "SAINT MICHEL",
                                               "DE LA MAIRIE", "DU PARC"};

constexpr int32_t kCodeRange = CONST_BO_GENERATOR_MAX_ARTICLES;
constexpr int32_t kCodeBase = 700000;
constexpr int32_t kCodeStride = 7919;  // prime, coprime with kCodeRange: a permutation

std::string Money(int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

}  // namespace

TBoArticle BoGenerateArticle(int32_t Index) {
  TBoArticle a;
  if (Index < 0 || Index >= CONST_BO_GENERATOR_MAX_ARTICLES) return a;
  const int32_t prefix =
      kCodeBase +
      static_cast<int32_t>((static_cast<int64_t>(Index) * kCodeStride + 4242) % kCodeRange);
  const std::string six = std::to_string(prefix);
  a.Code = six + static_cast<char>('0' + BoCipKey(six));
  const uint64_t h = Mix(static_cast<uint64_t>(Index));
  a.Designation = std::string(Pick(kHead, h)) + Pick(kMiddle, h >> 8) + Pick(kTail, h >> 16) + " " +
                  Pick(kLab, h >> 24) + " " + Pick(kStrength, h >> 32) + " " +
                  Pick(kForm, h >> 40) + " " + Pick(kPack, h >> 48);
  a.Barcodes = BoCip13FromCip7(a.Code);
  if (Index % 3 == 0) {
    const std::string twelve = "3401" + six + "50";
    a.Barcodes += " " + twelve + static_cast<char>('0' + BoGs1CheckDigit(twelve));
  }
  return a;
}

std::vector<TBoArticle> BoGenerateArticles(int32_t Count) {
  Count = std::clamp(Count, 0, CONST_BO_GENERATOR_MAX_ARTICLES);
  std::vector<TBoArticle> out;
  out.reserve(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) out.push_back(BoGenerateArticle(i));
  return out;
}

std::string BoGenerateArticleListPayload(int32_t Count) {
  return BoArticleListText(BoGenerateArticles(Count));
}

TBoInvoice BoGenerateInvoice(int32_t Index, const std::vector<TBoArticle>& Catalogue,
                             int32_t LineCount) {
  TBoInvoice f;
  if (Index < 0 || Index >= CONST_BO_GENERATOR_MAX_INVOICES) return f;
  const uint64_t h = Mix(0xFAC7000000ull + static_cast<uint64_t>(Index));
  f.Number = "FA" + std::to_string(50000 + Index);
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", static_cast<int>(h % 28 + 1),
                static_cast<int>((h >> 8) % 12 + 1), 2023 + static_cast<int>((h >> 16) % 3));
  f.Date = date;
  const int32_t client = static_cast<int32_t>((h >> 24) % 900 + 100);
  f.Client = "CL0" + std::to_string(client);
  f.Societe = std::string("PHARMACIE ") + Pick(kPlace, h >> 32) + " " + Pick(kTown, h >> 40);
  f.Port = static_cast<int32_t>((h >> 48) % 4) * 5;
  if (Catalogue.empty()) return f;
  LineCount = std::clamp(LineCount, 1, 200);
  for (int32_t j = 0; j < LineCount; ++j) {
    const uint64_t lh = Mix(h + static_cast<uint64_t>(j) + 1);
    const TBoArticle& a = Catalogue[lh % Catalogue.size()];
    TBoInvoiceLine l;
    l.Code = a.Code;
    l.Designation = a.Designation;
    l.Quantite = static_cast<int32_t>((lh >> 20) % 12 + 1);
    l.PrixUnit = Money(static_cast<int64_t>((lh >> 28) % 4800 + 95));
    l.PoidsUnit = "0." + std::to_string((lh >> 40) % 900 + 100);
    f.Lines.push_back(std::move(l));
  }
  return f;
}

std::string BoGenerateInvoiceText(int32_t Index, const std::vector<TBoArticle>& Catalogue,
                                  int32_t LineCount) {
  return BoInvoiceText(BoGenerateInvoice(Index, Catalogue, LineCount));
}
