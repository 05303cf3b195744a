#include "platform/ui/speech/uispeech.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/ui/testing/uitesting.h"

#include <memory>

namespace kvr {
namespace {

// What the stand-in was asked to do, in order; it outlives the backend so that a test reads it after
// the engine is gone.
struct TSpeechLog {
  std::vector<std::u16string> Said;
  std::vector<std::string> Calls;
  double Rate = 0;
  std::u16string Voice;
  std::u16string Speaking;  // the sentence under way; empty when stopped or done
  bool Paused = false;
  std::function<void()> Done;  // the engine's callback, as the backend holds it
};

class TFakeSpeech : public TSpeechBackend {
 public:
  TFakeSpeech(std::shared_ptr<TSpeechLog> Log, std::vector<std::u16string> Voices)
      : FLog(std::move(Log)), FVoices(std::move(Voices)) {}
  // The callback captures this object, so it must not outlive it. An empty callback is also how a
  // test sees that the backend is gone.
  ~TFakeSpeech() override { FLog->Done = nullptr; }
  std::vector<std::u16string> Voices() const override { return FVoices; }
  void SetVoice(const std::u16string& Name) override { FLog->Voice = Name; }
  void SetRate(double Rate) override { FLog->Rate = Rate; }
  void Say(const std::u16string& Sentence) override {
    FLog->Said.push_back(Sentence);
    FLog->Calls.push_back("say");
    FLog->Speaking = Sentence;
    // The handler is looked up when the report arrives, not when the sentence is handed over, so
    // one that has been cleared by then is not called.
    FLog->Done = [this] {
      if (OnSentenceDone) OnSentenceDone();
    };
  }
  void Pause() override {
    FLog->Calls.push_back("pause");
    FLog->Paused = true;
  }
  void Resume() override {
    FLog->Calls.push_back("resume");
    FLog->Paused = false;
  }
  void Stop() override {
    // The callback stays in the log after a stop, so a test can still send a late report and check
    // that the engine ignores it.
    FLog->Calls.push_back("stop");
    FLog->Speaking.clear();
  }

 private:
  std::shared_ptr<TSpeechLog> FLog;
  std::vector<std::u16string> FVoices;
};

const std::u16string ThreeSentences = u"The order has shipped. Is the invoice paid? Call the customer!";

class SpeechTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Log = std::make_shared<TSpeechLog>();
    MakeEngine({u"Alice", u"Bob"});
  }
  void TearDown() override {
    // The engine has no owner, so the test frees it, and before the base class takes the
    // surroundings down. After a test that freed it itself the pointer is null and this does
    // nothing.
    delete Engine;
    TGuiTest::TearDown();
  }
  void MakeEngine(std::vector<std::u16string> Voices) {
    // Frees the engine from SetUp when a test wants other voices. Both engines write to the same
    // log.
    delete Engine;
    Engine = new TSpeechEngine(nullptr, std::make_unique<TFakeSpeech>(Log, std::move(Voices)));
    Engine->OnEndStream = [this](TObject*) { ++Ends; };
    Engine->OnAudioLevel = [this](TObject*, int32_t Level) { Levels.push_back(Level); };
  }
  // The voice finishes the sentence under way.
  void FinishSentence() {
    ASSERT_FALSE(Log->Speaking.empty()) << "nothing is being spoken";
    // Cleared before the report, because the report makes the engine hand over the next sentence
    // at once; clearing afterwards would wipe that one out.
    Log->Speaking.clear();
    // A copy is called because the next Say assigns a new callback to the log while this one is
    // still running.
    auto Done = Log->Done;
    Done();
  }
  std::shared_ptr<TSpeechLog> Log;
  TSpeechEngine* Engine = nullptr;
  int32_t Ends = 0;
  std::vector<int32_t> Levels;
};

