// The speech player over a stand-in voice: a new text waits paused (the old one paused first), play
// and pause through the button, stop back to the first sentence, the rate reaching the voice at
// once, the end of the stream disabling Play, the voice chosen by count, and closing.
#include "framework/documents/kvrspeech.h"

#include "framework/dialogs/fwguiblocks.h"

#include "platform/component/cmpregistry.h"
#include "platform/ui/speech/uispeech.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_u8.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// What one stand-in voice was asked, kept beyond the voice's life.
struct TSpeechPlayerLog {
  // Each Say appends here, and nothing is removed, so a sentence spoken again after a stop shows
  // up twice.
  std::vector<std::u16string> Said;
  std::vector<std::string> Calls;
  std::u16string Voice;
  // Starts at a value the tests never set, so an expected 0.0 proves that SetRate was really
  // called.
  double Rate = -9;
  bool Gone = false;
  // Ends the current sentence when called. Each Say replaces it, and the voice's destructor clears
  // it because it captures that voice's bare pointer.
  std::function<void()> Done;
};

// Records what the player asks of it and makes no sound. A sentence ends only when a test calls
// the log's Done, so the tests decide exactly when the player moves on.
class TSpeechPlayerVoice : public TSpeechBackend {
 public:
  TSpeechPlayerVoice(std::shared_ptr<TSpeechPlayerLog> Log, std::vector<std::u16string> Voices)
      : FLog(std::move(Log)), FVoices(std::move(Voices)) {}
  ~TSpeechPlayerVoice() override {
    FLog->Gone = true;
    FLog->Done = nullptr;
  }
  std::vector<std::u16string> Voices() const override { return FVoices; }
  void SetVoice(const std::u16string& Name) override { FLog->Voice = Name; }
  void SetRate(double Rate) override { FLog->Rate = Rate; }
  void Say(const std::u16string& Sentence) override {
    FLog->Said.push_back(Sentence);
    FLog->Calls.push_back("say");
    FLog->Done = [this] {
      if (OnSentenceDone) OnSentenceDone();
    };
  }
  void Pause() override { FLog->Calls.push_back("pause"); }
  void Resume() override { FLog->Calls.push_back("resume"); }
  void Stop() override { FLog->Calls.push_back("stop"); }

 private:
  std::shared_ptr<TSpeechPlayerLog> FLog;
  std::vector<std::u16string> FVoices;
};

// Three sentences with three different end marks. The tests rely on the count: the third
// FinishSentence reaches the end of the stream.
const std::u16string SpeechPlayerText = u"Gates open at six. Bring the forms! Who signs them?";

// Puts the recording voice behind a real player form. The maker adds one log per voice it makes,
// so the size of Logs tells how many voices a test has caused.
class SpeechPlayerTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // Set before any text is queued, so that the player never makes another voice. VoiceNames is
    // read when a voice is made, so a test can change it between texts.
    SetSpeechBackendMaker([this] {
      Logs.push_back(std::make_shared<TSpeechPlayerLog>());
      return std::make_unique<TSpeechPlayerVoice>(Logs.back(), VoiceNames);
    });
    InstallSpeechPlayer();
    Player = dynamic_cast<TfrmSpeechPlayer*>(SpeechPlayer());
    ASSERT_NE(Player, nullptr);
    Player->Show();
  }
  void TearDown() override {
    if (Player != nullptr) Player->Free();
    // The maker holds a pointer to this fixture, which is destroyed after each test, so it must
    // not stay installed.
    SetSpeechBackendMaker(nullptr);
    UnregisterAllClasses();
    TGuiTest::TearDown();
  }
  // The newest voice's log. It needs a text queued first, since Logs is empty until then.
  TSpeechPlayerLog& Voice() { return *Logs.back(); }
  void FinishSentence() {
    // Works on a copy because the callback can lead straight to the next Say, which assigns a new
    // Done while the old one is still running.
    auto Done = Voice().Done;
    ASSERT_TRUE(Done);
    Done();
  }
  std::vector<std::u16string> VoiceNames = {u"Alba", u"Bryn", u"Cato"};
  std::vector<std::shared_ptr<TSpeechPlayerLog>> Logs;
  TfrmSpeechPlayer* Player = nullptr;
};

