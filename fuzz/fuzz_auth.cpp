// Fuzzes the site key's opening of datagrams and the back office's gate.
//
// Input: lines, each one datagram or a command:
//   S<inner>     the inner datagram sealed by the desk with the key (its next sequence number)
//   O<inner>     the same sealed with a key the back office does not hold
//   R            the last sealed datagram again (a replay)
//   F<n>         the last sealed datagram with its byte n (modulo its length) changed
//   E<n>         the desk starts a new run: its epoch goes up by n % 3 (0: the same run)
//   anything else: the line as it stands, from address (line number % 4)
// Checks, for every datagram:
//   - OpenDatagram and the gate never crash; the gate passes exactly what opens with the key
//     as a station's and was not seen before from its sender's run;
//   - what opens is a suffix of the datagram and sealing it again with its header gives the
//     same bytes; a datagram with any one byte changed never opens;
//   - a replay never passes and never gets a refusal; the counts add up.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "auth_gate.h"
#include "fuzz_support.h"

namespace {

constexpr int64_t kWall = 1797000000000;

TSiteKeys OneKey(unsigned char Seed) {
  TSiteKeyBytes b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(Seed + i * 7);
  TSiteKey k;
  MakeSiteKey(b, "", k);
  TSiteKeys keys;
  keys.Keys().push_back(k);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const TSiteKeys keys = OneKey(1);
  static const TSiteKeys stranger = OneKey(2);
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  TBoAuthGate gate(keys, "00000000000000b0", 3);
  int64_t epoch = 10, seq = 0;
  std::string last;
  // (epoch, seq) that passed: a second pass of one is a replay let through.
  std::set<std::pair<int64_t, int64_t>> passed;
  uint64_t checks = 0;
  int64_t mono = 0;
  size_t lineNo = 0;
  size_t start = 0;
  while (start <= input.size() && lineNo < 256) {
    const size_t eol = input.find('\n', start);
    const std::string_view line =
        input.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    start = eol == std::string_view::npos ? input.size() + 1 : eol + 1;
    ++lineNo;
    std::string datagram;
    bool changed = false;
    const char c = line.empty() ? '\0' : line[0];
    if (c == 'S' || c == 'O') {
      last = SealDatagram((c == 'S' ? keys : stranger).Keys()[0], TAuthRole::Station,
                          "0123456789abcdef", epoch, ++seq, line.substr(1));
      datagram = last;
    } else if (c == 'R') {
      datagram = last;
    } else if (c == 'F' && !last.empty()) {
      datagram = last;
      const size_t at = std::hash<std::string_view>{}(line.substr(1)) % datagram.size();
      datagram[at] = static_cast<char>(datagram[at] ^ 0x01);
      changed = true;
    } else if (c == 'E') {
      epoch += line.size() > 1 ? static_cast<unsigned char>(line[1]) % 3 : 0;
      if (line.size() > 1 && static_cast<unsigned char>(line[1]) % 3 != 0) seq = 0;
      continue;
    } else {
      datagram = std::string(line);
    }
    const TOpened o = OpenDatagram(keys, TAuthRole::Station, datagram, kWall);
    if (o.Result == TOpenResult::Ok) {
      FUZZ_CHECK(!changed);
      FUZZ_CHECK(o.Key != nullptr);
      FUZZ_CHECK(datagram.size() > o.Inner.size());
      FUZZ_CHECK(datagram.compare(datagram.size() - o.Inner.size(), o.Inner.size(), o.Inner) == 0);
      FUZZ_CHECK(SealDatagram(*o.Key, o.Header.Role, o.Header.Sender, o.Header.Epoch, o.Header.Seq,
                              o.Inner) == datagram);
    }
    const std::string address = "10.0.0." + std::to_string(lineNo % 4);
    mono += 250;
    const TBoGateResult g = gate.Check(datagram, address, lineNo % 3, kWall, mono);
    ++checks;
    FUZZ_CHECK(g.Pass == (o.Result == TOpenResult::Ok && g.Drop != TBoGateDrop::Replay));
    if (g.Pass) {
      FUZZ_CHECK(g.Inner == o.Inner);
      FUZZ_CHECK(g.KeyId == keys.Keys()[0].Id);
      // One sender here: a pass of an (epoch, seq) seen before is a replay let through.
      FUZZ_CHECK(passed.insert({o.Header.Epoch, o.Header.Seq}).second);
      FUZZ_CHECK(!g.Refuse && g.LogLine.empty());
      // Its reply, sealed by the back office, opens as a back office's with the same key.
      const std::string reply = gate.Seal(std::string(o.Inner), g.KeyId, kWall);
      const TOpened r = OpenDatagram(keys, TAuthRole::BackOffice, reply, kWall);
      FUZZ_CHECK(r.Result == TOpenResult::Ok && r.Inner == o.Inner);
    } else if (g.Drop == TBoGateDrop::Replay) {
      FUZZ_CHECK(o.Result == TOpenResult::Ok);
      FUZZ_CHECK(!g.Refuse);
    }
  }
  FUZZ_CHECK(gate.Passed() + gate.DroppedTotal() == checks);
  return 0;
}
