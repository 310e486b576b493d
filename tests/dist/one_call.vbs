' The installed driver created by its ProgID, and one call to it.
' Argument: the result file.
Option Explicit
Dim fso, out, driver, ok, info
Set fso = CreateObject("Scripting.FileSystemObject")
Set out = fso.CreateTextFile(WScript.Arguments(0), True)
Set driver = CreateObject("OrvexEq.ACParsecNC5000")
ok = driver.GetDeviceInfo(Empty, info, 0)
If Not ok Then out.WriteLine "FAIL GetDeviceInfo"
If ok Then out.WriteLine "PROGID " & info(6)
out.WriteLine "DONE"
out.Close
