/*
 * Turns the stored texts into one checked settings value, replacing what is unusable by a default,
 * so callers get no error to handle.
 */
#include "products/product_settings.h"

#include "settings/setting_keys.h"
#include "settings/settings_store.h"

#include <QRegularExpression>
#include <cmath>

ProductSettings ProductSettings::read(const SettingsStore &store)
{
    using settings_text::toDouble;
    ProductSettings s;
    const QStringList centre =
        store.read(keys::DiscCenter)
            .split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    const double radius = toDouble(store.read(keys::DiscRadius), 0);
    if (centre.size() == 2 && radius > 0) {
        // The fallback of -1 makes a coordinate that does not parse fail the test below, which
        // leaves the disc unset.
        const double x = toDouble(centre[0], -1), y = toDouble(centre[1], -1);
        if (x >= 0 && y >= 0)
            s.disc = SkyDisc{x, y, radius};
    }
    const double north = toDouble(store.read(keys::NorthAngle), 0);
    // fmod keeps the sign: 725 becomes 5 and -450 becomes -90.
    s.orientation.northAngle = std::fmod(north, 360.0);
    s.orientation.mirrored = settings_text::toFlag(store.read(keys::Mirrored).trimmed());
    // A value out of its range gives the default, like one that does not parse.
    auto inRange = [&](const keys::Key &key, double fallback, double low, double high) {
        const double v = toDouble(store.read(key), fallback);
        // NaN fails both comparisons and so gives the fallback too.
        return v >= low && v <= high ? v : fallback;
    };
    CoverSettings &c = s.cover;
    c.sunMaskDegrees = inRange(keys::SunMaskRadius, 20, 0, 90);
    c.fixedRatio = inRange(keys::CloudThreshold, 0.6, 1e-3, 10);
    c.horizonDegrees = inRange(keys::HorizonDegrees, 15, 0, 80);
    c.thinAbove = inRange(keys::ThinThreshold, 0.05, 0, 5);
    c.opaqueAbove = inRange(keys::OpaqueThreshold, 0.10, 0, 5);
    // Keeps the two limits in order: thin 0.3 with opaque 0.1 raises opaque to 0.3.
    if (c.opaqueAbove < c.thinAbove)
        c.opaqueAbove = c.thinAbove;
    s.maskFile = store.read(keys::MaskFile).trimmed();
    return s;
}
