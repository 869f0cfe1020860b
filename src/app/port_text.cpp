/*
 * Reads the port in one pass over the trimmed text: an optional sign, then digits with single
 * underscores, so " +4_455 " gives 4455 and "4__455" gives none.
 */
#include "app/port_text.h"

#include <QString>

namespace lumarest {

std::optional<int> parse_port(std::string_view text) {
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) negative = trimmed[i++] == u'-';
    long long value = 0;
    bool digit_before = false;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c == u'_') {
            // Only between two digits.
            if (!digit_before || i + 1 >= trimmed.size() || trimmed[i + 1] < u'0' || trimmed[i + 1] > u'9')
                return std::nullopt;
            // Makes a second underscore in a row fail the test above.
            digit_before = false;
            continue;
        }
        if (c < u'0' || c > u'9') return std::nullopt;
        digit_before = true;
        value = value * 10 + (c.unicode() - u'0');
        // Checked at each digit, so value never exceeds 655359 and a long input cannot overflow.
        if (value > 65535) return std::nullopt;
    }
    if (!digit_before) return std::nullopt;
    // Zero and a minus sign are refused only after the syntax has passed.
    if (negative || value < 1) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace lumarest
