// The back office's generator and record layouts: deterministic, distinct valid codes, and
// texts in the layouts the station reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "bo_formats.h"
#include "generator.h"

namespace {

size_t CountFields(const std::string& s) {
  // Counts the fields of a semicolon-separated text: the separators plus one, so "a;;b" gives 3
  // and an empty field still counts, but an empty text gives 0 rather than 1.
  return s.empty() ? 0 : 1 + static_cast<size_t>(std::count(s.begin(), s.end(), ';'));
}

TEST(BoFormats, CipKeysAndCheckDigits) {
  EXPECT_TRUE(BoIsValidCip("1234562"));
  EXPECT_FALSE(BoIsValidCip("1234563"));
  EXPECT_TRUE(BoIsValidCip("3400930000005"));
  EXPECT_FALSE(BoIsValidCip("12345a2"));
  EXPECT_FALSE(BoIsValidCip("123456"));
  // The CIP13 printed on the box of 3295450 (GS1 check digit).
  EXPECT_EQ(BoCip13FromCip7("3295450"), "3400932954506");
  // Under the GS1 rule, with weights 3 and 1 alternating from the rightmost digit, these twelve
  // digits sum to 110, and (10 - 110 % 10) % 10 gives 0; a non-digit makes the function return -1
  // instead.
  EXPECT_EQ(BoGs1CheckDigit("340093299904"), 0);
  EXPECT_EQ(BoGs1CheckDigit("34009329990x"), -1);
}

TEST(BoFormats, BarcodeTokensAreWholeWords) {
  EXPECT_TRUE(BoHasBarcode("111 222 333", "222"));
  EXPECT_TRUE(BoHasBarcode("111", "111"));
  EXPECT_FALSE(BoHasBarcode("111 2223", "222"));
  // An empty token never matches, even when a doubled space leaves an empty word between two
  // barcodes, as the next line checks.
  EXPECT_FALSE(BoHasBarcode("", ""));
  EXPECT_FALSE(BoHasBarcode("111  222", ""));
}

TEST(BoFormats, InvoiceTextHasFiveHeaderFieldsAndFivePerLine) {
  TBoInvoice f{"FA37160", "04/03/2024", "CL00127", "PHARMACIE DE LA GARE", 15, {}};
  // With no lines, the text is exactly the five header fields and has no trailing separator.
  EXPECT_EQ(BoInvoiceText(f), "FA37160;04/03/2024;CL00127;PHARMACIE DE LA GARE;15");
  f.Lines.push_back({"3295450", "PARACETAMOL ARROW 1G CPR B/8", 4, "2.18", "0.045"});
  EXPECT_EQ(BoInvoiceText(f),
            "FA37160;04/03/2024;CL00127;PHARMACIE DE LA GARE;15;3295450;"
            "PARACETAMOL ARROW 1G CPR B/8;4;2.18;0.045");
  // An article with empty fields keeps its three fields.
  EXPECT_EQ(BoArticleListText({{"", "", ""}, {"1234562", "X", ""}}), ";;;1234562;X;");
}

TEST(BoGenerator, CatalogueIsDeterministicWithDistinctValidCodes) {
  const std::vector<TBoArticle> all = BoGenerateArticles(100000);
  ASSERT_EQ(all.size(), 100000u);
  std::set<std::string> codes;
  for (const TBoArticle& a : all) {
    ASSERT_TRUE(BoIsValidCip(a.Code)) << a.Code;
    ASSERT_GE(a.Code[0], '7') << a.Code;  // never one of the shipped sample codes
    ASSERT_TRUE(BoHasBarcode(a.Barcodes, BoCip13FromCip7(a.Code))) << a.Barcodes;
    ASSERT_EQ(a.Designation.find(';'), std::string::npos);
    codes.insert(a.Code);
  }
  EXPECT_EQ(codes.size(), all.size());
  // Generating one article by its index gives the same article as the batch at that index, so a
  // single article can be rebuilt without producing the whole catalogue.
  EXPECT_EQ(BoGenerateArticle(12345).Designation, all[12345].Designation);
  EXPECT_TRUE(BoGenerateArticle(-1).Code.empty());
  // The maximum is an exclusive bound: an index equal to it, like a negative one, yields an
  // article with an empty code.
  EXPECT_TRUE(BoGenerateArticle(CONST_BO_GENERATOR_MAX_ARTICLES).Code.empty());
  EXPECT_TRUE(BoGenerateArticles(-5).empty());
}

TEST(BoGenerator, PayloadsHaveTheStationLayouts) {
  const std::string list = BoGenerateArticleListPayload(1000);
  // 1000 articles times 3 fields each gives 3000, and the second call must return the same text.
  EXPECT_EQ(CountFields(list), 3000u);
  EXPECT_EQ(list, BoGenerateArticleListPayload(1000));
  EXPECT_EQ(BoGenerateArticleListPayload(0), "");

  const std::vector<TBoArticle> cat = BoGenerateArticles(50);
  const TBoInvoice f = BoGenerateInvoice(7, cat, 6);
  // Invoice index 7 gives the number "FA50007".
  EXPECT_EQ(f.Number, "FA50007");
  ASSERT_EQ(f.Lines.size(), 6u);
  for (const TBoInvoiceLine& l : f.Lines) {
    EXPECT_GE(l.Quantite, 1);
    EXPECT_NE(l.PrixUnit.find('.'), std::string::npos);
  }
  const std::string text = BoGenerateInvoiceText(7, cat, 6);
  // 5 header fields plus 6 lines of 5 fields each gives 35.
  EXPECT_EQ(CountFields(text), 5u + 6u * 5u);
  EXPECT_EQ(text, BoInvoiceText(f));
  EXPECT_TRUE(BoGenerateInvoice(7, {}, 6).Lines.empty());
  // An invoice index at the maximum gives an invoice with an empty number.
  EXPECT_TRUE(BoGenerateInvoice(CONST_BO_GENERATOR_MAX_INVOICES, cat, 1).Number.empty());
}

}  // namespace
