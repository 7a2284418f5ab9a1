// The choice of the store's engine from the command line, and the depot's name.
#include "store.h"

#include "store_pg.h"
#include "store_sqlite.h"

namespace {

bool StartsWith(const std::string& Text, const char* Prefix) {
  return Text.rfind(Prefix, 0) == 0;
}

// Whether a URI's authority ("user:password@host...") holds a password.
bool UriHasPassword(const std::string& Uri) {
  const size_t start = Uri.find("://") + 3;
  size_t end = Uri.find_first_of("/?", start);
  if (end == std::string::npos) end = Uri.size();
  const std::string authority = Uri.substr(start, end - start);
  // The last "@" is taken, so an "@" inside the user part still leaves the host after it.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
    return true;
  // Also as a query parameter: ...?password=...
  const size_t query = Uri.find('?');
  if (query == std::string::npos) return false;
  // The leading "&" lets a password given first in the query match the same search, as
  // "?password=x" becomes "&password=x".
  const std::string q = "&" + Uri.substr(query + 1);
  return q.find("&password=") != std::string::npos;
}

// Whether a keyword string ("key=value key = 'value' ...") sets password.
bool KeywordsHavePassword(const std::string& Text) {
  size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    const size_t keyStart = i;
    while (i < Text.size() && Text[i] != '=' && Text[i] != ' ' && Text[i] != '\t') ++i;
    const std::string key = Text.substr(keyStart, i - keyStart);
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    // The "=" is optional here, so a key is still read when no value follows it.
    if (i < Text.size() && Text[i] == '=') ++i;
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    // A key named password counts whatever its value, even an empty one ("password=").
    if (key == "password") return true;
    // The value: quoted (with \' and \\ escapes) or up to a space.
    if (i < Text.size() && Text[i] == '\'') {
      for (++i; i < Text.size() && Text[i] != '\''; ++i)
        if (Text[i] == '\\') ++i;
      // This steps past the closing quote, or past the end when the quote is unclosed.
      ++i;
    } else {
      while (i < Text.size() && Text[i] != ' ' && Text[i] != '\t') {
        // A backslash keeps the next character, even a space, inside the value.
        if (Text[i] == '\\') ++i;
        ++i;
      }
    }
  }
  return false;
}

}  // namespace

bool BoParseDatabase(const std::string& Value, TBoDatabaseChoice& Out, std::string& Error) {
  // Out is reset first, so a refused value leaves the SQLite default, and an empty one chooses it.
  Out = TBoDatabaseChoice{};
  if (Value.empty()) return true;
  const bool uri = StartsWith(Value, "postgresql://") || StartsWith(Value, "postgres://");
  if (!uri && Value.find('=') == std::string::npos) {
    Error = "--database " + Value +
            ": expected postgresql://..., postgres://... or a libpq connection string such as "
            "\"service=tavelo\" or \"host=/run/postgresql dbname=tavelo\"";
    return false;
  }
  if (uri ? UriHasPassword(Value) : KeywordsHavePassword(Value)) {
    Error =
        "--database: no password on the command line (every user of the machine can read it "
        "with ps): put it in ~/.pgpass of the back office's user, or in the file PGPASSFILE "
        "names (mode 0600)";
    return false;
  }
  Out.Engine = TBoEngine::Postgresql;
  Out.Target = Value;
  return true;
}

bool BoValidDepot(const std::string& Name) {
  if (Name.empty() || Name.size() > CONST_BO_MAX_DEPOT) return false;
  // Reading bytes as unsigned char also refuses non-ASCII bytes (128 and above).
  for (unsigned char c : Name)
    if (c < 32 || c >= 127 || c == ';') return false;
  return true;
}

std::unique_ptr<TBoStore> BoNewStore(TBoEngine Engine) {
  if (Engine == TBoEngine::Postgresql) return std::make_unique<TBoPgStore>();
  // Any engine other than PostgreSQL gets the SQLite store.
  return std::make_unique<TBoSqliteStore>();
}
