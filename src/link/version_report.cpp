/*
 * Reads a version report's bytes and turns its numbers into the operator's lines. Throughout, 0
 * means not determined, whether the programmer sent a 0 or a read got nothing.
 */
#include "link/version_report.h"

#include "link/codes.h"
#include "link/serial_link.h"

std::optional<QString> version_pair_text(int version, int modification)
{
    // For example, 2 and 3 give "2.3". A 0 in either field gives no text.
    if (version == 0 || modification == 0)
        return std::nullopt;
    return QStringLiteral("%1.%2").arg(version).arg(modification);
}

std::optional<QString> serial_number_text(int number)
{
    if (number == 0)
        return std::nullopt;
    // Pads small numbers: 7 gives "007" and 42 gives "042". From 10 on, only one zero is added, so
    // 100 gives "0100".
    return (number < 10 ? QStringLiteral("00") : QStringLiteral("0")) + QString::number(number);
}

QString version_pair_line(const QString& label, int version, int modification)
{
    return label + version_pair_text(version, modification).value_or(QStringLiteral("Не определена "));
}

QString serial_number_line(int number)
{
    return QStringLiteral("Серийный номер программатора: ") +
           serial_number_text(number).value_or(QStringLiteral("Не определен "));
}

int request_version_report(SerialLink& link, const std::function<bool(std::uint8_t)>& skipped, int skip_limit,
                           const std::function<void(const QString&)>& on_skip_limit)
{
    link.write_byte(codes::version_request);
    // With skip_limit 3, up to four bytes are read. The fourth skipped byte goes past the limit
    // and ends the loop.
    for (int passed_over = 0; passed_over <= skip_limit; ++passed_over) {
        const std::optional<std::uint8_t> byte = link.read();
        // A silent read ends the request without the operator's line about skipped bytes.
        if (!byte)
            return 0;
        if (!skipped(*byte))
            return *byte;
    }
    on_skip_limit(
        QStringLiteral("Программатор прислал более %1 лишних байтов перед отчётом о версии, отчёт не прочитан")
            .arg(skip_limit));
    return 0;
}

int read_report_byte(SerialLink& link)
{
    return link.read().value_or(0);
}
