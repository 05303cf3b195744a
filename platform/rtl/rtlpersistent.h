// The root of the platform's objects and of the ones that copy themselves from one another.
// An object belongs to one thread at a time.
#pragma once

#include <functional>
#include <string>

namespace kvr {

// The base of objects a list can own or refer to; named for messages.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class's name as messages show it ("TStringList").
  virtual std::u16string ClassName() const { return u"TObject"; }
};

// An event that tells a listener that Sender did something.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
 public:
  std::u16string ClassName() const override { return u"TPersistent"; }
  // Copies Source into this object. A class overrides it for the sources it knows and calls the base
  // for any other, which asks Source to AssignTo this object; a pair neither side knows (or a null
  // Source) raises EConvertError "Cannot assign a <Source class> to a <this class>" ("nil" for null).
  virtual void Assign(const TPersistent* Source);

 protected:
  // Copies this object into Dest; the base raises the EConvertError above. Overrides handle the
  // destinations they know and call the base for any other.
  virtual void AssignTo(TPersistent& Dest) const;
  // Lets an override of AssignTo forward to another object's AssignTo.
  static void CallAssignTo(const TPersistent& Source, TPersistent& Dest) { Source.AssignTo(Dest); }
};

}  // namespace kvr
