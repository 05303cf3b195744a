/*
 * Fills a client data set with the records of a source data set. Provide opens the source if
 * needed, optionally copies its definitions and lays the client out anew, then matches fields by
 * name and reads every record into rows of the client's own format. Only after the walk do the new
 * rows replace the old ones. The source is not owned: free notifications clear the pointer when it
 * goes away.
 */
#include "platform/data/dbprovider.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfielddefs.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstream.h"

namespace kvr {

TDataSetProvider::TDataSetProvider(TComponent* AOwner) : TComponent(AOwner) {}

// Withdraws the free notification, so the data set keeps no link to a destroyed provider.
TDataSetProvider::~TDataSetProvider() { SetDataSet(nullptr); }

void TDataSetProvider::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // The old data set is released before the new one is registered; the early return above keeps a
  // repeated assignment from registering twice.
  if (FDataSet != nullptr) RemoveFreeNotification(FDataSet);
  FDataSet = Value;
  if (FDataSet != nullptr) FreeNotification(FDataSet);
}

void TDataSetProvider::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
  TComponent::Notification(AComponent, Operation);
}

namespace {

// The definitions of Source: its field definitions, or, when it has none, its data fields.
void CopyDefinitions(TDataSet& Source, TFieldDefs& Into) {
  // Each BeginUpdate needs its EndUpdate, so the catch block closes the update before passing the
  // error on.
  Into.BeginUpdate();
  try {
    Into.Clear();
    auto Add = [&Into](const std::u16string& Name, TFieldType Type, int32_t Size, int32_t Precision,
                       int32_t CodePage) {
      TFieldDef* Def = Into.Add(Name, Type, Size);
      Def->SetPrecision(Precision);
      Def->SetCodePage(CodePage);
    };
    TFieldDefs& Defs = Source.FieldDefs();
    if (Defs.Count() > 0) {
      for (int32_t I = 0; I < Defs.Count(); ++I) {
        const TFieldDef& D = *Defs.Items(I);
        Add(D.Name(), D.DataType(), D.Size(), D.Precision(), D.CodePage());
      }
    } else {
      for (int32_t I = 0; I < Source.FieldCount(); ++I) {
        const TField& F = *Source.Fields(I);
        // Calculated fields are left out here, and Provide refuses them as a source as well.
        if (F.Calculated()) continue;
        const auto* S = dynamic_cast<const TStringField*>(&F);
        const auto* B = dynamic_cast<const TBCDField*>(&F);
        Add(F.FieldName(), F.DataType(), F.Size(), B != nullptr ? B->Precision() : 0,
            S != nullptr ? S->CodePage() : 1252);
      }
    }
  } catch (...) {
    Into.EndUpdate();
    throw;
  }
  Into.EndUpdate();
}

}  // namespace

void TDataSetProvider::Provide(TClientDataSet& Client, bool CopyDefs) {
  if (FDataSet == nullptr) DatabaseErrorFmt(SProviderNoDataSet, Name(), this);
  TDataSet& Source = *FDataSet;
  // A source opened here stays open after the call.
  if (!Source.Active()) Source.Open();
  if (CopyDefs) {
    CopyDefinitions(Source, Client.FieldDefs());
    // The loops below index FOffsets and FBlobIndex by definition, so the layout must follow the
    // new definitions first.
    Client.Layout();
  }
  // Per client definition: the source field that fills it (nullptr leaves it NULL).
  TFieldDefs& Defs = Client.FieldDefs();
  std::vector<TField*> From(Defs.Count(), nullptr);
  for (int32_t I = 0; I < Defs.Count(); ++I) {
    TField* F = Source.FindField(Defs.Items(I)->Name());
    // Both sides must be BLOBs or neither, since BLOBs go to the row's Blobs and other values to
    // its Data.
    if (F == nullptr || F->Calculated() || IsBlobFieldType(F->DataType()) != (Client.FBlobIndex[I] >= 0)) continue;
    // A slot is copied only into one of its own size: a refill after the source changed shape
    // leaves such a field NULL rather than cut a value.
    const int32_t Room = Client.FOffsets[I + 1] - Client.FOffsets[I] - 1;
    // Room leaves out the leading flag byte: offsets 10 and 15 give 4, which a field of 4 data
    // bytes fits exactly.
    if (Client.FBlobIndex[I] < 0 && F->DataSize() != Room) continue;
    From[I] = F;
  }
  std::vector<std::byte> Slot;
  // One buffer, as large as the largest field, serves every field of every record.
  for (TField* F : From)
    if (F != nullptr) Slot.resize(std::max<size_t>(Slot.size(), static_cast<size_t>(F->DataSize())));
  // The rows join the client only once all are read: a failed refill leaves the rows it had.
  std::vector<std::unique_ptr<TClientDataSet::TRow>> Rows;
  Source.WalkRecords([&](const TBookmark&) {
    std::unique_ptr<TClientDataSet::TRow> Row = Client.NewRow();
    for (size_t I = 0; I < From.size(); ++I) {
      TField* F = From[I];
      if (F == nullptr) continue;
      const int32_t Blob = Client.FBlobIndex[I];
      if (Blob >= 0) {
        if (F->IsNull()) continue;
        std::unique_ptr<TStream> S = Source.CreateBlobStream(*F, bmRead);
        std::vector<uint8_t>& Bytes = Row->Current.Blobs[Blob];
        Bytes.resize(static_cast<size_t>(S->Size()));
        S->SetPosition(0);
        if (!Bytes.empty()) S->ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        continue;
      }
      // False means there is no value; the slot then stays as NewRow made it.
      if (!F->GetData(Slot.data())) continue;
      std::byte* To = Row->Current.Data.data() + Client.FOffsets[I];
      // The first byte of a slot marks it as filled, and the value starts right after it.
      To[0] = std::byte{1};
      std::memcpy(To + 1, Slot.data(), static_cast<size_t>(F->DataSize()));
    }
    Rows.push_back(std::move(Row));
  });
  Client.ClearRows();
  for (auto& Row : Rows) Client.AppendRow(std::move(Row));
}

}  // namespace kvr
