/*
 * Gives access-controller drivers their host methods. RegisterMethods adds ten named functions on
 * top of the device's own. Each one calls a handler that unpacks the host's argument array with
 * ReadParam, checks it, turns the controller list into texts and passes the rest to a Do
 * operation. The Do operations here only clear their outputs and answer kNotSupported. A failed Do
 * returns its code with the output untouched; a successful one has its rows laid into a table that
 * WrapResult puts inside a one-element vector.
 */
#include "access_control/AccessControllerBase.h"

#include <utility>

#include "automation/ResultCodes.h"

namespace nc {

// The event is owned by the list through a unique_ptr, so the returned reference stays valid when
// later Adds grow the vector.
TCtrlEvent& TCtrlEvents::Add() {
  items_.push_back(std::make_unique<TCtrlEvent>());
  return *items_.back();
}

// An index outside 0 to Count() - 1 gives nullptr rather than failing.
TCtrlEvent* TCtrlEvents::Items(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

// An out-of-range index is ignored; otherwise the events after it move down by one.
void TCtrlEvents::Delete(std::int32_t index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

// The arguments must be a one-dimensional array, possibly held by reference. Index is compared
// with the array's own bounds, not offset from them: with bounds 1..3, index 0 is refused and
// index 1 is the first element.
bool TBaseAC::ReadParam(const Variant& in, std::int32_t index, Variant& value) {
  const Variant& v = in.Deref();
  if (!v.IsArray() || v.Array().DimCount() != 1) return false;
  const VariantArray& array = v.Array();
  if (index < array.Lower(0) || index > array.Upper(0)) return false;
  value = array.At(index);
  return true;
}

// The host receives a one-element vector whose only element is the table.
Variant TBaseAC::WrapResult(Variant table) {
  VariantArray outer = VariantArray::Vector(1);
  outer.At(0) = std::move(table);
  return Variant(std::move(outer));
}

void TBaseAC::DeclareSettings() { TBaseDevice::DeclareSettings(); }

void TBaseAC::FillDeviceInfo() {
  TBaseDevice::FillDeviceInfo();
  MutableDeviceInfo().EquipmentType = "AccessController";
}

// The device's methods are registered first, then the ten below, each bound to this object, which
// must outlive the registered functions.
void TBaseAC::RegisterMethods() {
  TBaseDevice::RegisterMethods();
  using Handler = std::int32_t (TBaseAC::*)(const Variant&, Variant&, std::int32_t, std::string&);
  const std::pair<const char*, Handler> methods[] = {
      {"GetControllers", &TBaseAC::GetControllers}, {"UploadTimeProfiles", &TBaseAC::UploadTimeProfiles},
      {"UploadHolidays", &TBaseAC::UploadHolidays}, {"UploadCards", &TBaseAC::UploadCards},
      {"SetMode", &TBaseAC::SetMode},               {"GetEvents", &TBaseAC::GetEvents},
      {"DeleteEvents", &TBaseAC::DeleteEvents},     {"GetStatus", &TBaseAC::GetStatus},
      {"GetDateTime", &TBaseAC::GetDateTime},       {"SetDateTime", &TBaseAC::SetDateTime},
  };
  for (const auto& [name, handler] : methods) {
    // Calling through the member pointer runs the most derived override.
    AddFunction(name, [this, handler = handler](const Variant& in, Variant& out, std::int32_t t, std::string& e) {
      return (this->*handler)(in, out, t, e);
    });
  }
}

// Driver operations of the base: not supported.
std::int32_t TBaseAC::DoGetControllers(TCtrlParamsArray& result, std::int32_t, std::string& error) {
  // The list is emptied so that a caller never sees rows left over from earlier use.
  result.clear();
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoSetDateTime(const TStringList&, TDateTime, std::int32_t, std::string& error) {
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoSetMode(const TStringList&, std::int32_t, std::int32_t, std::string& error) {
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoUploadTimeProfiles(const TStringList&, std::int32_t, const Variant&, std::int32_t,
                                           std::string& error) {
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoUploadHolidays(const TStringList&, std::int32_t, const std::vector<TDateTime>&,
                                       std::int32_t, std::string& error) {
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoUploadCards(const TStringList&, std::int32_t, const Variant&, std::int32_t,
                                    std::string& error) {
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoGetEvents(const TStringList&, TDateTime, TDateTime, TCtrlEvents& events, std::int32_t,
                                  std::string& error) {
  events.Clear();
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoDeleteEvents(const TStringList&, TDateTime, TDateTime, std::int32_t, std::string& error) {
  error.clear();
  return err::kNotSupported;
}
std::int32_t TBaseAC::DoGetStatus(const TStringList&, Variant& result, std::int32_t, std::string& error) {
  result = Variant();
  error.clear();
  return err::kNotSupported;
}

// On success the table has four columns (ID, Name, ReaderIn, ReaderOut), indexed as At(column,
// row). No controllers gives a wrapped table of zero rows.
std::int32_t TBaseAC::GetControllers(const Variant&, Variant& out, std::int32_t timeout, std::string& error) {
  TCtrlParamsArray controllers;
  const std::int32_t code = DoGetControllers(controllers, timeout, error);
  if (code != err::kOk) return code;
  const auto rows = static_cast<std::int32_t>(controllers.size());
  VariantArray table = VariantArray::Table(4, rows);
  for (std::int32_t i = 0; i < rows; ++i) {
    const TCtrlParams& c = controllers[static_cast<std::size_t>(i)];
    table.At(0, i) = Variant(c.ID);
    table.At(1, i) = Variant(c.Name);
    table.At(2, i) = Variant(c.ReaderIn);
    table.At(3, i) = Variant(c.ReaderOut);
  }
  out = WrapResult(Variant(std::move(table)));
  return err::kOk;
}

// Expects [0] the mode, [1] the controllers and [2] the table. A missing argument is Unreadable; a
// table or controllers that are not arrays, or a mode that is not ordinal, is BadTypes, all
// checked after Deref.
TBaseAC::TUploadArgs TBaseAC::UnpackUpload(const Variant& in, std::int32_t& mode, Variant& controllers,
                                            Variant& table) {
  Variant modeValue;
  if (!ReadParam(in, 0, modeValue) || !ReadParam(in, 1, controllers) || !ReadParam(in, 2, table))
    return TUploadArgs::Unreadable;
  if (!table.Deref().IsArray() || !modeValue.Deref().IsOrdinal() || !controllers.Deref().IsArray())
    return TUploadArgs::BadTypes;
  mode = modeValue.Deref().ToInt32();
  return TUploadArgs::Ok;
}

namespace {

// The upload's arguments with the controllers as text; false when they are unusable.
bool UnpackUploadList(const Variant& in, TStringList& list, std::int32_t& mode, Variant& table) {
  Variant controllers;
  // Both Unreadable and BadTypes end here as false, so callers cannot tell them apart.
  if (TBaseAC::UnpackUpload(in, mode, controllers, table) != TBaseAC::TUploadArgs::Ok) return false;
  TBaseDevice::VariantArrayToStrings(controllers, list);
  return true;
}

// [0] controllers (an array), [1] from and [2] to (both of the Date type exactly, and dates).
bool UnpackEventRange(const Variant& in, TStringList& list, TDateTime& from, TDateTime& to) {
  Variant controllers, fromValue, toValue;
  // IsValidDateTime checks the raw bits of each date before ToDate reads it; controllers, unlike
  // in UnpackUpload, is not dereferenced.
  if (!TBaseAC::ReadParam(in, 0, controllers) || !TBaseAC::ReadParam(in, 1, fromValue) ||
      !TBaseAC::ReadParam(in, 2, toValue) || !controllers.IsArray() || !fromValue.IsDate() || !toValue.IsDate() ||
      !IsValidDateTime(fromValue.RawDouble()) || !IsValidDateTime(toValue.RawDouble()))
    return false;
  TBaseDevice::VariantArrayToStrings(controllers, list);
  from = fromValue.ToDate();
  to = toValue.ToDate();
  return true;
}

}  // namespace

std::int32_t TBaseAC::UploadTimeProfiles(const Variant& in, Variant&, std::int32_t timeout, std::string& error) {
  TStringList list;
  std::int32_t mode = 0;
  Variant table;
  if (!UnpackUploadList(in, list, mode, table)) return err::kBadParameters;
  return DoUploadTimeProfiles(list, mode, table, timeout, error);
}

// Looser than the other uploads: nothing but the presence of the three arguments is checked. Dates
// that are not an array pass an empty list on to DoUploadHolidays.
std::int32_t TBaseAC::UploadHolidays(const Variant& in, Variant&, std::int32_t timeout, std::string& error) {
  Variant mode, controllers, dates;
  if (!ReadParam(in, 0, mode) || !ReadParam(in, 1, controllers) || !ReadParam(in, 2, dates))
    return err::kBadParameters;
  TStringList list;
  VariantArrayToStrings(controllers, list);
  std::vector<TDateTime> values;
  if (dates.IsArray()) {
    for (const Variant& d : dates.Array().Elements()) values.push_back(d.ToDate());
  }
  return DoUploadHolidays(list, mode.ToInt32(), values, timeout, error);
}

std::int32_t TBaseAC::UploadCards(const Variant& in, Variant&, std::int32_t timeout, std::string& error) {
  TStringList list;
  std::int32_t mode = 0;
  Variant table;
  if (!UnpackUploadList(in, list, mode, table)) return err::kBadParameters;
  return DoUploadCards(list, mode, table, timeout, error);
}

// Neither argument's type is checked here; mode is converted with ToInt32 whatever it holds.
std::int32_t TBaseAC::SetMode(const Variant& in, Variant&, std::int32_t timeout, std::string& error) {
  Variant controllers, mode;
  if (!ReadParam(in, 0, controllers) || !ReadParam(in, 1, mode)) return err::kBadParameters;
  TStringList list;
  VariantArrayToStrings(controllers, list);
  return DoSetMode(list, mode.ToInt32(), timeout, error);
}

std::int32_t TBaseAC::GetEvents(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) {
  TStringList list;
  TDateTime from = 0, to = 0;
  if (!UnpackEventRange(in, list, from, to)) return err::kBadParameters;
  TCtrlEvents events;
  const std::int32_t code = DoGetEvents(list, from, to, events, timeout, error);
  if (code != err::kOk) return code;
  // The five columns are controller, time (as a Date), event name, card text and event text.
  VariantArray table = VariantArray::Table(5, events.Count());
  // The events go no further than the table: their texts move into it.
  for (std::int32_t i = 0; i < events.Count(); ++i) {
    // Items cannot give nullptr here, since i stays below Count().
    TCtrlEvent& e = *events.Items(i);
    table.At(0, i) = Variant(std::move(e.ControllerID));
    table.At(1, i) = Variant::Date(e.EventTime);
    table.At(2, i) = Variant(std::move(e.EventName));
    table.At(3, i) = Variant(std::move(e.CardText));
    table.At(4, i) = Variant(std::move(e.EventText));
  }
  out = WrapResult(Variant(std::move(table)));
  return err::kOk;
}

std::int32_t TBaseAC::DeleteEvents(const Variant& in, Variant&, std::int32_t timeout, std::string& error) {
  TStringList list;
  TDateTime from = 0, to = 0;
  // The same range rule as GetEvents applies: Date-typed, valid from and to.
  if (!UnpackEventRange(in, list, from, to)) return err::kBadParameters;
  return DoDeleteEvents(list, from, to, timeout, error);
}

std::int32_t TBaseAC::GetStatus(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) {
  Variant controllers;
  // Only the controllers are read; whatever status DoGetStatus gives is wrapped unchanged.
  if (!ReadParam(in, 0, controllers) || !controllers.IsArray()) return err::kBadParameters;
  TStringList list;
  VariantArrayToStrings(controllers, list);
  Variant status;
  const std::int32_t code = DoGetStatus(list, status, timeout, error);
  if (code != err::kOk) return code;
  out = WrapResult(std::move(status));
  return err::kOk;
}

// The base answers kNotSupported without reading any argument and without a Do operation behind
// it.
std::int32_t TBaseAC::GetDateTime(const Variant&, Variant&, std::int32_t, std::string& error) {
  error.clear();
  return err::kNotSupported;
}

std::int32_t TBaseAC::SetDateTime(const Variant& in, Variant&, std::int32_t timeout, std::string& error) {
  Variant controllers, when;
  if (!ReadParam(in, 0, controllers) || !ReadParam(in, 1, when) || !controllers.IsArray())
    return err::kBadParameters;
  TDateTime value = 0;
  // Unlike the event range, any value ToDate accepts will do here; a conversion that throws
  // std::exception is answered with kBadParameters.
  try {
    value = when.ToDate();
  } catch (const std::exception&) {
    return err::kBadParameters;
  }
  TStringList list;
  VariantArrayToStrings(controllers, list);
  return DoSetDateTime(list, value, timeout, error);
}

}  // namespace nc
