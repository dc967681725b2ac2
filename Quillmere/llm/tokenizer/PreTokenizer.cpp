/*
 * Turns the pre-tokenizer JSON into a flat list of regex steps and runs text through them to get
 * the words for BPE. fromJson walks the JSON through appendSteps, which translates and compiles
 * the patterns, and then checks the finished list against the kind of vocabulary. Later, split
 * feeds the pieces produced by one step into the next, with splitBy doing the cutting. Pieces are
 * views into the caller's text or into strings held by split, so that text must stay alive until
 * split returns. Bad settings are reported while loading; split has no error path.
 */
#include "llm/tokenizer/PreTokenizer.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The pattern the ByteLevel pre-tokenizer uses when its "use_regex" is on.
const QString kGpt2Pattern =
    QStringLiteral(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");

// `error` may be null when the caller does not want the message.
void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

std::optional<QRegularExpression> compile(const QString& pattern, QString* error) {
    // Unicode semantics for \s, \d, \w as in the reference library.
    QRegularExpression regex(PreTokenizer::toPcrePattern(pattern),
                             QRegularExpression::UseUnicodePropertiesOption);
    if (!regex.isValid()) {
        // The offset counts in the translated pattern, which can be longer than the one in the
        // JSON: each `\h` before the error shifts it.
        fail(error, QStringLiteral("分词正则无效: %1 (位置 %2)")
                        .arg(regex.errorString())
                        .arg(regex.patternErrorOffset()));
        return std::nullopt;
    }
    // Pays for compiling (JIT included) at load time rather than on the first text.
    regex.optimize();
    return regex;
}

} // namespace

// Copies the pattern and tracks whether the scan is inside a bracketed class, since a hex digit
// needs its own brackets outside one and must not have them inside. `\h+` becomes `[0-9A-Fa-f]+`,
// while `[\h_]` becomes `[0-9A-Fa-f_]`.
QString PreTokenizer::toPcrePattern(const QString& pattern) {
    QString out;
    out.reserve(pattern.size() + 16);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar escaped = pattern[i + 1];
            // The escaped character is consumed with its backslash. So `\[` and `\]` do not toggle
            // inClass, and in `\\h` the h is an ordinary letter and is not expanded.
            ++i;
            if (escaped == QLatin1Char('h')) {
                out += inClass ? QStringLiteral("0-9A-Fa-f") : QStringLiteral("[0-9A-Fa-f]");
            } else if (escaped == QLatin1Char('H') && !inClass) {
                out += QStringLiteral("[^0-9A-Fa-f]");
            } else {
                out += c;
                out += escaped;
            }
            continue;
        }
        if (c == QLatin1Char('[') && !inClass)
            inClass = true;
        else if (c == QLatin1Char(']') && inClass)
            inClass = false;
        out += c;
    }
    return out;
}

// Steps are appended in the order of the JSON, and nested sequences are flattened by recursion. On
// failure `steps` may already hold some entries; fromJson then discards the whole object.
bool PreTokenizer::appendSteps(const QJsonObject& json, std::vector<Step>& steps, QString* error) {
    const QString type = json.value(QStringLiteral("type")).toString();
    if (type == QStringLiteral("Sequence")) {
        const QJsonValue list = json.value(QStringLiteral("pretokenizers"));
        if (!list.isArray()) {
            fail(error, QStringLiteral("tokenizer.json 的预分词器序列格式无效"));
            return false;
        }
        for (const QJsonValue& item : list.toArray()) {
            if (!item.isObject()) {
                fail(error, QStringLiteral("tokenizer.json 的预分词器序列格式无效"));
                return false;
            }
            if (!appendSteps(item.toObject(), steps, error))
                return false;
        }
        return true;
    }
    if (type == QStringLiteral("Split")) {
        const QJsonObject pattern = json.value(QStringLiteral("pattern")).toObject();
        QString source;
        if (pattern.value(QStringLiteral("Regex")).isString()) {
            source = pattern.value(QStringLiteral("Regex")).toString();
        } else if (pattern.value(QStringLiteral("String")).isString()) {
            // A literal is escaped so that it can share the regex path: `.` becomes `\.` and
            // matches a full stop alone.
            source = QRegularExpression::escape(pattern.value(QStringLiteral("String")).toString());
        } else {
            fail(error, QStringLiteral("tokenizer.json 的 Split 预分词器缺少 pattern"));
            return false;
        }
        const QString behavior = json.value(QStringLiteral("behavior")).toString();
        // Other settings are refused instead of approximated, because different cuts would give
        // the model different words and so other token ids.
        if (json.value(QStringLiteral("invert")).toBool() ||
            (behavior != QStringLiteral("Isolated") && behavior != QStringLiteral("Removed") &&
             behavior != QStringLiteral("MergedWithPrevious"))) {
            fail(error, QStringLiteral("不支持的预分词器设置: Split %1").arg(behavior));
            return false;
        }
        auto regex = compile(source, error);
        if (!regex)
            return false;
        Step step;
        step.kind = behavior == QStringLiteral("Isolated")  ? Step::isolate
                    : behavior == QStringLiteral("Removed") ? Step::remove
                                                            : Step::mergeWithPrevious;
        step.regex = std::move(*regex);
        steps.push_back(std::move(step));
        return true;
    }
    if (type == QStringLiteral("ByteLevel")) {
        Step step;
        step.kind = Step::byteLevel;
        // Both ByteLevel options count as on when their key is absent. With "use_regex" off the
        // regex keeps its empty pattern, which split takes as the sign to leave pieces uncut.
        step.addPrefixSpace = json.value(QStringLiteral("add_prefix_space")).toBool(true);
        if (json.value(QStringLiteral("use_regex")).toBool(true)) {
            auto regex = compile(kGpt2Pattern, error);
            if (!regex)
                return false;
            step.regex = std::move(*regex);
        }
        steps.push_back(std::move(step));
        return true;
    }
    fail(error,
         QStringLiteral("不支持的预分词器: %1").arg(type.isEmpty() ? QStringLiteral("?") : type));
    return false;
}

