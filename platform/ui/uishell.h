// The desktop's open service: documents, folders and links handed to the program the desktop opens
// them with. Code asks ShellOpen instead of starting a program itself, so that a test can put a recorder
// in its place. GUI thread only.
#pragma once

#include <string>

namespace kvr {

class TShellService {
 public:
  TShellService() = default;
  TShellService(const TShellService&) = delete;
  TShellService& operator=(const TShellService&) = delete;
  virtual ~TShellService() = default;
  // Opens Target (a file path or a URL such as "https://…" or "mailto:…"); false when the desktop
  // has nothing that opens it.
  virtual bool Open(const std::u16string& Target) = 0;
};

// The service in use: the desktop's own until SetShellService put another.
TShellService& ShellService();
// Puts AService in use (nullptr: the desktop's again) and answers the previous one (nullptr for the
// desktop's). The caller keeps AService alive while it is in use.
TShellService* SetShellService(TShellService* AService);
inline bool ShellOpen(const std::u16string& Target) { return ShellService().Open(Target); }

}  // namespace kvr
