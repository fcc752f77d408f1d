// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextBrowser>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "../record/postgres_cluster.h"
#include "app/window.h"
#include "app/window_options.h"
#include "app/window_record.h"
#include "fast_timing.h"
#include "modal_driver.h"
#include "protocol/codes.h"
#include "protocol/operator_texts.h"
#include "record/record.h"
#include "record/target_mask.h"
#include "simulated_ports.h"
#include "virtual_programmer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every record row a test reads is expected to carry this station and this operator name, since
// bench_identity builds the run's identity from them.
const QString station = QStringLiteral("bench-3");
const QString operator_name = QStringLiteral("anna");

// Three kinds of work the tests drive through the window. The helpers below map each one to its
// chip, its label, its opening byte on the wire and its completion line.
enum class Work { kirn_burn, olva_burn, ram_load };

// Only a RAM load is not a burn. This choice sends Bench::start through choice() with a Yes
// answer, or through insert_configuration(), and decides whether a begun row is expected.
bool is_burn(Work work)
{
    return work != Work::ram_load;
}

// Both the OLVA burn and the RAM load use an OLVA chip. That is why the RAM load tests expect the
// chip "OLVA" in their rows.
sim::ChipKind chip_of(Work work)
{
    return work == Work::kirn_burn ? sim::ChipKind::kirn : sim::ChipKind::olva;
}

// The window shows this label once it has identified the chip. Bench waits for it before loading
// the key file, because the work cannot start on an unidentified chip.
QString chip_label_of(Work work)
{
    return work == Work::kirn_burn ? QStringLiteral("VX-220 (KIRN)") : QStringLiteral("VX-140 (OLVA)");
}

// The host's byte that opens the work on the wire.
std::uint8_t first_byte_of(Work work)
{
    // A RAM load falls through to codes::ram_load. The observer in run_work takes the first
    // host-to-programmer byte equal to this value as the moment the work began on the wire.
    return work == Work::kirn_burn ? codes::kirn_burn : work == Work::olva_burn ? codes::olva_burn : codes::ram_load;
}

// The log line that marks the work as ended. Bench::completed waits for it, because a burn goes on
// in the programmer after the window's command has returned.
QString completion_text(Work work)
{
    return work == Work::kirn_burn   ? burn_completed_text(BurnKind::kirn)
           : work == Work::olva_burn ? burn_completed_text(BurnKind::olva)
                                     : ram_load_completed_text();
}

