/*
 * Checks how a configuration file is created, read, updated, refreshed and dropped through its
 * manager, using the file's own bytes as evidence. Most tests build a side over a scratch folder,
 * adjust its settings, call Start and then Open; a further side on the same folder plays another
 * engine sharing the file. Values go in through the stored object, reach the disk when a file is
 * created or an outermost EndUpdate writes a change, and come back through Load, whose calls are
 * counted. The helpers at the top rebuild the expected digests and bodies, so a test can compare
 * offsets or patch single header bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmemfilemgr.h"

namespace kvr {
namespace {

// Gives the digest in the form that Slice returns, so the two compare with ==. The header keeps
// such digests as 16 bytes, at offset 0 for the signature and at offset 21 for the password.
std::vector<uint8_t> DigestOf(std::u16string_view Text) {
  TKVRDigest Digest;
  Digest.SetAsString(Text);
  return {Digest.Data().begin(), Digest.Data().end()};
}

// Does no range check: Offset + Count must not exceed Bytes.size(), which is why callers assert
// the file size first.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& Bytes, size_t Offset, size_t Count) {
  return {Bytes.begin() + static_cast<std::ptrdiff_t>(Offset), Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + Count)};
}

// Reads four bytes with the lowest first. The top byte is widened to unsigned before the shift so
// that a set high bit does not shift into the sign of an int: FF FF FF 7F gives 2147483647 and FF
// FF FF FF gives -1.
int32_t IntAt(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return static_cast<int32_t>(Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 |
                              static_cast<uint32_t>(Bytes[Offset + 3]) << 24);
}

// The stored form of the test object holding Value, padded with zeros to whole 8-byte blocks.
std::vector<uint8_t> PaddedBody(std::u16string_view Value) {
  TKVRMemoryStream Stream(csUnicode);
  Stream.WriteString(Value);
  std::vector<uint8_t> Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
  // Rounds up to the next multiple of 8 and leaves an exact multiple alone: 14 bytes become (14 +
  // 7) / 8 * 8 = 16, and 16 stay 16.
  Bytes.resize((Bytes.size() + 7) / 8 * 8, 0);
  return Bytes;
}

// Deciphers Count bytes of Bytes from Offset as one run under Password.
std::vector<uint8_t> Decipher(const std::vector<uint8_t>& Bytes, size_t Offset, size_t Count,
                              std::u16string_view Password) {
  TKVRDigest Key;
  Key.SetAsString(Password);
  TKVRMemoryStream Stream;
  Stream.InitEncryption(Key);
  Stream.Write(Bytes.data() + Offset, static_cast<int32_t>(Count));
  // Writing left the position at the end, and Decrypt works from the current position, so it must
  // go back to the start first.
  Stream.SetPosition(0);
  Stream.Decrypt(static_cast<int32_t>(Count));
  return {Stream.Memory(), Stream.Memory() + Stream.Size()};
}

class ConfigFileTest : public ::testing::Test {
 protected:
  std::string FilePath() const { return Folder.Path() + "/KVRConfig.KVRCfg"; }
  std::string BackupPath() const { return Folder.Path() + "/KVRConfig.Old"; }
  // A file written by a side with these settings and value.
  void WriteFile(std::u16string_view Value, const std::function<void(TConfigSide&)>& Settings = {}) {
    // The value is stored because it is set before Open, which creates the file from the object.
    // If the file already existed, Open would load it over Value instead, so tests that loop
    // remove the file before calling this. The side closes its manager when it goes out of scope,
    // leaving the file free to be patched.
    TConfigSide Writer(Folder);
    // Must come before Start, which initialises the manager with the settings it finds.
    if (Settings) Settings(Writer);
    Writer.Start();
    Writer.Object.SetValue(Value);
    Writer.Manager.Open();
  }

  TScratchFolder Folder;
};

TEST_F(ConfigFileTest, NewFileHoldsTheHeaderFieldsAndTheBody) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"Hello");
  Side.Manager.Open();
  // Creating the file counts as its first write, so the counter starts at 1; 0 is what a manager
  // holds before it has read or written a file.
  EXPECT_EQ(Side.Manager.UpdateCounter(), 1);
  EXPECT_EQ(Side.Manager.Creates, 1);

  const std::vector<uint8_t> Bytes = FileBytes(FilePath());
  const std::vector<uint8_t> Body = PaddedBody(u"Hello");
  // An assertion rather than an expectation, because the fixed offsets read below would run past
  // the end of a shorter file.
  ASSERT_EQ(Bytes.size(), 56 + Body.size());
  EXPECT_EQ(Body.size() % 8, 0u);
  // The header is packed without alignment: signature digest at 0, character set at 16, encryption
  // flag at 20, password digest at 21, update counter at 37, compression level at 41 and body size
  // at 45. The body starts at 56.
  EXPECT_EQ(Slice(Bytes, 0, 16), DigestOf(u"KestrelEngine"));
  EXPECT_EQ(IntAt(Bytes, 16), csUnicode);
  EXPECT_EQ(Bytes[20], 0);
  // Not enciphered: the place of the password digest (the key) stays zero.
  EXPECT_EQ(Slice(Bytes, 21, 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(IntAt(Bytes, 37), 1);
  EXPECT_EQ(IntAt(Bytes, 41), 0);
  // The stored size is that of the padded body, so it is a multiple of 8 and equals the file size
  // less 56.
  EXPECT_EQ(IntAt(Bytes, 45), static_cast<int32_t>(Body.size()));
  EXPECT_EQ(Slice(Bytes, 56, Body.size()), Body);

  // A second opener reads the file and writes nothing.
  TConfigSide Reader(Folder);
  Reader.Start();
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Value(), u"Hello");
  // Creates goes up in AfterCreate, so 0 shows that this side found the file and did not make one.
  EXPECT_EQ(Reader.Manager.Creates, 0);
  EXPECT_EQ(Reader.Manager.UpdateCounter(), 1);
  EXPECT_EQ(FileBytes(FilePath()), Bytes);
}

TEST_F(ConfigFileTest, EncipheredFileHasHeaderAndBodyAsTwoRuns) {
  TConfigSide Side(Folder);
  Side.Manager.Encrypt = true;
  Side.Manager.Password = u"secret";
  Side.Start();
  Side.Object.SetValue(u"A longer stored value");
  Side.Manager.Open();

  const std::vector<uint8_t> Bytes = FileBytes(FilePath());
  const std::vector<uint8_t> Body = PaddedBody(u"A longer stored value");
  ASSERT_EQ(Bytes.size(), 56 + Body.size());
  // The header can be deciphered alone because its 56 bytes are exactly seven 8-byte blocks. A
  // reader can therefore learn the body size before it touches the body.
  const std::vector<uint8_t> Header = Decipher(Bytes, 0, 56, u"secret");
  EXPECT_EQ(Slice(Header, 0, 16), DigestOf(u"KestrelEngine"));
  EXPECT_EQ(IntAt(Header, 16), csUnicode);
  EXPECT_EQ(Header[20], 1);
  // Unlike in a plain file, the digest of the password is stored here, inside the enciphered
  // header.
  EXPECT_EQ(Slice(Header, 21, 16), DigestOf(u"secret"));
  EXPECT_EQ(IntAt(Header, 37), 1);
  EXPECT_EQ(IntAt(Header, 45), static_cast<int32_t>(Body.size()));
  // The body is a run of its own: the cipher starts afresh at offset 56.
  EXPECT_EQ(Decipher(Bytes, 56, Body.size(), u"secret"), Body);

  TConfigSide Reader(Folder);
  Reader.Manager.Encrypt = true;
  Reader.Manager.Password = u"secret";
  Reader.Start();
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Value(), u"A longer stored value");
}

// One pairing of a writer and a reader that disagree. An empty Writer or Reader keeps the default
// settings, and Detail is the reason expected in parentheses at the end of the error message.
struct THeaderCase {
  const char* Name;
  std::function<void(TConfigSide&)> Writer;
  std::function<void(TConfigSide&)> Reader;
  int32_t ReaderCharacterSet;
  const char16_t* Detail;
};

TEST_F(ConfigFileTest, HeaderChecksRefuseForeignFiles) {
  const auto Encrypted = [](std::u16string Password) {
    // Password is captured by copy because the returned function runs after this call's parameter
    // has gone.
    return [Password](TConfigSide& S) {
      S.Manager.Encrypt = true;
      S.Manager.Password = Password;
    };
  };
  // Each case changes one thing only. In the first, the writer uses the reader's default password,
  // so just the encryption setting differs. WriteFile writes with csUnicode, so in the third case
  // the csAnsi reader is the side that differs. In the last, the reader accepts no signature but
  // its default one.
  const THeaderCase Cases[] = {
      {"enciphered file, engine expects none", Encrypted(u"brightcanal"), {}, csUnicode, SKVREncryptionStatusMismatch},
      {"other password", Encrypted(u"other"), Encrypted(u"brightcanal"), csUnicode, SKVREncryptionPasswordMismatch},
      {"ANSI file, Unicode engine", {}, {}, csAnsi, SKVRCharacterSetMismatch},
      {"other signature", [](TConfigSide& S) { S.Manager.Signature = u"Somebody"; }, {}, csUnicode,
       SKVRSignatureMismatch},
  };
  for (const THeaderCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Without this, WriteFile would open the file of the previous case and this case's writer
    // settings would not reach the header.
    std::filesystem::remove(FilePath());
    WriteFile(u"x", Case.Writer);
    const std::vector<uint8_t> Before = FileBytes(FilePath());
    TConfigSide Reader(Folder, Case.ReaderCharacterSet);
    if (Case.Reader) Case.Reader(Reader);
    Reader.Start();
    try {
      Reader.Manager.Open();
      // Reached only when Open does not throw; without it a file accepted by mistake would pass
      // the test unnoticed.
      ADD_FAILURE() << "opened";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
      EXPECT_EQ(E.ErrorMsg(), u"There is an error in the metadata for the configuration  (" +
                                  std::u16string(Case.Detail) + u")");
    }
    // A refusal must leave the manager as if Open had not been called: closed, with counter 0 and
    // nothing loaded into the object.
    EXPECT_FALSE(Reader.Manager.Opened());
    EXPECT_EQ(Reader.Manager.UpdateCounter(), 0);
    EXPECT_EQ(Reader.Object.Loads, 0);
    // The reader must not replace a file it cannot accept with a new one of its own.
    EXPECT_EQ(FileBytes(FilePath()), Before);
  }
}

TEST_F(ConfigFileTest, EncipheredHeaderWithTheFlagClearIsRefused) {
  WriteFile(u"x", [](TConfigSide& S) { S.Manager.Encrypt = true; });
  std::vector<uint8_t> Bytes = FileBytes(FilePath());
  std::vector<uint8_t> Header = Decipher(Bytes, 0, 56, u"brightcanal");
  // Only the flag at offset 20 changes. The signature and password digests still match, so the
  // refusal can come from nothing but the flag contradicting the reader's encryption setting.
  Header[20] = 0;
  TKVRDigest Key;
  Key.SetAsString(u"brightcanal");
  TKVRMemoryStream Stream;
  Stream.InitEncryption(Key);
  Stream.Write(Header.data(), 56);
  Stream.SetPosition(0);
  Stream.Encrypt(56);
  // Only the header is replaced. The body stays valid because it is enciphered as a separate run
  // that does not depend on the header's bytes.
  std::memcpy(Bytes.data(), Stream.Memory(), 56);
  WriteFileBytes(FilePath(), Bytes);
  TConfigSide Reader(Folder);
  Reader.Manager.Encrypt = true;
  Reader.Start();
  try {
    Reader.Manager.Open();
    ADD_FAILURE() << "opened";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(), u"There is an error in the metadata for the configuration  (" +
                                std::u16string(SKVREncryptionStatusMismatch) + u")");
  }
}

TEST_F(ConfigFileTest, PlainHeaderCarryingAPasswordDigestIsStillRead) {
  WriteFile(u"kept");
  std::vector<uint8_t> Bytes = FileBytes(FilePath());
  const std::vector<uint8_t> Digest = DigestOf(u"brightcanal");
  // Fills bytes 21 to 36, which are zero in a newly written plain file. With the flag at offset 20
  // clear, the reader must not compare them with anything.
  std::copy(Digest.begin(), Digest.end(), Bytes.begin() + 21);
  WriteFileBytes(FilePath(), Bytes);
  TConfigSide Reader(Folder);
  Reader.Start();
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Value(), u"kept");
}

TEST_F(ConfigFileTest, DamagedFilesRaiseMetadataErrors) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  // The first case ends inside the 56-byte header. The second keeps a header that promises 8 bytes
  // more than the file holds. Setting byte 45, the lowest of the size, to 7 leaves a remainder of
  // 7 after division by 8, whatever the other bytes are. Setting byte 48, the highest, to 0x80
  // turns on the sign bit.
  const TCase Cases[] = {
      {"header cut short", [](std::vector<uint8_t>& B) { B.resize(30); }},
      {"body cut short", [](std::vector<uint8_t>& B) { B.resize(B.size() - 8); }},
      {"body size not in blocks", [](std::vector<uint8_t>& B) { B[45] = 7; }},
      {"negative body size", [](std::vector<uint8_t>& B) { B[48] = 0x80; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(FilePath());
    WriteFile(u"x");
    std::vector<uint8_t> Bytes = FileBytes(FilePath());
    Case.Damage(Bytes);
    WriteFileBytes(FilePath(), Bytes);
    TConfigSide Reader(Folder);
    Reader.Start();
    try {
      Reader.Manager.Open();
      ADD_FAILURE() << "opened";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    }
    // The sizes are checked before the object is loaded, so a damaged file does not leave it half
    // read.
    EXPECT_EQ(Reader.Object.Loads, 0);
  }
}

// A reader that found the file current skips reading the header while it is unchanged, but damage
// done to the open file afterwards is still reported by the next outer read.
TEST_F(ConfigFileTest, DamageAfterOpeningIsFoundByTheNextRead) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  // The first damage leaves the header bytes equal to those already read, so comparing headers
  // cannot reveal it and the file's size has to be checked as well. The second alters the header
  // itself.
  const TCase Cases[] = {
      {"body cut short under the same header", [](std::vector<uint8_t>& B) { B.resize(B.size() - 8); }},
      {"body size not in blocks", [](std::vector<uint8_t>& B) { B[45] = 7; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(FilePath());
    WriteFile(u"x");
    TConfigSide Reader(Folder);
    Reader.Start();
    Reader.Manager.Open();
    // A clean read first, so that the manager has found the file current and is in the state where
    // it may skip the header.
    Reader.Manager.BeginRead();
    Reader.Manager.EndRead();
    std::vector<uint8_t> Bytes = FileBytes(FilePath());
    Case.Damage(Bytes);
    WriteFileBytes(FilePath(), Bytes);
    try {
      Reader.Manager.BeginRead();
      ADD_FAILURE() << "read";
      Reader.Manager.EndRead();
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    }
    // A BeginRead that throws must give its lock back itself, as the caller will not reach the
    // matching EndRead.
    EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
  }
}

// A refresh over an unchanged file reads nothing and takes no lock: a writer holding the write lock
// does not stop it. Once the writer has finished, the refresh reloads under the read lock, and gives
// the lock back.
TEST_F(ConfigFileTest, RefreshOfAnUnchangedFileTakesNoLock) {
  TConfigSide Writer(Folder);
  Writer.Start();
  Writer.Object.SetValue(u"one");
  Writer.Manager.Open();
  TConfigSide Reader(Folder);
  Reader.Start();
  Reader.Manager.Open();
  ASSERT_EQ(Reader.Object.Value(), u"one");
  // Later checks compare with this number, so they count only the loads made after opening.
  const int32_t Loads = Reader.Object.Loads;

  // A writer's locks, as its EndUpdate holds them while it writes.
  ASSERT_TRUE(Writer.Locks.LockObject(&Writer.Object, ltTransaction, 0));
  // Read and write locks cover the same range of the lock file, so a refresh that asked for the
  // read lock now would conflict with this one. The transaction lock has a byte of its own.
  ASSERT_TRUE(Writer.Locks.LockObject(&Writer.Object, ltWrite, 0));
  Reader.Manager.Refresh();
  EXPECT_EQ(Reader.Object.Value(), u"one");
  EXPECT_EQ(Reader.Object.Loads, Loads);
  EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
  Writer.Locks.UnlockObject(&Writer.Object, ltWrite);
  Writer.Locks.UnlockObject(&Writer.Object, ltTransaction);

  Writer.Manager.BeginUpdate();
  Writer.Object.SetValue(u"two");
  Writer.Manager.EndUpdate();
  Reader.Manager.Refresh();
  EXPECT_EQ(Reader.Object.Value(), u"two");
  // One finished write costs the reader exactly one load.
  EXPECT_EQ(Reader.Object.Loads, Loads + 1);
  EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
  // Current again: the next refresh reads nothing.
  Reader.Manager.Refresh();
  EXPECT_EQ(Reader.Object.Loads, Loads + 1);

  // Inside an open read the refresh leaves that read's lock alone.
  Reader.Manager.BeginRead();
  Reader.Manager.Refresh();
  EXPECT_TRUE(Reader.Object.LockState().Contains(lsReadLocked));
  Reader.Manager.EndRead();
  EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
}

// Damage that changes the header is found by a refresh as by a read. A refresh looks only at the
// header (each writer changes its counter), so a body cut short under the same header leaves the
// object as read, and the next read that takes the lock reports it.
TEST_F(ConfigFileTest, RefreshFindsDamageAfterOpening) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    bool FoundByRefresh;
  };
  const TCase Cases[] = {
      {"body cut short under the same header", [](std::vector<uint8_t>& B) { B.resize(B.size() - 8); }, false},
      {"body size not in blocks", [](std::vector<uint8_t>& B) { B[45] = 7; }, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(FilePath());
    WriteFile(u"x");
    TConfigSide Reader(Folder);
    Reader.Start();
    Reader.Manager.Open();
    Reader.Manager.Refresh();
    const int32_t Loads = Reader.Object.Loads;
    std::vector<uint8_t> Bytes = FileBytes(FilePath());
    Case.Damage(Bytes);
    WriteFileBytes(FilePath(), Bytes);
    // Tells whether Step raised a metadata error. An EKVRException with another code also returns
    // true but fails the test through the check inside.
    auto Reported = [](const std::function<void()>& Step) {
      try {
        Step();
      } catch (const EKVRException& E) {
        EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
        return true;
      }
      return false;
    };
    EXPECT_EQ(Reported([&] { Reader.Manager.Refresh(); }), Case.FoundByRefresh);
    EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
    // The remaining checks concern damage that the refresh did not see: the object keeps its
    // value, and a read under the lock has to find the fault.
    if (Case.FoundByRefresh) continue;
    EXPECT_EQ(Reader.Object.Value(), u"x");
    EXPECT_EQ(Reader.Object.Loads, Loads);
    EXPECT_TRUE(Reported([&] {
      Reader.Manager.BeginRead();
      // Runs only if BeginRead did not throw, and then keeps the reads balanced.
      Reader.Manager.EndRead();
    })) << "the next read";
    EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
  }
}

// A later open of an open manager looks as a refresh does: over an unchanged file it takes no lock, so
// a writer holding the write lock does not stop it; a finished write is reloaded; and, as a read under
// the lock, it reports a body cut short under the same header.
TEST_F(ConfigFileTest, ReopenLooksAsARefreshAndAtTheBodySize) {
  TConfigSide Writer(Folder);
  Writer.Start();
  Writer.Object.SetValue(u"one");
  Writer.Manager.Open();
  TConfigSide Reader(Folder);
  Reader.Start();
  Reader.Manager.Open();
  const int32_t Loads = Reader.Object.Loads;

  ASSERT_TRUE(Writer.Locks.LockObject(&Writer.Object, ltTransaction, 0));
  ASSERT_TRUE(Writer.Locks.LockObject(&Writer.Object, ltWrite, 0));
  // Opening an open manager does not start again from nothing: with the file unchanged it neither
  // loads nor waits for the writer's lock.
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Loads, Loads);
  EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
  Writer.Locks.UnlockObject(&Writer.Object, ltWrite);
  Writer.Locks.UnlockObject(&Writer.Object, ltTransaction);

  Writer.Manager.BeginUpdate();
  Writer.Object.SetValue(u"two");
  Writer.Manager.EndUpdate();
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Value(), u"two");
  EXPECT_EQ(Reader.Object.Loads, Loads + 1);
  EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));

  std::vector<uint8_t> Bytes = FileBytes(FilePath());
  // The header keeps its counter and body size, so only a comparison with the real file size can
  // reveal the loss of the last 8 bytes.
  Bytes.resize(Bytes.size() - 8);
  WriteFileBytes(FilePath(), Bytes);
  try {
    Reader.Manager.Open();
    ADD_FAILURE() << "reopened";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
  }
  EXPECT_FALSE(Reader.Object.LockState().Contains(lsReadLocked));
}

TEST_F(ConfigFileTest, NestedReadsTakeTheReadLockOnce) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Manager.Open();
  Side.Manager.BeginRead();
  EXPECT_TRUE(Side.Object.LockState().Contains(lsReadLocked));
  // An inner read only deepens the nesting. The lock taken by the outer BeginRead stays until the
  // matching outer EndRead.
  Side.Manager.BeginRead();
  Side.Manager.EndRead();
  EXPECT_TRUE(Side.Object.LockState().Contains(lsReadLocked));
  Side.Manager.EndRead();
  EXPECT_FALSE(Side.Object.LockState().Contains(lsReadLocked));
  // An unbalanced EndRead changes nothing.
  Side.Manager.EndRead();
  EXPECT_FALSE(Side.Object.LockState().Contains(lsReadLocked));
}

TEST_F(ConfigFileTest, UpdateWithoutChangeLeavesTheFileUntouched) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"same");
  Side.Manager.Open();
  const std::vector<uint8_t> Before = FileBytes(FilePath());
  Side.Manager.BeginUpdate();
  EXPECT_TRUE(Side.Manager.Updating());
  // Nothing set the object's modified flag since Open, so EndUpdate releases the transaction lock
  // without writing. The counter stays at 1, and no backup appears because one is made only as
  // part of a write.
  Side.Manager.EndUpdate();
  EXPECT_FALSE(Side.Manager.Updating());
  EXPECT_EQ(FileBytes(FilePath()), Before);
  EXPECT_EQ(Side.Manager.UpdateCounter(), 1);
  EXPECT_FALSE(std::filesystem::exists(BackupPath()));
  EXPECT_FALSE(Side.Object.LockState().Contains(lsTransactionLocked));
}

TEST_F(ConfigFileTest, WriteKeepsThePreviousFileAsBackupCopy) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"first");
  Side.Manager.Open();
  const std::vector<uint8_t> First = FileBytes(FilePath());
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"second value");
  Side.Manager.EndUpdate();
  EXPECT_EQ(Side.Manager.UpdateCounter(), 2);
  // The backup is byte for byte the file as it stood before this write, with its old counter of 1.
  EXPECT_EQ(FileBytes(BackupPath()), First);
  const std::vector<uint8_t> Second = FileBytes(FilePath());
  EXPECT_EQ(Second.size(), 56 + PaddedBody(u"second value").size());
  EXPECT_EQ(IntAt(Second, 37), 2);
  EXPECT_GE(Side.Object.Resets, 1);
}

TEST_F(ConfigFileTest, NestedUpdatesWriteOnceAtTheOutermostEnd) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"start");
  Side.Manager.Open();
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"inner");
  Side.Manager.BeginUpdate();
  Side.Manager.EndUpdate();
  // The inner end neither writes nor ends the update.
  EXPECT_TRUE(Side.Manager.Updating());
  EXPECT_EQ(Side.Manager.UpdateCounter(), 1);
  // Changes made after the inner end still belong to the same update, and the single write at the
  // outer end carries them. The counter therefore moves from 1 to 2 and not to 3.
  Side.Object.SetValue(u"outer");
  Side.Manager.EndUpdate();
  EXPECT_FALSE(Side.Manager.Updating());
  EXPECT_EQ(Side.Manager.UpdateCounter(), 2);

  TConfigSide Reader(Folder);
  Reader.Start();
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Value(), u"outer");
}

TEST_F(ConfigFileTest, CancelUpdateBringsBackTheFileState) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"stored");
  Side.Manager.Open();
  Side.Manager.BeginUpdate();
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"dropped");
  // One cancel ends both levels at once and reloads the object from the file, unlike EndUpdate,
  // which closes one level at a time.
  Side.Manager.CancelUpdate();
  EXPECT_FALSE(Side.Manager.Updating());
  EXPECT_EQ(Side.Object.Value(), u"stored");
  // The outer end has nothing left to end.
  Side.Manager.EndUpdate();
  EXPECT_EQ(Side.Manager.UpdateCounter(), 1);
  EXPECT_FALSE(Side.Object.LockState().Contains(lsTransactionLocked));
}

TEST_F(ConfigFileTest, FailedWriteRestoresTheFileAndLeavesNoBackup) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"before");
  Side.Manager.Open();
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"after the failure");
  Side.Manager.EndUpdate();  // a first good write leaves a backup copy behind
  ASSERT_TRUE(std::filesystem::exists(BackupPath()));
  const std::vector<uint8_t> Before = FileBytes(FilePath());

  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"never written");
  // From here, writes at or beyond the end of the header return -1 while writes within the header
  // still succeed, so the attempt can leave a file whose parts do not belong together.
  Side.Files.FailBodyWrites = true;
  try {
    Side.Manager.EndUpdate();
    ADD_FAILURE() << "written";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_FILE_MANAGER);
  }
  // The old contents are already back at this point. EndUpdate restored them while body writes
  // were still failing, so the restore must not depend on such writes.
  Side.Files.FailBodyWrites = false;
  EXPECT_EQ(FileBytes(FilePath()), Before);
  // The backup seen before the failed write is gone too, so after a failure no older copy is left
  // beside the restored file.
  EXPECT_FALSE(std::filesystem::exists(BackupPath()));
  EXPECT_EQ(Side.Manager.UpdateCounter(), 2);
  // The update stays open with its unsaved change; cancelling reloads the file's state.
  EXPECT_TRUE(Side.Manager.Updating());
  EXPECT_TRUE(Side.Object.Modified());
  Side.Manager.CancelUpdate();
  // This is the text of the first, successful write; the value that was not written is dropped.
  EXPECT_EQ(Side.Object.Value(), u"after the failure");
  EXPECT_FALSE(Side.Object.LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(Side.Object.LockState().Contains(lsWriteLocked));

  // The next update writes normally.
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"third");
  Side.Manager.EndUpdate();
  // The failed attempt did not use up a number: the counter goes from 2 straight to 3.
  EXPECT_EQ(Side.Manager.UpdateCounter(), 3);
}

TEST_F(ConfigFileTest, ReadOnlyObjectRefusesUpdates) {
  WriteFile(u"x");
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetReadOnly(true);
  Side.Manager.Open();
  EXPECT_EQ(Side.Object.Value(), u"x");
  try {
    // Refused before the update begins, so no EndUpdate or CancelUpdate is due. Opening and
    // reading a read-only object work as usual.
    Side.Manager.BeginUpdate();
    ADD_FAILURE() << "updating";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_UPDATE);
    EXPECT_EQ(E.ErrorMsg(), u"There was an error updating the configuration  (The file is read-only)");
  }
  EXPECT_FALSE(Side.Manager.Updating());
}

TEST_F(ConfigFileTest, UpdateCounterRestartsAtOneAfterTheLargestInteger) {
  WriteFile(u"x");
  std::vector<uint8_t> Bytes = FileBytes(FilePath());
  // The counter is stored lowest byte first, so FF FF FF 7F at offsets 37 to 40 is 2147483647.
  // Adding 1 would not fit in 32 signed bits, so the next write goes back to 1.
  Bytes[37] = 0xFF;
  Bytes[38] = 0xFF;
  Bytes[39] = 0xFF;
  Bytes[40] = 0x7F;
  WriteFileBytes(FilePath(), Bytes);
  TConfigSide Side(Folder);
  Side.Start();
  Side.Manager.Open();
  EXPECT_EQ(Side.Manager.UpdateCounter(), 2147483647);
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"y");
  Side.Manager.EndUpdate();
  EXPECT_EQ(Side.Manager.UpdateCounter(), 1);
  EXPECT_EQ(IntAt(FileBytes(FilePath()), 37), 1);
}

// A counter below 1 in a damaged header: the next write stores 1, never 0, which every manager
// that has not read the file yet holds, so a second engine still sees the write.
TEST_F(ConfigFileTest, AStoredCounterBelowOneRestartsAtOne) {
  // Read as signed integers these are -1, -256, the smallest 32-bit integer and 0. Simply adding 1
  // would turn the first into 0 and leave the next two negative.
  for (uint32_t Stored : {0xFFFFFFFFu, 0xFFFFFF00u, 0x80000000u, 0u}) {
    SCOPED_TRACE(Stored);
    // WriteFile only creates a missing file: each case starts from a new one.
    std::filesystem::remove(FilePath());
    WriteFile(u"x");
    std::vector<uint8_t> Bytes = FileBytes(FilePath());
    // Stores the value lowest byte first, as the header has it: 0xFFFFFF00 becomes 00 FF FF FF.
    for (int I = 0; I < 4; ++I) Bytes[37 + I] = static_cast<uint8_t>(Stored >> (8 * I));
    WriteFileBytes(FilePath(), Bytes);
    TConfigSide Side(Folder);
    Side.Start();
    Side.Manager.Open();
    Side.Manager.BeginUpdate();
    Side.Object.SetValue(u"y");
    Side.Manager.EndUpdate();
    EXPECT_EQ(IntAt(FileBytes(FilePath()), 37), 1);
    TConfigSide Reader(Folder);
    Reader.Start();
    Reader.Manager.Open();
    Reader.Manager.BeginRead();
    EXPECT_EQ(Reader.Object.Value(), u"y");
    Reader.Manager.EndRead();
  }
}

TEST_F(ConfigFileTest, CompressionLevelIsCarriedThroughWrites) {
  WriteFile(u"x");
  std::vector<uint8_t> Bytes = FileBytes(FilePath());
  // Sets the low byte of the level at offset 41, which a new file holds as 0. The writer must keep
  // the level it read from the header and not put its own default back.
  Bytes[41] = 6;
  WriteFileBytes(FilePath(), Bytes);
  TConfigSide Side(Folder);
  Side.Start();
  Side.Manager.Open();
  EXPECT_EQ(Side.Manager.CompressionLevel(), 6);
  Side.Manager.BeginUpdate();
  Side.Object.SetValue(u"y");
  Side.Manager.EndUpdate();
  EXPECT_EQ(IntAt(FileBytes(FilePath()), 41), 6);
}

// The second side reloads on its next outermost read after the first has written, never inside a
// read it already holds (which keeps the writer waiting).
TEST_F(ConfigFileTest, TwoManagersOnOneFileReloadOnTheNextOuterRead) {
  TConfigSide First(Folder);
  First.Start();
  First.Object.SetValue(u"one");
  First.Manager.Open();
  TConfigSide Second(Folder);
  Second.Start();
  Second.Manager.Open();
  ASSERT_EQ(Second.Object.Value(), u"one");

  First.Manager.BeginUpdate();
  First.Object.SetValue(u"two");
  First.Manager.EndUpdate();
  const int32_t ResetsBefore = Second.Object.Resets;
  Second.Manager.BeginRead();
  EXPECT_EQ(Second.Object.Value(), u"two");
  // One load came from Open and one from this outermost BeginRead, which saw the new counter. This
  // read stays open until the last EndRead before the join.
  EXPECT_EQ(Second.Object.Loads, 2);
  // A reload forgets cached references.
  EXPECT_EQ(Second.Object.Resets, ResetsBefore + 1);

  // With a read open on the second side, the first side's write waits for it.
  std::atomic<bool> Written{false};
  // An update can begin while the other side reads, because the transaction lock does not overlap
  // the read range. Only the write in EndUpdate has to wait.
  First.Manager.BeginUpdate();
  First.Object.SetValue(u"three");
  // EndUpdate blocks until the read ends, and this thread is the one that ends it, so calling it
  // here directly would wait for itself.
  std::thread Writer([&] {
    First.Manager.EndUpdate();
    Written = true;
  });
  // Gives the writer time to reach the lock. If it is slower than this, the check that nothing is
  // written yet still holds, so the delay cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Second.Manager.BeginRead();
  EXPECT_EQ(Second.Object.Value(), u"two");
  Second.Manager.EndRead();
  EXPECT_FALSE(Written);
  // The outermost end releases the read lock and lets the writer go on; the inner end above must
  // not.
  Second.Manager.EndRead();
  Writer.join();
  EXPECT_TRUE(Written);
  Second.Manager.BeginRead();
  EXPECT_EQ(Second.Object.Value(), u"three");
  EXPECT_EQ(Second.Object.Loads, 3);
  Second.Manager.EndRead();
  // Without a change, a read costs the header only.
  Second.Manager.BeginRead();
  Second.Manager.EndRead();
  EXPECT_EQ(Second.Object.Loads, 3);
}

TEST_F(ConfigFileTest, UpdateStartsFromTheFileState) {
  TConfigSide First(Folder);
  First.Start();
  First.Manager.Open();
  TConfigSide Second(Folder);
  Second.Start();
  Second.Manager.Open();
  First.Manager.BeginUpdate();
  First.Object.SetValue(u"from the first");
  First.Manager.EndUpdate();
  Second.Manager.BeginUpdate();
  // BeginUpdate reloads a stale object before the caller changes it. Otherwise the second side
  // would edit its old copy and its write would undo the first side's change.
  EXPECT_EQ(Second.Object.Value(), u"from the first");
  Second.Manager.EndUpdate();
}

TEST_F(ConfigFileTest, TwoProcessesShareTheFile) {
  WriteFile(u"parent");
  TConfigSide Parent(Folder);
  Parent.Start();
  Parent.Manager.Open();
  ASSERT_EQ(Parent.Object.Value(), u"parent");
  // Held before the child starts, so the child's write is certain to meet this read lock.
  Parent.Manager.BeginRead();

  TChildProcess Child([this](TChildProcess& P) {
    TConfigSide Side(Folder);
    Side.Start();
    Side.Manager.Open();
    if (Side.Object.Value() != u"parent") return 1;
    Side.Manager.BeginUpdate();
    Side.Object.SetValue(u"child");
    P.Send('u');  // updating; the write now waits for the parent's read
    Side.Manager.EndUpdate();
    P.Send('w');
    // Waiting for 'q' keeps the child's side open while the parent reads the new value. The
    // results 1 and 2 tell a wrong starting value from a wrong reply.
    return P.Receive() == 'q' ? 0 : 2;
  });
  ASSERT_EQ(Child.Receive(), 'u');
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A nested read must not reload, so the parent still sees its own value while the child's write
  // is pending.
  Parent.Manager.BeginRead();
  EXPECT_EQ(Parent.Object.Value(), u"parent");
  Parent.Manager.EndRead();
  Parent.Manager.EndRead();
  // Arrives only after the child's EndUpdate has returned, so the next outermost read is certain
  // to find the new counter.
  ASSERT_EQ(Child.Receive(), 'w');
  Parent.Manager.BeginRead();
  EXPECT_EQ(Parent.Object.Value(), u"child");
  Parent.Manager.EndRead();
  Child.Send('q');
  EXPECT_EQ(Child.Wait(), 0);
}

// A session that updates inside its own read bracket does not wait for its own read lock; the read
// holds its lock again afterwards.
TEST_F(ConfigFileTest, UpdateInsideAnOpenRead) {
  TConfigSide Side(Folder);
  Side.Start();
  Side.Object.SetValue(u"one");
  Side.Manager.Open();
  Side.Manager.BeginRead();
  Side.Manager.BeginUpdate();
  // Read and write locks share one range, so the session gives up its read lock for the length of
  // the update. The read itself remains open and still needs its EndRead.
  EXPECT_FALSE(Side.Object.LockState().Contains(lsReadLocked));
  Side.Object.SetValue(u"two");
  Side.Manager.EndUpdate();
  EXPECT_EQ(Side.Manager.UpdateCounter(), 2);
  EXPECT_TRUE(Side.Object.LockState().Contains(lsReadLocked));
  Side.Manager.EndRead();
  EXPECT_FALSE(Side.Object.LockState().Contains(lsReadLocked));

  TConfigSide Reader(Folder);
  Reader.Start();
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Object.Value(), u"two");
}

TEST(ConfigFileMemoryTest, VirtualFilesMakeNoBackupAndDropRemovesTheFile) {
  TKVRMemoryFileManager Files;
  Files.Initialize();
  TTestStoredObject Object;
  TTestLockManager Locks(&Object, &Files, u"Config.KVRLck");
  Locks.Open();
  // Built by hand because TConfigSide works on operating-system files; here the lock file and the
  // configuration file both live in the memory file manager.
  TTestConfigManager Manager(&Object, &Locks, &Files, u"mem");
  Manager.SetFileName(u"KVRConfig.KVRCfg");
  // A backup name is set on purpose, so the missing backup below is due to the files being virtual
  // and not to a missing name.
  Manager.SetBackupCopyFileName(u"KVRConfig.Old");
  Manager.Initialize();
  Object.SetValue(u"in memory");
  Manager.Open();
  ASSERT_TRUE(Files.FileExists(u"mem/KVRConfig.KVRCfg", {}));
  Manager.BeginUpdate();
  Object.SetValue(u"changed");
  Manager.EndUpdate();
  EXPECT_FALSE(Files.FileExists(u"mem/KVRConfig.Old", {}));
  // Closes the manager as well as deleting the file, so no separate Close is needed.
  Manager.Drop();
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(Files.FileExists(u"mem/KVRConfig.KVRCfg", {}));
  EXPECT_FALSE(Files.FileExists(u"mem/KVRConfig.Old", {}));
}

TEST(ConfigFileMemoryTest, TemporaryObjectHasNoFile) {
  TKVRMemoryFileManager Files;
  Files.Initialize();
  TTestStoredObject Object;
  // Set before Open, which would otherwise create the file.
  Object.SetTemporary(true);
  TTestLockManager Locks(&Object, &Files, u"Config.KVRLck");
  Locks.Open();
  TTestConfigManager Manager(&Object, &Locks, &Files, u"mem");
  Manager.SetFileName(u"KVRConfig.KVRCfg");
  Manager.Initialize();
  Manager.Open();
  EXPECT_TRUE(Manager.Opened());
  EXPECT_FALSE(Files.FileExists(u"mem/KVRConfig.KVRCfg", {}));
  Manager.BeginUpdate();
  Object.SetValue(u"x");
  // The update runs through its usual steps but stores nothing, and the object simply keeps the
  // new value in memory.
  Manager.EndUpdate();
  EXPECT_FALSE(Files.FileExists(u"mem/KVRConfig.KVRCfg", {}));
  EXPECT_EQ(Object.Value(), u"x");
}

}  // namespace
}  // namespace kvr
