/* The stack protector's guard and failure routines for the Windows images, in place of the object
   of GCC's libssp that has them (ssp.o); the checked calls of fortified code (__memcpy_chk and the
   others) still come from libssp, and call __chk_fail here.

   Why: libssp seeds each image's guard through CryptAcquireContextA, which loads a
   cryptographic provider; for the five images that start with the program that cost about 60 ms
   of its start-up under Wine (the first call about 40 ms, each later one about 8). RtlGenRandom
   (advapi32's SystemFunction036, which Microsoft's C runtime uses for rand_s) gives the same
   randomness without a provider. And libssp, on a failed check, writes to a console, which a GUI
   program does not have, then executes an illegal instruction: here the message goes to the
   debugger's output (OutputDebugString) and the process ends by __fastfail, as Microsoft's
   compiler ends it, with STATUS_STACK_BUFFER_OVERRUN, which no exception handler can intercept
   and which Windows Error Reporting records as such. */
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length); /* RtlGenRandom */

void *__stack_chk_guard = 0;

/* Before main and each DLL's own constructors, as libssp's. Without randomness, a terminator
   guard (zero, newline, 0xff bytes), which string functions cannot copy past unnoticed. Never
   protected itself, whatever the flags: it changes the guard its own epilogue would check. */
static void __attribute__((constructor, no_stack_protector)) setUpGuard(void)
{
    void *guard = 0;
    if (__stack_chk_guard)
        return;
    if (!SystemFunction036(&guard, sizeof guard) || !guard) {
        unsigned char *bytes = (unsigned char *)&guard;
        bytes[0] = 0;
        bytes[1] = 0;
        bytes[2] = '\n';
        bytes[3] = 0xff;
    }
    __stack_chk_guard = guard;
}

/* FAST_FAIL_STACK_COOKIE_CHECK_FAILURE and FAST_FAIL_RANGE_CHECK_FAILURE. */
enum { stackCookieFailure = 2, rangeCheckFailure = 8 };

static void __attribute__((noreturn)) fail(const char *message, unsigned int code)
{
    OutputDebugStringA(message);
    __asm__ volatile("int $0x29" : : "c"(code) : "memory"); /* __fastfail */
    __builtin_trap();
}

void __attribute__((noreturn)) __stack_chk_fail(void)
{
    fail("*** stack smashing detected ***: terminated\n", stackCookieFailure);
}

void __attribute__((noreturn)) __chk_fail(void)
{
    fail("*** buffer overflow detected ***: terminated\n", rangeCheckFailure);
}

void __attribute__((noreturn)) __stack_chk_fail_local(void)
{
    __stack_chk_fail();
}
