// Outside text the settings read: INI texts and the registry file. An INI document written and read
// again is the same document; a registry file read, written back and read again holds the same keys
// and values.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/settings/setinifile.h"
#include "platform/settings/setregistry.h"
#include "tests/fuzz/kvrfuzz.h"

namespace {

using namespace kvr;

const std::u16string Probe = u"\n\x01probe";

// Every key below Path with its values, one line each, the probe value of the root left out.
void Dump(TRegistry& Reg, const std::u16string& Path, std::u16string& Out) {
  KVR_FUZZ_CHECK(Reg.OpenKeyReadOnly(u"\\" + Path));
  Out += u"[" + Path + u"]\n";
  TStringList Names;
  Reg.GetValueNames(Names);
  for (int32_t I = 0; I < Names.Count(); ++I) {
    const std::u16string& Name = Names.Strings(I);
    if (Path.empty() && Name == Probe) continue;
    Out += Name + u"=";
    try {
      Out += u"s:" + Reg.ReadString(Name);
    } catch (const ERegistryException&) {
      Out += u"i:" + Utf8ToUtf16(std::to_string(Reg.ReadInteger(Name)));
    }
    Out += u"\n";
  }
  TStringList Keys;
  Reg.GetKeyNames(Keys);
  for (int32_t I = 0; I < Keys.Count(); ++I)
    Dump(Reg, Path.empty() ? Keys.Strings(I) : Path + u"\\" + Keys.Strings(I), Out);
}

std::string RegistryFolder() {
  static const std::string Folder = [] {
    std::string Pattern = (std::filesystem::temp_directory_path() / "kvrfuzzregXXXXXX").string();
    KVR_FUZZ_CHECK(mkdtemp(Pattern.data()) != nullptr);
    return Pattern;
  }();
  return Folder;
}

void CheckRegistry(const std::vector<uint8_t>& Bytes) {
  const std::string File = RegistryFolder() + "/registry.ini";
  std::ofstream(File, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  std::u16string Before;
  {
    TRegistry Reg(Utf8ToUtf16(File));
    Dump(Reg, u"", Before);
    Reg.CloseKey();
    Reg.WriteString(Probe, u"written");  // the whole file is written again
  }
  TRegistry Again(Utf8ToUtf16(File));
  std::u16string After;
  Dump(Again, u"", After);
  KVR_FUZZ_CHECK(After == Before);
  Again.CloseKey();
  KVR_FUZZ_CHECK(Again.ReadString(Probe) == u"written");
}

void CheckIni(const std::u16string& Text) {
  TMemIniFile Ini;
  Ini.SetText(Text);
  const std::u16string Written = Ini.GetText();
  TMemIniFile Again;
  Again.SetText(Written);
  KVR_FUZZ_CHECK(Again.GetText() == Written);
  TStringList Sections, Lines;
  Ini.ReadSections(Sections);
  for (int32_t I = 0; I < Sections.Count(); ++I) {
    Ini.ReadSectionValues(Sections.Strings(I), Lines);
    for (int32_t J = 0; J < Lines.Count(); ++J) {
      const std::u16string& Line = Lines.Strings(J);
      const size_t Equals = Line.find(u'=');
      if (Equals == std::u16string::npos) continue;
      // The first line of a name is the one a read finds.
      if (Lines.IndexOfName(Line.substr(0, Equals)) != J) continue;
      KVR_FUZZ_CHECK(Again.ReadString(Sections.Strings(I), Line.substr(0, Equals), u"\x01") ==
                     Line.substr(Equals + 1));
    }
  }
}

}  // namespace

KVR_FUZZ_TARGET(settingstext) {
  kvr::fuzz::TFuzzInput Input(Data, Size);
  if (Input.Bool())
    CheckRegistry(Input.Rest());
  else
    CheckIni(Input.Text());
  return 0;
}
