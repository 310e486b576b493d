' The registered driver on the simulated line: Enable refusals, polling while the script
' pumps messages, events announced then read and deleted, every upload frame by frame.
' Arguments: result file, devices folder, frame log file, "nolib" or "lib".
Option Explicit
Dim fso, out
Set fso = CreateObject("Scripting.FileSystemObject")
Set out = fso.CreateTextFile(WScript.Arguments(0), True)

Sub Check(condition, label)
  If Not condition Then out.WriteLine "FAIL " & label
End Sub

Dim manager, driver, message, ok, result, settings, table
If fso.FileExists(WScript.Arguments(2)) Then fso.DeleteFile WScript.Arguments(2)
' A fresh event buffer for every run.
If fso.FolderExists(WScript.Arguments(1) & "\e2e") Then fso.DeleteFolder WScript.Arguments(1) & "\e2e", True
Set manager = CreateObject("NcTest.EquipmentManager")
manager.SetAppProperty "DevicesFolder", WScript.Arguments(1)
Set driver = CreateObject("OrvexEq.ACParsecNC5000")
message = ""
Check driver.Init(manager, message), "Init"
Check driver.Open("e2e", message), "Open"

Sub SetList(text)
  Dim s, t, r
  Check driver.GetSettings(Empty, s, 0), "GetSettings"
  t = s(0)
  t(1, 16) = text
  Check driver.SetSettings(Array(t), r, 0), "SetSettings"
End Sub

' The frames the simulated line received since the last call.
Dim seen
seen = 0
' The driver polls on its own thread between the script's calls: an idle poll
' (6 bytes, command A1) is no frame of the command that the script checks.
Function IsPoll(line)
  IsPoll = Len(line) = 17 And Mid(line, 7, 2) = "A1"
End Function

' The simulated line appends a frame to its log from the driver's polling thread while
' the script reads it: an open that meets the append is tried again at once (the append
' is short; Wine's script host has no WScript.Sleep and ends a script silently on an
' error), and a last line without its line end is not read yet.
Function FramesLog()
  Dim f, attempt, failed
  FramesLog = ""
  If Not fso.FileExists(WScript.Arguments(2)) Then Exit Function
  For attempt = 1 To 10000
    On Error Resume Next
    Set f = fso.OpenTextFile(WScript.Arguments(2), 1)
    failed = Err.Number <> 0
    Err.Clear
    On Error GoTo 0
    If Not failed Then
      If Not f.AtEndOfStream Then FramesLog = f.ReadAll
      f.Close
      Exit Function
    End If
  Next
  Check False, "the frames log could not be opened"
End Function

Function NewFrames()
  Dim lines, i, line
  lines = Split(FramesLog(), vbLf)
  NewFrames = ""
  For i = seen To UBound(lines) - 1
    line = Trim(Replace(lines(i), vbCr, ""))
    If Len(line) > 0 Then
      If Not IsPoll(line) Then
        If NewFrames <> "" Then NewFrames = NewFrames & "/"
        NewFrames = NewFrames & line
      End If
      seen = i + 1
    End If
  Next
End Function

ok = driver.Enable(Empty, result, 0)
Check Not ok, "Enable with an empty list fails"
Check result(0) = 11001, "empty list code " & result(0)
Check result(1) = "Список контроллеров пуст", "empty list text " & result(1)

SetList "1|Вход|1|1;2|Склад|1|0"
If WScript.Arguments(3) = "nolib" Then
  ok = driver.Enable(Empty, result, 0)
  Check Not ok, "Enable without the library fails"
  Check result(0) = 11502, "no library code " & result(0)
  Check result(1) = "Ошибка загрузки библиотеки ftd2xx.dll", "no library text " & result(1)
