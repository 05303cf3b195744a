// Receiving e-mail: the POP3 side of the e-mail service (the header list, the download list and the
// download run) and the filing of a received message (TfwIDMessage's receiving members). POP3 goes over
// libcurl on one reused connection: STLS is required, the login follows, then STAT, TOP n 0, RETR n and
// DELE n; the server deletes the marked messages when QUIT signs off. Messages are read with GMime.
#include <curl/curl.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "framework/controls/fwframeworktrees.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwemailforms.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrdownloadgrid.h"
#include "framework/documents/kvremail.h"
#include "framework/documents/kvricalendar.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

// Limits only the connection phase, 30 seconds; a transfer that is already running is governed by
// the stall limit below.
constexpr long kPopConnectTimeoutMs = 30000;
// Works together with the low-speed limit of 1 byte per second set in ConnectPOP: a transfer
// slower than that for 60 seconds is aborted, while a large message that keeps moving may take as
// long as it needs.
constexpr long kPopStallSeconds = 60;
// Saved names keep at most this many characters before their extension, so that a long name still
// fits the file system's limit once numbered.
constexpr size_t kPopMaxStemLength = 120;

// GMime returns null for a header that is absent, so null becomes an empty string here and the
// callers need no checks of their own.
std::u16string PopUtf8(const char* aText) {
  return aText == nullptr ? std::u16string() : Utf8ToUtf16(aText);
}

// Folds A to Z and leaves other characters as they are, which is enough for the file extensions it
// is used on.
std::u16string PopLower(std::u16string aText) {
  for (char16_t& C : aText)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C - u'A' + u'a');
  return aText;
}

bool PopContains(std::u16string_view aText, std::u16string_view aPart) {
  return aText.find(aPart) != std::u16string_view::npos;
}

// The address list as "Name <a@b>" items; the display names decoded.
std::vector<std::u16string> PopAddresses(InternetAddressList* aList) {
  std::vector<std::u16string> Result;
  // GMime may have no list to give; the result is then empty rather than an error.
  if (aList == nullptr) return Result;
  for (int I = 0; I < internet_address_list_length(aList); ++I) {
    InternetAddress* Address = internet_address_list_get_address(aList, I);
    // The returned text belongs to the caller, hence the g_free once it has been copied; the
    // address itself is still owned by the list.
    char* Text = internet_address_to_string(Address, nullptr, FALSE);
    Result.push_back(PopUtf8(Text));
    g_free(Text);
  }
  return Result;
}

// Writes the content through GMime's data wrapper, which undoes the transfer encoding (base64,
// quoted-printable) on the way, so the result holds the file's own bytes. A part without content
// gives an empty string.
std::string PopDecodedContent(GMimePart* aPart) {
  GMimeDataWrapper* Wrapper = g_mime_part_get_content(aPart);
  if (Wrapper == nullptr) return {};
  GMimeStream* Out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(Wrapper, Out);
  GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Out));
  // The byte array belongs to the memory stream, so it is copied with its explicit length before
  // the stream is released; the length also keeps zero bytes inside binary files.
  std::string Result(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
  g_object_unref(Out);
  return Result;
}

// Serialises a whole MIME object, headers included; PopCollectParts uses it to turn an attached
// message into the contents of a file.
std::string PopObjectText(GMimeObject* aObject) {
  GMimeFormatOptions* Options = g_mime_format_options_new();
  char* Text = g_mime_object_to_string(aObject, Options);
  std::string Result = Text != nullptr ? Text : "";
  g_free(Text);
  g_mime_format_options_free(Options);
  return Result;
}

// Appends the leaf parts of aObject in order; an attached message counts as one attachment.
void PopCollectParts(GMimeObject* aObject, std::vector<TfwMessagePart>& aParts) {
  if (GMIME_IS_MULTIPART(aObject)) {
    GMimeMultipart* Multi = GMIME_MULTIPART(aObject);
    for (int I = 0; I < g_mime_multipart_get_count(Multi); ++I)
      PopCollectParts(g_mime_multipart_get_part(Multi, I), aParts);
    return;
  }
  TfwMessagePart Part;
  GMimeContentType* Type = g_mime_object_get_content_type(aObject);
  if (Type != nullptr) {
    char* Mime = g_mime_content_type_get_mime_type(Type);
    Part.ContentType = Mime != nullptr ? Mime : "";
    g_free(Mime);
    // MIME types ignore case, but ParseMessageParts compares with "text/plain" and "text/html"
    // literally, so the type is lowered once here.
    std::transform(Part.ContentType.begin(), Part.ContentType.end(), Part.ContentType.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  }
  Part.ContentID = PopUtf8(g_mime_object_get_content_id(aObject));
  GMimeContentDisposition* Disposition = g_mime_object_get_content_disposition(aObject);
  const bool Attached = Disposition != nullptr && g_mime_content_disposition_is_attachment(Disposition);
  // A part with no disposition at all is neither attached nor inline.
  Part.Inline = Disposition != nullptr && !Attached;
  // This test has to come before the leaf test below: in GMime a message part is not a GMimePart,
  // so it would otherwise be dropped. Its inner parts are deliberately not walked; the whole
  // message becomes one file, called message.eml when the sender gave no name.
  if (GMIME_IS_MESSAGE_PART(aObject)) {
    GMimeMessage* Inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(aObject));
    Part.Bytes = Inner != nullptr ? PopObjectText(GMIME_OBJECT(Inner)) : std::string();
    const char* Name =
        Disposition != nullptr ? g_mime_content_disposition_get_parameter(Disposition, "filename") : nullptr;
    Part.FileName = Name != nullptr ? PopUtf8(Name) : u"message.eml";
    aParts.push_back(std::move(Part));
    return;
  }
  if (!GMIME_IS_PART(aObject)) return;
  GMimePart* Leaf = GMIME_PART(aObject);
  Part.FileName = PopUtf8(g_mime_part_get_filename(Leaf));
  // Text counts as body text only when it has no file name and is not marked as an attachment. A
  // text file sent as an attachment therefore goes the other way and keeps its bytes undecoded as
  // to character set.
  if (GMIME_IS_TEXT_PART(aObject) && Part.FileName.empty() && !Attached) {
    Part.IsText = true;
    // GMime converts from the part's declared character set to UTF-8 here; the caller frees the
    // text.
    char* Text = g_mime_text_part_get_text(GMIME_TEXT_PART(aObject));
    Part.Text = PopUtf8(Text);
    g_free(Text);
  } else {
    Part.Bytes = PopDecodedContent(Leaf);
  }
  aParts.push_back(std::move(Part));
}