std::unique_ptr<PreTokenizer> PreTokenizer::fromJson(const QJsonValue& value, bool pieces,
                                                     QString* error) {
    if (pieces && (value.isNull() || value.isUndefined()))
        return std::unique_ptr<PreTokenizer>(new PreTokenizer); // the whole text is one word
    if (!value.isObject()) {
        fail(error, QStringLiteral("tokenizer.json 缺少预分词器 (pre_tokenizer)"));
        return nullptr;
    }
    auto result = std::unique_ptr<PreTokenizer>(new PreTokenizer);
    if (!appendSteps(value.toObject(), result->m_steps, error))
        return nullptr;
    // The vocabulary is byte-level only when the text went through ByteLevel.
    const bool byteLevel = std::any_of(result->m_steps.begin(), result->m_steps.end(),
                                       [](const Step& s) { return s.kind == Step::byteLevel; });
    if (pieces && byteLevel) {
        fail(error, QStringLiteral("不支持的分词器: 字节回退词表与字节级预分词器不能同用"));
        return nullptr;
    }
    if (!pieces && !byteLevel) {
        fail(error, QStringLiteral("只支持字节级 (ByteLevel) 的 BPE 分词器"));
        return nullptr;
    }
    return result;
}

// `position` is the end of what has been emitted or dropped so far. With a single space as the
// pattern, "a b" gives "a", " ", "b" for isolate, "a", "b" for remove and "a ", "b" for
// mergeWithPrevious.
void PreTokenizer::splitBy(const QRegularExpression& regex, Step::Kind kind, QStringView piece,
                           std::vector<QStringView>& out) {
    qsizetype position = 0;
    auto it = regex.globalMatch(piece);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype length = match.capturedLength();
        // An empty match has nothing to isolate or remove. Skipping it cannot loop, as the match
        // iterator moves on by itself.
        if (length == 0)
            continue;
        if (kind == Step::mergeWithPrevious) {
            // The match ends the piece before it.
            out.push_back(piece.sliced(position, start + length - position));
            position = start + length;
            continue;
        }
        if (start > position)
            out.push_back(piece.sliced(position, start - position));
        if (kind != Step::remove)
            out.push_back(piece.sliced(start, length));
        position = start + length;
    }
    // The rest after the last match, which is the whole piece when nothing matched.
    if (position < piece.size())
        out.push_back(piece.sliced(position));
}

void PreTokenizer::split(QStringView text,
                         const std::function<void(std::string_view)>& onWord) const {
    std::vector<QStringView> pieces{text};
    std::vector<QStringView> next;
    std::deque<QString> prefixed; // pieces that got a leading space, kept alive here
    for (const Step& step : m_steps) {
        next.clear();
        for (QStringView piece : pieces) {
            // ByteLevel does no byte-to-character mapping here: it adds the space and cuts, and
            // the words leave split as plain UTF-8.
            if (step.kind == Step::byteLevel) {
                // The space is added per piece, not once per text: after an earlier Split, each
                // piece that lacks a leading space gets one. The view is then redirected to the
                // stored copy, which a deque does not move when it grows.
                if (step.addPrefixSpace && !piece.startsWith(QLatin1Char(' '))) {
                    prefixed.push_back(QLatin1Char(' ') + piece.toString());
                    piece = prefixed.back();
                }
                if (step.regex.pattern().isEmpty())
                    next.push_back(piece);
                else
                    splitBy(step.regex, Step::isolate, piece, next);
            } else {
                splitBy(step.regex, step.kind, piece, next);
            }
        }
        pieces.swap(next);
    }
    for (const QStringView piece : pieces) {
        if (piece.isEmpty())
            continue;
        // The view handed to onWord points into this local buffer and dies with the iteration, so
        // a callback must copy whatever it wants to keep.
        const QByteArray utf8 = piece.toUtf8();
        onWord(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
}