TEST_F(SpeechPlayerTest, ANewTextWaitsPausedAndPausesTheOldOneFirst) {
  EXPECT_EQ(SpeechPlayer(), static_cast<IfwSpeechPlayer*>(Player));
  EXPECT_EQ(Player->Owner(), &Application());
  EXPECT_EQ(Player->SpVoice, nullptr);
  Player->SetTextToSpeak(u"First text. Still first.");
  ASSERT_EQ(Logs.size(), 1u);
  // The first sentence is handed to the voice and paused at once, which is why Play later shows up
  // as "resume" and not as another "say".
  EXPECT_EQ(Voice().Calls, (std::vector<std::string>{"say", "pause"}));
  EXPECT_EQ(U8(Player->btnPlayPause->Caption()), "Play");
  EXPECT_EQ(Player->btnPlayPause->ToolbarGlyph(), fwSpeechPlayImage);
  EXPECT_TRUE(Player->btnPlayPause->Enabled());
  EXPECT_FALSE(Player->IsPlaying);
  Click(Player->btnPlayPause);
  EXPECT_TRUE(Player->IsPlaying);
  EXPECT_EQ(U8(Player->btnPlayPause->Caption()), "Pause");
  EXPECT_EQ(Player->btnPlayPause->ToolbarGlyph(), fwSpeechPauseImage);
  EXPECT_EQ(Voice().Calls.back(), "resume");

  Player->SetTextToSpeak(SpeechPlayerText);
  ASSERT_EQ(Logs.size(), 2u);
  // The old voice was playing, so it gets "pause" and "stop" before it is destroyed. Its log
  // outlives it, which lets the calls still be read here.
  EXPECT_EQ(Logs[0]->Calls, (std::vector<std::string>{"say", "pause", "resume", "pause", "stop"}));
  EXPECT_TRUE(Logs[0]->Gone) << "one voice at a time";
  EXPECT_EQ(Voice().Said, std::vector<std::u16string>{u"Gates open at six."});
  EXPECT_EQ(Voice().Calls, (std::vector<std::string>{"say", "pause"}));
  EXPECT_FALSE(Player->IsPlaying);
  EXPECT_EQ(U8(Player->btnPlayPause->Caption()), "Play");
  EXPECT_EQ(U8(Player->TextToSpeak()), U8(SpeechPlayerText));
  // Pause through the button.
  Click(Player->btnPlayPause);
  Click(Player->btnPlayPause);
  EXPECT_FALSE(Player->IsPlaying);
  EXPECT_EQ(Voice().Calls.back(), "pause");
  EXPECT_EQ(U8(Player->btnPlayPause->Caption()), "Play");
}

TEST_F(SpeechPlayerTest, StopThenPlayStartsFromTheFirstSentence) {
  Player->SetTextToSpeak(SpeechPlayerText);
  Player->PlaySpeech();
  FinishSentence();
  EXPECT_EQ(Voice().Said.back(), u"Bring the forms!");
  EXPECT_EQ(Player->SpeechVolumeBar->Position(), 50);
  Click(Player->btnStop);
  EXPECT_FALSE(Player->IsPlaying);
  EXPECT_EQ(Player->SpeechVolumeBar->Position(), 0);
  EXPECT_EQ(U8(Player->btnPlayPause->Caption()), "Play");
  Click(Player->btnPlayPause);
  // The first sentence is queued again from the start, so it appears on both sides of the second
  // one.
  EXPECT_EQ(Voice().Said,
            (std::vector<std::u16string>{u"Gates open at six.", u"Bring the forms!", u"Gates open at six."}));
  EXPECT_EQ(Player->SpVoice->CurrentSentence(), 0);
  EXPECT_TRUE(Player->IsPlaying);
}