// Creates aPath exclusively and writes aBytes; false (nothing left behind) when it exists or fails,
// with aErrno saying why.
bool PopWriteNewFile(const std::u16string& aPath, const std::string& aBytes, int& aErrno) {
  const std::string Path = Utf16ToUtf8(aPath);
  // O_EXCL makes the test for an existing file and its creation one step. The callers rely on the
  // resulting EEXIST to move on to their next candidate name, and on other codes to give up.
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Fd < 0) {
    aErrno = errno;
    return false;
  }
  size_t Done = 0;
  // A write may take fewer bytes than it was offered, so the loop goes on from Done until
  // everything is written; an interrupted call is simply repeated. Empty contents skip the loop
  // and leave an empty file.
  while (Done < aBytes.size()) {
    const ssize_t N = ::write(Fd, aBytes.data() + Done, aBytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // The code is saved before close and unlink, which may change errno. A write that returns
      // zero need not set errno, so EIO stands in when it is 0.
      aErrno = errno != 0 ? errno : EIO;
      ::close(Fd);
      ::unlink(Path.c_str());
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  // Some file systems report a failed write only at close, so the file counts as written only
  // after this succeeds.
  if (::close(Fd) != 0) {
    aErrno = errno;
    ::unlink(Path.c_str());
    return false;
  }
  return true;
}

std::u16string PopErrnoText(int aErrno) {
  return Utf8ToUtf16(std::generic_category().message(aErrno));
}

// The file name a received attachment is saved under: the part after the last slash or backslash,
// blanks as hyphens, without commas, quotes and control characters; a name that is empty or only dots
// becomes "Attachment<n>".
std::u16string PopSafeFileName(std::u16string_view aName, int32_t aPartNumber) {
  // Both separators are cut because the sender's system may use either. For example, "C:\docs\my
  // plan, v2.txt" is first cut to "my plan, v2.txt" and then becomes "my-plan-v2.txt".
  const size_t Cut = aName.find_last_of(u"/\\");
  if (Cut != std::u16string_view::npos) aName.remove_prefix(Cut + 1);
  std::u16string Name;
  for (char16_t C : aName) {
    if (C == u',' || C == u'\'' || C == u'"' || C < 0x20 || C == 0x7F) continue;
    Name += C == u' ' ? u'-' : C;
  }
  // An empty name also lands here, since there is no character other than a dot to find. This
  // catches "." and "..", which name directories; as part 3 such a name becomes "Attachment3".
  if (Name.find_first_not_of(u'.') == std::u16string::npos)
    Name = u"Attachment" + Utf8ToUtf16(std::to_string(aPartNumber));
  return Name;
}

// Splits at the last dot, which stays with the extension: "a.tar.gz" gives "a.tar" and ".gz". A
// name whose only dot comes first, such as ".profile", is all stem. Stem and extension can be
// joined again with a number between them.
void PopSplitName(const std::u16string& aName, std::u16string& aStem, std::u16string& aExtension) {
  const size_t Dot = aName.rfind(u'.');
  if (Dot == std::u16string::npos || Dot == 0) {
    aStem = aName;
    aExtension.clear();
  } else {
    aStem = aName.substr(0, Dot);
    aExtension = aName.substr(Dot);
  }
  if (aStem.size() > kPopMaxStemLength) aStem.resize(kPopMaxStemLength);
}

// Pads to at least three digits: 7 gives "007", and 1234 stays "1234".
std::u16string PopCounter(int32_t aNumber) {
  std::string Text = std::to_string(aNumber);
  if (Text.size() < 3) Text.insert(0, 3 - Text.size(), '0');
  return Utf8ToUtf16(Text);
}

// Serves as both the write and the header callback of libcurl; User is the string to append to.
// Returning the full byte count tells libcurl to go on, as any other count would abort the
// transfer.
size_t PopCollect(char* Buffer, size_t Size, size_t Count, void* User) {
  static_cast<std::string*>(User)->append(Buffer, Size * Count);
  return Size * Count;
}

}  // namespace

// ---- TfwIDMessage: reading ----

void TfwIDMessage::LoadFromText(std::string aRaw) {
  EnsureGMime();
  Clear();
  Parts.clear();
  BodyText.clear();
  MessageID.clear();
  Date = 0;
  FLoadError.clear();
  FRawMessage = std::move(aRaw);
  GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(FRawMessage.data(), FRawMessage.size());
  GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
  // The parser holds its own reference to the stream, and the message built below outlives the
  // parser, so each is released as soon as the next one exists.
  g_object_unref(Stream);
  GMimeMessage* Message = g_mime_parser_construct_message(Parser, nullptr);
  g_object_unref(Parser);
  if (Message == nullptr) {
    FLoadError = u"The text received is not an e-mail message.";
    return;
  }
  Subject = PopUtf8(g_mime_message_get_subject(Message));
  const std::vector<std::u16string> Senders = PopAddresses(g_mime_message_get_from(Message));
  // A message may name several senders; the first one stands for the message in the address
  // lookups.
  From = Senders.empty() ? std::u16string() : Senders.front();
  Recipients = PopAddresses(g_mime_message_get_addresses(Message, GMIME_ADDRESS_TYPE_TO));
  CCList = PopAddresses(g_mime_message_get_addresses(Message, GMIME_ADDRESS_TYPE_CC));
  BCCList = PopAddresses(g_mime_message_get_addresses(Message, GMIME_ADDRESS_TYPE_BCC));
  MessageID = PopUtf8(g_mime_message_get_message_id(Message));
  // The date is converted to this machine's local time before it is split into fields. If it is
  // missing or does not convert, Date stays 0, which StoreInCommunications stores as an empty
  // DateSent.
  if (GDateTime* Sent = g_mime_message_get_date(Message)) {
    GDateTime* Local = g_date_time_to_local(Sent);
    double Day = 0, Time = 0;
    if (Local != nullptr &&
        TryEncodeDate(g_date_time_get_year(Local), g_date_time_get_month(Local),
                      g_date_time_get_day_of_month(Local), Day) &&
        TryEncodeTime(g_date_time_get_hour(Local), g_date_time_get_minute(Local),
                      g_date_time_get_second(Local), 0, Time))
      Date = Day + Time;
    if (Local != nullptr) g_date_time_unref(Local);
  }
  // The body is borrowed from the message, so its parts must be copied out before the message is
  // released on the next line.
  if (GMimeObject* Body = g_mime_message_get_mime_part(Message)) PopCollectParts(Body, Parts);
  g_object_unref(Message);
}

// Text containing "</" is taken for markup and returned unchanged. In other text each line break,
// LF or CRLF, becomes a blank followed by CRLF, and one break at the very end is dropped: "a\nb\n"
// gives "a \r\nb".
std::u16string TfwIDMessage::PartText(std::u16string_view aText) {
  if (PopContains(aText, u"</")) return std::u16string(aText);
  std::u16string Result;
  size_t Start = 0;
  bool First = true;
  // The comparison includes the end position so that the text after the last break is handled too;
  // the break below then discards it when it is empty. First keeps an empty text from being
  // treated as such a remainder.
  while (Start <= aText.size()) {
    size_t End = aText.find(u'\n', Start);
    if (End == std::u16string_view::npos) End = aText.size();
    std::u16string_view Line = aText.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == u'\r') Line.remove_suffix(1);
    if (End == aText.size() && Line.empty() && !First) break;
    if (!First) Result += u" \r\n";
    Result += Line;
    First = false;
    Start = End + 1;
  }
  return Result;
}

std::u16string TfwIDMessage::AttachmentFileName(std::u16string_view aFileName) {
  const size_t Cut = aFileName.find_last_of(u"/\\");
  std::u16string Name(Cut == std::u16string_view::npos ? aFileName : aFileName.substr(Cut + 1));
  std::replace(Name.begin(), Name.end(), u' ', u'_');
  return Name;
}

