// What goes wrong around the library: a process killed while indexing, a
// server that goes away, a database that cannot be reached, and the names it
// reads (URLs, file systems, file names).
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "index/LibraryDialect.h"
#include "index/LibraryFiles.h"
#include "index/SeasonLibrary.h"
#include "library/LibraryTestSupport.h"
#include "support/Deadline.h"

using namespace library;
using namespace librarytest;

namespace {

// The first value `sql` gives on the SQLite library at `path`, read only;
// empty when it cannot be asked.
QString sqliteAnswer(const QString& path, const QString& sql) {
    QString answer;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "peek");
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        QSqlQuery q(db);
        if (db.open() && q.exec(sql) && q.next())
            answer = q.value(0).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase("peek");
    return answer;
}

qint64 countMatches(const QString& path) {
    const QString count = sqliteAnswer(path, QStringLiteral("SELECT count(*) FROM matches"));
    return count.isEmpty() ? -1 : count.toLongLong();
}

TEST(LibraryCrash, KilledWhileIndexingLeavesASoundSqliteLibrary) {
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big"));
    constexpr int kMatches = 60, kTags = 2000;
    for (int m = 0; m < kMatches; ++m) {
        std::vector<std::shared_ptr<TagRowData>> tags;
        for (int t = 0; t < kTags; ++t)
            tags.push_back(tag(t % 2 == 0, static_cast<float>(t), "タックル",
                               "コメント " + std::to_string(t), {{"結果", "成功"}}));
        writeMatch(big, QStringLiteral("match %1").arg(m), tags, m);
    }
    const QString database = dir.filePath(QStringLiteral("library.sqlite"));
    QProcess child;
    child.start(QStringLiteral(RUCKTAG_BINARY), {QStringLiteral("library"), QStringLiteral("add"),
                                                 big, QStringLiteral("--database"), database});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once some matches are in, well before the last.
    QElapsedTimer clock;
    clock.start();
    qint64 seen = 0;
    while (clock.elapsed() < 60000 && child.state() == QProcess::Running) {
        seen = countMatches(database);
        if (seen >= 3)
            break;
        QTest::qWait(20);
    }
    ASSERT_EQ(child.state(), QProcess::Running) << "indexing ended before it could be killed";
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    const qint64 atKill = countMatches(database);
    EXPECT_GE(atKill, 3);
    EXPECT_LT(atKill, kMatches);

    EXPECT_EQ(sqliteAnswer(database, QStringLiteral("PRAGMA integrity_check")),
              QStringLiteral("ok"));

    QString error;
    auto lib = SeasonLibrary::open(database, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    ScanReport report;
    ASSERT_TRUE(lib->scan(report, &error)) << error.toStdString();
    EXPECT_EQ(report.added, kMatches - atKill);
    EXPECT_EQ(report.unchanged, atKill);
    // Every match whole: a match is written in one transaction.
    const std::vector<Match> matches = lib->matches();
    ASSERT_EQ(matches.size(), static_cast<size_t>(kMatches));
    for (const Match& m : matches) {
        Query q;
        q.match = m.id;
        EXPECT_EQ(m.tagCount, kTags);
        EXPECT_EQ(lib->search(q, &error).size(), static_cast<size_t>(kTags));
    }
}

TEST(LibraryServer, AServerThatGoesAwayIsReportedOnceAndCaughtUpWith) {
    if (!serverBinariesPresent())
        GTEST_SKIP() << kNoServerBinaries;
    // A server of its own: stopping it disturbs no other test.
    QByteArray pattern("/tmp/rucktag-pg-gone.XXXXXX");
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const QString serverDir = QString::fromLocal8Bit(pattern);
    struct Cleanup {
        QString dir;
        ~Cleanup() { pgServer(QStringLiteral("destroy"), dir, nullptr); }
    } cleanup{serverDir};
    QString output;
    ASSERT_TRUE(pgServer(QStringLiteral("start"), serverDir, &output)) << output.toStdString();
    const QString url = newDatabaseOn(serverDir, &output);
    ASSERT_FALSE(url.isEmpty()) << output.toStdString();

    QTemporaryDir dir;
    const QString season = dir.filePath(QStringLiteral("season"));
    writeMatch(season, "match", {tag(true, 1.0f, "タックル", "before")}, 1);
    QString error;
    auto lib = SeasonLibrary::open(url, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    ASSERT_TRUE(lib->isPostgres());
    QSignalSpy lost(lib.get(), &SeasonLibrary::connectionLost);
    QSignalSpy restored(lib.get(), &SeasonLibrary::connectionRestored);
    ScanReport report;
    ASSERT_TRUE(lib->addFolders({season}, report, &error)) << error.toStdString();
    Query all;
    ASSERT_EQ(lib->search(all, &error).size(), 1u);

    // Asked while away: an error at once. (A save made meanwhile reaching
    // the library once it is back: LibraryScreens, through the client.)
    ASSERT_TRUE(pgServer(QStringLiteral("stop"), serverDir, &output)) << output.toStdString();
    {
        Deadline away(20, "a library whose server is away, asked");
        error.clear();
        EXPECT_TRUE(lib->search(all, &error).empty());
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        EXPECT_TRUE(lib->matches(&error).empty());
        EXPECT_FALSE(error.isEmpty());
    }
    QTest::qWait(2500);
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(restored.count(), 0);

    ASSERT_TRUE(pgServer(QStringLiteral("start"), serverDir, &output)) << output.toStdString();
    ASSERT_TRUE(restored.count() > 0 || restored.wait(10000));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(lib->search(all, &error).size(), 1u) << error.toStdString();

    // Gone while nobody asks anything: the library notices by itself.
    ASSERT_TRUE(pgServer(QStringLiteral("stop"), serverDir, &output)) << output.toStdString();
    ASSERT_TRUE(lost.wait(5000));
    EXPECT_EQ(lost.count(), 2);
    ASSERT_TRUE(pgServer(QStringLiteral("start"), serverDir, &output)) << output.toStdString();
    ASSERT_TRUE(restored.wait(10000));
    EXPECT_EQ(lib->search(all, &error).size(), 1u) << error.toStdString();
    EXPECT_EQ(lost.count(), 2);
}

TEST(LibraryServer, AnUnreachableDatabaseIsAClearError) {
    QString error;
    {
        Deadline quick(20, "opening a library on a server that is not there");
        EXPECT_FALSE(SeasonLibrary::open(
            QStringLiteral("postgresql:///season?host=/nonexistent/socket&user=nobody"), &error));
    }
    EXPECT_TRUE(error.contains(QStringLiteral("サーバーにつながりません"))) << error.toStdString();

    EXPECT_FALSE(SeasonLibrary::open(QStringLiteral("postgresql://u:secret@host/season"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral(".pgpass")));

    // A file that is no SQLite database.
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.sqlite"));
    writeFile(junk, QByteArray(8192, 'x'));
    EXPECT_FALSE(SeasonLibrary::open(junk, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Each hostile URL reaches its own database or none: never another one,
// never with a password; libpq's real settings get through whole.
TEST(LibraryServer, HostileUrlsReachOnlyTheirOwnDatabase) {
    QString why;
    const QString own = newDatabase(&why), other = newDatabase(&why);
    if (own.isEmpty() && !serverBinariesPresent())
        GTEST_SKIP() << kNoServerBinaries;
    ASSERT_FALSE(own.isEmpty() || other.isEmpty()) << why.toStdString();
    PostgresTarget ownTarget, otherTarget;
    ASSERT_TRUE(parsePostgresUrl(own, ownTarget, &why));
    ASSERT_TRUE(parsePostgresUrl(other, otherTarget, &why));
    // What a plain connection with the library's connection string sees.
    const auto ask = [](const PostgresTarget& t, const QString& sql) {
        QString answer = QStringLiteral("(no connection)");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), "hostile");
            db.setConnectOptions(postgresConnectOptions(t));
            if (db.open()) {
                QSqlQuery q(db);
                answer = q.exec(sql) && q.next() ? q.value(0).toString() : q.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("hostile");
        return answer;
    };

    QFile file(QStringLiteral(RUCKTAG_HOSTILE_URLS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    int cases = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        line.replace(QStringLiteral("@DB@"), ownTarget.database)
            .replace(QStringLiteral("@OTHER@"), otherTarget.database)
            .replace(QStringLiteral("@HOST@"), ownTarget.host);
        const QStringList parts = line.split(QLatin1Char('\t'));
        ASSERT_EQ(parts.size(), 2) << raw.toStdString();
        const QString& url = parts[0];
        const QString& expected = parts[1];
        SCOPED_TRACE(url.toStdString());
        ++cases;
        QString error;
        PostgresTarget t;
        const bool parsed = parsePostgresUrl(url, t, &error);
        auto lib = SeasonLibrary::open(url, &error);
        if (expected == QLatin1String("refused")) {
            EXPECT_FALSE(parsed);
            EXPECT_FALSE(lib);
            EXPECT_FALSE(error.contains(QStringLiteral("つながりません"))) << error.toStdString();
        } else if (expected == QLatin1String("fails")) {
            EXPECT_FALSE(lib);
        } else {
            ASSERT_TRUE(lib) << error.toStdString();
            ASSERT_TRUE(expected.startsWith(QStringLiteral("opens ")));
            const QString setting = expected.mid(6);
            const qsizetype eq = setting.indexOf(QLatin1Char('='));
            EXPECT_EQ(ask(t, QStringLiteral("SELECT current_database()")), ownTarget.database);
            EXPECT_EQ(ask(t, QStringLiteral("SHOW ") + setting.left(eq)), setting.mid(eq + 1));
        }
    }
    EXPECT_GE(cases, 15);
    // The library's tables were made in its own database alone.
    const QString tables =
        QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
    EXPECT_EQ(ask(otherTarget, tables), QStringLiteral("0"));
    EXPECT_NE(ask(ownTarget, tables), QStringLiteral("0"));
    dropDatabase(own);
    dropDatabase(other);
}

TEST(LibraryNames, PostgresUrls) {
    PostgresTarget t;
    QString error;
    ASSERT_TRUE(
        parsePostgresUrl(QStringLiteral("postgresql://db.club.example:5433/season?user=analyst"
                                        "&sslmode=require"),
                         t, &error));
    EXPECT_EQ(t.host, QStringLiteral("db.club.example"));
    EXPECT_EQ(t.port, 5433);
    EXPECT_EQ(t.database, QStringLiteral("season"));
    EXPECT_EQ(t.user, QStringLiteral("analyst"));
    EXPECT_EQ(t.options, QStringList{QStringLiteral("sslmode=require")});
    ASSERT_TRUE(parsePostgresUrl(
        QStringLiteral("postgres:///season?host=/var/run/postgresql&port=5499"), t, &error));
    EXPECT_EQ(t.host, QStringLiteral("/var/run/postgresql"));
    EXPECT_EQ(t.port, 5499);
    EXPECT_FALSE(parsePostgresUrl(QStringLiteral("postgresql://host/"), t, &error));
    EXPECT_FALSE(parsePostgresUrl(QStringLiteral("postgresql://h/db?password=x"), t, &error));
    EXPECT_FALSE(parsePostgresUrl(QStringLiteral("postgresql://h/db?port=http"), t, &error));
    EXPECT_TRUE(isPostgresUrl(QStringLiteral("POSTGRESQL://h/db")));
    EXPECT_FALSE(isPostgresUrl(QStringLiteral("/home/club/library.sqlite")));
}

TEST(LibraryNames, NetworkFileSystemsAreNamed) {
    EXPECT_EQ(networkFileSystemName(0x6969, QStringLiteral("nfs4")), QStringLiteral("NFS"));
    EXPECT_EQ(networkFileSystemName(0xFF534D42, QStringLiteral("cifs")), QStringLiteral("CIFS"));
    EXPECT_EQ(networkFileSystemName(0xFE534D42, QStringLiteral("smb3")), QStringLiteral("SMB2"));
    // FUSE: sshfs is remote, a local FUSE file system is not.
    EXPECT_EQ(networkFileSystemName(0x65735546, QStringLiteral("fuse.sshfs")),
              QStringLiteral("fuse.sshfs"));
    EXPECT_TRUE(networkFileSystemName(0x65735546, QStringLiteral("fuse.bindfs")).isEmpty());
    EXPECT_TRUE(networkFileSystemName(0xEF53, QStringLiteral("ext4")).isEmpty());
    EXPECT_TRUE(networkFileSystemName(0x01021994, QStringLiteral("tmpfs")).isEmpty());
    // Here, a folder not made yet is judged by the folder above it.
    QTemporaryDir dir;
    EXPECT_TRUE(networkFileSystem(dir.filePath(QStringLiteral("a/b/library.sqlite"))).isEmpty());
}

// The process named for a locked SQLite library holds the writer's byte
// (120) of the file, whatever other write locks are listed before it.
TEST(LibraryNames, TheLockHolderNamedIsTheWriter) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.sqlite-shm"));
    writeFile(file, "x");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    const QByteArray id = QByteArray::number(major(st.st_dev), 16) + ':' +
                          QByteArray::number(minor(st.st_dev), 16) + ':' +
                          QByteArray::number(static_cast<qulonglong>(st.st_ino));
    const auto lock = [&](const char* pid, const char* range) {
        return QByteArray("1: POSIX  ADVISORY  WRITE ") + pid + ' ' + id + ' ' + range;
    };
    for (const char* writer : {"100 EOF", "120 120", "0 130"})
        EXPECT_EQ(lockHolderOf(file, {lock("900001", "0 0"), lock("900002", writer)}), 900002)
            << writer;
    EXPECT_EQ(lockHolderOf(file, {lock("900001", "0 0"), lock("900002", "121 EOF")}), 900001);
    EXPECT_EQ(lockHolderOf(file, {}), 0);
}

TEST(LibraryNames, TitleAndDateFromTheFileName) {
    const auto info = [](const char* path) {
        const NameInfo i = infoFromFileName(path);
        return (i.date + QLatin1Char('|') + i.title).toStdString();
    };
    EXPECT_EQ(info("/v/2026-04-12 早稲田 vs 明治.mp4"), "2026-04-12|早稲田 vs 明治");
    EXPECT_EQ(info("/v/明治_20260412.MTS"), "2026-04-12|明治");
    EXPECT_EQ(info("/v/2026.04.12.m2ts"), "2026-04-12|2026.04.12");
    EXPECT_EQ(info("/v/練習 2026_13_40.mp4"), "|練習 2026_13_40");
    EXPECT_EQ(info("/v/2026-0412 x.mp4"), "|2026-0412 x");
    EXPECT_TRUE(isDateText(QString()));
    EXPECT_TRUE(isDateText(QStringLiteral("2028-02-29")));
    EXPECT_FALSE(isDateText(QStringLiteral("2026-02-30")));
    EXPECT_FALSE(isDateText(QStringLiteral("12.4.2026")));
}

} // namespace
