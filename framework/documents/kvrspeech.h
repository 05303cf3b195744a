// The speech player: one small window for the whole program that reads a text aloud through the
// speech engine, with play and pause, stop (back to the first sentence), a rate control and the
// speech's audio level. A new text makes a new voice and waits, paused, for Play. The text editors
// reach it through SpeechPlayer() (fwmemo.h) by its registered class name. GUI thread only.
#pragma once

#include "framework/controls/fwmemo.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TfwGlyphButton;
class TProgressBar;
class TSpeechBackend;
class TSpeechEngine;
class TTrackBar;

// Toolbar pictures of the play button (pause, play) and of the stop button.
inline constexpr int32_t fwSpeechPauseImage = 214, fwSpeechPlayImage = 119, fwSpeechStopImage = 215;

// What each new voice speaks through; empty: the system's voices. Tests put a stand-in here.
using TSpeechBackendMaker = std::function<std::unique_ptr<TSpeechBackend>()>;
void SetSpeechBackendMaker(TSpeechBackendMaker aMaker);

// Registers TfrmSpeechPlayer under fwSpeechPlayerClass.
void InstallSpeechPlayer();

class TfrmSpeechPlayer : public TForm, public IfwSpeechPlayer {
 public:
  // The window with its buttons and the rate bar (FormCreate); no voice yet.
  explicit TfrmSpeechPlayer(TComponent* AOwner);
  ~TfrmSpeechPlayer() override;
  std::u16string ClassName() const override { return u"TfrmSpeechPlayer"; }

  const std::u16string& TextToSpeak() const { return FTextToSpeak; }
  // Pauses a voice that is speaking, makes a new voice (CreateVoice; its failure raises and the text
  // is not taken), stores the text and queues it paused: the play button reads "Play" and is enabled.
  void SetTextToSpeak(const std::u16string& Value) override;
  // Resumes: the play button reads "Pause", IsPlaying, the level bar at 0.
  void PlaySpeech() override;
  // Pauses; not IsPlaying.
  void PauseSpeaking();
  // Drops the rest of the text and queues it again from its first sentence, paused.
  void StopSpeech();
  // A new voice (the old one is freed): the second installed voice, the first when fewer are
  // installed, at the rate bar's rate, its level and end-of-stream events hooked up.
  void CreateVoice();

  void btnPlayPauseClick(TObject* Sender);
  void btnStopClick(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormCreate(TObject* Sender);
  void SpVoiceAudioLevel(TObject* Sender, int32_t Level);
  void SpEndStream(TObject* Sender);

  TfwGlyphButton* btnPlayPause = nullptr;
  TfwGlyphButton* btnStop = nullptr;
  TProgressBar* SpeechVolumeBar = nullptr;
  TTrackBar* tbRate = nullptr;
  // The current voice; nullptr before the first text.
  TSpeechEngine* SpVoice = nullptr;
  std::vector<std::u16string> Voices;
  bool IsPlaying = false;

 private:
  void QueueText();
  void ShowPlayFace(bool aPlay);

  std::u16string FTextToSpeak;
};

}  // namespace kvr
