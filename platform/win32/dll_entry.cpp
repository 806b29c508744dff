// The DLL entry point. Neither library has anything to set up or tear down
// per process or thread, so every notification simply succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
