// E-mail records over the Farmers sample: the user's own address, organisations (a company with a known
// address, a social club, a supplier, and enough rows that identities 10 and 11 exist), the reply
// templates and the organisation finder as resources, and a recording stand-in for the e-mail service
// that keeps every message and refuses the recipients it is told to. GUI thread only.
#pragma once

#include "framework/data/fwdbhistory.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwcommscommands.h"
#include "framework/model/fwcommsq.h"
#include "framework/model/fwemailseam.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kvr::test {

namespace comms {
inline constexpr char16_t UserAddress[] = u"me@coop.example";
// Organisations: 1 the system's own, 2 Acme (addresses at acme.example), 3 a social club, 4 a supplier,
// 5 to 11 fillers.
inline constexpr int32_t OwnCompany = 1, Acme = 2, ChessClub = 3, Supplier = 4;
inline constexpr char16_t Official[] = u"Dear %s,|Regards, %s";
inline constexpr char16_t Personal[] = u"Hi %s!|Cheers, %s";
inline constexpr char16_t ReplyHeading[] = u"|--- you wrote ---|";
inline constexpr char16_t ForwardHeading[] = u"|--- forwarded ---|";
}  // namespace comms

inline const std::vector<std::u16string_view>& CommsScript() {
  static const std::vector<std::u16string_view> Script = {
      u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, \"Current\") VALUES ('People', 1, "
      u"'me@coop.example', "
      u"TRUE)",
      u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Social Club', 'Organisations', "
      u"'OrganisationsTypeID'), "
      u"('Supplier', 'Organisations', 'OrganisationsTypeID')",
      u"INSERT INTO Organisations (Name, SystemCompany) VALUES ('Our Coop', TRUE)",
      u"INSERT INTO Organisations (Name, OrganisationsTypeID) VALUES ('Acme Ltd', NULL), "
      u"('Chess Club', (SELECT ID FROM Types WHERE Name = 'Social Club')), "
      u"('Seed Supplies', (SELECT ID FROM Types WHERE Name = 'Supplier')), "
      u"('Filler 5', NULL), ('Filler 6', NULL), ('Filler 7', NULL), ('Filler 8', NULL), ('Filler 9', NULL), "
      u"('Filler 10', NULL), ('Filler 11', NULL)",
      u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email) VALUES ('Organisations', 2, "
      u"'info@acme.example')",
      u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES "
      u"('EmailOfficialContentTemplate', 5, 7, 0, 1, 'Dear %s,|Regards, %s'), "
      u"('EmailPersonalContentTemplate', 5, 7, 0, 1, 'Hi %s!|Cheers, %s'), "
      u"('EmailReplyTemplate', 5, 7, 0, 1, '|--- you wrote ---|'), "
      u"('EmailForwardTemplate', 5, 7, 0, 1, '|--- forwarded ---|'), "
      u"('FindOrganisationIDFromEmailBasic', 5, 7, 0, 1, "
      u"'SELECT LinkID FROM EmailAddresses WHERE LinkTable = ''Organisations'' AND Email LIKE ''%s'' ORDER "
      u"BY ID')",
  };
  return Script;
}

// What the stand-in service was handed.
struct TRecordedMessage {
  std::string From;
  std::vector<std::string> Envelope;  // every recipient: To, then CC, then BCC
  std::string Subject;
  std::string Body;
  std::vector<std::string> Attachments;
};

class TRecordingEmailService : public TfwEmailService {
 public:
  explicit TRecordingEmailService(TComponent* AOwner) : TfwEmailService(AOwner) {}
  std::u16string ClassName() const override { return u"TRecordingEmailService"; }
  bool SendSingleMessage(const TfwEmailMessage& aMessage, std::u16string& aError) override {
    TRecordedMessage M;
    M.From = U8(aMessage.From);
    for (const auto* List : {&aMessage.To, &aMessage.CC, &aMessage.BCC})
      for (const std::u16string& Address : *List) {
        if (Refused().count(U8(Address)) != 0) {
          aError = u"550 mailbox unavailable: " + Address;
          return false;
        }
        M.Envelope.push_back(U8(Address));
      }
    M.Subject = U8(aMessage.Subject);
    M.Body = U8(aMessage.Body);
    for (const std::u16string& File : aMessage.Attachments) M.Attachments.push_back(U8(File));
    Delivered().push_back(M);
    return true;
  }
  static std::vector<TRecordedMessage>& Delivered() {
    static std::vector<TRecordedMessage> List;
    return List;
  }
  static std::set<std::string>& Refused() {
    static std::set<std::string> Set;
    return Set;
  }
};

struct TLoggedEntry {
  std::string Text, Class, Link, Detail;
};

class CommsDBTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    // The resources cache reads its rows once: one left by an earlier test knows that test's rows.
    FreeResourcesQ();
    InstallResourceServices();
    ConnectFarmers(50);
    for (std::u16string_view Statement : CommsScript()) Run(Statement);
    TRecordingEmailService::Delivered().clear();
    TRecordingEmailService::Refused().clear();
    RegisterClass(fwEmailServiceClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingEmailService>(Owner);
    });
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string& aLink, const std::u16string& aDetail) {
      Logged.push_back({U8(aText), U8(aClass), U8(aLink), U8(aDetail)});
    };
  }
  void TearDown() override {
    FreeEmailService();
    LogHooks() = TfwLogHooks();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }

  // Inserts a Communications row from "Column = value" SQL pieces; answers its identity.
  static int32_t AddRow(std::u16string_view aColumns, std::u16string_view aValues) {
    Run(u"INSERT INTO Communications (" + std::u16string(aColumns) + u") VALUES (" + std::u16string(aValues) +
        u")");
    const std::vector<std::string> Last = Rows(u"SELECT MAX(ID) FROM Communications");
    return std::stoi(Last.at(0));
  }
  static std::string Column(std::u16string_view aColumn, int32_t aID) {
    const std::vector<std::string> Found =
        Rows(u"SELECT " + std::u16string(aColumn) + u" FROM Communications WHERE ID = " + IntToStr(aID));
    return Found.empty() ? "<none>" : Found[0];
  }
  static int32_t StatusNamed(std::u16string_view aName) {
    const std::vector<std::string> Found =
        Rows(u"SELECT MIN(ID) FROM Status WHERE Name = '" + std::u16string(aName) + u"'");
    return Found.empty() || Found[0].empty() ? 0 : std::stoi(Found[0]);
  }
  // Every timed message shown so far, oldest first.
  static std::vector<std::string> TimedMessages() {
    std::vector<std::string> Result;
    if (TfwTimedMessage* Form = TimedMessageForm())
      for (int32_t I = 0; I < Form->HistoryList->Count(); ++I)
        Result.push_back(U8(Form->HistoryList->Strings(I)));
    return Result;
  }
  static bool TimedMessageShown(const std::string& aText) {
    const std::vector<std::string> All = TimedMessages();
    return std::find(All.begin(), All.end(), aText) != All.end();
  }
  // Answers the next Yes/No question aText with aYes.
  void Answer(std::u16string aText, bool aYes) {
    ScriptedDialogs().Expect(dkMessage, std::move(aText)).Result = aYes ? mrYes : mrNo;
  }

  std::vector<TLoggedEntry> Logged;
};

}  // namespace kvr::test
