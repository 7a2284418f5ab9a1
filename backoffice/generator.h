// Deterministic catalogue and invoice generator, for large back-office data and benchmarks.
// Article i (0-based) always gets the same code, designation and barcodes: a CIP7 with a
// valid key in the range 7000000-9999999 (so it never meets the shipped sample codes),
// a designation in capitals, and its CIP13 (plus, for one article in three, a GS1 EAN-13)
// as barcodes. Invoice i is "FA" followed by 50000 + i, its lines taken from a catalogue.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bo_formats.h"

// Largest catalogue the generator can make with distinct codes.
inline constexpr int32_t CONST_BO_GENERATOR_MAX_ARTICLES = 300000;
// Largest invoice index (numbers FA50000 to FA99999).
inline constexpr int32_t CONST_BO_GENERATOR_MAX_INVOICES = 50000;

// Article number Index (0 <= Index < CONST_BO_GENERATOR_MAX_ARTICLES); empty otherwise.
TBoArticle BoGenerateArticle(int32_t Index);
// Articles 0 to Count - 1 (Count clipped to 0..CONST_BO_GENERATOR_MAX_ARTICLES).
std::vector<TBoArticle> BoGenerateArticles(int32_t Count);
// The "GRILLEARTICLESTAVELO" reply payload for the first Count generated articles.
std::string BoGenerateArticleListPayload(int32_t Count);

// Invoice number Index with LineCount lines (at least 1, at most 200) drawn from Catalogue;
// an empty catalogue gives an invoice without lines.
TBoInvoice BoGenerateInvoice(int32_t Index, const std::vector<TBoArticle>& Catalogue,
                             int32_t LineCount);
// Its "INFOFACTURE" reply payload.
std::string BoGenerateInvoiceText(int32_t Index, const std::vector<TBoArticle>& Catalogue,
                                  int32_t LineCount);
