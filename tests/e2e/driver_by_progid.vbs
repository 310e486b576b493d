' Creates the driver by its ProgID and checks its identity and parameters.
' Arguments: result file, devices folder, expected version text.
Option Explicit
Dim fso, out
Set fso = CreateObject("Scripting.FileSystemObject")
Set out = fso.CreateTextFile(WScript.Arguments(0), True)

Sub Check(condition, label)
  If Not condition Then out.WriteLine "FAIL " & label
End Sub

Dim manager, driver, message, ok, info, settings, table, i, names, result
Set manager = CreateObject("NcTest.EquipmentManager")
manager.SetAppProperty "DevicesFolder", WScript.Arguments(1)
' Its dispatcher writes over the by-value arguments of the driver's calls.
manager.OverwriteArguments True
Set driver = CreateObject("OrvexEq.ACParsecNC5000")

message = ""
ok = driver.Init(manager, message)
Check ok, "Init returns true"
Check message = "Нет ошибок", "Init message: " & message
ok = driver.Init("not a manager", message)
Check Not ok, "Init with a string fails"
Check message = "Ошибка входных параметров команды", "Init with a string message: " & message
ok = driver.Init(manager, message)
ok = driver.Open("dev1", message)
Check ok, "Open returns true"

ok = driver.GetDeviceInfo(Empty, info, 0)
Check ok, "GetDeviceInfo returns true"
Check UBound(info) = 14, "device information has 15 fields"
Check info(0) = "AccessController", "equipment type"
Check info(1) = "08C885B7-6239-4626-8450-926A67FC8616", "model ID"
Check info(2) = "Orvex-Telmo: Контроллер доступа Parsec NC-5000", "model name"
Check info(3) & "." & info(4) & "." & info(5) = WScript.Arguments(2), "version " & info(3) & "." & info(4) & "." & info(5)
Check info(6) = "OrvexEq.ACParsecNC5000", "ProgID"
Check info(7) = 1, "revision"
Check info(8) = True, "has a settings dialog"
Check info(9) = "Драйвер контроллера доступа Parsec NC-5000", "description"
Check info(10) = "Telmo", "maker"

ok = driver.GetSettings(Empty, settings, 0)
Check ok, "GetSettings returns true"
Check UBound(settings) = 0, "settings come in one element"
table = settings(0)
Check UBound(table, 1) = 6, "seven columns"
Check UBound(table, 2) = 18, "19 rows"
names = Array("DefaultTimeOut", "EventLogEnabled", "DebugLogEnabled", "InterfaceType", "IPAddress", _
  "IPPort", "PortNumber", "Baud", "DataBits", "StopBits", "Parity", "IsOpen", "FlowControl", _
  "ControlDTR", "ControlRTS", "TimeOutWrite", "ControllersList", "CardNumFormat", "EventRecCount")
For i = 0 To 18
  Check table(0, i) = names(i), "row " & i & " is " & names(i)
Next
Check table(1, 7) = 9600, "Baud is 9600"
Check table(2, 11) = "Boolean", "IsOpen is Boolean"
Check table(5, 17) = "Формат строкового представления номера карты", "CardNumFormat caption"

ok = driver.GetEvents(Array(Array("1"), "01.01.2013", "02.01.2013"), result, 0)
Check Not ok, "GetEvents with dates as text fails"
Check result(0) = 1004, "GetEvents error code"
Check result(1) = "Ошибка входных параметров команды", "GetEvents error text"

ok = driver.GetDateTime(Empty, result, 0)
Check Not ok, "GetDateTime is not supported"
Check result(0) = 1003, "GetDateTime code"

ok = driver.Close(Empty, Empty)
Check ok, "Close returns true"
Set driver = Nothing
out.WriteLine "DONE"
out.Close
