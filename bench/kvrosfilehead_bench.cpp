// The change check's look at a table file: comparing a 512-byte header with the file's mapped first
// page, as every step of a live result does for each of its files. Run on one thread and on several
// threads sharing one file object, as sessions of one server share an open table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrosfile.h"
#include "platform/rtl/rtlutf.h"

namespace {

using namespace kvr;

constexpr int32_t HeaderBytes = 512;

class TSharedFiles : public TKVROSFileManager {
 public:
  bool DefaultExclusiveFileAccess() override { return false; }
};

struct THeadFixture {
  THeadFixture() {
    char Template[] = "/tmp/kvrheadbenchXXXXXX";
    if (mkdtemp(Template) == nullptr) std::abort();
    Folder = Template;
    Files.Initialize();
    Header.assign(HeaderBytes, 0);
    for (int32_t I = 0; I < HeaderBytes; ++I) Header[static_cast<size_t>(I)] = static_cast<uint8_t>(I * 7);
    Stream = Files.CreateFile(Utf8ToUtf16(Folder + "/head.dat"), {foLockable});
    if (Stream->Write(Header.data(), HeaderBytes) != HeaderBytes) std::abort();
    if (!Stream->FileObject()->HeadEquals(Header.data(), HeaderBytes)) std::abort();
  }
  ~THeadFixture() {
    Stream.reset();
    unlink((Folder + "/head.dat").c_str());
    rmdir(Folder.c_str());
  }
  std::string Folder;
  TSharedFiles Files;
  std::vector<uint8_t> Header;
  std::unique_ptr<TKVRFileStream> Stream;
};

THeadFixture& Fixture() {
  static THeadFixture* Made = new THeadFixture;
  return *Made;
}

void BM_HeadEquals(benchmark::State& State) {
  THeadFixture& F = Fixture();
  TKVRFile& File = *F.Stream->FileObject();
  for (auto _ : State) benchmark::DoNotOptimize(File.HeadEquals(F.Header.data(), HeaderBytes));
}
BENCHMARK(BM_HeadEquals)->Threads(1)->Threads(4);

}  // namespace
