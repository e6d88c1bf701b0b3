// Authenticode signing of the Windows release, as a publisher asks for it: scripts/windows, run in
// clones of the committed HEAD with a throwaway CA's code-signing certificate, signs the
// executables built here and the installer, verifiably against that CA; two clones give the same
// signed bytes; the password shows nowhere; and a wrong password stops the build with a message.

#include "command.h"
#include "release.h"
#include "verify.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The bytes are written to the password file, then searched for in the script's output and in the
// built files. The phrase must stay distinctive, since a common word could match by chance and
// fail those checks.
const char password[] = "throwaway pass phrase 7311";
} // namespace

// Qt Test calls initTestCase first and then the other private slots in the order they are
// declared. They share the paths and clones it fills in, and everything lies under work, which is
// deleted with the object.
class TestWindowsSigning : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString pkcs12, passwordFile, caCertificate;
    QStringList clones;

    QString in(const QString &name) const { return work.filePath(name); }

    // Starts from the system environment, so PATH and the like survive, and adds the two signing
    // variables. The exit status is left to the callers, which take 0 as built, 3 as a reason to
    // skip and 1 as a refused signature.
    CommandResult makeRelease(const QString &clone, const QString &passwordPath) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LITCUBE_SIGN_PKCS12"), pkcs12);
        env.insert(QStringLiteral("LITCUBE_SIGN_PASSWORD_FILE"), passwordPath);
        return runCommand(clone + QStringLiteral("/scripts/windows"),
                          {QStringLiteral("--if-cached")}, env, clone);
    }

