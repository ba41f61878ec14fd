/*
 * Turns names from a request into files that may be sent. A name first has to match the capture or
 * product pattern, then a candidate path is built from it, and insideFolder() resolves links in
 * both folder and file before comparing them, so its answer is about the real file. An empty
 * result stands for a refused name and for a missing file alike.
 */
#include "web/web_paths.h"

#include "store/image_store.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cctype>

namespace web_paths {
namespace {

const Product kProducts[] = {
    {"keogram", "_keogram.jpg", "image/jpeg"},
    {"cloud", "_cloud.png", "image/png"},
    {"timelapse", "_timelapse.mp4", "video/mp4"},
};

bool isDayName(const QString &day)
{
    static const QRegularExpression re(QStringLiteral("^\\d{8}$"));
    // Eight digits are not enough: 20240231 fits the pattern but is no date.
    return re.match(day).hasMatch() && QDate::fromString(day, QStringLiteral("yyyyMMdd")).isValid();
}

} // namespace

bool isCaptureName(const QString &name)
{
    return image_store::parseCaptureName(name).has_value();
}

QDate captureDate(const QString &name)
{
    const std::optional<image_store::CaptureName> capture = image_store::parseCaptureName(name);
    return capture ? capture->when.date() : QDate();
}

bool isPlainTarget(const QByteArray &target)
{
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    if (!path.startsWith('/'))
        return false;
    for (const char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
              c == '.'))
            return false;
    const QList<QByteArray> segments = path.mid(1).split('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QByteArray &s = segments[i];
        // An empty segment passes only at the end: "/" and "/a/" are plain, "//a" is not.
        if (s == "." || s == ".." || (s.isEmpty() && i + 1 < segments.size()))
            return false;
    }
    return true;
}

std::optional<QString> insideFolder(const QString &folder, const QString &path)
{
    if (folder.isEmpty())
        return std::nullopt;
    // canonicalFilePath() is empty for a path that does not exist, so a missing folder or file
    // ends at the check below.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return std::nullopt;
    // Without the slash a folder /data would also let /database/x in; a root of "/" has one
    // already.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!canonical.startsWith(prefix))
        return std::nullopt;
    return canonical;
}

std::optional<QString> picturePath(const QString &dataFolder, const QString &day,
                                   const QString &name)
{
    // The day must also be the name's own, so a capture is not looked for in another day's folder.
    if (!isDayName(day) || !isCaptureName(name) || !name.startsWith(day))
        return std::nullopt;
    const QDir data(dataFolder);
    for (const QString &candidate :
         {data.filePath(QStringLiteral("Edit/") + day + QLatin1Char('/') + name),
          data.filePath(day + QLatin1Char('/') + name)})
        if (const std::optional<QString> found = insideFolder(dataFolder, candidate))
            return found;
    return std::nullopt;
}

const Product *productKinds(int *count)
{
    *count = int(std::size(kProducts));
    return kProducts;
}

const Product *productOf(const QString &name)
{
    // Eight digits of date and at least one more character; the rest then has to equal a suffix
    // whole.
    if (name.size() < 9 || !isDayName(name.left(8)))
        return nullptr;
    for (const Product &p : kProducts)
        if (name.mid(8) == QLatin1String(p.suffix))
            return &p;
    return nullptr;
}

QString productName(const QDate &day, const Product &product)
{
    return day.toString(QStringLiteral("yyyyMMdd")) + QLatin1String(product.suffix);
}

std::optional<QString> productPath(const QString &dataFolder, const QString &name)
{
    if (!productOf(name))
        return std::nullopt;
    return insideFolder(dataFolder, QDir(dataFolder).filePath(QStringLiteral("products/") + name));
}

} // namespace web_paths
