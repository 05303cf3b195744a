// What the communications tree asks of the communications business object's data set: the mail
// commands of its menu. The communications query implements it; the tree finds it on the data set by
// a cast and offers nothing when the data set lacks it. GUI thread only.
#pragma once

namespace kvr {

class IfwCommunicationsCommands {
 public:
  IfwCommunicationsCommands() = default;
  IfwCommunicationsCommands(const IfwCommunicationsCommands&) = delete;
  IfwCommunicationsCommands& operator=(const IfwCommunicationsCommands&) = delete;
  virtual ~IfwCommunicationsCommands() = default;
  // Posts or cancels the edit in progress so that another record may be loaded.
  virtual void EndEditing() = 0;
  // Sends a reply to the current message.
  virtual void Reply() = 0;
  // Sends every e-mail waiting to go.
  virtual void SendAll() = 0;
};

}  // namespace kvr
