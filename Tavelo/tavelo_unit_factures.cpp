// Invoice follow-up: following and unfollowing invoices, the memo, and the gathering of the
// stock invoices across the management and accounting servers.
#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "tavelo_unit.h"

namespace {

// True when Number is among the stock invoices the form asked for.
bool IsStockFactureName(const TTavelo_Form& Form, const std::string& Number) {
  return !Number.empty() &&
         SM->FieldPos(Number, Form.StockFactureNames, CONST_USUAL_LIST_SEPARATOR) != 0;
}

}  // namespace

void TTavelo_Form::BipFacture(const std::string& theFact) {
  // A scanner that reads the barcode twice in a breath: one read, which a second reading
  // would otherwise undo at once.
  if (fInvoiceRead.IsRepeat(theFact, Clock().TickMs())) {
    M->Mess("TTavelo_Form.BipFacture:facture lue deux fois en moins d'une seconde, une lecture :",
            theFact);
    return;
  }
  SetCaption(MultiCode_Label, theFact);

  int32_t followed = -1;
  for (int32_t i = 0; i < FollowedFactures->GetCount(); ++i) {
    const TFacture* f = FollowedFactures->At(i);
    if (f && f->FactureCode == theFact) followed = i;
  }

  StockFactureNames = SM->FieldsSupprimerDoublons(StockFactureNames, CONST_USUAL_LIST_SEPARATOR);
  const int32_t pos = SM->FieldPos(theFact, StockFactureNames, CONST_USUAL_LIST_SEPARATOR);
  if (pos != 0)
    StockFactureNames = SM->DeleteField(StockFactureNames, pos, CONST_USUAL_LIST_SEPARATOR);

  for (int32_t i = StockFactures->GetCount() - 1; i >= 0; --i) {
    const TFacture* f = StockFactures->At(i);
    if (f && f->FactureCode == theFact) StockFactures->Delete(i);
  }

  // The toggle acts on what the memo shows: a followed invoice, or one still awaited, stops
  // being followed (the reply of an awaited one is then dropped); otherwise it is asked for.
  const auto awaited = std::find(AwaitedInvoices.begin(), AwaitedInvoices.end(), theFact);
  if (followed != -1) {
    FollowedFactures->Delete(followed);
  } else if (awaited != AwaitedInvoices.end()) {
    AwaitedInvoices.erase(awaited);
  } else {
    AwaitedInvoices.push_back(theFact);
    GestionComm->SendWithLengthManagement(theFact, CMD_INFOFACTURE);
  }

  AfficherFacturesSuivies();
}

bool TTavelo_Form::ReceiveAwaitedInvoice(const std::string& theFact) {
  const auto it = std::find(AwaitedInvoices.begin(), AwaitedInvoices.end(), theFact);
  if (it == AwaitedInvoices.end()) return false;
  AwaitedInvoices.erase(it);
  return true;
}

void TTavelo_Form::AfficherFacturesSuivies() {
  QStringList lines;
  for (int32_t i = 0; i < FollowedFactures->GetCount(); ++i) {
    const TFacture* f = FollowedFactures->At(i);
    if (!f) continue;
    const std::string line = f->FactureCode + "  " + f->ClientSociete;
    lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  }
  for (const std::string& number : AwaitedInvoices) {
    const std::string line = number + "  " + CONST_FACTURE_EN_ATTENTE;
    lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  }
  FollowedFactures_Memo->clear();
  for (const QString& line : lines) FollowedFactures_Memo->appendPlainText(line);
}

void OnReceiveGestion(const std::string& theId, const std::string& theMsg) {
  TTavelo_Form* form = Tavelo_Form;
  if (form && form->TakeProbeReply(TServer::Gestion, theId)) return;
  if (!form) return;

  if (theId == CMD_INFOFACTURE) {
    auto fact = std::make_unique<TFacture>();
    if (fact->LoadFromString(theMsg, CONST_FACTURE_ONCE_FIELDS, CONST_FACTURE_REPEATED_FIELDS)) {
      // The window may have gone while a box of the load was open.
      if (Tavelo_Form != form) return;
      if (IsStockFactureName(*form, fact->FactureCode)) {
        form->StockFactures->Add(std::move(fact));
      } else if (form->ReceiveAwaitedInvoice(fact->FactureCode)) {
        form->FollowedFactures->Add(std::move(fact));
      } else {
        // Asked twice, or no longer wanted: followed once, as the memo showed it.
        M->Mess("OnReceiveGestion:facture non attendue, non suivie :", fact->FactureCode);
      }
    } else {
      if (Tavelo_Form != form) return;
      fact.reset();
      // The management server names the invoice it does not know first: no longer awaited.
      form->ReceiveAwaitedInvoice(theMsg.substr(0, theMsg.find_first_of(";\r\n")));
      TTavelo_Form::SetCaption(form->Peremption_Label, "Facture non reconnue");
      form->Peremption_Label->show();
      // The labels no longer show the product scanned before, nor its verdict.
      TTavelo_Form::SetCaption(form->MultiDesignation_Label, "");
      form->Verdict_Label->hide();
      form->repaint();
    }
    form->AfficherFacturesSuivies();
  } else if (theId == CMD_LISTEFACTURESPOURCONTROLESTOCK) {
    M->Mess(SM->FieldCount(theMsg, CONST_USUAL_LIST_SEPARATOR), " factures avant filtrage compta");
    M->Mess(theMsg);
    ComptaComm->SendWithLengthManagement(theMsg, CMD_FILTREFACTURESDEJAENREGISTREES);
  }
}

void OnReceiveCompta(const std::string& theId, const std::string& theMsg) {
  TTavelo_Form* form = Tavelo_Form;
  if (form && form->TakeProbeReply(TServer::Compta, theId)) return;
  if (!form || theId != CMD_FILTREFACTURESDEJAENREGISTREES) return;

  M->Mess(SM->FieldCount(theMsg, CONST_USUAL_LIST_SEPARATOR), " factures apres filtrage compta");
  M->Mess(theMsg);

  std::vector<std::string> fields;
  SM->FieldsToStringList(theMsg, CONST_USUAL_LIST_SEPARATOR, &fields);
  std::vector<std::string> known;
  SM->FieldsToStringList(form->StockFactureNames, CONST_USUAL_LIST_SEPARATOR, &known);
  std::unordered_set<std::string> asked(known.begin(), known.end());
  // An invoice the operator follows, or asked for, is not stock: a list that comes after the
  // scan (a slow or lossy network) must not take it from the memo.
  asked.insert(form->AwaitedInvoices.begin(), form->AwaitedInvoices.end());
  for (int32_t i = 0; i < form->FollowedFactures->GetCount(); ++i)
    if (const TFacture* f = form->FollowedFactures->At(i)) asked.insert(f->FactureCode);
  for (const std::string& f : fields) {
    if (!SM->IsAFactureNumber(f)) continue;
    if (!asked.insert(f).second) continue;
    if (!form->StockFactureNames.empty()) form->StockFactureNames += CONST_USUAL_LIST_SEPARATOR;
    form->StockFactureNames += f;
    GestionComm->SendWithLengthManagement(f, CMD_INFOFACTURE);
  }

  M->Mess("Demandes info factures concerne : ");
  M->Mess(form->StockFactureNames);
}
