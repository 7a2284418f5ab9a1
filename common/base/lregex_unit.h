// The one regular-expression service: PCRE2, case-sensitive, "^" and "$" anchor at
// the very start and end of the subject. A pattern that does not compile matches
// nothing; a match that exceeds the match limit counts as no match.
#pragma once
#include <memory>
#include <string>
#include <string_view>

class TRegex {
 public:
  explicit TRegex(std::string_view pattern);
  ~TRegex();
  TRegex(const TRegex&) = delete;
  TRegex& operator=(const TRegex&) = delete;
  TRegex(TRegex&&) noexcept;
  TRegex& operator=(TRegex&&) noexcept;

  bool IsValid() const;
  // Whether the pattern matches somewhere in the subject.
  bool Matches(std::string_view subject) const;
  const std::string& Pattern() const { return fPattern; }

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
  std::string fPattern;
};

// Compiles (cached for repeated patterns) and tests in one call.
bool RegexMatches(std::string_view pattern, std::string_view subject);

// The text with every pattern metacharacter escaped, so it matches itself literally.
std::string RegexEscape(std::string_view text);
