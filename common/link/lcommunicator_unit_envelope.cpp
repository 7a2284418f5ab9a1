// Envelope of the server link: building, splitting, parsing and reassembling datagrams.
#include <algorithm>
#include <string>

#include "lcommunicator_envelope.h"
#include "lread_unit.h"

namespace {

// Bytes a reassembly may hold beyond the payload limit (identifiers and headroom).
constexpr size_t kReassemblySlack = 64 * 1024;

// Plain decimal digits, no sign, no more than 9 of them (fits int32_t); -1 otherwise.
int32_t ParseCount(std::string_view s) {
  uint64_t v = 0;
  return ParseDecimal(s, 9, UINT64_MAX, v) ? static_cast<int32_t>(v) : -1;
}

}  // namespace

std::string EnvelopeWhole(std::string_view Id, std::string_view Payload) {
  std::string s;
  s.reserve(Id.size() + 1 + Payload.size());
  s.append(Id);
  s.push_back(';');
  s.append(Payload);
  return s;
}

int32_t EnvelopePartCount(size_t PayloadLength) {
  if (PayloadLength <= static_cast<size_t>(CONST_MESSAGE_MAX_SIZE)) return 1;
  return static_cast<int32_t>(PayloadLength / CONST_MESSAGE_MAX_SIZE) + 1;
}

std::string EnvelopePart(int32_t K, int32_t N, std::string_view Id, std::string_view Payload) {
  std::string_view chunk;
  if (K >= 1) {
    const size_t from = static_cast<size_t>(K - 1) * CONST_MESSAGE_MAX_SIZE;
    if (from < Payload.size()) chunk = Payload.substr(from, CONST_MESSAGE_MAX_SIZE);
  }
  std::string s = CONST_PART_WORD;
  s.reserve(s.size() + 24 + Id.size() + chunk.size());
  s.push_back(';');
  s.append(std::to_string(K));
  s.push_back(';');
  s.append(std::to_string(N));
  s.push_back(';');
  s.append(Id);
  s.push_back(';');
  s.append(chunk);
  return s;
}

std::vector<std::string> EnvelopeDatagrams(std::string_view Id, std::string_view Payload) {
  std::vector<std::string> out;
  const int32_t n = EnvelopePartCount(Payload.size());
  if (Payload.size() <= static_cast<size_t>(CONST_MESSAGE_MAX_SIZE)) {
    out.push_back(EnvelopeWhole(Id, Payload));
    return out;
  }
  out.reserve(n);
  for (int32_t k = 1; k <= n; ++k) out.push_back(EnvelopePart(k, n, Id, Payload));
  return out;
}

TDatagram ParseDatagram(std::string_view Text) {
  TDatagram d;
  const size_t p1 = Text.find(';');
  const std::string_view f1 = Text.substr(0, p1);
  if (f1 != CONST_PART_WORD) {
    if (p1 == std::string_view::npos) return d;  // NoSeparator
    d.Kind = TDatagramKind::Whole;
    d.Id = f1;
    d.Payload = Text.substr(p1 + 1);
    return d;
  }
  d.Kind = TDatagramKind::BadPart;
  if (p1 == std::string_view::npos) return d;
  // Fields 2 and 3 are the numbers; field 4 the identifier; the chunk runs to the end.
  const size_t p2 = Text.find(';', p1 + 1);
  if (p2 == std::string_view::npos) return d;
  const size_t p3 = Text.find(';', p2 + 1);
  const std::string_view f2 = Text.substr(p1 + 1, p2 - p1 - 1);
  const std::string_view f3 =
      p3 == std::string_view::npos ? Text.substr(p2 + 1) : Text.substr(p2 + 1, p3 - p2 - 1);
  const int32_t k = ParseCount(f2);
  const int32_t n = ParseCount(f3);
  if (n < 1 || n > CONST_MAX_PART_COUNT || k < 1 || k > n) return d;
  std::string_view rest4 = p3 == std::string_view::npos ? std::string_view() : Text.substr(p3 + 1);
  const size_t p4 = rest4.find(';');
  d.Id = rest4.substr(0, p4);
  d.Payload = p4 == std::string_view::npos ? std::string_view() : rest4.substr(p4 + 1);
  d.Piece = k == 1 ? rest4 : d.Payload;
  d.Number = k;
  d.Count = n;
  d.Kind = TDatagramKind::Part;
  return d;
}

