#include "automation/DeviceInfo.h"
#include "dialogs/DriverSettings.h"

#include "access_control/ControllerList.h"
#include "automation/TextConversion.h"
#include "link/TcpLink.h"

namespace nc {

std::vector<std::string> RowDisplay(const TDeviceItem& item) {
  return {item.Code, item.Name, item.ReaderIn ? "True" : "False", item.ReaderOut ? "True" : "False"};
}

// The list's text form is the controller list's own: read and written by TACList.
std::vector<TDeviceItem> LoadControllerList(const std::string& text) {
  TACList list;
  list.LoadFromText(text);
  std::vector<TDeviceItem> rows;
  for (const TACItem& item : list.All()) rows.push_back({item.ID, item.Name, item.ReaderIn, item.ReaderOut});
  return rows;
}

std::string ControllerListText(const std::vector<TDeviceItem>& rows) {
  TACList list;
  for (const TDeviceItem& row : rows) list.Add() = {row.Code, row.Name, row.ReaderIn, row.ReaderOut};
  return list.SaveToText();
}

std::string ServerFieldsProblem(const std::string& address, const std::string& port) {
  TServerEndpoint endpoint;
  if (ParseServerEndpoint(address, port, endpoint)) return {};
  return "Укажите адрес сервера (имя, IPv4 или IPv6) и порт от 1 до 65535.";
}

std::string NextFreeCode(const std::vector<TDeviceItem>& rows) {
  for (int code = 1; code <= 10000; ++code) {
    const std::string candidate = std::to_string(code);
    bool taken = false;
    for (const TDeviceItem& row : rows) taken = taken || SameTextAnsi(row.Code, candidate);
    if (!taken) return candidate;
  }
  return std::string();
}

TModelInfoTexts ModelInfoTexts(const TDeviceInfoStruct& info) {
  TModelInfoTexts t;
  t.Caption = info.ModelName;
  t.ModelName = info.ModelName;
  t.Version = VersionText(info.VersionMajor, info.VersionMinor, info.VersionBuild);
  t.Web = info.DeveloperWeb;
  t.Type = info.EquipmentType;
  t.Model = info.ModelName;
  t.Developer = info.DeveloperName;
  t.Description = info.Description;
  t.Contact = ContactText(info.DeveloperEmail, info.DeveloperWeb, info.DeveloperPhone, info.DeveloperAddress);
  return t;
}

}  // namespace nc
