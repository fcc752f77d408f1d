#include "app/ui_trace.h"

#include <ctime>

std::unique_ptr<UiTrace> UiTrace::from_environment()
{
    const QString path = qEnvironmentVariable("VOSTREL_UI_TRACE");
    if (path.isEmpty())
        return nullptr;
    auto trace = std::make_unique<UiTrace>();
    trace->file_.setFileName(path);
    if (!trace->file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    return trace;
}

void UiTrace::record(const char* what, const QString& text)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const QByteArray line = QByteArray::number(static_cast<qlonglong>(now.tv_sec)) + '.' +
                            QByteArray::number(static_cast<qlonglong>(now.tv_nsec / 1000)).rightJustified(6, '0') +
                            ' ' + what + ' ' + text.toUtf8().replace('\n', "\\n") + '\n';
    file_.write(line);
}
