' The D2XX line is one driver instance's at a time across processes: a second process
' (parsec-host) is refused while this one holds it and admitted after "Disable".
' Arguments: result file, devices folder, parsec-host, refused script, admitted script
' (the last three as Unix paths, reached through Wine's drive Z:).
Option Explicit
Dim fso, out
Set fso = CreateObject("Scripting.FileSystemObject")
Set out = fso.CreateTextFile(WScript.Arguments(0), True)

Sub Check(condition, label)
  If Not condition Then out.WriteLine "FAIL " & label
End Sub

Function WinPath(unixPath)
  WinPath = """Z:" & Replace(unixPath, "/", "\") & """"
End Function

Dim manager, driver, message, result, settings, table, shell, host, rc
Set manager = CreateObject("NcTest.EquipmentManager")
manager.SetAppProperty "DevicesFolder", WScript.Arguments(1)
Set driver = CreateObject("OrvexEq.ACParsecNC5000")
Check driver.Init(manager, message), "Init"
Check driver.Open("first", message), "Open"
Check driver.GetSettings(Empty, settings, 0), "GetSettings"
table = settings(0)
table(1, 16) = "1|Вход|1|1"
Check driver.SetSettings(Array(table), result, 0), "SetSettings"
Check driver.Enable(Empty, result, 0), "the first process enables"

Set shell = CreateObject("WScript.Shell")
host = WinPath(WScript.Arguments(2))
rc = shell.Run(host & " " & WinPath(WScript.Arguments(3)), 0, True)
Check rc = 0, "the second process is refused with 11506 (parsec-host exit " & rc & ")"

Check driver.Disable(Empty, result, 0), "the first process disables"
rc = shell.Run(host & " " & WinPath(WScript.Arguments(4)), 0, True)
Check rc = 0, "the second process is admitted after Disable (parsec-host exit " & rc & ")"

Check driver.Close(Empty, Empty), "Close"
Set driver = Nothing
out.WriteLine "DONE"
out.Close
