// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A throw-away PostgreSQL server for the record's tests: Debian's own server
// programs, a cluster in a temporary folder, reachable only on a Unix socket
// in that folder. PostgreSQL refuses to run as root, so a test run as root (as
// CI's is) runs the server as `nobody`.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

class PostgresCluster {
public:
    // The role the tests' records log in as; it needs this password.
    static QString role() { return QStringLiteral("vostrel_station"); }
    static QString password() { return QStringLiteral("Pw&7-unseen-Vostrel"); }

    ~PostgresCluster()
    {
        if (frozen_)
            resume();
        if (running_)
            as_server({bin(QStringLiteral("pg_ctl")), QStringLiteral("-D"), data(), QStringLiteral("-m"),
                       QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Makes the cluster, starts it and adds the role. False, with why in `error`.
    bool create(QString& error)
    {
        if (!dir_.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        const QStringList found =
            QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& version : found) {
            if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(version)))
                bin_dir_ = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        }
        if (bin_dir_.isEmpty())
            return fail(error,
                        QStringLiteral("no /usr/lib/postgresql/*/bin/initdb: is the postgresql package installed?"));
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody)
                return fail(error, QStringLiteral("no user nobody to run the server as"));
            server_uid_ = nobody->pw_uid;
            server_gid_ = nobody->pw_gid;
            if (::chown(QFile::encodeName(dir_.path()).constData(), server_uid_, server_gid_) != 0)
                return fail(error, QStringLiteral("cannot hand the folder to nobody"));
        }
        QString out;
        if (!as_server({bin(QStringLiteral("initdb")), QStringLiteral("-D"), data(), QStringLiteral("-U"),
                        QStringLiteral("vostrel_admin"), QStringLiteral("-A"), QStringLiteral("trust"),
                        QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                        QStringLiteral("--no-sync")},
                       &out))
            return fail(error, QStringLiteral("initdb failed: ") + out);
        // Durability of the server itself is not under test: no fsync, for speed.
        const QByteArray conf = "listen_addresses = ''\n"
                                "unix_socket_directories = '" +
                                QFile::encodeName(dir_.path()) +
                                "'\n"
                                "fsync = off\n"
                                "max_connections = 40\n"
                                "shared_buffers = 16MB\n";
        // The administrator needs no password; every other role does.
        const QByteArray hba = "local all vostrel_admin trust\n"
                               "local all all scram-sha-256\n";
        if (!append_file(data() + QStringLiteral("/postgresql.conf"), conf) ||
            !write_file(data() + QStringLiteral("/pg_hba.conf"), hba))
            return fail(error, QStringLiteral("cannot write the cluster's settings"));
        if (!start())
            return fail(error, QStringLiteral("the server did not start: ") + log());
        if (!admin(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role(), password()), &out))
            return fail(error, out);
        return true;
    }

    bool start()
    {
        running_ = as_server({bin(QStringLiteral("pg_ctl")), QStringLiteral("-D"), data(), QStringLiteral("-l"),
                              dir_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"),
                              QStringLiteral("30"), QStringLiteral("start")});
        return running_;
    }

    // Freezes the server and every process of it (SIGSTOP), as a server host
    // that hangs does: connections stay open and nothing answers on them.
    // Resumed by resume(), or by the destructor at the latest.
    bool freeze() { return signal_all(SIGSTOP); }
    bool resume() { return signal_all(SIGCONT); }

    // Stops the server as an operator would: open connections are ended.
    bool stop()
    {
        const bool ok = as_server({bin(QStringLiteral("pg_ctl")), QStringLiteral("-D"), data(), QStringLiteral("-m"),
                                   QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
        running_ = !ok;
        return ok;
    }

    // A database of its own for one test, owned by the tests' role.
    bool create_database(const QString& name, QString* out = nullptr)
    {
        return admin(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, role()), out);
    }

    // Runs SQL as the administrator in `database`; its output in `out`.
    bool admin(const QString& sql, QString* out = nullptr, const QString& database = QStringLiteral("postgres"))
    {
        QProcess p;
        p.start(bin(QStringLiteral("psql")),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                 QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), dir_.path(),
                 QStringLiteral("-U"), QStringLiteral("vostrel_admin"), QStringLiteral("-d"), database,
                 QStringLiteral("-c"), sql});
        const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        return ok;
    }

    // The URL of `database` on this server, with the role's password or without.
    QString url(const QString& database, bool with_password = true) const
    {
        const QString secret =
            with_password ? QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(password())) : QString();
        return QStringLiteral("postgresql://%1%2@/%3?host=%4").arg(role(), secret, database, dir_.path());
    }

    QString folder() const { return dir_.path(); }

    QString log() const
    {
        QFile f(dir_.filePath(QStringLiteral("server.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    // The postmaster (the first line of its pid file) and its children.
    bool signal_all(int signal)
    {
        QFile pid_file(data() + QStringLiteral("/postmaster.pid"));
        if (!pid_file.open(QIODevice::ReadOnly))
            return false;
        const pid_t postmaster = QString::fromLatin1(pid_file.readLine()).trimmed().toInt();
        if (postmaster <= 0)
            return false;
        QList<pid_t> pids{postmaster};
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...: the fields after the command's closing parenthesis.
            const QString line = QString::fromLatin1(stat.readAll());
            const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
            if (fields.size() > 1 && fields.at(1).toInt() == postmaster)
                pids << entry.toInt();
        }
        bool all = true;
        for (pid_t pid : pids)
            all = ::kill(pid, signal) == 0 && all;
        frozen_ = signal == SIGSTOP;
        return all;
    }

    static bool fail(QString& error, const QString& why)
    {
        error = why;
        return false;
    }

    QString bin(const QString& name) const { return bin_dir_ + QLatin1Char('/') + name; }
    QString data() const { return dir_.filePath(QStringLiteral("data")); }

    bool write_file(const QString& path, const QByteArray& content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        QFile f(path);
        if (!f.open(mode) || f.write(content) != content.size())
            return false;
        f.close();
        return geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), server_uid_, server_gid_) == 0;
    }
    bool append_file(const QString& path, const QByteArray& content)
    {
        return write_file(path, content, QIODevice::WriteOnly | QIODevice::Append);
    }

    // Runs a server program as the server's user, in the cluster's folder.
    bool as_server(const QStringList& command, QString* out = nullptr)
    {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (geteuid() == 0) {
            p.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid"), QString::number(server_uid_), QStringLiteral("--regid"),
                                QString::number(server_gid_), QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                        command);
        } else {
            p.start(command.first(), command.mid(1));
        }
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(p.readAll());
        return ok;
    }

    QTemporaryDir dir_;
    QString bin_dir_;
    uid_t server_uid_ = 0;
    gid_t server_gid_ = 0;
    bool running_ = false;
    bool frozen_ = false;
};
