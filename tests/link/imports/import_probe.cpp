// A DLL that a stand-in ftd2xx.dll imports: the test puts it where a planted DLL would
// lie (the current folder, PATH) and sees whether the library's load takes it from there.
#include <windows.h>

extern "C" __declspec(dllexport) unsigned long NcImportProbe() { return 0; }
