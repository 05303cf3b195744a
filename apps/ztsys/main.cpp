// The ZTSys program: the application object and the begin block.
#include "apps/ztsys/ztsysbegin.h"
#include "framework/shell/fwapplicationform.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::u16string> Arguments;
  for (int I = 1; I < argc; ++I) Arguments.push_back(kvr::Utf8ToUtf16(argv[I]));
  std::u16string Error;
  // Parsing comes before the application object is made, so a usage error, the help and the
  // version text all end the program without one.
  const std::optional<kvr::TZTSysOptions> Options = kvr::ParseZTSysCommandLine(Arguments, Error);
  if (!Options) {
    std::fprintf(stderr, "%s\n%s", kvr::Utf16ToUtf8(Error).c_str(), kvr::Utf16ToUtf8(kvr::ZTSysUsage()).c_str());
    return 2;
  }
  if (Options->ShowHelp || Options->ShowVersion) {
    // Help wins when both were asked for.
    const std::u16string Text = Options->ShowHelp ? kvr::ZTSysUsage() : kvr::ZTSysVersionText() + u"\n";
    std::fputs(kvr::Utf16ToUtf8(Text).c_str(), stdout);
    return 0;
  }
  kvr::TApplication Application(argc, argv);
  // Stores the full argument list before RunZTSys starts, so code running under it can read the
  // arguments as given.
  kvr::ProgramArguments() = Arguments;
  return kvr::RunZTSys(*Options);
}
