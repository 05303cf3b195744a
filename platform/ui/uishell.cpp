#include "platform/ui/uishell.h"

#include "platform/ui/uipeer.h"

#include <QDesktopServices>
#include <QUrl>

namespace kvr {

namespace {

class TDesktopShell : public TShellService {
 public:
  bool Open(const std::u16string& Target) override {
    const QString Text = ToQString(Target);
    // A plain path opens as a file; anything with a scheme as the URL it is.
    const QUrl Url = Text.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(Text) : QUrl::fromUserInput(Text);
    return Url.isValid() && QDesktopServices::openUrl(Url);
  }
};

TShellService* GService = nullptr;

}  // namespace

TShellService& ShellService() {
  static TDesktopShell Desktop;
  return GService != nullptr ? *GService : Desktop;
}

TShellService* SetShellService(TShellService* AService) {
  TShellService* Previous = GService;
  GService = AService;
  return Previous;
}

}  // namespace kvr
