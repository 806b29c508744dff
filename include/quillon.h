/*
 * Quillon: a news filter over the week's economic calendar.
 *
 * Every function uses the Windows standard calling convention (__stdcall):
 * arguments are pushed right to left and the callee removes them. On x86 a
 * pointer and a 32-bit integer take 4 bytes of stack each. The exports carry
 * these bare, undecorated names in Quillon.dll (and in libQuillon.so).
 */
#ifndef QUILLON_H
#define QUILLON_H

#ifdef _WIN32
#define QUILLON_CALL __stdcall
#else
#define QUILLON_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0 bytes. Downloads the week's calendar on the first call after loading and
 * on the first call of each new local date (year, month and day); every other
 * call only reads the clock. A failed download keeps the last good calendar,
 * shows a message box for the day's first failure only (and returns without
 * waiting for it to be closed), and is tried again 1, 2, 4, 8 and 16 minutes
 * later, then every 30 minutes, by the next call after each wait.
 * Call it before querying, once per tick if you like: the usual call costs well
 * under a microsecond. */
void QUILLON_CALL Initialize(void);

/* 20 bytes. 1 when some stored event, whose country occurs in currencies and
 * whose impact passes importance ("Low", "Medium" or "High"), lies from
 * minutesBefore minutes after the moment (included) to minutesAfter minutes
 * before it (excluded); else 0. Windows run across midnight when both dates
 * are valid (month 1-12, a day that month has); when either is not, only an
 * event on the same date can match. timeText is "YYYY.MM.DD HH:MM", read by
 * byte position. The three texts are 8-bit, ended by a zero byte; a null
 * pointer answers 0. */
int QUILLON_CALL IsNearEvent(const char* timeText, const char* currencies, const char* importance,
                             int minutesBefore, int minutesAfter);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
