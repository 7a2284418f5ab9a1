// The command words of the three servers: each request is checked, recorded and, for the
// words that have one, answered with a payload in the layout the station reads.
// - articles: GRILLEARTICLESTAVELO (whole list), UPDATEGRILLEARTICLESTAVELO (code;barcodes
//   pairs of the articles whose barcodes were taught), ADDBARCODE, ARTICLESCAN,
//   ARTICLESCANSTOCK, ADDCIP13 (recorded, no reply);
// - management: INFOFACTURE (the invoice text; an unknown number gets a text whose empty date
//   makes it fail to load), LISTEFACTURESPOURCONTROLESTOCK, ADDLOTETPEREMPTION (recorded);
// - accounting: FILTREFACTURESDEJAENREGISTREES (the list without the recorded invoices).
// A word the server does not serve, or a payload that does not fit its word, gets no reply.
#pragma once
#include <memory>
#include <string>
#include <string_view>

class TBoStore;

enum class TBoRole { Articles = 0, Gestion = 1, Compta = 2 };

// Name of a server in the log: "articles", "gestion", "compta".
const char* BoRoleName(TBoRole Role);

struct TBoReply {
  // Null: no reply is sent.
  std::shared_ptr<const std::string> Payload;
  // What happened, for the log line.
  std::string Note;
  // The database was locked: the request was not recorded and must be tried again.
  bool Retry = false;
};

// True for the words whose requests write to the database.
bool BoWrites(TBoRole Role, std::string_view Id);

class TBoHandlers {
 public:
  explicit TBoHandlers(TBoStore& Store) : fStore(Store) {}
  TBoReply Handle(TBoRole Role, std::string_view Id, std::string_view Payload,
                  const std::string& Peer);

 private:
  TBoReply Articles(std::string_view Id, std::string_view Payload, const std::string& Peer);
  TBoReply Gestion(std::string_view Id, std::string_view Payload, const std::string& Peer);
  TBoReply Compta(std::string_view Id, std::string_view Payload);

  TBoStore& fStore;
};