TEST(SpeechSentences, SplitAtStopsAndLineBreaks) {
  struct TCase {
    const char16_t* Text;
    std::vector<std::u16string> Sentences;
  };
  // A sentence ends at a stop, exclamation or question mark followed by white space or the end of
  // the text, and at a line break. Surrounding spaces are trimmed and empty pieces dropped, so
  // three line breaks in a row add nothing, while a lone stop still counts as a sentence.
  const TCase Cases[] = {
      {u"One. Two! Three? Four", {u"One.", u"Two!", u"Three?", u"Four"}},
      {u"  Lead and trail.  ", {u"Lead and trail."}},
      {u"Line one\nLine two\r\nLine three", {u"Line one", u"Line two", u"Line three"}},
      // A stop not followed by a space stays inside: numbers and addresses.
      {u"Pay 12.50 now. Thanks", {u"Pay 12.50 now.", u"Thanks"}},
      {u"Done.", {u"Done."}},
      {u"Many.   Spaces.\n\n\nAnd lines.", {u"Many.", u"Spaces.", u"And lines."}},
      {u"", {}},
      {u" \n . ", {u"."}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(SplitSentences(C.Text), C.Sentences) << std::string(C.Text, C.Text + 4);
}

TEST_F(SpeechTest, ThreeSentencesAreSpokenInOrderAndEndOnce) {
  Engine->Speak(ThreeSentences);
  // Speak returns at once, with only the first sentence handed over.
  ASSERT_EQ(Log->Said, std::vector<std::u16string>{u"The order has shipped."});
  EXPECT_EQ(Engine->CurrentSentence(), 0);
  // The level has two values in these tests: 50 while speaking, 0 when paused or done.
  EXPECT_EQ(Engine->AudioLevel(), 50);
  FinishSentence();
  FinishSentence();
  EXPECT_EQ(Ends, 0);
  EXPECT_EQ(Engine->CurrentSentence(), 2);
  FinishSentence();
  EXPECT_EQ(Log->Said,
            (std::vector<std::u16string>{u"The order has shipped.", u"Is the invoice paid?", u"Call the customer!"}));
  EXPECT_EQ(Ends, 1);
  EXPECT_FALSE(Engine->Speaking());
  EXPECT_EQ(Engine->AudioLevel(), 0);
  // The level is reported only when it changes: once at the start and once at the end, not for
  // each of the three sentences.
  EXPECT_EQ(Levels, (std::vector<int32_t>{50, 0}));
  // A late report from the voice changes nothing.
  Log->Done();
  EXPECT_EQ(Ends, 1);
  EXPECT_EQ(Log->Said.size(), 3u);
}

TEST_F(SpeechTest, SkipMovesBetweenSentences) {
  struct TCase {
    std::vector<int32_t> Skips;
    std::vector<std::u16string> Said;
    int32_t Ends;
  };
  // Skips count from the current sentence. Going back past the start stops at the first, so -3
  // says it again; reaching or passing the end finishes the stream with nothing more said, as with
  // 1 and then 5, which would be index 6 of 3.
  const TCase Cases[] = {
      {{1}, {u"The order has shipped.", u"Is the invoice paid?"}, 0},
      {{2}, {u"The order has shipped.", u"Call the customer!"}, 0},
      {{1, -1}, {u"The order has shipped.", u"Is the invoice paid?", u"The order has shipped."}, 0},
      {{-3}, {u"The order has shipped.", u"The order has shipped."}, 0},
      {{3}, {u"The order has shipped."}, 1},
      {{1, 5}, {u"The order has shipped.", u"Is the invoice paid?"}, 1},
  };
  // The log is emptied in place, since the backend holds the same object and a new one would no
  // longer receive its calls.
  for (const TCase& C : Cases) {
    *Log = TSpeechLog{};
    Ends = 0;
    Engine->Speak(ThreeSentences);
    for (int32_t S : C.Skips) Engine->Skip(S);
    EXPECT_EQ(Log->Said, C.Said) << C.Skips.size();
    EXPECT_EQ(Ends, C.Ends);
    EXPECT_EQ(Engine->Speaking(), C.Ends == 0);
    // Each skip stops the sentence under way.
    EXPECT_EQ(std::count(Log->Calls.begin(), Log->Calls.end(), "stop"), static_cast<ptrdiff_t>(C.Skips.size()));
    // Stopped before the log is emptied for the next case; otherwise its Speak would first stop
    // this text and add one to the stops counted there.
    Engine->Stop();
  }
  // A skip to the end ends the stream once, and no later report from the voice ends it again.
  *Log = TSpeechLog{};
  Ends = 0;
  Engine->Speak(ThreeSentences);
  FinishSentence();
  Engine->Skip(1);
  EXPECT_EQ(Log->Said.back(), u"Call the customer!");
  Engine->Skip(1);
  EXPECT_EQ(Ends, 1);
  Log->Done();
  // With nothing being spoken a skip does nothing, so the end is not reported a second time.
  Engine->Skip(1);
  EXPECT_EQ(Ends, 1);
}

TEST_F(SpeechTest, PauseAndResumeContinueTheSameSentence) {
  Engine->Speak(ThreeSentences);
  FinishSentence();
  Engine->Pause();
  EXPECT_TRUE(Engine->Paused());
  EXPECT_EQ(Engine->AudioLevel(), 0);
  EXPECT_TRUE(Log->Paused);
  Engine->Resume();
  EXPECT_FALSE(Log->Paused);
  EXPECT_EQ(Engine->AudioLevel(), 50);
  EXPECT_EQ(Engine->CurrentSentence(), 1);
  // Nothing was said again: the voice carries on where it paused.
  EXPECT_EQ(Log->Said.size(), 2u);
  EXPECT_EQ(Log->Calls, (std::vector<std::string>{"say", "say", "pause", "resume"}));
  EXPECT_EQ(Levels, (std::vector<int32_t>{50, 0, 50}));
  // Resume without a pause and pause twice change nothing more.
  Engine->Resume();
  Engine->Pause();
  Engine->Pause();
  // One pause from before and one from the pair above: the second of the pair never reaches the
  // voice.
  EXPECT_EQ(std::count(Log->Calls.begin(), Log->Calls.end(), "pause"), 2);
}

TEST_F(SpeechTest, RateReachesTheVoiceScaled) {
  struct TCase {
    int32_t Rate;
    int32_t Held;
    double Voice;
  };
  // The rate is held within -5 to 5 and the voice gets a fifth of it: 2 becomes 0.4, while 9 is
  // first cut to 5 and becomes 1.0.
  const TCase Cases[] = {{5, 5, 1.0}, {-5, -5, -1.0}, {0, 0, 0.0}, {2, 2, 0.4}, {9, 5, 1.0}, {-12, -5, -1.0}};
  for (const TCase& C : Cases) {
    Engine->SetRate(C.Rate);
    EXPECT_EQ(Engine->Rate(), C.Held);
    EXPECT_DOUBLE_EQ(Log->Rate, C.Voice) << C.Rate;
  }
}

TEST_F(SpeechTest, VoicesComeFromTheSystem) {
  EXPECT_EQ(Engine->Voices(), (std::vector<std::u16string>{u"Alice", u"Bob"}));
  Engine->SetVoice(u"Bob");
  EXPECT_EQ(Engine->Voice(), u"Bob");
  EXPECT_EQ(Log->Voice, u"Bob");
  // An unknown name is refused before anything changes, so the earlier voice stays chosen.
  EXPECT_THROW(Engine->SetVoice(u"Carol"), EConvertError);
  EXPECT_EQ(Engine->Voice(), u"Bob");
}

TEST_F(SpeechTest, WithNoVoiceSpeakReportsItAndDoesNothing) {
  MakeEngine({});
  // The answer has to be queued before Speak, because the message appears during that call.
  ScriptedDialogs().Expect(dkMessage, u"No speech voice is installed");
  Engine->Speak(ThreeSentences);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Log->Said.empty());
  EXPECT_FALSE(Engine->Speaking());
  EXPECT_EQ(Ends, 0);
  EXPECT_TRUE(Levels.empty());
}

TEST_F(SpeechTest, AnEngineFreedWhileSpeakingStopsFirstAndRunsNoEvent) {
  Engine->Speak(ThreeSentences);
  // Drops the 50 reported by Speak, so that whatever is in the list afterwards came from the
  // destructor.
  Levels.clear();
  delete Engine;
  // Keeps TearDown from freeing the engine a second time.
  Engine = nullptr;
  EXPECT_EQ(Log->Calls.back(), "stop");
  EXPECT_TRUE(Log->Speaking.empty());
  EXPECT_EQ(Ends, 0);
  EXPECT_TRUE(Levels.empty());
  // The voice holds no way back to the freed engine.
  EXPECT_FALSE(Log->Done);
}

TEST_F(SpeechTest, AFaultInAHandlerIsReportedNotThrownIntoTheVoice) {
  // This takes the place of the counting handler. The text has one sentence, so its first report
  // ends the stream and runs the handler inside the voice's callback, where an escaping exception
  // would reach the voice.
  Engine->OnEndStream = [](TObject*) { throw EConvertError(u"Handler failed"); };
  ScriptedDialogs().Expect(dkMessage, u"Handler failed");
  Engine->Speak(u"Only one.");
  EXPECT_NO_THROW(FinishSentence());
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(SpeechTest, SpeakingAgainReplacesTheText) {
  Engine->Speak(ThreeSentences);
  Engine->Speak(u"New text. Second.");
  EXPECT_EQ(Log->Calls, (std::vector<std::string>{"say", "stop", "say"}));
  EXPECT_EQ(Engine->Sentences(), (std::vector<std::u16string>{u"New text.", u"Second."}));
  // Text that is replaced does not count as ended; only the new text reports its end, after its
  // second sentence.
  EXPECT_EQ(Ends, 0);
  FinishSentence();
  FinishSentence();
  EXPECT_EQ(Ends, 1);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

class SystemSpeechTest : public TGuiTest {};

// The system's voices are listed by name, and an engine over them is freed cleanly.
TEST_F(SystemSpeechTest, ListsTheInstalledVoices) {
  auto Engine = std::make_unique<TSpeechEngine>(nullptr);
  const auto Voices = Engine->Voices();
  for (const auto& V : Voices) EXPECT_FALSE(V.empty());
  // What is installed depends on the machine, so both outcomes are accepted. With voices present
  // one is only selected and nothing is said aloud.
  if (Voices.empty()) {
    ScriptedDialogs().Expect(dkMessage, u"No speech voice is installed");
    Engine->Speak(u"Hello.");
    EXPECT_FALSE(Engine->Speaking());
  } else {
    Engine->SetVoice(Voices.front());
    EXPECT_EQ(Engine->Voice(), Voices.front());
  }
}

}  // namespace
}  // namespace kvr
