// The query base of a program's Communications table (e-mails received and sent, letters printed): the
// e-mail statuses, the reply and forward templates, address tidying before a save, the organisation
// an incoming e-mail belongs to, the warning before a very large e-mail opens, and the user's e-mail
// commands on the current row (defined in fwcommscommands.cpp). GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class IfwEmailAddressesListForm;
class TComponent;
class TfwQuery;
struct TfwCreateEmailOptions;

inline constexpr std::u16string_view fwCommunicationsTable = u"Communications";
// Quoted content is cut before this many characters.
inline constexpr int32_t fwQuotedContentLimit = 5000;
// FileSize bytes per expected second of opening; above the threshold (seconds) the user is asked.
inline constexpr int32_t fwBytesPerOpeningSecond = 20000;
inline constexpr int32_t fwSlowOpeningSeconds = 20;
// Where the public web-mail fragments are kept: settings section, key, and the nine used without one.
inline constexpr std::u16string_view fwWebMailSection = u"Email";
inline constexpr std::u16string_view fwWebMailKey = u"WebMailDomains";
inline constexpr std::u16string_view fwDefaultWebMailDomains =
    u"gmail.,googlemail.,yahoo.,hotmail.,outlook.,live.,aol.,icloud.,gmx.";

class TBaseCommunicationsQ : public TfwLiveQuery {
 public:
  explicit TBaseCommunicationsQ(TComponent* AOwner);
  ~TBaseCommunicationsQ() override;
  std::u16string ClassName() const override { return u"TBaseCommunicationsQ"; }

  // ---- Statuses: the Status row of the name, made when missing, kept for the life of the query ----
  int32_t EmailSent();         // "Email Sent"
  int32_t EmailNew();          // "New Communication", made without an order
  int32_t NewCommunication();  // "New Communication", made with LogicalOrder 1
  int32_t ReadyToSend();       // "Email Ready To Send", LogicalOrder 2
  int32_t EmailViewed();       // "Email Viewed", LogicalOrder 3
  int32_t LetterPrinted();     // "Letter Printed", LogicalOrder 4
  // "Email Sent" of LinkTable "Communications"; never made: 0 while missing (and asked again).
  int32_t EmailSentStatusID();

  // ---- Templates, read once from the SQLStr of the resources of these names (empty without) ----
  std::u16string OfficialContentTemplate;  // "EmailOfficialContentTemplate"
  std::u16string PersonalContentTemplate;  // "EmailPersonalContentTemplate"
  std::u16string ReplyHeadingTemplate;     // "EmailReplyTemplate"
  std::u16string ForwardTemplate;          // "EmailForwardTemplate"

  // ---- Row helpers ----
  // The list without the user's own address when the row is the user's own, trailing blanks, commas
  // and line breaks removed; warns (never refuses) about unbalanced angle brackets, and about a list
  // without "@" while the row is ready to send.
  std::u16string CleanAddressList(const std::u16string& aList);
  // PlainContent, or its first 4,999 characters and a note when it has 5,000 or more.
  std::u16string QuotedContent();
  // The organisation whose addresses hold aDomain (resource "FindOrganisationIDFromEmailBasic"); 0 when
  // none does, so that an unknown company keeps no organisation.
  int32_t FindOrganisationID(const std::u16string& aDomain);
  // Registers WhoFrom as an address of the row's organisation unless some EmailAddresses row holds it;
  // with aAskToEdit, offers to open the new row.
  void AddSenderAddress(bool aAskToEdit);
  // Whether aAddress is at one of the public web-mail providers of the settings.
  static bool IsWebMailAddress(const std::u16string& aAddress);
  // The address picker, made on first use by its registered class name (650 wide); nullptr without one.
  IfwEmailAddressesListForm* EmailPickerForm();
  // A framework query of its own, made on first use.
  TfwQuery* LocalQ();

  // Warns before opening a row whose FileSize means more than 20 seconds; on No keeps the current row.
  void SetID(int32_t Value) override;

  // ---- Commands on the current row (fwcommscommands.cpp) ----
  void SendReply();
  void SendReplyIncludingCopiedText(TObject* Sender);
  void ForwardEmail(TObject* Sender);
  void SendEmailLater(TObject* Sender);
  void SendAllEmailsNow();
  void MarkAsRead(TObject* Sender);
  void OpenInBrowser(TObject* Sender);
  void View_Web_Version_Of_This_Email();
  void PrintLetter(TObject* Sender);
  void SaveEmailAddresses(TObject* Sender);
  void AddLinkedEmailAddresses(TObject* Sender);
  void AddEmailAddresses(TObject* Sender);
  void Add_Sender_Email_Address_to_this_Organisation();
  void AddAttachedEventInvitationToDiary(TObject* Sender);
  // Inserts a queued automatic e-mail ("AUTO-EMAIL " + title, status "Email Ready To Send"); the new
  // row's identity, or -1 after a message when that status is missing.
  static int32_t CreateEmail(const TfwCreateEmailOptions& aOptions);
  // aValue without every "RE: ", then "Re: ", "FW: " and "FWD: " (exact case).
  static std::u16string RemoveREandFWD(const std::u16string& aValue);

 protected:
  void AfterCreate() override;
  void OnAfterOpen(TDataSet& DataSet) override;
  void OnAfterInsert(TDataSet& DataSet) override;
  void OnBeforeEdit(TDataSet& DataSet) override;
  void OnBeforePost(TDataSet& DataSet) override;

 private:
  int32_t StatusLookup(int32_t& aMember, std::u16string_view aName, int32_t aLogicalOrder);
  void StatusIDChange(TField* Sender);
  void OrganisationsIDChange(TField* Sender);
  void TidyAddressesBeforePost();
  // The personal template for an organisation of a "Social" or "Friend" type, else the official one.
  std::u16string ReplyTemplate(int32_t aOrganisationsID);
  void CreateReply(const std::u16string& aBody);
  void PickAddresses();
  bool PrepareForPicking();

  int32_t FEmailSent = 0;
  int32_t FEmailNew = 0;
  int32_t FNewCommunication = 0;
  int32_t FReadyToSend = 0;
  int32_t FEmailViewed = 0;
  int32_t FLetterPrinted = 0;
  int32_t FEmailSentStatusID = 0;
  // The organisation before the edit began, for the change handler.
  int32_t FOrganisationBeforeEdit = 0;
  std::unique_ptr<TComponent> FEmailPickerForm;
  std::unique_ptr<TfwQuery> FLocalQ;
};

}  // namespace kvr