// Empty lines are skipped, so sizes and positions taken from this list count only written lines.
QStringList log_lines(Window& window)
{
    return window.left_label->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Returns an empty string when the file cannot be opened for writing. The dialog then gets an
// empty name, and Bench::ready stays false because no key content loads.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// Arms a handler for the next modal file dialog. It types the path into the dialog's name box and
// presses Return, as an operator would. It has to be armed before the call that opens the dialog,
// because that call blocks until the dialog closes.
void choose_file_in_dialog(const QString& path)
{
    on_next_modal<QFileDialog>([path](QFileDialog* dialog) {
        auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A failing QVERIFY here returns from the lambda only, so the test is marked failed and
        // the path is never typed.
        QVERIFY(name_box);
        name_box->setText(path);
        QTest::keyClick(name_box, Qt::Key_Return);
    });
}

// Arms a click on Yes in the next message box. This answers the confirmation that choice() raises
// before a burn.
void answer_yes()
{
    on_next_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
}

// What the programmer received apart from the monitor's identification requests.
Bytes command_bytes(const sim::VirtualProgrammer& programmer)
{
    // Every byte equal to codes::identify is dropped, wherever it stands. The monitor's periodic
    // identification requests then cannot make the wire bytes of two runs differ by their timing.
    Bytes bytes;
    for (std::uint8_t b : programmer.received_bytes())
        if (b != codes::identify)
            bytes.push_back(b);
    return bytes;
}

bool contains_byte(const Bytes& bytes, std::uint8_t byte)
{
    return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
}

// Opens a second Record on the same target, with default settings, to read what the window writes.
// On failure it prints the error and returns null, so the caller's QVERIFY fails with the reason
// already in the log.
std::unique_ptr<Record> open_reader(const QString& target)
{
    QString error;
    std::unique_ptr<Record> record = Record::open(target, RecordSettings{}, error);
    if (!record)
        qWarning("cannot open %s: %s", qPrintable(target), qPrintable(error));
    return record;
}

// The run_id in this identity is what each row written by the window must carry. The tests compare
// it through record.identity().run_id.
RunIdentity bench_identity()
{
    return run_identity(station, operator_name);
}

// Hex-encoded SHA-256 of the file as it is now, or an empty array if the file cannot be read. Rows
// must store the same digest as key_file_sha256.
QByteArray sha256_of_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A window on one virtual programmer whose chip has been identified, with the
// key file loaded through the file dialog as an operator loads it.
struct Bench {
    // The chip and serial number are set before the Window is built, so the window's first scan
    // identifies them. Serial 7 is what rows later show as "007". ready stays false if the label
    // never appears within 5 s or no key content loads.
    Bench(Work work, const QString& key_file, WindowRecord* record, Timing timing = fast_timing()) : work(work)
    {
        programmer.set_chip(chip_of(work));
        programmer.set_serial_number(7);
        // Long enough for the test to look at the record while it burns.
        programmer.set_burn_ticks(8, std::chrono::milliseconds(80));
        window = std::make_unique<Window>(timing, scan_of({&programmer}), record);
        // window->label is tested before it is used, because the label may not exist yet while
        // qWaitFor spins the event loop.
        ready = QTest::qWaitFor([&] { return window->label && window->label->text() == chip_label_of(work); }, 5000);
        if (!ready)
            return;
        // The dialog handler must be armed before set_path() opens the dialog.
        choose_file_in_dialog(key_file);
        window->set_path();
        // An empty or unreadable key file leaves the bench not ready. Each test checks ready
        // before starting work.
        ready = window->file_content.size() > 0;
    }

    // Starts the work and returns once its command has ended (a burn then
    // goes on in the programmer, followed by the monitor).
    void start()
    {
        // A burn needs the operator's Yes before choice() goes on, so the answer is armed first. A
        // RAM load asks nothing.
        if (is_burn(work)) {
            answer_yes();
            window->choice();
        } else {
            window->insert_configuration();
        }
    }

    bool completed()
    {
        // Waits up to 5 s for the completion line anywhere in the log, not only as the last line.
        // Record lines may follow the completion line.
        return QTest::qWaitFor([&] { return log_lines(*window).contains(completion_text(work)); }, 5000);
    }

    Work work;
    // The programmer is declared before the window, so it is destroyed after it. The window never
    // outlives the simulated device it talks to.
    sim::VirtualProgrammer programmer;
    // Held by pointer so that the window is created only after the programmer has been configured
    // in the constructor.
    std::unique_ptr<Window> window;
    bool ready = false;
};

// The work done once: what went on the wire, what the log pane shows, and
// (with a record) the rows as they stood when its first byte reached the
// programmer and while the chip burnt.
struct WorkRun {
    // Bytes the programmer received during the work, with identification requests removed.
    Bytes wire;
    QStringList log;
    bool first_byte_seen = false;
    // Rows the reader saw at the moment the opening byte reached the programmer. These show
    // whether a burn's row was begun before anything went out.
    QList<StoredRow> rows_at_first_byte;
    QList<StoredRow> rows_while_burning;
    // Rows read while burning count as taken during the burn only if the programmer is still
    // burning after they have been read.
    bool burning_after_that = false;
};

// Runs one work on a fresh bench. When reader is null, no rows are captured and only the wire and
// the log are kept. A failing QVERIFY returns from this helper only, so callers check
// QTest::currentTestFailed() afterwards.
void run_work(Work work, const QString& key_file, WindowRecord* record, Record* reader, WorkRun& run)
{
    Bench bench(work, key_file, record);
    QVERIFY(bench.ready);
    // The mutex keeps the first-byte capture to a single call, even if wire events come from more
    // than one thread.
    std::mutex mutex;
    bench.programmer.set_wire_observer([&](const sim::WireEvent& event) {
        // Only bytes sent from host to programmer and equal to the work's opening byte count.
        // Replies and other requests are ignored.
        if (event.direction != sim::WireDirection::host_to_sim || event.value != first_byte_of(work))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (run.first_byte_seen)
            return;
        run.first_byte_seen = true;
        // The snapshot is taken inside the observer, so it shows the record as it stood when the
        // request arrived, before the programmer could answer.
        if (reader)
            run.rows_at_first_byte = reader->rows();
    });
    // Clearing here means the captured wire holds only this work's bytes, not those sent while the
    // window came up.
    bench.programmer.clear_received();
    bench.start();
    // Without a reader there is nothing to snapshot. A RAM load has no burning phase.
    if (is_burn(work) && reader) {
        QTRY_VERIFY_WITH_TIMEOUT(bench.programmer.burning(), 2000);
        run.rows_while_burning = reader->rows();
        // If this is false, the burn had already ended before the rows were read, and the "while
        // burning" snapshot cannot be trusted.
        run.burning_after_that = bench.programmer.burning();
    }
    QVERIFY(bench.completed());
    // Detached before the results are read, so no later wire event touches run or the local mutex.
    bench.programmer.set_wire_observer(nullptr);
    run.wire = command_bytes(bench.programmer);
    run.log = log_lines(*bench.window);
}

// A write lock on an SQLite record, taken by another connection, as another
// process writing for a long time would hold it.
class DatabaseHold {
public:
    explicit DatabaseHold(const QString& path) : path_(path) {}
    ~DatabaseHold() { release(); }

    bool take()
    {
        // Uses its own named connection, so the lock is held by a database handle separate from
        // the record's.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection());
        db.setDatabaseName(path_);
        if (!db.open())
            return false;
        // Set as soon as the database opens, even if BEGIN EXCLUSIVE then fails. release() still
        // rolls back and removes the connection.
        held_ = true;
        // An exclusive SQLite transaction keeps other connections from writing until it ends. The
        // record's writes therefore meet a busy database.
        return QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    void release()
    {
        if (!held_)
            return;
        held_ = false;
        {
            // The handle lives in an inner scope, so it is gone before removeDatabase. Qt warns
            // when a connection is removed while a handle to it is still alive.
            QSqlDatabase db = QSqlDatabase::database(connection());
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        // Once the connection is removed, take() can add it again under the same name.
        QSqlDatabase::removeDatabase(connection());
    }

private:
    static QString connection() { return QStringLiteral("another writer"); }
    const QString path_;
    bool held_ = false;
};

} // namespace

// Lets Work be used as a QTest column type and read back with QFETCH.
Q_DECLARE_METATYPE(Work)

// The window's --record: its burns and RAM loads get the rows vostrel-cli
// writes, a burn's begun before its first byte, and nothing else changes.
class TestWindowRecord : public QObject {
    Q_OBJECT
private slots:
    // Each row's key file is written once and used for both runs of the test, so the two runs burn
    // or load the same keys.
    void a_burn_or_a_ram_load_leaves_its_row_and_the_same_bytes_data()
    {
        QTest::addColumn<Work>("work");
        QTest::addColumn<QByteArray>("keys");
        QTest::newRow("KIRN burn") << Work::kirn_burn << QByteArray("5\n17\n63\n5\n");
        QTest::newRow("OLVA burn") << Work::olva_burn << QByteArray("3\n7\n369\n");
        QTest::newRow("RAM load") << Work::ram_load << QByteArray("0\n200\n");
    }
    // The work runs once without a record and once with one. Then the wire, the log and the single
    // stored row are compared field by field.
    void a_burn_or_a_ram_load_leaves_its_row_and_the_same_bytes()
    {
        QFETCH(Work, work);
        QFETCH(QByteArray, keys);
        QTemporaryDir dir;
        const QString key_file = write_file(dir, "keys.txt", keys);

        WorkRun plain;
        run_work(work, key_file, nullptr, nullptr, plain);
        // run_work's QVERIFY only left the helper. This check stops the test before it goes on
        // with half-filled results.
        if (QTest::currentTestFailed())
            return;

        const QString target = dir.filePath("rows.sqlite");
        WindowRecord record(target, bench_identity(), fast_timing());
        // The record opens on its own schedule. The work must not start before it can take rows.
        QVERIFY(record.wait_opened(5000));
        const std::unique_ptr<Record> reader = open_reader(target);
        QVERIFY(reader);
        WorkRun recorded;
        run_work(work, key_file, &record, reader.get(), recorded);
        if (QTest::currentTestFailed())
            return;

        // The record changes nothing the programmer receives or the operator reads.
        QVERIFY(!plain.wire.empty());
        QCOMPARE(recorded.wire, plain.wire);
        QCOMPARE(recorded.log, plain.log);

        QVERIFY(recorded.first_byte_seen);
        const QList<StoredRow> rows = reader->rows();
        QCOMPARE(rows.size(), 1);
        const RecordRow& row = rows.first().row;
        if (is_burn(work)) {
            // Begun before the first byte, still begun while the chip burns,
            // and that same row finished once the programmer reported the end.
            QCOMPARE(recorded.rows_at_first_byte.size(), 1);
            // A burn's row exists and is begun (started) before its request reaches the
            // programmer.
            QCOMPARE(recorded.rows_at_first_byte.first().row.result, RecordResult::started);
            QCOMPARE(recorded.rows_while_burning.size(), 1);
            QCOMPARE(recorded.rows_while_burning.first().row.result, RecordResult::started);
            QVERIFY(recorded.burning_after_that);
            // The same row_uid shows that the begun row was finished in place, not replaced by a
            // second row.
            QCOMPARE(rows.first().row_uid, recorded.rows_at_first_byte.first().row_uid);
        } else {
            // A RAM load's row is written once it has ended.
            QVERIFY(recorded.rows_at_first_byte.isEmpty());
        }
        QCOMPARE(row.command, is_burn(work) ? QStringLiteral("burn") : QStringLiteral("load"));
        QCOMPARE(row.result, RecordResult::passed);
        QCOMPARE(row.reason, QString());
        QCOMPARE(row.chip, work == Work::kirn_burn ? QStringLiteral("KIRN") : QStringLiteral("OLVA"));
        // Serial number 7, set by Bench, is stored as "007".
        QCOMPARE(row.serial_number, QStringLiteral("007"));
        QCOMPARE(row.firmware_version, QStringLiteral("2.3"));
        // The row keeps the key file's absolute path, even though the test passed the path as it
        // stood.
        QCOMPARE(row.key_file, QFileInfo(key_file).absoluteFilePath());
        QCOMPARE(row.key_file_sha256, QString::fromLatin1(sha256_of_file(key_file)));
        QCOMPARE(row.station, station);
        QCOMPARE(row.operator_name, operator_name);
        QCOMPARE(row.run_id, record.identity().run_id);
        QCOMPARE(row.program_version, QStringLiteral(VOSTREL_VERSION));
        // The duration must be positive, so a row that kept a zero duration fails here.
        QVERIFY(row.duration_ms > 0);
        QVERIFY(!row.port.isEmpty());
        // Closing flushes the record. It must finish within 5 s.
        QVERIFY(record.close(5000));
    }

    // Each row names a cut, the reason code the finished row must carry, and the start of the log
    // line the window writes. The last row has empty strings because its row is expected to stay
    // begun.
    void a_burn_that_ends_short_is_failed_data()
    {
        QTest::addColumn<Work>("work");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("log_start");
        QTest::newRow("KIRN, no answer to the burn request") << Work::kirn_burn << "no answer"
                                                             << "no_reply"
                                                             << "Команда «Прожечь» прервана: ";
        QTest::newRow("OLVA, port lost while the chip burns") << Work::olva_burn << "lost while burning"
                                                              << "lost"
                                                              << "Прожиг прерван: нет связи с программатором";
        QTest::newRow("KIRN, the programmer stops reporting") << Work::kirn_burn << "silent while burning"
                                                              << "burn_not_completed"
                                                              << "Прожиг не завершён";
        // Not followed to its end, the burn keeps its row begun, as a run that
        // died leaves it: the next run on this programmer sets the chip aside.
        QTest::newRow("KIRN, the window closes while the chip burns")
            << Work::kirn_burn << "window closed while burning"
            << ""
            << "";
    }
    // Each cut is made at the point its row names: before any answer, or while the chip burns.
    void a_burn_that_ends_short_is_failed()
    {
        QFETCH(Work, work);
        QFETCH(QString, cut);
        QFETCH(QString, reason);
        QFETCH(QString, log_start);
        QTemporaryDir dir;
        const QString target = dir.filePath("rows.sqlite");
        WindowRecord record(target, bench_identity(), fast_timing());
        QVERIFY(record.wait_opened(5000));
        const std::unique_ptr<Record> reader = open_reader(target);
        QVERIFY(reader);
        Bench bench(work, write_file(dir, "keys.txt", "5\n6\n7\n"), &record);
        QVERIFY(bench.ready);
        sim::VirtualProgrammer& programmer = bench.programmer;
        // With the burn request unanswered, the command ends without the programmer ever burning.
        // The rows are not checked mid-burn for this cut.
        if (cut == "no answer")
            programmer.withhold_reply_to(codes::kirn_burn);
        bench.start();
        // For the other cuts, the test waits until the chip burns and checks that exactly one
        // begun row exists before it cuts anything.
        if (cut != "no answer") {
            QTRY_VERIFY_WITH_TIMEOUT(programmer.burning(), 2000);
            QCOMPARE(reader->rows().size(), 1);
            QCOMPARE(reader->rows().first().row.result, RecordResult::started);
            if (cut == "lost while burning")
                programmer.unplug();
            else if (cut == "silent while burning")
                programmer.set_silent(true);
            else
                bench.window->close();
        }
        // The log prefix is placed into a regular expression as it stands. On timeout the whole
        // log is printed, which shows what the window did say.
        if (!log_start.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(!log_lines(*bench.window).filter(QRegularExpression("^" + log_start)).isEmpty(),
                                      qPrintable(log_lines(*bench.window).join('\n')), 5000);
        // Reads the first row's result. It is only called once a row is known to exist.
        const auto finished = [&] { return reader->rows().first().row.result != RecordResult::started; };
        // When the window closes mid-burn, closing the record must still leave the row as started,
        // as if the run had died.
        if (reason.isEmpty()) {
            QVERIFY(record.close(5000));
            const QList<StoredRow> rows = reader->rows();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().row.result, RecordResult::started);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 5000);
        const QList<StoredRow> rows = reader->rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row.result, RecordResult::failed);
        QCOMPARE(rows.first().row.reason, reason);
        QCOMPARE(rows.first().row.command, QStringLiteral("burn"));
        // The burn's end is said once, by the window's own line: the record adds none.
        QVERIFY(log_lines(*bench.window).filter("журнал учёта").isEmpty());
    }

    // One row for each stage at which the record can fail: opening, beginning a burn's row,
    // finishing it.
    void a_record_that_fails_is_said_and_a_burn_without_its_row_is_not_started_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("the record cannot be opened") << "open";
        QTest::newRow("the burn's row cannot be begun") << "begin";
        QTest::newRow("the burn's row cannot be finished") << "finish";
    }
    void a_record_that_fails_is_said_and_a_burn_without_its_row_is_not_started()
    {
        QFETCH(QString, failure);
        QTemporaryDir dir;
        Timing timing = fast_timing();
        // The busy bound is kept short so that a held database turns into a refusal quickly.
        timing.record_busy_bound = 300;
        // The "missing" folder does not exist in the temporary directory, so the record cannot
        // open its file there.
        const QString target = dir.filePath(failure == "open" ? "missing/rows.sqlite" : "rows.sqlite");
        WindowRecord record(target, bench_identity(), timing);
        // wait_opened reports false only in the "open" case.
        QCOMPARE(record.wait_opened(5000), failure != "open");
        Bench bench(Work::kirn_burn, write_file(dir, "keys.txt", "5\n6\n"), &record, timing);
        QVERIFY(bench.ready);
        // When the record cannot be opened, the window says so in its log and names the target
        // path.
        if (failure == "open")
            QTRY_VERIFY_WITH_TIMEOUT(!log_lines(*bench.window)
                                          .filter(QRegularExpression("^Журнал учёта не открыт: "
                                                                     ".*missing/rows.sqlite"))
                                          .isEmpty(),
                                     5000);

        // Another writer holds the database for longer than a busy one is waited for.
        DatabaseHold hold(target);
        // For "begin", the lock is taken before the burn starts, so the burn's row cannot be
        // begun.
        if (failure == "begin")
            QVERIFY(hold.take());
        // Only lines written after this point are compared below.
        const int lines_before = log_lines(*bench.window).size();
        bench.programmer.clear_received();
        bench.start();
        if (failure == "finish") {
            // The burn went ahead; when it has ended its row cannot be
            // finished, and the log says so after the completion line.
            QTRY_VERIFY_WITH_TIMEOUT(bench.programmer.burning(), 2000);
            // The lock is taken only once the chip burns. The row was begun, but it cannot be
            // finished.
            QVERIFY(hold.take());
            QVERIFY(bench.completed());
            QTRY_VERIFY_WITH_TIMEOUT(
                log_lines(*bench.window).last().startsWith("Результат не записан в журнал учёта: "), 5000);
            const QStringList lines = log_lines(*bench.window).mid(lines_before);
            // Exactly two new lines: the completion line, then the failure line that the wait
            // above found last.
            QCOMPARE(lines, (QStringList{completion_text(Work::kirn_burn), lines.last()}));
            QVERIFY(contains_byte(command_bytes(bench.programmer), codes::kirn_burn));
            hold.release();
            const std::unique_ptr<Record> reader = open_reader(target);
            QVERIFY(reader);
            QCOMPARE(reader->rows().size(), 1);
            // With the lock gone, the row the burn began is still started. Finishing it was not
            // retried by the time the reader looks.
            QCOMPARE(reader->rows().first().row.result, RecordResult::started);
            return;
        }
        // Nothing was burnt: the burn's request never went out, and the log says why.
        const QStringList lines = log_lines(*bench.window).mid(lines_before);
        // One line and nothing sent: a burn whose row cannot be begun is refused before its
        // request goes out.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("Прожиг не начат: запись о нём не внесена в журнал учёта ("),
                 qPrintable(lines.first()));
        QVERIFY(!contains_byte(command_bytes(bench.programmer), codes::kirn_burn));
        QVERIFY(!bench.programmer.burning());
        // An unopened record takes no rows later either, so there is no second attempt to check.
        if (failure == "open")
            return;

        // Once the record takes rows again, the same burn goes ahead and is recorded.
        hold.release();
        // The same bench and key file are used. The refused attempt left no row, so the size check
        // below expects one.
        bench.start();
        QVERIFY(bench.completed());
        const std::unique_ptr<Record> reader = open_reader(target);
        QVERIFY(reader);
        QTRY_VERIFY_WITH_TIMEOUT(!reader->rows().isEmpty() && reader->rows().first().row.result == RecordResult::passed,
                                 5000);
        QCOMPARE(reader->rows().size(), 1);
    }

    // A CSV record keeps no begun row: the burn's one line is written at its end.
    void a_csv_record_gets_one_line_per_burn()
    {
        // The CSV target is chosen by the file's ".csv" suffix, while the other tests use
        // ".sqlite".
        QTemporaryDir dir;
        const QString target = dir.filePath("rows.csv");
        WindowRecord record(target, bench_identity(), fast_timing());
        QVERIFY(record.wait_opened(5000));
        Bench bench(Work::olva_burn, write_file(dir, "keys.txt", "3\n4\n"), &record);
        QVERIFY(bench.ready);
        bench.start();
        QVERIFY(bench.completed());
        const std::unique_ptr<Record> reader = open_reader(target);
        QVERIFY(reader);
        // The line may reach the file after the completion line shows, so the row count is waited
        // for.
        QTRY_COMPARE_WITH_TIMEOUT(reader->rows().size(), 1, 5000);
        const RecordRow row = reader->rows().first().row;
        QCOMPARE(row.command, QStringLiteral("burn"));
        QCOMPARE(row.result, RecordResult::passed);
        QCOMPARE(row.chip, QStringLiteral("OLVA"));
        QCOMPARE(row.key_file_sha256, QString::fromLatin1(sha256_of_file(dir.filePath("keys.txt"))));
        QVERIFY(log_lines(*bench.window).filter("журнал учёта").isEmpty());
        QVERIFY(record.close(5000));
    }

    // The programmer never answers the load request. The failed row is read as soon as start()
    // returns, with no wait, so it must be written by then.
    void a_ram_load_the_programmer_does_not_answer_is_failed()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("rows.sqlite");
        WindowRecord record(target, bench_identity(), fast_timing());
        QVERIFY(record.wait_opened(5000));
        Bench bench(Work::ram_load, write_file(dir, "keys.txt", "1\n2\n"), &record);
        QVERIFY(bench.ready);
        bench.programmer.withhold_reply_to(codes::ram_load);
        bench.start();
        const std::unique_ptr<Record> reader = open_reader(target);
        QVERIFY(reader);
        const QList<StoredRow> rows = reader->rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row.command, QStringLiteral("load"));
        QCOMPARE(rows.first().row.result, RecordResult::failed);
        QCOMPARE(rows.first().row.reason, QStringLiteral("no_reply"));
        QCOMPARE(rows.first().row.chip, QStringLiteral("OLVA"));
        // No RAM vector reached the programmer.
        QVERIFY(bench.programmer.last_ram_vector().empty());
        QVERIFY(log_lines(*bench.window).filter("журнал учёта").isEmpty());
    }

    // The record cannot open. A RAM load is not held back for its row, unlike a burn.
    void a_ram_load_goes_ahead_when_its_row_cannot_be_written()
    {
        QTemporaryDir dir;
        Timing timing = fast_timing();
        WindowRecord record(dir.filePath("missing/rows.sqlite"), bench_identity(), timing);
        QVERIFY(!record.wait_opened(5000));
        Bench bench(Work::ram_load, write_file(dir, "keys.txt", "1\n2\n"), &record, timing);
        QVERIFY(bench.ready);
        bench.programmer.clear_received();
        bench.start();
        QVERIFY(bench.completed());
        QVERIFY(contains_byte(command_bytes(bench.programmer), codes::ram_load));
        // The programmer received a RAM vector of 370 bytes from the two-key file.
        QCOMPARE(bench.programmer.last_ram_vector().size(), std::size_t(370));
        // Exactly one line reports the unwritten row.
        QCOMPARE(log_lines(*bench.window).filter(QRegularExpression("^Результат не записан в журнал учёта: ")).size(),
                 1);
    }

    // A begun burn row from another run is written directly. Its serial number and chip match the
    // bench programmer (7, KIRN), while its port is a different one.
    void a_burn_a_dead_run_left_begun_on_this_programmer_is_closed_and_this_burn_held_back()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("rows.sqlite");
        {
            // open_reader creates the SQLite file here. The writer is closed at the end of the
            // scope, before the window's record opens the same file.
            const std::unique_ptr<Record> dead = open_reader(target);
            QVERIFY(dead);
            RecordRow row;
            row.run_id = QStringLiteral("a-run-that-died");
            // Dated an hour back, so the dead run's burn begins before anything the window does.
            row.time_utc = QDateTime::currentDateTimeUtc().addSecs(-3600);
            row.command = QStringLiteral("burn");
            row.port = QStringLiteral("/dev/ttyUSB9");
            row.serial_number = QStringLiteral("007");
            row.chip = QStringLiteral("KIRN");
            row.result = RecordResult::started;
            row.station = station;
            row.operator_name = operator_name;
            dead->begin(row);
            QVERIFY(dead->close(5000));
        }
        WindowRecord record(target, bench_identity(), fast_timing());
        QVERIFY(record.wait_opened(5000));
        Bench bench(Work::kirn_burn, write_file(dir, "keys.txt", "9\n"), &record);
        QVERIFY(bench.ready);
        bench.programmer.clear_received();
        const int lines_before = log_lines(*bench.window).size();
        bench.start();
        // The chip on the board may be the dead run's: this burn is held back
        // with nothing sent, and the log tells the operator to set it aside.
        const QStringList said = log_lines(*bench.window).mid(lines_before);
        // Two lines: one naming the earlier burn with its port, one refusing this burn.
        QCOMPARE(said.size(), 2);
        QVERIFY2(said.first().startsWith("Прожиг на этом программаторе, начатый ") &&
                     said.first().contains("/dev/ttyUSB9"),
                 qPrintable(said.first()));
        QVERIFY2(said.last().startsWith("Прожиг не начат: "), qPrintable(said.last()));
        QVERIFY(!contains_byte(command_bytes(bench.programmer), codes::kirn_burn));
        QVERIFY(!bench.programmer.burning());
        const std::unique_ptr<Record> reader = open_reader(target);
        QVERIFY(reader);
        QList<StoredRow> rows = reader->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().row.run_id, QStringLiteral("a-run-that-died"));
        // The dead run's row is closed as interrupted with reason process_ended. The refused burn
        // gets its own failed row under this run's id.
        QCOMPARE(rows.first().row.result, RecordResult::interrupted);
        QCOMPARE(rows.first().row.reason, QStringLiteral("process_ended"));
        QCOMPARE(rows.last().row.result, RecordResult::failed);
        QCOMPARE(rows.last().row.reason, QStringLiteral("earlier_burn_unfinished"));
        QCOMPARE(rows.last().row.run_id, record.identity().run_id);

        // The earlier burn now closed, the operator's next burn goes ahead.
        bench.start();
        QVERIFY(bench.completed());
        // The key file held only 9, so exactly that key was burnt.
        QCOMPARE(bench.programmer.last_burnt_keys(), Bytes{9});
        QTRY_VERIFY_WITH_TIMEOUT(reader->rows().size() == 3 && reader->rows().last().row.result == RecordResult::passed,
                                 5000);
        // The earlier burn's port is reported once. The second burn does not mention it again.
        QCOMPARE(log_lines(*bench.window).filter("/dev/ttyUSB9").size(), 1);
    }

    // A PostgreSQL record whose server goes away while a chip burns: the burn
    // is not stopped, its row waits in the local spool, the log pane says so,
    // and the rows reach the server once it is back.
    void a_record_server_lost_while_a_chip_burns_keeps_the_rows_and_says_so()
    {
        PostgresCluster cluster;
        QString error;
        // The cluster is created by the test itself. On failure, its error is printed.
        QVERIFY2(cluster.create(error), qPrintable(error));
        QVERIFY(cluster.create_database(QStringLiteral("bench")));
        const QString url = cluster.url(QStringLiteral("bench"));
        QTemporaryDir dir;
        // The spool of a lost server lives under the state folder.
        const QByteArray state_home = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
        Timing timing = fast_timing();
        // A long busy bound and a short reconnect interval, so the server's return is noticed well
        // within the waits below.
        timing.record_busy_bound = 3000;
        timing.record_reconnect_interval = 200;
        {
            // The record and the bench live in this scope, so both are gone before XDG_STATE_HOME
            // is restored.
            WindowRecord record(url, bench_identity(), timing);
            QVERIFY(record.wait_opened(10000));
            Bench bench(Work::kirn_burn, write_file(dir, "keys.txt", "4\n8\n"), &record, timing);
            QVERIFY(bench.ready);

            bench.start();
            QTRY_VERIFY_WITH_TIMEOUT(bench.programmer.burning(), 2000);
            // The server stops after the burn has begun, so only the finishing of its row meets
            // the lost server.
            QVERIFY(cluster.stop());
            QVERIFY(bench.completed());
            // The log shows the target through masked_target, not the raw URL. The check below
            // makes sure the password never appears.
            const QString spooling_start = "Сервер журнала учёта " + masked_target(url) + " недоступен: ";
            QTRY_VERIFY2_WITH_TIMEOUT(log_lines(*bench.window).last().startsWith(spooling_start),
                                      qPrintable(log_lines(*bench.window).join('\n')), 5000);

            // No burn is begun while the server is lost: the record cannot
            // tell whether this programmer's last burn ended.
            const int lines_before = log_lines(*bench.window).size();
            bench.programmer.clear_received();
            bench.start();
            const QStringList held_back = log_lines(*bench.window).mid(lines_before);
            QCOMPARE(held_back.size(), 1);
            QVERIFY2(held_back.first().startsWith("Прожиг не начат: запись о нём не внесена в журнал учёта ("),
                     qPrintable(held_back.first()));
            QVERIFY(!contains_byte(command_bytes(bench.programmer), codes::kirn_burn));

            // The server comes back. The spooled row is expected to reach it without the window
            // doing anything.
            QVERIFY(cluster.start());
            // A reader of its own spool, which leaves the window's to the window.
            RecordSettings reader_settings;
            reader_settings.spool_folder = dir.filePath("reader-spool");
            QString reader_error;
            const std::unique_ptr<Record> reader = Record::open(url, reader_settings, reader_error);
            QVERIFY2(reader, qPrintable(reader_error));
            // This wait is longer, since the spooled row reaches the server only on a reconnect
            // attempt.
            QTRY_VERIFY_WITH_TIMEOUT(
                reader->rows().size() == 1 && reader->rows().last().row.result == RecordResult::passed, 15000);
            // The server back, the window's next row goes to it, and the log says so.
            const int lines_then = log_lines(*bench.window).size();
            // The next burn's row goes straight to the server. The log says so before the
            // completion line.
            bench.start();
            QTRY_COMPARE_WITH_TIMEOUT(
                log_lines(*bench.window).mid(lines_then),
                (QStringList{"Сервер журнала учёта " + masked_target(url) + " снова принимает записи",
                             completion_text(Work::kirn_burn)}),
                5000);
            QTRY_VERIFY_WITH_TIMEOUT(
                reader->rows().size() == 2 && reader->rows().last().row.result == RecordResult::passed, 5000);
            const QList<StoredRow> rows = reader->rows();
            QCOMPARE(rows.size(), 2);
            for (const StoredRow& stored : rows)
                QCOMPARE(stored.row.result, RecordResult::passed);
            // No log line may carry the cluster's password, whatever went wrong.
            QVERIFY(!log_lines(*bench.window).join('\n').contains(PostgresCluster::password()));
            QVERIFY(reader->close(5000));
            QVERIFY(record.close(5000));
        }
        // Restores the environment to what it was, unsetting the variable if it had been empty.
        if (state_home.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", state_home);
    }

    // Each row gives an argument list, what must be left for Qt, the three parsed values, and the
    // expected error text. When there is an error, only the error is compared.
    void the_record_options_are_taken_before_qt_sees_them_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("left_for_qt");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("operator_name");
        QTest::addColumn<QString>("error");
        // Arguments meant for Qt pass through untouched.
        QTest::newRow("none") << QStringList{"-platform", "offscreen"} << QStringList{"-platform", "offscreen"} << ""
                              << ""
                              << ""
                              << "";
        // Both "--name value" and "--name=value" are accepted. A value starting with a dash, as in
        // "-anna", is still taken as the value.
        QTest::newRow("all three, both forms")
            << QStringList{"-style", "fusion", "--record", "line.sqlite", "--station=bench 3", "--operator", "-anna"}
            << QStringList{"-style", "fusion"} << "line.sqlite"
            << "bench 3"
            << "-anna"
            << "";
        QTest::newRow("a record with no value") << QStringList{"--record"} << QStringList{} << ""
                                                << ""
                                                << ""
                                                << "--record needs a file name or a postgresql:// URL";
        // "--record=" gives an empty value, which is refused. The following "x" is not taken in
        // its place.
        QTest::newRow("an empty record") << QStringList{"--record=", "x"} << QStringList{} << ""
                                         << ""
                                         << ""
                                         << "--record needs a file name or a postgresql:// URL";
        // Naming rows without a record to put them in is an error.
        QTest::newRow("a station without a record") << QStringList{"--station", "bench-3"} << QStringList{} << ""
                                                    << ""
                                                    << ""
                                                    << "--station and --operator name the rows of a --record";
        // The tab in "an\tna" is the third character. The message gives its code point and its
        // 1-based position.
        QTest::newRow("an operator with a tab")
            << QStringList{"--record", "a.csv", "--operator", "an\tna"} << QStringList{} << ""
            << ""
            << ""
            << "--operator holds a control character (U+0009 at character 3); a name is plain text, with no "
               "newline, tab or escape";
        QTest::newRow("a station with a newline")
            << QStringList{"--record", "a.csv", "--station", "b\n"} << QStringList{} << ""
            << ""
            << ""
            << "--station holds a control character (U+000A at character 2); a name is plain text, with no "
               "newline, tab or escape";
    }
    // Builds argv the way main receives it: the program name first, a null pointer last.
    // take_record_options removes its own options by changing argc and argv in place.
    void the_record_options_are_taken_before_qt_sees_them()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, left_for_qt);
        QFETCH(QString, record);
        QFETCH(QString, station);
        QFETCH(QString, operator_name);
        QFETCH(QString, error);
        // storage is filled completely before any data() pointer is taken. A later push_back could
        // move the bytes those pointers point to.
        std::vector<QByteArray> storage{QByteArray("vostrel")};
        for (const QString& argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // argc excludes the trailing null, as in main.
        int argc = static_cast<int>(argv.size()) - 1;
        const ParsedRecordOptions parsed = take_record_options(argc, argv.data());
        QCOMPARE(parsed.error, error);
        if (!error.isEmpty())
            return;
        QStringList left;
        for (int i = 1; i < argc; ++i)
            left << QString::fromLocal8Bit(argv[std::size_t(i)]);
        QCOMPARE(left, left_for_qt);
        // After options are removed, the array must still be null-terminated at the new argc.
        QCOMPARE(argv[std::size_t(argc)], nullptr);
        QCOMPARE(parsed.options.record, record);
        QCOMPARE(parsed.options.station, station);
        QCOMPARE(parsed.options.operator_name, operator_name);
    }

    // Runs the built program itself, to check that the record file is made only when --record is
    // given.
    void the_program_opens_its_record_only_when_given_one()
    {
        QTemporaryDir dir;
        QTemporaryDir work;
        // A name with a control character is refused before a display is looked for.
        QProcess refused;
        // The station name holds an escape character, which must be refused before the program
        // looks for a display.
        refused.start(QStringLiteral(VOSTREL_PATH), {"--record", dir.filePath("rows.sqlite"), "--station", "a\x1b[2J"});
        QVERIFY(refused.waitForFinished(10000));
        // A refused option ends the program with exit code 2, and it writes nothing into the
        // target folder.
        QCOMPARE(refused.exitCode(), 2);
        QVERIFY(
            QString::fromLocal8Bit(refused.readAllStandardError()).startsWith("vostrel: --station holds a control"));
        QVERIFY(QDir(dir.path()).isEmpty());

        // Each pass starts the program once: first without a record, then with one.
        for (const bool given : {false, true}) {
            QProcess window;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // A separate trace file for each pass. A non-empty trace file is taken as the sign
            // that the program is up.
            env.insert(QStringLiteral("VOSTREL_UI_TRACE"), work.filePath(given ? "given.trace" : "plain.trace"));
            window.setProcessEnvironment(env);
            // The record name given is relative, so the file lands in the watched folder.
            window.setWorkingDirectory(dir.path());
            QStringList arguments;
            if (given)
                arguments << "--record"
                          << "rows.sqlite"
                          << "--station" << station;
            window.start(QStringLiteral(VOSTREL_PATH), arguments);
            QVERIFY(window.waitForStarted(10000));
            const QString trace = work.filePath(given ? "given.trace" : "plain.trace");
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trace) && QFileInfo(trace).size() > 0, 10000);
            if (given)
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("rows.sqlite")), 10000);
            else
                QTest::qWait(300);
            // The program is stopped from outside once its state has been checked.
            window.terminate();
            QVERIFY(window.waitForFinished(10000));
            if (!given)
                QVERIFY2(QDir(dir.path()).isEmpty(), qPrintable(QDir(dir.path()).entryList().join(' ')));
        }
    }
};

// Generates main() for this test object. The moc include below supplies the Q_OBJECT code for this
// file.
QTEST_MAIN(TestWindowRecord)
#include "test_window_record.moc"
