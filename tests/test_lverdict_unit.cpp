#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "date_of.h"
#include "lmystringgrid_unit.h"
#include "lverdict_unit.h"

namespace {

const TDateTime kNow = DateOf(2026, 12, 16) + 0.75;  // 18:00

// A wanted article, found once, scanned after another one: OUI.
TScanFacts Wanted() {
  TScanFacts f;
  f.ArticleRows = 1;
  f.Wanted = true;
  f.Now = kNow;
  return f;
}

TEST(Verdict, OuiOnlyForAWantedGoodPackThatIsNeitherFirstNorRepeat) {
  using R = TVerdictReason;
  const struct {
    const char* what;
    TScanFacts facts;
    R reason;
  } cases[] = {
      {"wanted", Wanted(), R::Voulu},
      {"wanted, expiring today",
       [] {
         auto f = Wanted();
         f.Expiry = DateOf(2026, 12, 16);
         f.DataMatrix = true;
         return f;
       }(),
       R::Voulu},
      {"wanted, expired yesterday",
       [] {
         auto f = Wanted();
         f.Expiry = DateOf(2026, 12, 15);
         f.DataMatrix = true;
         return f;
       }(),
       R::Perime},
      {"not in the article list",
       [] {
         auto f = Wanted();
         f.ArticleRows = 0;
         return f;
       }(),
       R::Inconnu},
      {"several articles",
       [] {
         auto f = Wanted();
         f.ArticleRows = 2;
         return f;
       }(),
       R::PlusieursArticles},
      {"not wanted",
       [] {
         auto f = Wanted();
         f.Wanted = false;
         return f;
       }(),
       R::PasDemande},
      {"first scan",
       [] {
         auto f = Wanted();
         f.FirstScan = true;
         f.Repeat = true;
         return f;
       }(),
       R::PremierProduit},
      {"repeat",
       [] {
         auto f = Wanted();
         f.Repeat = true;
         return f;
       }(),
       R::MemeProduit},
      {"Caps Lock on a wanted pack's lot",
       [] {
         auto f = Wanted();
         f.DataMatrix = true;
         f.Expiry = DateOf(2028, 1, 1);
         f.CaseUnknown = true;
         return f;
       }(),
       R::VerrMaj},
      {"Caps Lock on a code without a lot",
       [] {
         auto f = Wanted();
         f.CaseUnknown = true;
         return f;
       }(),
       R::Voulu},
      {"impossible date",
       [] {
         auto f = Wanted();
         f.DataMatrix = true;
         f.PackDoubt = TGS1Doubt::BadDate;
         return f;
       }(),
       R::DateImpossible},
      {"lot not carried",
       [] {
         auto f = Wanted();
         f.DataMatrix = true;
         f.Expiry = DateOf(2028, 1, 1);
         f.PackDoubt = TGS1Doubt::LotNotCarried;
         return f;
       }(),
       R::LotRefuse},
      {"malformed",
       [] {
         auto f = Wanted();
         f.DataMatrix = true;
         f.PackDoubt = TGS1Doubt::Malformed;
         return f;
       }(),
       R::CodeMalForme},
      {"separator lost, expiry certain",
       [] {
         auto f = Wanted();
         f.DataMatrix = true;
         f.Expiry = DateOf(2028, 1, 1);
         f.PackDoubt = TGS1Doubt::SeparatorLost;
         return f;
       }(),
       R::Voulu},
      {"separator lost, expiry not read",
       [] {
         auto f = Wanted();
         f.DataMatrix = true;
         f.PackDoubt = TGS1Doubt::SeparatorLost;
         return f;
       }(),
       R::PeremptionNonLue},
      // Weights: the article first, then the pack, then the invoices, then the sequence.
      {"unknown beats expired",
       [] {
         auto f = Wanted();
         f.ArticleRows = 0;
         f.Expiry = DateOf(2020, 1, 31);
         return f;
       }(),
       R::Inconnu},
      {"expired beats not wanted",
       [] {
         auto f = Wanted();
         f.Wanted = false;
         f.Expiry = DateOf(2020, 1, 31);
         return f;
       }(),
       R::Perime},
      {"expired beats repeat",
       [] {
         auto f = Wanted();
         f.Repeat = true;
         f.Expiry = DateOf(2020, 1, 31);
         return f;
       }(),
       R::Perime},
      {"not wanted beats first",
       [] {
         auto f = Wanted();
         f.Wanted = false;
         f.FirstScan = true;
         return f;
       }(),
       R::PasDemande},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TVerdictMark m = JugerScan(c.facts);
    EXPECT_EQ(m.Reason, c.reason);
    EXPECT_EQ(m.Verdict, c.reason == R::Voulu ? TVerdict::Bon : TVerdict::Mauvais);
  }
}

TEST(Verdict, ReasonsInTheOperatorsWords) {
  using R = TVerdictReason;
  const struct {
    R reason;
    const char* text;
  } cases[] = {
      {R::Inconnu, "inconnu"},
      {R::PlusieursArticles, "plusieurs articles"},
      {R::Perime, "périmé"},
      {R::DateImpossible, "date impossible"},
      {R::LotRefuse, "lot refusé"},
      {R::CodeMalForme, "code mal formé"},
      {R::PeremptionNonLue, "péremption non lue"},
      {R::PasDemande, "pas demandé"},
      {R::PremierProduit, "premier produit"},
      {R::MemeProduit, "même produit"},
      {R::DispositionsDifferentes, "dispositions différentes"},
      {R::VerrMaj, "Verr. Maj. activé"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerdictReasonText(c.reason), c.text);
    EXPECT_EQ(VerdictMarkText({TVerdict::Mauvais, c.reason}),
              std::string("\xE2\x9C\x98 NON\n") + c.text);
  }
  EXPECT_EQ(VerdictMarkText({TVerdict::Bon, R::Voulu}), "\xE2\x9C\x94 OUI");
}

// A pack is good through its expiry day, whatever the time; expired from the next day.
TEST(Verdict, ExpiredFromTheDayAfterItsDate) {
  const TDateTime day = DateOf(2026, 12, 16);
  EXPECT_FALSE(EstPerime(day, day));
  EXPECT_FALSE(EstPerime(day, day + 0.999));
  EXPECT_TRUE(EstPerime(day, day + 1));
  EXPECT_TRUE(EstPerime(day - 1, day + 0.001));
  EXPECT_FALSE(EstPerime(day + 1, day + 0.999));
}

// The colours measured on screen before: the verdict behind the text made it unreadable.
TEST(Verdict, ContrastRatios) {
  const TColor white = 0xFFFFFF, black = 0, green = 0x008000, red = 0x0000FF;
  const TColor purple = 151 | (2 << 8) | (198 << 16);
  const TColor grey = 151 | (151 << 8) | (151 << 16);
  const TColor brown = 176 | (73 << 8) | (23 << 16);
  EXPECT_NEAR(ContrastRatio(white, black), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(black, white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(green, green), 1.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(purple, green), 1.30, 0.01);
  EXPECT_NEAR(ContrastRatio(grey, red), 1.37, 0.01);
  EXPECT_NEAR(ContrastRatio(brown, red), 1.38, 0.01);
  // On the cell's white, as the verdict frame leaves it: far above.
  EXPECT_GT(ContrastRatio(purple, white), 6.0);
  EXPECT_GT(ContrastRatio(brown, white), 4.5);
  EXPECT_GT(ContrastRatio(grey, white), 2.9);
}

// A canvas that paints into pixels: fills as they are, a text as a block of its colour of
// the measured size, clipped.
class TPixelCanvas : public IGridCanvas {
 public:
  TPixelCanvas(int W, int H) : w(W), h(H), pixels(static_cast<size_t>(W * H), 0x123456) {}
  void SetBrushColor(TColor C) override { brush = C; }
  void FillRect(const TGridRect& R) override { Paint(R, R, brush, false); }
  void SetFontColor(TColor C) override { font = C; }
  void SetFontSize(int32_t) override {}
  void SetFontStyle(TFontStyles) override {}
  int32_t TextWidth(const std::string& T) override { return 7 * static_cast<int32_t>(T.size()); }
  int32_t TextHeight(const std::string&) override { return 12; }
  void TextRect(const TGridRect& Clip, int32_t X, int32_t Y, const std::string& T) override {
    Paint({X, Y, X + TextWidth(T), Y + TextHeight(T)}, Clip, font, true);
  }
  TColor At(int x, int y) const { return pixels[static_cast<size_t>(y * w + x)]; }
  bool TextAt(int x, int y) const { return text[static_cast<size_t>(y * w + x)]; }

  int w, h;
  std::vector<TColor> pixels;
  std::vector<bool> text = std::vector<bool>(pixels.size(), false);
  std::vector<TColor> under = pixels;  // what was there before the text

 private:
  void Paint(const TGridRect& R, const TGridRect& Clip, TColor C, bool Text) {
    for (int y = std::max({R.Top, Clip.Top, 0}); y < std::min({R.Bottom, Clip.Bottom, h}); ++y)
      for (int x = std::max({R.Left, Clip.Left, 0}); x < std::min({R.Right, Clip.Right, w}); ++x) {
        const size_t i = static_cast<size_t>(y * w + x);
        if (Text) {
          under[i] = pixels[i];
          text[i] = true;
        }
        pixels[i] = C;
      }
  }
  TColor brush = 0;
  TColor font = 0;
};

// Every pixel of the text stands on the cell's background, never on the verdict colour; the
// frame of the verdict colour runs along the four edges; short and overlong texts alike.
TEST(Verdict, CellPaintingKeepsTheVerdictFromUnderTheText) {
  const TColor white = 0xFFFFFF, green = 0x008000, purple = 151 | (2 << 8) | (198 << 16);
  for (const std::string& text : {std::string("FA37160"), std::string(80, 'M'), std::string()}) {
    for (int height : {12, 24, 40}) {
      SCOPED_TRACE(std::to_string(text.size()) + " characters, " + std::to_string(height) + " px");
      TPixelCanvas canvas(220, height);
      PeindreCelluleVerdict(canvas, {0, 0, 220, height}, text, {purple, 12, fsBold}, green, white);
      const TVerdictFrame f = VerdictFrame(height);
      EXPECT_GE(f.Side, 3);
      EXPECT_GE(f.TopBottom, 2);
      EXPECT_LE(f.TopBottom, height / 8 + 2);  // a line of text centred keeps its height
      int framePixels = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 220; ++x) {
          const bool edge =
              x < f.Side || x >= 220 - f.Side || y < f.TopBottom || y >= height - f.TopBottom;
          if (canvas.TextAt(x, y)) {
            EXPECT_FALSE(edge) << x << "," << y;
            EXPECT_EQ(canvas.under[static_cast<size_t>(y * 220 + x)], white) << x << "," << y;
            EXPECT_EQ(canvas.At(x, y), purple);
          } else {
            EXPECT_EQ(canvas.At(x, y), edge ? green : white) << x << "," << y;
          }
          framePixels += canvas.At(x, y) == green;
        }
      }
      EXPECT_EQ(framePixels, 220 * height - (220 - 2 * f.Side) * (height - 2 * f.TopBottom));
      // The text's full height is drawn (12 pixels, centred).
      if (!text.empty() && height >= 12 + 2 * f.TopBottom) {
        int rows = 0;
        for (int y = 0; y < height; ++y) rows += canvas.TextAt(110, y);
        EXPECT_EQ(rows, 12);
      }
      if (!text.empty()) {
        bool anyText = false;
        for (bool t : canvas.text) anyText = anyText || t;
        EXPECT_TRUE(anyText);
      }
    }
  }
  // A cell too small for a frame and its inside: all verdict colour, no text drawn.
  TPixelCanvas tiny(4, 4);
  PeindreCelluleVerdict(tiny, {0, 0, 4, 4}, "X", {purple, 12, 0}, green, white);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(tiny.At(x, y), green);
}

}  // namespace

