// The status messages of a local session: fixed texts by phase (0 started, 1 did not complete,
// 2 done), built from the object's kind word and its name at the moment of the call.
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfigobj.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

namespace {

// The words of one kind of operation in its three texts.
struct TWords {
  // Opens the started text, so it is capitalised and may be several words long.
  const char16_t* Verb;
  // Used in the text for an operation that did not complete, after "The" and before "of the".
  const char16_t* Noun;
  // Used in the success text, after "was".
  const char16_t* Participle;
};

constexpr TWords CreateWords{u"Creating", u"creation", u"created"};
constexpr TWords AlterWords{u"Altering", u"alteration", u"altered"};
constexpr TWords DropWords{u"Dropping", u"drop", u"dropped"};
constexpr TWords RenameWords{u"Renaming", u"rename", u"renamed"};
constexpr TWords EmptyWords{u"Emptying", u"empty", u"emptied"};
constexpr TWords VerifyWords{u"Verifying", u"verify", u"verified"};
constexpr TWords OptimizeWords{u"Optimizing", u"optimization", u"optimized"};
constexpr TWords ImportWords{u"Importing", u"import", u"imported"};
constexpr TWords ExportWords{u"Exporting", u"export", u"exported"};
// The noun and participle are two words each, giving "The back up of the ... did not complete" and
// "... was backed up successfully".
constexpr TWords BackupWords{u"Backing up", u"back up", u"backed up"};
constexpr TWords RestoreWords{u"Restoring", u"restore", u"restored"};
constexpr TWords CompareWords{u"Comparing", u"comparison", u"compared"};
constexpr TWords MigrateWords{u"Migrating", u"migrate", u"migrated"};
constexpr TWords PublishWords{u"Publishing", u"publish", u"published"};
constexpr TWords UnpublishWords{u"Unpublishing", u"unpublish", u"unpublished"};
// The verb ends in "for" because "the <type> <name>" follows it: "Saving updates for the table
// Orders...". The success text names only the object: "The table Orders was saved successfully".
constexpr TWords SaveUpdatesWords{u"Saving updates for", u"updates save", u"saved"};
constexpr TWords LoadUpdatesWords{u"Loading updates for", u"updates load", u"loaded"};
// Used with FileText, where the object of the sentence is a file and the store is only its place.
constexpr TWords CopyFileWords{u"Copying", u"copy", u"copied"};
constexpr TWords DeleteFileWords{u"Deleting", u"deletion", u"deleted"};
constexpr TWords GrantWords{u"Granting", u"grant", u"granted"};
constexpr TWords RevokeWords{u"Revoking", u"revoke", u"revoked"};

// The slots are filled with type, name and participle for objects. SetStatusMessage fills them
// with the setting's name, the word "setting" and "set" instead.
constexpr const char16_t* SKVRSuccessfully = u"The %s %s was %s successfully";

// "<Verb> the <type> <name>...", "The <noun> of the <type> <name> did not complete", "The <type>
// <name> was <participle> successfully"; Name stands in the phase 0 text only (it may carry a detail).
std::u16string ObjectText(int32_t Phase, const TWords& W, const TKVRConfigObject& Object, std::u16string_view Name0) {
  // For a table Orders and CreateWords the texts are "Creating the table Orders...", "The creation
  // of the table Orders did not complete" and "The table Orders was created successfully". Another
  // phase gives an empty text, which SendStatus does not send.
  switch (Phase) {
    case KVRStatusStarted:
      return FormatString(u"%s the %s %s...", W.Verb, Object.TypeName(), Name0);
    case KVRStatusFailed:
      return FormatString(u"The %s of the %s %s did not complete", W.Noun, Object.TypeName(), Object.Name());
    case KVRStatusDone:
      return FormatString(SKVRSuccessfully, Object.TypeName(), Object.Name(), W.Participle);
    default:
      return {};
  }
}

// For operations without a detail: the started text carries the plain name as the other two do.
std::u16string ObjectText(int32_t Phase, const TWords& W, const TKVRConfigObject& Object) {
  return ObjectText(Phase, W, Object, Object.Name());
}

// The name followed by " - Detail" when a detail is given.
std::u16string NameWithDetail(const TKVRConfigObject& Object, std::u16string_view Detail) {
  // Name "Orders" with detail "Total" gives "Orders - Total"; an empty detail leaves the name as
  // it is, without a dash.
  std::u16string Result = Object.Name();
  if (!Detail.empty()) {
    Result += u" - ";
    Result += Detail;
  }
  return Result;
}

// Texts naming a first object "on" or "to" a second: privileges on objects, roles on users,
// comparisons to targets.
std::u16string PairText(int32_t Phase, const TWords& W, std::u16string_view Link, std::u16string_view FirstType,
                        std::u16string_view FirstName, std::u16string_view SecondType, std::u16string_view SecondName) {
  // The link stands between the two objects, but in the success text it comes after the
  // participle: "Granting the privilege Select on the table Orders..." becomes "The privilege
  // Select was granted successfully on the table Orders".
  switch (Phase) {
    case KVRStatusStarted:
      return FormatString(u"%s the %s %s %s the %s %s...", W.Verb, FirstType, FirstName, Link, SecondType, SecondName);
    case KVRStatusFailed:
      return FormatString(u"The %s of the %s %s %s the %s %s did not complete", W.Noun, FirstType, FirstName, Link,
                          SecondType, SecondName);
    case KVRStatusDone:
      return FormatString(u"The %s %s was %s successfully %s the %s %s", FirstType, FirstName, W.Participle, Link,
                          SecondType, SecondName);
    default:
      return {};
  }
}

// The store is named in all three phases, since a file name alone does not say where the file is:
// "Deleting the file a.txt in the store Main...", then "The file a.txt in the store Main was
// deleted successfully".
std::u16string FileText(int32_t Phase, const TWords& W, const TKVRConfigObject& Store, std::u16string_view FileName) {
  switch (Phase) {
    case KVRStatusStarted:
      return FormatString(u"%s the file %s in the %s %s...", W.Verb, FileName, Store.TypeName(), Store.Name());
    case KVRStatusFailed:
      return FormatString(u"The %s of the file %s in the %s %s did not complete", W.Noun, FileName, Store.TypeName(),
                          Store.Name());
    case KVRStatusDone:
      return FormatString(u"The file %s in the %s %s was %s successfully", FileName, Store.TypeName(), Store.Name(),
                          W.Participle);
    default:
      return {};
  }
}

}  // namespace

