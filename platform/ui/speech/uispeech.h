// The speech engine: speaks a text sentence by sentence through a voice installed on the system, with
// pause, resume and skipping over sentences, a rate from -5 to 5, an audio-level event and an
// end-of-stream event. Speak returns at once; the voice reports back through the GUI thread's loop.
// The system's speech gives no audio level, so the level reads 50 while speaking and 0 otherwise.
// GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// What speaks one sentence at a time: the system's voices, or a test's stand-in. The engine sets
// OnSentenceDone and calls it back only for a sentence spoken through (not for one stopped).
class TSpeechBackend {
 public:
  virtual ~TSpeechBackend() = default;
  virtual std::vector<std::u16string> Voices() const = 0;
  virtual void SetVoice(const std::u16string& Name) = 0;
  // From -1 (slowest) to 1 (fastest); 0 is the voice's own pace.
  virtual void SetRate(double Rate) = 0;
  virtual void Say(const std::u16string& Sentence) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  std::function<void()> OnSentenceDone;
};
// The system's voices (none when no speech plugin is installed).
std::unique_ptr<TSpeechBackend> NewSystemSpeechBackend();

// Text split after ". ", "! " and "? " and at line breaks; sentences are trimmed, empty ones dropped.
std::vector<std::u16string> SplitSentences(std::u16string_view Text);

using TSpeechLevelEvent = std::function<void(TObject* Sender, int32_t Level)>;

class TSpeechEngine : public TComponent {
 public:
  // Speaks with the system's voices.
  explicit TSpeechEngine(TComponent* AOwner);
  TSpeechEngine(TComponent* AOwner, std::unique_ptr<TSpeechBackend> Backend);
  // Stops speaking first; no event runs from here on.
  ~TSpeechEngine() override;
  std::u16string ClassName() const override { return u"TSpeechEngine"; }

  std::vector<std::u16string> Voices() const;
  // The voice's name; empty for the system's default.
  const std::u16string& Voice() const { return FVoice; }
  // Raises EConvertError for a voice that is not installed.
  void SetVoice(const std::u16string& Value);
  int32_t Rate() const { return FRate; }
  // Held between -5 and 5.
  void SetRate(int32_t Value);

  // Stops what is being spoken and starts on Text; returns at once. With no voice installed the
  // application's handler reports "No speech voice is installed" and nothing else happens.
  void Speak(std::u16string_view Text);
  void Pause();
  void Resume();
  // Stops without the end-of-stream event.
  void Stop();
  // Moves Sentences forward (backward when negative, not before the first) and speaks from there; past
  // the last sentence the stream ends.
  void Skip(int32_t Sentences);

  bool Speaking() const { return FSpeaking; }
  bool Paused() const { return FPaused; }
  const std::vector<std::u16string>& Sentences() const { return FSentences; }
  // The sentence being spoken; -1 when nothing is.
  int32_t CurrentSentence() const { return FSpeaking ? FCurrent : -1; }
  int32_t AudioLevel() const { return FSpeaking && !FPaused ? 50 : 0; }

  // The audio level changed.
  TSpeechLevelEvent OnAudioLevel;
  // The last sentence was spoken or skipped past.
  TNotifyEvent OnEndStream;

 private:
  void SentenceDone();
  void SayCurrent();
  void Finish(bool Ended);
  void LevelMayHaveChanged(int32_t Before);

  std::unique_ptr<TSpeechBackend> FBackend;
  std::u16string FVoice;
  int32_t FRate = 0;
  std::vector<std::u16string> FSentences;
  int32_t FCurrent = 0;
  bool FSpeaking = false;
  bool FPaused = false;
};

}  // namespace kvr
