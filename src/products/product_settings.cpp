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
        const double x = toDouble(centre[0], -1), y = toDouble(centre[1], -1);
        if (x >= 0 && y >= 0)
            s.disc = SkyDisc{x, y, radius};
    }
    const double north = toDouble(store.read(keys::NorthAngle), 0);
    s.orientation.northAngle = std::fmod(north, 360.0);
    s.orientation.mirrored = settings_text::toFlag(store.read(keys::Mirrored).trimmed());
    const double sun = toDouble(store.read(keys::SunMaskRadius), 10);
    s.sunMaskDegrees = sun >= 0 && sun <= 90 ? sun : 10;
    const double threshold = toDouble(store.read(keys::CloudThreshold), 0.6);
    s.cloudThreshold = threshold > 0 && threshold <= 10 ? threshold : 0.6;
    return s;
}