// The one way out for the texts built here. An empty text, the result of an unknown phase, is
// dropped so that no blank message reaches a listener.
void TKVRLocalSessionManager::SendStatus(const std::u16string& Text) {
  if (!Text.empty()) StatusMessage(Text, false);
}

// The wrappers from here on choose the words and the text form; the caller supplies the phase and
// calls once at the start and once at the end. Their texts are built before SendStatus is called,
// whether or not anyone listens.
void TKVRLocalSessionManager::CreateStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, CreateWords, Object));
}
// The detail shows only while the alteration starts: "Altering the table Orders - Total...". The
// closing messages name the object alone.
void TKVRLocalSessionManager::AlterStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                                 std::u16string_view Detail) {
  SendStatus(ObjectText(Phase, AlterWords, Object, NameWithDetail(Object, Detail)));
}
void TKVRLocalSessionManager::DropStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, DropWords, Object));
}
void TKVRLocalSessionManager::RenameStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, RenameWords, Object));
}
// Emptying has its own words and is reported apart from a drop, since the table itself remains the
// object named.
void TKVRLocalSessionManager::EmptyStatusMessage(int32_t Phase, const TKVRConfigObject& Table) {
  SendStatus(ObjectText(Phase, EmptyWords, Table));
}
// Takes a detail like AlterStatusMessage, so that one object can be reported several times with a
// different part named each time.
void TKVRLocalSessionManager::VerifyStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                                  std::u16string_view Detail) {
  SendStatus(ObjectText(Phase, VerifyWords, Object, NameWithDetail(Object, Detail)));
}
void TKVRLocalSessionManager::OptimizeStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, OptimizeWords, Object));
}
void TKVRLocalSessionManager::ImportStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, ImportWords, Object));
}
void TKVRLocalSessionManager::ExportStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, ExportWords, Object));
}
void TKVRLocalSessionManager::BackupStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, BackupWords, Object));
}
void TKVRLocalSessionManager::RestoreStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, RestoreWords, Object));
}
// The object compared comes first and the target second: "The table A was compared successfully to
// the table B". Swapping the arguments reverses the sentence.
void TKVRLocalSessionManager::CompareStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                                   const TKVRConfigObject& TargetObject) {
  SendStatus(PairText(Phase, CompareWords, u"to", Object.TypeName(), Object.Name(), TargetObject.TypeName(),
                      TargetObject.Name()));
}
void TKVRLocalSessionManager::MigrateStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, MigrateWords, Object));
}
void TKVRLocalSessionManager::PublishStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, PublishWords, Object));
}
void TKVRLocalSessionManager::UnpublishStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, UnpublishWords, Object));
}
// Saving and loading updates differ from the plain object messages only in their words; the object
// passed is the one whose updates are handled.
void TKVRLocalSessionManager::SaveUpdatesStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, SaveUpdatesWords, Object));
}
void TKVRLocalSessionManager::LoadUpdatesStatusMessage(int32_t Phase, const TKVRConfigObject& Object) {
  SendStatus(ObjectText(Phase, LoadUpdatesWords, Object));
}