// Works out the folder at the first call and keeps it for the life of the object, so the
// attachments and the raw copies of one message stay together even if the month changes meanwhile.
// The result ends with a slash, and callers append names to it directly.
const std::u16string& TfwIDMessage::AttachPath() {
  if (FAttachPath.empty()) {
    std::u16string Folder = SettingsStore().ReadString(Application().Title(), u"EmailDownloadDir",
                                                       DefaultEmailDownloadDir(), true);
    // The setting may be written with backslashes; they are turned into slashes so that the check
    // for a closing slash and the later joins work on one form.
    std::replace(Folder.begin(), Folder.end(), u'\\', u'/');
    if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
    FAttachPath = Folder + FormatDateTime(u"yyyy-mm", Clock().Now()) + u"/";
  }
  return FAttachPath;
}

// Makes the short preview for the log by removing tags from the start of the plain body. Each pass
// erases at least one character, so the loop ends.
std::u16string TfwIDMessage::FirstPartOfEmail() const {
  constexpr size_t Limit = 249;
  std::u16string Text = NonHTMLBody;
  for (;;) {
    const size_t Open = Text.find(u'<');
    if (Open == std::u16string::npos || Open >= Limit) break;
    const size_t Close = Text.find(u'>');
    if (Close == std::u16string::npos) return Text;
    // A ">" ahead of the first "<" closes nothing, so it is removed by itself. In "a > b <i>c" the
    // first pass drops the stray ">" and the second drops "<i>"; otherwise the erase length would
    // be computed from a close that precedes its open.
    if (Close < Open)
      Text.erase(Close, 1);
    else
      Text.erase(Open, Close - Open + 1);
  }
  if (Text.size() > Limit) Text.resize(Limit);
  return Text;
}

// Writes the bytes as received and returns the path used. If the name is taken it tries numbered
// ones, so "12.eml" is followed by "12_2.eml" and "12_3.eml". It throws when no file could be
// written, and SaveMessage catches that in both places where it calls this.
std::u16string TfwIDMessage::SaveRawMessage(const std::u16string& aFolder,
                                            const std::u16string& aName) const {
  std::error_code Ignored;
  // The error is ignored here because a folder that could not be made shows up as a failed open in
  // the loop below, with its reason.
  std::filesystem::create_directories(Utf16ToUtf8(aFolder), Ignored);
  std::u16string Stem, Extension;
  PopSplitName(aName, Stem, Extension);
  int Error = 0;
  for (int32_t Attempt = 1; Attempt < 10000; ++Attempt) {
    const std::u16string Path =
        aFolder + (Attempt == 1 ? aName : Stem + u"_" + Utf8ToUtf16(std::to_string(Attempt)) + Extension);
    if (PopWriteNewFile(Path, FRawMessage, Error)) return Path;
    // Only a taken name is worth another attempt; a full disk or a missing right would fail in the
    // same way for the next number.
    if (Error != EEXIST) break;
  }
  throw Exception(u"The message could not be saved in " + aFolder + u": " + PopErrnoText(Error));
}

// Saves one part below AttachPath and adds it to AttachmentList. A write failure is logged and
// reported as false instead of thrown, so the remaining parts are still handled.
bool TfwIDMessage::SaveAttachmentPart(const TfwMessagePart& aPart, int32_t aPartNumber) {
  const std::u16string Name = PopSafeFileName(aPart.FileName, aPartNumber);
  const std::u16string& Folder = AttachPath();
  std::error_code Ignored;
  std::filesystem::create_directories(Utf16ToUtf8(Folder), Ignored);
  std::u16string Stem, Extension;
  PopSplitName(Name, Stem, Extension);
  std::u16string Saved;
  int Error = 0;
  // The name as it came, else the first free numbered one; a file is never written over.
  for (int32_t Number = 0; Number < 100000; ++Number) {
    const std::u16string Candidate =
        Number == 0 ? Stem + Extension : Stem + PopCounter(Number) + PopLower(Extension);
    if (PopWriteNewFile(Folder + Candidate, aPart.Bytes, Error)) {
      Saved = Candidate;
      break;
    }
    if (Error != EEXIST) break;
  }
  if (Saved.empty()) {
    EmailLog(u"Error", FormatValues(u"Save Attachment Failed: %s", HtmlEscape(Name)), u"",
             HtmlEscape(PopErrnoText(Error)));
    return false;
  }
  const std::u16string Path = Folder + Saved;
  // The path is quoted because StoreInCommunications joins the list with commas into one column.
  AttachmentList.push_back(u"\"" + Path + u"\"");
  EmailLog(u"FileName", HtmlEscape(Saved),
           u"FileName=" + FrameworkFunctions()->ReplaceSpaceChars(Path, u'\x14'));
  // A saved calendar file is imported from its new path, and the result of the import is added to
  // the plain body so that it is filed with the message.
  if (PopLower(Extension) == u".ics") {
    const std::u16string Added = DBObject()->InsertExternalCalendarEventToDatabase(Path, false);
    NonHTMLBody += u"\r\rCalendar event added: \r" + Added;
  }
  return true;
}

