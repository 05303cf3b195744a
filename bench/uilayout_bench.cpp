// Loading a stored arrangement into a layout of 1,000 items, as a large data-entry window does when it
// opens: 20 groups of 50 edits, the text moving every item to another group in reverse order. Runs the
// widget layer under the offscreen platform, through the widget benchmarks' main.
#include <benchmark/benchmark.h>

#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"

#include <string>
#include <vector>

namespace {

using namespace kvr;

constexpr int32_t GroupCount = 20, PerGroup = 50;

std::u16string U16(const std::string& S) { return std::u16string(S.begin(), S.end()); }

// A form holding the layout; Build fills it in the program's order.
struct TBenchLayout {
  TForm* Form;
  TLayoutControl* Layout;
  explicit TBenchLayout(TApplication& App) {
    Form = App.CreateForm<TForm>();
    Form->SetBounds(0, 0, 800, 600);
    Layout = Make<TLayoutControl>(Form);
    Layout->SetParent(Form);
    Layout->SetBounds(0, 0, 800, 600);
    Layout->BeginUpdate();
    for (int32_t G = 0; G < GroupCount; ++G) {
      TLayoutGroup* Group = Layout->Root()->CreateGroup(U16("Group" + std::to_string(G)));
      for (int32_t I = 0; I < PerGroup; ++I) {
        auto* Edit = Make<TEdit>(Form);
        Group->CreateItem(Edit, U16("Item" + std::to_string(G * PerGroup + I)))->SetCaption(u"Field");
      }
    }
    Layout->EndUpdate();
  }
  ~TBenchLayout() { Form->Free(); }
};

// The stored text: every item in the group after its own, the groups in reverse order.
std::u16string StoredText(TApplication& App) {
  TBenchLayout Source(App);
  TLayoutControl* L = Source.Layout;
  L->BeginUpdate();
  for (int32_t G = 0; G < GroupCount; ++G) {
    auto* Group = static_cast<TLayoutGroup*>(L->FindItem(U16("Group" + std::to_string(G))));
    Group->Move(L->Root(), 0);
    for (int32_t I = 0; I < PerGroup; ++I) {
      auto* Item = L->FindItem(U16("Item" + std::to_string(G * PerGroup + I)));
      Item->Move(static_cast<TLayoutGroup*>(L->FindItem(U16("Group" + std::to_string((G + 1) % GroupCount)))), 0);
    }
  }
  L->EndUpdate();
  return L->SaveToText();
}

void BM_LoadArrangement1000(benchmark::State& State) {
  const std::u16string Text = StoredText(Application());
  for (auto _ : State) {
    State.PauseTiming();
    auto Target = std::make_unique<TBenchLayout>(Application());
    State.ResumeTiming();
    bool Loaded = Target->Layout->LoadFromText(Text);
    benchmark::DoNotOptimize(Loaded);
    State.PauseTiming();
    if (!Loaded) State.SkipWithError("the arrangement did not load");
    Target.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * GroupCount * PerGroup);
}
BENCHMARK(BM_LoadArrangement1000)->Unit(benchmark::kMillisecond);

void BM_SaveArrangement1000(benchmark::State& State) {
  TBenchLayout Source(Application());
  for (auto _ : State) benchmark::DoNotOptimize(Source.Layout->SaveToText());
  State.SetItemsProcessed(State.iterations() * GroupCount * PerGroup);
}
BENCHMARK(BM_SaveArrangement1000)->Unit(benchmark::kMillisecond);

}  // namespace
