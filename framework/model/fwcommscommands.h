// The e-mail commands of the communications query (reply, forward, queue and send, read, HTML view,
// letters, address groups and picking, diary invitations, automatic e-mails); they are
// TBaseCommunicationsQ's and are defined here with what they need of their own. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// What an automatic e-mail is made of.
struct TfwCreateEmailOptions {
  std::u16string Title;
  std::u16string EmailContent;
  int32_t LinkID = 0;
  int32_t OrganisationsID = 0;
  std::u16string LinkTable;
  std::u16string ToList;
  std::u16string FromEmail;
  // Blank: no attachment; otherwise stored in double quotes as one file name.
  std::u16string FileNames;
};

inline constexpr std::u16string_view SfwNoReadyToSendStatus =
    u"Automated internal email call failed because the \"Status\" system table does notyet include fields required "
    u"to set the \"Status\" of email communications.\rPlease add: \"Email Ready To Send\" and \"Email Sent\" records "
    u"to the \"Status system table\"";
inline constexpr std::u16string_view SfwCalendarNotFound =
    u"\"Calendar\" file with filename \".ics\" not found, cannot load event invitation to diary";
inline constexpr std::u16string_view SfwNoEmailService = u"No e-mail service is available to send the waiting emails";

// The HTML part of a received e-mail as it may be shown: without scripts, frames, embedded objects,
// event handlers and javascript: links, and without anything that would be fetched from elsewhere
// (remote picture sources, style sheets, backgrounds).
std::u16string SafeEmailHtml(std::u16string_view aHtml);

// Registers the record commands of TBaseCommunicationsQ and lets the resource runner queue its
// exports as automatic e-mails to the user's own address.
void InstallCommunicationsCommands();

}  // namespace kvr
