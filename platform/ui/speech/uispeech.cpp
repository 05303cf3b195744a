/*
 * Speaks a text one sentence at a time through the system's voice and tells its owner about level
 * changes and the end. Speak splits the text and hands over the first sentence; when the voice
 * falls idle the backend calls OnSentenceDone, and the engine hands over the next one or finishes.
 * FSpeaking, FPaused and FCurrent hold the position, and AudioLevel is derived from the first two.
 * Methods therefore take the old level before they touch those flags and compare it afterwards.
 * Owner events go through Fire.
 */
#include "platform/ui/speech/uispeech.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"

#include <QTextToSpeech>
#include <QVoice>

#include <algorithm>

namespace kvr {

// ---- The system's voices ----

namespace {

class TSystemSpeechBackend : public TSpeechBackend {
 public:
  TSystemSpeechBackend() {
    if (QTextToSpeech::availableEngines().isEmpty()) return;
    FSpeech = std::make_unique<QTextToSpeech>();
    // The connection dies with FSpeech, so no state change reaches a freed backend.
    QObject::connect(FSpeech.get(), &QTextToSpeech::stateChanged, FSpeech.get(), [this](QTextToSpeech::State S) {
      // Ready is the voice falling idle, which happens after a sentence, after a stop and possibly
      // at start-up. FStopping and FSaying tell these apart, so only a sentence spoken through
      // goes on to the engine.
      if (S != QTextToSpeech::Ready) return;
      if (FStopping) {
        FStopping = false;
        return;
      }
      if (!FSaying) return;
      // Cleared before the callback, because the engine usually calls Say from inside it, which
      // sets the flag again.
      FSaying = false;
      if (OnSentenceDone) OnSentenceDone();
    });
  }
  ~TSystemSpeechBackend() override {
    if (FSpeech) {
      // Cuts the connection first, since stop() can change the state and would run the handler on
      // an object being destroyed.
      QObject::disconnect(FSpeech.get(), nullptr, nullptr, nullptr);
      FSpeech->stop();
    }
  }

  std::vector<std::u16string> Voices() const override {
    std::vector<std::u16string> Result;
    // An engine in its error state counts as having no voices, which makes Speak report it instead
    // of waiting for a sentence that never ends.
    if (!FSpeech || FSpeech->state() == QTextToSpeech::Error) return Result;
    for (const QVoice& V : FSpeech->availableVoices()) Result.push_back(V.name().toStdU16String());
    return Result;
  }
  void SetVoice(const std::u16string& Name) override {
    if (!FSpeech) return;
    const QString N = QString::fromStdU16String(Name);
    for (const QVoice& V : FSpeech->availableVoices()) {
      if (V.name() == N) FSpeech->setVoice(V);
    }
  }
  void SetRate(double Rate) override {
    if (FSpeech) FSpeech->setRate(Rate);
  }
  void Say(const std::u16string& Sentence) override {
    if (!FSpeech) return;
    FSaying = true;
    FSpeech->say(QString::fromStdU16String(Sentence));
  }
  void Pause() override {
    if (FSpeech) FSpeech->pause();
  }
  void Resume() override {
    if (FSpeech) FSpeech->resume();
  }
  void Stop() override {
    if (!FSpeech) return;
    // Set before stop(), which may report Ready at once. When the voice is already idle no such
    // report follows, and a flag left set would swallow the end of the next sentence.
    FStopping = FSpeech->state() != QTextToSpeech::Ready;
    FSaying = false;
    FSpeech->stop();
  }

 private:
  std::unique_ptr<QTextToSpeech> FSpeech;
  bool FSaying = false;
  bool FStopping = false;
};

// A handler's fault is reported, not thrown back into the voice's callback.
void Fire(const std::function<void()>& Handler) {
  // EAbort ends the handler silently, so its clause stands before the general one that shows the
  // error.
  try {
    Handler();
  } catch (const EAbort&) {
  } catch (const std::exception& E) {
    Application().ShowException(E);
  }
}

bool IsSpace(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

}  // namespace

std::unique_ptr<TSpeechBackend> NewSystemSpeechBackend() { return std::make_unique<TSystemSpeechBackend>(); }

// "Hi. Go! v1.5" gives "Hi.", "Go!" and "v1.5": the mark stays with its sentence, and the point in
// 1.5 has no space after it. A CR LF pair cuts twice, but the empty piece between is dropped.
std::vector<std::u16string> SplitSentences(std::u16string_view Text) {
  std::vector<std::u16string> Result;
  auto Take = [&](size_t From, size_t To) {
    while (From < To && IsSpace(Text[From])) ++From;
    while (To > From && IsSpace(Text[To - 1])) --To;
    if (To > From) Result.emplace_back(Text.substr(From, To - From));
  };
  size_t Start = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\n' || C == u'\r') {
      Take(Start, I);
      Start = I + 1;
    } else if ((C == u'.' || C == u'!' || C == u'?') && I + 1 < Text.size() && Text[I + 1] == u' ') {
      Take(Start, I + 1);
      Start = I + 1;
    }
  }
  Take(Start, Text.size());
  return Result;
}

