#include "programming/key_file_loader.h"

#include "link/command_output.h"
#include "link/diagnostics.h"
#include "monitor/link_state.h"
#include "programming/key_check.h"
#include "programming/key_file_reader.h"

namespace {
std::optional<QString> read_text(const QUrl& url)
{
    const KeyFileText file = read_key_file(url.toLocalFile());
    if (!file.ok) {
        diagnostic(file.error);
        return std::nullopt;
    }
    return file.text;
}
} // namespace

bool verify_key_text(LinkState& link, CommandOutput& out, const QString& text, KeyKind kind)
{
    const bool kirn = kind == KeyKind::kirn;
    const KeyCheckOutcome outcome = check_keys(text, kirn ? kirn_key_max : olva_key_max);
    if (!outcome.passed) {
        out.append_log(outcome.log_line);
        return false;
    }
    auto f = link.lock();
    (kirn ? f->mas : f->mas_olva) = outcome.keys;
    return true;
}

std::optional<bool> verify_key_file(LinkState& link, CommandOutput& out, const QUrl& url, KeyKind kind)
{
    const std::optional<QString> text = read_text(url);
    if (!text)
        return std::nullopt;
    return verify_key_text(link, out, *text, kind);
}

std::optional<QString> load_key_file(LinkState& link, CommandOutput& out, const QUrl& url)
{
    if (url.isEmpty()) {
        diagnostic(QStringLiteral("Файл ключей не выбран"));
        return std::nullopt;
    }
    // The kind is read after the dialog has closed: the monitor may have
    // identified another chip while it was open.
    const KeyKind kind = link.lock()->kirn_flag ? KeyKind::kirn : KeyKind::olva;
    const std::optional<QString> text = read_text(url);
    if (!text)
        return std::nullopt;
    if (!verify_key_text(link, out, *text, kind)) {
        out.append_log(QStringLiteral("Файл не прошёл верификацию"));
        return std::nullopt;
    }
    return text;
}
