// The data-set provider: the component through which a client data set takes a copy of another data
// set's definitions and rows. It only copies; changes of the copy are never resolved back through it.
// Main thread only, as the data sets it joins.
#pragma once

#include <string>
#include <string_view>

#include "platform/component/cmpcomponent.h"

namespace kvr {

class TClientDataSet;
class TDataSet;

inline constexpr std::u16string_view SProviderNoDataSet = u"Provider '%s' has no data set";

class TDataSetProvider : public TComponent {
 public:
  explicit TDataSetProvider(TComponent* AOwner);
  ~TDataSetProvider() override;
  std::u16string ClassName() const override { return u"TDataSetProvider"; }

  // The source; kept by free notification, so a freed source clears it.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);

  // Fills Client with a copy of the source: a closed source is opened (and stays open), an open one
  // must be browsing and stays on its record, its scroll events silent. With CopyDefs the client's
  // field definitions become the source's (name, type, size, precision and code page; never required
  // or read-only) and are laid out afresh; without, the rows are copied into the client's layout by
  // definition name. Every record the source's filters pass is copied, BLOBs whole; a failure while
  // reading leaves the client's rows as they were. EDatabaseError "Provider '%s' has no data set"
  // without a source.
  void Provide(TClientDataSet& Client, bool CopyDefs);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TDataSet* FDataSet = nullptr;
};

}  // namespace kvr
