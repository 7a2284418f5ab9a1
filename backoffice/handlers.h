// The command words of the three servers: each request is checked, recorded and, for the
// words that have one, answered with a payload in the layout the station reads.
// - articles: GRILLEARTICLESTAVELO (whole list), UPDATEGRILLEARTICLESTAVELO (code;barcodes
//   pairs of the articles whose barcodes were taught), ADDBARCODE, ARTICLESCAN,
//   ARTICLESCANSTOCK, ADDCIP13 (recorded, no reply);
// - management: INFOFACTURE (the invoice text; an unknown number gets a text whose empty date
//   makes it fail to load), LISTEFACTURESPOURCONTROLESTOCK, ADDLOTETPEREMPTION (recorded);
// - accounting: FILTREFACTURESDEJAENREGISTREES (the list without the recorded invoices).
// A word the server does not serve, or a payload that does not fit its word, gets no reply.
// Every server also answers the negotiation of the confirmed-delivery extension ("TAVELOEXT")
// and numbered Ids (numbered.h): a read's reply carries the request's Id unchanged; a fact is
// stored once per (station, number), in the transaction of its effect, and confirmed "OK" once
// committed (a copy is confirmed again and stores nothing), or "REFUSE;reason" when it can
// never be stored (a malformed payload, an expiry that is no calendar day, an unknown
// article). A fact not stored for now (database locked, failing or unreachable) gets no
// confirmation; a read the database cannot answer (unreachable, failing) gets no reply.
// A malformed numbered Id gets no reply.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lserver_state.h"

class TBoStore;

// The server a request came to; its name in the log is ServerName's.
using TBoRole = TServer;

struct TBoReply {
  // Null: no reply is sent.
  std::shared_ptr<const std::string> Payload;
  // What happened, for the log line.
  std::string Note;
  // The database was locked: the request was not recorded and must be tried again.
  bool Retry = false;
  // The Id has "/" but is no numbered Id: nothing done.
  bool Malformed = false;
};

// True for the Ids (plain or numbered) whose requests write to the database.
bool BoWrites(TBoRole Role, std::string_view Id);
struct TBoFact;

class TBoHandlers {
 public:
  explicit TBoHandlers(TBoStore& Store) : fStore(Store) {}
  // One transaction for the writes of a turn of the servers (see TBoStore::BeginBatch): the
  // confirmations given meanwhile hold only once EndBatch returned true.
  void BeginBatch();
  bool EndBatch();
  bool Batching() const;
  const std::string& StoreError() const;
  // Lets the store reach its engine again when it went away; the ms until it tries next, -1
  // when reachable (see TBoStore::Maintain).
  int64_t Maintain();
  // Id: a command word or a numbered Id.
  TBoReply Handle(TBoRole Role, std::string_view Id, std::string_view Payload,
                  const std::string& Peer);

 private:
  // Fact: the numbered fact, or null for a plain request.
  TBoReply Articles(std::string_view Id, std::string_view Payload, const std::string& Peer,
                    const TBoFact* Fact);
  TBoReply Gestion(std::string_view Id, std::string_view Payload, const std::string& Peer,
                   const TBoFact* Fact);
  TBoReply Compta(std::string_view Id, std::string_view Payload);
  // A fact's reply once its effect is written (Stored) or could not be (Refused, Failed).
  enum class TEffect { Stored, Refused, Failed };
  TBoReply Settle(const TBoFact* Fact, TEffect Effect, const std::string& Note);

  TBoStore& fStore;
};
