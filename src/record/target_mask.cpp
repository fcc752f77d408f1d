// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/target_mask.h"

#include <algorithm>

#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Each secret span is replaced by this text, whatever its length.
const QString mask = QStringLiteral("***");

using Span = QPair<int, int>; // start, length

// The key is percent-decoded, trimmed and lowercased first, so "Password" and " password" also
// count.
bool is_secret_key(const QString& key)
{
    const QString k = QUrl::fromPercentEncoding(key.toUtf8()).trimmed().toLower();
    return k == QLatin1String("password") || k == QLatin1String("sslpassword");
}

QList<Span> url_secrets(const QString& url)
{
    QList<Span> spans;
    // The caller has already matched the scheme, so "://" is found here.
    const int scheme_end = url.indexOf(QLatin1String("://")) + 3;

    // libpq ends the user part at the first '@' or '/', and takes a '?' in it
    // for part of the password. A password holding an unescaped '@', '/' or '?'
    // would mislead a reading by the rules, so the secret runs from the user's
    // ':' to the last '@' of the URL: more than needed in odd URLs, never less.
    int secret_end = scheme_end;
    const int colon = url.indexOf(QLatin1Char(':'), scheme_end);
    const int first_slash = url.indexOf(QLatin1Char('/'), scheme_end);
    const int at = url.lastIndexOf(QLatin1Char('@'));
    if (colon >= 0 && (first_slash < 0 || colon < first_slash) && colon < at) {
        spans << Span(colon + 1, at - colon - 1);
        secret_end = at;
    }
    // The search starts after the secret, so a '?' inside a password is not taken for the start of
    // the query.
    const int query = url.indexOf(QLatin1Char('?'), secret_end);
    if (query < 0)
        return spans;
    int start = query + 1;
    // Walks each '&'-separated pair up to the end of the string. Given "?sslmode=x&password=y",
    // only "y" is a span.
    while (start <= url.size()) {
        int end = url.indexOf(QLatin1Char('&'), start);
        if (end < 0)
            end = url.size();
        const int eq = url.indexOf(QLatin1Char('='), start);
        if (eq >= 0 && eq < end && is_secret_key(url.mid(start, eq - start)))
            spans << Span(eq + 1, end - eq - 1);
        start = end + 1;
    }
    return spans;
}

// The \b keeps a key such as "mypassword" from matching. A quote with no closing quote runs to the
// end of the text, and an empty value gives an empty span.
QList<Span> key_value_secrets(const QString& text)
{
    // A value is a quoted string with backslash escapes, or a run of non-blanks.
    static const QRegularExpression secret(QStringLiteral(R"(\b(?:ssl)?password\s*=\s*('(?:[^'\\]|\\.)*'?|\S*))"),
                                           QRegularExpression::CaseInsensitiveOption);
    QList<Span> spans;
    auto it = secret.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        spans << Span(m.capturedStart(1), m.capturedLength(1));
    }
    return spans;
}

QList<Span> secret_spans(const QString& target)
{
    // A postgres URL is read by URL rules. Any other text holding '=' is read as key/value pairs,
    // and anything else holds no secret.
    static const QRegularExpression url_scheme(QStringLiteral("^postgres(?:ql)?://"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (url_scheme.match(target).hasMatch())
        return url_secrets(target);
    if (target.contains(QLatin1Char('=')))
        return key_value_secrets(target);
    return {};
}

} // namespace

QString masked_target(const QString& target)
{
    QList<Span> spans = secret_spans(target);
    // Replacing from the last span back to the first keeps the earlier spans' positions valid,
    // since each replacement changes the string's length.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first > b.first; });
    QString out = target;
    for (const Span& s : spans)
        out.replace(s.first, s.second, mask);
    return out;
}

QStringList secrets_in(const QString& target)
{
    QStringList found;
    for (const Span& s : secret_spans(target)) {
        QString raw = target.mid(s.first, s.second);
        // Surrounding quotes are dropped, so that what is searched for is the password itself.
        if (raw.size() >= 2 && raw.startsWith(QLatin1Char('\'')) && raw.endsWith(QLatin1Char('\'')))
            raw = raw.mid(1, raw.size() - 2);
        if (raw.isEmpty())
            continue;
        found << raw;
        // Both forms are kept: "p%40ss" yields "p%40ss" and "p@ss", so each is masked wherever it
        // appears.
        const QString decoded = QUrl::fromPercentEncoding(raw.toUtf8());
        if (decoded != raw)
            found << decoded;
    }
    return found;
}

QString without_secret(const QString& text, const QString& secret)
{
    // Secrets shorter than 4 characters are left in place rather than replaced wherever they occur
    // in the text.
    if (secret.size() < 4)
        return text;
    QString out = text;
    out.replace(secret, mask);
    // The percent-encoded form is masked too, so the secret is hidden even where it appears inside
    // a URL.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret)
        out.replace(encoded, mask);
    return out;
}

QString without_secrets(const QString& text, const QStringList& secrets)
{
    QString out = text;
    // Applied one secret after another, each to the previous result.
    for (const QString& s : secrets)
        out = without_secret(out, s);
    return out;
}
