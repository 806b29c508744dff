/*
 * Corvanth: indicator signal codes and a single-instance lock.
 *
 * Every function uses the Windows standard calling convention (__stdcall):
 * arguments are pushed right to left and the callee removes them. On x86 a
 * 32-bit integer takes 4 bytes of stack and a double 8. The exports carry
 * these bare, undecorated names in Corvanth.dll (and in libCorvanth.so).
 */
#ifndef CORVANTH_H
#define CORVANTH_H

#ifdef _WIN32
#define CORVANTH_CALL __stdcall
#else
#define CORVANTH_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The value that marks an indicator-buffer slot without a value. Any other
 * value, zero, negatives, infinities and NaN included, is "set". */
#define CORVANTH_EMPTY_VALUE 2147483647.0

/* 20 bytes. 0 when enabled is 0; else 1 when plusValue is set and > 0,
 * else -1 when minusValue is set and > 0, else 0. */
int CORVANTH_CALL getArrowStatusDll(int enabled, double plusValue, double minusValue);

/* 36 bytes. 1 / -1 when exactly one of plusValue, minusValue is set, 0 when
 * neither is. When both are set, the fallback pair decides the same way and the
 * answer is 1 / -1 if fallbackAsPrimary is nonzero, 2 / -2 if it is 0; 0 when
 * both fallbacks are set or both empty. */
int CORVANTH_CALL getTCCIStatusDll(int fallbackAsPrimary, double plusValue, double minusValue,
                                   double plusFallback, double minusFallback);

/* 36 bytes. As getTCCIStatusDll with fallbackAsPrimary 0; the first argument
 * is never read. */
int CORVANTH_CALL getuTCCIStatusDll(int ignoredFlag, double plusValue, double minusValue,
                                    double plusFallback, double minusFallback);

/* 0 bytes. Tries, without waiting, to take the mutex "Corvanth" shared by the
 * processes of this logon: 1 when this call took it, else 0. Only the first
 * call of a load of the library can answer 1. */
int CORVANTH_CALL LockEA(void);

/* 0 bytes. Gives the mutex back (on the thread that took it) and closes the
 * handle: nonzero when the handle was closed, 0 when there was none. Later
 * LockEA calls in this load answer 0. */
int CORVANTH_CALL UnLockEA(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTH_H */
