// Layouts of the article list and invoice texts, CIP keys.
#include "bo_formats.h"

// Weights run 2, 3, 4… over the digits: "123456" gives 2+6+12+20+30+42 = 112, 112 % 11 = 2, and a
// key of 2. Any non-digit returns -1.
int32_t BoCipKey(std::string_view Digits) {
  int64_t s = 0;
  int64_t weight = 2;
  for (char c : Digits) {
    if (c < '0' || c > '9') return -1;
    s += weight * (c - '0');
    ++weight;
  }
  return static_cast<int32_t>((s % 11) % 10);
}

// Both lengths use the same key over all but the last digit, which must equal it.
bool BoIsValidCip(std::string_view Code) {
  if (Code.size() != 7 && Code.size() != 13) return false;
  const int32_t key = BoCipKey(Code.substr(0, Code.size() - 1));
  const char last = Code.back();
  return key >= 0 && last >= '0' && last <= '9' && key == last - '0';
}

// Cip7 must be seven characters, or the prefix does not reach twelve and the result is empty.
std::string BoCip13FromCip7(std::string_view Cip7) {
  std::string s = "34009";
  s.append(Cip7);
  const int32_t key = BoGs1CheckDigit(s);
  if (key < 0) return std::string();
  s.push_back(static_cast<char>('0' + key));
  return s;
}

// Weights alternate 1 and 3 from the left: "340090000001" sums to 27, giving (10 - 7) % 10 = 3.
int32_t BoGs1CheckDigit(std::string_view Digits12) {
  if (Digits12.size() != 12) return -1;
  int32_t s = 0;
  for (size_t i = 0; i < 12; ++i) {
    const char c = Digits12[i];
    if (c < '0' || c > '9') return -1;
    s += (c - '0') * (i % 2 == 0 ? 1 : 3);
  }
  return (10 - s % 10) % 10;
}

// A ';' would shift every later field of the ';'-joined texts. Control bytes below 32 and 127 are
// refused too.
bool BoIsFieldSafe(std::string_view Text) {
  for (unsigned char c : Text)
    if (c == ';' || c < 32 || c == 127) return false;
  return true;
}

// Barcodes is a space-separated list. Empty pieces from doubled spaces never match, since an empty
// Barcode returns false first.
bool BoHasBarcode(std::string_view Barcodes, std::string_view Barcode) {
  if (Barcode.empty()) return false;
  size_t from = 0;
  while (from <= Barcodes.size()) {
    size_t end = Barcodes.find(' ', from);
    if (end == std::string_view::npos) end = Barcodes.size();
    if (Barcodes.substr(from, end - from) == Barcode) return true;
    from = end + 1;
  }
  return false;
}

void BoAppendArticleFields(std::string& Out, const TBoArticle& Article) {
  if (!Out.empty()) Out.push_back(';');
  Out.append(Article.Code);
  Out.push_back(';');
  Out.append(Article.Designation);
  Out.push_back(';');
  Out.append(Article.Barcodes);
}

std::string BoArticleListText(const std::vector<TBoArticle>& Articles) {
  std::string out;
  size_t size = 0;
  for (const TBoArticle& a : Articles)
    size += a.Code.size() + a.Designation.size() + a.Barcodes.size() + 3;
  out.reserve(size);
  for (const TBoArticle& a : Articles) BoAppendArticleFields(out, a);
  return out;
}

// Five head fields, then five fields per line, all joined by ';' with no escaping.
std::string BoInvoiceText(const TBoInvoice& Invoice) {
  std::string s = Invoice.Number;
  s += ';' + Invoice.Date + ';' + Invoice.Client + ';' + Invoice.Societe + ';' +
       std::to_string(Invoice.Port);
  for (const TBoInvoiceLine& l : Invoice.Lines) {
    s += ';' + l.Code + ';' + l.Designation + ';' + std::to_string(l.Quantite) + ';' + l.PrixUnit +
         ';' + l.PoidsUnit;
  }
  return s;
}