void TKVRLocalSessionManager::CopyFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store,
                                                    std::u16string_view FileName) {
  SendStatus(FileText(Phase, CopyFileWords, Store, FileName));
}
// Shares its words with the renaming of objects; FileText supplies the different sentence. The
// caller decides which of the two file names is shown.
void TKVRLocalSessionManager::RenameFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store,
                                                      std::u16string_view FileName) {
  SendStatus(FileText(Phase, RenameWords, Store, FileName));
}
// Files have words of their own here: a file is "deleted", while DropStatusMessage says an object
// is "dropped".
void TKVRLocalSessionManager::DeleteFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store,
                                                      std::u16string_view FileName) {
  SendStatus(FileText(Phase, DeleteFileWords, Store, FileName));
}

// A privilege is passed as a bare name, so the word "privilege" takes the place of a type name.
void TKVRLocalSessionManager::GrantPrivilegeStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                                          std::u16string_view PrivilegeName) {
  SendStatus(PairText(Phase, GrantWords, u"on", u"privilege", PrivilegeName, Object.TypeName(), Object.Name()));
}
void TKVRLocalSessionManager::RevokePrivilegeStatusMessage(int32_t Phase, const TKVRConfigObject& Object,
                                                           std::u16string_view PrivilegeName) {
  SendStatus(PairText(Phase, RevokeWords, u"on", u"privilege", PrivilegeName, Object.TypeName(), Object.Name()));
}
// The parameters give the user first, but the text names the role first: "Granting the role Clerk
// on the user Ann...". Both parameters have the same type, so the compiler would not notice an
// exchange.
void TKVRLocalSessionManager::GrantRoleStatusMessage(int32_t Phase, const TKVRConfigObject& User,
                                                     const TKVRConfigObject& Role) {
  SendStatus(PairText(Phase, GrantWords, u"on", Role.TypeName(), Role.Name(), User.TypeName(), User.Name()));
}
void TKVRLocalSessionManager::RevokeRoleStatusMessage(int32_t Phase, const TKVRConfigObject& User,
                                                      const TKVRConfigObject& Role) {
  SendStatus(PairText(Phase, RevokeWords, u"on", Role.TypeName(), Role.Name(), User.TypeName(), User.Name()));
}

