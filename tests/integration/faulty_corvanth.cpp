// A Corvanth.dll that breaks what a terminal relies on, for quillon-check's own tests: one
// export leaves its arguments on the stack (cdecl, which shows on x86), one answers wrongly,
// one is missing, and UnLockEA crashes. LockEA takes no lock, so it disturbs no other test.
#define FAULTY_EXPORT extern "C" __declspec(dllexport)

FAULTY_EXPORT int __cdecl getArrowStatusDll(int, double, double) { return 1; }

FAULTY_EXPORT int __stdcall getTCCIStatusDll(int, double, double, double, double) { return 7; }

FAULTY_EXPORT int __stdcall LockEA() { return 1; }

FAULTY_EXPORT int __stdcall UnLockEA() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 1;
}