// The results grid's columns: quantities and invoice numbers never cut, the designation
// column the rest; a designation too wide loses its end, marked "…".
TEST(ResultsLayout, ColumnsAndDesignationsCutAtTheirEnd) {
  const TResultsColumns c = ResultsColumnWidths(1000, 24, 30, 90, 3);
  EXPECT_EQ(c.Fixed, 24);
  EXPECT_EQ(c.Voulus, 37);
  EXPECT_EQ(c.Facture, 97);
  EXPECT_EQ(c.Fixed + c.Voulus + c.Descriptif + c.Facture, 1000);
  // Too narrow: the numbers keep their width, the designation its minimum.
  const TResultsColumns narrow = ResultsColumnWidths(150, 24, 30, 90, 3);
  EXPECT_EQ(narrow.Facture, 97);
  EXPECT_EQ(narrow.Descriptif, CONST_RESULTS_MIN_DESCRIPTIF);

  TRecordingGridCanvas canvas;  // every byte CharWidth wide
  const int32_t w = canvas.CharWidth;
  const std::string ellipsis = "\u2026";  // three bytes
  const std::string d = "OMEPRAZOLE SANDOZ 20MG GELU GASTRO B/28";
  const struct {
    int32_t width;
    std::string shown;
  } cases[] = {
      {static_cast<int32_t>(d.size()) * w, d},
      {static_cast<int32_t>(d.size()) * w - 1, "OMEPRAZOLE SANDOZ 20MG GELU GASTRO" + ellipsis},
      {13 * w, "OMEPRAZOLE" + ellipsis},
      {14 * w, "OMEPRAZOLE" + ellipsis},  // the space before the cut is dropped
      {15 * w, "OMEPRAZOLE S" + ellipsis},
      {3 * w, ellipsis},
      {3 * w - 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TexteAjuste(d, c.width, canvas), c.shown) << c.width;
  // A cut never splits a character.
  EXPECT_EQ(TexteAjuste("\xc3\x89TAT LONG", 7 * w, canvas), "\xc3\x89TA" + ellipsis);
  EXPECT_EQ(TexteAjuste("\xc3\x89TAT LONG", 6 * w, canvas), "\xc3\x89T" + ellipsis);
  EXPECT_EQ(TexteAjuste("\xc3\x89TAT LONG", 5 * w, canvas), "\xc3\x89" + ellipsis);
  EXPECT_EQ(TexteAjuste("\xc3\x89TAT LONG", 4 * w, canvas), ellipsis);
}
