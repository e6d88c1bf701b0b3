// The web release (scripts/web) as a visitor meets it, in Debian's Chromium, Firefox ESR and
// WebKitGTK, by area: the release's files (tests/web/release.cpp), the page and its window
// (page.cpp), offline and deployments (offline.cpp), and accessibility (access.cpp). The test
// plan, what each scenario does and what is checked in it, is in docs/web.md; what the areas
// share, each browser's scenario driven once for all of them, is tests/web/websuite.h.
//
//   tst_web [OPTION...] [FUNCTION...]
//
// runs the four classes in turn, with Qt Test's options, each given only the FUNCTIONs it has;
// a class that has none of them is left out. "-o FILE,FORMAT" writes each class's log to FILE
// with the class's name before its extension. "-area CLASS" runs that class alone; -functions and
// -datatags list each class's (Qt Test ends its process once it has listed, so each class lists
// in a process of its own).

#include "websuite.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QtTest>

#include <functional>

namespace {

// Whether OBJECT has a test function NAME ("frames", "frames:Chromium, wide").
bool hasFunction(const QObject &object, const QString &name)
{
    const QString function = name.section(QLatin1Char(':'), 0, 0);
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (QString::fromLatin1(meta->method(i).name()) == function)
            return true;
    }
    return false;
}

// Qt Test's options that take a value.
bool takesValue(const QString &option)
{
    static const QStringList options{QStringLiteral("-o"),
                                     QStringLiteral("-maxwarnings"),
                                     QStringLiteral("-eventdelay"),
                                     QStringLiteral("-keydelay"),
                                     QStringLiteral("-mousedelay"),
                                     QStringLiteral("-seed"),
                                     QStringLiteral("-iterations"),
                                     QStringLiteral("-median"),
                                     QStringLiteral("-repeat"),
                                     QStringLiteral("-minimumvalue"),
                                     QStringLiteral("-minimumtotal"),
                                     QStringLiteral("-platform")};
    return options.contains(option);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList options;
    QStringList functions;
    QString area;
    const QStringList arguments = application.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-area") && i + 1 < arguments.size()) {
            area = arguments[++i];
        } else if (arguments[i].startsWith(QLatin1Char('-'))) {
            options << arguments[i];
            if (takesValue(arguments[i]) && i + 1 < arguments.size())
                options << arguments[++i];
        } else {
            functions << arguments[i];
        }
    }
    WebSuite suite;
    const std::function<std::unique_ptr<QObject>(WebSuite &)> areas[] = {
        makeReleaseTests, makePageTests, makeOfflineTests, makeAccessTests};
    const bool listing = options.contains(QLatin1String("-functions")) ||
                         options.contains(QLatin1String("-datatags"));
    int status = 0;
    for (const auto &make : areas) {
        const std::unique_ptr<QObject> tests = make(suite);
        const QString name = QString::fromLatin1(tests->metaObject()->className());
        if (!area.isEmpty() && area != name)
            continue;
        if (listing && area.isEmpty()) {
            QProcess lister;
            lister.setProcessChannelMode(QProcess::ForwardedChannels);
            lister.start(arguments.first(),
                         QStringList{QStringLiteral("-area"), name} + arguments.mid(1));
            lister.waitForFinished(-1);
            status |= lister.exitCode();
            continue;
        }
        QStringList mine;
        for (const QString &function : functions) {
            if (hasFunction(*tests, function))
                mine << function;
        }
        if (!functions.isEmpty() && mine.isEmpty())
            continue;
        QStringList own = options;
        for (int i = 0; i + 1 < own.size(); ++i) {
            if (own[i] != QLatin1String("-o"))
                continue;
            // FILE,FORMAT: FILE with the class's name before its extension.
            const QString file = own[i + 1].section(QLatin1Char(','), 0, 0);
            const QString format = own[i + 1].section(QLatin1Char(','), 1);
            const QFileInfo info(file);
            const QString suffix =
                info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
            own[i + 1] = QDir(info.path())
                             .filePath(info.completeBaseName() + QLatin1Char('-') + name + suffix) +
                         (format.isEmpty() ? QString() : QLatin1Char(',') + format);
        }
        const QStringList run = QStringList{arguments.first()} + own + mine;
        status |= QTest::qExec(tests.get(), run);
    }
    return status;
}
