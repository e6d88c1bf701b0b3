#pragma once

#include <QtTest>

// QVERIFY2 with its message whole. Qt Test cuts QVERIFY2's message at 1,024 bytes, and with it
// the end of a program's or a command's output, where the reason for a failure usually is (a
// sanitizer's report, Qt's last warning, a script's error). This fails through QFAIL, which keeps
// all of it, and makes the message only when the check fails. As with QVERIFY2, a failure ends
// the calling test function.
#define CUBE_VERIFY2(statement, message)                                                           \
    do {                                                                                           \
        if (!static_cast<bool>(statement))                                                         \
            QFAIL(qPrintable(QStringLiteral("'%1' returned FALSE. (%2)")                           \
                                 .arg(QLatin1String(#statement), QString(message))));              \
    } while (false)
