// The columns of the results grid and the text a designation cell shows.
#include <algorithm>
#include <vector>

#include "lverdict_unit.h"

namespace {

constexpr const char* kEllipsis = "\u2026";

}  // namespace

TResultsColumns ResultsColumnWidths(int32_t Available, int32_t Fixed, int32_t VoulusText,
                                    int32_t FactureText, int32_t Margin) {
  TResultsColumns c;
  c.Fixed = std::max(0, Fixed);
  // Each column's grid line is part of its width.
  c.Voulus = std::max(0, VoulusText) + 2 * std::max(0, Margin) + 1;
  c.Facture = std::max(0, FactureText) + 2 * std::max(0, Margin) + 1;
  c.Descriptif = std::max(CONST_RESULTS_MIN_DESCRIPTIF, Available - c.Fixed - c.Voulus - c.Facture);
  return c;
}

std::string FittedText(const std::string& Text, int32_t Width, IGridCanvas& Canvas) {
  if (Canvas.TextWidth(Text) <= Width) return Text;
  const std::string ellipsis = kEllipsis;
  if (Canvas.TextWidth(ellipsis) > Width) return {};
  // The ends of the whole characters; the longest beginning that fits with the ellipsis, by
  // halves (the widths grow with the length).
  std::vector<size_t> ends;
  for (size_t i = 1; i < Text.size(); ++i)
    if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80) ends.push_back(i);
  size_t low = 0, high = ends.size();  // ends[0 .. low) fit; ends[high ..) do not
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (Canvas.TextWidth(Text.substr(0, ends[mid]) + ellipsis) <= Width)
      low = mid + 1;
    else
      high = mid;
  }
  size_t n = low == 0 ? 0 : ends[low - 1];
  while (n > 0 && Text[n - 1] == ' ') --n;
  return Text.substr(0, n) + ellipsis;
}
