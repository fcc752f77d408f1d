// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "virtual_programmer.h"

namespace {
constexpr uid_t nobody = 65534;

QString group_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const group* entry = ::getgrgid(st.st_gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(st.st_gid);
}

// Runs `program` as an ordinary user with no groups, in `dir`.
void start_as_nobody(QProcess& process, const QString& program, const QStringList& arguments, const QString& dir,
                     const QStringList& environment = {})
{
    // The working directory is the world-writable test directory, so the program run as 65534 can
    // write its files there.
    process.setWorkingDirectory(dir);
    // setpriv sets the real and effective user and group to 65534 and drops every supplementary
    // group, so no group gives a right to the device. env then starts the program with the
    // offscreen platform, so no display is needed. HOME and XDG_RUNTIME_DIR point at the test
    // directory, and any extra NAME=VALUE pairs come before the program, as env requires.
    process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                         "QT_QPA_PLATFORM=offscreen", "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir} +
                                 environment + QStringList{program} + arguments);
}

// The match is on a plain substring, so this gives every line that mentions the device path
// anywhere in it.
QStringList lines_naming(const QString& text, const QString& device)
{
    QStringList found;
    for (const QString& line : text.split('\n'))
        if (line.contains(device))
            found << line;
    return found;
}
} // namespace

// A programmer on a device the user may not open: the commonest reason a
// programmer "is not found" on Linux. Both programs name the device, the
// missing right and the group, and the window says it once.
class TestPortRights : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Root is needed to chmod the terminal, to create a node under /dev and to switch to
        // another user with setpriv.
        if (::geteuid() != 0)
            QSKIP("making a root-owned port under /dev and running as another user needs root");
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        QVERIFY(dir_.isValid());
        // The owner and others get read, write and execute on the directory, so the process run as
        // 65534 can create the trace file in it.
        QVERIFY(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::WriteOther | QFileDevice::ExeOther));
        const QString terminal = QString::fromStdString(programmer_.port_path());
        // 0600 leaves read and write to the owner alone, so the unprivileged process gets a
        // permission error when it opens the port.
        QCOMPARE(::chmod(QFile::encodeName(terminal).constData(), 0600), 0);
        link_ = QStringLiteral("/dev/ttyVostrelRights%1").arg(QCoreApplication::applicationPid());
        QVERIFY(programmer_.link_as(link_.toStdString()));
        // ::stat follows a symbolic link, so the group is that of the file the link resolves to.
        // Both tests expect this group to appear in the message.
        group_ = group_of(link_);
        QVERIFY(!group_.isEmpty());
    }

    void the_window_explains_it_once()
    {
        const QString trace = dir_.filePath("ui.trace");
        QProcess window;
        // The trace path goes through the environment, and the test reads the window's output from
        // that file.
        start_as_nobody(window, VOSTREL_PATH, {}, dir_.path(), {"VOSTREL_UI_TRACE=" + trace});
        QVERIFY(window.waitForStarted(5000));
        const auto shown = [&] {
            QFile file(trace);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!lines_naming(shown(), link_).isEmpty(), 15000);
        // Several rescans later (one every 300 ms), still said once.
        const int scans_to_wait = 5;
        // Five rescans at 300 ms each make 1500 ms. A message repeated on each rescan would show
        // up here as more than one line.
        QTest::qWait(300 * scans_to_wait);
        window.terminate();
        QVERIFY(window.waitForFinished(5000));
        const QStringList lines = lines_naming(shown(), link_);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().contains("\"kind\":\"log\",\"text\":\"Порт " + link_ + " не открывается: нет прав доступа"),
            qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(group_), qPrintable(lines.first()));
    }

    void the_command_line_tool_gives_the_same_explanation()
    {
        QProcess tool;
        // The "ports" subcommand runs once and exits, so the test reads its standard output only
        // after the process has finished.
        start_as_nobody(tool, VOSTREL_CLI_PATH, {"ports"}, dir_.path());
        QVERIFY(tool.waitForFinished(15000));
        const QStringList lines = lines_naming(QString::fromUtf8(tool.readAllStandardOutput()), link_);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains("нет прав доступа") && lines.first().contains(group_),
                 qPrintable(lines.first()));
    }

private:
    QTemporaryDir dir_;
    sim::VirtualProgrammer programmer_;
    QString link_;
    QString group_;
};

QTEST_GUILESS_MAIN(TestPortRights)
#include "test_port_rights.moc"
