// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

class SerialLink;

// Text of a version with its modification ("2.3"), or nothing when either is 0.
std::optional<QString> version_pair_text(int version, int modification);
// Text of a serial number (001, 010, 0100...), or nothing when it is 0.
std::optional<QString> serial_number_text(int number);

// "<label>2.3", or "<label>Не определена " when the pair is not determined.
QString version_pair_line(const QString& label, int version, int modification);
// The serial-number line, with "Не определен " when the number is 0.
QString serial_number_line(int number);

// The seven bytes of a version report, in the order they arrive.
struct VersionReport {
    int board_version = 0;
    int board_modification = 0;
    int hardware_version = 0;
    int hardware_modification = 0;
    int software_version = 0;
    int software_modification = 0;
    int hardware_serial_number = 0;
};

// Which bytes are passed over before a report's first byte: the version
// display passes over "V" only and takes a 0x00 as the first byte; the version
// gate passes over 0x00 as well, and the ticks and completion byte of a burn
// the programmer is still running: a host that stopped following a burn
// (closed mid-burn, started again) meets them first. No report the gate could
// pass starts with one of them.
enum class ReportSkip { filler, gate };

struct VersionReading {
    // Nothing when the programmer kept sending skipped bytes past the skip
    // bound: then nothing it sent was taken as a report.
    std::optional<VersionReport> report;
    // The first read gave a byte: the programmer on the port is alive.
    bool answered = false;
    // Bytes of a burn still running were passed over before the report.
    bool still_burning = false;
};

// The version report exchange: sends the version request, passes over the
// skipped bytes for at most `skip_bound_ms`, and reads the seven report bytes;
// a read with nothing gives 0 for its position. `on_byte` sees each position
// (1..7) and its value as it is read. Throws LinkError when the connection fails.
VersionReading read_version_report(SerialLink& link, ReportSkip skip, int skip_bound_ms,
                                   const std::function<void(int position, int value)>& on_byte = nullptr);

// What the programmer on `link` says to the version request, asked only to
// hear it (the gate's own request, harmless at any time the programmer is not
// burning): nothing; a chip's answer first, which is a late answer to an
// identification request before it (a programmer answers in order), so the
// chip is there; or its report, read and dropped. `timeout_ms` bounds each read.
enum class VersionRequestAnswer { nothing, chip_answer_first, report };
VersionRequestAnswer ask_for_report(SerialLink& link, int timeout_ms);

// The operator's line when the skip bound passed before any report byte.
QString report_not_read_text(int skip_bound_ms);
// The diagnostic line when a burn's bytes came before the report.
QString still_burning_text();
