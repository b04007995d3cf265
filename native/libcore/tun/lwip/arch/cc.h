/* Compiler and platform glue of lwIP for Linux. */
#ifndef TAVRINE_LWIP_ARCH_CC_H
#define TAVRINE_LWIP_ARCH_CC_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

/* Takes struct timeval from the system header included above instead of a definition of lwIP's
   own. */
#define LWIP_TIMEVAL_PRIVATE 0
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_RAND() ((u32_t)random())
/* x arrives with its own parentheses, so printf x is a complete call; the do-while makes it one
   statement after an unbraced if. */
#define LWIP_PLATFORM_DIAG(x)                                                                                          \
    do {                                                                                                               \
        printf x;                                                                                                      \
    } while (0)
/* Here x is a plain message. A failed assertion ends the whole process, not just the connection
   concerned. */
#define LWIP_PLATFORM_ASSERT(x)                                                                                        \
    do {                                                                                                               \
        fprintf(stderr, "lwip assertion \"%s\" at %s:%d\n", x, __FILE__, __LINE__);                                    \
        abort();                                                                                                       \
    } while (0)

#endif
