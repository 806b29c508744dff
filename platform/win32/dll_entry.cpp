// The DLL entry point. Neither library sets up or tears down anything here, so every
// notification simply succeeds: Quillon's per-thread reading slots end through their own
// fiber-local storage callback, and the process's through the store's destructor.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
