// The datagram envelope shared by the station's links and the back office.
// A whole message is "Id;payload"; a payload longer than CONST_MESSAGE_MAX_SIZE travels as
// n = length div CONST_MESSAGE_MAX_SIZE + 1 parts "partiel;k;n;Id;chunk". The functions here
// hold no state; TEnvelopeReassembly rebuilds one long message from its parts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Largest payload, in characters (bytes), that travels whole in one datagram.
inline constexpr int32_t CONST_MESSAGE_MAX_SIZE = 20000;
// First field of a part datagram.
inline constexpr const char* CONST_PART_WORD = "partiel";
// Largest message a reassembly accepts, and therefore the largest plausible part count.
inline constexpr size_t CONST_MAX_REASSEMBLED_SIZE = size_t{64} * 1024 * 1024;
inline constexpr int32_t CONST_MAX_PART_COUNT =
    static_cast<int32_t>(CONST_MAX_REASSEMBLED_SIZE / CONST_MESSAGE_MAX_SIZE) + 1;

// "Id;payload".
std::string EnvelopeWhole(std::string_view Id, std::string_view Payload);
// Number of parts for a payload of this length: 1 when it travels whole.
int32_t EnvelopePartCount(size_t PayloadLength);
// "partiel;k;n;Id;chunk", the chunk being part k (1-based) of the payload, clipped to it.
std::string EnvelopePart(int32_t K, int32_t N, std::string_view Id, std::string_view Payload);
// Every datagram text of one message, in order: one whole message or the n parts.
std::vector<std::string> EnvelopeDatagrams(std::string_view Id, std::string_view Payload);

// What a received datagram is.
enum class TDatagramKind {
  NoSeparator,  // no ";" and not a part: dropped
  Whole,        // Id;payload
  Part,         // a well-formed part
  BadPart,      // first field "partiel" but the numbers are unusable: delivers nothing
};

// A parsed datagram. The views point into the text given to ParseDatagram.
struct TDatagram {
  TDatagramKind Kind = TDatagramKind::NoSeparator;
  std::string_view Id;       // Whole: text before the first ";". Part: the fourth field.
  std::string_view Payload;  // Whole: text after the first ";". Part: the chunk (fifth field on).
  std::string_view Piece;    // Part: what its slot keeps: "Id;chunk" for part "1", else the chunk.
  int32_t Number = 0;        // Part: k, 1..Count.
  int32_t Count = 0;         // Part: n, 1..CONST_MAX_PART_COUNT.
};

// Classifies a datagram text. Part numbers must be plain decimal digits, n in
// 1..CONST_MAX_PART_COUNT and k in 1..n; anything else is a BadPart.
TDatagram ParseDatagram(std::string_view Text);

// One pending long message. Tracks which parts arrived; a part of another identifier or part
// count, or a part whose slot already holds a different piece, starts a new reassembly (a
// repeated identical part changes nothing); size is bounded by CONST_MAX_REASSEMBLED_SIZE.
class TEnvelopeReassembly {
 public:
  enum class TResult { Rejected, Pending, Complete };

  // Feeds one part (Kind must be Part, else Rejected). On Complete, Whole receives the whole
  // message "Id;payload" and the reassembly ends. The piece is copied.
  TResult Add(const TDatagram& APart, std::string& Whole);
  // The same for a received datagram text, kept without copying (BadPart and whole messages
  // are Rejected).
  TResult Add(std::string&& Datagram, std::string& Whole);
  bool Pending() const { return fCount > 0; }
  void Reset();
  const std::string& Id() const { return fId; }
  int32_t Count() const { return fCount; }
  int32_t Received() const { return fReceived; }
  // Bytes held by the pending message.
  size_t Bytes() const { return fBytes; }
  // True when APart would end the pending message and start another.
  bool Ends(const TDatagram& APart) const;

 private:
  std::string fId;
  int32_t fCount = 0;
  int32_t fReceived = 0;
  size_t fBytes = 0;
  // A slot keeps the text it was given and where its piece lies in it.
  struct TSlot {
    std::string text;
    size_t from = 0;
    size_t length = 0;
  };
  TResult Store(const TDatagram& APart, std::string&& Text, size_t From, std::string& Whole);
  // The piece that slot K holds.
  std::string_view PieceAt(size_t K) const {
    return std::string_view(fSlots[K].text).substr(fSlots[K].from, fSlots[K].length);
  }
  TResult Build(std::string& Whole);

  std::vector<TSlot> fSlots;
  std::vector<bool> fArrived;
};
