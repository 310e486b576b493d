// TBaseAC: the access-controller layer. Ten host methods with their argument checks,
// unpacking and result packing; the driver operations a concrete driver overrides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation/DateTime.h"
#include "driver/DeviceBase.h"

namespace nc {

struct TCtrlParams {
  std::string ID;
  std::string Name;
  bool ReaderIn = false;
  bool ReaderOut = false;
};
using TCtrlParamsArray = std::vector<TCtrlParams>;

struct TCtrlEvent {
  std::string ControllerID;
  TDateTime EventTime = 0;
  std::string EventName;
  std::string CardText;
  std::string EventText;
};

// Owns its events: removing an entry, clearing or destroying the list frees them.
class TCtrlEvents {
 public:
  TCtrlEvent& Add();
  // Null when the index is out of range.
  TCtrlEvent* Items(std::int32_t index) const;
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  void Delete(std::int32_t index);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TCtrlEvent>> items_;
};

using TStringList = std::vector<std::string>;

// Keeps the first failure of a series of operations that goes on after one fails.
class TFirstFailure {
 public:
  void Note(std::int32_t code) {
    if (first_ == 0) first_ = code;
  }
  std::int32_t Code() const { return first_; }

 private:
  std::int32_t first_ = 0;
};

class TBaseAC : public TBaseDevice {
 public:
  // Driver operations: each answers 1003 here.
  virtual std::int32_t DoGetControllers(TCtrlParamsArray& result, std::int32_t timeout, std::string& error);
  virtual std::int32_t DoSetDateTime(const TStringList& controllers, TDateTime value, std::int32_t timeout,
                                     std::string& error);
  virtual std::int32_t DoSetMode(const TStringList& controllers, std::int32_t mode, std::int32_t timeout,
                                 std::string& error);
  virtual std::int32_t DoUploadTimeProfiles(const TStringList& controllers, std::int32_t mode, const Variant& table,
                                            std::int32_t timeout, std::string& error);
  virtual std::int32_t DoUploadHolidays(const TStringList& controllers, std::int32_t mode,
                                        const std::vector<TDateTime>& dates, std::int32_t timeout,
                                        std::string& error);
  virtual std::int32_t DoUploadCards(const TStringList& controllers, std::int32_t mode, const Variant& table,
                                     std::int32_t timeout, std::string& error);
  virtual std::int32_t DoGetEvents(const TStringList& controllers, TDateTime from, TDateTime to,
                                   TCtrlEvents& events, std::int32_t timeout, std::string& error);
  virtual std::int32_t DoDeleteEvents(const TStringList& controllers, TDateTime from, TDateTime to,
                                      std::int32_t timeout, std::string& error);
  virtual std::int32_t DoGetStatus(const TStringList& controllers, Variant& result, std::int32_t timeout,
                                   std::string& error);

  // Host method handlers, one per method; a driver may replace any of them.
  virtual std::int32_t GetControllers(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t UploadTimeProfiles(const Variant& in, Variant& out, std::int32_t timeout,
                                          std::string& error);
  virtual std::int32_t UploadHolidays(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t UploadCards(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t SetMode(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t GetEvents(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t DeleteEvents(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t GetStatus(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t GetDateTime(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t SetDateTime(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);

  void DeclareSettings() override;
  void RegisterMethods() override;
  void FillDeviceInfo() override;

  // Element i of a method's parameter array; false when the array cannot be read there.
  static bool ReadParam(const Variant& in, std::int32_t index, Variant& value);
  // The arguments of an upload: [0] mode (an ordinal), [1] controllers (an array),
  // [2] a table (an array); elements passed by reference are read through.
  enum class TUploadArgs { Ok, Unreadable, BadTypes };
  static TUploadArgs UnpackUpload(const Variant& in, std::int32_t& mode, Variant& controllers, Variant& table);
  // The one-element array the host receives around a result table.
  static Variant WrapResult(Variant table);
};

}  // namespace nc
