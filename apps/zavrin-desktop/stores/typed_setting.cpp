/*
 * Converts stored QVariants to concrete types, mostly by way of their trimmed text, so native
 * values and INI text follow the same rules. Input that does not fit gives nothing instead of a
 * default, which leaves the fallback to the caller.
 */
#include "stores/typed_setting.hpp"

#include <cmath>

namespace zavrin::desktop {

std::optional<bool> setting_as_bool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return std::nullopt;
}

std::optional<int> setting_as_int(const QVariant& value) {
    bool ok = false;
    // Going through text rejects fractions that QVariant's own conversion would round: 2.5 gives
    // nothing. Numbers outside the int range fail too.
    const int result = value.toString().trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return result;
}

std::optional<qlonglong> setting_as_int64(const QVariant& value) {
    bool ok = false;
    const qlonglong result = value.toString().trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return result;
}

std::optional<double> setting_as_double(const QVariant& value) {
    bool ok = false;
    const double result =
        value.typeId() == QMetaType::Double ? value.toDouble(&ok) : value.toString().trimmed().toDouble(&ok);
    // Qt parses "inf" and "nan" successfully, so ok alone does not keep them out.
    if (!ok || !std::isfinite(result)) return std::nullopt;
    return result;
}

QString setting_as_text(const QVariant& value) {
    // QVariant's toString gives an empty string for a list of several items, hence the join.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QStringList setting_as_text_list(const QVariant& value) {
    if (!value.isValid()) return {};
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    const QString text = value.toString();
    if (text.isEmpty()) return {};
    // Text is not split at commas: "a,b" becomes one item.
    return QStringList{text};
}

}  // namespace zavrin::desktop
