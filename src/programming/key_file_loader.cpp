#include "programming/key_file_loader.h"

#include "link/command_output.h"
#include "monitor/link_state.h"
#include "programming/key_check.h"
#include "programming/key_file_reader.h"

namespace {
// A file that cannot be read is the operator's business too: the line names
// the file and the reason, and the diagnostic keeps it on standard output.
std::optional<KeyFileText> read_file(CommandOutput& out, const QUrl& url)
{
    KeyFileText file = read_key_file(url.toLocalFile());
    if (!file.ok) {
        out.diagnostic(file.error);
        out.append_log(file.error);
        return std::nullopt;
    }
    return file;
}

// The mark is invisible in the check's own message ("Ключ 5 некорректен").
void explain_byte_order_mark(CommandOutput& out, const KeyFileText& file)
{
    if (file.starts_with_bom)
        out.append_log(byte_order_mark_text());
}
} // namespace

QString byte_order_mark_text()
{
    return QStringLiteral("Файл начинается с метки порядка байтов (BOM), которой не видно в сообщении "
                          "выше; сохраните файл без неё");
}

QString verification_failed_text()
{
    return QStringLiteral("Файл не прошёл верификацию");
}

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
    const std::optional<KeyFileText> file = read_file(out, url);
    if (!file)
        return std::nullopt;
    const bool passed = verify_key_text(link, out, file->text, kind);
    if (!passed)
        explain_byte_order_mark(out, *file);
    return passed;
}

std::optional<QString> load_key_file(LinkState& link, CommandOutput& out, const QUrl& url)
{
    if (url.isEmpty()) {
        out.diagnostic(QStringLiteral("Файл ключей не выбран"));
        return std::nullopt;
    }
    // The kind is read after the dialog has closed: the monitor may have
    // identified another chip while it was open.
    const KeyKind kind = link.lock()->kirn_flag ? KeyKind::kirn : KeyKind::olva;
    const std::optional<KeyFileText> file = read_file(out, url);
    if (!file)
        return std::nullopt;
    if (!verify_key_text(link, out, file->text, kind)) {
        explain_byte_order_mark(out, *file);
        out.append_log(verification_failed_text());
        return std::nullopt;
    }
    return file->text;
}
