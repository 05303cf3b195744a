/*
 * A single window drives one speech voice at a time through a pluggable backend. SetTextToSpeak
 * pauses the current voice, has CreateVoice replace it, and leaves the new text queued but paused;
 * PlaySpeech then resumes it. The voice reports back through two events, audio level and end of
 * stream, which move the volume bar and switch the play button. The picture on that button doubles
 * as state, because a click reads it to choose between pausing and playing.
 */
#include "framework/documents/kvrspeech.h"

#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwguiblocks.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/speech/uispeech.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <utility>

namespace kvr {

namespace {

TSpeechBackendMaker& SpeechBackendMaker() {
  static TSpeechBackendMaker Maker;
  return Maker;
}

}  // namespace

// Takes effect at the next CreateVoice; a voice that already exists keeps the backend it was made
// with.
void SetSpeechBackendMaker(TSpeechBackendMaker aMaker) { SpeechBackendMaker() = std::move(aMaker); }

void InstallSpeechPlayer() {
  RegisterClass(fwSpeechPlayerClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfrmSpeechPlayer>(Owner); });
}

TfrmSpeechPlayer::TfrmSpeechPlayer(TComponent* AOwner) : TForm(AOwner) {
  SetCaption(u"Speech Player");
  SetClientWidth(300);
  SetClientHeight(112);
  btnPlayPause = Place<TfwGlyphButton>(this, 10, 10, 135, 30);
  btnPlayPause->SetHint(u"Play / Pause button to start and pause the speech");
  btnPlayPause->SetShowHint(true);
  btnPlayPause->OnClick = [this](TObject* S) { btnPlayPauseClick(S); };
  btnStop = Place<TfwGlyphButton>(this, 155, 10, 135, 30);
  btnStop->SetCaption(u"xxStop");
  btnStop->OnClick = [this](TObject* S) { btnStopClick(S); };
  SpeechVolumeBar = Place<TProgressBar>(this, 10, 50, 280, 16);
  SpeechVolumeBar->SetHint(u"Volume meter");
  SpeechVolumeBar->SetShowHint(true);
  SpeechVolumeBar->SetMin(0);
  SpeechVolumeBar->SetMax(100);
  OnCloseQuery = [this](TObject* S, bool& CanClose) { FormCloseQuery(S, CanClose); };
  // Runs last because it sets the glyphs of both buttons, which must exist by then.
  FormCreate(this);
}

TfrmSpeechPlayer::~TfrmSpeechPlayer() {
  // The voice is owned by the window; no event of it may reach the half-destroyed window.
  if (SpVoice != nullptr) {
    SpVoice->OnAudioLevel = nullptr;
    SpVoice->OnEndStream = nullptr;
  }
}

void TfrmSpeechPlayer::FormCreate(TObject* Sender) {
  (void)Sender;
  // Both pictures come from the framework's toolbar list.
  ShowPlayFace(false);
  btnStop->SetToolbarGlyph(fwSpeechStopImage);
  tbRate = Make<TTrackBar>(this);
  tbRate->SetParent(this);
  // Top 76 plus height 36 gives 112, the client height, so the bar fills the bottom strip below
  // the volume meter.
  tbRate->SetBounds(0, 76, 300, 36);
  tbRate->SetAlign(alBottom);
  tbRate->SetMin(-5);
  tbRate->SetMax(5);
  tbRate->SetPosition(0);
  tbRate->SetTabOrder(0);
  tbRate->SetHint(u"Speed-setting for speech: To vary the rate of play-back, move the blue marker.");
  tbRate->SetShowHint(true);
  tbRate->OnChange = [this](TObject*) {
    // The bar can move before the first text, when there is no voice; CreateVoice reads the
    // position later, so the setting is not lost.
    if (SpVoice != nullptr) SpVoice->SetRate(tbRate->Position());
  };
}

void TfrmSpeechPlayer::ShowPlayFace(bool aPlay) {
  btnPlayPause->SetCaption(aPlay ? u"Play" : u"Pause");
  btnPlayPause->SetToolbarGlyph(aPlay ? fwSpeechPlayImage : fwSpeechPauseImage);
}

