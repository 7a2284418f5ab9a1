// The store's algorithm written once for both engines: the transactions of the writes, facts and
// batches (savepoints), the caches that follow the rows (article list, barcode owners, invoice
// texts), every query. An engine gives prepared statements, its transaction words and its
// schema; the SQL below is the part both dialects share ("?N" parameters, ON CONFLICT,
// RETURNING, COALESCE).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store.h"

class TBoSqlStore : public TBoStore {
 public:
  TBoSqlStore();
  ~TBoSqlStore() override;
  TBoSqlStore(const TBoSqlStore&) = delete;
  TBoSqlStore& operator=(const TBoSqlStore&) = delete;

  void SetDepot(const std::string& Depot) override { fDepot = Depot; }
  const std::string& Depot() const override { return fDepot; }
  const std::string& Error() const override { return fError; }
  bool Busy() const override { return fBusy; }
  bool Reachable() const override { return true; }
  int64_t Maintain() override { return -1; }
  void SetStateListener(std::function<void(const TBoEngineState&)> Listener) override {
    fStateListener = std::move(Listener);
  }
  void SetConnectedHook(std::function<void()> Hook) override { fConnectedHook = std::move(Hook); }

  bool Seeded() override;
  bool Begin() override;
  bool Commit() override;
  void Rollback() override;
  bool MarkSeeded() override;
  bool InsertArticle(const TBoArticle& Article) override;
  bool InsertInvoice(const TBoInvoice& Invoice) override;
  bool AddStockControl(const std::string& Number) override;
  bool AddRecorded(const std::string& Number) override;
  std::optional<TBoArticle> FindArticle(const std::string& Code) override;
  int64_t ArticleCount() override;
  std::shared_ptr<const std::string> ArticleListText() override;
  std::optional<std::string> BarcodeUpdatesText() override;
  TAddBarcode AddBarcode(const std::string& Code, const std::string& Barcode,
                         const std::string& Peer, TAddBarcodeResult* Result = nullptr) override;
  void BeginBatch() override;
  bool EndBatch() override;
  bool Batching() const override { return fBatch; }
  TFactSeen BeginFact(const TBoFact& Fact) override;
  bool CommitFact() override;
  void AbandonFact() override;
  bool RecordScan(const std::string& Code, const std::string& Word,
                  const std::string& Peer) override;
  bool RecordCip13(const std::string& Code, const std::string& Cip13) override;
  bool RecordLot(const std::string& Code, const std::string& Designation, const std::string& Lot,
                 const std::string& Peremption, const std::vector<std::string>& Factures,
                 const std::string& Peer) override;
  std::optional<TBoInvoice> FindInvoice(const std::string& Number) override;
  const TInvoiceText* InvoiceText(const std::string& Number) override;
  std::optional<std::vector<std::string>> StockControlList() override;
  std::optional<bool> IsRecorded(const std::string& Number) override;

 protected:
  enum class TStep { Row, Done, Error };
  // A prepared statement of the engine, reset and cleared by Start before every use.
  class TStatement {
   public:
    virtual ~TStatement() = default;
    // False when its preparation failed (it is prepared again at its next use).
    virtual bool Ok() const = 0;
    virtual TStatement& Start() = 0;
    virtual TStatement& Bind(const std::string& Value) = 0;
    virtual TStatement& Bind(int64_t Value) = 0;
    // The next row, the end, or a failure (the engine's error then tells why).
    virtual TStep Step() = 0;
    virtual std::string Text(int Column) const = 0;
    virtual int64_t Int(int Column) const = 0;
    // Done with its rows (the engine may release them).
    virtual void Done() = 0;
  };

  // --- What an engine gives ---
  // Prepares Sql ("?N" parameters); a statement whose Ok() is false when it cannot.
  virtual std::unique_ptr<TStatement> Prepare(const char* Sql) = 0;
  // The engine's last error and whether it may pass if tried again.
  virtual void LastError(std::string& Message, bool& Retry) = 0;
  // Whether a transaction is open on the connection (an engine may roll one back by itself).
  virtual bool InTransaction() = 0;
  // The statement that begins a write transaction.
  virtual const char* BeginSql() const = 0;
  // Inside a transaction just begun by Begin: the lock seeding and migrations share.
  virtual bool LockSeeding() { return true; }
  // Whether the engine can be used now; false when it cannot be reached.
  virtual bool Ready() { return true; }

  // --- For the engines ---
  // Runs a prepared statement without values; false with the error kept.
  bool StepOnce(const char* Sql);
  TStatement& Prepared(const char* Sql);
  bool Fail(const std::string& What);
  // Forgets every cache (after the rows may have changed behind this process's back).
  void ForgetCaches();
  // Drops every prepared statement (before the connection they belong to is closed).
  void ForgetStatements() {
    fStatements.clear();
    fUnusable.reset();
  }
  void NotifyState(const TBoEngineState& State) {
    if (fStateListener) fStateListener(State);
  }
  void NotifyConnected() {
    if (fConnectedHook) fConnectedHook();
  }
  // Reads the schema version of meta (0 when it cannot be read, with the error).
  int32_t SchemaVersion();

  std::string fError;
  bool fBusy = false;

 private:
  // Rolls back a failed write, keeping the failure's error and whether it may pass.
  void RollbackKeepingError();
  // A write's transaction: its own, or the open fact's. EndWrite commits its own (rolled back
  // on failure) and runs what waits for the commit; inside a fact it only passes Ok on.
  bool BeginWrite();
  bool EndWrite(bool Ok);
  bool BeginTransaction();
  // After the commit of the current write: caches that follow the rows.
  void AfterCommit(std::function<void()> Update);
  void RunAfterCommit();
  // Commits the open transaction and runs what waited for it; rolled back on failure.
  bool CommitAndRunAfter();
  // The time and station of a write: the open fact's, or now and "".
  std::string WriteAt() const;
  const std::string& WriteStation() const;
  // Begins the batch's transaction at its first write.
  bool OpenBatch();
  // Rolls back to savepoint Name and releases it, dropping what waited for the commit since
  // Mark; the error is kept.
  void UndoSavepoint(const char* Name, size_t Mark);
  // The article holding Barcode ("" for none), from an index built at first use.
  std::string BarcodeOwner(const std::string& Barcode);
  // The teachings' counter of meta; -1 when it cannot be read.
  int64_t Generation();

  class TUnusable;
  std::unique_ptr<TStatement> fUnusable;
  std::string fDepot;
  std::function<void(const TBoEngineState&)> fStateListener;
  std::function<void()> fConnectedHook;
  int64_t fArticleListBuiltMs = 0;
  int64_t fArticleListGeneration = -1;  // the counter the list was built at
  int64_t fOwnersGeneration = -1;       // the counter the owners were read at; -1: not built
  std::unordered_map<std::string, std::string> fBarcodeOwners;
  std::vector<std::pair<const char*, std::unique_ptr<TStatement>>> fStatements;
  std::shared_ptr<const std::string> fArticleListCache;
  std::unordered_map<std::string, TInvoiceText> fInvoiceTextCache;
  int64_t fNextPosition = 0;        // position of the next appended article; 0 until read
  bool fArticlesAnnounced = false;  // the counter was raised for the articles of this transaction
  bool fInFact = false;
  size_t fFactMark = 0;  // what waited for the commit when the fact began
  bool fBatch = false;
  bool fBatchOpen = false;
  bool fBatchLost = false;     // the engine rolled the batch's transaction back on an error
  std::vector<size_t> fMarks;  // the same, per savepoint of a write
  TBoFact fFact;
  std::string fFactAt;
  std::vector<std::function<void()>> fAfterCommit;
};
