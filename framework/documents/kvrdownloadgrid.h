// The download list of received e-mail: a data grid over the e-mail service's header list, where the
// user ticks per message whether to download it and whether to delete it from the server, and starts
// or cancels the download. GUI thread only.
#pragma once

#include <string>

#include "framework/controls/fwdatagrid.h"

namespace kvr {

class TDataSet;
class TToolButton;

inline constexpr char16_t fwDownloadEmailsCaption[] = u"Download Emails";

class TfwDownLoadGrid : public TfwDataGrid {
 public:
  // A client-aligned grid placed on aOwner (a control); aIniName has no effect.
  TfwDownLoadGrid(TComponent* aOwner, const std::u16string& aIniName);
  ~TfwDownLoadGrid() override;
  TfwDownLoadGrid(const TfwDownLoadGrid&) = delete;
  TfwDownLoadGrid& operator=(const TfwDownLoadGrid&) = delete;
  std::u16string ClassName() const override { return u"TfwDownLoadGrid"; }

  // Shows aDataSet (not owned; it must outlive the grid or be unbound first) and builds the columns.
  void SetDataSet(TDataSet* aDataSet);
  // The grid's columns, the one captioned "ID" hidden.
  void CreateColumns() override;
  // Writes DeleteSetting (DownloadSetting) into "Delete" ("DownLoad") of every row, back on the first
  // row, then inverts the setting: the first click unticks every row, the next ticks them all.
  void ToggleDeleteClick(TObject* Sender);
  void ToggleDownloadClick(TObject* Sender);

  bool DeleteSetting = false;
  bool DownloadSetting = false;

  TNotifyEvent OnCancelClick, OnDownloadClick;
  const TNotifyEvent& OnRefreshClick() const { return FOnRefreshClick; }
  // Adds the button "Refresh emails from Server" with this handler (once).
  void SetOnRefreshClick(TNotifyEvent Value);

  TToolButton* tbToggleDelete = nullptr;
  TToolButton* tbToggleDownload = nullptr;
  TToolButton* tbDownLoadToServer = nullptr;
  TToolButton* tbCancel = nullptr;
  TToolButton* tbRefresh = nullptr;

 private:
  void DownLoadToServerClick(TObject* Sender);
  void CancelClick(TObject* Sender);
  void ToggleColumn(const char16_t* aFieldName, bool& aSetting);
  void FitButtons();
  TNotifyEvent FOnRefreshClick;
};

}  // namespace kvr
