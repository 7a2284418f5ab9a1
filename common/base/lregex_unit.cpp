// Wraps PCRE2 for the station. Each TRegex compiles its pattern once, JIT-compiles it when it can,
// and attaches a match context that bounds the work of a match. Matches creates fresh match data
// on each call and treats any negative PCRE2 result as no match: a failed match, a limit hit or an
// error. RegexMatches keeps up to 64 compiled patterns in a most-recently-used list, and
// RegexEscape builds literal patterns.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "lregex_unit.h"

#include <pcre2.h>

#include <list>
#include <unordered_map>

namespace {
// Bounds the work of one match so a pathological pattern cannot hang the station.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
}  // namespace

struct TRegex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Impl() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

TRegex::TRegex(std::string_view pattern) : fImpl(std::make_unique<Impl>()), fPattern(pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // "$" must match only at the very end, not before a final newline.
  fImpl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  // On a compile failure the code stays null and no context is made, so IsValid is false and
  // Matches always answers false.
  if (!fImpl->code) return;
  // The result is ignored: without JIT, pcre2_match falls back to the interpreter with the same
  // results.
  pcre2_jit_compile(fImpl->code, PCRE2_JIT_COMPLETE);  // optional speed-up
  fImpl->context = pcre2_match_context_create(nullptr);
  // If the context cannot be created, matches run with a null context and PCRE2's default limits.
  if (fImpl->context) {
    pcre2_set_match_limit(fImpl->context, kMatchLimit);
    pcre2_set_depth_limit(fImpl->context, kDepthLimit);
  }
}

TRegex::~TRegex() = default;
TRegex::TRegex(TRegex&&) noexcept = default;
TRegex& TRegex::operator=(TRegex&&) noexcept = default;

bool TRegex::IsValid() const {
  return fImpl && fImpl->code;
}

bool TRegex::Matches(std::string_view subject) const {
  if (!IsValid()) return false;
  // The match data is sized from the pattern and freed before returning, whatever the outcome.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(fImpl->code, nullptr);
  if (!md) return false;
  const int rc = pcre2_match(fImpl->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, md, fImpl->context);
  pcre2_match_data_free(md);
  return rc >= 0;
}

bool RegexMatches(std::string_view pattern, std::string_view subject) {
  // Small LRU of compiled patterns: callers test the same few patterns many times.
  static std::list<TRegex> cache;
  // The keys are views into each cached TRegex's own Pattern(). List nodes never move, even on
  // splice, so these views and the stored iterators stay valid until their node is popped.
  static std::unordered_map<std::string_view, std::list<TRegex>::iterator> index;
  constexpr size_t kCacheSize = 64;
  auto it = index.find(pattern);
  if (it == index.end()) {
    if (cache.size() >= kCacheSize) {
      // The index entry is erased before pop_back, while the key's text still exists.
      index.erase(cache.back().Pattern());
      cache.pop_back();
    }
    // An invalid pattern is cached too, and matches nothing on every later call.
    cache.emplace_front(pattern);
    it = index.emplace(cache.front().Pattern(), cache.begin()).first;
  } else if (it->second != cache.begin()) {
    // The hit is moved to the front without copying, so the least recently used pattern is always
    // at the back.
    cache.splice(cache.begin(), cache, it->second);
  }
  return it->second->Matches(subject);
}

std::string RegexEscape(std::string_view text) {
  std::string out;
  // Twice the length covers every escaped character; only a NUL, written as six characters, can
  // grow the text further. For example, "a.b" becomes "a\.b".
  out.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '\\':
      case '^':
      case '$':
      case '.':
      case '|':
      case '?':
      case '*':
      case '+':
      case '(':
      case ')':
      case '[':
      case ']':
      case '{':
      case '}':
      case '-':
      case '/':
      case '#':
        out += '\\';
        out += c;
        break;
      case '\0':
        out += "\\x{00}";
        break;
      default:
        out += c;
    }
  }
  return out;
}
