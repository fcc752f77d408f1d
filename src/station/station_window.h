// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QWidget>

#include "link/timing.h"
#include "production/job_file.h"
#include "production/key_input.h"
#include "production/port_survey.h"
#include "production/run_identity.h"
#include "station/start_panel.h"
#include "station/station_options.h"

class ArmingPanel;
class LineView;
class QLabel;
class QStackedWidget;
class QTimer;
class StationRecord;
class StationRun;
class UiTrace;
struct LaneEvent;

// The station: what to burn chosen (or taken from the command line), the
// operator's word, then the running line. Stop, and a close request from the
// desktop, stop the line as the first Ctrl+C does in the terminal (no new
// chip, a burn under way followed to its end and recorded); asked again,
// at once. The window closes once the lanes, and the record, have ended.
class StationWindow : public QWidget {
    Q_OBJECT
public:
    using Survey = std::function<QList<PortSurvey>()>;
    enum class Page { start, busy, arming, line };

    StationWindow(const StationOptions& options, const Timing& timing, Survey survey = survey_candidate_ports,
                  QWidget* parent = nullptr);
    ~StationWindow() override;

    Page page() const;
    StartPanel* start_panel() const { return start_; }
    ArmingPanel* arming_panel() const { return arming_; }
    // Null before the line starts.
    LineView* line_view() const { return line_; }
    QString busy_text() const;
    const QStringList& ports() const { return ports_; }

    // What the Stop button and a close request do.
    void request_stop();

    // Once the window has closed for good: 0, 1 when a chip failed or a
    // programmer was refused, 2 when the record could not be closed, 130
    // when a second stop cut a burn short.
    int exit_status() const;
    // A record is still in use by a thread that cannot be called back (its
    // open, or a close that did not end): the process is to end at once,
    // without destroying it.
    bool must_end_at_once() const;

signals:
    // The sound of a FAIL went out.
    void sounded();
    // The window has closed for good.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void begin(const StartPanel::Choice& choice);
    void begin_job();
    // What to burn is read and checked: the record, then the programmers.
    void open_record_then_choose_ports();
    void record_opened(bool ok);
    void choose_ports();
    void arm();
    void back_to_start();
    void start_line();
    void start_lanes();
    void lane_event(const LaneEvent& event);
    void line_ended();
    void refresh_bar();
    void show_busy(const QString& text);
    void close_record_then(std::function<void()> next);
    void record_closed(bool ok);
    void finish();

    const StationOptions options_;
    const Timing timing_;
    const Survey survey_;
    std::unique_ptr<UiTrace> trace_;
    QStackedWidget* pages_;
    StartPanel* start_;
    QWidget* busy_;
    QLabel* busy_text_;
    ArmingPanel* arming_;
    LineView* line_ = nullptr;
    StationRecord* record_;
    StationRun* run_ = nullptr;
    QTimer* bar_timer_;
    QElapsedTimer running_;

    std::optional<KeyInput> keys_;
    std::optional<JobFile> job_; // what keys_ and kind_ come from, with --job
    KeyKind kind_ = KeyKind::kirn;
    QString record_target_;
    RunIdentity identity_;
    QStringList ports_;
    bool stop_asked_ = false;
    bool stopped_at_once_ = false;
    std::function<void()> after_record_closed_;
    bool record_failed_to_close_ = false;
    bool tiles_traced_ = false;
    bool lanes_started_ = false;
    bool finished_ = false;
};
