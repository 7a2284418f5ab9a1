// Records of the back office and the texts the station reads from them.
// - Article list: per article "code;designation;barcodes", fields joined by ";".
// - Barcodes of an article: one text, barcodes separated by single spaces (the station
//   looks a barcode up as a substring of that text).
// - Invoice text: "code;date;client;societe;port" then, per line,
//   "code;designation;quantite;prix_unit;poids_unit" (the station skips the fifth field).
// - CIP keys: weighted modulo 11 (digit k weighs k + 1), the result taken modulo 10.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TBoArticle {
  std::string Code;
  std::string Designation;
  std::string Barcodes;
};

struct TBoInvoiceLine {
  std::string Code;
  std::string Designation;
  int32_t Quantite = 0;
  std::string PrixUnit;   // decimal text, "." as separator
  std::string PoidsUnit;  // decimal text, kilograms
};

struct TBoInvoice {
  std::string Number;  // "FA" and five digits
  std::string Date;    // jj/mm/aaaa
  std::string Client;
  std::string Societe;
  int32_t Port = 0;
  std::vector<TBoInvoiceLine> Lines;
};

// Key digit of a CIP over its leading digits (all but the key); -1 when a byte is no digit.
int32_t BoCipKey(std::string_view Digits);
// True for 7 or 13 digits whose last one is the key of the others.
bool BoIsValidCip(std::string_view Code);
// The CIP13 that carries this CIP7: "34009", the CIP7, then a GS1 check digit (the digit
// printed on the boxes).
std::string BoCip13FromCip7(std::string_view Cip7);
// GS1 check digit (modulo 10) over 12 digits; -1 when a byte is no digit.
int32_t BoGs1CheckDigit(std::string_view Digits12);

// True when the text can stand in a ";"-separated field: no ";" and no control byte.
bool BoIsFieldSafe(std::string_view Text);
// True when Barcode is one of the space-separated barcodes of Barcodes.
bool BoHasBarcode(std::string_view Barcodes, std::string_view Barcode);

// Appends "code;designation;barcodes" (preceded by ";" when Out is not empty).
void BoAppendArticleFields(std::string& Out, const TBoArticle& Article);
// The whole article list, in the given order.
std::string BoArticleListText(const std::vector<TBoArticle>& Articles);
// The invoice text of one invoice.
std::string BoInvoiceText(const TBoInvoice& Invoice);