Else
  Check driver.Enable(Empty, result, 0), "Enable"
  manager.PumpMessages 1500
  Check manager.EventCount = 3, "three events announced, not " & manager.EventCount
  If manager.EventCount = 3 Then
    Check InStr(manager.EventText(0), "DataEvent|e2e|Entrance|1|") = 1, "first: " & manager.EventText(0)
    Check InStr(manager.EventText(0), "0000ABCD") > 0, "card in the first: " & manager.EventText(0)
    Check InStr(manager.EventText(1), "ErrorEvent|e2e|NotPowered|Выключено сетевое питание|") = 1, _
      "second: " & manager.EventText(1)
    Check InStr(manager.EventText(2), "DataEvent|e2e|Exit|1|") = 1, "third: " & manager.EventText(2)
  End If

  Check driver.GetEvents(Array(Array(), CDate("01.01.2000"), CDate("31.12.2099")), result, 0), "GetEvents"
  table = result(0)
  Check UBound(table, 1) = 4, "five columns"
  Check UBound(table, 2) = 2, "three rows, not " & (UBound(table, 2) + 1)
  Check VarType(table(1, 0)) = 7, "the time is a Date"
  Check table(2, 0) = "Entrance" And table(3, 0) = "0000ABCD" And table(0, 0) = "1", "first row"
  Check table(4, 1) = "Выключено сетевое питание", "second row text"
  Check driver.DeleteEvents(Array(Array("1"), CDate("01.01.2000"), CDate("31.12.2099")), result, 0), "DeleteEvents"
  Check driver.GetEvents(Array(Array(), CDate("01.01.2000"), CDate("31.12.2099")), result, 0), "GetEvents again"
  table = result(0)
  Check UBound(table, 2) = 0 And table(0, 0) = "2", "only controller 2 is left"

  Dim cards(3, 0), values(0, 1), profiles(11, 0), i
  values(0, 0) = 3
  values(0, 1) = 7
  cards(0, 0) = "$0000ABCD"
  cards(1, 0) = values
  cards(3, 0) = True
  NewFrames
  Check driver.UploadCards(Array(0, Array("1"), cards), result, 0), "UploadCards"
  result = NewFrames
  Check result = "2A 81 6A 43 31 40/2A 81 83 30 30 30 30 41 42 43 44 84 83 87 41 43 40", "card frames " & result

  profiles(0, 0) = "1"
  For i = 1 To 5
    profiles(i, 0) = True
  Next
  profiles(6, 0) = False
  profiles(7, 0) = False
  profiles(8, 0) = TimeSerial(8, 0, 0)
  profiles(9, 0) = TimeSerial(12, 0, 0)
  profiles(10, 0) = TimeSerial(13, 0, 0)
  profiles(11, 0) = TimeSerial(18, 0, 0)
  Check driver.UploadTimeProfiles(Array(0, Array(2), profiles), result, 0), "UploadTimeProfiles"
  result = NewFrames
  Check result = "2A 82 6D 43 35 40/2A 82 85 81 BE 80 88 80 92 80 93 80 98 30 33 40", "profile frames " & result

  Check driver.UploadHolidays(Array(1, Array("1"), Array(DateSerial(2013, 5, 9))), result, 0), "UploadHolidays"
  result = NewFrames
  Check result = "2A 81 86 85 89 32 31 40", "holiday frame " & result

  Check driver.SetMode(Array(Array("1", "2"), 2), result, 0), "SetMode"
  result = NewFrames
  Check result = "2A 81 E4 34 46 40/2A 82 E4 34 43 40", "mode frames " & result

  ok = driver.SetMode(Array(Array("abc"), 2), result, 0)
  Check Not ok And result(0) = 11504, "a bad address is refused"
  Check result(1) = "Не верный адрес контроллера", "bad address text " & result(1)
  Check NewFrames = "", "nothing sent for a bad address"

  Check driver.SetDateTime(Array(Empty, DateSerial(2013, 3, 24) + TimeSerial(14, 5, 9)), result, 0), "SetDateTime"
  result = NewFrames
  Check result = "2A FF C2 85 94 80 A4 83 83 81 89 32 41 40", "clock frame " & result

  Check driver.GetStatus(Array("1", "x"), result, 0), "GetStatus"
  Check UBound(result, 1) = 7 And UBound(result, 2) = 1, "status table 8 x 2"
  Check result(0, 0) = 1 And result(2, 0) = True And result(6, 0) = True And result(7, 0) = True, "status row"
  Check IsEmpty(result(0, 1)), "no status for x"

  Check driver.Disable(Empty, result, 0), "Disable"
End If
Check driver.Close(Empty, Empty), "Close"
Set driver = Nothing
out.WriteLine "DONE"
out.Close