void TEnvelopeReassembly::Reset() {
  fId.clear();
  fCount = 0;
  fReceived = 0;
  fBytes = 0;
  fSlots.clear();
  fSlots.shrink_to_fit();
  fArrived.clear();
  fArrived.shrink_to_fit();
}

TEnvelopeReassembly::TResult TEnvelopeReassembly::Add(const TDatagram& APart, std::string& Whole) {
  if (APart.Kind != TDatagramKind::Part) return TResult::Rejected;
  return Store(APart, std::string(APart.Piece), 0, Whole);
}

TEnvelopeReassembly::TResult TEnvelopeReassembly::Add(std::string&& Datagram, std::string& Whole) {
  const TDatagram d = ParseDatagram(Datagram);
  if (d.Kind != TDatagramKind::Part) return TResult::Rejected;
  const size_t from = d.Piece.empty() ? 0 : static_cast<size_t>(d.Piece.data() - Datagram.data());
  return Store(d, std::move(Datagram), from, Whole);
}

bool TEnvelopeReassembly::Ends(const TDatagram& APart) const {
  if (!Pending() || APart.Kind != TDatagramKind::Part) return false;
  if (APart.Count != fCount || APart.Id != fId) return true;
  const size_t k = static_cast<size_t>(APart.Number - 1);
  if (!fArrived[k]) return false;
  return PieceAt(k) != APart.Piece;
}

TEnvelopeReassembly::TResult TEnvelopeReassembly::Store(const TDatagram& APart, std::string&& Text,
                                                        size_t From, std::string& Whole) {
  if (APart.Count < 1 || APart.Count > CONST_MAX_PART_COUNT || APart.Number < 1 ||
      APart.Number > APart.Count)
    return TResult::Rejected;
  // A part of another message never lands in this one's slots. A slot that already holds a
  // different piece means the server sent a new message with the same identifier and count
  // (a part of the pending one was lost): joining them would deliver a mix of the two. A copy
  // of a piece already held changes nothing.
  if (Ends(APart)) Reset();
  const size_t k = static_cast<size_t>(APart.Number - 1);
  if (Pending() && fArrived[k] && PieceAt(k) == APart.Piece) return TResult::Pending;
  if (!Pending()) {
    fId.assign(APart.Id);
    fCount = APart.Count;
    fSlots.resize(fCount);
    fArrived.assign(fCount, false);
  }
  TSlot& slot = fSlots[k];
  fBytes = fBytes - slot.text.size() + Text.size();
  if (fBytes > CONST_MAX_REASSEMBLED_SIZE + kReassemblySlack) {
    Reset();
    return TResult::Rejected;
  }
  slot.length = APart.Piece.size();
  slot.from = From;
  slot.text = std::move(Text);
  // Arrival is tracked apart from the texts: any chunk, "**" included, is data.
  if (!fArrived[k]) {
    fArrived[k] = true;
    ++fReceived;
  }
  if (fReceived < fCount) return TResult::Pending;
  return Build(Whole);
}

TEnvelopeReassembly::TResult TEnvelopeReassembly::Build(std::string& Whole) {
  size_t total = 0;
  for (const TSlot& s : fSlots) total += s.length;
  Whole.clear();
  Whole.reserve(total);
  for (const TSlot& s : fSlots) Whole.append(s.text, s.from, s.length);
  Reset();
  return TResult::Complete;
}