// A setting has no configuration object, so its name takes the type slot: "migrator" gives "The
// migrator setting was set successfully". There is no phase; it is sent after the change.
void TKVRLocalSessionManager::SetStatusMessage(std::u16string_view SettingName) {
  SendStatus(FormatString(SKVRSuccessfully, SettingName, u"setting", u"set"));
}
// This and the enabled and disabled messages have no started or failed form; a caller sends them
// once the change is made.
void TKVRLocalSessionManager::ResetStatusMessage(const TKVRConfigObject& Object) {
  SendStatus(FormatString(SKVRSuccessfully, Object.TypeName(), Object.Name(), u"reset"));
}
void TKVRLocalSessionManager::EnabledStatusMessage(const TKVRConfigObject& Object) {
  SendStatus(FormatString(SKVRSuccessfully, Object.TypeName(), Object.Name(), u"enabled"));
}
void TKVRLocalSessionManager::DisabledStatusMessage(const TKVRConfigObject& Object) {
  SendStatus(FormatString(SKVRSuccessfully, Object.TypeName(), Object.Name(), u"disabled"));
}
// The feature and the word "enabled" are joined first to fill the participle slot, so the feature
// name lands between "was" and "successfully".
void TKVRLocalSessionManager::FeatureEnabledStatusMessage(const TKVRConfigObject& Object,
                                                          std::u16string_view Feature) {
  SendStatus(FormatString(SKVRSuccessfully, Object.TypeName(), Object.Name(), FormatString(u"%s enabled", Feature)));
}
void TKVRLocalSessionManager::FeatureDisabledStatusMessage(const TKVRConfigObject& Object,
                                                           std::u16string_view Feature) {
  SendStatus(FormatString(SKVRSuccessfully, Object.TypeName(), Object.Name(), FormatString(u"%s disabled", Feature)));
}

void TKVRLocalSessionManager::ExecuteStatusMessage(int32_t Phase, const TKVRExpr& Statement, bool HasTime,
                                                   uint32_t ElapsedTime, bool HasRows, int32_t Rows) {
  // Statements run by the thousand: their texts are built only for a listener.
  if (!StatusListened()) return;
  const std::u16string Kind = Statement.TypeName();
  // ElapsedTime is in milliseconds and shown in seconds: 1500 becomes 1.5.
  const std::u16string Seconds = DoubleToStr(static_cast<double>(ElapsedTime) / 1000.0);
  switch (Phase) {
    case KVRStatusStarted:
      SendStatus(FormatString(u"Executing the %s...", Kind));
      break;
    case KVRStatusFailed:
      // Without a time the row count is not looked at, so HasRows matters only together with
      // HasTime. With a time but no rows, the text says when the statement was stopped.
      if (!HasTime)
        SendStatus(FormatString(u"The execution of the %s did not complete", Kind));
      else if (HasRows)
        SendStatus(FormatString(u"The execution of the %s did not complete, %s rows were affected in %s seconds", Kind,
                                Rows, Seconds));
      else
        SendStatus(
            FormatString(u"The execution of the %s did not complete and was stopped at %s seconds", Kind, Seconds));
      break;
    case KVRStatusDone:
      // The same choice as for a failure: with Rows = 3 and 1500 milliseconds the text ends in "3
      // rows were affected in 1.5 seconds"; without HasRows only the seconds are given.
      if (!HasTime)
        SendStatus(FormatString(u"The %s was executed successfully", Kind));
      else if (HasRows)
        SendStatus(
            FormatString(u"The %s was executed successfully, %s rows were affected in %s seconds", Kind, Rows, Seconds));
      else
        SendStatus(FormatString(u"The %s was executed successfully in %s seconds", Kind, Seconds));
      break;
    // An unknown phase sends nothing, as in the text builders above.
    default:
      break;
  }
}

std::u16string TKVRLocalSessionManager::GetFixedText(bool Fixed) { return Fixed ? u"Fixed" : u"Not Fixed"; }

}  // namespace kvr
