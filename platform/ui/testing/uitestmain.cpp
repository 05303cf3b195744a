// The main of GUI test programs: the offscreen platform with a fixed screen set, the harness clock and
// one application object for every test.
#include "platform/ui/testing/uitesting.h"

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kvr {

THarnessClock& HarnessClock() {
  static THarnessClock Clock;
  return Clock;
}

}  // namespace kvr

namespace {

// The offscreen platform's screens: one 1920 x 1080 at 96 dpi, a second beside it on request; no
// pretended window frames, so that a window's geometry is what the model says.
std::string WriteScreenConfig() {
  const char* Count = std::getenv("KVR_TEST_SCREENS");
  bool Two = Count != nullptr && std::string(Count) == "2";
  std::string Screen = R"({"name": "Screen1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})";
  if (Two) {
    Screen += R"(, {"name": "Screen2", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})";
  }
  const char* Tmp = std::getenv("TMPDIR");
  std::string Path = std::string(Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp") + "/kvr-offscreen-" +
                     std::to_string(getpid()) + ".json";
  std::ofstream(Path) << R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [)"
                      << Screen << "]}";
  return Path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Config = WriteScreenConfig();
  // Qt wants a private runtime folder; a test machine often has none.
  std::string Runtime;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    const char* Tmp = std::getenv("TMPDIR");
    std::string Template = std::string(Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp") + "/kvr-runtime-XXXXXX";
    if (mkdtemp(Template.data()) != nullptr) {
      Runtime = Template;
      setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    }
  }
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + Config).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  kvr::SetClock(&kvr::HarnessClock());
  int Result;
  {
    kvr::TApplication App(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    unlink(Config.c_str());
    Result = RUN_ALL_TESTS();
  }
  kvr::SetClock(nullptr);
  if (!Runtime.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Runtime, Ignored);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The leak check runs here, while no thread is starting or ending, instead of among the exit
  // handlers, where the checker has been seen to crash on a thread of the window system going away.
  __lsan_do_leak_check();
#endif
  return Result;
}