TEST_F(SpeechPlayerTest, TheRateReachesTheVoiceAtOnce) {
  Player->SetTextToSpeak(SpeechPlayerText);
  EXPECT_EQ(Voice().Rate, 0.0);
  Player->PlaySpeech();
  Player->tbRate->SetPosition(5);
  EXPECT_EQ(Player->SpVoice->Rate(), 5);
  // The player's rate stays in the bar's units, while the backend gets its own scale: 5, the top
  // of the bar, arrives as 1.0.
  EXPECT_EQ(Voice().Rate, 1.0);
  // A new voice starts at the bar's rate.
  Player->SetTextToSpeak(u"Again.");
  EXPECT_EQ(Player->SpVoice->Rate(), 5);
  EXPECT_EQ(Player->tbRate->Min(), -5);
  EXPECT_EQ(Player->tbRate->Max(), 5);
}

TEST_F(SpeechPlayerTest, TheEndOfTheStreamDisablesPlayUntilTheTextIsQueuedAgain) {
  Player->SetTextToSpeak(SpeechPlayerText);
  Player->PlaySpeech();
  for (int32_t I = 0; I < 3; ++I) FinishSentence();
  EXPECT_FALSE(Player->btnPlayPause->Enabled());
  EXPECT_FALSE(Player->IsPlaying);
  EXPECT_EQ(Player->SpeechVolumeBar->Position(), 0);
  Player->StopSpeech();
  EXPECT_TRUE(Player->btnPlayPause->Enabled());
  // StopSpeech alone queues the text again from its first sentence, with no Play needed, and that
  // is what enables the button.
  EXPECT_EQ(Voice().Said.back(), u"Gates open at six.");
}

TEST_F(SpeechPlayerTest, TheSecondVoiceSpeaksAndWithFewerTheFirst) {
  struct {
    std::vector<std::u16string> Names;
    const char* Chosen;
  } Cases[] = {{{u"Alba", u"Bryn", u"Cato"}, "Bryn"}, {{u"Alba"}, "Alba"}, {{}, ""}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Chosen);
    // Must come before SetTextToSpeak, which makes the new voice from these names. With three
    // names the second is chosen, with one the first.
    VoiceNames = C.Names;
    // Without a voice the engine tells the user; the player stays usable.
    if (C.Names.empty()) ScriptedDialogs().Expect(dkMessage, u"No speech voice is installed");
    Player->SetTextToSpeak(u"Hello.");
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(U8(Voice().Voice), C.Chosen);
    EXPECT_EQ(Player->Voices, C.Names);
  }
}

TEST_F(SpeechPlayerTest, ClosingPausesAndKeepsThePlayer) {
  Player->SetTextToSpeak(SpeechPlayerText);
  Player->PlaySpeech();
  FinishSentence();
  Screenshot(Player, "kvrspeech_player");
  Player->Close();
  EXPECT_FALSE(Player->Visible());
  EXPECT_FALSE(Player->IsPlaying);
  EXPECT_EQ(Voice().Calls.back(), "pause");
  EXPECT_EQ(U8(Player->btnPlayPause->Caption()), "Play");
  // Only the display goes back to 0. The position in the text is kept, as the sentence index of 1
  // after reopening shows.
  EXPECT_EQ(Player->SpeechVolumeBar->Position(), 0);
  EXPECT_EQ(SpeechPlayer(), static_cast<IfwSpeechPlayer*>(Player));
  // Playing on after reopening picks up where it paused.
  Player->Show();
  Click(Player->btnPlayPause);
  // A "say" here would mean that the sentence had been started over.
  EXPECT_EQ(Voice().Calls.back(), "resume");
  EXPECT_EQ(Player->SpVoice->CurrentSentence(), 1);
}

}  // namespace
}  // namespace kvr::test
