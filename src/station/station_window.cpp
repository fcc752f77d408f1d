// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_window.h"

#include <cstdio>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui_trace.h"
#include "record/target_mask.h"
#include "station/arming_panel.h"
#include "station/lane_tile.h"
#include "station/line_bar.h"
#include "station/line_view.h"
#include "station/station_record.h"
#include "station/station_run.h"
#include "station/tile_grid.h"

namespace {

// Writes one line to standard error under the program's name and flushes it at once, so the line
// is out even when the process then ends without waiting for anything else.
void say(const QString& line)
{
    std::fprintf(stderr, "vostrel-station: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

} // namespace

// Builds the start, busy and arming pages; the line page is added only in start_line(). Where it
// begins follows the options: a job file wins, then a key file with a chip kind goes straight to
// checking, and otherwise the start page waits for the operator.
StationWindow::StationWindow(const StationOptions& options, const Timing& timing, Survey survey, QWidget* parent)
    : QWidget(parent), options_(options), timing_(timing), survey_(std::move(survey)),
      trace_(UiTrace::from_environment()), pages_(new QStackedWidget(this)), start_(new StartPanel(pages_)),
      busy_(new QWidget(pages_)), busy_text_(new QLabel(busy_)), arming_(new ArmingPanel(pages_)),
      record_(new StationRecord(this)), bar_timer_(new QTimer(this))
{
    setWindowTitle(tr("Vostrel station"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    auto* busy_layout = new QVBoxLayout(busy_);
    QFont busy_font = busy_text_->font();
    busy_font.setPixelSize(22);
    busy_text_->setFont(busy_font);
    busy_text_->setTextFormat(Qt::PlainText);
    busy_text_->setWordWrap(true);
    busy_text_->setAlignment(Qt::AlignCenter);
    busy_layout->addWidget(busy_text_);
    for (QWidget* page : {static_cast<QWidget*>(start_), busy_, static_cast<QWidget*>(arming_)})
        pages_->addWidget(page);

    // The choice is read from the panel when the signal comes, so it holds whatever the operator
    // has edited by then.
    connect(start_, &StartPanel::chosen, this, [this] { begin(start_->choice()); });
    connect(arming_, &ArmingPanel::armed, this, &StationWindow::start_line);
    connect(arming_, &ArmingPanel::back, this, &StationWindow::back_to_start);
    connect(arming_, &ArmingPanel::look_again, this, &StationWindow::choose_ports);
    connect(record_, &StationRecord::opened, this, &StationWindow::record_opened);
    connect(record_, &StationRecord::closed, this, &StationWindow::record_closed);
    connect(bar_timer_, &QTimer::timeout, this, &StationWindow::refresh_bar);

    resize(1024, 680);
    // The start panel is filled from the options even when a job or a full choice skips it, so a
    // later return to the start page shows them.
    const StartPanel::Choice given{options_.key_file, options_.kind, options_.record, options_.no_record};
    start_->set_choice(given);
    if (!options_.job_file.isEmpty())
        begin_job();
    else if (!given.key_file.isEmpty() && given.kind)
        begin(given);
    else
        pages_->setCurrentWidget(start_);
}

// run_ is also a child of this window, but Qt would delete children only in the base destructor,
// in child order; deleting it here puts it before record_ in every case.
StationWindow::~StationWindow()
{
    // The lanes use the record: they go first.
    delete run_;
    run_ = nullptr;
}

StationWindow::Page StationWindow::page() const
{
    QWidget* current = pages_->currentWidget();
    if (current == start_)
        return Page::start;
    if (current == arming_)
        return Page::arming;
    // The line_ test keeps a null currentWidget() from matching a line page that does not exist
    // yet; any page not matched counts as busy.
    if (line_ && current == line_)
        return Page::line;
    return Page::busy;
}

QString StationWindow::busy_text() const
{
    return busy_text_->text();
}

void StationWindow::show_busy(const QString& text)
{
    busy_text_->setText(text);
    pages_->setCurrentWidget(busy_);
}

// Reads and checks the key file for the chosen kind; either failure puts its lines on the start
// page and stops there. On success, any job from an earlier run is dropped, so the arming rows and
// the quota are those of a key file.
void StationWindow::begin(const StartPanel::Choice& choice)
{
    QString error;
    std::optional<KeyInput> input = read_key_input(choice.key_file, error);
    if (!input) {
        start_->set_problem({tr("The key file cannot be used:"), error});
        pages_->setCurrentWidget(start_);
        return;
    }
    const KeyVerdict verdict = check_key_input(*input, *choice.kind);
    if (!verdict.passed) {
        start_->set_problem(
            QStringList{tr("The key file does not pass the %1 key check:").arg(key_kind_name(*choice.kind))} +
            verdict.failure_lines);
        pages_->setCurrentWidget(start_);
        return;
    }
    (*choice.kind == KeyKind::kirn ? input->kirn_keys : input->olva_keys) = verdict.keys;
    keys_ = std::move(input);
    kind_ = *choice.kind;
    job_.reset();
    record_target_ = choice.record;
    identity_ = run_identity(options_.station, options_.operator_name);
    open_record_then_choose_ports();
}

// Like begin(), but keys, kind and record all come from the job file and the options; nothing on
// the start panel is used.
void StationWindow::begin_job()
{
    QString error;
    std::optional<JobFile> job = read_job_file(options_.job_file, error);
    if (!job) {
        start_->set_problem({tr("The job cannot be used:"), error});
        pages_->setCurrentWidget(start_);
        return;
    }
    // Its quota is counted in the record, which only a database does across stations.
    const std::optional<RecordKind> target = record_kind(options_.record);
    // A quota above zero needs a record target that is given and is not CSV; with no target, or a
    // CSV one, the job is refused before anything opens.
    if (job->job.quota > 0 && (options_.record.isEmpty() || target == RecordKind::csv)) {
        start_->set_problem(
            {tr("The job stops at a quota of %n passed chip(s), counted in the record:", nullptr, job->job.quota),
             tr("give a database --record (an .sqlite or .db file, or a postgresql:// URL).")});
        pages_->setCurrentWidget(start_);
        return;
    }
    keys_ = job_key_input(*job);
    kind_ = job->job.kind;
    record_target_ = options_.record;
    identity_ = run_identity(options_.station, options_.operator_name);
    // name_job() reads the job before it is moved into job_ on the next line; the order matters.
    name_job(identity_, *job);
    job_ = std::move(job);
    open_record_then_choose_ports();
}

// Clears any old problem first. With no record target it goes straight to the ports; otherwise the
// busy page stays up until record_opened() answers.
void StationWindow::open_record_then_choose_ports()
{
    start_->set_problem({});
    if (record_target_.isEmpty()) {
        choose_ports();
        return;
    }
    show_busy(tr("Opening the record %1…\nNothing is sent before it answers. Closing the window gives up.")
                  .arg(masked_target(record_target_)));
    RecordSettings settings;
    settings.busy_bound_ms = timing_.record_busy_bound;
    settings.reconnect_interval_ms = timing_.record_reconnect_interval;
    record_->open(record_target_, settings, identity_.station, QString::fromLatin1(keys_->sha256_hex));
}

// When a stop came during the open, finish() has already run, so a late answer is dropped here.
void StationWindow::record_opened(bool ok)
{
    if (stop_asked_)
        return;
    if (!ok) {
        start_->set_problem({tr("The record cannot be opened:"), record_->error()});
        pages_->setCurrentWidget(start_);
        return;
    }
    choose_ports();
}

// Ports given on the command line are used as given, unless two of them name one programmer.
// Otherwise each call runs the survey again, which is how look_again rescans. Example: ttyUSB0
// usable and ttyUSB1 busy with a problem text gives ports_ = [ttyUSB0], and the problem is not
// shown because a port was found.
void StationWindow::choose_ports()
{
    ports_.clear();
    if (!options_.ports.isEmpty()) {
        if (const std::optional<NamedTwice> twice = one_programmer_named_twice(options_.ports)) {
            arming_->set_blocked(tr("%1 and %2 are one programmer (both lead to %3): give each port once.")
                                     .arg(twice->first, twice->second, twice->device),
                                 false);
            pages_->setCurrentWidget(arming_);
            return;
        }
        ports_ = options_.ports;
    } else {
        QStringList problems;
        for (const PortSurvey& s : survey_()) {
            // Placeholder entries are neither used nor reported. Unusable ports with an empty
            // problem text are dropped silently.
            if (s.placeholder)
                continue;
            if (s.verdict.state == PortState::usable)
                ports_ << s.verdict.port;
            else if (!port_problem_text(s.verdict).isEmpty())
                problems << port_problem_text(s.verdict);
        }
        if (ports_.isEmpty()) {
            problems.prepend(tr("No programmer found: the port scan found no usable serial port."));
            arming_->set_blocked(problems.join(QLatin1Char('\n')), true);
            pages_->setCurrentWidget(arming_);
            return;
        }
    }
    // With the yes option the digit check is skipped and the line starts at once.
    if (options_.yes)
        start_line();
    else
        arm();
}

// Fills the arming page with what is about to be burnt. The operator must type the first 12 hex
// digits of the digest shown in its rows.
void StationWindow::arm()
{
    // Both optionals are dereferenced: begin() or begin_job() has set keys_ before any path
    // reaches here.
    const QList<int>& keys = kind_ == KeyKind::kirn ? *keys_->kirn_keys : *keys_->olva_keys;
    ArmingFacts facts;
    facts.digits = QString::fromLatin1(keys_->sha256_hex.left(12));
    facts.rows << qMakePair(job_ ? tr("Job:") : tr("Key file:"), keys_->absolute_path)
               << qMakePair(tr("SHA-256:"), facts.digits)
               << qMakePair(tr("Whole SHA-256:"), QString::fromLatin1(keys_->sha256_hex))
               << qMakePair(tr("Chip kind:"), tr("%1, %n key(s)", nullptr, keys.size()).arg(key_kind_name(kind_)));
    if (job_) {
        const Job& job = job_->job;
        facts.rows << qMakePair(tr("Lot:"), job.lot.isEmpty() ? tr("none") : job.lot)
                   << qMakePair(tr("Quota:"), job.quota > 0
                                                  ? tr("%n passed chip(s) of this job and lot", nullptr, job.quota)
                                                  : tr("none"))
                   << qMakePair(tr("Label:"), job.label.isEmpty() ? tr("none") : job.label);
    }
    facts.rows << qMakePair(tr("Programmers:"), ports_.join(QStringLiteral(", ")))
               << qMakePair(tr("Record:"), record_->record() ? record_->record()->shown_name() : tr("none"))
               << qMakePair(tr("Station:"), identity_.station) << qMakePair(tr("Operator:"), identity_.operator_name);
    facts.prompt = job_ ? tr("Type the first 12 hex digits of the job's SHA-256 to start:")
                        : tr("Type the first 12 hex digits of the SHA-256 to start:");
    facts.refusal = job_ ? tr("Those are not the job's digits. Nothing was sent; type them again.")
                         : tr("Those are not the key file's digits. Nothing was sent; type them again.");
    arming_->set_facts(facts);
    pages_->setCurrentWidget(arming_);
    arming_->digits_field()->setFocus();
}

// Runs through close_record_then(), so the start page comes back at once when no record is open.
void StationWindow::back_to_start()
{
    // A record opened for other choices is closed first: its totals are of this key file.
    close_record_then([this] { pages_->setCurrentWidget(start_); });
}

// Builds the run and the line page from what was chosen. The lanes are not started here but in
// start_lanes().
void StationWindow::start_line()
{
    // A second armed signal after the line exists does nothing, so only one run is ever made.
    if (run_)
        return;
    StationRun::Setup setup;
    setup.ports = ports_;
    setup.kind = kind_;
    setup.keys = *keys_;
    setup.identity = identity_;
    setup.timing = timing_;
    // Null when no record was opened; start_line() then shows an empty record name on the bar.
    setup.record = record_->record();
    setup.diagnostics = options_.verbose;
    setup.quota = job_ ? job_->job.quota : 0;
    setup.stop_after_failures = options_.stop_after_failures;
    run_ = new StationRun(setup, this);
    line_ = new LineView(ports_, pages_);
    pages_->addWidget(line_);
    pages_->setCurrentWidget(line_);
    line_->bar()->set_record(setup.record ? setup.record->shown_name() : QString(), record_->today(),
                             record_->today_error());
    if (trace_) {
        for (LaneTile* tile : line_->grid()->tiles())
            tile->set_painted_hook([this](const QString& port, int percent) {
                // The first paint of any tile is traced once as "tiles"; every paint after that
                // adds a "tile" line with its percent and port.
                if (!tiles_traced_) {
                    tiles_traced_ = true;
                    trace_->record("tiles", QString());
                }
                trace_->record("tile", QStringLiteral("%1 %2").arg(percent).arg(port));
            });
    }
    for (LaneTile* tile : line_->grid()->tiles())
        connect(tile, &LaneTile::again_asked, run_, &StationRun::take_chips_again);
    connect(line_->stop_button(), &QPushButton::clicked, this, &StationWindow::request_stop);
    connect(run_, &StationRun::lane_event, this, &StationWindow::lane_event);
    connect(run_, &StationRun::ended, this, &StationWindow::line_ended);
    // The lanes start once the tiles are on the screen, or unseen after a while.
    connect(line_, &LineView::shown, this, &StationWindow::start_lanes);
    // start_lanes() can be reached both from the shown signal and from this timer; its
    // lanes_started_ flag lets only the first one count.
    QTimer::singleShot(timing_.station_unseen_start, this, &StationWindow::start_lanes);
}

// Starts the clock, the bar refresh and the run once. A stop asked before this point keeps the
// lanes from ever starting.
void StationWindow::start_lanes()
{
    if (lanes_started_ || stop_asked_)
        return;
    lanes_started_ = true;
    running_.start();
    bar_timer_->start(timing_.station_bar_refresh);
    run_->start();
}

void StationWindow::lane_event(const LaneEvent& event)
{
    // Events for a port with no tile are dropped before tracing.
    LaneTile* tile = line_->grid()->tile_of(event.port);
    if (!tile)
        return;
    // For the benchmark, which plays the operator from what the tiles are told.
    if (trace_)
        trace_->record("lane", QStringLiteral("%1 %2").arg(static_cast<int>(event.kind)).arg(event.port));
    // The tile decides whether this event sounds; the beep and the sounded() signal are both
    // skipped when the quiet option is set.
    const bool sound = tile->apply(event);
    // Only results change the bar's totals, and the bar is refreshed at once rather than waiting
    // for the next timer tick.
    if (event.kind == LaneEvent::Kind::result) {
        line_->bar()->count(event.passed);
        refresh_bar();
    }
    if (sound && !options_.quiet) {
        QApplication::beep();
        emit sounded();
    }
}

// Shows the elapsed seconds since the lanes started and the record's spooled rows, or 0 spooled
// rows when there is no record.
void StationWindow::refresh_bar()
{
    if (!line_)
        return;
    Record* record = record_->record();
    line_->bar()->refresh(running_.elapsed() / 1000.0, record ? record->spooled_rows() : 0);
}

// The order of the tests matters. A record still opening ends the window at once. A record already
// closing is hurried. Before the lanes run, only the record has to close. After that, each press
// moves the run one step: running, then winding down, then stopping now. Once the run has ended,
// the record closes and the window finishes.
void StationWindow::request_stop()
{
    if (finished_)
        return;
    // An open that cannot be called back: the window closes without it, and
    // the process ends without waiting for it.
    if (record_->opening()) {
        stop_asked_ = true;
        finish();
        return;
    }
    if (record_->closing()) {
        // Asked again while the record closes: it is hurried.
        record_->hurry(timing_.record_stop_grace);
        return;
    }
    // Before the lanes have started (the window's first frame not yet out),
    // there is nothing to stop.
    if (!run_ || !lanes_started_) {
        stop_asked_ = true;
        close_record_then([this] { finish(); });
        return;
    }
    switch (run_->stage()) {
    case StationRun::Stage::running: {
        stop_asked_ = true;
        // wind_down() returns the ports whose burns are still going; every other tile is shown as
        // ended straight away.
        const QStringList burning = run_->wind_down();
        for (LaneTile* tile : line_->grid()->tiles())
            if (!burning.contains(tile->state().port()))
                tile->lane_ended();
        // With no burn under way the run should end on its own; line_ended() then sees
        // stop_asked_, closes the record and finishes.
        if (burning.isEmpty()) {
            line_->bar()->set_note(tr("No new chips; no burn is under way, so the line stops now."));
        } else {
            line_->bar()->set_note((burning.size() == 1
                                        ? tr("No new chips; the burn under way on %1 is followed to its end and "
                                             "recorded. Press Stop again to stop at once.")
                                        : tr("No new chips; the burns under way on %1 are followed to their ends and "
                                             "recorded. Press Stop again to stop at once."))
                                       .arg(burning.join(QStringLiteral(", "))));
            line_->stop_button()->setText(tr("Stop at once"));
        }
        break;
    }
    case StationRun::Stage::winding_down:
        // This flag is one of the two conditions exit_status() needs before it returns 130.
        stopped_at_once_ = true;
        run_->stop_now();
        line_->bar()->set_note(tr("Stopping at once; a burn under way is not followed to its end."));
        line_->stop_button()->setEnabled(false);
        break;
    case StationRun::Stage::stopping_now:
        // The lanes end within the record's grace.
        break;
    case StationRun::Stage::ended:
        stop_asked_ = true;
        close_record_then([this] { finish(); });
        break;
    }
}

// Stops the bar timer after one last refresh, marks every tile ended and reports on standard error
// each chip whose row could not be finished.
void StationWindow::line_ended()
{
    bar_timer_->stop();
    refresh_bar();
    for (LaneTile* tile : line_->grid()->tiles())
        tile->lane_ended();
    for (const QString& chip : run_->unfinished_chips())
        say(QStringLiteral("set aside the chip on %1: its burn's row could not be finished and stays started")
                .arg(chip));
    // The line ended because of a stop, so the record closes and the window finishes. Otherwise
    // the button becomes Close, and pressing it reaches the ended case of request_stop().
    if (stop_asked_) {
        close_record_then([this] { finish(); });
        return;
    }
    // Every lane ended on its own (each programmer refused): the tiles say why.
    line_->bar()->set_note(tr("Every lane has ended; the tiles say why."));
    line_->stop_button()->setText(tr("Close"));
}

// With no record open, next runs at once. Otherwise it is kept until record_closed(), and the
// closing note goes on the line bar when the line page is showing, or on the busy page when it is
// not.
void StationWindow::close_record_then(std::function<void()> next)
{
    if (!record_->record()) {
        next();
        return;
    }
    after_record_closed_ = std::move(next);
    if (line_ && pages_->currentWidget() == line_)
        line_->bar()->add_to_note(tr("Closing the record…"));
    else
        show_busy(tr("Closing the record…"));
    record_->close(timing_.record_busy_bound);
}

// A failed close sets exit status 2. The pending step is taken out and cleared before it runs, so
// a step that closes again starts from an empty slot.
void StationWindow::record_closed(bool ok)
{
    if (!ok) {
        record_failed_to_close_ = true;
        say(QStringLiteral("the record did not answer in time; ending without it (a row it was still writing may "
                           "be missing)"));
    }
    std::function<void()> next = std::move(after_record_closed_);
    after_record_closed_ = nullptr;
    // A record left open by its stuck worker cannot be used again.
    if (!ok && !stop_asked_) {
        finish();
        return;
    }
    if (next)
        next();
}

// finished_ is set before close(), so the closeEvent() that close() triggers finds request_stop()
// doing nothing and accepts the close.
void StationWindow::finish()
{
    if (finished_)
        return;
    finished_ = true;
    bar_timer_->stop();
    close();
    emit finished();
}

// Until finish() has run, every close is turned down and counts only as a stop press.
void StationWindow::closeEvent(QCloseEvent* event)
{
    // A close asked for is a stop; the window closes only once that has ended
    // (finish() closes it again then), or at once when it has (an open given up on).
    request_stop();
    if (finished_)
        event->accept();
    else
        event->ignore();
}

// The tests are in order of priority: a failed record close (2), then a stop at once that cut a
// burn short (130), then any tile with a failure or a refused programmer (1). Refused tiles count
// because lane_ended() leaves them refused.
int StationWindow::exit_status() const
{
    if (record_failed_to_close_)
        return 2;
    if (run_ && stopped_at_once_ && run_->burn_interrupted())
        return 130;
    if (line_) {
        for (LaneTile* tile : line_->grid()->tiles())
            if (tile->state().failed() > 0 || tile->state().activity() == TileState::Activity::refused)
                return 1;
    }
    return 0;
}

bool StationWindow::must_end_at_once() const
{
    return record_->left_behind();
}