// ---- TSpeechEngine ----

TSpeechEngine::TSpeechEngine(TComponent* AOwner) : TSpeechEngine(AOwner, NewSystemSpeechBackend()) {}

// Backend must not be null: it is used at once and owned from here on.
TSpeechEngine::TSpeechEngine(TComponent* AOwner, std::unique_ptr<TSpeechBackend> Backend)
    : TComponent(AOwner), FBackend(std::move(Backend)) {
  FBackend->OnSentenceDone = [this] { SentenceDone(); };
}

TSpeechEngine::~TSpeechEngine() {
  // The events go before the stop, so nothing the backend does while stopping reaches an owner
  // that may be half destroyed.
  OnAudioLevel = nullptr;
  OnEndStream = nullptr;
  FBackend->OnSentenceDone = nullptr;
  if (FSpeaking) FBackend->Stop();
}

std::vector<std::u16string> TSpeechEngine::Voices() const { return FBackend->Voices(); }

void TSpeechEngine::SetVoice(const std::u16string& Value) {
  if (!Value.empty()) {
    const auto Installed = Voices();
    // Checked before anything is stored, so a refused name leaves the present voice in place.
    if (std::find(Installed.begin(), Installed.end(), Value) == Installed.end()) {
      throw EConvertError(u"Speech voice \"" + Value + u"\" is not installed");
    }
  }
  FVoice = Value;
  FBackend->SetVoice(Value);
}

void TSpeechEngine::SetRate(int32_t Value) {
  FRate = std::clamp(Value, -5, 5);
  // The backend's scale runs from -1 to 1: a Value of 3 becomes 0.6, and 9 is first held to 5 and
  // becomes 1.0.
  FBackend->SetRate(FRate / 5.0);
}

void TSpeechEngine::LevelMayHaveChanged(int32_t Before) {
  const int32_t Now = AudioLevel();
  if (Now != Before && OnAudioLevel) Fire([&] { OnAudioLevel(this, Now); });
}

void TSpeechEngine::Speak(std::u16string_view Text) {
  if (Voices().empty()) {
    Application().ShowException(Exception(u"No speech voice is installed"));
    return;
  }
  const int32_t Before = AudioLevel();
  if (FSpeaking) FBackend->Stop();
  FSentences = SplitSentences(Text);
  FCurrent = 0;
  FPaused = false;
  FSpeaking = !FSentences.empty();
  if (FSpeaking) {
    SayCurrent();
    LevelMayHaveChanged(Before);
  } else {
    // A text without sentences still ends the stream, so OnEndStream runs before Speak returns.
    Finish(true);
  }
}

void TSpeechEngine::SayCurrent() { FBackend->Say(FSentences[static_cast<size_t>(FCurrent)]); }

void TSpeechEngine::Pause() {
  if (!FSpeaking || FPaused) return;
  FBackend->Pause();
  FPaused = true;
  // The guard above proves the level was 50 until now; Resume passes 0 for the same reason.
  LevelMayHaveChanged(50);
}

void TSpeechEngine::Resume() {
  if (!FSpeaking || !FPaused) return;
  FBackend->Resume();
  FPaused = false;
  LevelMayHaveChanged(0);
}

void TSpeechEngine::Stop() {
  if (!FSpeaking) return;
  FBackend->Stop();
  Finish(false);
}

void TSpeechEngine::Skip(int32_t Sentences) {
  if (!FSpeaking || Sentences == 0) return;
  const int32_t Before = AudioLevel();
  FBackend->Stop();
  // Added in 64 bits so that a huge step cannot overflow. From sentence 2, a step of -5 gives -3
  // and is held at 0; with four sentences, 3 steps from sentence 1 give 4, past the end.
  const int64_t Target = std::max<int64_t>(0, static_cast<int64_t>(FCurrent) + Sentences);
  if (Target >= static_cast<int64_t>(FSentences.size())) {
    Finish(true);
    return;
  }
  FCurrent = static_cast<int32_t>(Target);
  // Skipping while paused starts speaking again, and the level event then reports 50.
  FPaused = false;
  SayCurrent();
  LevelMayHaveChanged(Before);
}

void TSpeechEngine::SentenceDone() {
  // A report that arrives after the engine has finished is ignored. Between sentences the level
  // stays the same, so no event is raised.
  if (!FSpeaking) return;
  if (++FCurrent < static_cast<int32_t>(FSentences.size())) {
    SayCurrent();
    return;
  }
  Finish(true);
}

void TSpeechEngine::Finish(bool Ended) {
  // Read before the flags are cleared: 50 when speaking, 0 when paused, and in the second case no
  // level event follows.
  const int32_t Before = AudioLevel();
  FSpeaking = false;
  FPaused = false;
  LevelMayHaveChanged(Before);
  if (Ended && OnEndStream) Fire([&] { OnEndStream(this); });
}

}  // namespace kvr