// Looks for an event in the collected body text. CalendarEvent first gets the plain description;
// if the sender is known and the insert succeeds, it is replaced by one that carries the new row's
// ID. SenderKnown must therefore be set beforehand, as ParseMessageParts does.
void TfwIDMessage::ReadCalendarEvent(const std::u16string& aText) {
  if (!DBObject()->TableExists(u"Events")) return;
  CalendarEvent.clear();
  TiCalendarEventManager Manager;
  Manager.LoadRawData(aText);
  if (!Manager.IsAnEvent()) return;
  CalendarEvent = u"EMAIL INCLUDED AN EVENT NOTIFICATION: \r\n" + Manager.ToString();
  // Only a known sender's event goes into the diary; anyone else's stays as text in the body.
  if (!SenderKnown) return;
  try {
    TfwQuery* Q = ExecQ();
    Q->CloseUnprepare();
    Q->SetSQLText(
        u"INSERT INTO Events(ID, DateStart, DateEnd, Memo, StaffID)VALUES(:ID, :DateStart, :DateEnd, :Memo, "
        u":StaffID)");
    // The ID is an output parameter: the insert hands back the key of the new row, which is read
    // into LinkedEventID after ExecSQL.
    Q->ParamByName(u"ID")->SetParamType(ptOutput);
    Q->ParamByName(u"ID")->SetDataType(ftInteger);
    Q->ParamByName(u"DateStart")->SetAsDateTime(Manager.StartDate());
    Q->ParamByName(u"DateEnd")->SetAsDateTime(Manager.EndDate());
    Q->ParamByName(u"Memo")->SetAsMemo(Manager.LongDescription());
    Q->ParamByName(u"StaffID")->SetAsInteger(DBObject()->AuthorID());
    try {
      Q->ExecSQL();
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
    // StoreInCommunications uses this ID later to write the message's own number into the event.
    LinkedEventID = Q->ParamByName(u"ID")->AsInteger();
    Q->CloseUnprepare();
    const std::u16string Text = Manager.ToString();
    EmailLog(u"Note", FormatValues(u"Event, %s", HtmlEscape(Manager.Summary())),
             FormatValues(u"Events, %d", LinkedEventID), HtmlEscape(Text));
    CalendarEvent = u"EMAIL INCLUDED AN EVENT NOTIFICATION: \r" + Text + u"\rUID: " +
                    Utf8ToUtf16(std::to_string(LinkedEventID));
  } catch (const std::exception& E) {
    // A failed insert ends here as a log entry, so the message itself is still filed with the
    // event as text.
    EmailLog(u"Error", u"SOME ERROR WHILE TRYING TO SAVE CALENDAR EVENT <br>" + HtmlEscape(fwErrorText(E)));
  }
}

// Turns Parts into what StoreInCommunications writes: NonHTMLBody, HTMLBody and AttachmentList.
// MessageBody collects everything and serves as the fallback for whichever body the sender left
// out. The results are cleared first, so that repeating the call does not double them.
void TfwIDMessage::ParseMessageParts() {
  MessageBody.clear();
  NonHTMLBody.clear();
  HTMLBody.clear();
  AttachmentList.clear();
  Application().ProcessMessages();
  SenderKnown = TfwEmailFunction::TestEmailGood(SimpleFromAddress());
  if (Parts.empty()) MessageBody = BodyText;
  // The HTML of the message, to tell pictures it shows inline from attached files.
  std::u16string AllHTML;
  // This needs a pass of its own because a picture can come before or after the HTML that shows
  // it.
  for (const TfwMessagePart& Part : Parts)
    if (Part.IsText && Part.ContentType == "text/html") AllHTML += Part.Text;
  bool HadAttachment = false;
  int32_t Number = 0;
  for (const TfwMessagePart& Part : Parts) {
    // Counts skipped and empty parts too, so a number in the text refers to the place in Parts.
    ++Number;
    Application().ProcessMessages();
    if (Part.IsText) {
      if (Part.Text.empty()) continue;
      const std::u16string Text = PartText(Part.Text);
      if (Part.ContentType == "text/plain") NonHTMLBody += Text + u"\r";
      // Each text part goes in front of what is already there, while attachment notes are added
      // behind. Plain text as part 1 and HTML as part 2 give "Part 2" first and "Part 1" after it.
      MessageBody = FormatValues(u"\rPart %d:\r", Number) + Text + MessageBody;
      if (Part.ContentType == "text/html") HTMLBody += Text + u"\r";
      continue;
    }
    // A picture the HTML refers to by "cid:" and its content ID belongs to the text, so it is
    // neither saved nor listed as an attachment.
    if (!Part.ContentID.empty() && PopContains(AllHTML, u"cid:" + Part.ContentID)) continue;
    HadAttachment = true;
    const std::u16string Name = AttachmentFileName(Part.FileName);
    MessageBody = FormatValues(u"%s\r part: %d Attachment Downloaded: %s\n\r", MessageBody, Number, Name);
    SaveAttachmentPart(Part, Number);
    if (PopContains(PopLower(Name), u".ics"))
      NonHTMLBody += u"\r\rMESSAGE INCLUDES A CALENDAR EVENT\r\rSAVED AS:\r\r" + Name;
  }
  // MessageBody holds the text parts and only the names of attachments, so this finds calendars
  // sent as body text. Attached .ics files are dealt with in SaveAttachmentPart.
  if (PopContains(MessageBody, u"BEGIN:VCALENDAR")) {
    ReadCalendarEvent(MessageBody);
    if (!CalendarEvent.empty()) NonHTMLBody += u"\r" + CalendarEvent;
  }
  if (HadAttachment) EmailLog(u"Standard", u"View Attachment(s):");
  MessageBody = FormatValues(u"%s\rMessage was created with %d parts.", MessageBody,
                             static_cast<int32_t>(Parts.size()));
  // A message with HTML alone gets the collected text as its plain body, and one with plain text
  // alone gets it as its HTML body, so neither column is left blank.
  if (NonHTMLBody.empty() || NonHTMLBody == u" ") NonHTMLBody = MessageBody;
  if (HTMLBody.empty() || HTMLBody == u" ") HTMLBody = MessageBody;
}

// Writes the row in Communications from the fields ParseMessageParts filled, so it has to run
// after it. Database errors are passed on, and SaveMessage then treats the message as not filed.
void TfwIDMessage::StoreInCommunications() {
  if (SaveEmailQ == nullptr) SaveEmailQ = Make<TfwQuery>(this);
  TfwQuery* Q = SaveEmailQ;
  Q->CloseUnprepare();
  TfwDBObject* DB = DBObject();
  const std::u16string Sender = SimpleFromAddress();
  int32_t OrganisationID = 0;
  if (!Sender.empty()) {
    // The whole address, ignoring case: a person's organisation first, then an organisation's own.
    auto Look = [&](std::u16string_view aSQL) {
      Q->CloseUnprepare();
      Q->SetSQLText(aSQL);
      Q->ParamByName(u"Email")->SetAsString(Sender);
      Q->Open();
      // The lowest address ID wins when an address is entered more than once, because the queries
      // are ordered by it; 0 means nothing was found.
      const int32_t Found = Q->IsEmpty() ? 0 : Q->Fields(0)->AsInteger();
      Q->CloseUnprepare();
      return Found;
    };
    if (DB->FieldExists(u"People", u"OrganisationsID"))
      OrganisationID = Look(
          u"SELECT p.OrganisationsID FROM People p, EmailAddresses e WHERE e.LinkTable = 'People' AND "
          u"e.LinkID = p.ID AND UPPER(e.Email) = UPPER(:Email) AND p.OrganisationsID IS NOT NULL ORDER BY "
          u"e.ID");
    if (OrganisationID == 0)
      OrganisationID = Look(
          u"SELECT LinkID FROM EmailAddresses WHERE LinkTable = 'Organisations' AND UPPER(Email) = "
          u"UPPER(:Email) "
          u"ORDER BY ID");
  }
  // A sender who matches nobody is filed under the organisation MinOrgID gives, and so is one
  // whose organisation no longer exists, since the row needs an organisation to point to.
  if (OrganisationID == 0) OrganisationID = DB->MinOrgID();
  if (!DB->RecordExists(u"Organisations", OrganisationID)) {
    EmailLog(u"Error",
             FormatValues(u"Unable to find Organisation link for \"%s\" from \"%s\" on returned ID: %d",
                          HtmlEscape(Subject), HtmlEscape(Sender), OrganisationID));
    OrganisationID = DB->MinOrgID();
  }

  std::u16string Title = Trim(Subject).empty() ? std::u16string(u"{No Title}") : Subject;
  if (Title.size() >= 99) Title.resize(97);
  std::u16string ToList = SimpleToAddress();
  if (ToList.size() > 497) ToList.resize(497);
  std::u16string CCText;
  for (const std::u16string& Address : CCList) CCText += (CCText.empty() ? u"" : u", ") + Address;
  std::u16string BCCText;
  for (const std::u16string& Address : BCCList) BCCText += (BCCText.empty() ? u"" : u", ") + Address;
  if (PopContains(BCCText, u"@")) CCText += u", " + BCCText;
  std::u16string SenderText = Sender;
  // The engine refuses a text longer than its column: a long address list must not stop the filing.
  Q->SetSQLText(u"SELECT Title, WhoToList, WhoFrom, EmailCCList FROM Communications WHERE ID = 0");
  Q->Open();
  // The indexes follow the column order of the SELECT above, so the two must be changed together.
  // Fields that are not strings, or that report no size, are left uncut.
  for (auto [Index, Text] : {std::pair{0, &Title}, {1, &ToList}, {2, &SenderText}, {3, &CCText}}) {
    const TField* Field = Q->Fields(Index);
    if ((Field->DataType() == ftString || Field->DataType() == ftWideString) && Field->Size() > 0 &&
        Text->size() > static_cast<size_t>(Field->Size()))
      Text->resize(static_cast<size_t>(Field->Size()));
  }
  std::u16string Files;
  for (const std::u16string& Item : AttachmentList) Files += (Files.empty() ? u"" : u", ") + Item;

  // The field objects belong to the open query, so it is closed only after the loop has finished
  // with them.
  Q->CloseUnprepare();
  Q->SetSQLText(
      u"INSERT INTO Communications (ID, DateSent, WhoToList, WhoFrom, OrganisationsID, EmailCCList, StaffID, "
      u"Title, "
      u"PlainContent, StatusID, HTMLContent, FileAttachments, FileSize, Outgoing, Sent) VALUES (:ID, "
      u":DateSent, "
      u":WhoToList, :WhoFrom, :OrganisationsID, :EmailCCList, :StaffID, :Title, :PlainContent, :StatusID, "
      u":HTMLContent, :FileAttachments, :FileSize, FALSE, TRUE)");
  Q->ParamByName(u"ID")->SetParamType(ptInputOutput);
  Q->ParamByName(u"ID")->SetDataType(ftInteger);
  TParam* Sent = Q->ParamByName(u"DateSent");
  Sent->SetDataType(ftDateTime);
  // 0 means that LoadFromText found no usable date; the column is then left null instead of
  // showing an invented day.
  if (Date != 0)
    Sent->SetAsDateTime(Date);
  else
    Sent->Clear();
  Q->ParamByName(u"WhoToList")->SetAsString(ToList);
  Q->ParamByName(u"WhoFrom")->SetAsString(SenderText);
  Q->ParamByName(u"OrganisationsID")->SetAsInteger(OrganisationID);
  Q->ParamByName(u"EmailCCList")->SetAsString(CCText);
  Q->ParamByName(u"StaffID")->SetAsInteger(DB->AuthorID());
  Q->ParamByName(u"Title")->SetAsString(Title);
  Q->ParamByName(u"PlainContent")->SetAsMemo(NonHTMLBody);
  int32_t StatusID = 0;
  if (TfwEmailFunction* Service = TfwEmailFunction::Global()) StatusID = Service->NewEmailMessageStatusID();
  Q->ParamByName(u"StatusID")->SetAsInteger(StatusID);
  Q->ParamByName(u"HTMLContent")->SetAsMemo(HTMLBody);
  Q->ParamByName(u"FileAttachments")->SetAsMemo(Files);
  // Counted in whole thousands of bytes and rounded down: 1999 bytes give 1, and fewer than 1000
  // give 0.
  Q->ParamByName(u"FileSize")->SetAsInteger(static_cast<int32_t>(FRawMessage.size() / 1000));
  try {
    Q->ExecSQL();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  CommunicationsID = Q->ParamByName(u"ID")->AsInteger();
  Q->CloseUnprepare();

  // The event was inserted before the message had a row, so its reference to the message can be
  // added only now that CommunicationsID is known.
  if (LinkedEventID > 0) {
    Q->SetSQLText(u"UPDATE Events SET Memo = Memo || :Reference WHERE ID = :ID");
    Q->ParamByName(u"Reference")->SetAsMemo(FormatValues(u"\r\r[Communications %d]", CommunicationsID));
    Q->ParamByName(u"ID")->SetAsInteger(LinkedEventID);
    try {
      Q->ExecSQL();
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
    Q->CloseUnprepare();
  }
  if (DB->Connected() && DB->TableExists(u"EditHistory"))
    DB->LogEditHistory(u"Communications", u"Ins", StatusID, CommunicationsID);
  EmailLog(u"Standard", FormatValues(u"%s from %s", HtmlEscape(Title), HtmlEscape(Sender)),
           FormatValues(u"Communications, %d", CommunicationsID), HtmlEscape(FirstPartOfEmail()));
}

// Files the message and returns whether that worked; DownloadEmail deletes it from the server only
// on true. Errors from parsing or storing do not leave this method: the raw text is saved as a
// file and the failure logged with its path.
bool TfwIDMessage::SaveMessage() {
  MakeEmergencyBackUps =
      SettingsStore().ReadBool(Application().Title(), u"MakeEmergencyBackups", false, true);
  // Both IDs are reset before the run, because StoreInCommunications takes any positive
  // LinkedEventID as an event created for this message.
  LinkedEventID = 0;
  CommunicationsID = 0;
  bool Filed = false;
  std::u16string Failure;
  try {
    // Raises the parse error kept by LoadFromText, so that unreadable mail takes the same path as
    // a failed insert.
    if (!FLoadError.empty()) throw Exception(FLoadError);
    ParseMessageParts();
    StoreInCommunications();
    Filed = true;
  } catch (const std::exception& E) {
    Failure = fwErrorText(E);
  }
  if (!Filed) {
    const std::u16string Name =
        FormatDateTime(u"mm-dd", Clock().Now()) + FrameworkFunctions()->GetUniqueName() + u".eml";
    std::u16string Path;
    try {
      Path = SaveRawMessage(AttachPath(), Name);
    } catch (const std::exception& E) {
      // If even the raw copy fails, both reasons go into the one log entry and Path stays empty.
      Failure += u"\r" + fwErrorText(E);
    }
    EmailLog(u"MajorError", HtmlEscape(Path), u"File=\"" + Path + u"\"",
             FormatValues(u"Problem Downloading: file in \"%s\" From %s <br><b> ERROR MESSAGE: </b><br>\r%s",
                          HtmlEscape(Subject), HtmlEscape(SimpleFromAddress()), HtmlEscape(Failure)));
  }
  // The emergency copy is named after the message's own row, so it is taken after filing.
  if (MakeEmergencyBackUps) {
    // A filed message is named after its row, for example "57.eml" for CommunicationsID 57;
    // without a row the name is made from the day and a unique part.
    const std::u16string Name =
        Filed ? Utf8ToUtf16(std::to_string(CommunicationsID)) + u".eml"
              : FormatDateTime(u"mm-dd", Clock().Now()) + FrameworkFunctions()->GetUniqueName() + u".eml";
    try {
      SaveRawMessage(AttachPath() + u"BackupEmails/", Name);
    } catch (const std::exception& E) {
      EmailLog(u"Error", HtmlEscape(fwErrorText(E)));
    }
  }
  return Filed;
}

// ---- TfwEmailFunction: receiving ----

// One POP3 connection as libcurl keeps it open between commands.
struct TfwEmailFunction::TPopSession {
  CURL* Curl = nullptr;
  TfwMailTlsOptions Tls;
  std::string Url, User, Password;
  std::string Body, Replies;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  // Connected once; Renewed: curl had to connect again (the server dropped the line), so message
  // numbers read before may no longer hold.
  bool Established = false, Renewed = false;
  // Notes a new connection made by the last command.
  void NoteConnects() {
    long Connects = 0;
    curl_easy_getinfo(Curl, CURLINFO_NUM_CONNECTS, &Connects);
    // libcurl reports how many new connections the last transfer opened, and 0 means the existing
    // one was reused. The first connection sets Established, and a later one sets Renewed, which
    // then stays set for the life of the session.
    if (Connects > 0) {
      if (Established) Renewed = true;
      Established = true;
    }
  }
  TPopSession() = default;
  TPopSession(const TPopSession&) = delete;
  TPopSession& operator=(const TPopSession&) = delete;
  // The destructor's body runs before the members are destroyed, so the buffers still exist while
  // the sign-off sends its replies to the callbacks.
  ~TPopSession() {
    // Freeing the handle says QUIT: the server then deletes what was marked.
    if (Curl != nullptr) curl_easy_cleanup(Curl);
    std::fill(Password.begin(), Password.end(), '\0');
  }
};

// Defined here because the deletion needs the complete type, which is declared in this place.
void TfwEmailFunction::TPopSessionFree::operator()(TPopSession* aSession) const {
  delete aSession;
}

bool TfwEmailFunction::POPConnected() const {
  return FPop != nullptr;
}

// Besides closing the line, this makes the DELE commands of the session take effect. Without a
// session it does nothing.
void TfwEmailFunction::DisconnectPOP() {
  FPop.reset();
}

// An address is good when it is found in EmailAddresses, ignoring case. An empty address or a
// closed database gives false, so such senders count as unknown. FillHeaderList uses the answer
// for the initial ticks, and ParseMessageParts for admitting events to the diary.
bool TfwEmailFunction::TestEmailGood(const std::u16string& aEmailAddress) {
  const std::u16string Address = EmailSimpleAddress(aEmailAddress);
  if (Address.empty() || !DBObject()->Connected()) return false;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u"SELECT COUNT(*) FROM EmailAddresses WHERE UPPER(Email) = UPPER(:Email)");
  Q->ParamByName(u"Email")->SetAsString(Address);
  bool Known = false;
  try {
    Q->Open();
    Known = !Q->IsEmpty() && Q->Fields(0)->AsInteger() > 0;
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Known;
}

// Sends a command that is answered by a single line. It needs a session in FPop. On success
// aReply, if given, receives the answer without its line end; on failure aError has the reason and
// aReply is left alone.
bool TfwEmailFunction::PopCommand(const std::string& aCommand, std::string* aReply, std::u16string& aError) {
  TPopSession& S = *FPop;
  S.Replies.clear();
  S.ErrorBuffer[0] = '\0';
  curl_easy_setopt(S.Curl, CURLOPT_URL, S.Url.c_str());
  curl_easy_setopt(S.Curl, CURLOPT_CUSTOMREQUEST, aCommand.c_str());
  // Tells libcurl that no message text follows the answer; with a body expected, it would wait for
  // lines that never come.
  curl_easy_setopt(S.Curl, CURLOPT_NOBODY, 1L);
  const CURLcode Code = curl_easy_perform(S.Curl);
  S.NoteConnects();
  // Options stay on the handle, so both are put back for PopRetrieve, which shares it and does
  // expect a body.
  curl_easy_setopt(S.Curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  curl_easy_setopt(S.Curl, CURLOPT_NOBODY, 0L);
  if (Code != CURLE_OK) {
    aError = CurlErrorText(Code, S.ErrorBuffer);
    return false;
  }
  if (aReply != nullptr) {
    // The server's lines reach the header callback; the command's answer is the last "+OK" line.
    const size_t At = S.Replies.rfind("+OK");
    *aReply = At == std::string::npos ? std::string() : S.Replies.substr(At);
    const size_t End = aReply->find_first_of("\r\n");
    if (End != std::string::npos) aReply->resize(End);
  }
  return true;
}

// Fetches the headers or the whole of message aNumber, counted from 1, into aText. On failure
// aText keeps its old value, and whatever arrived is discarded at the next call.
bool TfwEmailFunction::PopRetrieve(int32_t aNumber, bool aHeadersOnly, std::string& aText,
                                   std::u16string& aError) {
  TPopSession& S = *FPop;
  S.Body.clear();
  S.ErrorBuffer[0] = '\0';
  const std::string Number = std::to_string(aNumber);
  // With a number in the URL libcurl issues RETR for that message. Without one it would send LIST,
  // whose answer also runs over several lines, and TOP takes its place as the custom command.
  const std::string Url = aHeadersOnly ? S.Url : S.Url + Number;
  const std::string Top = "TOP " + Number + " 0";
  curl_easy_setopt(S.Curl, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(S.Curl, CURLOPT_CUSTOMREQUEST,
                   aHeadersOnly ? Top.c_str() : static_cast<const char*>(nullptr));
  const CURLcode Code = curl_easy_perform(S.Curl);
  S.NoteConnects();
  // Left in place, the TOP command would be sent again in place of the next RETR.
  curl_easy_setopt(S.Curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (Code != CURLE_OK) {
    aError = CurlErrorText(Code, S.ErrorBuffer);
    return false;
  }
  aText = std::move(S.Body);
  S.Body.clear();
  return true;
}

// Starts a new session, so message numbers from an earlier one must not be relied on. On failure
// it logs, leaves FPop empty and returns false; callers need no handling for connection errors.
bool TfwEmailFunction::ConnectPOP() {
  DisconnectPOP();
  if (FPOPPassword.empty()) AskUserDetails();
  EmailLog(u"Trying", u"Attempting POP connection");
  try {
    EnsureCurl();
    std::unique_ptr<TPopSession, TPopSessionFree> Session(new TPopSession);
    Session->Curl = curl_easy_init();
    if (Session->Curl == nullptr) throw Exception(u"The mail transport could not be initialised.");
    CURL* Curl = Session->Curl;
    std::string Host = Utf16ToUtf8(Trim(FPopHost));
    // An IPv6 address needs brackets, or its colons would run into the port: "::1" becomes
    // "[::1]". A host that already has them is left alone.
    if (Host.find(':') != std::string::npos && Host.front() != '[') Host = "[" + Host + "]";
    Session->Tls.CAFile = MailCAFile();
    Session->Url = "pop3://" + Host + ":" + std::to_string(FPopPort) + "/";
    Session->User = Utf16ToUtf8(FPopUserID);
    Session->Password = Utf16ToUtf8(FPOPPassword);
    curl_easy_setopt(Curl, CURLOPT_URL, Session->Url.c_str());
    curl_easy_setopt(Curl, CURLOPT_ERRORBUFFER, Session->ErrorBuffer);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Curl, CURLOPT_CONNECTTIMEOUT_MS, kPopConnectTimeoutMs);
    curl_easy_setopt(Curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(Curl, CURLOPT_LOW_SPEED_TIME, kPopStallSeconds);
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, &PopCollect);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &Session->Body);
    curl_easy_setopt(Curl, CURLOPT_HEADERFUNCTION, &PopCollect);
    curl_easy_setopt(Curl, CURLOPT_HEADERDATA, &Session->Replies);
    curl_easy_setopt(Curl, CURLOPT_USERNAME, Session->User.c_str());
    curl_easy_setopt(Curl, CURLOPT_PASSWORD, Session->Password.c_str());
    ApplyMailTls(Curl, Session->Tls);
    // PopCommand works on FPop, so the session has to be handed over before the first command is
    // sent.
    FPop = std::move(Session);
    std::u16string Error;
    // NOOP connects, upgrades with STLS and logs in; the handle keeps the connection afterwards.
    if (!PopCommand("NOOP", nullptr, Error)) {
      FPop.reset();
      throw Exception(Error);
    }
  } catch (const std::exception& E) {
    FPop.reset();
    Application().Beep();
    EmailLog(u"Error", u"UNABLE TO CONNECT:<br>" + HtmlEscape(fwErrorText(E)));
    return false;
  }
  return true;
}

bool TfwEmailFunction::TestPopConnection() {
  const bool Connected = ConnectPOP();
  EmailLog(u"Standard", Connected ? u"Connected to Pop Server" : u"Connection Failed");
  if (Connected) {
    std::string Reply;
    std::u16string Error;
    if (PopCommand("STAT", &Reply, Error)) {
      // Skips the four characters of "+OK " and reads the first number: "+OK 3 1200" gives 3. A
      // reply too short to hold a count gives 0.
      FMessageCount = std::atoi(Reply.size() > 4 ? Reply.c_str() + 4 : "0");
      EmailLog(u"Standard", FormatValues(u"%d email messages found on server", FMessageCount));
    }
    DisconnectPOP();
  }
  return Connected;
}

bool TfwEmailFunction::CheckDownloadFolders() {
  // The probe message is there for its AttachPath, so the check looks at the same folder that the
  // downloads will use.
  TfwIDMessage Probe(nullptr);
  const std::u16string Folder = Probe.AttachPath();
  bool Ready = true;
  std::error_code Error;
  std::filesystem::create_directories(Utf16ToUtf8(Folder), Error);
  // The outcome is judged by whether the folder exists now, not by the error of the creation. Both
  // folders are checked even if the first one fails, so that one run logs both problems.
  if (!std::filesystem::is_directory(Utf16ToUtf8(Folder), Error)) {
    Application().Beep();
    EmailLog(u"MajorError",
             FormatValues(
                 u"Server Drive %s not available or could not be created, please check & create manually so "
                 u"downloaded attachments can be saved correctly.</p>",
                 HtmlEscape(Folder)));
    Ready = false;
  }
  if (SettingsStore().ReadBool(Application().Title(), u"MakeEmergencyBackups", false, true)) {
    const std::string Backups = Utf16ToUtf8(Folder + u"BackupEmails");
    std::filesystem::create_directories(Backups, Error);
    if (!std::filesystem::is_directory(Backups, Error)) {
      Application().Beep();
      EmailLog(u"MajorError",
               FormatValues(
                   u"Server Drive \"%sBackupEmails/\" not available or could not be created, please check "
                   u"& create manually so downloaded email files can be saved correctly.",
                   HtmlEscape(Folder)));
      Ready = false;
    }
  }
  return Ready;
}

TClientDataSet* TfwEmailFunction::EmailHeaderDataset() {
  if (FEmailHeaderDataset == nullptr) {
    auto* D = Make<TClientDataSet>(this);
    // The text widths match the lengths FillHeaderList cuts to; a change here has to be made there
    // as well.
    D->FieldDefs().Add(u"ID", ftString, 250);
    D->FieldDefs().Add(u"Delete", ftBoolean);
    D->FieldDefs().Add(u"DownLoad", ftBoolean);
    D->FieldDefs().Add(u"Subject", ftString, 100);
    D->FieldDefs().Add(u"From", ftString, 100);
    D->FieldDefs().Add(u"To", ftString, 100);
    D->FieldDefs().Add(u"Size", ftFloat);
    D->CreateDataSet();
    FEmailHeaderDataset = D;
  }
  return FEmailHeaderDataset;
}

// Builds one row per message in server order. DownloadEmail gets the message number back by
// counting rows, so the rows must stay complete and in this order.
void TfwEmailFunction::FillHeaderList() {
  TClientDataSet* D = EmailHeaderDataset();
  D->EmptyDataSet();
  auto Cut = [](std::u16string aText, size_t aLength) {
    if (aText.size() > aLength) aText.resize(aLength);
    return aText;
  };
  for (int32_t Number = 1; Number <= FMessageCount; ++Number) {
    std::string Text;
    std::u16string Error;
    if (!PopRetrieve(Number, true, Text, Error)) {
      EmailLog(u"Error",
               FormatValues(u"Unable to read the headers of message %d: %s", Number, HtmlEscape(Error)));
      // The row is still added when the headers cannot be read, since leaving it out would shift
      // the number of each later message. With no sender to recognise, it starts without ticks.
      Text.clear();
    }
    IdMess = std::make_unique<TfwIDMessage>(nullptr);
    IdMess->LoadFromText(std::move(Text));
    const bool Known = TestEmailGood(IdMess->SimpleFromAddress());
    D->Append();
    D->FieldByName(u"ID")->SetAsString(Cut(IdMess->MessageID, 250));
    // Only what is downloaded is offered for deletion: mail nobody filed stays on the server.
    D->FieldByName(u"Delete")->SetAsBoolean(Known);
    D->FieldByName(u"DownLoad")->SetAsBoolean(Known);
    D->FieldByName(u"Subject")->SetAsString(Cut(IdMess->Subject, 100));
    D->FieldByName(u"From")->SetAsString(Cut(IdMess->SimpleFromAddress(), 100));
    D->FieldByName(u"To")->SetAsString(Cut(IdMess->SimpleToAddress(), 100));
    D->FieldByName(u"Size")->SetAsFloat(IdMess->Size());
    D->Post();
  }
  IdMess.reset();
  D->First();
}

// Connects, lists the headers and shows the grid; the fetching itself starts later, from the
// grid's download button. The refresh button comes back here, and the old session is closed before
// a new list is read.
void TfwEmailFunction::ConnectRetrieveMessagesAndShowDownloadGrid(TObject* Sender) {
  (void)Sender;
  if (Downloading) {
    Application().Beep();
    ShowTimedMessage(u"Cannot download, already downloading, please wait until this has finished");
    return;
  }
  if (Sending) {
    Application().Beep();
    ShowTimedMessage(u"Cannot download while emails are being sent, please wait until this has finished");
    return;
  }
  CheckDownloadFolders();
  if (FPageControl == nullptr) {
    ShowMessage(
        u"ERROR: System has not assigned a Control to show the email list.\rSorry, exiting.\rPlease ask your "
        u"system "
        u"admin to \"Allocate a PageControl ERR EmailFunctions-470\"");
    return;
  }
  if (!DBObject()->Connected()) {
    ShowMessage(u"Not connected to database, exiting.");
    return;
  }
  if (Trim(FPOPPassword).empty()) AskUserDetails();
  ShowTimedMessage(u"beeps will sound when all messages are ready & showing");
  DisconnectPOP();
  if (ConnectPOP()) {
    std::string Reply;
    std::u16string Error;
    FMessageCount = 0;
    if (PopCommand("STAT", &Reply, Error))
      FMessageCount = std::max(0, std::atoi(Reply.size() > 4 ? Reply.c_str() + 4 : "0"));
    else
      EmailLog(u"Error", u"UNABLE TO CONNECT:<br>" + HtmlEscape(Error));
    EmailLog(u"Trying", FormatValues(u"%d messages to download<br>Downloading at: %s", FMessageCount,
                                     TfwGlobalDialogs::GetNicelyFormattedDateTime()));
    if (FMessageCount > 0) {
      FillHeaderList();
      EmailLog(u"SectionHeading",
               u"Opening the download manager. Please sort through email  pick the messages you want to "
               u"download.");
      // The grid and its handlers are set up once and reused by later calls, which only attach the
      // data and show the page.
      if (FDownloadManager == nullptr) {
        FDownloadManager = Make<TfwDownLoadGrid>(FPageControl, fwDownloadEmailsCaption);
        FreeNotification(FDownloadManager);
        FDownloadManager->OnDownloadClick = [this](TObject* S) { DownloadEmail(S); };
        FDownloadManager->OnCancelClick = [this](TObject* S) { CancelDownloads(S); };
        FDownloadManager->SetOnRefreshClick(
            [this](TObject* S) { ConnectRetrieveMessagesAndShowDownloadGrid(S); });
      }
      FDownloadManager->SetDataSet(EmailHeaderDataset());
      if (!FPageControl->PageExists(fwDownloadEmailsCaption))
        FPageControl->AddTab(fwDownloadEmailsCaption, FDownloadManager, 35, clWhite, true);
      // The session stays open while the user chooses, because the numbers in the list are valid
      // within it; DownloadEmail picks it up again.
      FPageControl->ShowPage(fwDownloadEmailsCaption, true);
    } else {
      DisconnectPOP();
    }
  }
  DBObject()->LogActivity(aatActions, u"Download Emails", u"Communications", 0, 1);
  for (const uint32_t Pause : {400u, 200u, 200u, 0u}) {
    Application().Beep();
    if (Pause != 0) Application().Sleep(Pause);
  }
}

void TfwEmailFunction::CancelDownloads(TObject* Sender) {
  (void)Sender;
  // Just sets a flag. DownloadEmail looks at it between messages, after ProcessMessages has let
  // the click through, so a message in progress is completed first.
  if (Downloading) FCancelDownloads = true;
}

// Works through the rows of the header list: fetches and files those ticked for download, then
// marks those ticked for deletion. A message is matched by its ID before it is filed. Downloading
// stays set during the run, because ProcessMessages lets further clicks in.
void TfwEmailFunction::DownloadEmail(TObject* Sender) {
  (void)Sender;
  if (Downloading || Sending) {
    Application().Beep();
    ShowTimedMessage(u"Cannot download, already downloading, please wait until this has finished");
    return;
  }
  TClientDataSet* D = EmailHeaderDataset();
  const TCursor OldCursor = Screen().Cursor();
  Screen().SetCursor(crHourGlass);
  Downloading = true;
  FCancelDownloads = false;
  // Run at the normal end and on an exception alike, so the flags, cursor and grid are restored in
  // both cases. Closing the session here also carries out the deletions marked so far.
  auto Finish = [&] {
    IdMess.reset();
    Downloading = false;
    FCancelDownloads = false;
    Screen().SetCursor(OldCursor);
    DisconnectPOP();
    EmailLog(u"SectionEnd", u"Complete<br>Disconnected");
    D->EnableControls();
    if (FCommsTree != nullptr) FCommsTree->Refresh();
    if (FPageControl != nullptr && FPageControl->PageExists(u"System Entities"))
      FPageControl->ShowPage(u"System Entities", true);
    for (const uint32_t Pause : {300u, 300u, 0u}) {
      Application().Beep();
      if (Pause != 0) Application().Sleep(Pause);
    }
  };
  D->DisableControls();
  try {
    std::u16string Error;
    // The list's numbers belong to the session that read it; when that connection is gone (the server
    // may drop an idle one while the user ticks), every message is checked against the list first.
    if (POPConnected() && !PopCommand("NOOP", nullptr, Error)) DisconnectPOP();
    // A new session object starts with Renewed false although its numbers may differ from the
    // list, so the flag is set by hand.
    if (!POPConnected() && ConnectPOP()) FPop->Renewed = true;
    const std::u16string LeftAlone = u"Message %d on the server is no longer \"%s\" from %s: left alone.";
    int32_t Number = 0;
    for (D->First(); !D->Eof() && POPConnected(); D->Next()) {
      // Counted for each row, ignored ones included, before anything can skip the rest. POP3 does
      // not renumber within a session, so marking message 2 leaves message 3 as 3.
      ++Number;
      Application().ProcessMessages();
      if (FCancelDownloads) {
        EmailLog(u"Standard", u"Downloads cancelled; the remaining messages stay on the server.");
        break;
      }
      const std::u16string Subject = D->FieldByName(u"Subject")->AsString();
      const std::u16string Sender = D->FieldByName(u"From")->AsString();
      const std::u16string Listed = D->FieldByName(u"ID")->AsString();
      const bool Download = D->FieldByName(u"DownLoad")->AsBoolean();
      const bool Delete = D->FieldByName(u"Delete")->AsBoolean();
      // A row that is only to be deleted brings no text to compare, so after a reconnect its
      // headers are read again first. Rows to be downloaded are compared further down in any case.
      if (!Download && Delete && FPop->Renewed) {
        std::string Head;
        TfwIDMessage Check(nullptr);
        if (PopRetrieve(Number, true, Head, Error)) Check.LoadFromText(std::move(Head));
        if (Check.MessageID != Listed) {
          EmailLog(u"Error", FormatValues(LeftAlone, Number, HtmlEscape(Subject), HtmlEscape(Sender)));
          continue;
        }
      }
      bool Failed = false;
      if (Download) {
        IdMess = std::make_unique<TfwIDMessage>(nullptr);
        std::string Text;
        if (!PopRetrieve(Number, false, Text, Error)) {
          EmailLog(u"Error", FormatValues(u"Unable to download \"%s\" from %s: %s", HtmlEscape(Subject),
                                          HtmlEscape(Sender), HtmlEscape(Error)));
          // The connection cannot be trusted any more: nothing further is fetched or deleted.
          IdMess.reset();
          break;
        }
        IdMess->LoadFromText(std::move(Text));
        // Another message now has this number; it is neither filed nor deleted, and the run goes
        // on with the next row.
        if (IdMess->MessageID != Listed) {
          IdMess.reset();
          EmailLog(u"Error", FormatValues(LeftAlone, Number, HtmlEscape(Subject), HtmlEscape(Sender)));
          continue;
        }
        Failed = !IdMess->SaveMessage();
        Application().ProcessMessages();
        IdMess.reset();
      } else {
        EmailLog(u"Standard",
                 FormatValues(u"<i>Ignored: \"%s\" from %s.</i>", HtmlEscape(Subject), HtmlEscape(Sender)));
      }
      // A message that could not be filed stays on the server even if ticked for deletion. The
      // connection is tested first because PopCommand uses FPop without a check.
      if (Delete && !Failed && POPConnected() &&
          !PopCommand("DELE " + std::to_string(Number), nullptr, Error)) {
        EmailLog(u"Error", FormatValues(u"Unable to delete \"%s\" from %s on the server: %s",
                                        HtmlEscape(Subject), HtmlEscape(Sender), HtmlEscape(Error)));
        break;
      }
    }
    // The list is emptied after a cancelled or broken run too: its numbers end with the session
    // that Finish closes, so the headers must be read again.
    D->EmptyDataSet();
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

}  // namespace kvr
