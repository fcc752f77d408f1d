// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/wire_trace.h"

#include "production/shared_stream.h"

QString trace_line(std::chrono::steady_clock::duration since_start, const QString& port, WireDirection direction,
                   std::uint8_t byte, const QString& meaning)
{
    // Microseconds divided by 1000 and printed with three decimals, so 2013482 µs becomes
    // "2013.482ms".
    const double ms = std::chrono::duration_cast<std::chrono::microseconds>(since_start).count() / 1000.0;
    // Concatenated, not formatted with arg(): a port name may hold a "%".
    QString line = QString::number(ms, 'f', 3) + QStringLiteral("ms ") + port +
                   (direction == WireDirection::to_programmer ? QLatin1String(" TX 0x") : QLatin1String(" RX 0x")) +
                   QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    if (!meaning.isEmpty())
        line += QLatin1Char(' ') + meaning;
    return line;
}

void WireTrace::record(const QString& port, WireDirection direction, std::uint8_t byte, const QString& meaning,
                       std::chrono::steady_clock::time_point at)
{
    // The newline goes in the same write as the line, so lines from different port threads never
    // interleave.
    const QByteArray line = trace_line(at - start_, port, direction, byte, meaning).toUtf8() + '\n';
    // Once a write fails, healthy_ stays false; nothing sets it back.
    if (!stream_.write(line))
        healthy_ = false;
}

bool WireTrace::healthy() const
{
    return healthy_;
}
