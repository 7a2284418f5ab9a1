// Reference similarity score written step by step as the greedy algorithm is defined:
// every pair of equal bytes is a candidate link; each pass adds to every candidate the
// number of candidates it conflicts with (itself included) by comparing all pairs, picks
// the least conflicting one (the first on a tie) and drops every candidate that conflicts
// with it. Quadratic per pass: only for checking SM->Distance and measuring its speed-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lstring_manager_unit.h"

namespace distance_reference {

inline bool Conflict(const TLink& s, const TLink& t) {
  return (s.A <= t.A && s.B >= t.B) || (s.A >= t.A && s.B <= t.B);
}

inline double LiteralDistance(const std::string& StrA, const std::string& StrB) {
  // 1. Candidate links, in order of A then B.
  std::vector<TLink> candidates;
  for (size_t i = 1; i <= StrA.size(); ++i) {
    for (size_t j = 1; j <= StrB.size(); ++j) {
      if (StrA[i - 1] == StrB[j - 1]) {
        candidates.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(j));
      }
    }
  }
  // 3. Greedy passes.
  std::vector<TLink> chosen;
  while (!candidates.empty()) {
    for (TLink& s : candidates) {
      for (const TLink& t : candidates) {
        if (Conflict(s, t)) ++s.NbCross;
      }
    }
    size_t best = 0;
    for (size_t k = 1; k < candidates.size(); ++k) {
      if (candidates[k].NbCross < candidates[best].NbCross) best = k;
    }
    const TLink picked(candidates[best].A, candidates[best].B);
    chosen.push_back(picked);
    std::vector<TLink> rest;
    rest.reserve(candidates.size());
    for (const TLink& t : candidates) {
      if (!Conflict(picked, t)) rest.push_back(t);
    }
    candidates.swap(rest);
  }
  // 4. Score.
  if (StrA.empty() && StrB.empty()) return 100;
  return static_cast<double>(chosen.size()) * 200.0 /
         static_cast<double>(StrA.size() + StrB.size());
}

}  // namespace distance_reference
