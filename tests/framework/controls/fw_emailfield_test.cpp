// The e-mail field: F2 and View open the person, else the organisation, else the address row that
// holds the address; an exact address (ignoring case) is never taken for a longer one containing it.
#include "framework/controls/fwemailfield.h"

#include "platform/data/dbfields.h"
#include "platform/ui/editors/uidbeditors.h"
#include "platform/ui/uidialogs.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

class EmailFieldTest : public FarmersControlsTest {};

TEST_F(EmailFieldTest, TheAddressOpensItsPersonElseOrganisationElseItsRow) {
  Run(u"CREATE TABLE Letters (ID INTEGER, FromEmail VARCHAR(100), PRIMARY KEY (ID))");
  Run(u"INSERT INTO Letters VALUES (1, '')");
  // Rows 1-2: a@b.com belongs to organisation 7, aa@b.com to person 5. Rows 3-5: one address held by
  // an organisation, a person and an unlinked row. Row 6: an unlinked address.
  Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email) VALUES ('Organisations', 7, 'a@b.com'), "
      u"('People', 5, 'aa@b.com'), ('Organisations', 8, 'shared@farm.org'), ('People', 9, 'Shared@Farm.org'), "
      u"('', 0, 'shared@farm.org'), ('', 0, 'loose@farm.org')");
  OpenLive(u"SELECT ID, FromEmail FROM Letters");
  auto* Edit = Make<TfwDBFromEmailEdit>(Form, Source, u"FromEmail");
  Edit->SetBounds(0, 0, 300, 26);
  Form->Show();
  EXPECT_EQ(Edit->ViewButton->Caption(), u"View");
  struct TCase {
    const char16_t* Address;
    const char* Opened;  // nullptr: the message
  } Cases[] = {
      {u"a@b.com", "Organisations 7"},  // exact: not the person of aa@b.com
      {u"A@B.COM", "Organisations 7"},  // case ignored
      {u"aa@b", "People 5"},            // no row holds it exactly: contained
      {u"SHARED@farm.org", "People 9"},  // a person among the rows wins
      {u"loose@farm.org", "EmailAddresses 6"},
      {u"b.com", "People 5"},           // contained by rows 1 and 2: the person
      {u"nobody@farm.org", nullptr},
      {u"", nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Address));
    Services.Opened.clear();
    Query->Edit();
    Query->FieldByName(u"FromEmail")->SetAsString(C.Address);
    if (C.Opened == nullptr) ScriptedDialogs().Expect(dkMessage, SfwEmailNotLinked);
    Edit->DBEdit->SetFocus();
    Key(VK_F2, {}, Edit->DBEdit);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Services.Opened, C.Opened ? std::vector<std::string>{C.Opened} : std::vector<std::string>{});
  }
  Services.Opened.clear();
  Query->FieldByName(u"FromEmail")->SetAsString(u"a@b.com");
  Click(Edit->ViewButton);
  EXPECT_EQ(Services.Opened, std::vector<std::string>{"Organisations 7"});
}

}  // namespace
}  // namespace kvr::test
