#include "framework/data/fwupdatethreads.h"

#include "engine/base/kvrerror.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrquery.h"
#include "framework/data/uDB.h"

namespace kvr {

TfwThreadReportHooks& ThreadReportHooks() {
  static TfwThreadReportHooks Hooks;
  return Hooks;
}

std::u16string PDFStatement(std::u16string_view aSQLStr, int32_t aID) {
  (void)aSQLStr;
  (void)aID;
  throw EKVRException(0, u"not yet");
}

TfwWorkerThread::TfwWorkerThread(const TfwThreadConnection& aConnection)
    : TKVRThread(tpNormal), FConnection(aConnection) {}
TfwWorkerThread::~TfwWorkerThread() {
  Terminate();
  WaitFor();
}
bool TfwWorkerThread::ConnectThreadDatabase(std::u16string_view aSessionName) {
  (void)aSessionName;
  throw EKVRException(0, u"not yet");
}
void TfwWorkerThread::FreeThreadDatabase() {}
void TfwWorkerThread::DoTerminate() {
  TKVRThread::DoTerminate();
  if (FOnFinished) FOnFinished();
}
void TfwWorkerThread::Execute() {
  try {
    Work();
  } catch (...) {
    FFatalError = std::current_exception();
  }
  FreeThreadDatabase();
}

TfwDataUpdateThread::TfwDataUpdateThread(const TfwThreadConnection& aConnection, int32_t aAuthorID)
    : TfwWorkerThread(aConnection), FAuthorID(aAuthorID) {}
TfwDataUpdateThread::~TfwDataUpdateThread() {
  Terminate();
  WaitFor();
}
void TfwDataUpdateThread::SessionRemoteTimeout(TObject* Sender, bool& StayConnected) {
  (void)Sender;
  (void)StayConnected;
  throw EKVRException(0, u"not yet");
}
void TfwDataUpdateThread::Work() { throw EKVRException(0, u"not yet"); }

TfwGeneratePDFThread::TfwGeneratePDFThread(const TfwThreadConnection& aConnection, int32_t aAuthorID)
    : TfwWorkerThread(aConnection), FAuthorID(aAuthorID) {}
TfwGeneratePDFThread::~TfwGeneratePDFThread() {
  Terminate();
  WaitFor();
}
void TfwGeneratePDFThread::Work() { throw EKVRException(0, u"not yet"); }

TfwThreadCaller::TfwThreadCaller(TComponent* AOwner) : TComponent(AOwner), FAlive(std::make_shared<bool>(true)) {}
TfwThreadCaller::~TfwThreadCaller() { *FAlive = false; }
void TfwThreadCaller::ExecuteDataUpdates() { throw EKVRException(0, u"not yet"); }
void TfwThreadCaller::GeneratePDF(std::u16string_view aReportFR3FileName, std::u16string_view aPDFFileName,
                                  std::u16string_view aSQLStr, int32_t aID) {
  (void)aReportFR3FileName;
  (void)aPDFFileName;
  (void)aSQLStr;
  (void)aID;
  throw EKVRException(0, u"not yet");
}
bool TfwThreadCaller::Threaded() { return false; }
TfwThreadConnection TfwThreadCaller::ConnectionValues() { throw EKVRException(0, u"not yet"); }
void TfwThreadCaller::DataUpdateEnded() {}
void TfwThreadCaller::PDFEnded() {}

}  // namespace kvr
