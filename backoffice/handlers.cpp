// Command handling of the articles, management and accounting servers.
#include "handlers.h"

#include <optional>
#include <vector>

#include "bo_formats.h"
#include "lcommunicator_commands.h"
#include "lread_unit.h"
#include "numbered.h"
#include "store.h"

namespace {

// Longest single field accepted from a request (codes, barcodes, lots, designations).
constexpr size_t kMaxField = 256;
// Most invoice numbers a lot record or a filter request may carry.
constexpr size_t kMaxInvoices = 10000;

std::vector<std::string> Fields(std::string_view Text) {
  std::vector<std::string> out;
  if (Text.empty()) return out;
  size_t from = 0;
  while (true) {
    const size_t p = Text.find(';', from);
    out.emplace_back(
        Text.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
    if (p == std::string_view::npos) break;
    from = p + 1;
  }
  return out;
}

// Exactly n decimal digits.
bool Digits(std::string_view s, size_t n) {
  uint64_t v = 0;
  return s.size() == n && ParseDecimal(s, n, UINT64_MAX, v);
}

// A usable value: not empty, bounded, no control byte (";" cannot occur after splitting).
bool Plain(const std::string& s) {
  return !s.empty() && s.size() <= kMaxField && BoIsFieldSafe(s);
}

bool IsAaaaMmJj(std::string_view s) {
  return s.size() == 10 && Digits(s.substr(0, 4), 4) && s[4] == '/' && Digits(s.substr(5, 2), 2) &&
         s[7] == '/' && Digits(s.substr(8, 2), 2);
}

std::string Named(const TBoFact& F) {
  return "fact " + F.Station + "/" + std::to_string(F.Number);
}

std::shared_ptr<const std::string> Text(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

TBoReply NoReply(std::string Note) {
  return TBoReply{nullptr, std::move(Note)};
}

// Not recorded: the database is locked (tried again) or failed (said why).
TBoReply Failed(const TBoStore& Store) {
  if (Store.Busy())
    return TBoReply{
        nullptr,
        (Store.Reachable() ? "database locked: " : "database unreachable: ") + Store.Error(), true};
  return NoReply("failed: " + Store.Error());
}

// A read the database could not answer: no reply, the station asks again.
TBoReply Unanswered(const TBoStore& Store) {
  return NoReply("not answered, the database failed: " + Store.Error());
}

// A barcode the station could have taught: 6 to 48 printable characters, no ";" or space.
bool TeachableBarcode(const std::string& s) {
  if (s.size() < CONST_BO_MIN_BARCODE || s.size() > CONST_BO_MAX_BARCODE) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || c == ';') return false;
  return true;
}

// A fact's confirmation: one shared text, so that copies waiting for one sender go out once.
TBoReply Confirmed(const TBoFact& F, const std::string& Note) {
  static const std::shared_ptr<const std::string> ok = Text(CONST_BO_CONFIRM_OK);
  return TBoReply{ok, Named(F) + ": " + Note + " -> OK"};
}

// A request that can never be stored: "REFUSE;reason" for a fact (";" in the reason shown as
// ","), no reply for a plain request.
TBoReply Refused(const TBoFact* F, const std::string& Why) {
  if (!F) return NoReply("rejected: " + Why);
  std::string reason = Why;
  for (char& c : reason)
    if (c == ';') c = ',';
  return TBoReply{Text(std::string(CONST_BO_CONFIRM_REFUSE) + ";" + reason),
                  Named(*F) + " refused: " + Why};
}

// Opens a fact's transaction; the reply when nothing more is to be done (a copy, a clash, a
// failure), none when its effect is to be written now.
std::optional<TBoReply> OpenFact(TBoStore& Store, const TBoFact* F) {
  if (!F) return std::nullopt;
  switch (Store.BeginFact(*F)) {
    case TBoStore::TFactSeen::New:
      return std::nullopt;
    case TBoStore::TFactSeen::Copy:
      return Confirmed(*F, "copy of a fact stored already, nothing stored");
    case TBoStore::TFactSeen::Clash:
      return Refused(F, "number " + std::to_string(F->Number) + " already holds another fact");
    case TBoStore::TFactSeen::Failed:
      break;
  }
  return Failed(Store);
}

}  // namespace

bool BoWrites(TBoRole Role, std::string_view Id) {
  const std::string_view word = BoIdWord(Id);
  switch (Role) {
    case TBoRole::Articles:
      return word == CMD_ADDBARCODE || word == CMD_ARTICLESCAN || word == CMD_ARTICLESCANSTOCK ||
             word == CMD_ADDCIP13;
    case TBoRole::Gestion:
      return word == CMD_ADDLOTETPEREMPTION;
    case TBoRole::Compta:
      return false;
  }
  return false;
}

void TBoHandlers::BeginBatch() {
  fStore.BeginBatch();
}
bool TBoHandlers::EndBatch() {
  return fStore.EndBatch();
}
bool TBoHandlers::Batching() const {
  return fStore.Batching();
}
const std::string& TBoHandlers::StoreError() const {
  return fStore.Error();
}
int64_t TBoHandlers::Maintain() {
  return fStore.Maintain();
}

TBoReply TBoHandlers::Handle(TBoRole Role, std::string_view Id, std::string_view Payload,
                             const std::string& Peer) {
  TBoNumberedId n;
  const TBoIdKind kind = BoParseId(Id, n);
  if (kind == TBoIdKind::Malformed) {
    TBoReply r = NoReply("dropped: malformed numbered Id");
    r.Malformed = true;
    return r;
  }
  const std::string_view word = kind == TBoIdKind::Numbered ? n.Word : Id;
  if (word == CONST_BO_EXTENSION_WORD) {
    std::string spoken = BoSpokenFeatures(Payload);
    const std::string note = "extension: speaks \"" + spoken + "\" of those offered";
    return TBoReply{Text(std::move(spoken)), note};
  }
  TBoFact fact;
  const TBoFact* f = nullptr;
  if (kind == TBoIdKind::Numbered && BoWrites(Role, word)) {
    fact.Station.assign(n.Station);
    fact.Number = n.Number;
    fact.TimeMs = n.TimeMs;
    fact.Word.assign(word);
    fact.Payload.assign(Payload);
    fact.Peer = Peer;
    f = &fact;
    if (n.TimeMs < 0) return Refused(f, "no time in the Id of a fact");
  }
  switch (Role) {
    case TBoRole::Articles:
      return Articles(word, Payload, Peer, f);
    case TBoRole::Gestion:
      return Gestion(word, Payload, Peer, f);
    case TBoRole::Compta:
      return Compta(word, Payload);
  }
  return NoReply("unknown server");
}

TBoReply TBoHandlers::Settle(const TBoFact* Fact, TEffect Effect, const std::string& Note) {
  switch (Effect) {
    case TEffect::Stored:
      if (!Fact) return NoReply(Note);
      // Confirmed only once the fact's row and its effect are committed.
      if (!fStore.CommitFact()) return Failed(fStore);
      return Confirmed(*Fact, Note);
    case TEffect::Refused:
      fStore.AbandonFact();
      return Refused(Fact, Note);
    case TEffect::Failed:
      fStore.AbandonFact();
      return Failed(fStore);
  }
  return Failed(fStore);
}

TBoReply TBoHandlers::Articles(std::string_view Id, std::string_view Payload,
                               const std::string& Peer, const TBoFact* Fact) {
  if (Id == CMD_GRILLEARTICLESTAVELO) {
    std::shared_ptr<const std::string> list = fStore.ArticleListText();
    if (!list) return Unanswered(fStore);
    return TBoReply{std::move(list), "article list"};
  }
  if (Id == CMD_UPDATEGRILLEARTICLESTAVELO) {
    std::optional<std::string> updates = fStore.BarcodeUpdatesText();
    if (!updates) return Unanswered(fStore);
    return TBoReply{Text(std::move(*updates)), "barcode updates"};
  }
  const std::vector<std::string> f = Fields(Payload);
  if (Id == CMD_ADDBARCODE) {
    if (f.size() != 2 || !Plain(f[0])) return Refused(Fact, "expected code;barcode");
    if (!TeachableBarcode(f[1]))
      return Refused(Fact, "barcode of " + std::to_string(f[1].size()) +
                               " bytes: expected 6 to 48 printable characters without space or "
                               "\";\"");
    if (auto done = OpenFact(fStore, Fact)) return *done;
    TBoStore::TAddBarcodeResult r;
    switch (fStore.AddBarcode(f[0], f[1], Peer, &r)) {
      case TBoStore::TAddBarcode::Added: {
        std::string note = "barcode " + f[1] + " added to " + f[0];
        if (!r.MovedFrom.empty()) note += ", moved from " + r.MovedFrom;
        if (!r.Dropped.empty())
          note += ", oldest barcode " + r.Dropped + " dropped (" +
                  std::to_string(CONST_BO_MAX_BARCODES_PER_ARTICLE) + " at most an article)";
        return Settle(Fact, TEffect::Stored, note);
      }
      case TBoStore::TAddBarcode::AlreadyKnown:
        return Settle(Fact, TEffect::Stored, "barcode " + f[1] + " already known for " + f[0]);
      case TBoStore::TAddBarcode::UnknownArticle:
        return Settle(Fact, TEffect::Refused, "unknown article " + f[0]);
      case TBoStore::TAddBarcode::Failed:
        return Settle(Fact, TEffect::Failed, "");
    }
  }
  if (Id == CMD_ARTICLESCAN || Id == CMD_ARTICLESCANSTOCK) {
    if (f.size() != 1 || !Plain(f[0])) return Refused(Fact, "expected one article code");
    if (auto done = OpenFact(fStore, Fact)) return *done;
    if (!fStore.RecordScan(f[0], std::string(Id), Peer)) return Settle(Fact, TEffect::Failed, "");
    return Settle(Fact, TEffect::Stored, "scan of " + f[0] + " recorded");
  }
  if (Id == CMD_ADDCIP13) {
    if (f.size() != 2 || !Plain(f[0]) || !Digits(f[1], 13))
      return Refused(Fact, "expected code;CIP13");
    if (auto done = OpenFact(fStore, Fact)) return *done;
    if (!fStore.RecordCip13(f[0], f[1])) return Settle(Fact, TEffect::Failed, "");
    return Settle(Fact, TEffect::Stored, "CIP13 " + f[1] + " of " + f[0] + " recorded");
  }
  return NoReply("ignored: not an articles word");
}

TBoReply TBoHandlers::Gestion(std::string_view Id, std::string_view Payload,
                              const std::string& Peer, const TBoFact* Fact) {
  if (Id == CMD_INFOFACTURE) {
    const std::string number(Payload);
    if (Plain(number)) {
      // A copy per reply: two requests get two replies, as before.
      if (const TBoStore::TInvoiceText* known = fStore.InvoiceText(number))
        return TBoReply{Text(known->Text),
                        "invoice " + number + " (" + std::to_string(known->Lines) + " lines)"};
      // Not found because the database is away is no unknown invoice.
      if (!fStore.Reachable()) return Unanswered(fStore);
    }
    // The empty date fails the station's date test, so it shows the invoice as unknown.
    const std::string shown = Plain(number) && number.size() <= 32 ? number : std::string();
    return TBoReply{Text(shown + ";;;FACTURE INCONNUE;0"), "unknown invoice"};
  }
  if (Id == CMD_LISTEFACTURESPOURCONTROLESTOCK) {
    const std::optional<std::vector<std::string>> list = fStore.StockControlList();
    if (!list) return Unanswered(fStore);
    std::string out;
    for (const std::string& n : *list) {
      if (!out.empty()) out.push_back(';');
      out += n;
    }
    return TBoReply{Text(std::move(out)), "stock control list"};
  }
  if (Id == CMD_ADDLOTETPEREMPTION) {
    const std::vector<std::string> f = Fields(Payload);
    if (f.size() < 5 || f.size() > 4 + kMaxInvoices || !Plain(f[0]) || f[1].size() > kMaxField ||
        !BoIsFieldSafe(f[1]) || f[2].size() > kMaxField || !BoIsFieldSafe(f[2]) ||
        !IsAaaaMmJj(f[3]))
      return Refused(Fact, "expected code;designation;lot;aaaa/mm/jj;invoices");
    // A recall must never meet a lot whose expiry is no day.
    if (!BoIsCalendarDate(f[3])) return Refused(Fact, "expiry " + f[3] + " is not a calendar day");
    std::vector<std::string> factures;
    for (size_t i = 4; i < f.size(); ++i)
      if (Plain(f[i])) factures.push_back(f[i]);
    if (factures.empty()) return Refused(Fact, "no invoice concerned");
    if (auto done = OpenFact(fStore, Fact)) return *done;
    if (!fStore.RecordLot(f[0], f[1], f[2], f[3], factures, Peer))
      return Settle(Fact, TEffect::Failed, "");
    return Settle(Fact, TEffect::Stored,
                  "lot " + f[2] + " of " + f[0] + " recorded for " +
                      std::to_string(factures.size()) + " invoice(s)");
  }
  return NoReply("ignored: not a management word");
}

TBoReply TBoHandlers::Compta(std::string_view Id, std::string_view Payload) {
  if (Id != CMD_FILTREFACTURESDEJAENREGISTREES) return NoReply("ignored: not an accounting word");
  const std::vector<std::string> f = Fields(Payload);
  if (f.size() > kMaxInvoices) return NoReply("rejected: too many invoices");
  std::string out;
  size_t kept = 0, dropped = 0;
  bool first = true;
  for (const std::string& n : f) {
    if (!n.empty() && n.size() <= kMaxField) {
      const std::optional<bool> recorded = fStore.IsRecorded(n);
      if (!recorded) return Unanswered(fStore);
      if (*recorded) {
        ++dropped;
        continue;
      }
    }
    if (!first) out.push_back(';');
    first = false;
    out += n;
    ++kept;
  }
  return TBoReply{Text(std::move(out)),
                  std::to_string(kept) + " kept, " + std::to_string(dropped) + " already recorded"};
}
