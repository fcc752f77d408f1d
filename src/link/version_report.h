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

// Sends the version request and returns the report's first byte, passing over
// the bytes `skipped` accepts. A read with nothing gives 0, and so does a
// programmer that sends nothing but skipped bytes past `skip_limit`; then
// `on_skip_limit` gets the operator's line for it.
int request_version_report(SerialLink& link, const std::function<bool(std::uint8_t)>& skipped, int skip_limit,
                           const std::function<void(const QString&)>& on_skip_limit);
// One further byte of the report; a read with nothing gives 0.
int read_report_byte(SerialLink& link);
