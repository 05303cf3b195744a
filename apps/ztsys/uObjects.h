// ZTSys's record classes: the live queries of eight co-operative tables, found by the business-object
// model under "T<table>Q". Their edit hooks fill or check fields of a row (a transaction's society, a
// society's station mark, a new staff member's log-on, a farm field's inspection, a question of an
// active questionnaire) and their record commands become record actions. Look-ups run on the shared
// query, changes through the database object. GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"
#include "framework/model/fweventsq.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TField;
class TForm;
class TfwMap;

inline constexpr char16_t SZTSysNoZTIDNumLevel[] =
    u"You do not have the security-level needed to reset this value\rPlease request assistance from a colleague "
    u"with higher security clearance.";
inline constexpr char16_t SZTSysZTIDNumSet[] = u"ZTIDNum already set, cannot reset, exiting ...";
inline constexpr char16_t SZTSysActiveQuestionnaire[] =
    u"You cannot edit this question because it is part of an active Questionnaire.\rIf you need to edit this "
    u"question, please uncheck \"QuestionnaireActive\" in the Questionniare record.\rBut only do this if you are "
    u"sure it will not impact on the data-integrity of any Questionnaire procedure.";
// What NewZTIDNum answers for a person without a society; a farmer holding it may get a number.
inline constexpr char16_t ZTSysNoSocietyZTIDNum[] = u"-no society-";
// The lowest level that may give a farmer a co-operative number.
inline constexpr int32_t ZTSysZTIDNumLevel = 30;
// The level a new staff member's person gets with the initial password.
inline constexpr int32_t ZTSysNewStaffLevel = 5;
// The map service's key: setting "Map"/"APIKey" of the system settings, plain or sealed (fwsecrets.h),
// the built-in key when empty or unreadable; never written to a trace.
inline constexpr char16_t ZTSysMapAPIKeyIdent[] = u"APIKey";
inline constexpr char16_t ZTSysDefaultMapAPIKey[] = u"Pq4Hx8Lm2Ns6Vt0Rw3Kz7Bd5Gf9Jc1Ye-Ua_Io2";
std::u16string ZTSysMapAPIKey();

// A society's station mark: the depot's mark and the serial, at least three digits.
std::u16string ZTSysStationMark(std::u16string_view aDepotMark, int64_t aSerial);
// The highest serial among aMarks that are aDepotMark (ignoring ASCII case) followed by digits only,
// however many; 0 when none is.
int64_t ZTSysHighestStationSerial(std::u16string_view aDepotMark, const std::vector<std::u16string>& aMarks);

// A new transaction with a farmer but no society takes the society of the farmer's People row, after
// the insert and again before each post.
class TCoopTransactionsQ : public TfwLiveQuery {
 public:
  explicit TCoopTransactionsQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TCoopTransactionsQ"; }

 protected:
  void OnAfterInsert(TDataSet& DataSet) override;
  void OnBeforePost(TDataSet& DataSet) override;

 private:
  void FillSocietyFromFarmer();
};

class TEventsQ : public TBaseEventsQ {
 public:
  explicit TEventsQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TEventsQ"; }
  // Record command: the repeated-events window for the current event.
  void Add_Repeated_Events() override;
};

// Farm fields drawn on a map; a field entered while an inspection is open takes its society, farmer and
// date.
class TFarmFieldsQ : public TfwMapQuery {
 public:
  explicit TFarmFieldsQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TFarmFieldsQ"; }
  // Record command: posts a pending change and shows the field on the map window (950 by 800, made on
  // the first call and owned by the query).
  void Show_Mapping_Form();

  TfwMap* Map = nullptr;
  TForm* MapForm = nullptr;

 protected:
  void OnAfterInsert(TDataSet& DataSet) override;
};

class TFarmersQ : public TfwLiveQuery {
 public:
  explicit TFarmersQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TFarmersQ"; }
  // Record command: a new transaction of this farmer in the CoopTransactions object, with the society of
  // the current person; nothing when that object starts no row.
  void Add_Coop_Transactions();
  // Record command: the farmer's next co-operative number from NewZTIDNum, written into ZTIDNum without
  // posting; refused below level 30 and for a farmer who holds a number.
  void Update_ZTIDNum();
};

class TQuestionsQ : public TfwLiveQuery {
 public:
  explicit TQuestionsQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TQuestionsQ"; }

 protected:
  // A question of an active questionnaire: the edit is cancelled and EfwDBError raised with
  // SZTSysActiveQuestionnaire; otherwise the live query's rules decide.
  void OnBeforeEdit(TDataSet& DataSet) override;
};

// A society's station mark follows from its depot: the soft uniqueness check on the mark and the depot
// handler are attached at each open.
class TSocietiesQ : public TfwLiveQuery {
 public:
  explicit TSocietiesQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TSocietiesQ"; }
  // Change handler of DepotsID: a society without a mark gets the depot's region and the depot's next
  // station mark; one with a mark keeps both mark and region.
  void DepotsIDChange(TField& Sender);

 protected:
  void OnAfterOpen(TDataSet& DataSet) override;
};

class TSocietyElectionsQ : public TfwLiveQuery {
 public:
  explicit TSocietyElectionsQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TSocietyElectionsQ"; }
  // Record command: moves DateCreated on by 0.0001 day and posts, so that the row's results are worked
  // out again.
  void Update_Results();
};

// A staff row is a person's: People and Staff share the identity.
class TStaffQ : public TfwLiveQuery {
 public:
  explicit TStaffQ(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TStaffQ"; }

 protected:
  // The new row's person without a password gets the initial staff password (a setting, bound as a
  // parameter so that no statement log holds it) and level 5: at the insert when the new row has its
  // identity then, else once its post has given it one.
  void OnAfterInsert(TDataSet& DataSet) override;
  void OnAfterPost(TDataSet& DataSet) override;
  void OnAfterCancel(TDataSet& DataSet) override;

 private:
  void GiveInitialPassword(int32_t aPersonID);
  bool FPasswordPending = false;
};

// The eight class names in the order they register.
const std::vector<std::u16string>& ZTSysRecordClassNames();
// Registers the eight classes by name and their record commands.
void RegisterZTSysRecordClasses();

}  // namespace kvr