void TfrmSpeechPlayer::CreateVoice() {
  TSpeechBackendMaker& Maker = SpeechBackendMaker();
  std::unique_ptr<TSpeechBackend> Backend = Maker ? Maker() : NewSystemSpeechBackend();
  // The new voice is set up completely before the old one is touched. If choosing the voice or the
  // rate raises, the new one is freed and SpVoice and Voices keep their former values.
  TSpeechEngine* Voice = Make<TSpeechEngine>(this, std::move(Backend));
  std::vector<std::u16string> Installed = Voice->Voices();
  // The second installed voice; with fewer, the first (or the system's default when there is none).
  try {
    if (Installed.size() >= 2) {
      Voice->SetVoice(Installed[1]);
    } else if (!Installed.empty()) {
      Voice->SetVoice(Installed[0]);
    }
    Voice->SetRate(tbRate->Position());
  } catch (...) {
    Voice->Free();
    throw;
  }
  // One voice at a time: the old one is paused by the caller and goes now.
  if (SpVoice != nullptr) {
    SpVoice->OnAudioLevel = nullptr;
    SpVoice->OnEndStream = nullptr;
    SpVoice->Free();
  }
  SpVoice = Voice;
  Voices = std::move(Installed);
  SpVoice->OnAudioLevel = [this](TObject* S, int32_t Level) { SpVoiceAudioLevel(S, Level); };
  SpVoice->OnEndStream = [this](TObject* S) { SpEndStream(S); };
}

void TfrmSpeechPlayer::SetTextToSpeak(const std::u16string& Value) {
  if (SpVoice != nullptr && SpVoice->Speaking() && !SpVoice->Paused()) SpVoice->Pause();
  CreateVoice();
  FTextToSpeak = Value;
  QueueText();
}

// Needs a voice: SetTextToSpeak has just made one, and StopSpeech returns early without one.
void TfrmSpeechPlayer::QueueText() {
  ShowPlayFace(true);
  btnPlayPause->SetEnabled(true);
  // Speak comes before Pause, so the text is already queued and a later Resume starts it.
  SpVoice->Speak(FTextToSpeak);
  SpVoice->Pause();
  IsPlaying = false;
}

void TfrmSpeechPlayer::PlaySpeech() {
  if (SpVoice == nullptr) return;
  // The bar starts from 0; the voice's level event then moves it.
  SpeechVolumeBar->SetPosition(0);
  ShowPlayFace(false);
  IsPlaying = true;
  SpVoice->Resume();
}

void TfrmSpeechPlayer::PauseSpeaking() {
  if (SpVoice != nullptr) SpVoice->Pause();
  IsPlaying = false;
}

void TfrmSpeechPlayer::StopSpeech() {
  if (SpVoice == nullptr) return;
  // Stop drops the rest without an end-of-stream, and the text starts again from its beginning.
  SpVoice->Stop();
  QueueText();
}

void TfrmSpeechPlayer::btnPlayPauseClick(TObject* Sender) {
  (void)Sender;
  // The picture decides, not IsPlaying, so each change of state has to go with the matching
  // ShowPlayFace.
  if (btnPlayPause->ToolbarGlyph() == fwSpeechPauseImage) {
    ShowPlayFace(true);
    PauseSpeaking();
  } else {
    ShowPlayFace(false);
    PlaySpeech();
  }
}

void TfrmSpeechPlayer::btnStopClick(TObject* Sender) {
  (void)Sender;
  StopSpeech();
}

void TfrmSpeechPlayer::FormCloseQuery(TObject* Sender, bool& CanClose) {
  (void)Sender;
  // The voice is paused rather than stopped, so the queued text stays with it while the window is
  // closed.
  if (SpVoice != nullptr && SpVoice->Speaking() && !SpVoice->Paused()) SpVoice->Pause();
  IsPlaying = false;
  ShowPlayFace(true);
  SpeechVolumeBar->SetPosition(0);
  CanClose = true;
}

void TfrmSpeechPlayer::SpVoiceAudioLevel(TObject* Sender, int32_t Level) {
  (void)Sender;
  SpeechVolumeBar->SetPosition(Level);
}

void TfrmSpeechPlayer::SpEndStream(TObject* Sender) {
  (void)Sender;
  SpeechVolumeBar->SetPosition(0);
  // With the text used up there is nothing to resume. QueueText enables the button again, after
  // Stop or a new text.
  btnPlayPause->SetEnabled(false);
  IsPlaying = false;
}

}  // namespace kvr
