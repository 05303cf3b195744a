// A received e-mail as a server sends it: any text reads without a fault, every attachment name that
// filing would use stays a bare name, and the message-log preview and the part texts never fault.
#include <string>

#include "framework/documents/kvremail.h"
#include "tests/fuzz/kvrfuzz.h"

KVR_FUZZ_TARGET(receivedmessage) {
  kvr::TfwIDMessage Message(nullptr);
  Message.LoadFromText(std::string(reinterpret_cast<const char*>(Data), Size));
  (void)Message.SimpleFromAddress();
  (void)Message.SimpleToAddress();
  for (const kvr::TfwMessagePart& Part : Message.Parts) {
    const std::u16string Name = kvr::TfwIDMessage::AttachmentFileName(Part.FileName);
    KVR_FUZZ_CHECK(Name.find(u'/') == std::u16string::npos && Name.find(u'\\') == std::u16string::npos);
    KVR_FUZZ_CHECK(Name.find(u' ') == std::u16string::npos);
    if (Part.IsText) Message.NonHTMLBody += kvr::TfwIDMessage::PartText(Part.Text);
  }
  const std::u16string Preview = Message.FirstPartOfEmail();
  KVR_FUZZ_CHECK(Preview.size() <= Message.NonHTMLBody.size());
  return 0;
}