private slots:
    // A failed check here makes Qt Test skip the tests below, so they can rely on every path being
    // set and both clones existing.
    void initTestCase()
    {
        QVERIFY(work.isValid());
        // A CA and a code-signing certificate it issued, valid from 2000, so that the commit's
        // time, which the signatures carry, lies within them.
        const QString faketime = QStringLiteral("faketime");
        // First argument of faketime, which runs the rest of each step as if at this moment. With
        // 36500 days, 25 short of a full century, the certificates last until early December 2099.
        const QString from = QStringLiteral("2000-01-01 00:00:00");
        // The order matters: the third step signs the second's request with the first's key and
        // certificate. The -nodes option leaves the keys unencrypted, so openssl does not stop to
        // ask for a passphrase.
        const QList<QStringList> steps{
            {from, QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-x509"),
             QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), in(QStringLiteral("ca.key")), QStringLiteral("-out"),
             in(QStringLiteral("ca.pem")), QStringLiteral("-days"), QStringLiteral("36500"),
             QStringLiteral("-subj"), QStringLiteral("/CN=Throwaway test CA"),
             QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
             QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            {from, QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
             in(QStringLiteral("signer.key")), QStringLiteral("-out"),
             in(QStringLiteral("signer.csr")), QStringLiteral("-subj"),
             QStringLiteral("/CN=Throwaway test publisher")},
            {from, QStringLiteral("openssl"), QStringLiteral("x509"), QStringLiteral("-req"),
             QStringLiteral("-in"), in(QStringLiteral("signer.csr")), QStringLiteral("-CA"),
             in(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"), in(QStringLiteral("ca.key")),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
             in(QStringLiteral("signer.pem")), QStringLiteral("-days"), QStringLiteral("36500"),
             QStringLiteral("-extfile"), in(QStringLiteral("signer.cnf")),
             QStringLiteral("-extensions"), QStringLiteral("signer")},
        };
        // Must be written before the steps run, because the last one reads its extensions from
        // here. The codeSigning usage is what makes the certificate fit for signing programs.
        QVERIFY(writeFile(in(QStringLiteral("signer.cnf")),
                          "[signer]\nbasicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"));
        passwordFile = in(QStringLiteral("password"));
        // openssl takes the first line of the file as the password, so the newline is not part of
        // it.
        QVERIFY(writeFile(passwordFile, QByteArray(password) + '\n'));
        for (const QStringList &step : steps) {
            const CommandResult made = runCommand(faketime, step);
            CUBE_VERIFY2(made.status == 0, qPrintable(made.output));
        }
        // Holds the signer's key and certificate but not the CA's, which the verification below
        // gets separately. Passing the password by file keeps it off the command line.
        pkcs12 = in(QStringLiteral("signer.p12"));
        const CommandResult bundle = runCommand(
            QStringLiteral("openssl"),
            {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"),
             in(QStringLiteral("signer.key")), QStringLiteral("-in"),
             in(QStringLiteral("signer.pem")), QStringLiteral("-out"), pkcs12,
             QStringLiteral("-passout"), QStringLiteral("file:") + passwordFile});
        CUBE_VERIFY2(bundle.status == 0, qPrintable(bundle.output));
        caCertificate = in(QStringLiteral("ca.pem"));

        // The two folders differ in name and depth, so a build path that leaked into a product
        // would show up as a difference between the clones.
        for (const QString &folder : {QStringLiteral("a/litcube"), QStringLiteral("b/c/copy")}) {
            const QString clone = work.filePath(folder);
            const CommandResult git = cloneProject(clone);
            CUBE_VERIFY2(git.status == 0, qPrintable(git.output));
            clones << clone;
        }
    }

    void signsWhatIsBuiltHereAndTheInstallerReproducibly()
    {
        // One entry per clone, each holding the installer's path and then the zip's.
        QStringList products[2];
        for (int i = 0; i < 2; ++i) {
            const CommandResult made = makeRelease(clones[i], passwordFile);
            // QSKIP leaves the whole test, so nothing below runs unless both clones were built.
            if (made.status == 3)
                QSKIP(qPrintable(made.output.trimmed() +
                                 QStringLiteral(" (scripts/windows builds all it needs)")));
            CUBE_VERIFY2(made.status == 0, qPrintable(made.output));
            CUBE_VERIFY2(!made.output.contains(QLatin1String(password)),
                         "the password was printed");
            // The script's last two lines name the installer and the zip. Trimming first matters:
            // for output ending "x.msi\nx.zip\n", the final newline would otherwise add an empty
            // last line and shift both picks by one.
            const QStringList lines = made.output.trimmed().split(QLatin1Char('\n'));
            products[i] = QStringList{lines[lines.size() - 2].trimmed(), lines.last().trimmed()};
        }
        const QString msi = products[0][0], zip = products[0][1];
        CUBE_VERIFY2(msi.endsWith(windowsReleaseName() + QStringLiteral(".msi")), qPrintable(msi));
        // The signatures are part of the hashed bytes, so a signing time taken from the clock
        // would fail here. Equality also lets the later checks look at the first clone's products
        // alone.
        for (int p = 0; p < 2; ++p)
            CUBE_VERIFY2(
                sha256(products[0][p]) == sha256(products[1][p]),
                qPrintable(products[0][p] + QStringLiteral(" differs between two clones")));

        // The password is in no file the build leaves behind.
        QDirIterator built(clones[0] + QStringLiteral("/build-windows"), QDir::Files,
                           QDirIterator::Subdirectories);
        while (built.hasNext()) {
            QFile file(built.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            CUBE_VERIFY2(!file.readAll().contains(password), qPrintable(file.fileName()));
        }

        QTemporaryDir unpacked;
        QVERIFY(unpacked.isValid());
        const CommandResult unzip =
            runCommand(QStringLiteral("unzip"),
                       {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked.path()});
        CUBE_VERIFY2(unzip.status == 0, qPrintable(unzip.output));
        // The zip holds one top folder named after the release. The trailing slash lets file names
        // be appended directly.
        const QString root = unpacked.filePath(windowsReleaseName()) + QLatin1Char('/');
        // Names the throwaway CA as the trusted root, since no system store knows it. The whole
        // result is returned because one caller expects success and the other does not.
        auto verify = [&](const QString &file) {
            return runCommand(QStringLiteral("osslsigncode"),
                              {QStringLiteral("verify"), QStringLiteral("-CAfile"), caCertificate,
                               QStringLiteral("-in"), file});
        };
        // All but the installer are read from the unpacked zip, so the check covers what a user
        // would receive rather than intermediate build files.
        for (const QString &file :
             {root + QStringLiteral("litcube.exe"), root + QStringLiteral("Qt5Core.dll"),
              root + QStringLiteral("Qt5Gui.dll"), root + QStringLiteral("Qt5Widgets.dll"),
              root + QStringLiteral("platforms/qwindows.dll"),
              root + QStringLiteral("opengl32sw.dll"), root + QStringLiteral("libgallium_wgl.dll"),
              msi}) {
            const CommandResult verified = verify(file);
            CUBE_VERIFY2(verified.status == 0 &&
                             verified.output.contains(QStringLiteral("Signature verification: ok")),
                         qPrintable(file + QStringLiteral(": ") + verified.output));
        }
        // Debian's runtime DLLs are passed on as Debian built them: not signed by the publisher.
        const CommandResult runtime = verify(root + QStringLiteral("libstdc++-6.dll"));
        CUBE_VERIFY2(!runtime.output.contains(QStringLiteral("Signature verification: ok")),
                     qPrintable(runtime.output));
    }

    void wrongPasswordStopsTheBuildWithAMessage()
    {
        const QString wrong = in(QStringLiteral("wrong-password"));
        QVERIFY(writeFile(wrong, "not the password\n"));
        // A fresh clone, because the earlier ones may already hold a zip and an installer, which
        // would defeat the checks that neither exists.
        const QString clone = work.filePath(QStringLiteral("wrong"));
        const CommandResult git = cloneProject(clone);
        CUBE_VERIFY2(git.status == 0, qPrintable(git.output));
        const CommandResult made = makeRelease(clone, wrong);
        if (made.status == 3)
            QSKIP(qPrintable(made.output.trimmed()));
        // Exactly 1, and the message must give both the file and the reason, so that a build
        // failing for some other cause does not pass.
        CUBE_VERIFY2(made.status == 1, qPrintable(made.output));
        CUBE_VERIFY2(made.output.contains(QStringLiteral("error: could not sign litcube.exe")) &&
                         made.output.contains(QStringLiteral("wrong password")),
                     qPrintable(made.output));
        QVERIFY(!QFileInfo::exists(clone + QStringLiteral("/build-windows/") +
                                   windowsReleaseName() + QStringLiteral(".zip")));
        QVERIFY(!QFileInfo::exists(clone + QStringLiteral("/build-windows/") +
                                   windowsReleaseName() + QStringLiteral(".msi")));
    }

    void oneVariableWithoutTheOtherIsRefused()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LITCUBE_SIGN_PKCS12"), pkcs12);
        // The developer's own environment may set this variable, so leaving it out of the inserts
        // would not be enough.
        env.remove(QStringLiteral("LITCUBE_SIGN_PASSWORD_FILE"));
        const CommandResult made =
            runCommand(clones[0] + QStringLiteral("/scripts/windows"), {}, env, clones[0]);
        QCOMPARE(made.status, 1);
        CUBE_VERIFY2(
            made.output.contains(QStringLiteral("LITCUBE_SIGN_PASSWORD_FILE names no file")),
            qPrintable(made.output));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWindowsSigning)
#include "tst_windowssigning.moc"
